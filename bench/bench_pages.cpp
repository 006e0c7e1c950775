// Whole pages through the library's chain: the import object's page
// contents and streams, the page parser's levels with every drawn Form
// XObject entered, over corpus PDFs (tools/content_corpus.py make; qpdf's
// --qdf form). The peer is MuPDF running the same pages into a device that
// does nothing (its lexer, interpreter and resource lookups).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_nav.h"
#include "tests/support/pgx_pages.h"

#ifdef ZEP_BENCH_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace {

// Counts and times the instructions read from every page of a corpus document, one document for
// each benchmark argument. corpus_doc turns the argument into a path and ends the case early when
// the file can't be loaded. BM_PageChain opens the document and collects its pages once, then
// gives each page a new parser in every iteration. With ZEP_BENCH_MUPDF defined, MuPDF runs the
// same files for comparison.
const char *const docs[] = {"source2e.pdf.qdf", "bash-gropdf.pdf.qdf", "reportlab-forms.pdf.qdf"};

// The variable must name the folder above pdf. Without it, index 1 gives
// /tmp/zep_corpus/content/pdf/bash-gropdf.pdf.qdf. The index is not checked here; DenseRange(0, 2)
// keeps it within the three names.
std::string doc_path(int i) {
    const char *dir = std::getenv("ZEP_BENCH_CONTENT_DIR");
    return std::string(dir ? dir : "/tmp/zep_corpus/content") + "/pdf/" + docs[i];
}

// The case's file with its label, or none (the case skipped).
bool corpus_doc(benchmark::State &state, std::string *path) {
    const int i = static_cast<int>(state.range(0));
    *path = doc_path(i);
    // The bytes are loaded only to see that there are some, then dropped; each benchmark opens the
    // path itself.
    if (load_file(path->c_str()).empty()) {
        state.SkipWithError("no corpus: run tools/corpus-check.sh --make /tmp/zep_corpus");
        return false;
    }
    state.SetLabel(docs[i]);
    return true;
}

void BM_PageChain(benchmark::State &state) {
    std::string path;
    if (!corpus_doc(state, &path)) return;
    bench_core bc;
    bas_core *core = bc.core;
    zep_pgx_register_errtab(core);
    // Declared outside the guarded block so that the failure branch can still delete what was made
    // before the error.
    imx_object *imx = nullptr;
    std::vector<imx_page> pages;
    if (zep_bas_try_all(core, [&] {
            imx = zep_imx_new(core);
            bas_file *f = zep_bas_fopen(core, path.c_str(), "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY);
            // A null file is turned into an exception here, so a failed open ends in the same skip
            // branch as an error thrown while the pages are read.
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_make(imx, f, "", 1);
            pages = pgx_test::pages_of(imx);
        })) {
        state.SkipWithError(zep_bas_get_errmsg(core));
        zep_imx_delete(imx);
        return;
    }
    int64_t instructions = 0;
    for (auto _ : state) {
        for (const imx_page &pg : pages) {
            pgx_page *page = zep_pgx_page_new(imx, &pg);
            if (!page) continue;
            for (pgx_token t; (t = zep_pgx_page_get_instr(page)) != PGX_TOK_EOF;) {
                ++instructions;
                // The Do itself is already counted. Entering the object makes the next reads
                // continue inside it, so a form's own instructions count too, once for each time
                // it is drawn.
                if (t == PGX_TOK_Do) zep_pgx_page_enter_xobj(page, nullptr, nullptr);
            }
            zep_pgx_page_delete(page);
        }
    }
    state.counters["pages"] = static_cast<double>(pages.size());
    // The count runs over all iterations and kIsRate divides it by the elapsed time, while pages
    // is the number for a single pass.
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    zep_imx_delete(imx);
}
BENCHMARK(BM_PageChain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
void quiet(void *, const char *) {}

void BM_MupdfRunPages(benchmark::State &state) {
    std::string path;
    if (!corpus_doc(state, &path)) return;
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    pdf_document *doc = pdf_open_document(ctx, path.c_str());
    const int n = pdf_count_pages(ctx, doc);
    // A device of the bare base size has no drawing callbacks set, so the time goes to loading and
    // interpreting the pages.
    fz_device *dev = fz_new_device_of_size(ctx, sizeof(fz_device));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            pdf_page *page = pdf_load_page(ctx, doc, i);
            fz_try(ctx) { pdf_run_page_contents(ctx, page, dev, fz_identity, nullptr); }
            // An error ends only the page it occurs in. The page is dropped after the catch, so
            // both paths release it.
            fz_catch(ctx) {}
            fz_drop_page(ctx, &page->super);
        }
    }
    state.counters["pages"] = n;
    // The context goes last because the device and the document are released through it.
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
}
BENCHMARK(BM_MupdfRunPages)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
