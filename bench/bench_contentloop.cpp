// The content loop to the end of a generated 50,000-glyph page (glyph
// granularity, text colours on), and at word granularity with the word
// finder's lines, against MuPDF's interpreter running the same page into its
// structured-text device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/bench_wf.h"
#include "engine/zep_document.h"
#include "engine/zep_loop.h"
#include "engine/zep_page.h"
#include "tests/support/pdf_fixture.h"
#include "zep.h"
#include "wordfinder/wf_context.h"

#ifdef ZEP_BENCH_MUPDF
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#endif

namespace {

// distinct: one text colour per glyph (50,000 rg/Tj pairs)
std::string glyph_page(bool distinct) {
    // One of the two loops below runs, and either writes 50,000 glyphs. Most fall outside the 600
    // by 800 page: the distinct form never leaves its first line, and the other moves down 10
    // points for each of 1,000 lines, starting from 780. The callers in this program open the page
    // with clippingarea=unlimited.
    std::string content = "BT /F1 8 Tf 20 780 Td 10 TL\n";
    for (int i = 0; distinct && i < 50000; ++i) {
        char buf[80];
        // The three components are the digits of i in base 50, each divided by 50, so no colour
        // repeats and two decimals hold them exactly. For i = 12345 the digits are 45, 46 and 4,
        // which gives 0.90 0.92 0.08.
        std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f rg (A) Tj\n", (i % 50) / 50.0, ((i / 50) % 50) / 50.0,
                      (i / 2500) / 50.0);
        content += buf;
    }
    for (int line = 0; !distinct && line < 1000; ++line) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f %.2f 0 rg T* [(", (line % 10) / 10.0, (line % 7) / 7.0);
        content += buf;
        for (int i = 0; i < 50; ++i) content += static_cast<char>('a' + (line + i) % 26);
        content += ")] TJ\n";
    }
    content += "ET";
    // The order matters: the references inside count the entries from 1, so the content stream
    // must stay fourth and the font fifth. Length leaves out the line end before endstream, as PDF
    // requires.
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    return pdf_of_objects(objs);
}

// Both pages are built on the first call, whichever is asked for. They live until the process
// ends, so the pointer handed to ZEP_create_memfile stays valid for as long as the document is
// open.
const std::string &page_bytes(bool distinct = false) {
    static const std::string pdf = glyph_page(false);
    static const std::string colours = glyph_page(true);
    return distinct ? colours : pdf;
}

void BM_ContentLoopGlyphs(benchmark::State &state) {
    const std::string &pdf = page_bytes(state.range(0) != 0);
    ZEP *p = ZEP_new();
    ZEP_create_memfile(p, "g.pdf", 0, pdf.data(), pdf.size(), "");
    const int doc = zep_open_document_impl(p, "g.pdf", 0, "");
    long glyphs = 0;
    for (auto _ : state) {
        // The document stays open across iterations, and each one times opening the page, fetching
        // its items and closing it. The returned handle indexes p->pages, and the slot is used
        // only until the close.
        const int page = zep_open_page_impl(p, doc, 1, "granularity=glyph clippingarea=unlimited");
        zep_page_slot *pg = p->pages[page];
        long n = 0;
        while (zep_get_item(p, pg)) ++n;
        zep_close_page_impl(p, page);
        glyphs = n;
        benchmark::DoNotOptimize(n);
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    // This kind of counter multiplies the value by the iteration count before dividing by the
    // time, so it must be given the glyphs of one iteration: 50,000 at 10 ms each show as 5
    // million per second.
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsIterationInvariantRate);
    zep_close_document_impl(p, doc);
    ZEP_delete(p);
}
// argument 1: 50,000 distinct text colours
BENCHMARK(BM_ContentLoopGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same page at word granularity: the content loop with every glyph
// placed into the word finder's lines (argument as above).
void BM_ContentLoopLines(benchmark::State &state) {
    const std::string &pdf = page_bytes(state.range(0) != 0);
    ZEP *p = ZEP_new();
    ZEP_create_memfile(p, "g.pdf", 0, pdf.data(), pdf.size(), "");
    const int doc = zep_open_document_impl(p, "g.pdf", 0, "");
    double glyphs = 0, lines = 0;
    for (auto _ : state) {
        const int page = zep_open_page_impl(p, doc, 1, "granularity=word clippingarea=unlimited");
        // No items are fetched here; both figures come from the word finder's context. They are
        // copied out before the page is closed, so wf isn't used after that.
        const wf_context *wf = zep_get_wf(p, page);
        glyphs = static_cast<double>(wf->accumulated);
        lines = static_cast<double>(wf->nlines);
        zep_close_page_impl(p, page);
    }
    state.counters["glyphs"] = glyphs;
    state.counters["lines"] = lines;
    state.counters["glyphs/s"] = benchmark::Counter(glyphs, benchmark::Counter::kIsIterationInvariantRate);
    zep_close_document_impl(p, doc);
    ZEP_delete(p);
}
BENCHMARK(BM_ContentLoopLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ContentLoopLinesCorpus(benchmark::State &state) {
    const auto &files = wf_corpus_files();
    if (files.empty()) {
        state.SkipWithError("ZEP_BENCH_WF_DIR names no folder with PDF files");
        return;
    }
    double glyphs = 0;
    for (auto _ : state) {
        // Reset so that the counters describe one pass over the corpus and not the sum of all
        // passes. Everything each_page does for a file falls within the timed loop.
        glyphs = 0;
        for (const std::string &pdf : files)
            zep_wf_bench_detail::each_page(pdf, "granularity=word", [&](ZEP *p, int page) {
                if (const wf_context *wf = zep_get_wf(p, page)) glyphs += static_cast<double>(wf->accumulated);
            });
    }
    state.counters["glyphs"] = glyphs;
    state.counters["glyphs/s"] = benchmark::Counter(glyphs, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ContentLoopLinesCorpus)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
void quiet(void *, const char *) {}

// argument 1: the page of 50,000 distinct text colours
void BM_MupdfStextPeer(benchmark::State &state) {
    const std::string &pdf = page_bytes(state.range(0) != 0);
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(pdf.data()), pdf.size());
    fz_stream *stm = fz_open_buffer(ctx, buf);
    pdf_document *doc = pdf_open_document_with_stream(ctx, stm);
    long glyphs = 0;
    for (auto _ : state) {
        fz_page *page = fz_load_page(ctx, &doc->super, 0);
        fz_stext_page *text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        fz_device *dev = fz_new_stext_device(ctx, text, nullptr);
        fz_try(ctx) { fz_run_page_contents(ctx, page, dev, fz_identity, nullptr); }
        fz_catch(ctx) {}
        // Closing flushes what the device still holds, so it must come before the characters are
        // counted.
        fz_close_device(ctx, dev);
        fz_drop_device(ctx, dev);
        long n = 0;
        // Only text blocks may be walked, since u.t is one member of a union that other block
        // types use differently. The walk is part of the measured time.
        for (fz_stext_block *b = text->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT)
                for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char *c = l->first_char; c; c = c->next) ++n;
        glyphs = n;
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsIterationInvariantRate);
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    fz_drop_context(ctx);
}
BENCHMARK(BM_MupdfStextPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same corpus pages into MuPDF's structured-text device.
void BM_MupdfStextPeerCorpus(benchmark::State &state) {
    const auto &files = wf_corpus_files();
    if (files.empty()) {
        state.SkipWithError("ZEP_BENCH_WF_DIR names no folder with PDF files");
        return;
    }
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_register_document_handlers(ctx);
    double glyphs = 0;
    for (auto _ : state) {
        glyphs = 0;
        for (const std::string &pdf : files) {
            fz_buffer *buf = nullptr;
            fz_stream *stm = nullptr;
            pdf_document *doc = nullptr;
            // MuPDF's try and catch are built on setjmp and longjmp. Variables changed inside the
            // try need fz_var, or the cleanup could see stale values after a throw. They start as
            // null, which the drop functions accept, so a failure halfway still cleans up.
            fz_var(buf);
            fz_var(stm);
            fz_var(doc);
            fz_var(glyphs);
            fz_try(ctx) {
                buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(pdf.data()), pdf.size());
                stm = fz_open_buffer(ctx, buf);
                doc = pdf_open_document_with_stream(ctx, stm);
                const int pages = pdf_count_pages(ctx, doc);
                for (int n = 0; n < pages; ++n) {
                    fz_stext_page *text = nullptr;
                    fz_page *page = nullptr;
                    fz_var(text);
                    fz_var(page);
                    // The inner try confines an error to its page, and the outer one confines a
                    // failed open or page count to its file; the pass then goes on with the next.
                    fz_try(ctx) {
                        page = fz_load_page(ctx, &doc->super, n);
                        // This call creates the device, runs the page's contents and closes the
                        // device itself, the steps BM_MupdfStextPeer spells out.
                        text = fz_new_stext_page_from_page(ctx, page, nullptr);
                        for (fz_stext_block *b = text->first_block; b; b = b->next)
                            if (b->type == FZ_STEXT_BLOCK_TEXT)
                                for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
                                    for (fz_stext_char *c = l->first_char; c; c = c->next) ++glyphs;
                    }
                    fz_always(ctx) {
                        fz_drop_stext_page(ctx, text);
                        fz_drop_page(ctx, page);
                    }
                    fz_catch(ctx) {}
                }
            }
            fz_always(ctx) {
                pdf_drop_document(ctx, doc);
                fz_drop_stream(ctx, stm);
                fz_drop_buffer(ctx, buf);
            }
            fz_catch(ctx) {}
        }
    }
    state.counters["glyphs"] = glyphs;
    state.counters["glyphs/s"] = benchmark::Counter(glyphs, benchmark::Counter::kIsIterationInvariantRate);
    fz_drop_context(ctx);
}
BENCHMARK(BM_MupdfStextPeerCorpus)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
