// The page tree over fixture files: the page records (boxes, inheritance,
// rotation, visible size, matrix), the numbering behind oid2num, hostile
// trees (loops, deep chains, bad counts) and the laziness of the walk,
// measured by the source's positioning count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pdfimport/imx_page.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"

namespace {

// Object 1 is the catalog with /Pages 2 0 R; the rest as given.
std::string tree_file(const std::map<int, std::string> &objects) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Object 1 is already the catalog, so the maps passed in start at object 2, the node or page
    // that /Pages points to. The map hands its objects over in ascending order of their ids.
    for (const auto &[id, body] : objects) f.put(id, body);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

std::string box(const bas_rect &r) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g %g %g %g", r.llx, r.lly, r.urx, r.ury);
    return buf;
}

// A running count, so it only means something as the difference of two readings taken around the
// calls being measured.
int64_t positionings(imx_object *imx) { return imx->source->positionings; }

class PageTree : public core_fixture {};

// What a page record shows; "" for a box the page does not have.
struct page_view {
    std::string media, crop, art, visible;
    int rotate;
    double width, height;
};

// Asks for the boxes through the selector call rather than from the record's fields, so the
// fallback and clipping rules are tested too.
page_view view(imx_object *imx, const imx_page *p) {
    page_view v;
    bas_rect r;
    zep_imx_pg_getbox(imx, &r, p, IMX_PG_BOX_MEDIA);
    v.media = box(r);
    // The return value has to decide here: for a missing box the call returns 0 and still fills r
    // with a fallback, which would look like a real CropBox. The condition of ?: is evaluated
    // before box(r), so r is filled by the time it is printed.
    v.crop = zep_imx_pg_getbox(imx, &r, p, IMX_PG_BOX_CROP) ? box(r) : "";
    v.art = zep_imx_pg_getbox(imx, &r, p, IMX_PG_BOX_ART) ? box(r) : "";
    zep_imx_pg_getbox(imx, &r, p, IMX_PG_BOX_VISIBLE);
    v.visible = box(r);
    v.rotate = zep_imx_pg_get_Rotate(p);
    v.width = p->width;
    v.height = p->height;
    return v;
}

TEST_F(PageTree, PageRecordCases) {
    const std::string letter = "/MediaBox [0 0 612 792]";
    // Worked cases of the table: /Rotate -90 becomes 270, 450 becomes 90, and 45, no multiple of
    // 90, becomes 0. The CropBox [10 10 12 500] is only 2 wide and is replaced by 0 0 3 3. One
    // that shares no area with the MediaBox gives the whole MediaBox. Width and height are those
    // of the visible box, swapped for 90 and 270.
    struct row {
        const char *name;
        std::string page;  // object 3, the only page under object 2
        // Spliced into the dictionary of object 2, the parent node, so that a row can test what
        // the page inherits.
        std::string node_extra;
        page_view want;
    } rows[] = {
        {"no MediaBox anywhere", "<< /Type /Page >>", "",
         {"0 0 612 792", "", "", "0 0 612 792", 0, 612, 792}},
        {"Rotate -90", "<< /Type /Page /Rotate -90 " + letter + " >>", "",
         {"0 0 612 792", "", "", "0 0 612 792", 270, 792, 612}},
        {"Rotate 45", "<< /Type /Page /Rotate 45 " + letter + " >>", "",
         {"0 0 612 792", "", "", "0 0 612 792", 0, 612, 792}},
        {"Rotate 450 by reference", "<< /Type /Page /Rotate 9 0 R " + letter + " >>", "",
         {"0 0 612 792", "", "", "0 0 612 792", 90, 792, 612}},
        {"CropBox outside the MediaBox", "<< /Type /Page /CropBox [700 800 900 900] " + letter + " >>", "",
         {"0 0 612 792", "0 0 612 792", "", "0 0 612 792", 0, 612, 792}},
        {"CropBox touching the MediaBox's corner", "<< /Type /Page /CropBox [612 792 900 900] " + letter + " >>", "",
         {"0 0 612 792", "0 0 612 792", "", "0 0 612 792", 0, 612, 792}},
        {"ArtBox outside the MediaBox", "<< /Type /Page /ArtBox [700 800 900 900] " + letter + " >>", "",
         {"0 0 612 792", "", "0 0 3 3", "0 0 612 792", 0, 612, 792}},
        {"CropBox thinner than 3 units", "<< /Type /Page /CropBox [10 10 12 500] " + letter + " >>", "",
         {"0 0 612 792", "0 0 3 3", "", "0 0 3 3", 0, 3, 3}},
        {"CropBox larger than the MediaBox", "<< /Type /Page /CropBox [0 0 1000 1000] " + letter + " >>", "",
         {"0 0 612 792", "0 0 612 792", "", "0 0 612 792", 0, 612, 792}},
        {"reversed corners", "<< /Type /Page /MediaBox [612 792 0 0] /ArtBox [100 100 50 50] >>", "",
         {"0 0 612 792", "", "50 50 100 100", "0 0 612 792", 0, 612, 792}},
        {"90 degrees with a CropBox", "<< /Type /Page /Rotate 90 /CropBox [0 0 612 792] " + letter + " >>", "",
         {"0 0 612 792", "0 0 612 792", "", "0 0 612 792", 90, 792, 612}},
        {"inherited from the node", "<< /Type /Page >>", "/Rotate 180 /MediaBox [0 0 500 500] /CropBox [10 10 400 400]",
         {"0 0 500 500", "10 10 400 400", "", "10 10 400 400", 180, 390, 390}},
        {"null entries are absent", "<< /Type /Page /CropBox null /Rotate null " + letter + " >>", "/Rotate 90",
         {"0 0 612 792", "", "", "0 0 612 792", 90, 792, 612}},
        // a MediaBox that cannot be read is absent, as the peers read it
        {"MediaBox of three numbers", "<< /Type /Page /MediaBox [0 0 1] >>", "",
         {"0 0 612 792", "", "", "0 0 612 792", 0, 612, 792}},
        {"MediaBox of five numbers", "<< /Type /Page /MediaBox [0 0 1 1 1] >>", "",
         {"0 0 612 792", "", "", "0 0 612 792", 0, 612, 792}},
        {"MediaBox through a reference cycle", "<< /Type /Page /MediaBox 10 0 R >>", "/MediaBox [0 0 500 500]",
         {"0 0 500 500", "", "", "0 0 500 500", 0, 500, 500}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Objects 9 to 11 go into the file for each row: 9 holds the number that /Rotate 9 0 R
        // refers to, and 10 and 11 refer to each other, so a MediaBox that points at 10 never
        // reaches an array.
        imx_opened doc(core, tree_file({{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + r.node_extra + " >>"},
                                        {3, r.page},
                                        {9, "450"},
                                        {10, "11 0 R"},
                                        {11, "10 0 R"}}));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        const imx_page *p = nullptr;
        // The lookup runs inside raised, which turns an error raised by the importer into a number
        // to compare, 0 for none. The result has to leave the lambda through the captured p.
        ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, 1); }, &doc.msg), 0) << doc.msg;
        ASSERT_NE(p, nullptr);
        const page_view v = view(doc, p);
        EXPECT_EQ(v.media, r.want.media);
        EXPECT_EQ(v.crop, r.want.crop);
        EXPECT_EQ(v.art, r.want.art);
        EXPECT_EQ(v.visible, r.want.visible);
        EXPECT_EQ(v.rotate, r.want.rotate);
        EXPECT_DOUBLE_EQ(v.width, r.want.width);
        EXPECT_DOUBLE_EQ(v.height, r.want.height);
        EXPECT_EQ(p->pagenum, 1);
        EXPECT_EQ(p->id, 3);
        // The page dictionaries in this table have no /Parent entry, so the 2 comes from the walk
        // down the tree and not from the file's back link.
        EXPECT_EQ(p->parent, 2);
    }
}

// Three levels (root 2, node 4, pages 5 and 6; page 3 right under the
// root); each inheritable entry is set at the root, overridden by node 4
// and overridden again by page 6.
TEST_F(PageTree, InheritanceThroughThreeLevels) {
    // In document order object 3 is page 1, object 5 page 2 and object 6 page 3. The values differ
    // at each level, so a wrong box or angle tells which level it was taken from.
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 100 100] /CropBox [0 0 90 90] "
            "/Rotate 90 /Resources 20 0 R >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 200] "
            "/CropBox [0 0 180 180] /Rotate 180 /Resources 21 0 R >>"},
        {5, "<< /Type /Page /Parent 4 0 R >>"},
        {6, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 300 300] /CropBox [0 0 270 270] /Rotate 270 "
            "/Resources 22 0 R >>"},
        {20, "<< >>"}, {21, "<< >>"}, {22, "<< >>"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    struct want {
        int n;
        const char *media, *crop;
        int rotate;
        const char *resources;  // the reference text at the recorded location
        // The number of inherited entries out of four: MediaBox, CropBox, Rotate and Resources.
        // Pages 1 and 2 have none of their own and take all four; page 3 has all four and takes
        // none.
        int inherited;
    } wants[] = {
        {1, "0 0 100 100", "0 0 90 90", 90, "20", 4},
        {2, "0 0 200 200", "0 0 180 180", 180, "21", 4},
        {3, "0 0 300 300", "0 0 270 270", 270, "22", 0},
    };
    for (const want &w : wants) {
        SCOPED_TRACE(w.n);
        const imx_page *p = nullptr;
        ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, w.n); }, &doc.msg), 0) << doc.msg;
        ASSERT_NE(p, nullptr);
        const page_view v = view(doc, p);
        EXPECT_EQ(v.media, w.media);
        EXPECT_EQ(v.crop, w.crop);
        EXPECT_EQ(v.rotate, w.rotate);
        // The low bits of state hold how many entries were inherited, while a shifted field of
        // flags holds which ones. The two are checked apart because they could come to disagree.
        EXPECT_EQ(p->state & IMX_PG_NINHERITED_MASK, static_cast<unsigned>(w.inherited));
        EXPECT_EQ((p->flags >> IMX_PG_INHERITED_SHIFT) & IMX_PG_INHERITABLE,
                  w.inherited ? IMX_PG_INHERITABLE : 0u);
        // The location leads to the reference itself and not to the object behind it, so the token
        // is a reference whose integer value is the object number. 20, 21 and 22 are the resources
        // of the root, node 4 and page 6.
        zep_imx_src_set_loc(doc, &p->resources_loc);
        EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_REF);
        EXPECT_EQ(std::to_string(zep_imx_src_ival(doc)), w.resources);
    }
}

TEST_F(PageTree, LocationsOfContentsGroupAndThumb) {
    // Objects 7 and 8 are plain strings instead of a stream and an image: their text shows at once
    // which object a recorded location leads to.
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Contents 7 0 R /Group << /S /Transparency >> /Thumb 8 0 R /B [7 0 R] >>"},
        {7, "(contents)"},
        {8, "(thumb)"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const imx_page *p = zep_imx_get_page(doc, 1);
    ASSERT_NE(p, nullptr);
    // references followed for /Contents and /Thumb, not for /Group
    zep_imx_src_set_loc(doc, &p->contents_loc);
    EXPECT_STREQ(zep_imx_src_sval(doc), "contents");
    // These locations are pointers and are checked before use, unlike contents_loc, which is a
    // member of the record whose address is taken.
    ASSERT_NE(p->thumb_loc, nullptr);
    zep_imx_src_set_loc(doc, p->thumb_loc);
    EXPECT_STREQ(zep_imx_src_sval(doc), "thumb");
    ASSERT_NE(p->group_loc, nullptr);
    zep_imx_src_set_loc(doc, p->group_loc);
    // The group is written directly in the page, so its location must lead to the opening of the
    // dictionary.
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_DICT_BEGIN);
    ASSERT_NE(p->b_loc, nullptr);
    zep_imx_src_set_loc(doc, p->b_loc);
    EXPECT_EQ(zep_imx_src_ctok(doc), IMX_TK_ARRAY_BEGIN);
}

// The matrix maps the visible box onto [0, w] x [0, h] for every rotation,
// also for a box away from the origin and an extra angle.
TEST_F(PageTree, MatrixMapsTheBoxUpright) {
    // The crop box is 300 by 500 and its corner is at (10, 20), so a matrix that forgets the shift
    // or swaps the sides gives wrong extents. For 90 and 270 the page is 500 wide and 300 high.
    for (int rot : {0, 90, 180, 270}) {
        SCOPED_TRACE(rot);
        imx_opened doc(core, tree_file({
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /MediaBox [0 0 612 792] /CropBox [10 20 310 520] /Rotate " + std::to_string(rot) +
                    " >>"},
        }));
        const imx_page *p = zep_imx_get_page(doc, 1);
        ASSERT_NE(p, nullptr);
        bas_matrix m;
        zep_imx_pg_matrix(doc, &m, p, IMX_PG_BOX_CROP, nullptr, 0);
        double xs[4], ys[4];
        // The corner order matters for the index used below: 0 is lower left, 1 lower right, 2
        // upper left, 3 upper right.
        const double cx[4] = {10, 310, 10, 310}, cy[4] = {20, 20, 520, 520};
        for (int i = 0; i < 4; ++i) zep_bas_transform_point(&m, &xs[i], &ys[i], cx[i], cy[i]);
        // The smallest and largest coordinates of the four corners show that the box fills the
        // page exactly. They cannot tell 0 from 180 degrees, which have the same extents, so one
        // corner is checked by itself afterwards.
        EXPECT_NEAR(*std::min_element(xs, xs + 4), 0, 1e-9);
        EXPECT_NEAR(*std::max_element(xs, xs + 4), p->width, 1e-9);
        EXPECT_NEAR(*std::min_element(ys, ys + 4), 0, 1e-9);
        EXPECT_NEAR(*std::max_element(ys, ys + 4), p->height, 1e-9);
        // the top of the page stays on top: the box's corner that is
        // shown upper-left goes to (0, h)
        const int ul = rot == 0 ? 2 : rot == 90 ? 0 : rot == 180 ? 1 : 3;
        // For 90 degrees ul is 0, the lower left corner (10, 20): a clockwise quarter turn brings
        // it to the upper left, here (0, 300).
        EXPECT_NEAR(xs[ul], 0, 1e-9);
        EXPECT_NEAR(ys[ul], p->height, 1e-9);
    }
    // the case of the 90-degree letter page
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /MediaBox [0 0 612 792] /CropBox [0 0 612 792] /Rotate 90 >>"},
    }));
    const imx_page *p = zep_imx_get_page(doc, 1);
    bas_matrix m;
    zep_imx_pg_matrix(doc, &m, p, IMX_PG_BOX_CROP, nullptr, 0);
    double x, y;
    // Turned by 90 degrees the letter page is 792 wide and 612 high, so the origin moves to its
    // upper left corner, (0, 612).
    zep_bas_transform_point(&m, &x, &y, 0, 0);
    EXPECT_DOUBLE_EQ(x, 0);
    EXPECT_DOUBLE_EQ(y, 612);
    // an extra -90 cancels the rotation; a given box is transposed for 90
    zep_imx_pg_matrix(doc, &m, p, IMX_PG_BOX_CROP, nullptr, -90);
    // Compared with == on purpose: for right angles the result has to be the exact identity,
    // without rounding left over from a sine or cosine.
    EXPECT_TRUE(m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0);
    // The box is both input and output: the call writes the turned box back into the caller's
    // rectangle, with x and y swapped in each corner. Pass a copy if the original is still needed.
    bas_rect given{1, 2, 3, 4};
    zep_imx_pg_matrix(doc, &m, p, IMX_PG_BOX_CROP, &given, 0);
    EXPECT_EQ(box(given), "2 1 4 3");
}

TEST_F(PageTree, BoxSelectors) {
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /MediaBox [0 0 600 800] /CropBox [0 0 500 700] /TrimBox [5 5 400 400] >>"},
    }));
    const imx_page *p = zep_imx_get_page(doc, 1);
    ASSERT_NE(p, nullptr);
    struct {
        // The result tells whether the page has the box itself. Selectors 0 to 2 ask for boxes
        // this page lacks, so they return 0 and fill in the CropBox; 3, 4 and 5 give the CropBox,
        // the MediaBox and the TrimBox.
        int selector, result;
        const char *box;
    } rows[] = {{0, 0, "0 0 500 700"}, {1, 0, "0 0 500 700"}, {2, 0, "0 0 500 700"},
                {3, 1, "0 0 500 700"}, {4, 1, "0 0 600 800"}, {5, 1, "5 5 400 400"}};
    for (const auto &r : rows) {
        bas_rect out;
        // The rectangle is checked after a result of 0 as well, since callers may rely on the
        // fallback being filled in.
        EXPECT_EQ(zep_imx_pg_getbox(doc, &out, p, r.selector), r.result) << r.selector;
        EXPECT_EQ(box(out), r.box) << r.selector;
    }
    bas_rect out;
    // Selector 6 is one past the last valid one. It is an error of the caller and raises an
    // assertion, where a missing box only returns 0.
    EXPECT_EQ(raised(core, [&] { zep_imx_pg_getbox(doc, &out, p, 6); }), BAS_E_ASSERT);
}

TEST_F(PageTree, DocumentErrors) {
    struct row {
        const char *name;
        std::map<int, std::string> objects;
        // The page asked for. It is 2 in the row with the self-referring node, because object 3 is
        // a good page 1 there and only the number behind it runs into the loop.
        int n;
        int err;
    } rows[] = {
        {"node listing itself", {{2, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 5 >>"}, {3, "<< /Type /Page >>"}}, 2,
         IMX_E_UNABLE_RETRIEVE_PAGE},
        {"root /Count 0", {{2, "<< /Type /Pages /Kids [3 0 R] /Count 0 >>"}, {3, "<< /Type /Page >>"}}, 1,
         IMX_E_UNABLE_RETRIEVE_PAGE},
        {"negative root /Count", {{2, "<< /Type /Pages /Kids [3 0 R] /Count -3 >>"}, {3, "<< /Type /Page >>"}}, 1,
         IMX_E_UNABLE_RETRIEVE_PAGE},
        {"inner node without /Count",
         {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Pages /Kids [4 0 R] >>"},
          {4, "<< /Type /Page >>"}},
         1, IMX_E_MISSING_ENTRY_DICT},
        {"node without /Kids", {{2, "<< /Type /Pages /Count 1 >>"}}, 1, IMX_E_MISSING_ENTRY_DICT},
        {"kid not a reference", {{2, "<< /Type /Pages /Kids [3] /Count 1 >>"}}, 1, IMX_E_INDIRECT_OBJECT_REFERENCE},
        {"/Kids not an array", {{2, "<< /Type /Pages /Kids 3 /Count 1 >>"}}, 1, IMX_E_TOKEN_EXPECTED_FILE_4350},
        {"page not a dictionary", {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "[1 2]"}}, 1,
         IMX_E_TOKEN_EXPECTED_FILE_4354},
        {"strange /Type", {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Font >>"}}, 1,
         IMX_E_ILLEGAL_VALUE_FILE},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        imx_opened doc(core, tree_file(r.objects));
        // These faults do not stop the document from being opened; the error belongs to the
        // lookup, which is where the tree is read.
        ASSERT_EQ(doc.err, 0) << doc.msg;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_imx_get_page(doc, r.n); }, &msg), r.err) << msg;
    }
}

// A node whose kids loop back comes first and claims the page by its
// /Count: the walk that counted the page finds it behind the loop, with
// what it inherits from the root.
TEST_F(PageTree, PageBehindALoopIsFound) {
    imx_opened doc(core, tree_file({{2, "<< /Type /Pages /Kids [6 0 R 3 0 R] /Count 2 /MediaBox [0 0 300 300] >>"},
                                    {6, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 6 0 R] /Count 1 >>"},
                                    {3, "<< /Type /Page /Parent 2 0 R >>"}}));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // The root claims two pages, but only object 3 can be reached, so the count is what the walk
    // finds and not the root's /Count.
    EXPECT_EQ(zep_imx_page_count(doc), 1);
    const imx_page *p = nullptr;
    ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, 1); }, &doc.msg), 0) << doc.msg;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 3);
    EXPECT_EQ(p->pagenum, 1);
    // The box is the root's, so going through the loop first has not disturbed what the page
    // inherits.
    EXPECT_EQ(view(doc, p).media, "0 0 300 300");
    // asked again after another number: the walk finds the cached record
    // (the sanitizer shows one left behind)
    zep_imx_get_page(doc, 2);
    const imx_page *again = nullptr;
    ASSERT_EQ(raised(core, [&] { again = zep_imx_get_page(doc, 1); }, &doc.msg), 0) << doc.msg;
    // The address is compared, not the contents: the second lookup must return the cached record
    // and not build another one.
    EXPECT_EQ(again, p);
    EXPECT_EQ(view(doc, again).media, "0 0 300 300");
}

TEST_F(PageTree, MissingPagesAreNull) {
    // /Count larger than the tree, and a root that is a page
    imx_opened doc(core, tree_file({{2, "<< /Type /Pages /Kids [3 0 R] /Count 4 >>"}, {3, "<< /Type /Page >>"}}));
    // Page 3 lies within the claimed /Count of 4 but behind the end of the real tree, and page 5
    // lies beyond even the claim. Both give null without an error, unlike a loop. Page 1 is asked
    // for last to show that the misses did no harm.
    EXPECT_EQ(zep_imx_get_page(doc, 3), nullptr);
    EXPECT_EQ(zep_imx_get_page(doc, 5), nullptr);
    EXPECT_NE(zep_imx_get_page(doc, 1), nullptr);
    imx_opened empty(core, tree_file({{2, "<< /Type /Pages /Kids [] /Count 2 >>"}}));
    EXPECT_EQ(zep_imx_get_page(empty, 1), nullptr);
    imx_opened single(core, tree_file({{2, "<< /Type /Page /MediaBox [0 0 10 10] >>"}}));
    // Page 2 is asked for before and after page 1 is loaded, so the answer must be null both with
    // an empty cache and with the root's page record in it.
    EXPECT_EQ(zep_imx_get_page(single, 2), nullptr);
    const imx_page *p = zep_imx_get_page(single, 1);
    ASSERT_NE(p, nullptr);
    // A page that is itself the root has no node above it, which the record shows as -1.
    EXPECT_EQ(p->parent, -1);
    EXPECT_EQ(zep_imx_get_page(single, 2), nullptr);
    // Page numbers start at 1. A number below that raises an assertion, while one that is too
    // large gives null.
    EXPECT_EQ(raised(core, [&] { zep_imx_get_page(single, 0); }), BAS_E_ASSERT);
}

TEST_F(PageTree, Oid2num) {
    // The pages are objects 3, 5 and 6, numbered 1 to 3. Object 7 is a font and 2 and 4 are nodes,
    // so these must not get a number.
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Resources << /Font << /F1 7 0 R >> >> >>"},
        {4, "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>"},
        {5, "<< /Type /Page >>"},
        {6, "<< /Type /Page >>"},
        {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    // a page looked up first keeps its number; the rest become placeholders
    ASSERT_NE(zep_imx_get_page(doc, 2), nullptr);
    // -1 means that the object is not a page. It covers an object of another type, a node of the
    // tree and, with 1000, an id the file does not have.
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 7), -1);
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 3), 1);
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 5), 2);
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 6), 3);
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 4), -1);
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 2), -1);
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 1000), -1);
    // a placeholder becomes a full record when its page is looked up
    const imx_page *p = zep_imx_get_page(doc, 3);
    ASSERT_NE(p, nullptr);
    // The placeholder bit has to be gone, and the parent and the box checked next must be filled
    // in. A record with the bit still set would have a number but not the page's data.
    EXPECT_EQ(p->state & IMX_PG_PLACEHOLDER, 0u);
    EXPECT_EQ(p->parent, 4);
    EXPECT_EQ(box(p->mediabox), "0 0 612 792");
    // a cache reset frees the numbering with the page records
    zep_imx_src_reset_cache(doc, 0);
    // The numbering has to be built anew here, with the same result. The record p was freed by the
    // reset and must not be used any more.
    EXPECT_EQ(zep_imx_pg_oid2num(doc, 6), 3);
}

// Faults of hostile trees.

TEST_F(PageTree, BrokenCropBoxIsAbsent) {
    // The root offers a good CropBox of 300 by 300, and both pages have a broken one of their own:
    // a name among the numbers, and a reference to a string.
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /CropBox [0 0 300 300] >>"},
        {3, "<< /Type /Page /MediaBox [0 0 612 792] /CropBox [0 0 /x 5] /Rotate 90 >>"},
        {4, "<< /Type /Page /MediaBox [0 0 612 792] /TrimBox [1 2 3] /CropBox 9 0 R >>"},
        {9, "(no box)"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const imx_page *p = nullptr;
        ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, n); }, &doc.msg), 0) << doc.msg;
        ASSERT_NE(p, nullptr);
        bas_rect r;
        EXPECT_EQ(zep_imx_pg_getbox(doc, &r, p, IMX_PG_BOX_CROP), 0);
        // The fallback is the page's MediaBox and not the root's 0 0 300 300: a broken CropBox on
        // the page still blocks inheritance. An unreadable MediaBox behaves differently and does
        // let the node's box through.
        EXPECT_EQ(box(r), "0 0 612 792");
        EXPECT_EQ(zep_imx_pg_getbox(doc, &r, p, IMX_PG_BOX_TRIM), 0);
        EXPECT_EQ(p->flags & (1u << IMX_PG_CROPBOX), 0u);
        EXPECT_EQ(p->flags & (1u << IMX_PG_TRIMBOX), 0u);
        // the entries behind the broken box are read
        EXPECT_EQ(zep_imx_pg_get_Rotate(p), n == 1 ? 90 : 0);
        // The product is the same for 612 by 792 and for 792 by 612, so one check serves the
        // turned page 1 and the upright page 2.
        EXPECT_DOUBLE_EQ(p->width * p->height, 612.0 * 792);
    }
}

// A chain of 10,000 nodes with 20 pages at the bottom.
std::string chain_file(int depth, int pages) {
    // For depth 10000 and 20 pages the chain is objects 2 to 10001, the bottom node is 10002 and
    // the pages are 10003 to 10022.
    std::map<int, std::string> o;
    const int count = pages;
    for (int i = 0; i < depth; ++i) {
        const int id = 2 + i;
        // Each node has the next id as its only kid; the last one made here, 1 + depth, points at
        // the bottom node. The /Count is the same all the way down, since the pages all hang
        // below.
        o[id] = "<< /Type /Pages /Kids [" + std::to_string(id + 1) + " 0 R] /Count " + std::to_string(count) + " >>";
    }
    std::string kids;
    const int bottom = 2 + depth;
    for (int k = 0; k < pages; ++k) {
        kids += std::to_string(bottom + 1 + k) + " 0 R ";
        o[bottom + 1 + k] = "<< /Type /Page >>";
    }
    o[bottom] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return tree_file(o);
}

TEST_F(PageTree, DeepChainNeedsNoStack) {
    const int depth = 10000;
    imx_opened doc(core, chain_file(depth, 20));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const imx_page *p = nullptr;
    // A walk that called itself once per level would need over 10,000 nested calls here. The last
    // page is asked for, so the walk has to go down the whole chain and past the other 19 pages.
    ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, 20); }, &doc.msg), 0) << doc.msg;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 2 + depth + 20);
    int num = 0;
    // The numbering visits the tree separately from the lookup, so it needs its own proof of
    // depth. Object 10009 is the seventh page.
    ASSERT_EQ(raised(core, [&] { num = zep_imx_pg_oid2num(doc, 2 + depth + 7); }, &doc.msg), 0) << doc.msg;
    EXPECT_EQ(num, 7);
}

TEST_F(PageTree, CycleUnderHugeCountEndsAtOnce) {
    // 2 -> 3 -> 4 -> 2, every node claiming 2,000,000,000 pages
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>"},
        {3, "<< /Type /Pages /Kids [4 0 R] /Count 2000000000 >>"},
        {4, "<< /Type /Pages /Kids [2 0 R] /Count 2000000000 >>"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const int64_t before = positionings(doc);
    std::string msg;
    // The number lies within the claimed /Count, so it cannot be refused up front; the lookup has
    // to notice that the nodes lead back to object 2.
    EXPECT_EQ(raised(core, [&] { zep_imx_get_page(doc, 1500000000); }, &msg), IMX_E_UNABLE_RETRIEVE_PAGE) << msg;
    // Three nodes take only a few reads. A walk that kept circling until the claimed pages were
    // used up would go far beyond 20.
    EXPECT_LT(positionings(doc) - before, 20);
    // Object 3 is a node and would give -1 in a sound tree. The numbering cannot be completed
    // here, so the same error is raised instead.
    EXPECT_EQ(raised(core, [&] { zep_imx_pg_oid2num(doc, 3); }, &msg), IMX_E_UNABLE_RETRIEVE_PAGE) << msg;
    // the shared subtree of a DAG is no loop
    imx_opened dag(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 4 >>"},
        {3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page >>"},
    }));
    const imx_page *p = nullptr;
    ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(dag, 4); }, &msg), 0) << msg;
    ASSERT_NE(p, nullptr);
    // Object 3 is visited twice with two pages each, so pages 1 to 4 are objects 4, 5, 4 and 5.
    // Loop detection must look at the nodes on the current path, not at every node seen before.
    EXPECT_EQ(p->id, 5);
}

TEST_F(PageTree, NegativeInnerCountCountsAsZero) {
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 2 >>"},
        {3, "<< /Type /Pages /Kids [5 0 R] /Count -2147483647 >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page >>"},
        {6, "<< /Type /Page >>"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const imx_page *p = nullptr;
    ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, 2); }, &doc.msg), 0) << doc.msg;
    ASSERT_NE(p, nullptr);
    // Node 3 adds nothing to the numbering although it holds object 5. Object 4 is therefore page
    // 1 and object 6 page 2; a negative count added as it stands would throw off the sum for the
    // later kids.
    EXPECT_EQ(p->id, 6);
    ASSERT_EQ(raised(core, [&] { p = zep_imx_get_page(doc, 1); }, &doc.msg), 0) << doc.msg;
    EXPECT_EQ(p->id, 4);
}

// Laziness.

TEST_F(PageTree, LookupLoadsOnlyWhatItNeeds) {
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page >>"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const imx_page *p = zep_imx_get_page(doc, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 5);
    auto *node = static_cast<imx_page *>(zep_imx_src_get_cache(doc, 2, 2));
    ASSERT_NE(node, nullptr);
    // The whole kids array has been read to get to the third page, but the two checks that follow
    // show that the skipped pages were not loaded.
    EXPECT_EQ(node->kids_loaded, 3);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 3, 3), nullptr);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 4, 3), nullptr);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 5, 3), p);
    // page 2: only its own object is read
    const int64_t before = positionings(doc);
    p = zep_imx_get_page(doc, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 4);
    // The node is cached with its kids, so the walk itself reads nothing and the one positioning
    // is for object 4.
    EXPECT_EQ(positionings(doc) - before, 1);
    // page 3 again: nothing is read
    const int64_t again = positionings(doc);
    EXPECT_EQ(zep_imx_get_page(doc, 3)->id, 5);
    EXPECT_EQ(positionings(doc), again);
    // a reset frees the pages and keeps the node
    zep_imx_src_reset_cache(doc, 0);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 4, 3), nullptr);
    EXPECT_EQ(zep_imx_src_get_cache(doc, 5, 3), nullptr);
    // The same address as before, so the node was kept and not read again. The page record held in
    // p is gone at this point.
    EXPECT_EQ(zep_imx_src_get_cache(doc, 2, 3), node);
    const int64_t after_reset = positionings(doc);
    EXPECT_EQ(zep_imx_get_page(doc, 3)->id, 5);
    // With the node still there, getting the page back costs just its own object.
    EXPECT_EQ(positionings(doc) - after_reset, 1);
}

// A number asked for again gets the record found last without a walk, but
// never one that a reset or a deletion of the cache has freed (the
// sanitizer shows a stale one), nor another number's.
TEST_F(PageTree, RepeatedLookupNeverOutlivesTheRecords) {
    imx_opened doc(core, tree_file({
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type /Page /Rotate 90 >>"},
    }));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    const imx_page *p2 = zep_imx_get_page(doc, 2);
    ASSERT_NE(p2, nullptr);
    // The same record, by address. The lookups after it switch between numbers, so a remembered
    // record must be tied to its number.
    EXPECT_EQ(zep_imx_get_page(doc, 2), p2);
    EXPECT_EQ(zep_imx_get_page(doc, 1)->id, 3);
    EXPECT_EQ(zep_imx_get_page(doc, 2)->id, 4);
    EXPECT_EQ(zep_imx_get_page(doc, 3), nullptr);
    // A miss is repeated as well: remembering the last lookup must not turn a null into the record
    // found before it.
    EXPECT_EQ(zep_imx_get_page(doc, 3), nullptr);
    for (int delete_all : {0, 1}) {
        SCOPED_TRACE(delete_all);
        // Makes page 2 the record found last, so that the reset that follows has something to
        // leave stale.
        ASSERT_EQ(zep_imx_get_page(doc, 2)->id, 4);
        zep_imx_src_reset_cache(doc, delete_all);
        const int64_t before = positionings(doc);
        const imx_page *again = zep_imx_get_page(doc, 2);
        ASSERT_NE(again, nullptr);
        // Only more than zero reads are asked for, because the cost depends on the kind of reset:
        // with 0 the nodes stay cached.
        EXPECT_GT(positionings(doc), before) << "the page is read again";
        EXPECT_EQ(again->id, 4);
        // Only page 2 has this angle, so it tells its record from that of page 1.
        EXPECT_EQ(zep_imx_pg_get_Rotate(again), 90);
    }
}

// Whether the page dictionary itself holds /Annots: readers of the
// annotations skip their search only when it does not.
TEST_F(PageTree, AnnotsKeyOfThePageDictionary) {
    struct row {
        const char *page, *node_extra;
        // 1 promises that the key is not in the page dictionary, and 0 only that a search is
        // needed. The null entry shows the difference: the key is there, yet the search finds
        // nothing.
        int absent;
        bool found;  // by a search of the dictionary
    } rows[] = {
        {"<< /Type /Page >>", "", 1, false},
        {"<< /Type /Page /Annots [] >>", "", 0, true},
        {"<< /Type /Page /Annots null >>", "", 0, false},  // the search decides
        {"<< /Type /Page /Annots 9 0 R >>", "", 0, true},
        {"<< /Type /Page /Ann#6Fts [] >>", "", 0, true},
        {"<< /Type /Page /AnnotsX [] /Annot [] >>", "", 1, false},
        {"<< /Type /Page >>", "/Annots []", 1, false},  // not inherited
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.page) + " " + r.node_extra);
        // The std::string has to come first, since two plain C strings cannot be joined with +.
        imx_opened doc(core, tree_file({{2, std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 ") + r.node_extra + " >>"},
                                        {3, r.page},
                                        {9, "[]"}}));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        const imx_page *p = zep_imx_get_page(doc, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->annots_absent, r.absent);
        // The search works on the dictionary at the source's current position, so the source is
        // moved to the page object first.
        ASSERT_TRUE(zep_imx_src_goto_obj(doc, p->id));
        const bool found = zep_imx_src_search_dict(doc, "Annots") != 0;
        EXPECT_EQ(found, r.found);
    }
}

// Generated trees of 100,000 pages: leaves[k] is the object of page k + 1.
struct big_tree {
    std::string pdf;
    std::vector<int> leaves;
};

// Balanced: nodes of fanout 10 down to the pages.
big_tree balanced_tree(int pages, int fanout) {
    big_tree t;
    std::map<int, std::string> o;
    // Ids start at 3, since 1 is the catalog and 2 is kept for the root, which is written last
    // when its kids are known.
    int next = 3;
    // build bottom-up: the current level's objects and page counts
    std::vector<std::pair<int, int>> level;
    for (int k = 0; k < pages; ++k) {
        o[next] = "<< /Type /Page >>";
        t.leaves.push_back(next);
        level.push_back({next++, 1});
    }
    // Each round groups a level under new nodes until what is left fits under the root. With
    // 100,000 pages and fanout 10 the levels are 100,000, 10,000, 1,000, 100 and 10. With a fanout
    // equal to the number of pages the loop does not run and the tree is flat.
    while (level.size() > static_cast<size_t>(fanout)) {
        std::vector<std::pair<int, int>> up;
        for (size_t i = 0; i < level.size(); i += static_cast<size_t>(fanout)) {
            std::string kids;
            int count = 0;
            // The upper limit is cut off at the end of the level, so the last group may hold fewer
            // than fanout kids.
            for (size_t j = i; j < std::min(level.size(), i + static_cast<size_t>(fanout)); ++j) {
                kids += std::to_string(level[j].first) + " 0 R ";
                // Adds up the pages below and not the kids, because /Count is the number of leaves
                // under a node.
                count += level[j].second;
            }
            o[next] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
            up.push_back({next++, count});
        }
        level.swap(up);
    }
    std::string kids;
    for (auto &l : level) kids += std::to_string(l.first) + " 0 R ";
    o[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    t.pdf = tree_file(o);
    return t;
}

// Deep: each node holds per_node pages and then the next node.
big_tree deep_tree(int pages, int per_node) {
    big_tree t;
    std::map<int, std::string> o;
    // The number of pages has to be a multiple of per_node for /Count and leaves to agree. The
    // call below passes 100,000 and 1,000, which gives 100 nodes.
    const int nodes = pages / per_node;
    int id = 2 + nodes;  // nodes are 2 .. 1 + nodes, pages after them
    for (int n = 0; n < nodes; ++n) {
        std::string kids;
        for (int k = 0; k < per_node; ++k) {
            o[id] = "<< /Type /Page >>";
            t.leaves.push_back(id);
            kids += std::to_string(id++) + " 0 R ";
        }
        // The next node comes behind the node's own pages, so document order is the order of the
        // ids. The last node has no successor.
        if (n + 1 < nodes) kids += std::to_string(2 + n + 1) + " 0 R";
        // The count covers this node's pages and those of the nodes below it: 100,000 for the
        // first node, 99,000 for the second and 1,000 for the last.
        o[2 + n] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages - n * per_node) + " >>";
    }
    t.pdf = tree_file(o);
    return t;
}

// Whether a page exists is the same answer as the page count gives, asked
// in any order, but only the part of the tree up to the page is walked.
TEST_F(PageTree, PageExistsAnswersAsTheCount) {
    const std::map<int, std::string> trees[] = {
        {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"}, {3, "<< /Type /Page >>"},
         {4, "<< /Type /Page >>"}, {5, "<< /Type /Page >>"}},
        // /Count larger than the tree, a kid that cannot be read, a loop
        {{2, "<< /Type /Pages /Kids [3 0 R 9 0 R 6 0 R 4 0 R] /Count 40 >>"}, {3, "<< /Type /Page >>"},
         {4, "<< /Type /Page >>"}, {6, "<< /Type /Pages /Kids [2 0 R 6 0 R] /Count 30 >>"}},
        // /Count smaller than the tree, the root a page, no pages at all
        {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R] /Count 2 >>"}, {3, "<< /Type /Page >>"}},
        {{2, "<< /Type /Page >>"}},
        {{2, "<< /Type /Pages /Kids [] /Count 5 >>"}},
    };
    for (const auto &tree : trees) {
        const std::string pdf = tree_file(tree);
        // The expected count comes from a document of its own, so that asking for it does not warm
        // the cache of the one under test.
        imx_opened counted(core, pdf);
        ASSERT_EQ(counted.err, 0) << counted.msg;
        const int count = zep_imx_page_count(counted);
        SCOPED_TRACE(count);
        // Upward, each question extends the walk a little. Downward, the first question is already
        // beyond the end, so the later ones are answered after a complete walk.
        for (const bool upward : {true, false}) {
            imx_opened doc(core, pdf);
            // Goes from 0 to two past the last page. For 0 the answer is simply false, where a
            // lookup of page 0 raises an assertion.
            for (int k = 0; k <= count + 2; ++k) {
                const int n = upward ? k : count + 2 - k;
                EXPECT_EQ(zep_imx_page_exists(doc, n), n >= 1 && n <= count) << n;
            }
            // Asked last, to show that the partial walks did not change or double the count.
            EXPECT_EQ(zep_imx_page_count(doc), count);
        }
    }
    // the first page of a large tree costs a few objects, not the tree;
    // page by page to the end, the walks together cost about two counts
    const big_tree t = balanced_tree(20000, 10);
    imx_opened doc(core, t.pdf);
    ASSERT_EQ(doc.err, 0) << doc.msg;
    int64_t before = positionings(doc);
    EXPECT_TRUE(zep_imx_page_exists(doc, 1));
    EXPECT_LT(positionings(doc) - before, 20);
    before = positionings(doc);
    // The one number past the end is included, so the walk has to run out as well. ASSERT stops at
    // the first wrong answer instead of printing thousands.
    for (int n = 1; n <= 20001; ++n) ASSERT_EQ(zep_imx_page_exists(doc, n), n <= 20000) << n;
    const int64_t walks = positionings(doc) - before;
    // A fresh document measures what one complete count costs. The bound is relative to it, so it
    // does not depend on how many reads a node takes.
    imx_opened once(core, t.pdf);
    before = positionings(once);
    EXPECT_EQ(zep_imx_page_count(once), 20000);
    EXPECT_LT(walks, 3 * (positionings(once) - before));
}

TEST_F(PageTree, LargeTreesStayLinear) {
    const int pages = 100000;
    struct shape {
        const char *name;
        big_tree tree;
    } shapes[] = {{"balanced", balanced_tree(pages, 10)},
                  {"flat", balanced_tree(pages, pages)},
                  {"deep", deep_tree(pages, 1000)}};
    // The fixed seed makes a failing random order come back in the next run.
    std::mt19937 rng(7);
    for (shape &s : shapes) {
        SCOPED_TRACE(s.name);
        std::vector<int> order(pages);
        for (int k = 0; k < pages; ++k) order[static_cast<size_t>(k)] = k + 1;
        // The pass in order has to come first, because the shuffle changes the array that both
        // passes share.
        for (bool random : {false, true}) {
            SCOPED_TRACE(random ? "random" : "in order");
            imx_opened doc(core, s.tree.pdf);
            ASSERT_EQ(doc.err, 0) << doc.msg;
            if (random) std::shuffle(order.begin(), order.end(), rng);
            const int64_t before = positionings(doc);
            // Wrong pages are counted and checked once at the end; a check per page could print
            // 100,000 failures.
            int wrong = 0;
            ASSERT_EQ(raised(core,
                             [&] {
                                 for (int n : order) {
                                     const imx_page *p = zep_imx_get_page(doc, n);
                                     // The vector starts at 0 and page numbers at 1, so page n is
                                     // leaves[n - 1].
                                     if (!p || p->id != s.tree.leaves[static_cast<size_t>(n - 1)]) ++wrong;
                                 }
                             },
                             &doc.msg),
                      0)
                << doc.msg;
            EXPECT_EQ(wrong, 0);
            // each page object read a few times, each array element once
            EXPECT_LT(positionings(doc) - before, 4 * pages);
            if (!random) continue;
            // the numbering agrees with the walk
            int num = 0;
            // An element a third of the way into the shuffled order, which is some random page
            // number and not a special place such as the first or last page.
            const int probe = order[static_cast<size_t>(pages / 3)];
            ASSERT_EQ(raised(core, [&] { num = zep_imx_pg_oid2num(doc, s.tree.leaves[static_cast<size_t>(probe - 1)]); }),
                      0);
            // A round trip: from page number to object through the generator's list, and back to
            // the number through the importer.
            EXPECT_EQ(num, probe);
        }
    }
}

}  // namespace
