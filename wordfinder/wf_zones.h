// Zones: the text blocks of a page whose order becomes the reading order.
// Their records, flags and list; the reading order of the zones; the word
// order built zone by zone, with line marks, hyphenated line breaks and
// right-to-left runs put into logical order.
#ifndef ZEP_WORDFINDER_WF_ZONES_H
#define ZEP_WORDFINDER_WF_ZONES_H

#include <cstddef>
#include <cstdint>

#include "core/bas_flagenum.h"
#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_grid.h"

struct wf_context;
struct wf_word;

// Bits of wf_zone::flags. The low five bits hold the relation code of the
// zone's strips (the largest box relation between consecutive strips).
enum wf_zone_flag : int32_t {
    WF_ZONE_REL_APART = 0x1,
    WF_ZONE_REL_MEET = 0x2,
    WF_ZONE_REL_CONTAINS = 0x4,
    WF_ZONE_REL_BELOW = 0x8,
    WF_ZONE_REL_CROSS = 0x10,
    WF_ZONE_REL_MASK = 0x1F,
    WF_ZONE_DROPCAP = 0x10,    // starts with a drop cap (with the text flag)
    WF_ZONE_WIDENED = 0x100,   // one strip, widened to its reading side
    WF_ZONE_LABEL = 0x200,     // starts with a label strip
    WF_ZONE_TEXT = 0x1000,
    WF_ZONE_IMAGE = 0x2000,
    WF_ZONE_COVER = 0x10000,
    WF_ZONE_FORMFIELD = 0x20000,
    WF_ZONE_UNION = 0x100000,
    WF_ZONE_UNION2 = 0x200000
};
template <>
struct bas_is_flag_enum<wf_zone_flag> : std::true_type {};

// wf_zone::tablemarks: the zone is a table, or a table candidate that a
// list may still win.
enum wf_zone_table_mark : int { WF_ZONE_TABLE = 0x1, WF_ZONE_TABLE_CANDIDATE = 0x2 };

// wf_zone::rotflags: turned by the page's /Rotate, turned by its own angle.
enum wf_zone_rotation : int { WF_ZONE_ROT_PAGE = 0x1, WF_ZONE_ROT_OWN = 0x2 };

// Bits of a word's first flag word that ordering reads and sets.
enum wf_order_flag : int32_t {
    WF_ORD_SUPERSCRIPT = 0x1,
    WF_ORD_SUBSCRIPT = 0x2,
    WF_ORD_HUGECAP = 0x4,
    WF_ORD_LABEL = 0x40,
    WF_ORD_BREAKHYPHEN = 0x100,
    WF_ORD_HYPHENATED = 0x200,
    WF_ORD_SHIFTED = 0x200,    // as the zone builder reads it: moved off its baseline
    WF_ORD_SHADOWKEPT = 0x400,
    WF_ORD_LINESTART = 0x1000,
    WF_ORD_ZONESTART = 0x2000,
    WF_ORD_LINEEND = 0x4000,
    WF_ORD_ZONEEND = 0x8000,
    WF_ORD_BLOCKSTART = 0x10000,
    WF_ORD_BLOCKEND = 0x20000,
    WF_ORD_RTL = 0x1000000
};

// Bits of a word's second flag word set by the paragraph pass.
enum wf_para_flag : int32_t {
    WF_PARA_START = 0x1,
    WF_PARA_RECORD = 0x2,
    WF_PARA_LAST = 0x8,
    WF_PARA_COVER = 0x100000,
    WF_PARA_COVER2 = 0x200000
};

struct wf_zone {
    wf_zone_flag flags;
    // kind[1]: the layout type. kind[0] is written by no pass: its readers
    // (phase-1 combining, the layout grid's paragraph rows) run before the
    // text zones' tables are built; the table marks are in tablemarks.
    int kind[2];
    bas_matrix rotmatrix, rotinv;
    int cellids[3];      // layout cells; 0 until the layout grid exists
    int supertable;      // 0 until the layout grid exists
    int table;           // -1: no table
    int includebox;
    int uniontag;
    int index;           // position number; -1 once merged into another
    int hyphen[2];       // hyphen link numbers of its first and last strip
    int first, last;     // word ids
    int wordcount;
    int stripcount;
    int combined;
    double angle;        // radians
    double linegap;
    double leading;
    wf_box box, box2;
    bas_matrix frame;
    double fontsize;
    double height;
    int chained;
    int rtl;
    int rotflags;
    bas_matrix rotmatrix2, rotinv2;
    int rotflags2;
    int label;
    int cellhorz;        // a horizontal zone shares its table and cell (set by the zone sort)
    wf_box nbox;         // the box normalised (set by the zone sort)
    wf_table_layout tab;    // the zone's own table: its lines and frame
    int tablemarks;      // wf_zone_table_mark; set when the zone's table frame is built (combining)
    int spanline = 0;    // line from the top of a layout row held by a spanning cell; 0 elsewhere
    int septable = 0;    // the separator record's table of wrapped cells it holds (from 1); 0 elsewhere
};

// A paragraph record: ordinal, first word, first line and box.
struct zep_para_struct_info {
    int ordinal;
    int first;
    int line;
    wf_box box;
};

// What the zone passes keep beside the layout finder's zone list.
struct wf_zone_list {
    bool ntext_set;         // the layout finder's count of text zones is taken
    size_t maxzonewords;    // the largest word count of a zone
    // budgets of the page that ran out (logged once each)
    unsigned spent;
};

// Budget marks of wf_zone_list::spent.
enum wf_budget_mark : unsigned { WF_BUDGET_SORT = 0x1, WF_BUDGET_PAIRS = 0x2, WF_BUDGET_CHAIN = 0x4 };

// Interrupt reason codes of the ordering passes.
enum wf_tick_reason : int { WF_TICK_PAIRS = 8, WF_TICK_SCATTERED = 9, WF_TICK_SORT = 10 };

// One step of a long loop with its reason code.
void wf_tick(wf_context *ctx, int reason);

// The zone list, in the page's layout finder (wf_strips.h).
void wf_initalize_zones_list(wf_context *ctx);
void wf_free_zones_list(wf_context *ctx) noexcept;
// Appends a zone made from a template: its matrices from the angle unless
// it is an image zone, the inverse copies, its index; returns the zone.
wf_zone *wf_add_zone(wf_context *ctx, const wf_zone &tmpl);
// Frees a zone of the list (its table too).
void wf_free_zone(wf_context *ctx, wf_zone *zone) noexcept;
// A zone template with the empty values (no table, unmerged).
wf_zone wf_zone_template();
// Groups consecutive strips into zones; -1 when there is no strip.
int wf_build_zones_from_strips(wf_context *ctx);
// Dominant font size, direction and word count of every zone.
void wf_find_zones_common_properties(wf_context *ctx);
void wf_logg_protocol_zone_list(wf_context *ctx, const char *title);
// Image zones, one per image object; remembers the number of text zones.
void wf_acquare_image_zones(wf_context *ctx);
void wf_back_rotate_zone(const wf_context *ctx, int type, wf_zone *zone);

// Compare functions of the sorts: negative puts a first.
using wf_compare_fn = int (*)(const void *a, const void *b, wf_context *ctx);

// In-place bidirectional bubble sort of pointers, every comparison ticked
// with reason. Past a budget of n min(log2 n, 8) comparisons a stable merge sort
// under the same comparison finishes the order (logged; nothing is lost).
void wf_cocktail_sort(void **items, size_t count, wf_compare_fn compare, wf_context *ctx, int reason);
int words_font_compare(const void *a, const void *b, wf_context *ctx);

// Reading order of the zones (mode 0 columns, 1 rows), then chaining.
void wf_sort_zones(wf_context *ctx, int mode);
int zone_pair_compare_XY(const void *a, const void *b, wf_context *ctx);
int zone_pair_compare_YX_offset(const void *a, const void *b, wf_context *ctx);

// The word list rebuilt in reading order, zone by zone.
int wf_sort_words(wf_context *ctx);
int words_pair_compare_YX(const void *a, const void *b, wf_context *ctx);
int words_pair_compare_YX_rotate(const void *a, const void *b, wf_context *ctx);
void wf_update_words_linebreak(wf_context *ctx, int same_zone_only, int across_zones, wf_word **words, size_t count,
                               wf_word *W, wf_word *V);
void wf_words_remove_hyphen_flags(wf_context *ctx, wf_word *first, wf_word *second);
// The layout of a skipped analysis: one zone for the page, every word in
// it, paragraphs set on the word list as it is.
void wf_skipped_layout(wf_context *ctx);

#endif
