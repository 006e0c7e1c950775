// Pages of the content parser over builder files read through the import
// object's source and streams: levels and their end tokens, resources by
// name, shared resources, the nesting limit and budget, the page going on
// after a bad instruction, implicit colour space and origins.
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_nav.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/pgx_pages.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

const pgx_token PGX_TOK_w = zep_pgx_scn_str2token("w");
const pgx_token PGX_TOK_gs = zep_pgx_scn_str2token("gs");

std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}
std::string form(const std::string &data, const std::string &resources = "") {
    return stream_obj("/Type /XObject /Subtype /Form /BBox [0 0 1 1]" +
                          (resources.empty() ? "" : " /Resources " + resources),
                      data);
}

// A document: catalog 1, page tree 2, pages from 3 on, further objects at
// the numbers given (from 20 on, say).
struct doc_builder {
    pdf_fixture f;
    std::vector<int> pages;
    doc_builder() {
        f.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    }
    // a page with its contents stream (object 10 + page index) and the
    // Resources text given (empty: none)
    void page(const std::string &content, const std::string &resources = "") {
        const int n = static_cast<int>(pages.size());
        const int id = 3 + n, cid = 10 + n;
        f.put(cid, stream_obj("", content));
        f.put(id, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(cid) + " 0 R" +
                      (resources.empty() ? "" : " /Resources " + resources) + " >>");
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

class PageLevels : public core_fixture {
protected:
    void SetUp() override { zep_pgx_register_errtab(core); }

    std::unique_ptr<imx_opened> doc;
    std::vector<imx_page> pages;
    void open(doc_builder &b) {
        doc = std::make_unique<imx_opened>(core, b.build());
        ASSERT_EQ(doc->err, 0) << doc->msg;
        pages = pgx_test::pages_of(*doc);
    }
    imx_object *imx() { return *doc; }

    pgx_page *open_page(size_t i) {
        pgx_page *page = nullptr;
        int err = raised(core, [&] { page = zep_pgx_page_new(imx(), &pages.at(i)); });
        EXPECT_EQ(err, 0) << zep_bas_get_errmsg(core);
        return page;
    }

    // The page to its end: operators by name, "{" for a level entered on Do
    // (or on scn with patterns), "}" for its end, "!n" for an entry that
    // failed, "." for the end of the page.
    std::string trace(pgx_page *page, bool patterns = false, int limit = 100000) {
        std::string out;
        for (int n = 0; n < limit; ++n) {
            pgx_token t = zep_pgx_page_get_instr(page);
            if (t == PGX_TOK_EOF) return out + ".";
            if (t == PGX_TOK_LEVEL_END) {
                out += "} ";
                continue;
            }
            out += std::string(op_table[t].name) + " ";
            int entered = 0;
            int err = raised(core, [&] {
                if (t == PGX_TOK_Do) entered = zep_pgx_page_enter_xobj(page, nullptr, nullptr) == PGX_XOBJ_FORM;
                if (patterns && t == PGX_TOK_scn) {
                    const int before = page->level;
                    zep_pgx_page_enter_pattern(page, nullptr);
                    entered = page->level > before;
                }
            });
            if (err) out += "!" + std::to_string(err) + " ";
            if (entered) out += "{ ";
        }
        return out + "...";
    }
    std::string trace_page(size_t i, bool patterns = false) {
        pgx_page *page = open_page(i);
        if (!page) return "<none>";
        std::string out = trace(page, patterns);
        zep_pgx_page_delete(page);
        return out;
    }
};

TEST_F(PageLevels, FormsEnterAndEndInOrder) {
    doc_builder b;
    b.page("q /F1 Do Q 1 w", "<< /XObject << /F1 20 0 R >> >>");
    b.put(20, form("0 0 m /F2 Do", "<< /XObject << /F2 21 0 R >> >>"));
    b.put(21, form("(x) Tj"));
    b.page("/Im Do /None Do 2 w", "<< /XObject << /Im 22 0 R >> >>");
    b.put(22, stream_obj("/Subtype /Image /Width 1 /Height 1", "x"));
    open(b);
    EXPECT_EQ(trace_page(0), "q Do { m Do { Tj } } Q w .");
    EXPECT_EQ(trace_page(1), "Do Do w .");
}

// Forms too large for the page to keep are read from the file at every
// entry; the decoding streams of the import object serve either way.
TEST_F(PageLevels, CompressedAndLargeForms) {
    std::string big;
    long repeats = 0;
    for (; big.size() < 300 * 1024; ++repeats) big += "0 0 m 1 1 l\n";
    big += "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI";
    const std::string z = codec::zlib(big);
    doc_builder b;
    b.page("/Big Do /Big Do /Small Do", "<< /XObject << /Big 20 0 R /Small 21 0 R >> >>");
    b.put(20, stream_obj("/Subtype /Form /Filter /FlateDecode", z));
    b.put(21, stream_obj("/Subtype /Form /Filter /FlateDecode", codec::zlib("1 w 2 w")));
    open(b);
    pgx_page *page = open_page(0);
    ASSERT_NE(page, nullptr);
    long lines = 0;
    std::string shape;
    std::vector<imx_fileloc> images;
    for (int n = 0; n < 1000000; ++n) {
        pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) break;
        if (t == PGX_TOK_Do) {
            EXPECT_EQ(zep_pgx_page_enter_xobj(page, nullptr, nullptr), PGX_XOBJ_FORM);
            shape += "{";
        }
        if (t == PGX_TOK_LEVEL_END) shape += "}";
        if (t == PGX_TOK_BI) images.push_back(zep_pgx_page_locval(page, 0));
        if (t == PGX_TOK_w) shape += "w";
        if (t != PGX_TOK_Do && t != PGX_TOK_LEVEL_END && t != PGX_TOK_BI && t != PGX_TOK_w) ++lines;
    }
    zep_pgx_page_delete(page);
    EXPECT_EQ(shape, "{}{}{ww}");
    EXPECT_EQ(lines, 2 * 2 * repeats);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(zep_imx_src_equ_loc(&images[0], &images[1]));
}

TEST_F(PageLevels, NoContentsNoPage) {
    doc_builder b;
    b.put(3, "<< /Type /Page /Parent 2 0 R >>");
    b.pages.push_back(3);
    b.put(4, "<< /Type /Page /Parent 2 0 R /Contents [] >>");
    b.pages.push_back(4);
    b.put(5, "<< /Type /Page /Parent 2 0 R /Contents 30 0 R >>");
    b.pages.push_back(5);
    b.put(30, stream_obj("/Filter /NoSuchFilter", "abc"));
    b.put(6, "<< /Type /Page /Parent 2 0 R /Contents [31 0 R 32 0 R] >>");
    b.pages.push_back(6);
    b.put(31, stream_obj("", "1 0 0"));
    b.put(32, stream_obj("", "RG"));
    open(b);
    EXPECT_EQ(zep_pgx_page_new(imx(), &pages[0]), nullptr);
    EXPECT_EQ(zep_pgx_page_new(imx(), &pages[1]), nullptr);
    EXPECT_EQ(raised(core, [&] { zep_pgx_page_new(imx(), &pages[2]); }), PGX_E_UNSUPPORTED_FILTER);
    EXPECT_EQ(trace_page(3), "RG .");  // the parts are read as one stream
}

// One bad instruction costs only itself, at page level and in a form; an
// input that cannot be read further ends its level.
TEST_F(PageLevels, GoesOnAfterABadInstruction) {
    log_file log(core, "warning=1");
    doc_builder b;
    b.page("BT (abc) TJ 1 0 0 RG ET /F Do 1 ] 2 w >> 3 w /a#zz 4 w", "<< /XObject << /F 20 0 R >> >>");
    b.put(20, form("1 2 re (a) cs 5 w"));
    b.page("/B Do 6 w", "<< /XObject << /B 21 0 R >> >>");
    b.put(21, stream_obj("/Subtype /Form /Filter /FlateDecode", "this is not deflated data at all"));
    open(b);
    EXPECT_EQ(trace_page(0), "BT RG ET Do { w } w w w .");
    EXPECT_EQ(trace_page(1), "Do { } w .");  // the bad stream is read once, not forever
    const std::string text = log.text();
    for (const char *n : {"6522", "4302", "6420", "6500", "6516"})
        EXPECT_NE(text.find(std::string("[Warning message ") + n), std::string::npos) << n;
}

// A chain of forms, each drawing the next: 49 entries, the 50th is refused
// with PGX_E_NESTING_LIMIT and the page goes on; the rejected stream leaves
// nothing open (the leak check of the sanitizer build sees it otherwise).
TEST_F(PageLevels, NestingLimit) {
    doc_builder b;
    b.page("/F Do 9 w", "<< /XObject << /F 20 0 R >> >>");
    for (int i = 0; i < 60; ++i)
        b.put(20 + i, form("/F Do 1 w", "<< /XObject << /F " + std::to_string(21 + i) + " 0 R >> >>"));
    open(b);
    pgx_page *page = open_page(0);
    ASSERT_NE(page, nullptr);
    int entered = 0, refused = 0, deepest = 0, widths = 0;
    std::string msg;
    for (int n = 0; n < 1000; ++n) {
        pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) break;
        deepest = std::max(deepest, page->level);
        if (t == PGX_TOK_w) ++widths;
        if (t != PGX_TOK_Do) continue;
        int err = raised(core, [&] { entered += zep_pgx_page_enter_xobj(page, nullptr, nullptr) == 1; }, &msg);
        if (err == PGX_E_NESTING_LIMIT) ++refused;
    }
    EXPECT_EQ(entered, 49);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(deepest, 49);
    EXPECT_EQ(widths, 50);
    EXPECT_NE(msg.find("nesting limit (50)"), std::string::npos) << msg;
    zep_pgx_page_delete(page);
}

// A form or pattern already being read is not entered again (a warning, no
// error): a form that draws itself, and two that draw each other, are read
// once each and the page goes on.
TEST_F(PageLevels, FormOnTheStackIsNotEnteredAgain) {
    struct row {
        const char *name;
        std::map<int, std::string> forms;
        const char *trace;
    } rows[] = {
        {"itself", {{20, form("/F Do 1 w", "<< /XObject << /F 20 0 R >> >>")}}, "Do { Do w } w ."},
        {"each other",
         {{20, form("/G Do 1 w", "<< /XObject << /G 21 0 R >> >>")},
          {21, form("/F Do 2 w", "<< /XObject << /F 20 0 R >> >>")}},
         "Do { Do { Do w } w } w ."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        log_file log(core, "warning=1");
        doc_builder b;
        b.page("/F Do 9 w", "<< /XObject << /F 20 0 R >> >>");
        for (const auto &[num, body] : r.forms) b.put(num, body);
        open(b);
        EXPECT_EQ(trace_page(0), r.trace);
        EXPECT_NE(log.text().find("[Warning message 6364"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("Object 20 draws itself"), std::string::npos) << log.text();
    }
}

// 30 levels of forms, each drawing the next twice: 2^30 entries without a
// budget; with it the page ends after a few instructions per entry, every
// entry past it refused. The work is counted in instructions read, which a
// busy machine does not stretch as it does a clock.
TEST_F(PageLevels, EntryBudgetKeepsDoublingFormsLinear) {
    doc_builder b;
    b.page("/F0 Do", "<< /XObject << /F0 100 0 R >> >>");
    for (int i = 0; i < 30; ++i) {
        const std::string next = "/F" + std::to_string(i + 1);
        const std::string body = i == 29 ? "0 0 1 1 re f" : next + " Do " + next + " Do";
        b.put(100 + i, form(body, "<< /XObject << " + next + " " + std::to_string(101 + i) + " 0 R >> >>"));
    }
    open(b);
    pgx_page *page = open_page(0);
    ASSERT_NE(page, nullptr);
    int64_t entered = 0, refused = 0, read = 0;
    bool ended = false;
    for (; read < 10000000; ++read) {
        pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) {
            ended = true;
            break;
        }
        if (t != PGX_TOK_Do) continue;
        int err = raised(core, [&] { entered += zep_pgx_page_enter_xobj(page, nullptr, nullptr) == 1; });
        if (err == PGX_E_NESTING_LIMIT) ++refused;
    }
    zep_pgx_page_delete(page);
    EXPECT_TRUE(ended);
    EXPECT_EQ(entered, PGX_ENTRY_BUDGET);
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 100);
    // two draws and an end per form entered, and the leaves' paint
    EXPECT_LT(read, 4 * int64_t{PGX_ENTRY_BUDGET}) << read;
}

TEST_F(PageLevels, ResourcesByName) {
    log_file log(core, "warning=1");
    doc_builder b;
    // ColorSpace through a reference, a null entry, a value by reference
    b.page("0 w", "<< /ColorSpace 20 0 R /Font << /F1 21 0 R /F2 null /F3 99 0 R >> /ExtGState 7 >>");
    b.put(20, "<< /CS1 /DeviceRGB /CS0 [/Indexed /DeviceGray 1 <00FF>] >>");
    b.put(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.page("0 w", "<< /Font << /F1 21 0 R >> >>");
    b.page("0 w");
    open(b);
    struct row {
        size_t page;
        int category;
        const char *name;
        bool found;
        int warned;       // PGX_E_RESOURCE_NOT_FOUND warnings added
        int token;        // the source's token on success
        const char *err;  // raised instead
    };
    const row rows[] = {
        {0, PGX_RES_COLORSPACE, "CS1", true, 0, IMX_TK_NAME, nullptr},
        {0, PGX_RES_COLORSPACE, "CS0", true, 0, IMX_TK_ARRAY_BEGIN, nullptr},
        {0, PGX_RES_COLORSPACE, "CS2", false, 1, 0, nullptr},
        {0, PGX_RES_COLORSPACE, "DefaultRGB", false, 0, 0, nullptr},
        {0, PGX_RES_FONT, "F1", true, 0, IMX_TK_DICT_BEGIN, nullptr},
        {0, PGX_RES_FONT, "F2", false, 1, 0, nullptr},  // null: no entry
        {0, PGX_RES_FONT, "F3", false, 1, 0, nullptr},  // missing object: null
        {0, PGX_RES_EXTGSTATE, "GS0", false, 0, 0, "4354"},
        {1, PGX_RES_COLORSPACE, "DefaultGray", false, 0, 0, nullptr},  // no ColorSpace: silent
        {1, PGX_RES_PATTERN, "P0", false, 1, 0, nullptr},
        {2, PGX_RES_COLORSPACE, "DefaultRGB", false, 1, 0, nullptr},  // no Resources at all
    };
    auto warnings = [&] {
        std::string t = log.text();
        int n = 0;
        for (size_t p = t.find("[Warning message 6350"); p != std::string::npos;
             p = t.find("[Warning message 6350", p + 1))
            ++n;
        return n;
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        pgx_page *page = open_page(r.page);
        ASSERT_NE(page, nullptr);
        zep_pgx_page_get_instr(page);
        const int before = warnings();
        int index = -1;
        const int err = raised(core, [&] { index = zep_pgx_page_goto_res(page, r.category, r.name); });
        if (r.err) {
            EXPECT_EQ(std::to_string(err), r.err);
        } else {
            EXPECT_EQ(err, 0) << zep_bas_get_errmsg(core);
            EXPECT_EQ(index >= 0, r.found);
            if (r.found) {
                EXPECT_EQ(zep_imx_src_ctok(imx()), r.token);
            }
            EXPECT_EQ(warnings() - before, r.warned);
        }
        zep_pgx_page_delete(page);
    }
}

// Pages that share one Resources dictionary read its name tables once;
// a page with other resources keeps its own record.
TEST_F(PageLevels, SharedResourcesBuiltOnce) {
    log_file log(core, "pgxpage=5");
    doc_builder b;
    b.page("/F1 Do", "20 0 R");
    b.page("/F1 Do", "20 0 R");
    b.page("/F1 Do", "<< /XObject << /F1 21 0 R >> >>");
    b.put(20, "<< /XObject << /F1 21 0 R >> >>");
    b.put(21, form("1 w"));
    open(b);
    EXPECT_EQ(trace_page(0), "Do { w } .");
    EXPECT_EQ(trace_page(1), "Do { w } .");
    EXPECT_EQ(trace_page(2), "Do { w } .");
    const std::string text = log.text();
    int built = 0;
    for (size_t p = text.find("set resource 'F1'"); p != std::string::npos; p = text.find("set resource 'F1'", p + 1))
        ++built;
    EXPECT_EQ(built, 2);  // once for the shared dictionary, once for page 3's own
    auto *pctx = static_cast<pgx_pctx *>(imx()->pctx);
    ASSERT_NE(pctx, nullptr);
    ASSERT_NE(pctx->shared, nullptr);
    EXPECT_NE(pctx->shared->table[PGX_RES_DO_XOBJECT], nullptr);
}

// The binding installs the context pair: the context is made with the
// source and deleted with it (the leak check sees a context left behind).
TEST_F(PageLevels, ContextLivesWithTheSource) {
    doc_builder b;
    b.page("1 w");
    imx_on_bytes d(core, b.build(), src_kind::memfile);
    zep_pgx_bind_imx(d.imx);
    void *made = d.imx->pctx;
    EXPECT_NE(made, nullptr);
    ASSERT_EQ(raised(core, [&] { zep_imx_init_source(d.imx, "", 2); }), 0);
    EXPECT_EQ(d.imx->pctx, made);
    zep_imx_src_delete(d.imx);
    EXPECT_EQ(d.imx->pctx, nullptr);
}

TEST_F(PageLevels, XObjectKinds) {
    doc_builder b;
    b.page("/Fm Do /Im Do /PS Do /Bad Do /Gone Do",
           "<< /XObject << /Fm 20 0 R /Im 21 0 R /PS 22 0 R /Bad 23 0 R >> >>");
    b.put(20, form("1 w"));
    b.put(21, stream_obj("/Subtype /Image", "x"));
    b.put(22, stream_obj("/Subtype /PS", "x"));
    b.put(23, stream_obj("/Type /XObject", "x"));
    open(b);
    pgx_page *page = open_page(0);
    ASSERT_NE(page, nullptr);
    const int want[] = {PGX_XOBJ_FORM, PGX_XOBJ_IMAGE, PGX_XOBJ_OTHER, -IMX_E_PDF_FORMAT_ERROR, PGX_XOBJ_OTHER};
    for (int w : want) {
        ASSERT_EQ(zep_pgx_page_get_instr(page), PGX_TOK_Do);
        int type = 0;
        const int err = raised(core, [&] { type = zep_pgx_page_get_xobj_type(page); });
        EXPECT_EQ(err ? -err : type, w) << zep_pgx_page_cptr(page, 0);
    }
    zep_pgx_page_delete(page);

    // the object-path caller: a location given, the XObject's location out
    page = open_page(0);
    ASSERT_EQ(zep_pgx_page_get_instr(page), PGX_TOK_Do);
    ASSERT_GE(zep_pgx_page_goto_res(page, PGX_RES_DO_XOBJECT, "Fm"), 0);
    imx_fileloc at, out;
    zep_imx_src_get_loc(imx(), &at);
    EXPECT_EQ(zep_pgx_page_enter_xobj(page, &at, &out), PGX_XOBJ_FORM);
    EXPECT_TRUE(zep_imx_src_equ_loc(&at, &out));
    EXPECT_EQ(trace(page), "w } Do Do Do !4302 Do .");
    zep_pgx_page_delete(page);
}

// The same inline image reached twice through a form becomes one in-memory
// object of the source.
TEST_F(PageLevels, InlineImageInAFormCopiedOnce) {
    doc_builder b;
    b.page("/F Do /F Do", "<< /XObject << /F 20 0 R >> >>");
    b.put(20, form("BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI"));
    open(b);
    pgx_page *page = open_page(0);
    ASSERT_NE(page, nullptr);
    std::vector<imx_fileloc> images;
    for (int n = 0; n < 100; ++n) {
        pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) break;
        if (t == PGX_TOK_Do) zep_pgx_page_enter_xobj(page, nullptr, nullptr);
        if (t == PGX_TOK_BI) {
            ASSERT_EQ(zep_pgx_page_type(page, 0), PGX_TOK_LOCATION);
            images.push_back(zep_pgx_page_locval(page, 0));
        }
    }
    zep_pgx_page_delete(page);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].fl_type & IMX_FL_TYPEMASK, IMX_MODE_MEMOBJ);
    EXPECT_TRUE(zep_imx_src_equ_loc(&images[0], &images[1]));
    // the source reads the image as a stream dictionary
    zep_imx_src_set_loc(imx(), &images[0]);
    ASSERT_TRUE(zep_imx_src_search_dict(imx(), "Length"));
    EXPECT_EQ(zep_imx_src_ival(imx()), 4);
}

TEST_F(PageLevels, ImplicitColourSpaceAcrossLevels) {
    doc_builder b;
    const std::string res = "<< /XObject << /F 20 0 R >> >>";
    b.page("0 g /F Do", res);           // the form inherits the explicit fill
    b.page("/F Do", res);               // the form fills implicitly
    b.page("0 0 m 1 1 l S", res);       // the page strokes implicitly
    b.page("0 G q /F Do Q 1 w", res);   // a stroke colour does not cover a fill
    // what one form set is gone in the next (whose parser may be the first's)
    b.page("/S Do /F Do", "<< /XObject << /F 20 0 R /S 21 0 R >> >>");
    b.put(20, form("0 0 1 1 re f"));
    b.put(21, form("0 g q"));
    open(b);
    const bool want[] = {false, true, true, true, true};
    for (size_t i = 0; i < 5; ++i) {
        pgx_page *page = open_page(i);
        ASSERT_NE(page, nullptr);
        trace(page);
        EXPECT_EQ(zep_pgx_page_get_implicit_cs(page), want[i]) << i;
        zep_pgx_page_unset_implicit_cs(page);
        EXPECT_FALSE(zep_pgx_page_get_implicit_cs(page));
        zep_pgx_page_delete(page);
    }
}

// Origins: a pattern inside a form inside a pattern carries the
// pattern-ancestor flag at every level above the first pattern; the first
// kind set wins; a transparency group is kind 3.
TEST_F(PageLevels, OriginsAndPatternAncestor) {
    doc_builder b;
    b.page("/P1 scn 0 w /GS gs", "<< /Pattern << /P1 20 0 R >> /ExtGState << /GS 23 0 R >> >>");
    b.put(20, stream_obj("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                         "/Resources << /XObject << /F 21 0 R >> >>",
                         "1 w /F Do"));
    b.put(21, form("2 w /P2 scn", "<< /Pattern << /P2 22 0 R >> >>"));
    b.put(22, stream_obj("/PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << >>", "3 w"));
    b.put(23, "<< /SMask << /G 24 0 R >> >>");
    b.put(24, form("4 w"));
    open(b);
    pgx_page *page = open_page(0);
    ASSERT_NE(page, nullptr);
    std::string seen;
    for (int n = 0; n < 100; ++n) {
        pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) break;
        if (t == PGX_TOK_w) {
            seen += std::to_string(page->level) + ":" + std::to_string(zep_pgx_page_origin_get(page)) +
                    (zep_pgx_page_origin_get_pattern_ancestor(page) ? "p " : " ");
        }
        if (t == PGX_TOK_scn) zep_pgx_page_enter_pattern(page, nullptr);
        if (t == PGX_TOK_Do) zep_pgx_page_enter_xobj(page, nullptr, nullptr);
        if (t == PGX_TOK_gs) {  // the engine positions the source at the group
            ASSERT_GE(zep_pgx_page_goto_res(page, PGX_RES_EXTGSTATE, "GS"), 0);
            ASSERT_EQ(zep_imx_src_goto_path(imx(), "SMask/G"), 1);
            EXPECT_EQ(zep_pgx_page_enter_gstate_form_xobj(page), PGX_XOBJ_FORM);
        }
    }
    zep_pgx_page_delete(page);
    EXPECT_EQ(seen, "1:2p 2:2p 3:2p 0:0 1:3 ");

    // an annotation's stream: kind 1 stays at the levels above it
    page = open_page(0);
    zep_pgx_page_origin_track(page, PGX_ORIGIN_ANNOTATION);
    zep_pgx_page_origin_track(page, PGX_ORIGIN_GROUP);
    EXPECT_EQ(zep_pgx_page_origin_get(page), PGX_ORIGIN_ANNOTATION);
    ASSERT_EQ(zep_pgx_page_get_instr(page), PGX_TOK_scn);
    zep_pgx_page_enter_pattern(page, nullptr);
    EXPECT_EQ(zep_pgx_page_origin_get(page), PGX_ORIGIN_ANNOTATION);
    EXPECT_TRUE(zep_pgx_page_origin_get_pattern_ancestor(page));
    zep_pgx_page_delete(page);
}

TEST_F(PageLevels, PatternErrors) {
    doc_builder b;
    b.page("scn /Nope scn /P scn 1 w", "<< /Pattern << /P 20 0 R >> >>");
    b.put(20, stream_obj("/PatternType 1 /BBox [0 0 1 1]", "2 w"));  // no Resources
    open(b);
    EXPECT_EQ(trace_page(0, true), "scn !4302 scn !4302 scn !4302 w .");
}

}  // namespace
