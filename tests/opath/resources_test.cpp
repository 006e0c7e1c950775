// Resources of pages: instruction evaluation over scripted pages (the walks
// and the engine's driver), colour spaces and the simple kinds, and hostile
// nesting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

// /Length is taken from the data itself, so contents can be edited freely; the line break before
// endstream is not counted.
std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}
std::string form(const std::string &data, const std::string &resources = "") {
    return stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 1 1]" +
                          (resources.empty() ? "" : " /Resources " + resources),
                      data);
}

// Catalog 1, page tree 2, pages 3, 4, ... with contents 10, 11, ...;
// further objects from 20 on.
struct doc_builder {
    // The constructor writes the catalog, page() may then be called repeatedly, and build() comes
    // last because only then are the page tree's kids and count known. Page ids grow from 3 and
    // content ids from 10, so there is room for seven pages before the two ranges meet.
    pdf_fixture f;
    std::vector<int> pages;
    doc_builder() { f.put(1, "<< /Type /Catalog /Pages 2 0 R >>"); }
    // content "-": a page without /Contents
    void page(const std::string &content, const std::string &resources = "", const std::string &extra = "") {
        const int n = static_cast<int>(pages.size());
        const int id = 3 + n, cid = 10 + n;
        std::string contents;
        if (content != "-") {
            f.put(cid, stream_obj("", content));
            contents = " /Contents " + std::to_string(cid) + " 0 R";
        }
        f.put(id, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10]" + contents +
                      (resources.empty() ? "" : " /Resources " + resources) + " " + extra + " >>");
        pages.push_back(id);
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

// Indexed directly by the result of zep_opath_cs_kind, so the names must stay in the order of
// those values.
const char *const cs_names[] = {"CalCMYK", "CalGray", "CalRGB",  "DeviceCMYK", "DeviceGray", "DeviceN", "DeviceRGB",
                                "ICCBased", "Indexed", "Lab",    "Pattern",    "Separation", "?"};

// "cs:0=ICCBased/3@20 tm:0=@30": per kind the ids of the list with, for
// colour spaces, kind and components; "@n" the defining object, "*"
// alternate-only.
std::string describe(opath_rctx *r, const opath_res_slot *slot) {
    // Indexed by resource kind, in the same order as the rows of zep_opath_res_mgrs.
    static const char *const ab[] = {"cs", "eg", "fn", "im", "pt", "pr", "sh", "tm"};
    std::string out;
    // A page without a slot is told apart from a page whose slot lists nothing, which gives an
    // empty string.
    if (!slot) return "(none)";
    for (int kind = 0; kind < OPATH_RES_KINDS; ++kind) {
        const int n = zep_opath_pg_rsrc_size(slot->pgmgr, kind);
        if (!n) continue;
        if (!out.empty()) out += ' ';
        out.append(ab[kind]).append(":");
        for (int i = 0; i < n; ++i) {
            const int id = zep_opath_pg_rsrc_get_res_id(slot->pgmgr, kind, i);
            void *rec = zep_opath_res_mgrs[kind].get_by_id(r->mgr, id);
            // Works for every kind because each record begins with its location.
            const imx_fileloc *loc = static_cast<const imx_fileloc *>(rec);
            if (i) out += ',';
            out.append(std::to_string(id)).append("=");
            if (kind == OPATH_RES_CS) {
                auto *cs = static_cast<opath_colorspace_hl_s *>(rec);
                out.append(cs_names[zep_opath_cs_kind(cs)]).append("/").append(std::to_string(zep_opath_cs_components(cs)));
            }
            // Device spaces selected by operators such as g or rg have no location and are printed
            // without "@".
            if (loc->fl_type) out.append("@").append(std::to_string(loc->fl_id));
            if (kind == OPATH_RES_CS && (static_cast<opath_colorspace_hl_s *>(rec)->flags & OPATH_CSF_ALTONLY))
                out += "*";
        }
    }
    return out;
}

// Shared by the tests that compare whole resource lists. Ids come from one store for the document,
// while each page keeps its own list of them, so the order of walking decides which id a resource
// gets and a later page can list an id that an earlier page created.
class OpathResources : public core_fixture {
  protected:
    opath_rctx *rctx(imx_opath *ctx) { return static_cast<opath_rctx *>(zep_opath_get_rctx(ctx)); }
    // walks every page; the list of each
    std::vector<std::string> walk(opath_doc &d) {
        std::vector<std::string> out;
        opath_rctx *r = rctx(d);
        for (int i = 0; i < d.doc.props().page_count; ++i) {
            // The walk counts pages from 0, the slot lookup below from 1.
            int err = raised(core, [&] { opath_collect_pg_hlres(r, i); });
            // A fatal assertion cannot be used in a function that returns a value, so a failed
            // page is reported and the walk goes on.
            EXPECT_EQ(err, 0) << "page " << i;
            // The list is described before the next page is walked, so it shows shared records as
            // they are at this moment. A mark that a later page clears is still visible in the
            // earlier page's text.
            out.push_back(describe(r, zep_opath_pg_slot(r, i + 1)));
        }
        return out;
    }
};

// The stream data is no real profile; the component counts the tests expect, 3 here and 1 below,
// agree with /N.
const std::string icc3 = stream_obj("/N 3", "icc");
const std::string icc1 = stream_obj("/N 1", "icc");

struct walk_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> pages;  // content, resources
    std::vector<std::pair<int, std::string>> objects;
    std::vector<std::string> expected;
    // One bit per resource kind, so 255 turns on all eight. The row with colour spaces and
    // templates off clears bits 0 and 7 and runs with 126; its gs is still listed, but neither the
    // device spaces nor the form are.
    int engines = 255;
};

TEST_F(OpathResources, WalksOfScriptedPages) {
    // The shading and its colour space are written directly inside the pattern, so they have no
    // object of their own and DeviceRGB is reported at the pattern's object, 22.
    const std::string shpat = "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1]"
                              " /Function 29 0 R >> >>";
    const std::string fn = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
    std::string n32;
    for (int i = 0; i < 32; ++i) n32 += " /C" + std::to_string(i);
    // Each expected string is one page, listed in that page's order of first use. In the row of
    // device spaces the second page reads "cs:2,0" because K comes before G there, although gray
    // got its id first. In the Separation row the DeviceCMYK alternate is registered once, as id
    // 3, for both Separation and DeviceN. The second page's k then uses that same record directly,
    // which removes its "*" but not its location at page object 3.
    const walk_case cases[] = {
        {"ICCBased on two pages, one id",
         {{"/CS0 cs", "<< /ColorSpace << /CS0 20 0 R >> >>"}, {"/CS0 CS", "<< /ColorSpace << /CS0 20 0 R >> >>"}},
         {{20, "[/ICCBased 21 0 R]"}, {21, icc3}},
         {"cs:0=ICCBased/3@20", "cs:0=ICCBased/3@20"}},
        {"scn with a shading pattern: its colour space, no shading",
         {{"/Pattern cs /P0 scn", "<< /Pattern << /P0 22 0 R >> >>"}},
         {{22, shpat}, {29, fn}},
         {"cs:0=DeviceRGB/3@22 pt:0=@22"}},
        {"Do twice, and on a second page",
         {{"/Fm0 Do /Fm0 Do", "<< /XObject << /Fm0 30 0 R >> >>"}, {"/Fm0 Do", "<< /XObject << /Fm0 30 0 R >> >>"}},
         {{30, form("0 0 0 1 k /Sh0 sh", "<< /Shading << /Sh0 24 0 R >> >>")},
          {24, "<< /ShadingType 2 /ColorSpace [/ICCBased 21 0 R] /Coords [0 0 1 1] /Function 29 0 R >>"},
          {21, icc3},
          {29, fn}},
         {"cs:0=DeviceCMYK/4,1=ICCBased/3@24 sh:0=@24 tm:0=@30", "cs:0=DeviceCMYK/4,1=ICCBased/3@24 sh:0=@24 tm:0=@30"}},
        {"gs with an SMask Form; an image as /G only logs",
         {{"/GS0 gs /GS1 gs", "<< /ExtGState << /GS0 23 0 R /GS1 25 0 R >> >>"}},
         {{23, "<< /SMask << /S /Luminosity /G 31 0 R >> >>"},
          {31, form("0.5 g")},
          {25, "<< /SMask << /S /Luminosity /G 32 0 R >> >>"},
          {32, stream_obj("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")}},
         {"cs:0=DeviceGray/1 eg:0=@23,1=@25 tm:0=@31"}},
        {"sh lists the shading and its colour space",
         {{"/Sh0 sh", "<< /Shading << /Sh0 24 0 R >> >>"}},
         {{24, "<< /ShadingType 2 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /Coords [0 0 1 1] >>"}},
         {"cs:0=Indexed/1@24,1=DeviceRGB/3@24 sh:0=@24"}},
        {"engines off: colour spaces and templates",
         {{"0 g 0 0 0 rg /Fm0 Do /GS0 gs", "<< /XObject << /Fm0 30 0 R >> /ExtGState << /GS0 23 0 R >> >>"}},
         {{30, form("0 g")}, {23, "<< /LW 1 >>"}},
         {"eg:0=@23"},
         255 & ~(1 << OPATH_RES_CS) & ~(1 << OPATH_RES_TM)},
        {"a page without content", {{"-", ""}}, {}, {""}},
        {"g, rg, k: the device spaces without location",
         {{"0 g 0 0 0 rg 0 0 0 0 k 1 G", ""}, {"0 0 0 0 K 0 G", ""}},
         {},
         {"cs:0=DeviceGray/1,1=DeviceRGB/3,2=DeviceCMYK/4", "cs:2=DeviceCMYK/4,0=DeviceGray/1"}},
        {"DefaultGray of the first page to use gray becomes DeviceGray",
         {{"0 g", "<< /ColorSpace << /DefaultGray 26 0 R >> >>"}, {"/DeviceGray cs", ""}},
         {{26, "[/ICCBased 27 0 R]"}, {27, icc1}},
         {"cs:0=ICCBased/1@26", "cs:0=ICCBased/1@26"}},
        {"Indexed, Separation, DeviceN with 32 colorants, [/Pattern]",
         {{"/I0 cs /S0 cs /N0 cs /P0 cs /P1 cs",
           "<< /ColorSpace << /I0 [/Indexed /DeviceRGB 1 <000000FFFFFF>] /S0 [/Separation /Spot1 /DeviceCMYK 29 0 R]"
           " /N0 [/DeviceN [" + n32 + "] /DeviceCMYK 29 0 R] /P0 [/Pattern] /P1 [/Pattern /DeviceRGB] >> >>"},
          {"0 0 0 0 k", ""}},
         {{29, fn}},
         {"cs:0=Indexed/1@3,1=DeviceRGB/3@3,2=Separation/1@3,3=DeviceCMYK/4@3*,4=DeviceN/32@3,5=Pattern/0@3,"
          "6=Pattern/0@3",
          "cs:3=DeviceCMYK/4@3"}},
        {"a shading without /ColorSpace is refused",
         {{"/Sh0 sh 0 g", "<< /Shading << /Sh0 24 0 R >> >>"}},
         {{24, "<< /ShadingType 2 /Coords [0 0 1 1] >>"}},
         {"cs:0=DeviceGray/1"}},
        {"a named space missing under ColorSpace gives nothing",
         {{"/Nope cs /CS0 cs", "<< /ColorSpace << /CS0 /Other >> >>"}},
         {},
         {""}},
        {"properties and fonts",
         {{"/Tag /MC0 BDC EMC /F1 12 Tf", "<< /Properties << /MC0 33 0 R >> /Font << /F1 34 0 R >> >>"}},
         {{33, "<< /Type /OCG /Name (x) >>"}, {34, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
         {"fn:0=@34 pr:0=@33"}},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.name);
        doc_builder b;
        for (const auto &p : c.pages) b.page(p.first, p.second);
        for (const auto &o : c.objects) b.put(o.first, o.second);
        opath_ctl ctl;
        // Fills in the defaults first; in the reverse order the row's engine bits would be
        // overwritten.
        zep_imx_init_opathctl(&ctl);
        ctl.engines = c.engines;
        opath_doc d(core, b.build(), 2, [](imx_doc_props &) {}, &ctl);
        ASSERT_EQ(d.bind_result, 0);
        // Comparing the whole vector also checks the number of pages and that no unexpected
        // resource was listed.
        EXPECT_EQ(walk(d), c.expected);
    }
}

TEST_F(OpathResources, SeparationAlternateClearedByDirectUse) {
    // an alternate-only space keeps the mark until a direct use
    doc_builder b;
    // cs registers DeviceCMYK as the alternate of the Separation space, and k then uses it
    // directly on the same page. The record keeps id 1 and its location, and only the "*" is gone.
    b.page("/S0 cs 0 0 0 0 k", "<< /ColorSpace << /S0 [/Separation /Spot1 /DeviceCMYK 29 0 R] >> >>");
    b.put(29, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    opath_doc d(core, b.build());
    EXPECT_EQ(walk(d), std::vector<std::string>{"cs:0=Separation/1@3,1=DeviceCMYK/4@3"});
}

// Plays the part of the engine: it reads the page's instructions itself and hands each one to
// zep_opath_eval_instr, which keeps the resource stack of the page. It checks the stack's depth
// after each call, and that the page counts as collected once its end has been seen.
TEST_F(OpathResources, EngineDriverPushesPerUse) {
    doc_builder b;
    b.page("/Fm0 Do /Fm0 Do 0 g", "<< /XObject << /Fm0 30 0 R >> >>");
    b.put(30, form("0 0 0 rg"));
    opath_doc d(core, b.build());
    opath_rctx *r = rctx(d);
    imx_page *pg = zep_imx_get_page(d.doc.imx, 1);
    ASSERT_NE(pg, nullptr);
    pgx_page *page = zep_pgx_page_new(d.doc.imx, pg);
    ASSERT_NE(page, nullptr);
    std::vector<int> depth;
    for (;;) {
        const pgx_token t = zep_pgx_page_get_instr(page);
        EXPECT_EQ(zep_opath_eval_instr(d, page, 1, t), 0);
        // The page's end releases the stack, so a null stack is recorded as depth 0.
        depth.push_back(r->pages[0]->stack ? r->pages[0]->stack->count : 0);
        // The form's content is never read here; the test only reports its end, which must pop
        // what Do pushed. That is why the form's rg is missing from the page's list further down.
        if (t == PGX_TOK_Do) {
            // the engine enters the form itself; its end comes back as 86
            EXPECT_EQ(zep_opath_eval_instr(d, page, 1, PGX_TOK_LEVEL_END), 0);
            depth.push_back(r->pages[0]->stack->count);
        }
        if (t == PGX_TOK_EOF) break;
    }
    zep_pgx_page_delete(page);
    // each Do pushed the template's slot once per use; the page's end drops
    // the stack
    EXPECT_EQ(depth, (std::vector<int>{2, 1, 2, 1, 1, 0}));
    // No reader is needed for a collected page, so null is accepted and 1 tells the caller to
    // stop.
    EXPECT_EQ(zep_opath_eval_instr(d, nullptr, 1, PGX_TOK_LEVEL_END), 1) << "the page is collected";
    auto *tm = static_cast<opath_template_s *>(zep_opath_res_mgrs[OPATH_RES_TM].get_by_id(r->mgr, 0));
    EXPECT_EQ(tm->slot.collected, 0) << "enter = 0 never marks a template collected";
    EXPECT_EQ(describe(r, zep_opath_pg_slot(r, 1)), "cs:0=DeviceGray/1 tm:0=@30");
    // after a reset the page is read again; its level ends pop the stack
    zep_opath_pg_rsrc_reset_stack(d, 1);
    zep_opath_pg_rsrc_init_stack(d, 1);
    // The fresh stack holds just the page's own slot.
    EXPECT_EQ(r->pages[0]->stack->count, 1);
    // The same location is found only under the kind it was registered for: as a template it is id
    // 0, as a colour space it is unknown.
    EXPECT_EQ(zep_imx_opath_find_resource(d, &tm->loc, OPATH_RES_TM), 0);
    EXPECT_EQ(zep_imx_opath_find_resource(d, &tm->loc, OPATH_RES_CS), -1);
}

TEST_F(OpathResources, AfterAWalkTheEngineDriverStopsAtOnce) {
    doc_builder b;
    b.page("0 g", "");
    opath_doc d(core, b.build());
    opath_collect_pg_hlres(rctx(d), 0);
    // The walk alone has collected page 1, so the driver answers 1 on its first call without
    // reading anything.
    EXPECT_EQ(zep_opath_eval_instr(d, nullptr, 1, PGX_TOK_EOF), 1);
    // The document has one page and the walk counts from 0, so index 1 is already out of range.
    EXPECT_EQ(raised(core, [&] { opath_collect_pg_hlres(rctx(d), 1); }), 4100);
}

TEST_F(OpathResources, FormsDrawingTheNextTwiceAreWalkedOnce) {
    // 30 levels, each drawing the next twice: 2^30 uses without the
    // collected mark
    doc_builder b;
    b.page("/F0 Do", "<< /XObject << /F0 40 0 R >> >>");
    for (int i = 0; i < 30; ++i) {
        // Form i is object 40 + i and names form i + 1 at object 41 + i. The last one, object 69,
        // sets gray instead and does not use this text.
        const std::string next = "<< /XObject << /F" + std::to_string(i + 1) + " " + std::to_string(41 + i) + " 0 R >> >>";
        const std::string op = "/F" + std::to_string(i + 1) + " Do ";
        b.put(40 + i, i == 29 ? form("0 g") : form(op + op, next));
    }
    opath_doc d(core, b.build());
    // about 200 tokens and instructions read per form
    work_ticks ticks(core);
    const std::vector<std::string> lists = walk(d);
    // Thirty forms at about 200 ticks each come to some 6000, while walking every use would exceed
    // the limit many times over.
    EXPECT_LT(ticks.count(), 20000u);
    const opath_rctx *r = rctx(d);
    EXPECT_EQ(zep_opath_res_mgrs[OPATH_RES_TM].count(r->mgr), 30);
    ASSERT_EQ(lists.size(), 1u);
    // Only the first 20 characters are compared, which end just after "tm"; the thirty template
    // entries follow them.
    EXPECT_EQ(lists[0].substr(0, 20), "cs:0=DeviceGray/1 tm") << "the innermost form's gray reaches the page";
}

TEST_F(OpathResources, DeepDirectIndexedNestingWarns) {
    std::string cs;
    // Builds the nesting as text, first all opening parts, then the base, then the closing parts,
    // so the innermost space is the one based on DeviceRGB.
    for (int i = 0; i < 10000; ++i) cs += "[/Indexed ";
    cs += "/DeviceRGB";
    for (int i = 0; i < 10000; ++i) cs += " 0 <00>]";
    doc_builder b;
    b.page("/CS0 cs", "<< /ColorSpace << /CS0 20 0 R >> >>");
    b.put(20, cs);
    opath_doc d(core, b.build());
    const std::vector<std::string> lists = walk(d);
    opath_rctx *r = rctx(d);
    // Spaces are registered from the outside in, one per level up to the cap. The last id
    // therefore belongs to the innermost space kept, whose base lies past the cap, and DeviceRGB
    // is never reached.
    EXPECT_EQ(zep_opath_res_mgrs[OPATH_RES_CS].count(r->mgr), OPATH_CS_MAX_DEPTH);
    auto *in = static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].get_by_id(r->mgr, OPATH_CS_MAX_DEPTH - 1));
    EXPECT_EQ(in->base_id, -1) << "the space past the cap is dropped";
    // The walk itself raised nothing, so the excess depth leaves only an error number behind and
    // the page's list stays usable.
    EXPECT_EQ(zep_bas_get_errnum(core), 4332) << "the last warning";
}

TEST_F(OpathResources, SelfReferencingIndexedRegistersOnce) {
    doc_builder b;
    b.page("/CS0 cs", "<< /ColorSpace << /CS0 20 0 R >> >>");
    b.put(20, "[/Indexed 20 0 R 1 <0000>]");
    opath_doc d(core, b.build());
    EXPECT_EQ(walk(d), std::vector<std::string>{"cs:0=Indexed/1@20"});
    auto *cs = static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].get_by_id(rctx(d)->mgr, 0));
    // The space is its own base, so its record must already be findable when the base is resolved;
    // otherwise each reference would register another one. Code that follows base_id cannot count
    // on reaching an end.
    EXPECT_EQ(cs->base_id, 0);
}

TEST_F(OpathResources, AnnotationAppearanceStreams) {
    doc_builder b;
    // The 7 is no annotation and must be passed over without stopping the walk, since object 55
    // comes after it.
    b.page("0 g", "", "/Annots [50 0 R 51 0 R 7 55 0 R]");
    b.put(50, "<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] /AP << /N 52 0 R >> >>");
    // /N holds one stream per state here, and /AS picks object 53. Its graphics state shows up in
    // the result through object 54.
    b.put(51, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] /AS /On /AP << /N << /On 53 0 R /Off 52 0 R >> >> >>");
    b.put(52, form("0 0 0 rg"));
    b.put(53, form("/GS0 gs", "<< /ExtGState << /GS0 54 0 R >> >>"));
    b.put(54, "<< /LW 2 >>");
    // hidden: its appearance is not read
    b.put(55, "<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] /F 2 /AP << /N 56 0 R >> >>");
    b.put(56, form("0 0 0 0 k"));
    opath_doc d(core, b.build());
    // The page's own content comes first and gets id 0, then the appearances follow in the order
    // of /Annots. DeviceCMYK would appear if the hidden annotation's form had been read.
    EXPECT_EQ(walk(d), std::vector<std::string>{"cs:0=DeviceGray/1,1=DeviceRGB/3 eg:0=@54"});
}

TEST_F(OpathResources, GetCsidAndErrors) {
    doc_builder b;
    b.page("0 0 0 rg", "<< /Pattern << /P0 22 0 R /P1 23 0 R >> >>");
    b.put(22, "<< /Type /Pattern >>");
    b.put(23, "<< /PatternType 2 >>");
    opath_doc d(core, b.build());
    // The walk registers the page's colour spaces; the lookups below depend on it.
    walk(d);
    // Only DeviceRGB was used by the page and has an id. A space that was not used gives -1
    // instead of being registered by the question.
    EXPECT_EQ(zep_opath_get_csid(d, nullptr, 1, zep_imx_str2nameid("DeviceRGB")), 0);
    EXPECT_EQ(zep_opath_get_csid(d, nullptr, 1, zep_imx_str2nameid("DeviceCMYK")), -1);
    EXPECT_EQ(zep_opath_get_csid(d, nullptr, 1, zep_imx_str2nameid("Pattern")), -1);
}

TEST_F(OpathResources, PatternErrors) {
    const struct {
        const char *content;
        // scn without a pattern name gives 4302. A named pattern that lacks /PatternType (P0), or
        // is a shading pattern without /Shading (P1), gives 4366.
        int err;
    } cases[] = {{"scn", 4302}, {"/P0 scn", 4366}, {"/P1 scn", 4366}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        doc_builder b;
        b.page(c.content, "<< /Pattern << /P0 22 0 R /P1 23 0 R >> >>");
        b.put(22, "<< /Type /Pattern >>");
        b.put(23, "<< /PatternType 2 >>");
        opath_doc d(core, b.build());
        imx_page *pg = zep_imx_get_page(d.doc.imx, 1);
        pgx_page *page = zep_pgx_page_new(d.doc.imx, pg);
        ASSERT_NE(page, nullptr);
        const pgx_token t = zep_pgx_page_get_instr(page);
        // The error is caught inside raised(), so the page reader is still deleted below.
        EXPECT_EQ(raised(core, [&] { zep_opath_eval_instr(d, page, 1, t); }), c.err);
        zep_pgx_page_delete(page);
    }
}

// Live bytes the object-path layer holds, from the core's own allocation
// procedures: blocks whose caller is named "opath_...".
struct opath_bytes {
    std::unordered_map<void *, size_t> blocks;
    size_t live = 0;
    static bool counted(const char *caller) { return caller && std::strncmp(caller, "opath_", 6) == 0; }
    void take(void *m, size_t size) {
        blocks[m] = size;
        live += size;
    }
    void drop(void *m) {
        // Free and realloc report every block, so one that was never counted is ignored.
        auto it = blocks.find(m);
        if (it == blocks.end()) return;
        live -= it->second;
        blocks.erase(it);
    }
    static void *alloc(void *op, size_t size, const char *caller) {
        void *m = std::malloc(size);
        if (m && counted(caller)) static_cast<opath_bytes *>(op)->take(m, size);
        return m;
    }
    static void *realloc(void *op, void *mem, size_t size, const char *caller) {
        auto *c = static_cast<opath_bytes *>(op);
        // Asked before drop() erases the entry. A block once counted stays counted even if a
        // caller of another name resizes it.
        const bool was = c->blocks.count(mem) != 0;
        void *m = std::realloc(mem, size);
        // After a failed realloc the old block still exists, so its entry and the total are left
        // alone.
        if (!m) return nullptr;
        // The old size leaves the total before the new one enters: growing a block from 100 to 250
        // bytes changes live by 150.
        c->drop(mem);
        if (was || counted(caller)) c->take(m, size);
        return m;
    }
    static void free(void *op, void *mem) {
        static_cast<opath_bytes *>(op)->drop(mem);
        std::free(mem);
    }
};

// Every page read keeps the list of resources it uses until the document
// closes (the ids that page's object paths answer with), and nothing more:
// a few hundred bytes, not a store per page.
TEST(OpathPagesRead, KeepFewBytesEach) {
    // Declared before the core so that it outlives it, because the core's last blocks are still
    // released through these functions.
    opath_bytes bytes;
    test_core tc(nullptr, opath_bytes::alloc, opath_bytes::realloc, opath_bytes::free, &bytes);
    constexpr int PAGES = 600;
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.put(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // All pages share this content, the font and the form, so the store gains no new resources
    // after the first page, and what grows is each page's own share.
    f.put(4, stream_obj("", "BT /F1 12 Tf (x) Tj ET 0 g 0 0 1 rg /Fm0 Do"));
    f.put(5, form("0.5 g"));
    std::string kids;
    for (int i = 0; i < PAGES; ++i) {
        f.put(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R"
                      " /Resources << /Font << /F1 3 0 R >> /XObject << /Fm0 5 0 R >> >> >>");
        kids += std::to_string(10 + i) + " 0 R ";
    }
    f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(PAGES) + " >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc d(tc, f.build());
    ASSERT_EQ(d.bind_result, 0);
    auto *r = static_cast<opath_rctx *>(zep_opath_get_rctx(d));
    auto read_pages = [&](int from, int to) {
        for (int i = from; i < to; ++i) ASSERT_EQ(raised(tc, [&] { opath_collect_pg_hlres(r, i); }), 0) << i;
    };
    // The first 100 pages take up the one-time costs, such as the shared records, which would
    // otherwise be counted as cost per page.
    read_pages(0, 100);
    const size_t after_100 = bytes.live;
    read_pages(100, PAGES);
    // Averages over the remaining 500 pages, so the limit of 256 bytes allows 128000 in total.
    const double per_page = static_cast<double>(bytes.live - after_100) / (PAGES - 100);
    EXPECT_LE(per_page, 256.0);
    // what is kept still answers
    EXPECT_EQ(describe(r, zep_opath_pg_slot(r, PAGES)), describe(r, zep_opath_pg_slot(r, 1)));
    EXPECT_EQ(describe(r, zep_opath_pg_slot(r, 1)), "cs:0=DeviceGray/1,1=DeviceRGB/3 fn:0=@3 tm:0=@5");
    std::printf("object-path bytes kept per page read: %.0f\n", per_page);
}

}  // namespace
