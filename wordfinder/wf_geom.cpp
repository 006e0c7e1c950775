// Boxes, crossings and the page's /Rotate frame of the word finder.
#include "wordfinder/wf_geom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/bas_string.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_snip.h"

namespace {

// Does the plane geometry for runs, words and boxes: maps points through matrices, puts corners in
// order, merges and measures boxes, crosses segments and compares angles. A point (x, y) maps to
// (a x + c y + e, b x + d y + f). For a page with /Rotate, wf_set_global_rotate_matrix stores the
// angle and a matrix pair in the context. wf_rotate_snippet and wf_back_rotate_word read these, so
// it must run before them. The epsilon below serves both for angles in radians and for coordinate
// differences.
constexpr double ANGLE_EPS = 0.0001;

bool near(double a, double b) { return std::fabs(a - b) < ANGLE_EPS; }

bas_vector apply(const bas_matrix &M, bas_vector v) {
    return {M.a * v.x + M.c * v.y + M.e, M.b * v.x + M.d * v.y + M.f};
}

bas_vector apply_linear(const bas_matrix &M, bas_vector v) { return {M.a * v.x + M.c * v.y, M.b * v.x + M.d * v.y}; }

bool upright(const wf_box &b) {
    return b.p[0].x < b.p[3].x && b.p[0].x < b.p[2].x && b.p[1].x < b.p[2].x && b.p[1].y > b.p[0].y &&
           b.p[2].y > b.p[3].y;
}

// The linear part of a frame, and its inverse turn (b and c negated).
bas_matrix linear(const bas_matrix &M) { return {M.a, M.b, M.c, M.d, 0, 0}; }
// This is the inverse only of a pure rotation, where c is -b: {0, 1, -1, 0} gives {0, -1, 1, 0}. A
// scaled or skewed frame would not be undone by it.
bas_matrix inverse_turn(const bas_matrix &M) { return {M.a, -M.b, -M.c, M.d, 0, 0}; }

}  // namespace

void wf_turn_frame(const bas_matrix &M, bas_matrix *frame) {
    // The old origin is mapped as a point before the product overwrites the frame.
    const bas_vector origin = apply(M, {frame->e, frame->f});
    bas_matrix r;
    zep_bas_multiply_matrix3(&r, frame, &M);
    *frame = r;
    frame->e = origin.x;
    frame->f = origin.y;
}

wf_box wf_get_box_from_rc(const bas_rect &r) {
    return wf_box{{{r.llx, r.lly}, {r.llx, r.ury}, {r.urx, r.ury}, {r.urx, r.lly}}};
}

void wf_transform_box(const bas_matrix &M, const wf_box &in, wf_box *out) {
    // Each corner depends on its own input corner alone, so in and out may be the same box, as
    // wf_rotate_box passes them.
    for (int i = 0; i < 4; ++i) out->p[i] = apply(M, in.p[i]);
}

void wf_rotate_box(const bas_matrix &M, wf_box *box) { wf_transform_box(M, *box, box); }

// Only two opposite corners are mapped and they are not reordered: after a quarter turn llx can
// exceed urx.
void wf_rotate_rect(const bas_matrix &M, bas_rect *r) {
    const bas_vector a = apply(M, {r->llx, r->lly}), b = apply(M, {r->urx, r->ury});
    *r = bas_rect{a.x, a.y, b.x, b.y};
}

int wf_normalize_box_turned(const wf_box &in, wf_box *out) {
    wf_box b = in;
    for (int turns = 0; turns < 4; ++turns) {
        if (upright(b)) {
            *out = b;
            // A box given as upper-left, upper-right, lower-right, lower-left fits after one shift
            // and returns 3. The tests are strict, so a box without width or height fits no order
            // and ends with 0.
            return 4 - turns;
        }
        const wf_box t = b;
        b.p[0] = t.p[3];
        b.p[1] = t.p[0];
        b.p[2] = t.p[1];
        b.p[3] = t.p[2];
    }
    *out = in;
    return 0;
}

int wf_box_contains(const wf_box &a, const wf_box &b, bas_rect *out) {
    const bas_rect ra = wf_box_rect(a), rb = wf_box_rect(b);
    auto holds = [](const bas_rect &x, const bas_rect &y) {
        return x.llx <= y.llx && x.lly <= y.lly && x.urx >= y.urx && x.ury >= y.ury;
    };
    // Shared edges count as contained, so equal rectangles return 2, never 1. When neither holds
    // the other, out is left untouched.
    if (holds(ra, rb)) {
        if (out) *out = rb;
        return 2;
    }
    if (holds(rb, ra)) {
        if (out) *out = ra;
        return 1;
    }
    return 0;
}

void wf_get_box_union(wf_box *a, const wf_box &b, const bas_matrix *frame) {
    wf_box x = *a, y = b;
    if (frame) {
        // Each corner's minimum and maximum mean something only with both boxes upright, so both
        // are turned into the frame's orientation first and the result is turned back. Neither
        // turn has an offset, so positions survive the round trip.
        const bas_matrix inv = inverse_turn(*frame);
        wf_rotate_box(inv, &x);
        wf_rotate_box(inv, &y);
    }
    x.p[0] = {std::min(x.p[0].x, y.p[0].x), std::min(x.p[0].y, y.p[0].y)};
    x.p[1] = {std::min(x.p[1].x, y.p[1].x), std::max(x.p[1].y, y.p[1].y)};
    x.p[2] = {std::max(x.p[2].x, y.p[2].x), std::max(x.p[2].y, y.p[2].y)};
    x.p[3] = {std::max(x.p[3].x, y.p[3].x), std::min(x.p[3].y, y.p[3].y)};
    if (frame) wf_rotate_box(linear(*frame), &x);
    *a = x;
}

double wf_box_square(const bas_matrix *frame, const wf_box &box, double angle) {
    wf_box b = box;
    // Width is read along x and height along y, so a turned box must be set upright first; at a
    // quarter turn the x difference would be 0 and so would the area.
    if (frame && !(angle == 0 || std::fabs(angle) < ANGLE_EPS)) wf_rotate_box(inverse_turn(*frame), &b);
    return std::fabs((b.p[3].x - b.p[0].x) * (b.p[1].y - b.p[0].y));
}

int wf_get_line_intersect(bas_vector *out, const bas_vector seg1[2], const bas_vector seg2[2]) {
    const double a = seg1[0].x, b = seg1[0].y, c = seg1[1].x, d = seg1[1].y;
    const double e = seg2[0].x, f = seg2[0].y, g = seg2[1].x, h = seg2[1].y;
    *out = {0, 0};
    // Crossings may miss a segment's end by 0.5, but by only 0.05 along an axis where both
    // segments extend less than 1. For example (0, 0)-(10, 0) and (10.4, -5)-(10.4, 5) cross at
    // (10.4, 0); at x = 10.6 they would not.
    const double tx = std::fabs(c - a) < 1 && std::fabs(g - e) < 1 ? 0.05 : 0.5;
    const double ty = std::fabs(d - b) < 1 && std::fabs(h - f) < 1 ? 0.05 : 0.5;
    const double r = (d - b) * (g - e), u = (c - a) * (h - f);
    if (!(std::fabs(r - u) >= 1e-8)) return 0;  // parallel (NaN too)
    // A vertical segment has no slope to divide by, so it supplies x itself and y is read off the
    // other segment.
    const bool v1 = !(std::fabs(c - a) > ANGLE_EPS), v2 = !(std::fabs(g - e) > ANGLE_EPS);
    double x;
    if (!v1 && !v2)
        x = (u * g + (d - h) * (c - a) * (g - e) - r * c) / (u - r);
    else
        x = v1 ? c : g;
    double y;
    if (!v1)
        y = std::fabs(d - b) <= ANGLE_EPS ? d : ((c - a) * d - (d - b) * (c - x)) / (c - a);
    else
        y = std::fabs(h - f) <= ANGLE_EPS ? h : ((g - e) * h - (h - f) * (g - x)) / (g - e);
    auto within = [&](double p, double q0, double q1, double t) {
        return p >= std::min(q0, q1) - t && p <= std::max(q0, q1) + t;
    };
    if (within(x, a, c, tx) && within(y, b, d, ty) && within(x, e, g, tx) && within(y, f, h, ty)) {
        *out = {x, y};
        return 1;
    }
    return 0;
}

// Input must lie within one turn of the range: -pi/2 becomes 3 pi/2, but 5 pi stays outside as 3
// pi.
double wf_angle_0_2pi(double a) {
    constexpr double two_pi = 2 * std::numbers::pi;
    if (a < 0)
        a += two_pi;
    else if (a >= two_pi)
        a -= two_pi;
    return a;
}

// The comparison is strict, so a tolerance of 0 matches nothing, not even equal angles.
int wf_is_same_orientation(const wf_snip &s, const wf_snip &t, double tolerance) {
    constexpr double two_pi = 2 * std::numbers::pi;
    const double d = std::fabs(wf_angle_0_2pi(s.alpha) - wf_angle_0_2pi(t.alpha));
    // 0 and just below 2 pi are one direction
    return std::min(d, two_pi - d) < wf_angle_0_2pi(tolerance) ? 1 : 0;
}

void wf_append_ucval(bas_us *us, int value) {
    // Writes one UTF-16 unit and keeps the low 16 bits; no surrogate pair is made for values above
    // 0xFFFF.
    const uint16_t u = static_cast<uint16_t>(value);
    zep_bas_us_write(us, &u, 1);
}

bool wf_is_hyphen_unit(unsigned u) {
    // most text lies below the set's second member, where only its first is a hyphen
    if (u < wf_hyphen_set[1]) return u == wf_hyphen_set[0];
    // The binary search depends on the set staying in ascending order.
    return std::binary_search(std::begin(wf_hyphen_set), std::end(wf_hyphen_set), static_cast<uint16_t>(u));
}

int wf_is_char_in_hyphen_set(const bas_us *us, size_t i) {
    if (!us || i >= zep_bas_us_length(us)) return 0;
    return wf_is_hyphen_unit(zep_bas_detail::us_data(us)[i]) ? 1 : 0;
}

// Empty texts never count as the same, and neither do texts holding U+FFFD, since two unknown
// characters prove no match.
int wf_same_us_text(const bas_us *a, const bas_us *b) {
    const size_t n = zep_bas_us_length(a);
    if (n == 0 || n != zep_bas_us_length(b)) return 0;
    const uint16_t *x = zep_bas_detail::us_data(a), *y = zep_bas_detail::us_data(b);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i] || x[i] == 0xFFFD) return 0;
    return 1;
}

// x and y are the page's right and top edges, whose offsets bring the turned page back over its
// origin. With pi/2 and y = 800, (100, 200) goes to (600, 100), and Minv returns it. Angles that
// are no quarter turn get the identity.
void wf_set_rotate_matrix(bas_matrix *M, bas_matrix *Minv, double angle, double x, double y) {
    constexpr double pi = std::numbers::pi;
    if (near(angle, pi / 2)) {
        *M = {0, 1, -1, 0, y, 0};
        *Minv = {0, -1, 1, 0, 0, y};
    } else if (near(angle, -pi / 2) || near(angle, 3 * pi / 2)) {
        *M = {0, -1, 1, 0, 0, x};
        *Minv = {0, 1, -1, 0, x, 0};
    } else if (near(angle, pi) || near(angle, -pi)) {
        *M = *Minv = {-1, 0, 0, -1, x, y};
    } else {
        *M = *Minv = {1, 0, 0, 1, 0, 0};
    }
}

void wf_set_global_rotate_matrix(wf_context *ctx) {
    ctx->rotate_rad = ctx->rotate * std::numbers::pi / 180;
    wf_set_rotate_matrix(&ctx->rotmatrix, &ctx->rotinv, ctx->rotate_rad, ctx->opts.pagebox[2], ctx->opts.pagebox[3]);
}

void wf_rotate_snippet(const wf_context *ctx, wf_snip *s, int forward) {
    // The mark is tested but not changed here, so the caller must pair forward and backward turns.
    if (ctx->rotate_rad == 0 || !(s->frameflag & WF_FRAME_ROTATED)) return;
    const bas_matrix &M = forward ? ctx->rotmatrix : ctx->rotinv;
    const double angle = forward ? ctx->rotate_rad : -ctx->rotate_rad;
    // a quarter turn moves c, d to d, c with signs: their length stays
    const bas_vector origin = apply(M, bas_vector{s->matrix.e, s->matrix.f});
    s->matrix = wf_snip_origin{origin.x, origin.y};
    bas_matrix r;
    const bas_matrix rot = s->rotation();
    zep_bas_multiply_matrix3(&r, &rot, &M);
    s->set_rotation(r);
    s->end = apply(M, s->end);
    if (wf_snip_side *side = wf_snip_own_side(ctx, *s)) side->advend = apply(M, side->advend);
    s->alpha = wf_angle_0_2pi(s->alpha + angle);
    s->beta = wf_angle_0_2pi(s->beta + angle);
    // A direction, not a point: the page offset must stay out of it.
    s->fsvec = apply_linear(M, s->fsvec);
}

void wf_back_rotate_word(wf_context *ctx, int type, wf_word *w) {
    // The mark is not cleared here; a second call with the same type would turn the word again.
    if (!(w->rotated & type)) return;
    const bas_matrix &Minv = ctx->rotinv;
    w->alpha -= ctx->rotate_rad;
    w->beta -= ctx->rotate_rad;
    wf_rotate_box(Minv, &w->box);
    bas_matrix frame = wf_word_frame_of(w);
    wf_turn_frame(Minv, &frame);
    wf_word_set_frame(ctx, w, frame);
    for (size_t i = 0; i < w->glyphcount; ++i) {
        wf_word_glyph &g = w->glyphs[i];
        // the end as it was, before the run turns with it
        const bas_vector end = wf_glyph_end(ctx, g);
        // A glyph may have no run; its own start and end are turned all the same.
        if (g.snip) wf_rotate_snippet(ctx, g.snip, 0);
        g.start = apply(Minv, g.start);
        wf_glyph_set_end(ctx, &g, apply(Minv, end));
    }
}
