// Palettes of Indexed images and their expansion into the base colour
// space, the budget of that expansion under a hostile size, and the
// inversion of stored samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/zep_document.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "images/ip_palette.h"
#include "opath/opx_opath.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// Opens PDFs built in memory that hold a single image and calls the image code on them directly:
// zep_ip_idx_to_bc expands Indexed samples into base colours, and two queries tell whether samples
// are inverted. The one_image struct owns the handle, a log capture and the PDF bytes, so each
// case works on its own document. Engine calls that can fail run inside raised(), which turns an
// exception into an error number. The document has to be open before octx() is used, so tests
// assert the page number first.
struct handle {
    ZEP *p = ZEP_new();
    ~handle() { ZEP_delete(p); }
    handle() = default;
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
};

// /Length is computed from the bytes handed in, so data with embedded zero bytes keeps its full
// size. The line break before endstream is not counted. The entries in dict come without their own
// angle brackets.
std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page drawing one image (object 5) whose dictionary entries are given;
// more objects follow from 6 on.
struct one_image {
    handle h;
    // Built from h.p->core, so h has to be declared first; members are destroyed in reverse order,
    // which ends the log before the handle is deleted.
    log_file log{h.p->core, "warning 1 image 1"};
    std::string pdf;
    int doc = -1, page = -1;
    std::string msg;
    one_image(const std::string &entries, const std::string &data, const std::vector<std::string> &more = {}) {
        // The references in these strings are literal object numbers that follow from the position
        // in the list. Inserting an entry before the image would shift it away from 5 0 R.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /XObject << /Im0 5 0 R >> >> >>",
            stream("", "q 30 0 0 30 0 0 cm /Im0 Do Q"),
            stream("/Type /XObject /Subtype /Image " + entries, data),
        };
        objects.insert(objects.end(), more.begin(), more.end());
        pdf = pdf_of_objects(objects);
        raised(h.p, [&] {
            ZEP_create_memfile(h.p, "p.pdf", 0, pdf.data(), pdf.size(), "");
            doc = ZEP_open_document(h.p, "p.pdf", 0, "");
            // Images here are as small as 2 x 1, while the default size range starts at 20, so the
            // minimum is lowered to 1.
            page = ZEP_open_page(h.p, doc, 1, "granularity=glyph imageanalysis={sizerange={1 unlimited}}");
        }, &msg);
    }
    bas_core *core() const { return h.p->core; }
    imx_opath *octx() const { return zep_ip_doc_opath(h.p->docs[doc]->ipdoc); }
};

// Expansion of the samples through the palette, the palette read as a
// string or a stream, shorter (grays) or longer (cut) than declared,
// samples over hival, the CCITT order and 16-bit samples.
TEST(ImagePalette, ExpansionIntoTheBase) {
    // Samples are taken from the high bits down. 0x1b at 2 bits is 0, 1, 2, 3, and index 3 lies
    // past the 9 palette bytes, which gives ff ff ff. 0xc3 at 4 bits is 12 and 3, and 12 is
    // limited to hival 9. At 1 bit and width 3, 0x40 0xa0 gives 0 1 0 and 1 0 1, the rest of each
    // byte being padding.
    struct row {
        const char *name;
        std::string entries;  // /Width /Height /BitsPerComponent /ColorSpace
        std::string samples;
        // The value 4 goes with CCITT data and swaps the two palette entries: 0xa0 starts with the
        // bits 1 0 1 0, and <00ff> then yields 00 ff 00 ff instead of ff 00 ff 00.
        int compression;
        std::string expected;
        const char *warning;  // start of a logged warning, null for none
        std::vector<std::string> more;
    } rows[] = {
        {"short palette: a gray fourth entry",
         "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 3 <0a0b0c 141516 1e1f20>]",
         "\x1b", 0, "\x0a\x0b\x0c\x14\x15\x16\x1e\x1f\x20\xff\xff\xff",
         "Palette for Indexed colorspace of image 0 has wrong length 9 (expected 12)", {}},
        {"sample over hival",
         "/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceGray 9 <00010203040506070809>]",
         "\xc3", 0, "\x09\x03", nullptr, {}},
        {"CCITT data: the palette turned around",
         "/Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 1 <00ff>]", "\xa0", 4,
         std::string("\x00\xff\x00\xff\xff\xff\xff\xff", 8), nullptr, {}},
        {"palette in a stream, rows on byte boundaries",
         "/Width 3 /Height 2 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 6 0 R]", "\x40\xa0", 0,
         std::string("\x01\x02\x03\x04\x05\x06\x01\x02\x03\x04\x05\x06\x01\x02\x03\x04\x05\x06", 18), nullptr,
         {stream("", "\x01\x02\x03\x04\x05\x06")}},
        {"longer palette stream: cut after one more entry",
         "/Width 2 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 1 6 0 R]", "\x40", 0,
         "\x11\x22", "Palette for Indexed colorspace of image 0 has wrong length 3 (expected 2)",
         {stream("", std::string(1000, '\x11').replace(1, 1, "\x22"))}},
        {"16 bits: the low byte selects, clamped to hival",
         "/Width 3 /Height 1 /BitsPerComponent 16 /ColorSpace [/Indexed /DeviceGray 2 <0a141e>]",
         std::string("\x00\x01\x00\x07\x00\x00", 6), 0, "\x14\x1e\x0a", nullptr, {}},
        {"missing rows read as index 0",
         "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceGray 1 <3344>]", "\x01\x01", 0,
         "\x44\x44\x33\x33", nullptr, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        one_image im(r.entries, r.samples, r.more);
        ASSERT_GE(im.page, 0) << im.msg;
        unsigned char *out = nullptr;
        // the caller's size: both rows of the last case
        size_t len = r.samples.size() * 2;
        // The key and its blank are 18 characters long, and atoi stops at the blank after the
        // digits. Each entries string has to contain the key in this spelling.
        const int bpc = std::atoi(r.entries.c_str() + r.entries.find("/BitsPerComponent ") + 18);
        // len is input and output: the caller's size goes in, the size of the expanded data comes
        // out. The first case passes 2 and gets 12 back, four entries of 3 bytes.
        const int err = raised(im.core(), [&] {
            out = zep_ip_idx_to_bc(im.octx(), im.core(), reinterpret_cast<const unsigned char *>(r.samples.data()),
                                   &len, r.samples.size(), bpc, 0, r.compression);
        });
        ASSERT_EQ(err, 0) << zep_bas_get_errmsg(im.core());
        // The string is built with its length because expanded data may contain zero bytes; the
        // CCITT case starts with one.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), r.expected);
        zep_bas_free(im.core(), out);
        const std::string log = im.log.text();
        if (r.warning)
            EXPECT_NE(log.find(r.warning), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("8415"), std::string::npos) << log;
    }
}

// Samples in the object paths' stream buffer survive the palette's read,
// which reuses that buffer.
TEST(ImagePalette, SamplesFromTheStreamBuffer) {
    one_image im("/Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 6 0 R]",
                 std::string("\x01\x00\x01\x01", 4), {stream("", std::string(6, '\x7f').replace(0, 3, "abc"))});
    ASSERT_GE(im.page, 0) << im.msg;
    int n = 0;
    // This read has to come before the expansion: the palette is a stream too (object 6), so
    // expanding it reads a second stream while samples still points at the result of the first.
    const char *samples = zep_imx_opath_getstream(im.octx(), &n, "", "images[%d]", 0);
    ASSERT_EQ(n, 4);
    size_t len = 4;
    unsigned char *out = nullptr;
    ASSERT_EQ(raised(im.core(), [&] {
                  out = zep_ip_idx_to_bc(im.octx(), im.core(), reinterpret_cast<const unsigned char *>(samples), &len,
                                         4, 8, 0, 0);
              }),
              0);
    // Palette entry 0 is abc and entry 1 is three bytes of 0x7f, so the samples 1 0 1 1 become 12
    // bytes with abc in second place.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), "\x7f\x7f\x7f" "abc" "\x7f\x7f\x7f\x7f\x7f\x7f");
    zep_bas_free(im.core(), out);
}

// The largest block the handle's core asks for while the hook is in.
size_t largest = 0;
// Notes the size before forwarding, so a request counts even when the allocation fails.
void *note_malloc(void *, size_t size, const char *) {
    if (size > largest) largest = size;
    return std::malloc(size);
}
void *note_realloc(void *, void *mem, size_t size, const char *) {
    if (size > largest) largest = size;
    return std::realloc(mem, size);
}

// A declared 100,000 x 100,000 Indexed image over 1 KB: 8428 before any
// large block; a lookup that is neither string nor stream: 8414.
TEST(ImagePalette, HostileSizesAndLookups) {
    {
        // 10,000,000,000 samples of 3 bytes each would expand to 30,000,000,000 bytes, with only
        // 1024 bytes of data behind them.
        one_image im("/Width 100000 /Height 100000 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 "
                     "<000000ffffff>]",
                     std::string(1024, '\x01'));
        ASSERT_GE(im.page, 0) << im.msg;
        bas_core_priv *pr = im.core()->priv;
        const bas_malloc_proc m = pr->allocproc;
        const bas_realloc_proc r = pr->reallocproc;
        // The hooks go in after the document is open and largest is reset, so requests made while
        // opening do not count.
        pr->allocproc = note_malloc;
        pr->reallocproc = note_realloc;
        largest = 0;
        const std::string samples(1024, '\x01');
        size_t len = samples.size();
        const int err = raised(im.core(), [&] {
            zep_ip_idx_to_bc(im.octx(), im.core(), reinterpret_cast<const unsigned char *>(samples.data()), &len,
                             samples.size(), 8, 0, 0);
        });
        // raised() returns even after an error, so the original procedures are back before the
        // checks run and before the handle is deleted.
        pr->allocproc = m;
        pr->reallocproc = r;
        EXPECT_EQ(err, ZEP_E_IMAGE_SIZE_EXCEEDS);
        EXPECT_STREQ(zep_bas_get_errmsg(im.core()), "Image 0 size exceeds system limits");
        EXPECT_LT(largest, size_t{1} << 20);
    }
    {
        one_image im("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 7]", "\x00\x01");
        ASSERT_GE(im.page, 0) << im.msg;
        size_t len = 2;
        std::string msg;
        // The lookup is the number 7, which the message reports as object type 2. The samples are
        // passed with an explicit length because the first one is a zero byte.
        EXPECT_EQ(raised(im.core(), [&] {
                      zep_ip_idx_to_bc(im.octx(), im.core(), reinterpret_cast<const unsigned char *>("\x00\x01"), &len,
                                       2, 8, 0, 0);
                  }, &msg),
                  ZEP_E_PALETTE_INDEXED_COLORSPACE_IMAGE_ILLEGAL);
        EXPECT_EQ(msg, "Palette for Indexed colorspace of image 0 has illegal object type 2");
    }
}

// Inversion: /BlackIs1 of CCITT data, a Separation space and an inverting
// /Decode, each cancelling another.
TEST(ImagePalette, InversionOfStoredSamples) {
    const std::string sep = "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]";
    // decode_inverts is the answer for /Decode alone, inverted the combined one: an odd number of
    // inverting causes gives 1, an even number 0. A Separation space with /Decode [1 0] has two
    // causes, hence 1 and 0. A Separation base under Indexed counts as well, while [-1 -2] and the
    // one-element [1] do not count as inverting.
    struct row {
        std::string entries;
        int decode_inverts, inverted;
    } rows[] = {
        {"/ColorSpace /DeviceGray /BitsPerComponent 8", 0, 0},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", 1, 1},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1]", 0, 0},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [-1 -2]", 0, 0},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1]", 0, 0},
        {"/ColorSpace " + sep + " /BitsPerComponent 8", 0, 1},
        {"/ColorSpace " + sep + " /BitsPerComponent 8 /Decode [1 0]", 1, 0},
        {"/ColorSpace [/Indexed " + sep + " 1 <00ff>] /BitsPerComponent 8", 0, 1},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /BlackIs1 true "
         "/Columns 30 >>",
         0, 1},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /BlackIs1 false "
         "/Columns 30 >>",
         0, 0},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /Decode [1 0] /DecodeParms << /K -1 "
         "/BlackIs1 true /Columns 30 >>",
         1, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.entries);
        one_image im("/Width 30 /Height 30 " + r.entries, "x");
        ASSERT_GE(im.page, 0) << im.msg;
        EXPECT_EQ(zep_ip_decode_inverts(im.core(), im.octx(), 0), r.decode_inverts);
        EXPECT_EQ(zep_ip_image_inverted(im.core(), im.octx(), 0), r.inverted);
    }
}

}  // namespace
