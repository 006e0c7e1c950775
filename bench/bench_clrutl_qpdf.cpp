// The qpdf peer of bench_clrutl.cpp: the same document opened once by qpdf's
// library; per colour space the alternate's family (and the profile's /N and
// object id for ICCBased) and the tint transform's FunctionType. C++17
// (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

const std::string &zep_bench_clrutl_doc();

namespace {

void BM_ClrutlQpdfAlternates(benchmark::State &state) {
    const std::string &doc = zep_bench_clrutl_doc();
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("doc.pdf", doc.data(), doc.size());
    const int n = pdf.getTrailer().getKey("/Size").getIntValueAsInt();
    size_t answers = 0;
    for (auto _ : state)
        for (int i = 4; i < n; ++i) {
            QPDFObjectHandle cs = pdf.getObjectByID(i, 0);
            QPDFObjectHandle alt = cs.getArrayItem(2);
            std::string family = alt.isArray() ? alt.getArrayItem(0).getName() : alt.getName();
            answers += family.size();
            if (family == "/ICCBased") {
                QPDFObjectHandle profile = alt.getArrayItem(1);
                answers += static_cast<size_t>(profile.getKey("/N").getIntValueAsInt() + profile.getObjectID());
            }
            answers += static_cast<size_t>(cs.getArrayItem(3).getKey("/FunctionType").getIntValueAsInt());
        }
    benchmark::DoNotOptimize(answers);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (n - 4));
}
BENCHMARK(BM_ClrutlQpdfAlternates)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
