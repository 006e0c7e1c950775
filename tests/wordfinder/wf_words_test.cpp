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
std::string opts(const std::string &extra = "", const std::string &page = "") {
    return page + " contentanalysis={shadowdetect=true superscript=1 dropcapsize=20 dropcapratio=2 usemetrics=true "
                  "comparegaps=false useclasses=true punctuationbreaks=true numericentities=keep "
                  "removedummyspaces=auto usecharspacing=true bidilevel=auto includeboxorder=1 dehyphenate=true " +
           extra + "} layoutanalysis={tabledetect=1 layoutdetect=1}";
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
// switch character spacing cs on and off (each glyph then 5 + cs apart).
struct picture {
    std::u16string glyphs;
    double y = 700;
    double cs = 0;
    double size = 10;
    double x = 0;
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
        wf_snip s = pg.glyph({.text = std::u16string(1, ch == u'_' ? u' ' : ch), .x = x, .y = p.y, .size = p.size, .fontid = fontid});
        s.charspacing = cs;
        s.advend.x += cs;
        ASSERT_EQ(pg.add(s), 0);
        x += w + cs;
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
// point at the runs that are left.
TEST(WfWordBreaks, DummySpacesAreTakenOutOnce) {
    struct {
        const char *mode;
        std::u16string want;
        size_t runs;
    } cases[] = {{"force", u"abcd / ef", 6}, {"auto", u"a b c d / e f", 10}};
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
    }
}

}  // namespace
