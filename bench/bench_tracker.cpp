// The graphics-state tracker over a generated page of 50,000 glyphs in TJ
// arrays with kerning, Tj, ' and Td, plus a rectangle and a rule per line:
// the page's instructions pulled and tracked with glyph lists and vector
// geometry, as the engine's content loop does; against MuPDF running the
// same page into a device that only walks its text spans and paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_source.h"
#include "tests/support/pdf_fixture.h"

#ifdef ZEP_BENCH_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace {

// Sets the number of lines, 50000 / 50 = 1000, for the text and for the rules. The reported rates
// do not use it; both sides count glyphs as they run.
constexpr int glyphs_per_page = 50000;

// 1000 lines of 50 glyphs: a kerned TJ of 30, a Tj of 10, a ' of 10.
const std::string &page_pdf() {
    static const std::string pdf = [] {
        std::string c;
        c.reserve(1 << 20);
        c += "BT /F1 9 Tf 11 TL\n";
        for (int line = 0; line < glyphs_per_page / 50; ++line) {
            const int y = 780 - (line % 70) * 11;
            // Tm sets an absolute position, so the line move made by the previous line's ' has no
            // effect here.
            c += "1 0 0 1 36 " + std::to_string(y) + " Tm ";
            c += "[(Hello) -250 (world,) -333 (this is) -250 (a kerned ) 120 (TJ line)] TJ ";
            // Word spacing is switched on for the Tj and off again, which makes the tracker handle
            // a text state change on each line; ' first moves down by the leading of 11, then
            // shows.
            c += "0.5 Tw (and a Tj.) Tj 0 Tw (next one) ' \n";
        }
        c += "ET\n";
        // Paths may not be built inside a text object, so they follow ET in a second loop over the
        // same baselines: a bar 2 units below and a stroked rule 3 units below.
        for (int line = 0; line < glyphs_per_page / 50; ++line) {
            const int y = 780 - (line % 70) * 11;
            c += "36 " + std::to_string(y - 2) + " 200 0.5 re f 36 " + std::to_string(y - 3) + " m 300 " +
                 std::to_string(y - 3) + " l S\n";
        }
        std::string widths;
        // One entry for each code from /FirstChar 32 to /LastChar 126, 95 in all.
        for (int ch = 32; ch <= 126; ++ch) widths += std::to_string(400 + (ch * 7) % 300) + " ";
        pdf_fixture f;
        f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                 " /Resources << /Font << /F1 5 0 R >> >> >>");
        f.put(4, "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
        f.put(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
                     widths + "] /Encoding /WinAnsiEncoding >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }();
    return pdf;
}

void BM_TrackerPage(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    zep_pgx_register_errtab(core);
    const std::string &pdf = page_pdf();
    // These pointers live outside the lambda because the timed loop and the teardown need them.
    imx_object *imx = nullptr;
    imx_opath *octx = nullptr;
    pgx_doc *doc = nullptr;
    const imx_page *ip = nullptr;
    // the loader is not in the library yet: a font record with the page
    // font's widths stands in for what Tf loads
    fnt_font font;
    double widths[256] = {};
    // The same formula as the /Widths array in page_pdf, and the two must change together: 'A',
    // code 65, gives 400 + 455 % 300 = 555 in both. Codes outside 32 to 126 keep width 0.
    for (int ch = 32; ch <= 126; ++ch) widths[ch] = 400 + (ch * 7) % 300;
    if (zep_bas_try_all(core, [&] {
            zep_bas__create_memfile(core, "page.pdf", pdf.data(), pdf.size(), "");
            imx = zep_imx_new(core);
            const bas_memfile *m = zep_bas_find_memfile(core, "page.pdf");
            bas_file *f = zep_bas_fopen(core, "page.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            zep_imx_src_make(imx, f, "", 2);
            octx = zep_imx_opath_new(core);
            opath_ctl ctl;
            zep_imx_init_opathctl(&ctl);
            // A failed open is told by the return value; the rethrow sends it down the same path
            // as an error raised by the other calls.
            if (zep_imx_opath_openimx(octx, imx, 2, &ctl) != 0) zep_bas_rethrow(core);
            doc = zep_pgx_doc_new(imx, nullptr, octx);
            ip = zep_imx_get_page(imx, 1);
            zep_fnt_init_font(core, &font);
            font.codekind = bas_enc_custom;
            font.pdfwidths.view(widths, 256);
            font.pdfwidth_count = 256;
        })) {
        state.SkipWithError(zep_bas_get_errmsg(core));
        return;
    }
    // Looked up once, so the loop compares tokens and not operator names.
    const pgx_token tf = zep_pgx_scn_str2token("Tf");
    // One list serves all text-showing operators of all passes and is freed once after the loop.
    pgx_glyph_list list{0, 0, nullptr};
    int64_t glyphs = 0;
    for (auto _ : state) {
        // Kept outside the lambda so that the cleanup below can reach them when an error ends the
        // page early.
        pgx_page *page = nullptr;
        pgx_gss *gss = nullptr;
        zep_bas_try_all(core, [&] {
            page = zep_pgx_page_new(imx, ip);
            pgx_page_parms parms{1, PGX_OPT_VECTOR | PGX_OPT_CLIP | PGX_OPT_COLORS, 4, 0.1, 100000, nullptr};
            gss = zep_pgx_gss_new(imx, doc, page, ip, &parms, nullptr);
            for (pgx_token t = zep_pgx_page_get_instr(page); t != PGX_TOK_EOF; t = zep_pgx_page_get_instr(page)) {
                zep_opath_eval_instr(octx, page, 1, t);
                const bool shows = t == PGX_TOK_Tj || t == PGX_TOK_TJ || t == PGX_TOK_QUOT1 || t == PGX_TOK_QUOT2;
                // The list goes along just for the four operators that show text; the others pass
                // null, and list.count is read only after a call that was given the list.
                zep_pgx_gss_track_text(gss, t, shows ? &list : nullptr);
                if (shows) glyphs += list.count;
                // Set after the tracker has handled the Tf itself, so the text operators that
                // follow find this font. The graphics state is new for each page, so it has to be
                // set again on each pass.
                if (t == tf) zep_pgx_gss_gstate(gss)->font = &font;
            }
        });
        // The tracker was built on the page, so it goes first.
        zep_pgx_gss_delete(gss);
        if (page) zep_pgx_page_delete(page);
    }
    zep_pgx_detail::free_glyph_list(core, list);
    zep_imx_opath_delete(octx);
    zep_pgx_doc_delete(doc);
    // Goes last, since the opath context, the document and the page record were all made from it.
    zep_imx_delete(imx);
    // kIsRate divides the total of all passes by the elapsed time, so the count must not be reset
    // per pass.
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackerPage)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
// Keeps MuPDF from printing its warnings and errors during the run.
void quiet(void *, const char *) {}

struct walk_device {
    // Must stay the first member: MuPDF hands back an fz_device pointer, and the callbacks cast it
    // to walk_device.
    fz_device super;
    int64_t glyphs;
    int64_t points;
};

void walk_move(fz_context *, void *arg, float, float) { ++static_cast<walk_device *>(arg)->points; }
void walk_line(fz_context *, void *arg, float, float) { ++static_cast<walk_device *>(arg)->points; }
void walk_curve(fz_context *, void *arg, float, float, float, float, float, float) {
    // A cubic segment brings two control points and an end point.
    static_cast<walk_device *>(arg)->points += 3;
}
void walk_close(fz_context *, void *) {}
// The optional callbacks stay null, so fz_walk_path breaks a rectangle down into move, line and
// close calls.
const fz_path_walker walker = {walk_move, walk_line, walk_curve, walk_close, nullptr, nullptr, nullptr, nullptr};

void spans(fz_device *dev, const fz_text *text) {
    auto *d = reinterpret_cast<walk_device *>(dev);
    // MuPDF gives gid -1 to the extra entries when one glyph maps to several characters; leaving
    // them out counts glyphs, not characters.
    for (const fz_text_span *s = text->head; s; s = s->next)
        for (int i = 0; i < s->len; ++i) d->glyphs += s->items[i].gid >= 0 ? 1 : 0;
}
void fill_text(fz_context *, fz_device *dev, const fz_text *text, fz_matrix, fz_colorspace *, const float *, float,
               fz_color_params) {
    spans(dev, text);
}
void stroke_text(fz_context *, fz_device *dev, const fz_text *text, const fz_stroke_state *, fz_matrix,
                 fz_colorspace *, const float *, float, fz_color_params) {
    spans(dev, text);
}
void fill_path(fz_context *ctx, fz_device *dev, const fz_path *path, int, fz_matrix, fz_colorspace *, const float *,
               float, fz_color_params) {
    // The device itself is the walker's argument, which is how the point callbacks reach their
    // counter.
    fz_walk_path(ctx, path, &walker, dev);
}
void stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *, fz_matrix,
                 fz_colorspace *, const float *, float, fz_color_params) {
    fz_walk_path(ctx, path, &walker, dev);
}

void BM_MupdfTrackerPeer(benchmark::State &state) {
    const std::string &pdf = page_pdf();
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(pdf.data()), pdf.size());
    fz_stream *stm = fz_open_buffer(ctx, buf);
    pdf_document *doc = pdf_open_document_with_stream(ctx, stm);
    auto *dev = fz_new_derived_device(ctx, walk_device);
    // MuPDF skips device calls whose callback is null, so setting these four limits the work to
    // text and paths.
    dev->super.fill_text = fill_text;
    dev->super.stroke_text = stroke_text;
    dev->super.fill_path = fill_path;
    dev->super.stroke_path = stroke_path;
    // One device serves all passes, so its counters add up over the run as the tracker's glyph
    // total does.
    dev->glyphs = 0;
    dev->points = 0;
    for (auto _ : state) {
        // loaded outside the try: a variable set inside it may be clobbered
        fz_page *page = fz_load_page(ctx, &doc->super, 0);
        // Runs the page contents without annotations. The identity matrix will do, as nothing is
        // drawn and positions are not looked at.
        fz_try(ctx) { fz_run_page_contents(ctx, page, &dev->super, fz_identity, nullptr); }
        fz_catch(ctx) {}
        fz_drop_page(ctx, page);
    }
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(dev->glyphs), benchmark::Counter::kIsRate);
    // MuPDF expects a device to be closed before it is dropped. The drops then run against the
    // order of creation, with the context last because each of them needs it.
    fz_close_device(ctx, &dev->super);
    fz_drop_device(ctx, &dev->super);
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
    fz_drop_context(ctx);
}
BENCHMARK(BM_MupdfTrackerPeer)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
