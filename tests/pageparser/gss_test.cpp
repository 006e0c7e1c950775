// The graphics-state tracker driven as the engine's content loop will drive
// it: instructions pulled from a page, forms entered on Do, their ends passed
// as token 86, EMC closing artifacts.
#include <memory>
#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_gss.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_page.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

const pgx_token TOK_EMC = zep_pgx_scn_str2token("EMC");

std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page (object 3, contents 10) with its resources; forms from 20 on.
std::string one_page(const std::string &content, const std::string &resources = "",
                     const std::vector<std::string> &forms = {}) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R" +
                 (resources.empty() ? "" : " /Resources " + resources) + " >>");
    f.put(10, stream_obj("", content));
    for (size_t i = 0; i < forms.size(); ++i) f.put(20 + static_cast<int>(i), forms[i]);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

std::string form(const std::string &data, const std::string &extra = "/BBox [0 0 100 100]") {
    return stream_obj("/Type /XObject /Subtype /Form " + extra, data);
}

class GraphicsStateTracker : public core_fixture {
protected:
    void SetUp() override { zep_pgx_register_errtab(core); }
    void TearDown() override {
        zep_pgx_gss_delete(gss);
        if (page) zep_pgx_page_delete(page);
    }

    std::unique_ptr<imx_opened> doc;
    pgx_page *page = nullptr;
    pgx_gss *gss = nullptr;
    std::vector<int> skips;  // per instruction tracked

    void open(const std::string &pdf, int options = 0, int max_count = 1000) {
        doc = std::make_unique<imx_opened>(core, pdf);
        ASSERT_EQ(doc->err, 0) << doc->msg;
        const imx_page *ip = zep_imx_get_page(*doc, 1);
        ASSERT_NE(ip, nullptr);
        ASSERT_EQ(raised(core, [&] { page = zep_pgx_page_new(*doc, ip); }), 0) << zep_bas_get_errmsg(core);
        pgx_page_parms parms{1, options, 4, 0.0, max_count, nullptr};
        ASSERT_EQ(raised(core, [&] { gss = zep_pgx_gss_new(*doc, nullptr, page, ip, &parms, nullptr); }), 0)
            << zep_bas_get_errmsg(core);
    }

    // Plays the content loop to the end of the page (or to stop_after
    // instructions); returns the first error an instruction raised.
    int run(int stop_after = 1 << 30) {
        int first_error = 0;
        for (int n = 0; n < stop_after; ++n) {
            pgx_token t = zep_pgx_page_get_instr(page);
            if (t == PGX_TOK_EOF) break;
            int err = raised(core, [&] {
                if (t == PGX_TOK_Do) {
                    imx_fileloc loc;
                    if (zep_pgx_page_enter_xobj(page, nullptr, &loc) == PGX_XOBJ_FORM)
                        zep_pgx_gss_set_xo_patt_matrix(gss, &loc, 0);
                } else if (t == TOK_EMC) {
                    if (zep_pgx_gss_is_artifact(gss)) zep_pgx_gss_set_artifact_state(gss, -1);
                } else {
                    skips.push_back(zep_pgx_gss_track_text(gss, t));
                }
            });
            if (err && !first_error) first_error = err;
        }
        return first_error;
    }
    pgx_gstate &gs() { return *zep_pgx_gss_gstate(gss); }
    int depth() { return zep_bas_vtr_size(gss->stack); }
};

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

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
        log_file log(core, "warning=1");
        open(one_page(r.content, "<< /XObject << /F 20 0 R >> >>", {form(r.form)}));
        EXPECT_EQ(run(), 0);
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "[Warning message 6508"), r.w6508);
        EXPECT_EQ(count_of(text, "[Warning message 6526"), r.w6526);
        EXPECT_EQ(depth(), r.depth);
        EXPECT_DOUBLE_EQ(gs().line_width, r.line_width);
        EXPECT_EQ(gs().xobject, 0);
        TearDown();
        gss = nullptr;
        page = nullptr;
    }
}

TEST_F(GraphicsStateTracker, FormMatrixAndClipBox) {
    open(one_page("2 0 0 2 0 0 cm /F Do", "<< /XObject << /F 20 0 R >> >>",
                  {form("", "/BBox [0 0 10 10] /Matrix [1 0 0 1 5 5]")}));
    ASSERT_EQ(run(2), 0);  // cm, Do
    EXPECT_EQ(gs().xobject, 1);
    EXPECT_DOUBLE_EQ(gs().ctm.e, 10);
    EXPECT_DOUBLE_EQ(gs().ctm.a, 2);
    EXPECT_EQ(gs().clip.flags & 1, 1);
    EXPECT_DOUBLE_EQ(gs().clip.box.ll.x, 10);
    EXPECT_DOUBLE_EQ(gs().clip.box.ur.y, 30);
    run();
    EXPECT_EQ(depth(), 1);
    EXPECT_DOUBLE_EQ(gs().ctm.e, 0);
}

TEST_F(GraphicsStateTracker, FormWithoutBBoxRaises) {
    open(one_page("/F Do", "<< /XObject << /F 20 0 R >> >>", {form("1 w", "")}));
    EXPECT_EQ(run(1), IMX_E_PDF_FORMAT_ERROR);
    EXPECT_EQ(depth(), 1);
}

TEST_F(GraphicsStateTracker, TextStateOperators) {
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
    run(2);                          // Tm, Td: (10, 5) in a matrix scaled 2 and 3
    EXPECT_DOUBLE_EQ(gs().tlm.e, 20);
    EXPECT_DOUBLE_EQ(gs().tlm.f, 15);
    run(1);  // TD sets the leading to 7
    EXPECT_DOUBLE_EQ(gs().leading, 7);
    EXPECT_DOUBLE_EQ(gs().tm.e, 22);
    EXPECT_DOUBLE_EQ(gs().tm.f, -6);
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
        TearDown();
        gss = nullptr;
        page = nullptr;
    }
    log_file log(core, "warning=1");
    open(one_page("0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 sc 0.25 SCN 1 0 0 rg"), PGX_OPT_COLORS);
    EXPECT_EQ(run(2), 0);
    EXPECT_EQ(count_of(log.text(), "[Warning message 6000"), 1);
    EXPECT_DOUBLE_EQ(gs().fill.comp[0], 0.1);
    EXPECT_DOUBLE_EQ(gs().fill.comp[7], 0.8);
    EXPECT_DOUBLE_EQ(gs().stroke.comp[0], 0.25);
    // without a document there is no colour-space id
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(gs().fill.kind, 104);
    EXPECT_EQ(gs().fill.csid, -1);
    EXPECT_DOUBLE_EQ(gs().fill.comp[0], 1);
}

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
        {"/F Do /P BMC 3 w", 0, {1, 0, 0, 0, 0}, false},
        {"/Artifact BMC", 0, {1}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.content);
        skips.clear();
        open(one_page(r.content, "<< /XObject << /F 20 0 R >> >>", {form("/Artifact BMC 5 w")}), r.options);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(skips, r.skips);
        EXPECT_EQ(zep_pgx_gss_is_artifact(gss), r.artifact_at_end ? 1 : 0);
        TearDown();
        gss = nullptr;
        page = nullptr;
    }
}

TEST_F(GraphicsStateTracker, VectorGeometryFollowsTheCtm) {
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

}  // namespace
