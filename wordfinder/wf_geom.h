// Geometry the word finder's stages share: four-corner boxes (words, zones
// and tables may be rotated), segment crossings, the page's /Rotate turned
// into an upright frame and back, and a few character tests.
#ifndef ZEP_WORDFINDER_WF_GEOM_H
#define ZEP_WORDFINDER_WF_GEOM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/bas_geom.h"

struct bas_us;
struct wf_context;
struct wf_snip;
struct wf_word;

// Corners in the order lower-left, upper-left, upper-right, lower-right of
// the box's own frame.
struct wf_box {
    bas_vector p[4];
};

// The hyphen code points, ascending.
inline constexpr uint16_t wf_hyphen_set[] = {0x002D, 0x00AD, 0x058A, 0x1806, 0x2010, 0x2011,
                                             0x2E17, 0x30FB, 0xFE63, 0xFF0D, 0xFF65};

wf_box wf_get_box_from_rc(const bas_rect &r);
// The axis-parallel bounding rectangle of the corners (inline: the zone
// and table passes take it of every box they meet).
inline bas_rect wf_box_rect(const wf_box &b) {
    bas_rect r{b.p[0].x, b.p[0].y, b.p[0].x, b.p[0].y};
    for (int i = 1; i < 4; ++i) {
        r.llx = std::min(r.llx, b.p[i].x);
        r.lly = std::min(r.lly, b.p[i].y);
        r.urx = std::max(r.urx, b.p[i].x);
        r.ury = std::max(r.ury, b.p[i].y);
    }
    return r;
}
void wf_transform_box(const bas_matrix &M, const wf_box &in, wf_box *out);
void wf_rotate_box(const bas_matrix &M, wf_box *box);
void wf_rotate_rect(const bas_matrix &M, bas_rect *r);
// Turns the corner order until the box is upright; the turns left (4: it
// was), or 0 with out = in when no order fits. Most boxes are upright
// already: that test is inline, the turning is not.
int wf_normalize_box_turned(const wf_box &in, wf_box *out);
inline int wf_normalize_box(const wf_box &in, wf_box *out) {
    const bas_vector *p = in.p;
    if (p[0].x < p[3].x && p[0].x < p[2].x && p[1].x < p[2].x && p[1].y > p[0].y && p[2].y > p[3].y) {
        *out = in;
        return 4;
    }
    return wf_normalize_box_turned(in, out);
}
// 2 when a's rectangle contains b's, 1 when b's contains a's, else 0; out
// (may be null) receives the contained rectangle.
int wf_box_contains(const wf_box &a, const wf_box &b, bas_rect *out);
// a becomes the corner-wise union of a and b, in frame's upright
// orientation when a frame is given.
void wf_get_box_union(wf_box *a, const wf_box &b, const bas_matrix *frame);
double wf_box_square(const bas_matrix *frame, const wf_box &box, double angle);
// 1 with the crossing point when segments (a, b)-(c, d) and (e, f)-(g, h)
// cross within a small tolerance.
int wf_get_line_intersect(bas_vector *out, const bas_vector seg1[2], const bas_vector seg2[2]);
int wf_is_same_orientation(const wf_snip &s, const wf_snip &t, double tolerance);
void wf_append_ucval(bas_us *us, int value);
int wf_is_char_in_hyphen_set(const bas_us *us, size_t i);
bool wf_is_hyphen_unit(unsigned u);
int wf_same_us_text(const bas_us *a, const bas_us *b);
// An angle brought into [0, 2 pi) by at most one correction.
double wf_angle_0_2pi(double a);

// A frame multiplied by M, its origin the transformed old origin.
void wf_turn_frame(const bas_matrix &M, bas_matrix *frame);
void wf_set_rotate_matrix(bas_matrix *M, bas_matrix *Minv, double angle, double x, double y);
void wf_set_global_rotate_matrix(wf_context *ctx);
void wf_rotate_snippet(const wf_context *ctx, wf_snip *snip, int forward);
// Turns a word that lies in the upright frame of a rotated page back into
// page coordinates, when its rotated mark has a bit of type.
void wf_back_rotate_word(wf_context *ctx, int type, wf_word *word);

#endif
