// Post-processing of extracted text with the default options (fold rules
// and decompositions) against ICU's NFKC normalization of the same text.
#include <benchmark/benchmark.h>
#include <unicode/unorm2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_string.h"
#include "engine/zep_unicode.h"

namespace {

// 1 MB of UTF-16: Latin with ligatures, Arabic, CJK and private use.
const std::u16string &sample() {
    // Built on the first call and kept, so both benchmarks work on identical text.
    static const std::u16string text = [] {
        const std::u16string one =
            u"The \uFB01rst \uFB02oor of the o\uFB03ce, caf\u00E9 na\u00EFve 2024. "
            u"\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645 "
            u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3002 \u4E2D\u6587 "
            u"\uE001\uE002 \U000F0041 text\u00A0more\n";
        std::u16string s;
        while (s.size() * 2 < (1u << 20)) s += one;
        // The loop above stops at or just past the limit; this trims the text to exactly 524288
        // units, or 1 MiB, cutting the last copy wherever the limit falls.
        s.resize((1u << 20) / 2);
        return s;
    }();
    return text;
}

void BM_Postprocess_Zep(benchmark::State &state) {
    ZEP *p = ZEP_new();
    zep_icu_options *opts = nullptr;
    // The options are parsed once, ahead of the timed loop. If that fails there is nothing to
    // measure, and the whole program is aborted.
    if (!p || zep_bas_try_all(p->core, [&] { opts = zep_parse_icu_options(p, nullptr); })) {
        std::fputs("bench: the Unicode options could not be set up\n", stderr);
        std::abort();
    }
    const uint16_t seps[5] = {0xFFFD, 0x20, 0x0A, 0, 0x0A};
    const std::u16string &in = sample();
    for (auto _ : state) {
        bas_us *r = zep_postprocess_units(p->core, opts, seps, reinterpret_cast<const uint16_t *>(in.data()),
                                          in.size());
        benchmark::DoNotOptimize(r);
    }
    // size() counts 16-bit units, hence the factor of two for bytes.
    set_bytes(state, in.size() * 2);
    // The options are released through p, so this has to come before p is deleted.
    zep_cleanup_icu_options(p, opts);
    ZEP_delete(p);
}
BENCHMARK(BM_Postprocess_Zep)->Unit(benchmark::kMillisecond);

void BM_Postprocess_IcuNfkc(benchmark::State &state) {
    const std::u16string &in = sample();
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&st);
    // NFKC can lengthen text, as when the single ffi ligature becomes three letters. Should this
    // buffer still be too small, ICU reports an overflow, which the check after the loop catches.
    std::vector<UChar> out(in.size() * 2 + 2);
    for (auto _ : state) {
        // ICU functions return at once when handed a failed status, so it is reset for each call.
        st = U_ZERO_ERROR;
        int32_t n = unorm2_normalize(nfkc, reinterpret_cast<const UChar *>(in.data()), static_cast<int32_t>(in.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &st);
        benchmark::DoNotOptimize(n);
    }
    if (U_FAILURE(st)) state.SkipWithError("unorm2_normalize failed");
    set_bytes(state, in.size() * 2);
}
BENCHMARK(BM_Postprocess_IcuNfkc)->Unit(benchmark::kMillisecond);

}  // namespace
