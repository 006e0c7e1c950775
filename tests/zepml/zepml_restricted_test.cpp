// ZEPML of documents opened in restricted mode: it writes what the object
// paths give there and nothing more. Copies encrypted by qpdf without the
// extraction permission, opened with the user password (or none, when it is
// empty), must hold none of the strings that restricted mode withholds; the
// same copies opened with the owner password hold every one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/icc_profile.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zepml_doc.h"
#include "zep.h"

using namespace zep_test_detail;

namespace {

// What restricted mode withholds whatever the metadata's encryption.
const std::vector<std::string> content_secrets = {
    "SecretBookmarkTitle", "SecretScriptName", "SecretScriptSource", "SecretDestName",
    "SecretLayerName",     "secretattach.pdf", "SecretEmbeddedText", "SecretPageText", "SecretImageXmp",
    "SecretUri",           "SecretCondition"};
// The document information and the XMP: given in restricted mode only when
// the metadata is not encrypted.
const std::vector<std::string> metadata_secrets = {"SecretInfoTitle", "SecretInfoCustom", "SecretXmpValue"};

std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string one_page(const std::string &text, const std::string &catalog_extra, const std::string &info) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
             " /Resources << /Font << /F1 5 0 R >> >> >>");
    f.put(4, stream("", "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET"));
    f.put(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    if (!info.empty()) f.put(9, info);
    f.set_trailer(info.empty() ? "/Root 1 0 R" : "/Root 1 0 R /Info 9 0 R");
    return f.build();
}

std::string xmp_of(const std::string &value) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
           "<dc:source>" + value + "</dc:source></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// Every kind of document-level string the ZEPML writer reads, each holding
// a secret, and an embedded PDF whose page holds one more.
std::string secrets_pdf() {
    pdf_fixture f;
    const std::string embedded = one_page("SecretEmbeddedText", "", "");
    const std::string xmp = xmp_of("SecretXmpValue");
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Metadata 60 0 R /PageMode /UseOutlines"
             " /Names << /EmbeddedFiles << /Names [(secretattach.pdf) 30 0 R] >>"
             " /JavaScript << /Names [(SecretScriptName) 40 0 R] >>"
             " /Dests << /Names [(SecretDestName) [3 0 R /Fit]] >> >>"
             " /OCProperties << /OCGs [50 0 R] /D << /Order [50 0 R] /ON [50 0 R] >> >>"
             " /OpenAction << /S /URI /URI (http://SecretUri.example/) >>"
             " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (SecretCondition)"
             " /DestOutputProfile 80 0 R >>] >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
             " /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 70 0 R >> >> >>");
    f.put(4, stream("", "BT /F1 12 Tf 72 700 Td (SecretPageText) Tj ET q 100 0 0 100 72 500 cm /Im1 Do Q"));
    f.put(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.put(70, stream("/Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceGray"
                     " /BitsPerComponent 8 /Metadata 71 0 R", std::string(2048, '\x80')));
    f.put(71, stream("/Type /Metadata /Subtype /XML", xmp_of("SecretImageXmp")));
    f.put(80, stream("/N 3", srgb_profile()));
    f.put(9, "<< /Title (SecretInfoTitle) /Custom (SecretInfoCustom) >>");
    f.put(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>");
    f.put(21, "<< /Title (SecretBookmarkTitle) /Parent 20 0 R /Dest [3 0 R /Fit] >>");
    f.put(30, "<< /Type /Filespec /F (secretattach.pdf) /UF (secretattach.pdf) /EF << /F 31 0 R >> >>");
    f.put(31, stream("/Type /EmbeddedFile", embedded));
    f.put(40, "<< /S /JavaScript /JS (app.alert\\('SecretScriptSource'\\);) >>");
    f.put(50, "<< /Type /OCG /Name (SecretLayerName) >>");
    f.put(60, stream("/Type /Metadata /Subtype /XML", xmp));
    f.set_trailer("/Root 1 0 R /Info 9 0 R");
    return f.build();
}

struct variant {
    const char *name;
    const char *qpdf;     // the encryption arguments
    const char *user;     // the user password given at open
    bool plain_metadata;  // the metadata stays unencrypted
};

const variant variants[] = {
    {"aes256", "user owner 256 --extract=n", "user", false},
    {"rc4-128", "user owner 128 --use-aes=n --extract=n", "user", false},
    {"empty user password", "'' owner 256 --extract=n", "", false},
    {"cleartext metadata", "user owner 256 --extract=n --cleartext-metadata", "user", true},
};

// The encrypted copy of the secrets document, read back.
std::string encrypted(const temp_dir &dir, const variant &v) {
    const std::string plain = dir.put("plain.pdf", secrets_pdf());
    const std::string out = dir.path + "/enc.pdf";
    std::remove(out.c_str());
    zep_test_run(std::string("qpdf --allow-weak-crypto --encrypt ") + v.qpdf + " -- " + plain + " " + out + " 2>&1");
    return read_file(out);
}

std::string open_options(const std::string &password, const char *mode) {
    std::string o = std::string("requiredmode=") + mode + " zepml={}";
    if (!password.empty()) o += " password={" + password + "}";
    return o;
}

}  // namespace

// Restricted mode: the pages fail with 8204 and ZEPML holds none of the
// withheld strings (bookmark titles, JavaScript names and source, named
// destinations, layer names, attachment names and the embedded document's
// text; the document information and XMP unless the metadata is clear),
// and stays valid. With the owner password every one of them is written.
TEST(ZepmlRestricted, WithheldStringsStayOut) {
    if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no qpdf";
    temp_dir dir;
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::string pdf = encrypted(dir, v);
        ASSERT_FALSE(pdf.empty());
        int errnum = 0;
        const std::string restricted = zepml_of(pdf, open_options(v.user, "restricted"), "", -1, "t.pdf", &errnum);
        ASSERT_EQ(errnum, 0);
        EXPECT_TRUE(zepml_valid(restricted)) << restricted;
        EXPECT_TRUE(has(restricted, "<Exception errnum=\"8204\">")) << restricted;
        EXPECT_TRUE(has(restricted, "</Document>\n</ZEP>\n")) << restricted;
        // a refused part leaves its Exception, the parts after it are written
        EXPECT_TRUE(has(restricted, "<Bookmark destination=\"D")) << restricted;
        EXPECT_TRUE(has(restricted, "<Destination id=\"D0\" page=\"1\"")) << restricted;
        for (const std::string &s : content_secrets) EXPECT_FALSE(has(restricted, s)) << s << "\n" << restricted;
        // the metadata as the object paths give it: all or nothing
        for (const std::string &s : metadata_secrets)
            EXPECT_EQ(has(restricted, s), v.plain_metadata) << s << "\n" << restricted;

        // without the password (minimum mode) nothing decrypted comes out
        if (*v.user) {
            const std::string minimum = zepml_of(pdf, "requiredmode=minimum zepml={}", "", 1, "t.pdf", &errnum);
            ASSERT_EQ(errnum, 0);
            EXPECT_TRUE(zepml_valid(minimum)) << minimum;
            for (const auto *list : {&content_secrets, &metadata_secrets})
                for (const std::string &s : *list) EXPECT_FALSE(has(minimum, s)) << s << "\n" << minimum;
        }

        // the image paths refuse as the pages do: no image file, no data
        zepml_handle h;
        h.put("t.pdf", pdf);
        const int err = raised(h.p, [&] {
            const int doc = ZEP_open_document(h.p, "t.pdf", 0, ("requiredmode=restricted password={" + std::string(v.user) + "}").c_str());
            ASSERT_GE(doc, 0);
            EXPECT_EQ(ZEP_write_image_file(h.p, doc, 0, "typeonly"), -1);
            EXPECT_EQ(ZEP_get_errnum(h.p), 8204);
            int len = 1;
            EXPECT_EQ(ZEP_get_image_data(h.p, doc, &len, 0, ""), nullptr);
            EXPECT_EQ(len, 0);
            ZEP_open_page(h.p, doc, 1, "");  // ZEP_get_image_info needs a page
        });
        EXPECT_EQ(err, 8204);

        const std::string full = zepml_of(pdf, open_options("owner", "full"), "", -1, "t.pdf", &errnum);
        ASSERT_EQ(errnum, 0);
        EXPECT_TRUE(zepml_valid(full)) << full;
        for (const auto *list : {&content_secrets, &metadata_secrets})
            for (const std::string &s : *list) EXPECT_TRUE(has(full, s)) << s << "\n" << full;
    }
}
