/*
 * Checks how XMP metadata is parsed into a packet's node tree and how the trees of two packets are
 * merged. Tests build their input either as XML text, put into a fixed envelope and parsed, or
 * node by node, and then look at the live nodes below the RDF element or query values by name and
 * namespace. The fixture owns the packets it makes and deletes them at the end. Removed nodes can
 * keep their slot in a child array, so counts of live nodes go through a helper that leaves them
 * out. Later tests cover arrays made from plain values, decoding of escaped UTF-16, collected
 * extension schemas and blank input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpmerge.h"
#include "pdfsupport/bas_xmpparse.h"
#include "tests/support/zep_test.h"

namespace {

const char *const mm_uri = "http://ns.adobe.com/xap/1.0/mm/";
const char *const dc_uri = "http://purl.org/dc/elements/1.1/";

// The body lands directly inside rdf:RDF, so it has to consist of complete rdf:Description
// elements. Their own namespaces must be declared in the body, as only x and rdf are declared
// here.
std::string wrap(const std::string &body) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
           body + "</rdf:RDF></x:xmpmeta>";
}

// Processing instructions may come before the envelope, so the search takes the first structural
// child of the root and not simply the first child. The RDF element is that node's first child.
// Null means that the tree has no envelope.
bas_xmp_node *rdf_of(bas_xmp_packet *p) {
    for (uint32_t i = 0; i < p->root->children.count; ++i) {
        bas_xmp_node *c = p->root->children.items[i];
        if (c && (c->kind & kind_structural)) return c->children.items[0];
    }
    return nullptr;
}

// An entry can be null or flagged as removed while still being counted, so children.count is only
// an upper limit for the number of live nodes. The result keeps the order of the array.
std::vector<bas_xmp_node *> present_children(bas_xmp_node *n) {
    std::vector<bas_xmp_node *> out;
    for (uint32_t i = 0; i < n->children.count; ++i)
        if (n->children.items[i] && !(n->children.items[i]->kind & kind_removed))
            out.push_back(n->children.items[i]);
    return out;
}

class XmpMerge : public core_fixture {
protected:
    // Every packet made by a test is deleted in TearDown, which runs even when a failed ASSERT
    // leaves the test body early.
    std::vector<bas_xmp_packet *> packets;
    void TearDown() override {
        for (bas_xmp_packet *p : packets) zep_bas_xmp_delete_packet(p);
    }
    // Purpose 0 gives an empty packet; other values give one that already holds created entries,
    // among them an InstanceID and a DocumentID.
    bas_xmp_packet *make(uint32_t purpose) {
        packets.push_back(purpose ? zep_bas_xmp_create_packet(core, purpose, 1, 1, 0, 0)
                                  : zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0));
        return packets.back();
    }
    // The result is the number of the error raised while parsing, or 0 if there was none, so
    // callers compare it with the number they expect.
    int parse(bas_xmp_packet *p, const std::string &text, uint32_t mode = 0x20002) {
        return raised(core, [&] { zep_bas_xmp_add_xml_to_packet(p, mode, text.data(), text.size(), "test"); });
    }
    // A schema node below rdf:RDF, as the insertion functions build it.
    bas_xmp_node *schema(bas_xmp_packet *p, const char *prefix, const char *uri) {
        // The namespace URI fills both leading fields, where an ordinary property has its name and
        // its value.
        const bas_xmp_node_init init{uri, uri, kind_schema, 1};
        bas_xmp_node *s = bas_xmp_create_tree_node(p, rdf_of(p), nullptr, nullptr, "rdf:Description", prefix, &init);
        zep_bas_xmp_tree_node_add_attribute(p, s, "about", "");
        zep_bas_xmp_tree_node_add_attribute(p, s, (std::string("xmlns:") + prefix).c_str(), uri);
        // Besides the xmlns attribute on the node, the packet itself is told which URI the prefix
        // stands for.
        zep_bas_xmp_set_schemas_uri(p, prefix, uri);
        return s;
    }
    bas_xmp_node *property(bas_xmp_packet *p, bas_xmp_node *s, const char *name, const char *value,
                           uint32_t kind, uint32_t role = 1) {
        // Callers vary kind and role because merging looks at them: kind_docinfo decides between
        // replacing and adding, and aliases must agree in both.
        const bas_xmp_node_init init{name, value, kind, role};
        return bas_xmp_create_tree_node(p, s, s, nullptr, nullptr, name, &init);
    }
};

// One skeleton after any number of parses; an instruction before
// x:xmpmeta goes to the front.
TEST_F(XmpMerge, ParsedTreesShareTheSkeleton) {
    bas_xmp_packet *p = make(0);
    ASSERT_EQ(parse(p, "<?lead data?>" + wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
                                               " dc:format='application/pdf'/>")),
              0);
    ASSERT_EQ(parse(p, wrap("<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'"
                            " pdf:Producer='x'/>")),
              0);
    // Two nodes are the instruction and one envelope. Had the second parse brought its own
    // envelope, there would be three.
    ASSERT_EQ(p->root->children.count, 2u);
    EXPECT_TRUE(p->root->children.items[0]->kind & kind_procinstr);
    EXPECT_STREQ(p->root->children.items[1]->key, "x:xmpmeta");
    bas_xmp_node *meta = p->root->children.items[1];
    ASSERT_EQ(meta->children.count, 1u);
    bas_xmp_node *rdf = meta->children.items[0];
    // The descriptions appear under the prefix of their namespace, in the order in which they were
    // parsed.
    std::vector<std::string> names;
    for (bas_xmp_node *c : present_children(rdf)) names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string>{"dc", "pdf"}));
    EXPECT_STREQ(zep_bas_xmp_get_entry_value(p, "Producer", "pdf"), "x");
}

// A parsed InstanceID replaces the created one only in a mode that allows
// programs to set it; a parsed DocumentID never replaces the created one.
TEST_F(XmpMerge, IdentifiersReplacedOrKept) {
    const std::string text = wrap("<rdf:Description rdf:about='' xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'>"
                                  "<xmpMM:InstanceID>uuid:i</xmpMM:InstanceID>"
                                  "<xmpMM:DocumentID>uuid:d</xmpMM:DocumentID></rdf:Description>");
    struct Case {
        uint32_t mode;
        bool instance_replaced;
    } cases[] = {{0x80002, true}, {0x20000, false}};
    for (const Case &c : cases) {
        // Each mode gets a new packet, since the first parse may already have replaced the
        // InstanceID.
        bas_xmp_packet *p = make(1);
        // The values are copied into strings before parsing, because the parse may replace the
        // text that the returned pointers refer to.
        const std::string inst = zep_bas_xmp_get_uniq_node_value(p, nullptr, "InstanceID", mm_uri);
        const std::string doc = zep_bas_xmp_get_uniq_node_value(p, nullptr, "DocumentID", mm_uri);
        ASSERT_EQ(parse(p, text, c.mode), 0);
        EXPECT_EQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, "InstanceID", mm_uri),
                  c.instance_replaced ? std::string("uuid:i") : inst);
        EXPECT_EQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, "DocumentID", mm_uri), doc);
        // merged into the created description, each identifier once
        auto schemas = present_children(rdf_of(p));
        // One live description with two properties shows that the parsed identifiers went through
        // the existing nodes and did not add a second set.
        ASSERT_EQ(schemas.size(), 1u);
        EXPECT_EQ(present_children(schemas[0]).size(), 2u);
    }
}

// Descriptions of one namespace become one: the smaller goes into the
// larger; with equal sizes the earlier goes into the later.
TEST_F(XmpMerge, JoinsDescriptionsOfOneNamespace) {
    // This description has one property, written as an attribute, and the next has two, written as
    // elements. Joined they must give three, whichever form they came in.
    const std::string d1 = "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
                           " dc:format='application/pdf'/>";
    const std::string d2 = "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                           "<dc:source>s</dc:source><dc:language>de</dc:language></rdf:Description>";
    // Running both orders separates size from position: the larger description survives in slot 1
    // for d1 + d2 and in slot 0 for d2 + d1.
    for (const std::string &body : {d1 + d2, d2 + d1}) {
        bas_xmp_packet *p = make(0);
        ASSERT_EQ(parse(p, wrap(body)), 0);
        bas_xmp_node *rdf = rdf_of(p);
        // The description that was merged away still takes up its slot, so the raw count stays at
        // 2 while only one live node is found.
        ASSERT_EQ(rdf->children.count, 2u);
        auto kept = present_children(rdf);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(present_children(kept[0]).size(), 3u);
        EXPECT_TRUE(rdf->children.items[0]->kind & kind_removed ? kept[0] == rdf->children.items[1]
                                                                : kept[0] == rdf->children.items[0]);
        EXPECT_EQ(body == d1 + d2, kept[0] == rdf->children.items[1]);
        EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, "format", dc_uri), "application/pdf");
        EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, "source", dc_uri), "s");
        std::vector<std::string> names;
        for (bas_xmp_node *c : present_children(kept[0])) names.push_back(c->name);
        // The order of the joined properties depends on the direction of the merge, so the names
        // are sorted before they are compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"format", "language", "source"}));
    }
    bas_xmp_packet *p = make(0);
    // With one property on each side size does not decide, so the earlier description must carry
    // the removed flag and the later one must not.
    ASSERT_EQ(parse(p, wrap(d1 + d1)), 0);
    EXPECT_EQ(rdf_of(p)->children.items[0]->kind & kind_removed, uint32_t{kind_removed});
    EXPECT_FALSE(rdf_of(p)->children.items[1]->kind & kind_removed);
}

// A custom property present in both packets exists twice afterwards; a
// DocInfo property is replaced.
TEST_F(XmpMerge, PacketsMergeCustomAndDocInfoProperties) {
    const char *uri = "http://example.com/u/";
    bas_xmp_packet *a = make(0), *b = make(0);
    // Both packets get the same schema with the same two property names. Only the values differ,
    // which shows afterwards where each one came from.
    for (bas_xmp_packet *p : {a, b}) {
        bas_xmp_node *s = schema(p, "u", uri);
        property(p, s, "v", p == a ? "one" : "two", kind_text);
        property(p, s, "w", p == a ? "old" : "new", kind_text | kind_docinfo);
    }
    // The first argument receives the content of the second, so every check below looks at a.
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_merge_packets(a, b); }), 0);
    auto schemas = present_children(rdf_of(a));
    ASSERT_EQ(schemas.size(), 1u);
    std::vector<std::string> got;
    // Pairs of name and value are needed here, because "v" occurs twice and a lookup by name could
    // not show both values.
    for (bas_xmp_node *c : present_children(schemas[0]))
        got.push_back(std::string(c->name) + "=" + zep_bas_xmp_node_value(c));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"v=one", "v=two", "w=new"}));
}

// A DocInfo value arriving under one schema also updates the same
// property (name, type, role) under another.
TEST_F(XmpMerge, AliasesFollowNewValue) {
    bas_xmp_packet *a = make(0), *b = make(0);
    const uint32_t title = kind_text | kind_docinfo;
    // The pointer is kept to show that this very node gets the new value, although the merge
    // brings a Title under a different schema. Both titles share kind and role, as an alias must.
    bas_xmp_node *other = property(a, schema(a, "t", "http://example.com/t/"), "Title", "old", title, role_pdfa);
    property(b, schema(b, "pdf", "http://ns.adobe.com/pdf/1.3/"), "Title", "new", title, role_pdfa);
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_merge_packets(a, b); }), 0);
    EXPECT_STREQ(zep_bas_xmp_node_value(other), "new");
    // The arriving schema is added to a as well, so afterwards the new value can be found under
    // both namespaces.
    EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(a, nullptr, "Title", "http://ns.adobe.com/pdf/1.3/"), "new");

    // a removed alias is forgotten: merging a's Title, which took it as an
    // alias, into another Title reaches no freed node
    ASSERT_EQ(zep_bas_xmp_remove_node_from_packet(a, "http://example.com/t/", "Title"), 1);
    bas_xmp_packet *c = make(0);
    property(c, schema(c, "pdf", "http://ns.adobe.com/pdf/1.3/"), "Title", "old", title, role_pdfa);
    // This time a is the source. Its remaining Title still holds "new" and replaces "old" in c,
    // without touching the node that was removed just before.
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_merge_packets(c, a); }), 0);
    EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(c, nullptr, "Title", "http://ns.adobe.com/pdf/1.3/"), "new");
}

}  // namespace

namespace {

// Writes the subtree as nested brackets, each with the key, the name of the first attribute if
// there is one, the value and then the children. An array holding one language item thus reads
// [rdf:Alt=[rdf:li xml:lang=T]]. The attribute's value is not shown, and a null node gives an
// empty string.
std::string dump_items(bas_xmp_node *n) {
    std::string out;
    for (uint32_t i = 0; n && i < n->children.count; ++i) {
        bas_xmp_node *c = n->children.items[i];
        out += std::string("[") + c->key + (c->attributes.count ? std::string(" ") + c->attributes.items[0].name : "") +
               "=" + zep_bas_xmp_node_value(c) + dump_items(c) + "]";
    }
    return out;
}

// A plain value of an array property becomes the array's single item,
// written as element or as attribute; outside repair mode it is an error.
TEST_F(XmpMerge, PlainValuesWrappedIntoTheirArray) {
    struct Case {
        const char *body;
        const char *local;
        const char *items;
    } cases[] = {
        {"<dc:title>T</dc:title>", "title", "[rdf:Alt=[rdf:li xml:lang=T]]"},
        {"<dc:creator>C</dc:creator>", "creator", "[rdf:Seq=[rdf:li=C]]"},
        {"<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title>", "title",
         "[rdf:Alt=[rdf:li xml:lang=T]]"},
    };
    // The title goes into an rdf:Alt whose item has a language attribute, and the creator into an
    // rdf:Seq without one. The last case is a complete array already and must not be wrapped a
    // second time.
    for (const Case &c : cases) {
        bas_xmp_packet *p = make(0);
        ASSERT_EQ(parse(p, wrap(std::string("<rdf:Description rdf:about='' xmlns:dc='") + dc_uri + "'>" + c.body +
                                "</rdf:Description>")),
                  0)
            << c.body;
        bas_xmp_node *n = zep_bas_xmp_get_uniq_node(p, nullptr, c.local, dc_uri);
        ASSERT_NE(n, nullptr) << c.body;
        // Once wrapped, the text belongs to the rdf:li item, and the property node itself must no
        // longer carry it.
        EXPECT_STREQ(zep_bas_xmp_node_value(n), "") << c.body;
        EXPECT_EQ(dump_items(n), c.items) << c.body;
    }
    bas_xmp_packet *p = make(0);
    ASSERT_EQ(parse(p, wrap(std::string("<rdf:Description rdf:about='' xmlns:dc='") + dc_uri + "' dc:title='A'/>")), 0);
    bas_xmp_node *n = zep_bas_xmp_get_uniq_node(p, nullptr, "title", dc_uri);
    ASSERT_NE(n, nullptr);
    // The attribute form gives the same structure as the element form in the table, so later code
    // need not care how the value was written.
    EXPECT_EQ(dump_items(n), "[rdf:Alt=[rdf:li xml:lang=A]]");

    p = make(0);
    // With this mode off, the plain title is refused with error 1710 instead of being wrapped, and
    // the message names the array type it should have had.
    zep_bas_xmp_set_repare_mode(p, 0);
    std::string msg;
    const std::string text =
        wrap(std::string("<rdf:Description rdf:about='' xmlns:dc='") + dc_uri + "'><dc:title>T</dc:title></rdf:Description>");
    EXPECT_EQ(raised(core, [&] { zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), "test"); }, &msg),
              1710);
    EXPECT_NE(msg.find("'rdf:Alt'"), std::string::npos) << msg;
}

// Values written as PDF-escaped UTF-16 with a byte order mark arrive as
// UTF-8; other backslash texts are left alone.
TEST_F(XmpMerge, EscapedUtf16ValuesDecoded) {
    const char *uri = "http://example.com/u/";
    // The doubled backslashes put literal octal escapes into the XML. \376\377 stands for the
    // bytes FE FF, the big-endian mark; \000A then gives U+0041 and \000\344 gives U+00E4, which
    // is C3 A4 in UTF-8. With FF FE the low byte comes first, and FE FE is no mark, so that text
    // stays as written.
    struct Case {
        const char *written;
        const char *value;
    } cases[] = {
        {"\\376\\377\\000A\\000\\344", "A\xC3\xA4"},
        {"\\377\\376B\\000", "B"},
        {"\\376\\377", ""},
        {"\\376\\376\\000A", "\\376\\376\\000A"},
    };
    for (const Case &c : cases) {
        bas_xmp_packet *p = make(0);
        ASSERT_EQ(parse(p, wrap(std::string("<rdf:Description rdf:about='' xmlns:u='") + uri + "'><u:v>" + c.written +
                                "</u:v></rdf:Description>")),
                  0);
        const char *v = zep_bas_xmp_get_uniq_node_value(p, nullptr, "v", uri);
        // A missing value is treated as an empty one, so the case made of nothing but the mark
        // passes with either result.
        EXPECT_EQ(std::string(v ? v : ""), c.value) << c.written;
    }
}

}  // namespace

namespace {

// Two items describe the same namespace but differ in their prefix, which tells them apart later.
// The text also mixes notations: nested elements for the property, attributes on an inner
// description for the value type, and attributes on the list item for its field. All of them have
// to end up in the same kind of records.
const char *const ext_text =
    "<rdf:Description rdf:about='' xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/'"
    " xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#' xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#'"
    " xmlns:pdfaType='http://www.aiim.org/pdfa/ns/type#' xmlns:pdfaField='http://www.aiim.org/pdfa/ns/field#'>"
    "<pdfaExtension:schemas><rdf:Bag>"
    "<rdf:li rdf:parseType='Resource'><pdfaSchema:namespaceURI>http://example.com/u/</pdfaSchema:namespaceURI>"
    "<pdfaSchema:prefix>u</pdfaSchema:prefix><pdfaSchema:schema>U schema</pdfaSchema:schema>"
    "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType='Resource'>"
    "<pdfaProperty:name>v</pdfaProperty:name><pdfaProperty:valueType>Point</pdfaProperty:valueType>"
    "<pdfaProperty:category>external</pdfaProperty:category><pdfaProperty:description>d</pdfaProperty:description>"
    "</rdf:li></rdf:Seq></pdfaSchema:property>"
    "<pdfaSchema:valueType><rdf:Seq><rdf:li><rdf:Description pdfaType:type='Point'"
    " pdfaType:namespaceURI='http://example.com/p#' pdfaType:prefix='p' pdfaType:description='pt'>"
    "<pdfaType:field><rdf:Seq><rdf:li pdfaField:name='x' pdfaField:valueType='Real' pdfaField:description='X'/>"
    "</rdf:Seq></pdfaType:field></rdf:Description></rdf:li></rdf:Seq></pdfaSchema:valueType></rdf:li>"
    "<rdf:li rdf:parseType='Resource'><pdfaSchema:namespaceURI>http://example.com/u/</pdfaSchema:namespaceURI>"
    "<pdfaSchema:prefix>second</pdfaSchema:prefix></rdf:li>"
    "</rdf:Bag></pdfaExtension:schemas></rdf:Description>";

// Building a std::string from a null pointer is undefined, so an unset field is turned into a
// visible marker that fails the comparison cleanly.
std::string text_or_null(const char *t) { return t ? t : "(null)"; }

// Descriptions are collected at validation level 1; of two items for the
// same namespace only the first is kept.
TEST_F(XmpMerge, ExtensionSchemasCollected) {
    bas_xmp_packet *p = make(0);
    ASSERT_EQ(parse(p, wrap(ext_text)), 0);
    // Of the two items one record is left, and its prefix "u" below proves that it is the first.
    ASSERT_EQ(p->ext_schemas.count, 1u);
    const xmp_ext_schema &d = p->ext_schemas.items[0];
    EXPECT_EQ(text_or_null(d.namespace_uri), "http://example.com/u/");
    EXPECT_EQ(text_or_null(d.prefix), "u");
    EXPECT_EQ(text_or_null(d.schema), "U schema");
    // The record remembers the mode of the call that brought it in, here the default used by
    // parse().
    EXPECT_EQ(d.origin_mode, 0x20002u);
    ASSERT_EQ(d.properties.count, 1u);
    const xmp_ext_property &r = d.properties.items[0];
    // Joining the fields with bars checks them in one comparison, and a failure shows which field
    // is wrong or has changed places.
    EXPECT_EQ(text_or_null(r.name) + "|" + text_or_null(r.value_type) + "|" + text_or_null(r.category) + "|" +
                  text_or_null(r.description),
              "v|Point|external|d");
    ASSERT_EQ(d.value_types.count, 1u);
    // The value type hangs below the schema and not below the property: "Point" in the property
    // refers to it by name only.
    const xmp_ext_value_type &t = d.value_types.items[0];
    EXPECT_EQ(text_or_null(t.type) + "|" + text_or_null(t.namespace_uri) + "|" + text_or_null(t.prefix) + "|" +
                  text_or_null(t.description),
              "Point|http://example.com/p#|p|pt");
    ASSERT_EQ(t.fields.count, 1u);
    EXPECT_EQ(text_or_null(t.fields.items[0].name) + "|" + text_or_null(t.fields.items[0].value_type) + "|" +
                  text_or_null(t.fields.items[0].description),
              "x|Real|X");
}

TEST_F(XmpMerge, BlankStreamIsFatalToSkip) {
    bas_xmp_packet *p = make(0);
    // The state starts at 0 and turns to 1 only through the failed parse, so it tells something
    // about the input only after the text has been added.
    EXPECT_EQ(zep_bas_xmp_is_fatal_error_to_skip_XMP(p), 0);
    EXPECT_EQ(parse(p, "   \n "), 1700);
    EXPECT_EQ(zep_bas_xmp_is_fatal_error_to_skip_XMP(p), 1);
}

}  // namespace
