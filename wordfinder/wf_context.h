// The word finder's state of one page and what its stages share.
#ifndef ZEP_WORDFINDER_WF_CONTEXT_H
#define ZEP_WORDFINDER_WF_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_flagenum.h"
#include "core/bas_geom.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_options.h"
#include "wordfinder/wf_snip.h"
#include "wordfinder/wf_zones.h"

struct bas_vtr;
struct bas_us;
struct wf_ls_finder;
struct wf_form_state;

// Option switches the stages test as one word (wf_has_custom_attribute).
enum wf_custom_attr : uint32_t {
    WF_CUSTOM_SINGLECOLUMN = 0x1,
    WF_CUSTOM_MULTICOLUMN = 0x2,
    WF_CUSTOM_ZONECHAIN = 0x10,
    WF_CUSTOM_ZONECHAIN2 = 0x20,
    WF_CUSTOM_ALWAYS = 0x800,
    WF_CUSTOM_SHADOW = 0x1000,
    WF_CUSTOM_DEHYPHENATE = 0x2000,
    WF_CUSTOM_WORDSORT = 0x4000,
    WF_CUSTOM_WORDSORT2 = 0x8000,
    WF_CUSTOM_USECLASSES = 0x10000,
    WF_CUSTOM_USEMETRICS = 0x20000,
    WF_CUSTOM_MERGE = 0x100000,
    WF_CUSTOM_MERGE2 = 0x200000
};
template <>
struct bas_is_flag_enum<wf_custom_attr> : std::true_type {};

// wf_snip::frameflag: the run was turned into the page's upright frame.
enum wf_frame_flag : int32_t { WF_FRAME_ROTATED = 0x1 };

// The log classes and levels taken once at creation.
enum wf_log_flag : int {
    WF_LOG_WF1, WF_LOG_WF2, WF_LOG_WF3, WF_LOG_WF4, WF_LOG_WF5, WF_LOG_SHADOW1,
    WF_LOG_ZONES1, WF_LOG_ZONES2, WF_LOG_ZONES3, WF_LOG_ZONES4, WF_LOG_COUNT
};

// Freed blocks of the page's short-lived arrays, by size class (powers of
// two from WF_BLOCK_MIN to WF_BLOCK_MAX bytes): a block waits in its class
// for the next request of that size, on this page or, through the spare
// storage, on the next.
constexpr size_t WF_BLOCK_MIN = 64;
constexpr int WF_BLOCK_CLASSES = 11;  // up to 64 KB
constexpr size_t WF_BLOCK_MAX = WF_BLOCK_MIN << (WF_BLOCK_CLASSES - 1);
struct wf_blocks {
    void *free[WF_BLOCK_CLASSES];  // singly linked through each block's first word
    size_t bytes;                  // held in the lists
};

// An array of snippet pointers that doubles when full.
struct wf_snip_array {
    wf_snip **items;
    size_t count, capacity;
};

struct wf_context {
    bas_core *core;
    wf_doc_callbacks cb;
    int document;
    int pagenumber;
    bas_matrix rotmatrix;  // turns page coordinates back by /Rotate
    bas_matrix rotinv;
    double page_width, page_height;
    double refedge[4];     // two points
    double rotate;         // /Rotate in degrees
    double rotate_rad;
    int stage;
    int include_boxes;     // the include-box list holds a rectangle
    int phase;             // analysis phase
    int longwords, longthaiwords;
    // lines cut at a page's column gutter: the fragmentation test counts
    // such a line as one strip (narrow columns drawn row by row would
    // otherwise look like scattered text)
    size_t guttercuts;
    double linegap;
    bas_us *chunktext;
    // snippets of a page with /Rotate, fed to the lines at the end
    wf_snip_array rotbuf;
    size_t rot_horizontal, rot_other;
    int rotbuf_on;
    // the line being accumulated; an open right-to-left run (from the
    // line mark on) is held apart in visual order so that a snippet joins
    // it at its start in constant time
    wf_snip_line curline;
    wf_snip_seq rtlrun;
    int linemark;
    // the run the usual path of line accumulation added last, while every
    // run of the current line came by that path (null otherwise)
    const wf_snip *usuallast;
    // the stored lines
    wf_snip_line *lines;
    size_t nlines, linecap;
    wf_snip_array separators;
    wf_word_list words;
    wf_zone_list zones;
    // what line accumulation took out: spaces dropped, shadows removed,
    // accents combined into their letter
    size_t accumulated, spaces_dropped, shadows_removed, diacritics_combined;
    wf_options opts;
    int log[WF_LOG_COUNT];
    wf_custom_attr custom;
    int result;
    int ginfo_cursor;
    int word_cursor;
    // the copies of the page's snippets: chunked, so they never move
    bas_vtr *store;
    // the copies' texts (chunked): one shared read-only string per
    // one-unit text, found through texthash, and the copies' own strings
    bas_vtr *texts;
    bas_us **texthash;
    size_t texthashcap, texthashused;
    // the shared strings of Latin-1 units, found without the table
    bas_us *latin1text[256];
    bas_us *emptytext;     // shared, read-only: the text of a freed copy
    // the copies' side records (wf_snip_side, chunked); a copy's side is
    // its index + 1
    bas_vtr *sides;
    const wf_snip_side *lastside;  // the last record made, null none
    // the copies of space runs, apart (wf_drop_cut_spaces); null: none yet
    struct wf_space_store *spaces;
    // storage the page gives back to its handle at the end (null: freed)
    struct wf_spare *spare;
    // class words of the Latin-1 characters, taken at first use
    mutable uint32_t latin1_classes[256];
    size_t dropped;        // snippets refused at intake (non-finite fields)
    // the page's placed images (wf_images.h), null when none were handed in
    struct wf_image_list *images;
    int xmlout;            // the handle writes XML: word boxes are widened
    // strips and zones of the page (wf_strips.h), made on first use
    wf_ls_finder *lsf;
    // word formation's state (wf_words.h), made on first use
    wf_form_state *form;
    // the page's white separators (wf_separators.h), made on first use
    struct wf_separators *seps;
    // node hierarchy and retrieval state (wf_driver.h), made by the analysis
    struct wf_hierarchy *hier;
    // line and paragraph records (wf_para.h), made by the paragraph pass
    bas_vtr *linerecs;
    bas_vtr *pararecs;
    // ruling lines the table grid sees (wf_grid.h); null until vector
    // geometry is read
    const struct wf_rule_lines *rulelines;
    // the page's layout grid, whose supertables the node hierarchy reads;
    // null until the layout analysis makes it
    struct wf_table_layout *pagegrid;
    // rectangles the text structure anchors (wf_cover.h); null until the
    // first is registered
    struct wf_cover_list *covers;
    // ruling lines, boxes and unions of the vector objects (wf_rulings.h),
    // made on first use
    struct wf_rulings *rulings;
    // scratch memory of the page's passes (wf_scratch), kept from page to
    // page through the spare storage
    void *scratch[2];
    size_t scratchcap[2];
    // freed blocks of the page's arrays (wf_block_get)
    wf_blocks blocks;
    // steps the table and layout grids have taken since the driver last
    // reset the count (wf_grid.h): past WF_GRID_BUDGET a grid gives up
    size_t gridwork;
    // candidates tested and index entries read by the last combining
    size_t combinework;
};

// One stored copy. Its text is one of the context's texts: most glyph runs
// hold one unit, and copies with the same one share a read-only string.
struct wf_snip_copy {
    wf_snip snip;
};

inline double wf_snip_leading(const wf_context *ctx, const wf_snip &s) { return wf_snip_side_of(ctx, s).leading; }
inline double wf_snip_charspacing(const wf_context *ctx, const wf_snip &s) {
    return wf_snip_side_of(ctx, s).charspacing;
}
inline int wf_snip_colorid(const wf_context *ctx, const wf_snip &s) { return wf_snip_side_of(ctx, s).colorid; }
// The next glyph's origin: kept for a run of more than one text unit, the
// only runs whose later characters are placed there.
inline bas_vector wf_snip_advend(const wf_context *ctx, const wf_snip &s) { return wf_snip_side_of(ctx, s).advend; }

// The run's own side record, to be turned with it; null when it shares one.
wf_snip_side *wf_snip_own_side(const wf_context *ctx, const wf_snip &s);

inline bool wf_has_custom_attribute(const wf_context *ctx, wf_custom_attr bits) {
    return (ctx->custom & bits) == bits;
}

int wf_is_huge_capital(wf_context *ctx, const wf_snip *S, wf_snip *P, int probe);
// wf_is_huge_capital with the usual pair answered without the call: P, not
// marked a drop capital, smaller than any size the test takes for one.
inline int wf_huge_capital(wf_context *ctx, const wf_snip *S, wf_snip *P, int probe) {
    const double least = ctx->opts.dropcapsize < 0 ? ctx->opts.dropcapsize : 0.5 * ctx->opts.dropcapsize;
    if (!(P->flags & WF_SNIP_DROPCAP) && P->fontsize() < least) return 0;
    return wf_is_huge_capital(ctx, S, P, probe);
}

// The custom-attribute word of an options record.
wf_custom_attr wf_custom_attributes(const wf_options &o);

// Intake (wf_intake.cpp).
wf_snip *wf_copy_snip(wf_context *ctx, const wf_snip *snip);
// Hands an emptied store (glyph copies, or word records when words) to the
// handle's spare storage; false when it is to be freed.
bool wf_spare_keep(wf_context *ctx, bool words, bas_vtr *v) noexcept;
// A stopped page's hierarchy, reset, kept for the next page; false when it
// is to be freed. The next page's analysis takes it (null: none kept).
bool wf_spare_keep_hierarchy(wf_context *ctx, struct wf_hierarchy *h) noexcept;
struct wf_hierarchy *wf_spare_take_hierarchy(wf_context *ctx) noexcept;
// Glyph-entry chunks kept for the next page: keep takes the chunk (false:
// free it), take gives one back (null: none).
bool wf_spare_keep_glyph_chunk(wf_context *ctx, void *chunk) noexcept;
void *wf_spare_take_glyph_chunk(wf_context *ctx) noexcept;
// Scratch memory of one pass: at least bytes, aligned for any type, not
// initialised; valid until the next call with the same slot or the end of
// the page. Slots: WF_SCRATCH_SWEEP (the duplicate search's sweep).
enum wf_scratch_slot : int { WF_SCRATCH_SWEEP = 0 };
void *wf_scratch(wf_context *ctx, wf_scratch_slot slot, size_t bytes);
// Frees a slot larger than the spare storage keeps: the pass that used it
// is over, and what comes after it needs the room.
void wf_scratch_trim(wf_context *ctx, wf_scratch_slot slot) noexcept;
// A block of at least bytes, aligned for any type, not initialised; *got
// is its size, to hand back to wf_block_put. Blocks past WF_BLOCK_MAX come
// from the allocator and go back to it.
void *wf_block_get(wf_context *ctx, size_t bytes, size_t *got);
void wf_block_put(wf_context *ctx, void *block, size_t got) noexcept;
// Gives a copy a text of its own (same content) when it shares one: call
// before writing into a copy's text.
void wf_own_copy_text(wf_context *ctx, wf_snip *copy);
// Word texts: a one-unit word takes the shared read-only string of its unit
// (a page of one-letter words holds no string per word). A writer of a
// word's text calls wf_own_word_text first; wf_release_word_text frees only
// a text of the word's own.
bas_us *wf_word_unit_text(wf_context *ctx, uint16_t unit);
void wf_own_word_text(wf_context *ctx, struct wf_word *w);
void wf_release_word_text(const wf_context *ctx, struct wf_word *w) noexcept;
void wf_free_snippet(wf_context *ctx, wf_snip *snip) noexcept;
// Space runs after word cutting: a space run that no word holds is read,
// once its line is cut into words, only for its class. Drops those of the
// lines up to `before` (exclusive) not dropped yet: each such entry of a
// line is pointed at one shared stand-in (a space without a position), and
// a chunk of the space store whose copies are all gone is freed. The caller
// passes only lines that word cutting reads no more.
void wf_drop_cut_spaces(wf_context *ctx, size_t before);
// The stand-in: what a dropped space's line entry reads.
const wf_snip *wf_dropped_space(const wf_context *ctx) noexcept;
// The copies of space runs made on the page, and the i-th of them in the
// order made (null once its chunk is freed).
size_t wf_space_copy_count(const wf_context *ctx) noexcept;
wf_snip *wf_space_copy_at(const wf_context *ctx, size_t i) noexcept;
void wf_free_snip_list(wf_context *ctx) noexcept;
// Places a snippet: into the current line, a new cell or a new line.
int wf_accumulate_text_segment(wf_context *ctx, wf_snip *snip);

#endif
