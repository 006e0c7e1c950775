// Visual right-to-left text into logical order, and the map from input
// units to the text written.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <random>
#include <string>
#include <vector>

#include "core/bas_util.h"
#include "tests/engine/unicode_support.h"

namespace {

struct bidi_result {
    int length = 0;
    std::u16string text;
    std::vector<int> map;
};

bidi_result logical(ZEP *p, int direction, int flags, const std::u16string &in) {
    bas_us_holder input(zep_bas_us_new(p->core, reinterpret_cast<const uint16_t *>(in.data()), in.size()));
    bas_us_holder output(zep_bas_us_new(p->core, nullptr, 0));
    bidi_result r;
    int *map = nullptr;
    r.length = zep_get_logical_text(p, direction, flags, input.get(), output.get(), &map);
    r.text.assign(reinterpret_cast<const char16_t *>(zep_bas_us_get_cptr(output.get())), zep_bas_us_length(output.get()));
    if (map) r.map.assign(map, map + in.size());
    zep_bas_free(p->core, map);
    return r;
}

bool is_control(char16_t c) {
    return (c & 0xFFFC) == 0x200C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Every input unit but a removed control lands on one output unit that
// holds it or its mirror; every output unit not reached is an inserted mark.
void expect_map_sound(const std::u16string &in, const bidi_result &r) {
    ASSERT_EQ(r.map.size(), in.size());
    ASSERT_EQ(static_cast<size_t>(r.length), r.text.size());
    std::vector<int> reached(r.text.size(), 0);
    for (size_t i = 0; i < in.size(); ++i) {
        const int j = r.map[i];
        if (is_control(in[i])) {
            EXPECT_EQ(j, -1) << i;
            continue;
        }
        ASSERT_GE(j, 0) << i;
        ASSERT_LT(static_cast<size_t>(j), r.text.size()) << i;
        EXPECT_EQ(reached[static_cast<size_t>(j)]++, 0) << "two units on " << j;
        const char16_t o = r.text[static_cast<size_t>(j)];
        EXPECT_TRUE(o == in[i] || (!U16_IS_SURROGATE(in[i]) && o == u_charMirror(in[i])))
            << hex16(in) << " unit " << i;
    }
    for (size_t j = 0; j < r.text.size(); ++j) {
        if (!reached[j]) {
            EXPECT_TRUE(r.text[j] == 0x200E || r.text[j] == 0x200F) << hex16(r.text) << " at " << j;
        }
    }
}

TEST(Bidi, HebrewWord) {
    ZEP *p = ZEP_new();
    ASSERT_NE(p->bidi, nullptr);
    // the visual form of "[shalom]": letters reversed, brackets mirrored
    const std::u16string visual = u"[\u05DD\u05D5\u05DC\u05E9]";
    bidi_result r = logical(p, 2, 0, visual);
    std::u16string letters;
    for (char16_t c : r.text)
        if (c != 0x200E && c != 0x200F) letters += c;
    EXPECT_EQ(hex16(letters), hex16(u"[\u05E9\u05DC\u05D5\u05DD]"));
    // ICU 72 puts a mark on either side; the map follows the text written
    ASSERT_EQ(r.text.size(), 8u);
    EXPECT_EQ(r.map, (std::vector<int>{6, 5, 4, 3, 2, 1}));
    expect_map_sound(visual, r);
    ZEP_delete(p);
}

TEST(Bidi, MapWithMarksAndControls) {
    ZEP *p = ZEP_new();
    // a visual Hebrew word and a number: marks are inserted around the
    // number, so the text grows past the input
    const std::u16string number = u"\u05DD\u05D5\u05DC\u05E9 123";
    bidi_result r = logical(p, 2, 0, number);
    EXPECT_GT(r.text.size(), number.size());
    expect_map_sound(number, r);
    // a control inside is removed: the text shrinks and the control maps nowhere
    const std::u16string control = u"\u05DD\u05D5\u200F\u05DC\u05E9 12";
    r = logical(p, 2, 0, control);
    EXPECT_EQ(r.map[2], -1);
    expect_map_sound(control, r);
    for (int m : r.map) EXPECT_LT(m, r.length);

    // failures are recorded, not raised
    r = logical(p, 2, 0, u"");
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(zep_bas_get_errnum(p->core), 8706);
    EXPECT_NE(std::string(zep_bas_get_errmsg(p->core)).find("ubidi_writeReordered()"), std::string::npos);
    ZEP_delete(p);
}

TEST(Bidi, RandomMixes) {
    ZEP *p = ZEP_new();
    static const std::pair<char32_t, char32_t> pools[] = {
        {0x5D0, 0x5EA}, {0x627, 0x64A}, {'0', '9'},      {0x660, 0x669}, {'a', 'z'},  {' ', ' '},
        {'(', ')'},     {'[', '['},     {']', ']'},      {'<', '>'},     {'.', '.'},  {0x5B0, 0x5B9},
        {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}, {0x10900, 0x10915}, {0x1F600, 0x1F602}};
    std::mt19937 rng(3);
    std::uniform_int_distribution<size_t> pick(0, std::size(pools) - 1);
    for (int round = 0; round < 400; ++round) {
        std::u16string in;
        const size_t n = 1 + static_cast<size_t>(round % 25);
        while (in.size() < n) {
            auto [lo, hi] = pools[pick(rng)];
            char32_t c = std::uniform_int_distribution<char32_t>(lo, hi)(rng);
            if (c > 0xFFFF) {
                in += static_cast<char16_t>(U16_LEAD(c));
                in += static_cast<char16_t>(U16_TRAIL(c));
            } else {
                in += static_cast<char16_t>(c);
            }
        }
        in += u'\u05D0';  // something that is no control
        const int direction = 1 + round % 4;
        const int flags = (round / 4) % 2;
        bidi_result r = logical(p, direction, flags, in);
        SCOPED_TRACE(hex16(in) + " direction " + std::to_string(direction) + " flags " + std::to_string(flags));
        ASSERT_GT(r.length, 0) << zep_bas_get_errmsg(p->core);
        expect_map_sound(in, r);
    }
    ZEP_delete(p);
}

}  // namespace
