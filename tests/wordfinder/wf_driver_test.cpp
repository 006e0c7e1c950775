// The page analysis driver, its node hierarchy and the text chunks taken
// from it: the reading-order decision, chunks at every granularity, their
// glyph records, and a failed analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/bas_raise.h"

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"

namespace {

std::string to_utf8(const std::u16string &s) {
    std::string o;
    for (char16_t c : s) {
        if (c == 0xFDD1) o += "<w>";
        else if (c == 0xFDD2) o += "<l>";
        else if (c == 0xFDD4) o += "<p>";
        else if (c < 0x80) o += static_cast<char>(c);
        else if (c >= 0x5D0 && c <= 0x5EA) o += static_cast<char>('A' + (c - 0x5D0));  // Hebrew as capitals
        else o += "?";
    }
    return o;
}

std::u16string us(const bas_us *s) {
    const uint16_t *d = zep_bas_detail::us_data(s);
    return std::u16string(reinterpret_cast<const char16_t *>(d), zep_bas_us_length(s));
}

// A page fed glyph by glyph: one run per character, 5 units wide at size 10.
struct text_page {
    wf_page pg;
    explicit text_page(const std::string &o, const wf_page_setup &setup = {}) : pg(o, setup) {}
    void line(const std::u16string &t, double x, double y, double size = 10) {
        for (char16_t c : t) {
            pg.add({.text = std::u16string(1, c), .x = x, .y = y, .size = size});
            x += size / 2;
        }
    }
    // One run for the whole text.
    void run(const std::u16string &t, double x, double y, double size = 10) {
        pg.add({.text = t, .x = x, .y = y, .size = size, .advance = 500.0 * static_cast<double>(t.size())});
    }
    struct chunk {
        std::string text;
        std::string records;  // the glyph records' texts joined
        int length;
        size_t units;  // of the glyph records' texts
        std::u16string raw;  // the chunk text as given
    };
    // Every chunk of the page, as retrieval hands them out.
    std::vector<chunk> chunks() {
        std::vector<chunk> out;
        EXPECT_EQ(pg.finish(), 0);
        for (int guard = 0; guard < 10000; ++guard) {
            int len = -1;
            const bas_us *t = nullptr;
            EXPECT_EQ(raised(pg.core(), [&] { t = zep_wf_gettext(pg.ctx, &len); }), 0);
            if (!t || zep_bas_us_length(t) == 0) break;
            chunk c{to_utf8(us(t)), "", len, 0, us(t)};
            while (const wf_snip *g = zep_wf_get_ginfo(pg.ctx)) {
                c.records += to_utf8(us(g->unicode));
                c.units += zep_bas_us_length(g->unicode);
            }
            out.push_back(c);
        }
        return out;
    }
};

// The letters of a chunk text or its records, separators left out; other
// characters come as '?'.
std::string letters_of(std::string s) {
    for (const char *sep : {"<w>", "<l>", "<p>"})
        for (size_t at; (at = s.find(sep)) != std::string::npos;) s.erase(at, 3);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c != '?' && (c < 'a' || c > 'z'); }), s.end());
    return s;
}

using wf_detail::WF_ANALYSE;
using wf_detail::WF_FRAGMENTED;
using wf_detail::WF_SKIP;

const char *const prefix = "Reading order recognition skipped: ";

// One row per rule, the first that applies deciding.
TEST(WfDriver, DecisionRules) {
    struct row {
        const char *what;
        wf_detail::wf_decision_input in;
        wf_detail::wf_decision want;
        const char *reason;
    };
    // words, strips, rtl, long, long Thai, single-word strips, granularity, maxwords, force, columns
    const row rows[] = {
        {"forced on", {9000, 9000, 0, 0, 0, 0, 1, 8000, 2, false}, WF_ANALYSE, ""},
        {"forced off", {10, 5, 0, 0, 0, 0, 1, 8000, 0, false}, WF_SKIP, "forcelayoutanalysis disabled"},
        {"three quarters right-to-left beat maxwords", {9000, 9000, 6750, 0, 0, 0, 1, 8000, 1, false}, WF_ANALYSE, ""},
        {"more words than maxwords", {9000, 100, 0, 0, 0, 0, 4, 8000, 1, false}, WF_SKIP,
         "number of words on the page (9000) more then maximal allowed (8000) increase the contentanalysis/maxwords value"},
        {"line granularity with three words a strip", {300, 100, 0, 0, 0, 0, 2, 8000, 1, false}, WF_ANALYSE, ""},
        {"40 one-letter words in 40 strips", {40, 40, 0, 0, 0, 40, 1, 8000, 1, false}, WF_ANALYSE, ""},
        {"word granularity with three words a strip", {300, 100, 0, 0, 0, 0, 1, 8000, 1, false}, WF_ANALYSE, ""},
        {"long-word look, few single-word strips", {200, 100, 0, 30, 0, 10, 1, 8000, 1, false}, WF_ANALYSE, ""},
        {"long-word look, many single-word strips", {200, 100, 0, 30, 0, 90, 1, 8000, 1, false}, WF_SKIP,
         "document too fragmented"},
        {"Thai long words give the look", {200, 100, 0, 4, 2, 90, 1, 8000, 1, false}, WF_SKIP, "document too fragmented"},
        {"middle range without the look", {200, 100, 0, 0, 0, 0, 1, 8000, 1, false}, WF_FRAGMENTED,
         "document too fragmented"},
        {"middle range in columns of running text", {200, 100, 0, 0, 0, 0, 1, 8000, 1, true}, WF_ANALYSE, ""},
        {"columns of running text past maxwords", {9000, 4000, 0, 0, 0, 0, 4, 8000, 1, true}, WF_SKIP,
         "number of words on the page (9000) more then maximal allowed (8000) increase the contentanalysis/maxwords value"},
        {"columns of running text, forced off", {200, 100, 0, 0, 0, 0, 1, 8000, 0, true}, WF_SKIP,
         "forcelayoutanalysis disabled"},
        {"one word a strip", {200, 200, 0, 0, 0, 0, 1, 8000, 1, false}, WF_SKIP, "document too fragmented"},
        {"no strip at all", {60, 0, 0, 0, 0, 0, 4, 8000, 1, false}, WF_SKIP, "document too fragmented"},
    };
    for (const row &r : rows) {
        std::string msg;
        EXPECT_EQ(wf_detail::reading_order_decision(r.in, &msg), r.want) << r.what;
        EXPECT_EQ(msg, std::string(prefix) + r.reason) << r.what;
    }
}

const char *const two_blocks = "contentanalysis={shadowdetect=false linespacing=large} granularity=";

void two_blocks_text(text_page &tp) {
    tp.line(u"The quick brown fox", 72, 700);
    tp.line(u"jumps over the dog", 72, 688);
    tp.line(u"Another block", 72, 400);
    tp.line(u"far below", 72, 388);
}

// Chunks and their glyph records at every granularity: the records carry
// exactly the chunk's text (separators included) and its length.
TEST(WfDriver, ChunksByGranularity) {
    struct row {
        const char *granularity;
        std::vector<std::string> chunks;
    };
    const row rows[] = {
        {"word", {"The", "quick", "brown", "fox", "jumps", "over", "the", "dog", "Another", "block", "far", "below"}},
        {"line", {"The<w>quick<w>brown<w>fox", "jumps<w>over<w>the<w>dog", "Another<w>block", "far<w>below"}},
        {"zone", {"The<w>quick<w>brown<w>fox<l>jumps<w>over<w>the<w>dog", "Another<w>block<l>far<w>below"}},
        // the gap between the blocks ends a paragraph
        {"page", {"The<w>quick<w>brown<w>fox<l>jumps<w>over<w>the<w>dog<p>Another<w>block<l>far<w>below"}},
    };
    for (const row &r : rows) {
        text_page tp(std::string(two_blocks) + r.granularity);
        ASSERT_NE(tp.pg.ctx, nullptr);
        two_blocks_text(tp);
        const auto got = tp.chunks();
        std::vector<std::string> texts;
        for (const auto &c : got) {
            texts.push_back(c.text);
            EXPECT_EQ(c.records, c.text) << r.granularity;
            EXPECT_EQ(static_cast<size_t>(c.length), c.units) << r.granularity;
        }
        EXPECT_EQ(texts, r.chunks) << r.granularity;
        // the end of the page stays the end
        int len = -1;
        const bas_us *t = zep_wf_gettext(tp.pg.ctx, &len);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(zep_bas_us_length(t), 0u);
        EXPECT_EQ(len, 0);
    }
}

// A page with a single word has no separator after it; a skipped analysis
// puts every word in one zone and says why.
TEST(WfDriver, SkippedAnalysisAndSingleWord) {
    {
        text_page tp(std::string(two_blocks) + "page layoutanalysis={forcelayoutanalysis=0}");
        two_blocks_text(tp);
        const auto got = tp.chunks();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, "The<w>quick<w>brown<w>fox<l>jumps<w>over<w>the<w>dog<l>Another<w>block<l>far<w>below");
        EXPECT_STREQ(zep_wf_skip_message(tp.pg.ctx), "Reading order recognition skipped: forcelayoutanalysis disabled");
        EXPECT_EQ(tp.pg.ctx->lsf->nzones, 1u);
        EXPECT_EQ(tp.pg.ctx->phase, 9);
    }
    {
        text_page tp(std::string(two_blocks) + "page contentanalysis={maxwords=3}");
        two_blocks_text(tp);
        const auto got = tp.chunks();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_STREQ(zep_wf_skip_message(tp.pg.ctx),
                     "Reading order recognition skipped: number of words on the page (12) more then maximal allowed "
                     "(3) increase the contentanalysis/maxwords value");
    }
    for (const char *g : {"word", "line", "zone", "page"}) {
        text_page tp(std::string(two_blocks) + g);
        tp.line(u"Alone", 72, 700);
        const auto got = tp.chunks();
        ASSERT_EQ(got.size(), 1u) << g;
        EXPECT_EQ(got[0].text, "Alone") << g;
        EXPECT_EQ(got[0].records, "Alone") << g;
    }
}

// Fault: a fragmented page whose zones turn out too small is laid out as
// one zone; the zones already built must not stay behind as empty zones.
TEST(WfDriver, FragmentedSkipDropsBuiltZones) {
    text_page tp("contentanalysis={shadowdetect=false} granularity=zone");
    // 30 lines of two words far apart: 60 words, two a strip, each line a zone
    for (int i = 0; i < 30; ++i) tp.line(u"ab cd", 72 + (i % 2) * 300, 760 - 24 * i);
    const auto got = tp.chunks();
    EXPECT_STREQ(zep_wf_skip_message(tp.pg.ctx), "Reading order recognition skipped: document too fragmented");
    ASSERT_NE(tp.pg.ctx->lsf, nullptr);
    EXPECT_EQ(tp.pg.ctx->lsf->nzones, 1u);
    ASSERT_EQ(got.size(), 1u);
    size_t words = 0;
    for (size_t k = 0; (k = got[0].text.find("ab", k)) != std::string::npos; ++k) ++words;
    EXPECT_EQ(words, 30u);
}

// Fault: the analysis runs once. When it fails, the page has no text, and
// later calls do not run it again on the half-built state.
TEST(WfDriver, FailedAnalysisIsNotRepeated) {
    text_page tp(std::string(two_blocks) + "page");
    two_blocks_text(tp);
    ASSERT_EQ(tp.pg.finish(), 0);
    static int ticks;
    static bas_core *core;
    ticks = 0;
    core = tp.pg.core();
    tp.pg.ctx->cb.tick_reason = [](void *, int) {
        if (++ticks == 3) zep_bas_raise(core, BAS_E_ASSERT, "test", 1);
    };
    int len = -1;
    EXPECT_NE(raised(tp.pg.core(), [&] { zep_wf_gettext(tp.pg.ctx, &len); }), 0);
    const size_t words = tp.pg.ctx->words.count;
    const size_t zones = tp.pg.ctx->lsf ? tp.pg.ctx->lsf->nzones : 0;
    for (int i = 0; i < 2; ++i) {
        const bas_us *t = reinterpret_cast<const bas_us *>(1);
        EXPECT_EQ(raised(tp.pg.core(), [&] { t = zep_wf_gettext(tp.pg.ctx, &len); }), 0);
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(zep_wf_get_ginfo(tp.pg.ctx), nullptr);
    }
    EXPECT_EQ(tp.pg.ctx->words.count, words);
    EXPECT_EQ(tp.pg.ctx->lsf ? tp.pg.ctx->lsf->nzones : 0, zones);
}

// Fault: a glyph run with a space in it belongs to two words; each word
// hands out only its own characters, so none comes twice.
TEST(WfDriver, RunWithSpaceGivesEachCharacterOnce) {
    for (const char *g : {"word", "line", "page"}) {
        text_page tp(std::string("contentanalysis={shadowdetect=false} granularity=") + g);
        tp.run(u"ab cd", 72, 600);
        std::string records, text;
        for (const auto &c : tp.chunks()) {
            records += c.records;
            text += c.text;
            EXPECT_EQ(static_cast<size_t>(c.length), c.units) << g;
        }
        EXPECT_EQ(records, text) << g;
        EXPECT_EQ(letters_of(records), "abcd") << g;
    }
}

// A run whose text is longer than a string's inline room (also its part
// copied for retrieval) keeps it whole; its text is freed with the page's
// texts (the sanitizer build finds a leak).
TEST(WfDriver, CopiesOwningTextAreFreed) {
    for (const char *g : {"word", "page"}) {
        text_page tp(std::string("granularity=") + g);
        tp.run(u"ab cd", 72, 620);
        tp.run(u"abcdefghijklmnopqrst uvwxyzabcdefghijklmn", 72, 600);
        std::string records;
        for (const auto &c : tp.chunks()) records += c.records;
        EXPECT_EQ(letters_of(records), "abcdabcdefghijklmnopqrstuvwxyzabcdefghijklmn") << g;
    }
}

// Fault: a run drawn as one glyph whose text holds a space ("xy h") and the
// letters drawn after it from the run's start ("abibi") made two words that
// share the run; the scattered-word merge joined them back and took the run
// for a shadow of itself, so the "h" was lost. Both words keep their
// characters, with default options, for Latin and for Arabic before the space.
TEST(WfDriver, WordsSharingARunStayApart) {
    for (const std::u16string &first : {std::u16string(u"xy h"), std::u16string(u"\u062D\u0628 h")}) {
        for (const char *g : {"word", "page"}) {
            text_page tp(std::string("granularity=") + g);
            tp.pg.add({.text = first, .x = 72, .y = 600, .size = 10, .advance = 500});
            tp.line(u"abibi", 77, 600);
            std::string records;
            for (const auto &c : tp.chunks()) records += c.records;
            std::string letters = letters_of(records);
            std::sort(letters.begin(), letters.end());
            std::string want = to_utf8(first + u"abibi");
            want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(letters, want) << g << " " << to_utf8(first);
        }
    }
}

// Fault: the same glyph stacked above itself (three dots of a vertical
// ellipsis 4 points apart, or the pieces of a tall bar 6.5 apart) overlaps
// its neighbour's box by more than half and was removed as a shadow; every
// piece stays, while a copy 0.3 apart is still one glyph.
TEST(WfDriver, StackedGlyphsAreNoShadows) {
    struct row {
        const char16_t *text;
        double advance, step;  // step: upward offset of each copy
        size_t want;
    };
    const row rows[] = {
        {u".", 276, 4, 3},
        {u"|", 333, 6.5, 3},
        {u".", 276, 0.3, 1},
    };
    for (const row &r : rows) {
        for (const char *g : {"word", "page"}) {
            text_page tp(std::string("granularity=") + g);
            for (int k = 0; k < 3; ++k)
                tp.pg.add({.text = r.text, .x = 90, .y = 600 + k * r.step, .size = 10.9, .advance = r.advance});
            std::string records;
            for (const auto &c : tp.chunks()) records += c.records;
            const std::string piece = to_utf8(r.text);
            EXPECT_EQ(static_cast<size_t>(std::count(records.begin(), records.end(), piece[0])), r.want)
                << g << " step " << r.step << ": " << records;
        }
    }
}

// A word repeating part of another is its shadow only where it lies over
// the letters it repeats: "equation" drawn 0.3 from the "equation" of
// "xyzequation" is dropped, drawn 7 points before it (over "zequatio") it
// stays text.
TEST(WfDriver, FragmentShadowOnlyOverItsLetters) {
    struct row {
        double x;
        size_t letters;
    };
    const row rows[] = {{115.3, 11}, {108, 19}};
    for (const row &r : rows) {
        text_page tp("granularity=word");
        tp.line(u"xyzequation", 100, 600);
        tp.line(u"equation", r.x, 600);
        std::string records;
        for (const auto &c : tp.chunks()) records += c.records;
        EXPECT_EQ(letters_of(records).size(), r.letters) << r.x << ": " << records;
    }
}

// Fault: text drawn many times on one spot came out once at some counts
// and every time at others: a page whose analysis is skipped (too
// fragmented, or more words than maxwords) is one zone that never lost its
// duplicates, and in a pile larger than the index's budget the later copies
// were never compared. Every count gives the text once, at every
// granularity that reads the order; copies a line apart all stay.
TEST(WfDriver, StackedCopiesOutputOnce) {
    for (const int copies : {10, 100, 1000, 10000}) {
        for (const char *g : {"word", "page"}) {
            if (copies > 1000 && g[0] == 'p') continue;  // the same path as at word, and slow under the sanitizers
            text_page tp(std::string("granularity=") + g);
            for (int k = 0; k < copies; ++k) tp.line(u"Hello stacked", 72, 600);
            std::string records;
            for (const auto &c : tp.chunks()) records += c.records;
            EXPECT_EQ(letters_of(records), "ellostacked") << copies << " copies, " << g;
        }
    }
    text_page tp("granularity=word");
    for (int k = 0; k < 100; ++k) tp.line(u"Hello", 72, 700 - 12 * k);
    size_t hellos = 0;
    for (const auto &c : tp.chunks())
        for (size_t at = 0; (at = c.records.find("Hello", at)) != std::string::npos; ++at) ++hellos;
    EXPECT_EQ(hellos, 100u);
}

// On a page with /Rotate the word finder works in the turned frame; the
// glyph records come back where the page put them.
TEST(WfDriver, RotatedPageRecordsInPageCoordinates) {
    for (const char *g : {"word", "page"}) {
        text_page tp(std::string("granularity=") + g, {.rotate = 90});
        // upright as the page is shown: along the page's y axis
        double y = 100;
        for (char16_t c : std::u16string(u"ab cd")) {
            tp.pg.add({.text = std::u16string(1, c), .x = 300, .y = y, .alpha = std::numbers::pi / 2});
            y += 5;
        }
        ASSERT_EQ(tp.pg.finish(), 0);
        std::vector<double> ys;
        for (int guard = 0; guard < 100; ++guard) {
            int len = 0;
            const bas_us *t = zep_wf_gettext(tp.pg.ctx, &len);
            if (!t || zep_bas_us_length(t) == 0) break;
            while (const wf_snip *r = zep_wf_get_ginfo(tp.pg.ctx)) {
                if (r->separator) continue;
                EXPECT_NEAR(r->matrix.e, 300, 1e-9) << g;
                ys.push_back(r->matrix.f);
            }
        }
        ASSERT_EQ(ys.size(), 4u) << g;
        const double want[] = {100, 105, 115, 120};
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(ys[i], want[i], 1e-9) << g;
        // the zones come back with their words
        size_t zones = 0;
        for (const wf_struct_node &n : wf_detail::hierarchy(tp.pg.ctx).nodes) {
            if (n.kind != WF_NODE_ZONE) continue;
            ++zones;
            const bas_rect r = wf_box_rect(*n.box);
            EXPECT_TRUE(r.llx <= 300 && r.urx >= 300 && r.lly <= 100 && r.ury >= 120)
                << g << ": " << r.llx << " " << r.lly << " " << r.urx << " " << r.ury;
        }
        EXPECT_GT(zones, 0u) << g;
    }
}

}  // namespace

namespace {

// A word hyphenated at a line end comes back as one word with its
// continuation (the hyphen run left out); with dehyphenate off, as two.
TEST(WfDriver, DehyphenationGroup) {
    struct row {
        const char *opts;
        std::vector<std::string> words;
    };
    const row rows[] = {
        {"contentanalysis={shadowdetect=false linespacing=large} granularity=word", {"with", "hyphenated", "words"}},
        {"contentanalysis={shadowdetect=false linespacing=large dehyphenate=false} granularity=word",
         {"with", "hyphen-", "ated", "words"}},
    };
    for (const row &r : rows) {
        text_page tp(r.opts);
        tp.line(u"with hyphen-", 72, 700);
        tp.line(u"ated words", 72, 688);
        std::vector<std::string> words;
        for (const auto &c : tp.chunks()) {
            words.push_back(c.text);
            EXPECT_EQ(c.records, c.text) << r.opts;
            EXPECT_EQ(static_cast<size_t>(c.length), c.units) << r.opts;
        }
        EXPECT_EQ(words, r.words) << r.opts;
    }
}

}  // namespace

namespace {
// Right-to-left words drawn glyph by glyph from right to left after a Latin
// word, in chunks at every granularity: with bidi logical in reading order
// and each word's letters turned, with bidi visual as drawn. A line with
// fewer right-to-left words than half reads left to right (ICU's inverse
// mode alone would take "abc def" followed by Hebrew as right-to-left).
// Hebrew letters print as capitals from A (U+05D0).
TEST(WfDriver, RightToLeftChunks) {
    struct row {
        const char *what;
        std::u16string latin, hebrew;  // hebrew in logical order
        const char *bidi;
        std::vector<std::string> word, line;
    };
    const row rows[] = {
        {"two of three right-to-left", u"abc", u"\u05D3\u05D4\u05D5 \u05D6\u05D7", "logical", {"DEF", "GH", "abc"},
         {"DEF<w>GH<w>abc"}},
        {"two of three right-to-left, visual", u"abc", u"\u05D3\u05D4\u05D5 \u05D6\u05D7", "visual",
         {"abc", "HG", "FED"}, {"abc<w>HG<w>FED"}},
        {"one of three right-to-left", u"abc def", u"\u05D3\u05D4\u05D5", "logical", {"abc", "def", "DEF"},
         {"abc<w>def<w>DEF"}},
        {"one of three right-to-left, visual", u"abc def", u"\u05D3\u05D4\u05D5", "visual", {"abc", "def", "FED"},
         {"abc<w>def<w>FED"}},
    };
    for (const row &r : rows) {
        for (const char *g : {"word", "line", "page"}) {
            text_page tp(std::string("contentanalysis={linespacing=large bidi=") + r.bidi + "} granularity=" + g);
            tp.line(r.latin, 72, 600);
            double x = 150;
            for (char16_t c : r.hebrew) {
                tp.pg.add({.text = std::u16string(1, c), .x = x, .y = 600});
                x -= 5;
            }
            std::vector<std::string> got;
            for (auto &c : tp.chunks()) {
                got.push_back(c.text);
                // the records keep the drawn order of a word's glyphs
                std::sort(c.text.begin(), c.text.end());
                std::sort(c.records.begin(), c.records.end());
                EXPECT_EQ(c.records, c.text) << r.what << " at " << g;
            }
            EXPECT_EQ(got, std::string(g) == "word" ? r.word : r.line) << r.what << " at " << g;
        }
    }
}

// CJK runs: at word granularity a run ending a line goes on with the next
// line's run of the same script block (with a word separator); at line
// granularity such lines are one chunk; page granularity puts ideographs of
// consecutive lines together with no separator; zone granularity keeps the
// line separator.
TEST(WfDriver, CjkJoining) {
    const std::u16string w = u"\uFDD1", l = u"\uFDD2";
    const std::u16string kanji = u"\u6F22\u5B57", stop = u"\u3002", moji = u"\u6587\u5B57", yomu = u"\u8AAD\u3080";
    struct row {
        const char *granularity;
        std::vector<std::u16string> chunks;
    };
    const row rows[] = {
        {"word", {kanji, stop, moji + w + yomu, u"ab"}},
        {"line", {kanji + stop + moji + yomu + w + u"ab"}},
        {"zone", {kanji + stop + moji + l + yomu + w + u"ab"}},
        {"page", {kanji + stop + moji + yomu + w + u"ab"}},
    };
    for (const row &r : rows) {
        text_page tp(std::string("contentanalysis={linespacing=large} granularity=") + r.granularity);
        tp.line(kanji + stop + moji, 72, 600);
        tp.line(yomu + u" ab", 72, 588);
        std::vector<std::u16string> got;
        for (const auto &c : tp.chunks()) got.push_back(c.raw);
        EXPECT_EQ(got, r.chunks) << r.granularity;
    }
}

}  // namespace

// 10,000 glyphs of prose drawn from the last one, analysed by force: every
// word becomes a zone of its own, and the layout grid's column search and
// supertables over them ran for hours. The grids' step budget ends them, and
// every letter still comes out once.
TEST(WfDriver, ReversedPageGridEnds) {
    static const std::u16string latin = u"Thequickbrownfoxjumpsoverthelazydog";
    text_page tp("granularity=word layoutanalysis={forcelayoutanalysis=2}");
    const int n = 10000;
    size_t want = 0;
    for (int k = n - 1; k >= 0; --k) {
        if (k % 6 == 5) continue;
        const char16_t c = latin[static_cast<size_t>(k) % latin.size()];
        tp.pg.add({.text = std::u16string(1, c), .x = 72 + 5.0 * (k % 80), .y = 700 - 10.0 * (k / 80), .size = 10});
        if (c != u'T') ++want;  // letters_of keeps lower case only
    }
    size_t got = 0;
    for (const auto &c : tp.chunks()) got += letters_of(c.records).size();
    EXPECT_EQ(got, want);
}

// Three columns of text drawn row by row across the page, 8 pt gutters at
// 10 pt text (under six spaces): each column reads whole before the next.
// Fault: the rows of the three columns were one line each, read across.
TEST(WfDriver, ColumnsDrawnRowByRowReadColumnAfterColumn) {
    text_page tp("granularity=page");
    const char16_t cols[] = {u'L', u'M', u'R'};
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 3; ++k) {
            std::u16string t = u"Xr ab cd efgh";  // 65 wide
            t[0] = cols[k];
            t[1] = static_cast<char16_t>(u'a' + r);
            tp.line(t, 72 + 73 * k, 700 - 12 * r);
        }
    std::string text;
    for (const auto &c : tp.chunks()) text += c.text;
    // the column of each line start, in reading order
    std::string order;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if ((text[i] == 'L' || text[i] == 'M' || text[i] == 'R') && text[i + 1] >= 'a' && text[i + 1] <= 'f')
            order += text[i];
    EXPECT_EQ(order, "LLLLLLMMMMMMRRRRRR") << text;
}

// Four columns drawn column by column, their first lines on one baseline;
// the second and third columns start with the last line of a paragraph
// run on from the column before, then a paragraph gap. The top lines are
// no table row: each column reads whole before the next.
// Fault: the four top lines were read first, as a row of a table.
TEST(WfDriver, ColumnsWhoseTopLinesAlignAreNoTableRow) {
    text_page tp("granularity=page");
    const char16_t cols[] = {u'L', u'M', u'R', u'S'};
    const std::u16string words = u"Xr lorem ipsum dolor sit amet consectetur adipiscing elit sed do";
    for (int k = 0; k < 4; ++k) {
        double y = 760;
        for (int r = 0; r < 24; ++r) {
            const bool end = r == 0 && (k == 1 || k == 2);  // a paragraph's last line
            std::u16string t = words.substr(0, end ? 9 : static_cast<size_t>(20 + (r * 7 + k * 3) % 5));
            t[0] = cols[k];
            t[1] = static_cast<char16_t>(u'a' + r);
            tp.line(t, 54 + 124 * k, y, 8.5);
            y -= end ? 16 : 11;
        }
    }
    std::string text;
    for (const auto &c : tp.chunks()) text += c.text;
    std::string order;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if ((text[i] == 'L' || text[i] == 'M' || text[i] == 'R' || text[i] == 'S') && text[i + 1] >= 'a' &&
            text[i + 1] <= 'x')
            order += text[i];
    EXPECT_EQ(order, std::string(24, 'L') + std::string(24, 'M') + std::string(24, 'R') + std::string(24, 'S')) << text;
}

// Four narrow columns of prose drawn row by row, two long words a line,
// 10 pt gutters: the lines start lower-case and wrap one into the next, so
// each column reads whole before the next. The same rows of capitalised
// cells are a table's and stay rows. Fault: with under three words a side
// no gutter was found and the prose rows were read across the columns.
TEST(WfDriver, NarrowColumnsOfTwoWordsReadColumnAfterColumn) {
    for (const bool prose : {true, false}) {
        text_page tp("granularity=page");
        const std::u16string filler = u"tanoremi";
        std::vector<std::u16string> firsts[4];
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 4; ++k) {
                // a first word naming its column and row, then a word that
                // fills the line to 75..90 of the column's 95
                std::u16string w = u"zaaend";
                if (!prose) w[0] = u'Z';
                w[1] = static_cast<char16_t>(u'a' + k);
                w[2] = static_cast<char16_t>(u'a' + r);
                firsts[k].push_back(w);
                const size_t n = 8 + static_cast<size_t>((r * 5 + k * 3) % 4);
                std::u16string t =
                    w + u" " + (filler + filler).substr(static_cast<size_t>(r % 4), n);
                tp.line(t, 72 + 105 * k, 700 - 12 * r);
            }
        std::string text;
        for (const auto &c : tp.chunks()) text += c.text;
        // the first words in reading order
        std::string got, want;
        for (size_t i = 0; i + 3 < text.size(); ++i)
            if ((text[i] == 'z' || text[i] == 'Z') && text[i + 3] == 'e')
                got += text.substr(i, 3) + " ";
        for (int r = 0; r < 16 * 4; ++r) {
            const int k = prose ? r / 16 : r % 4, row = prose ? r % 16 : r / 4;
            for (const char16_t c : firsts[k][static_cast<size_t>(row)].substr(0, 3))
                want += static_cast<char>(c);
            want += " ";
        }
        EXPECT_EQ(got, want) << prose << ": " << text;
    }
}

// Three narrow columns of prose drawn column by column, the last first, two
// words a line on baselines of their own: as many strips as lines and two
// words a zone, which the
// fragmentation test alone takes for scattered text. Running text beside
// the gutters makes it a page of columns, read column after column. The
// same lines of capitalised cells that do not wrap stay fragmented.
// Fault: the prose page was left unanalysed and read in drawing order.
TEST(WfDriver, NarrowColumnsDrawnColumnByColumnAreNoFragments) {
    for (const bool prose : {true, false}) {
        text_page tp("granularity=page");
        const std::u16string filler = u"tanoremi";
        std::string want;
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 16; ++r)
                want += std::string{'z', static_cast<char>('a' + k), static_cast<char>('a' + r)} + " ";
        for (int k = 3; k-- > 0;)
            for (int r = 0; r < 16; ++r) {
                const std::u16string w = {prose ? u'z' : u'Z', static_cast<char16_t>(u'a' + k),
                                          static_cast<char16_t>(u'a' + r), u'e', u'n', u'd'};
                // prose is justified, its second word ending at the
                // column's right side (95); cells end at 60 and would let
                // the next line's first word fit after them
                const size_t n = prose ? 6 + static_cast<size_t>((r * 5 + k * 3) % 4) : 5;
                const std::u16string f = (filler + filler).substr(static_cast<size_t>(r % 4), n);
                tp.run(w, 72 + 105 * k, 700 - 12 * r);
                tp.run(f, 72 + 105 * k + (prose ? 95 : 60) - 5 * static_cast<double>(n), 700 - 12 * r);
            }
        std::string text;
        for (const auto &c : tp.chunks()) text += c.text;
        if (!prose) {
            EXPECT_STREQ(zep_wf_skip_message(tp.pg.ctx), "Reading order recognition skipped: document too fragmented");
            continue;
        }
        EXPECT_STREQ(zep_wf_skip_message(tp.pg.ctx), "");
        std::string got;
        for (size_t i = 0; i + 3 < text.size(); ++i)
            if (text[i] == 'z' && text[i + 3] == 'e') got += text.substr(i, 3) + " ";
        EXPECT_EQ(got, want) << text;
    }
}

// Page furniture drawn before the body: a 1 pt line left of every column,
// a page number between the columns and a small footer, all at the foot.
// They read after the two columns, top to bottom; the left column's short
// last line, lowest of the body, stays in its column. Fault: the column
// rule read the tiny line first and the page number between the columns.
TEST(WfDriver, FurnitureAtTheFootReadsLast) {
    for (const bool heading : {false, true}) {
        text_page tp("granularity=page");
        tp.line(u"Tiny ab cd", 18, 12, 1);
        tp.line(u"Page 7", 290, 40);
        tp.line(u"Footer text of the journal", 72, 54, 7.5);
        // a large heading of the most words in one zone: not the body's size
        if (heading) tp.line(u"Hx one two three four five six seven", 72, 740, 14);
        for (int r = 0; r < 8; ++r) {
            std::u16string t = u"Lr ab cd efgh ijk";
            t[1] = static_cast<char16_t>(u'a' + r);
            tp.line(t, 72, 700 - 12 * r);
            t[0] = u'R';
            tp.line(t, 320, 700 - 12 * r);
        }
        tp.line(u"Lz end", 72, 700 - 12 * 8);
        std::string text;
        for (const auto &c : tp.chunks()) text += c.text;
        std::string order;
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            const char c = text[i], d = text[i + 1];
            if ((c == 'L' || c == 'R') && d >= 'a' && d <= 'z') order += c;
            if (c == 'P' || c == 'F' || c == 'T') order += c;
        }
        EXPECT_EQ(order, "LLLLLLLLLRRRRRRRRFPT") << heading << ": " << text;
    }
}

// The reading order of a page of three columns and its furniture: a
// letter per line of column L, M or R (its capital, then a line letter),
// F, 3 and T for the footer, the page number 377 and the tiny line.
std::string column_order(const std::string &text) {
    std::string order;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i], d = text[i + 1];
        if ((c == 'L' || c == 'M' || c == 'R') && d >= 'a' && d <= 'z') order += c;
        if (c == 'F' || c == 'T' || (c == '3' && d == '7')) order += c;
    }
    return order;
}

// Three columns of paragraphs with a footer, a page number and a tiny line
// of six words at the foot, the furniture drawn first, then the columns,
// the middle one's paragraphs out of order. The body is the paragraphs'
// size, however many words the tiny line holds, and each column reads
// whole before the next, the furniture last. Fault: the paragraphs, each
// made of lines that absorbed each other, did not count for the body's
// size, so that the tiny line set it and was read first, as no furniture.
TEST(WfDriver, FurnitureAndColumnsAfterParagraphsAbsorbedTheirLines) {
    text_page tp("granularity=page");
    tp.line(u"Footer text of the journal", 54, 54, 7.5);
    tp.line(u"377", 526, 54, 7.5);
    tp.line(u"Tiny ab cd ef gh ij", 18, 12, 1);
    const char16_t cols[] = {u'L', u'M', u'R'};
    for (const int k : {0, 2, 1}) {
        // paragraphs of five lines, a blank line apart; the middle column's
        // second and fourth paragraphs drawn after the others
        for (const bool late : {false, true})
            for (int p = 0; p < 5; ++p) {
                if (k == 1 && (p % 2 == 1) != late) continue;
                if (k != 1 && late) continue;
                for (int r = 0; r < 5; ++r) {
                    std::u16string t = u"Xr lorem ipsum dolor sit";
                    t[0] = cols[k];
                    t[1] = static_cast<char16_t>(u'a' + 5 * p + r);
                    if (r == 4) t.resize(14);
                    tp.line(t, 54 + 170 * k, 760 - 14 * (6 * p + r));
                }
            }
    }
    std::string text;
    for (const auto &c : tp.chunks()) text += c.text;
    const std::string order = column_order(text);
    EXPECT_EQ(order, std::string(25, 'L') + std::string(25, 'M') + std::string(25, 'R') + "F3T") << text;
}

// Three columns of paragraphs, drawn block by block in a scrambled order
// after the furniture: a footer, a page number and a tiny line at the
// foot, which the layout grid leaves out of its cells. Beside the footer
// the tiny line reads after it by their boxes, yet before the middle and
// right columns, which read before the footer by their cells. Each column
// reads whole, the furniture last, however many lines the paragraphs
// absorbed. Fault: the absorbed lines spent the column sort's budget, and
// its merge finish, given that circle, read the middle column's paragraphs
// after the footer. The tiny line set apart from the footer is a control.
TEST(WfDriver, ColumnsReadWholeBesideFurnitureLeftOutOfTheGrid) {
    struct shape {
        int paras, lines;  // per column
        double tinyx;      // 40: beside the footer, 18: set apart
    };
    const shape shapes[] = {{2, 3, 40}, {3, 5, 40}, {6, 8, 40}, {6, 8, 18}};
    static const char16_t *const words[] = {u"lorem", u"ip", u"sum", u"dolorem", u"sit", u"amet", u"con", u"sectetur"};
    const char16_t cols[] = {u'L', u'M', u'R'};
    for (const shape &sh : shapes) {
        text_page tp("granularity=page");
        tp.line(u"Tiny ab cd ef gh ij", sh.tinyx, 12, 1);
        tp.line(u"377", 526, 54, 7.5);
        tp.line(u"Footer text of the journal", 54, 54, 7.5);
        const int nb = 3 * sh.paras;  // no multiple of 7: the stride visits every block
        for (int i = 0; i < nb; ++i) {
            const int b = (7 * i + 3) % nb, k = b % 3, p = b / 3;
            for (int r = 0; r < sh.lines; ++r) {
                // ragged lines of varied words, so that no word gaps line
                // up down a column as a table's would
                std::u16string t = {cols[k], static_cast<char16_t>(u'a' + (sh.lines * p + r) % 26)};
                for (int j = 0; t.size() < (r == sh.lines - 1 ? 14u : 30u); ++j)
                    t += u" " + std::u16string(words[(3 * p + 5 * r + 7 * k + j * j) % 8]);
                tp.line(t, 54 + 160 * k, 760 - 9.6 * ((sh.lines + 1) * p + r), 8);
            }
        }
        std::string text;
        for (const auto &c : tp.chunks()) text += c.text;
        const std::string order = column_order(text);
        const size_t n = static_cast<size_t>(sh.paras * sh.lines);
        EXPECT_EQ(order, std::string(n, 'L') + std::string(n, 'M') + std::string(n, 'R') + "F3T")
            << sh.paras << " x " << sh.lines << " at " << sh.tinyx << ": " << text;
    }
}

// Two columns drawn row by row, their paragraphs running on in short
// lines of two words, the right column's baselines there a little lower.
// The short lines beside the gutter are no page furniture: each column
// reads whole before the next. Fault: lines of at most three words more
// than a blank line under the lowest longer line were read last, by rows.
TEST(WfDriver, ShortLinesAtTheFootOfColumnsAreNoFurniture) {
    text_page tp("granularity=page");
    for (int r = 0; r < 14; ++r) {
        // q, the column's letter, the row's letter
        std::u16string t = r < 8 ? u"qka ab cd efgh ijk" : u"qka abcdefghij";
        t[2] = static_cast<char16_t>(u'a' + r);
        tp.line(t, 72, 700 - 12 * r);
        t[1] = u'z';
        tp.line(t, 200, 700 - 12 * r - (r < 8 ? 0 : 5));
    }
    std::string text;
    for (const auto &c : tp.chunks()) text += c.text;
    std::string order;
    for (size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == 'q' && (text[i + 1] == 'k' || text[i + 1] == 'z'))
            order += text[i + 1] == 'k' ? 'L' : 'R';
    EXPECT_EQ(order, std::string(14, 'L') + std::string(14, 'R')) << text;
}

// A symbol index in two columns: in the left one an entry's second line is
// indented to its description, and a heading follows, its right end just
// over the indent. The indented line reads before the heading. Fault: the
// heading, starting further left, was read as a column of its own first.
TEST(WfDriver, IndentedLineReadsBeforeTheHeadingBelow) {
    text_page tp("granularity=page");
    double y = 700;
    for (int r = 0; r < 6; ++r, y -= 13) {
        std::u16string t = u"Lx";
        t[1] = static_cast<char16_t>(u'a' + r);
        tp.line(t, 72, y);
        tp.line(u"cdef ghij klmn opqr", 127, y);
    }
    tp.line(u"Ly", 72, y);
    tp.line(u"cdef ghij klmn opqr", 127, y);
    tp.line(u"Cont line", 127, y - 13);
    tp.line(u"Headings", 72, y - 48, 14);
    for (int r = 0; r < 6; ++r) tp.line(u"Mx cdef ghij klmn", 72, y - 70 - 13 * r);
    for (int r = 0; r < 16; ++r) tp.line(u"Rx ab cd efgh ijk", 320, 700 - 13 * r);
    std::string text;
    for (const auto &c : tp.chunks()) text += c.text;
    const size_t cont = text.find("Cont"), head = text.find("Headings");
    ASSERT_NE(cont, std::string::npos);
    ASSERT_NE(head, std::string::npos);
    EXPECT_LT(cont, head) << text;
    EXPECT_LT(head, text.find("Rx")) << text;
}

// A symbol index in two columns, each of two sections: a heading and
// entries of a symbol and a word, a narrow gutter (one grid column over
// both). The sections' white bands lie at one height, at different
// heights, or only in the left column. Each column reads whole before the
// next. Fault: a band at one height cut the page into two rows, each read
// left column, right column.
TEST(WfDriver, IndexColumnsCutByOneWhiteBandReadColumnAfterColumn) {
    const struct {
        const char *what;
        double leftband, rightband;  // extra gap after the fourth entry
    } cases[] = {{"one height", 14, 14}, {"different heights", 14, 0}, {"left only", 14, -1}};
    for (const auto &c : cases) {
        text_page tp("granularity=page");
        for (int k = 0; k < 2; ++k) {
            const double x = 72 + 105.0 * k, band = k ? c.rightband : c.leftband;
            const int at = k && c.rightband == 0 ? 7 : 4;  // the entry the band follows
            double y = 700;
            for (int r = 0; r < 10; ++r) {
                if (r == 0 || r == at + 1) {
                    if (r) y -= band < 0 ? 0 : band;
                    if (!(r && band < 0)) {
                        tp.line(k ? u"Rhead" : u"Lhead", x, y, 12);
                        y -= 16;
                    }
                }
                // the column's letter, then the entry's; descriptions of
                // varied lengths, capitalised: no prose
                std::u16string t = u"Qa Tanoremitanoremi";
                t[0] = k ? u'R' : u'L';
                t[1] = static_cast<char16_t>(u'a' + r);
                t.resize(t.size() - static_cast<size_t>((r * 7 + k * 3) % 6));
                tp.line(t, x, y);
                y -= 12;
            }
        }
        std::string text;
        for (const auto &ch : tp.chunks()) text += ch.text;
        std::string order;
        for (size_t i = 0; i + 2 < text.size(); ++i)
            if ((text[i] == 'L' || text[i] == 'R') && text[i + 1] >= 'a' && text[i + 1] <= 'j' && text[i + 2] == '<')
                order += text[i];
        EXPECT_EQ(order, std::string(10, 'L') + std::string(10, 'R')) << c.what << ": " << text;
    }
}

// Cells drawn with their trailing space (as LibreOffice draws table cells):
// a cell's box as a table entry ends at its last letter. Ending at the
// space, it narrowed a 6 pt gutter to 3.5 pt, under the column gap of two
// space widths, and the cells of two columns read as one.
TEST(WfDriver, CellBoxesEndAtTheirLastLetter) {
    text_page tp("granularity=page");
    // letters 5 wide, spaces 2.5 (the space width)
    auto cell = [&](const std::u16string &t, double x, double y) {
        for (char16_t c : t) {
            const double adv = c == u' ' ? 250 : 500;
            tp.pg.add({.text = std::u16string(1, c), .x = x, .y = y, .advance = adv});
            x += adv / 100;
        }
    };
    cell(u"alpha ", 72, 700);
    cell(u" voodoo quit ", 150, 700);
    cell(u"omen", 250, 700);
    cell(u"a line of running text below", 72, 680);
    cell(u"and one more line of it here", 72, 668);
    ASSERT_EQ(tp.pg.finish(), 0);
    int rc = 0;
    ASSERT_EQ(raised(tp.pg.core(), [&] { rc = zep_wf_acquire_page_words_list(tp.pg.ctx); }), 0);
    const wf_ls_finder *f = tp.pg.ctx->lsf;
    ASSERT_NE(f, nullptr);
    const wf_strip *row = nullptr;
    for (size_t i = 0; i < f->nstrips && !row; ++i)
        if (f->strips[i] && f->strips[i]->row.ncells == 3) row = f->strips[i];
    ASSERT_NE(row, nullptr);
    const double lo[] = {72, 152.5, 250}, hi[] = {97, 205, 270};
    for (int k = 0; k < 3; ++k) {
        const wf_box &b = row->row.cells[k].box;
        EXPECT_NEAR(std::min(b.p[0].x, b.p[1].x), lo[k], 0.01) << k;
        EXPECT_NEAR(std::max(b.p[2].x, b.p[3].x), hi[k], 0.01) << k;
    }
}

// Upright CJK glyphs of a horizontal font stacked down the page are a
// column each: one line per column, columns read from right to left, and
// at page granularity the column text runs on to a paragraph end. Fault: every glyph was a
// line of its own. A single CJK glyph with a line set 1.5 em below it, and
// a horizontal CJK line over another, stay two lines.
TEST(WfDriver, UprightCjkColumnsAreLines) {
    struct glyph {
        char16_t c;
        double x, y;
    };
    struct row {
        const char *what;
        std::vector<glyph> glyphs;
        size_t lines;
        std::u16string page;  // empty: not checked
    };
    const row rows[] = {
        {"two columns",
         {{u'\u4E00', 500, 700}, {u'\u4E8C', 500, 690}, {u'\u3002', 500, 680}, {u'\u4E09', 470, 700},
          {u'\u56DB', 470, 690}},
         2,
         u"\u4E00\u4E8C\u3002\uFDD2\u4E09\u56DB"},
        // a column that ends three characters short of the next ends its
        // paragraph; two full columns are two lines of one
        {"a short column ends its paragraph",
         {{u'\u4E00', 500, 700}, {u'\u3002', 500, 690}, {u'\u4E8C', 480, 700}, {u'\u4E09', 480, 690},
          {u'\u56DB', 480, 680}, {u'\u4E94', 480, 670}, {u'\u516D', 480, 660}, {u'\u4E03', 460, 700},
          {u'\u516B', 460, 690}, {u'\u4E5D', 460, 680}, {u'\u5341', 460, 670}, {u'\u5343', 460, 660}},
         3,
         u"\u4E00\u3002\uFDD4\u4E8C\u4E09\u56DB\u4E94\u516D\uFDD2\u4E03\u516B\u4E5D\u5341\u5343"},
        {"a glyph above a line 1.5 em down", {{u'\u4E00', 100, 700}, {u'\u4E8C', 100, 685}, {u'\u4E09', 110, 685}}, 2,
         u""},
        {"two horizontal lines",
         {{u'\u4E00', 100, 700}, {u'\u4E8C', 110, 700}, {u'\u4E09', 100, 690}, {u'\u56DB', 110, 690}},
         2,
         u""},
    };
    for (const row &r : rows) {
        text_page tp("granularity=page");
        for (const glyph &g : r.glyphs)
            tp.pg.add({.text = std::u16string(1, g.c), .x = g.x, .y = g.y, .size = 10, .advance = 1000});
        const auto chunks = tp.chunks();
        EXPECT_EQ(wf_get_number_snip_lines(tp.pg.ctx), r.lines) << r.what;
        if (r.page.empty()) continue;
        ASSERT_EQ(chunks.size(), 1u) << r.what;
        EXPECT_EQ(chunks[0].raw, r.page) << r.what;
    }
}

// Columns of vertical writing read from the right, one line each, whatever
// order they are drawn in and however long each is.
TEST(WfDriver, VerticalColumnsReadFromTheRight) {
    // three columns of upright glyphs stacked down the page, the middle
    // one short
    const std::u16string cols[] = {u"\u3042\u3044\u3046\u3048\u304A", u"\u65E5\u672C\u8A9E",
                                   u"\u304B\u304D\u304F\u3051\u3053"};
    const double xs[] = {500, 480, 460};
    const std::u16string want = cols[0] + u"\uFDD2" + cols[1] + u"\uFDD2" + cols[2];
    const struct {
        const char *what;
        int order[3];
    } cases[] = {{"drawn from the right", {0, 1, 2}}, {"drawn from the left", {2, 1, 0}}, {"drawn middle first", {1, 2, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        text_page tp("granularity=page");
        for (int k : c.order)
            for (size_t i = 0; i < cols[k].size(); ++i)
                tp.pg.add({.text = cols[k].substr(i, 1), .x = xs[k], .y = 700 - 10.0 * static_cast<double>(i), .size = 10,
                           .advance = 1000});
        const auto chunks = tp.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].raw, want);
    }
}

// A mark set smaller beside the line's text, lowered or raised, stays on
// its line: a subscript between two letters, and a footnote mark drawn
// after the whole line, back at the word it follows.
TEST(WfDriver, MarksStayOnTheirLine) {
    const struct {
        const char *what;
        std::u16string before, after, mark;
        double lower;  // points below the baseline (negative: above)
        bool drawn_last;
        std::u16string want;
    } cases[] = {
        {"subscript lowered 2.9 pt", u"water is H", u"O in it", u"2", 2.9, false, u"water is H 2 O in it"},
        {"subscript lowered 2.5 pt", u"water is H", u"O in it", u"2", 2.5, false, u"water is H 2 O in it"},
        {"subscript lowered 3.6 pt", u"water is H", u"O in it", u"2", 3.6, false, u"water is H 2 O in it"},
        {"footnote mark drawn after the line", u"the Act", u" to create", u"3", -4.56, true,
         u"the Act 3 to create"},
        {"index drawn after the line", u"the sum x", u" of all", u"i", 2.8, true, u"the sum x i of all"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        text_page tp("granularity=page");
        // a line above and below at 14 pt leading
        tp.line(u"above the line", 72, 714, 11);
        const double xm = 72 + 5.5 * static_cast<double>(c.before.size());
        tp.line(c.before, 72, 700, 11);
        const double xa = xm + 3.5;
        if (!c.drawn_last) tp.pg.add({.text = c.mark, .x = xm, .y = 700 - c.lower, .size = 7});
        tp.line(c.after, xa, 700, 11);
        if (c.drawn_last) tp.pg.add({.text = c.mark, .x = xm, .y = 700 - c.lower, .size = 7});
        tp.line(u"below the line", 72, 686, 11);
        const auto chunks = tp.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        std::u16string lines;
        for (char16_t u : chunks[0].raw) lines += u == u'\uFDD1' ? u' ' : (u == u'\uFDD2' || u == u'\uFDD4') ? u'\n' : u;
        EXPECT_EQ(lines, u"above the line\n" + c.want + u"\nbelow the line") << chunks[0].text;
    }
}

// Three columns of prose drawn row by row; a paragraph starts in the middle
// column with an indented first line, its ink starting well past the
// column start. Every line of the page holds one column's words, and the
// columns read one after another; also when the left column's line starts
// with a bullet larger than the text. Fault: the indented line found no
// column start at the gutter and stayed one line with the left column's,
// which tied the two columns into one zone and read their lines across.
TEST(WfDriver, IndentedLineBesideAGutterIsCut) {
    for (const bool bullet : {false, true}) {
        text_page tp("granularity=page");
        const char16_t cols[] = {u'L', u'M', u'R'};
        const std::u16string words = u"Xr lorem ipsum dolor sit amet consectetur";
        for (int r = 0; r < 12; ++r)
            for (int k = 0; k < 3; ++k) {
                const bool indent = k == 1 && r == 5;
                std::u16string t =
                    words.substr(0, indent ? 22 : static_cast<size_t>(24 + (r * 5 + k) % 3));
                t[0] = cols[k];
                t[1] = static_cast<char16_t>(u'a' + r);
                double x = 72 + 140 * k + (indent ? 12 : 0);
                if (bullet && k == 0 && r == 5) {
                    tp.line(u"\u2022", x, 700 - 12 * r, 12.5);
                    x += 8;
                    t.resize(20);
                }
                tp.line(t, x, 700 - 12 * r);
            }
        std::string text;
        for (const auto &c : tp.chunks()) text += c.text;
        std::string order;
        size_t starts = 0;  // of the line
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text.compare(i, 3, "<l>") == 0 || text.compare(i, 3, "<p>") == 0) starts = 0;
            if ((text[i] == 'L' || text[i] == 'M' || text[i] == 'R') && text[i + 1] >= 'a' &&
                text[i + 1] <= 'l') {
                EXPECT_EQ(++starts, 1U) << "two columns in a line before " << text.substr(i, 2);
                order += text[i];
            }
        }
        EXPECT_EQ(order, std::string(12, 'L') + std::string(12, 'M') + std::string(12, 'R'))
            << bullet << ": " << text;
    }
}

// An unruled table of 10.5 pt text whose cells stand 5.5 to 7 pt apart,
// words 3.4 pt: the last row's third cell wraps onto a line below ("c2").
// The wrapped line reads with its cell, before the fourth cell. Fault: the
// row was one line and the wrapped word was read after the whole row.
TEST(WfDriver, WrappedCellOfANarrowTableRowReadsWithItsCell) {
    struct word {
        const char16_t *text;
        double x0, x1, top;  // ink across, top down from the page's head
    };
    const word table[] = {
        {u"Text", 56.80, 114.28, 81.03},   {u"ends.", 117.65, 185.23, 81.03},
        {u"Table", 56.80, 85.49, 98.93},   {u"Two:", 88.87, 120.08, 98.93},
        {u"Words", 123.35, 159.91, 98.93}, {u"caption", 163.21, 233.54, 98.93},
        {u"Head", 59.10, 105.35, 124.73},  {u"spanning", 108.65, 165.33, 124.73},
        {u"row", 59.10, 94.36, 153.73},    {u"499.60", 172.40, 209.14, 153.73},
        {u"Third", 257.50, 290.39, 124.73}, {u"wrapped", 257.50, 305.27, 136.93},
        {u"Fourth", 321.20, 361.00, 124.73}, {u"head", 364.37, 396.13, 124.73},
        {u"cells", 257.50, 299.19, 153.73}, {u"878.57", 321.20, 357.94, 153.73},
        {u"a1", 59.10, 100.70, 170.43},    {u"a2", 104.07, 165.47, 170.43},
        {u"b1", 172.40, 203.20, 170.43},   {u"b2", 206.47, 252.04, 170.43},
        {u"c1", 257.50, 300.78, 170.43},   {u"c2", 257.50, 315.25, 182.73},
        {u"d1", 321.20, 379.77, 170.43},   {u"d2", 383.15, 436.60, 170.43},
    };
    text_page tp("granularity=line");
    for (const word &w : table)
        tp.pg.add({.text = w.text, .x = w.x0, .y = 790 - w.top, .size = 10.5, .advance = (w.x1 - w.x0) / 10.5 * 1000});
    std::string text;
    for (const auto &c : tp.chunks()) text += c.text + " | ";
    EXPECT_LT(text.find("c1"), text.find("c2")) << text;
    EXPECT_LT(text.find("c2"), text.find("d1")) << text;
}

// Two labels of a form on one baseline, 45 pt apart, the second ending
// with a page number: two lines. A row of figures whose last cell is a
// figure stays one line. Fault: a line whose last word is a figure counted
// as a row of figures whatever its last cell held, and the labels were
// read as one line.
TEST(WfDriver, LabelEndingWithAFigureIsNoRowOfFigures) {
    struct row {
        std::u16string right;
        std::vector<std::string> want;
    };
    const row rows[] = {
        {u"Type of entry visa (see page 8)",
         {"City<w>town<w>or<w>post<w>office<w>see<w>page<w>8.", "Type<w>of<w>entry<w>visa<w>(see<w>page<w>8)"}},
        {u"1,234", {"City<w>town<w>or<w>post<w>office<w>see<w>page<w>8.<w>1,234"}},
    };
    for (const row &r : rows) {
        text_page tp("granularity=line");
        tp.line(u"City town or post office see page 8.", 72, 700);
        tp.line(r.right, 72 + 36 * 5 + 45, 700);
        std::vector<std::string> got;
        for (const auto &c : tp.chunks()) got.push_back(c.text);
        EXPECT_EQ(got, r.want);
    }
}

// A node as traversal hands it out, in terms of its page: a word node's
// record by its place in the word list and whether its box is the word's,
// a zone's by its number.
struct node_step {
    int32_t kind, flags;
    long data;
    bool wordbox;
    bool operator==(const node_step &) const = default;
};

node_step step_of(const wf_context *ctx, const wf_struct_node *n) {
    node_step st{n->kind, n->flags, -1, false};
    if ((n->kind & WF_NODE_WORD) && n->data) {
        const auto *w = static_cast<const wf_word *>(n->data);
        for (size_t i = 0; i < ctx->words.count; ++i)
            if (ctx->words.words[i] == w) st.data = static_cast<long>(i);
        st.wordbox = n->box == &w->box;
    } else if ((n->kind & WF_NODE_ZONE) && n->data) {
        st.data = static_cast<const wf_zone *>(n->data)->index;
    }
    return st;
}

// Words that get a node of their own and nothing else stand in runs whose
// nodes are made as they are read: traversal hands out, step by step and
// peek by peek, what the word nodes would give (the word's flags, box and
// record), in list order around a dehyphenation group; the whole tree's
// word nodes made at any point of the walk (as the XML writer asks) leave
// the walk going on where it was. The page's word array keeps no doubled
// room.
TEST(WfDriver, WordRunsHandOutTheirWordsNodes) {
    auto page = [](text_page &tp) {
        tp.line(u"one two three hyphen-", 72, 700);
        tp.line(u"ated four five six", 72, 688);
        tp.line(u"seven eight", 72, 400);
        EXPECT_EQ(tp.pg.finish(), 0);
        int rc = -2;
        EXPECT_EQ(raised(tp.pg.core(), [&] { rc = zep_wf_acquire_page_words_list(tp.pg.ctx); }), 0);
        EXPECT_EQ(rc, 0);
    };
    const char *opts = "contentanalysis={shadowdetect=false linespacing=large} granularity=page";
    // The walk on from where it stands, `steps` steps at most: each step's
    // node, after a peek that shows it.
    auto walk = [](wf_context *ctx, size_t steps) {
        wf_hierarchy &h = wf_detail::hierarchy(ctx);
        std::vector<node_step> out;
        for (size_t i = 0; i < steps; ++i) {
            const wf_struct_node *peek = zep_wf_get_active_hierarchy_node_child(h.active, 0);
            const wf_struct_node *n = zep_wf_get_active_hierarchy_node_child(h.active, 1);
            if (!n) {
                EXPECT_EQ(peek, nullptr);
                break;
            }
            EXPECT_NE(peek, nullptr);
            if (peek) EXPECT_TRUE(step_of(ctx, peek) == step_of(ctx, n)) << i;
            out.push_back(step_of(ctx, n));
        }
        return out;
    };
    text_page whole(opts);
    page(whole);
    wf_context *ctx = whole.pg.ctx;
    wf_hierarchy &h = wf_detail::hierarchy(ctx);
    EXPECT_EQ(ctx->words.capacity, ctx->words.count + 1);
    // a node per zone and run, not per word
    EXPECT_LT(h.nodes.size(), 10u);
    const std::vector<node_step> lazy = walk(ctx, SIZE_MAX);
    // the words in list order, each once, with the word's flags and box
    // (the hyphenated pair as the children of their group)
    std::vector<long> seen, want, groups;
    for (const node_step &st : lazy) {
        if (st.kind & WF_NODE_DEHYPH_GROUP) groups.push_back(st.data);
        if (!(st.kind & WF_NODE_WORD) || (st.kind & WF_NODE_DEHYPH_GROUP)) continue;
        ASSERT_GE(st.data, 0);
        EXPECT_TRUE(st.wordbox);
        EXPECT_EQ(st.flags, ctx->words.words[st.data]->flags1);
        seen.push_back(st.data);
    }
    for (size_t i = 0; i < ctx->words.count; ++i) want.push_back(static_cast<long>(i));
    EXPECT_EQ(seen, want);
    EXPECT_EQ(groups, std::vector<long>{3});
    ASSERT_GT(lazy.size(), want.size());
    // the word nodes made after every step of the walk
    for (size_t cut = 0; cut <= lazy.size(); ++cut) {
        text_page tp(opts);
        page(tp);
        wf_hierarchy &hc = wf_detail::hierarchy(tp.pg.ctx);
        std::vector<node_step> got = walk(tp.pg.ctx, cut);
        wf_detail::make_word_nodes(hc);
        for (const wf_struct_node &n : hc.nodes)
            for (const wf_struct_node *c : n.children) EXPECT_FALSE(c->kind & WF_NODE_WORD_RUN) << cut;
        for (const node_step &st : walk(tp.pg.ctx, SIZE_MAX)) got.push_back(st);
        EXPECT_TRUE(got == lazy) << cut;
    }
    // The walk as text retrieval takes it: a run's next word without its
    // node while the run has one, else the walk from the top; the same
    // words and nodes in the same order, its peeks what the walk's show,
    // with the word nodes made at any point of it.
    using fast_step = std::pair<int32_t, long>;
    const int32_t kinds = WF_NODE_WORD | WF_NODE_DEHYPH_GROUP | WF_NODE_ZONE;
    auto fast_walk = [&](wf_context *c, size_t steps) {
        wf_hierarchy &hh = wf_detail::hierarchy(c);
        std::vector<fast_step> out;
        for (size_t i = 0; i < steps; ++i) {
            const wf_word *pw = zep_wf_hierarchy_run_word(hh, 0);
            const wf_struct_node *peek = zep_wf_get_active_hierarchy_node_child(hh.active, 0);
            if (pw) EXPECT_TRUE(peek && peek->data == pw) << i;
            if (const wf_word *w = zep_wf_hierarchy_run_word(hh, 1)) {
                EXPECT_EQ(w, pw) << i;
                long at = -1;
                for (size_t k = 0; k < c->words.count; ++k)
                    if (c->words.words[k] == w) at = static_cast<long>(k);
                out.emplace_back(WF_NODE_WORD, at);
                continue;
            }
            const wf_struct_node *n = zep_wf_get_active_hierarchy_node_child(hh.active, 1);
            if (!n) break;
            const node_step st = step_of(c, n);
            out.emplace_back(st.kind & kinds, st.data);
        }
        return out;
    };
    std::vector<fast_step> want_fast;
    for (const node_step &st : lazy) want_fast.emplace_back(st.kind & kinds, st.data);
    for (size_t cut = 0; cut <= lazy.size(); ++cut) {
        text_page tp(opts);
        page(tp);
        std::vector<fast_step> got = fast_walk(tp.pg.ctx, cut);
        wf_detail::make_word_nodes(wf_detail::hierarchy(tp.pg.ctx));
        for (const fast_step &st : fast_walk(tp.pg.ctx, SIZE_MAX)) got.push_back(st);
        EXPECT_EQ(got, want_fast) << cut;
    }
}


// A node's children: grown past several blocks, erased at either end and
// inside, moved and emptied, in order throughout (leaks show under the
// sanitizer build).
TEST(WfDriver, NodeChildrenKeepTheirOrder) {
    std::vector<wf_struct_node> pool(100);
    wf_struct_node parent{};
    EXPECT_TRUE(parent.children.empty());
    EXPECT_EQ(parent.children.begin(), parent.children.end());
    for (wf_struct_node &n : pool) parent.children.push_back(&n);
    ASSERT_EQ(parent.children.size(), pool.size());
    for (size_t i = 0; i < pool.size(); ++i) EXPECT_EQ(parent.children[i], &pool[i]) << i;
    parent.children.erase(parent.children.begin());
    parent.children.erase(parent.children.end() - 1);
    parent.children.erase(parent.children.begin() + 10);
    parent.children.erase(parent.children.end());  // past the end: nothing
    std::vector<wf_struct_node *> want;
    for (size_t i = 1; i + 1 < pool.size(); ++i)
        if (i != 11) want.push_back(&pool[i]);
    std::vector<wf_struct_node *> got(parent.children.begin(), parent.children.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(parent.children.front(), &pool[1]);
    EXPECT_EQ(parent.children.back(), &pool[98]);
    wf_struct_node other{};
    other.children = std::move(parent.children);
    EXPECT_TRUE(parent.children.empty());
    EXPECT_EQ(other.children.size(), want.size());
    other.children.clear();
    EXPECT_TRUE(other.children.empty());
    other.children.push_back(&pool[0]);
    other.children.shrink_to_fit();  // a child left: kept
    EXPECT_EQ(other.children.size(), 1u);
}

// A separator's record stands where the run before it ends, as a copy of
// that run placed then: also in a chunk where a run is moved as the chunk
// is built (its glyph entry set apart from the run after separators were
// put), from which point on the separators' places are kept.
TEST(WfDriver, SeparatorRecordsStartAtTheirRunsEnd) {
    for (const bool moved : {false, true}) {
        text_page tp("granularity=line");
        tp.line(u"ab", 72, 600);
        tp.line(u"cd", 85, 600);
        tp.line(u"gh", 72, 586);
        tp.line(u"ij", 85, 586);
        tp.line(u"kl", 98, 586);
        ASSERT_EQ(tp.pg.finish(), 0);
        int len = -1;
        const bas_us *t = nullptr;
        ASSERT_EQ(raised(tp.pg.core(), [&] { t = zep_wf_gettext(tp.pg.ctx, &len); }), 0);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(to_utf8(us(t)), "ab<w>cd");
        if (moved) {
            for (size_t i = 0; i < tp.pg.ctx->words.count; ++i) {
                wf_word *w = tp.pg.ctx->words.words[i];
                if (w->glyphcount && us(w->text) == u"ij") w->glyphs[0].start.x += 1;
            }
        }
        ASSERT_EQ(raised(tp.pg.core(), [&] { t = zep_wf_gettext(tp.pg.ctx, &len); }), 0);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(to_utf8(us(t)), "gh<w>ij<w>kl");
        EXPECT_EQ(tp.pg.ctx->hier->keepseps, moved);
        bas_vector prevend{};
        size_t seps = 0;
        while (const wf_snip *g = zep_wf_get_ginfo(tp.pg.ctx)) {
            if (g->separator) {
                ++seps;
                EXPECT_EQ(g->matrix.e, prevend.x) << seps;
                EXPECT_EQ(g->matrix.f, prevend.y) << seps;
            }
            prevend = g->end;
        }
        EXPECT_EQ(seps, 2u);
    }
}

// Pages of columns whose boundary only the page's white separators tell,
// read through one helper: every line starts with a tag, the column's
// capital and a line letter, and the columns' tags in reading order are
// compared. Words are single runs, 5 units a character at size 10.
struct column_sheet {
    text_page tp{"granularity=page"};
    // A line of words from x: justified to width when given, else one
    // gap apart.
    void words(const std::vector<std::u16string> &w, double x, double y, double gap, double width = 0,
               double size = 10) {
        const double em = size / 2;
        double ink = 0;
        for (const auto &s : w) ink += em * static_cast<double>(s.size());
        if (width > 0 && w.size() > 1) gap = (width - ink) / static_cast<double>(w.size() - 1);
        for (const auto &s : w) {
            tp.run(s, x, y, size);
            x += em * static_cast<double>(s.size()) + gap;
        }
    }
    // The line of column k, row r: a tag and filler words of 2 to 6
    // letters, about n characters in all.
    static std::vector<std::u16string> text(char16_t col, int r, size_t n) {
        static const char16_t *const fill[] = {u"lorem", u"ip", u"sumet", u"dolor", u"sit", u"amet", u"conse", u"ct"};
        std::vector<std::u16string> w{std::u16string{col, static_cast<char16_t>(u'a' + r % 26)}};
        size_t len = 2;
        for (int j = 0; len + 4 < n; ++j) {
            w.push_back(fill[(r * 3 + j * 5 + col) % 8]);
            len += w.back().size() + 1;
        }
        return w;
    }
    std::string order(const std::string &caps) {
        std::string text, got;
        for (const auto &c : tp.chunks()) text += c.text;
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (caps.find(text[i]) != std::string::npos && text[i + 1] >= 'a' && text[i + 1] <= 'z' &&
                (i == 0 || text[i - 1] == '>' || text[i - 1] == ' '))
                got += text[i];
        last = text;
        return got;
    }
    std::string last;
};

// Two columns drawn row by row, the gutter a little wider than the widest
// gap of their justified lines, or drawn column after column, the gutter
// narrower than the spaces of justified lines of few words, or a line of the left column overflowing into the
// gutter up to a few units from the right column; and columns only three
// lines tall above a paragraph across the page. Each column reads whole
// before the next, the paragraph last. Fault: the lines of both columns on
// one baseline were joined (a gutter under 0.6 of the size, or narrower
// than the page's word gaps, an overflowing line that split the gutter,
// too few lines).
TEST(WfDriver, ColumnsPartedByNarrowOrCrossedWhiteReadColumnAfterColumn) {
    struct shape {
        const char *what;
        int cols, rows;
        double gutter;    // white between the columns
        double overflow;  // the overflowing line ends this far from the next column; 0 none
        bool justified;
        bool below;       // a paragraph across the page under the columns
        size_t chars = 30;  // a line's characters: fewer stretch a justified line's spaces
        bool bycolumn = false;  // drawn column after column, else row by row
    };
    const shape shapes[] = {
        {"6 unit gutter, justified", 2, 14, 6, 0, true, false},
        {"4.5 unit gutter, justified, word spaces up to four times as wide", 2, 14, 4.5, 0, true, false, 22, true},
        {"5 unit gutter, ragged", 2, 14, 5, 0, false, false},
        {"4.5 unit gutters, ragged, three columns", 3, 12, 4.5, 0, false, false},
        {"overflow to 1 of the next column", 2, 14, 14, 1, false, false},
        {"overflow to 6 of the next column", 2, 14, 14, 6, true, false},
        {"overflow, eight lines above a paragraph", 2, 8, 14, 3, true, true},
    };
    const char16_t caps[] = {u'L', u'M', u'R'};
    for (const shape &sh : shapes) {
        column_sheet s;
        const double width = 150, gap = sh.justified ? 3 : 2.5;
        std::string want;
        for (int k = 0; k < sh.cols; ++k) want += std::string(static_cast<size_t>(sh.rows), static_cast<char>(caps[k]));
        for (int i = 0; i < sh.rows * sh.cols; ++i) {
                const int r = sh.bycolumn ? i % sh.rows : i / sh.cols, k = sh.bycolumn ? i / sh.rows : i % sh.cols;
                const double x = 72 + k * (width + sh.gutter), y = 700 - 12 * r;
                if (sh.overflow > 0 && k == 0 && r == 3) {
                    // one long run of figures past the column's edge
                    const double end = x + width + sh.gutter - sh.overflow;
                    std::u16string f = u"La";
                    f[1] = static_cast<char16_t>(u'a' + r);
                    s.tp.run(f, x, y);
                    std::u16string digits;
                    while (x + 15 + 5.0 * static_cast<double>(digits.size() + 1) <= end) digits += u'0' + digits.size() % 10;
                    s.tp.run(digits, x + 15, y);
                    continue;
                }
                const size_t n = sh.justified || r % 3 != 2 ? sh.chars : 22;
                s.words(column_sheet::text(caps[k], r, n), x, y, gap, sh.justified && r % 5 != 4 ? width : 0);
            }
        if (sh.below) {
            for (int r = 0; r < 3; ++r) {
                s.words(column_sheet::text(u'P', r, 60), 72, 700 - 12 * sh.rows - 14 - 12 * r, 2.5);
            }
            want += "PPP";
        }
        EXPECT_EQ(s.order("LMRP"), want) << sh.what << ": " << s.last;
    }
}

// Two columns drawn row by row in paragraphs of three lines with a blank
// line between them, set solid to double-spaced. Each column reads whole
// before the next at every leading. Fault: the distance at which a
// gutter's run of lines ends was a fixed share of the text size, so from
// a leading of about 1.5 the blank lines cut every gutter into runs too
// short to count and the columns' lines were read across the page.
TEST(WfDriver, ColumnsReadWholeAtEveryLeading) {
    for (const double pitch : {12.0, 16.0, 20.0, 24.0}) {
        column_sheet s;
        std::string want;
        for (const char16_t cap : {u'L', u'R'}) want += std::string(12, static_cast<char>(cap));
        double y = 760;
        for (int r = 0; r < 12; ++r) {
            for (int k = 0; k < 2; ++k)
                s.words(column_sheet::text(k ? u'R' : u'L', r, 30), 72 + k * 160, y, 2.5);
            y -= pitch * (r % 3 == 2 ? 2 : 1);
        }
        EXPECT_EQ(s.order("LR"), want) << "pitch " << pitch << ": " << s.last;
    }
}

// Two columns in a font with a space width and in one without (words
// are then told apart by the page's word space, measured before the
// lines are read). Each column reads whole before the next. Fault: a line
// whose font has no space width was joined by a word space not yet
// measured, or left without words, and the gutter went unseen.
TEST(WfDriver, ColumnsReadWholeWithOrWithoutTheFontsSpaceWidth) {
    for (const double spacewidth : {250.0, 0.0}) {
        column_sheet s;
        std::string want;
        for (const char16_t cap : {u'L', u'R'}) want += std::string(12, static_cast<char>(cap));
        for (int r = 0; r < 12; ++r)
            for (int k = 0; k < 2; ++k) {
                double x = 72 + k * 160;
                for (const auto &t : column_sheet::text(k ? u'R' : u'L', r, 30)) {
                    const double w = 5.0 * static_cast<double>(t.size());
                    s.tp.pg.add({.text = t, .x = x, .y = 700.0 - 12 * r, .size = 10, .advance = 100 * w,
                                 .spacewidth = spacewidth});
                    x += w + 2.5;
                }
            }
        EXPECT_EQ(s.order("LR"), want) << "space width " << spacewidth << ": " << s.last;
    }
}

// Lines read glyph by glyph, space runs between words, that end in a
// larger word or step back on the way: the white-between index holds each
// line's ink whole, so no strip between two boxes on a line passes through
// it, while the white past the line's end is found. Fault: the ink read in
// a stretch of one font was lost where the line changed size or stepped
// back.
TEST(WfDriver, WhiteBetweenSeesLinesThatChangeSizeOrStepBack) {
    text_page tp("granularity=page");
    const std::u16string words[] = {u"lorem", u"ipsum", u"dolor", u"sit", u"amet", u"consectetur", u"adipiscing"};
    std::vector<double> ends;
    for (int r = 0; r < 6; ++r) {
        double x = 72;
        const double y = 700.0 - 12 * r;
        for (int n = 0; n < 7; ++n) {
            const double size = r % 3 == 1 && n == 6 ? 12 : 10;
            for (size_t i = 0; i < words[n].size(); ++i) {
                const double at = r % 3 == 2 && n == 3 && i == 1 ? x - 1 : x;
                tp.pg.add({.text = words[n].substr(i, 1), .x = at, .y = y, .size = size});
                x = at + size / 2;
            }
            if (n < 6) tp.pg.add({.text = u" ", .x = x, .y = y, .size = size});
            x += size / 4;
        }
        ends.push_back(x);
    }
    ASSERT_EQ(tp.pg.finish(), 0);
    ASSERT_EQ(raised(tp.pg.core(), [&] { wf_find_separators(tp.pg.ctx); }), 0);
    for (int r = 0; r < 6; ++r) {
        const double y = 700.0 - 12 * r;
        const bas_rect first{72, y - 2, 97, y + 8}, rest{120, y - 2, ends[r], y + 8}, past{ends[r] + 40, y - 2,
                                                                                           ends[r] + 90, y + 8};
        EXPECT_FALSE(wf_sep_white_between(tp.pg.ctx, first, rest, 10)) << "line " << r;
        EXPECT_TRUE(wf_sep_white_between(tp.pg.ctx, rest, past, 10)) << "line " << r;
    }
}

// Tables whose cells wrap onto lines below, between a paragraph above and
// one below, read through the column sheet: every line of a cell starts
// with its column's capital and its row's letter; a cell's lines but the
// last are justified to the cell's width (wrapped), and cells have one to
// four lines. Each row reads
// cell after cell, a cell's lines together, the paragraph below last; the
// table is one table zone of those rows and columns. Fault: the gaps
// between the columns were page gutters, so columns were read down the
// table, wrapped lines interleaved and the paragraph below read before the
// last column; and the lines of a page column beside the table, at another
// pitch, shifted the table's baselines so that rows split or the table
// ended early; and a lone word past its cell's edge made a ragged wrapped
// line's next line look like a new row; and a header word running up to
// the next column ended the table below the header, and one running on
// over the next column's start, its ink touching the next cell's, made
// one word of the two; and cells of many
// full lines (every gap parting running text) were read as page columns;
// and the paragraphs' short last lines beside the last column, lengthening
// its white strip, left that column out; and the paragraph below, measured
// as the table's, made a wrapped line look like a new row; and a header
// cell's short centred line (lines broken by hand) made its next line look
// like a cell of a new row, and the table was given up; and rows whose
// cells but the first stand at the first's foot (a worksheet's entries
// beside a label of two lines) were no rows, and where such rows follow
// at the line pitch a label's first line was read as the row above's, and
// a header line wider than its cell, starting in the white before its
// column, ended the table; and under a centred header, two or three such
// rows aligned too few lines at the column starts to be seen, and the
// header was read line by line across its cells.
TEST(WfDriver, TableOfWrappedCellsReadsRowByRowCellAfterCell) {
    struct shape {
        const char *what;
        std::vector<std::vector<int>> lines;  // per row, per column
        double pad;                           // extra white between rows
        bool bycell;                          // drawn cell after cell, else line by line across
        bool beside = false;                  // a prose column right of it, at another pitch
        bool lone = false;  // last column: a lone word past the cell's edge, a ragged wrapped line
        bool wide = false;  // the first row's cells of columns 1 and 3 run up to the next column
        bool shortends = false;  // the paragraphs' last lines end before the last column
        double over = 0;  // with wide: the words run this far past the next column's start instead
        bool centred = false;  // the first row's lines centred in their cells, short ones between long
        // 1: rows below the first: cells but the first on the first's last
        // line; 2: and the first row's last line of the last column (alone
        // on its baseline) wider than its cell, starting inside the white
        // before the column's start
        int foot = 0;
        double headpad = 0;  // more white under the first row
        bool narrow = false;  // with centred: the first row's lines all narrower than their cells
    };
    const shape shapes[] = {
        {"4 columns, padded rows, drawn by line", {{1, 1, 2, 1}, {1, 3, 2, 2}, {1, 2, 4, 1}, {1, 2, 3, 3}}, 4, false},
        {"4 columns, padded rows, drawn by cell", {{1, 1, 2, 1}, {1, 3, 2, 2}, {1, 2, 4, 1}, {1, 2, 3, 3}}, 4, true},
        {"3 columns at the line pitch, drawn by line", {{1, 2, 1}, {1, 3, 2}, {2, 1, 3}, {1, 2, 2}}, 0, false},
        {"5 columns, a header row of one line", {{1, 1, 1, 1, 1}, {1, 2, 3, 2, 1}, {1, 4, 2, 1, 2}}, 3, false},
        {"3 columns beside a prose column", {{1, 2, 1}, {2, 3, 1}, {1, 2, 3}, {3, 1, 2}}, 0, false, true},
        {"3 columns, a lone word wider than its cell", {{1, 2, 1}, {1, 1, 2}, {2, 1, 1}, {1, 2, 2}}, 0, false, false, true},
        {"5 columns, header words wider than their columns", {{1, 1, 1, 1, 1}, {1, 2, 3, 2, 1}, {1, 4, 2, 1, 2}, {2, 1, 1, 2, 1}},
         3, false, false, false, true},
        {"3 columns of many full lines", {{4, 5, 4}, {5, 4, 4}, {4, 4, 5}, {5, 4, 4}}, 0, false},
        {"4 columns beside short paragraph ends", {{1, 2, 1, 2}, {1, 1, 2, 2}, {2, 1, 1, 2}}, 0, false, false, false, false,
         true},
        {"5 columns, header words over the next column's start",
         {{1, 1, 1, 1, 1}, {1, 2, 3, 2, 1}, {1, 4, 2, 1, 2}, {2, 1, 1, 2, 1}}, 3, true, false, false, true, false, 2},
        {"4 columns, a header row centred and broken by hand", {{3, 2, 3, 1}, {1, 3, 2, 2}, {1, 2, 4, 1}, {1, 2, 3, 3}},
         4, false, false, false, false, false, 0, true},
        {"4 columns, a centred header over rows whose cells stand at their foot",
         {{2, 2, 2, 3}, {2, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 1, 1}}, 4, false, false, false, false, false, 0,
         true, 2},
        {"4 columns, rows at the line pitch whose cells stand at their foot, a row of one line among them",
         {{3, 2, 3, 3}, {2, 1, 1, 1}, {2, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}}, 0, false, false, false, false, false, 0,
         true, 1, 4},
        {"4 columns, a centred header over three rows whose cells stand at their foot",
         {{2, 2, 2, 3}, {2, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}}, 4, false, false, false, false, false, 0, true, 2, 0,
         true},
        {"5 columns, a centred header over two rows whose cells stand at their foot",
         {{3, 2, 2, 3, 2}, {2, 1, 1, 1, 1}, {1, 1, 1, 1, 1}}, 4, true, false, false, false, false, 0, true, 1, 0, true},
    };
    const char16_t caps[] = {u'A', u'B', u'C', u'D', u'E'};
    for (const shape &sh : shapes) {
        column_sheet s;
        const size_t ncols = sh.lines[0].size();
        const double cell = 66, gap = 12, pitch = 12, across = static_cast<double>(ncols) * (cell + gap) - gap;
        std::string want = "PPP";
        double y = 700;
        // a short last line ends inside the third column
        const size_t last = sh.shortends ? 36 : 100;
        for (int r = 0; r < 3; ++r, y -= pitch)
            s.words(column_sheet::text(u'P', r, r < 2 ? 100 : last), 72, y, 2.5, r < 2 ? across : 0);
        y -= pitch / 2;
        struct cell_line {
            std::vector<std::u16string> w;
            double x, y, width;
        };
        std::vector<cell_line> drawn;
        for (size_t r = 0; r < sh.lines.size(); ++r) {
            int most = 0;
            const int tallest = *std::max_element(sh.lines[r].begin(), sh.lines[r].end());
            for (size_t k = 0; k < ncols; ++k) {
                const int n = sh.lines[r][k];
                most = std::max(most, n);
                want += std::string(static_cast<size_t>(n), static_cast<char>(caps[k]));
                for (int j = 0; j < n; ++j) {
                    // a wrapped line filling the cell, or a cell's last line (a label)
                    std::vector<std::u16string> w{std::u16string{caps[k], static_cast<char16_t>(u'a' + r)}};
                    if (j + 1 < n) w.insert(w.end(), {u"lorem", u"ipsum"});
                    else w.push_back(j % 2 ? u"sit" : u"dolor");
                    double width = j + 1 < n ? cell : 0;
                    if (sh.wide && r == 0 && k % 2 == 0 && k + 1 < ncols) {
                        // one word 3 units short of the next column, or
                        // over units past its start
                        std::u16string h{caps[k], u'a'};
                        const double reach = cell + gap + (sh.over > 0 ? sh.over : -3);
                        while (5.0 * static_cast<double>(h.size()) < reach) h += u'x';
                        w = {h};
                    }
                    if (sh.lone && k + 1 == ncols && r < 2) {
                        // a word that cannot wrap runs past the cell; a
                        // wrapped line whose next word fits only that far
                        if (r == 0) w = {u"Caloremipsumdo"};
                        else if (j == 0) w = {u"Cb", u"loremi", u"ip"};
                        width = 0;
                    }
                    double at = 72 + static_cast<double>(k) * (cell + gap);
                    if (sh.centred && r == 0) {
                        // a long line, then a short one whose next line's
                        // first word would fit after it; each centred
                        w = {std::u16string{caps[k], u'a'}};
                        if (j % 2) w.push_back(u"on");
                        else if (sh.narrow) w.push_back(u"lorem");
                        else w.insert(w.end(), {u"lorem", u"ipsum"});
                        double ink = 2.5 * static_cast<double>(w.size() - 1);
                        for (const auto &t : w) ink += 5.0 * static_cast<double>(t.size());
                        at += (cell - ink) / 2;
                        width = 0;
                    }
                    double ly = y - pitch * j;
                    if (sh.foot && r > 0 && k > 0) ly = y - pitch * (tallest - n + j);
                    if (sh.foot == 2 && r == 0 && k + 1 == ncols && j + 1 == n) {
                        w = {std::u16string{caps[k], u'a'}, u"lorem", u"sit", u"et"};
                        at = 72 + static_cast<double>(k) * (cell + gap) - 2;
                        width = cell + 4;
                    }
                    drawn.push_back({w, at, ly, width});
                }
            }
            y -= pitch * most + sh.pad + (r == 0 ? sh.headpad : 0);
        }
        if (!sh.bycell)
            std::stable_sort(drawn.begin(), drawn.end(), [](const cell_line &a, const cell_line &b) { return a.y > b.y; });
        for (const cell_line &l : drawn) s.words(l.w, l.x, l.y, 2.5, l.width);
        y -= pitch / 2;
        for (int r = 0; r < 2; ++r, y -= pitch)
            s.words(column_sheet::text(u'Q', r, r < 1 ? 100 : last), 72, y, 2.5, r < 1 ? across : 0);
        want += "QQ";
        if (sh.beside)
            for (int r = 0; 697 - 13.1 * r > y - 120; ++r)
                s.words(column_sheet::text(u'R', r, 28), 72 + across + 24, 697 - 13.1 * r, 2.5, r % 5 < 4 ? 140 : 0);
        const std::string got = s.order("ABCDEPQ");
        EXPECT_EQ(wf_sep_table_rows(s.tp.pg.ctx, 1), sh.lines.size()) << sh.what;
        EXPECT_EQ(wf_sep_table_columns(s.tp.pg.ctx, 1), ncols) << sh.what;
        if (sh.beside) continue;  // the record's rows only: the prose column joins the paragraphs' lines
        EXPECT_EQ(got, want) << sh.what << ": " << s.last;
        const wf_ls_finder *f = s.tp.pg.ctx->lsf;
        size_t tables = 0;
        for (size_t i = 0; f && i < f->nzones; ++i)
            if (f->zones[i]->index >= 0 && f->zones[i]->septable) tables += f->zones[i]->tab.frame.istable ? 1 : 0;
        EXPECT_EQ(tables, 1u) << sh.what;
    }
}

// A table whose last cell ends in a hyphenated word continued by the first
// word of the paragraph below: the joined word reads once, and the
// paragraph goes on after it. Fault: the table zone's join took the
// continuation, then the next zone started at it again and printed it a
// second time.
TEST(WfDriver, HyphenatedWordJoinedAcrossATableEndReadsOnce) {
    column_sheet s;
    const double cell = 66, gap = 12, pitch = 12, across = 4 * (cell + gap) - gap;
    double y = 700;
    for (int r = 0; r < 3; ++r, y -= pitch) s.words(column_sheet::text(u'P', r, 52), 72, y, 2.5, r < 2 ? across : 0);
    y -= pitch / 2;
    const std::vector<std::vector<int>> rows{{1, 1, 2, 1}, {1, 3, 2, 2}, {1, 2, 2, 3}};
    const char16_t caps[] = {u'A', u'B', u'C', u'D'};
    for (size_t r = 0; r < rows.size(); ++r) {
        int most = 0;
        for (int n : rows[r]) most = std::max(most, n);
        // drawn line by line across the row
        for (int j = 0; j < most; ++j)
            for (size_t k = 0; k < 4; ++k) {
                const int n = rows[r][k];
                if (j >= n) continue;
                std::vector<std::u16string> w{std::u16string{caps[k], static_cast<char16_t>(u'a' + r)}};
                if (j + 1 < n) w.insert(w.end(), {u"lorem", u"ipsum"});
                else if (r + 1 < rows.size() || k < 3) w.push_back(u"dolor");
                const double x = 72 + static_cast<double>(k) * (cell + gap);
                s.words(w, x, y - pitch * j, 2.5, j + 1 < n ? cell : 0);
                // the hyphenated word glyph by glyph, as a line end's hyphen is a run of its own
                if (j + 1 == n && w.size() == 1) s.tp.line(u"rectan-", x + 12.5, y - pitch * j);
            }
        y -= pitch * most + 4;
    }
    y -= pitch / 2;
    std::vector<std::u16string> first = column_sheet::text(u'Q', 0, 46);
    first.insert(first.begin(), u"gle");
    s.words(first, 72, y, 2.5, across);
    s.words(column_sheet::text(u'Q', 1, 30), 72, y - pitch, 2.5);
    s.order("ABCDPQ");
    const std::string &text = s.last;
    const size_t at = text.find("rectangle");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("gle", at + 9), std::string::npos) << text;
    EXPECT_LT(at, text.find("Qa")) << text;
    const wf_ls_finder *f = s.tp.pg.ctx->lsf;
    size_t tables = 0;
    for (size_t i = 0; f && i < f->nzones; ++i)
        if (f->zones[i]->index >= 0 && f->zones[i]->septable) tables += f->zones[i]->tab.frame.istable ? 1 : 0;
    EXPECT_EQ(tables, 1u) << text;
}

// A table of contents: section numbers, titles and subsection entries
// whose leaders run up to a column of page numbers, one number a line,
// is no table of wrapped cells. Fault: the numbers, the titles and the
// section numbers were taken for a table's columns, and each section's
// numbers came after all its entries.
TEST(WfDriver, TableOfContentsIsNoTableOfWrappedCells) {
    column_sheet s;
    double y = 700;
    int line = 0;
    for (int sec = 0; sec < 4; ++sec) {
        for (int sub = 0; sub < 3; ++sub, ++line, y -= 12) {
            const std::u16string tag{u'E', static_cast<char16_t>(u'a' + line)};
            std::vector<std::u16string> w;
            double x = 96;
            if (sub == 0)
                s.tp.run(tag, 72, y);  // the section's number; its title starts where entries do
            else
                w.push_back(tag);
            for (const char16_t *t : {u"lorem", u"ipsum"}) w.push_back(t);
            for (int d = 0; d < 40 - 2 * sub; ++d) w.push_back(u".");
            s.words(w, x, y, 2.5, 380);
            s.tp.run(std::u16string{u'P', static_cast<char16_t>(u'a' + line)}, 510, y);
        }
    }
    s.order("EP");
    EXPECT_EQ(wf_sep_table_rows(s.tp.pg.ctx, 1), 0u) << s.last;
}

// Columns of one page whose paragraphs are parted by blank lines, beside
// a column that ends higher or lower, or with a blank line in both at
// once: each column reads whole before the next. Rows of a table, parted
// by blank lines at once in every column, read row by row. Fault: the
// page was cut across at a blank line of the long column below the short
// column's end and read the top of the long column, the short column,
// then the rest.
TEST(WfDriver, ShortColumnBesideBlankLineGapsReadsColumnAfterColumn) {
    struct column {
        char16_t cap;
        int col;                 // its place across the page
        int first, last;         // rows, 12 units apart from the top
        std::vector<int> blank;  // rows left white
    };
    struct shape {
        const char *what;
        int ncols;
        std::vector<column> cols;
        const char *want;  // the columns' tags in reading order
    };
    const shape shapes[] = {
        {"short right column, gaps below its end", 2,
         {{u'L', 0, 0, 19, {6, 13}}, {u'R', 1, 0, 4, {}}},
         "LLLLLLLLLLLLLLLLLLRRRRR"},
        {"short right column, a gap above and below its end", 2,
         {{u'L', 0, 0, 19, {3, 12}}, {u'R', 1, 0, 7, {}}},
         "LLLLLLLLLLLLLLLLLLRRRRRRRR"},
        {"three columns, the last short, gaps in the first two", 3,
         {{u'L', 0, 0, 15, {5, 11}}, {u'M', 1, 0, 15, {8, 12}}, {u'R', 2, 0, 5, {}}},
         "LLLLLLLLLLLLLLMMMMMMMMMMMMMMRRRRRR"},
        {"short left column, gaps in the right one", 2,
         {{u'L', 0, 0, 4, {}}, {u'R', 1, 0, 19, {6, 13}}},
         "LLLLLRRRRRRRRRRRRRRRRRR"},
        {"two long columns, one blank line in both at once", 2,
         {{u'L', 0, 0, 15, {7}}, {u'R', 1, 0, 15, {7}}},
         "LLLLLLLLLLLLLLLRRRRRRRRRRRRRRR"},
        {"a table of three columns, rows of two lines", 3,
         {{u'L', 0, 0, 10, {2, 5, 8}}, {u'M', 1, 0, 10, {2, 5, 8}}, {u'R', 2, 0, 10, {2, 5, 8}}},
         "LLMMRRLLMMRRLLMMRRLLMMRR"},
    };
    for (const shape &sh : shapes) {
        column_sheet s;
        // the columns fill the width from 72 to 540, 14 units apart
        const double gutter = 14, width = (468 - gutter * (sh.ncols - 1)) / sh.ncols;
        const size_t n = static_cast<size_t>(width / 5);
        for (const column &c : sh.cols) {
            const double x = 72 + c.col * (width + gutter);
            for (int r = c.first; r <= c.last; ++r) {
                if (std::find(c.blank.begin(), c.blank.end(), r) != c.blank.end()) continue;
                s.words(column_sheet::text(c.cap, r, n), x, 700 - 12 * r, 3, r % 4 != 3 ? width : 0);
            }
        }
        EXPECT_EQ(s.order("LMR"), sh.want) << sh.what << ": " << s.last;
    }
}

// Columns only two or three lines tall, their lines of a few short words
// (headings over columns, a band above a box), between paragraphs across
// the page: each column reads whole before the next. A small table of two
// or three rows whose columns stand an em or so apart, or whose rows go on
// below at the row pitch with a cell left empty, reads row by row. A band
// of larger headings over a small table in each column, the tables' rows
// at baselines of their own, reads column after column too. Fault: a
// band's lines were read across its columns (too few lines and too few
// words a line for the page's separators); the headings over the tables
// were read across the band, as the band's strip was not known to run on
// between the tables.
TEST(WfDriver, ShortBandsOfColumnsReadColumnAfterColumn) {
    struct shape {
        const char *what;
        int cols, rows;
        double colw, gutter;  // column pitch minus gutter, and the gutter
        size_t chars;         // about this many characters a line
        bool table;           // rows read across: a table
        int empty = -1;       // a row below the band at the pitch whose last cell is empty
        int longer = 0;       // lines the last column runs on below the others
        int under = 0;        // the rows of a table of two cells under each column, the
                              // band's lines larger than its text
        int sections = 1;     // bands over their tables stacked one below the other
    };
    const shape shapes[] = {
        {"two columns, three lines", 2, 3, 150, 20, 24, false},
        {"three columns, two lines", 3, 2, 130, 15, 20, false},
        {"four columns, three lines, a few words each", 4, 3, 90, 12, 16, false},
        {"a three-row table, an em apart", 3, 3, 40, 10, 10, true},
        {"a two-row band going on as a table", 2, 2, 60, 30, 8, true, 2},
        {"two columns, two lines, the second running on three more", 2, 2, 45, 20, 12, false, -1,
         3},
        {"two larger lines over a table in each column", 2, 2, 110, 20, 14, false, -1, 0, 6},
        {"two short larger lines over a table in each column", 2, 2, 110, 20, 5, false, -1, 0, 6},
        {"three such sections stacked close", 2, 2, 110, 20, 5, false, -1, 0, 6, 3},
    };
    const char16_t caps[] = {u'L', u'M', u'N', u'R'};
    for (const shape &sh : shapes) {
        column_sheet s;
        double y = 700;
        for (int r = 0; r < 2; ++r, y -= 12) s.words(column_sheet::text(u'A', r, 90), 72, y, 2.5);
        y -= sh.under ? 20 : 6;
        std::string want = "AA";
        const int rows = sh.rows + (sh.empty >= 0 ? 1 : 0);
        for (int sec = 0; sec < sh.sections; ++sec) {
            for (int r = 0; r < rows + sh.longer; ++r)
                for (int k = 0; k < sh.cols; ++k) {
                    if (r == sh.empty && k == sh.cols - 1) continue;
                    if (r >= rows && k < sh.cols - 1) continue;
                    if (sh.under) {
                        // headings at 13, 20 apart
                        s.words(column_sheet::text(caps[k], r, sh.chars), 72 + k * (sh.colw + sh.gutter), y - 20 * r,
                                2.5, 0, 13);
                        continue;
                    }
                    s.words(column_sheet::text(caps[k], r, sh.chars), 72 + k * (sh.colw + sh.gutter), y - 12 * r, 2.5);
                }
            // the tables at 8: a header row on one baseline, then rows 10 apart
            // on the left and 11.5 apart, 3 lower, on the right
            if (sh.under) {
                y -= 20 * rows - 4;
                for (int k = 0; k < sh.cols; ++k) {
                    const double x = 72 + k * (sh.colw + sh.gutter) + 4;
                    for (int r = 0; r <= sh.under; ++r) {
                        const double ry = r == 0 ? y : y - (k ? 3 : 0) - (k ? 11.5 : 10) * r;
                        s.tp.run(column_sheet::text(caps[k], rows + r, 4)[0], x, ry, 8);
                        s.tp.run(column_sheet::text(caps[k], rows + r, 12)[1], x + 60, ry, 8);
                    }
                }
                y -= 12 * sh.under;
            }
            if (sh.table) {
                for (int r = 0; r < rows; ++r)
                    for (int k = 0; k < sh.cols; ++k)
                        if (r != sh.empty || k != sh.cols - 1) want += static_cast<char>(caps[k]);
            } else {
                for (int k = 0; k < sh.cols; ++k)
                    want += std::string(static_cast<size_t>(rows + (k == sh.cols - 1 ? sh.longer : 0) +
                                                            (sh.under ? sh.under + 1 : 0)),
                                        static_cast<char>(caps[k]));
            }
            // the next section's headings 22 under the tables' last rows
            if (sec + 1 < sh.sections) y -= 22;
        }
        y -= 12 * (rows + sh.longer) + 6;
        for (int r = 0; r < 2; ++r, y -= 12) s.words(column_sheet::text(u'P', r, 90), 72, y, 2.5);
        want += "PP";
        EXPECT_EQ(s.order("ALMNRP"), want) << sh.what << ": " << s.last;
    }
}

// Two columns of short lines beside a column of running text whose
// baselines fall between theirs (their own leading, rounded to alternate
// pitches as a browser lays them out), under a paragraph: each column
// reads whole, in turn. Fault: where the offset baselines merged, the
// table finder measured a row gap against the half-pitch offset, took the
// prose lines for cells begun late at each row's foot, and read the three
// columns across as a table.
TEST(WfDriver, ShortColumnsBesideTextOnItsOwnBaselinesAreNoTable) {
    column_sheet s;
    double y = 700;
    for (int r = 0; r < 3; ++r, y -= 12) s.words(column_sheet::text(u'P', r, 90), 72, y, 2.5, r < 2 ? 440 : 0);
    y -= 24;
    // the short columns' baselines, and the prose column's, 4.5 or 5.25 below them
    const double tops[] = {0, 12, 23.25, 35.25, 46.5, 58.5};
    const double text[] = {4.5, 16.5, 28.5, 39.75, 51.75};
    const size_t lens[] = {10, 10, 15, 9, 15, 8};
    std::string want = "PPP";
    for (int r = 0; r < 6; ++r) s.words(column_sheet::text(u'L', r, lens[r]), 72, y - tops[r], 2.5);
    want += "LLLLLL";
    for (int r = 0; r < 5; ++r) s.words(column_sheet::text(u'M', r, lens[(r + 3) % 6]), 196, y - tops[r], 2.5);
    want += "MMMMM";
    for (int r = 0; r < 5; ++r)
        s.words(column_sheet::text(u'R', r, 40), 322, y - text[r], 2.5, r < 4 ? 200 : 0);
    want += "RRRRR";
    EXPECT_EQ(s.order("LMPR"), want) << s.last;
    EXPECT_EQ(wf_sep_table_columns(s.tp.pg.ctx, 1), 0u);
}
