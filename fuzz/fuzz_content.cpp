// Content streams on hostile bytes: the scanner over the bytes as a string,
// and the parser over an in-memory stream read in small pieces, each asked
// again after an error as the page does, to the end of the data. Every call
// but the last consumes input, so the number of calls is bounded by it.
// Then the graphics-state tracker, vector geometry on, follows the bytes as
// the contents of a fixture page with resources of every kind (the bytes
// enter the document as an in-memory object), a stand-in font taking the
// place of every font set.
#include <cstdlib>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_gss.h"
#include "pageparser/pgx_parse.h"
#include "pdfimport/imx_nav.h"
#include "tests/pageparser/gss_driver.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/pgx_memsrc.h"
#include "tests/support/pgx_pages.h"

using namespace zep_fuzz::detail;

namespace {

// Runs the same bytes through three layers of content-stream reading: the bare scanner, the
// instruction parser fed in small pieces, and the graphics-state tracker working on a real page.
// The first two loops repeat after errors until the end token and abort when the calls exceed a
// bound tied to the input size, which exposes a reader that stops advancing. The tracker replaces
// the contents of a fixed one-page document with the input, so that resource names in it can
// resolve. The entry point gives the scanner and the parser separate guarded runs, so an error in
// one does not skip the next layer.
void scan(bas_core *core, const uint8_t *data, size_t size) {
    zep_pgx_register_errtab(core);
    pgx_scn *scn = zep_pgx_scn_new_mem(core, data, size);
    bool done = false;
    for (size_t n = 0; !done; ++n) {
        // For 10 bytes, more than 23 calls count as a hang; the added 2 leaves room for empty
        // input.
        if (n > 2 * size + 2) std::abort();
        zep_bas_try_all(core, [&] {
            pgx_token t = zep_pgx_scn_ntok(scn);
            if (t < 0 || t > PGX_TOK_EOF || scn->tokstart > size) std::abort();
            // An error skips this line, so done stays false and the scanner is asked again.
            done = t == PGX_TOK_EOF;
        });
        // The error is cleared each round so that it does not carry over into the next call.
        zep_bas_init_errnum(core);
    }
    zep_pgx_scn_delete(scn);
}

void parse(bas_core *core, const uint8_t *data, size_t size, size_t chunk) {
    pgx_test::memsrc src(core);
    pgx_test::meminput in(5, std::string(reinterpret_cast<const char *>(data), size), chunk);
    pgx_input pi = in.input();
    pgx_source s = src.source();
    pgx_prs *prs = zep_pgx_prs_new(&s, &pi, false, false);
    bool done = false;
    for (size_t n = 0; !done; ++n) {
        if (n > 4 * size + 16) std::abort();
        zep_bas_try_all(core, [&] {
            pgx_token t = zep_pgx_prs_get_instr(prs);
            if (t < 0 || (t >= PGX_TOK_OPCOUNT && t != PGX_TOK_EOF)) std::abort();
            int argc = zep_pgx_prs_argc(prs);
            if (argc < 0 || argc > PGX_MAX_OPERANDS) std::abort();
            // The results are dropped; the point is that each operand the parser counts can be
            // fetched as a string.
            for (int i = 0; i < argc; ++i) (void)zep_pgx_prs_cptr(prs, i);
            done = t == PGX_TOK_EOF;
        });
        zep_bas_init_errnum(core);
    }
    zep_pgx_prs_delete(prs);
    // Deleting the parser must also have closed its input, so this can be tested only afterwards.
    if (!in.closed) std::abort();
}

// The length is computed from data and leaves out the newline before endstream: "q Q" gives
// /Length 3.
std::string stream_obj(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const std::string &fixture_pdf() {
    static const std::string pdf = [] {
        pdf_fixture f;
        f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R /Annots [30 0 R 31 0 R]"
                 " /Resources << /ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 20 0 R] /CS1 [/Pattern /DeviceRGB]"
                 " /CS2 [/ICCBased 26 0 R] >> /Pattern << /P0 21 0 R /P1 27 0 R >> /Shading << /Sh0 22 0 R >>"
                 " /ExtGState << /GS0 << /LW 3 >> /GS1 << /Font [23 0 R 9] >> >> /Font << /F1 23 0 R >>"
                 " /XObject << /Fm0 24 0 R >> /Properties << /MC0 << /MCID 4 >> /OC0 25 0 R >> >> >>");
        f.put(10, stream_obj("", "q Q"));
        f.put(20, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>");
        f.put(21, "<< /PatternType 2 /Shading 22 0 R >>");
        f.put(22, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] /Function << /FunctionType 2"
                  " /Domain [0 1] /N 1 >> >>");
        f.put(23, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        // The form's content ends with its marked content and its q still open, so the tracker has
        // to restore both when the form is left.
        f.put(24, stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 5 5] /OC 25 0 R"
                             " /Resources << /Properties << /MC1 << /MCID 5 >> >> >>",
                             "/Artifact BMC 0 0 10 10 re f q 1 0 0 rg"));
        f.put(25, "<< /Type /OCG /Name (Layer) >>");
        f.put(26, stream_obj("/N 3", "icc"));
        f.put(27, stream_obj("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4"
                             " /Resources << >>",
                             "0 0 2 2 re f"));
        f.put(30, "<< /Type /Annot /Subtype /Link /Rect [100 100 200 120] >>");
        f.put(31, "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [300 300 400 320] >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }();
    return pdf;
}

void track(fuzz_core &core, const uint8_t *data, size_t size, int options, int sel) {
    zep_pgx_register_errtab(core);
    const std::string &pdf = fixture_pdf();
    core.run([&] { zep_bas__create_memfile(core, "page.pdf", pdf.data(), pdf.size(), ""); });
    imx_object *imx = zep_imx_new(core);
    imx_opath *octx = nullptr;
    // These start as null because setup can fail at any step, and the cleanup at the end runs
    // regardless.
    pgx_doc *doc = nullptr;
    pgx_page *page = nullptr;
    pgx_gss *gss = nullptr;
    fnt_font *font = nullptr;
    double widths[256];
    // Neighbouring codes get clearly different widths, 405 for code 65 and 442 for 66, and the
    // remainder keeps them below 1000.
    for (int c = 0; c < 256; ++c) widths[c] = (c * 37) % 1000;
    std::vector<imx_page> pages;
    const bool ready = !zep_bas_try_all(core, [&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "page.pdf");
        bas_file *f = zep_bas_fopen(core, "page.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_make(imx, f, "", 2);
        octx = zep_imx_opath_new(core);
        opath_ctl ctl;
        zep_imx_init_opathctl(&ctl);
        if (zep_imx_opath_openimx(octx, imx, 2, &ctl) != 0) zep_bas_rethrow(core);
        doc = zep_pgx_doc_new(imx, nullptr, octx);
        pages = pgx_test::pages_of(imx);
        if (pages.empty()) std::abort();
        // the input replaces the page's contents
        bas_bs *obj = zep_bas_bs_new(core);
        // The length is declared from the real size, since the input may itself contain the word
        // endstream.
        zep_bas_bs_puts(obj, ("<< /Length " + std::to_string(size) + " >>\nstream\n").c_str());
        zep_bas_bs_write(obj, data, size);
        zep_bas_bs_puts(obj, "\nendstream");
        imx_fileloc contents;
        zep_imx_src_add_imo(imx, obj, &contents);
        // The new contents are joined to the first page's resources, so names such as /F1 or /Fm0
        // in the input lead to real objects.
        page = zep_pgx_contents_new(imx, &contents, &pages[0].resources_loc);
        const imx_page *ip = zep_imx_get_page(imx, 1);
        const bas_box region = {{150, 150}, {250, 250}};
        pgx_page_parms parms{1, options, 4, 0.5, (sel & 0x8) ? 5 : 100000, (sel & 0x20) ? &region : nullptr};
        if (page) gss = zep_pgx_gss_new(imx, doc, page, ip, &parms, nullptr);
        font = static_cast<fnt_font *>(zep_bas_malloc_impl(core, sizeof(fnt_font), "fuzz"));
        zep_fnt_init_font(core, font);
        font->codekind = (sel & 0x1) ? bas_enc_unicode : bas_enc_custom;
        // This needs both bits: sel 0x33 gives a vertical font with Unicode codes, while 0x10
        // alone leaves it horizontal.
        font->vertical = (sel & 0x30) == 0x30 ? 1 : 0;
        font->pdfwidths.view(widths, 256);
        font->pdfwidth_count = 256;
    });
    zep_bas_init_errnum(core);
    // Setup can succeed without a tracker, when no page came of the contents, so both are tested.
    if (ready && gss) {
        pgx_test::gss_driver drv(core, page, gss);
        drv.octx = octx;
        drv.on_font = [&](pgx_gstate &s) { s.font = font; };
        // The step limit bounds the time, as forms can add work beyond the length of the input.
        for (size_t n = 0; n < 20000 && drv.step(); ++n) {
            // The base state must survive, however many unmatched Q operators the input holds.
            if (zep_bas_vtr_size(gss->stack) < 1) std::abort();
            zep_bas_init_errnum(core);
        }
        zep_bas_init_errnum(core);
        for (const pgx_test::placed_glyph &g : drv.glyphs)
            if (g.text.size() > FNT_GLYPH_UNITS) std::abort();
        bas_vtr *v = zep_pgx_gss_get_vector_geom(gss);
        if (v && zep_bas_vtr_size(v) < 1) std::abort();
    }
    if (font) {
        // The record lies in a core block, so its destructor is called by hand before the block is
        // freed.
        font->~fnt_font();
        zep_bas_free(core, font);
    }
    // The tracker goes before the page it was built on, and the file object last, since the others
    // were created from it.
    zep_pgx_gss_delete(gss);
    if (page) zep_pgx_page_delete(page);
    zep_imx_opath_delete(octx);
    zep_pgx_doc_delete(doc);
    zep_imx_delete(imx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned chunk = take_byte(data, size) % 64 + 1;
    fuzz_core core;
    core.run([&] { scan(core, data, size); });
    core.run([&] { parse(core, data, size, chunk); });
    // The low six bits of the first byte serve twice: as the piece size of 1 to 64 for the parser
    // and as switches for the tracker.
    const int sel = static_cast<int>(chunk - 1);
    // Vector output and underlines are on in every run; bit 0x10 adds colours and kept artifacts
    // together.
    const int options = PGX_OPT_VECTOR | (sel & (PGX_OPT_KEEPPATHS | PGX_OPT_CLIP)) | PGX_OPT_UNDERLINE |
                        ((sel & 0x10) ? PGX_OPT_COLORS | PGX_OPT_KEEP_ARTIFACTS : 0);
    track(core, data, size, options, sel);
    return 0;
}
