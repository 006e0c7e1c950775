// Loading every font of a document through the PDF font loader (page mode,
// one settings block and fonts vector per pass), against MuPDF's
// pdf_load_font on the same dictionaries (its store emptied each pass, so
// that it loads rather than finds). The document holds embedded TrueType
// and CFF programs, Type 0 Identity-H fonts with ToUnicode maps, standard 14
// fonts and Type 3 fonts, each kind several times over distinct objects.
#ifdef ZEP_BENCH_MUPDF
#include <benchmark/benchmark.h>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfload.h"
#include "tests/support/pdf_fixture.h"

namespace {

using namespace zep_bas_detail;

// Both programs are read from disk at run time. If either comes back empty, document() stays empty
// and both benchmarks end with an error instead of figures.
const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const URW_OTF = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Cuts the bare CFF table out of an OpenType file, the form that a FontFile3 stream of subtype
// Type1C holds. It scans the table directory, which follows a 12-byte header in 16-byte records.
// The result is empty for a file under 12 bytes or one without such a table.
std::string cff_of(const std::string &otf) {
    // Reads a big-endian 32-bit number. The bytes go through unsigned char first, since a plain
    // char of 0x80 or more may be negative and would fill the upper bits with ones. The caller
    // must make sure that four bytes are there.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(otf[at])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(otf[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(otf[at + 2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(otf[at + 3]));
    };
    if (otf.size() < 12) return {};
    const unsigned n = static_cast<unsigned>(static_cast<unsigned char>(otf[4]) << 8 | static_cast<unsigned char>(otf[5]));
    // The bound keeps the whole record inside the string: record 0 needs 28 bytes, record 1 needs
    // 44. That also covers the u32 reads of the table's offset at byte 8 and its length at byte 12
    // of the record.
    for (unsigned i = 0; i < n && 12 + 16 * (i + 1) <= otf.size(); ++i)
        if (otf.compare(12 + 16 * i, 4, "CFF ") == 0) return otf.substr(u32(12 + 16 * i + 8), u32(12 + 16 * i + 12));
    return {};
}

struct fontdoc {
    std::string bytes;
    // Object numbers of the font dictionaries to load. The descendant CIDFonts are left out, since
    // they are reached through their Type 0 parents.
    std::vector<int> fonts;
};

const fontdoc &document() {
    // Built once, on the first call. Both benchmarks call it before their timed loops, so they
    // share the same bytes and the building is not measured.
    static fontdoc d = [] {
        fontdoc out;
        const std::string ttf = load_file(DEJAVU), cff = cff_of(load_file(URW_OTF));
        if (ttf.empty() || cff.empty()) return out;
        std::string tounicode = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                "1 begincodespacerange <0000> <FFFF> endcodespacerange\n100 beginbfchar\n";
        // The hundred lines must agree with the count before beginbfchar. The first is <0001>
        // <0041>, code 1 to the letter A, and the last is <0064> <00A4>.
        for (int c = 1; c <= 100; ++c) {
            char line[32];
            std::snprintf(line, sizeof line, "<%04X> <%04X>\n", c, 0x40 + c);
            tounicode += line;
        }
        tounicode += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end\n";
        pdf_fixture f;
        // The catalog and the page tree must stay the first two objects, because the trailer names
        // 1 0 R and the catalog 2 0 R. The tree has no pages, as the fonts are loaded by object
        // number.
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        f.set_trailer("/Root 1 0 R");
        std::string widths = "[";
        // 95 widths, 500 to 594, which with /FirstChar 32 belong to the codes 32 to 126.
        for (int i = 0; i < 95; ++i) widths += std::to_string(500 + i) + " ";
        widths += "]";
        // Each round adds seven fonts: one TrueType, one Type 0, one CFF, three standard and one
        // Type 3. Four rounds make 28.
        for (int k = 0; k < 4; ++k) {
            const std::string n = std::to_string(k);
            // The TrueType font and the CIDFont of a round share this stream through separate
            // descriptors; the next round embeds the same bytes as a new object.
            const int prog = f.add_stream("<< >>", ttf);
            const int fd = f.add("<< /Type /FontDescriptor /FontName /DejaVu" + n + " /Flags 32 /FontFile2 " +
                                 std::to_string(prog) + " 0 R >>");
            out.fonts.push_back(f.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVu" + n +
                                      " /Encoding /WinAnsiEncoding /FirstChar 32 /Widths " + widths +
                                      " /FontDescriptor " + std::to_string(fd) + " 0 R >>"));
            const int fd2 = f.add("<< /Type /FontDescriptor /FontName /DejaVuCID" + n + " /Flags 32 /FontFile2 " +
                                  std::to_string(prog) + " 0 R >>");
            // The /W array uses both of its forms: CIDs 1 to 3 get 500, 600 and 700, and CIDs 10
            // to 90 all get 550.
            const int desc = f.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuCID" + n +
                                   " /CIDToGIDMap /Identity /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
                                   " /Supplement 0 >> /W [1 [500 600 700] 10 90 550] /FontDescriptor " +
                                   std::to_string(fd2) + " 0 R >>");
            const int tu = f.add_stream("<< >>", tounicode);
            out.fonts.push_back(f.add("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuCID" + n +
                                      " /Encoding /Identity-H /DescendantFonts [" + std::to_string(desc) +
                                      " 0 R] /ToUnicode " + std::to_string(tu) + " 0 R >>"));
            const int cprog = f.add_stream("<< /Subtype /Type1C >>", cff);
            const int fd3 = f.add("<< /Type /FontDescriptor /FontName /Nimbus" + n + " /Flags 32 /FontFile3 " +
                                  std::to_string(cprog) + " 0 R >>");
            out.fonts.push_back(f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Nimbus" + n +
                                      " /FirstChar 32 /Widths " + widths + " /FontDescriptor " + std::to_string(fd3) +
                                      " 0 R >>"));
            // These have neither /Widths nor a descriptor, so the reader has to supply the metrics
            // itself.
            for (const char *std14 : {"Helvetica", "Times-Bold", "Courier"})
                out.fonts.push_back(f.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + std14 +
                                          " /Encoding /WinAnsiEncoding >>"));
            // The glyph procedure declares a width of 1000 and its box with d1, then fills a
            // square. /Differences ties code 97 to it.
            const int proc = f.add_stream("<< >>", "1000 0 0 0 750 750 d1 0 0 750 750 re f");
            out.fonts.push_back(f.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 "
                                      "0.001 0 0] /CharProcs << /a " + std::to_string(proc) +
                                      " 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                                      "/Widths [1000] /Resources << >> >>"));
        }
        out.bytes = f.build();
        return out;
    }();
    return d;
}

void BM_LoadFonts_Zep(benchmark::State &state) {
    const fontdoc &d = document();
    if (d.bytes.empty()) {
        state.SkipWithError("fonts-dejavu-core or fonts-urw-base35 missing");
        return;
    }
    bench_core bc;
    bas_core *core = bc.core;
    zep_fnt_register_errtab(core);
    std::string error;
    const bool ok = bench_with_opath(
        core, d.bytes,
        [&](imx_opath *ctx) {
            // The timed loop sits inside the callback, so the document is opened once and the
            // opening stays out of the figure.
            for (auto _ : state) {
                fnt_pdffont settings{};
                zep_fnt_init_pdffont(core, &settings);
                settings.cmapstack = zep_fnt_new_cmapstack(core);
                settings.descripts = zep_fnt_new_pdffont_descripts(core);
                // Sized in full before the loop and not grown afterwards: the entries of vec keep
                // pointers to its elements, which a reallocation would leave dangling.
                std::vector<fnt_font> fonts(d.fonts.size());
                bas_vtr *vec = zep_bas_vtr_new(core, &fnt_fontref_ced, nullptr, nullptr);
                for (size_t i = 0; i < d.fonts.size(); ++i) {
                    zep_fnt_init_font(core, &fonts[i]);
                    // The entry is filled in before the parse call, so that vec already describes
                    // font i, at the same index, when the loader receives both.
                    fnt_fontref &r = zep_bas_vtr_push(vec, fnt_fontref);
                    r.objid = d.fonts[i];
                    r.font = &fonts[i];
                    zep_fnt_parse_pdffont(&settings, ctx, vec, static_cast<int>(i), d.fonts[i], &fonts[i], 0);
                }
                benchmark::DoNotOptimize(fonts.data());
                // The cleanup is part of the timed pass, as are the drops on the MuPDF side.
                for (fnt_font &f : fonts) zep_fnt_cleanup_font(&f);
                zep_bas_vtr_delete(vec);
                zep_fnt_cleanup_pdffont(&settings, 1);
                zep_fnt_cleanup_pdffont(&settings, 0);
            }
        },
        &error);
    if (!ok) state.SkipWithError(error.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.fonts.size()));
}

void BM_LoadFonts_MuPDF(benchmark::State &state) {
    const fontdoc &d = document();
    if (d.bytes.empty()) {
        state.SkipWithError("fonts-dejavu-core or fonts-urw-base35 missing");
        return;
    }
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_stream *st = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(d.bytes.data()), d.bytes.size());
    pdf_document *doc = nullptr;
    fz_try(ctx) { doc = pdf_open_document_with_stream(ctx, st); }
    // A local changed inside fz_try has no dependable value after an error unless fz_var marks it,
    // so the catch sets it to null again for the test below.
    fz_catch(ctx) { doc = nullptr; }
    if (!doc) {
        fz_drop_stream(ctx, st);
        fz_drop_context(ctx);
        state.SkipWithError("MuPDF refuses the document");
        return;
    }
    for (auto _ : state) {
        for (int num : d.fonts) {
            pdf_obj *dict = nullptr;
            pdf_font_desc *font = nullptr;
            // Both pointers are assigned inside fz_try and read in fz_always. Without fz_var an
            // error jump could leave old values in them, and the drops would miss what was loaded.
            fz_var(dict);
            fz_var(font);
            fz_try(ctx) {
                dict = pdf_load_object(ctx, doc, num);
                font = pdf_load_font(ctx, doc, nullptr, dict);
            }
            // Runs on success and on failure alike. A pointer still null, as after a failed load,
            // is accepted by the drop functions.
            fz_always(ctx) {
                pdf_drop_font(ctx, font);
                pdf_drop_obj(ctx, dict);
            }
            // An error ends only this font; it still counts in the items reported.
            fz_catch(ctx) {}
        }
        fz_empty_store(ctx);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.fonts.size()));
    // The context goes last, because the drops before it need it.
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, st);
    fz_drop_context(ctx);
}

BENCHMARK(BM_LoadFonts_Zep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFonts_MuPDF)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif
