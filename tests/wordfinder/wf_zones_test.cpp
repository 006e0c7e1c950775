// Zones in reading order and the word order built from them: columns,
// headings, rows, include boxes, chained hyphenation, superscripts,
// right-to-left lines, and what happens when an order would lose words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/bas_geom.h"
#include "core/bas_string.h"
#include "tests/support/wf_page_driver.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_combine.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace {

std::string opts(const std::string &ca = "", const std::string &la = "") {
    return "contentanalysis={dehyphenate=true shadowdetect=false bidi=logical " + ca +
           "} layoutanalysis={tabledetect=0 " + la + "}";
}

// Words made directly: one glyph run per unit, each half the size wide.
// With record_lines the glyphs are also registered as the content loop
// gives them, and run() reads them into the separator record first, as
// word forming does on a page.
class zone_page {
public:
    wf_page pg;
    bool record_lines = false;
    explicit zone_page(const std::string &o, bool record = false) : pg(o), record_lines(record) {}

    wf_word *word(const std::u16string &text, double x, double y, int zone, double size = 10, int32_t flags = 0) {
        wf_context *ctx = pg.ctx;
        wf_word *w = nullptr;
        wf_create_word(ctx, &w);
        double cx = x;
        for (char16_t c : text) {
            wf_snip_in s = pg.glyph({.text = std::u16string(1, c), .x = cx, .y = y, .size = size});
            if (record_lines) EXPECT_EQ(pg.add(s), 0);
            wf_snip *copy = wf_copy_snip(ctx, &s);
            copy->flags |= flags & (WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT);
            wf_word_push_glyph(ctx, w, wf_word_glyph{{cx, y}, copy, 0, 1, 0, 0});
            cx = copy->end.x;
        }
        zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(text.data()), text.size());
        w->box = wf_box{{{x, y}, {x, y + size}, {cx, y + size}, {cx, y}}};
        wf_word_set_sizes(ctx, w, size, size);
        w->beta = std::numbers::pi / 2;
        w->zone = zone;
        w->flags1 = flags;
        wf_add_word_to_list(ctx, w);
        return w;
    }
    // A line of words, spaced by a third of the size.
    void line(const std::vector<std::u16string> &words, double x, double y, int zone, double size = 10,
              int32_t flags = 0) {
        for (const auto &t : words) {
            wf_word *w = word(t, x, y, zone, size, flags);
            x = w->box.p[3].x + size / 3;
        }
    }
    // A zone over the boxes of its words (numbered from 1 in adding order).
    wf_zone *zone(int32_t flags = WF_ZONE_TEXT | WF_ZONE_REL_MEET, int hyphen0 = -1, int hyphen1 = -1) {
        wf_context *ctx = pg.ctx;
        const int number = static_cast<int>(ctx->lsf ? ctx->lsf->nzones : 0) + 1;
        wf_zone t = wf_zone_template();
        t.flags = static_cast<wf_zone_flag>(flags);
        bool any = false;
        for (size_t i = 0; i < ctx->words.count; ++i) {
            wf_word *w = ctx->words.words[i];
            if (w->zone != number) continue;
            if (!any) t.box = w->box; else wf_get_box_union(&t.box, w->box, nullptr);
            if (!any) t.fontsize = wf_word_fontsize(w);
            if (!any) t.first = w->id;
            t.last = w->id;
            any = true;
        }
        t.hyphen[0] = hyphen0;
        t.hyphen[1] = hyphen1;
        return wf_add_zone(ctx, t);
    }
    // Zone indexes in list order.
    std::vector<int> zone_order() const {
        std::vector<int> v;
        for (size_t i = 0; i < pg.ctx->lsf->nzones; ++i) v.push_back(pg.ctx->lsf->zones[i]->index);
        return v;
    }
    // The words' texts in list order, '/' before a word starting a line.
    std::u16string words() const {
        std::u16string out;
        const wf_word_list &l = pg.ctx->words;
        for (size_t i = 0; i < l.count; ++i) {
            const wf_word *w = l.words[i];
            if (i) out += (w->flags1 & WF_ORD_LINESTART) ? u" / " : u" ";
            out += std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(w->text)),
                                  zep_bas_us_length(w->text));
        }
        return out;
    }
    int run(int mode) {
        if (record_lines) {
            if (const int e = pg.finish()) return e;
            if (const int e = raised(pg.core(), [&] { wf_find_separators(pg.ctx); })) return e;
        }
        return raised(pg.core(), [&] {
            wf_find_zones_common_properties(pg.ctx);
            wf_sort_zones(pg.ctx, mode);
            wf_sort_words(pg.ctx);
        });
    }
};

TEST(WfZoneOrder, Table) {
    struct row {
        const char *name;
        std::string options;
        int mode;
        void (*build)(zone_page &);
        std::vector<int> order;
    };
    const row rows[] = {
        {"right column drawn first", opts(), 0,
         [](zone_page &p) {
             p.line({u"right"}, 320, 700, 1);
             p.zone();
             p.line({u"left"}, 72, 700, 2);
             p.zone();
         },
         {1, 0}},
        {"rtl reads the right column first", opts("bidilevel=rtl"), 0,
         [](zone_page &p) {
             p.line({u"left"}, 72, 700, 1);
             p.zone();
             p.line({u"right"}, 320, 700, 2);
             p.zone();
         },
         {1, 0}},
        {"spanning heading first", opts(), 0,
         [](zone_page &p) {
             p.line({u"left", u"column"}, 72, 650, 1);
             p.zone();
             p.line({u"right", u"column"}, 320, 650, 2);
             p.zone();
             p.line({u"A", u"heading", u"across", u"both", u"columns", u"of", u"the", u"page", u"here",
                     u"and", u"there", u"again"}, 72, 720, 3, 18);
             p.zone();
         },
         {2, 0, 1}},
        {"rows: within half a height by left side", opts("", "layoutcolumnhint=singlecolumn"), 1,
         [](zone_page &p) {
             p.line({u"second"}, 320, 704, 1);
             p.zone();
             p.line({u"first"}, 72, 700, 2);
             p.zone();
             p.line({u"third"}, 72, 650, 3);
             p.zone();
         },
         {1, 0, 2}},
        {"includeboxorder 2 keeps box order", opts("includeboxorder=2"), 0,
         [](zone_page &p) {
             p.line({u"top"}, 72, 700, 1);
             wf_zone *a = p.zone();
             a->includebox = 1;
             p.line({u"bottom"}, 72, 600, 2);
             wf_zone *b = p.zone();
             b->includebox = 0;
         },
         {1, 0}},
        {"chained continuation past a narrow zone", opts("", "zonechaining=1"), 0,
         [](zone_page &p) {
             p.line({u"left", u"hyph-"}, 72, 700, 1);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_MEET, -1, 1);
             p.line({u"note"}, 320, 720, 2);
             p.zone();
             p.line({u"enated", u"text"}, 320, 680, 3);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_MEET, 2, -1);
         },
         // the first part moves to stand right before its continuation
         {1, 0, 2}},
        {"zonechaining 2: text running on past a caption", opts("", "zonechaining=2"), 0,
         [](zone_page &p) {
             p.line({u"A", u"heading", u"over", u"the", u"page", u"and", u"its", u"columns", u"too"}, 72, 750, 1, 14);
             p.zone();
             p.line({u"text", u"runs"}, 72, 700, 2);
             p.zone();
             p.line({u"on", u"here"}, 320, 700, 3);
             p.zone();
             p.line({u"Caption"}, 72, 600, 4, 8);
             p.zone();
         },
         {0, 3, 1, 2}},
        // margin headings left of an indented body, a display piece right of
        // the body: the heading's right end just reaches the formula above
        // it, the one at the foot overlaps the body's indent by less than
        // half its width; no gutter runs between them, so each reads in place
        {"margin headings and display math read top to bottom", opts(), 0,
         [](zone_page &p) {
             p.line({u"=", u"(x1", u"+", u"x2", u"+", u"x3)(y1", u"+", u"y2)", u"-", u"(x1y1)"}, 150, 770, 1, 11);
             p.line({u"=", u"(x1", u"+", u"x2)(y1", u"+", u"y2)"}, 150, 750, 1, 11);
             p.zone();
             p.line({u"Definition", u"77"}, 86, 689, 2, 11);
             p.zone();
             p.line({u"a)", u"Das", u"Differential", u"heisst", u"Flaechenelement", u"der", u"Karte"}, 118, 653, 3, 11);
             p.zone();
             p.line({u"fdA", u":="}, 245, 592, 4, 11);
             p.zone();
             p.line({u"der", u"Wert", u"des", u"Integrals", u"von", u"f", u"ueber", u"V"}, 133, 558, 5, 11);
             p.zone();
             p.line({u"Beweis:"}, 86, 319, 6, 11);
             p.zone();
             p.line({u"a)", u"Mit", u"Transformationsformel."}, 118, 298, 7, 11);
             p.zone();
         },
         {0, 1, 2, 3, 4, 5, 6}},
        // two columns of two paragraphs each, the right one drawn first: the
        // left column's second paragraph, below the right column's first,
        // still reads before it
        {"columns of paragraphs keep the column rule", opts(), 0,
         [](zone_page &p) {
             const double top[] = {700, 630};
             for (int k = 0; k < 4; ++k) {
                 for (int r = 0; r < 5; ++r)
                     p.line({u"lorem", u"ipsum", u"dolor", u"sit"}, k < 2 ? 320 : 72, top[k % 2] - 12 * r, k + 1);
                 p.zone();
             }
         },
         {2, 3, 0, 1}},
        // a table drawn column by column below a paragraph, its right
        // column's top just reaching the paragraph's last line: the
        // paragraph stands above the pair, not between, and the close
        // columns read left then right
        {"table columns close under a paragraph", opts(), 0,
         [](zone_page &p) {
             for (int r = 0; r < 4; ++r)
                 p.line({u"Bewilders", u"prof", u"superseded", u"discs", u"triggered", u"peaceably"}, 60, 712 - 12 * r, 1);
             p.line({u"Table", u"2:", u"Terrace", u"submarine"}, 60, 664, 1);
             p.zone();
             p.line({u"soused"}, 170, 654.6, 2);
             p.line({u"579.24"}, 170, 634.6, 2);
             p.line({u"insaner", u"exemplar"}, 170, 616, 2);
             p.zone();
             p.line({u"drummer"}, 72, 634.6, 3);
             p.line({u"execrable", u"mouthful"}, 72, 614, 3);
             p.zone();
         },
         {0, 2, 1}},
        // a form's line: a paragraph whose first line runs up to the column
        // of box numbers, its continuation set back from it below; the
        // number above the paragraph reads first, and the continuation
        // after the paragraph, not before it
        {"a column of box numbers beside a paragraph reaching it", opts(), 0,
         [](zone_page &p) {
             p.line({u"for", u"lines", u"3", u"through", u"16.", u"Also", u"enter", u"this", u"amount", u"on", u"Form",
                     u"1040NR,", u"line", u"37."},
                    133, 118.4, 1, 9);
             p.zone();
             p.line({u"16"}, 459.8, 166.5, 2, 9);
             p.zone();
             p.line({u"Total", u"17", u"Is", u"Form", u"1040NR,", u"line", u"36,", u"over", u"$156,400", u"(over",
                     u"$78,200", u"if", u"you", u"checked", u"filing", u"status"},
                    30, 150.4, 3);
             p.line({u"Itemized", u"box", u"3,", u"4,", u"or", u"5", u"on", u"page", u"1"}, 30, 139.4, 3);
             p.line({u"Deductions", u"No.", u"Your", u"deduction", u"is", u"not", u"limited.", u"Add", u"the",
                     u"amounts"},
                    30, 128.4, 3);
             p.zone();
             p.line({u"17"}, 459.8, 106.2, 4, 9);
             p.zone();
         },
         {1, 2, 0, 3}},
        // a proof's sentence and the display math it runs on into, set as
        // two zones that meet (the math's box starts a point inside the
        // sentence's) and share a baseline; the math reaches higher, and
        // no white parts them: the sentence reads first
        {"a sentence running on into display math that meets it", opts(), 0,
         [](zone_page &p) {
             p.line({u"Beweis:", u"x(K)", u"=", u"x(D)", u"-", u"(-1)n", u"+"}, 90, 502, 1, 11);
             p.line({u"{", u"}"}, 218, 495, 1, 11);
             const double end = wf_box_rect(p.zone()->box).urx, x = end - 1.2;
             p.line({u"n"}, x + 4, 514, 2, 11);
             p.line({u"(-1)k", u"=", u"x(D)"}, x + 10, 502, 2, 11);
             p.line({u"k"}, x + 40, 496, 2, 11);
             p.zone();
             p.line({u"Definition", u"40"}, 90, 450, 3, 11);
             p.zone();
         },
         {0, 1, 2}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zone_page p(r.options, true);
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        r.build(p);
        ASSERT_EQ(p.run(r.mode), 0);
        EXPECT_EQ(p.zone_order(), r.order);
    }
}

TEST(WfWordOrder, Table) {
    struct row {
        const char *name;
        std::string options;
        void (*build)(zone_page &);
        std::u16string words;
    };
    const row rows[] = {
        {"columns, each by lines", opts(), [](zone_page &p) {
             // drawn across the columns, line by line
             p.line({u"a1", u"a2"}, 72, 700, 1);
             p.line({u"b1", u"b2"}, 320, 700, 2);
             p.line({u"a3", u"a4"}, 72, 686, 1);
             p.line({u"b3", u"b4"}, 320, 686, 2);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
         }, u"a1 a2 / a3 a4 / b1 b2 / b3 b4"},
        {"a superscript stays on its line", opts(), [](zone_page &p) {
             p.line({u"E", u"mc"}, 72, 700, 1);
             p.word(u"2", 95, 705, 1, 6, WF_ORD_SUPERSCRIPT);
             p.line({u"next"}, 72, 686, 1);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
         }, u"E mc 2 / next"},
        {"a hyphen across a column break is joined", opts(), [](zone_page &p) {
             p.line({u"the", u"hyph-"}, 72, 700, 1);
             p.line({u"enated", u"word"}, 320, 760, 2);
             p.zone();
             p.zone();
         }, u"the hyph- / enated word"},
        {"wordsort 0 keeps the drawing order", opts("wordsort=0"), [](zone_page &p) {
             p.line({u"second"}, 72, 686, 1);
             p.line({u"first"}, 72, 700, 1);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
         }, u"second / first"},
        {"sorted lines when not told otherwise", opts(), [](zone_page &p) {
             p.line({u"second"}, 72, 686, 1);
             p.line({u"first"}, 72, 700, 1);
             p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
         }, u"first / second"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zone_page p(r.options);
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        r.build(p);
        ASSERT_EQ(p.run(0), 0);
        EXPECT_EQ(p.words(), r.words);
    }
}

TEST(WfWordOrder, HyphenAcrossColumnsMarksTheGlyphs) {
    zone_page p(opts());
    p.line({u"the", u"hyph-"}, 72, 700, 1);
    p.line({u"enated"}, 320, 760, 2);
    p.zone();
    p.zone();
    ASSERT_EQ(p.run(0), 0);
    const wf_word *v = p.pg.ctx->words.words[1], *w = p.pg.ctx->words.words[2];
    EXPECT_TRUE(v->flags1 & WF_ORD_HYPHENATED);
    EXPECT_TRUE(v->glyphs[4].snip->flags & WF_SNIP_DEHYPH_ARTIFACT);
    EXPECT_TRUE(v->glyphs[3].snip->flags & WF_SNIP_DEHYPH_PRE);
    EXPECT_TRUE(w->glyphs[0].snip->flags & WF_SNIP_DEHYPH_POST);
    EXPECT_EQ(w->hyphenation, v->hyphenation + 1);
}

// Hebrew words of several letters drawn left to right, in visual order.
TEST(WfWordOrder, RightToLeftLines) {
    struct row {
        const char *name;
        std::string options;
        std::u16string words;
    };
    const row rows[] = {
        {"logical: rightmost word first, letters turned", opts("bidi=logical"), u"\u05D0\u05D1\u05D2 \u05D3\u05D4"},
        {"visual: as drawn", opts("bidi=visual"), u"\u05D4\u05D3 \u05D2\u05D1\u05D0"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zone_page p(r.options);
        const bool logical = r.options.find("logical") != std::string::npos;
        p.line({u"\u05D4\u05D3", u"\u05D2\u05D1\u05D0"}, 72, 700, 1, 10, logical ? WF_ORD_RTL : 0);
        p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
        ASSERT_EQ(p.run(0), 0);
        EXPECT_EQ(p.words(), r.words);
    }
}

// A mixed line whose words are half right-to-left reads right to left.
TEST(WfWordOrder, MixedLineDirection) {
    struct row {
        const char *name;
        std::vector<std::u16string> latin;
        std::u16string words;
    };
    const row rows[] = {
        {"one of two right-to-left: 3", {u"abc"}, u"\u05D0\u05D1\u05D2 abc"},
        {"one of three right-to-left: left to right", {u"abc", u"def"}, u"abc def \u05D0\u05D1\u05D2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zone_page p(opts("bidi=logical bidilevel=auto"));
        double x = 72;
        for (const auto &t : r.latin) x = p.word(t, x, 700, 1)->box.p[3].x + 3;
        p.word(u"\u05D2\u05D1\u05D0", x, 700, 1, 10, WF_ORD_RTL);
        p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
        ASSERT_EQ(p.run(0), 0);
        EXPECT_EQ(p.words(), r.words);
    }
}

// A word outside every zone makes the new order fall short: the page keeps
// its words in one zone, in the old order, with the flags word formation
// gave them.
TEST(WfWordOrder, DiscardedOrderLosesNoWord) {
    zone_page p(opts());
    // two columns drawn interleaved, one word of no zone
    p.line({u"a1"}, 72, 700, 1);
    p.line({u"b1"}, 320, 700, 2);
    p.line({u"a2"}, 72, 686, 1);
    wf_word *lost = p.word(u"x", 320, 686, 0);
    p.line({u"b2"}, 320, 672, 2);
    for (size_t i = 0; i < p.pg.ctx->words.count; ++i) p.pg.ctx->words.words[i]->flags1 |= WF_WORD_LINEEND;
    p.zone();
    p.zone();
    ASSERT_EQ(p.run(0), 0);
    const wf_word_list &l = p.pg.ctx->words;
    ASSERT_EQ(l.count, 5u);
    EXPECT_EQ(p.words(), u"a1 b1 a2 x b2");
    ASSERT_EQ(p.pg.ctx->lsf->nzones, 1u);
    for (size_t i = 0; i < l.count; ++i) {
        EXPECT_EQ(l.words[i]->zone, 1);
        EXPECT_EQ(l.words[i]->flags1, WF_WORD_LINEEND) << i;  // no line start left behind
    }
    EXPECT_EQ(lost->zone, 1);
    EXPECT_TRUE(l.words[0]->flags2 & WF_PARA_START);
}

TEST(WfZones, FontCompareSaturates) {
    zone_page p(opts());
    wf_word *a = p.word(u"a", 0, 0, 1, 1e300);
    wf_word *b = p.word(u"b", 0, 0, 1, -1e300);
    wf_word *c = p.word(u"c", 0, 0, 2, 10);
    EXPECT_EQ(words_font_compare(a, b, p.pg.ctx), 2147483647);
    EXPECT_EQ(words_font_compare(b, a, p.pg.ctx), -2147483647 - 1);
    EXPECT_LT(words_font_compare(a, c, p.pg.ctx), 0);  // zone first
}

// A zone of 10^5 words drawn bottom to top: the sort stops at its budget and
// a merge sort finishes the order.
TEST(WfWordOrder, ReversedZoneWithinBudget) {
    zone_page p(opts());
    const int n = 100000;
    for (int i = 0; i < n; ++i) p.word(u"w", 72, 10 + i * 0.02 * 12, 1, 0.2);
    p.zone(WF_ZONE_TEXT | WF_ZONE_REL_CONTAINS);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(p.run(0), 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(p.pg.ctx->zones.spent & WF_BUDGET_SORT);
    const wf_word_list &l = p.pg.ctx->words;
    ASSERT_EQ(l.count, static_cast<size_t>(n));
    for (size_t i = 1; i < l.count; ++i) ASSERT_GT(l.words[i - 1]->box.p[0].y, l.words[i]->box.p[0].y) << i;
    EXPECT_LT(s, 60.0);
}

TEST(WfZones, BackRotateZone) {
    for (double rotate : {0.0, 90.0, 180.0, 270.0}) {
        SCOPED_TRACE(rotate);
        wf_page pg(opts(), {.rotate = static_cast<int>(rotate)});
        wf_context *ctx = pg.ctx;
        wf_zone t = wf_zone_template();
        t.flags = WF_ZONE_TEXT;
        t.box = wf_box{{{10, 20}, {10, 40}, {110, 40}, {110, 20}}};
        t.frame = bas_matrix{1, 0, 0, 1, 10, 20};
        t.rotflags = WF_ZONE_ROT_PAGE;
        wf_zone *z = wf_add_zone(ctx, t);
        wf_back_rotate_zone(ctx, WF_ZONE_ROT_OWN, z);  // not asked for: unchanged
        EXPECT_EQ(z->box.p[2].x, 110);
        wf_back_rotate_zone(ctx, WF_ZONE_ROT_PAGE, z);
        wf_box fwd;
        wf_transform_box(ctx->rotmatrix, z->box, &fwd);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(fwd.p[i].x, t.box.p[i].x, 1e-9);
            EXPECT_NEAR(fwd.p[i].y, t.box.p[i].y, 1e-9);
        }
        EXPECT_NEAR(z->angle, -ctx->rotate_rad, 1e-12);
    }
}

}  // namespace

namespace {

// Strips made over words: each line of words one strip (its words carry the
// strip's number), then the zones built from them. Word boxes are as tall
// as the size, so lines 10 apart touch and lines 12 apart do not.
class strip_page : public zone_page {
public:
    using zone_page::zone_page;
    int strips = 0;
    // A strip of words on one line; returns its record.
    wf_strip *strip(const std::vector<std::u16string> &texts, double x, double y, double size = 10,
                    int32_t flags = 0) {
        const size_t before = pg.ctx->words.count;
        line(texts, x, y, ++strips, size, flags);
        wf_word_list &l = pg.ctx->words;
        for (size_t i = before; i < l.count; ++i) l.words[i]->line = -1;
        wf_strip *s = wf_begin_strip(pg.ctx, l.words[before]);
        wf_end_strip(pg.ctx, l.words[l.count - 1], nullptr, 0);
        return s;
    }
    int build() {
        return raised(pg.core(), [&] {
            pg.ctx->phase = 3;
            ASSERT_EQ(wf_build_zones_from_strips(pg.ctx), 0);
        });
    }
    size_t nzones() const { return pg.ctx->lsf->nzones; }
    const wf_zone &z(size_t i) const { return *pg.ctx->lsf->zones[i]; }
    // zone number (1-based) of each word
    std::vector<int> word_zones() const {
        std::vector<int> v;
        for (size_t i = 0; i < pg.ctx->words.count; ++i) v.push_back(pg.ctx->words.words[i]->zone);
        return v;
    }
};

TEST(WfZoneBuild, Table) {
    struct row {
        const char *name;
        void (*build)(strip_page &);
        std::vector<int> zones;  // per word
        int32_t firstflags;      // bits the first zone must carry
    };
    const row rows[] = {
        {"lines of a paragraph join",
         [](strip_page &p) {
             p.strip({u"one", u"two"}, 72, 700);
             p.strip({u"three"}, 72, 690);
             p.strip({u"four"}, 72, 680);
         },
         {1, 1, 1, 1}, WF_ZONE_TEXT},
        {"an 80-point heading stands alone though it touches the text",
         [](strip_page &p) {
             p.strip({u"Big"}, 72, 710, 80);
             p.strip({u"text", u"below"}, 72, 700);
         },
         {1, 2, 2}, WF_ZONE_TEXT},
        {"two columns at the same heights",
         [](strip_page &p) {
             p.strip({u"left"}, 72, 700);
             p.strip({u"right"}, 320, 700);
             p.strip({u"left2"}, 72, 688);
             p.strip({u"right2"}, 320, 688);
         },
         {1, 2, 3, 4}, WF_ZONE_TEXT},
        {"a drop cap starts its zone",
         [](strip_page &p) {
             p.strip({u"T"}, 72, 688, 40);
             p.strip({u"he", u"first"}, 94, 700);
             p.strip({u"second", u"line"}, 94, 688);
         },
         {1, 1, 1, 1, 1}, WF_ZONE_TEXT | WF_ZONE_DROPCAP},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        strip_page p(opts());
        ASSERT_NE(p.pg.ctx, nullptr) << p.pg.message;
        r.build(p);
        ASSERT_EQ(p.build(), 0);
        EXPECT_EQ(p.word_zones(), r.zones);
        EXPECT_EQ(p.z(0).flags & r.firstflags, r.firstflags) << std::hex << p.z(0).flags;
    }
}

// A strip of small words raised over a text line that lies inside the zone
// it would join: marked superscript, its words too, and not joined.
TEST(WfZoneBuild, SuperscriptStripMarkedAndNotJoined) {
    strip_page p(opts());
    p.strip({u"Big", u"words"}, 72, 690, 40);
    wf_strip *r = p.strip({u"sup"}, 150, 712, 6);
    p.strip({u"far"}, 500, 100);
    p.strip({u"text", u"line"}, 140, 708);
    ASSERT_EQ(p.build(), 0);
    EXPECT_TRUE(r->flags & WF_STRIP_SUPERSCRIPT) << std::hex << r->flags;
    const wf_word_list &l = p.pg.ctx->words;
    EXPECT_TRUE(l.words[2]->flags1 & WF_ORD_SUPERSCRIPT);
    EXPECT_NE(l.words[2]->zone, l.words[0]->zone);
}

// Two columns drawn line across line: the zones of each column are built
// apart, and the reading order takes the left column first.
TEST(WfZoneBuild, ColumnsInReadingOrder) {
    strip_page p(opts());
    for (int i = 0; i < 4; ++i) {
        p.strip({u"L" + std::u16string(1, u'0' + i)}, 72, 700 - 12 * i);
        p.strip({u"R" + std::u16string(1, u'0' + i)}, 320, 700 - 12 * i);
    }
    ASSERT_EQ(p.build(), 0);
    ASSERT_EQ(p.run(0), 0);
    EXPECT_EQ(p.words(), u"L0 / L1 / L2 / L3 / R0 / R1 / R2 / R3");
}

// Bullets set apart from their items: each bullet is a one-strip zone with
// the label mark. Reading the closing rule's strip flag as the label mark,
// the bullet's zone reaches over to its item and each bullet is read before
// its own item; without it all bullets came first, then all items.
TEST(WfZoneBuild, LoneLabelReachesItsText) {
    strip_page p(opts());
    for (int i = 0; i < 3; ++i) {
        p.strip({u"\u2022"}, 72, 700 - 14 * i, 10, WF_WORD_LABEL);
        p.strip({u"item" + std::u16string(1, u'1' + i), u"text", u"of", u"the", u"list"}, 90, 700 - 14 * i);
    }
    ASSERT_EQ(p.build(), 0);
    ASSERT_GE(p.nzones(), 2u);
    EXPECT_TRUE(p.z(0).flags & WF_ZONE_WIDENED) << std::hex << p.z(0).flags;
    EXPECT_TRUE(p.z(0).flags & WF_ZONE_LABEL);
    ASSERT_EQ(p.run(0), 0);
    EXPECT_EQ(p.words(), u"\u2022 / item1 text of the list / \u2022 / item2 text of the list / \u2022 / item3 text of the list");
}

// The first line of a list item in the left of two columns: its bullet
// and text make one strip, set apart from the item's other lines by their
// indent. It already holds the text its bullet labels, so it is not
// widened; widened by three times its width it reached into the right
// column, and combining read the two columns line by line.
TEST(WfZoneBuild, LabelWithItsTextStaysInItsColumn) {
    strip_page p(opts());
    const std::vector<std::u16string> five = {u"aaaaa", u"bbbbb", u"ccccc", u"ddddd", u"eeeee", u"fffff", u"ggggg"};
    auto col = [&](double x, int row, const char16_t *tag) {
        std::vector<std::u16string> t = five;
        t[0] = tag + std::u16string(1, u'0' + row);
        return p.strip(t, x, 700 - 12 * row);
    };
    for (int row = 0; row < 6; ++row) {
        if (row == 0) {
            std::vector<std::u16string> t = five;
            t.insert(t.begin(), u"\u2022");
            t[1] = u"L0";
            p.strip(t, 50, 700);
            p.pg.ctx->words.words[0]->flags1 |= WF_WORD_LABEL;
            p.pg.ctx->lsf->strips[0]->flags |= WF_STRIP_LABEL_FIRST;
        } else {
            col(63, row, u"L");
        }
        col(310, row, u"R");
    }
    ASSERT_EQ(p.build(), 0);
    EXPECT_FALSE(p.z(0).flags & WF_ZONE_WIDENED) << std::hex << p.z(0).flags;
    EXPECT_TRUE(p.z(0).flags & WF_ZONE_LABEL);
    ASSERT_EQ(raised(p.pg.core(), [&] {
                  p.pg.ctx->phase = 4;
                  wf_combine_zones_phase_1(p.pg.ctx);
              }),
              0);
    ASSERT_EQ(p.run(0), 0);
    const std::u16string got = p.words();
    // every left line before every right line
    EXPECT_LT(got.find(u"L5"), got.find(u"R0")) << std::string(got.begin(), got.end());
}

}  // namespace

namespace {

// Glyphs as the content loop hands them in, through the whole analysis.
std::u16string analysed_words(wf_page &pg) {
    pg.finish();
    EXPECT_EQ(raised(pg.core(), [&] { wf_run_page_analysis(pg.ctx); }), 0);
    std::u16string out;
    const wf_word_list &l = pg.ctx->words;
    for (size_t i = 0; i < l.count; ++i) {
        const wf_word *w = l.words[i];
        if (!zep_bas_us_length(w->text) || w->shadow) continue;
        if (!out.empty()) out += (w->flags1 & WF_ORD_LINESTART) ? u" / " : u" ";
        out += std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(w->text)),
                              zep_bas_us_length(w->text));
    }
    return out;
}

void draw(wf_page &pg, const std::u16string &text, double x, double y, double size = 10) {
    for (char16_t c : text) {
        if (c != u' ') pg.add({.text = std::u16string(1, c), .x = x, .y = y, .size = size});
        x += size * 0.5;
    }
}

// Two columns drawn column after column, as most producers draw them.
TEST(WfPageAnalysis, TwoColumns) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    const char16_t *left[] = {u"the left column", u"goes on here", u"and ends"};
    const char16_t *right[] = {u"the right one", u"follows it", u"at last"};
    for (int i = 0; i < 3; ++i) draw(pg, left[i], 72, 700 - 10 * i);
    for (int i = 0; i < 3; ++i) draw(pg, right[i], 320, 700 - 10 * i);
    EXPECT_EQ(analysed_words(pg), u"the left column / goes on here / and ends / the right one / follows it / at last");
}

// Lines turned by a quarter or half turn read in their own direction, the
// first line where the glyphs' tops point, with or without a horizontal
// line on the page (which shares their layout cell).
TEST(WfPageAnalysis, TurnedLinesKeepTheirOrderBesideAHorizontalLine) {
    struct row {
        const char *name;
        double alpha;
        double x1, y1, x2, y2;  // the origins of the first and second line
    };
    const double q = std::numbers::pi / 2;
    const row rows[] = {
        {"running down", -q, 720, 540, 474, 540},
        {"running up", q, 72, 72, 318, 72},
        {"upside down", 2 * q, 540, 100, 540, 300},
    };
    for (const row &r : rows) {
        for (bool horizontal : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (horizontal ? ", with a horizontal line" : ""));
            wf_page pg(opts(), {.mediabox = "0 0 792 612"});
            ASSERT_NE(pg.ctx, nullptr) << pg.message;
            auto turned = [&](const std::u16string &text, double x, double y) {
                for (char16_t c : text) {
                    if (c != u' ') pg.add({.text = std::u16string(1, c), .x = x, .y = y, .size = 12, .alpha = r.alpha});
                    x += 6 * zep_bas_cos(r.alpha);
                    y += 6 * zep_bas_sin(r.alpha);
                }
            };
            turned(u"Potato", r.x1, r.y1);
            turned(u"Formy field", r.x2, r.y2);
            if (horizontal) draw(pg, u"Upright field", 331, 229, 12);
            const std::u16string w = analysed_words(pg);
            const size_t first = w.find(u"Potato"), second = w.find(u"Formy field");
            ASSERT_NE(first, std::u16string::npos) << std::string(w.begin(), w.end());
            ASSERT_NE(second, std::u16string::npos) << std::string(w.begin(), w.end());
            EXPECT_LT(first, second) << std::string(w.begin(), w.end());
        }
    }
}

// A letter drawn turned by half a turn inside a line of the left column
// (upside down, or mirrored as the reversed E of a logo) makes a zone of
// its own inside its paragraph's zone. It is read after that paragraph,
// and the column's paragraphs keep their order around it.
TEST(WfPageAnalysis, TurnedLetterInsideAParagraphKeepsTheColumnInOrder) {
    const double pi = std::numbers::pi;
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "upside down");
        wf_page pg(opts());
        ASSERT_NE(pg.ctx, nullptr) << pg.message;
        const char16_t *first[] = {u"aa first paragraph line one", u"ab the way X  ATEX goes on", u"ac and so on and so",
                                   u"ad and ends here now"};
        const char16_t *second[] = {u"ba second paragraph here", u"bb and its last line"};
        const char16_t *third[] = {u"ca third paragraph text", u"cb and its last line"};
        const char16_t *right[] = {u"ra right column begins", u"rb and goes on", u"rb and goes on", u"rb and goes on",
                                   u"rb and goes on", u"rb and goes on", u"rb and goes on", u"rb and goes on",
                                   u"rb and goes on", u"rc to its end"};
        double y = 700;
        for (const char16_t *t : first) {
            draw(pg, t, 72, y);
            if (t == first[1]) {
                // the letter in the gap after X, lowered a little
                wf_snip_in e = pg.glyph({.text = u"E", .x = 72 + 13 * 5 + 5, .y = y - 2, .size = 10, .alpha = pi});
                if (mirrored) {
                    e.set_matrix(bas_matrix{-1, 0, 0, 1, e.matrix.e, e.matrix.f});
                    e.beta = pi / 2;
                    e.fsvec = bas_vector{0, 10};
                } else {
                    e.matrix.f += 7;
                }
                ASSERT_EQ(pg.add(e), 0);
            }
            y -= 12;
        }
        y -= 12;
        for (const char16_t *t : second) draw(pg, t, 72, y), y -= 12;
        y -= 12;
        for (const char16_t *t : third) draw(pg, t, 72, y), y -= 12;
        for (int i = 0; i < 10; ++i) draw(pg, right[i], 320, 700 - 12 * i);
        const std::u16string w = analysed_words(pg);
        const std::string s(w.begin(), w.end());
        size_t at = 0;
        for (const char16_t *tag : {u"aa", u"ab", u"ac", u"ad", u"E", u"ba", u"bb", u"ca", u"cb", u"ra", u"rc"}) {
            const size_t next = w.find(tag, at);
            ASSERT_NE(next, std::u16string::npos) << std::string(tag, tag + std::char_traits<char16_t>::length(tag)) << " in order in " << s;
            at = next;
        }
    }
}

// Two texts laid over each other on one baseline, in different fonts and
// sizes, are read one after the other in drawing order; a word of another
// font and size set into a gap of a line, or a single large glyph over a
// word (an operator of a formula), keeps its place in the line.
TEST(WfPageAnalysis, OverlaidLinesStayApart) {
    struct run {
        const char16_t *text;
        double x, size;
        int font;
    };
    struct row {
        const char *name;
        std::vector<run> runs;  // in drawing order, all on one baseline
        std::u16string words;
    };
    const row rows[] = {
        {"overlay drawn last", {{u"Page 1 - red", 72, 24, 0}, {u"Original page 0", 72, 15, 1}},
         u"Page 1 - red / Original page 0"},
        {"underlay drawn last", {{u"Original page 0", 72, 15, 1}, {u"Page 1 - red", 72, 24, 0}},
         u"Original page 0 / Page 1 - red"},
        {"overlay shifted right", {{u"Page 1 - red", 72, 24, 0}, {u"Original page 0", 80, 15, 1}},
         u"Page 1 - red / Original page 0"},
        {"a word set into a gap", {{u"one line with         words", 72, 10, 0}, {u"BIG", 142, 12, 1}},
         u"one line with BIG words"},
        {"one large glyph over a word", {{u"sum over k", 72, 10, 0}, {u"X", 74, 20, 1}}, u"sum X over k"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg(opts());
        ASSERT_NE(pg.ctx, nullptr) << pg.message;
        for (const run &u : r.runs) {
            double x = u.x;
            for (const char16_t *c = u.text; *c; ++c, x += u.size / 2)
                if (*c != u' ') ASSERT_EQ(pg.add({.text = std::u16string(1, *c), .x = x, .y = 700, .size = u.size, .fontid = u.font}), 0);
        }
        EXPECT_EQ(analysed_words(pg), r.words);
    }
}

// Lines set at an ordinary leading (1.2 times the size, so 2 points apart
// at size 10) form one zone whether or not the text states its leading, and
// table rows at the page's row pitch form one zone, also under a header
// whose cell wraps; columns, paragraphs a blank line apart, lines further
// apart than their leading and a narrow leading range keep their zones
// apart.
TEST(WfPageAnalysis, ParagraphLinesFormOneZone) {
    struct line {
        const char16_t *text;
        double x, y;
    };
    struct row {
        const char *name;
        std::string options;
        double leading, scale;  // the runs' text leading, in text space scaled by scale
        std::vector<line> lines;
        size_t zones;
    };
    const std::vector<line> paragraph = {{u"lines of one", 72, 700}, {u"paragraph set at", 72, 688},
                                         {u"a leading of", 72, 676}, {u"one point two", 72, 664}};
    const row rows[] = {
        {"no text leading", opts(), 0, 1, paragraph, 1},
        {"10 Tf 12 TL", opts(), 12, 1, paragraph, 1},
        {"1 Tf 1.2 TL in a text space scaled by 10", opts(), 1.2, 10, paragraph, 1},
        {"leadingrange {1 1.1} against 10 Tf 12 TL", opts("leadingrange={1 1.1}"), 12, 1, paragraph, 4},
        {"paragraphs a blank line apart", opts(), 0, 1,
         {{u"the first", 72, 700}, {u"paragraph", 72, 688}, {u"the second", 72, 664}, {u"paragraph", 72, 652}}, 2},
        {"two columns", opts(), 0, 1,
         {{u"left one", 72, 700}, {u"left two", 72, 688}, {u"left three", 72, 676}, {u"right one", 320, 700},
          {u"right two", 320, 688}, {u"right three", 320, 676}},
         2},
        {"table rows 1.8 em apart under a text leading of 1.2 em", opts("", "tabledetect=1"), 12, 1,
         {{u"alpha", 72, 700}, {u"beta", 160, 700}, {u"gamma", 250, 700},
          {u"delta", 72, 682}, {u"eps", 160, 682}, {u"zeta", 250, 682},
          {u"eta", 72, 664}, {u"theta", 160, 664}, {u"iota", 250, 664}},
         1},
        // drawn cell by cell: a header cell's wrapped line comes between
        // the header's cells, so the header zone's last line is one cell
        {"table with a wrapped header cell, drawn cell by cell", opts("", "tabledetect=1"), 12, 1,
         {{u"alpha", 72, 700}, {u"beta", 160, 700}, {u"more", 160, 688}, {u"gamma", 250, 700},
          {u"delta", 72, 670}, {u"eps", 160, 670}, {u"zeta", 250, 670},
          {u"eta", 72, 652}, {u"theta", 160, 652}, {u"iota", 250, 652},
          {u"kappa", 72, 634}, {u"lambda", 160, 634}, {u"mu", 250, 634}},
         1},
        {"text lines 1.8 em apart under a text leading of 1.2 em", opts("", "tabledetect=1"), 12, 1,
         {{u"one line of text", 72, 700}, {u"and another line", 72, 682}, {u"and a third one", 72, 664}},
         3},
        {"two columns with a narrow gutter", opts(), 12, 1,
         {{u"the left column", 72, 700}, {u"goes on here", 72, 688}, {u"and ends", 72, 676},
          {u"the right one", 156, 700}, {u"follows it", 156, 688}, {u"at last", 156, 676}},
         2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg(r.options);
        ASSERT_NE(pg.ctx, nullptr) << pg.message;
        for (const line &l : r.lines) {
            double x = l.x;
            for (const char16_t *c = l.text; *c; ++c, x += 5) {
                if (*c == u' ') continue;
                wf_snip_in s = pg.glyph({.text = std::u16string(1, *c), .x = x, .y = l.y});
                s.leading = r.leading;
                bas_matrix m = s.tm;
                m.a *= r.scale;
                m.d *= r.scale;
                m.e = s.matrix.e;
                m.f = s.matrix.f;
                s.set_matrix(m);
                ASSERT_EQ(pg.add(s), 0);
            }
        }
        analysed_words(pg);
        std::vector<int> zones;
        for (size_t i = 0; i < pg.ctx->words.count; ++i) {
            const wf_word *w = pg.ctx->words.words[i];
            if (zep_bas_us_length(w->text) && std::find(zones.begin(), zones.end(), w->zone) == zones.end())
                zones.push_back(w->zone);
        }
        EXPECT_EQ(zones.size(), r.zones);
    }
}

TEST(WfPageAnalysis, AnalysisSwitchedOffKeepsEveryWord) {
    wf_page pg(opts("", "forcelayoutanalysis=0"));
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    draw(pg, u"b a", 72, 690);
    draw(pg, u"top", 72, 700);
    const std::u16string w = analysed_words(pg);
    EXPECT_EQ(pg.ctx->lsf->nzones, 1u);
    EXPECT_EQ(pg.ctx->words.count, 3u) << std::string(w.begin(), w.end());
}

// A zone of text at its own angle: type 2 turns only its table back, by
// the table's own turn, and leaves the zone's box alone.
TEST(WfZones, BackRotateZoneTable) {
    wf_page pg(opts());
    wf_context *ctx = pg.ctx;
    ASSERT_NE(ctx, nullptr) << pg.message;
    wf_zone t = wf_zone_template();
    t.flags = WF_ZONE_TEXT;
    t.box = wf_box{{{10, 20}, {0, 30}, {40, 70}, {50, 60}}};
    t.angle = 0.6435011087932844;  // cos 0.8, sin 0.6
    t.rotflags = WF_ZONE_ROT_OWN;
    wf_zone *z = wf_add_zone(ctx, t);
    const bas_matrix turn{0.8, 0.6, -0.6, 0.8, 5, 7};
    z->tab.rot = turn;
    z->tab.rotflags = WF_ZONE_ROT_OWN;
    wf_frame_row rows[1] = {{0, 1, 12, 22, 48, 64}};
    z->tab.frame.rows = rows;
    z->tab.frame.nrows = 1;
    wf_back_rotate_zone(ctx, WF_ZONE_ROT_PAGE, z);  // not asked for: unchanged
    EXPECT_EQ(rows[0].x1, 12);
    wf_back_rotate_zone(ctx, WF_ZONE_ROT_OWN, z);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(z->box.p[i].x, t.box.p[i].x) << i;
    double x = 0, y = 0;
    zep_bas_transform_point(&turn, &x, &y, rows[0].x1, rows[0].y1);
    EXPECT_NEAR(x, 12, 1e-9);
    EXPECT_NEAR(y, 22, 1e-9);
    zep_bas_transform_point(&turn, &x, &y, rows[0].x2, rows[0].y2);
    EXPECT_NEAR(x, 48, 1e-9);
    EXPECT_NEAR(y, 64, 1e-9);
    z->tab.frame.rows = nullptr;  // the rows are the test's
    z->tab.frame.nrows = 0;
}

}  // namespace
