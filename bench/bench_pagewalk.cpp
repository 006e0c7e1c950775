// The resource walk over every page of a generated 500-page document
// (length:colorspaces on a fresh object-path context), against MuPDF
// running the same pages into a device that does nothing. Both sides open
// the document from memory inside the loop.
#include <string>

#include "bench/bench_imx.h"
#include "opath/opx_opath.h"
#include "tests/support/pdf_fixture.h"

#ifdef ZEP_BENCH_MUPDF
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#endif

namespace {

using zep_bas_detail::bench_core;
using zep_bas_detail::bench_with_opath;

constexpr int kPages = 500;

// Pages 1000 + i with contents 2000 + i share one resource dictionary:
// ICCBased and Separation spaces, a graphics state, a shading, a shading
// pattern, a form that uses a colour space of its own, a font.
const std::string &walk_doc() {
    static const std::string doc = [] {
        pdf_fixture f;
        f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.put(3, "<< /ColorSpace << /CS0 [/ICCBased 4 0 R] /CS1 [/Separation /Spot /DeviceCMYK 5 0 R] >>"
                 " /ExtGState << /GS0 << /CA 1 /LW 1 >> >> /Shading << /Sh0 6 0 R >> /Pattern << /P0 7 0 R >>"
                 " /XObject << /Fm0 8 0 R >> /Font << /F1 9 0 R >> >>");
        f.put(4, "<< /N 3 /Length 3 >>\nstream\nicc\nendstream");
        f.put(5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>");
        f.put(6, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2"
                 " /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
        f.put(7, "<< /PatternType 2 /Shading 6 0 R >>");
        const std::string form = "q /CS1 cs 0.5 scn 0 0 5 5 re f Q";
        f.put(8, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 3 0 R /Length " +
                     std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream");
        f.put(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        std::string kids;
        for (int i = 0; i < kPages; ++i) {
            std::string c;
            for (int k = 0; k < 10; ++k)
                c += "q /CS0 cs 0.2 0.3 0.4 sc /GS0 gs 1 0 0 1 5 5 cm 0 0 10 10 re f BT /F1 12 Tf 10 " +
                     std::to_string(10 + k) + " Td (Page " + std::to_string(i) + ") Tj ET /Fm0 Do 0.5 g 1 0 0 rg Q\n";
            c += "q /Pattern cs /P0 scn 0 0 20 20 re f Q q 0 0 5 5 re W n /Sh0 sh Q\n";
            f.put(2000 + i, "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "endstream");
            f.put(1000 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 3 0 R /Contents " +
                                std::to_string(2000 + i) + " 0 R >>");
            kids += std::to_string(1000 + i) + " 0 R ";
        }
        f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }();
    return doc;
}

void BM_PageWalkZep(benchmark::State &state) {
    bench_core bc;
    const std::string &doc = walk_doc();
    double spaces = 0;
    for (auto _ : state) {
        std::string error;
        const bool ok = bench_with_opath(
            bc.core, doc, [&](imx_opath *ctx) { spaces += zep_imx_opath_getnum(ctx, "length:colorspaces"); }, &error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // the document's colour spaces, a check that the walk read the pages
    state.counters["colorspaces"] = spaces / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PageWalkZep)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
void quiet(void *, const char *) {}

// One page into the device; a page that fails counts all the same.
void run_page(fz_context *ctx, pdf_document *pdf, int i, fz_device *dev) {
    pdf_page *page = pdf_load_page(ctx, pdf, i);
    fz_try(ctx) { pdf_run_page(ctx, page, dev, fz_identity, nullptr); }
    fz_always(ctx) { fz_drop_page(ctx, &page->super); }
    fz_catch(ctx) {}
}

// Every page of the document; the number run.
int run_document(fz_context *ctx, const std::string &doc, fz_device *dev) {
    fz_stream *stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(doc.data()), doc.size());
    pdf_document *volatile pdf = nullptr;
    volatile int pages = 0;
    fz_try(ctx) {
        pdf = pdf_open_document_with_stream(ctx, stm);
        const int n = pdf_count_pages(ctx, pdf);
        for (int i = 0; i < n; ++i) {
            run_page(ctx, pdf, i, dev);
            pages = pages + 1;
        }
    }
    fz_always(ctx) {
        pdf_drop_document(ctx, pdf);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {}
    return pages;
}

void BM_PageWalkMupdf(benchmark::State &state) {
    const std::string &doc = walk_doc();
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_device *dev = fz_new_device_of_size(ctx, sizeof(fz_device));
    int pages = 0;
    for (auto _ : state) pages += run_document(ctx, doc, dev);
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    fz_drop_context(ctx);
    state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_PageWalkMupdf)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
