// The sfnt reader: opening DejaVu Sans and a Noto Sans CJK collection member
// from memory with every table read, against FreeType's FT_New_Memory_Face
// with FT_Select_Charmap; lookups of every code through format 4 (Liberation
// Sans) and of every group code through format 12 (DejaVu Sans), against
// FT_Get_Char_Index with the same charmap.
#ifdef ZEP_BENCH_FREETYPE
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "fonts/fnt_truetype.h"

namespace {

// The opening benchmarks load a font file once and then, in each iteration, build and tear down a
// reader over those bytes, on our side through the struct opened and on the other through an
// FT_Face. The lookup benchmarks open the font once, outside the timing, and run a prepared list
// of codes through it. Both lookup sides take that list from codes_of, so they answer the same
// questions. A file that is missing or cannot be read ends the benchmark with an error instead of
// a figure.
const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char *const NOTO = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// One font record with a reader over bytes, every table read.
struct opened {
    bas_core *core;
    fnt_font font;
    // Stays null if the failure comes before the reader exists; the destructor tests for that.
    tt_fontfile *tt = nullptr;
    // Set as the last step of the reading sequence, so a partly read font never counts as opened.
    bool ok = false;
    // The font record points into bytes, so that string must outlive this object. The face is null
    // for the plain font files and ":2" for the collection.
    opened(bas_core *c, const std::string &bytes, const char *face) : core(c) {
        zep_fnt_init_font(core, &font);
        // Errors are caught here so that the constructor always completes after one. A constructor
        // left by an exception would not have its destructor run, and the reader and font record
        // would stay behind.
        bool failed = zep_bas_try_all(core, [&] {
            // borrowed, as FreeType's memory face borrows its bytes
            font.image = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()));
            font.image_length = bytes.size();
            tt = zep_fnt_new_tt(core, &font);
            tt->facename = face;
            zep_tt_set_source(tt, nullptr);
            // The offset table comes first, and any result but 1 ends the sequence without an
            // error being raised; ok then remains false.
            if (zep_fnt_read_offset_tab(tt) != 1) return;
            zep_fnt_identify_glyphtype(tt);
            zep_tt_get_tab_head(tt);
            zep_tt_get_tab_hhea(tt);
            zep_tt_get_tab_maxp(tt);
            zep_tt_get_tab_hmtx(tt);
            zep_tt_get_tab_cmap(tt);
            zep_tt_get_tab_OS_2(tt);
            zep_tt_get_tab_post(tt);
            zep_tt_get_tab_name(tt);
            zep_tt_get_tab_PCLT(tt);
            zep_fnt_set_tt_fontvalues(tt);
            ok = true;
        });
        // Joins the two ways to fail: an early return leaves ok false, a caught error sets failed.
        ok = ok && !failed;
    }
    ~opened() {
        // The reader goes before the font record it was created on.
        if (tt) zep_fnt_delete_tt(tt);
        zep_fnt_cleanup_font(&font);
    }
};

void open_ours(benchmark::State &state, const char *path, const char *face) {
    std::string bytes = load_file(path);
    if (bytes.empty()) return state.SkipWithError("font missing");
    bench_core bc;
    for (auto _ : state) {
        // The object lives for one iteration, so its cleanup is timed too, as FT_Done_Face is on
        // the FreeType side.
        opened o(bc.core, bytes, face);
        if (!o.ok) return state.SkipWithError("font not read");
        benchmark::DoNotOptimize(o.font.ascender);
    }
}

void open_freetype(benchmark::State &state, const char *path, int index) {
    std::string bytes = load_file(path);
    if (bytes.empty()) return state.SkipWithError("font missing");
    FT_Library lib;
    // The library is set up once outside the loop; only the work per face is measured.
    FT_Init_FreeType(&lib);
    for (auto _ : state) {
        FT_Face face;
        if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                               index, &face))
            return state.SkipWithError("FreeType failed");
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        benchmark::DoNotOptimize(face->ascender);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

void BM_SfntOpen_DejaVu(benchmark::State &s) { open_ours(s, DEJAVU, nullptr); }
void BM_SfntOpen_DejaVu_FreeType(benchmark::State &s) { open_freetype(s, DEJAVU, 0); }
void BM_SfntOpen_NotoMember(benchmark::State &s) { open_ours(s, NOTO, ":2"); }
void BM_SfntOpen_NotoMember_FreeType(benchmark::State &s) { open_freetype(s, NOTO, 2); }
BENCHMARK(BM_SfntOpen_DejaVu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfntOpen_DejaVu_FreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfntOpen_NotoMember)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfntOpen_NotoMember_FreeType)->Unit(benchmark::kMicrosecond);

// The codes a lookup run covers: 1..0xFFFF for format 4, the group codes
// for format 12.
std::vector<uint32_t> codes_of(const opened &o) {
    std::vector<uint32_t> codes;
    // Group ends are inclusive, so a group from 65 to 90 adds 26 codes. Without a format 12 table
    // the list holds 65535 codes, as 0 is left out.
    if (o.tt->cmap->f12) {
        for (uint32_t g = 0; g < o.tt->cmap->f12->ngroups; ++g)
            for (uint32_t c = o.tt->cmap->f12->groups[g].start; c <= o.tt->cmap->f12->groups[g].end; ++c)
                codes.push_back(c);
    } else {
        for (uint32_t c = 1; c <= 0xFFFF; ++c) codes.push_back(c);
    }
    return codes;
}

void lookup_ours(benchmark::State &state, const char *path) {
    std::string bytes = load_file(path);
    if (bytes.empty()) return state.SkipWithError("font missing");
    bench_core bc;
    opened o(bc.core, bytes, nullptr);
    if (!o.ok) return state.SkipWithError("font not read");
    std::vector<uint32_t> codes = codes_of(o);
    // The format is not passed in: it follows from the tables the font has, so the choice of font
    // file decides which lookup is measured.
    const bool f12 = o.tt->cmap->f12 != nullptr;
    for (auto _ : state) {
        long sum = 0;
        // The choice is made once per pass rather than once per code. The cast to 16 bits in the
        // second branch loses nothing, because the codes then end at 0xFFFF.
        if (f12)
            for (uint32_t c : codes) sum += tt_get_gid_by_cmap12(o.tt, c);
        else
            for (uint32_t c : codes) sum += tt_get_gid_by_win_cmap(o.tt, static_cast<uint16_t>(c), 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(codes.size()));
}

void lookup_freetype(benchmark::State &state, const char *path, int pid, int eid, int format) {
    std::string bytes = load_file(path);
    if (bytes.empty()) return state.SkipWithError("font missing");
    bench_core bc;
    // Our reader is opened here only to derive the code list; the timed loop uses FreeType alone.
    opened o(bc.core, bytes, nullptr);
    if (!o.ok) return state.SkipWithError("font not read");
    std::vector<uint32_t> codes = codes_of(o);
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte *>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0,
                       &face);
    // The charmap is picked by platform, encoding and subtable format together, because
    // FT_Select_Charmap takes just an encoding and could settle on a subtable of another format.
    // The callers ask for 3, 1, 4 and 3, 10, 12.
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap cm = face->charmaps[i];
        if (cm->platform_id == pid && cm->encoding_id == eid && FT_Get_CMap_Format(cm) == format)
            FT_Set_Charmap(face, cm);
    }
    for (auto _ : state) {
        long sum = 0;
        for (uint32_t c : codes) sum += static_cast<long>(FT_Get_Char_Index(face, c));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(codes.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

void BM_SfntLookup_Format4(benchmark::State &s) { lookup_ours(s, LIBERATION); }
void BM_SfntLookup_Format4_FreeType(benchmark::State &s) { lookup_freetype(s, LIBERATION, 3, 1, 4); }
void BM_SfntLookup_Format12(benchmark::State &s) { lookup_ours(s, DEJAVU); }
void BM_SfntLookup_Format12_FreeType(benchmark::State &s) { lookup_freetype(s, DEJAVU, 3, 10, 12); }
BENCHMARK(BM_SfntLookup_Format4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfntLookup_Format4_FreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfntLookup_Format12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfntLookup_Format12_FreeType)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif
