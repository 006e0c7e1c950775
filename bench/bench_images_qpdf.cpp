// The qpdf peer of bench_images.cpp: the same document opened from memory
// and its image dictionaries found outside the loop; the loop reads /Width,
// /Height and /BitsPerComponent of each. C++17 (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <string>
#include <vector>

const std::string &zep_bench_images_file();

namespace {

void BM_ImagesQpdfAttributes(benchmark::State &state) {
    const std::string &f = zep_bench_images_file();
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("doc.pdf", f.data(), f.size());
    std::vector<QPDFObjectHandle> images;
    for (auto &page : QPDFPageDocumentHelper(pdf).getAllPages())
        for (auto &it : page.getImages()) images.push_back(it.second);
    double sum = 0;
    for (auto _ : state) {
        for (auto &im : images) {
            QPDFObjectHandle d = im.getDict();
            sum += static_cast<double>(d.getKey("/Width").getIntValue());
            sum += static_cast<double>(d.getKey("/Height").getIntValue());
            sum += static_cast<double>(d.getKey("/BitsPerComponent").getIntValue());
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["images"] = static_cast<double>(images.size());
}
BENCHMARK(BM_ImagesQpdfAttributes)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
