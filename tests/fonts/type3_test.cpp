// Type 3 fonts: the leading d1 of glyph procedures, the font matrix scale,
// the glyph-box correction on a fixture document, and the size scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fonts/fnt_errnum.h"
#include "fonts/fnt_type3.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_test.h"

namespace {

class Type3Font : public core_fixture {};

// d1 takes six numbers, and the last four are the box: 500 0 -10.5 -20 450 700.25 gives -10.5,
// -20, 450, 700.25. Five or seven numbers, or another operator in front, give 0.
TEST_F(Type3Font, LeadingD1) {
    struct row {
        const char *proc;
        int found;
        double box[4];
    };
    const row rows[] = {
        {"500 0 0 0 450 700 d1 0 0 m", 1, {0, 0, 450, 700}},
        {"  500 0 -10.5 -20 450 700.25\nd1", 1, {-10.5, -20, 450, 700.25}},
        {"0 0 d0 0 0 450 700 d1", 0, {}},
        {"500 0 0 0 450 d1", 0, {}},
        {"500 0 0 0 450 700 800 d1", 0, {}},
        {"q 500 0 0 0 450 700 d1", 0, {}},
        {"", 0, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.proc);
        double box[4] = {};
        EXPECT_EQ(fnt_get_glyph_d1(core, r.proc, std::strlen(r.proc), box, 0), r.found);
        if (r.found) {
            for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(box[i], r.box[i]);
        }
    }
    // the procedure ends at a NUL byte
    const std::string nul("500 0 0 0 450\0 700 d1", 21);
    double box[4];
    // Read past the NUL, the text would hold six numbers and a d1 and be found, so 0 shows that
    // the scan stops there.
    EXPECT_EQ(fnt_get_glyph_d1(core, nul.data(), nul.size(), box, 0), 0);
}

// The result is the absolute value times 1000, so -0.00048828 gives 0.48828, up to a limit of
// 2147483647 / 10. NaN gives 0.
TEST_F(Type3Font, XScaleSaturates) {
    EXPECT_DOUBLE_EQ(fnt_type3_xscale(0.001), 1.0);
    EXPECT_DOUBLE_EQ(fnt_type3_xscale(-0.00048828), 0.48828);  // not rounded to 0.5
    EXPECT_DOUBLE_EQ(fnt_type3_xscale(1e300), 214748364.7);
    EXPECT_DOUBLE_EQ(fnt_type3_xscale(std::numeric_limits<double>::infinity()), 214748364.7);
    EXPECT_DOUBLE_EQ(fnt_type3_xscale(std::nan("")), 0.0);
}

TEST_F(Type3Font, SizeScale) {
    fnt_font f;
    zep_fnt_init_font(core, &f);
    zep_fnt_calc_type3_fsscale(&f, 0, 0.001, 600, 1000, 800);  // wide, high box
    EXPECT_DOUBLE_EQ(f.size_scale, 0.8);
    zep_fnt_calc_type3_fsscale(&f, 1, 0.001, 600, 0, 0);  // no box: the largest width
    EXPECT_DOUBLE_EQ(f.size_scale, 0.6);
    zep_fnt_calc_type3_fsscale(&f, 0, 0.001, 600, 0, 0);  // all widths equal
    // 0.6 * 1.66666666 is 0.999999996, and the 1e-12 tolerance tells it from exactly 1.
    EXPECT_NEAR(f.size_scale, 0.6 * 1.66666666, 1e-12);
    zep_fnt_calc_type3_fsscale(&f, 1, 0.001, -1e18, 0, 0);  // no positive width
    EXPECT_DOUBLE_EQ(f.size_scale, 0.0);
}

// Glyph procedures: a, b with d1 boxes, c with d0, d with its d1 beyond the
// bytes read; a huge tail after a's d1 is never needed.
std::string type3_doc(const char *bbox, const char *matrix) {
    pdf_fixture f = opath_base_doc("/F 3 0 R");
    // The font is object 3 and the streams below become 4 to 7 in the order they are added, so
    // that order must match these references. /e is a bare number, not a reference.
    f.add(std::string("<< /Type /Font /Subtype /Type3 /FontBBox ") + bbox + " /FontMatrix " + matrix +
          " /CharProcs << /a 4 0 R /b 5 0 R /c 6 0 R /d 7 0 R /e 8 >> >>");
    f.add_stream("<< >>", "500 0 0 -10 450 700 d1 " + std::string(100000, 'x'));
    f.add_stream("<< >>", "300 0 0 0 250 500 d1");
    f.add_stream("<< >>", "300 0 d0");
    // Had this box been read, the corrected size would reach 2000 rather than stay at 450 by 710.
    f.add_stream("<< >>", std::string(FNT_T3_PROC_PREFIX + 10, ' ') + "900 0 0 0 2000 2000 d1");
    return f.build();
}

// In the first row the joined boxes of a and b, 450 wide and 700 - (-10) = 710 high, replace the
// 1000 by 1000 FontBBox. An empty FontBBox, or one of 400 by 600 that is smaller than the glyphs'
// box, is kept and the call returns 0.
TEST_F(Type3Font, GlyphBoxCorrection) {
    zep_fnt_register_errtab(core);
    struct row {
        const char *bbox, *matrix;
        int corrected;
        double xs, ys, w, h;
    };
    const row rows[] = {
        {"[0 0 1000 1000]", "[0.001 0 0 0.001 0 0]", 1, 1.0, 0.001, 450, 710},
        {"[0 0 0 0]", "[0.00048828 0 0 0.00048828 0 0]", 0, 0.48828, 0.00048828, 0, 0},
        {"[0 0 400 600]", "[99999999999 0 0 2 0 0]", 0, 214748364.7, 2, 400, 600},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.bbox);
        opath_doc d(core, type3_doc(r.bbox, r.matrix));
        fnt_font f;
        zep_fnt_init_font(core, &f);
        double xs = 1, ys = 1, w = 0, h = 0;
        // Matches no expected result, so a call that raises before returning cannot look like a 0.
        int res = -1;
        EXPECT_EQ(raised(core, [&] { res = zep_fnt_parse_type3_font(&f, d, "objects[3]", &xs, &ys, &w, &h); }), 0)
            << zep_bas_get_errmsg(core);
        EXPECT_EQ(res, r.corrected);
        EXPECT_DOUBLE_EQ(xs, r.xs);
        EXPECT_DOUBLE_EQ(ys, r.ys);
        EXPECT_DOUBLE_EQ(w, r.w);
        EXPECT_DOUBLE_EQ(h, r.h);
    }
}

// FontMatrix and CharProcs have the wrong types and FontBBox is absent; the call returns 0 and the
// caller's preset values stand.
TEST_F(Type3Font, MissingEntriesKeepDefaults) {
    pdf_fixture f = opath_base_doc();
    f.add("<< /Type /Font /Subtype /Type3 /FontMatrix 5 /CharProcs [1 2] >>");
    opath_doc d(core, f.build());
    fnt_font font;
    zep_fnt_init_font(core, &font);
    double xs = 1, ys = 1, w = 0, h = 0;
    EXPECT_EQ(zep_fnt_parse_type3_font(&font, d, "objects[3]", &xs, &ys, &w, &h), 0);
    EXPECT_EQ(xs, 1);
    EXPECT_EQ(font.fontmatrix.a, 1);
    EXPECT_EQ(w, 0);
}

}  // namespace
