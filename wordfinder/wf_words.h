// Words of a line: the line text with its word breaks, then the words with
// their glyph entries, boxes, sizes and flags, their strips and the links of
// words hyphenated across a line break.
#ifndef ZEP_WORDFINDER_WF_WORDS_H
#define ZEP_WORDFINDER_WF_WORDS_H

#include <cstddef>
#include <cstdint>

#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_snip.h"

struct wf_context;

// Working state of word formation, kept in the context from line to line.
struct wf_gap_record {
    int font;
    double size;
    double gap;
    int punct;
};
inline constexpr size_t WF_GAP_RECORDS = 32;  // per line; further fonts get none

struct wf_form_state {
    bas_us *linetext;
    // one per glyph run of the line plus the final length
    size_t *offsets;
    size_t offcap;
    // 1 for a run deleted as a dummy space, taken out when the line is done
    uint8_t *dead;
    size_t deadcap;
    wf_gap_record gaps[WF_GAP_RECORDS];
    size_t ngaps;
    // the run at which the gap pre-pass stopped (a raised or lowered one,
    // SIZE_MAX none): its records measured the runs before it only
    size_t gapsend;
    int emptylines;
    int prevlast;     // id of the last word of the last line that gave words, -1
    int lastline;     // index of that line
    int hyphenlinks;  // hyphen link numbers given so far
    // font numbers: (font id, number) pairs sorted by id
    int *fonts;
    size_t nfonts, fontcap;
    // scratch of the dominant-size search
    double *scratch;
    size_t scratchcap;
};
// Frees the state (null accepted).
void wf_free_form_state(wf_context *ctx) noexcept;
// Frees the arrays sized by the longest line (offsets, dead marks,
// scratch) once every line has its words: the later passes do not need
// them (a later line made again gets them anew).
void wf_release_line_arrays(wf_context *ctx) noexcept;

// Bits of wf_word::flags1 that word formation sets or reads, besides the
// snippet flag bits it takes from the first glyph run and wf_word_mark.
enum wf_word_flag : int32_t {
    WF_WORD_SUPERSCRIPT = 0x1,
    WF_WORD_HUGECAP = 0x4,        // a huge capital (the glyph run's mark)
    WF_WORD_LABEL = 0x40,         // may be a list label or a bullet
    WF_WORD_LABEL_STRIP = 0x80,   // a one-character label closed as a strip of its own
    WF_WORD_HYPHENATED = 0x200,   // ends in a hyphen that joins it to the next line's word
    WF_WORD_LINESTART = 0x1000,
    WF_WORD_LINEEND = 0x4000,     // last word of its line
    WF_WORD_PAGEEND = 0xC000,     // last word of the page's last line
    WF_WORD_RULESPLIT = 0x20000,  // a ruling line ends its strip after it
    WF_WORD_CLASSBREAK = 0x4000000 // it starts where only the Unicode classes broke
};
// Bits of wf_word::flags2 that word formation sets.
enum wf_word_flag2 : int32_t { WF_WORD2_LABEL_STRIP = 0x10 };

// Glyph entries and words live in chunked storage of the word list: their
// addresses stay valid until the page is closed.
// Room for n glyph entries of word (its entries so far kept, in order).
void wf_word_reserve_glyphs(wf_context *ctx, wf_word *word, size_t n);
// Appends one entry (reserving room as needed).
void wf_word_push_glyph(wf_context *ctx, wf_word *word, const wf_word_glyph &g);
// Finds again whether the word's runs differ in font size from its first.
void wf_word_note_first_run(wf_word *word);

int wf_get_num_word_snips(const wf_word *word);
// The number of the word's font on the page: fonts are numbered from 0 in
// the order their ids first start a word (0 for a word without a run).
int wf_word_fontnumber(const wf_context *ctx, const wf_word *w);
// A copy of glyph entry i, all zero when i is out of range.
void wf_get_nth_word_snip(wf_word_glyph *out, const wf_word *word, int i);
// Sets or clears bits in the word's first flag word and in each of its
// glyph runs' flag words.
void wf_set_word_attribute(wf_word *word, int32_t bits);
void wf_clear_word_attribute(wf_word *word, int32_t bits);
// Logs the word's text (no line break).
void wf_log_word_text(wf_context *ctx, const wf_word *word);

// Cuts stored line i into words (appended to the word list) and strips.
// 0; -1 when, without metrics, a glyph run without text is met (the line
// then gives no words).
int wf_form_words_in_line(wf_context *ctx, size_t line);
// 1 when the Unicode classes of S and the run before it, P, require a word
// break; may clear S's terminal-punctuation class bit.
int wf_consider_delimeter_break(wf_context *ctx, int ideographs_only, int after_gap, wf_snip *S, const wf_snip *P);
void wf_logg_protocol_current_line(wf_context *ctx, const char *prefix);

namespace wf_detail {
// Right-to-left text drawn glyph by glyph with gaps between its words
// leaves each word, or a few, a stored line of its own: consecutive stored
// lines whose facing ends are right-to-left glyphs of one baseline, the
// later one to the left of the earlier within a few font sizes, become one
// line again (with a separator space) before words are formed.
void join_rtl_line_pieces(wf_context *ctx);
// A new word (wf_create_word) with the text units[0, n): a one-unit text is
// the shared string of its unit.
wf_word *create_word_with_text(wf_context *ctx, const uint16_t *units, size_t n);
// The word list's array sized to its words and room for n more, so that
// adding those moves nothing and the array keeps no doubled room once the
// page's words are known.
void fit_word_list(wf_context *ctx, size_t n);
}  // namespace wf_detail

#endif
