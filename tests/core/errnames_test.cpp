// Error names against their rows, the typed raise and the assertion macro.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/bas_core.h"
#include "tests/support/zep_test.h"
#include "engine/zep_errnum.h"

// The ZEP_E_ constants have their rows in this block; the first test registers it before looking
// any of them up.
extern "C" const bas_errtab zep_errors;


namespace {

// One expected row: the named constant, its number spelled out as a literal, and how many
// parameters the message takes.
struct name_row {
    int name;
    int number;
    int nparms;
};

TEST(ErrorNames, NamesMapToTheirRows) {
    // The numbers are literals, so renumbering a constant fails here even when its table row has
    // moved along with it.
    const name_row rows[] = {
        {BAS_E_NOMEM, 1000, 2},
        {BAS_E_RECURSIVE, 1001, 0},
        {BAS_E_BAD_FILE_NAME, 1008, 1},
        {BAS_E_OPEN_FILE_READ_ERRNO_MSG, 1009, 4},
        {BAS_E_OPEN_FILE_READ, 1010, 2},
        {BAS_E_OPEN_FILE_WRITE, 1012, 2},
        {BAS_E_OPEN_FILE_WRITE_USED, 1046, 2},
        {BAS_E_WRITE_DATA_ERRNO, 1055, 2},
        {BAS_E_INTR_PAGE_CALLBACK, 1083, 3},
        {BAS_E_INTR_CALLBACK, 1085, 2},
        {BAS_E_INTR_PAGE_TIMEOUT, 1087, 4},
        {BAS_E_INTR_TIMEOUT, 1089, 4},
        {BAS_E_STAT_ERRNO_MSG, 1096, 3},
        {BAS_E_PDF_DATE_ILLEGAL, 1130, 3},
        {BAS_E_OPT_UNKNOWN, 1400, 1},
        {BAS_E_OPT_BAD_KEYWORD, 1414, 2},
        {BAS_E_OPT_PERCENT_TOO_LARGE, 1419, 2},
        {BAS_E_OPT_STRING_TOO_LONG, 1424, 3},
        {BAS_E_OPT_BAD_HANDLE, 1434, 3},
        {BAS_E_OPT_NO_OPENING_BRACE, 1472, 2},
        {BAS_E_LOGGING_ENV_SYNTAX, 1495, 2},
        {BAS_E_UTF16_ESCAPE_RANGE, 1576, 1},
        {BAS_E_ICC_PROFILE_BEEN, 1800, 2},
        {BAS_E_XSTACK_UNDERFLOW, 1902, 0},
        {BAS_E_PRINTF_OVERFLOW, 1909, 0},
        {BAS_E_ASSERT, 1926, 2},
        {BAS_E_STACK_UNDERFLOW, 1928, 1},
        {BAS_E_PS_STACK_UNDERFLOW, 1943, 0},
        {BAS_E_MUTEX_RELEASE, 1963, 4},
        {BAS_E_TEXT, 1967, 1},
        {BAS_E_XSTACK_UNBALANCED, 1969, 2},
        {ZEP_E_UNICAPLANG_OPTION, 8000, 1},
        {ZEP_E_CLONE_UNSUPPORTED, 8008, 0},
        {ZEP_E_DOC_HANDLE, 8100, 1},
        {ZEP_E_PAGE_HANDLE, 8200, 1},
        {ZEP_E_PALETTE_INDEXED_COLORSPACE_IMAGE_WRONG, 8415, 3},
        {ZEP_E_PAGE_ERRNUM, 8600, 4},
        {ZEP_E_WRAPPER, 8900, 3},
    };
    test_core c;
    // Has to come before the loop, which looks up the 8000 numbers as well as the core's own.
    zep_bas_register_errtab(c, BAS_ERRTAB_PRODUCT, &zep_errors);
    for (const name_row &r : rows) {
        EXPECT_EQ(r.name, r.number);
        const bas_error_info *info = zep_bas_get_error_info(c, r.name);
        // ASSERT rather than EXPECT: the next two checks dereference info, so a missing row must
        // end the test.
        ASSERT_NE(info, nullptr) << r.number;
        EXPECT_EQ(info->errnum, r.number);
        EXPECT_EQ(info->nparms, r.nparms) << r.number;
    }
}

TEST(ErrorNames, RaiseFormatsEachParameterType) {
    test_core c;
    std::string msg;
    EXPECT_EQ(raised(c, [&] {
                  // Covers a null, a string, a negative int and a size_t at its largest value. The
                  // null prints as "?" and runs into "file" because this text has no space after
                  // its first parameter; a caller passes the space itself, as in "log ".
                  zep_bas_raise(c, BAS_E_OPEN_FILE_READ_ERRNO_MSG, nullptr, "a.pdf",
                                -13, SIZE_MAX);
              }, &msg),
              1009);
    EXPECT_EQ(msg, "Couldn't open ?file 'a.pdf' for reading (system error code -13: " +
                             std::to_string(SIZE_MAX) + ")");
    // A row without parameters can be raised with the number alone.
    EXPECT_EQ(raised(c, [&] { zep_bas_raise(c, BAS_E_XSTACK_UNDERFLOW); }, &msg), 1902);
    EXPECT_EQ(msg, "Exception stack underflow");
    // numbers are formatted by the core, whatever the process locale says
    const char *old = std::setlocale(LC_ALL, nullptr);
    // Copied before the switch, since a later setlocale call may overwrite the string that the
    // query returned.
    std::string saved = old ? old : "C";
    // German writes a decimal comma, so formatting that followed the locale would give "0,5". On a
    // system without this locale the checks above have already run, and only the rest is skipped.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not available";
    // The number is kept in n so that the locale is restored before any check runs.
    int n = raised(c, [&] { zep_bas_raise(c, 1101, "scale", 0.5); }, &msg);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(n, 1101);
    EXPECT_EQ(msg, "Floating point parameter 'scale' has bad value 0.5 (too close to 0)");
}

TEST(ErrorNames, FileTagIsTheBareModuleName) {
    EXPECT_STREQ(zep_bas_detail::make_file_tag("/src/zep/core/kq_file.cpp").text, "kq_file");
    EXPECT_STREQ(zep_bas_detail::make_file_tag("kq_mt.cpp").text, "kq_mt");
    // The dot belongs to the directory: with no extension on the last component, nothing may be
    // cut at "dir".
    EXPECT_STREQ(zep_bas_detail::make_file_tag("dir.v2/kq_util").text, "kq_util");
    // A backslash separates directories too, on every platform the test runs on.
    EXPECT_STREQ(zep_bas_detail::make_file_tag("a\\b\\kq_time.cpp").text, "kq_time");

    test_core c;
    std::string msg;
    int line = 0;
    EXPECT_EQ(raised(c, [&] {
                  // Does two jobs: it records the line of the assertion below, so the two
                  // statements must stay on adjacent lines, and it makes line non-zero, so that
                  // the asserted condition is false.
                  line = __LINE__ + 1;
                  ZEP_BAS_ASSERT(c, line == 0);
              }, &msg),
              1926);
    EXPECT_EQ(msg, "Internal error: assertion failed in file 'errnames_test', line " +
                             std::to_string(line));
    // line still holds the recorded number, so the condition is true now, and raised gives 0 when
    // nothing was raised.
    EXPECT_EQ(raised(c, [&] { ZEP_BAS_ASSERT(c, line != 0); }), 0);
}

}  // namespace
