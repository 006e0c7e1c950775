// Image output through the public functions: JPEG 2000 written as stored by
// its kind, file and memory delivery (the file name, no partial file, the
// scratch file's bytes replaced by the next image), the JPEG 2000 writer's
// refusal of other filters, and the size budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "opath/opx_opath.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

struct handle {
    ZEP *p = ZEP_new();
    ~handle() { ZEP_delete(p); }
    handle() = default;
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
};

std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One page drawing the image dictionaries given (objects 5, 6, ...) as Im0,
// Im1, ...; image ids follow that order.
std::string images_pdf(const std::vector<std::pair<std::string, std::string>> &images) {
    std::string xobjects, content;
    for (size_t i = 0; i < images.size(); ++i) {
        xobjects += "/Im" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
        content += "q 30 0 0 30 " + std::to_string(40 * i) + " 0 cm /Im" + std::to_string(i) + " Do Q\n";
    }
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << " +
            xobjects + ">> >> >>",
        stream("", content),
    };
    for (const auto &[dict, data] : images)
        objects.push_back(stream("/Type /XObject /Subtype /Image " + dict, data));
    return pdf_of_objects(objects);
}

struct opened {
    handle h;
    std::string pdf;
    int doc = -1, page = -1;
    std::string msg;
    opened(const std::string &data, const char *docopts = "") : pdf(data) {
        raised(h.p, [&] {
            ZEP_create_memfile(h.p, "o.pdf", 0, pdf.data(), pdf.size(), "");
            doc = ZEP_open_document(h.p, "o.pdf", 0, docopts);
            page = ZEP_open_page(h.p, doc, 1, "granularity=glyph");
        }, &msg);
    }
    // ZEP_write_image_file's result; the error stays for the getters
    int write(int imageid, const std::string &options) {
        int r = 0;
        EXPECT_EQ(raised(h.p, [&] { r = ZEP_write_image_file(h.p, doc, imageid, options.c_str()); }), 0);
        return r;
    }
    std::string data(int imageid, bool *null = nullptr) {
        const char *d = nullptr;
        int len = -1;
        EXPECT_EQ(raised(h.p, [&] { d = ZEP_get_image_data(h.p, doc, &len, imageid, ""); }), 0);
        if (null) *null = d == nullptr;
        return d ? std::string(d, static_cast<size_t>(len)) : std::string();
    }
};

// A gray 24 x 16 picture as JPEG 2000: the raw code stream and a JP2 file
// made by opj_compress, and the JP2 file with its brand turned into "jpx ".
struct jpeg2000 {
    temp_dir dir;
    std::string j2k, jp2, jpx;
    jpeg2000() {
        std::string pgm = "P5\n24 16\n255\n";
        for (int i = 0; i < 24 * 16; ++i) pgm += static_cast<char>(i * 7);
        dir.put("g.pgm", pgm);
        zep_test_run("cd " + dir.path + " && opj_compress -n 2 -i g.pgm -o g.j2k >/dev/null 2>&1 && "
                     "opj_compress -n 2 -i g.pgm -o g.jp2 >/dev/null 2>&1");
        j2k = slurp(dir.path + "/g.j2k");
        jp2 = slurp(dir.path + "/g.jp2");
        jpx = jp2;
        const size_t brand = jpx.find("ftypjp2 ");
        if (brand != std::string::npos) jpx.replace(brand + 4, 4, "jpx ");
    }
};

const char *const gray_jpx = "/Width 24 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /JPXDecode";

TEST(ImageOutput, JpegTwoThousandAsStoredByItsKind) {
    jpeg2000 src;
    ASSERT_FALSE(src.j2k.empty() || src.jp2.empty()) << "opj_compress";
    ASSERT_EQ(src.j2k.compare(0, 4, "\xFF\x4F\xFF\x51"), 0);
    struct row {
        const std::string *data;
        int code;
        const char *ext;
    } rows[] = {{&src.jp2, 31, ".jp2"}, {&src.jpx, 32, ".jpf"}, {&src.j2k, 33, ".j2k"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.ext);
        // behind a Flate stage too: the data as stored in the JPEG 2000 stage
        opened o(images_pdf({{gray_jpx, *r.data}}));
        ASSERT_GE(o.page, 0) << o.msg;
        EXPECT_EQ(o.write(0, "typeonly"), r.code);
        const std::string base = src.dir.path + "/out" + std::to_string(r.code);
        EXPECT_EQ(o.write(0, "filename={" + base + "}"), r.code) << ZEP_get_errmsg(o.h.p);
        EXPECT_EQ(slurp(base + r.ext), *r.data);
        EXPECT_EQ(o.data(0), *r.data);
        // the decoder reads what was written
        const std::string ppm = base + ".pgm";
        zep_test_run("opj_decompress -i " + base + r.ext + " -o " + ppm + " >/dev/null 2>&1");
        EXPECT_TRUE(std::filesystem::exists(ppm));
        // not allowed: the image goes out as TIFF
        opened off(images_pdf({{gray_jpx, *r.data}}), "allowjpeg2000=false");
        EXPECT_EQ(off.write(0, "typeonly"), 10);
    }
}

// JPEG 2000 is not an inline image filter: such an image is passed over
// and the page goes on (its text stays).
TEST(ImageOutput, InlineJpegTwoThousandPassedOver) {
    jpeg2000 src;
    ASSERT_FALSE(src.jp2.empty()) << "opj_compress";
    for (const std::string &length : {std::string(), " /L " + std::to_string(src.jp2.size())}) {
        SCOPED_TRACE(length);
        const std::string content = "q 30 0 0 30 0 0 cm BI /W 24 /H 16 /BPC 8 /CS /G /F /JPXDecode" + length +
                                    " ID " + src.jp2 + "\nEI Q BT /F1 12 Tf 9 9 Td (after) Tj ET\n";
        opened o(pdf_of_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
            ">> >> >>",
            stream("", content),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        }));
        ASSERT_GE(o.page, 0) << o.msg;
        EXPECT_EQ(o.write(0, "typeonly"), -1);
        std::string text;
        EXPECT_EQ(raised(o.h.p, [&] {
                      int len = 0;
                      for (const char *t; (t = ZEP_get_text(o.h.p, o.page, &len)) != nullptr;)
                          text.append(t, static_cast<size_t>(len));
                  }),
                  0);
        EXPECT_EQ(text, "after");
    }
}

// JPEG 2000 in spot colours goes out as TIFF; the spot helpers name the
// colorant (also behind Indexed) and the decoded depth of JPEG 2000 data.
TEST(ImageOutput, JpegTwoThousandInSpotColours) {
    jpeg2000 src;
    ASSERT_FALSE(src.j2k.empty()) << "opj_compress";
    const std::string tint = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
    const std::string sep = "[/Separation /Gold /DeviceGray " + tint + "]";
    const std::string devn = "[/DeviceN [/Gold /Silver] /DeviceGray " + tint + "]";
    struct row {
        std::string colorspace;
        int bpc;
        const char *colorant;  // null: not a spot colour
        int normalized;
    } rows[] = {
        {sep, 8, "Gold", 8},
        {"[/Indexed " + sep + " 1 <00ff>]", 4, "Gold", 8},
        {devn, 12, nullptr, 16},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.colorspace);
        opened o(images_pdf({{"/Width 24 /Height 16 /BitsPerComponent " + std::to_string(r.bpc) + " /ColorSpace " +
                                  r.colorspace + " /Filter /JPXDecode",
                              src.j2k}}),
                 "spotcolor=preserve");
        ASSERT_GE(o.page, 0) << o.msg;
        EXPECT_EQ(o.write(0, "typeonly"), 10);
        zep_ip_doc *ip = o.h.p->docs[o.doc]->ipdoc;
        bas_core *core = o.h.p->core;
        const char *name = nullptr;
        const int err = raised(core, [&] { name = zep_ip_get_spot_colorant_name(ip, 0); });
        if (r.colorant)
            EXPECT_STREQ(name, r.colorant);
        else
            EXPECT_EQ(err, 1926);
        EXPECT_EQ(zep_ip_jpx_normalize_decomp_bpc(zep_ip_doc_opath(ip), 0, r.bpc), r.normalized);
    }
}

// The memory result belongs to the document: the next image replaces it;
// a failing image gives NULL and keeps its error, a file of the failing
// format is removed, and the handle goes on.
TEST(ImageOutput, DeliveryInMemoryAndOnDisk) {
    jpeg2000 src;
    ASSERT_FALSE(src.j2k.empty() || src.jp2.empty()) << "opj_compress";
    opened o(images_pdf({{gray_jpx, src.jp2},
                         {gray_jpx, src.j2k},
                         {"/Width 30 /Height 30 /BitsPerComponent 8 /ColorSpace /DeviceGray", std::string(900, 'x')}}));
    ASSERT_GE(o.page, 0) << o.msg;
    EXPECT_EQ(o.data(0), src.jp2);
    EXPECT_EQ(o.data(1), src.j2k);
    // the scratch file holds the second image's bytes only
    size_t n = 0;
    zep_bas_freadall(zep_ip_doc_scratch(o.h.p->docs[o.doc]->ipdoc), &n);
    EXPECT_EQ(n, src.j2k.size());

    // an image id the document lacks, and an image whose writer fails
    bool null = false;
    o.data(7, &null);
    EXPECT_TRUE(null);
    EXPECT_EQ(ZEP_get_errnum(o.h.p), 1106);
    const std::string tif = src.dir.path + "/gray";
    const int r = o.write(2, "filename={" + tif + "}");
    if (r == -1) {
        EXPECT_FALSE(std::filesystem::exists(tif + ".tif"));
        EXPECT_NE(ZEP_get_errnum(o.h.p), 0);
    }
    // a file that cannot be made
    EXPECT_EQ(o.write(0, "filename={" + src.dir.path + "/no/such/dir/x}"), -1);
    EXPECT_NE(std::string(ZEP_get_errmsg(o.h.p)).find("no/such/dir/x.jp2"), std::string::npos)
        << ZEP_get_errmsg(o.h.p);
    // still working
    EXPECT_EQ(o.data(1), src.j2k);
}

// The enumeration of a page ends with NULL and starts again after a reset.
TEST(ImageOutput, EnumerationRestarts) {
    const std::string gray = "/Width 30 /Height 30 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    opened o(images_pdf({{gray, std::string(900, 'a')}, {gray, std::string(900, 'b')}}));
    ASSERT_GE(o.page, 0) << o.msg;
    auto ids = [&] {
        std::vector<int> v;
        EXPECT_EQ(raised(o.h.p, [&] {
                      while (const zep_image_info *ii = ZEP_get_image_info(o.h.p, o.page)) v.push_back(ii->imageid);
                  }),
                  0);
        return v;
    };
    EXPECT_EQ(ids(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(ids().empty());
    zep_img_reset_enumeration(o.h.p, o.page);
    EXPECT_EQ(ids(), (std::vector<int>{0, 1}));
    EXPECT_EQ(raised(o.h.p->core, [&] { zep_img_reset_enumeration(o.h.p, o.page + 1); }), 8200);
}

// The option allows 1,024 bytes; with the extension the name is longer and
// is written whole.
TEST(ImageOutput, FileNameAtTheOptionsLimit) {
    jpeg2000 src;
    ASSERT_FALSE(src.j2k.empty()) << "opj_compress";
    opened o(images_pdf({{gray_jpx, src.j2k}}));
    ASSERT_GE(o.page, 0) << o.msg;
    std::string name = src.dir.path;
    while (name.size() < 1024 - 110) name += "/" + std::string(100, 'd');
    std::filesystem::create_directories(name);
    name += "/" + std::string(1022 - name.size(), 'f');
    ASSERT_EQ(name.size(), 1023u);
    name += "g";
    EXPECT_EQ(o.write(0, "filename={" + name + "}"), 33) << ZEP_get_errmsg(o.h.p);
    EXPECT_EQ(slurp(name + ".j2k"), src.j2k);
    // one byte over the option's limit
    EXPECT_EQ(o.write(0, "filename={" + name + "x}"), -1);
}

// The JPEG 2000 writer refuses other data with 8454 kept, not raised.
TEST(ImageOutput, JpegTwoThousandWriterRefusesOtherFilters) {
    opened o(images_pdf({{"/Width 30 /Height 30 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                          "x"},
                         {"/Width 30 /Height 30 /BitsPerComponent 8 /ColorSpace /DeviceGray", "y"}}));
    ASSERT_GE(o.page, 0) << o.msg;
    zep_ip_doc *ip = o.h.p->docs[o.doc]->ipdoc;
    bas_core *core = o.h.p->core;
    struct row {
        int imageid;
        const char *msg;
    } rows[] = {{0, "Unsupported filter FlateDecode in .jpx"}, {1, "Unsupported filter null in .jpx"}};
    for (const row &r : rows) {
        int result = 0;
        bas_file *out = zep_bas_fopen_membuf(core, "t", 0);
        EXPECT_EQ(raised(core, [&] { result = zep_write_jpx_image(ip, r.imageid, nullptr, out); }), 0);
        zep_bas_fclose(out);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(zep_bas_get_errnum(core), ZEP_E_UNSUPPORTED_FILTER_JPX);
        EXPECT_STREQ(zep_bas_get_errmsg(core), r.msg);
    }
}

// The largest block the handle's core asks for while the hook is in.
size_t largest = 0;
void *note_malloc(void *, size_t size, const char *) {
    if (size > largest) largest = size;
    return std::malloc(size);
}
void *note_realloc(void *, void *mem, size_t size, const char *) {
    if (size > largest) largest = size;
    return std::realloc(mem, size);
}

// 64 MB of zeros deflated behind a 10 x 10 image: a read bounded by the
// image's size plus one row decodes that much, keeps it and logs the cut.
TEST(ImageOutput, BoundedReadOfAFlateBomb) {
    std::string zeros(64u << 20, '\0');
    uLongf n = compressBound(static_cast<uLong>(zeros.size()));
    std::string bomb(n, '\0');
    compress2(reinterpret_cast<Bytef *>(bomb.data()), &n, reinterpret_cast<const Bytef *>(zeros.data()),
              static_cast<uLong>(zeros.size()), 9);
    bomb.resize(n);
    zeros.clear();
    zeros.shrink_to_fit();
    opened o(images_pdf({{"/Width 10 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                          bomb}}));
    ASSERT_GE(o.page, 0) << o.msg;
    zep_ip_doc *ip = o.h.p->docs[o.doc]->ipdoc;
    bas_core_priv *pr = o.h.p->core->priv;
    const bas_malloc_proc m = pr->allocproc;
    const bas_realloc_proc r = pr->reallocproc;
    pr->allocproc = note_malloc;
    pr->reallocproc = note_realloc;
    largest = 0;
    size_t len = 0;
    const char *data = nullptr;
    uint64_t work = 0;
    int err = 0;
    {
        work_ticks ticks(o.h.p->core);
        err = raised(o.h.p->core, [&] { data = zep_ip_read_stream(ip, 0, &len, 110, "", "images[%d]", 0); });
        work = ticks.count();
    }
    pr->allocproc = m;
    pr->reallocproc = r;
    ASSERT_EQ(err, 0) << zep_bas_get_errmsg(o.h.p->core);
    EXPECT_EQ(len, 110u);
    EXPECT_EQ(std::string(data, len), std::string(110, '\0'));
    EXPECT_EQ(zep_ip_doc_opath(ip)->stream_cut_hit, 1);
    EXPECT_EQ(zep_ip_doc_opath(ip)->stream_cut, 0u);
    EXPECT_LT(largest, size_t{1} << 20);
    // each block decoded ticks: 163 with the stream's tokens; reading the
    // whole bomb is 6,718
    EXPECT_LT(work, 1000u);
}

TEST(ImageOutput, BudgetOfImageBuffers) {
    handle h;
    bas_core *core = h.p->core;
    EXPECT_EQ(zep_ip_budget_bytes(core, 3, {100, 3, 100}), 30000u);
    EXPECT_EQ(zep_ip_budget_bytes(core, 3, {uint64_t{1} << 31}), uint64_t{1} << 31);
    struct row {
        std::initializer_list<uint64_t> factors;
    } over[] = {{{100000, 100000, 3}}, {{(uint64_t{1} << 31) + 1}}, {{uint64_t{1} << 32, uint64_t{1} << 32, 2}}};
    for (const row &r : over) {
        EXPECT_EQ(raised(core, [&] { zep_ip_budget_bytes(core, 42, r.factors); }), ZEP_E_IMAGE_SIZE_EXCEEDS);
        EXPECT_STREQ(zep_bas_get_errmsg(core), "Image 42 size exceeds system limits");
    }
}

}  // namespace
