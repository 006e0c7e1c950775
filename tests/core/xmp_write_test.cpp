/*
 * Checks the text that a packet is written as, and that the tree survives the trip. The common
 * path is to fill a packet by parsing or through the value functions, write it, have xmllint
 * accept the text, parse that text into a fresh packet and compare descriptions of both trees.
 * Other tests pin exact bytes such as header, indentation, padding and trailer. The last one
 * carries a packet through a complete PDF file, plain and encrypted, and reads it back with qpdf.
 * A packet has to be stopped before its text can be fetched.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "core/bas_errnum.h"
#include "pdfsupport/bas_output.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"
#include "pdfsupport/bas_xmpvalid.h"
#include "pdfsupport/bas_xmpvalue.h"
#include "pdfsupport/bas_xmpwrite.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

const char *const dc_uri = "http://purl.org/dc/elements/1.1/";

// The literal joins the macro's path at compile time, and the final slash lets file names be
// appended directly.
std::string data_dir() { return ZEP_TEST_SOURCE_DIR "/tests/data/xmp/"; }

// Adds the xpacket lines around the xmpmeta element, so the parser gets the frame of a whole
// packet; the body supplies the rdf:Description elements.
std::string wrap(const std::string &body) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
           body + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// Type bits that tell how a property was written, not what it is: a
// property given as an attribute lacks kind_inline_struct and its array
// keeps kind_langalt, and the writer always uses the element form.
constexpr uint32_t form_bits = kind_inline_struct | kind_langalt;

// What a written packet must keep of a tree: every node that is written,
// with its names, value, type and attributes. Namespace declarations that
// nothing uses are not written and so not compared.
void describe(const bas_xmp_node *n, std::string &out) {
    // Nodes are listed recursively in document order, so nesting and the sequence of siblings must
    // both agree for two descriptions to be equal.
    for (uint32_t i = 0; i < n->children.count; ++i) {
        const bas_xmp_node *c = n->children.items[i];
        if (!c || (c->kind & kind_removed) || (c->role & role_inactive)) continue;
        // A schema node without children is not written, so the reread tree would have nothing to
        // match it.
        if ((c->kind & kind_schema) && !c->children.count) continue;
        std::string key = c->key ? c->key : "-";
        // Shows the namespace separator as a bar, which keeps failure output readable.
        for (char &ch : key)
            if (ch == XMP_NS_SEP) ch = '|';
        // a node with children is written without its value (the blanks
        // between its child elements)
        const std::string value = c->children.count ? "" : zep_bas_xmp_node_value(const_cast<bas_xmp_node *>(c));
        // Depth goes in as indentation, so a node that comes back at another level counts as a
        // difference. Null names print as a dash.
        out += std::string(static_cast<size_t>(c->depth), ' ') + key + " name=" + (c->name ? c->name : "-") +
               " local=" + (c->local ? c->local : "-") + " kind=" + std::to_string(c->kind & ~form_bits) + " value=[" + value +
               "]";
        for (uint32_t k = 0; k < c->attributes.count; ++k) {
            std::string an = c->attributes.items[k].name;
            // Matches at position 0, so xmlns and xmlns:dc are both left out.
            if (an.rfind("xmlns", 0) == 0) continue;
            if (an == "about") an = "rdf:about";  // the form it is written in
            out += " @" + an + "=" + (c->attributes.items[k].value ? c->attributes.items[k].value : "");
        }
        out += "\n";
        describe(c, out);
    }
}

class XmpWrite : public core_fixture {
protected:
    std::vector<bas_xmp_packet *> packets;
    void TearDown() override {
        for (bas_xmp_packet *p : packets) zep_bas_xmp_delete_packet(p);
    }
    // Packets as the PDF object access makes them: values kept escaped.
    bas_xmp_packet *make(uint32_t purpose = 0) {
        // Purpose 0 gives the bare skeleton, while purpose 1 yields a packet that already has its
        // identifiers. The final 1 is what keeps values escaped; RawValuesCannotBreakMarkup passes
        // 0 there.
        packets.push_back(purpose ? zep_bas_xmp_create_packet(core, purpose, 1, 1, 0, 1)
                                  : zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 1));
        return packets.back();
    }
    int parse(bas_xmp_packet *p, const std::string &text, std::string *msg = nullptr) {
        return raised(core, [&] { zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), "test"); },
                      msg);
    }
    // The fixed default makes date stamps predictable: D:20240102030405Z is written as
    // 2024-01-02T03:04:05+00:00. The result is a copy, so it stays valid when the packet is
    // rewritten or deleted.
    std::string write(bas_xmp_packet *p, const char *date = "D:20240102030405Z") {
        EXPECT_EQ(raised(core, [&] { zep_bas_xmp_stop_packet(p, 0, date, 0); }), 0);
        size_t n = 0;
        const char *text = zep_bas_xmp_get_xmlpacket(p, &n);
        return std::string(text, n);
    }
    // Writes the packet, checks the text with xmllint, parses it into a
    // fresh packet and compares the trees.
    void round_trip(bas_xmp_packet *p, const std::string &what) {
        // Writing comes before describe(), so whatever stopping the packet adds to its tree is in
        // both descriptions.
        const std::string text = write(p, nullptr);
        EXPECT_TRUE(xmllint_accepts(text)) << what << "\n" << text;
        // The reread packet becomes the last one in packets, so a caller can reach it afterwards
        // as packets.back().
        bas_xmp_packet *back = make();
        std::string msg;
        ASSERT_EQ(parse(back, text, &msg), 0) << what << ": " << msg << "\n" << text;
        std::string a, b;
        describe(p->root, a);
        describe(back->root, b);
        EXPECT_EQ(a, b) << what << "\n" << text;
    }
};

// The packet a writer starts from: header, skeleton, the identifiers and
// the metadata date, read-only trailer.
TEST_F(XmpWrite, CreatedPacket) {
    bas_xmp_packet *p = make(1);
    const std::string text = write(p);
    const std::string header = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    // The trailer is 19 characters long, with r for read-only where a padded packet has w.
    EXPECT_EQ(text.substr(text.size() - 19), "<?xpacket end=\"r\"?>");
    EXPECT_NE(text.find("    <x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"), std::string::npos);
    EXPECT_NE(text.find("<xmp:MetadataDate>2024-01-02T03:04:05+00:00</xmp:MetadataDate>\n"), std::string::npos) << text;
    for (const char *id : {"<xmpMM:InstanceID>uuid:", "<xmpMM:DocumentID>uuid:"})
        EXPECT_NE(text.find(id), std::string::npos) << id;
    EXPECT_NE(text.find("</rdf:RDF>\n    </x:xmpmeta>\n<?xpacket end=\"r\"?>"), std::string::npos) << text;
    EXPECT_TRUE(xmllint_accepts(text)) << text;
    EXPECT_TRUE(zep_bas_xmp_has_utf8_xpacket_header(text.c_str()));
    // By default the packet carries the metadata date alone; ModifyDate appears once the mode
    // below is switched on.
    EXPECT_EQ(text.find("ModifyDate"), std::string::npos);

    // one standard mode also stamps the modification date
    bas_xmp_packet *q = make(1);
    zep_bas_xmp_switch_standard_mode(q, 0x10000, 1, 0);
    EXPECT_NE(write(q).find("<xmp:ModifyDate>2024-01-02T03:04:05+00:00</xmp:ModifyDate>"), std::string::npos);
}

// Element forms: a value on one line, an empty element closed at once, a
// name without recorded prefix written bare; trailing line breaks.
TEST_F(XmpWrite, ElementForms) {
    bas_xmp_packet *p = make();
    // Three properties for three forms: plain text, nothing at all, and text that ends in a line
    // break and two blanks.
    ASSERT_EQ(parse(p, wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                            "<dc:source>abc</dc:source><dc:coverage></dc:coverage>"
                            "<dc:identifier>x\n  </dc:identifier></rdf:Description>")),
              0);
    const std::string text = write(p);
    EXPECT_NE(text.find("          <dc:source>abc</dc:source>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("          <dc:coverage/>\n"), std::string::npos) << text;
    // the line break stays (closing tag on its own line) as the mode asks
    EXPECT_NE(text.find("<dc:identifier>x\n          </dc:identifier>\n"), std::string::npos) << text;

    zep_bas_xmp_rewrite_xmlpacket(p);
    bas_xmp_packet *q = make();
    const bas_xmp_node_init init{"v", "1", kind_text, 1};
    // Even an empty packet has its skeleton: x:xmpmeta is the first child of the root, and rdf:RDF
    // the first child of that.
    bas_xmp_node *rdf = q->root->children.items[0]->children.items[0];
    // The hex escape ends before the v, which is no hex digit, so the key consists of the URI, the
    // byte 0x7F and the name. No prefix is declared for this URI.
    bas_xmp_create_tree_node(q, rdf, nullptr, nullptr, "http://example.com/none/\x7Fv", "v", &init);
    const std::string bare = write(q);
    // Eight blanks instead of the ten above, because this node hangs directly below rdf:RDF and
    // not inside an rdf:Description.
    EXPECT_NE(bare.find("        <v>1</v>\n"), std::string::npos) << bare;
}

TEST_F(XmpWrite, PaddingAndWritableTrailer) {
    bas_xmp_packet *p = make();
    // Padding leaves room for later edits in place, and the trailer turns to w along with it.
    p->pad_packet = 1;
    const std::string text = write(p);
    // Counted from the end: 19 characters of trailer, the line break before it, and 2048 bytes of
    // padding.
    const std::string tail = text.substr(text.size() - 2048 - 1 - 19);
    // The padding has line breaks at offsets 0, 100, 200 and so on up to 2000, which makes 21, and
    // then 47 blanks. The break before the trailer is the 22nd.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 22);
    EXPECT_EQ(tail.substr(0, 101), "\n" + std::string(99, ' ') + "\n");
    EXPECT_EQ(tail.substr(2048), "\n<?xpacket end=\"w\"?>");
    EXPECT_EQ(zep_bas_xmp_get_padding_len(), 2048u);
}

// Either form of the header is recognised, and only a whole header.
TEST_F(XmpWrite, XpacketHeaderRecognised) {
    const std::string dq = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    std::string sq = dq;
    for (char &c : sq)
        if (c == '"') c = '\'';
    // The full header has 53 bytes, so its first 52 lack just the closing bracket, and that is
    // enough for a 0. A header with an empty begin and no id is refused as well.
    struct {
        std::string text;
        int expected;
    } cases[] = {{dq + "\n<x/>", 1}, {sq, 1}, {dq.substr(0, 52), 0}, {"<?xpacket begin=''?>", 0}, {"", 0}};
    for (const auto &c : cases) EXPECT_EQ(zep_bas_xmp_has_utf8_xpacket_header(c.text.c_str()), c.expected) << c.text;
    EXPECT_EQ(zep_bas_xmp_has_utf8_xpacket_header(nullptr), 0);
}

// rdf: and xml: attributes whose values need escaping are written escaped,
// so the packet stays well-formed and reads back the same.
TEST_F(XmpWrite, AttributeValuesEscaped) {
    bas_xmp_packet *p = make();
    // The values hold an ampersand, double quotes, a less-than sign and an apostrophe, so a writer
    // that copied them decoded would end the attribute early or break the markup.
    ASSERT_EQ(parse(p, wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                            "<dc:relation><rdf:Bag><rdf:li rdf:resource='http://e.com/?a=1&amp;b=&quot;2&quot;'/>"
                            "</rdf:Bag></dc:relation>"
                            "<dc:title><rdf:Alt><rdf:li xml:lang='x-&lt;y&apos;'>t</rdf:li></rdf:Alt></dc:title>"
                            "</rdf:Description>")),
              0);
    round_trip(p, "escaped attributes");
}

// Raw text (a packet made without value escaping, a value a caller gave
// as is) is escaped where XML cannot carry it; escaped text stays.
TEST_F(XmpWrite, RawValuesCannotBreakMarkup) {
    // The final 0 sets this packet apart from those of make(): parsed values are stored decoded.
    bas_xmp_packet *p = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0);
    packets.push_back(p);
    ASSERT_EQ(parse(p, wrap(std::string("<rdf:Description rdf:about='' xmlns:dc='") + dc_uri +
                            "'><dc:source>a &lt;b&gt; &amp;amp; c</dc:source></rdf:Description>")),
              0);
    // Decoding happens once: the escaped brackets become real ones, and the doubly escaped
    // ampersand is left as an entity.
    ASSERT_STREQ(zep_bas_xmp_get_uniq_node_value(p, nullptr, "source", dc_uri), "a <b> &amp; c");
    // The value contains a control character and the element's own closing tag, and the attribute
    // text has a quote that is never closed.
    ASSERT_EQ(raised(core, [&] { zep_bas_xmp_add_value_to_packet(p, 0x20002, "dc", "coverage", "x\x01</dc:coverage>", "q=\"1"); }), 0);
    const std::string text = write(p);
    EXPECT_TRUE(xmllint_accepts(text)) << text;
    // The less-than sign must be escaped, while the greater-than sign may stay. The ampersand
    // already begins an entity and is not escaped a second time.
    EXPECT_NE(text.find("<dc:source>a &lt;b> &amp; c</dc:source>"), std::string::npos) << text;
    // The control character comes out as a reference to U+FFFD, the closing tag becomes text
    // through its escaped bracket, and the missing quote is supplied.
    EXPECT_NE(text.find("<dc:coverage q=\"1\">x&#xFFFD;&lt;/dc:coverage></dc:coverage>"), std::string::npos) << text;
}

// Packets taken from PDFs, and one built through every insertion path,
// are written as well-formed XML that reads back to the same tree.
TEST_F(XmpWrite, WrittenPacketsReadBackTheSame) {
    DIR *dir = opendir(data_dir().c_str());
    ASSERT_NE(dir, nullptr);
    // readdir() returns entries in no fixed order, so round_trip() gets the file name to identify
    // a failure.
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        // At least one character must precede the suffix. The size test also has to come first,
        // because size() - 4 would wrap around on a shorter name.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".xmp") continue;
        const std::string text = read_file(data_dir() + name);
        bas_xmp_packet *p = make();
        if (parse(p, text) != 0) continue;  // packets the parser refuses are tested elsewhere
        round_trip(p, name);
    }
    closedir(dir);

    // Combines created identifiers, parsed elements, a property given as an attribute (u:flag),
    // standard and custom info keys, and history events in one tree.
    bas_xmp_packet *p = make(1);
    ASSERT_EQ(parse(p, wrap("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
                            " xmlns:u='http://example.com/u/' u:flag='on'>"
                            "<dc:creator>plain &amp; simple</dc:creator><u:note>a &lt; b</u:note>"
                            "</rdf:Description>")),
              0);
    ASSERT_EQ(raised(core,
                     [&] {
                         zep_bas_xmp_add_DocInfo2metadata(core, p, 0x20002, "Title", "T \"1\" & <2>", 0);
                         zep_bas_xmp_add_DocInfo2metadata(core, p, 0x20002, "Keywords", "k1, k2", 0);
                         zep_bas_xmp_add_DocInfo2metadata(core, p, 0x20002, "Project Code", "P&Q", 0);
                         zep_bas_xmp_add_xmpMM_history_entry(p, 0, 0x20002, "created", "zep & co", nullptr);
                         zep_bas_xmp_add_xmpMM_history_entry(p, 1, 0x20002, "saved", "zep", "to <disk>");
                     }),
              0);
    round_trip(p, "built");
    // round_trip() has just appended the reread packet, so these lookups see the values after the
    // trip, still escaped.
    EXPECT_STREQ(zep_bas_xmp_get_uniq_node_value(packets.back(), nullptr, "note", "http://example.com/u/"),
                 "a &lt; b");
    // Looked up by info key, which leads back to the title property that the key was stored in.
    EXPECT_STREQ(zep_bas_xmp_get_entry_value(packets.back(), "Title", nullptr), "T &quot;1&quot; &amp; &lt;2&gt;");
}

// Compares the ways to get at the written bytes: the packet's own text, a copy, and the metadata
// stream data, which also accepts a null packet.
TEST_F(XmpWrite, CopyAndMetadataStreamBytes) {
    bas_xmp_packet *p = make();
    const std::string text = write(p);
    char *copy = nullptr;
    EXPECT_EQ(zep_bas_xmp_copy_xmlpacket(p, &copy), text.size());
    // No length is passed to the string here, so the copy has to end in a null byte.
    EXPECT_EQ(std::string(copy), text);
    // The copy belongs to the caller and goes back to the core's allocator; the text from
    // zep_bas_xmp_get_xmlpacket() is not freed here.
    zep_bas_free(core, copy);
    // Starts at a nonzero value, so the expected 0 proves that the call sets it.
    size_t n = 1;
    EXPECT_STREQ(bas_xmp_metadata_stream_data(nullptr, &n), "");
    EXPECT_EQ(n, 0u);
    const char *bytes = bas_xmp_metadata_stream_data(p, &n);
    EXPECT_EQ(std::string(bytes, n), text);
    zep_bas_xmp_rewrite_xmlpacket(p);
    zep_bas_xmp_get_xmlpacket(p, &n);
    // Rewriting discards the finished text, so the length is 0 until the packet is stopped again.
    EXPECT_EQ(n, 0u);
}

// Runs a shell command and returns its standard output byte for byte; callers add 2>&1 where they
// want messages too. status receives the raw pclose() value, with 0 for success, and is left alone
// if popen() fails.
std::string run(const std::string &cmd, int *status) {
    std::string text;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    *status = pclose(p);
    return text;
}

// A packet written as a document's /Metadata stream: the file passes qpdf's
// check, the stream qpdf reads back is the packet (well-formed, the same
// tree), never compressed, and encrypted exactly when /EncryptMetadata is
// not false.
TEST_F(XmpWrite, MetadataStreamInPdf) {
    // Starts at -1, so a command that cannot even be launched is treated like an absent qpdf.
    int status = -1;
    run("qpdf --version >/dev/null 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "qpdf is not installed";
    temp_dir dir;
    struct row {
        const char *name;
        int version;  // with a password: 1.7 gives revision 4, 2.0 revision 6
        const char *password;
        // With 1 the metadata is to stay unencrypted; the rows without a password leave it at 0.
        int plainmeta;
        bool own_length;  // the caller gives and writes the length object
        bool xrefstream;
    } rows[] = {
        {"plain.pdf", 170, nullptr, 0, false, false},
        {"own_length.pdf", 170, nullptr, 0, true, true},
        {"r4.pdf", 170, "pw", 0, false, false},
        {"r4_plainmeta.pdf", 170, "pw", 1, true, false},
        {"r6.pdf", 200, "pw", 0, false, true},
        {"r6_plainmeta.pdf", 200, "pw", 1, false, true},
    };
    for (const row &r : rows) {
        // Adds the row's name to failures within this iteration, as the checks are shared by all
        // rows.
        SCOPED_TRACE(r.name);
        bas_xmp_packet *p = make(1);
        ASSERT_EQ(raised(core,
                         [&] {
                             // The markup characters make sure that escaped text takes part in the
                             // comparison with the bytes from the file.
                             zep_bas_xmp_add_DocInfo2metadata(core, p, 0x20002, "Title",
                                                              "Stream & <title>", 0);
                         }),
                  0);
        const std::string text = write(p);
        const std::string path = dir.path + "/" + r.name;
        bas_output *out = zep_bas_boot_output(core);
        bas_outctl ctl;
        zep_bas_init_outctl(&ctl);
        // Passed by pointer, so path has to stay unchanged for as long as ctl is in use.
        ctl.filename = path.c_str();
        ctl.user_password = r.password;
        ctl.master_password = r.password ? "owner" : nullptr;
        ctl.plainmeta = r.plainmeta;
        if (r.xrefstream) ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
        int64_t meta = 0, len = 0;
        ASSERT_EQ(raised(core,
                         [&] {
                             ASSERT_EQ(zep_bas_open_pdffile(core, &ctl), 1);
                             zep_bas_init_digest(out);
                             // The row's name is a fixed input for the digest, which is finished
                             // before zep_bas_init_output() is called.
                             zep_bas_update_digest(out, r.name, std::strlen(r.name));
                             zep_bas_finish_digest(out);
                             zep_bas_init_output(nullptr, out, r.version, &ctl, nullptr);
                             // Without a password there may be no cryptdata to ask, and 0 is
                             // passed on instead.
                             const int plain = out->cryptdata
                                                   ? zep_bas_encrypt_get_plainmeta(
                                                         zep_bas_get_output_cryptdata(out))
                                                   : 0;
                             // Numbers are reserved before the first object is written, because
                             // the catalog refers to the pages and the metadata ahead of them. In
                             // this order the metadata gets 3 and a separate length object gets 4.
                             int64_t cat = zep_bas_alloc_id(out), pages = zep_bas_alloc_id(out);
                             meta = zep_bas_alloc_id(out);
                             int64_t length_id = r.own_length ? zep_bas_alloc_id(out) : 0;
                             zep_bas_begin_obj(out, cat);
                             zep_bas_puts(out, "<</Type/Catalog/Pages");
                             zep_bas_objref(out, pages);
                             zep_bas_name_objref(out, "/Metadata", meta);
                             zep_bas_puts(out, ">>");
                             zep_bas_end_obj(out);
                             zep_bas_begin_obj(out, pages);
                             zep_bas_puts(out, "<</Type/Pages/Kids[]/Count 0>>");
                             zep_bas_end_obj(out);
                             len = zep_bas_write_xmp_packet(out, p, plain, meta, 0, length_id);
                             // The length is known once the stream has been written, so its object
                             // follows the stream. An id of 0 means that the caller writes no such
                             // object.
                             if (length_id) zep_bas_put_pdfstreamlength(out, length_id);
                             zep_bas_write_xref_and_trailer(out, -1, 0, cat, 0, -1);
                             zep_bas_close_output(out, 0);
                         }),
                  0);
        // Shutting down the output does not release the structure itself, which is freed
        // separately.
        zep_bas_shutdown_output(out);
        zep_bas_free(core, out);
        zep_bas_shutdown_outctl(&ctl);

        const std::string pw = r.password ? " --password=owner" : "";
        const std::string check = run("qpdf --check" + pw + " " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
        const std::string pdf = read_file(path);
        // Finds the metadata object by its header and cuts out the dictionary up to the stream
        // keyword, so entries of other objects cannot satisfy the checks on dict.
        const size_t at = pdf.find(std::to_string(meta) + " 0 obj\n<<");
        ASSERT_NE(at, std::string::npos);
        const std::string dict = pdf.substr(at, pdf.find(">>\nstream\n", at) - at);
        EXPECT_NE(dict.find("/Type/Metadata/Subtype/XML"), std::string::npos) << dict;
        EXPECT_EQ(dict.find("FlateDecode"), std::string::npos) << dict;
        if (r.own_length) {
            // Number 4 is the object reserved right after the metadata, so the dictionary must
            // refer to it instead of holding a number of its own.
            EXPECT_NE(dict.find("/Length 4 0 R"), std::string::npos) << dict;
        }
        // Works in both directions: the entry must be there with plainmeta and must be absent
        // without it.
        EXPECT_EQ(pdf.find("/EncryptMetadata false") != std::string::npos, r.plainmeta == 1);
        // readable in the file exactly when metadata stays unencrypted
        const bool readable = pdf.find(text) != std::string::npos;
        EXPECT_EQ(readable, r.password == nullptr || r.plainmeta == 1);
        if (!r.password) {
            // Compared without a password only, since encryption can change the stored length.
            EXPECT_EQ(len, static_cast<int64_t>(text.size()));
        }

        // qpdf undoes encryption and filters here. Its messages are merged into the output, so a
        // warning would spoil the comparison with text.
        const std::string data = run("qpdf" + pw + " --show-object=" + std::to_string(meta) +
                                         " --filtered-stream-data " + path + " 2>&1",
                                     &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(data, text);
        EXPECT_TRUE(xmllint_accepts(data)) << data;
        // The comparison of round_trip() again, this time on bytes that have passed through the
        // file.
        bas_xmp_packet *back = make();
        std::string msg;
        ASSERT_EQ(parse(back, data, &msg), 0) << msg;
        std::string a, b;
        describe(p->root, a);
        describe(back->root, b);
        EXPECT_EQ(a, b);
    }
}

}  // namespace
