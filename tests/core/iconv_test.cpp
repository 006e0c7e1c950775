// Host code-set conversion: UTF-16 without byte-order mark, state reset per
// call, errors set (not raised) for bad and cut-off sequences.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "fonts/fnt_pdffont.h"
#include "core/bas_iconv.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

// Shares one converter record between the tests. Tests open rec for a code set, and conv converts
// with whatever is open.
class Iconv : public core_fixture {
protected:
    bas_mbencoding rec{};
    // Runs after an early ASSERT too, and also for tests that have closed rec themselves or did
    // not open it.
    void TearDown() override { zep_bas_iconv_close(&rec); }

    // converts with rec; "" plus the pending error number on failure
    std::string conv(const std::string &in, int *errnum = nullptr, size_t limit = 0) {
        char *out = nullptr;
        // n goes in as the limit on output bytes, with 0 for no limit, and comes back as the
        // length of the result.
        size_t n = limit;
        int ok = bas_iconv(core, &rec, in.data(), in.size(), &out, &n, 0);
        // Read but not cleared: a test that goes on after a failure has to call
        // zep_bas_init_errnum itself.
        if (errnum) *errnum = zep_bas_get_errnum(core);
        if (!ok) {
            // On failure there is no buffer, hence nothing to free.
            EXPECT_EQ(out, nullptr);
            return "";
        }
        std::string r(out, n);
        zep_bas_free(core, out);
        return r;
    }
};

// Low byte first, whatever the host's byte order: U+20AC becomes AC 20.
std::string u16(std::u16string s) {
    std::string r;
    for (char16_t c : s) {
        r += static_cast<char>(c & 0xFF);
        r += static_cast<char>(c >> 8);
    }
    return r;
}

TEST_F(Iconv, ToUtf16WithoutByteOrderMark) {
    struct row {
        const char *codeset;
        std::string in;
        std::u16string out;
    } rows[] = {
        {"ISO-8859-1", "A\xE9", u"A\u00E9"},
        {"CP1252", "\x80", u"\u20AC"},
        {"SHIFT_JIS", "\x82\xA0" "a", u"\u3042a"},
        {"UTF-8", "\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(zep_bas_iconv_open_utf16(&rec, r.codeset)) << r.codeset;
        // The name is what error messages quote as the codeset. rec gets a pointer to the literal,
        // not a copy.
        rec.name = const_cast<char *>(r.codeset);
        EXPECT_EQ(conv(r.in), u16(r.out)) << r.codeset;
        // rec is opened again in the next round, so the old converter has to go first.
        zep_bas_iconv_close(&rec);
    }
    EXPECT_FALSE(zep_bas_iconv_open_utf16(&rec, "NO-SUCH-CODESET-42"));
}

// A call that ends inside a shift state, finished or failed, must not leave
// it to the next one.
TEST_F(Iconv, EachCallStartsInTheInitialState) {
    ASSERT_TRUE(zep_bas_iconv_open_utf16(&rec, "ISO-2022-JP"));
    rec.name = const_cast<char *>("ISO-2022-JP");
    // The input switches to two-byte characters and does not switch back. If that state stayed,
    // the "AB" of the next call would be read as one character.
    EXPECT_EQ(conv("\x1B$B\x24\x22"), u16(u"\u3042"));
    EXPECT_EQ(conv("AB"), u16(u"AB"));
    int errnum = 0;
    // The last 24 is half of a two-byte character, so the call fails while still shifted; this
    // path must reset the state as well.
    EXPECT_EQ(conv("\x1B$B\x24\x22\x24", &errnum), "");
    EXPECT_EQ(errnum, 1513);
    zep_bas_init_errnum(core);
    EXPECT_EQ(conv("AB"), u16(u"AB"));
}

// glibc's TSCII gives four code points for byte 0x82: more than four bytes
// of output per byte of input.
TEST_F(Iconv, OutputGrowsPastFourBytesPerByte) {
    if (!zep_bas_iconv_open_utf16(&rec, "TSCII")) GTEST_SKIP() << "no TSCII in this iconv";
    rec.name = const_cast<char *>("TSCII");
    // Four units, so one input byte makes eight output bytes and the two-byte input below makes
    // 16.
    const std::u16string one = u"\u0BB8\u0BCD\u0BB0\u0BC0";
    int errnum = 0;
    EXPECT_EQ(conv("\x82\x82", &errnum), u16(one + one));
    EXPECT_EQ(errnum, 0) << zep_bas_get_errmsg(core);
    EXPECT_EQ(conv("\x82\x82\x82", &errnum), u16(one + one + one));
    // a limit stops the growth
    EXPECT_EQ(conv("\x82\x82\x82", &errnum, 4), "");
    EXPECT_EQ(errnum, 1934);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Text string too long (> 4)");
}

TEST_F(Iconv, BadAndCutOffSequencesSetError1513) {
    ASSERT_TRUE(zep_bas_iconv_open_utf16(&rec, "UTF-8"));
    rec.name = const_cast<char *>("UTF-8");
    // The message quotes up to three bytes from the bad one on, so "d" is missing in the first
    // row, and fewer when the input ends. The position counts bytes from 0.
    struct row {
        std::string in;
        const char *msg;
    } rows[] = {
        {"a\xFF" "bcd", "Invalid code sequence '\\xFF\\x62\\x63' at text position 1 for codeset 'UTF-8'"},
        {"ab\xE3\x81", "Invalid code sequence '\\xE3\\x81' at text position 2 for codeset 'UTF-8'"},
    };
    for (const auto &r : rows) {
        int errnum = 0;
        EXPECT_EQ(conv(r.in, &errnum), "");
        EXPECT_EQ(errnum, 1513);
        EXPECT_STREQ(zep_bas_get_errmsg(core), r.msg);
        zep_bas_init_errnum(core);
    }
}

// "abc" takes six bytes in UTF-16: a limit of 5 fails and 6 passes, so the limit is inclusive and
// counts output bytes.
TEST_F(Iconv, LimitAndTemporaryResult) {
    ASSERT_TRUE(zep_bas_iconv_open_utf16(&rec, "ISO-8859-1"));
    rec.name = const_cast<char *>("ISO-8859-1");
    int errnum = 0;
    EXPECT_EQ(conv("abc", &errnum, 5), "");
    EXPECT_EQ(errnum, 1934);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Text string too long (> 5)");
    zep_bas_init_errnum(core);
    EXPECT_EQ(conv("abc", &errnum, 6), u16(u"abc"));

    // a temporary result goes with the core's temporary list
    char *out = nullptr;
    size_t n = 0;
    ASSERT_EQ(bas_iconv(core, &rec, "xy", 2, &out, &n, BAS_ICONV_TEMP), 1);
    EXPECT_EQ(std::string(out, n), u16(u"xy"));
    // Releases the temporary result; out must not be used or freed after this.
    zep_bas_tmlist_cleanup(core);
}

TEST_F(Iconv, FromUtf8) {
    // The process number in the name keeps test runs going on at the same time from sharing a log.
    std::string log = "/tmp/zep_iconv_test_" + std::to_string(getpid()) + ".log";
    zep_bas_set_logg_options(core, ("header=false flush classes={warning 1 convert 3} filename=" + log).c_str());
    struct row {
        const char *codeset;
        std::string in;
        bool ok;
        std::string out;
    } rows[] = {
        {"ISO-8859-1", "A\xC3\xA9", true, "A\xE9"},
        {"UTF-16LE", "A", true, std::string("A\0", 2)},
        {"ISO-8859-1", "\xE2\x82\xAC", false, ""},
        {"NO-SUCH-CODESET-42", "A", false, ""},
        // the shift state is closed at the end: ESC ( B
        {"ISO-2022-JP", "x\xE3\x81\x82", true, "x\x1B$B\x24\x22\x1B(B"},
    };
    for (const auto &r : rows) {
        // Starts at a value no row produces, so the 0 expected on failure must have been written
        // by the call.
        size_t n = 99;
        char *out = bas_iconv_from_utf8(core, r.codeset, r.in.data(), r.in.size(), &n);
        if (r.ok) {
            ASSERT_NE(out, nullptr) << r.codeset;
            EXPECT_EQ(std::string(out, n), r.out) << r.codeset;
        } else {
            EXPECT_EQ(out, nullptr) << r.codeset;
            EXPECT_EQ(n, 0u);
        }
        EXPECT_EQ(zep_bas_get_errnum(core), 0) << "no error stays pending";
        zep_bas_free(core, out);
    }
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    // The text is already in ss, so the file can go before the checks.
    std::remove(log.c_str());
    EXPECT_NE(ss.str().find("\tTry to open iconv for \"NO-SUCH-CODESET-42\"\n"), std::string::npos);
    EXPECT_NE(ss.str().find("\t\tsuccessful opened\n"), std::string::npos);
    EXPECT_NE(ss.str().find("instring"), std::string::npos);
    // The failed conversion leaves no pending error; the log is where its message can be found.
    EXPECT_NE(ss.str().find("[Warning message 1513: \"Invalid code sequence '\\xE2\\x82\\xAC' at text "
                            "position 0 for codeset 'ISO-8859-1'\"]"),
              std::string::npos)
        << ss.str();
}

// File names through a host code set the caller chose; each code set gets
// its own code page, counted from 0xFFFFFF past the nine built-in entries.
TEST_F(Iconv, FileNamesInAHostCodeSet) {
    temp_dir d;
    // On disk the name is the single byte E4; it is opened below through its UTF-8 form C3 A4.
    d.put("\xE4.pdf", "latin");
    zep_bas_set_filename_handling(core, "ISO-8859-15");
    // The handling is the negated code page number. ISO-8859-15 is the first added code set here,
    // so it gets the number right after the built-in entries.
    EXPECT_EQ(core->filenamehandling, -(0xFFFFFF + 9));
    bas_file *f = zep_bas_fopen(core, (d.path + "/\xC3\xA4.pdf").c_str(), "PDF ", nullptr, 0,
                                BAS_FILE_READ | BAS_FOPEN_BINARY);
    ASSERT_NE(f, nullptr) << zep_bas_get_errmsg(core);
    zep_bas_fclose(f);
    // the last document's release rebuilds the encoding stack; the handling
    // stays and opens the code set again
    fnt_pdffont settings;
    zep_fnt_init_pdffont(core, &settings);
    zep_fnt_cleanup_pdffont(&settings, 3);
    EXPECT_EQ(core->filenamehandling, -(0xFFFFFF + 9));
    f = zep_bas_fopen(core, (d.path + "/\xC3\xA4.pdf").c_str(), "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY);
    ASSERT_NE(f, nullptr) << zep_bas_get_errmsg(core);
    zep_bas_fclose(f);
    int cp = 0;
    // The next new code set takes the next number, 10 instead of 9.
    EXPECT_EQ(zep_bas_get_encoding(core, "KOI8-R", &cp, 0), -3);
    EXPECT_EQ(cp, 0xFFFFFF + 10);

    // In ISO-8859-15 the euro sign is A4, so the first row becomes E4 A4. The second has a
    // character that the set lacks, and falls back to UTF-8.
    struct row {
        const char *handling;
        std::string utf8, native;
    } rows[] = {
        {"ISO-8859-15", "\xC3\xA4\xE2\x82\xAC", "\xE4\xA4"},
        // no conversion: the UTF-8 name, without a byte-order mark
        {"ISO-8859-15", "\xEF\xBB\xBF\xE4\xB8\xAD.pdf", "\xE4\xB8\xAD.pdf"},
        {"ISO-2022-JP", "x\xE3\x81\x82", "x\x1B$B\x24\x22\x1B(B"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.utf8);
        zep_bas_set_filename_handling(core, r.handling);
        char *native = zep_bas_get_char_filename(core, r.utf8.c_str());
        EXPECT_EQ(native, r.native);
        // The fallback must not leave the failed conversion's error behind.
        EXPECT_EQ(zep_bas_get_errnum(core), 0);
        zep_bas_free(core, native);
    }
}

}  // namespace
