/*
 * Tests of the XMP packet code: building packets, parsing XML into a node tree and reading values
 * back. Most tests use a fixture that owns one packet; text goes in through parse, which turns a
 * raised error into a number, and comes out through value (by namespace URI) or entry (by key and
 * prefix). Parsing adds to the packet it is given, so tests that try several texts delete the
 * packet and create a new one before each. Whether a text is well-formed XML is judged by xmllint
 * instead of by expectations written down here.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_errnum.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_test.h"

namespace {

// Namespace names are compared as plain strings, so the closing slash is part of each.
const char *const pdfaid_uri = "http://www.aiim.org/pdfa/ns/id/";
const char *const pdfx_uri = "http://www.npes.org/pdfx/ns/id/";
const char *const dc_uri = "http://purl.org/dc/elements/1.1/";

std::string data_dir() {
    // The literals are joined by the compiler, so ZEP_TEST_SOURCE_DIR must expand to a string
    // literal.
    return ZEP_TEST_SOURCE_DIR "/tests/data/xmp/";
}

// Puts body inside rdf:RDF with the usual xpacket frame. The argument ns is appended directly
// after the quote of the rdf declaration, so it has to begin with a blank, as in "
// xmlns:dc='...'".
std::string wrap(const std::string &body, const std::string &ns = "") {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'" +
           ns + ">" + body + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// A packet for each test, deleted also when a parse failed.
class Xmp : public core_fixture {
protected:
    // Starts as null because gtest runs TearDown even when SetUp failed, and the pointer must be
    // defined by then.
    bas_xmp_packet *packet = nullptr;
    void SetUp() override {
        ASSERT_EQ(raised(core, [&] { packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0); }), 0);
    }
    void TearDown() override { zep_bas_xmp_delete_packet(packet); }
    // Returns the number of the error raised while parsing, or 0. On failure the packet stays
    // allocated and remains owned by the fixture; msg, if given, receives the error text.
    int parse(const std::string &text, std::string *msg = nullptr) {
        return raised(core, [&] { zep_bas_xmp_add_xml_to_packet(packet, 0x20002, text.data(), text.size(), "test"); },
                      msg);
    }
    // A missing node becomes "(null)", since a std::string cannot be built from a null pointer.
    // This also keeps a missing value apart from an empty one in the comparisons.
    std::string value(const char *local, const char *uri) {
        const char *v = zep_bas_xmp_get_uniq_node_value(packet, nullptr, local, uri);
        return v ? v : "(null)";
    }
    // Unlike value, this finds a property by key and schema prefix; a null prefix leaves the
    // schema open, as in the lookup of "Title".
    std::string entry(const char *key, const char *prefix) {
        const char *v = zep_bas_xmp_get_entry_value(packet, key, prefix);
        return v ? v : "(null)";
    }
};

// rdf:RDF of a packet; a processing instruction may precede x:xmpmeta.
bas_xmp_node *rdf_of(bas_xmp_packet *p) {
    for (uint32_t i = 0; i < p->root->children.count; ++i) {
        bas_xmp_node *c = p->root->children.items[i];
        // The first structural child is taken as x:xmpmeta and its first child as rdf:RDF, so call
        // this after a successful parse of a packet that has both.
        if (c && (c->kind & kind_structural)) return c->children.items[0];
    }
    return nullptr;
}

// Serves packets that a test creates itself beside the one of the fixture.
std::string entry_of(bas_xmp_packet *p, const char *key) {
    const char *v = zep_bas_xmp_get_entry_value(p, key, nullptr);
    return v ? v : "(null)";
}

}  // namespace

TEST_F(Xmp, CreatedPacketHasSkeleton) {
    bas_xmp_node *root = packet->root;
    ASSERT_EQ(root->children.count, 1u);
    bas_xmp_node *meta = root->children.items[0];
    EXPECT_STREQ(meta->key, "x:xmpmeta");
    // Depth grows by one per level: x:xmpmeta is 2, rdf:RDF 3, and therefore schema nodes are 4
    // and their properties 5 in the tests below.
    EXPECT_EQ(meta->depth, 2);
    ASSERT_EQ(meta->children.count, 1u);
    EXPECT_STREQ(meta->children.items[0]->key, "rdf:RDF");
    EXPECT_EQ(meta->children.items[0]->depth, 3);
    EXPECT_STREQ(packet->pdfa_name, "PDF/A-1");
    // Part 3 shares the name of part 2; only part 1 has its own here.
    for (uint32_t part : {2u, 3u}) {
        bas_xmp_packet *p2 = zep_bas_xmp_create_empty_packet(core, 0, part, 1, 0, 0);
        EXPECT_STREQ(p2->pdfa_name, "PDF/A-2");
        zep_bas_xmp_delete_packet(p2);
    }
}

TEST_F(Xmp, IdentifiersForWritingPurposes) {
    // Purpose 0 leaves rdf:RDF empty, while purpose 1 fills it with one xmpMM schema holding the
    // two identifiers.
    for (uint32_t purpose : {0u, 1u}) {
        bas_xmp_packet *p = zep_bas_xmp_create_packet(core, purpose, 1, 1, 0, 0);
        bas_xmp_node *rdf = p->root->children.items[0]->children.items[0];
        if (purpose == 0) {
            EXPECT_EQ(rdf->children.count, 0u);
        } else {
            ASSERT_EQ(rdf->children.count, 1u);
            bas_xmp_node *mm = rdf->children.items[0];
            EXPECT_EQ(mm->depth, 4);
            EXPECT_STREQ(mm->name, "xmpMM");
            ASSERT_EQ(mm->children.count, 2u);
            const char *names[] = {"InstanceID", "DocumentID"};
            for (int i = 0; i < 2; ++i) {
                bas_xmp_node *id = mm->children.items[i];
                EXPECT_STREQ(id->name, names[i]);
                EXPECT_EQ(id->depth, 5);
                const std::string v = zep_bas_xmp_node_value(id);
                // 41 is 5 characters of "uuid:" plus 36 of the identifier, which are 32
                // hexadecimal digits and 4 dashes.
                ASSERT_EQ(v.size(), 41u) << v;
                EXPECT_EQ(v.substr(0, 5), "uuid:");
                for (size_t k = 5; k < v.size(); ++k) {
                    // Within the identifier the dashes stand at 8, 13, 18 and 23; the prefix
                    // shifts them by 5. Other places must hold an upper-case hexadecimal digit.
                    const bool dash = k == 13 || k == 18 || k == 23 || k == 28;
                    EXPECT_TRUE(dash ? v[k] == '-' : std::strchr("0123456789ABCDEF", v[k]) != nullptr) << v;
                }
            }
            // Wrapping one side in std::string compares the characters; two plain pointers would
            // only compare addresses.
            EXPECT_NE(std::string(zep_bas_xmp_node_value(mm->children.items[0])),
                      zep_bas_xmp_node_value(mm->children.items[1]));
            EXPECT_EQ(entry_of(p, "InstanceID"), zep_bas_xmp_node_value(mm->children.items[0]));
        }
        zep_bas_xmp_delete_packet(p);
    }
}

TEST_F(Xmp, SchemaPrefixes) {
    uint32_t usage = 0;
    struct {
        const char *in, *out;
    } cases[] = {{"xap", "xmp"}, {"xapMM", "xmpMM"}, {"dc", "dc"}, {"foo", "foo"},
                 {"c", "c"},     {"mp", "mp"},       {"MM", "MM"}};
    // The old xap prefixes turn into xmp ones and keep their ending, so "xapMM" gives "xmpMM".
    // Names shorter than "xap", such as "c" or "MM", must come back unchanged.
    for (const auto &c : cases)
        EXPECT_STREQ(zep_bas_xmp_fix_pdfa_schema_name(packet, c.in, &usage), c.out) << c.in;
    // Standard prefixes are known without registration, the old spelling included. A custom one is
    // found only after it was added to this packet.
    EXPECT_STREQ(zep_bas_xmp_find_schema(packet, "xap"), "http://ns.adobe.com/xap/1.0/");
    EXPECT_EQ(zep_bas_xmp_find_schema(packet, "my"), nullptr);
    zep_bas_xmp_add_schema(packet, "my", "http://example.com/my/");
    EXPECT_STREQ(zep_bas_xmp_find_schema(packet, "my"), "http://example.com/my/");
}

TEST_F(Xmp, NodeRules) {
    bas_xmp_node *rdf = packet->root->children.items[0]->children.items[0];
    // The initializer holds the key, the value, the kind bits and the role, in that order. For a
    // schema node, key and value are both the namespace URI.
    bas_xmp_node_init sinit{"http://ns.adobe.com/xap/1.0/", "http://ns.adobe.com/xap/1.0/", kind_schema, 1};
    bas_xmp_node *schema = bas_xmp_create_tree_node(packet, rdf, nullptr, nullptr, "rdf:Description", "xmp", &sinit);
    // A schema node refers to itself as its schema; the property nodes below are given it as
    // parent and as schema.
    EXPECT_EQ(schema->schema, schema);
    EXPECT_EQ(schema->depth, 4);
    bas_xmp_node_init date{"CreateDate", "D:20240102030405+01'00'", kind_date | kind_text, 1};
    bas_xmp_node *d = bas_xmp_create_tree_node(packet, schema, schema, nullptr, nullptr, "CreateDate", &date);
    // A text node of kind date converts the PDF date form to the ISO 8601 form used in XMP, with
    // the offset +01'00' becoming +01:00.
    EXPECT_STREQ(zep_bas_xmp_node_value(d), "2024-01-02T03:04:05+01:00");
    // The key of a property joins the schema URI and the local name with the byte 0x7f. The
    // literal is split because the C of CreateDate is a hexadecimal digit and would be read as
    // part of the escape.
    EXPECT_STREQ(d->key, "http://ns.adobe.com/xap/1.0/\x7f" "CreateDate");
    // An array node carries no text of its own, so the date passed for it does not show up as its
    // value.
    bas_xmp_node_init dates{"Dates", "D:2024", kind_date | kind_seq | kind_array, 1};
    EXPECT_STREQ(zep_bas_xmp_node_value(bas_xmp_create_tree_node(packet, schema, schema, nullptr, nullptr, "Dates", &dates)), "");
    // only the value "Resource" of rdf:parseType makes a resource
    zep_bas_xmp_tree_node_add_attribute(packet, d, "rdf:parseType", "Literal");
    EXPECT_FALSE(d->kind & kind_resource);
    zep_bas_xmp_tree_node_add_attribute(packet, d, "rdf:parseType", "Resource");
    EXPECT_TRUE(d->kind & kind_resource);
    // an identification property stays inactive without a standard mode
    bas_xmp_node_init id{"part", "1", kind_text, role_pdfaid};
    EXPECT_TRUE(bas_xmp_create_tree_node(packet, schema, schema, nullptr, nullptr, "part", &id)->role & role_inactive);
}

// Well-formed packets parse and broken ones raise BAS_E_ERROR_PARSING_XML,
// exactly as xmllint judges them.
TEST_F(Xmp, ParsesExactlyWhatXmllintAccepts) {
    const std::string desc = "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                             "<dc:format>application/pdf</dc:format></rdf:Description>";
    // A mix of sound and broken texts, without a stated verdict for either. The text cut at 120
    // bytes, for instance, ends inside the namespace URI of rdf:RDF: the xpacket line takes 51
    // bytes and the x:xmpmeta tag 36, which leaves 33 for the start of the next tag.
    const std::vector<std::string> texts = {
        wrap(desc),
        wrap("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1'/>"),
        wrap(desc + "<!-- note -->"),
        wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
             "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>A &amp; B &#x263A;</rdf:li></rdf:Alt></dc:title>"
             "</rdf:Description>"),
        "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY e 'v'>]>" + wrap(desc),
        wrap(desc).substr(0, 120),                             // cut short
        wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>x</dc:formt></rdf:Description>"),
        wrap(desc + "&undefined;"),
        wrap("<rdf:Description rdf:about='' rdf:about=''/>"),  // repeated attribute
        wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>\x01</dc:format></rdf:Description>"),
        wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>\xff\xfe</dc:format></rdf:Description>"),
        wrap("<u:x xmlns:u='http://example.com/u/'/>").insert(0, "junk"),
        wrap("<q:Description/>"),  // unbound prefix
        "",
        "<?xpacket begin=''?>",
        wrap(desc) + "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>",  // two roots
    };
    for (const auto &t : texts) {
        // Each text needs an empty packet; otherwise nodes of the text before, or the remains of a
        // failed parse, would still be in the tree.
        zep_bas_xmp_delete_packet(packet);
        packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
        const int err = parse(t);
        // Only acceptance is compared, so a text may be added to the list without working out
        // whether it is well-formed. The error number is checked separately for the refused ones.
        EXPECT_EQ(err == 0, xmllint_accepts(t)) << t;
        if (err) {
            EXPECT_EQ(err, BAS_E_ERROR_PARSING_XML) << t;
        }
    }
}

// Packets taken from PDFs (see tools/gen_xmp_testdata.sh) and one made by
// ghostscript as PDF/A-2.
TEST_F(Xmp, PacketsFromPdfsAgreeWithXmllint) {
    DIR *dir = opendir(data_dir().c_str());
    ASSERT_NE(dir, nullptr);
    int seen = 0;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        // The length test comes first because size() - 4 is unsigned and would wrap for short
        // entries such as "." and "..".
        if (name.size() < 5 || name.substr(name.size() - 4) != ".xmp") continue;
        const std::string text = read_file(data_dir() + name);
        zep_bas_xmp_delete_packet(packet);
        packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
        std::string msg;
        const int err = parse(text, &msg);
        EXPECT_EQ(err == 0, xmllint_accepts(text)) << name << ": " << msg;
        // exiftool -XMP-pdfaid:all finds a part only in these two packets
        const bool pdfa = name == "gs-pdfa2.xmp" || name == "pypdf-021-pdfa_crazyones-pdfa.xmp";
        // Guards against a false find: a packet that parsed but makes no PDF/A claim must not
        // report a part. Packets that were refused are left out, as their tree may be incomplete.
        if (!err && !pdfa) {
            EXPECT_EQ(entry("part", "pdfaid"), "(null)") << name;
        }
        ++seen;
    }
    closedir(dir);
    // Without this an empty directory, or one with no .xmp file, would let the test pass having
    // checked nothing.
    EXPECT_GT(seen, 0);
}

TEST_F(Xmp, PdfaidValuesReadBack) {
    // values as exiftool -XMP-pdfaid:all reports them for these packets
    struct {
        const char *file, *part, *conformance;
    } cases[] = {{"gs-pdfa2.xmp", "2", "B"}, {"pypdf-021-pdfa_crazyones-pdfa.xmp", "1", "B"}};
    for (const auto &c : cases) {
        zep_bas_xmp_delete_packet(packet);
        packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
        ASSERT_EQ(parse(read_file(data_dir() + c.file)), 0) << c.file;
        EXPECT_EQ(entry("part", "pdfaid"), c.part) << c.file;
        EXPECT_EQ(entry("conformance", "pdfaid"), c.conformance) << c.file;
        // The lookup by namespace URI has to reach the same part as the one by key and prefix
        // above.
        EXPECT_EQ(value("part", pdfaid_uri), c.part) << c.file;
    }
}

TEST_F(Xmp, OneSchemaNodePerDescription) {
    ASSERT_EQ(parse(read_file(data_dir() + "gs-pdfa2.xmp")), 0);
    bas_xmp_node *rdf = rdf_of(packet);
    ASSERT_NE(rdf, nullptr);
    std::vector<std::string> schemas;
    for (uint32_t i = 0; i < rdf->children.count; ++i) {
        const bas_xmp_node *c = rdf->children.items[i];
        // The assertion ends the test at the first child that is no schema node, before its name
        // is used as a schema prefix.
        ASSERT_TRUE(c->kind & kind_schema);
        EXPECT_EQ(c->depth, 4);
        schemas.push_back(c->name);
    }
    // The list is compared in document order, so it fails on a missing, doubled or reordered
    // schema as well as on a wrong prefix.
    EXPECT_EQ(schemas, (std::vector<std::string>{"pdf", "xmp", "xmpMM", "dc", "pdfaid"}));
}

TEST_F(Xmp, EscapedValues) {
    const std::string text = wrap("<rdf:Description rdf:about='' xmlns:u='http://example.com/u/'>"
                                  "<u:v>a &lt; b &amp; c</u:v></rdf:Description>");
    ASSERT_EQ(parse(text), 0);
    EXPECT_EQ(value("v", "http://example.com/u/"), "a < b & c");
    zep_bas_xmp_delete_packet(packet);
    // The last argument decides the form of stored text. With 0, as in the fixture, entities are
    // resolved and "&lt;" reads as "<"; with 1 the value keeps them escaped, ready to be written
    // into XML again.
    packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 1);
    ASSERT_EQ(parse(text), 0);
    EXPECT_EQ(value("v", "http://example.com/u/"), "a &lt; b &amp; c");
}

TEST_F(Xmp, AttributeAndElementFormsAgree) {
    // Both properties are child elements here. The attribute form of pdfaid:part is read in other
    // tests, for example DescriptionOutsideRdfIsFixed.
    ASSERT_EQ(parse(wrap("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>"
                         "<pdfaid:part>3</pdfaid:part><pdfaid:conformance>U</pdfaid:conformance>"
                         "</rdf:Description>")),
              0);
    EXPECT_EQ(entry("part", "pdfaid"), "3");
    EXPECT_EQ(entry("conformance", "pdfaid"), "U");
}

TEST_F(Xmp, Lookups) {
    const std::string parsed =
        wrap("<rdf:Description rdf:about='' xmlns:pdfxid='http://www.npes.org/pdfx/ns/id/'>"
             "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion><pdfxid:Empty/>"
             "</rdf:Description>"
             "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
             "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>The title</rdf:li></rdf:Alt></dc:title>"
             "</rdf:Description>");
    ASSERT_EQ(parse(parsed), 0);
    EXPECT_EQ(value("GTS_PDFXVersion", pdfx_uri), "PDF/X-4");
    // An element without content counts as having no value, and further down it has no offsets
    // either, although its node was parsed.
    EXPECT_EQ(value("Empty", pdfx_uri), "(null)");
    // Local name and URI must both match; the right name under another namespace finds nothing.
    EXPECT_EQ(value("GTS_PDFXVersion", dc_uri), "(null)");
    // The key "Title" leads to dc:title, and the value comes from the rdf:li inside its rdf:Alt.
    EXPECT_EQ(entry("Title", nullptr), "The title");
    int64_t text = 0, end = 0;
    EXPECT_EQ(zep_bas_xmp_get_offsets(packet, "GTS_PDFXVersion", pdfx_uri, &text, &end), 1);
    EXPECT_LT(text, end);
    EXPECT_EQ(zep_bas_xmp_get_offsets(packet, "Empty", pdfx_uri, &text, &end), 0);
    // the offsets are those of the text in the parsed bytes
    bas_ced loc_ced{sizeof(xmp_location), nullptr, nullptr, nullptr};
    // Receives xmp_location items, whose size loc_ced states. The test owns the vector and deletes
    // it once the offsets are checked.
    bas_vtr *locs = zep_bas_vtr_new(core, &loc_ced, nullptr, nullptr);
    EXPECT_EQ(zep_bas_xmp_get_offsets_ex(packet, "GTS_PDFXVersion", pdfx_uri, locs), 1);
    // The access to item 0 below needs this to hold, hence an assertion that ends the test.
    ASSERT_EQ(zep_bas_vtr_size(locs), 1);
    const auto *loc = static_cast<xmp_location *>(zep_bas_detail::vtr_at(locs, 0));
    // Seven is the length of "PDF/X-4". The offset counts from the first byte of the parsed text,
    // including the xpacket line, so it can index the string directly.
    EXPECT_EQ(parsed.substr(static_cast<size_t>(loc->text), 7), "PDF/X-4");
    EXPECT_EQ(zep_bas_xmp_get_offsets_ex(packet, "x", "http://example.com/none/", locs), 0);
    zep_bas_vtr_delete(locs);
    // The result tells whether a node was removed: 1 the first time, 0 once the property is gone.
    EXPECT_EQ(zep_bas_xmp_remove_node_from_packet(packet, pdfx_uri, "GTS_PDFXVersion"), 1);
    EXPECT_EQ(value("GTS_PDFXVersion", pdfx_uri), "(null)");
    EXPECT_EQ(zep_bas_xmp_remove_node_from_packet(packet, pdfx_uri, "GTS_PDFXVersion"), 0);
}

TEST_F(Xmp, NamespacePlacements) {
    // declared on rdf:RDF, on x:xmpmeta, and on a property element
    ASSERT_EQ(parse(wrap("<rdf:Description rdf:about=''><pdfaid:part>1</pdfaid:part></rdf:Description>"
                         "<rdf:Description rdf:about=''><pdfaid:conformance>A</pdfaid:conformance></rdf:Description>",
                         " xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'")),
              0);
    // The two properties sit in separate descriptions, neither of which declares the prefix; both
    // resolve it through the declaration on rdf:RDF.
    EXPECT_EQ(entry("part", "pdfaid"), "1");
    EXPECT_EQ(entry("conformance", "pdfaid"), "A");
    zep_bas_xmp_delete_packet(packet);
    packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    ASSERT_EQ(parse(wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                         "<pdfaid:part xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>2</pdfaid:part>"
                         "</rdf:Description>")),
              0);
    // Here the prefix is declared on the property element itself, inside a description that
    // belongs to the dc namespace. The property must still be filed under the namespace it names.
    EXPECT_EQ(value("part", pdfaid_uri), "2");
}

TEST_F(Xmp, CustomPrefixesAndAliases) {
    ASSERT_EQ(parse(wrap("<rdf:Description rdf:about='' xmlns:c='http://example.com/c/' c:v='1'/>"
                         "<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:CreatorTool='t'/>")),
              0);
    // Parsing registers the custom prefix with the packet, which zep_bas_xmp_add_schema does by
    // hand in SchemaPrefixes.
    EXPECT_STREQ(zep_bas_xmp_find_schema(packet, "c"), "http://example.com/c/");
    EXPECT_EQ(value("v", "http://example.com/c/"), "1");
    // The source spells the prefix xap, but the lookup goes by URI and does not depend on the
    // spelling.
    EXPECT_EQ(value("CreatorTool", "http://ns.adobe.com/xap/1.0/"), "t");
}

TEST_F(Xmp, StructuralErrors) {
    // These texts are well-formed XML that breaks the structure of XMP, so each has its own error
    // instead of BAS_E_ERROR_PARSING_XML: bare text in rdf:RDF, a property directly in rdf:RDF
    // (with a standard or a custom namespace), an element without prefix in x:xmpmeta, and text
    // mixed with fields in a resource.
    struct {
        std::string text;
        int err;
    } cases[] = {
        {wrap("abc"), BAS_E_INVALID_TEXT_NON},
        {wrap("<dc:format>x</dc:format>", " xmlns:dc='http://purl.org/dc/elements/1.1/'"),
         BAS_E_XMP_PARSING_ERROR_ELEMENT},
        {wrap("<u:format xmlns:u='http://example.com/u/'>x</u:format>"), BAS_E_XMP_PARSING_ERROR_ELEMENT},
        {"<x:xmpmeta xmlns:x='adobe:ns:meta/'><format>x</format></x:xmpmeta>", BAS_E_XMP_PARSING_ERROR_UNSUPPORTED},
        {wrap("<rdf:Description rdf:about='' xmlns:u='http://example.com/u/'>"
              "<u:s rdf:parseType='Resource'>text<u:f>1</u:f></u:s></rdf:Description>"),
         BAS_E_WRONG_RDF_PARSETYPE},
    };
    for (const auto &c : cases) {
        zep_bas_xmp_delete_packet(packet);
        packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
        std::string msg;
        EXPECT_EQ(parse(c.text, &msg), c.err) << c.text << ": " << msg;
    }
}

TEST_F(Xmp, DescriptionOutsideRdfIsFixed) {
    // The description stands directly in x:xmpmeta, with no rdf:RDF around it and no rdf:about.
    // Parsing accepts it and the property can be looked up as usual.
    ASSERT_EQ(parse("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:Description "
                    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                    "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1'/></x:xmpmeta>"),
              0);
    EXPECT_EQ(value("part", pdfaid_uri), "1");
}

TEST_F(Xmp, ProcessingInstructionsAndComments) {
    ASSERT_EQ(parse("<?xpacket begin='x'?><?other data?><!-- c -->" +
                    wrap("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='1'/>")),
              0);
    // the xpacket instructions leave no node, the other one does
    int pis = 0;
    // The text has three xpacket instructions, one in front and two from wrap, and a comment; the
    // count of 1 shows that only the instruction with another target became a node. Its key is
    // that target.
    for (uint32_t i = 0; i < packet->root->children.count; ++i) {
        const bas_xmp_node *c = packet->root->children.items[i];
        if (c && (c->kind & kind_procinstr)) {
            ++pis;
            EXPECT_STREQ(c->key, "other");
        }
    }
    EXPECT_EQ(pis, 1);
}

// Errors raised in a handler reach the caller after expat returned, and
// leave nothing behind (the sanitizer build checks for leaks).
TEST_F(Xmp, HandlerErrorsAndLimits) {
    std::string deep = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                       "<rdf:Description rdf:about='' xmlns:u='http://example.com/u/'>";
    // 400 nested resources go beyond the accepted depth. The text is closed properly, so the
    // refusal is due to nesting and not to broken XML, which the check of the message confirms.
    for (int i = 0; i < 400; ++i) deep += "<u:a rdf:parseType='Resource'>";
    for (int i = 0; i < 400; ++i) deep += "</u:a>";
    deep += "</rdf:Description></rdf:RDF></x:xmpmeta>";
    std::string msg;
    EXPECT_EQ(parse(deep, &msg), BAS_E_ERROR_PARSING_XML);
    EXPECT_NE(msg.find("nesting"), std::string::npos) << msg;
    // a packet of more elements and attributes than a tree is made for is
    // refused as too large: xmpmeta, RDF, Description with two attributes,
    // Bag and li elements
    std::string many = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                       "<rdf:Description rdf:about='' u:b='1' xmlns:u='http://example.com/u/'><u:list><rdf:Bag>";
    // Seven items come before the loop: xmpmeta, RDF, Description, its two attributes, list and
    // Bag. The loop adds XMP_MAX_ITEMS - 6 more, so the text holds XMP_MAX_ITEMS + 1 elements and
    // attributes, namespace declarations not counted.
    for (size_t i = 7; i <= XMP_MAX_ITEMS; ++i) many += "<rdf:li/>";
    many += "</rdf:Bag></u:list></rdf:Description></rdf:RDF></x:xmpmeta>";
    zep_bas_xmp_delete_packet(packet);
    packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    EXPECT_EQ(parse(many, &msg), BAS_E_XMP_METADATA_TOO) << msg;
    // an external entity is never fetched: the reference stays unresolved
    const std::string ext = "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>" +
                            wrap("<rdf:Description rdf:about='' xmlns:u='http://example.com/u/'><u:v>&e;</u:v></rdf:Description>");
    zep_bas_xmp_delete_packet(packet);
    packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    // The result is not checked, because the test is about the content: the value must not hold
    // "root:", which the named file would bring in. A missing value reads as "(null)" and passes
    // too.
    parse(ext);
    EXPECT_EQ(value("v", "http://example.com/u/").find("root:"), std::string::npos);
}

TEST_F(Xmp, StreamInBlocks) {
    std::string text = wrap("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2'/>");
    // blanks inside rdf:RDF, so that the first block lacks the end tags
    text.insert(text.find("</rdf:RDF>"), 2048 * 2 - text.size(), ' ');
    struct reader {
        std::string s;
        size_t at = 0;
        // Callback in the manner of fread: copies at most n bytes, moves the position on and
        // returns the number copied, which is 0 once the string is used up.
        static long read(void *o, void *buf, size_t n) {
            auto *r = static_cast<reader *>(o);
            const size_t k = std::min(n, r->s.size() - r->at);
            std::memcpy(buf, r->s.data() + r->at, k);
            r->at += k;
            return static_cast<long>(k);
        }
    };
    reader r{text};
    size_t got = 0;
    ASSERT_EQ(raised(core, [&] { got = zep_bas_xmp_add_xmlstream_to_packet(packet, 0x20002, &r, reader::read, nullptr); }), 0);
    // The blanks fill the text up to 4096 bytes, so it arrives as two full blocks of 2048 and the
    // result counts both. The end tags lie in the second block, so parser state has to carry over
    // from the first.
    EXPECT_EQ(got, 2u * 2048);
    EXPECT_EQ(value("part", pdfaid_uri), "2");
    // exactly one block with the end tag missing
    reader cut{text.substr(0, 2048)};
    zep_bas_xmp_delete_packet(packet);
    packet = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    // The stream ends on a block boundary with elements still open. The error can only come from
    // finishing the parse, since the block itself holds nothing wrong.
    EXPECT_EQ(raised(core, [&] { zep_bas_xmp_add_xmlstream_to_packet(packet, 0x20002, &cut, reader::read, nullptr); }),
              BAS_E_ERROR_PARSING_XML);
    reader none{""};
    // A stream without any bytes is no error; it returns 0 bytes read. The call is made without
    // raised because nothing is expected to be raised.
    EXPECT_EQ(zep_bas_xmp_add_xmlstream_to_packet(packet, 0x20002, &none, reader::read, nullptr), 0u);
}

TEST(XmpPacket, CompareOrdersPackets) {
    test_core core;
    bas_xmp_packet *a = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    bas_xmp_packet *b = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    EXPECT_EQ(zep_bas_xmp_compare_packets(a, a), 0);
    EXPECT_EQ(zep_bas_xmp_compare_packets(nullptr, nullptr), 0);
    // Null sorts before a packet, and two nulls are equal.
    EXPECT_EQ(zep_bas_xmp_compare_packets(nullptr, a), -1);
    EXPECT_EQ(zep_bas_xmp_compare_packets(a, nullptr), 1);
    const int ab = zep_bas_xmp_compare_packets(a, b);
    // Two packets created alike are still distinct. Which one comes first is left open; what
    // counts is that swapping the arguments flips the sign, as a sort or an ordered container
    // needs.
    EXPECT_NE(ab, 0);
    EXPECT_EQ(zep_bas_xmp_compare_packets(b, a), -ab);
    zep_bas_xmp_delete_packet(a);
    zep_bas_xmp_delete_packet(b);
}
