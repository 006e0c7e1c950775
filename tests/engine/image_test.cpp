// The image output options as the back ends read them, and the XMP of an
// image from its /Metadata stream.
#include <gtest/gtest.h>

#include <string>

#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// Parses option lists into the zep_ir_opts struct and reads the XMP of images from an opened
// document. An option list is parsed against a table of options, zep_init_get_ir_opts fills the
// struct from the result, and for writing a file zep_read_write_ir_opts continues on the same
// struct. The parsed list and the file name in the struct are released separately. The metadata
// test goes through a PDF in memory instead and asks for each image by its index.
struct handle {
    ZEP *p = ZEP_new();
    ~handle() { ZEP_delete(p); }
    handle() = default;
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
};

TEST(ImageOutputOptions, DefaultsAndValues) {
    handle h;
    bas_core *core = h.p->core;
    // The first row shows the defaults: compression 0, TIFF compression 8, the keep and validate
    // flags on, 72 dpi. A single dpi value sets both axes, and two values set x and y in this
    // order. The names none and lzw arrive as the numbers 1 and 5.
    struct row {
        const char *optlist;
        int compression, tiff, keepxmp, keepicc, validate, typeonly;
        double dpix, dpiy;
        const char *filename;
    } rows[] = {
        {"typeonly", 0, 8, 1, 1, 1, 1, 72, 72, nullptr},
        {"dpi=300 typeonly", 0, 8, 1, 1, 1, 1, 300, 300, nullptr},
        {"dpi={300 150} filename=a.tif", 0, 8, 1, 1, 1, 0, 300, 150, "a.tif"},
        {"compression=none preferredtiffcompression=lzw keepxmp=false keepiccprofile=false validatejpeg=false "
         "typeonly",
         1, 5, 0, 0, 0, 1, 72, 72, nullptr},
    };
    for (const auto &r : rows) {
        zep_ir_opts o{};
        bas_resopt *ro = nullptr;
        EXPECT_EQ(raised(core, [&] {
                      ro = zep_bas_parse_optionlist(core, r.optlist, write_image_file_options, 1);
                      zep_init_get_ir_opts(h.p, ro, &o);
                      zep_read_write_ir_opts(h.p, ro, &o);
                  }),
                  0)
            << r.optlist;
        // The list goes before the struct is examined, so the values checked below, the file name
        // among them, must not depend on it.
        zep_bas_cleanup_optionlist(core, ro);
        EXPECT_EQ(o.compression, r.compression) << r.optlist;
        EXPECT_EQ(o.preferredtiffcompression, r.tiff) << r.optlist;
        EXPECT_EQ(o.keepxmp, r.keepxmp) << r.optlist;
        EXPECT_EQ(o.keepiccprofile, r.keepicc) << r.optlist;
        EXPECT_EQ(o.validatejpeg, r.validate) << r.optlist;
        EXPECT_EQ(o.typeonly, r.typeonly) << r.optlist;
        EXPECT_EQ(o.dpi[0], r.dpix) << r.optlist;
        EXPECT_EQ(o.dpi[1], r.dpiy) << r.optlist;
        // A null pointer cannot be turned into a std::string, so both sides map it to an empty
        // string.
        EXPECT_EQ(o.filename ? std::string(o.filename) : "", r.filename ? r.filename : "") << r.optlist;
        zep_bas_free(core, o.filename);
    }
}

TEST(ImageOutputOptions, DeprecatedOptionsAreLogged) {
    handle h;
    bas_core *core = h.p->core;
    log_file log(core, "api 2");
    zep_ir_opts o{};
    bas_resopt *ro = nullptr;
    ASSERT_EQ(raised(core, [&] {
                  // The other option table: here the two compression options are deprecated, yet
                  // they still take effect, as the value 1 for none shows below.
                  ro = zep_bas_parse_optionlist(core, "compression=none preferredtiffcompression=flate",
                                                get_image_data_options, 1);
                  zep_init_get_ir_opts(h.p, ro, &o);
              }),
              0);
    zep_bas_cleanup_optionlist(core, ro);
    EXPECT_EQ(o.compression, 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("[Option \"compression\" is deprecated]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Option \"preferredtiffcompression\" is deprecated]\n"), std::string::npos) << text;
}

// The metadata of the second image is a stream; the first image has none.
TEST(ImageMetadata, FromTheMetadataStream) {
    // Objects are numbered in the order they are added, so the images are 5 and 6 and the metadata
    // stream is 7. Reordering the calls would break the references.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
          "/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R >> >> >>");
    f.add_stream("<< >>", "/Im0 Do /Im1 Do");
    f.add_stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                 "a");
    f.add_stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                 "/Metadata 7 0 R >>",
                 "b");
    f.add_stream("<< /Type /Metadata /Subtype /XML >>", "<x:xmpmeta/>");
    f.set_trailer("/Root 1 0 R");
    // Declared before the handle, so the bytes given to the memfile outlive it.
    const std::string pdf = f.build();
    handle h;
    int doc = -1;
    ASSERT_EQ(raised(h.p, [&] {
                  ZEP_create_memfile(h.p, "m.pdf", 0, pdf.data(), pdf.size(), "");
                  doc = ZEP_open_document(h.p, "m.pdf", 0, "");
              }),
              0);
    bas_core *core = h.p->core;
    // The start values differ from the results for an image without metadata, null and length 0,
    // so an output that was left untouched shows up.
    const char *xmp[2] = {"-", "-"};
    int len[2] = {-1, -1};
    EXPECT_EQ(raised(core, [&] {
                  for (int i = 0; i < 2; ++i) xmp[i] = zep_get_image_metadata(h.p, doc, i, &len[i]);
              }),
              0)
        << zep_bas_get_errmsg(core);
    EXPECT_EQ(xmp[0], nullptr);
    EXPECT_EQ(len[0], 0);
    ASSERT_NE(xmp[1], nullptr);
    // The text is taken by the returned length, without relying on a terminating zero.
    EXPECT_EQ(std::string(xmp[1], static_cast<size_t>(len[1])), "<x:xmpmeta/>");
    int n = 0;
    // doc + 1 is a document number that was not opened here; it raises an error instead of
    // returning null.
    EXPECT_EQ(raised(core, [&] { zep_get_image_metadata(h.p, doc + 1, 0, &n); }), 8100);
}

}  // namespace
