// Conformance codes from XMP packets and /Info written by the test.
#include <gtest/gtest.h>

#include <string>

#include "pdfimport/imx_conform.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"

namespace {

// Builds small PDFs in memory whose XMP packet and /Info entries declare standards, and compares
// the codes and identifier texts read back with the expected ones. xmp() wraps property elements
// into a packet, doc() places that packet in a document, and the tests open the result on the
// fixture's core. The code requests run inside raised(), whose result of 0 means that no error was
// raised. Two tests also read the log, to tell a cached answer from a fresh one and to see a
// warning that raises nothing.
class ImxConformance : public core_fixture {};

// The properties are pasted in verbatim, so they must be well-formed XML and use only the prefixes
// bound here; a property from another namespace needs its xmlns declaration added first.
std::string xmp(const std::string &props) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'"
           " xmlns:pdfxid='http://www.npes.org/pdfx/ns/id/' xmlns:pdfe='http://www.aiim.org/pdfe/ns/id/'"
           " xmlns:pdfuaid='http://www.aiim.org/pdfua/ns/id/' xmlns:pdfvtid='http://www.npes.org/pdfvt/ns/id/'"
           " xmlns:pdfvcrid='http://www.npes.org/pdfvcr/ns/id/'>" +
           props + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// Catalog 1 (with /Metadata 3 when xmp is given), pages 2, /Info 4.
std::string doc(const std::string *packet, const std::string &info) {
    pdf_fixture f;
    // The pointer decides whether /Metadata exists, not the text: an empty packet would still give
    // a stream, only a null pointer leaves the entry out.
    f.add(std::string("<< /Type /Catalog /Pages 2 0 R ") + (packet ? "/Metadata 3 0 R " : "") + ">>");
    f.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // Objects are numbered in the order they are added. Without the null placeholder /Info would
    // move up to number 3 and the trailer's 4 0 R would point at nothing.
    if (packet) f.add_stream("<< /Type /Metadata /Subtype /XML >>", *packet);
    else f.add("null");
    f.add("<< " + info + " >>");
    f.set_trailer("/Root 1 0 R /Info 4 0 R");
    return f.build();
}

struct conf_case {
    const char *what;
    const char *props;  // null: no metadata stream
    const char *info;
    // Expected codes, 0 where no known conformance is declared.
    int pdfa, pdfx, pdfe, pdfua, pdfvt, pdfvcr;
};

TEST_F(ImxConformance, CodeTable) {
    // The level letter matters differently by part: part 4 falls back to 9 when the letter is
    // missing or unknown, while part 2 without a letter and part 1 with U give 0. For PDF/X a
    // recognised XMP version wins over /Info, so PDF/X-4 gives 7 although /Info says PDF/X-3:2002.
    // An XMP value that is not accepted leaves the decision to /Info, which gives 5. In /Info the
    // key counts too: PDF/X-1a:2001 gives 2 as conformance but 0 as version.
    const conf_case cases[] = {
        {"nothing declared", nullptr, "", 0, 0, 0, 0, 0, 0},
        {"PDF/A-2B", "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>", "", 4, 0, 0, 0, 0, 0},
        {"PDF/A-1a", "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance>", "", 1, 0, 0, 0, 0, 0},
        {"PDF/A-3u", "<pdfaid:part>3</pdfaid:part><pdfaid:conformance>U</pdfaid:conformance>", "", 8, 0, 0, 0, 0, 0},
        {"PDF/A-4 without conformance", "<pdfaid:part>4</pdfaid:part>", "", 9, 0, 0, 0, 0, 0},
        {"PDF/A-2 without conformance", "<pdfaid:part>2</pdfaid:part>", "", 0, 0, 0, 0, 0, 0},
        {"PDF/A-4F", "<pdfaid:part>4</pdfaid:part><pdfaid:conformance>F</pdfaid:conformance>", "", 11, 0, 0, 0, 0, 0},
        {"PDF/A-4 other letter", "<pdfaid:part>4</pdfaid:part><pdfaid:conformance>X</pdfaid:conformance>", "", 9, 0, 0,
         0, 0, 0},
        {"PDF/A-1u does not exist", "<pdfaid:part>1</pdfaid:part><pdfaid:conformance>U</pdfaid:conformance>", "", 0, 0,
         0, 0, 0, 0},
        {"Info PDF/X-1a:2001 as version", nullptr, "/GTS_PDFXVersion (PDF/X-1a:2001)", 0, 0, 0, 0, 0, 0},
        {"Info PDF/X-1a:2001 as conformance", nullptr, "/GTS_PDFXConformance (PDF/X-1a:2001)", 0, 2, 0, 0, 0, 0},
        {"Info PDF/X-3:2002", nullptr, "/GTS_PDFXVersion (PDF/X-3:2002)", 0, 5, 0, 0, 0, 0},
        {"Info PDF/X-3:2002 as UTF-16", nullptr,
         "/GTS_PDFXVersion <FEFF005000440046002F0058002D0033003A0032003000300032>", 0, 5, 0, 0, 0, 0},
        {"Info name is no string", nullptr, "/GTS_PDFXVersion /PDF#2fX-3:2002", 0, 0, 0, 0, 0, 0},
        {"XMP PDF/X-4", "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>",
         "/GTS_PDFXVersion (PDF/X-3:2002)", 0, 7, 0, 0, 0, 0},
        {"XMP PDF/X-3:2003 ignored, Info consulted", "<pdfxid:GTS_PDFXVersion>PDF/X-3:2003</pdfxid:GTS_PDFXVersion>",
         "/GTS_PDFXVersion (PDF/X-3:2002)", 0, 5, 0, 0, 0, 0},
        {"PDF/E-1", "<pdfe:ISO_PDFEVersion>PDF/E-1</pdfe:ISO_PDFEVersion>", "", 0, 0, 1, 0, 0, 0},
        {"PDF/UA-1", "<pdfuaid:part>1</pdfuaid:part>", "", 0, 0, 0, 1, 0, 0},
        {"PDF/UA-2", "<pdfuaid:part>2</pdfuaid:part>", "", 0, 0, 0, 2, 0, 0},
        {"PDF/UA-3 unknown", "<pdfuaid:part>3</pdfuaid:part>", "", 0, 0, 0, 0, 0, 0},
        {"PDF/VT-2", "<pdfvtid:GTS_PDFVTVersion>PDF/VT-2</pdfvtid:GTS_PDFVTVersion>", "", 0, 0, 0, 0, 2, 0},
        {"PDF/VCR-1", "<pdfvcrid:GTS_PDFVCRVersion>PDF/VCR-1</pdfvcrid:GTS_PDFVCRVersion>", "", 0, 0, 0, 0, 0, 1},
        {"all at once",
         "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>U</pdfaid:conformance>"
         "<pdfxid:GTS_PDFXVersion>PDF/X-6p</pdfxid:GTS_PDFXVersion><pdfe:ISO_PDFEVersion>PDF/E-1</pdfe:ISO_PDFEVersion>"
         "<pdfuaid:part>1</pdfuaid:part><pdfvtid:GTS_PDFVTVersion>PDF/VT-3</pdfvtid:GTS_PDFVTVersion>"
         "<pdfvcrid:GTS_PDFVCRVersion>PDF/VCR-2</pdfvcrid:GTS_PDFVCRVersion>",
         "", 5, 14, 1, 1, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string packet = c.props ? xmp(c.props) : "";
        // For a row without properties the packet is an empty string, so the null pointer has to
        // be passed separately to get a document without metadata.
        imx_opened d(core, doc(c.props ? &packet : nullptr, c.info));
        // A failed ASSERT leaves the whole test, so the remaining rows do not run; the EXPECTs
        // below let the table go on.
        ASSERT_EQ(d.err, 0) << d.msg;
        // No code is -1, so a getter that leaves its output untouched fails even where 0 is
        // expected.
        int a = -1, x = -1, e = -1, ua = -1, vt = -1, vcr = -1;
        ASSERT_EQ(raised(core, [&] {
                      zep_imx_src_get_pdfa(d.imx, &a);
                      zep_imx_src_get_pdfx(d.imx, &x);
                      zep_imx_src_get_pdfe(d.imx, &e);
                      zep_imx_src_get_pdfua(d.imx, &ua);
                      zep_imx_src_get_pdfvt(d.imx, &vt);
                      zep_imx_src_get_pdfvcr(d.imx, &vcr);
                  }),
                  0);
        EXPECT_EQ(a, c.pdfa);
        EXPECT_EQ(x, c.pdfx);
        EXPECT_EQ(e, c.pdfe);
        EXPECT_EQ(ua, c.pdfua);
        EXPECT_EQ(vt, c.pdfvt);
        EXPECT_EQ(vcr, c.pdfvcr);
    }
}

// The metadata is read once; the second request answers from the cache.
TEST_F(ImxConformance, SecondRequestReadsNothing) {
    std::string packet = xmp("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>");
    imx_opened d(core, doc(&packet, ""));
    ASSERT_EQ(d.err, 0) << d.msg;
    log_file log(core, "imx=3");
    int a = 0, x = 0;
    ASSERT_EQ(raised(core, [&] { zep_imx_src_get_pdfa(d.imx, &a); }), 0);
    // Snapshot of the log after the first request; its length marks where the second request's
    // messages begin.
    const std::string first = log.text();
    // Asks for another standard than the first request did, which shows that one reading fills the
    // cache for more than the code asked for.
    ASSERT_EQ(raised(core, [&] { zep_imx_src_get_pdfx(d.imx, &x); }), 0);
    // Relies on the log only growing: substr would throw if the text were now shorter than the
    // snapshot.
    const std::string second = log.text().substr(first.size());
    EXPECT_EQ(a, 4);
    EXPECT_NE(first.find("retrieving standard conformances"), std::string::npos);
    EXPECT_EQ(second.find("retrieving"), std::string::npos) << second;
    EXPECT_NE(second.find("using cached standard conformances"), std::string::npos) << second;
}

// Damaged metadata is a warning: the XMP codes are 0, /Info still counts.
TEST_F(ImxConformance, DamagedMetadataWarns) {
    // The packet breaks off inside the rdf:RDF start tag, so it is not well-formed XML.
    std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF";
    imx_opened d(core, doc(&packet, "/GTS_PDFXVersion (PDF/X-3:2002)"));
    ASSERT_EQ(d.err, 0) << d.msg;
    log_file log(core, "warning=1");
    int a = -1, x = -1;
    // The 0 expected here is what makes the damage a warning: neither request may raise an error.
    ASSERT_EQ(raised(core, [&] {
                  zep_imx_src_get_pdfa(d.imx, &a);
                  zep_imx_src_get_pdfx(d.imx, &x);
              }),
              0);
    EXPECT_EQ(a, 0);
    // The same code as the table's PDF/X-3:2002 row, here taken from /Info because the packet
    // yields nothing.
    EXPECT_EQ(x, 5);
    EXPECT_NE(log.text().find("Warning message"), std::string::npos);
}

// The object-path names answer with the identifier texts.
TEST_F(ImxConformance, ObjectPathNames) {
    const std::string packet = xmp("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>");
    opath_doc d(core, doc(&packet, ""));
    ASSERT_EQ(d.bind_result, 0);
    // The text has a lower-case level letter although the packet says B; it is built from the
    // recognised conformance, not copied from the metadata.
    EXPECT_STREQ(zep_imx_opath_getstr(d, "pdfa"), "PDF/A-2b");
    EXPECT_STREQ(zep_imx_opath_getstr(d, "pdfx"), "none");
    // A document without metadata still answers with a text, none, rather than a null pointer or
    // an empty string.
    opath_doc plain(core, doc(nullptr, ""));
    ASSERT_EQ(plain.bind_result, 0);
    EXPECT_STREQ(zep_imx_opath_getstr(plain, "pdfua"), "none");
}

}  // namespace
