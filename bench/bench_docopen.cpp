// Opening and closing every page of a generated 2,000-page document at
// granularity glyph through the public interface, and the first page of a
// freshly opened document; the peer is MuPDF's fz_load_page/fz_drop_page on
// the same bytes. Range 0: pages with a small content stream; 1: pages
// without content. The first page's text too: a freshly opened document,
// page 1 at granularity glyph and all its text, against MuPDF's structured
// text of that page; every page's text once from a fresh document; and the
// first page through callbacks that state the file's size or a terabyte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zep.h"
#include "tests/support/pdf_fixture.h"

#ifdef ZEP_BENCH_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace {

constexpr int PAGES = 2000;

// Pages in a tree of 20 nodes of 100 kids each.
std::string make_doc(bool content) {
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    const int nodes = PAGES / 100;
    const int first_node = 3, first_page = first_node + nodes, first_content = first_page + PAGES;
    std::string kids;
    for (int i = 0; i < nodes; ++i) kids += std::to_string(first_node + i) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(PAGES) + " >>");
    for (int i = 0; i < nodes; ++i) {
        std::string k;
        for (int j = 0; j < 100; ++j) k += std::to_string(first_page + i * 100 + j) + " 0 R ";
        objs.push_back("<< /Type /Pages /Parent 2 0 R /Kids [" + k + "] /Count 100 >>");
    }
    for (int i = 0; i < PAGES; ++i) {
        const int parent = first_node + i / 100;
        std::string page = "<< /Type /Page /Parent " + std::to_string(parent) +
                           " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                           std::to_string(first_content + PAGES) + " 0 R >> >>";
        if (content) page += " /Contents " + std::to_string(first_content + i) + " 0 R";
        objs.push_back(page + " >>");
    }
    for (int i = 0; i < PAGES; ++i) {
        const std::string s = "BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        objs.push_back("<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "endstream");
    }
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return pdf_of_objects(objs);
}

const std::string &doc(int kind) {
    static const std::string docs[2] = {make_doc(true), make_doc(false)};
    return docs[kind];
}

void BM_ZepOpenCloseEveryPage(benchmark::State &state) {
    const std::string &data = doc(static_cast<int>(state.range(0)));
    ZEP *p = ZEP_new();
    int opened = 0;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "pages.pdf", 0, data.data(), data.size(), "");
        const int d = ZEP_open_document(p, "pages.pdf", 0, "");
        for (auto _ : state) {
            opened = 0;
            for (int i = 1; i <= PAGES; ++i) {
                const int page = ZEP_open_page(p, d, i, "granularity=glyph");
                if (page >= 0) {
                    ++opened;
                    ZEP_close_page(p, page);
                }
            }
        }
        ZEP_close_document(p, d);
    }
    ZEP_CATCH(p) { state.SkipWithError(ZEP_get_errmsg(p)); }
    state.counters["opened"] = opened;
    state.counters["per_page_us"] =
        benchmark::Counter(static_cast<double>(PAGES) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    ZEP_delete(p);
}
BENCHMARK(BM_ZepOpenCloseEveryPage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ZepFirstPage(benchmark::State &state) {
    const std::string &data = doc(static_cast<int>(state.range(0)));
    ZEP *p = ZEP_new();
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "pages.pdf", 0, data.data(), data.size(), "");
        for (auto _ : state) {
            const int d = ZEP_open_document(p, "pages.pdf", 0, "");
            const int page = ZEP_open_page(p, d, 1, "granularity=glyph");
            if (page >= 0) ZEP_close_page(p, page);
            ZEP_close_document(p, d);
        }
    }
    ZEP_CATCH(p) { state.SkipWithError(ZEP_get_errmsg(p)); }
    ZEP_delete(p);
}
BENCHMARK(BM_ZepFirstPage)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// Opens page pageno of document d, reads all its text at glyph granularity
// and closes it: the length read.
long page_text_length(ZEP *p, int d, int pageno) {
    const int page = ZEP_open_page(p, d, pageno, "granularity=glyph");
    long chars = 0;
    int len = 0;
    while (const char *t = ZEP_get_text(p, page, &len)) {
        benchmark::DoNotOptimize(t);
        chars += len;
    }
    ZEP_close_page(p, page);
    return chars;
}

void BM_ZepFirstPageText(benchmark::State &state) {
    const std::string &data = doc(0);
    ZEP *p = ZEP_new();
    long chars = 0;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "pages.pdf", 0, data.data(), data.size(), "");
        for (auto _ : state) {
            const int d = ZEP_open_document(p, "pages.pdf", 0, "");
            chars = page_text_length(p, d, 1);
            ZEP_close_document(p, d);
        }
    }
    ZEP_CATCH(p) { state.SkipWithError(ZEP_get_errmsg(p)); }
    state.counters["chars"] = static_cast<double>(chars);
    ZEP_delete(p);
}
BENCHMARK(BM_ZepFirstPageText)->Unit(benchmark::kMicrosecond);

// A freshly opened document, every page once with all its text: what a
// client extracting a whole document pays per page, the object path's
// resource walk included.
void BM_ZepEveryPageTextOnce(benchmark::State &state) {
    const std::string &data = doc(0);
    ZEP *p = ZEP_new();
    long chars = 0;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "pages.pdf", 0, data.data(), data.size(), "");
        for (auto _ : state) {
            const int d = ZEP_open_document(p, "pages.pdf", 0, "");
            chars = 0;
            for (int i = 1; i <= PAGES; ++i) chars += page_text_length(p, d, i);
            ZEP_close_document(p, d);
        }
    }
    ZEP_CATCH(p) { state.SkipWithError(ZEP_get_errmsg(p)); }
    state.counters["chars"] = static_cast<double>(chars);
    state.counters["per_page_us"] =
        benchmark::Counter(static_cast<double>(PAGES) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    ZEP_delete(p);
}
BENCHMARK(BM_ZepEveryPageTextOnce)->Unit(benchmark::kMillisecond);

// The document and its first page through read and seek callbacks that
// state its true size (0) or a terabyte (1): a read of 0 bytes ends the
// input, and the open finds that end at once instead of reading back a
// block at a time from the stated one. The peer is MuPDF's first page over
// the same bytes in memory (BM_MupdfFirstPage/0).
struct cb_input {
    const std::string *data;
    size_t pos;
};

size_t cb_read(void *opaque, void *buffer, size_t size) {
    auto *in = static_cast<cb_input *>(opaque);
    const size_t left = in->pos < in->data->size() ? in->data->size() - in->pos : 0;
    const size_t n = size < left ? size : left;
    std::memcpy(buffer, in->data->data() + in->pos, n);
    in->pos += n;
    return n;
}

int cb_seek(void *opaque, long long offset) {
    static_cast<cb_input *>(opaque)->pos = static_cast<size_t>(offset);
    return 0;
}

void BM_ZepCallbackFirstPage(benchmark::State &state) {
    const std::string &data = doc(0);
    const long long stated = state.range(0) ? 1LL << 40 : static_cast<long long>(data.size());
    ZEP *p = ZEP_new();
    cb_input in{&data, 0};
    ZEP_TRY(p) {
        for (auto _ : state) {
            in.pos = 0;
            const int d = ZEP_open_document_callback(p, &in, stated, cb_read, cb_seek, "");
            const int page = ZEP_open_page(p, d, 1, "granularity=glyph");
            if (page >= 0) ZEP_close_page(p, page);
            ZEP_close_document(p, d);
        }
    }
    ZEP_CATCH(p) { state.SkipWithError(ZEP_get_errmsg(p)); }
    ZEP_delete(p);
}
BENCHMARK(BM_ZepCallbackFirstPage)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

#ifdef ZEP_BENCH_MUPDF
void quiet(void *, const char *) {}

struct mupdf_doc {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document *pdf = nullptr;
    fz_document *doc = nullptr;
    explicit mupdf_doc(const std::string &data) {
        fz_set_warning_callback(ctx, quiet, nullptr);
        fz_set_error_callback(ctx, quiet, nullptr);
        fz_stream *s = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(data.data()), data.size());
        pdf = pdf_open_document_with_stream(ctx, s);
        doc = &pdf->super;
        fz_drop_stream(ctx, s);
    }
    ~mupdf_doc() {
        pdf_drop_document(ctx, pdf);
        fz_drop_context(ctx);
    }
    mupdf_doc(const mupdf_doc &) = delete;
    mupdf_doc &operator=(const mupdf_doc &) = delete;
};

void BM_MupdfLoadDropEveryPage(benchmark::State &state) {
    mupdf_doc m(doc(static_cast<int>(state.range(0))));
    const int n = fz_count_pages(m.ctx, m.doc);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            fz_page *page = fz_load_page(m.ctx, m.doc, i);
            fz_drop_page(m.ctx, page);
        }
    }
    state.counters["per_page_us"] =
        benchmark::Counter(static_cast<double>(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_MupdfLoadDropEveryPage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_MupdfFirstPage(benchmark::State &state) {
    const std::string &data = doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        mupdf_doc m(data);
        fz_page *page = fz_load_page(m.ctx, m.doc, 0);
        fz_drop_page(m.ctx, page);
    }
}
BENCHMARK(BM_MupdfFirstPage)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// MuPDF's structured text of page i (from 0): the characters counted.
long mupdf_page_text_length(mupdf_doc &m, int i) {
    fz_page *page = fz_load_page(m.ctx, m.doc, i);
    fz_stext_page *text = fz_new_stext_page_from_page(m.ctx, page, nullptr);
    long chars = 0;
    for (fz_stext_block *b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
            for (fz_stext_char *c = l->first_char; c; c = c->next) benchmark::DoNotOptimize(++chars);
    }
    fz_drop_stext_page(m.ctx, text);
    fz_drop_page(m.ctx, page);
    return chars;
}

void BM_MupdfFirstPageText(benchmark::State &state) {
    const std::string &data = doc(0);
    long chars = 0;
    for (auto _ : state) {
        mupdf_doc m(data);
        chars = mupdf_page_text_length(m, 0);
    }
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_MupdfFirstPageText)->Unit(benchmark::kMicrosecond);

void BM_MupdfEveryPageTextOnce(benchmark::State &state) {
    const std::string &data = doc(0);
    long chars = 0;
    for (auto _ : state) {
        mupdf_doc m(data);
        const int n = fz_count_pages(m.ctx, m.doc);
        chars = 0;
        for (int i = 0; i < n; ++i) chars += mupdf_page_text_length(m, i);
    }
    state.counters["chars"] = static_cast<double>(chars);
    state.counters["per_page_us"] =
        benchmark::Counter(static_cast<double>(PAGES) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_MupdfEveryPageTextOnce)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
