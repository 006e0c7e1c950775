// Ruling lines, boxes and unions from the page's vector objects.
//
// Work bounds: the lines of a page are bounded by a stated figure (so many
// per object the page may collect); what lies past it is left out and
// logged. The pair tests go through indexes sorted by position, which give
// the same results as testing every pair; the cell search of a union has a
// stated budget of steps per page.
#include "wordfinder/wf_rulings.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_logg.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

// Tolerance of the box pair tests: edges closer than this count as equal, and an overlap must
// reach it in both directions. Boxes that merely share an edge therefore do not count as
// overlapping.
constexpr double EPS = 0.000001;
// Steps of the cell search of a page before it stops.
constexpr size_t CELL_BUDGET = size_t{1} << 25;

// Asks for n zeroed elements, and for one when n is 0. wf_rulings_publish takes a null grid array
// as a reason to allocate, and zep_wf_register_vector_objects takes a non-null source array as the
// sign that the page is registered, so an empty request must still yield a block.
template <class T>
T *rl_calloc(wf_context *ctx, size_t n, const char *tag) {
    return static_cast<T *>(zep_bas_calloc_impl(ctx->core, zep_bas_size_mul(ctx->core, n ? n : 1, sizeof(T), tag), tag));
}

// Element descriptors for the page's vectors. The three plain records own nothing and have no
// callbacks; only the union record, further down, needs a release.
const bas_ced vect_object_ced = {sizeof(vect_object), nullptr, nullptr, nullptr};
const bas_ced vect_line_ced = {sizeof(vect_line), nullptr, nullptr, nullptr};
const bas_ced vect_union_cells_ced = {sizeof(vect_union_cells), nullptr, nullptr, nullptr};

// A union owns its four inner vectors. Any of them may be null here: the record is pushed with
// four null pointers before its vectors are made, and subcells is created only when the first
// subcell is stored.
void union_release(void *, void *item) {
    auto *u = static_cast<vect_union *>(item);
    for (bas_vtr *v : {u->hlines, u->vlines, u->cells, u->subcells})
        if (v) zep_bas_vtr_delete(v);
}
const bas_ced vect_union_ced = {sizeof(vect_union), nullptr, union_release, nullptr};

bas_vtr *new_vtr(wf_context *ctx, const bas_ced *ced) {
    static const bas_vtr_parms parms = {0, 256, 16};
    return zep_bas_vtr_new(ctx->core, ced, nullptr, &parms);
}

int level(const wf_context *ctx) { return ctx->opts.structures; }

void tick(wf_context *ctx) { wf_tick(ctx, WF_TICK_RULINGS); }

double xext(const vect_object &o) { return o.x2 - o.x1; }
double yext(const vect_object &o) { return o.y2 - o.y1; }

// The share of [lo, hi] inside [plo, phi]; a point counts 1 inside, 0 out.
double inside_share(double lo, double hi, double plo, double phi) {
    // The negated test sends a zero-length interval to the point rule and keeps the division below
    // away from 0. Example: -10 to 90 against 0 to 100 overlaps by 90 of its 100 units and gives
    // 0.9.
    if (!(hi - lo > 0)) return lo >= plo && lo <= phi ? 1 : 0;
    const double o = std::min(hi, phi) - std::max(lo, plo);
    return o > 0 ? o / (hi - lo) : 0;
}

bool boxes_meet(double ax1, double ay1, double ax2, double ay2, double bx1, double by1, double bx2, double by2,
                double grow) {
    // Both boxes grow, so a gap of up to twice grow still counts as a meeting, borders included:
    // with grow 2, lines at 100 and 104 meet and lines at 100 and 105 do not.
    return ax1 - grow <= bx2 + grow && bx1 - grow <= ax2 + grow && ay1 - grow <= by2 + grow &&
           by1 - grow <= ay2 + grow;
}
template <class A, class B>
bool touch(const A &a, const B &b, double grow) {
    return boxes_meet(a.x1, a.y1, a.x2, a.y2, b.x1, b.y1, b.x2, b.y2, grow);
}
// Lengthens line a along its direction over line b.
template <class A, class B>
void stretch(A &a, const B &b, bool vertical) {
    // Only the coordinates along the line change. The position across is the sort key of the rule
    // indexes, so they stay valid while lines are lengthened; changing it here would break their
    // binary searches.
    if (vertical) {
        a.y1 = std::min(a.y1, b.y1);
        a.y2 = std::max(a.y2, b.y2);
    } else {
        a.x1 = std::min(a.x1, b.x1);
        a.x2 = std::max(a.x2, b.x2);
    }
}

// Silent when nothing was left out, so callers pass their counters without testing them first.
void log_left_out(wf_context *ctx, const char *what, size_t n) {
    if (n && ctx->log[WF_LOG_WF1])
        zep_bas_logg(ctx->core, "\nvector analysis: %zu %s left out (the page's bound is %zu lines)\n", n, what,
                     ctx->rulings ? ctx->rulings->maxlines : size_t{0});
}

// Fill takes precedence: an object that is both filled and stroked is marked as filled only. The
// curve bit is added independently, and eligible() later keeps lines with that bit out of the
// unions.
int src_vect_flags(int f) {
    int v = 0;
    if (f & WF_VO_FILL)
        v |= WF_VECT_FILLED;
    else if (f & WF_VO_STROKE)
        v |= WF_VECT_STROKED;
    if (f & WF_VO_HASBEZIERS) v |= WF_VECT_CURVES;
    return v;
}

// Horizontal lines, vertical lines and boxes share one bound, so many boxes leave less room for
// lines. All three vectors must exist before this is called.
size_t line_total(const wf_rulings *R) {
    return static_cast<size_t>(zep_bas_vtr_size(R->hlines)) + static_cast<size_t>(zep_bas_vtr_size(R->vlines)) +
           static_cast<size_t>(zep_bas_vtr_size(R->boxes));
}

}  // namespace

// Indexes of one vector's items sorted by a key, for band queries.
struct band_index {
    // Parallel arrays: keys[i] is the lower coordinate of the item at vector position order[i].
    // Both are a snapshot taken by build(), so items pushed later, or a changed key coordinate,
    // are not seen until the index is built again.
    std::vector<int> order;
    std::vector<double> keys;
    void build(bas_vtr *v, bool by_x) {
        const int n = zep_bas_vtr_size(v);
        // lines drawn in order (rows of a grid, one after the other) come
        // sorted already: then the order is the vector's own
        keys.resize(static_cast<size_t>(std::max(n, 0)));
        bool sorted = true;
        for (int i = 0; i < n; ++i) {
            const vect_object &o = zep_bas_vtr_at(v, vect_object, i);
            keys[static_cast<size_t>(i)] = by_x ? o.x1 : o.y1;
            if (i && !(keys[static_cast<size_t>(i - 1)] <= keys[static_cast<size_t>(i)])) sorted = false;
        }
        // The identity order saves the sort. It equals what the sort below would give, because
        // equal keys are ordered by position there too.
        if (sorted) {
            order.resize(keys.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
            return;
        }
        std::vector<std::pair<double, int>> k(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const vect_object &o = zep_bas_vtr_at(v, vect_object, i);
            k[static_cast<size_t>(i)] = {by_x ? o.x1 : o.y1, i};
        }
        // ties by position in the vector: the same order on every run
        std::sort(k.begin(), k.end());
        order.resize(k.size());
        keys.resize(k.size());
        for (size_t i = 0; i < k.size(); ++i) {
            keys[i] = k[i].first;
            order[i] = k[i].second;
        }
    }
    // Positions in order whose key lies in [lo, hi].
    std::pair<size_t, size_t> range(double lo, double hi) const {
        // The result is a half-open pair of positions in order, while both key bounds are
        // inclusive: keys 1, 3, 3, 7 with the band 3 to 5 give {1, 3}. A reversed band, or one
        // with a NaN bound, is empty.
        if (!(lo <= hi)) return {0, 0};
        const size_t a = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), lo) - keys.begin());
        const size_t b = static_cast<size_t>(std::upper_bound(keys.begin(), keys.end(), hi) - keys.begin());
        return {a, std::max(a, b)};
    }
};


}  // namespace wf_detail

using namespace wf_detail;

// The rule objects of each orientation sorted by their position across.
struct wf_rule_index {
    wf_detail::band_index h, v;  // by y1, by x1
    // Whether the orientation has at least one rule object. wf_rulings_publish sets both, which
    // lets wf_has_rule_objects answer without a scan.
    int hany, vany;
};

int vect_pos_xy_compare(double a, double b) {
    const double d = a - b;
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);
}

namespace {
int cmp_d(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }
const vect_line &L(const void *p) { return *static_cast<const vect_line *>(p); }
}  // namespace

// Orders by position across, then by start. The cell search relies on this order: it takes the
// first later line that fits as the far side of a cell, and it looks one entry ahead to skip a
// repeated line.
int compare_horz_lines_in_union(const void *a, const void *b) {
    const int c = cmp_d(L(a).y1, L(b).y1);
    return c ? c : cmp_d(L(a).x1, L(b).x1);
}
int compare_vert_lines_in_union(const void *a, const void *b) {
    const int c = cmp_d(L(a).x1, L(b).x1);
    return c ? c : cmp_d(L(a).y1, L(b).y1);
}
// Used at the iterative level. For a pair whose lengths differ by more than 5 the longer line goes
// first; otherwise position decides. Lengths 100 and 106 put the second line first, lengths 100
// and 103 are ordered by y1 and x1.
int compare_horz_lines_in_vec_table(const void *a, const void *b) {
    const double la = L(a).x2 - L(a).x1, lb = L(b).x2 - L(b).x1;
    if (std::fabs(la - lb) > 5) return la > lb ? -1 : 1;
    return compare_horz_lines_in_union(a, b);
}
int compare_vert_lines_in_vec_table(const void *a, const void *b) {
    const double la = L(a).y2 - L(a).y1, lb = L(b).y2 - L(b).y1;
    if (std::fabs(la - lb) > 5) return la > lb ? -1 : 1;
    return compare_vert_lines_in_union(a, b);
}

namespace wf_detail {
namespace {

// Frees the blocks before the table that points to them and zeroes the counters, so the record
// reads as holding no segments. It runs once the segments have become lines and again when the
// whole record is released.
void free_segments(wf_context *ctx, wf_rulings *R) noexcept {
    for (size_t i = 0; i < R->nsegblocks; ++i) zep_bas_free(ctx->core, R->segblocks[i]);
    zep_bas_free(ctx->core, R->segblocks);
    R->segblocks = nullptr;
    R->nsegs = R->nsegblocks = R->segblockcap = 0;
}

// Segments live in blocks of WF_SEG_BLOCK reached through a table of pointers. Growing reallocates
// the table alone, from 16 entries and then doubling, so stored segments are never copied or
// moved.
void push_segment(wf_context *ctx, wf_rulings *R, const wf_vec_segment &g) {
    const char *tag = "zep_wf_register_vector_objects";
    // True when all blocks are full, and also at the very start, where both sides are 0; the first
    // segment thus allocates the first block.
    if (R->nsegs == R->nsegblocks * WF_SEG_BLOCK) {
        if (R->nsegblocks == R->segblockcap) {
            const size_t cap = R->segblockcap ? zep_bas_size_mul(ctx->core, R->segblockcap, 2, tag) : 16;
            R->segblocks = static_cast<wf_vec_segment **>(
                zep_bas_realloc_impl(ctx->core, R->segblocks, zep_bas_size_mul(ctx->core, cap, sizeof(wf_vec_segment *), tag), tag));
            R->segblockcap = cap;
        }
        // The block is counted only after its pointer is stored, so nsegblocks covers filled table
        // slots only and free_segments can walk them at any moment.
        R->segblocks[R->nsegblocks] = static_cast<wf_vec_segment *>(
            zep_bas_malloc_impl(ctx->core, WF_SEG_BLOCK * sizeof(wf_vec_segment), tag));
        ++R->nsegblocks;
    }
    R->segblocks[R->nsegs / WF_SEG_BLOCK][R->nsegs % WF_SEG_BLOCK] = g;
    ++R->nsegs;
}

// The quotient picks the block and the remainder the slot, the same split push_segment uses. i
// must be below nsegs; nothing is checked here.
const wf_vec_segment &segment_at(const wf_rulings *R, size_t i) { return R->segblocks[i / WF_SEG_BLOCK][i % WF_SEG_BLOCK]; }

}  // namespace
}  // namespace wf_detail

// Creates the page's record on first use. It starts zeroed, and the stages depend on that: a null
// source array, a clear acquired flag and a null unions vector each mean that the step has not
// been done yet.
wf_rulings *wf_get_rulings(wf_context *ctx) {
    if (!ctx->rulings) ctx->rulings = rl_calloc<wf_rulings>(ctx, 1, "wf_acquare_vector_geometry");
    return ctx->rulings;
}

void wf_free_rulings(wf_context *ctx) noexcept {
    wf_rulings *R = ctx->rulings;
    if (!R) return;
    // The published view lies inside the record, so the context's pointer has to go before the
    // record does. A view that belongs to something else is left alone.
    if (ctx->rulelines == &R->view) ctx->rulelines = nullptr;
    // The index is created with new because it holds standard vectors; it needs delete, unlike the
    // blocks from the core allocator below.
    delete R->index;
    for (bas_vtr *v : {R->hlines, R->vlines, R->boxes, R->unions})
        if (v) zep_bas_vtr_delete(v);
    zep_bas_free(ctx->core, R->src);
    free_segments(ctx, R);
    zep_bas_free(ctx->core, R->gridlines);
    zep_bas_free(ctx->core, R);
    ctx->rulings = nullptr;
}

// Copies what the later stages need from the caller's objects and walks their segment callbacks
// right away. Neither the object array nor the source pointers are kept, so
// wf_acquare_vector_geometry works from the copies alone.
void zep_wf_register_vector_objects(wf_context *ctx, const wf_vec_object *objects, size_t count, int maxcount) {
    if (!ctx || ctx->opts.structures <= WF_VLEVEL_NONE || !objects) return;
    wf_rulings *R = wf_get_rulings(ctx);
    if (R->src) return;  // once per page
    // A maxcount of zero or less counts as one object. The bound is compared by division before
    // anything is multiplied, so a huge maxcount ends at the cap instead of overflowing.
    const size_t per = maxcount > 0 ? static_cast<size_t>(maxcount) : 1;
    R->maxlines = per > WF_RULING_LINES_CAP / WF_RULING_LINES_PER_OBJECT ? WF_RULING_LINES_CAP
                                                                         : per * WF_RULING_LINES_PER_OBJECT;
    const char *tag = "zep_wf_register_vector_objects";
    R->src = rl_calloc<wf_vec_source>(ctx, count, tag);
    R->nsrc = 0;
    size_t left = 0;
    for (size_t i = 0; i < count; ++i) {
        if ((i & 255) == 0) tick(ctx);
        const wf_vec_object &o = objects[i];
        // Each object gets an entry, with or without segments, so the position in src equals the
        // caller's object number. Lines carry that number as their index, and
        // wf_skip_vector_object looks it up again; skipping an entry here would shift all that
        // follow.
        wf_vec_source &s = R->src[R->nsrc++];
        s.flags = o.flags;
        s.x1 = o.x1;
        s.y1 = o.y1;
        s.x2 = o.x2;
        s.y2 = o.y2;
        s.line_width = o.line_width;
        // The segments of one object are stored in one run, from firstseg for nsegs items. The
        // count is the difference taken after the walk; an object that leaves the loop early keeps
        // the 0 from the zeroed allocation.
        s.firstseg = R->nsegs;
        if (!o.next_segment || !(o.flags & WF_VO_RECTGRID) || (o.flags & WF_VO_RECTANGLE)) continue;
        int index = 0, orientation = 0;
        double seg[4];
        size_t steps = 0;
        // index and orientation start at 0 and are handed back on each call, so the walk's state
        // lives here. A zero return ends it.
        while (o.next_segment(o.source, &index, &orientation, seg)) {
            if ((++steps & 4095) == 0) tick(ctx);
            if (orientation != WF_VO_HORIZONTAL && orientation != WF_VO_VERTICAL) continue;
            // Past the bound the walk goes on without storing, so that the log line can give the
            // full number of segments left out.
            if (R->nsegs >= R->maxlines) {
                ++left;
                continue;
            }
            wf_detail::push_segment(ctx, R, wf_vec_segment{orientation, seg[0], seg[1], seg[2], seg[3]});
        }
        s.nsegs = R->nsegs - s.firstseg;
    }
    R->leftout += left;
    log_left_out(ctx, "polyline segments", left);
}

// Writes one description per source object when the log class is on. The kind is the first match
// in the order vertical, horizontal, box, rectangle; the remaining flags are then listed one by
// one from the two tables.
void wf_vector_object_log(wf_context *ctx, const wf_vec_source &src) {
    if (!ctx->log[WF_LOG_WF1]) return;
    const int f = src.flags;
    const char *kind = (f & WF_VO_VERTICAL)     ? "vector vertical"
                       : (f & WF_VO_HORIZONTAL) ? "vector horizontal"
                       : (f & WF_VO_BBOX)       ? "vector box"
                       : (f & WF_VO_RECTANGLE)  ? "vector rectangle"
                                                : "";
    bas_core *core = ctx->core;
    zep_bas_logg(core, "%s:  flag: %X, box: {%.2f, %.2f %.2f %.2f}, ", kind, static_cast<unsigned>(f), src.x1, src.y1,
                 src.x2, src.y2);
    static const struct {
        int bit;
        const char *text;
    } first[] = {{WF_VO_EVENODD, "pgx_vo_evenodd,  "}, {WF_VO_FILL, "fill"},         {WF_VO_STROKE, "stroke"},
                 {WF_VO_HASBEZIERS, " hasbeziers"},      {WF_VO_CROPPED, " cropped"}, {WF_VO_CLIP, " clip"},
                 {WF_VO_OUTSIDE, " outside"},            {WF_VO_IGNORED, " ignored"}},
      second[] = {{WF_VO_RECTGRID, " rect_grid"}, {WF_VO_FRAGMENTED, " fragmented"}, {WF_VO_COVERED, " covered"}};
    for (const auto &e : first)
        if (f & e.bit) zep_bas_logg(core, "%s", e.text);
    zep_bas_logg(core, "\n");
    for (const auto &e : second)
        if (f & e.bit) zep_bas_logg(core, "%s", e.text);
    zep_bas_logg(core, "\n");
}

// Turns one segment or box into a stored vect_object: sorts its corners, drops what is too small
// or not finite, sets the size and position flags, and pushes it to the vector chosen by kind.
// Returns the stored item, or null when nothing was kept. parent is the object number of the box a
// side was cut from, -1 for anything else.
vect_object *wf_acquire_vector_geometry_line(wf_context *ctx, int index, int parent, int kind, const wf_vec_source &src,
                                             const double seg[4], int flags, double page_height, double page_width,
                                             const bas_rect &page) {
    wf_rulings *R = wf_get_rulings(ctx);
    vect_object o{index, -1, parent, flags, std::min(seg[0], seg[2]), std::min(seg[1], seg[3]),
                  std::max(seg[0], seg[2]), std::max(seg[1], seg[3]), src.line_width};
    // The indexes sort by these coordinates and the later tests compare them; a NaN would break
    // the sort order, so such items never enter the vectors.
    if (!std::isfinite(o.x1) || !std::isfinite(o.y1) || !std::isfinite(o.x2) || !std::isfinite(o.y2)) return nullptr;
    // Dropped only when small in both directions. A segment 12 long and 0.5 thick stays and is
    // marked short; one of 4 by 4 goes. This also removes the short ends of a thin box when its
    // sides are cut out.
    if (xext(o) <= 5 && yext(o) <= 5) return nullptr;
    // Page size means three quarters in either direction: on a page 600 wide, any line of 450 or
    // more. It is measured before clipping, so a cropped line keeps the flag even if its visible
    // part is shorter.
    if (xext(o) >= 0.75 * page_width || yext(o) >= 0.75 * page_height) o.flags |= WF_VECT_PAGESIZE;
    if (xext(o) <= 20 && yext(o) <= 20) o.flags |= WF_VECT_SHORT;
    const bool inside = o.x1 >= page.llx && o.x2 <= page.urx && o.y1 >= page.lly && o.y2 <= page.ury;
    if (!inside) {
        // Up to a tenth may stick out before the item counts as outside. A horizontal line from
        // -50 to 250 has 250 of its 300 units on the page, a share of 0.83, and is marked; the
        // combinations and the grid then pass over it.
        if (inside_share(o.x1, o.x2, page.llx, page.urx) < 0.9 || inside_share(o.y1, o.y2, page.lly, page.ury) < 0.9)
            o.flags |= WF_VECT_OUTSIDE;
        // Only items from cropped objects are cut to the page, and the size test is repeated
        // because little may remain. The outside flag set just above stays on after the cut.
        if (src.flags & WF_VO_CROPPED) {
            o.flags |= WF_VECT_CLIPPED;
            o.x1 = std::clamp(o.x1, 0.0, page_width);
            o.x2 = std::clamp(o.x2, 0.0, page_width);
            o.y1 = std::clamp(o.y1, 0.0, page_height);
            o.y2 = std::clamp(o.y2, 0.0, page_height);
            if (xext(o) <= 5 && yext(o) <= 5) return nullptr;
        }
    }
    o.flags |= src_vect_flags(src.flags);
    // An item past the page's bound is counted and dropped; the caller logs the total once at the
    // end.
    if (line_total(R) >= R->maxlines) {
        ++R->leftout;
        return nullptr;
    }
    bas_vtr *v = kind == WF_VECT_BOX ? R->boxes : kind == WF_VECT_HORZ ? R->hlines : R->vlines;
    vect_object &slot = zep_bas_vtr_push(v, vect_object);
    slot = o;
    return &slot;
}

// Runs the page's ruling stages in a fixed order: sources become lines and boxes, boxes are
// compared, lines are combined, and the result is published. Combining builds the line indexes
// over vector positions, so lines must all be stored before it. The flag is set first, so a second
// call returns at once.
void wf_acquare_vector_geometry(wf_context *ctx) {
    wf_rulings *R = wf_get_rulings(ctx);
    if (R->acquired) return;
    R->acquired = 1;
    // Still zero when no objects were registered; the default then stands for 500 objects.
    if (!R->maxlines) R->maxlines = WF_RULING_LINES_PER_OBJECT * 500;
    if (!R->hlines) R->hlines = new_vtr(ctx, &vect_object_ced);
    if (!R->vlines) R->vlines = new_vtr(ctx, &vect_object_ced);
    if (!R->boxes) R->boxes = new_vtr(ctx, &vect_object_ced);
    const double W = ctx->page_width, H = ctx->page_height;
    const bas_rect page{0, 0, W, H};
    const int lvl = level(ctx);
    const bool pagesize = ctx->opts.pagesizelines != 0;
    const size_t before = R->leftout;
    for (size_t i = 0; i < R->nsrc; ++i) {
        const wf_vec_source &s = R->src[i];
        wf_vector_object_log(ctx, s);
        tick(ctx);
        const int f = s.flags;
        const int idx = static_cast<int>(std::min<size_t>(i, INT_MAX));
        const double bx1 = std::min(s.x1, s.x2), bx2 = std::max(s.x1, s.x2);
        const double by1 = std::min(s.y1, s.y2), by2 = std::max(s.y1, s.y2);
        const bool wide = bx2 - bx1 >= 0.75 * W, high = by2 - by1 >= 0.75 * H;
        bool done = false;
        // A grid that is no rectangle contributes its collected segments, each as a line of its
        // own orientation.
        if (!(f & WF_VO_RECTANGLE) && (f & (WF_VO_RECTGRID | WF_VO_COVERED | WF_VO_FRAGMENTED))) {
            done = true;
            // Without the page-size option a grid or bounding box that reaches three quarters of
            // the page in one direction is already enough to drop all its segments.
            const bool skip = (f & 0x96001) || (!pagesize && (f & (WF_VO_RECTGRID | WF_VO_BBOX)) && (wide || high));
            if (!skip) {
                // The size of the whole object is carried over to each of its segments, so a short
                // piece of a page-size grid is treated as page-size as well.
                const int extra = (wide || high) ? WF_VECT_PAGESIZE : 0;
                for (size_t k = 0; k < s.nsegs; ++k) {
                    if ((k & 1023) == 1023) tick(ctx);
                    const wf_vec_segment &g = wf_detail::segment_at(R, s.firstseg + k);
                    const double seg[4] = {g.x1, g.y1, g.x2, g.y2};
                    const bool vert = g.orientation == WF_VO_VERTICAL;
                    const int kind = vert ? WF_VECT_VERT : WF_VECT_HORZ;
                    if (vect_object *o = wf_acquire_vector_geometry_line(ctx, idx, -1, kind, s, seg,
                                                                         WF_VECT_ACQUIRED | kind, H, W, page))
                        o->flags |= extra;
                }
            }
        } else if ((f & (WF_VO_VERTICAL | WF_VO_HORIZONTAL)) && !(f & 0x96001)) {
            done = true;
            const int kind = (f & WF_VO_VERTICAL) ? WF_VECT_VERT : WF_VECT_HORZ;
            const double seg[4] = {s.x1, s.y1, s.x2, s.y2};
            wf_acquire_vector_geometry_line(ctx, idx, -1, kind, s, seg, WF_VECT_ACQUIRED | kind, H, W, page);
        }
        // Not an else branch: an object whose segments or line were taken above also comes through
        // here when it has the bounding box bit, and can add a box besides its lines.
        if ((f & (WF_VO_RECTANGLE | WF_VO_BBOX)) && !(f & 0x94001)) {
            done = true;
            // the page's own frame is no ruling unless page-size lines are asked for
            if (wide && high && !pagesize) continue;
            const double seg[4] = {s.x1, s.y1, s.x2, s.y2};
            vect_object *box =
                wf_acquire_vector_geometry_line(ctx, idx, -1, WF_VECT_BOX, s, seg, WF_VECT_ACQUIRED | WF_VECT_BOX, H, W, page);
            if (!box) continue;
            // The sides are cut from the box as stored, after any clipping to the page, and not
            // from the source coordinates.
            const vect_object b = *box;
            const bool rect = (f & WF_VO_RECTANGLE) != 0;
            const double g = rect ? 10 : 20;
            // Below the box level only a thin box counts as a drawn rule. A filled rectangle of
            // 300 by 2 goes on, one of 300 by 40 stops here and remains a box only. Boxes that are
            // no rectangles may be up to 20 thick instead of 10.
            if (lvl < WF_VLEVEL_BOXES && xext(b) > g && yext(b) > g) continue;
            // A grid's lines were taken from its segments already, and a curved outline has no
            // straight sides to give; for these the box alone is kept.
            if (!rect && (f & (WF_VO_RECTGRID | WF_VO_COVERED | WF_VO_FRAGMENTED | WF_VO_HASBEZIERS))) continue;
            if (b.flags & WF_VECT_OUTSIDE) continue;
            const int hf = WF_VECT_ACQUIRED | WF_VECT_HORZ | WF_VECT_BOX, vf = WF_VECT_ACQUIRED | WF_VECT_VERT | WF_VECT_BOX;
            const double bottom[4] = {b.x1, b.y1, b.x2, b.y1};
            // The sides carry the box's object number as parent, which is how
            // wf_acquare_image_vect_frames finds them again. For a rectangle of 300 by 2 the
            // bottom becomes one line, the top is not made, and the left side of length 2 falls to
            // the size test.
            wf_acquire_vector_geometry_line(ctx, idx, idx, WF_VECT_HORZ, s, bottom, hf, H, W, page);
            if (lvl >= WF_VLEVEL_BOXES && yext(b) > g) {
                const double top[4] = {b.x1, b.y2, b.x2, b.y2};
                wf_acquire_vector_geometry_line(ctx, idx, idx, WF_VECT_HORZ, s, top, hf, H, W, page);
            }
            const double left[4] = {b.x1, b.y1, b.x1, b.y2};
            wf_acquire_vector_geometry_line(ctx, idx, idx, WF_VECT_VERT, s, left, vf, H, W, page);
            if (lvl >= WF_VLEVEL_BOXES && xext(b) > g) {
                const double right[4] = {b.x2, b.y1, b.x2, b.y2};
                wf_acquire_vector_geometry_line(ctx, idx, idx, WF_VECT_VERT, s, right, vf, H, W, page);
            }
        }
        if (!done && ctx->log[WF_LOG_WF1]) zep_bas_logg(ctx->core, "unprocessed \n");
    }
    log_left_out(ctx, "ruling lines", R->leftout - before);
    // the segments live on as lines
    wf_detail::free_segments(ctx, R);
    // The ranges in src point into the blocks just freed, so their counts are cleared to keep them
    // from being read.
    for (size_t i = 0; i < R->nsrc; ++i) R->src[i].nsegs = 0;
    wf_find_vector_geometry_intersection(ctx);
    wf_find_vector_line_combinations(ctx);
    wf_detail::wf_rulings_publish(ctx);
}

// Marks boxes that hold another one and pairs that overlap partly. The sweep collects candidate
// pairs cheaply; the flags are set in a second walk over the sorted pairs.
void wf_find_vector_geometry_intersection(wf_context *ctx) {
    wf_rulings *R = wf_get_rulings(ctx);
    bas_vtr *v = R->boxes;
    if (!v) return;
    const int n = zep_bas_vtr_size(v);
    if (n < 2) return;
    // the pairs that meet at all, through an order by x; then in pair order
    band_index bx;
    bx.build(v, true);
    std::vector<std::pair<int, int>> pairs;
    bool stopped = false;
    for (size_t a = 0; a < bx.order.size() && !stopped; ++a) {
        if ((a & 255) == 0) tick(ctx);
        const vect_object &A = zep_bas_vtr_at(v, vect_object, bx.order[a]);
        // Boxes are in order of x1, so once one starts to the right of A.x2 the rest do too. The y
        // ranges are not sorted and need the test below.
        for (size_t b = a + 1; b < bx.order.size() && bx.keys[b] <= A.x2; ++b) {
            const vect_object &B = zep_bas_vtr_at(v, vect_object, bx.order[b]);
            if (B.y1 > A.y2 || A.y1 > B.y2 || B.x1 > A.x2 || A.x1 > B.x2) continue;
            // Bounds the memory of the pair list. Pairs found up to then are still evaluated.
            if (pairs.size() >= CELL_BUDGET) {
                stopped = true;
                break;
            }
            pairs.emplace_back(std::min(bx.order[a], bx.order[b]), std::max(bx.order[a], bx.order[b]));
        }
    }
    if (stopped) log_left_out(ctx, "box pairs", 1);
    // The order matters: a box marked as overlapping is skipped in later pairs, so the flags
    // depend on which pair comes first. Sorting gives the order of a plain double loop over
    // positions.
    std::sort(pairs.begin(), pairs.end());
    size_t k = 0;
    for (const auto &[i, j] : pairs) {
        if ((++k & 1023) == 0) tick(ctx);
        vect_object &A = zep_bas_vtr_at(v, vect_object, i);
        vect_object &B = zep_bas_vtr_at(v, vect_object, j);
        if ((A.flags | B.flags) & WF_VECT_OVERLAPS) continue;
        // Equal boxes get no flag. Without this test the inclusive comparison below would mark the
        // first of the two as containing the other.
        if (std::fabs(A.x1 - B.x1) < EPS && std::fabs(A.y1 - B.y1) < EPS && std::fabs(A.x2 - B.x2) < EPS &&
            std::fabs(A.y2 - B.y2) < EPS)
            continue;
        if (A.x1 <= B.x1 && A.y1 <= B.y1 && A.x2 >= B.x2 && A.y2 >= B.y2) {
            A.flags |= WF_VECT_CONTAINS;
        } else if (B.x1 <= A.x1 && B.y1 <= A.y1 && B.x2 >= A.x2 && B.y2 >= A.y2) {
            B.flags |= WF_VECT_CONTAINS;
        } else if (std::min(A.x2, B.x2) - std::max(A.x1, B.x1) >= EPS &&
                   std::min(A.y2, B.y2) - std::max(A.y1, B.y1) >= EPS) {
            A.flags |= WF_VECT_OVERLAPS;
            B.flags |= WF_VECT_OVERLAPS;
        }
    }
}

namespace {

// One direction of the line combinations: every usable target merges the
// later lines that meet it (both widened by 2), in order; a merged line or
// one mostly outside the page is no target (a merged target would carry
// what it takes into a line nobody reads).
// With a band [lo, hi] across, only the targets whose position lies in it.
void combine_lines(wf_context *ctx, bas_vtr *v, bool vertical, const band_index &idx, double lo_band = -HUGE_VAL,
                   double hi_band = HUGE_VAL) {
    const int n = zep_bas_vtr_size(v);
    std::vector<int> targets;
    const bool banded = lo_band > -HUGE_VAL || hi_band < HUGE_VAL;
    if (banded) {
        // The band selects targets by position across; they are then put back into vector order,
        // because which line absorbs which depends on the order of the walk.
        const auto [a, b] = idx.range(lo_band, hi_band);
        targets.assign(idx.order.begin() + static_cast<ptrdiff_t>(a), idx.order.begin() + static_cast<ptrdiff_t>(b));
        std::sort(targets.begin(), targets.end());
    }
    std::vector<int> cand;
    const size_t count = banded ? targets.size() : static_cast<size_t>(std::max(n, 0));
    for (size_t ti = 0; ti < count; ++ti) {
        const int t = banded ? targets[ti] : static_cast<int>(ti);
        if ((ti & 255) == 0) tick(ctx);
        vect_object &T = zep_bas_vtr_at(v, vect_object, t);
        if (T.flags & (WF_VECT_OUTSIDE | WF_VECT_MERGED)) continue;
        // Both lines are widened by 2, so a partner's key may lie up to 4 away: a vertical target
        // at x 100 looks at keys from 96 to 104. The small extra on the low side keeps rounding
        // from losing a line at the border.
        const double lo = (vertical ? T.x1 : T.y1) - 4 - 1e-5, hi = (vertical ? T.x2 : T.y2) + 4;
        const auto [a, b] = idx.range(lo, hi);
        cand.clear();
        // Only lines later in the vector are taken, so of two lines that meet, the earlier one
        // survives and the later one is marked.
        for (size_t k = a; k < b; ++k)
            if (idx.order[k] > t) cand.push_back(idx.order[k]);
        // One walk in vector order while T grows. With T from 0 to 100 and later pieces 150-200
        // and 103-149 in that order, the first is still too far away, the second extends T to 149,
        // and 150-200 stays a line of its own.
        std::sort(cand.begin(), cand.end());
        for (int c : cand) {
            vect_object &C = zep_bas_vtr_at(v, vect_object, c);
            if (C.flags & (WF_VECT_OUTSIDE | WF_VECT_MERGED)) continue;
            if (!touch(T, C, 2)) continue;
            stretch(T, C, vertical);
            // Merged lines stay in the vector with a flag. Removing them would shift the positions
            // that the indexes and the unions refer to.
            C.flags |= WF_VECT_MERGED;
        }
    }
}

// 1 when a line of v (not outside, not merged) meets o, both widened by 1.
bool meets_any(wf_context *ctx, bas_vtr *v, const band_index &idx, const vect_object &o, bool vertical_index) {
    // The window matches the touch test below: each side is widened by 1, so keys may differ by up
    // to 2, with a little extra on the low side for rounding.
    const auto [a, b] = vertical_index ? idx.range(o.x1 - 2 - 1e-5, o.x2 + 2) : idx.range(o.y1 - 2 - 1e-5, o.y2 + 2);
    for (size_t k = a; k < b; ++k) {
        if ((k & 1023) == 1023) tick(ctx);
        const vect_object &c = zep_bas_vtr_at(v, vect_object, idx.order[k]);
        if (c.flags & (WF_VECT_OUTSIDE | WF_VECT_MERGED)) continue;
        if (touch(o, c, 1)) return true;
    }
    return false;
}

}  // namespace

void wf_find_vector_line_combinations(wf_context *ctx) {
    wf_rulings *R = wf_get_rulings(ctx);
    if (!R->hlines || !R->vlines) return;
    // lines merge along their length only: the order across stays valid
    if (!R->index) {
        R->index = new wf_rule_index();
        R->index->h.build(R->hlines, false);
        R->index->v.build(R->vlines, true);
    }
    combine_lines(ctx, R->vlines, true, R->index->v);
    const double W = ctx->page_width, H = ctx->page_height;
    if (ctx->rotate == 270) {
        const band_index &hidx = R->index->h;
        for (int t = 0; t < zep_bas_vtr_size(R->vlines); ++t) {
            const vect_object &T = zep_bas_vtr_at(R->vlines, vect_object, t);
            if (T.flags & (WF_VECT_OUTSIDE | WF_VECT_MERGED) || T.x1 != T.x2 || T.x2 > 0.1 * W) continue;
            if (ctx->refedge[0] != 0 && !(T.x1 < ctx->refedge[0])) continue;
            if (!meets_any(ctx, R->hlines, hidx, T, false)) ctx->refedge[2] = T.x1;
        }
    }
    combine_lines(ctx, R->hlines, false, R->index->h);
    // On an unrotated page, a level line in the last tenth of the height that meets no vertical
    // line pulls refedge[1] down to its position. With a height of 800 only lines at 720 or more
    // count; as each must lie below the current value, the lowest one remains. Horizontal lines
    // are combined first so that merged pieces are not considered.
    if (ctx->rotate == 0) {
        const band_index &vidx = R->index->v;
        for (int t = 0; t < zep_bas_vtr_size(R->hlines); ++t) {
            const vect_object &T = zep_bas_vtr_at(R->hlines, vect_object, t);
            if (T.flags & (WF_VECT_OUTSIDE | WF_VECT_MERGED) || T.y1 != T.y2) continue;
            if (T.y1 < 0.9 * H || !(T.y1 < ctx->refedge[1])) continue;
            if (!meets_any(ctx, R->vlines, vidx, T, true)) ctx->refedge[1] = T.y1;
        }
    }
}

// Looks for the first box on the page that an image covers almost fully and marks it, with the
// lines cut from its sides, as covered. Covered lines are left out of the grid and the unions, so
// the frame of a picture is not read as table rules.
void wf_acquare_image_vect_frames(wf_context *ctx, const bas_rect &image) {
    wf_rulings *R = ctx->rulings;
    if (!R || !R->boxes) return;
    for (int i = 0; i < zep_bas_vtr_size(R->boxes); ++i) {
        tick(ctx);
        vect_object &b = zep_bas_vtr_at(R->boxes, vect_object, i);
        if (b.flags & WF_VECT_OUTSIDE) continue;
        const double ow = std::min(b.x2, image.urx) - std::max(b.x1, image.llx);
        const double oh = std::min(b.y2, image.ury) - std::max(b.y1, image.lly);
        // The overlap must exceed nine tenths of the box's own area, whatever the image's size.
        // For a box of 100 by 100, an overlap of 95 by 96 is 9120 and passes the limit of 9000.
        if (!(ow > 0 && oh > 0 && ow * oh > 0.9 * xext(b) * yext(b))) continue;
        b.flags |= WF_VECT_COVERED;
        for (bas_vtr *v : {R->hlines, R->vlines})
            for (int k = 0; k < zep_bas_vtr_size(v); ++k) {
                vect_object &l = zep_bas_vtr_at(v, vect_object, k);
                // Lines not cut from a box have parent -1 and cannot match, since box indexes
                // start at 0.
                if (l.parent == b.index) l.flags |= WF_VECT_COVERED;
            }
        break;
    }
    // The flags have changed, so the grid's copy of the lines has to be built anew.
    wf_detail::wf_rulings_publish(ctx);
}

// Tells whether a source object has one of the bits that also keep objects out of the box branch
// of wf_acquare_vector_geometry. A number outside the registered sources gives 0.
int wf_skip_vector_object(const wf_context *ctx, int source) {
    const wf_rulings *R = ctx->rulings;
    if (!R || source < 0 || static_cast<size_t>(source) >= R->nsrc) return 0;
    return (R->src[source].flags & 0x94001) != 0;
}

// These four return the context's own vectors, not copies. They are null until the stage that
// creates them has run; the unions vector appears only with the first union found.
bas_vtr *wf_vector_hlines(const wf_context *ctx) { return ctx->rulings ? ctx->rulings->hlines : nullptr; }
bas_vtr *wf_vector_vlines(const wf_context *ctx) { return ctx->rulings ? ctx->rulings->vlines : nullptr; }
bas_vtr *wf_vector_boxes(const wf_context *ctx) { return ctx->rulings ? ctx->rulings->boxes : nullptr; }
bas_vtr *wf_vector_unions(const wf_context *ctx) { return ctx->rulings ? ctx->rulings->unions : nullptr; }

namespace wf_detail {
namespace {

struct rect {
    double x1, y1, x2, y2;
};

// A line joins at most one union. Merged lines and lines outside the page are not refused: they
// can still widen a union's rectangle, and merged ones are left out later, when the union's lines
// are copied. Page-size lines join only when the option asks for them.
bool eligible(const wf_context *ctx, const vect_object &o) {
    if (o.unionid != -1 || (o.flags & (WF_VECT_COVERED | WF_VECT_CURVES))) return false;
    return !(o.flags & WF_VECT_PAGESIZE) || ctx->opts.pagesizelines;
}

// Joins o to the rectangle r: a line inside leaves it, one that holds it
// replaces it, one that overlaps widens it; false when they do not meet.
bool join(rect &r, const vect_object &o, bool *grew) {
    // An upright opener at x 100 from 100 to 300 gives r as 98-102 by 98-302. A horizontal line at
    // y 300 from 100 to 400 meets it and widens r to 98-402 by 98-302. grew is set only when r
    // changes, so lines lying within r join without setting it.
    if (o.x1 > r.x2 || o.x2 < r.x1 || o.y1 > r.y2 || o.y2 < r.y1) return false;
    if (o.x1 >= r.x1 && o.x2 <= r.x2 && o.y1 >= r.y1 && o.y2 <= r.y2) return true;
    const rect g{o.x1 - 2, o.y1 - 2, o.x2 + 2, o.y2 + 2};
    if (o.x1 <= r.x1 && o.x2 >= r.x2 && o.y1 <= r.y1 && o.y2 >= r.y2)
        r = g;
    else
        r = rect{std::min(r.x1, g.x1), std::min(r.y1, g.y1), std::max(r.x2, g.x2), std::max(r.y2, g.y2)};
    *grew = true;
    return true;
}

// A bucket index of the cells found in a union, for the containment
// tests: a head per bucket and the entries chained through one array.
struct cell_index {
    size_t G = 16;  // buckets a side, about one cell each
    rect hull{};
    double cw = 1, ch = 1;
    std::vector<int> head;                  // per bucket, -1: none
    std::vector<std::pair<int, int>> link;  // cell id, next entry
    std::vector<int> big;
    std::vector<uint32_t> seen;
    uint32_t stamp = 0;
    // The grid doubles from 16 a side until four cells a bucket hold the expected number, at most
    // 1024 a side. With 100 lines each way, 10000 are expected: 16 and 32 a side hold 1024 and
    // 4096, so it stops at 64, which holds 16384.
    void init(const rect &h, size_t expected) {
        // about four cells a bucket: a cell then meets two or three buckets,
        // and the chains stay short
        G = 16;
        while (G < 1024 && 4 * G * G < expected) G *= 2;
        link.clear();
        link.reserve(std::min<size_t>(expected, size_t{1} << 20) * 3);
        hull = h;
        cw = (h.x2 - h.x1) / static_cast<double>(G);
        ch = (h.y2 - h.y1) / static_cast<double>(G);
        // A rectangle without extent would make the bucket size 0 and the lookups divide by it.
        if (!(cw > 0)) cw = 1;
        if (!(ch > 0)) ch = 1;
        head.assign(G * G, -1);
    }
    // Positions beyond the hull fall into the border buckets. add() and any() use the same
    // mapping, and it keeps the order of coordinates, so two cells that overlap always share a
    // bucket.
    size_t bx(double x) const {
        const double b = (x - hull.x1) / cw;
        return !(b > 0) ? 0 : b >= static_cast<double>(G) ? G - 1 : static_cast<size_t>(b);
    }
    size_t by(double y) const {
        const double b = (y - hull.y1) / ch;
        return !(b > 0) ? 0 : b >= static_cast<double>(G) ? G - 1 : static_cast<size_t>(b);
    }
    // id must be the cell's position in the union's cell vector, because any() also walks ids from
    // 0 to the total. Entries are chained at the head of each bucket.
    void add(int id, const vect_union_cells &c) {
        const size_t a = bx(c.x1), b = bx(c.x2), d = by(c.y1), e = by(c.y2);
        // A cell over more than 64 buckets is kept in a separate list that each query reads in
        // full, instead of being chained into all of them.
        if ((b - a + 1) * (e - d + 1) > 64) {
            big.push_back(id);
        } else {
            for (size_t y = d; y <= e; ++y)
                for (size_t x = a; x <= b; ++x) {
                    link.emplace_back(id, head[y * G + x]);
                    head[y * G + x] = static_cast<int>(link.size() - 1);
                }
        }
        if (seen.size() <= static_cast<size_t>(id)) seen.resize(static_cast<size_t>(id) + 1, 0);
    }
    template <class F>
    bool any(const vect_union_cells &c, size_t total, F &&f) {
        // A cell can sit in several buckets, and the stamp makes sure f sees it once per query
        // without clearing the array each time. When the counter wraps to 0 the old marks are
        // wiped, or they could pass for current ones.
        if (++stamp == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            stamp = 1;
        }
        auto visit = [&](int id) {
            if (seen[static_cast<size_t>(id)] == stamp) return false;
            seen[static_cast<size_t>(id)] = stamp;
            return f(id);
        };
        for (int id : big)
            if (visit(id)) return true;
        const size_t a = bx(c.x1), b = bx(c.x2), d = by(c.y1), e = by(c.y2);
        // For a query over more than 1024 buckets it is simpler to go through the cells
        // themselves. Those from the big list carry the stamp already and are not tested twice.
        if ((b - a + 1) * (e - d + 1) > 1024) {
            for (size_t id = 0; id < total; ++id)
                if (visit(static_cast<int>(id))) return true;
            return false;
        }
        for (size_t y = d; y <= e; ++y)
            for (size_t x = a; x <= b; ++x)
                for (int k = head[y * G + x]; k >= 0; k = link[static_cast<size_t>(k)].second)
                    if (visit(link[static_cast<size_t>(k)].first)) return true;
        return false;
    }
};

bool same_line(const vect_line &a, const vect_line &b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
// Borders are included, so two equal cells contain each other; this is how store() turns away a
// cell found a second time.
bool contains(const vect_union_cells &a, const vect_union_cells &b) {
    return a.x1 <= b.x1 && a.y1 <= b.y1 && a.x2 >= b.x2 && a.y2 >= b.y2;
}

void push_line(bas_vtr *v, int flags, int source, double x1, double y1, double x2, double y2) {
    vect_line &l = zep_bas_vtr_push(v, vect_line);
    l = vect_line{flags, source, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Gathers lines that touch into unions and searches each union for cells. One builder serves the
// whole page: steps and stopped run on from union to union, so after the budget is spent later
// unions get no cells and stay plain.
struct union_builder {
    wf_context *ctx;
    wf_rulings *R;
    size_t steps = 0;
    bool stopped = false;

    // The cells of a union (step budgeted).
    void cells(vect_union &u) {
        const double W = ctx->page_width, H = ctx->page_height;
        const int lvl = level(ctx);
        const bool iter = lvl == WF_VLEVEL_ITERATIVE;
        const int nh = zep_bas_vtr_size(u.hlines), nv = zep_bas_vtr_size(u.vlines);
        // A cell needs two lines in each direction. Unless page-size lines are wanted, a union
        // that fills nine tenths of the page both ways is not searched either.
        if (nh < 2 || nv < 2) return;
        if (!(ctx->opts.pagesizelines || u.x2 - u.x1 < 0.9 * W || u.y2 - u.y1 < 0.9 * H)) return;
        std::vector<vect_line> hl(static_cast<size_t>(nh)), vl(static_cast<size_t>(nv));
        for (int i = 0; i < nh; ++i) hl[static_cast<size_t>(i)] = zep_bas_vtr_at(u.hlines, vect_line, i);
        for (int i = 0; i < nv; ++i) vl[static_cast<size_t>(i)] = zep_bas_vtr_at(u.vlines, vect_line, i);
        cell_index found;
        found.init(rect{u.x1, u.y1, u.x2, u.y2}, static_cast<size_t>(nh) * static_cast<size_t>(nv));
        std::vector<std::array<double, 4>> subs;
        // Greatest height of a cell at the levels that test it: half the page in the vector-only
        // level, nine tenths in the iterative one.
        const double hthr = lvl == WF_VLEVEL_VECTORONLY ? 0.5 * H : 0.9 * H;
        // Each pair of touching lines T and Lv forms a corner; a later horizontal B that meets Lv
        // and a later vertical that meets both T and B complete the cell. With rules at y 0, 20,
        // 40 and x 0, 50, 100, the corner at 0, 0 finds 20 and 50 and gives the cell 0-50 by 0-20.
        // Lines at 40 or 100 have no later partner, so four cells result.
        for (size_t t = 0; t < hl.size() && !stopped; ++t) {
            tick(ctx);
            const vect_line &T = hl[t];
            // Of identical neighbours only the last is used, otherwise each copy would open the
            // same corner again.
            if (t + 1 < hl.size() && same_line(T, hl[t + 1])) continue;
            for (size_t l = 0; l < vl.size() && !stopped; ++l) {
                const vect_line &Lv = vl[l];
                if (l + 1 < vl.size() && same_line(Lv, vl[l + 1])) continue;
                if (!touch(T, Lv, 2)) continue;
                bool done = false;
                for (size_t b = t + 1; b < hl.size() && !done && !stopped; ++b) {
                    const vect_line &B = hl[b];
                    if (!touch(B, Lv, 2)) continue;
                    for (size_t r = l + 1; r < vl.size(); ++r) {
                        if (++steps > CELL_BUDGET) {
                            stopped = true;
                            break;
                        }
                        if ((steps & 65535) == 0) tick(ctx);
                        const vect_line &Rv = vl[r];
                        if (!touch(Rv, B, 2) || !touch(Rv, T, 2)) continue;
                        // The second vertical ends where the first begins, so the two enclose no
                        // width.
                        if (!(std::fabs(Rv.x2 - Lv.x1) > 0.0001)) continue;
                        // The minimum and maximum are needed at the iterative level, where lines
                        // are sorted by length and a later line may lie on either side of the
                        // first.
                        const vect_union_cells c{std::min(Lv.x1, Rv.x2), std::min(T.y1, B.y2), std::max(Lv.x1, Rv.x2),
                                                 std::max(T.y1, B.y2)};
                        const double w = c.x2 - c.x1, h = c.y2 - c.y1;
                        if (iter && !(w > 5)) continue;
                        if (!(w < 0.75 * W || h < 0.75 * H)) continue;
                        // Outside the iterative level the first closing pair settles the corner,
                        // even if the height test below then rejects the cell. The iterative level
                        // tries all combinations and leaves the choice to store().
                        if (!iter) done = true;
                        // The height depends on T and B alone, so further right lines cannot help
                        // and the inner loop ends.
                        if ((lvl == WF_VLEVEL_VECTORONLY || iter) && w > 5 && !(h < hthr && h >= 0.0001)) break;
                        store(u, found, subs, c, iter, H);
                        if (done) break;
                    }
                }
            }
        }
    }

    // Sorts a candidate into one of three outcomes: a new cell, a subcell, or nothing. It is
    // compared with the stored cells in nearby buckets, and the first that contains it, lies in it
    // or overlaps it deeply decides.
    void store(vect_union &u, cell_index &found, std::vector<std::array<double, 4>> &subs, const vect_union_cells &c,
               bool iter, double H) {
        const size_t total = static_cast<size_t>(zep_bas_vtr_size(u.cells));
        bool deep = false, inside = false;
        found.any(c, total, [&](int id) {
            const vect_union_cells &f = zep_bas_vtr_at(u.cells, vect_union_cells, id);
            if (contains(c, f) || contains(f, c)) {
                inside = true;
                return true;
            }
            // Only at the iterative level, where all combinations are tried: an overlap of more
            // than 5 in both directions means the candidate competes with a stored cell, and it is
            // dropped. Smaller overlaps come from the thickness of shared lines.
            if (iter && std::min(c.x2, f.x2) - std::max(c.x1, f.x1) > 5 && std::min(c.y2, f.y2) - std::max(c.y1, f.y1) > 5) {
                deep = true;
                return true;
            }
            return false;
        });
        // A nested candidate never becomes a cell. The iterative level keeps it once as a subcell
        // if its height is acceptable; subs holds the exact corners stored so far to catch
        // repeats.
        if (inside) {
            const double h = c.y2 - c.y1;
            if (iter && h < 0.9 * H && h >= 0.0001) {
                const std::array<double, 4> key{c.x1, c.y1, c.x2, c.y2};
                if (std::find(subs.begin(), subs.end(), key) == subs.end() && subs.size() < CELL_BUDGET) {
                    subs.push_back(key);
                    if (!u.subcells) u.subcells = new_vtr(ctx, &vect_union_cells_ced);
                    zep_bas_vtr_push(u.subcells, vect_union_cells) = c;
                }
            }
            return;
        }
        if (deep) return;
        // total was read before the push, so it is the position of the new cell, as the bucket
        // index requires.
        zep_bas_vtr_push(u.cells, vect_union_cells) = c;
        found.add(static_cast<int>(total), c);
    }

    // Closing lines along the four sides of a union's rectangle, kept in
    // closing; above level tables a line of the union that lies within 1
    // of a side and meets its span is lengthened over the span instead,
    // and the lines about it are combined again.
    std::vector<std::pair<bool, rect>> closing;
    void close_area(const rect &r, int uid, bool lengthen) {
        // Gathering widened the rectangle by 2 on each side; the sides are set in by the same 2
        // and so fall on the outermost lines. A rectangle of 98-402 by 98-302 gives a first side
        // at y 100 from x 100 to 400. The order is two horizontal sides, then two vertical ones.
        const rect sides[4] = {{r.x1 + 2, r.y1 + 2, r.x2 - 2, r.y1 + 2},
                               {r.x1 + 2, r.y2 - 2, r.x2 - 2, r.y2 - 2},
                               {r.x1 + 2, r.y1 + 2, r.x1 + 2, r.y2 - 2},
                               {r.x2 - 2, r.y1 + 2, r.x2 - 2, r.y2 - 2}};
        for (int i = 0; i < 4; ++i) {
            const bool vert = i >= 2;
            const rect &c = sides[i];
            int found = -1;
            if (lengthen) {
                bas_vtr *v = vert ? R->vlines : R->hlines;
                const band_index &idx = vert ? R->index->v : R->index->h;
                const double at = vert ? c.x1 : c.y1;
                const auto [a, b] = idx.range(at - 1 - 1e-9, at + 1 + 1e-9);
                for (size_t k = a; k < b; ++k) {
                    const int id = idx.order[k];
                    const vect_object &o = zep_bas_vtr_at(v, vect_object, id);
                    if (o.unionid != uid || (o.flags & (WF_VECT_OUTSIDE | WF_VECT_MERGED))) continue;
                    if (std::fabs((vert ? o.x1 : o.y1) - at) > 1) continue;
                    const bool meets = vert ? o.y2 >= c.y1 && o.y1 <= c.y2 : o.x2 >= c.x1 && o.x1 <= c.x2;
                    // If several lines qualify, the one earliest in the vector is taken, whatever
                    // their order in the index.
                    if (meets && (found < 0 || id < found)) found = id;
                }
            }
            // No line to lengthen: the side is remembered and added to this union's own lines
            // later. The page's vectors do not change, so their indexes stay valid.
            if (found < 0) {
                closing.emplace_back(vert, c);
                continue;
            }
            vect_object &o = zep_bas_vtr_at(vert ? R->vlines : R->hlines, vect_object, found);
            stretch(o, c, vert);
            // the combinations again: only the lines about the lengthened
            // one can merge now
            combine_lines(ctx, vert ? R->vlines : R->hlines, vert, vert ? R->index->v : R->index->h,
                          (vert ? o.x1 : o.y1) - 5, (vert ? o.x2 : o.y2) + 5);
        }
    }

    // Grows one group at a time from a vertical line, copies the group's lines into a union
    // record, searches its cells, and derives from them the union's rectangle and kind. Needs the
    // line indexes from wf_find_vector_line_combinations and the box vector.
    void run() {
        const int lvl = level(ctx);
        const double W = ctx->page_width, H = ctx->page_height;
        bas_vtr *hv = R->hlines, *vv = R->vlines;
        const band_index &hidx = R->index->h, &vidx = R->index->v;
        band_index bidx;
        bidx.build(R->boxes, true);
        const int nv = zep_bas_vtr_size(vv);
        // what the gathering reads, laid out in index order: whether a line
        // may still join (by vector position) and its rectangle (by index
        // position), so that the scans of large pages stay in cache
        std::vector<uint8_t> hfree(static_cast<size_t>(zep_bas_vtr_size(hv))), vfree(static_cast<size_t>(nv));
        std::vector<rect> hgeo(hidx.order.size()), vgeo(vidx.order.size());
        for (int pass = 0; pass < 2; ++pass) {
            bas_vtr *v = pass ? vv : hv;
            const band_index &idx = pass ? vidx : hidx;
            std::vector<uint8_t> &fr = pass ? vfree : hfree;
            std::vector<rect> &geo = pass ? vgeo : hgeo;
            // one pass over the lines: the index holds every line once
            if (idx.order.size() != fr.size())
                for (size_t i = 0; i < fr.size(); ++i)
                    fr[i] = eligible(ctx, zep_bas_vtr_at(v, vect_object, static_cast<int>(i))) ? 1 : 0;
            for (size_t k = 0; k < idx.order.size(); ++k) {
                const vect_object &o = zep_bas_vtr_at(v, vect_object, idx.order[k]);
                geo[k] = rect{o.x1, o.y1, o.x2, o.y2};
                if (idx.order.size() == fr.size()) fr[static_cast<size_t>(idx.order[k])] = eligible(ctx, o) ? 1 : 0;
            }
        }
        std::vector<int> joinedH, joinedV;
        // line id in the high half, index position in the low half: one
        // sort of plain integers puts them in vector order
        std::vector<uint64_t> cand;
        // Only moves forward, since a taken line never becomes free again. Openers are vertical,
        // so a group of horizontal lines alone forms no union.
        int opener = 0;
        // The number goes up with each attempt, including those that end without a record. Union
        // ids can therefore have gaps and are not positions in the unions vector.
        for (int uid = 0;; ++uid) {
            tick(ctx);
            while (opener < nv && !vfree[static_cast<size_t>(opener)]) ++opener;
            if (opener >= nv) break;
            vect_object &O = zep_bas_vtr_at(vv, vect_object, opener);
            O.unionid = uid;  // the opener is tagged, or it would open every attempt
            vfree[static_cast<size_t>(opener)] = 0;
            rect r{O.x1 - 2, O.y1 - 2, O.x2 + 2, O.y2 + 2};
            bool grew = false;
            joinedH.clear();
            joinedV.assign(1, opener);
            // Each joined line may widen r and bring others within reach, so both orientations are
            // scanned until a full round adds nothing. A line refused in one round is tested again
            // in the next.
            for (bool changed = true; changed;) {
                changed = false;
                for (int pass = 0; pass < 2; ++pass) {
                    tick(ctx);
                    const bool vert = pass == 1;
                    bas_vtr *v = vert ? vv : hv;
                    const band_index &idx = vert ? vidx : hidx;
                    std::vector<uint8_t> &fr = vert ? vfree : hfree;
                    const std::vector<rect> &geo = vert ? vgeo : hgeo;
                    // The index is keyed by the lower coordinate, so this selects lines that begin
                    // within r; the other direction is checked per line below.
                    const auto [a, b] = vert ? idx.range(r.x1 - 1e-5, r.x2) : idx.range(r.y1 - 1e-5, r.y2);
                    cand.clear();
                    for (size_t k = a; k < b; ++k) {
                        const int id = idx.order[k];
                        if (!fr[static_cast<size_t>(id)]) continue;
                        const rect &g = geo[k];
                        if (vert ? (g.y1 > r.y2 || g.y2 < r.y1) : (g.x1 > r.x2 || g.x2 < r.x1)) continue;
                        cand.push_back(static_cast<uint64_t>(static_cast<uint32_t>(id)) << 32 | static_cast<uint32_t>(k));
                    }
                    std::sort(cand.begin(), cand.end());
                    for (const uint64_t ck : cand) {
                        const int c = static_cast<int>(ck >> 32);
                        const size_t k = static_cast<size_t>(ck & 0xffffffffu);
                        const rect &g = geo[k];
                        const vect_object probe{c, -1, -1, 0, g.x1, g.y1, g.x2, g.y2, 0};
                        if (!join(r, probe, &grew)) continue;
                        zep_bas_vtr_at(v, vect_object, c).unionid = uid;
                        fr[static_cast<size_t>(c)] = 0;
                        (vert ? joinedV : joinedH).push_back(c);
                        changed = true;
                    }
                }
            }
            // A line that met nothing, or only lines within its own widened rectangle, makes no
            // union. Their union id stays set, which keeps them from being gathered again.
            if (!grew || joinedH.size() + joinedV.size() < 2) continue;
            if (!R->unions) R->unions = new_vtr(ctx, &vect_union_ced);
            vect_union &u = zep_bas_vtr_push(R->unions, vect_union);
            // The vectors are created after the record is in place, so each one is owned by the
            // union, and released with it, from the moment it exists.
            u = vect_union{uid, WF_UNION_PLAIN, r.x1, r.y1, r.x2, r.y2, nullptr, nullptr, nullptr, nullptr};
            u.hlines = new_vtr(ctx, &vect_line_ced);
            u.vlines = new_vtr(ctx, &vect_line_ced);
            u.cells = new_vtr(ctx, &vect_union_cells_ced);
            closing.clear();
            // Has to come before the lines are copied: it may lengthen lines and merge others, and
            // the copies below must show the outcome.
            if (ctx->opts.closetablearea) close_area(r, uid, lvl > WF_VLEVEL_TABLES);
            // The union gets copies, with the position in the page's vector as their source. Lines
            // merged into another are skipped, since the surviving line already covers them.
            for (int k : joinedH) {
                const vect_object &o = zep_bas_vtr_at(hv, vect_object, k);
                if (!(o.flags & WF_VECT_MERGED)) push_line(u.hlines, o.flags, k, o.x1, o.y1, o.x2, o.y2);
            }
            for (int k : joinedV) {
                const vect_object &o = zep_bas_vtr_at(vv, vect_object, k);
                if (!(o.flags & WF_VECT_MERGED)) push_line(u.vlines, o.flags, k, o.x1, o.y1, o.x2, o.y2);
            }
            for (const auto &[vert, c] : closing) {
                // Source -1 tells the added sides from copies of drawn lines.
                const int f = WF_VECT_ACQUIRED | (vert ? WF_VECT_VERT : WF_VECT_HORZ);
                push_line(vert ? u.vlines : u.hlines, f, -1, c.x1, c.y1, c.x2, c.y2);
            }
            const bool iter = lvl == WF_VLEVEL_ITERATIVE;
            // The cell search looks for partners only later in the order, so both vectors must be
            // sorted first.
            zep_bas_vtr_sort_c(u.hlines, iter ? compare_horz_lines_in_vec_table : compare_horz_lines_in_union);
            zep_bas_vtr_sort_c(u.vlines, iter ? compare_vert_lines_in_vec_table : compare_vert_lines_in_union);
            cells(u);
            // the kind
            const int nc = zep_bas_vtr_size(u.cells);
            // Without cells the union stays plain and keeps the gathered rectangle. Its lines are
            // not marked as used, so the grid still sees them.
            if (nc == 0) continue;
            double ex1 = 1e300, ey1 = 1e300, ex2 = -1e300, ey2 = -1e300;
            for (int i = 0; i < nc; ++i) {
                const vect_union_cells &c = zep_bas_vtr_at(u.cells, vect_union_cells, i);
                ex1 = std::min(ex1, c.x1);
                ey1 = std::min(ey1, c.y1);
                ex2 = std::max(ex2, c.x2);
                ey2 = std::max(ey2, c.y2);
            }
            if (!ctx->opts.pagesizelines && ex2 - ex1 >= 0.9 * W && ey2 - ey1 >= 0.9 * H) continue;
            // Lines of a union with cells leave the grid through this flag. Page-size ones are
            // exempt and stay visible there.
            for (int k : joinedH) {
                vect_object &o = zep_bas_vtr_at(hv, vect_object, k);
                if (!(o.flags & WF_VECT_PAGESIZE)) o.flags |= WF_VECT_USED;
            }
            for (int k : joinedV) {
                vect_object &o = zep_bas_vtr_at(vv, vect_object, k);
                if (!(o.flags & WF_VECT_PAGESIZE)) o.flags |= WF_VECT_USED;
            }
            // Boxes wholly inside the gathered rectangle are assigned to this union. A box that an
            // earlier union has taken keeps its owner.
            const auto [a, b] = bidx.range(r.x1, r.x2);
            for (size_t k = a; k < b; ++k) {
                vect_object &o = zep_bas_vtr_at(R->boxes, vect_object, bidx.order[k]);
                if (o.unionid != -1 || (o.flags & WF_VECT_USED)) continue;
                if (o.x1 >= r.x1 && o.x2 <= r.x2 && o.y1 >= r.y1 && o.y2 <= r.y2) {
                    o.unionid = uid;
                    o.flags |= WF_VECT_INUNION;
                }
            }
            // From here on the rectangle describes the cells and no longer the gathered lines, set
            // in by 2 from their outer edge: cells from 100 to 400 give 102 to 398.
            u.x1 = ex1 + 2;
            u.y1 = ey1 + 2;
            u.x2 = ex2 - 2;
            u.y2 = ey2 - 2;
            const int nhl = zep_bas_vtr_size(u.hlines), nvl = zep_bas_vtr_size(u.vlines);
            // Below the vector-only level a table needs three lines each way and five cells. Two
            // rows by two columns have 3 and 3 lines but 4 cells and stay small; three rows by two
            // columns have 4 and 3 lines and 6 cells and make a table. From the vector-only level
            // on, two lines each way and two cells are enough.
            const bool small = lvl >= WF_VLEVEL_VECTORONLY ? (nvl <= 1 || nhl <= 1 || nc <= 1)
                                                           : (nvl <= 2 || nhl <= 2 || nc <= 4 || lvl < WF_VLEVEL_TABLES);
            u.kind = small ? WF_UNION_SMALL : WF_UNION_TABLE;
        }
        if (stopped) log_left_out(ctx, "cell search steps past the budget:", 1);
    }
};

}  // namespace
}  // namespace wf_detail

// Does nothing before the lines are acquired and indexed, or once unions exist. Publishing follows
// because lines used by a union must disappear from the grid.
void wf_find_vector_geometry_unions(wf_context *ctx) {
    wf_rulings *R = ctx->rulings;
    if (!R || !R->hlines || !R->vlines || !R->index || R->unions) return;
    wf_detail::union_builder ub{ctx, R, 0, false, {}};
    ub.run();
    wf_detail::wf_rulings_publish(ctx);
}


namespace wf_detail {
namespace {

// Of the masked bits the acquired one must be set and no other, and the source object must not be
// one to skip. The flags are read at the time of the call, so later stages can change the answer
// for a line.
bool rule_object(const wf_context *ctx, const vect_object &o) {
    return (o.flags & 0x2005000) == WF_VECT_ACQUIRED && !wf_skip_vector_object(ctx, o.index);
}


}  // namespace

// Rebuilds what the other stages read: the grid's lines and the indexes of
// the rule objects.
void wf_rulings_publish(wf_context *ctx) {
    // Called after acquiring, after an image frame was looked for and after the unions, since each
    // may set flags that take lines out of the grid. Without both line vectors there is nothing to
    // publish.
    wf_rulings *R = ctx->rulings;
    if (!R || !R->hlines || !R->vlines) return;
    const char *tag = "wf_acquare_vector_geometry";
    const size_t nh = static_cast<size_t>(zep_bas_vtr_size(R->hlines)), nv = static_cast<size_t>(zep_bas_vtr_size(R->vlines));
    const size_t n = nh + nv;
    // the grid skips lines outside the page, covered, used by a union or
    // merged: its view holds the others only
    const int ignore = WF_VECT_OUTSIDE | WF_VECT_COVERED | WF_VECT_USED | WF_VECT_MERGED;
    // One numbering over both vectors: numbers below nh are horizontal lines, the rest vertical
    // ones shifted by nh.
    auto line_at = [&](size_t i) -> const vect_object & {
        return i < nh ? zep_bas_vtr_at(R->hlines, vect_object, static_cast<int>(i))
                      : zep_bas_vtr_at(R->vlines, vect_object, static_cast<int>(i - nh));
    };
    // one pass over the lines: the usable ones, and the vertical page-size
    // lines among all
    std::vector<uint32_t> keep;
    std::vector<int> pagesize_v;
    for (size_t i = 0; i < n; ++i) {
        const int f = line_at(i).flags;
        if (!(f & ignore)) keep.push_back(static_cast<uint32_t>(i));
        // Collected whatever their other flags, so a frame side that the grid itself ignores still
        // counts in the test below.
        if (i >= nh && (f & WF_VECT_PAGESIZE)) pagesize_v.push_back(static_cast<int>(i - nh));
    }
    const size_t usable = keep.size();
    // The array is reused while it is large enough. Before it is freed the context's view is
    // withdrawn, so that nothing refers to the old block while a new one is requested.
    if (!R->gridlines || R->gridcap < usable) {
        if (ctx->rulelines == &R->view) ctx->rulelines = nullptr;
        zep_bas_free(ctx->core, R->gridlines);
        R->gridlines = nullptr;
        R->ngridlines = R->gridcap = 0;
        R->gridlines = rl_calloc<wf_rule_line>(ctx, usable, tag);
        R->gridcap = usable;
    }
    size_t k = 0;
    for (const uint32_t i : keep) {
        const bool h = i < nh;
        const vect_object &o = line_at(i);
        wf_rule_line &l = R->gridlines[k++];
        l = wf_rule_line{o.x1, o.y1, o.x2, o.y2, h ? 1 : 0, 0, 0};
        if (h && (o.flags & WF_VECT_PAGESIZE)) {
            // a page-size line that meets a page-size vertical one (a page
            // frame) cuts no row; the vertical page-size lines are few
            size_t steps = 0;
            for (int j : pagesize_v) {
                // Limits the work per line: after 4096 vertical lines without a contact the flag
                // stays 0.
                if (++steps > 4096) break;
                if (touch(o, zep_bas_vtr_at(R->vlines, vect_object, j), 2)) {
                    l.pagesize = 1;
                    break;
                }
            }
        }
    }
    R->ngridlines = k;
    R->view = wf_rule_lines{R->gridlines, k};
    ctx->rulelines = &R->view;
    // Usually present from the combinations. It needs no rebuild after merging or lengthening,
    // because those leave the positions across unchanged.
    if (!R->index) {
        R->index = new wf_rule_index();
        R->index->h.build(R->hlines, false);
        R->index->v.build(R->vlines, true);
    }
    // Computed anew on each call, since covering and union marks may have changed which lines are
    // rule objects. Each loop ends at the first hit.
    R->index->hany = R->index->vany = 0;
    for (size_t i = 0; i < nh && !R->index->hany; ++i)
        R->index->hany = rule_object(ctx, zep_bas_vtr_at(R->hlines, vect_object, static_cast<int>(i)));
    for (size_t i = 0; i < nv && !R->index->vany; ++i)
        R->index->vany = rule_object(ctx, zep_bas_vtr_at(R->vlines, vect_object, static_cast<int>(i)));
}

}  // namespace wf_detail

// Returns 0 before the index exists, the same as for a page without rule objects.
int wf_has_rule_objects(const wf_context *ctx, int horizontal) {
    const wf_rulings *R = ctx->rulings;
    if (!R || !R->index) return 0;
    return horizontal ? R->index->hany : R->index->vany;
}

// Longest stretch that a rule object of the orientation runs within r, or -1 without a hit. For r
// from 50 to 200 across and 90 to 110 in height, a line at y 100 from 150 to 400 gives 50.
double wf_rule_objects_hit(const wf_context *ctx, int horizontal, const bas_rect &r) {
    const wf_rulings *R = ctx->rulings;
    if (!R || !R->index) return -1;
    bas_vtr *v = horizontal ? R->hlines : R->vlines;
    const wf_detail::band_index &idx = horizontal ? R->index->h : R->index->v;
    // Only the lower coordinate is compared with r, widened slightly at the low end, so a line
    // exactly on that border counts in spite of rounding.
    const auto [a, b] = horizontal ? idx.range(r.lly - 1e-9, r.ury) : idx.range(r.llx - 1e-9, r.urx);
    double best = -1;
    for (size_t k = a; k < b; ++k) {
        const vect_object &o = zep_bas_vtr_at(v, vect_object, idx.order[k]);
        if (!wf_detail::rule_object(ctx, o)) continue;
        const double ov = horizontal ? std::min(o.x2, r.urx) - std::max(o.x1, r.llx)
                                     : std::min(o.y2, r.ury) - std::max(o.y1, r.lly);
        // A line that merely touches the end of r has an overlap of 0 and is no hit.
        if (ov > 0) best = std::max(best, ov);
    }
    return best;
}
