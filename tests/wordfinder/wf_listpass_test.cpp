// The list passes on whole pages: labels confirmed by sequence, lists
// opened, nested and closed, items started, and lists over pages.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_lists.h"

namespace {

// A page fed glyph by glyph: one run per character, 5 units wide at size 10.
struct list_page {
    wf_page pg;
    explicit list_page(const std::string &o, const wf_page_setup &setup = {}) : pg(o, setup) {}
    void line(const std::u16string &t, double x, double y, double size = 10, int fontid = 0) {
        for (char16_t c : t) {
            pg.add({.text = std::u16string(1, c), .x = x, .y = y, .size = size, .fontid = fontid});
            x += size / 2;
        }
    }
    // The words in reading order with their list marks: [ a list starts,
    // * an item, : after a label's end, | before a body's start, ] for
    // each list that ends at the word; / a paragraph start.
    std::string structure() {
        EXPECT_EQ(pg.finish(), 0);
        int len = 0;
        EXPECT_EQ(raised(pg.core(), [&] { zep_wf_gettext(pg.ctx, &len); }), 0);
        std::string o;
        const wf_word_list &wl = pg.ctx->words;
        for (size_t i = 0; i < wl.count; ++i) {
            const wf_word *w = wl.words[i];
            if (!w->text || zep_bas_us_length(w->text) == 0) continue;
            const int32_t f = w->flags2;
            if (!o.empty()) o += ' ';
            if (f & WF_LIST_START) o += '[';
            if (f & WF_LIST_ITEMSTART) o += '*';
            if ((f & WF_LIST_BODYSTART) && !(f & WF_LIST_ITEMSTART)) o += '|';
            const uint16_t *u = zep_bas_detail::us_data(w->text);
            for (size_t k = 0; k < zep_bas_us_length(w->text); ++k) o += u[k] < 0x80 ? static_cast<char>(u[k]) : '?';
            if (f & WF_LIST_LABELEND) o += ':';
            for (int k = 0; k < w->listclose; ++k) o += ']';
        }
        return o;
    }
};

const char *const opts = "contentanalysis={shadowdetect=false}";

}  // namespace

TEST(WfListPass, TwoNumberedLinesFormOneList) {
    list_page p(opts);
    ASSERT_TRUE(p.pg.ctx);
    p.line(u"1. First item", 72, 700);
    p.line(u"2. Second item", 72, 686);
    EXPECT_EQ(p.structure(), "[*1.: |First item *2.: |Second item]");
}

TEST(WfListPass, ListTable) {
    struct row {
        const char *what;
        std::string options;
        std::vector<std::tuple<std::u16string, double, double>> lines;  // text, x, y
        std::string want;
    };
    const std::string so = "contentanalysis={shadowdetect=false} ";
    const row rows[] = {
        {"a single 1. stands", so, {{u"1. Only item", 72, 700}}, "[*1.: |Only item]"},
        {"a single 1. may not stand", so + "layoutanalysis={allowsingleitemlist=false}",
         {{u"1. Only item", 72, 700}}, "1. Only item"},
        {"a) then I. nests, b) continues the outer list", so,
         {{u"a) Outer one", 72, 700},
          {u"I. Inner one", 90, 686},
          {u"II. Inner two", 90, 672},
          {u"b) Outer two", 72, 658}},
         "[*a): |Outer one [*I.: |Inner one *II.: |Inner two] *b): |Outer two]"},
        {"three bullets on one line", so,
         {{u"\u2022 one", 72, 700}, {u"\u2022 two \u2022 three \u2022 four", 72, 686}},
         "[*?: |one *?: |two *?: |three *?: |four]"},
        {"a label-only line joins the next line", so,
         {{u"1.", 72, 700}, {u"First item", 120, 700.5}, {u"2.", 72, 686}, {u"Second item", 120, 686.5}},
         "[*1.: |First item *2.: |Second item]"},
        {"a label-only line far from any text loses its label", so,
         {{u"Some text before", 72, 700}, {u"7.", 72, 686}, {u"More text after", 72, 672}},
         "Some text before 7 . More text after"},
        {"right-to-left: no numbered labels, bullets stay", so + "contentanalysis={bidilevel=rtl}",
         {{u"\u05D0\u05D1\u05D2 \u2022", 72, 700}, {u"\u05D3\u05D4\u05D5 \u2022", 72, 686},
          {u"\u05D6\u05D7 .1", 72, 672}, {u"\u05D8\u05D9 .2", 72, 658}},
         "[*?: |??? *?: |??? 1 . ?? 2 . ??]"},  // the lines go on the last body
    };
    for (const row &r : rows) {
        list_page p(r.options);
        ASSERT_TRUE(p.pg.ctx) << r.what;
        for (const auto &[t, x, y] : r.lines) p.line(t, x, y);
        EXPECT_EQ(p.structure(), r.want) << r.what;
    }
}
