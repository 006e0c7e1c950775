// Byte strings to UTF-16 through the encoding stack: a code-page table read
// from text, a host code set kept in an encoding record and a built-in 8-bit
// vector, against glibc's iconv and ICU's converters on the same text.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_encoding.h"

namespace {

// Shift_JIS text of about 64 KB: kana, kanji and ASCII.
const std::string &sjis() {
    // Whole 25-byte phrases are appended until the limit is reached, so the text never ends inside
    // a two-byte character. It comes to 2622 * 25 = 65550 bytes.
    static std::string s = [] {
        std::string r;
        while (r.size() < 65536)
            r += "\x82\xA0\x82\xA2\x93\xFA\x96\x7B abc 123 \x83\x65\x83\x4C\x83\x58\x83\x67";
        return r;
    }();
    return s;
}

// Latin text of about 64 KB with code page 1252 accents and quotes.
const std::string &latin() {
    // Built once from 34-byte phrases, 65552 bytes in total. Each byte is one character here,
    // unlike in the Shift_JIS text.
    static std::string s = [] {
        std::string r;
        while (r.size() < 65536) r += "Caf\xE9 \x93na\xEFve\x94 r\xE9sum\xE9 \x80 12,50 \x96 ok. ";
        return r;
    }();
    return s;
}

// A Shift_JIS code-page table as a text file, made from glibc's own table.
std::string sjis_table() {
    std::string t;
    // Naming the byte order keeps iconv from writing a byte order mark, which would upset the
    // two-byte length test below.
    iconv_t cd = iconv_open("UTF-16LE", "SHIFT_JIS");
    char line[32];
    auto add = [&](const char *in, size_t n, unsigned code) {
        char buf[8];
        char *ip = const_cast<char *>(in), *op = buf;
        size_t il = n, ol = sizeof buf;
        // Clears any state left by the previous code, which may have failed halfway.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Keeps a code only if it gives exactly one UTF-16 unit. A lone lead byte fails as
        // incomplete input. A pair such as B1 41 converts, but as two separate characters in four
        // bytes, so it is dropped too.
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || sizeof buf - ol != 2)
            return;
        // The low byte comes first: code 82A0 gives the bytes 42 30, hence 0x3042 and the line
        // "82A0 3042".
        unsigned v = static_cast<unsigned char>(buf[0]) | static_cast<unsigned char>(buf[1]) << 8;
        std::snprintf(line, sizeof line, "%X %04X\n", code, v);
        t += line;
    };
    for (unsigned b = 0x20; b < 0x100; ++b) {
        char c = static_cast<char>(b);
        add(&c, 1, b);
    }
    // The ranges are wider than the valid pairs; add filters out the rest.
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            add(two, 2, lead << 8 | trail);
        }
    iconv_close(cd);
    return t;
}

// Times one whole conversion per pass, with the result's allocation and release included. The
// caller prepares the encoding beforehand, so that set-up is not timed.
void run_convert(benchmark::State &state, bench_core &bc, const char *name, int cp,
                 const std::string &text) {
    for (auto _ : state) {
        char *out = nullptr;
        int len = 0;
        // The code page is passed by address, so every pass starts from a new copy of the caller's
        // value.
        int c = cp;
        if (!zep_bas_convert_byte_string(bc.core, name, &c, nullptr, text.data(),
                                         static_cast<int>(text.size()), &out, &len, 0))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
        zep_bas_free(bc.core, out);
    }
    set_bytes(state, text.size());
}

void BM_encoding_codepage_table_sjis(benchmark::State &state) {
    bench_core bc;
    std::string table = sjis_table();
    int cp = 0;
    // Parses the table text once, ahead of the timed loop; cp carries the resulting code page to
    // the conversion.
    zep_bas_read_codepage_data(bc.core, "cp932", 932, "cp932.txt", table.data(), table.size(), &cp,
                               1);
    run_convert(state, bc, "cp932", cp, sjis());
}
BENCHMARK(BM_encoding_codepage_table_sjis);

void BM_encoding_host_record_sjis(benchmark::State &state) {
    bench_core bc;
    int cp = 0;
    // Looks the encoding up before timing starts, so the loop runs with it already known to this
    // core.
    zep_bas_get_encoding(bc.core, "SHIFT_JIS", &cp, 0);
    run_convert(state, bc, "SHIFT_JIS", cp, sjis());
}
BENCHMARK(BM_encoding_host_record_sjis);

void BM_encoding_winansi(benchmark::State &state) {
    bench_core bc;
    run_convert(state, bc, "winansi", 0, latin());
}
BENCHMARK(BM_encoding_winansi);

// Peers: an open descriptor or converter and an allocated result.
void iconv_peer(benchmark::State &state, const char *codeset, const std::string &text) {
    iconv_t cd = iconv_open("UTF-16LE", codeset);
    for (auto _ : state) {
        // the room the library's conversion takes: four bytes per byte
        size_t room = 4 * text.size() + 4;
        std::unique_ptr<char[]> out(new char[room]);
        // iconv advances both pointers and lowers both counts, so they are set up anew for every
        // pass.
        char *ip = const_cast<char *>(text.data()), *op = out.get();
        size_t il = text.size(), ol = room;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(out.get());
    }
    iconv_close(cd);
    set_bytes(state, text.size());
}

void icu_peer(benchmark::State &state, const char *codeset, const std::string &text) {
    UErrorCode ec = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(codeset, &ec);
    for (auto _ : state) {
        // Neither code set gives more than one UTF-16 unit per byte, so the text size is enough,
        // plus one for the terminator.
        std::vector<UChar> out(text.size() + 1);
        // ICU functions return at once when the code passed in already holds an error, so it is
        // cleared for each pass.
        ec = U_ZERO_ERROR;
        ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                      static_cast<int32_t>(text.size()), &ec);
        benchmark::DoNotOptimize(out.data());
    }
    ucnv_close(cnv);
    set_bytes(state, text.size());
}

void BM_glibc_iconv_sjis(benchmark::State &state) { iconv_peer(state, "SHIFT_JIS", sjis()); }
BENCHMARK(BM_glibc_iconv_sjis);
void BM_icu_sjis(benchmark::State &state) { icu_peer(state, "Shift_JIS", sjis()); }
BENCHMARK(BM_icu_sjis);
void BM_glibc_iconv_cp1252(benchmark::State &state) { iconv_peer(state, "CP1252", latin()); }
BENCHMARK(BM_glibc_iconv_cp1252);
void BM_icu_cp1252(benchmark::State &state) { icu_peer(state, "windows-1252", latin()); }
BENCHMARK(BM_icu_cp1252);

}  // namespace
