// Option-list parsing, the cost of a log call that writes nothing, and an
// interrupt tick: all three sit on hot paths.
#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "zep.h"

namespace {

// Each benchmark sets up its state once and repeats one small library call in the timed loop. The
// two parser benchmarks share the tables below and free each result inside the loop, so they time
// parsing and cleanup together. The three logging benchmarks make nearly the same call and differ
// in the options set beforehand and in the logging class passed. The last two time an interrupt
// tick with callbacks that do nothing and a call through the public handle.
const bas_keyword formats[] = {{"utf8", 5}, {"utf16", 7}, {"utf32", 10}, {nullptr, 0}};
// The parser gets no row count, so the row with a null name ends the table, as the null keyword
// ends formats.
const bas_optdef table[] = {
    {"outputformat", bas_opt_keyword, 0, 1, 1, 0, 0, formats},
    {"timeout", bas_opt_integer, 0, 1, 1, 0, 2147483647, nullptr},
    {"searchpath", bas_opt_string, 0, 1, 128, 0, 1024, nullptr},
    {"objorient", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"scale", bas_opt_scalar, BAS_OPT_PERCENT, 1, 4, -1e6, 1e6, nullptr},
    {"binding", bas_opt_string, 0, 1, 1, 0, 1024, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

void BM_parse_optionlist(benchmark::State &state) {
    bench_core b;
    // The inner braces keep "/opt/with space" as one value despite its space, so searchpath gets
    // two values. The scale list has four, as many as its row allows.
    const char *list = "outputformat=utf16 timeout=30 searchpath={/usr/share/a {/opt/with space}} "
                       "noobjorient scale={1 50% 2.5 -3} binding={C++}";
    for (auto _ : state) {
        bas_resopt *ro = zep_bas_parse_optionlist(b.core, list, table, 1);
        benchmark::DoNotOptimize(ro);
        zep_bas_cleanup_optionlist(b.core, ro);
    }
}
BENCHMARK(BM_parse_optionlist);

void BM_parse_empty_optionlist(benchmark::State &state) {
    bench_core b;
    for (auto _ : state) {
        bas_resopt *ro = zep_bas_parse_optionlist(b.core, "", table, 1);
        benchmark::DoNotOptimize(ro);
        zep_bas_cleanup_optionlist(b.core, ro);
    }
}
BENCHMARK(BM_parse_empty_optionlist);

void BM_logg_off(benchmark::State &state) {
    bench_core b;
    int i = 0;
    for (auto _ : state) zep_bas_logg_cond(b.core, 1, bas_lc_font, "\tglyph %d\n", ++i);
}
BENCHMARK(BM_logg_off);

void BM_logg_class_off(benchmark::State &state) {
    bench_core b;
    // Sets the same options as BM_logg_line, so the class passed to the call, bas_lc_font here and
    // bas_lc_api there, is what separates the two cases.
    zep_bas_set_logg_options(b.core, "filename=/dev/null header=false");
    int i = 0;
    for (auto _ : state) zep_bas_logg_cond(b.core, 1, bas_lc_font, "\tglyph %d\n", ++i);
}
BENCHMARK(BM_logg_class_off);

void BM_logg_line(benchmark::State &state) {
    bench_core b;
    zep_bas_set_logg_options(b.core, "filename=/dev/null header=false");
    int i = 0;
    for (auto _ : state) zep_bas_logg_cond(b.core, 1, bas_lc_api, "\tglyph %d \"%s\"\n", ++i, "text");
}
BENCHMARK(BM_logg_line);

int never(void *) { return 0; }
void no_action(bas_core *, bas_intr *, int) {}

void BM_intr_tick(benchmark::State &state) {
    bench_core b;
    bas_intr intr;
    zep_bas_intr_init(&intr);
    zep_bas_intr_set_callbacks(&intr, never, no_action, nullptr);
    for (auto _ : state) zep_bas_intr_tick(b.core, &intr, nullptr, 1);
    benchmark::DoNotOptimize(intr.counter);
}
BENCHMARK(BM_intr_tick);

void BM_api_call_internal_option(benchmark::State &state) {
    ZEP *p = ZEP_new();
    for (auto _ : state) ZEP_set_internal_option(p, "wrappercall");
    ZEP_delete(p);
}
BENCHMARK(BM_api_call_internal_option);

}  // namespace
