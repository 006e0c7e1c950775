// Plane geometry in PDF conventions: y upward, matrices applied to row
// vectors, boxes by their lower-left and upper-right corners. Angles,
// matrices, vectors, boxes and rectangles (kq_geom.cpp); polylines, paths,
// curves, arcs, intersections and placement (kq_geompath.cpp).
#ifndef ZEP_CORE_BAS_GEOM_H
#define ZEP_CORE_BAS_GEOM_H

#include <cstdint>

#include "core/bas_core.h"

struct bas_vtr;
struct bas_ced;

// The tolerance of geometric comparisons.
inline constexpr double BAS_GEOM_EPS = 1e-6;
// The most points a curve or arc is flattened into; coordinates come from
// documents, so a count proportional to a length needs a bound.
inline constexpr int BAS_GEOM_MAX_VERTICES = 1024;

struct bas_vector {
    double x, y;
};

// x' = a x + c y + e, y' = b x + d y + f
struct bas_matrix {
    double a, b, c, d, e, f;
};

struct bas_box {
    bas_vector ll, ur;
};

struct bas_rect {
    double llx, lly, urx, ury;
};

// ---------------------------------------------------------------------------
// Angles

double zep_bas_atan2(double y, double x);
double zep_bas_cos(double angle);
double zep_bas_sin(double angle);
double zep_bas_normalize_degree(double angle);
void zep_bas_xlat_angles(double *alpha, double *beta, double phi, double psi);

// ---------------------------------------------------------------------------
// Matrices

void zep_bas_identity_matrix(bas_matrix *M);
void zep_bas_translation_matrix(bas_matrix *M, double tx, double ty);
void zep_bas_scale_matrix(bas_matrix *M, double sx, double sy);
void zep_bas_rotation_rad_matrix(bas_matrix *M, double phi);
void zep_bas_rotation_matrix(bas_matrix *M, double phi);
void zep_bas_align_matrix(bas_matrix *M, double x, double y);
void zep_bas_skew_matrix(bas_core *core, bas_matrix *M, double alpha, double beta);

bool zep_bas_is_identity_matrix(const bas_matrix *M);
bool zep_bas_matrixes_equal(const bas_matrix *M, const bas_matrix *N);
bool zep_bas_is_empty_matrix(const bas_matrix *M);
// R becomes M x N (M applied first); R is neither M nor N. Inline: the
// page parser multiplies matrices per operator.
inline void zep_bas_multiply_matrix3(bas_matrix *R, const bas_matrix *M, const bas_matrix *N) {
    R->a = M->a * N->a + M->b * N->c;
    R->b = M->a * N->b + M->b * N->d;
    R->c = M->c * N->a + M->d * N->c;
    R->d = M->c * N->b + M->d * N->d;
    R->e = M->e * N->a + M->f * N->c + N->e;
    R->f = M->e * N->b + M->f * N->d + N->f;
}
// N becomes M x N.
inline void zep_bas_multiply_matrix(const bas_matrix *M, bas_matrix *N) {
    bas_matrix r;
    zep_bas_multiply_matrix3(&r, M, N);
    *N = r;
}
// M becomes [a b c d e f] x M (the operator cm on a CTM).
void zep_bas_multiply_6s_matrix(bas_matrix *M, double a, double b, double c, double d, double e,
                                double f);
// R becomes the inverse of M (R is not M); a singular M raises 1914.
void zep_bas_invert_matrix(bas_core *core, bas_matrix *R, const bas_matrix *M);

// ---------------------------------------------------------------------------
// Mappings and vectors

void zep_bas_transform_point(const bas_matrix *M, double *xo, double *yo, double x, double y);
void zep_bas_transform_vector(const bas_matrix *M, bas_vector *v, bas_vector *out);
void zep_bas_transform_rvector(const bas_matrix *M, bas_vector *v, bas_vector *out);
bas_vector zep_bas_get_vector(const bas_matrix *M, double x, double y);
double zep_bas_transform_scalar(const bas_matrix *M, double s);
double zep_bas_get_vector_length(const bas_vector *p, const bas_vector *q);
double zep_bas_get_unitvector(const bas_vector *p, const bas_vector *q, double *ux, double *uy);
bool zep_bas_isident_points(const bas_vector *p, const bas_vector *q);
double zep_bas_line_length(double dx, double dy);
// Positive to the right of the direction a to b.
double zep_bas_dist_point_line(const bas_vector *p, const bas_vector *a, const bas_vector *b);
void zep_bas_parallel_translation(bas_vector *p, bas_vector *q, double d);

// ---------------------------------------------------------------------------
// Boxes

void zep_bas_init_box(bas_box *B);
bool zep_bas_is_init_box(const bas_box *B);
void zep_bas_adapt_box(bas_box *B, const bas_vector *p);
void zep_bas_adapt_box_xy(bas_box *B, double x, double y);
int zep_bas_normalize_box(bas_box *B, int ydir);
void zep_bas_transform_box(const bas_matrix *M, bas_box *B, bas_box *out);
bool zep_bas_box_overlaps(const bas_box *A, const bas_box *B);

// ---------------------------------------------------------------------------
// Rectangles

void zep_bas_rect_init(bas_rect *R, double llx, double lly, double urx, double ury);
void zep_bas_rect_copy(bas_rect *R, const bas_rect *S);
bool zep_bas_rect_isnull(const bas_rect *R);
bool zep_bas_rect_contains(const bas_rect *outer, const bas_rect *inner);
void zep_bas_rect_expand(bas_rect *R, double d);
int zep_bas_rect_intersect(bas_rect *out, const bas_rect *R, const bas_rect *S);
int zep_bas_rect_norm_intersect(bas_rect *out, const bas_rect *R, const bas_rect *S);
void zep_bas_rect_normalize(bas_rect *R);
void zep_bas_rect_normalize2(bas_rect *out, const bas_rect *R);
void zep_bas_rect_transform(const bas_matrix *M, const bas_rect *R, bas_rect *out);

// ---------------------------------------------------------------------------
// Polylines

struct bas_polyline {
    int npoints;
    bas_vector *p;  // owned; null while empty
};

struct bas_flagged_polyline {
    int npoints;
    bas_vector *p;
    int32_t *flags;
};

void zep_bas_init_polyline(bas_polyline *P);
// Appends n points (copied from points, or left to the caller when null).
void zep_bas_modify_polyline(bas_core *core, const bas_vector *points, int n, bas_polyline *P);
double zep_bas_get_polyline_length(const bas_polyline *P);
int zep_bas_get_polyline_start(const bas_polyline *P, bas_vector *point, double distance);
void zep_bas_delete_polylinelist(bas_core *core, bas_polyline *list, int n);
void zep_bas_polyline2rect(const bas_vector *points, int n, bas_rect *R);

// Five corner points lower-left, lower-right, upper-right, upper-left,
// lower-left.
int zep_bas_box2polyline(const bas_matrix *M, const bas_box *B, bas_vector *points);
void zep_bas_rect2polyline(const bas_matrix *M, const bas_rect *R, bas_vector *points);
int zep_bas_get_rectpoints(const bas_rect *R, int sides, bas_vector *points, int *start);

// ---------------------------------------------------------------------------
// Paths: vectors of path elements

enum bas_pathkind : int16_t { BAS_PATH_MOVETO = 0, BAS_PATH_LINETO = 1, BAS_PATH_CURVETO = 2 };

struct bas_pathelem {
    int16_t kind;
    double x, y;
};

// The element descriptor of a path vector.
extern const bas_ced zep_bas_path_ced;

enum { BAS_PATH_EVENODD = 1, BAS_PATH_NONZERO = 2, BAS_PATH_POLARITY = 4 };

bas_vtr *zep_bas_close_subpaths(bas_core *core, bas_vtr *path);
int zep_bas_intersect_box_path(bas_core *core, const bas_box *B, bas_vtr *path, const bas_matrix *M,
                               const bas_box *bounds, int flags);
void zep_bas_bezier_bbox(bas_box *B, const bas_vector *p0, const bas_vector *c1, const bas_vector *c2,
                         const bas_vector *p3);

// ---------------------------------------------------------------------------
// Flattening and circular arcs

struct bas_circarc {
    bas_vector start;
    bas_vector end;
    bas_vector via;
    bas_vector chord;
    bas_vector center;
    double radius;
    double side;
    double sweep;
    double start_angle;
    double end_angle;
};

int zep_bas_bezier_num_vertices(const bas_vector *p0, const bas_vector *p3, double step);
void zep_bas_bezier2polyline(const bas_vector *p0, const bas_vector *c1, const bas_vector *c2,
                             const bas_vector *p3, int n, bas_vector *points);
int zep_bas_circarc_num_vertices(const bas_circarc *A, double step);
void zep_bas_circarc2polyline(const bas_circarc *A, int n, bas_vector *points, int direction);

int zep_bas_get_circarc_from_3points(const bas_vector *start, const bas_vector *end, const bas_vector *via,
                                     bas_circarc *A);
int zep_bas_get_circarc_from_flags(const bas_vector *start, const bas_vector *end, int large, int sweep,
                                   bas_circarc *A, double r);
int zep_bas_get_circarc_from_vertex(const bas_vector *p1, const bas_vector *p2, const bas_vector *vertex,
                                    int outer, bas_circarc *A, double r);
void zep_bas_circarc_bbox(bas_box *B, const bas_circarc *A);

// ---------------------------------------------------------------------------
// Intersections

int zep_bas_intersect_lines(const bas_vector *a, const bas_vector *b, const bas_vector *c,
                            const bas_vector *d, bas_vector *point, int *direction);
// out's arrays are allocated here and belong to the caller.
void zep_bas_intersect_polyline(bas_core *core, const bas_vector *a, const bas_vector *b,
                                const bas_polyline *P, const bas_flagged_polyline *F,
                                bas_flagged_polyline *out);
int zep_bas_intersect_circle_line(const bas_vector *center, const bas_vector *a, const bas_vector *b,
                                  bas_vector *points, double r);
// points and flags need room for 13 entries.
int zep_bas_box_cut_box(const bas_box *A, const bas_box *B, int *flags, bas_vector *points);

// ---------------------------------------------------------------------------
// Ellipses as Bezier segments

enum { BAS_BEZIERARCS_MAX = 4 };

struct bas_bezierarcs {
    int32_t n;
    bas_vector points[3 * BAS_BEZIERARCS_MAX];  // control, control, end per segment
};

void zep_bas_ellipse_to_bezier(bas_bezierarcs *E, const bas_matrix *M, double cx, double cy, double rx,
                               double ry);
void zep_bas_elli_short_arc(bas_vector *points, double rx, double ry, double rotation, double a1,
                            double a2);
// Returns 0, or BAS_E_ELLIPTICAL_ARC_CONSTRUCTED_RADII /
// BAS_E_ELLIPTICAL_ARC_CONSTRUCTED_END for the caller to raise.
int zep_bas_elliarc_to_bezier(bas_bezierarcs *E, const bas_matrix *M, const bas_vector *start,
                              const bas_vector *end, int large, int sweep, double rx, double ry,
                              double rotation, int tolerant);

// ---------------------------------------------------------------------------
// Placement

struct bas_placement {
    bas_vector vp_corner;
    bas_vector vp_extent;
    bas_vector win_ll;
    bas_vector win_ur;
    bas_vector position;
    int32_t method;
    double scale[2];
    bas_box box;
    bas_matrix matrix;
};

void zep_bas_place_element(int method, const bas_box *box, const bas_vector *position, const bas_vector *size,
                           const bas_vector *reference, bas_box *out, double shrink_limit, int ydir,
                           double *scale);
void zep_bas_window2viewport(bas_placement *pl);
void zep_bas_fit_stampbox(double *length, double *height, double *u, double *v, double w, double h,
                          double ratio);

#endif
