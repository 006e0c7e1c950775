// What a word record and a glyph entry read from their runs instead of
// holding copies: the values read back bit for bit, follow the run where
// the copy would have, and stay put where the run moves on without them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_word_step.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_words.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const bas_vector &a, const bas_vector &b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y); }

bas_vector apply(const bas_matrix &m, const bas_vector &p) {
    return bas_vector{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// A page whose runs are added as given, cut into words.
struct formed_page {
    wf_page pg;
    formed_page(const wf_page_setup &setup, const std::vector<wf_glyph_setup> &runs) : pg("", setup) {
        EXPECT_NE(pg.ctx, nullptr) << pg.message;
        if (!pg.ctx) return;
        for (const wf_glyph_setup &g : runs) EXPECT_EQ(pg.add(g), 0);
        EXPECT_EQ(pg.finish(), 0);
        EXPECT_EQ(raised(pg.core(), [&] { wf_run_word_step(pg.ctx); }), 0);
    }
    size_t count() const { return pg.ctx ? pg.ctx->words.count : 0; }
    wf_word *word(size_t i) const { return pg.ctx->words.words[i]; }
};

}  // namespace

// An end that is the run's reads from the run; any other, a signed zero
// or one bit apart included, is kept as given; a copy of the entry keeps
// its value when the original is set again or the run moves.
TEST(WfWordRecord, GlyphEndReadsBackBitForBit) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr) << pg.message;
    wf_snip run = pg.glyph({.text = u"a", .x = 10, .y = 0});
    run.end = bas_vector{15, 0.0};
    struct {
        const char *name;
        bas_vector end;
        bool fromrun;
    } cases[] = {
        {"the run's end", {15, 0.0}, true},
        {"a negative zero", {15, -0.0}, false},
        {"one bit apart", {std::nextafter(15.0, 16.0), 0.0}, false},
        {"moved onto a baseline", {15, 3.5}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        wf_word_glyph g{{10, 0}, &run, 0, 1, 0, 0};
        wf_glyph_set_end(pg.ctx, &g, c.end);
        EXPECT_EQ(g.endslot == 0, c.fromrun);
        EXPECT_TRUE(same_bits(wf_glyph_end(pg.ctx, g), c.end));
        const wf_word_glyph copy = g;
        wf_glyph_set_end(pg.ctx, &g, bas_vector{99, 99});
        EXPECT_TRUE(same_bits(wf_glyph_end(pg.ctx, copy), c.end));
        // a run that moves takes the ends read from it along
        const bas_vector was = run.end;
        run.end = bas_vector{20, 0};
        EXPECT_TRUE(same_bits(wf_glyph_end(pg.ctx, copy), c.fromrun ? run.end : c.end));
        run.end = was;
    }
    // kept whatever the run holds
    wf_word_glyph k{{10, 0}, &run, 0, 1, 0, 0};
    wf_glyph_keep_end(pg.ctx, &k, run.end);
    EXPECT_NE(k.endslot, 0u);
    run.end = bas_vector{30, 0};
    EXPECT_TRUE(same_bits(wf_glyph_end(pg.ctx, k), bas_vector{15, 0.0}));
    EXPECT_EQ((wf_word_glyph{}.formation()), 0);
    EXPECT_EQ((wf_word_glyph{{}, &run, 0, 1, 0, 0}.formation()), 1);
    EXPECT_EQ((wf_word_glyph{{}, &run, 0, 3, 0, 0}.formation()), 2);
}

// A run cut at its own space gives two words that share it. On a turned
// page each word is turned back with its entries, the run once per word:
// each entry's end comes back once, as its word's box does, not with the
// run's second turn.
TEST(WfWordRecord, SharedRunEndsTurnBackOncePerWord) {
    formed_page fp({.rotate = 90}, {{.text = u"ab cd", .x = 100, .y = 300, .alpha = std::numbers::pi / 2, .advance = 2500}});
    ASSERT_EQ(fp.count(), 2u);
    wf_word *A = fp.word(0), *B = fp.word(1);
    ASSERT_EQ(A->glyphs[0].snip, B->glyphs[0].snip);
    const bas_vector ea = wf_glyph_end(fp.pg.ctx, A->glyphs[0]), eb = wf_glyph_end(fp.pg.ctx, B->glyphs[0]);
    const bas_matrix &Minv = fp.pg.ctx->rotinv;
    wf_back_rotate_word(fp.pg.ctx, WF_FRAME_ROTATED, A);
    wf_back_rotate_word(fp.pg.ctx, WF_FRAME_ROTATED, B);
    EXPECT_TRUE(same_bits(wf_glyph_end(fp.pg.ctx, A->glyphs[0]), apply(Minv, ea)));
    EXPECT_TRUE(same_bits(wf_glyph_end(fp.pg.ctx, B->glyphs[0]), apply(Minv, eb)));
}

// The first run's facts, the font id, include box and sizes come from the
// word's runs: as the run holds them now (a run whose class bits change
// after the words are formed changes them for every word it starts), and
// a word without runs reads the record's own values.
TEST(WfWordRecord, WordFieldsReadFromItsRuns) {
    formed_page fp({}, {{.text = u"ab cd", .x = 100, .y = 700, .size = 10, .advance = 2500, .fontid = 2},
                        {.text = u"E", .x = 125, .y = 700, .size = 14, .fontid = 3}});
    ASSERT_EQ(fp.count(), 2u);
    wf_word *A = fp.word(0), *B = fp.word(1);
    wf_snip *r = A->glyphs[0].snip;
    ASSERT_EQ(B->glyphs[0].snip, r);
    struct {
        const char *name;
        const wf_word *w;
        int fontid;
        double fontsize;
    } cases[] = {{"one run", A, 2, 10}, {"two runs of two sizes, the later dominant", B, 2, 14}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wf_word_first_run(c.w), r);
        EXPECT_EQ(wf_word_fontid(c.w), c.fontid);
        EXPECT_EQ(wf_word_includebox(c.w), r->includebox);
        EXPECT_TRUE(same_bits(wf_word_first_spacewidth(c.w), r->spacewidth));
        EXPECT_EQ(wf_word_fontsize(c.w), c.fontsize);
        EXPECT_TRUE(same_bits(wf_word_stripsize(c.w), c.w->glyphs[c.w->dominant].snip->boxfontsize()));
    }
    EXPECT_FALSE(A->mixedsizes);
    EXPECT_TRUE(B->mixedsizes);
    r->classword |= WF_CLASS_REMOVED;
    EXPECT_TRUE(wf_word_first_class(A) & WF_CLASS_REMOVED);
    EXPECT_TRUE(wf_word_first_class(B) & WF_CLASS_REMOVED);

    // sizes set apart from the dominant run, bit for bit, and back
    wf_word_set_sizes(fp.pg.ctx, B, -0.0, 12.5);
    EXPECT_TRUE(same_bits(wf_word_fontsize(B), -0.0));
    EXPECT_TRUE(same_bits(wf_word_stripsize(B), 12.5));
    const wf_snip *d = B->glyphs[B->dominant].snip;
    wf_word_set_sizes(fp.pg.ctx, B, d->fontsize(), d->boxfontsize());
    EXPECT_EQ(wf_word_ext_of(B).ownsizes, 0);
    EXPECT_TRUE(same_bits(wf_word_fontsize(B), 14.0));

    wf_word *E = nullptr;
    wf_create_word(fp.pg.ctx, &E);
    EXPECT_EQ(wf_word_first_run(E), nullptr);
    EXPECT_EQ(wf_word_fontid(E), -1);
    EXPECT_EQ(wf_word_includebox(E), 0);
    EXPECT_EQ(wf_word_fontsize(E), 0);
    EXPECT_EQ(wf_word_stripsize(E), 0);
    EXPECT_EQ(wf_word_first_class(E), 0u);
    EXPECT_EQ(wf_word_first_vertical(E), 0);
    // runs appended to a word made without one leave its font id as it was
    wf_concatenate_words(fp.pg.ctx, E, A);
    EXPECT_EQ(wf_word_first_run(E), r);
    EXPECT_EQ(wf_word_fontid(E), -1);
}

// Fonts are numbered from 0 in the order their ids first start a word.
TEST(WfWordRecord, FontNumberFollowsFirstAppearance) {
    formed_page fp({}, {{.text = u"a", .x = 100, .y = 700, .fontid = 7},
                        {.text = u"b", .x = 120, .y = 700, .fontid = 3},
                        {.text = u"c", .x = 140, .y = 700, .fontid = 7},
                        {.text = u"d", .x = 160, .y = 700, .fontid = 5}});
    ASSERT_EQ(fp.count(), 4u);
    const int want[] = {0, 1, 0, 2};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(wf_word_fontnumber(fp.pg.ctx, fp.word(i)), want[i]) << i;
    wf_word *E = nullptr;
    wf_create_word(fp.pg.ctx, &E);
    EXPECT_EQ(wf_word_fontnumber(fp.pg.ctx, E), 0);
}
