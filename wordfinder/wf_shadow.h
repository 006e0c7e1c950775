// Words drawn twice and words drawn in pieces. Of two overlapping words
// with the same text (a shadow, a fake bold, a visible copy over an
// invisible one) one is dropped; pieces of one word (tracked letters, a
// font change inside a word) are joined. Also the repairs of drop caps
// taken for superscripts and the reverse, and the zone renumbering of
// words when zones are combined.
#ifndef ZEP_WORDFINDER_WF_SHADOW_H
#define ZEP_WORDFINDER_WF_SHADOW_H

#include <cstddef>
#include <cstdint>

#include "wordfinder/wf_geom.h"

struct bas_core;
struct wf_context;
struct wf_word;

// Marks of wf_word::flags1 and wf_snip::flags used here.
enum wf_shadow_mark : int32_t {
    WF_WORD_SHADOW_SURVIVOR = 0x400,  // the word kept when its duplicate was dropped
    WF_SNIP_SHADOW_COPY = 0x800,      // a run of a second copy, left out when words join
    WF_SNIP_DROPCAP_CONFIRMED = 0x10  // a huge capital the repair confirmed
};

// Each ordinary word that is not dropped is tested against the words after
// it in the array (all of one zone), until it is dropped itself. Pairs whose
// boxes lie apart, or whose texts cannot match, are never tested (an index
// over the boxes and a key of each text find the others). Tests that drop
// no word are held to a fixed budget per word; those that drop one are
// not, so a pile of copies of one word ends as one word.
void wf_check_words_overlapping(wf_context *ctx, wf_word *const *words, size_t n);
// One pair: drops the duplicate when the two overlap enough.
void wf_check_words_pair_overlapping(wf_context *ctx, wf_word *A, wf_word *B);
// Which of two overlapping words is the duplicate (shadow mark 1).
void wf_check_words_shadow(wf_context *ctx, wf_word *A, wf_word *B);
// 1 when the shorter text occurs in the longer one; with mark set the
// duplicated runs of the longer word get the shadow attribute.
int wf_same_text_min_fragment(wf_context *ctx, wf_word *A, wf_word *B, int mark);

// Joins pieces of words in a zone's ordered array; the number of joins.
int wf_merge_scattered_words(wf_context *ctx, wf_word *const *words, size_t n);
// 1 when B continues A as one word.
int wf_need_merge_words(wf_context *ctx, wf_word *A, wf_word *B, int in_line, int scattered);
// Appends B to A (glyph entries, text, box, flags); B keeps an empty text.
// Runs of B that only repeat A's are left out.
void wf_concatenate_words(wf_context *ctx, wf_word *A, wf_word *B);

// After word formation: a huge-capital mark on a word's last run moves to
// its first, and one inside a word is taken back.
void wf_fix_superscript_as_dropcap(wf_context *ctx);
namespace wf_detail {
// Whether wf_check_words_overlapping may test any pair of these words;
// false proves it a no-op, true may also mean the proof ran out of budget.
bool duplicates_possible(wf_context *ctx, wf_word *const *words, size_t n);
// After word formation: a line of one short word in a smaller size, drawn
// right after the line it stands in (a footnote mark or an index set after
// the whole line), raised or lowered against that line's baseline, is
// marked superscript or subscript, so that the reading order puts it
// beside the word it follows.
void mark_lone_marks(wf_context *ctx);
}  // namespace wf_detail
// A line that starts with a superscript after a large initial: with the
// drop-cap options scaled by 0.6 the initial may be a drop cap after all;
// then the superscript run around the run at index loses its mark.
void wf_fix_dropcap_as_superscript(wf_context *ctx, size_t line, size_t index);

// Words of zone from get zone to (numbers are index + 1); nothing when equal.
void wf_update_word_zone_index(wf_context *ctx, int from, int to);
// The same for the vector-zone number (wf_word::cellids[5]) of the words of
// zone from.
void wf_update_word_vect_zone_index(wf_context *ctx, int from, int to);

// Logs a four-corner box (short form when it is axis-parallel).
void wf_logg_protocol_box(bas_core *core, const wf_box &box);

// The modifyspacewidth factor of a font: 1 / value of the entry added last
// for it, 65535 for a value of 0, 1 without an entry.
double wf_space_width_factor(const wf_context *ctx, int fontid);

#endif
