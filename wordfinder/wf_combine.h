// Zone combining: zones that belong together (the halves of a paragraph,
// a caption and its table, a form field inside its text) become one, every
// remaining zone gets its table frame, and, without combining, zones that
// overlap are marked.
#ifndef ZEP_WORDFINDER_WF_COMBINE_H
#define ZEP_WORDFINDER_WF_COMBINE_H

#include <cstddef>

#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"

struct wf_context;
struct wf_ls_finder;

// Gives every zone the rows of its strips (their line cells) as its table
// entries; zones already holding entries keep them.
void wf_fill_zone_tables(wf_context *ctx);
// The zones of each table of wrapped cells that the separator record
// found become one zone, whose table rows are that table's rows.
void wf_join_table_zones(wf_context *ctx);
// The work phase 1 may spend on a page, in candidates tested and index
// entries read: the zones of ordinary pages cost up to about a thousand
// each, nearly all of it on small pages, which the base covers. Past it
// the zones left stay as they are, so zones heaped on one spot that never
// join cannot cost the square of their number. What a page spent is left
// in the context's combinework.
constexpr size_t WF_COMBINE_WORK_BASE = size_t{1} << 22;
constexpr size_t WF_COMBINE_WORK_PER_ZONE = 1024;
void wf_combine_zones_phase_1(wf_context *ctx);
namespace wf_detail {
// Phase 1 within a given bound of work (tests and benchmarks: SIZE_MAX for
// none).
void combine_zones_phase_1(wf_context *ctx, size_t budget);
}  // namespace wf_detail
void wf_combine_zones_tables(wf_context *ctx);
void wf_check_zones_overlapping(wf_context *ctx);
// 1 when box U may become a zone holding zones a and c, 16 when it would
// cut into another zone (positions in the zone list).
int wf_check_zones_over_intersection(wf_context *ctx, int mode, int a, int c, const wf_box &U);
// The nearest zone below or above zone i (positions), or -1; offset is
// the difference of the left sides, gap the vertical distance (2147483647
// when none).
int wf_get_nearest_down_zone(const wf_ls_finder *finder, int i, double *offset, double *gap);
int wf_get_nearest_up_zone(const wf_ls_finder *finder, int i, double *offset, double *gap);
// The same for every zone at once (index and gap arrays of one entry a
// zone), in O(n log n) for zones that lie apart.
void wf_get_nearest_zones(wf_context *ctx, bool down, int *index, double *gap);
// The axis-parallel rectangle of a box (flag: y from the smaller bottom to
// the larger top); all zeros when narrower or lower than 0.5.
void wf_get_box_rc(const wf_box &box, bas_rect *rect, int flag);

#endif
