// CMaps: parsing every CMap of poppler-data and looking up 10^6 codes in
// 90ms-RKSJ-H and UniJIS-UTF16-H, against MuPDF's pdf_load_cmap and
// pdf_decode_cmap + pdf_lookup_cmap over the same bytes in the same run.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_resource.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"

#ifdef ZEP_BENCH_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace {

using zep_bas_detail::bench_core;

// Reads the CMap files below this directory into memory once, then times parsing them all and
// looking codes up in two of them. env() holds one shared core and stack with the maps loaded;
// code_stream lists a map's codes through it, so the MuPDF lookups too run on codes taken from
// that stack. Benchmarks over the files must test cmap_files() for empty before they call env(),
// whose constructor walks the directory and would throw if it were missing. The full-range
// benchmarks need neither, as they generate their text and use a context of their own.
const char *const cmap_dir = "/usr/share/poppler/cMap";

struct cmap_file {
    std::string name, text;
    int kind;
};

// Fills the list at the first call. Without the directory it stays empty, which callers take as
// the sign to skip.
const std::vector<cmap_file> &cmap_files() {
    static std::vector<cmap_file> files;
    if (files.empty() && std::filesystem::is_directory(cmap_dir)) {
        for (const auto &e : std::filesystem::recursive_directory_iterator(cmap_dir)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            cmap_file f{e.path().filename().string(), ss.str(), 0};
            // Matches beginbfchar as well as beginbfrange, the operators that map to Unicode. Of
            // those files, one named like Adobe-Japan1-UCS2 is keyed by CID and the others by
            // character code; a file with neither operator keeps kind 0.
            if (f.text.find("beginbf") != std::string::npos)
                f.kind = f.name.rfind("Adobe-", 0) == 0 ? fnt_cid2unicode : fnt_code2unicode;
            files.push_back(std::move(f));
        }
    }
    return files;
}

// A core whose stack holds every CMap (so that usecmap finds its parent).
struct cmap_env {
    // Declared before stack and destroyed after the destructor body has run, so the core outlives
    // the stack that was made from it.
    bench_core bc;
    fnt_cmapstack *stack;
    cmap_env() {
        zep_fnt_register_errtab(bc.core);
        stack = zep_fnt_new_cmapstack(bc.core);
        const std::string upr = "/tmp/zep_bench_cmaps.upr";
        std::ofstream out(upr);
        // Writes a resource list with one name=path line per file, by which a CMap can be found
        // from its name alone.
        out << ".\nCMap\n";
        for (const auto &e : std::filesystem::recursive_directory_iterator(cmap_dir))
            if (e.is_regular_file()) out << e.path().filename().string() << "=" << e.path().string() << "\n";
        out << ".\n";
        // Flushes the list to disk before the core is pointed at it.
        out.close();
        zep_bas_set_resourcefile(bc.core, upr.c_str());
        // The directory order may put a map before the parent it names, so the resource list has
        // to be in place before this loop starts.
        for (const auto &f : cmap_files()) zep_bas_detail::load_cmap_trusted(stack, f.name.c_str(), f.kind);
    }
    ~cmap_env() { zep_fnt_delete_cmapstack(stack); }
};

cmap_env &env() {
    static cmap_env e;
    return e;
}

// 10^6 codes drawn from the codes the CMap defines, as one byte string.
std::string code_stream(const char *name) {
    cmap_env &e = env();
    const int idx = zep_fnt_load_cmap(e.stack, name, fnt_code2cid);
    std::vector<std::string> codes;
    for (int i = 0;; ++i) {
        unsigned char code[4];
        int len = 0;
        // The first call passes -1 and later ones 0, so the enumeration starts once and then
        // continues until a negative result ends it.
        if (zep_fnt_get_cmap_nextcid(e.bc.core, e.stack, idx, i ? 0 : -1, code, &len, nullptr, nullptr) < 0) break;
        codes.emplace_back(reinterpret_cast<char *>(code), static_cast<size_t>(len));
    }
    // The fixed seed gives both libraries the same sequence of codes, and gives it again in each
    // run.
    std::mt19937 rng(42);
    std::string s;
    // Codes may differ in length, so the string has a million codes but not a known number of
    // bytes. The map must define at least one code, or the modulo has no valid divisor.
    for (int i = 0; i < 1000000; ++i) s += codes[rng() % codes.size()];
    return s;
}

void BM_CmapParseAll_Zep(benchmark::State &state) {
    if (cmap_files().empty()) return state.SkipWithError("poppler-data missing");
    // Built ahead of the loop, so loading the maps into the stack is not timed.
    cmap_env &e = env();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &f : cmap_files()) {
            // Each parse gets a fresh record that is cleaned up straight after, so no round finds
            // a result of an earlier one; the shared stack serves to resolve parents.
            fnt_cmap rec;
            zep_fnt_init_cmap(e.bc.core, &rec, f.name.c_str(), f.kind);
            benchmark::DoNotOptimize(
                fnt_parse_cmap(e.bc.core, e.stack, f.text.data(), f.text.size(), f.kind, &rec, f.name.c_str()));
            zep_fnt_cleanup_cmap(e.bc.core, &rec);
            bytes += f.text.size();
        }
    }
    // bytes has been added up over the iterations already and must not be multiplied by their
    // number, unlike the item counts of the lookups.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CmapParseAll_Zep)->Unit(benchmark::kMillisecond);

// A ToUnicode map of N bfranges over every two-byte code (a 1 KB file at
// N = 50). Target: N = 50 costs at most twice N = 1; each code is expanded
// once, whatever the number of ranges over it.
std::string full_ranges(int n) {
    std::string s = std::to_string(n) + " beginbfrange\n";
    char line[40];
    for (int i = 0; i < n; ++i) {
        // Each range starts 7 higher than the one before, so the ranges disagree on every code:
        // <0000> goes to 4E00 in the first and to 4F57 in the fiftieth (i = 49).
        std::snprintf(line, sizeof line, "<0000> <FFFF> <%04X>\n", 0x4E00 + 7 * i);
        s += line;
    }
    return s + "endbfrange\n";
}

void BM_CmapFullRanges_Zep(benchmark::State &state) {
    const std::string text = full_ranges(static_cast<int>(state.range(0)));
    bench_core bc;
    zep_fnt_register_errtab(bc.core);
    fnt_cmapstack *stack = zep_fnt_new_cmapstack(bc.core);
    for (auto _ : state) {
        fnt_cmap *c = zep_fnt_load_tounicode_cmap(stack, "T", text.data(), text.size());
        benchmark::DoNotOptimize(c);
        // The loaded map belongs to the caller here: its contents are cleaned up first, then the
        // record itself is freed.
        if (c) {
            zep_fnt_cleanup_cmap(bc.core, c);
            zep_bas_free(bc.core, c);
        }
    }
    zep_fnt_delete_cmapstack(stack);
}
BENCHMARK(BM_CmapFullRanges_Zep)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

void lookup_zep(benchmark::State &state, const char *name) {
    if (cmap_files().empty()) return state.SkipWithError("poppler-data missing");
    cmap_env &e = env();
    const std::string s = code_stream(name);
    const fnt_cmap *c = zep_fnt_get_cmap(e.stack, zep_fnt_load_cmap(e.stack, name, fnt_code2cid));
    const auto *b = reinterpret_cast<const unsigned char *>(s.data());
    for (auto _ : state) {
        size_t pos = 0;
        long sum = 0;
        while (pos < s.size()) {
            const int cid = zep_fnt_get_cmap_cid(e.stack, c, b, &pos, s.size());
            // Steps over one byte after a failed lookup, so the loop reaches the end even if the
            // call left pos where it was.
            if (cid < 0) ++pos;
            sum += cid;
        }
        benchmark::DoNotOptimize(sum);
    }
    // The factor must equal the number of codes that code_stream draws.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
}
void BM_CmapLookup_Zep_90msRKSJ(benchmark::State &state) { lookup_zep(state, "90ms-RKSJ-H"); }
void BM_CmapLookup_Zep_UniJISUTF16(benchmark::State &state) { lookup_zep(state, "UniJIS-UTF16-H"); }
BENCHMARK(BM_CmapLookup_Zep_90msRKSJ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmapLookup_Zep_UniJISUTF16)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
struct mu_ctx {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~mu_ctx() { fz_drop_context(ctx); }
};

// Returns null when MuPDF raises an error. The always block drops the stream on both paths, and
// the stream only borrows text, which has to live until then.
pdf_cmap *mu_load(fz_context *ctx, const std::string &text) {
    fz_stream *st = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    pdf_cmap *c = nullptr;
    fz_try(ctx) { c = pdf_load_cmap(ctx, st); }
    fz_always(ctx) { fz_drop_stream(ctx, st); }
    fz_catch(ctx) { c = nullptr; }
    return c;
}

void BM_CmapParseAll_MuPDF(benchmark::State &state) {
    if (cmap_files().empty()) return state.SkipWithError("poppler-data missing");
    mu_ctx m;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &f : cmap_files()) {
            pdf_cmap *c = mu_load(m.ctx, f.text);
            benchmark::DoNotOptimize(c);
            if (c) pdf_drop_cmap(m.ctx, c);
            bytes += f.text.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CmapParseAll_MuPDF)->Unit(benchmark::kMillisecond);

void BM_CmapFullRanges_MuPDF(benchmark::State &state) {
    // Names the map in its text, where the other benchmark passes T as an argument.
    const std::string text = "/CMapName /T def " + full_ranges(static_cast<int>(state.range(0)));
    mu_ctx m;
    for (auto _ : state) {
        pdf_cmap *c = mu_load(m.ctx, text);
        benchmark::DoNotOptimize(c);
        if (c) pdf_drop_cmap(m.ctx, c);
    }
}
BENCHMARK(BM_CmapFullRanges_MuPDF)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

void lookup_mupdf(benchmark::State &state, const char *name) {
    if (cmap_files().empty()) return state.SkipWithError("poppler-data missing");
    const std::string s = code_stream(name);
    mu_ctx m;
    pdf_cmap *c = nullptr;
    // Parses just the map asked for, ahead of the timed loop.
    for (const auto &f : cmap_files())
        if (f.name == name) c = mu_load(m.ctx, f.text);
    if (!c) return state.SkipWithError("MuPDF could not load the CMap");
    auto *b = reinterpret_cast<unsigned char *>(const_cast<char *>(s.data()));
    for (auto _ : state) {
        size_t pos = 0;
        long sum = 0;
        while (pos < s.size()) {
            unsigned int cpt = 0;
            const int n = pdf_decode_cmap(c, b + pos, b + s.size(), &cpt);
            // Moves on by the length of the decoded code, and by at least one byte so that the
            // loop ends.
            pos += static_cast<size_t>(n > 0 ? n : 1);
            sum += pdf_lookup_cmap(c, cpt);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000000);
    // The map must go before m, whose destructor drops the context it was allocated in.
    pdf_drop_cmap(m.ctx, c);
}
void BM_CmapLookup_MuPDF_90msRKSJ(benchmark::State &state) { lookup_mupdf(state, "90ms-RKSJ-H"); }
void BM_CmapLookup_MuPDF_UniJISUTF16(benchmark::State &state) { lookup_mupdf(state, "UniJIS-UTF16-H"); }
BENCHMARK(BM_CmapLookup_MuPDF_90msRKSJ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmapLookup_MuPDF_UniJISUTF16)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
