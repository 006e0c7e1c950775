// One-shot inflating against zlib's uncompress, host code-set conversion
// against ICU's converters, and the text-file reader against splitting lines
// with the standard library (in memory and from a disk file).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_gzsolo.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "core/bas_iconv.h"

namespace {

// Builds lines that suit both sides of the line reading: i = 1 gives "uni1007 0x1  % glyph entry
// 1". The first number is 1000 + (i * 7) % 9000, so it stays within 1000 to 9999, and the part
// from '%' on is what a line reader has to cut off.
std::string text_payload(size_t lines) {
    std::string s;
    for (size_t i = 0; i < lines; ++i)
        s += "uni" + std::to_string(1000 + i * 7 % 9000) + " 0x" + std::to_string(i % 65536) +
             "  % glyph entry " + std::to_string(i) + "\n";
    return s;
}

// Built on the first call and shared from then on, so the inflaters, the in-memory readers and the
// disk file work on identical bytes.
const std::vector<unsigned char> &plain() {
    static std::vector<unsigned char> p = [] {
        std::string s = text_payload(40000);
        return std::vector<unsigned char>(s.begin(), s.end());
    }();
    return p;
}

const std::vector<unsigned char> &packed() {
    static std::vector<unsigned char> z = [] {
        // compressBound gives the worst-case size, so the one-shot compress has room for its
        // output; compress then puts the real length into n, and the resize drops the unused tail.
        uLongf n = compressBound(static_cast<uLong>(plain().size()));
        std::vector<unsigned char> out(n);
        compress(out.data(), &n, plain().data(), static_cast<uLong>(plain().size()));
        out.resize(n);
        return out;
    }();
    return z;
}

void BM_gz_uncompress(benchmark::State &state) {
    bench_core bc;
    // Sized to the exact inflated length and allocated once, which keeps the allocation out of the
    // timed loop.
    std::vector<unsigned char> out(plain().size());
    for (auto _ : state) {
        // The length is passed by address, so each pass starts again from the full capacity.
        size_t len = out.size();
        int rc = zep_bas_gz_uncompress(bc.core, out.data(), &len, packed().data(), packed().size());
        benchmark::DoNotOptimize(rc);
    }
    // Throughput counts inflated bytes, not packed ones, on both sides.
    set_bytes(state, plain().size());
}
BENCHMARK(BM_gz_uncompress);

void BM_zlib_uncompress(benchmark::State &state) {
    std::vector<unsigned char> out(plain().size());
    for (auto _ : state) {
        uLongf len = static_cast<uLongf>(out.size());
        int rc = uncompress(out.data(), &len, packed().data(), static_cast<uLong>(packed().size()));
        benchmark::DoNotOptimize(rc);
    }
    set_bytes(state, plain().size());
}
BENCHMARK(BM_zlib_uncompress);

// Shift_JIS text of about 64 KB: kana, kanji and ASCII.
const std::string &sjis() {
    static std::string s = [] {
        // One piece is 25 bytes, and whole pieces are appended until 65536 is reached: 2622
        // pieces, 65550 bytes. The text therefore cannot end in the middle of a double-byte
        // character.
        std::string r;
        while (r.size() < 65536) r += "\x82\xA0\x82\xA2\x93\xFA\x96\x7B abc 123 \x83\x65\x83\x4C\x83\x58\x83\x67";
        return r;
    }();
    return s;
}

void BM_bas_iconv_sjis(benchmark::State &state) {
    bench_core bc;
    bas_mbencoding rec{0, const_cast<char *>("SHIFT_JIS"), nullptr, nullptr};
    // Opened once before the loop, as the ICU peer opens its converter, so the loop times
    // conversion alone.
    zep_bas_iconv_open_utf16(&rec, "SHIFT_JIS");
    for (auto _ : state) {
        char *out = nullptr;
        size_t n = 0;
        bas_iconv(bc.core, &rec, sjis().data(), sjis().size(), &out, &n, 0);
        benchmark::DoNotOptimize(out);
        // Each pass hands back its own buffer; without this free, memory would grow with the
        // iteration count.
        zep_bas_free(bc.core, out);
    }
    zep_bas_iconv_close(&rec);
    set_bytes(state, sjis().size());
}
BENCHMARK(BM_bas_iconv_sjis);

// The same conversion with an open ICU converter and an allocated result.
void BM_icu_ucnv_sjis(benchmark::State &state) {
    UErrorCode ec = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("Shift_JIS", &ec);
    for (auto _ : state) {
        ucnv_reset(cnv);
        std::vector<UChar> out(2 * sjis().size() + 2);
        // ICU calls return at once when handed a failure code, so an error left from one pass
        // would turn the later ones into no-ops.
        ec = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), sjis().data(),
                                  static_cast<int32_t>(sjis().size()), &ec);
        benchmark::DoNotOptimize(n);
    }
    ucnv_close(cnv);
    set_bytes(state, sjis().size());
}
BENCHMARK(BM_icu_ucnv_sjis);

// The peers' rules: lines cut at '%', trimmed and kept.
std::vector<std::string> std_lines(std::istream &in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        size_t c = line.find('%');
        if (c != std::string::npos) line.resize(c);
        size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t");
        // Nothing is left of a blank or comment-only line, and e is npos as well, so the substr
        // below must not be reached.
        if (b == std::string::npos) continue;
        // For "uni1007 0x1  " b is 0 and e is 10, which keeps 11 characters.
        lines.push_back(line.substr(b, e - b + 1));
    }
    return lines;
}

void BM_read_textmem(benchmark::State &state) {
    bench_core bc;
    const std::string text(plain().begin(), plain().end());
    for (auto _ : state) {
        char **lines = nullptr;
        int n = zep_bas_read_textmem(bc.core, text.data(), text.size(), 0, &lines, nullptr);
        benchmark::DoNotOptimize(n);
        zep_bas_cleanup_stringlist(bc.core, lines);
    }
    set_bytes(state, text.size());
}
BENCHMARK(BM_read_textmem);

// Peer: lines cut at '%', trimmed and kept, with the standard library.
void BM_std_getline_lines(benchmark::State &state) {
    const std::string text(plain().begin(), plain().end());
    for (auto _ : state) {
        // The stream copies the text, so this peer's time includes one copy per pass.
        std::istringstream in(text);
        std::vector<std::string> lines = std_lines(in);
        benchmark::DoNotOptimize(lines.data());
    }
    set_bytes(state, text.size());
}
BENCHMARK(BM_std_getline_lines);

// The same text as a disk file read by name: found by the file search and
// read through stdio, against std::ifstream with std::getline.
struct text_on_disk {
    // The process id keeps two runs at the same time from sharing a file.
    std::string name = "/tmp/zep_bench_textio_" + std::to_string(::getpid()) + ".txt";
    text_on_disk() {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the constructor returns.
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char *>(plain().data()), static_cast<std::streamsize>(plain().size()));
    }
    ~text_on_disk() { std::remove(name.c_str()); }
};

void BM_read_textfile_by_name(benchmark::State &state) {
    bench_core bc;
    text_on_disk f;
    for (auto _ : state) {
        char **lines = nullptr;
        int n = zep_bas_read_textfile_path(bc.core, f.name.c_str(), "", 0, &lines, nullptr);
        benchmark::DoNotOptimize(n);
        zep_bas_cleanup_stringlist(bc.core, lines);
    }
    set_bytes(state, plain().size());
}
BENCHMARK(BM_read_textfile_by_name);

void BM_ifstream_getline_lines(benchmark::State &state) {
    text_on_disk f;
    for (auto _ : state) {
        // Opened inside the loop, since the by-name reader also finds and opens its file on each
        // pass.
        std::ifstream in(f.name, std::ios::binary);
        std::vector<std::string> lines = std_lines(in);
        benchmark::DoNotOptimize(lines.data());
    }
    set_bytes(state, plain().size());
}
BENCHMARK(BM_ifstream_getline_lines);

}  // namespace
