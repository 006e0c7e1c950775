// Geometry against plain implementations over std::array: matrix products
// (a chain of CTM updates), bounding boxes of mapped boxes, and segment
// intersection tests, each over the same random data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_geom.h"

namespace {

// Times each geometry routine of the core next to a hand-written equivalent, one benchmark
// function per side. The inputs come from one set that get_data() builds on its first call; each
// benchmark copies or converts what it needs into local vectors before its timed loop, so
// conversion is not measured. The plain helpers restate the same mathematics over arrays and are
// called only by the _std benchmarks. Results go through DoNotOptimize so the work cannot be
// dropped, and the item counts turn the times into a rate per operation.
constexpr int N = 4096;

using mat6 = std::array<double, 6>;
using pt2 = std::array<double, 2>;

// The generator has a fixed seed, so repeated runs with the same standard library see the same
// numbers. The four linear coefficients lie in [-2, 2) and the translations in [0, 500). A box
// takes a corner in [0, 500) and adds sides below 50, so its upper right corner is never below or
// left of its lower left one.
struct data {
    std::vector<bas_matrix> m;
    std::vector<bas_box> boxes;
    std::vector<bas_vector> pts;
    data() {
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(-2, 2), c(0, 500);
        for (int i = 0; i < N; ++i) {
            m.push_back({u(gen), u(gen), u(gen), u(gen), c(gen), c(gen)});
            double x = c(gen), y = c(gen);
            boxes.push_back({{x, y}, {x + c(gen) / 10, y + c(gen) / 10}});
            pts.push_back({c(gen), c(gen)});
        }
    }
};

// The set is built once and then shared read-only. Callers fetch it before their timed loop, which
// keeps the building out of the measurement.
const data &get_data() {
    static const data d;
    return d;
}

// ---------------------------------------------------------------------------
// matrix products

mat6 plain_mul(const mat6 &m, const mat6 &n) {
    // Points are row vectors, so m is applied first and n second. With m = {1,0,0,1,10,0}, a shift
    // by 10, and n = {2,0,0,2,0,0}, a doubling, element 4 is 10*2 + 0*0 + 0 = 20: the shift is
    // doubled too. Swapping the arguments would leave it at 10.
    return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3], m[2] * n[0] + m[3] * n[2],
            m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Both sides work on a local copy of the data, so that the memory clobber
// of DoNotOptimize costs them the same reloads.
void BM_geom_matrix_multiply(benchmark::State &state) {
    std::vector<bas_matrix> m = get_data().m;
    for (auto _ : state) {
        // Neighbours are multiplied, so N matrices give N - 1 = 4095 products, the count reported
        // below.
        for (size_t i = 0; i + 1 < N; ++i) {
            bas_matrix r;
            zep_bas_multiply_matrix3(&r, &m[i], &m[i + 1]);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * (N - 1));
}

void BM_geom_matrix_multiply_std(benchmark::State &state) {
    const data &d = get_data();
    std::vector<mat6> m(N);
    for (size_t i = 0; i < N; ++i) m[i] = {d.m[i].a, d.m[i].b, d.m[i].c, d.m[i].d, d.m[i].e, d.m[i].f};
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < N; ++i) {
            mat6 r = plain_mul(m[i], m[i + 1]);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * (N - 1));
}

// ---------------------------------------------------------------------------
// bounding box of a mapped box

std::array<double, 4> plain_transform_box(const mat6 &m, const std::array<double, 4> &b) {
    // The box starts inverted, so the first mapped corner replaces all four bounds. This holds as
    // long as mapped coordinates stay within 1e18 in size.
    std::array<double, 4> r = {1e18, 1e18, -1e18, -1e18};
    // All four corners are needed, because a rotation can make any of them the extreme one. With
    // the quarter turn {0,1,-1,0,0,0}, the box {1,2,3,5} has corners mapped to (-2,1), (-2,3),
    // (-5,3) and (-5,1), which gives {-5,1,-2,3}.
    const pt2 corners[4] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
    for (const pt2 &p : corners) {
        double x = m[0] * p[0] + m[2] * p[1] + m[4], y = m[1] * p[0] + m[3] * p[1] + m[5];
        r[0] = std::min(r[0], x);
        r[1] = std::min(r[1], y);
        r[2] = std::max(r[2], x);
        r[3] = std::max(r[3], y);
    }
    return r;
}

void BM_geom_transform_box(benchmark::State &state) {
    std::vector<bas_matrix> m = get_data().m;
    std::vector<bas_box> boxes = get_data().boxes;
    for (auto _ : state) {
        for (size_t i = 0; i < N; ++i) {
            bas_box out;
            zep_bas_transform_box(&m[i], &boxes[i], &out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_geom_transform_box_std(benchmark::State &state) {
    const data &d = get_data();
    std::vector<mat6> m(N);
    std::vector<std::array<double, 4>> boxes(N);
    for (size_t i = 0; i < N; ++i) {
        m[i] = {d.m[i].a, d.m[i].b, d.m[i].c, d.m[i].d, d.m[i].e, d.m[i].f};
        boxes[i] = {d.boxes[i].ll.x, d.boxes[i].ll.y, d.boxes[i].ur.x, d.boxes[i].ur.y};
    }
    for (auto _ : state) {
        for (size_t i = 0; i < N; ++i) {
            auto out = plain_transform_box(m[i], boxes[i]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * N);
}

// ---------------------------------------------------------------------------
// segment intersection: consecutive point pairs against each other

bool plain_intersect(const pt2 &a, const pt2 &b, const pt2 &c, const pt2 &d, pt2 &out) {
    // Solves a + t*r = c + u*s for the two segments with cross products; den is the cross product
    // of their directions.
    double rx = b[0] - a[0], ry = b[1] - a[1], sx = d[0] - c[0], sy = d[1] - c[1];
    double den = rx * sy - ry * sx;
    // Parallel segments, and segments of zero length, have no single solution and count as a miss,
    // even when they overlap.
    if (std::fabs(den) < 1e-12) return false;
    double qx = c[0] - a[0], qy = c[1] - a[1];
    // For (0,0)-(4,0) against (1,-1)-(1,3), den is 16 and both t and u are 4/16 = 0.25, so the hit
    // is (1,0).
    double t = (qx * sy - qy * sx) / den, u = (qx * ry - qy * rx) / den;
    // Both ranges include their ends, so touching at an end point is a hit. On a miss the output
    // point is left as it was.
    if (t < 0 || t > 1 || u < 0 || u > 1) return false;
    out = {a[0] + t * rx, a[1] + t * ry};
    return true;
}

void BM_geom_intersect_lines(benchmark::State &state) {
    std::vector<bas_vector> pts = get_data().pts;
    for (auto _ : state) {
        int hits = 0;
        // The step of two makes segment (i, i+1) meet segment (i+2, i+3). The last i is 4092,
        // which gives 2047 tests, or N / 2 - 1.
        for (size_t i = 0; i + 3 < N; i += 2) {
            bas_vector p;
            hits += zep_bas_intersect_lines(&pts[i], &pts[i + 1], &pts[i + 2], &pts[i + 3], &p, nullptr);
            benchmark::DoNotOptimize(p);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * (N / 2 - 1));
}

void BM_geom_intersect_lines_std(benchmark::State &state) {
    const data &d = get_data();
    std::vector<pt2> pts(N);
    for (size_t i = 0; i < N; ++i) pts[i] = {d.pts[i].x, d.pts[i].y};
    for (auto _ : state) {
        int hits = 0;
        for (size_t i = 0; i + 3 < N; i += 2) {
            // Zeroed because plain_intersect does not write the point on a miss.
            pt2 p{};
            hits += plain_intersect(pts[i], pts[i + 1], pts[i + 2], pts[i + 3], p) ? 1 : 0;
            benchmark::DoNotOptimize(p);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * (N / 2 - 1));
}

// ---------------------------------------------------------------------------
// box against a closed polygon path (the clipping test per glyph), even-odd
// rule: edge crossings first, then a ray to the left of the box

constexpr int POLY = 64;

// Builds a star of 32 spikes around (500,500) by alternating the radius between 500 and 200 over
// 64 corners.
std::vector<pt2> star() {
    std::vector<pt2> p;
    for (int i = 0; i < POLY; ++i) {
        double r = i % 2 ? 200 : 500, a = 2 * 3.141592653589793 * i / POLY;
        p.push_back({500 + r * std::cos(a), 500 + r * std::sin(a)});
    }
    // The users of this list walk pairs of neighbouring points, so the closing edge exists only if
    // the first point is repeated: 65 points, 64 edges.
    p.push_back(p[0]);
    return p;
}

int plain_box_path(const std::vector<pt2> &poly, const std::array<double, 4> &b) {
    const pt2 c[5] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}, {b[0], b[1]}};
    pt2 hit;
    // One crossing between an outline edge and a box side settles the result, so the cost varies
    // by box: up to 64 * 4 = 256 tests when nothing crosses.
    for (size_t i = 0; i + 1 < poly.size(); ++i)
        for (int e = 0; e < 4; ++e)
            if (plain_intersect(poly[i], poly[i + 1], c[e], c[e + 1], hit)) return 0;
    // The horizontal line must start and end outside the polygon. For the star the largest |x| is
    // 1000, so it runs from -1001 to 1001 at the box's middle height.
    double maxx = 0;
    for (const pt2 &p : poly) maxx = std::max(maxx, std::fabs(p[0]));
    const double y = (b[1] + b[3]) / 2;
    const pt2 r0 = {-(maxx + 1), y}, r1 = {maxx + 1, y};
    int count = 0;
    // Only crossings at or left of the box's left side are counted.
    for (size_t i = 0; i + 1 < poly.size(); ++i)
        if (plain_intersect(poly[i], poly[i + 1], r0, r1, hit) && hit[0] <= b[0]) ++count;
    return count % 2 ? 0 : 1;
}

void BM_geom_box_path(benchmark::State &state) {
    std::vector<bas_box> boxes(get_data().boxes.begin(), get_data().boxes.begin() + 512);
    bench_core c;
    std::vector<pt2> poly = star();
    bas_vtr *path = zep_bas_vtr_new(c.core, &zep_bas_path_ced, nullptr, nullptr);
    // The first point becomes the move and the other 64 become lines. The last one returns to the
    // start, which closes the outline without a separate closing element.
    for (size_t i = 0; i < poly.size(); ++i)
        *static_cast<bas_pathelem *>(zep_bas_detail::vtr_push(path)) = {
            i ? BAS_PATH_LINETO : BAS_PATH_MOVETO, poly[i][0], poly[i][1]};
    for (auto _ : state) {
        int inside = 0;
        for (size_t i = 0; i < 512; ++i) inside += zep_bas_intersect_box_path(c.core, &boxes[i], path, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(inside);
    }
    // Must come before the end of the function, while the core that the path was created with
    // still exists.
    zep_bas_vtr_delete(path);
    state.SetItemsProcessed(state.iterations() * 512);
}

void BM_geom_box_path_std(benchmark::State &state) {
    const data &d = get_data();
    std::vector<pt2> poly = star();
    std::vector<std::array<double, 4>> boxes(512);
    for (size_t i = 0; i < 512; ++i) boxes[i] = {d.boxes[i].ll.x, d.boxes[i].ll.y, d.boxes[i].ur.x, d.boxes[i].ur.y};
    for (auto _ : state) {
        int inside = 0;
        for (size_t i = 0; i < 512; ++i) inside += plain_box_path(poly, boxes[i]);
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

}  // namespace

BENCHMARK(BM_geom_box_path);
BENCHMARK(BM_geom_box_path_std);
BENCHMARK(BM_geom_matrix_multiply);
BENCHMARK(BM_geom_matrix_multiply_std);
BENCHMARK(BM_geom_transform_box);
BENCHMARK(BM_geom_transform_box_std);
BENCHMARK(BM_geom_intersect_lines);
BENCHMARK(BM_geom_intersect_lines_std);
