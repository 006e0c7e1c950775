// Attachments in ZEPML and the embedded PDF documents written inside them,
// hostile nesting and failing children included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pdf_fixture.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

// One attached file: at document level (page 0) or in a file attachment
// annotation of a page (1-based).
struct att {
    std::string name;
    std::string data;
    int page = 0;
};

// A literal string; a text in <...> is given as hexadecimal already.
std::string pdf_string(const std::string &s) {
    if (!s.empty() && s[0] == '<') return s;
    std::string out = "(";
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// A document of n pages, each showing text, with the given attachments.
std::string doc_pdf(int pages, const std::vector<att> &atts, const std::string &content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET",
                    const std::vector<std::string> &font = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                    const std::string &info = "") {
    pdf_fixture f;
    std::string names, kids;
    std::vector<std::string> annots(static_cast<size_t>(pages));
    for (size_t k = 0; k < atts.size(); ++k) {
        const int filespec = 200 + static_cast<int>(k), ef = 300 + static_cast<int>(k);
        f.put(ef, "<< /Type /EmbeddedFile /Length " + std::to_string(atts[k].data.size()) + " >>\nstream\n" +
                      atts[k].data + "\nendstream");
        f.put(filespec, "<< /Type /Filespec /F " + pdf_string(atts[k].name) + " /UF " + pdf_string(atts[k].name) +
                            " /EF << /F " + std::to_string(ef) + " 0 R >> >>");
        if (atts[k].page == 0) {
            names += pdf_string(atts[k].name) + " " + std::to_string(filespec) + " 0 R ";
        } else {
            const int a = 400 + static_cast<int>(k);
            f.put(a, "<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /FS " + std::to_string(filespec) + " 0 R >>");
            annots[static_cast<size_t>(atts[k].page - 1)] += std::to_string(a) + " 0 R ";
        }
    }
    f.put(1, "<< /Type /Catalog /Pages 2 0 R" +
                 (names.empty() ? std::string() : " /Names << /EmbeddedFiles << /Names [" + names + "] >> >>") + " >>");
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(10 + i) + " 0 R ";
        f.put(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(100 + i) +
                          " 0 R /Resources << /Font << /F1 5 0 R >> >>" +
                          (annots[static_cast<size_t>(i)].empty() ? "" : " /Annots [" + annots[static_cast<size_t>(i)] + "]") + " >>");
        f.put(100 + i, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    for (size_t j = 0; j < font.size(); ++j) f.put(5 + static_cast<int>(j), font[j]);
    f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    if (!info.empty()) f.put(9, info);
    f.set_trailer(info.empty() ? "/Root 1 0 R" : "/Root 1 0 R /Info 9 0 R");
    return f.build();
}

struct result {
    std::string xml;
    int errnum = 0;
};

// Every page and the trailer of a document in memory, through the public
// interface; setoption is given to the handle first.
// With a file name, the file on disk is read instead of pdf.
result render(const std::string &pdf, int pages, const std::string &setoption = "", const std::string &file = "") {
    ZEP *p = ZEP_new();
    result r;
    r.errnum = raised(p, [&] {
        if (!setoption.empty()) ZEP_set_option(p, setoption.c_str());
        if (file.empty()) ZEP_create_memfile(p, "top.pdf", 0, pdf.data(), static_cast<long long>(pdf.size()), "");
        const int doc = ZEP_open_document(p, file.empty() ? "top.pdf" : file.c_str(), 0, "zepml={}");
        if (doc < 0) return;
        int len = 0;
        for (int i = 1; i <= pages; ++i) ZEP_process_page(p, doc, i, "");
        ZEP_process_page(p, doc, 0, "zepml={trailer}");
        const char *x = ZEP_get_zepml(p, doc, &len, "");
        r.xml.append(x, static_cast<size_t>(len));
        ZEP_close_document(p, doc);
    });
    ZEP_delete(p);
    return r;
}

bool valid(const std::string &text) {
    return xmllint_accepts(text, "--relaxng " ZEP_TEST_SOURCE_DIR "/zepml/zepml.rng");
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

int count(const std::string &s, const std::string &part) {
    int n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// PDFs nested n deep: level 0 holds level 1 as "l1.pdf", and so on.
std::string nested(int n) {
    std::string inner = doc_pdf(1, {}, "BT /F1 12 Tf 72 700 Td (Level" + std::to_string(n) + ") Tj ET");
    for (int i = n - 1; i >= 0; --i)
        inner = doc_pdf(1, {{"l" + std::to_string(i + 1) + ".pdf", inner}},
                        "BT /F1 12 Tf 72 700 Td (Level" + std::to_string(i) + ") Tj ET");
    return inner;
}

}  // namespace

// The paths through attachments: names and levels, the embedded Document
// with its own pages and trailer, nesting, and attachments without content.
TEST(ZepmlAttach, Cases) {
    const std::string child = doc_pdf(2, {}, "BT /F1 12 Tf 72 700 Td (Embedded) Tj ET");
    struct row {
        const char *name;
        std::string pdf;
        int pages;
        std::vector<std::string> expect;  // in this order
        std::vector<std::string> absent;
    };
    const std::vector<row> rows = {
        {"a name of two dots: the whole name is the embedded document's file name",
         doc_pdf(1, {{"report.v2.pdf", child}}),
         1,
         {"<Attachments>", "<Attachment name=\"report.v2.pdf\" level=\"document\">",
          "<Document filename=\"report.v2.pdf\" pageCount=\"2\"", "<Page number=\"1\"", ">Embedded<",
          "<Page number=\"2\"", "</Document>", "</Attachment>", "</Attachments>", "</Document>", "</ZEP>"},
         {}},
        {"a file attachment annotation on page 3",
         doc_pdf(3, {{"p.pdf", child, 3}}),
         3,
         {"<Attachment name=\"p.pdf\" level=\"page\" pagenumber=\"3\">", "<Document filename=\"p.pdf\"", "</Attachment>"},
         {}},
        {"two levels of nesting", nested(2), 1,
         {"<Attachment name=\"l1.pdf\"", "<Document filename=\"l1.pdf\"", ">Level1<", "<Attachment name=\"l2.pdf\"",
          "<Document filename=\"l2.pdf\"", ">Level2<", "</Document>", "</Attachment>", "</Document>", "</Attachment>"},
         {"<Exception"}},
        {"an empty stream on a page, then a document-level file: no content, closed before the next",
         doc_pdf(1, {{"empty.pdf", "", 1}, {"d.pdf", child}}), 1,
         {"<Attachment name=\"d.pdf\" level=\"document\">", "<Document filename=\"d.pdf\"", "</Attachment>",
          "<Attachment name=\"empty.pdf\" level=\"page\" pagenumber=\"1\">\n</Attachment>"},
         {"<Exception"}},
        {"a name that is UTF-16 in the file, without ASCII before its dot",
         doc_pdf(1, {{"<FEFF65E5672C8A9E002E007000640066>", child}}), 1,
         {"<Attachment name=\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.pdf\" level=\"document\">",
          "<Document filename=\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.pdf\" pageCount=\"2\"", ">Embedded<"},
         {"<Exception"}},
        {"a file specification without a name is skipped; the next one is written",
         doc_pdf(1, {{"", child}, {"named.pdf", "x"}}), 1,
         {"<Attachments>\n<Attachment name=\"named.pdf\" level=\"document\">\n</Attachment>\n</Attachments>"},
         {"<Document filename=\"named"}},
        {"a file that is no PDF: an Attachment without content",
         doc_pdf(1, {{"notes.txt", "plain text, not a PDF\n"}}), 1,
         {"<Attachment name=\"notes.txt\" level=\"document\">\n</Attachment>"},
         {"<Exception", "<Document filename=\"notes"}},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        const result r = render(t.pdf, t.pages);
        ASSERT_EQ(r.errnum, 0);
        EXPECT_TRUE(valid(r.xml)) << r.xml;
        size_t at = 0;
        for (const std::string &e : t.expect) {
            const size_t found = r.xml.find(e, at);
            EXPECT_NE(found, std::string::npos) << "missing after " << at << ": " << e << "\n" << r.xml;
            if (found != std::string::npos) at = found + 1;
        }
        for (const std::string &a : t.absent) EXPECT_FALSE(has(r.xml, a)) << a << "\n" << r.xml;
    }
}

// Twenty nested PDFs: eight levels are written, the ninth attachment gets
// the limit's Exception, and every document around it completes.
TEST(ZepmlAttach, NestingIsCapped) {
    const result r = render(nested(20), 1);
    ASSERT_EQ(r.errnum, 0);
    EXPECT_TRUE(valid(r.xml)) << r.xml;
    EXPECT_EQ(count(r.xml, "<Document "), 9);
    EXPECT_EQ(count(r.xml, "</Document>"), 9);
    EXPECT_EQ(count(r.xml, "<Exception errnum=\"8608\">"), 1) << r.xml;
    EXPECT_TRUE(has(r.xml, ">Level8<"));
    EXPECT_FALSE(has(r.xml, ">Level9<"));
    EXPECT_EQ(r.xml.substr(r.xml.size() - 7), "</ZEP>\n");
}

// A child that fails: its error becomes an Exception inside the Attachment,
// and the caller's document goes on with the next attachment.
TEST(ZepmlAttach, FailingChildren) {
    const std::string good = doc_pdf(1, {}, "BT /F1 12 Tf 72 700 Td (Good) Tj ET");
    // a header and nothing a reader can repair
    const std::string broken = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< >>\n%%EOF\n";
    const result r = render(doc_pdf(1, {{"a.pdf", broken}, {"b.pdf", good}}), 1);
    ASSERT_EQ(r.errnum, 0);
    EXPECT_TRUE(valid(r.xml)) << r.xml;
    const std::regex failed("<Attachment name=\"a.pdf\" level=\"document\">\n +<Exception errnum=\"([0-9]+)\">[^<]*</Exception>\n *</Attachment>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.xml, m, failed)) << r.xml;
    EXPECT_NE(m[1], "1054");
    EXPECT_NE(m[1], "0");
    EXPECT_TRUE(has(r.xml, ">Good<")) << r.xml;
}

// The handle's options are replayed into the child: a search path that
// finds a CMap file reaches the embedded document's text; an option that
// fails in the child (its log file can no longer be opened) gives an
// Exception, and the process lives.
TEST(ZepmlAttach, OptionsReplayed) {
    const char *const dirs[] = {"Adobe-Japan1"};
    std::string searchpath;
    for (const char *d : dirs) {
        const std::string path = std::string("/usr/share/poppler/cMap/") + d;
        if (access(path.c_str(), R_OK | X_OK) == 0) searchpath = "searchpath={{" + path + "}}";
    }
    if (!searchpath.empty()) {
        const std::vector<std::string> font = {
            "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /90ms-RKSJ-H /DescendantFonts [6 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
            "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
            "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"};
        const std::string child = doc_pdf(1, {}, "BT /F1 12 Tf 72 700 Td <93fa967b> Tj ET", font);
        const std::string top = doc_pdf(1, {{"jp.pdf", child}});
        const result with = render(top, 1, searchpath);
        ASSERT_EQ(with.errnum, 0);
        EXPECT_TRUE(has(with.xml, "\xE6\x97\xA5\xE6\x9C\xAC")) << with.xml;  // 日本
        const result without = render(top, 1);
        EXPECT_FALSE(has(without.xml, "\xE6\x97\xA5\xE6\x9C\xAC")) << without.xml;
    }

    temp_dir dir;
    const std::string logdir = dir.path + "/logs";
    std::filesystem::create_directories(logdir);
    const std::string pdf = doc_pdf(1, {{"c.pdf", doc_pdf(1, {})}});
    ZEP *p = ZEP_new();
    std::string xml;
    const int errnum = raised(p, [&] {
        ZEP_set_option(p, ("logging={filename={" + logdir + "/zep.log} classes={api=1}}").c_str());
        // the log file stays open in this handle; the child must open it anew
        std::filesystem::remove_all(logdir);
        ZEP_create_memfile(p, "top.pdf", 0, pdf.data(), static_cast<long long>(pdf.size()), "");
        const int doc = ZEP_open_document(p, "top.pdf", 0, "zepml={}");
        ASSERT_GE(doc, 0);
        int len = 0;
        ZEP_process_page(p, doc, 1, "");
        ZEP_process_page(p, doc, 0, "zepml={trailer}");
        const char *x = ZEP_get_zepml(p, doc, &len, "");
        xml.assign(x, static_cast<size_t>(len));
        ZEP_close_document(p, doc);
    });
    ZEP_delete(p);
    ASSERT_EQ(errnum, 0);
    EXPECT_TRUE(valid(xml)) << xml;
    EXPECT_TRUE(std::regex_search(xml, std::regex("<Attachment name=\"c.pdf\" level=\"document\">\n +<Exception errnum=\"[0-9]+\">")))
        << xml;
}

// Against Debian's tools on a file qpdf attached to (compressed streams):
// the Attachment names match pdfdetach's list and qpdf's document-level
// keys; each embedded Document's pageCount and Title match pdfinfo on the
// file pdfdetach extracts.
TEST(ZepmlAttach, MatchesPdfdetachAndQpdf) {
    temp_dir dir;
    const std::string one = dir.put("one.pdf", doc_pdf(2, {}, "BT /F1 12 Tf 72 700 Td (One) Tj ET",
                                                       {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                                       "<< /Title (Child One) /Author (Ann) >>"));
    const std::string two = doc_pdf(3, {}, "BT /F1 12 Tf 72 700 Td (Two) Tj ET",
                                    {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}, "<< /Title (Second) >>");
    const std::string notes = dir.put("notes.txt", "not a PDF\n");
    const std::string base = dir.put("base.pdf", doc_pdf(2, {{"page.pdf", two, 2}}));
    const std::string file = dir.path + "/att.pdf";
    const std::string qpdf = "qpdf " + base + " " + file + " --add-attachment " + one +
                             " --key=report.v2.pdf --filename=report.v2.pdf -- --add-attachment " + notes +
                             " --key=notes.txt --filename=notes.txt -- 2>&1";
    zep_test_run(qpdf);
    ASSERT_TRUE(std::filesystem::exists(file)) << qpdf;
    const result r = render("", 2, "", file);
    ASSERT_EQ(r.errnum, 0);
    EXPECT_TRUE(valid(r.xml)) << r.xml;

    std::vector<std::string> ours;
    const std::regex att("<Attachment name=\"([^\"]+)\" level=\"(document|page)\"");
    for (std::sregex_iterator it(r.xml.begin(), r.xml.end(), att), end; it != end; ++it) ours.push_back((*it)[1]);
    // pdfdetach: "N embedded files" and "k: name" rows
    std::vector<std::string> theirs;
    const std::string list = zep_test_run("pdfdetach -list " + file + " 2>/dev/null");
    const std::regex row("\\n[0-9]+: ([^\\n]+)");
    for (std::sregex_iterator it(list.begin(), list.end(), row), end; it != end; ++it) theirs.push_back((*it)[1]);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << list;
    EXPECT_EQ(ours.size(), 3u);
    const std::string keys = zep_test_run("qpdf --list-attachments " + file + " 2>/dev/null");
    for (const char *k : {"report.v2.pdf", "notes.txt"}) {
        EXPECT_TRUE(has(keys, k)) << keys;
        EXPECT_TRUE(has(r.xml, std::string("<Attachment name=\"") + k + "\" level=\"document\">")) << r.xml;
    }

    const std::string out = dir.path + "/out";
    std::filesystem::create_directories(out);
    zep_test_run("pdfdetach -saveall -o " + out + " " + file + " 2>&1");
    int checked = 0;
    for (const std::string &name : {std::string("report.v2.pdf"), std::string("page.pdf")}) {
        SCOPED_TRACE(name);
        const std::string info = zep_test_run("pdfinfo " + out + "/" + name + " 2>/dev/null");
        std::smatch pages, title;
        ASSERT_TRUE(std::regex_search(info, pages, std::regex("\\nPages: +([0-9]+)"))) << info;
        ASSERT_TRUE(std::regex_search(info, title, std::regex("(^|\\n)Title: +([^\\n]+)"))) << info;
        const std::regex doc("<Document filename=\"" + std::regex_replace(name, std::regex("\\."), "\\.") +
                             "\" pageCount=\"([0-9]+)\"[^]*?<DocInfo>[^]*?<Title>([^<]*)</Title>");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.xml, m, doc)) << r.xml;
        EXPECT_EQ(m[1], pages[1]);
        EXPECT_EQ(m[2], title[2]);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

// One embedded file named by four attachments at every level: without a
// budget 4^8 documents would be written; the budget's thousand (and the
// first file of the top document, which it does not count) are, the rest
// get the limit's Exception, and the caller's document completes.
TEST(ZepmlAttach, SharedAttachmentsAreBudgeted) {
    std::string inner = doc_pdf(1, {}, "BT /F1 12 Tf 72 700 Td (Leaf) Tj ET");
    for (int level = 0; level < 8; ++level) {
        pdf_fixture f;
        f.put(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.pdf) 20 0 R (b.pdf) 21 0 R "
                 "(c.pdf) 22 0 R (d.pdf) 23 0 R] >> >> >>");
        f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        for (int k = 0; k < 4; ++k)
            f.put(20 + k, "<< /Type /Filespec /F (x.pdf) /EF << /F 30 0 R >> >>");
        f.put(30, "<< /Length " + std::to_string(inner.size()) + " >>\nstream\n" + inner + "\nendstream");
        f.set_trailer("/Root 1 0 R");
        inner = f.build();
    }
    const result r = render(inner, 1);
    ASSERT_EQ(r.errnum, 0);
    EXPECT_EQ(count(r.xml, "<Document "), 1002);
    EXPECT_GT(count(r.xml, "<Exception errnum=\"8608\">"), 0);
    EXPECT_EQ(r.xml.substr(r.xml.size() - 7), "</ZEP>\n");
}
