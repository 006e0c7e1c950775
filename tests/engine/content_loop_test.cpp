// The content loop and the glyph geometry: glyph runs of generated pages
// read through a page slot at glyph granularity.
#include <gtest/gtest.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "engine/zep_loop.h"
#include "engine/zep_page.h"
#include "engine/zep_snip.h"
#include "engine/zep_text.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

// Builds the body of a stream object. /Length counts the bytes of data alone; the newline written
// before endstream is not part of it, so the value stays exact for whatever data is passed.
std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page over content; objects 1-5 fixed, extra ones from 6 on.
// resources_extra goes into the page's /Resources, page_extra into the page.
std::string page_pdf(const std::string &content, const std::string &resources_extra = "",
                     const std::string &page_extra = "", const std::vector<std::string> &extra = {}) {
    // The position in this vector is the object number: the first entry is object 1, the content
    // stream is 4 and the font is 5. A resources_extra that begins with /Font takes the place of
    // the default font entry, so such a caller has to list /F1 itself if its content uses it.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << ") +
            (resources_extra.rfind("/Font", 0) == 0 ? "" : "/Font << /F1 5 0 R >> ") + resources_extra + " >> " +
            page_extra + " >>",
        stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    // Extra objects follow the five fixed ones, so extra[0] is object 6, extra[1] is object 7.
    // Callers write their references by these numbers, and another fixed object above would shift
    // them all.
    objs.insert(objs.end(), extra.begin(), extra.end());
    return pdf_of_objects(objs);
}

// One glyph run, copied out of the page slot's loop. The loop presents each run through the same
// snippet, so the values have to be taken before the next zep_get_item call.
struct glyph {
    std::u16string text;
    // x and y are the snippet matrix's origin, ax and ay the point where the advance ends, ex and
    // ey the end of the glyph itself. The last two differ when character spacing is set. The brace
    // initialiser in handle::glyphs fills the fields by position, so their order here must match
    // it.
    double x, y, ax, ay, ex, ey, width, height, alpha, fontsize;
    int colorid, flags, includebox;
    std::string actualtext;
    double beta;
};

// Outcome of reading one page. page is -1 when the open raised; error holds the message of a
// raise, either from opening or from the loop, and in the second case glyphs keeps what was read
// before it.
struct run_result {
    std::vector<glyph> glyphs;
    int page = -1;
    std::string error;
};

// Owns one ZEP context and the bytes of the files opened in it. The destructor body runs before
// the members are destroyed, so the context is deleted while the strings in files still exist.
struct handle {
    ZEP *p = ZEP_new();
    // A list, not a vector: adding an element leaves the earlier strings where they are, so a data
    // pointer handed to ZEP_create_memfile keeps pointing at the same bytes after further calls of
    // open.
    std::list<std::string> files;
    int doc = -1;
    ~handle() { ZEP_delete(p); }
    handle() = default;
    // A copy would hold the same p, and both destructors would delete it.
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;

    // Registers the bytes under a name of their own (f1.pdf, f2.pdf and so on) and opens that
    // name. doc then refers to the newest document, which is the one glyphs and tcol use; if the
    // open raises, doc keeps its former value.
    int open(const std::string &pdf, const char *docopts = "") {
        files.push_back(pdf);
        const std::string name = "f" + std::to_string(files.size()) + ".pdf";
        std::string msg;
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and this
        // function returns an int.
        EXPECT_EQ(raised(p->core, [&] {
                      ZEP_create_memfile(p, name.c_str(), 0, files.back().data(), files.back().size(), "");
                      doc = zep_open_document_impl(p, name.c_str(), 0, docopts);
                  }, &msg),
                  0)
            << msg;
        return doc;
    }

    // All glyph runs of page 1.
    run_result glyphs(const std::string &pdf, const std::string &pageopts = "", const char *docopts = "") {
        // The page and document are left open on return, so that a row's check can still look into
        // the document's colour stacks through the handle.
        run_result r;
        open(pdf, docopts);
        const std::string opts = "granularity=glyph " + pageopts;
        if (raised(p->core, [&] { r.page = zep_open_page_impl(p, doc, 1, opts.c_str()); }, &r.error)) return r;
        if (r.page < 0) return r;
        zep_page_slot *pg = p->pages[r.page];
        // A raise in mid-loop ends the reading but keeps the glyphs collected so far, and page
        // stays non-negative. Callers that test only page therefore see such a failure as missing
        // text.
        raised(p->core, [&] {
            while (zep_get_item(p, pg)) {
                const wf_snip_in &s = pg->loop.snippet;
                // The text is in UTF-16 units, so one character beyond U+FFFF arrives as two units
                // of the same glyph.
                const uint16_t *u = zep_bas_us_get_cptr(s.unicode);
                r.glyphs.push_back(glyph{std::u16string(u, u + zep_bas_us_length(s.unicode)), s.matrix.e, s.matrix.f,
                                         s.advend.x, s.advend.y, s.end.x, s.end.y, s.width, s.height, s.alpha,
                                         s.fontsize(), s.colorid, s.flags, s.includebox,
                                         pg->loop.snipactualtext ? pg->loop.snipactualtext : "", s.beta});
            }
        }, &r.error);
        return r;
    }

    // id is used as an index without a range check. A glyph's colorid may be passed on when the
    // glyph has a text colour; zep_get_textrendering, by contrast, is asked with -1 in one of the
    // rows below.
    pgx_text_color tcol(int id) {
        return zep_bas_vtr_at(zep_pgx_doc_get_text_color_stack(p->docs[doc]->pgx), pgx_text_color, id);
    }
};

// Joins the runs in the order the loop delivered them, with nothing between them. A comparison
// with this string checks order as well as which glyphs were dropped.
std::u16string texts(const run_result &r) {
    std::u16string s;
    for (const glyph &g : r.glyphs) s += g.text;
    return s;
}

// ---------------------------------------------------------------------------
// Glyph geometry

TEST(GlyphGeometry, PlacesAndFiltersGlyphs) {
    // resources and extra come last with empty defaults, so a row that needs neither can stop
    // after its check.
    struct row {
        const char *name;
        std::string content;
        std::string opts;
        std::function<void(handle &, const run_result &)> check;
        std::string resources = "";
        std::vector<std::string> extra = {};
    };
    // a Type 3 font drawn upside down by its matrix, as generators that
    // flip the text matrix write it
    const std::vector<std::string> type3 = {
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 -0.001 0 0] /FirstChar 97 "
        "/LastChar 98 /Widths [500 600] /Encoding << /Type /Encoding /Differences [97 /a /b] >> /CharProcs << /a 7 0 R "
        "/b 7 0 R >> /Resources << >> >>",
        stream("", "500 0 0 -700 500 0 d1 0 0 m 500 0 l 500 -700 l f")};
    // Begins with /Font and so replaces page_pdf's default entry, which is why /F1 is listed
    // again. The two strings of type3 become objects 6 and 7: the font, and the one glyph
    // procedure that both a and b share.
    const std::string t3res = "/Font << /F1 5 0 R /T3 6 0 R >>";
    // 1e38 written out in digits, because PDF numbers have no exponent form.
    const std::string e38 = "1" + std::string(38, '0');
    std::string huge_cm = "q ";
    // Forty nested scales of 1e38 make 1e1520. A double ends at about 1.8e308, so the product is
    // already out of range at the ninth cm.
    for (int i = 0; i < 40; ++i) huge_cm += e38 + " 0 0 " + e38 + " 0 0 cm ";
    // a horizontal scale of 1e304 (reals: an integer operand saturates)
    std::string wide_cm = "q ";
    // Eight factors keep the scale at 1e304, still a double. With Tm's 1000 and font size 100 the
    // advance of A is 0.667 * 100 * 1000 * 1e304 = 6.67e308, which is out of range, while the
    // origin stays at (0, 700).
    for (int i = 0; i < 8; ++i) wide_cm += e38 + ".0 0 0 1 0 0 cm ";
    const std::vector<row> rows = {
        {"TJ adjustment moves past the advance end", "BT /F1 10 Tf 100 700 Td [(A) -250 (B)] TJ ET", "",
         [](handle &, const run_result &r) {
             // ASSERT returns from this lambda alone; the rows after it still run. It has to come
             // before the indexing, since a dropped glyph would leave the vector shorter.
             ASSERT_EQ(r.glyphs.size(), 2u);
             // TJ numbers are thousandths of the font size and are subtracted from the position:
             // -(-250) / 1000 * 10 = +2.5.
             EXPECT_NEAR(r.glyphs[1].x, r.glyphs[0].ax + 2.5, 1e-9);
             EXPECT_NEAR(r.glyphs[0].ax - r.glyphs[0].x, 6.67, 1e-9);  // Helvetica A: 667
             EXPECT_DOUBLE_EQ(r.glyphs[0].fontsize, 10);
         }},
        {"glyph on the border of an include box keeps that box's index",
         "BT /F1 10 Tf 100 700 Td (A) Tj 300 0 Td (B) Tj ET", "includebox={{0 0 50 50} {100 700 200 800}}",
         [](handle &, const run_result &r) {
             // A starts at (100, 700), exactly the lower left corner of the second box, so the
             // border counts as inside and the zero-based index is 1. B is at x = 100 + 300 = 400,
             // beyond that box's right edge at 200, and is dropped.
             ASSERT_EQ(r.glyphs.size(), 1u);
             EXPECT_EQ(r.glyphs[0].text, u"A");
             EXPECT_EQ(r.glyphs[0].includebox, 1);
         }},
        {"font size range 8-12 drops 12.5, keeps 12",
         "BT /F1 12.5 Tf 100 700 Td (A) Tj /F1 12 Tf (B) Tj ET", "fontsizerange={8 12}",
         [](handle &, const run_result &r) { EXPECT_EQ(texts(r), u"B"); }},
        {"unlimited font size range drops nothing", "BT /F1 12.5 Tf 100 700 Td (A) Tj /F1 1000 Tf (B) Tj ET",
         "fontsizerange={0 unlimited}", [](handle &, const run_result &r) { EXPECT_EQ(texts(r), u"AB"); }},
        {"Tr 7 records no colour, Tr 2 both", "BT /F1 10 Tf 100 700 Td 7 Tr (A) Tj 2 Tr 1 0 0 rg 0 0 1 RG (B) Tj ET",
         "", [](handle &h, const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 2u);
             const pgx_text_color a = h.tcol(r.glyphs[0].colorid), b = h.tcol(r.glyphs[1].colorid);
             EXPECT_EQ(a.render_mode, 7);
             // Mode 7 only adds the glyphs to the clipping path. It neither fills nor strokes, so
             // both colour indices stay at -1.
             EXPECT_EQ(a.stroke, -1);
             EXPECT_EQ(a.fill, -1);
             EXPECT_EQ(b.render_mode, 2);
             EXPECT_GE(b.stroke, 0);
             EXPECT_GE(b.fill, 0);
             // stroke and fill are indices into the document's colour stack. Red fill and blue
             // stroke are different colours and must not share an entry.
             EXPECT_NE(b.stroke, b.fill);
             EXPECT_EQ(zep_get_textrendering(h.p->docs[h.doc]->pgx, r.glyphs[1].colorid), 2);
             EXPECT_EQ(zep_get_textrendering(h.p->docs[h.doc]->pgx, -1), -1);
         }},
        {"text at 90 degrees", "BT /F1 10 Tf 0 1 -1 0 300 300 Tm (A) Tj ET", "",
         [](handle &, const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 1u);
             // Compared exactly, not within a tolerance: a quarter turn has to give the very
             // constant M_PI / 2. The 6.67 advance then goes upwards, from y = 300 to 306.67, with
             // x unchanged.
             EXPECT_EQ(r.glyphs[0].alpha, M_PI / 2);
             EXPECT_NEAR(r.glyphs[0].ay, 306.67, 1e-9);
             EXPECT_NEAR(r.glyphs[0].ax, 300, 1e-9);
         }},
        {"Tc, Tw, Tz and Ts", "BT /F1 10 Tf 100 700 Td 2 Tc 5 Tw 50 Tz 3 Ts (A ) Tj ET", "",
         [](handle &, const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 2u);
             // Ts lifts the origin by its own amount, 700 + 3. The horizontal scale Tz does not
             // touch it.
             EXPECT_NEAR(r.glyphs[0].y, 703, 1e-9);
             // advance (6.67 + 2) * 0.5; the end leaves out Tc * Th
             EXPECT_NEAR(r.glyphs[0].ax - r.glyphs[0].x, 4.335, 1e-9);
             EXPECT_NEAR(r.glyphs[0].ex - r.glyphs[0].x, 3.335, 1e-9);
             EXPECT_NEAR(r.glyphs[0].width, 3.335, 1e-9);
             // the space takes Tw
             EXPECT_NEAR(r.glyphs[1].ax - r.glyphs[1].x, (2.78 + 2 + 5) * 0.5, 1e-9);
         }},
        {"Type 3 with negative d: the text matrix's flip is undone", "BT /T3 10 Tf 1 0 0 -1 100 700 Tm (ab) Tj ET", "",
         [](handle &, const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 2u);
             // The font matrix has d = -0.001 and the text matrix d = -1, so the two flips cancel
             // and the glyph stands upright: beta is a right angle and alpha is 0.
             EXPECT_EQ(r.glyphs[0].beta, M_PI / 2);
             EXPECT_EQ(r.glyphs[0].alpha, 0);
             // Width 500 of a, times 0.001 from the font matrix, times size 10, is 5, and it runs
             // to the right.
             EXPECT_NEAR(r.glyphs[1].x - r.glyphs[0].x, 5, 1e-9);
             EXPECT_NEAR(r.glyphs[1].y, 700, 1e-9);
             EXPECT_GT(r.glyphs[0].height, 0);
         },
         t3res, type3},
        {"Type 3 with negative d under a flipping CTM keeps its direction",
         "1 0 0 -1 0 800 cm BT /T3 10 Tf 1 0 0 -1 100 100 Tm (ab) Tj ET", "",
         [](handle &, const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 2u);
             EXPECT_EQ(r.glyphs[0].beta, M_PI / 2);
             // The page matrix maps y to 800 - y, so the text origin at 100 lands on 700.
             EXPECT_NEAR(r.glyphs[0].y, 700, 1e-9);
             EXPECT_NEAR(r.glyphs[1].x - r.glyphs[0].x, 5, 1e-9);
         },
         t3res, type3},
        {"operand products beyond double range are dropped", huge_cm + "BT /F1 10 Tf " + e38 + " 0 0 " + e38 + " " + e38 +
         " " + e38 + " Tm (AB) Tj ET Q BT /F1 10 Tf 100 700 Td (C) Tj ET",
         "clippingarea=unlimited", [](handle &, const run_result &r) {
             // C is drawn after Q has restored the normal matrix. Its presence shows that dropping
             // the overflowing glyphs neither ended the loop nor spoiled the state that follows.
             EXPECT_EQ(texts(r), u"C");
             for (const glyph &g : r.glyphs) EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y));
         }},
        // a finite origin and font size, an advance end beyond double range:
        // the glyph is dropped and the next starts from the same origin
        {"advance ends beyond double range are dropped", wide_cm + "BT /F1 100 Tf 1000 0 0 1 0 700 Tm (AB) Tj ET Q "
         "BT /F1 10 Tf 100 700 Td (C) Tj ET",
         "clippingarea=unlimited", [](handle &, const run_result &r) { EXPECT_EQ(texts(r), u"C"); }},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        // A new context for each row, so document, options and colour stacks of one row cannot
        // influence the next.
        handle h;
        const run_result r = h.glyphs(page_pdf(t.content, t.resources, "", t.extra), "clippingarea=mediabox " + t.opts);
        // This ASSERT stands in the test body and not in a lambda: a page that cannot be opened
        // ends the test, and the rows after it do not run.
        ASSERT_GE(r.page, 0) << r.error;
        t.check(h, r);
    }
}

// Codes 1 to 3 are mapped to A, B and C by the /ToUnicode stream, object 9. /DW2 gives a default
// vertical advance of -1000, and /W2 overrides it for CID 2 with -500.
TEST(GlyphGeometry, VerticalAdvanceFollowsTheTracker) {
    // Identity-V with /W2: each glyph's own vertical advance plus Tc
    const std::string pdf = page_pdf(
        "BT /F2 10 Tf 1 Tc 300 700 Td <000100020003> Tj ET", "/Font << /F1 5 0 R /F2 6 0 R >>", "",
        {"<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-V /DescendantFonts [7 0 R] /ToUnicode 9 0 R >>",
         "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering "
         "(Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW2 [880 -1000] /W2 [2 [-500 250 800]] >>",
         "<< /Type /FontDescriptor /FontName /Foo /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 "
         "/Descent -200 /CapHeight 700 /StemV 80 >>",
         stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 "
                    "begincodespacerange <0000> <FFFF> endcodespacerange 3 beginbfchar <0001> <0041> <0002> <0042> "
                    "<0003> <0043> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")});
    handle h;
    const run_result r = h.glyphs(pdf, "clippingarea=unlimited");
    ASSERT_GE(r.page, 0) << r.error;
    ASSERT_EQ(r.glyphs.size(), 3u);
    // The first glyph moves by -1000 / 1000 * 10 + 1 = -9. The differences are those of the plain
    // text position: the vertical origins, 880 by default but 800 for CID 2, would change this one
    // by 0.8 if they were counted in.
    EXPECT_NEAR(r.glyphs[1].y - r.glyphs[0].y, -10 + 1, 1e-9);
    EXPECT_NEAR(r.glyphs[2].y - r.glyphs[1].y, -5 + 1, 1e-9);  // /W2 of CID 2
    EXPECT_NEAR(r.glyphs[0].x, r.glyphs[1].x, 1e-9);
}

TEST(GlyphGeometry, SeparationTextColourAsItsAlternate) {
    // C1 = (0.1, 0.2, 0.3, 0.4), C0 = 0: tint 0.5 gives half of C1
    const std::string pdf = page_pdf("BT /F1 10 Tf 100 700 Td /CS1 cs 0.5 scn (A) Tj ET",
                                     "/ColorSpace << /CS1 [/Separation /Spot /DeviceCMYK 6 0 R] >>", "",
                                     {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.2 0.3 0.4] /N 1 >>"});
    // glyphcolor is a document option, so the same bytes are opened once for each mode, in a
    // context of its own.
    for (const char *mode : {"glyphcolor=alternate", "glyphcolor=native"}) {
        SCOPED_TRACE(mode);
        handle h;
        const run_result r = h.glyphs(pdf, "clippingarea=unlimited", mode);
        ASSERT_EQ(r.glyphs.size(), 1u) << r.error;
        const pgx_text_color t = h.tcol(r.glyphs[0].colorid);
        ASSERT_GE(t.fill, 0);
        // The text colour holds an index, not the colour itself, so a second lookup in the
        // document's colour stack is needed. The ASSERT before it keeps -1 from being used as that
        // index.
        const pgx_color c = zep_bas_vtr_at(zep_pgx_doc_get_color_stack(h.p->docs[h.doc]->pgx), pgx_color, t.fill);
        // Converted to std::string because comparing two const char pointers would compare
        // addresses, not text.
        if (std::string(mode) == "glyphcolor=alternate") {
            EXPECT_EQ(c.kind, PGX_CPS_DEVICECMYK);
            // Each component is C0 + 0.5 * (C1 - C0), for example 0.5 * 0.3 = 0.15 for yellow. The
            // native mode keeps the tint 0.5 itself as the single component.
            const double want[4] = {0.05, 0.1, 0.15, 0.2};
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.comp[i], want[i], 1e-12);
        } else {
            EXPECT_EQ(c.kind, PGX_CPS_SEPARATION);
            EXPECT_DOUBLE_EQ(c.comp[0], 0.5);
        }
    }
}

// A clipping path of several subpaths clips with all of them under its fill
// rule, intersected with the clip before; the vector engine (which follows
// clipping) keeps what is inside. The page rectangle with a small rectangle
// elsewhere keeps text on the page; a hole (even-odd, or a subpath turning
// the other way under nonzero) drops text inside it.
TEST(GlyphGeometry, ClipOfSeveralSubpaths) {
    // The text AB starts at (100, 700) and is 13.34 wide. It lies inside "around", which covers x
    // 90 to 150 and y 690 to 720, and well away from "far", which covers x 400 to 439 and y 100 to
    // 155.
    const std::string page = "0 0 600 800 re ", far = "400 100 39 55 re ", around = "90 690 60 30 re ";
    // the same rectangle as "around", drawn the other way round
    const std::string around_back = "90 690 m 90 720 l 150 720 l 150 690 l h ";
    const std::string text = " BT /F1 10 Tf 100 700 Td (AB) Tj ET";
    // Even-odd drops the text where it is crossed twice, inside both page and around. In the rows
    // with two W operators the clips intersect: far leaves nothing where the text is, the left
    // half of the page cannot fill the hole again, and two disjoint squares leave an empty clip
    // which the whole page does not reopen.
    const struct row {
        const char *name;
        std::string clip;
        const char16_t *want;
    } rows[] = {
        {"page alone", page + "W n", u"AB"},
        {"page and a far rectangle, even-odd", page + far + "W* n", u"AB"},
        {"page and a far rectangle, nonzero", page + far + "W n", u"AB"},
        {"a far rectangle and the page, curves", "400 100 m 420 150 440 100 400 100 c h " + page + "W* n", u"AB"},
        {"a hole around the text, even-odd", page + around + "W* n", u""},
        {"the same turn around the text, nonzero", page + around + "W n", u"AB"},
        {"a hole of the other turn, nonzero", page + around_back + "W n", u""},
        {"a shape after a rectangle elsewhere", far + "W n " + page + around + "W* n", u""},
        {"a rectangle after a shape keeps the shape", page + around + "W* n 0 0 300 800 re W n", u""},
        {"an empty clip stays empty", "0 0 10 10 re W n 500 500 10 10 re W n " + page + "W n", u""},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        handle h;
        // The clip and the first copy of the text stand between q and Q, the second copy after
        // them. That second copy proves that an empty result comes from the clip and not from text
        // that was never read.
        const run_result r = h.glyphs(page_pdf("q " + t.clip + text + " Q" + text), "", "engines={vector}");
        ASSERT_GE(r.page, 0) << r.error;
        // the second copy, outside q/Q, is never clipped
        EXPECT_EQ(texts(r), std::u16string(t.want) + u"AB");
    }
}

// ---------------------------------------------------------------------------
// ActualText exchange

TEST(ExchangeText, EntriesThatWouldOverflowAreNotExchanged) {
    test_core core;
    // Zero-initialised and never opened as a page. The test sets up just include, the glyph list
    // and the ActualText pointer, and calls the exchange on them directly.
    zep_page_slot pg{};
    zep_bl_setup(core, &pg.include);
    // a glyph of N characters; ActualText of N characters, k of them
    // supplementary, needs N + k units
    constexpr int N = 20;
    // The first two rows ask chars for k = bound - N + 1 and k = bound - N. Both must lie between
    // 0 and N, as there are just N characters to make supplementary.
    static_assert(PGX_GLYPH_INLINE >= N && PGX_GLYPH_INLINE < 2 * N, "the rows need N <= bound < 2N");
    pgx_glyph g{};
    // The list points at the local g, so the effect of the exchange can be read from g after the
    // call.
    pg.loop.glyphs = pgx_glyph_list{1, 1, &g};
    auto chars = [](int k) {
        std::string s;
        // The four bytes are U+1D400 in UTF-8, one character but two UTF-16 units. This is how the
        // character count can equal the glyph's while the unit count exceeds its inline room.
        for (int i = 0; i < N; ++i) s += i < k ? "\xF0\x9D\x90\x80" : "u";
        return s;
    };
    struct row {
        std::string actual;
        int result;
        int units;
    };
    // Result 0 means the text was exchanged and count is the new number of units; 1 means the
    // glyph kept its N units. The first row needs N + (bound - N + 1) = bound + 1 units, the
    // second fills the bound exactly. In the third, u, v and 18 w remain, which is N again. The
    // last has 3 characters against 20 and does not match.
    const row rows[] = {
        {chars(PGX_GLYPH_INLINE - N + 1), 1, N},  // one unit too many
        {chars(PGX_GLYPH_INLINE - N), 0, PGX_GLYPH_INLINE},
        // controls and soft hyphens are dropped before counting
        {"u\x01v\xC2\xAD" + std::string(N - 2, 'w'), 0, N},
        {"abc", 1, N},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.actual);
        // The glyph is refilled for every row because an exchange rewrites it: the second row
        // leaves count at the bound, not at N.
        g.count = N;
        for (int i = 0; i < N; ++i) g.text[i] = static_cast<uint16_t>('a' + i);
        pg.loop.actualtext = t.actual.c_str();
        EXPECT_EQ(zep_exchange_text(&pg), t.result);
        EXPECT_EQ(g.count, t.units);
    }
}

// ---------------------------------------------------------------------------
// The content loop

TEST(ContentLoop, FollowsMarkedContentFormsAndAnnotations) {
    // Belongs together with ocroot: the page's /Properties ties the name /OC1 to object 6, and the
    // catalog's default configuration switches object 6 off. A file using them must have its
    // optional content group as object 6.
    const std::string oc = "/Properties << /OC1 6 0 R >>";
    const std::string ocroot = "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>";
    struct row {
        const char *name;
        std::string pdf;
        std::string opts;
        std::u16string text;
        std::function<void(const run_result &)> check;
    };
    // Written out in full because page_pdf has no way to add /OCProperties to the catalog.
    auto oc_pdf = [&] {
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R " + ocroot + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
            ">> " + oc + " >> >>",
            stream("", "BT /F1 10 Tf 100 700 Td (A) Tj /OC /OC1 BDC (B) Tj EMC (C) Tj ET"),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Type /OCG /Name (L) >>"};
        return pdf_of_objects(objs);
    };
    // Brings its own /Resources with /F1, so the text in a form does not depend on the page's
    // fonts. dict adds further keys such as /OC or /Group.
    auto form = [](const std::string &dict, const std::string &content) {
        return stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> " + dict,
                      content);
    };
    // Object 6 has no appearance, 7 is good, 8 has a /Rect of three numbers, and 9 is the
    // appearance of 7 and 8. Its 600 by 800 /BBox is fitted into the 100 by 50 /Rect: Q at x = 10
    // comes to 100 + 10 / 6, about 101.7, but R at 710 comes to about 218, beyond the right edge
    // at 200, so only Q is expected.
    auto annots_pdf = [&](const std::string &annots) {
        return page_pdf("BT /F1 10 Tf 100 700 Td (P) Tj ET", "", "/Annots [" + annots + "]",
                        {"<< /Type /Annot /Subtype /Text /Rect [10 10 50 50] >>",
                         "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 9 0 R >> >>",
                         "<< /Type /Annot /Subtype /Square /Rect [100 100 200] /AP << /N 9 0 R >> >>",
                         form("", "BT /F1 10 Tf 10 10 Td (Q) Tj 700 0 Td (R) Tj ET")});
    };
    // Generators that append to a Resources dictionary name a category more
    // than once; as other readers do, the last one answers. Groups: 6 hidden
    // (base state OFF), 7 on; forms from object 8.
    const std::string font = "/Font << /F1 5 0 R >> ";
    const std::string shown = "/Properties << /OC1 7 0 R >> ";
    const std::string hidden = "/Properties << /OC1 6 0 R >> ";
    // resources is pasted in unchanged, so that the same category can appear twice in one
    // dictionary. The base state hides both groups and /ON brings back 7 alone.
    auto repeated = [&](const std::string &resources, const std::string &content,
                        const std::vector<std::string> &forms = {}) {
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R] /D << /BaseState /OFF /ON [7 0 R] "
            ">> >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << " + resources +
                " >> >>",
            stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Type /OCG /Name (off) >>", "<< /Type /OCG /Name (on) >>"};
        // The fixed objects end with the two groups, 6 and 7, so the first form is object 8 and
        // the second 9.
        objs.insert(objs.end(), forms.begin(), forms.end());
        return pdf_of_objects(objs);
    };
    // Only B lies between BDC and EMC. A visible group gives ABC, a hidden one AC, and
    // layers=invisible turns the latter into B.
    const std::string abc = "BT /F1 10 Tf 100 700 Td (A) Tj /OC /OC1 BDC (B) Tj EMC (C) Tj ET";
    // Unlike form, it adds no /Resources of its own, since the rows using it supply that
    // dictionary, in one case with a repeated category.
    auto own_form = [](const std::string &dict, const std::string &content) {
        return stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] " + dict, content);
    };
    // For the ActualText rows the number of characters decides. xy matches the two glyphs of AB
    // and replaces them, and CD keeps its own text. ff has two characters for one glyph, so the
    // glyph keeps A and carries ff beside it. FEFF D835 DC00 is a single character in two UTF-16
    // units, so it does match one glyph.
    const std::vector<row> rows = {
        {"hidden OC text, layers visible", oc_pdf(), "", u"AC", nullptr},
        {"hidden OC text, layers invisible", oc_pdf(), "layers=invisible", u"B", nullptr},
        {"ActualText over two Tj replaces the first only",
         page_pdf("BT /F1 10 Tf 100 700 Td /Span << /ActualText (xy) >> BDC (AB) Tj (CD) Tj EMC ET"), "", u"xyCD",
         nullptr},
        {"two characters over one glyph stay attached",
         page_pdf("BT /F1 10 Tf 100 700 Td /Span << /ActualText (ff) >> BDC (A) Tj EMC ET"), "", u"A",
         [](const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 1u);
             EXPECT_EQ(r.glyphs[0].actualtext, "ff");
         }},
        {"supplementary ActualText",
         page_pdf("BT /F1 10 Tf 100 700 Td /Span << /ActualText <FEFFD835DC00> >> BDC (A) Tj EMC ET"), "",
         u"\U0001D400", nullptr},
        {"a stroke with a tiling pattern enters it, a shading pattern does not",
         page_pdf("/Pattern CS /P1 SCN 0 0 m 100 100 l S /Pattern CS /P2 SCN 0 0 m 100 100 l S",
                  "/Pattern << /P1 6 0 R /P2 7 0 R >>", "",
                  {stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 "
                          "/Resources << /Font << /F1 5 0 R >> >>",
                          "BT /F1 10 Tf 10 10 Td (T) Tj ET"),
                   "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
                   "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >>"}),
         "", u"T", nullptr},
        {"with the image engine off a form still yields its text",
         page_pdf("/Fm1 Do", "/XObject << /Fm1 6 0 R >>", "", {form("", "BT /F1 10 Tf 10 10 Td (F) Tj ET")}), "",
         u"F", nullptr},
        {"a form hidden by its own /OC",
         pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R " + ocroot + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /XObject << "
                    "/Fm1 7 0 R /Fm2 8 0 R >> >> >>",
                    stream("", "/Fm1 Do /Fm2 Do"), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                    "<< /Type /OCG /Name (L) >>", form("/OC 6 0 R", "BT /F1 10 Tf 10 10 Td (H) Tj ET"),
                    form("", "BT /F1 10 Tf 10 10 Td (V) Tj ET")}),
         "", u"V", nullptr},
        {"no Tf and size 0 skip their text, the page still opens",
         page_pdf("BT 100 700 Td (A) Tj /F1 0 Tf (B) Tj /F1 10 Tf (C) Tj ET"), "", u"C", nullptr},
        {"an annotation without appearance is passed over, the next is clipped to its /Rect", annots_pdf("6 0 R 7 0 R"),
         "", u"PQ", nullptr},
        {"a /Rect of three numbers is skipped, the next still comes", annots_pdf("8 0 R 7 0 R"), "", u"PQ", nullptr},
        {"forty annotations all come", annots_pdf([] {
             std::string a;
             // The same annotation object is listed forty times, and each listing has to draw its
             // appearance again, giving forty Q after the page's P.
             for (int i = 0; i < 40; ++i) a += "7 0 R ";
             return a;
         }()),
         "", u"P" + std::u16string(40, u'Q'), nullptr},
        {"bit 27 from an Artifact", page_pdf("BT /F1 10 Tf 100 700 Td /Artifact BMC (A) Tj EMC (B) Tj ET"), "", u"AB",
         [](const run_result &r) {
             ASSERT_EQ(r.glyphs.size(), 2u);
             EXPECT_EQ(r.glyphs[0].flags & WF_SNIP_ARTIFACT, WF_SNIP_ARTIFACT);
             // The flag has to end with EMC: A is inside the marked content, B comes after it.
             EXPECT_EQ(r.glyphs[1].flags & WF_SNIP_ARTIFACT, 0);
         }},
        {"one Properties, group on", repeated(font + shown, abc), "", u"ABC", nullptr},
        {"the last Properties names a hidden group", repeated(shown + font + hidden, abc), "", u"AC", nullptr},
        {"the last Properties names a group that is on", repeated(hidden + font + shown, abc), "", u"ABC", nullptr},
        {"only the last Properties has the name", repeated("/Properties << >> " + font + hidden, abc), "", u"AC",
         nullptr},
        {"the last Properties, layers invisible", repeated(shown + font + hidden, abc), "layers=invisible", u"B",
         nullptr},
        {"the last Properties, a stray EMC before, nested marked content inside",
         repeated(shown + font + hidden,
                  "BT /F1 10 Tf 100 700 Td EMC (A) Tj /Span << >> BDC /OC /OC1 BDC (B) Tj /X BMC (D) Tj EMC EMC "
                  "(C) Tj EMC (E) Tj ET"),
         "", u"ACE", nullptr},
        {"a form whose own Resources repeat Properties",
         repeated("/XObject << /Fm1 8 0 R >>", "/Fm1 Do",
                  {own_form("/Resources << " + shown + font + hidden + ">>",
                        "BT /F1 10 Tf 100 700 Td (F) Tj /OC /OC1 BDC (G) Tj EMC ET")}),
         "", u"F", nullptr},
        {"the last XObject names the form to draw",
         repeated("/XObject << /Fm1 8 0 R >> /XObject << /Fm1 9 0 R >>", "/Fm1 Do",
                  {own_form("/OC 6 0 R /Resources << " + font + ">>", "BT /F1 10 Tf 100 700 Td (H) Tj ET"),
                   own_form("/Resources << " + font + ">>", "BT /F1 10 Tf 100 700 Td (V) Tj ET")}),
         "", u"V", nullptr},
        {"text in a soft-mask group",
         page_pdf("/GS1 gs", "/ExtGState << /GS1 << /SMask << /S /Luminosity /G 6 0 R >> >> >>", "",
                  {form("/Group << /S /Transparency >>", "BT /F1 10 Tf 10 10 Td (M) Tj ET")}),
         "", u"M", nullptr},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        handle h;
        const run_result r = h.glyphs(t.pdf, t.opts + " clippingarea=unlimited");
        ASSERT_GE(r.page, 0) << r.error;
        // The order matters here too: the text of annotations is expected after that of the page
        // content, hence PQ.
        EXPECT_EQ(texts(r), t.text);
        // Rows that compare nothing but text pass nullptr, and calling an empty std::function
        // would throw.
        if (t.check) t.check(r);
    }
}

TEST(ContentLoop, BrokenAnnotationDoesNotFailEmptycheckOpen) {
    handle h;
    // The content q Q paints nothing. Of the two annotations the first has a /Rect of three
    // numbers, so the text in the second one's appearance is what the page has to show.
    const std::string pdf = page_pdf("q Q", "", "/Annots [6 0 R 7 0 R]",
                                     {"<< /Type /Annot /Subtype /Square /Rect [1 2 3] /AP << /N 8 0 R >> >>",
                                      "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 8 0 R >> >>",
                                      stream("/Type /XObject /Subtype /Form /BBox [0 0 100 50] /Resources << /Font "
                                             "<< /F1 5 0 R >> >>",
                                             "BT /F1 10 Tf 10 10 Td (Q) Tj ET")});
    h.open(pdf);
    // Neither a page number nor the -1 of a failed open, so a value that was never assigned can be
    // told apart in a failure message.
    int page = -2;
    std::string msg;
    EXPECT_EQ(raised(h.p->core, [&] { page = zep_open_page_impl(h.p, h.doc, 1, "emptycheck"); }, &msg), 0) << msg;
    ASSERT_GE(page, 0);
    // 0 is expected because the annotation with the good /Rect draws Q, so the page does not count
    // as empty.
    EXPECT_EQ(zep_pgx_gss_get_emptyflag(h.p->pages[page]->gss), 0);
}

TEST(ContentLoop, EmptycheckOpensAPageWhoseTextHasNoFont) {
    // the text leaves its implicit DeviceGray unregistered until the page
    // is finished, when its content has no level left
    handle h;
    // page_pdf defines /F1 only, so /F9 cannot be found in the page's resources.
    h.open(page_pdf("BT /F9 24 Tf 72 720 Td (W) Tj ET"));
    int page = -2;
    std::string msg;
    EXPECT_EQ(raised(h.p->core, [&] { page = zep_open_page_impl(h.p, h.doc, 1, "emptycheck"); }, &msg), 0) << msg;
    EXPECT_GE(page, 0) << zep_bas_get_errmsg(h.p->core);
}

// ---------------------------------------------------------------------------
// Colour tables

TEST(ColorTables, IndexAgreesWithBackwardSearch) {
    // The document is opened but no page is. Both tables have to start at the same size, otherwise
    // the indices compared below would differ from the first colour on.
    handle h;
    h.open(page_pdf("BT /F1 10 Tf (A) Tj ET"));
    bas_vtr *indexed = zep_pgx_doc_get_color_stack(h.p->docs[h.doc]->pgx);
    // A table of the same element type that does not belong to the document. Inserting the same
    // colours into both lets the plain search act as the reference for the document's indexed one.
    bas_vtr *plain = zep_bas_vtr_new(h.p->core, &col_ced, nullptr, nullptr);
    // A fixed seed, so a failure at some i can be repeated.
    std::mt19937 rnd(7);
    // The values come from a small set: 2 kinds, 4 csid, 2 pattid, 5 first components and 2 zeros
    // give at most 160 combinations. Most of the 5000 inserts therefore have to find an existing
    // entry.
    for (int i = 0; i < 5000; ++i) {
        pgx_color c{};
        c.kind = (rnd() & 1) ? PGX_CPS_DEVICEGRAY : PGX_CPS_DEVICERGB;
        // The cast comes before the subtraction, because 0 - 1 in the generator's unsigned type
        // would wrap round to a huge number.
        c.csid = static_cast<int>(rnd() % 4) - 1;  // -1 to 2
        c.pattid = (rnd() % 8 == 0) ? 0 : -1;
        c.comp[0] = static_cast<double>(rnd() % 5) / 4;
        // -0.0 and 0.0 compare equal but differ in their bits. An index that hashed the raw bits
        // could miss an entry that a search by comparison finds.
        c.comp[1] = (rnd() % 2) ? -0.0 : 0.0;
        int a = 0, b = 0;
        ASSERT_EQ(raised(h.p->core, [&] {
                      a = zep_tcol_insert_color(h.p, indexed, &c);
                      b = zep_tcol_insert_color(h.p, plain, &c);
                  }),
                  0);
        // ASSERT stops at the first difference; once one table has an extra entry, later indices
        // would disagree as a consequence.
        ASSERT_EQ(a, b) << i;
    }
    ASSERT_EQ(zep_bas_vtr_size(indexed), zep_bas_vtr_size(plain));
    for (int i = 0; i < zep_bas_vtr_size(plain); ++i)
        EXPECT_EQ(zep_bas_vtr_at(indexed, pgx_color, i).csid, zep_bas_vtr_at(plain, pgx_color, i).csid);
    // The test made this table and has to delete it. The indexed one belongs to the document and
    // goes with it.
    zep_bas_vtr_delete(plain);
}

// One colour in many colour spaces (a page that sets "0.5 sc" in each of
// 20,000 ICC spaces took a minute when they all shared one chain).
TEST(ColorTables, OneColourInManySpacesStaysFast) {
    handle h;
    h.open(page_pdf("BT /F1 10 Tf (A) Tj ET"));
    bas_vtr *indexed = zep_pgx_doc_get_color_stack(h.p->docs[h.doc]->pgx);
    // Indices are counted from here, so the test does not rely on the stack being empty.
    const int before = zep_bas_vtr_size(indexed);
    enum { N = 50000 };
    const double start = zep_test_cpu_seconds();
    ASSERT_EQ(raised(h.p->core, [&] {
                  // The first round adds N colours, the second has to find each one again at the
                  // same index, before + i. That is why the stack ends at before + N and not at
                  // before + 2 * N.
                  for (int round = 0; round < 2; ++round) {
                      for (int i = 0; i < N; ++i) {
                          pgx_color c{};
                          c.kind = PGX_CPS_ICCBASED;
                          // The only field that varies. Kind, pattern and component stay equal, so
                          // csid alone must keep the entries apart.
                          c.csid = 1000 + i;
                          c.pattid = -1;
                          c.comp[0] = 0.5;
                          if (zep_tcol_insert_color(h.p, indexed, &c) != before + i) {
                              ADD_FAILURE() << round << " " << i;
                              // Leaves the lambda after the first mismatch; carrying on could
                              // print up to 100,000 failures.
                              return;
                          }
                      }
                  }
              }),
              0);
    EXPECT_LT(zep_test_cpu_seconds() - start, 10.0);
    EXPECT_EQ(zep_bas_vtr_size(indexed), before + N);
}

TEST(ColorTables, ManyDistinctTextColoursStayFast) {
    std::string content = "BT /F1 10 Tf 10 10 Td ";
    // i is split like a number in base 50: red is i % 50, green the next digit, blue i / 2500 from
    // 0 to 19, which gives 50 * 50 * 20 = 50,000 different triples. For i = 2551 all three digits
    // are 1, written as 0.02. Steps of 1/50 survive two decimals, so rounding merges no two
    // colours.
    for (int i = 0; i < 50000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%.2f %.2f %.2f rg (A) Tj\n", (i % 50) / 50.0, ((i / 50) % 50) / 50.0, (i / 2500) / 50.0);
        content += line;
    }
    content += "ET";
    handle h;
    const double start = zep_test_cpu_seconds();
    // The text runs far past the right edge of the page, and without clippingarea=unlimited the
    // count of 50,000 glyphs could not be expected.
    const run_result r = h.glyphs(page_pdf(content), "clippingarea=unlimited");
    const double secs = zep_test_cpu_seconds() - start;
    ASSERT_EQ(r.glyphs.size(), 50000u) << r.error;
    // One entry for each distinct colour: none merged, none added twice.
    EXPECT_EQ(zep_bas_vtr_size(zep_pgx_doc_get_text_color_stack(h.p->docs[h.doc]->pgx)), 50000);
    // a second in plain builds; sanitizers slow every step several times,
    // while the backward search this guards against takes minutes
    double limit = 1.0;
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // The two conditions are nested because a preprocessor that lacks __has_feature could not
    // parse a call of it, even behind a defined test in the same line.
    limit = 10.0;
#endif
#endif
    EXPECT_LT(secs, limit);
    std::printf("50000 distinct text colours: %.3f s\n", secs);
}

}  // namespace

// ---------------------------------------------------------------------------
// Page records across a failed repair

namespace rebuild {

// The last object is a string left open, and object `bad`'s
// cross-reference entry points at it: reading `bad` starts a repair, whose
// scan reads that string to the end of the data and misses the trailer, so
// it fails and drops every cached record, the pages' among them.
std::string with_bad_entry(const std::vector<std::string> &objs, int bad) {
    std::string pdf = pdf_of_objects(objs);
    // The newline in front keeps the search from stopping at startxref, and the + 1 steps over it
    // so that xref is the offset of the keyword.
    const size_t xref = pdf.rfind("\nxref\n") + 1;
    // The file's last object has the number objs.size(). The leading newline stops a search for 9
    // from matching the end of a number such as 19.
    const size_t last = pdf.find("\n" + std::to_string(objs.size()) + " 0 obj") + 1;
    // entries are 20 bytes behind the "0 N" line
    const size_t entries = pdf.find('\n', xref + 5) + 1;
    char entry[21];
    // Ten digits, a space, five digits, a space, n, a space and a newline make 20 bytes; the 21st
    // in the buffer is for the terminating zero.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", last);
    // Same length in and out, so no offset moves. Object 0 has the first entry, hence bad needs no
    // - 1.
    pdf.replace(entries + 20 * static_cast<size_t>(bad), 20, entry, 20);
    // the string's end is cut away, the trailer stays
    const size_t cut = pdf.find("never ends", last) + 10;
    pdf.erase(cut, pdf.find("\nxref\n", cut) - cut);
    const size_t start = pdf.rfind("startxref\n") + 10;
    // The erased bytes have moved the table forward, so the offset behind startxref has to be
    // written anew. The entries themselves stay right, because the objects they point at start
    // before the cut.
    pdf.replace(start, pdf.find('\n', start) - start, std::to_string(pdf.rfind("\nxref\n") + 1));
    return pdf;
}

// Objects 1-9, the ninth the unterminated string.
std::string broken_pdf(int bad, const std::string &catalog_extra, const std::string &contents,
                       const std::string &annots) {
    auto stream = [](const std::string &data) {
        return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // Both the callers' bad numbers and the references they pass rely on these positions: 4 is the
    // content, 5 and 6 are the fonts, 7 is the annotation and 8 its appearance.
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " + contents +
            " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Annots [" + annots + "] >>",
        stream("BT /F1 10 Tf 100 700 Td (A) Tj /F2 10 Tf (B) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 8 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Resources << /Font << /F1 5 0 R >> >> /Length 30 >>\n"
        "stream\nBT /F1 10 Tf 10 10 Td (Q) Tj ET\nendstream",
        "(never ends)"};
    return with_bad_entry(objs, bad);
}

}  // namespace rebuild

TEST(PageRecords, SurviveARepairThatFailsWhileThePageIsRead) {
    // bad is the object whose entry is broken. Objects 6 to 8 lie on different routes through the
    // page, so the repair starts at a different moment for each. opens says whether the page has
    // to open in spite of it.
    struct trigger {
        const char *name;
        int bad;
        std::string catalog, contents;
        bool opens;
    };
    // each repair fails in the middle of opening or reading page 1
    const trigger triggers[] = {
        {"a font of the content", 6, "", "4 0 R", true},
        {"an annotation's appearance", 8, "", "4 0 R", true},
        {"the annotation itself", 7, "", "4 0 R", true},
        {"the second content stream", 6, "", "[4 0 R 6 0 R]", false},
        {"the catalog's /MarkInfo", 6, "/MarkInfo 6 0 R", "4 0 R", false},
    };
    // One way of reading the page. api_text chooses the text calls with their character info;
    // otherwise the glyph loop is driven directly with zep_get_item.
    struct path {
        const char *name;
        const char *docopts, *pageopts;
        bool api_text;
    };
    const path paths[] = {
        {"glyph loop of the page slot", "", "granularity=glyph clippingarea=unlimited", false},
        {"text retrieval", "", "granularity=glyph clippingarea=unlimited", true},
        {"emptycheck at open", "", "emptycheck", false},
        {"without text colours", "engines={textcolor=false}", "granularity=glyph", true},
    };
    for (const trigger &t : triggers) {
        for (const path &w : paths) {
            SCOPED_TRACE(std::string(t.name) + ", " + w.name);
            // Each pair of trigger and path needs a document in which no repair has run yet.
            handle h;
            h.open(rebuild::broken_pdf(t.bad, t.catalog, t.contents, "7 0 R"), w.docopts);
            ASSERT_GE(h.doc, 0) << zep_bas_get_errmsg(h.p->core);
            // a stale record shows under the sanitizer; a page that cannot
            // open fails with the repair's error
            int page = -1;
            std::string msg;
            // The result of raised is not tested here, since both outcomes are allowed at this
            // point; page and the error message tell them apart below.
            raised(h.p->core, [&] { page = zep_open_page_impl(h.p, h.doc, 1, w.pageopts); }, &msg);
            if (!t.opens) {
                EXPECT_EQ(page, -1);
                EXPECT_NE(std::string(zep_bas_get_errmsg(h.p->core)), "");
                // Nothing was opened, so there is nothing to read or close.
                continue;
            }
            ASSERT_GE(page, 0) << msg;
            std::u16string text;
            EXPECT_EQ(raised(h.p->core, [&] {
                          if (w.api_text) {
                              int len = 0;
                              // The outer call fetches a piece of text, the inner loop then takes
                              // its characters until it returns null. Casting uv to one unit is
                              // enough for the letters on this page.
                              while (zep__get_text(h.p, page, &len, 0)) {
                                  while (const zep_char_info *ci = zep__get_char_info(h.p, page))
                                      text += static_cast<char16_t>(ci->uv);
                              }
                          } else {
                              // Takes the first unit of each snippet, enough for the single
                              // letters drawn here.
                              zep_page_slot *pg = h.p->pages[page];
                              while (zep_get_item(h.p, pg)) text += zep_bas_us_get_cptr(pg->loop.snippet.unicode)[0];
                          }
                          // Asked after the content has been read, when the failed repair has
                          // already dropped the record the page was opened with. Closing the page
                          // afterwards must not raise either.
                          EXPECT_NE(zep_get_pdfpage(h.p, page), nullptr);
                          zep_close_page_impl(h.p, page);
                      }),
                      0);
            // the annotation is still found through the page's new record
            if (std::string(w.pageopts) != "emptycheck") {
                // Demanded for each trigger that opens, also where the annotation or its
                // appearance has the broken entry. A and B are not checked, as the font of B may
                // be the broken object.
                EXPECT_NE(text.find(u'Q'), std::u16string::npos);
            }
        }
    }
}

// Opening page 1 starts the deferred resource walk; opening page 2 walks on
// to it first, and that walk's failed repair drops the record page 2 was
// being opened with.
TEST(PageRecords, SurviveARepairThatFailsInTheWalkOfTheNextPage) {
    auto page = [](int contents) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " + std::to_string(contents) +
               " 0 R /Resources << /Font << /F1 7 0 R >> >> >>";
    };
    const std::string text = "BT /F1 10 Tf 100 700 Td (A) Tj ET";
    // Objects 3 and 4 are the pages, 5 and 6 their contents, 7 the font, 8 the length of the
    // second content and 9 the open string. Page 1 refers to nothing broken, so it has to open
    // without a raise.
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        page(5),
        page(6),
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        // the length of page 2's content is object 8, whose entry is broken
        "<< /Length 8 0 R >>\nstream\n" + text + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        std::to_string(text.size()),
        "(never ends)"};
    for (const char *pageopts : {"granularity=glyph", "granularity=glyph clippingarea=unlimited", "emptycheck"}) {
        SCOPED_TRACE(pageopts);
        handle h;
        h.open(rebuild::with_bad_entry(objs, 8));
        ASSERT_GE(h.doc, 0) << zep_bas_get_errmsg(h.p->core);
        int first = -1;
        EXPECT_EQ(raised(h.p->core, [&] { first = zep_open_page_impl(h.p, h.doc, 1, pageopts); }), 0);
        ASSERT_GE(first, 0);
        // a stale record shows under the sanitizer; a page that cannot open
        // says why
        int second = -1;
        // Page 2 may open or fail; the test accepts both. What it requires is an error text in the
        // one case and a close that does not raise in the other.
        raised(h.p->core, [&] { second = zep_open_page_impl(h.p, h.doc, 2, pageopts); });
        if (second < 0)
            EXPECT_NE(std::string(zep_bas_get_errmsg(h.p->core)), "");
        else
            EXPECT_EQ(raised(h.p->core, [&] { zep_close_page_impl(h.p, second); }), 0);
        // Page 1 was open throughout the failed repair, so its cached record was dropped as well,
        // and closing it must still work.
        EXPECT_EQ(raised(h.p->core, [&] { zep_close_page_impl(h.p, first); }), 0);
    }
}
