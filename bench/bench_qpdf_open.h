// The qpdf side of the document-opening benchmarks: every file opened from
// memory by qpdf's library and every object resolved. Only the standard
// library, Google Benchmark and qpdf: the peers including it build as C++17.
#ifndef ZEP_BENCH_BENCH_QPDF_OPEN_H
#define ZEP_BENCH_BENCH_QPDF_OPEN_H

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zep_bas_detail {

inline void bench_qpdf_open_files(benchmark::State &state, const std::vector<std::string> &files) {
    size_t bytes = 0, objects = 0;
    for (const auto &f : files) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : files) {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("doc.pdf", f.data(), f.size());
            for (auto &o : pdf.getAllObjects()) {
                // resolving parses the object
                benchmark::DoNotOptimize(o.getTypeCode());
                ++objects;
            }
        }
    }
    benchmark::DoNotOptimize(objects);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["files"] = static_cast<double>(files.size());
}

}  // namespace zep_bas_detail

#endif
