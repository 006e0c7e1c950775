// Font resources: the facts of a font registered by Tf or by the page
// parser, the engine switch, and the metrics of the fully loaded font.
#include <gtest/gtest.h>

#include <string>

#include "fonts/fnt_font.h"
#include "opath/opx_font.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_nav.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_test.h"

namespace {

// One page drawing with the fonts of objects 4 and 5.
std::string doc(const std::string &content) {
    // Object numbers follow the order of the add calls, and the references in the text rely on it:
    // catalog 1, page tree 2, page 3, the two fonts 4 and 5, descriptor 6, content 7, font file 8.
    // A call put in between would shift the later numbers.
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 7 0 R "
          "/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> >>");
    f.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sans /FontDescriptor 6 0 R >>");
    f.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique >>");
    f.add("<< /Type /FontDescriptor /FontName /ABCDEF+Sans /Flags 32 /CapHeight 700 /ItalicAngle -12 "
          "/FontFile2 8 0 R >>");
    f.add_stream("<< >>", content);
    // These bytes are no usable font program, yet "embedded" is expected to be 1 for F1, so that
    // answer must come from the /FontFile2 entry and not from loading the font.
    f.add_stream("<< >>", "not a font");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

class OpathFontResources : public core_fixture {
protected:
    static opath_rctx *rctx(imx_opath *ctx) { return static_cast<opath_rctx *>(zep_opath_get_rctx(ctx)); }
    static opath_font_s *record(imx_opath *ctx, int id) {
        return static_cast<opath_font_s *>(zep_opath_res_mgrs[OPATH_RES_FN].get_by_id(rctx(ctx)->mgr, id));
    }
    static int count(imx_opath *ctx) {
        // The manager pointer can still be null when nothing has been registered, which counts as
        // zero fonts here.
        opath_rctx *r = rctx(ctx);
        return r->mgr ? zep_opath_res_mgrs[OPATH_RES_FN].count(r->mgr) : 0;
    }
    // Gives one attribute as text. A number goes through std::to_string, which would print -12 as
    // "-12.000000", so the tests compare numbers through out.number instead. When the getter
    // refuses the attribute, *type is left as it was.
    static std::string text(const opath_font_s *r, const char *attribute, int *type = nullptr) {
        opath_result out{};
        if (!fn_getter(r, &out, attribute)) return "(not handled)";
        if (type) *type = out.type;
        return out.text ? out.text : std::to_string(out.number);
    }
};

TEST_F(OpathFontResources, FactsOfTheFontsATextUses) {
    opath_doc d(core, doc("BT /F1 12 Tf (a) Tj /F2 10 Tf (b) Tj /F1 9 Tf ET"));
    ASSERT_EQ(d.bind_result, 0);
    ASSERT_EQ(raised(core, [&] { opath_collect_pg_hlres(rctx(d), 0); }), 0);
    // Ids go by first use: F1 gets 0 and F2 gets 1, and the second Tf with F1 adds no record.
    ASSERT_EQ(count(d), 2);
    const opath_font_s *sans = record(d, 0);
    int type = 0;
    EXPECT_EQ(text(sans, "name", &type), "Sans");
    EXPECT_EQ(type, OPATH_NAME);
    EXPECT_EQ(text(sans, "fullname"), "ABCDEF+Sans");
    EXPECT_EQ(text(sans, "type", &type), "TrueType");
    EXPECT_EQ(type, OPATH_STRING);
    opath_result out{};
    ASSERT_TRUE(fn_getter(sans, &out, "embedded"));
    EXPECT_EQ(out.type, OPATH_BOOLEAN);
    EXPECT_EQ(out.number, 1);
    ASSERT_TRUE(fn_getter(sans, &out, "capheight"));
    EXPECT_EQ(out.number, 700);
    ASSERT_TRUE(fn_getter(sans, &out, "italicangle"));
    EXPECT_EQ(out.number, -12);
    // the engine resolves anything else inside the font dictionary
    EXPECT_EQ(text(sans, "FontDescriptor/Flags"), "(not handled)");

    const opath_font_s *helv = record(d, 1);
    EXPECT_EQ(text(helv, "name"), "Helvetica-Oblique");
    // out still holds -12 from the italic angle, so the 0 expected next has to be written by the
    // getter.
    ASSERT_TRUE(fn_getter(helv, &out, "embedded"));
    EXPECT_EQ(out.number, 0);
    ASSERT_TRUE(fn_getter(helv, &out, "capheight"));
    EXPECT_EQ(out.number, 718);  // from the standard font's metrics
}

// The page parser registers its fonts and hands over the metrics of its
// full load; the font engine switched off registers nothing.
TEST_F(OpathFontResources, RegistrationAndFontData) {
    // Bit n of the mask switches the engine for resource kind n. The second pass clears just the
    // font bit of 255.
    for (int engines : {255, 255 & ~(1 << OPATH_RES_FN)}) {
        SCOPED_TRACE(engines);
        opath_ctl ctl;
        zep_imx_init_opathctl(&ctl);
        ctl.engines = engines;
        opath_doc d(core, doc(""), 2, [](imx_doc_props &) {}, &ctl);
        ASSERT_EQ(d.bind_result, 0);
        // Neither pass expects -2, so an id that was never assigned differs from the -1 of a
        // refused registration.
        int id = -2;
        ASSERT_EQ(raised(core, [&] {
                      // The source must stand at the font dictionary before it is registered. A
                      // failing ASSERT leaves only the lambda, after which id is still -2 and the
                      // checks below fail too.
                      ASSERT_TRUE(zep_imx_src_goto_obj(d.doc.imx, 4));
                      id = zep_imx_opath_add_font_resource(d, 4);
                  }),
                  0);
        if (engines != 255) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(count(d), 0);
            continue;
        }
        ASSERT_EQ(id, 0);
        fnt_font loaded;
        zep_fnt_init_font(core, &loaded);
        // The descriptor says 700 and -12, so reading back 650 and -9.5 shows that the loaded
        // font's metrics win over the dictionary's.
        loaded.cap_height = 650;
        loaded.ascender = 900;
        loaded.italic_angle = -9.5;
        zep_imx_opath_set_font_data(d, id, &loaded);
        opath_result out{};
        ASSERT_TRUE(fn_getter(record(d, id), &out, "capheight"));
        EXPECT_EQ(out.number, 650);
        ASSERT_TRUE(fn_getter(record(d, id), &out, "ascender"));
        EXPECT_EQ(out.number, 900);
        ASSERT_TRUE(fn_getter(record(d, id), &out, "italicangle"));
        EXPECT_EQ(out.number, -9.5);
        // the same dictionary keeps its id
        ASSERT_TRUE(zep_imx_src_goto_obj(d.doc.imx, 4));
        EXPECT_EQ(zep_imx_opath_add_font_resource(d, 4), 0);
    }
}

}  // namespace
