// Polylines, path vectors, curve and arc flattening, intersections, arc
// construction and placement of an element into a box.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_errnum.h"
#include "core/bas_geom.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"

namespace {

constexpr double PI = 3.141592653589793;
// An absolute tolerance that does not grow with the coordinates. It is compared with coordinate
// differences as well as with cross products and discriminants, so changing it moves many
// different decisions at once.
constexpr double EPS = BAS_GEOM_EPS;

inline bool finite_pt(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Positive when the second vector lies counterclockwise of the first with y pointing up, and zero
// when they are parallel.
inline double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Weights the four points with the cubic Bernstein polynomials, which sum to 1. At t = 0.5 the
// weights are 0.125, 0.375, 0.375 and 0.125.
inline bas_vector bezier_point(const bas_vector &p0, const bas_vector &c1, const bas_vector &c2,
                               const bas_vector &p3, double t) {
    double u = 1 - t;
    double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    return {b0 * p0.x + b1 * c1.x + b2 * c2.x + b3 * p3.x, b0 * p0.y + b1 * c1.y + b2 * c2.y + b3 * p3.y};
}

// A point count proportional to a length, at least 3 and at most the
// bound; a non-finite length (document coordinates) gives the minimum.
int bounded_count(double v) {
    // NaN has to be caught first, because the negated comparison below is also true for NaN and
    // would return the maximum.
    if (std::isnan(v)) return 3;
    if (!(v < BAS_GEOM_MAX_VERTICES)) return BAS_GEOM_MAX_VERTICES;
    return v < 3 ? 3 : static_cast<int>(v);
}

// Corrects by one turn at most, which is enough for atan2 results. The second test is still needed
// after the first: a tiny negative angle plus 2 PI can round to exactly 2 PI, which must become 0
// to keep the result below a full turn.
inline double norm_angle(double a) {
    if (a < 0) a += 2 * PI;
    if (a >= 2 * PI) a -= 2 * PI;
    return a;
}

// Calls seg(p, q) for every segment of the path, its points mapped by M,
// curves flattened; stops when seg returns true. Elements with a
// non-finite point are skipped: they cannot be intersected meaningfully.
// maxabs_x receives the largest |x| of the points used.
template <class Seg>
bool walk_segments(bas_vtr *path, const bas_matrix *M, double *maxabs_x, Seg &&seg) {
    // The current point begins at the unmapped origin, so a path that does not open with a moveto
    // draws its first segment from there.
    bas_vector cur = {0, 0};
    bas_vector curve[3];
    int ncurve = 0;
    bool curve_ok = true;
    double mx = 0;
    int n = zep_bas_vtr_size(path);
    for (int i = 0; i < n; ++i) {
        const auto *el = static_cast<const bas_pathelem *>(zep_bas_detail::vtr_item(path, i));
        bas_vector p = zep_bas_get_vector(M, el->x, el->y);
        bool ok = finite_pt(p.x, p.y);
        // Control points count too. A Bezier curve stays within the hull of its four points, so
        // this maximum also covers every flattened point of the curve.
        if (ok) mx = std::fmax(mx, std::fabs(p.x));
        if (el->kind == BAS_PATH_CURVETO) {
            // Three consecutive curveto elements make one curve: two control points, then the end
            // point. Nothing is emitted until the third has arrived.
            curve[ncurve++] = p;
            curve_ok = curve_ok && ok;
            if (ncurve < 3) continue;
            ncurve = 0;
            // The current point is left alone when a curve is skipped, so the next element
            // continues from where the skipped curve began.
            if (!curve_ok) {
                curve_ok = true;
                continue;
            }
            double chord = zep_bas_get_vector_length(&cur, &curve[2]);
            // This counts points, not segments: a chord of 100 gives 20 points and thus 19
            // segments. The minimum of 3 still splits a very short curve into two segments.
            int k = bounded_count(2 * chord / 10);
            bas_vector prev = cur;
            for (int j = 1; j < k; ++j) {
                // The last point is copied rather than evaluated, so that the next element joins
                // the curve without a rounding gap.
                bas_vector q = j == k - 1 ? curve[2]
                                          : bezier_point(cur, curve[0], curve[1], curve[2],
                                                         static_cast<double>(j) / (k - 1));
                if (seg(prev, q)) return true;
                prev = q;
            }
            cur = curve[2];
            continue;
        }
        // an unfinished curve before another element is dropped
        ncurve = 0;
        curve_ok = true;
        if (!ok) continue;
        if (el->kind == BAS_PATH_LINETO) {
            if (seg(cur, p)) return true;
        }
        // A moveto only moves the current point. Subpaths are not closed here, so a caller that
        // needs closed outlines has to pass a path that already contains the closing lines.
        cur = p;
    }
    // Written only when the walk reaches the end. If seg stops it early, the caller's value stays
    // as it was.
    if (maxabs_x) *maxabs_x = mx;
    return false;
}

}  // namespace

const bas_ced zep_bas_path_ced = {sizeof(bas_pathelem), nullptr, nullptr, nullptr};

// ---------------------------------------------------------------------------
// Polylines

void zep_bas_init_polyline(bas_polyline *P) {
    P->npoints = 0;
    P->p = nullptr;
}

// Appends n points, growing the array in place. With points null the new tail is left
// uninitialized for the caller to fill, although npoints already includes it. The assertion keeps
// the int total from overflowing, and n of 0 or less changes nothing.
void zep_bas_modify_polyline(bas_core *core, const bas_vector *points, int n, bas_polyline *P) {
    if (n <= 0) return;
    ZEP_BAS_ASSERT(core, P->npoints >= 0 && n <= INT_MAX - P->npoints);
    int total = P->npoints + n;
    size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(total), sizeof(bas_vector), "zep_bas_modify_polyline");
    P->p = static_cast<bas_vector *>(zep_bas_realloc_impl(core, P->p, bytes, "zep_bas_modify_polyline"));
    if (points) std::memcpy(P->p + P->npoints, points, static_cast<size_t>(n) * sizeof(bas_vector));
    P->npoints = total;
}

double zep_bas_get_polyline_length(const bas_polyline *P) {
    double len = 0;
    for (int i = 1; i < P->npoints; ++i) len += zep_bas_get_vector_length(&P->p[i - 1], &P->p[i]);
    return len;
}

// Walks the segments, summing their lengths, until the one containing distance is found, then
// interpolates in it and returns its index. For (0,0), (10,0), (10,10) and distance 15, the first
// segment uses up 10, t is 0.5, the point is (10,5) and the result is 1. A distance at or beyond
// the total length returns -1 and leaves point untouched.
int zep_bas_get_polyline_start(const bas_polyline *P, bas_vector *point, double distance) {
    double sum = 0;
    for (int i = 1; i < P->npoints; ++i) {
        double l = zep_bas_get_vector_length(&P->p[i - 1], &P->p[i]);
        // The strict comparison assigns a distance that falls exactly on a vertex to the following
        // segment and skips zero-length segments at that place.
        if (sum + l > distance) {
            double t = l > 0 ? (distance - sum) / l : 0;
            point->x = P->p[i - 1].x + t * (P->p[i].x - P->p[i - 1].x);
            point->y = P->p[i - 1].y + t * (P->p[i].y - P->p[i - 1].y);
            return i - 1;
        }
        sum += l;
    }
    return -1;
}

// Frees the point array of each polyline before the list that holds them. The list and all its
// arrays must therefore be separate allocations owned by the caller; a null list is accepted.
void zep_bas_delete_polylinelist(bas_core *core, bas_polyline *list, int n) {
    if (!list) return;
    for (int i = 0; i < n; ++i) zep_bas_free(core, list[i].p);
    zep_bas_free(core, list);
}

// Grows an initially empty box point by point. With n = 0 the rectangle is just what
// zep_bas_init_box leaves in the box.
void zep_bas_polyline2rect(const bas_vector *points, int n, bas_rect *R) {
    bas_box b;
    zep_bas_init_box(&b);
    for (int i = 0; i < n; ++i) zep_bas_adapt_box(&b, &points[i]);
    *R = {b.ll.x, b.ll.y, b.ur.x, b.ur.y};
}

// ---------------------------------------------------------------------------
// Corner polylines

int zep_bas_box2polyline(const bas_matrix *M, const bas_box *B, bas_vector *points) {
    // Corners run lower left, lower right, upper right, upper left, and the first is repeated as a
    // fifth point to close the outline, so points needs room for five.
    points[0] = zep_bas_get_vector(M, B->ll.x, B->ll.y);
    points[1] = zep_bas_get_vector(M, B->ur.x, B->ll.y);
    points[2] = zep_bas_get_vector(M, B->ur.x, B->ur.y);
    points[3] = zep_bas_get_vector(M, B->ll.x, B->ur.y);
    points[4] = points[0];
    if (!M) return 1;
    // The result is 1 only if the mapped bottom and top stay horizontal and the left and right
    // sides stay vertical. A quarter turn of a non-empty box gives 0, although its outline is
    // still parallel to the axes, because the sides have then changed roles.
    auto eq = [](double a, double b) { return std::fabs(a - b) < EPS; };
    return eq(points[1].x, points[2].x) && eq(points[0].y, points[1].y) && eq(points[3].x, points[0].x) &&
                   eq(points[3].y, points[2].y)
               ? 1
               : 0;
}

void zep_bas_rect2polyline(const bas_matrix *M, const bas_rect *R, bas_vector *points) {
    const bas_box b = {{R->llx, R->lly}, {R->urx, R->ury}};
    zep_bas_box2polyline(M, &b, points);
}

// Bit i of sides stands for the side from points[i] to the next corner: 1 bottom, 2 right, 4 top,
// 8 left. The result is the number of sides, and start is the corner from which they can be drawn
// in sequence, wrapping from corner 3 to corner 0. With no side or all four, start is 0.
int zep_bas_get_rectpoints(const bas_rect *R, int sides, bas_vector *points, int *start) {
    points[0] = {R->llx, R->lly};
    points[1] = {R->urx, R->lly};
    points[2] = {R->urx, R->ury};
    points[3] = {R->llx, R->ury};
    sides &= 15;
    int count = 0;
    for (int i = 0; i < 4; ++i) count += (sides >> i) & 1;
    int s = 0;
    if (count == 1) {
        while (!((sides >> s) & 1)) ++s;
    } else if (count == 2) {
        // Two adjacent sides start at the one whose end is the shared corner. For 9, left and
        // bottom, that is corner 3: left runs from 3 to 0 and bottom from 0 to 1.
        switch (sides) {
        case 3: s = 0; break;
        case 6: s = 1; break;
        case 12: s = 2; break;
        case 9: s = 3; break;
        // Opposite sides share no corner, so they are two separate lines and start names only one
        // of them: the top for 5, the left side for 10.
        case 5: s = 2; break;
        default: s = 3; break;  // 10: right and left
        }
    } else if (count == 3) {
        int missing = 0;
        while ((sides >> missing) & 1) ++missing;
        // The run begins just after the gap. If the right side (1) is missing, it starts at corner
        // 2 and covers top, left and bottom.
        s = (missing + 1) % 4;
    }
    *start = s;
    return count;
}

// ---------------------------------------------------------------------------
// Paths

bas_vtr *zep_bas_close_subpaths(bas_core *core, bas_vtr *path) {
    // Copies the elements into a new vector and inserts a lineto back to the start wherever a
    // subpath ends elsewhere. The input path is not changed, and the caller owns the result.
    bas_vtr *out = zep_bas_vtr_new(core, &zep_bas_path_ced, nullptr, nullptr);
    // the new vector is the caller's only once it is complete
    bas_owner<bas_vtr, zep_bas_vtr_delete> owned{core, out};
    {
        int n = zep_bas_vtr_size(path);
        bas_vector start = {0, 0}, cur = {0, 0};
        // Adds nothing if the current point is already within EPS of the start in both
        // coordinates, so closed subpaths get no zero-length line. Moveto (0,0), lineto (10,0),
        // lineto (10,10) gains a lineto (0,0).
        auto close = [&] {
            if (std::fabs(cur.x - start.x) >= EPS || std::fabs(cur.y - start.y) >= EPS) {
                auto *e = static_cast<bas_pathelem *>(zep_bas_detail::vtr_push(out));
                *e = {BAS_PATH_LINETO, start.x, start.y};
                cur = start;
            }
        };
        for (int i = 0; i < n; ++i) {
            bas_pathelem el = *static_cast<const bas_pathelem *>(zep_bas_detail::vtr_item(path, i));
            if (el.kind == BAS_PATH_MOVETO) {
                // The closing line belongs to the previous subpath, so it must be pushed before
                // start is overwritten and before the new moveto is copied.
                if (i > 0) close();
                start = {el.x, el.y};
                cur = start;
            } else {
                // For a curve this also stores the two control points for a moment, but the third
                // element replaces them with the real end point before a close can happen.
                cur = {el.x, el.y};
            }
            *static_cast<bas_pathelem *>(zep_bas_detail::vtr_push(out)) = el;
        }
        // No moveto follows the last subpath, so it has to be closed separately.
        if (n > 0) close();
    }
    return owned.release();
}

int zep_bas_intersect_box_path(bas_core *core, const bas_box *B, bas_vtr *path, const bas_matrix *M,
                               const bas_box *bounds, int flags) {
    (void)core;  // nothing is allocated: curves are flattened point by point
    // P is the answer for a box that the path crosses or encloses, and 1 - P the answer otherwise;
    // the polarity flag swaps the two.
    const int P = (flags & BAS_PATH_POLARITY) ? 1 : 0;
    const bas_vector corner[5] = {B->ll, {B->ur.x, B->ll.y}, B->ur, {B->ll.x, B->ur.y}, B->ll};
    double maxx = 0;
    // The first pass looks for a path segment touching an edge of the box and collects the largest
    // |x| on the way. When it stops early maxx stays 0, which does no harm because the function
    // returns before using it.
    bool crossed = walk_segments(path, M, &maxx, [&](const bas_vector &p, const bas_vector &q) {
        // most segments of a clipping path are nowhere near a glyph's box
        if ((p.x < B->ll.x && q.x < B->ll.x) || (p.x > B->ur.x && q.x > B->ur.x) ||
            (p.y < B->ll.y && q.y < B->ll.y) || (p.y > B->ur.y && q.y > B->ur.y))
            return false;
        bas_vector pt;
        for (int e = 0; e < 4; ++e)
            if (zep_bas_intersect_lines(&p, &q, &corner[e], &corner[e + 1], &pt, nullptr)) return true;
        return false;
    });
    if (crossed) return P;
    int rule = flags & (BAS_PATH_EVENODD | BAS_PATH_NONZERO);
    // Without a fill rule only contact with the outline counts, so an enclosed box gets the same
    // answer as one far away.
    if (rule == 0) return 1 - P;

    // As no segment crosses the box, one point can stand for all of it. The point tested is on the
    // left edge at mid height, by counting the path crossings to its left along a horizontal line.
    double ymid = (B->ll.y + B->ur.y) / 2;
    bas_vector r0, r1;
    // The line must reach past the path on both sides or crossings would be missed. Given bounds
    // therefore have to enclose the path after mapping by M; without them the range found in the
    // first pass is used.
    if (bounds) {
        r0 = {bounds->ll.x - 1, ymid};
        r1 = {bounds->ur.x + 1, ymid};
    } else {
        r0 = {-(maxx + 1), ymid};
        r1 = {maxx + 1, ymid};
    }
    // If both rule flags are set, even-odd takes precedence.
    const bool evenodd = (flags & BAS_PATH_EVENODD) != 0;
    long count = 0;
    walk_segments(path, M, nullptr, [&](const bas_vector &p, const bas_vector &q) {
        // only segments reaching the ray's height left of the box can count
        if ((p.y < ymid && q.y < ymid) || (p.y > ymid && q.y > ymid) || (p.x > B->ll.x && q.x > B->ll.x))
            return false;
        bas_vector pt;
        int dir = 1;
        // Even-odd counts crossings, while nonzero adds 1 or -1 by direction. For a square path
        // from 0 to 100 around a box from 40 to 60, the line at y = 50 meets x = 0 and x = 100;
        // only the first is left of the box, so the count is odd, or not zero, and the box is
        // inside.
        if (zep_bas_intersect_lines(&p, &q, &r0, &r1, &pt, &dir) && pt.x <= B->ll.x) count += evenodd ? 1 : dir;
        return false;
    });
    bool inside = evenodd ? (count % 2) != 0 : count != 0;
    return inside ? P : 1 - P;
}

void zep_bas_bezier_bbox(bas_box *B, const bas_vector *p0, const bas_vector *c1, const bas_vector *c2,
                         const bas_vector *p3) {
    // B is only extended, never reset, so it must hold an initialized box or one to be enlarged.
    zep_bas_adapt_box(B, p0);
    zep_bas_adapt_box(B, p3);
    for (int axis = 0; axis < 2; ++axis) {
        double a0 = axis ? p0->y : p0->x, a1 = axis ? c1->y : c1->x;
        double a2 = axis ? c2->y : c2->x, a3 = axis ? p3->y : p3->x;
        // Coefficients of the curve as a polynomial a0 + b t + f t² + d t³ along one axis.
        // Interior extremes lie where the derivative b + 2 f t + 3 d t² is zero.
        double b = 3 * a1 - 3 * a0;
        double f = 3 * a0 - 6 * a1 + 3 * a2;
        double d = a3 - 3 * a2 + 3 * a1 - a0;
        double roots[2];
        int nr = 0;
        // Without a cubic term the derivative is linear, and the quadratic formula would divide by
        // zero. Values 0, 10, 10, 0 give b = 30, f = -30 and d = 0, hence t = 0.5 and an extreme
        // of 7.5, well below the control value 10.
        if (std::fabs(3 * d) < EPS) {
            if (std::fabs(2 * f) >= EPS) roots[nr++] = -b / (2 * f);
        } else {
            double q = (2 * f) * (2 * f) - 12 * d * b;
            if (q >= 0) {
                if (q < EPS) {
                    roots[nr++] = -2 * f / (6 * d);
                } else {
                    double s = std::sqrt(q);
                    roots[nr++] = (-2 * f + s) / (6 * d);
                    roots[nr++] = (-2 * f - s) / (6 * d);
                }
            }
        }
        for (int i = 0; i < nr; ++i) {
            double t = roots[i];
            // Roots outside the open interval belong to the extension of the curve, and the ends
            // are already in the box. The negated form also drops NaN.
            if (!(t > 0 && t < 1)) continue;
            double v = a0 + b * t + f * t * t + d * t * t * t;
            double &lo = axis ? B->ll.y : B->ll.x;
            double &hi = axis ? B->ur.y : B->ur.x;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
}

// ---------------------------------------------------------------------------
// Flattening

int zep_bas_bezier_num_vertices(const bas_vector *p0, const bas_vector *p3, double step) {
    // Allows about two points per step of the chord; control points are not considered, so a
    // strongly bent curve with close ends gets few points. A chord of 100 and a step of 10 give
    // 20.
    return bounded_count(2 * zep_bas_get_vector_length(p0, p3) / step);
}

void zep_bas_bezier2polyline(const bas_vector *p0, const bas_vector *c1, const bas_vector *c2,
                             const bas_vector *p3, int n, bas_vector *points) {
    // The n points include both ends, giving n - 1 segments. The ends are copied exactly and only
    // the inner points are evaluated.
    if (n <= 0) return;
    points[0] = *p0;
    if (n == 1) return;
    for (int i = 1; i < n - 1; ++i)
        points[i] = bezier_point(*p0, *c1, *c2, *p3, static_cast<double>(i) / (n - 1));
    points[n - 1] = *p3;
}

int zep_bas_circarc_num_vertices(const bas_circarc *A, double step) {
    // One point per step of arc length, rounded to nearest. A half circle of radius 10 with step 5
    // gives 31.4 / 5 + 0.5 = 6.78, so 6 points.
    double k = std::fabs(A->sweep) * A->radius / step + 0.5;
    if (std::isnan(k) || k < 4) return 3;
    // The bound is checked while the value is still a double, since converting a value outside the
    // int range is undefined.
    return k < BAS_GEOM_MAX_VERTICES ? static_cast<int>(k) : BAS_GEOM_MAX_VERTICES;
}

void zep_bas_circarc2polyline(const bas_circarc *A, int n, bas_vector *points, int direction) {
    if (n <= 0) return;
    points[0] = A->start;
    if (n == 1) return;
    // One sine and cosine serve for the whole arc: the radius vector is turned by the same angle
    // each time. It needs center and sweep, which zep_bas_get_circarc_from_3points fills in but
    // the constructors from flags and from a vertex do not.
    double step = direction * A->sweep / (n - 1);
    double cs = zep_bas_cos(step), sn = zep_bas_sin(step);
    double vx = A->start.x - A->center.x, vy = A->start.y - A->center.y;
    for (int i = 1; i < n - 1; ++i) {
        double nx = vx * cs - vy * sn;
        double ny = vx * sn + vy * cs;
        vx = nx;
        vy = ny;
        points[i] = {A->center.x + vx, A->center.y + vy};
    }
    // The exact end point replaces the rotated one, so rounding errors accumulated over the steps
    // do not reach the end of the arc.
    points[n - 1] = A->end;
}

// ---------------------------------------------------------------------------
// Circular arcs

int zep_bas_get_circarc_from_3points(const bas_vector *start, const bas_vector *end, const bas_vector *via,
                                     bas_circarc *A) {
    A->start = *start;
    A->end = *end;
    A->via = *via;
    A->chord = {end->x - start->x, end->y - start->y};
    // Coinciding ends mean a full circle, with via taken as the point opposite the start. If via
    // coincides as well, no circle is defined and the result is 0.
    if (std::fabs(A->chord.x) < EPS && std::fabs(A->chord.y) < EPS) {
        if (std::fabs(via->x - end->x) < EPS && std::fabs(via->y - end->y) < EPS) return 0;
        A->center = {(end->x + via->x) / 2, (end->y + via->y) / 2};
        A->radius = zep_bas_get_vector_length(start, &A->center);
        A->side = 2 * A->radius;
        A->sweep = 2 * PI;
        A->start_angle = 0;
        A->end_angle = 0;
        // An exact zero chord is the mark by which zep_bas_circarc_bbox recognizes a full circle.
        A->chord = {0, 0};
        return 1;
    }
    double ax = start->x - via->x, ay = start->y - via->y;
    double bx = via->x - end->x, by = via->y - end->y;
    // Points nearly on a line have no usable circle. The divisor d below is twice this cross
    // product, so the test also protects the division, and its negated form rejects NaN. On this
    // return only start, end, via and chord have been set.
    if (!(std::fabs(cross(ax, ay, bx, by)) >= EPS)) return 0;
    // circumcenter
    double d = 2 * (start->x * (via->y - end->y) + via->x * (end->y - start->y) + end->x * (start->y - via->y));
    double s2 = start->x * start->x + start->y * start->y;
    double v2 = via->x * via->x + via->y * via->y;
    double e2 = end->x * end->x + end->y * end->y;
    A->center = {(s2 * (via->y - end->y) + v2 * (end->y - start->y) + e2 * (start->y - via->y)) / d,
                 (s2 * (end->x - via->x) + v2 * (start->x - end->x) + e2 * (via->x - start->x)) / d};
    A->radius = zep_bas_get_vector_length(start, &A->center);
    // The sign tells on which side of the chord the arc runs. It decides the sign of the sweep
    // below and the choice of extreme points in zep_bas_circarc_bbox.
    A->side = zep_bas_dist_point_line(via, start, end);
    A->start_angle = norm_angle(std::atan2(start->y - A->center.y, start->x - A->center.x));
    A->end_angle = norm_angle(std::atan2(end->y - A->center.y, end->x - A->center.x));
    // A positive side gives a positive sweep, with a turn added when the arc passes angle 0: from
    // 3 PI / 2 to PI / 2 it is PI. A negative side gives a negative sweep: from PI / 2 to 3 PI / 2
    // the difference PI becomes -PI.
    if (A->side > 0) {
        A->sweep = A->start_angle < A->end_angle ? A->end_angle - A->start_angle
                                                 : 2 * PI - A->start_angle + A->end_angle;
    } else {
        A->sweep = A->end_angle - A->start_angle;
        if (!(A->end_angle < A->start_angle)) A->sweep -= 2 * PI;
    }
    return 1;
}

int zep_bas_get_circarc_from_flags(const bas_vector *start, const bas_vector *end, int large, int sweep,
                                   bas_circarc *A, double r) {
    // Finds a point on the arc in the middle between the ends and stores it as via. Center, radius
    // and sweep are not computed; zep_bas_get_circarc_from_3points derives them from the three
    // points.
    double dx = end->x - start->x, dy = end->y - start->y;
    double l = std::sqrt(dx * dx + dy * dy);
    double h = l / 2;
    // Coinciding ends give no direction, and a radius below half the chord cannot reach both ends
    // and would make the square root below negative.
    if (!(h >= EPS) || !(r >= h)) return 0;
    double d = std::sqrt(r * r - h * h);
    // Height of the arc over its chord, d being the distance from chord to center. With r = 5 and
    // a chord of 8, d is 3: the small arc rises 2 and the large one 8.
    double dist = large ? r + d : r - d;
    // right-hand normal of the direction start to end
    double nx = dy / l, ny = -dx / l;
    if (!sweep) {
        nx = -nx;
        ny = -ny;
    }
    A->start = *start;
    A->end = *end;
    A->via = {(start->x + end->x) / 2 + dist * nx, (start->y + end->y) / 2 + dist * ny};
    return 1;
}

int zep_bas_get_circarc_from_vertex(const bas_vector *p1, const bas_vector *p2, const bas_vector *vertex,
                                    int outer, bas_circarc *A, double r) {
    // Rounds the corner at vertex with an arc touching both legs. For (0,0), vertex (10,0),
    // (10,10) and r = 5 the arc starts at (5,0), ends at (10,5) and has its center at (5,5). Only
    // start, end and via are stored.
    double bx, by, dx, dy;
    if (zep_bas_get_unitvector(p1, vertex, &bx, &by) < EPS) return 0;
    if (zep_bas_get_unitvector(vertex, p2, &dx, &dy) < EPS) return 0;
    double cr = cross(bx, by, dx, dy);
    // Legs that continue straight on or fold back have no corner to round, and the division by cr
    // below would fail.
    if (!(std::fabs(cr) >= EPS)) return 0;
    // Distance from the vertex to each tangent point, equal to r times the tangent of half the
    // turning angle. For a right angle it is r itself.
    double f = std::fabs((bx * dx + by * dy - 1) * r / cr);
    if (std::fabs(f - 0.001) < EPS) return 0;
    bas_vector t1 = {vertex->x - f * bx, vertex->y - f * by};
    bas_vector t2 = {vertex->x + f * dx, vertex->y + f * dy};
    // the inside of the corner is on the side the path turns to
    double nx = cr > 0 ? -by : by, ny = cr > 0 ? bx : -bx;
    bas_vector c = {t1.x + r * nx, t1.y + r * ny};
    double ux, uy;
    zep_bas_get_unitvector(&c, vertex, &ux, &uy);
    bas_vector m = {c.x + r * ux, c.y + r * uy};
    // Mirrors the middle point through the midpoint of the two tangent points, so the arc bulges
    // away from the vertex. In the example above (8.54,1.46) becomes (6.46,3.54).
    if (outer) m = {t1.x + t2.x - m.x, t1.y + t2.y - m.y};
    A->start = t1;
    A->end = t2;
    A->via = m;
    return 1;
}

void zep_bas_circarc_bbox(bas_box *B, const bas_circarc *A) {
    // Besides its ends, an arc can reach furthest only at the four axis points of its circle.
    // Those on the same side of the chord as via belong to it, which the product of the two signed
    // distances tests. Center, radius, side and chord must have been set before.
    zep_bas_adapt_box(B, &A->start);
    zep_bas_adapt_box(B, &A->end);
    const bas_vector ext[4] = {{A->center.x + A->radius, A->center.y},
                               {A->center.x, A->center.y + A->radius},
                               {A->center.x - A->radius, A->center.y},
                               {A->center.x, A->center.y - A->radius}};
    bool full = std::fabs(A->chord.x) < EPS && std::fabs(A->chord.y) < EPS;
    for (const bas_vector &p : ext)
        if (full || zep_bas_dist_point_line(&p, &A->start, &A->end) * A->side > 0) zep_bas_adapt_box(B, &p);
}

// ---------------------------------------------------------------------------
// Intersections

int zep_bas_intersect_lines(const bas_vector *a, const bas_vector *b, const bas_vector *c,
                            const bas_vector *d, bas_vector *point, int *direction) {
    // Solves a + t (b - a) = c + u (d - c) for both parameters. For (0,0)-(10,0) and (5,-5)-(5,5)
    // den is 100, t and u are 0.5 and the point is (5,0).
    double rx = b->x - a->x, ry = b->y - a->y;
    double sx = d->x - c->x, sy = d->y - c->y;
    double den = cross(rx, ry, sx, sy);
    // Parallel segments, even overlapping ones, and segments of zero length are reported as not
    // intersecting. NaN coordinates end here as well.
    if (!(std::fabs(den) >= 1e-12)) return 0;
    double qx = c->x - a->x, qy = c->y - a->y;
    double t = cross(qx, qy, sx, sy) / den;
    double u = cross(qx, qy, rx, ry) / den;
    // The ranges include both ends, so merely touching at an end point counts. Two consecutive
    // segments can thus both report their shared vertex.
    if (!(t >= 0 && t <= 1 && u >= 0 && u <= 1)) return 0;
    if (point) *point = {a->x + t * rx, a->y + t * ry};
    if (direction) {
        *direction = 1;
        if (sx * sx + sy * sy >= EPS) {
            // A point slightly further along a-b than the crossing shows to which side of c-d the
            // first segment is heading. Swapping the ends of either segment therefore matters to
            // the sign.
            bas_vector past = {a->x + 1.1 * t * rx, a->y + 1.1 * t * ry};
            if (zep_bas_dist_point_line(&past, c, d) < 0) *direction = -1;
        }
    }
    return 1;
}

void zep_bas_intersect_polyline(bas_core *core, const bas_vector *a, const bas_vector *b,
                                const bas_polyline *P, const bas_flagged_polyline *F,
                                bas_flagged_polyline *out) {
    // P is used if given, otherwise F, so one of them must be set. F must not be the same object
    // as out, because its flags are read after out has been cleared.
    const int n = P ? P->npoints : F->npoints;
    const bas_vector *pts = P ? P->p : F->p;
    out->npoints = 0;
    out->p = nullptr;
    out->flags = nullptr;
    if (n <= 0) return;
    ZEP_BAS_ASSERT(core, n < INT_MAX / 2);
    // every segment adds at most one point
    size_t cap = 2 * static_cast<size_t>(n);
    size_t pbytes = zep_bas_size_mul(core, cap, sizeof(bas_vector), "zep_bas_intersect_polyline");
    auto *op = static_cast<bas_vector *>(zep_bas_malloc_impl(core, pbytes, "zep_bas_intersect_polyline"));
    int32_t *of = nullptr;
    {
        // Holds the point array while the flags are allocated, so that it is released if that
        // allocation leaves by an exception.
        bas_mem<bas_vector> owned{core, op};
        of = static_cast<int32_t *>(zep_bas_malloc_impl(core, cap * sizeof(int32_t), "zep_bas_intersect_polyline"));
        owned.release();
    }
    int k = 0;
    bool have_prev = false;
    bas_vector prev = {0, 0};
    for (int i = 0; i < n; ++i) {
        op[k] = pts[i];
        // Original points carry 0 or their earlier flag from F, and inserted crossings carry the
        // direction 1 or -1. Passing a result back in as F thus keeps the marks of earlier cuts.
        of[k++] = P ? 0 : F->flags[i];
        if (i + 1 >= n) break;
        bas_vector pt;
        int dir = 1;
        if (zep_bas_intersect_lines(&pts[i], &pts[i + 1], a, b, &pt, &dir)) {
            // A crossing exactly at a vertex is found by the segment ending there and by the one
            // starting there; the second must not be recorded, or the crossing would count twice.
            if (have_prev && std::fabs(pt.x - prev.x) < EPS && std::fabs(pt.y - prev.y) < EPS) continue;
            op[k] = pt;
            of[k++] = dir;
            prev = pt;
            have_prev = true;
        }
    }
    out->npoints = k;
    out->p = op;
    out->flags = of;
}

int zep_bas_intersect_circle_line(const bas_vector *center, const bas_vector *a, const bas_vector *b,
                                  bas_vector *points, double r) {
    double dx = b->x - a->x, dy = b->y - a->y;
    if (std::fabs(dx) < EPS && std::fabs(dy) < EPS) return 0;
    // solve for the dependent coordinate in terms of the free one
    const bool by_y = std::fabs(dx) <= std::fabs(dy);
    double m = by_y ? dx / dy : dy / dx;
    double k = by_y ? a->x - m * a->y : a->y - m * a->x;
    double cd = by_y ? center->x : center->y;  // center along the dependent axis
    double cf = by_y ? center->y : center->x;  // and along the free axis
    // Coefficients after putting the line equation into that of the circle. For center (0,0), r =
    // 5 and the segment (-10,3)-(10,3), m is 0, k is 3, qc is -16 and the discriminant 64, giving
    // x = 4 and x = -4.
    double qa = 1 + m * m;
    double qb = 2 * (m * (k - cd) - cf);
    double qc = (k - cd) * (k - cd) + cf * cf - r * r;
    double disc = qb * qb - 4 * qa * qc;
    if (!(disc >= 0)) return 0;
    double sq = std::sqrt(disc);
    double cand[2];
    int nc = 0;
    cand[nc++] = (-qb + sq) / (2 * qa);
    // A line that just touches the circle has one solution, which must not be returned twice.
    if (sq > EPS) cand[nc++] = (-qb - sq) / (2 * qa);
    // The equations describe the infinite line, so solutions are kept only within the segment's
    // extent, widened by EPS for rounding at its ends. Up to two points result, the larger free
    // coordinate first, not in order from a to b.
    double lox = std::fmin(a->x, b->x) - EPS, hix = std::fmax(a->x, b->x) + EPS;
    double loy = std::fmin(a->y, b->y) - EPS, hiy = std::fmax(a->y, b->y) + EPS;
    int found = 0;
    for (int i = 0; i < nc; ++i) {
        double fv = cand[i], dv = m * fv + k;
        bas_vector p = by_y ? bas_vector{dv, fv} : bas_vector{fv, dv};
        if (p.x >= lox && p.x <= hix && p.y >= loy && p.y <= hiy) points[found++] = p;
    }
    return found;
}

int zep_bas_box_cut_box(const bas_box *A, const bas_box *B, int *flags, bas_vector *points) {
    bas_vector outline[5];
    int nv;
    // A box without width or height collapses to a single line; walking around it would trace that
    // line twice.
    if (B->ur.x - B->ll.x < EPS || B->ur.y - B->ll.y < EPS) {
        outline[0] = B->ll;
        outline[1] = B->ur;
        nv = 2;
    } else {
        outline[0] = B->ll;
        outline[1] = {B->ur.x, B->ll.y};
        outline[2] = B->ur;
        outline[3] = {B->ll.x, B->ur.y};
        outline[4] = B->ll;
        nv = 5;
    }
    const bas_vector all = A->ll, alr = {A->ur.x, A->ll.y}, aur = A->ur, aul = {A->ll.x, A->ur.y};
    int count = 0;
    int next_flag = 1;
    // Collects the part of B's outline lying outside A, where flag 1 starts a new run and 0
    // continues it. For A (0,0)-(10,10) and B (5,2)-(15,8) the result is (10,2) with 1, then
    // (15,2), (15,8) and (10,8) with 0. A point within EPS of the last one replaces it but keeps
    // its flag, so the start of a run is not lost.
    auto record = [&](const bas_vector &p, int flag) {
        if (count > 0 && std::fabs(p.x - points[count - 1].x) < EPS && std::fabs(p.y - points[count - 1].y) < EPS) {
            points[count - 1] = p;
            return;
        }
        // Bounds the writes: points and flags must each hold 13 entries.
        if (count >= 13) return;
        points[count] = p;
        flags[count++] = flag;
    };
    for (int k = 0; k < nv; ++k) {
        const bas_vector &v = outline[k];
        // A vertex on the border of A counts as outside and is recorded; only vertices more than
        // EPS within A are left out.
        bool inside = v.x > A->ll.x + EPS && v.x < A->ur.x - EPS && v.y > A->ll.y + EPS && v.y < A->ur.y - EPS;
        if (inside) {
            next_flag = 1;
        } else {
            record(v, next_flag);
            next_flag = 0;
        }
        if (k + 1 >= nv) break;
        const bas_vector &w = outline[k + 1];
        bas_vector hit[2];
        double par[2];
        int nh = 0;
        // A horizontal edge can cross only the left and right sides of A, a vertical one only the
        // bottom and top.
        bool horizontal = std::fabs(w.y - v.y) < EPS;
        // the two edges of A across the outline edge
        const bas_vector *e1b = horizontal ? &aul : &alr;
        const bas_vector *e2a = horizontal ? &alr : &aul;
        bas_vector pt;
        if (zep_bas_intersect_lines(&v, &w, &all, e1b, &pt, nullptr)) hit[nh++] = pt;
        if (zep_bas_intersect_lines(&v, &w, e2a, &aur, &pt, nullptr)) hit[nh++] = pt;
        // The dot product with the edge direction grows from v to w, so comparing the two values
        // puts the crossings in the order in which the edge meets them.
        for (int i = 0; i < nh; ++i) par[i] = (hit[i].x - v.x) * (w.x - v.x) + (hit[i].y - v.y) * (w.y - v.y);
        if (nh == 2 && par[1] < par[0]) {
            bas_vector t = hit[0];
            hit[0] = hit[1];
            hit[1] = t;
        }
        if (nh >= 1) {
            record(hit[0], next_flag);
            next_flag = 0;
        }
        if (nh == 2) {
            // Between two crossings the edge runs through A, so the second one starts a new run.
            record(hit[1], 1);
            next_flag = 0;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Ellipses

void zep_bas_ellipse_to_bezier(bas_bezierarcs *E, const bas_matrix *M, double cx, double cy, double rx,
                               double ry) {
    const double k = 0.552284749;
    // Four quarter curves of three points each: two control points and an end. The starting point
    // (cx + rx, cy) is not stored separately, but it equals the last point, so the outline closes.
    const double pts[12][2] = {{cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry},
                               {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy},
                               {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry},
                               {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}};
    for (int i = 0; i < 12; ++i) E->points[i] = zep_bas_get_vector(M, pts[i][0], pts[i][1]);
    E->n = 4;
}

void zep_bas_elli_short_arc(bas_vector *points, double rx, double ry, double rotation, double a1, double a2) {
    double h = (a2 - a1) / 2;
    double sh = std::sin(h);
    // Handle length that makes the curve follow the arc; for a quarter arc it is about 0.5523, as
    // in the full ellipse above. A decreasing angle makes it negative, which turns the handles the
    // other way. An empty arc gets 0 instead of a division by zero.
    double k = sh != 0 ? 4.0 / 3.0 * (1 - std::cos(h)) / sh : 0;
    double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    points[0] = {rx * (c1 - k * s1), ry * (s1 + k * c1)};
    points[1] = {rx * (c2 + k * s2), ry * (s2 - k * c2)};
    points[2] = {rx * c2, ry * s2};
    // The scaled points are turned about the origin, where the center lies here; the caller adds
    // the real center later.
    if (std::fabs(rotation) >= EPS) {
        double cr = std::cos(rotation), sr = std::sin(rotation);
        for (int i = 0; i < 3; ++i) {
            double x = points[i].x, y = points[i].y;
            points[i] = {x * cr - y * sr, x * sr + y * cr};
        }
    }
}

namespace {

double vector_angle(double ux, double uy, double vx, double vy) {
    double l = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
    double c = l > 0 ? (ux * vx + uy * vy) / l : 1;
    // Rounding can push the cosine of parallel vectors just beyond 1 or -1, for which acos would
    // return NaN.
    if (c > 1) c = 1;
    if (c < -1) c = -1;
    double a = std::acos(c);
    return cross(ux, uy, vx, vy) < 0 ? -a : a;
}

}  // namespace

int zep_bas_elliarc_to_bezier(bas_bezierarcs *E, const bas_matrix *M, const bas_vector *start,
                              const bas_vector *end, int large, int sweep, double rx, double ry,
                              double rotation, int tolerant) {
    // Set to 0 first so that each error return leaves no curves; the real number is stored only
    // once all points are complete.
    E->n = 0;
    double cr = std::cos(rotation), sr = std::sin(rotation);
    double hx = (start->x - end->x) / 2, hy = (start->y - end->y) / 2;
    // Half the chord expressed along the axes of the ellipse, where the rotation no longer appears
    // in the equations.
    double x1 = cr * hx + sr * hy, y1 = -sr * hx + cr * hy;
    if (std::fabs(x1) < EPS && std::fabs(y1) < EPS) return BAS_E_ELLIPTICAL_ARC_CONSTRUCTED_END;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // zero radii cannot be enlarged to reach the end point
    if (!(rx >= EPS && ry >= EPS)) return BAS_E_ELLIPTICAL_ARC_CONSTRUCTED_RADII;
    double L = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (!std::isfinite(L)) return BAS_E_ELLIPTICAL_ARC_CONSTRUCTED_RADII;
    // Above 1 the radii are too small to span the chord, and the square root of L is the factor
    // that just suffices. Ends 20 apart and both radii 5 give L = 4, so the radii become 10. An
    // excess up to 0.001 is accepted even without tolerant.
    if (L > 1) {
        if (L > 1.001 && !tolerant) return BAS_E_ELLIPTICAL_ARC_CONSTRUCTED_RADII;
        double s = std::sqrt(L);
        rx *= s;
        ry *= s;
    }
    double rx2 = rx * rx, ry2 = ry * ry;
    double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
    double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // After enlarging the radii, num is zero apart from rounding and may turn slightly negative;
    // the center then lies in the middle of the chord.
    double co = den > 0 && num > 0 ? std::sqrt(num / den) : 0;
    // Two ellipses of this shape pass through both ends, with centers on opposite sides of the
    // chord; the two flags together pick one.
    if ((large != 0) == (sweep != 0)) co = -co;
    double cxp = co * rx * y1 / ry, cyp = -co * ry * x1 / rx;
    double cx = cr * cxp - sr * cyp + (start->x + end->x) / 2;
    double cy = sr * cxp + cr * cyp + (start->y + end->y) / 2;
    double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    double theta = vector_angle(1, 0, ux, uy);
    double dtheta = vector_angle(ux, uy, vx, vy);
    // The angle found lies within half a turn, so a turn is added or removed when its sign does
    // not agree with the requested direction.
    if (sweep && dtheta < 0)
        dtheta += 2 * PI;
    else if (!sweep && dtheta > 0)
        dtheta -= 2 * PI;

    const double quarter = dtheta < 0 ? -PI / 2 : PI / 2;
    double a = theta, left = dtheta;
    int n = 0;
    // One cubic follows at most a quarter turn well, so whole quarters are split off and the rest
    // becomes the last curve. An arc of 270 degrees gives two quarters and a remainder of 90,
    // three curves in all.
    while (std::fabs(left) > PI / 2 && n < BAS_BEZIERARCS_MAX) {
        zep_bas_elli_short_arc(&E->points[3 * n], rx, ry, rotation, a, a + quarter);
        a += quarter;
        left -= quarter;
        ++n;
    }
    if (std::fabs(left) >= EPS && n < BAS_BEZIERARCS_MAX) {
        zep_bas_elli_short_arc(&E->points[3 * n], rx, ry, rotation, a, a + left);
        ++n;
    }
    for (int i = 0; i < 3 * n; ++i) {
        bas_vector &p = E->points[i];
        // The points are still relative to the center here. M is applied before the center is
        // added, so the center itself is not mapped.
        if (M) {
            double x = p.x, y = p.y;
            p = {M->a * x + M->c * y + M->e, M->b * x + M->d * y + M->f};
        }
        p.x += cx;
        p.y += cy;
    }
    E->n = n;
    return 0;
}

// ---------------------------------------------------------------------------
// Placement

namespace {

// An element without extent cannot be stretched to the box; factor 1 avoids the division by zero.
inline double ratio(double box, double elem) { return std::fabs(elem) < EPS ? 1.0 : box / elem; }

}  // namespace

void zep_bas_place_element(int method, const bas_box *box, const bas_vector *position, const bas_vector *size,
                           const bas_vector *reference, bas_box *out, double shrink_limit, int ydir,
                           double *scale) {
    const double W = std::fabs(box->ur.x - box->ll.x), H = std::fabs(box->ur.y - box->ll.y);
    const double w = size->x, h = size->y;
    double ew = w, eh = h;
    bool sizable = W > EPS && H > EPS;
    // The element takes the size of the box, but scale is not written here and keeps the values
    // the caller put there.
    if (method >= 6) {
        ew = W;
        eh = H;
    } else if (method < 2 || method > 5 || !sizable) {
        scale[0] = 1;
        scale[1] = 1;
    } else if (method == 4) {
        *out = *box;
        scale[0] = ratio(W, w);
        scale[1] = ratio(H, h);
        return;
    } else {
        // The sign of t compares the proportions of element and box. With a 100 by 50 box and a 20
        // by 20 element it is -1000: method 2 scales by width to 100 by 100 and covers the box,
        // while method 3 scales by height to 50 by 50 and stays inside.
        double t = H * w - W * h;
        bool by_width = method == 2 ? t <= 0 : t > 0;
        double s = by_width ? ratio(W, w) : ratio(H, h);
        if (method == 5 && s >= 1) {
            scale[0] = 1;
            // Method 5 never enlarges. If shrinking by no more than the limit suffices, only the
            // dimension that is too large shrinks; otherwise both do. A 100 by 20 element in an 80
            // by 50 box has s = 0.8: limit 0.75 gives 80 by 20, limit 0.9 gives 80 by 16.
            scale[1] = 1;
        } else if (method == 5 && !(s < shrink_limit)) {
            if (by_width) {
                ew = W;
                scale[0] = s;
                scale[1] = 1;
            } else {
                eh = H;
                scale[0] = 1;
                scale[1] = s;
            }
        } else {
            if (by_width) {
                ew = W;
                eh = h * s;
            } else {
                ew = w * s;
                eh = H;
            }
            scale[0] = s;
            scale[1] = s;
        }
    }
    // With ydir -1 the y axis points down and the upper edge has the smaller coordinate. The
    // position is still measured from the lower edge: for edges at 100 and 0, position 0.25 gives
    // 75.
    double y0 = ydir == -1 ? box->ur.y : box->ll.y;
    double py = ydir == -1 ? 1 - position->y : position->y;
    bas_vector anchor = {box->ll.x + position->x * W, y0 + py * H};
    // The point of the element given by reference, as a fraction of its size, is put on the
    // anchor. With the anchor at x = 50, width 40 and reference 0.5, the element runs from 30 to
    // 70.
    out->ll = {anchor.x - reference->x * ew, anchor.y - ydir * reference->y * eh};
    out->ur = {anchor.x + (1 - reference->x) * ew, anchor.y + ydir * (1 - reference->y) * eh};
}

void zep_bas_window2viewport(bas_placement *pl) {
    const bas_box vp = {{0, 0}, pl->vp_extent};
    const bas_vector size = {pl->win_ur.x - pl->win_ll.x, pl->win_ur.y - pl->win_ll.y};
    // Using the position as reference too makes 0 align the lower left corners, 0.5 center the
    // window and 1 align the upper right corners. A shrink limit of 1 means that method 5 always
    // shrinks both axes alike.
    zep_bas_place_element(pl->method, &vp, &pl->position, &size, &pl->position, &pl->box, 1, 1, pl->scale);
    const double sx = pl->scale[0], sy = pl->scale[1];
    // The translation makes the lower left corner of the window land on that of the placed box,
    // moved by the viewport corner.
    pl->matrix = {sx, 0, 0, sy, pl->box.ll.x - sx * pl->win_ll.x + pl->vp_corner.x,
                  pl->box.ll.y - sy * pl->win_ll.y + pl->vp_corner.y};
}

void zep_bas_fit_stampbox(double *length, double *height, double *u, double *v, double w, double h,
                          double c) {
    // If the box is at least as wide in proportion as c demands, all of it is used unrotated; the
    // next branch does the same with the sides exchanged. Both w and h must be positive.
    if (c <= w / h + EPS) {
        *length = w;
        *height = h;
        *u = 0;
        *v = h;
    } else if (c <= h / w + EPS) {
        *length = h;
        *height = w;
        *u = w;
        *v = 0;
    } else {
        // Neither upright nor on its side does the ratio fit, so the stamp is tilted until its
        // corners touch the sides of the box. As c exceeds both w / h and h / w, it is above 1 and
        // d is positive. For a 10 by 10 box and c = 2, u and v are 3.33, length is 9.43 and height
        // 4.71.
        double d = c * c - 1;
        *u = (h * c - w) / d;
        *v = (w * c - h) / d;
        *length = std::sqrt((h - *v) * (h - *v) + (w - *u) * (w - *u));
        *height = std::sqrt(*u * *u + *v * *v);
    }
}
