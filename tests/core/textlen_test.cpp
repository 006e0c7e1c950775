// The length of byte strings that may be UTF-16 with a byte-order mark:
// every case sits in a buffer of its exact size, so that AddressSanitizer
// sees a read past what the caller gave.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_strutil.h"
#include "tests/support/zep_test.h"

namespace {

using TextLen = core_fixture;

std::vector<char> exact(const std::string &bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

TEST_F(TextLen, MeasureStopsAtTheFirstNulPair) {
    using namespace std::string_literals;
    struct {
        std::string bytes;
        size_t want;
    } cases[] = {
        {"ab\0"s, 2},
        {"\xFF\0"s, 1},                                 // no mark: one byte
        {"\xFF\xFE\0\0"s, 2},                           // the mark alone
        {"\xFF\xFE" "a\0b\0\0\0"s, 6},                  // little-endian, NUL unit
        {"\xFE\xFF\0a\0b\0\0"s, 6},                     // big-endian, NUL unit
        {"\xFF\xFE" "a\0b\0\0"s, 6},                    // a unit completed by a NUL, then one NUL
        {"\xFF\xFE" "a\0\0"s, 4},                       // ends in a single NUL after an odd count
        {"\xFE\xFF\0a\x01\0\0"s, 6},                    // the same in big-endian order
        {"\xFF\xFE" "a\0\0\x01\0\0"s, 4},               // never beyond the first NUL pair
    };
    for (const auto &c : cases) {
        auto buf = exact(c.bytes);
        EXPECT_EQ(zep_bas_strlen(buf.data()), c.want) << testing::PrintToString(c.bytes);
        char *copy = zep_bas_strdup_ext(core, buf.data(), 0);
        EXPECT_EQ(std::memcmp(copy, buf.data(), c.want), 0);
        EXPECT_EQ(copy[c.want], 0);
        EXPECT_EQ(copy[c.want + 1], 0);
        zep_bas_free(core, copy);
        copy = zep_bas_strdup_tmp(core, buf.data());
        EXPECT_EQ(std::memcmp(copy, buf.data(), c.want), 0);
        zep_bas_free_tmp(core, copy);
    }
}

// Where the caller gives the length, the measure stays inside it.
TEST_F(TextLen, KnownLengthsBoundTheMeasure) {
    auto mark1 = exact(std::string("\xFF\xFE" "1\0", 4));
    int32_t v = -1;
    EXPECT_EQ(zep_bas_str2integer_ext(core, mark1.data(), 3, 0, 0, &v), 0);
    double d = -1;
    EXPECT_EQ(zep_bas_str2double_ext(core, mark1.data(), 3, BAS_DUP_TEMP, &d), 0);
    auto bom12 = exact(std::string("\xEF\xBB\xBF" "12", 5));  // no terminator at all
    EXPECT_EQ(zep_bas_str2integer_ext(core, bom12.data(), 2, BAS_DUP_DROPBOM, 0, &v), 1);
    EXPECT_EQ(v, 12);
}

// The environment's values are C strings, also after a UTF-16 mark.
TEST_F(TextLen, EnvironmentValuesEndAtTheirNul) {
    // putenv keeps this very buffer, so a read past its NUL shows
    auto entry = exact(std::string("ZEP_TEXTLEN_TEST=\xFF\xFE" "A", 21));
    ASSERT_EQ(putenv(entry.data()), 0);
    const char *value = zep_bas_getenv(core, "ZEP_TEXTLEN_TEST");
    const char *file = zep_bas_getenv_filename(core, "ZEP_TEXTLEN_TEST");
    unsetenv("ZEP_TEXTLEN_TEST");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::memcmp(value, "\xFF\xFE" "A\0\0", 5), 0);
    EXPECT_EQ(std::memcmp(file, "\xFF\xFE" "A\0\0", 5), 0);
    zep_bas_tmlist_cleanup(core);
}

}  // namespace
