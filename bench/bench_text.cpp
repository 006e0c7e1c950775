// Text retrieval of a 50,000-glyph page: ZEP_get_text and ZEP_get_char_info
// for every glyph (glyph runs fed through the text source seam, so the
// figure is the text layer's and the API frame's; /1 with the API log on),
// against MuPDF's structured-text page of the
// same text walked char by char (built once, outside the timing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "core/bas_string.h"
#include "engine/zep_text.h"

#ifdef ZEP_BENCH_MUPDF
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#endif

namespace {

// The benchmarks retrieve the same 50000 letters by different routes. BM_TextZepGlyphs bypasses
// the page content: it prepares glyph records, and feed_next hands them out through the global
// probe and g_feed, both set before the page is opened and cleared at the end.
// BM_TextZepPageGlyphs reads the content that page_pdf writes, opening and closing the page in
// every iteration. The MuPDF pair walks a structured-text page, built either once beforehand or
// anew in each iteration.
constexpr int GLYPHS = 50000;
// Must divide GLYPHS evenly, or page_pdf would write fewer glyphs than the feed holds; here 50000
// / 100 gives 500 lines.
constexpr int PER_LINE = 100;

// 500 lines of 100 glyphs: the PDF for MuPDF, the glyph records for us.
std::string page_pdf() {
    std::string content = "BT /F1 8 Tf 10 TL 20 780 Td\n";
    for (int l = 0; l < GLYPHS / PER_LINE; ++l) {
        content += "(";
        for (int i = 0; i < PER_LINE; ++i) content += static_cast<char>('a' + (l + i) % 26);
        content += ") Tj T*\n";
    }
    content += "ET\n";
    // Element i becomes object i + 1, and the references inside the strings rely on this order:
    // the page, third in the list, is 3 0 R.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 5800] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "1 0 obj" line;
        // the first is 9, the length of the header.
        offs.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t x = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t o : offs) {
        std::string n = std::to_string(o);
        // A cross-reference entry must be exactly 20 bytes, hence the zero padding and the
        // two-byte line end: offset 9 becomes 0000000009, and the rest adds 10 bytes.
        out += std::string(10 - n.size(), '0') + n + " 00000 n\r\n";
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(x) + "\n%%EOF\n";
    return out;
}

// The glyph records hold plain pointers to the strings in texts, so the strings have to live as
// long as the records are in use.
struct glyph_feed {
    std::vector<bas_us *> texts;
    std::vector<wf_snip_in> glyphs;
    size_t next = 0;
};
// feed_next receives no user pointer, so the feed reaches it through this global, which must be
// set before the first call.
glyph_feed *g_feed = nullptr;

// Returns a pointer into the vector, which must therefore not grow once the feed is in use. Null
// marks the end of the glyphs.
const wf_snip *feed_next(ZEP *, int) {
    return g_feed->next < g_feed->glyphs.size() ? &g_feed->glyphs[g_feed->next++] : nullptr;
}
const zep_text_source feed_source = {feed_next, nullptr, nullptr, nullptr};

void BM_TextZepGlyphs(benchmark::State &state) {
    const std::string pdf = page_pdf();
    glyph_feed feed;
    ZEP *p = ZEP_new();
    for (int i = 0; i < GLYPHS; ++i) {
        const int l = i / PER_LINE, c = i % PER_LINE;
        const uint16_t u = static_cast<uint16_t>('a' + (l + c) % 26);
        feed.texts.push_back(zep_bas_us_new(p->core, &u, 1));
        wf_snip_in g{};
        g.unicode = feed.texts.back();
        const double x = 20 + 4.8 * c, y = 780 - 10.0 * l;
        g.set_matrix(bas_matrix{1, 0, 0, 1, x, y});
        g.end = bas_vector{x + 4.8, y};
        g.advend = g.end;
        g.width = 4.8, g.height = 8, g.beta = 1.5707963267948966;
        g.fsvec = bas_vector{0, 8}, g.fontid = 0, g.colorid = -1;
        feed.glyphs.push_back(g);
    }
    g_feed = &feed;
    zep_bas_detail::text_source_probe = &feed_source;
    // argument 1: with the call lines of the API log written to a temporary
    // file (about 90 bytes per glyph)
    char logname[] = "/tmp/zep_bench_api_XXXXXX";
    if (state.range(0)) {
        // mkstemp replaces the X characters in logname and creates the file. The descriptor is not
        // needed after that, because the log is opened by name.
        const int fd = mkstemp(logname);
        if (fd < 0) {
            state.SkipWithError("no temporary log file");
            return;
        }
        close(fd);
        ZEP_set_option(p, (std::string("logging={filename=") + logname + " classes={api=1}}").c_str());
    }
    ZEP_create_memfile(p, "b.pdf", 0, pdf.data(), pdf.size(), "");
    const int doc = ZEP_open_document(p, "b.pdf", 0, "");
    const int page = ZEP_open_page(p, doc, 1, "granularity=glyph");
    for (auto _ : state) {
        // Rewinds the feed for the next pass over the same open page; left at 50000, feed_next
        // would return null at once.
        feed.next = 0;
        int len = 0;
        double sum = 0;
        while (ZEP_get_text(p, page, &len)) {
            while (const zep_char_info *ci = ZEP_get_char_info(p, page)) sum += ci->x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * GLYPHS);
    ZEP_close_page(p, page);
    ZEP_close_document(p, doc);
    // The strings are freed after the page and document that used them are closed, but before
    // ZEP_delete, as they were made with the core of p.
    for (bas_us *u : feed.texts) zep_bas_us_delete(u);
    ZEP_delete(p);
    if (state.range(0)) unlink(logname);
    zep_bas_detail::text_source_probe = nullptr;
    g_feed = nullptr;
}
BENCHMARK(BM_TextZepGlyphs)->Arg(0)->Unit(benchmark::kMillisecond);
// The fixed count bounds the log file: 20 passes of 50000 glyphs at about 90 bytes come to some 90
// MB.
BENCHMARK(BM_TextZepGlyphs)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// The whole road through the public interface: the page opened, every glyph
// read from its content and its records taken, the page closed. The peer is
// BM_TextMupdfStextBuildWalk.
void BM_TextZepPageGlyphs(benchmark::State &state) {
    const std::string pdf = page_pdf();
    ZEP *p = ZEP_new();
    ZEP_create_memfile(p, "bench.pdf", 0, pdf.data(), pdf.size(), "");
    const int doc = ZEP_open_document(p, "bench.pdf", 0, "");
    long glyphs = 0;
    for (auto _ : state) {
        // the lines run below the media box, as MuPDF sees them: nothing clipped
        const int page = ZEP_open_page(p, doc, 1, "granularity=glyph clippingarea=unlimited");
        double sum = 0;
        glyphs = 0;
        int len = 0;
        // At this granularity a call yields one glyph, so counting the calls counts the glyphs.
        while (const char *t = ZEP_get_text(p, page, &len)) {
            while (const zep_char_info *ci = ZEP_get_char_info(p, page)) sum += ci->x + ci->uv;
            sum += t[0];
            ++glyphs;
        }
        benchmark::DoNotOptimize(sum);
        ZEP_close_page(p, page);
    }
    // A speed measured on less or more text would not be comparable, so a wrong count turns the
    // result into an error.
    if (glyphs != GLYPHS) state.SkipWithError("glyph count");
    state.SetItemsProcessed(state.iterations() * glyphs);
    ZEP_close_document(p, doc);
    ZEP_delete(p);
}
BENCHMARK(BM_TextZepPageGlyphs)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
void BM_TextMupdfStextWalk(benchmark::State &state) {
    const std::string pdf = page_pdf();
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    // The stream reads straight from the string's memory, so pdf has to outlive the document.
    fz_stream *stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(pdf.data()), pdf.size());
    fz_document *doc = fz_open_document_with_stream(ctx, "pdf", stm);
    fz_page *page = fz_load_page(ctx, doc, 0);
    fz_stext_page *text = fz_new_stext_page_from_page(ctx, page, nullptr);
    long chars = 0;
    for (auto _ : state) {
        double sum = 0;
        chars = 0;
        for (fz_stext_block *b = text->first_block; b; b = b->next) {
            // The block's data is a union, and u.t is valid for text blocks only.
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
                for (fz_stext_char *c = l->first_char; c; c = c->next) {
                    sum += c->origin.x + c->c;
                    ++chars;
                }
        }
        benchmark::DoNotOptimize(sum);
    }
    // The rate is based on the characters met in the walk, not on GLYPHS.
    state.SetItemsProcessed(state.iterations() * chars);
    state.counters["chars"] = static_cast<double>(chars);
    // Objects are dropped in reverse order of creation; the context comes last because each drop
    // call needs it.
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_context(ctx);
}
BENCHMARK(BM_TextMupdfStextWalk)->Unit(benchmark::kMillisecond);

// The stext page built from the page and walked: interpretation included.
void BM_TextMupdfStextBuildWalk(benchmark::State &state) {
    const std::string pdf = page_pdf();
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_stream *stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(pdf.data()), pdf.size());
    fz_document *doc = fz_open_document_with_stream(ctx, "pdf", stm);
    long chars = 0;
    for (auto _ : state) {
        fz_page *page = fz_load_page(ctx, doc, 0);
        fz_stext_page *text = fz_new_stext_page_from_page(ctx, page, nullptr);
        double sum = 0;
        chars = 0;
        for (fz_stext_block *b = text->first_block; b; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
                for (fz_stext_char *c = l->first_char; c; c = c->next) {
                    sum += c->origin.x + c->c;
                    ++chars;
                }
        }
        benchmark::DoNotOptimize(sum);
        // Dropped within the iteration, so teardown is timed here as ZEP_close_page is in the
        // peer.
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    state.SetItemsProcessed(state.iterations() * chars);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_context(ctx);
}
BENCHMARK(BM_TextMupdfStextBuildWalk)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
