// The qpdf peer of bench_fontwidths.cpp: the same /Widths, /Differences and
// /W arrays of the generated 300-font document read through qpdf's object
// handles. C++17 (qpdf's headers).
#ifdef ZEP_BENCH_QPDF
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

// Reads widths and encodings from the shared generated document with qpdf and adds what it finds
// to a running total, so the work can't be optimized away. The document is parsed once before
// timing; the loop then fetches fonts by object number. It relies on the layout of the generator:
// odd numbers from 3 are fonts, those below 303 simple and the rest Type0.
const std::string &zep_bench_fontwidths_doc();

namespace {

void BM_FontWidthsQpdf(benchmark::State &state) {
    const std::string &doc = zep_bench_fontwidths_doc();
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("doc.pdf", doc.data(), doc.size());
    size_t answers = 0;
    for (auto _ : state) {
        for (int i = 3; i < 603; i += 2) {
            QPDFObjectHandle font = pdf.getObjectByID(i, 0);
            if (i < 303) {
                int widths[256];
                const int first = font.getKey("/FirstChar").getIntValueAsInt();
                QPDFObjectHandle w = font.getKey("/Widths");
                const int n = w.getArrayNItems();
                for (int c = 0; c < 256; ++c) {
                    const int k = c - first;
                    // Codes outside the array get 250; the others are rounded to the nearest
                    // integer. In object 3, code 33 gives k = 1 and width 481.
                    widths[c] = k >= 0 && k < n ? static_cast<int>(w.getArrayItem(k).getNumericValue() + 0.5) : 250;
                }
                QPDFObjectHandle d = font.getKey("/Encoding").getKey("/Differences");
                int code = 0;
                for (auto &e : d.aitems()) {
                    // A number sets the current code, and each name takes that code and moves it
                    // on by one: "32 /A /B" assigns 32 and 33.
                    if (e.isNumber())
                        code = e.getIntValueAsInt();
                    else if (e.isName())
                        answers += e.getName().size() + static_cast<size_t>(code++);
                }
                answers += static_cast<size_t>(widths[33]);
            } else {
                QPDFObjectHandle cid = font.getKey("/DescendantFonts").getArrayItem(0);
                QPDFObjectHandle w = cid.getKey("/W");
                const int n = w.getArrayNItems();
                int k = 0;
                while (k + 1 < n) {
                    const int c = w.getArrayItem(k).getIntValueAsInt();
                    QPDFObjectHandle next = w.getArrayItem(k + 1);
                    // An array after the first CID lists one width per CID, so the entry takes two
                    // items. Otherwise it is first, last and width, three items: "41 71 501" adds
                    // 71 - 41 + 501 = 531.
                    if (next.isArray()) {
                        for (auto &x : next.aitems()) answers += static_cast<size_t>(x.getIntValueAsInt() + c);
                        k += 2;
                    } else {
                        answers += static_cast<size_t>(next.getIntValueAsInt() - c +
                                                       w.getArrayItem(k + 2).getIntValueAsInt());
                        k += 3;
                    }
                }
            }
        }
    }
    benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_FontWidthsQpdf)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
