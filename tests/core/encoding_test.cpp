// Encodings: the built-in vectors against the host's iconv tables, lookup
// and variants, encoding and code-page files, the private glyph table,
// byte-string conversion and the host language.
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "core/bas_utf.h"
#include "tests/support/zep_test.h"

namespace {

using Encoding = core_fixture;

// The value glibc gives each byte, -1 where it has none.
std::vector<int> iconv_table(const char *charset) {
    // Starting from -1 rather than 0 keeps a byte without a value apart from byte 0, whose value
    // really is 0.
    std::vector<int> t(256, -1);
    iconv_t cd = iconv_open("UTF-16LE", charset);
    // The function returns a value, so gtest's ASSERT macros can't be used here. The expectation
    // records the failure and the explicit return below keeps iconv from running on an invalid
    // descriptor.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8];
        char *ip = &in, *op = reinterpret_cast<char *>(out);
        size_t il = 1, ol = sizeof out;
        // A call with null buffers puts the descriptor back in its initial state, so a byte that
        // failed or was incomplete can't influence the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Eight bytes of room less what remains must be 2, that is one UTF-16 unit. Failed bytes,
        // empty output and surrogate pairs keep their -1. The output is little-endian, so bytes AC
        // 20 combine to 0x20AC.
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && sizeof out - ol == 2)
            t[static_cast<size_t>(b)] = out[0] | out[1] << 8;
    }
    iconv_close(cd);
    return t;
}

// Each built-in vector with a host counterpart agrees with it but for the
// listed codes, where the vector keeps the PDF reference's choice.
TEST_F(Encoding, BuiltinVectorsAgainstIconv) {
    struct row {
        int code;
        const char *charset;
        std::map<int, int> exceptions;  // byte -> our value
    };
    // An exception of 0 says that the vector gives the byte no value, whatever the host says.
    const row rows[] = {
        {bas_enc_winansi, "CP1252", {{0x81, 0}, {0x8D, 0}, {0x8F, 0}, {0x90, 0}, {0x9D, 0}}},
        {bas_enc_ebcdic, "IBM1047", {{0x15, 0x000A}, {0x25, 0x0085}}},
        {bas_enc_ebcdic_37, "IBM037", {}},
        // the reference's Mac OS Roman has the currency sign and no
        // mathematical symbols
        {bas_enc_macroman,
         "MACINTOSH",
         {{0x7F, 0},
          {0xAD, 0},
          {0xB0, 0},
          {0xB2, 0},
          {0xB3, 0},
          {0xB6, 0},
          {0xB7, 0},
          {0xB8, 0},
          {0xB9, 0},
          {0xBA, 0},
          {0xBD, 0},
          {0xC3, 0},
          {0xC5, 0},
          {0xC6, 0},
          {0xD7, 0},
          {0xDB, 0x00A4},
          {0xF0, 0}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.charset);
        std::vector<int> host = iconv_table(r.charset);
        bas_encvector *ev = zep_bas_get_encoding_vector(core, r.code);
        ASSERT_NE(ev, nullptr);
        for (int b = 0; b < 256; ++b) {
            auto x = r.exceptions.find(b);
            // The exception wins over the host's value. Byte 0x81 has no value in CP1252, so host
            // holds -1 while the vector holds 0; without an entry in the map such a byte would
            // fail.
            int want = x != r.exceptions.end() ? x->second : host[static_cast<size_t>(b)];
            EXPECT_EQ(ev->codes[b], want) << "byte " << b;
        }
    }
    // ebcdic_winansi: code page 037 with the C1 controls as code page 1252 has them
    std::vector<int> e37 = iconv_table("IBM037");
    bas_encvector *ew = zep_bas_get_encoding_vector(core, bas_enc_ebcdic_winansi);
    bas_encvector *win = zep_bas_get_encoding_vector(core, bas_enc_winansi);
    for (int b = 0; b < 256; ++b) {
        int v = e37[static_cast<size_t>(b)];
        // A value in 0x80 to 0x9F is looked up once more as a winansi byte: 0x80 becomes 0x20AC.
        // Where winansi has 0, as at 0x81, the control value itself stays. Values outside that
        // range pass unchanged.
        int want = v >= 0x80 && v <= 0x9F && win->codes[v] ? win->codes[v] : v;
        EXPECT_EQ(ew->codes[b], want) << b;
    }
}

// Values of the PDF reference's tables (with Adobe Glyph List values) and
// the choices for control codes.
TEST_F(Encoding, BuiltinVectorValues) {
    struct row {
        const char *name;
        int byte, value;
    };
    // A value of 0 means that the byte is unassigned. The winansi and winansi_pdf rows show how
    // the two differ: byte 0x7F is the control code in the first and the bullet 0x2022 in the
    // second, which also fills the otherwise empty 0x9D with a bullet.
    const row rows[] = {
        {"winansi", 0x7F, 0x7F},       {"winansi", 0xA0, 0xA0},       {"winansi", 0xAD, 0xAD},
        {"winansi", 0x80, 0x20AC},     {"winansi", 0x09, 0x09},       {"winansi_pdf", 0x7F, 0x2022},
        {"winansi_pdf", 0x9D, 0x2022}, {"winansi_pdf", 0x80, 0x20AC}, {"stdenc", 0x27, 0x2019},
        {"stdenc", 0x60, 0x2018},      {"stdenc", 0xA4, 0x2044},      {"stdenc", 0x01, 0x01},
        {"stdenc", 0xA0, 0},           {"pdfdoc", 0x17, 0x17},        {"pdfdoc", 0x18, 0x02D8},
        {"pdfdoc", 0x1F, 0x02DC},      {"pdfdoc", 0x80, 0x2022},      {"pdfdoc", 0xA0, 0x20AC},
        {"pdfdoc", 0xAD, 0},           {"macroman", 0xCA, 0xA0},      {"macexpert", 0x30, 0xF730},
        {"macexpert", 0x01, 0},        {"adobesymbol", 0xA0, 0x20AC}, {"adobesymbol", 0x41, 0x0391},
        {"adobesymbol", 0x01, 0},      {"ascii", 0x41, 0x41},         {"ascii", 0x80, 0},
        {"iso8859-1", 0x80, 0x80},     {"iso8859-1", 0xE9, 0xE9},     {"basicebcdic", 0xC1, 0x41},
        {"basicebcdic", 0x41, 0},      {"basicebcdic_37", 0x25, 0x0A}};
    for (const row &r : rows) {
        // With 1 as the last argument an unknown name raises an error instead of returning -7, so
        // a misspelt row can't slip through as a code.
        int code = zep_bas_get_encoding(core, r.name, nullptr, 1);
        bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
        ASSERT_NE(ev, nullptr) << r.name;
        EXPECT_EQ(ev->codes[r.byte], r.value) << r.name << " " << r.byte;
        EXPECT_STREQ(ev->name, r.name);
    }
    // Code 0 is winansi, whose byte 0x80 holds 0x20AC, hence the glyph name Euro.
    EXPECT_STREQ(zep_bas_get_encoding_vector(core, 0)->glyph_names[0x80], "Euro");
    EXPECT_EQ(zep_bas_get_encoding_isstdflag(core, bas_enc_winansi), 1);
    EXPECT_EQ(zep_bas_get_encoding_isstdflag(core, bas_enc_macexpert), 0);
}

TEST_F(Encoding, Lookup) {
    // This lookup comes first because the find calls below report encodings that are already
    // present; they must then give the very same code.
    int host = zep_bas_get_encoding(core, "host", nullptr, 0);
    EXPECT_GE(host, 9);
    EXPECT_EQ(zep_bas_find_encoding(core, "auto", nullptr), host);
    EXPECT_EQ(zep_bas_find_encoding(core, "iso8859-1", nullptr), host);
    EXPECT_EQ(zep_bas_get_encoding(core, "cp1252", nullptr, 0), 0);
    EXPECT_EQ(zep_bas_get_encoding(core, "winansi", nullptr, 0), 0);
    EXPECT_EQ(zep_bas_get_encoding(core, "unicode", nullptr, 0), -3);
    // The error number is cleared so that the 0 two lines down proves something: "invalid" returns
    // -7 without recording an error, while an empty name returns -7 and records 1552.
    zep_bas_init_errnum(core);
    EXPECT_EQ(zep_bas_get_encoding(core, "invalid", nullptr, 0), -7);
    EXPECT_EQ(zep_bas_get_errnum(core), 0);
    EXPECT_EQ(zep_bas_get_encoding(core, "", nullptr, 0), -7);  // not the locale's code set
    EXPECT_EQ(zep_bas_get_errnum(core), 1552);
    std::string msg;
    EXPECT_EQ(zep_bas_get_encoding(core, "nosuchencoding", nullptr, 0), -7);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Couldn't find encoding 'nosuchencoding'");
    // The same failure as above, but the flag 1 turns the return value into a raised error with
    // the same number.
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_get_encoding(core, "nosuch", nullptr, 1); }, &msg),
              1552);

    // WinAnsiEncoding maps to 8 although winansi itself is code 0; in the other direction both 0
    // and 8 give the PDF name back, and a code without a PDF name gives an empty string.
    EXPECT_EQ(zep_bas_get_pdf_encoding_code(core, "WinAnsiEncoding"), 8);
    EXPECT_EQ(zep_bas_get_pdf_encoding_code(core, "MacRomanEncoding"), 1);
    // The name needn't match exactly: 1252 inside a longer name is enough for code 0, while a name
    // with nothing familiar in it yields -7.
    EXPECT_EQ(zep_bas_get_pdf_encoding_code(core, "abc1252x"), 0);
    EXPECT_EQ(zep_bas_get_pdf_encoding_code(core, "abcdefg"), -7);
    EXPECT_STREQ(zep_bas_get_pdf_encoding_name(0), "WinAnsiEncoding");
    EXPECT_STREQ(zep_bas_get_pdf_encoding_name(8), "WinAnsiEncoding");
    EXPECT_STREQ(zep_bas_get_pdf_encoding_name(2), "");
    EXPECT_STREQ(zep_bas_get_fixed_encoding_name(-4), "glyphid");
    // The name comes from the encoding code when the last argument is 0. Code 0 together with a
    // nonzero code page names the page instead, so (0, 936) is cp936 and not winansi.
    EXPECT_STREQ(zep_bas_get_user_encoding(core, 3, 0), "ebcdic_37");
    EXPECT_STREQ(zep_bas_get_user_encoding(core, -1, 0), "cid");
    EXPECT_STREQ(zep_bas_get_user_encoding(core, 0, 936), "cp936");
    EXPECT_STREQ(zep_bas_get_user_encoding(core, host, 0), "iso8859-1");
    // Unicode, -3, is a valid code but has no 256-entry vector, so callers must expect null for it
    // just as for a code that was not handed out.
    EXPECT_EQ(zep_bas_get_encoding_vector(core, -3), nullptr);
    EXPECT_EQ(zep_bas_get_encoding_vector(core, 1000), nullptr);
}

TEST_F(Encoding, GeneratedAndTemporaryVectors) {
    // One offset makes a full vector of consecutive values: byte b maps to 0x0400 + b, so byte 255
    // gives 0x04FF and byte 0x10 gives U+0410.
    int code = zep_bas_get_encoding(core, "U+0400", nullptr, 0);
    bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->codes[0], 0x0400);
    EXPECT_EQ(ev->codes[255], 0x04FF);
    // Comparing the masked flags with the whole mask demands both bits; a plain truth test would
    // pass with one of them.
    EXPECT_EQ(ev->flags & 0xA0, 0xA0);
    EXPECT_STREQ(ev->glyph_names[0x10], "afii10017");  // U+0410 has an Adobe name
    EXPECT_EQ(zep_bas_find_encoding(core, "U+0400", nullptr), code);

    // Two offsets split the vector in halves of 128 bytes. The first half runs from U+0000 to
    // U+007F, and byte 128 starts anew at U+E000.
    ev = zep_bas_get_encoding_vector(core, zep_bas_get_encoding(core, "U+0000 U+E000", nullptr, 0));
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->codes[127], 0x7F);
    EXPECT_EQ(ev->codes[128], 0xE000);
    EXPECT_STREQ(ev->glyph_names[128], "uniE000");  // registered for a value without name
    EXPECT_EQ(zep_bas_privglyphname2unicode(core, "uniE000"), 0xE000);

    // The first two names overflow 16 bits at their last byte: 0xFF01 + 255 and 0xFF81 + 127 are
    // both 0x10000. The others have one offset too many, digits that aren't hexadecimal, or no
    // digits at all.
    for (const char *name : {"U+FF01", "U+0000 U+FF81", "U+00 U+00 U+00", "U+XYZ", "U+"}) {
        EXPECT_EQ(zep_bas_get_encoding(core, name, nullptr, 0), -7) << name;
        EXPECT_EQ(zep_bas_get_errnum(core), 1552) << name;
    }
    ev = zep_bas_get_encoding_vector(core, zep_bas_get_encoding(core, "__temp__enc__", nullptr, 0));
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->flags & 0x800, 0x800);
}

TEST_F(Encoding, ReverseLookupKeepsLowestCode) {
    bas_encvector *ev = zep_bas_get_encoding_vector(core, bas_enc_winansi_pdf);
    // The value 0x2022 stands at several bytes of this vector, among them 0x7F and 0x9D; the
    // reverse lookup must settle on the lowest, 127.
    EXPECT_EQ(zep_bas_get_encoding_bytecode(core, ev, 0x2022), 127);
    EXPECT_EQ(zep_bas_get_encoding_bytecode(core, ev, 0x41), 0x41);
    EXPECT_EQ(zep_bas_get_encoding_bytecode(core, ev, 0x20AC), 0x80);
    // 0 marks unassigned bytes, so asking for it must give -1 and not the position of the first
    // empty entry.
    EXPECT_EQ(zep_bas_get_encoding_bytecode(core, ev, 0), -1);
    EXPECT_EQ(zep_bas_get_encoding_bytecode(core, ev, 0x3000), -1);
    // Both 0x41 and 0x61 are given the value 0x42, which builds a duplicate on purpose; the lower
    // byte is the expected answer.
    const char file[] = "0x0042 0x41\n0x0042 0x61\n";
    int code = zep_bas_read_encoding_data(core, "twice", "twice.enc", file, sizeof file - 1, 1);
    bas_encvector *tw = zep_bas_get_encoding_vector(core, code);
    EXPECT_EQ(zep_bas_get_encoding_bytecode(core, tw, 0x42), 0x41);

    bas_encvector *mac = zep_bas_get_encoding_vector(core, bas_enc_macroman);
    bas_encvector *win = zep_bas_get_encoding_vector(core, bas_enc_winansi);
    // The target vector comes before the source vector. Byte 0x8E is read in macroman as U+00E9,
    // which winansi keeps at 0xE9.
    EXPECT_EQ(zep_bas_transform_bytecode(core, win, mac, 0x8E), 0xE9);  // e acute
    // Winansi byte 0x81 has no value, so there is nothing to look for in macroman and the result
    // is 0.
    EXPECT_EQ(zep_bas_transform_bytecode(core, mac, win, 0x81), 0);
    bas_encvector *ascii =
        zep_bas_get_encoding_vector(core, zep_bas_get_encoding(core, "ascii", nullptr, 0));
    // The subset relation runs from the first vector to the second: winansi covers the values of
    // ascii, but ascii lacks 0x20AC and others of winansi.
    EXPECT_EQ(zep_bas_is_encoding_subset(core, ascii, win), 1);
    EXPECT_EQ(zep_bas_is_encoding_subset(core, win, ascii), 0);
}

TEST_F(Encoding, EncodingFiles) {
    struct row {
        const char *text;
        int errnum;
        int byte, value;
        const char *glyph;
        const char *msg;
    };
    // The first entry settles how a file is read. After "0x0041 65" the first column holds Unicode
    // values, so A in the next line is the number 0x000A, and Agrave is a syntax error. In a file
    // that starts with a glyph name the columns are name, byte and an optional Unicode value. The
    // byte may be decimal (200) or hexadecimal (x41, 0x42, C3) and must fit in 0 to 255.
    const row rows[] = {
        {"0x0041 65\nA 66\n", 0, 66, 0x000A, nullptr, nullptr},
        {"0x0041 65\nAgrave 66\n", 1551, 0, 0, nullptr,
         "Syntax error in encoding file 'f.enc' (line 'Agrave 66')"},
        {"% comment\n\nAgrave 200\n", 0, 200, 0x00C0, "Agrave", nullptr},
        {"Agrave x41\n", 0, 0x41, 0x00C0, "Agrave", nullptr},
        {"Agrave 0x42\n", 0, 0x42, 0x00C0, "Agrave", nullptr},
        {"Agrave C3\n", 0, 0xC3, 0x00C0, "Agrave", nullptr},
        {"Euro 128 20AC\nmyglyph 129 E123\n", 0, 129, 0xE123, "myglyph", nullptr},
        {"rehyehaleflamarabic 150\n", 0, 150, 0, "rehyehaleflamarabic",
         nullptr},  // several values: none
        {"Agrave 256\n", 1551, 0, 0, nullptr,
         "Syntax error in encoding file 'f.enc' (line 'Agrave 256')"},
        {"Agrave\n", 1551, 0, 0, nullptr, nullptr},
        {"0xZZ 65\n", 1551, 0, 0, nullptr, nullptr},
        {"0x10000 65\n", 1551, 0, 0, nullptr, nullptr},
    };
    for (const row &r : rows) {
        // Each row gets its own core: "fileenc" must be unknown beforehand, and private values
        // given to glyph names must not carry over to the next row.
        test_core tc;
        SCOPED_TRACE(r.text);
        int code =
            zep_bas_read_encoding_data(tc, "fileenc", "f.enc", r.text, std::strlen(r.text), 0);
        // An errnum of 0 marks a row that has to load. The flag 0 in the call above makes failures
        // come back as -7 with the number and message left in the core.
        if (r.errnum) {
            EXPECT_EQ(code, -7);
            EXPECT_EQ(zep_bas_get_errnum(tc), r.errnum);
            // Rows without a message check the error number alone.
            if (r.msg) {
                EXPECT_STREQ(zep_bas_get_errmsg(tc), r.msg);
            }
            EXPECT_EQ(zep_bas_find_encoding(tc, "fileenc", nullptr), -7);  // nothing pushed
            continue;
        }
        ASSERT_GE(code, 9);
        // A successful read registers the encoding under the name passed in, not under the file's
        // name, and find returns the same code.
        EXPECT_EQ(zep_bas_find_encoding(tc, "fileenc", nullptr), code);
        bas_encvector *ev = zep_bas_get_encoding_vector(tc, code);
        EXPECT_EQ(ev->codes[r.byte], r.value);
        EXPECT_EQ(ev->flags & 0x82, 0x82);
        // Rows whose files give Unicode values instead of names have no glyph to compare.
        if (r.glyph) {
            EXPECT_STREQ(ev->glyph_names[r.byte], r.glyph);
            // A name taken from the file is marked per byte in name_given and for the whole vector
            // by flag 0x100.
            EXPECT_EQ(ev->name_given[r.byte], 1);
            EXPECT_EQ(ev->flags & 0x100, 0x100);
        }
    }
    // an unknown glyph name in a fresh core takes the first private value
    test_core tc;
    // The fresh core matters for the number: the row above with "myglyph" carries its own value
    // E123, whereas this name has none and draws on the private range, which starts at 0xF200.
    const char file[] = "unknownglyph 200\n";
    int code = zep_bas_read_encoding_data(tc, "u", "u.enc", file, sizeof file - 1, 1);
    EXPECT_EQ(zep_bas_get_encoding_vector(tc, code)->codes[200], 0xF200);
    EXPECT_EQ(zep_bas_privglyphname2unicode(tc, "unknownglyph"), 0xF200);
}

// One code-page file, a byte string to convert with it and the UTF-16 units expected. The bytes
// are measured with strlen, so they can't contain a zero byte.
struct cp_case {
    const char *file;
    const char *bytes;
    std::vector<int> units;
};

// Code-page tables: single bytes, lead bytes with their follow pages, and the
// faults of unsorted trail bytes, codes above 0xFFFF and the lead marker.
TEST_F(Encoding, CodePageFiles) {
    // In the third row 81 4F is a pair whose trail byte lies below the first known one, 0x50; 42
    // is a single byte without a value, and the final 81 lacks its trail byte. Each of the three
    // yields one unit 0. The last file lists a code without a Unicode column, which also reads as
    // 0.
    const cp_case rows[] = {
        {"41 0041\n8140 3000\n8141 3001\n", "A\x81\x40\x81\x41", {0x41, 0x3000, 0x3001}},
        // a smaller trail byte later in the file grows the page downward
        {"8150 FF01\n8140 3000\n8145 3005\n", "\x81\x50\x81\x40\x81\x45", {0xFF01, 0x3000, 0x3005}},
        // below the first trail byte, a missing trail byte, a byte without value
        {"8150 FF01\n", "\x81\x4F\x42\x81", {0, 0, 0}},
        {"20\n", " ", {0}},
    };
    for (const cp_case &r : rows) {
        test_core tc;
        SCOPED_TRACE(r.file);
        int cp = 0;
        // Success is reported as -3, the code for Unicode, and the page itself arrives through cp.
        // Both are needed to identify a multi-byte encoding.
        ASSERT_EQ(zep_bas_read_codepage_data(tc, "cp932", 932, "cp932.txt", r.file,
                                             std::strlen(r.file), &cp, 0),
                  -3);
        EXPECT_EQ(cp, 932);
        EXPECT_EQ(zep_bas_find_encoding(tc, "cp932", &cp), -3);
        char *out = nullptr;
        int len = 0;
        // With a null output pointer and length 0 the conversion supplies the buffer, which is
        // freed below. No callback is passed, so codes without a value become 0 instead of making
        // the call fail.
        ASSERT_EQ(
            zep_bas_convert_byte_string(tc, "cp932", &cp, nullptr, r.bytes,
                                        static_cast<int>(std::strlen(r.bytes)), &out, &len, 0),
            1);
        std::vector<int> got;
        // The length counts bytes, two for each UTF-16 unit.
        for (int i = 0; i < len / 2; ++i) got.push_back(reinterpret_cast<uint16_t *>(out)[i]);
        EXPECT_EQ(got, r.units);
        zep_bas_free(tc, out);
    }
    struct bad {
        const char *file;
        const char *line;
    };
    // One fault per file: a code beyond four hex digits, FFFC as the value of a single byte and of
    // a pair, a third column, a value beyond 0xFFFF, and text that isn't a number. The message
    // must quote the offending line without its line feed.
    const bad bads[] = {{"10041 0041\n", "10041 0041"}, {"81 FFFC\n", "81 FFFC"},
                        {"8140 FFFC\n", "8140 FFFC"},   {"8140 3000 1\n", "8140 3000 1"},
                        {"8140 12345\n", "8140 12345"}, {"xyz\n", "xyz"}};
    for (const bad &b : bads) {
        test_core tc;
        int cp = 0;
        EXPECT_EQ(zep_bas_read_codepage_data(tc, "cp932", 932, "cp932.txt", b.file,
                                             std::strlen(b.file), &cp, 0),
                  -7);
        // A failed read must not announce a page number, nor leave a record that a later lookup of
        // page 932 could find.
        EXPECT_EQ(cp, 0);
        EXPECT_EQ(zep_bas_get_errnum(tc), 1551) << b.file;
        EXPECT_EQ(std::string(zep_bas_get_errmsg(tc)),
                  std::string("Syntax error in encoding file 'cp932.txt' (line '") + b.line + "')");
        EXPECT_EQ(zep_bas_get_mb_encoding(tc, 932), nullptr);
    }
}

TEST_F(Encoding, ConvertByteString) {
    char *out = nullptr;
    int len = 0;
    // A length of 0 means that the text runs to its terminating zero. The literal is in two pieces
    // because in "\x80A" the A would be taken as another hex digit of the escape.
    ASSERT_EQ(zep_bas_convert_byte_string(core, "winansi", nullptr, nullptr,
                                          "\x80"
                                          "A",
                                          0, &out, &len, 0),
              1);
    // Two characters make two UTF-16 units, so the length is 4 bytes, without counting a
    // terminator.
    ASSERT_EQ(len, 4);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(out)[0], 0x20AC);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(out)[1], 0x41);
    zep_bas_free(core, out);

    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    // Policy -1 makes a byte without a value an error. The same byte 0x81 passes under policy -2
    // below, where the replacement takes its place.
    cb.policy = -1;
    out = nullptr;
    len = 0;
    EXPECT_EQ(zep_bas_convert_byte_string(core, "winansi", nullptr, &cb, "A\x81", 2, &out, &len, 0),
              0);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Code x81 has no Unicode value in encoding 'winansi'");
    cb.policy = -2;
    cb.replacement = 0xFFFD;
    // The flag 0x20 makes the result temporary: it belongs to the core's temporary list, so this
    // test must not free it.
    ASSERT_EQ(
        zep_bas_convert_byte_string(core, "winansi", nullptr, &cb, "A\x81", 2, &out, &len, 0x20),
        1);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(out)[1], 0xFFFD);
    // The counter records one replacement; the A was converted normally.
    EXPECT_EQ(cb.counter, 1);

    uint16_t buf[2];
    char *p = reinterpret_cast<char *>(buf);
    // With a non-null output pointer, len is the capacity in bytes on entry. Three characters need
    // 6 bytes and only 4 are there, and the limit appears in the message.
    len = sizeof buf;
    EXPECT_EQ(zep_bas_convert_byte_string(core, "winansi", nullptr, nullptr, "ABC", 3, &p, &len, 0),
              0);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Text string too long (> 4)");
    len = 0;
    EXPECT_EQ(zep_bas_convert_byte_string(core, "nosuch", nullptr, nullptr, "A", 1, &p, &len, 0),
              0);
    EXPECT_EQ(zep_bas_get_errnum(core), 1552);
    // A page number without a loaded table is refused by number, unlike the unknown name above,
    // which fails with 1552.
    int cp = 949;
    EXPECT_EQ(zep_bas_convert_byte_string(core, "cp949", &cp, nullptr, "A", 1, &p, &len, 0), 0);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Code page number '949' is unknown");

    const char table[] = "8140 3000\n";
    ASSERT_EQ(zep_bas_read_codepage_data(core, "cp932", 932, "cp932.txt", table, sizeof table - 1,
                                         &cp, 1),
              -3);
    // The table knows 8140 but not 8141. With a callback and policy -1 this gap is an error,
    // whereas the same kind of gap gives a 0 unit in CodePageFiles, where no callback is passed.
    cb.policy = -1;
    len = 0;
    EXPECT_EQ(zep_bas_convert_byte_string(core, "cp932", &cp, &cb, "\x81\x41", 2, &out, &len, 0),
              0);
    EXPECT_STREQ(zep_bas_get_errmsg(core),
                 "Invalid text string according to the current codepage 'cp932'");
}

// Private values stop at U+F5FF: a name past the range gets none, and no
// value is ever given out twice or outside the range.
TEST_F(Encoding, PrivateGlyphRangeStopsAtItsEnd) {
    char name[32];
    // Value 0 asks for a private one. The range 0xF200 to 0xF5FF has 0x400 = 1024 places, so the
    // last name, private1023, gets 0xF5FF and the range is exactly full.
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(name, sizeof name, "private%d", i);
        ASSERT_EQ(zep_bas_register_glyphname(core, name, 0, 0), 0xF200 + i);
    }
    for (int i = 0; i < 3000; ++i) {
        std::snprintf(name, sizeof name, "late%d", i);
        ASSERT_EQ(zep_bas_register_glyphname(core, name, 0, 0), 0) << i;
    }
    // A name that was refused a value must not be left behind as known: it is looked up with -1,
    // not with 0.
    EXPECT_EQ(zep_bas_privglyphname2unicode(core, "late0"), -1);
    EXPECT_EQ(zep_bas_privglyphname2unicode(core, "private1023"), 0xF5FF);
    EXPECT_STREQ(zep_bas_unicode2glyphname(core, 0xF5FF), "private1023");
    EXPECT_EQ(zep_bas_register_glyphname(core, "uni0041", 0, 0), 0x41);  // numeric names still work
    // A value supplied by the caller doesn't come from the private range, so it is accepted even
    // when that range is full.
    EXPECT_EQ(zep_bas_register_glyphname(core, "explicit", 0xE500, 0), 0xE500);
    EXPECT_EQ(zep_bas_insert_glyphname(core, "yetanother"), 0);
}

TEST_F(Encoding, GlyphNameValues) {
    int v[8];
    struct row {
        const char *name;
        int count, first, single, utf32;
    };
    // The columns are the number of UTF-16 units, the first unit, the single value and the UTF-32
    // value. The single value is 0 for a name with several units and -1 for an unknown name. For
    // u1F600 the pair D83D DE00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, whereas the
    // four letters of rehyehaleflamarabic form no single character and give -1.
    const row rows[] = {
        {"A", 1, 0x41, 0x41, 0x41},
        {"AEmacron", 1, 0x01E2, 0x01E2, 0x01E2},
        {"a1", 1, 0x2701, 0x2701, 0x2701},
        {"rehyehaleflamarabic", 4, 0x0631, 0, -1},
        {".notavail", 1, 0xFFFD, 0xFFFD, 0xFFFD},
        {"u1F600", 2, 0xD83D, 0, 0x1F600},
        {"uni20AC", 1, 0x20AC, 0x20AC, 0x20AC},
        {"nonesuch", 0, 0, -1, -1},
        {nullptr, 1, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(null)");
        EXPECT_EQ(zep_bas_glyphname2unicodelist(core, r.name, v), r.count);
        // A count of 0 belongs to an unknown name; the array is then not compared.
        if (r.count) {
            EXPECT_EQ(v[0], r.first);
        }
        EXPECT_EQ(zep_bas_glyphname2unicode(core, r.name), r.single);
        // The null name is tried with the first two functions and left out for this one.
        if (r.name) {
            EXPECT_EQ(zep_bas_glyphname2utf32(core, r.name), r.utf32);
        }
    }
    EXPECT_EQ(zep_bas_glyphname2utf16(core, "nonesuch", v), 0);
    EXPECT_EQ(v[0], 0);
    EXPECT_STREQ(zep_bas_unicode2glyphname(core, 0x41), "A");
    EXPECT_STREQ(zep_bas_unicode2glyphname(core, 0x2701), "a1");
    // A value without a name gets one built from its hex digits, and the name then leads back to
    // the value.
    EXPECT_STREQ(zep_bas_insert_unicode(core, 0xE777), "uniE777");
    EXPECT_EQ(zep_bas_glyphname2unicode(core, "uniE777"), 0xE777);
    int fresh = zep_bas_insert_glyphname(core, "brandnew");
    // The first private value is still available here, which shows that looking up "nonesuch" and
    // inserting U+E777 took none from the range. A second insert of the same name returns the
    // value it already has.
    EXPECT_EQ(fresh, 0xF200);
    EXPECT_EQ(zep_bas_insert_glyphname(core, "brandnew"), fresh);
    EXPECT_STREQ(zep_bas_glyphname2privglyphname(core, "brandnew"), "brandnew");
}

// The host encoding from the locale variables; the process stays in the
// "C" locale, so the variables decide.
TEST_F(Encoding, HostLanguageEncoding) {
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    // The values are copied because a pointer from getenv may become stale at the next setenv. The
    // had flags keep an unset variable apart from an empty one, so that the end of the test can
    // restore either state.
    for (int i = 0; i < 3; ++i) {
        const char *v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    struct row {
        const char *lc_all, *lc_ctype, *lang;
        // name of the result, or null for error
        // BAS_E_CODESET_ENVIRONMENT_VARIABLE
        const char *encoding;
        const char *msg;
    };
    // LC_ALL goes before LANG, yet a plain "C" in LC_ALL gives way to the code set in LC_CTYPE.
    // The code set is the part after the first dot, up to an @ or a second dot. A locale without
    // one, such as en_US, gives iso8859-1, while "C" and no variables at all give ascii.
    const row rows[] = {
        // code sets without a built-in vector are the host's
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", "iso8859-15", nullptr},
        {nullptr, nullptr, "ja_JP.ISO-2022-JP", "ISO-2022-JP", nullptr},
        {nullptr, nullptr, "C", "ascii", nullptr},
        {nullptr, nullptr, nullptr, "ascii", nullptr},
        {"en_US.UTF-8", nullptr, "de_DE.ISO-8859-15", "unicode", nullptr},
        {"C", "tr_TR.CP1252", nullptr, "winansi", nullptr},
        {nullptr, nullptr, "fr_FR.iso88591", "iso8859-1", nullptr},
        {nullptr, nullptr, "en_US", "iso8859-1", nullptr},
        {nullptr, nullptr, "xx_XX.KOI8-R.extra", "koi8-r", nullptr},
        {nullptr, nullptr, "xx_XX.NOSUCHSET", nullptr,
         "Codeset 'nosuchset' in environment variable 'LANG' not supported"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.lang ? r.lang : "-");
        const char *vals[] = {r.lc_all, r.lc_ctype, r.lang};
        // A null column means that the variable is absent, so it is removed rather than set to an
        // empty string; otherwise the previous row's value would remain.
        for (int i = 0; i < 3; ++i) {
            if (vals[i])
                setenv(names[i], vals[i], 1);
            else
                unsetenv(names[i]);
        }
        // A new core for each row keeps an encoding loaded for an earlier row from answering this
        // one.
        test_core tc;
        int code = 0, cp = 0;
        std::string msg;
        int err = raised(
            tc, [&] { code = zep_bas_find_lang_encoding(tc, &cp); }, &msg);
        if (r.encoding) {
            EXPECT_EQ(err, 0) << msg;
            // The result is a pair of code and page; taken together they give back the encoding's
            // name, for built-in vectors as well as for the host's code sets.
            EXPECT_STREQ(zep_bas_get_user_encoding(tc, code, cp), r.encoding);
        } else {
            EXPECT_EQ(err, 1560);
            EXPECT_EQ(msg, r.msg);
        }
    }
    // The last row left LC_ALL and LC_CTYPE unset, so LANG decides here. The buffer holds seven
    // characters and the terminator: "de_DE" ends at the dot, and "verylonglanguage" is cut to
    // "verylon".
    char buf[8];
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_STREQ(zep_bas_find_lang_language(core, buf), "de_DE");
    setenv("LANG", "verylonglanguage", 1);
    EXPECT_STREQ(zep_bas_find_lang_language(core, buf), "verylon");
    unsetenv("LANG");
    EXPECT_EQ(zep_bas_find_lang_language(core, buf), nullptr);
    // Besides the null result, the buffer is emptied, so "verylon" from the previous call doesn't
    // linger in it.
    EXPECT_STREQ(buf, "");
    // Later tests in this process see the original environment again. The checks above are EXPECT
    // and not ASSERT, because an early return would skip this loop.
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

// ---------------------------------------------------------------------------
// Encodings loaded by name: files found by search, names from documents and
// the host's code sets.

std::vector<int> units(const char *out, int len) {
    std::vector<int> u;
    // An odd byte at the end is dropped. The copy through memcpy works for a buffer of any
    // alignment.
    for (int i = 0; i + 1 < len; i += 2) {
        uint16_t v;
        std::memcpy(&v, out + i, 2);
        u.push_back(v);
    }
    return u;
}

// UTF-16 units of bytes in an encoding, or {-errnum} on failure.
std::vector<int> convert(bas_core *core, const char *encoding, const std::string &bytes) {
    int cp = 0;
    char *out = nullptr;
    int len = 0;
    // Real units lie in 0 to 0xFFFF, so one negative element can't be mistaken for converted text,
    // and callers can compare success and failure with the same expression.
    if (!zep_bas_convert_byte_string(core, encoding, &cp, nullptr, bytes.data(),
                                     static_cast<int>(bytes.size()), &out, &len, 0))
        return {-zep_bas_get_errnum(core)};
    std::vector<int> u = units(out, len);
    zep_bas_free(core, out);
    return u;
}

// A temporary directory that lives as long as the object. The tests declare it before their core,
// so the core is destroyed first and the directory goes after it. Copying one would make two
// destructors remove the same path.
struct enc_dir {
    std::string path;
    enc_dir() {
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/zep_enc_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~enc_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    void put(const std::string &name, const std::string &content) const {
        // The stream is a temporary that is closed at the end of the statement, so the content is
        // complete on disk before a core reads it.
        std::ofstream(path + "/" + name, std::ios::binary) << content;
    }
};

// An encoding file named by the Encoding category (read with continuation
// lines and escapes) and a code-page table "<name>.txt", each found in a
// SearchPath directory and as a memfile under one.
TEST(EncodingLoad, FilesThroughSearchPathAndMemfile) {
    // The first entry is split by a backslash before the line feed and reads as "Agrave 0x41" once
    // joined. The doubled backslashes are C++ escapes; the file itself holds a single one.
    const std::string enc = "% glyph names\nAgrave \\\n 0x41\nmyglyph 66 E123\nsp\\x61ce 67\n";
    const std::string table = "41 0041\n8140 E001 % private\n";
    for (bool as_memfile : {false, true}) {
        SCOPED_TRACE(as_memfile ? "memfile" : "directory");
        enc_dir d;
        test_core tc;
        std::string dir = d.path;
        if (as_memfile) {
            // A memfile has no real directory: its full name begins with the SearchPath entry, and
            // the search must put the same two parts together.
            dir = "/zep-res";
            zep_bas__create_memfile(tc, "/zep-res/my.enc", enc.data(), enc.size(), "");
            zep_bas__create_memfile(tc, "/zep-res/cp4242.txt", table.data(), table.size(), "");
        } else {
            d.put("my.enc", enc);
            d.put("cp4242.txt", table);
        }
        // The search path and the name-to-file entry must be in place before the first lookup,
        // since that lookup is what loads the file.
        zep_bas_add_resource(tc, "SearchPath", dir.c_str(), nullptr);
        zep_bas_add_resource(tc, "Encoding", "myenc=my.enc", nullptr);

        int code = zep_bas_get_encoding(tc, "myenc", nullptr, BAS_ENC_RAISE);
        bas_encvector *ev = zep_bas_get_encoding_vector(tc, code);
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->codes[0x41], 0xC0);
        EXPECT_STREQ(ev->glyph_names[0x41], "Agrave");
        EXPECT_EQ(ev->codes[66], 0xE123);
        EXPECT_EQ(ev->codes[67], 0x20);  // "sp\x61ce": escapes substituted
        // The second lookup finds the loaded vector and returns its code instead of reading the
        // file into a new one.
        EXPECT_EQ(zep_bas_get_encoding(tc, "myenc", nullptr, 0), code);

        // a code page named in a document is searched the same way
        int cp = 0;
        ASSERT_EQ(zep_bas_get_encoding(tc, "cp4242", &cp, BAS_ENC_RAISE | BAS_ENC_DOCNAME), -3);
        EXPECT_EQ(cp, 4242);
        ASSERT_NE(zep_bas_get_mb_encoding(tc, 4242), nullptr);
        // The record holds a table read from the file, as opposed to a code set converted by the
        // host.
        EXPECT_NE(zep_bas_get_mb_encoding(tc, 4242)->table, nullptr);
        // A is the single byte 41, and 81 40 is a pair, so three bytes give two units.
        EXPECT_EQ(convert(tc, "cp4242", "A\x81\x40"), (std::vector<int>{0x41, 0xE001}));
    }
}

TEST(EncodingLoad, FileErrorsName) {
    enc_dir d;
    // Both files begin with a valid line, so the error strikes when part of the content has
    // already been taken in. The checks thus also cover the removal of a half-read encoding.
    d.put("bad.enc", "Agrave 65\nAgrave 999\n");
    d.put("cp4243.txt", "8140 3000\n8141 FFFC\n");
    test_core tc;
    zep_bas_add_resource(tc, "SearchPath", d.path.c_str(), nullptr);
    zep_bas_add_resource(tc, "Encoding", "bad=bad.enc", nullptr);
    zep_bas_add_resource(tc, "Encoding", "gone=gone.enc", nullptr);
    struct row {
        const char *name;
        int errnum;
        std::string msg;
    };
    const row rows[] = {
        {"bad", 1551, "Syntax error in encoding file '" + d.path + "/bad.enc' (line 'Agrave 999')"},
        {"cp4243", 1551,
         "Syntax error in encoding file '" + d.path + "/cp4243.txt' (line '8141 FFFC')"},
        // a configured file that is missing is reported as such
        {"gone", 1016, ""},
        // no table and no host code set
        {"cp4244", 1552, "Couldn't find encoding 'cp4244'"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // A starting value other than 0 shows that a failed lookup itself resets the page number.
        int cp = 7;
        EXPECT_EQ(zep_bas_get_encoding(tc, r.name, &cp, 0), -7);
        EXPECT_EQ(cp, 0);
        EXPECT_EQ(zep_bas_get_errnum(tc), r.errnum);
        if (!r.msg.empty()) {
            EXPECT_EQ(zep_bas_get_errmsg(tc), r.msg);
        }
        std::string msg;
        // The lookup is repeated with BAS_ENC_RAISE: the failed first attempt must not have
        // changed the outcome, and the raised number equals the one returned through the core.
        EXPECT_EQ(raised(
                      tc, [&] { zep_bas_get_encoding(tc, r.name, &cp, BAS_ENC_RAISE); }, &msg),
                  r.errnum);
    }
    EXPECT_EQ(zep_bas_get_mb_encoding(tc, 4243), nullptr);  // nothing left on the stack
}

// A name from a document is a bare name: tables under names with a directory
// part are out of its reach, while the caller's own names still find them.
TEST(EncodingLoad, DocumentNamesStayBare) {
    const char table[] = "8140 3000\n";
    const char *files[] = {"./932.txt", "x/932.txt", "/a932.txt", "../932.txt"};
    const char *names[] = {"./932", "x/932", "/a932", "../932", ".932", "c\n932"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        test_core tc;
        // The tables are really there under these names with ".txt" added, so a refusal can't be
        // explained by a missing file for the first four names. The last two, with a leading dot
        // and a line feed, have no table and must fail with the same error.
        for (const char *f : files) zep_bas__create_memfile(tc, f, table, sizeof table - 1, "");
        int cp = 0;
        EXPECT_EQ(zep_bas_get_encoding(tc, name, &cp, BAS_ENC_DOCNAME), -7);
        EXPECT_EQ(zep_bas_get_errnum(tc), 1552);
        EXPECT_EQ(cp, 0);
        EXPECT_EQ(zep_bas_get_mb_encoding(tc, 932), nullptr);
    }
    // The counterpart without BAS_ENC_DOCNAME: the same names and files now load. The page number
    // comes from the digits at the end of the name, 932 for "/a932" too.
    for (const char *name : {"./932", "x/932", "/a932"}) {
        test_core tc;
        for (const char *f : files) zep_bas__create_memfile(tc, f, table, sizeof table - 1, "");
        int cp = 0;
        EXPECT_EQ(zep_bas_get_encoding(tc, name, &cp, 0), -3) << name;
        EXPECT_EQ(cp, 932);
    }
    // a document's name never reaches the host's converters, not even a
    // plain one; the caller's name does, and a document then finds it loaded
    test_core tc;
    int cp = 0;
    for (const char *name : {"KOI8-R", "KOI8-R//IGNORE", "cp1125", "TSCII"}) {
        EXPECT_EQ(zep_bas_get_encoding(tc, name, &cp, BAS_ENC_DOCNAME), -7) << name;
        EXPECT_EQ(zep_bas_get_errnum(tc), 1552) << name;
    }
    EXPECT_EQ(zep_bas_get_encoding(tc, "KOI8-R", &cp, 0), -3);
    int again = 0;
    // The caller's lookup has loaded the code set, so the document's name now resolves to the
    // existing record, with the same page number.
    EXPECT_EQ(zep_bas_get_encoding(tc, "KOI8-R", &again, BAS_ENC_DOCNAME), -3);
    EXPECT_EQ(again, cp);
}

// Memory running out at any allocation of a load leaves nothing behind
// (the leak checker of the sanitized build watches) and reaches the caller.
TEST(EncodingLoad, OutOfMemoryAtEveryStep) {
    // Allocation callbacks that grant a set number of requests. Once left reaches 0 it stays
    // there, so all later requests are refused as well, until the test lifts the limit. Freeing is
    // not limited.
    struct counter {
        int left = -1;  // allocations still granted; -1 without limit
        static void *alloc(void *op, size_t size, const char *) {
            auto *c = static_cast<counter *>(op);
            if (c->left == 0) return nullptr;
            if (c->left > 0) --c->left;
            return std::malloc(size);
        }
        static void *realloc(void *op, void *mem, size_t size, const char *caller) {
            // A realloc without a block is a plain allocation and is passed on, so it is counted
            // once and not twice.
            if (!mem) return alloc(op, size, caller);
            auto *c = static_cast<counter *>(op);
            if (c->left == 0) return nullptr;
            if (c->left > 0) --c->left;
            return std::realloc(mem, size);
        }
        static void free(void *, void *mem) { std::free(mem); }
    };
    static const char enc[] = "Agrave 65\nmyglyph 66\n";
    static const char table[] = "41 0041\n8140 3000\n8240 3001\n";
    int n = 0;
    for (; n < 400; ++n) {
        // The counter is declared before the core because the core still calls these functions
        // while it is being destroyed.
        counter c;
        test_core tc(nullptr, counter::alloc, counter::realloc, counter::free, &c);
        zep_bas__create_memfile(tc, "/res/my.enc", enc, sizeof enc - 1, "");
        zep_bas__create_memfile(tc, "/res/cp4242.txt", table, sizeof table - 1, "");
        zep_bas_add_resource(tc, "SearchPath", "/res", nullptr);
        zep_bas_add_resource(tc, "Encoding", "myenc=my.enc", nullptr);
        // The limit starts after the set-up, so the n granted allocations are spent in the three
        // lookups: an encoding file, a code-page file and a host code set.
        c.left = n;
        int cp = 0;
        int err = raised(tc, [&] {
            zep_bas_get_encoding(tc, "myenc", nullptr, 0);
            zep_bas_get_encoding(tc, "cp4242", &cp, 0);
            zep_bas_get_encoding(tc, "KOI8-R", &cp, 0);
        });
        // Without a limit again, the core's clean-up can't run into the simulated shortage.
        c.left = -1;
        // The first n without an error is the number of allocations the three loads need. Each
        // smaller n has failed at a different step, with error 1000 raised to the caller.
        if (err == 0) break;
        ASSERT_EQ(err, 1000) << n;
    }
    // The lower bound shows that several failing steps were really tried; the upper one, that the
    // loop ended with a complete load and not by running out.
    EXPECT_GT(n, 5) << n;
    EXPECT_LT(n, 400) << n;
}

// A name only the host knows becomes a multi-byte record with the host's
// descriptor; its conversion of every byte is the host's own table.
TEST_F(Encoding, HostCodeSetThroughIconv) {
    int cp = 0;
    ASSERT_EQ(zep_bas_get_encoding(core, "KOI8-R", &cp, BAS_ENC_RAISE), -3);
    // The host's code set has no page number of its own here, so it gets an artificial one from
    // 16777215 upwards, which can't be confused with numbers such as 932 or 1252.
    EXPECT_GE(cp, 16777215);
    int again = 0;
    EXPECT_EQ(zep_bas_find_encoding(core, "KOI8-R", &again), -3);
    EXPECT_EQ(again, cp);
    // The name can be asked for in two ways: code 0 with the page, or the negated page as the
    // code.
    EXPECT_STREQ(zep_bas_get_user_encoding(core, 0, cp), "KOI8-R");
    EXPECT_STREQ(zep_bas_get_user_encoding(core, -cp, 0), "KOI8-R");

    // The string includes the zero byte, so convert passes its size explicitly.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::vector<int> host = iconv_table("KOI8-R");
    EXPECT_EQ(convert(core, "KOI8-R", all), host);

    // a caller's buffer: filled, or BAS_E_STRING_TOO_LONG when too small
    uint16_t buf[4] = {};
    char *p = reinterpret_cast<char *>(buf);
    // On entry len is the capacity, 8 bytes; after the call it is the length written, 4 bytes for
    // two characters.
    int len = sizeof buf;
    ASSERT_EQ(zep_bas_convert_byte_string(core, "KOI8-R", &cp, nullptr, "\xC1\xC2", 2, &p, &len, 0),
              1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(buf[0], host[0xC1]);
    // Now 4 bytes are offered for three characters, which need 6.
    len = 4;
    EXPECT_EQ(zep_bas_convert_byte_string(core, "KOI8-R", &cp, nullptr, "abc", 3, &p, &len, 0), 0);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Text string too long (> 4)");

    // a byte sequence the host cannot convert ends the conversion
    // (BAS_E_INVALID_CODE_SEQUENCE)
    EXPECT_EQ(convert(core, "UTF-8", "a\xFF"), std::vector<int>{-1513});
    EXPECT_EQ(convert(core, "UTF-8", "\xE2\x82\xAC"), std::vector<int>{0x20AC});

    // a temporary result goes with the core's temporary list
    char *out = nullptr;
    len = 0;
    ASSERT_EQ(
        zep_bas_convert_byte_string(core, "KOI8-R", &cp, nullptr, "\xC1", 1, &out, &len, 0x20), 1);
    // The units are compared before the clean-up below, which releases the buffer; afterwards out
    // must not be used.
    EXPECT_EQ(units(out, len), std::vector<int>{host[0xC1]});
    zep_bas_tmlist_cleanup(core);
}
}  // namespace

namespace {

// A file that can't be opened yields an empty string, so the searches for expected log lines then
// fail.
std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The log lines of strings under conversion, code-page reading and vectors.
TEST(EncodingLog, Lines) {
    // The process id in the name keeps test processes running at the same time from writing to one
    // log. A leftover file of that name is removed before the core starts.
    std::string file = "/tmp/zep_encoding_test_" + std::to_string(getpid()) + ".log";
    std::remove(file.c_str());
    {
        // The core lives in this inner block, so it is gone before the log is read back.
        test_core c;
        zep_bas_set_logg_options(
            c, ("header=false classes={encoding 3 convert 2} filename=" + file).c_str());
        bas_logg_string(c, 0, "in", bas_tf_utf8, "abcdef", 3);  // the length bounds the text
        // The text flag keeps the label and the length in the log but leaves the content out; the
        // password flag in the next line suppresses the entry altogether, label included.
        bas_logg_string(c, bas_cf_text, "label", bas_tf_utf8, "abc", 3);
        bas_logg_string(c, bas_cf_password, "secret", bas_tf_utf8, "hidden", 6);
        const char table[] = "8140 3000\n";
        int cp = 0;
        zep_bas_read_codepage_data(c, "cp932", 932, "cp932.txt", table, sizeof table - 1, &cp, 1);
        const char enc[] = "0x0041 1\n";
        int code = zep_bas_read_encoding_data(c, "tiny", "tiny.enc", enc, sizeof enc - 1, 1);
        // Control codes without a value are given their own number: byte 2 becomes U+0002. Byte 1
        // was set by the file and keeps U+0041, as the logged table shows.
        zep_bas_set_encoding_ctrlchars(c, code);
        EXPECT_EQ(zep_bas_get_encoding_vector(c, code)->codes[2], 2);
        // C3 announces a two-byte sequence whose second byte must lie in 0x80 to 0xBF; 28, the
        // parenthesis, does not, so the fault is reported at index 1.
        EXPECT_EQ(zep_bas_islegal_utf8string(c, "a\xC3(", 0, nullptr), 0);
        // 1024 registrations without a name use up the private range, so that late1 and late2
        // below both get 0.
        for (int i = 0; i < 1024; ++i) zep_bas_register_glyphname(c, nullptr, 0, 1);
        zep_bas_logg(c, "-- range used up --\n");
        EXPECT_EQ(zep_bas_register_glyphname(c, "late1", 0, 0), 0);
        EXPECT_EQ(zep_bas_register_glyphname(c, "late2", 0, 0), 0);
        EXPECT_EQ(zep_bas_get_encoding(c, "KOI8-R", &cp, 0), -3);
        // The name is unknown to the host as well, so the log receives both outcomes of opening
        // iconv: a success for KOI8-R and a refusal here.
        EXPECT_EQ(zep_bas_get_encoding(c, "nosuchset", &cp, 0), -7);
    }
    std::string log = slurp(file);
    std::remove(file.c_str());
    EXPECT_NE(log.find("\t\tin [3]: \"abc\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tlabel [3]: \n"), std::string::npos);
    // The absence of the label is checked along with the absence of the text.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("hidden"), std::string::npos);
    EXPECT_NE(log.find("\tEncoding \"cp932\"\n\tRead multibyte-encoding file \"cp932.txt\"\n"),
              std::string::npos);
    EXPECT_NE(log.find("\t\tline 001: code=8140 -> U+3000\n"), std::string::npos);
    EXPECT_NE(log.find("\tRead encoding file \"tiny.enc\"\n"), std::string::npos);
    EXPECT_NE(
        log.find(
            "\n\t\tEncoding name: \"tiny\"\n\t\tCode  Unicode  Name\n\t\t   1   U+0041  \"A\"\n"),
        std::string::npos);
    EXPECT_NE(log.find("\t\t   2   U+0002  \"\"\n"), std::string::npos);  // control characters set
    EXPECT_NE(log.find("Invalid UTF-8 sequence \\xC3\\x28 (.() at byte index 1"),
              std::string::npos);
    // The search stops after the first digits of the artificial page number, since its exact value
    // isn't fixed by this test.
    EXPECT_NE(log.find("\tTry to open iconv for \"KOI8-R\"\n\tsuccessfully opened (codepage=16777"),
              std::string::npos);
    EXPECT_NE(log.find("\tTry to open iconv for \"nosuchset\"\n\ticonv \"nosuchset\" codeset "
                       "not available\n"),
              std::string::npos);
}

}  // namespace
