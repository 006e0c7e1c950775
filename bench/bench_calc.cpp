// Tint transforms run per colour value in image output: the calculator and
// a Type 4 function against the same formula written in C++.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "pdfsupport/bas_calc.h"
#include "pdfsupport/bas_func.h"

namespace {

// A Separation colour into CMYK, with a knee in the black component.
const char tint[] =
    "{ dup 0.15 mul exch dup 0.6 mul exch dup 0.9 mul exch "
    "dup 0.5 gt { 0.5 sub 2 mul } { pop 0 } ifelse }";
const double inputs[] = {0.0, 0.125, 0.33, 0.5, 0.66, 0.75, 0.9, 1.0};
constexpr unsigned ninputs = sizeof inputs / sizeof *inputs;

// Runs a set-up function over the inputs in turn, reading its last output,
// and deletes it.
void evaluate(benchmark::State &state, bas_core *core, bas_function *fn, int last) {
    zep_bas_func_allocate_io_vectors(core, fn);
    unsigned i = 0;
    for (auto _ : state) {
        fn->in[0] = inputs[i++ % ninputs];
        benchmark::DoNotOptimize(zep_bas_func_calculate(core, fn));
        benchmark::DoNotOptimize(fn->out[last]);
    }
    zep_bas_func_delete(core, fn);
}

void BM_calc_tint_run(benchmark::State &state) {
    bench_core f;
    unsigned i = 0;
    for (auto _ : state) {
        double *out = nullptr;
        int n = zep_bas_run_ps_prog(f.core, tint, sizeof tint - 1, &inputs[i++ % ninputs], 1, &out,
                                    BAS_E_POSTSCRIPT_CALCULATOR, 0);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out[3]);
        zep_bas_free(f.core, out);
    }
}
BENCHMARK(BM_calc_tint_run);

void BM_calc_tint_function(benchmark::State &state) {
    bench_core f;
    bas_function *fn = zep_bas_func_postscript_new(f.core);
    const double domain[2] = {0, 1}, range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    zep_bas_func_set_domain(f.core, fn, domain, 1);
    zep_bas_func_set_range(f.core, fn, range, 4);
    zep_bas_func_postscript_set_program(f.core, fn, tint, sizeof tint - 1);
    evaluate(state, f.core, fn, 3);
}
BENCHMARK(BM_calc_tint_function);

// Peer: the same formula as a C++ lambda.
void BM_calc_tint_lambda(benchmark::State &state) {
    auto formula = [](double t, double *out) {
        out[0] = t * 0.15;
        out[1] = t * 0.6;
        out[2] = t * 0.9;
        out[3] = t > 0.5 ? (t - 0.5) * 2 : 0;
    };
    double out[4];
    unsigned i = 0;
    for (auto _ : state) {
        double t = inputs[i++ % ninputs];
        benchmark::DoNotOptimize(t);
        formula(t, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_calc_tint_lambda);

// A short transform of three operators, the common case, and its peer.
const char three_ops[] = "{ 0.5 mul 1 exch sub }";

void one_output(benchmark::State &state, const char *prog, size_t len) {
    bench_core f;
    bas_function *fn = zep_bas_func_postscript_new(f.core);
    const double domain[2] = {0, 1}, range[2] = {0, 1};
    zep_bas_func_set_domain(f.core, fn, domain, 1);
    zep_bas_func_set_range(f.core, fn, range, 1);
    zep_bas_func_postscript_set_program(f.core, fn, prog, len);
    evaluate(state, f.core, fn, 0);
}

void BM_calc_3op_function(benchmark::State &state) {
    one_output(state, three_ops, sizeof three_ops - 1);
}
BENCHMARK(BM_calc_3op_function);

// The fixed cost of an evaluation: a program that leaves its input.
void BM_calc_empty_function(benchmark::State &state) { one_output(state, "{ }", 3); }
BENCHMARK(BM_calc_empty_function);

void BM_calc_3op_lambda(benchmark::State &state) {
    auto formula = [](double t) { return 1 - t * 0.5; };
    unsigned i = 0;
    for (auto _ : state) {
        double t = inputs[i++ % ninputs];
        benchmark::DoNotOptimize(t);
        double r = formula(t);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_calc_3op_lambda);

// A sampled function of one input with 256 8-bit samples, three outputs,
// against the same linear interpolation by hand.
unsigned char samples[256 * 3];

void BM_func_sampled(benchmark::State &state) {
    bench_core f;
    for (unsigned k = 0; k < sizeof samples; ++k) samples[k] = static_cast<unsigned char>(k * 7);
    bas_function *fn = zep_bas_func_sampled_new(f.core);
    const double domain[2] = {0, 1}, range[6] = {0, 1, 0, 1, 0, 1};
    const uint32_t size = 256;
    zep_bas_func_set_domain(f.core, fn, domain, 1);
    zep_bas_func_set_range(f.core, fn, range, 3);
    zep_bas_func_sampled_set(f.core, fn, &size, 8, nullptr, nullptr, samples, sizeof samples);
    evaluate(state, f.core, fn, 2);
}
BENCHMARK(BM_func_sampled);

void BM_func_sampled_by_hand(benchmark::State &state) {
    for (unsigned k = 0; k < sizeof samples; ++k) samples[k] = static_cast<unsigned char>(k * 7);
    double out[3];
    unsigned i = 0;
    for (auto _ : state) {
        double e = inputs[i++ % ninputs] * 255;
        benchmark::DoNotOptimize(e);
        unsigned b = e >= 255 ? 255 : static_cast<unsigned>(e);
        for (unsigned c = 0; c < 3; ++c) {
            double v = samples[b * 3 + c];
            if (b < 255) v += (samples[(b + 1) * 3 + c] - v) * (e - b);
            out[c] = v / 255;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_func_sampled_by_hand);

}  // namespace
