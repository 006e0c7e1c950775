/*
 * Checks how a numeric PDF version code splits into a version, an extension level and a text, how
 * a text and a level join into a code, and how unsupported codes and conformance numbers are
 * mapped or refused. The table-driven tests stream the input code or text after a check, so a
 * failure names its row. The calls that can raise get a core from the test support, the plain
 * lookups need none.
 */
#include <string>

#include "pdfsupport/bas_pdfversion.h"
#include "tests/support/zep_test.h"

namespace {

TEST(PdfVersion, CodesAndTexts) {
    // The version is the code without its last digit up to 179, but the level can pass 9: 180 and
    // 181 still belong to 17, with levels 10 and 11. 165 splits into 16 and 5 although no such
    // version has a text.
    struct {
        int code, version, level;
        const char *text;
    } cases[] = {
        {100, 10, 0, "1.0"},       {170, 17, 0, "1.7"},          {173, 17, 3, "1.7ext3"},
        {179, 17, 9, "1.7ext9"},   {180, 17, 10, "1.7ext10"},    {181, 17, 11, "1.7ext11"},
        {200, 20, 0, "2.0"},       {165, 16, 5, "Unknown PDF version"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zep_bas_get_pdf_version(c.code), c.version) << c.code;
        EXPECT_EQ(zep_bas_get_pdf_extensionlevel(c.code), c.level) << c.code;
        EXPECT_STREQ(zep_bas_get_pdf_fullversion(c.code), c.text) << c.code;
    }
}

TEST(PdfVersion, SetFullversion) {
    // "1.7" with level 3 gives 100 + 70 + 3 = 173. The separator may be another character and
    // trailing text is ignored, but a missing digit on either side yields 0.
    struct {
        const char *text;
        int level, code;
    } cases[] = {
        {"1.7", 3, 173}, {"1.4", 0, 140}, {"2x0", 0, 200}, {"2.0junk", 0, 200},
        {"1.x", 0, 0},   {"1.", 0, 0},    {"x.7", 0, 0},   {"", 0, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(zep_bas_set_fullversion(c.text, c.level), c.code) << c.text;
    EXPECT_EQ(zep_bas_set_fullversion(nullptr, 0), 0);
}

TEST(PdfVersion, SupportedVersions) {
    // Within 1.7 an unsupported level drops to the nearest supported one below, so 175 becomes 173
    // and 180 becomes 178. 165 and 190 go up to the next base version, and codes outside 100 to
    // 200 give 0.
    struct {
        int code, supported, to;
    } cases[] = {
        {170, 1, 170}, {173, 1, 173}, {175, 0, 173}, {171, 0, 173}, {180, 0, 178},
        {181, 0, 178}, {179, 0, 178}, {165, 0, 170}, {190, 0, 200}, {99, 0, 0},
        {201, 0, 0},   {200, 1, 200}, {100, 1, 100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zep_bas_is_version_supported(c.code), c.supported) << c.code;
        EXPECT_EQ(zep_bas_to_supported_version(c.code), c.to) << c.code;
    }
}

TEST(PdfVersion, BaseVersion) {
    test_core core;
    char buf[BAS_BASEVERSION_SIZE];
    EXPECT_STREQ(zep_bas_get_pdf_baseversion(core, buf, 178), "1.7");
    EXPECT_STREQ(zep_bas_get_pdf_baseversion(core, buf, 181), "1.7");
    EXPECT_STREQ(zep_bas_get_pdf_baseversion(core, buf, 200), "2.0");
    // a code from nowhere is cut to the buffer, not written past it
    EXPECT_EQ(std::string(zep_bas_get_pdf_baseversion(core, buf, 2000000000)).size(), 7u);
}

TEST(PdfVersion, ConformanceIdentifiers) {
    EXPECT_STREQ(zep_bas_get_pdfa_identifier(5), "PDF/A-2u");
    EXPECT_STREQ(zep_bas_get_pdfa_identifier(11), "PDF/A-4f");
    EXPECT_STREQ(zep_bas_get_pdfx_identifier(0), "none");
    EXPECT_STREQ(zep_bas_get_pdfx_identifier(14), "PDF/X-6p");
    EXPECT_STREQ(zep_bas_get_pdfvt_identifier(3), "PDF/VT-3");
    EXPECT_STREQ(zep_bas_get_pdfe_identifier(1), "PDF/E-1");
    EXPECT_STREQ(zep_bas_get_pdfvcr_identifier(2), "PDF/VCR-2");
    // A number without a name gives null, not a fallback text, so callers have to test the result.
    EXPECT_EQ(zep_bas_get_pdfua_identifier(7), nullptr);
    EXPECT_EQ(zep_bas_get_pdfa_identifier(-1), nullptr);
}

TEST(PdfVersion, PdfaSchemaValues) {
    test_core core;
    struct {
        int code;
        const char *part, *conformance, *revision;
    } cases[] = {
        {1, "1", "A", nullptr}, {5, "2", "U", nullptr}, {8, "3", "U", nullptr},
        {9, "4", nullptr, "2020"}, {11, "4", "F", "2020"},
    };
    for (const auto &c : cases) {
        const char *part, *conf, *rev;
        zep_bas_map_pdfa_identifier(core, c.code, &part, &conf, &rev);
        EXPECT_STREQ(part, c.part) << c.code;
        EXPECT_STREQ(conf, c.conformance) << c.code;
        EXPECT_STREQ(rev, c.revision) << c.code;
    }
    for (int bad : {0, 12}) {
        // The presets differ from null, so the checks below prove that the outputs are cleared
        // even though the call raises.
        const char *part = "x", *conf = "x", *rev = "x";
        EXPECT_EQ(raised(core, [&] { zep_bas_map_pdfa_identifier(core, bad, &part, &conf, &rev); }),
                  1926);
        EXPECT_EQ(part, nullptr);
        EXPECT_EQ(conf, nullptr);
        EXPECT_EQ(rev, nullptr);
    }
}

}  // namespace
