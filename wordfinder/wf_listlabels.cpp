// Label tests of lists: font families, initial labels, successors and the
// continuation of an open or a document-wide list.
#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/bas_strutil.h"
#include "core/bas_string.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_doclists.h"
#include "wordfinder/wf_lists.h"

namespace wf_detail {
namespace {

// A text as code units.
struct units {
    // Holds a bare pointer and length and frees nothing, so the text must outlive it. A null
    // string gives an empty view, and n can be lowered to drop a closing unit without touching the
    // label.
    const uint16_t *u = nullptr;
    size_t n = 0;
    units() = default;
    explicit units(const bas_us *s) : u(s ? zep_bas_detail::us_data(s) : nullptr), n(s ? zep_bas_us_length(s) : 0) {}
    units(const uint16_t *p, size_t len) : u(p), n(len) {}
    // Reading past the end gives 0, which is what lets the tests below look one unit ahead, or
    // into an empty text, without a bounds check of their own.
    uint16_t operator[](size_t i) const { return i < n ? u[i] : 0; }
    // Two empty views are equal even when their pointers are null; the n == 0 test keeps memcmp
    // from being handed those pointers.
    bool operator==(const units &o) const { return n == o.n && (n == 0 || std::memcmp(u, o.u, n * 2) == 0); }
};

bool ascii_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool closing_unit(unsigned c) {
    // The table ends at a 0 unit and the loop stops before comparing it, so the 0 read past a
    // text's end never counts as a closing character.
    for (const char16_t *p = wf_label_closing; *p; ++p)
        if (*p == c) return true;
    return false;
}
bool opening_unit(unsigned c) {
    for (const char16_t *p = wf_label_opening; *p; ++p)
        if (*p == c) return true;
    return false;
}

// The value of the decimal number of ASCII digits at t[i..], as the core's
// checked parser reads it: false when there is none or it does not fit in
// 32 bits unsigned.
bool parse_number(units t, size_t i, uint32_t *value) {
    while (i < t.n && t[i] == '0' && i + 1 < t.n && ascii_digit(t[i + 1])) ++i;  // leading zeros
    // Room for 15 digits and the terminator. Leading zeros are skipped first, so 0007 needs one
    // place and 000 still leaves a single 0 to parse.
    char buf[16];
    size_t k = 0;
    for (; i < t.n && ascii_digit(t[i]); ++i) {
        if (k + 1 >= sizeof buf) return false;  // longer than any 32-bit number
        buf[k++] = static_cast<char>(t[i]);
    }
    // No digit at i means no number. Whatever follows the digit run is ignored, and the range
    // check is left to zep_bas_str2integer.
    if (k == 0) return false;
    buf[k] = 0;
    return zep_bas_str2integer(buf, BAS_INT_UNSIGNED | BAS_INT_NOPREFIX, value) == 1;
}

// second = first + 1 without overflow
bool successor(uint32_t first, uint32_t second) { return first < UINT32_MAX && second == first + 1; }

bool is_zero_unit(unsigned c) {
    if (c == '0') return true;
    for (uint32_t z : uc_zero)
        if (z == c) return true;
    return false;
}
bool is_last_unit(unsigned c) {
    if (c == '9') return true;
    for (uint32_t l : uc_last)
        if (l == c) return true;
    return false;
}

// Roman value of a text, -1 when it is none.
int roman(int lettercase, units t) { return t.n ? roman_units(lettercase, t.u, t.n) : -1; }

// Multi-level successor: 1.9 then 1.10, 2.1.9 then 2.1.10.
bool multilevel_successor(units a, units b) {
    // the index of the separator before the digit run ending at end (one
    // past), or -1; at least one digit must follow it
    auto separator = [](units t, size_t end, bool need_digit) -> long {
        // Walks left over the digits that end at end. For 2.1.10 with end 6 it stops at i = 4 and
        // returns 3, the index of the second point; a digit run that reaches the start of the text
        // gives -1.
        size_t i = end;
        while (i > 0 && ascii_digit(t[i - 1])) --i;
        if (need_digit && i == end) return -1;
        return i == 0 ? -1 : static_cast<long>(i) - 1;
    };
    long sa = separator(a, a.n, true), sb = separator(b, b.n, true);
    if (sa < 1 || sb < 1) return false;  // a character must come before the separator
    uint32_t na = 0, nb = 0;
    if (!parse_number(a, static_cast<size_t>(sa) + 1, &na) || !parse_number(b, static_cast<size_t>(sb) + 1, &nb) ||
        !successor(na, nb))
        return false;
    // For 2.1.9 and 2.1.10 both indexes start at 3 and the units at 2 are compared; both then move
    // to 1, the units at 0 are compared, and the next search finds no separator, which ends in
    // success. Each search returns an index below the one it was given, so the loop ends.
    for (;;) {
        if (a[static_cast<size_t>(sa) - 1] != b[static_cast<size_t>(sb) - 1]) return false;
        // on to the separators before the characters just compared
        sa = separator(a, static_cast<size_t>(sa), false);
        sb = separator(b, static_cast<size_t>(sb), false);
        if (sa < 1 || sb < 1) return true;
    }
}

// Ratio of the larger to the smaller magnitude, never below 1 for ordinary numbers: 10 and 12 give
// 1.2 in either order. Callers refuse anything over 1.3.
double size_ratio(double a, double b) {
    a = std::fabs(a);
    b = std::fabs(b);
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    // Tested before the division so that two zero sizes count as equal; a single zero size gives
    // HUGE_VAL and fails every limit.
    if (lo == hi) return 1;
    return lo > 0 ? hi / lo : HUGE_VAL;
}

// The first character after a leading bracket (see wf_label_bracket_class).
size_t after_bracket(units t) {
    return t.n > 0 && wf_label_bracket_class(t.u, t.n) != WF_BRACKET_NONE ? 1 : 0;
}

bool letter_then_closing(units t, uint16_t letter) {
    // An opening character is optional but the closing one is required: a bare letter fails
    // because the unit after it reads as 0.
    const size_t i = t.n > 0 && opening_unit(t[0]) ? 1 : 0;
    return t[i] == letter && closing_unit(t[i + 1]);
}

// Multi-level label that can open a list below parent (null: none).
bool initial_multilevel(units t, units parent) {
    // Allows at most one separator and one more digit beyond the parent: under parent 1.2 a label
    // may have five units, as 1.2.1 has, but not six.
    if (parent.u && t.n > parent.n + 2) return false;
    size_t i = t.n > 0 && opening_unit(t[0]) ? 1 : 0;
    bool any = false;
    while (i < t.n) {
        // a component: digits that start with the parent's character at
        // that place or with a first digit
        const bool inside = parent.u && i < parent.n;
        if (!ascii_digit(t[i]) && !wf_is_digit_unit(t[i])) return false;
        // Under parent 2, the label 2.1 passes its first component because the 2 equals the
        // parent's unit there; the next component lies beyond the parent and must begin with a
        // first digit. Without a parent that holds for every component.
        const bool ok = wf_is_first_digit_unit(t[i]) || (inside && t[i] == parent[i]);
        if (!ok) return false;
        any = true;
        while (i < t.n && wf_is_digit_unit(t[i])) ++i;
        if (i == t.n) break;
        if (!wf_is_label_punct_unit(t[i])) return false;
        // Punctuation at the very end is accepted, since the loop then stops with any already set.
        ++i;
    }
    return any;
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

// Decides from the font facts where it can, then from the names. A callback result of 0, or no
// callback, means there are no facts to compare and the fonts pass as one family; a negative
// result skips the facts and goes on to the names.
int wf_is_same_font_family(const wf_context *ctx, int font_a, int font_b, int strict) {
    if (font_a == font_b) return 1;
    const wf_doc_callbacks &cb = ctx->cb;
    wf_font_facts fa{}, fb{};
    const int ka = cb.font_facts ? cb.font_facts(cb.user, font_a, &fa) : 0;
    const int kb = cb.font_facts ? cb.font_facts(cb.user, font_b, &fb) : 0;
    // without a font list every pair is one family
    if (ka == 0 || kb == 0) return 1;
    if (ka > 0 && kb > 0) {
        if (fa.type3 || fb.type3) return 0;
        if (strict && fa.weight != fb.weight) return 0;
        // Only equal family names settle the matter here; missing or different ones fall through
        // to the font names.
        if (fa.family && fb.family && std::strcmp(fa.family, fb.family) == 0) return 1;
    }
    const char *na = cb.font_name ? cb.font_name(cb.user, font_a, 0) : nullptr;
    const char *nb = cb.font_name ? cb.font_name(cb.user, font_b, 0) : nullptr;
    if (!na || !nb) return 0;
    // Compares the names up to the first character that is no letter, or to the end of the shorter
    // one. Serif-Bold and Serif-Italic agree through the hyphen at index 5 and match. At least
    // four letters must come before such a character, and a name of four characters or fewer never
    // matches.
    const size_t la = std::strlen(na), lb = std::strlen(nb), shorter = la < lb ? la : lb;
    if (shorter <= 4) return 0;
    for (size_t i = 0; i < shorter; ++i) {
        if (na[i] != nb[i]) return 0;
        const unsigned char c = static_cast<unsigned char>(na[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter) return i > 3 ? 1 : 0;
    }
    return 1;
}

// Tells whether second directly follows first under the given kind. The first value returned is
// the match; the second is nonzero only for a repeated label whose unit is a known bullet.
wf_label_match wf_is_seq_numbered_lbl(const wf_context *ctx, wf_label_kind kind, int has_closing,
                                      const wf_list_label *first, const wf_list_label *second) {
    const wf_label_match none{0, 0};
    if (!first || !second || !wf_is_same_font_family(ctx, first->fontid, second->fontid, 0)) return none;
    units a(first->text), b(second->text);
    // The last units must be equal and are then cut from both views, so that "3)" and "4)" are
    // compared as 3 and 4.
    if (has_closing && kind != WF_LABEL_MULTILEVEL) {
        if (a.n == 0 || b.n == 0 || a[a.n - 1] != b[b.n - 1]) return none;
        --a.n;
        --b.n;
    } else if (kind == WF_LABEL_MULTILEVEL && a.n > 0 && b.n > 0 && a[a.n - 1] == b[b.n - 1] &&
               closing_unit(a[a.n - 1])) {
        // 1.1. then 1.2.: an equal closing character is no part of the number
        --a.n;
        --b.n;
    }
    switch (kind) {
    case WF_LABEL_LETTER_UPPER:
    case WF_LABEL_LETTER_LOWER:
        if (a.n == b.n && a.n > 0) {
            bool all = true;
            // Each unit may stay or go up by one: staying lets an opening bracket pass, and going
            // up together takes aa to bb.
            for (size_t i = 0; i < a.n && all; ++i) all = b[i] == a[i] || b[i] == a[i] + 1;
            if (all) return {1, 0};
        }
        // Labels filed as letters may be Roman numerals: iv then v differ in length, fail the
        // letter test and are compared here as 4 and 5.
        [[fallthrough]];
    case WF_LABEL_ROMAN_UPPER:
    case WF_LABEL_ROMAN_LOWER: {
        const int lc = kind == WF_LABEL_ROMAN_UPPER || kind == WF_LABEL_LETTER_UPPER ? 3 : 4;
        const int va = roman(lc, a), vb = roman(lc, b);
        return {va > 0 && vb > 0 && vb == va + 1 ? 1 : 0, 0};
    }
    case WF_LABEL_DECIMAL:
    case WF_LABEL_MULTILEVEL: {
        // Cutting the closing unit may have left nothing, and a.n - 1 below would wrap around.
        if (a.n == 0 || b.n == 0) return none;
        if (a.n == b.n) {
            bool prefix = true;
            for (size_t i = 0; i + 1 < a.n && prefix; ++i) prefix = a[i] == b[i];
            // The common step, 13 to 14, is settled on code units alone, so it also serves digits
            // that parse_number does not read.
            if (prefix && b[b.n - 1] == a[a.n - 1] + 1) return {1, 0};
            // With equal lengths and no simple step, only a carry can still succeed: 19 then 20
            // goes on to the numeric test, while 13 then 15 stops here.
            if (!is_last_unit(a[a.n - 1]) && !is_zero_unit(b[b.n - 1])) return none;
        }
        if (kind == WF_LABEL_DECIMAL) {
            if (wf_label_bracket_class(a.u, a.n) != wf_label_bracket_class(b.u, b.n)) return none;
            uint32_t na = 0, nb = 0;
            const bool ok = parse_number(a, opening_unit(a[0]) ? 1 : 0, &na) &&
                            parse_number(b, opening_unit(b[0]) ? 1 : 0, &nb);
            return {ok && successor(na, nb) ? 1 : 0, 0};
        }
        // 1.19 then 1.20 keeps its length, 1.9 then 1.10 grows by one
        if (b.n != a.n && b.n != a.n + 1) return none;
        return {multilevel_successor(a, b) ? 1 : 0, 0};
    }
    case WF_LABEL_REPEATED: {
        if (a.n != b.n) return none;
        if (a.n == 1) {
            // Bullets have no order, so a bullet matches only itself; another single character may
            // also be followed by the next code unit.
            const int bullet = wf_find_bullet(a[0]) ? a[0] : wf_find_bullet(b[0]) ? b[0] : 0;
            if (a[0] == b[0]) return {1, bullet};
            if (bullet) return {0, bullet};
            return {b[0] == a[0] + 1 ? 1 : 0, 0};
        }
        return {a == b ? 1 : 0, 0};
    }
    default: return {1, 0};
    }
}

// Tests a label against the last one of an open list. A failure by kind or a null argument hands
// the kind back as second value, a failure by size or font hands back 0.
wf_label_match wf_is_same_list_label(const wf_context *ctx, const zep_list *list, wf_label_kind kind,
                                     const wf_list_label *label) {
    if (!list || !label) return {0, kind};
    const wf_label_kind lk = list->kind;
    // Relies on the Roman and letter kinds being adjacent in the enum. Such a list takes a label
    // of any kind and tests it under its own: after "h)" in a letter list, an "i)" classed as
    // Roman still counts as the next letter.
    const bool lettery = lk >= WF_LABEL_ROMAN_UPPER && lk <= WF_LABEL_LETTER_LOWER;
    if (kind != lk && !lettery) return {0, kind};
    const wf_list_label &last = list->last;
    if (size_ratio(last.fontsize, label->fontsize) > 1.3) return {0, 0};
    if (!wf_is_same_font_family(ctx, last.fontid, label->fontid, lk == WF_LABEL_REPEATED ? 0 : 1)) return {0, 0};
    if (lk == WF_LABEL_REPEATED) {
        // The list's first label is tried before its last. The length test is needed because two
        // empty texts compare equal.
        if (units(list->first.text) == units(label->text) && units(label->text).n > 0) return {1, 0};
        return wf_is_seq_numbered_lbl(ctx, lk, 0, &last, label);
    }
    if (lk == WF_LABEL_MULTILEVEL) return wf_is_seq_numbered_lbl(ctx, lk, 0, &last, label);
    const units t(label->text);
    // A character such as a circled number is a whole label by itself, with no closing unit to
    // compare and cut; with the cut, circled 1 and 2 would fail as unequal last units.
    const int hc = t.n > 0 && u_charType(t[0]) == U_OTHER_NUMBER ? 0 : 1;
    return wf_is_seq_numbered_lbl(ctx, lk, hc, &last, label);
}

// Tells whether a label can open a list, or a sublist when list is given. The kind is read and may
// be rewritten from letter to Roman, so callers must use its value after the call.
int wf_is_initial_list_label(const wf_context *ctx, wf_label_kind *kind, const zep_list *list,
                             const wf_list_label *label) {
    if (!label) return 0;
    const units t(label->text);
    const size_t at = after_bracket(t);
    const uint16_t N = t[at];
    switch (*kind) {
    case WF_LABEL_DECIMAL:
        if (!wf_is_first_digit_unit(N)) return 0;
        // A lone first digit is enough; otherwise punctuation must follow, and after that either
        // nothing or a digit.
        if (t.n > at + 1) {
            if (!wf_is_label_punct_unit(t[at + 1])) return 0;
            if (t.n > at + 2 && !wf_is_digit_unit(t[at + 2])) return 0;
        }
        return 1;
    case WF_LABEL_MULTILEVEL: {
        units parent;
        if (list) {
            parent = units(list->last.text);
        } else if (!wf_is_first_digit_unit(N) && ctx->cb.doc_lists) {
            // the oldest recorded label that this one extends by one or two
            zep_doc_lists *docs = ctx->cb.doc_lists(ctx->cb.user);
            const int n = zep_wf_doc_lists_count(docs);
            for (int age = 0; age < n; ++age) {
                const zep_doc_list *r = zep_wf_doc_lists_at(docs, age);
                if (r->kind != WF_LABEL_DECIMAL && r->kind != WF_LABEL_MULTILEVEL) continue;
                const units rt(r->text);
                // The label must be one or two units longer than the record, as 2.1 is beyond "2."
                // or 2; this also keeps the prefix view below within the label.
                if (!rt.u || rt.n + 1 > t.n || rt.n + 2 < t.n) continue;
                // The loop goes on after a hit, so the matching record with the highest age
                // becomes the parent.
                if (units(t.u, rt.n) == rt) parent = rt;
            }
        }
        return initial_multilevel(t, parent) ? 1 : 0;
    }
    case WF_LABEL_ROMAN_UPPER: return letter_then_closing(t, 'I') ? 1 : 0;
    case WF_LABEL_ROMAN_LOWER: return letter_then_closing(t, 'i') ? 1 : 0;
    case WF_LABEL_LETTER_UPPER:
    case WF_LABEL_LETTER_LOWER: {
        const bool upper = *kind == WF_LABEL_LETTER_UPPER;
        if (N == (upper ? 'A' : 'a')) return 1;
        // Continuation is checked before the Roman reading: with a list at "h)", the label "i)" is
        // its next letter and opens nothing. Without such a list it becomes a Roman 1.
        if (list && wf_is_same_list_label(ctx, list, *kind, label).match) return 0;
        if (letter_then_closing(t, upper ? 'I' : 'i')) {
            *kind = upper ? WF_LABEL_ROMAN_UPPER : WF_LABEL_ROMAN_LOWER;
            return 1;
        }
        return 0;
    }
    case WF_LABEL_REPEATED: return 1;
    default: return 0;
    }
}

// Looks through the document's recorded lists from age 0 up and stops at the first one that the
// label repeats or directly follows. A nonzero othernum means the label has no closing unit to
// compare and cut.
int wf_doc_list_continues(const wf_context *ctx, const wf_list_label *label, int othernum) {
    if (!label || !ctx->cb.doc_lists) return 0;
    zep_doc_lists *docs = ctx->cb.doc_lists(ctx->cb.user);
    const int n = zep_wf_doc_lists_count(docs);
    for (int age = 0; age < n; ++age) {
        const zep_doc_list *r = zep_wf_doc_lists_at(docs, age);
        if (r->kind < WF_LABEL_DECIMAL || r->kind > WF_LABEL_REPEATED || !r->text) continue;
        if (size_ratio(r->fontsize, label->fontsize) > 1.3) continue;
        // The record at age 0 may differ from the label in font weight; older ones must also agree
        // in weight where both fonts' facts are known.
        if (!wf_is_same_font_family(ctx, r->fontid, label->fontid, age == 0 ? 0 : 1)) continue;
        const wf_list_label rec{r->fontid, r->fontsize, r->text};
        const wf_label_kind k = static_cast<wf_label_kind>(r->kind);
        int match;
        if (k == WF_LABEL_REPEATED)
            match = units(r->text) == units(label->text) || wf_is_seq_numbered_lbl(ctx, k, 0, &rec, label).match;
        else if (k == WF_LABEL_MULTILEVEL)
            match = wf_is_seq_numbered_lbl(ctx, k, 0, &rec, label).match;
        else
            match = wf_is_seq_numbered_lbl(ctx, k, othernum ? 0 : 1, &rec, label).match;
        if (match) return 1;
    }
    return 0;
}
