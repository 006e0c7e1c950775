// Strips: runs of words of one line that belong together, opened and
// closed while the lines are cut into words, and the layout finder of a
// page that keeps them (and, later, the zones built from them).
#ifndef ZEP_WORDFINDER_WF_STRIPS_H
#define ZEP_WORDFINDER_WF_STRIPS_H

#include <cstddef>
#include <cstdint>

#include "core/bas_flagenum.h"
#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"

struct bas_core;
struct wf_context;
struct wf_word;
struct wf_table_layout;

// Bits of wf_strip::flags. Each meaning has its own bit: the one-character
// label and the numbered-list start that closing a strip finds are not the
// superscript and subscript marks that the zone builder's neighbour test
// gives, so every reader tests the meaning it needs.
enum wf_strip_flag : int32_t {
    WF_STRIP_OPEN = 0x1,
    // one word of one glyph run whose size reaches dropcapsize
    WF_STRIP_DROPCAP = 0x8,
    // one word of one character carrying the label mark (set by
    // wf_end_strip, which also marks the word; word formation reads the
    // word's mark, not this bit)
    WF_STRIP_LABEL_CHAR = 0x10,
    // its words may start a numbered list (set by wf_end_strip)
    WF_STRIP_LIST_START = 0x20,
    // the first word carries the label mark (first flag word 0x40)
    WF_STRIP_LABEL_FIRST = 0x2000,
    // above (superscript) or below (subscript) a strip it overlaps: set and
    // read by the zone builder's neighbour test only
    WF_STRIP_SUPERSCRIPT = 0x10000,
    WF_STRIP_SUBSCRIPT = 0x20000
};
template <>
struct bas_is_flag_enum<wf_strip_flag> : std::true_type {};

// Kinds of a strip's cell record.
enum wf_strip_cell_kind : int32_t { WF_STRIP_CELL = 2, WF_STRIP_CELL_AFTER_BULLET = 0x200 };

// A cell of the strip's line that the strip covers, as the table analysis
// takes it: kind (WF_STRIP_CELL, with WF_STRIP_CELL_AFTER_BULLET when the
// line cell follows a cell that begins with a possible bullet), the cell's
// index in the line, a row index (-1), the space width of the strip's last
// glyph run, the cell box expanded like the strip, the line cell's flags.
struct wf_strip_cell {
    int32_t kind;
    int32_t index;
    int32_t row;
    int32_t column;
    double spacewidth;
    wf_box box;
    int32_t flags;
};

// The strip's row for the table analysis: kind 1, 1 when it has cells,
// -1, the linear part of the strip's frame, and its cells.
struct wf_strip_row {
    int32_t kind;
    int32_t hascells;
    int32_t index;
    double linear[4];
    size_t ncells;
    wf_strip_cell *cells;
};

struct wf_strip {
    wf_strip_flag flags;
    int32_t includebox;   // of the first word
    int32_t id;           // index in the strip list
    int32_t firstlink;    // hyphen link numbers of the first and last word, -1
    int32_t lastlink;
    int32_t firstword;    // word ids
    int32_t lastword;
    double angle;         // baseline angle of the first word
    double height;        // largest word height, huge capitals left out
    double leading;       // the first glyph run's text leading in font sizes, 0: none set
    double fontsize;      // of the first word
    wf_box box;           // first word's left side to the last word's right side
    bas_matrix frame;     // the first word's frame
    int32_t rotated;      // the first word's rotated mark
    wf_strip_row row;
    int32_t label;        // label character of the first word, -1
    int32_t rtl;          // the first word is right-to-left
    // the cell record when there is one (the usual case): row.cells points
    // here then and is not freed on its own
    wf_strip_cell onecell;
};

struct wf_zone;

// The layout finder of a page: its strips and its zones. Strips are
// allocated one by one, so a strip pointer stays valid while the list grows.
struct wf_ls_finder {
    bas_core *core;
    int32_t rotatedpct;     // percentage of rotated zones
    int32_t smallzonewords; // words in zones of at most two words
    size_t nstrips, stripcap;
    wf_strip **strips;
    // zones: filled by the zone builder
    size_t nzones, ntextzones, zonecap;
    wf_zone **zones;
    // the page's layout grid (wf_layout.h), null until it is built
    wf_table_layout *layout;
};

// The page's layout finder, made on first use; raises (nothing is left then).
wf_ls_finder *wf_start_ls_finder(wf_context *ctx);
// Frees the finder's strips (with their cells) and the finder. Zones are
// freed by the zone builder's wf_free_zones_list before this.
void wf_stop_ls_finder(wf_context *ctx) noexcept;
void wf_free_strips_list(wf_context *ctx) noexcept;

// A new open strip that starts at word.
wf_strip *wf_begin_strip(wf_context *ctx, wf_word *word);
// Closes the last strip at word; with split, a closing run of superscript
// words may become a strip of its own (the counter then grows by one).
void wf_end_strip(wf_context *ctx, wf_word *word, int *strip_counter, int split);
// The word's box widened by about extension on its sides.
void wf_set_box(wf_context *ctx, const wf_word *word, wf_box *out, double extension);
// The box grown by dx on the left and right and by dy at the bottom and
// top, measured in the frame's orientation (frame may be null: upright).
void wf_expand_box(const wf_box &box, wf_box *out, const bas_matrix *frame, double dx, double dy);
// The box grown in the frame's orientation: its left side outward by l,
// its bottom by b, its right side by r, its top by t (negative shrinks).
void wf_expand_box_ex(const wf_box &box, wf_box *out, const bas_matrix *frame, double l, double b, double r, double t);
// wf_is_box_intersect2 is declared in wf_accum.h.

#endif
