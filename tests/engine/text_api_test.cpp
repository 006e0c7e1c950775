// Text and character records as a client sees them: small generated PDFs
// read through the public header at glyph granularity, in every output
// format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zep.h"
#include "core/bas_intr.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/zep_test.h"

namespace {

// Builds small PDFs as strings, reads them through the public API and compares texts, character
// records, colours and errors with expected values. The string helpers make single objects, which
// are joined in list order into a document. extract_one takes one handle from options through
// document and page to texts and records; extract repeats this in three output formats and notes
// disagreements, and expect_glyphs judges the result. The later tests drive handles themselves,
// for colours, interrupts, time limits and the word finder. Records are fetched after the text
// they belong to.
std::string stream(const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One 600 x 800 page over content; objects 1-5 fixed (5 is Helvetica as
// /F1), extra ones from 6 on; fonts go into /Font besides /F1.
std::string page_pdf(const std::string &content, const std::string &fonts = "", const std::string &page_extra = "",
                     const std::vector<std::string> &extra = {}, const std::string &resources = "") {
    // The place in this list decides the object number, and the references are written as
    // literals: /Contents 4 0 R means the fourth string, and a caller's 6 0 R means extra[0]. A
    // further fixed object here would shift the references in the callers' fonts and forms.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /Font << /F1 5 0 R " +
            fonts + " >> " + resources + " >> " + page_extra + " >>",
        stream("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    objs.insert(objs.end(), extra.begin(), extra.end());
    return pdf_of_objects(objs);
}

std::string cmap(const std::string &bfchars, int n, const char *range = "<00> <FF>") {
    // The count n is written as given and not derived from bfchars, so a caller can announce fewer
    // entries than follow. The range sets the length of a code: "<00> <FF>" reads one byte at a
    // time, "<0000> <FFFF>" two. The entries must use codes of that length.
    return stream("", std::string("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 "
                                  "begincodespacerange ") +
                          range + " endcodespacerange " + std::to_string(n) + " beginbfchar " + bfchars +
                          " endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
}

// A CIDFont without program over Identity-H or -V, ToUnicode for CIDs 1-3.
std::vector<std::string> cid_font(const char *cmap_name, const std::string &tounicode) {
    // The four strings have to become objects 6 to 9, since they refer to each other by number;
    // they must therefore be the first extra objects of page_pdf. CIDs 1, 2 and 3 are 500, 600 and
    // 700 wide, which is 5, 6 and 7 units at size 10. The mapping is announced with two entries,
    // so tounicode must hold two.
    return {std::string("<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /") + cmap_name +
                " /DescendantFonts [7 0 R] /ToUnicode 9 0 R >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 /W [1 [500 600 700]] >>",
            "<< /Type /FontDescriptor /FontName /Foo /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 "
            "/Descent -200 /CapHeight 700 /StemV 80 >>",
            cmap(tounicode, 2, "<0000> <FFFF>")};
}

// Returns the whole file, or an empty string when it can't be opened. The caller takes empty to
// mean that the font isn't installed.
std::string file_bytes(const char *path) {
    std::string data;
    if (FILE *f = std::fopen(path, "rb")) {
        char buf[65536];
        // fread returns 0 at the end of the file as well as on an error, and either ends the loop
        // with what was read so far.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// Identity-H over a CIDFontType0 whose program is TrueType (DejaVu Sans,
// when installed), its ToUnicode block announcing one entry of three.
std::vector<std::string> undercounted_tounicode_font() {
    // Without the font file the descriptor leaves out /FontFile2, and object 10 is still appended
    // as an empty stream that nothing refers to. The document stays readable and the mapping can
    // be tested either way. The strings take the numbers 6 to 10.
    const std::string ttf = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return {"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+DejaVuSans /Encoding /Identity-H "
            "/DescendantFonts [7 0 R] /ToUnicode 9 0 R >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 /W [1 [500 600 700]] >>",
            "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 4 /FontBBox [0 -200 1000 800] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80" +
                std::string(ttf.empty() ? "" : " /FontFile2 10 0 R") + " >>",
            cmap("<0001> <0041> <0002> <0042> <0003> <0043>", 1, "<0000> <FFFF>"), stream("", ttf)};
}

// The fmt argument of the helpers indexes this array and format_codes together, so both must keep
// the same order: 0 is UTF-8, 1 is UTF-16 and 2 is UTF-32.
const char *const formats[] = {"utf8", "utf16", "utf32"};
const int format_codes[] = {5, 7, 10};

// What one ZEP_get_text call and the char info records after it gave.
struct chunk {
    // Code points whatever the output format was, so that chunks read in different formats can be
    // compared directly.
    std::u32string text;
    // Copies of the records, in the order of delivery; they have to outlast the handle, which
    // extract_one deletes before it returns.
    std::vector<zep_char_info> recs;
};

struct extraction {
    std::vector<chunk> chunks;
    // 0 when the page was read to its end without an error. Otherwise the number comes from a
    // raised error, from a page that did not open, or from an error left on the handle.
    int errnum = 0;
    std::string error;
    std::vector<std::string> faults;  // format disagreements
};

// Code points of a delivered text, checking its length in the format's
// units and the format code.
std::u32string decode(ZEP *p, const char *t, int len, int fmt, std::vector<std::string> &faults) {
    // len counts units of the format, not bytes: the letter A has length 1 in each of the three
    // formats, though it takes 1, 2 or 4 bytes.
    std::u32string out;
    if (ZEP_get_unicode_format(p) != format_codes[fmt]) faults.push_back("format code");
    if (fmt == 0) {
        if (len != static_cast<int>(std::strlen(t))) faults.push_back("UTF-8 length is not the byte count");
        for (int i = 0; i < len;) {
            const auto b = static_cast<unsigned char>(t[i]);
            // The lead byte tells the length of the sequence. For U+00E9 the bytes are C3 A9: C3
            // is below E0, so n is 2 and c starts as 3; the next line shifts that by 6 bits and
            // adds 29 hex, which gives E9.
            const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
            // The test against len keeps a sequence cut off at the end from taking in bytes behind
            // the text.
            for (int k = 1; k < n && i + k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
            out += c;
            i += n;
        }
    } else if (fmt == 1) {
        if (reinterpret_cast<uintptr_t>(t) % 2 != 0) faults.push_back("UTF-16 text misaligned");
        const auto *u = reinterpret_cast<const uint16_t *>(t);
        for (int i = 0; i < len; ++i) {
            char32_t c = u[i];
            // Joins a surrogate pair and steps over its second unit. D83D DE00 gives 10000 + F400
            // + 200 = 1F600 hex. A surrogate without a partner goes through as its own value, so
            // that a comparison with the expected text shows it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00u);
            out += c;
        }
    } else {
        // Reading 32-bit units through a misaligned pointer is undefined, so the fault is noted
        // and an empty text returned before the cast.
        if (reinterpret_cast<uintptr_t>(t) % 4 != 0) {
            faults.push_back("UTF-32 text misaligned");
            return out;
        }
        const auto *u = reinterpret_cast<const uint32_t *>(t);
        for (int i = 0; i < len; ++i) out += static_cast<char32_t>(u[i]);
        // Reads one unit behind the text on purpose: the terminator has to be a whole 32-bit zero,
        // which is not part of len.
        if (u[len] != 0) faults.push_back("UTF-32 text not terminated");
    }
    return out;
}

// Page pageno at glyph granularity in one format: every chunk and record,
// until the end or an error.
extraction extract_one(const std::string &pdf, int fmt, const std::string &pageopts, const std::string &docopts,
                       int pageno, const std::string &setopts = "") {
    extraction r;
    ZEP *p = ZEP_new();
    // Set inside the lambda and read after raised returns, also when a later call in the lambda
    // ended with an error. Being static it is shared by all calls of this function, hence the
    // reset to -1 on the next line; without it a failed opening would show the page of the call
    // before.
    static volatile int page;
    page = -1;
    const std::string opts = "granularity=glyph " + pageopts, fopt = std::string("outputformat=") + formats[fmt];
    std::string msg;
    r.errnum = raised(p, [&] {
        ZEP_set_option(p, fopt.c_str());
        // Options of the handle, such as a search path for CMap files, are set before the document
        // is opened, so that they are in force when its fonts are loaded.
        if (!setopts.empty()) ZEP_set_option(p, setopts.c_str());
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, docopts.c_str());
        page = ZEP_open_page(p, doc, pageno, opts.c_str());
        // The guard ends the loop should a page never report its end; it allows 10,000 chunks, far
        // more than the small fixtures give. A page below 0 skips the loop, and the reason is
        // picked up after the lambda.
        for (int guard = 0; page >= 0 && guard < 10000; ++guard) {
            // Starting at -1 shows whether the call sets the length at all: at the end of the page
            // it must come back as 0.
            int len = -1;
            const char *t = ZEP_get_text(p, page, &len);
            if (!t) {
                if (len != 0) r.faults.push_back("end with a length");
                break;
            }
            // The chunk is stored before its records are fetched, because the record calls refer
            // to the text delivered last. The inner loop then empties that list, up to 1,000
            // records, before the next text is asked for.
            r.chunks.push_back(chunk{decode(p, t, len, fmt, r.faults), {}});
            for (int k = 0; k < 1000; ++k) {
                const zep_char_info *ci = ZEP_get_char_info(p, page);
                if (!ci) break;
                r.chunks.back().recs.push_back(*ci);
            }
        }
    }, &msg);
    // Opening a page can fail by return value without raising anything. The error then has to be
    // asked from the handle, and before ZEP_delete, as the message belongs to it.
    if (!r.errnum && page < 0) {
        r.errnum = ZEP_get_errnum(p);
        msg = ZEP_get_errmsg(p);
    } else if (!r.errnum && ZEP_get_errnum(p) != 0) {
        r.errnum = ZEP_get_errnum(p);  // kept for the getters
        msg = ZEP_get_errmsg(p);
    }
    r.error = msg;
    ZEP_delete(p);
    return r;
}

bool same_record(const zep_char_info &a, const zep_char_info &b) {
    // Compares the doubles with ==, with no tolerance. The output format changes only how the text
    // is encoded, so a position that differs in the last digit between two formats counts as a
    // fault.
    return a.uv == b.uv && a.type == b.type && a.unknown == b.unknown && a.attributes == b.attributes && a.x == b.x &&
           a.y == b.y && a.width == b.width && a.height == b.height && a.alpha == b.alpha && a.beta == b.beta &&
           a.fontid == b.fontid && a.fontsize == b.fontsize && a.colorid == b.colorid &&
           a.textrendering == b.textrendering;
}

// All three formats; they must agree on the code points and the records.
extraction extract(const std::string &pdf, const std::string &pageopts, const std::string &setopts = "") {
    // The UTF-8 reading is the reference and also the result. Its own faults carry no prefix;
    // those of the other two formats, and their disagreements with it, start with the format's
    // name.
    extraction first = extract_one(pdf, 0, pageopts, "", 1, setopts);
    for (int fmt = 1; fmt < 3; ++fmt) {
        const extraction other = extract_one(pdf, fmt, pageopts, "", 1, setopts);
        for (const std::string &f : other.faults) first.faults.push_back(std::string(formats[fmt]) + ": " + f);
        // Chunks are compared by index, so a differing count is reported once and the comparison
        // for this format dropped. Going on would index past the shorter list.
        if (other.chunks.size() != first.chunks.size()) {
            first.faults.push_back(std::string(formats[fmt]) + ": chunk count");
            continue;
        }
        for (size_t i = 0; i < other.chunks.size(); ++i) {
            const chunk &a = first.chunks[i], &b = other.chunks[i];
            if (a.text != b.text) first.faults.push_back(std::string(formats[fmt]) + ": text of chunk " + std::to_string(i));
            // The sizes are compared first, and same is part of the loop condition, so b.recs is
            // indexed only where both lists have a record.
            bool same = a.recs.size() == b.recs.size();
            for (size_t k = 0; same && k < a.recs.size(); ++k) same = same_record(a.recs[k], b.recs[k]);
            if (!same) first.faults.push_back(std::string(formats[fmt]) + ": records of chunk " + std::to_string(i));
        }
    }
    return first;
}

// Expected glyph: its delivered text and, when they differ from it (a lone
// surrogate), the records' code points. Unmapped: one private-use
// character of planes 15 or 16, flagged unknown.
struct glyph_exp {
    std::u32string text;
    // Left empty, the expected code points are taken from text. It is filled only where the
    // records differ from the delivered text.
    std::vector<int> uv = {};
    bool unmapped = false;
    // Applies to each record of the glyph. An unmapped glyph does not use it, as expect_glyphs
    // tests that case for the value 1.
    int unknown = ZEP_UNKNOWN_NONE;  // of a mapped glyph's records
};

using check_fn = std::function<void(const extraction &)>;

void expect_glyphs(const extraction &r, const std::vector<glyph_exp> &want) {
    // A failed ASSERT leaves this function only, and the caller goes on. A caller that afterwards
    // indexes chunks has to look for a fatal failure or check the size itself.
    ASSERT_EQ(r.chunks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("glyph " + std::to_string(i));
        const chunk &c = r.chunks[i];
        // The exact private-use character isn't fixed by the test: it must be at or above U+F0000,
        // where plane 15 starts, and the single record must carry the same value as the text.
        if (want[i].unmapped) {
            ASSERT_EQ(c.text.size(), 1u);
            EXPECT_GE(c.text[0], 0xF0000u);
            ASSERT_EQ(c.recs.size(), 1u);
            EXPECT_EQ(c.recs[0].uv, static_cast<int>(c.text[0]));
            EXPECT_EQ(c.recs[0].type, 0);
            EXPECT_EQ(c.recs[0].unknown, 1);
            continue;
        }
        EXPECT_EQ(c.text, want[i].text);
        std::vector<int> uv = want[i].uv;
        // The usual case: one record for each code point of the text. "ffi" for one glyph gives
        // three records, and U+1F600 gives one, although it takes two units in UTF-16.
        if (uv.empty())
            for (char32_t ch : want[i].text) uv.push_back(static_cast<int>(ch));
        ASSERT_EQ(c.recs.size(), uv.size());
        for (size_t k = 0; k < uv.size(); ++k) {
            EXPECT_EQ(c.recs[k].uv, uv[k]);
            // A glyph with one character has type 0. With several, the first has type 1 and the
            // others type 10, so "ffi" gives 1, 10, 10.
            EXPECT_EQ(c.recs[k].type, uv.size() == 1 ? 0 : k == 0 ? 1 : 10);
            EXPECT_EQ(c.recs[k].unknown, want[i].unknown);
            // The first record carries the glyph's whole extent. The following ones have no size,
            // so that adding up the widths counts the glyph once.
            if (k > 0) {
                EXPECT_EQ(c.recs[k].width, 0);
                EXPECT_EQ(c.recs[k].height, 0);
            }
        }
    }
}

// Record k of glyph i.
const zep_char_info &rec(const extraction &r, size_t i, size_t k = 0) { return r.chunks.at(i).recs.at(k); }

// Each row is one page with the glyphs expected from it, read in the three formats. The glyph list
// fixes texts and record types; the optional check then looks at positions, widths, angles or
// rendering modes. A new row needs its objects numbered from 6 in the order they are listed.
TEST(TextThroughApi, BuilderFixtures) {
    const std::string helv_tu = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>";
    // a destination of 200 digits (past the glyph record's own text)
    std::string digits_hex;
    std::u32string digits;
    // Writes the digits twice, as UTF-16BE hex for the CMap and as the expected text. The digit 7
    // is U+0037, hence "003" followed by "7". The 200 digits make 800 hex characters.
    for (int i = 0; i < 200; ++i) {
        digits_hex += "003" + std::to_string(i % 10);
        digits += static_cast<char32_t>(U'0' + i % 10);
    }
    struct row {
        const char *name;
        std::string pdf;
        // Added behind "granularity=glyph", which extract_one sets for each page.
        std::string pageopts;
        std::vector<glyph_exp> glyphs;
        // May be null; the loop below tests it before the call.
        check_fn check;
    };
    const std::vector<row> rows = {
        {"standard encoding of a standard font", page_pdf("BT /F1 10 Tf 100 700 Td (Hi\\351) Tj ET"), "",
         {{U"H"}, {U"i"}, {U"\u00E9"}},
         [](const extraction &r) {
             // The page has no rotation and its MediaBox starts at 0, so the position given to Td
             // comes back unchanged, with y counted from the bottom edge.
             EXPECT_DOUBLE_EQ(rec(r, 0).x, 100);
             EXPECT_DOUBLE_EQ(rec(r, 0).y, 700);
             EXPECT_NEAR(rec(r, 0).width, 7.22, 1e-9);  // Helvetica H: 722
             // The next glyph starts where the first one ends: 100 + 722 / 1000 * 10 = 107.22.
             EXPECT_NEAR(rec(r, 1).x, 107.22, 1e-9);
             EXPECT_DOUBLE_EQ(rec(r, 0).fontsize, 10);
             EXPECT_EQ(rec(r, 0).alpha, 0);
             EXPECT_EQ(rec(r, 0).beta, 0);
             EXPECT_GE(rec(r, 0).fontid, 0);
             EXPECT_GE(rec(r, 0).colorid, 0);
         }},
        // the encoding tables give codes 0-31 themselves: no character
        {"WinAnsi and Standard codes below 32; uniD800 and uniFFFF",
         page_pdf("BT /F1 10 Tf 100 700 Td (A\\000\\001\\014) Tj /F2 10 Tf (\\011\\015AB) Tj ET", "/F2 6 0 R", "",
                  {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /uniD800 "
                   "/uniFFFF] >> >>"}),
         "",
         {{U"A"}, {U"", {}, true}, {U"", {}, true}, {U"", {}, true}, {U"", {}, true}, {U"", {}, true},
          {U"", {}, true}, {U"", {}, true}},
         nullptr},
        // a simple font's codes are single bytes whatever its /Encoding holds
        {"stream and number /Encoding of simple fonts",
         page_pdf("BT /F2 10 Tf 100 700 Td (Hi) Tj /F3 10 Tf (!) Tj ET", "/F2 6 0 R /F3 8 0 R", "",
                  {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 7 0 R >>",
                   cmap("<4869> <0041>", 1, "<0000> <FFFF>"),
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 12 >>"}),
         "",
         {{U"H"}, {U"i"}, {U"!"}},
         nullptr},
        {"custom encoding: a ligature name, Euro, and an unmapped name",
         page_pdf("BT /F2 10 Tf 100 700 Td (ABC) Tj ET", "/F2 6 0 R", "",
                  {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
                   "/Differences [65 /ffi /Euro /zzunmapped] >> >>"}),
         "",
         {{U"ffi"}, {U"\u20AC"}, {U"", {}, true}},
         nullptr},
        // a destination of ten digits keeps them all; the
        // CMap reader makes white space in a sequence one blank; a lone
        // surrogate is no character
        {"ToUnicode: ligature, supplementary, ten code points, lone surrogate, CR LF",
         page_pdf("BT /F2 10 Tf 100 700 Td (ABCDE) Tj ET", "/F2 6 0 R", "",
                  {helv_tu, cmap("<41> <006600660069> <42> <D83DDE00> <43> <0030003100320033003400350036003700380039> "
                                 "<44> <D800> <45> <000D000A>",
                                 5)}),
         "",
         {{U"ffi"}, {U"\U0001F600"}, {U"0123456789"}, {U"", {}, true}, {U" "}},
         [](const extraction &r) {
             // further characters of a glyph lie at its end point
             EXPECT_DOUBLE_EQ(rec(r, 0, 0).x, 100);
             // The f of "ffi" takes the full width, so the second character lies at 100 plus that
             // width. The third has the same x, because the second is 0 wide.
             EXPECT_NEAR(rec(r, 0, 1).x, 100 + rec(r, 0, 0).width, 1e-9);
             EXPECT_EQ(rec(r, 0, 2).x, rec(r, 0, 1).x);
             EXPECT_EQ(rec(r, 0, 2).y, 700);
         }},
        {"Identity-H CIDFont, a CID without mapping",
         page_pdf("BT /F2 10 Tf 100 700 Td <000100020003> Tj ET", "/F2 6 0 R", "",
                  cid_font("Identity-H", "<0001> <0041> <0002> <0042>")),
         "",
         {{U"A"}, {U"B"}, {U"", {}, true}},
         [](const extraction &r) {
             // CID 1 is 500 wide in /W, which at size 10 makes 5; the second glyph therefore
             // starts at 105.
             EXPECT_NEAR(rec(r, 0).width, 5, 1e-9);
             EXPECT_NEAR(rec(r, 1).x, 105, 1e-9);
             // 105 plus 6 for CID 2. The glyph without a mapping still has its place and its
             // record, so text that can't be read keeps the layout intact.
             EXPECT_NEAR(rec(r, 2).x, 111, 1e-9);
         }},
        {"ToUnicode count below its entries; CIDFontType0 over a TrueType program",
         page_pdf("BT /F2 10 Tf 100 700 Td <000100020003> Tj ET", "/F2 6 0 R", "", undercounted_tounicode_font()),
         "",
         {{U"A"}, {U"B"}, {U"C"}},
         [](const extraction &r) { EXPECT_NEAR(rec(r, 2).x, 111, 1e-9); }},
        {"vertical CIDFont: further characters at the advance end",
         page_pdf("BT /F2 10 Tf 300 700 Td <00010002> Tj ET", "/F2 6 0 R", "",
                  cid_font("Identity-V", "<0001> <006600660069> <0002> <0042>")),
         "",
         {{U"ffi"}, {U"B"}},
         [](const extraction &r) {
             // In vertical writing the advance runs along y. The end point of the first glyph is
             // thus the start of the second, and the further characters of "ffi" lie there, with x
             // unchanged.
             EXPECT_NEAR(rec(r, 0, 1).y, rec(r, 1).y, 1e-9);
             EXPECT_NEAR(rec(r, 0, 1).x, rec(r, 0, 0).x, 1e-9);
             // The font sets no vertical metrics, so the PDF default of 1000 units downwards
             // applies: 10 at size 10.
             EXPECT_NEAR(rec(r, 0, 0).y - rec(r, 1).y, 10, 1e-9);
         }},
        {"Type 3 font; its glyphs report the text rendering mode",
         page_pdf("BT /T3 10 Tf 100 600 Td (a) Tj 2 Tr (b) Tj ET", "/T3 6 0 R", "",
                  {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << /a 7 0 R /b 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
                   "/FirstChar 97 /LastChar 98 /Widths [500 600] /Resources << >> >>",
                   stream("", "500 0 0 0 400 400 d1 0 0 400 400 re f")}),
         "",
         {{U"a"}, {U"b"}},
         [](const extraction &r) {
             // The width of a Type 3 glyph goes through the font matrix: 500 * 0.001 * 10 = 5.
             EXPECT_NEAR(rec(r, 0).width, 5, 1e-9);
             EXPECT_NEAR(rec(r, 1).x, 105, 1e-9);
             EXPECT_EQ(rec(r, 0).textrendering, 0);
             // "2 Tr" stands between the two shows, so just the second glyph reports it.
             EXPECT_EQ(rec(r, 1).textrendering, 2);
         }},
        // a code outside /Widths advances by /MissingWidth, 0 without it
        {"codes outside /Widths",
         page_pdf("BT /T3 10 Tf 100 600 Td (aba) Tj /F2 10 Tf 1 0 0 1 100 500 Tm (ABA) Tj /F3 10 Tf 1 0 0 1 100 400 Tm "
                  "(ABA) Tj ET",
                  "/T3 6 0 R /F2 8 0 R /F3 9 0 R", "",
                  {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << /a 7 0 R /b 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
                   "/FirstChar 97 /LastChar 97 /Widths [500] /Resources << >> >>",
                   stream("", "500 0 0 0 400 400 d1 0 0 400 400 re f"),
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /FirstChar 65 /LastChar 65 /Widths [600] "
                   "/FontDescriptor 10 0 R >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /FirstChar 65 /LastChar 65 /Widths [600] "
                   "/FontDescriptor 11 0 R >>",
                   "<< /Type /FontDescriptor /FontName /Custom /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                   "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /MissingWidth 0 >>",
                   "<< /Type /FontDescriptor /FontName /Custom /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                   "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /MissingWidth 300 >>"}),
         "",
         {{U"a"}, {U"b"}, {U"a"}, {U"A"}, {U"B"}, {U"A"}, {U"A"}, {U"B"}, {U"A"}},
         [](const extraction &r) {
             // The first a moves from 100 to 105. The b lies outside /Widths and this font has no
             // descriptor, so it advances by 0 and the second a starts at 105 as well.
             EXPECT_NEAR(rec(r, 2).x, 105, 1e-9);
             // 600 wide gives 106 for the B; with /MissingWidth 0 the following A stays at 106.
             EXPECT_NEAR(rec(r, 5).x, 106, 1e-9);
             // The same font with /MissingWidth 300: 106 + 3 = 109.
             EXPECT_NEAR(rec(r, 8).x, 109, 1e-9);
         }},
        // ToUnicode first; names read as numbers only when every private
        // name of the font reads in the format (/BT does not); a code
        // neither maps reads through the base encoding, marked (D0), unless
        // that has nothing for it either (CR at 128)
        {"Type 3 names as hex numbers: the font's format, ToUnicode first, then the base encoding",
         page_pdf("BT /T3 10 Tf 100 600 Td (ABCD\\200) Tj /T4 10 Tf (AB) Tj ET", "/T3 6 0 R /T4 9 0 R", "",
                  {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << /B9 7 0 R /BA 7 0 R /BT 7 0 R /D0 7 0 R /CR 7 0 R >> /Encoding << /Type /Encoding "
                   "/Differences [65 /B9 /BA /BT /D0 128 /CR] >> /FirstChar 65 /LastChar 68 /Widths [500 500 500 500] "
                   "/Resources << >> /ToUnicode 8 0 R >>",
                   stream("", "500 0 0 0 400 400 d1 0 0 400 400 re f"),
                   cmap("<41> <0071> <42> <0075> <43> <0061>", 3),
                   "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << /B9 7 0 R /C0 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /B9 /C0] >> "
                   "/FirstChar 65 /LastChar 66 /Widths [500 500] /Resources << >> >>"}),
         "",
         {{U"q"}, {U"u"}, {U"a"}, {U"D", {}, false, ZEP_UNKNOWN_BASE_ENCODING}, {U"", {}, true}, {U"\u00B9"},
          {U"\u00C0"}},
         nullptr},
        // no /Widths and no standard widths: each code advances by the
        // fallback width, so the page reads in order
        {"no widths anywhere",
         page_pdf("BT /F2 12 Tf 72 700 Td (Potato) Tj ET", "/F2 6 0 R", "",
                  {"<< /Type /Font /Subtype /Type1 /BaseFont /Xyzabcdef >>"}),
         "",
         {{U"P"}, {U"o"}, {U"t"}, {U"a"}, {U"t"}, {U"o"}},
         [](const extraction &r) {
             // 3 units at size 12 are a width of 250 thousandths, the fallback for a font that
             // says nothing about its widths.
             EXPECT_NEAR(rec(r, 0).width, 3, 1e-9);
             // Five glyphs before the last one: 72 + 5 * 3 = 87. With a width of 0 the letters
             // would lie on one spot.
             EXPECT_NEAR(rec(r, 5).x, 87, 1e-9);
         }},
        {"text matrix angles: 89.9999999 gives 90, -180 gives 180",
         page_pdf("BT /F1 10 Tf 0.000000001745 1 -1 0.000000001745 300 300 Tm (A) Tj "
                  "-1 0 0 -1 300 500 Tm (B) Tj ET"),
         "clippingarea=unlimited",
         {{U"A"}, {U"B"}},
         [](const extraction &r) {
             // The first matrix is off by about 1.7e-9 radians, a ten-millionth of a degree. The
             // test asks for exactly 90, so a tiny rounding in the file must not reach the client.
             EXPECT_EQ(rec(r, 0).alpha, 90);
             EXPECT_EQ(rec(r, 0).beta, 0);
             // Half a turn can be written as 180 or -180; the positive value is the one reported.
             EXPECT_EQ(rec(r, 1).alpha, 180);
             EXPECT_EQ(rec(r, 1).beta, 0);
             // The negative scale factors belong to the rotation and don't turn the size negative.
             EXPECT_DOUBLE_EQ(rec(r, 1).fontsize, 10);
         }},
        {"rotated page", page_pdf("BT /F1 10 Tf 100 700 Td (A) Tj ET", "", "/Rotate 90"), "",
         {{U"A"}},
         [](const extraction &r) {
             // the visible page is 800 x 600; the baseline runs downwards
             EXPECT_NEAR(rec(r, 0).x, 700, 1e-9);
             // With /Rotate 90 the point (100, 700) goes to (700, 600 - 100), so x is the old y
             // and y counts down from the old page width of 600.
             EXPECT_NEAR(rec(r, 0).y, 500, 1e-9);
             EXPECT_EQ(rec(r, 0).alpha, -90);
         }},
        {"CropBox wholly off the page: the MediaBox shows",
         page_pdf("BT /F1 10 Tf 72 700 Td (A) Tj ET", "", "/CropBox [1000 1000 2000 2000]"), "",
         {{U"A"}},
         [](const extraction &r) {
             // A CropBox that doesn't meet the page would leave nothing visible. The position is
             // that of the MediaBox, not one shifted by the box's corner at 1000.
             EXPECT_DOUBLE_EQ(rec(r, 0).x, 72);
             EXPECT_DOUBLE_EQ(rec(r, 0).y, 700);
         }},
        {"topdown output", page_pdf("BT /F1 10 Tf 100 700 Td (A) Tj ET"), "topdown={output=true}",
         {{U"A"}},
         [](const extraction &r) {
             // y now counts from the top edge: 800 - 700 = 100. The height turns negative, as up
             // is the direction of falling y, while the angle stays 0.
             EXPECT_DOUBLE_EQ(rec(r, 0).y, 100);
             EXPECT_LT(rec(r, 0).height, 0);
             EXPECT_EQ(rec(r, 0).alpha, 0);
         }},
        {"invisible text", page_pdf("BT /F1 10 Tf 100 700 Td 3 Tr (I) Tj 0 Tr (V) Tj ET"), "",
         {{U"I"}, {U"V"}},
         [](const extraction &r) {
             // Mode 3 paints nothing, yet the text is delivered; the mode in the record lets a
             // client leave it out.
             EXPECT_EQ(rec(r, 0).textrendering, 3);
             EXPECT_EQ(rec(r, 1).textrendering, 0);
         }},
        {"text in a form",
         page_pdf("q 1 0 0 1 10 20 cm /Fm Do Q", "", "",
                  {stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Matrix [1 0 0 1 50 -100] "
                          "/Resources << /Font << /F1 5 0 R >> >>",
                          "BT /F1 10 Tf 100 700 Td (Q) Tj ET")},
                  "/XObject << /Fm 6 0 R >>"),
         "",
         {{U"Q"}},
         [](const extraction &r) {
             // The form's matrix and the cm before Do add up: 100 + 50 + 10 = 160 for x, and 700 -
             // 100 + 20 = 620 for y.
             EXPECT_NEAR(rec(r, 0).x, 160, 1e-9);
             EXPECT_NEAR(rec(r, 0).y, 620, 1e-9);
         }},
        {"ActualText replaces the first show, glyph by glyph",
         page_pdf("BT /F1 10 Tf 100 700 Td /Span << /ActualText (xy) >> BDC (AB) Tj (CD) Tj EMC ET"), "",
         {{U"x"}, {U"y"}, {U"C"}, {U"D"}}, nullptr},
        {"ToUnicode: a destination of 200 units between two short ones",
         page_pdf("BT /F2 10 Tf 100 700 Td (ABA) Tj ET", "/F2 6 0 R", "",
                  {helv_tu, cmap("<41> <0078> <42> <" + digits_hex + ">", 2)}),
         "",
         {{U"x"}, {digits}, {U"x"}},
         nullptr},
        // ten code points of which two supplementary: twelve units
        {"ActualText makes a glyph of twelve units",
         page_pdf("BT /F2 10 Tf 100 700 Td /Span << /ActualText <FEFFD83DDE00D83DDE010032003300340035003600370038"
                  "0039> >> BDC "
                  "(A) Tj EMC ET",
                  "/F2 6 0 R", "", {helv_tu, cmap("<41> <0030003100320033003400350036003700380039>", 1)}),
         "",
         {{U"\U0001F600\U0001F60123456789"}},
         nullptr},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        const extraction r = extract(t.pdf, t.pageopts);
        EXPECT_EQ(r.errnum, 0) << r.error;
        for (const std::string &f : r.faults) ADD_FAILURE() << f;
        expect_glyphs(r, t.glyphs);
        // The checks index glyphs through rec, so they run only when the list had the expected
        // length. HasFatalFailure looks at the whole test: after one fatal failure the checks of
        // the later rows are left out too, though their glyphs are still compared.
        if (t.check && !HasFatalFailure()) t.check(r);
    }
}

// A glyph-mapping rule that removes a font's text leaves none of its
// glyphs at glyph granularity either; the other font's stay.
TEST(TextThroughApi, RemovedFontLeavesNoGlyph) {
    // Two fonts on one page, of which the rule names one. That the other's "ok" arrives shows that
    // the rule works by font and doesn't end the page early.
    const std::string pdf = page_pdf("BT /F1 10 Tf 100 700 Td (Hi) Tj /F2 10 Tf (ok) Tj ET", "/F2 6 0 R", "",
                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"});
    // The rule is a document option, so it goes into the docopts argument and not with the page
    // options. UTF-8 alone is enough here.
    const extraction r = extract_one(pdf, 0, "", "glyphmapping={{fontname=Helvetica remove=true}}", 1);
    EXPECT_EQ(r.errnum, 0) << r.error;
    for (const std::string &f : r.faults) ADD_FAILURE() << f;
    expect_glyphs(r, {{U"o"}, {U"k"}});
    // The pattern * takes in both fonts. A page whose text is all removed ends like a blank one:
    // no chunk and no error.
    const extraction all = extract_one(pdf, 0, "", "glyphmapping={{fontname=* remove=true}}", 1);
    EXPECT_EQ(all.errnum, 0) << all.error;
    EXPECT_TRUE(all.chunks.empty());
}

// Fonts without program and /Widths, named as office programs write Arial,
// Times New Roman and Courier New, advance by the standard fonts' widths
// (once all 250). The widths are mutool draw -F stext's for the same files:
// it maps these names to the standard fonts too, and a name behind a subset
// tag by the descriptor's flags (32: sans serif).
TEST(TextThroughApi, OfficeFontNamesTakeStandardWidths) {
    // Widths in thousandths of the font size for H, a, g, space, W and full stop, in this order.
    // The Courier list has a seventh entry, because its row is a Type 1 font and its page shows
    // the AE as well.
    const std::vector<int> helv = {722, 556, 556, 278, 944, 278}, helv_bold = {722, 556, 611, 278, 944, 278},
                           times = {722, 444, 500, 250, 944, 250}, times_bold = {778, 500, 500, 250, 1000, 250},
                           times_italic = {722, 500, 500, 250, 833, 250}, courier(7, 600);
    struct row {
        const char *name;
        bool truetype;  // TrueType over WinAnsiEncoding, else Type 1 without /Encoding
        // A value other than 0 also adds the descriptor object, with this number as its /Flags.
        int flags;      // of a FontDescriptor; 0 without one
        std::vector<int> widths;  // of "Hag W." and, for Type 1, StandardEncoding's AE
    } rows[] = {
        {"ArialMT", true, 0, helv},
        {"Arial-BoldMT", true, 0, helv_bold},
        {"Arial-ItalicMT", true, 0, helv},
        {"Arial-BoldItalicMT", true, 0, helv_bold},
        {"TimesNewRomanPSMT", true, 0, times},
        {"TimesNewRomanPS-BoldMT", true, 0, times_bold},
        {"TimesNewRomanPS-ItalicMT", true, 0, times_italic},
        {"TimesNewRomanPS-BoldItalicMT", false, 0, {778, 500, 500, 250, 889, 250, 944}},
        {"CourierNewPSMT", true, 0, std::vector<int>(6, 600)},
        {"CourierNewPS-ItalicMT", false, 0, courier},
        {"Arial-Bold", true, 0, helv_bold},
        {"TimesNewRoman-Bold", true, 0, times_bold},
        {"ABCDEF+ArialMT", true, 32, helv},
        {"ArialMT,Bold", true, 32, helv_bold},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        const std::string name = w.name;
        // The dictionary is left open here, so that a /FontDescriptor can still be added; the
        // closing brackets come with the insert below.
        std::string font = std::string("<< /Type /Font /Subtype /") + (w.truetype ? "TrueType" : "Type1") +
                           " /BaseFont /" + name + (w.truetype ? " /Encoding /WinAnsiEncoding" : "");
        std::vector<std::string> extra;
        if (w.flags) {
            // The descriptor is object 7 because the font goes in front of it and takes number 6.
            font += " /FontDescriptor 7 0 R";
            extra.push_back("<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(w.flags) +
                            " /FontBBox [-665 -325 2000 1006] /ItalicAngle 0 /Ascent 905 /Descent -210 "
                            "/CapHeight 716 /StemV 80 >>");
        }
        // Inserted at the front, whether or not a descriptor was added: the page refers to /F2 as
        // 6 0 R.
        extra.insert(extra.begin(), font + " >>");
        const extraction r = extract_one(page_pdf(w.truetype ? "BT /F2 10 Tf 20 700 Td (Hag W.) Tj ET"
                                                             : "BT /F2 10 Tf 20 700 Td (Hag W.\\341) Tj ET",
                                                  "/F2 6 0 R", "", extra),
                                         0, "", "", 1);
        ASSERT_EQ(r.errnum, 0) << r.error;
        // Stops before the loop indexes the chunks by the width list. A Type 1 row expects seven
        // glyphs, a TrueType row six.
        ASSERT_EQ(r.chunks.size(), w.widths.size());
        // At size 10 a width of 722 thousandths is 7.22 units, hence the division by 100. The
        // small tolerance still tells neighbouring widths such as 250 and 278 apart.
        for (size_t i = 0; i < w.widths.size(); ++i) EXPECT_NEAR(rec(r, i).width, w.widths[i] / 100.0, 1e-6) << i;
    }
}

// "searchpath={...}" over the collection folders of poppler-data's CMaps;
// empty when they are not installed.
std::string poppler_cmap_searchpath() {
    const char *const dirs[] = {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Korea1"};
    std::string opt;
    for (const char *d : dirs) {
        const std::string path = std::string("/usr/share/poppler/cMap/") + d;
        // A folder must allow both listing and entering. One unusable folder is enough to return
        // empty, and the caller then skips its test, as a partial set would fail for reasons
        // outside the library.
        if (access(path.c_str(), R_OK | X_OK) != 0) return "";
        opt += " {" + path + "}";
    }
    return "searchpath={" + opt + " }";
}

// A composite font over a predefined CMap, without program.
std::vector<std::string> predefined_cmap_font(const std::string &basefont, const char *cmap_name,
                                              const char *ordering, const char *subtype = "CIDFontType2") {
    // Becomes objects 6 to 8, so it has to come first among the extra objects. CID 1 is 250 wide
    // and the others take the default 1000, which makes a mistaken CID visible in the positions.
    // The ordering names the character collection.
    return {"<< /Type /Font /Subtype /Type0 /BaseFont /" + basefont + " /Encoding /" + cmap_name +
                " /DescendantFonts [7 0 R] >>",
            "<< /Type /Font /Subtype /" + std::string(subtype) + " /BaseFont /" + basefont +
                " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering +
                ") /Supplement 2 >> /FontDescriptor 8 0 R /DW 1000 /W [1 [250]] >>",
            "<< /Type /FontDescriptor /FontName /" + basefont +
                " /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
                "/StemV 80 >>"};
}

// The Type 0 font of a font's objects takes a ToUnicode, appended to them.
std::vector<std::string> with_tounicode(std::vector<std::string> objs, const std::string &tounicode) {
    // Puts the entry in front of the closing brackets, the last two characters of the first
    // object. The number is that of the object appended next: with three objects starting at 6 it
    // is 9. It must be worked out before push_back changes the size.
    objs[0].insert(objs[0].size() - 2, "/ToUnicode " + std::to_string(6 + objs.size()) + " 0 R ");
    objs.push_back(tounicode);
    return objs;
}

// CJK text through the predefined CMaps of poppler-data.
TEST(TextThroughApi, PredefinedCmaps) {
    const std::string searchpath = poppler_cmap_searchpath();
    // Skipped and not failed, since the expected characters need CMap files that come with the
    // system and not with the tests.
    if (searchpath.empty()) GTEST_SKIP() << "poppler-data not installed";
    struct row {
        const char *name;
        std::string pdf;
        std::vector<glyph_exp> glyphs;
    };
    // Each page shows four bytes that make two double-byte codes, so two glyphs are expected;
    // reading byte by byte would give four.
    const std::vector<row> rows = {
        // a GBK font name is converted through the font's CMap: the
        // converter's block is temporary and must be freed as one
        {"GBK-EUC-H with a GBK font name",
         page_pdf("BT /F2 12 Tf 100 700 Td <b0a1b0a2> Tj ET", "/F2 6 0 R", "",
                  predefined_cmap_font("#ba#da#cc#e5,Bold", "GBK-EUC-H", "GB1")),
         {{U"\u554A"}, {U"\u963F"}}},
        {"90ms-RKSJ-H", page_pdf("BT /F2 12 Tf 100 700 Td <93fa967b> Tj ET", "/F2 6 0 R", "",
                                 predefined_cmap_font("HeiseiMin-W3", "90ms-RKSJ-H", "Japan1", "CIDFontType0")),
         {{U"\u65E5"}, {U"\u672C"}}},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        // The search path is passed as a handle option and not as a page option.
        const extraction r = extract(t.pdf, "", searchpath);
        EXPECT_EQ(r.errnum, 0) << r.error;
        for (const std::string &f : r.faults) ADD_FAILURE() << f;
        expect_glyphs(r, t.glyphs);
    }
}

// Without the CMap files: a font keeps its codes, widths and whatever its
// program maps; the rest is unmapped.
TEST(TextThroughApi, MissingCmaps) {
    struct row {
        const char *name;
        std::string pdf;
        std::vector<glyph_exp> glyphs;
        // Expected start of each glyph. It shows that codes were split and widths looked up
        // properly even where no character is known.
        std::vector<double> x;
    };
    // In the first row CID 1 is 250 wide and CID 2 takes the default 1000, so at size 10 the
    // glyphs start at 50, 52.5 and 62.5. In the others each code moves on by 10: the five bytes
    // 93fa 967b 41 are three codes, at 50, 60 and 70.
    const std::vector<row> rows = {
        {"Identity-H over Japan1 without ToUnicode: no Adobe-Japan1-UCS2",
         page_pdf("BT /F2 10 Tf 50 500 Td <000100020003> Tj ET", "/F2 6 0 R", "",
                  predefined_cmap_font("Foo", "Identity-H", "Japan1")),
         {{U"", {}, true}, {U"", {}, true}, {U"", {}, true}},
         {50, 52.5, 62.5}},
        // a missing CMap file leaves the code space: one glyph per code of
        // one or two bytes (not a lost font, not one glyph per byte)
        {"90ms-RKSJ-H without its file: one unknown glyph per code",
         page_pdf("BT /F2 10 Tf 50 500 Td <93fa967b41> Tj ET", "/F2 6 0 R", "",
                  predefined_cmap_font("HeiseiMin-W3", "90ms-RKSJ-H", "Japan1", "CIDFontType0")),
         {{U"", {}, true}, {U"", {}, true}, {U"", {}, true}},
         {50, 60, 70}},
        {"GBK-EUC-H without its file, ToUnicode maps the codes",
         page_pdf("BT /F2 10 Tf 50 500 Td <b0a141b0a2> Tj ET", "/F2 6 0 R", "",
                  with_tounicode(predefined_cmap_font("Hei", "GBK-EUC-H", "GB1"),
                                 cmap("<b0a1> <554a> <b0a2> <963f>", 2, "<00> <80> <8140> <fefe>"))),
         {{U"\u554A"}, {U"", {}, true}, {U"\u963F"}},
         {50, 60, 70}},
        {"UniJIS-UCS2-H without its file: the codes are Unicode",
         page_pdf("BT /F2 10 Tf 50 500 Td <65e5672c> Tj ET", "/F2 6 0 R", "",
                  predefined_cmap_font("HeiseiMin-W3", "UniJIS-UCS2-H", "Japan1")),
         {{U"\u65E5"}, {U"\u672C"}},
         {50, 60}},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        // No search path is given here, unlike in the test with the CMap files.
        const extraction r = extract(t.pdf, "");
        EXPECT_EQ(r.errnum, 0) << r.error;
        for (const std::string &f : r.faults) ADD_FAILURE() << f;
        expect_glyphs(r, t.glyphs);
        // Bounded by both lists, because expect_glyphs may have found too few chunks and returned
        // without ending this test.
        for (size_t i = 0; i < t.x.size() && i < r.chunks.size(); ++i) EXPECT_NEAR(rec(r, i).x, t.x[i], 1e-9) << i;
    }
}

// Subsets that share one descendant font each report their own full name.
TEST(TextThroughApi, SubsetsSharingADescendantKeepTheirNames) {
    // Ends in an open name, to which each font adds its own. Both refer to object 8, whose
    // /BaseFont carries the first tag; a name taken from the descendant would therefore be wrong
    // for the second font.
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [8 0 R] /BaseFont /";
    const std::string pdf =
        page_pdf("BT /F2 10 Tf 50 500 Td <0001> Tj /F3 10 Tf <0001> Tj ET", "/F2 6 0 R /F3 7 0 R", "",
                 {type0 + "AAAAAA+Minion >>", type0 + "BBBBBB+Minion >>",
                  "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+Minion /CIDSystemInfo << /Registry "
                  "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>"});
    ZEP *p = ZEP_new();
    std::vector<std::string> names;
    std::string msg;
    const int err = raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        // Path queries return numbers as double, hence the cast. No page is opened: the font list
        // is asked from the document.
        const int n = static_cast<int>(ZEP_opath_get_number(p, doc, "length:fonts"));
        // The index is formatted into the path. The result is kept as a std::string, so it can be
        // compared after the handle is gone.
        for (int i = 0; i < n; ++i) names.push_back(ZEP_opath_get_string(p, doc, "fonts[%d]/fullname", i));
    }, &msg);
    ZEP_delete(p);
    EXPECT_EQ(err, 0) << msg;
    EXPECT_EQ(names, (std::vector<std::string>{"AAAAAA+Minion", "BBBBBB+Minion"}));
}

// Two pages over the same fonts; page 2 has no text.
std::string text_and_blank_pdf(const std::string &content1, const std::string &content2) {
    // The contents are objects 5 and 6 and the font, used by both pages, is 7. The second page is
    // blank only if the caller's content2 is; other tests put text on both.
    return pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
         stream("", content1), stream("", content2),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
}

// Only the first call answers, in the handle's format.
TEST(TextThroughApi, EmptycheckAnswersInEachFormat) {
    // page 2 paints outside the page only
    const std::string pdf = text_and_blank_pdf("BT /F1 10 Tf 100 700 Td (A) Tj ET", "-100 -100 10 10 re f");
    for (int pageno : {1, 2}) {
        for (int fmt = 0; fmt < 3; ++fmt) {
            SCOPED_TRACE(std::string(formats[fmt]) + " page " + std::to_string(pageno));
            // Read one format at a time and not through extract, because the page number varies
            // and extract reads page 1.
            const extraction r = extract_one(pdf, fmt, "emptycheck", "", pageno);
            EXPECT_EQ(r.errnum, 0) << r.error;
            for (const std::string &f : r.faults) ADD_FAILURE() << f;
            // The answer is the one chunk. The loop in extract_one went on asking until it got
            // null, so a second answer would show as another chunk.
            ASSERT_EQ(r.chunks.size(), 1u);
            EXPECT_EQ(r.chunks[0].text, pageno == 1 ? U"notempty" : U"empty");
            // The words are an answer about the page and not text from it, so no character record
            // stands behind them.
            EXPECT_TRUE(r.chunks[0].recs.empty());
        }
    }
}

// UTF-16 text lives until the next call on its own page, whatever other
// pages of the document do.
TEST(TextThroughApi, Utf16TextSurvivesACallOnAnotherPage) {
    const std::string pdf = text_and_blank_pdf("BT /F1 10 Tf 100 700 Td (A) Tj ET", "BT /F1 10 Tf 100 700 Td (B) Tj ET");
    ZEP *p = ZEP_new();
    // Filled in the lambda and read after raised returns; static storage keeps them whichever way
    // the lambda was left.
    static const uint16_t *one;
    static const char *two;
    static int len1, len2;
    EXPECT_EQ(raised(p, [&] {
        ZEP_set_option(p, "outputformat=utf16");
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        const int a = ZEP_open_page(p, doc, 1, "granularity=glyph");
        const int b = ZEP_open_page(p, doc, 2, "granularity=glyph");
        one = reinterpret_cast<const uint16_t *>(ZEP_get_text(p, a, &len1));
        // The call on the second page comes between fetching the first text and looking at it. If
        // both pages shared one conversion buffer, one would now show B.
        two = ZEP_get_text(p, b, &len2);
    }), 0) << ZEP_get_errmsg(p);
    ASSERT_TRUE(one && two);
    // A length in 16-bit units; counted in bytes it would be 2.
    EXPECT_EQ(len1, 1);
    EXPECT_EQ(one[0], 'A');
    // Only after the comparison, as the text pointers reach into memory of the handle.
    ZEP_delete(p);
}

// Text shown after "sh" has a colour that holds a shading's id: its colour
// info names the shading's colour space (an id past the colour spaces made the
// page fail with IMX_E_OBJECT_EXIST_FILE, a smaller one named the wrong
// space).
TEST(TextThroughApi, ColorInfoAfterShadings) {
    // Ten shadings over two colour spaces: nine in RGB and the last in CMYK. A shading's index, 9,
    // can thus not be taken for a colour space's id by luck, and a mix-up of the two shows.
    std::string shadings, paint;
    for (int i = 0; i < 10; ++i) {
        const std::string cs = i == 9 ? "/DeviceCMYK" : "/DeviceRGB";
        shadings += "/S" + std::to_string(i) + " << /ShadingType 2 /ColorSpace " + cs +
                    " /Coords [0 0 1 1] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> ";
        // The shadings are painted in order, so the CMYK one is last before the text.
        paint += "/S" + std::to_string(i) + " sh ";
    }
    const std::string pdf =
        page_pdf(paint + "BT /F1 10 Tf 100 700 Td (A) Tj ET", "", "", {}, "/Shading << " + shadings + ">>");
    ZEP *p = ZEP_new();
    static zep_color_info fill;
    static double cmyk_id;
    std::string msg;
    ASSERT_EQ(raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        const int page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        int len;
        ZEP_get_text(p, page, &len);
        // The record comes from the glyph just fetched, and its colorid leads to the colour. The
        // result is copied out of the library's memory, as the next line calls into the handle
        // again.
        fill = *ZEP_get_color_info(p, doc, ZEP_get_char_info(p, page)->colorid, "");
        cmyk_id = ZEP_opath_get_number(p, doc, "shadings[9]/colorspaceid");
    }, &msg), 0) << msg;
    // The expected id is asked from the document and not written as a number, so the test doesn't
    // depend on the order in which colour spaces are registered.
    EXPECT_EQ(fill.colorspaceid, static_cast<int>(cmyk_id));
    EXPECT_EQ(fill.patternid, -1);
    // Four components, as CMYK has; the RGB spaces of the other shadings would give 3.
    EXPECT_EQ(fill.n, 4);
    EXPECT_EQ(fill.components[0], 0);
    ZEP_delete(p);
}

// Fill and stroke colours behind a colour id; ids the document has not got.
TEST(TextThroughApi, ColorInfo) {
    // The A is filled and stroked (mode 2), red inside and blue outside. The B is only filled, in
    // a space of nine colorants. Its tint function takes nine values and drops eight, which leaves
    // the one that DeviceGray needs.
    const std::string pdf =
        page_pdf("BT /F1 10 Tf 100 700 Td 2 Tr 1 0 0 rg 0 0 1 RG (A) Tj "
                 "/CS9 cs 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 scn 0 Tr (B) Tj ET",
                 "", "",
                 {stream("/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1]",
                         "{ pop pop pop pop pop pop pop pop }")},
                 "/ColorSpace << /CS9 [/DeviceN [/a /b /c /d /e /f /g /h /i] /DeviceGray 6 0 R] >>");
    char log[64];
    // The process number in the name keeps test programs running side by side from writing to one
    // log.
    std::snprintf(log, sizeof log, "/tmp/zep_textapi_%d.log", static_cast<int>(getpid()));
    const std::string logopt = std::string("logging={filename=") + log + " classes={warning 1}}";
    ZEP *p = ZEP_new();
    static int doc, page;
    static zep_char_info a, b;
    static zep_color_info fill, stroke, none, many;
    static long before;
    std::string msg;
    ASSERT_EQ(raised(p, [&] {
        ZEP_set_option(p, logopt.c_str());
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        doc = ZEP_open_document(p, "t.pdf", 0, "");
        page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        int len;
        ZEP_get_text(p, page, &len);
        // The record is copied before the next ZEP_get_text moves on to the second glyph. Each
        // record call needs its text call first.
        a = *ZEP_get_char_info(p, page);
        ZEP_get_text(p, page, &len);
        b = *ZEP_get_char_info(p, page);
        // One colour id stands for the fill and the stroke colour together; the usage option picks
        // one of them.
        fill = *ZEP_get_color_info(p, doc, a.colorid, "usage=fill");
        stroke = *ZEP_get_color_info(p, doc, a.colorid, "usage=stroke");
        none = *ZEP_get_color_info(p, doc, b.colorid, "usage=stroke");
        FILE *f = std::fopen(log, "rb");
        // Notes the length of the log just before the query under test. The check reads on from
        // this offset, so that a warning written earlier, while the page was read, can't satisfy
        // it.
        std::fseek(f, 0, SEEK_END);
        before = std::ftell(f);
        std::fclose(f);
        many = *ZEP_get_color_info(p, doc, b.colorid, "");
    }, &msg), 0) << msg;
    EXPECT_EQ(a.textrendering, 2);
    EXPECT_GE(fill.colorspaceid, 0);
    EXPECT_EQ(fill.patternid, -1);
    EXPECT_EQ(fill.n, 3);
    // Red fill: the first component is 1 and the third 0. The stroke is blue, so there it is the
    // other way round, and a swap of the two would show.
    EXPECT_EQ(fill.components[0], 1);
    EXPECT_EQ(fill.components[2], 0);
    EXPECT_EQ(stroke.n, 3);
    EXPECT_EQ(stroke.components[0], 0);
    EXPECT_EQ(stroke.components[2], 1);
    // Tr 0 has no stroke colour
    EXPECT_EQ(none.colorspaceid, -1);
    // A missing colour is told by -1 in both ids and not by an error; n is 1 even then.
    EXPECT_EQ(none.patternid, -1);
    EXPECT_EQ(none.n, 1);
    // nine components: eight kept, warning PGX_E_TOO_MANY_COMPONENTS from the
    // colour query itself
    EXPECT_EQ(many.n, 8);
    // The eighth value given to scn is 0.8. Finding it last shows that the first eight are kept in
    // order and the ninth is dropped.
    EXPECT_NEAR(many.components[7], 0.8, 1e-12);
    std::string text;
    if (FILE *f = std::fopen(log, "rb")) {
        // Skips what was in the log before the query.
        std::fseek(f, before, SEEK_SET);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    EXPECT_NE(text.find("[Warning message 6000: \"Too many color components (9 components, max. supported 8)\"]"),
              std::string::npos)
        << text;
    // An id outside the document's colours raises 8112, and the message repeats the id.
    EXPECT_EQ(raised(p, [&] { ZEP_get_color_info(p, doc, -1, ""); }, &msg), 8112);
    EXPECT_EQ(msg, "Color id -1 is invalid");
    ZEP_delete(p);
    std::remove(log);

    // a restricted document has no colours at all
    p = ZEP_new();
    // Ids 0 and 1 stand for ordinary ones and -1 for a bad one. In restricted mode they get the
    // same error, so the mode can't be told from a wrong id.
    for (int id : {0, 1, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(raised(p, [&] {
            ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
            doc = ZEP_open_document(p, "t.pdf", 0, "requiredmode=restricted");
            ZEP_get_color_info(p, doc, id, "");
        }), 8112);
        // Each id gets its own handle: the old one has an error behind it and already holds a file
        // named t.pdf. The handle made in the last round is deleted after the loop.
        ZEP_delete(p);
        p = ZEP_new();
    }
    ZEP_delete(p);
}

// ---------------------------------------------------------------------------
// Interrupts and the time limit on the glyph loop

// Page 1: 300,000 glyphs at size fs; page 2: one glyph "Z".
std::string long_pdf(int fs) {
    // 300 runs of 1,000 letters on a single line. At size 10 a letter is 6.67 units wide, so the
    // line soon leaves the 600-unit page; a caller who wants all the glyphs has to lift the
    // clipping.
    std::string content = "BT /F1 " + std::to_string(fs) + " Tf 100 700 Td ";
    const std::string run = "(" + std::string(1000, 'A') + ") Tj ";
    for (int i = 0; i < 300; ++i) content += run;
    content += "ET";
    return pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
         stream("", content), stream("", "BT /F1 10 Tf 100 700 Td (Z) Tj ET"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
}

// State of the callbacks below, handed to them as the opaque pointer. It must live as long as a
// document opened over it.
struct input {
    const std::string *pdf;
    // Offset of the next read, moved by read_proc and set by seek_proc.
    size_t pos;
    // Number of times the library has asked whether to stop; it also tells the test how many polls
    // opening the document took.
    long polls;
    long stop_at;  // 0: never
};

size_t read_proc(void *opaque, void *buffer, size_t size) {
    auto *in = static_cast<input *>(opaque);
    // Gives at most what is left and 0 at the end of the data. The inner min keeps the unsigned
    // subtraction from wrapping round should the position lie past the end.
    const size_t n = std::min(size, in->pdf->size() - std::min(in->pos, in->pdf->size()));
    std::memcpy(buffer, in->pdf->data() + in->pos, n);
    in->pos += n;
    return n;
}

int seek_proc(void *opaque, long long offset) {
    auto *in = static_cast<input *>(opaque);
    // A seek to exactly the end is allowed, and the read after it returns 0. A refused seek leaves
    // the position as it was.
    if (offset < 0 || static_cast<size_t>(offset) > in->pdf->size()) return -1;
    in->pos = static_cast<size_t>(offset);
    return 0;
}

int interrupt_proc(void *opaque, int) {
    auto *in = static_cast<input *>(opaque);
    // Answers 1 at one poll only, the one numbered stop_at. The counter is raised before the
    // comparison and so starts at 1, which is why a stop_at of 0 isn't met.
    return ++in->polls == in->stop_at;
}

// Time of the fake clock in nanoseconds; it moves only when the clock is read.
long fake_ns = 0;
void fake_clock(struct timespec *now) {
    // A hundred readings make one second, so a limit of one second is reached after a fixed number
    // of readings and without waiting, however fast the machine is.
    fake_ns += 10000000;  // 10 ms per reading
    now->tv_sec = fake_ns / 1000000000;
    now->tv_nsec = fake_ns % 1000000000;
}

// What a client sees of a stopped page: the glyphs before the stop and the
// error; then page 2 through a fresh handle.
struct stopped {
    // Chunks whose records were read completely before the stop.
    long glyphs = 0;
    int errnum = 0;
    // The message, and the name of the API function in which the error arose; it shows that the
    // stop came from the text loop and not from opening.
    std::string msg, api;
    std::string next_page;
};

// The document through the interrupting input when there is one, else as
// the memory file "long.pdf".
// Without the image engine, which would read the page once more at open.
int open_long_pdf(ZEP *p, const std::string &pdf, input *in) {
    // Two ways to the same document, with the same option list. The name given to the memory file
    // matters, as the time limit's message quotes it.
    if (in)
        return ZEP_open_document_interrupt(p, in, static_cast<long long>(pdf.size()), read_proc, seek_proc,
                                           interrupt_proc, "engines={noimage}");
    ZEP_create_memfile(p, "long.pdf", 0, pdf.data(), pdf.size(), "");
    return ZEP_open_document(p, "long.pdf", 0, "engines={noimage}");
}

stopped read_until_stop(ZEP *&p, const std::string &pdf, input *in, const char *pageopts) {
    stopped r;
    // Counted inside the guarded block and read after it, also when an error left the block
    // halfway. Both are shared between calls, so they are reset before use.
    static volatile long glyphs;
    static volatile int doc;
    glyphs = 0;
    doc = -1;
    ZEP_TRY(p) {
        doc = open_long_pdf(p, pdf, in);
        const int page = ZEP_open_page(p, doc, 1, pageopts);
        // Set after the page is open, relative to the polls so far: 100 further polls are let
        // through first. A fixed number could be used up while the document is still being opened.
        if (in) in->stop_at = in->polls + 100;
        int len;
        // Reads to the end of the page or until an error leaves the block. The empty inner loop
        // takes the records of each glyph, as a client would.
        while (ZEP_get_text(p, page, &len)) {
            while (ZEP_get_char_info(p, page)) {
            }
            glyphs = glyphs + 1;
        }
    }
    ZEP_CATCH(p) {
        // Copied into the result while the handle still exists, since it is deleted below.
        r.errnum = ZEP_get_errnum(p);
        r.msg = ZEP_get_errmsg(p);
        r.api = ZEP_get_apiname(p);
    }
    r.glyphs = glyphs;
    ZEP_delete(p);
    // p is a reference: the caller's handle is replaced here, and the caller deletes the new one.
    // Options set on the old handle, such as the timeout, don't apply to this second reading.
    p = ZEP_new();
    static const char *t;
    static int len;
    t = nullptr;
    // Back to offset 0 with no stop set, so that the second document is read from its start and
    // not interrupted.
    if (in) *in = input{&pdf, 0, 0, 0};
    ZEP_TRY(p) {
        doc = open_long_pdf(p, pdf, in);
        t = ZEP_get_text(p, ZEP_open_page(p, doc, 2, "granularity=glyph"), &len);
    }
    // An error here becomes the text that is compared, so a failing test prints the reason in
    // place of "Z".
    ZEP_CATCH(p) { r.next_page = std::string("error ") + ZEP_get_errmsg(p); }
    // t stays null after an error, and the message from the line above is then kept.
    if (t) r.next_page.assign(t, static_cast<size_t>(len));
    return r;
}

TEST(TextThroughApi, InterruptCallbackStopsTheGlyphLoop) {
    const std::string pdf = long_pdf(10);
    input in{&pdf, 0, 0, 0};
    ZEP *p = ZEP_new();
    // Set on the handle before the document is opened, with the smallest whole period, so that the
    // poll count soon moves past stop_at.
    ZEP_set_option(p, "inputcallbackperiod=1");
    const stopped r = read_until_stop(p, pdf, &in, "granularity=glyph clippingarea=unlimited");
    EXPECT_EQ(r.errnum, 1083) << r.glyphs << " glyphs, " << in.polls << " polls";
    // rfind with position 0 is a test for a prefix: it gives 0 only if the message starts with
    // this text. A document read through callbacks has no file name, so a fixed name stands in the
    // message.
    EXPECT_EQ(r.msg.rfind("Processing of document '-- callback --' interrupted on page 1 by application callback", 0),
              0u)
        << r.msg;
    EXPECT_EQ(r.api, "ZEP_get_text");
    // Together with the next line this shows a stop within the loop: some glyphs were delivered,
    // but not the 300,000 of the page.
    EXPECT_GT(r.glyphs, 0);
    EXPECT_LT(r.glyphs, 300000);
    EXPECT_EQ(r.next_page, "Z");
    ZEP_delete(p);
}

// One call that passes over glyphs outside the font size range runs long:
// the limit stops it inside the loop.
TEST(TextThroughApi, TimeLimitStopsTheGlyphLoop) {
    // Installed before the handle is made, so that the start time and the later readings come from
    // the same clock.
    zep_bas_intr_set_clock(fake_clock);
    const std::string pdf = long_pdf(1);
    ZEP *p = ZEP_new();
    ZEP_set_option(p, "timeout=1 inputcallbackperiod=1");
    // The glyphs have size 1, outside the range 5 to 10, so the first ZEP_get_text finds nothing
    // to return and goes through the page by itself. The limit has to work within that one call.
    const stopped r = read_until_stop(p, pdf, nullptr, "granularity=glyph fontsizerange={5 10}");
    // The clock is shared by the whole program, so it is taken out again before any check.
    zep_bas_intr_set_clock(nullptr);
    EXPECT_EQ(r.errnum, 1087) << r.glyphs << " glyphs";
    EXPECT_EQ(r.msg.rfind("Processing of document 'long.pdf' interrupted on page 1 due to timeout of 1 seconds (reason code ", 0),
              0u)
        << r.msg;
    EXPECT_EQ(r.api, "ZEP_get_text");
    // No text came before the stop, which confirms that the first call was the one interrupted.
    EXPECT_EQ(r.glyphs, 0);
    EXPECT_EQ(r.next_page, "Z");
    ZEP_delete(p);
}

}  // namespace

namespace {

// Every chunk of a page at a granularity, with its character records'
// characters ("|" for a separator record) and their count.
struct api_chunk {
    // Filled by chunks_of; the second string has one character for each record, so its length is
    // also the record count.
    std::string text, records;
};

std::vector<api_chunk> chunks_of(const std::string &pdf, const char *pageopts) {
    ZEP *p = ZEP_new();
    std::vector<api_chunk> out;
    EXPECT_EQ(raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        const int pg = ZEP_open_page(p, doc, 1, pageopts);
        int len = 0;
        // At most 1,000 chunks, in case the end isn't reported.
        for (int guard = 0; guard < 1000; ++guard) {
            const char *t = ZEP_get_text(p, pg, &len);
            if (!t) break;
            // The default output format is used, whose length counts bytes. The record's value is
            // cut to a char on the way into the string, so the helper is meant for ASCII pages.
            api_chunk c{std::string(t, static_cast<size_t>(len)), ""};
            while (const zep_char_info *ci = ZEP_get_char_info(p, pg))
                c.records += ci->type == 12 ? '|' : static_cast<char>(ci->uv);
            out.push_back(c);
        }
        // Inside the guarded lambda, so an error raised by closing fails the test as well.
        ZEP_close_page(p, pg);
    }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    return out;
}

}  // namespace

// The word finder's chunks through the API: each granularity's text, and
// one character record per character (separators as type 12), none twice.
TEST(TextThroughApi, WordFinderChunks) {
    const std::string pdf = page_pdf("BT /F1 10 Tf 100 700 Td (Hello world) Tj 0 -12 Td (next line) Tj ET");
    struct row {
        const char *opts;
        std::vector<std::string> texts, records;
    };
    const row rows[] = {
        {"granularity=word", {"Hello", "world", "next", "line"}, {"Hello", "world", "next", "line"}},
        {"granularity=line", {"Hello world", "next line"}, {"Hello|world", "next|line"}},
        {"granularity=page", {"Hello world\nnext line"}, {"Hello|world|next|line"}},
    };
    // In the text a separator is a space or a line break, in the records it is "|" in both cases:
    // "Hello world\nnext line" goes with "Hello|world|next|line". Words alone have no separator.
    for (const row &r : rows) {
        std::vector<std::string> texts, records;
        for (const api_chunk &c : chunks_of(pdf, r.opts)) {
            texts.push_back(c.text);
            records.push_back(c.records);
        }
        EXPECT_EQ(texts, r.texts) << r.opts;
        EXPECT_EQ(records, r.records) << r.opts;
    }
}

namespace {

// Each chunk of a page, its characters with position, attributes and font
// size, read through a handle that may have read other pages before.
std::string page_dump(ZEP *p, int doc, int page, const char *pageopts) {
    // Writes a page into one string, so that two readings can be compared with a single ==. The
    // text comes first, then the records up to the end of the line.
    std::string out;
    const int pg = ZEP_open_page(p, doc, page, pageopts);
    int len = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        const char *t = ZEP_get_text(p, pg, &len);
        if (!t) break;
        out += std::string(t, static_cast<size_t>(len)) + "\n";
        char buf[96];
        while (const zep_char_info *ci = ZEP_get_char_info(p, pg)) {
            // Two decimals are enough to show a misplaced character, and they keep differences in
            // the last digits out of the comparison.
            std::snprintf(buf, sizeof buf, "%d %d %.2f %.2f %.2f %d;", ci->uv, ci->type, ci->x, ci->y, ci->fontsize,
                          ci->attributes);
            out += buf;
        }
        out += "\n";
    }
    // Closed before the next page is opened, so that what the handle keeps can go from one page to
    // the next.
    ZEP_close_page(p, pg);
    return out;
}

// A two-page document over Helvetica with the given page contents.
std::string two_page_pdf(const std::string &first, const std::string &second) {
    // Contents are objects 5 and 6, the shared font is 7. Both pages use one font, so a difference
    // between readings isn't due to another font.
    return pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        stream("", first),
        stream("", second),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
}

// The dumps of the given pages, read in that order through one handle.
std::vector<std::string> pages_read_in_order(const std::string &pdf, const std::vector<int> &pages, const char *opts) {
    ZEP *p = ZEP_new();
    std::vector<std::string> out;
    EXPECT_EQ(raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        // One document stays open for the whole sequence and a page may come up more than once.
        // The results keep the order of reading, not that of the page numbers.
        for (const int page : pages) out.push_back(page_dump(p, doc, page, opts));
    }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    return out;
}

// Every page of the sequence reads as it does through a fresh handle.
void expect_pages_read_as_alone(const std::string &pdf, const std::vector<int> &pages, const char *opts) {
    // For a sequence of three pages this makes one handle that reads them all and three more that
    // read one page each. The latter give the expected dumps, so no text has to be written into
    // the test.
    const std::vector<std::string> seq = pages_read_in_order(pdf, pages, opts);
    // Has to hold before the loop indexes seq; after an error in the sequence the list is shorter.
    ASSERT_EQ(seq.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(seq[i], pages_read_in_order(pdf, {pages[i]}, opts)[0]) << opts << ", read " << i + 1;
}

}  // namespace

// The handle keeps the word finder's storage from one page for the next:
// a page read after a larger one, and a page read again, give what a fresh
// handle gives them.
TEST(TextThroughApi, PagesReadOneAfterAnotherAsAlone) {
    std::string big = "BT /F1 9 Tf 40 780 Td 11 TL ";
    // The ' operator goes to the next line and shows the string. With 11 TL the 60 lines run from
    // y 769 down to 120, and their eight words each make 480.
    for (int i = 0; i < 60; ++i) big += "(alpha beta gamma delta epsilon zeta eta theta) ' ";
    // A small run raised by 4 units above the last line, so the page also has text off the regular
    // lines.
    big += "/F1 5 Tf 0 4 Td (sup) Tj ET";
    const std::string pdf =
        two_page_pdf(big, "BT /F1 14 Tf 100 700 Td (Hello world) Tj 0 -20 Td (next line) Tj ET");
    for (const char *opts : {"granularity=word", "granularity=line", "granularity=page"}) {
        // Makes sure that the large page was really read. Two empty dumps would be equal too, and
        // the comparison would then prove nothing.
        ASSERT_NE(pages_read_in_order(pdf, {1}, opts)[0].find("epsilon"), std::string::npos) << opts;
        // The small page follows the large one, then the large one comes again: leftovers would
        // show in the second reading, and storage cut down too far in the third.
        expect_pages_read_as_alone(pdf, {1, 2, 1}, opts);
    }
}

// A page larger than what the handle keeps between pages (more nodes and
// chunk records than are kept, several glyph-entry chunks) before and
// after a small one: each gives what a fresh handle gives it.
TEST(TextThroughApi, PagesPastTheKeptBoundsReadAsAlone) {
    // 100 lines of 100 two-letter words, each word its own glyph run
    std::string huge = "BT /F1 4 Tf 10 790 Td 7.8 TL ";
    // The page is sized to fit: a word with its space is 5.56 units wide at size 4 and the -10
    // adds 0.04, so 100 words take 560 of the 600 units. With a line step of 7.8 the last line
    // lies at 790 - 99 * 7.8 = 17.8, still on the page.
    for (int i = 0; i < 100; ++i) {
        huge += "[";
        for (int k = 0; k < 100; ++k) huge += "(ab )-10";
        huge += "] TJ T* ";
    }
    huge += "ET";
    const std::string pdf =
        two_page_pdf(huge, "BT /F1 14 Tf 100 700 Td (Hello world) Tj 0 -20 Td (next line) Tj ET");
    for (const char *opts : {"granularity=word", "granularity=page"}) {
        const std::string one = pages_read_in_order(pdf, {1}, opts)[0];
        size_t words = 0;
        // Counts the words in the dump. The records in it hold numbers only, so "ab" can come from
        // the text alone; the search goes on behind each hit.
        for (size_t at = one.find("ab"); at != std::string::npos; at = one.find("ab", at + 2)) ++words;
        // 100 lines of 100 words. Fewer would mean that part of the page was lost, and perhaps
        // that it no longer goes past what the handle keeps.
        ASSERT_GE(words, 10000u) << opts;
        // The large page comes after a small one and before one, so the step up in size and the
        // step down are each tested.
        expect_pages_read_as_alone(pdf, {2, 1, 2, 1}, opts);
    }
}

namespace {

// The character records of a page at a granularity: character and
// attributes, separators left out.
std::vector<std::pair<char, int>> attributes_of_page(const std::string &pdf, const char *pageopts) {
    // Like chunks_of, but the limits between chunks are dropped: the result is one run of
    // characters, which can be compared between granularities.
    ZEP *p = ZEP_new();
    std::vector<std::pair<char, int>> out;
    EXPECT_EQ(raised(p, [&] {
        ZEP_create_memfile(p, "t.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "t.pdf", 0, "");
        const int pg = ZEP_open_page(p, doc, 1, pageopts);
        int len = 0;
        // Ends at the first null text or after 1,000 chunks. Separators are skipped because their
        // number depends on the granularity, which would make the lists differ.
        for (int guard = 0; guard < 1000 && ZEP_get_text(p, pg, &len); ++guard)
            while (const zep_char_info *ci = ZEP_get_char_info(p, pg))
                if (ci->type != 12) out.emplace_back(static_cast<char>(ci->uv), ci->attributes);
        ZEP_close_page(p, pg);
    }), 0) << ZEP_get_errmsg(p);
    ZEP_delete(p);
    return out;
}

}  // namespace

// Attributes of the character records as the word finder marks them, the
// same at every granularity: "c:N" is a character with attributes N.
TEST(TextThroughApi, WordFinderCharAttributes) {
    struct row {
        // opts is appended directly to "granularity=word" and the like, so a value that isn't
        // empty has to start with a space.
        const char *what, *content, *opts, *want;
    };
    // The blanks in the expected strings stand between characters and are not the page's spaces.
    // The number is the sum of the flags: 1 subscript, 2 superscript, 4 drop cap, 8 shadowed text,
    // 16 before and 64 after a hyphenated break, 32 the hyphen itself, 256 artifact. In the shadow
    // row the word drawn twice, 0.3 units apart, is expected once.
    const row rows[] = {
        {"superscript", "BT /F1 10 Tf 100 700 Td (E = mc) Tj 4 Ts /F1 6 Tf (2) Tj 0 Ts /F1 10 Tf ( is it) Tj ET", "",
         "E = m c 2:2 i s i t"},
        {"subscript", "BT /F1 10 Tf 100 700 Td (water H) Tj -3 Ts /F1 6 Tf (2) Tj 0 Ts /F1 10 Tf (O here) Tj ET", "",
         "w a t e r H 2:1 O h e r e"},
        {"drop cap", "BT /F1 42 Tf 100 676 Td (L) Tj /F1 10 Tf 26 24 Td (orem ipsum) Tj 0 -12 Td (dolor sit) Tj 0 -12 "
         "Td (amet elit) Tj ET", "", "L:4 o r e m i p s u m d o l o r s i t a m e t e l i t"},
        {"shadow", "BT /F1 10 Tf 100 700 Td (bold) Tj ET BT /F1 10 Tf 100.3 700 Td (bold) Tj ET BT /F1 10 Tf 130 700 "
         "Td (plain) Tj ET", "", "b:8 o:8 l:8 d:8 p l a i n"},
        {"dehyphenation", "BT /F1 10 Tf 100 700 Td (with hyphen-) Tj 0 -12 Td (ated text) Tj ET", "",
         "w i t h h y p h e n:16 a:64 t e d t e x t"},
        {"dehyphenation, hyphen kept", "BT /F1 10 Tf 100 700 Td (with hyphen-) Tj 0 -12 Td (ated text) Tj ET",
         " contentanalysis={keephyphenglyphs=true}", "w i t h h y p h e n:16 -:32 a:64 t e d t e x t"},
        {"artifact", "BT /F1 10 Tf 100 700 Td (body) Tj ET /Artifact BMC BT /F1 10 Tf 100 680 Td (page) Tj ET EMC", "",
         "b o d y p:256 a:256 g:256 e:256"},
    };
    for (const row &r : rows) {
        // Four readings of each page against one expected string, so the marks may not depend on
        // how the text is cut into chunks.
        for (const char *g : {"word", "line", "zone", "page"}) {
            // Built up in the notation of the table; a character without attributes is written
            // without a number.
            std::string got;
            for (auto [ch, a] : attributes_of_page(page_pdf(r.content), (std::string("granularity=") + g + r.opts).c_str()))
                got += (got.empty() ? "" : " ") + std::string(1, ch) + (a ? ":" + std::to_string(a) : "");
            EXPECT_EQ(got, r.want) << r.what << " at " << g;
        }
    }
}
