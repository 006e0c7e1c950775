// Font-file and standard-font work of the PDF font loader:
// - the built-in encoding of the Latin Modern and URW Type 1 programs read
//   from their clear text, against FreeType opening the same files from
//   memory and reading their encoding entries (FreeType parses the whole
//   program, so the peer does more: the figure says what reading only the
//   clear text saves);
// - widths from the built-in tables for the 256 codes of four fonts without
//   /Widths (encoding built beforehand), against std::unordered_map lookups
//   from Unicode value to width of the same values.
#ifdef ZEP_BENCH_FREETYPE
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TYPE1_TABLES_H

#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.h"
#include "fonts/fnt_std14.h"
#include "fonts/fnt_type1.h"
#include "fonts/fnt_unicode.h"

namespace {

const std::vector<std::string> &programs() {
    static std::vector<std::string> v = [] {
        std::vector<std::string> out;
        for (const char *p : {"/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb",
                              "/usr/share/texmf/fonts/type1/public/lm/lmbx12.pfb",
                              "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb",
                              "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"}) {
            std::ifstream in(p, std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return v;
}

bool have_programs() {
    for (const std::string &p : programs())
        if (p.size() < 1000) return false;
    return true;
}

void BM_Type1Encoding(benchmark::State &state) {
    if (!have_programs()) {
        state.SkipWithError("lmodern or fonts-urw-base35 missing");
        return;
    }
    bench_core bc;
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &p : programs()) {
            fnt_font font;
            zep_fnt_init_font(bc.core, &font);
            font.image = reinterpret_cast<unsigned char *>(const_cast<char *>(p.data()));
            font.image_length = p.size();
            sum += zep_fnt_get_type1_encoding(&font) + font.code2uni[65];
            font.image = nullptr;
            zep_fnt_cleanup_font(&font);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(programs().size()));
}
BENCHMARK(BM_Type1Encoding)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeType1Encoding(benchmark::State &state) {
    if (!have_programs()) {
        state.SkipWithError("lmodern or fonts-urw-base35 missing");
        return;
    }
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) {
        state.SkipWithError("FreeType");
        return;
    }
    char name[64];
    for (auto _ : state) {
        long sum = 0;
        for (const std::string &p : programs()) {
            FT_Face face = nullptr;
            if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(p.data()),
                                   static_cast<FT_Long>(p.size()), 0, &face))
                continue;
            for (FT_UInt c = 0; c < 256; ++c)
                sum += FT_Get_PS_Font_Value(face, PS_DICT_ENCODING_ENTRY, c, name, sizeof name);
            FT_Done_Face(face);
        }
        benchmark::DoNotOptimize(sum);
    }
    FT_Done_FreeType(lib);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(programs().size()));
}
BENCHMARK(BM_FreeTypeType1Encoding)->Unit(benchmark::kMicrosecond);

const char *const std_fonts[] = {"Helvetica", "Times-Bold", "Courier", "Arial,Italic"};

void BM_CorefontWidths(benchmark::State &state) {
    bench_core bc;
    fnt_font fonts[4];
    for (size_t i = 0; i < 4; ++i) {
        zep_fnt_init_font(bc.core, &fonts[i]);
        fonts[i].fontname.assign(bc.core, std_fonts[i]);
        zep_fnt_generate_corefont_encoding(&fonts[i]);
    }
    for (auto _ : state) {
        int sum = 0;
        for (fnt_font &f : fonts) sum += zep_fnt_generate_corefont_widths(&f) + f.pdfwidths[65];
        benchmark::DoNotOptimize(sum);
    }
    for (fnt_font &f : fonts) zep_fnt_cleanup_font(&f);
    state.SetItemsProcessed(state.iterations() * 4 * 256);
}
BENCHMARK(BM_CorefontWidths)->Unit(benchmark::kMicrosecond);

// The same widths from hash maps of Unicode value to width, built once,
// for the same StandardEncoding values.
void BM_UnorderedMapWidths(benchmark::State &state) {
    bench_core bc;
    std::vector<std::unordered_map<int, int>> maps;
    std::vector<int> codes(256);
    for (const char *n : std_fonts) {
        const fnt_corefont_desc &d = fnt_corefont_descs[zep_bas_get_keycode(zep_fnt_get_standard_font(n), fnt_base14_names)];
        std::unordered_map<int, int> m;
        for (int g = d.glyph_count - 1; g > 0; --g) m[d.gid2unic[g]] = d.gid2width[g];
        maps.push_back(std::move(m));
    }
    {
        fnt_font font;
        zep_fnt_init_font(bc.core, &font);
        font.fontname.assign(bc.core, "Helvetica");
        zep_fnt_generate_corefont_encoding(&font);
        for (size_t c = 0; c < 256; ++c) codes[c] = font.code2uni[c];
        zep_fnt_cleanup_font(&font);
    }
    for (auto _ : state) {
        int sum = 0;
        int widths[256];
        for (const auto &m : maps) {
            for (size_t c = 0; c < 256; ++c) {
                widths[c] = 250;
                auto it = codes[c] ? m.find(codes[c]) : m.end();
                if (it != m.end()) widths[c] = it->second;
            }
            sum += widths[65];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4 * 256);
}
BENCHMARK(BM_UnorderedMapWidths)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif
