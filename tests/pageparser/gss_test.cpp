// The graphics-state tracker driven as the engine's content loop will drive
// it: instructions pulled from a page, forms entered on Do, their ends passed
// as token 86, EMC closing artifacts.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "fonts/fnt_font.h"
#include "opath/opx_opathctx.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_page.h"
#include "tests/opath/opath_doc.h"
#include "tests/pageparser/gss_driver.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// The token for a marked-content end, used by the one test that pulls instructions itself and has
// to leave EMC out.
const pgx_token TOK_EMC = zep_pgx_scn_str2token("EMC");

// /Length is the size of data alone. The line end added before endstream is not part of it, so "1
// w" gives /Length 3 while line ends inside data are counted. Empty dict_entries leave just the
// /Length entry.
std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page (object 3, contents 10) with its resources; forms from 20 on.
std::string one_page(const std::string &content, const std::string &resources = "",
                     const std::vector<std::string> &forms = {}) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // With no resources given the entry is left out altogether, so a name used by the content,
    // such as /F in Tf, finds nothing.
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R" +
                 (resources.empty() ? "" : " /Resources " + resources) + " >>");
    f.put(10, stream_obj("", content));
    // forms[i] becomes object 20 + i, and the resource strings refer to it by that number. The
    // list takes any object, not just forms: the font tests pass fonts, CMaps and descriptors
    // through it.
    for (size_t i = 0; i < forms.size(); ++i) f.put(20 + static_cast<int>(i), forms[i]);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

// extra replaces the default box instead of adding to it. A caller that wants a /Matrix has to
// repeat the /BBox, and passing an empty extra makes a form without any box.
std::string form(const std::string &data, const std::string &extra = "/BBox [0 0 100 100]") {
    return stream_obj("/Type /XObject /Subtype /Form " + extra, data);
}

// Holds one document, page, tracker and driver at a time. A test calls open(), plays instructions
// with run() and looks at gs(), depth(), skips or the driver's glyphs between runs. Tests that
// loop over rows call close() after each row, and TearDown calls it once more for whatever is
// still open.
class GraphicsStateTracker : public core_fixture {
protected:
    void SetUp() override { zep_pgx_register_errtab(core); }
    void TearDown() override { close(); }
    // Takes things down from the user to the used: the driver points to the page and the tracker
    // and frees its glyph list through the core, the tracker was made from pdoc and page, and pdoc
    // from the document in od. Each pointer is cleared, because TearDown runs this again after a
    // test that has already closed.
    void close() {
        drv.reset();
        zep_pgx_gss_delete(gss);
        gss = nullptr;
        if (page) zep_pgx_page_delete(page);
        page = nullptr;
        if (od) {
            // the engine's order: the query context before the page parser's
            zep_imx_opath_delete(od->ctx);
            // od itself is destroyed only further down, so it must not go on holding the deleted
            // context.
            od->ctx = nullptr;
        }
        zep_pgx_doc_delete(pdoc);
        pdoc = nullptr;
        od.reset();
        // run() overwrites skips, but a test with its own loop appends to it, and the next row
        // would otherwise start with the values of the last one.
        skips.clear();
    }

    std::unique_ptr<opath_doc> od;
    pgx_doc *pdoc = nullptr;
    pgx_page *page = nullptr;
    pgx_gss *gss = nullptr;
    std::unique_ptr<pgx_test::gss_driver> drv;
    std::vector<int> skips;  // per instruction tracked

    // Builds the chain bottom up: document and query context, parser document, page, tracker,
    // driver. Steps that may raise an error go through raised(), so that a failure shows up as a
    // number with its message. The parameters are those of page 1; options, max_count and region
    // are what the tests vary.
    void open(const std::string &pdf, int options = 0, int max_count = 1000, const bas_box *region = nullptr) {
        od = std::make_unique<opath_doc>(core, pdf);
        ASSERT_EQ(od->bind_result, 0) << zep_bas_get_errmsg(core);
        imx_object *imx = od->doc.imx;
        pdoc = zep_pgx_doc_new(imx, nullptr, od->ctx);
        const imx_page *ip = zep_imx_get_page(imx, 1);
        ASSERT_NE(ip, nullptr);
        ASSERT_EQ(raised(core, [&] { page = zep_pgx_page_new(imx, ip); }), 0) << zep_bas_get_errmsg(core);
        pgx_page_parms parms{1, options, 4, 0.0, max_count, region};
        ASSERT_EQ(raised(core, [&] { gss = zep_pgx_gss_new(imx, pdoc, page, ip, &parms, nullptr); }), 0)
            << zep_bas_get_errmsg(core);
        drv = std::make_unique<pgx_test::gss_driver>(core, page, gss);
        // With the context set, the driver shows it each instruction, except a level end, before
        // the tracker sees it. This is how the resources named by Do, Tf or cs get registered
        // before they are looked up.
        drv->octx = od->ctx;
    }

    // Plays the content loop to the end of the page (or to stop_after
    // instructions); returns the first error an instruction raised.
    int run(int stop_after = 1 << 30) {
        // stop_after counts pulled tokens, including the ends of forms and instructions that
        // raised an error. A later call goes on where the last one stopped. The driver's skips and
        // its first error add up over the calls, so the result may come from an earlier run.
        const int err = drv->run(stop_after);
        skips = drv->skips;
        return err;
    }
    // Asked from the tracker at each use, since q, Q and the start or end of a form change which
    // state is current.
    pgx_gstate &gs() { return *zep_pgx_gss_gstate(gss); }
    // The page's own state counts as one: a fresh page has depth 1, and "q q" makes it 3.
    int depth() { return zep_bas_vtr_size(gss->stack); }
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Message 6508 is expected for each Q with nothing of its own level to restore, 6526 for each q
// that a form leaves open. In the second row the form's two q are dropped with a warning each, the
// page's q stays, and "3 w" then acts on the page's state: depth 2, width 3. In the last row the
// form's "6 w" is gone with the form, which leaves 4.
TEST_F(GraphicsStateTracker, SaveRestoreAndNestedLevels) {
    struct row {
        const char *content;
        const char *form;
        int w6508, w6526, depth;
        double line_width;
    } rows[] = {
        {"q 2 w Q Q", "", 1, 0, 1, 1.0},
        // two unbalanced q in the form: restored at its end
        {"q 2 w /F Do 3 w", "q q 5 w", 0, 2, 2, 3.0},
        {"/F Do", "q q 5 w", 0, 2, 1, 1.0},
        // a Q inside the form cannot reach the page's state
        {"q 4 w /F Do", "Q 6 w", 1, 0, 2, 4.0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        // Opened before the document, so that it catches the warnings of the whole row. The text
        // is read before close().
        log_file log(core, "warning=1");
        open(one_page(r.content, "<< /XObject << /F 20 0 R >> >>", {form(r.form)}));
        EXPECT_EQ(run(), 0);
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "[Warning message 6508"), r.w6508);
        EXPECT_EQ(count_of(text, "[Warning message 6526"), r.w6526);
        EXPECT_EQ(depth(), r.depth);
        EXPECT_DOUBLE_EQ(gs().line_width, r.line_width);
        EXPECT_EQ(gs().xobject, 0);
        close();
    }
}

TEST_F(GraphicsStateTracker, FormMatrixAndClipBox) {
    // The form matrix applies before the page's scaling: its shift of 5 becomes 5 * 2 = 10. The
    // box corners go the same way, (0 + 5) * 2 = 10 and (10 + 5) * 2 = 30.
    open(one_page("2 0 0 2 0 0 cm /F Do", "<< /XObject << /F 20 0 R >> >>",
                  {form("", "/BBox [0 0 10 10] /Matrix [1 0 0 1 5 5]")}));
    // Stops inside the form: its data is empty, but the token for its end has not been pulled yet,
    // so the form's state is still the current one.
    ASSERT_EQ(run(2), 0);  // cm, Do
    EXPECT_EQ(gs().xobject, 1);
    EXPECT_DOUBLE_EQ(gs().ctm.e, 10);
    EXPECT_DOUBLE_EQ(gs().ctm.a, 2);
    EXPECT_EQ(gs().clip.flags & 1, 1);
    EXPECT_DOUBLE_EQ(gs().clip.box.ll.x, 10);
    EXPECT_DOUBLE_EQ(gs().clip.box.ur.y, 30);
    // Pulls the form's end, which brings back the page's state with its scaling and no shift.
    run();
    EXPECT_EQ(depth(), 1);
    EXPECT_DOUBLE_EQ(gs().ctm.e, 0);
}

TEST_F(GraphicsStateTracker, FormWithoutBBoxRaises) {
    open(one_page("/F Do", "<< /XObject << /F 20 0 R >> >>", {form("1 w", "")}));
    // The error is raised while Do is handled, and the driver catches it and hands it back through
    // run(). Depth 1 afterwards shows that the failed form has left no state on the stack.
    EXPECT_EQ(run(1), IMX_E_PDF_FORMAT_ERROR) << zep_bas_get_errmsg(core);
    EXPECT_EQ(depth(), 1);
}

TEST_F(GraphicsStateTracker, TextStateOperators) {
    // The first matrix has determinant 0. The checks below expect it to become one with a = d = 1,
    // so the 5 is not kept, while its origin (10, 10) is.
    open(one_page("BT 0 0 0 5 10 10 Tm 2 Tc 3 Tw 50 Tz 4 TL 1.5 Ts 9 Tr 2 Tr "
                  "2 0 0 3 0 0 Tm 10 5 Td 1 -7 TD T* ET"));
    run(9);  // up to 2 Tr
    EXPECT_DOUBLE_EQ(gs().tm.a, 1);
    EXPECT_DOUBLE_EQ(gs().tm.d, 1);
    EXPECT_DOUBLE_EQ(gs().tm.e, 10);
    EXPECT_DOUBLE_EQ(gs().tlm.f, 10);
    EXPECT_DOUBLE_EQ(gs().char_spacing, 2);
    EXPECT_DOUBLE_EQ(gs().word_spacing, 3);
    EXPECT_DOUBLE_EQ(gs().hscale, 50);
    EXPECT_DOUBLE_EQ(gs().leading, 4);
    EXPECT_DOUBLE_EQ(gs().rise, 1.5);
    EXPECT_EQ(gs().render_mode, 2);  // 9 was refused
    // The operands of Td are in text space: 10 * 2 = 20 and 5 * 3 = 15.
    run(2);                          // Tm, Td: (10, 5) in a matrix scaled 2 and 3
    EXPECT_DOUBLE_EQ(gs().tlm.e, 20);
    EXPECT_DOUBLE_EQ(gs().tlm.f, 15);
    // From (20, 15) the offset (1, -7) leads to 20 + 2 = 22 and 15 - 21 = -6, and the negated
    // vertical operand becomes the leading.
    run(1);  // TD sets the leading to 7
    EXPECT_DOUBLE_EQ(gs().leading, 7);
    EXPECT_DOUBLE_EQ(gs().tm.e, 22);
    EXPECT_DOUBLE_EQ(gs().tm.f, -6);
    // T* goes down by the leading just set, 7 * 3 = 21, so -6 becomes -27. The horizontal position
    // is that of the line start.
    run(1);  // T*
    EXPECT_DOUBLE_EQ(gs().tm.f, -27);
    EXPECT_DOUBLE_EQ(gs().tm.e, gs().tlm.e);
}

TEST_F(GraphicsStateTracker, ColourOperators) {
    {
        // without the colour option rg and sc are ignored
        open(one_page("1 0 0 rg 0.5 sc"));
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(gs().fill.kind, -1);
        EXPECT_DOUBLE_EQ(gs().fill.comp[0], 0);
        close();
    }
    log_file log(core, "warning=1");
    open(one_page("0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 sc 0.25 SCN 1 0 0 rg"), PGX_OPT_COLORS);
    // sc has nine operands where eight fit: the ninth is dropped with one warning and the first
    // eight are kept. SCN goes to the stroke colour and leaves the fill alone.
    EXPECT_EQ(run(2), 0);
    EXPECT_EQ(count_of(log.text(), "[Warning message 6000"), 1);
    EXPECT_DOUBLE_EQ(gs().fill.comp[0], 0.1);
    EXPECT_DOUBLE_EQ(gs().fill.comp[7], 0.8);
    EXPECT_DOUBLE_EQ(gs().stroke.comp[0], 0.25);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(gs().fill.kind, PGX_CPS_DEVICERGB);
    // The tracker has to store the same id that the query context gives for this colour space on
    // this page.
    EXPECT_EQ(gs().fill.csid, zep_opath_get_csid(od->ctx, page, 1, PGX_CPS_DEVICERGB));
    EXPECT_DOUBLE_EQ(gs().fill.comp[0], 1);
}

// Only the instruction that opens an artifact, or marked content inside one, reports 1; a "w"
// inside still reports 0, and the driver records nothing for EMC. In the third row the values are
// Do 0, the form's BMC 1, its "w" 0, the form's end 0, then 0 for BMC and "w" on the page.
TEST_F(GraphicsStateTracker, ArtifactsAreSkippedAndEndWithTheirLevel) {
    struct row {
        const char *content;
        int options;
        std::vector<int> skips;
        bool artifact_at_end;
    } rows[] = {
        // nested marked content inside an artifact is artifact too
        {"/Artifact BMC 1 w /Span BMC 2 w EMC EMC /P BMC 3 w EMC", 0, {1, 0, 1, 0, 0, 0}, false},
        {"/Artifact BMC 1 w EMC", PGX_OPT_KEEP_ARTIFACTS, {0, 0}, false},
        // a form leaves its Artifact open: what follows the form is content
        {"/F Do /P BMC 3 w", 0, {0, 1, 0, 0, 0, 0}, false},
        {"/Artifact BMC", 0, {1}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        open(one_page(r.content, "<< /XObject << /F 20 0 R >> >>", {form("/Artifact BMC 5 w")}), r.options);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(skips, r.skips);
        EXPECT_EQ(zep_pgx_gss_is_artifact(gss), r.artifact_at_end ? 1 : 0);
        close();
    }
}

TEST_F(GraphicsStateTracker, VectorGeometryFollowsTheCtm) {
    // The two cm combine to a scale of 2 with the origin at (20, 20), so the rectangle runs from
    // 20 to 20 + 10 * 2 = 40 and the line width is 3 * 2 = 6. After Q the line lies at y = 5 from
    // end to end, hence the horizontal flag on the second object.
    open(one_page("q 2 0 0 2 0 0 cm 1 0 0 1 10 10 cm 3 w 0 0 10 10 re f Q 5 5 m 50 5 l S"), PGX_OPT_VECTOR);
    EXPECT_EQ(run(), 0);
    bas_vtr *v = zep_pgx_gss_get_vector_geom(gss);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(zep_bas_vtr_size(v), 3);
    const pgx_vec_obj &o = zep_bas_vtr_at(v, pgx_vec_obj, 0);
    EXPECT_DOUBLE_EQ(o.bbox.ll.x, 20);
    EXPECT_DOUBLE_EQ(o.bbox.ur.y, 40);
    EXPECT_DOUBLE_EQ(o.line_width, 6);
    EXPECT_TRUE(zep_bas_vtr_at(v, pgx_vec_obj, 1).flags & PGX_VO_HORIZONTAL);
    EXPECT_DOUBLE_EQ(zep_pgx_gss_get_page_width(gss), 612);
    EXPECT_DOUBLE_EQ(zep_pgx_gss_get_page_height(gss), 792);
}

// A stand-in for a loaded simple font: one-byte codes, widths by code, the
// text of each code from its code-to-Unicode array.
struct standin_font {
    // The test sets this font through the driver's on_font hook. At size 10 the widths below make
    // A advance 5, B 6 and a space 2.5, and these are the numbers behind the expected positions.
    fnt_font font;
    double widths[256];
    int32_t uni[256];
    explicit standin_font(bas_core *core, int codekind = bas_enc_custom, bool vertical = false) {
        zep_fnt_init_font(core, &font);
        for (int c = 0; c < 256; ++c) {
            // Codes other than A, B and the space have width 0, and each code stands for the
            // character of the same number.
            widths[c] = 0;
            uni[c] = c;
        }
        widths['A'] = 500;
        widths['B'] = 600;
        widths[' '] = 250;
        font.codekind = codekind;
        font.encoding = codekind;
        font.vertical = vertical ? 1 : 0;
        font.pdfwidths.view(widths, 256);
        font.pdfwidth_count = 256;
        font.code2uni.view(uni, 256);
    }
};

struct text_case {
    const char *content;
    std::vector<double> x, y;   // glyph origins in page space
    // Already scaled to text space: -1000 at size 10 and 50 percent gives 1000 / 1000 * 10 * 0.5 =
    // 5.
    std::vector<double> shift;  // per record
    // In text space, so without the CTM: the row with "2 0 0 2 100 100 cm" ends at 10 + 11 = 21,
    // although its glyphs stand at 120 and 130 on the page.
    double tm_e, tm_f;          // text position after the page
};

// Two separate sums are compared with the table: the driver adds up shifts and advances from the
// glyph records, the tracker moves its own text matrix. In the last row the operator sets word
// spacing 1 and character spacing 2: A takes 5 + 2 = 7, the space 2.5 + 2 + 1 = 5.5, B 6 + 2 = 8,
// which gives 7, 12.5 and 20.5.
TEST_F(GraphicsStateTracker, TextShowingPlacesEveryGlyph) {
    const text_case rows[] = {
        {"BT /F 10 Tf (AB) Tj ET", {0, 5}, {0, 0}, {0, 0}, 11, 0},
        {"BT /F 10 Tf 2 Tc (AB) Tj ET", {0, 7}, {0, 0}, {0, 0}, 15, 0},
        // word spacing on the byte 32 only
        {"BT /F 10 Tf 3 Tw (A B) Tj ET", {0, 5, 10.5}, {0, 0, 0}, {0, 0, 0}, 16.5, 0},
        {"BT /F 10 Tf 50 Tz (AB) Tj ET", {0, 2.5}, {0, 0}, {0, 0}, 5.5, 0},
        // a TJ number moves once, between the glyphs; B carries it as shift
        {"BT /F 10 Tf [(A) -500 (B)] TJ ET", {0, 10}, {0, 0}, {0, 5}, 16, 0},
        {"BT /F 10 Tf 50 Tz [(A) -1000 (B)] TJ ET", {0, 7.5}, {0, 0}, {0, 5}, 10.5, 0},
        // an empty string after a number: an adjustment-only record
        {"BT /F 10 Tf [-200 ()] TJ ET", {2}, {0}, {2}, 2, 0},
        {"BT /F 10 Tf [(A) 300] TJ ET", {0, 2}, {0, 0}, {0, -3}, 2, 0},
        {"BT /F 10 Tf 3 Ts (A) Tj ET", {0}, {3}, {0}, 5, 0},
        {"2 0 0 2 100 100 cm BT /F 10 Tf 1 0 0 1 10 20 Tm (AB) Tj ET", {120, 130}, {140, 140}, {0, 0}, 21, 20},
        {"BT /F 10 Tf 0 1 -1 0 50 50 Tm (AB) Tj ET", {50, 50}, {50, 55}, {0, 0}, 50, 61},
        {"BT /F 10 Tf 12 TL 5 700 Td (A) ' ET", {5}, {688}, {0}, 10, 688},
        {"BT /F 10 Tf 1 2 (A B) \" ET", {0, 7, 12.5}, {0, 0, 0}, {0, 0, 0}, 20.5, 0},
    };
    for (const text_case &r : rows) {
        SCOPED_TRACE(r.content);
        standin_font f(core);
        open(one_page(r.content));
        // The page has no font resource, so Tf sets the size but finds no font. The hook runs
        // right after Tf, before the first string is shown.
        drv->on_font = [&](pgx_gstate &s) { s.font = &f.font; };
        ASSERT_EQ(run(), 0) << zep_bas_get_errmsg(core);
        // The loop below indexes the records by the table, so a differing count has to end the
        // test here.
        ASSERT_EQ(drv->glyphs.size(), r.x.size());
        for (size_t i = 0; i < r.x.size(); ++i) {
            EXPECT_NEAR(drv->glyphs[i].x, r.x[i], 1e-9) << i;
            EXPECT_NEAR(drv->glyphs[i].y, r.y[i], 1e-9) << i;
            EXPECT_NEAR(drv->glyphs[i].shift, r.shift[i], 1e-9) << i;
        }
        EXPECT_NEAR(gs().tm.e, r.tm_e, 1e-9);
        EXPECT_NEAR(gs().tm.f, r.tm_f, 1e-9);
        close();
    }
}

TEST_F(GraphicsStateTracker, GlyphRecordsCarryTextAndAdvances) {
    standin_font f(core);
    open(one_page("BT /F 10 Tf 2 Tc [(AB) 100 ()] TJ ET"));
    drv->on_font = [&](pgx_gstate &s) { s.font = &f.font; };
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(drv->glyphs.size(), 3u);
    EXPECT_EQ(drv->glyphs[0].text, u"A");
    // The advance holds the character spacing: 500 / 1000 * 10 + 2 = 7 for A, and 8 for B.
    EXPECT_DOUBLE_EQ(drv->glyphs[0].advance, 7);
    EXPECT_EQ(drv->glyphs[1].text, u"B");
    EXPECT_DOUBLE_EQ(drv->glyphs[1].advance, 8);
    EXPECT_TRUE(drv->glyphs[2].text.empty());
    // A positive number moves back: -100 / 1000 * 10 = -1. The empty string after it gives the
    // shift a record of its own, without text.
    EXPECT_DOUBLE_EQ(drv->glyphs[2].shift, -1);
}

// The glyph list of a long string grows by a share of itself: 100,000
// glyphs take a handful of reallocations, each copying what is there.
// Grown by a fixed step they took 500, copying the list 500 times.
namespace glyph_growth {
// At namespace scope because the hook is a plain function. It has to be set to 0 before each
// measurement.
int reallocs = 0;
// Counts only the calls that name next_glyph as their caller and serves the others alike. Its
// blocks live on after the hook is taken out, as the driver's glyph list is freed in close(), so
// they must come from the heap the core's own procedures use.
void *count_realloc(void *, void *mem, size_t size, const char *caller) {
    if (std::string(caller) == "next_glyph") ++reallocs;
    return std::realloc(mem, size);
}
}  // namespace glyph_growth

TEST_F(GraphicsStateTracker, LongStringGrowsTheGlyphListGeometrically) {
    standin_font f(core);
    open(one_page("BT /F 1 Tf (" + std::string(100000, 'A') + ") Tj ET"));
    drv->on_font = [&](pgx_gstate &s) { s.font = &f.font; };
    const bas_realloc_proc saved = core->priv->reallocproc;
    // Put in after open(), so that only the content loop runs through it.
    core->priv->reallocproc = glyph_growth::count_realloc;
    glyph_growth::reallocs = 0;
    const int err = run();
    // Put back before the first ASSERT, which would leave the test on failure with the counting
    // procedure still in the core.
    core->priv->reallocproc = saved;
    ASSERT_EQ(err, 0) << zep_bas_get_errmsg(core);
    EXPECT_EQ(drv->glyphs.size(), 100000u);
    // Leaves room for other growth factors: doubling from a single record passes 100,000 after 17
    // steps, as 2^17 is 131,072.
    EXPECT_LT(glyph_growth::reallocs, 30);
}

// Word spacing belongs to every single-byte code 32, whatever the font's
// encoding: a simple font with the built-in encoding gets it, a two-byte
// code 0x0020 does not.
TEST_F(GraphicsStateTracker, WordSpacingOnTheSingleByte32) {
    struct row {
        int codekind;
        const char *content;
        // 5 + (2.5 + 4) + 5 = 16.5 where the space counts; three times 2.5 = 7.5 in the two-byte
        // row, where it does not.
        double end;
    } rows[] = {
        {bas_enc_builtin, "BT /F 10 Tf 4 Tw (A A) Tj ET", 16.5},
        {bas_enc_winansi, "BT /F 10 Tf 4 Tw (A A) Tj ET", 16.5},
        {bas_enc_custom, "BT /F 10 Tf 4 Tw (A A) Tj ET", 16.5},
        // two-byte codes 0x0041 0x0020 0x0041, each of the default width 250
        {bas_enc_unicode, "BT /F 10 Tf 4 Tw <004100200041> Tj ET", 7.5},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.codekind);
        standin_font f(core, r.codekind);
        open(one_page(r.content));
        drv->on_font = [&](pgx_gstate &s) { s.font = &f.font; };
        ASSERT_EQ(run(), 0);
        EXPECT_NEAR(gs().tm.e, r.end, 1e-9);
        close();
    }
}

// The same through the font loader: a symbolic simple font (built-in
// encoding) and a composite font whose embedded CMap reads one-byte codes
// both give the byte 32 its word spacing.
TEST_F(GraphicsStateTracker, WordSpacingWithLoadedFonts) {
    // The objects in objs are numbered from 20: the simple font, the composite font, its CMap
    // (22), the descendant font (23) and the descriptor (24). A change in their order must be
    // followed in these references.
    const std::string res = "<< /Font << /S 20 0 R /C 21 0 R >> >>";
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /OneByte def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 0 endcidrange "
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::vector<std::string> objs = {
        "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FirstChar 32 /LastChar 65 /Widths [250 " +
            [] {
                std::string z;
                // /Widths needs one entry for each code from 32 to 65, that is 34: 250, then 32
                // zeros for 33 to 64, then 722.
                for (int i = 33; i < 65; ++i) z += "0 ";
                return z;
            }() +
            "722] >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /OneByte /Encoding 22 0 R /DescendantFonts [23 0 R] >>",
        stream_obj("/Type /CMap /CMapName /OneByte /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                   "/Supplement 0 >>",
                   cmap),
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /OneByte /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 24 0 R /DW 1000 /W [32 [300] 65 [600]] >>",
        "<< /Type /FontDescriptor /FontName /OneByte /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent "
        "800 /Descent -200 /CapHeight 700 /StemV 80 >>",
    };
    struct row {
        const char *content;
        // Both ends are written as widths plus word spacing: 7.22 + 2.5 + 7.22 = 16.94 for /S and
        // 6 + 3 + 6 = 15 for /C. The last row, with spacing 0, shows the widths alone.
        double end;
    } rows[] = {
        {"BT /S 10 Tf 4 Tw (A A) Tj ET", 16.94 + 4},
        {"BT /C 10 Tf 4 Tw (A A) Tj ET", 15 + 4},
        {"BT /C 10 Tf 0 Tw (A A) Tj ET", 15},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        open(one_page(r.content, res, objs));
        ASSERT_EQ(run(), 0) << zep_bas_get_errmsg(core);
        ASSERT_NE(gs().font, nullptr);
        // Three glyphs for three bytes: had the composite font been read with two-byte codes,
        // there would be fewer.
        ASSERT_EQ(drv->glyphs.size(), 3u);
        EXPECT_NEAR(gs().tm.e, r.end, 1e-9);
        close();
    }
}

// Loaded fonts read their one-byte codes through a table kept per font:
// the same code in two fonts keeps each font's text and width, a code the
// table cannot answer (two units from the ToUnicode map) takes the full
// call in the middle of a string, and word spacing and a TJ number still
// land on their glyphs.
TEST_F(GraphicsStateTracker, LoadedFontsKeepTheirOwnCodes) {
    const std::string res = "<< /Font << /A 20 0 R /B 21 0 R >> >>";
    // Font /B covers 32 to 66: 250 for the space, 32 zeros, then 700 for A and 800 for B. Font /A
    // has 500 and 600 for the same two codes, so a width taken from the wrong font shows.
    std::string widths = "250";
    for (int c = 33; c < 65; ++c) widths += " 0";
    widths += " 700 800";
    // Code 41 reads as B, and 42 as the two characters "fi". Font /A has no such map, so its codes
    // stay A and B.
    const std::string tounicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Swap def "
        "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar <20> <0020> <41> <0042> <42> <00660069> "
        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::vector<std::string> objs = {
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [500 600] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 66 /Widths [" + widths +
            "] /ToUnicode 22 0 R >>",
        stream_obj("", tounicode),
    };
    open(one_page("BT /A 10 Tf (AB) Tj /B 10 Tf 2 Tw (AB A) Tj [(B) -500 (A)] TJ /A 10 Tf (BA) Tj ET", res, objs));
    ASSERT_EQ(run(), 0) << zep_bas_get_errmsg(core);
    // The string (AB A) in /B gives "B" 7, "fi" 8, a space of 2.5 + 2 = 4.5 and "B" 7. The TJ
    // number -500 moves by 5 and is carried as shift by the glyph after it. The last two entries
    // are back in /A with its own texts and widths.
    const struct {
        const char16_t *text;
        double advance, shift;
    } want[] = {{u"A", 5, 0},  {u"B", 6, 0},  {u"B", 7, 0}, {u"fi", 8, 0}, {u" ", 4.5, 0},
                {u"B", 7, 0},  {u"fi", 8, 0}, {u"B", 7, 5}, {u"B", 6, 0},  {u"A", 5, 0}};
    ASSERT_EQ(drv->glyphs.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(drv->glyphs[i].text, want[i].text) << i;
        EXPECT_DOUBLE_EQ(drv->glyphs[i].advance, want[i].advance) << i;
        EXPECT_DOUBLE_EQ(drv->glyphs[i].shift, want[i].shift) << i;
    }
    // The terms follow the strings; the 5 between 8 and 7 is the move by the TJ number.
    EXPECT_DOUBLE_EQ(gs().tm.e, 5 + 6 + 7 + 8 + 4.5 + 7 + 8 + 5 + 7 + 6 + 5);
}

TEST_F(GraphicsStateTracker, VerticalFontsMoveDown) {
    standin_font f(core, bas_enc_custom, true);
    open(one_page("BT /F 10 Tf 1 Tc [(AB) -500 (A)] TJ ET"));
    drv->on_font = [&](pgx_gstate &s) { s.font = &f.font; };
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(drv->glyphs.size(), 3u);
    // default vertical advance -1000: -10 per glyph, plus 1 of Tc; the TJ
    // number moves 5 along (c, d) without scaling
    EXPECT_DOUBLE_EQ(drv->glyphs[1].y, -9);
    // A starts at 0 and B at -10 + 1 = -9. After B the position is -18, the number brings it up by
    // 5 to -13, and the last A ends at -22. The horizontal position stays 0 throughout.
    EXPECT_DOUBLE_EQ(drv->glyphs[2].y, -13);
    EXPECT_DOUBLE_EQ(drv->glyphs[2].shift, 5);
    EXPECT_DOUBLE_EQ(gs().tm.f, -22);
    EXPECT_DOUBLE_EQ(gs().tm.e, 0);
}

TEST_F(GraphicsStateTracker, IllegalTokensInTJAreSkipped) {
    standin_font f(core);
    log_file log(core, "warning=1");
    open(one_page("BT /F 10 Tf [(A) /N (B) true] TJ ET"));
    drv->on_font = [&](pgx_gstate &s) { s.font = &f.font; };
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(drv->glyphs.size(), 2u);
    // One warning each for the name and for "true". The end at 5 + 6 = 11 shows that neither of
    // them has moved the text or kept (B) from being shown.
    EXPECT_EQ(count_of(log.text(), "[Warning message 6400"), 2);
    EXPECT_DOUBLE_EQ(gs().tm.e, 11);
}

TEST_F(GraphicsStateTracker, FontOperands) {
    // a font name that is no resource leaves no font; Tf with one operand too
    open(one_page("BT /F 12 Tf ET"));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(gs().font, nullptr);
    EXPECT_EQ(gs().font_id, -1);
    // The size is taken from Tf even though the font was not found.
    EXPECT_DOUBLE_EQ(gs().font_size, 12);
}

TEST_F(GraphicsStateTracker, ColourSpacesAndComponents) {
    const std::string res =
        "<< /ColorSpace << /Sep [/Separation /Spot /DeviceCMYK 21 0 R] /P [/Pattern /DeviceRGB] >>"
        " /Pattern << /P0 22 0 R >> /Shading << /Sh 23 0 R >> >>";
    const std::vector<std::string> objs = {
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>",
        "<< /PatternType 2 /Shading 23 0 R >>",
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] /Function << /FunctionType 2 /Domain [0 1] "
        "/N 1 >> >>"};
    // Like one_page, but the extra objects start at 21, the number under which the resources refer
    // to the tint function; the pattern is 22 and the shading 23.
    auto page_with = [&](const std::string &content) {
        pdf_fixture f;
        f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
        f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R /Resources " + res + " >>");
        f.put(10, stream_obj("", content));
        for (size_t i = 0; i < objs.size(); ++i) f.put(21 + static_cast<int>(i), objs[i]);
        f.set_trailer("/Root 1 0 R");
        return f.build();
    };
    struct row {
        const char *content;
        int options;
        // Which of the two colours the row looks at.
        bool stroke;
        int16_t kind;
        std::vector<double> comp;
        int csid;  // 1 an id, 0 none, 2 the page's id of the device space
        bool has_pattern;
    } rows[] = {
        {"/Sep cs", 0, false, PGX_CPS_SEPARATION, {1, 0, 0, 0}, 1, false},
        {"/DeviceCMYK CS", 0, true, PGX_CPS_DEVICECMYK, {0, 0, 0, 1}, 2, false},
        {"/Sep cs 0.5 scn", 0, false, PGX_CPS_SEPARATION, {0.5, 0, 0, 0}, 1, false},
        // without bit 12 rg is ignored, cs is not
        {"/DeviceRGB cs 0.2 0.3 0.4 rg", 0, false, PGX_CPS_DEVICERGB, {0, 0, 0, 0}, 2, false},
        {"/DeviceRGB cs 0.2 0.3 0.4 rg", PGX_OPT_COLORS, false, PGX_CPS_DEVICERGB, {0.2, 0.3, 0.4, 0}, 2, false},
        {"0.1 0.2 0.3 0.4 K", PGX_OPT_COLORS, true, PGX_CPS_DEVICECMYK, {0.1, 0.2, 0.3, 0.4}, 2, false},
        {"/Pattern cs /P0 scn", 0, false, PGX_CPS_PATTERN, {0, 0, 0, 0}, 0, true},
        {"/P cs 0.1 0.2 0.3 /P0 scn", 0, false, PGX_CPS_PATTERN, {0.1, 0.2, 0.3, 0}, 1, true},
        {"/Sh sh", PGX_OPT_COLORS, true, PGX_CPS_SHADING, {0, 0, 0, 0}, 1, false},
        {"/Sh sh", 0, true, PGX_CPS_NONE, {0, 0, 0, 0}, 0, false},
        // a name that is no colour space leaves the colour as it was
        {"/DeviceCMYK cs /Nope cs", 0, false, PGX_CPS_DEVICECMYK, {0, 0, 0, 1}, 2, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        open(page_with(r.content), r.options);
        ASSERT_EQ(run(), 0) << zep_bas_get_errmsg(core);
        const pgx_color &c = r.stroke ? gs().stroke : gs().fill;
        EXPECT_EQ(c.kind, r.kind);
        // Spaces with fewer components have zeros in the rest of the table row. The first rows
        // show the starting values set by choosing a space: 1 for the separation, 0 0 0 1 for
        // CMYK.
        for (size_t i = 0; i < r.comp.size(); ++i) EXPECT_DOUBLE_EQ(c.comp[i], r.comp[i]) << i;
        if (r.csid == 2) {
            EXPECT_EQ(c.csid, zep_opath_get_csid(od->ctx, page, 1, r.kind));
        } else {
            EXPECT_EQ(c.csid >= 0, r.csid == 1) << c.csid;
        }
        EXPECT_EQ(c.pattid >= 0, r.has_pattern) << c.pattid;
        // sh sets both colours. The row has checked the stroke, so the fill is checked here.
        if (r.kind == PGX_CPS_SHADING) {
            EXPECT_EQ(gs().fill.kind, PGX_CPS_SHADING);
        }
        close();
    }
}

TEST_F(GraphicsStateTracker, MarkedContentOutputs) {
    // /MC0 lets a BDC name its property list instead of writing it inline, which must give the
    // same MCID.
    const std::string res = "<< /Properties << /MC0 << /MCID 7 >> /OC1 << /Type /OCG /Name (L) >> >> >>";
    struct row {
        const char *content;
        std::vector<std::string> actual;
        int mcid;
        const char *tag;
        std::vector<int> skips;
    } rows[] = {
        {"/Span << /ActualText (fi) >> BDC EMC /Span << /ActualText (fi) >> BDC", {"fi", "fi"}, -1, nullptr, {0, 0}},
        {"/Span << /ActualText <FEFF00660069> >> BDC", {"fi"}, -1, nullptr, {0}},
        {"/Span << /ActualText () >> BDC", {}, -1, nullptr, {0}},
        {"/P << /MCID 3 /Sub << /MCID 9 >> >> BDC", {}, 3, "P", {0}},
        {"/H1 /MC0 BDC", {}, 7, "H1", {0}},
        // no optional-content configuration: visible
        {"/OC /OC1 BDC 1 w", {}, -1, nullptr, {0, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        open(one_page(r.content, res));
        const char *tag = nullptr;
        int mcid = -1;
        std::vector<const char *> handed;
        // A loop of its own instead of the driver's, because the MCID, the tag and the string
        // pointers themselves are checked. It keeps the driver's order: the query context sees an
        // instruction before the tracker does.
        for (;;) {
            pgx_token t = zep_pgx_page_get_instr(page);
            if (t == PGX_TOK_EOF) break;
            if (t == TOK_EMC) continue;
            // Cleared for each instruction, so that a non-null value means this one has handed out
            // a text; an empty /ActualText hands out none. mcid and tag live outside the loop and
            // keep what was last written to them.
            const char *actual = nullptr;
            ASSERT_EQ(raised(core, [&] {
                          zep_opath_eval_instr(od->ctx, page, 1, t);
                          skips.push_back(zep_pgx_gss_track_text(gss, t, nullptr, &actual, &mcid, &tag, nullptr));
                      }),
                      0)
                << zep_bas_get_errmsg(core);
            if (actual) handed.push_back(actual);
        }
        ASSERT_EQ(handed.size(), r.actual.size());
        // Compares the characters, since one side is a std::string. The strings are read after the
        // whole page has been played, so they have to outlive the instruction that gave them.
        for (size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i], r.actual[i]);
        // the same text is handed out as the same string
        if (handed.size() == 2) {
            // Here both sides are plain pointers, so this compares addresses, not characters.
            EXPECT_EQ(handed[0], handed[1]);
        }
        EXPECT_EQ(mcid, r.mcid);
        if (r.tag) {
            ASSERT_NE(tag, nullptr);
            EXPECT_STREQ(tag, r.tag);
        }
        EXPECT_EQ(skips, r.skips);
        close();
    }
}

// A graphics state's /Font registers the font with the query context and
// selects it with its size.
TEST_F(GraphicsStateTracker, ExtGStateFontSelectsTheFont) {
    // The empty dictionary only fills number 20, so that the font becomes object 21, as /G1
    // expects.
    open(one_page("/G0 gs /G1 gs", "<< /ExtGState << /G0 << /LW 2 >> /G1 << /Font [21 0 R 12] >> >> >>",
                  {"<< >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    ASSERT_EQ(drv->run(1), 0);  // no Font entry: nothing
    EXPECT_EQ(gs().font, nullptr);
    ASSERT_EQ(drv->run(), 0) << zep_bas_get_errmsg(core);
    EXPECT_DOUBLE_EQ(gs().font_size, 12);
    // The first font registered with the query context gets id 0.
    EXPECT_EQ(gs().font_id, 0);
    ASSERT_NE(gs().font, nullptr);
    EXPECT_STREQ(gs().font->fontname.get(), "Helvetica");
}

TEST_F(GraphicsStateTracker, XObjectsWithoutConfigurationAreVisible) {
    open(one_page("/F Do", "<< /XObject << /F 20 0 R >> >>",
                  {form("", "/BBox [0 0 1 1] /OC << /Type /OCG /Name (x) >>")}));
    EXPECT_EQ(run(), 0);
    // Checks that neither Do nor anything after it was reported as skipped, whatever the number of
    // instructions.
    EXPECT_EQ(std::count(skips.begin(), skips.end(), 1), 0);
}

TEST_F(GraphicsStateTracker, SwitchingTheContentStream) {
    open(one_page("q 2 0 0 2 5 5 cm q 3 w"));
    ASSERT_EQ(run(), 0);
    // The page's state and two open q, so that the switch has states to drop.
    ASSERT_EQ(depth(), 3);
    const bas_matrix m = {1, 0, 0, 1, 100, 200};
    pgx_page_parms parms{1, 0, 4, 0.0, 1000, nullptr};
    const imx_page *ip = zep_imx_get_page(od->doc.imx, 1);
    zep_pgx_gss_switch_content_stream(gss, page, ip, &parms, &m);
    EXPECT_EQ(depth(), 1);
    EXPECT_DOUBLE_EQ(gs().ctm.a, 1);
    // The matrix replaces the old CTM and is not combined with it: on top of the scale 2 and shift
    // 5 the result would have been 100 * 2 + 5 = 205.
    EXPECT_DOUBLE_EQ(gs().ctm.e, 100);
    EXPECT_DOUBLE_EQ(gs().ctm.f, 200);
    EXPECT_DOUBLE_EQ(gs().line_width, 1);
    // The clip box is the page's own again: its right edge is not moved by the 100 of the matrix.
    EXPECT_DOUBLE_EQ(gs().clip.box.ur.x, 612);
}

TEST_F(GraphicsStateTracker, EmptyTestOfARegion) {
    const bas_box region = {{100, 100}, {200, 200}};
    struct row {
        bas_box box;
        int flags;
        int expected;
    } rows[] = {
        {{{0, 0}, {50, 50}}, PGX_VO_RECTANGLE | PGX_VO_FILL, 1},      // elsewhere
        {{{150, 150}, {300, 300}}, PGX_VO_RECTANGLE | PGX_VO_FILL, 0},  // overlaps
        {{{50, 50}, {250, 250}}, PGX_VO_RECTANGLE | PGX_VO_STROKE, 1},  // outline around it
        {{{50, 50}, {250, 250}}, PGX_VO_RECTANGLE | PGX_VO_FILL, 0},
    };
    for (const row &r : rows) {
        // A fresh tracker for each row, since the flag starts at 1 and a row that finds paint in
        // the region sets it to 0.
        open(one_page(""), 0, 1000, &region);
        zep_pgx_gss_set_emptyflag(gss, &r.box, nullptr, nullptr, r.flags);
        EXPECT_EQ(zep_pgx_gss_get_emptyflag(gss), r.expected) << r.box.ll.x << " " << r.flags;
        close();
    }
    // an image: the unit square by the CTM; turned, it is tested as a path
    open(one_page("q 50 0 0 50 120 120 cm Q q 60 60 -60 60 50 -10 cm Q 100 100 -100 100 150 0 cm"), 0, 1000,
         &region);
    // q and the first cm: the unit square becomes 120 to 170 both ways, inside the region. No
    // image is drawn; the test only needs the CTM.
    run(2);
    zep_pgx_gss_set_image_emptyflag(gss, &gs());
    EXPECT_EQ(zep_pgx_gss_get_emptyflag(gss), 0);
    // Set back by hand, because the next check expects the flag to stay 1 and the one before has
    // cleared it.
    gss->empty_flag = 1;
    // The corners are (50, -10), (110, 50), (50, 110) and (-10, 50). The box reaches 110 and so
    // overlaps the region, but the upper right edge lies on x + y = 160, short of the region's
    // nearest corner, where the sum is 200.
    run(3);  // a diamond whose box touches the region, but not its shape
    zep_pgx_gss_set_image_emptyflag(gss, &gs());
    EXPECT_EQ(zep_pgx_gss_get_emptyflag(gss), 1);
    // The corners are now (150, 0), (250, 100), (150, 200) and (50, 100), which takes in points of
    // the region such as (150, 150).
    run();  // a diamond over the region
    zep_pgx_gss_set_image_emptyflag(gss, &gs());
    EXPECT_EQ(zep_pgx_gss_get_emptyflag(gss), 0);
    // a filled path painted over the region while the flag is 1
    close();
    // The slanted side lies on x + y = 390, so the region's corner (100, 100) is inside the
    // triangle. Here the flag is cleared by playing the path itself, without a direct call.
    open(one_page("90 90 m 300 90 l 90 300 l f"), PGX_OPT_VECTOR, 1000, &region);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(zep_pgx_gss_get_emptyflag(gss), 0);
}

}  // namespace
