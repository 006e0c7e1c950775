// Lines of snippets: the current line, the stored lines with their cells
// and gap statistics, the continuation and simpleline merges, the drop-cap
// tests, the separator storage and the word list.
#ifndef ZEP_WORDFINDER_WF_LINES_H
#define ZEP_WORDFINDER_WF_LINES_H

#include <cstddef>
#include <cstdint>

#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_snip.h"

struct bas_us;
struct bas_vtr;
struct wf_context;

// Snippet pointers with room at both ends, so that a line grows at either
// end in amortised constant time. The items are base[head .. head+count).
struct wf_snip_seq {
    wf_snip **base;
    size_t head, count, capacity;
};

// Bits of wf_line_cell::flags besides the snippets' attribute bits.
enum wf_cell_flag : int32_t { WF_CELL_AFTER_BULLET = 0x40 };

// A cell of a line: a run of snippets cut from what comes before it by a
// wide gap or a leader.
struct wf_line_cell {
    ptrdiff_t first;  // index of its first snippet (wf_cell_first)
    size_t count;
    wf_box box;
    int32_t flags;
};

struct wf_cell_seq {
    wf_line_cell *base;
    size_t head, count, capacity;
};

struct wf_snip_line {
    wf_snip_seq snips;
    wf_cell_seq cells;
    // added to every cell's first index; lets a prepend shift the cells
    // already there without touching each one
    ptrdiff_t cellbias;
    int linemark;
    double mingap, maxgap;
};

inline wf_snip *wf_line_snip(const wf_snip_line &l, size_t i) { return l.snips.base[l.snips.head + i]; }
inline wf_line_cell &wf_line_cell_at(const wf_snip_line &l, size_t i) { return l.cells.base[l.cells.head + i]; }
inline size_t wf_cell_first(const wf_snip_line &l, size_t i) {
    return static_cast<size_t>(wf_line_cell_at(l, i).first + l.cellbias);
}

// The box of a snippet: start, start + box height, end + box height, end.
wf_box wf_snip_box(const wf_snip &s);
inline bas_vector wf_snip_start(const wf_snip &s) { return bas_vector{s.matrix.e, s.matrix.f}; }

void wf_initalize_snip_list(wf_context *ctx);
void wf_add_separator_to_storage(wf_context *ctx, wf_snip *snip);
int wf_add_snip_to_line(wf_context *ctx, wf_snip *snip, double gap);
// wf_add_snip_to_line for a current line that holds a run and has no
// right-to-left run open.
void wf_add_snip_to_open_line(wf_context *ctx, wf_snip *snip, double gap);
void wf_add_snip_to_cell(wf_context *ctx, wf_snip *snip);
int wf_update_last_snip_in_line(wf_context *ctx, wf_snip *snip);
void wf_start_cell_in_current_line(wf_context *ctx);
void wf_add_snip_line_to_list(wf_context *ctx);
int wf_snip_line_continuation(wf_context *ctx);
void wf_merge_snip_lines(wf_context *ctx, wf_snip_line *dst, wf_snip_line *src, int direction, int with_space);
void wf_snip_merge_horz_lines(wf_context *ctx);
int wf_is_dropcap_ratio(const wf_context *ctx, double a, double b);
int wf_is_dropcap(const wf_context *ctx, double a, double b);

// The current line as line accumulation sees it (an open right-to-left run
// included); null when out of range.
size_t wf_cur_line_count(const wf_context *ctx);
wf_snip *wf_cur_line_at(const wf_context *ctx, size_t i);
wf_snip *wf_get_prev_snip_in_cur_line(wf_context *ctx, int back);
// Removes the current line's snippets from index from on (freed), keeping
// the cells and the line mark within the line.
void wf_truncate_cur_line(wf_context *ctx, size_t from);
// Exchanges snippet i of the current line with *hand.
void wf_cur_line_swap(wf_context *ctx, size_t i, wf_snip **hand);
// Appends a snippet to the current line's end, in its last cell, without
// gap statistics.
void wf_append_cur_line(wf_context *ctx, wf_snip *snip);
// Right-to-left runs: the open run takes S at the line mark; the run ends.
void wf_rtl_insert(wf_context *ctx, size_t k);
void wf_rtl_close(wf_context *ctx);

size_t wf_get_number_snip_lines(const wf_context *ctx);
size_t wf_get_num_snips_in_line(const wf_context *ctx, long i);
wf_snip *wf_get_snip_from_line(const wf_context *ctx, long i, long j);
const wf_snip_line *wf_get_line(const wf_context *ctx, size_t i);

// Frees a line's arrays (not its snippets).
void wf_line_release(wf_context *ctx, wf_snip_line *l) noexcept;
void wf_snip_seq_release(wf_context *ctx, wf_snip_seq *q) noexcept;

// One word of the page.
enum wf_word_mark : int32_t {
    WF_WORD_CELLSTART = 0x10000,
    WF_WORD_TABLECELL = 0x40000,
    WF_WORD_RTL = 0x1000000
};

// A glyph entry. Its end is its run's end point, read from the run, while
// the two agree bit for bit; an end moved off the run (a raised glyph set
// onto the baseline, a huge capital, a turn the run does not share) is kept
// in the word list's own-end store (wf_glyph_end, wf_glyph_set_end).
struct wf_word_glyph {
    bas_vector start;
    wf_snip *snip;
    int runindex;        // the run's index in its line
    int nchars;          // characters of the run in the word
    int charoffset;      // of the first of them in the run's text
    uint32_t endslot;    // 0: the end is the run's; else own end endslot - 1
    // how word formation took the run: 1 for one character, 2 for several
    // (0 for an empty entry)
    int formation() const { return nchars == 1 ? 1 : nchars > 1 ? 2 : 0; }
};
// one per glyph of the page
static_assert(sizeof(wf_word_glyph) == 40, "wf_word_glyph changed size: a page keeps one per glyph run of a word");

// A word's glyph entries, indexed as one array. A word of up to
// WF_GLYPH_SEGMENT entries has them in one run of a shared chunk; a longer
// one in segments of WF_GLYPH_SEGMENT entries, each a chunk of its own, so
// that no block grows with a word: a line drawn as one word of a million
// glyphs takes no block that the allocator maps afresh for every page.
constexpr size_t WF_GLYPH_SEGMENT = 4096;
static_assert(WF_GLYPH_SEGMENT <= UINT16_MAX, "a word's room for entries within a segment takes 16 bits");
// One word: the first entries' address, or, with the low bit set, that of
// a longer word's table of segments.
class wf_word_glyphs {
public:
    // the first entries (all of a short word's)
    wf_word_glyph *head() const { return (v_ & SEGMENTED) ? segments()[0] : reinterpret_cast<wf_word_glyph *>(v_); }
    // a longer word's segments; null for a short word
    wf_word_glyph **segments() const {
        return (v_ & SEGMENTED) ? reinterpret_cast<wf_word_glyph **>(v_ & ~SEGMENTED) : nullptr;
    }
    void set_head(wf_word_glyph *h) { v_ = reinterpret_cast<uintptr_t>(h); }
    void set_segments(wf_word_glyph **t) { v_ = reinterpret_cast<uintptr_t>(t) | SEGMENTED; }
    // any index type, as a plain array takes (never negative here)
    template <class I>
    wf_word_glyph &operator[](I index) const {
        const auto i = static_cast<size_t>(index);
        if (!(v_ & SEGMENTED)) return reinterpret_cast<wf_word_glyph *>(v_)[i];
        return segments()[i / WF_GLYPH_SEGMENT][i % WF_GLYPH_SEGMENT];
    }

private:
    static constexpr uintptr_t SEGMENTED = 1;
    uintptr_t v_ = 0;
};
static_assert(alignof(wf_word_glyph) > 1 && alignof(wf_word_glyph *) > 1, "the low bit of either address is free");
static_assert(sizeof(wf_word_glyphs) == sizeof(void *), "a page holds one per word");

// What few words of a page set: the hyphen link, the table position, the
// cover link and the list marks. A word's record is made on the first
// write (wf_word_ext_mut); until then the word reads wf_word_ext_none.
struct wf_word_ext {
    int hyphenlink = -1;
    int index2[2] = {-1, -1};  // table row and column
    int cellids[6] = {};
    int linkid = -1, linkrole = -1;
    uint16_t label = 0;
    uint16_t listclose = 0;  // how many nested lists end at this word
    uint8_t ownframe = 0;    // 1: the frame is no turn; its c and d are these
    uint8_t ownsizes = 0;    // 1: the sizes are these, not the dominant run's
    double framec = 0, framed = 0;
    double fontsize = 0, stripsize = 0;
};
inline constexpr wf_word_ext wf_word_ext_none{};

// The linear part of a word's frame, (a b) of a turn (a b -b a), the sign
// of c aside (a turn by 0 has c +0 or -0): a word's frame is its last
// glyph run's turn when it is formed, and the page's turns keep that
// shape. A frame of any other shape keeps c and d in the word's side
// record. The origin is not kept: nothing reads it.
struct wf_word_frame {
    double a, b;
};

// Bits of wf_word::fromrun: the fields that read their value from a glyph
// run of the word, not from the record.
enum wf_word_fromrun : uint8_t {
    WF_FROMRUN_FIRST = 0x1,    // include-box index and font id: the first run's
};
// No dominant run (wf_word::dominant): the sizes are 0 or the side record's.
inline constexpr uint32_t WF_NO_DOMINANT = UINT32_MAX;

// The word finder holds one per word of the page: the fields are laid out
// without holes, and the marks that hold 0 or 1 take a bit. What a glyph
// run of the word holds bit for bit is read from the run (wf_word_fontid,
// wf_word_includebox, wf_word_fontsize, wf_word_stripsize, the first
// run's space width and class bits), the font number from the page's
// numbering of font ids (wf_word_fontnumber).
struct wf_word {
    int line;
    int id;
    int logical;
    int zone;
    int hyphenation;
    int32_t flags1, flags2;
    uint32_t glyphcount;  // a page holds far fewer glyph runs
    // the glyph entry whose run gives the font size and the size for
    // strips (WF_NO_DOMINANT none)
    uint32_t dominant;
    // room for glyph entries: entries, or segments of a segmented word
    // (wf_word_glyphcap)
    uint16_t glyphroom;
    uint8_t classbreak;
    // marks of 0 or 1
    uint8_t shadow : 1;
    uint8_t cover : 1;
    uint8_t rotated : 1;     // WF_FRAME_ROTATED
    uint8_t framecneg : 1;   // the sign of the frame's c (wf_word_frame)
    uint8_t mixedsizes : 1;  // a later run's font size differs from the first run's
    uint8_t fromrun : 1;     // wf_word_fromrun bits
    bas_us *text;
    wf_box box;
    double alpha, beta;
    wf_word_glyphs glyphs;  // in the word list's glyph chunks
    wf_word_frame frame;    // wf_word_frame_of / wf_word_set_frame
    const wf_word_ext *ext;  // null: wf_word_ext_none
};
static_assert(sizeof(wf_word) <= 160, "wf_word grew: the word finder keeps one per word");

// The room a word has for glyph entries.
inline size_t wf_word_glyphcap(const wf_word *w) {
    return w->glyphs.segments() ? size_t{w->glyphroom} * WF_GLYPH_SEGMENT : w->glyphroom;
}

inline const wf_word_ext &wf_word_ext_of(const wf_word *w) { return w->ext ? *w->ext : wf_word_ext_none; }
// The word's own record, made when it has none.
wf_word_ext &wf_word_ext_mut(wf_context *ctx, wf_word *w);

// The word's first glyph run, null when it has none.
inline const wf_snip *wf_word_first_run(const wf_word *w) { return w->glyphcount ? w->glyphs[0].snip : nullptr; }
// The first run's space width, class bits and vertical mark (1 font, 2 a
// column of upright glyphs; never negative); 0 without a first run.
inline double wf_word_first_spacewidth(const wf_word *w) {
    const wf_snip *f = wf_word_first_run(w);
    return f ? f->spacewidth : 0;
}
inline uint32_t wf_word_first_class(const wf_word *w) {
    const wf_snip *f = wf_word_first_run(w);
    return f ? f->classword : 0;
}
inline uint8_t wf_word_first_vertical(const wf_word *w) {
    const wf_snip *f = wf_word_first_run(w);
    return static_cast<uint8_t>(f && f->vertical > 0 ? f->vertical : 0);
}
// The include-box index and font id of the word's first run (0 and -1 for
// a word made without one).
inline int wf_word_includebox(const wf_word *w) {
    return (w->fromrun & WF_FROMRUN_FIRST) ? w->glyphs[0].snip->includebox : 0;
}
inline int wf_word_fontid(const wf_word *w) {
    return (w->fromrun & WF_FROMRUN_FIRST) ? w->glyphs[0].snip->fontid : -1;
}
// The font size and box font size of the word's dominant run, unless set
// otherwise (wf_word_set_sizes); 0 for a word without one.
inline double wf_word_fontsize(const wf_word *w) {
    if (w->ext && w->ext->ownsizes) return w->ext->fontsize;
    return w->dominant != WF_NO_DOMINANT ? w->glyphs[w->dominant].snip->fontsize() : 0;
}
inline double wf_word_stripsize(const wf_word *w) {
    if (w->ext && w->ext->ownsizes) return w->ext->stripsize;
    return w->dominant != WF_NO_DOMINANT ? w->glyphs[w->dominant].snip->boxfontsize() : 0;
}
// Sets both sizes: kept in the side record unless they are the dominant
// run's bit for bit.
void wf_word_set_sizes(wf_context *ctx, wf_word *w, double fontsize, double stripsize);

// The word's frame, its origin at 0.
bas_matrix wf_word_frame_of(const wf_word *w);
void wf_word_set_frame(wf_context *ctx, wf_word *w, const bas_matrix &m);

// Chunks of glyph entries: a word's entries are one run inside a chunk.
// Chunks of glyph entries, WF_GLYPH_SEGMENT each: a short word's entries
// are one run inside a chunk, a longer word's segments whole chunks.
struct wf_glyph_chunks {
    wf_word_glyph **chunks;
    size_t nchunks, chunkcap;
    size_t used;  // of the last chunk
    // the ends kept apart from their runs (wf_word_glyph::endslot)
    bas_vector *ownends;
    size_t nownends, ownendcap;
};

struct wf_word_list {
    int pagenumber;
    size_t rtlcount;
    size_t count, capacity;
    wf_word **words;
    // the records of the words made on the page (chunked, they never move)
    bas_vtr *store;
    bas_vtr *extstore;  // and their wf_word_ext records, likewise
    wf_glyph_chunks glyphs;
};

// Room for the first n entries of a word that has none, from the free part
// of the last chunk, as wf_word_reserve_glyphs takes it there; false when
// that part is too small (or n is 0 or over a segment): the call then takes it.
inline bool wf_word_take_fresh_room(wf_word_list &l, wf_word *w, size_t n) {
    wf_glyph_chunks &g = l.glyphs;
    if (n == 0 || n > WF_GLYPH_SEGMENT || g.nchunks == 0 || WF_GLYPH_SEGMENT - g.used < n ||
        wf_word_glyphcap(w) != 0 || w->glyphs.head())
        return false;
    w->glyphs.set_head(g.chunks[g.nchunks - 1] + g.used);
    g.used += n;
    w->glyphroom = static_cast<uint16_t>(n);  // at most a segment
    return true;
}

void wf_initalize_word_list(wf_context *ctx);
void wf_free_word_list(wf_context *ctx) noexcept;
int wf_create_word(wf_context *ctx, wf_word **word);
void wf_add_word_to_list(wf_context *ctx, wf_word *word);
void wf_free_word(wf_context *ctx, wf_word *word) noexcept;

// A glyph entry's end point.
bas_vector wf_glyph_end(const wf_context *ctx, const wf_word_glyph &g);
// Sets it: read from the run while it is and the run's end has the same
// bits, else kept in a slot of its own (a slot is never shared with a later
// set, so that an entry copied into another word keeps its value).
void wf_glyph_set_end(wf_context *ctx, wf_word_glyph *g, const bas_vector &v);
// Keeps v in a slot of its own whatever the run holds: for an entry whose
// run another entry may move or turn.
void wf_glyph_keep_end(wf_context *ctx, wf_word_glyph *g, const bas_vector &v);

#endif
