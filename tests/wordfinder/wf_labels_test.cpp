// List labels: digit runs, numbered and Roman labels, bullets.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "tests/support/wf_snip_fixture.h"
#include "tests/support/wf_word_maker.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_labels.h"

namespace {

// A word of one-character runs, as word formation cuts "1.2" or "(3)".
wf_word *label(wf_word_maker &m, const std::u16string &t, int fontid = 0) {
    return m.word(m.text(t, 72, 700, 10, 0, fontid));
}

}  // namespace

TEST(WfLabels, DigitRunTables) {
    // counts and order as the tests of the labels rely on them
    ASSERT_EQ(std::size(uc_zero), 63u);
    ASSERT_EQ(std::size(uc_first), 74u);
    ASSERT_EQ(std::size(uc_last), 74u);
    EXPECT_TRUE(std::is_sorted(std::begin(uc_zero), std::end(uc_zero)));
    for (size_t k = 0; k < 74; ++k) {
        EXPECT_LT(uc_first[k], uc_last[k]) << k;
        if (k + 1 < 74) EXPECT_LT(uc_last[k], uc_first[k + 1]) << k;
    }
    // every zero opens the run of its digits one to nine
    for (uint32_t z : uc_zero) {
        const uint32_t *f = std::lower_bound(std::begin(uc_first), std::end(uc_first), z + 1);
        ASSERT_NE(f, std::end(uc_first));
        EXPECT_EQ(*f, z + 1);
        EXPECT_EQ(uc_last[f - uc_first], z + 9);
    }
    EXPECT_EQ(uc_first[29], 0x2460u);  // circled numbers
    EXPECT_EQ(uc_last[29], 0x2473u);
}

TEST(WfLabels, DigitTests) {
    struct row {
        unsigned u;
        bool digit, first;
    };
    const row rows[] = {
        {'0', true, false}, {'1', true, true},     {'9', true, false},       {'a', false, false},
        {0x0660, true, false} /* Arabic-Indic zero */, {0x0661, true, true},  {0x0669, true, false},
        {0x066A, false, false},  {0x2460, true, true} /* circled one */,     {0x2461, true, false},
        {0x2473, true, false},   {0x2474, true, true} /* parenthesized one */, {0x245F, false, false},
        {0xFF11, true, true},    {0xFF10, true, false}, {0xD800, false, false}, {0x3229, true, false},
    };
    for (const row &r : rows) {
        EXPECT_EQ(wf_is_digit_unit(r.u), r.digit) << std::hex << r.u;
        EXPECT_EQ(wf_is_first_digit_unit(r.u), r.first) << std::hex << r.u;
    }
}

TEST(WfLabels, RomanValues) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    struct row {
        const char16_t *text;
        int lettercase, closing, value;
    };
    const row rows[] = {
        {u"iv.", 4, 1, 4},    {u"iix", 4, 0, -1},  {u"xii)", 4, 1, 12}, {u"XII)", 3, 1, 12},
        {u"", 4, 0, -1},      {u"0", 4, 0, -1},    {u"MCMXCIV", 3, 0, 1994}, {u"IV", 4, 0, -1},
        {u"iv", 3, 0, -1},    {u"ix", 4, 0, 9},    {u"i", 4, 1, -1},   {u"mmxxv", 4, 0, 2025},
    };
    for (const row &r : rows) {
        bas_us *t = zep_bas_us_new(pg.core(), reinterpret_cast<const uint16_t *>(r.text),
                                   std::char_traits<char16_t>::length(r.text));
        EXPECT_EQ(wf_is_roman_numbered_lbl(pg.ctx, r.lettercase, r.closing, t), r.value)
            << std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text));
        zep_bas_us_delete(t);
    }
    EXPECT_EQ(wf_roman2digit(3, 0), 0);
    EXPECT_EQ(wf_roman2digit(5, 'I'), -1);
}

TEST(WfLabels, RomanNumeralTooLongForAnInt) {
    // 2,200,000 M add up past INT_MAX; the label is invalid instead of
    // wrapping around to a negative or small value
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    const std::u16string ms(2'200'000, u'M');
    bas_us *t = zep_bas_us_new(pg.core(), reinterpret_cast<const uint16_t *>(ms.data()), ms.size());
    EXPECT_EQ(wf_is_roman_numbered_lbl(pg.ctx, 3, 0, t), -1);
    zep_bas_us_shorten(t, 2'000'000);
    EXPECT_EQ(wf_is_roman_numbered_lbl(pg.ctx, 3, 0, t), 2'000'000'000);
    zep_bas_us_delete(t);
}

TEST(WfLabels, NumberedLabels) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    struct row {
        const char16_t *text;
        int result;
        wf_label_kind kind;
    };
    const row rows[] = {
        {u"(3)", 1, WF_LABEL_DECIMAL},
        {u")3", 0, WF_LABEL_NONE},
        {u"3(", 0, WF_LABEL_NONE},
        {u"1.", 1, WF_LABEL_DECIMAL},
        {u"12", 0, WF_LABEL_DECIMAL},
        {u"1.2", 1, WF_LABEL_MULTILEVEL},
        {u"1.2.3", 1, WF_LABEL_MULTILEVEL},
        {u"(1.2)", 1, WF_LABEL_MULTILEVEL},  // well-formed before its end: the kind is kept
        {u"a)", 1, WF_LABEL_LETTER_LOWER},
        {u"aa.", 1, WF_LABEL_LETTER_LOWER},
        {u"B.", 1, WF_LABEL_LETTER_UPPER},
        {u"IV.", 1, WF_LABEL_ROMAN_UPPER},
        {u"1a", 0, WF_LABEL_NONE},
        {u"\u2460", 1, WF_LABEL_DECIMAL},  // circled one: an other-number character is a label
        {u"\u2461", 1, WF_LABEL_DECIMAL},
    };
    for (const row &r : rows) {
        wf_label_kind kind = WF_LABEL_REPEATED;
        wf_word *w = label(m, r.text);
        const std::string name(r.text, r.text + std::char_traits<char16_t>::length(r.text));
        EXPECT_EQ(wf_is_numbered_lbls(pg.ctx, w, &kind), r.result) << name;
        EXPECT_EQ(kind, r.kind) << name;
    }
}

TEST(WfLabels, BracketsAndNumericCells) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    auto us = [&](const char16_t *t) { return label(m, t)->text; };
    EXPECT_EQ(wf_is_numbered_lbls_right_closing_match(us(u"("), us(u")")), 3);
    EXPECT_EQ(wf_is_numbered_lbls_right_closing_match(us(u"["), us(u"]")), 3);
    EXPECT_EQ(wf_is_numbered_lbls_right_closing_match(us(u"("), us(u"]")), 0);
    EXPECT_EQ(wf_is_numbered_lbls_right_closing_match(us(u"(a"), us(u")")), 0);
    EXPECT_EQ(wf_is_numbered_lbls_right_closing_match(us(u""), us(u")")), 0);

    // word sequences of a strip: 3. in one word, 3 then ., ( 3 ), and words that are no label
    struct row {
        std::vector<std::u16string> words;
        int expect;
    };
    const std::vector<row> rows = {
        {{u"3."}, 1},           {{u"3", u"."}, 1}, {{u"(", u"3", u")"}, 1}, {{u"(", u"3", u"x"}, 0},
        {{u"3", u"x"}, 0},      {{u"x."}, 1},      {{u"word"}, 0},          {{u"(3)"}, 1},
    };
    for (const row &r : rows) {
        std::vector<wf_word *> ws;
        for (const auto &t : r.words) ws.push_back(label(m, t));
        EXPECT_EQ(wf_is_sequence_possible_numeric_list(pg.ctx, ws.data(), ws.size(), 0, ws.size()), r.expect)
            << std::string(r.words[0].begin(), r.words[0].end()) << " +" << r.words.size() - 1;
    }
    // past the limit only a word that is itself a label counts; past the array nothing
    wf_word *three = label(m, u"3");
    EXPECT_EQ(wf_is_sequence_possible_numeric_list(pg.ctx, &three, 1, 0, 0), 0);
    EXPECT_EQ(wf_is_sequence_possible_numeric_list(pg.ctx, &three, 1, 5, 9), 0);
}

TEST(WfLabels, PossibleBullets) {
    wf_page pg("structureanalysis={bullets={{fontname=Helvetica bulletchars={x}}}}");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    const int helv = pg.font("Helvetica"), zapf = pg.font("ZapfDingbats");
    ASSERT_GE(helv, 0);
    ASSERT_GE(zapf, 0);
    struct row {
        const char16_t *text;
        int fontid;
        int32_t flags1;  // line start 0x1000
        int expect;
    };
    const row rows[] = {
        {u"\u2022", helv, 0, 1},       // the bullet in any font
        {u"n", zapf, 0, 1},            // any character of a bullet font
        {u"n", helv, 0, 0},
        {u"x", helv, 0, 1},            // a user bullet of its font
        {u"\u4E00", zapf, 0, 0},       // a CJK character never
        {u"\uFDD0", helv, 0x1000, 1},  // the unknown-character mark at a line start
        {u"\uFDD0", helv, 0, 0},
        {u"\u2022\u2022", helv, 0, 0}, // one character only
    };
    for (const row &r : rows) {
        wf_word *w = m.word(m.text(r.text, 72, 700, 10, 0, r.fontid));
        w->flags1 = r.flags1;
        EXPECT_EQ(wf_word_possible_bullet(pg.ctx, w), r.expect) << std::hex << unsigned(r.text[0]);
        EXPECT_EQ((w->flags1 & 0x40) != 0, r.expect == 1);
    }
}

TEST(WfLabels, IcuBlockOfARun) {
    wf_page pg("");
    ASSERT_TRUE(pg.ctx);
    wf_word_maker m(pg);
    EXPECT_EQ(wf_get_snippet_ICU_BlockCode(pg.ctx, m.run({.text = u"A"})), UBLOCK_BASIC_LATIN);
    EXPECT_EQ(wf_get_snippet_ICU_BlockCode(pg.ctx, m.run({.text = u"\u4E00"})), UBLOCK_CJK_UNIFIED_IDEOGRAPHS);
    // a surrogate pair is one code point
    EXPECT_EQ(wf_get_snippet_ICU_BlockCode(pg.ctx, m.run({.text = u"\U0001D400"})),
              UBLOCK_MATHEMATICAL_ALPHANUMERIC_SYMBOLS);
    EXPECT_EQ(wf_get_snippet_ICU_BlockCode(pg.ctx, m.run({.text = u""})), 0);
}
