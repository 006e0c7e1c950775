// The core's formatter: conversions, sink modes, PDF numbers, errors.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/bas_file.h"
#include "core/bas_printf.h"
#include "tests/support/zep_test.h"

namespace {

// Mode 2, as zep_bas_errprintf uses it.
int cut_fmt(bas_core *core, char *buf, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The return value is the length of the whole text, not of the part that fitted: SinkModes
    // gets 10 for ten letters cut into 8 bytes.
    int n = zep_bas_vsnprintf(core, buf, size, format, ap);
    va_end(ap);
    return n;
}

class Printf : public core_fixture {
protected:
    // fmt and pdf both write here, so each call overwrites the last result. Some tests read the
    // buffer directly after a call, also after one that raised, to see what was written before the
    // error.
    char buf[4096];

    // Formats into a large buffer (mode 1); the text.
    template <class... A>
    std::string fmt(const char *format, A... args) {
        zep_bas_snprintf(core, buf, sizeof buf, format, args...);
        return buf;
    }
    template <class... A>
    std::string pdf(const char *format, A... args) {
        // No size is passed: buf goes in as an array, and its own size is the bound, as the
        // five-byte array in SinkModes shows. Only the flag makes this differ from fmt, by
        // switching floating point output to the PDF number rules.
        zep_bas_sprintf(core, BAS_FMT_PDFNUMBER, buf, format, args...);
        return buf;
    }
};

TEST_F(Printf, Conversions) {
    EXPECT_EQ(fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
    EXPECT_EQ(fmt("%5d", -42), "  -42");
    // Both spellings give upper case digits, unlike in C.
    EXPECT_EQ(fmt("%x %X", 255u, 255u), "FF FF");
    EXPECT_EQ(fmt("%lx", 1ul << 40), "10000000000");
    // The smallest long long is built by subtraction because 9223372036854775808 does not fit the
    // type as a literal.
    EXPECT_EQ(fmt("%llu %lld %ld", 18446744073709551615ull, -9223372036854775807ll - 1, -5l),
              "18446744073709551615 -9223372036854775808 -5");
    EXPECT_EQ(fmt("%zu %zx", size_t{12345}, size_t{0xabc}), "12345 ABC");
    EXPECT_EQ(fmt("%o %O", 8u, 63u), "10 77");
    EXPECT_EQ(fmt("%s|%.3s|%6s|%-6s|", static_cast<const char *>(nullptr), "abcdef", "ab", "ab"),
              "(NULL)|abc|    ab|ab    |");
    // In this formatter %a takes text; in C it would be a hexadecimal floating point number.
    EXPECT_EQ(fmt("%a", "copy"), "copy");
    // The 0 flag pads text on the left too, and loses to "-". For %q the width counts the escaped
    // form: "/" becomes the three characters "#2f", so width 4 adds one zero.
    EXPECT_EQ(fmt("%05s|%-05s|%04q", "ab", "ab", "/"), "000ab|ab   |0#2f");
    EXPECT_EQ(fmt("%q", "a/b#c"), "a#2fb#23c");
    EXPECT_EQ(fmt("%q|%7q|%-7q|", "[x]", "a/b", "a/b"), "#5bx#5d|  a#2fb|a#2fb  |");
    // Just the low byte of the argument is written, so 0x162 comes out as 0x62, "b". A width on %c
    // has no effect.
    EXPECT_EQ(fmt("%c%c%5c", 'a', 0x162, 'z'), "abz");
    EXPECT_EQ(fmt("100%%"), "100%");
    // A negative width from an argument means left alignment: -3 acts like "-" with width 3. A
    // negative precision, in the next check, counts as none.
    EXPECT_EQ(fmt("%*d|%-*d|%*d", 4, 7, 3, 7, -3, 7), "   7|7  |7  ");
    EXPECT_EQ(fmt("%.*s|%.*s", 2, "abc", -1, "abc"), "ab|abc");
    EXPECT_EQ(fmt("%.d|%.0d|%.3d", 0, 0, 7), "0||007");  // "." alone: no precision
    EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234)), "0x1234");
    EXPECT_EQ(fmt("%p", static_cast<void *>(nullptr)), "0x0");
    // 1.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: 1.2.
    // Zero padding goes between the sign and the digits, and the sign counts towards the width of
    // 8.
    EXPECT_EQ(fmt("%.2f|%g|%8.3f|%-8.1f|%+.1f|%08.2f", 3.14159, 0.5, 2.5, 1.25, 2.0, -3.5),
              "3.14|0.5|   2.500|1.2     |+2.0|-0003.50");
    // Infinity is written as "nan" as well. In PDF mode both values raise an error instead.
    EXPECT_EQ(fmt("%f %g", NAN, INFINITY), "nan nan");
    EXPECT_EQ(fmt("%.2f", -0.0001), "0.00");
    EXPECT_EQ(fmt("%#.0f|%#g", 3.0, 1.5), "3.|1.50000");
}

// %T and %P render UTF-16 text for the log: without a log record, NUL bytes
// show as blanks (readable0) and control bytes in octal.
TEST_F(Printf, Utf16Text) {
    // Three UTF-16 units, low byte first. There is no terminator, so the argument after the text
    // gives its length in bytes.
    const char text[] = {'A', 0, '\n', 0, '"', 0};
    EXPECT_EQ(fmt("[%T]", text, 6), "[A \\012 \\\" ]");
    EXPECT_EQ(fmt("[%P]", text, 2), "[A ]");
    // A null text must still consume its length argument. If the 4 were left in place, %d would
    // print it instead of 9.
    EXPECT_EQ(fmt("[%T|%d]", static_cast<const char *>(nullptr), 4, 9), "[(NULL)|9]");
    EXPECT_EQ(core->priv->tm_count, 0);  // the renderings are freed at once
}

// Integer conversions agree with the C library (whose %x is lower case, ours
// upper case). Left out: the flags " " and "#", which this formatter does not
// apply to integers, and "." without digits, which here means no precision.
TEST_F(Printf, IntegersMatchCLibrary) {
    // The seed is fixed, so a failing combination comes back on the next run.
    std::mt19937_64 rng(20261214);
    const char *convs[] = {"d", "u", "x", "X", "ld", "lu", "lx", "lld", "llu", "llX", "zu", "zx"};
    // Plain random 64-bit numbers would hardly ever hit the edges, so zero, small values, the
    // smallest int and the top of the range get their own cases. INT32_MIN is sign-extended by the
    // cast, so it is the same negative number at 32 and at 64 bits.
    auto value = [&]() -> uint64_t {
        switch (rng() % 6) {
        case 0: return 0;
        case 1: return rng() % 100;
        case 2: return static_cast<uint64_t>(INT32_MIN);
        case 3: return UINT64_MAX - rng() % 3;
        case 4: return rng() & 0xFFFFFFFF;
        default: return rng();
        }
    };
    for (int iter = 0; iter < 50000; ++iter) {
        std::string fmtspec = "%";
        if (rng() % 3 == 0) fmtspec += "-";
        if (rng() % 3 == 0) fmtspec += "+";
        if (rng() % 3 == 0) fmtspec += "0";
        if (rng() % 2) fmtspec += std::to_string(rng() % 40);
        if (rng() % 3 == 0)
            fmtspec += "." + std::to_string(rng() % 30);
        const char *conv = convs[rng() % (sizeof convs / sizeof *convs)];
        fmtspec += conv;
        std::string cfmtspec = fmtspec;
        // Only the C library's copy of the format changes, as our %x already writes upper case.
        if (cfmtspec.back() == 'x') cfmtspec.back() = 'X';
        uint64_t v = value();
        char want[256];
        // What precedes the last letter is the length modifier: "llX" gives "ll", "d" gives an
        // empty string.
        std::string lm(conv, std::strlen(conv) - 1);
        // A variadic call does not convert its arguments to what the format expects, so each
        // length modifier needs a branch that passes the matching width. The text from fmt is left
        // in buf for the comparison below.
        if (lm.empty()) {
            std::snprintf(want, sizeof want, cfmtspec.c_str(), static_cast<unsigned>(v));
            fmt(fmtspec.c_str(), static_cast<unsigned>(v));
        } else if (lm == "z") {
            std::snprintf(want, sizeof want, cfmtspec.c_str(), static_cast<size_t>(v));
            fmt(fmtspec.c_str(), static_cast<size_t>(v));
        } else if (lm == "l") {
            std::snprintf(want, sizeof want, cfmtspec.c_str(), static_cast<unsigned long>(v));
            fmt(fmtspec.c_str(), static_cast<unsigned long>(v));
        } else {
            std::snprintf(want, sizeof want, cfmtspec.c_str(), static_cast<unsigned long long>(v));
            fmt(fmtspec.c_str(), static_cast<unsigned long long>(v));
        }
        // The message shows the full 64-bit value; for formats without a length modifier only its
        // low 32 bits were printed.
        ASSERT_STREQ(buf, want) << fmtspec << " of " << v;
    }
}

// Floating point for text agrees with the C library in the C locale.
TEST_F(Printf, DoublesMatchCLibrary) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(-10, 10);
    for (int iter = 0; iter < 20000; ++iter) {
        // The remainder is made an int before 15 is subtracted, since in unsigned arithmetic a
        // negative exponent would wrap. Exponents run from -15 to 14.
        double v = mant(rng) * std::pow(10.0, static_cast<int>(rng() % 30) - 15);
        std::string fmtspec = "%";
        if (rng() % 4 == 0) fmtspec += "-";
        if (rng() % 4 == 0) fmtspec += "+";
        if (rng() % 4 == 0) fmtspec += "0";
        if (rng() % 4 == 0) fmtspec += " ";
        if (rng() % 2) fmtspec += std::to_string(rng() % 30);
        if (rng() % 2) fmtspec += "." + std::to_string(rng() % 20);
        fmtspec += rng() % 2 ? "f" : "g";
        char want[512];
        std::snprintf(want, sizeof want, fmtspec.c_str(), v);
        fmt(fmtspec.c_str(), v);
        // the C library writes negative zero; we do not
        std::string w = want;
        // A minus sign without any nonzero digit, such as "-0.00", marks a negative zero. The case
        // is skipped rather than patched, because dropping the sign would also shift the padding.
        size_t minus = w.find('-');
        if (minus != std::string::npos && w.find_first_of("123456789") == std::string::npos)
            continue;
        ASSERT_STREQ(buf, want) << fmtspec << " of " << v;
    }
}

TEST_F(Printf, TestRunRounding) {
    core->qhxrun = 1;
    EXPECT_EQ(fmt("%f", 0.1), "0.1");
    EXPECT_EQ(fmt("%.2f", 0.125), "0.13");
    EXPECT_EQ(fmt("%.2f", -0.125), "-0.13");
    EXPECT_EQ(fmt("%.2f", -0.0001), "0.00");
    EXPECT_EQ(fmt("%8.2f", 0.125), "    0.12");  // only exactly "%.Nf" rounds first
    // qhxrun is cleared first so that the next result comes from roundfloat alone: twelve decimals
    // instead of six.
    core->qhxrun = 0;
    core->roundfloat = 1;
    EXPECT_EQ(fmt("%f", 1.0 / 3), "0.333333333333");
}

// One row of the table below: version is stored in core->compatibility before value is formatted.
struct pdf_case {
    int version;
    const char *format;
    double value;
    const char *want;
};

TEST_F(Printf, PdfNumbers) {
    // The rows come in groups around a limit. Six significant digits turn 1234.56789 into 1234.57.
    // With explicit decimals a small nonzero value is lifted to the last place, so 0.003 at "%.2f"
    // gives 0.01, but "%.0f" rounds normally. At 140 the smallest value kept is larger, and
    // 40000.6 loses its decimals, while 150 keeps them.
    const pdf_case cases[] = {
        {200, "%f", 0, "0"},
        {200, "%f", 1e-7, "0"},
        {200, "%f", -1e-7, "0"},
        {200, "%f", 5e-6, "0.000005"},
        {200, "%f", 1e-6, "0.000001"},
        {140, "%f", 1.4e-5, "0"},
        {140, "%f", 1.6e-5, "0.000016"},
        {200, "%f", 123456.789, "123457"},
        {200, "%f", -0.5, "-0.5"},
        {200, "%f", 3.5, "3.5"},
        {200, "%f", 2.0, "2"},
        {200, "%g", 0.333333333, "0.333333"},
        {200, "%f", 1234.56789, "1234.57"},
        {200, "%f", 99999.96, "100000"},
        {200, "%f", 0.9999999, "1"},
        {140, "%f", 40000.6, "40001"},
        {140, "%f", -32767.2, "-32767"},
        {150, "%f", 40000.6, "40000.6"},
        {200, "%.2f", 0.003, "0.01"},
        {200, "%.2f", 0.01, "0.01"},
        {200, "%.2f", 0.015, "0.02"},
        {200, "%.0f", 0.7, "1"},
        {200, "%.0f", 0.4, "0"},
        {200, "%.0f", -0.4, "0"},
        {200, "%.0f", -0.7, "-1"},
        {200, "%.12f", 0.1234567890123, "0.123456789012"},
        {200, "%.3f", 12345.6789, "12345.7"},
        {200, "%12.2f", 1.5, "1.5"},  // width ignored
        {200, "%f", 2147483647.0, "2147483647"},
    };
    for (const auto &c : cases) {
        core->compatibility = c.version;
        EXPECT_EQ(pdf(c.format, c.value), c.want) << c.format << " of " << c.value << " at " << c.version;
    }
    core->compatibility = 200;
    // The flag changes floating point fields; integers, text and literal characters pass through
    // as usual.
    EXPECT_EQ(pdf("[%d %f %s]", 3, 0.25, "x"), "[3 0.25 x]");
}

// Any PDF number reads back within half a unit of its last digit and has at
// most six digits, counting integer digits only from 1 on (more integer
// digits leave no decimals); no exponent, no trailing zero or point.
TEST_F(Printf, PdfNumbersReadBack) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int iter = 0; iter < 20000; ++iter) {
        // Exponents run from -5 to 6, so magnitudes stay below a million, far from the value that
        // raises the too-large error.
        double v = unit(rng) * std::pow(10.0, static_cast<int>(rng() % 12) - 5);
        if (rng() % 2) v = -v;
        std::string out = pdf("%f", v);
        ASSERT_EQ(out.find_first_not_of("-.0123456789"), std::string::npos) << out;
        ASSERT_NE(out.back(), '.') << out;
        size_t point = out.find('.');
        int decimals = 0;
        if (point != std::string::npos) {
            // The check applies only after a point, since a whole number such as 100 may end in
            // zero.
            ASSERT_NE(out.back(), '0') << out;
            decimals = static_cast<int>(out.size() - point - 1);
        }
        double a = std::fabs(v);
        if (a < 1e-6) {
            ASSERT_EQ(out, "0");
            continue;
        }
        if (a <= 1e-6 * (1 + 1e-12)) continue;  // the smallest-number rule
        double back = std::strtod(out.c_str(), nullptr);
        // For "1234.57" there are two decimals, so the error may be at most 0.005. The last factor
        // absorbs the rounding of this calculation itself.
        ASSERT_LE(std::fabs(back - v), 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9)) << v << " -> " << out;
        // The digits are counted on the printed number, because rounding can add one: 999.9999
        // prints as 1000 and has four. For 1234.57 the logarithm's floor is 3, giving four integer
        // digits and room for two decimals.
        int intdigits = a < 1 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(back)))) + 1;
        ASSERT_LE(decimals, std::max(0, 6 - intdigits)) << v << " -> " << out;
    }
}

TEST_F(Printf, Errors) {
    std::string msg;
    // The z modifier works with u and x, as Conversions shows, but not with d.
    EXPECT_EQ(raised(core, [&] { fmt("%zd", size_t{1}); }, &msg), 1908);
    EXPECT_EQ(msg, "Unknown printf format '%zd'");
    EXPECT_EQ(raised(core, [&] { fmt("%lo", 1ul); }), 1908);
    EXPECT_EQ(raised(core, [&] { fmt("%hd", 1); }), 1908);
    EXPECT_EQ(raised(core, [&] { fmt("x %y z"); }, &msg), 1908);
    EXPECT_EQ(msg, "Unknown printf format '%y'");
    // Unprintable bytes appear in the message as octal without leading zeros, so 0x01 is \1 here,
    // while %T writes three digits.
    EXPECT_EQ(raised(core, [&] { fmt("%\x01"); }, &msg), 1908);
    EXPECT_EQ(msg, "Unknown printf format '%\\1'");
    EXPECT_EQ(raised(core, [&] { fmt("%\x1B\xC3"); }, &msg), 1908);
    EXPECT_EQ(msg, "Unknown printf format '%\\33\\303'");
    EXPECT_EQ(raised(core, [&] { fmt("%"); }), 1908);
    // widths stay bounded, also when they come from an argument
    EXPECT_EQ(fmt("%1024d", 1).size(), 1024u);
    // Filling the buffer first proves that the "ab" and its terminator come from the failing call.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(raised(core, [&] { fmt("ab%1025d", 1); }), 1908);
    EXPECT_STREQ(buf, "ab");
    // The number exceeds 64 bits, so the width must be caught while its digits are read and not
    // wrap round to a small one.
    EXPECT_EQ(raised(core, [&] { fmt("%99999999999999999999d", 1); }), 1908);
    EXPECT_EQ(raised(core, [&] { fmt("%*d", 5000, 1); }), 1908);
    // A negative width is turned positive for left alignment, but INT32_MIN has no positive
    // counterpart in an int, so it needs its own check.
    EXPECT_EQ(raised(core, [&] { fmt("%*d", INT32_MIN, 1); }), 1908);
    EXPECT_EQ(raised(core, [&] { fmt("%.2000d", 1); }), 1908);
    EXPECT_EQ(raised(core, [&] { pdf("%.2000d", 1); }), 1908);
    // A precision on text can only shorten it, so the bound on numeric fields does not apply.
    EXPECT_EQ(fmt("%.5000s", "long precision bounds text only"), "long precision bounds text only");

    EXPECT_EQ(raised(core, [&] { pdf("%f", NAN); }, &msg), 1907);
    EXPECT_EQ(raised(core, [&] { pdf("%f", -INFINITY); }), 1907);
    // The message gives the magnitude without the sign.
    EXPECT_EQ(raised(core, [&] { pdf("%f", -1e10); }, &msg), 1906);
    EXPECT_EQ(msg, "Floating point number 10000000000.000000 too large for PDF");
    EXPECT_EQ(raised(core, [&] { pdf("%.13f", 1.0); }, &msg), 1905);
    EXPECT_EQ(msg, "Number precision 13 too large (> 12)");
    // "%f" without a precision takes its digits from floatdigits, which falls under the same limit
    // of 12.
    core->floatdigits = 20;
    EXPECT_EQ(raised(core, [&] { pdf("%f", 1.0); }), 1905);
}

TEST_F(Printf, SinkModes) {
    char small[8];
    // mode 2 cuts and goes on; the buffer is always terminated
    int n = cut_fmt(core, small, sizeof small, "abcdefghij");
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(n, 10);
    // Six letters leave room for one more character, so the number is cut after its first digit.
    // In mode 1 a piece that does not fit is left out whole.
    cut_fmt(core, small, sizeof small, "%s%d", "abcdef", 12345);
    EXPECT_STREQ(small, "abcdef1");

    // mode 1 raises; what was written before stays
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(raised(core, [&] { zep_bas_snprintf(core, small, sizeof small, "abcdefghij"); }), 1909);
    EXPECT_STREQ(small, "");
    // "abc" fits, but "defgh" would make eight characters and leave no byte for the terminator.
    EXPECT_EQ(raised(core, [&] { zep_bas_snprintf(core, small, sizeof small, "%s%s", "abc", "defgh"); }), 1909);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(raised(core, [&] { zep_bas_snprintf(core, small, sizeof small, "ab%6d", 1); }), 1909);
    EXPECT_STREQ(small, "ab");  // a padded field is one piece
    EXPECT_EQ(raised(core, [&] { zep_bas_snprintf(core, small, sizeof small, "ab%q", "a//"); }), 1909);
    EXPECT_STREQ(small, "aba#2f");  // a %q text is written piece by piece
    // Seven characters and the terminator fill the eight bytes exactly, the longest text that does
    // not raise.
    EXPECT_EQ(zep_bas_snprintf(core, small, sizeof small, "abcdefg"), 7);

    // the array is the bound of the "unbounded" mode
    char arr[5];
    EXPECT_EQ(raised(core, [&] { zep_bas_sprintf(core, 0, arr, "%d", 123456); }), 1909);
    EXPECT_EQ(zep_bas_sprintf(core, 0, arr, "%d", 1234), 4);
    EXPECT_STREQ(arr, "1234");
    // A single byte has room for the terminator alone, yet the full length is still returned.
    char zero[1];
    EXPECT_EQ(cut_fmt(core, zero, 1, "abc"), 3);
    EXPECT_STREQ(zero, "");
}

TEST_F(Printf, FileSink) {
    bas_file *f = zep_bas_fopen_membuf(core, "mem", 0);
    std::string want;
    for (int i = 0; i < 500; ++i) {
        zep_bas_fprintf(core, f, "<g i=\"%d\" x=\"%s\"/>%q\n", i, "abc", "/n");
        want += "<g i=\"" + std::to_string(i) + "\" x=\"abc\"/>#2fn\n";
    }
    // These pieces are much longer than those in the loop, and the width of 1000 is still below
    // the limit of 1024.
    std::string big(3000, 'z');
    zep_bas_fprintf(core, f, "%s|%1000d", big.c_str(), 5);
    want += big + "|" + std::string(999, ' ') + "5";
    // The length comes from the two pointers, so the data needs no terminator. The contents are
    // reached through f and are therefore compared before it is closed.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->data), static_cast<size_t>(f->end - f->data)), want);
    zep_bas_fclose(f);
}

// A host application may run under a locale whose decimal point is a comma;
// our numbers keep the point.
TEST_F(Printf, LocaleIndependent) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/zep_locale_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The directory carries the locale's name because setlocale looks for that name under LOCPATH.
    std::string out = std::string(dir) + "/de_DE.UTF-8";
    std::string cmd = "localedef -i de_DE -f UTF-8 " + out + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    const char *old = std::getenv("LOCPATH");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("LOCPATH", dir, 1);
    const char *set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Whether setlocale succeeds decides the skip; the exit code of localedef is only reported.
    // GTEST_SKIP returns from the test, so the directory and the environment are put back first.
    if (!set) {
        std::system(("rm -rf " + std::string(dir)).c_str());
        if (old) setenv("LOCPATH", saved.c_str(), 1); else unsetenv("LOCPATH");
        GTEST_SKIP() << "the de_DE.UTF-8 locale cannot be made here (localedef rc " << rc << ")";
    }
    char host[32];
    std::snprintf(host, sizeof host, "%.2f", 1.5);
    std::string ours = fmt("%.2f %g %f", 1.5, 2.25, 0.5);
    std::string pdfnum = pdf("%f", 1.5);
    // The locale belongs to the whole process, and other tests compare with the C library's point.
    // The results are therefore collected first and checked after everything is restored.
    std::setlocale(LC_ALL, "C");
    if (old) setenv("LOCPATH", saved.c_str(), 1); else unsetenv("LOCPATH");
    std::system(("rm -rf " + std::string(dir)).c_str());
    EXPECT_STREQ(host, "1,50");  // the locale is in force
    EXPECT_EQ(ours, "1.50 2.25 0.500000");
    EXPECT_EQ(pdfnum, "1.5");
}

}  // namespace
