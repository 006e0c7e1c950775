// Snippet classes from ICU, the space test and the class break.
#include <gtest/gtest.h>

#include <string>

#include "core/bas_string.h"
#include "tests/support/wf_snip_fixture.h"
#include "wordfinder/wf_class.h"

namespace {

// One row of the table: a glyph's text and writing direction, with what its classword must hold.
// Bits named in neither has nor lacks go unchecked unless exact is set, so a row lists just the
// bits it is about.
struct class_case {
    std::u16string text;
    // Passed on to the glyph, since direction can change the class: U+FF0C must lack the CJK bit
    // at 0 and must have it at 1.
    int vertical;
    uint32_t has;    // bits that must be set
    uint32_t lacks;  // bits that must be clear
    bool exact;      // has is the whole word
};

// Rows do not depend on each other or on their order, as each gets a snippet of its own. A row
// whose has is 0, such as U+FFFD, tests nothing but the absence of its lacks bits.
const class_case class_cases[] = {
    {u"3", 0, WF_CLASS_DIGIT | WF_CLASS_EURODIGIT | WF_CLASS_LTR, 0, true},
    {u"\u0663", 0, WF_CLASS_DIGIT, 0, true},  // Arabic-Indic: an Arabic number, no bidi bit
    {u",", 0, WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT | WF_CLASS_NUMSEP, WF_CLASS_SPACE | WF_CLASS_DIGIT, false},
    {u"/", 0, WF_CLASS_PUNCT, WF_CLASS_NUMSEP, false},
    {u"+", 0, 0, WF_CLASS_NUMSEP, false},
    {u"\u3002", 0, WF_CLASS_CJK | WF_CLASS_IDEOSTOP | WF_CLASS_PUNCT, 0, false},
    {u"\uFF0C", 0, WF_CLASS_PUNCT, WF_CLASS_CJK, false},
    {u"\uFF0C", 1, WF_CLASS_PUNCT | WF_CLASS_CJK, 0, false},
    {u"\uFF61", 0, WF_CLASS_IDEOSTOP | WF_CLASS_CJK, 0, false},
    {u"\uF0B7", 0, WF_CLASS_PRIVATE, 0, true},
    {u"\U000F0001", 0, WF_CLASS_PRIVATE, 0, true},
    {u"\uFDD0", 0, WF_CLASS_UNMAPPED, 0, true},
    {u"\uFFFD", 0, 0, WF_CLASS_UNMAPPED | WF_CLASS_PRIVATE, false},
    {u" ", 0, WF_CLASS_SPACE, WF_CLASS_PUNCT, false},
    {u"\u3000", 0, WF_CLASS_SPACE | WF_CLASS_CJK, 0, false},
    {u"\u4E00", 0, WF_CLASS_IDEOGRAPHIC | WF_CLASS_CJK, WF_CLASS_DIGIT, false},
    {u"A", 0, WF_CLASS_UPPER | WF_CLASS_LTR, WF_CLASS_LOWER, false},
    {u"\u0E01", 0, WF_CLASS_THAI | WF_CLASS_LTR, 0, false},
    {u"\u05D0", 0, WF_CLASS_RTL, WF_CLASS_ARABIC | WF_CLASS_LTR, false},
    {u"\u0628", 0, WF_CLASS_RTL | WF_CLASS_ARABIC, 0, false},
    {u"\u2460", 0, WF_CLASS_OTHERNUM, WF_CLASS_DIGIT, false},
    {u"\u00E9", 0, WF_CLASS_LOWER, 0, false},
    {u"\u0301", 0, WF_CLASS_DIACRITIC, WF_CLASS_LTR | WF_CLASS_RTL, false},
    {u"\"", 0, WF_CLASS_QUOTE | WF_CLASS_PUNCT, 0, false},
    {u"\u0007", 0, WF_CLASS_CONTROL, 0, false},
    {u"\xD800", 0, 0, WF_CLASS_PRIVATE, false},  // a lone surrogate stands for itself
};

// Each test gets a new page with default options, and the snippets made within one test share its
// context.
class WfClass : public ::testing::Test {
protected:
    wf_page pg{""};
};

TEST_F(WfClass, Table) {
    ASSERT_NE(pg.ctx, nullptr);
    for (const class_case &c : class_cases) {
        wf_snip_in s = pg.glyph({.text = c.text, .vertical = c.vertical});
        wf_set_snippet_ICU_properties(pg.ctx, &s);
        // The label gives the first UTF-16 unit in decimal: "3" shows as 51, and U+F0001 shows as
        // its high surrogate, 56192.
        const std::string name = "U+" + std::to_string(static_cast<unsigned>(c.text[0]));
        // An exact row also catches surplus bits: a PUNCT bit added to "3" would fail here, while
        // the masked comparison below would let it through.
        if (c.exact)
            EXPECT_EQ(s.classword, c.has) << name;
        else
            EXPECT_EQ(s.classword & c.has, c.has) << name << " " << s.classword;
        // Checked for exact rows too; a lacks of 0 passes whatever the classword is.
        EXPECT_EQ(s.classword & c.lacks, 0u) << name << " " << s.classword;
        // only these bits are ever set
        EXPECT_EQ(s.classword & (0x800u | 0x20000u | 0x80000u | 0x400000u | 0x800000u | 0xE000000u | 0x80000000u), 0u);
    }
}

// A Hebrew or Arabic glyph mapped to several characters keeps them in the
// font's order (producers map lam-alef and pointed letters logically), and
// is classed by its first character.
TEST_F(WfClass, RightToLeftGlyphTextKeepsItsOrder) {
    wf_snip_in s = pg.glyph({.text = u"\u05D0\u05D1"});
    wf_set_snippet_ICU_properties(pg.ctx, &s);
    // Had the pair been reversed into visual order, 0x05D1 would stand first.
    EXPECT_EQ(zep_bas_detail::us_data(s.unicode)[0], 0x05D0);
    EXPECT_EQ(zep_bas_detail::us_data(s.unicode)[1], 0x05D1);
    wf_snip_in lamalef = pg.glyph({.text = u"\u0644\u0627"});
    wf_set_snippet_ICU_properties(pg.ctx, &lamalef);
    EXPECT_EQ(zep_bas_detail::us_data(lamalef.unicode)[0], 0x0644);
    // A single Hebrew letter and a Latin pair serve as controls: the first unit must stay in place
    // for them as well.
    wf_snip_in one = pg.glyph({.text = u"\u05D0"});
    wf_set_snippet_ICU_properties(pg.ctx, &one);
    EXPECT_EQ(zep_bas_detail::us_data(one.unicode)[0], 0x05D0);
    wf_snip_in latin = pg.glyph({.text = u"ab"});
    wf_set_snippet_ICU_properties(pg.ctx, &latin);
    EXPECT_EQ(zep_bas_detail::us_data(latin.unicode)[0], u'a');
}

// The same text is repeated under different options to show what decides the break: "," gives
// PUNCT by default and NONE with punctuationbreaks=false. A lone "-" gives NONE, but "--" in one
// glyph gives PUNCT.
TEST(WfClassBreak, ByClassAndOptions) {
    const struct {
        const char *opts;
        std::u16string text;
        wf_class_break want;
    } rows[] = {
        {"", u"-", WF_BREAK_NONE},  // a hyphen never breaks
        {"", u" ", WF_BREAK_SPACE},
        {"", u",", WF_BREAK_PUNCT},
        {"contentanalysis={punctuationbreaks=false}", u",", WF_BREAK_NONE},
        {"", u"\u4E00", WF_BREAK_IDEOGRAPH},
        {"", u"\u3007", WF_BREAK_IDEOGRAPH},
        {"", u"a", WF_BREAK_NONE},
        {"contentanalysis={useclasses=false}", u" ", WF_BREAK_NONE},
        {"", u"--", WF_BREAK_PUNCT},
    };
    for (const auto &r : rows) {
        // Options are given to the page's constructor, so every row needs its own page.
        wf_page pg(r.opts);
        ASSERT_NE(pg.ctx, nullptr);
        wf_snip_in s = pg.glyph({.text = r.text});
        // The classes are set before the break is asked for, as in the rows' expected results,
        // which depend on the class of the text.
        wf_set_snippet_ICU_properties(pg.ctx, &s);
        EXPECT_EQ(wf_snippet_class_break(pg.ctx, &s), r.want) << r.opts;
    }
}

TEST(WfSpace, Characters) {
    test_core core;
    bas_us_holder s(zep_bas_us_new(core, nullptr, 0));
    // 0x2000 and 0x200A are the two ends of Unicode's run of fixed-width spaces.
    const uint16_t spaces[] = {0x09, 0x20, 0xA0, 0x1680, 0x180E, 0x2000, 0x200A, 0x202F, 0x205F, 0x3000};
    zep_bas_us_write(s.get(), spaces, std::size(spaces));
    for (size_t i = 0; i < std::size(spaces); ++i) EXPECT_EQ(wf_is_space_char(nullptr, s.get(), i), 1) << i;
    // A line feed and the zero-width characters must not count as spaces, nor must a plain letter.
    const uint16_t others[] = {0x0A, 0x200B, 0x2060, 0xFEFF, 0x41};
    // Emptied before the second list is written, so that index i in the string matches others[i]
    // again.
    zep_bas_us_shorten(s.get(), 0);
    zep_bas_us_write(s.get(), others, std::size(others));
    for (size_t i = 0; i < std::size(others); ++i) EXPECT_EQ(wf_is_space_char(nullptr, s.get(), i), 0) << i;
    // The string holds five characters here, so index 99 lies past its end and must give 0.
    EXPECT_EQ(wf_is_space_char(nullptr, s.get(), 99), 0);
}

}  // namespace
