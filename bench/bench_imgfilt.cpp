// The image decoders of the stream chain against their libraries called
// directly on the same data: the DCT decoder against a plain libjpeg-turbo
// jpeg_read_scanlines loop, the JPEG 2000 stage against an OpenJPEG decode
// from memory, the CCITT body against the fax decoder; and the same images
// as stream objects of a file, opened from their dictionary and read
// through the chain. Encoded fixtures are made once with libjpeg,
// opj_compress and tiffcp.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "tests/support/jpeg_encode.h"
#include "tests/support/pdf_fixture.h"
#include "pdfimport/imx_imgfilt.h"
#include "pdfimport/imx_jpx.h"

namespace {

using bytes = std::vector<unsigned char>;
// Times three image formats at up to three depths: the decoder stage alone, the underlying library
// called directly, and the complete stream chain of a PDF object. The encoded inputs are made once
// on first use and kept in function statics. The two that need command-line tools come back empty
// on failure, and their benchmarks then skip with a message. Each iteration rewinds its source,
// decodes to the end and overwrites one small buffer, except the direct JPEG 2000 case, which
// fills a whole image. Rates are given in decoded bytes, so the variants of a format can be
// compared.
constexpr int W = 1024, H = 768;

// Makes interleaved samples from a slanted ramp plus a checkerboard of 16-pixel squares, which
// gives the encoders both smooth areas and edges. The sum can pass 255 and the cast wraps it, so
// the ramp repeats. Pixel (16,0) in component 1 is (48 + 0 + 60) / 4 + 40 = 67.
bytes image(int comps) {
    bytes px(static_cast<size_t>(W) * H * static_cast<size_t>(comps));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < comps; ++c)
                px[(static_cast<size_t>(y) * W + static_cast<size_t>(x)) * static_cast<size_t>(comps) +
                   static_cast<size_t>(c)] =
                    static_cast<unsigned char>((x * 3 + y * 5 + c * 60) / 4 + ((x / 16 + y / 16) % 2) * 40);
    return px;
}

const bytes &jpeg_data() {
    static bytes out = [] {
        const bytes px = image(3);
        zep_test_detail::jpeg_settings js;
        js.quality = 85;
        return zep_test_detail::jpeg_encode(px.data(), W, H, 3, JCS_RGB, js);
    }();
    return out;
}

// A file that cannot be opened gives an empty vector.
bytes read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps programs running at the same time from overwriting each other's files.
std::string tmpname(const char *ext) { return "/tmp/zep_bench_imgfilt_" + std::to_string(getpid()) + ext; }

const bytes &j2k_data() {
    static bytes out = [] {
        // The .j2k ending makes opj_compress write a bare codestream, which is what the direct
        // benchmark's OPJ_CODEC_J2K decoder expects.
        std::string in = tmpname(".ppm"), o = tmpname(".j2k");
        {
            // The inner scope closes the stream, and so flushes it, before the tool reads the
            // file.
            std::ofstream f(in, std::ios::binary);
            f << "P6\n" << W << " " << H << "\n255\n";
            bytes px = image(3);
            f.write(reinterpret_cast<const char *>(px.data()), static_cast<std::streamsize>(px.size()));
        }
        std::string cmd = "opj_compress -i " + in + " -o " + o + " -r 20 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return bytes{};
        bytes b = read_file(o);
        std::remove(in.c_str());
        std::remove(o.c_str());
        return b;
    }();
    return out;
}

// A 1728 x 2200 page of text-like blocks as a Group 4 strip.
constexpr int FW = 1728, FH = 2200;
const bytes &g4_data() {
    static bytes out = [] {
        std::string in = tmpname(".pbm"), t = tmpname(".tif"), o = tmpname("g4.tif");
        {
            std::ofstream f(in, std::ios::binary);
            f << "P4\n" << FW << " " << FH << "\n";
            // 1728 is a multiple of 8, so a row is exactly 216 bytes with no padding bits.
            bytes bits(static_cast<size_t>(FW / 8) * FH, 0);
            // Ink appears only in the first 24 of every 40 rows and in every other 300-pixel
            // column, like lines of text with gaps. Bits run from the most significant down: x =
            // 10 sets mask 0x20 in byte 1 of its row.
            for (int y = 0; y < FH; ++y)
                for (int x = 0; x < FW; ++x)
                    if ((y % 40) < 24 && ((x * 7 + y * 3) % 23 < 4 || (x / 9 + y / 6) % 5 == 0) && (x / 300) % 2 == 0)
                        bits[static_cast<size_t>(y) * (FW / 8) + static_cast<size_t>(x / 8)] |=
                            static_cast<unsigned char>(0x80 >> (x % 8));
            f.write(reinterpret_cast<const char *>(bits.data()), static_cast<std::streamsize>(bits.size()));
        }
        // Setting the rows per strip to the full height puts the whole page into one strip, so a
        // single offset and length describe all the data.
        std::string cmd = "ppm2tiff " + in + " " + t + " >/dev/null 2>&1 && tiffcp -r " + std::to_string(FH) +
                          " -c g4 " + t + " " + o;
        if (std::system(cmd.c_str()) != 0) return bytes{};
        bytes tif = read_file(o);
        std::remove(in.c_str());
        std::remove(t.c_str());
        std::remove(o.c_str());
        // These two read little-endian values, so the extraction below works for a TIFF file in
        // that byte order.
        auto u16 = [&](size_t p) { return static_cast<uint32_t>(tif[p] | tif[p + 1] << 8); };
        auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
        size_t ifd = u32(4);
        uint32_t off = 0, len = 0;
        // A directory is a 16-bit count followed by 12-byte entries, so entry 2 starts at ifd +
        // 26. Within an entry the tag is at 0, the type at 2 and the value at 8.
        for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
            size_t e = ifd + 2 + i * 12;
            // Type 3 is a 16-bit value stored in the first half of the field; the others of
            // interest are 32 bits wide.
            uint32_t v = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
            // Tag 273 holds the strip offset and 279 its byte count. With one strip the values sit
            // in the entries themselves.
            if (u16(e) == 273) off = v;
            if (u16(e) == 279) len = v;
        }
        return bytes(tif.begin() + off, tif.begin() + off + len);
    }();
    return out;
}

// Feeds a byte vector to a decoder through a callback. pull() stores the address of this object,
// so it must stay in place until the decoder is closed.
struct memsrc {
    const bytes *data;
    size_t pos;
    imx_pull pull() { return imx_pull{read, this}; }
    static size_t read(void *ctx, unsigned char *buf, size_t size) {
        auto *m = static_cast<memsrc *>(ctx);
        // pos never passes the end, so the subtraction cannot wrap, and at the end the result is 0
        // bytes.
        size_t n = std::min(size, m->data->size() - m->pos);
        std::memcpy(buf, m->data->data() + m->pos, n);
        m->pos += n;
        return n;
    }
};

void BM_DctStage(benchmark::State &state) {
    bench_core bc;
    imx_object *imx = zep_imx_new(bc.core);
    const bytes &jpg = jpeg_data();
    // Room for one decoded row, 3072 bytes, which the following rows overwrite.
    bytes out(static_cast<size_t>(W) * 3);
    for (auto _ : state) {
        // A new source per iteration starts again at byte 0.
        memsrc src{&jpg, 0};
        imx_dct *d = zep_imx_dct_open(imx, src.pull());
        while (zep_imx_dct_read(d, out.data(), out.size())) {
        }
        zep_imx_dct_close(d);
        benchmark::DoNotOptimize(out.data());
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(W) * H * 3);
    // Deleted by hand while bc, which owns the core it was made with, is still in scope.
    zep_imx_delete(imx);
}
BENCHMARK(BM_DctStage);

void BM_DctLibjpegPlain(benchmark::State &state) {
    const bytes &jpg = jpeg_data();
    bytes out(static_cast<size_t>(W) * 3);
    for (auto _ : state) {
        jpeg_decompress_struct d;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_decompress, which may already
        // report through it.
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpg.data(), jpg.size());
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        // Every scan line goes into the same row buffer. All of them are read, because
        // jpeg_finish_decompress expects a completely read image.
        JSAMPROW row = out.data();
        while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, &row, 1);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(out.data());
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(W) * H * 3);
}
BENCHMARK(BM_DctLibjpegPlain);

void BM_JpxStage(benchmark::State &state) {
    const bytes &j2k = j2k_data();
    if (j2k.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    bench_core bc;
    imx_object *imx = zep_imx_new(bc.core);
    bytes out(65536);
    for (auto _ : state) {
        memsrc src{&j2k, 0};
        imx_jpx *j = zep_imx_jpx_open(imx, src.pull(), j2k.size(), 0);
        while (zep_imx_jpx_read(j, out.data(), out.size())) {
        }
        zep_imx_jpx_close(j);
        benchmark::DoNotOptimize(out.data());
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(W) * H * 3);
    zep_imx_delete(imx);
}
BENCHMARK(BM_JpxStage)->Unit(benchmark::kMillisecond);

struct opj_mem {
    const bytes *data;
    size_t pos;
};
OPJ_SIZE_T om_read(void *b, OPJ_SIZE_T n, void *u) {
    auto *m = static_cast<opj_mem *>(u);
    // OpenJPEG takes -1, not 0, as the end of the data. The test with >= also covers a position
    // that a skip or seek has moved past the end.
    if (m->pos >= m->data->size()) return static_cast<OPJ_SIZE_T>(-1);
    size_t k = std::min(n, m->data->size() - m->pos);
    std::memcpy(b, m->data->data() + m->pos, k);
    m->pos += k;
    return k;
}
OPJ_OFF_T om_skip(OPJ_OFF_T n, void *u) {
    static_cast<opj_mem *>(u)->pos += static_cast<size_t>(n);
    return n;
}
OPJ_BOOL om_seek(OPJ_OFF_T n, void *u) {
    static_cast<opj_mem *>(u)->pos = static_cast<size_t>(n);
    return OPJ_TRUE;
}

void BM_JpxOpenjpegDirect(benchmark::State &state) {
    const bytes &j2k = j2k_data();
    if (j2k.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    bytes out(static_cast<size_t>(W) * H * 3);
    for (auto _ : state) {
        opj_mem m{&j2k, 0};
        opj_stream_t *s = opj_stream_create(4096, OPJ_TRUE);
        opj_stream_set_user_data(s, &m, nullptr);
        // OpenJPEG uses this length to work out how much input is left, so it must match the
        // vector.
        opj_stream_set_user_data_length(s, j2k.size());
        opj_stream_set_read_function(s, om_read);
        opj_stream_set_skip_function(s, om_skip);
        opj_stream_set_seek_function(s, om_seek);
        opj_codec_t *c = opj_create_decompress(OPJ_CODEC_J2K);
        // Zero worker threads keep the decoding on the calling thread.
        opj_codec_set_threads(c, 0);
        opj_dparameters_t p;
        opj_set_default_decoder_parameters(&p);
        opj_setup_decoder(c, &p);
        opj_image_t *img = nullptr;
        opj_read_header(s, c, &img);
        opj_decode(c, s, img);
        opj_end_decompress(c, s);
        // the same interleaving to 8-bit samples
        size_t n = static_cast<size_t>(img->comps[0].w) * img->comps[0].h;
        // The library delivers each component as its own plane of ints, so they are clamped to
        // 0..255 and interleaved. The loop relies on three planes of equal size, as the RGB
        // fixture has.
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < 3; ++k)
                out[i * 3 + k] = static_cast<unsigned char>(std::clamp(img->comps[k].data[i], 0, 255));
        opj_image_destroy(img);
        opj_destroy_codec(c);
        opj_stream_destroy(s);
        benchmark::DoNotOptimize(out.data());
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(W) * H * 3);
}
BENCHMARK(BM_JpxOpenjpegDirect)->Unit(benchmark::kMillisecond);

void BM_CcittStage(benchmark::State &state) {
    const bytes &g4 = g4_data();
    if (g4.empty()) {
        state.SkipWithError("tiffcp failed");
        return;
    }
    bench_core bc;
    imx_object *imx = zep_imx_new(bc.core);
    bas_fax_params p;
    zep_bas_fax_filter_defaults(&p);
    // A negative K selects pure two-dimensional Group 4 coding, which matches the strip made by
    // tiffcp. Columns must be the encoded width, since the data does not carry it.
    p.K = -1;
    p.Columns = FW;
    int64_t height = FH;
    bytes out(4096);
    for (auto _ : state) {
        memsrc src{&g4, 0};
        imx_ccitt *cc = zep_imx_ccitt_open(imx, src.pull(), &p, &height);
        while (zep_imx_ccitt_read(cc, out.data(), out.size())) {
        }
        zep_imx_ccitt_close(cc);
        benchmark::DoNotOptimize(out.data());
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(FW / 8) * FH);
    zep_imx_delete(imx);
}
BENCHMARK(BM_CcittStage);

struct fax_src {
    const bytes *data;
    size_t pos;
};
// Refills the decoder's own input buffer with at most BAS_FAX_INBUF_SIZE bytes and resets its read
// position. At the end of the data it reports 0 bytes.
size_t fax_fill(bas_fax_input *in, void *opaque) {
    auto *s = static_cast<fax_src *>(opaque);
    size_t n = std::min<size_t>(BAS_FAX_INBUF_SIZE, s->data->size() - s->pos);
    std::memcpy(in->buf, s->data->data() + s->pos, n);
    s->pos += n;
    in->pos = 0;
    in->avail = n;
    return n;
}

void BM_CcittFaxDirect(benchmark::State &state) {
    const bytes &g4 = g4_data();
    if (g4.empty()) {
        state.SkipWithError("tiffcp failed");
        return;
    }
    bench_core bc;
    bas_fax_params p;
    zep_bas_fax_filter_defaults(&p);
    p.K = -1;
    p.Columns = FW;
    // One packed row of 216 bytes, reused for each decoded row.
    bytes row(FW / 8);
    for (auto _ : state) {
        fax_src src{&g4, 0};
        bas_fax *fax = zep_bas_fax_new(bc.core);
        zep_bas_fax_init(fax, &p, FH, fax_fill, &src);
        while (zep_bas_fax_decode_row(fax, row.data(), row.size())) {
        }
        zep_bas_fax_delete(fax);
        benchmark::DoNotOptimize(row.data());
    }
    zep_bas_detail::set_bytes(state, static_cast<size_t>(FW / 8) * FH);
}
BENCHMARK(BM_CcittFaxDirect);

// The three images as stream objects 3 (DCT), 4 (JPX) and 5 (CCITT) of a
// file held in memory.
struct image_doc {
    // Declared before imx, and so destroyed only after the destructor body has released what
    // depends on the core.
    bench_core bc;
    imx_object *imx = nullptr;
    image_doc() {
        // Built once and shared by all instances. Being static, the bytes also outlive every
        // memory file made from them.
        static const std::string pdf = [] {
            auto str = [](const bytes &b) { return std::string(b.begin(), b.end()); };
            pdf_fixture f;
            // The order of these calls fixes the object numbers that the chain benchmarks pass on.
            // If an encoding tool failed, its stream is merely empty and the other images can
            // still be read.
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add("<< /Type /Pages /Kids [] /Count 0 >>");
            f.add_stream("<< /Type /XObject /Subtype /Image /Filter /DCTDecode /Width 1024 /Height 768 >>",
                         str(jpeg_data()));
            f.add_stream("<< /Type /XObject /Subtype /Image /Filter /JPXDecode /ColorSpace /DeviceRGB >>",
                         str(j2k_data()));
            f.add_stream("<< /Type /XObject /Subtype /Image /Filter /CCITTFaxDecode /Height " + std::to_string(FH) +
                             " /DecodeParms << /K -1 /Columns " + std::to_string(FW) + " >> >>",
                         str(g4_data()));
            f.set_trailer("/Root 1 0 R");
            return f.build();
        }();
        bas_core *core = bc.core;
        // The memory file has to exist before it is looked up, and the opened file before the
        // importer takes it. An error in any step stops the program, since no benchmark state is
        // at hand here.
        if (zep_bas_try_all(core, [&] {
                zep_bas__create_memfile(core, "i.pdf", pdf.data(), pdf.size(), "");
                const bas_memfile *m = zep_bas_find_memfile(core, "i.pdf");
                bas_file *f = zep_bas_fopen(core, "i.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
                imx = zep_imx_new(core);
                zep_imx_src_make(imx, f, "", 2);
            }))
            std::abort();
    }
    ~image_doc() {
        // The importer reads from the memory file, so it goes first.
        zep_imx_delete(imx);
        zep_bas__delete_memfile(bc.core, "i.pdf");
    }
    // Moves to the object, opens its stream from the dictionary found there and drains it until a
    // read gives 0 or less. Opening and closing are thus part of each iteration.
    void read(int id, bytes &out) {
        zep_imx_src_goto_obj(imx, id);
        imx_istream *s = zep_imx_istr_open(imx, 0);
        while (zep_imx_istr_read(s, out.data(), static_cast<int>(out.size())) > 0) {
        }
        zep_imx_istr_close(s);
    }
};

// Shared body of the three chain benchmarks: id picks the object, out_size is the size of each
// read, and total is the decoded size used for the rate.
void image_chain(benchmark::State &state, int id, size_t out_size, size_t total, bool ready) {
    if (!ready) {
        state.SkipWithError("fixture could not be made");
        return;
    }
    image_doc d;
    bytes out(out_size);
    for (auto _ : state) {
        d.read(id, out);
        benchmark::DoNotOptimize(out.data());
    }
    zep_bas_detail::set_bytes(state, total);
}

void BM_DctChain(benchmark::State &state) {
    // Always ready, because the JPEG is encoded within the process and needs no outside tool.
    image_chain(state, 3, static_cast<size_t>(W) * 3, static_cast<size_t>(W) * H * 3, true);
}
BENCHMARK(BM_DctChain);

void BM_JpxChain(benchmark::State &state) {
    // Testing the data here also runs the encoder before the timed loop begins.
    image_chain(state, 4, 65536, static_cast<size_t>(W) * H * 3, !j2k_data().empty());
}
BENCHMARK(BM_JpxChain)->Unit(benchmark::kMillisecond);

void BM_CcittChain(benchmark::State &state) {
    image_chain(state, 5, 4096, static_cast<size_t>(FW / 8) * FH, !g4_data().empty());
}
BENCHMARK(BM_CcittChain);

}  // namespace
