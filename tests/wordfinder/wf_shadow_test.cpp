// Shadow words, scattered words and the drop-cap repairs.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_word_maker.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"

namespace {

// Colour id 3 stands for text rendering mode 3 (invisible), others for 0.
int rendering(void *, int colorid) { return colorid == 3 ? 3 : 0; }

constexpr int VISIBLE = 0, INVISIBLE = 3;

bool all_runs(const wf_word *w, int32_t bits) {
    for (size_t i = 0; i < w->glyphcount; ++i)
        if ((w->glyphs[i].snip->flags & bits) != bits) return false;
    return true;
}

}  // namespace

TEST(WfShadow, DuplicateWords) {
    struct word {
        std::u16string text;
        double x, y;
        int colorid, line;
    };
    struct row {
        const char *name;
        word a, b;
        int dropped;  // 0 none, 1 a, 2 b
    };
    const row rows[] = {
        {"drawn twice 0.1 apart", {u"Hello", 72, 700, VISIBLE, 0}, {u"Hello", 72.1, 700, VISIBLE, 0}, 2},
        {"visible then invisible", {u"Hello", 72, 700, VISIBLE, 0}, {u"Hello", 72, 700, INVISIBLE, 0}, 2},
        // the design keeps the earlier word of one line, invisible or not
        {"invisible then visible", {u"Hello", 72, 700, INVISIBLE, 0}, {u"Hello", 72, 700, VISIBLE, 0}, 2},
        {"invisible on an earlier line", {u"Hello", 72, 700, INVISIBLE, 0}, {u"Hello", 72, 700.1, VISIBLE, 1}, 1},
        {"visible on an earlier line", {u"Hello", 72, 700, VISIBLE, 0}, {u"Hello", 72, 700.1, INVISIBLE, 1}, 2},
        {"apart", {u"Hello", 72, 700, VISIBLE, 0}, {u"Hello", 200, 700, VISIBLE, 0}, 0},
        {"half covered", {u"Hello", 72, 700, VISIBLE, 0}, {u"Hello", 84, 700, VISIBLE, 0}, 0},
        {"other text", {u"Hello", 72, 700, VISIBLE, 0}, {u"World", 72, 700, VISIBLE, 0}, 0},
        {"shorter inside longer", {u"Hello", 72, 700, VISIBLE, 0}, {u"ell", 77, 700, VISIBLE, 0}, 2},
        {"longer after shorter", {u"ell", 77, 700, VISIBLE, 0}, {u"Hello", 72, 700, VISIBLE, 0}, 1},
        {"one letter over its copy", {u"Hello", 72, 700, VISIBLE, 0}, {u"H", 72.05, 700, VISIBLE, 0}, 2},
        {"one letter beside it", {u"Hello", 72, 700, VISIBLE, 0}, {u"H", 74, 700, VISIBLE, 0}, 0},
        {"unknown characters", {u"\uFFFD\uFFFD", 72, 700, VISIBLE, 0}, {u"\uFFFD\uFFFD", 72, 700, VISIBLE, 0}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        pg.ctx->cb.textrendering = rendering;
        wf_word_maker m(pg);
        wf_word *A = m.word(m.text(r.a.text, r.a.x, r.a.y, 10, 0, 0, r.a.colorid), r.a.line);
        wf_word *B = m.word(m.text(r.b.text, r.b.x, r.b.y, 10, 0, 0, r.b.colorid), r.b.line);
        wf_word *words[] = {A, B};
        wf_check_words_overlapping(pg.ctx, words, 2);
        EXPECT_EQ(A->shadow, r.dropped == 1 ? 1 : 0);
        EXPECT_EQ(B->shadow, r.dropped == 2 ? 1 : 0);
        if (r.dropped) {
            wf_word *kept = r.dropped == 1 ? B : A;
            EXPECT_TRUE(kept->flags1 & WF_WORD_SHADOW_SURVIVOR);
            // equal texts: the survivor's glyphs are reported as shadowed
            if (r.a.text == r.b.text) EXPECT_TRUE(all_runs(kept, WF_SNIP_SHADOW));
        }
    }
}

TEST(WfShadow, CopyOfAPartMarksThatPart) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    wf_word *A = m.word(u"Hello", 72, 700);
    wf_word *B = m.word(u"ll", 82.1, 700);
    wf_word *words[] = {A, B};
    wf_check_words_overlapping(pg.ctx, words, 2);
    EXPECT_EQ(B->shadow, 1);
    std::string marks;
    for (size_t i = 0; i < A->glyphcount; ++i) marks += (A->glyphs[i].snip->flags & WF_SNIP_SHADOW) ? 'x' : '.';
    EXPECT_EQ(marks, "..xx.");
}

TEST(WfShadow, IndexMissesNoPair) {
    // A page of words, some drawn twice, some tall (turned upright), one
    // wide: the indexed check drops exactly what testing every pair drops.
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    std::vector<wf_word *> a, b;
    for (int set = 0; set < 2; ++set) {
        std::vector<wf_word *> &out = set ? b : a;
        for (int line = 0; line < 40; ++line) {
            const double y = 750 - 12 * line;
            for (int k = 0; k < 8; ++k) {
                const std::u16string t = k % 3 ? u"word" : u"wordy";
                out.push_back(m.word(t, 40 + 60 * k, y, 10, line));
                if ((line * 8 + k) % 7 == 0) out.push_back(m.word(t, 40.2 + 60 * k, y + 0.1, 10, line));
            }
        }
        const double up = std::numbers::pi / 2;
        for (int k = 0; k < 5; ++k) {
            std::vector<wf_snip *> runs;
            for (int c = 0; c < 10; ++c)
                runs.push_back(m.run({.text = u"v", .x = 590, .y = 100.0 + 5 * c + 60 * k, .alpha = up}));
            out.push_back(m.word(runs, 100 + k));
            out.push_back(m.word(runs, 100 + k));
        }
        out.push_back(m.word(u"wide wide wide wide wide wide wide wide wide wide wide wide", 30, 760, 10, 0));
    }
    wf_check_words_overlapping(pg.ctx, a.data(), a.size());
    for (size_t i = 0; i < b.size(); ++i) {
        if (wf_word_ext_of(b[i]).linkrole != -1 || b[i]->shadow) continue;
        for (size_t j = i + 1; j < b.size() && !b[i]->shadow; ++j) wf_check_words_pair_overlapping(pg.ctx, b[i], b[j]);
    }
    size_t dropped = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->shadow, b[i]->shadow) << i;
        dropped += a[i]->shadow;
    }
    EXPECT_GE(dropped, 45u + 5);
}

TEST(WfShadow, CopyFoundAmongManyOtherWords) {
    // The only copy on a page of different words: listed last but drawn
    // on the top line, or listed next to its word in a pile of words laid
    // over each other, more than the search looks through before it falls
    // back to its index.
    struct row {
        const char *name;
        int lines, pile;
    };
    const row rows[] = {{"copy listed last, drawn on top", 40, 0}, {"copy in a pile", 0, 3000}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        std::vector<wf_word *> words;
        // names of one length: none lies inside another
        auto name = [](int n) {
            std::u16string t = u"w0000";
            for (size_t i = 4; n; n /= 10, --i) t[i] = static_cast<char16_t>(u'0' + n % 10);
            return t;
        };
        words.push_back(m.word(u"copy", 40, 750, 10, 0));
        wf_word *copy = r.pile ? m.word(u"copy", 40.1, 750, 10, 0) : nullptr;
        if (copy) words.push_back(copy);
        for (int line = 0; line < r.lines; ++line)
            for (int k = 0; k < 8; ++k) words.push_back(m.word(name(line * 8 + k + 1), 100 + 60 * k, 750 - 12 * line, 10, line));
        for (int k = 0; k < r.pile; ++k) words.push_back(m.word(name(k + 1), 40, 750, 10, 0));
        if (!copy) words.push_back(copy = m.word(u"copy", 40.1, 750, 10, 0));
        wf_check_words_overlapping(pg.ctx, words.data(), words.size());
        size_t dropped = 0;
        for (const wf_word *w : words) dropped += w->shadow;
        EXPECT_EQ(dropped, 1u);
        EXPECT_EQ(copy->shadow, 1);
    }
}

TEST(WfShadow, SpacedLettersNeedNoIndex) {
    // Lines of one-letter words side by side, none touching: the sweep
    // proves that no pair is to be tested, however long the lines. With a
    // copy anywhere (listed first, on the next line's list amid its words,
    // over a line) it finds the pair, and the search drops what testing
    // every pair drops.
    struct extra {
        int line, k;    // the word it lies over
        double dx, dy;  // and how far from it
        int listed_line, listed_k;  // where it is listed (-1: first)
        std::u16string text;        // empty: the same letter
    };
    struct row {
        const char *name;
        std::vector<extra> extras;
        bool possible;
    };
    const row rows[] = {
        {"none", {}, false},
        {"copy listed first", {{9, 70, 0.05, 0, -1, -1, u""}}, true},
        {"copy listed on the next line, out of x order", {{6, 40, 0.1, 0.5, 7, 3, u""}}, true},
        {"copy at a line's right end listed at the start", {{11, 99, 0, 0, 11, 0, u""}}, true},
        {"word over a line", {{3, 10, 0.02, 0.1, 2, 60, u"fghij"}}, true},
    };
    constexpr int LINES = 12, PER_LINE = 100;
    const auto letter = [](int line, int k) { return std::u16string(1, static_cast<char16_t>(u'a' + (line * 7 + k) % 26)); };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        std::vector<wf_word *> set[2];
        for (std::vector<wf_word *> &out : set) {
            auto add_extras = [&](int line, int k) {
                for (const extra &e : r.extras)
                    if (e.listed_line == line && e.listed_k == k)
                        out.push_back(m.word(e.text.empty() ? letter(e.line, e.k) : e.text, 20 + 8 * e.k + e.dx,
                                             750 - 12 * e.line + e.dy, 10, e.listed_line < 0 ? 0 : e.listed_line));
            };
            add_extras(-1, -1);
            for (int line = 0; line < LINES; ++line)
                for (int k = 0; k < PER_LINE; ++k) {
                    add_extras(line, k);
                    out.push_back(m.word(letter(line, k), 20 + 8 * k, 750 - 12 * line, 10, line));
                }
        }
        std::vector<wf_word *> &a = set[0], &b = set[1];
        EXPECT_EQ(wf_detail::duplicates_possible(pg.ctx, a.data(), a.size()), r.possible);
        wf_check_words_overlapping(pg.ctx, a.data(), a.size());
        // every pair but those too far apart to touch (no word is wider
        // than 25 or taller than 10)
        for (size_t i = 0; i < b.size(); ++i)
            for (size_t j = i + 1; j < b.size() && !b[i]->shadow; ++j)
                if (std::fabs(b[i]->box.p[0].x - b[j]->box.p[0].x) < 40 &&
                    std::fabs(b[i]->box.p[0].y - b[j]->box.p[0].y) < 20)
                    wf_check_words_pair_overlapping(pg.ctx, b[i], b[j]);
        size_t dropped = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i]->shadow, b[i]->shadow) << i;
            dropped += a[i]->shadow;
        }
        EXPECT_EQ(dropped > 0, r.possible);
    }
}

TEST(WfShadow, LinesOfProseNeedNoSweep) {
    // Lines of words of one text, apart from each other, listed top down
    // or bottom up, upright or turned a quarter (read upwards), in one
    // column or two side by side: no pair is to be tested. A copy whose
    // box only touches its word's, where the next word would follow or
    // from below, edges included, is still a pair to test, listed next to
    // the word or, beside a second column, after all.
    struct row {
        const char *name;
        bool bottom_up, turned, columns;
        int copy;  // 0 none, 1 touching where the next word follows, 2 touching from below
        bool possible;
    };
    const row rows[] = {
        {"lines top down", false, false, false, 0, false},
        {"lines bottom up", true, false, false, 0, false},
        {"copy touching on the right", false, false, false, 1, true},
        {"copy touching from below", false, false, false, 2, true},
        {"turned lines", false, true, false, 0, false},
        {"turned copy touching above", false, true, false, 1, true},
        {"two columns", false, false, true, 0, false},
        {"two columns, copy touching on the right", false, false, true, 1, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        // a word read upwards: each letter's run a quarter turned, the
        // next one where it ends
        const auto turned = [&](double x, double y, int line) {
            std::vector<wf_snip *> runs;
            for (char16_t c : std::u16string(u"pen")) {
                runs.push_back(m.run({.text = std::u16string(1, c), .x = x, .y = y, .alpha = std::numbers::pi / 2}));
                y = runs.back()->end.y;
            }
            return m.word(runs, line);
        };
        const auto word = [&](double x, double y, int line) {
            return r.turned ? turned(x, y, line) : m.word(u"pen", x, y, 10, line);
        };
        std::vector<wf_word *> words;
        constexpr int LINES = 6;
        for (int c = 0; c < (r.columns ? 2 : 1); ++c)
            for (int i = 0; i < LINES; ++i) {
                const int line = r.bottom_up ? LINES - 1 - i : i;
                for (int k = 0; k < 5; ++k)
                    words.push_back(r.turned ? word(100 + 30 * line, 100 + 40 * k, line)
                                             : word(40 + 40 * k + 250 * c, 700 - 30 * line, line));
            }
        wf_word *A = words[0];
        const bas_rect ra = wf_box_rect(A->box);
        if (r.copy == 1) {
            wf_word *C = word(A->box.p[3].x, A->box.p[3].y, 0);
            if (r.turned)
                ASSERT_EQ(wf_box_rect(C->box).lly, ra.ury);
            else
                ASSERT_EQ(wf_box_rect(C->box).llx, ra.urx);
            if (r.columns)
                words.push_back(C);
            else
                words.insert(words.begin() + 1, C);
        } else if (r.copy == 2) {
            // after the line's last word, a line of its own
            wf_word *C = word(A->box.p[0].x, A->box.p[0].y - (ra.ury - ra.lly), 0);
            ASSERT_EQ(wf_box_rect(C->box).ury, ra.lly);
            words.insert(words.begin() + 5, C);
        }
        EXPECT_EQ(wf_detail::duplicates_possible(pg.ctx, words.data(), words.size()), r.possible);
    }
}

TEST(WfShadow, PunctuationTouchingAWordIsNoCandidate) {
    // Word text cuts a sentence's full stop or comma off into a word of its
    // own that touches the word before it: no letter of that word is a
    // copy of it, so the sweep leaves the search out. A letter laid over
    // its like in the word still is a candidate.
    struct row {
        const char *name;
        std::u16string word, mark;
        int over;  // the letter the mark lies over, -1: after the word
        bool possible;
    };
    const row rows[] = {
        {"full stop after a word with an n", u"pen", u".", -1, false},
        {"comma after a word with an l", u"all", u",", -1, false},
        {"digit after a word with a q", u"quiz", u"1", -1, false},
        {"letter over its copy", u"pen", u"n", 2, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        const std::vector<wf_snip *> runs = m.text(r.word, 72, 700);
        wf_word *A = m.word(runs);
        const double x = r.over < 0 ? A->box.p[3].x : runs[static_cast<size_t>(r.over)]->matrix.e;
        wf_word *B = m.word(m.text(r.mark, x, 700));
        wf_word *words[] = {A, B};
        EXPECT_EQ(wf_detail::duplicates_possible(pg.ctx, words, 2), r.possible);
    }
}

TEST(WfShadow, SweepFindsTheOneCopyOnCrowdedPages) {
    // Pages of words no two of which can match, at random places and sizes,
    // many laid over each other and on lines the sweep has long left, in
    // counts that are no power of two; with one word drawn twice, listed
    // anywhere, the sweep finds that pair and the search drops one of the
    // two, and without it the sweep proves no pair is to be tested.
    struct row {
        unsigned seed;
        int words;
        double height;  // of the band the words fall in
        bool copy;
    };
    const row rows[] = {{1, 37, 40, true},   {2, 300, 200, true}, {3, 1001, 600, true},
                        {4, 513, 60, true},  {5, 777, 300, true}, {6, 1001, 600, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.seed);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        unsigned x = r.seed;
        auto next = [&](unsigned mod) {
            x = x * 1103515245u + 12345u;
            return (x >> 8) % mod;
        };
        // names of one length: none lies inside another
        auto name = [](int n) {
            std::u16string t = u"w0000";
            for (size_t i = 4; n; n /= 10, --i) t[i] = static_cast<char16_t>(u'0' + n % 10);
            return t;
        };
        std::vector<wf_word *> words;
        const int copied = static_cast<int>(next(r.words)), listed = static_cast<int>(next(r.words));
        wf_word *original = nullptr, *copy = nullptr;
        for (int i = 0; i < r.words; ++i) {
            const double px = 20 + next(4000) / 10.0, py = 700 - r.height * next(1000) / 1000.0;
            const double size = 4 + next(20);
            const int line = static_cast<int>(next(50));
            words.push_back(m.word(name(i + 1), px, py, size, line));
            if (i == copied) {
                original = words.back();
                if (r.copy) copy = m.word(name(i + 1), px + 0.05, py, size, line);
            }
        }
        if (copy) words.insert(words.begin() + listed, copy);
        EXPECT_EQ(wf_detail::duplicates_possible(pg.ctx, words.data(), words.size()), r.copy);
        wf_check_words_overlapping(pg.ctx, words.data(), words.size());
        size_t dropped = 0;
        for (const wf_word *w : words) dropped += w->shadow;
        EXPECT_EQ(dropped, r.copy ? 1u : 0u);
        if (copy) EXPECT_TRUE(copy->shadow || original->shadow);
    }
}

TEST(WfScattered, MergeTable) {
    struct piece {
        std::u16string text;
        double gap;     // before it, beyond the character spacing
        double rise;    // of its baseline
        int fontid;
        double tracking;  // character spacing of its glyphs
    };
    struct row {
        const char *name;
        std::vector<piece> pieces;
        std::vector<std::u16string> expect;  // texts of the words left
    };
    const std::vector<row> rows = {
        {"tracked letters", {{u"W", 0, 0, 0, 4}, {u"o", 0, 0, 0, 4}, {u"r", 0, 0, 0, 4}, {u"d", 0, 0, 0, 4}},
         {u"Word", u"", u"", u""}},
        {"tracked words", {{u"W", 0, 0, 0, 4}, {u"e", 0, 0, 0, 4}, {u"g", 5, 0, 0, 4}, {u"o", 0, 0, 0, 4}},
         {u"We", u"", u"go", u""}},
        {"font change inside a word", {{u"Hel", 0, 0, 0, 0}, {u"lo", 0, 0, 1, 0}}, {u"Hello", u""}},
        {"real gap", {{u"Hel", 0, 0, 0, 0}, {u"lo", 3, 0, 1, 0}}, {u"Hel", u"lo"}},
        {"raised off the line", {{u"Hel", 0, 0, 0, 0}, {u"lo", 0, 6, 0, 0}}, {u"Hel", u"lo"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        std::vector<wf_word *> words;
        double x = 72;
        for (const piece &p : r.pieces) {
            x += p.gap;
            std::vector<wf_snip *> runs = m.text(p.text, x, 700 + p.rise, 10, p.tracking, p.fontid);
            x = runs.back()->end.x + p.tracking;
            words.push_back(m.word(runs));
        }
        const int merges = wf_merge_scattered_words(pg.ctx, words.data(), words.size());
        std::vector<std::u16string> texts;
        for (const wf_word *w : words) texts.push_back(wf_word_text(w));
        EXPECT_EQ(texts, r.expect);
        int empty = 0;
        for (const auto &t : texts) empty += t.empty();
        EXPECT_EQ(merges, empty);
    }
}

TEST(WfScattered, WordsThatNeverJoin) {
    // pieces that would join by their gap but differ in what they are
    struct row {
        const char *name;
        void (*change)(wf_word *B);
    };
    const row rows[] = {
        {"dropped", [](wf_word *B) { B->shadow = 1; }},
        {"artifact", [](wf_word *B) { B->flags1 |= 0x8000000; }},
        {"cover object", [](wf_word *B) { B->flags2 |= 0x100000; }},
        {"superscript", [](wf_word *B) { B->glyphs[0].snip->flags |= WF_SNIP_SUPERSCRIPT; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        wf_word *A = m.word(u"Hel", 72, 700);
        wf_word *B = m.word(u"lo", 87, 700);
        wf_word *words[] = {A, B};
        EXPECT_EQ(wf_need_merge_words(pg.ctx, A, B, 0, 1), 1);
        r.change(B);
        EXPECT_EQ(wf_merge_scattered_words(pg.ctx, words, 2), 0);
        EXPECT_EQ(wf_word_text(A), u"Hel");
    }
}

TEST(WfScattered, ConcatenationLeavesOutRepeatedGlyphs) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    // a copy of a word whose every glyph repeats the first: nothing of it
    // is appended (the text would otherwise read HelloHello)
    wf_word *A = m.word(u"Hello", 72, 700);
    wf_word *B = m.word(u"Hello", 72.1, 700);
    for (size_t i = 0; i < B->glyphcount; ++i) B->glyphs[i].snip->flags |= WF_SNIP_SHADOW_COPY;
    wf_concatenate_words(pg.ctx, A, B);
    EXPECT_EQ(wf_word_text(A), u"Hello");
    EXPECT_EQ(A->glyphcount, 5u);
    EXPECT_EQ(wf_word_text(B), u"");

    // a piece drawn over the word's end and going on: its copied glyphs are
    // marked while the merge is decided, and only the rest is appended
    wf_word *C = m.word(u"Hello", 72, 650);
    wf_word *D = m.word(u"lo!", 87.1, 650);
    ASSERT_EQ(wf_need_merge_words(pg.ctx, C, D, 0, 1), 1);
    EXPECT_TRUE(D->glyphs[0].snip->flags & WF_SNIP_SHADOW_COPY);
    EXPECT_TRUE(D->glyphs[1].snip->flags & WF_SNIP_SHADOW_COPY);
    EXPECT_TRUE(C->glyphs[3].snip->flags & WF_SNIP_SHADOW);
    wf_concatenate_words(pg.ctx, C, D);
    EXPECT_EQ(wf_word_text(C), u"Hello!");
    EXPECT_EQ(C->glyphcount, 6u);
    EXPECT_DOUBLE_EQ(C->box.p[3].x, D->box.p[3].x);
}

// The word record keeps what the later passes read of its first run; a
// merge that changes the first run or adds runs of another size keeps it.
TEST(WfScattered, MergedWordKeepsItsFirstRunFacts) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    auto same_as_run = [](const wf_word *w) {
        const wf_snip *s = w->glyphs[0].snip;
        EXPECT_EQ(wf_word_first_run(w), s);
        EXPECT_EQ(wf_word_first_class(w), s->classword);
        EXPECT_EQ(wf_word_first_spacewidth(w), s->spacewidth);
    };
    wf_word *A = m.word(m.text(u"Hel", 72, 700, 10));
    same_as_run(A);
    EXPECT_FALSE(A->mixedsizes);
    wf_concatenate_words(pg.ctx, A, m.word(m.text(u"lo", 87, 700, 10)));
    EXPECT_FALSE(A->mixedsizes);
    wf_concatenate_words(pg.ctx, A, m.word(m.text(u"!", 97, 700, 12)));
    EXPECT_TRUE(A->mixedsizes);

    // a word without runs takes the first run of what is appended
    wf_word *E = m.word({});
    EXPECT_EQ(wf_word_first_run(E), nullptr);
    wf_concatenate_words(pg.ctx, E, m.word(m.text(u"(1", 72, 650, 10)));
    same_as_run(E);
    EXPECT_EQ(wf_word_first_class(E) & WF_CLASS_PUNCT, WF_CLASS_PUNCT);
}

TEST(WfDropcap, SuperscriptTakenForDropcap) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    // the huge-capital mark on a two-letter word's last glyph moves to its first
    wf_word *two = m.word(u"Ab", 72, 700);
    two->glyphs[1].snip->flags |= WF_SNIP_DROPCAP;
    // inside a longer word it is taken back, and the glyph after it is raised
    wf_word *four = m.word(u"xyzw", 72, 650);
    four->glyphs[1].snip->flags |= WF_SNIP_DROPCAP;
    wf_fix_superscript_as_dropcap(pg.ctx);
    EXPECT_TRUE(two->glyphs[0].snip->flags & WF_SNIP_DROPCAP);
    EXPECT_FALSE(two->glyphs[1].snip->flags & WF_SNIP_DROPCAP);
    EXPECT_FALSE(four->glyphs[1].snip->flags & WF_SNIP_DROPCAP);
    EXPECT_TRUE(four->glyphs[2].snip->flags & WF_SNIP_SUPERSCRIPT);
    EXPECT_FALSE(four->glyphs[3].snip->flags & WF_SNIP_SUPERSCRIPT);
}

TEST(WfDropcap, DropcapTakenForSuperscript) {
    // a 30-point initial beside 10-point text: below dropcapsize 35, so the
    // line stage saw none; with the options scaled by 0.6 (21, ratio 2.4)
    // it is a drop cap and the text after it is no superscript
    for (double initial : {30.0, 15.0}) {
        SCOPED_TRACE(initial);
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        ASSERT_EQ(pg.add({.text = u"T", .x = 72, .y = 700, .size = initial}), 0);
        const double x = 72 + initial / 2 + 1;
        ASSERT_EQ(pg.add({.text = u"h", .x = x, .y = 700}), 0);
        ASSERT_EQ(pg.add({.text = u"e", .x = x + 5, .y = 700}), 0);
        ASSERT_EQ(pg.finish(), 0);
        ASSERT_EQ(wf_get_number_snip_lines(pg.ctx), 1u);
        ASSERT_EQ(wf_get_num_snips_in_line(pg.ctx, 0), 3u);
        for (long j = 1; j < 3; ++j) wf_get_snip_from_line(pg.ctx, 0, j)->flags |= WF_SNIP_SUPERSCRIPT;
        wf_get_snip_from_line(pg.ctx, 0, 0)->flags &= ~WF_SNIP_DROPCAP;
        wf_fix_dropcap_as_superscript(pg.ctx, 0, 1);
        const bool big = initial > 21;
        const int32_t cap = wf_get_snip_from_line(pg.ctx, 0, 0)->flags;
        EXPECT_EQ((cap & WF_SNIP_DROPCAP) != 0, big);
        EXPECT_EQ((cap & WF_SNIP_DROPCAP_CONFIRMED) != 0, big);
        for (long j = 1; j < 3; ++j)
            EXPECT_EQ((wf_get_snip_from_line(pg.ctx, 0, j)->flags & WF_SNIP_SUPERSCRIPT) != 0, !big) << j;
        EXPECT_EQ(pg.ctx->opts.dropcapsize, 35);
        EXPECT_EQ(pg.ctx->opts.dropcapratio, 4);
        // out of range: nothing
        wf_fix_dropcap_as_superscript(pg.ctx, 7, 1);
        wf_fix_dropcap_as_superscript(pg.ctx, 0, 99);
    }
}

TEST(WfShadow, ZoneNumbers) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    wf_word *a = m.word(m.text(u"a", 72, 700), 0, 1), *b = m.word(m.text(u"b", 90, 700), 0, 2),
            *c = m.word(m.text(u"c", 99, 700), 0, 2);
    wf_update_word_zone_index(pg.ctx, 1, 0);  // zone 2 joins zone 1
    EXPECT_EQ(a->zone, 1);
    EXPECT_EQ(b->zone, 1);
    EXPECT_EQ(c->zone, 1);
    wf_update_word_vect_zone_index(pg.ctx, 0, 4);
    EXPECT_EQ(wf_word_ext_of(b).cellids[5], 5);
    wf_update_word_zone_index(pg.ctx, 0, 0);
    EXPECT_EQ(a->zone, 1);
}

TEST(WfScattered, PiecesCutByClasses) {
    // a piece cut off by the Unicode classes joins only as a digit after
    // digits or punctuation after punctuation, and never the word drawn
    // right after a space
    struct row {
        const char16_t *a, *b;
        uint8_t classbreak;
        int32_t a_flags;
        int in_line;
        int expect;
    };
    const row rows[] = {
        {u"12", u"3", WF_BREAK_PUNCT, 0, 0, 1},
        {u"12", u",", WF_BREAK_PUNCT, 0, 0, 0},
        {u"ab", u"c", WF_BREAK_PUNCT, 0, 0, 0},
        {u"(.", u")", WF_BREAK_PUNCT, 0, 0, 1},
        {u"12", u"3", WF_BREAK_SPACE, 0, 0, 0},
        {u"12", u"3", WF_BREAK_SPACE, 0x40, 1, 1},  // a label in its line is left to the geometry
        {u"ab", u"c", WF_BREAK_NONE, 0, 0, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.a, r.a + 2) + " " + std::to_string(r.classbreak));
        wf_page pg("");
        ASSERT_TRUE(pg.ctx);
        wf_word_maker m(pg);
        wf_word *A = m.word(r.a, 72, 700);
        wf_word *B = m.word(r.b, 82, 700);
        A->classbreak = r.classbreak;
        A->flags1 |= r.a_flags;
        EXPECT_EQ(wf_need_merge_words(pg.ctx, A, B, r.in_line, 1), r.expect);
    }
}
