// Line accumulation: each snippet, in drawing order, joins the current
// line, opens a cell in it or starts the next line; shadows, stray spaces
// and accents drawn apart are taken out on the way.
#ifndef ZEP_WORDFINDER_WF_ACCUM_H
#define ZEP_WORDFINDER_WF_ACCUM_H

#include <cmath>

#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_snip.h"

struct wf_context;

// Where (x1, y1) lies seen from (x0, y0) along a baseline of the angle (u)
// and across it (v, positive to its up side).
void wf_find_linear_xy_offsets(double *u, double *v, double x0, double y0, double angle, double x1, double y1);
namespace wf_detail {
void box_in_turned_line(const wf_snip &F, const wf_snip &S, bas_rect *out);
}
// The baseline extent of S in the frame of the line that starts with F
// (on a horizontal line, the usual case, without the call).
[[gnu::always_inline]] inline void wf_normalize_box_in_line(const wf_snip &F, const wf_snip &S, bas_rect *out) {
    if (std::fabs(F.alpha) < 0.0001 && std::fabs(S.alpha) < 0.0001) {
        *out = bas_rect{S.matrix.e, S.matrix.f, S.end.x, S.end.y};
        return;
    }
    wf_detail::box_in_turned_line(F, S, out);
}
// 1 when A repeats the earlier snippet B at (nearly) the same place.
int wf_is_shadow_snippet(wf_context *ctx, const wf_snip *A, const wf_snip *B, int strict);
int wf_is_huge_capital(wf_context *ctx, const wf_snip *S, wf_snip *P, int probe);
namespace wf_detail {
int superscript_test(wf_context *ctx, const wf_snip *F, wf_snip *S, wf_snip *P);
}
// S starting on the baseline where P ends, on a horizontal line, and P
// neither raised nor lowered: no superscript and no mark (the usual case,
// answered without the call).
inline bool wf_superscript_plain(const wf_snip *F, const wf_snip *S, const wf_snip *P) {
    return !(P->flags & (WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT)) && F->alpha == 0 &&
           S->matrix.f - F->matrix.f == P->end.y - F->matrix.f;
}
inline int wf_is_superscript(wf_context *ctx, const wf_snip *F, wf_snip *S, wf_snip *P) {
    if (wf_superscript_plain(F, S, P)) return 0;
    return wf_detail::superscript_test(ctx, F, S, P);
}

// How two boxes meet: 1 apart, 2 or 8 or 16 crossing, 4 one holds the
// other; out gets the common part (a when apart).
int wf_is_box_intersect2(const wf_context *ctx, const wf_box &a, const wf_box &b, wf_box *out);

#endif
