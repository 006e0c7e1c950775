// Lossless JPEG transcoding against what `jpegtran -copy all` does, in the
// same process on the same streams: libjpeg reads the coefficients with
// every marker saved and writes them back with the markers. Both sides use
// the same libjpeg, so the ratio is the writer's own overhead (its source
// and destination managers, error frames, budget check and the memory
// file). The streams are made here with libjpeg: a 2048 x 1536 RGB photo-like
// picture (baseline and progressive) and a 2480 x 3508 gray page scan.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_errnum.h"
#include "core/bas_file.h"
#include "core/bas_raise.h"
#include "images/ip_image.h"
#include "images/ip_jpegout.h"
#include "tests/support/jpeg_encode.h"

namespace {

using zep_bas_detail::bench_core;

struct stream {
    std::vector<unsigned char> data;
};

// A picture with gradients, edges and some noise: roughly what photos and
// scans give the entropy coder.
std::vector<unsigned char> make_jpeg(int w, int h, int comps, bool progressive) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(comps));
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = px.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * static_cast<size_t>(comps);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15u) - 8;
            const int edge = ((x / 64 + y / 48) & 1) ? 60 : 0;
            for (int k = 0; k < comps; ++k) {
                const int v = (x * (k + 1) / 9 + y / (k + 3) + edge + noise) & 255;
                row[static_cast<size_t>(x) * static_cast<size_t>(comps) + static_cast<size_t>(k)] =
                    static_cast<unsigned char>(v);
            }
        }
    }
    zep_test_detail::jpeg_settings js;
    js.quality = 85;
    js.progressive = progressive;
    // a comment and an APP1 for the copy of markers to carry
    js.markers = {{JPEG_COM, "bench stream"}, {JPEG_APP0 + 1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)}};
    return zep_test_detail::jpeg_encode(px.data(), w, h, comps, comps == 1 ? JCS_GRAYSCALE : JCS_RGB, js);
}

const std::vector<unsigned char> &bench_stream(int which) {
    static const std::vector<unsigned char> rgb = make_jpeg(2048, 1536, 3, false);
    static const std::vector<unsigned char> prog = make_jpeg(2048, 1536, 3, true);
    static const std::vector<unsigned char> gray = make_jpeg(2480, 3508, 1, false);
    return which == 0 ? rgb : which == 1 ? prog : gray;
}

// The peer: jpegtran's steps for "-copy all" without a transform.
size_t libjpeg_transcode(const std::vector<unsigned char> &in) {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    jpeg_error_mgr je, jd;
    src.err = jpeg_std_error(&je);
    dst.err = jpeg_std_error(&jd);
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    jpeg_mem_src(&src, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr *coef = jpeg_read_coefficients(&src);
    jpeg_copy_critical_parameters(&src, &dst);
    unsigned char *buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&dst, &buf, &len);
    jpeg_write_coefficients(&dst, coef);
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
        // the JFIF and Adobe segments the compressor writes itself
        if (dst.write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            std::memcmp(m->data, "JFIF", 5) == 0)
            continue;
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
    std::free(buf);
    return len;
}

void BM_JpegTranscodeJpegtran(benchmark::State &state) {
    const std::vector<unsigned char> &in = bench_stream(static_cast<int>(state.range(0)));
    size_t out = 0;
    for (auto _ : state) out = libjpeg_transcode(in);
    if (out == 0) state.SkipWithError("no output");
    zep_bas_detail::set_bytes(state, in.size());
}

// The writer's transcoder as the image writer calls it, into its memory file.
void BM_JpegTranscodeZep(benchmark::State &state) {
    const std::vector<unsigned char> &in = bench_stream(static_cast<int>(state.range(0)));
    bench_core bc;
    bas_core *core = bc.core;
    zep_ip_range range;
    zep_ip_init_imgfilt_range_doc(&range);
    zep_ip_doc *doc = nullptr;
    bas_file *out = nullptr;
    size_t produced = 0;
    const bool failed = zep_bas_try_all(core, [&] {
        doc = zep_ip_doc_new(core, nullptr, 1, 1, &range, nullptr);
        out = zep_bas_fopen_membuf(core, "bench", 1 << 20);
        for (auto _ : state) {
            zep_bas_freset(out, 0);
            if (!zep_jp_transcode(doc, 0, in.data(), in.size(), ZEP_JP_COPY_APP1, out))
                zep_bas_raise(core, BAS_E_TEXT, "transcoding failed");
            produced = static_cast<size_t>(zep_bas_file_size(out));
        }
    });
    if (out) zep_bas_fclose(out);
    zep_ip_doc_delete(doc);
    if (failed || produced == 0) state.SkipWithError("transcoding failed");
    zep_bas_detail::set_bytes(state, in.size());
}

}  // namespace

// 0: RGB baseline, 1: RGB progressive, 2: gray page
BENCHMARK(BM_JpegTranscodeJpegtran)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegTranscodeZep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
