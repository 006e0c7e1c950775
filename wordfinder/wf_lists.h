// Lists of a page: the open lists with their items, nested by indentation,
// and the tests that tell whether a label opens or continues a list.
#ifndef ZEP_WORDFINDER_WF_LISTS_H
#define ZEP_WORDFINDER_WF_LISTS_H

#include <cstdint>
#include <vector>

#include "wordfinder/wf_labels.h"

struct bas_vtr;
struct wf_context;
struct wf_word;
struct zep_line_struct_info;
struct zep_list;

// Word structure flags (wf_word::flags2) of lists.
enum wf_list_flag : int32_t {
    WF_LIST_LABELSTART = 0x10,
    WF_LIST_LABELEND = 0x20,
    WF_LIST_BODYSTART = 0x40,
    WF_LIST_BODYEND = 0x80,
    WF_LIST_ITEMSTART = 0x100,
    WF_LIST_ITEMEND = 0x200,
    WF_LIST_START = 0x400,
    WF_LIST_END = 0x800,  // wf_word::listclose counts the lists that end here
    WF_LIST_FLAGS = 0xff0
};

// One item of a list: its label words, its line record, its label and the
// first and last words of its body.
struct zep_list_li {
    int32_t index;
    int32_t label_first, label_last;
    int32_t line;
    double label_pos;
    int32_t label_fontid;
    double label_fontsize;
    bas_us *label_text;  // the line record's
    int32_t body_first, body_last;
    double body_pos;
    int32_t list;  // level of the owning list
};

// An open list on the list stack.
struct zep_list {
    int32_t level;
    int32_t item_index;
    wf_label_kind kind;
    wf_list_label first;  // text shared with the line record that opened it
    wf_list_label last;
    int32_t closed;
    double label_pos, body_pos;
    bas_vtr *items;  // zep_list_li, made on the first item
};

// A word's first glyph run as the list passes read it: its class bits and
// space width.
struct wf_run_facts {
    int32_t word = -1;  // the word the entry holds, -1 none
    uint32_t classword = 0;
    double spacewidth = 0;
};
// Per line, the entries of the label's first word [2i] and of the content
// word [2i + 1]. On a long page the glyph records of successive lines lie
// kilobytes apart, so each sweep over the lines that fetched them again
// missed the caches and the TLB: the label pass reads them once and the
// later sweeps read these entries.
struct wf_line_runs {
    std::vector<wf_run_facts> at;
};

// The answer of the successor tests: match, and for bullets the bullet
// code unit found.
struct wf_label_match {
    int match;
    int aux;
};

// 1 when two document fonts are of one family; strict also wants equal
// weights.
int wf_is_same_font_family(const wf_context *ctx, int font_a, int font_b, int strict);
// 1 when the label can open a list of *kind (list: the open list, or
// null); the letter labels I. and i. turn *kind into a Roman kind.
int wf_is_initial_list_label(const wf_context *ctx, wf_label_kind *kind, const zep_list *list,
                             const wf_list_label *label);
// Whether label second follows label first in a list of the kind;
// has_closing compares the texts without their equal last characters.
wf_label_match wf_is_seq_numbered_lbl(const wf_context *ctx, wf_label_kind kind, int has_closing,
                                      const wf_list_label *first, const wf_list_label *second);
// Whether the label continues the open list.
wf_label_match wf_is_same_list_label(const wf_context *ctx, const zep_list *list, wf_label_kind kind,
                                     const wf_list_label *label);
// 1 when the label continues a list recorded earlier in the document;
// othernum: the label's first glyph run is an other-number character.
int wf_doc_list_continues(const wf_context *ctx, const wf_list_label *label, int othernum);
// The same for the label of a line record.
int wf_is_doc_list_label_in_process(const wf_context *ctx, wf_word *const *words, const zep_line_struct_info *line);
// The paragraph record that starts at word from (an index of words, count
// of them) now starts at to; with duplicate a copy that keeps from is
// appended first. The paragraph flags 0x1, 0x2 and 0x4 move along.
void wf_shift_paragraph_for_list_lbl(wf_context *ctx, wf_word **words, int count, int from, int to, int duplicate);
// A list that competes with a table for its words (mode 1: the list is
// being closed). Without vector tables the list wins zones marked as table
// that its bodies share; with vector tables (structures usevectoronly or
// vectoriterative) a list whose labels lie in different table cells gives
// way: its list flags go and the paragraphs start at the labels again.
void wf_resolve_list_table_conflict(wf_context *ctx, int mode, wf_word **words, int count, const zep_list *list);

#endif
