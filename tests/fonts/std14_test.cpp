// The standard 14 fonts: names, metrics, the generated glyph tables checked
// against the metric-compatible URW fonts, and the encodings and widths the
// loader builds from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphname.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_std14.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/zep_test.h"

namespace {

// Holds one font record per test, set up and cleaned up around it. The tests either run the
// loader's steps through load() or call single steps on the record to check them alone.
class Std14 : public core_fixture {
protected:
    fnt_font font;
    void SetUp() override { zep_fnt_init_font(core, &font); }
    void TearDown() override { zep_fnt_cleanup_font(&font); }

    // A font without FontDescriptor and /Widths, as the loader treats it.
    int load(const char *name) {
        // The name has to be set first, as the encoding step receives nothing but the record. The
        // widths come last because they are looked up through the Unicode values the encoding put
        // into code2uni. The result is the number of codes that got a width from the font's
        // tables, 0 for an unknown name.
        font.fontname.assign(core, name);
        zep_fnt_fill_core_font_metrics(&font, zep_fnt_get_standard_font(name));
        zep_fnt_generate_corefont_encoding(&font);
        return zep_fnt_generate_corefont_widths(&font);
    }
    int width(const char *text) {
        int w = 0;
        // Plain char may be signed, and a byte above 0x7F would then become a bad index without
        // the cast.
        for (const char *p = text; *p; ++p) w += font.pdfwidths[static_cast<unsigned char>(*p)];
        return w;
    }
};

// A name is either standard or an alternative, never both, and only the exact standard names have
// an abbreviation. Comparison is case-sensitive. A subset tag is six capitals and a plus sign, and
// turns even Helvetica into an alternative; with five letters or small ones the name is unknown.
TEST(Std14Names, LookupsAreExactAndMapAlternatives) {
    struct row {
        const char *name;
        int standard, alt;
        const char *abb, *std;
    } rows[] = {
        {"Helvetica", 1, 0, "Helv", "Helvetica"},
        {"Times-BoldItalic", 1, 0, "TiBI", "Times-BoldItalic"},
        {"ZapfDingbats", 1, 0, "ZaDb", "ZapfDingbats"},
        {"Arial,Bold", 0, 1, nullptr, "Helvetica-Bold"},
        {"CourierNew,BoldItalic", 0, 1, nullptr, "Courier-BoldOblique"},
        {"Symbol,Italic", 0, 1, nullptr, "Symbol"},
        // the office programs' names, and any of these behind a subset tag
        {"ArialMT", 0, 1, nullptr, "Helvetica"},
        {"Arial-BoldItalicMT", 0, 1, nullptr, "Helvetica-BoldOblique"},
        {"ArialMT,Bold", 0, 1, nullptr, "Helvetica-Bold"},
        {"TimesNewRomanPS-ItalicMT", 0, 1, nullptr, "Times-Italic"},
        {"TimesNewRoman-BoldItalic", 0, 1, nullptr, "Times-BoldItalic"},
        {"CourierNewPS-BoldMT", 0, 1, nullptr, "Courier-Bold"},
        {"ABCDEF+TimesNewRoman,Bold", 0, 1, nullptr, "Times-Bold"},
        {"ABCDEF+Helvetica", 0, 1, nullptr, "Helvetica"},
        // other fonts of these families, and broken tags: no standard metrics
        {"ArialNarrow", 0, 0, nullptr, nullptr},
        {"Arial-Black", 0, 0, nullptr, nullptr},
        {"Arial-BoldMTX", 0, 0, nullptr, nullptr},
        {"ArialMT,", 0, 0, nullptr, nullptr},
        {"ABCDEF+Verdana", 0, 0, nullptr, nullptr},
        {"abcdef+ArialMT", 0, 0, nullptr, nullptr},
        {"ABCDE+ArialMT", 0, 0, nullptr, nullptr},
        {"ABCDEF+", 0, 0, nullptr, nullptr},
        {"helvetica", 0, 0, nullptr, nullptr},
        {"Helvetica ", 0, 0, nullptr, nullptr},
        {"", 0, 0, nullptr, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Both sides are reduced to true or false, so the functions may return any nonzero value
        // for yes.
        EXPECT_EQ(zep_fnt_is_standard_font(r.name) != 0, r.standard != 0);
        EXPECT_EQ(zep_fnt_is_alt_standard_font(r.name) != 0, r.alt != 0);
        const char *abb = zep_fnt_get_abb_std_fontname(r.name);
        // EXPECT_STREQ takes null pointers and tells them from empty strings, so rows with nullptr
        // demand a null result.
        EXPECT_STREQ(abb, r.abb);
        EXPECT_STREQ(zep_fnt_get_standard_font(r.name), r.std);
    }
}

TEST_F(Std14, HelveticaWithoutWidthsMeasuresHello) {
    EXPECT_EQ(load("Helvetica"), 149);  // every code of StandardEncoding
    EXPECT_EQ(font.encoding, bas_enc_stdenc);
    // 722 + 556 + 222 + 222 + 556, the widths of H, e, l, l and o.
    EXPECT_EQ(width("Hello"), 2278);
    EXPECT_EQ(font.pdfwidths[' '], 278);
    EXPECT_EQ(font.pdfwidths['A'], 667);
    EXPECT_EQ(font.pdfwidths[0], 250);  // no character: default width
    EXPECT_EQ(font.ascender, 718);
    EXPECT_DOUBLE_EQ(font.fontbbox[2], 2028);  // the built-in record, not the AFM's
}

TEST_F(Std14, ArialBoldIsHelveticaBold) {
    // The alternative name must lead to the metrics of the font it stands for, in the descriptor
    // values as well as in the widths.
    load("Arial,Bold");
    EXPECT_STREQ(font.psname.get(), "Helvetica-Bold");
    EXPECT_EQ(font.descr_flags, 0x40020u);
    EXPECT_EQ(font.stdvw, 166);
    EXPECT_EQ(font.encoding, bas_enc_stdenc);
    EXPECT_EQ(width("Hello"), 722 + 556 + 278 + 278 + 611);
}

// These two fonts have codes of their own: 0x22 is U+2200 in Symbol, where StandardEncoding has
// the quotation mark.
TEST_F(Std14, SymbolAndZapfDingbatsGetTheirBuiltinCodes) {
    load("Symbol");
    EXPECT_EQ(font.glyph_count, 191);
    EXPECT_EQ(font.code2uni[0x22], 0x2200);
    EXPECT_EQ(font.code2uni[0x24], 0x2203);
    EXPECT_EQ(font.code2uni[0x41], 0x0391);
    EXPECT_EQ(font.pdfwidths[0x22], 713);
    // the tables are borrowed: the record must not free them
    EXPECT_FALSE(font.arrflags & (FNT_A_GID2UNI | FNT_A_CODEBYGID | FNT_A_WIDTHS));

    // A second record, because the fixture's one already holds Symbol; it needs its own cleanup at
    // the end. The metrics step is left out on purpose of the check: encoding and widths find the
    // glyph tables from the name alone.
    fnt_font z;
    zep_fnt_init_font(core, &z);
    z.fontname.assign(core, "ZapfDingbats");
    zep_fnt_generate_corefont_encoding(&z);
    EXPECT_EQ(z.glyph_count, 203);
    EXPECT_EQ(z.code2uni[0x21], 0x2701);
    EXPECT_EQ(z.code2uni[0x6C], 0x25CF);
    // One less than the glyph count, since glyph 0 has no character and no code leads to it.
    EXPECT_EQ(zep_fnt_generate_corefont_widths(&z), 202);
    EXPECT_EQ(z.pdfwidths[0x21], 974);
    zep_fnt_cleanup_font(&z);
}

// An unknown font still gets a full table of 256 default widths, so text in it can be measured;
// the result 0 tells that none of them came from a font.
TEST_F(Std14, OtherNamesGetStandardEncodingAndNoWidths) {
    EXPECT_EQ(load("MyFont"), 0);
    EXPECT_EQ(font.encoding, bas_enc_stdenc);
    EXPECT_EQ(font.code2uni['A'], 'A');
    EXPECT_EQ(font.pdfwidth_count, 256);
    for (int c = 0; c < 256; ++c) ASSERT_EQ(font.pdfwidths[static_cast<size_t>(c)], 250) << c;
    // The small first letter makes the name unknown, and the function reports that by 0 instead of
    // raising an error.
    EXPECT_EQ(zep_fnt_fill_core_font(&font, "helvetica"), 0);
}

TEST_F(Std14, MissingValueFallsBackToTheApproximation) {
    font.fontname.assign(core, "Times-Roman");
    zep_fnt_fill_core_font_metrics(&font, "Times-Roman");
    // Takes the place of the encoding step: the array must exist before the codes are written, and
    // only the three codes set here have a character.
    zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI);
    font.code2uni[1] = 0xFF21;  // FULLWIDTH A: approximated by A
    font.code2uni[2] = 0x4E00;  // no glyph, no approximation
    font.code2uni[3] = 'A';
    // Codes 1 and 3 count, the first by way of its approximation; code 2 keeps the default 250 and
    // is not counted.
    EXPECT_EQ(zep_fnt_generate_corefont_widths(&font), 2);
    EXPECT_EQ(font.pdfwidths[1], 722);
    EXPECT_EQ(font.pdfwidths[2], 250);
    EXPECT_EQ(font.pdfwidths[3], 722);
    // the widths skip the approximation of controls: it has none
    int values[BAS_CODELIST_MAX];
    for (int u = 1; u < 0x20; ++u) EXPECT_EQ(zep_bas_get_approximate_uvlist(core, u, values), 0) << u;
}

TEST_F(Std14, FillCoreFontBorrowsTheTables) {
    ASSERT_EQ(zep_fnt_fill_core_font(&font, "Courier-Oblique"), 1);
    EXPECT_EQ(font.glyph_count, 327);
    EXPECT_STREQ(font.fontname.get(), "Courier-Oblique");
    EXPECT_STREQ(font.familyname.get(), "Courier");
    EXPECT_EQ(font.standard_font, 1);
    EXPECT_EQ(font.symbol, 0);
    EXPECT_DOUBLE_EQ(font.italic_angle, -11);
    EXPECT_EQ(font.widths[100], 600);
    EXPECT_FALSE(font.arrflags & (FNT_A_GID2UNI | FNT_A_WIDTHS));
    // Filling the same record again must replace what Courier left: symbol goes from 0 to 1 and
    // the glyph count from 327 to 191.
    ASSERT_EQ(zep_fnt_fill_core_font(&font, "Symbol"), 1);
    EXPECT_EQ(font.symbol, 1);
    EXPECT_EQ(font.glyph_count, 191);
}

// The direct index of values below U+0100 and the search above it agree
// with the table: each value finds the first glyph that has it.
TEST(Std14Tables, FindGivesTheFirstGlyphOfEveryValue) {
    for (const fnt_corefont_desc &d : fnt_corefont_descs) {
        // Glyph 0 is left out, as it stands for no character.
        for (int g = 1; g < d.glyph_count; ++g) {
            // A plain search from the front gives the expected glyph. It needs no bound, because
            // it stops at g at the latest.
            int first = 1;
            while (d.gid2unic[first] != d.gid2unic[g]) ++first;
            ASSERT_EQ(fnt_corefont_find_unicode(&d, d.gid2unic[g]), first) << d.metrics->psname << " " << g;
        }
        // Values without a glyph give -1 on either path: 0 and 0x7F lie in the direct index,
        // 0x10FFFF beyond it in the searched part. Value 0 must not lead to glyph 0.
        EXPECT_EQ(fnt_corefont_find_unicode(&d, 0), -1);
        EXPECT_EQ(fnt_corefont_find_unicode(&d, 0x7F), -1);
        EXPECT_EQ(fnt_corefont_find_unicode(&d, 0x10FFFF), -1);
    }
}

// Every glyph table against the metric-compatible AFM of fonts-urw-base35,
// by Unicode value of the glyph name. The listed glyphs differ in the URW
// fonts (their mathematical signs and caron letters are drawn wider).
TEST_F(Std14, WidthsAgreeWithUrwMetrics) {
    const char *dir = "/usr/share/fonts/type1/urw-base35/";
    const std::set<std::string> times = {"lozenge",  "dcaron",    "partialdiff", "summation",
                                         "greaterequal", "tcaron", "Delta",     "lcaron",
                                         "lessequal", "radical",  "notequal",    "Lcaron"};
    const std::set<std::string> helvetica = {"fraction", "summation"};
    // index selects the table in fnt_corefont_descs. differ names the glyphs whose widths may
    // deviate, with nullptr for none, and shared is the exact number of glyphs that must have been
    // compared.
    struct row {
        int index;
        const char *urw;
        const std::set<std::string> *differ;
        int shared;
    } rows[] = {
        {0, "NimbusMonoPS-Regular", nullptr, 314},    {1, "NimbusMonoPS-Bold", nullptr, 314},
        {2, "NimbusMonoPS-Italic", nullptr, 314},     {3, "NimbusMonoPS-BoldItalic", nullptr, 314},
        {4, "NimbusSans-Regular", &helvetica, 314},   {5, "NimbusSans-Bold", &helvetica, 314},
        {6, "NimbusSans-Italic", &helvetica, 314},    {7, "NimbusSans-BoldItalic", &helvetica, 314},
        {8, "StandardSymbolsPS", nullptr, 190},       {9, "NimbusRoman-Regular", &times, 314},
        {10, "NimbusRoman-Bold", &times, 314},        {11, "NimbusRoman-Italic", &times, 314},
        {12, "NimbusRoman-BoldItalic", &times, 314},  {13, "D050000L", nullptr, 202},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.urw);
        std::ifstream in(std::string(dir) + r.urw + ".afm");
        // A missing font package fails the test instead of skipping it, so the tables cannot go
        // unchecked unnoticed.
        ASSERT_TRUE(in) << "fonts-urw-base35 missing";
        const fnt_corefont_desc &d = fnt_corefont_descs[r.index];
        int shared = 0, differ = 0;
        std::string line;
        // Several glyph names may lead to the same glyph of the table; only the first one is
        // compared and counted.
        std::set<int> seen;
        while (std::getline(in, line)) {
            // Only character lines begin this way, such as "C 65 ; WX 722 ; N A ;". They are split
            // at the semicolons, and the first word of each field is its key.
            if (line.rfind("C ", 0) != 0) continue;
            std::string name;
            int wx = -1;
            std::istringstream fields(line);
            std::string item;
            while (std::getline(fields, item, ';')) {
                std::istringstream f(item);
                std::string key;
                f >> key;
                if (key == "N") f >> name;
                if (key == "WX") f >> wx;
            }
            int values[BAS_CODELIST_MAX], flags[BAS_CODELIST_MAX];
            // Names with no value or with several, as ligatures may have, cannot be looked up by a
            // single Unicode value.
            if (zep_bas_resolve_glyphname(core, name.c_str(), 0, values, flags) != 1) continue;
            if (flags[0] & BAS_GNV_UNRESOLVED) continue;
            int g = fnt_corefont_find_unicode(&d, values[0]);
            // The test for a negative index comes first, so that a value without a glyph is never
            // entered in the set.
            if (g < 0 || !seen.insert(g).second) continue;
            ++shared;
            // wx starts as -1, so a line without a width would show up here as a difference.
            if (d.gid2width[g] != wx) {
                ++differ;
                EXPECT_TRUE(r.differ && r.differ->count(name)) << name << " " << d.gid2width[g] << " " << wx;
            }
        }
        // Guards the skips above: if names stopped resolving or lines were no longer recognised,
        // the loop would compare less and still find no difference.
        EXPECT_EQ(shared, r.shared);
        // For the Helvetica fonts both listed glyphs must differ, so the list cannot hold a
        // needless entry. For the Times fonts the list is only an upper bound.
        if (r.differ == &helvetica) {
            EXPECT_EQ(differ, 2);
        }
    }
}

}  // namespace
