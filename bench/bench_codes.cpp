// Code-to-Unicode mapping of shown strings: 10^6 codes per iteration through
// a two-byte identity CMap with a ToUnicode CMap, and through a one-byte
// WinAnsi-like font, against MuPDF's pdf_decode_cmap + pdf_lookup_cmap_full
// over the same CMaps in the same run.
#include <cstring>
#include <random>
#include <string>

#include "bench/bench_util.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_codes.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_pdffont.h"

#ifdef ZEP_BENCH_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace {

using zep_bas_detail::bench_core;

// Times the mapping of a million codes to Unicode, either two-byte codes through an identity CMap
// and a ToUnicode map, or one-byte codes through a plain table. zep_env fills in a font by hand
// for one of the two forms, and map_zep walks the code string with it; map_mupdf does the same
// walk with a pair of MuPDF CMaps. Strings and ToUnicode text come from shared functions with
// fixed seeds, so both libraries work on equal input. All set-up lies outside the timed loops.
constexpr int CODES = 1000000;

const char *const identity_cmap =
    "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange <0000> <FFFF> 0 endcidrange";

// 4000 glyphs mapped to CJK values in ranges, plus a few ligatures
std::string tounicode_text() {
    std::string t = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n40 beginbfrange\n";
    char line[64];
    for (int i = 0; i < 40; ++i) {
        // The first line maps 0001 to 0064 onto 4E00 and up, the last (i = 39) maps 0F3D to 0FA0
        // onto 5D3C and up: 4000 codes without gaps.
        std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", i * 100 + 1, i * 100 + 100, 0x4E00 + i * 100);
        t += line;
    }
    // Codes 4001 and 4002 each give two characters, fi and ff, so the one-to-many path is taken as
    // well.
    t += "endbfrange\n2 beginbfchar <0FA1> <00660069> <0FA2> <00660066> endbfchar\n";
    return t;
}

std::string two_byte_codes() {
    std::mt19937 rng(7);
    std::string s;
    for (int i = 0; i < CODES; ++i) {
        // Draws from 1 to 4002, exactly the codes that tounicode_text maps, ligatures included;
        // the high byte goes first, as the two-byte codespace expects.
        const unsigned v = 1 + rng() % 4002;
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    }
    return s;
}
std::string one_byte_codes() {
    std::mt19937 rng(7);
    std::string s;
    // 95 values from 0x20 to 0x7E, the range that the one-byte font maps.
    for (int i = 0; i < CODES; ++i) s += static_cast<char>(0x20 + rng() % 95);
    return s;
}

struct zep_env {
    bench_core bc;
    fnt_pdffont settings{};
    fnt_font font;
    zep_env(bool identity) {
        zep_fnt_register_errtab(bc.core);
        zep_fnt_init_pdffont(bc.core, &settings);
        settings.cmapstack = zep_fnt_new_cmapstack(bc.core);
        zep_fnt_init_font(bc.core, &font);
        if (identity) {
            // A failed load leaves a negative index, which map_zep tests before it starts timing.
            font.cmap_index = zep_fnt_load_embedded_cmap(settings.cmapstack, "Ident", identity_cmap,
                                                         std::strlen(identity_cmap), nullptr, nullptr, 0, this);
            font.codekind = bas_enc_cjkcode;
            font.charcoll = 7;
            const std::string t = tounicode_text();
            font.tounicode = zep_fnt_load_tounicode_cmap(settings.cmapstack, "T", t.data(), t.size());
            font.arrflags |= FNT_A_TOUNICODE;
        } else {
            font.codekind = bas_enc_custom;
            zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
            // Printable ASCII maps to itself, the same mapping that winansi_tounicode gives MuPDF.
            for (int c = 0x20; c < 0x7F; ++c) font.code2uni[size_t(c)] = c;
        }
        // Set ahead of the allocation, which is passed no size of its own.
        font.pdfwidth_count = 256;
        zep_fnt_alloc_arrays(&font, FNT_A_PDFWIDTHS);
    }
    // The font goes first, while the stack its CMap index refers to still exists; bc is destroyed
    // after this body and so outlives both.
    ~zep_env() {
        zep_fnt_cleanup_font(&font);
        zep_fnt_delete_cmapstack(settings.cmapstack);
    }
};

void map_zep(benchmark::State &state, bool identity) {
    zep_env e(identity);
    if (identity && (e.font.cmap_index < 0 || !e.font.tounicode)) return state.SkipWithError("CMap set-up failed");
    const std::string s = identity ? two_byte_codes() : one_byte_codes();
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    for (auto _ : state) {
        size_t pos = 0;
        long sum = 0;
        uint16_t buf[FNT_GLYPH_UNITS];
        double w = 0;
        while (pos < s.size()) {
            // The call itself moves pos past the code it read; the loop has no other step.
            const int n = zep_fnt_codelist_to_unicodelist(e.bc.core, &e.font, &e.settings, b, &pos, s.size(), buf,
                                                          FNT_GLYPH_UNITS, &w, nullptr);
            // Takes in the first unit, the count and the width, so that none of the results can be
            // dropped as unused.
            sum += buf[0] + n + w;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CODES);
}
void BM_CodeMap_Zep_IdentityToUnicode(benchmark::State &state) { map_zep(state, true); }
void BM_CodeMap_Zep_WinAnsi(benchmark::State &state) { map_zep(state, false); }
BENCHMARK(BM_CodeMap_Zep_IdentityToUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeMap_Zep_WinAnsi)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
// Has to cover the same codes as the table in zep_env, or the two one-byte runs would do different
// work.
const char *const winansi_tounicode =
    "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange";

// Gives null if MuPDF raises an error; the stream is dropped either way, before the borrowed text
// can go away.
pdf_cmap *mu_load(fz_context *ctx, const std::string &text) {
    fz_stream *st = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    pdf_cmap *c = nullptr;
    fz_try(ctx) { c = pdf_load_cmap(ctx, st); }
    fz_always(ctx) { fz_drop_stream(ctx, st); }
    fz_catch(ctx) { c = nullptr; }
    return c;
}

void map_mupdf(benchmark::State &state, bool identity) {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_cmap *enc = nullptr;
    // The last argument is the code length in bytes, which must match the string chosen below.
    fz_try(ctx) { enc = pdf_new_identity_cmap(ctx, 0, identity ? 2 : 1); }
    fz_catch(ctx) { enc = nullptr; }
    pdf_cmap *tu = mu_load(ctx, identity ? tounicode_text() : std::string(winansi_tounicode));
    if (!enc || !tu) {
        fz_drop_context(ctx);
        return state.SkipWithError("MuPDF could not make the CMaps");
    }
    const std::string s = identity ? two_byte_codes() : one_byte_codes();
    auto *b = reinterpret_cast<unsigned char *>(const_cast<char *>(s.data()));
    for (auto _ : state) {
        size_t pos = 0;
        long sum = 0;
        int out[8];
        while (pos < s.size()) {
            unsigned int cpt = 0;
            const int n = pdf_decode_cmap(enc, b + pos, b + s.size(), &cpt);
            // An undecodable position still advances by one byte, so the loop cannot stall.
            pos += static_cast<size_t>(n > 0 ? n : 1);
            const int k = pdf_lookup_cmap_full(tu, cpt, out);
            // out is read only when something was mapped. Code 0FA1 gives k = 2 and out[0] = 0x66,
            // adding 104 to the sum.
            sum += k + (k > 0 ? out[0] : 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CODES);
    // Both maps are dropped before the context, which is needed to free them.
    pdf_drop_cmap(ctx, tu);
    pdf_drop_cmap(ctx, enc);
    fz_drop_context(ctx);
}
void BM_CodeMap_MuPDF_IdentityToUnicode(benchmark::State &state) { map_mupdf(state, true); }
void BM_CodeMap_MuPDF_WinAnsi(benchmark::State &state) { map_mupdf(state, false); }
BENCHMARK(BM_CodeMap_MuPDF_IdentityToUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeMap_MuPDF_WinAnsi)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
