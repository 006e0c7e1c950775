// Post-processing of text with a document's options, checked against ICU,
// and the character services of the word finder.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/unicode_support.h"

namespace {

using namespace std::string_literals;

struct post_case {
    const char *name;
    const char *optlist;
    int sep1;  // word separator U+FDD1, -1 the default U+0020
    std::u16string in, out;
};

std::u16string repeat(const std::u16string &s, int n) {
    std::u16string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

TEST(Postprocess, Table) {
    const post_case cases[] = {
        {"NBSP", "", -1, u"a\u00A0b", u"a b"},
        {"tatweel", "", -1, u"\u0643\u0640\u062A", u"\u0643\u062A"},
        {"controls", "", -1, u"a\u0001\u0085\u009F\u007Fb\u0000c"s, u"abc"},
        {"plane 15", "", -1, u"\U000F0000\U000FFFFD", u"\uFFFD\uFFFD"},
        {"plane 16", "", -1, u"\U00100000\U0010FFFD", u"\uFFFD\uFFFD"},
        {"other private use", "", -1, u"\uE000", u"\uFFFD"},
        {"FB01 defaults", "", -1, u"\uFB01", u"fi"},
        {"FB01 nfc only", "normalize=nfc", -1, u"\uFB01", u"\uFB01"},
        {"FB01 nfkc", "normalize=nfkc", -1, u"\uFB01", u"fi"},
        {"separator 0", "", 0, u"a\uFDD1b", u"ab"},
        {"separator CR LF", "", 0xFFFF, u"a\uFDD1b", u"a\r\nb"},
        {"separator blank", "", 0x20, u"a\uFDD1b", u"a b"},
        {"separator preserve", "", 0xFFFE, u"a\uFDD1b", u"a\uFFFDb"},
        {"separator then folded", "", -1, u"a\uFDD1\u00A0b", u"a  b"},
        // marks among printable ASCII past a block of the copy, a two-unit
        // end of line on every boundary
        {"separators across blocks", "", 0xFFFF, repeat(u"ab\uFDD1", 200), repeat(u"ab\r\n", 200)},
        // separators are not folded: a blank rule leaves U+0020 alone anyway,
        // but a rule on the mark itself does not apply
        {"separator not folded", "fold={{[\\uFDD1] remove}}", 0x2D, u"a\uFDD1b", u"a-b"},
        {"shift A-Z", "fold={{[A-Z] shift 32} default}", -1, u"ABC xyz", u"abc xyz"},
        // a rule on the first and the last printable ASCII character
        {"printable ASCII ends", "fold={{[\\u0020\\u007E] remove} default}", -1, u"a b~c\u007F!", u"abc!"},
        // 18 code points: more than a fixed buffer of 16 units per character
        {"FDFA decomposed", "", -1, u"\uFDFA",
         u"\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064A\u0647 \u0648\u0633\u0644\u0645"},
        // NFKC of one unit gives 18: more than twice the length plus two
        {"FDFA normalized", "decompose=none normalize=nfkc", -1, u"\uFDFA",
         u"\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064A\u0647 \u0648\u0633\u0644\u0645"},
        {"unpaired surrogates", "", -1, u"a\xD800" u"b\xDC00", u"a\uFFFDb\uFFFD"},
        {"reversed pair", "", -1, u"\xDC00\xD800", u"\uFFFD\uFFFD"},
        {"supplementary kept", "", -1, u"\U0001F600\U00020000", u"\U0001F600\U00020000"},
        {"empty", "", -1, u"", u""},
        {"plain ASCII", "", -1, u"plain words~", u"plain words~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unicode_doc d(c.optlist);
        ASSERT_EQ(d.err, 0) << d.msg;
        if (c.sep1 >= 0) d.p->docs[0]->separators[1] = static_cast<uint16_t>(c.sep1);
        EXPECT_EQ(hex16(d.run(c.in)), hex16(c.out));
        // again, once the options' view of printable ASCII is known (text
        // they keep whole is handed back as it is)
        EXPECT_EQ(hex16(d.run(c.in)), hex16(c.out));
    }
}

TEST(Postprocess, GlyphAndTests) {
    unicode_doc d("");
    ASSERT_EQ(d.err, 0) << d.msg;
    // glyph text: controls, unassigned and lone surrogates only
    EXPECT_EQ(hex16(d.glyph(u"\u0001a\u0378\uFB01\u0640\xD800\U000F0001")),
              hex16(u"\uFFFDa\uFFFD\uFB01\u0640\uFFFD\U000F0001"));
    EXPECT_EQ(zep_unicode_is_unknown(d.p, 0, 0xF0000), 1);
    EXPECT_EQ(zep_unicode_is_unknown(d.p, 0, 0x10FFFD), 1);
    EXPECT_EQ(zep_unicode_is_unknown(d.p, 0, 0xE000), 0);
    EXPECT_EQ(zep_unicode_is_preremoved(d.p, 0, 0x0A), 1);
    EXPECT_EQ(zep_unicode_is_preremoved(d.p, 0, 0x200D), 1);
    EXPECT_EQ(zep_unicode_is_preremoved(d.p, 0, 0x0D), 0);
    // a result passed in again is read before it is overwritten
    bas_us_holder in(zep_bas_us_new(d.p->core, reinterpret_cast<const uint16_t *>(u"a\u00A0\uFB01"), 3));
    bas_us *once = zep_postprocess_text(d.p, 0, in.get());
    bas_us *twice = zep_postprocess_text(d.p, 0, once);
    EXPECT_EQ(hex16(std::u16string(reinterpret_cast<const char16_t *>(zep_bas_us_get_cptr(twice)), zep_bas_us_length(twice))),
              hex16(u"a fi"));
    // a free slot is no document
    EXPECT_EQ(raised(d.p->core, [&] { zep_unicode_is_unknown(d.p, 1, 0xF0000); }), 8100);

    struct dehyph_case {
        const char *optlist;
        int result;
    } dehyph[] = {
        {"", 0}, {"fold=none", 0}, {"fold={{_dehyphenation preserve}}", '-'},
        {"fold={{_Dehyphenation shift 0x2011}}", 0x203E}, {"fold={{_dehyphenation U+2010} default}", 0x2010},
    };
    for (const auto &c : dehyph) {
        SCOPED_TRACE(c.optlist);
        unicode_doc h(c.optlist);
        ASSERT_EQ(h.err, 0) << h.msg;
        EXPECT_EQ(zep_postprocess_dehyphenation(h.p, 0, '-'), c.result);
    }
}

// Random text of Latin, combining marks, Hangul, Arabic, ligatures,
// supplementary characters and compatibility characters.
std::u16string random_text(std::mt19937 &rng, size_t n) {
    static const std::pair<UChar32, UChar32> ranges[] = {
        {0x41, 0x7A},     {0xC0, 0x17F},    {0x300, 0x36F},   {0x1100, 0x1112}, {0x1161, 0x1175},
        {0xAC00, 0xAC40}, {0x627, 0x64A},   {0xFB00, 0xFB06}, {0xFE70, 0xFEFC}, {0x1D400, 0x1D420},
        {0x1F600, 0x1F610}, {0x2460, 0x2470}, {0xFDFA, 0xFDFB}, {0x3300, 0x3310}, {0x1E00, 0x1E20},
        {0x2070, 0x209C}, {0xFF01, 0xFF60}, {0x0F73, 0x0F81}, {0x11099, 0x110AB}};
    std::uniform_int_distribution<size_t> pick(0, std::size(ranges) - 1);
    std::u16string s;
    while (s.size() < n) {
        auto [lo, hi] = ranges[pick(rng)];
        UChar32 c = std::uniform_int_distribution<UChar32>(lo, hi)(rng);
        if (c > 0xFFFF) {
            s += static_cast<char16_t>(U16_LEAD(c));
            s += static_cast<char16_t>(U16_TRAIL(c));
        } else {
            s += static_cast<char16_t>(c);
        }
    }
    return s;
}

std::u16string icu_normalize(const UNormalizer2 *norm, const std::u16string &in) {
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = unorm2_normalize(norm, reinterpret_cast<const UChar *>(in.data()), static_cast<int32_t>(in.size()),
                                 nullptr, 0, &st);
    std::u16string out(static_cast<size_t>(n), u'\0');
    st = U_ZERO_ERROR;
    unorm2_normalize(norm, reinterpret_cast<const UChar *>(in.data()), static_cast<int32_t>(in.size()),
                     reinterpret_cast<UChar *>(out.data()), n, &st);
    EXPECT_FALSE(U_FAILURE(st));
    return out;
}

TEST(Postprocess, NormalizationOracle) {
    UErrorCode st = U_ZERO_ERROR;
    const struct {
        const char *form;
        const UNormalizer2 *norm;
    } forms[] = {{"nfd", unorm2_getNFDInstance(&st)},
                 {"nfkd", unorm2_getNFKDInstance(&st)},
                 {"nfc", unorm2_getNFCInstance(&st)},
                 {"nfkc", unorm2_getNFKCInstance(&st)}};
    ASSERT_FALSE(U_FAILURE(st));
    std::mt19937 rng(7);
    for (const auto &f : forms) {
        std::string list = std::string("fold=none decompose=none normalize=") + f.form;
        unicode_doc d(list.c_str());
        ASSERT_EQ(d.err, 0) << d.msg;
        for (int round = 0; round < 200; ++round) {
            std::u16string in = random_text(rng, 1 + static_cast<size_t>(round % 40));
            ASSERT_EQ(hex16(d.run(in)), hex16(icu_normalize(f.norm, in))) << f.form << " " << hex16(in);
        }
    }
}

// With every type switched on for all characters, each character that has
// a decomposition type becomes its NFKD, every other stays.
TEST(Postprocess, DecompositionOracle) {
    unicode_doc d("fold=none decompose={canonical=_all compat=_all circle=_all final=_all font=_all "
                  "fraction=_all initial=_all isolated=_all medial=_all narrow=_all nobreak=_all "
                  "small=_all square=_all sub=_all super=_all vertical=_all wide=_all}");
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(d.opts->decomp_flags, 0x3fffeu);
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&st);
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::u16string in = random_text(rng, 1 + static_cast<size_t>(round % 30));
        std::u16string expect;
        for (size_t i = 0; i < in.size();) {
            UChar32 c;
            U16_NEXT(in.data(), i, in.size(), c);
            std::u16string one;
            if (c > 0xFFFF) {
                one += static_cast<char16_t>(U16_LEAD(c));
                one += static_cast<char16_t>(U16_TRAIL(c));
            } else {
                one += static_cast<char16_t>(c);
            }
            expect += u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) != U_DT_NONE ? icu_normalize(nfkd, one) : one;
        }
        ASSERT_EQ(hex16(d.run(in)), hex16(expect)) << hex16(in);
    }
}

TEST(Accents, Diacritical) {
    struct {
        int c, result, flag;
    } cases[] = {
        {0x2B9, 0x301, 1}, {0x2BA, 0x30B, 1}, {0x2BB, 0x312, 1}, {0x2BC, 0x313, 1}, {0x2BD, 0x314, 1},
        {0x2C0, 0x309, 1}, {0x2C6, 0x302, 1}, {0x2C7, 0x30C, 1}, {0x2C8, 0x30D, 1}, {0x2C9, 0x304, 1},
        {0x2CA, 0x301, 1}, {0x2CB, 0x300, 1}, {0x2CC, 0x329, 1}, {0x2CD, 0x331, 1}, {0x2D4, 0x323, 1},
        {0x2D5, 0x31E, 1}, {0x2D6, 0x31F, 1}, {0x2D7, 0x320, 1},
        // the rest of the range gives none
        {0x2BE, 0, 1}, {0x2C1, 0, 1}, {0x2CE, 0, 1}, {0x2D0, 0, 1}, {0x2D3, 0, 1},
        {0x60, 0x300, 1}, {0x5E, 0x5E, 1}, {0xB4, 0xB4, 1},  // other diacritics as they are
        {',', 0x313, 0}, {'-', 0x304, 0}, {'.', 0x307, 0}, {'/', 0x338, 0}, {'a', 0, 0}, {-1, 0, 0},
    };
    for (const auto &c : cases) {
        int flag = -1;
        EXPECT_EQ(zep_get_diacritical_character(c.c, &flag), c.result) << std::hex << c.c;
        EXPECT_EQ(flag, c.flag) << std::hex << c.c;
    }
}

TEST(Accents, Accented) {
    struct {
        int base, mark, kind, result;
    } cases[] = {
        {'e', 0x301, 1, 0xE9},   {0x131, 0x308, 1, 0xEF}, {'x', 0x301, 1, 0},
        {'e', 0xB4, 1, 0xE9},    // a spacing accent: through NFKD to its mark
        {'A', 0x307, 4, 0x1EA0}, {'n', 0x302, 4, 0x1E4B}, {'t', 0x313, 4, 0x21B},
        {'e', 0x303, 4, 0x1E1B}, {'A', 0x30A, 4, 0x1E00},
        {'o', 0x304, 3, 0},      // a stroke through the letter does not compose
        {'A', 0x307, 1, 0x226},  {'a', 0, 1, 0}, {0, 0x301, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zep_get_accented_character(c.base, c.mark, c.kind), c.result)
            << std::hex << c.base << " " << c.mark << " " << c.kind;
}

}  // namespace
