// The CFF reader: zep_fnt_read_CFF on the bare CFF of a Noto Sans CJK
// member (CID-keyed, 65,535 glyphs) and of Nimbus Sans (name-keyed), against
// FreeType opening the same bare CFF from memory and reading every glyph's
// CID (FT_Get_CID_From_Glyph_Index) or name (FT_Get_Glyph_Name).
#ifdef ZEP_BENCH_FREETYPE
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_util.h"
#include "core/bas_util.h"
#include "fonts/fnt_cff.h"

namespace {

// Cuts the bare CFF table out of an installed font once per benchmark, before the timed loop, and
// has a reader load those same bytes afresh in each iteration. read_ours builds and tears down a
// font and its tt object per round; read_freetype opens and closes a face per round and adds up
// one value per glyph, so that the lookups are part of the time. A font that is missing or not
// readable ends the benchmark with an error in place of a time.
const char *const NOTO = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char *const NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// The "CFF " table of an OpenType font or of a collection's first member.
std::string bare_cff(const char *path) {
    const std::string f = load_file(path);
    auto u32 = [&](size_t at) {
        // A read past the end gives 0, so a short file leads to an empty result instead of an
        // access outside the string.
        return at + 4 <= f.size() ? zep_bas_get_be_ulong(reinterpret_cast<const unsigned char *>(f.data()) + at) : 0u;
    };
    // A collection header is the tag, a version and a font count, which puts the first member's
    // directory offset at byte 12; a single font has its directory at 0.
    size_t dir = f.compare(0, 4, "ttcf") == 0 ? u32(12) : 0;
    if (dir + 12 > f.size()) return {};
    // The word at dir + 4 holds the table count in its upper 16 bits and a search field in the
    // lower ones.
    unsigned n = u32(dir + 4) >> 16;
    for (unsigned i = 0; i < n; ++i) {
        size_t e = dir + 12 + 16 * static_cast<size_t>(i);
        if (e + 16 > f.size()) return {};
        if (f.compare(e, 4, "CFF ") == 0) {
            // Table offsets count from the start of the file, in a collection too, so dir is not
            // added.
            size_t off = u32(e + 8);
            size_t len = u32(e + 12);
            return off + len <= f.size() ? f.substr(off, len) : std::string();
        }
    }
    return {};
}

void read_ours(benchmark::State &state, const char *path) {
    const std::string bytes = bare_cff(path);
    if (bytes.empty()) return state.SkipWithError("font missing");
    bench_core bc;
    for (auto _ : state) {
        fnt_font font;
        zep_fnt_init_font(bc.core, &font);
        tt_fontfile *tt = nullptr;
        int ok = 0;
        // tt and ok live outside the lambda because the check, the counter and the clean-up below
        // need them.
        bool failed = zep_bas_try_all(bc.core, [&] {
            // borrowed, as FreeType's memory face borrows its bytes
            font.image = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()));
            font.image_length = bytes.size();
            tt = zep_fnt_new_tt(bc.core, &font);
            tt->embedded = 1;
            tt->inmemory = 1;
            zep_tt_set_source(tt, nullptr);
            ok = zep_fnt_read_CFF(tt);
        });
        if (failed || !ok) return state.SkipWithError("font not read");
        benchmark::DoNotOptimize(tt->num_glyphs);
        zep_fnt_delete_tt(tt);
        zep_fnt_cleanup_font(&font);
    }
}

void read_freetype(benchmark::State &state, const char *path, bool cid) {
    const std::string bytes = bare_cff(path);
    if (bytes.empty()) return state.SkipWithError("font missing");
    FT_Library lib;
    FT_Init_FreeType(&lib);
    for (auto _ : state) {
        FT_Face face;
        if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &face))
            return state.SkipWithError("FreeType refused the font");
        unsigned sum = 0;
        char name[64];
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            if (cid) {
                FT_UInt c = 0;
                FT_Get_CID_From_Glyph_Index(face, static_cast<FT_UInt>(g), &c);
                sum += c;
            } else {
                // The name is cut to fit the buffer, which does no harm as just its first byte
                // enters the sum.
                FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name);
                sum += static_cast<unsigned char>(name[0]);
            }
        }
        benchmark::DoNotOptimize(sum);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

}  // namespace

BENCHMARK_CAPTURE(read_ours, noto_cjk_cid, NOTO)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read_freetype, noto_cjk_cid, NOTO, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read_ours, nimbus_names, NIMBUS)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read_freetype, nimbus_names, NIMBUS, false)->Unit(benchmark::kMicrosecond);

#endif
