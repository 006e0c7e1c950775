// Widths and encodings of every font of a generated 300-font document (150
// simple fonts with /Widths and /Differences, 150 CID fonts with /W), read
// through the font layer. The peer, qpdf reading the same arrays, is in
// bench_fontwidths_qpdf.cpp. The document is opened once, outside the loop.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_util.h"
#include "core/bas_memfile.h"
#include "core/bas_printf.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfenc.h"
#include "fonts/fnt_pdfwidths.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_nav.h"

// Builds a PDF in memory and times how long the font layer takes to read encodings and widths from
// it. make_doc() writes the objects in a fixed order, and the benchmark finds the fonts by object
// number alone, so the numbering ties the two together. The text is built once, on the first call
// of zep_bench_fontwidths_doc(), and has external linkage so that another source can read the same
// bytes.
const std::string &zep_bench_fontwidths_doc();

namespace {

// Objects 1 and 2 are the catalog and the page tree. Simple font f is object 3 + 2f with its
// encoding right after it, and Type0 font f is object 303 + 2f with its descendant right after it,
// which makes 602 objects. Readers count on the odd numbers and on the border at 303.
std::string make_doc() {
    std::string out = "%PDF-1.4\n";
    std::string objs[2000];
    int n = 0;
    objs[n++] = "<< /Type /Catalog /Pages 2 0 R >>";
    objs[n++] = "<< /Type /Pages /Kids [] /Count 0 >>";
    static const char *const names[] = {"A", "B", "C", "quotesingle", "Euro", "uni0041", "fi", "space"};
    for (int f = 0; f < 150; ++f) {
        std::string w = "[";
        // Gives 224 widths from 250 to 749 that vary with the font: code 32 of font 0 gets 250 +
        // 224 = 474.
        for (int c = 32; c < 256; ++c) w += std::to_string(250 + (c * 7 + f) % 500) + " ";
        std::string d = "[32";
        // Names the codes 32 to 61, starting at another name for each font; in font 0 code 32 is A
        // and code 33 is B. The second run names 128 to 137.
        for (int i = 0; i < 30; ++i) d += std::string(" /") + names[(i + f) % 8];
        d += " 128";
        for (int i = 0; i < 10; ++i) d += std::string(" /") + names[i % 8];
        // objs[0] is object 1, so n + 1 is the number of the object about to be stored and font +
        // 1 that of the one after it.
        const int font = n + 1;
        objs[n++] = "<< /Type /Font /Subtype /TrueType /BaseFont /F" + std::to_string(f) +
                    " /FirstChar 32 /LastChar 255 /Widths " + w + "] /Encoding " + std::to_string(font + 1) +
                    " 0 R >>";
        objs[n++] = "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences " + d + "] >>";
    }
    for (int f = 0; f < 150; ++f) {
        std::string w = "[";
        for (int r = 0; r < 60; ++r) {
            const int cid = r * 40 + 1;
            // Alternates the two forms of /W. For r = 1 it writes "41 71 501", one width for CIDs
            // 41 to 71; for r = 0 it writes "1 [...]" with 20 widths for CIDs 1 to 20. Starts are
            // 40 apart, so the runs never overlap.
            if (r % 2)
                w += std::to_string(cid) + " " + std::to_string(cid + 30) + " " + std::to_string(500 + r) + " ";
            else {
                w += std::to_string(cid) + " [";
                for (int i = 0; i < 20; ++i) w += std::to_string(400 + (i * 13 + f) % 600) + " ";
                w += "] ";
            }
        }
        const int font = n + 1;
        objs[n++] = "<< /Type /Font /Subtype /Type0 /BaseFont /C" + std::to_string(f) +
                    " /Encoding /Identity-H /DescendantFonts [" + std::to_string(font + 1) + " 0 R] >>";
        objs[n++] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C" + std::to_string(f) + " /DW 1000 /W " + w +
                    "] >>";
    }
    std::string offs;
    size_t at[2000];
    for (int i = 0; i < n; ++i) {
        at[i] = out.size();
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f\r\n";
    for (int i = 0; i < n; ++i) {
        std::string o = std::to_string(at[i]);
        // An xref entry must be exactly 20 bytes, hence the ten padded digits and the two-byte
        // line end. Object 1 follows the 9-byte header and gets 0000000009.
        out += std::string(10 - o.size(), '0') + o + " 00000 n\r\n";
    }
    out += "trailer\n<< /Size " + std::to_string(n + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

void BM_FontWidthsZep(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    const std::string &doc = zep_bench_fontwidths_doc();
    // Declared outside the lambda, so that the cleanup after it can reach whatever was created
    // before a failure.
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    size_t answers = 0;
    const bool failed = zep_bas_try_all(core, [&] {
        zep_fnt_register_errtab(core);
        zep_bas__create_memfile(core, "doc.pdf", doc.data(), doc.size(), "");
        const bas_memfile *m = zep_bas_find_memfile(core, "doc.pdf");
        bas_file *file = zep_bas_fopen(core, "doc.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!file) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, file, "", 2);
        ctx = zep_imx_opath_new(core);
        if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
        char path[64];
        for (auto _ : state) {
            // Visits the 300 font objects 3, 5, ... 601 and steps over the encodings and
            // descendants between them.
            for (int i = 3; i < 603; i += 2) {
                fnt_font font;
                zep_fnt_init_font(core, &font);
                const bool simple = i < 303;
                font.fonttype = simple ? fnt_TrueType : fnt_CIDFontType2;
                // /W and /DW stand in the descendant, not in the Type0 font, so the path for a CID
                // font goes one level deeper.
                zep_bas_snprintf(core, path, sizeof path, simple ? "objects[%d]" : "objects[%d]/DescendantFonts[0]", i);
                if (simple) {
                    fnt_encoding_input in{nullptr, bas_enc_invalid, bas_enc_invalid, 0, imx};
                    zep_fnt_apply_pdf_encoding(&font, ctx, path, &in);
                    answers += static_cast<size_t>(font.code2uni[40]);
                }
                zep_fnt_read_pdffont_widths(&font, ctx, nullptr, path);
                answers += static_cast<size_t>(font.pdfwidth_count + font.pdfwidths[33]);
                zep_fnt_cleanup_font(&font);
            }
        }
    });
    // The path context was opened on imx and therefore goes first.
    zep_imx_opath_delete(ctx);
    zep_imx_delete(imx);
    if (failed) state.SkipWithError(zep_bas_get_errmsg(core));
    benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_FontWidthsZep)->Unit(benchmark::kMillisecond);

}  // namespace

const std::string &zep_bench_fontwidths_doc() {
    static const std::string doc = make_doc();
    return doc;
}
