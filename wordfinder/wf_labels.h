// List labels: the digit runs, the label punctuation and kinds, and the
// tests that tell whether a word can be a numbered label (1., (2), 1.2,
// iv., ②) or open a numbered cell.
#ifndef ZEP_WORDFINDER_WF_LABELS_H
#define ZEP_WORDFINDER_WF_LABELS_H

#include <cstddef>
#include <cstdint>

struct bas_us;
struct wf_context;
struct wf_snip;
struct wf_word;

// Digit runs, ascending (generated): the zero of every decimal-digit run,
// and the first and last code point of every run of numbers that starts
// at one. Only code units are tested, so entries above U+FFFF never match.
extern const uint32_t uc_zero[63];
extern const uint32_t uc_first[74];
extern const uint32_t uc_last[74];

// A code unit that is a digit: 0 to 9, a zero, or inside a run.
bool wf_is_digit_unit(unsigned u);
// A code unit that may open a numbered list: 1 or the first of a run.
bool wf_is_first_digit_unit(unsigned u);

// Label punctuation.
inline constexpr char16_t wf_label_opening[] = u"(<[";
inline constexpr char16_t wf_label_closing[] = u").>]";
bool wf_is_label_punct_unit(unsigned u);

enum wf_bracket_class : int { WF_BRACKET_NONE = 0, WF_BRACKET_OPENING = 1, WF_BRACKET_CLOSING = 2 };
// The bracket class of a text; only a one-unit text or one whose second
// unit is a digit has one.
wf_bracket_class wf_label_bracket_class(const uint16_t *u, size_t n);

// Label kinds; a candidate's kind is stored negated.
enum wf_label_kind : int32_t {
    WF_LABEL_NONE = 0,
    WF_LABEL_DECIMAL = 1,      // 1.  (2)  ③
    WF_LABEL_MULTILEVEL = 2,   // 1.2  3.1.4
    WF_LABEL_ROMAN_UPPER = 3,
    WF_LABEL_ROMAN_LOWER = 4,
    WF_LABEL_LETTER_UPPER = 5,
    WF_LABEL_LETTER_LOWER = 6,
    WF_LABEL_REPEATED = 7      // a bullet or any label that repeats unchanged
};

// The label of a line: font, size and the text of its label words (owned).
struct wf_list_label {
    int32_t fontid;
    double fontsize;
    bas_us *text;
};

// 1 when the word is a well-formed numbered label; *kind gets its kind
// (WF_LABEL_NONE when it is none).
int wf_is_numbered_lbls(const wf_context *ctx, const wf_word *word, wf_label_kind *kind);
// 3 when an opening and a closing text pair up as ( ), < > or [ ], else 0.
int wf_is_numbered_lbls_right_closing_match(const bas_us *open_text, const bas_us *close_text);
// 1 when words[index] starts a numbered cell such as 3. or (3).
int wf_is_sequence_possible_numeric_list(const wf_context *ctx, wf_word *const *words, size_t count, size_t index,
                                         size_t limit);
// The value of one Roman letter: case 3 upper, 4 lower; -1 for another
// character or case, 0 for the terminating zero.
int wf_roman2digit(int lettercase, int ch);
// The value of a Roman numeral label (without its closing character when
// has_closing is set), -1 when it is none or its value does not fit.
int wf_is_roman_numbered_lbl(const wf_context *ctx, int lettercase, int has_closing, const bas_us *text);
namespace wf_detail {
// The same on n code units.
int roman_units(int lettercase, const uint16_t *u, size_t n);
}  // namespace wf_detail
// The ICU block of the first code point of the run's text (0 when empty).
int wf_get_snippet_ICU_BlockCode(const wf_context *ctx, const wf_snip *snip);

#endif
