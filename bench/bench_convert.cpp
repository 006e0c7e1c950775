// The conversion engine on 1 MB of PDFDocEncoding and of UTF-16BE text to
// UTF-8, against ICU's converters (windows-1252 stands in for the 8-bit
// encoding, which ICU does not have); and on text with character references,
// against ICU's UTF-8 to UTF-8 pass over the same bytes.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_convert.h"
#include "core/bas_core.h"
#include "core/bas_encoding.h"

namespace {

// Latin text with accented letters and quotes that both encodings share.
const std::string &pdfdoc_text() {
    static const std::string text = [] {
        std::string one = "Caf\xE9 cr\xE8me, na\xEFve d\xE9j\xE0 vu \xAB quoted \xBB 12.50 \xA3\n";
        std::string s;
        while (s.size() < (1 << 20)) s += one;
        s.resize(1 << 20);
        return s;
    }();
    return text;
}

// Latin, Greek and CJK as UTF-16BE with its mark.
const std::string &utf16be_text() {
    static const std::string text = [] {
        const char16_t one[] =
            u"The quick brown fox \u03B1\u03B2\u03B3 jumps \u65E5\u672C over caf\u00E9\n";
        std::string s = "\xFE\xFF";
        while (s.size() < (1 << 20))
            for (char16_t c : std::u16string(one)) {
                s += static_cast<char>(c >> 8);
                s += static_cast<char>(c & 0xFF);
            }
        s.resize(1 << 20);
        return s;
    }();
    return text;
}

// Text with a named and a numeric reference in every line.
const std::string &reference_text() {
    static const std::string text = [] {
        std::string one = "Fish &amp; chips at caf&#xE9; prices &lt; 12.50 &#8364; each\n";
        std::string s;
        while (s.size() < (1 << 20)) s += one;  // whole lines: no reference cut in two
        return s;
    }();
    return text;
}

void engine_run(benchmark::State &state, const std::string &in, bas_textformat informat,
                int encoding, unsigned flags = 0) {
    bench_core bc;
    bas_encvector *ev = encoding >= 0 ? zep_bas_get_encoding_vector(bc.core, encoding) : nullptr;
    for (auto _ : state) {
        bas_textformat f = bas_tf_utf8;
        char *out = nullptr;
        int n = 0;
        zep_bas_convert_string(bc.core, informat, 0, ev, nullptr, in.data(),
                               static_cast<int>(in.size()), &f, nullptr, &out, &n, flags, 0);
        benchmark::DoNotOptimize(out);
        zep_bas_free(bc.core, out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void icu_run(benchmark::State &state, const std::string &in, const char *from) {
    std::vector<char> out(in.size() * 3 + 4);
    UErrorCode e = U_ZERO_ERROR;
    UConverter *src = ucnv_open(from, &e);
    UConverter *dst = ucnv_open("UTF-8", &e);
    for (auto _ : state) {
        e = U_ZERO_ERROR;
        char *t = out.data();
        const char *s = in.data();
        ucnv_convertEx(dst, src, &t, out.data() + out.size(), &s, in.data() + in.size(), nullptr,
                       nullptr, nullptr, nullptr, true, true, &e);
        benchmark::DoNotOptimize(t);
    }
    ucnv_close(src);
    ucnv_close(dst);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_PdfDocToUtf8_Zep(benchmark::State &state) {
    engine_run(state, pdfdoc_text(), bas_tf_bytes, bas_enc_pdfdoc);
}
BENCHMARK(BM_PdfDocToUtf8_Zep);

void BM_PdfDocToUtf8_IcuUcnv(benchmark::State &state) {
    icu_run(state, pdfdoc_text(), "windows-1252");
}
BENCHMARK(BM_PdfDocToUtf8_IcuUcnv);

void BM_Utf16beToUtf8_Zep(benchmark::State &state) {
    engine_run(state, utf16be_text(), bas_tf_utf16, -1);
}
BENCHMARK(BM_Utf16beToUtf8_Zep);

void BM_Utf16beToUtf8_IcuUcnv(benchmark::State &state) {
    icu_run(state, utf16be_text(), "UTF-16BE");
}
BENCHMARK(BM_Utf16beToUtf8_IcuUcnv);

// References through the byte stage (PDFDocEncoding) and in UTF-8.
void BM_PdfDocRefsToUtf8_Zep(benchmark::State &state) {
    engine_run(state, reference_text(), bas_tf_bytes, bas_enc_pdfdoc, bas_cf_charref);
}
BENCHMARK(BM_PdfDocRefsToUtf8_Zep);

void BM_Utf8RefsToUtf8_Zep(benchmark::State &state) {
    engine_run(state, reference_text(), bas_tf_utf8, -1, bas_cf_charref);
}
BENCHMARK(BM_Utf8RefsToUtf8_Zep);

void BM_Utf8RefsToUtf8_IcuUcnv(benchmark::State &state) {
    icu_run(state, reference_text(), "UTF-8");
}
BENCHMARK(BM_Utf8RefsToUtf8_IcuUcnv);

}  // namespace
