// The TIFF writer on small generated documents: which data is kept and which
// recompressed, the tags, the samples libtiff reads back (by strip and by
// row, and through tiffinfo without a complaint), and the errors.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "engine/zep_document.h"
#include "core/bas_core.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "images/ip_tiff.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/icc_profile.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::string;

// compressBound gives the worst-case size for the buffer, and compress2 then sets n to the bytes
// really used, so the string is cut to that. The result is a whole zlib stream whose last 4 bytes
// are the Adler-32 checksum; the row "Flate without its checksum recompressed" drops exactly
// those.
bytes flate(const bytes &raw) {
    uLongf n = compressBound(raw.size());
    bytes out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 6);
    out.resize(n);
    return out;
}

// Gray test pattern of w x h bytes.
bytes gray8(int w, int h) {
    // Values step by 7 along a row and by 13 down a column, modulo 256: (1,0) is 7 and (0,1) is
    // 13. Callers also read the bytes as other layouts, such as 90 bytes per row for 30 RGB
    // pixels.
    bytes b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.push_back(static_cast<char>((x * 7 + y * 13) & 255));
    return b;
}

// A 1-bit pattern, rows packed from the top bit.
bytes bits1(int w, int h) {
    // Rows are rounded up to whole bytes: a width of 20 takes 3 bytes, and its last 4 bits are
    // padding that stays 0.
    const int bpl = (w + 7) / 8;
    bytes b(static_cast<size_t>(bpl * h), '\0');
    // The set bits form blocks 3 pixels wide and 2 rows high. In row 0, pixels 0 to 2 and 9 to 11
    // are set, so the row starts 0xe0 0x70.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (((x / 3) + (y / 2)) % 3 == 0) b[static_cast<size_t>(y * bpl + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    return b;
}

// Stored data of one strip, coded by libtiff (G4 or LZW).
bytes libtiff_coded(const temp_dir &dir, const bytes &samples, int w, int h, int bps, int spp, int compression) {
    // Each call overwrites the same file in dir, which is fine because the coded bytes are
    // returned as a string and the file isn't needed afterwards.
    const std::string name = dir.path + "/coder.tif";
    TIFF *t = TIFFOpen(name.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // With one sample, 0 means white here, while 0 is black in DeviceGray. Callers that want fax
    // data for a PDF therefore pass the inverted samples, and the PDF decodes to the plain ones.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    // All rows go into a single strip, so the raw strip 0 read below is the complete coded image.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    // TIFFWriteEncodedStrip takes a non-const buffer and may change it while coding, so it gets a
    // copy.
    bytes copy = samples;
    TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(t);
    // Closing flushes the strip and writes the directory; the file is then reopened for reading,
    // to learn the coded size and fetch the bytes undecoded.
    t = TIFFOpen(name.c_str(), "r");
    bytes raw(static_cast<size_t>(TIFFRawStripSize(t, 0)), '\0');
    TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(t);
    return raw;
}

// Length counts the data alone, not the line break put before endstream. The data may hold zero
// bytes, since it is joined as a string with its own size.
std::string stream(const std::string &dict, const bytes &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page document drawing image object 5; more objects from 6 on.
std::string image_pdf(const std::string &dict, const bytes &data, const std::vector<std::string> &more = {}) {
    // The place in this list is the object number, starting at 1, and the references inside the
    // dictionaries rely on it. Inserting an object before the image would shift number 5 and the
    // numbers 6 and up that callers write into their dictionaries.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R >> >> >>",
        stream("", "q 100 0 0 100 0 0 cm /Im0 Do Q"),
        stream("/Type /XObject /Subtype /Image " + dict, data),
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return pdf_of_objects(objects);
}

// The braces zero the options that aren't set here, which leaves compression at 0, the automatic
// choice. Tests change single fields on the returned copy.
zep_ir_opts default_opts() {
    zep_ir_opts o{};
    o.preferredtiffcompression = COMPRESSION_ADOBE_DEFLATE;
    o.keepxmp = o.keepiccprofile = o.validatejpeg = 1;
    o.dpi[0] = o.dpi[1] = 72;
    return o;
}

// What the writer made of the document's one image.
struct written {
    int result = 0;
    int errnum = 0;
    bytes tiff;
};

// Opens the PDF from memory, takes the page's first image and writes it as TIFF to a memory file,
// or to the file make_out opens. make_out is a plain function pointer, so a lambda passed for it
// can't capture anything. If the document or page doesn't open, the info check fails the test and
// the result keeps its defaults.
written write_image(const std::string &pdf, const zep_ir_opts &opts, bas_file *(*make_out)(bas_core *) = nullptr) {
    written w;
    ZEP *p = ZEP_new();
    int doc = -1, page = -1;
    raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        doc = ZEP_open_document(p, "t.pdf", 0, "");
        // The tests go down to images of 7 x 7 pixels, so the analysis of small images is switched
        // off to have them reported as they are.
        page = ZEP_open_page(p, doc, 1, "imageanalysis={smallimages={disable}}");
    });
    const zep_image_info *info = page >= 0 ? ZEP_get_image_info(p, page) : nullptr;
    EXPECT_NE(info, nullptr);
    if (info) {
        bas_core *core = p->core;
        bas_file *out = make_out ? make_out(core) : zep_bas_fopen_membuf(core, "out", 4096);
        // An error can arrive in two ways. If it is raised, raised() returns its number and result
        // stays 0; if the writer returns a negative result, the number is fetched from the core on
        // the next line. That is why the bytes are read only when both show success.
        w.errnum = raised(core, [&] { w.result = zep_write_tiff_image(p->docs[doc]->ipdoc, info->imageid, &opts, out); });
        if (w.result < 0) w.errnum = zep_bas_get_errnum(core);
        if (w.result == 0 && !w.errnum) {
            size_t n = 0;
            const unsigned char *d = zep_bas_freadall(out, &n);
            // The bytes are copied out here because the output file and then the handle are closed
            // before the function returns.
            w.tiff.assign(reinterpret_cast<const char *>(d), n);
        }
        zep_bas_fclose(out);
    }
    ZEP_delete(p);
    return w;
}

// A written TIFF read back through libtiff.
struct readback {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, photometric = 0, bps = 0, spp = 0, resunit = 0;
    uint32_t t4 = 0;
    float xres = 0, yres = 0;
    // strip and rows are decoded samples obtained in two ways, raw is the first strip as stored,
    // and complaints is what tiffinfo prints on stderr.
    bytes strip, rows, raw, icc, xmp, complaints;
    std::vector<uint16_t> map;  // the ColorMap: red, green and blue entries
};

readback read_tiff(const temp_dir &dir, const bytes &tiff) {
    readback r;
    const std::string name = dir.put("out.tif", tiff);
    TIFF *t = TIFFOpen(name.c_str(), "r");
    // A file libtiff can't open gives a record of zeros and empty strings, which then fails the
    // callers' comparisons.
    if (!t) return r;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r.bps);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &r.t4);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &r.yres);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &r.resunit);
    uint32_t n = 0;
    void *data = nullptr;
    // The pointers handed out for the profile, the XMP and the color map belong to the TIFF
    // handle, so their contents are copied before TIFFClose.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data)) r.icc.assign(static_cast<const char *>(data), n);
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &n, &data)) r.xmp.assign(static_cast<const char *>(data), n);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // bps was read above and sets the length of each channel: 1 bit gives 2 entries, so map gets 6
    // values, all reds first, then greens, then blues. The limit of 8 bits keeps the count at 256
    // or below.
    if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) && r.bps <= 8) {
        const size_t entries = size_t{1} << r.bps;
        for (const uint16_t *channel : {red, green, blue}) r.map.insert(r.map.end(), channel, channel + entries);
    }
    r.strip.resize(static_cast<size_t>(TIFFStripSize(t)));
    // The buffer starts at the full strip size and is cut to what was decoded. A failed read
    // returns -1, which becomes an empty strip and not a huge size.
    r.strip.resize(static_cast<size_t>(std::max<tmsize_t>(0, TIFFReadEncodedStrip(t, 0, r.strip.data(), static_cast<tmsize_t>(r.strip.size())))));
    r.raw.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, r.raw.data(), static_cast<tmsize_t>(r.raw.size()));
    TIFFClose(t);
    // the same samples row by row, from a fresh handle
    t = TIFFOpen(name.c_str(), "r");
    bytes row(static_cast<size_t>(TIFFScanlineSize(t)), '\0');
    for (uint32_t y = 0; y < r.height; ++y) {
        // Reading stops at the first bad row, so rows ends up shorter than strip and the
        // comparison of the two shows it.
        if (TIFFReadScanline(t, row.data(), y, 0) < 0) break;
        r.rows += row;
    }
    TIFFClose(t);
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout is
    // thrown away. The other way round both would be lost. The option -D makes tiffinfo read the
    // image data too, so faults in the strips are reported along with those in the tags.
    const std::string cmd = "tiffinfo -D " + name + " 2>&1 >/dev/null";
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t got = fread(buf, 1, sizeof buf, f)) r.complaints.append(buf, got);
        pclose(f);
    }
    return r;
}

// Works on its own copy. Padding bits are flipped as well, so 1-bit results with an odd width must
// go through without_padding before they are compared.
bytes inverted(bytes b) {
    for (char &c : b) c = static_cast<char>(~c);
    return b;
}

// 1-bit rows with the bits past the width cleared: they carry no sample.
bytes without_padding(bytes s, const readback &b) {
    // A width that is a multiple of 8 has no padding and must leave here: the shift below would be
    // 0 and the mask 0x00, wiping the last 8 pixels of each row.
    if (b.bps != 1 || b.width % 8 == 0) return s;
    const size_t bpl = (b.width + 7) / 8;
    // The low byte of the shifted value is the mask. For a width of 20 the remainder is 4, 0xff00
    // >> 4 is 0x0ff0, and the mask 0xf0 keeps the upper 4 bits. The loop visits the last byte of
    // each row.
    for (size_t i = bpl - 1; i < s.size(); i += bpl) s[i] = static_cast<char>(s[i] & (0xff00 >> (b.width % 8)));
    return s;
}

// Builds matching pairs of stored data and expected samples, then runs a table of images through
// write_image and read_tiff. Each entry fixes the compression, the photometric, the sample layout
// and whether the stored bytes were passed through untouched.
TEST(TiffWriter, KeptAndRecompressedData) {
    temp_dir dir;
    const bytes g = gray8(30, 30);
    const bytes fax = bits1(40, 30);
    // Coded from the inverted pattern so that a PDF reader, for which 0 is black, decodes it back
    // to fax. A TIFF that keeps this data reads as inverted(fax), while one that decodes it reads
    // as fax.
    const bytes g4 = libtiff_coded(dir, inverted(fax), 40, 30, 1, 1, COMPRESSION_CCITTFAX4);
    const bytes small_fax = bits1(20, 20);
    const bytes small_g4 = libtiff_coded(dir, inverted(small_fax), 20, 20, 1, 1, COMPRESSION_CCITTFAX4);
    const bytes tiny_fax = bits1(7, 7);
    const bytes tiny_g4 = libtiff_coded(dir, inverted(tiny_fax), 7, 7, 1, 1, COMPRESSION_CCITTFAX4);
    const bytes lzw = libtiff_coded(dir, g, 30, 30, 8, 1, COMPRESSION_LZW);
    codec::lzw_options late;
    // Both TIFF and the PDF default switch to longer codes one code early. With 0 the switch comes
    // a code later, so a TIFF reader would lose step in this data and it has to be decoded.
    late.early = 0;
    const bytes lzw_late = codec::lzw(g, late);  // past code 511, so the widening point matters
    bytes up;  // PNG Up rows of g
    for (int y = 0; y < 30; ++y) {
        // Each row begins with its filter type, 2 for Up. Row 0 has nothing above it and is stored
        // as it is; in later rows the bytes are all 13, the amount gray8 grows per row.
        up.push_back(2);
        for (int x = 0; x < 30; ++x)
            up.push_back(static_cast<char>(g[static_cast<size_t>(y * 30 + x)] - (y ? g[static_cast<size_t>((y - 1) * 30 + x)] : 0)));
    }
    bytes rgb16, rgb16_le;
    for (int i = 0; i < 30 * 30 * 3; ++i) {
        // PDF stores 16-bit samples with the high byte first, and the TIFF is expected in
        // little-endian order. For i = 7 the value is 259, or 0x0103: stored as 01 03, expected as
        // 03 01.
        const int v = i * 37 % 65536;
        rgb16 += {static_cast<char>(v >> 8), static_cast<char>(v)};
        rgb16_le += {static_cast<char>(v), static_cast<char>(v >> 8)};
    }
    bytes cmyk4, cmyk8;
    for (int i = 0; i < 30 * 30 * 4; i += 2) {
        // Two 4-bit components share a byte, the first in the upper half. Multiplying by 17
        // spreads 0..15 over 0..255: for i = 2 the stored byte 0x20 is expected as 0x22 0x00, and
        // 15 would become 255.
        const int a = i % 16, b = (i / 3) % 16;
        cmyk4.push_back(static_cast<char>(a << 4 | b));
        cmyk8 += {static_cast<char>(a * 17), static_cast<char>(b * 17)};
    }
    bytes lab, lab_signed;
    for (int i = 0; i < 30 * 30; ++i) {
        // The PDF samples hold a and b with an offset of 128, while TIFF CIELAB wants them signed.
        // Flipping the top bit converts one to the other: 200 becomes 72, and 0 becomes 0x80,
        // which is -128. L stays the same.
        const char l = static_cast<char>(i % 101), a = static_cast<char>(i % 256), b = static_cast<char>(255 - i % 256);
        lab += {l, a, b};
        lab_signed += {l, static_cast<char>(a ^ 0x80), static_cast<char>(b ^ 0x80)};
    }
    bytes rgb8 = gray8(90, 30);
    // runs of 5 bytes over rows of 10, and runs of 6 that cross them
    bytes rl_rows, rl_cross, rl_plain;
    // A length byte of 257 - n repeats the next byte n times, so 252 stands for 5. The 360 runs
    // fill 1800 bytes, or 180 rows of 10 with two runs each, and no run crosses a row end.
    for (int i = 0; i < 60 * 30 / 5; ++i) rl_rows += {static_cast<char>(257 - 5), static_cast<char>(i)}, rl_plain += bytes(5, static_cast<char>(i));
    // Here the second run covers bytes 6 to 11 and passes the row end at 10. TIFF PackBits packs
    // each row by itself, so such data can't be kept.
    for (int i = 0; i < 60 * 30 / 6; ++i) rl_cross += {static_cast<char>(257 - 6), static_cast<char>(i)};
    // 0x80 ends RunLength data in a PDF. PackBits skips that value as a no-op, so the kept strip
    // may carry it along.
    rl_rows += '\x80';
    rl_cross += '\x80';
    bytes rl_cross_plain;
    for (int i = 0; i < 60 * 30 / 6; ++i) rl_cross_plain += bytes(6, static_cast<char>(i));

    const std::string gray_dict = "/Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8";
    const std::string fax_dict = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode ";
    struct row {
        const char *name;
        std::string dict;
        bytes data;
        // A compression of 0 marks an image whose write must fail; its other expectations are then
        // not looked at.
        int compression, photometric, bps, spp;
        // An empty string means the samples are not compared, though strip and rows must still
        // agree.
        bytes samples;        // expected by strip and by row
        bool kept;            // the raw strip is the stored data
        // Rows that leave this out ask for Deflate. It is a wish for recompressed data: kept G4
        // keeps its own compression, and a tiny image may go out uncompressed.
        int preferred = COMPRESSION_ADOBE_DEFLATE;
    } rows[] = {
        {"G4 kept", "/Width 40 /Height 30 " + fax_dict + "/DecodeParms << /K -1 /Columns 40 >>", g4,
         COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, inverted(fax), true},
        {"G4 BlackIs1", "/Width 40 /Height 30 " + fax_dict + "/DecodeParms << /K -1 /Columns 40 /BlackIs1 true >>",
         g4, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 1, 1, inverted(fax), true},
        {"G4 of 400 pixels decoded", "/Width 20 /Height 20 " + fax_dict + "/DecodeParms << /K -1 /Columns 20 >>",
         small_g4, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 1, 1, small_fax, false},
        {"G4 of 49 pixels uncompressed", "/Width 7 /Height 7 " + fax_dict + "/DecodeParms << /K -1 /Columns 7 >>",
         tiny_g4, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 1, 1, tiny_fax, false},
        {"G4 of other columns decoded", "/Width 40 /Height 30 " + fax_dict + "/DecodeParms << /K -1 /Columns 40 >>",
         g4, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, inverted(fax), true},
        {"G3 data TIFF readers refuse decoded", "/Width 40 /Height 30 " + fax_dict + "/DecodeParms << /K 0 /Columns 40 >>",
         bytes("\x00\x1d\x00\x03\x06\x01\x06\x01\x01\x02\x22\x03\x04", 13), COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_MINISBLACK, 1, 1, "", false},
        {"Flate kept", gray_dict + " /Filter /FlateDecode", flate(g), COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_MINISBLACK, 8, 1, g, true},
        {"Flate without its checksum recompressed", gray_dict + " /Filter /FlateDecode",
         flate(g).substr(0, flate(g).size() - 4), COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, g, false},
        {"Flate to LZW", gray_dict + " /Filter /FlateDecode", flate(g), COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1,
         g, false, COMPRESSION_LZW},
        {"Predictor 15 recompressed",
         gray_dict + " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 30 >>", flate(up),
         COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, g, false},
        {"LZW kept", gray_dict + " /Filter /LZWDecode", lzw, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1, g, true,
         COMPRESSION_LZW},
        {"LZW widening late decoded", gray_dict + " /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw_late,
         COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1, g, false, COMPRESSION_LZW},
        {"LZW widening late to Deflate", gray_dict + " /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw_late,
         COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, g, false},
        {"short Flate decoded", gray_dict + " /Filter /FlateDecode", flate(g.substr(0, 600)), 0, 0, 0, 0, "", false},
        {"16-bit RGB little-endian", "/Width 30 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 16", rgb16,
         COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 16, 3, rgb16_le, false},
        {"4-bit CMYK as 8-bit", "/Width 30 /Height 30 /ColorSpace /DeviceCMYK /BitsPerComponent 4", cmyk4,
         COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_SEPARATED, 8, 4, cmyk8, false},
        {"8-bit Lab signed", "/Width 30 /Height 30 /ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8 "
         "/Filter /FlateDecode",
         flate(lab) + "", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_CIELAB, 8, 3, lab_signed, false},
        {"RGB Decode inverted", "/Width 30 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
         rgb8, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 3, inverted(rgb8), false},
        {"gray Decode by photometric", gray_dict + " /Decode [1 0]", g, COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_MINISWHITE, 8, 1, g, false},
        {"RunLength in rows kept", "/Width 10 /Height 180 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
         rl_rows, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 8, 1, rl_plain, true},
        {"RunLength across rows decoded",
         "/Width 10 /Height 180 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode", rl_cross,
         COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, rl_cross_plain, false},
    };
    // the fifth row's stored data is coded for 40 columns, the image says 30
    rows[4].dict = "/Width 30 /Height 30 " + fax_dict + "/DecodeParms << /K -1 /Columns 40 >>";
    // These changes go by position, so index 4 must stay on the entry "G4 of other columns
    // decoded" when rows are added or moved. The samples are left unchecked: the data has 5 bytes
    // per row, where an image 30 pixels wide has 4.
    rows[4].samples = "";
    rows[4].kept = false;
    rows[4].compression = COMPRESSION_ADOBE_DEFLATE;
    rows[4].photometric = PHOTOMETRIC_MINISBLACK;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zep_ir_opts o = default_opts();
        o.preferredtiffcompression = r.preferred;
        const written w = write_image(image_pdf(r.dict, r.data), o);
        if (r.compression == 0) {
            EXPECT_EQ(w.result, -1);
            EXPECT_TRUE(w.errnum == ZEP_E_INSUFFICIENT_DATA_IMAGE || w.errnum == ZEP_E_INTERNAL_PROBLEM_WRITE) << w.errnum;
            continue;
        }
        ASSERT_EQ(w.result, 0) << w.errnum;
        // The length is given because the header ends in a zero byte. II marks little-endian order
        // and 42, the asterisk, a classic TIFF.
        ASSERT_EQ(w.tiff.substr(0, 4), bytes("II*\0", 4));
        const readback b = read_tiff(dir, w.tiff);
        EXPECT_EQ(b.compression, r.compression);
        EXPECT_EQ(b.photometric, r.photometric);
        EXPECT_EQ(b.bps, r.bps);
        EXPECT_EQ(b.spp, r.spp);
        // strip holds the first strip alone and rows the whole image, so this also demands that
        // the image was written as one strip.
        EXPECT_TRUE(b.strip == b.rows) << "strip and rows differ";
        // For 1-bit images the padding may differ without harm, so it is cleared on both sides.
        if (!r.samples.empty()) EXPECT_TRUE(without_padding(b.strip, b) == without_padding(r.samples, b)) << "samples differ";

        // Checked in both directions: an entry with kept false also fails when the stored data
        // slips through unchanged.
        EXPECT_EQ(b.raw == r.data, r.kept) << "stored data kept or not";
        EXPECT_EQ(b.complaints, "");
    }
}

TEST(TiffWriter, TagsAndOptions) {
    temp_dir dir;
    const bytes g = gray8(30, 30);
    const bytes icc = srgb_profile();
    const bytes xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
    // The 900 gray bytes serve as 10 x 30 RGB pixels of 3 bytes each. Object 6 is the profile and
    // object 7 the XMP packet, in the order of the extra objects.
    const std::string pdf = image_pdf(
        "/Width 10 /Height 30 /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8 /Metadata 7 0 R", g,
        {stream("/N 3", icc), stream("/Type /Metadata /Subtype /XML", xmp)});
    zep_ir_opts o = default_opts();
    // The two resolutions differ so that swapped tags would show.
    o.dpi[0] = 300;
    o.dpi[1] = 150;
    written w = write_image(pdf, o);
    ASSERT_EQ(w.result, 0) << w.errnum;
    readback b = read_tiff(dir, w.tiff);
    EXPECT_EQ(b.xres, 300);
    EXPECT_EQ(b.yres, 150);
    EXPECT_EQ(b.resunit, RESUNIT_INCH);
    EXPECT_TRUE(b.icc == icc);
    EXPECT_TRUE(b.xmp == xmp);
    EXPECT_EQ(b.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(b.complaints, "");

    // The same document again with both keep options off and compression 1, which means none. The
    // strip must then hold the plain samples, and neither the profile nor the XMP may appear.
    o.keepiccprofile = o.keepxmp = 0;
    o.compression = 1;
    w = write_image(pdf, o);
    ASSERT_EQ(w.result, 0);
    b = read_tiff(dir, w.tiff);
    EXPECT_EQ(b.icc, "");
    EXPECT_EQ(b.xmp, "");
    EXPECT_EQ(b.compression, COMPRESSION_NONE);
    EXPECT_TRUE(b.strip == g);
}

TEST(TiffWriter, Errors) {
    const bytes g = gray8(30, 30);
    const std::string gray_dict = "/Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8";
    struct row {
        const char *name;
        std::string dict;
        int compression;  // option: 0 auto, 1 none
        int errnum;       // 0: written
    } rows[] = {
        {"ICCBased of 2 channels", "/Width 30 /Height 30 /ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8", 0,
         ZEP_E_ILLEGAL_ICCBASED_COLORSPACE},
        {"Pattern", "/Width 30 /Height 30 /ColorSpace /Pattern /BitsPerComponent 8", 0, ZEP_E_ILLEGAL_COLORSPACE},
        {"no colour space", "/Width 30 /Height 30 /BitsPerComponent 8", 0, ZEP_E_REQUIRED_ENTRY_MISSING},
        {"JBIG2 data", "/Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", 0,
         ZEP_E_FILTER_SUPPORTED},
        {"short data", gray_dict, 0, ZEP_E_INSUFFICIENT_DATA_IMAGE},
        // not padded to its size with zeros either
        {"short data, 16 bits", "/Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 16", 0,
         ZEP_E_INSUFFICIENT_DATA_IMAGE},
        {"declared 60000 x 60000 16-bit RGB", "/Width 60000 /Height 60000 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         0, ZEP_E_IMAGE_SIZE_EXCEEDS},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zep_ir_opts o = default_opts();
        o.compression = r.compression;
        // The rows about missing data and the oversized image get 100 bytes; the others get all
        // 900, so that their error comes from the dictionary and not from a lack of data.
        const bytes data = r.errnum == ZEP_E_INSUFFICIENT_DATA_IMAGE || r.errnum == ZEP_E_IMAGE_SIZE_EXCEEDS ? g.substr(0, 100) : g;
        // Object 6 is a profile stream declaring 2 channels. It is added for each row, but just
        // the ICCBased row refers to it.
        const written w = write_image(image_pdf(r.dict, data, {stream("/N 2", "icc")}), o);
        EXPECT_EQ(w.errnum, r.errnum);
        EXPECT_EQ(w.result, r.errnum ? -1 : 0);
    }
}

// Indexed images: an RGB palette becomes the ColorMap (reversed for CCITT
// data, whose indexes run the other way), other bases are expanded.
TEST(TiffWriter, Indexed) {
    temp_dir dir;
    const bytes fax = bits1(40, 30);
    const bytes g4 = libtiff_coded(dir, inverted(fax), 40, 30, 1, 1, COMPRESSION_CCITTFAX4);
    bytes idx4, cmyk;
    const bytes pal_cmyk("\x00\x10\x20\x30\x40\x50\x60\x70", 8);  // 3 entries, the last one missing
    // The palette has 8 of its 12 bytes, so entry 2 is missing and is expected to be filled with
    // 0xff in all four components.
    const bytes full_cmyk = pal_cmyk.substr(0, 8) + bytes(4, '\xff');  // the gray filler of entry 2
    for (int i = 0; i < 30 * 30; i += 2) {
        const int a = i % 3, b = (i / 7) % 3;
        // Indexes run from 0 to 2 and are packed two to a byte. Expanded, each becomes the 4 bytes
        // of its palette entry: index 1 gives 40 50 60 70.
        idx4.push_back(static_cast<char>(a << 4 | b));
        cmyk += full_cmyk.substr(static_cast<size_t>(a) * 4, 4) + full_cmyk.substr(static_cast<size_t>(b) * 4, 4);
    }
    {
        SCOPED_TRACE("RGB hival 1, 1 bit, Flate");
        const written w = write_image(image_pdf("/Width 40 /Height 30 /ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] "
                                                "/BitsPerComponent 1 /Filter /FlateDecode", flate(fax)), default_opts());
        ASSERT_EQ(w.result, 0) << w.errnum;
        const readback b = read_tiff(dir, w.tiff);
        EXPECT_EQ(b.photometric, PHOTOMETRIC_PALETTE);
        EXPECT_EQ(b.bps, 1);
        // Entry 0 is red and entry 1 green, listed by channel: reds ffff 0, greens 0 ffff, blues 0
        // 0. The 8-bit value ff widens to ffff.
        EXPECT_EQ(b.map, (std::vector<uint16_t>{0xffff, 0, 0, 0xffff, 0, 0}));
        EXPECT_TRUE(without_padding(b.strip, b) == without_padding(fax, b));
        EXPECT_EQ(b.complaints, "");
    }
    {
        // a sample above hival is read as hival: 2 and 3 repeat entry 1
        SCOPED_TRACE("RGB hival 1, 2 bits: the entries above hival");
        // The fax bytes are reused: 20 pixels of 2 bits take 5 bytes per row, as 40 pixels of 1
        // bit do.
        const written w = write_image(image_pdf("/Width 20 /Height 30 /ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] "
                                                "/BitsPerComponent 2", fax), default_opts());
        ASSERT_EQ(w.result, 0) << w.errnum;
        const readback b = read_tiff(dir, w.tiff);
        EXPECT_EQ(b.photometric, PHOTOMETRIC_PALETTE);
        // Two bits need 4 entries per channel although the palette has 2, so green reads 0 and
        // then ffff three times.
        EXPECT_EQ(b.map, (std::vector<uint16_t>{0xffff, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff, 0, 0, 0, 0}));
        EXPECT_EQ(b.complaints, "");
    }
    {
        SCOPED_TRACE("RGB hival 1, CCITT: the map swapped");
        const written w = write_image(image_pdf("/Width 40 /Height 30 /ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] "
                                                "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 >>", g4),
                                      default_opts());
        ASSERT_EQ(w.result, 0) << w.errnum;
        const readback b = read_tiff(dir, w.tiff);
        EXPECT_EQ(b.compression, COMPRESSION_CCITTFAX4);
        // Entry 0 is now green and entry 1 red. The stored data stays as it is, so the swap in the
        // map alone keeps the colors right.
        EXPECT_EQ(b.map, (std::vector<uint16_t>{0, 0xffff, 0xffff, 0, 0, 0}));
        EXPECT_TRUE(b.raw == g4);
        EXPECT_EQ(b.complaints, "");
    }
    {
        SCOPED_TRACE("CMYK, 4 bits, short palette");
        const written w = write_image(image_pdf("/Width 30 /Height 30 /ColorSpace [/Indexed /DeviceCMYK 2 6 0 R] "
                                                "/BitsPerComponent 4", idx4, {stream("", pal_cmyk)}), default_opts());
        ASSERT_EQ(w.result, 0) << w.errnum;
        const readback b = read_tiff(dir, w.tiff);
        EXPECT_EQ(b.photometric, PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(b.bps, 8);
        EXPECT_EQ(b.spp, 4);
        EXPECT_TRUE(b.strip == cmyk);
        EXPECT_EQ(b.complaints, "");
    }
    struct row {
        const char *name;
        // In the second row the 7 has no R after it, so it is a plain number in the palette's
        // place and not a reference to object 7.
        std::string cs;
        int errnum;
    } rows[] = {
        {"ICCBased base of 2 channels", "[/Indexed [/ICCBased 6 0 R] 1 <00000000>]", ZEP_E_ILLEGAL_ICCBASED_COLORSPACE},
        {"palette of a number", "[/Indexed /DeviceRGB 1 7]", ZEP_E_PALETTE_INDEXED_COLORSPACE_IMAGE_ILLEGAL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const written w = write_image(image_pdf("/Width 40 /Height 30 /ColorSpace " + r.cs + " /BitsPerComponent 1",
                                                fax, {stream("/N 2", "icc"), "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}),
                                      default_opts());
        EXPECT_EQ(w.result, -1);
        EXPECT_EQ(w.errnum, r.errnum);
    }
}

// An inline image with a filter: its data goes out as any other image's.
TEST(TiffWriter, InlineImage) {
    temp_dir dir;
    const bytes g = gray8(30, 30);
    std::string hex;
    // The unsigned type matters: as a signed char, values from 128 up would shift to a negative
    // index into digits.
    for (unsigned char ch : g) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    // The closing > ends the hex data before EI. The digits are lowercase, so the data itself
    // can't contain the letters EI.
    const std::string content = "q 100 0 0 100 0 0 cm BI /W 30 /H 30 /BPC 8 /CS /G /F /AHx ID " + hex + "> EI Q";
    const std::string pdf = pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        stream("", content),
    });
    const written w = write_image(pdf, default_opts());
    ASSERT_EQ(w.result, 0) << w.errnum;
    const readback b = read_tiff(dir, w.tiff);
    EXPECT_TRUE(b.strip == g);
    EXPECT_EQ(b.complaints, "");
}

// The allocator hooks below are plain functions, so they report through this variable. It holds
// the largest single request, noted before the allocation is tried, and not a sum.
size_t largest_block = 0;
void *note_malloc(void *, size_t size, const char *) {
    if (size > largest_block) largest_block = size;
    return std::malloc(size);
}
void *note_realloc(void *, void *mem, size_t size, const char *) {
    if (size > largest_block) largest_block = size;
    return std::realloc(mem, size);
}

// Through the public interface: a declared 60,000 x 60,000 16-bit RGB image
// over 100 bytes fails with 8428 kept before anything near its size is
// allocated, and the handle goes on to write the page's other image.
TEST(TiffWriter, HostileSizeThroughTheInterface) {
    const bytes g = gray8(30, 30);
    const std::string pdf = pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R >> >> >>",
        stream("", "q 100 0 0 100 0 0 cm /Im0 Do Q q 100 0 0 100 200 0 cm /Im1 Do Q"),
        stream("/Type /XObject /Subtype /Image /Width 60000 /Height 60000 /ColorSpace /DeviceRGB /BitsPerComponent 16",
               g.substr(0, 100)),
        stream("/Type /XObject /Subtype /Image /Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8", g),
    });
    ZEP *p = ZEP_new();
    int doc = -1, page = -1;
    ASSERT_EQ(raised(p, [&] {
                  ZEP_create_memfile(p, "h.pdf", 0, pdf.data(), pdf.size(), "");
                  doc = ZEP_open_document(p, "h.pdf", 0, "");
                  page = ZEP_open_page(p, doc, 1, "");
              }),
              0);
    // Each call returns the page's next image and null after the last one. The ids keep the
    // drawing order, so ids[0] is the oversized image and ids[1] the small one.
    std::vector<int> ids;
    while (const zep_image_info *info = ZEP_get_image_info(p, page)) ids.push_back(info->imageid);
    ASSERT_EQ(ids.size(), 2u);
    bas_core_priv *pr = p->core->priv;
    const bas_malloc_proc m = pr->allocproc;
    const bas_realloc_proc r = pr->reallocproc;
    // The hooks go in after the page is open and come out right after the first image call, so
    // that largest_block covers that call alone.
    pr->allocproc = note_malloc;
    pr->reallocproc = note_realloc;
    largest_block = 0;
    // Starts as a non-null value so that the null seen afterwards must have come from the call.
    const char *data = reinterpret_cast<const char *>(1);
    int len = -1;
    // Nothing is raised for a bad image: the call returns null and leaves the number to
    // ZEP_get_errnum.
    EXPECT_EQ(raised(p, [&] { data = ZEP_get_image_data(p, doc, &len, ids[0], ""); }), 0);
    pr->allocproc = m;
    pr->reallocproc = r;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(ZEP_get_errnum(p), ZEP_E_IMAGE_SIZE_EXCEEDS);
    // The declared image would need 60000 * 60000 * 6 bytes, about 21.6 GB; no single request may
    // reach 1 MiB.
    EXPECT_LT(largest_block, size_t{1} << 20);
    EXPECT_EQ(raised(p, [&] { data = ZEP_get_image_data(p, doc, &len, ids[1], ""); }), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytes(data, 4), bytes("II*\0", 4));
    ZEP_delete(p);
}

// A core write that fails inside libtiff surfaces after libtiff returned.
TEST(TiffWriter, FailingWrite) {
    // Too small for the finished TIFF, so a write runs out of room part way. It is static because
    // the lambda becomes a plain function pointer and can't capture a local.
    static unsigned char block[300];
    const written w = write_image(image_pdf("/Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8", gray8(30, 30)),
                                  default_opts(), [](bas_core *core) {
                                      return zep_bas_fopen(core, "full", nullptr, block, sizeof block, BAS_FILE_UPDATE);
                                  });
    EXPECT_EQ(w.result, -1);
    EXPECT_NE(w.errnum, 0);
    EXPECT_NE(w.errnum, ZEP_E_INTERNAL_PROBLEM_WRITE);  // the core's own error is kept
}

// A full disk that shows only when the stream's buffer goes out (at a seek
// of libtiff's) names its cause as a failing write does.
TEST(TiffWriter, FullDiskAtASeek) {
    static FILE *full = nullptr;
    // Writes to /dev/full fail for lack of space, but stdio buffers them first, so the error shows
    // up only at a flush. Systems without the device skip the test.
    full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    const written w = write_image(image_pdf("/Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8", gray8(30, 30)),
                                  default_opts(), [](bas_core *core) {
                                      return zep_bas_fopen_fp(core, "full.tif", full, BAS_FILE_WRITE);
                                  });
    // The test opened this stream and closes it itself, after write_image has closed the file
    // object wrapped around it.
    std::fclose(full);
    EXPECT_EQ(w.result, -1);
    EXPECT_TRUE(w.errnum == BAS_E_WRITE_DATA_ERRNO_MSG || w.errnum == BAS_E_WRITE_DATA_ERRNO) << w.errnum;
}

}  // namespace
