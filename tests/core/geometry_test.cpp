// Geometry: angles, matrices, boxes, rectangles, paths, curves, arcs,
// intersections, placement, and polyline option values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "core/bas_optparse.h"
#include "tests/support/zep_test.h"

namespace {

// The tests compare results with it through EXPECT_EQ, so the literal needs enough digits to round
// to the double nearest to pi.
constexpr double PI = 3.141592653589793;

// The address of a temporary, for the length of the full expression.
template <class T>
const T *ptr(const T &v) {
    // The pointer is valid only until the end of the statement that makes the call. Passing it
    // straight into a function works; storing it for a later statement would leave it dangling
    // when the argument was a temporary.
    return &v;
}

// EXPECT_NEAR accepts a difference equal to the tolerance, so callers that pass 0 ask for exact
// equality of all six numbers. The default leaves room for rounding.
void expect_matrix(const bas_matrix &m, const bas_matrix &want, double tol = 1e-9) {
    EXPECT_NEAR(m.a, want.a, tol);
    EXPECT_NEAR(m.b, want.b, tol);
    EXPECT_NEAR(m.c, want.c, tol);
    EXPECT_NEAR(m.d, want.d, tol);
    EXPECT_NEAR(m.e, want.e, tol);
    EXPECT_NEAR(m.f, want.f, tol);
}

// A path vector built from (kind, x, y) triples; freed with the object.
struct path_vec {
    // Owned by this object: created in the constructor and deleted in the destructor. Tests hand
    // the raw pointer to the library and must not delete it themselves.
    bas_vtr *v;
    path_vec(bas_core *core, std::initializer_list<bas_pathelem> els) {
        v = zep_bas_vtr_new(core, &zep_bas_path_ced, nullptr, nullptr);
        // vtr_push returns the address of the new slot, which is filled at once; the pointer is
        // not kept across the next push.
        for (const bas_pathelem &e : els) *static_cast<bas_pathelem *>(zep_bas_detail::vtr_push(v)) = e;
    }
    ~path_vec() { zep_bas_vtr_delete(v); }
    // A copy would hold the same vector and delete it a second time, so copying is ruled out.
    path_vec(const path_vec &) = delete;
    path_vec &operator=(const path_vec &) = delete;
    // Appends one element after construction, for paths whose length is known only at run time, as
    // in the sampling test.
    void add(int16_t kind, double x, double y) {
        *static_cast<bas_pathelem *>(zep_bas_detail::vtr_push(v)) = {kind, x, y};
    }
};

// Suites that need a core.
class Matrix : public core_fixture {};
// GoogleTest wants one fixture class per suite, so suites that need a core get their own class and
// use TEST_F, while the suites without one use plain TEST.
class Polyline : public core_fixture {};
class GeomPath : public core_fixture {};
class PolylineOption : public core_fixture {};

constexpr int16_t MV = BAS_PATH_MOVETO, LN = BAS_PATH_LINETO, CV = BAS_PATH_CURVETO;

// ---------------------------------------------------------------------------
// Angles and matrices

TEST(Angles, SnappingAndNormalising) {
    // The exact comparison is the point: std::atan2(1e-7, -1) gives about pi - 1e-7, so the result
    // equals PI only if the tiny y is taken as zero.
    EXPECT_EQ(zep_bas_atan2(1e-7, -1), PI);
    EXPECT_EQ(zep_bas_atan2(1e-7, 1), 0);
    // Here the small x is taken as zero. Without that the angle would be off from -PI / 2 by about
    // 2e-8 and the exact comparison would fail.
    EXPECT_EQ(zep_bas_atan2(-5, 1e-7), -PI / 2);
    EXPECT_DOUBLE_EQ(zep_bas_atan2(1, 1), PI / 4);
    // The library cosine of this double is about 6e-17, not 0. Rotation matrices with exact zeros
    // depend on this snapping.
    EXPECT_EQ(zep_bas_cos(PI / 2), 0);
    EXPECT_EQ(zep_bas_sin(PI / 2), 1);
    EXPECT_EQ(zep_bas_sin(-PI / 2), -1);
    // Results lie from 0 up to but not including 360: -90 wraps to 270, and two full turns give 0
    // rather than 360.
    EXPECT_EQ(zep_bas_normalize_degree(-90), 270);
    EXPECT_EQ(zep_bas_normalize_degree(720), 0);
    EXPECT_EQ(zep_bas_normalize_degree(370.5), 10.5);

    // Inputs are radians, results degrees. The expected beta is psi - alpha - 90: the first row
    // gives 180 - 90 - 90 = 0. In the last row 45.0005 must come out as 45, since the check
    // tolerates only 1e-6, while the 0.1 of the third row must survive the rounding.
    const struct {
        double phi, psi, alpha, beta;
    } cases[] = {
        {PI / 2, PI, 90, 0},
        {-PI, PI / 2, 180, 180},  // alpha -180 -> 180; beta 90 + 180 - 90 = 180
        {0.1 * PI / 180 + 1e-9, PI / 2, 0.1, -0.1},
        {(45.0005) * PI / 180, 135.0 * PI / 180, 45, 0},
    };
    for (const auto &c : cases) {
        double a, b;
        zep_bas_xlat_angles(&a, &b, c.phi, c.psi);
        EXPECT_NEAR(a, c.alpha, 1e-6) << c.phi;
        EXPECT_NEAR(b, c.beta, 1e-6) << c.psi;
    }
}

TEST_F(Matrix, ConstructorsAndProducts) {
    bas_matrix m;
    zep_bas_rotation_matrix(&m, 90);
    // With tolerance 0 a leftover of 6e-17 from the cosine of 90 degrees would fail, so the zeros
    // have to be exact.
    expect_matrix(m, {0, 1, -1, 0, 0, 0}, 0);
    zep_bas_rotation_matrix(&m, 180);
    expect_matrix(m, {-1, 0, 0, -1, 0, 0}, 0);
    // The matrix turns the x axis into the direction (0, 2), which is a rotation by 90 degrees.
    // The length 2 does not enter as a scale.
    zep_bas_align_matrix(&m, 0, 2);
    expect_matrix(m, {0, 1, -1, 0, 0, 0}, 0);
    // A very short vector along +x gives the identity, with no scaling by 1e-7 and no failure.
    zep_bas_align_matrix(&m, 1e-7, 0);
    EXPECT_TRUE(zep_bas_is_identity_matrix(&m));

    // translate first, then scale
    bas_matrix t, s;
    zep_bas_translation_matrix(&t, 10, 0);
    zep_bas_scale_matrix(&s, 2, 2);
    // The product is left in the second argument. The offset 10 passes through the scaling and
    // becomes 20; in the opposite order it would stay 10.
    zep_bas_multiply_matrix(&t, &s);
    expect_matrix(s, {2, 0, 0, 2, 20, 0}, 0);
    // cm on a CTM: the operand applies first
    zep_bas_scale_matrix(&m, 2, 2);
    // Changes m in place. The checks further down rely on this value of m: scale 2 and offset (20,
    // 0).
    zep_bas_multiply_6s_matrix(&m, 1, 0, 0, 1, 10, 0);
    expect_matrix(m, {2, 0, 0, 2, 20, 0}, 0);

    // a and b are both zero while c and d are not, so a matrix counts as empty even though not all
    // of its linear part is zero.
    EXPECT_TRUE(zep_bas_is_empty_matrix(ptr(bas_matrix{0, 0, 1, 1, 0, 0})));
    EXPECT_FALSE(zep_bas_is_empty_matrix(ptr(bas_matrix{1, 0, 0, 1, 0, 0})));
    // Equality is tolerant: an offset differing by 1e-7 still matches.
    EXPECT_TRUE(zep_bas_matrixes_equal(&m, ptr(bas_matrix{2, 0, 0, 2, 20 + 1e-7, 0})));

    double x, y;
    // x = 2 * 1 + 20 = 22 and y = 2 * 1 + 0 = 2.
    zep_bas_transform_point(&m, &x, &y, 1, 1);
    EXPECT_EQ(x, 22);
    EXPECT_EQ(y, 2);
    // A null matrix acts as the identity, so the point comes back as given.
    zep_bas_transform_point(nullptr, &x, &y, 3, 4);
    EXPECT_EQ(x, 3);
    bas_vector v = {1, 1}, r;
    // Must come before the next call, which overwrites v: here the result goes to r and v keeps
    // (1, 1).
    zep_bas_transform_rvector(&m, &v, &r);
    EXPECT_EQ(r.x, 2);  // no translation for a direction
    // With a null result pointer the input vector is replaced, this time with the translation: 2 +
    // 20 = 22.
    zep_bas_transform_vector(&m, &v, nullptr);
    EXPECT_EQ(v.x, 22);
    EXPECT_DOUBLE_EQ(zep_bas_transform_scalar(&m, 3), 6);
}

TEST_F(Matrix, SkewRejectsOddQuarterTurns) {
    bas_matrix m;
    std::string msg;
    // The tangent has no finite value at odd quarter turns. -270 is the same direction as 90, and
    // 90.0000001 lies close enough to be refused as well.
    for (double bad : {90.0, -270.0, 90.0000001}) {
        EXPECT_EQ(raised(core, [&] { zep_bas_skew_matrix(core, &m, bad, 0); }, &msg), 1108) << bad;
        // Only the parameter name is looked for, because the number printed in the message differs
        // from case to case.
        EXPECT_NE(msg.find("'alpha'"), std::string::npos) << msg;
    }
    EXPECT_EQ(raised(core, [&] { zep_bas_skew_matrix(core, &m, 0, 90); }, &msg), 1108);
    EXPECT_EQ(msg, "Floating-point parameter 'beta' has bad value 90.000000");
    // A half turn is not an odd quarter turn, so 180 is accepted. Its tangent is zero up to
    // rounding, which is why c is compared with 1e-12 and not exactly; b is tan(45) = 1.
    EXPECT_EQ(raised(core, [&] { zep_bas_skew_matrix(core, &m, 45, 180); }), 0);
    EXPECT_NEAR(m.b, 1, 1e-12);
    EXPECT_NEAR(m.c, 0, 1e-12);
}

TEST_F(Matrix, InverseTimesMatrixIsIdentity) {
    bas_matrix r;
    zep_bas_invert_matrix(core, &r, ptr(bas_matrix{2, 0, 0, 2, 0, 0}));
    expect_matrix(r, {0.5, 0, 0, 0.5, 0, 0}, 0);

    // A fixed seed makes the sequence the same on each run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-10, 10);
    // scales down to where ad - bc is far below any absolute threshold
    for (double scale : {1.0, 1e-3, 1e-8, 1e-20, 1e8}) {
        for (int i = 0; i < 200; ++i) {
            bas_matrix m = {u(gen) * scale, u(gen) * scale, u(gen) * scale, u(gen) * scale, u(gen), u(gen)};
            // The determinant grows with the square of the scale, so the cut-off does too: at
            // scale 1e-20 it is 1e-43. A fixed limit would skip all the small matrices, the very
            // ones this loop is about.
            if (std::fabs(m.a * m.d - m.b * m.c) < 1e-3 * scale * scale) continue;  // near singular
            bas_matrix p;
            // ASSERT rather than EXPECT, since r holds no usable inverse if the call raised and
            // the product below would only add misleading failures.
            ASSERT_EQ(raised(core, [&] { zep_bas_invert_matrix(core, &r, &m); }), 0) << scale;
            // Writes r times m to a third matrix, leaving both factors as they are for the next
            // round.
            zep_bas_multiply_matrix3(&p, &r, &m);
            expect_matrix(p, {1, 0, 0, 1, 0, 0}, 1e-6);
        }
    }
}

TEST_F(Matrix, SingularMatrixRaises) {
    bas_matrix r;
    std::string msg;
    // The rows cover proportional rows (1 * 4 - 2 * 2 = 0), all zeros, proportional rows with tiny
    // entries, products such as 1e200 * 1e200 that exceed the range of a double, and a NaN entry.
    // Translation plays no part, as the second row shows.
    const bas_matrix cases[] = {{1, 2, 2, 4, 0, 0}, {0, 0, 0, 0, 1, 1}, {1e-9, 2e-9, 2e-9, 4e-9, 0, 0},
                                {1e200, 1e200, 1e200, 1e200, 0, 0}, {NAN, 0, 0, 1, 0, 0}};
    for (const bas_matrix &m : cases)
        EXPECT_EQ(raised(core, [&] { zep_bas_invert_matrix(core, &r, &m); }, &msg), 1914) << m.a;
    // The loop leaves the message of its last case in msg, so the first case is raised again
    // before its text is compared.
    raised(core, [&] { zep_bas_invert_matrix(core, &r, &cases[0]); }, &msg);
    EXPECT_EQ(msg, "Matrix [1.000000 2.000000 2.000000 4.000000 0.000000 0.000000] not invertible");
}

// ---------------------------------------------------------------------------
// Vectors, boxes and rectangles

TEST(Vectors, DistancesAndSides) {
    const bas_vector a = {0, 0}, b = {10, 0}, below = {5, -2}, above = {5, 3};
    // The distance is signed: positive to the right of the direction a->b, negative to the left.
    // The point (5, -2) lies right of +x and gives 2.
    EXPECT_DOUBLE_EQ(zep_bas_dist_point_line(&below, &a, &b), 2);  // right of a->b
    EXPECT_DOUBLE_EQ(zep_bas_dist_point_line(&above, &a, &b), -3);
    // A line whose ends coincide has no direction; the result is 0 instead of a division by zero.
    EXPECT_EQ(zep_bas_dist_point_line(&above, &a, &a), 0);
    // Copies, because the translation moves both of its points in place and a and b are const and
    // used again below.
    bas_vector p = a, q = b;
    zep_bas_parallel_translation(&p, &q, 1);  // right-hand normal of +x is -y
    EXPECT_EQ(p.y, -1);
    EXPECT_EQ(q.y, -1);
    double ux, uy;
    EXPECT_DOUBLE_EQ(zep_bas_get_unitvector(&a, &above, &ux, &uy), std::sqrt(34.0));
    // For coinciding points the length is 0 and the components are set to 0, so a caller gets no
    // NaN from dividing by the length.
    EXPECT_EQ(zep_bas_get_unitvector(&a, &a, &ux, &uy), 0);
    EXPECT_EQ(ux, 0);
    // A null start point stands for the origin, so the vector is (10, 0).
    EXPECT_EQ(zep_bas_get_unitvector(nullptr, &b, &ux, &uy), 10);
    EXPECT_EQ(ux, 1);
    EXPECT_EQ(zep_bas_line_length(-3, 0), 3);
    EXPECT_EQ(zep_bas_line_length(3, 4), 5);
    // Points count as identical although each coordinate differs by 5e-7.
    EXPECT_TRUE(zep_bas_isident_points(&a, ptr(bas_vector{5e-7, -5e-7})));
}

TEST(BoxRect, TransformHoldsMappedCorners) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int i = 0; i < 500; ++i) {
        bas_matrix m = {u(gen), u(gen), u(gen), u(gen), u(gen), u(gen)};
        double x0 = u(gen), y0 = u(gen);
        // fabs keeps the upper right corner at or above the lower left, so the input box is
        // normalised before the mapping.
        bas_box b = {{x0, y0}, {x0 + std::fabs(u(gen)), y0 + std::fabs(u(gen))}};
        bas_box out;
        zep_bas_transform_box(&m, &b, &out);
        bas_rect rr, ro;
        // The same region goes through the rectangle version, whose result has to agree with the
        // box version.
        zep_bas_rect_transform(&m, ptr(bas_rect{b.ll.x, b.ll.y, b.ur.x, b.ur.y}), &ro);
        rr = {out.ll.x, out.ll.y, out.ur.x, out.ur.y};
        // A comparison of bytes, stricter than ==: it even tells -0 from 0. Both versions must
        // therefore do the same arithmetic in the same way.
        EXPECT_EQ(std::memcmp(&rr, &ro, sizeof rr), 0);
        // One entry per edge in the order left, bottom, right, top, set when a mapped corner lies
        // exactly on that edge.
        bool hit[4] = {};
        const double cx[4] = {b.ll.x, b.ur.x, b.ur.x, b.ll.x}, cy[4] = {b.ll.y, b.ll.y, b.ur.y, b.ur.y};
        for (int k = 0; k < 4; ++k) {
            // The corner is mapped separately and compared without tolerance, so get_vector and
            // transform_box must produce identical doubles for the same corner.
            bas_vector c = zep_bas_get_vector(&m, cx[k], cy[k]);
            EXPECT_TRUE(c.x >= out.ll.x && c.x <= out.ur.x && c.y >= out.ll.y && c.y <= out.ur.y);
            hit[0] |= c.x == out.ll.x;
            hit[1] |= c.y == out.ll.y;
            hit[2] |= c.x == out.ur.x;
            hit[3] |= c.y == out.ur.y;
        }
        EXPECT_TRUE(hit[0] && hit[1] && hit[2] && hit[3]);  // tight: every edge is a corner's
    }
    // in place, and the rotation by 90 degrees
    bas_matrix rot;
    zep_bas_rotation_matrix(&rot, 90);
    bas_rect r = {0, 0, 2, 1};
    // Input and output are the same object, so the corners must be read before the result is
    // stored. The rotation maps (x, y) to (-y, x): x runs from -1 to 0 and y from 0 to 2.
    zep_bas_rect_transform(&rot, &r, &r);
    EXPECT_EQ(r.llx, -1);
    EXPECT_EQ(r.lly, 0);
    EXPECT_EQ(r.urx, 0);
    EXPECT_EQ(r.ury, 2);
    // Even without a matrix the corners are put in order: {3, 4, 1, 2} becomes {1, 2, 3, 4}.
    zep_bas_rect_transform(nullptr, ptr(bas_rect{3, 4, 1, 2}), &r);
    EXPECT_EQ(r.llx, 1);
    EXPECT_EQ(r.ury, 4);
}

TEST(BoxRect, NormaliseOverlapAndIntersect) {
    bas_box b = {{10, 20}, {5, 10}};
    // Swaps the corners in place and returns 1 for a box with a usable area. Here both coordinates
    // are reversed and both get swapped.
    EXPECT_EQ(zep_bas_normalize_box(&b, 1), 1);
    EXPECT_EQ(b.ll.x, 5);
    EXPECT_EQ(b.ll.y, 10);
    EXPECT_EQ(b.ur.x, 10);
    EXPECT_EQ(b.ur.y, 20);
    bas_box down = {{0, 0}, {5, 10}};
    EXPECT_EQ(zep_bas_normalize_box(&down, -1), 1);  // y downward: lly is the larger
    EXPECT_EQ(down.ll.y, 10);
    // The width of 0.0005 is above zero but below what counts as an extent, so the result is 0.
    bas_box thin = {{0, 0}, {0.0005, 10}};
    EXPECT_EQ(zep_bas_normalize_box(&thin, 1), 0);

    bas_box acc;
    // The initial state is an empty box that the first adapted point replaces. Without it the box
    // would grow from whatever values it held.
    zep_bas_init_box(&acc);
    EXPECT_TRUE(zep_bas_is_init_box(&acc));
    // Each call widens the box just enough to hold the point: after (3, -1) and (-2, 4) it spans x
    // from -2 to 3 and y from -1 to 4.
    zep_bas_adapt_box_xy(&acc, 3, -1);
    zep_bas_adapt_box_xy(&acc, -2, 4);
    EXPECT_FALSE(zep_bas_is_init_box(&acc));
    EXPECT_EQ(acc.ll.x, -2);
    EXPECT_EQ(acc.ur.y, 4);

    const bas_box u1 = {{0, 0}, {1, 1}}, u2 = {{1, 0}, {2, 1}}, u3 = {{0.5, 0.5}, {3, 3}};
    EXPECT_FALSE(zep_bas_box_overlaps(&u1, &u2));  // touching only
    EXPECT_TRUE(zep_bas_box_overlaps(&u1, &u3));

    const bas_rect r1 = {0, 0, 2, 2}, r2 = {1, 1, 3, 3}, far = {5, 5, 6, 6}, edge = {2, 0, 3, 2};
    EXPECT_TRUE(zep_bas_rect_contains(&r1, &r1));
    EXPECT_FALSE(zep_bas_rect_contains(&r1, &r2));
    // The 9s make a missing write visible in the checks that follow.
    bas_rect out = {9, 9, 9, 9};
    EXPECT_EQ(zep_bas_rect_intersect(&out, &r1, &r2), 1);
    EXPECT_EQ(out.llx, 1);
    EXPECT_EQ(out.ury, 2);
    // With no common area the output is still written: it becomes the null rectangle, and the
    // earlier intersection is gone.
    EXPECT_EQ(zep_bas_rect_intersect(&out, &r1, &far), 0);
    EXPECT_TRUE(zep_bas_rect_isnull(&out));
    // A null output asks only whether the two overlap. Sharing the edge x = 2 does not count.
    EXPECT_EQ(zep_bas_rect_intersect(nullptr, &r1, &edge), 0);
    bas_rect a = r1;
    EXPECT_EQ(zep_bas_rect_intersect(&a, &a, &r2), 1);  // out may be an input
    EXPECT_EQ(a.llx, 1);
    EXPECT_EQ(a.urx, 2);
    const bas_rect swapped = {3, 3, 1, 1};
    // The second operand has its corners reversed and is put in order before the intersection: {3,
    // 3, 1, 1} is read as {1, 1, 3, 3}.
    EXPECT_EQ(zep_bas_rect_norm_intersect(&out, &r1, &swapped), 1);
    EXPECT_EQ(out.llx, 1);
    EXPECT_EQ(out.urx, 2);
    EXPECT_TRUE(zep_bas_rect_isnull(nullptr));
    // Grows the rectangle by 1 on each side: x from 1..2 becomes 0..3.
    zep_bas_rect_expand(&out, 1);
    EXPECT_EQ(out.llx, 0);
    EXPECT_EQ(out.urx, 3);
}

// ---------------------------------------------------------------------------
// Polylines

TEST_F(Polyline, LengthAndStart) {
    bas_polyline pl;
    // Must come before the first modify call, which extends whatever the structure already holds.
    zep_bas_init_polyline(&pl);
    EXPECT_EQ(zep_bas_get_polyline_length(&pl), 0);
    const bas_vector pts[] = {{0, 0}, {10, 0}};
    zep_bas_modify_polyline(core, pts, 2, &pl);
    // Null points with a count of 1 add room for one point without setting it. The caller has to
    // fill it, as the next line does, before the length is taken.
    zep_bas_modify_polyline(core, nullptr, 1, &pl);
    pl.p[2] = {10, 10};
    EXPECT_EQ(pl.npoints, 3);
    EXPECT_EQ(zep_bas_get_polyline_length(&pl), 20);
    bas_vector at;
    // The distance 15 uses up the first segment of 10 and 5 of the second one, which runs upward
    // from (10, 0), so the point is (10, 5).
    EXPECT_EQ(zep_bas_get_polyline_start(&pl, &at, 15), 1);
    EXPECT_EQ(at.x, 10);
    EXPECT_EQ(at.y, 5);
    // A distance equal to the full length already leaves nothing to start on, so 20 fails just
    // like 25.
    EXPECT_EQ(zep_bas_get_polyline_start(&pl, &at, 20), -1);
    EXPECT_EQ(zep_bas_get_polyline_start(&pl, &at, 25), -1);
    bas_rect r;
    zep_bas_polyline2rect(pl.p, pl.npoints, &r);
    EXPECT_EQ(r.urx, 10);
    EXPECT_EQ(r.ury, 10);
    // With no points the rectangle keeps its starting value of 1e18 for llx, so a caller can't use
    // it as a real extent.
    zep_bas_polyline2rect(pl.p, 0, &r);
    EXPECT_EQ(r.llx, 1e18);
    // Taken from the core's allocator because delete_polylinelist releases the array itself as
    // well as the points of its entries.
    auto *list = static_cast<bas_polyline *>(zep_bas_malloc_impl(core, 2 * sizeof(bas_polyline), "test"));
    // A plain structure copy: the point array of pl now belongs to the list. pl must not be freed
    // or used after the list is deleted.
    list[0] = pl;
    zep_bas_init_polyline(&list[1]);
    zep_bas_delete_polylinelist(core, list, 2);  // the sanitizer reports a leak or double free
    // A null list is accepted and the count 3 is ignored.
    zep_bas_delete_polylinelist(core, nullptr, 3);
}

TEST_F(Polyline, CornerPolylines) {
    bas_vector p[5];
    // Five points are written: the four corners counterclockwise from the lower left, then the
    // first again to close the outline. The buffer must have room for all five.
    zep_bas_rect2polyline(nullptr, ptr(bas_rect{0, 0, 2, 1}), p);
    const bas_vector want[5] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p[i].x, want[i].x);
        EXPECT_EQ(p[i].y, want[i].y);
    }
    const bas_box b = {{0, 0}, {2, 1}};
    bas_matrix m;
    zep_bas_rotation_matrix(&m, 45);
    // The result tells whether the mapped box still starts with a horizontal edge and stays
    // axis-parallel. At 45 degrees it does not.
    EXPECT_EQ(zep_bas_box2polyline(&m, &b, p), 0);
    zep_bas_rotation_matrix(&m, 90);  // axis-parallel, but the first edge is vertical
    EXPECT_EQ(zep_bas_box2polyline(&m, &b, p), 0);
    // A mirrored and stretched box still has its first edge horizontal, so the result is 1 again.
    zep_bas_scale_matrix(&m, 2, -3);
    EXPECT_EQ(zep_bas_box2polyline(&m, &b, p), 1);
    EXPECT_EQ(zep_bas_box2polyline(nullptr, &b, p), 1);

    // The count is the number of bits set in sides. The start is the corner where the run of
    // adjacent sides begins, going round cyclically: 13 has bits 0, 2 and 3, so its run 2, 3, 0
    // starts at 2, and 11 starts at 3. For two opposite sides the higher bit is used: 5 gives 2
    // and 10 gives 3.
    const struct {
        int sides, count, start;
    } cases[] = {{0, 0, 0}, {15, 4, 0}, {4, 1, 2}, {3, 2, 0}, {6, 2, 1}, {12, 2, 2}, {9, 2, 3},
                 {5, 2, 2}, {10, 2, 3}, {7, 3, 0}, {14, 3, 1}, {13, 3, 2}, {11, 3, 3}};
    for (const auto &c : cases) {
        bas_vector q[4];
        // No corner has the number -1, so a start left unwritten fails the comparison.
        int start = -1;
        EXPECT_EQ(zep_bas_get_rectpoints(ptr(bas_rect{0, 0, 2, 1}), c.sides, q, &start), c.count);
        EXPECT_EQ(start, c.start) << c.sides;
        // The corner points are filled in for each mask, including 0, where no side is selected.
        EXPECT_EQ(q[2].x, 2);
    }
}

// ---------------------------------------------------------------------------
// Paths

TEST_F(GeomPath, CloseSubpaths) {
    // Two open subpaths with 3 and 4 elements. Closing each adds one line back to its own start,
    // which makes 7 + 2 = 9 elements.
    path_vec open(core, {{MV, 0, 0}, {LN, 10, 0}, {LN, 10, 10}, {MV, 20, 0}, {CV, 21, 1}, {CV, 22, 1}, {CV, 23, 0}});
    bas_vtr *c = zep_bas_close_subpaths(core, open.v);
    // The element indices below go up to 8, so the test stops here if the size is different.
    ASSERT_EQ(zep_bas_vtr_size(c), 9);
    auto at = [&](int i) { return *static_cast<bas_pathelem *>(zep_bas_detail::vtr_item(c, i)); };
    EXPECT_EQ(at(3).kind, LN);
    EXPECT_EQ(at(3).x, 0);
    EXPECT_EQ(at(4).kind, MV);
    EXPECT_EQ(at(8).kind, LN);
    EXPECT_EQ(at(8).x, 20);
    // The closed path is a new vector owned by the caller; open.v is released separately by its
    // wrapper.
    zep_bas_vtr_delete(c);
    EXPECT_EQ(zep_bas_vtr_size(open.v), 7);  // input unchanged

    // The last point is 5e-7 away from the start, which counts as closed, so no line is added and
    // the size stays 3.
    path_vec closed(core, {{MV, 0, 0}, {LN, 10, 0}, {LN, 5e-7, 0}});
    c = zep_bas_close_subpaths(core, closed.v);
    EXPECT_EQ(zep_bas_vtr_size(c), 3);
    zep_bas_vtr_delete(c);
}

// Winding number of a closed polygon around p, by an independent method.
int winding(const std::vector<bas_vector> &poly, double px, double py) {
    int w = 0;
    size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        // The modulo supplies the edge from the last vertex back to the first, so the polygon must
        // not repeat its first vertex.
        const bas_vector &a = poly[i], &b = poly[(i + 1) % n];
        // A cross product: positive when the point lies left of the edge a->b, negative when it
        // lies right.
        double side = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
        // An upward edge includes its lower end and excludes its upper one, and the downward test
        // matches it. A vertex at the height of the point is thus counted for just one of two
        // edges that continue through it. For (5, 5) in a counterclockwise square of side 10 only
        // the right edge counts, giving 1.
        if (a.y <= py && b.y > py && side > 0) ++w;
        if (a.y > py && b.y <= py && side < 0) --w;
    }
    return w;
}

TEST_F(GeomPath, BoxPathCases) {
    path_vec square(core, {{MV, 0, 0}, {LN, 10, 0}, {LN, 10, 10}, {LN, 0, 10}, {LN, 0, 0}});
    path_vec clockwise(core, {{MV, 0, 0}, {LN, 0, 10}, {LN, 10, 10}, {LN, 10, 0}, {LN, 0, 0}});
    // Relative to the square from 0 to 10: across its right edge, wholly within, wholly beside it,
    // and sharing only the line x = 10.
    const bas_box straddle = {{8, 4}, {12, 6}}, inside = {{4, 4}, {6, 6}}, outside = {{12, 4}, {14, 6}},
                  touching = {{10, 4}, {12, 6}};
    // Without 4 in the flags, 1 means the box is clear of the path; with 4 the answer is turned
    // round and 1 means they meet. Flags 1 and 2 select the even-odd and the nonzero winding rule.
    // With neither, only the outline counts, so the inner box is clear. Touching the outline
    // counts as meeting, and a clockwise square is filled too since its winding number is -1.
    const struct {
        bas_vtr *path;
        const bas_box *box;
        int flags, want;
    } cases[] = {
        {square.v, &straddle, 0, 0}, {square.v, &straddle, 1, 0}, {square.v, &straddle, 6, 1},
        {square.v, &touching, 4, 1}, {square.v, &inside, 1, 0},   {square.v, &inside, 2, 0},
        {square.v, &inside, 5, 1},   {square.v, &inside, 0, 1},   {square.v, &inside, 4, 0},
        {square.v, &outside, 1, 1},  {square.v, &outside, 6, 0},  {clockwise.v, &inside, 2, 0},
        {clockwise.v, &inside, 6, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zep_bas_intersect_box_path(core, c.box, c.path, nullptr, nullptr, c.flags), c.want)
            << c.flags << " box " << c.box->ll.x;
    // mapped by a matrix, with given bounds
    bas_matrix m;
    zep_bas_translation_matrix(&m, 100, 0);
    // The matrix applies to the path alone. Box and bounds are given in the mapped coordinates,
    // where the square spans x from 100 to 110.
    const bas_box moved = {{104, 4}, {106, 6}}, bounds = {{100, 0}, {110, 10}};
    EXPECT_EQ(zep_bas_intersect_box_path(core, &moved, square.v, &m, &bounds, 1), 0);
    // The box that lay inside the unmapped square is now far to its left, so it is clear.
    EXPECT_EQ(zep_bas_intersect_box_path(core, &inside, square.v, &m, &bounds, 1), 1);
    // a curve bulging over the box
    path_vec bump(core, {{MV, 0, 0}, {CV, 0, 20}, {CV, 10, 20}, {CV, 10, 0}, {LN, 0, 0}});
    // The curve peaks at 0.75 * 20 = 15 over x = 5. The first box, from 14 to 16, is cut by it;
    // the second lies inside the filled shape without touching the outline.
    const bas_box top = {{4, 14}, {6, 16}}, under = {{4, 5}, {6, 7}};
    EXPECT_EQ(zep_bas_intersect_box_path(core, &top, bump.v, nullptr, nullptr, 1), 0);
    EXPECT_EQ(zep_bas_intersect_box_path(core, &under, bump.v, nullptr, nullptr, 1), 0);
    // With no fill rule the same box is clear, because no part of the outline reaches it.
    EXPECT_EQ(zep_bas_intersect_box_path(core, &under, bump.v, nullptr, nullptr, 0), 1);
}

TEST_F(GeomPath, BoxPathMatchesSampling) {
    std::mt19937 gen(3);
    // The smallest side is 0.5, so none of the boxes is degenerate.
    std::uniform_real_distribution<double> coord(0, 100), size(0.5, 30);
    std::uniform_int_distribution<int> nverts(3, 9);
    int decided = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<bas_vector> poly(static_cast<size_t>(nverts(gen)));
        for (auto &p : poly) p = {coord(gen), coord(gen)};
        path_vec path(core, {});
        path.add(MV, poly[0].x, poly[0].y);
        for (size_t i = 1; i < poly.size(); ++i) path.add(LN, poly[i].x, poly[i].y);
        // The path repeats the first vertex to close itself, while poly stays open because
        // winding() adds that edge on its own.
        path.add(LN, poly[0].x, poly[0].y);
        double x0 = coord(gen), y0 = coord(gen);
        const bas_box box = {{x0, y0}, {x0 + size(gen), y0 + size(gen)}};
        // a polygon vertex in the box leaves the answer to the edge test
        bool vertex_in = false;
        for (const auto &p : poly)
            vertex_in |= p.x >= box.ll.x && p.x <= box.ur.x && p.y >= box.ll.y && p.y <= box.ur.y;
        // With no vertex inside, an edge that enters the box must also leave it, so looking at the
        // outline of the box is enough.
        if (vertex_in) continue;
        for (int flags : {1, 2}) {
            // sample the outline of the box: every crossing of it by an edge
            // changes the inside state along the outline
            int in = 0, out = 0;
            const int steps = 400;
            for (int s = 0; s < 4 * steps; ++s) {
                // t runs from 0 up to just below 1, so each side includes its first corner and
                // leaves the last to the next side.
                double t = static_cast<double>(s % steps) / steps;
                double w = box.ur.x - box.ll.x, h = box.ur.y - box.ll.y;
                // The four ranges of s walk along the bottom, right, top and left sides in turn,
                // and py below must switch at the same limits.
                double px = s < steps ? box.ll.x + t * w : s < 2 * steps ? box.ur.x : s < 3 * steps ? box.ur.x - t * w : box.ll.x;
                double py = s < steps ? box.ll.y : s < 2 * steps ? box.ll.y + t * h : s < 3 * steps ? box.ur.y : box.ur.y - t * h;
                int wn = winding(poly, px, py);
                // The remainder of a negative odd number is -1 in C++, so the even-odd test
                // compares with 0 and not with 1.
                bool inside = flags == 1 ? (wn % 2) != 0 : wn != 0;
                (inside ? in : out)++;
            }
            // An edge separates regions whose winding numbers differ by 1, so at least one of the
            // two is inside under either rule. Samples inside therefore show both a box that is
            // crossed and one that is covered.
            int want = (in > 0) ? 1 : 0;  // with polarity: meets = 1
            EXPECT_EQ(zep_bas_intersect_box_path(core, &box, path.v, nullptr, nullptr, flags | 4), want)
                << "round " << round << " flags " << flags;
            ++decided;
        }
    }
    // Rounds with a vertex in the box are skipped. This keeps the test from passing with hardly
    // any comparisons made; each round that is kept counts twice, once per rule.
    EXPECT_GT(decided, 200);
}

TEST_F(GeomPath, BoxPathHostileCoordinates) {
    const double inf = std::numeric_limits<double>::infinity();
    const bas_box right = {{12, 4}, {14, 6}}, inside = {{4, 4}, {6, 6}};
    // a non-finite vertex is skipped: the square stays a square
    for (double bad : {inf, -inf, std::nan("")}) {
        // The bad vertex sits between (10, 0) and (10, 10). Dropped, it leaves the straight edge x
        // = 10, so the box from 12 to 14 stays clear. An edge drawn towards +infinity would run
        // through that box.
        path_vec p(core, {{MV, 0, 0}, {LN, 10, 0}, {LN, bad, 5}, {LN, 10, 10}, {LN, 0, 10}, {LN, 0, 0}});
        EXPECT_EQ(zep_bas_intersect_box_path(core, &right, p.v, nullptr, nullptr, 1), 1) << bad;
        EXPECT_EQ(zep_bas_intersect_box_path(core, &inside, p.v, nullptr, nullptr, 1), 0) << bad;
        // With a finite 0 in place of the bad value the curve would bulge to x = 17.5 and cover
        // the box at 12 to 14. The result 1 shows that no such bulge is tested.
        path_vec c(core, {{MV, 0, 0}, {LN, 10, 0}, {CV, 20, bad}, {CV, 20, 10}, {CV, 10, 10}, {LN, 0, 10}, {LN, 0, 0}});
        EXPECT_EQ(zep_bas_intersect_box_path(core, &right, c.v, nullptr, nullptr, 1), 1) << bad;
    }
    // a curve spanning 1e300 units is flattened into a bounded number of
    // points: this returns at once instead of looping or allocating a block
    // sized by the chord
    path_vec huge(core, {{MV, 0, 0}, {CV, 1e299, 1}, {CV, 1e300, 1}, {CV, 1e300, 0}, {LN, 0, 0}});
    // Left of x = 0, where the huge shape has no points, so the box must be reported as clear.
    const bas_box far = {{-10, 50}, {-5, 60}};
    EXPECT_EQ(zep_bas_intersect_box_path(core, &far, huge.v, nullptr, nullptr, 2), 1);
}

// ---------------------------------------------------------------------------
// Curves and arcs

TEST(Curves, BezierBoundsAndFlattening) {
    bas_box b;
    // bezier_bbox widens the box it is given, so the box is reset before each curve; otherwise the
    // extents of the previous curve would remain.
    zep_bas_init_box(&b);
    const bas_vector p0 = {0, 0}, c1 = {0, 10}, c2 = {10, 10}, p3 = {10, 0};
    zep_bas_bezier_bbox(&b, &p0, &c1, &c2, &p3);
    // The bound follows the curve and not its control points: at t = 0.5 the height is 0.75 * 10 =
    // 7.5, although both control points lie at 10.
    EXPECT_DOUBLE_EQ(b.ur.y, 7.5);
    EXPECT_EQ(b.ll.y, 0);
    EXPECT_EQ(b.ur.x, 10);
    zep_bas_init_box(&b);
    const bas_vector s1 = {2, 2}, s2 = {5, 5};
    // Control points within the span of the end points cannot widen the box, so it is given by the
    // end points alone.
    zep_bas_bezier_bbox(&b, &p0, &s1, &s2, ptr(bas_vector{10, 10}));
    EXPECT_EQ(b.ll.x, 0);
    EXPECT_EQ(b.ur.x, 10);
    EXPECT_EQ(b.ur.y, 10);
    // an S curve overshooting in x on both sides
    zep_bas_init_box(&b);
    zep_bas_bezier_bbox(&b, &p0, ptr(bas_vector{-10, 3}), ptr(bas_vector{20, 6}),
                        ptr(bas_vector{10, 10}));
    EXPECT_LT(b.ll.x, -1);
    EXPECT_GT(b.ur.x, 10.5);

    const bas_vector far = {100, 0}, near = {10, 0}, huge = {1e300, 0}, nan = {std::nan(""), 0};
    // The count grows with the distance between the end points and is held between two limits: the
    // short chord gives 3 and the enormous one BAS_GEOM_MAX_VERTICES, which also avoids converting
    // 1e300 to an integer.
    EXPECT_EQ(zep_bas_bezier_num_vertices(&p0, &far, 10), 20);
    EXPECT_EQ(zep_bas_bezier_num_vertices(&p0, &near, 10), 3);
    EXPECT_EQ(zep_bas_bezier_num_vertices(&p0, &huge, 10), BAS_GEOM_MAX_VERTICES);
    // A NaN distance falls to the lower limit, and the zero in the next call to the upper one, so
    // neither yields an undefined count.
    EXPECT_EQ(zep_bas_bezier_num_vertices(&p0, &nan, 10), 3);
    EXPECT_EQ(zep_bas_bezier_num_vertices(&p0, &far, 0), BAS_GEOM_MAX_VERTICES);

    bas_vector pts[5];
    // The count 5 includes both ends, so the points lie at t = 0, 0.25, 0.5, 0.75 and 1. pts[2] is
    // the middle of the curve, and the array must hold as many points as asked for.
    zep_bas_bezier2polyline(&p0, &c1, &c2, &p3, 5, pts);
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(pts[4].x, 10);
    EXPECT_DOUBLE_EQ(pts[2].y, 7.5);
    EXPECT_DOUBLE_EQ(pts[2].x, 5);
}

TEST(Curves, ArcFromThreePoints) {
    bas_circarc a;
    const bas_vector s = {1, 0}, e = {-1, 0};
    // The arguments are start, end and a point passed on the way. Going from (1, 0) through (0,
    // -1) to (-1, 0) is clockwise, hence the negative sweep and side.
    ASSERT_EQ(zep_bas_get_circarc_from_3points(&s, &e, ptr(bas_vector{0, -1}), &a), 1);
    EXPECT_NEAR(a.center.x, 0, 1e-12);
    EXPECT_NEAR(a.center.y, 0, 1e-12);
    EXPECT_NEAR(a.radius, 1, 1e-12);
    EXPECT_NEAR(a.sweep, -PI, 1e-12);
    EXPECT_LT(a.side, 0);
    ASSERT_EQ(zep_bas_get_circarc_from_3points(&s, &e, ptr(bas_vector{0, 1}), &a), 1);
    EXPECT_NEAR(a.sweep, PI, 1e-12);
    EXPECT_NEAR(a.start_angle, 0, 1e-12);
    EXPECT_NEAR(a.end_angle, PI, 1e-12);
    // a quarter from (0,-1) counterclockwise to (1,0): the sweep crosses angle 0
    const double r2 = std::sqrt(0.5);
    // The start angle is -90 degrees and the end angle 0. The point between them decides for the
    // short way of +90 degrees over the other way of -270.
    ASSERT_EQ(zep_bas_get_circarc_from_3points(ptr(bas_vector{0, -1}), &s,
                                               ptr(bas_vector{r2, -r2}), &a), 1);
    EXPECT_NEAR(a.sweep, PI / 2, 1e-12);

    // The three points lie on one line, so no circle passes through them and the result is 0.
    // Three equal points, in the next call, fail as well.
    EXPECT_EQ(zep_bas_get_circarc_from_3points(&s, &e, ptr(bas_vector{0, 0}), &a), 0);
    EXPECT_EQ(zep_bas_get_circarc_from_3points(&s, &s, &s, &a), 0);
    // Equal start and end with a different third point are read as the two ends of a diameter: (1,
    // 0) and (-1, 0) give centre (0, 0) and radius 1. The side 2 marks this case.
    ASSERT_EQ(zep_bas_get_circarc_from_3points(&s, &s, &e, &a), 1);  // full circle
    EXPECT_EQ(a.center.x, 0);
    EXPECT_EQ(a.radius, 1);
    EXPECT_EQ(a.side, 2);
    EXPECT_DOUBLE_EQ(a.sweep, 2 * PI);

    bas_circarc q;
    ASSERT_EQ(zep_bas_get_circarc_from_3points(ptr(bas_vector{10, 0}), ptr(bas_vector{0, 10}),
                                               ptr(bas_vector{10 * r2, 10 * r2}), &q), 1);
    // The quarter of a circle of radius 10 is about 15.7 long, and a step of 1 gives 16 vertices.
    // A coarse step ends at the minimum of 3, a tiny one at the upper limit.
    EXPECT_EQ(zep_bas_circarc_num_vertices(&q, 1), 16);
    EXPECT_EQ(zep_bas_circarc_num_vertices(&q, 100), 3);
    EXPECT_EQ(zep_bas_circarc_num_vertices(&q, 1e-300), BAS_GEOM_MAX_VERTICES);
    bas_vector pts[16];
    zep_bas_circarc2polyline(&q, 16, pts, 1);
    for (const auto &p : pts) EXPECT_NEAR(std::hypot(p.x, p.y), 10, 1e-9);
    // Compared exactly: the last vertex equals the given end point, without the small error a
    // computed cosine could leave.
    EXPECT_EQ(pts[15].x, 0);
    EXPECT_EQ(pts[15].y, 10);
    EXPECT_GT(pts[1].y, 0);  // counterclockwise from (10, 0)

    bas_box b;
    zep_bas_init_box(&b);
    zep_bas_circarc_bbox(&b, &q);
    EXPECT_NEAR(b.ll.x, 0, 1e-12);
    EXPECT_NEAR(b.ll.y, 0, 1e-12);
    EXPECT_NEAR(b.ur.x, 10, 1e-12);
    EXPECT_NEAR(b.ur.y, 10, 1e-12);
    zep_bas_init_box(&b);
    // a still holds the full circle from above, so the upper half is computed anew before its box
    // is taken.
    zep_bas_get_circarc_from_3points(&s, &e, ptr(bas_vector{0, 1}), &a);
    zep_bas_circarc_bbox(&b, &a);
    // Both end points have y = 0. The height 1 is found only if the top of the arc, between its
    // ends, is taken into account.
    EXPECT_NEAR(b.ur.y, 1, 1e-12);
    EXPECT_NEAR(b.ll.y, 0, 1e-12);
}

TEST(Curves, ArcFromFlagsAndCorner) {
    const bas_vector s = {0, 0}, e = {2, 0};
    bas_circarc a, full;
    // a radius too short for the chord, a zero chord
    EXPECT_EQ(zep_bas_get_circarc_from_flags(&s, &e, 0, 0, &a, 0.9), 0);
    EXPECT_EQ(zep_bas_get_circarc_from_flags(&s, &s, 0, 0, &a, 1), 0);
    // With radius 2 and half chord 1 the centre is sqrt(4 - 1) = sqrt(3) from the chord. The small
    // arc rises 2 - sqrt(3), about 0.27, and the large one 2 + sqrt(3), about 3.73. With sweep 1
    // the arc runs counterclockwise, which from left to right is below the chord, hence the
    // negative values.
    const struct {
        int large, sweep;
        double via_y;
    } cases[] = {{0, 1, -(2 - std::sqrt(3.0))}, {1, 1, -(2 + std::sqrt(3.0))}, {0, 0, 2 - std::sqrt(3.0)},
                 {1, 0, 2 + std::sqrt(3.0)}};
    for (const auto &c : cases) {
        ASSERT_EQ(zep_bas_get_circarc_from_flags(&s, &e, c.large, c.sweep, &a, 2), 1);
        EXPECT_NEAR(a.via.x, 1, 1e-12);
        EXPECT_NEAR(a.via.y, c.via_y, 1e-12) << c.large << c.sweep;
        // Start, end and via are passed on to the three-point function, which finds the circle
        // again. Getting radius 2 back shows that via really lies on the arc.
        ASSERT_EQ(zep_bas_get_circarc_from_3points(&a.start, &a.end, &a.via, &full), 1);
        EXPECT_NEAR(full.radius, 2, 1e-9);
    }

    // the right-angle corner at (10, 0) between (0, 0) and (10, 10), radius 2
    const bas_vector p1 = {0, 0}, v = {10, 0}, p2 = {10, 10};
    // At a right angle the arc touches each leg at a distance equal to the radius: 2 before the
    // corner is (8, 0), and 2 after it is (10, 2).
    ASSERT_EQ(zep_bas_get_circarc_from_vertex(&p1, &p2, &v, 0, &a, 2), 1);
    EXPECT_NEAR(a.start.x, 8, 1e-12);
    EXPECT_NEAR(a.start.y, 0, 1e-12);
    EXPECT_NEAR(a.end.x, 10, 1e-12);
    EXPECT_NEAR(a.end.y, 2, 1e-12);
    EXPECT_NEAR(std::hypot(a.via.x - 8, a.via.y - 2), 2, 1e-12);  // on the circle around (8, 2)
    // The middle of the rounding lies towards the corner, at about (9.41, 0.59). Its mirror image
    // in the case below is at about (8.59, 1.41), so x = 9 tells them apart.
    EXPECT_GT(a.via.x, 9);
    ASSERT_EQ(zep_bas_get_circarc_from_3points(&a.start, &a.end, &a.via, &full), 1);
    EXPECT_NEAR(full.center.x, 8, 1e-9);
    EXPECT_NEAR(full.center.y, 2, 1e-9);
    ASSERT_EQ(zep_bas_get_circarc_from_vertex(&p1, &p2, &v, 1, &a, 2), 1);
    EXPECT_LT(a.via.x, 9);  // mirrored across the chord
    // No arc is made, and 0 is returned, when the legs form a straight line, when one leg has no
    // length, and when the radius is as small as 0.001.
    EXPECT_EQ(zep_bas_get_circarc_from_vertex(&p1, ptr(bas_vector{20, 0}), &v, 0, &a, 2), 0);
    EXPECT_EQ(zep_bas_get_circarc_from_vertex(&v, &p2, &v, 0, &a, 2), 0);
    EXPECT_EQ(zep_bas_get_circarc_from_vertex(&p1, &p2, &v, 0, &a, 0.001), 0);
}

TEST(Curves, Ellipses) {
    bas_bezierarcs E;
    // Each of the four quarters stores three points: two control points and its end. The start (5,
    // 2) is not stored separately; it is equal to the last end, points[11]. points[2] is the top,
    // at 2 + 3 = 5.
    zep_bas_ellipse_to_bezier(&E, nullptr, 1, 2, 4, 3);
    EXPECT_EQ(E.n, 4);
    EXPECT_EQ(E.points[2].x, 1);
    EXPECT_EQ(E.points[2].y, 5);
    EXPECT_EQ(E.points[11].x, 5);
    EXPECT_EQ(E.points[11].y, 2);
    // 0.552284749 is the usual factor for the control points of a quarter circle, here applied to
    // the vertical radius 3 above the centre at 2.
    EXPECT_DOUBLE_EQ(E.points[0].y, 2 + 0.552284749 * 3);
    bas_matrix m;
    zep_bas_translation_matrix(&m, 10, 0);
    zep_bas_ellipse_to_bezier(&E, &m, 0, 0, 1, 1);
    EXPECT_EQ(E.points[11].x, 11);

    const bas_vector s = {1, 0}, e = {-1, 0};
    // Unlike the circular arc functions, this one returns 0 on success and an error number
    // otherwise. Equal start and end points leave the ellipse undetermined.
    EXPECT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &s, &s, 0, 0, 1, 1, 0, 0), 1919);
    // The end points are 2 apart and a radius of 0.5 spans only 1. Without the tolerant flag, the
    // last argument, this is an error.
    EXPECT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &s, &e, 0, 0, 0.5, 0.5, 0, 0), 1917);
    // A zero radius stays an error even with the tolerant flag.
    EXPECT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &s, &e, 0, 0, 0, 1, 0, 1), 1917);
    // tolerant: radii enlarged to reach the end point
    ASSERT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &s, &e, 0, 1, 0.5, 0.5, 0, 1), 0);
    // The radii grow to 1, which makes the arc a half circle, built from two quarters. points[5]
    // is its end and points[2] the joint at the top.
    EXPECT_EQ(E.n, 2);
    EXPECT_NEAR(E.points[5].x, -1, 1e-9);
    EXPECT_NEAR(E.points[2].y, 1, 1e-9);  // sweep set: counterclockwise, over the top

    // Both rows are half circles with the same end points. Only the sweep differs, and it decides
    // whether the joint lies above or below.
    const struct {
        int large, sweep, n;
        double mid_y;
    } cases[] = {{0, 1, 2, 1}, {0, 0, 2, -1}};
    for (const auto &c : cases) {
        ASSERT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &s, &e, c.large, c.sweep, 1, 1, 0, 0), 0);
        EXPECT_EQ(E.n, c.n);
        EXPECT_NEAR(E.points[2].y, c.mid_y, 1e-9);
        EXPECT_NEAR(E.points[3 * E.n - 1].x, -1, 1e-9);
    }
    // three quarters of a circle of radius 2 centered at (0, 2): the large arc
    const bas_vector a0 = {0, 0}, a1 = {2, 2};
    ASSERT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &a0, &a1, 1, 0, 2, 2, 0, 0), 0);
    EXPECT_EQ(E.n, 3);
    // Only the joints, at indices 2, 5 and 8, are checked against the radius, because the control
    // points between them lie off the circle.
    for (int i = 2; i < 3 * E.n; i += 3) EXPECT_NEAR(std::hypot(E.points[i].x, E.points[i].y - 2), 2, 1e-9);
    EXPECT_NEAR(E.points[8].x, 2, 1e-9);
    EXPECT_NEAR(E.points[8].y, 2, 1e-9);
    // rotated ellipse: the end point is still reached
    ASSERT_EQ(zep_bas_elliarc_to_bezier(&E, nullptr, &a0, &a1, 0, 1, 4, 2, 0.5, 0), 0);
    // The number of segments is not fixed for this case, so the last point is found from E.n.
    EXPECT_NEAR(E.points[3 * E.n - 1].x, 2, 1e-9);
    EXPECT_NEAR(E.points[3 * E.n - 1].y, 2, 1e-9);
}

// ---------------------------------------------------------------------------
// Intersections

TEST(Intersect, LinesPolylinesCircles) {
    const bas_vector a = {0, 0}, b = {10, 0}, up0 = {5, -5}, up1 = {5, 5};
    bas_vector pt;
    int dir = 0;
    ASSERT_EQ(zep_bas_intersect_lines(&up0, &up1, &a, &b, &pt, &dir), 1);
    EXPECT_EQ(pt.x, 5);
    EXPECT_EQ(dir, -1);  // going up, it continues left of a->b
    ASSERT_EQ(zep_bas_intersect_lines(&up1, &up0, &a, &b, &pt, &dir), 1);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(zep_bas_intersect_lines(&a, &b, ptr(bas_vector{0, 1}),
                                      ptr(bas_vector{10, 1}), &pt, nullptr), 0);  // parallel
    EXPECT_EQ(zep_bas_intersect_lines(&a, &b, ptr(bas_vector{11, -1}),
                                      ptr(bas_vector{11, 1}), &pt, nullptr), 0);  // past the end
    // An end point lying on the other segment counts as an intersection.
    EXPECT_EQ(zep_bas_intersect_lines(&a, &b, &b, ptr(bas_vector{10, 1}), &pt, nullptr), 1);  // touching

    // This suite has no fixture, so the core is a local object. It supplies the memory of the
    // polylines and must outlive the frees below.
    test_core core;
    bas_polyline pl;
    zep_bas_init_polyline(&pl);
    const bas_vector zig[] = {{0, -1}, {2, 1}, {4, -1}, {4, -2}};
    zep_bas_modify_polyline(core, zig, 4, &pl);
    bas_flagged_polyline out;
    zep_bas_intersect_polyline(core, &a, &b, &pl, nullptr, &out);
    // The four points of the zigzag plus its crossings with y = 0 at x = 1 and x = 3. The flags
    // follow the dir values above: -1 where the zigzag rises and 1 where it falls, with 0 for
    // original points.
    ASSERT_EQ(out.npoints, 6);
    EXPECT_EQ(out.p[1].x, 1);
    EXPECT_EQ(out.flags[1], -1);
    EXPECT_EQ(out.p[3].x, 3);
    EXPECT_EQ(out.flags[3], 1);
    EXPECT_EQ(out.flags[0], 0);
    // the flagged form keeps its flags
    bas_flagged_polyline again;
    // The second pass reads the flagged result in place of a plain polyline. The line y = -1.5
    // cuts only the last edge, so one point is added at index 5 and the earlier flags keep their
    // places.
    zep_bas_intersect_polyline(core, ptr(bas_vector{0, -1.5}), ptr(bas_vector{10, -1.5}),
                               nullptr, &out, &again);
    ASSERT_EQ(again.npoints, 7);
    EXPECT_EQ(again.flags[1], -1);
    EXPECT_EQ(again.p[5].x, 4);
    EXPECT_EQ(again.p[5].y, -1.5);
    // Points and flags are separate allocations, and the caller frees both for each result.
    zep_bas_free(core, out.p);
    zep_bas_free(core, out.flags);
    zep_bas_free(core, again.p);
    zep_bas_free(core, again.flags);
    zep_bas_free(core, pl.p);

    const bas_vector c = {0, 0};
    bas_vector hits[2];
    // The hits are not sorted along the segment: it runs from -2 to 2, yet the first hit is at x =
    // 1.
    ASSERT_EQ(zep_bas_intersect_circle_line(&c, ptr(bas_vector{-2, 0}),
                                            ptr(bas_vector{2, 0}), hits, 1), 2);
    EXPECT_DOUBLE_EQ(hits[0].x, 1);
    EXPECT_DOUBLE_EQ(hits[1].x, -1);
    // A tangent line yields its touching point once, not twice.
    ASSERT_EQ(zep_bas_intersect_circle_line(&c, ptr(bas_vector{-2, 1}),
                                            ptr(bas_vector{2, 1}), hits, 1), 1);
    EXPECT_NEAR(hits[0].x, 0, 1e-12);
    EXPECT_DOUBLE_EQ(hits[0].y, 1);
    EXPECT_EQ(zep_bas_intersect_circle_line(&c, ptr(bas_vector{2, 2}),
                                            ptr(bas_vector{3, 3}), hits, 1), 0);
    // The vertical line meets the circle of radius 2 at y = 3 and y = 7, but the segment ends at
    // 5.5, so only the first remains. A vertical line has no finite slope, so x cannot serve as
    // the parameter.
    ASSERT_EQ(zep_bas_intersect_circle_line(ptr(bas_vector{5, 5}), ptr(bas_vector{5, 0}),
                                            ptr(bas_vector{5, 5.5}), hits, 2), 1);  // steep, one end inside
    EXPECT_DOUBLE_EQ(hits[0].y, 3);
}

TEST(Intersect, BoxCutBox) {
    const bas_box B = {{0, 0}, {10, 10}};
    int flags[13];
    bas_vector pts[13];
    const bas_box band = {{2, -1}, {4, 11}};
    // The outline of B has 5 points with its start repeated, and the band adds two cuts on the
    // bottom and two on the top, which makes 9. A flag of 1 starts a new piece, so the stretches
    // from x = 2 to 4 and from 4 to 2 are left out.
    ASSERT_EQ(zep_bas_box_cut_box(&band, &B, flags, pts), 9);
    const struct {
        double x, y;
        int flag;
    } want[] = {{0, 0, 1}, {2, 0, 0}, {4, 0, 1}, {10, 0, 0}, {10, 10, 0}, {4, 10, 0}, {2, 10, 1}, {0, 10, 0}, {0, 0, 0}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(pts[i].x, want[i].x) << i;
        EXPECT_EQ(pts[i].y, want[i].y) << i;
        EXPECT_EQ(flags[i], want[i].flag) << i;
    }
    const bas_box cover = {{-1, -1}, {11, 11}};
    // When A covers B completely nothing of the outline remains and the count is 0.
    EXPECT_EQ(zep_bas_box_cut_box(&cover, &B, flags, pts), 0);
    // a corner of B inside A: the piece after it starts anew
    const bas_box corner = {{8, 8}, {12, 12}};
    // The hidden corner (10, 10) is dropped and the two cuts take its place: 5 - 1 + 2 = 6 points.
    // The outline stops at (10, 8) and resumes at (8, 10).
    ASSERT_EQ(zep_bas_box_cut_box(&corner, &B, flags, pts), 6);
    EXPECT_EQ(pts[2].x, 10);
    EXPECT_EQ(pts[2].y, 8);
    EXPECT_EQ(flags[2], 0);
    EXPECT_EQ(pts[3].x, 8);
    EXPECT_EQ(pts[3].y, 10);
    EXPECT_EQ(flags[3], 1);
    // a degenerate B is one segment
    const bas_box line = {{0, 5}, {10, 5}};
    // B has no height, so it is walked once from left to right and not back: (0, 5) to (2, 5),
    // then a new piece from (4, 5) to (10, 5).
    ASSERT_EQ(zep_bas_box_cut_box(&band, &line, flags, pts), 4);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(pts[2].x, 4);
}

// ---------------------------------------------------------------------------
// Placement

TEST(Placement, FittingMethods) {
    const bas_box box = {{0, 0}, {100, 50}};
    const bas_vector mid = {0.5, 0.5}, sq = {10, 10}, wide = {200, 10};
    // For the square the box allows factors 10 in x and 5 in y: method 3 takes the smaller, 2 the
    // larger, 4 each for its own axis, and 0 none. Method 5 scales only what does not fit: the
    // width needs 0.5, which is applied to x alone while shrink is 0.4, but to both axes when
    // shrink is 0.75. Both positions are the middle, so 50 units of width end up at 25 to 75.
    const struct {
        int method;
        const bas_vector *size;
        double shrink;
        double sx, sy, llx, lly, urx, ury;
    } cases[] = {
        {3, &sq, 1, 5, 5, 25, 0, 75, 50},
        {2, &sq, 1, 10, 10, 0, -25, 100, 75},
        {4, &sq, 1, 10, 5, 0, 0, 100, 50},
        {5, &wide, 0.75, 0.5, 0.5, 0, 22.5, 100, 27.5},
        {5, &wide, 0.4, 0.5, 1, 0, 20, 100, 30},
        {5, &sq, 0.4, 1, 1, 45, 20, 55, 30},
        {0, &sq, 1, 1, 1, 45, 20, 55, 30},
    };
    for (const auto &c : cases) {
        bas_box out;
        // No case expects a negative factor, so a scale that is not written shows up.
        double scale[2] = {-1, -1};
        zep_bas_place_element(c.method, &box, &mid, c.size, &mid, &out, c.shrink, 1, scale);
        EXPECT_DOUBLE_EQ(scale[0], c.sx) << c.method << " " << c.shrink;
        EXPECT_DOUBLE_EQ(scale[1], c.sy) << c.method << " " << c.shrink;
        EXPECT_DOUBLE_EQ(out.ll.x, c.llx) << c.method;
        EXPECT_DOUBLE_EQ(out.ll.y, c.lly) << c.method;
        EXPECT_DOUBLE_EQ(out.ur.x, c.urx) << c.method;
        EXPECT_DOUBLE_EQ(out.ur.y, c.ury) << c.method;
    }
    // method 6: the box size, scale untouched; ydir -1 anchors at the top
    bas_box out;
    double scale[2] = {7, 7};
    const bas_vector origin = {0, 0};
    const bas_box ydown = {{0, 50}, {100, 0}};
    // The starting scale of 7 proves that this method leaves it alone. With ydir -1 the larger y
    // is the lower edge, so the result keeps ll.y above ur.y.
    zep_bas_place_element(6, &ydown, &origin, &sq, &origin, &out, 1, -1, scale);
    EXPECT_EQ(scale[0], 7);
    EXPECT_EQ(out.ll.y, 50);
    EXPECT_EQ(out.ur.y, 0);
    EXPECT_EQ(out.ur.x, 100);
    // a collapsed box keeps the element
    const bas_box flat = {{0, 0}, {100, 0}};
    // A height of zero would give the factor 0 and make the element vanish. Instead it keeps its
    // own size, 10 wide, with scale 1.
    zep_bas_place_element(3, &flat, &origin, &sq, &origin, &out, 1, 1, scale);
    EXPECT_EQ(scale[0], 1);
    EXPECT_EQ(out.ur.x, 10);

    bas_placement pl = {};
    pl.vp_corner = {100, 200};
    pl.vp_extent = {100, 50};
    pl.win_ll = {10, 10};
    pl.win_ur = {20, 20};
    pl.position = {0.5, 0.5};
    pl.method = 3;
    // The window is 10 by 10 and the viewport 100 by 50, so the factor is 5 and the result is 50
    // wide. box is relative to the viewport corner, so it starts at 25.
    zep_bas_window2viewport(&pl);
    EXPECT_EQ(pl.scale[0], 5);
    EXPECT_EQ(pl.box.ll.x, 25);
    // the window's lower-left lands on the placed box's lower-left
    bas_vector v = zep_bas_get_vector(&pl.matrix, 10, 10);
    EXPECT_DOUBLE_EQ(v.x, 125);
    EXPECT_DOUBLE_EQ(v.y, 200);
    v = zep_bas_get_vector(&pl.matrix, 20, 20);
    EXPECT_DOUBLE_EQ(v.x, 175);
    EXPECT_DOUBLE_EQ(v.y, 250);
}

TEST(Placement, StampBand) {
    double len, ht, u, v;
    // The box is wider than the requested ratio of 5, so the band lies flat and fills it. With
    // width and height exchanged below, the band stands upright and its length is taken from the
    // height.
    zep_bas_fit_stampbox(&len, &ht, &u, &v, 100, 10, 5);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(v, 10);
    zep_bas_fit_stampbox(&len, &ht, &u, &v, 10, 100, 5);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(ht, 10);
    EXPECT_EQ(u, 10);
    zep_bas_fit_stampbox(&len, &ht, &u, &v, 100, 100, 10);
    // diagonal: the band's ratio is the one asked for
    EXPECT_NEAR(len / ht, 10, 1e-9);
    // In a square box the diagonal band is symmetric, so both offsets are equal.
    EXPECT_NEAR(u, v, 1e-12);
}

// ---------------------------------------------------------------------------
// Polyline option values

const bas_optdef polytable[] = {
    {"box", bas_opt_polyline, BAS_OPT_BOX, 1, 1, -1e6, 1e6, nullptr},
    {"circle", bas_opt_polyline, BAS_OPT_CIRCLE, 1, 1, -1e6, 1e6, nullptr},
    {"curve", bas_opt_polyline, BAS_OPT_BEZIER | BAS_OPT_CLOSED, 1, 1, -1e6, 1e6, nullptr},
    {"bezier", bas_opt_polyline, BAS_OPT_BEZIER, 1, 1, -1e6, 1e6, nullptr},
    {"line", bas_opt_polyline, BAS_OPT_PERCENT | BAS_OPT_RELATIVE, 1, 1, -1e6, 1e6, nullptr},
    {"lines", bas_opt_polyline, 0, 1, 4, 0, 100, nullptr},
    {"shape", bas_opt_polyline, BAS_OPT_CLOSED | BAS_OPT_PERCENT, 1, 1, -1e6, 1e6, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr},
};

TEST_F(PolylineOption, Values) {
    // One list for four options; the result owns the values that are fetched from it below.
    bas_resopt *ro = zep_bas_parse_optionlist(core, "box={10 20 0 5} lines={{1 2 3 4} {5 6}} "
                                              "shape={0 0 50% 0 1 1} line={1r 2 3% 4}",
                                              polytable, 1);
    ASSERT_NE(ro, nullptr);
    void *vals = nullptr;
    // The return value is the number of values of the option, and vals points to the first of
    // them. That memory goes away with the option list, so it is not freed here.
    ASSERT_EQ(zep_bas_get_optvalues("box", ro, nullptr, 0, &vals), 1);
    const auto *box = static_cast<bas_polyline *>(vals);
    ASSERT_EQ(box->npoints, 2);
    // The corners were given as (10, 20) and (0, 5); they are stored in order, lower left first.
    EXPECT_EQ(box->p[0].x, 0);
    EXPECT_EQ(box->p[0].y, 5);
    EXPECT_EQ(box->p[1].x, 10);
    EXPECT_EQ(box->p[1].y, 20);

    // The inner braces make two polylines of different lengths, so the result is an array of two
    // structures.
    ASSERT_EQ(zep_bas_get_optvalues("lines", ro, nullptr, 0, &vals), 2);
    const auto *lines = static_cast<bas_polyline *>(vals);
    EXPECT_EQ(lines[0].npoints, 2);
    EXPECT_EQ(lines[0].p[1].y, 4);
    EXPECT_EQ(lines[1].npoints, 1);
    EXPECT_EQ(lines[1].p[0].x, 5);

    ASSERT_EQ(zep_bas_get_optvalues("shape", ro, nullptr, 0, &vals), 1);
    const auto *shape = static_cast<bas_polyline *>(vals);
    ASSERT_EQ(shape->npoints, 4);  // closed: the first point repeated
    // Percentages are stored as fractions: 50% becomes 0.5. The mark itself is queried separately,
    // by coordinate index.
    EXPECT_EQ(shape->p[1].x, 0.5);
    EXPECT_EQ(shape->p[3].x, 0);
    // The query refers to the option fetched last, so it must come before the next
    // zep_bas_get_optvalues. Index 2 is the x of the second point, since each coordinate has its
    // own index.
    EXPECT_TRUE(zep_bas_is_lastopt_percent(ro, 2));

    ASSERT_EQ(zep_bas_get_optvalues("line", ro, nullptr, 0, &vals), 1);
    // Marks belong to single coordinates: in 1r 2 3% 4 index 0 is relative, index 1 is plain and
    // index 2 is a percentage.
    EXPECT_TRUE(zep_bas_is_lastopt_relative(ro, 0));
    EXPECT_FALSE(zep_bas_is_lastopt_relative(ro, 1));
    EXPECT_TRUE(zep_bas_is_lastopt_percent(ro, 2));
    EXPECT_DOUBLE_EQ(static_cast<bas_polyline *>(vals)->p[1].x, 0.03);
    zep_bas_cleanup_optionlist(core, ro);  // the sanitizer checks the point arrays are freed

    // a percentage mark of the first point carries over to the repeated one
    ro = zep_bas_parse_optionlist(core, "shape={10% 0 1 0 1 1}", polytable, 1);
    // The values are not needed here, but the call makes shape the option that the queries below
    // refer to.
    zep_bas_get_optvalues("shape", ro, nullptr, 0, nullptr);
    // The three points use indices 0 to 5, and the repeated first point takes 6 and 7. Its x
    // carries the mark of 10% and its y has none.
    EXPECT_TRUE(zep_bas_is_lastopt_percent(ro, 6));
    EXPECT_FALSE(zep_bas_is_lastopt_percent(ro, 7));
    zep_bas_cleanup_optionlist(core, ro);
}

TEST_F(PolylineOption, Errors) {
    // err 0 means that the list must parse, and a null msg leaves the text unchecked. The limits
    // come from polytable: at most 4 polylines and values up to 100 for lines, while the 1000% of
    // shape is well within its range. The minimum number of points for a closed path depends on
    // its kind: 6 with curves, 3 without.
    const struct {
        const char *list;
        int err;
        const char *msg;
    } cases[] = {
        {"box={0 0 10}", 1442, "Option 'box' has odd number of values"},
        {"box={0 0 10 10 20 20}", 1452, "Option 'box' has bad box '0 0 10 10 20 20' (!= 2 points)"},
        {"box={5 0 5 10}", 1453, "Option 'box' has bad box 'llx=5, lly=0, urx=5, ury=10' (degenerated)"},
        {"circle={0 0}", 1460, "Option 'circle' has bad circle '0 0' (!= 2 points)"},
        {"bezier={0 0 1 1}", 1462, "Option 'bezier' has bad Bezier anchor point list '0 0 1 1' (not multiple of 3 points)"},
        {"curve={0 0 1 1 2 2}", 1458, "Option 'curve' has bad closed path '0 0 1 1 2 2' (too few points < 6)"},
        {"shape={0 0 1 1}", 1458, "Option 'shape' has bad closed path '0 0 1 1' (too few points < 3)"},
        {"lines={{0 0 1 x}}", 1412, "Option 'lines' has bad number value 'x'"},
        {"lines={{0 0 1 200}}", 1418, "Value 200 for option 'lines' is too large (maximum 100)"},
        {"lines={{1 1} {2 2} {3 3} {4 4} {5 5}}", 1404, nullptr},
        {"shape={0 0 1 1 1 1000%}", 0, nullptr},
    };
    for (const auto &c : cases) {
        std::string msg;
        // The cleanup runs only when parsing succeeds; a raised error leaves the lambda before ro
        // is set.
        int e = raised(core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(core, c.list, polytable, 1);
            zep_bas_cleanup_optionlist(core, ro);
        }, &msg);
        EXPECT_EQ(e, c.err) << c.list;
        if (c.msg) {
            EXPECT_EQ(msg, c.msg);
        }
    }
}

}  // namespace
