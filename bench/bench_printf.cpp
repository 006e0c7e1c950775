// The formatter runs per glyph in ZEPML output: compare it with the C
// library and std::to_chars on the numbers it writes most.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_file.h"
#include "core/bas_printf.h"

namespace {

const double values[] = {612.0, 123.456789, 0.333333333, 1234.56789, 72.5, 0.000123, 8.25, 395.04};
// The index is unsigned and the count is 8, so the values keep cycling in order even when the
// counter wraps.
constexpr unsigned nvalues = sizeof values / sizeof *values;

void BM_printf_pdfnumber(benchmark::State &state) {
    bench_core f;
    char buf[64];
    unsigned i = 0;
    for (auto _ : state) {
        // This call takes no buffer size, so buf itself must be large enough for the longest
        // result.
        zep_bas_sprintf(f.core, BAS_FMT_PDFNUMBER, buf, "%f", values[i++ % nvalues]);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_pdfnumber);

// The C library peer with six significant digits: 1234.56789 is written as 1234.57.
void BM_printf_pdfnumber_snprintf_g(benchmark::State &state) {
    char buf[64];
    unsigned i = 0;
    for (auto _ : state) {
        std::snprintf(buf, sizeof buf, "%.6g", values[i++ % nvalues]);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_pdfnumber_snprintf_g);

void BM_printf_pdfnumber_to_chars(benchmark::State &state) {
    char buf[64];
    unsigned i = 0;
    for (auto _ : state) {
        // General format with precision 6 gives the digits of %.6g without consulting the locale.
        // to_chars writes no terminator, so the next line adds one to leave a C string as the
        // other variants do.
        auto r = std::to_chars(buf, buf + sizeof buf, values[i++ % nvalues], std::chars_format::general, 6);
        *r.ptr = 0;
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_pdfnumber_to_chars);

// Fixed two decimals through the size-limited call: 123.456789 becomes 123.46 and 0.000123 becomes
// 0.00.
void BM_printf_text_double(benchmark::State &state) {
    bench_core f;
    char buf[64];
    unsigned i = 0;
    for (auto _ : state) {
        zep_bas_snprintf(f.core, buf, sizeof buf, "%.2f", values[i++ % nvalues]);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_text_double);

void BM_printf_text_double_snprintf(benchmark::State &state) {
    char buf[64];
    unsigned i = 0;
    for (auto _ : state) {
        std::snprintf(buf, sizeof buf, "%.2f", values[i++ % nvalues]);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_text_double_snprintf);

void BM_printf_int(benchmark::State &state) {
    bench_core f;
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        // The mask keeps the number between 123456 and 124479, so it changes with each pass but
        // always has six digits.
        zep_bas_snprintf(f.core, buf, sizeof buf, "%d", 123456 + (i++ & 1023));
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_int);

void BM_printf_int_snprintf(benchmark::State &state) {
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        std::snprintf(buf, sizeof buf, "%d", 123456 + (i++ & 1023));
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_int_snprintf);

// The bare conversion, with no format string to parse, as a lower mark for the two formatter
// variants.
void BM_printf_int_to_chars(benchmark::State &state) {
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        auto r = std::to_chars(buf, buf + sizeof buf, 123456 + (i++ & 1023));
        *r.ptr = 0;
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_printf_int_to_chars);

// One glyph element of ZEPML into a memory file.
void BM_printf_glyph_line_file(benchmark::State &state) {
    bench_core f;
    bas_file *file = zep_bas_fopen_membuf(f.core, "bench", 1 << 20);
    int i = 0;
    for (auto _ : state) {
        // Starts the file over every 4096 lines, so that it does not grow with the iteration
        // count. A line is 58 bytes, so about 238 kB gather between resets, well below the 1 << 20
        // given at opening.
        if ((i & 4095) == 0) zep_bas_freset(file, 0);
        zep_bas_fprintf(f.core, file, "<Glyph font=\"F%d\" size=\"%d\" x=\"%s\" y=\"%s\">%s</Glyph>\n",
                        i & 7, 12, "123.45", "678.9", "a");
        ++i;
    }
    // The file was opened with the core of f, which is still alive here and goes only at the end
    // of the function.
    zep_bas_fclose(file);
}
BENCHMARK(BM_printf_glyph_line_file);

// Formats the same 58-byte line into one buffer that is overwritten each time. It has no file to
// append to or reset, so it does less work than the benchmark above.
void BM_printf_glyph_line_snprintf(benchmark::State &state) {
    char buf[256];
    int i = 0;
    for (auto _ : state) {
        std::snprintf(buf, sizeof buf, "<Glyph font=\"F%d\" size=\"%d\" x=\"%s\" y=\"%s\">%s</Glyph>\n",
                      i & 7, 12, "123.45", "678.9", "a");
        benchmark::DoNotOptimize(buf);
        ++i;
    }
}
BENCHMARK(BM_printf_glyph_line_snprintf);

}  // namespace
