// Resource lookups by location in the manager's store, against a plain
// std::unordered_map from the same locations to ids.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "opath/opx_resmgr.h"
#include "pdfimport/imx_nav.h"

namespace {

// Both benchmarks look up the same 20000 generated locations in insertion order, one through the
// OPATH_RES_CS row of the manager's function table, the other through the hash map. The stores are
// filled before the timed loop, from the very list that is then searched. Each pass adds up the
// ids and gives the sum to DoNotOptimize, so the lookups cannot be dropped as dead code.
constexpr int kResources = 20000;

std::vector<imx_fileloc> locations() {
    std::vector<imx_fileloc> v(kResources);
    // Both numbers rise with i, so no two entries are built from the same pair: i = 2 passes 102
    // and 1074.
    for (int i = 0; i < kResources; ++i) zep_imx_src_make_type1_loc(&v[static_cast<size_t>(i)], 100 + i, 1000 + 37 * i);
    return v;
}

void BM_ResMgrGetByLoc(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    const std::vector<imx_fileloc> locs = locations();
    opath_resmgr_s *mgr = zep_opath_resmgr_new(core);
    const opath_res_mgr_row &cs = zep_opath_res_mgrs[OPATH_RES_CS];
    int id = 0;
    for (const imx_fileloc &l : locs) cs.add(mgr, &l, &id);
    for (auto _ : state) {
        long sum = 0;
        for (const imx_fileloc &l : locs) sum += cs.get_by_loc(mgr, &l, -1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kResources);
    zep_opath_resmgr_delete(mgr);
}
BENCHMARK(BM_ResMgrGetByLoc);

struct plain_hash {
    size_t operator()(const imx_fileloc &l) const noexcept {
        // The shift keeps an equal id and offset from cancelling out: where std::hash is the
        // identity, 5 and 5 give 5 ^ 10 = 15, not 0.
        return std::hash<int64_t>()(l.fl_id) ^ (std::hash<int64_t>()(l.fl_offs) << 1) ^ static_cast<size_t>(l.fl_type);
    }
};
struct plain_eq {
    bool operator()(const imx_fileloc &a, const imx_fileloc &b) const noexcept {
        return a.fl_type == b.fl_type && a.fl_id == b.fl_id && a.fl_offs == b.fl_offs;
    }
};

void BM_StdUnorderedMapByLoc(benchmark::State &state) {
    const std::vector<imx_fileloc> locs = locations();
    std::unordered_map<imx_fileloc, int, plain_hash, plain_eq> map;
    int id = 0;
    for (const imx_fileloc &l : locs) map.emplace(l, id++);
    for (auto _ : state) {
        long sum = 0;
        for (const imx_fileloc &l : locs) {
            auto it = map.find(l);
            sum += it == map.end() ? -1 : it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_StdUnorderedMapByLoc);

}  // namespace
