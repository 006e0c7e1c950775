// The qpdf peer of bench_docpso.cpp: the same document opened from memory,
// its Dests name tree iterated, its outline walked, its page labels asked.
// C++17 (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <string>
#include <vector>

// Times qpdf on the document that bench_docpso.cpp defines, so both files must be linked into the
// same program. A shared runner opens a new QPDF object in every pass and calls the benchmark's
// lambda on it, so nothing qpdf caches in one pass helps the next. The lambdas return size sums
// that stay in use after the loop.
const std::string &zep_bench_docpso_file();

namespace {

template <class Query>
void run_qpdf(benchmark::State &state, Query &&query) {
    const std::string &f = zep_bench_docpso_file();
    size_t answers = 0;
    for (auto _ : state) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // The QPDF object reads from the caller's buffer, which must outlive it; the static string
        // does.
        pdf.processMemoryFile("doc.pdf", f.data(), f.size());
        answers += query(pdf);
    }
    benchmark::DoNotOptimize(answers);
}

void BM_DocPsoQpdfNameTree(benchmark::State &state) {
    run_qpdf(state, [](QPDF &pdf) {
        size_t a = 0;
        QPDFNameTreeObjectHelper tree(pdf.getRoot().getKey("/Names").getKey("/Dests"), pdf);
        for (auto &it : tree) a += it.first.size();
        return a;
    });
}
BENCHMARK(BM_DocPsoQpdfNameTree)->Unit(benchmark::kMillisecond);

size_t walk(std::vector<QPDFOutlineObjectHelper> items, int level) {
    size_t a = 0;
    for (auto &o : items) {
        a += static_cast<size_t>(level) + o.getTitle().size();
        // An item without kids yields an empty vector, for which walk returns 0, and that ends the
        // recursion. Top items add level 0 and their children level 1.
        a += walk(o.getKids(), level + 1);
    }
    return a;
}

void BM_DocPsoQpdfOutline(benchmark::State &state) {
    run_qpdf(state, [](QPDF &pdf) {
        QPDFOutlineDocumentHelper outlines(pdf);
        return walk(outlines.getTopLevelOutlines(), 0);
    });
}
BENCHMARK(BM_DocPsoQpdfOutline)->Unit(benchmark::kMillisecond);

void BM_DocPsoQpdfLabels(benchmark::State &state) {
    run_qpdf(state, [](QPDF &pdf) {
        size_t a = 0;
        QPDFPageLabelDocumentHelper labels(pdf);
        const long long n = static_cast<long long>(QPDFPageDocumentHelper(pdf).getAllPages().size());
        // The label comes back as a dictionary, so this counts its PDF text and not a formatted
        // label. Page index 305 lies five pages into the range starting at 300, so its /St is 6.
        for (long long i = 0; i < n; ++i) a += labels.getLabelForPage(i).unparse().size();
        return a;
    });
}
BENCHMARK(BM_DocPsoQpdfLabels)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
