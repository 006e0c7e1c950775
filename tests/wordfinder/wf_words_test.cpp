// Words: where a line breaks into words (Unicode classes, gaps, dummy
// spaces, character spacing), the words' boxes, sizes and flags, strips and
// hyphens across line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_word_step.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"

namespace {

// The options every case pins; later keys of extra win.
std::string opts(const std::string &extra = "", const std::string &page = "", const std::string &layout = "") {
    return page + " contentanalysis={shadowdetect=true superscript=1 dropcapsize=20 dropcapratio=2 usemetrics=true "
                  "comparegaps=false useclasses=true punctuationbreaks=true numericentities=keep "
                  "removedummyspaces=auto usecharspacing=true bidilevel=auto includeboxorder=1 dehyphenate=true " +
           extra + "} layoutanalysis={tabledetect=1 layoutdetect=1 " + layout + "}";
}

std::u16string text_of(const bas_us *t) {
    return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(t)), zep_bas_us_length(t));
}

// The page's words, ' ' between words of one strip, " / " where a new strip
// begins, " | " where a new line begins.
std::u16string render_words(const wf_context *ctx) {
    std::u16string out;
    const wf_word_list &l = ctx->words;
    for (size_t i = 0; i < l.count; ++i) {
        const wf_word &w = *l.words[i];
        if (i) {
            const wf_word &p = *l.words[i - 1];
            out += p.line != w.line ? u" | " : p.zone != w.zone ? u" / " : u" ";
        }
        out += text_of(w.text);
    }
    return out;
}

// Glyphs of a line as a picture: each character a glyph 5 wide (advance
// 500 at size 10), '~' an empty half em, '_' a space glyph, '{' and '}'
// switch character spacing cs on and off (each glyph then 5 + cs apart);
// track sets the glyphs that much further apart by position alone.
struct picture {
    std::u16string glyphs;
    double y = 700;
    double cs = 0;
    double size = 10;
    double x = 0;
    double track = 0;
};

void draw(wf_page &pg, const picture &p, int fontid = 0) {
    double x = p.x, cs = 0;
    const double w = 0.5 * p.size;
    for (char16_t ch : p.glyphs) {
        if (ch == u'~') {
            x += w;
            continue;
        }
        if (ch == u'{' || ch == u'}') {
            cs = ch == u'{' ? p.cs : 0;
            continue;
        }
        wf_snip_in s = pg.glyph({.text = std::u16string(1, ch == u'_' ? u' ' : ch), .x = x, .y = p.y, .size = p.size, .fontid = fontid});
        s.charspacing = cs;
        s.advend.x += cs;
        ASSERT_EQ(pg.add(s), 0);
        x += w + cs + p.track;
    }
}

std::u16string words_of(const std::string &options, const std::vector<picture> &lines, int font = -2) {
    wf_page pg(options);
    EXPECT_NE(pg.ctx, nullptr) << pg.message;
    if (!pg.ctx) return u"?";
    const int fontid = font == -2 ? 0 : pg.font("Helvetica");
    for (const picture &p : lines) draw(pg, p, fontid);
    EXPECT_EQ(pg.finish(), 0);
    EXPECT_EQ(raised(pg.core(), [&] { wf_run_word_step(pg.ctx); }), 0);
    return render_words(pg.ctx);
}

struct break_case {
    const char *name;
    std::string opts;
    std::vector<picture> lines;
    std::u16string want;
    int font = -2;
};

TEST(WfWordBreaks, Table) {
    const std::string unicode = "usemetrics=false";
    const std::string line = "granularity=line";
    const break_case cases[] = {
        {"half-em gap, metrics", opts(), {{u"ab~cd"}}, u"ab cd"},
        {"half-em gap, no metrics", opts(unicode), {{u"ab~cd"}}, u"abcd"},
        {"number kept", opts(unicode), {{u"1,234.56"}}, u"1,234.56"},
        {"number split", opts(unicode + " numericentities=split"), {{u"1,234.56"}}, u"1 , 234 . 56"},
        {"number kept, metrics", opts(), {{u"1,234.56"}}, u"1,234.56"},
        {"CJK run", opts(unicode), {{u"\u6F22\u5B57\u6F22\u5B57"}}, u"\u6F22\u5B57\u6F22\u5B57"},
        {"ideographic stop", opts(unicode), {{u"\u6F22\u5B57\u3002\u6F22\u5B57"}}, u"\u6F22\u5B57 \u3002 \u6F22\u5B57"},
        {"CJK beside Latin", opts(unicode), {{u"ab\u6F22\u5B57"}}, u"ab \u6F22\u5B57"},
        {"CJK run, line", opts(unicode, line), {{u"\u6F22\u5B57\u3002\u6F22\u5B57"}}, u"\u6F22\u5B57\u3002\u6F22\u5B57"},
        {"comma, word", opts(unicode), {{u"ab,cd"}}, u"ab , cd"},
        {"comma, line", opts(unicode, line), {{u"ab,cd"}}, u"ab,cd"},
        {"capital after stop, line", opts(unicode, line), {{u"end.The"}}, u"end. The"},
        {"www.", opts(unicode, line), {{u"www.Example"}}, u"www.Example"},
        {"ftp.", opts(unicode, line), {{u"ftp.Server"}}, u"ftp.Server"},
        {"stop alone", opts(unicode, line), {{u"ab_.Cd"}}, u"ab .Cd"},
        {"short token", opts(unicode, line), {{u"No.A"}}, u"No. A"},
        {"tracked text", opts(), {{u"{abcdef}", 700, 4}}, u"abcdef"},
        {"spacing jump", opts(), {{u"ab{c}def", 700, 6}}, u"abc def"},
        {"spacing ignored", opts("usecharspacing=false"), {{u"{abcdef}", 700, 4}}, u"a b c d e f"},
        // letters set apart by their positions, as browsers track text: with
        // space glyphs between the words the common gap is tracking; without
        // them (formulas set glyph by glyph) the gaps still break
        {"tracked by position", opts(), {{u"Wedges_rug_rapier", 700, 0, 10, 0, 1.5}}, u"Wedges rug rapier"},
        {"tracked by position, no spaces", opts(), {{u"abcdef", 700, 0, 10, 0, 1.5}}, u"a b c d e f"},
        {"gaps that differ are no tracking", opts(), {{u"ab~cd~ef_gh", 700, 0, 10, 0, 1.5}}, u"a b c d e f g h"},
        // the common gap is the lower quartile: a quarter of the pairs set
        // tight leaves it the tracking, more than a quarter takes it
        {"tracked, a quarter tight",
         opts(),
         {{u"ab_cdefg", 700, 0, 10, 0, 1.5}, {u"hij", 700, 0, 10, 52}},
         u"ab cdefghij"},
        {"tracked, over a quarter tight",
         opts(),
         {{u"ab_cdefg", 700, 0, 10, 0, 1.5}, {u"hijk", 700, 0, 10, 52}},
         u"a b c d e f g hijk"},
        // tight pairs first: the tracked ones after them still set the
        // quartile (a pass that ends at the tight start splits the letters)
        {"tracked after a tight start",
         opts(),
         {{u"hij"}, {u"_abcdefg", 700, 0, 10, 15, 1.5}},
         u"hij abcdefg"},
        {"gap, normal font", opts(), {{u"ab~cd"}}, u"ab cd", 1},
        {"gap, space width 0",
         opts("modifyspacewidth={{fontname=Helvetica spacewidth=0}}"),
         {{u"ab~cd"}},
         u"abcd",
         1},
    };
    for (const break_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(words_of(c.opts, c.lines, c.font), c.want);
    }
}

// Letters each followed by a narrow space glyph that the next letter
// overlaps: with force the spaces are dummies and go, with auto they are
// kept as breaks. Deleting them compacts the line once: the words' glyph
// entries, the offsets and the cells (a second cell after a wide gap) must
// point at the runs that are left (with auto, four words before the gap,
// the line is cut there into two strips).
TEST(WfWordBreaks, DummySpacesAreTakenOutOnce) {
    struct {
        const char *mode;
        std::u16string want;
        size_t runs;
    } cases[] = {{"force", u"abcd ef", 6}, {"auto", u"a b c d / e f", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        wf_page pg(opts(std::string("removedummyspaces=") + c.mode));
        ASSERT_NE(pg.ctx, nullptr) << pg.message;
        double x = 0;
        auto letter = [&](char16_t ch) {
            ASSERT_EQ(pg.add({.text = std::u16string(1, ch), .x = x}), 0);
            x += 5;
        };
        auto dummy = [&] {
            ASSERT_EQ(pg.add({.text = u" ", .x = x, .advance = 300}), 0);
            x += 0.8;
        };
        for (char16_t ch : std::u16string(u"abcd")) {
            letter(ch);
            if (ch != u'd') dummy();
        }
        x += 40;
        letter(u'e');
        dummy();
        letter(u'f');
        ASSERT_EQ(pg.finish(), 0);
        ASSERT_EQ(raised(pg.core(), [&] { wf_run_word_step(pg.ctx); }), 0);
        EXPECT_EQ(render_words(pg.ctx), c.want);
        ASSERT_EQ(wf_get_number_snip_lines(pg.ctx), 1u);
        const wf_snip_line &l = *wf_get_line(pg.ctx, 0);
        EXPECT_EQ(l.snips.count, c.runs);
        // every glyph entry names the run at its index, with the word's text
        for (size_t i = 0; i < pg.ctx->words.count; ++i) {
            const wf_word &w = *pg.ctx->words.words[i];
            std::u16string joined;
            for (size_t k = 0; k < w.glyphcount; ++k) {
                const wf_word_glyph &g = w.glyphs[k];
                ASSERT_LT(static_cast<size_t>(g.runindex), l.snips.count);
                EXPECT_EQ(wf_line_snip(l, g.runindex), g.snip);
                joined += text_of(g.snip->unicode).substr(0, g.nchars);
            }
            EXPECT_EQ(joined, text_of(w.text));
        }
        // the cells cover the line, the second starting at e
        ASSERT_EQ(l.cells.count, 2u);
        EXPECT_EQ(wf_line_cell_at(l, 0).count + wf_line_cell_at(l, 1).count, l.snips.count);
        EXPECT_EQ(text_of(wf_line_snip(l, wf_cell_first(l, 1))->unicode), u"e");
        // and the word at e starts that cell
        size_t e = 0;
        while (e < pg.ctx->words.count && text_of(pg.ctx->words.words[e]->text)[0] != u'e') ++e;
        ASSERT_LT(e, pg.ctx->words.count);
        EXPECT_TRUE(pg.ctx->words.words[e]->flags1 & WF_WORD_CELLSTART);
    }
}

// Word gaps of space glyphs, next to gaps and to each other, at word and
// line granularity, in text under half the drop-cap size (the usual prose
// line): a space the gap test puts after a space glyph moves the offsets of
// the runs after it, and every word's glyph entries must still name the
// runs whose text it holds.
TEST(WfWordBreaks, WordGapsKeepTheGlyphEntries) {
    const std::vector<picture> lines = {{u"ab_~cd__ef~_gh_i"}, {u"{jk_lm}_no", 660, 4}};
    for (const char *gran : {"", "granularity=line"}) {
        SCOPED_TRACE(gran);
        wf_page pg(opts("dropcapsize=35", gran));
        ASSERT_NE(pg.ctx, nullptr) << pg.message;
        for (const picture &p : lines) draw(pg, p);
        ASSERT_EQ(pg.finish(), 0);
        ASSERT_EQ(raised(pg.core(), [&] { wf_run_word_step(pg.ctx); }), 0);
        EXPECT_EQ(render_words(pg.ctx), u"ab cd ef gh i | jk lm no");
        for (size_t i = 0; i < pg.ctx->words.count; ++i) {
            const wf_word &w = *pg.ctx->words.words[i];
            const wf_snip_line &l = *wf_get_line(pg.ctx, static_cast<size_t>(w.line));
            std::u16string joined;
            for (size_t k = 0; k < w.glyphcount; ++k) {
                const wf_word_glyph &g = w.glyphs[k];
                ASSERT_LT(static_cast<size_t>(g.runindex), l.snips.count);
                EXPECT_EQ(wf_line_snip(l, g.runindex), g.snip);
                joined += text_of(g.snip->unicode)
                              .substr(static_cast<size_t>(g.charoffset), static_cast<size_t>(g.nchars));
            }
            EXPECT_EQ(joined, text_of(w.text));
        }
    }
}

struct glyph_at {
    std::u16string text;
    double x, y = 700, size = 10;
};

// A page of explicit glyphs through the word step.
struct word_page {
    wf_page pg;
    explicit word_page(const std::string &o, const std::vector<glyph_at> &glyphs) : pg(o) {
        EXPECT_NE(pg.ctx, nullptr) << pg.message;
        if (!pg.ctx) return;
        for (const glyph_at &g : glyphs) EXPECT_EQ(pg.add({.text = g.text, .x = g.x, .y = g.y, .size = g.size}), 0);
        EXPECT_EQ(pg.finish(), 0);
        EXPECT_EQ(raised(pg.core(), [&] { wf_run_word_step(pg.ctx); }), 0);
    }
    const wf_word &word(size_t i) const { return *pg.ctx->words.words[i]; }
    size_t count() const { return pg.ctx ? pg.ctx->words.count : 0; }
};

std::vector<glyph_at> spell(const std::u16string &t, double x, double y = 700, double size = 10) {
    std::vector<glyph_at> out;
    for (char16_t ch : t) {
        out.push_back({std::u16string(1, ch), x, y, size});
        x += 0.5 * size;
    }
    return out;
}

std::vector<glyph_at> operator+(std::vector<glyph_at> a, const std::vector<glyph_at> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WfWords, DominantSize) {
    struct {
        const char *name;
        std::vector<glyph_at> glyphs;
        double size;
    } cases[] = {
        {"one larger letter", {{u"a", 0}, {u"b", 5}, {u"C", 10, 700, 12}, {u"d", 16}, {u"e", 21}}, 10},
        {"two sizes as often", {{u"a", 0}, {u"b", 5}, {u"C", 10, 700, 12}, {u"D", 16, 700, 12}}, 12},
        {"size of the later run", {{u"a", 0}, {u"B", 5, 700, 12}, {u"c", 11}, {u"d", 16}}, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        word_page wp(opts(), c.glyphs);
        ASSERT_EQ(wp.count(), 1u);
        EXPECT_EQ(wf_word_fontsize(&wp.word(0)), c.size);
    }
}

// A word hyphenated at a line end and its continuation: the hyphen, the
// letter before it and the first letter after the break are marked.
TEST(WfWords, HyphenatedLineEnds) {
    struct {
        const char *name;
        std::u16string next;
        bool empty_line;
        bool marked;
    } cases[] = {
        {"lowercase", u"ple", false, true},
        {"uppercase", u"Ple", false, false},
        {"digit", u"2le", false, false},
        {"across an empty line", u"ple", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto glyphs = spell(u"an exam-", 0, 700);
        if (c.empty_line) glyphs.push_back({u" ", 0, 680});
        glyphs = glyphs + spell(c.next, 0, 660);
        word_page wp(opts(), glyphs);
        ASSERT_EQ(wp.count(), 3u);
        const wf_word &p = wp.word(1), &w = wp.word(2);
        EXPECT_EQ(text_of(p.text), u"exam-");
        EXPECT_EQ(p.hyphenation, c.marked ? 1 : 0);
        EXPECT_EQ((p.flags1 & WF_WORD_HYPHENATED) != 0, c.marked);
        const int32_t hy = p.glyphs[p.glyphcount - 1].snip->flags, m = p.glyphs[p.glyphcount - 2].snip->flags;
        const int32_t r = w.glyphs[0].snip->flags;
        EXPECT_EQ(hy & 0x200, c.marked ? 0x200 : 0);
        EXPECT_EQ(m & 0x4100, c.marked ? 0x4100 : 0);
        EXPECT_EQ(r & 0x1100, c.marked ? 0x1100 : 0);
        EXPECT_EQ(w.hyphenation, c.marked ? 2 : 0);
        EXPECT_TRUE(p.flags1 & WF_WORD_LINEEND);
        EXPECT_EQ(w.flags1 & WF_WORD_PAGEEND, WF_WORD_PAGEEND);
    }
}

// Where a line's cells start strips, and where include boxes do.
TEST(WfWords, StripSplits) {
    const auto two_cells = spell(u"ab", 0) + spell(u"cd", 60);
    const auto raised_cell = spell(u"ab", 0) + spell(u"cd", 60, 702);
    const auto three_cells = spell(u"ab", 0) + spell(u"cd", 60) + spell(u"ef", 120);
    const auto figures = spell(u"12", 0) + spell(u"34", 60);
    const auto apart = spell(u"ab", 0) + spell(u"cd", 30);
    // lines of two columns of text drawn line across line (a gutter), the
    // like of short cells (a table's rows), and a line between two lines
    // of text across its gap (a wide space of justified text)
    const auto text_cells = spell(u"ab ab ab ab", 0) + spell(u"cd", 120);
    const auto gutter = spell(u"ab ab ab ab", 0, 712) + spell(u"cd", 120, 712) + text_cells +
                        spell(u"ab ab ab ab", 0, 688) + spell(u"cd", 120, 688);
    const auto short_in_gutter = spell(u"ab ab ab ab", 0, 712) + spell(u"cd", 120, 712) + spell(u"ab", 0) +
                                 spell(u"cd", 120) + spell(u"ab ab ab ab", 0, 688) + spell(u"cd", 120, 688);
    const auto table = spell(u"ab", 0, 712) + spell(u"cd", 60, 712) + two_cells + spell(u"ab", 0, 688) +
                       spell(u"cd", 60, 688);
    const auto justified = spell(u"abcdefghijklmn", 0, 712) + two_cells + spell(u"abcdefghijklmn", 0, 688);
    const auto label = spell(u"ab", 0) + spell(u"cd", 20);  // 4 spaces apart
    struct {
        const char *name;
        std::string opts;
        std::vector<glyph_at> glyphs;
        std::u16string want;
    } cases[] = {
        {"two cells, layoutdetect", opts(), text_cells, u"ab ab ab ab / cd"},
        {"two short cells, layoutdetect", opts(), two_cells, u"ab cd"},
        {"two cells, no layoutdetect", opts("", "", "layoutdetect=0"), two_cells, u"ab cd"},
        {"raised cell, no layoutdetect", opts("", "", "layoutdetect=0"), raised_cell, u"ab / cd"},
        {"gutter, layoutdetect", opts(), gutter,
         u"ab ab ab ab / cd | ab ab ab ab / cd | ab ab ab ab / cd"},
        {"table rows, layoutdetect", opts(), table, u"ab cd | ab cd | ab cd"},
        {"short pieces in a gutter, layoutdetect", opts(), short_in_gutter,
         u"ab ab ab ab / cd | ab / cd | ab ab ab ab / cd"},
        {"justified, layoutdetect", opts(), justified, u"abcdefghijklmn | ab cd | abcdefghijklmn"},
        {"label gap, layoutdetect", opts(), label, u"ab cd"},
        {"three cells", opts(), three_cells, u"ab cd ef"},
        {"figures", opts(), figures, u"12 34"},
        {"no include box", opts("includeboxorder=0", "", "layoutdetect=0"), apart, u"ab cd"},
        {"include box", opts("includeboxorder=0", "includebox={{0 0 20 800}}", "layoutdetect=0 splithint=includebox"), apart,
         u"ab / cd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        word_page wp(c.opts, c.glyphs);
        EXPECT_EQ(render_words(wp.pg.ctx), c.want);
        // every word lies in the strip its number names, strips in order
        const wf_ls_finder *f = wp.pg.ctx->lsf;
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < f->nstrips; ++i) {
            const wf_strip &s = *f->strips[i];
            EXPECT_FALSE(s.flags & WF_STRIP_OPEN);
            EXPECT_LE(s.firstword, s.lastword);
            for (int k = s.firstword; k <= s.lastword; ++k) EXPECT_EQ(wp.word(k).zone, static_cast<int>(i) + 1);
        }
    }
}

// Columns drawn row by row across the page: a gutter that runs down many
// lines, with running text on both sides, cuts every line crossing it into
// strips, though it is narrower than six spaces and a line has three or
// more cells. A table's short cells, a wide gap of one line and a gap
// that nothing lines up under stay inside their line.
TEST(WfWords, PageGutters) {
    const std::u16string col = u"ab cd ef ghij";  // 65 wide at size 10
    auto rows = [&](const std::vector<std::u16string> &pieces, const std::vector<double> &xs, int n) {
        std::vector<glyph_at> g;
        for (int r = 0; r < n; ++r)
            for (size_t k = 0; k < xs.size(); ++k) g = g + spell(pieces[r % pieces.size()], xs[k], 700 - 12 * r);
        return g;
    };
    const std::vector<double> three{0, 73, 146};  // 8 pt gutters
    // one line of a paragraph with a 12 pt gap before its last word
    const auto wide_gap = rows({col + u" " + col}, {0}, 2) + spell(col, 0, 676) + spell(col, 77, 676) +
                          rows({col + u" " + col}, {0}, 2);
    struct {
        const char *name;
        std::vector<glyph_at> glyphs;
        std::u16string want;
    } cases[] = {
        {"three columns", rows({col}, three, 4),
         u"ab cd ef ghij / ab cd ef ghij / ab cd ef ghij | ab cd ef ghij / ab cd ef ghij / ab cd ef ghij | "
         u"ab cd ef ghij / ab cd ef ghij / ab cd ef ghij | ab cd ef ghij / ab cd ef ghij / ab cd ef ghij"},
        // a text-drawn rule as wide as the column does not bridge the gutter
        {"a rule in a column", rows({col, col, u"-------------", col}, {0, 73}, 4),
         u"ab cd ef ghij / ab cd ef ghij | ab cd ef ghij / ab cd ef ghij | ------------- / ------------- | "
         u"ab cd ef ghij / ab cd ef ghij"},
        {"too few lines", rows({col}, three, 3),
         u"ab cd ef ghij ab cd ef ghij ab cd ef ghij | ab cd ef ghij ab cd ef ghij ab cd ef ghij | "
         u"ab cd ef ghij ab cd ef ghij ab cd ef ghij"},
        {"short cells", rows({u"ab"}, {0, 20, 40}, 4), u"ab ab ab | ab ab ab | ab ab ab | ab ab ab"},
        {"one wide gap", wide_gap,
         u"ab cd ef ghij ab cd ef ghij | ab cd ef ghij ab cd ef ghij | ab cd ef ghij ab cd ef ghij | "
         u"ab cd ef ghij ab cd ef ghij | ab cd ef ghij ab cd ef ghij"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        word_page wp(opts(), c.glyphs);
        EXPECT_EQ(render_words(wp.pg.ctx), c.want);
    }
}

// A line of two cells under the layout grid is parted where the page's
// white parts it, judged by the lines above and below on the page, not by
// the lines drawn before and after it. Faults: the wide space of a
// justified line whose neighbours were drawn twenty lines later cut the
// line; the short first lines of two columns stayed one line because the
// lines that showed the gutter came after them.
TEST(WfWords, LineOfTwoCellsPartedByThePagesWhite) {
    const std::u16string full = u"abcdefghijklmnopqrstuvwxyz";  // 130 wide, across the gap
    std::vector<glyph_at> elsewhere;  // lines drawn between, far below
    for (int r = 0; r < 20; ++r) elsewhere = elsewhere + spell(u"ab ab", 0, 400 - 12 * r);
    const auto text_cells = spell(u"ab ab ab ab", 0) + spell(u"cd", 120);
    struct {
        const char *name;
        std::vector<glyph_at> glyphs;
        std::u16string want;  // the line at baseline 700
    } cases[] = {
        {"justified, neighbours drawn apart", text_cells + elsewhere + spell(full, 0, 712) + spell(full, 0, 688),
         u"ab ab ab ab cd"},
        {"justified, neighbours drawn next", spell(full, 0, 712) + text_cells + spell(full, 0, 688),
         u"ab ab ab ab cd"},
        {"short first lines of two columns",
         spell(u"ab", 0) + spell(u"cd", 120) + spell(u"ab ab ab ab", 0, 688) + spell(u"cd", 120, 688) +
             spell(u"ab ab ab ab", 0, 676) + spell(u"cd", 120, 676),
         u"ab / cd"},
        {"short last lines of two columns",
         spell(u"ab ab ab ab", 0, 724) + spell(u"cd", 120, 724) + spell(u"ab ab ab ab", 0, 712) +
             spell(u"cd", 120, 712) + elsewhere + spell(u"ab", 0) + spell(u"cd", 120),
         u"ab / cd"},
        {"short cells of a table's rows", spell(u"ab", 0, 712) + spell(u"cd", 120, 712) + spell(u"ab", 0) +
                                              spell(u"cd", 120) + spell(u"ab", 0, 688) + spell(u"cd", 120, 688),
         u"ab cd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        word_page wp(opts(), c.glyphs);
        std::u16string got;
        const wf_word *prev = nullptr;
        for (size_t i = 0; i < wp.count(); ++i) {
            const wf_word &w = wp.word(i);
            if (w.box.p[0].y != 700) continue;
            if (prev) got += prev->zone != w.zone ? u" / " : u" ";
            got += text_of(w.text);
            prev = &w;
        }
        EXPECT_EQ(got, c.want);
    }
}

// A bullet on a line of its own: its strip is a one-character label strip
// (a mark of its own, not the superscript or subscript marks that the zone
// builder gives), and the bullet word carries the label-strip marks.
TEST(WfWords, OneCharacterLabelStrip) {
    word_page wp(opts(), std::vector<glyph_at>{{u"\u2022", 0}} + spell(u"item", 10, 680));
    ASSERT_EQ(wp.count(), 2u);
    EXPECT_EQ(render_words(wp.pg.ctx), u"\u2022 | item");
    const wf_ls_finder *f = wp.pg.ctx->lsf;
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nstrips, 2u);
    const wf_strip &s = *f->strips[0];
    EXPECT_TRUE(s.flags & WF_STRIP_LABEL_CHAR);
    EXPECT_TRUE(s.flags & WF_STRIP_LABEL_FIRST);
    EXPECT_FALSE(s.flags & (WF_STRIP_SUPERSCRIPT | WF_STRIP_SUBSCRIPT | WF_STRIP_LIST_START));
    EXPECT_EQ(s.label, 0x2022);
    EXPECT_TRUE(wp.word(0).flags1 & WF_WORD_LABEL_STRIP);
    EXPECT_TRUE(wp.word(0).flags2 & WF_WORD2_LABEL_STRIP);
}

// A huge capital followed by small letters: the capital is moved onto the
// letters' baseline, so the word's box starts there.
TEST(WfWords, HugeCapitalBaseline) {
    word_page wp(opts(), std::vector<glyph_at>{{u"W", 0, 700, 40}} + spell(u"ave", 22, 730));
    ASSERT_EQ(wp.count(), 1u);
    const wf_word &w = wp.word(0);
    EXPECT_EQ(text_of(w.text), u"Wave");
    EXPECT_DOUBLE_EQ(w.box.p[0].y, 730);
    EXPECT_DOUBLE_EQ(w.box.p[0].x, 0);
    EXPECT_EQ(wf_word_fontsize(&w), 10);
}

// The LaTeX logo at x: a raised small A kerned into the L and the T, a
// lowered E kerned between T and X.
std::vector<glyph_at> latex_logo(double x) {
    return {{u"L", x}, {u"A", x + 3.0, 702.2, 7}, {u"T", x + 5.3}, {u"E", x + 8.8, 697.85}, {u"X", x + 12.6}};
}

struct words_case {
    const char *name;
    std::vector<glyph_at> glyphs;
    std::u16string want;  // the page's words, one space apart
};

// Each case twice: with a drop-cap size over twice the text's, the pairs of
// a line at one size take the line layout's short path (no drop cap, no
// raised glyph to test for), which must find the same words.
void expect_words(const std::vector<words_case> &cases) {
    for (const words_case &c : cases) {
        for (const char *extra : {"", "dropcapsize=40"}) {
            SCOPED_TRACE(std::string(c.name) + " " + extra);
            word_page wp(opts(extra), c.glyphs);
            std::u16string got;
            for (size_t i = 0; i < wp.count(); ++i) got += (i ? u" " : u"") + text_of(wp.word(i).text);
            EXPECT_EQ(got, c.want);
        }
    }
}

// A raised or lowered glyph kerned back into the letter before it, as in
// the TeX and LaTeX logos, stays in its word; a superscript mark beside its
// base, touching it or overhanging it a little, is a word of its own.
TEST(WfWords, KernedInSuperscriptStaysInTheWord) {
    expect_words({
        {"logo", latex_logo(0), u"LATEX"},
        // T kerned into the raised A by 0.07 em, E lowered by 0.32 em
        {"logo, slight kern, deep E",
         {{u"L", 0}, {u"A", 3.0, 702.2, 7}, {u"T", 5.8}, {u"E", 9.3, 696.8}, {u"X", 13.1}},
         u"LATEX"},
        {"mark touching", spell(u"note", 0) + std::vector<glyph_at>{{u"1", 20, 703.5, 7}}, u"note 1"},
        {"mark overhanging", spell(u"note", 0) + std::vector<glyph_at>{{u"1", 19.6, 703.5, 7}}, u"note 1"},
    });
}

// A justified line set tighter than the font's space width, the LaTeX
// logo in its middle: the word gaps measured before the logo's raised A do
// not hold after it. A narrower gap there still parts two words, and a
// thin kern (LaTeX2e) parts none.
TEST(WfWords, MeasuredGapsEndAtARaisedGlyph) {
    expect_words({
        {"narrower gap after the logo",
         spell(u"abcdefghij", 0) + latex_logo(51.9) + spell(u"klmnopqrst", 71.4) + spell(u"uvwxyz", 123.0),
         u"abcdefghij LATEX klmnopqrst uvwxyz"},
        {"thin kern after the logo",
         spell(u"abcdefghij", 0) + latex_logo(51.9) + spell(u"2", 70.6) + spell(u"klmnopqrst", 77.5),
         u"abcdefghij LATEX2 klmnopqrst"},
    });
}

// Hebrew drawn right to left glyph by glyph, a space's width between its
// words: line accumulation stores a piece per word or two; the word step
// joins them into one line again, and the words stay apart.
TEST(WfWords, RightToLeftPiecesFormOneLine) {
    const std::u16string words[] = {u"\u05E9\u05DC\u05D5\u05DD", u"\u05E2\u05D5\u05DC\u05DD", u"\u05D8\u05D5\u05D1"};
    std::vector<glyph_at> glyphs;
    double x = 400;
    for (const std::u16string &w : words) {
        for (char16_t ch : w) {
            x -= 5;
            glyphs.push_back({std::u16string(1, ch), x});
        }
        x -= 4;
    }
    word_page wp(opts(), glyphs);
    ASSERT_EQ(wp.count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        std::u16string visual(words[2 - i].rbegin(), words[2 - i].rend());
        EXPECT_EQ(text_of(wp.word(i).text), visual);
        EXPECT_EQ(wp.word(i).line, wp.word(0).line);
        EXPECT_TRUE(wp.word(i).flags1 & WF_WORD_RTL);
    }
    EXPECT_TRUE(wp.word(2).flags1 & WF_WORD_LINEEND);
    EXPECT_FALSE(wp.word(1).flags1 & WF_WORD_LINEEND);
}

// Pieces of two baselines stored as lines in turn: the simpleline merge
// joins each baseline's pieces into one line in drawing order, finding the
// receiving line through the lines it took in before.
TEST(WfWords, SimplelineMergeOfManyPieces) {
    wf_page pg(opts());
    ASSERT_NE(pg.ctx, nullptr);
    constexpr int pieces = 3000;
    ASSERT_EQ(raised(pg.core(), [&] {
                  for (int k = 0; k < pieces; ++k) {
                      const wf_snip_in g = pg.glyph({.text = u"x", .x = 10.0 * (k / 2), .y = k % 2 ? 600.0 : 700.0});
                      wf_start_cell_in_current_line(pg.ctx);
                      wf_add_snip_to_line(pg.ctx, wf_copy_snip(pg.ctx, &g), 1);
                      wf_add_snip_line_to_list(pg.ctx);
                  }
                  wf_snip_merge_horz_lines(pg.ctx);
              }),
              0);
    size_t nonempty = 0;
    for (size_t i = 0; i < wf_get_number_snip_lines(pg.ctx); ++i) {
        const wf_snip_line &l = *wf_get_line(pg.ctx, i);
        if (l.snips.count == 0) continue;
        ++nonempty;
        ASSERT_EQ(l.snips.count, size_t{pieces - 1});
        // the pieces in x order (the separator spaces between them stand
        // where the receiving line ended)
        double x = -1;
        for (size_t j = 0; j < l.snips.count; ++j) {
            const wf_snip &s = *wf_line_snip(l, j);
            EXPECT_EQ(s.matrix.f, wf_line_snip(l, 0)->matrix.f);
            if (s.separator) continue;
            EXPECT_LT(x, s.matrix.e);
            x = s.matrix.e;
        }
    }
    EXPECT_EQ(nonempty, 2u);
}

}  // namespace

// Words drawn glyph by glyph without space glyphs, set apart by a gap in
// ems of a 10 pt size; letters 0.5 em wide, each letter gap the given one.
std::vector<glyph_at> set_apart(const std::vector<std::u16string> &words, double gap_em, double letter_em = 0,
                                double size = 10) {
    std::vector<glyph_at> out;
    double x = 0;
    for (const std::u16string &w : words) {
        for (size_t i = 0; i < w.size(); ++i) {
            out.push_back({std::u16string(1, w[i]), x, 700, size});
            x += (0.5 + (i + 1 < w.size() ? letter_em : 0)) * size;
        }
        x += gap_em * size;
    }
    return out;
}

// A line of short words with no space glyphs: a gap of 0.08 em or more
// parts its words, whatever share of the line's gaps the word gaps are;
// letter spacing wider than that gap, and a slight gap inside a word, part
// nothing.
TEST(WfWords, WordGapsWithoutSpaceGlyphs) {
    const std::vector<std::u16string> shorts{u"the", u"fox", u"is", u"not", u"a", u"cat", u"but", u"it", u"may", u"be"};
    const std::u16string want = u"the fox is not a cat but it may be";
    auto kerned = set_apart({u"quick", u"brown", u"fox", u"jumps"}, 0.15);
    kerned[7].x += 0.4;  // a 0.04 em gap inside "brown"
    for (size_t i = 8; i < kerned.size(); ++i) kerned[i].x += 0.4;
    expect_words({
        {"0.12 em, short words", set_apart(shorts, 0.12), want},
        {"0.08 em, short words", set_apart(shorts, 0.08), want},
        {"0.12 em at 8 pt", set_apart(shorts, 0.12, 0, 8), want},
        {"0.3 em", set_apart(shorts, 0.3), want},
        {"one gap in a short line", set_apart({u"Forwarding", u"mincemeat"}, 0.1), u"Forwarding mincemeat"},
        {"letter spaced, 0.12 em letters, 0.6 em words", set_apart({u"HELLO", u"WORLD"}, 0.6, 0.12), u"HELLO WORLD"},
        {"a slight gap inside a word", kerned, u"quick brown fox jumps"},
    });
}
