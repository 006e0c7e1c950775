// Cover objects: rectangles of a page that the text structure anchors at
// the words they cover (destinations, annotations, form fields). The ZEPML
// writer registers them before the page's analysis; the analysis matches
// them with the words, gives a rectangle over no word a placeholder word
// of its own, and records the first and last covered word, where the node
// hierarchy places the anchor nodes.
#ifndef ZEP_WORDFINDER_WF_COVER_H
#define ZEP_WORDFINDER_WF_COVER_H

#include <cstddef>
#include <vector>

#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_structrecs.h"
#include "wordfinder/wf_zones.h"

struct wf_context;
struct wf_word;

// Appends a cover object of kind (wf_cover_kind) with the anchor id and the
// rectangle (llx, lly, urx, ury, page coordinates); its index, or -1 when
// the rectangle is not finite or the kind unknown (nothing registered).
int zep_xml_acquire_page_cover_object(wf_context *ctx, int kind, int id, const double rect[4]);
size_t zep_wf_cover_count(const wf_context *ctx);
// The object at index, null outside the list.
wf_cover_obj *zep_wf_get_cover_obj(const wf_context *ctx, int index);
// Placeholder words made so far.
size_t zep_wf_pseudo_word_count(const wf_context *ctx);

// Matches the objects with the words and makes a placeholder word, in a
// zone of its own, for each object no word is anchored at. Runs after the
// zones are built and before they are ordered.
void zep_xml_examine_page_cover_objects(wf_context *ctx);
// Completes a placeholder word for object index at (x, y), width wide, and
// appends it to the word list.
void zep_wf_set_word_from_empty_obj(wf_context *ctx, wf_word *word, int index, int kind, double x, double y,
                                    double width);
wf_zone *wf_assign_empty_obj_zone(wf_context *ctx, wf_zone_flag flags, const wf_box &box);
// The first and last word of each object, after the words are ordered.
void zep_xml_acquire_page_cover_objects_anchors(wf_context *ctx);

// For the node hierarchy: runs of consecutive cover zones become the run's
// first zone, so that neighbouring placeholders stand in one zone node.
void wf_merge_cover_zones(wf_context *ctx);
// The objects whose start anchor (start 1, in object order) or end anchor
// (start 0, in reverse object order) belongs at word and is not made yet;
// each is marked made.
void wf_cover_anchors_at(wf_context *ctx, const wf_word *word, int start, std::vector<wf_cover_obj *> *out);

// For the writer: the objects anchored at placed image pos (no word is
// covered) whose start (start 1, in object order) or stop (start 0, in
// reverse order) is not written yet (its mark is not 1).
void wf_cover_image_anchors(wf_context *ctx, int pos, int start, std::vector<wf_cover_obj *> *out);

void wf_free_cover_objects(wf_context *ctx) noexcept;

namespace wf_detail {
// Pair tests of one matching pass over a page; past it the rest of the
// objects are left to placeholders (logged).
inline constexpr size_t WF_COVER_PAIR_BUDGET = 20000000;
}  // namespace wf_detail

#endif
