// The appearance stream an annotation shows: what makes it unusable, the
// escaping of its state name, and the three outputs.
#include <gtest/gtest.h>

#include <string>

#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_transp.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"

namespace {

class ImxAnnotAppearance : public core_fixture {};

// Catalog 1, pages 2, annotation 3, appearance streams 4 and 5.
std::string annot_doc(const std::string &annot, const std::string &ap4 = "/BBox [0 0 10 20]",
                      const std::string &ap5 = "/BBox [0 0 30 30]") {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    f.add(annot);
    f.add_stream("<< /Subtype /Form " + ap4 + " >>", "q Q");
    f.add_stream("<< /Subtype /Form " + ap5 + " >>", "q Q");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

struct ap_case {
    const char *what;
    std::string annot;
    std::string ap4;
    int expected;   // 1 found, 0 unusable
    double box_w;   // width of the transformed box when found
};

TEST_F(ImxAnnotAppearance, CaseTable) {
    const std::string rect = "/Rect [0 0 50 50] ";
    const ap_case cases[] = {
        {"plain", "<< " + rect + "/AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 1, 10},
        {"missing Rect", "<< /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 0, 0},
        {"degenerated Rect", "<< /Rect [0 0 50 0] /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 0, 0},
        {"hidden (F 2)", "<< " + rect + "/F 2 /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 0, 0},
        {"NoView (F 32)", "<< " + rect + "/F 32 /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 0, 0},
        {"print flag only (F 4)", "<< " + rect + "/F 4 /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 1, 10},
        {"AS Off without that state", "<< " + rect + "/AS /Off /AP << /N << /On 4 0 R >> >> >>", "/BBox [0 0 10 20]",
         0, 0},
        {"AS On", "<< " + rect + "/AS /On /AP << /N << /On 4 0 R /Off 5 0 R >> >> >>", "/BBox [0 0 10 20]", 1, 10},
        {"no AP", "<< " + rect + ">>", "/BBox [0 0 10 20]", 0, 0},
        {"BBox missing", "<< " + rect + "/AP << /N 4 0 R >> >>", "", 0, 0},
        {"BBox [0 0 10 0]", "<< " + rect + "/AP << /N 4 0 R >> >>", "/BBox [0 0 10 0]", 0, 0},
        // unescaped, "A/B" would lead to /A's /B (object 5, 30 wide)
        {"AS name with a slash", "<< " + rect + "/AS /A#2fB /AP << /N << /A << /B 5 0 R >> /A#2fB 4 0 R >> >> >>",
         "/BBox [0 0 10 20]", 1, 10},
        {"AS name with a bracket", "<< " + rect + "/AS /A#5b0#5d /AP << /N << /A [5 0 R] /A#5b0#5d 4 0 R >> >> >>",
         "/BBox [0 0 10 20]", 1, 10},
        {"AS not a name", "<< " + rect + "/AS (On) /AP << /N << /On 4 0 R >> >> >>", "/BBox [0 0 10 20]", 0, 0},
        {"AS name with a hash", "<< " + rect + "/AS /A#232f /AP << /N << /A#2f 5 0 R /A#232f 4 0 R >> >> >>",
         "/BBox [0 0 10 20]", 1, 10},
        // the entries are read in one pass: order and repeats as a search sees them
        {"AP and F before Rect", "<< /AP << /N 4 0 R >> /F 4 " + rect + ">>", "/BBox [0 0 10 20]", 1, 10},
        {"first of two Rects", "<< /Rect [0 0 50 0] /AP << /N 4 0 R >> " + rect + ">>", "/BBox [0 0 10 20]", 0, 0},
        {"first of two Fs", "<< " + rect + "/F 4 /AP << /N 4 0 R >> /F 2 >>", "/BBox [0 0 10 20]", 1, 10},
        {"first of two APs", "<< " + rect + "/AP << /N 4 0 R >> /AP << /N 5 0 R >> >>", "/BBox [0 0 10 20]", 1, 10},
        {"null Rect", "<< /Rect null /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 0, 0},
        {"null F", "<< " + rect + "/F null /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 1, 10},
        {"stray value before AP", "<< " + rect + "5 /AP << /N 4 0 R >> >>", "/BBox [0 0 10 20]", 1, 10},
        {"key without value", "<< " + rect + "/AP << /N 4 0 R >> /X >>", "/BBox [0 0 10 20]", 1, 10},
        // no appearance entry: answered from the one pass where nothing can raise
        {"link without AP", "<< " + rect + "/F 4 /Border [0 0 0] /A << /S /GoTo /D (x) >> /C [1 0 0] >>",
         "/BBox [0 0 10 20]", 0, 0},
        {"no AP, Rect of five numbers", "<< /Rect [0 0 50 50 7] >>", "/BBox [0 0 10 20]", 0, 0},
        {"no AP, AS", "<< " + rect + "/AS /On >>", "/BBox [0 0 10 20]", 0, 0},
        {"no AP, Rect by reference", "<< /Rect 9 0 R >>", "/BBox [0 0 10 20]", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        imx_opened d(core, annot_doc(c.annot, c.ap4));
        ASSERT_EQ(d.err, 0) << d.msg;
        int result = -1;
        bas_rect box{};
        ASSERT_EQ(raised(core, [&] {
                      zep_imx_src_goto_obj(d.imx, 3);
                      result = zep_imx_goto_annot_appearance_stream(d.imx, nullptr, nullptr, &box);
                  }),
                  0);
        EXPECT_EQ(result, c.expected);
        if (result == 1) {
            EXPECT_DOUBLE_EQ(box.urx - box.llx, c.box_w);
        }
    }
}

// A rotated /Matrix: the normalised /Rect, the matrix as read and the
// axis-parallel box of the transformed /BBox; the tokenizer is left on the
// appearance stream's dictionary.
TEST_F(ImxAnnotAppearance, RotatedMatrixOutputs) {
    imx_opened d(core, annot_doc("<< /Rect [100 100 50 40] /AP << /N 4 0 R >> >>",
                                 "/BBox [0 0 10 20] /Matrix [0 1 -1 0 5 0]"));
    ASSERT_EQ(d.err, 0) << d.msg;
    bas_rect rect{}, box{};
    bas_matrix m{};
    int result = -1;
    ASSERT_EQ(raised(core, [&] {
                  zep_imx_src_goto_obj(d.imx, 3);
                  result = zep_imx_goto_annot_appearance_stream(d.imx, &rect, &m, &box);
              }),
              0);
    ASSERT_EQ(result, 1);
    EXPECT_DOUBLE_EQ(rect.llx, 50);
    EXPECT_DOUBLE_EQ(rect.lly, 40);
    EXPECT_DOUBLE_EQ(rect.urx, 100);
    EXPECT_DOUBLE_EQ(rect.ury, 100);
    EXPECT_DOUBLE_EQ(m.a, 0);
    EXPECT_DOUBLE_EQ(m.b, 1);
    EXPECT_DOUBLE_EQ(m.c, -1);
    EXPECT_DOUBLE_EQ(m.d, 0);
    EXPECT_DOUBLE_EQ(m.e, 5);
    // x' = -y + 5, y' = x over [0 10] x [0 20]
    EXPECT_DOUBLE_EQ(box.llx, -15);
    EXPECT_DOUBLE_EQ(box.lly, 0);
    EXPECT_DOUBLE_EQ(box.urx, 5);
    EXPECT_DOUBLE_EQ(box.ury, 10);
    EXPECT_EQ(zep_imx_src_ctok(d.imx), IMX_TK_DICT_BEGIN);
    EXPECT_EQ(raised(core, [&] { EXPECT_EQ(zep_imx_src_search_dict(d.imx, "Matrix"), 1); }), 0);
}

// A malformed /Rect is an error, not an unusable annotation, with or
// without an appearance entry; so is a flag word that is no number.
TEST_F(ImxAnnotAppearance, MalformedRectRaises) {
    const struct {
        const char *annot;
        int error;
    } cases[] = {{"<< /Rect 5 /AP << /N 4 0 R >> >>", IMX_E_TOKEN_EXPECTED_FILE_4350},
                 {"<< /Rect [0 0 /X 5] /AP << /N 4 0 R >> >>", IMX_E_NUMERIC_VALUE_EXPECTED},
                 {"<< /Rect 5 >>", IMX_E_TOKEN_EXPECTED_FILE_4350},
                 {"<< /Rect [0 0 /X 5] >>", IMX_E_NUMERIC_VALUE_EXPECTED},
                 {"<< /Rect [0 0 50 [50]] >>", IMX_E_NUMERIC_VALUE_EXPECTED},
                 {"<< /Rect [0 0 50 50] /F /Print >>", IMX_E_INTEGER_VALUE_EXPECTED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.annot);
        imx_opened d(core, annot_doc(c.annot));
        ASSERT_EQ(d.err, 0) << d.msg;
        EXPECT_EQ(raised(core, [&] {
                      zep_imx_src_goto_obj(d.imx, 3);
                      zep_imx_goto_annot_appearance_stream(d.imx, nullptr, nullptr, nullptr);
                  }),
                  c.error);
    }
}

// A broken entry behind the ones read: an unusable annotation answers before
// reaching it, a usable one meets the error when it reads on.
TEST_F(ImxAnnotAppearance, BrokenEntryBehind) {
    const struct {
        const char *annot;
        int error;
        int expected;
    } cases[] = {{"<< /Rect [0 0 50 0] /AP << /N 4 0 R >> /X [ ) ] >>", 0, 0},
                 {"<< /Rect [0 0 50 50] /AP << /N 4 0 R >> /X [ ) ] >>", IMX_E_ILLEGAL_TOKEN_FILE, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.annot);
        imx_opened d(core, annot_doc(c.annot));
        ASSERT_EQ(d.err, 0) << d.msg;
        int result = -1;
        EXPECT_EQ(raised(core, [&] {
                      zep_imx_src_goto_obj(d.imx, 3);
                      result = zep_imx_goto_annot_appearance_stream(d.imx, nullptr, nullptr, nullptr);
                  }),
                  c.error);
        EXPECT_EQ(result, c.expected);
    }
}

}  // namespace
