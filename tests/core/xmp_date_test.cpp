#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "pdfsupport/bas_xmpdate.h"
#include "tests/support/zep_test.h"

namespace {

class XmpDate : public core_fixture {
protected:
    // The input lives in a block of its exact size, so that a read past its
    // terminator is caught by the address sanitizer.
    std::string convert(const std::string &in, int *converted = nullptr) {
        std::vector<char> exact(in.begin(), in.end());
        exact.push_back(0);
        char *out = nullptr;
        int c = zep_bas_xmp_convert_date(core, &out, exact.data(), 0);
        if (converted) *converted = c;
        std::string s = out ? out : "(null)";
        zep_bas_free(core, out);
        return s;
    }
};

TEST_F(XmpDate, Conversions) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"D:20230115103000+01'00'", "2023-01-15T10:30:00+01:00"},
        {"D:20230115103000Z", "2023-01-15T10:30:00+00:00"},
        {"D:20230115103000Z00'00'", "2023-01-15T10:30:00+00:00"},
        {"20230115103000", "2023-01-15T10:30:00+00:00"},
        {"D:2023", "2023-01-01T00:00:00+00:00"},
        {"D:202301", "2023-01-01T00:00:00+00:00"},
        {"D:20230115", "2023-01-15T00:00:00+00:00"},
        {"D:2023011510", "2023-01-15T10:00:00+00:00"},
        {"D:20230115103000-05'30'", "2023-01-15T10:30:00-05:30"},
        {"D:20230115103000+05", "2023-01-15T10:30:00+05:00"},
        {"D:20230115103000+15'00'", "2023-01-15T10:30:00-09:00"},
        {"D:20230115103000-15'00'", "2023-01-15T10:30:00+09:00"},
        {"D:20230115103000+14'30'", "2023-01-15T10:30:00+14:00"},
        {"D:191000115103000", "2000-01-15T10:30:00+00:00"},
        {"D:2023Z", "2023-Z-01T00:00:00+00:00"},
        // cut short: the minutes after the apostrophe are missing, or half there
        {"D:20230115103000+01'", "2023-01-15T10:30:00+01:00"},
        {"D:20230115103000+01'3", "2023-01-15T10:30:00+01:00"},
        {"D:20230115103000+0", "2023-01-15T10:30:00+0:00"},
    };
    for (const auto &c : cases) {
        int converted = -1;
        EXPECT_EQ(convert(c.in, &converted), c.out) << c.in;
        EXPECT_EQ(converted, 1) << c.in;
    }
}

// What is no PDF date comes back as a copy and is flagged as such.
TEST_F(XmpDate, CopiesAreFlagged) {
    const char *copies[] = {
        "2023-01-15T10:30:00+01:00", "D:2023-01-15", "D:20230115 10:30", "1.5", "free text",
        "D:2", "abc",
        // the year 99 x 100 + 999 has five digits: no room in the date form
        "D:99999", "D:999990115103000",
        // byte text that starts like a UTF-16 mark is copied up to its NUL only
        "\xfe\xff+",
    };
    for (const char *in : copies) {
        int converted = -1;
        EXPECT_EQ(convert(in, &converted), in);
        EXPECT_EQ(converted, 0) << in;
    }
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(zep_bas_xmp_convert_date(core, &out, nullptr, 0), 0);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<char *>(1);
    EXPECT_EQ(zep_bas_xmp_convert_date(core, &out, "", 0), 0);
    EXPECT_EQ(out, nullptr);
}

// The xmp class at level 3 traces each step, the normalized offset included.
TEST(XmpDateLog, StepsAtLevelThree) {
    std::string name = "/tmp/zep_xmpdate_test_" + std::to_string(getpid()) + ".log";
    {
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + name + " classes={xmp 3}").c_str());
        char *out = nullptr;
        zep_bas_xmp_convert_date(c, &out, "D:20230115103000+15'00'", 0);
        zep_bas_free(c, out);
    }
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(name.c_str());
    std::string log = ss.str();
    for (const char *line : {"\tconversion of date \"D:20230115103000+15'00'\" required\n",
                             "\tyear string: 2023\n", "\tyear+time string: 2023-01-15T10:30:00\n",
                             "\tUT hour number: 15\n", "\tUT hour number normalized: -9\n",
                             "\tUT date completed: 2023-01-15T10:30:00-09:00\n",
                             "\tconverted date: 2023-01-15T10:30:00-09:00\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
