// The page image table under the engine: the page's image options with
// their dominated options, the record cap of a page, and the metadata of
// images drawn inside marked content.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "images/ip_image.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// Opens one-page PDFs and checks what the page's image table makes of them: the size ranges and
// merging flag from the page options, the number of records kept, the metadata found for an image
// and the output format chosen for it. image_pdf wraps a content stream around a fixed 30 x 30
// gray image, and opened loads the result, opens page 1 and captures warnings. The image table is
// reached through ip() and document-wide data through the ipdoc of the document.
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

// The image is object 5, so objects passed in more are numbered from 6. extra_resources goes
// inside the page's /Resources dictionary, and content_dict has to name the filter when content is
// already compressed.
std::string image_pdf(const std::string &content, const std::string &content_dict = "",
                      const std::string &extra_resources = "", const std::vector<std::string> &more = {}) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R >> " + extra_resources + " >> >>",
        stream(content_dict, content),
        stream("/Type /XObject /Subtype /Image /Width 30 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8",
               "0"),
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return pdf_of_objects(objects);
}

struct opened {
    handle h;
    // Takes its core from h, which therefore has to stay declared above it.
    log_file log{h.p->core, "warning 1"};
    std::string pdf;  // the memfile's bytes
    int doc = -1, page = -1;
    std::string msg;
    opened(const std::string &data, const char *pageopts, const char *docopts = "") : pdf(data) {
        raised(h.p, [&] {
            ZEP_create_memfile(h.p, "i.pdf", 0, pdf.data(), pdf.size(), "");
            doc = ZEP_open_document(h.p, "i.pdf", 0, docopts);
            page = ZEP_open_page(h.p, doc, 1, pageopts);
        }, &msg);
    }
    // Null when the document or page failed to open; the tests assert on this first and print msg
    // as the reason.
    zep_ip_page *ip() const { return page >= 0 ? h.p->pages[page]->ippage : nullptr; }
};

TEST(PageImages, OptionsAndDominatedOnes) {
    const std::string pdf = image_pdf("q 30 0 0 30 0 0 cm /Im0 Do Q");
    const uint32_t U = ZEP_IP_UNLIMITED;
    // The small-image limits are the largest sizes dropped, so the range starts one above:
    // maxwidth=30 gives a width from 31, maxheight=7 a height from 8, and the other axis keeps its
    // default of 20. Disabling them lowers both minimums to 1. A sizerange sets both axes and wins
    // over a single range, and an explicit heightrange switches off smallimages for the width too.
    struct row {
        const char *options;
        zep_ip_range width, height;
        int merging;
        const char *warning;  // logged warning text, null for none
    } rows[] = {
        {"", {20, U}, {20, U}, 1, nullptr},
        {"imageanalysis={sizerange={10 unlimited} widthrange={1 5}}", {10, U}, {10, U}, 1,
         "Option 'widthrange' will be ignored (specified option 'sizerange' is dominant)"},
        {"imageanalysis={sizerange={10 40} heightrange={1 5}}", {10, 40}, {10, 40}, 1,
         "Option 'heightrange' will be ignored (specified option 'sizerange' is dominant)"},
        {"imageanalysis={smallimages={maxwidth=30}}", {31, U}, {20, U}, 1, nullptr},
        {"imageanalysis={smallimages={maxheight=7}}", {20, U}, {8, U}, 1, nullptr},
        {"imageanalysis={smallimages={disable maxwidth=30}}", {1, U}, {1, U}, 1,
         "Option 'maxwidth' will be ignored (specified option 'disable' is dominant)"},
        {"imageanalysis={heightrange={3 9} smallimages={maxwidth=30}}", {20, U}, {3, 9}, 1,
         "Option 'smallimages' will be ignored (specified option 'heightrange' is dominant)"},
        {"imageanalysis={smallimages={maxarea=100}}", {20, U}, {20, U}, 1,
         "Option 'maxarea' ignored (doesn't have any effect)"},
        {"imageanalysis={merge={disable gap=3}}", {20, U}, {20, U}, 0, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.options);
        opened o(pdf, (std::string("granularity=glyph ") + r.options).c_str());
        ASSERT_NE(o.ip(), nullptr) << o.msg;
        const zep_ip_range w = zep_ip_page_widthrange(o.ip()), hr = zep_ip_page_heightrange(o.ip());
        EXPECT_EQ(w.min, r.width.min);
        EXPECT_EQ(w.max, r.width.max);
        EXPECT_EQ(hr.min, r.height.min);
        EXPECT_EQ(hr.max, r.height.max);
        EXPECT_EQ(zep_ip_page_merging(o.ip()), r.merging);
        const std::string log = o.log.text();
        // A row without a warning only requires that no option was reported as ignored; this
        // includes gap next to a disabled merge.
        if (r.warning)
            EXPECT_NE(log.find(r.warning), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("ignored"), std::string::npos) << log;
    }
}

std::string deflate(const std::string &in) {
    // compressBound gives the largest size the output can need. compress2 takes n as the room
    // available and replaces it with the size used, to which the string is then cut.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(in.data()),
              static_cast<uLong>(in.size()), 9);
    out.resize(n);
    return out;
}

// A small compressed content stream that draws one image a thousand times
// more than the cap: the page keeps the cap's worth of records, counts the
// rest and opens.
TEST(PageImages, RecordCapOfAPage) {
    const int draws = ZEP_IP_PAGE_RECORD_CAP + 1000;
    std::string content;
    content.reserve(static_cast<size_t>(draws) * 9);
    // One drawing is 8 characters, so the 9 reserved for each avoid growing the string in this
    // loop.
    for (int i = 0; i < draws; ++i) content += "/Im0 Do\n";
    // The matrix is set once around all drawings, so each of them places the image at 30 x 30,
    // inside the default size range.
    const std::string packed = image_pdf(deflate("q 30 0 0 30 0 0 cm\n" + content + "Q"), "/Filter /FlateDecode");
    // Confirms that the input really is small, so the number of records cannot be bounded by the
    // file size.
    ASSERT_LT(packed.size(), 200000u);
    opened o(packed, "granularity=glyph");
    ASSERT_NE(o.ip(), nullptr) << o.msg;
    EXPECT_EQ(zep_ip_page_count(o.ip()), ZEP_IP_PAGE_RECORD_CAP);
    const zep_ip_stats s = zep_ip_doc_statistics(o.h.p->docs[o.doc]->ipdoc);
    // The drawings beyond the cap are still counted: 1000 of them here.
    EXPECT_EQ(s.over_cap, draws - ZEP_IP_PAGE_RECORD_CAP);
    // ZEP_get_image_info moves on by one image with each call and returns null at the end, so the
    // count shows that the public listing stops at the cap too.
    int listed = 0;
    raised(o.h.p, [&] {
        while (ZEP_get_image_info(o.h.p, o.page)) ++listed;
    });
    EXPECT_EQ(listed, ZEP_IP_PAGE_RECORD_CAP);
}

// Metadata of an image from the properties of its marked content: one
// property gives its stream, two different ones give none, and the
// image's own /Metadata wins.
TEST(PageImages, MetadataOfMarkedContent) {
    // These become objects 6 to 9: two property lists, each followed by the metadata stream it
    // refers to. /P1 and /P2 below point at 6 and 8.
    const std::vector<std::string> more = {
        "<< /Metadata 7 0 R >>",
        stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta one/>"),
        "<< /Metadata 9 0 R >>",
        stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta two/>"),
    };
    const std::string props = "/Properties << /P1 6 0 R /P2 8 0 R >>";
    // The same image is drawn in every row, so two drawings under different properties disagree
    // about one image and the result is null. Two drawings under /P1 agree and keep its stream.
    struct row {
        const char *content;
        const char *xmp;  // null: none
    } rows[] = {
        {"/PlacedGraphic /P1 BDC q 30 0 0 30 0 0 cm /Im0 Do Q EMC", "<x:xmpmeta one/>"},
        {"/PlacedGraphic /P1 BDC q 30 0 0 30 0 0 cm /Im0 Do Q EMC /PlacedGraphic /P2 BDC q 30 0 0 30 0 0 cm /Im0 Do Q EMC",
         nullptr},
        {"/PlacedGraphic /P1 BDC q 30 0 0 30 0 0 cm /Im0 Do Q EMC /PlacedGraphic /P1 BDC /Im0 Do EMC", "<x:xmpmeta one/>"},
        {"q 30 0 0 30 0 0 cm /Im0 Do Q", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        opened o(image_pdf(r.content, "", props, more), "granularity=glyph");
        ASSERT_NE(o.ip(), nullptr) << o.msg;
        const zep_image_info *ii = nullptr;
        // One call is enough, because repeated drawings refer to the same image and so to the same
        // imageid.
        raised(o.h.p, [&] { ii = ZEP_get_image_info(o.h.p, o.page); });
        ASSERT_NE(ii, nullptr);
        int len = 0;
        const char *xmp = nullptr;
        raised(o.h.p, [&] { xmp = zep_ip_get_metadata(o.h.p->docs[o.doc]->ipdoc, ii->imageid, &len); });
        // A missing result is turned into an empty string, so a failure is reported as a mismatch
        // instead of reading through null.
        if (r.xmp)
            EXPECT_EQ(std::string(xmp ? xmp : "", static_cast<size_t>(len)), r.xmp);
        else
            EXPECT_EQ(xmp, nullptr);
    }
}

}  // namespace

namespace {

// The format of an image by its filter and colour space, through
// ZEP_write_image_file with typeonly; the writers fail on the one byte of
// data and keep a reason for the error getters.
TEST(PageImages, OutputFormatChoice) {
    // The %s is a plain marker that the lambda below replaces with the colorant name; no printf
    // function reads it.
    const std::string sep = "[/Separation /%s /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]";
    auto separation = [&](const char *name) {
        std::string s = sep;
        s.replace(s.find("%s"), 2, name);
        return s;
    };
    // DCT data gives format 20 for gray-like, RGB and CMYK spaces, but 10 for Lab and DeviceN.
    // With spotcolor=preserve an Indexed space over the Spot separation also falls back to 10,
    // while an Indexed RGB space stays at 20. Images without a filter or with Flate give 10, and
    // JBIG2 gives 50.
    struct row {
        std::string filter, colorspace;
        int bpc;
        const char *docopts;
        int format;
    } rows[] = {
        {"", "/DeviceGray", 8, "", 10},
        {"/FlateDecode", "/DeviceRGB", 8, "", 10},
        {"/DCTDecode", "/DeviceCMYK", 8, "", 20},
        {"/DCTDecode", "/DeviceRGB", 8, "", 20},
        {"/DCTDecode", "[/Lab << /WhitePoint [0.95 1 1.09] >>]", 8, "", 10},
        {"/DCTDecode", "[/DeviceN [/A /B] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] "
                       "/N 1 >>]",
         8, "", 10},
        {"/DCTDecode", separation("Spot"), 8, "", 20},
        {"/DCTDecode", separation("Black"), 8, "spotcolor=preserve", 20},
        {"/DCTDecode", "[/Indexed " + separation("Spot") + " 1 <00ff>]", 8, "spotcolor=preserve", 10},
        {"/DCTDecode", "[/Indexed /DeviceRGB 1 <000000ffffff>]", 8, "", 20},
        {"/JBIG2Decode", "/DeviceGray", 1, "", 50},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.filter + " " + r.colorspace + " " + r.docopts);
        // The /Filter entry is left out altogether when the row names none.
        const std::string dict = "/Type /XObject /Subtype /Image /Width 30 /Height 30 /ColorSpace " + r.colorspace +
                                 " /BitsPerComponent " + std::to_string(r.bpc) +
                                 (r.filter.empty() ? "" : " /Filter " + r.filter);
        const std::string pdf = pdf_of_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /XObject << /Im0 5 0 R >> >> >>",
            stream("", "q 30 0 0 30 0 0 cm /Im0 Do Q"),
            stream(dict, "0"),
        });
        opened o(pdf, "granularity=glyph", r.docopts);
        ASSERT_NE(o.ip(), nullptr) << o.msg;
        // the page's only image has id 0
        int format = 0, file = 0;
        // With typeonly the return value is the format number, and the single byte of data does
        // not matter.
        EXPECT_EQ(raised(o.h.p, [&] { format = ZEP_write_image_file(o.h.p, o.doc, 0, "typeonly"); }), 0);
        EXPECT_EQ(format, r.format) << ZEP_get_errmsg(o.h.p);
        // Writing the file for real fails on that data, yet no exception is raised: the call
        // returns -1 and the error number is kept on the handle.
        EXPECT_EQ(raised(o.h.p, [&] { file = ZEP_write_image_file(o.h.p, o.doc, 0, "filename=/tmp/x"); }), 0);
        EXPECT_EQ(file, -1);
        EXPECT_NE(ZEP_get_errnum(o.h.p), 0);
    }
}

}  // namespace
