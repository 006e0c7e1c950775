// Ruling analysis of one path of n cell edges (a square grid of cells 6
// points wide, every edge its own segment), from handing the vector object
// in to the unions and their cells, at 10^3 to 10^6 segments, on a page
// twice the grid's size (no page-size lines). The page's
// line bound is set above n; the setup is not timed.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/bench_wf.h"
#include "core/bas_optparse.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_rulings.h"
#include "zep.h"

namespace {

using namespace zep_wf_bench_detail;

const wf_doc_callbacks callbacks = callbacks_with(none_removed, no_diacritical, no_accented, tick_reason);

struct grid_path {
    std::vector<std::array<double, 4>> segs;
};
int next_seg(const void *source, int *index, int *orientation, double seg[4]) {
    const auto *p = static_cast<const grid_path *>(source);
    if (*index < 0 || static_cast<size_t>(*index) >= p->segs.size()) return 0;
    const auto &s = p->segs[static_cast<size_t>((*index)++)];
    for (size_t i = 0; i < 4; ++i) seg[i] = s[i];
    *orientation = s[1] == s[3] ? WF_VO_HORIZONTAL : WF_VO_VERTICAL;
    return 1;
}

void BM_Rulings(benchmark::State &state) {
    bas_core *core = handle()->core;
    const auto n = static_cast<double>(state.range(0));
    const int k = static_cast<int>(std::sqrt(n / 2));
    const double cw = 6, x0 = 50, end = x0 + cw * k, W = 2 * end;
    grid_path p;
    for (int r = 0; r <= k; ++r)
        for (int c = 0; c < k; ++c) p.segs.push_back({x0 + c * cw, x0 + r * cw, x0 + (c + 1) * cw, x0 + r * cw});
    for (int c = 0; c <= k; ++c)
        for (int r = 0; r < k; ++r) p.segs.push_back({x0 + c * cw, x0 + r * cw, x0 + c * cw, x0 + (r + 1) * cw});
    const wf_vec_object obj{WF_VO_STROKE | WF_VO_RECTGRID, x0, x0, end, end, 1, next_seg, &p};
    wf_options o{};
    parse_options(core, &callbacks, "vectoranalysis={structures=tables}", &o);
    o.pagebox[2] = o.pagebox[3] = W;
    double cells = 0, acq = 0, uni = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wf_context *ctx = nullptr;
        if (zep_bas_try(core, [&] { ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, W, W, &o); })) std::abort();
        state.ResumeTiming();
        using clk = std::chrono::steady_clock;
        const auto t0 = clk::now();
        auto t1 = t0, t2 = t0;
        if (zep_bas_try(core, [&] {
                zep_wf_register_vector_objects(ctx, &obj, 1, static_cast<int>(n));
                wf_acquare_vector_geometry(ctx);
                t1 = clk::now();
                wf_find_vector_geometry_unions(ctx);
                t2 = clk::now();
            }))
            std::abort();
        acq += std::chrono::duration<double, std::milli>(t1 - t0).count();
        uni += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++runs;
        state.PauseTiming();
        bas_vtr *u = wf_vector_unions(ctx);
        cells = u && zep_bas_vtr_size(u) ? zep_bas_vtr_size(zep_bas_vtr_at(u, vect_union, 0).cells) : 0;
        zep_wf_stop_word_finder(ctx);
        state.ResumeTiming();
    }
    zep_wf_options_release(&o);
    state.counters["segments"] = static_cast<double>(p.segs.size());
    state.counters["cells"] = cells;
    // milliseconds per run: lines (hand-in, acquisition, combinations) and unions
    state.counters["ms_lines"] = runs ? acq / runs : 0;
    state.counters["ms_unions"] = runs ? uni / runs : 0;
}
BENCHMARK(BM_Rulings)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
