/*
 * Table-driven checks of the XMP schema helpers and of the static tables behind them. Lookup
 * results are turned into row numbers of docinfo_properties or xmp_standard_types_list, with -1
 * for no match, so inserting or moving a table row shifts the expected numbers here. The last
 * tests walk standard_schema for its end markers and name prefixes, and exercise the bit
 * arithmetic on type and role words.
 */
#include <cstring>
#include <string>

#include "pdfsupport/bas_xmpschema.h"
#include "tests/support/zep_test.h"

namespace {

TEST(XmpSchema, CompareSemantic) {
    struct {
        const char *a, *b;
        int exact, equal;
    } cases[] = {
        {"a b", "ab", 1, 1},      {"  Title\t\n", "Title", 1, 1}, {"dc", "DC", 0, 1},
        {"dc", "DC", 1, 0},       {"", "", 0, 0},                 {" \x01", " ", 0, 0},
        {nullptr, "x", 0, 0},     {"x", nullptr, 0, 0},           {"abc", "ab", 0, 0},
        {"ab", "abc", 0, 0},      {"\xc3\xa9", "\xc3\x89", 0, 0},
    };
    // With exact set, case counts; otherwise "dc" equals "DC". Blanks are skipped in both modes,
    // so "a b" equals "ab". Two empty strings do not match, nor does null, and folding leaves
    // bytes outside ASCII alone: the last pair differs only in the case of an accented letter.
    for (const auto &c : cases)
        EXPECT_EQ(bas_xmp_compare_semantic(c.a, c.b, c.exact), c.equal)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
}

TEST(XmpSchema, StandardTypes) {
    struct {
        const char *text;
        int row;
    } cases[] = {
        {"text", 0},
        {"  Text ", 0},
        {"T e x t", 0},
        {"Lang Alt", 8},
        {"langalt", 8},
        {"alt Lang Alt", 8},
        {"bag ProperName", 25},
        {"seq Closed Choice of Integer", 2},
        {"Open Choice of Date", 1},
        {"bag Closed Choice of Text", 0},
        {"seq Locale", 22},
        {"Boolean", 3},
        {"alt Boolean", -1},
        {"Choice of Boolean", -1},
        {"bag Lang Alt", -1},
        {"Choice of AgentName", -1},
        {"", -1},
        {nullptr, -1},
    };
    // The result is a row number, so the container and choice words around a type do not change
    // it: "Lang Alt" and "alt Lang Alt" both give 8. A container or choice the row does not admit
    // gives -1, as "bag Lang Alt" shows.
    for (const auto &c : cases)
        EXPECT_EQ(bas_xmp_is_standard_type(c.text), c.row) << (c.text ? c.text : "(null)");
    EXPECT_EQ(bas_xmp_is_standard_type_choice("bag", &xmp_standard_types_list[0], "bag Choice of Text"), 1);
    EXPECT_EQ(bas_xmp_is_standard_type_choice(nullptr, &xmp_standard_types_list[0], "bag Choice of Text"), 0);
    EXPECT_EQ(bas_xmp_is_standard_type_container(&xmp_standard_types_list[8], "alt Lang Alt"), 1);
    EXPECT_EQ(bas_xmp_is_standard_type_container(&xmp_standard_types_list[8], "seq Lang Alt"), 0);
}

TEST(XmpSchema, DocinfoLookups) {
    // Pointer subtraction yields the row index, which is valid because a non-null result points
    // into docinfo_properties.
    auto row = [](const xmp_docinfo_property *r) { return r ? static_cast<int>(r - docinfo_properties) : -1; };
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_key("Title", nullptr)), 0);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_key("Title", "pdf")), 13);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_key("Title", "xap")), 15);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_key("Producer", "xmp")), -1);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_key("", nullptr)), -1);  // the end row is no match
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_key("GTS_PDFXConformance", nullptr)), 33);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_entry_ns("Title", "http://ns.adobe.com/xap/1.0/")), 14);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_entry_ns("CreateDate", nullptr)), 6);
    EXPECT_EQ(row(zep_bas_xmp_find_property_by_entry_ns("title", "http://ns.adobe.com/xap/1.0")), -1);
    // row 33 lies in the namespace of the Adobe PDF schema
    EXPECT_STREQ(docinfo_properties[33].namespace_uri, standard_schema[1].namespace_uri);
}

// The shape the lookups of the XMP code rely on: every schema has a URI and
// an ended usage list, every property list ends, and the qualified names
// carry the prefixes the table documents.
TEST(XmpSchema, TableShape) {
    for (const auto &s : standard_schema) {
        ASSERT_NE(s.namespace_uri, nullptr);
        EXPECT_EQ(std::strncmp(s.namespace_uri, "http://", 7), 0) << s.prefix;
        // The end mark must stand at index 0 to 3; the assertion leaves the test before index 4
        // would be read.
        int n = 0;
        while (s.usage[n].flags != 1) ASSERT_LT(++n, 4) << s.prefix;
        if (!s.properties) continue;
        std::string q = s.prefix;
        // These three schemas use another prefix in their property names than in the prefix
        // column.
        if (q == "xmpG") q = "xapG";
        if (q == "exif_aux") q = "aux";
        if (q == "xmpGImg") q = "xapGImg";
        for (const xmp_property_def *p = s.properties; *p->name; ++p) {
            if (std::strcmp(p->name, "pdfxid:Trapped") == 0) continue;
            EXPECT_EQ(std::string(p->name).rfind(q + ":", 0), 0u) << p->name;
        }
    }
    EXPECT_STREQ(standard_schema[4].namespace_uri, "http://www.aiim.org/pdfa/ns/id/");
    EXPECT_STREQ(standard_schema[12].namespace_uri, "http://www.aiim.org/pdfe/ns/id/");
    EXPECT_EQ(xmp_standard_types_list[XMP_STANDARD_TYPES].name, nullptr);
}

TEST(XmpSchema, TypeWords) {
    // Adding ORs the words: 0x8 | 0x1000 is 0x1008 and 0x2 | 0x40 is 0x42. Setting overwrites
    // them, and clearing leaves 1, not 0, in both.
    bas_xmp_types t{0x8, 0x2}, src{0x1000, 0x40};
    zep_bas_xmp_add_types(&t, &src);
    EXPECT_EQ(t.type, 0x1008u);
    EXPECT_EQ(t.role, 0x42u);
    zep_bas_xmp_set_types(&t, &src);
    EXPECT_EQ(t.type, 0x1000u);
    zep_bas_xmp_clear_types(&t);
    EXPECT_EQ(t.type, 1u);
    EXPECT_EQ(t.role, 1u);
    EXPECT_EQ(zep_bas_xmp_is_list_mode(0x1840), 1);
    EXPECT_EQ(zep_bas_xmp_is_list_mode(0x1008), 0);
}

}  // namespace
