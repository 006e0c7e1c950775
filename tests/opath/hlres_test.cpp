// Resource pseudo objects through the object-path engine: document-wide and
// per-page lists, attributes of colour spaces and shadings, PDF paths
// inside resources, index syntax, and pages that raise while all pages are
// collected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opath/opx_hlres.h"
#include "opath/opx_opathctx.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}
std::string form(const std::string &data) {
    return stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", data);
}

// Catalog 1, page tree 2, pages 3, 4, ... with contents 10, 11, ...;
// further objects from 20 on.
struct doc_builder {
    pdf_fixture f;
    std::vector<int> pages;
    doc_builder() { f.put(1, "<< /Type /Catalog /Pages 2 0 R >>"); }
    void page(const std::string &content, const std::string &resources = "") {
        const int n = static_cast<int>(pages.size());
        f.put(10 + n, stream_obj("", content));
        f.put(3 + n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents " + std::to_string(10 + n) +
                         " 0 R" + (resources.empty() ? "" : " /Resources " + resources) + " >>");
        pages.push_back(3 + n);
    }
    void put(int id, const std::string &body) { f.put(id, body); }
    std::string build() {
        std::string kids;
        for (int id : pages) kids += std::to_string(id) + " 0 R ";
        f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }
};

// Page 0 registers, in this order: colour spaces 0 ICCBased (N 4), 1
// Separation, 2 its DeviceCMYK alternate (alternate-only), 3 DeviceN, 4 its
// DeviceRGB alternate (also Indexed's base, so not alternate-only), 5
// Indexed, 6 the form's DeviceGray (no location); shading 0, template 0,
// graphics state 0. Page 1 uses DeviceGray and the form.
std::string sample_doc() {
    doc_builder b;
    b.page("/CS0 cs /S0 cs /N0 cs /I0 cs /Sh0 sh /Fm0 Do /GS0 gs",
           "<< /ColorSpace << /CS0 20 0 R /S0 [/Separation /Spot1 /DeviceCMYK 29 0 R]"
           " /N0 [/DeviceN [/A /B /C] /DeviceRGB 29 0 R] /I0 [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>"
           " /Shading << /Sh0 24 0 R >> /XObject << /Fm0 30 0 R >> /ExtGState << /GS0 23 0 R >> >>");
    b.page("0 g /Fm0 Do", "<< /XObject << /Fm0 30 0 R >> >>");
    b.put(20, "[/ICCBased 21 0 R]");
    b.put(21, stream_obj("/N 4", "icc"));
    b.put(23, "<< /LW 2 >>");
    b.put(24, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] /Function 29 0 R >>");
    b.put(29, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    b.put(30, form("0.5 g"));
    return b.build();
}

class OpathResourcePaths : public core_fixture {
  protected:
    opath_rctx *rctx(imx_opath *ctx) { return static_cast<opath_rctx *>(zep_opath_get_rctx(ctx)); }
    // "n:<number>", "s:<text>" or "e:<error number>"
    std::string ask(imx_opath *ctx, const std::string &path, bool text) {
        std::string out;
        std::string msg;
        const int err = raised(
            core,
            [&] {
                if (text)
                    out = "s:" + std::string(zep_imx_opath_getstr(ctx, "%s", path.c_str()));
                else
                    out = "n:" + std::to_string(static_cast<long long>(zep_imx_opath_getnum(ctx, "%s", path.c_str())));
            },
            &msg);
        return err ? "e:" + std::to_string(err) : out;
    }
    bool page_collected(imx_opath *ctx, int i) {
        opath_rctx *r = rctx(ctx);
        return i < r->npages && r->pages[i]->slot.collected;
    }
};

TEST_F(OpathResourcePaths, AttributesAndPathsOfResources) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    const struct {
        const char *path;
        bool text;
        const char *expected;
    } cases[] = {
        // document-wide lists; the first index beyond the count walks all pages
        {"colorspaces[0]/name", true, "s:ICCBased"},
        {"length:colorspaces", false, "n:7"},
        {"colorspaces[0]/components", false, "n:4"},
        {"type:colorspaces[0]", false, "n:7"},  // the profile stream stands for the space
        {"colorspaces[0]/N", false, "n:4"},     // resolved inside the profile stream
        {"colorspaces[0]/iccprofileid", false, "n:0"},  // a damaged profile keeps its id
        {"colorspaces[1]/name", true, "s:Separation"},
        {"colorspaces[1]/colorantname", true, "s:Spot1"},
        {"type:colorspaces[1]/colorantname", false, "n:3"},
        {"colorspaces[1]/alternateid", false, "n:2"},
        {"type:colorspaces[1]/baseid", false, "n:0"},  // not for Separation: no value
        {"colorspaces[2]/alternateonly", false, "n:1"},
        {"colorspaces[4]/alternateonly", false, "n:0"},
        {"colorspaces[3]/components", false, "n:3"},
        {"colorspaces[3]/colorantnames[1]", true, "s:B"},
        {"length:colorspaces[3]/colorantnames", false, "n:3"},
        {"type:colorspaces[3]/colorantname", false, "n:0"},
        {"colorspaces[5]/baseid", false, "n:4"},
        {"colorspaces[5]/csarray[0]", true, "s:Indexed"},
        {"type:colorspaces[5]/csarray", false, "n:5"},
        {"type:colorspaces[5]/csarray/x", false, "n:0"},
        {"colorspaces[5][2]", false, "n:1"},
        {"type:colorspaces[4]", false, "n:3"},  // DeviceRGB named in a DeviceN array
        {"colorspaces[6]/name", true, "s:DeviceGray"},
        {"type:colorspaces[6]", false, "n:6"},  // no object: a dictionary
        {"type:colorspaces[6]/Foo", false, "n:0"},
        {"type:colorspaces[6][0]", false, "n:0"},
        {"shadings[0]/colorspaceid", false, "n:4"},
        {"shadings[0]/ShadingType", false, "n:2"},
        {"templates[0]/Subtype", true, "s:Form"},
        {"type:templates[0]", false, "n:7"},
        {"extgstates[0]/LW", false, "n:2"},
        {"length:extgstates", false, "n:1"},
        // fonts and images give what the manager holds (none yet)
        {"length:fonts", false, "n:0"},
        {"type:images[0]/Width", false, "n:0"},
        // per page, in order of first use
        {"length:pages[0]/colorspaces", false, "n:7"},
        {"pages[1]/colorspaces[0]/name", true, "s:DeviceGray"},
        {"length:pages[1]/colorspaces", false, "n:1"},
        {"length:pages[1]/templates", false, "n:1"},
        {"type:pages[1]/fonts[1]/name", false, "n:0"},
        {"pages[0]/Type", true, "s:Page"},  // other page keys are the page's
        // index syntax
        {"colorspaces[+2]/name", true, "s:DeviceCMYK"},
        {"colorspaces[-1]", false, "e:4532"},
        {"pages[0]/colorspaces[-1]", false, "e:4532"},
        {"colorspaces[x]", false, "e:4504"},
        {"colorspaces[1", false, "e:4504"},
        {"colorspacesX", false, "e:4508"},
        {"colorspaces", false, "e:4508"},
        {"type:colorspaces[123456789012345678901234567890]", false, "n:0"},
        {"type:pages[0]/colorspaces[123456789012345678901234567890]", false, "n:0"},
    };
    for (const auto &c : cases) EXPECT_EQ(ask(d, c.path, c.text), c.expected) << c.path;
}

TEST_F(OpathResourcePaths, CollectionsWalkOnlyWhatTheyNeed) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    // type: answers the array type without walking
    EXPECT_EQ(ask(d, "type:colorspaces", false), "n:5");
    EXPECT_FALSE(page_collected(d, 0));
    EXPECT_EQ(rctx(d)->all_collected, 0);
    // one page's list walks that page only
    EXPECT_EQ(ask(d, "length:pages[1]/colorspaces", false), "n:1");
    EXPECT_FALSE(page_collected(d, 0));
    EXPECT_TRUE(page_collected(d, 1));
    EXPECT_EQ(ask(d, "length:colorspaces", false), "n:7");
    EXPECT_TRUE(page_collected(d, 0));
    // asked again, length: does not walk again
    zep_opath_pg_rsrc_reset_stack(d, 1);
    EXPECT_EQ(ask(d, "length:colorspaces", false), "n:7");
    EXPECT_FALSE(page_collected(d, 0));
}

TEST_F(OpathResourcePaths, AListWithoutPrefixNeedsAnIndex) {
    opath_doc d(core, sample_doc());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(ask(d, "pages[0]/colorspaces", false), "e:4508");
    EXPECT_EQ(ask(d, "opathid:colorspaces", false), "e:4526");
}

TEST_F(OpathResourcePaths, RaisingPageDoesNotStopTheCollection) {
    // the middle page raises: a missing /Subtype is a syntax error that the
    // engine turns into a warning, an unknown colour-space family is not
    const struct {
        const char *content;
        const char *resources;
        const char *count;
    } cases[] = {
        {"/X0 Do", "<< /XObject << /X0 << /Type /XObject >> >> >>", "n:2"},
        {"/CS0 cs", "<< /ColorSpace << /CS0 [/NoSuchFamily] >> >>", "n:3"},  // its record stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        doc_builder b;
        b.page("0 g");
        b.page(c.content, c.resources);
        b.page("0 0 0 rg");
        opath_doc d(core, b.build());
        ASSERT_EQ(d.bind_result, 0);
        // about a hundred tokens and instructions read per page
        work_ticks ticks(core);
        EXPECT_EQ(ask(d, "length:colorspaces", false), c.count);
        EXPECT_LT(ticks.count(), 1000u);
        EXPECT_EQ(rctx(d)->all_collected, 1);
        EXPECT_TRUE(page_collected(d, 1));
        // later queries answer without walking the bad page again
        EXPECT_EQ(ask(d, "colorspaces[0]/name", true), "s:DeviceGray");
        EXPECT_EQ(ask(d, "length:colorspaces", false), c.count);
        EXPECT_EQ(ask(d, "pages[2]/colorspaces[0]/name", true), "s:DeviceRGB");
    }
}

}  // namespace

// Fonts and images answer their attributes through the resource paths; a
// key the getter does not handle resolves inside the resource's object.
TEST_F(OpathResourcePaths, FontAndImageAttributes) {
    doc_builder b;
    b.page("BT /F1 12 Tf (a) Tj ET /Im0 Do",
           "<< /Font << /F1 20 0 R >> /XObject << /Im0 21 0 R >> >>");
    b.put(20, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /FontDescriptor 22 0 R >>");
    b.put(21, stream_obj("/Type /XObject /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
                         "/ColorSpace /DeviceGray",
                         "abcdef"));
    b.put(22, "<< /Type /FontDescriptor /FontName /ABCDEF+Helvetica /Flags 32 /CapHeight 718 "
              "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 718 /Descent -207 /StemV 88 >>");
    opath_doc d(core, b.build());
    ASSERT_EQ(d.bind_result, 0);
    const struct {
        const char *path;
        bool text;
        const char *expected;
    } cases[] = {
        {"length:fonts", false, "n:1"},
        {"fonts[0]/name", true, "s:Helvetica"},
        {"fonts[0]/fullname", true, "s:ABCDEF+Helvetica"},
        {"fonts[0]/embedded", false, "n:0"},
        {"fonts[0]/FontDescriptor/Flags", false, "n:32"},
        {"pages[0]/fonts[0]/name", true, "s:Helvetica"},
        {"length:images", false, "n:1"},
        {"images[0]/Width", false, "n:3"},
        {"images[0]/Height", false, "n:2"},
        {"pages[0]/images[0]/BitsPerComponent", false, "n:8"},
    };
    for (const auto &c : cases) EXPECT_EQ(ask(d, c.path, c.text), c.expected) << c.path;
}

// A font resource that is no dictionary is no font: the loader would make
// one up ("font_1", Type 1) from it.
TEST_F(OpathResourcePaths, OnlyFontDictionariesAreFonts) {
    doc_builder b;
    b.page("BT /F0 12 Tf (a) Tj /F1 12 Tf (b) Tj /F2 12 Tf (c) Tj ET",
           "<< /Font << /F0 20 0 R /F1 [/Helvetica] /F2 21 0 R >> >>");
    b.put(20, "19");
    b.put(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    opath_doc d(core, b.build());
    ASSERT_EQ(d.bind_result, 0);
    EXPECT_EQ(ask(d, "length:pages[0]/fonts", false), "n:1");
    EXPECT_EQ(ask(d, "pages[0]/fonts[0]/name", true), "s:Helvetica");
    EXPECT_EQ(ask(d, "length:fonts", false), "n:1");
}
