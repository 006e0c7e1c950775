// Unicode-to-GID lookups of the font record for every code point of DejaVu
// Sans and of Noto Sans CJK (the record's tables filled by walking
// FreeType's charmap), against FreeType's FT_Get_Char_Index on the same faces.
#ifdef ZEP_BENCH_FREETYPE
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "fonts/fnt_unicode.h"

namespace {

// Loads a face, copies its charmap into a font record and keeps the list of mapped code points, so
// that both lookups can be timed on identical input. The constructor does all the work, including
// a comparison of each answer with FreeType's, and sets ok only at its very end. lookups() refuses
// to time a face whose ok is false. One instance per font lives in a function-local static, shared
// by the two benchmarks of that font.
struct face_tables {
    bench_core bc;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    fnt_font font;
    std::vector<int> codes;
    bool ok = false;

    face_tables(const char *path, long member) {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, member, &face)) return;
        zep_fnt_init_font(bc.core, &font);
        font.glyph_count = static_cast<int32_t>(face->num_glyphs);
        FT_UInt gid = 0;
        bool failed = zep_bas_try_all(bc.core, [&] {
            zep_fnt_alloc_arrays(&font, FNT_A_DIRECT | FNT_A_INTERVALS);
            // FreeType sets gid to 0 when the charmap is exhausted, which ends the loop; a face
            // without mapped characters ends it at once.
            for (FT_ULong u = FT_Get_First_Char(face, &gid); gid != 0; u = FT_Get_Next_Char(face, u, &gid)) {
                zep_fnt_insert_unicode(&font, static_cast<int>(u), static_cast<int>(gid), 1);
                codes.push_back(static_cast<int>(u));
            }
            // Has to follow the last insert and come before the first lookup below.
            zep_fnt_prepare_unicodetab(&font);
        });
        if (failed) return;
        // A single differing glyph leaves ok false, so a fast but wrong table is never timed.
        for (int u : codes)
            if (zep_fnt_unicode2gid(&font, u) != static_cast<int>(FT_Get_Char_Index(face, static_cast<FT_ULong>(u))))
                return;
        ok = true;
    }
    ~face_tables() {
        zep_fnt_cleanup_font(&font);
        // The face goes before its library, because FT_Done_FreeType also destroys the faces still
        // open in it.
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

face_tables &dejavu() {
    static face_tables t("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0);
    return t;
}

face_tables &noto() {
    static face_tables t("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0);
    return t;
}

void lookups(benchmark::State &state, face_tables &t, bool zep) {
    if (!t.ok) {
        state.SkipWithError("font missing, or the tables disagree with FreeType");
        return;
    }
    for (auto _ : state) {
        // Unsigned, so that the sum over a large font may wrap without undefined behaviour.
        unsigned sum = 0;
        // The choice is made once per pass, outside the inner loops, so it adds nothing to the
        // single lookup.
        if (zep)
            for (int u : t.codes) sum += static_cast<unsigned>(zep_fnt_unicode2gid(&t.font, u));
        else
            for (int u : t.codes) sum += FT_Get_Char_Index(t.face, static_cast<FT_ULong>(u));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.codes.size()));
    state.counters["intervals"] = t.font.interval_count;
    state.counters["codes"] = static_cast<double>(t.codes.size());
}

void BM_Unicode2Gid_DejaVuSans(benchmark::State &s) { lookups(s, dejavu(), true); }
void BM_FTGetCharIndex_DejaVuSans(benchmark::State &s) { lookups(s, dejavu(), false); }
void BM_Unicode2Gid_NotoSansCJK(benchmark::State &s) { lookups(s, noto(), true); }
void BM_FTGetCharIndex_NotoSansCJK(benchmark::State &s) { lookups(s, noto(), false); }
BENCHMARK(BM_Unicode2Gid_DejaVuSans);
BENCHMARK(BM_FTGetCharIndex_DejaVuSans);
BENCHMARK(BM_Unicode2Gid_NotoSansCJK);
BENCHMARK(BM_FTGetCharIndex_NotoSansCJK);

}  // namespace
#endif
