// Font types and weights, stem widths, faked metrics and derived names.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/bas_util.h"
#include "fonts/fnt_vocab.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

TEST(FontVocab, FontTypes) {
    EXPECT_EQ(zep_fnt_get_pdf_fonttype_code("CIDFontType2"), 4);
    EXPECT_EQ(zep_fnt_get_pdf_fonttype_code("Type3"), 10);
    EXPECT_EQ(zep_fnt_get_pdf_fonttype_code("Type 1"), 11);
    EXPECT_EQ(zep_fnt_get_pdf_fonttype_code("type1"), 11);  // exact comparison
    EXPECT_EQ(zep_fnt_get_pdf_fonttype_code(nullptr), 11);
    EXPECT_STREQ(zep_fnt_get_pdf_fonttype_name(9), "OpenType");
    EXPECT_STREQ(zep_fnt_get_pdf_fonttype_name(12), "*");
    EXPECT_STREQ(zep_fnt_get_pdf_fonttype_name(13), "");
    EXPECT_STREQ(zep_fnt_get_pdf_fonttype_desc(7), "Type 1 CFF (CID)");
    EXPECT_STREQ(zep_fnt_get_pdf_fonttype_desc(12), "");
}

TEST(FontVocab, WeightNames) {
    EXPECT_EQ(zep_fnt_weightname2weight("BOLD"), 700);
    EXPECT_EQ(zep_fnt_weightname2weight("Demi "), 600);
    EXPECT_EQ(zep_fnt_weightname2weight("Demi"), -1234567890);
    EXPECT_EQ(zep_fnt_weightname2weight(""), 400);
    EXPECT_EQ(zep_fnt_weightname2weight("900"), 900);
    EXPECT_STREQ(zep_fnt_weight2weightname(200), "Extralight");
    EXPECT_STREQ(zep_fnt_weight2weightname(400), "Normal");
    EXPECT_STREQ(zep_fnt_weight2weightname(900), "Heavy");
    EXPECT_EQ(zep_fnt_weight2weightname(450), nullptr);
}

// The result always lies in 0..900: the cap comes after the scaling of small
// values, and negative values count as not found.
TEST(FontVocab, CheckWeight) {
    struct row {
        int in, want;
    } rows[] = {{5, 500},    {450, 400},   {1000, 900}, {10, 900},      {9, 900},
                {1, 100},    {0, 0},       {-3, 400},   {-1000, 400},   {-1234567890, 400},
                {INT_MAX, 900}, {INT_MIN, 400}, {99, 0}, {250, 200}};
    for (const row &r : rows) EXPECT_EQ(zep_fnt_check_weight(r.in), r.want) << r.in;
    for (int w = -2000; w <= 2000; ++w) {
        int v = zep_fnt_check_weight(w);
        ASSERT_TRUE(v >= 0 && v <= 900) << w;
    }
    EXPECT_EQ(zep_fnt_macfontstyle2weight(1), 700);
    EXPECT_EQ(zep_fnt_macfontstyle2weight(2), 400);
}

TEST(FontVocab, StemWidths) {
    struct row {
        int stemv, weight;
    } rows[] = {{50, 0}, {0, 0}, {-7, 0}, {130, 600}, {51, 100}, {1000000, 900}, {INT_MAX, 900}};
    for (const row &r : rows) EXPECT_EQ(zep_fnt_stemv2weight(r.stemv), r.weight) << r.stemv;
    EXPECT_EQ(zep_fnt_weight2stemv(400), 88);
    EXPECT_EQ(zep_fnt_weight2stemv(0), 50);
    EXPECT_EQ(zep_fnt_weight2stemv(INT_MAX), INT_MAX);  // saturated, not wrapped
}

TEST(FontVocab, SaturatingConversion) {
    struct row {
        double in;
        int trunc, round;
    } rows[] = {{2.5, 2, 3},         {-2.5, -2, -3},        {0.49999999999999994, 0, 0},
                {1e300, INT_MAX, INT_MAX}, {-1e300, INT_MIN, INT_MIN}, {2147483647.9, INT_MAX, INT_MAX},
                {-2147483648.9, INT_MIN, INT_MIN}};
    for (const row &r : rows) {
        EXPECT_EQ(zep_bas_double2int(r.in), r.trunc) << r.in;
        EXPECT_EQ(zep_bas_double2int_round(r.in), r.round) << r.in;
    }
    EXPECT_EQ(zep_bas_double2int(std::nan("")), 0);
    EXPECT_EQ(zep_bas_double2int_round(std::nan("")), 0);
}

class FontNames : public core_fixture {
protected:
    fnt_font font;
    void SetUp() override { zep_fnt_init_font(core, &font); }
    void TearDown() override { zep_fnt_cleanup_font(&font); }
};

TEST_F(FontNames, FakedMetrics) {
    font.ascender = 0;
    int faked = 0;
    zep_fnt_fake_font_metrics(&font, &faked);
    EXPECT_EQ(faked, 0x1F);
    EXPECT_EQ(font.ascender, 720);
    EXPECT_EQ(font.descender, -180);
    EXPECT_EQ(font.cap_height, 670);
    EXPECT_EQ(font.x_height, 475);
    EXPECT_EQ(font.linegap, 166);
    EXPECT_EQ(font.fontbbox[0], -50);
    EXPECT_EQ(font.fontbbox[1], -180);
    EXPECT_EQ(font.fontbbox[2], 1000);
    EXPECT_EQ(font.fontbbox[3], 720);
    EXPECT_EQ(font.weight, 0);  // StdVW 0
    // bits set on entry leave their metrics alone; italic flag gives the angle
    fnt_font g;
    zep_fnt_init_font(core, &g);
    g.ascender = 1000;
    g.descr_flags = FNT_FD_ITALIC;
    g.stdvw = 130;
    faked = FNT_FAKE_DESCENDER | FNT_FAKE_LINEGAP;
    zep_fnt_fake_font_metrics(&g, &faked);
    EXPECT_EQ(g.descender, -32767);
    EXPECT_EQ(g.linegap, -32767);
    EXPECT_EQ(g.cap_height, 930);
    EXPECT_EQ(faked, FNT_FAKE_DESCENDER | FNT_FAKE_LINEGAP | FNT_FAKE_CAPHEIGHT | FNT_FAKE_XHEIGHT);
    EXPECT_EQ(g.italic_angle, -12);
    EXPECT_EQ(g.weight, 600);
    // a huge ascender from a file saturates instead of overflowing
    fnt_font h;
    zep_fnt_init_font(core, &h);
    h.ascender = INT_MAX;
    zep_fnt_fake_font_metrics(&h, nullptr);
    EXPECT_EQ(h.cap_height, zep_bas_double2int_round(INT_MAX * 0.93));
}

TEST_F(FontNames, ResourceAndFullNames) {
    struct row {
        const char *family, *fontname, *weight, *style;
        const char *resname, *fullname;
    } rows[] = {
        {"Minion", nullptr, "Regular", "Italic", "Minion,Italic", nullptr},
        {"Minion", nullptr, "Bold", nullptr, "Minion,Bold", nullptr},
        {"Minion", nullptr, "roman", "", "Minion", nullptr},
        {nullptr, "Times-Ital", nullptr, nullptr, nullptr, "Times-Italic"},
        {nullptr, "Helvet-Obl", nullptr, nullptr, nullptr, "Helvet-Oblique"},
        {nullptr, "Times-Italic", nullptr, nullptr, nullptr, nullptr},
        {nullptr, "Ital", nullptr, nullptr, nullptr, nullptr},
        {nullptr, "Foo-Bar-It", nullptr, nullptr, nullptr, "Foo-Bar-Italic"},
        {nullptr, "Foo-It", nullptr, nullptr, nullptr, nullptr},  // too short for the word
    };
    for (const row &r : rows) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        f.familyname.assign(core, r.family);
        f.fontname.assign(core, r.fontname);
        zep_fnt_create_fontnames(&f, r.weight, r.style);
        EXPECT_STREQ(f.resname.get(), r.resname) << (r.family ? r.family : r.fontname);
        EXPECT_STREQ(f.fullname.get(), r.fullname) << (r.family ? r.family : r.fontname);
    }
}

TEST_F(FontNames, NamesFromPostScriptName) {
    static const char ps[] = "Helvetica-BoldOblique";
    font.psname.reset(core, const_cast<char *>(ps));  // borrowed at entry
    zep_fnt_set_fontnames(core, &font);
    EXPECT_NE(font.psname.get(), ps);
    EXPECT_STREQ(font.psname.get(), ps);
    EXPECT_STREQ(font.fontname.get(), ps);
    EXPECT_STREQ(font.familyname.get(), "Helvetica");
}

TEST_F(FontNames, Logs) {
    log_file lf(core, "font=6");
    font.fontname.assign(core, "Test-Bold");
    font.fonttype = fnt_TrueType;
    font.weight = 700;
    zep_fnt_logg_font(&font);
    EXPECT_EQ(zep_fnt_logg_font_unicodelist(&font, 0x41), 0);
    EXPECT_EQ(zep_fnt_logg_font_unicodelist(&font, 0xE000), 1);
    EXPECT_EQ(zep_fnt_logg_font_unicodelist(&font, 0xF0000), 1);
    zep_fnt_alloc_arrays(&font, FNT_A_INTERVALS);
    for (int u = 0x6000; u <= 0x6010; ++u) zep_fnt_insert_unicode(&font, u, 10 + (u - 0x6000), 1);
    for (int u = 0x6005; u <= 0x6010; ++u) zep_fnt_insert_unicode(&font, u, 50 + (u - 0x6005), 1);
    zep_fnt_prepare_unicodetab(&font);
    zep_fnt_logg_font_mappings(&font);
    std::string t = lf.text();
    EXPECT_NE(t.find("\t\tFont name: Test-Bold\n\t\tFont type: TrueType\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\t\tweight: 700 (Bold)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("U+0041 A  "), std::string::npos) << t;
    EXPECT_NE(t.find("\t\t\trange conflict:\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\t\t\t\trange [0] shortened\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[ 1]: U+6005-U+6010: GID   50...61\n"), std::string::npos) << t;
}

}  // namespace
