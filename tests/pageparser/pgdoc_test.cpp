// The page parser's document context over fixture documents: annotation
// boxes for underlines, optional-content answers without a configuration,
// fonts by id, the colour stacks, and what deleting it releases.
#include <memory>
#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_page.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

// Builds one-page PDFs as strings, opens each through an opath context and a pgx_doc on top of it,
// and compares what the document context returns with values worked out by hand. The fixture holds
// both objects, so a test that goes through several PDFs calls close() before the next open().
// Calls that may raise an error run inside raised(), which gives back the error number, 0 for
// none. Lists of annotation boxes belong to the caller and are deleted here, while the font and
// colour stacks are left to the document.
std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page (object 3, contents 10) with annotations and further objects
// from 20 on.
std::string page_doc(const std::string &content, const std::string &page_extra,
                     const std::vector<std::string> &objects = {}) {
    // page_extra goes verbatim into the page dictionary, so a test can add any keys, malformed
    // values included.
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R " + page_extra + " >>");
    f.put(10, stream_obj("", content));
    // The position in the list fixes the object number, and the tests write their references by
    // hand to match: {"[21 0 R]", link} makes the array object 20 and the link object 21.
    for (size_t i = 0; i < objects.size(); ++i) f.put(20 + static_cast<int>(i), objects[i]);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

class PageParserDocument : public core_fixture {
protected:
    // The fixture owns both. doc is a raw pointer that close() has to delete, and it was built
    // from od's import object and context.
    std::unique_ptr<opath_doc> od;
    pgx_doc *doc = nullptr;

    // Returns void because ASSERT_EQ returns from the function it stands in. It overwrites doc
    // without deleting it, so an earlier document must have been closed first.
    void open(const std::string &pdf) {
        od = std::make_unique<opath_doc>(core, pdf);
        ASSERT_EQ(od->bind_result, 0) << zep_bas_get_errmsg(core);
        doc = zep_pgx_doc_new(od->doc.imx, nullptr, od->ctx);
    }
    // Runs again from TearDown after tests that closed or deleted things themselves. Each pointer
    // is therefore nulled once its object is gone, and a second run deletes nothing twice. od goes
    // last because the context is reached through it.
    void close() {
        if (od) {
            zep_imx_opath_delete(od->ctx);
            od->ctx = nullptr;
        }
        zep_pgx_doc_delete(doc);
        doc = nullptr;
        od.reset();
    }
    void TearDown() override { close(); }
};

// The expected box reaches 5 beyond the left and right edges, a fifth of the height below the
// lower edge, and up to half the height. Rect [100 100 200 120] has height 20, so y runs from 100
// - 4 = 96 to 100 + 10 = 110; height 10 from 0 gives -2 to 5. Swapped corners must give the same
// box. A button field, a missing Rect, another subtype, or a Subtype written as a string instead
// of a name gives none.
TEST_F(PageParserDocument, AnnotationBoxesLieBelowLinksAndTextFields) {
    struct row {
        const char *annot;
        std::vector<double> box;  // empty: no box
    } rows[] = {
        {"<< /Type /Annot /Subtype /Link /Rect [100 100 200 120] >>", {95, 96, 205, 110}},
        {"<< /Type /Annot /Subtype /Link /Rect [200 120 100 100] >>", {95, 96, 205, 110}},
        {"<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 100 10] >>", {-5, -2, 105, 5}},
        {"<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [0 0 100 10] >>", {}},
        {"<< /Type /Annot /Subtype /Link >>", {}},
        {"<< /Type /Annot /Subtype /Text /Rect [0 0 100 10] >>", {}},
        {"<< /Type /Annot /Subtype (Link) /Rect [0 0 100 10] >>", {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.annot);
        open(page_doc("", "/Annots [20 0 R]", {r.annot}));
        bas_vtr *boxes = nullptr;
        ASSERT_EQ(raised(core, [&] { boxes = zep_pgx_doc_get_annot_stack(doc, 1); }), 0) << zep_bas_get_errmsg(core);
        if (r.box.empty()) {
            // Nothing found is reported as a null pointer, not as an empty list.
            EXPECT_EQ(boxes, nullptr);
        } else {
            ASSERT_NE(boxes, nullptr);
            ASSERT_EQ(zep_bas_vtr_size(boxes), 1);
            const bas_box &b = zep_bas_vtr_at(boxes, bas_box, 0);
            EXPECT_DOUBLE_EQ(b.ll.x, r.box[0]);
            EXPECT_DOUBLE_EQ(b.ll.y, r.box[1]);
            EXPECT_DOUBLE_EQ(b.ur.x, r.box[2]);
            EXPECT_DOUBLE_EQ(b.ur.y, r.box[3]);
            zep_bas_vtr_delete(boxes);
        }
        close();
    }
}

TEST_F(PageParserDocument, UnreadableAnnotationIsSkipped) {
    // the first Rect holds a name where a number belongs; the link after it
    // still gives its box
    open(page_doc("", "/Annots [20 0 R 21 0 R]",
                  {"<< /Subtype /Link /Rect [0 0 /x 10] >>", "<< /Subtype /Link /Rect [100 100 200 120] >>"}));
    bas_vtr *boxes = nullptr;
    ASSERT_EQ(raised(core, [&] { boxes = zep_pgx_doc_get_annot_stack(doc, 1); }), 0) << zep_bas_get_errmsg(core);
    ASSERT_NE(boxes, nullptr);
    // Only a lower bound: the test leaves open whether the damaged annotation adds an entry, and
    // looks at the last one, which must come from the good link.
    EXPECT_GE(zep_bas_vtr_size(boxes), 1);
    EXPECT_DOUBLE_EQ(zep_bas_vtr_top(boxes, bas_box).ll.x, 95);
    zep_bas_vtr_delete(boxes);
}

// A page with many annotations: the array is read once, not once per entry
// (20,000 took a minute that way in an optimized build).
TEST_F(PageParserDocument, ManyAnnotationsReadInOnePass) {
    enum { N = 20000 };
    std::string refs;
    const std::vector<std::string> objects(N, "<< /Subtype /Link /Rect [100 100 200 120] >>");
    // Gives references 20 to 20019, matching the numbers page_doc hands out.
    for (int i = 0; i < N; ++i) refs.append(std::to_string(20 + i)).append(" 0 R ");
    open(page_doc("", "/Annots [" + refs + "]", objects));
    bas_vtr *boxes = nullptr;
    uint64_t work = 0;
    {
        // The counter lives in its own block so that it covers the one call and neither the
        // opening of the file nor the checks.
        work_ticks ticks(core);
        ASSERT_EQ(raised(core, [&] { boxes = zep_pgx_doc_get_annot_stack(doc, 1); }), 0) << zep_bas_get_errmsg(core);
        work = ticks.count();
    }
    // 22 tokens and objects read per annotation, as many for half as many
    // annotations; the array read anew per entry is tens of thousands each
    EXPECT_LT(work, 50u * N) << work;
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(zep_bas_vtr_size(boxes), N);
    zep_bas_vtr_delete(boxes);
}

// The page's /Annots in every shape, damaged ones too: the boxes found, the
// error raised and the warnings given.
TEST_F(PageParserDocument, AnnotationArrayShapes) {
    log_file log(core, "warning=1");
    const std::string link = "<< /Subtype /Link /Rect [100 100 200 120] >>";
    // Left without its closing >> so that rows can append /FT or /Parent. Those rows fix the
    // lookup order: the widget's own /FT wins, then the direct parent's is used, and one two
    // levels up is not found.
    const std::string widget = "<< /Subtype /Widget /Rect [100 100 200 120] ";
    struct row {
        const char *name;
        std::string page_extra;
        std::vector<std::string> objects;  // from 20 on
        int err;                            // raised, 0 none
        int boxes;                          // -1: no list
        const char *warnings;               // numbers warned, in order
    } rows[] = {
        {"absent", "", {}, 0, -1, ""},
        {"number", "/Annots 5", {}, 0, -1, ""},
        {"dictionary", "/Annots " + link, {}, 0, -1, ""},
        {"name", "/Annots /Link", {}, 0, -1, ""},
        {"null", "/Annots null", {}, 0, -1, ""},
        {"empty", "/Annots []", {}, 0, -1, ""},
        {"indirect array", "/Annots 20 0 R", {"[21 0 R]", link}, 0, 1, ""},
        {"reference chain", "/Annots 20 0 R", {"21 0 R", "[22 0 R]", link}, 0, 1, ""},
        {"self reference", "/Annots 20 0 R", {"20 0 R"}, 0, -1, ""},
        {"missing object", "/Annots 99 0 R", {}, 0, -1, ""},
        {"indirect dictionary", "/Annots 20 0 R", {"<< /A 1 >>"}, 0, -1, ""},
        {"indirect stream", "/Annots 20 0 R", {stream_obj("", "[]")}, 0, -1, ""},
        {"unclosed dictionary", "/Annots 20 0 R", {"<< /A 1"}, 0, -1, "4362"},
        {"empty object", "/Annots 20 0 R", {""}, 0, -1, "4364"},
        // the entries before the object's end count, as for appearances
        {"unclosed array", "/Annots 20 0 R", {"[21 0 R 21 0 R", link}, 0, 2, ""},
        {"missing entry", "/Annots [99 0 R 20 0 R]", {link}, 0, 1, ""},
        {"odd entries", "/Annots [5 (x) /N [1 2] null 20 0 R]", {link}, 0, 1, ""},
        {"direct entry", "/Annots [" + link + "]", {}, 0, 1, ""},
        {"entry is a stream", "/Annots [20 0 R 21 0 R]",
         {stream_obj("/Subtype /Link /Rect [0 0 1 1]", ""), link}, 0, 2, ""},
        {"Rect by reference", "/Annots [20 0 R]", {"<< /Subtype /Link /Rect 21 0 R >>", "[100 100 200 120]"}, 0, 1, ""},
        {"Rect element by reference", "/Annots [20 0 R]", {"<< /Subtype /Link /Rect [100 100 21 0 R 120] >>", "200"},
         0, 1, ""},
        {"Rect element missing", "/Annots [20 0 R]", {"<< /Subtype /Link /Rect [100 100 99 0 R 120] >>"}, 0, -1, ""},
        {"Rect of three", "/Annots [20 0 R 21 0 R]", {"<< /Subtype /Link /Rect [100 100 200] >>", link}, 0, 1, ""},
        {"Rect of five", "/Annots [20 0 R]", {"<< /Subtype /Link /Rect [100 100 200 120 7] >>"}, 0, 1, ""},
        {"Subtype by reference", "/Annots [20 0 R]", {"<< /Subtype 21 0 R /Rect [100 100 200 120] >>", "/Link"}, 0,
         1, ""},
        {"field type on the parent", "/Annots [20 0 R]", {widget + "/Parent 21 0 R >>", "<< /FT /Tx >>"}, 0, 1, ""},
        {"own field type first", "/Annots [20 0 R]", {widget + "/FT /Btn /Parent 21 0 R >>", "<< /FT /Tx >>"}, 0, -1,
         ""},
        {"parent missing", "/Annots [20 0 R]", {widget + "/Parent 99 0 R >>"}, 0, -1, ""},
        {"field type two levels up", "/Annots [20 0 R]",
         {widget + "/Parent 21 0 R >>", "<< /Parent 22 0 R >>", "<< /FT /Tx >>"}, 0, -1, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        open(page_doc("", r.page_extra, r.objects));
        // The log keeps growing over all rows, so only the text after this point belongs to the
        // current one.
        const size_t before = log.text().size();
        bas_vtr *boxes = nullptr;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { boxes = zep_pgx_doc_get_annot_stack(doc, 1); }, &msg), r.err) << msg;
        EXPECT_EQ(boxes ? zep_bas_vtr_size(boxes) : -1, r.boxes);
        if (boxes) {
            // The top is the last box pushed. Rows with several annotations put the usual link
            // last, so the same two numbers hold even where the first entry has another Rect, as
            // with the stream entry.
            const bas_box &b = zep_bas_vtr_top(boxes, bas_box);
            EXPECT_DOUBLE_EQ(b.ll.x, 95);
            EXPECT_DOUBLE_EQ(b.ur.y, 110);
            zep_bas_vtr_delete(boxes);
        }
        std::string warned;
        const std::string text = log.text().substr(before);
        const std::string tag = "[Warning message ";
        // Takes the four digits after each tag and joins them with spaces, which makes the order
        // of the warnings part of the check.
        for (size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + 1))
            warned.append(warned.empty() ? "" : " ").append(text, p + tag.size(), 4);
        EXPECT_EQ(warned, r.warnings);
        close();
    }
    // a page number out of range has none
    open(page_doc("", "/Annots [20 0 R]", {link}));
    // Pages count from 1 and the document has one, so 0 and 2 lie just outside on either side.
    for (int pageno : {0, 2}) EXPECT_EQ(zep_pgx_doc_get_annot_stack(doc, pageno), nullptr) << pageno;
}

// A rule under a link becomes an underline (and leaves the vector).
TEST_F(PageParserDocument, TrackerMarksUnderlinesInsideLinkBoxes) {
    // Both rules run from x 100 to 200. The link's box spans x 95 to 205 and y 96 to 110, so the
    // rule at y 99 falls inside it and the one at y 50 does not.
    open(page_doc("100 99 m 200 99 l S 100 50 m 200 50 l S", "/Annots [20 0 R]",
                  {"<< /Subtype /Link /Rect [100 100 200 120] >>"}));
    imx_object *imx = od->doc.imx;
    const imx_page *ip = zep_imx_get_page(imx, 1);
    ASSERT_NE(ip, nullptr);
    pgx_page *page = nullptr;
    pgx_gss *gss = nullptr;
    pgx_page_parms parms{1, PGX_OPT_VECTOR | PGX_OPT_UNDERLINE | PGX_OPT_KEEPPATHS, 4, 0.0, 1000, nullptr};
    ASSERT_EQ(raised(core, [&] {
                  page = zep_pgx_page_new(imx, ip);
                  gss = zep_pgx_gss_new(imx, doc, page, ip, &parms, nullptr);
                  // The tracker sees the page only through the tokens passed to it, so the loop
                  // must feed it each one up to the end.
                  for (pgx_token t = zep_pgx_page_get_instr(page); t != PGX_TOK_EOF; t = zep_pgx_page_get_instr(page))
                      zep_pgx_gss_track(gss, t);
              }),
              0)
        << zep_bas_get_errmsg(core);
    bas_vtr *v = zep_pgx_gss_get_vector_geom(gss);
    ASSERT_NE(v, nullptr);
    // the underline was removed; the other line and the open object remain
    ASSERT_EQ(zep_bas_vtr_size(v), 2);
    // Index 0 is the rule at y 50, which shows that the one at y 99 was taken out and the rest
    // moved up.
    EXPECT_DOUBLE_EQ(zep_bas_vtr_at(v, pgx_vec_obj, 0).bbox.ll.y, 50);
    zep_pgx_gss_delete(gss);
    zep_pgx_page_delete(page);
}

// The form and the marked content both point to a layer, but the catalog from page_doc has no
// /OCProperties, so nothing can switch the layer off and both checks must answer 1.
TEST_F(PageParserDocument, EverythingVisibleWithoutConfiguration) {
    open(page_doc("/F Do /OC /L BDC EMC", "/Resources << /XObject << /F 20 0 R >> /Properties << /L 21 0 R >> >>",
                  {stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /OC 21 0 R", ""),
                   "<< /Type /OCG /Name (Layer) >>"}));
    ASSERT_EQ(raised(core, [&] { opath_collect_pg_hlres(static_cast<opath_rctx *>(zep_opath_get_rctx(od->ctx)), 0); }),
              0)
        << zep_bas_get_errmsg(core);
    // Confirms that collecting the resources registered the form; without it, id 0 below would
    // refer to nothing.
    const int tm = static_cast<int>(zep_imx_opath_getnum(od->ctx, "length:templates"));
    ASSERT_GE(tm, 1);
    EXPECT_EQ(zep_pgx_doc_check_image_xobject(doc, 0, 7), 1);
    EXPECT_EQ(zep_pgx_doc_check_optional_content(doc, 0), 1);
    // an id of -1 is the caller's fault
    EXPECT_EQ(raised(core, [&] { zep_pgx_doc_check_image_xobject(doc, -1, 3); }), BAS_E_ASSERT);
}

TEST_F(PageParserDocument, FontsColoursAndRelease) {
    open(page_doc("", ""));
    // no font resources: none, and the stack exists once asked
    EXPECT_EQ(zep_pgx_doc_get_font_stack(doc), nullptr);
    fnt_font *font = nullptr;
    // Asking for a font that does not exist gives null without an error, yet creates the font
    // stack that was null before.
    EXPECT_EQ(raised(core, [&] { font = zep_pgx_doc_load_font(doc, -1); }), 0) << zep_bas_get_errmsg(core);
    EXPECT_EQ(font, nullptr);
    EXPECT_NE(zep_pgx_doc_get_font_stack(doc), nullptr);

    bas_vtr *colors = zep_pgx_doc_get_color_stack(doc);
    EXPECT_EQ(zep_pgx_doc_get_color_stack(doc), colors);
    // A pushed entry must arrive with its defaults filled in: no colour space kind, and -1 for ids
    // not yet set.
    const pgx_color &c = zep_bas_vtr_push(colors, pgx_color);
    EXPECT_EQ(c.kind, PGX_CPS_NONE);
    EXPECT_EQ(c.csid, -1);
    const pgx_text_color &t = zep_bas_vtr_push(zep_pgx_doc_get_text_color_stack(doc), pgx_text_color);
    EXPECT_EQ(t.fill, -1);
    EXPECT_EQ(t.stroke, -1);

    // Works on a copy, so the changed mode can reach the document only through the set call that
    // follows.
    fnt_pdffont settings = *zep_pgx_doc_get_pdffont(doc);
    settings.mode = FNT_PM_IGNORE_TOUNICODE;
    zep_pgx_doc_set_pdffont(doc, &settings);
    EXPECT_EQ(zep_pgx_doc_get_pdffont(doc)->mode, FNT_PM_IGNORE_TOUNICODE);

    imx_object *imx = od->doc.imx;
    // Deletes by hand in the same order as close(), and nulls the pointers so that TearDown does
    // not delete them again. od itself stays alive, because imx is still read afterwards.
    zep_imx_opath_delete(od->ctx);
    od->ctx = nullptr;
    zep_pgx_doc_delete(doc);
    doc = nullptr;
    // the context takes the PDF source with it; the import object stays
    EXPECT_EQ(imx->source, nullptr);
}

}  // namespace
