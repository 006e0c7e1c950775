/*
 * Exercises the ways values enter a packet other than plain parsing: document info keys, custom
 * keys turned into XML names, history events and generated identifiers. Values go in through the
 * fixture, and the resulting tree is read with node lookups, flattened by items() where the
 * structure matters. written() gives the whole text of a packet, so that two states can be
 * compared. Error cases look at the message as well as the number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpvalue.h"
#include "pdfsupport/bas_xmpwrite.h"
#include "tests/support/zep_test.h"

namespace {

const char *const dc_uri = "http://purl.org/dc/elements/1.1/";
const char *const pdf_uri = "http://ns.adobe.com/pdf/1.3/";
const char *const pdfx_uri = "http://ns.adobe.com/pdfx/1.3/";
const char *const mm_uri = "http://ns.adobe.com/xap/1.0/mm/";

// Containers and items below a property, as "rdf:Alt[li@xml:lang=x-default=v]".
std::string items(const bas_xmp_node *n) {
    std::string out;
    // Testing n lets a failed lookup give an empty string, which shows up as a mismatch instead of
    // a crash.
    for (uint32_t i = 0; n && i < n->children.count; ++i) {
        const bas_xmp_node *c = n->children.items[i];
        if (!c || (c->kind & kind_removed)) continue;
        out += c->key;
        for (uint32_t k = 0; k < c->attributes.count; ++k)
            out += std::string("@") + c->attributes.items[k].name + "=" + c->attributes.items[k].value;
        const std::string v = zep_bas_xmp_node_value(const_cast<bas_xmp_node *>(c));
        // The value is left out for a node with children, where it would be no more than the text
        // between them.
        if (!v.empty() && !c->children.count) out += "=" + v;
        if (c->children.count) out += "[" + items(c) + "]";
    }
    return out;
}

class XmpValue : public core_fixture {
protected:
    std::vector<bas_xmp_packet *> packets;
    void TearDown() override {
        for (bas_xmp_packet *p : packets) zep_bas_xmp_delete_packet(p);
    }
    // A nonzero pdfa_mode makes a packet that takes no custom keys.
    bas_xmp_packet *make(uint32_t pdfa_mode = 0) {
        packets.push_back(zep_bas_xmp_create_empty_packet(core, 1, 1, 1, pdfa_mode, 0));
        return packets.back();
    }
    int docinfo(bas_xmp_packet *p, const char *key, const char *value) {
        return raised(core, [&] { zep_bas_xmp_add_DocInfo2metadata(core, p, 0x20002, key, value, 0); });
    }
    std::string written(bas_xmp_packet *p) {
        // Discards the text of an earlier call, so the packet can be written again after a change.
        zep_bas_xmp_rewrite_xmlpacket(p);
        zep_bas_xmp_stop_packet(p, 0, nullptr, 1);
        size_t n = 0;
        const char *t = zep_bas_xmp_get_xmlpacket(p, &n);
        // The copy outlives the next rewrite, which the comparison of two texts depends on.
        return std::string(t, n);
    }
};

// DocInfo keys land in their standard properties; the maintained keys are
// never copied; a later value replaces the earlier one.
TEST_F(XmpValue, DocInfoKeysToProperties) {
    bas_xmp_packet *p = make();
    ASSERT_EQ(docinfo(p, "Title", "first"), 0);
    ASSERT_EQ(docinfo(p, "Title", "A & B"), 0);
    ASSERT_EQ(docinfo(p, "Author", "Me"), 0);
    ASSERT_EQ(docinfo(p, "Keywords", "k"), 0);
    const std::string before = written(p);
    // These keys report success yet leave the text unchanged, so a caller can pass them along with
    // the others.
    for (const char *key : {"Producer", "CreationDate", "ModDate", "GTS_PDFXVersion"}) EXPECT_EQ(docinfo(p, key, "x"), 0);
    EXPECT_EQ(written(p), before);

    // The tree keeps the value escaped, which is why the ampersand appears as an entity.
    EXPECT_EQ(items(zep_bas_xmp_get_uniq_node(p, nullptr, "title", dc_uri)),
              "rdf:Alt[rdf:li@xml:lang=x-default=A &amp; B]");
    EXPECT_EQ(items(zep_bas_xmp_get_uniq_node(p, nullptr, "creator", dc_uri)), "rdf:Seq[rdf:li=Me]");
    EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, "Keywords", pdf_uri), "k");
    EXPECT_EQ(before.find("first"), std::string::npos);
    // Equal first and last positions mean that the title element occurs once.
    EXPECT_EQ(before.find("<dc:title>"), before.rfind("<dc:title>"));
}

// Custom keys become XML names in the pdfx schema; PDF/A packets take
// none. A missing value is an error for copied keys.
TEST_F(XmpValue, CustomKeys) {
    // A character that cannot stand in the name at its place becomes U+2182 and its four-digit
    // UTF-16 code: the blank gives 0020, and a leading 2 gives 0032, although the 1 in a-1.b
    // stays. U+1F600 takes two units, D83D and DE00. The literals are split so that the digits are
    // not read as part of the hex escape.
    struct Case {
        const char *key, *name;
    } cases[] = {
        {"Project Code", "Project\xE2\x86\x82" "0020Code"},
        {"2ndAuthor", "\xE2\x86\x82" "0032ndAuthor"},
        {"a-1.b", "a-1.b"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"x\xF0\x9F\x98\x80", "x\xE2\x86\x82" "D83D\xE2\x86\x82" "DE00"},  // a surrogate pair
    };
    for (const Case &c : cases) {
        bas_xmp_packet *p = make();
        ASSERT_EQ(docinfo(p, c.key, "<v>"), 0) << c.key;
        EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, c.name, pdfx_uri), "&lt;v&gt;") << c.key;
    }
    bas_xmp_packet *pdfa = make(1);
    ASSERT_EQ(docinfo(pdfa, "Project", "v"), 0);
    // The call returned 0 even so; the key is simply absent from the tree.
    EXPECT_EQ(zep_bas_xmp_get_uniq_node(pdfa, nullptr, "Project", pdfx_uri), nullptr);

    std::string msg;
    // One key with a standard property and one that would go to the pdfx schema.
    for (const char *key : {"Title", "Custom"}) {
        EXPECT_EQ(raised(core, [&] { zep_bas_xmp_add_DocInfo2metadata(core, make(), 0x20002, key, nullptr, 0); }, &msg),
                  1208);
        EXPECT_EQ(msg, std::string("Bad value NULL for key '") + key + "'");
    }
}

// Blanks, tabs, quotes, ampersands, less-than signs and non-ASCII bytes in a key raise 1764, while
// an empty key passes. This is stricter than the name conversion in CustomKeys, which keeps the
// accented letter.
TEST_F(XmpValue, CheckKey) {
    struct Case {
        std::string key;
        int error;
    } cases[] = {{"Plain_Key-1.2", 0}, {"with blank", 1764}, {"quote\"", 1764}, {"amp&", 1764},
                 {"tab\t", 1764},      {"caf\xC3\xA9", 1764}, {"lt<", 1764},     {"", 0}};
    for (const Case &c : cases) {
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_bas_xmp_check_key(core, c.key.data(), c.key.size()); }, &msg), c.error)
            << c.key;
        if (c.error) {
            EXPECT_NE(msg.find("'" + c.key + "'"), std::string::npos) << msg;
        }
    }
}

// History events append items to one xmpMM:History sequence.
TEST_F(XmpValue, HistoryEntriesAppend) {
    bas_xmp_packet *p = make();
    ASSERT_EQ(raised(core,
                     [&] {
                         zep_bas_xmp_add_xmpMM_history_entry(p, 0, 0x20002, "created", "a & b", nullptr);
                         zep_bas_xmp_add_xmpMM_history_entry(p, 1, 0x20002, "saved", "a", "to <x>");
                     }),
              0);
    bas_xmp_node *h = zep_bas_xmp_get_uniq_node(p, nullptr, "History", mm_uri);
    ASSERT_NE(h, nullptr);
    const std::string s = items(h);
    // The sequence starts the string and no second one follows, so both events share it.
    EXPECT_EQ(s.find("rdf:Seq["), 0u) << s;
    EXPECT_EQ(s.find("rdf:Seq[", 1), std::string::npos) << s;
    EXPECT_NE(s.find("action=created"), std::string::npos) << s;
    // escaped into the template, read back by the parser
    EXPECT_NE(s.find("softwareAgent=a & b"), std::string::npos) << s;
    EXPECT_NE(s.find("action=saved"), std::string::npos) << s;
    EXPECT_NE(s.find("parameters=to <x>"), std::string::npos) << s;
    EXPECT_NE(s.find("when=(NULL)"), std::string::npos) << s;
}

// In test mode the identifiers of a packet are the same on every run.
TEST_F(XmpValue, IdentifiersReproducibleInTestMode) {
    // Set before the packets are created, since creation generates the identifiers.
    core->qhxrun = 1;
    std::string ids[2];
    for (std::string &id : ids) {
        bas_xmp_packet *p = zep_bas_xmp_create_packet(core, 1, 1, 1, 0, 0);
        packets.push_back(p);
        id = zep_bas_xmp_get_uniq_node_value(p, nullptr, "InstanceID", mm_uri);
        // The prefix uuid: takes 5 characters and the UUID text 36, which makes 41.
        EXPECT_EQ(id.size(), 41u);
    }
    // Both packets come from the same core and the first still exists, so the identifier must not
    // depend on how many were made before.
    EXPECT_EQ(ids[0], ids[1]);
}

}  // namespace
