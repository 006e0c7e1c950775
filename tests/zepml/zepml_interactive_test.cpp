// Interactive elements in ZEPML: destinations, actions and scripts,
// bookmarks, annotations with popups, form fields and signature fields;
// chains and references that a hostile file makes endless or quadratic.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/zep_object.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "tests/support/zepml_doc.h"
#include "zep.h"

namespace {

using namespace zep_test_detail;

// Every page and the trailer of a document in memory.
std::string run(const std::string &pdf, const std::string &docopts = "zepml={}", const std::string &pageopts = "",
                int *errnum = nullptr, uint64_t *ticks = nullptr) {
    return zepml_of(pdf, docopts, pageopts, -1, "t.pdf", errnum, ticks);
}

bool valid(const std::string &text) { return zepml_valid(text); }

// A document of npages empty pages (objects 10, 11, ...), the catalog with
// extra entries and page dictionaries with extra entries per page.
struct doc {
    pdf_fixture f;
    int npages;
    std::string catalog;
    std::vector<std::string> page_extra;
    explicit doc(int n = 1) : npages(n), page_extra(static_cast<size_t>(n)) {}
    std::string build() {
        std::string kids;
        for (int i = 0; i < npages; ++i) {
            const int id = 10 + i;
            kids += std::to_string(id) + " 0 R ";
            f.put(id, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << >> " +
                          page_extra[static_cast<size_t>(i)] + " >>");
        }
        f.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
        f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(npages) + " >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }
    // one red bookmark to the first page (objects 3 and 4)
    void red_bookmark() {
        catalog = "/Outlines 3 0 R";
        f.put(3, "<< /Type /Outlines /First 4 0 R /Last 4 0 R /Count 1 >>");
        f.put(4, "<< /Title (Red) /Parent 3 0 R /Dest [10 0 R /Fit] /C [1 0 0] >>");
    }
};

// The output of a page with one Text annotation of the given entries.
std::string one_annotation(const std::string &entries) {
    doc d(1);
    d.page_extra[0] = "/Annots [20 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Text /Rect [10 10 50 30] " + entries + " >>");
    return run(d.build());
}

}  // namespace

// Bookmarks: a GoTo bookmark gets its destination and an Action; two
// bookmarks to one place share a Destination; levels 0, 1, 1, 0 nest the two
// middle ones inside the first; open, colour and font style.
TEST(ZepmlInteractive, Bookmarks) {
    doc d(2);
    d.catalog = "/Outlines 3 0 R";
    d.f.put(3, "<< /Type /Outlines /First 4 0 R /Last 7 0 R /Count 4 >>");
    d.f.put(4, "<< /Title (One) /Parent 3 0 R /Next 7 0 R /First 5 0 R /Last 6 0 R /Count 2 "
               "/A << /S /GoTo /D [10 0 R /XYZ 72 700 0] >> /C [1 0 0] /F 2 >>");
    d.f.put(5, "<< /Title (One.a) /Parent 4 0 R /Next 6 0 R /Dest [11 0 R /FitH 500] >>");
    d.f.put(6, "<< /Title (One.b) /Parent 4 0 R /Prev 5 0 R /Dest [11 0 R /FitH 500] /C [0 0] >>");
    d.f.put(7, "<< /Title (Two) /Parent 3 0 R /Prev 4 0 R /Dest [10 0 R /Fit] /F 7 >>");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string bm = section(out, "Bookmarks");
    const std::regex nesting(
        "<Bookmark open=\"true\" color=\"C(\\d+)\" fontstyle=\"bold\" destination=\"D(\\d+)\">\n"
        " <Title>One</Title>\n"
        " <Action type=\"GoTo\" trigger=\"activate\"/>\n"
        " <Bookmark destination=\"D(\\d+)\">\n  <Title>One.a</Title>\n </Bookmark>\n"
        " <Bookmark destination=\"D(\\d+)\">\n  <Title>One.b</Title>\n </Bookmark>\n"
        "</Bookmark>\n"
        "<Bookmark destination=\"D(\\d+)\">\n <Title>Two</Title>\n</Bookmark>\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bm, m, nesting)) << bm;
    EXPECT_EQ(m[3], m[4]) << "one place, one Destination";
    EXPECT_NE(m[2], m[3]);
    const std::string dests = section(out, "Destinations");
    EXPECT_EQ(count(dests, "<Destination "), 3u) << dests;
    EXPECT_TRUE(has(dests, "id=\"D" + m[2].str() + "\" page=\"1\" type=\"XYZ\" left=\"72.0\" bottom=\"0.0\" right=\"600.0\" top=\"700.0\""))
        << dests;
    EXPECT_TRUE(has(dests, "id=\"D" + m[3].str() + "\" page=\"2\" type=\"FitH\" left=\"0.0\" bottom=\"0.0\" right=\"600.0\" top=\"500.0\""))
        << dests;
    // the red of the first bookmark is a Color with the added device space
    EXPECT_TRUE(std::regex_search(out, std::regex("<Color id=\"C" + m[1].str() + "\" colorspace=\"CS(\\d+)\" svgname=\"red\"")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<ColorSpace id=\"CS\\d+\" name=\"DeviceRGB\" components=\"3\"/>"))) << out;
}

// Destinations: a named destination through the name tree and through the
// catalog's /Dests, a link to a name shares the named entry, an unknown type
// word gives an empty type, a broken array gives no destination.
TEST(ZepmlInteractive, Destinations) {
    doc d(2);
    d.catalog = "/Names << /Dests 3 0 R >> /Dests << /old [11 0 R /FitR 10 20 30 40] >> /OpenAction [11 0 R /Fit]";
    d.f.put(3, "<< /Names [(intro) << /D [10 0 R /XYZ null 650 0] >> (odd) [11 0 R /Zoom 3 4]] >>");
    d.page_extra[0] = "/Annots [20 0 R 21 0 R 22 0 R 23 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest (intro) >>");
    d.f.put(21, "<< /Type /Annot /Subtype /Link /Rect [10 40 50 60] /A << /S /GoTo /D /old >> >>");
    d.f.put(22, "<< /Type /Annot /Subtype /Link /Rect [10 70 50 90] /Dest 5 >>");
    d.f.put(23, "<< /Type /Annot /Subtype /Link /Rect [10 70 50 90] /Dest [10 0 R] >>");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string dests = section(out, "Destinations");
    EXPECT_TRUE(std::regex_search(out, std::regex("<Document [^>]* destination=\"D\\d+\">"))) << out;
    EXPECT_TRUE(has(dests, "page=\"1\" type=\"XYZ\" name=\"intro\" left=\"0.0\" bottom=\"0.0\" right=\"600.0\" top=\"650.0\""))
        << dests;
    EXPECT_TRUE(has(dests, "page=\"2\" type=\"\" name=\"odd\" left=\"0.0\" bottom=\"0.0\" right=\"600.0\" top=\"800.0\""))
        << dests;
    EXPECT_TRUE(has(dests, "page=\"2\" type=\"FitR\" name=\"old\" left=\"10.0\" bottom=\"20.0\" right=\"30.0\" top=\"40.0\""))
        << dests;
    EXPECT_TRUE(has(dests, "page=\"2\" type=\"Fit\" left=\"0.0\"")) << dests;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dests, m, std::regex("id=\"D(\\d+)\" page=\"1\" type=\"XYZ\" name=\"intro\"")));
    EXPECT_TRUE(has(out, "<Annotation id=\"ANN0\" type=\"Link\" destination=\"D" + m[1].str() + "\">")) << out;
    EXPECT_TRUE(has(out, "<Annotation id=\"ANN2\" type=\"Link\">")) << out;
    EXPECT_TRUE(has(out, "<Annotation id=\"ANN3\" type=\"Link\" destination=\"D")) << out;
}

// Actions: a /Next chain that loops back stops at the action already
// written; a page trigger that the table does not list writes no trigger;
// document and annotation events take their words; launch file names.
TEST(ZepmlInteractive, ActionsAndTriggers) {
    doc d(1);
    d.catalog = "/OpenAction 3 0 R /AA << /WC << /S /Named /N /Quit >> >>";
    d.f.put(3, "<< /S /URI /URI (http://a.example/) /Next 4 0 R >>");
    d.f.put(4, "<< /S /Launch /F << /UF (r\\351sum\\351.pdf) /F (old.pdf) >> /Next 5 0 R >>");
    d.f.put(5, "<< /S /Named /N /NextPage /Next 3 0 R >>");
    d.page_extra[0] = "/AA << /O << /S /Named /N /FirstPage >> /Zz << /S /Named /N /LastPage >> >> /Annots [20 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Square /Rect [10 10 50 30] /AA << /Fo << /S /Named /N /PrevPage >> >> >>");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "<Action type=\"URI\" trigger=\"open\" URI=\"http://a.example/\"/>\n"
                         "<Action type=\"Launch\" trigger=\"open\" filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"/>\n"
                         "<Action type=\"Named\" trigger=\"open\" name=\"NextPage\"/>\n"
                         "<Action type=\"URI\" trigger=\"open\" URI=\"http://a.example/\"/>\n"
                         "<Action type=\"Named\" trigger=\"willclose\" name=\"Quit\"/>\n"))
        << out;
    EXPECT_TRUE(has(out, "<Action type=\"Named\" trigger=\"open\" name=\"FirstPage\"/>")) << out;
    EXPECT_TRUE(has(out, "<Action type=\"Named\" name=\"LastPage\"/>")) << out;
    EXPECT_TRUE(has(out, "<Action type=\"Named\" trigger=\"focus\" name=\"PrevPage\"/>")) << out;
}

// JavaScripts: named scripts, scripts of direct actions compared by text
// (two different direct scripts are two entries, equal texts one), a stream
// script converted to text, the same indirect script object once.
TEST(ZepmlInteractive, JavaScripts) {
    doc d(1);
    d.catalog = "/Names << /JavaScript << /Names [(init) 3 0 R] >> >>";
    d.f.put(3, "<< /S /JavaScript /JS (app.alert\\('hi'\\);) >>");
    d.page_extra[0] = "/Annots [20 0 R 21 0 R 22 0 R 23 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /JavaScript /JS (one\\(\\);) >> >>");
    d.f.put(21, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /JavaScript /JS (two\\(\\);) >> >>");
    d.f.put(22, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /JavaScript /JS (one\\(\\);) >> >>");
    d.f.put(23, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /JavaScript /JS 30 0 R >> >>");
    d.f.put(30, "<< /Length 13 >>\nstream\nthis.print();\nendstream");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string js = section(out, "JavaScripts");
    EXPECT_EQ(count(js, "<JavaScript "), 4u) << js;
    EXPECT_TRUE(has(js, "<JavaScript id=\"JS0\" name=\"init\">\n app.alert(&apos;hi&apos;);\n</JavaScript>")) << js;
    std::smatch a, b, c;
    ASSERT_TRUE(std::regex_search(js, a, std::regex("id=\"JS(\\d+)\">\n one\\(\\);"))) << js;
    ASSERT_TRUE(std::regex_search(js, b, std::regex("id=\"JS(\\d+)\">\n two\\(\\);"))) << js;
    ASSERT_TRUE(std::regex_search(js, c, std::regex("id=\"JS(\\d+)\">\n this.print\\(\\);"))) << js;
    EXPECT_EQ(count(out, "javascript=\"JS" + a[1].str() + "\""), 2u) << out;
    EXPECT_EQ(count(out, "javascript=\"JS" + b[1].str() + "\""), 1u) << out;
    EXPECT_EQ(count(out, "javascript=\"JS" + c[1].str() + "\""), 1u) << out;
}

// Annotations: a Popup inside its annotation, an orphan at the end, flags,
// dates, opacity and colours; a popup naming itself or two naming each
// other are written once each.
TEST(ZepmlInteractive, AnnotationsAndPopups) {
    struct row {
        const char *entries;
        const char *expect;
    };
    const row rows[] = {
        {"/F 32", " onscreen=\"false\""},
        {"/F 6", " hidden=\"true\" print=\"true\""},
        {"/F 65", " visible=\"false\" readonly=\"true\""},
        {"/M (D:20240102030405Z)", " moddate=\"2024-01-02T03:04:05"},
        {"/CA 1.5 /IC [0.5]", " interiorcolor=\"C"},
    };
    for (const row &r : rows) {
        const std::string out = one_annotation(r.entries);
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(has(out, r.expect)) << r.entries << "\n" << out;
    }
    {
        // an /M already in XMP form needs no conversion: no moddate; a
        // two-component colour writes nothing
        const std::string out = one_annotation("/M (2024-01-02T03:04:05Z) /C [0 1] /CA 1.5");
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(has(out, "<Annotation id=\"ANN0\" type=\"Text\" opacity=\"1.00\">")) << out;
    }
    doc d(1);
    d.page_extra[0] = "/Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 25 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Text /Rect [10 10 50 30] /T (Ann) /Contents (Note <1>) /NM (n1) /Popup 21 0 R >>");
    d.f.put(21, "<< /Type /Annot /Subtype /Popup /Rect [60 10 200 90] /Parent 20 0 R /Open true >>");
    d.f.put(22, "<< /Type /Annot /Subtype /Popup /Rect [60 100 200 190] >>");
    d.f.put(23, "<< /Type /Annot /Subtype /Popup /Rect [1 1 2 2] /Popup 23 0 R >>");
    d.f.put(24, "<< /Type /Annot /Subtype /Popup /Rect [1 1 2 2] /Popup 25 0 R >>");
    d.f.put(25, "<< /Type /Annot /Subtype /Popup /Rect [1 1 2 2] /Popup 24 0 R >>");
    // about 3,000 tokens and objects read; popups that name each other
    // followed without a mark would not end
    uint64_t ticks = 0;
    const std::string out = run(d.build(), "zepml={}", "", nullptr, &ticks);
    EXPECT_LT(ticks, 10000u);
    ASSERT_TRUE(valid(out)) << out;
    const std::string ann = section(out, "Annotations");
    EXPECT_TRUE(has(ann, "<Annotation id=\"ANN0\" type=\"Text\" name=\"n1\">\n"
                         " <Box llx=\"10.00\" lly=\"10.00\" urx=\"50.00\" ury=\"30.00\"/>\n"
                         " <Title>Ann</Title>\n"
                         " <Contents>Note &lt;1&gt;</Contents>\n"
                         " <Annotation id=\"ANN1\" type=\"Popup\" open=\"true\">\n"))
        << ann;
    EXPECT_EQ(count(ann, "id=\"ANN1\""), 1u) << ann;
    // the orphan and the self-naming and mutually naming popups, once each, at the end
    EXPECT_LT(ann.find("id=\"ANN0\""), ann.find("id=\"ANN2\"")) << ann;
    for (const char *id : {"ANN2", "ANN3", "ANN4", "ANN5"})
        EXPECT_EQ(count(ann, std::string("id=\"") + id + "\""), 1u) << id << "\n" << ann;
    EXPECT_TRUE(has(ann, "<Annotation id=\"ANN4\" type=\"Popup\">\n <Box llx=\"1.00\" lly=\"1.00\" urx=\"2.00\" ury=\"2.00\"/>\n"
                         " <Annotation id=\"ANN5\" type=\"Popup\">"))
        << ann;
}

// Page rotation turns annotation boxes and destination rectangles through
// the page's transformation; topdown mirrors them.
TEST(ZepmlInteractive, RotatedAndTopdown) {
    doc d(1);
    d.page_extra[0] = "/Rotate 90 /Annots [20 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Link /Rect [10 20 50 30] /Dest [10 0 R /FitR 10 20 50 30] >>");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    // 600 x 800 turned: x' = y, y' = 600 - x
    EXPECT_TRUE(has(out, "<Box llx=\"20.00\" lly=\"550.00\" urx=\"30.00\" ury=\"590.00\"/>")) << out;
    EXPECT_TRUE(has(out, "left=\"20.0\" bottom=\"550.0\" right=\"30.0\" top=\"590.0\"")) << out;
    const std::string top = run(d.build(), "zepml={}", "topdown={output}");
    ASSERT_TRUE(valid(top)) << top;
    EXPECT_TRUE(has(top, "<Box llx=\"20.00\" lly=\"50.00\" urx=\"30.00\" ury=\"10.00\"/>")) << top;
}

// Fields: radio buttons of one group in one radiogroup Field, split in two
// by a check box between them; field flags, alignment, option pairs.
TEST(ZepmlInteractive, FieldsAndRadioGroups) {
    doc d(1);
    d.catalog = "/AcroForm << /Fields [30 0 R 33 0 R 34 0 R 35 0 R] >>";
    d.page_extra[0] = "/Annots [31 0 R 32 0 R 33 0 R 36 0 R 34 0 R 35 0 R]";
    d.f.put(30, "<< /FT /Btn /Ff 49152 /T (grp) /V /a /Kids [31 0 R 32 0 R 36 0 R] >>");
    d.f.put(31, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [10 10 20 20] /AS /a /AP << /N << /a 40 0 R /Off 40 0 R >> >> >>");
    d.f.put(32, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [30 10 40 20] /AS /Off /AP << /N << /b 40 0 R /Off 40 0 R >> >> >>");
    d.f.put(33, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb) /Rect [50 10 60 20] /V /Yes /AS /Yes /F 4 >>");
    d.f.put(36, "<< /Type /Annot /Subtype /Widget /Parent 30 0 R /Rect [70 10 80 20] /AS /Off /AP << /N << /c 40 0 R /Off 40 0 R >> >> >>");
    d.f.put(34, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 40 110 60] /Ff 3 /Q 2 /V (Alice) /DV (Bob) "
                "/TU (Your name) /MK << /BG [1] /R 90 >> >>");
    d.f.put(35, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (pick) /Rect [10 70 110 90] /Ff 655360 /V (x) "
                "/Opt [[(x) (Ex)] [(y) (Why)]] >>");
    d.f.put(40, "<< /Length 0 >>\nstream\n\nendstream");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string fields = section(out, "Fields");
    EXPECT_EQ(count(fields, "type=\"radiogroup\""), 2u) << fields;
    EXPECT_EQ(count(fields, "type=\"radiobutton\""), 3u) << fields;
    const size_t g1 = fields.find("type=\"radiogroup\""), cb = fields.find("type=\"checkbox\""),
                 g2 = fields.find("type=\"radiogroup\"", g1 + 1);
    EXPECT_TRUE(g1 < cb && cb < g2) << fields;
    EXPECT_TRUE(std::regex_search(fields, std::regex("type=\"radiogroup\" name=\"grp\"[^>]*>\n <Value>a</Value>\n <Field id=\"FF\\d+\" "
                                                     "type=\"radiobutton\" name=\"grp[^\"]*\"[^>]* state=\"a\"")))
        << fields;
    EXPECT_TRUE(std::regex_search(fields, std::regex("type=\"textfield\" name=\"name\"[^>]* readonly=\"true\" "
                                                     "required=\"true\" alignment=\"right\" rotate=\"90\" "
                                                     "backgroundcolor=\"C\\d+\">")))
        << fields;
    EXPECT_TRUE(has(fields, "<Tooltip>Your name</Tooltip>\n <DefaultValue>Bob</DefaultValue>\n <Value>Alice</Value>\n"))
        << fields;
    EXPECT_TRUE(std::regex_search(fields, std::regex("type=\"combobox\" name=\"pick\" sort=\"true\"")) ||
                std::regex_search(fields, std::regex("name=\"pick\"[^>]* sort=\"true\"")))
        << fields;
    EXPECT_TRUE(has(fields, "<OptionalValue>Ex</OptionalValue>\n <OptionalValue>Why</OptionalValue>\n")) << fields;
}

// Radio buttons that are fields of their own (no parent) stand alone with
// their values, not merged into a made-up group; the export value of a
// check box or radio button is its appearance name that is not /Off,
// whichever comes first in /AP/N.
TEST(ZepmlInteractive, LoneRadioButtonsAndExportValues) {
    doc d(1);
    d.catalog = "/AcroForm << /Fields [30 0 R 31 0 R 32 0 R 33 0 R] >>";
    d.page_extra[0] = "/Annots [30 0 R 31 0 R 32 0 R 33 0 R]";
    const std::string off_first = "/AP << /N << /Off 40 0 R /On 40 0 R >> >>";
    d.f.put(30, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 49152 /T (r1) /Rect [10 10 20 20] /V /On /AS /On " + off_first + " >>");
    d.f.put(31, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 49152 /T (r2) /Rect [30 10 40 20] /AS /Off " + off_first + " >>");
    d.f.put(32, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb) /Rect [50 10 60 20] /AS /Off "
                "/AP << /N << /Off 40 0 R /Yes 40 0 R >> >> >>");
    d.f.put(33, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (off) /Rect [70 10 80 20] /AS /Off /AP << /N << /Off 40 0 R >> >> >>");
    d.f.put(40, "<< /Length 0 >>\nstream\n\nendstream");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string fields = section(out, "Fields");
    EXPECT_FALSE(has(fields, "FF-1")) << fields;
    EXPECT_FALSE(has(fields, "radiogroup")) << fields;
    EXPECT_FALSE(has(fields, "<Exception")) << fields;
    EXPECT_FALSE(has(fields, "exportvalue=\"Off\"")) << fields;
    EXPECT_TRUE(std::regex_search(fields, std::regex("<Field id=\"FF\\d+\" type=\"radiobutton\" name=\"r1\" exportvalue=\"On\" "
                                                     "state=\"On\"[^>]*>\n <Box [^>]*/>\n <Value>On</Value>\n</Field>\n"
                                                     "<Field id=\"FF\\d+\" type=\"radiobutton\" name=\"r2\" exportvalue=\"On\"")))
        << fields;
    EXPECT_TRUE(has(fields, "name=\"cb\" exportvalue=\"Yes\"")) << fields;
    EXPECT_TRUE(std::regex_search(fields, std::regex("name=\"off\" state=\"Off\""))) << fields;
}

// The keys of dictionaries read as lists (annotations among them): an
// allocation refused while such a list is filled passes on as out of
// memory, and the list built so far is given back (the sanitizer build
// checks for leaks). Every such allocation of the run is refused in turn.
namespace {
struct refused_keys {
    static inline size_t seen = 0, refuse = 0;
    static void *alloc(void *, size_t size, const char *caller) {
        if (std::strncmp(caller, "zep_imx_opath_getref_dict", 25) == 0 && ++seen == refuse) return nullptr;
        return std::malloc(size);
    }
};
}  // namespace

TEST(ZepmlInteractive, RefusedKeyListLeaksNothing) {
    doc d(1);
    d.page_extra[0] = "/Annots [20 0 R 21 0 R]";
    d.f.put(20, "<< /Type /Annot /Subtype /Text /Rect [10 10 50 30] /Contents (one) /NM (n) /C [1 0 0] /M (D:2020) >>");
    d.f.put(21, "<< /Type /Annot /Subtype /Square /Rect [10 40 50 60] /IC [0 0 1] /Subj (s) >>");
    const std::string pdf = d.build();
    auto attempt = [&](size_t refuse) {
        refused_keys::seen = 0;
        refused_keys::refuse = refuse;
        zepml_handle h;
        h.put("t.pdf", pdf);
        bas_malloc_proc before = h.p->core->priv->allocproc;
        h.p->core->priv->allocproc = refused_keys::alloc;
        const int e = raised(h.p, [&] {
            const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
            ZEP_process_page(h.p, doc, 1, "");
            ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
            ZEP_close_document(h.p, doc);
        });
        h.p->core->priv->allocproc = before;
        return e;
    };
    EXPECT_EQ(attempt(0), 0);
    const size_t total = refused_keys::seen;
    ASSERT_GE(total, 2u);
    ASSERT_LT(total, 1000u);
    for (size_t k = 1; k <= total; ++k) EXPECT_EQ(attempt(k), BAS_E_NOMEM) << k;
}

// Signature fields: a signed /Sig field and an unsigned invisible one.
TEST(ZepmlInteractive, SignatureFields) {
    doc d(1);
    d.catalog = "/AcroForm << /Fields [30 0 R 31 0 R] /SigFlags 3 >>";
    d.page_extra[0] = "/Annots [30 0 R 31 0 R]";
    d.f.put(30, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig1) /Rect [10 10 110 60] /V 32 0 R >>");
    d.f.put(31, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig2) /Rect [0 0 0 0] /F 2 >>");
    d.f.put(32, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <00> /ByteRange [0 1 2 3] >>");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    const std::string sigs = section(out, "SignatureFields");
    EXPECT_EQ(count(sigs, "<SignatureField "), 2u) << sigs;
    EXPECT_TRUE(std::regex_search(sigs, std::regex("<SignatureField field=\"FF\\d+\""))) << sigs;
}

// Hostile chains and counts: a chain of 100,000 distinct actions is cut
// after 1,000, as is a chain of direct actions; 10,000 links on one page
// with two targets share two Destinations.
TEST(ZepmlInteractive, HostileChainsAndManyLinks) {
    {
        doc d(1);
        d.catalog = "/OpenAction 100 0 R";
        const int n = 100000;
        for (int i = 0; i < n; ++i)
            d.f.put(100 + i, "<< /S /Named /N /N" + std::to_string(i) +
                                 (i + 1 < n ? " /Next " + std::to_string(101 + i) + " 0 R" : std::string()) + " >>");
        const std::string pdf = d.build();
        uint64_t ticks = 0;
        const std::string out = run(pdf, "zepml={}", "", nullptr, &ticks);
        // the work beside that of the same objects with no action to follow:
        // a thousand actions, about 120 ticks each; the whole chain would be
        // a hundred times that
        d.catalog.clear();
        uint64_t base = 0;
        run(d.build(), "zepml={}", "", nullptr, &base);
        EXPECT_LT(ticks - base, 500u * 1000) << ticks << " " << base;
        EXPECT_TRUE(has(out, "</ZEP>")) << out.substr(0, 2000);
        EXPECT_EQ(count(out, "<Action "), 1000u);
    }
    {
        // a direct chain: no ids, the bound holds too
        doc d(1);
        std::string a = "<< /S /Named /N /Last >>";
        for (int i = 0; i < 1500; ++i) a = "<< /S /Named /N /X /Next " + a + " >>";
        d.catalog = "/OpenAction " + a;
        const std::string out = run(d.build());
        EXPECT_TRUE(valid(out)) << out.substr(0, 2000);
        EXPECT_EQ(count(out, "<Action "), 1000u);
    }
    {
        // links on one page, all to two places: the page's references are
        // read once and every link reaches its page without loading it
        doc d(1);
        std::string annots;
        const int n = 10000;
        for (int i = 0; i < n; ++i) {
            d.f.put(100 + i, "<< /Type /Annot /Subtype /Link /Rect [10 10 20 20] /Dest [10 0 R /XYZ 0 " +
                                 std::to_string(i % 2 ? 500 : 600) + " 0] >>");
            annots += std::to_string(100 + i) + " 0 R ";
        }
        d.page_extra[0] = "/Annots [" + annots + "]";
        const std::string pdf = d.build();
        // attachments off: their section is not under test here
        const std::string out = run(pdf, "zepml={elements={attachments=false}} engines={text=false image=false}");
        EXPECT_EQ(count(out, "<Annotation "), static_cast<size_t>(n));
        EXPECT_EQ(count(section(out, "Destinations"), "<Destination "), 2u);
        EXPECT_EQ(count(out, " destination=\"D"), static_cast<size_t>(n));
    }
}

// A restricted document (no page parser context, no colour stack) still
// writes its bookmarks, without colour attributes.
TEST(ZepmlInteractive, RestrictedDocumentBookmarks) {
    doc d(1);
    d.red_bookmark();
    temp_dir dir;
    const std::string plain = dir.put("p.pdf", d.build());
    const std::string locked = dir.path + "/l.pdf";
    zep_test_run("qpdf --encrypt '' owner 256 --extract=n -- " + plain + " " + locked + " 2>&1");
    const std::string pdf = read_file(locked);
    ASSERT_FALSE(pdf.empty());
    // the trailer alone
    int errnum = 0;
    const std::string out = zepml_of(pdf, "requiredmode=minimum zepml={}", "", 0, "t.pdf", &errnum);
    ASSERT_EQ(errnum, 0) << "the restricted document opens";
    ASSERT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "<Bookmarks>\n<Bookmark destination=\"D0\">")) << out;
    EXPECT_FALSE(has(out, "color=")) << out;
}

// A bookmark colour gets its device space before any page is written; the
// colour-space list already holds the pages' spaces then, so the colour
// names a space of its own family, not the gray of the page.
TEST(ZepmlInteractive, DeviceColourSpacesAfterPages) {
    doc d(1);
    d.red_bookmark();
    d.page_extra[0] = "/Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >>";
    const std::string c = "0.5 g BT /F1 12 Tf 72 700 Td (Gray) Tj ET";
    d.f.put(5, "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    d.f.put(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string out = run(d.build());
    ASSERT_TRUE(valid(out)) << out;
    std::smatch m, cs;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("<Bookmark color=\"C(\\d+)\""))) << out;
    ASSERT_TRUE(std::regex_search(out, cs, std::regex("<Color id=\"C" + m[1].str() + "\" colorspace=\"CS(\\d+)\" svgname=\"red\"")))
        << out;
    EXPECT_TRUE(has(out, "<ColorSpace id=\"CS" + cs[1].str() + "\" name=\"DeviceRGB\" components=\"3\"/>")) << out;
    EXPECT_EQ(count(out, "<ColorSpace id=\"CS" + cs[1].str() + "\""), 1u) << out;
}
