// The trailer's resources in ZEPML: the string writer, Fonts and Patterns,
// checked against pdffonts and the schema.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pdf_fixture.h"
#include "zepml/xml_resources.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "tests/support/zepml_doc.h"
#include "zep.h"

namespace {

// One page showing text in each of the given font dictionaries, with extra
// page resources.
std::string fonts_pdf(const std::vector<std::string> &fonts, const std::string &resources_extra = "") {
    // Objects 1 to 4 are the catalog, page tree, page and content stream. The fonts start at
    // object 10, so the two ranges cannot collide.
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string res, content;
    for (size_t i = 0; i < fonts.size(); ++i) {
        // Font i becomes object 10 + i under the resource name /Fi, and the tests later look for
        // that name as the id "F0", "F1" and so on.
        f.put(static_cast<int>(10 + i), fonts[i]);
        res += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
        // Each font gets a text line of its own, 20 units below the one before. The coordinate is
        // computed in size_t, so it holds for i up to 35, where 700 - 20 * 35 reaches 0.
        content += "BT /F" + std::to_string(i) + " 12 Tf 72 " + std::to_string(700 - 20 * i) + " Td (Abc) Tj ET\n";
    }
    // The extra resources land after the /Font dictionary has been closed, so they must be
    // complete key and value pairs of the /Resources dictionary.
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << " + res +
                 ">> " + resources_extra + " >> >>");
    // The content already ends with a newline, so /Length counts it and "endstream" starts on its
    // own line.
    f.put(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

using namespace zep_test_detail;

// Page 1 and the trailer of a document in memory.
std::string run(const std::string &pdf, const std::string &docopts = "zepml={}", const std::string &name = "t.pdf") {
    // The name matters only to tests that look at file names in the output, since image names are
    // built from the source name.
    return zepml_of(pdf, docopts, "", 1, name);
}

bool valid(const std::string &text) { return zepml_valid(text); }

// One page with the given resources and content; objects 1 to 4.
pdf_fixture one_page(const std::string &resources, const std::string &content) {
    // The resources are given without their outer << >>. The fixture is returned before build(),
    // so that a test can still add the objects its resources refer to, with numbers from 5 up.
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + resources + " >> >>");
    f.put(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    f.set_trailer("/Root 1 0 R");
    return f;
}

std::string shell(const std::string &cmd) { return zep_test_run(cmd); }

// It has no font descriptor and no font file, so it counts as not embedded on both sides of the
// comparison.
const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

}  // namespace

// Fonts against pdffonts: name, type and embedded flag of each font.
TEST(ZepmlResources, FontsMatchPdffonts) {
    const std::string pdf = fonts_pdf({helvetica, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>",
                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>"});
    const std::string out = run(pdf);
    ASSERT_TRUE(valid(out)) << out;
    temp_dir dir;
    const std::string file = dir.put("f.pdf", pdf);
    const std::string list = shell("pdffonts " + file + " 2>/dev/null");
    // pdffonts: name, type (two words at most), encoding, emb yes/no
    std::regex row(R"(^(\S+)\s+(Type 1|TrueType|Type 3|CID Type 0C?|CID TrueType)\s+\S+\s+(yes|no)\s)");
    int rows = 0;
    size_t pos = 0;
    while (pos < list.size()) {
        // The last line may lack its newline. Then e is npos, the line runs to the end of the
        // list, and pos is set to the size so that the loop ends.
        const size_t e = list.find('\n', pos);
        const std::string line = list.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? list.size() : e + 1;
        std::smatch m;
        // The heading and the dashed rule of pdffonts have no type word in the second column, so
        // they fail the pattern and are not counted.
        if (!std::regex_search(line, m, row)) continue;
        ++rows;
        const std::string emb = m[3] == "yes" ? "true" : "false";
        EXPECT_TRUE(has(out, " name=\"" + m[1].str() + "\"")) << m[1] << "\n" << out;
        // The name becomes part of a regular expression here, so commas and hyphens get a
        // backslash: "Arial,Bold" turns into "Arial\,Bold". The [^>]* keeps name and embedded
        // within the same start tag, so the flag of another font cannot satisfy the check.
        EXPECT_TRUE(std::regex_search(out, std::regex(" name=\"" + std::regex_replace(m[1].str(), std::regex(R"([,\-])"), "\\$&") +
                                                           "\"[^>]* embedded=\"" + emb + "\"")))
            << line << "\n" << out;
    }
    // Without this count, an empty list, for instance when pdffonts is not installed, would pass
    // because the loop has nothing to compare.
    EXPECT_EQ(rows, 3) << list;
    EXPECT_TRUE(has(out, "<Resources>\n<Fonts>\n")) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(" id=\"F0\" name=\"Helvetica\" type=\"Type 1\" embedded=\"false\" "
                                                  "ascender=\"[0-9.-]+\" capheight=")))
        << out;
}

// A font the file leaves without a name still gets a Font element (the font
// layer names it), and the fonts after it are written. Patterns with their
// type words.
TEST(ZepmlResources, UnnamedFontAndPatterns) {
    pdf_fixture f = one_page(
        "/Font << /F0 10 0 R "
        "/F1 11 0 R >> /Pattern << /P0 20 0 R >>",
        "BT /F0 12 Tf 72 700 Td (Abc) Tj /F1 12 Tf (x) Tj ET /Pattern cs /P0 scn 0 0 10 10 re f");
    // There is no /BaseFont here, so the name has to come from elsewhere. The check below stops
    // after the opening quote and leaves the value open.
    f.put(10, "<< /Type /Font /Subtype /Type1 >>");
    f.put(11, helvetica);
    // The three numbers map to the words expected below: PatternType 1 to "tiling", PaintType 2 to
    // "uncolored" and TilingType 3 to "fastertiling".
    f.put(20, "<< /PatternType 1 /PaintType 2 /TilingType 3 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << >> "
              "/Length 0 >>\nstream\n\nendstream");
    const std::string out = run(f.build());
    ASSERT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "<Font id=\"F0\" name=\"")) << out;
    EXPECT_TRUE(has(out, "<Font id=\"F1\" name=\"Helvetica\"")) << out;
    EXPECT_TRUE(has(out, "<Patterns>\n <Pattern id=\"P0\" patterntype=\"tiling\" painttype=\"uncolored\" "
                         "tilingtype=\"fastertiling\"/>\n</Patterns>\n"))
        << out;
}

namespace {

// Three groups (20 A, 21 B, 22 C) with the given default configuration
// body, and extra objects.
std::string layers_pdf(const std::string &config, const std::vector<std::pair<int, std::string>> &extra = {}) {
    pdf_fixture f;
    // The config is the body of the default configuration /D, without its << >>. The page has no
    // contents, so what the layer tests examine comes from the catalog.
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [20 0 R 21 0 R 22 0 R] /D << " + config +
                 " >> >> >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    f.put(20, "<< /Type /OCG /Name (A) >>");
    f.put(21, "<< /Type /OCG /Name (B) >>");
    // Only C carries a ViewState. In the first row of the Layers test C is not listed in /OFF and
    // is still expected with visible="false", which rests on this entry.
    f.put(22, "<< /Type /OCG /Name (C) /Usage << /View << /ViewState /OFF >> >> >>");
    for (const auto &[n, body] : extra) f.put(n, body);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

std::string layers_of(const std::string &out) {
    // Returns the text from the first opening tag through the closing tag, whose length is the 9
    // added below. If either tag is missing the result is empty, which then fails the comparison
    // with the expected layers.
    const size_t a = out.find("<Layers>");
    const size_t b = out.find("</Layers>");
    return a == std::string::npos || b == std::string::npos ? "" : out.substr(a, b + 9 - a);
}

}  // namespace

TEST(ZepmlResources, Layers) {
    // Group 20 is repeated 260 times and group 21 comes last, as entry 261. Cut at 250 entries,
    // the array still turns A on but no longer reaches B, so B falls back to /BaseState /OFF and
    // is expected invisible.
    std::string on300 = "/ON [";
    for (int i = 0; i < 260; ++i) on300 += "20 0 R ";
    on300 += "21 0 R] /BaseState /OFF";
    // In the first row a string at the head of the order becomes a label element around the rest,
    // and an array after a group nests inside that group, so B sits within A. In the second row
    // object 30 lists itself twice, directly and in a nested array; both references are passed
    // over, and A and B appear once each.
    struct row {
        const char *what;
        std::string config;
        std::vector<std::pair<int, std::string>> extra;
        std::string layers;
    } rows[] = {
        {"label holding the others", "/Order [(Lbl) 20 0 R [21 0 R] 22 0 R] /OFF [21 0 R] /Locked [20 0 R]", {},
         "<Layers>\n<Layer name=\"Lbl\" label=\"true\">\n<Layer name=\"A\" visible=\"true\" locked=\"true\">\n"
         "<Layer name=\"B\" visible=\"false\"/>\n</Layer>\n<Layer name=\"C\" visible=\"false\"/>\n</Layer>\n"
         "</Layers>"},
        {"order containing itself", "/Order 30 0 R", {{30, "[20 0 R 30 0 R [30 0 R 21 0 R]]"}},
         "<Layers>\n<Layer name=\"A\" visible=\"true\"/>\n<Layer name=\"B\" visible=\"true\"/>\n</Layers>"},
        {"ON array cut to 250", "/Order [20 0 R 21 0 R] " + on300, {},
         "<Layers>\n<Layer name=\"A\" visible=\"true\"/>\n<Layer name=\"B\" visible=\"false\"/>\n</Layers>"},
    };
    for (const row &r : rows) {
        const std::string out = run(layers_pdf(r.config, r.extra));
        ASSERT_TRUE(valid(out)) << r.what << "\n" << out;
        // Indentation is removed so that the expected text does not depend on nesting depth. Line
        // breaks stay, and they still show where each element begins.
        std::string got = std::regex_replace(layers_of(out), std::regex("\n\\s+"), "\n");
        EXPECT_EQ(got, r.layers) << r.what << "\n" << out;
    }
}

// An order array nested deeper than any viewer shows ends at the bound.
TEST(ZepmlResources, DeepLayerOrderEnds) {
    // The wrapping gives 5000 nested arrays around one group, inside the outer array added below.
    // Only the end tag is checked: the run has to come back and finish the document, whatever it
    // wrote for the layers. The message is cut to 2000 characters because the output may be long.
    std::string order = "20 0 R";
    for (int i = 0; i < 5000; ++i) order = "[" + order + "]";
    const std::string out = run(layers_pdf("/Order [" + order + "]"));
    EXPECT_TRUE(has(out, "</ZEP>")) << out.substr(0, 2000);
}

// Colour spaces by family: a short Indexed lookup padded to (hival + 1) x
// components, CalRGB with Gamma [1 1 1] writing only its WhitePoint, a Lab
// Range, and a Separation whose stitching tint transform lists itself.
TEST(ZepmlResources, ColorSpaces) {
    // CS0 has hival 3 and three components, so its table needs (3 + 1) * 3 = 12 bytes, or 24
    // hexadecimal digits, but only 6 bytes are given. CS2 has a WhitePoint of two numbers, whose
    // missing z is expected as 0.0000. The content paints with each space in turn, so all five are
    // in use.
    pdf_fixture f = one_page(
        "/ColorSpace << "
        "/CS0 [/Indexed /DeviceRGB 3 <FF000000FF00>] "
        "/CS1 [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1 1 1] >>] "
        "/CS2 [/Lab << /WhitePoint [0.9505 1] /Range [-100 100 -100 50] >>] "
        "/CS3 [/Separation /Spot /DeviceCMYK 30 0 R] "
        "/CS4 [/DeviceN [/A /B] /DeviceRGB 31 0 R << /Subtype /NChannel /Process << /ColorSpace /DeviceCMYK "
        "/Components [/C /M] >> >>] >>",
        "/CS0 cs 1 sc 0 0 1 1 re f /CS1 cs 1 0 0 sc 0 0 1 1 re f /CS2 cs 50 0 0 sc 0 0 1 1 re f "
        "/CS3 cs 0.5 sc 0 0 1 1 re f /CS4 cs 0.1 0.2 sc 0 0 1 1 re f");
    // Object 30 is the stitching function. Its /Functions array holds object 31 and then object 30
    // again, so a writer that followed each reference blindly would never finish.
    f.put(30, "<< /FunctionType 3 /Domain [0 1] /Functions [31 0 R 30 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>");
    f.put(31, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>");
    const std::string out = run(f.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string flat = std::regex_replace(out, std::regex("\n\\s+"), "\n");
    // The six bytes given must stay at the front of the table, ahead of the padding. The next
    // check requires exactly 24 digits, so both missing and surplus padding fail.
    EXPECT_TRUE(has(flat, "hival=\"3\">\n<Lookup>FF000000FF00")) << flat;
    EXPECT_TRUE(std::regex_search(flat, std::regex("<Lookup>[0-9A-F]{24}</Lookup>"))) << flat;
    // The closing tag follows the WhitePoint directly in the expected text, so a Gamma element
    // written for the values 1 1 1 would break the match.
    EXPECT_TRUE(has(flat, "name=\"CalRGB\" components=\"3\">\n<WhitePoint x=\"0.9505\" y=\"1.0000\" "
                          "z=\"1.0890\"/>\n</ColorSpace>"))
        << flat;
    EXPECT_TRUE(has(flat, "name=\"Lab\" components=\"3\">\n<WhitePoint x=\"0.9505\" y=\"1.0000\" z=\"0.0000\"/>\n"
                          "<Range>\n<Value>-100</Value>\n<Value>100</Value>\n<Value>-100</Value>\n<Value>50</Value>\n"
                          "</Range>\n</ColorSpace>"))
        << flat;
    EXPECT_TRUE(has(flat, "name=\"Separation\" components=\"1\" alternate=\"CS")) << flat;
    EXPECT_TRUE(has(flat, "<Colorant name=\"Spot\"/>\n<Function type=\"stitching\">")) << flat;
    // the function listing itself is written once with its exponential part
    // once; the DeviceN space writes that exponential function again
    EXPECT_EQ(std::regex_replace(flat, std::regex("[^]*?(<Function )|[^]*$"), "$1"),
              "<Function <Function <Function ") << flat;
    EXPECT_TRUE(has(flat, "<Exponent>1</Exponent>")) << flat;
    // NChannel: its process space is the document's DeviceCMYK
    EXPECT_TRUE(std::regex_search(flat, std::regex("name=\"DeviceN\" components=\"2\" alternate=\"CS[0-9]+\" "
                                                   "subtype=\"NChannel\">\n<Colorant name=\"A\"/>\n<Colorant name=\"B\"/>\n"
                                                   "<Process colorspace=\"CS([0-9]+)\">\n<Component name=\"C\"/>\n"
                                                   "<Component name=\"M\"/>\n</Process>\n")))
        << flat;
}

// Output intents of the document and of a page, their texts through the
// string writer (one a text stream), a damaged profile as an ICCProfile
// with its Exception, and the two profile keys giving one attribute.
TEST(ZepmlResources, OutputIntentsAndProfiles) {
    pdf_fixture f;
    // The array also holds the number 7, which is no dictionary. The pattern below closes
    // OutputIntents right after the first intent, so the 7 must leave no element behind. Both
    // profile keys name object 5; writing the attribute for each would repeat it in one tag, which
    // XML forbids.
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX "
             "/OutputCondition (Coated <&>) /OutputConditionIdentifier (FOGRA39) /RegistryName "
             "(http://www.color.org) /Info 6 0 R /DestOutputProfile 5 0 R /DestOutputProfileRef 5 0 R >> 7] >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // This intent has a subtype and nothing else. It still gets its element, with no iccprofile
    // attribute and no children.
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /OutputIntents [<< /S /GTS_PDFA1 >>] >>");
    // The eight bytes are plain text, far too short for an ICC header, so the profile cannot be
    // read although the stream itself is intact.
    f.put(5, "<< /N 3 /Length 8 >>\nstream\nnotanicc\nendstream");
    // /Info is a stream here instead of a string; its 9 bytes must come out as element text just
    // as the strings do.
    f.put(6, "<< /Length 9 >>\nstream\nInfo text\nendstream");
    f.set_trailer("/Root 1 0 R");
    const std::string out = run(f.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string flat = std::regex_replace(out, std::regex("\n\\s+"), "\n");
    EXPECT_TRUE(std::regex_search(flat, std::regex("<OutputIntents>\n<OutputIntent subtype=\"GTS_PDFX\" iccprofile=\"ICC0\">\n"
                                                   "<OutputCondition>Coated &lt;&amp;&gt;</OutputCondition>\n"
                                                   "<OutputConditionIdentifier>FOGRA39</OutputConditionIdentifier>\n"
                                                   "<RegistryName>http://www.color.org</RegistryName>\n"
                                                   "<Info>Info text</Info>\n</OutputIntent>\n</OutputIntents>")))
        << flat;
    EXPECT_TRUE(has(flat, "<OutputIntents>\n<OutputIntent subtype=\"GTS_PDFA1\">\n</OutputIntent>\n</OutputIntents>"))
        << flat;
    EXPECT_TRUE(std::regex_search(flat, std::regex("<ICCProfile id=\"ICC0\" embedded=\"true\">\n<Exception errnum=\"1967\">")))
        << flat;
}

// The document's colours: web names for RGB and gray (or the hexadecimal
// value), CMYK and Separation values, each with its colour space.
TEST(ZepmlResources, Colors) {
    // The ids follow the order in which the colours are first used for text. Both RGB colours
    // share CS0, gray brings CS1, CMYK brings CS2 and the Separation brings CS3.
    pdf_fixture f = one_page(
        "/Font << /F1 11 0 R "
        ">> /ColorSpace << /S [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [1 0 0 0] /N 1 >>] >>",
        "BT /F1 12 Tf 1 0 0 rg 72 700 Td (Abc) Tj 0.2 0.3 0.4 rg (x) Tj 0.5 g (y) Tj 0 0 0 1 k (z) Tj "
        "/S cs 0.5 sc (w) Tj ET");
    f.put(11, helvetica);
    const std::string out = run(f.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string flat = std::regex_replace(out, std::regex("\n\\s+"), "\n");
    // The hexadecimal value scales each component to 255: 0.2 gives 51 (33), 0.3 gives 76.5,
    // rounded to 77 (4D), and 0.4 gives 102 (66). Gray 0.5 rounds to 128, the value of the web
    // name "gray". The CMYK and Separation colours have no svgname, and the Separation lists its
    // tint, not the CMYK colour it maps to.
    EXPECT_TRUE(has(flat, "<Colors>\n"
                          "<Color id=\"C0\" colorspace=\"CS0\" svgname=\"red\">\n<Value>1.00</Value>\n<Value>0.00</Value>\n"
                          "<Value>0.00</Value>\n</Color>\n"
                          "<Color id=\"C1\" colorspace=\"CS0\" svgname=\"#334D66\">\n<Value>0.20</Value>\n"
                          "<Value>0.30</Value>\n<Value>0.40</Value>\n</Color>\n"
                          "<Color id=\"C2\" colorspace=\"CS1\" svgname=\"gray\">\n<Value>0.50</Value>\n</Color>\n"
                          "<Color id=\"C3\" colorspace=\"CS2\">\n<Value>0.00</Value>\n<Value>0.00</Value>\n"
                          "<Value>0.00</Value>\n<Value>1.00</Value>\n</Color>\n"
                          "<Color id=\"C4\" colorspace=\"CS3\">\n<Value>0.50</Value>\n</Color>\n</Colors>"))
        << flat;
    // The alternate is CS2, the same DeviceCMYK entry the colour C3 uses, so the space is shared
    // and not listed again.
    EXPECT_TRUE(has(flat, "<ColorSpace id=\"CS3\" name=\"Separation\" components=\"1\" alternate=\"CS2\">\n"
                          "<Colorant name=\"Spot\"/>\n<Function type=\"interpolate\">\n"))
        << flat;
}

// An image with its soft mask: both are Image elements, the image with its
// maskid; sizes, bits and colour space as pdfimages lists them; the file
// name from the source name, cut at a character boundary.
TEST(ZepmlResources, ImagesMatchPdfimages) {
    pdf_fixture f = one_page(
        "/XObject << "
        "/Im0 5 0 R >>",
        "q 100 0 0 100 50 50 cm /Im0 Do Q");
    // The lengths match the uncompressed pixels: 64 * 32 * 3 = 6144 bytes for the RGB image and 64
    // * 32 = 2048 for its gray mask.
    f.put(5, "<< /Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
             "/SMask 6 0 R /Length 6144 >>\nstream\n" + std::string(6144, '\x80') + "\nendstream");
    f.put(6, "<< /Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceGray /BitsPerComponent 8 "
             "/Length 2048 >>\nstream\n" + std::string(2048, '\xff') + "\nendstream");
    const std::string pdf = f.build();
    const std::string out = run(pdf, "zepml={}", "scan.pdf");
    ASSERT_TRUE(valid(out)) << out;
    temp_dir dir;
    const std::string list = shell("pdfimages -list " + dir.put("f.pdf", pdf) + " 2>/dev/null");
    // page num type width height color comp bpc enc
    std::regex row(R"(^\s*1\s+\d+\s+(image|smask)\s+(\d+)\s+(\d+)\s+(\w+)\s+\d+\s+(\d+)\s)");
    std::smatch m;
    int rows = 0;
    // The expression needs a name because the iterator keeps a pointer to it, so a temporary would
    // be gone while the loop still runs.
    const std::regex lines("[^\n]+");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), lines); it != std::sregex_iterator(); ++it) {
        const std::string line = it->str();
        if (!std::regex_search(line, m, row)) continue;
        ++rows;
        // Groups 2, 3 and 5 are width, height and bits per component. The colour word in group 4
        // is not compared, since the output gives a colour space id in its place.
        EXPECT_TRUE(std::regex_search(out, std::regex(" width=\"" + m[2].str() + "\" height=\"" + m[3].str() +
                                                       "\" colorspace=\"CS[0-9]+\" bitsPerComponent=\"" + m[5].str() + "\"")))
            << line << "\n" << out;
    }
    EXPECT_EQ(rows, 2) << list;
    // The \1 requires extractedAs to repeat the extension found in the file name, without fixing
    // which extension that is. The maskid must point to I1, the mask checked next.
    EXPECT_TRUE(std::regex_search(out, std::regex("<Image id=\"I0\" filename=\"scan_I0(\\.\\w+)\" extractedAs=\"\\1\"[^>]* maskid=\"I1\"")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<Image id=\"I1\" filename=\"scan_I1\\.\\w+\"")))
        << out;
    // a name without ".pdf" is cut by four bytes at a character boundary
    const std::string jp = run(pdf, "zepml={}", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    ASSERT_TRUE(valid(jp)) << jp;
    EXPECT_TRUE(has(jp, "filename=\"\xE6\x97\xA5_I0.")) << jp;
}

TEST(ZepmlResources, SourceStemLength) {
    // A name of fewer than four bytes is kept whole, so "a.b" gives 3, while "abcd" loses all four
    // and gives 0. The name of two three-byte characters would be cut at byte 2, inside its first
    // character, and so also gives 0.
    struct {
        const char *name;
        size_t stem;
    } rows[] = {{"scan.pdf", 4}, {"a.b", 3}, {"", 0}, {"\xE6\x97\xA5\xE6\x9C\xAC", 0}, {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3}, {"abcd", 0}};
    for (const auto &r : rows) EXPECT_EQ(zep_xml_detail::source_stem_length(r.name), r.stem) << r.name;
}

// A sampled tint transform gets C1, its outputs for the input 1, when it has
// one input; with two inputs, or samples too short to evaluate, it has none.
TEST(ZepmlResources, SampledFunctionC1) {
    struct row {
        const char *name;
        std::string cs;
        std::string function;
        std::string samples;
        std::string expect;  // the C1 element, empty for none
    };
    // The first table has two samples of four one-byte outputs. Input 1 selects the last four
    // bytes, FF 80 40 00, which divided by 255 give 1.00, 0.50, 0.25 and 0.00. The second has 2 *
    // 2 samples of one output. The strings are built with an explicit length because the data
    // holds zero bytes, at which a plain literal would end.
    const std::vector<row> rows = {
        {"one input", "[/Separation /Spot /DeviceCMYK 30 0 R]",
         "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
         std::string("\0\0\0\0\xFF\x80\x40\0", 8),
         "<C1>\n<Value>1.00</Value>\n<Value>0.50</Value>\n<Value>0.25</Value>\n<Value>0.00</Value>\n</C1>\n<Samples>"
         "00000000FF804000</Samples>"},
        {"two inputs", "[/DeviceN [/A /B] /DeviceGray 30 0 R]",
         "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", std::string("\0\x40\x80\xFF", 4), ""},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        pdf_fixture f = one_page("/ColorSpace << /CS0 " + t.cs + " >>", "/CS0 cs 1 sc 0 0 1 1 re f");
        // The length comes from the string's size, which counts the zero bytes too.
        f.put(30, "<< " + t.function + " /Length " + std::to_string(t.samples.size()) + " >>\nstream\n" + t.samples +
                      "\nendstream");
        const std::string out = run(f.build());
        ASSERT_TRUE(valid(out)) << out;
        const std::string flat = std::regex_replace(out, std::regex("\n\\s+"), "\n");
        EXPECT_TRUE(has(flat, "<Function type=\"sampled\">")) << flat;
        if (t.expect.empty())
            EXPECT_FALSE(has(flat, "<C1>")) << flat;
        else
            EXPECT_TRUE(has(flat, t.expect)) << flat;
    }
}

// Layers and output intents against qpdf's JSON of the same file, which
// qpdf rewrote with object streams: the layer names, ON, OFF and Locked
// groups, and each output intent's subtype and texts.
TEST(ZepmlResources, LayersAndOutputIntentsMatchQpdfJson) {
    pdf_fixture f;
    // Every group is in /Order and in either /ON or /OFF. The script reads those two arrays
    // literally, while the loop below sorts each layer by its visible attribute, so a group in
    // neither array would be missing from the script's lines but present in ours.
    f.put(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [20 0 R 21 0 R 22 0 R 23 0 R] /D << /Order [20 0 R "
             "21 0 R [22 0 R] 23 0 R] /ON [20 0 R 22 0 R] /OFF [21 0 R 23 0 R] /Locked [22 0 R] >> >> /OutputIntents [<< "
             "/Type /OutputIntent /S /GTS_PDFX /OutputCondition (Coated) /OutputConditionIdentifier (FOGRA39) "
             "/RegistryName (http://www.color.org) >> << /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier "
             "(sRGB) >>] >>");
    f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const char *const names[] = {"Base", "Notes", "Dims", "Hidden"};
    for (int i = 0; i < 4; ++i) f.put(20 + i, std::string("<< /Type /OCG /Name (") + names[i] + ") >>");
    f.set_trailer("/Root 1 0 R");
    temp_dir dir;
    const std::string src = dir.put("src.pdf", f.build());
    const std::string file = dir.path + "/oc.pdf";
    // Both sides then read the rewritten file, not the source. The output of this command is
    // dropped; if no file was produced, it shows at the check for "all " below.
    shell("qpdf --object-streams=generate " + src + " " + file + " 2>&1");
    // The script follows references of the form "12 0 R" through the object table until it reaches
    // a direct value. Then it strips qpdf's "u:" from strings and the slash from names. It prints
    // the lines ON, OFF, Locked and all, each with sorted names, and one line for each intent. The
    // text built further down has to follow that form exactly, including the empty fields.
    const std::string script = dir.put("summary.py", R"PY(import json, sys
d = json.load(sys.stdin)
objs = d["qpdf"][1]
def get(v):
    while isinstance(v, str) and v.endswith(" R"):
        v = objs["obj:" + v].get("value")
    return v
def text(v):
    v = get(v)
    if isinstance(v, str):
        if v.startswith("u:"): return v[2:]
        if v.startswith("/"): return v[1:]
    return None
root = get(objs["trailer"]["value"]["/Root"])
ocp = get(root.get("/OCProperties", {})) or {}
D = get(ocp.get("/D", {})) or {}
def names(key):
    return sorted(text(get(r)["/Name"]) for r in (get(D.get(key, [])) or []))
for k in ("/ON", "/OFF", "/Locked"):
    print(k[1:], ",".join(names(k)))
print("all", ",".join(sorted(text(get(r)["/Name"]) for r in get(ocp.get("/OCGs", [])))))
for oi in get(root.get("/OutputIntents", [])) or []:
    oi = get(oi)
    print("intent", "|".join(text(oi.get(k)) or "" for k in ("/S", "/OutputCondition", "/OutputConditionIdentifier", "/RegistryName")))
)PY");
    const std::string summary = shell("qpdf --json " + file + " | python3 " + script);
    ASSERT_TRUE(has(summary, "all ")) << summary;

    zepml_handle h;
    // Declared outside the lambda because the checks need the text after the document is closed. A
    // failed ASSERT in the lambda leaves only the lambda, and out then stays empty.
    std::string out;
    raised(h.p, [&] {
        const int doc = ZEP_open_document(h.p, file.c_str(), 0, "zepml={}");
        ASSERT_GE(doc, 0);
        int len = 0;
        ZEP_process_page(h.p, doc, 1, "");
        ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
        const char *x = ZEP_get_zepml(h.p, doc, &len, "");
        // The text is copied by its reported length while the document is still open.
        out.assign(x, static_cast<size_t>(len));
        ZEP_close_document(h.p, doc);
    });
    ASSERT_TRUE(valid(out)) << out;
    // ours in the same form: the groups by their attributes
    std::map<std::string, std::vector<std::string>> groups;
    // A label element has label="true" where a group has visible, so labels do not match. The
    // locked part is optional, and the third group tells whether it was there.
    const std::regex layer("<Layer name=\"([^\"]*)\" visible=\"(true|false)\"( locked=\"true\")?");
    for (std::sregex_iterator it(out.begin(), out.end(), layer), end; it != end; ++it) {
        // Each Layer element adds a name, so a group written twice would show up twice here and
        // differ from the script's list.
        groups["all"].push_back((*it)[1]);
        groups[(*it)[2] == "true" ? "ON" : "OFF"].push_back((*it)[1]);
        if ((*it)[3].matched) groups["Locked"].push_back((*it)[1]);
    }
    std::string ours;
    // Names are sorted because the output follows /Order while the script sorts. A key without
    // groups gives an empty list and the line "ON ", which is also what the script prints for an
    // empty array.
    for (const char *k : {"ON", "OFF", "Locked"}) {
        std::vector<std::string> v = groups[k];
        std::sort(v.begin(), v.end());
        ours += std::string(k) + " ";
        for (size_t i = 0; i < v.size(); ++i) ours += (i ? "," : "") + v[i];
        ours += "\n";
    }
    std::vector<std::string> all = groups["all"];
    std::sort(all.begin(), all.end());
    ours += "all ";
    for (size_t i = 0; i < all.size(); ++i) ours += (i ? "," : "") + all[i];
    ours += "\n";
    // The second group takes the run of child elements that hold plain text only, one per line. It
    // may be empty, so an intent without children still gives a line.
    const std::regex intent("<OutputIntent subtype=\"([^\"]*)\"[^>]*>\n((?:\\s*<[A-Za-z]+>[^<]*</[A-Za-z]+>\n)*)");
    for (std::sregex_iterator it(out.begin(), out.end(), intent), end; it != end; ++it) {
        // A named copy is needed because the match results in the lambda point into this string.
        const std::string body = (*it)[2];
        // A missing element gives an empty string, as the script does for a missing key. The
        // second intent has only an identifier and so becomes "GTS_PDFA1||sRGB|".
        auto element = [&](const std::string &name) {
            std::smatch m;
            return std::regex_search(body, m, std::regex("<" + name + ">([^<]*)</" + name + ">")) ? m[1].str() : std::string();
        };
        ours += "intent " + (*it)[1].str() + "|" + element("OutputCondition") + "|" + element("OutputConditionIdentifier") +
                "|" + element("RegistryName") + "\n";
    }
    EXPECT_EQ(ours, summary) << out;
    // These two look at the script's result alone, so that two sides agreeing on empty lists
    // cannot pass.
    EXPECT_TRUE(has(summary, "Locked Dims\n")) << summary;
    EXPECT_TRUE(has(summary, "intent GTS_PDFA1||sRGB|\n")) << summary;
}

// A function array holding a name where a number belongs: the colour space
// gets its Exception and the output stays well-formed (the array element
// was left open before).
TEST(ZepmlResources, FunctionArrayWithName) {
    pdf_fixture f = one_page("/ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 30 0 R] >>", "/CS0 cs 1 sc 0 0 1 1 re f");
    // The name /X stands where the upper bound of the domain belongs, so reading the array fails
    // after its first number.
    f.put(30, "<< /FunctionType 2 /Domain [0 /X] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>");
    const std::string out = run(f.build());
    ASSERT_TRUE(valid(out)) << out;
    // The Function element has to be closed and empty, with the Exception after it and not inside
    // it. The end tag must therefore be written even when its content fails.
    EXPECT_TRUE(std::regex_search(out, std::regex("<Function type=\"interpolate\">\n\\s*</Function>\n\\s*<Exception errnum=")))
        << out;
}
