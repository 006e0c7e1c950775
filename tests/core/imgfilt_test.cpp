// The image decoders of the stream chain (DCT, CCITT, JPEG 2000) over the
// pull interface, on fixtures made here with cjpeg/libjpeg, tiffcp and
// opj_compress and compared with djpeg and opj_decompress.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bas_logg.h"
#include "images/ip_jpeg.h"
#include "pdfimport/imx_imgfilt.h"
#include "pdfimport/imx_jpx.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/imx_test.h"
#include "tests/support/jpeg_encode.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string run(const std::string &cmd) { return zep_test_run(cmd); }

// A file that a command failed to write reads as empty, which several tests check before
// comparing.
bytes read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file, so cases can reuse one name. The stream closes on return, and the
// data is there for the command that runs next.
void write_file(const std::string &name, const bytes &data) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct tmpdir {
    std::string path;
    tmpdir() {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char t[] = "/tmp/zep_imgfilt_XXXXXX";
        path = mkdtemp(t);
    }
    // Takes everything with it: fixtures, tool output and the log file of log_to.
    ~tmpdir() { run("rm -rf " + path); }
    std::string operator/(const std::string &n) const { return path + "/" + n; }
};

// Netpbm image: header, then raw samples (maxval > 255: 2 bytes, big-endian).
bytes pnm(const char *magic, int w, int h, int maxval, const bytes &samples) {
    std::string head = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    // P4 files have no maxval line, so callers pass 0 for them.
    if (maxval) head += std::to_string(maxval) + "\n";
    bytes out(head.begin(), head.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Raw samples of a binary PNM (P4, P5, P6): after the header's last number.
bytes pnm_samples(const bytes &file) {
    if (file.size() < 2) return {};
    // P4 has magic, width and height; the other formats add maxval as a fourth field.
    int fields = (file.size() > 1 && file[1] == '4') ? 3 : 4;
    size_t i = 0;
    for (int f = 0; f < fields && i < file.size(); ++f) {
        while (i < file.size() && (file[i] == ' ' || file[i] == '\n' || file[i] == '\r' || file[i] == '\t')) ++i;
        if (i < file.size() && file[i] == '#') {
            while (i < file.size() && file[i] != '\n') ++i;
            // A comment line is not a field: this undoes the loop's increment, so the same field
            // is looked for again.
            --f;
            continue;
        }
        while (i < file.size() && !(file[i] == ' ' || file[i] == '\n' || file[i] == '\r' || file[i] == '\t')) ++i;
    }
    // Exactly one whitespace byte separates the header from the samples. Skipping more would eat
    // samples that happen to have the value of a blank or newline.
    if (i + 1 > file.size()) return {};
    return bytes(file.begin() + static_cast<long>(i) + 1, file.end());
}

// Interleaved test samples, the same in each run: slopes in x and y, an offset per component, and
// steps that add edges. With maxval 255, x = 5, y = 0 and c = 0 give 35 * 255 / 400 = 22 plus 255
// / 20 = 12, so 34. The remainder keeps values within maxval; above 255 each sample takes two
// bytes, high byte first.
bytes pattern(int w, int h, int comps, int maxval = 255) {
    bytes s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                int v = ((x * 7 + y * 3 + c * 50) * maxval / 400 + (x / 5 + y / 3) % 7 * maxval / 20) % (maxval + 1);
                if (maxval > 255) {
                    s.push_back(static_cast<unsigned char>(v >> 8));
                    s.push_back(static_cast<unsigned char>(v & 0xFF));
                } else {
                    s.push_back(static_cast<unsigned char>(v));
                }
            }
    return s;
}

// The data handed out in chunks of a given size; fail_at: raise
// IMX_E_DECOMPRESSION_ERROR_FILE once that many bytes went out.
struct memsrc {
    bytes data;
    size_t pos = 0;
    size_t chunk = 300;
    // The default is out of reach, so a source does not fail unless a test sets this.
    size_t fail_at = SIZE_MAX;
    // Needed only together with fail_at, since raising is its sole use.
    bas_core *core = nullptr;
    // The callback keeps a pointer to this object, so a memsrc has to stay in place until the
    // stage reading from it is closed.
    imx_pull pull() { return imx_pull{read, this}; }
    static size_t read(void *ctx, unsigned char *buf, size_t size) {
        auto *m = static_cast<memsrc *>(ctx);
        // Checked before copying: with fail_at 0 the first pull raises. What is raised is
        // BAS_E_NOMEM, which the tests expect as 1000 and can tell from the decoders' own numbers.
        if (m->pos >= m->fail_at) zep_bas_raise(m->core, BAS_E_NOMEM, "memsrc", 1);
        // A pull may return less than was asked for; 0 means the end of the data. Small chunks
        // make a decoder meet its input in pieces.
        size_t n = std::min({size, m->chunk, m->data.size() - m->pos});
        if (n) std::memcpy(buf, m->data.data() + m->pos, n);
        m->pos += n;
        return n;
    }
};

// Gives the tests an imx object on the fixture's core and a scratch directory, along with helpers
// for logging and for decoding a whole JPEG.
class ImgFilt : public core_fixture {
protected:
    imx_object *imx = nullptr;
    tmpdir dir;
    void SetUp() override { imx = zep_imx_new(core); }
    void TearDown() override { zep_imx_delete(imx); }

    std::string log_to(const std::string &classes) {
        std::string name = dir / "log.txt";
        zep_bas_set_logg_options(core, ("header=false flush=true classes={" + classes + "} filename=" + name).c_str());
        return name;
    }
    std::string log_text(const std::string &name) {
        // Turns logging off before reading, so the file is not being written to any more.
        zep_bas_set_logg_options(core, "disable");
        bytes b = read_file(name);
        return std::string(b.begin(), b.end());
    }

    // Reads the image in pieces of step bytes, which must not exceed the 1000 bytes of buf.
    bytes dct_decode(memsrc &src, size_t step = 1000) {
        bytes out;
        imx_dct *d = zep_imx_dct_open(imx, src.pull());
        unsigned char buf[1000];
        // Catches the error so that the stage can be closed first; it is raised again afterwards
        // for the caller's raised(). An error in opening passes straight on, as there is no stage
        // to close yet.
        bool failed = zep_bas_try_all(core, [&] {
            for (size_t n; (n = zep_imx_dct_read(d, buf, step)) != 0;) out.insert(out.end(), buf, buf + n);
        });
        zep_imx_dct_close(d);
        if (failed) zep_bas_rethrow(core);
        return out;
    }
};

// ---------------------------------------------------------------------------
// DCT

// A JPEG written by libjpeg from samples in the given colour spaces.
bytes jpeg_compress(const bytes &samples, int w, int h, int comps, J_COLOR_SPACE in, J_COLOR_SPACE jcs) {
    zep_test_detail::jpeg_settings js;
    // stored is the colour space inside the file, which may differ from that of the samples handed
    // in.
    js.stored = jcs;
    return zep_test_detail::jpeg_encode(samples.data(), w, h, comps, in, js);
}

// The reference decoder, with libjpeg's default output colour space. jpeg_std_error ends the
// process on a fatal error, so this suits only complete, valid files.
bytes plain_libjpeg(const bytes &jpg) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpg.data(), jpg.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output size is final only after jpeg_start_decompress, so the buffer cannot be made
    // earlier.
    bytes out(static_cast<size_t>(d.output_width) * static_cast<size_t>(d.output_components) * d.output_height);
    while (d.output_scanline < d.output_height) {
        // libjpeg writes the row directly to its place in out; output_scanline is the number of
        // rows finished so far.
        JSAMPROW row = out.data() + d.output_scanline * static_cast<size_t>(d.output_width) *
                                        static_cast<size_t>(d.output_components);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

TEST_F(ImgFilt, DctMatchesDjpeg) {
    struct {
        const char *name;
        int comps;
        const char *opts;
    } cases[] = {
        {"gray baseline", 1, ""},         {"rgb baseline", 3, ""},
        {"gray progressive", 1, "-progressive"}, {"rgb progressive", 3, "-progressive"},
        {"rgb restarts", 3, "-restart 1"}, {"rgb 4:2:0 odd size", 3, "-sample 2x2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Neither side is a multiple of 8, so the blocks at the right and lower edges are only
        // partly used.
        int w = 37, h = 23;
        write_file(dir / "in.pnm", pnm(c.comps == 1 ? "P5" : "P6", w, h, 255, pattern(w, h, c.comps)));
        run("cjpeg " + std::string(c.opts) + " -outfile " + (dir / "a.jpg") + " " + (dir / "in.pnm"));
        run("djpeg -pnm -outfile " + (dir / "a.pnm") + " " + (dir / "a.jpg"));
        bytes want = pnm_samples(read_file(dir / "a.pnm"));
        // Fails here if cjpeg or djpeg produced nothing, rather than comparing two empty results
        // later.
        ASSERT_EQ(want.size(), static_cast<size_t>(w * h * c.comps));
        memsrc src{read_file(dir / "a.jpg")};
        // Pulls of 77 bytes and reads of 51 do not line up with rows of 37 or 111 bytes, so rows
        // are split over several reads.
        src.chunk = 77;
        EXPECT_EQ(dct_decode(src, 51), want);
    }
}

TEST_F(ImgFilt, DctCmykAndYcckMatchLibjpeg) {
    int w = 20, h = 9;
    bytes px = pattern(w, h, 4);
    for (J_COLOR_SPACE jcs : {JCS_CMYK, JCS_YCCK}) {
        bytes jpg = jpeg_compress(px, w, h, 4, JCS_CMYK, jcs);
        memsrc src{jpg};
        // Compared with libjpeg's output and not with px, because JPEG loses detail; px can only
        // confirm the size, 20 * 9 * 4 = 720.
        bytes got = dct_decode(src);
        EXPECT_EQ(got, plain_libjpeg(jpg));
        EXPECT_EQ(got.size(), px.size());
    }
}

TEST_F(ImgFilt, DctThreeComponentColourSpaceByMarker) {
    // Adobe transform 0: the samples are RGB and come back near the input
    int w = 16, h = 8;
    bytes px = pattern(w, h, 3);
    bytes jpg = jpeg_compress(px, w, h, 3, JCS_RGB, JCS_RGB);
    memsrc src{jpg};
    bytes got = dct_decode(src);
    ASSERT_EQ(got.size(), px.size());
    // Largest difference over all samples. JPEG is lossy, so the test asks for closeness and not
    // for equality.
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(got[i] - px[i]));
    EXPECT_LT(worst, 40);

    // Calls the colour space correction on hand-filled structs: before is the space assumed from
    // the header, after is the one to be left in place. JFIF counts before Adobe, and images
    // without three components stay as they are.
    struct {
        boolean jfif, adobe;
        UINT8 transform;
        int comps;
        J_COLOR_SPACE before, after;
    } cases[] = {
        {TRUE, TRUE, 0, 3, JCS_RGB, JCS_YCbCr},     // JFIF wins
        {FALSE, TRUE, 0, 3, JCS_YCbCr, JCS_RGB},    // Adobe without transform
        {FALSE, TRUE, 1, 3, JCS_RGB, JCS_YCbCr},    // Adobe with transform
        {FALSE, FALSE, 0, 3, JCS_RGB, JCS_RGB},     // no marker: as read
        {TRUE, FALSE, 0, 4, JCS_CMYK, JCS_CMYK},    // not 3 components
    };
    for (const auto &c : cases) {
        // Zeroed and not created through libjpeg, so there is nothing to destroy.
        jpeg_decompress_struct d{};
        d.saw_JFIF_marker = c.jfif;
        d.saw_Adobe_marker = c.adobe;
        d.Adobe_transform = c.transform;
        d.num_components = c.comps;
        d.jpeg_color_space = c.before;
        zep_jp_fix_decompress_colorspace(&d);
        EXPECT_EQ(d.jpeg_color_space, c.after);
    }
}

TEST_F(ImgFilt, DctTruncatedRaisesAtTheReadThatNeedsData) {
    int w = 64, h = 64;
    write_file(dir / "in.pgm", pnm("P5", w, h, 255, pattern(w, h, 1)));
    run("cjpeg -outfile " + (dir / "a.jpg") + " " + (dir / "in.pgm"));
    bytes jpg = read_file(dir / "a.jpg");
    // Half the file: the header and the first rows can be decoded, the rest cannot.
    memsrc src{bytes(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() / 2))};
    imx_dct *d = zep_imx_dct_open(imx, src.pull());
    unsigned char row[64];
    // Each read takes one row of 64 gray samples. The damage further on must not be reported here
    // already.
    EXPECT_EQ(zep_imx_dct_read(d, row, sizeof row), sizeof row);  // the first rows are there
    std::string msg;
    size_t total = sizeof row;
    int err = raised(core, [&] {
        for (size_t n; (n = zep_imx_dct_read(d, row, sizeof row)) != 0;) total += n;
    }, &msg);
    EXPECT_EQ(err, 4392);
    EXPECT_NE(msg.find("Premature end of JPEG file"), std::string::npos) << msg;
    EXPECT_LT(total, static_cast<size_t>(w * h));
    // A failed stage has to answer with the end of data, and not raise again or go on decoding;
    // closing it after that must work too.
    EXPECT_EQ(zep_imx_dct_read(d, row, sizeof row), 0u);  // stays ended after the error
    zep_imx_dct_close(d);
}

TEST_F(ImgFilt, DctEarlyCloseRaisesNothing) {
    int w = 30, h = 30;
    write_file(dir / "in.ppm", pnm("P6", w, h, 255, pattern(w, h, 3)));
    // A progressive file spreads the picture over several scans, so the decoder is in a different
    // state at the early close than with a baseline file.
    for (const char *opts : {"", "-progressive"}) {
        run("cjpeg " + std::string(opts) + " -outfile " + (dir / "a.jpg") + " " + (dir / "in.ppm"));
        memsrc src{read_file(dir / "a.jpg")};
        EXPECT_EQ(raised(core, [&] {
            imx_dct *d = zep_imx_dct_open(imx, src.pull());
            // Ten of the 90 bytes in a row, so the close comes in the middle of the first row.
            unsigned char buf[10];
            zep_imx_dct_read(d, buf, sizeof buf);
            zep_imx_dct_close(d);
        }), 0) << opts;
    }
}

TEST_F(ImgFilt, DctErrorsOfTheChainBelowPassThrough) {
    int w = 64, h = 64;
    write_file(dir / "in.ppm", pnm("P6", w, h, 255, pattern(w, h, 3)));
    run("cjpeg -outfile " + (dir / "a.jpg") + " " + (dir / "in.ppm"));
    // With 0 the first pull raises, while the stage is being set up. With 600 two chunks of 300
    // bytes go out and the third pull raises, provided the file is longer than that.
    for (size_t at : {size_t{0}, size_t{600}}) {
        memsrc src{read_file(dir / "a.jpg")};
        src.core = core;
        src.fail_at = at;
        // The source's own number has to arrive, not 4392, which is what the stage raises for
        // broken data.
        EXPECT_EQ(raised(core, [&] { dct_decode(src); }), 1000) << at;
    }
    // Starts as a JPEG does, but no valid marker follows, so the error comes from libjpeg itself
    // and becomes 4392.
    memsrc junk{bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}};
    EXPECT_EQ(raised(core, [&] { dct_decode(junk); }), 4392);
}

TEST_F(ImgFilt, DctLibjpegMessagesAreLogged) {
    write_file(dir / "in.pgm", pnm("P5", 16, 16, 255, pattern(16, 16, 1)));
    run("cjpeg -outfile " + (dir / "a.jpg") + " " + (dir / "in.pgm"));
    bytes jpg = read_file(dir / "a.jpg");
    // One log takes both decodes: the complete file and the one cut at 200 bytes, which adds the
    // warning and the error exit.
    std::string name = log_to("opath 2");
    memsrc src{jpg};
    dct_decode(src);
    memsrc cut{bytes(jpg.begin(), jpg.begin() + 200)};
    EXPECT_EQ(raised(core, [&] { dct_decode(cut); }), 4392);
    std::string log = log_text(name);
    EXPECT_NE(log.find("\tlibjpeg: Start of Image"), std::string::npos) << log;  // trace level 5
    EXPECT_NE(log.find("\tlibjpeg: Premature end of JPEG file\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tlibjpeg called error_exit routine\n"), std::string::npos) << log;
}

// Patches the size in the first SOFn marker.
void set_jpeg_size(bytes &jpg, uint16_t w, uint16_t h) {
    // Starts behind the two-byte start marker. From a frame marker on come two bytes of marker,
    // two of length and one of precision, so the height is at 5 and the width at 7. C0 is baseline
    // and C2 progressive.
    for (size_t i = 2; i + 9 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
            jpg[i + 5] = static_cast<unsigned char>(h >> 8);
            jpg[i + 6] = static_cast<unsigned char>(h);
            jpg[i + 7] = static_cast<unsigned char>(w >> 8);
            jpg[i + 8] = static_cast<unsigned char>(w);
            return;
        }
}

TEST_F(ImgFilt, DctHugeProgressiveHeaderRefusedBeforeDecoding) {
    write_file(dir / "in.ppm", pnm("P6", 8, 8, 255, pattern(8, 8, 3)));
    run("cjpeg -progressive -outfile " + (dir / "a.jpg") + " " + (dir / "in.ppm"));
    bytes jpg = read_file(dir / "a.jpg");
    // The 8 x 8 file now claims 65000 x 65000 pixels, over 12 billion samples in three components.
    // The refusal has to come from the header, since the data for such an image is not there.
    set_jpeg_size(jpg, 65000, 65000);
    memsrc src{jpg};
    std::string msg;
    EXPECT_EQ(raised(core, [&] { dct_decode(src); }, &msg), 4392);
    EXPECT_NE(msg.find("image too large"), std::string::npos) << msg;
}

// ---------------------------------------------------------------------------
// CCITT

// The data of the single strip of a TIFF written by tiffcp.
bytes tiff_strip(const bytes &t) {
    // Little-endian reads, which is why files not starting with 'I' are turned away below.
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(t[o] | t[o + 1] << 8); };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (t.size() < 8 || t[0] != 'I') return {};
    size_t ifd = u32(4);
    uint32_t off = 0, len = 0;
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        // Directory entries follow a two-byte count and take 12 bytes: tag, type, count, and the
        // value at 8.
        size_t e = ifd + 2 + i * 12;
        uint32_t tag = u16(e), type = u16(e + 2);
        // Type 3 is a 16-bit number, held in the first two bytes of the value field.
        uint32_t v = type == 3 ? u16(e + 8) : u32(e + 8);
        // 273 is the strip offset and 279 the strip length. Both are taken as plain values, which
        // holds only while the image has a single strip.
        if (tag == 273) off = v;
        if (tag == 279) len = v;
    }
    return bytes(t.begin() + off, t.begin() + off + len);
}

TEST_F(ImgFilt, CcittG3AndG4MatchTheImage) {
    int w = 100, h = 40;
    // 100 pixels take 13 bytes, and the last four bits of each row are padding.
    size_t rb = (w + 7) / 8;
    bytes bits(rb * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x / 7 + y / 5) % 3 == 0 || x == y) bits[y * rb + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    write_file(dir / "in.pbm", pnm("P4", w, h, 0, bits));
    run("ppm2tiff " + (dir / "in.pbm") + " " + (dir / "in.tif") + " 2>/dev/null || pnmtotiff " + (dir / "in.pbm") +
        " > " + (dir / "in.tif"));
    struct {
        const char *comp;
        // K selects the coding: 0 is one-dimensional Group 3, a positive value mixes in
        // two-dimensional rows, and a negative one is Group 4.
        int32_t K;
    } cases[] = {{"g3", 0}, {"g3:2d", 1}, {"g4", -1}};
    for (const auto &c : cases)
        for (int blackis1 : {0, 1}) {
            SCOPED_TRACE(std::string(c.comp) + (blackis1 ? " BlackIs1" : ""));
            // -r with the full height puts the image into one strip, as tiff_strip requires.
            run("tiffcp -r " + std::to_string(h) + " -c " + c.comp + " " + (dir / "in.tif") + " " + (dir / "o.tif"));
            memsrc src{tiff_strip(read_file(dir / "o.tif"))};
            ASSERT_FALSE(src.data.empty());
            bas_fax_params p;
            zep_bas_fax_filter_defaults(&p);
            p.K = c.K;
            p.Columns = w;
            p.BlackIs1 = blackis1;
            int64_t height = h;
            imx_ccitt *cc = zep_imx_ccitt_open(imx, src.pull(), &p, &height);
            // Ten bytes more than the image needs, so a decoder that delivers too much is noticed
            // by the size.
            bytes got(bits.size() + 10);
            size_t n = 0;
            // Seven bytes at a time end inside the 13-byte rows. Once got is full the request
            // shrinks to 0, which ends the loop.
            for (size_t k; (k = zep_imx_ccitt_read(cc, got.data() + n, std::min<size_t>(7, got.size() - n))) != 0;)
                n += k;
            zep_imx_ccitt_close(cc);
            got.resize(n);
            bytes want = bits;
            // In PBM 1 is black; without BlackIs1 the filter gives 0 for black, so the expected
            // pixels are inverted. In the last byte of a row the four padding bits are 1: A0
            // becomes 5F.
            if (!blackis1)
                for (size_t i = 0; i < want.size(); ++i)
                    want[i] = static_cast<unsigned char>(~want[i] & (i % rb == rb - 1 ? 0xF0 : 0xFF)) |
                              (i % rb == rb - 1 ? 0x0F : 0);
            EXPECT_EQ(got, want);
        }
}

TEST_F(ImgFilt, CcittParameterChecks) {
    // 4386 means that no usable height was found, 4300 that a parameter is out of range. /Rows
    // does not replace a missing /Height, but it does count when /Height is there and 0, as the
    // last row shows. Row bytes are rounded up: 1728 columns give 216, and one column gives 1.
    struct {
        const char *name;
        bool have_height;
        int64_t height;
        int32_t rows, columns;
        int err;
        size_t rowbytes;
    } cases[] = {
        {"no /Height, with Rows", false, 0, 10, 1728, 4386, 0},
        {"/Height 0, Rows 0", true, 0, 0, 1728, 4386, 0},
        {"/Height -3, Rows 0", true, -3, 0, 1728, 4386, 0},
        {"/Height too large, Rows 0", true, int64_t{1} << 40, 0, 1728, 4386, 0},
        {"/Columns 0", true, 5, 0, 0, 4300, 0},
        {"/Columns above the cap", true, 5, 0, BAS_FAX_MAX_COLUMNS + 1, 4300, 0},
        {"/Rows negative", true, 5, -1, 1728, 4300, 0},
        {"/Columns 1", true, 5, 0, 1, 0, 1},
        {"default columns", true, 5, 0, 1728, 0, 216},
        {"/Height 0 with Rows", true, 0, 4, 8, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bas_fax_params p;
        zep_bas_fax_filter_defaults(&p);
        p.Rows = c.rows;
        p.Columns = c.columns;
        // The 64 zero bytes are no image. The test is about the parameters, and the read merely
        // has to come back without raising in the accepted cases.
        memsrc src{bytes(64, 0)};
        size_t rowbytes = 0;
        std::string msg;
        int err = raised(core, [&] {
            imx_ccitt *cc = zep_imx_ccitt_open(imx, src.pull(), &p, c.have_height ? &c.height : nullptr);
            // Set only when opening succeeds, so the refused cases leave rowbytes at 0.
            rowbytes = zep_imx_ccitt_rowbytes(cc);
            unsigned char buf[300];
            zep_imx_ccitt_read(cc, buf, sizeof buf);
            zep_imx_ccitt_close(cc);
        }, &msg);
        EXPECT_EQ(err, c.err) << msg;
        EXPECT_EQ(rowbytes, c.rowbytes);
    }
}

// ---------------------------------------------------------------------------
// JPEG 2000

struct jpx_out {
    int err = 0;
    std::string msg;
    // May hold the part decoded before an error, so look at err first.
    bytes samples;
    std::string log;
};

class ImgFiltJpx : public ImgFilt {
protected:
    // Decodes a whole image under its own log and returns error, samples and log text together.
    // indexed asks for palette indices instead of colours. estimate is the size estimate passed to
    // the decoder, and 0 stands for the true data size.
    jpx_out jpx_decode(const bytes &data, int indexed = 0, uint64_t estimate = 0) {
        jpx_out out;
        std::string log = log_to("imx 2");
        memsrc src{data};
        src.chunk = 1000;
        out.err = raised(core, [&] {
            imx_jpx *j = zep_imx_jpx_open(imx, src.pull(), estimate ? estimate : data.size(), indexed);
            unsigned char buf[779];  // ends inside pixels of 2, 3 and 4 bytes
            // Same order as in dct_decode: catch, close, raise again. Otherwise a decoding error
            // would leave the stage open.
            bool failed = zep_bas_try_all(core, [&] {
                for (size_t n; (n = zep_imx_jpx_read(j, buf, sizeof buf)) != 0;)
                    out.samples.insert(out.samples.end(), buf, buf + n);
            });
            zep_imx_jpx_close(j);
            if (failed) zep_bas_rethrow(core);
        }, &out.msg);
        out.log = log_text(log);
        return out;
    }
    bytes compress(const bytes &image, const std::string &in, const std::string &out, const std::string &opts = "") {
        write_file(dir / in, image);
        // Two resolution levels instead of the tool's default, few enough for images down to 2 x 2
        // pixels as used here.
        run("opj_compress -i " + (dir / in) + " -o " + (dir / out) + " -n 2 " + opts + " >/dev/null 2>&1");
        return read_file(dir / out);
    }
    bytes opj_samples(const std::string &file, const std::string &ext) {
        // The extension of the output name tells opj_decompress which format to write.
        run("opj_decompress -i " + (dir / file) + " -o " + (dir / ("d." + ext)) + " >/dev/null 2>&1");
        return pnm_samples(read_file(dir / ("d." + ext)));
    }
};

TEST_F(ImgFiltJpx, SamplesEqualOpjDecompress) {
    int w = 33, h = 17;
    struct {
        const char *name, *magic, *file, *ext;
        int comps, maxval;
    } cases[] = {
        {"rgb jp2", "P6", "a.jp2", "ppm", 3, 255},
        {"rgb j2k", "P6", "a.j2k", "ppm", 3, 255},
        {"gray jp2", "P5", "a.jp2", "pgm", 1, 255},
        {"12-bit gray", "P5", "a.jp2", "pgm", 1, 4095},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes data = compress(pnm(c.magic, w, h, c.maxval, pattern(w, h, c.comps, c.maxval)),
                              c.comps == 1 ? "in.pgm" : "in.ppm", c.file);
        bytes want = opj_samples(c.file, c.ext);
        ASSERT_FALSE(want.empty());
        if (c.maxval == 4095)  // 16-bit output: 4095 becomes 65535
            for (size_t i = 0; i + 1 < want.size(); i += 2) {
                // Spreads 0-4095 over 0-65535, rounding down: 4095 gives 65535 and 2048 gives
                // 32775. The product stays below 2^32.
                uint32_t v = static_cast<uint32_t>(want[i] << 8 | want[i + 1]) * 65535u / 4095u;
                want[i] = static_cast<unsigned char>(v >> 8);
                want[i + 1] = static_cast<unsigned char>(v);
            }
        jpx_out got = jpx_decode(data);
        ASSERT_EQ(got.err, 0) << got.msg;
        EXPECT_EQ(got.samples, want);
    }
    // 4095 itself reaches the top of the 16-bit range
    bytes px(32, 0);
    px[0] = 0x0F, px[1] = 0xFF;
    bytes full = jpx_decode(compress(pnm("P5", 4, 4, 4095, px), "in.pgm", "f.jp2")).samples;
    ASSERT_EQ(full.size(), 32u);
    EXPECT_EQ(full[0], 0xFF);
    EXPECT_EQ(full[1], 0xFF);
}

TEST_F(ImgFiltJpx, OneBitSamplesBecome0Or255) {
    bytes px;
    for (int i = 0; i < 64; ++i) px.push_back(static_cast<unsigned char>((i * 5 / 3) % 2));
    // -F describes raw input: width, height, components, bits per sample, and u for unsigned.
    bytes data = compress(px, "in.raw", "a.j2k", "-F 8,8,1,1,u");
    jpx_out got = jpx_decode(data);
    ASSERT_EQ(got.err, 0) << got.msg;
    bytes want;
    for (unsigned char v : px) want.push_back(v ? 255 : 0);
    EXPECT_EQ(got.samples, want);
}

// A box: length, type, payload.
bytes box(const char *type, const bytes &payload) {
    // The length counts the eight header bytes too, so an empty box has length 8.
    uint32_t len = static_cast<uint32_t>(payload.size() + 8);
    bytes b(len);
    for (int i = 0; i < 4; ++i) {
        b[static_cast<size_t>(i)] = static_cast<unsigned char>(len >> (24 - 8 * i));
        b[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(type[i]);
    }
    std::copy(payload.begin(), payload.end(), b.begin() + 8);
    return b;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A JP2 file around a code stream of nc 8-bit components, with more
// header boxes after ihdr and colr (sRGB).
bytes jp2(const bytes &j2k, int w, int h, int nc, const char *brand, const bytes &more) {
    // The signature box that opens each JP2 file: length 12, its type and four fixed bytes.
    bytes sig{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    bytes ftyp(brand, brand + 4);
    // Minor version 0, then a list of compatible brands with just "jp2 ". The brand parameter
    // changes the main brand only.
    ftyp.insert(ftyp.end(), {0, 0, 0, 0, 'j', 'p', '2', ' '});
    // Height comes before width. Each is given in a single byte, so images built here can be at
    // most 255 pixels wide or high. The first 7 is the bit depth less one, the second the
    // compression type.
    bytes ihdr{0, 0, 0, static_cast<unsigned char>(h), 0, 0, 0, static_cast<unsigned char>(w), 0,
               static_cast<unsigned char>(nc), 7, 7, 0, 0};
    // Method 1 means an enumerated colour space, and 16 is sRGB.
    bytes colr{1, 0, 0, 0, 0, 0, 16};
    return cat({sig, box("ftyp", ftyp), box("jp2h", cat({box("ihdr", ihdr), box("colr", colr), more})),
                box("jp2c", j2k)});
}

// A palette JP2 around a one-component code stream: index i maps to
// (i, 255 - i, i / 2).
bytes palette_jp2(const bytes &j2k, int w, int h, const char *brand, bool wide_green = false) {
    // The entry count is two bytes, then come the column count and each column's depth less one: 7
    // for 8 bits, 15 for 16.
    bytes pclr{1, 0, 3, 7, static_cast<unsigned char>(wide_green ? 15 : 7), 7};  // 256 entries, 3 columns
    for (int i = 0; i < 256; ++i) {
        pclr.insert(pclr.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i)});
        // The 16-bit green value has 255 - i as its high byte and 0 as its low byte, so the entry
        // keeps its declared length.
        if (wide_green) pclr.push_back(0);
        pclr.push_back(static_cast<unsigned char>(i / 2));
    }
    // Three entries of four bytes: component 0, type 1 for a lookup in the palette, and the column
    // 0, 1 or 2 that it takes.
    bytes cmap{0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2};
    return jp2(j2k, w, h, 1, brand, cat({box("pclr", pclr), box("cmap", cmap)}));
}

TEST_F(ImgFiltJpx, OpacityChannelIsLeftOut) {
    int w = 9, h = 5;
    bytes rgba = pattern(w, h, 4);
    // The expected result is interleaved again, so a mix-up of planes would show.
    bytes planar;  // raw input is one plane after another
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = c; i < rgba.size(); i += 4) planar.push_back(rgba[i]);
    bytes j2k = compress(planar, "in.raw", "a.j2k", "-F 9,5,4,8,u");
    // cdef: components 0-2 colours 1-3, component 3 opacity of the whole image
    bytes cdef{0, 4, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 2, 0, 0, 0, 3, 0, 3, 0, 1, 0, 0};
    jpx_out got = jpx_decode(jp2(j2k, w, h, 4, "jp2 ", box("cdef", cdef)));
    ASSERT_EQ(got.err, 0) << got.msg;
    bytes want;
    // The first three of each four samples; the fourth is the opacity.
    for (size_t i = 0; i < rgba.size(); i += 4) want.insert(want.end(), rgba.begin() + i, rgba.begin() + i + 3);
    EXPECT_EQ(got.samples, want);
    EXPECT_NE(got.log.find("alpha channel in component 3"), std::string::npos) << got.log;
    EXPECT_NE(got.log.find("numcomps 3 bpc 7"), std::string::npos) << got.log;  // colour channels of cdef
}

TEST_F(ImgFiltJpx, PaletteResolvedUnlessIndexed) {
    int w = 6, h = 4;
    bytes idx = pattern(w, h, 1);
    bytes j2k = compress(pnm("P5", w, h, 255, idx), "in.pgm", "p.j2k");
    // Hides the function jp2 for the rest of this test; palette_jp2 still reaches it.
    bytes jp2 = palette_jp2(j2k, w, h, "jp2 ");
    jpx_out indexed = jpx_decode(jp2, 1);
    ASSERT_EQ(indexed.err, 0) << indexed.msg;
    // One byte per pixel, the indices themselves, as a PDF /Indexed colour space would bring its
    // own table.
    EXPECT_EQ(indexed.samples, idx);
    EXPECT_NE(indexed.log.find("will not be resolved"), std::string::npos);
    jpx_out rgb = jpx_decode(jp2, 0);
    ASSERT_EQ(rgb.err, 0) << rgb.msg;
    bytes want;
    for (unsigned char i : idx)
        want.insert(want.end(), {i, static_cast<unsigned char>(255 - i), static_cast<unsigned char>(i / 2)});
    EXPECT_EQ(rgb.samples, want);
    // a 16-bit column next to 8-bit ones: no single scale fits, refused
    // rather than read with component 0's precision
    jpx_out mixed = jpx_decode(palette_jp2(j2k, w, h, "jp2 ", true), 0);
    EXPECT_EQ(mixed.err, 4399) << mixed.msg;
    // The same file is fine when indices are wanted, as its palette is then not applied.
    EXPECT_EQ(jpx_decode(palette_jp2(j2k, w, h, "jp2 ", true), 1).err, 0);
}

TEST_F(ImgFiltJpx, BrandsAndMagic) {
    bytes j2k = compress(pnm("P5", 4, 4, 255, pattern(4, 4, 1)), "in.pgm", "p.j2k");
    // The main brand decides what the log calls JPX: 0 for "jp2 ", 1 for "jpx ". An unknown one
    // counts as JPX too, and gets a line of its own.
    struct {
        const char *brand;
        int is_jpx;
        bool unknown_line;
    } cases[] = {{"jp2 ", 0, false}, {"jpx ", 1, false}, {"abcd", 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.brand);
        jpx_out out = jpx_decode(palette_jp2(j2k, 4, 4, c.brand), 1);
        ASSERT_EQ(out.err, 0) << out.msg;
        EXPECT_NE(out.log.find("ftyp " + std::to_string(c.is_jpx)), std::string::npos) << out.log;
        EXPECT_EQ(out.log.find("Unknown JPEG 2000 brand, assuming JPX") != std::string::npos, c.unknown_line);
    }
    // the reader alone: NC, BPC, METH, EnumCS from our box reader
    memsrc src{palette_jp2(j2k, 4, 4, "jp2 ")};
    opj_image_t *image = nullptr;
    // Works below the decoder, so the caller has to clean up both results: the stream further
    // down, and the image separately.
    imx_jpx_stream *r = zep_imx_jpx_opj_stream_create(imx, src.pull(), 100, 1, &image);
    ASSERT_NE(r, nullptr);
    uint32_t nc, bpc, meth, enumcs;
    int is_jpx;
    zep_imx_jpx_opj_jp2_info(imx, r, &nc, &bpc, &meth, &enumcs, &is_jpx);
    // 2 is OpenJPEG's number for the JP2 file format, as opposed to 0 for a bare code stream. The
    // values that follow are those jp2() writes into ihdr and colr.
    EXPECT_EQ(zep_imx_jpx_opj_codec_format(r), 2);
    EXPECT_EQ(nc, 1u);
    EXPECT_EQ(bpc, 7u);
    EXPECT_EQ(meth, 1u);
    EXPECT_EQ(enumcs, 16u);
    EXPECT_EQ(is_jpx, 0);
    zep_imx_jpx_opj_stream_delete(imx, r);
    opj_image_destroy(image);

    // The first has the start marker but not the one that must follow it; the second has both but
    // is only four bytes long.
    for (const bytes &bad : {bytes{0xFF, 0x4F, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, bytes{0xFF, 0x4F, 0xFF, 0x51}}) {
        jpx_out out = jpx_decode(bad);
        EXPECT_EQ(out.err, 4395);
        EXPECT_NE(out.msg.find("invalid JPEG 2000 magic number"), std::string::npos) << out.msg;
    }
    // The first bytes are right, so this gets past the magic check and fails in the library, with
    // the same error number.
    bytes cut(j2k.begin(), j2k.begin() + 20);
    EXPECT_EQ(jpx_decode(cut).err, 4395);  // OpenJPEG's own complaint
}

TEST_F(ImgFiltJpx, BoxReaderRefusesBadLengths) {
    imx_jp2_boxes b;
    bytes ok = cat({box("ftyp", {'j', 'p', 'x', ' ', 0, 0, 0, 0}), box("jp2h", box("ihdr", bytes(14, 0)))});
    EXPECT_TRUE(zep_imx_jp2_read_boxes(ok.data(), ok.size(), &b));
    EXPECT_EQ(b.have_ihdr, 1);
    bytes shortlen = ok;
    // Changes the low byte of the first box's length, from 16 to 4.
    shortlen[3] = 4;  // shorter than its header
    EXPECT_FALSE(zep_imx_jp2_read_boxes(shortlen.data(), shortlen.size(), &b));
    // Length 1 says that the real length follows the type as 64 bits. This one is so close to 2^64
    // that adding it to a position of 16 or more would wrap around.
    bytes xl{0, 0, 0, 1, 'j', 'p', '2', 'h', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    EXPECT_TRUE(zep_imx_jp2_read_boxes(xl.data(), xl.size(), &b));  // 64-bit length past the end: stop
    // b was filled by the first call, so 0 shows that the flag does not survive from there.
    EXPECT_EQ(b.have_ihdr, 0);
    bytes cdef = box("jp2h", box("cdef", {0, 200, 0, 0}));  // 200 entries in 2 bytes
    EXPECT_FALSE(zep_imx_jp2_read_boxes(cdef.data(), cdef.size(), &b));
    bytes many;
    // 2000 well-formed empty boxes of eight bytes: nothing is wrong with them but their number.
    for (int i = 0; i < 2000; ++i) many = cat({many, box("free", {})});
    EXPECT_FALSE(zep_imx_jp2_read_boxes(many.data(), many.size(), &b));
}

// Records the largest single allocation of the core.
struct counting {
    // Static because the callbacks ignore their context pointer. It keeps its value between tests,
    // so a test has to reset it before measuring.
    static inline size_t largest = 0;
    static void *alloc(void *, size_t n, const char *) {
        largest = std::max(largest, n);
        return malloc(n);
    }
    // The trailing underscore matters: a member called realloc would hide the library function it
    // calls.
    static void *realloc_(void *, void *p, size_t n, const char *) {
        largest = std::max(largest, n);
        return realloc(p, n);
    }
    static void free_(void *, void *p) { free(p); }
};

TEST_F(ImgFiltJpx, HugeDeclaredSizesAllocateNothingLarge) {
    // A core of its own, since the fixture's core does not use the counting allocator; imx2 is
    // therefore needed as well.
    test_core tc2(nullptr, counting::alloc, counting::realloc_, counting::free_);
    imx_object *imx2 = zep_imx_new(tc2);
    bytes j2k = compress(pnm("P6", 8, 8, 255, pattern(8, 8, 3)), "in.ppm", "h.j2k");
    // SIZ: Xsiz and Ysiz 60000, one tile of that size
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) j2k[o + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    // In a bare code stream the image width and height stand at 8 and 12, and the tile width and
    // height at 24 and 28.
    put32(8, 60000);
    put32(12, 60000);
    put32(24, 60000);
    put32(28, 60000);
    // Leaves out what was allocated while setting up.
    counting::largest = 0;
    memsrc src{j2k};
    std::string msg;
    // an estimate from nested filters: enormous
    EXPECT_EQ(raised(tc2.core, [&] { zep_imx_jpx_close(zep_imx_jpx_open(imx2, src.pull(), uint64_t{1} << 40, 0)); },
                     &msg),
              4399);
    EXPECT_NE(msg.find("image too large"), std::string::npos) << msg;
    // The declared image has more than 10 billion samples. The refusal has to come before memory
    // is taken for them, or for the 2^40 bytes of the estimate.
    EXPECT_LE(counting::largest, size_t{17} << 20);
    // tiny tiles: the header read alone would build millions of records
    put32(24, 1);
    // With tiles of 1 x 1 the same image has 3.6 billion of them.
    put32(28, 1);
    // A new source, as the first one has already been read from.
    memsrc tiles{j2k};
    EXPECT_EQ(raised(tc2.core, [&] { zep_imx_jpx_close(zep_imx_jpx_open(imx2, tiles.pull(), 100, 0)); }, &msg), 4399);
    EXPECT_NE(msg.find("too many tiles"), std::string::npos) << msg;
    zep_imx_delete(imx2);
}

TEST_F(ImgFiltJpx, MoreThan32ComponentsRefused) {
    // 33 components of 2 x 2 samples, one more than the limit.
    bytes raw(2 * 2 * 33, 7);
    bytes data = compress(raw, "in.raw", "m.j2k", "-F 2,2,33,8,u");
    ASSERT_FALSE(data.empty());
    jpx_out out = jpx_decode(data);
    EXPECT_EQ(out.err, 4399);
    EXPECT_NE(out.msg.find("more than 32"), std::string::npos) << out.msg;
}

}  // namespace

namespace {

// The first image XObject of a PDF written by img2pdf: its dictionary text
// and its encoded stream data.
struct pdf_image {
    // Runs from " obj" up to the stream keyword, so tests can search it for filter parameters.
    std::string dict;
    bytes data;
};

pdf_image first_image(const bytes &pdf) {
    std::string s(pdf.begin(), pdf.end());
    size_t at = s.find("/Subtype /Image");
    // Searches backwards from the image entry, since /Subtype may stand anywhere in the
    // dictionary; the stream keyword is then looked for forwards.
    size_t start = s.rfind(" obj", at);
    size_t st = s.find("stream\n", at);
    // Checked after the three searches: if the first finds nothing, the third starts past the end
    // and finds nothing either.
    if (at == std::string::npos || start == std::string::npos || st == std::string::npos) return {};
    pdf_image img{s.substr(start, st - start), {}};
    size_t lp = img.dict.find("/Length ");
    if (lp == std::string::npos) return {};
    // Reads /Length as a number written directly in the dictionary.
    size_t len = std::stoul(img.dict.substr(lp + 8));
    // "stream" and its newline are seven characters; the data starts right behind them.
    img.data.assign(pdf.begin() + static_cast<long>(st + 7), pdf.begin() + static_cast<long>(st + 7 + len));
    return img;
}

TEST_F(ImgFiltJpx, PdfImagesMatchPoppler) {
    int w = 45, h = 29;
    write_file(dir / "g.pgm", pnm("P5", w, h, 255, pattern(w, h, 1)));
    write_file(dir / "c.ppm", pnm("P6", w, h, 255, pattern(w, h, 3)));
    bytes bits((w + 7) / 8 * static_cast<size_t>(h));
    // Mixes runs of a fixed byte with changing ones. The three padding bits at the end of a row
    // may be set too, which the comparison has to allow for.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 37 % 251 < 90 ? 0xF0 : i * 13);
    write_file(dir / "b.pbm", pnm("P4", w, h, 0, bits));
    run("cd " + dir.path + " && cjpeg -outfile g.jpg g.pgm && cjpeg -progressive -outfile c.jpg c.ppm"
        " && opj_compress -i c.ppm -o c.jp2 -n 2 >/dev/null && ppm2tiff b.pbm b.tif && tiffcp -c g4 b.tif b4.tif");
    for (const char *name : {"g.jpg", "c.jpg", "c.jp2", "b4.tif"}) {
        SCOPED_TRACE(name);
        std::string n = name;
        // Old pdfimages output is removed first, because the listing below takes the first file it
        // finds.
        run("cd " + dir.path + " && rm -f pi-* && img2pdf " + n + " -o x.pdf && pdfimages x.pdf pi");
        std::string files = run("ls " + dir.path + "/pi-*");
        bytes want = pnm_samples(read_file(files.substr(0, files.find('\n'))));
        pdf_image img = first_image(read_file(dir / "x.pdf"));
        ASSERT_FALSE(img.data.empty());
        ASSERT_FALSE(want.empty());
        memsrc src{img.data};
        bytes got;
        unsigned char buf[500];
        if (n.ends_with(".jpg")) {
            got = dct_decode(src);
        } else if (n.ends_with(".jp2")) {
            jpx_out out = jpx_decode(img.data);
            ASSERT_EQ(out.err, 0) << out.msg;
            got = out.samples;
        } else {
            // The parameters set below are valid for Group 4 only, so this makes sure img2pdf kept
            // that coding.
            ASSERT_NE(img.dict.find("/K -1"), std::string::npos) << img.dict;
            bas_fax_params p;
            zep_bas_fax_filter_defaults(&p);
            p.K = -1;
            p.Columns = w;
            p.BlackIs1 = img.dict.find("/BlackIs1 true") != std::string::npos;
            int64_t height = h;
            imx_ccitt *cc = zep_imx_ccitt_open(imx, src.pull(), &p, &height);
            for (size_t k; (k = zep_imx_ccitt_read(cc, buf, sizeof buf)) != 0;) got.insert(got.end(), buf, buf + k);
            zep_imx_ccitt_close(cc);
            // PBM: 1 is black; the filter's output: 0 is black unless BlackIs1
            size_t rb = (static_cast<size_t>(w) + 7) / 8;
            // 45 pixels take six bytes with three bits left over, so the mask is F8.
            unsigned char pad = static_cast<unsigned char>(0xFF << (rb * 8 - static_cast<size_t>(w)));
            for (size_t i = 0; i < got.size(); ++i) {
                if (!p.BlackIs1) got[i] = static_cast<unsigned char>(~got[i]);
                // Padding is not part of the image and the tools may fill it differently, so it is
                // cleared on both sides.
                if (i % rb == rb - 1) got[i] &= pad, want[i] &= pad;
            }
        }
        if (want.size() == 3 * got.size()) {  // poppler writes gray DCT images as PPM
            bytes gray;
            // The three values of a gray pixel are equal in such a PPM, so the first one will do.
            for (size_t i = 0; i < want.size(); i += 3) gray.push_back(want[i]);
            want = gray;
        }
        EXPECT_EQ(got, want);
    }
}

// ---------------------------------------------------------------------------
// The image stages in the stream chain, with /Height, /DecodeParms and
// /ColorSpace taken from the stream dictionary.

std::string str(const bytes &b) { return std::string(b.begin(), b.end()); }

struct chain_out {
    // err, null and out tell three outcomes apart: raised, no stage opened although nothing was
    // raised, and the decoded bytes.
    int err = 0;
    std::string msg;
    bool null = false;
    bytes out;
};

// Opens stream id of an open document with flags and reads it whole.
chain_out read_chain(imx_object *imx, int64_t id, int flags) {
    chain_out r;
    imx_istream *s = nullptr;
    r.err = raised(imx->core, [&] {
        // The chain is opened for the object at which the tokenizer stands, so it has to be moved
        // there first.
        zep_imx_src_goto_obj(imx, id);
        s = zep_imx_istr_open(imx, flags);
        if (!s) {
            r.null = true;
            return;
        }
        unsigned char buf[333];
        for (int n; (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) r.out.insert(r.out.end(), buf, buf + n);
    }, &r.msg);
    // Outside raised(), so the stage is closed after a read error as well. If opening raised, s is
    // still null here.
    zep_imx_istr_close(s);
    return r;
}

class ImageStage : public ImgFiltJpx {
protected:
    // A G4 image of w x h and the stage's output for it: 0 is black.
    bytes bits, ccitt_want, g4;
    // Several tables below repeat these as literal /Height 20, /Rows 20 and /Columns 50, which
    // have to change along with them.
    int cw = 50, ch = 20;
    void make_g4() {
        size_t rb = (static_cast<size_t>(cw) + 7) / 8;
        bits.assign(rb * static_cast<size_t>(ch), 0);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                if ((x / 3 + y / 4) % 2 == 0) bits[y * rb + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        write_file(dir / "b.pbm", pnm("P4", cw, ch, 0, bits));
        run("cd " + dir.path + " && ppm2tiff b.pbm b.tif && tiffcp -c g4 b.tif b4.tif");
        g4 = tiff_strip(read_file(dir / "b4.tif"));
        // Works out what the stage should give without BlackIs1: inverted pixels, with the padding
        // set to 1. A row of 50 pixels ends in a byte with two of them, so pad is 3F and 80
        // becomes 7F. The shift by cw % 8 counts on a width that is not a multiple of 8.
        ccitt_want = bits;
        for (size_t i = 0; i < ccitt_want.size(); ++i) {
            unsigned char pad = i % rb == rb - 1 ? static_cast<unsigned char>(0xFF >> (cw % 8)) : 0;
            ccitt_want[i] = static_cast<unsigned char>(~bits[i] & ~pad) | pad;
        }
    }
    // one image stream per codec
    struct codec_row {
        const char *what;
        std::string dict;
        bytes data;
    };
    // A document whose object 3 is the stream << dict >> data.
    static std::string stream_doc(const std::string &dict, const std::string &data) {
        // Objects are numbered as they are added: catalog 1, pages 2, stream 3. The tests rely on
        // 3 for the stream and on 2 for the page tree.
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        f.add_stream("<< " + dict + " >>", data);
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }
};

TEST_F(ImageStage, DecodesWithTheDictionarysParameters) {
    const int w = 12, h = 7;
    const bytes gray = pattern(w, h, 1);
    const bytes jpeg = jpeg_compress(gray, w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
    make_g4();
    const std::string g4parms = "/DecodeParms << /K -1 /Columns " + std::to_string(cw) + " >>";
    const bytes idx = pattern(6, 4, 1);
    const bytes pal = palette_jp2(compress(pnm("P5", 6, 4, 255, idx), "in.pgm", "p.j2k"), 6, 4, "jp2 ");
    bytes rgb;
    for (unsigned char i : idx)
        rgb.insert(rgb.end(), {i, static_cast<unsigned char>(255 - i), static_cast<unsigned char>(i / 2)});
    const std::string indexed = "/ColorSpace [/Indexed /DeviceRGB 255 <00>]";
    // Covers what each stage takes from the dictionary. Flags 4 leaves the last filter's data
    // encoded, so the Flate row then yields the JPEG file itself. A /Height of 20.0 is not an
    // integer and counts as missing.
    struct row {
        const char *what;
        std::string dict;  // /Length added
        bytes data;
        int flags, err;
        bytes want;
    } rows[] = {
        {"DCT", "/Filter /DCTDecode", jpeg, 0, 0, plain_libjpeg(jpeg)},
        {"Flate then DCT", "/Filter [/FlateDecode /DCTDecode]", bytes(), 0, 0, plain_libjpeg(jpeg)},
        {"Flate then DCT, keep last", "/Filter [/FlateDecode /DCTDecode]", bytes(), 4, 0, jpeg},
        {"DCT data broken", "/Filter /DCTDecode", bytes(jpeg.begin(), jpeg.begin() + 30), 0, 4392, {}},
        {"CCITT", "/Filter /CCITTFaxDecode /Height " + std::to_string(ch) + " " + g4parms, g4, 0, 0, ccitt_want},
        {"CCITT, /Height by reference", "/Filter /CCF /Height 3 0 R " + g4parms, g4, 0, 0, ccitt_want},
        {"CCITT, BlackIs1", "/Filter /CCF /Height " + std::to_string(ch) + " /DecodeParms << /K -1 /Columns " +
                                std::to_string(cw) + " /BlackIs1 true >>",
         g4, 0, 0, bits},
        {"CCITT, no /Height but /Rows", "/Filter /CCF /DecodeParms << /K -1 /Rows 20 /Columns 50 >>", g4, 0, 4386, {}},
        {"CCITT, /Height not an integer", "/Filter /CCF /Height 20.0 " + g4parms, g4, 0, 4386, {}},
        {"JPX palette, /Indexed", "/Filter /JPXDecode " + indexed, pal, 0, 0, idx},
        {"JPX palette, /Indexed by reference", "/Filter /JPXDecode /ColorSpace [4 0 R /DeviceRGB 255 <00>]", pal, 0,
         0, idx},
        {"JPX palette, DeviceRGB", "/Filter /JPXDecode /ColorSpace /DeviceRGB", pal, 0, 0, rgb},
        {"JPX, flags 4", "/Filter /JPXDecode", pal, 4, 0, pal},
        {"JPX, no magic", "/Filter /JPXDecode", bytes(20, 0xFF), 0, 4395, {}},
    };
    for (row &r : rows) {
        // Empty data marks the rows with two filters; they get the JPEG compressed with zlib.
        if (r.data.empty()) {
            std::string z = codec::zlib(str(jpeg));
            r.data.assign(z.begin(), z.end());
        }
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // Object 3 is the height and object 4 the name /Indexed, to which two rows refer by
        // number. Adding an object before them would break those references.
        f.add(std::to_string(ch));
        f.add("/Indexed");
        const int id = f.add_stream("<< " + r.dict + " >>", str(r.data));
        f.set_trailer("/Root 1 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        chain_out got = read_chain(doc, id, r.flags);
        EXPECT_EQ(got.err, r.err) << r.what << ": " << got.msg;
        EXPECT_FALSE(got.null) << r.what;
        // After an error out may hold a partial result, so it is not compared.
        if (!r.err) {
            EXPECT_EQ(got.out, r.want) << r.what;
        }
    }
}

// Creating a stage reads the dictionary and pulls data through the raw
// stage, which share the tokenizer's input: it is put back afterwards.
TEST_F(ImageStage, TokenizerIsBackWhereItWas) {
    const bytes jpeg = jpeg_compress(pattern(8, 8, 3), 8, 8, 3, JCS_RGB, JCS_YCbCr);
    make_g4();
    const bytes j2k = compress(pnm("P5", 5, 5, 255, pattern(5, 5, 1)), "in.pgm", "g.j2k");
    const codec_row rows[] = {
        {"DCT", "/Filter /DCTDecode", jpeg},
        {"CCITT", "/Filter /CCF /Height 20 /DecodeParms << /K -1 /Columns 50 >>", g4},
        {"JPX", "/Filter /JPXDecode /ColorSpace /DeviceGray", j2k},
    };
    for (const codec_row &r : rows) {
        const int id = 3;
        imx_opened doc(core, stream_doc(r.dict, str(r.data)));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        imx_istream *s = nullptr;
        imx_fileloc before{}, after{};
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
                      zep_imx_src_goto_obj(doc, id);
                      imx_filterinfo info;
                      imx_filterlist list;
                      zep_imx_istr_get_filterinfo(doc, 0, &info, &list);
                      imx_istream *raw = zep_imx_istr_native(doc);
                      // Moves away from the stream object, so that staying at the stream would be
                      // noticed as a wrong position.
                      zep_imx_src_goto_obj(doc, 2);
                      zep_imx_src_get_loc(doc, &before);
                      s = zep_imx_istr_open_chain(doc, 0, raw, &list);
                      zep_imx_src_get_loc(doc, &after);
                  }, &msg),
                  0)
            << r.what << ": " << msg;
        EXPECT_TRUE(zep_imx_src_equ_loc(&before, &after)) << r.what << ": at " << after.fl_offs << ", not "
                                                          << before.fl_offs;
        // Position alone is not enough: the current token must still be the start of object 2's
        // dictionary, and the next ones its first key.
        EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_BEGIN) << r.what;
        // and reads on from there
        EXPECT_EQ(zep_imx_src_ntok(doc), IMX_TK_NAME) << r.what;
        EXPECT_STREQ(zep_imx_src_sval(doc), "Type") << r.what;
        zep_imx_istr_close(s);
    }
}

// An error of the stage below (here ASCIIHex's
// IMX_E_ILLEGAL_CHARACTER_ASCIIHEXDECODE halfway through the data) reaches the
// caller as itself, through libjpeg's frames too.
TEST_F(ImageStage, ErrorsOfTheStageBelowPassThrough) {
    const bytes jpeg = jpeg_compress(pattern(40, 40, 3), 40, 40, 3, JCS_RGB, JCS_YCbCr);
    make_g4();
    const bytes j2k = compress(pnm("P5", 9, 9, 255, pattern(9, 9, 1)), "in.pgm", "g.j2k");
    // Writes two hex digits per byte, puts a Z, which is no hex digit, before the middle one, and
    // closes with the end mark.
    auto broken_hex = [](const bytes &b) {
        static const char digits[] = "0123456789ABCDEF";
        std::string h;
        for (size_t i = 0; i < b.size(); ++i) {
            if (i == b.size() / 2) h += 'Z';
            h += {digits[b[i] >> 4], digits[b[i] & 15]};
        }
        return h + ">";
    };
    // /DecodeParms runs parallel to the filter array, so the hex filter gets null and the fax
    // filter its dictionary.
    const codec_row rows[] = {
        {"DCT", "/Filter [/AHx /DCTDecode]", jpeg},
        {"CCITT", "/Filter [/AHx /CCF] /Height 20 /DecodeParms [null << /K -1 /Columns 50 >>]", g4},
        {"JPX", "/Filter [/AHx /JPXDecode]", j2k},
    };
    for (const codec_row &r : rows) {
        const int id = 3;
        imx_opened doc(core, stream_doc(r.dict, broken_hex(r.data)));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        chain_out got = read_chain(doc, id, 0);
        // The number of the hex stage, not the 4392 or 4395 that the JPEG and JPEG 2000 stages
        // raise for bad data of their own.
        EXPECT_EQ(got.err, 4378) << r.what << ": " << got.msg;
    }
}

// PDFs written by img2pdf, opened and decoded through the chain, equal
// poppler's samples.
TEST_F(ImageStage, Img2pdfImagesMatchPoppler) {
    int w = 45, h = 29;
    write_file(dir / "g.pgm", pnm("P5", w, h, 255, pattern(w, h, 1)));
    write_file(dir / "c.ppm", pnm("P6", w, h, 255, pattern(w, h, 3)));
    bytes b((w + 7) / 8 * static_cast<size_t>(h));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 37 % 251 < 90 ? 0xF0 : i * 13);
    write_file(dir / "b.pbm", pnm("P4", w, h, 0, b));
    run("cd " + dir.path + " && cjpeg -outfile g.jpg g.pgm && cjpeg -progressive -outfile c.jpg c.ppm"
        " && opj_compress -i c.ppm -o c.jp2 -n 2 >/dev/null && ppm2tiff b.pbm b.tif && tiffcp -c g4 b.tif b4.tif");
    for (const std::string n : {"g.jpg", "c.jpg", "c.jp2", "b4.tif"}) {
        SCOPED_TRACE(n);
        run("cd " + dir.path + " && rm -f pi-* && img2pdf " + n + " -o x.pdf && pdfimages x.pdf pi");
        std::string files = run("ls " + dir.path + "/pi-*");
        bytes want = pnm_samples(read_file(files.substr(0, files.find('\n'))));
        ASSERT_FALSE(want.empty());
        const bytes pdf = read_file(dir / "x.pdf");
        const std::string text = str(pdf);
        // Finds the header of the object that holds the image. If there is no image, the search
        // runs from the end of the text, so the check below only catches a file without any
        // object.
        const size_t at = text.rfind(" obj", text.find("/Subtype /Image"));
        ASSERT_NE(at, std::string::npos);
        // The object number starts its line; the conversion stops at the blank behind it, so "7 0
        // obj" gives 7.
        const int64_t id = std::stoll(text.substr(text.rfind('\n', at) + 1));
        imx_opened doc(core, text);
        ASSERT_EQ(doc.err, 0) << doc.msg;
        chain_out got = read_chain(doc, id, 0);
        ASSERT_EQ(got.err, 0) << got.msg;
        if (n == "b4.tif") {
            // PBM: 1 is black; the stage: 0 is black unless BlackIs1
            const bool black1 = text.find("/BlackIs1 true") != std::string::npos;
            // From here on as in PdfImagesMatchPoppler: undo the inversion and clear the three
            // padding bits on both sides.
            size_t rb = (static_cast<size_t>(w) + 7) / 8;
            unsigned char pad = static_cast<unsigned char>(0xFF << (rb * 8 - static_cast<size_t>(w)));
            for (size_t i = 0; i < got.out.size(); ++i) {
                if (!black1) got.out[i] = static_cast<unsigned char>(~got.out[i]);
                if (i % rb == rb - 1) got.out[i] &= pad, want[i] &= pad;
            }
        }
        if (want.size() == 3 * got.out.size()) {  // poppler writes gray DCT images as PPM
            bytes g;
            for (size_t i = 0; i < want.size(); i += 3) g.push_back(want[i]);
            want = g;
        }
        EXPECT_EQ(got.out, want);
    }
}

}  // namespace
