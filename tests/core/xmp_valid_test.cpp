/*
 * Checks how XMP text is judged once it is parsed: custom properties against extension-schema
 * descriptions, container kinds, and the descriptions that a standard mode brings in. Small
 * builders assemble the XML, the fixture creates packets of a chosen PDF/A part and validation
 * level, and check() parses and then validates. Parsing leaves validation pending, so a test that
 * calls the parser by itself either validates later or relies on writing to do it. Afterwards the
 * tests inspect error numbers, message texts, tree nodes and the recorded schemas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"
#include "pdfsupport/bas_xmpvalid.h"
#include "pdfsupport/bas_xmpwrite.h"
#include "tests/support/zep_test.h"

namespace {

const char *const dc_uri = "http://purl.org/dc/elements/1.1/";
const char *const u_uri = "http://example.com/u/";

// Encloses the body in the elements that bind x and rdf. The body may hold several rdf:Description
// elements in a row, so a schema description and the properties it covers can simply be
// concatenated.
std::string wrap(const std::string &body) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
           body + "</rdf:RDF></x:xmpmeta>";
}

// The parts of one extension-schema description, each replaceable.
struct description {
    std::string uri = u_uri;
    // The prefix and the description field carry their own tags, so an empty string drops the
    // whole element; uri, category and value_type fill elements that stay.
    std::string prefix = "<pdfaSchema:prefix>u</pdfaSchema:prefix>";
    std::string category = "internal";
    std::string value_type = "Text";
    std::string description_field = "<pdfaProperty:description>d</pdfaProperty:description>";
    // When set, this must be a complete pdfaSchema:valueType element, since text() places it
    // unwrapped after the property list.
    std::string value_types;
    // Joins the parts into one schema item that describes a single property, v. Nothing is escaped
    // here, so a replaced part has to be valid XML as it stands.
    std::string text() const {
        return "<rdf:Description rdf:about='' xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/'"
               " xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#'"
               " xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#'"
               " xmlns:pdfaType='http://www.aiim.org/pdfa/ns/type#'>"
               "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType='Resource'>"
               "<pdfaSchema:namespaceURI>" +
               uri + "</pdfaSchema:namespaceURI>" + prefix +
               "<pdfaSchema:schema>U</pdfaSchema:schema>"
               "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType='Resource'>"
               "<pdfaProperty:name>v</pdfaProperty:name><pdfaProperty:valueType>" +
               value_type + "</pdfaProperty:valueType><pdfaProperty:category>" + category +
               "</pdfaProperty:category>" + description_field + "</rdf:li></rdf:Seq></pdfaSchema:property>" +
               value_types + "</rdf:li></rdf:Bag></pdfaExtension:schemas></rdf:Description>";
    }
};

// Binds u to the URI that the default description names, so properties placed here fall under that
// schema.
std::string custom(const std::string &props) {
    return "<rdf:Description rdf:about='' xmlns:u='" + std::string(u_uri) + "'>" + props + "</rdf:Description>";
}

class XmpValid : public core_fixture {
protected:
    std::vector<bas_xmp_packet *> packets;
    void TearDown() override {
        // gtest runs TearDown after a failed ASSERT too, so a packet goes into the vector as soon
        // as it is created.
        for (bas_xmp_packet *p : packets) zep_bas_xmp_delete_packet(p);
    }
    // A packet for PDF/A checks: purpose 1, the part, validation level 2.
    bas_xmp_packet *make(uint32_t part = 2, uint32_t level = 2) {
        packets.push_back(zep_bas_xmp_create_empty_packet(core, 1, part, level, 1, 0));
        return packets.back();
    }
    // Parses and then validates: the error number of either step, or 0.
    int check(bas_xmp_packet *p, const std::string &text, std::string *msg = nullptr) {
        return raised(
            core,
            [&] {
                // Both steps share one raised() call, so the number alone does not tell parsing
                // from validation.
                zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), "test");
                zep_bas_xmp_validate_packet(p);
            },
            msg);
    }
};

// Custom properties need a description; the description itself must be
// complete. Level 1 raises none of these.
TEST_F(XmpValid, CustomSchemasAgainstDescriptions) {
    description ok;
    description no_prefix;
    no_prefix.prefix = "";
    description open_uri;
    // Differs from u_uri by the missing final slash.
    open_uri.uri = "http://example.com/u";
    description bad_category;
    bad_category.category = "other";
    description no_field;
    no_field.description_field = "";
    description custom_type;
    custom_type.value_type = "Point";
    // Keeps the value type Point while the list below describes Pixel, so a list is present but
    // lacks the type in use.
    description undescribed_type = custom_type;
    undescribed_type.value_types =
        "<pdfaSchema:valueType><rdf:Seq><rdf:li rdf:parseType='Resource'><pdfaType:type>Pixel</pdfaType:type>"
        "<pdfaType:namespaceURI>http://example.com/p#</pdfaType:namespaceURI><pdfaType:prefix>p</pdfaType:prefix>"
        "<pdfaType:description>px</pdfaType:description></rdf:li></rdf:Seq></pdfaSchema:valueType>";
    description described_type = undescribed_type;
    // A container word may precede a described type: seq Pixel resolves to the Pixel entry copied
    // from above.
    described_type.value_type = "seq Pixel";
    // The first three rows separate the outcomes for a property: described gives 0, no schema for
    // its namespace gives 1704, and a schema that lacks the name gives 1728, as for u:w where v
    // alone is described.
    struct Case {
        std::string text;
        int error;
        const char *in_message;
    } cases[] = {
        {ok.text() + custom("<u:v>1</u:v>"), 0, ""},
        {custom("<u:v>1</u:v>"), 1704, "'u'"},
        {ok.text() + custom("<u:w>1</u:w>"), 1728, "'u:w'"},
        {no_prefix.text(), 1712, "pdfaSchema:prefix"},
        {open_uri.text(), 1758, "http://example.com/u"},
        {bad_category.text(), 1708, "internal, external"},
        {no_field.text(), 1714, "pdfaProperty:description"},
        {custom_type.text(), 1712, "pdfaSchema:valueType"},
        {undescribed_type.text(), 1720, "'Point'"},
        {described_type.text(), 0, ""},
    };
    for (const Case &c : cases) {
        std::string msg;
        EXPECT_EQ(check(make(), wrap(c.text), &msg), c.error) << c.text;
        // Rows without an error have an empty in_message, which find() locates at position 0, so
        // they pass here.
        EXPECT_NE(msg.find(c.in_message), std::string::npos) << msg;
        bas_xmp_packet *lenient = make(2, 1);
        EXPECT_EQ(check(lenient, wrap(c.text)), 0) << c.text;
        // Level 1 still records the schema, even from an incomplete description: one entry if the
        // text has an extension block, none for the row with a bare property.
        EXPECT_EQ(lenient->ext_schemas.count, c.text.find("pdfaExtension:schemas") == std::string::npos ? 0u : 1u);
    }
    // the trailing-slash rule is only a warning for PDF/A-1
    EXPECT_EQ(check(make(1), wrap(open_uri.text())), 0);
}

// A standard value type from the description types the property.
TEST_F(XmpValid, DescribedTypesMarkTypedValues) {
    description d;
    d.value_type = "Integer";
    bas_xmp_packet *p = make();
    ASSERT_EQ(check(p, wrap(d.text() + custom("<u:v>7</u:v>"))), 0);
    bas_xmp_node *n = zep_bas_xmp_get_uniq_node(p, nullptr, "v", u_uri);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->kind & kind_typed);
    // Parsing sets this flag to 1, and a completed validation clears it.
    EXPECT_EQ(p->needs_validation, 0u);
}

// A pending check runs before a packet is written.
TEST_F(XmpValid, WritingValidatesFirst) {
    bas_xmp_packet *p = make();
    const std::string text = wrap(custom("<u:v>1</u:v>"));
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), "t"); }), 0);
    EXPECT_EQ(p->needs_validation, 1u);
    // The parse returned 0 although u has no description; the error comes up now, before the
    // packet is finished.
    EXPECT_EQ(raised(core, [&] { zep_bas_xmp_stop_packet(p, 0, nullptr, 1); }), 1704);
}

// An array of the wrong kind is renamed in repair mode and an error
// outside it.
TEST_F(XmpValid, ContainerKindChecked) {
    // The explicit std::string is needed because two character pointers cannot be joined with +.
    const std::string text = wrap(std::string("<rdf:Description rdf:about='' xmlns:dc='") + dc_uri +
                                  "'><dc:creator><rdf:Bag><rdf:li>A</rdf:li></rdf:Bag></dc:creator></rdf:Description>");
    bas_xmp_packet *p = make();
    ASSERT_EQ(check(p, text), 0);
    bas_xmp_node *creator = zep_bas_xmp_get_uniq_node(p, nullptr, "creator", dc_uri);
    ASSERT_NE(creator, nullptr);
    ASSERT_EQ(creator->children.count, 1u);
    // The Bag itself has become the Seq: key and kind bits both changed, and the creator still has
    // one child.
    EXPECT_STREQ(creator->children.items[0]->key, "rdf:Seq");
    EXPECT_TRUE(creator->children.items[0]->kind & kind_seq);

    bas_xmp_packet *strict = make();
    // make() leaves repair mode on, so it is switched off before the check.
    zep_bas_xmp_set_repare_mode(strict, 0);
    std::string msg;
    EXPECT_EQ(check(strict, text, &msg), 1708);
    EXPECT_NE(msg.find("'seq'"), std::string::npos) << msg;
}

// The PDF/X description is parsed in once, whatever the switching.
TEST_F(XmpValid, StandardModeInsertsDescriptionsOnce) {
    // Created directly because make() would pass 1 where this needs 0 after the validation level.
    bas_xmp_packet *p = zep_bas_xmp_create_empty_packet(core, 1, 2, 1, 0, 0);
    packets.push_back(p);
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_switch_standard_mode(p, 0x30F, 1, 1); }), 0);
    EXPECT_EQ(zep_bas_xmp_get_active_standard_mode(p), 0x30Fu);
    ASSERT_EQ(p->ext_schemas.count, 2u);
    EXPECT_STREQ(p->ext_schemas.items[1].prefix, "pdfxid");
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_switch_standard_mode(p, 0x30F, 1, 1); }), 0);
    EXPECT_EQ(p->ext_schemas.count, 2u);
    // no further description once the library added its PDF/X one
    EXPECT_EQ(raised(core, [&] { zep_bas_xmp_switch_standard_mode(p, 0x310, 1, 1); }), 1740);

    bas_xmp_packet *vcr = zep_bas_xmp_create_empty_packet(core, 1, 2, 1, 0, 0);
    packets.push_back(vcr);
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_switch_standard_mode(vcr, 0x310, 1, 1); }), 0);
    ASSERT_EQ(vcr->ext_schemas.count, 1u);
    // This needs a fresh packet, since p already holds the PDF/X description. One entry is added
    // here, where 0x30F led to two.
    EXPECT_STREQ(vcr->ext_schemas.items[0].prefix, "pdfvcrid");
    zep_bas_xmp_switch_standard_mode(p, 0x10, 0, 0);
    // Clearing just the bit 0x10 from 0x30F would leave 0x30F, so the expected 0x300 means that
    // the low digit is gone too.
    EXPECT_EQ(zep_bas_xmp_get_active_standard_mode(p), 0x300u);

    // identification properties follow the mode
    bas_xmp_node pdfaid{}, pdfxid{};
    // Zeroed nodes with nothing but a role are enough for this call, and as locals they belong to
    // no packet's tree.
    pdfaid.role = role_pdfaid | role_pdfa;
    pdfxid.role = role_pdfxid;
    EXPECT_EQ(zep_bas_xmp_skip_nomatch_standard(p, &pdfaid), 0);
    EXPECT_EQ(zep_bas_xmp_skip_nomatch_standard(p, &pdfxid), 1);
}

// An object's packet that fails under its own settings may pass under the
// document's.
TEST_F(XmpValid, ObjectPacketFallsBackToDocumentSettings) {
    const std::string text = wrap(custom("<u:v>1</u:v>"));
    bas_xmp_packet *lenient_doc = zep_bas_xmp_create_empty_packet(core, 1, 2, 1, 0, 0);
    packets.push_back(lenient_doc);
    bas_xmp_packet *strict_doc = make();
    bas_xmp_packet *object = make();
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_add_xml_to_packet(object, 0x20002, text.data(), text.size(), "t"); }), 0);
    EXPECT_EQ(zep_bas_xmp_validate_object_packet(core, strict_doc, object), 0);
    // The same object is checked again after a first failure, so failing must leave it fit for
    // another attempt. The document's level 1 does not object to the undescribed u.
    EXPECT_EQ(zep_bas_xmp_validate_object_packet(core, lenient_doc, object), 1);
    EXPECT_EQ(object->validation, 2u);  // its own settings are back
}

}  // namespace
