// Paragraphs of a page: the ordered word list cut into text lines, one
// record per line, and the comparison of each line with its neighbours
// that decides where paragraphs begin and end. The results are the words'
// structure flags (wf_para_flag) and the paragraph records.
#ifndef ZEP_WORDFINDER_WF_PARA_H
#define ZEP_WORDFINDER_WF_PARA_H

#include <cstddef>
#include <cstdint>

#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_labels.h"
#include "wordfinder/wf_zones.h"

struct bas_ced;
struct wf_context;
struct wf_word;

// Paragraph state of a line record.
enum wf_line_state : int32_t {
    WF_LINE_NONE = 0,
    WF_LINE_NEWPARA = 1,   // starts a paragraph
    WF_LINE_GAPPARA = 2,   // starts a paragraph because of the vertical gap
    WF_LINE_LISTPARA = 3   // starts a list-item paragraph (tentative)
};

// One text line of the ordered word list. Word indexes are positions in
// the words array given to wf_set_paragraph; distances are page units.
struct zep_line_struct_info {
    int32_t first;         // first word
    int32_t content;       // first word after the label (= first without one)
    int32_t last;          // last word
    double startoffset;    // content word's start along the line, from the reference origin; -1 unset
    double endoffset;      // from the last word's end to the far page edge; -1 unset
    double centrelow;      // the line's middle along its direction, widened
    double centrehigh;     // over consecutive centred lines
    double width;          // extent along the line
    double height;         // extent across it
    double gapbefore;      // to the previous line across the line; -1 not comparable
    double gapafter;       // to the next line; -1 not comparable
    wf_box box;
    int32_t forcedbreak;   // cannot continue the previous line's paragraph
    int32_t dropcap;       // the first word is a drop cap
    int32_t dropcapcont;   // the line stands beside a drop cap
    int32_t cellchange;    // starts a cell of a grid or leaves one
    int32_t gridrun;       // among table lines whose rows mostly hold two cells or more
    int32_t labelline;     // starts with a label candidate (word flag 0x40)
    int32_t reversegap;    // the next line's top lies above this line's bottom
    int32_t rtl;           // the first, content or last word is right-to-left
    int32_t rule;          // a drawn rule separates it from its neighbour
    int32_t fontjump;      // 0; 1 or 2 when the font size jumps by more than 5x
    int32_t firstlabel;    // label words (both = first without a label)
    int32_t lastlabel;
    wf_label_kind labelkind;  // negative while a candidate
    wf_list_label label;      // its text is owned by the record
    int32_t state;         // wf_line_state
    double direction;      // the first word's angle in [0, 2 pi)
    double refpoints[4];   // origin x, y and axis end x, y of the measures
    bas_matrix textmatrix; // of the first word
};

// Element descriptors of the record vectors (the line record's release
// frees its label text).
extern const bas_ced zep_line_struct_info_ced;
extern const bas_ced zep_para_struct_info_ced;
// Compare callback of paragraph records: difference of the first words.
int zep_sort_para_words_id(const void *a, const void *b);

// Interrupt reason codes of the paragraph passes.
enum wf_para_tick_reason : int {
    WF_TICK_PARA = 12,        // paragraph breaks and records, per line
    WF_TICK_LABELS = 13,      // label passes, per line
    WF_TICK_LISTTABLE = 14,   // list/table conflict, per word
    WF_TICK_LISTS = 15        // list pass, per line
};

// Word structure flags (wf_word::flags2) beyond wf_para_flag.
enum wf_para_flag2 : int32_t {
    WF_PARA_LISTITEM = 0x4,    // a list-item paragraph starts here
    WF_PARA_RULE = 0x10000,    // a vertical rule stands before this label candidate
    WF_PARA_NOLABEL = 0x10000000  // a label candidate by its font size alone
};

// Decides the paragraphs of the page: words holds count word pointers in
// reading order. Fills the line and paragraph records of the context and
// the words' structure flags. With the analysis skipped (phase 9) the
// first word starts the page's single paragraph.
void wf_set_paragraph(wf_context *ctx, wf_word **words, size_t count);
// The skipped-analysis form whatever the phase: the first word starts the
// page's one paragraph, whose box holds every word.
void wf_set_skipped_paragraph(wf_context *ctx, wf_word **words, size_t count);

// Fills record (zeroed by the caller) for the line of words first, content
// (-1: the same as first) and last and appends a copy to the line records.
// rtl_line: more than half of the line's counted words are right-to-left.
void wf_start_line_struct_info(wf_context *ctx, wf_word **words, zep_line_struct_info *record, int rtl_line,
                               int first, int content, int last, int count);

// The records of the page; null out of range (the count is 0 before the
// pass ran).
int wf_line_record_count(const wf_context *ctx);
zep_line_struct_info *wf_line_record(const wf_context *ctx, int i);
int wf_para_record_count(const wf_context *ctx);
zep_para_struct_info *wf_para_record(const wf_context *ctx, int i);
// The record whose first word is word (first holds the word's position in
// the page's ordered word list, not its id), null when none. The search
// starts at *cursor (may be null) and leaves it at the record found, so a
// walk in reading order finds each record in constant time.
const zep_para_struct_info *wf_para_record_of_word(const wf_context *ctx, const wf_word *word, int *cursor);
// Appends a copy of a paragraph record; returns the stored one.
zep_para_struct_info *wf_append_para_record(wf_context *ctx, const zep_para_struct_info &rec);
// Frees both record vectors (null accepted). Never raises.
void wf_free_para_records(wf_context *ctx) noexcept;

// Logs "\n\t<text>" and the word's text (wordfinder level 4).
void wf_para_log_line(wf_context *ctx, const char *text, const wf_word *word);

// The list passes, run inside wf_set_paragraph when the option list is on:
// the label candidates and their confirmation (after the neighbour
// geometry, not with bidilevel rtl) and the list pass (after the paragraph
// records). They live in wf_listpass.cpp. runs (wf_lists.h) keeps what
// both read of the lines' first glyph runs; the list pass accepts null.
struct wf_line_runs;
void wf_para_list_labels(wf_context *ctx, wf_word **words, int count, wf_line_runs *runs);
void wf_para_lists(wf_context *ctx, wf_word **words, int count, wf_line_runs *runs);

namespace wf_detail {
// The paragraph ends: the word before each word that starts a paragraph
// or a list-item paragraph gets 0x8 (label candidates, shadow and
// link-role words and words without text are passed over).
void mark_paragraph_ends(wf_context *ctx, wf_word **words, int n);
}  // namespace wf_detail

#endif
