// Code sets only the host knows, seen through the exported interface.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/zep_test.h"

namespace {

// glibc's TSCII turns 0x82 into four code points: the result is longer than
// four bytes per input byte.
TEST(HostCodeSet, ConvertToUnicodeFromTscii) {
    iconv_t cd = iconv_open("UTF-16LE", "TSCII");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no TSCII in this iconv";
    iconv_close(cd);
    ZEP *p = ZEP_new();
    ASSERT_NE(p, nullptr);
    int len = 0;
    const char *out = nullptr;
    EXPECT_EQ(raised(p, [&] { out = ZEP_convert_to_unicode(p, "TSCII", "\x82\x82\x82", 3, &len, "outputformat=utf32"); }),
              0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(len, 48);
    std::vector<uint32_t> cps(12);
    std::memcpy(cps.data(), out, 48);
    const uint32_t one[] = {0x0BB8, 0x0BCD, 0x0BB0, 0x0BC0};
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(cps[i], one[i % 4]) << i;
    // an unknown code set is no encoding
    EXPECT_EQ(raised(p, [&] { ZEP_convert_to_unicode(p, "NO-SUCH-SET-9", "a", 1, &len, "errorpolicy=exception"); }),
              1552);
    ZEP_delete(p);
}

}  // namespace
