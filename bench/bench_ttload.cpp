// Loading an sfnt program with its glyph-to-Unicode mapping: zep_fnt_read_tt
// on DejaVu Sans from memory (not embedded: widths and the reverse lookup
// too; embedded: names and private-use values), against FreeType opening
// the same bytes and walking its Unicode charmap. FreeType reads no glyph
// name and no advance for that; the second FreeType case also asks every
// glyph's name and advance, the work the loader must do eagerly.
#ifdef ZEP_BENCH_FREETYPE
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_util.h"
#include "fonts/fnt_ttload.h"

namespace {

const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void read_ours(benchmark::State &state, bool embedded) {
    std::string bytes = load_file(DEJAVU);
    if (bytes.empty()) return state.SkipWithError("font missing");
    bench_core bc;
    for (auto _ : state) {
        fnt_font font;
        zep_fnt_init_font(bc.core, &font);
        int r = 0;
        bool failed = zep_bas_try_all(bc.core, [&] {
            // borrowed, as FreeType's memory face borrows its bytes
            font.image = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()));
            font.image_length = bytes.size();
            tt_fontfile *tt = zep_fnt_new_tt(bc.core, &font);
            tt->embedded = embedded;
            zep_tt_set_source(tt, nullptr);
            r = zep_fnt_read_tt(tt);
            zep_fnt_delete_tt(tt);
        });
        if (failed || r != 1) return state.SkipWithError("font not read");
        benchmark::DoNotOptimize(font.gid2uni[100]);
        zep_fnt_cleanup_font(&font);
    }
}

void read_freetype(benchmark::State &state, bool names_and_advances) {
    std::string bytes = load_file(DEJAVU);
    if (bytes.empty()) return state.SkipWithError("font missing");
    FT_Library lib;
    FT_Init_FreeType(&lib);
    for (auto _ : state) {
        FT_Face face;
        if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                               0, &face))
            return state.SkipWithError("FreeType failed");
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        FT_UInt gid = 0;
        unsigned long sum = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) sum += c ^ gid;
        if (names_and_advances) {
            char name[64];
            for (FT_Long g = 0; g < face->num_glyphs; ++g) {
                FT_Fixed adv = 0;
                FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name);
                FT_Get_Advance(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE, &adv);
                sum += static_cast<unsigned char>(name[0]) + static_cast<unsigned long>(adv);
            }
        }
        benchmark::DoNotOptimize(sum);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

void BM_TtLoad_DejaVu(benchmark::State &s) { read_ours(s, false); }
void BM_TtLoad_DejaVu_Embedded(benchmark::State &s) { read_ours(s, true); }
void BM_TtLoad_DejaVu_FreeType(benchmark::State &s) { read_freetype(s, false); }
void BM_TtLoad_DejaVu_FreeTypeNamesAdvances(benchmark::State &s) { read_freetype(s, true); }
BENCHMARK(BM_TtLoad_DejaVu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TtLoad_DejaVu_Embedded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TtLoad_DejaVu_FreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TtLoad_DejaVu_FreeTypeNamesAdvances)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif
