// Boxes, segment crossings and the /Rotate frame of the word finder.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_lines.h"

namespace {

constexpr double PI = std::numbers::pi;

TEST(WfGeom, NormalizeBoxTurnsTheCornerOrder) {
    const wf_box upright = wf_get_box_from_rc({0, 0, 10, 5});
    wf_box out;
    EXPECT_EQ(wf_normalize_box(upright, &out), 4);
    // clockwise from the upper-left corner: one turn
    const wf_box clockwise{{upright.p[1], upright.p[2], upright.p[3], upright.p[0]}};
    EXPECT_EQ(wf_normalize_box(clockwise, &out), 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.p[i].x, upright.p[i].x);
    const wf_box flat{{{1, 1}, {1, 1}, {1, 1}, {1, 1}}};
    EXPECT_EQ(wf_normalize_box(flat, &out), 0);
    EXPECT_EQ(out.p[2].x, 1);
}

TEST(WfGeom, ContainsAndUnion) {
    const wf_box big = wf_get_box_from_rc({0, 0, 10, 10}), small = wf_get_box_from_rc({2, 2, 3, 3});
    bas_rect r{};
    EXPECT_EQ(wf_box_contains(big, small, &r), 2);
    EXPECT_EQ(r.urx, 3);
    EXPECT_EQ(wf_box_contains(small, big, &r), 1);
    EXPECT_EQ(wf_box_contains(small, wf_get_box_from_rc({5, 5, 6, 6}), nullptr), 0);
    wf_box u = small;
    wf_get_box_union(&u, wf_get_box_from_rc({5, -1, 6, 2}), nullptr);
    EXPECT_EQ(u.p[0].y, -1);
    EXPECT_EQ(u.p[2].x, 6);
    EXPECT_EQ(u.p[2].y, 3);
    // in a quarter-turned frame the union is taken upright and turned back
    const bas_matrix quarter{0, 1, -1, 0, 0, 0};
    wf_box a, b;
    wf_transform_box(quarter, wf_get_box_from_rc({0, 0, 2, 1}), &a);
    wf_transform_box(quarter, wf_get_box_from_rc({3, 0, 4, 1}), &b);
    wf_get_box_union(&a, b, &quarter);
    EXPECT_DOUBLE_EQ(wf_box_square(&quarter, a, PI / 2), 4.0);
}

TEST(WfGeom, LineIntersectTolerances) {
    const struct {
        bas_vector s1[2], s2[2];
        int crosses;
    } rows[] = {
        {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, 1},          // an X
        {{{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, 0},            // parallel
        {{{0, 0}, {10, 0}}, {{10.4, -5}, {10.4, 5}}, 1},      // 0.4 beyond the end: within 0.5
        {{{0, 0}, {10, 0}}, {{10.6, -5}, {10.6, 5}}, 0},      // 0.6 beyond
        {{{0, 0}, {0.5, 0}}, {{0.54, -0.5}, {0.54, 0.5}}, 1},  // short segments: 0.05
        {{{0, 0}, {0.5, 0}}, {{0.56, -0.5}, {0.56, 0.5}}, 0},
    };
    for (const auto &r : rows) {
        bas_vector at{};
        EXPECT_EQ(wf_get_line_intersect(&at, r.s1, r.s2), r.crosses) << r.s2[0].x;
    }
    bas_vector at{};
    const bas_vector a[2] = {{0, 0}, {10, 10}}, b[2] = {{0, 10}, {10, 0}};
    wf_get_line_intersect(&at, a, b);
    EXPECT_DOUBLE_EQ(at.x, 5);
    EXPECT_DOUBLE_EQ(at.y, 5);
}

// While zones form, two upright rectangles cross as the general routine
// crosses them: the same pair with one side tilted by a hair (which takes
// the general path) gives the same code and nearly the same hull, at the
// tolerances' edges too.
TEST(WfGeom, UprightBoxesCrossAsTiltedOnesDo) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr);
    const struct {
        bas_rect a, b;
        const char *what;
    } rows[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, "corners overlap"},
        {{0, 0, 10, 10}, {2, -3, 8, 13}, "b across a's top and bottom"},
        {{0, 0, 10, 10}, {-3, 2, 13, 8}, "b across a's sides"},
        {{0, 0, 10, 10}, {1, 10.3, 9, 20}, "gap of 0.3 under the tolerance of 0.5"},
        {{0, 0, 10, 10}, {1, 10.7, 9, 20}, "gap of 0.7 over it"},
        {{0, 0, 0.5, 0.5}, {0.2, 0.53, 0.4, 0.9}, "small boxes: 0.03 under 0.05"},
        {{0, 0, 0.5, 0.5}, {0.2, 0.58, 0.4, 0.9}, "0.08 over it"},
        {{0, 0, 10, 10}, {10.2, 2, 20, 8}, "side by side"},
        {{0, 0, 5, 1e-5}, {4.99999, 0.01, 5.00001, 0.02}, "a crossing too thin to count"},
    };
    for (int phase : {3, 4})
        for (const auto &r : rows) {
            pg.ctx->phase = phase;
            const wf_box a = wf_get_box_from_rc(r.a), b = wf_get_box_from_rc(r.b);
            wf_box tilted = a;
            tilted.p[1].x += 1e-9;
            wf_box got{}, want{};
            EXPECT_EQ(wf_is_box_intersect2(pg.ctx, a, b, &got), wf_is_box_intersect2(pg.ctx, tilted, b, &want))
                << r.what;
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(got.p[i].x, want.p[i].x, 1e-6) << r.what;
                EXPECT_NEAR(got.p[i].y, want.p[i].y, 1e-6) << r.what;
            }
        }
}

TEST(WfGeom, RotateMatrices) {
    bas_matrix M, Minv;
    wf_set_rotate_matrix(&M, &Minv, PI / 2, 612, 792);
    EXPECT_EQ(M.a, 0);
    EXPECT_EQ(M.b, 1);
    EXPECT_EQ(M.c, -1);
    EXPECT_EQ(M.d, 0);
    EXPECT_EQ(M.e, 792);
    EXPECT_EQ(M.f, 0);
    for (double angle : {PI / 2, PI, 3 * PI / 2, -PI / 2}) {
        wf_set_rotate_matrix(&M, &Minv, angle, 612, 792);
        bas_matrix R;
        zep_bas_multiply_matrix3(&R, &M, &Minv);
        EXPECT_TRUE(zep_bas_is_identity_matrix(&R)) << angle;
    }
    wf_set_rotate_matrix(&M, &Minv, 0.3, 612, 792);
    EXPECT_TRUE(zep_bas_is_identity_matrix(&M));
}

TEST(WfGeom, HyphenSetAndTexts) {
    test_core core;
    bas_us_holder s(zep_bas_us_new(core, nullptr, 0));
    for (int u : {0x2D, 0xAD, 0xFF65}) {
        zep_bas_us_shorten(s.get(), 0);
        wf_append_ucval(s.get(), u);
        EXPECT_EQ(wf_is_char_in_hyphen_set(s.get(), 0), 1) << u;
    }
    for (int u : {0x2212, 0x2C, 0x2E}) {
        zep_bas_us_shorten(s.get(), 0);
        wf_append_ucval(s.get(), u);
        EXPECT_EQ(wf_is_char_in_hyphen_set(s.get(), 0), 0) << u;
    }
    EXPECT_EQ(wf_is_char_in_hyphen_set(s.get(), 5), 0);
    bas_us_holder t(zep_bas_us_dup(s.get()));
    EXPECT_EQ(wf_same_us_text(s.get(), t.get()), 1);
    wf_append_ucval(t.get(), 0xFFFD);
    wf_append_ucval(s.get(), 0xFFFD);
    EXPECT_EQ(wf_same_us_text(s.get(), t.get()), 0);
}

// A run on a /Rotate 90 page turned into the upright frame and back is the
// run it was.
TEST(WfGeom, RotateSnippetThereAndBack) {
    wf_page pg("", {.rotate = 90});
    ASSERT_NE(pg.ctx, nullptr);
    wf_snip_in s = pg.glyph({.text = u"a", .x = 100, .y = 200, .alpha = PI / 2});
    const wf_snip before = s;
    wf_rotate_snippet(pg.ctx, &s, 1);
    EXPECT_EQ(s.matrix.e, before.matrix.e);  // not marked: untouched
    s.frameflag |= WF_FRAME_ROTATED;
    wf_rotate_snippet(pg.ctx, &s, 1);
    EXPECT_NEAR(s.alpha, PI, 1e-12);
    EXPECT_NEAR(s.fsvec.x, 0, 1e-12);
    EXPECT_NEAR(s.fsvec.y, -10, 1e-12);
    wf_rotate_snippet(pg.ctx, &s, 0);
    EXPECT_NEAR(s.matrix.e, before.matrix.e, 1e-9);
    EXPECT_NEAR(s.matrix.f, before.matrix.f, 1e-9);
    EXPECT_NEAR(s.end.x, before.end.x, 1e-9);
    EXPECT_NEAR(s.end.y, before.end.y, 1e-9);
    EXPECT_NEAR(s.alpha, before.alpha, 1e-12);
    EXPECT_NEAR(s.fsvec.x, before.fsvec.x, 1e-12);
}

// The record keeps of the rotation matrix only its upper row and two signs,
// and of the box-height vector only whether it is scaled for a drop cap:
// through any sequence of quarter turns what it gives back is bit for bit
// what the whole matrix and vector, turned along, would hold (signed zeros
// included).
TEST(WfGeom, DerivedRotationAndBoxSurviveQuarterTurns) {
    const auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
    for (int rotate : {90, 180, 270}) {
        for (double alpha : {0.0, PI / 2, 0.3, -2.5, PI, -PI / 2}) {
            for (bool scaled : {false, true}) {
                SCOPED_TRACE(testing::Message() << rotate << " " << alpha << " " << scaled);
                wf_page pg("", {.rotate = rotate});
                ASSERT_NE(pg.ctx, nullptr);
                wf_snip_in s = pg.glyph({.text = u"a", .x = 100, .y = 200, .size = 12, .alpha = alpha});
                const double ca = std::cos(alpha), sa = std::sin(alpha);
                s.set_rotation(bas_matrix{ca, sa, -sa, ca, s.matrix.e, s.matrix.f});
                s.fsvec = bas_vector{-sa * 12, ca * 12};
                if (scaled) s.shape = static_cast<uint8_t>(s.shape | WF_SHAPE_BOX_SCALED);
                s.frameflag |= WF_FRAME_ROTATED;
                // the record as a whole matrix and vector would hold it
                bas_matrix rot{ca, sa, -sa, ca, s.matrix.e, s.matrix.f};
                bas_vector box = scaled ? bas_vector{0.8 * s.fsvec.x, 0.8 * s.fsvec.y} : s.fsvec;
                const double boxsize = scaled ? std::hypot(box.x, box.y) : s.fontsize();
                for (int forward : {1, 1, 0, 0, 0, 1}) {
                    const bas_matrix &M = forward ? pg.ctx->rotmatrix : pg.ctx->rotinv;
                    bas_matrix r;
                    zep_bas_multiply_matrix3(&r, &rot, &M);
                    rot = r;
                    box = bas_vector{M.a * box.x + M.c * box.y, M.b * box.x + M.d * box.y};
                    wf_rotate_snippet(pg.ctx, &s, forward);
                    const bas_matrix got = s.rotation();
                    EXPECT_EQ(bits(got.a), bits(rot.a));
                    EXPECT_EQ(bits(got.b), bits(rot.b));
                    EXPECT_EQ(bits(got.c), bits(rot.c));
                    EXPECT_EQ(bits(got.d), bits(rot.d));
                    EXPECT_EQ(bits(got.e), bits(rot.e));
                    EXPECT_EQ(bits(got.f), bits(rot.f));
                    EXPECT_EQ(bits(s.boxhvec().x), bits(box.x));
                    EXPECT_EQ(bits(s.boxhvec().y), bits(box.y));
                    EXPECT_EQ(bits(s.boxfontsize()), bits(boxsize));
                }
            }
        }
    }
}

// Of the glyph matrix the record keeps the origin and hypot(c, d): through
// any sequence of quarter turns they are bit for bit what the whole matrix,
// turned along, gives (sheared and mirrored matrices, signed zeros).
TEST(WfGeom, GlyphMatrixOriginAndScaleSurviveQuarterTurns) {
    const auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
    const bas_matrix cases[] = {{10, 0, 0, 10, 100, 200},     {0.3, 7.1, -9.7, 0.013, 31.5, -4.25},
                                {-1, 0, 0, -0.0, 612, 0.1},    {2.5e-7, 1e-3, 3e5, -0.0, -1e6, 7e-9},
                                {0.6, -0.8, 1e300, 1e-300, 0, 0}};
    for (int rotate : {90, 180, 270}) {
        for (const bas_matrix &m : cases) {
            SCOPED_TRACE(testing::Message() << rotate << " " << m.a << " " << m.c << " " << m.d);
            wf_page pg("", {.rotate = rotate});
            ASSERT_NE(pg.ctx, nullptr);
            wf_snip_in s = pg.glyph({.text = u"a", .x = m.e, .y = m.f});
            s.set_matrix(m);
            EXPECT_EQ(bits(s.cdlen), bits(std::hypot(m.c, m.d)));
            s.frameflag |= WF_FRAME_ROTATED;
            bas_matrix whole = m;
            for (int forward : {1, 1, 0, 0, 0, 1, 1}) {
                wf_turn_frame(forward ? pg.ctx->rotmatrix : pg.ctx->rotinv, &whole);
                wf_rotate_snippet(pg.ctx, &s, forward);
                EXPECT_EQ(bits(s.matrix.e), bits(whole.e));
                EXPECT_EQ(bits(s.matrix.f), bits(whole.f));
                EXPECT_EQ(bits(s.cdlen), bits(std::hypot(whole.c, whole.d)));
            }
        }
    }
}

// A word built in page space, turned into the upright frame as intake turns
// its run, comes back to where it was; /Rotate 0 and a word whose mark lacks
// the asked bit stay as they are.
TEST(WfGeom, BackRotateWordRoundTrip) {
    struct row {
        int rotate;
        int type;
        bool turned;
    } rows[] = {{0, 1, false}, {90, 1, true}, {180, 1, true}, {270, 1, true}, {90, 2, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.rotate);
        SCOPED_TRACE(r.type);
        wf_page pg("", {.rotate = r.rotate});
        ASSERT_NE(pg.ctx, nullptr);
        const double alpha = PI / 2;
        wf_snip_in run = pg.glyph({.text = u"a", .x = 100, .y = 200, .alpha = alpha});
        run.frameflag |= WF_FRAME_ROTATED;
        const wf_snip page_run = run;
        wf_word page{};
        page.alpha = alpha;
        page.beta = alpha + PI / 2;
        page.box = wf_get_box_from_rc(bas_rect{100, 200, 110, 230});
        wf_word_set_frame(pg.ctx, &page, run.rotation());
        wf_word_glyph g{{100, 200}, &run, 0, 1, 0, 0};
        page.glyphs.set_head(&g);
        page.glyphcount = page.glyphroom = 1;
        page.rotated = 1;

        // Its image in the upright frame.
        wf_word w = page;
        const bas_matrix &M = pg.ctx->rotmatrix;
        w.alpha += pg.ctx->rotate_rad;
        w.beta += pg.ctx->rotate_rad;
        wf_rotate_box(M, &w.box);
        bas_matrix f;
        const bas_matrix pf = wf_word_frame_of(&page);
        zep_bas_multiply_matrix3(&f, &pf, &M);
        wf_word_set_frame(pg.ctx, &w, f);
        wf_word_glyph ug = g;
        const bas_vector gend = wf_glyph_end(pg.ctx, g);
        bas_rect ends{g.start.x, g.start.y, gend.x, gend.y};
        wf_rotate_rect(M, &ends);
        ug.start = {ends.llx, ends.lly};
        const bas_vector upend{ends.urx, ends.ury};
        w.glyphs.set_head(&ug);
        wf_rotate_snippet(pg.ctx, &run, 1);
        wf_glyph_set_end(pg.ctx, &ug, upend);
        const bas_vector want_upend = wf_glyph_end(pg.ctx, ug);
        const wf_word upright = w;
        const wf_snip upright_run = run;

        wf_back_rotate_word(pg.ctx, r.type, &w);
        const wf_word &want = r.turned ? page : upright;
        const wf_snip &want_run = r.turned ? page_run : upright_run;
        EXPECT_NEAR(w.alpha, want.alpha, 1e-12);
        EXPECT_NEAR(w.beta, want.beta, 1e-12);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(w.box.p[i].x, want.box.p[i].x, 1e-9) << i;
            EXPECT_NEAR(w.box.p[i].y, want.box.p[i].y, 1e-9) << i;
        }
        // the frame's linear part (its origin is not kept)
        const bas_matrix wf = wf_word_frame_of(&w), ff = wf_word_frame_of(&want);
        for (double bas_matrix::*m : {&bas_matrix::a, &bas_matrix::b, &bas_matrix::c, &bas_matrix::d})
            EXPECT_NEAR(wf.*m, ff.*m, 1e-9);
        const wf_word_glyph &wg = r.turned ? g : ug;
        EXPECT_NEAR(ug.start.x, wg.start.x, 1e-9);
        EXPECT_NEAR(ug.start.y, wg.start.y, 1e-9);
        const bas_vector uge = wf_glyph_end(pg.ctx, ug), wge = r.turned ? gend : want_upend;
        EXPECT_NEAR(uge.x, wge.x, 1e-9);
        EXPECT_NEAR(uge.y, wge.y, 1e-9);
        EXPECT_NEAR(run.matrix.e, want_run.matrix.e, 1e-9);
        EXPECT_NEAR(run.matrix.f, want_run.matrix.f, 1e-9);
        EXPECT_NEAR(run.alpha, want_run.alpha, 1e-12);
    }
}

}  // namespace

// A word's frame reads back bit for bit whatever its shape: a turn (signed
// zeros included) in the word itself, any other shape through its side
// record, which a turn set afterwards leaves unused.
TEST(WfGeom, WordFrameReadsBackBitForBit) {
    wf_page pg("");
    ASSERT_NE(pg.ctx, nullptr);
    const double c30 = std::cos(PI / 6), s30 = std::sin(PI / 6);
    struct row {
        bas_matrix m;
        bool turn;  // (a b ±b a): kept in the word
    } rows[] = {{{1, 0, -0.0, 1, 0, 0}, true},    {{1, 0, 0, 1, 0, 0}, true},     {{1, -0.0, 0, 1, 0, 0}, true},
                {{c30, s30, -s30, c30, 0, 0}, true}, {{0, -1, 1, 0, 0, 0}, true},     {{1, 0.5, 0.2, 1, 0, 0}, false},
                {{2, 0, 0, 3, 0, 0}, false},         {{c30, s30, s30, c30, 0, 0}, true}};
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.m.a << ' ' << r.m.b << ' ' << r.m.c << ' ' << r.m.d);
        wf_word w{};
        wf_word_set_frame(pg.ctx, &w, r.m);
        const bas_matrix f = wf_word_frame_of(&w);
        EXPECT_EQ(bits(f.a), bits(r.m.a));
        EXPECT_EQ(bits(f.b), bits(r.m.b));
        EXPECT_EQ(bits(f.c), bits(r.m.c));
        EXPECT_EQ(bits(f.d), bits(r.m.d));
        EXPECT_EQ(w.ext != nullptr, !r.turn);
        // back to a turn: the side record no longer speaks for the frame
        wf_word_set_frame(pg.ctx, &w, bas_matrix{0, 1, -1, 0, 0, 0});
        const bas_matrix g = wf_word_frame_of(&w);
        EXPECT_EQ(bits(g.c), bits(-1.0));
        EXPECT_EQ(bits(g.d), bits(0.0));
    }
}
