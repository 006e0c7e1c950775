// JPEG output through the public functions: the stored data copied marker
// by marker (APP0 dropped, Adobe, ICC and XMP segments inserted), the
// lossless transcoding, inversion by negated coefficients, and damaged or
// hostile data refused with an error.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "images/ip_errnum.h"
#include "tests/support/jpeg_encode.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

// Each test gets its own ZEP, released by the destructor even when an ASSERT leaves the test
// early. Copying is deleted because two copies would pass the same pointer to ZEP_delete.
struct handle {
    ZEP *p = ZEP_new();
    ~handle() { ZEP_delete(p); }
    handle() = default;
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
};

// /Length counts the bytes of data alone, not the newline put before endstream. The size comes
// from the string, so binary data with zero bytes stays whole.
std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A picture of w x h with n components (1 gray, 3 RGB, 4 CMYK) as JPEG.
std::string encode(int w, int h, int n, bool progressive = false, int restart = 0) {
    // The pattern is a slope that differs by component and wraps at 256: pixel (1, 2) of component
    // 2 gets 5 + 6 + 120 = 131, and (36, 20) of component 3 gets 420 & 0xFF = 164.
    std::vector<unsigned char> px(static_cast<size_t>(w * h * n));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k)
                px[static_cast<size_t>((y * w + x) * n + k)] = static_cast<unsigned char>((x * 5 + y * 3 + k * 60) & 0xFF);
    zep_test_detail::jpeg_settings js;
    js.progressive = progressive;
    js.restart = static_cast<unsigned>(restart);
    // Any n besides 1 and 3 is encoded as CMYK, so 4 is the only other value that matches the
    // sample layout.
    const std::vector<unsigned char> jpg =
        zep_test_detail::jpeg_encode(px.data(), w, h, n, n == 1 ? JCS_GRAYSCALE : n == 3 ? JCS_RGB : JCS_CMYK, js);
    return std::string(jpg.begin(), jpg.end());
}

struct decoded {
    int w = 0, h = 0, n = 0;
    bool adobe = false;
    int transform = -1;
    std::string icc;
    std::vector<unsigned char> samples;
    int warnings = 0;
};

// Uses libjpeg's standard error manager, which ends the process on a fatal error. Callers
// therefore first assert that the library returned data; recoverable damage is only counted in
// warnings.
decoded decode(const std::string &jpg) {
    decoded d;
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    // The error manager has to be in place before jpeg_create_decompress, which already reports
    // its own errors through it.
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char *>(jpg.data()), jpg.size());
    // The ICC profile is put together from saved APP2 markers, so saving must be requested before
    // the header is read. 0xFFFF covers the longest possible segment; a lower limit would truncate
    // the profile.
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    d.adobe = c.saw_Adobe_marker;
    d.transform = c.Adobe_transform;
    JOCTET *icc = nullptr;
    unsigned int icclen = 0;
    // libjpeg joins the numbered segments and returns a malloc'ed buffer that the caller must
    // free. Without a usable profile the call returns false and d.icc stays empty.
    if (jpeg_read_icc_profile(&c, &icc, &icclen)) {
        d.icc.assign(reinterpret_cast<char *>(icc), icclen);
        std::free(icc);
    }
    jpeg_start_decompress(&c);
    d.w = static_cast<int>(c.output_width);
    d.h = static_cast<int>(c.output_height);
    d.n = c.output_components;
    // The output size is known only after jpeg_start_decompress. A 37 x 21 RGB picture takes 37 *
    // 21 * 3 = 2331 bytes, rows without padding.
    d.samples.resize(static_cast<size_t>(d.w) * static_cast<size_t>(d.h) * static_cast<size_t>(d.n));
    while (c.output_scanline < c.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew for
        // each call.
        JSAMPROW r = d.samples.data() + static_cast<size_t>(c.output_scanline) * static_cast<size_t>(d.w * d.n);
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    // Read after jpeg_finish_decompress, so that warnings about the end of the data are counted
    // too.
    d.warnings = static_cast<int>(e.num_warnings);
    jpeg_destroy_decompress(&c);
    return d;
}

// One page with the image as object 5 and an extra stream as object 6.
std::string jpeg_pdf(const std::string &dict, const std::string &jpg, const std::string &extra = "") {
    // The references fix the order of this list: the page names object 4 as its content and object
    // 5 as /Im0. An entry inserted in between would shift them. The caller's dict adds the size,
    // the colour space and whatever else the case needs.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R "
        ">> >> >>",
        stream("", "q 30 0 0 30 0 0 cm /Im0 Do Q\n"),
        stream("/Type /XObject /Subtype /Image /BitsPerComponent 8 /Filter /DCTDecode " + dict, jpg),
    };
    // Comes last to become object 6, the number that the callers write in /ICCBased and /Metadata.
    if (!extra.empty()) objects.push_back(extra);
    return pdf_of_objects(objects);
}

// null starts as true, so a call that raises before the data is fetched counts as a refusal.
struct result {
    bool null = true;
    std::string bytes;
    int errnum = 0;
};

// Runs the whole path from PDF bytes to image data on a fresh handle. The expected 0 demands that
// no error leaves the public functions: a refusal has to show as a null pointer plus an error
// number, which the tests then compare.
result get(const std::string &pdf, const std::string &options = "") {
    handle h;
    result r;
    EXPECT_EQ(raised(h.p, [&] {
                  ZEP_create_memfile(h.p, "j.pdf", 0, pdf.data(), pdf.size(), "");
                  const int doc = ZEP_open_document(h.p, "j.pdf", 0, "");
                  ZEP_open_page(h.p, doc, 1, "");
                  int len = 0;
                  // Each PDF built here draws a single image, asked for as id 0.
                  const char *d = ZEP_get_image_data(h.p, doc, &len, 0, options.c_str());
                  r.null = d == nullptr;
                  // Copied while h is alive, because the returned pointer is not used beyond the
                  // handle's lifetime. The length is needed since JPEG data contains zero bytes.
                  if (d) r.bytes.assign(d, static_cast<size_t>(len));
                  r.errnum = ZEP_get_errnum(h.p);
              }),
              0);
    return r;
}

// A plain byte search. Entropy-coded data cannot give a false hit for an APP marker, since there
// 0xFF is followed by a stuffed zero or a restart marker.
bool has_marker(const std::string &jpg, unsigned char m) {
    const std::string pat{'\xFF', static_cast<char>(m)};
    return jpg.find(pat) != std::string::npos;
}

std::string without_app0(std::string jpg) {
    // SOI, then JFIF APP0 as libjpeg writes it
    if (jpg.size() > 6 && static_cast<unsigned char>(jpg[3]) == 0xE0) {
        // The big-endian length counts its own two bytes but not the marker, hence len + 2 below:
        // a segment of length 16 takes 18 bytes, starting right after SOI. Data whose first
        // segment is not APP0 comes back unchanged.
        const size_t len = (static_cast<size_t>(static_cast<unsigned char>(jpg[4])) << 8) | static_cast<unsigned char>(jpg[5]);
        jpg.erase(2, len + 2);
    }
    return jpg;
}

// Samples are coefficients' output plus 128, so x = 128 + v turns into 128 - v = 256 - x: 200
// becomes 56, and 0 becomes 256, clamped to 255. The loop ends at the shorter picture, so the
// caller has to compare the dimensions first.
int max_diff_inverted(const decoded &a, const decoded &b) {
    int worst = 0;
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
        // negated coefficients give 256 - x, clamped
        const int want = std::min(255, 256 - a.samples[i]);
        worst = std::max(worst, std::abs(want - b.samples[i]));
    }
    return worst;
}

TEST(JpegOutput, CopyAndTranscodeByKind) {
    struct row {
        const char *what;
        int n;
        bool progressive;
        int restart;
        const char *dict;
        const char *options;
        // Gray is inverted by a reversed /Decode, CMYK by the lack of one: the rows show that for
        // CMYK a reversed /Decode leaves the stored values as they are.
        bool inverted;
        bool copied;  // written as stored without APP0
    } rows[] = {
        {"gray", 1, false, 0, "/ColorSpace /DeviceGray", "", false, false},
        {"rgb progressive", 3, true, 0, "/ColorSpace /DeviceRGB", "", false, false},
        {"rgb restart markers", 3, false, 2, "/ColorSpace /DeviceRGB", "", false, false},
        {"rgb copied", 3, false, 2, "/ColorSpace /DeviceRGB", "validatejpeg=false", false, true},
        {"gray inverted by /Decode", 1, false, 0, "/ColorSpace /DeviceGray /Decode [1 0]", "validatejpeg=false", true, false},
        {"cmyk inverted", 4, false, 0, "/ColorSpace /DeviceCMYK", "", true, false},
        {"cmyk inverted progressive", 4, true, 1, "/ColorSpace /DeviceCMYK", "validatejpeg=false", true, false},
        {"cmyk with /Decode copied", 4, false, 0, "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]",
         "validatejpeg=false", false, true},
        {"cmyk with /Decode transcoded", 4, false, 0, "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]", "", false,
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // 37 x 21 is no multiple of 8, so the blocks at the right and bottom edges are only partly
        // used and have to survive as well.
        const std::string jpg = encode(37, 21, r.n, r.progressive, r.restart);
        const std::string dict = "/Width 37 /Height 21 " + std::string(r.dict);
        const result got = get(jpeg_pdf(dict, jpg), r.options);
        ASSERT_FALSE(got.null) << got.errnum;
        EXPECT_FALSE(has_marker(got.bytes, 0xE0) && r.copied);
        if (r.copied) EXPECT_EQ(got.bytes, without_app0(jpg));
        // JPEG is lossy, so the output is compared with the decoded input and not with the pixels
        // given to the encoder.
        const decoded in = decode(jpg), out = decode(got.bytes);
        ASSERT_EQ(out.w, 37);
        ASSERT_EQ(out.h, 21);
        ASSERT_EQ(out.n, r.n);
        EXPECT_EQ(out.warnings, 0);
        // Inversion allows a difference of 2 for rounding in the inverse transform. Without
        // inversion the coefficients are unchanged, so the samples must be exactly equal.
        if (r.inverted)
            EXPECT_LE(max_diff_inverted(in, out), 2);
        else
            EXPECT_EQ(in.samples, out.samples);
    }
}

// Adobe segments with a transform that does not fit the image are replaced:
// transform 0 for DeviceCMYK, 2 when Photoshop's APP13 was seen.
TEST(JpegOutput, AdobeSegmentReplaced) {
    std::string jpg = encode(16, 16, 4);
    const size_t adobe = jpg.find("\xFF\xEE");
    ASSERT_NE(adobe, std::string::npos);
    // Offset 15 is the transform byte: marker 2, length 2, the name 5, version 2 and two flag
    // words of 2 each.
    jpg[adobe + 15] = 1;  // YCbCr makes no sense for four components
    // The reversed /Decode avoids the inversion, so with validatejpeg=false the stored data can be
    // copied and only the segment changes.
    const std::string dict = "/Width 16 /Height 16 /ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]";
    for (const bool app13 : {false, true}) {
        SCOPED_TRACE(app13);
        std::string src = jpg;
        // Goes in directly after SOI. Length 4 is the field itself plus two payload bytes; the
        // explicit count 6 is needed because the literal contains zero bytes.
        if (app13) src.insert(2, std::string("\xFF\xED\x00\x04\x00\x00", 6));
        const result got = get(jpeg_pdf(dict, src), "validatejpeg=false");
        ASSERT_FALSE(got.null) << got.errnum;
        EXPECT_FALSE(has_marker(got.bytes, 0xED));
        // Equal positions would also result if there were no segment at all; the check of
        // out.adobe below rules that out.
        EXPECT_EQ(got.bytes.find("\xFF\xEE"), got.bytes.rfind("\xFF\xEE"));  // one Adobe segment
        const decoded out = decode(got.bytes);
        EXPECT_TRUE(out.adobe);
        EXPECT_EQ(out.transform, app13 ? 2 : 0);
        EXPECT_EQ(out.warnings, 0);  // the segment's length is exact
    }
}

// An sRGB profile made bigger than one segment holds by a long copyright.
std::string big_profile(size_t atleast) {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    const std::string text(atleast, 'c');
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(p, cmsSigCopyrightTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number n = 0;
    // The first call, with a null buffer, only reports the size; the second one fills a buffer of
    // that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::string out(n, '\0');
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

TEST(JpegOutput, IccProfileInSegmentsSurvivesTranscoding) {
    const std::string icc = big_profile(35000);  // stored as UTF-16: about 70,000 bytes
    // A segment holds at most 65,533 bytes after its length field, and 14 of them go to the
    // ICC_PROFILE name with its zero byte, the sequence number and the count. That leaves 65,519,
    // so this profile needs exactly two segments.
    ASSERT_GT(icc.size(), 65519u);
    ASSERT_LT(icc.size(), 2u * 65519u);
    const std::string jpg = encode(16, 16, 3);
    const std::string pdf = jpeg_pdf("/Width 16 /Height 16 /ColorSpace [/ICCBased 6 0 R]", jpg, stream("/N 3", icc));
    for (const char *options : {"validatejpeg=false", ""}) {
        SCOPED_TRACE(options);
        const result got = get(pdf, options);
        ASSERT_FALSE(got.null) << got.errnum;
        const size_t first = got.bytes.find("ICC_PROFILE");
        ASSERT_NE(first, std::string::npos);
        // length 65519 + 16, sequence 1 of 2
        EXPECT_EQ(got.bytes.substr(first - 4, 4), std::string("\xFF\xE2\xFF\xFF", 4));
        // The name has 11 letters and a zero byte, so the sequence number and the count follow at
        // offset 12.
        EXPECT_EQ(got.bytes.substr(first + 12, 2), std::string("\x01\x02", 2));
        EXPECT_EQ(decode(got.bytes).icc, icc);
    }
    // keepiccprofile=false drops it
    EXPECT_EQ(get(pdf, "keepiccprofile=false").bytes.find("ICC_PROFILE"), std::string::npos);
}

TEST(JpegOutput, XmpKeptUpToItsLimit) {
    const std::string jpg = encode(8, 8, 1);
    for (const size_t len : {65501u, 65502u}) {
        SCOPED_TRACE(len);
        std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
        // 13 is the length of the closing tag with its newline. The opening tag has 36 characters,
        // so for 65,501 the padding is 65,452 spaces.
        xmp += std::string(len - xmp.size() - 13, ' ') + "</x:xmpmeta>\n";
        ASSERT_EQ(xmp.size(), len);
        const std::string pdf =
            jpeg_pdf("/Width 8 /Height 8 /ColorSpace /DeviceGray /Metadata 6 0 R", jpg, stream("/Type /Metadata /Subtype /XML", xmp));
        for (const char *options : {"validatejpeg=false", ""}) {
            SCOPED_TRACE(options);
            const result got = get(pdf, options);
            ASSERT_FALSE(got.null);
            const size_t ns = got.bytes.find("http://ns.adobe.com/xap/1.0/");
            if (len == 65501) {
                ASSERT_NE(ns, std::string::npos);
                EXPECT_EQ(got.bytes.substr(ns - 4, 4), std::string("\xFF\xE1\xFF\xFC", 4));  // 65501 + 31
                // The packet follows the 28-character namespace and its zero byte. These 29 bytes
                // and the two of the length field are the 31 added above. One byte more of XMP
                // would still fit the 16-bit field, at 65,533, but the packet is then left out as
                // a whole.
                EXPECT_EQ(got.bytes.substr(ns + 29, len), xmp);
            } else {
                EXPECT_EQ(ns, std::string::npos);
            }
        }
    }
}

TEST(JpegOutput, DamagedData) {
    const std::string jpg = encode(32, 32, 3);
    const std::string dict = "/Width 32 /Height 32 /ColorSpace /DeviceRGB";
    // cut inside the entropy-coded data: still written, also transcoded
    const std::string cut = jpg.substr(0, jpg.size() - 40);
    for (const char *options : {"validatejpeg=false", ""}) {
        SCOPED_TRACE(options);
        const result got = get(jpeg_pdf(dict, cut), options);
        ASSERT_FALSE(got.null) << got.errnum;
        // The cut takes away the end marker and the last scan data, which libjpeg fills in with a
        // warning. Only the height is checked, since the samples at the end cannot match.
        EXPECT_EQ(decode(got.bytes).h, 32);
    }
    struct bad {
        const char *what;
        // The strings with zero bytes carry an explicit length. The Adobe literal is split because
        // the letter A after \x0E would be read as another hex digit; it ends after the version,
        // although its length field promises 14 bytes.
        std::string data;
    } bads[] = {
        {"no SOI", jpg.substr(2)},
        {"text", "this is not a JPEG"},
        {"length field cut", jpg.substr(0, 5)},
        {"length below 2", std::string("\xFF\xD8\xFF\xDB\x00\x01", 6)},
        {"Adobe cut before its transform", std::string("\xFF\xD8\xFF\xEE\x00\x0E" "Adobe\x00\x64", 13)},
    };
    // The route that copies must refuse the same data as the one that transcodes, with the same
    // error number.
    for (const bad &b : bads) {
        for (const char *options : {"validatejpeg=false", ""}) {
            SCOPED_TRACE(std::string(b.what) + " " + options);
            const result got = get(jpeg_pdf(dict, b.data), options);
            EXPECT_TRUE(got.null);
            EXPECT_EQ(got.errnum, ZEP_E_INVALID_JPEG_DATA);
        }
    }
}

// Inline images reach the writer as in-memory streams: with a stated /L,
// without one (found by the DCT end marker) and with /Length spelt out.
TEST(JpegOutput, InlineImages) {
    const std::string jpg = encode(19, 7, 3);
    struct row {
        const char *what;
        std::string dict;
        // A stated length that is too long or negative still has to give the whole picture; only a
        // value that is no number ends in an error.
        int errnum;
    } rows[] = {
        {"no length", "", 0},
        {"/L", " /L " + std::to_string(jpg.size()), 0},
        {"/Length", " /Length " + std::to_string(jpg.size()), 0},
        {"/L too long", " /L " + std::to_string(jpg.size() + 1000), 0},
        {"/L negative", " /L -5", 0},
        {"/L not a number", " /L /X", BAS_E_INTEGER_PARAMETER_BAD},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The entry is appended before ID, so it starts with its own space. One blank separates ID
        // from the first JPEG byte.
        const std::string content =
            "q 30 0 0 30 0 0 cm BI /W 19 /H 7 /CS /RGB /BPC 8 /F /DCT" + r.dict + " ID " + jpg + "\nEI Q\n";
        const std::string pdf = pdf_of_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
            stream("", content),
        });
        for (const char *options : {"validatejpeg=false", ""}) {
            SCOPED_TRACE(options);
            const result got = get(pdf, options);
            if (r.errnum) {
                EXPECT_TRUE(got.null);
                EXPECT_EQ(got.errnum, r.errnum);
                continue;
            }
            ASSERT_FALSE(got.null) << got.errnum;
            const decoded out = decode(got.bytes);
            EXPECT_EQ(out.w, 19);
            EXPECT_EQ(out.h, 7);
            EXPECT_EQ(out.samples, decode(jpg).samples);
        }
    }
}

// A header claiming 65,500 x 65,500 is refused by the budget before
// libjpeg allocates its coefficients.
TEST(JpegOutput, HugeHeaderRefusedByTheBudget) {
    std::string jpg = encode(16, 16, 3);
    const size_t sof = jpg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Height and width start 5 bytes after the marker: 2 for the marker itself, 2 for the length,
    // 1 for the precision. 0xFFDC is 65,500, the largest dimension libjpeg accepts, so the header
    // is no error to libjpeg. As RGB the picture would take about 12.9 GB.
    jpg.replace(sof + 5, 4, std::string("\xFF\xDC\xFF\xDC", 4));
    // a guard against a hang: refused, this takes milliseconds; decoding
    // 65,500 x 65,500 pixels first, minutes (libjpeg's work is not counted
    // by the library's reads)
    const double t0 = zep_test_cpu_seconds();
    const result got = get(jpeg_pdf("/Width 65500 /Height 65500 /ColorSpace /DeviceRGB", jpg));
    EXPECT_LT(zep_test_cpu_seconds() - t0, 20.0);
    EXPECT_TRUE(got.null);
    EXPECT_EQ(got.errnum, ZEP_E_IMAGE_SIZE_EXCEEDS);
}

}  // namespace
