// Cost of the error path and of core allocation, both used in hot loops.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/bench_util.h"
#include "core/bas_core.h"

namespace {

// The whole error path per iteration. BM_build_message and BM_cxx_throw_catch below time the
// message and a bare C++ throw on their own, which helps to show where the time goes.
void BM_raise_and_catch(benchmark::State &state) {
    bench_core f;
    for (auto _ : state) {
        bool caught = zep_bas_try_all(f.core, [&] { zep_bas_error(f.core, BAS_E_ARRAY_INDEX, "7", "bench", nullptr, nullptr); });
        benchmark::DoNotOptimize(caught);
    }
}
BENCHMARK(BM_raise_and_catch);

// What a guarded call costs when nothing fails. The counter passes through DoNotOptimize so that
// the lambda keeps some work and is not removed.
void BM_try_no_error(benchmark::State &state) {
    bench_core f;
    int x = 0;
    for (auto _ : state) {
        bool caught = zep_bas_try_all(f.core, [&] { benchmark::DoNotOptimize(++x); });
        benchmark::DoNotOptimize(caught);
    }
}
BENCHMARK(BM_try_no_error);

void BM_core_malloc_free(benchmark::State &state) {
    bench_core f;
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *m = zep_bas_malloc_impl(f.core, size, "bench");
        benchmark::DoNotOptimize(m);
        zep_bas_free(f.core, m);
    }
}
BENCHMARK(BM_core_malloc_free)->Arg(16)->Arg(4096);

// The baseline for BM_core_malloc_free, at the same sizes of 16 and 4096 bytes; the difference is
// what the core's allocator adds.
void BM_plain_malloc_free(benchmark::State &state) {
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *m = std::malloc(size);
        benchmark::DoNotOptimize(m);
        std::free(m);
    }
}
BENCHMARK(BM_plain_malloc_free)->Arg(16)->Arg(4096);

}  // namespace

namespace {

void BM_build_message(benchmark::State &state) {
    bench_core f;
    for (auto _ : state) {
        // Sets the message without raising, so no unwinding is timed; reading the buffer's first
        // byte keeps the result in use.
        zep_bas_set_errmsg(f.core, BAS_E_ARRAY_INDEX, "7", "bench", nullptr, nullptr);
        benchmark::DoNotOptimize(f.core->priv->errbuf[0]);
    }
}
BENCHMARK(BM_build_message);

// Throws the library's exception type directly, with no core and no message involved.
void BM_cxx_throw_catch(benchmark::State &state) {
    for (auto _ : state) {
        try {
            throw zep_bas_exception{1};
        } catch (const zep_bas_exception &e) {
            benchmark::DoNotOptimize(e.errnum);
        }
    }
}
BENCHMARK(BM_cxx_throw_catch);

}  // namespace
