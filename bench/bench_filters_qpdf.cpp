// The qpdf peers of bench_filters.cpp on the same data: Pl_Flate for
// inflating, and a stream's getStreamData for LZW, ASCII85 and RunLength
// (qpdf's decoders of those are not public pipelines; RunLength is
// one of its specialized filters). Compiled as C++17,
// as bench_writer_qpdf.cpp.
#ifdef ZEP_BENCH_QPDF
#define POINTERHOLDER_TRANSITION 4  // the current API only
#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

const std::string &zep_bench_filter_data(int which);
size_t zep_bench_filter_decoded_size(int which);

namespace {

void qpdf_inflate(benchmark::State &state, int which) {
    const std::string &in = zep_bench_filter_data(which);
    for (auto _ : state) {
        Pl_Discard discard;
        Pl_Count count("count", &discard);
        Pl_Flate flate("inflate", &count, Pl_Flate::a_inflate);
        flate.write(reinterpret_cast<unsigned char const *>(in.data()), in.size());
        flate.finish();
        benchmark::DoNotOptimize(count.getCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(zep_bench_filter_decoded_size(which)));
}

void BM_qpdf_pl_flate(benchmark::State &state) { qpdf_inflate(state, 0); }
BENCHMARK(BM_qpdf_pl_flate);

void qpdf_stream(benchmark::State &state, int which, const char *filter, qpdf_stream_decode_level_e level) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf);
    s.replaceStreamData(zep_bench_filter_data(which), QPDFObjectHandle::newName(filter),
                        QPDFObjectHandle::newNull());
    for (auto _ : state) {
        auto b = s.getStreamData(level);
        benchmark::DoNotOptimize(b->getSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(zep_bench_filter_decoded_size(which)));
}

void BM_qpdf_lzw(benchmark::State &state) { qpdf_stream(state, 2, "/LZWDecode", qpdf_dl_generalized); }
BENCHMARK(BM_qpdf_lzw);
void BM_qpdf_ascii85(benchmark::State &state) { qpdf_stream(state, 3, "/ASCII85Decode", qpdf_dl_generalized); }
BENCHMARK(BM_qpdf_ascii85);
void BM_qpdf_runlength(benchmark::State &state) { qpdf_stream(state, 4, "/RunLengthDecode", qpdf_dl_specialized); }
BENCHMARK(BM_qpdf_runlength);

}  // namespace
#endif
