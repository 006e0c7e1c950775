// Merging of fragmented images on generated pages: which pieces join, the
// assembled pixels (turned, flipped, short, inverted), colour-space
// equivalence, the same merged id on another page, and the bounds a hostile
// page meets (work, depth, sizes that wrap or exceed the budget).
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "images/ip_errnum.h"
#include "images/ip_image.h"
#include "images/ip_merge.h"
#include "images/ip_output.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"
#include "tests/support/icc_profile.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::string;

// An image XObject: its dictionary entries besides /Type and /Subtype.
struct piece {
    std::string dict;
    // May be shorter than the dimensions in dict call for; several tests depend on that to claim
    // huge images with a few bytes.
    bytes data;
};

// Gray 8-bit w x h with a pattern that differs per seed.
piece gray(int w, int h, int seed = 0) {
    // Two seeds below 256 apart differ in every sample, since 29 is odd, so swapped or repeated
    // pieces show up in a comparison. With seed 1, pixel (2, 3) is 14 + 39 + 29 = 82.
    bytes b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.push_back(static_cast<char>((x * 7 + y * 13 + seed * 29) & 255));
    return {"/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                " /ColorSpace /DeviceGray /BitsPerComponent 8",
            b};
}

std::string stream(const std::string &dict, const bytes &data) {
    // /Length is the number of bytes present, not the number the dimensions need, so cut data
    // makes a short image inside a well-formed stream.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Images are objects 10.., extra objects 500..; every listed page draws
// content with the images as /I0, /I1, ...
std::string merge_pdf(const std::vector<piece> &images, const std::vector<std::string> &pages,
                      const std::vector<std::string> &extra = {}) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids, xobjects;
    for (size_t i = 0; i < images.size(); ++i) {
        // Image i becomes object 10 + i and is named /I plus i. All pages share the same XObject
        // dictionary, so a content stream can draw any image of the list.
        f.put(10 + static_cast<int>(i), stream("/Type /XObject /Subtype /Image " + images[i].dict, images[i].data));
        xobjects += "/I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    }
    // Extra objects start at 500 and would collide with the images from the 491st on. The
    // staircase with its thousands of pieces passes none.
    for (size_t i = 0; i < extra.size(); ++i) f.put(500 + static_cast<int>(i), extra[i]);
    for (size_t k = 0; k < pages.size(); ++k) {
        // Pages and contents have number ranges of their own, far above the 10,000 images of the
        // largest test.
        const int page = 100000 + static_cast<int>(k), content = 200000 + static_cast<int>(k);
        f.put(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                        " 0 R /Resources << /XObject << " + xobjects + ">> >> >>");
        f.put(content, stream("", pages[k]));
        kids += std::to_string(page) + " 0 R ";
    }
    // Object 2 is put last because its /Kids are collected while the pages are written.
    f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// q and Q around each image keep its matrix from multiplying into the next one, so every draw is
// placed in page coordinates.
std::string draw(int image, const std::string &matrix) {
    return "q " + matrix + " cm /I" + std::to_string(image) + " Do Q\n";
}
// Upright placement: the unit square is scaled to w x h with its lower left corner at (x, y). %g
// writes 51.5 in full, which the gap tests need.
std::string at(double w, double h, double x, double y) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g 0 0 %g %g %g", w, h, x, y);
    return buf;
}

// The tests draw pieces down to 1 x 1, so the size range has to start at 1.
constexpr const char *NO_FILTER = "imageanalysis={sizerange={1 unlimited}}";
// for layouts larger than the page
constexpr const char *UNCLIPPED = "clippingarea=unlimited imageanalysis={sizerange={1 unlimited}}";

// A document with one page open. If opening raises, doc or page stays -1 and msg has the text, so
// tests assert page >= 0 before they use the accessors, which index the library's tables with
// these numbers.
struct opened {
    ZEP *p = ZEP_new();
    // A copy of its own, made before the memfile is created from it. The destructor body deletes p
    // before the members go, so the bytes outlive the handle.
    std::string pdf;
    int doc = -1, page = -1;
    std::string msg;
    opened(const std::string &data, const char *pageopts = NO_FILTER, int pageno = 1) : pdf(data) {
        raised(p, [&] {
            ZEP_create_memfile(p, "m.pdf", 0, pdf.data(), pdf.size(), "");
            doc = ZEP_open_document(p, "m.pdf", 0, "");
            page = ZEP_open_page(p, doc, pageno, pageopts);
        }, &msg);
    }
    ~opened() { ZEP_delete(p); }
    opened(const opened &) = delete;
    opened &operator=(const opened &) = delete;
    // Opens a further page of the same document and leaves the member page alone; the result is
    // passed to records() or merged().
    int open_page(int pageno, const char *pageopts = NO_FILTER) {
        int pg = -1;
        raised(p, [&] { pg = ZEP_open_page(p, doc, pageno, pageopts); }, &msg);
        return pg;
    }
    zep_ip_doc *ipdoc() const { return p->docs[doc]->ipdoc; }
    imx_opath *octx() const { return zep_ip_doc_opath(ipdoc()); }
    // every record of a page's table
    std::vector<zep_ip_image> records(int pg = -1) const {
        std::vector<zep_ip_image> out;
        // A negative pg stands for the page opened by the constructor.
        zep_ip_page *ip = p->pages[pg < 0 ? page : pg]->ippage;
        zep_ip_reset_image_enumeration(ip);
        while (const zep_ip_image *r = zep_ip_get_info(ip, 0)) out.push_back(*r);
        // Reading the table uses up the page's enumeration. Resetting it lets a later
        // ZEP_get_image_info start at the first image again, which the last hostile layout relies
        // on.
        zep_ip_reset_image_enumeration(ip);
        return out;
    }
    // Keeps only the records in the merged state. Pieces that found no partner and masks are left
    // out, so an empty result means nothing joined.
    std::vector<zep_ip_image> merged(int pg = -1) const {
        std::vector<zep_ip_image> out;
        for (const zep_ip_image &r : records(pg))
            if (r.state == ZEP_IP_MERGED) out.push_back(r);
        return out;
    }
    // the assembled bitmap of a merged image, or the error number
    int assemble(int imageid, bytes *out) {
        // reg is filled from the document's object table by image id: the size, the sample format
        // and the tree of pieces. zep_ip_cmb_img then walks that tree and paints the pieces into
        // one bitmap.
        opath_ip_img reg{};
        bas_core *core = p->core;
        return raised(core, [&] {
            zep_imx_opath_get_ip_img(octx(), imageid, &reg);
            size_t n = 0;
            unsigned char *d = zep_ip_cmb_img(octx(), core, imageid, &reg, &n, ipdoc());
            // A null bitmap leaves through the rethrow, so raised returns the error number and out
            // is not touched.
            if (!d) zep_bas_rethrow(core);
            out->assign(reinterpret_cast<const char *>(d), n);
            // The bitmap belongs to the caller and comes from the core's allocator, so it is freed
            // there after the copy.
            zep_bas_free(core, d);
        });
    }
};

// ---------------------------------------------------------------------------
// Which pieces join

TEST(ImageMerge, WhichPiecesJoin) {
    std::string ten;
    std::vector<piece> strips;
    for (int k = 0; k < 10; ++k) {
        strips.push_back(gray(100, 10, k));
        // Strip 0 lies on top at y = 90 and strip 9 at the bottom at y = 0; together they fill 100
        // x 100.
        ten += draw(k, at(100, 10, 0, 90 - 10 * k));
    }
    // The two bytes are no decodable JBIG2 data. That does not matter here, since opening the page
    // only has to list the pieces and the test assembles nothing.
    const piece jbig2{"/Width 50 /Height 50 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", "xx"};
    // A row of 50 one-bit pixels takes 7 bytes, so 50 rows make 350.
    const piece stencil{"/Width 50 /Height 50 /ImageMask true", bytes(350, '\x0f')};
    // Both tiles refer to the same mask, object 500. The table then holds three records: the
    // merged image and a mask record for each tile.
    const piece masked{gray(50, 50).dict + " /SMask 500 0 R", gray(50, 50).data};
    const std::vector<std::string> smask = {stream("/Type /XObject /Subtype /Image " + gray(50, 50).dict, gray(50, 50).data)};
    struct row {
        const char *name;
        std::vector<piece> images;
        std::string content;
        // The pieces are drawn at one pixel per point, so a gap of 1.0 point is also one pixel.
        // The skewed row shifts the top by 28.8675 = 50 * tan 30 degrees.
        size_t records;             // in the table, masks included
        // The merged size is the sum of the pixel sizes, whatever the gap or overlap: two 50-pixel
        // tiles give 100 when the second one is drawn at x = 49, 50 or 51.
        uint32_t merged_w, merged_h;  // 0: nothing merged
        double alpha;
    } rows[] = {
        {"ten strips stacked", strips, ten, 1, 100, 100, 0},
        {"gap 1.0 joins", {gray(50, 50), gray(50, 50, 1)}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 51, 0)), 1, 100, 50, 0},
        {"gap 1.5 does not", {gray(50, 50), gray(50, 50, 1)}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 51.5, 0)), 2, 0, 0, 0},
        {"pixel heights differ", {gray(50, 50), gray(50, 40)}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 50, 0)), 2, 0, 0, 0},
        {"overlap over half a width", {gray(50, 50), gray(50, 50, 1)}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 20, 0)), 2, 0, 0, 0},
        {"one pixel of overlap joins", {gray(50, 50), gray(50, 50, 1)}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 49, 0)), 1, 100, 50, 0},
        {"tiles turned by 90 degrees", {gray(20, 10), gray(20, 10, 1)},
         draw(0, "0 20 -10 0 10 0") + draw(1, "0 20 -10 0 20 0"), 1, 20, 20, 0},
        {"JBIG2 pieces stay", {jbig2, jbig2}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 50, 0)), 2, 0, 0, 0},
        {"skewed pieces stay", {gray(50, 50), gray(50, 50, 1)}, draw(0, "50 0 28.8675 50 0 0") + draw(1, "50 0 28.8675 50 50 0"), 2, 0, 0, 0},
        {"stencil masks stay", {stencil, stencil}, draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 50, 0)), 2, 0, 0, 0},
        {"masked tiles join, the mask records stay", {masked, masked},
         draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 50, 0)), 3, 100, 50, 0},
        {"gray and RGB do not join", {gray(50, 50), {"/Width 50 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8", bytes(7500, 'a')}},
         draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 50, 0)), 2, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        opened o(merge_pdf(r.images, {r.content}, smask));
        ASSERT_GE(o.page, 0) << o.msg;
        const auto recs = o.records();
        EXPECT_EQ(recs.size(), r.records);
        const auto merged = o.merged();
        if (r.merged_w == 0) {
            EXPECT_TRUE(merged.empty());
            continue;
        }
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].pixelwidth, r.merged_w);
        EXPECT_EQ(merged[0].pixelheight, r.merged_h);
        // Also 0 for the tiles turned by 90 degrees. Turning goes into the bitmap: each 20 x 10
        // tile covers an area 10 wide and 20 high, two of them side by side make 20 x 20, and the
        // result is upright.
        EXPECT_NEAR(merged[0].alpha, r.alpha, 1e-9);
        // mergetype is 1 for a merged image, 2 for a piece taken up by one and 0 for an ordinary
        // image. The pieces have left the page's table, so one of them is reached through the tree
        // below.
        EXPECT_EQ(zep_imx_opath_getnum(o.octx(), "images[%d]/mergetype", merged[0].imageid), 1);
        // the pieces are consumed and leave the table
        for (const zep_ip_image &x : recs) EXPECT_NE(x.state, ZEP_IP_CONSUMED);
        opath_ip_img reg{};
        zep_imx_opath_get_ip_img(o.octx(), merged[0].imageid, &reg);
        // Nodes with a type above 3 join other nodes. Following the first child ends at a piece
        // whose image id can be looked up.
        const auto *leaf = static_cast<const zep_ip_it_node *>(reg.tree);
        while (leaf->type > 3) leaf = leaf->children.items[0];
        EXPECT_EQ(zep_imx_opath_getnum(o.octx(), "images[%d]/mergetype", leaf->imageid), 2);
    }
}

// The same tiles on another page give the same merged image; a page that
// shows a consumed piece alone reports it as an ordinary image.
TEST(ImageMerge, SameTilesSameIdOnAnotherPage) {
    // Pages 1 and 3 have the same content; page 2 shows only the first tile.
    const std::string tiles = draw(0, at(50, 50, 0, 0)) + draw(1, at(50, 50, 50, 0));
    opened o(merge_pdf({gray(50, 50), gray(50, 50, 1)}, {tiles, draw(0, at(50, 50, 0, 0)), tiles}));
    ASSERT_GE(o.page, 0) << o.msg;
    const auto first = o.merged();
    ASSERT_EQ(first.size(), 1u);
    // The first page is closed before the others are opened, so the id compared at the end has to
    // be found through the document and not through an open page.
    raised(o.p, [&] { ZEP_close_page(o.p, o.page); });
    const int p2 = o.open_page(2);
    ASSERT_GE(p2, 0) << o.msg;
    const auto alone = o.records(p2);
    ASSERT_EQ(alone.size(), 1u);
    // The same XObject was part of the merged image on page 1, yet drawn alone it has to read as
    // ordinary again.
    EXPECT_EQ(zep_imx_opath_getnum(o.octx(), "images[%d]/mergetype", alone[0].imageid), 0);
    const int p3 = o.open_page(3);
    ASSERT_GE(p3, 0) << o.msg;
    const auto again = o.merged(p3);
    ASSERT_EQ(again.size(), 1u);
    // Assembling the same tiles again must find the existing entry rather than register a second
    // image, although page 2 was opened in between.
    EXPECT_EQ(again[0].imageid, first[0].imageid);
}

// ---------------------------------------------------------------------------
// Assembled pixels

// Bit i of a 1-bit row.
int bit(const bytes &b, size_t i) { return (static_cast<unsigned char>(b[i / 8]) >> (7 - i % 8)) & 1; }

TEST(ImageMerge, AssembledPixels) {
    {
        SCOPED_TRACE("ten strips, top to bottom");
        std::vector<piece> strips;
        std::string content;
        bytes expected;
        for (int k = 0; k < 10; ++k) {
            strips.push_back(gray(100, 10, k));
            // Full-width strips lie one after the other in the bitmap, so the expected pixels are
            // simply the strips' data joined from top to bottom.
            expected += strips.back().data;
            content += draw(k, at(100, 10, 0, 90 - 10 * k));
        }
        // drawn bottom first: the order of drawing does not matter
        std::string reversed;
        for (int k = 9; k >= 0; --k) reversed += draw(k, at(100, 10, 0, 90 - 10 * k));
        for (const std::string &c : {content, reversed}) {
            opened o(merge_pdf(strips, {c}));
            ASSERT_EQ(o.merged().size(), 1u) << o.msg;
            bytes got;
            ASSERT_EQ(o.assemble(o.merged()[0].imageid, &got), 0);
            EXPECT_EQ(got, expected);
        }
    }
    {
        SCOPED_TRACE("1-bit pieces of 7 and 9 pixels");
        // Rows are padded to whole bytes, 1 byte for 7 pixels and 2 for 9, while the merged row of
        // 16 pixels has no padding. The second piece starts at bit 7, so all of its bits move: row
        // 0 joins 1010101 and nine ones to AB FF.
        const piece a{"/Width 7 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1", bytes("\xAA\x54\xFE\x02", 4)};
        const piece b{"/Width 9 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1",
                      bytes("\xFF\x80\x01\x00\xAA\x80\x00\x00", 8)};
        opened o(merge_pdf({a, b}, {draw(0, at(7, 4, 0, 0)) + draw(1, at(9, 4, 7, 0))}));
        ASSERT_EQ(o.merged().size(), 1u) << o.msg;
        bytes got;
        ASSERT_EQ(o.assemble(o.merged()[0].imageid, &got), 0);
        ASSERT_EQ(got.size(), 8u);
        for (size_t r = 0; r < 4; ++r)
            for (size_t c = 0; c < 16; ++c) {
                // The first 7 columns come from a, the rest from b at column c - 7, each read from
                // its own row.
                const int want = c < 7 ? bit(a.data.substr(r, 1), c) : bit(b.data.substr(r * 2, 2), c - 7);
                EXPECT_EQ(bit(got.substr(r * 2, 2), c), want) << "row " << r << " column " << c;
            }
    }
    {
        SCOPED_TRACE("pieces of 3 x 8 turned by 90 degrees appear as 8 x 3");
        const piece a = gray(3, 8, 1), b = gray(3, 8, 2);
        // alpha 90: the image's x axis points up, its top row lies left
        opened o(merge_pdf({a, b}, {draw(0, "0 3 -8 0 8 0") + draw(1, "0 3 -8 0 8 3")}));
        ASSERT_EQ(o.merged().size(), 1u) << o.msg;
        // Each 3 x 8 piece covers an area 8 wide and 3 high, and two of them are stacked, hence 8
        // x 6 and 48 bytes.
        EXPECT_EQ(o.merged()[0].pixelwidth, 8u);
        EXPECT_EQ(o.merged()[0].pixelheight, 6u);
        bytes got;
        ASSERT_EQ(o.assemble(o.merged()[0].imageid, &got), 0);
        ASSERT_EQ(got.size(), 48u);
        // b is on top (rows 0..2), a below (rows 3..5); source (c, r) goes
        // to column r, row 2 - c of its area
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 8; ++r) {
                // Traced for source pixel (0, 0): the matrix puts the image's top left corner at
                // the lower left of its area, which is row 2, column 0. Pixel (2, 0) lands in row
                // 0. The same goes for a, three rows further down.
                EXPECT_EQ(got[static_cast<size_t>((2 - c) * 8 + r)], b.data[static_cast<size_t>(r * 3 + c)]);
                EXPECT_EQ(got[static_cast<size_t>((5 - c) * 8 + r)], a.data[static_cast<size_t>(r * 3 + c)]);
            }
    }
    {
        SCOPED_TRACE("a flipped piece is upside down");
        const piece a = gray(10, 5, 1), b = gray(10, 5, 2);
        // b flipped: [10 0 0 -5 10 5] draws its first row at the bottom
        opened o(merge_pdf({a, b}, {draw(0, at(10, 5, 0, 0)) + draw(1, "10 0 0 -5 10 5")}));
        ASSERT_EQ(o.merged().size(), 1u) << o.msg;
        bytes got;
        ASSERT_EQ(o.assemble(o.merged()[0].imageid, &got), 0);
        ASSERT_EQ(got.size(), 100u);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 10; ++c) {
                // Merged rows are 20 bytes long with a in columns 0 to 9 and b in 10 to 19. Row 0
                // of b's half is b's row 4, because the negative height draws it upside down.
                EXPECT_EQ(got[static_cast<size_t>(r * 20 + c)], a.data[static_cast<size_t>(r * 10 + c)]);
                EXPECT_EQ(got[static_cast<size_t>(r * 20 + 10 + c)], b.data[static_cast<size_t>((4 - r) * 10 + c)]);
            }
    }
    {
        SCOPED_TRACE("a short stream leaves zero rows");
        piece a = gray(10, 10, 1);
        const piece b = gray(10, 10, 2);
        a.data.resize(45);  // four rows and a half
        opened o(merge_pdf({a, b}, {draw(0, at(10, 10, 0, 10)) + draw(1, at(10, 10, 0, 0))}));
        ASSERT_EQ(o.merged().size(), 1u) << o.msg;
        bytes got;
        ASSERT_EQ(o.assemble(o.merged()[0].imageid, &got), 0);
        // a's area takes 100 bytes. The 45 present, with the half row, are kept, the other 55 are
        // zero, and b still starts at its own row 10.
        bytes want = a.data + bytes(55, '\0') + b.data;
        EXPECT_EQ(got, want);
    }
    {
        SCOPED_TRACE("Separation pieces contribute complemented samples");
        const std::string sep =
            "/ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] "
            "/BitsPerComponent 8";
        // A tint of 0 means no ink, while a gray of 0 is black, so samples are complemented to
        // become gray: 43 turns into 212. The tint function, running from 1 to 0, describes the
        // same mapping.
        const piece a{"/Width 10 /Height 5 " + sep, gray(10, 5, 1).data}, b{"/Width 10 /Height 5 " + sep, gray(10, 5, 2).data};
        opened o(merge_pdf({a, b}, {draw(0, at(10, 5, 0, 5)) + draw(1, at(10, 5, 0, 0))}));
        ASSERT_EQ(o.merged().size(), 1u) << o.msg;
        bytes got;
        ASSERT_EQ(o.assemble(o.merged()[0].imageid, &got), 0);
        bytes want = a.data + b.data;
        for (char &ch : want) ch = static_cast<char>(~ch);
        EXPECT_EQ(got, want);
    }
}

// The merged image written as TIFF through the public interface.
TEST(ImageMerge, WrittenAsTiff) {
    std::vector<piece> strips;
    std::string content;
    bytes expected;
    for (int k = 0; k < 10; ++k) {
        piece s = {"/Width 100 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8", {}};
        // A strip has 100 * 10 * 3 = 3000 bytes, and k * 17 shifts the pattern so that strips in
        // the wrong order are noticed.
        for (int i = 0; i < 100 * 10 * 3; ++i) s.data.push_back(static_cast<char>((i * 5 + k * 17) & 255));
        expected += s.data;
        strips.push_back(s);
        content += draw(k, at(100, 10, 0, 90 - 10 * k));
    }
    opened o(merge_pdf(strips, {content}));
    ASSERT_GE(o.page, 0) << o.msg;
    const zep_image_info *info = nullptr;
    int len = 0;
    const char *data = nullptr;
    ASSERT_EQ(raised(o.p, [&] {
        // The image id is taken from the page's enumeration, and the merged image is then fetched
        // like any other image.
        info = ZEP_get_image_info(o.p, o.page);
        if (info) data = ZEP_get_image_data(o.p, o.doc, &len, info->imageid, "");
    }), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(ZEP_get_image_info(o.p, o.page), nullptr);  // one image on the page
    ASSERT_NE(data, nullptr) << ZEP_get_errmsg(o.p);
    temp_dir dir;
    // libtiff opens the picture by path here, so the data goes to a temporary file first. len
    // gives its size, as TIFF data contains zero bytes.
    const std::string name = dir.put("m.tif", bytes(data, static_cast<size_t>(len)));
    TIFF *t = TIFFOpen(name.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 100u);
    bytes strip(static_cast<size_t>(TIFFStripSize(t)), '\0');
    // Shrunk to the number of bytes read. Only strip 0 is read but all 30,000 bytes are expected,
    // so the picture has to be stored in a single strip.
    strip.resize(static_cast<size_t>(TIFFReadEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()))));
    TIFFClose(t);
    EXPECT_EQ(strip, expected);
}

// ---------------------------------------------------------------------------
// Colour-space equivalence

TEST(ImageMerge, ColourSpaceEquivalence) {
    const bytes icc = srgb_profile();
    bytes other = icc;
    // Flips one bit near the end and keeps the length, so only a comparison of the contents can
    // tell this profile from the other.
    other[other.size() - 3] = static_cast<char>(other[other.size() - 3] ^ 1);
    // These become objects 500 to 506: two equal profiles, the changed one, two tint functions for
    // one colorant and two for a pair of colorants. The colour spaces in the rows refer to them by
    // these numbers, so the order matters.
    const std::vector<std::string> extra = {
        stream("/N 3", icc),
        stream("/N 3", icc),
        stream("/N 3", other),
        "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>",
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.5 1] /N 1 >>",
        stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{pop}"),
        stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{exch pop}"),
    };
    const std::string wp = "/WhitePoint [0.9505 1 1.089]";
    struct row {
        const char *name, *cs1, *cs2;
        // Whether the two spaces count as the same. Profiles are equal by content, not by object
        // number, and a Gamma given on one side only keeps the pieces apart.
        bool join;
    } rows[] = {
        {"one ICC stream", "[/ICCBased 500 0 R]", "[/ICCBased 500 0 R]", true},
        {"byte-identical profiles", "[/ICCBased 500 0 R]", "[/ICCBased 501 0 R]", true},
        {"profiles one byte apart", "[/ICCBased 500 0 R]", "[/ICCBased 502 0 R]", false},
        {"CalRGB, Gamma on one side", "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]",
         "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", false},
        {"CalRGB, Gamma on neither", "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", true},
        {"CalRGB, Gamma equal", "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]",
         "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]", true},
        {"CalRGB and DeviceRGB", "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", "/DeviceRGB", false},
        {"Lab, Range differs", "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]",
         "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // 20 * 20 pixels of three components need 1200 bytes. Size, depth and position of the
        // pieces fit in every row, so the colour space alone decides.
        const piece a{std::string("/Width 20 /Height 20 /BitsPerComponent 8 /ColorSpace ") + r.cs1, bytes(1200, 'a')};
        const piece b{std::string("/Width 20 /Height 20 /BitsPerComponent 8 /ColorSpace ") + r.cs2, bytes(1200, 'b')};
        opened o(merge_pdf({a, b}, {draw(0, at(20, 20, 0, 0)) + draw(1, at(20, 20, 20, 0))}, extra));
        ASSERT_GE(o.page, 0) << o.msg;
        EXPECT_EQ(o.merged().size(), r.join ? 1u : 0u);
    }
    // one-component spaces
    struct row1 {
        const char *name, *cs1, *cs2;
        // Separation and DeviceN spaces are matched by their colorant names in order; the
        // alternate space and the tint function may differ. CalGray without its required
        // WhitePoint does not match even an identical space.
        bool join;
    } rows1[] = {
        {"CalGray without WhitePoint on both sides", "[/CalGray << /Gamma 2.2 >>]", "[/CalGray << /Gamma 2.2 >>]", false},
        {"CalGray, Gamma missing on one side", "[/CalGray << /WhitePoint [1 1 1] /Gamma 2.2 >>]", "[/CalGray << /WhitePoint [1 1 1] >>]", false},
        {"CalGray, Gamma missing on both", "[/CalGray << /WhitePoint [1 1 1] >>]", "[/CalGray << /WhitePoint [1 1 1] >>]", true},
        {"Separations with one name, different tints", "[/Separation /Spot /DeviceGray 503 0 R]",
         "[/Separation /Spot /DeviceRGB 504 0 R]", true},
        {"Separations with different names", "[/Separation /Spot /DeviceGray 503 0 R]",
         "[/Separation /Other /DeviceGray 503 0 R]", false},
        {"DeviceN with the same colorants", "[/DeviceN [/A /B] /DeviceGray 505 0 R]", "[/DeviceN [/A /B] /DeviceGray 506 0 R]", true},
        {"DeviceN in another order", "[/DeviceN [/A /B] /DeviceGray 505 0 R]", "[/DeviceN [/B /A] /DeviceGray 505 0 R]", false},
    };
    for (const row1 &r : rows1) {
        SCOPED_TRACE(r.name);
        // DeviceN has two colorants in these rows, so its pieces need 800 bytes instead of 400.
        const int n = std::strstr(r.cs1, "DeviceN") ? 2 : 1;
        const piece a{std::string("/Width 20 /Height 20 /BitsPerComponent 8 /ColorSpace ") + r.cs1, bytes(400u * static_cast<unsigned>(n), 'a')};
        const piece b{std::string("/Width 20 /Height 20 /BitsPerComponent 8 /ColorSpace ") + r.cs2, bytes(400u * static_cast<unsigned>(n), 'b')};
        opened o(merge_pdf({a, b}, {draw(0, at(20, 20, 0, 0)) + draw(1, at(20, 20, 20, 0))}, extra));
        ASSERT_GE(o.page, 0) << o.msg;
        EXPECT_EQ(o.merged().size(), r.join ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------
// Bounds

// Errors of the assembly that a file can cause, each before a large
// allocation: more than 32 components, a bitmap over the budget, a write
// past the bitmap.
TEST(ImageMerge, AssemblyRefusesWhatItCannotHold) {
    ZEP *p = ZEP_new();
    bas_core *core = p->core;
    // A single leaf stands for the whole tree. No document is opened and null is passed for it, so
    // the refusals must come before anything of a document is needed.
    zep_ip_it_node leaf{};
    leaf.type = 0;
    struct row {
        const char *name;
        // 10,000 * 100,000 * 3 is 3,000,000,000 bytes, above the bound of 2^31. In the last row
        // the size comes close to 2^65 bytes, which would wrap even in 64 bits, so the check
        // cannot rely on a plain product.
        int width, height, bpc, components, errnum;
    } rows[] = {
        {"33 components", 10, 10, 8, 33, ZEP_E_BAD_NUMBER_COMPONENTS},
        {"10,000 x 100,000 RGB is 3 GB", 10000, 100000, 8, 3, ZEP_E_IMAGE_SIZE_EXCEEDS},
        {"2^31 - 1 square, 16 bits", 2147483647, 2147483647, 16, 4, ZEP_E_IMAGE_SIZE_EXCEEDS},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        leaf.pixelwidth = static_cast<uint32_t>(r.width);
        leaf.pixelheight = static_cast<uint32_t>(r.height);
        // The height comes before the width in this struct.
        opath_ip_img reg{r.height, r.width, &leaf, 0, 0, r.bpc, r.components, 0};
        // Starts at 1 so that the check below proves the size is set to 0 when the call fails.
        size_t n = 1;
        EXPECT_EQ(raised(core, [&] { zep_ip_cmb_img(nullptr, core, 7, &reg, &n, nullptr); }), r.errnum);
        EXPECT_EQ(n, 0u);
    }
    // a pixel past the end of the bitmap is never written
    unsigned char buf[4] = {};
    // Describes a bitmap of 8 x 4 pixels at one bit each: one byte per row, four bytes in all, so
    // the last valid pixel is column 7 of row 3.
    zep_ip_merge_desc d{};
    d.core = core;
    d.bitsperpixel = 1;
    d.bpc = 1;
    d.bytesperline = 1;
    d.data = buf;
    d.size = sizeof buf;
    d.pixelwidth = 8;
    d.pixelheight = 4;
    const unsigned char src[1] = {0xFF};
    // One black-or-white source bit goes to the last valid pixel, which is the lowest bit of byte
    // 3. The next call aims at row 4, byte 4, just past the buffer, and must stop with an
    // assertion instead of writing.
    EXPECT_EQ(raised(core, [&] { zep_ip_it_bitmap_bit_transfer(&d, src, 1, 0, 8, 8, 0, 0, 7, 3, 0); }), 0);
    EXPECT_EQ(buf[3], 0x01);
    EXPECT_EQ(raised(core, [&] { zep_ip_it_bitmap_bit_transfer(&d, src, 1, 0, 8, 8, 0, 0, 0, 4, 0); }), BAS_E_ASSERT);
    ZEP_delete(p);
}

// Counts the levels of joins: 0 for a single piece, 1 for two pieces joined, and one more for each
// join on top. The recursion goes as deep as the tree, which the merging keeps within
// ZEP_IP_MERGE_DEPTH.
int tree_depth(const zep_ip_it_node *n) {
    int d = 0;
    for (int i = 0; i < n->children.size; ++i) {
        const int c = tree_depth(n->children.items[i]) + 1;
        if (c > d) d = c;
    }
    return d;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Hostile layouts: each opens within its budget and bounded time.
TEST(ImageMerge, HostileLayouts) {
    {
        SCOPED_TRACE("100,000 copies of one tile at one place");
        std::string content = "q 10 0 0 10 0 0 cm\n";
        // The matrix is set once, so every copy lies at the same place. Copies that cover each
        // other do not join and all records stay. Comparing each with each would take about 5 *
        // 10^9 steps.
        for (int i = 0; i < 100000; ++i) content += "/I0 Do\n";
        content += "Q\n";
        const auto t0 = std::chrono::steady_clock::now();
        opened o(merge_pdf({gray(10, 10)}, {content}));
        ASSERT_GE(o.page, 0) << o.msg;
        std::printf("[ time ] 100,000 identical tiles: %.2f s\n", seconds_since(t0));
        EXPECT_EQ(o.records().size(), 100000u);
        EXPECT_TRUE(o.merged().empty());
    }
    // each piece fits the strip made so far on its right or below it, so
    // every join adds a level to one tree; the pieces below share one
    // x-class, so the scan is quadratic in their number
    for (const int count : {600, 10000}) {
        SCOPED_TRACE("a staircase of " + std::to_string(count) + " pieces");
        std::vector<piece> images;
        std::string content;
        // W and H are the size of the rectangle covered so far, in points and pixels alike, and y0
        // is its lower edge, which moves below the page as rows are added.
        int W = 1, H = 1, y0 = 0;
        images.push_back({"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"});
        content += draw(0, at(1, 1, 0, 0));
        for (int k = 1; k < count; ++k) {
            // Odd steps add a column on the right, even steps a row below. Piece 1 is 1 x 1 at (1,
            // 0), piece 2 is 2 x 1 at (0, -1), piece 3 is 1 x 2 at (2, -1). Each piece has the
            // full length of the side it touches, as a join requires.
            if (k % 2) {
                images.push_back({"/Width 1 /Height " + std::to_string(H) + " /ColorSpace /DeviceGray /BitsPerComponent 8", "a"});
                content += draw(k, at(1, H, W, y0));
                ++W;
            } else {
                images.push_back({"/Width " + std::to_string(W) + " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"});
                content += draw(k, at(W, 1, 0, y0 - 1));
                ++H, --y0;
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        // With 10,000 pieces the rectangle reaches 5001 x 5000 points and down to y = -4999, so
        // the page's clipping has to be lifted.
        opened o(merge_pdf(images, {content}), UNCLIPPED);
        ASSERT_GE(o.page, 0) << o.msg;
        std::printf("[ time ] staircase of %d pieces: %.2f s\n", count, seconds_since(t0));
        const auto merged = o.merged();
        // Pieces left over when a bound stops the merging stay ordinary images; there must be just
        // one merged one.
        ASSERT_EQ(merged.size(), 1u);
        opath_ip_img reg{};
        zep_imx_opath_get_ip_img(o.octx(), merged[0].imageid, &reg);
        const int depth = tree_depth(static_cast<const zep_ip_it_node *>(reg.tree));
        EXPECT_LE(depth, static_cast<int>(ZEP_IP_MERGE_DEPTH));
        // the small one stops at the depth bound, the large one at the work bound
        if (count == 600) {
            // Without a bound 600 pieces would make 599 levels. A depth this close to the limit
            // shows that the limit ended the merging and not an earlier failure to join.
            EXPECT_GE(depth, static_cast<int>(ZEP_IP_MERGE_DEPTH) - 1);
        }
        // the tree is whole: its pixels assemble
        bytes got;
        EXPECT_EQ(o.assemble(merged[0].imageid, &got), 0);
        // One byte per gray pixel. Most pieces have a single byte of data, so the remaining pixels
        // come from the zero filling.
        EXPECT_EQ(got.size(), static_cast<size_t>(reg.width) * static_cast<size_t>(reg.height));
    }
    {
        SCOPED_TRACE("strips whose pixel widths sum past 2^32");
        std::vector<piece> images;
        std::string content;
        for (int k = 0; k < 3; ++k) {
            // Two widths add up to 4,000,000,000, which fits 32 bits only when unsigned. All three
            // make 6,000,000,000 and would wrap to 1,705,032,704. Not even two may join, so three
            // records with their own widths are expected.
            images.push_back({"/Width 2000000000 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"});
            content += draw(k, at(100, 1, 100 * k, 0));
        }
        opened o(merge_pdf(images, {content}));
        ASSERT_GE(o.page, 0) << o.msg;
        const auto recs = o.records();
        EXPECT_EQ(recs.size(), 3u);
        for (const zep_ip_image &r : recs) EXPECT_EQ(r.pixelwidth, 2000000000u);
    }
    {
        SCOPED_TRACE("a 10,000 x 10 RGB strip drawn 10,000 times, 3 GB together");
        std::string content;
        // The strips are stacked upwards to y = 9999, far beyond the page, so this layout is
        // opened unclipped as well. Each drawing adds 10 rows of 30,000 bytes.
        for (int k = 0; k < 10000; ++k) content += draw(0, at(1000, 1, 0, k));
        const piece strip{"/Width 10000 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8", "abc"};
        const auto t0 = std::chrono::steady_clock::now();
        opened o(merge_pdf({strip}, {content}), UNCLIPPED);
        ASSERT_GE(o.page, 0) << o.msg;
        std::printf("[ time ] 10,000 strips of 300 kB: %.2f s\n", seconds_since(t0));
        const auto merged = o.merged();
        // All 100,000 rows would take 3,000,000,000 bytes. Up to 2^31 bytes there is room for
        // 71,582 rows, so one image cannot hold them and two can.
        ASSERT_EQ(merged.size(), 2u);
        uint64_t rows = 0;
        for (const zep_ip_image &r : merged) {
            // Multiplied in 64 bits, so the check itself cannot wrap if a merged image is too
            // large.
            EXPECT_LE(uint64_t{r.pixelwidth} * 3 * r.pixelheight, uint64_t{1} << 31);
            rows += r.pixelheight;
        }
        // 10,000 strips of 10 rows: the sum shows that no strip was lost or counted twice where
        // one image ends and the next begins.
        EXPECT_EQ(rows, 100000u);
        // the handle goes on
        EXPECT_NE(ZEP_get_image_info(o.p, o.page), nullptr);
    }
}

}  // namespace
