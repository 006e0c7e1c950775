/*
 * Checks that any byte string turns into text that may stand in an XML document. Most cases run
 * through one helper, which lets the escaper write into a string builder and returns a copy of the
 * result; the others call the in-place escaper and the hex writer directly. Tables cover special
 * characters, the two flags and broken UTF-8, followed by length limits and the ownership of
 * replaced strings. The last test escapes random bytes and has the external program xmllint parse
 * them as content and as attribute values.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include "core/bas_file.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_xmlesc.h"
#include "tests/support/zep_test.h"

namespace {

class XmlEscape : public core_fixture {
protected:
    // A negative length stands for the whole string; other values are passed on, so a test can cut
    // the input short.
    std::string escape(const std::string &in, uint32_t flags, ptrdiff_t length = -1) {
        bas_bs *s = zep_bas_bs_new(core);
        zep_bas_xml_validate_text(s, in.data(), length < 0 ? static_cast<ptrdiff_t>(in.size()) : length,
                                  flags);
        // The result is copied with its explicit length, and before the builder is deleted,
        // because the pointer belongs to the builder.
        std::string out(zep_bas_bs_get_cptr(s), zep_bas_bs_length(s));
        zep_bas_bs_delete(s);
        return out;
    }
};

// The character reference for U+FFFD, the Unicode replacement character, which is expected
// wherever input cannot be represented.
const std::string fffd = "&#xFFFD;";

TEST_F(XmlEscape, CharactersByFlags) {
    const uint32_t both = BAS_XML_REPLACE_INVALID | BAS_XML_ESCAPE_NEWLINES;
    struct {
        std::string in;
        uint32_t flags;
        std::string out;
    } cases[] = {
        {"a<b&c>d\"e'f", 0, "a&lt;b&amp;c&gt;d&quot;e&apos;f"},
        {"Zz09 ?@[~\x7f", both, "Zz09 ?@[~\x7f"},
        {"\t\n\r", 0, "\t\n\r"},
        {"\t\n\r", BAS_XML_ESCAPE_NEWLINES, "\t&#x0A;&#x0D;"},
        {"\x01|\x0c|\x1f", BAS_XML_REPLACE_INVALID, fffd + "|" + fffd + "|" + fffd},
        // XML 1.0 has no escape, form feed or vertical tab, not even as a
        // character reference: they are replaced without the flag too
        {"\x1b|\x0c|\x0b", 0, fffd + "|" + fffd + "|" + fffd},
    };
    for (const auto &c : cases) EXPECT_EQ(escape(c.in, c.flags), c.out) << c.in;
    // the published table and the escaper agree
    for (const bas_keyword *k = bas_escentities_keylist; k->word; ++k)
        EXPECT_EQ(escape(std::string(1, static_cast<char>(k->code)), 0), k->word);
}

TEST_F(XmlEscape, Utf8) {
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd"},
        {"a\xc3", "a" + fffd},                       // cut at the end
        {"\xe2\x82<", fffd + "&lt;"},                // cut sequence is one piece
        {"\xc0\xaf", fffd + fffd},                   // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd},        // surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xef\xbf\xbe\xef\xbf\xbf", fffd + fffd},   // U+FFFE, U+FFFF
        {"\x80x\xff", fffd + "x" + fffd},
    };
    for (const auto &c : cases) EXPECT_EQ(escape(c.in, 0), c.out) << c.in;
    // a sequence cut by the length limit is not completed from beyond it
    EXPECT_EQ(escape("\xc3\xa9", 0, 1), fffd);
}

TEST_F(XmlEscape, LengthAndNul) {
    // The limit counts input bytes: two of them cover "a<", whose output is five characters long.
    EXPECT_EQ(escape("a<bc", 0, 2), "a&lt;");
    EXPECT_EQ(escape("abc", 0, 0), "");
    // A NUL ends the text even inside the given length. The explicit 4 is needed here, since a
    // string built from the bare literal would already stop at the NUL.
    EXPECT_EQ(escape(std::string("a<\0b", 4), 0), "a&lt;");
    bas_bs *s = zep_bas_bs_new(core);
    // The old content must be gone from the result: this form replaces what the builder holds and
    // does not append.
    zep_bas_bs_puts(s, "old");
    EXPECT_STREQ(zep_bas_xml_validate_text_buff(s, "\x01\x0c\t\n\r&"), (fffd + fffd + "\t\n\r&amp;").c_str());
    zep_bas_bs_delete(s);
}

TEST_F(XmlEscape, EscapeValueInPlace) {
    char *text = zep_bas_strdup(core, "plain text \xc3\xa9", "test");
    char *before = text;
    EXPECT_EQ(zep_bas_xml_escape_value(core, &text, BAS_XML_REPLACE_INVALID), 0);
    // Return value 0 means that nothing needed escaping, and then the caller's pointer still
    // refers to the same block.
    EXPECT_EQ(text, before);
    zep_bas_free(core, text);

    text = zep_bas_strdup(core, "R&D", "test");
    // With return value 1 the pointer refers to the escaped text, which is longer: "R&D" grows
    // from 3 to 7 characters. Callers must free what the pointer holds after the call and not a
    // copy taken earlier.
    EXPECT_EQ(zep_bas_xml_escape_value(core, &text, 0), 1);
    EXPECT_STREQ(text, "R&amp;D");
    zep_bas_free(core, text);

    text = zep_bas_strdup(core, "<\n\x1b\xff>", "test");
    // Both of the top two bits are set. The newline comes out as a reference, while the escape
    // character and the stray 0xFF byte are each replaced.
    EXPECT_EQ(zep_bas_xml_escape_value(core, &text, 0xC0000000u), 1);
    EXPECT_EQ(std::string(text), "&lt;&#x0A;" + fffd + fffd + "&gt;");
    zep_bas_free(core, text);
}

TEST_F(XmlEscape, HexString) {
    bas_file *f = zep_bas_fopen_membuf(core, "mem", 0);
    const unsigned char bytes[] = {0x00, 0xFF, 0x7A};
    // A length of zero writes nothing, so the expected text starts with the digits of the second
    // call.
    zep_bas_xml_output_hexstring(core, f, bytes, 0);
    zep_bas_xml_output_hexstring(core, f, bytes, 3);
    std::string big(700, '\x5c');  // more than one internal chunk
    zep_bas_xml_output_hexstring(core, f, big.data(), big.size());
    std::string want = "00FF7A";
    for (size_t i = 0; i < big.size(); ++i) want += "5C";
    // The content runs from data up to end, and its length is taken from these pointers instead of
    // relying on a terminating NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->data), static_cast<size_t>(f->end - f->data)), want);
    zep_bas_fclose(f);
}

// xmllint is the judge: the escaped forms of random bytes (biased towards
// controls, specials and UTF-8 lead and continuation bytes) are well-formed
// as element content and as attribute values.
TEST_F(XmlEscape, RandomBytesAreWellFormedXml) {
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
    std::mt19937 rng(4711);
    const unsigned char pool[] = {0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1B, 0x1F, '&', '<', '>',
                                  '"', '\'', ']', 'a', 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xE0,
                                  0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFF, 0xBE, 0xA0, 0x90};
    std::string doc = "<r>\n";
    for (int i = 0; i < 400; ++i) {
        std::string in;
        size_t n = rng() % 40;
        // Half of the bytes come from the pool and half from the range 1 to 255. Zero is left out
        // because a NUL would end the text early.
        for (size_t k = 0; k < n; ++k)
            in += static_cast<char>(rng() % 2 ? pool[rng() % sizeof pool] : 1 + rng() % 255);
        // The values 0 to 3 moved to the top two bits give every combination of those two flags.
        uint32_t flags = (rng() % 4) << 30;
        std::string esc = escape(in, flags);
        // The same text is placed between double quotes, between single quotes and as content, so
        // both kinds of quote have to be escaped whatever the flags are.
        doc += "<e a=\"" + esc + "\" b='" + esc + "'>" + esc + "</e>\n";
    }
    doc += "</r>\n";
    // mkstemp writes the final name over the X characters, so the path must be a writable array.
    char path[] = "/tmp/zep_xmlesc_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    std::string cmd = std::string("xmllint --noout ") + path + " 2>&1";
    int rc = std::system(cmd.c_str());
    // The file is removed before the result is checked, so it does not stay behind when xmllint
    // rejects the document.
    unlink(path);
    EXPECT_EQ(rc, 0);
}

}  // namespace
