// The token scanner over every CMap of poppler-data held in memory, against
// a plain strtok-style whitespace tokenizer over the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_scan.h"

namespace {

// Three benchmarks run over the same CMap bytes: the token scanner without keywords, the scanner
// with a keyword table, and a white-space splitter as yardstick. The first call here reads the
// files into a function-local static, and later calls return those same strings. The benchmarks
// make that call in their empty check, ahead of the timed loop, so disk reads are not measured. If
// nothing was loaded the run is skipped with an error.
const std::vector<std::string> &cmaps() {
    static std::vector<std::string> files = [] {
        std::vector<std::string> v;
        const std::filesystem::path dir = "/usr/share/poppler/cMap";
        // recursive_directory_iterator throws on a missing directory; this check turns that case
        // into an empty list.
        if (!std::filesystem::exists(dir)) return v;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            std::ifstream f(e.path(), std::ios::binary);
            v.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return v;
    }();
    return files;
}

// Size of one pass over the files; callers multiply it by the iteration count to get the bytes
// processed.
int64_t total_bytes() {
    int64_t n = 0;
    for (const std::string &s : cmaps()) n += static_cast<int64_t>(s.size());
    return n;
}

// The values run from 14 to 34 without a repeat, so each word has a number of its own.
const bas_keyword cmap_words[] = {{"begincmap", 14},
                                  {"endcmap", 15},
                                  {"begincodespacerange", 16},
                                  {"endcodespacerange", 17},
                                  {"begincidrange", 18},
                                  {"endcidrange", 19},
                                  {"begincidchar", 20},
                                  {"endcidchar", 21},
                                  {"beginbfrange", 22},
                                  {"endbfrange", 23},
                                  {"beginbfchar", 24},
                                  {"endbfchar", 25},
                                  {"usecmap", 26},
                                  {"def", 27},
                                  {"dict", 28},
                                  {"begin", 29},
                                  {"end", 30},
                                  {"findresource", 31},
                                  {"defineresource", 32},
                                  {"pop", 33},
                                  {"currentdict", 34}};

void scan_all(benchmark::State &state, const bas_keyword *keys, int nkeys) {
    if (cmaps().empty()) {
        state.SkipWithError("poppler-data not installed");
        return;
    }
    bench_core bc;
    int64_t tokens = 0;
    for (auto _ : state) {
        for (const std::string &s : cmaps()) {
            // The scanner is created and deleted once per file inside the timed loop, so its setup
            // is part of the figure.
            bas_scn *scn = zep_bas_scn_new(bc.core, s.data(), s.size(), keys, nkeys);
            while (zep_bas_scn_ntok(scn) != BAS_SCN_EOF) ++tokens;
            zep_bas_scn_delete(scn);
        }
    }
    benchmark::DoNotOptimize(tokens);
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_ScanCMaps(benchmark::State &state) { scan_all(state, nullptr, 0); }
BENCHMARK(BM_ScanCMaps)->Unit(benchmark::kMillisecond);

void BM_ScanCMapsKeywords(benchmark::State &state) {
    // The division gives the number of entries, so the count follows the table when words are
    // added.
    scan_all(state, cmap_words, static_cast<int>(sizeof cmap_words / sizeof cmap_words[0]));
}
BENCHMARK(BM_ScanCMapsKeywords)->Unit(benchmark::kMillisecond);

// NUL counts as a separator here, whereas strtok would take it as the end of the string.
inline bool ws(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0;
}

// Yardstick: splits at white space only, as strtok would, without copying.
void BM_WhitespaceSplitCMaps(benchmark::State &state) {
    if (cmaps().empty()) {
        state.SkipWithError("poppler-data not installed");
        return;
    }
    int64_t tokens = 0, sum = 0;
    for (auto _ : state) {
        for (const std::string &s : cmaps()) {
            const auto *p = reinterpret_cast<const unsigned char *>(s.data());
            const unsigned char *end = p + s.size();
            while (p < end) {
                while (p < end && ws(*p)) ++p;
                // Trailing white space brings p to the end; without this exit an empty token would
                // be counted.
                if (p == end) break;
                const unsigned char *t = p;
                while (p < end && !ws(*p)) ++p;
                ++tokens;
                // Adding the first byte and the length makes the result depend on both ends of the
                // token: "def" adds 100 + 3 = 103.
                sum += *t + (p - t);
            }
        }
    }
    benchmark::DoNotOptimize(tokens);
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_WhitespaceSplitCMaps)->Unit(benchmark::kMillisecond);

}  // namespace
