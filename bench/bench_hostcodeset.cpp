// Host code sets: ZEP_convert_to_unicode of 1 MB of EUC-JP (no code-page
// table, so the host's iconv) against a plain iconv(3) loop over the same
// bytes; colour keywords by binary search against a hash map.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "bench/bench_util.h"
#include "engine/zep_rgb.h"
#include "zep.h"

namespace {

const std::string &eucjp() {
    static const std::string text = [] {
        std::string utf8;
        while (utf8.size() < 1500000) utf8 += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 text, ";
        iconv_t cd = iconv_open("EUC-JP", "UTF-8");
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
        size_t room = 4 * t.size() + 4;
        std::unique_ptr<char[]> out(new char[room]);
        char *ip = const_cast<char *>(t.data()), *op = out.get();
        size_t il = t.size(), ol = room;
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
#include "engine/zep_rgb_web_table.inc"
};

const int probes[] = {0x000000, 0x00FFFF, 0x808080, 0x123456, 0xFF00FF, 0xFFFFFF, 0x6495ED, 0xABCDEF};

void BM_rgb_webname(benchmark::State &state) {
    for (auto _ : state)
        for (int v : probes) benchmark::DoNotOptimize(zep_get_rgb_webname(v));
}
BENCHMARK(BM_rgb_webname);

void BM_rgb_webname_unordered_map(benchmark::State &state) {
    std::unordered_map<int, const char *> m;
    for (const web_row &w : web_table) m.emplace(w.rgb, w.name);
    for (auto _ : state)
        for (int v : probes) {
            auto it = m.find(v);
            benchmark::DoNotOptimize(it == m.end() ? nullptr : it->second);
        }
}
BENCHMARK(BM_rgb_webname_unordered_map);

}  // namespace
