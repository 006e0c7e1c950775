// List labels: digit runs, label punctuation, numbered and Roman labels.
#include "wordfinder/wf_labels.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>

#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"

#include "generated/wordfinder/wf_ucranges.inc"

namespace wf_detail {
namespace {

const uint16_t *units(const bas_us *us) { return us ? zep_bas_detail::us_data(us) : nullptr; }
size_t length(const bas_us *us) { return us ? zep_bas_us_length(us) : 0; }

// An index past the last run gives null, which the helpers below take as an empty run with unit 0
// and no class bits, so the scan needs no bounds checks of its own.
const wf_snip *run(const wf_word *w, size_t i) { return i < w->glyphcount ? w->glyphs[i].snip : nullptr; }
size_t run_length(const wf_snip *s) { return s ? length(s->unicode) : 0; }
uint16_t run_unit(const wf_snip *s, size_t i) { return i < run_length(s) ? units(s->unicode)[i] : 0; }
bool run_has(const wf_snip *s, uint32_t cls) { return s && (s->classword & cls) != 0; }

wf_bracket_class run_bracket(const wf_snip *s) {
    return s ? wf_label_bracket_class(units(s->unicode), run_length(s)) : WF_BRACKET_NONE;
}

bool same_units(const bas_us *a, const bas_us *b) {
    const size_t n = length(a);
    return n == length(b) && std::equal(units(a), units(a) + n, units(b));
}

// The set ends at its zero unit, so the 0 that run_unit returns for an empty run never matches.
bool in(const char16_t *set, unsigned u) {
    for (; *set; ++set)
        if (*set == u) return true;
    return false;
}

// The scan of a numbered label (see wf_is_numbered_lbls).
struct label_scan {
    const wf_word *w;
    // Both ends are inclusive and leave out the outer brackets: for the runs (, 12 and ) they are
    // 1 and 1.
    size_t start, end;
    // 0 without brackets, 2 after an opening one, 3 with a closing one, which overwrites the 2.
    int a = 0;
    int result = 0;
    // e is the kind as of the current run, d the kind fixed by the first scanned run; the scan
    // stops once they differ.
    wf_label_kind e = WF_LABEL_NONE, d = WF_LABEL_NONE;
    bool separator = false;
    const wf_snip *first_separator = nullptr;
    // whether the runs from start to the one scanned show one and the same
    // character, kept as the scan goes (a long word costs each run once)
    bool same = true;
    // the whole word's Roman value, asked at most once
    int roman = 0;
    bool roman_known = false;

    // Must be called once for each run in order from start, before the run is judged. Once lost,
    // same stays lost: runs a, a keep it, runs a, b lose it, and a first run of two units loses it
    // at once.
    void step(size_t i) {
        const wf_snip *r = run(w, i);
        same = same && run_length(r) == 1 && run_unit(r, 0) == run_unit(run(w, start), 0);
    }
    int roman_value(const wf_context *ctx) {
        if (!roman_known) roman = wf_is_roman_numbered_lbl(ctx, 3, a == 3, w->text);
        roman_known = true;
        return roman;
    }
};

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

bool wf_is_digit_unit(unsigned u) {
    if (u >= '0' && u <= '9') return true;
    if (std::binary_search(std::begin(uc_zero), std::end(uc_zero), u)) return true;
    // f counts the runs that start at or before u, l those that end before u. With runs 10-19 and
    // 30-39, 15 gives f=1, l=0 and is inside; 25 gives f=1, l=1 and lies in the gap. This needs
    // both tables ascending and their runs disjoint.
    const size_t f = static_cast<size_t>(std::upper_bound(std::begin(uc_first), std::end(uc_first), u) - uc_first);
    const size_t l = static_cast<size_t>(std::lower_bound(std::begin(uc_last), std::end(uc_last), u) - uc_last);
    // u at or after first[f-1] and at or before last[f-1]
    return f > 0 && l == f - 1;
}

bool wf_is_first_digit_unit(unsigned u) {
    return u == '1' || std::binary_search(std::begin(uc_first), std::end(uc_first), u);
}

bool wf_is_label_punct_unit(unsigned u) { return in(wf_label_opening, u) || in(wf_label_closing, u); }

// The full stop is in the closing set, so 1. and 1) are handled alike by the callers.
wf_bracket_class wf_label_bracket_class(const uint16_t *u, size_t n) {
    if (n == 0 || !u || (n > 1 && !wf_is_digit_unit(u[1]))) return WF_BRACKET_NONE;
    if (in(wf_label_opening, u[0])) return WF_BRACKET_OPENING;
    if (in(wf_label_closing, u[0])) return WF_BRACKET_CLOSING;
    return WF_BRACKET_NONE;
}

int wf_roman2digit(int lettercase, int ch) {
    if (ch == 0) return 0;
    // Lower case is folded only for case 4; an upper-case letter there falls through to -1, so
    // mixed-case numerals fail.
    if (lettercase == 4 && ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    else if (lettercase != 3 || ch < 'A' || ch > 'Z') return -1;
    switch (ch) {
    case 'I': return 1;
    case 'V': return 5;
    case 'X': return 10;
    case 'L': return 50;
    case 'C': return 100;
    case 'D': return 500;
    case 'M': return 1000;
    default: return -1;
    }
}

int wf_detail::roman_units(int lettercase, const uint16_t *u, size_t n) {
    // Walked on the code units: a unit outside ASCII is no Roman letter in
    // any form, so the result is that of the UTF-8 text.
    auto value = [&](size_t i) { return i < n ? wf_roman2digit(lettercase, u[i]) : 0; };
    uint32_t sum = 0;
    for (size_t i = 0; i < n && u[i] != 0; ++i) {
        const int v = value(i);
        if (v < 0) return -1;
        // A letter may not be smaller than the one two places on, which rejects IIX. Repeats are
        // not counted: IIII gives 4.
        if (n - i > 2 && value(i + 2) > v) return -1;
        int add = v;
        const int next = value(i + 1);
        if (next > v) {
            // A smaller letter before a larger one is subtracted and both are consumed: XIV adds
            // 10, then 5 - 1, giving 14.
            add = next - v;
            ++i;
        }
        // a numeral too long for an int is no label
        if (!zep_bas_add_ok_uint(sum, static_cast<uint32_t>(add)) || sum + static_cast<uint32_t>(add) > INT_MAX)
            return -1;
        sum += static_cast<uint32_t>(add);
    }
    // Empty text sums to 0 and is reported as no numeral.
    return sum == 0 ? -1 : static_cast<int>(sum);
}

int wf_is_roman_numbered_lbl(const wf_context *, int lettercase, int has_closing, const bas_us *text) {
    const uint16_t *u = units(text);
    size_t n = length(text);
    // Drops the last code point whatever it is, taking both units of a surrogate pair.
    if (has_closing && n > 0) n -= (n >= 2 && U16_IS_TRAIL(u[n - 1]) && U16_IS_LEAD(u[n - 2])) ? 2 : 1;
    return roman_units(lettercase, u, n);
}

// The result and *kind are separate answers, and callers need both: a lone digit run returns 0
// with kind decimal, while () returns 1 with kind none. Outer brackets are stripped first, then
// the runs between them are scanned.
int wf_is_numbered_lbls(const wf_context *ctx, const wf_word *w, wf_label_kind *kind) {
    *kind = WF_LABEL_NONE;
    const size_t n = w ? w->glyphcount : 0;
    if (n == 0) return 0;
    label_scan s{w, 0, n - 1};
    const wf_snip *first = run(w, 0), *last = run(w, n - 1);
    if (run_has(first, WF_CLASS_PUNCT)) {
        const wf_bracket_class b = run_bracket(first);
        if (b == WF_BRACKET_CLOSING) return 0;
        if (b == WF_BRACKET_OPENING) {
            s.a = 2;
            s.start = 1;
        }
    }
    if (run_has(last, WF_CLASS_PUNCT)) {
        const wf_bracket_class b = run_bracket(last);
        if (b == WF_BRACKET_OPENING) return 0;
        if (b == WF_BRACKET_CLOSING) {
            s.a = 3;
            s.result = 1;
            if (n < 2) return s.result;
            s.end = n - 2;
        }
    }
    // Nothing is left between the brackets, as in (), where start is 1 and end is 0.
    if (s.end < s.start) return s.result;
    // A label that is well-formed before its end takes the kind its first
    // part shows: numbers with a separator are multi-level.
    auto wellformed = [&] {
        *kind = s.d == WF_LABEL_DECIMAL ? WF_LABEL_MULTILEVEL : s.d;
        return 1;
    };
    for (size_t i = s.start; i <= s.end; ++i) {
        const wf_snip *r = run(w, i);
        s.step(i);
        if (run_has(r, WF_CLASS_EURODIGIT | WF_CLASS_OTHERNUM)) {
            if (s.e == WF_LABEL_NONE) {
                s.e = WF_LABEL_DECIMAL;
                // Such a number is a label by itself, without any punctuation.
                if (run_has(r, WF_CLASS_OTHERNUM)) s.result = 1;
            } else if (!s.separator && s.e != WF_LABEL_DECIMAL) {
                // A digit directly after a letter ends the scan, as in a1; after a separator it is
                // accepted and the letter kind stays, as in A.1.
                return s.result;
            }
        } else if (run_has(r, WF_CLASS_LOWER)) {
            if (s.same) s.e = WF_LABEL_LETTER_LOWER;
            else if (s.e == WF_LABEL_DECIMAL) return s.result;
        } else if (run_has(r, WF_CLASS_UPPER)) {
            if (s.same) {
                s.e = WF_LABEL_LETTER_UPPER;
            } else if (s.e == WF_LABEL_DECIMAL) {
                return s.result;
            } else if (s.roman_value(ctx) > 0) {
                // the whole word reads as a Roman numeral: so do its runs
                s.e = s.d = WF_LABEL_ROMAN_UPPER;
            }
        } else {
            const uint16_t c = run_unit(r, 0);
            if (!run_has(r, WF_CLASS_PUNCT) || !wf_is_label_punct_unit(c) ||
                (run_length(r) > 1 && !wf_is_digit_unit(run_unit(r, 1))))
                return s.result;
            // After a number, a separator must directly follow a digit run, so 1..2 stops at the
            // second full stop.
            if ((s.e == WF_LABEL_DECIMAL || s.e == WF_LABEL_MULTILEVEL) &&
                (i == 0 || !run_has(run(w, i - 1), WF_CLASS_EURODIGIT)))
                return s.result;
            if (i < s.end) {
                // With a closing bracket the first inner separator settles the label: 1.2) is
                // multi-level, and the runs after that separator are not examined.
                if (s.a == 3) return wellformed();
                if (!s.separator) {
                    s.separator = true;
                    s.first_separator = r;
                } else if (!same_units(s.first_separator->unicode, r->unicode)) {
                    // A different separator ends the label at what came before it: 1.2)3 is
                    // multi-level.
                    return wellformed();
                }
            }
            s.result = 1;
        }
        if (i == s.start) s.d = s.e;
        if (s.e != s.d) return s.result;
        // The kind is written only at the last run, so an early return of s.result leaves it none.
        if (i == s.end) *kind = s.d == WF_LABEL_DECIMAL && s.separator ? WF_LABEL_MULTILEVEL : s.d;
    }
    return s.result;
}

int wf_is_numbered_lbls_right_closing_match(const bas_us *open_text, const bas_us *close_text) {
    const size_t a = length(open_text), b = length(close_text);
    if (a == 0 || b == 0) return 0;
    const uint16_t *x = units(open_text), *y = units(close_text);
    if ((a > 1 && !wf_is_digit_unit(x[1])) || (b > 1 && !wf_is_digit_unit(y[1]))) return 0;
    const bool pair = (x[0] == '(' && y[0] == ')') || (x[0] == '<' && y[0] == '>') || (x[0] == '[' && y[0] == ']');
    return pair ? 3 : 0;
}

int wf_is_sequence_possible_numeric_list(const wf_context *ctx, wf_word *const *words, size_t count, size_t index,
                                         size_t limit) {
    auto at = [&](size_t i) -> const wf_word * { return words && i < count ? words[i] : nullptr; };
    const wf_word *w = at(index);
    wf_label_kind k = WF_LABEL_NONE;
    int b = w ? wf_is_numbered_lbls(ctx, w, &k) : 0;
    // At or past limit the following words are not consulted, so the word must be a label by
    // itself.
    if (b == 0 && index >= limit) return 0;
    bool opening = false, single = w && w->glyphcount == 1;
    if (single) {
        const wf_bracket_class c = wf_label_bracket_class(units(w->text), length(w->text));
        if (c == WF_BRACKET_OPENING) {
            opening = true;
            // This only gets past the b test; the last line still demands a closing partner for an
            // opening bracket.
            b = 1;
            const wf_word *label = at(index + 1);
            k = WF_LABEL_NONE;
            if (label) wf_is_numbered_lbls(ctx, label, &k);
        }
    }
    int d = 0;
    if (k > 0 && index < limit && single) {
        if (opening) {
            const wf_word *close = at(index + 2);
            d = close ? wf_is_numbered_lbls_right_closing_match(w->text, close->text) : 0;
        } else if (const wf_word *next = at(index + 1)) {
            d = wf_label_bracket_class(units(next->text), length(next->text));
        }
    }
    // Accepts 3. as one word through b, and 3 followed by ) or the three words (, 3, ) through d.
    return k > 0 && (d != 0 || (b != 0 && !opening)) ? 1 : 0;
}

int wf_get_snippet_ICU_BlockCode(const wf_context *, const wf_snip *snip) {
    const size_t n = snip ? length(snip->unicode) : 0;
    if (n == 0) return 0;
    const uint16_t *u = units(snip->unicode);
    UChar32 c = u[0];
    // Surrogate pairs are joined first, since ICU needs the full code point to find its block.
    if (U16_IS_LEAD(u[0]) && n > 1 && U16_IS_TRAIL(u[1])) c = U16_GET_SUPPLEMENTARY(u[0], u[1]);
    return static_cast<int>(ublock_getCode(c));
}
