// Lines: where each glyph run goes (same line, new cell, new line, taken
// out), how stored lines merge, and the cell starts of merged lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_words.h"

namespace {

// The options every case pins; later keys of extra win.
std::string opts(const std::string &extra = "") {
    return "contentanalysis={shadowdetect=true superscript=1 dropcapsize=20 dropcapratio=2 usemetrics=true "
           "comparegaps=true useclasses=true bidilevel=auto includeboxorder=1 " +
           extra + "} layoutanalysis={tabledetect=1}";
}

std::u16string text_of(const wf_snip &s) {
    return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(s.unicode)),
                          zep_bas_us_length(s.unicode));
}

// A line as text: cells apart by '/', marks after a glyph: '*' shadow,
// '^' superscript, '_' subscript, '#' huge capital.
std::u16string render(const wf_snip_line &l) {
    std::u16string out;
    size_t cell = 1;
    for (size_t j = 0; j < l.snips.count; ++j) {
        if (cell < l.cells.count && wf_cell_first(l, cell) == j) {
            out += u'/';
            ++cell;
        }
        const wf_snip &s = *wf_line_snip(l, j);
        out += text_of(s);
        if (s.flags & WF_SNIP_SHADOW) out += u'*';
        if (s.flags & WF_SNIP_SUPERSCRIPT) out += u'^';
        if (s.flags & WF_SNIP_SUBSCRIPT) out += u'_';
        if (s.flags & WF_SNIP_DROPCAP) out += u'#';
    }
    return out;
}

// Every stored line, '|' between lines; empty lines left out.
std::u16string render(const wf_context *ctx) {
    std::u16string out;
    for (size_t i = 0; i < wf_get_number_snip_lines(ctx); ++i) {
        const wf_snip_line &l = *wf_get_line(ctx, i);
        if (l.snips.count == 0) continue;
        if (!out.empty()) out += u'|';
        out += render(l);
    }
    return out;
}

// Every snippet placed is in one line or was taken out.
void expect_accounted(const wf_context *ctx) {
    size_t in_lines = 0, separators = 0;
    for (size_t i = 0; i < wf_get_number_snip_lines(ctx); ++i) {
        const wf_snip_line &l = *wf_get_line(ctx, i);
        in_lines += l.snips.count;
        size_t in_cells = 0;
        for (size_t c = 0; c < l.cells.count; ++c) {
            EXPECT_LE(wf_cell_first(l, c) + wf_line_cell_at(l, c).count, l.snips.count);
            in_cells += wf_line_cell_at(l, c).count;
        }
        EXPECT_LE(in_cells, l.snips.count);
        for (size_t j = 0; j < l.snips.count; ++j) separators += wf_line_snip(l, j)->separator != 0;
    }
    EXPECT_EQ(in_lines - separators + ctx->spaces_dropped + ctx->shadows_removed + ctx->diacritics_combined,
              ctx->accumulated);
}

struct glyph_row {
    std::u16string text;
    double x, y = 700;
    double size = 10;
    int colorid = -1;  // 3: drawn invisibly
    int includebox = 0;
    double advance = 500;
    int fontid = 0;
    double spacewidth = 250;
};

int fake_rendering(void *, int colorid) { return colorid; }

struct line_case {
    const char *name;
    std::string opts;
    std::vector<glyph_row> glyphs;
    std::u16string want;
};

TEST(WfLines, PlacingGlyphs) {
    const std::string base = opts(), nosup = opts("superscript=0");
    const line_case cases[] = {
        {"fake bold", base, {{u"a", 0}, {u"a", 0.3}, {u"b", 5}, {u"b", 5.3}}, u"a*b*"},
        {"double letters", base, {{u"l", 0}, {u"l", 5}, {u"l", 10}, {u"o", 15}}, u"lllo"},
        {"fake bold kept", opts("shadowdetect=false"), {{u"a", 0}, {u"a", 0.3}, {u"b", 5}, {u"b", 5.3}}, u"aabb"},
        {"invisible copy", base, {{u"a", 0}, {u" ", 5}, {u"a", 0, 700, 10, 3}}, u"a*"},
        {"visible after invisible", base, {{u"a", 0, 700, 10, 3}, {u"a", 0.2}}, u"a*"},
        {"accent after letter", base, {{u"e", 0}, {u"\u00B4", 0.5}, {u"t", 5}}, u"\u00E9t"},
        {"accent before letter", base, {{u"\u00B4", 0.5}, {u"e", 0}, {u"t", 5}}, u"\u00E9t"},
        {"higher glyph", nosup, {{u"a", 0}, {u"b", 7, 706}}, u"a|b"},
        {"superscript", base, {{u"a", 0}, {u"2", 7, 706, 6}}, u"a2^"},
        // footnote marks beside ideographs, and what stays apart: ruby, a
        // smaller ideograph
        {"mark after ideographs", base,
         {{u"\u8BAE", 0, 700, 22, -1, 0, 1000}, {u"\u2217", 22, 708, 16}, {u"\u674E", 40, 700, 22, -1, 0, 1000}},
         u"\u8BAE\u2217^\u674E"},
        {"dagger after ideographs", base,
         {{u"\u6960", 0, 700, 15, -1, 0, 1000}, {u"\u2020", 15, 705.4, 12}, {u"\u6B66", 24, 700, 15, -1, 0, 1000}},
         u"\u6960\u2020^\u6B66"},
        {"mark before ideographs", base,
         {{u"\u2217", 0, 704, 6}, {u"\u6587", 3, 700, 9, -1, 0, 1000}, {u"\u4EF6", 12, 700, 9, -1, 0, 1000}},
         u"\u2217^\u6587\u4EF6"},
        {"kana ruby", base, {{u"\u6F22", 0, 700, 10, -1, 0, 1000}, {u"\u304B", 10, 711, 5, -1, 0, 1000}},
         u"\u6F22|\u304B"},
        {"smaller ideograph", base, {{u"\u6F22", 0, 700, 10, -1, 0, 1000}, {u"\u5B57", 10, 706, 6, -1, 0, 1000}},
         u"\u6F22|\u5B57"},
        {"next to a huge capital", nosup, {{u"W", 0, 700, 40, -1, 0, 500}, {u"a", 22, 730}}, u"W#a"},
        {"dot leader",
         base,
         {{u"A", 0}, {u".", 5}, {u".", 10}, {u".", 15}, {u".", 20}, {u".", 25}, {u".", 30}, {u"B", 41}},
         u"A....../B"},
        {"wide gap", base, {{u"A", 0}, {u"B", 20}}, u"A/B"},
        {"right to left", base, {{u"\u05D0", 20}, {u"\u05D1", 15}, {u"\u05D2", 10}}, u"\u05D2\u05D1\u05D0"},
        {"space before the glyph", base, {{u"a", 10}, {u" ", 5}, {u"b", 15}}, u"ab"},
        {"include boxes", base, {{u"a", 0, 700, 10, -1, 0}, {u"b", 5, 700, 10, -1, 1}}, u"a|b"},
        {"drawn backwards", base, {{u"c", 10}, {u"a", 0}, {u"b", 5}}, u"ab/c"},
        // steps back that overlap stay in the line; a step forward that
        // starts before the line's first glyph ends it (the new line then
        // joins it as a cell in front)
        {"overlapping steps back", base, {{u"a", 10}, {u"b", 8}, {u"c", 6}, {u"d", 4}, {u"e", 7}}, u"e/abcd"},
        {"stray space below", base, {{u"a", 0}, {u" ", 5, 650}, {u"b", 5}}, u"ab"},
        {"space after a glyph", base, {{u"a", 0}, {u" ", 5}, {u"b", 10}}, u"a b"},
        // punctuation of another font far to the right is no part of the line
        {"far punctuation", base, {{u"a", 0}, {u";", 400, 700, 10, -1, 0, 500, 1}}, u"a|;"},
        {"near punctuation", base, {{u"a", 0}, {u";", 15, 700, 10, -1, 0, 500, 1}}, u"a/;"},
        // a negative space width: a step back of more than two spaces and
        // less than three starts a cell, as any gap past three spaces does
        {"negative space width", base,
         {{u"a", 0, 700, 8, -1, 0, 1000, 0, -200}, {u"b", 4.4, 700, 8, -1, 0, 1000, 0, -200}}, u"a/b"},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        wf_page pg(c.opts);
        ASSERT_NE(pg.ctx, nullptr) << pg.message;
        pg.ctx->cb.textrendering = fake_rendering;
        for (const glyph_row &g : c.glyphs) {
            wf_snip_in s = pg.glyph({.text = g.text,
                                     .x = g.x,
                                     .y = g.y,
                                     .size = g.size,
                                     .advance = g.advance,
                                     .spacewidth = g.spacewidth,
                                     .fontid = g.fontid});
            s.colorid = g.colorid;
            s.includebox = g.includebox;
            ASSERT_EQ(pg.add(s), 0);
        }
        ASSERT_EQ(pg.finish(), 0);
        EXPECT_EQ(render(pg.ctx), c.want);
        expect_accounted(pg.ctx);
    }
}

TEST(WfLines, CombinedAccentStandsWhereTheLetterStood) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    ASSERT_EQ(pg.add({.text = u"\u00B4", .x = 101}), 0);
    ASSERT_EQ(pg.add({.text = u"e", .x = 100}), 0);
    ASSERT_EQ(pg.finish(), 0);
    ASSERT_EQ(wf_get_num_snips_in_line(pg.ctx, 0), 1u);
    const wf_snip &s = *wf_get_snip_from_line(pg.ctx, 0, 0);
    EXPECT_EQ(text_of(s), u"\u00E9");
    EXPECT_EQ(s.matrix.e, 100);
    EXPECT_EQ(s.end.x, 105);
    EXPECT_EQ(pg.ctx->diacritics_combined, 1u);
}

// Copies of one letter share their text: an accent combined into one of
// them leaves the other copies of the letter and of the accent as they were.
TEST(WfLines, CombinedAccentLeavesOtherCopiesAlone) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    ASSERT_EQ(pg.add({.text = u"e", .x = 100, .y = 700}), 0);
    ASSERT_EQ(pg.add({.text = u"e", .x = 105, .y = 700}), 0);
    ASSERT_EQ(pg.add({.text = u"\u00B4", .x = 100, .y = 600}), 0);
    ASSERT_EQ(pg.add({.text = u"\u00B4", .x = 101, .y = 500}), 0);
    ASSERT_EQ(pg.add({.text = u"e", .x = 100, .y = 500}), 0);
    ASSERT_EQ(pg.finish(), 0);
    std::vector<std::u16string> lines;
    for (size_t i = 0; i < wf_get_number_snip_lines(pg.ctx); ++i)
        if (wf_get_line(pg.ctx, i)->snips.count) lines.push_back(render(*wf_get_line(pg.ctx, i)));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"ee", u"\u00B4", u"\u00E9"}));
    EXPECT_EQ(pg.ctx->diacritics_combined, 1u);
}

// Degenerate fonts: nothing read out of bounds, nothing lost.
TEST(WfLines, DegenerateGlyphs) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    const wf_glyph_setup glyphs[] = {
        {.text = u"a", .size = 0},         {.text = u"b", .x = 5, .size = -10},
        {.text = u"c", .x = 10, .spacewidth = 0}, {.text = u" ", .x = 15, .spacewidth = 0},
        {.text = u"d", .x = 15, .advance = 0},    {.text = u"e", .x = 15, .advance = 0},
        {.text = u"\u05D0", .x = 20, .size = 0},  {.text = u"\u05D1", .x = 20, .size = 0, .advance = 0},
    };
    for (const auto &g : glyphs) ASSERT_EQ(pg.add(g), 0);
    // a singular text matrix and a Type 3 font whose matrix is all zero
    wf_snip_in s = pg.glyph({.text = u"f", .x = 30});
    s.set_matrix(bas_matrix{0, 0, 0, 0, s.matrix.e, s.matrix.f});
    s.set_rotation(s.tm);
    ASSERT_EQ(pg.add(s), 0);
    s = pg.glyph({.text = u"g", .x = 30, .fontid = pg.font("T3")});
    s.fsvec = bas_vector{0, 0};
    s.width = s.height = s.spacewidth = 0;
    s.end = s.advend = bas_vector{30, 700};
    ASSERT_EQ(pg.add(s), 0);
    ASSERT_EQ(pg.finish(), 0);
    expect_accounted(pg.ctx);
    EXPECT_GE(wf_get_number_snip_lines(pg.ctx), 1u);
}

// A shadow taken out while a right-to-left run is open in a line with two
// cells: the run, the cells and the line mark stay within the line.
TEST(WfLines, ShadowInsideAnOpenRightToLeftRun) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    ASSERT_EQ(pg.add({.text = u"x", .x = 0}), 0);
    ASSERT_EQ(pg.add({.text = u"\u05D0", .x = 50}), 0);
    ASSERT_EQ(pg.add({.text = u"\u05D1", .x = 45}), 0);
    ASSERT_GE(pg.ctx->linemark, 0);
    ASSERT_EQ(pg.add({.text = u"\u05D0", .x = 50.3}), 0);
    EXPECT_LE(static_cast<size_t>(pg.ctx->linemark), wf_cur_line_count(pg.ctx));
    ASSERT_EQ(pg.add({.text = u"\u05D2", .x = 40}), 0);
    ASSERT_EQ(pg.finish(), 0);
    EXPECT_EQ(render(pg.ctx), u"x/\u05D2\u05D1\u05D0*");
    const wf_snip_line &l = *wf_get_line(pg.ctx, 0);
    ASSERT_EQ(l.cells.count, 2u);
    EXPECT_EQ(wf_cell_first(l, 1), 1u);
    EXPECT_EQ(wf_line_cell_at(l, 0).count + wf_line_cell_at(l, 1).count, 4u);
    EXPECT_EQ(pg.ctx->shadows_removed, 1u);
    expect_accounted(pg.ctx);
}

// Storage driven directly: lines made of copies, cells where asked.
class line_builder {
public:
    explicit line_builder(wf_page &pg) : pg_(pg) {}
    // Adds one glyph to the current line; '/' in texts opens a cell.
    void line(const std::u16string &glyphs, double x, double y = 700, double size = 10) {
        wf_start_cell_in_current_line(pg_.ctx);
        for (char16_t ch : glyphs) {
            if (ch == u'/') {
                wf_start_cell_in_current_line(pg_.ctx);
                continue;
            }
            const wf_snip_in g = pg_.glyph({.text = std::u16string(1, ch), .x = x, .y = y, .size = size});
            wf_snip *c = wf_copy_snip(pg_.ctx, &g);
            wf_add_snip_to_line(pg_.ctx, c, 1);
            x += 0.5 * size;
        }
    }
    void close() { wf_add_snip_line_to_list(pg_.ctx); }

private:
    wf_page &pg_;
};

struct cell_case {
    int direction, space;
    std::u16string want;
    std::vector<size_t> firsts;
};

TEST(WfLineStorage, CellStartsOfMergedLines) {
    const cell_case cases[] = {
        {-1, 0, u"xy/z/ab/c", {0, 2, 3, 5}},
        {1, 0, u"ab/c/xy/z", {0, 2, 3, 5}},
        {1, 1, u"ab/c /xy/z", {0, 2, 4, 6}},
        {-1, 1, u"xy/z /ab/c", {0, 2, 4, 6}},
    };
    for (const cell_case &c : cases) {
        SCOPED_TRACE(c.direction * 10 + c.space);
        wf_page pg(opts());
        ASSERT_NE(pg.ctx, nullptr);
        line_builder b(pg);
        ASSERT_EQ(raised(pg.core(), [&] {
                      b.line(u"ab/c", 0);
                      b.close();
                      b.line(u"xy/z", 300, 100);
                      wf_merge_snip_lines(pg.ctx, &pg.ctx->lines[0], &pg.ctx->curline, c.direction, c.space);
                      wf_line_release(pg.ctx, &pg.ctx->curline);
                      pg.ctx->curline = wf_snip_line{};
                      pg.ctx->curline.linemark = -1;
                  }),
                  0);
        const wf_snip_line &l = *wf_get_line(pg.ctx, 0);
        EXPECT_EQ(render(l), c.want);
        ASSERT_EQ(l.cells.count, c.firsts.size());
        for (size_t i = 0; i < c.firsts.size(); ++i) EXPECT_EQ(wf_cell_first(l, i), c.firsts[i]) << i;
    }
}

// A line that takes no more continuation merges keeps no growth room (a
// page of scattered glyphs is a line per glyph); a merge into it later
// still finds its glyphs and cells where they were.
TEST(WfLineStorage, StoredLineFittedAndStillMerges) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    line_builder b(pg);
    ASSERT_EQ(raised(pg.core(), [&] {
                  b.line(u"ab/c", 0, 700);
                  b.close();
                  b.line(u"xy/z", 0, 600);
                  b.close();
                  b.line(u"q", 0, 500);
                  b.close();
              }),
              0);
    ASSERT_EQ(wf_get_number_snip_lines(pg.ctx), 3u);
    for (size_t i = 0; i < 2; ++i) {
        const wf_snip_line &l = *wf_get_line(pg.ctx, i);
        // the smallest block that holds them
        const auto fits = [](size_t cap, size_t count, size_t size) {
            return cap * size <= std::max(WF_BLOCK_MIN, 2 * count * size);
        };
        EXPECT_TRUE(fits(l.snips.capacity, l.snips.count, sizeof(wf_snip *))) << i << " " << l.snips.capacity;
        EXPECT_TRUE(fits(l.cells.capacity, l.cells.count, sizeof(wf_line_cell))) << i << " " << l.cells.capacity;
    }
    ASSERT_EQ(raised(pg.core(), [&] {
                  wf_merge_snip_lines(pg.ctx, &pg.ctx->lines[0], &pg.ctx->lines[1], 1, 0);
                  wf_merge_snip_lines(pg.ctx, &pg.ctx->lines[0], &pg.ctx->lines[2], -1, 0);
              }),
              0);
    const wf_snip_line &l = *wf_get_line(pg.ctx, 0);
    EXPECT_EQ(render(l), u"q/ab/c/xy/z");
    const std::vector<size_t> firsts{0, 1, 3, 4, 6};
    ASSERT_EQ(l.cells.count, firsts.size());
    for (size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(wf_cell_first(l, i), firsts[i]) << i;
}

TEST(WfLineStorage, Continuation) {
    struct {
        const char *name;
        std::string opts;
        double x2, y2, size2;
        size_t lines;
    } cases[] = {
        {"same baseline, after", opts(), 10, 701, 10, 1},
        {"same baseline, before", opts(), -10, 701, 10, 1},
        {"next line", opts(), 0, 680, 10, 2},
        {"drop cap", opts("dropcapratio=3 dropcapsize=30"), 10, 700, 35, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wf_page pg(c.opts);
        ASSERT_NE(pg.ctx, nullptr);
        line_builder b(pg);
        ASSERT_EQ(raised(pg.core(), [&] {
                      b.line(u"ab", 0);
                      b.close();
                      b.line(c.size2 > 20 ? u"W" : u"cd", c.x2, c.y2, c.size2);
                      b.close();
                  }),
                  0);
        EXPECT_EQ(wf_get_number_snip_lines(pg.ctx), c.lines);
    }
}

TEST(WfLineStorage, GapStatistics) {
    for (bool compare : {true, false}) {
        wf_page pg(opts(compare ? "" : "comparegaps=false"));
        ASSERT_NE(pg.ctx, nullptr);
        ASSERT_EQ(raised(pg.core(), [&] {
                      wf_start_cell_in_current_line(pg.ctx);
                      for (double gap : {0.0, 3.0, 1.0}) {
                          const wf_snip_in g = pg.glyph({.text = u"a"});
                          wf_add_snip_to_line(pg.ctx, wf_copy_snip(pg.ctx, &g), gap);
                      }
                  }),
                  0);
        // the first glyph's space width 2.5 sets both
        EXPECT_EQ(pg.ctx->curline.mingap, compare ? 1.0 : 2.5);
        EXPECT_EQ(pg.ctx->curline.maxgap, compare ? 3.0 : -2.5);
    }
}

TEST(WfLineStorage, SimplelineMergesEachPieceOnce) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    line_builder b(pg);
    ASSERT_EQ(raised(pg.core(), [&] {
                  b.line(u"ab", 0);
                  b.close();
                  b.line(u"cd", 20);
                  b.close();
                  b.line(u"ef", 40);
                  b.close();
              }),
              0);
    // stored apart: each started a cell of its own far from the last
    ASSERT_EQ(wf_get_number_snip_lines(pg.ctx), 3u);
    ASSERT_EQ(raised(pg.core(), [&] { wf_snip_merge_horz_lines(pg.ctx); }), 0);
    EXPECT_EQ(render(pg.ctx), u"ab /cd /ef");
    size_t spaces = 0;
    const wf_snip_line &l = *wf_get_line(pg.ctx, 2);
    for (size_t j = 0; j < l.snips.count; ++j) spaces += wf_line_snip(l, j)->separator;
    EXPECT_EQ(spaces, 2u);
}

TEST(WfWordList, IdsAreLogicalPositions) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    ASSERT_EQ(raised(pg.core(), [&] {
                  wf_initalize_word_list(pg.ctx);
                  for (int i = 0; i < 250; ++i) {
                      wf_word *w = nullptr;
                      wf_create_word(pg.ctx, &w);
                      EXPECT_EQ(w->id, -1);
                      if (i % 3 == 0) w->flags1 |= WF_WORD_RTL;
                      wf_add_word_to_list(pg.ctx, w);
                  }
              }),
              0);
    const wf_word_list &l = pg.ctx->words;
    ASSERT_EQ(l.count, 250u);
    for (size_t i = 0; i < l.count; ++i) {
        EXPECT_EQ(l.words[i]->id, static_cast<int>(i));
        EXPECT_EQ(l.words[i]->logical, static_cast<int>(i));
    }
    EXPECT_EQ(l.rtlcount, 84u);
    EXPECT_EQ(l.pagenumber, 1);
}

// One-letter words share their unit's string; a writer takes a copy of its
// own first, so the other words keep their text. The rarely set fields read
// their defaults until the first write makes the word's own record.
TEST(WfWordList, SharedTextsAndRareFields) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    wf_word *a = nullptr, *b = nullptr, *c = nullptr;
    const uint16_t x[] = {'x', 'y'};
    ASSERT_EQ(raised(pg.core(), [&] {
                  wf_initalize_word_list(pg.ctx);
                  a = wf_detail::create_word_with_text(pg.ctx, x, 1);
                  b = wf_detail::create_word_with_text(pg.ctx, x, 1);
                  c = wf_detail::create_word_with_text(pg.ctx, x, 2);
                  for (wf_word *w : {a, b, c}) wf_add_word_to_list(pg.ctx, w);
              }),
              0);
    EXPECT_EQ(a->text, b->text);
    EXPECT_NE(a->text, c->text);
    ASSERT_EQ(raised(pg.core(), [&] {
                  wf_own_word_text(pg.ctx, a);
                  zep_bas_us_putc(a->text, 'z');
                  wf_own_word_text(pg.ctx, c);  // owns its text already: kept
              }),
              0);
    EXPECT_NE(a->text, b->text);
    EXPECT_EQ(zep_bas_us_length(a->text), 2u);
    ASSERT_EQ(zep_bas_us_length(b->text), 1u);
    EXPECT_EQ(zep_bas_detail::us_data(b->text)[0], 'x');
    EXPECT_EQ(zep_bas_us_length(c->text), 2u);

    EXPECT_EQ(a->ext, nullptr);
    EXPECT_EQ(wf_word_ext_of(a).linkrole, -1);
    EXPECT_EQ(wf_word_ext_of(a).index2[1], -1);
    EXPECT_EQ(wf_word_ext_of(a).cellids[5], 0);
    ASSERT_EQ(raised(pg.core(), [&] { wf_word_ext_mut(pg.ctx, b).cellids[5] = 7; }), 0);
    EXPECT_EQ(wf_word_ext_of(b).cellids[5], 7);
    EXPECT_EQ(wf_word_ext_of(b).hyphenlink, -1);
    EXPECT_EQ(a->ext, nullptr);
}

// Long runs that grow at the front: Latin glyphs drawn from right to left
// (each line continues the stored one at its front) and a Hebrew line drawn
// in reading order. One line in visual order; the cells of the prepended
// pieces start where their glyphs stand.
TEST(WfLines, LongRunsGrowingAtTheFront) {
    constexpr int N = 20000;
    for (bool hebrew : {false, true}) {
        SCOPED_TRACE(hebrew);
        wf_page pg(opts());
        ASSERT_NE(pg.ctx, nullptr);
        for (int i = 0; i < N; ++i)
            ASSERT_EQ(pg.add({.text = hebrew ? u"\u05D0" : u"a", .x = 5.0 * (N - i)}), 0);
        ASSERT_EQ(pg.finish(), 0);
        ASSERT_EQ(wf_get_number_snip_lines(pg.ctx), 1u);
        const wf_snip_line &l = *wf_get_line(pg.ctx, 0);
        ASSERT_EQ(l.snips.count, static_cast<size_t>(N));
        for (size_t j = 1; j < l.snips.count; ++j) ASSERT_LT(wf_line_snip(l, j - 1)->matrix.e, wf_line_snip(l, j)->matrix.e);
        ASSERT_EQ(l.cells.count, hebrew ? 1u : static_cast<size_t>(N));
        for (size_t c = 0; c < l.cells.count; ++c) ASSERT_EQ(wf_cell_first(l, c), c);
        expect_accounted(pg.ctx);
    }
}

TEST(WfLineGeometry, LinearOffsets) {
    const struct {
        double angle, x1, y1, u, v;
    } rows[] = {
        {0, 3, 4, 3, 4},
        {std::numbers::pi / 2, 3, 4, 4, -3},
        {std::numbers::pi, 3, 4, -3, -4},
        {-std::numbers::pi / 2, 3, 4, -4, 3},
        {3 * std::numbers::pi / 2, 3, 4, -4, 3},
        {std::numbers::pi / 4, 1, 1, std::sqrt(2.0), 0},
        {std::numbers::pi / 4, -1, 1, 0, std::sqrt(2.0)},
    };
    for (const auto &r : rows) {
        double u, v;
        wf_find_linear_xy_offsets(&u, &v, 0, 0, r.angle, r.x1, r.y1);
        EXPECT_NEAR(u, r.u, 1e-12) << r.angle;
        EXPECT_NEAR(v, r.v, 1e-12) << r.angle;
    }
}

}  // namespace
