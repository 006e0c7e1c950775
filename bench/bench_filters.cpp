// The decoding stages against their peers on the same data: the Flate stage
// (plain and with the PNG predictor) against a bare zlib inflate loop, and
// (in bench_filters_qpdf.cpp) qpdf's inflate pipeline and stream decoding
// for Flate, LZW, ASCII85 and RunLength.
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "pdfimport/imx_istream.h"
#include "tests/pdfimport/filter_codecs.h"

// encoded streams: 0 Flate, 1 Flate with PNG Up rows of 1200 bytes, 2 LZW,
// 3 ASCII85, 4 RunLength; and the decoded size of each
const std::string &zep_bench_filter_data(int which);
size_t zep_bench_filter_decoded_size(int which);

namespace {

enum { ROW = 1200 };

// content-stream-like text, as most Flate streams hold
const std::string &plain() {
    static const std::string s = codec::payload(8 << 20, 11);
    return s;
}

const std::string &png_rows() {
    static const std::string s = [] {
        std::string r;
        uint32_t seed = 5;
        for (size_t i = 0; i < (8u << 20); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // a smooth image: small steps
            r += static_cast<char>((i % ROW) / 5 + (seed >> 30));
        }
        return codec::png(r, ROW, 1, {2});
    }();
    return s;
}

}  // namespace

const std::string &zep_bench_filter_data(int which) {
    static const std::string data[5] = {
        codec::zlib(plain()), codec::zlib(png_rows()), codec::lzw(plain().substr(0, 2 << 20)),
        codec::ascii85(plain().substr(0, 2 << 20)), codec::runlength(png_rows().substr(0, 2 << 20)),
    };
    return data[which];
}

size_t zep_bench_filter_decoded_size(int which) {
    switch (which) {
    case 0: return plain().size();
    case 1: return png_rows().size() / (ROW + 1) * ROW;
    case 4: return 2 << 20;
    default: return 2 << 20;
    }
}

namespace {

// the encoders are slow: their output is made before any timing
void warm() {
    for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(zep_bench_filter_data(i).size());
}

struct bench_doc {
    bench_core bc;
    imx_object *imx;
    bench_doc() { imx = zep_imx_new(bc.core); }
    ~bench_doc() { zep_imx_delete(imx); }
};

size_t run_chain(bench_doc &d, int which, const char *filter, int predictor) {
    const std::string &in = zep_bench_filter_data(which);
    imx_filterlist list;
    zep_imx_filterlist_init(&list);
    zep_imx_filterlist_add(d.imx, &list, zep_imx_str2nameid(filter));
    if (predictor > 1) {
        list.parms[0].predictor = predictor;
        list.parms[0].columns = ROW;
    }
    imx_istream *s = zep_imx_istr_open_chain(
        d.imx, 0, zep_imx_istr_raw_memory(d.imx, 1, reinterpret_cast<const unsigned char *>(in.data()), in.size()),
        &list);
    static std::vector<unsigned char> buf(65536);
    size_t total = 0;
    for (int n; (n = zep_imx_istr_read(s, buf.data(), 65536)) > 0;) total += static_cast<size_t>(n);
    zep_imx_istr_close(s);
    return total;
}

// One filter over input set `which`, decoded bytes as the rate.
void filter_case(benchmark::State &state, int which, const char *filter, int predictor) {
    bench_doc d;
    warm();
    for (auto _ : state) benchmark::DoNotOptimize(run_chain(d, which, filter, predictor));
    set_bytes(state, zep_bench_filter_decoded_size(which));
}

void BM_filter_flate(benchmark::State &state) { filter_case(state, 0, "FlateDecode", 1); }
BENCHMARK(BM_filter_flate);

void BM_filter_flate_png(benchmark::State &state) { filter_case(state, 1, "FlateDecode", 12); }
BENCHMARK(BM_filter_flate_png);

// the peer: zlib's inflate over the whole input into a 64 KB buffer
size_t zlib_loop(const std::string &in) {
    static std::vector<unsigned char> buf(65536);
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    size_t total = 0;
    for (;;) {
        zs.next_out = buf.data();
        zs.avail_out = 65536;
        int rc = inflate(&zs, Z_SYNC_FLUSH);
        total += 65536 - zs.avail_out;
        if (rc != Z_OK) break;
    }
    inflateEnd(&zs);
    return total;
}

void zlib_case(benchmark::State &state, int which) {
    warm();
    for (auto _ : state) benchmark::DoNotOptimize(zlib_loop(zep_bench_filter_data(which)));
    set_bytes(state, zep_bench_filter_decoded_size(which));
}

void BM_zlib_inflate_loop(benchmark::State &state) { zlib_case(state, 0); }
BENCHMARK(BM_zlib_inflate_loop);

void BM_zlib_inflate_loop_png(benchmark::State &state) { zlib_case(state, 1); }
BENCHMARK(BM_zlib_inflate_loop_png);

void BM_filter_lzw(benchmark::State &state) { filter_case(state, 2, "LZWDecode", 1); }
BENCHMARK(BM_filter_lzw);

void BM_filter_ascii85(benchmark::State &state) { filter_case(state, 3, "ASCII85Decode", 1); }
BENCHMARK(BM_filter_ascii85);

void BM_filter_runlength(benchmark::State &state) { filter_case(state, 4, "RunLengthDecode", 1); }
BENCHMARK(BM_filter_runlength);

}  // namespace
