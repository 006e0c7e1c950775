// The list passes on whole pages: labels confirmed by sequence, lists
// opened, nested and closed, items started, and lists over pages.
#include <gtest/gtest.h>

#include <string>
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
