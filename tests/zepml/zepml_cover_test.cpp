// Anchors of destinations, annotations and form fields in the text of a
// page written at granularity word: every anchor an element names has its
// A elements in the text, around the words its rectangle covers or as one
// rect anchor where it covers none.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support/pdf_fixture.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

// One page with "Hello world again" in Helvetica 12 at (72, 700), the
// annotations given (objects 10 on) and the catalog entries given.
std::string page_pdf(const std::vector<std::string> &annots, const std::string &catalog = "",
                     const std::string &rotate = "0", bool image = false) {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string refs;
    for (size_t i = 0; i < annots.size(); ++i) refs += std::to_string(10 + i) + " 0 R ";
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + rotate +
                 " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> /Annots [" +
                 refs + "] >>");
    // with image, a 100 x 50 picture at (300, 400)
    const std::string content = "BT /F1 12 Tf 72 700 Td (Hello world again) Tj ET" +
                                std::string(image ? " q 100 0 0 50 300 400 cm /Im1 Do Q" : "");
    f.put(6, "<< /Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 8"
             " /Length 1024 >>\nstream\n" + std::string(1024, '\x80') + "\nendstream");
    f.put(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    f.put(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < annots.size(); ++i) f.put(static_cast<int>(10 + i), annots[i]);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

std::string run(const std::string &pdf, const std::string &pageopts = "granularity=word") {
    ZEP *p = ZEP_new();
    std::string out;
    EXPECT_EQ(raised(p, [&] {
                  ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), static_cast<long long>(pdf.size()), "");
                  const int doc = ZEP_open_document(p, "t.pdf", 0, "zepml={}");
                  ASSERT_GE(doc, 0);
                  int len = 0;
                  ZEP_process_page(p, doc, 1, pageopts.c_str());
                  const char *x = ZEP_get_zepml(p, doc, &len, "");
                  out.append(x, static_cast<size_t>(len));
                  ZEP_process_page(p, doc, 0, "zepml={trailer}");
                  x = ZEP_get_zepml(p, doc, &len, "");
                  out.append(x, static_cast<size_t>(len));
                  ZEP_close_document(p, doc);
              }),
              0);
    ZEP_delete(p);
    return out;
}

// The anchors named by elements (anchor="A%d") and the A elements of the
// text, each id with its types in order.
std::set<std::string> named(const std::string &out) {
    std::set<std::string> s;
    const std::regex re(" anchor=\"(A[0-9]+)\"");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        s.insert((*it)[1]);
    return s;
}
std::map<std::string, std::string> written(const std::string &out) {
    std::map<std::string, std::string> m;
    const std::regex re("<A id=\"(A[0-9]+)\" type=\"([a-z]+)\"/>");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        m[(*it)[1]] += (m[(*it)[1]].empty() ? "" : " ") + (*it)[2].str();
    return m;
}

const char *const link_over_world = "<< /Type /Annot /Subtype /Link /Rect [100 695 135 712] /Border [0 0 0] >>";
const char *const link_over_nothing = "<< /Type /Annot /Subtype /Link /Rect [300 300 340 320] /Border [0 0 0] >>";

// The A elements of an output valid against the schema, in which every
// one of the n anchors that elements name is written as a start and a stop
// or as one rect, and no other.
std::map<std::string, std::string> anchors(const std::string &out, size_t n) {
    EXPECT_TRUE(xmllint_accepts(out, "--relaxng " ZEP_TEST_SOURCE_DIR "/zepml/zepml.rng")) << out;
    const auto names = named(out);
    const auto as = written(out);
    EXPECT_EQ(names.size(), n) << out;
    EXPECT_EQ(as.size(), names.size()) << out;
    for (const std::string &a : names)
        EXPECT_TRUE(as.count(a) && (as.at(a) == "start stop" || as.at(a) == "rect")) << a << "\n" << out;
    return as;
}

// A link over a word, a link over nothing and a text field over nothing;
// at other granularities nothing is anchored.
TEST(ZepmlCover, AnnotationAndFieldAnchors) {
    const std::string pdf = page_pdf(
        {link_over_world, link_over_nothing,
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [300 500 400 520] /P 3 0 R >>"},
        "/AcroForm << /Fields [12 0 R] >>");
    const std::string out = run(pdf);
    const auto as = anchors(out, 3);
    EXPECT_TRUE(std::regex_search(out, std::regex("<A id=\"A0\" type=\"start\"/>\n *<Word>\n *<Text>world</Text>[^]*?</Word>\n *<A id=\"A0\" type=\"stop\"/>")))
        << out;
    EXPECT_EQ(as.at("A1"), "rect");
    EXPECT_EQ(as.at("A2"), "rect");
    anchors(run(pdf, "granularity=line"), 0);
}

// Named destinations on the page: one over the line (its rectangle runs
// from its top down the page), one below all text.
TEST(ZepmlCover, DestinationAnchors) {
    const std::string out = run(
        page_pdf({link_over_world}, "/Names << /Dests << /Names [(here) [3 0 R /XYZ 72 712 0] (low) [3 0 R /XYZ 72 100 0]] >> >>"));
    const auto as = anchors(out, 3);
    EXPECT_TRUE(std::regex_search(out, std::regex("<A id=\"A1\" type=\"start\"/>\n[^]*?<Text>Hello</Text>[^]*<Text>again</Text>[^]*?</Word>\n *<A id=\"A1\" type=\"stop\"/>"))) << out;
    EXPECT_EQ(as.at("A2"), "rect");
}

// A link over a picture and no word is anchored at the picture: its start
// before the PlacedImage and its stop after it.
TEST(ZepmlCover, ImageAnchors) {
    const std::string out =
        run(page_pdf({"<< /Type /Annot /Subtype /Link /Rect [310 410 390 440] /Border [0 0 0] >>", link_over_nothing}, "",
                     "0", true));
    const auto as = anchors(out, 2);
    EXPECT_TRUE(std::regex_search(out, std::regex("<A id=\"A0\" type=\"start\"/>\n *<PlacedImage [^>]*/>\n *<A id=\"A0\" type=\"stop\"/>")))
        << out;
    EXPECT_EQ(as.at("A1"), "rect");
}

// On a turned page the rectangles still find their words.
TEST(ZepmlCover, TurnedPage) {
    EXPECT_EQ(anchors(run(page_pdf({link_over_world}, "", "90")), 1).at("A0"), "start stop");
}

}  // namespace
