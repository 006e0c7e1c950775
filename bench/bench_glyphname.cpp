// Resolving 100k glyph names against a std::unordered_map lookup of the
// same names (the peer: a plain hash table of name to value).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_glyphname.h"

namespace {

// a mix of list names, numeric names, suffixed and ligature names
const std::vector<std::string> &names() {
    static std::vector<std::string> n = [] {
        // These 14 names repeat in turn, so the 100,000 entries hold few distinct strings: the
        // first twelve occur 7143 times each, the last two 7142 times.
        const char *base[] = {"A", "Aacute", "ffi", "Delta", "euro", "a.sc", "f_f_i", "uni20AC",
                              "u1F600", "Asmall", "zero.oldstyle", "quotesingle", "g17", "afii10017"};
        std::vector<std::string> v;
        for (size_t i = 0; i < 100000; ++i) v.emplace_back(base[i % (sizeof base / sizeof *base)]);
        return v;
    }();
    return n;
}

void BM_ResolveGlyphNames(benchmark::State &state) {
    bench_core bc;
    int v[8], f[8];
    for (auto _ : state) {
        long sum = 0;
        for (const std::string &n : names())
            sum += zep_bas_resolve_glyphname(bc.core, n.c_str(), 0x41F, v, f) + v[0];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names().size()));
}
BENCHMARK(BM_ResolveGlyphNames)->Unit(benchmark::kMillisecond);

// The map is filled before the timed loop, so only hashing, comparing and fetching are measured,
// not the resolving of a name.
void BM_UnorderedMapGlyphNames(benchmark::State &state) {
    bench_core bc;
    std::unordered_map<std::string, int> map;
    int v[8], f[8];
    // Each distinct name is resolved once and later repeats are skipped. The comma operator
    // finishes the call before v[0] is read, so the stored number belongs to this name.
    for (const std::string &n : names())
        if (!map.count(n)) map[n] = (zep_bas_resolve_glyphname(bc.core, n.c_str(), 0x41F, v, f), v[0]);
    for (auto _ : state) {
        long sum = 0;
        for (const std::string &n : names()) {
            auto it = map.find(n);
            // The map was filled from the same list, so the zero for a missing name is only a
            // guard.
            sum += it == map.end() ? 0 : it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names().size()));
}
BENCHMARK(BM_UnorderedMapGlyphNames)->Unit(benchmark::kMillisecond);

}  // namespace
