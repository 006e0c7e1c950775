// Angles, matrices, vectors, boxes and rectangles. Plain computations on
// caller records: nothing here allocates.
#include <cmath>

#include "core/bas_errnum.h"
#include "core/bas_geom.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr double DEG2RAD = 0.0174532925199433;
// The lower corner starts high and the upper one low, so the first point of ordinary size replaces
// both.
constexpr double INIT_LO = 1e18;
constexpr double INIT_HI = -1e18;

// The tolerance is absolute, whatever the size of the operands. A NaN on either side compares
// false, so matrices with a NaN entry are neither identity nor equal to anything.
inline bool close_to(double a, double b) { return std::fabs(a - b) < BAS_GEOM_EPS; }

// Quarter turns must give exact 0 and 1, or rotated boxes stop being boxes.
inline double snap_unit(double v) {
    if (std::fabs(v) < BAS_GEOM_EPS) return 0;
    double s = v > 0 ? 1.0 : -1.0;
    if (std::fabs(v - s) < BAS_GEOM_EPS) return s;
    return v;
}

// Degrees snapped to a whole degree within 0.001, then into (-180, 180].
double snap_degree(double v) {
    // Snapping comes before the range test, so -179.9996 becomes -180 and then 180. Only one turn
    // is added or taken off, so input must lie within (-540, 540] to end up in range.
    double r = std::floor(v + 0.5);
    if (std::fabs(v - r) < 0.001) v = r;
    if (v > 180)
        v -= 360;
    else if (v <= -180)
        v += 360;
    return v;
}

bool odd_multiple_of_90(double angle) {
    // NaN and infinity count as hits, which makes the skew matrix reject them along with the
    // angles that have no finite tangent.
    if (!std::isfinite(angle)) return true;
    double q = angle / 90;
    // Rounds to the nearest whole number of quarter turns, halves away from zero. 270 gives q = 3,
    // which is odd and matches; 180 gives q = 2 and does not. For negative q fmod yields -1, hence
    // the test against 0 and not 1.
    q = q < 0 ? std::ceil(q - 0.5) : std::floor(q + 0.5);
    return std::fmod(q, 2.0) != 0 && std::fabs(angle - 90 * q) < BAS_GEOM_EPS;
}

inline void map_xy(const bas_matrix *M, double x, double y, double *xo, double *yo) {
    *xo = M->a * x + M->c * y + M->e;
    *yo = M->b * x + M->d * y + M->f;
}

// The bounding box of the four mapped corners. x = a X + c Y + e is
// smallest where each product is (rounding is monotonic, so the result is
// that of mapping all four corners), which saves half the products.
void corners_bbox(const bas_matrix *M, double llx, double lly, double urx, double ury, double out[4]) {
    // Without a matrix the corners are only sorted, so the result is in ascending order on both
    // paths.
    if (!M) {
        out[0] = llx < urx ? llx : urx;
        out[1] = lly < ury ? lly : ury;
        out[2] = llx < urx ? urx : llx;
        out[3] = lly < ury ? ury : lly;
        return;
    }
    // With the quarter turn {0, 1, -1, 0, 0, 0}, the box (0, 0, 2, 1) has x products 0, 0 and 0,
    // -1, and y products 0, 2 and 0, 0, which gives (-1, 0, 0, 2).
    double ax0 = M->a * llx, ax1 = M->a * urx, cy0 = M->c * lly, cy1 = M->c * ury;
    double bx0 = M->b * llx, bx1 = M->b * urx, dy0 = M->d * lly, dy1 = M->d * ury;
    out[0] = (ax0 < ax1 ? ax0 : ax1) + (cy0 < cy1 ? cy0 : cy1) + M->e;
    out[2] = (ax0 < ax1 ? ax1 : ax0) + (cy0 < cy1 ? cy1 : cy0) + M->e;
    out[1] = (bx0 < bx1 ? bx0 : bx1) + (dy0 < dy1 ? dy0 : dy1) + M->f;
    out[3] = (bx0 < bx1 ? bx1 : bx0) + (dy0 < dy1 ? dy1 : dy0) + M->f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Angles

double zep_bas_atan2(double y, double x) {
    // A y near zero loses its sign here: with negative x the answer is PI, where std::atan2 would
    // give -PI for a negative y. The origin gives 0.
    if (std::fabs(y) < BAS_GEOM_EPS) return x >= 0 ? 0.0 : PI;
    if (std::fabs(x) < BAS_GEOM_EPS) return y >= 0 ? PI / 2 : -PI / 2;
    return std::atan2(y, x);
}

double zep_bas_cos(double angle) { return snap_unit(std::cos(angle)); }

double zep_bas_sin(double angle) { return snap_unit(std::sin(angle)); }

double zep_bas_normalize_degree(double angle) {
    // fmod keeps the sign of its dividend, so -90 stays -90 and the next line lifts it to 270.
    double r = std::fmod(angle, 360.0);
    if (r < 0) r += 360;
    return r;
}

// Takes the directions of the two axes in radians and gives rotation and skew in degrees. Axes at
// 30 and 150 degrees give alpha 30 and beta 150 - 30 - 90 = 30; perpendicular axes give beta 0.
void zep_bas_xlat_angles(double *alpha, double *beta, double phi, double psi) {
    double a = phi / DEG2RAD;
    // Uses the unsnapped a, so the rounding of alpha does not leak into beta.
    double b = psi / DEG2RAD - a - 90;
    *alpha = snap_degree(a);
    *beta = snap_degree(b);
}

// ---------------------------------------------------------------------------
// Matrices

void zep_bas_identity_matrix(bas_matrix *M) { *M = {1, 0, 0, 1, 0, 0}; }

void zep_bas_translation_matrix(bas_matrix *M, double tx, double ty) { *M = {1, 0, 0, 1, tx, ty}; }

void zep_bas_scale_matrix(bas_matrix *M, double sx, double sy) { *M = {sx, 0, 0, sy, 0, 0}; }

// The x axis is mapped to (c, s), a counterclockwise turn where y points up.
void zep_bas_rotation_rad_matrix(bas_matrix *M, double phi) {
    double c = zep_bas_cos(phi), s = zep_bas_sin(phi);
    *M = {c, s, -s, c, 0, 0};
}

void zep_bas_rotation_matrix(bas_matrix *M, double phi) { zep_bas_rotation_rad_matrix(M, phi * DEG2RAD); }

// Rotation that turns the x axis towards (x, y), without computing an angle: (3, 4) gives {0.6,
// 0.8, -0.8, 0.6, 0, 0}.
void zep_bas_align_matrix(bas_matrix *M, double x, double y) {
    double l = std::sqrt(x * x + y * y);
    // Written as a negated >= so that a NaN length also takes the identity branch.
    if (!(l >= BAS_GEOM_EPS)) {
        zep_bas_identity_matrix(M);
        return;
    }
    *M = {x / l, y / l, -y / l, x / l, 0, 0};
}

// Angles are in degrees. alpha tilts the x axis and beta the y axis; alpha = 45 puts 1 in b, up to
// rounding.
void zep_bas_skew_matrix(bas_core *core, bas_matrix *M, double alpha, double beta) {
    if (odd_multiple_of_90(alpha))
        zep_bas_raise(core, BAS_E_FLOAT_PARAM_BAD, "alpha", zep_bas_errprintf(core, "%f", alpha));
    if (odd_multiple_of_90(beta))
        zep_bas_raise(core, BAS_E_FLOAT_PARAM_BAD, "beta", zep_bas_errprintf(core, "%f", beta));
    *M = {1, std::tan(alpha * DEG2RAD), std::tan(beta * DEG2RAD), 1, 0, 0};
}

bool zep_bas_is_identity_matrix(const bas_matrix *M) {
    return close_to(M->a, 1) && close_to(M->b, 0) && close_to(M->c, 0) && close_to(M->d, 1) &&
           close_to(M->e, 0) && close_to(M->f, 0);
}

bool zep_bas_matrixes_equal(const bas_matrix *M, const bas_matrix *N) {
    return close_to(M->a, N->a) && close_to(M->b, N->b) && close_to(M->c, N->c) && close_to(M->d, N->d) &&
           close_to(M->e, N->e) && close_to(M->f, N->f);
}

// True when both products a*d and b*c have a factor near zero. This is narrower than a zero
// determinant: {1, 1, 1, 1, 0, 0} is not reported.
bool zep_bas_is_empty_matrix(const bas_matrix *M) {
    return (close_to(M->a, 0) || close_to(M->d, 0)) && (close_to(M->b, 0) || close_to(M->c, 0));
}

void zep_bas_multiply_6s_matrix(bas_matrix *M, double a, double b, double c, double d, double e, double f) {
    const bas_matrix t = {a, b, c, d, e, f};
    zep_bas_multiply_matrix(&t, M);
}

void zep_bas_invert_matrix(bas_core *core, bas_matrix *R, const bas_matrix *M) {
    double ad = M->a * M->d, bc = M->b * M->c;
    double det = ad - bc;
    // Relative to the entries: a matrix scaled down to tiny numbers is as
    // invertible as the original; only cancellation in ad - bc makes it
    // singular.
    double scale = std::fmax(std::fabs(ad), std::fabs(bc));
    // The strict, negated comparison also catches the all-zero matrix (0 > 0 is false) and NaN.
    // For {1, 2, 2, 4}, ad and bc are both 4 and det is 0, hence singular.
    bool singular = !(std::fabs(det) > 1e-12 * scale) || !std::isfinite(det);
    // The result is built in a local record because R may be the same matrix as M.
    bas_matrix r{};
    if (!singular) {
        r = {M->d / det,
             -M->b / det,
             -M->c / det,
             M->a / det,
             (M->c * M->f - M->d * M->e) / det,
             (M->b * M->e - M->a * M->f) / det};
        // Dividing by a very small det can still overflow, so the entries are checked as well.
        singular = !(std::isfinite(r.a) && std::isfinite(r.b) && std::isfinite(r.c) && std::isfinite(r.d) &&
                     std::isfinite(r.e) && std::isfinite(r.f));
    }
    if (singular)
        zep_bas_raise(core, BAS_E_MATRIX_INVERTIBLE,
                      zep_bas_errprintf(core, "%f %f %f %f %f %f", M->a, M->b, M->c, M->d, M->e, M->f));
    *R = r;
}

// ---------------------------------------------------------------------------
// Mappings and vectors

void zep_bas_transform_point(const bas_matrix *M, double *xo, double *yo, double x, double y) {
    // A null matrix stands for the identity.
    if (!M) {
        *xo = x;
        *yo = y;
        return;
    }
    map_xy(M, x, y, xo, yo);
}

// The mapped point goes through a local record, so it can replace v when out is null. M must not
// be null.
void zep_bas_transform_vector(const bas_matrix *M, bas_vector *v, bas_vector *out) {
    bas_vector r;
    map_xy(M, v->x, v->y, &r.x, &r.y);
    *(out ? out : v) = r;
}

void zep_bas_transform_rvector(const bas_matrix *M, bas_vector *v, bas_vector *out) {
    // Leaves out e and f: directions and differences between points must not move with the origin.
    bas_vector r = {M->a * v->x + M->c * v->y, M->b * v->x + M->d * v->y};
    *(out ? out : v) = r;
}

bas_vector zep_bas_get_vector(const bas_matrix *M, double x, double y) {
    bas_vector r = {x, y};
    if (M) map_xy(M, x, y, &r.x, &r.y);
    return r;
}

double zep_bas_transform_scalar(const bas_matrix *M, double s) {
    // The root of the area factor is the geometric mean of the scalings: factors 2 and 8 turn a
    // length of 1 into 4. fabs keeps mirrored matrices from giving a negative operand.
    return s * std::sqrt(std::fabs(M->a * M->d - M->b * M->c));
}

double zep_bas_get_vector_length(const bas_vector *p, const bas_vector *q) {
    return std::hypot(q->x - p->x, q->y - p->y);
}

double zep_bas_get_unitvector(const bas_vector *p, const bas_vector *q, double *ux, double *uy) {
    // A null p means that q is already the vector and not an end point.
    double dx = p ? q->x - p->x : q->x;
    double dy = p ? q->y - p->y : q->y;
    double l = std::sqrt(dx * dx + dy * dy);
    // A segment too short to have a direction yields a zero vector and length 0, which callers can
    // test for.
    if (!(l >= BAS_GEOM_EPS)) {
        *ux = 0;
        *uy = 0;
        return 0;
    }
    *ux = dx / l;
    *uy = dy / l;
    return l;
}

bool zep_bas_isident_points(const bas_vector *p, const bas_vector *q) {
    return close_to(p->x, q->x) && close_to(p->y, q->y);
}

double zep_bas_line_length(double dx, double dy) {
    // Lines parallel to an axis get their exact length, without squaring and taking the root.
    if (dy == 0) return std::fabs(dx);
    if (dx == 0) return std::fabs(dy);
    return std::sqrt(dx * dx + dy * dy);
}

// The distance is signed, positive to the right of the direction from a to b where y points up.
// For a = (0, 0) and b = (1, 0), the point (0, 2) gives -2. A degenerate line gives 0.
double zep_bas_dist_point_line(const bas_vector *p, const bas_vector *a, const bas_vector *b) {
    double dx = b->x - a->x, dy = b->y - a->y;
    double l2 = dx * dx + dy * dy;
    if (!(l2 >= BAS_GEOM_EPS)) return 0;
    return ((p->x - a->x) * dy - (p->y - a->y) * dx) / std::sqrt(l2);
}

void zep_bas_parallel_translation(bas_vector *p, bas_vector *q, double d) {
    double dx = q->x - p->x, dy = q->y - p->y;
    double l = std::sqrt(dx * dx + dy * dy);
    if (!(l >= BAS_GEOM_EPS)) return;
    // The normal points to the right, so a positive d matches the sign of zep_bas_dist_point_line:
    // (0, 0)-(10, 0) with d = 2 moves to y = -2. Both offsets are computed before p and q change.
    double nx = d * dy / l, ny = -d * dx / l;
    p->x += nx;
    p->y += ny;
    q->x += nx;
    q->y += ny;
}

// ---------------------------------------------------------------------------
// Boxes

void zep_bas_init_box(bas_box *B) {
    B->ll = {INIT_LO, INIT_LO};
    B->ur = {INIT_HI, INIT_HI};
}

bool zep_bas_is_init_box(const bas_box *B) {
    // Exact comparison works because these constants are stored unchanged by zep_bas_init_box.
    return B->ll.x == INIT_LO && B->ll.y == INIT_LO && B->ur.x == INIT_HI && B->ur.y == INIT_HI;
}

void zep_bas_adapt_box_xy(bas_box *B, double x, double y) {
    // Four independent tests, with no else: the first point after zep_bas_init_box has to set both
    // corners.
    if (x < B->ll.x) B->ll.x = x;
    if (y < B->ll.y) B->ll.y = y;
    if (x > B->ur.x) B->ur.x = x;
    if (y > B->ur.y) B->ur.y = y;
}

void zep_bas_adapt_box(bas_box *B, const bas_vector *p) { zep_bas_adapt_box_xy(B, p->x, p->y); }

int zep_bas_normalize_box(bas_box *B, int ydir) {
    if (B->ll.x > B->ur.x) {
        double t = B->ll.x;
        B->ll.x = B->ur.x;
        B->ur.x = t;
    }
    // With ydir = -1 the order is reversed and ll.y becomes the larger value: 0 and 10 are
    // swapped, since 0 > -10. x is sorted in ascending order regardless.
    if (B->ll.y * ydir > B->ur.y * ydir) {
        double t = B->ll.y;
        B->ll.y = B->ur.y;
        B->ur.y = t;
    }
    // The height needs fabs because it is negative when ydir is -1. The result is 0 for a box that
    // is practically flat in either direction.
    return (B->ur.x - B->ll.x > 0.001 && std::fabs(B->ur.y - B->ll.y) > 0.001) ? 1 : 0;
}

void zep_bas_transform_box(const bas_matrix *M, bas_box *B, bas_box *out) {
    double r[4];
    // Corners go in by value and come back in r, so overwriting B is fine when out is null. The
    // result is sorted, so a box fresh from zep_bas_init_box would no longer be recognized as
    // such.
    corners_bbox(M, B->ll.x, B->ll.y, B->ur.x, B->ur.y, r);
    bas_box *o = out ? out : B;
    o->ll = {r[0], r[1]};
    o->ur = {r[2], r[3]};
}

bool zep_bas_box_overlaps(const bas_box *A, const bas_box *B) {
    // Boxes that merely share an edge do not overlap. Both must have ascending corners.
    return !(A->ll.x >= B->ur.x || B->ll.x >= A->ur.x || A->ll.y >= B->ur.y || B->ll.y >= A->ur.y);
}

// ---------------------------------------------------------------------------
// Rectangles

void zep_bas_rect_init(bas_rect *R, double llx, double lly, double urx, double ury) { *R = {llx, lly, urx, ury}; }

void zep_bas_rect_copy(bas_rect *R, const bas_rect *S) { *R = *S; }

bool zep_bas_rect_isnull(const bas_rect *R) {
    // Only four exact zeros count, which is what zep_bas_rect_intersect stores for an empty
    // result; {5, 5, 5, 5} is not null.
    return !R || (R->llx == 0 && R->lly == 0 && R->urx == 0 && R->ury == 0);
}

bool zep_bas_rect_contains(const bas_rect *outer, const bas_rect *inner) {
    // Shared edges count as contained. Both rectangles must be normalized.
    return inner->llx >= outer->llx && inner->lly >= outer->lly && outer->urx >= inner->urx &&
           outer->ury >= inner->ury;
}

// A negative d shrinks; beyond half the width or height the edges cross, which is not checked
// here.
void zep_bas_rect_expand(bas_rect *R, double d) {
    R->llx -= d;
    R->lly -= d;
    R->urx += d;
    R->ury += d;
}

int zep_bas_rect_intersect(bas_rect *out, const bas_rect *R, const bas_rect *S) {
    // Expects normalized input. Touching edges count as no intersection, so a result of 1 implies
    // a positive area.
    if (R->llx >= S->urx || S->llx >= R->urx || R->lly >= S->ury || S->lly >= R->ury) {
        if (out) *out = {0, 0, 0, 0};
        return 0;
    }
    // out may be null if only the answer matters. (0, 0, 10, 10) and (5, 5, 20, 20) give (5, 5,
    // 10, 10).
    if (out)
        *out = {std::fmax(R->llx, S->llx), std::fmax(R->lly, S->lly), std::fmin(R->urx, S->urx),
                std::fmin(R->ury, S->ury)};
    return 1;
}

int zep_bas_rect_norm_intersect(bas_rect *out, const bas_rect *R, const bas_rect *S) {
    // Works on sorted copies, so R and S may have swapped corners and stay untouched.
    bas_rect r, s;
    zep_bas_rect_normalize2(&r, R);
    zep_bas_rect_normalize2(&s, S);
    return zep_bas_rect_intersect(out, &r, &s);
}

void zep_bas_rect_normalize2(bas_rect *out, const bas_rect *R) {
    *out = {std::fmin(R->llx, R->urx), std::fmin(R->lly, R->ury), std::fmax(R->llx, R->urx),
            std::fmax(R->lly, R->ury)};
}

// Passing R twice works because all four values are computed before the assignment stores them.
void zep_bas_rect_normalize(bas_rect *R) { zep_bas_rect_normalize2(R, R); }

// Rotation gives the enclosing upright rectangle, not the rotated one. out may be R but, unlike in
// zep_bas_transform_box, must not be null.
void zep_bas_rect_transform(const bas_matrix *M, const bas_rect *R, bas_rect *out) {
    double r[4];
    corners_bbox(M, R->llx, R->lly, R->urx, R->ury, r);
    *out = {r[0], r[1], r[2], r[3]};
}
