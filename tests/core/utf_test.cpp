// UTF primitives: the UTF-8 check and its message, the stream converters
// (with ICU as the oracle over every scalar value), single characters and
// the character check.
#include <unicode/ustring.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_utf.h"
#include "tests/support/zep_test.h"

namespace {

using Utf = core_fixture;

// Taking ints spares a cast for each value above 0x7F, and zero bytes are kept. It also avoids
// string literals, where a hex escape would swallow any hex digits that follow it.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Every scalar value, encoded by ICU.
struct all_scalars {
    // The three vectors hold the same 1112064 characters in the same order: 0x110000 code points
    // less the 0x800 surrogates. U+0000 is among them, so lengths must be passed explicitly and
    // never found by a terminator.
    std::vector<UChar32> utf32;
    std::vector<UChar> utf16;
    std::string utf8;
    all_scalars() {
        for (UChar32 c = 0; c <= 0x10FFFF; ++c)
            if (c < 0xD800 || c > 0xDFFF) utf32.push_back(c);
        UErrorCode ec = U_ZERO_ERROR;
        int32_t n16 = 0;
        // Two units per character is the worst case. The later resize to the length ICU reports
        // matters, because the tests use these sizes as the exact expected output lengths.
        utf16.resize(utf32.size() * 2);
        u_strFromUTF32(utf16.data(), static_cast<int32_t>(utf16.size()), &n16, utf32.data(),
                       static_cast<int32_t>(utf32.size()), &ec);
        EXPECT_TRUE(U_SUCCESS(ec));
        utf16.resize(static_cast<size_t>(n16));
        int32_t n8 = 0;
        utf8.resize(utf32.size() * 4);
        // ICU functions do nothing when the status passed in is already a failure, so each call
        // starts from a clear one.
        ec = U_ZERO_ERROR;
        u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &n8, utf16.data(), n16, &ec);
        EXPECT_TRUE(U_SUCCESS(ec));
        utf8.resize(static_cast<size_t>(n8));
    }
};

TEST_F(Utf, RoundTripOfEveryScalarAgreesWithIcu) {
    all_scalars all;
    const auto *s8 = reinterpret_cast<const uint8_t *>(all.utf8.data());
    const uint8_t *src = s8;

    // The target has exactly the expected size: one unit too many would end in an error for lack
    // of room, one too few would show in the end pointer.
    std::vector<uint16_t> u16(all.utf16.size());
    uint16_t *t16 = u16.data();
    ASSERT_EQ(bas_convertUTF8toUTF16(&src, s8 + all.utf8.size(), &t16, t16 + u16.size()), 0);
    EXPECT_EQ(src, s8 + all.utf8.size());
    EXPECT_EQ(t16, u16.data() + u16.size());
    EXPECT_EQ(0, std::memcmp(u16.data(), all.utf16.data(), u16.size() * 2));

    std::vector<uint32_t> u32(all.utf32.size());
    uint32_t *t32 = u32.data();
    // The converters advance the source pointer, so it is set back to the start before the second
    // run.
    src = s8;
    ASSERT_EQ(bas_convertUTF8toUTF32(&src, s8 + all.utf8.size(), &t32, t32 + u32.size()), 0);
    EXPECT_EQ(t32, u32.data() + u32.size());
    EXPECT_EQ(0, std::memcmp(u32.data(), all.utf32.data(), u32.size() * 4));

    std::string back(all.utf8.size(), '\0');
    auto *b = reinterpret_cast<uint8_t *>(back.data());
    uint8_t *t8 = b;
    const uint16_t *s16 = u16.data();
    // The input is the converter's own UTF-16 output, already proved equal to ICU's, so this
    // closes the round trip.
    ASSERT_EQ(bas_convertUTF16toUTF8(&s16, s16 + u16.size(), &t8, b + back.size()), 0);
    EXPECT_EQ(t8, b + back.size());
    EXPECT_EQ(back, all.utf8);

    // the check accepts all of it and the single-character functions agree
    int multi = 0;
    EXPECT_EQ(zep_bas_islegal_utf8string(core, all.utf8.data(), static_cast<int>(all.utf8.size()),
                                         &multi),
              1);
    EXPECT_EQ(multi, 1);
    int count = static_cast<int>(u16.size());
    size_t k = 0;
    // The function moves i to the last unit it consumed, and the loop's increment then steps to
    // the next character. So i counts units while k counts characters.
    for (int i = 0; i < count; ++i, ++k) {
        int cp = zep_bas_char16_to_char32(core, u16.data(), &i, count, 1);
        ASSERT_EQ(cp, all.utf32[k]);
        uint16_t pair[2];
        int n = zep_bas_char32_to_char16(core, cp, pair, 1);
        // After a character i stands on its last unit, so its first is at i + 1 - n. For a pair in
        // units 5 and 6, i is 6 and n is 2, which gives 5.
        ASSERT_EQ(
            0, std::memcmp(pair, &u16[static_cast<size_t>(i + 1 - n)], 2 * static_cast<size_t>(n)));
    }
    // Together with the comparison in the loop this shows that no character was skipped or read
    // twice.
    EXPECT_EQ(k, all.utf32.size());
}

// Boundaries of the well-formed byte sequences table of the Unicode Standard;
// the three-byte forms of surrogates pass by decision.
TEST_F(Utf, CheckBoundaries) {
    struct row {
        std::string seq;
        int legal;
    };
    // The second byte's range depends on the first. E0 9F BF would decode to U+07FF, which DF BF
    // already encodes, so E0 needs at least A0. In the same way F0 needs at least 90, and F4
    // allows at most 8F because F4 90 80 80 would be U+110000.
    const row rows[] = {
        {bytes({0x7F}), 1},
        {bytes({0x80}), 0},
        {bytes({0xBF}), 0},
        {bytes({0xC0, 0x80}), 0},
        {bytes({0xC1, 0xBF}), 0},
        {bytes({0xC2, 0x80}), 1},
        {bytes({0xC2, 0x7F}), 0},
        {bytes({0xC2, 0xC0}), 0},
        {bytes({0xDF, 0xBF}), 1},
        {bytes({0xE0, 0x9F, 0xBF}), 0},
        {bytes({0xE0, 0xA0, 0x80}), 1},
        {bytes({0xE0, 0xA0, 0x7F}), 0},
        {bytes({0xE1, 0x80, 0x80}), 1},
        {bytes({0xEC, 0xBF, 0xBF}), 1},
        {bytes({0xED, 0x9F, 0xBF}), 1},
        {bytes({0xED, 0xA0, 0x80}), 1},
        {bytes({0xED, 0xBF, 0xBF}), 1},
        {bytes({0xEE, 0x80, 0x80}), 1},
        {bytes({0xEF, 0xBF, 0xBF}), 1},
        {bytes({0xF0, 0x8F, 0xBF, 0xBF}), 0},
        {bytes({0xF0, 0x90, 0x80, 0x80}), 1},
        {bytes({0xF3, 0xBF, 0xBF, 0xBF}), 1},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 1},
        {bytes({0xF4, 0x90, 0x80, 0x80}), 0},
        {bytes({0xF5, 0x80, 0x80, 0x80}), 0},
        {bytes({0xFF}), 0},
        {bytes({0xE2, 0x82}), 0},
        {bytes({0xF0, 0x90, 0x80}), 0},
    };
    for (const row &r : rows) {
        int multi = 0;
        EXPECT_EQ(zep_bas_islegal_utf8string_ext(core, r.seq.data(), static_cast<int>(r.seq.size()),
                                                 &multi, 0),
                  r.legal)
            << testing::PrintToString(r.seq);
        // The flag reports multi-byte characters in legal text only: it stays 0 for the single
        // byte 7F and for every rejected row.
        EXPECT_EQ(multi, r.legal && r.seq.size() > 1 ? 1 : 0);
    }
}

TEST_F(Utf, CheckMessage) {
    struct row {
        std::string text;
        const char *msg;
    };
    // The message lists at most four bytes from the fault on, and dots follow if the text goes on.
    // Bytes that can't be printed appear as a dot, so C3 28 is shown as ".(" inside the
    // parentheses.
    const row rows[] = {
        {bytes({0x61, 0xC3, 0x28}), "Invalid UTF-8 sequence \\xC3\\x28 (.() at byte index 1"},
        {bytes({0x41, 0xE0, 0x80, 0x41, 0x42, 0x43}),
         "Invalid UTF-8 sequence \\xE0\\x80\\x41\\x42... (..AB...) at byte index 1"},
        {bytes({0x41, 0x42, 0xFF}), "Invalid UTF-8 sequence \\xFF (.) at byte index 2"},
    };
    for (const row &r : rows) {
        zep_bas_init_errnum(core);
        // Length 0 makes the function find the end by the terminator, which c_str provides. The
        // flag pointer may be null.
        EXPECT_EQ(zep_bas_islegal_utf8string(core, r.text.c_str(), 0, nullptr), 0);
        EXPECT_EQ(zep_bas_get_errnum(core), 1507);
        EXPECT_STREQ(zep_bas_get_errmsg(core), r.msg);
    }
    // quiet check records nothing; a non-positive length counts as well formed
    zep_bas_init_errnum(core);
    EXPECT_EQ(zep_bas_islegal_utf8string_ext(core, "\xFF", 1, nullptr, 0), 0);
    EXPECT_EQ(zep_bas_get_errnum(core), 0);
    // The byte FF would fail if it were looked at; the negative length means that it isn't.
    EXPECT_EQ(zep_bas_islegal_utf8string(core, "\xFF", -1, nullptr), 1);
}

TEST_F(Utf, ConverterStopsWhereTheFaultIs) {
    // surrogate: UTF-16 rejects at the last byte, UTF-32 writes it
    std::string sur = bytes({0x41, 0xED, 0xA0, 0x80});
    const auto *s = reinterpret_cast<const uint8_t *>(sur.data());
    const uint8_t *p = s;
    uint16_t u16[8];
    uint16_t *t = u16;
    // The source stops at index 3, the last byte of the surrogate, and not at its start as in the
    // overlong row below. Only the A before it has been written.
    EXPECT_EQ(bas_convertUTF8toUTF16(&p, s + sur.size(), &t, u16 + 8), 3);
    EXPECT_EQ(p - s, 3);
    EXPECT_EQ(t - u16, 1);
    uint32_t u32[8];
    uint32_t *t32 = u32;
    p = s;
    EXPECT_EQ(bas_convertUTF8toUTF32(&p, s + sur.size(), &t32, u32 + 8), 0);
    EXPECT_EQ(u32[1], 0xD800u);

    // The results are 0 for all converted, 1 for a source that ends inside a character, 2 for a
    // full target and 3 for an illegal sequence. In these failing rows both pointers stay before
    // the character at fault, so stop and written are 1, for the leading A.
    struct row {
        std::string in;
        int cap;
        int result;
        long stop;
        long written;
    };
    const row rows[] = {
        {bytes({0x41, 0xE2, 0x82}), 8, 1, 1, 1},              // cut off by the end
        {bytes({0x41, 0xC0, 0x80}), 8, 3, 1, 1},              // overlong
        {bytes({0x41, 0xF0, 0x9F, 0x98, 0x80}), 2, 2, 1, 1},  // no room for the pair
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 2, 0, 4, 2},        // U+10FFFF
    };
    for (const row &r : rows) {
        s = reinterpret_cast<const uint8_t *>(r.in.data());
        p = s;
        t = u16;
        // The row's cap sets the end of the target, not the array's size. With cap 2 the A leaves
        // one unit, and the emoji needs two, so no half pair is written.
        EXPECT_EQ(bas_convertUTF8toUTF16(&p, s + r.in.size(), &t, u16 + r.cap), r.result);
        EXPECT_EQ(p - s, r.stop);
        EXPECT_EQ(t - u16, r.written);
    }
    // These units are left over from the last row, so that row must stay last: U+10FFFF less
    // 0x10000 is 0xFFFFF, ten set bits for each half.
    EXPECT_EQ(u16[0], 0xDBFF);
    EXPECT_EQ(u16[1], 0xDFFF);
}

TEST_F(Utf, Utf16ToUtf8Surrogates) {
    uint8_t out[16];
    struct row {
        std::vector<uint16_t> in;
        int result;
        long stop;
        std::string written;
    };
    // A high surrogate is an error if a unit that isn't a low one follows, but at the very end of
    // the input it is written as three bytes. A low surrogate without a high one is always
    // refused. In both errors the source stops on the surrogate.
    const row rows[] = {
        {{0x41, 0xD800, 0x41}, 3, 1, "A"},
        {{0x41, 0xDC00}, 3, 1, "A"},
        {{0x41, 0xD800}, 0, 2, bytes({0x41, 0xED, 0xA0, 0x80})},
        {{0xD83D, 0xDE00}, 0, 2, bytes({0xF0, 0x9F, 0x98, 0x80})},
    };
    for (const row &r : rows) {
        const uint16_t *p = r.in.data();
        uint8_t *t = out;
        EXPECT_EQ(bas_convertUTF16toUTF8(&p, p + r.in.size(), &t, out + sizeof out), r.result);
        EXPECT_EQ(p - r.in.data(), r.stop);
        // Only the part up to t is compared, as out still holds bytes of earlier rows behind it.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(t - out)),
                  r.written);
    }
    // a three-byte character that does not fit stays unconverted
    const uint16_t euro[] = {0x41, 0x20AC};
    const uint16_t *p = euro;
    uint8_t *t = out;
    // Of the three bytes of room the A takes one, and the euro sign needs three, so the result is
    // 2 and both pointers stay in front of it.
    EXPECT_EQ(bas_convertUTF16toUTF8(&p, euro + 2, &t, out + 3), 2);
    EXPECT_EQ(p, euro + 1);
    EXPECT_EQ(t, out + 1);
}

TEST_F(Utf, SingleCharacterErrors) {
    const uint16_t lone[] = {0xD800, 0x0041};
    int i = 0;
    // With 0 as last argument the error is recorded and -1 returned, with i left where it was;
    // with 1 it is raised.
    EXPECT_EQ(zep_bas_char16_to_char32(core, lone, &i, 2, 0), -1);
    EXPECT_EQ(i, 0);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Invalid UTF-16 surrogate pair <U+D800,U+0041>");
    std::string msg;
    // Reading starts at the second unit. No unit follows it within the count, so the message shows
    // U+0000 in the second place.
    i = 1;
    const uint16_t low_at_end[] = {0x41, 0xDC00};
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_char16_to_char32(core, low_at_end, &i, 2, 1); }, &msg),
              1501);
    EXPECT_EQ(msg, "Invalid UTF-16 surrogate pair <U+DC00,U+0000>");

    // The ones make it visible that a refused character sets the first unit to 0.
    uint16_t buf[2] = {1, 1};
    EXPECT_EQ(zep_bas_char32_to_char16(core, 0x110000, buf, 0), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(raised(
                  core, [&] { zep_bas_char32_to_char16(core, 0x110000, buf, 1); }, &msg),
              1505);
    EXPECT_EQ(msg, "Invalid UTF-32 character U+110000");
    EXPECT_EQ(zep_bas_char32_to_char16(core, 0xD800, buf, 1), 1);  // written without check
    EXPECT_EQ(buf[0], 0xD800);
}

TEST_F(Utf, CharacterCheck) {
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = -1;
    struct row {
        int cp;
        int allowed;
    };
    // The rows sit on both sides of each border. Of the control characters listed, only 0, 9, A, D
    // and 85 pass. Refused are FDD0 to FDEF, FFF0 to FFFB and the last two code points of a plane,
    // such as 1FFFE. Surrogates pass here.
    const row rows[] = {{0x0000, 1}, {0x0001, 0},  {0x0009, 1},  {0x000A, 1},  {0x000B, 0},
                        {0x000D, 1}, {0x001F, 0},  {0x0020, 1},  {0x007E, 1},  {0x007F, 0},
                        {0x0084, 0}, {0x0085, 1},  {0x0086, 0},  {0x009F, 0},  {0x00A0, 1},
                        {0xD800, 1}, {0xFDCF, 1},  {0xFDD0, 0},  {0xFDEF, 0},  {0xFDF0, 1},
                        {0xFFEF, 1}, {0xFFF0, 0},  {0xFFFB, 0},  {0xFFFC, 1},  {0xFFFE, 0},
                        {0xFFFF, 0}, {0x1FFFD, 1}, {0x1FFFE, 0}, {0x10FFFF, 0}};
    for (const row &r : rows)
        EXPECT_EQ(bas_replace_illegal_utf16(core, r.cp, &cb), r.allowed ? r.cp : -1) << r.cp;
    // The result is ignored because only the recorded message matters. Its wording depends on the
    // character: beyond U+FFFF it speaks of UTF-32.
    bas_replace_illegal_utf16(core, 0x0086, &cb);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Illegal UTF-16 character U+0086");
    bas_replace_illegal_utf16(core, 0x2FFFF, &cb);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Invalid UTF-32 character U+2FFFF");
    // Policy -1 returns -1 for an illegal character, while -2 returns the replacement set in the
    // callback.
    cb.policy = -2;
    cb.replacement = 0xFFFD;
    EXPECT_EQ(bas_replace_illegal_utf16(core, 0x0001, &cb), 0xFFFD);
}

TEST_F(Utf, Utf8LengthOfUnits) {
    std::string t = bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC});  // a, e acute, euro
    std::string emoji = bytes({0x61, 0xF0, 0x9F, 0x98, 0x80});
    struct row {
        const std::string *text;
        int units, format, result;
    };
    // The result is the number of UTF-8 bytes that make up the given units, where format 7 is
    // utf16 and 10 is utf32. The emoji takes two UTF-16 units, so with 2 units only the letter
    // fits and 1 byte results; with 3 it is 5. Asking for more units than the text has gives its
    // whole length, and format 5 gives 0.
    const row rows[] = {{&t, 2, 7, 3}, {&t, 3, 7, 6},     {&t, 5, 7, 6},     {&t, 2, 10, 3},
                        {&t, 2, 5, 0}, {&emoji, 2, 7, 1}, {&emoji, 3, 7, 5}, {&emoji, 2, 10, 5}};
    for (const row &r : rows)
        EXPECT_EQ(zep_bas_calculate_utf8_length(
                      core, r.text->data(), static_cast<int>(r.text->size()), r.units, r.format),
                  r.result);
    std::string cut = bytes({0x61, 0xE2, 0x82});
    // A character cut off by the end of the text gives -1, not the length of the part before it.
    EXPECT_EQ(zep_bas_calculate_utf8_length(core, cut.data(), 3, 3, 7), -1);
}

TEST(TextFormat, Keywords) {
    // The values next to the two known ones, 6 and 11, must give null, so callers have to test the
    // result before using it as a string.
    EXPECT_EQ(zep_bas_get_textformat(6), nullptr);
    EXPECT_STREQ(zep_bas_get_textformat(7), "utf16");
    EXPECT_STREQ(zep_bas_get_textformat(10), "utf32");
    EXPECT_EQ(zep_bas_get_textformat(11), nullptr);
}

}  // namespace
