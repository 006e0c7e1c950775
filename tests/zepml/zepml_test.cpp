// ZEPML output through the public interface: the frame, the Document
// element, pages and the trailer, each output checked by xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "engine/zep_object.h"
#include "zepml/xml_struct.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/xmllint_check.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

// A document of n pages (612 x 792) with extra catalog entries, an /Info
// dictionary body (empty: none) and an XMP stream (empty: none).
std::string make_pdf(int pages, const std::string &info = "", const std::string &xmp = "",
                     const std::string &catalog_extra = "") {
    pdf_fixture f;
    f.put(1, "<< /Type /Catalog /Pages 2 0 R" + std::string(xmp.empty() ? "" : " /Metadata 3 0 R") + " " +
                 catalog_extra + " >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    f.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    if (!xmp.empty()) f.put(3, "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream");
    if (!info.empty()) f.put(4, info);
    f.put(5, "<< /Length 5 >>\nstream\nBT ET\nendstream");
    for (int i = 0; i < pages; ++i)
        f.put(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
    f.set_trailer(std::string("/Root 1 0 R") + (info.empty() ? "" : " /Info 4 0 R"));
    return f.build();
}

// A handle with its memfiles' data (a memfile does not copy it).
struct handle {
    ZEP *p = ZEP_new();
    std::list<std::string> data;
    ~handle() { ZEP_delete(p); }
    void memfile(const std::string &name, const std::string &bytes) {
        const std::string &kept = data.emplace_back(bytes);
        ZEP_create_memfile(p, name.c_str(), 0, kept.data(), static_cast<long long>(kept.size()), "");
    }
};

// The whole in-memory output: pages (0: none), then the trailer.
std::string zepml(ZEP *p, int doc, const std::vector<int> &pages, const std::string &pageopts = "") {
    std::string out;
    int len = 0;
    for (int pg : pages) {
        ZEP_process_page(p, doc, pg, pageopts.c_str());
        const char *x = ZEP_get_zepml(p, doc, &len, "");
        out.append(x, static_cast<size_t>(len));
    }
    ZEP_process_page(p, doc, 0, "zepml={trailer}");
    const char *x = ZEP_get_zepml(p, doc, &len, "");
    out.append(x, static_cast<size_t>(len));
    return out;
}

// Output of a document text with the given open options and pages.
std::string run(const std::string &pdf, const std::string &docopts, const std::vector<int> &pages = {1},
                const std::string &pageopts = "", int *errnum = nullptr) {
    handle h;
    h.memfile("t.pdf", pdf);
    std::string out;
    const int e = raised(h.p, [&] {
        const int doc = ZEP_open_document(h.p, "t.pdf", 0, docopts.c_str());
        if (doc < 0) return;
        out = zepml(h.p, doc, pages, pageopts);
        ZEP_close_document(h.p, doc);
    });
    if (errnum) *errnum = e;
    return out;
}

// Well-formed, and valid against the schema.
bool valid(const std::string &text) {
    return xmllint_accepts(text, "--relaxng " ZEP_TEST_SOURCE_DIR "/zepml/zepml.rng");
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

std::string between(const std::string &s, const std::string &a, const std::string &b) {
    const size_t i = s.find(a);
    if (i == std::string::npos) return "";
    const size_t j = s.find(b, i + a.size());
    return j == std::string::npos ? "" : s.substr(i + a.size(), j - i - a.size());
}

TEST(Zepml, FrameIsWellFormed) {
    const std::string out = run(make_pdf(2, "<< /Title (T) >>"), "zepml={}", {1, 2});
    ASSERT_TRUE(valid(out)) << out;
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- ZEP ", 0), 0u) << out;
    EXPECT_TRUE(has(out, "<Creation platform=\"Alpine-Linux-x64\" zepVersion=\"5.4p2\" date=\"")) << out;
    EXPECT_TRUE(has(out, " version=\"5.2\">\n")) << out;
    EXPECT_TRUE(has(out, "<Document filename=\"t.pdf\" pageCount=\"2\" filesize=\"")) << out;
    EXPECT_TRUE(has(out, "<Page number=\"1\" width=\"612.00\" height=\"792.00\">\n")) << out;
    EXPECT_TRUE(has(out, "<Content granularity=\"word\" dehyphenation=\"false\" dropcap=\"false\" font=\"false\""
                         " geometry=\"false\" shadow=\"false\" sub=\"false\" sup=\"false\">\n</Content>\n"))
        << out;
    // no fonts, images or colours: an empty Resources and no Graphics
    EXPECT_TRUE(has(out, "<Resources>\n</Resources>\n</Pages>\n</Document>\n</ZEP>\n")) << out;
    EXPECT_FALSE(has(out, "Graphics")) << out;
}

// The open options' effect on the header and the Options element; the
// password never reaches the output.
TEST(Zepml, OpenOptions) {
    const std::string pdf = make_pdf(1);
    struct row {
        const char *opts;
        const char *wanted;
        const char *absent;
    } rows[] = {
        {"zepml={encodingname=_none}", "<?xml version=\"1.0\"?>\n", "encoding="},
        {"zepml={encodingname=utf-8}", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", nullptr},
        {"zepml={elements={options=false}}", "<Document", "<Options>"},
        {"password=s3cret zepml={}", "<Options>password=", "s3cret"},
        {"password={s3cret} zepml={elements={docinfo=false}}", "<Options>", "s3cret"},
    };
    for (const row &r : rows) {
        const std::string out = run(pdf, r.opts);
        EXPECT_TRUE(valid(out)) << r.opts;
        EXPECT_TRUE(has(out, r.wanted)) << r.opts << "\n" << out;
        if (r.absent) EXPECT_FALSE(has(out, r.absent)) << r.opts << "\n" << out;
    }
    // the encoding name is refused, not written into the declaration
    for (const char *bad : {"zepml={encodingname={UTF-8\" standalone=\"yes}}", "zepml={encodingname=ISO-8859-1}"}) {
        handle h;
        h.memfile("t.pdf", pdf);
        int doc = 0;
        EXPECT_EQ(raised(h.p, [&] { doc = ZEP_open_document(h.p, "t.pdf", 0, bad); }), 0);
        EXPECT_EQ(doc, -1);
        EXPECT_EQ(ZEP_get_errnum(h.p), 1420) << bad;
    }
}

TEST(Zepml, GetTwiceAndErrors) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
                  int len = -1;
                  ZEP_get_zepml(h.p, doc, &len, "");
                  EXPECT_GT(len, 100);
                  const char *x = ZEP_get_zepml(h.p, doc, &len, "");
                  EXPECT_EQ(len, 0);
                  EXPECT_STREQ(x, "");
                  ZEP_process_page(h.p, doc, 0, "");
                  x = ZEP_get_zepml(h.p, doc, &len, "dummy_entry");
                  EXPECT_EQ(std::string(x, static_cast<size_t>(len)), "<Pages>\n");
                  ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
                  ZEP_close_document(h.p, doc);
              }),
              0);
    // a second trailer, and a page after it
    for (const char *opts : {"zepml={trailer}", ""}) {
        handle g;
        g.memfile("t.pdf", make_pdf(1));
        std::string msg;
        EXPECT_EQ(raised(g.p,
                         [&] {
                             const int doc = ZEP_open_document(g.p, "t.pdf", 0, "zepml={}");
                             ZEP_process_page(g.p, doc, 0, "zepml={trailer}");
                             ZEP_process_page(g.p, doc, 1, opts);
                         },
                         &msg),
                  8602);
        EXPECT_TRUE(has(msg, "'t.pdf'")) << msg;
    }
    // not opened with zepml
    handle k;
    k.memfile("t.pdf", make_pdf(1));
    EXPECT_EQ(raised(k.p, [&] { ZEP_process_page(k.p, ZEP_open_document(k.p, "t.pdf", 0, ""), 1, ""); }), 8110);
    handle m;
    m.memfile("t.pdf", make_pdf(1));
    EXPECT_EQ(raised(m.p, [&] { ZEP_get_zepml(m.p, ZEP_open_document(m.p, "t.pdf", 0, ""), nullptr, ""); }), 8110);
}

TEST(Zepml, RecordArrayReuseAndDoubling) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    EXPECT_EQ(raised(h.p, [&] {
                  std::vector<int> docs;
                  for (int i = 0; i < 63; ++i) docs.push_back(ZEP_open_document(h.p, "t.pdf", 0, "zepml={}"));
                  EXPECT_EQ(h.p->xml_capacity, 64);
                  docs.push_back(ZEP_open_document(h.p, "t.pdf", 0, "zepml={}"));
                  EXPECT_EQ(h.p->xml_capacity, 128);
                  ZEP_process_page(h.p, docs[0], 0, "zepml={trailer}");
                  ZEP_close_document(h.p, docs[0]);
                  EXPECT_EQ(h.p->xml_structs[0], nullptr);
                  const int again = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
                  ASSERT_NE(h.p->xml_structs[0], nullptr);
                  EXPECT_EQ(h.p->xml_count, 64);
                  int len = 0;
                  EXPECT_NE(ZEP_get_zepml(h.p, again, &len, ""), nullptr);
              }),
              0);
}

// Closing: without trailer 8604 after the whole XML (file output shows it);
// after a failed last page the trailer instead; at deletion nothing raised.
TEST(Zepml, CloseWritesTrailerOrRaises) {
    temp_dir dir;
    const std::string pdf = make_pdf(2);
    struct row {
        std::vector<int> pages;
        int raised_at_close;
        const char *tail;
    } rows[] = {
        {{1}, 8604, "<Exception errnum=\"8604\">Trailer must be retrieved before closing the document</Exception>\n</ZEP>\n"},
        {{1, 5}, 0, "<Resources>\n</Resources>\n</Pages>\n</Document>\n</ZEP>\n"},
        {{}, 8604, "</Exception>\n</ZEP>\n"},
    };
    for (const row &r : rows) {
        const std::string out = dir.path + "/out.xml";
        handle h;
        h.memfile("t.pdf", pdf);
        const std::string opts = "zepml={} zepmlfilename={" + out + "}";
        int doc = -1;
        const int e = raised(h.p, [&] {
            doc = ZEP_open_document(h.p, "t.pdf", 0, opts.c_str());
            for (int pg : r.pages) ZEP_process_page(h.p, doc, pg, "");
            ZEP_close_document(h.p, doc);
        });
        EXPECT_EQ(e, r.raised_at_close);
        const std::string text = read_file(out);
        EXPECT_TRUE(valid(text)) << text;
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::string(r.tail).size())), r.tail) << text;
    }
    // deleting the handle with the document still open raises nothing and
    // ends the output all the same
    const std::string out = dir.path + "/del.xml";
    {
        handle h;
        h.memfile("t.pdf", pdf);
        const std::string opts = "zepml={} zepmlfilename={" + out + "}";
        EXPECT_EQ(raised(h.p, [&] { ZEP_process_page(h.p, ZEP_open_document(h.p, "t.pdf", 0, opts.c_str()), 1, ""); }), 0);
    }
    const std::string text = read_file(out);
    EXPECT_TRUE(valid(text)) << text;
    EXPECT_TRUE(has(text, "<Exception errnum=\"8604\">")) << text;
}

// A page that does not exist: a Page of size zero with the Exception, and
// the call returns normally.
TEST(Zepml, MissingPage) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    std::string out;
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
                  EXPECT_EQ(ZEP_process_page(h.p, doc, 9, "granularity=glyph"), 1);
                  out = zepml(h.p, doc, {});
                  ZEP_close_document(h.p, doc);
              }),
              0);
    EXPECT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "<Page number=\"9\" width=\"0.0\" height=\"0.0\">\n<Options>granularity=glyph</Options>\n"
                         "<Content granularity=\"glyph\""))
        << out;
    EXPECT_TRUE(has(out, "/>\n<Exception errnum=\"8206\">")) << out;
    EXPECT_TRUE(has(out, "</Exception>\n</Page>\n")) << out;
}

// Page labels: a label equal to the page number is not written.
TEST(Zepml, PageLabels) {
    struct row {
        const char *style;
        const char *wanted;
    } rows[] = {{"/D", "<Page number=\"7\" width=\"612.00\" height=\"792.00\">"},
                {"/r", "<Page number=\"7\" width=\"612.00\" height=\"792.00\" label=\"vii\">"},
                {"/D /P (<&>)", "label=\"&lt;&amp;&gt;7\""}};
    for (const row &r : rows) {
        const std::string out =
            run(make_pdf(7, "", "", std::string("/PageLabels << /Nums [0 << /S ") + r.style + " >>] >>"), "zepml={}", {7});
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(has(out, r.wanted)) << r.style << "\n" << out;
    }
}

// Glyph details by granularity: word starts from none, glyph from all;
// other granularities keep what the page before left.
TEST(Zepml, GlyphDetails) {
    const std::string pdf = make_pdf(1);
    struct row {
        const char *pageopts;
        const char *content;
    } rows[] = {
        {"zepml={glyphdetails={font}}", "granularity=\"word\" dehyphenation=\"false\" dropcap=\"false\" font=\"true\" geometry=\"false\""},
        {"granularity=glyph zepml={glyphdetails={font}}", "granularity=\"glyph\" dehyphenation=\"true\" dropcap=\"true\" font=\"true\" geometry=\"true\" shadow=\"true\" sub=\"true\" sup=\"true\""},
        {"granularity=glyph zepml={glyphdetails={all=false geometry}}", "granularity=\"glyph\" dehyphenation=\"false\" dropcap=\"false\" font=\"false\" geometry=\"true\""},
        {"granularity=line zepml={glyphdetails={font}}", "granularity=\"line\" dehyphenation=\"false\" dropcap=\"false\" font=\"false\""},
    };
    for (const row &r : rows) {
        const std::string out = run(pdf, "zepml={}", {1}, r.pageopts);
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(has(out, std::string("<Content ") + r.content)) << r.pageopts << "\n" << out;
    }
}

// DocInfo: standard keys in byte order, then Custom, then CustomBinary;
// names, XMP-form dates and empty texts dropped; duplicates once.
TEST(Zepml, DocInfo) {
    struct row {
        const char *info;
        const char *docinfo;  // content of DocInfo; null: no DocInfo at all
    } rows[] = {
        {"<< /Trapped /True /Title (T) >>", "<Title>T</Title>\n"},
        {"<< /Trapped (True) >>", "<Trapped>True</Trapped>\n"},
        {"<< /CreationDate (2020-01-02T03:04:05Z) /ModDate (D:20200102030405Z) >>",
         "<ModDate>2020-01-02T03:04:05+00:00</ModDate>\n"},
        {"<< /My#3Ckey (v&) >>", "<Custom key=\"My&lt;key\">v&amp;</Custom>\n"},
        {"<< /Title (A) /Title (B) >>", "<Title>A</Title>\n"},
        {"<< /Zeta (z) /Bin <410042> /Author (a) /Alpha (x) /Title (t) >>",
         "<Author>a</Author>\n<Title>t</Title>\n<Custom key=\"Zeta\">z</Custom>\n<Custom key=\"Alpha\">x</Custom>\n"
         "<CustomBinary key=\"Bin\">410042</CustomBinary>\n"},
        {"<< /Title () /Subject 5 >>", ""},
        {"<< >>", nullptr},
    };
    for (const row &r : rows) {
        const std::string out = run(make_pdf(1, r.info), "zepml={}", {});
        EXPECT_TRUE(valid(out)) << out;
        if (!r.docinfo) {
            EXPECT_FALSE(has(out, "<DocInfo>")) << r.info << "\n" << out;
            continue;
        }
        EXPECT_TRUE(has(out, "<DocInfo>\n")) << r.info << "\n" << out;
        EXPECT_EQ(between(out, "<DocInfo>\n", "</DocInfo>"), r.docinfo) << r.info << "\n" << out;
    }
    EXPECT_FALSE(has(run(make_pdf(1), "zepml={}", {}), "DocInfo"));
}

// A property that cannot be read: the attributes read so far and the
// defaults, then the Exception; a huge /Count is saturated.
TEST(Zepml, DocumentFallbackAndCounts) {
    struct row {
        const char *count;
        const char *wanted;
    } rows[] = {
        {"(x)", "pageCount=\"0\" filesize=\"%d\" linearized=\"false\" pdfVersion=\"3\">\n<Exception errnum=\"4512\">"},
        {"99999999999", "pageCount=\"2147483647\" filesize=\"%d\" linearized=\"false\" pdfVersion=\"1.4\">\n"},
    };
    for (const row &r : rows) {
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add(std::string("<< /Type /Pages /Kids [3 0 R] /Count ") + r.count + " >>");
        f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
        f.set_trailer("/Root 1 0 R");
        const std::string pdf = f.build();
        const std::string out = run(pdf, "zepml={}", {});
        EXPECT_TRUE(valid(out)) << out;
        char wanted[256];
        std::snprintf(wanted, sizeof wanted, r.wanted, static_cast<int>(pdf.size()));
        EXPECT_TRUE(has(out, wanted)) << wanted << "\n" << out;
    }
}

// Whatever a document's strings and metadata hold, the output is XML.
TEST(Zepml, HostileStringsStayWellFormed) {
    const char *values[] = {
        "<FEFFD800>",              // lone high surrogate
        "<FEFFDC000041>",          // lone low surrogate
        "<FEFFFFFE FFFF>",         // noncharacters
        "<0102031B7F>",            // C0 controls
        "(]]> <!-- -- --> <![CDATA[ &amp; &#0; \" ')",
        "<C3 28 A0 A1 E2 82 28 F0 90 28 BC>",  // invalid UTF-8 in PDFDoc
        "<FEFF0000>",              // NUL
        "<FFFE4100>",              // UTF-16LE mark
    };
    for (const char *v : values) {
        for (const char *key : {"Title", "Custom", "Bad#01Key#FF"}) {
            const std::string info = std::string("<< /") + key + " " + v + " >>";
            const std::string out = run(make_pdf(1, info, "", "/PageLabels << /Nums [0 << /P " + std::string(v) + " >>] >>"),
                                        "zepml={}", {1});
            EXPECT_TRUE(valid(out)) << info << "\n" << out;
        }
    }
    const std::string meta = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    std::string utf16 = "\xFE\xFF";
    for (char c : meta) utf16 += std::string("\0", 1) + c;
    struct row {
        std::string xmp;
        bool valid;
    } rows[] = {
        {meta, true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + meta, true},
        {"<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + meta + "<?xpacket end=\"w\"?>", true},
        {utf16, false},
        {"<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">&b;</rdf:RDF>",
         false},
        {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><x>&undefined;</x></rdf:RDF>", false},
        {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><unclosed>", false},
        {"plain ]]> text", false},
    };
    for (const row &r : rows) {
        const std::string out = run(make_pdf(1, "", r.xmp), "zepml={}", {});
        EXPECT_TRUE(valid(out)) << out;
        EXPECT_TRUE(has(out, "<Metadata>\n")) << out;
        EXPECT_EQ(has(out, "<InvalidMetadata>"), !r.valid) << r.xmp << "\n" << out;
    }
}

// The memory and the file output are the same bytes (but for the time).
TEST(Zepml, MemoryAndFileAlike) {
    temp_dir dir;
    const std::string pdf = make_pdf(3, "<< /Title (x) /Foo (y) >>");
    const std::string mem = run(pdf, "zepml={}", {1, 2, 9});
    const std::string file = dir.path + "/f.xml";
    int errnum = -1;
    const std::string none = run(pdf, "zepml={} zepmlfilename={" + file + "}", {}, "", &errnum);
    EXPECT_EQ(errnum, 1052);  // the output is in the file
    handle h;
    h.memfile("t.pdf", pdf);
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, ("zepml={} zepmlfilename={" + file + "}").c_str());
                  for (int pg : {1, 2, 9}) ZEP_process_page(h.p, doc, pg, "");
                  ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
                  ZEP_close_document(h.p, doc);
              }),
              0);
    // the time of the run and the open options (the file's name) differ
    auto nodate = [](std::string s) {
        const size_t at = s.find(" date=\"");
        if (at != std::string::npos) s.erase(at, s.find('"', at + 7) + 1 - at);
        const size_t op = s.find("<Options>");
        if (op != std::string::npos) s.erase(op, s.find("</Options>", op) - op);
        return s;
    };
    const std::string disk = read_file(file);
    EXPECT_EQ(nodate(mem).size(), nodate(disk).size());
    EXPECT_EQ(nodate(mem), nodate(disk));
    // the Options element holds the open list: the file name is in it
    EXPECT_TRUE(has(disk, "zepmlfilename=")) << disk;
}

// A restricted document gets its Document part, and every page its size
// (no withheld content) and an Exception 8204.
TEST(Zepml, RestrictedDocument) {
    if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no qpdf";
    temp_dir dir;
    const std::string plain = dir.path + "/plain.pdf";
    {
        FILE *f = std::fopen(plain.c_str(), "wb");
        const std::string pdf = make_pdf(2, "<< /Title (Secret title) >>");
        std::fwrite(pdf.data(), 1, pdf.size(), f);
        std::fclose(f);
    }
    const std::string enc = dir.path + "/enc.pdf";
    const std::string cmd = "qpdf --encrypt user owner 256 --extract=n -- " + plain + " " + enc;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    handle h;
    std::string out;
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, enc.c_str(), 0, "requiredmode=restricted password=user zepml={}");
                  ASSERT_GE(doc, 0);
                  out = zepml(h.p, doc, {1, 2});
                  ZEP_close_document(h.p, doc);
              }),
              0);
    EXPECT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "<Encryption algorithm=")) << out;
    EXPECT_TRUE(has(out, "nocopy=\"true\"")) << out;
    EXPECT_FALSE(has(out, "password=user")) << out;
    size_t n = 0;
    for (size_t at = out.find("<Exception errnum=\"8204\">"); at != std::string::npos;
         at = out.find("<Exception errnum=\"8204\">", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << out;
    EXPECT_TRUE(has(out, "<Page number=\"1\" width=\"612.00\" height=\"792.00\">")) << out;
    EXPECT_TRUE(has(out, "<Page number=\"2\" width=\"612.00\" height=\"792.00\">")) << out;
    EXPECT_TRUE(has(out, "</Pages>\n</Document>\n</ZEP>\n")) << out;
}

// Many failing pages: each is closed once its Exception is written.
TEST(Zepml, FailingPagesReleaseTheirPage) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
                  int len = 0;
                  for (int i = 0; i < 10000; ++i) {
                      ZEP_process_page(h.p, doc, 2 + i, "");
                      ZEP_get_zepml(h.p, doc, &len, "");
                  }
                  EXPECT_LE(h.p->pages_capacity, 100);
                  ZEP_close_document(h.p, doc);
              }),
              0);
}

// A source of 3 GiB through the callbacks: a header, lines of junk (not
// blanks, which a reader skips as one run), and the objects at the end, so that every offset is beyond 2 GiB. The file size
// is written whole.
struct big_source {
    static constexpr long long SIZE = 3LL << 30;
    std::string head = "%PDF-1.4\n";
    std::string tail;
    long long base = 0;
    long long pos = 0;
    big_source() {
        const char *objs[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                              "<< /Title (Big) /Producer (test) >>"};
        std::vector<size_t> offs;
        std::string body;
        for (int i = 0; i < 4; ++i) {
            offs.push_back(body.size());
            body += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
        }
        const size_t xref = body.size();
        // the tail's own place is known once its length is: offsets have a fixed width
        std::string table = "xref\n0 5\n0000000000 65535 f\r\n";
        const size_t tail_len = body.size() + table.size() + 4 * 20 + std::string("trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n").size() + 10 + 1 + 6;
        base = SIZE - static_cast<long long>(tail_len);
        for (size_t o : offs) {
            char line[32];
            std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", base + static_cast<long long>(o));
            table += line;
        }
        char sx[32];
        std::snprintf(sx, sizeof sx, "%010lld", base + static_cast<long long>(xref));
        tail = body + table + "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + sx + "\n%%EOF\n";
    }
    static size_t read(void *opaque, void *buffer, size_t size) {
        auto *s = static_cast<big_source *>(opaque);
        auto *out = static_cast<char *>(buffer);
        size_t n = 0;
        for (; n < size && s->pos < SIZE; ++n, ++s->pos) {
            const long long at = s->pos;
            out[n] = at < static_cast<long long>(s->head.size()) ? s->head[static_cast<size_t>(at)]
                     : at < s->base                               ? (at % 2 ? '\n' : 'x')
                                                                  : s->tail[static_cast<size_t>(at - s->base)];
        }
        return n;
    }
    static int seek(void *opaque, long long offset) {
        auto *s = static_cast<big_source *>(opaque);
        if (offset < 0 || offset > SIZE) return -1;
        s->pos = offset;
        return 0;
    }
};

TEST(Zepml, SourceBeyondTwoGigabytes) {
    big_source src;
    ASSERT_EQ(static_cast<long long>(src.tail.size()), big_source::SIZE - src.base);
    handle h;
    std::string out;
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document_callback(h.p, &src, big_source::SIZE, big_source::read,
                                                             big_source::seek, "zepml={}");
                  ASSERT_GE(doc, 0) << ZEP_get_errmsg(h.p);
                  out = zepml(h.p, doc, {1});
                  ZEP_close_document(h.p, doc);
              }),
              0);
    EXPECT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "filesize=\"3221225472\"")) << out;
    EXPECT_TRUE(has(out, "<Title>Big</Title>")) << out;
    EXPECT_TRUE(has(out, "<Page number=\"1\" width=\"200.00\" height=\"100.00\">")) << out;
}

// The element stack and text output on a document's record: Text stands
// on one line, inline elements carry their content on the start tag's line,
// and whatever UTF-16 a document holds comes out as XML.
TEST(Zepml, StackAndTextOutput) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    struct row {
        std::vector<uint16_t> text;
        const char *written;
    } rows[] = {
        {{'a', '<', '&', '>', 'b'}, "a&lt;&amp;&gt;b"},
        {{']', ']', '>'}, "]]&gt;"},
        {{0xD800}, "\xEF\xBF\xBD"},                    // lone high surrogate
        {{'x', 0xDC00, 'y'}, "x\xEF\xBF\xBDy"},       // lone low surrogate
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},       // a pair
        {{0xD83D, 0xDE00, 0xD800}, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // a pair, then a lone high one
        {{0xDC00, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // a lone low one, then a pair
        {{0xFFFE, 0xFFFF}, "&#xFFFD;&#xFFFD;"},
        {{0x01, 0x1B, 0x7F, 0x09}, "&#xFFFD;&#xFFFD;\x7F\t"},
        {{'"', '\''}, "&quot;&apos;"},
    };
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={elements={options=false}}");
                  zep_xml_struct *x = zep_xml_find_xml_struct(h.p, doc);
                  EXPECT_EQ(x->elements, 383u);
                  int len = 0;
                  ZEP_get_zepml(h.p, doc, &len, "");
                  for (const row &r : rows) {
                      SCOPED_TRACE(r.written);
                      zep_xml_start_level(x, XML_Value, 0);
                      zep_xml_finalize_current_level_attr(x);
                      zep_xml_save_ustr_text(h.p, x, r.text.data(), r.text.size(), 1);
                      zep_xml_stop_level(h.p, x);
                      const char *out = ZEP_get_zepml(h.p, doc, &len, "");
                      EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "<Value>" + std::string(r.written) + "</Value>\n");
                      EXPECT_TRUE(xmllint_accepts(std::string(out, static_cast<size_t>(len))));
                  }
                  // Text collects what it is given and writes it at its end, on one line
                  zep_xml_start_level(x, XML_Para, 1);
                  zep_xml_start_level(x, XML_Text, 1);
                  const uint16_t ab[] = {'a', 'b'};
                  zep_xml_save_ustr_text(h.p, x, ab, 2, 1);
                  zep_xml_save_ustr_text(h.p, x, ab, 1, 1);
                  zep_xml_stop_level(h.p, x);
                  zep_xml_stop_level(h.p, x);
                  const char *out = ZEP_get_zepml(h.p, doc, &len, "");
                  EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "<Para>\n<Text>aba</Text>\n</Para>\n");
                  // a long text of every printable character but the escaped ones,
                  // written whole, and the same with an escape at its end
                  std::string plain;
                  for (int i = 0; plain.size() < 1300; ++i) {
                      const char c = static_cast<char>(0x20 + i % 95);
                      if (!std::strchr("&'<>\"", c)) plain += c;
                  }
                  for (const std::string &t : {plain, plain + "<"}) {
                      const std::vector<uint16_t> units(t.begin(), t.end());
                      zep_xml_start_level(x, XML_Text, 1);
                      zep_xml_save_ustr_text(h.p, x, units.data(), units.size(), 1);
                      zep_xml_stop_level(h.p, x);
                      out = ZEP_get_zepml(h.p, doc, &len, "");
                      EXPECT_EQ(std::string(out, static_cast<size_t>(len)),
                                "<Text>" + plain + (t.size() > plain.size() ? "&lt;" : "") + "</Text>\n");
                  }
                  // the stack grows past its first 64 entries
                  for (int i = 0; i < 100; ++i) zep_xml_start_level(x, XML_Zone, 1);
                  EXPECT_EQ(x->stack_capacity, 128);
                  EXPECT_TRUE(zep_xml_level_has_ancestor(x, XML_Zone));
                  zep_xml_stop_level_branch(h.p, x, XML_Zone);
                  EXPECT_EQ(zep_xml_get_current_level_type(x), XML_Zone);
                  zep_xml_stop_level_branch(h.p, x, XML_Document);  // the outermost is not looked at
                  EXPECT_EQ(zep_xml_get_current_level_type(x), XML_Zone);
                  while (zep_xml_get_current_level_type(x) == XML_Zone) zep_xml_stop_level(h.p, x);
                  ZEP_get_zepml(h.p, doc, &len, "");
                  ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
                  ZEP_close_document(h.p, doc);
              }),
              0);
}

// The page-level line bit: taken from elements at granularity word only,
// cleared by every zepml list, kept by a page without one.
TEST(Zepml, LineBit) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    EXPECT_EQ(raised(h.p, [&] {
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
                  zep_xml_struct *x = zep_xml_find_xml_struct(h.p, doc);
                  struct row {
                      const char *pageopts;
                      bool line;
                  } rows[] = {{"zepml={elements={line}}", true},
                              {"", true},
                              {"zepml={}", false},
                              {"zepml={elements={line}}", true},
                              {"granularity=line zepml={elements={line}}", false}};
                  for (const row &r : rows) {
                      ZEP_process_page(h.p, doc, 1, r.pageopts);
                      EXPECT_EQ((x->elements & XML_EL_LINE) != 0, r.line) << r.pageopts;
                  }
                  ZEP_process_page(h.p, doc, 0, "zepml={trailer}");
                  ZEP_close_document(h.p, doc);
              }),
              0);
}

// Test mode: the Creation and Options lines between checksum comments,
// page sizes with one decimal.
TEST(Zepml, TestModeFormats) {
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    std::string out;
    EXPECT_EQ(raised(h.p, [&] {
                  ZEP_set_option(h.p, "qhxrun");
                  const int doc = ZEP_open_document(h.p, "t.pdf", 0, "zepml={}");
                  out = zepml(h.p, doc, {1}, "granularity=word");
                  ZEP_close_document(h.p, doc);
              }),
              0);
    EXPECT_TRUE(valid(out)) << out;
    EXPECT_TRUE(has(out, "\t<!-- QHX checksum off -->\n<Creation ")) << out;
    EXPECT_TRUE(has(out, "\t<!-- QHX checksum off -->\n<Options>zepml={}</Options>\n\t<!-- QHX checksum on -->\n"))
        << out;
    EXPECT_TRUE(has(out, "<Page number=\"1\" width=\"612.0\" height=\"792.0\">\n\t<!-- QHX checksum off -->\n"
                         "<Options>granularity=word</Options>\n"))
        << out;
}

// An output file that cannot be written fails the open and leaves no slot
// or record behind; a directory is not written to.
TEST(Zepml, UnwritableOutputFailsTheOpen) {
    temp_dir dir;
    handle h;
    h.memfile("t.pdf", make_pdf(1));
    for (const std::string &name : {dir.path + "/missing/x.xml", dir.path}) {
        const std::string opts = "zepml={} zepmlfilename={" + name + "}";
        int doc = 0;
        EXPECT_EQ(raised(h.p, [&] { doc = ZEP_open_document(h.p, "t.pdf", 0, opts.c_str()); }), 0);
        EXPECT_EQ(doc, -1) << name;
        EXPECT_NE(ZEP_get_errnum(h.p), 0) << name;
        EXPECT_EQ(h.p->xml_count, 0);
    }
    EXPECT_EQ(raised(h.p, [&] { EXPECT_EQ(ZEP_open_document(h.p, "t.pdf", 0, ""), 0); }), 0);
}

}  // namespace
