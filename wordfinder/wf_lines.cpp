// Line storage: the current line and its cells, the stored lines, the merge
// of a line that continues the one before, the simpleline merge, the
// drop-cap tests and the separator storage.
#include "wordfinder/wf_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_bullets.h"
#include "wordfinder/wf_context.h"

namespace wf_detail {

template <class Seq>
[[gnu::noinline]] void seq_grow(wf_context *ctx, Seq *q, size_t front, size_t back, const char *tag);

// The room test inline: a push is a store in the usual case.
template <class Seq>
inline void seq_reserve(wf_context *ctx, Seq *q, size_t front, size_t back, const char *tag) {
    if (q->head >= front && q->capacity - q->head - q->count >= back) return;
    seq_grow(ctx, q, front, back, tag);
}

// Room for front more items before the first and back more after the last.
// A new array gets free room on both sides as large as what it holds, so
// growing at either end costs amortised constant time per item. The arrays
// are the context's blocks: a page's lines reuse the blocks of the lines
// before them and of the last page.
template <class Seq>
[[gnu::noinline]] void seq_grow(wf_context *ctx, Seq *q, size_t front, size_t back, const char *tag) {
    using T = std::remove_pointer_t<decltype(q->base)>;
    bas_core *core = ctx->core;
    const size_t need = zep_bas_size_add(core, zep_bas_size_add(core, q->count, front, tag), back, tag);
    // room to grow at both ends; large items (cells: most lines hold one)
    // get little spare room
    const size_t slack = sizeof(T) > 16 ? 2 : 16;
    const size_t want = zep_bas_size_add(core, zep_bas_size_mul(core, need, 2, tag), slack, tag);
    size_t bytes = 0;
    T *base = static_cast<T *>(wf_block_get(ctx, zep_bas_size_mul(core, want, sizeof(T), tag), &bytes));
    const size_t cap = bytes / sizeof(T);
    const size_t head = front + (cap - need) / 2;
    if (q->count) std::memcpy(base + head, q->base + q->head, q->count * sizeof(T));
    if (q->base) wf_block_put(ctx, q->base, q->capacity * sizeof(T));
    q->base = base;
    q->head = head;
    q->capacity = cap;
}

template <class Seq, class T>
void seq_push_back(wf_context *ctx, Seq *q, const T &v, const char *tag) {
    seq_reserve(ctx, q, 0, 1, tag);
    q->base[q->head + q->count++] = v;
}

template <class Seq, class T>
void seq_push_front(wf_context *ctx, Seq *q, const T &v, const char *tag) {
    seq_reserve(ctx, q, 1, 0, tag);
    q->base[--q->head] = v;
    ++q->count;
}

template <class Seq>
auto &seq_at(const Seq &q, size_t i) {
    return q.base[q.head + i];
}

template <class Seq>
void seq_free(wf_context *ctx, Seq *q) noexcept {
    using T = std::remove_pointer_t<decltype(q->base)>;
    if (q->base) wf_block_put(ctx, q->base, q->capacity * sizeof(T));
    *q = Seq{};
}

// A stored line's array in a block of its own size: the room a line keeps
// to grow at both ends is kilobytes, and on a page of turned or scattered
// glyphs most lines hold one run. The block it leaves serves the next line.
template <class Seq>
void seq_fit(wf_context *ctx, Seq *q, const char *tag) {
    using T = std::remove_pointer_t<decltype(q->base)>;
    // already within twice what it holds (or the smallest block)
    if (!q->base || q->capacity * sizeof(T) <= std::max(WF_BLOCK_MIN, 2 * q->count * sizeof(T))) return;
    size_t bytes = 0;
    T *base = static_cast<T *>(
        wf_block_get(ctx, zep_bas_size_mul(ctx->core, q->count ? q->count : 1, sizeof(T), tag), &bytes));
    if (q->count) std::memcpy(base, q->base + q->head, q->count * sizeof(T));
    wf_block_put(ctx, q->base, q->capacity * sizeof(T));
    q->base = base;
    q->head = 0;
    q->capacity = bytes / sizeof(T);
}

// Cells keep their first index relative to cellbias; a line that is read
// by index gets it folded in.
void normalize_cells(wf_snip_line *l) {
    for (size_t i = 0; i < l->cells.count; ++i) wf_line_cell_at(*l, i).first += l->cellbias;
    l->cellbias = 0;
}

void fresh_line(wf_snip_line *l) {
    *l = wf_snip_line{};
    l->linemark = -1;
}

constexpr double EPS = 0.0001;

bool tiny(double v) { return std::fabs(v) < EPS; }

}  // namespace wf_detail

using namespace wf_detail;

wf_box wf_snip_box(const wf_snip &s) {
    const bas_vector a = wf_snip_start(s);
    return wf_box{{a,
                   {a.x + s.boxhvec().x, a.y + s.boxhvec().y},
                   {s.end.x + s.boxhvec().x, s.end.y + s.boxhvec().y},
                   s.end}};
}

void wf_initalize_snip_list(wf_context *ctx) {
    ctx->rot_horizontal = ctx->rot_other = 0;
    fresh_line(&ctx->curline);
    ctx->linemark = -1;
    ctx->usuallast = nullptr;
}

void wf_line_release(wf_context *ctx, wf_snip_line *l) noexcept {
    seq_free(ctx, &l->snips);
    seq_free(ctx, &l->cells);
}

void wf_snip_seq_release(wf_context *ctx, wf_snip_seq *q) noexcept { seq_free(ctx, q); }

void wf_add_separator_to_storage(wf_context *ctx, wf_snip *snip) {
    wf_snip_array &a = ctx->separators;
    if (a.count == a.capacity) {
        const char *tag = "wf_add_separator_to_storage";
        const size_t cap = a.capacity ? zep_bas_size_mul(ctx->core, a.capacity, 2, tag) : 100;
        a.items = static_cast<wf_snip **>(
            zep_bas_realloc_impl(ctx->core, a.items, zep_bas_size_mul(ctx->core, cap, sizeof(wf_snip *), tag), tag));
        a.capacity = cap;
    }
    a.items[a.count++] = snip;
}

// ---------------------------------------------------------------------------
// The current line

size_t wf_cur_line_count(const wf_context *ctx) { return ctx->curline.snips.count + ctx->rtlrun.count; }

namespace wf_detail {

wf_snip **cur_slot(const wf_context *ctx, size_t i) {
    const size_t n = ctx->curline.snips.count;
    return i < n ? &seq_at(ctx->curline.snips, i) : &seq_at(ctx->rtlrun, i - n);
}

// Appends at the visual end: into the open run when there is one.
void cur_push(wf_context *ctx, wf_snip *snip, const char *tag) {
    if (ctx->linemark >= 0)
        seq_push_back(ctx, &ctx->rtlrun, snip, tag);
    else
        seq_push_back(ctx, &ctx->curline.snips, snip, tag);
}

// taken for every run a line takes: inlined into its callers
[[gnu::always_inline]] inline void cell_take(wf_context *ctx, wf_snip *snip) {
    wf_snip_line &l = ctx->curline;
    if (l.cells.count == 0) return;
    wf_line_cell &c = wf_line_cell_at(l, l.cells.count - 1);
    const wf_box b = wf_snip_box(*snip);
    if (c.count == 0) {
        c.box = b;
    } else {
        // wf_get_box_union without a frame, inline: a cell takes every run
        bas_vector *x = c.box.p;
        const bas_vector *y = b.p;
        x[0] = {std::min(x[0].x, y[0].x), std::min(x[0].y, y[0].y)};
        x[1] = {std::min(x[1].x, y[1].x), std::max(x[1].y, y[1].y)};
        x[2] = {std::max(x[2].x, y[2].x), std::max(x[2].y, y[2].y)};
        x[3] = {std::max(x[3].x, y[3].x), std::min(x[3].y, y[3].y)};
    }
    ++c.count;
    c.flags |= snip->flags;
}

}  // namespace wf_detail

wf_snip *wf_cur_line_at(const wf_context *ctx, size_t i) {
    return i < wf_cur_line_count(ctx) ? *cur_slot(ctx, i) : nullptr;
}

wf_snip *wf_get_prev_snip_in_cur_line(wf_context *ctx, int back) {
    const size_t n = wf_cur_line_count(ctx);
    if (back < 1 || static_cast<size_t>(back) > n) return nullptr;
    return *cur_slot(ctx, n - static_cast<size_t>(back));
}

void wf_rtl_insert(wf_context *ctx, size_t k) {
    // S, the last element, goes to the start of the run
    const char *tag = "wf_accumulate_text_segment";
    wf_snip_line &l = ctx->curline;
    if (ctx->linemark >= 0) {
        wf_snip *s = seq_at(ctx->rtlrun, --ctx->rtlrun.count);
        seq_push_front(ctx, &ctx->rtlrun, s, tag);
        return;
    }
    wf_snip *s = seq_at(l.snips, --l.snips.count);
    wf_snip *p = k ? seq_at(l.snips, --l.snips.count) : nullptr;
    seq_push_back(ctx, &ctx->rtlrun, s, tag);
    if (p) seq_push_back(ctx, &ctx->rtlrun, p, tag);
    ctx->linemark = static_cast<int>(std::min<size_t>(l.snips.count, INT32_MAX));
}

void wf_rtl_close(wf_context *ctx) {
    wf_snip_line &l = ctx->curline;
    if (ctx->rtlrun.count) {
        seq_reserve(ctx, &l.snips, 0, ctx->rtlrun.count, "wf_accumulate_text_segment");
        std::memcpy(l.snips.base + l.snips.head + l.snips.count, ctx->rtlrun.base + ctx->rtlrun.head,
                    ctx->rtlrun.count * sizeof(wf_snip *));
        l.snips.count += ctx->rtlrun.count;
        ctx->rtlrun.count = 0;
        ctx->rtlrun.head = ctx->rtlrun.capacity / 2;
    }
    ctx->linemark = -1;
}

void wf_truncate_cur_line(wf_context *ctx, size_t from) {
    wf_snip_line &l = ctx->curline;
    const size_t n = wf_cur_line_count(ctx);
    if (from >= n) return;
    for (size_t i = from; i < n; ++i) wf_free_snippet(ctx, *cur_slot(ctx, i));
    if (from >= l.snips.count) {
        ctx->rtlrun.count = from - l.snips.count;
    } else {
        l.snips.count = from;
        ctx->rtlrun.count = 0;
        // the run lost all it held: it starts at the line's end
        if (ctx->linemark >= 0) ctx->linemark = static_cast<int>(std::min<size_t>(from, INT32_MAX));
    }
    // cells within what is left; a cell starting at from takes what is
    // appended next
    while (l.cells.count > 1 && wf_cell_first(l, l.cells.count - 1) > from) --l.cells.count;
    if (l.cells.count) {
        wf_line_cell &c = wf_line_cell_at(l, l.cells.count - 1);
        const size_t first = wf_cell_first(l, l.cells.count - 1);
        c.count = first <= from ? std::min(c.count, from - first) : 0;
    }
}

void wf_cur_line_swap(wf_context *ctx, size_t i, wf_snip **hand) {
    wf_snip **slot = cur_slot(ctx, i);
    std::swap(*slot, *hand);
}

void wf_append_cur_line(wf_context *ctx, wf_snip *snip) {
    cur_push(ctx, snip, "wf_accumulate_text_segment");
    cell_take(ctx, snip);
}

namespace wf_detail {

// The gap statistics of a line that held a run before snip.
// The line's gap statistics, in spaces of the run and shares of the
// least and widest gaps the line has shown: gaps under GAP_SPACES spaces
// count; one under LEAST_SHARE of the least is the new least; one under
// KERN_SPACES of a space is kerning and left out; one between WIDEST_LO and
// WIDEST_HI of the widest becomes the widest (a wide first gap gives way).
constexpr double GAP_SPACES = 2;
constexpr double LEAST_SHARE = 0.8;
constexpr double KERN_SPACES = 0.1;
constexpr double WIDEST_LO = 0.5;
constexpr double WIDEST_HI = 0.8;

inline void take_gap(const wf_context *ctx, wf_snip_line &l, const wf_snip *snip, double gap) {
    if (!ctx->opts.comparegaps ||
        (snip->classword & (WF_CLASS_IDEOGRAPHIC | WF_CLASS_IDEOSTOP | WF_CLASS_CJK | WF_CLASS_RTL)))
        return;
    const double w = snip->spacewidth;
    if (snip->classword & WF_CLASS_SPACE) {
        if (w > l.maxgap) l.maxgap = w;
    } else if (gap < GAP_SPACES * w) {
        if (gap < l.maxgap && gap < LEAST_SHARE * l.mingap) {
            l.mingap = gap;
        } else if (gap > KERN_SPACES * w) {
            if (gap > l.maxgap)
                l.maxgap = gap;
            else if (gap > l.mingap && gap >= WIDEST_LO * l.maxgap && gap < WIDEST_HI * l.maxgap)
                l.maxgap = gap;
        }
    }
}

}  // namespace wf_detail

int wf_add_snip_to_line(wf_context *ctx, wf_snip *snip, double gap) {
    wf_snip_line &l = ctx->curline;
    const bool first = wf_cur_line_count(ctx) == 0;
    cur_push(ctx, snip, "wf_add_snip_to_line");
    if (first) {
        l.mingap = snip->spacewidth;
        l.maxgap = -snip->spacewidth;
    } else {
        take_gap(ctx, l, snip, gap);
    }
    cell_take(ctx, snip);
    return 0;
}

namespace wf_detail {

// wf_add_snip_to_open_line when the line's array is full.
[[gnu::noinline]] void add_to_full_line(wf_context *ctx, wf_snip *snip, double gap) {
    wf_snip_line &l = ctx->curline;
    seq_push_back(ctx, &l.snips, snip, "wf_add_snip_to_line");
    take_gap(ctx, l, snip, gap);
    cell_take(ctx, snip);
}

}  // namespace wf_detail

void wf_add_snip_to_open_line(wf_context *ctx, wf_snip *snip, double gap) {
    wf_snip_line &l = ctx->curline;
    wf_snip_seq &q = l.snips;
    // the growth apart: the usual append makes no call before its last
    if (q.capacity - q.head - q.count == 0) return add_to_full_line(ctx, snip, gap);
    q.base[q.head + q.count++] = snip;
    take_gap(ctx, l, snip, gap);
    cell_take(ctx, snip);
}

void wf_add_snip_to_cell(wf_context *ctx, wf_snip *snip) { cell_take(ctx, snip); }

int wf_update_last_snip_in_line(wf_context *ctx, wf_snip *snip) {
    const size_t n = wf_cur_line_count(ctx);
    if (n < 2) return -1;
    *cur_slot(ctx, n - 1) = snip;
    return 0;
}

void wf_start_cell_in_current_line(wf_context *ctx) {
    wf_snip_line &l = ctx->curline;
    if (l.cells.count && ctx->opts.tabledetect == 0) return;
    wf_line_cell c{};
    c.first = static_cast<ptrdiff_t>(wf_cur_line_count(ctx)) - l.cellbias;
    if (l.cells.count) {
        const wf_line_cell &prev = wf_line_cell_at(l, l.cells.count - 1);
        const wf_snip *s = prev.count ? wf_cur_line_at(ctx, wf_cell_first(l, l.cells.count - 1)) : nullptr;
        if (s && zep_bas_us_length(s->unicode) &&
            wf_ucval_possible_bullet(ctx, zep_bas_detail::us_data(s->unicode)[0], s->fontid))
            c.flags = WF_CELL_AFTER_BULLET;
    }
    seq_push_back(ctx, &l.cells, c, "wf_start_cell_in_current_line");
}

// ---------------------------------------------------------------------------
// Stored lines

size_t wf_get_number_snip_lines(const wf_context *ctx) { return ctx->nlines; }

size_t wf_get_num_snips_in_line(const wf_context *ctx, long i) {
    if (i < 0 || static_cast<size_t>(i) >= ctx->nlines) return 0;
    return ctx->lines[i].snips.count;
}

wf_snip *wf_get_snip_from_line(const wf_context *ctx, long i, long j) {
    if (i < 0 || j < 0 || static_cast<size_t>(i) >= ctx->nlines) return nullptr;
    const wf_snip_line &l = ctx->lines[i];
    if (static_cast<size_t>(j) >= l.snips.count) return nullptr;
    return wf_line_snip(l, static_cast<size_t>(j));
}

const wf_snip_line *wf_get_line(const wf_context *ctx, size_t i) { return i < ctx->nlines ? &ctx->lines[i] : nullptr; }

int wf_is_dropcap_ratio(const wf_context *ctx, double a, double b) {
    if (tiny(a) || tiny(b)) return 0;
    const double r = ctx->opts.dropcapratio;
    return a / b >= (b > ctx->opts.smalltextsize ? r : 0.75 * r) ? 1 : 0;
}

int wf_is_dropcap(const wf_context *ctx, double a, double b) {
    if (tiny(a) || tiny(b)) return 0;
    const double s = ctx->opts.dropcapsize;
    return a >= (b > ctx->opts.smalltextsize ? s : 0.5 * s) ? 1 : 0;
}

void wf_merge_snip_lines(wf_context *ctx, wf_snip_line *dst, wf_snip_line *src, int direction, int with_space) {
    const char *tag = "wf_merge_snip_lines";
    wf_snip *space = nullptr;
    // the separating space is the line's once it is placed
    bas_scope_exit drop{[&] {
        if (space) wf_free_snippet(ctx, space);
    }};
    if (with_space && dst->snips.count) {
        // the space stands where the line placed first ends: dst's end when
        // src follows it, src's end when src goes in front (at dst's far end
        // it would lie behind the glyphs after it)
        const wf_snip_line &before = direction > 0 || src->snips.count == 0 ? *dst : *src;
        const wf_snip *last = wf_line_snip(before, before.snips.count - 1);
        wf_snip s = *last;
        s.matrix.e = last->end.x;
        s.matrix.f = last->end.y;
        s.unicode = nullptr;
        space = wf_copy_snip(ctx, &s);
        space->width = 0;
        space->separator = 1;
        space->classword |= WF_CLASS_SPACE;
        const uint16_t blank = 0x20;
        zep_bas_us_write(space->unicode, &blank, 1);
    }
    const size_t sp = space ? 1 : 0;
    const size_t n = src->snips.count;
    {
        if (direction <= 0) {
            seq_reserve(ctx, &dst->snips, n + sp, 0, tag);
            seq_reserve(ctx, &dst->cells, src->cells.count, 0, tag);
            if (space) dst->snips.base[--dst->snips.head] = space;
            dst->snips.head -= n;
            if (n) std::memcpy(dst->snips.base + dst->snips.head, src->snips.base + src->snips.head, n * sizeof(wf_snip *));
            dst->snips.count += n + sp;
            // dst's cells now start n + sp later; src's stay where they were
            dst->cellbias += static_cast<ptrdiff_t>(n + sp);
            for (size_t i = src->cells.count; i-- > 0;) {
                wf_line_cell c = wf_line_cell_at(*src, i);
                c.first = static_cast<ptrdiff_t>(wf_cell_first(*src, i)) - dst->cellbias;
                dst->cells.base[--dst->cells.head] = c;
                ++dst->cells.count;
            }
        } else {
            const size_t before = dst->snips.count + sp;
            seq_reserve(ctx, &dst->snips, 0, n + sp, tag);
            seq_reserve(ctx, &dst->cells, 0, src->cells.count, tag);
            if (space) seq_at(dst->snips, dst->snips.count) = space;
            if (n)
                std::memcpy(dst->snips.base + dst->snips.head + before, src->snips.base + src->snips.head,
                            n * sizeof(wf_snip *));
            dst->snips.count += n + sp;
            for (size_t i = 0; i < src->cells.count; ++i) {
                wf_line_cell c = wf_line_cell_at(*src, i);
                c.first = static_cast<ptrdiff_t>(wf_cell_first(*src, i) + before) - dst->cellbias;
                seq_at(dst->cells, dst->cells.count++) = c;
            }
        }
    }
    drop.release();
    dst->linemark = -1;
}

int wf_snip_line_continuation(wf_context *ctx) {
    wf_snip_line &cur = ctx->curline;
    if (ctx->nlines == 0 || cur.snips.count == 0) return 0;
    wf_snip_line &L = ctx->lines[ctx->nlines - 1];
    if (L.snips.count == 0) return 0;
    const wf_snip &P = *wf_line_snip(cur, 0);
    const wf_snip &Q = *wf_line_snip(cur, cur.snips.count - 1);
    const wf_snip &A = *wf_line_snip(L, L.snips.count - 1);
    const wf_snip &R = *wf_line_snip(L, 0);
    if (P.vertical && R.vertical && A.vertical && Q.vertical) return 0;
    // lines of different include boxes stay apart
    if (P.includebox != A.includebox || Q.includebox != R.includebox) return 0;
    double along1, across1, along2, across2;
    wf_find_linear_xy_offsets(&along1, &across1, A.end.x, A.end.y, A.alpha, P.matrix.e, P.matrix.f);
    if (cur.snips.count == 1 && along1 < 0.5 * P.width && !tiny(P.fontsize()) && !tiny(A.fontsize()) &&
        wf_is_dropcap_ratio(ctx, P.fontsize(), A.fontsize()) && wf_is_dropcap(ctx, P.fontsize(), A.fontsize()))
        return 0;
    wf_find_linear_xy_offsets(&along2, &across2, Q.end.x, Q.end.y, Q.alpha, R.matrix.e, R.matrix.f);
    const double tol = std::max(A.fontsize(), P.fontsize()) * ctx->linegap;
    if (std::fabs(across1) > tol && std::fabs(across2) > tol) return 0;
    int direction;
    if (along1 > -0.5 * P.width && std::fabs(along2) > std::fabs(along1)) {
        if (!(along1 < 0.5 * P.width)) return 0;
        direction = 1;
    } else {
        const bool near_end = -0.5 * Q.width < along2 && along2 < 0.5 * Q.width;
        const bool arabic = (R.classword & WF_CLASS_ARABIC) && (Q.classword & WF_CLASS_ARABIC) &&
                            -0.5 * ctx->page_width < along2 && along2 < 0.5 * ctx->page_width;
        if (!near_end && !arabic) return 0;
        direction = -1;
    }
    wf_merge_snip_lines(ctx, &L, &cur, direction, 0);
    return 1;
}

void wf_add_snip_line_to_list(wf_context *ctx) {
    static constexpr const char *tag_store = "wf_add_snip_line_to_list";
    ctx->usuallast = nullptr;
    wf_rtl_close(ctx);
    wf_snip_line &cur = ctx->curline;
    if (cur.snips.count == 0) {
        cur.cells.count = 0;
        cur.cellbias = 0;
        return;
    }
    if (wf_snip_line_continuation(ctx)) {
        wf_line_release(ctx, &cur);
    } else {
        if (ctx->nlines == ctx->linecap) {
            const char *tag = "wf_add_snip_line_to_list";
            const size_t cap = ctx->linecap ? zep_bas_size_mul(ctx->core, ctx->linecap, 2, tag) : 100;
            ctx->lines = static_cast<wf_snip_line *>(zep_bas_realloc_impl(
                ctx->core, ctx->lines, zep_bas_size_mul(ctx->core, cap, sizeof(wf_snip_line), tag), tag));
            ctx->linecap = cap;
        }
        // the line before takes no more merges: its cells are read by index
        if (ctx->nlines) {
            wf_snip_line &done = ctx->lines[ctx->nlines - 1];
            normalize_cells(&done);
            seq_fit(ctx, &done.snips, tag_store);
            seq_fit(ctx, &done.cells, tag_store);
        }
        cur.linemark = -1;
        ctx->lines[ctx->nlines++] = cur;
    }
    fresh_line(&cur);
}

namespace wf_detail {

// Candidates a line of the simpleline merge examines at most; a merge the
// cut misses leaves two lines apart, no word is lost.
constexpr size_t SIMPLELINE_BUDGET = 256;

struct line_key {
    double y;
    size_t line;
};

bool horizontal_line(const wf_snip_line &l) {
    const wf_snip &a = *wf_line_snip(l, 0), &b = *wf_line_snip(l, l.snips.count - 1);
    return a.alpha == 0 && b.alpha == 0 && !a.vertical && !b.vertical;
}

// 0: line i may not go into line j; else the direction of the merge.
int simpleline_direction(wf_context *ctx, const wf_snip_line &li, const wf_snip_line &lj) {
    const wf_snip &i0 = *wf_line_snip(li, 0), &i1 = *wf_line_snip(li, li.snips.count - 1);
    const wf_snip &j0 = *wf_line_snip(lj, 0), &j1 = *wf_line_snip(lj, lj.snips.count - 1);
    const double s1 = i0.fontsize(), s2 = j1.fontsize();
    if (li.snips.count == 1 && !tiny(s1) && !tiny(s2) && s1 >= EPS && s2 >= EPS && wf_is_dropcap_ratio(ctx, s1, s2) &&
        wf_is_dropcap(ctx, s1, s2))
        return 0;
    const double hi = std::max(s1, s2), lo = std::min(s1, s2);
    if (!(lo > 0) || hi / lo >= 1.5) return 0;
    if (i0.vertical && i1.vertical && j0.vertical && j1.vertical) return 0;
    if (i0.includebox != j0.includebox) return 0;
    const double tol = hi * ctx->linegap;
    double along1, across1, along2, across2;
    wf_find_linear_xy_offsets(&along1, &across1, j1.end.x, j1.end.y, j1.alpha, i0.matrix.e, i0.matrix.f);
    wf_find_linear_xy_offsets(&along2, &across2, i1.end.x, i1.end.y, i1.alpha, j0.matrix.e, j0.matrix.f);
    if (std::fabs(across1) > tol && std::fabs(across2) > tol) return 0;
    return (along1 > along2 || (along2 < 0 && 0 < along1)) ? 1 : -1;
}

}  // namespace wf_detail

// Each line goes into the first other line it continues on one baseline.
// Horizontal lines are found through two sorted indexes of their current end
// heights (a merge needs an end of one line within the line gap of the
// other's end): a merge takes the two ends that became inner out of them,
// and a line whose end came from a line it took in is found through that
// line's entry.
void wf_snip_merge_horz_lines(wf_context *ctx) {
    bas_core *core = ctx->core;
    const size_t n = ctx->nlines;
    if (n < 2) return;
    const char *tag = "wf_snip_merge_horz_lines";
    auto *keys = static_cast<line_key *>(zep_bas_malloc_impl(core, zep_bas_size_mul(core, n, 2 * sizeof(line_key), tag), tag));
    bas_scope_exit free_keys{[&] { zep_bas_free(core, keys); }};
    constexpr size_t F = 9;  // size_t fields per line below
    auto *aux = static_cast<size_t *>(zep_bas_malloc_impl(core, zep_bas_size_mul(core, n + 1, F * sizeof(size_t), tag), tag));
    bas_scope_exit free_aux{[&] { zep_bas_free(core, aux); }};
    line_key *ends = keys, *starts = keys + n;
    size_t *parent = aux, *stamp = aux + (n + 1), *rest = aux + 2 * (n + 1);
    size_t *endpos = aux + 3 * (n + 1), *startpos = aux + 4 * (n + 1);
    size_t *endowner = aux + 5 * (n + 1), *startowner = aux + 6 * (n + 1);
    size_t *endnext = aux + 7 * (n + 1), *startnext = aux + 8 * (n + 1);
    size_t nkeys = 0, nrest = 0;
    for (size_t i = 0; i < n; ++i) {
        parent[i] = endowner[i] = startowner[i] = i;
        stamp[i] = 0;
        endpos[i] = startpos[i] = SIZE_MAX;
        const wf_snip_line &l = ctx->lines[i];
        if (l.snips.count == 0) continue;
        if (horizontal_line(l)) {
            ends[nkeys] = line_key{wf_line_snip(l, l.snips.count - 1)->end.y, i};
            starts[nkeys] = line_key{wf_line_snip(l, 0)->matrix.f, i};
            ++nkeys;
        } else {
            rest[nrest++] = i;
        }
    }
    auto by_y = [](const line_key &a, const line_key &b) { return a.y < b.y || (a.y == b.y && a.line < b.line); };
    std::sort(ends, ends + nkeys, by_y);
    std::sort(starts, starts + nkeys, by_y);
    for (size_t p = 0; p <= nkeys; ++p) endnext[p] = startnext[p] = p;
    for (size_t p = 0; p < nkeys; ++p) {
        endpos[ends[p].line] = p;
        startpos[starts[p].line] = p;
    }
    auto root = [](size_t *up, size_t m) {
        size_t r = m;
        while (up[r] != r) r = up[r];
        while (up[m] != r) {
            const size_t next = up[m];
            up[m] = r;
            m = next;
        }
        return r;
    };
    auto kill = [&](size_t *next, size_t p) {
        if (p != SIZE_MAX) next[p] = p + 1;
    };
    size_t cuts = 0;
    for (size_t i = 0; i < n; ++i) {
        ctx->cb.tick(ctx->cb.user);
        wf_snip_line &li = ctx->lines[i];
        if (li.snips.count == 0) continue;
        const double s1 = wf_line_snip(li, 0)->fontsize();
        if (!(s1 > 0)) continue;
        // the larger size is below 1.5 times the smaller
        const double win = 1.5 * s1 * ctx->linegap * (1 + 1e-9) + EPS;
        size_t best = SIZE_MAX, seen = 0;
        bool cut = false;
        auto consider = [&](size_t m) {
            if (++seen > SIMPLELINE_BUDGET) {
                cut = true;
                return false;
            }
            const size_t j = root(parent, m);
            if (j == i || stamp[j] == i + 1 || j >= best) return true;
            stamp[j] = i + 1;
            const wf_snip_line &lj = ctx->lines[j];
            if (lj.snips.count && simpleline_direction(ctx, li, lj)) best = j;
            return true;
        };
        auto window = [&](const line_key *k, size_t *next, double y) {
            size_t p = static_cast<size_t>(std::lower_bound(k, k + nkeys, line_key{y - win, 0}, by_y) - k);
            for (p = root(next, p); p < nkeys && k[p].y <= y + win; p = root(next, p + 1))
                if (!consider(k[p].line)) return;
        };
        window(ends, endnext, wf_line_snip(li, 0)->matrix.f);
        window(starts, startnext, wf_line_snip(li, li.snips.count - 1)->end.y);
        for (size_t r = 0; r < nrest && !cut; ++r)
            if (!consider(rest[r])) break;
        if (cut) ++cuts;
        if (best == SIZE_MAX) continue;
        wf_snip_line &lj = ctx->lines[best];
        const int direction = simpleline_direction(ctx, li, lj);
        wf_merge_snip_lines(ctx, &lj, &li, direction, 1);
        if (direction > 0) {
            // j's last end and i's first end are inner now
            kill(endnext, endpos[endowner[best]]);
            kill(startnext, startpos[startowner[i]]);
            endowner[best] = endowner[i];
        } else {
            kill(startnext, startpos[startowner[best]]);
            kill(endnext, endpos[endowner[i]]);
            startowner[best] = startowner[i];
        }
        li.snips.count = 0;
        li.cells.count = 0;
        li.cellbias = 0;
        parent[i] = best;
    }
    if (cuts && ctx->log[WF_LOG_WF1])
        zep_bas_logg(core, "\n\tsimpleline merge: %zu lines searched only their %zu nearest candidates", cuts,
                     SIMPLELINE_BUDGET);
    for (size_t i = 0; i < ctx->nlines; ++i) normalize_cells(&ctx->lines[i]);
}
