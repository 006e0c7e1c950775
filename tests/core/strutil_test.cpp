// The string toolbox: parsers, splitting, matching, escapes, Base64,
// renderings and copies.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "core/bas_strutil.h"
#include "core/bas_time.h"
#include "tests/support/zep_test.h"

namespace {

using Strutil = core_fixture;

// The flag bits as the rows use them: 0x01 asks for an unsigned result, 0x02 for 8 bits and 0x04
// for 16 bits; with neither size bit the result has 32 bits. 0x10 reads the digits as hexadecimal
// and 0x40 as octal without needing a prefix. In the failing rows value is 0, which is what the
// parser must leave in the output.
struct int_case {
    const char *text;
    int flags;
    int ok;
    long long value;
};

TEST_F(Strutil, Str2Integer) {
    // The signed ranges are symmetric: 127 passes with flag 0x02 but -128 is refused, and the same
    // holds for -32768 and -2147483648. The form in angle brackets needs its closing bracket and
    // nothing behind it, so "<1F" and "<1F>5" fail. Blanks before or behind the number are
    // refused, not skipped. "ff" with 0x10 gives 255, while "0x10" with 0x20 is refused.
    const int_case cases[] = {
        {"0x1F", 0, 1, 31},          {"<1F>", 0, 1, 31},          {"<1F", 0, 0, 0},
        {"x10", 0, 1, 16},           {"X10", 0, 1, 16},           {"-0x10", 0, 1, -16},
        {"+", 0, 0, 0},              {"", 0, 0, 0},               {"-5", 0x01, 0, 0},
        {"+5", 0x01, 1, 5},          {"128", 0x02, 0, 0},         {"127", 0x02, 1, 127},
        {"-128", 0x02, 0, 0},        {"255", 0x03, 1, 255},       {"256", 0x03, 0, 0},
        {"-32767", 0x04, 1, -32767}, {"-32768", 0x04, 0, 0},      {"65535", 0x05, 1, 65535},
        {"-2147483648", 0, 0, 0},    {"-2147483647", 0, 1, -2147483647},
        {"4294967295", 0x01, 1, 4294967295LL},                    {"99999999999999999999", 0, 0, 0},
        {"017", 0x40, 1, 15},        {"018", 0x40, 0, 0},         {"ff", 0x10, 1, 255},
        {"0x10", 0x20, 0, 0},        {" 5", 0, 0, 0},             {"5 ", 0, 0, 0},
        {"0x", 0, 0, 0},             {"12a", 0, 0, 0},            {"<1F>5", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The parser stores its result through an untyped pointer in the width that the flags ask
        // for. The union has room for the widest of them and lets the test read back the member of
        // that same width.
        union {
            int8_t i8;
            uint8_t u8;
            int16_t i16;
            uint16_t u16;
            int32_t i32;
            uint32_t u32;
        } out;
        // The pattern is no expected value in any width, so a row that expects 0 passes only if
        // the parser really stored a zero, also on failure.
        out.u32 = 0xDEADBEEF;
        int ok = zep_bas_str2integer(c.text, c.flags, &out);
        EXPECT_EQ(ok, c.ok) << c.text << " flags " << c.flags;
        bool uns = c.flags & 1;
        // The member is picked by the same bits that told the parser how wide to write. In the
        // 8-bit and 16-bit branches both operands promote to int and keep their sign. In the
        // 32-bit branch u32 has to be widened first: without the cast the common type would be
        // unsigned, and -2147483647 would come out as 2147483649.
        long long v = (c.flags & 2)   ? (uns ? out.u8 : out.i8)
                      : (c.flags & 4) ? (uns ? out.u16 : out.i16)
                                      : (uns ? static_cast<long long>(out.u32) : out.i32);
        EXPECT_EQ(v, c.value) << c.text << " flags " << c.flags;
    }
}

// In a failing row value is 0, because the parser is expected to store 0 when it refuses a text.
struct double_case {
    const char *text;
    int ok;
    double value;
};

TEST_F(Strutil, Str2Double) {
    // A comma serves as the decimal point too. Digits may be missing before the point but not
    // behind it: ".5" is 0.5 and "5." fails. An exponent letter with nothing behind it counts as
    // exponent 1, so "2e" is 20, whereas a sign without digits as in "1e+" fails. The exponent
    // limits are narrower than those of a double: 1e-300 and 1.5e299 pass, 1e-301 and
    // 1.7976931348623157e308 do not.
    const double_case cases[] = {
        {"1,5", 1, 1.5},     {"5.", 0, 0},       {".5", 1, 0.5},        {"2e", 1, 20},
        {"1e-300", 1, 1e-300}, {"1e-301", 0, 0}, {"1e2x", 0, 0},        {"-2.25", 1, -2.25},
        {"+3", 1, 3},        {"-", 0, 0},        {"", 0, 0},            {"e5", 0, 0},
        {"1.5e+2", 1, 150},  {"0.1", 1, 0.1},    {"1e", 1, 10},         {"1e+", 0, 0},
        {"0e5", 1, 0},       {"1.2.3", 0, 0},    {"12 ", 0, 0},         {"123.456", 1, 123.456},
        {"1.7976931348623157e308", 0, 0}, {"1.5e299", 1, 1.5e299},    {"2.5E-3", 1, 0.0025},
        {"1e-320", 0, 0},
    };
    for (const auto &c : cases) {
        // No row expects 99, so the comparison below also shows that the output is written in both
        // outcomes. It is an exact comparison on purpose, without a tolerance.
        double out = 99;
        EXPECT_EQ(zep_bas_str2double(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    // many digits: no overflow to infinity passes as a number
    std::string huge(400, '9');
    // 400 nines stand for nearly 1e400, far above the largest double of about 1.8e308. The text is
    // well formed, so the size alone has to make it fail.
    double out;
    EXPECT_EQ(zep_bas_str2double(huge.c_str(), &out), 0);
}

// Values are the nearest double to the decimal text, whatever the notation.
TEST_F(Strutil, Str2DoubleCorrectlyRounded) {
    // The wanted values are literals that the compiler rounds itself, and they are compared
    // exactly. 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the
    // even neighbour 9007199254740992. In the row with the bare "e" the factor of ten must not add
    // a second rounding: scaling an already rounded 1.7976931348623157 could miss the nearest
    // double to 17.976931348623157.
    const double_case cases[] = {
        {"1.7976931348623157", 1, 1.7976931348623157},
        {"1,7976931348623157", 1, 1.7976931348623157},
        {"0.30000000000000004", 1, 0.30000000000000004},
        {"9007199254740993", 1, 9007199254740992.0},
        {"1.7976931348623157e", 1, 17.976931348623157},
        {"2.2250738585072014e-299", 1, 2.2250738585072014e-299},
        {"123456789012345678901234567890", 1, 1.2345678901234568e29},
    };
    for (const auto &c : cases) {
        double out = 99;
        EXPECT_EQ(zep_bas_str2double(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    // a long fraction rounds like a short one
    std::string third = "0." + std::string(500, '3');
    double out = 0;
    EXPECT_EQ(zep_bas_str2double(third.c_str(), &out), 1);
    EXPECT_EQ(out, 1.0 / 3);
    // Index 1 is the decimal point of "0.333...", so the same digits are now parsed with a comma.
    third[1] = ',';
    EXPECT_EQ(zep_bas_str2double(third.c_str(), &out), 1);
    EXPECT_EQ(out, 1.0 / 3);
}

TEST_F(Strutil, ByteHelpers) {
    const char digits[] = "09afAFgG/:@`";
    // Each value belongs to the character at the same index above. The refused characters are the
    // direct neighbours of the valid ranges in ASCII: '/' and ':' enclose the digits, '@' and '`'
    // come just before 'A' and 'a', and 'G' and 'g' follow 'F' and 'f'. An off-by-one in a range
    // check would show here.
    const int values[] = {0, 9, 10, 15, 10, 15, -1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i)
        EXPECT_EQ(zep_bas_hexdigit_value(static_cast<unsigned char>(digits[i])), values[i]) << digits[i];
    // Values above 127 have to be handled as well. That is also why the loop casts to unsigned
    // char: a plain char may be signed and would arrive as a negative number.
    EXPECT_EQ(zep_bas_hexdigit_value(0xE4), -1);

    EXPECT_TRUE(zep_bas_has_utf8bom("\xEF\xBB\xBFx"));
    EXPECT_FALSE(zep_bas_has_utf8bom(nullptr));
    // a short text is read up to its NUL only (the sanitizer watches)
    const char two[2] = {'\xEF', 0};
    EXPECT_FALSE(zep_bas_has_utf8bom(two));

    // "a\u00e4\u20ac" is 1 + 2 + 3 bytes: no cut inside a character
    const char *t = "a\xC3\xA4\xE2\x82\xAC";
    // Each pair is the length asked for and the length granted. Characters end at 0, 1, 3 and 6
    // bytes, so asking for 2 goes back to 1, and asking for 4 or 5 goes back to 3. A request of 9
    // lies beyond the 6 bytes of text and is limited to 6.
    const size_t cuts[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}};
    for (const auto &c : cuts) EXPECT_EQ(zep_bas_utf8_cutlen(t, 6, c[0]), c[1]) << c[0];
    // bytes that are no UTF-8 are cut where asked
    EXPECT_EQ(zep_bas_utf8_cutlen("\xA0\xA0\xA0\xA0\xA0\xA0", 6, 5), 5u);
}

// In these rows flag 1 lets braces group an item, 2 does so with double quotes, and 4 puts a UTF-8
// mark before items with non-ASCII bytes. A negative count reports a group that was not closed;
// its magnitude is still the number of items delivered, as in "{a", which gives -1 and the item
// "a".
struct split_case {
    const char *text;
    int flags;
    int count;
    std::vector<std::string> items;
};

TEST_F(Strutil, SplitStringlist) {
    // Backslashes are resolved at the outer level of a group but kept in a nested one: "{x \{y} w"
    // yields "x {y", while "{{x \{y}}" yields the item "{x \{y}" with its backslash, so that it
    // can be split again later. An empty group is an item of its own. A mark at the start of the
    // text is dropped, and an item that already has a mark does not get a second one.
    const split_case cases[] = {
        {"a {b c} d", 1, 3, {"a", "b c", "d"}},
        {"{a", 1, -1, {"a"}},
        {"\\{a", 1, 1, {"{a"}},
        {"\\\\\\{a", 1, 1, {"\\{a"}},
        {"{x {y z}} w", 1, 2, {"x {y z}", "w"}},
        {"{x \\{y} w", 1, 2, {"x {y", "w"}},
        {"{{x \\{y}}", 1, 1, {"{x \\{y}"}},
        {"   ", 0, 0, {}},
        {"", 0, 0, {}},
        {"  a\t\nbb  ", 0, 2, {"a", "bb"}},
        {"{} x", 1, 2, {"", "x"}},
        {"\"a b\" c", 2, 2, {"a b", "c"}},
        {"\\\"a b", 2, 2, {"\"a", "b"}},
        {"\"a", 2, -1, {"a"}},
        {"\xEF\xBB\xBF  x y", 0, 2, {"x", "y"}},
        {"a \xC3\xA4 \xEF\xBB\xBF\xC3\xB6", 4, 3, {"a", "\xEF\xBB\xBF\xC3\xA4", "\xEF\xBB\xBF\xC3\xB6"}},
    };
    for (const auto &c : cases) {
        char **list = nullptr;
        int n = zep_bas_split_stringlist(core, c.text, nullptr, c.flags, &list);
        EXPECT_EQ(n, c.count) << c.text;
        // Without a place for the list the function only counts. It must give the same number,
        // including the negative sign for an unclosed group.
        EXPECT_EQ(zep_bas_split_stringlist(core, c.text, nullptr, c.flags, nullptr), c.count) << c.text;
        std::vector<std::string> got;
        // A negative count still comes with a list that has to be read and freed, hence the
        // absolute value.
        int items = n < 0 ? -n : n;
        for (int i = 0; i < items && list; ++i) got.emplace_back(list[i]);
        EXPECT_EQ(got, c.items) << c.text;
        // An empty result has no list at all, so the cleanup below is also called with a null
        // pointer, in the rows with empty and blank text.
        EXPECT_EQ(list == nullptr, items == 0) << c.text;
        zep_bas_cleanup_stringlist(core, list);
    }
    // a last item that looks like UTF-16 text ends in a NUL pair: the core's
    // measure stops inside the list's buffer
    for (const char *text : {"\xFF\xFE" "A", "x \xFE\xFF" "\x01"}) {
        char **items = nullptr;
        int n = zep_bas_split_stringlist(core, text, nullptr, 0, &items);
        ASSERT_GT(n, 0);
        // The item FF FE 41 has 3 bytes for std::strlen. A UTF-16 measure advances in steps of two
        // and may take one NUL into its count, which gives 4; anything larger means that it ran on
        // past the terminator. The literal is split before "A" because A is a hex digit and would
        // otherwise become part of the escape.
        EXPECT_LE(zep_bas_strlen(items[n - 1]), std::strlen(items[n - 1]) + 1) << text;
        zep_bas_cleanup_stringlist(core, items);
    }
    char **list = nullptr;
    // With separators of its own the text is split at any of them, and a run of them counts as
    // one: ";;" yields no empty item, so there are three items and not four.
    EXPECT_EQ(zep_bas_split_stringlist(core, "a,b;;c", ",;", 0, &list), 3);
    EXPECT_STREQ(list[2], "c");
    zep_bas_cleanup_stringlist(core, list);
    // more items than one growth step of the pointer array
    std::string many;
    for (int i = 0; i < 100; ++i) many += std::to_string(i) + " ";
    // The items are "0" to "99". Checking the last one shows that the array is still whole after
    // it has grown.
    EXPECT_EQ(zep_bas_split_stringlist(core, many.c_str(), nullptr, 0, &list), 100);
    EXPECT_STREQ(list[99], "99");
    zep_bas_cleanup_stringlist(core, list);
}

TEST_F(Strutil, MatchString) {
    // The wanted results are those of a match that takes the first fit behind a star and does not
    // go back for a later one. In "baba" the pattern "*a" stops at the first a, which leaves "ba"
    // over, so the result is 0; "a*c" fails on "abcabc" for the same reason. A backtracking
    // matcher would return 1 in both rows. An empty pattern does not even match a non-empty text,
    // while a star matches the empty text.
    struct {
        const char *text, *pattern;
        int want;
    } cases[] = {
        {"abc", "a*", 1},  {"abc", "*c", 1},   {"abc", "*b*", 1},  {"abc", "abc", 1},
        {"abc", "b*", 0},  {"abc", "a", 0},    {"baba", "*a", 0},  {"abc", "*", 1},
        {"abc", "", 0},    {"", "*", 1},       {"", "a", 0},       {"abc", "**", 1},
        {"abcabc", "a*c", 0}, {"axbxc", "a*b*c", 1}, {"abc", "abcd", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zep_bas_match_string(core, c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
}

TEST_F(Strutil, SubstBackslash) {
    // The result is the length after the replacement, or -1 for a bad escape. In that case param
    // is the part of the text that the error message must quote.
    struct {
        std::string in;
        int result;
        std::string out;
        std::string param;
    } cases[] = {
        {"a\\tb", 3, "a\tb", ""},
        {"\\101", 1, "A", ""},
        {"\\x41z", 2, "Az", ""},
        {"\\\\n", 2, "\\n", ""},
        {"\\e\\v", 2, "\x1b\v", ""},
        {"\\q", -1, "", "\\q"},
        {"ab\\", -1, "", "\\"},
        {"\\x4", -1, "", "\\x4"},
        {"\\x4g", -1, "", "\\x4g"},
        {"\\400", -1, "", "\\400"},
        {"\\12", -1, "", "\\12"},
    };
    for (const auto &c : cases) {
        // The replacement happens in place, so it works on a copy; the original is still needed
        // for the failure messages.
        std::string b = c.in;
        // In this test 3 is passed for text made of bytes and 7 for text made of char16_t units.
        // The length is in bytes in both cases.
        int n = zep_bas_subst_backslash(core, b.data(), static_cast<int>(b.size()), 3, 0,
                                        BAS_SUBST_NOSTOP, nullptr, 0);
        EXPECT_EQ(n, c.result) << c.in;
        if (n >= 0) {
            // The string object keeps its old size while its text gets shorter, so it is read up
            // to the NUL that the function has to put at the new end. For "a\tb" the size stays 4
            // and the text has 3 characters.
            EXPECT_EQ(std::string(b.c_str()), c.out) << c.in;
        } else {
            EXPECT_EQ(zep_bas_get_errnum(core), 1574);
            EXPECT_EQ(std::string(zep_bas_get_errmsg(core)), "Illegal escape sequence '" + c.param + "'");
        }
    }
    // raising on request
    std::string b = "\\q";
    EXPECT_EQ(raised(core, [&] { zep_bas_subst_backslash(core, b.data(), 2, 3, 0, BAS_SUBST_NOSTOP, nullptr, 1); }), 1574);

    // a stop character: its position and the position behind it
    std::string s = "ab\\x3Bcd;e";
    int end = 0;
    // The escape \x3B is itself a semicolon, and it stops the scan before the plain one further
    // on. The result 2 is where the escape starts, and end is 6 because the escape takes four
    // bytes.
    EXPECT_EQ(zep_bas_subst_backslash(core, s.data(), static_cast<int>(s.size()), 3, 0, ';', &end, 0), 2);
    EXPECT_EQ(end, 6);
    // When the stop character does not occur, the result is the full length of 10 bytes.
    EXPECT_EQ(zep_bas_subst_backslash(core, s.data(), static_cast<int>(s.size()), 3, 0, 'z', &end, 0), 10);
    EXPECT_EQ(s, "ab\\x3Bcd;e");  // nothing written

    // UTF-16 units, also in the opposite byte order
    const char16_t w[] = u"a\\tb";
    // Four units and the terminator make five. The call below passes 8 bytes without the
    // terminator and gets 6 back, that is three units.
    char16_t u[5];
    std::memcpy(u, w, sizeof w);
    EXPECT_EQ(zep_bas_subst_backslash(core, reinterpret_cast<char *>(u), 8, 7, 0, BAS_SUBST_NOSTOP, nullptr, 0), 6);
    EXPECT_EQ(std::u16string(u), u"a\tb");
    // The low byte of 0x0141 is 0x41, the letter A. Looking at that byte alone would hide the real
    // value, so the check has to use the whole unit.
    char16_t big[] = {u'\\', 0x0141, 0};
    EXPECT_EQ(zep_bas_subst_backslash(core, reinterpret_cast<char *>(big), 4, 7, 0, BAS_SUBST_NOSTOP, nullptr, 0), -1);
    EXPECT_EQ(std::string(zep_bas_get_errmsg(core)), "Illegal UTF-16 escape sequence (character U+0141 > U+00FF)");
    char16_t sw[] = {0x5C00, 0x6E00, 0};  // "\n" byte-swapped
    EXPECT_EQ(zep_bas_subst_backslash(core, reinterpret_cast<char *>(sw), 4, 7, BAS_SUBST_SWAPPED, BAS_SUBST_NOSTOP, nullptr, 0), 2);
    // The input was in the opposite byte order, but the replaced character is stored in the order
    // of the machine. The caller must not swap it once more.
    EXPECT_EQ(sw[0], u'\n');
}

TEST_F(Strutil, Base64) {
    // Characters outside the alphabet are skipped, and so is '=' between the digits. Missing
    // padding is accepted: "QUJ" carries 18 bits and gives two bytes, while a lone "Q" has only 6
    // bits and gives none.
    struct {
        const char *text;
        std::string want;
    } cases[] = {
        {"QUJD", "ABC"}, {"QUJ", "AB"}, {"QQ==", "A"}, {"QUJD\r\nREVG", "ABCDEF"},
        {"Q", ""},       {"", ""},      {"*Q=U=J=D*", "ABC"},
    };
    for (const auto &c : cases) {
        unsigned char *out = nullptr;
        int n = zep_bas_decode_base64(core, c.text, static_cast<int>(std::strlen(c.text)), &out);
        // The length comes from the return value, because decoded data may contain NUL bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), c.want) << c.text;
        zep_bas_free(core, out);
    }
    // every byte value survives a round trip
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes, text;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Two more bytes make 258, which is 86 full groups of three. Incomplete groups are covered by
    // the rows above.
    bytes += "xy";
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = 0;
        size_t k = bytes.size() - i < 3 ? bytes.size() - i : 3;
        // Three bytes are packed into 24 bits with the first one on top. The next line takes them
        // out again six bits at a time with shifts of 18, 12, 6 and 0: "ABC" is 0x414243, which
        // splits into 16, 20, 9 and 3 and so becomes "QUJD".
        for (size_t j = 0; j < 3; ++j) v = (v << 8) | (j < k ? static_cast<unsigned char>(bytes[i + j]) : 0);
        for (size_t j = 0; j < 4; ++j) text += j <= k ? alphabet[(v >> (18 - 6 * j)) & 63] : '=';
    }
    unsigned char *out = nullptr;
    int n = zep_bas_decode_base64(core, text.c_str(), static_cast<int>(text.size()), &out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), bytes);
    zep_bas_free(core, out);
}

TEST_F(Strutil, SubstituteVariables) {
    // Values are expanded in turn: "dir" contains "$name". "self" refers to itself, and "ping" and
    // "pong" refer to each other, so expanding them without a check would not end.
    const char *names[] = {"name", "dir", "self", "ping", "pong"};
    const char *values[] = {"zep", "/opt/$name", "x$self", "$pong", "$ping"};
    int err[2];
    // pos and len describe the variable that could not be resolved, in the original text and with
    // its '$': "$nope" in "a $nope b" is at 2 with length 5. A position of -1 means that nothing
    // failed. On failure the text comes back unchanged, even if the loop appeared deep inside
    // other values.
    struct {
        const char *text;
        std::string want;
        int pos, len;
    } cases[] = {
        {"$dir/bin", "/opt/zep/bin", -1, 0},
        {"cost $$5 $name", "cost $5 zep", -1, 0},
        {"a $nope b", "a $nope b", 2, 5},
        {"x $self y", "x $self y", 2, 5},  // a self-reference ends, reported as unknown
        {"$ping", "$ping", 0, 5},
        {"no vars", "no vars", -1, 0},
    };
    for (const auto &c : cases) {
        // The characters in "/ " end a variable name, which is how "$dir/bin" is read as the
        // variable "dir" followed by "/bin". The result is a temporary string of the core and goes
        // back through zep_bas_free_tmp.
        char *r = zep_bas_substitute_variables(core, c.text, '$', "/ ", names, values, 5, err);
        EXPECT_EQ(std::string(r), c.want) << c.text;
        EXPECT_EQ(err[0], c.pos) << c.text;
        EXPECT_EQ(err[1], c.len) << c.text;
        zep_bas_free_tmp(core, r);
    }
}

// Values that name other values many times: the work is bounded, and running
// out of it is reported like an unknown variable.
TEST_F(Strutil, SubstituteVariablesBoundedWork) {
    std::vector<std::string> nm(16), val(16);
    for (int i = 0; i < 16; ++i) nm[i] = "v" + std::to_string(i);
    // Builds a chain in which each of the first depth values names the next variable ten times and
    // the remaining values are empty. The expansions grow tenfold per level: depth 3 needs 1 + 10
    // + 100 + 1000, depth 15 more than 10^15. The depth must stay below 16, since value i refers
    // to name i + 1.
    auto run = [&](int depth, int err[2]) {
        for (int i = 0; i < 16; ++i) {
            val[i].clear();
            if (i < depth)
                for (int k = 0; k < 10; ++k) val[i] += "$" + nm[i + 1];
        }
        const char *names[16], *values[16];
        // The pointers are taken after the values are complete, because appending to a string can
        // move its buffer.
        for (int i = 0; i < 16; ++i) names[i] = nm[i].c_str(), values[i] = val[i].c_str();
        return zep_bas_substitute_variables(core, "<$v0>", '$', " <>", names, values, 16, err);
    };
    int err[2];
    // depth 3: a thousand expansions, well within the work allowed
    char *r = run(3, err);
    EXPECT_EQ(err[0], -1);
    EXPECT_STREQ(r, "<>");
    zep_bas_free_tmp(core, r);

    // without a bound on the work this does not end; the limit only guards
    // against that, it is no speed target
    double start = zep_test_cpu_seconds();
    r = run(15, err);
    double secs = zep_test_cpu_seconds() - start;
    EXPECT_LT(secs, 60.0);
    // Giving up returns the original text, not a half expanded one. The position 1 and the length
    // 3 point to "$v0" between the angle brackets, not to one of the inner variables where the
    // work ran out.
    EXPECT_STREQ(r, "<$v0>");
    EXPECT_EQ(err[0], 1);
    EXPECT_EQ(err[1], 3);
    zep_bas_free_tmp(core, r);
}

TEST_F(Strutil, Strprint) {
    // A limit of 0 means no limit. Otherwise it counts bytes of the input: in the Java row a limit
    // of 2 leaves one UTF-16 unit. Text with NUL bytes is built with an explicit length, since the
    // constructor for C strings would stop at the first one.
    struct {
        std::string text;
        uint64_t limit;
        int format;
        const char *want;
    } cases[] = {
        {"A\n\"", 0, BAS_STRFORM_READABLE, "A\\012\\\""},
        {"A\n\"", 0, BAS_STRFORM_HEX, "\\x41\\x0A\\x22"},
        {"A\n\"", 1, BAS_STRFORM_READABLE, "A..."},
        {"A\n\"", 1, BAS_STRFORM_HEX, "\\x41\\x2E\\x2E\\x2E"},
        {"Az", 0, BAS_STRFORM_OCTAL, "\\101\\172"},
        {std::string("a\0b", 3), 0, BAS_STRFORM_READABLE0, "a b"},
        {std::string("a\0b", 3), 0, BAS_STRFORM_READABLE, "a\\000b"},
        {"a\x01\xE4", 0, BAS_STRFORM_CPP, "a\\u0001\\u00E4"},
        {"\x7F\x85\xE4\\", 0, BAS_STRFORM_READABLE, "\\177\\205\xE4\\\\"},
        {std::string("A\0\x41\x01", 4), 0, BAS_STRFORM_JAVA, "\\u0041\\u0141"},
        {std::string("A\0\x41\x01", 4), 2, BAS_STRFORM_JAVA, "\\u0041\\u002E\\u002E\\u002E"},
        {"abc", 0, BAS_STRFORM_UTF8, "abc"},
        {"", 0, BAS_STRFORM_READABLE, ""},
    };
    for (const auto &c : cases) {
        const char *r = zep_bas_strprint(core, c.text.data(), static_cast<int>(c.text.size()), c.limit, c.format);
        EXPECT_STREQ(r, c.want) << c.text;
        zep_bas_free_tmp(core, const_cast<char *>(r));
    }
    // the UTF-8 rendering for bindings that handle Unicode
    const char16_t w[] = u"\u00E4b";
    core->unicaplang = 1;
    const char *r = zep_bas_strprint_utf8(core, reinterpret_cast<const char *>(w), 4, 0, BAS_STRFORM_UTF8);
    EXPECT_STREQ(r, "\xC3\xA4" "b");
    // The limit of 1 applies to the bytes of the UTF-8 text, so it may cut inside a character:
    // only the first byte of the two-byte sequence is left before the dots.
    r = zep_bas_strprint_utf8(core, reinterpret_cast<const char *>(w), 4, 1, BAS_STRFORM_UTF8);
    EXPECT_STREQ(r, "\xC3...");
    // a mark is skipped, a pair becomes one 4-byte sequence; an unpaired
    // surrogate falls back to the readable form and leaves the core's error
    const char16_t pair[] = u"\uFEFF\U0001F600";
    EXPECT_STREQ(zep_bas_strprint_utf8(core, reinterpret_cast<const char *>(pair), 6, 0, BAS_STRFORM_UTF8),
                 "\xF0\x9F\x98\x80");
    // In memory with the low byte first this is 61 00 00 D8. The readable form shows the two zero
    // bytes as octal escapes and leaves D8 as it is.
    const char16_t lone[] = {u'a', 0xD800};
    // The error number is cleared first, so that the check for 0 below speaks only about the
    // failed conversion.
    zep_bas_init_errnum(core);
    EXPECT_STREQ(zep_bas_strprint_utf8(core, reinterpret_cast<const char *>(lone), 4, 0, BAS_STRFORM_UTF8),
                 "a\\000\\000\xD8");
    EXPECT_EQ(zep_bas_get_errnum(core), 0);
    core->unicaplang = 0;
    // Now the input consists of bytes and its length is given as 0, so it is read up to its NUL.
    // Valid UTF-8 passes unchanged; a lone 0x85 is no UTF-8 and falls back to the readable form
    // with an octal escape.
    core->unicaplang8 = 1;
    EXPECT_STREQ(zep_bas_strprint_utf8(core, "\xC3\xA4x", 0, 0, BAS_STRFORM_UTF8), "\xC3\xA4x");
    EXPECT_STREQ(zep_bas_strprint_utf8(core, "\x85x", 0, 0, BAS_STRFORM_UTF8), "\\205x");
    // The renderings above were not freed one by one, so they are released together here.
    zep_bas_tmlist_cleanup(core);
}

// Every byte is recoded by meaning; one the target lacks ends the copy.
TEST_F(Strutil, CopyRecodedBetweenEncodings) {
    bas_encvector *win = zep_bas_get_encoding_vector(core, bas_enc_winansi);
    bas_encvector *mac = zep_bas_get_encoding_vector(core, bas_enc_macroman);
    ASSERT_TRUE(win && mac);
    // The target encoding comes before the source. The letters E9 and E4 of WinAnsi are 8E and 8A
    // in MacRoman.
    char *s = zep_bas_strdup_convert(core, mac, win, "a\xE9\xE4", 0);
    EXPECT_STREQ(s, "a\x8E\x8A");
    zep_bas_free(core, s);
    // The 'z' behind the logo is lost too, because the copy ends at the first character without a
    // counterpart.
    s = zep_bas_strdup_convert(core, win, mac, "a\xF0z", 0);  // the Apple logo
    EXPECT_STREQ(s, "a");
    zep_bas_free(core, s);
}

TEST_F(Strutil, CopiesAndLengths) {
    const char u16[] = {'\xFF', '\xFE', 'a', 0, 'b', 0, 0, 0};
    // Lengths are in bytes and include the mark: two bytes for it and four for the two letters,
    // without the terminator.
    EXPECT_EQ(zep_bas_strlen(u16), 6u);
    EXPECT_EQ(zep_bas_strlen("abc"), 3u);
    EXPECT_EQ(zep_bas_wstrlen("a\0b\0\0\0"), 4u);

    char *c = zep_bas_strdup_tmp(core, u16);
    EXPECT_EQ(std::memcmp(c, u16, 8), 0);  // UTF-16 copies keep their terminator
    zep_bas_free_tmp(core, c);

    struct {
        const char *text;
        int flags;
        std::string want;
    } cases[] = {
        {"ab", BAS_DUP_ADDBOM, "\xEF\xBB\xBF" "ab"},
        {"\xEF\xBB\xBF" "ab", BAS_DUP_ADDBOM, "\xEF\xBB\xBF" "ab"},
        {"\xEF\xBB\xBF" "ab", BAS_DUP_DROPBOM, "ab"},
        {"ab", BAS_DUP_DROPBOM, "ab"},
    };
    for (const auto &k : cases) {
        char *d = zep_bas_strdup_ext(core, k.text, k.flags);
        EXPECT_EQ(std::string(d), k.want);
        zep_bas_free(core, d);
    }
    std::string longtext(300, 'q');
    char *d = zep_bas_strdup_ext(core, longtext.c_str(), BAS_DUP_MAX256);
    // The limit counts characters without the NUL, so the copy needs 257 bytes.
    EXPECT_EQ(std::strlen(d), 256u);
    zep_bas_free(core, d);

    char *h = zep_bas_str2hexstr(core, "\x01\xAB", 0, "\\x", 0);
    EXPECT_STREQ(h, "\\x01\\xab");
    zep_bas_free(core, h);

    const unsigned char pstr[] = {5, 'h', 'e', 'l', 'l', 'o'};
    char small[4];
    // The first byte announces five characters, but the target has four bytes. Three characters
    // and the NUL fit, and the result is the number copied.
    EXPECT_EQ(zep_bas_convert_pascal_str(pstr, small), 3u);
    EXPECT_STREQ(small, "hel");
    char wide[8];
    // The output stops at the 8 bytes of the target, so "e" and "f" are dropped and no terminator
    // is added. Format 7 gives two bytes per character with the low byte first, 8 gives the high
    // byte first, and 10 gives four bytes per character.
    EXPECT_EQ(zep_bas_inflate_ascii("abcdef", 0, wide, 7), 8u);
    EXPECT_EQ(std::memcmp(wide, "a\0b\0c\0d\0", 8), 0);
    EXPECT_EQ(zep_bas_inflate_ascii("ab", 0, wide, 8), 4u);
    EXPECT_EQ(std::memcmp(wide, "\0a\0b", 4), 0);
    EXPECT_EQ(zep_bas_inflate_ascii("ab", 0, wide, 10), 8u);
    EXPECT_EQ(std::memcmp(wide, "a\0\0\0b\0\0\0", 8), 0);
    char word[5];
    // The four bytes are written from the highest to the lowest, 74 72 75 65, and the fifth place
    // of the array takes the NUL.
    zep_bas_code2word(0x74727565, word);
    EXPECT_STREQ(word, "true");

    // The trimming functions below change their text, so they get arrays and not string literals.
    char trim[] = " \t ab c \n";
    EXPECT_STREQ(zep_bas_str2trim(trim), "ab c");
    // EF BF BD is the replacement character U+FFFD; the run of them at the end is removed.
    char repl[] = "ab\xEF\xBF\xBD\xEF\xBF\xBD";
    EXPECT_STREQ(zep_bas_strtrim_replstr_utf8(repl), "ab");
    char bom[] = "\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b";
    // The text had 8 bytes. One mark stays in front and the inner one is taken out, which leaves 3
    // + 2 = 5.
    EXPECT_EQ(zep_bas_move_utf8bom(bom, 0, 0), 5u);
    EXPECT_STREQ(bom, "\xEF\xBB\xBF" "ab");
}

TEST_F(Strutil, RingAndProperties) {
    EXPECT_EQ(zep_bas_insert_ringstring(core, nullptr, 3), nullptr);
    // The ring is given a fresh duplicate that the test does not free itself. The number is the
    // length to keep, so the calls below turn "abcdef" into "abc".
    const char *first = zep_bas_insert_ringstring(core, zep_bas_strdup(core, "first"), 5);
    EXPECT_STREQ(first, "first");
    std::string held = first;
    for (int i = 0; i < 9; ++i) {
        const char *r = zep_bas_insert_ringstring(core, zep_bas_strdup(core, "abcdef"), 3);
        EXPECT_STREQ(r, "abc");
    }
    EXPECT_STREQ(first, "first");  // nine more uses leave it alone
    EXPECT_EQ(zep_bas_get_propsbuf(core), nullptr);
    // There is no buffer yet, so this insertion has no effect. The text checked later does not
    // contain it.
    zep_bas_insert_propsbuf(core, "ignored");
    zep_bas_new_propsbuf(core);
    zep_bas_insert_propsbuf(core, "Type3 ");
    zep_bas_insert_propsbuf(core, "CIDFont");
    EXPECT_STREQ(zep_bas_get_propsbuf(core), "Type3 CIDFont");
    zep_bas_delete_propsbuf(core);
    EXPECT_EQ(zep_bas_get_propsbuf(core), nullptr);
}

// Hostile text: random bytes rich in the characters the parsers look at.
// Under the sanitizers this shows that nothing reads or writes out of bounds.
TEST_F(Strutil, RandomText) {
    // A fixed seed produces the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(11);
    const char alphabet[] = "{}\\\"*$ \tx0<>7aZ.,eE+-/#\xEF\xBB\xBF\xFF\xFE\x01";
    for (int iter = 0; iter < 3000; ++iter) {
        std::string t;
        size_t len = rng() % 40;
        // The subtraction leaves out the NUL at the end of the literal. The bytes of the UTF-8 and
        // UTF-16 marks are in the alphabet, so texts may also begin like Unicode text and take
        // those paths.
        for (size_t i = 0; i < len; ++i) t += alphabet[rng() % (sizeof alphabet - 1)];
        char **list = nullptr;
        int n = zep_bas_split_stringlist(core, t.c_str(), nullptr, static_cast<int>(rng() % 8), &list);
        // An item takes at least one character of the text, so there cannot be more items than
        // characters.
        EXPECT_LE(n < 0 ? -n : n, static_cast<int>(len));
        zep_bas_cleanup_stringlist(core, list);
        // The pattern is a prefix of the text, from empty to complete. The + 1 also avoids a
        // division by zero when the text is empty.
        zep_bas_match_string(core, t.c_str(), t.substr(0, rng() % (len + 1)).c_str());
        int32_t iv;
        zep_bas_str2integer(t.c_str(), static_cast<int>(rng() % 128), &iv);
        double dv;
        zep_bas_str2double(t.c_str(), &dv);
        zep_bas_check_pdf_date(core, t.c_str());
        // The replacement writes into its buffer, so it gets a copy and the calls after it still
        // see the original text.
        std::string b = t;
        zep_bas_subst_backslash(core, b.data(), static_cast<int>(b.size()), rng() % 2 ? 7 : 3, 0,
                                rng() % 2 ? static_cast<int>(BAS_SUBST_NOSTOP) : '*', nullptr, 0);
        zep_bas_free_tmp(core, const_cast<char *>(
            zep_bas_strprint(core, t.data(), static_cast<int>(t.size()), rng() % 5, static_cast<int>(rng() % 7))));
        unsigned char *out = nullptr;
        zep_bas_decode_base64(core, t.data(), static_cast<int>(t.size()), &out);
        zep_bas_free(core, out);
        int err[2];
        // The two variables refer to each other, so any text with "$x" or "$a" meets a loop that
        // has to end.
        const char *names[] = {"x", "a"};
        const char *values[] = {"$a", "{$x}"};
        zep_bas_free_tmp(core, zep_bas_substitute_variables(core, t.c_str(), '$', "{} ", names, values, 2, err));
    }
    // Temporary strings were freed inside the loop, so one that a function leaves behind for
    // itself shows up in this count.
    EXPECT_EQ(core->priv->tm_count, 0);
}

TEST_F(Strutil, ComparisonsAndClasses) {
    // Null pointers are ordered: two are equal, and one sorts before any text.
    EXPECT_EQ(zep_bas_strcmp(nullptr, nullptr), 0);
    EXPECT_LT(zep_bas_strcmp(nullptr, "a"), 0);
    EXPECT_GT(zep_bas_strcmp("a", nullptr), 0);
    EXPECT_EQ(zep_bas_stricmp("HeLLo", "hello"), 0);
    // The result is the difference of the lowered characters, here -1, and not just a sign.
    EXPECT_EQ(zep_bas_stricmp("a", "B"), 'a' - 'b');
    EXPECT_EQ(zep_bas_strincmp("abcX", "ABCy", 3), 0);
    EXPECT_EQ(zep_bas_utf8_strcmp("\xEF\xBB\xBF" "x", "x"), 0);
    // The length 0 has the strings measured up to their NUL pair. "a" is a prefix of "ab" and
    // sorts first.
    EXPECT_LT(zep_bas_wstrcmp("a\0\0\0", "a\0b\0\0\0", 0), 0);
    const char *t = "Hello World";
    EXPECT_EQ(zep_bas_stristr_a(t, "WORLD"), t + 6);
    EXPECT_EQ(zep_bas_stristr_a(t, ""), t);
    EXPECT_EQ(zep_bas_strichr_a(t, 'w'), t + 6);
    // Searching for 0 finds the terminator, at index 11 behind the text, as strchr does.
    EXPECT_EQ(zep_bas_strichr_a(t, 0), t + 11);
    EXPECT_EQ(zep_bas_hex2bin_a("aF", 1), 0xAF);
    EXPECT_EQ(zep_bas_hex2bin_a("7", -1), 7);
    // A character that is no hexadecimal digit counts as zero: "G1" is 0 * 16 + 1.
    EXPECT_EQ(zep_bas_hex2bin_a("G1", 1), 1);

    // The whole mask is compared, so a class bit too many fails as well as a missing one.
    EXPECT_EQ(zep_bas_ctype[static_cast<unsigned char>(' ')], BAS_CT_SPACE | BAS_CT_BLANK | BAS_CT_PDFSPACE);
    EXPECT_EQ(zep_bas_ctype[static_cast<unsigned char>('7')], BAS_CT_DIGIT | BAS_CT_OCTAL | BAS_CT_XDIGIT | BAS_CT_NUMBER);
    EXPECT_EQ(zep_bas_ctype[static_cast<unsigned char>('/')], BAS_CT_PUNCT | BAS_CT_PDFDELIM);
    EXPECT_EQ(zep_bas_ctype[0], BAS_CT_PDFSPACE);
    EXPECT_EQ(zep_bas_ctype[0xE4], 0);
    int punct = 0;
    for (int i = 0; i < 256; ++i) punct += (zep_bas_ctype[i] & BAS_CT_PUNCT) != 0;
    // ASCII has 32 punctuation characters: 15 from '!' to '/', 7 from ':' to '@', 6 from '[' to
    // '`' and 4 from '{' to '~'.
    EXPECT_EQ(punct, 32);
}

}  // namespace
