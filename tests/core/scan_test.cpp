/*
 * Runs the text scanner over short inputs and over the installed poppler CMaps, and checks token
 * classes, values, positions and warnings. Most inputs go through tokens(), which pulls tokens up
 * to the end class and folds them into one line of text to compare. Tests that look at raw values
 * or positions create and delete a scanner themselves. The value calls refer to the token fetched
 * last, so they have to come before the next zep_bas_scn_ntok. Warnings are read back through
 * log_file, which has to be set up before the scan.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bas_logg.h"
#include "core/bas_scan.h"
#include "tests/support/zep_test.h"

namespace {

// All tokens of a text as "class:value" items; values are integers, reals
// with %g, and the text of strings, names and words.
std::string tokens(bas_core *core, const std::string &in, const bas_keyword *keys = nullptr,
                   int nkeys = 0) {
    bas_scn *s = zep_bas_scn_new(core, in.data(), in.size(), keys, nkeys);
    std::string out;
    // The bound keeps the test from hanging if the end class never comes; inputs with more than 64
    // tokens would be cut here.
    for (int i = 0; i < 64; ++i) {
        int c = zep_bas_scn_ntok(s);
        EXPECT_EQ(zep_bas_scn_ctok(s), c);
        if (!out.empty()) out += ' ';
        out += std::to_string(c);
        char num[64];
        if (c == BAS_SCN_INT) {
            out += ':' + std::to_string(zep_bas_scn_ival(s));
        } else if (c == BAS_SCN_REAL) {
            // A real is shown with both of its readings. The row for -2.5 expects "/2": the
            // integer reading is the whole part without the sign.
            std::snprintf(num, sizeof num, ":%g/%d", zep_bas_scn_rval(s), zep_bas_scn_ival(s));
            out += num;
        } else if (c == BAS_SCN_STRING || c == BAS_SCN_NAME || c == BAS_SCN_WORD) {
            // For these classes ival is the length in bytes, so a string with a NUL inside, as
            // from the escape \0, is taken whole.
            out += ':' + std::string(zep_bas_scn_sval(s), static_cast<size_t>(zep_bas_scn_ival(s)));
        }
        if (c == BAS_SCN_EOF) break;
    }
    zep_bas_scn_delete(s);
    return out;
}

// Sends the core's warnings to a file of its own, named by process id so that parallel runs do not
// meet. text() reads it while the core is still alive, which is why the options ask for flushing.
struct log_file {
    std::string name = "/tmp/zep_scan_test_" + std::to_string(getpid()) + ".log";
    explicit log_file(bas_core *core) {
        std::remove(name.c_str());
        zep_bas_set_logg_options(
            core, ("header=false flush classes={warning 1} filename=" + name).c_str());
    }
    ~log_file() { std::remove(name.c_str()); }
    std::string text() const {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

class Scanner : public core_fixture {};

TEST_F(Scanner, TokensOfEachClass) {
    struct row {
        // Some rows in detail: 16#aB is 10 * 16 + 11 = 171. "3." is still an integer, and "1e5"
        // has no exponent but splits into 1, the word e and 5. An octal escape takes at most three
        // digits, so \1234 is S followed by 4. A missing last hex digit counts as 0: <4> is 0x40,
        // an @. The byte 0x85 ends a comment as a newline does.
        std::string in, expect;
    } rows[] = {
        {"16#FF 8#17 10#99 16#aB", "1:255 1:15 1:99 1:171 11"},
        {"-2.5 +.5 3. -7 0.125", "2:-2.5/2 2:0.5/0 1:3 1:-7 2:0.125/0 11"},
        {"1e5", "1:1 12:e 1:5 11"},
        {"(a\\(b\\)c\\)\\101)", "3:a(b)c)A 11"},
        {"(a(b)c\\)\\101)", "3:a(b)c)A 11"},
        {"(\\b\\f\\n\\r\\t\\q\\\\\\\n\\0\\1234)",
         std::string("3:\b\f\n\r\t") + "q\\\n" + std::string(1, '\0') + "S4 11"},
        {"<48656C6C6F> <4> < 4 1 >", "3:Hello 3:@ 3:A 11"},
        {"<<>>[]{}", "9 10 5 6 7 8 11"},
        {"/Name] /( /a/b", "4:Name 6 4:( 4:a 4:b 11"},
        {"  % comment only\r", "11"},
        {"%a\n1%b\x85 2", "1:1 1:2 11"},
        {"abc*D \"q 'x 9z", "12:abc*D 12:\"q 12:'x 1:9 12:z 11"},
        {") > \x80 ", "13 13 13 11"},
        {"(unterminated", "13 11"},
        {"<4", "13 11"},
        {"<41", "11"},
        {"<4142", "11"},
        {"-", "11"},
        {"+.", "11"},
        {"/", "11"},
    };
    for (const row &r : rows) EXPECT_EQ(tokens(core, r.in), r.expect) << r.in;
}

// A token that runs to the end of the input is delivered before the end.
TEST_F(Scanner, LastTokenAtEndOfInputIsKept) {
    // The code 11 equals the end class, so the word eof ends the scan for tokens() and the 5
    // behind it is not reached.
    static const bas_keyword keys[] = {{"def", 14}, {"eof", 11}, {"begin", 15}, {nullptr, 0}};
    EXPECT_EQ(tokens(core, "foo", keys, 3), "12:foo 11");
    EXPECT_EQ(tokens(core, "1 /Name", keys, 3), "1:1 4:Name 11");
    EXPECT_EQ(tokens(core, "x def", keys, 3), "12:x 14 11");
    EXPECT_EQ(tokens(core, "begin eof 5", keys, 3), "15 11");
    // the count bounds the table, and so does a null word
    EXPECT_EQ(tokens(core, "begin", keys, 2), "12:begin 11");
    EXPECT_EQ(tokens(core, "begin", keys, 10), "15 11");
}

TEST_F(Scanner, DigitsSaturateInsteadOfOverflowing) {
    // 2^32 + 5 and far beyond: accumulated in 64 bits, held at the top
    const std::string in =
        "4294967301 99999999999999999999999 -99999999999999999999999 "
        "16#FFFFFFFFFFFFFFFFFFFF 12345678901.5";
    bas_scn *s = zep_bas_scn_new(core, in.data(), in.size(), nullptr, 0);
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_INT);
    EXPECT_EQ(zep_bas_scn_rval(s), 4294967301.0);
    // Held at the top of the 32-bit range; keeping the low 32 bits would have given 5.
    EXPECT_EQ(zep_bas_scn_ival(s), INT32_MAX);
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_INT);
    EXPECT_EQ(zep_bas_scn_rval(s), static_cast<double>(INT64_MAX));
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_INT);
    EXPECT_EQ(zep_bas_scn_rval(s), -static_cast<double>(INT64_MAX));
    EXPECT_EQ(zep_bas_scn_ival(s), INT32_MIN);
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_INT);
    EXPECT_EQ(zep_bas_scn_rval(s), static_cast<double>(INT64_MAX));
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_REAL);
    EXPECT_EQ(zep_bas_scn_rval(s), 12345678901.5);
    EXPECT_EQ(zep_bas_scn_ival(s), INT32_MAX);
    EXPECT_EQ(zep_bas_scn_ntok(s), BAS_SCN_EOF);
    zep_bas_scn_delete(s);
}

TEST_F(Scanner, BadDigitsWarnAndScanningGoesOn) {
    log_file log(core);
    // the digits behind a bad radix are read again as a number of their own
    EXPECT_EQ(tokens(core,
                     "7#1 <4G> -x5 <\x01"
                     "1>"),
              "1:0 1:1 3:@ 1:-5 3:\x01 11");
    // A bad hex digit counts as 0: <4G> becomes 0x40, and the byte 0x01 followed by 1 becomes
    // 0x01. The warnings show the bad byte's code in hex, x47 for G and x78 for x.
    std::string text = log.text();
    EXPECT_NE(text.find("1938: \"Error while scanning: Bad base number 7\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("Bad hexadecimal digit x47"), std::string::npos) << text;
    EXPECT_NE(text.find("Bad digit x78"), std::string::npos) << text;
    EXPECT_NE(text.find("Bad hexadecimal digit x01"), std::string::npos) << text;
}

TEST_F(Scanner, PositionTextAndNulBytes) {
    const char in[] = "  <00410042> (x)";
    bas_scn *s = zep_bas_scn_new(core, in, sizeof in - 1, nullptr, 0);
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_STRING);
    // The position is the offset just behind the opening bracket: "<" is byte 2, so 3, and "(" is
    // byte 13, so 14.
    EXPECT_EQ(zep_bas_scn_cpos(s), 3u);
    EXPECT_EQ(zep_bas_scn_ival(s), 4);
    // Five bytes are compared for a length of 4: the text is also closed with a NUL.
    EXPECT_EQ(std::string(zep_bas_scn_sval(s), 5), std::string("\0A\0B\0", 5));
    ASSERT_EQ(zep_bas_scn_ntok(s), BAS_SCN_STRING);
    EXPECT_EQ(zep_bas_scn_cpos(s), 14u);
    EXPECT_STREQ(zep_bas_scn_sval(s), "x");
    EXPECT_EQ(zep_bas_scn_ntok(s), BAS_SCN_EOF);
    EXPECT_EQ(zep_bas_scn_ntok(s), BAS_SCN_EOF);
    zep_bas_scn_delete(s);
}

TEST_F(Scanner, KeywordCodesMustNotShadowTokenClasses) {
    // A keyword with code 1 could not be told from an integer token, so the table is refused when
    // the scanner is made.
    static const bas_keyword bad[] = {{"one", 1}};
    static const bas_keyword zero[] = {{"nothing", 0}};
    EXPECT_EQ(raised(core, [&] { zep_bas_scn_new(core, "x", 1, bad, 1); }), 1926);
    EXPECT_EQ(raised(core, [&] { zep_bas_scn_new(core, "x", 1, zero, 1); }), 1926);
}

// Every CMap of the installed poppler-data reads to its end without an
// unreadable token.
TEST_F(Scanner, PopplerCMapsScanCleanly) {
    const std::filesystem::path dir = "/usr/share/poppler/cMap";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "poppler-data not installed";
    size_t files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        bas_scn *s = zep_bas_scn_new(core, data.data(), data.size(), nullptr, 0);
        int c, n = 0;
        while ((c = zep_bas_scn_ntok(s)) != BAS_SCN_EOF) {
            ASSERT_NE(c, BAS_SCN_BAD) << e.path() << " at " << zep_bas_scn_cpos(s);
            ++n;
        }
        // the scan stopped at the end of the input, not early
        EXPECT_EQ(s->position, s->end) << e.path();
        EXPECT_GT(n, 0) << e.path();
        zep_bas_scn_delete(s);
        ++files;
    }
    // Keeps the test from passing on a directory that is there but nearly empty.
    EXPECT_GT(files, 100u);
}

}  // namespace
