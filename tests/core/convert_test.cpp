// The string conversion engine and its front-ends.
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_convert.h"
#include "core/bas_convfront.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_utf.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::string;
using namespace std::string_literals;

// Packs the units in host byte order with no mark added, so u16({0x41}) is 41 00 on a
// little-endian machine. A test that needs big-endian text spells its bytes out instead. Several
// expectations, such as FF FE 41 00 for plain UTF-16 output, hold on a little-endian host.
bytes u16(std::initializer_list<uint16_t> units) {  // native order
    bytes b(units.size() * 2, '\0');
    size_t i = 0;
    for (uint16_t u : units) std::memcpy(&b[2 * i++], &u, 2);
    return b;
}
// The four-byte counterpart of u16. Values are copied unchecked, which lets tests pass 0x110000, a
// value no valid UTF-32 text contains.
bytes u32(std::initializer_list<uint32_t> units) {
    bytes b(units.size() * 4, '\0');
    size_t i = 0;
    for (uint32_t u : units) std::memcpy(&b[4 * i++], &u, 4);
    return b;
}
// Comparing the dump rather than the raw strings keeps zero bytes and non-ASCII text readable in a
// failure message. A space follows each byte, the last one too, so literal expectations must end
// in a space, as in "A0 ".
std::string hex(const bytes &b) {
    std::string s;
    // Two digits, the space and the terminating zero fill the four bytes exactly.
    char buf[4];
    // The unsigned loop variable matters: where char is signed, E9 would be widened to a negative
    // int and print as FFFFFFE9.
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// What run hands back. The text excludes the terminating zeros and stays empty on failure, so rc
// has to be looked at before an empty text is taken for a result.
struct outcome {
    int rc;
    int format;
    bytes text;
};

// One non-verbose engine call; the result's terminating zeros are checked.
outcome run(bas_core *core, int in, const bytes &input, int out, unsigned flags,
            bas_char_callback *cb = nullptr, bas_encvector *inev = nullptr,
            bas_encvector *outev = nullptr, int codepage = 0) {
    // The engine reads the wanted format from this variable and writes the delivered one back,
    // which can differ: asking for UTF-8 with bas_cf_try7bit on "abc" returns bas_tf_bytes.
    bas_textformat f = static_cast<bas_textformat>(out);
    // Both outputs start with values that no correct call leaves behind. After a failure the
    // pointer must be null and the length 0, and with these starting values that shows the engine
    // stored them itself.
    char *res = reinterpret_cast<char *>(1);
    int n = -1;
    int rc = zep_bas_convert_string(core, static_cast<bas_textformat>(in), codepage, inev, cb,
                                    input.data(), static_cast<int>(input.size()), &f, outev, &res,
                                    &n, flags, 0);
    outcome o{rc, f, {}};
    if (rc != 0) {
        EXPECT_EQ(res, nullptr);
        EXPECT_EQ(n, 0);
        return o;
    }
    EXPECT_NE(res, nullptr);
    o.text.assign(res, static_cast<size_t>(n));
    // The length n leaves out the terminator. Four zero bytes must follow UTF-32 and two must
    // follow the other formats, single-byte results included, so the buffer has to be larger than
    // n.
    EXPECT_EQ(std::memcmp(res + n, "\0\0\0\0", f == bas_tf_utf32 ? 4 : 2), 0);
    // The result belongs to the caller. It has been copied into the outcome by now, so it can be
    // released before returning.
    zep_bas_free(core, res);
    return o;
}

// Builds a callback record that differs from the engine's defaults in policy and replacement. With
// -1 the tests expect a bad character to end the conversion with an error; with -2 they expect
// U+FFFD in its place, which is EF BF BD in UTF-8.
bas_char_callback policy(int p) {
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = p;
    cb.replacement = 0xFFFD;
    return cb;
}

// Reads the whole file into a string. A file that cannot be opened gives an empty string, which is
// why the password test looks for an end marker before it trusts that something is absent.
std::string slurp(const std::string &name) {
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ConvertString : public core_fixture {};

TEST_F(ConvertString, EngineExamples) {
    auto strict = policy(-1), lenient = policy(-2);
    bas_encvector *pdfdoc = zep_bas_get_encoding_vector(core, bas_enc_pdfdoc);
    // One engine call and its expected result. For a row with a nonzero rc the format and want
    // columns are placeholders and are not compared.
    struct row {
        const char *what;
        int in;
        bytes input;
        int out;
        unsigned flags;
        bas_char_callback *cb;
        bas_encvector *inev;
        int rc;
        int format;
        bytes want;
    };
    // Inputs holding zero bytes need the s suffix, since a plain literal would stop at the first
    // zero. Some rows come in pairs that differ in one detail: PDFDoc E9 is U+00E9 and fits a
    // byte, while PDFDoc 80 is U+2022 and keeps the result in UTF-16; an odd trailing byte is
    // dropped if it is 00 but gives 1500 if it is 41. In the escape row the units from 1B up to
    // the next 1B vanish, leaving 41 42.
    const row rows[] = {
        {"mark survives as U+FEFF", bas_tf_utf16, "\xFE\xFF\x00\x41"s, bas_tf_utf8, 0, nullptr,
         nullptr, 0, bas_tf_utf8, "\xEF\xBB\xBF\x41"},
        {"nobom drops it", bas_tf_utf16, "\xFE\xFF\x00\x41"s, bas_tf_utf8, bas_cf_nobom, nullptr,
         nullptr, 0, bas_tf_utf8, "A"},
        {"utf16be asked, utf16be given", bas_tf_utf16, "\xFE\xFF\x00\x41"s, bas_tf_utf16be, 0,
         nullptr, nullptr, 0, bas_tf_utf16be, "\xFE\xFF\x00\x41"s},
        {"7-bit UTF-8 is bytes", bas_tf_utf8, "abc", bas_tf_utf8, bas_cf_try7bit, nullptr, nullptr,
         0, bas_tf_bytes, "abc"},
        {"PDFDoc below U+0100 reduces", bas_tf_bytes, "A\xE9", bas_tf_utf16, bas_cf_try8bit,
         nullptr, pdfdoc, 0, bas_tf_bytes, "A\xE9"},
        {"PDFDoc bullet stays UTF-16", bas_tf_bytes, "A\x80", bas_tf_utf16, bas_cf_try8bit, nullptr,
         pdfdoc, 0, bas_tf_utf16, u16({0x41, 0x2022})},
        {"odd UTF-16 ending in 00", bas_tf_utf16, "A\0B\0\0"s, bas_tf_utf16, 0, nullptr, nullptr, 0,
         bas_tf_utf16, u16({0x41, 0x42})},
        {"odd UTF-16 ending in 41", bas_tf_utf16, "A\0B\0A"s, bas_tf_utf16, 0, nullptr, nullptr,
         1500, 0, ""},
        {"UTF-32 big-endian mark", bas_tf_utf32, "\0\0\xFE\xFF\0\0\0\x41"s, bas_tf_utf16, 0,
         nullptr, nullptr, 0, bas_tf_utf16, "\xFF\xFE\x41\x00"s},
        {"&amp at the end, strict", bas_tf_utf16, u16({'x', '&', 'a', 'm', 'p'}), bas_tf_utf16,
         bas_cf_charref, &strict, nullptr, 1523, 0, ""},
        {"&amp at the end, lenient", bas_tf_utf16, u16({'x', '&', 'a', 'm', 'p'}), bas_tf_utf16,
         bas_cf_charref, &lenient, nullptr, 0, bas_tf_utf16, u16({'x', '&', 'a', 'm', 'p'})},
        {"escape runs skipped", bas_tf_utf16, u16({0x41, 0x1B, 0x65, 0x6E, 0x1B, 0x42}),
         bas_tf_utf16, bas_cf_skipescape, nullptr, nullptr, 0, bas_tf_utf16, u16({0x41, 0x42})},
        {"E9 inflated", bas_tf_utf8, "\xE9", bas_tf_utf16, bas_cf_inflate, nullptr, nullptr, 0,
         bas_tf_utf16, u16({0xE9})},
        {"E9 without fallback", bas_tf_utf8, "\xE9", bas_tf_utf16, 0, nullptr, nullptr, -1, 0, ""},
        {"U+110000 to UTF-8 fails", bas_tf_utf32, u32({0x41, 0x110000}), bas_tf_utf8, 0, nullptr,
         nullptr, 1504, 0, ""},
        {"U+110000 replaced under -2", bas_tf_utf32, u32({0x41, 0x110000}), bas_tf_utf8, 0,
         &lenient, nullptr, 0, bas_tf_utf8, "A\xEF\xBF\xBD"},
        {"U+110000 to UTF-16 fails", bas_tf_utf32, u32({0x110000}), bas_tf_utf16, 0, nullptr,
         nullptr, 1504, 0, ""},
        {"empty input", bas_tf_utf8, "", bas_tf_utf16, 0, nullptr, nullptr, 0, bas_tf_utf16, ""},
        {"utf32 of odd size", bas_tf_utf32, "\0\0\0\x41\0"s, bas_tf_utf8, 0, nullptr, nullptr, 1503,
         0, ""},
        {"lone low surrogate", bas_tf_utf16, u16({0xDC00}), bas_tf_utf8, 0, nullptr, nullptr, 1504,
         0, ""},
        {"high surrogate at the end", bas_tf_utf16, u16({'a', 0xD800}), bas_tf_utf8, 0, nullptr,
         nullptr, 1504, 0, ""},
        {"high surrogate at the end, -2", bas_tf_utf16, u16({'a', 0xD800}), bas_tf_utf32, 0,
         &lenient, nullptr, 0, bas_tf_utf32, u32({'a', 0xFFFD})},
    };
    for (const row &r : rows) {
        outcome o = run(core, r.in, r.input, r.out, r.flags, r.cb, r.inev);
        EXPECT_EQ(o.rc, r.rc) << r.what << ": " << zep_bas_get_errmsg(core);
        if (r.rc == 0) {
            EXPECT_EQ(o.format, r.format) << r.what;
            EXPECT_EQ(hex(o.text), hex(r.want)) << r.what;
        } else if (r.rc == -1) {
            // A return of -1 does not carry the error number, so it is read from the core. The row
            // that expects -1 has a lone E9, which is not complete UTF-8.
            EXPECT_EQ(zep_bas_get_errnum(core), 1507) << r.what;
        }
    }
}

TEST_F(ConvertString, EveryBomPolicy) {
    // the four bom keywords and their flag words, on UTF-8 with and without a mark
    struct row {
        const char *bom;
        bytes input;
        int format;
        bytes want;
    };
    const bytes mark = "\xEF\xBB\xBF";
    // "none" removes a mark, "keep" leaves the input as it is, and "add" ends with exactly one
    // mark whether or not there was one before. "optimize" depends on the text: é gets a mark,
    // while marked "ab" loses it and is delivered as plain bytes, so its expected format is
    // bas_tf_bytes.
    const row rows[] = {
        {"none", mark + "\xC3\xA9", bas_tf_utf8, "\xC3\xA9"},
        {"none", "\xC3\xA9", bas_tf_utf8, "\xC3\xA9"},
        {"keep", mark + "\xC3\xA9", bas_tf_utf8, mark + "\xC3\xA9"},
        {"keep", "\xC3\xA9", bas_tf_utf8, "\xC3\xA9"},
        {"add", "\xC3\xA9", bas_tf_utf8, mark + "\xC3\xA9"},
        {"add", mark + "\xC3\xA9", bas_tf_utf8, mark + "\xC3\xA9"},
        {"optimize", "\xC3\xA9", bas_tf_utf8, mark + "\xC3\xA9"},
        {"optimize", mark + "ab", bas_tf_bytes, "ab"},
    };
    for (const row &r : rows) {
        std::string opts = std::string("outputformat=utf8 bom=") + r.bom;
        int len = -1, us = -1;
        const char *s = nullptr;
        // The call runs with its verbose argument at 1, so a failure would raise; 0 from raised
        // means nothing was thrown. The pointer is then asserted before a string is built from it.
        EXPECT_EQ(raised(core,
                         [&] {
                             s = zep_bas_convert_to_unicode(core, "utf8", r.input.data(),
                                                            static_cast<int>(r.input.size()), &len,
                                                            opts.c_str(), nullptr, 1, &us);
                         }),
                  0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(hex(bytes(s, static_cast<size_t>(len))), hex(r.want))
            << opts << " " << hex(r.input);
        // This front-end returns just the string and its length, so the delivered format is read
        // from the core. It has to be checked before another conversion runs.
        EXPECT_EQ(core->last_textformat, r.format) << opts;
    }
    // UTF-16: a kept mark is written in the delivered order
    const bytes be = "\xFE\xFF\x00\x41"s;
    // Input FE FF 00 41 is big-endian. Asking for little-endian swaps the mark along with the
    // text, giving FF FE 41 00, whereas bas_cf_nobom below leaves 41 00.
    EXPECT_EQ(hex(run(core, bas_tf_utf16, be, bas_tf_utf16le, bas_cf_autobom).text),
              hex("\xFF\xFE\x41\x00"s));
    EXPECT_EQ(hex(run(core, bas_tf_utf16, be, bas_tf_utf16le, bas_cf_nobom).text),
              hex("\x41\x00"s));
    EXPECT_EQ(hex(run(core, bas_tf_utf8, "A", bas_tf_utf16be, bas_cf_withbom).text),
              hex("\xFE\xFF\x00\x41"s));
    // With both flags set the expected output still has the mark: bas_cf_withbom takes precedence
    // over bas_cf_nobom.
    EXPECT_EQ(hex(run(core, bas_tf_utf8, "A", bas_tf_utf16be, bas_cf_withbom | bas_cf_nobom).text),
              hex("\xFE\xFF\x00\x41"s));
}

// ICU converts the same random well-formed text.
TEST_F(ConvertString, AgreesWithIcu) {
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> plane(0, 9), any(1, 0x10FFFF), bmp(1, 0xFFFF);
    for (int round = 0; round < 200; ++round) {
        std::vector<UChar32> cps;
        int n = 1 + static_cast<int>(rng() % 40);
        while (static_cast<int>(cps.size()) < n) {
            int r = plane(rng);
            // Draws 0 to 3 give U+0001 to U+0080, 4 to 7 give the BMP, and 8 and 9 the whole
            // range, so short and long sequences mix within one string. A uniform draw over the
            // whole range would give almost nothing but four-byte characters. Zero is never drawn.
            UChar32 c = r < 4   ? static_cast<UChar32>(rng() % 0x80) + 1
                        : r < 8 ? bmp(rng)
                                : any(rng);
            // Surrogate code points are not valid characters by themselves, and U+FEFF or its
            // byte-swapped form U+FFFE at the start could be taken for a byte order mark. A
            // rejected draw adds nothing, so the loop goes on until n characters are collected.
            if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || c == 0xFFFE) continue;
            cps.push_back(c);
        }
        UErrorCode e = U_ZERO_ERROR;
        // At most 40 characters are drawn. They need up to 80 UTF-16 units and 160 UTF-8 bytes, so
        // 200 and 400 leave room to spare.
        std::vector<UChar> w(200);
        int32_t wl = 0;
        u_strFromUTF32(w.data(), 200, &wl, cps.data(), n, &e);
        std::vector<char> u8(400);
        int32_t u8l = 0;
        u_strToUTF8(u8.data(), 400, &u8l, w.data(), wl, &e);
        // One check covers both ICU calls, because ICU functions return at once if the status they
        // receive already holds a failure.
        ASSERT_TRUE(U_SUCCESS(e));
        const bytes s32(reinterpret_cast<const char *>(cps.data()), cps.size() * 4);
        const bytes s16(reinterpret_cast<const char *>(w.data()), static_cast<size_t>(wl) * 2);
        const bytes s8(u8.data(), static_cast<size_t>(u8l));
        struct pair {
            int in;
            const bytes *from;
            int out;
            const bytes *to;
        };
        // The entries point at this round's three strings, so the table must not outlive them.
        // UTF-8 to itself is included, which checks that valid text passes through unchanged.
        const pair pairs[] = {
            {bas_tf_utf32, &s32, bas_tf_utf8, &s8}, {bas_tf_utf32, &s32, bas_tf_utf16, &s16},
            {bas_tf_utf16, &s16, bas_tf_utf8, &s8}, {bas_tf_utf16, &s16, bas_tf_utf32, &s32},
            {bas_tf_utf8, &s8, bas_tf_utf16, &s16}, {bas_tf_utf8, &s8, bas_tf_utf32, &s32},
            {bas_tf_utf8, &s8, bas_tf_utf8, &s8}};
        for (const pair &p : pairs) {
            outcome o = run(core, p.in, *p.from, p.out, 0);
            ASSERT_EQ(o.rc, 0) << zep_bas_get_errmsg(core);
            ASSERT_EQ(hex(o.text), hex(*p.to)) << p.in << " -> " << p.out;
        }
    }
}

// Bytes to UTF-8 in one pass gives what the way through UTF-16 gives.
TEST_F(ConvertString, BytesToUtf8AsThroughUtf16) {
    bytes all;
    // Covers the byte values 1 to 255, including those an encoding leaves without a character. The
    // lenient policy replaces these, so neither route stops early and the two results can be
    // compared in full.
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    auto lenient = policy(-2);
    for (int enc : {bas_enc_pdfdoc, bas_enc_winansi, bas_enc_macroman}) {
        bas_encvector *ev = zep_bas_get_encoding_vector(core, enc);
        outcome direct = run(core, bas_tf_bytes, all, bas_tf_utf8, 0, &lenient, ev);
        outcome units = run(core, bas_tf_bytes, all, bas_tf_utf16, 0, &lenient, ev);
        ASSERT_EQ(direct.rc, 0);
        ASSERT_EQ(units.rc, 0);
        // No callback is needed on the way back, since replacements are already ordinary U+FFFD
        // units in the UTF-16 text.
        outcome back = run(core, bas_tf_utf16, units.text, bas_tf_utf8, 0);
        EXPECT_EQ(direct.format, bas_tf_utf8);
        EXPECT_EQ(hex(direct.text), hex(back.text)) << enc;
    }
    // Without an encoding vector a byte stands for the code point of the same value: E9 becomes
    // U+00E9, written C3 A9.
    outcome latin1 = run(core, bas_tf_bytes, "a\xE9", bas_tf_utf8, 0);
    EXPECT_EQ(latin1.text, "a\xC3\xA9");
}

// A code-page failure is reported with its number, not as success.
TEST_F(ConvertString, CodePageFailureIsAnError) {
    // Code page 999 has not been loaded into this core. Unlike the malformed UTF-8 case, which
    // returns -1, the error number itself is the return value here and must match the one stored
    // in the core.
    outcome o = run(core, bas_tf_bytes, "\x81\x40", bas_tf_utf8, 0, nullptr, nullptr, nullptr, 999);
    EXPECT_GT(o.rc, 0);
    EXPECT_EQ(o.rc, zep_bas_get_errnum(core));
    std::string msg;
    // The same conversion with the last argument at 1 must raise the number that the quiet call
    // returned.
    EXPECT_EQ(raised(core,
                     [&] {
                         bas_textformat f = bas_tf_utf8;
                         char *res = nullptr;
                         zep_bas_convert_string(core, bas_tf_bytes, 999, nullptr, nullptr,
                                                "\x81\x40", 2, &f, nullptr, &res, nullptr, 0, 1);
                     }),
              o.rc);

    // a small code page of our own converts
    const char table[] = "8140 3000\n0041 0041\n";
    int cp = 0;
    zep_bas_read_codepage_data(core, "cp932", 932, "cp932.txt", table, sizeof table - 1, &cp, 1);
    ASSERT_EQ(cp, 932);
    o = run(core, bas_tf_bytes, "\x81\x40", bas_tf_utf16, 0, nullptr, nullptr, nullptr, 932);
    EXPECT_EQ(o.rc, 0) << zep_bas_get_errmsg(core);
    EXPECT_EQ(hex(o.text), hex(u16({0x3000})));
}

// Character references: the engine resolves them under charref (0x40),
// PDF text strings never (whatever flags the caller passes).
TEST_F(ConvertString, CharrefOnlyWhereAsked) {
    auto strict = policy(-1);
    // Decimal and hex references are mixed on purpose: 65 is A, x20AC is the euro sign E2 82 AC,
    // and 128512 is 0x1F600, which takes four bytes in UTF-8.
    outcome o =
        run(core, bas_tf_utf8, "a&#65;b&#x20AC;&#128512;", bas_tf_utf8, bas_cf_charref, &strict);
    ASSERT_EQ(o.rc, 0) << zep_bas_get_errmsg(core);
    EXPECT_EQ(hex(o.text), hex("aAb\xE2\x82\xAC\xF0\x9F\x98\x80"));
    o = run(core, bas_tf_utf16,
            u16({'&', '#', '6', '5', ';', '&', '#', 'x', '1', 'F', '6', '0', '0', ';'}),
            bas_tf_utf16, bas_cf_charref, &strict);
    ASSERT_EQ(o.rc, 0);
    // U+1F600 needs a surrogate pair. Subtracting 0x10000 leaves 0xF600; its upper bits 0x3D give
    // D83D and its lower ten bits 0x200 give DE00.
    EXPECT_EQ(hex(o.text), hex(u16({'A', 0xD83D, 0xDE00})));
    o = run(core, bas_tf_bytes, "x&#233;", bas_tf_utf8, bas_cf_charref, &strict);
    EXPECT_EQ(hex(o.text), hex("x\xC3\xA9"));
    // many references in a row: each result written into a sized output
    std::string many;
    for (int i = 0; i < 500; ++i) many += "&#x10000;&#65;";
    o = run(core, bas_tf_utf8, many, bas_tf_utf16, bas_cf_charref, &strict);
    ASSERT_EQ(o.rc, 0);
    // One repetition yields a surrogate pair and an A, three units of two bytes, so 500
    // repetitions make 3000 bytes. A wrong size estimate for the output would show up here.
    EXPECT_EQ(o.text.size(), 500u * 3 * 2);

    // The text must come back character for character although bas_cf_charref is passed in.
    // "(AT&T;)" looks like a reference without being one; the other two are genuine references.
    for (const char *pdf : {"(AT&T;)", "&lt;", "&#65;"}) {
        int n = 0;
        char *s = zep_bas_get_pdfstring(core, pdf, static_cast<int>(std::strlen(pdf)), bas_tf_utf8,
                                        0x2040100 | bas_cf_charref, &n);
        EXPECT_EQ(std::string(s, static_cast<size_t>(n)), pdf);
        zep_bas_free(core, s);
    }
}

// Failures free what the engine holds (ASan/LSan watch) and raise only with verbose.
TEST_F(ConvertString, FailurePathsFreeEverything) {
    // Callbacks that yield unusable values for one chosen input: 'x' maps past U+10FFFF, and glyph
    // 7 maps to 0, meaning no character. Other glyphs map to 0x41 plus their number, so glyph 1 is
    // B.
    struct fn {
        static int code(void *, int c, bas_char_callback *) { return c == 'x' ? 0x110000 : c; }
        static int gid(void *, int g) { return g == 7 ? 0 : 0x41 + g; }
    };
    bas_char_callback cb = policy(-1);
    cb.code_fn = fn::code;
    cb.codefunc_switch = 1;
    // The 1505 is expected through raised even though run passes 0 for verbose, so this error does
    // not arrive as a return code. The bas_cf_newbuf flag makes the failure happen while a
    // separate buffer is requested.
    EXPECT_EQ(
        raised(core, [&] { run(core, bas_tf_bytes, "abx", bas_tf_utf8, bas_cf_newbuf, &cb); }),
        1505);
    bas_char_callback g = policy(-1);
    g.gid_fn = fn::gid;
    EXPECT_EQ(run(core, bas_tf_utf16, u16({1, 7}), bas_tf_utf8, bas_cf_glyphids, &g).rc, 1564);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Invalid glyph ID 7");
    // The same callback under the lenient policy: glyph 1 is still B, and glyph 7 becomes U+FFFD
    // instead of ending the call.
    g.policy = -2;
    EXPECT_EQ(run(core, bas_tf_utf16, u16({1, 7}), bas_tf_utf8, bas_cf_glyphids, &g).text,
              "B\xEF\xBF\xBD");
    EXPECT_EQ(run(core, bas_tf_bytes2, "A", bas_tf_utf8, 0).rc, 1500);
    bas_char_callback strict = policy(-1);
    // With bas_cf_charcheck a lone surrogate gives -1 with 1501 kept in the core. Without that
    // flag the table in EngineExamples expects 1504 as the return value.
    EXPECT_EQ(
        run(core, bas_tf_utf16, u16({'a', 0xD800, 'b'}), bas_tf_utf8, bas_cf_charcheck, &strict).rc,
        -1);
    EXPECT_EQ(zep_bas_get_errnum(core), 1501);
    // The output is single bytes and no output encoding is given, so U+4E2D has nowhere to go. The
    // message then calls the encoding 'builtin'.
    EXPECT_EQ(run(core, bas_tf_utf16, u16({'a', 0x4E2D}), bas_tf_bytes, 0, &strict).rc, 1554);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Unicode U+4E2D not defined in encoding 'builtin'");
    std::string msg;
    // C3 announces a two-byte sequence, but '(' is not a continuation byte. This front-end has no
    // verbose argument here and raises directly, as does the UTF-32 call below, whose 3 bytes are
    // not a multiple of 4.
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_utf8_to_utf16(core, "a\xC3(", "", 0, nullptr); }, &msg),
              1507);
    EXPECT_EQ(raised(core, [&] { zep_bas_utf32_to_utf8(core, "\x41\0\0", 3, 0, nullptr); }), 1503);
}

// Both byte stages, straight to UTF-8 and through UTF-16 (references asked
// for), treat an unmapped byte and a value past U+10FFFF alike.
TEST_F(ConvertString, UnmappedBytesInBothByteStages) {
    struct fn {
        static int code(void *, int c, bas_char_callback *) {
            return c == 'x' ? 0 : c == 'y' ? 0x110000 : c;
        }
    };
    // The flag decides the route: 0 goes straight to UTF-8, while bas_cf_charref forces the way
    // through UTF-16. The input contains no references, so the flag must not change the results.
    for (unsigned flags : {0u, static_cast<unsigned>(bas_cf_charref)}) {
        SCOPED_TRACE(flags);
        bas_char_callback cb = policy(-1);
        cb.code_fn = fn::code;
        cb.codefunc_switch = 1;
        EXPECT_EQ(run(core, bas_tf_bytes, "axb", bas_tf_utf8, flags, &cb).rc, 1556);
        EXPECT_STREQ(zep_bas_get_errmsg(core),
                     "Code x78 has no Unicode value in encoding 'builtin'");
        EXPECT_EQ(raised(core, [&] { run(core, bas_tf_bytes, "ay", bas_tf_utf8, flags, &cb); }),
                  1505);
        // The callback record is reused, so its counter is cleared first. The 1 expected below
        // then stands for the one replaced byte of this run.
        cb.policy = -2;
        cb.counter = 0;
        outcome o = run(core, bas_tf_bytes, "axb", bas_tf_utf8, flags, &cb);
        EXPECT_EQ(o.rc, 0);
        // The literal is split because a hex escape takes in as many hex digits as follow it, so
        // "\xBDb" would swallow the b.
        EXPECT_EQ(hex(o.text), hex(std::string("a\xEF\xBF\xBD") + "b"));
        EXPECT_EQ(cb.counter, 1);
    }
}

// Passwords: messages and the log show none of their bytes, also through the
// code-page retry.
TEST(ConvertPassword, NoBytesInMessagesOrLog) {
    // The process number keeps parallel runs from sharing a file. Removing the file first stops an
    // earlier run's lines from being searched.
    std::string file = "/tmp/zep_convert_test_" + std::to_string(getpid()) + ".log";
    std::remove(file.c_str());
    std::string m1507, m1554;
    {
        // A core of its own in an inner scope, rather than the fixture's, so that it is gone
        // before the log file is read back.
        test_core c;
        zep_bas_set_logg_options(
            c, ("header=false classes={convert 5 warning 1} filename=" + file).c_str());
        const unsigned pw = bas_cf_password;
        // E9 opens a three-byte sequence but is followed by 'S', so the text is not valid UTF-8.
        // Message texts are copied into strings straight away because the next call on the core
        // may replace them.
        outcome o = run(c, bas_tf_utf8, "Sesame\xE9Secret", bas_tf_utf16, pw);
        EXPECT_EQ(o.rc, -1);
        m1507 = zep_bas_get_errmsg(c);
        EXPECT_EQ(zep_bas_get_errnum(c), 1507);
        bas_char_callback strict = policy(-1);
        o = run(c, bas_tf_utf16, u16({'S', 0x4E2D}), bas_tf_bytes, pw, &strict);
        EXPECT_EQ(o.rc, 1554);
        m1554 = zep_bas_get_errmsg(c);
        o = run(c, bas_tf_utf8, "Sesame\xE9Secret", bas_tf_utf16, pw | bas_cf_trycodepages);
        EXPECT_EQ(o.rc, 0);  // ISO 8859-1 takes it
        EXPECT_EQ(hex(o.text).substr(0, 6), "53 00 ");
        o = run(c, bas_tf_utf8, "Sesame\xE9Secret", bas_tf_utf8, pw | bas_cf_inflate);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.text, "Sesame\xC3\xA9Secret");
        // Written last, so finding it in the file proves that logging worked up to the end.
        // Without it the searches for absent text would also pass on an empty log.
        zep_bas_logg(c, "-- end --\n");
    }
    std::string log = slurp(file);
    std::remove(file.c_str());
    EXPECT_NE(log.find("-- end --"), std::string::npos);
    // "Secret" and "Sesame" catch plain text, while "E9" and "4E2D" catch values printed in hex.
    for (const std::string &s : {m1507, m1554, log}) {
        EXPECT_EQ(s.find("Secret"), std::string::npos) << s;
        EXPECT_EQ(s.find("Sesame"), std::string::npos) << s;
        EXPECT_EQ(s.find("E9"), std::string::npos) << s;
        EXPECT_EQ(s.find("4E2D"), std::string::npos) << s;
    }
    // without the flag the same failure names the bytes
    test_core c;
    // The counter-check: the ordinary message does contain E9, so the search above is able to
    // detect a leak.
    run(c, bas_tf_utf8, "Sesame\xE9Secret", bas_tf_utf16, 0);
    EXPECT_NE(std::string(zep_bas_get_errmsg(c)).find("E9"), std::string::npos);
}

TEST(ConvertLog, StageLines) {
    std::string file = "/tmp/zep_convert_log_" + std::to_string(getpid()) + ".log";
    std::remove(file.c_str());
    {
        test_core c;
        zep_bas_set_logg_options(c, ("header=false classes={convert 3} filename=" + file).c_str());
        // Three mark bytes and six characters make the 9 in the log; the result "aB" without a
        // mark is two UTF-16 units, the 4 at the end. The literal is split so that the 'a' is not
        // read as part of the hex escape.
        run(c, bas_tf_auto,
            "\xEF\xBB\xBF"
            "a&#66;",
            bas_tf_utf16, bas_cf_charref | bas_cf_nobom);
    }
    std::string log = slurp(file);
    std::remove(file.c_str());
    // The lines are looked up one by one, so the test pins their wording, tabs included, but not
    // their order.
    for (const char *line :
         {"\t\tconverting string [9]: ",
          "\t\t\tparameter: format=auto, encoding=none, codepage=0, charref, outformat=utf16, "
          "outencoding=none, nobom\n",
          "\t\t\tdetected format: utf8\n", "\t\t\tUTF-8 character entity substitution\n",
          "\t\t\tutf8 -> utf16 conversion\n", "\t\t\toutput format: utf16\n",
          "\t\tconverted string [4]: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

class ConvertFront : public core_fixture {};

TEST_F(ConvertFront, PdfStrings) {
    int n = 0;
    // Seven big-endian units, 14 bytes. The run 1B 65 6E 1B disappears although no flag asks for
    // it, and the mark is dropped as well, leaving "AB".
    char *s = zep_bas_get_pdfstring(
        core, "\xFE\xFF\x00\x41\x00\x1B\x00\x65\x00\x6E\x00\x1B\x00\x42", 14, bas_tf_utf8, 0, &n);
    EXPECT_EQ(std::string(s, static_cast<size_t>(n)), "AB");
    zep_bas_free(core, s);
    s = zep_bas_get_pdfstring(core, "a\x80", 2, bas_tf_utf8, 0, &n);  // PDFDoc bullet
    EXPECT_EQ(std::string(s, static_cast<size_t>(n)), "a\xE2\x80\xA2");
    zep_bas_free(core, s);

    // The euro sign exists in PDFDoc, so the result is its single byte A0. The character in the
    // next call does not, and comes back as big-endian UTF-16 with a mark.
    s = zep_bas_convert_pdfstring(core, "\xEF\xBB\xBF\xE2\x82\xAC", &n);
    EXPECT_EQ(hex(bytes(s, static_cast<size_t>(n))), "A0 ");
    zep_bas_free(core, s);
    s = zep_bas_convert_pdfstring(core, "\xEF\xBB\xBF\xE4\xB8\xAD", &n);
    EXPECT_EQ(hex(bytes(s, static_cast<size_t>(n))), "FE FF 4E 2D ");
    zep_bas_free(core, s);

    struct row {
        bytes in;
        int valid;
    };
    // The invalid rows are a high surrogate without its partner, a zero byte in unmarked text, and
    // the control character U+0001.
    const row rows[] = {{"\xFE\xFF\xD8\x00"s, 0},
                        {"A\0B"s, 0},
                        {"AB", 1},
                        {"\xFE\xFF\x00\x41"s, 1},
                        {"\xFE\xFF\x00\x01"s, 0}};
    for (const row &r : rows)
        EXPECT_EQ(zep_bas_is_valid_pdftextstring(core, r.in.data(), static_cast<int>(r.in.size())),
                  r.valid)
            << hex(r.in);
}

TEST_F(ConvertFront, Utf16FormatWords) {
    unsigned f = 0;
    // The return value is the format and the remaining words go into the flags. An empty string
    // means 7 with no flags, and "inflate utf16le" gives 9 with exactly bas_cf_inflate set.
    EXPECT_EQ(bas_parse_utf16format(core, "utf16be", &f), 8);
    EXPECT_EQ(bas_parse_utf16format(core, "", &f), 7);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(bas_parse_utf16format(core, "inflate utf16le", &f), 9);
    EXPECT_EQ(f, unsigned{bas_cf_inflate});
    std::string msg;
    EXPECT_EQ(raised(
                  core, [&] { bas_parse_utf16format(core, "utf8", nullptr); }, &msg),
              1110);
    EXPECT_EQ(msg, "String parameter 'format' has bad value 'utf8'");

    int n = 0;
    char *s = zep_bas_utf8_to_utf16(core, "A", "utf16be", 0, &n);
    EXPECT_EQ(hex(bytes(s, static_cast<size_t>(n))), "FE FF 00 41 ");
    EXPECT_EQ(core->last_textformat, bas_tf_utf16be);
    zep_bas_free(core, s);
    // With bas_cf_ringstring the result is not freed here, unlike the other strings in this test.
    // The eight bytes compared are one UTF-32 unit followed by its four terminating zeros.
    const char *r = zep_bas_utf8_to_utf32(core, "\xE9", "inflate", bas_cf_ringstring, &n);
    EXPECT_EQ(hex(bytes(r, 8)), "E9 00 00 00 00 00 00 00 ");
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_utf16_to_utf8(core, nullptr, 0, 0, &n); }, &msg),
              1100);
    EXPECT_EQ(msg, "Parameter 'utf16string' is empty");
}

TEST_F(ConvertFront, Names) {
    // Length 0 means a zero-terminated name, not an empty one. The UTF-16 name below contains zero
    // bytes and therefore passes its real length.
    char *s = zep_bas_convert_name(core, "plain.pdf", 0, 0);
    EXPECT_STREQ(s, "plain.pdf");
    zep_bas_free(core, s);
    s = zep_bas_convert_name(core, "\xEF\xBB\xBFn\xC3\xA9", 0, 0);
    EXPECT_STREQ(s, "n\xC3\xA9");
    zep_bas_free(core, s);
    const bytes w = u16({0xFEFF, 'a', 0xE9});
    s = zep_bas_convert_name(core, w.data(), static_cast<int>(w.size()), bas_cf_nobom);
    EXPECT_STREQ(s, "a\xC3\xA9");
    zep_bas_free(core, s);
    // winansi has no character for 0x81: replaced, which a file name may not be
    std::string msg;
    EXPECT_EQ(raised(
                  core,
                  [&] {
                      zep_bas_convert_name_ext(core, "a\x81", 0, bas_enc_winansi, 0,
                                               bas_cf_filename);
                  },
                  &msg),
              1051);
    EXPECT_NE(msg.find("filenamehandling=winansi"), std::string::npos) << msg;
    // The same unmapped 0x81 without bas_cf_filename is replaced by '?' and accepted; 0x80 is the
    // euro sign.
    s = zep_bas_convert_name_ext(core, "a\x81\x80", 0, bas_enc_winansi, 0, 0);
    EXPECT_STREQ(s, "a?\xE2\x82\xAC");
    zep_bas_free(core, s);
    // The two sides of the limit: a file name of 1024 bytes is accepted and one of 1025 raises
    // 1069.
    std::string ok(1024, 'n'), longer(1025, 'n');
    s = zep_bas_convert_name(core, ok.c_str(), 0, bas_cf_filename);
    EXPECT_EQ(std::strlen(s), 1024u);
    zep_bas_free(core, s);
    EXPECT_EQ(raised(core, [&] { zep_bas_convert_name(core, longer.c_str(), 0, bas_cf_filename); }),
              1069);
}

TEST_F(ConvertFront, ConvertToUnicodeAndDeflate) {
    int len = 0, us = 0;
    const char *s = zep_bas_convert_to_unicode(core, "winansi", "\x80", 1, &len,
                                               "outputformat=utf8", nullptr, 1, &us);
    EXPECT_EQ(hex(bytes(s, static_cast<size_t>(len))), "E2 82 AC ");
    EXPECT_EQ(us, 1);
    std::string msg;
    EXPECT_EQ(
        raised(
            core,
            [&] { zep_bas_convert_to_unicode(core, "bytes", "a", 1, &len, "", nullptr, 1, &us); },
            &msg),
        1110);
    EXPECT_EQ(
        raised(core,
               [&] { zep_bas_convert_to_unicode(core, "", "a", 1, &len, "", nullptr, 1, &us); }),
        1100);
    EXPECT_EQ(raised(core,
                     [&] {
                         zep_bas_convert_to_unicode(core, "utf8", "a", 1, nullptr, "", nullptr, 1,
                                                    &us);
                     }),
              1131);
    // an unknown encoding: its own error (BAS_E_FIND_ENCODING)
    EXPECT_EQ(raised(core,
                     [&] {
                         zep_bas_convert_to_unicode(core, "no-such-encoding", "a", 1, &len, "",
                                                    nullptr, 1, &us);
                     }),
              1552);
    // With errorpolicy=return the failures raised elsewhere, an unknown encoding here and broken
    // UTF-8 below, yield an empty string instead.
    s = zep_bas_convert_to_unicode(core, "no-such-encoding", "a", 1, &len, "errorpolicy=return",
                                   nullptr, 1, &us);
    EXPECT_STREQ(s, "");
    s = zep_bas_convert_to_unicode(core, "utf8", "a\xC3(", 3, &len, "errorpolicy=return", nullptr,
                                   1, &us);
    EXPECT_STREQ(s, "");

    // a restricted Unicode binding gets UTF-16 and no mark
    core->binding = zep_bas_strdup(core, "Java", "test");
    // From here on the core refuses UTF-8 output and added marks with 1414, so calls that use
    // outputformat=utf8 have to come before this point. The same options with a leading underscore
    // are still accepted.
    core->unicaplang = 1;
    struct row {
        const char *opts;
        int err;
    };
    for (const row &r : {row{"outputformat=utf16", 0}, row{"outputformat=utf8", 1414},
                         row{"bom=add", 1414}, row{"_outputformat=utf8 _bom=add", 0}})
        EXPECT_EQ(raised(
                      core,
                      [&] {
                          zep_bas_convert_to_unicode(core, "utf8", "a", 1, &len, r.opts, nullptr, 1,
                                                     &us);
                      },
                      &msg),
                  r.err)
            << r.opts << ": " << msg;

    int bad = -1;
    const bytes t = u16({0x41, 0x100});
    // The arguments after the data are its size in bytes and the unit width. U+0100 does not fit a
    // byte, so the result is null and bad holds the offending value. On success bad is set back to
    // 0, which the second call checks with four-byte units.
    EXPECT_EQ(zep_bas_deflate_unicode(core, t.data(), 4, 2, &bad), nullptr);
    EXPECT_EQ(bad, 0x100);
    const bytes w = u32({0x41, 0xE9});
    s = zep_bas_deflate_unicode(core, w.data(), 8, 4, &bad);
    EXPECT_STREQ(s, "A\xE9");
    EXPECT_EQ(bad, 0);
}

}  // namespace
