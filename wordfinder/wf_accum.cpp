// Line accumulation: places every snippet of the page as it arrives.
#include "wordfinder/wf_accum.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/bas_logg.h"
#include "core/bas_string.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"

namespace wf_detail {

constexpr double PI = std::numbers::pi;
constexpr double EPS = 0.0001;

bool near(double a, double b) { return std::fabs(a - b) < EPS; }

struct uv {
    double u, v;
};

[[gnu::always_inline]] inline uv off(const bas_vector &from, double angle, const bas_vector &to) {
    // the common horizontal case without the call
    if (angle == 0) return uv{to.x - from.x, to.y - from.y};
    uv r;
    wf_find_linear_xy_offsets(&r.u, &r.v, from.x, from.y, angle, to.x, to.y);
    return r;
}

bas_vector start(const wf_snip &s) { return wf_snip_start(s); }

// Equal angles need no turning into [0, 2 pi).
bool same_orientation(const wf_snip &a, const wf_snip &b, double tolerance) {
    return a.alpha == b.alpha || wf_is_same_orientation(a, b, tolerance);
}

bool has(const wf_snip &s, uint32_t cls) { return (s.classword & cls) != 0; }

size_t text_len(const wf_snip &s) { return s.unicode ? zep_bas_us_length(s.unicode) : 0; }
uint16_t unit0(const wf_snip &s) { return zep_bas_detail::us_data(s.unicode)[0]; }

int rendering(wf_context *ctx, const wf_snip &s) {
    return ctx->cb.textrendering ? ctx->cb.textrendering(ctx->cb.user, wf_snip_colorid(ctx, s)) : -1;
}

// The quad of a snippet: start, start + box height, end + box height, end.
wf_box quad(const wf_snip &s) { return wf_snip_box(s); }

// Turns the quad back by the snippet's rotation about an origin.
wf_box unturn(const wf_box &q, const bas_matrix &rot, const bas_vector &origin) {
    wf_box r;
    for (int i = 0; i < 4; ++i) {
        const double x = q.p[i].x - origin.x, y = q.p[i].y - origin.y;
        r.p[i] = {rot.a * x + rot.b * y, -rot.b * x + rot.a * y};
    }
    return r;
}

bool axis_parallel(const wf_box &b) {
    return b.p[0].x == b.p[1].x && b.p[2].x == b.p[3].x && b.p[0].y == b.p[3].y && b.p[1].y == b.p[2].y;
}

// Inside a convex quad, borders included.
bool inside(const wf_box &q, const bas_vector &p) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const bas_vector &a = q.p[i], &b = q.p[(i + 1) % 4];
        const double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        const int s = c > 0 ? 1 : c < 0 ? -1 : 0;
        if (s == 0) continue;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

void close_line(wf_context *ctx) {
    wf_add_snip_line_to_list(ctx);
    wf_start_cell_in_current_line(ctx);
}

void log_text(wf_context *ctx, const wf_snip &s) {
    zep_bas_logg_unitext(ctx->core, zep_bas_detail::us_data(s.unicode), text_len(s), 0, 0);
}

char printable(uint16_t u) { return u < 256 && u >= 0x20 ? static_cast<char>(u) : ' '; }

// A spacing accent drawn apart from its letter becomes one precomposed
// character in P; S is freed then.
bool combine(wf_context *ctx, wf_snip *P, wf_snip *S) {
    if (text_len(*P) != 1 || text_len(*S) != 1) return false;
    const uint16_t pu = unit0(*P), su = unit0(*S);
    if (u_isWhitespace(pu) || u_isWhitespace(su)) return false;
    int pflag = 0, sflag = 0;
    const int pm = ctx->cb.diacritical(ctx->cb.user, pu, &pflag);
    const int sm = ctx->cb.diacritical(ctx->cb.user, su, &sflag);
    if ((pm != 0) == (sm != 0)) return false;
    const bool p_is_mark = pm != 0;
    const int mark = p_is_mark ? pm : sm, flag = p_is_mark ? pflag : sflag;
    const int base = p_is_mark ? su : pu;
    // the letter's height on its own up side
    const double dy = std::sin(P->alpha), uy = std::sin(P->beta);
    const double top = P->matrix.f + P->fsvec.x * dy + P->fsvec.y * uy;
    const double H = std::fabs(top - P->matrix.f);
    if (H <= 0.000001) return false;
    const uv c = off(start(*P), P->alpha, start(*S));
    double r = c.v / H;
    if (p_is_mark) r = -r;
    int position = 1;
    const char *posname = "above";
    if (r < -0.01) {
        position = 4;
        posname = "below";
    } else if (r <= 0.01 && flag == 0) {
        position = 0;
        posname = "none";
    }
    if (ctx->log[WF_LOG_WF1]) {
        const double stop = S->matrix.f + S->fsvec.x * std::sin(S->alpha) + S->fsvec.y * std::sin(S->beta);
        zep_bas_logg(ctx->core,
                     "\ncandidates for combining:\nU+%04X U+%04X [%c%c]\nU+%04X U+%04X [%c%c] (normalized)\n"
                     "Box 1: %.2f, %.2f, %.2f, %.2f\nBox 2: %.2f, %.2f, %.2f, %.2f\n"
                     "bottom diff y2-y1: %.2f, %.0f%%, position: %s\n",
                     pu, su, printable(pu), printable(su), base, mark, printable(static_cast<uint16_t>(base)),
                     printable(static_cast<uint16_t>(mark)), P->matrix.e, P->matrix.f, P->end.x, top, S->matrix.e, S->matrix.f, S->end.x, stop, c.v,
                     r * 100, posname);
    }
    if (position == 0) return false;
    const int N = ctx->cb.accented(ctx->cb.user, base, mark, position);
    if (N <= 0 || N > 0x10FFFF) return false;
    if (p_is_mark) {
        // the combined glyph stands where the letter stood
        const wf_snip keep = *P;
        *P = *S;
        P->height = keep.height;
        P->unicode = keep.unicode;
        P->flags = keep.flags;
        P->frameflag = keep.frameflag;
        P->classword = keep.classword;
        P->includebox = keep.includebox;
    }
    if (ctx->log[WF_LOG_WF1])
        zep_bas_logg(ctx->core, "combining diacritical U+%04X with base U+%04X to U+%04X\n", mark, base, N);
    wf_own_copy_text(ctx, P);
    wf_own_copy_text(ctx, S);
    zep_bas_us_shorten(P->unicode, 0);
    if (N > 0xFFFF) {
        zep_bas_us_putc(P->unicode, 0xD800 + ((N - 0x10000) >> 10));
        zep_bas_us_putc(P->unicode, 0xDC00 + ((N - 0x10000) & 0x3FF));
    } else {
        zep_bas_us_putc(P->unicode, N);
    }
    zep_bas_us_shorten(S->unicode, 0);
    wf_free_snippet(ctx, S);
    ++ctx->diacritics_combined;
    wf_set_snippet_ICU_properties(ctx, P);
    return true;
}

// Both turned back into the frame they were drawn in, for the vertical
// tests, and turned again afterwards.
struct upright_turn {
    const wf_context *ctx;
    wf_snip *s;
    bool turned;
    upright_turn(const wf_context *c, wf_snip *snip)
        : ctx(c), s(snip), turned(std::fabs(snip->rotcos) < EPS && (snip->frameflag & WF_FRAME_ROTATED)) {
        if (turned) wf_rotate_snippet(ctx, s, 0);
    }
    ~upright_turn() {
        if (turned) wf_rotate_snippet(ctx, s, 1);
    }
    upright_turn(const upright_turn &) = delete;
    upright_turn &operator=(const upright_turn &) = delete;
};

int vertical_step(wf_context *ctx, wf_snip *S, wf_snip *P) {
    const uv g0 = off(P->end, P->alpha, start(*S));
    const double g = ctx->opts.comparegaps ? g0.u : 0;
    if ((P->vertical != 0) != (S->vertical != 0)) {
        const double M = std::max({P->width, P->height, S->width, S->height});
        if (std::fabs(g0.u) > 3 * M) wf_add_snip_line_to_list(ctx);
        wf_start_cell_in_current_line(ctx);
        return wf_add_snip_to_line(ctx, S, g);
    }
    upright_turn tp(ctx, P), ts(ctx, S);
    const double T = std::max(P->fontsize(), S->fontsize()) * ctx->linegap + S->fsvec.y;
    const uv a = off(start(*P), P->alpha, start(*S));
    const uv b = off(P->end, P->alpha, start(*S));
    const uv c = off(start(*P), P->alpha, S->end);
    if (std::fabs(a.v) > T || b.u > P->spacewidth || -c.u > P->spacewidth) close_line(ctx);
    return wf_add_snip_to_line(ctx, S, g);
}

// Upright CJK glyphs of a horizontal font stacked down the page, one
// under the other at about their own width, read as a column: vertical
// writing set glyph by glyph. Such a column takes the vertical steps (the
// flag's value 2 tells it from a font in vertical writing mode); without
// them every glyph would be a line of its own.
bool stacks_below(const wf_snip &P, const wf_snip &S) {
    if (P.vertical == 1 || S.vertical == 1) return false;
    // a full-width comma of horizontal writing has no CJK class
    if (!((P.classword | S.classword) & WF_CLASS_CJK)) return false;
    if (!near(P.alpha, 0) || !near(S.alpha, 0) || (P.frameflag | S.frameflag) & WF_FRAME_ROTATED) return false;
    // full-width glyphs: the advance is the em, whatever size a Type 3
    // font's matrix gives
    const double s = std::max(P.width, S.width);
    if (!(s > EPS) || std::min(P.width, S.width) < 0.8 * s) return false;
    const double pc = 0.5 * (P.matrix.e + P.end.x), sc = 0.5 * (S.matrix.e + S.end.x);
    if (std::fabs(pc - sc) > 0.3 * s) return false;
    const double pitch = P.matrix.f - S.matrix.f;
    return pitch > 0.85 * s && pitch < 1.3 * s;
}

// One of S and P an ideograph, the other a smaller footnote mark (a symbol,
// a digit: no letter, no CJK glyph) beside it, as after a CJK title or
// name: tested like Latin text, so that the mark stays on the ideographs'
// line. Ruby (kana, pinyin) and ideographs of mixed sizes are still never
// marked.
bool mark_beside_ideograph(const wf_snip &S, const wf_snip &P) {
    const bool si = has(S, WF_CLASS_IDEOGRAPHIC), pi = has(P, WF_CLASS_IDEOGRAPHIC);
    if (si == pi) return false;
    const wf_snip &mark = si ? P : S, &ideo = si ? S : P;
    if (!(mark.fontsize() < ideo.fontsize()) || has(mark, WF_CLASS_CJK)) return false;
    const size_t n = text_len(mark);
    if (n == 0) return false;
    const uint16_t *u = zep_bas_detail::us_data(mark.unicode);
    for (size_t i = 0; i < n; ++i)
        if (U16_IS_SURROGATE(u[i]) || u_isalpha(u[i])) return false;
    return true;
}

// Four snippets before P repeat P's text: a leader.
bool leader_before(const wf_context *ctx, size_t n, const wf_snip &P) {
    for (size_t k = 2; k <= 5; ++k)
        if (!wf_same_us_text(wf_cur_line_at(ctx, n - k)->unicode, P.unicode)) return false;
    return true;
}

// A gap that starts a new cell on the line after P (n runs on it): wider
// than three spaces, or than two after a leader (punctuation or spaces
// repeated before a run of another class).
// CELL_SPACES and LEADER_CELL_SPACES in P's spaces; a leader needs the four
// runs before P and P's own, LEADER_RUNS on the line with S.
constexpr double CELL_SPACES = 3;
constexpr double LEADER_CELL_SPACES = 2;
constexpr size_t LEADER_RUNS = 6;
bool starts_cell(const wf_context *ctx, size_t n, const wf_snip &P, const wf_snip &S, double gap) {
    return gap > CELL_SPACES * P.spacewidth ||
           (gap > LEADER_CELL_SPACES * P.spacewidth && n >= LEADER_RUNS &&
            ((has(P, WF_CLASS_PUNCT) && !has(S, WF_CLASS_PUNCT)) ||
             (has(P, WF_CLASS_SPACE) && !has(S, WF_CLASS_SPACE))) &&
            leader_before(ctx, n, P));
}

// Texts of other lengths or first units are not the same text: no shadow
// (the usual pair, answered without the call).
bool may_repeat(const wf_snip &a, const wf_snip &b) {
    if (a.unicode == b.unicode || !a.unicode || !b.unicode) return true;
    const size_t n = zep_bas_us_length(a.unicode);
    return n == zep_bas_us_length(b.unicode) &&
           (n == 0 || zep_bas_detail::us_data(a.unicode)[0] == zep_bas_detail::us_data(b.unicode)[0]);
}

// fontsize() of a font-size vector along an axis, else -1.
inline double axis_size(const wf_snip &s) {
    if (s.fsvec.x == 0) return std::fabs(s.fsvec.y);
    if (s.fsvec.y == 0) return std::fabs(s.fsvec.x);
    return -1;
}

// S, after P on a baseline of angle 0, starts where P ends or past it,
// and both boxes stand upright with some width and height: the shadow test
// finds them apart (not one holding the other, and their common part of
// no width), so that S is no shadow of P, whatever its text.
bool starts_past(const wf_context *ctx, const wf_snip &S, const wf_snip &P) {
    // both quads are their own upright form, with sides parallel to the
    // axes, and the test compares such quads by their rectangles
    return ctx->phase != 3 && ctx->phase != 4 && S.fsvec.x == 0 && P.fsvec.x == 0 && S.fsvec.y > 0 &&
           P.fsvec.y > 0 && S.matrix.e < S.end.x && P.matrix.e < P.end.x && S.matrix.f == S.end.y &&
           P.matrix.f == P.end.y && S.matrix.e >= P.end.x;
}

// The outcomes of the usual run that are not a plain append, apart from
// it: the usual run then keeps its values in registers and saves none.

// S dropped: a space where none belongs.
[[gnu::noinline]] void drop_space(wf_context *ctx, wf_snip *S) {
    wf_free_snippet(ctx, S);
    ++ctx->spaces_dropped;
}

// S starts the next line.
[[gnu::noinline]] void next_line(wf_context *ctx, wf_snip *S, double gap) {
    close_line(ctx);
    wf_add_snip_to_line(ctx, S, gap);
}

// A gap wide enough that it may start a cell after P (n runs on the line).
[[gnu::noinline]] void wide_gap(wf_context *ctx, size_t n, const wf_snip *P, wf_snip *S, double gap) {
    if (starts_cell(ctx, n, *P, *S, gap)) wf_start_cell_in_current_line(ctx);
    wf_add_snip_to_open_line(ctx, S, gap);
}

// The usual run, decided as the general path decides it: S, the run P
// before it and the line's first run F on baselines of angle 0, no
// vertical writing, no right-to-left or CJK class among them, one include
// box, no right-to-left run open, S starting past P's middle and not
// before F at bidi level 2. These fix what the general path tests first:
// S stacks under nothing, every offset is a plain difference, the
// orientations agree, and with no right-to-left class the line is read
// left to right (t, B and B1 false, d 1), so that no right-to-left run
// opens and none is left to close. P neither a drop capital nor raised or
// lowered, and S on P's baseline or off the line, leave the drop-capital
// and superscript tests nothing to find or mark. -1 when the run is not
// such a one: nothing is done then, and the general path takes it; else
// 0, the result of every outcome. The rare outcomes are calls of their
// own that return nothing, which the usual run's caller jumps to.
[[gnu::always_inline]] inline int continue_line(wf_context *ctx, wf_snip *S, size_t n) {
    if (ctx->linemark >= 0 || ctx->rtlrun.count) return -1;
    const wf_snip_line &l = ctx->curline;
    wf_snip *P = wf_line_snip(l, n - 1), *F = wf_line_snip(l, 0);
    // P the run this path added last: every run of the line came by it
    // since the general path last ran (which clears the note), each tested
    // as S below when it came, and this path changes none of the tested
    // fields; a line closed here starts with the S it was tested as. So P
    // and F pass those tests again, and S alone is tested.
    if (P == ctx->usuallast) {
        if ((S->classword & (WF_CLASS_RTL | WF_CLASS_CJK)) || S->alpha != 0 || S->vertical ||
            P->includebox != S->includebox)
            return -1;
    } else if (((S->classword | P->classword | F->classword) & (WF_CLASS_RTL | WF_CLASS_CJK)) || S->alpha != 0 ||
               P->alpha != 0 || F->alpha != 0 || S->vertical || P->vertical || P->includebox != S->includebox) {
        return -1;
    }
    if (ctx->custom & WF_CUSTOM_SHADOW) {
        // the last run that is no space, as the general path finds it
        size_t qi = n - 1;
        while (qi > 0 && has(*wf_line_snip(l, qi), WF_CLASS_SPACE)) --qi;
        const wf_snip *Q = wf_line_snip(l, qi);
        if (may_repeat(*S, *Q) && (Q != P || !starts_past(ctx, *S, *P))) return -1;
    }
    const double fu = S->matrix.e - F->matrix.e;
    const double pu = S->matrix.e - P->matrix.e;
    if (pu < P->width / 2 || (fu < 0 && ctx->opts.bidilevel == 2)) return -1;
    const double gu = S->matrix.e - P->end.x, gv = S->matrix.f - P->end.y;
    // font sizes of vectors on an axis: a square root could need a call
    // back into this path, and the path makes none
    const double ps = axis_size(*P), ss = axis_size(*S);
    if (ps < 0 || ss < 0) return -1;
    const double T = std::max(ps, ss) * ctx->linegap;

    if (has(*S, WF_CLASS_SPACE) && (std::fabs(gv) > T || pu < 0 || (gu < 0 && std::fabs(gu) > P->spacewidth))) {
        drop_space(ctx, S);
        return 0;
    }
    // wf_huge_capital's and wf_is_superscript's own shortcuts: past them
    // the tests may mark P or S, which the general path does
    const double least = ctx->opts.dropcapsize < 0 ? ctx->opts.dropcapsize : 0.5 * ctx->opts.dropcapsize;
    if ((P->flags & (WF_SNIP_DROPCAP | WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT)) || !(ps < least) ||
        S->matrix.f - F->matrix.f != P->end.y - F->matrix.f)
        return -1;
    if (std::fabs(gv) > T || fu < 0 || (has(*S, WF_CLASS_PUNCT) && S->fontid != P->fontid && gu > ctx->page_width / 2)) {
        next_line(ctx, S, gu);
        ctx->usuallast = S;
        return 0;
    }
    // starts_cell is false for a gap within both of its space counts (a
    // space width may be negative)
    if (gu > LEADER_CELL_SPACES * P->spacewidth || gu > CELL_SPACES * P->spacewidth) {
        wide_gap(ctx, n, P, S, gu);
        ctx->usuallast = S;
        return 0;
    }
    wf_add_snip_to_open_line(ctx, S, gu);
    ctx->usuallast = S;
    return 0;
}

}  // namespace wf_detail

using namespace wf_detail;

void wf_find_linear_xy_offsets(double *u, double *v, double x0, double y0, double angle, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    if (near(angle, 0) || (std::fabs(dx) < EPS && std::fabs(dy) < EPS)) {
        *u = dx;
        *v = dy;
    } else if (near(angle, PI / 2)) {
        *u = dy;
        *v = -dx;
    } else if (near(angle, PI)) {
        *u = -dx;
        *v = -dy;
    } else if (near(angle, -PI / 2) || near(angle, 3 * PI / 2)) {
        *u = -dy;
        *v = dx;
    } else {
        const double r = dx == 0 ? std::fabs(dy) : dy == 0 ? std::fabs(dx) : std::hypot(dx, dy);
        const double phi = PI / 2 - angle - std::atan2(dx, dy);
        *u = r * std::cos(phi);
        *v = r * std::sin(phi);
    }
}

void wf_detail::box_in_turned_line(const wf_snip &F, const wf_snip &S, bas_rect *out) {
    const double c = std::cos(S.alpha), s = std::sin(S.alpha);
    const bas_vector o = start(F);
    auto turn = [&](const bas_vector &p) {
        const double x = p.x - o.x, y = p.y - o.y;
        return bas_vector{c * x + s * y + o.x, -s * x + c * y + o.y};
    };
    const bas_vector a = turn(start(S)), b = turn(S.end);
    *out = bas_rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

int wf_is_box_intersect2(const wf_context *ctx, const wf_box &a0, const wf_box &b0, wf_box *out) {
    wf_box a, b;
    wf_normalize_box(a0, &a);
    wf_normalize_box(b0, &b);
    const bas_rect ra = wf_box_rect(a), rb = wf_box_rect(b);
    if (ra.llx > rb.urx + 1 || rb.llx > ra.urx + 1 || ra.lly > rb.ury + 1 || rb.lly > ra.ury + 1) {
        *out = a;
        return 1;
    }
    // wf_box_contains on the rectangles already at hand
    auto holds = [](const bas_rect &x, const bas_rect &y) {
        return x.llx <= y.llx && x.lly <= y.lly && x.urx >= y.urx && x.ury >= y.ury;
    };
    if (holds(ra, rb) || holds(rb, ra)) {
        *out = wf_get_box_from_rc(holds(ra, rb) ? rb : ra);
        return 4;
    }
    const bas_rect cut{std::max(ra.llx, rb.llx), std::max(ra.lly, rb.lly), std::min(ra.urx, rb.urx),
                       std::min(ra.ury, rb.ury)};
    if (ctx->phase != 3 && ctx->phase != 4 && axis_parallel(a) && axis_parallel(b)) {
        if (cut.llx < cut.urx && cut.lly < cut.ury) {
            *out = wf_get_box_from_rc(cut);
            return 2;
        }
        *out = a;
        return 1;
    }
    // sides of one against the top and bottom edges of the other
    bool first = false, second = false;
    bas_rect hull{0, 0, 0, 0};
    bool any = false;
    auto take = [&](const bas_vector &p) {
        if (!any) hull = bas_rect{p.x, p.y, p.x, p.y};
        hull.llx = std::min(hull.llx, p.x);
        hull.lly = std::min(hull.lly, p.y);
        hull.urx = std::max(hull.urx, p.x);
        hull.ury = std::max(hull.ury, p.y);
        any = true;
    };
    // Two upright rectangles (normalised, so lower y below upper y and left
    // x before right x) of coordinates whose differences and products stay
    // finite: every side is vertical and every edge level, where the
    // general crossing reduces to its own arithmetic on the side's x and
    // the edge's y (no difference of equal values is formed, so the
    // tolerances and the parallel test come out the same).
    constexpr double FAR = 1e150;
    auto modest = [&](const wf_box &q) {
        return std::fabs(q.p[0].x) <= FAR && std::fabs(q.p[0].y) <= FAR && std::fabs(q.p[2].x) <= FAR &&
               std::fabs(q.p[2].y) <= FAR;
    };
    const bool level = axis_parallel(a) && axis_parallel(b) && a.p[0].x < a.p[3].x && a.p[0].y < a.p[1].y &&
                       b.p[0].x < b.p[3].x && b.p[0].y < b.p[1].y && modest(a) && modest(b);
    auto meet = [&](bas_vector *p, const bas_vector side[2], const bas_vector edge[2]) {
        if (!level) return wf_get_line_intersect(p, side, edge) != 0;
        const double sx = side[0].x, s0 = side[0].y, s1 = side[1].y;
        const double e0 = edge[0].x, e1 = edge[1].x, ey = edge[0].y;
        const double sh = s1 - s0, ew = e1 - e0;
        if (!(sh * ew >= 1e-8)) return false;
        const double tx = ew < 1 ? 0.05 : 0.5, ty = sh < 1 ? 0.05 : 0.5;
        if (!(ey >= s0 - ty && ey <= s1 + ty && sx >= e0 - tx && sx <= e1 + tx)) return false;
        *p = {sx, ey};
        return true;
    };
    auto cross = [&](const wf_box &x, const wf_box &y, bool top_first) {
        const bas_vector sides[2][2] = {{x.p[0], x.p[1]}, {x.p[3], x.p[2]}};
        const bas_vector top[2] = {y.p[1], y.p[2]}, bottom[2] = {y.p[0], y.p[3]};
        for (const auto &side : sides) {
            bas_vector p;
            if (meet(&p, side, top)) {
                (top_first ? first : second) = true;
                take(p);
            }
            if (meet(&p, side, bottom)) {
                (top_first ? second : first) = true;
                take(p);
            }
        }
    };
    cross(a, b, true);
    cross(b, a, false);
    // corners only widen the hull of a crossing
    if (!first && !second) {
        *out = a;
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        if (inside(b, a.p[i])) take(a.p[i]);
        if (inside(a, b.p[i])) take(b.p[i]);
    }
    *out = wf_get_box_from_rc(hull);
    return first && second ? 16 : first ? 2 : 8;
}

int wf_is_shadow_snippet(wf_context *ctx, const wf_snip *A, const wf_snip *B, int strict) {
    if (!wf_same_us_text(A->unicode, B->unicode)) return 0;
    wf_box qa = quad(*A), qb = quad(*B);
    const bas_matrix rota = A->rotation(), rotb = B->rotation();
    if (A->alpha != 0 || B->alpha != 0) {
        const bas_vector o = start(*B);
        qb = unturn(qb, rotb, o);
        qa = unturn(qa, rota, o);
    }
    wf_box cut;
    const int code = wf_is_box_intersect2(ctx, qa, qb, &cut);
    if (code == 1) return 0;
    double m = 1;
    if (code != 4) {
        const double sa = wf_box_square(&rota, quad(*A), A->alpha);
        const double sb = wf_box_square(&rotb, quad(*B), B->alpha);
        const double small = std::min(sa, sb);
        if (std::fabs(small) < EPS) {
            m = 0;
            if (ctx->log[WF_LOG_SHADOW1]) {
                zep_bas_logg(ctx->core, "\nzero-width glyph detected:");
                if (std::fabs(sa) < EPS) log_text(ctx, *A);
                if (std::fabs(sb) < EPS) log_text(ctx, *B);
            }
        } else {
            m = wf_box_square(&rotb, cut, 0) / small;
        }
    }
    if (strict) return m >= 0.95 && m <= 1.01 ? 1 : 0;
    if (m > 1.01) return 0;
    // a copy a quarter of its size or more above or below is stacked (the
    // dots of a vertical ellipsis, pieces of a tall delimiter), no shadow
    const double sz = std::min(std::fabs(A->fontsize()), std::fabs(B->fontsize()));
    if (std::fabs(off(start(*B), B->alpha, start(*A)).v) >= 0.25 * sz) return 0;
    const bool same = A->fontid == B->fontid && A->fontsize() == B->fontsize();
    return m >= (same ? 0.6 : 0.8) ? 1 : 0;
}

int wf_is_huge_capital(wf_context *ctx, const wf_snip *S, wf_snip *P, int probe) {
    if (P->flags & WF_SNIP_DROPCAP) return 1;
    // the size tests first: they settle nearly every pair of a line
    const double ps = P->fontsize(), ss = S->fontsize();
    if (ss == 0 || !wf_is_dropcap(ctx, ps, ss) || !wf_is_dropcap_ratio(ctx, ps, ss)) return 0;
    if (!same_orientation(*S, *P, 0.1 * PI + 1e-12)) return 0;
    const uv a = off(start(*P), P->alpha, start(*S));
    if (a.u < 0 || a.v < 0) return 0;
    const uv e = off(P->end, P->alpha, start(*S));
    if (!(e.v < std::max(S->fontsize(), P->fontsize()) && e.u < 1.5 * std::max(S->width, P->width))) return 0;
    if (!probe) P->flags |= WF_SNIP_DROPCAP;
    return 1;
}

int wf_detail::superscript_test(wf_context *ctx, const wf_snip *F, wf_snip *S, wf_snip *P) {
    constexpr int32_t SUP = WF_SNIP_SUPERSCRIPT, SUB = WF_SNIP_SUBSCRIPT, DIA = 0x20;
    if (ctx->opts.superscript == 0) return 0;
    // S starting on the baseline where P ends, and P neither raised nor
    // lowered: every test below then answers 0 and marks nothing (the
    // usual case, taken without them)
    if (!(P->flags & (SUP | SUB)) && off(start(*F), F->alpha, start(*S)).v == off(start(*F), F->alpha, P->end).v)
        return 0;
    if (!same_orientation(*S, *P, 0.1 * PI + 1e-12)) return 0;
    const double ss = S->fontsize(), ps = P->fontsize();
    if (ss < EPS || ps < EPS) return 0;
    if ((has(*S, WF_CLASS_IDEOGRAPHIC) || has(*P, WF_CLASS_IDEOGRAPHIC)) && !mark_beside_ideograph(*S, *P)) return 0;
    if (has(*S, WF_CLASS_SPACE) && has(*P, WF_CLASS_SPACE)) return 0;
    if (std::min(ss, ps) / std::max(ss, ps) < 0.25) return 0;
    uv f = off(start(*F), F->alpha, start(*S));
    double fu = f.u, c = f.v;
    if (std::fabs(c) > 2 * std::max(ss, ps)) return 0;
    const double a0 = off(start(*P), P->alpha, start(*S)).u, a1 = off(P->end, P->alpha, S->end).u;
    if (std::fabs(a0) < EPS && std::fabs(a1) < EPS) return 0;
    uv g = off(start(*F), F->alpha, P->end);
    double gu = g.u, h = g.v;
    const double q = 0.25 * ss;
    const double l = std::fabs(c - h);
    double o = l;
    const double limit = ctx->opts.smalltextsize < ss ? q / 2 : q;
    if (!(P->flags & SUP) && h > c && h - c > limit) {
        // compare the tops
        f = off(start(*F), F->alpha, bas_vector{S->matrix.e, S->matrix.f + ss});
        g = off(start(*F), F->alpha, bas_vector{P->end.x, P->end.y + ps});
        fu = f.u;
        c = f.v;
        gu = g.u;
        h = g.v;
        o = std::fabs(c - h);
    }
    const bool diacritic = has(*S, WF_CLASS_DIACRITIC) || has(*P, WF_CLASS_DIACRITIC);
    if (fu != 0 && fu * gu >= 0) {
        const double w = 2 * P->width, D = std::fabs(fu - gu);
        if (w > D && q <= o && o <= ps) {
            if (l >= q && l <= ps && fu > 0 && c > h) {
                if (!(P->flags & SUB)) S->flags |= SUP;
            } else if (!has(*S, WF_CLASS_SPACE) && !(P->flags & SUP)) {
                S->flags |= SUB;
            }
            if (diacritic) S->flags |= DIA;
            return 1;
        }
        if (w > D && !has(*S, WF_CLASS_SPACE) && ss > ps && q <= l && l <= ps) {
            if (fu > 0 && c > h) {
                if (!(P->flags & SUP)) P->flags |= SUB;
            } else if (!(P->flags & SUB)) {
                P->flags |= SUP;
            }
            if (diacritic) P->flags |= DIA;
            return 1;
        }
    }
    if (!(S->flags & DIA) && std::fabs(c - h) < 1) {
        int result = 0;
        if (P->flags & SUP) {
            S->flags |= SUP;
            result = 1;
        }
        if (P->flags & SUB) {
            S->flags |= SUB;
            if (ss <= ps) {
                result = 1;
            } else {
                const uv t = off(bas_vector{S->matrix.e, S->matrix.f + ss}, S->alpha, bas_vector{P->end.x, P->end.y + ps});
                result = std::fabs(t.v) < q ? 1 : 0;
            }
        }
        return result;
    }
    if (P->flags & DIA) return 0;
    return (P->flags & (SUP | SUB)) ? 1 : 0;
}

namespace {

// Every run that is not the usual one (n runs on the line before it).
[[gnu::noinline]] int accumulate_general(wf_context *ctx, wf_snip *S, size_t n) {
    ctx->usuallast = nullptr;
    if (n == 0) {
        wf_start_cell_in_current_line(ctx);
        if (has(*S, WF_CLASS_RTL) && !has(*S, WF_CLASS_DIACRITIC)) ctx->linemark = 0;
        return wf_add_snip_to_line(ctx, S, 0);
    }
    wf_snip *P = wf_cur_line_at(ctx, n - 1);
    wf_snip *F = wf_cur_line_at(ctx, 0);
    size_t qi = n - 1;
    while (qi > 0 && has(*wf_cur_line_at(ctx, qi), WF_CLASS_SPACE)) --qi;
    wf_snip *Q = wf_cur_line_at(ctx, qi);

    // a glyph drawn again over itself
    if ((ctx->custom & WF_CUSTOM_SHADOW) && may_repeat(*S, *Q) && wf_is_shadow_snippet(ctx, S, Q, 0)) {
        if (ctx->log[WF_LOG_SHADOW1]) {
            zep_bas_logg(ctx->core, "\n\tShadow detected for glyph");
            log_text(ctx, *P);
            zep_bas_logg(ctx->core, ", position: [%.1g %.1g]", P->matrix.e, P->matrix.f);
        }
        wf_snip *hand = S;
        if (rendering(ctx, *S) == 3) {
            // the visible copy survives the invisible one
            for (size_t i = n; i-- > qi;) {
                wf_snip *e = wf_cur_line_at(ctx, i);
                if (rendering(ctx, *e) != 3) {
                    wf_cur_line_swap(ctx, i, &hand);
                }
            }
        }
        ctx->shadows_removed += n - qi;
        wf_truncate_cur_line(ctx, qi);
        hand->flags |= WF_SNIP_SHADOW;
        wf_append_cur_line(ctx, hand);
        return 0;
    }

    if (P->includebox != S->includebox) {
        close_line(ctx);
        return wf_add_snip_to_line(ctx, S, 0);
    }

    if (P->vertical != 1 && S->vertical != 1) {
        if (stacks_below(*P, *S) && (P->vertical == 2 || n == 1)) {
            P->vertical = S->vertical = 2;
        } else if (P->vertical == 2) {
            // the column ends
            close_line(ctx);
            return wf_add_snip_to_line(ctx, S, 0);
        }
    }
    if (P->vertical || S->vertical) return vertical_step(ctx, S, P);

    const uv f = off(start(*F), F->alpha, start(*S));
    const uv g = off(P->end, P->alpha, start(*S));
    const uv p = off(start(*P), P->alpha, start(*S));
    const bool s_rtl = has(*S, WF_CLASS_RTL), p_rtl = has(*P, WF_CLASS_RTL), f_rtl = has(*F, WF_CLASS_RTL);
    const bool t = s_rtl || (p_rtl && has(*S, WF_CLASS_SPACE)) || (f.u < 0 && ctx->opts.bidilevel == 2);
    const bool B = (p_rtl || t) && p.u < 0;
    const bool B1 = (f_rtl || t) && f.u < 0;
    const double d = B ? -1 : 1;
    double T = std::max(P->fontsize(), S->fontsize()) * ctx->linegap;
    const double h = S->width / 2;

    if (has(*S, WF_CLASS_SPACE) &&
        (std::fabs(g.v) > T || p.u < 0 || (g.u < 0 && std::fabs(g.u) > P->spacewidth))) {
        wf_free_snippet(ctx, S);
        ++ctx->spaces_dropped;
        return 0;
    }

    const int huge = wf_huge_capital(ctx, S, P, 0);
    const int sup = wf_is_superscript(ctx, F, S, P);
    if (!huge && !sup && std::fabs(g.v) > T) {
        close_line(ctx);
        if (!has(*S, WF_CLASS_DIACRITIC) && (t || B || B1)) ctx->linemark = 0;
        return wf_add_snip_to_line(ctx, S, d * g.u);
    }

    int result = 0;
    if (p.u < P->width / 2) {
        const uv e = off(start(*P), P->alpha, S->end);
        if (e.u >= h) {
            if (combine(ctx, P, S)) return 0;
            result = wf_add_snip_to_line(ctx, S, d * g.u);
        } else {
            const wf_snip *R = P;
            if (p_rtl && ctx->linemark >= 0) R = wf_cur_line_at(ctx, static_cast<size_t>(ctx->linemark));
            if (!R) R = P;
            double eR = e.u, ev = e.v;
            if (R != P) {
                const uv er = off(start(*R), R->alpha, S->end);
                eR = er.u;
                ev = er.v;
                T = std::max(R->fontsize(), S->fontsize()) * ctx->linegap;
            }
            double bu = e.u;
            if (t) {
                const uv b = off(R->end, R->alpha, start(*S));
                bu = b.u;
                ev = b.v;
            }
            if (std::fabs(ev) > T || eR * d >= h || h > bu * d) close_line(ctx);
            result = wf_add_snip_to_line(ctx, S, d * g.u);
        }
    } else {
        const double gap = d * g.u;
        const double fu = B1 ? -f.u : f.u;
        constexpr double five_degrees = 0.08726646259971647;
        if (!same_orientation(*P, *S, five_degrees) || !same_orientation(*F, *S, five_degrees) ||
            fu < 0 || (has(*S, WF_CLASS_PUNCT) && S->fontid != P->fontid && gap > ctx->page_width / 2)) {
            close_line(ctx);
        } else if (starts_cell(ctx, n, *P, *S, gap)) {
            wf_start_cell_in_current_line(ctx);
        }
        result = wf_add_snip_to_line(ctx, S, gap);
    }

    // right-to-left runs lie in the line in visual order
    if (B || B1) {
        const size_t count = wf_cur_line_count(ctx);
        wf_rtl_insert(ctx, ctx->linemark < 0 && count >= 2 && p_rtl && wf_cur_line_at(ctx, count - 2) == P ? 1 : 0);
    } else {
        wf_rtl_close(ctx);
    }
    return result;
}

}  // namespace

int wf_accumulate_text_segment(wf_context *ctx, wf_snip *S) {
    ++ctx->accumulated;
    const size_t n = wf_cur_line_count(ctx);
    // the usual run, without the tests of the general path
    if (n) {
        if (const int result = continue_line(ctx, S, n); result >= 0) return result;
    }
    return accumulate_general(ctx, S, n);
}
