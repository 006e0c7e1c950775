// Page contents read as one stream over fixture files: parts joined by line
// feeds or separated, junk elements skipped, unsupported parts, the
// declared length and spliced bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_page.h"
#include "tests/pdfimport/filter_codecs.h"
#include "tests/support/imx_test.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_logfile.h"

namespace {

// Objects 7, 8 and 9 are streams "q", "Q" and a long Flate part; 10 has an
// unsupported filter; 11 is not a stream. Object 3 is a page whose
// /Contents is the text given.
std::string file_with(const std::string &contents) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add("<< /Type /Page /Parent 2 0 R /Contents " + contents + " >>");
    f.put(7, "<< /Length 1 >>\nstream\nq\nendstream");
    f.put(8, "<< /Length 1 >>\nstream\nQ\nendstream");
    const std::string z = codec::zlib(codec::payload(5000, 3));
    f.put(9, "<< /Length " + std::to_string(z.size()) + " /Filter /Fl >>\nstream\n" + z + "\nendstream");
    f.put(10, "<< /Length 3 /Filter [/Fl /JBIG2Decode] >>\nstream\nabc\nendstream");
    f.put(11, "(not a stream)");
    f.put(12, "<< /Length 0 >>\nstream\n\nendstream");
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

imx_fileloc contents_loc(imx_object *imx) {
    zep_imx_src_goto_obj(imx, 3);
    // false for a null value, which is what the tests want then
    zep_imx_src_search_dict_raw(imx, "Contents");
    imx_fileloc loc;
    zep_imx_src_get_loc(imx, &loc);
    return loc;
}

// The page's contents, parts joined without separators.
imx_istream *open_joined(imx_object *imx) {
    const imx_fileloc loc = contents_loc(imx);
    return zep_imx_istr_contents(imx, &loc, nullptr, 0);
}

// Reads everything with reads of the given size; a separator shows as '|'.
std::string read_all(imx_istream *s, int chunk) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(chunk));
    for (int i = 0; i < 100000; ++i) {
        const int n = zep_imx_istr_read(s, buf.data(), chunk);
        if (n == 0) break;
        if (n < 0)
            out += '|';
        else
            out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

class PageContents : public core_fixture {};

// Contents that decode past the limit (2 GB; lowered here), all parts
// together, are cut there with warning 4544 and nothing follows: a page
// naming one bomb many times costs one limit. Contents that end right at
// the limit are whole.
TEST_F(PageContents, ContentsPastTheLimitAreCut) {
    const std::string big = codec::payload(5000, 3);
    struct row {
        const char *contents;
        uint64_t limit;
        std::string expected;
        bool warned;
    } rows[] = {
        {"[9 0 R 7 0 R 9 0 R]", 1000, big.substr(0, 1000), true},
        {"[9 0 R 9 0 R 9 0 R 9 0 R]", 7000, big + "\n" + big.substr(0, 2000), true},
        {"9 0 R", 4999, big.substr(0, 4999), true},
        {"[9 0 R 7 0 R]", 5001, big + "\nq", false},
        {"[9 0 R 12 0 R]", 5000, big + "\n", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.contents);
        log_file log(core, "warning 1");
        imx_opened doc(core, file_with(r.contents));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        std::string out, msg;
        EXPECT_EQ(raised(core, [&] {
                      imx_istream *s = open_joined(doc);
                      ASSERT_NE(s, nullptr);
                      EXPECT_EQ(s->u.contents.limit, IMX_CONTENTS_LIMIT);
                      s->u.contents.limit = r.limit;
                      out = read_all(s, 333);
                      zep_imx_istr_close(s);
                  }, &msg),
                  0)
            << msg;
        EXPECT_TRUE(out == r.expected) << out.substr(0, 40) << " (" << out.size() << ")";
        EXPECT_EQ(log.text().find("4544") != std::string::npos, r.warned) << log.text();
    }
}

TEST_F(PageContents, PartsJoinedAndSeparated) {
    const std::string big = codec::payload(5000, 3);
    struct row {
        std::string contents;
        int separate, chunk;
        std::string expected;
    } rows[] = {
        {"7 0 R", 0, 100, "q"},
        {"[null 7 0 R]", 0, 100, "q"},
        {"[(junk) 7 0 R 8 0 R]", 0, 100, "q\nQ"},
        {"[7 0 R 8 0 R]", 0, 1, "q\nQ"},
        {"[7 0 R 8 0 R]", 1, 100, "q|\nQ"},
        {"[7 0 R 8 0 R]", 1, 1, "q|\nQ"},  // a size-1 read after a separator: just the line feed
        {"[7 0 R 12 0 R 8 0 R]", 0, 100, "q\n\nQ"},  // an empty part keeps its line feed
        {"[7 0 R 12 0 R 8 0 R]", 1, 100, "q|\n|\nQ"},
        {"[7 0 R 11 0 R 8 0 R]", 0, 100, "q\nQ"},  // a reference to a non-stream is passed over
        {"[9 0 R 7 0 R 9 0 R]", 0, 333, big + "\nq\n" + big},
        {"[9 0 R 7 0 R]", 1, 4096, big + "|\nq"},
        {"[7 0 R 8 0 R", 0, 100, "q\nQ"},  // the file's end inside the array ends the contents
    };
    for (const row &r : rows) {
        imx_opened doc(core, file_with(r.contents));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        std::string msg, out;
        int unsupported = -1;
        EXPECT_EQ(raised(core, [&] {
                      const imx_fileloc loc = contents_loc(doc);
                      imx_istream *s = zep_imx_istr_contents(doc, &loc, &unsupported, r.separate);
                      ASSERT_NE(s, nullptr);
                      out = read_all(s, r.chunk);
                      EXPECT_EQ(zep_imx_istr_read(s, out.data(), 1), 0);
                      zep_imx_istr_close(s);
                  }, &msg),
                  0)
            << r.contents << ": " << msg;
        EXPECT_EQ(unsupported, 0) << r.contents;
        EXPECT_TRUE(out == r.expected) << r.contents << " separate " << r.separate << " chunk " << r.chunk << ": "
                                       << out.substr(0, 40) << " (" << out.size() << ")";
    }
}

// A single stream as the contents: what its dictionary's filters, crypt
// filter and length make of it (the filter list is read once for the check
// and the opening). Object 20 is the stream.
TEST_F(PageContents, SingleStreamDictionary) {
    const std::string z = codec::zlib("BT ET");
    const std::string zl = std::to_string(z.size());
    struct row {
        const char *name;
        std::string dict;  // entries besides what the data needs
        std::string data;
        int err;           // raised, 0 none
        int unsupported;
        std::string text;  // read back when opened
    } rows[] = {
        {"plain", "/Length 5", "BT ET", 0, 0, "BT ET"},
        {"flate", "/Length " + zl + " /Filter /FlateDecode", z, 0, 0, "BT ET"},
        {"flate in an array", "/Length " + zl + " /Filter [/FlateDecode] /DecodeParms [null]", z, 0, 0, "BT ET"},
        {"indirect length", "/Length 21 0 R", "BT ET", 0, 0, "BT ET"},
        {"length too long", "/Length 50", "BT ET", 0, 0, "BT ET"},
        {"length zero", "/Length 0", "BT ET", 0, 0, "BT ET"},  // it does not end the data: repaired
        {"identity crypt first", "/Length 5 /Filter /Crypt /DecodeParms << /Name /Identity >>", "BT ET", 0, 0,
         "BT ET"},
        {"unknown crypt filter", "/Length 5 /Filter /Crypt /DecodeParms << /Name /Nope >>", "BT ET", 4372, 0, ""},
        {"unsupported", "/Length 5 /Filter /JBIG2Decode", "BT ET", 0, 1, ""},
        {"filter not a name", "/Length 5 /Filter 5", "BT ET", 4350, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        pdf_fixture f;
        f.add("<< /Type /Catalog /Pages 2 0 R >>");
        f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.add("<< /Type /Page /Parent 2 0 R /Contents 20 0 R >>");
        f.put(20, "<< " + r.dict + " >>\nstream\n" + r.data + "\nendstream");
        f.put(21, "5");
        f.set_trailer("/Root 1 0 R");
        imx_opened doc(core, f.build());
        ASSERT_EQ(doc.err, 0) << doc.msg;
        int unsupported = -1;
        std::string text, msg;
        EXPECT_EQ(raised(core, [&] {
                      const imx_fileloc loc = contents_loc(doc);
                      imx_istream *s = zep_imx_istr_contents(doc, &loc, &unsupported, 0);
                      if (!s) return;
                      text = read_all(s, 100);
                      zep_imx_istr_close(s);
                  }, &msg),
                  r.err)
            << msg;
        if (r.err) continue;
        EXPECT_EQ(unsupported, r.unsupported);
        EXPECT_EQ(text, r.text);
    }
}

TEST_F(PageContents, NoContentsOrUnsupported) {
    struct row {
        std::string contents;
        int unsupported;
        int err;
    } rows[] = {
        {"[]", 0, 0},
        {"null", 0, 0},
        {"[null (junk)]", 0, 0},
        {"10 0 R", 1, 0},
        {"[7 0 R 8 0 R 10 0 R]", 1, 0},  // before any part is read
        {"/Name", 0, 4350},
    };
    for (const row &r : rows) {
        imx_opened doc(core, file_with(r.contents));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        int unsupported = -1;
        imx_istream *s = reinterpret_cast<imx_istream *>(1);
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
                      const imx_fileloc loc = contents_loc(doc);
                      s = zep_imx_istr_contents(doc, &loc, &unsupported, 0);
                  }, &msg),
                  r.err)
            << r.contents << ": " << msg;
        if (r.err) continue;
        EXPECT_EQ(s, nullptr) << r.contents;
        EXPECT_EQ(unsupported, r.unsupported) << r.contents;
    }
    imx_opened doc(core, file_with("[]"));
    imx_fileloc invalid;
    zep_imx_src_loc_reset(&invalid);
    EXPECT_EQ(zep_imx_istr_contents(doc, &invalid, nullptr, 0), nullptr);
}

// /Contents 7 0 R where object 7 is not where the table says: the repair
// rebuilds the table, finds no object 7, and the page reads as empty (a
// missing object is null), also through the location the page record keeps.
TEST_F(PageContents, ContentsObjectMissingAfterRebuildIsEmpty) {
    for (const char *header : {"x 0 obj", "7 x obj", "7 0 xbj", "9 0 obj", ""}) {
        SCOPED_TRACE(header);
        std::string pdf;
        if (*header) {
            pdf_fixture f;
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
            f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 7 0 R >>");
            f.put(7, "<< /Length 1 >>\nstream\nq\nendstream");
            f.set_trailer("/Root 1 0 R");
            pdf = f.build();
            pdf.replace(static_cast<size_t>(f.offset(7)), 7, header);
        } else {
            pdf = file_with("20 0 R");  // beyond the table
        }
        imx_opened doc(core, pdf, 1);
        ASSERT_EQ(doc.err, 0) << doc.msg;
        int unsupported = -1;
        imx_istream *s = reinterpret_cast<imx_istream *>(1);
        std::string msg;
        EXPECT_EQ(raised(core, [&] {
                      const imx_page *p = zep_imx_get_page(doc, 1);
                      ASSERT_NE(p, nullptr);
                      s = zep_imx_istr_contents(doc, &p->contents_loc, &unsupported, 1);
                  }, &msg),
                  0)
            << msg;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(unsupported, 0);
    }
}

// A part that passed the check but cannot be opened on its turn (here: the
// object is redirected to an unsupported stream after the check) ends the
// contents there, with a log line.
TEST_F(PageContents, PartThatCannotBeOpenedEndsTheContents) {
    log_file log(core, "imx 1");
    imx_opened doc(core, file_with("[7 0 R 8 0 R 7 0 R]"));
    ASSERT_EQ(doc.err, 0) << doc.msg;
    std::string out, msg;
    EXPECT_EQ(raised(core, [&] {
                  const imx_fileloc loc = contents_loc(doc);
                  imx_istream *s = zep_imx_istr_contents(doc, &loc, nullptr, 0);
                  ASSERT_NE(s, nullptr);
                  zep_imx_src_redir(doc, 8, 10);
                  zep_imx_src_activate_redir(doc);
                  out = read_all(s, 100);
                  zep_imx_istr_close(s);
              }, &msg),
              0)
        << msg;
    EXPECT_EQ(out, "q");
    EXPECT_NE(log.text().find("Page contents part cannot be opened"), std::string::npos);
}

TEST_F(PageContents, DeclaredLengthAndSplice) {
    struct row {
        std::string contents;
        int64_t length;
        int err;
    } rows[] = {
        {"7 0 R", 1, 0},
        {"[7 0 R 8 0 R 12 0 R]", 2, 0},
        {"null", 0, 0},
        {"[]", 0, 0},
        {"[7 0 R null]", 0, 4348},
    };
    for (const row &r : rows) {
        imx_opened doc(core, file_with(r.contents));
        ASSERT_EQ(doc.err, 0) << doc.msg;
        int64_t n = -1;
        EXPECT_EQ(raised(core, [&] {
                      const imx_fileloc loc = contents_loc(doc);
                      n = zep_imx_istr_contents_length(doc, &loc);
                  }),
                  r.err)
            << r.contents;
        if (!r.err) {
            EXPECT_EQ(n, r.length) << r.contents;
        }
    }
    imx_opened doc(core, file_with("[7 0 R 8 0 R]"));
    const std::string head = "1 0 0 1 0 0 cm ";
    const imx_fileloc loc = contents_loc(doc);
    imx_istream *s = zep_imx_istr_splice_contents(doc, head.data(), head.size(), &loc, nullptr, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s, 4), head + "q|\nQ");
    zep_imx_istr_close(s);
    imx_opened none(core, file_with("[]"));
    const imx_fileloc empty = contents_loc(none);
    EXPECT_EQ(zep_imx_istr_splice_contents(none, head.data(), head.size(), &empty, nullptr, 0), nullptr);
}

}  // namespace
