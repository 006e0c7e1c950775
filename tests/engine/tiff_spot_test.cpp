// Separation and DeviceN images as TIFF through the public interface: the
// planes (process colours, then one extra sample per spot colorant), the
// /None alternate, Indexed images over spot bases, and hostile layouts.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "include/zep.h"
#include "images/ip_errnum.h"
#include "images/ip_tiffps.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"

namespace {

using bytes = std::string;

// w x h pixels of n 8-bit channels: every channel its own pattern.
bytes channels8(int w, int h, int n) {
    // The data is interleaved by pixel. The c * x term gives each channel its own slope (11 per
    // pixel for channel 0, 12 for channel 1), so swapped or shifted planes do not compare equal by
    // accident.
    bytes b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) b.push_back(static_cast<char>((x * 11 + y * 29 + c * 53 + c * x) & 255));
    return b;
}

// Channel c of interleaved n-channel data.
bytes channel(const bytes &d, int n, int c) {
    // Starts at byte c and steps by n: with n = 5 and c = 4 it takes bytes 4, 9, 14 and so on.
    bytes out;
    for (size_t i = static_cast<size_t>(c); i < d.size(); i += static_cast<size_t>(n)) out.push_back(d[i]);
    return out;
}

// The complement of a byte is 255 minus its value, which turns an amount of ink into its
// lightness.
bytes inverted(bytes b) {
    for (char &ch : b) ch = static_cast<char>(~ch);
    return b;
}

// The length comes from the string's size, so data with zero bytes goes in whole.
std::string stream(const std::string &dict, const bytes &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page drawing image 5 (w x h, 8 bits) in colour space cs; objects from 6 on.
std::string spot_pdf(const std::string &cs, const bytes &data, int w, int h, const std::vector<std::string> &more = {},
                     int bpc = 8) {
    // The five objects here are fixed, so more[0] becomes object 6 and more[1] object 7. The
    // colour space strings of the tests rely on this when they refer to "6 0 R" and "7 0 R".
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R >> >> >>",
        stream("", "q 100 0 0 100 0 0 cm /Im0 Do Q"),
        stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                   " /BitsPerComponent " + std::to_string(bpc) + " /ColorSpace " + cs,
               data),
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return pdf_of_objects(objects);
}

// The image written as TIFF through include/zep.h.
struct written {
    // Either tiff holds the data or errnum the reason why there is none. If the page has no image,
    // both stay empty and write_tiff records a test failure instead.
    bytes tiff;
    int errnum = 0;
};

written write_tiff(const std::string &pdf, const std::string &docopts = "") {
    written w;
    ZEP *p = ZEP_new();
    ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), static_cast<long>(pdf.size()), "");
    const int doc = ZEP_open_document(p, "t.pdf", 0, docopts.c_str());
    // Small-image handling is switched off because the test images can be as small as 4 x 4
    // pixels.
    const int page = doc >= 0 ? ZEP_open_page(p, doc, 1, "imageanalysis={smallimages={disable}}") : -1;
    const zep_image_info *info = page >= 0 ? ZEP_get_image_info(p, page) : nullptr;
    EXPECT_NE(info, nullptr);
    if (info) {
        int len = 0;
        const char *d = ZEP_get_image_data(p, doc, &len, info->imageid, "");
        // The bytes are copied here because the handle that produced them is deleted before the
        // function returns. On NULL the error number is read at once, before another call can
        // replace it.
        if (d)
            w.tiff.assign(d, static_cast<size_t>(len));
        else
            w.errnum = ZEP_get_errnum(p);
    }
    ZEP_delete(p);
    return w;
}

// The defaults are also the answer for a tag the file lacks: extra stays 0 without extra samples.
// If the file cannot be opened, spp stays 0 and planes empty, and the comparisons in the tests
// fail.
struct tiff_read {
    uint16_t spp = 0, bps = 0, planar = 0, photometric = 0, extra = 0;
    // One entry per strip. The tests match this list against the expected planes one to one, so
    // they also require that each plane is written as a single strip.
    std::vector<bytes> planes;
    bytes photoshop, complaints;
};

tiff_read read_tiff(const temp_dir &dir, const bytes &tiff) {
    tiff_read r;
    // Each call overwrites the same file in the test's directory, so a result has to be complete
    // before the next image is read; tiff_read therefore holds copies.
    const std::string name = dir.path + "/out.tif";
    if (FILE *f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(tiff.data(), 1, tiff.size(), f);
        std::fclose(f);
    }
    TIFF *t = TIFFOpen(name.c_str(), "r");
    if (!t) return r;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r.bps);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &r.planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
    uint16_t *kinds = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &r.extra, &kinds);
    uint32_t n = 0;
    void *ps = nullptr;
    // libtiff owns the memory behind ps, so the bytes are copied before TIFFClose.
    if (TIFFGetField(t, TIFFTAG_PHOTOSHOP, &n, &ps)) r.photoshop.assign(static_cast<const char *>(ps), n);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        bytes b(static_cast<size_t>(TIFFStripSize(t)), '\0');
        const tmsize_t got = TIFFReadEncodedStrip(t, s, b.data(), static_cast<tmsize_t>(b.size()));
        // Cut to what was decoded, as a strip can hold less than TIFFStripSize says. A read error
        // gives -1 and leaves an empty plane, which then fails the comparison.
        b.resize(got > 0 ? static_cast<size_t>(got) : 0);
        r.planes.push_back(b);
    }
    TIFFClose(t);
    // The order of the redirections matters: stderr is first pointed at the pipe and then stdout
    // is dropped, so just warnings and errors are collected. Turned round, both would be lost.
    // With -D tiffinfo also decodes the image data, so damaged strips are reported too.
    const std::string cmd = "tiffinfo -D " + name + " 2>&1 >/dev/null";
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t got = fread(buf, 1, sizeof buf, f)) r.complaints.append(buf, got);
        pclose(f);
    }
    return r;
}

// Takes five tints and drops the last, which leaves four CMYK values. Expected planes are built
// from the image's own channels, so what this function computes does not show in them.
const char *const cmyk_tint = "<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length 12 >>"
                              "\nstream\n{ pop }\nendstream";

// Plane k: a channel of the data, complemented, or zero.
struct plane_is {
    int channel;  // -1: zero plane
    // True for a spot beside CMYK planes, whose tints are stored inverted. Beside a gray plane the
    // spot keeps the tint values as they are.
    bool complemented;
};

// Each row names a colour space, the channels of its data and the planes expected in the file. A
// plane without a matching channel is expected to be all zeros, which is no ink both in CMYK and
// in white-is-zero gray.
TEST(TiffSpot, ChannelLayouts) {
    const int w = 10, h = 6;
    struct row {
        const char *what;
        std::string cs;
        int n;  // channels in the data
        // The tint transform as object 6. In the RGB rows "4 -1 roll pop" drops the spot and
        // passes the three /None channels through, so they are the image. Adding "1 exch sub"
        // changes the last value; it is no longer a copy, and the result is an empty gray plane
        // and the spot.
        std::vector<std::string> more;
        std::string docopts;
        uint16_t photometric;
        uint16_t extra;
        // Planes in file order, process colours first. For /Black /Spot /Cyan that is cyan from
        // channel 2, empty magenta and yellow, black from channel 0, then the spot from channel 1,
        // complemented. For /S1 /None /S1 /S2 it is an empty gray plane, channel 0 and channel 3.
        std::vector<plane_is> planes;
    } rows[] = {
        {"CMYK and a spot", "[/DeviceN [/Cyan /Magenta /Yellow /Black /Spot] /DeviceCMYK 6 0 R]", 5, {cmyk_tint}, "",
         PHOTOMETRIC_SEPARATED, 1, {{0, false}, {1, false}, {2, false}, {3, false}, {4, true}}},
        {"Black and a spot: gray and a spot plane", "[/DeviceN [/Black /Spot] /DeviceCMYK 6 0 R]", 2, {cmyk_tint}, "",
         PHOTOMETRIC_MINISWHITE, 1, {{0, false}, {1, false}}},
        {"Magenta and a spot: three empty CMYK planes", "[/DeviceN [/Magenta /Spot] /DeviceCMYK 6 0 R]", 2,
         {cmyk_tint}, "", PHOTOMETRIC_SEPARATED, 1, {{-1, false}, {0, false}, {-1, false}, {-1, false}, {1, true}}},
        {"process order, whatever the channel order", "[/DeviceN [/Black /Spot /Cyan] /DeviceCMYK 6 0 R]", 3,
         {cmyk_tint}, "", PHOTOMETRIC_SEPARATED, 1, {{2, false}, {-1, false}, {-1, false}, {0, false}, {1, true}}},
        {"one spot with spotcolor=ignore is gray", "[/DeviceN [/Spot] /DeviceGray 6 0 R]", 1,
         {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"}, "spotcolor=ignore", PHOTOMETRIC_MINISWHITE, 0,
         {{0, false}}},
        {"duplicate and None colorants get no plane", "[/DeviceN [/S1 /None /S1 /S2] /DeviceGray 6 0 R]", 4,
         {"<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1] /Length 17 >>\nstream\n{ pop pop pop }\nendstream"},
         "", PHOTOMETRIC_MINISWHITE, 2, {{-1, false}, {0, false}, {3, false}}},
        {"/None channels copied into RGB are the image", "[/DeviceN [/Spot /None /None /None] /DeviceRGB 6 0 R]", 4,
         {"<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Length 16 >>\nstream\n{ 4 -1 roll pop }"
          "\nendstream"},
         "spotcolor=convert", PHOTOMETRIC_RGB, 0, {{1, false}, {2, false}, {3, false}}},
        {"/None channels changed by the transform are not used",
         "[/DeviceN [/Spot /None /None /None] /DeviceRGB 6 0 R]", 4,
         {"<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Length 24 >>\nstream\n{ 4 -1 roll pop 1 exch sub }"
          "\nendstream"},
         "spotcolor=convert", PHOTOMETRIC_MINISWHITE, 1, {{-1, false}, {0, false}}},
        {"Separation Black is gray", "[/Separation /Black /DeviceGray 6 0 R]", 1,
         {"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"}, "", PHOTOMETRIC_MINISWHITE, 0, {{0, false}}},
        {"Separation Magenta is one CMYK plane", "[/Separation /Magenta /DeviceCMYK 6 0 R]", 1,
         {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"}, "", PHOTOMETRIC_SEPARATED, 0,
         {{-1, false}, {0, false}, {-1, false}, {-1, false}}},
        {"Separation spot kept: zero gray and the spot", "[/Separation /Gold /DeviceCMYK 6 0 R]", 1,
         {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"}, "spotcolor=preserve",
         PHOTOMETRIC_MINISWHITE, 1, {{-1, false}, {0, false}}},
    };
    temp_dir dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const bytes data = channels8(w, h, r.n);
        const written out = write_tiff(spot_pdf(r.cs, data, w, h, r.more), r.docopts);
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        EXPECT_EQ(t.spp, r.planes.size());
        EXPECT_EQ(t.bps, 8);
        EXPECT_EQ(t.photometric, r.photometric);
        EXPECT_EQ(t.extra, r.extra);
        // With a single sample per pixel the planar configuration makes no difference to the
        // layout, so it is checked just for more.
        if (t.spp > 1) {
            EXPECT_EQ(t.planar, PLANARCONFIG_SEPARATE);
        }
        ASSERT_EQ(t.planes.size(), r.planes.size());
        for (size_t k = 0; k < r.planes.size(); ++k) {
            SCOPED_TRACE(k);
            const plane_is &e = r.planes[k];
            const bytes want = e.channel < 0 ? bytes(static_cast<size_t>(w * h), '\0') : channel(data, r.n, e.channel);
            EXPECT_EQ(t.planes[k], e.complemented ? inverted(want) : want);
        }
    }
}

// Indexed images over spot bases: the palette's tints become the planes.
TEST(TiffSpot, IndexedOverSpotBases) {
    const int w = 8, h = 8;
    bytes index;
    // The indexes run 0, 1, 2, 3 over and over, so each palette entry is used.
    for (int i = 0; i < w * h; ++i) index.push_back(static_cast<char>(i % 4));
    temp_dir dir;
    {
        // The same four bytes as the hex string in the colour space. The explicit length is needed
        // because the literal begins with a zero byte, which would otherwise end it.
        const bytes lut("\x00\x40\x80\xff", 4);
        const std::string cs = "[/Indexed [/Separation /Gold /DeviceCMYK 6 0 R] 3 <004080ff>]";
        const written out = write_tiff(
            spot_pdf(cs, index, w, h, {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>"}),
            "spotcolor=preserve");
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        ASSERT_EQ(t.planes.size(), 2u);
        EXPECT_EQ(t.extra, 1);
        bytes want;
        // Index 2, for example, must give tint 0x80 in the spot plane; the gray plane before it
        // stays empty.
        for (char i : index) want.push_back(lut[static_cast<size_t>(i)]);
        EXPECT_EQ(t.planes[0], bytes(want.size(), '\0'));
        EXPECT_EQ(t.planes[1], want);
    }
    {
        // Two bytes per entry, black then spot: entry 1 is 40 10, so index 1 gives 0x40 in the
        // first plane and 0x10 in the second. White space inside a PDF hex string is ignored.
        const std::string cs = "[/Indexed [/DeviceN [/Black /Spot] /DeviceCMYK 6 0 R] 3 <00ff 4010 8020 ff30>]";
        const written out = write_tiff(spot_pdf(cs, index, w, h, {cmyk_tint}));
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        ASSERT_EQ(t.planes.size(), 2u);
        const unsigned char pal[4][2] = {{0x00, 0xff}, {0x40, 0x10}, {0x80, 0x20}, {0xff, 0x30}};
        bytes black, spot;
        for (char i : index) {
            black.push_back(static_cast<char>(pal[static_cast<size_t>(i)][0]));
            spot.push_back(static_cast<char>(pal[static_cast<size_t>(i)][1]));
        }
        EXPECT_EQ(t.planes[0], black);
        EXPECT_EQ(t.planes[1], spot);
    }
}

// Hostile layouts end the image with a numbered error and the handle goes on.
TEST(TiffSpot, HostileLayouts) {
    // 33 names are one more than the 32 colorants allowed; the list of 32 passes that check and
    // has to fail on its size instead.
    std::string names33;
    for (int i = 0; i < 33; ++i) names33 += " /S" + std::to_string(i);
    std::string names32;
    for (int i = 0; i < 32; ++i) names32 += " /S" + std::to_string(i);
    const std::string gray1 = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
    struct row {
        const char *what;
        std::string cs;
        int w, h;
        // For the budget row, 32 channels of 8192 x 8192 bytes are 2,147,483,648 bytes. Spots
        // alone also get an empty gray plane, and the 33rd plane raises this to 2,214,592,512.
        int errnum;
    } rows[] = {
        {"33 colorants", "[/DeviceN [" + names33 + "] /DeviceGray 6 0 R]", 4, 4, ZEP_E_BAD_NUMBER_COMPONENTS},
        {"empty colorant array", "[/DeviceN [] /DeviceGray 6 0 R]", 4, 4, ZEP_E_BAD_NUMBER_COMPONENTS},
        // 32 channels of 8192 x 8192 fit the budget as data, not as 33 planes
        {"planes over the budget", "[/DeviceN [" + names32 + "] /DeviceGray 6 0 R]", 8192, 8192,
         ZEP_E_IMAGE_SIZE_EXCEEDS},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The stream holds three bytes whatever size the image claims, and the tests still expect
        // the layout's own error number.
        const written out = write_tiff(spot_pdf(r.cs, "\x01\x02\x03", r.w, r.h, {gray1}));
        EXPECT_EQ(out.errnum, r.errnum);
        EXPECT_TRUE(out.tiff.empty());
    }
}

// Tag 34377 taken apart: 8BIM blocks with their sizes, the names of
// resource 1045 (UTF-16BE with a zero unit) and the 14-byte records of 1007.
struct ps_record {
    // psid is the colour space of the values: 2 in the records of spots with a CMYK alternate, 8
    // for a gray one. How many entries of v are used depends on it; the gray records leave the
    // last three at 0.
    unsigned psid, v[4], opacity, kind, zero;
    bool operator==(const ps_record &o) const {
        return psid == o.psid && v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3] &&
               opacity == o.opacity && kind == o.kind && zero == o.zero;
    }
};
// Lets a failed EXPECT_EQ print the records as numbers instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const ps_record &r) {
    return os << r.psid << ':' << r.v[0] << ',' << r.v[1] << ',' << r.v[2] << ',' << r.v[3] << '/' << r.opacity << '/'
              << r.kind << '/' << r.zero;
}

struct ps_resources {
    // Set just at the end of parse_ps. When it is false, the other members may hold what was read
    // before the bad block.
    bool ok = false;
    std::vector<unsigned> order;  // block ids
    std::vector<std::u16string> names;
    std::vector<ps_record> records;
    size_t records_size = 0;
};

// Reads n bytes with the highest first: 04 15 gives 0x0415 = 1045. The range is not checked here,
// so parse_ps compares sizes before each call. Up to 4 bytes fit the result.
unsigned be(const bytes &b, size_t at, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

ps_resources parse_ps(const bytes &b) {
    ps_resources r;
    size_t at = 0;
    while (at < b.size()) {
        // A block header is 12 bytes: the signature, a 2-byte id, an empty name of 2 bytes and a
        // 4-byte size. A block with a name is refused.
        if (b.size() - at < 12 || b.compare(at, 4, "8BIM") != 0 || be(b, at + 6, 2) != 0) return r;
        const unsigned id = be(b, at + 4, 2);
        const size_t size = be(b, at + 8, 4);
        at += 12;
        if (size > b.size() - at) return r;
        const bytes data = b.substr(at, size);
        // No pad byte is skipped between blocks. Both resources have even sizes, 4 bytes plus 2
        // per unit for a name and 14 per record.
        at += size;
        r.order.push_back(id);
        if (id == 1045) {
            for (size_t k = 0; k < data.size();) {
                if (data.size() - k < 4) return r;
                const size_t units = be(data, k, 4);
                k += 4;
                // The zero count is refused first, as units - 1 would wrap round. Dividing the
                // rest by 2 instead of doubling units keeps a huge count from overflowing. "Gold"
                // has 5 units with its closing zero and takes 4 + 10 = 14 bytes.
                if (units == 0 || (data.size() - k) / 2 < units || be(data, k + 2 * (units - 1), 2) != 0) return r;
                std::u16string name;
                for (size_t u = 0; u + 1 < units; ++u) name.push_back(static_cast<char16_t>(be(data, k + 2 * u, 2)));
                r.names.push_back(name);
                k += 2 * units;
            }
        } else if (id == 1007) {
            if (data.size() % 14) return r;
            r.records_size = data.size();
            // Five 2-byte fields, the id and four values, then 2 bytes of opacity and two single
            // bytes: 10 + 2 + 2 = 14.
            for (size_t k = 0; k < data.size(); k += 14)
                r.records.push_back({be(data, k, 2),
                                     {be(data, k + 2, 2), be(data, k + 4, 2), be(data, k + 6, 2), be(data, k + 8, 2)},
                                     be(data, k + 10, 2),
                                     be(data, k + 12, 1),
                                     be(data, k + 13, 1)});
        }
    }
    r.ok = true;
    return r;
}

// CMYK values run backwards: 65535 is no ink and 0 is full ink, so (65535, 0, 65535, 65535) is
// pure magenta.
ps_record cmyk_record(unsigned c, unsigned m, unsigned y, unsigned k) { return {2, {c, m, y, k}, 0, 2, 0}; }

TEST(TiffSpot, PhotoshopResources) {
    const int w = 8, h = 8;
    const std::string to_magenta = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
    const std::string to_yellow = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 1 0] /N 1 >>";
    // Full black and no other ink: the colour of a spot for which no colour could be worked out.
    const ps_record cmyk_default = cmyk_record(65535, 65535, 65535, 0);
    struct row {
        const char *what;
        // In the path-like row the name decodes to A/B[0]. Its own entry leads to object 6,
        // magenta; taken as a path it would lead through /A and /B to object 7, yellow. The
        // expected record is magenta.
        std::string cs;
        int n;
        std::vector<std::string> more;
        std::string docopts;
        // Names go out as UTF-16 wherever they come from: Gr#C3#BCn is read as UTF-8 and Caf#E9,
        // which is not valid UTF-8, as a single-byte character.
        std::vector<std::u16string> names;
        // A spot's record is its colour at full tint with the other colorants at 0. With /Cyan
        // /Spot1 /Spot2 and a transform that appends 0, Spot1 sends 0 1 0 in and gets 0 1 0 0,
        // magenta. In the last row (1 + 0) / 2 = 0.5 gives gray 5000 of 10000.
        std::vector<ps_record> records;
    } rows[] = {
        {"Separation into CMYK", "[/Separation /Gold /DeviceCMYK 6 0 R]", 1, {to_magenta}, "spotcolor=preserve",
         {u"Gold"}, {cmyk_record(65535, 0, 65535, 65535)}},
        {"DeviceN transform, one input set per spot", "[/DeviceN [/Cyan /Spot1 /Spot2] /DeviceCMYK 6 0 R]", 3,
         {"<< /FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length 5 >>\nstream\n{ 0 }\nendstream"},
         "", {u"Spot1", u"Spot2"}, {cmyk_record(65535, 0, 65535, 65535), cmyk_record(65535, 65535, 0, 65535)}},
        {"Colorants name one spot; the other gets a default",
         "[/DeviceN [/Spot1 /Spot2] /DeviceCMYK 6 0 R << /Colorants << /Spot1 [/Separation /Spot1 /DeviceCMYK 7 0 R] >> >>]",
         2, {to_magenta, to_yellow}, "", {u"Spot1", u"Spot2"}, {cmyk_record(65535, 65535, 0, 65535), cmyk_default}},
        {"a colorant name that looks like a path reads its own entry",
         "[/DeviceN [/A#2FB#5B0#5D] /DeviceCMYK 6 0 R << /Colorants << /A#2FB#5B0#5D [/Separation /X /DeviceCMYK 6 0 R] "
         "/A << /B [[/Separation /Y /DeviceCMYK 7 0 R]] >> >> >>]",
         1, {to_magenta, to_yellow}, "spotcolor=convert", {u"A/B[0]"}, {cmyk_record(65535, 0, 65535, 65535)}},
        {"a Separation transform of two inputs gives no record", "[/Separation /Gold /DeviceGray 6 0 R]", 1,
         {"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 7 >>\nstream\n{ pop }\nendstream"},
         "spotcolor=preserve", {u"Gold"}, {}},
        {"a DeviceN transform that fails gives defaults for every spot",
         "[/DeviceN [/Spot1 /Spot2] /DeviceGray 6 0 R]", 2,
         {"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 13 >>\nstream\n{ pop 0 div }\nendstream"}, "",
         {u"Spot1", u"Spot2"}, {{8, {10000, 0, 0, 0}, 0, 2, 0}, {8, {10000, 0, 0, 0}, 0, 2, 0}}},
        {"non-ASCII names in UTF-16", "[/DeviceN [/Gr#C3#BCn /Caf#E9] /DeviceGray 6 0 R]", 2,
         {"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 9 >>\nstream\n{ add 2 div }\nendstream"}, "",
         {u"Gr\u00fcn", u"Caf\u00e9"}, {{8, {5000, 0, 0, 0}, 0, 2, 0}, {8, {5000, 0, 0, 0}, 0, 2, 0}}},
    };
    temp_dir dir;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const written out = write_tiff(spot_pdf(r.cs, channels8(w, h, r.n), w, h, r.more), r.docopts);
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        EXPECT_EQ(t.extra, r.names.size());
        const ps_resources ps = parse_ps(t.photoshop);
        ASSERT_TRUE(ps.ok);
        // The names come before the colours. The row without records expects this order too, so
        // there the block 1007 is present but empty.
        EXPECT_EQ(ps.order, (std::vector<unsigned>{1045, 1007}));
        EXPECT_TRUE(ps.names == r.names);
        EXPECT_EQ(ps.records, r.records);
    }
}

// Transform outputs outside a table's range are clamped; a NaN keeps the
// default colour.
TEST(TiffSpot, PhotoshopValueMapping) {
    // RGB and CMYK use the full 16 bits, CMYK reversed; gray and L use hundredths up to 10000. So
    // RGB 0.5 gives 32767, with the fraction cut off. The Lab input (200, -500, 50.5) is clamped
    // to (100, -128, 50.5) and gives 10000, -12800 and 5050.
    struct row {
        const zep_tiff_ps_map *table;
        std::vector<double> out;
        bool ok;
        std::vector<uint16_t> values;
    } rows[] = {
        {&zep_tiff_ps_map_alt_grayscale, {7.0}, true, {10000, 1, 2, 3}},
        {&zep_tiff_ps_map_alt_grayscale, {0.5}, true, {5000, 1, 2, 3}},
        {&zep_tiff_ps_map_alt_rgb, {-1, 0.5, 1e300}, true, {0, 32767, 65535, 3}},
        {&zep_tiff_ps_map_alt_cmyk, {-3, 0, 1, 9}, true, {65535, 65535, 0, 0}},
        {&zep_tiff_ps_map_alt_lab, {200, -500, 50.5}, true, {10000, static_cast<uint16_t>(-12800), 5050, 3}},
        {&zep_tiff_ps_map_alt_cmyk, {0, std::nan(""), 0, 0}, false, {0, 1, 2, 3}},
        {&zep_tiff_ps_map_alt_lab, {-std::numeric_limits<double>::infinity(), 0, 0}, true, {0, 0, 0, 3}},
    };
    for (const row &r : rows) {
        // The start values show which entries were written: gray changes the first alone and
        // leaves 1, 2, 3. In the NaN row the first input, 0, would map to 65535, yet v[0] stays 0,
        // so nothing is stored when the mapping fails.
        uint16_t v[4] = {0, 1, 2, 3};
        EXPECT_EQ(zep_tiff_ps_map_values(r.table, r.out.data(), v), r.ok);
        EXPECT_EQ(std::vector<uint16_t>(v, v + 4), r.values);
    }
}

// Samples of 1, 2, 4 and 16 bits: planes of one gray and spots keep the
// depth, CMYK planes are widened to 8 bits by repeating the bit pattern.
TEST(TiffSpot, SampleDepths) {
    // An odd width makes rows end inside a byte: 13 samples of 1 bit fill 2 bytes and leave 3 bits
    // of padding.
    const int w = 13, h = 7, n = 2;
    auto sample = [](int x, int y, int c, int bits) { return static_cast<unsigned>(x * 3 + y * 5 + c * 7 + x * y) & ((1u << bits) - 1); };
    // rows of samples of the given bits, padded to bytes; 16 bits big-endian
    auto pack = [&](int bits, int channels, int only, int out_bits) {
        bytes b;
        // Rounded up to whole bytes: 13 samples of 4 bits are 52 bits, so 7 bytes.
        const size_t bpl = (static_cast<size_t>(w * channels * out_bits) + 7) / 8;
        for (int y = 0; y < h; ++y) {
            bytes row(bpl, '\0');
            size_t bit = 0;
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < n; ++c) {
                    if (only >= 0 && c != only) continue;
                    unsigned v = sample(x, y, c, bits);
                    // Repeating the bit pattern is a multiplication: by 85 for 2 bits and by 17
                    // for 4. The 2-bit value 2 becomes 170, or 10101010.
                    if (out_bits == 8 && bits < 8) v = v * (255u / ((1u << bits) - 1));
                    if (out_bits == 16 && only >= 0) {
                        // libtiff hands back samples in the machine's order
                        const uint16_t u = static_cast<uint16_t>(v);
                        std::memcpy(&row[bit / 8], &u, 2);
                    } else {
                        // Writes the highest bit first and moves bit on by itself, hence the
                        // continue past the step of 16 that belongs to the memcpy branch. For
                        // 16-bit image data this gives the big-endian order PDF uses.
                        for (int k = out_bits - 1; k >= 0; --k, ++bit)
                            if (v >> k & 1) row[bit / 8] = static_cast<char>(row[bit / 8] | (0x80 >> (bit % 8)));
                        continue;
                    }
                    bit += 16;
                }
            b += row;
        }
        return b;
    };
    struct row {
        const char *cs;
        int bits;
        uint16_t tiff_bits;
        std::vector<int> planes;  // channel, or -1 for a zero plane
    } rows[] = {
        {"[/DeviceN [/Black /Spot] /DeviceGray 6 0 R]", 1, 1, {0, 1}},
        {"[/DeviceN [/Black /Spot] /DeviceGray 6 0 R]", 4, 4, {0, 1}},
        {"[/DeviceN [/Black /Spot] /DeviceGray 6 0 R]", 16, 16, {0, 1}},
        {"[/DeviceN [/Yellow /Spot] /DeviceGray 6 0 R]", 2, 8, {-1, -1, 0, -1, 1}},
    };
    temp_dir dir;
    const std::string tint = "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 7 >>\nstream\n{ pop }\nendstream";
    for (const row &r : rows) {
        SCOPED_TRACE(r.bits);
        const written out = write_tiff(spot_pdf(r.cs, pack(r.bits, n, -1, r.bits), w, h, {tint}, r.bits));
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        EXPECT_EQ(t.bps, r.tiff_bits);
        ASSERT_EQ(t.planes.size(), r.planes.size());
        for (size_t k = 0; k < r.planes.size(); ++k) {
            SCOPED_TRACE(k);
            // The row with five planes is the CMYK one, and its last plane is the spot, stored
            // complemented.
            const bool spot_of_cmyk = r.planes.size() == 5 && k == 4;
            // One byte per pixel is right for the zero planes because they occur just in the row
            // widened to 8 bits.
            const bytes want = r.planes[k] < 0 ? bytes(static_cast<size_t>(w * h), '\0') : pack(r.bits, 1, r.planes[k], r.tiff_bits);
            EXPECT_EQ(t.planes[k], spot_of_cmyk ? inverted(want) : want);
        }
    }
}

// /None channels into Lab: a* and b* made signed; into CMYK at 4 bits:
// widened to 8.
TEST(TiffSpot, NoneAlternatesLabAndCmyk) {
    const int w = 9, h = 7;
    temp_dir dir;
    {
        const bytes data = channels8(w, h, 4);
        // The transform drops the spot and passes three /None channels on unchanged, so channels 1
        // to 3 are taken as L, a and b and no extra sample is left.
        const written out = write_tiff(
            spot_pdf("[/DeviceN [/Spot /None /None /None] [/Lab << /WhitePoint [1 1 1] >>] 6 0 R]", data, w, h,
                     {"<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 100 -128 127 -128 127] /Length 16 >>"
                      "\nstream\n{ 4 -1 roll pop }\nendstream"}),
            "spotcolor=convert");
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        EXPECT_EQ(t.photometric, PHOTOMETRIC_CIELAB);
        EXPECT_EQ(t.extra, 0);
        ASSERT_EQ(t.planes.size(), 3u);
        bytes a = channel(data, 4, 2), b = channel(data, 4, 3);
        // PDF data maps byte v to v - 128 for the range -128 to 127, while CIELAB in TIFF stores a
        // and b as signed bytes. Flipping the top bit converts them: 0x80 becomes 0 and 0x00
        // becomes -128.
        for (char &ch : a) ch = static_cast<char>(ch ^ 0x80);
        for (char &ch : b) ch = static_cast<char>(ch ^ 0x80);
        EXPECT_EQ(t.planes[0], channel(data, 4, 1));
        EXPECT_EQ(t.planes[1], a);
        EXPECT_EQ(t.planes[2], b);
    }
    {
        // 5 channels of 4 bits: Spot, then C M Y K as /None
        bytes data;
        // 9 pixels of 5 samples are 45 samples, or 180 bits, so a row takes 23 bytes and its last
        // 4 bits are padding.
        const int bpl = (w * 5 * 4 + 7) / 8;
        for (int y = 0; y < h; ++y) {
            bytes row(static_cast<size_t>(bpl), '\0');
            for (int i = 0; i < w * 5; ++i) {
                const unsigned v = static_cast<unsigned>(i + y) & 15;
                // Two samples share a byte: the even one goes into the high half, the odd one into
                // the low half.
                row[static_cast<size_t>(i / 2)] = static_cast<char>(row[static_cast<size_t>(i / 2)] | (i % 2 ? v : v << 4));
            }
            data += row;
        }
        const written out = write_tiff(
            spot_pdf("[/DeviceN [/Spot /None /None /None /None] /DeviceCMYK 6 0 R]", data, w, h,
                     {"<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length 16 >>"
                      "\nstream\n{ 5 -1 roll pop }\nendstream"},
                     4),
            "spotcolor=convert");
        ASSERT_EQ(out.errnum, 0);
        const tiff_read t = read_tiff(dir, out.tiff);
        EXPECT_EQ(t.complaints, "");
        EXPECT_EQ(t.photometric, PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(t.bps, 8);
        ASSERT_EQ(t.planes.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            // Process plane k is channel k + 1, after the spot, so pixel x reads sample x * 5 + k
            // + 1 of the row. Multiplying by 17 repeats the 4 bits: 0xB becomes 0xBB.
            bytes want;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) want.push_back(static_cast<char>(((x * 5 + k + 1 + y) & 15) * 17));
            EXPECT_EQ(t.planes[static_cast<size_t>(k)], want);
        }
    }
}

}  // namespace
