// The qpdf peer of bench_opath.cpp: the same files opened from memory by
// qpdf's library, each object's /Type looked up (getObjectByID, getKey) and
// the text of every value of every dictionary taken. C++17 (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

const std::vector<std::string> &zep_bench_xref_files();

namespace {

void BM_OpathQpdfAllObjects(benchmark::State &state) {
    const auto &files = zep_bench_xref_files();
    size_t answers = 0;
    for (auto _ : state) {
        for (const auto &f : files) {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("doc.pdf", f.data(), f.size());
            const int n = pdf.getTrailer().getKey("/Size").getIntValueAsInt();
            for (int i = 1; i < n; ++i) {
                QPDFObjectHandle o = pdf.getObjectByID(i, 0);
                if (!o.isDictionary()) continue;
                answers += static_cast<size_t>(o.getKey("/Type").getTypeCode());
                for (const auto &key : o.getKeys()) {
                    QPDFObjectHandle v = o.getKey(key);
                    if (v.isString())
                        answers += v.getUTF8Value().size() ? 1 : 0;
                    else if (v.isName())
                        answers += v.getName().size() ? 1 : 0;
                    else if (v.isNumber() || v.isBool())
                        answers += v.unparse().size() ? 1 : 0;
                }
            }
        }
    }
    benchmark::DoNotOptimize(answers);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_OpathQpdfAllObjects)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
