// The walk over all pages that numbers a document's resources runs page by
// page as uses need it: the ids clients see are those of a walk run at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/zep_document.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

// /Length counts the bytes of data alone. The newline added before endstream stays outside it, so
// stream("", "abc") gives /Length 3. Content passed in can be edited freely, because the length
// follows from it.
std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Four pages whose colour spaces come in every way the walk meets them: by
// name, by operator, shared between pages, inside a form, inside an
// annotation's appearance, as the base of another one.
std::string spaces_pdf() {
    const std::string font = "/Font << /F1 15 0 R >>";
    const std::string wp = "<< /WhitePoint [0.95 1 1.09] >>";
    // Slot i holds object i + 1: the font that the pages name as 15 0 R sits in o[14], and the
    // Separation space 16 0 R in o[15]. Inserting an object in the middle shifts the references
    // that follow, and they are written by hand in the strings below.
    std::vector<std::string> o(17);
    o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>";
    // The font goes into the resources here, so callers pass only what sets their page apart.
    // extra lands directly before the closing brackets and so has to bring its own trailing space,
    // as the /Annots entry does.
    auto page = [&](const std::string &res, int contents, const std::string &extra = "") {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + font + " " + res +
               " >> /Contents " + std::to_string(contents) + " 0 R " + extra + ">>";
    };
    // /Idx brings DeviceRGB in only as its base, and object 16 brings DeviceCMYK in only as its
    // alternate. Neither is selected directly on this page. Page 2 selects both with rg and k,
    // which is what makes the alternateonly and baseid answers depend on how far the walk has
    // come.
    o[2] = page("/ColorSpace << /Sep 16 0 R /Idx [/Indexed /DeviceRGB 1 <ff000000ff00>] >>", 7);
    o[3] = page("/ColorSpace << /L [/Lab " + wp + "] /Sep 16 0 R >>", 8);
    // This page has no colour space in its own resources. What it contributes comes through the
    // form 10 0 R (DeviceN) and the annotation 11 0 R (CalRGB), so a walk that stayed with the
    // page dictionary would miss both.
    o[4] = page("/XObject << /Fm 10 0 R >>", 9, "/Annots [11 0 R] ");
    o[5] = page("/ColorSpace << /G [/CalGray " + wp + "] >>", 13);
    o[6] = stream("", "/Idx cs 1 sc BT /F1 12 Tf 10 10 Td (a) Tj ET /Sep cs 0.5 sc BT /F1 12 Tf 10 30 Td (b) Tj ET");
    o[7] = stream("", "1 0 0 rg BT /F1 12 Tf 10 10 Td (c) Tj ET /L cs 50 0 0 sc BT /F1 12 Tf 10 30 Td (d) Tj ET "
                      "/Sep CS 0 0 0 1 k BT /F1 12 Tf 10 50 Td (e) Tj ET");
    o[8] = stream("", "/Fm Do BT /F1 12 Tf 10 50 Td (f) Tj ET");
    o[9] = stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << " + font +
                      " /ColorSpace << /N [/DeviceN [/Cyan /Spot] /DeviceCMYK 12 0 R] >> >>",
                  "/N cs 1 1 sc BT /F1 12 Tf 0 0 Td (g) Tj ET");
    o[10] = "<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N 14 0 R >> >>";
    // The tint function of the DeviceN space. It takes two inputs for /Cyan and /Spot, drops them
    // with two pops and leaves four zeros, one for each DeviceCMYK component that /Range
    // describes.
    o[11] = stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{ pop pop 0 0 0 0 }");
    o[12] = stream("", "0.5 g BT /F1 12 Tf 10 10 Td (h) Tj ET /G cs 0.3 sc BT /F1 12 Tf 10 30 Td (i) Tj ET");
    o[13] = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /ColorSpace << /C [/CalRGB " +
                       wp + "] >> >>",
                   "/C cs 0 0 1 sc 0 0 50 50 re f");
    o[14] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    o[15] = "[/Separation /Spot /DeviceCMYK 17 0 R]";
    o[16] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>";
    return pdf_of_objects(o);
}

// Owns one library handle with one open document and collects answers as text lines. Two recorders
// that run the same calls can then be compared by their logs alone, without a look at internal
// state.
struct recorder {
    ZEP *p = ZEP_new();
    // The destructor body deletes the handle before the members are destroyed, so the bytes given
    // to ZEP_create_memfile live longer than the handle that was told about them.
    std::string data;
    // Stays -1 if opening raises. A constructor cannot use the ASSERT macros, which return, so a
    // failure is recorded with EXPECT and the later calls run with this invalid number.
    int doc = -1;
    std::vector<std::string> log;
    explicit recorder(bool early) : data(spaces_pdf()) {
        EXPECT_EQ(raised(p, [&] {
                      ZEP_create_memfile(p, "s.pdf", 0, data.data(), data.size(), "");
                      doc = ZEP_open_document(p, "s.pdf", 0, "");
                      // as the walk ran before this change: all at once
                      if (early) ZEP_opath_get_number(p, doc, "length:colorspaces");
                  }),
                  0);
    }
    ~recorder() { ZEP_delete(p); }
    // A copy would hold the same p, and the two destructors would delete it twice.
    recorder(const recorder &) = delete;
    recorder &operator=(const recorder &) = delete;

    // Every glyph of the page with the id of its colour space.
    void text(int pageno) {
        // Receives the text of a raised error, so a failed expectation prints the reason next to
        // the unexpected code.
        std::string msg;
        EXPECT_EQ(raised(p, [&] {
                      const int page = ZEP_open_page(p, doc, pageno, "granularity=glyph");
                      int len = 0;
                      while (ZEP_get_text(p, page, &len)) {
                          while (const zep_char_info *ci = ZEP_get_char_info(p, page)) {
                              // A negative colorid is not looked up. It is logged with the marker
                              // -9, so a glyph without a colour shows in the comparison and does
                              // not end the recording with an error. The pages show ASCII letters
                              // only, so the cast of uv to char loses nothing.
                              const zep_color_info *c = ci->colorid < 0 ? nullptr
                                                                        : ZEP_get_color_info(p, doc, ci->colorid, "");
                              log.push_back(std::string(1, static_cast<char>(ci->uv)) + " cs " +
                                            std::to_string(c ? c->colorspaceid : -9) + " font " +
                                            std::to_string(ci->fontid));
                          }
                      }
                      ZEP_close_page(p, page);
                  }, &msg),
                  0)
            << msg;
    }
    // Logs one path with its value, whatever its type. The type is asked first, so a path that
    // leads nowhere is logged as "none" and not read as a number. That lets a scenario ask for a
    // resource which might not exist and still compare the outcome.
    void ask(const char *path) {
        EXPECT_EQ(raised(p, [&] {
                      const bool counted = std::string(path).rfind("length:", 0) == 0;
                      // Paths that begin with "length:" already carry a prefix, so no "type:" is
                      // put in front of them. The 2 merely stands for neither 0 nor 4 and sends
                      // them to the number branch below: "length:fonts" is read with
                      // ZEP_opath_get_number.
                      const double type = counted ? 2 : ZEP_opath_get_number(p, doc, "type:%s", path);
                      std::string v = "none";
                      if (type == 4)
                          v = ZEP_opath_get_string(p, doc, path);
                      else if (type != 0)
                          v = std::to_string(ZEP_opath_get_number(p, doc, path));
                      log.push_back(std::string(path) + " = " + v);
                  }),
                  0);
    }
    // The whole numbering as clients read it.
    void all() {
        // Keeps 0 if the call raises, so the loop below is skipped and the missing lines show up
        // as a difference. Asking for this count also completes a walk that is still pending,
        // which is why all() belongs after the steps of a scenario.
        double n = 0;
        EXPECT_EQ(raised(p, [&] { n = ZEP_opath_get_number(p, doc, "length:colorspaces"); }), 0);
        log.push_back("colour spaces " + std::to_string(n));
        for (int i = 0; i < static_cast<int>(n); ++i)
            for (const char *attr : {"name", "alternateonly", "baseid", "alternateid"}) {
                const std::string path = "colorspaces[" + std::to_string(i) + "]/" + attr;
                ask(path.c_str());
            }
        ask("length:fonts");
        ask("length:templates");
        // Path indexes start at 0 while ZEP_open_page counts from 1: pages[2] here is the page
        // that text(3) reads.
        for (int pg = 0; pg < 4; ++pg) {
            const std::string path = "length:pages[" + std::to_string(pg) + "]/colorspaces";
            ask(path.c_str());
        }
    }
};

// Reaches past the public interface for the walk's own counters. The tests check the result for
// null before they use it.
opath_rctx *rctx_of(const recorder &r) {
    return static_cast<opath_rctx *>(zep_opath_get_rctx(r.p->docs[r.doc]->opath));
}

TEST(DeferredResourceWalk, IdsAsIfTheWalkRanAtOnce) {
    struct scenario {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing. What they act on
        // comes in as the parameter, so the same steps can run on both recorders.
        void (*steps)(recorder &);
    };
    const scenario scenarios[] = {
        {"pages in order", [](recorder &r) {
             for (int i = 1; i <= 4; ++i) r.text(i);
         }},
        {"a later page first", [](recorder &r) {
             // Page 3 is read while pages 1 and 2 are still unread by the client. Its ids can only
             // agree with the early recorder if the spaces of the two pages before it have been
             // counted first.
             r.text(3);
             r.text(1);
             r.text(4);
         }},
        {"the last page after the first", [](recorder &r) {
             r.text(1);
             r.text(4);
             r.text(2);
         }},
        {"a page's list and an id below the count", [](recorder &r) {
             r.text(2);
             // The third page's list is asked for after only page 2 was read, so the question
             // itself has to bring the walk forward. The two paths after it use document-wide ids.
             r.ask("pages[2]/colorspaces[0]/name");
             r.ask("colorspaces[1]/name");
             r.ask("colorspaces[0]/alternateonly");
             r.text(4);
         }},
        {"a resource only a later page has", [](recorder &r) {
             r.text(1);
             // page 1 has DeviceCMYK only as an alternate; page 2 uses it
             r.ask("colorspaces[3]/alternateonly");
             r.ask("colorspaces[6]/name");
             r.text(2);
         }},
    };
    for (const scenario &s : scenarios) {
        // Two separate handles, so no numbering is shared. early has its complete numbering before
        // the first step and serves as the reference; late has to give the same ids while it knows
        // only part of the document.
        recorder early(true), late(false);
        s.steps(early);
        s.steps(late);
        early.all();
        late.all();
        EXPECT_EQ(early.log, late.log) << s.name;
        // Guards against two logs that agree because both are nearly empty. all() writes 7 lines
        // plus 4 for each colour space, so four spaces alone give 23.
        EXPECT_GT(early.log.size(), 20u) << s.name;
    }
}

TEST(DeferredResourceWalk, FirstPageVisitsNoOtherPage) {
    recorder r(false);
    int page = -1;
    // An ASSERT, since the checks below would mean nothing without an open page. The page is
    // opened but no text is fetched: with the default engines the opening alone is enough to walk
    // page 1.
    ASSERT_EQ(raised(r.p, [&] { page = ZEP_open_page(r.p, r.doc, 1, "granularity=glyph"); }), 0);
    opath_rctx *rctx = rctx_of(r);
    ASSERT_NE(rctx, nullptr);
    EXPECT_EQ(rctx->walk_pending, 1);
    // The marker equals the number of pages done from the front, which also makes it the
    // zero-based index of the next one. After page 1 it is 1, after page 3 below it is 3.
    EXPECT_EQ(rctx->walk_next, 1);
    EXPECT_EQ(zep_opath_pg_slot(rctx, 1)->collected, 1);
    // Slots are addressed by page number from 1, so i + 1 runs over pages 2, 3 and 4.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(zep_opath_pg_slot(rctx, i + 1)->collected, 0) << i;
    // the next page opened is walked before it is read; no further
    ASSERT_EQ(raised(r.p, [&] {
                  ZEP_close_page(r.p, page);
                  ZEP_close_page(r.p, ZEP_open_page(r.p, r.doc, 3, "granularity=glyph"));
              }),
              0);
    EXPECT_EQ(rctx->walk_next, 3);
    EXPECT_EQ(zep_opath_pg_slot(rctx, 4)->collected, 0);
    // the count of the whole document ends it
    EXPECT_EQ(raised(r.p, [&] { ZEP_opath_get_number(r.p, r.doc, "length:colorspaces"); }), 0);
    EXPECT_EQ(rctx->walk_pending, 0);
    EXPECT_EQ(rctx->all_collected, 1);
}

// Four pages of text in five fonts, each page with a font of its own and
// one it shares with the next page.
std::string fonts_pdf() {
    // Only the catalog and the page tree have fixed places. The loop appends three objects for
    // each page: the page itself, its content and its own font. For i = 1 these are objects 6, 7
    // and 8.
    std::vector<std::string> o(2);
    o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    const char *const names[] = {"Helvetica", "Times-Roman", "Courier", "Symbol", "Helvetica-Bold"};
    std::string kids;
    for (int i = 0; i < 4; ++i) {
        const int page = 3 + 3 * i;
        kids += std::to_string(page) + " 0 R ";
        // /A is the page's own font and /B the next page's, three objects further on: page 1 has
        // fonts 5 and 8, page 2 has 8 and 11. The last page has no successor, so its /B is object
        // 15, the extra font appended after the loop.
        const std::string a = std::to_string(page + 2), b = std::to_string(i == 3 ? 15 : page + 5);
        o.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /A " + a +
                    " 0 R /B " + b + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        // /B is selected before /A, so the first font that the text of page 1 loads is object 8,
        // which is also page 2's /A. Order of use and order in the font dictionary therefore
        // differ.
        o.push_back(stream("", "BT /B 12 Tf 10 10 Td (x) Tj /A 12 Tf 10 30 Td (y) Tj ET"));
        o.push_back(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + names[i] + " >>");
    }
    o.push_back(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + names[4] + " >>");
    // Filled in last because kids is complete only now: "3 0 R 6 0 R 9 0 R 12 0 R ".
    o[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 4 >>";
    return pdf_of_objects(o);
}

// With the text colour engine off the first font loaded starts the walk;
// it numbers the rest as a walk run at once then would.
struct font_recorder {
    ZEP *p = ZEP_new();
    std::string data = fonts_pdf();
    int doc = -1;
    bool eager;
    std::vector<std::string> log;
    explicit font_recorder(bool at_once) : eager(at_once) {
        EXPECT_EQ(raised(p, [&] {
                      ZEP_create_memfile(p, "f.pdf", 0, data.data(), data.size(), "");
                      doc = ZEP_open_document(p, "f.pdf", 0, "engines={notextcolor novector}");
                  }),
                  0);
    }
    ~font_recorder() { ZEP_delete(p); }
    font_recorder(const font_recorder &) = delete;
    font_recorder &operator=(const font_recorder &) = delete;

    void text(int pageno) {
        EXPECT_EQ(raised(p, [&] {
                      const int page = ZEP_open_page(p, doc, pageno, "granularity=glyph");
                      int len = 0;
                      // The eager question comes after ZEP_get_text and not at the opening,
                      // because with these engines it is the font load that starts the walk. Asked
                      // earlier, it would begin the walk from another point than the lazy recorder
                      // does.
                      while (ZEP_get_text(p, page, &len)) {
                          // the whole walk right after the first font load
                          if (eager) ZEP_opath_get_number(p, doc, "length:fonts");
                          // The name is fetched through the id just reported, so the log shows
                          // that the id leads to the right font and not merely that two numbers
                          // match.
                          while (const zep_char_info *ci = ZEP_get_char_info(p, page))
                              log.push_back(std::string(1, static_cast<char>(ci->uv)) + " font " +
                                            std::to_string(ci->fontid) + " " +
                                            ZEP_opath_get_string(p, doc, "fonts[%d]/name", ci->fontid));
                      }
                      ZEP_close_page(p, page);
                  }),
                  0);
    }
    void all() {
        EXPECT_EQ(raised(p, [&] {
                      const int n = static_cast<int>(ZEP_opath_get_number(p, doc, "length:fonts"));
                      for (int i = 0; i < n; ++i) log.push_back(ZEP_opath_get_string(p, doc, "fonts[%d]/name", i));
                      for (int pg = 0; pg < 4; ++pg) {
                          const int k = static_cast<int>(ZEP_opath_get_number(p, doc, "length:pages[%d]/fonts", pg));
                          for (int i = 0; i < k; ++i)
                              log.push_back(std::to_string(pg) + ": " +
                                            ZEP_opath_get_string(p, doc, "pages[%d]/fonts[%d]/name", pg, i));
                      }
                  }),
                  0);
    }
};

TEST(DeferredResourceWalk, FontLoadStartsTheWalkDeferred) {
    // Covers reading in order, starting in the middle, starting at the last page, and reading one
    // page twice, where the second reading must not number its fonts again.
    const std::vector<std::vector<int>> orders = {{1, 2, 3, 4}, {3, 1, 4}, {4, 2}, {2, 2, 1}};
    for (const std::vector<int> &order : orders) {
        font_recorder eager(true), lazy(false);
        for (int pg : order) {
            eager.text(pg);
            lazy.text(pg);
        }
        eager.all();
        lazy.all();
        EXPECT_EQ(eager.log, lazy.log) << "first page " << order[0];
        // Two glyphs for each page read plus the five font names from all() are the least a sound
        // run can log: {3, 1, 4} gives 3 * 2 + 5 = 11. The page lists come on top.
        EXPECT_GE(lazy.log.size(), order.size() * 2 + 5) << "first page " << order[0];
    }
    // the first page is read without visiting any other
    font_recorder r(false);
    r.text(1);
    opath_rctx *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(r.p->docs[r.doc]->opath));
    ASSERT_NE(rctx, nullptr);
    EXPECT_EQ(rctx->walk_pending, 1);
    EXPECT_EQ(rctx->walk_next, 1);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(zep_opath_pg_slot(rctx, i + 1)->collected, 0) << i;
}

// A page without contents that shows its text in annotations, each with a
// font of its own: the walk that the first font starts covers the page's
// annotations too, so every annotation's font is found whichever engines
// are on.
TEST(DeferredResourceWalk, AnnotationsOfAPageWithoutContents) {
    std::vector<std::string> o(8);
    o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // The page has neither /Contents nor /Resources, so its fonts can be reached only through the
    // appearances of the two annotations.
    o[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R] >>";
    auto annot = [](int y, int ap) {
        // The rectangle is 200 wide and 30 high, the same size as the /BBox of the appearances, so
        // the text is shown unscaled.
        return "<< /Type /Annot /Subtype /FreeText /Rect [10 " + std::to_string(y) + " 210 " + std::to_string(y + 30) +
               "] /AP << /N " + std::to_string(ap) + " 0 R >> >>";
    };
    o[3] = annot(200, 6);
    o[4] = annot(100, 7);
    auto ap = [](int font, const char *text) {
        // Both appearances call their font /Helv, but one means object 8 and the other object 9.
        // The name has a meaning only within its own form's resources.
        return stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /Helv " +
                          std::to_string(font) + " 0 R >> >>",
                      std::string("q 0 0 200 30 re W n BT /Helv 12 Tf 2 10 Td (") + text + ") Tj ET Q");
    };
    o[5] = ap(8, "First");
    o[6] = ap(9, "Second");
    o[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    const std::string data = pdf_of_objects(o);
    for (const char *engines : {"", "engines={noimage}", "engines={notextcolor noimage}", "engines={novector noimage}"}) {
        for (const char *gran : {"granularity=glyph", "granularity=page"}) {
            SCOPED_TRACE(std::string(engines) + " " + gran);
            ZEP *p = ZEP_new();
            std::string text, msg;
            EXPECT_EQ(raised(p, [&] {
                          ZEP_set_option(p, "outputformat=utf8");
                          ZEP_create_memfile(p, "a.pdf", 0, data.data(), data.size(), "");
                          const int doc = ZEP_open_document(p, "a.pdf", 0, engines);
                          // Within the lambda a failed ASSERT leaves just the lambda. The test
                          // carries on, the searches below fail on the empty text, and the handle
                          // is still deleted.
                          ASSERT_GE(doc, 0);
                          const int page = ZEP_open_page(p, doc, 1, gran);
                          ASSERT_GE(page, 0);
                          int len = 0;
                          while (const char *t = ZEP_get_text(p, page, &len)) text.append(t, static_cast<size_t>(len));
                          ZEP_close_page(p, page);
                          ZEP_close_document(p, doc);
                      }, &msg),
                      0)
                << msg;
            EXPECT_NE(text.find("First"), std::string::npos) << text;
            EXPECT_NE(text.find("Second"), std::string::npos) << text;
            ZEP_delete(p);
        }
    }
}

// Six pages where the content loop numbers a page itself where it can and
// hands it to the walk where the walk reads otherwise: a tiling pattern
// (entered by the walk), an inline image, a form, an annotation's
// appearance, an XObject without subtype that ends a page's walk with an
// error, colour operators the loop skips with the text colour engine off.
std::string handover_pdf() {
    std::vector<std::string> o(27);
    o[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    o[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 >>";
    const std::string res = "/Resources << /Font << /F1 20 0 R /F2 21 0 R /F3 22 0 R /F4 23 0 R /F5 24 0 R "
                            "/F6 25 0 R >> /ColorSpace << /Sep 15 0 R >> /Pattern << /P0 17 0 R >> "
                            "/XObject << /Fm 27 0 R /Bad 26 0 R >> >>";
    // Page i is object 3 + i and its content object 9 + i. The pages share one resource
    // dictionary, so what tells them apart is which entries their content uses. Only page 4 (i ==
    // 3) has the annotation.
    for (int i = 0; i < 6; ++i)
        o[2 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + res + " /Contents " +
                   std::to_string(9 + i) + " 0 R" + (i == 3 ? " /Annots [18 0 R]" : "") + " >>";
    o[8] = stream("", "BT /F1 12 Tf 10 10 Td (a) Tj ET");
    // The pattern paints with /F6, which the content of this page never selects itself. The font
    // belongs to the page only for a reader that enters the pattern.
    o[9] = stream("", "0.5 g BT /F2 12 Tf 10 10 Td (b) Tj ET /Sep cs 1 sc BT /F1 12 Tf 10 30 Td (c) Tj ET "
                      "/Pattern cs /P0 scn 0 0 50 50 re f BT /F5 12 Tf 10 50 Td (d) Tj ET");
    // One pixel of 8 bits needs exactly one data byte, the x between ID and EI. The text after the
    // image shows whether reading resumes at the right place.
    o[10] = stream("", "1 0 0 rg BT /F3 12 Tf 10 10 Td (e) Tj ET BI /W 1 /H 1 /CS /G /BPC 8 ID x EI "
                       "BT /F6 12 Tf 10 30 Td (g) Tj ET");
    // The Separation stroke space and DeviceCMYK come after the last text of the content, so a
    // page closed after its two glyph runs has not yet reached them.
    o[11] = stream("", "0 0 1 rg BT /F4 12 Tf 10 10 Td (h) Tj /F2 12 Tf 10 30 Td (i) Tj ET /Sep CS 0.2 SC 0 0 1 1 k");
    // The rg and /F5 after /Bad come after the point where the walk of this page ends, although
    // the text (k) there is still read. Numbering and text extraction part ways here.
    o[12] = stream("", "BT /F1 12 Tf 10 10 Td (j) Tj ET /Bad Do 0 1 0 rg BT /F5 12 Tf 10 30 Td (k) Tj ET");
    o[13] = stream("", "/Fm Do BT /F5 12 Tf 10 10 Td (l) Tj /F6 12 Tf (m) Tj ET");
    o[14] = "[/Separation /Spot /DeviceCMYK 16 0 R]";
    o[15] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>";
    o[16] = stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                   "/Resources << /Font << /F6 25 0 R >> >>",
                   "BT /F6 5 Tf (p) Tj ET 0 0 5 5 re f");
    o[17] = "<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N 19 0 R >> >>";
    o[18] = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F4 23 0 R >> "
                   "/ColorSpace << /C [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >> >>",
                   "/C cs 0 0 1 sc BT /F4 10 Tf 5 5 Td (n) Tj ET");
    const char *const fonts[] = {"Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Bold",
                                 "Courier-Bold"};
    for (int i = 0; i < 6; ++i)
        o[19 + i] = std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + fonts[i] + " >>";
    // Leaves out /Subtype on purpose: this is the XObject /Bad that page 5 invokes.
    o[25] = stream("/Type /XObject /BBox [0 0 10 10]", "0 0 5 5 re f");
    o[26] = stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F3 22 0 R >> >>",
                   "BT /F3 9 Tf 10 90 Td (f) Tj ET");
    return pdf_of_objects(o);
}

// Reads pages and the numbering through the interface; logged: with a log
// on, under which every page is the walk's.
struct handover_recorder {
    ZEP *p = ZEP_new();
    std::string data = handover_pdf();
    int doc = -1;
    std::vector<std::string> log;
    handover_recorder(const char *docopts, bool logged) {
        EXPECT_EQ(raised(p, [&] {
                      // Set before the document is created and opened, so that it already holds
                      // for the first page.
                      if (logged)
                          ZEP_set_option(p, ("logging={filename={" + ::testing::TempDir() +
                                             "/handover.log} classes={api=0 warning=1}}")
                                                .c_str());
                      ZEP_create_memfile(p, "h.pdf", 0, data.data(), data.size(), "");
                      doc = ZEP_open_document(p, "h.pdf", 0, docopts);
                  }),
                  0);
    }
    ~handover_recorder() { ZEP_delete(p); }
    handover_recorder(const handover_recorder &) = delete;
    handover_recorder &operator=(const handover_recorder &) = delete;

    // glyphs: how many glyph runs to read before the page closes (-1 all)
    void text(int pageno, int glyphs = -1) {
        std::string msg;
        EXPECT_EQ(raised(p, [&] {
                      const int page = ZEP_open_page(p, doc, pageno, "granularity=glyph");
                      int len = 0;
                      // n counts up from 0, so -1 is never met and the text decides when to stop.
                      // With glyphs = 1 the limit is tested before the second ZEP_get_text, so
                      // exactly one run is fetched. The figure logged after "cs" is the glyph's
                      // colorid as reported, not a colour space id.
                      for (int n = 0; n != glyphs && ZEP_get_text(p, page, &len); ++n)
                          while (const zep_char_info *ci = ZEP_get_char_info(p, page))
                              log.push_back(std::string(1, static_cast<char>(ci->uv)) + " font " +
                                            std::to_string(ci->fontid) + " cs " + std::to_string(ci->colorid));
                      ZEP_close_page(p, page);
                  }, &msg),
                  0)
            << msg;
    }
    void all() {
        std::string msg;
        EXPECT_EQ(raised(p, [&] {
                      // a resource by its name, or by its object where it has none
                      auto value = [&](const std::string &path) {
                          // Type 4 is a string. A resource without such a name is logged by its
                          // object id instead, so that two unnamed resources in swapped order
                          // still make the logs differ.
                          if (ZEP_opath_get_number(p, doc, "type:%s/name", path.c_str()) == 4)
                              return std::string(ZEP_opath_get_string(p, doc, "%s/name", path.c_str()));
                          return std::to_string(
                              static_cast<long>(ZEP_opath_get_number(p, doc, "opathid:%s", path.c_str())));
                      };
                      for (const char *kind : {"fonts", "colorspaces", "patterns", "templates", "images"}) {
                          const int n = static_cast<int>(ZEP_opath_get_number(p, doc, "length:%s", kind));
                          log.push_back(std::string(kind) + " " + std::to_string(n));
                          for (int i = 0; i < n; ++i)
                              log.push_back(value(std::string(kind) + "[" + std::to_string(i) + "]"));
                          for (int pg = 0; pg < 6; ++pg) {
                              const int k = static_cast<int>(
                                  ZEP_opath_get_number(p, doc, "length:pages[%d]/%s", pg, kind));
                              // One line for each page and kind, such as "0: " followed by the
                              // values in list order. An empty list still leaves its line, so a
                              // resource credited to the wrong page shows up.
                              std::string list = std::to_string(pg) + ":";
                              for (int i = 0; i < k; ++i)
                                  list += " " + value("pages[" + std::to_string(pg) + "]/" + kind + "[" +
                                                      std::to_string(i) + "]");
                              log.push_back(list);
                          }
                      }
                  }, &msg),
                  0)
            << msg;
    }
};

TEST(DeferredResourceWalk, ContentLoopNumbersAsTheWalk) {
    struct step {
        int page, glyphs;
    };
    // The third order leaves pages 3 and 6 unread. They are numbered only by the questions in
    // all(), after page 5 was closed part way through.
    const std::vector<std::vector<step>> orders = {
        {{1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}},
        // a page closed early, then read again
        {{1, -1}, {2, 1}, {2, -1}, {3, 1}, {4, 2}, {6, -1}, {5, -1}},
        {{1, -1}, {4, -1}, {5, 1}, {2, -1}},
    };
    // without text colour and images the loop skips colour operators
    for (const char *docopts : {"", "engines={notextcolor novector}", "engines={notextcolor novector noimage}"})
        for (size_t k = 0; k < orders.size(); ++k) {
            SCOPED_TRACE(std::string(docopts) + " order " + std::to_string(k));
            // The same document and options, with logging as the only difference: it leaves the
            // numbering in walked to the walk, while folded may number pages in the content loop.
            handover_recorder walked(docopts, true), folded(docopts, false);
            for (const step &s : orders[k]) {
                walked.text(s.page, s.glyphs);
                folded.text(s.page, s.glyphs);
            }
            walked.all();
            folded.all();
            EXPECT_EQ(walked.log, folded.log);
            // Five kinds with one count and six page lists each make 35 lines even for an empty
            // document, so the bound also asks for resources or glyphs in the log.
            EXPECT_GT(folded.log.size(), 40u);
        }
}

TEST(DeferredResourceWalk, ContentLoopNumbersTheNextPage) {
    // glyph by glyph without the text colour and image engines nothing
    // reads the page at the open
    handover_recorder r("engines={notextcolor novector noimage}", false);
    r.text(1);
    opath_rctx *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(r.p->docs[r.doc]->opath));
    ASSERT_NE(rctx, nullptr);
    int page = -1;
    ASSERT_EQ(raised(r.p, [&] { page = ZEP_open_page(r.p, r.doc, 4, "granularity=glyph"); }), 0);
    // Opening page 4 has brought the marker from 1 to 3: pages 2 and 3 are numbered because their
    // ids come first, while page 4 is left to the content loop. fold_state 1 marks that as under
    // way.
    EXPECT_EQ(rctx->walk_next, 3);
    EXPECT_EQ(rctx->fold_state, 1);
    EXPECT_EQ(zep_opath_pg_slot(rctx, 4)->collected, 0);
    ASSERT_EQ(raised(r.p, [&] {
                  int len = 0;
                  // The text is of no interest. The calls are made until nothing is left because
                  // reading the content is what numbers the page, and the state below holds only
                  // once its end is reached.
                  while (ZEP_get_text(r.p, page, &len)) {
                  }
              }),
              0);
    // read to its end by the loop, the annotation's resources included
    EXPECT_EQ(rctx->walk_next, 4);
    EXPECT_EQ(rctx->fold_state, 0);
    // The content of page 4 uses /F4 and /F2, hence at least two fonts; the annotation uses /F4
    // again. A page without a manager counts as 0, so the check fails cleanly where a null pointer
    // would otherwise be passed on.
    EXPECT_GE(zep_opath_pg_slot(rctx, 4)->pgmgr ? zep_opath_pg_rsrc_size(zep_opath_pg_slot(rctx, 4)->pgmgr, OPATH_RES_FN) : 0, 2);
    EXPECT_EQ(raised(r.p, [&] { ZEP_close_page(r.p, page); }), 0);
}

}  // namespace
