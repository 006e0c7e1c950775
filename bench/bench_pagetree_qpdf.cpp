// The qpdf peer of bench_pagetree.cpp: the same file opened from memory by
// qpdf's library, its page list made (getAllPages) and indexed in the same
// orders. Compiled as C++17 (qpdf's headers do not compile as C++20 with
// clang).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <string>
#include <vector>

const std::string &zep_bench_pagetree_file();
const std::vector<int> &zep_bench_pagetree_order(bool random);

namespace {

void BM_PageTreeQpdfOpenAndLookUp(benchmark::State &state) {
    const std::string &file = zep_bench_pagetree_file();
    const auto &order = zep_bench_pagetree_order(state.range(0) != 0);
    for (auto _ : state) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("pages.pdf", file.data(), file.size());
        QPDFPageDocumentHelper helper(pdf);
        std::vector<QPDFPageObjectHelper> pages = helper.getAllPages();
        for (int n : order) benchmark::DoNotOptimize(pages.at(static_cast<size_t>(n - 1)).getObjectHandle().getObjGen());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_PageTreeQpdfOpenAndLookUp)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_PageTreeQpdfCachedLookUp(benchmark::State &state) {
    const std::string &file = zep_bench_pagetree_file();
    const auto &order = zep_bench_pagetree_order(state.range(0) != 0);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("pages.pdf", file.data(), file.size());
    QPDFPageDocumentHelper helper(pdf);
    std::vector<QPDFPageObjectHelper> pages = helper.getAllPages();
    for (auto _ : state) {
        for (int n : order) benchmark::DoNotOptimize(pages.at(static_cast<size_t>(n - 1)).getObjectHandle().getObjGen());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(order.size()));
}
BENCHMARK(BM_PageTreeQpdfCachedLookUp)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

}  // namespace
#endif
