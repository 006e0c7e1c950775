// UTF-8 to UTF-16 conversion of mixed text against ICU's u_strFromUTF8.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_utf.h"

namespace {

// Latin, Greek, CJK and emoji in the proportions of a mixed document.
const std::string &sample() {
    // Built on the first call, which both benchmarks make before their timed loops, so they
    // convert the same bytes and the building costs no measured time.
    static const std::string text = [] {
        std::string one =
            "The quick brown fox \xCE\xB1\xCE\xB2\xCE\xB3 jumps \xE6\x97\xA5\xE6\x9C\xAC "
            "over the lazy dog \xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x82\xAC 12.50\n";
        // Whole lines are added until 1 MiB is reached, so no multi-byte sequence is cut at the
        // end.
        std::string s;
        while (s.size() < (1 << 20)) s += one;
        return s;
    }();
    return text;
}

void BM_Utf8ToUtf16_Zep(benchmark::State &state) {
    const std::string &in = sample();
    // One unit per input byte is enough: sequences of one to three bytes give one unit, and four
    // bytes give a surrogate pair.
    std::vector<uint16_t> out(in.size());
    for (auto _ : state) {
        const auto *s = reinterpret_cast<const uint8_t *>(in.data());
        uint16_t *t = out.data();
        int r = bas_convertUTF8toUTF16(&s, s + in.size(), &t, out.data() + out.size());
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(t);
    }
    set_bytes(state, in.size());
}
BENCHMARK(BM_Utf8ToUtf16_Zep);

void BM_Utf8ToUtf16_Icu(benchmark::State &state) {
    const std::string &in = sample();
    std::vector<UChar> out(in.size());
    for (auto _ : state) {
        // ICU returns at once when handed a failure code, so it is reset for each conversion.
        UErrorCode ec = U_ZERO_ERROR;
        int32_t n = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n, in.data(),
                      static_cast<int32_t>(in.size()), &ec);
        benchmark::DoNotOptimize(n);
    }
    set_bytes(state, in.size());
}
BENCHMARK(BM_Utf8ToUtf16_Icu);

}  // namespace
