// The qpdf peer of bench_rebuild.cpp: the same damaged files opened from
// memory by qpdf's library, which reconstructs the cross-reference table,
// and every object resolved. Compiled as C++17 (qpdf's headers do not
// compile as C++20 with clang).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

const std::vector<std::string> &zep_bench_rebuild_files();

namespace {

void BM_RebuildQpdfReconstruct(benchmark::State &state) {
    const auto &files = zep_bench_rebuild_files();
    size_t bytes = 0, objects = 0;
    for (const auto &f : files) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : files) {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("doc.pdf", f.data(), f.size());
            for (auto &o : pdf.getAllObjects()) {
                benchmark::DoNotOptimize(o.getTypeCode());
                ++objects;
            }
        }
    }
    benchmark::DoNotOptimize(objects);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_RebuildQpdfReconstruct)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
