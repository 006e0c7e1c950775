// Snippet classes from the Unicode properties of the first character.
#include "wordfinder/wf_class.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "core/bas_chartabs.h"
#include "core/bas_string.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_geom.h"

namespace {

// The last two code points of planes 15 and 16 are left out because they are noncharacters, not
// private use.
bool is_private(UChar32 c) {
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

// The halfwidth and fullwidth forms are absent on purpose: whether they count as CJK depends on
// the character and the writing direction, which classify_code_point decides.
bool cjk_block(UBlockCode b) {
    switch (b) {
    case UBLOCK_CJK_RADICALS_SUPPLEMENT:
    case UBLOCK_KANGXI_RADICALS:
    case UBLOCK_IDEOGRAPHIC_DESCRIPTION_CHARACTERS:
    case UBLOCK_CJK_SYMBOLS_AND_PUNCTUATION:
    case UBLOCK_HIRAGANA:
    case UBLOCK_KATAKANA:
    case UBLOCK_BOPOMOFO:
    case UBLOCK_HANGUL_COMPATIBILITY_JAMO:
    case UBLOCK_KANBUN:
    case UBLOCK_BOPOMOFO_EXTENDED:
    case UBLOCK_ENCLOSED_CJK_LETTERS_AND_MONTHS:
    case UBLOCK_CJK_COMPATIBILITY:
    case UBLOCK_CJK_UNIFIED_IDEOGRAPHS_EXTENSION_A:
    case UBLOCK_CJK_UNIFIED_IDEOGRAPHS:
    case UBLOCK_HANGUL_SYLLABLES:
    case UBLOCK_CJK_COMPATIBILITY_IDEOGRAPHS:
    case UBLOCK_COMBINING_HALF_MARKS:
    case UBLOCK_CJK_COMPATIBILITY_FORMS:
    case UBLOCK_SMALL_FORM_VARIANTS:
    case UBLOCK_CJK_UNIFIED_IDEOGRAPHS_EXTENSION_B:
    case UBLOCK_CJK_COMPATIBILITY_IDEOGRAPHS_SUPPLEMENT: return true;
    default: return false;
    }
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A lone surrogate stands for itself.
UChar32 first_code_point(uint16_t u0, uint16_t u1, size_t n) {
    // The pair D840 DC00 gives (0x40 << 10) + 0 + 0x10000 = U+20000. A high surrogate at the end
    // of the text, or one without a low surrogate after it, falls through to the return below.
    if (is_high(u0) && n > 1 && is_low(u1)) return static_cast<UChar32>(((u0 - 0xD800u) << 10) + (u1 - 0xDC00u) + 0x10000u);
    return u0;
}

}  // namespace

// Tab counts as a space, line feed and carriage return do not. The range stops at U+200A, so the
// zero width space U+200B is no space either. One UTF-16 unit is enough, as the characters listed
// all lie below U+10000.
bool wf_is_space_unit(unsigned u) {
    return u == 0x0009 || u == 0x0020 || u == 0x00A0 || u == 0x1680 || u == 0x180E || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x202F || u == 0x205F || u == 0x3000;
}

int wf_is_space_char(const void *, const bas_us *text, size_t index) {
    // Null text and an index at or past the end answer "no space", so a caller may probe one
    // position beyond the text.
    if (!text || index >= zep_bas_us_length(text)) return 0;
    return wf_is_space_unit(zep_bas_detail::us_data(text)[index]) ? 1 : 0;
}

namespace {

uint32_t classify_code_point(const wf_context *ctx, uint16_t u0, UChar32 ch, int vertical);

}  // namespace

uint32_t wf_classify(const wf_context *ctx, const uint16_t *units, size_t n, int vertical) {
    if (n == 0) return 0;
    // A glyph's text stays as the font maps it, Hebrew and Arabic included:
    // producers map ligatures and pointed letters in logical order.
    const uint16_t u0 = units[0];
    const uint16_t u1 = n < 2 ? 0 : units[1];
    const bas_us &unknown = ctx->opts.separators[0];
    // This comes before the other tests, so a glyph whose text starts with the first unit of
    // separators[0] is unmapped whatever that character's own properties are. The length test
    // keeps an empty separator from being read.
    if (zep_bas_us_length(&unknown) > 0 && u0 == zep_bas_detail::us_data(&unknown)[0]) return WF_CLASS_UNMAPPED;
    const UChar32 ch = first_code_point(u0, u1, n);
    // Latin-1 classes are taken once a page: they depend on the character
    // alone (and the page's removed characters)
    if (ch >= 0 && ch < 256) {
        uint32_t &known = ctx->latin1_classes[ch];
        // The known bit marks the entry as filled, since a class word of 0 is a valid result.
        // Storing one answer for both writing directions works because vertical matters only in
        // the halfwidth and fullwidth block, far above U+00FF.
        if (!(known & WF_CLASS_KNOWN)) known = classify_code_point(ctx, u0, ch, vertical) | WF_CLASS_KNOWN;
        return known & ~static_cast<uint32_t>(WF_CLASS_KNOWN);
    }
    return classify_code_point(ctx, u0, ch, vertical);
}

namespace {

uint32_t classify_code_point(const wf_context *ctx, uint16_t u0, UChar32 ch, int vertical) {
    // Private and removed characters leave with that single bit, so later tests for spaces, digits
    // or direction find nothing set on them.
    if (is_private(ch)) return WF_CLASS_PRIVATE;
    if (ctx->cb.is_preremoved && ctx->cb.is_preremoved(ctx->cb.user, ch)) return WF_CLASS_REMOVED;

    uint32_t c = 0;
    const UCharDirection dir = u_charDirection(ch);
    if (u_iscntrl(ch)) c |= WF_CLASS_CONTROL;
    const UBlockCode block = ublock_getCode(ch);
    if (block == UBLOCK_THAI) c |= WF_CLASS_THAI;
    if (cjk_block(block)) c |= WF_CLASS_CJK;
    if (block == UBLOCK_CJK_SYMBOLS_AND_PUNCTUATION && (ch == 0x3001 || ch == 0x3002)) c |= WF_CLASS_IDEOSTOP;
    if (block == UBLOCK_HALFWIDTH_AND_FULLWIDTH_FORMS) {
        // The fullwidth Latin letter U+FF21 is CJK only in vertical text, while the halfwidth
        // katakana U+FF71 is CJK in both directions.
        if (vertical || (ch >= 0xFF5F && ch <= 0xFFDF)) c |= WF_CLASS_CJK;
        if (ch == 0xFF61 || ch == 0xFF64) c |= WF_CLASS_IDEOSTOP;
    }
    // Decimal digits of other scripts pass too. The Arabic-Indic digit U+0660 gets the digit bit,
    // but its bidi class is Arabic number, so it receives neither the European digit bit nor a
    // direction.
    const bool digit = u_isdigit(ch);
    // Space, digit and the punctuation bits exclude one another, but bits set outside this chain
    // may join them: a tab is both control and space.
    if (wf_is_space_unit(u0)) {
        c |= WF_CLASS_SPACE;
    } else if (digit) {
        c |= WF_CLASS_DIGIT;
    } else {
        if (u_ispunct(ch)) c |= WF_CLASS_PUNCT;
        if (zep_bas_is_punctuation(ch, 0)) c |= WF_CLASS_TEXTPUNCT;
        if (u_hasBinaryProperty(ch, UCHAR_TERMINAL_PUNCTUATION)) c |= WF_CLASS_TERMPUNCT;
    }
    if (u_hasBinaryProperty(ch, UCHAR_UPPERCASE)) c |= WF_CLASS_UPPER;
    if (u_hasBinaryProperty(ch, UCHAR_LOWERCASE)) c |= WF_CLASS_LOWER;
    if (u_hasBinaryProperty(ch, UCHAR_IDEOGRAPHIC) || u_hasBinaryProperty(ch, UCHAR_UNIFIED_IDEOGRAPH))
        c |= WF_CLASS_IDEOGRAPHIC;
    if (u_hasBinaryProperty(ch, UCHAR_DIACRITIC)) c |= WF_CLASS_DIACRITIC;
    if (u_hasBinaryProperty(ch, UCHAR_QUOTATION_MARK)) c |= WF_CLASS_QUOTE;
    // Superscript two, U+00B2, lands here: its bidi class is European number, but it is no decimal
    // digit, so it misses the early return below.
    if (u_charType(ch) == U_OTHER_NUMBER) c |= WF_CLASS_OTHERNUM;

    // a European digit ends the bidi bits; number separators but the
    // slashes and the plus sign separate numbers
    if (digit && dir == U_EUROPEAN_NUMBER) return c | WF_CLASS_EURODIGIT | WF_CLASS_LTR;
    // Comma, full stop, colon and hyphen-minus pass. So does the no-break space U+00A0, which then
    // carries both the space and the separator bit.
    if ((dir == U_EUROPEAN_NUMBER_SEPARATOR || dir == U_COMMON_NUMBER_SEPARATOR) && ch != 0x2B && ch != 0x2F &&
        ch != 0x5C && ch != 0x2044 && ch != 0x2215)
        c |= WF_CLASS_NUMSEP;
    // Only strong directions and the explicit embeddings and overrides set a bit; spaces and most
    // punctuation stay neutral. Hebrew letters get RTL alone, Arabic letters RTL and ARABIC.
    switch (dir) {
    case U_LEFT_TO_RIGHT:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE: c |= WF_CLASS_LTR; break;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE: c |= WF_CLASS_RTL; break;
    case U_RIGHT_TO_LEFT_ARABIC: c |= WF_CLASS_RTL | WF_CLASS_ARABIC; break;
    default: break;
    }
    return c;
}

}  // namespace

// Must run again whenever the snippet's text changes, since wf_snippet_class_break and the chunk
// code read the stored class word, not the text. Missing and empty text both give 0.
void wf_set_snippet_ICU_properties(const wf_context *ctx, wf_snip *snip) {
    bas_us *text = snip->unicode;
    if (!text) {
        snip->classword = 0;
        return;
    }
    snip->classword = wf_classify(ctx, zep_bas_detail::us_data(text), zep_bas_us_length(text), snip->vertical);
}

// The first matching case wins: space, then punctuation if the option asks for it, then ideograph.
// A comma therefore breaks with punctuationbreaks set and gives WF_BREAK_NONE without it.
wf_class_break wf_snippet_class_break(const wf_context *ctx, const wf_snip *snip) {
    if (!wf_has_custom_attribute(ctx, WF_CUSTOM_USECLASSES)) return WF_BREAK_NONE;
    const uint32_t cls = snip->classword;
    wf_class_break r = WF_BREAK_NONE;
    if (cls & WF_CLASS_SPACE)
        r = WF_BREAK_SPACE;
    else if (ctx->opts.punctuationbreaks && (cls & (WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT)))
        r = WF_BREAK_PUNCT;
    else if ((cls & WF_CLASS_IDEOGRAPHIC) && !(cls & WF_CLASS_DIGIT))
        r = WF_BREAK_IDEOGRAPH;
    // a lone hyphen breaks nothing; letters, the usual case, skip the test
    const bas_us *text = snip->unicode;
    // The class describes only the first character, so the length must be exactly 1: a longer
    // snippet that merely starts with a hyphen keeps its break.
    if (r != WF_BREAK_NONE && text && zep_bas_us_length(text) == 1 && wf_is_hyphen_unit(zep_bas_detail::us_data(text)[0]))
        return WF_BREAK_NONE;
    return r;
}
