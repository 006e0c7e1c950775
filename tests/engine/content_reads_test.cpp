// How often a page's content is read when a client takes the whole page's
// text at glyph granularity: the object path's resource walk reads each page
// and each form once, the extraction once more, whatever engines are on. The
// image engine acts as off, so it must not make page open run the content
// loop, and a parser the loop did not read is not started again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zep.h"
#include "engine/zep_object.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

std::string stream(const std::string &data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages sharing resources: text, an image and a form with text of its
// own on each.
std::string two_page_pdf() {
    const std::string res = "/Resources << /Font << /F1 5 0 R >> /XObject << /Im 6 0 R /Fm 7 0 R >> >>";
    const std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET q 50 0 0 50 100 100 cm /Im Do Q /Fm Do";
    return pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R " + res + " >>",
        stream(content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 1 >>\nstream\n\x80\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> /Length 36 "
        ">>\nstream\nBT /F1 12 Tf 72 600 Td (Form) Tj ET\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R " + res + " >>",
    });
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ContentReads, NoEngineAddsAReadOfPageOrForm) {
    struct row {
        const char *docopts, *pageopts;
        std::u32string text;  // per page
        // reads of each page and form beyond the walk's: glyph by glyph
        // with the image engine, the page's images are read first
        size_t reads;
    };
    const std::vector<row> rows = {
        {"", "", U"HelloForm", 2},
        {"engines={noimage notextcolor novector}", "", U"HelloForm", 1},
        {"engines={image textcolor vector annotation}", "", U"HelloForm", 2},
        {"", "emptycheck", U"", 1},
    };
    const std::string pdf = two_page_pdf();
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.docopts) + " / " + r.pageopts);
        ZEP *p = ZEP_new();
        std::string msg;
        std::string log;
        std::vector<std::u32string> texts;
        {
            log_file lf(p->core, "pgxpage=1");
            const int err = raised(p, [&] {
                ZEP_set_option(p, "outputformat=utf32");
                ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
                const int doc = ZEP_open_document(p, "t.pdf", 0, r.docopts);
                for (int n = 1; n <= 2; ++n) {
                    const std::string opts = std::string("granularity=glyph ") + r.pageopts;
                    const int page = ZEP_open_page(p, doc, n, opts.c_str());
                    ASSERT_GE(page, 0) << ZEP_get_errmsg(p);
                    std::u32string t;
                    int len = 0;
                    for (const char *s; (s = ZEP_get_text(p, page, &len)) != nullptr;) {
                        if (std::string(r.pageopts) == "emptycheck") continue;
                        t.append(reinterpret_cast<const char32_t *>(s), static_cast<size_t>(len));
                        while (ZEP_get_char_info(p, page)) {
                        }
                    }
                    texts.push_back(t);
                    ZEP_close_page(p, page);
                }
                ZEP_close_document(p, doc);
            }, &msg);
            EXPECT_EQ(err, 0) << msg;
            log = lf.text();
        }
        ZEP_delete(p);
        // walk: two pages, one form shared by both; extraction: each page
        // with its form
        EXPECT_EQ(count(log, "pgx_page_new: opening"), 2u + 2u * r.reads) << log;
        EXPECT_EQ(count(log, "enter Form XObject"), 1u + 2u * r.reads) << log;
        ASSERT_EQ(texts.size(), 2u);
        for (const std::u32string &t : texts) EXPECT_TRUE(t == r.text);
    }
}

}  // namespace
