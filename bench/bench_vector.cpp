// Vector geometry: a table page's worth of ruling rectangles and lines
// (10,000 paths) tracked into classified objects, against the same points
// mapped by the CTM and boxed into a std::vector, the least any collector
// does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_util.h"
#include "pageparser/pgx_scan.h"
#include "pageparser/pgx_vector.h"

namespace {

constexpr int PATHS = 10000;

// One content operator with its operands. Only the first argc entries of ops count, and the peer
// tells the operators apart by argc alone.
struct instr {
    pgx_token tok;
    int argc;
    double ops[4];
};

std::vector<instr> table_page() {
    const pgx_token re = zep_pgx_scn_str2token("re"), f = zep_pgx_scn_str2token("f");
    const pgx_token m = zep_pgx_scn_str2token("m"), l = zep_pgx_scn_str2token("l"), S = zep_pgx_scn_str2token("S");
    std::vector<instr> out;
    for (int i = 0; i < PATHS / 2; ++i) {
        // A grid of 50 columns, 11 apart, with rows 7 apart: i = 51 gives x = 31, y = 27. The last
        // cell ends at (569, 719), inside the 612 by 792 page.
        const double x = 20 + (i % 50) * 11, y = 20 + (i / 50) * 7;
        // Each cell is two complete paths, a filled rectangle and a stroked line along its lower
        // edge, hence PATHS / 2 cells.
        out.push_back({re, 4, {x, y, 10, 6}});
        out.push_back({f, 0, {}});
        out.push_back({m, 2, {x, y}});
        out.push_back({l, 2, {x + 10, y}});
        out.push_back({S, 0, {}});
    }
    return out;
}

void BM_VectorTrack(benchmark::State &state) {
    zep_bas_detail::bench_core core;
    const std::vector<instr> page = table_page();
    const bas_matrix ctm = {0.75, 0, 0, 0.75, 10, 10};
    for (auto _ : state) {
        // A new collector per iteration keeps objects from piling up; making and deleting it is
        // part of the measured time.
        pgx_vgeom *vg = zep_pgx_vg_new(core.core, PGX_OPT_VECTOR | PGX_OPT_CLIP, 0.1, 1 << 30, 612, 792, nullptr);
        pgx_clip clip = {0, {{0, 0}, {612, 792}}, nullptr};
        for (const instr &in : page) zep_pgx_vg_track(vg, in.tok, in.ops, in.argc, &ctm, 1.0, &clip);
        benchmark::DoNotOptimize(zep_bas_vtr_size(vg->objects));
        zep_pgx_vg_delete(vg);
    }
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_VectorTrack);

void BM_VectorStdPeer(benchmark::State &state) {
    const std::vector<instr> page = table_page();
    const bas_matrix M = {0.75, 0, 0, 0.75, 10, 10};
    struct obj {
        std::vector<bas_vector> pts;
        double llx, lly, urx, ury;
    };
    for (auto _ : state) {
        std::vector<obj> objs;
        // The box starts inside out, so the first point added sets all four edges.
        obj cur{{}, 1e18, 1e18, -1e18, -1e18};
        auto add = [&](double x, double y) {
            // For example, (20, 20) becomes 0.75 * 20 + 10 = 25 on both axes.
            bas_vector p = {M.a * x + M.c * y + M.e, M.b * x + M.d * y + M.f};
            cur.pts.push_back(p);
            cur.llx = std::min(cur.llx, p.x);
            cur.lly = std::min(cur.lly, p.y);
            cur.urx = std::max(cur.urx, p.x);
            cur.ury = std::max(cur.ury, p.y);
        };
        for (const instr &in : page) {
            // Four operands mean re, two mean m or l, and none means f or S, which ends the path.
            if (in.argc == 4) {
                add(in.ops[0], in.ops[1]);
                add(in.ops[0] + in.ops[2], in.ops[1]);
                add(in.ops[0] + in.ops[2], in.ops[1] + in.ops[3]);
                add(in.ops[0], in.ops[1] + in.ops[3]);
                // The start corner again, to close the outline: five points per rectangle.
                add(in.ops[0], in.ops[1]);
            } else if (in.argc == 2) {
                add(in.ops[0], in.ops[1]);
            } else {
                // The move hands over the points without a copy; cur must then be set anew, as its
                // box would otherwise carry into the next path.
                objs.push_back(std::move(cur));
                cur = obj{{}, 1e18, 1e18, -1e18, -1e18};
            }
        }
        benchmark::DoNotOptimize(objs.size());
    }
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_VectorStdPeer);

}  // namespace
