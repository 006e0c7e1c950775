// Document and page slots, area filters, the page box transform, the cell
// split, closing order and what a closed document leaves on the handle,
// a file cut short while open, interrupt reports of documents and pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bas_intr.h"
#include "core/bas_encoding.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "engine/zep_object.h"
#include "fonts/fnt_cmap.h"
#include "pdfimport/imx_page.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

// Four pages without content, each box off-centre, rotated 0, 90, 180, 270.
std::string boxes_pdf() {
    // Objects are numbered by their place in the list, so the catalog is 1, the page tree 2 and
    // the pages 3 to 6, as /Kids names them. Page n is therefore turned by (n - 1) * 90 degrees.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"};
    // The crop box is 450 wide and 650 high, so pages 1 and 3 show 450 x 650 and pages 2 and 4,
    // turned sideways, 650 x 450. The four other boxes all differ from it and from each other, so
    // a mix-up of boxes changes the numbers.
    for (int rot = 0; rot < 360; rot += 90)
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [100 50 550 700]"
                       " /ArtBox [150 100 400 600] /BleedBox [90 40 560 710] /TrimBox [120 60 500 650] /Rotate " +
                       std::to_string(rot) + " >>");
    return pdf_of_objects(objs);
}

// Owns one ZEP for the length of a test. Copying is deleted because two owners would delete the
// same ZEP. The helpers call the library through raised() and turn an unexpected error into a test
// failure.
struct handle {
    ZEP *p = ZEP_new();
    // A list and not a vector: adding an element never moves the strings already held, so the data
    // pointers given to earlier memfiles stay valid. The destructor body runs before the members
    // are destroyed, so ZEP_delete still finds the bytes.
    std::list<std::string> files;  // memfiles refer to the bytes
    ~handle() { ZEP_delete(p); }
    handle() = default;
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;

    // The string is copied into files first, and the memfile gets the address of that copy, so
    // callers may pass a temporary. A failing ASSERT leaves only this function, not the calling
    // test.
    void memfile(const char *name, const std::string &data) {
        files.push_back(data);
        const std::string &d = files.back();
        ASSERT_EQ(raised(p->core, [&] { ZEP_create_memfile(p, name, 0, d.data(), d.size(), ""); }), 0);
    }
    // Starts from -2, which is neither a slot index nor the -1 of a reported failure, so a call
    // that raised before assigning is told apart from one that returned -1. The failure recorded
    // here is not fatal and the caller goes on with the value.
    int open(const char *name, const char *opts = "") {
        int doc = -2;
        std::string msg;
        EXPECT_EQ(raised(p->core, [&] { doc = zep_open_document_impl(p, name, 0, opts); }, &msg), 0) << msg;
        return doc;
    }
    // The same scheme as open(): an error reported by the return value passes through as -1 for
    // the caller to check, while a raised error fails the test here.
    int page(int doc, int n, const char *opts = "") {
        int h = -2;
        std::string msg;
        EXPECT_EQ(raised(p->core, [&] { h = zep_open_page_impl(p, doc, n, opts); }, &msg), 0) << msg;
        return h;
    }
};

TEST(PageSlots, GrowingArraysKeepLiveRecords) {
    // Holds pointers taken from the first document and page while both slot arrays outgrow their
    // capacity. The arrays may be reallocated, but the records they point to must stay where they
    // are.
    handle h;
    h.memfile("b.pdf", boxes_pdf());
    ASSERT_EQ(h.open("b.pdf"), 0);
    const int first = h.page(0, 1, "granularity=glyph");
    ASSERT_EQ(first, 0);
    zep_page_slot *pg = h.p->pages[first];
    // what points into the slots: the page at the document's font settings,
    // the snippet at the page's Unicode buffer
    const fnt_pdffont *fs = pg->pdffont;
    const bas_us *text = pg->loop.snippet.unicode;
    ASSERT_EQ(fs, &h.p->docs[0]->fontsettings);
    // Ten more opens make eleven documents. The indexes must come back in sequence, since no slot
    // has been freed yet.
    for (int i = 1; i < 11; ++i) EXPECT_EQ(h.open("b.pdf"), i);
    EXPECT_EQ(h.p->docs_capacity, 20);
    // Page slot i belongs to document i % 11, so document 4 owns slots 4, 15, 26 and so on. The
    // closing checks below rely on this spread.
    for (int i = 1; i < 101; ++i) EXPECT_EQ(h.page(i % 11, 1 + i % 4), i);
    EXPECT_EQ(h.p->pages_capacity, 200);
    // read through the old pointers: ASan reports a moved record
    EXPECT_EQ(fs->core, h.p->core);
    // The slot array must still name the same record, and the record's inner pointer must still be
    // the one noted before the growth.
    EXPECT_EQ(h.p->pages[first], pg);
    EXPECT_EQ(pg->loop.snippet.unicode, text);
    EXPECT_EQ(zep_bas_us_length(pg->loop.snippet.unicode), 0u);
    EXPECT_EQ(pg->pagenumber, 1);

    // closing the fifth document closes its pages; the next open gets 4
    ASSERT_EQ(raised(h.p->core, [&] { zep_close_document_impl(h.p, 4); }), 0);
    // Slots 4 and 15 belong to document 4 and must be free, while slot 5 belongs to document 5 and
    // must survive its neighbour's closing.
    EXPECT_EQ(zep_page_in_use(h.p, 4), nullptr);
    EXPECT_EQ(zep_page_in_use(h.p, 15), nullptr);
    EXPECT_NE(zep_page_in_use(h.p, 5), nullptr);
    EXPECT_EQ(h.open("b.pdf"), 4);
    // Slot 4 is the lowest page slot freed by the closing, and the next page must take it instead
    // of growing the array.
    EXPECT_EQ(h.page(4, 1), 4);
}

// The include box of each clipping area equals the box's corners through
// the page matrix that glyph positions use.
TEST(PageFilters, ClippingAreaInPageSpace) {
    handle h;
    h.memfile("b.pdf", boxes_pdf());
    const int doc = h.open("b.pdf");
    // The index of a name is also the box number passed to zep_imx_pg_getbox below, so the order
    // matters. Entry 0 has no option name and the loop starts at 1.
    const char *kinds[] = {nullptr, "artbox", "bleedbox", "cropbox", "mediabox", "trimbox"};
    for (int n = 1; n <= 4; ++n) {
        bas_rect crop;
        bas_matrix m;
        // The expected boxes are computed from this matrix and not from the page slot, so the test
        // compares two separate paths to the same coordinates.
        ASSERT_EQ(raised(h.p->core, [&] { zep_page_get_box_trafo(h.p, doc, n, &crop, &m); }), 0);
        EXPECT_EQ(crop.llx, 100);
        EXPECT_EQ(crop.ury, 700);
        auto *imx = h.p->docs[doc]->imx;
        const imx_page *ipage = zep_imx_get_page(imx, n);
        for (int kind = 1; kind <= 5; ++kind) {
            SCOPED_TRACE(std::string(kinds[kind]) + " rotate " + std::to_string((n - 1) * 90));
            const std::string opts = std::string("clippingarea=") + kinds[kind];
            const int page = h.page(doc, n, opts.c_str());
            const zep_page_slot &pg = *h.p->pages[page];
            ASSERT_EQ(pg.include.count, 1);
            bas_rect box;
            zep_imx_pg_getbox(imx, &box, ipage, kind);
            double xs[4], ys[4];
            // The corners run from the lower left counterclockwise. All four are transformed
            // because a turn changes which corner has the smallest or largest x and y.
            const double cx[4] = {box.llx, box.urx, box.urx, box.llx}, cy[4] = {box.lly, box.lly, box.ury, box.ury};
            for (int k = 0; k < 4; ++k) {
                xs[k] = m.a * cx[k] + m.c * cy[k] + m.e;
                ys[k] = m.b * cx[k] + m.d * cy[k] + m.f;
            }
            const bas_rect &got = pg.include.boxes[0];
            // Minimum and maximum over the four corners give an upright box for each rotation,
            // whichever corner ends up where.
            EXPECT_NEAR(got.llx, std::min(std::min(xs[0], xs[1]), std::min(xs[2], xs[3])), 1e-9);
            EXPECT_NEAR(got.urx, std::max(std::max(xs[0], xs[1]), std::max(xs[2], xs[3])), 1e-9);
            EXPECT_NEAR(got.lly, std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3])), 1e-9);
            EXPECT_NEAR(got.ury, std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3])), 1e-9);
            if (kind == 3) {  // the crop box is the visible page: from the origin
                // The crop box is 550 - 100 = 450 wide and 700 - 50 = 650 high. Odd pages are
                // turned by 0 or 180 degrees and keep that shape; even pages swap the two sides.
                EXPECT_NEAR(got.llx, 0, 1e-9);
                EXPECT_NEAR(got.lly, 0, 1e-9);
                EXPECT_NEAR(got.urx, n % 2 ? 450 : 650, 1e-9);
                EXPECT_NEAR(got.ury, n % 2 ? 650 : 450, 1e-9);
            }
            ASSERT_EQ(raised(h.p->core, [&] { zep_close_page_impl(h.p, page); }), 0);
        }
    }
    // the media box of the page turned by 180 degrees; subtracting the crop
    // box's corner gave (-100, -50, 500, 750)
    const int page = h.page(doc, 3, "clippingarea=mediabox");
    const bas_rect &got = h.p->pages[page]->include.boxes[0];
    EXPECT_NEAR(got.llx, -50, 1e-9);
    EXPECT_NEAR(got.lly, -100, 1e-9);
    EXPECT_NEAR(got.urx, 550, 1e-9);
    EXPECT_NEAR(got.ury, 700, 1e-9);
    // out of range: empty and identity
    bas_rect crop;
    bas_matrix m;
    // A page number beyond the document is answered with default values and no error, but a
    // document index that is not open raises 8100.
    ASSERT_EQ(raised(h.p->core, [&] { zep_page_get_box_trafo(h.p, doc, 9, &crop, &m); }), 0);
    EXPECT_TRUE(crop.llx == 0 && crop.urx == 0 && m.a == 1 && m.d == 1 && m.e == 0);
    EXPECT_EQ(raised(h.p->core, [&] { zep_page_get_box_trafo(h.p, 7, 1, &crop, &m); }), 8100);
}

TEST(PageFilters, BoxOptionsAndEmptycheck) {
    handle h;
    h.memfile("b.pdf", boxes_pdf());
    const int doc = h.open("b.pdf");
    // topdown input on a page 800 high (page 2 is turned: its height is 450)
    int page = h.page(doc, 1, "includebox={{0 0 100 50}} excludebox={{0 0 10 10}} topdown={input=true}");
    const zep_page_slot *pg = h.p->pages[page];
    ASSERT_EQ(pg->include.count, 1);
    EXPECT_EQ(pg->height, 650);  // the crop box is the visible page
    const bas_rect &in = pg->include.boxes[0];
    EXPECT_TRUE(in.llx == 0 && in.lly == 600 && in.urx == 100 && in.ury == 650) << in.lly << " " << in.ury;
    EXPECT_EQ(pg->exclude.boxes[0].lly, 640);
    EXPECT_EQ(pg->clip_unlimited, 0);
    // Without the emptycheck option there is no box to test against, and the pointer itself serves
    // as the sign for that.
    EXPECT_EQ(pg->gssopts.emptycheck_box, nullptr);

    // The four numbers are the lower left corner followed by the upper right one, in the order in
    // which emptycheck_box is read. By default it is the visible page, without a limit it spans
    // the whole int range, and of several include boxes the first is taken.
    struct row {
        const char *opts;
        double box[4];
    } rows[] = {
        {"emptycheck", {0, 0, 450, 650}},
        {"emptycheck clippingarea=unlimited", {-2147483647.0, -2147483647.0, 2147483647.0, 2147483647.0}},
        {"emptycheck includebox={{1 2 3 4} {5 6 7 8}}", {1, 2, 3, 4}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.opts);
        page = h.page(doc, 1, r.opts);
        pg = h.p->pages[page];
        ASSERT_NE(pg->gssopts.emptycheck_box, nullptr);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(pg->gssopts.emptycheck_box[k], r.box[k]);
        // None of the rows names a granularity, so emptycheck alone must have chosen glyph.
        EXPECT_EQ(pg->granularity, zep_gran_glyph);
        // all engines: vector geometry with kept paths and clipping
        EXPECT_EQ(pg->gssopts.flags & 0x1017, 0x1017);
    }
}

// A page without content of its own (no /Contents, or an empty array)
// still draws its annotations' appearances: their text and images are the
// page's, and the empty check sees them; a page with neither stays empty.
TEST(PageOpen, AnnotationsDrawAPageWithoutContents) {
    // Objects are numbered in the order they are added: pages 3 to 6, font 7, the FreeText
    // annotation 8 with its form 9, the stamp 10 with its form 11, and the image 12. Inserting an
    // object shifts every later number and breaks the references.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>");
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] ";
    f.add(page + "/Annots [8 0 R] >>");
    f.add(page + "/Contents [] /Annots [8 0 R] >>");
    f.add(page + "/Annots [10 0 R] >>");
    f.add(page + ">>");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.add("<< /Type /Annot /Subtype /FreeText /Rect [100 600 300 650] /AP << /N 9 0 R >> >>");
    // The form brings its own font resource, since none of the pages has any /Resources.
    f.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources << /Font << /F1 7 0 R >> >> >>",
                 "BT /F1 12 Tf 10 20 Td (Hi) Tj ET");
    f.add("<< /Type /Annot /Subtype /Stamp /Rect [100 100 200 200] /AP << /N 11 0 R >> >>");
    f.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im1 12 0 R >> >> >>",
                 "q 100 0 0 100 0 0 cm /Im1 Do Q");
    // large enough for the default size filter
    f.add_stream("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                 std::string(4096, '\x80'));
    f.set_trailer("/Root 1 0 R");
    handle h;
    h.memfile("a.pdf", f.build());
    const int doc = h.open("a.pdf");
    // Opens page n, joins the text pieces until a null pointer or a zero length ends them, and
    // closes the page again so that no slot stays in use between calls.
    auto text = [&](int n, const char *opts) {
        std::string out;
        const int pg = h.page(doc, n, opts);
        EXPECT_EQ(raised(h.p->core, [&] {
                      int len = 0;
                      for (const char *t; (t = ZEP_get_text(h.p, pg, &len)) && len > 0;) out.append(t, len);
                      ZEP_close_page(h.p, pg);
                  }),
                  0);
        return out;
    };
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(text(n, "granularity=glyph"), "Hi");
        // Only the first two characters are compared at page granularity, so whatever may follow
        // the word does not matter here.
        EXPECT_EQ(text(n, "granularity=page").substr(0, 2), "Hi");
        EXPECT_EQ(text(n, "emptycheck"), "notempty");
    }
    // Page 3 draws an image and no text at all, so this shows that the empty check does not depend
    // on text alone.
    EXPECT_EQ(text(3, "emptycheck"), "notempty");
    EXPECT_EQ(text(4, "emptycheck"), "empty");
    EXPECT_EQ(text(4, "granularity=glyph"), "");
    // the stamp's image is the page's
    const int pg = h.page(doc, 3, "");
    // The call returns something nonzero for each placed image and ends the loop after the last
    // one. The count would stay 0 if the annotation's form were not searched.
    int images = 0;
    EXPECT_EQ(raised(h.p->core, [&] {
                  while (ZEP_get_image_info(h.p, pg)) ++images;
              }),
              0);
    EXPECT_EQ(images, 1);
}

// A contents stream that cannot be opened (a predictor's /Colors that no
// row can hold, an unknown crypt filter) leaves the page open with what
// its other parts draw, as damage met while reading does; the page does not
// fail.
TEST(PageOpen, ContentsThatCannotBeOpened) {
    // The numbering again follows the order of adding: 7 is the stream with the bad predictor, 8
    // and 9 are readable, 10 names the unknown crypt filter. Page 2 puts the bad stream between
    // the two good ones.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 6 0 R >> >> ";
    f.add(page + "/Contents 7 0 R >>");
    f.add(page + "/Contents [8 0 R 7 0 R 9 0 R] >>");
    f.add(page + "/Contents 10 0 R >>");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // With the default of 8 bits per component a row would have 536870913 * 8 = 4294967304 bits,
    // which is 2^32 + 8 and would wrap to 8 in 32 bits. The length 9 is passed because the data
    // contains zero bytes, at which a plain C string would end.
    f.add_stream("<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 536870913 /Columns 1 >> >>",
                 std::string("x\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    f.add_stream("<< >>", "BT /F1 12 Tf 72 700 Td (Hi) Tj ET");
    f.add_stream("<< >>", "BT /F1 12 Tf 72 600 Td (Ho) Tj ET");
    f.add_stream("<< /Filter /Crypt /DecodeParms << /Name /Nope >> >>", "BT /F1 12 Tf 72 700 Td (No) Tj ET");
    f.set_trailer("/Root 1 0 R");
    handle h;
    h.memfile("a.pdf", f.build());
    const int doc = h.open("a.pdf");
    // Page 2 must give the text from before and after the bad stream: "Hi" and "Ho". Glyph
    // granularity adds no separator between them.
    const struct {
        int n;
        const char *text;
    } rows[] = {{1, ""}, {2, "HiHo"}, {3, ""}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.n);
        std::string out;
        EXPECT_EQ(raised(h.p->core, [&] {
                      // An empty text is the expected result on two pages, so the handle is
                      // checked first; otherwise a page that failed to open would look the same as
                      // one that opened without text. The ASSERT leaves only the lambda.
                      const int pg = ZEP_open_page(h.p, doc, r.n, "granularity=glyph");
                      ASSERT_GE(pg, 0) << ZEP_get_errmsg(h.p);
                      int len = 0;
                      for (const char *t; (t = ZEP_get_text(h.p, pg, &len)) && len > 0;) out.append(t, len);
                      ZEP_close_page(h.p, pg);
                  }),
                  0);
        EXPECT_EQ(out, r.text);
    }
}

TEST(PageFilters, InsideBoxes) {
    handle h;
    h.memfile("b.pdf", boxes_pdf());
    const int page = h.page(h.open("b.pdf"), 1, "includebox={{0 0 100 100} {200 200 300 300}} excludebox={{50 50 60 60}}");
    zep_page_slot &pg = *h.p->pages[page];
    // The two lists are judged differently. Sharing some area with an include box is enough to be
    // accepted, and a common edge is not an area: a box starting at x = 100 misses one ending
    // there. An exclude box rejects only what lies wholly inside it, so 55 to 65 against 50 to 60
    // still passes.
    struct row {
        const char *what;
        bas_rect r;
        int in;
    } rows[] = {
        {"contained", {10, 10, 20, 20}, 1},
        {"in the second box", {210, 210, 220, 220}, 1},
        {"overlapping", {90, 90, 110, 110}, 1},
        {"outside", {120, 120, 130, 130}, 0},
        {"touching only", {100, 0, 110, 10}, 0},
        {"inside the exclude box", {52, 52, 58, 58}, 0},
        {"overlapping the exclude box", {55, 55, 65, 65}, 1},
    };
    for (const row &r : rows) EXPECT_EQ(zep_bl_inside_boxes(h.p, page, &r.r), r.in) << r.what;
    // An empty include list accepts nothing by itself; only clip_unlimited lifts the limit.
    // Exclude boxes keep their effect even then.
    zep_bl_clear(&pg.include);
    EXPECT_EQ(zep_bl_inside_boxes(h.p, page, &rows[0].r), 0) << "empty include list";
    pg.clip_unlimited = 1;
    EXPECT_EQ(zep_bl_inside_boxes(h.p, page, &rows[3].r), 1) << "unlimited";
    EXPECT_EQ(zep_bl_inside_boxes(h.p, page, &rows[5].r), 0) << "unlimited, excluded";
    // A page handle that is not open raises an error instead of returning 0, which would read as
    // "outside".
    EXPECT_EQ(raised(h.p->core, [&] { zep_bl_inside_boxes(h.p, 99, &rows[0].r); }), 8200);
}

TEST(PageCells, SplitEndsAndDoesNotDrift) {
    test_core c;
    const bas_rect box{0, 0, 100, 200};
    // The fractions u and v give the cell size relative to the box. 0.3 needs 4 columns because
    // three cover only 90 of 100. 0.1 must give exactly 10, although ten additions of 0.1 do not
    // reach 1 in binary. 0, NaN and 0.0004, which would need 2500 cells, stop at 256.
    struct row {
        double u, v;
        int cols, rows;
    } rows[] = {
        {0.5, 0.5, 2, 2}, {0.1, 1, 10, 1}, {0.3, 1, 4, 1}, {1, 0.02, 1, 50},
        {0, 1, 256, 1},   {1, 0, 1, 256},  {0.0004, 0.5, 256, 2}, {std::nan(""), 1, 256, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.u) + " x " + std::to_string(r.v));
        zep_box_list list;
        zep_bl_setup(c, &list);
        ASSERT_EQ(raised(c.core, [&] { zep_split_box_cells(box, r.u, r.v, &list); }), 0);
        // Fatal, because the checks below index the first and the last cell and need the list to
        // have them.
        ASSERT_EQ(list.count, r.cols * r.rows);
        // row by row from the top; the first cell starts at the left edge
        EXPECT_EQ(list.boxes[0].llx, 0);
        EXPECT_NEAR(list.boxes[0].ury, 200, 1e-9);
        const bas_rect &last = list.boxes[list.count - 1];
        // Tested from one side only: the last cell must reach the right and lower edges. Four
        // cells of width 30 would end at 120 if not trimmed, and this is no failure here.
        EXPECT_GE(last.urx, 100 - 1e-9);
        EXPECT_LE(last.lly, 1e-9);
        zep_bl_clear(&list);
    }
    zep_box_list list;
    zep_bl_setup(c, &list);
    zep_split_box_cells(box, 0.5, 0.5, &list);
    // The order is upper left, upper right, lower left, lower right. Exact comparison is possible
    // because halves of 100 and 200 have no rounding error in binary.
    const bas_rect want[] = {{0, 100, 50, 200}, {50, 100, 100, 200}, {0, 0, 50, 100}, {50, 0, 100, 100}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(list.boxes[i].llx == want[i].llx && list.boxes[i].lly == want[i].lly &&
                    list.boxes[i].urx == want[i].urx && list.boxes[i].ury == want[i].ury)
            << i;
    zep_bl_clear(&list);
}

TEST(DocumentSeparators, MapInternalCodes) {
    handle h;
    h.memfile("b.pdf", boxes_pdf());
    const int doc = h.open("b.pdf", "unknownchar=remove paraseparator=U+2029 lineseparator=U+FFFF");
    // Two elements, because a separator can map to two UTF-16 units. The return value tells how
    // many were written, with 0 for a code that is no separator and -1 for one to be removed.
    uint16_t out[2] = {0, 0};
    EXPECT_EQ(zep_get_intern_separator(4), 0xFDD4);
    // 0xFDCF and 0xFDD5 are the direct neighbours of the internal range 0xFDD0 to 0xFDD4, so both
    // ends of the range test are covered.
    EXPECT_EQ(zep_map_intern_separator(h.p, doc, 0xFDCF, out), 0);
    EXPECT_EQ(zep_map_intern_separator(h.p, doc, 0xFDD5, out), 0);
    EXPECT_EQ(zep_map_intern_separator(h.p, doc, 0xFDD0, out), -1);  // remove
    // No option names this separator, so the default applies: a single space here, and carriage
    // return plus line feed for 0xFDD2 below.
    EXPECT_EQ(zep_map_intern_separator(h.p, doc, 0xFDD1, out), 1);
    EXPECT_EQ(out[0], 0x20);
    EXPECT_EQ(zep_map_intern_separator(h.p, doc, 0xFDD2, out), 2);
    EXPECT_TRUE(out[0] == 0x0D && out[1] == 0x0A);
    EXPECT_EQ(zep_map_intern_separator(h.p, doc, 0xFDD4, out), 1);
    EXPECT_EQ(out[0], 0x2029);
    // the document's font settings of full access
    const zep_document_slot &d = *h.p->docs[doc];
    EXPECT_NE(d.fontsettings.rules, nullptr);
    EXPECT_NE(d.fontsettings.descripts, nullptr);
    EXPECT_EQ(d.fontsettings.mode & (FNT_PM_HOSTFONTS | FNT_PM_CHECK_GLYPHLISTS), FNT_PM_HOSTFONTS);
    EXPECT_EQ(d.fontsettings.fold_separator, 0xFDD0);
    EXPECT_EQ(raised(h.p->core, [&] { zep_map_intern_separator(h.p, 5, 0xFDD0, out); }), 8100);
}

// Pages of a dynamic XFA form: -1 with ZEP_E_OPEN_PAGE_FROM kept.
TEST(PageOpen, DynamicXfaForm) {
    handle h;
    h.memfile("x.pdf", pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /XFA [(a) 4 0 R] >> /NeedsRendering true >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                  "<< /Length 0 >>\nstream\n\nendstream"}));
    const int doc = h.open("x.pdf", "acceptdynamicxfa");
    ASSERT_EQ(doc, 0);
    // The page helper also checks that nothing was raised, so the refusal arrives only as -1. The
    // number stays readable on the core afterwards, and no page slot is left occupied.
    EXPECT_EQ(h.page(doc, 1), -1);
    EXPECT_EQ(zep_bas_get_errnum(h.p->core), 8214);
    EXPECT_EQ(zep_page_in_use(h.p, 0), nullptr);
}

// What the open options leave in the document slot.
TEST(DocumentOptions, SlotFields) {
    // engines is a bit mask with 31 for all five. Switching off image and vector takes away 6 and
    // leaves 25; switching off text and annotation takes away 17 and leaves 14. In mode, 0x04 is
    // on by default and usehostfonts=false clears it, while the two ignore options set 0x01 and
    // 0x10.
    struct row {
        const char *opts;
        int engines, glyphcolor, restricted;
        bool builtin_rules;  // the hinted built-in glyph-mapping rules
        uint32_t mode;       // font flags 0x01, 0x04, 0x10
    } rows[] = {
        {"", 31, 0, 0, true, 0x04},
        {"encodinghint=none", 31, 0, 0, false, 0x04},
        {"glyphcolor=alternate engines={image=false vector=false}", 25, 1, 0, true, 0x04},
        {"engines={text=false annotation=false} ignoretounicodecmap usehostfonts=false ignoreactualtext", 14, 0, 0,
         true, 0x11},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.opts);
        // A new handle for each row, so that nothing one row sets can reach the next and the
        // document index is 0 each time.
        handle h;
        h.memfile("b.pdf", boxes_pdf());
        const int doc = h.open("b.pdf", r.opts);
        ASSERT_EQ(doc, 0);
        const zep_document_slot &d = *h.p->docs[doc];
        EXPECT_EQ(d.engines, r.engines);
        EXPECT_EQ(d.glyphcolor, r.glyphcolor);
        EXPECT_EQ(d.restricted, r.restricted);
        EXPECT_EQ(d.fontsettings.mode & 0x15u, r.mode);
        ASSERT_NE(d.fontsettings.rules, nullptr);
        EXPECT_EQ(d.fontsettings.rules->count > 0, r.builtin_rules);
        // The default encoding and the rules follow the same hint: without the built-in rules the
        // encoding must be the invalid one, and with them a real one.
        EXPECT_EQ(d.fontsettings.default_encoding == bas_enc_invalid, !r.builtin_rules);
        EXPECT_EQ(d.zepml, -1);
        EXPECT_EQ(d.opening, 0);
    }
}

// ---------------------------------------------------------------------------
// Closing

std::string read_file(const std::string &path) {
    // A file that cannot be opened gives an empty string, so the caller's first search fails and
    // names the line it missed.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Chooses the closing step that fails. It is a global because the probe is a plain function
// pointer and can carry no state of its own.
int probe_step = 0;
// Raises at the chosen step alone and lets the others pass, which shows whether the steps after
// the error still run.
void failing_probe(bas_core *core, int step) {
    if (step == probe_step) zep_bas_raise(core, BAS_E_TEXT, "injected");
}

TEST(DocumentClose, StepsInOrderAndAllRunAfterAnError) {
    const std::string log = ::testing::TempDir() + "zep_close_test.log";
    {
        // The inner block deletes the handle before the log is read, so the output is complete by
        // then.
        handle h;
        const std::string opts = "logging={filename=" + log + " classes={api=3}}";
        ASSERT_EQ(raised(h.p->core, [&] { zep_set_option_impl(h.p, opts.c_str()); }), 0);
        h.memfile("b.pdf", boxes_pdf());
        // Opened with inmemory so that the closing step for the in-memory document has something
        // to release and appears in the log.
        const int doc = h.open("b.pdf", "inmemory");
        h.page(doc, 2);
        ASSERT_EQ(raised(h.p->core, [&] { zep_close_document_impl(h.p, doc); }), 0);
    }
    const std::string text = read_file(log);
    // The number of tabs is the nesting depth, so the lines also show which step runs inside
    // which: the page is cleaned up within the pages step.
    const char *lines[] = {"\tclose_document:\n", "\t\tlists...\n", "\t\tpages...\n", "\t\t\tcleaning up page 2:\n",
                           "\t\t\t\tbox lists...\n", "\t\tfont data...\n", "\t\topath context...\n",
                           "\t\tpage parser context...\n", "\t\tIMX context...\n", "\t\tdocument image data...\n",
                           "\t\tICU...\n", "\t\tin-memory document...\n", "[Close document]\n"};
    // Each search begins where the previous line was found, so the lines must appear in this
    // order. Other output between them is allowed.
    size_t at = 0;
    for (const char *l : lines) {
        const size_t next = text.find(l, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << l;
        at = next;
    }
    std::remove(log.c_str());

    // an error in any step: the others still release everything (LeakSanitizer
    // reports what one left), the slot is free, the first error is raised
    for (probe_step = 1; probe_step <= 10; ++probe_step) {
        SCOPED_TRACE(probe_step);
        handle h;
        h.memfile("b.pdf", boxes_pdf());
        const int doc = h.open("b.pdf", "inmemory");
        h.page(doc, 1);
        h.page(doc, 2);
        // Set after the document and its pages are open and cleared right after the close. If it
        // stayed set, the later open or the handle's destructor could meet the injected error as
        // well.
        zep_bas_detail::close_step_probe = failing_probe;
        std::string msg;
        EXPECT_EQ(raised(h.p->core, [&] { zep_close_document_impl(h.p, doc); }, &msg), 1967);
        zep_bas_detail::close_step_probe = nullptr;
        EXPECT_EQ(msg, "injected");
        EXPECT_EQ(zep_page_in_use(h.p, 0), nullptr);
        EXPECT_EQ(h.p->docs[doc]->imx, nullptr);
        // Getting the same index again proves that the slot was released although the close ended
        // with an error.
        EXPECT_EQ(h.open("b.pdf"), doc);
    }
}

// ---------------------------------------------------------------------------
// What a document leaves on the handle

std::string stream_obj(const std::string &dict, const std::string &data) {
    // /Length is computed from the data and does not count the line break before endstream. An
    // empty dict is allowed and leaves only /Length.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page in a Type0 font whose encoding is an embedded CMap; text is the
// page's string (one byte a code, identity CIDs, ToUnicode for A-Z).
std::string embedded_cmap_pdf(const std::string &text) {
    std::string tounicode = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 "
                            "begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <41> <5A> <0041> "
                            "endbfrange endcmap CMapName currentdict /CMap defineresource pop end end";
    // One range maps the codes 00 to FF to CIDs from 0 on, so the code 41 of "A" becomes CID 65.
    // The ToUnicode map above goes from the same code to U+0041, which is how the page yields "A".
    std::string encoding = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << "
                           "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def /CMapName /Emb def 1 "
                           "begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 0 "
                           "endcidrange endcmap CMapName currentdict /CMap defineresource pop end end";
    // The list order fixes the numbers: contents 4, Type0 font 5, encoding CMap 6, descendant font
    // 7, ToUnicode 8, descriptor 9. The text goes into a PDF string without escaping, so it must
    // not contain parentheses or backslashes.
    return pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        stream_obj("", "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding 6 0 R /DescendantFonts [7 0 R] /ToUnicode 8 0 R >>",
        stream_obj("/Type /CMap /CMapName /Emb /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",
                   encoding),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 9 0 R /DW 600 >>",
        stream_obj("", tounicode),
        "<< /Type /FontDescriptor /FontName /Foo /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 "
        "/Descent -200 /CapHeight 700 /StemV 80 >>"});
}

// CMaps on the handle's stack parsed from the data of document doc (-1: of
// any document).
int document_cmaps(ZEP *p, int doc) {
    const fnt_cmapstack *st = p->fontsettings.cmapstack;
    // Ownership is told by the document's imx pointer. A null owner means "any", and closing sets
    // imx to null, so asking for a closed document would count those of all others; after a close
    // the tests pass -1.
    const void *owner = doc >= 0 ? p->docs[doc]->imx : nullptr;
    int n = 0;
    for (int i = 0; i < st->count; ++i)
        if (st->cmaps[i].kind >= 0 && st->cmaps[i].owner && (!owner || st->cmaps[i].owner == owner)) ++n;
    return n;
}

// Returns the whole text of page 1, reading until a null pointer, and closes the page again. The
// CMaps come onto the stack through this reading, so the test calls it before counting.
std::string page_text(ZEP *p, int doc) {
    std::string out;
    std::string msg;
    EXPECT_EQ(raised(p->core, [&] {
        const int page = zep_open_page_impl(p, doc, 1, "granularity=page");
        int len = 0;
        while (const char *t = zep__get_text(p, page, &len, 0)) out.append(t, static_cast<size_t>(len));
        zep_close_page_impl(p, page);
    }, &msg), 0) << msg;
    return out;
}

// Closing a document frees the CMaps parsed from its data: a handle that
// reads many such documents keeps no more than one did, and a document
// still open keeps its own.
TEST(DocumentClose, EmbeddedCMapsGoWithTheirDocument) {
    handle h;
    h.memfile("a.pdf", embedded_cmap_pdf("ABC"));
    h.memfile("b.pdf", embedded_cmap_pdf("XYZ"));
    const int b = h.open("b.pdf");
    EXPECT_EQ(page_text(h.p, b), "XYZ");
    // The count for b is the measure for the whole test. Both files are built alike, so a needs as
    // many CMaps as b does.
    const int held = document_cmaps(h.p, b);
    ASSERT_GT(held, 0);
    // Stack size with b alone loaded, the base for the growth limit checked after the loop.
    const int slots = h.p->fontsettings.cmapstack->count;
    for (int i = 0; i < 50; ++i) {
        const int a = h.open("a.pdf");
        ASSERT_EQ(page_text(h.p, a), "ABC");
        ASSERT_GT(document_cmaps(h.p, a), 0);
        ASSERT_EQ(raised(h.p->core, [&] { zep_close_document_impl(h.p, a); }), 0);
        // Counts over all documents, so anything left of a would show as more than held, and
        // anything wrongly taken from b as less.
        ASSERT_EQ(document_cmaps(h.p, -1), held) << "after document " << i;
    }
    // Freed places must be used again. Each round may need held more places than b alone, but
    // fifty rounds must not add fifty times as many.
    EXPECT_LE(h.p->fontsettings.cmapstack->count, slots + held);
    EXPECT_EQ(document_cmaps(h.p, b), held);
    // Reading b again shows that its own CMaps still work after fifty other documents have come
    // and gone.
    EXPECT_EQ(page_text(h.p, b), "XYZ");
    ASSERT_EQ(raised(h.p->core, [&] { zep_close_document_impl(h.p, b); }), 0);
    EXPECT_EQ(document_cmaps(h.p, -1), 0);
}

// ---------------------------------------------------------------------------
// A file cut short while open (read, not mapped: mmiolimit=0)

// Three pages whose objects follow one another through the file, each
// behind 100 KB of padding, so that the opening reads none of them: page
// 2's content is a long stream, page 3's dictionary lies behind it.
std::string spread_pdf(int64_t *content2, int64_t *page3) {
    // Objects 1 to 3 are catalog, page tree and font. Each page then adds three: padding, page,
    // contents. Page n is thus object 3n + 2, giving 5, 8 and 11 as in /Kids, and its contents
    // follow as 6, 9 and 12.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [5 0 R 8 0 R 11 0 R] /Count 3 >>");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Each line takes at least 37 bytes, so the 4000 lines make a stream of more than 148000
    // bytes. The baseline steps down from 700 to 110 and starts again after 60 lines, which keeps
    // the text on the page.
    std::string lines;
    for (int i = 0; i < 4000; ++i)
        lines += "BT /F1 10 Tf 72 " + std::to_string(700 - i % 60 * 10) + " Td (line" + std::to_string(i) + ") Tj ET\n";
    const std::string pad(100000, 'p');
    for (int page = 1; page <= 3; ++page) {
        // The returned object number of the padding leads to the contents: the page dictionary
        // comes next and the contents after it, hence padding + 2.
        const int padding = f.add_stream("<< >>", pad);
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " + std::to_string(padding + 2) +
              " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        f.add_stream("<< >>", page == 2 ? lines : "BT /F1 10 Tf 72 700 Td (page" + std::to_string(page) + ") Tj ET");
    }
    f.set_trailer("/Root 1 0 R");
    // The offsets are asked for after build(), which lays out the file. Object 9 holds the
    // contents of page 2 and object 11 the dictionary of page 3.
    const std::string pdf = f.build();
    *content2 = f.offset(9);
    *page3 = f.offset(11);
    return pdf;
}

// Writes the offset as the library's message does, in capitals and filled to eight digits: 100000
// becomes 0x000186A0.
std::string hex_offset(int64_t offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<long long>(offset));
    return buf;
}

TEST(DocumentInput, FileCutShortWhileOpen) {
    int64_t content2 = 0, page3 = 0;
    const std::string pdf = spread_pdf(&content2, &page3);
    temp_dir dir;
    const std::string name = dir.put("cut.pdf", pdf);
    handle h;
    log_file log(h.p->core, "warning=1");
    // Must come before the open. Touching a mapped page beyond the new end of a truncated file
    // kills the process with SIGBUS, whereas a read just returns too few bytes and can be
    // reported.
    ASSERT_EQ(raised(h.p->core, [&] { zep_set_option_impl(h.p, "mmiolimit=0"); }), 0);
    const int doc = h.open(name.c_str());
    ASSERT_GE(doc, 0);
    // the middle of page 2's content: page 3 is gone, page 1 was read
    ASSERT_EQ(truncate(name.c_str(), static_cast<off_t>(content2 + 20000)), 0);
    std::string msg;
    int page = 0;
    // The missing page is reported by -1 and an error number, without raising. The message names
    // the object and where it should have been, so both are compared with what the fixture noted.
    ASSERT_EQ(raised(h.p->core, [&] { page = zep_open_page_impl(h.p, doc, 3, ""); }, &msg), 0) << msg;
    EXPECT_EQ(page, -1);
    EXPECT_EQ(zep_bas_get_errnum(h.p->core), 4362);
    EXPECT_EQ(std::string(zep_bas_get_errmsg(h.p->core)),
              "Unexpected end of data (file '" + name + "' object 11 at offset " + hex_offset(page3) + ")");
    // Checks the handle inside the call, because a page that failed to open would otherwise show
    // only as missing text.
    auto text_of = [&](int n) {
        std::string text;
        EXPECT_EQ(raised(h.p->core, [&] {
            const int page = zep_open_page_impl(h.p, doc, n, "granularity=page");
            EXPECT_GE(page, 0) << zep_bas_get_errnum(h.p->core) << " " << zep_bas_get_errmsg(h.p->core);
            int len = 0;
            while (const char *t = zep__get_text(h.p, page, &len, 0)) text.append(t, static_cast<size_t>(len));
            zep_close_page_impl(h.p, page);
        }, &msg), 0) << msg;
        return text;
    };
    // All of page 1 lies before the cut, so the damage further on must not affect it.
    EXPECT_EQ(text_of(1), "page1");
    const std::string text = text_of(2);
    // what the file still holds of page 2, and a warning where it ends
    EXPECT_NE(text.find("line0"), std::string::npos) << text.substr(0, 200);
    // The last line lies far beyond the 20000 bytes that remain, so finding it would mean that the
    // text did not come from the shortened file.
    EXPECT_EQ(text.find("line3999"), std::string::npos);
    EXPECT_NE(log.text().find("[Warning message 4362"), std::string::npos) << log.text();
}

// ---------------------------------------------------------------------------
// Time limit

long fake_seconds = 1000;
// Time stands still until the test moves fake_seconds, so the result does not depend on how fast
// the machine is.
void fake_clock(struct timespec *now) {
    now->tv_sec = fake_seconds;
    now->tv_nsec = 0;
}

TEST(DocumentInterrupts, TimeLimitNamesFileAndPage) {
    // Installed before the handle exists, so that no start time is taken from the real clock and
    // compared with the fake one.
    zep_bas_intr_set_clock(fake_clock);
    handle h;
    h.memfile("limit.pdf", boxes_pdf());
    const int doc = h.open("limit.pdf");
    const int page = h.page(doc, 3);
    ASSERT_EQ(raised(h.p->core, [&] { zep_set_option_impl(h.p, "timeout=5 inputcallbackperiod=1"); }), 0);
    // Tells the interrupt state which page is being worked on; the page number in the message
    // comes from here.
    zep_intr_set_page(h.p, page);
    fake_seconds += 10;
    std::string msg;
    EXPECT_EQ(raised(h.p->core, [&] {
        // A single tick need not look at the clock, so enough of them are made to be sure that one
        // does. The last argument, 6, comes back in the message as the reason code.
        for (int i = 0; i < 2000; ++i) zep_bas_intr_tick(h.p->core, &h.p->core->intr, &h.p->core->intr_tl, 6);
    }, &msg), 1087);
    EXPECT_EQ(msg, "Processing of document 'limit.pdf' interrupted on page 3 due to timeout of 5 seconds (reason code 6)");
    // With its page closed the document has no current page, so the second timeout must give the
    // other error number, 1089, and a message without a page.
    ASSERT_EQ(raised(h.p->core, [&] { zep_close_page_impl(h.p, page); }), 0);
    // the check fires once: set again
    ASSERT_EQ(raised(h.p->core, [&] { zep_set_option_impl(h.p, "timeout=5"); }), 0);
    fake_seconds += 10;
    EXPECT_EQ(raised(h.p->core, [&] {
        for (int i = 0; i < 2000; ++i) zep_bas_intr_tick(h.p->core, &h.p->core->intr, &h.p->core->intr_tl, 6);
    }, &msg), 1089);
    EXPECT_EQ(msg, "Processing of document 'limit.pdf' interrupted due to timeout of 5 seconds (reason code 6)");
    // The clock is shared by the whole process. Left in place, it would freeze time for the tests
    // that run later.
    zep_bas_intr_set_clock(nullptr);
}

}  // namespace
