// RGB values of colours, their CSS keywords, and the gray palettes that fill
// an Indexed colour space whose lookup table is too short.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/bas_logg.h"
#include "engine/zep_rgb.h"
#include "tests/support/zep_test.h"

namespace {

// Checks three parts of the colour code: packing red, green and blue fractions into a 0xRRGGBB
// integer, finding the CSS keyword of such an integer, and filling a palette with gray steps. The
// generated rows drive the keyword test, each value being looked up and its name compared. The
// palette test goes through a test_core, since the filler allocates, logs and raises errors on a
// core. A last test covers getting the core from a handle.
struct web_row {
    int rgb;
    const char *name;
};
const web_row web_table[] = {
#include "generated/engine/zep_rgb_web_table.inc"
};

TEST(RgbValue, ClampsAndTruncates) {
    // The expected values fit a scale of 256, cut to an integer and held to 0-255: 0.5 gives 128
    // (0x80), 1.0 gives 256 and so 0xFF, and 0.00390624, just under 1/256, gives 0. NaN of either
    // sign counts as 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        double r, g, b;
        int rgb;
    } rows[] = {
        {1.0, 0.5, 0.0, 0xFF8000},
        {1.2, -0.1, 0.999, 0xFF00FF},
        {nan, 0.25, nan, 0x004000},
        {-nan, inf, -inf, 0x00FF00},
        {1.0 / 256, 255.0 / 256, 0.00390624, 0x01FF00},
    };
    for (const auto &r : rows) EXPECT_EQ(zep_get_rgb_value(r.r, r.g, r.b), r.rgb) << r.r << " " << r.g << " " << r.b;
}

TEST(RgbWebName, EveryNameRoundTrips) {
    ASSERT_EQ(std::size(web_table), 140u);
    for (size_t i = 0; i < std::size(web_table); ++i) {
        const web_row &w = web_table[i];
        EXPECT_EQ(std::strstr(w.name, "grey"), nullptr);
        // Equal neighbours are allowed, because aqua and cyan share 0x00FFFF.
        if (i) {
            EXPECT_LE(web_table[i - 1].rgb, w.rgb) << w.name;  // the search needs the order
        }
        // the two pairs with one value answer with one name of the pair
        std::string want = std::strcmp(w.name, "aqua") == 0      ? "cyan"
                           : std::strcmp(w.name, "magenta") == 0 ? "fuchsia"
                                                                 : w.name;
        const char *got = zep_get_rgb_webname(w.rgb);
        // A null has to end the test here, as the next line compares got with a std::string.
        ASSERT_NE(got, nullptr) << w.name;
        EXPECT_EQ(got, want);
    }
    struct row {
        int rgb;
        const char *name;
    } rows[] = {{0x00FFFF, "cyan"}, {0xFF00FF, "fuchsia"}, {0x808080, "gray"}, {0x008000, "green"},
                {0x000000, "black"}, {0xFFFFFF, "white"}, {0x123456, nullptr}, {-1, nullptr},
                {0x1000000, nullptr}};
    for (const auto &r : rows) {
        const char *got = zep_get_rgb_webname(r.rgb);
        if (r.name) {
            EXPECT_STREQ(got, r.name);
        } else {
            EXPECT_EQ(got, nullptr) << r.rgb;
        }
    }
}

// hival and the component count come from the file: clamped, and nothing is
// written past the size the caller gave.
TEST(FakeLookupTable, GrayRampsInsideTheTable) {
    test_core tc;
    struct row {
        const char *what;
        int size, offset, n, hival;
        std::vector<int> bytes;
    } rows[] = {
        {"missing second entry", 6, 3, 3, 1, {0, 0, 0, 255, 255, 255}},
        {"ramp", 3, 0, 1, 2, {0, 127, 255}},
        {"hival 0 is white", 3, 0, 3, 0, {255, 255, 255}},
        {"offset inside an entry", 4, 3, 2, 1, {0, 0, 255, 255}},
        {"hival above 255", 3, 0, 1, 300, {0, 1, 2}},
        {"negative hival", 2, 0, 2, -3, {255, 255}},
        {"n 0", 2, 0, 0, 1, {0, 255}},
        {"n 40", 64, 32, 40, 1, std::vector<int>(64, 0)},
        {"short table", 4, 0, 3, 0, {255, 255, 255, 0}},
        {"offset past the table", 3, 9, 1, 255, {0, 0, 0}},
    };
    // Row 7 is "n 40", addressed by index, so a row inserted above it would shift the target. Its
    // upper half is white: with n held to 32, offset 32 is the start of entry 1 of 0-1.
    rows[7].bytes.assign(64, 0);
    std::fill(rows[7].bytes.begin() + 32, rows[7].bytes.end(), 255);
    for (const auto &r : rows) {
        // With hival 2 the entries are 0, 127 and 255, that is i * 255 / 2. An offset inside an
        // entry fills that entry from its start.
        unsigned char *t = zep_fake_lookup_table(tc, r.size, r.offset, r.n, r.hival);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::vector<int>(t, t + r.size), r.bytes) << r.what;
        // The caller owns the table and frees it on the same core.
        zep_bas_free(tc, t);
    }
    EXPECT_EQ(raised(tc, [&] { zep_fake_lookup_table(tc, 0, 0, 1, 1); }), 1926);

    const std::string log = "/tmp/zep_rgb_test_" + std::to_string(getpid()) + ".log";
    zep_bas_set_logg_options(tc, ("header=false flush classes={image 3} filename=" + log).c_str());
    // Nine bytes at three per entry make entries 0-2; offset 3 leaves 1 and 2 to fill.
    zep_bas_free(tc, zep_fake_lookup_table(tc, 9, 3, 3, 2));
    zep_bas_set_logg_options(tc, "disable");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    EXPECT_NE(text.find("\tFilling missing entries 1-2 in Palette for Indexed colorspace with gray values\n"),
              std::string::npos)
        << text;
}

TEST(BasCore, OfTheHandle) {
    ZEP *p = ZEP_new();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(zep_get_bascore(p), nullptr);
    EXPECT_EQ(zep_get_bascore(nullptr), nullptr);
    ZEP_delete(p);
}

}  // namespace
