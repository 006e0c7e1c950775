// The glyph-mapping rules each document open builds: the 21 built-in rules
// (their two code lists read again for every document; glyph lists and
// encodings stay loaded in the handle) and two user rules, against the
// standard library splitting the same user rules and code-list texts into
// maps. The peer does less (no encodings, no rule records): the ratio says
// what the per-open set-up costs next to plain text handling.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "engine/zep_docrules.h"

namespace {

char rule1[] = "fontname={My Font*} fonttype=TrueType forceencoding={macroman winansi} "
               "glyphrule={prefix=g base=hex encoding=macroman} override=false";
char rule2[] = "fontname=T* glyphlist=__tex__builtin__ condition=allfonts";
char *rules[] = {rule1, rule2};

void BM_FillPdffont_Zep(benchmark::State &state) {
    ZEP *p = ZEP_new();
    if (!p) std::abort();
    for (auto _ : state) {
        fnt_pdffont settings = p->fontsettings;
        if (zep_bas_try_all(p->core, [&] { zep_fill_pdffont(p, &settings, "winansi", rules, 2); })) std::abort();
        benchmark::DoNotOptimize(settings.rules);
        zep_fnt_cleanup_pdffont(&settings, 1);
    }
    ZEP_delete(p);
}
BENCHMARK(BM_FillPdffont_Zep)->Unit(benchmark::kMicrosecond);

void BM_FillPdffont_StdMaps(benchmark::State &state) {
    const std::string lists[] = {
        "0x6C 0x2022\n0x6E 0x2022\n0x77 0x2022\n0x9E 0x2022\n0x9F 0x2022\n0xA0 0x2022\n0xA7 0x2022\n"
        "0xD8 0x2023\n0xA1 0x25E6\n",
        "0x0078 0x2022\n0x0079 0x2022\n0x007A 0x2022\n0x0082 0x2022\n0x0083 0x2022\n0x0084 0x2022\n"
        "0x008A 0x2022\n0x00BE 0x2023\n0x007B 0x25E6\n"};
    for (auto _ : state) {
        std::map<long, long> codes[2];
        for (int i = 0; i < 2; ++i) {
            std::istringstream in(lists[i]);
            std::string a, b;
            while (in >> a >> b) codes[i][std::stol(a, nullptr, 16)] = std::stol(b, nullptr, 16);
        }
        std::map<std::string, std::string> opts[2];
        for (int i = 0; i < 2; ++i) {
            std::istringstream in(rules[i]);
            std::string item;
            while (in >> item) {
                const size_t eq = item.find('=');
                opts[i][item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
            }
        }
        benchmark::DoNotOptimize(codes);
        benchmark::DoNotOptimize(opts);
    }
}
BENCHMARK(BM_FillPdffont_StdMaps)->Unit(benchmark::kMicrosecond);

}  // namespace
