// Host code sets: ZEP_convert_to_unicode of 1 MB of EUC-JP (no code-page
// table, so the host's iconv) against a plain iconv(3) loop over the same
// bytes; colour keywords by binary search against a hash map; a character
// record through the flat .NET entry against the plain function.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "bench/bench_util.h"
#include "engine/zep_rgb.h"
#include "tests/support/pdf_fixture.h"
#include "zep.h"

namespace {

// Measures three unrelated library paths, each next to a cheaper or plainer way to the same
// result. The conversion pair shares one static EUC-JP text, made by converting repeated UTF-8 and
// cutting it to size, and both sides report input bytes. The colour pair looks up the same probe
// values. The character benchmarks each own a char_page, which hands out one chunk per iteration
// and reopens its page when the text runs out; they differ only in how the record is fetched
// afterwards.
const std::string &eucjp() {
    static const std::string text = [] {
        std::string utf8;
        while (utf8.size() < 1500000) utf8 += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 text, ";
        iconv_t cd = iconv_open("EUC-JP", "UTF-8");
        // The UTF-8 length is enough room: the Japanese characters shrink from three bytes to two
        // and ASCII stays at one. Each 22-byte repeat becomes 17 bytes, so about 1,159,000 bytes
        // come out and the resize to 1 << 20 below only ever cuts.
        std::string out(utf8.size(), '\0');
        char *ip = utf8.data(), *op = out.data();
        size_t il = utf8.size(), ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        out.resize(out.size() - ol);
        out.resize(1 << 20);
        // the cut may split a character: end on ASCII
        while (static_cast<unsigned char>(out.back()) >= 0x80) out.pop_back();
        return out;
    }();
    return text;
}

void BM_zep_convert_to_unicode_eucjp(benchmark::State &state) {
    ZEP *p = ZEP_new();
    const std::string &t = eucjp();
    for (auto _ : state) {
        int len = 0;
        const char *out =
            ZEP_convert_to_unicode(p, "EUC-JP", t.data(), static_cast<int>(t.size()), &len, "outputformat=utf16");
        benchmark::DoNotOptimize(out);
    }
    ZEP_delete(p);
    set_bytes(state, t.size());
}
BENCHMARK(BM_zep_convert_to_unicode_eucjp);

void BM_iconv_eucjp(benchmark::State &state) {
    const std::string &t = eucjp();
    iconv_t cd = iconv_open("UTF-16LE", "EUC-JP");
    for (auto _ : state) {
        // An ASCII byte grows to two bytes and a two-byte character stays at two, so this room is
        // ample. The buffer is allocated inside the loop and is part of the measured time.
        size_t room = 4 * t.size() + 4;
        std::unique_ptr<char[]> out(new char[room]);
        char *ip = const_cast<char *>(t.data()), *op = out.get();
        size_t il = t.size(), ol = room;
        // The descriptor is reused across iterations, so this call puts it back into its initial
        // state first.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(out.get());
    }
    iconv_close(cd);
    set_bytes(state, t.size());
}
BENCHMARK(BM_iconv_eucjp);

struct web_row {
    int rgb;
    const char *name;
};
const web_row web_table[] = {
#include "generated/engine/zep_rgb_web_table.inc"
};

const int probes[] = {0x000000, 0x00FFFF, 0x808080, 0x123456, 0xFF00FF, 0xFFFFFF, 0x6495ED, 0xABCDEF};

// One iteration does all eight probes, so the reported time is for eight lookups; the map peer
// does the same.
void BM_rgb_webname(benchmark::State &state) {
    for (auto _ : state)
        for (int v : probes) benchmark::DoNotOptimize(zep_get_rgb_webname(v));
}
BENCHMARK(BM_rgb_webname);

void BM_rgb_webname_unordered_map(benchmark::State &state) {
    std::unordered_map<int, const char *> m;
    // emplace keeps the first row when two names share a colour value.
    for (const web_row &w : web_table) m.emplace(w.rgb, w.name);
    for (auto _ : state)
        for (int v : probes) {
            auto it = m.find(v);
            benchmark::DoNotOptimize(it == m.end() ? nullptr : it->second);
        }
}
BENCHMARK(BM_rgb_webname_unordered_map);

// One page whose text run has 10,000 glyphs. At glyph granularity each
// chunk is one glyph with one character record, so every iteration takes a
// chunk; the text-only case is the part to subtract.
struct char_page {
    ZEP *p = ZEP_new();
    std::string pdf;  // the memfile's bytes
    // -1 means not opened yet; reopen() relies on it to avoid closing a page on its first call.
    int doc = -1, page = -1;
    char_page() {
        // At size 1 an "a" in Helvetica is 0.556 units wide, so the run ends near x = 5570, inside
        // the 6000-unit page below.
        const std::string run = "BT /F1 1 Tf 10 10 Td (" + std::string(10000, 'a') + ") Tj ET";
        pdf_fixture f;
        // The references in these bodies count on the objects being numbered from 1 in the order
        // they are added.
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6000 800] /Contents 4 0 R "
              "/Resources << /Font << /F1 5 0 R >> >> >>");
        f.add_stream("<< >>", run);
        f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        f.set_trailer("/Root 1 0 R");
        pdf = f.build();
        ZEP_create_memfile(p, "c.pdf", 0, pdf.data(), pdf.size(), "");
        doc = ZEP_open_document(p, "c.pdf", 0, "");
        reopen();
    }
    void reopen() {
        if (page >= 0) ZEP_close_page(p, page);
        page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        // The constructor also comes through here and has no benchmark state to report to, so a
        // failure ends the program.
        if (page < 0) {
            std::fprintf(stderr, "bench: the character page does not open: %s\n", ZEP_get_errmsg(p));
            std::abort();
        }
    }
    // the next chunk; the page again after its last
    void next_chunk(benchmark::State &state) {
        int len = 0;
        if (ZEP_get_text(p, page, &len)) return;
        // Opening a page is far dearer than taking a chunk, so the timer stops for it.
        state.PauseTiming();
        reopen();
        state.ResumeTiming();
        // A freshly opened page must give text at once; otherwise every further iteration would
        // measure nothing but reopening.
        if (!ZEP_get_text(p, page, &len)) state.SkipWithError("no text on the character page");
    }
    // The body runs before the members are destroyed, so the handle goes while the bytes in pdf
    // still exist.
    ~char_page() { ZEP_delete(p); }
    // A copy would delete the same handle a second time.
    char_page(const char_page &) = delete;
    char_page &operator=(const char_page &) = delete;
};

void BM_get_text_glyph(benchmark::State &state) {
    char_page cp;
    for (auto _ : state) cp.next_chunk(state);
}
BENCHMARK(BM_get_text_glyph);

void BM_get_text_glyph_char_info(benchmark::State &state) {
    char_page cp;
    for (auto _ : state) {
        cp.next_chunk(state);
        const zep_char_info *ci = ZEP_get_char_info(cp.p, cp.page);
        benchmark::DoNotOptimize(ci);
    }
}
BENCHMARK(BM_get_text_glyph_char_info);

void BM_get_text_glyph_char_info_csharp(benchmark::State &state) {
    char_page cp;
    zep_char_info buffer;
    int exc = 0;
    for (auto _ : state) {
        cp.next_chunk(state);
        benchmark::DoNotOptimize(ZEP_get_char_info_csharp(&exc, cp.p, cp.page, &buffer));
        benchmark::DoNotOptimize(buffer);
    }
    // Looked at once after the loop, which keeps the test out of the measured time.
    if (exc) state.SkipWithError("the flat entry raised");
}
BENCHMARK(BM_get_text_glyph_char_info_csharp);

}  // namespace
