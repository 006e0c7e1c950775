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
#include "tests/support/pdf_fixture.h"
#include "wordfinder/wf_doclists.h"
#include "wordfinder/wf_lists.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_strips.h"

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
            for (int k = 0; k < wf_word_ext_of(w).listclose; ++k) o += ']';
        }
        return o;
    }
};

const char *const opts = "contentanalysis={shadowdetect=false}";

std::string narrow_text(const char16_t *t) {
    std::string o;
    for (; *t; ++t) o += *t < 0x80 ? static_cast<char>(*t) : '?';
    return o;
}

}  // namespace

TEST(WfListPass, TwoNumberedLinesFormOneList) {
    list_page p(opts);
    ASSERT_TRUE(p.pg.ctx);
    p.line(u"1. First item", 72, 700);
    p.line(u"2. Second item", 72, 686);
    EXPECT_EQ(p.structure(), "[*1.: |First item *2.: |Second item]");
    // in the text every item starts a paragraph: the word before its label ends one
    const wf_word_list &wl = p.pg.ctx->words;
    for (size_t i = 1; i < wl.count; ++i)
        if (wl.words[i]->flags2 & WF_LIST_ITEMSTART) {
            size_t j = i - 1;
            while (j > 0 && zep_bas_us_length(wl.words[j]->text) == 0) --j;
            EXPECT_TRUE(wl.words[j]->flags2 & WF_PARA_LAST) << i;
        }
}

// A paragraph's last line of one word with a full stop reads as a letter
// label by its characters; it is none, and the paragraph goes on.
TEST(WfListPass, AWordWithAFullStopIsNoLetterLabel) {
    for (const char16_t *last : {u"ending.", u"Ending.", u"aa."}) {
        list_page p(opts);
        ASSERT_TRUE(p.pg.ctx);
        p.line(u"Some words of a paragraph", 72, 700);
        p.line(last, 72, 686);
        p.structure();
        const zep_line_struct_info *L = wf_line_record(p.pg.ctx, 1);
        ASSERT_NE(L, nullptr);
        const bool letters = last[0] == u'a';  // aa. is a letter label
        EXPECT_EQ(L->labelkind != WF_LABEL_NONE, letters) << narrow_text(last);
        if (!letters) EXPECT_FALSE(p.pg.ctx->words.words[L->first]->flags2 & (int32_t{WF_PARA_START} | WF_PARA_LISTITEM));
    }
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
        {"a label-only line joins the next line", so + "layoutanalysis={tabledetect=0}",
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
        // a joined line leaves the line records as they were: in order, apart
        int last = -1;
        for (int i = 0; i < wf_line_record_count(p.pg.ctx); ++i) {
            const zep_line_struct_info *L = wf_line_record(p.pg.ctx, i);
            EXPECT_GT(L->first, last) << r.what;
            EXPECT_TRUE(L->first <= L->content && L->content <= L->last) << r.what;
            last = L->last;
        }
    }
}

namespace {

// Pages of numbered lines in Helvetica: 1. and 2. on page 1, 3. and 4. on
// pages 2 and 3 (page 3 repeats page 2).
std::string list_pages() {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int i = 0; i < 3; ++i)
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(6 + i) +
              " 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
    const char *const lines[] = {"(1. First item) Tj 0 -14 Td (2. Second item) Tj",
                                 "(3. Third item) Tj 0 -14 Td (4. Fourth item) Tj",
                                 "(3. Third item) Tj 0 -14 Td (4. Fourth item) Tj"};
    for (const char *l : lines) f.add_stream("<< >>", std::string("BT /F1 10 Tf 72 700 Td ") + l + " ET");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// Whether the page opened with these options holds a list.
bool page_has_list(ZEP *p, int doc, int page, const std::string &opts) {
    bool list = false;
    const int h = ZEP_open_page(p, doc, page, opts.c_str());
    EXPECT_GE(h, 0);
    if (h < 0) return false;
    wf_context *ctx = zep_get_wf(p, h);
    int len = 0;
    EXPECT_EQ(raised(p->core, [&] { zep_wf_gettext(ctx, &len); }), 0);
    for (size_t i = 0; i < ctx->words.count; ++i) list = list || (ctx->words.words[i]->flags2 & WF_LIST_START);
    ZEP_close_page(p, h);
    return list;
}

}  // namespace

// Lists continue onto the next page opened (ascending), onto any page
// (always) or not at all (never); pages open in a fixed order.
TEST(WfListPass, ListsOverPages) {
    const std::string pdf = list_pages();
    struct row {
        const char *mode;
        std::vector<int> order;
        std::vector<bool> lists;
        int records;  // document-wide records at the end
    };
    const row rows[] = {
        {"ascending", {1, 2}, {true, true}, 2},  // each page's list is recorded
        {"ascending", {1, 3}, {true, false}, 0},   // page 3 is not the one after page 1
        {"ascending", {2}, {false}, 0},            // 3. opens no list of its own
        {"always", {1, 3}, {true, true}, 2},
        {"always", {1, 3, 2}, {true, true, true}, 3},
        {"never", {1, 2}, {true, true}, 0},        // a list of its own, nothing recorded
    };
    for (const row &r : rows) {
        ZEP *p = ZEP_new();
        ZEP_create_memfile(p, "lists.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "lists.pdf", 0, "");
        ASSERT_GE(doc, 0);
        const std::string opts = std::string("granularity=word structureanalysis={overpagelists=") + r.mode + "}";
        for (size_t i = 0; i < r.order.size(); ++i)
            EXPECT_EQ(page_has_list(p, doc, r.order[i], opts), r.lists[i]) << r.mode << " page " << r.order[i];
        EXPECT_EQ(p->doclists ? zep_wf_doc_lists_count(p->doclists) : 0, r.records) << r.mode;
        ZEP_close_document(p, doc);
        EXPECT_EQ(p->doclists, nullptr);  // released with the document
        ZEP_delete(p);
    }
}

namespace {

// A list made of the page's labelled lines (at most max_items), as the
// list pass keeps it.
struct page_list {
    zep_list list{};
    explicit page_list(wf_context *ctx, int max_items = 100) {
        static const bas_ced ced = {sizeof(zep_list_li), nullptr, nullptr, nullptr};
        list.items = zep_bas_vtr_new(ctx->core, &ced, nullptr, nullptr);
        list.kind = WF_LABEL_DECIMAL;
        for (int i = 0; i < wf_line_record_count(ctx) && max_items > 0; ++i) {
            const zep_line_struct_info *L = wf_line_record(ctx, i);
            if (L->labelkind < 1) continue;
            zep_list_li &it = zep_bas_vtr_push(list.items, zep_list_li);
            it = zep_list_li{};
            it.label_first = it.label_last = L->first;
            it.body_first = L->content;
            it.body_last = L->last;
            --max_items;
        }
    }
    ~page_list() { zep_bas_vtr_delete(list.items); }
    page_list(const page_list &) = delete;
    page_list &operator=(const page_list &) = delete;
};

}  // namespace

// A list and a table that claim the same words: without vector tables the
// list wins the zones its bodies share, with them a list whose labels sit
// in different table cells gives way to the table.
TEST(WfListPass, ListTableConflict) {
    for (const bool vector : {false, true}) {
        for (const int items : {2, 1}) {
            for (const int mode : {0, 1}) {
                list_page p(std::string(opts) + (vector ? " vectoranalysis={structures=usevectoronly}" : ""));
                ASSERT_TRUE(p.pg.ctx);
                p.line(u"1. First item", 72, 700);
                p.line(u"2. Second item", 72, 686);
                const std::string before = p.structure();
                ASSERT_EQ(before, "[*1.: |First item *2.: |Second item]");
                wf_context *ctx = p.pg.ctx;
                wf_word **words = ctx->words.words;
                const int count = static_cast<int>(ctx->words.count);
                page_list l(ctx, items);
                ASSERT_EQ(zep_bas_vtr_size(l.list.items), items);
                const zep_list_li &first = zep_bas_vtr_at(l.list.items, zep_list_li, 0);
                // the zone of that number: the zone order moves zones in the list
                wf_zone *zone = nullptr;
                for (size_t z = 0; z < ctx->lsf->nzones; ++z)
                    if (ctx->lsf->zones[z]->index == words[first.body_first]->zone - 1) zone = ctx->lsf->zones[z];
                ASSERT_NE(zone, nullptr);
                zone->tablemarks = WF_ZONE_TABLE | WF_ZONE_TABLE_CANDIDATE;
                // the labels in the cells of rows 1 and 2 of a table
                for (int i = 0; i < items; ++i)
                    wf_word_ext_mut(ctx, words[zep_bas_vtr_at(l.list.items, zep_list_li, i).label_first]).cellids[5] = (i + 1) << 12 | 1;
                wf_resolve_list_table_conflict(ctx, mode, words, count, &l.list);
                const std::string what = std::string(vector ? "vector" : "zones") + " items " +
                                         std::to_string(items) + " mode " + std::to_string(mode);
                if (!vector) {
                    EXPECT_EQ(zone->tablemarks & WF_ZONE_TABLE_CANDIDATE, 0) << what;  // always cleared
                    // two items in one table zone: the list wins; one item leaves the table
                    EXPECT_EQ(zone->tablemarks & WF_ZONE_TABLE, items == 2 ? 0 : int{WF_ZONE_TABLE}) << what;
                    EXPECT_EQ(p.structure(), before) << what;
                    continue;
                }
                EXPECT_EQ(zone->tablemarks & WF_ZONE_TABLE, int{WF_ZONE_TABLE}) << what;
                const bool dissolved = items == 2 || mode == 1;
                const wf_word *label = words[first.label_first], *body = words[first.body_first];
                EXPECT_EQ((label->flags2 & WF_LIST_FLAGS) == 0, dissolved) << what;
                // a dissolved item's paragraph starts at its label again
                EXPECT_EQ((label->flags2 & WF_PARA_START) != 0, dissolved) << what;
                EXPECT_EQ((body->flags2 & WF_PARA_START) != 0, !dissolved) << what;
            }
        }
    }
}
