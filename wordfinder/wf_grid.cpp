// The table grid engine: rows, sections, columns and the frame of a list
// of boxed entries. Every loop is bounded by the boxes it assigns: a pass
// that assigns nothing ends its loop, and a frame stops at the row limit.
#include "wordfinder/wf_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_layout.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_tables.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

template <class T>
T *grid_alloc(wf_context *ctx, size_t n, const char *tag) {
    return static_cast<T *>(zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, n ? n : 1, sizeof(T), tag), tag));
}
template <class T>
T *grid_calloc(wf_context *ctx, size_t n, const char *tag) {
    return static_cast<T *>(zep_bas_calloc_impl(ctx->core, zep_bas_size_mul(ctx->core, n ? n : 1, sizeof(T), tag), tag));
}
// Grows *arr so that it holds need elements (16 at first, doubling).
template <class T>
void grow(wf_context *ctx, T **arr, size_t *cap, size_t need, const char *tag) {
    if (need <= *cap) return;
    size_t c = *cap ? *cap : 16;
    while (c < need) c = zep_bas_size_mul(ctx->core, c, 2, tag);
    *arr = static_cast<T *>(zep_bas_realloc_impl(ctx->core, *arr, zep_bas_size_mul(ctx->core, c, sizeof(T), tag), tag));
    *cap = c;
}

// The frame's arrays and sections live on the context's block lists, which
// the next page reuses. A block goes back under the size it was asked for,
// which names its class again: the capacity is kept as asked.
template <class T>
T *block_calloc(wf_context *ctx, size_t n, const char *tag) {
    const size_t bytes = zep_bas_size_mul(ctx->core, n, sizeof(T), tag);
    size_t got = 0;
    void *p = wf_block_get(ctx, bytes, &got);
    std::memset(p, 0, bytes);
    return static_cast<T *>(p);
}
template <class T>
void block_free(wf_context *ctx, T *arr, size_t n) noexcept {
    if (arr) wf_block_put(ctx, arr, n * sizeof(T));
}
template <class T>
void block_grow(wf_context *ctx, T **arr, size_t *cap, size_t need, const char *tag) {
    if (need <= *cap) return;
    size_t c = *cap ? *cap : 16;
    while (c < need) c = zep_bas_size_mul(ctx->core, c, 2, tag);
    size_t got = 0;
    T *p = static_cast<T *>(wf_block_get(ctx, zep_bas_size_mul(ctx->core, c, sizeof(T), tag), &got));
    if (*arr) std::memcpy(p, *arr, *cap * sizeof(T));
    block_free(ctx, *arr, *cap);
    *arr = p;
    *cap = c;
}

bas_rect rc(const wf_box &b) { return wf_box_rect(b); }

bool overlap_area(const bas_rect &a, const bas_rect &b) {
    return std::min(a.urx, b.urx) > std::max(a.llx, b.llx) && std::min(a.ury, b.ury) > std::max(a.lly, b.lly);
}
bool inside(const bas_rect &in, const bas_rect &out) {
    return in.llx >= out.llx && in.urx <= out.urx && in.lly >= out.lly && in.ury <= out.ury;
}

// A length of the entry's frame: the vector (v, 0) or (0, v) mapped through
// its matrix, measured.
double mapped(const bas_matrix &M, double v, bool across) {
    const double x = across ? M.c * v : M.a * v, y = across ? M.d * v : M.b * v;
    const double l = std::hypot(x, y);
    return std::isfinite(l) ? l : 0;
}

double tolerance(const wf_table_row &e, const wf_table_box &b) {
    const bas_rect r = rc(b.box);
    return mapped(e.matrix, std::min(1.0, 0.1 * (r.ury - r.lly)), true);
}

bool is_image_entry(const wf_context *ctx, const wf_table_layout *L, const wf_table_row *e) {
    return L->level > 0 && (e->kind & WF_ENTRY_IMAGE) && ctx->opts.imagesinlayout != 2;
}

bool skipped_box(const wf_table_layout *L, const wf_table_box &b) { return L->level > 0 && (b.kind & WF_GBOX_SKIPPED); }

// The representative box of the orders: the last whose field is -1.
const wf_table_box *last_unassigned(const wf_table_row *e, bool column) {
    if (!e) return nullptr;
    for (size_t i = e->count; i-- > 0;)
        if ((column ? e->boxes[i].column : e->boxes[i].row) == -1) return &e->boxes[i];
    return nullptr;
}

bool usable_line(const wf_rule_line &l, bool horizontal) { return !l.ignored && (l.horizontal != 0) == horizontal; }

// A horizontal ruling line across this share of a row's width parts it.
constexpr double RULED_ACROSS = 0.8;

// 1 when a horizontal ruling line crosses at least RULED_ACROSS of the
// rectangle's width (lines inside it included).
bool ruled_across(const wf_context *ctx, const bas_rect &r) {
    const wf_rule_lines *rl = rule_lines(ctx);
    if (!rl) return false;
    const double w = r.urx - r.llx;
    for (size_t i = 0; i < rl->count; ++i) {
        const wf_rule_line &l = rl->lines[i];
        if (!usable_line(l, true) || l.y2 < r.lly || l.y1 > r.ury) continue;
        const double ow = std::min(l.x2, r.urx) - std::max(l.x1, r.llx);
        if (ow > 0 && ow >= RULED_ACROSS * w) return true;
    }
    return false;
}

// A box that misses the band joins the row when a vertical ruling line
// crosses the strip of the seed (of the area at levels above 0), inset by
// 2, over the band's height, and the box meets that strip stretched to the
// line's height; the band becomes the stretched strip, clipped to the area.
bool stretched_by_ruling(const wf_context *ctx, const wf_table_layout *L, const wf_table_box &b, const bas_rect &area,
                         const bas_rect &seed, double blo, double bhi, double *lo, double *hi) {
    const wf_rule_lines *rl = rule_lines(ctx);
    if (!rl || ctx->opts.ignorelines == 2 || (b.kind & WF_GBOX_RULED) || L->level > 2) return false;
    const double sx1 = (L->level > 0 ? area.llx : seed.llx) + 2, sx2 = (L->level > 0 ? area.urx : seed.urx) - 2;
    if (!(sx2 > sx1)) return false;
    const bas_rect r = rc(b.box);
    if (!(std::min(r.urx, sx2) - std::max(r.llx, sx1) > 0)) return false;
    for (size_t i = 0; i < rl->count; ++i) {
        const wf_rule_line &l = rl->lines[i];
        if (!usable_line(l, false) || l.x1 < sx1 || l.x1 > sx2 || l.y1 > blo || l.y2 < bhi) continue;
        if (!(std::min(r.ury, l.y2) - std::max(r.lly, l.y1) > 0)) continue;
        *lo = std::max(l.y1, area.lly);
        *hi = std::min(l.y2, area.ury);
        return *hi > *lo;
    }
    return false;
}

void section_close(wf_context *ctx, wf_table_frame *F, wf_table_section *s, int last) {
    s->last = last;
    const size_t rows = static_cast<size_t>(s->last - s->first + 1);
    s->ncells = zep_bas_size_mul(ctx->core, s->ncols, rows, "wf_table_initialize_section_cells");
    s->cells = block_calloc<wf_table_cell>(ctx, s->ncells + 1, "wf_table_initialize_section_cells");
    s->cells[0].rowpos = s->cells[0].rowspan = s->cells[0].colspan = 1;
    if (s->ncols) {
        F->minx = std::min(F->minx, s->cols[0].x1);
        F->maxx = std::max(F->maxx, s->cols[s->ncols - 1].x2);
    }
    F->maxcols = std::max(F->maxcols, static_cast<int>(std::min<size_t>(s->ncols, INT32_MAX)));
}

void section_free(wf_context *ctx, wf_table_section *s) noexcept {
    if (!s) return;
    if (s->cells)
        for (size_t i = 0; i <= s->ncells; ++i) wf_table_free_layout(ctx, &s->cells[i].grid);
    block_free(ctx, s->cells, s->ncells + 1);
    block_free(ctx, s->cols, s->colcap);
    block_free(ctx, s, 1);
}

struct section_holder {
    wf_context *ctx;
    wf_table_section *s;
    ~section_holder() { section_free(ctx, s); }
    wf_table_section *release() {
        wf_table_section *r = s;
        s = nullptr;
        return r;
    }
};

wf_table_section *section_new(wf_context *ctx, int row) {
    auto *s = block_calloc<wf_table_section>(ctx, 1, "wf_table_add_section_to_frame");
    s->first = s->last = row;
    return s;
}

void section_push(wf_context *ctx, wf_table_frame *F, wf_table_section *s) {
    block_grow(ctx, &F->secs, &F->seccap, F->nsecs + 1, "wf_table_add_section_to_frame");
    F->secs[F->nsecs++] = s;
}

void frame_push_row(wf_context *ctx, wf_table_frame *F, const wf_frame_row &r) {
    block_grow(ctx, &F->rows, &F->rowcap, F->nrows + 1, "wf_table_construct_frame_rows");
    F->rows[F->nrows++] = r;
    F->miny = std::min(F->miny, r.y1);
    F->maxy = std::max(F->maxy, r.y2);
}

// Box tests of the set-aside step of one frame; past it the step stops
// (logged), and the boxes not yet examined build rows as usual.
constexpr size_t SET_ASIDE_BUDGET = size_t{1} << 24;

// In a grid of ruled boxes (vector tables) a ruled box that holds another
// box, and every box that holds it, are set aside: they get the number of
// the next row now and build no rows. A ruled entry left unassigned then
// follows the first other ruled entry with a bottom within 5 that was.
void set_aside_ruled_boxes(wf_context *ctx, wf_table_layout *L) {
    wf_table_data &D = L->data;
    const int number = static_cast<int>(std::min<size_t>(L->frame.nrows, INT32_MAX));
    size_t steps = 0;
    bool spent = false;
    for (size_t i = 0; i < D.count && !spent; ++i) {
        wf_table_row *e = D.rows[i];
        if (!e) continue;
        wf_tick(ctx, WF_TICK_GRID);
        for (size_t k = 0; k < e->count && !spent; ++k) {
            wf_table_box &B = e->boxes[k];
            if (!(B.kind & (WF_GBOX_RULED | WF_GBOX_SKIPPED))) continue;
            const bas_rect rb = rc(B.box);
            bool held = false;
            // the unassigned boxes of this entry and the following ones, at
            // the same or a later place of their entry
            for (size_t j = i; j < D.count && !held && !spent; ++j) {
                wf_table_row *f = D.rows[j];
                if (!f) continue;
                for (size_t m = k; m < f->count; ++m) {
                    wf_table_box &X = f->boxes[m];
                    if (&X == &B || X.row != -1) continue;
                    if (++steps > SET_ASIDE_BUDGET) {
                        spent = true;
                        break;
                    }
                    if ((steps & 65535) == 0) wf_tick(ctx, WF_TICK_GRID);
                    const bas_rect rx = rc(X.box);
                    if (inside(rx, rb)) {
                        B.row = number;
                        held = true;
                        break;
                    }
                    if (inside(rb, rx)) X.row = number;
                }
            }
            // the entry's later ruled boxes are passed over
            if (held) break;
        }
    }
    // ruled entries along a set-aside one
    std::vector<std::pair<double, size_t>> marked;  // bottom, entry order
    for (size_t i = 0; i < D.count; ++i) {
        const wf_table_row *e = D.rows[i];
        if (e && (e->kind & WF_ENTRY_RULED) && e->count && e->boxes[0].row != -1)
            marked.emplace_back(rc(e->boxes[0].box).lly, i);
    }
    if (!marked.empty())
        for (size_t i = 0; i < D.count && !spent; ++i) {
            wf_table_row *e = D.rows[i];
            if (!e || !(e->kind & WF_ENTRY_RULED) || !e->count || e->boxes[0].row != -1) continue;
            wf_tick(ctx, WF_TICK_GRID);
            const double y = rc(e->boxes[0].box).lly;
            for (const auto &[bottom, j] : marked) {
                if (++steps > SET_ASIDE_BUDGET) {
                    spent = true;
                    break;
                }
                if (j == i || !(std::fabs(bottom - y) < 5)) continue;
                e->boxes[0].row = D.rows[j]->boxes[0].row;
                break;
            }
            // it counts for the entries after it, in entry order
            if (e->boxes[0].row != -1)
                marked.insert(std::lower_bound(marked.begin(), marked.end(), std::make_pair(-HUGE_VAL, i),
                                               [](const std::pair<double, size_t> &a, const std::pair<double, size_t> &b) {
                                                   return a.second < b.second;
                                               }),
                              std::make_pair(y, i));
        }
    if (spent && ctx->log[WF_LOG_WF1])
        zep_bas_logg(ctx->core, "\ntable rows: setting aside ruled boxes stopped after %zu box tests\n", SET_ASIDE_BUDGET);
}

}  // namespace

void set_rule_lines(wf_context *ctx, const wf_rule_lines *lines) { ctx->rulelines = lines; }
const wf_rule_lines *rule_lines(const wf_context *ctx) { return ctx->rulelines; }

}  // namespace wf_detail

using namespace wf_detail;

int wf_table_pack_cell(int section, int row, int column) {
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= WF_GRID_MAX_ROWS + 1 ||
        static_cast<size_t>(column) >= WF_GRID_MAX_COLUMNS + 1 || section < -1 ||
        section > 2046)
        return 0;
    unsigned v = (static_cast<unsigned>(row) + 1u) << 12 | (static_cast<unsigned>(column) + 1u);
    if (section >= 0) v |= (static_cast<unsigned>(section) + 1u) << 20;
    return static_cast<int>(v);
}

void wf_table_initialize_data(wf_table_data *data) { *data = wf_table_data{}; }

void wf_table_initialize_frame(wf_table_frame *F) {
    *F = wf_table_frame{};
    F->minx = F->miny = 32767.0;
}

void wf_table_initialize_layout(wf_table_layout *L, int kind, int owner, int level) {
    *L = wf_table_layout{};
    L->kind = kind;
    L->owner = owner;
    L->level = level;
    L->rot = L->page2grid = bas_matrix{1, 0, 0, 1, 0, 0};
    wf_table_initialize_frame(&L->frame);
}

wf_table_row *wf_table_new_row(wf_context *ctx, int kind, size_t n) {
    const char *tag = "wf_table_add_row";
    auto *e = grid_calloc<wf_table_row>(ctx, 1, tag);
    bas_mem<wf_table_row> hold{ctx->core, e};
    e->kind = kind;
    e->index = -1;
    e->matrix = bas_matrix{1, 0, 0, 1, 0, 0};
    e->boxes = grid_calloc<wf_table_box>(ctx, n, tag);
    e->capacity = n;
    return hold.release();
}

void wf_table_add_row(wf_context *ctx, wf_table_data *data, wf_table_row *entry) {
    grow(ctx, &data->rows, &data->capacity, data->count + 1, "wf_table_add_row");
    entry->index = data->count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(data->count);
    data->rows[data->count++] = entry;
}

void wf_table_append_table_rows(wf_context *ctx, wf_table_data *data, wf_table_data *source) {
    if (!source || source == data) return;
    grow(ctx, &data->rows, &data->capacity, zep_bas_size_add(ctx->core, data->count, source->count, "wf_table_add_row"),
         "wf_table_add_row");
    for (size_t i = 0; i < source->count; ++i)
        if (source->rows[i]) wf_table_add_row(ctx, data, source->rows[i]);
    zep_bas_free(ctx->core, source->rows);
    wf_table_initialize_data(source);
}

void wf_table_free_data(wf_context *ctx, wf_table_data *data, int keep) noexcept {
    if (!keep)
        for (size_t i = 0; i < data->count; ++i) {
            wf_table_row *e = data->rows[i];
            if (!e || e->shared || (e->kind & WF_ENTRY_SHARED)) continue;
            zep_bas_free(ctx->core, e->boxes);
            zep_bas_free(ctx->core, e);
        }
    zep_bas_free(ctx->core, data->rows);
    wf_table_initialize_data(data);
}

void wf_table_free_frame(wf_context *ctx, wf_table_frame *F) noexcept {
    for (size_t i = 0; i < F->nsecs; ++i) section_free(ctx, F->secs[i]);
    block_free(ctx, F->secs, F->seccap);
    block_free(ctx, F->rows, F->rowcap);
    wf_table_initialize_frame(F);
}

void wf_table_free_layout(wf_context *ctx, wf_table_layout *L) noexcept {
    wf_table_free_frame(ctx, &L->frame);
    wf_table_free_data(ctx, &L->data, 0);
}

void wf_rotate_table_data(wf_table_layout *L, const bas_matrix &M) {
    for (size_t i = 0; i < L->data.count; ++i)
        if (wf_table_row *e = L->data.rows[i])
            for (size_t k = 0; k < e->count; ++k) wf_rotate_box(M, &e->boxes[k].box);
}

int rows_pair_compare_YX(const void *a, const void *b, wf_context *) {
    const wf_table_box *A = last_unassigned(static_cast<const wf_table_row *>(a), false);
    const wf_table_box *B = last_unassigned(static_cast<const wf_table_row *>(b), false);
    if (!A || !B) return 0;
    const bas_rect ra = rc(A->box), rb = rc(B->box);
    const double m = std::min((ra.ury - ra.lly) / 2, (rb.ury - rb.lly) / 2);
    if (ra.ury - rb.ury > m) return -1;
    if (rb.ury - ra.ury > m) return 1;
    if (ra.llx != rb.llx) return ra.llx < rb.llx ? -1 : 1;
    if (ra.ury != rb.ury) return ra.ury > rb.ury ? -1 : 1;
    return 0;
}

int rows_pair_compare_XY(const void *a, const void *b, wf_context *) {
    const wf_table_box *A = last_unassigned(static_cast<const wf_table_row *>(a), true);
    const wf_table_box *B = last_unassigned(static_cast<const wf_table_row *>(b), true);
    if (!A || !B) return 0;
    if (A->row != B->row) return A->row > B->row ? -1 : 1;
    const double xa = rc(A->box).llx, xb = rc(B->box).llx;
    if (xa != xb) return xa > xb ? -1 : 1;
    return 0;
}

int column_pair_compare_cell_boxes(const wf_table_column *a, const wf_table_column *b) {
    return a->x1 < b->x1 ? -1 : a->x1 > b->x1 ? 1 : 0;
}

int compare_vect_horz_split(double a, double b) {
    // the integer part of the difference, saturated (NaN counts 0)
    const double d = b - a;
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(d);
}

int wf_table_construct_frame_rows(wf_context *ctx, wf_table_layout *L, const bas_rect &area) {
    if (!L) return -1;
    wf_table_data &D = L->data;
    wf_table_frame &F = L->frame;
    wf_cocktail_sort(reinterpret_cast<void **>(D.rows), D.count, rows_pair_compare_YX, ctx, WF_TICK_GRID);
    if (ctx->opts.structures >= WF_VLEVEL_TABLES && L->level > 0) set_aside_ruled_boxes(ctx, L);
    const bool imgs2 = ctx->opts.imagesinlayout == 2;
    const char *tag = "wf_table_construct_frame_rows";
    // the boxes of one row, for the cut at ruling lines
    size_t jcap = 0, nj = 0;
    wf_table_box **joined = nullptr;
    bas_scope_exit freejoined{[&] { zep_bas_free(ctx->core, joined); }};
    double *cuts = nullptr;
    size_t cutcap = 0;
    bas_scope_exit freecuts{[&] { zep_bas_free(ctx->core, cuts); }};
    // each box's rectangle and tolerance, by entry: the boxes keep their
    // shape while rows form, and the join sweeps read them again and again
    std::vector<size_t> boxat(D.count + 1, 0);
    for (size_t i = 0; i < D.count; ++i) boxat[i + 1] = boxat[i] + (D.rows[i] ? D.rows[i]->count : 0);
    std::vector<bas_rect> boxrc(boxat[D.count]);
    std::vector<double> boxtol(boxat[D.count]);
    for (size_t i = 0; i < D.count; ++i)
        for (size_t k = 0; D.rows[i] && k < D.rows[i]->count; ++k) {
            boxrc[boxat[i] + k] = rc(D.rows[i]->boxes[k].box);
            boxtol[boxat[i] + k] = tolerance(*D.rows[i], D.rows[i]->boxes[k]);
        }
    // Without a vertical ruling that could stretch a row, a box that does
    // not meet a row's band (its lower edge under the band's top, its upper
    // edge over the band's bottom) is passed over: the sweeps go straight
    // to the next entry with an unassigned box that meets the band, found
    // in an index of the boxes by lower edge, and test its boxes as before.
    bool byedge = true;
    if (const wf_rule_lines *vl = rule_lines(ctx); vl && ctx->opts.ignorelines != 2 && L->level <= 2)
        for (size_t i = 0; i < vl->count && byedge; ++i) byedge = !usable_line(vl->lines[i], false);
    struct edge_box {
        double lo, hi;
        size_t entry, box;
    };
    std::vector<edge_box> edges;
    double tallest = 0;  // of the boxes' joining heights
    for (size_t i = 0; i < D.count && byedge; ++i) {
        const wf_table_row *e = D.rows[i];
        if (!e || (is_image_entry(ctx, L, e) && !imgs2)) continue;
        for (size_t k = 0; k < e->count && byedge; ++k) {
            const wf_table_box &b = e->boxes[k];
            if (skipped_box(L, b)) continue;
            const bas_rect r = boxrc[boxat[i] + k];
            const double t = boxtol[boxat[i] + k];
            const double lo = r.lly + ((b.attrs & WF_GBOX_SUBSCRIPT) ? t : -t);
            const double hi = r.ury + ((b.attrs & WF_GBOX_SUPERSCRIPT) ? -t : t);
            // a box beside the area never joins
            if (!(std::min(r.urx, area.urx) - std::max(r.llx, area.llx) > 0)) continue;
            byedge = std::isfinite(lo) && std::isfinite(hi);
            edges.push_back({lo, hi, i, k});
            tallest = std::max(tallest, hi - lo);
        }
    }
    if (byedge)
        std::sort(edges.begin(), edges.end(), [](const edge_box &a, const edge_box &b) { return a.lo < b.lo; });
    // the entries holding an unassigned box that met the band [meetlo,
    // meethi] when they were gathered, ascending; boxes only gain rows, so
    // no other entry holds one while the band stays. The index reads no
    // more boxes than twice the entries the sweeps would have read, and a
    // few: past that the sweeps read every entry again.
    std::vector<size_t> meet;
    double meetlo = HUGE_VAL, meethi = -HUGE_VAL;
    size_t edgework = 0, sweepwork = 0;
    auto next_meeting = [&](size_t i, double lo, double hi) {
        if (lo != meetlo || hi != meethi) {
            meetlo = lo;
            meethi = hi;
            meet.clear();
            // a box's lower edge lies at most the tallest height under its
            // upper edge (and a little, for rounding)
            const double from = lo - tallest - 1e-6 * (1 + std::fabs(lo) + tallest);
            auto it = std::lower_bound(edges.begin(), edges.end(), from,
                                       [](const edge_box &x, double v) { return x.lo < v; });
            for (; it != edges.end() && it->lo < hi; ++it) {
                if (it->hi > lo && D.rows[it->entry]->boxes[it->box].row == -1) meet.push_back(it->entry);
                ++edgework;
            }
            std::sort(meet.begin(), meet.end());
            if (edgework > 2 * sweepwork + 4096) {
                byedge = false;
                return i;
            }
        }
        const auto at = std::lower_bound(meet.begin(), meet.end(), i);
        return at == meet.end() ? D.count : *at;
    };
    // an entry passed over by a seed search holds no box that could seed
    // later (boxes only gain rows, the area stays): the next search starts
    // at the last seed's entry
    size_t seedfrom = 0;
    for (;;) {
        wf_tick(ctx, WF_TICK_GRID);
        // seed
        wf_table_row *se = nullptr;
        wf_table_box *sb = nullptr;
        for (size_t i = seedfrom; i < D.count && !sb; ++i) {
            seedfrom = i;
            wf_table_row *e = D.rows[i];
            if (!e || !e->count || (is_image_entry(ctx, L, e) && !imgs2)) continue;
            for (size_t k = 0; k < e->count; ++k) {
                wf_table_box &b = e->boxes[k];
                if (b.row != -1 || skipped_box(L, b)) continue;
                bas_rect r = rc(b.box);
                bool in = inside(r, area);
                if (!in && L->level == 0) {
                    const double w = 0.05 * (r.urx - r.llx);
                    r.llx += w;
                    r.urx -= w;
                    in = inside(r, area);
                }
                if (!in) continue;
                se = e;
                sb = &b;
                break;
            }
        }
        if (!sb) break;
        // a frame stops at the row limit: the seed would be found again
        if (F.nrows >= WF_GRID_MAX_ROWS) break;
        const int number = static_cast<int>(F.nrows);
        sb->row = number;
        se->index = number;
        nj = 0;
        grow(ctx, &joined, &jcap, 1, tag);
        joined[nj++] = sb;
        const bas_rect sr = rc(sb->box);
        const double stol = tolerance(*se, *sb);
        double blo = sr.lly + ((sb->attrs & WF_GBOX_SUBSCRIPT) ? stol : 0), bhi = sr.ury;
        // the band's bottom that boxes join by: a spanning cell reaches
        // below it, over the next row, which it must not pull in
        double jlo = blo;
        double rx1 = sr.llx, rx2 = sr.urx;
        int kind = WF_FROW_PLAIN;
        bool nocut = false;
        // in a table of lines a cell that spans rows (set in the middle of
        // its rows) widens the band over the next line: a box below or
        // above a box of the row, in its column, starts a row of its own
        // when its line holds more cells (a line of one cell is rather the
        // rest of a wrapped cell beside cells set in the middle of the row).
        // Only a spanning cell does that: a box beside the new one, of one
        // line's height, with no line of its column closer to it than the
        // new box is to the box above it. Lines that reach the next one
        // through a formula's tall glyphs, or through a column of lines
        // set at other heights (two columns of text), are no table rows.
        const bool stacks = L->level >= 5 && !(L->kind & (WF_GRID_PAGE | WF_GRID_VECTOR));
        auto xmeet = [](const bas_rect &p, const bas_rect &q) { return std::min(p.urx, q.urx) > std::max(p.llx, q.llx); };
        auto gap = [](const bas_rect &p, const bas_rect &q) { return std::max(p.lly - q.ury, q.lly - p.ury); };
        auto stacked = [&](wf_table_box *const *in, size_t count, const bas_rect &r, double lo, double hi) {
            if (wf_grid_spend(ctx, count)) return false;
            const double tall = 1.25 * (r.ury - r.lly);
            double pitch = -1;  // the gap between the new box and the one above or below it
            for (size_t j = 0; j < count && pitch < 0; ++j) {
                const bas_rect q = rc(in[j]->box);
                if (xmeet(q, r) && gap(q, r) >= 0 && q.ury - q.lly <= tall) pitch = gap(q, r);
            }
            if (pitch < 0) return false;
            const double near = pitch + 0.25 * (r.ury - r.lly);
            for (size_t j = 0; j < count; ++j) {
                const bas_rect p = rc(in[j]->box);
                if (xmeet(p, r) || !(std::min(hi, p.ury) > std::max(lo, p.lly)) || p.ury - p.lly > tall) continue;
                if (wf_grid_spend(ctx, D.count)) return false;
                bool lone = true;
                for (size_t i = 0; i < D.count && lone; ++i)
                    if (const wf_table_row *o = D.rows[i])
                        for (size_t k = 0; k < o->count && lone; ++k) {
                            const bas_rect ob = rc(o->boxes[k].box);
                            lone = &o->boxes[k] == in[j] || !xmeet(ob, p) || !(gap(ob, p) >= 0 && gap(ob, p) < near);
                        }
                if (lone) return true;
            }
            return false;
        };
        // a cell that spans this row and the next, set in the middle of
        // them (a line of its own, in a column none of the row's boxes
        // meets): the row's bottom lies half a row pitch above it, the
        // pitch from the row above, and the next row's line, at that pitch
        // below, holds boxes in the row's columns but none in its column. It
        // is read with the row it starts in, not as a row between two, and
        // widens the band that boxes join by no further: the next row's
        // line stays a row of its own. Cells set by their ink sit up to a
        // quarter of a line off their place.
        auto spans_down = [&](const bas_rect &r) {
            const double h = r.ury - r.lly, off = 0.25 * h;
            if (number == 0 || nj < 2 || !(h > 0) || !(r.lly < jlo) || !(r.ury < bhi)) return false;
            const wf_frame_row &prev = F.rows[number - 1];
            const double pitch = prev.y1 - jlo;
            if (prev.y1 == prev.y2 || !(pitch >= 1.5 * h) || !(std::fabs(jlo - r.lly - pitch / 2) <= off))
                return false;
            for (size_t j = 0; j < nj; ++j)
                if (xmeet(rc(joined[j]->box), r)) return false;
            if (wf_grid_spend(ctx, D.count)) return false;
            const double next = jlo - pitch;
            int below = 0;
            for (size_t i = 0; i < D.count; ++i)
                if (const wf_table_row *o = D.rows[i])
                    for (size_t k = 0; k < o->count; ++k) {
                        const wf_table_box &x = o->boxes[k];
                        const bas_rect q = rc(x.box);
                        if (x.row != -1 || !(std::fabs(q.lly - next) <= off)) continue;
                        if (xmeet(q, r)) return false;
                        for (size_t j = 0; j < nj; ++j)
                            if (xmeet(q, rc(joined[j]->box))) {
                                ++below;
                                break;
                            }
                    }
            return below >= 2;
        };
        // a box whose line has a box in the row already stays with its line
        auto in_row = [](const wf_table_row &e, int row) {
            for (size_t k = 0; k < e.count; ++k)
                if (e.boxes[k].row == row) return true;
            return false;
        };
        const bool bysep = L->level == 0 && (L->kind & WF_GRID_PAGE) && ctx->opts.structures != 5 &&
                           ctx->opts.structures != 6;
        for (bool added = true; added;) {
            added = false;
            sweepwork += D.count;
            for (size_t i = 0; i < D.count; ++i) {
                if (byedge && (i = next_meeting(i, jlo, bhi)) == D.count) break;
                wf_tick(ctx, WF_TICK_GRID);
                wf_table_row *e = D.rows[i];
                if (!e || (is_image_entry(ctx, L, e) && !imgs2)) continue;
                for (size_t k = 0; k < e->count; ++k) {
                    wf_table_box &b = e->boxes[k];
                    if (b.row != -1 || skipped_box(L, b)) continue;
                    const bas_rect r = boxrc[boxat[i] + k];
                    const double t = boxtol[boxat[i] + k];
                    const double lo = r.lly + ((b.attrs & WF_GBOX_SUBSCRIPT) ? t : -t);
                    const double hi = r.ury + ((b.attrs & WF_GBOX_SUPERSCRIPT) ? -t : t);
                    const double ov = std::min(hi, bhi) - std::max(lo, jlo);
                    const double ow = std::min(r.urx, area.urx) - std::max(r.llx, area.llx);
                    // joins as the row's spanning cell
                    const bool spanning = stacks && ov > 0 && ow > 0 && e->count == 1 && spans_down(r);
                    if (!spanning && (!(ov > 0 && ow > 0) || (L->level >= 4 && !(ov > 2)))) {
                        // a vertical ruling across the band holds the box in the row
                        double slo = 0, shi = 0;
                        if (!stretched_by_ruling(ctx, L, b, area, sr, jlo, bhi, &slo, &shi)) continue;
                        blo = jlo = slo;
                        bhi = shi;
                        kind = WF_FROW_RULED;
                    }
                    if (stacks && e->count >= 2 && !in_row(*e, number) && stacked(joined, nj, r, lo, hi)) continue;
                    b.row = number;
                    e->index = number;
                    grow(ctx, &joined, &jcap, nj + 1, tag);
                    joined[nj++] = &b;
                    rx1 = std::min(rx1, r.llx);
                    rx2 = std::max(rx2, r.urx);
                    if (!(L->kind == WF_GRID_VECTOR && kind == WF_FROW_RULED)) {
                        blo = std::min(blo, r.lly);
                        if (!spanning) jlo = std::min(jlo, r.lly);
                        bhi = std::max(bhi, r.ury);
                    }
                    if ((b.kind & WF_GBOX_RULED) && (r.lly <= blo || r.ury >= bhi)) {
                        kind = WF_FROW_RULED;
                        nocut = true;
                    }
                    added = true;
                }
            }
            // once no box joins, the page grid's row runs on down while a
            // separator does: a white band across the page that a gutter
            // runs through (a paragraph gap beside a column that ended
            // higher, or gaps of two columns that happen to meet) parts
            // paragraphs of its columns, not rows of the page. A ruling
            // line across the row stops it (a ruled table's rows). Each
            // step lowers the band to a lower separator's end.
            if (double y = 0; !added && bysep && wf_sep_runs_below(ctx, area.llx, area.urx, jlo, &y) &&
                              !(wf_rule_objects_hit(ctx, 1, bas_rect{rx1, y, rx2, jlo}) >= RULED_ACROSS * (rx2 - rx1))) {
                blo = std::min(blo, y);
                jlo = std::min(jlo, y);
                added = true;
            }
        }
        // cut at horizontal ruling lines across the row
        size_t ncuts = 0;
        const wf_rule_lines *rl = rule_lines(ctx);
        if (rl && ctx->opts.ignorelines != 1 && nj > 1 && L->level <= 2 && !nocut && rx2 - rx1 >= 10) {
            const double w = rx2 - rx1;
            for (size_t i = 0; i < rl->count; ++i) {
                const wf_rule_line &l = rl->lines[i];
                if (!usable_line(l, true) || l.pagesize) continue;
                const bool whollyin = l.x1 >= rx1 && l.x2 <= rx2 && l.y1 >= blo && l.y2 <= bhi;
                const double ow = std::min(l.x2, rx2) - std::max(l.x1, rx1);
                // a drawn line has no height: it meets the row when it lies
                // inside the row's y range
                const bool meets = l.y2 > blo && l.y1 < bhi;
                if (whollyin || !(ow > 0 && meets) || ow < RULED_ACROSS * w) continue;
                grow(ctx, &cuts, &cutcap, ncuts + 1, tag);
                cuts[ncuts++] = l.y1;
            }
        }
        if (ncuts) {
            // merge-based: the truncated order is not a strict weak order
            std::stable_sort(cuts, cuts + ncuts, [](double a, double b) { return compare_vect_horz_split(a, b) < 0; });
            // rows from the top down: each cut up to the previous one, the
            // remainder below the last cut; boxes go to the row of their middle
            const size_t first = F.nrows;
            double top = bhi;
            for (size_t c = 0; c < ncuts && F.nrows + 1 < WF_GRID_MAX_ROWS; ++c) {
                if (!(cuts[c] < top && cuts[c] > blo)) continue;
                frame_push_row(ctx, &F, wf_frame_row{WF_FROW_RULED, 1, rx1, cuts[c], rx2, top});
                top = cuts[c];
            }
            frame_push_row(ctx, &F, wf_frame_row{kind, 1, rx1, blo, rx2, top});
            for (size_t j = 0; j < nj; ++j) {
                const bas_rect r = rc(joined[j]->box);
                const double mid = (r.lly + r.ury) / 2;
                size_t k = first;
                while (k + 1 < F.nrows && mid < F.rows[k].y1) ++k;
                joined[j]->row = static_cast<int>(k);
            }
            for (size_t i = 0; i < D.count; ++i)
                if (wf_table_row *e = D.rows[i])
                    if (e->index >= static_cast<int>(first) && e->count) e->index = e->boxes[0].row;
        } else {
            frame_push_row(ctx, &F, wf_frame_row{kind, 1, rx1, blo, rx2, bhi});
        }
    }
    return 0;
}

bool wf_grid_spend(wf_context *ctx, size_t n) {
    const size_t w = ctx->gridwork;
    ctx->gridwork = w > WF_GRID_BUDGET || n > WF_GRID_BUDGET - w ? WF_GRID_BUDGET + 1 : w + n;
    return ctx->gridwork > WF_GRID_BUDGET;
}

namespace wf_detail {
namespace {

// The positions in the entry list of the entries a column search of each
// frame row walks when only a row's own entries count (structures below
// 2): every entry with boxes, of that row. Built once for a series of
// searches, which change no entry's row, count or kind.
struct own_entries {
    std::vector<size_t> start;  // by row, and one past the last
    std::vector<ptrdiff_t> pos;
    own_entries(const wf_table_layout *L, size_t nrows) : start(nrows + 2, 0) {
        const wf_table_data &D = L->data;
        auto row_of = [&](const wf_table_row *e) -> size_t {
            if (!e || !e->count || (L->level > 0 && (e->kind & WF_ENTRY_NOCOLUMNS))) return SIZE_MAX;
            return e->index >= 0 && static_cast<size_t>(e->index) < nrows ? static_cast<size_t>(e->index) : SIZE_MAX;
        };
        for (size_t i = 0; i < D.count; ++i)
            if (const size_t r = row_of(D.rows[i]); r != SIZE_MAX) ++start[r + 2];
        for (size_t r = 2; r < start.size(); ++r) start[r] += start[r - 1];
        pos.resize(start.back());
        for (size_t i = 0; i < D.count; ++i)
            if (const size_t r = row_of(D.rows[i]); r != SIZE_MAX) pos[start[r + 1]++] = static_cast<ptrdiff_t>(i);
    }
    std::span<const ptrdiff_t> of(int row) const {
        const size_t r = static_cast<size_t>(row);
        return {pos.data() + start[r], start[r + 1] - start[r]};
    }
    // one search's live entries, kept for the next search's
    mutable std::vector<ptrdiff_t> live;
    // when every row's boxes count: the entries still holding a box no
    // column has taken, for the whole series. Boxes only gain columns in
    // it, so an entry left out can join no column and the walk passes it
    // over as the step-by-step walk would.
    mutable std::vector<ptrdiff_t> open;
    mutable bool openset = false;
    // one row's columns while they are gathered
    mutable std::vector<wf_table_column> cols;
};

// Columns left to right, as std::stable_sort orders them; a row of one or
// two columns, as most are, needs no buffer.
void sort_columns(wf_table_column *cols, size_t n) {
    const auto less = [](const wf_table_column &a, const wf_table_column &b) {
        return column_pair_compare_cell_boxes(&a, &b) < 0;
    };
    if (n == 2 && less(cols[1], cols[0])) std::swap(cols[0], cols[1]);
    if (n > 2) std::stable_sort(cols, cols + n, less);
}

int find_column_in_row(wf_context *ctx, int row, int mark, wf_table_layout *L, wf_table_column *out,
                       const own_entries &own_all) {
    wf_table_data &D = L->data;
    if (row < 0 || static_cast<size_t>(row) >= L->frame.nrows) return 0;
    const wf_frame_row &R = L->frame.rows[row];
    const bas_rect rowrc{R.x1, R.y1, R.x2, R.y2};
    const bool ownonly = ctx->opts.structures < 2;
    bool open = false, ruled = false;
    double cx1 = 0, cx2 = 0, cy1 = 0, cy2 = 0, sx1 = 0, sx2 = 0;
    int nested = 0;
    const double rowh = R.y2 - R.y1;
    auto half_test = [&](const bas_rect &r) {
        return rowh > 2 * (r.ury - r.lly) && (2 * (r.lly - R.y1) > rowh || 2 * (R.y2 - r.ury) > rowh);
    };
    // the column's left edge is a column start cut out of a line cell
    bool alignedleft = false;
    auto take = [&](wf_table_box &b, const bas_rect &r, double gap) {
        b.column = mark;
        if (r.llx < cx1 || (r.llx == cx1 && (b.kind & WF_GBOX_ALIGNED_START)))
            alignedleft = (b.kind & WF_GBOX_ALIGNED_START) != 0;
        cx1 = std::min(cx1, r.llx);
        cx2 = std::max(cx2, r.urx);
        cy1 = std::min(cy1, r.lly);
        cy2 = std::max(cy2, r.ury);
        sx1 = cx1 - gap;
        sx2 = cx2 + gap;
    };
    const ptrdiff_t n = static_cast<ptrdiff_t>(D.count);
    auto usable = [&](const wf_table_row *e) {
        return e && e->count && !(L->level > 0 && (e->kind & WF_ENTRY_NOCOLUMNS)) && (!ownonly || e->index == row);
    };
    // the entries of this row still holding a box for a column, when only
    // those count: the others would be passed over
    auto live_entry = [&](const wf_table_row *e) {
        for (size_t k = 0; k < e->count; ++k) {
            const wf_table_box &b = e->boxes[k];
            if (!skipped_box(L, b) && b.column == -1 && b.row == row) return true;
        }
        return false;
    };
    auto open_entry = [&](const wf_table_row *e) {
        for (size_t k = 0; k < e->count; ++k)
            if (!skipped_box(L, e->boxes[k]) && e->boxes[k].column == -1) return true;
        return false;
    };
    std::vector<ptrdiff_t> &own = ownonly ? own_all.live : own_all.open;
    if (ownonly) {
        own.clear();
        for (const ptrdiff_t i : own_all.of(row))
            if (live_entry(D.rows[i])) own.push_back(i);
    } else if (!own_all.openset) {
        own_all.openset = true;
        own.clear();
        for (ptrdiff_t i = 0; i < n; ++i)
            if (usable(D.rows[i]) && open_entry(D.rows[i])) own.push_back(i);
    }
    for (bool pass = true; pass;) {
        pass = false;
        int lastpos = -1;
        bool joinedthis = false;
        // forwards until a join, then backwards from the entry before it
        ptrdiff_t i = 0, step = 1;
        while (i >= 0 && i < n) {
            if (!std::binary_search(own.begin(), own.end(), i)) {
                // entries of other rows or with no box left: stride over
                // them, paying the budget for each as the step-by-step
                // walk would
                const auto at = std::upper_bound(own.begin(), own.end(), i);
                const ptrdiff_t j = step > 0 ? (at == own.end() ? n : *at) : (at == own.begin() ? -1 : at[-1]);
                wf_tick(ctx, WF_TICK_GRID);
                if (wf_grid_spend(ctx, static_cast<size_t>(step > 0 ? j - i : i - j))) return 0;
                i = j;
                continue;
            }
            wf_tick(ctx, WF_TICK_GRID);
            if (wf_grid_spend(ctx, 1)) return 0;
            wf_table_row *e = D.rows[i];
            bool turned = false;
            if (usable(e)) {
                for (size_t k = 0; k < e->count; ++k) {
                    wf_table_box &b = e->boxes[k];
                    if (skipped_box(L, b) || b.column != -1) continue;
                    const bas_rect r = rc(b.box);
                    if (b.row != row) {
                        if (ownonly) continue;
                        const bas_rect s{r.llx + 2, r.lly + 2, r.urx - 2, r.ury - 2};
                        if (!inside(s, rowrc)) continue;
                    }
                    if (b.kind & WF_GBOX_RULED) ruled = true;
                    const double gap = ruled ? 0 : mapped(e->matrix, 2 * std::max(b.size, 2.0), false);
                    if (!open) {
                        open = true;
                        cx1 = r.llx, cx2 = r.urx, cy1 = r.lly, cy2 = r.ury;
                        alignedleft = (b.kind & WF_GBOX_ALIGNED_START) != 0;
                        if ((L->level == 0 || L->level >= 4) && half_test(r)) nested = 1;
                        take(b, r, gap);
                        lastpos = b.position;
                        continue;
                    }
                    bool join = false;
                    if (!ruled) {
                        if (L->level >= 1 && L->level <= 3) {
                            nested = 1;
                        } else if (half_test(r)) {
                            nested = 1;
                            if (!(L->kind & WF_GRID_PAGE) && std::min(r.urx, cx2) >= std::max(r.llx, cx1)) join = true;
                            if (r.urx < cx1 || r.llx > cx2) nested = 0;
                        }
                    }
                    const bool lastbullet = k + 1 == e->count || !(e->boxes[k + 1].kind & WF_GBOX_AFTER_BULLET);
                    if ((b.kind & WF_GBOX_AFTER_BULLET) && lastbullet &&
                        (!joinedthis || std::abs(b.position - lastpos) == 1) &&
                        (L->level == 0 || (!ruled && !(L->kind & WF_GRID_VECTOR))))
                        join = true;
                    // the gap beside a cut column start is a gutter: a
                    // box reaches across it only by overlap
                    const double jx1 = alignedleft ? cx1 : sx1;
                    const double jx2 = (b.kind & WF_GBOX_ALIGNED_START) && r.llx >= cx2 ? cx2 : sx2;
                    if (!join) join = overlap_area(r, bas_rect{jx1, 0, jx2, 32767});
                    if (!join) continue;
                    take(b, r, gap);
                    lastpos = b.position;
                    joinedthis = pass = true;
                    turned = true;
                    break;
                }
            }
            if (turned) {
                if (ownonly ? !live_entry(e) : !open_entry(e)) own.erase(std::lower_bound(own.begin(), own.end(), i));
                step = -1;
                i -= 1;
                continue;
            }
            if ((step > 0 && i == n - 1) || (step < 0 && i == 0)) break;
            i += step;
        }
    }
    if (!open) return 0;
    *out = wf_table_column{1, nested, cx1, cy1, cx2, cy2};
    return 1;
}

void build_columns_section_in_row(wf_context *ctx, wf_table_layout *L, wf_table_section *sec, int row, int mark,
                                  const wf_table_column &first, const own_entries &own) {
    const char *tag = "wf_table_build_columns_section_in_row";
    std::vector<wf_table_column> &buf = own.cols;
    buf.assign(1, first);
    wf_table_column c;
    // every call marks at least one box, so this ends
    while (find_column_in_row(ctx, row, mark, L, &c, own)) buf.push_back(c);
    wf_table_column *cols = buf.data();
    const size_t n = buf.size();
    sort_columns(cols, n);
    block_grow(ctx, &sec->cols, &sec->colcap, zep_bas_size_add(ctx->core, sec->ncols, n, tag), "wf_table_add_column_to_section");
    std::memcpy(sec->cols + sec->ncols, cols, n * sizeof *cols);
    sec->ncols += n;
}

}  // namespace
}  // namespace wf_detail

int wf_table_find_column_in_row(wf_context *ctx, int row, int mark, wf_table_layout *L, wf_table_column *out) {
    if (row < 0 || static_cast<size_t>(row) >= L->frame.nrows) return 0;
    return find_column_in_row(ctx, row, mark, L, out, own_entries(L, L->frame.nrows));
}

void wf_table_build_columns_section_in_row(wf_context *ctx, wf_table_layout *L, wf_table_section *sec, int row,
                                           int mark, const wf_table_column &first) {
    build_columns_section_in_row(ctx, L, sec, row, mark, first, own_entries(L, L->frame.nrows));
}

int wf_table_construct_frame_sections(wf_context *ctx, wf_table_layout *L) {
    if (!L) return -1;
    wf_table_data &D = L->data;
    wf_table_frame &F = L->frame;
    // the rows come top to bottom, the reverse of this order: entries that
    // each have a box with a left edge, strictly in reverse, have that one
    // order (the comparison is then a strict weak order)
    bool reversed = D.count > 1;
    for (size_t i = 0; i < D.count && reversed; ++i) {
        const wf_table_box *b = last_unassigned(D.rows[i], true);
        reversed = b && !std::isnan(rc(b->box).llx) &&
                   (i + 1 == D.count || rows_pair_compare_XY(D.rows[i], D.rows[i + 1], ctx) > 0);
    }
    if (reversed)
        std::reverse(D.rows, D.rows + D.count);
    else
        wf_cocktail_sort(reinterpret_cast<void **>(D.rows), D.count, rows_pair_compare_XY, ctx, WF_TICK_GRID);
    const int d = ctx->opts.layoutrowhint_separation == 1 ? -2 : ctx->opts.layoutrowhint_separation == 2 ? 5 : 2;
    section_holder cur{ctx, nullptr};
    // a candidate merged into the current section leaves its record and
    // column buffer for the next row's candidate
    section_holder spare{ctx, nullptr};
    int lastrow = -1;
    const char *tag = "wf_table_merge_sections";
    wf_table_column *all = nullptr;
    size_t allcap = 0;
    bas_scope_exit freeall{[&] { block_free(ctx, all, allcap); }};
    const own_entries own(L, F.nrows);
    for (size_t r = 0; r < F.nrows; ++r) {
        wf_tick(ctx, WF_TICK_GRID);
        if (F.rows[r].y1 == F.rows[r].y2) continue;
        const int row = static_cast<int>(r);
        wf_table_column first;
        if (!find_column_in_row(ctx, row, 0, L, &first, own)) continue;
        section_holder cand{ctx, spare.s ? spare.release() : section_new(ctx, row)};
        cand.s->first = cand.s->last = row;
        cand.s->ncols = 0;
        build_columns_section_in_row(ctx, L, cand.s, row, 0, first, own);
        if (!cur.s) {
            cur.s = cand.release();
            F.maxcols = std::max(F.maxcols, static_cast<int>(std::min<size_t>(cur.s->ncols, INT32_MAX)));
            lastrow = row;
            continue;
        }
        // group the columns of both by overlapping x ranges
        const size_t na = cur.s->ncols, nb = cand.s->ncols, nall = na + nb;
        block_grow(ctx, &all, &allcap, nall, tag);
        std::memcpy(all, cur.s->cols, na * sizeof *all);
        std::memcpy(all + na, cand.s->cols, nb * sizeof *all);
        // remember which side each column came from through its span
        for (size_t i = 0; i < nall; ++i) all[i].span = i < na ? 0 : 1;
        sort_columns(all, nall);
        bool ok = true;
        size_t groups = 0;
        const bool onetwo = (na == 1 && nb == 2) || (na == 2 && nb == 1);
        for (size_t i = 0; i < nall && ok;) {
            wf_table_column g = all[i];
            size_t j = i + 1;
            for (; j < nall && all[j].x1 <= g.x2; ++j) {
                const wf_table_column &c = all[j];
                if (j == i + 1 && !onetwo && c.span != g.span) {
                    // the two must not be apart by a ruling line
                    const wf_table_column &up = g.y2 >= c.y2 ? g : c, &lo = g.y2 >= c.y2 ? c : g;
                    const bas_rect gap{std::max(g.x1, c.x1), lo.y2 - d, std::min(g.x2, c.x2), up.y1 + d};
                    if (gap.ury - gap.lly > 2 && ruled_across(ctx, gap)) {
                        ok = false;
                        break;
                    }
                }
                g.x1 = std::min(g.x1, c.x1);
                g.x2 = std::max(g.x2, c.x2);
                g.y1 = std::min(g.y1, c.y1);
                g.y2 = std::max(g.y2, c.y2);
                g.nested |= c.nested;
            }
            g.span = 1;
            all[groups++] = g;
            i = j;
        }
        if (ok && groups > std::max(na, nb)) ok = false;
        // in a table of lines, a row of two or more columns with a cell
        // across two columns of the other (a spanning header), or a line
        // across three or more (a caption or a paragraph's line above the
        // table), starts a section of its own: merged, the spanned columns
        // would become one and their cells would mix; apart, the column
        // spans give the spanning cell its width. One line across two
        // columns may be text whose line has a gap, and one across columns
        // whose rows lie as close as lines of text is a heading over
        // columns of text: those join them.
        auto spaced = [&](int at, int step) {
            const wf_frame_row &R = F.rows[at];
            for (int k = at + step; k >= 0 && static_cast<size_t>(k) < F.nrows; k += step) {
                const wf_frame_row &N = F.rows[k];
                if (N.y1 == N.y2) continue;
                return std::fabs(R.y2 - N.y2) >= 1.4 * (R.y2 - R.y1);
            }
            return false;
        };
        if (ok && groups < std::max(na, nb) && !(L->kind & (WF_GRID_PAGE | WF_GRID_VECTOR)) && L->level >= 4 &&
            (std::min(na, nb) >= 2 || (na >= 3 && spaced(lastrow, -1)) || (nb >= 3 && spaced(row, 1))))
            ok = false;
        if (ok) {
            block_grow(ctx, &cur.s->cols, &cur.s->colcap, groups, "wf_table_add_column_to_section");
            std::memcpy(cur.s->cols, all, groups * sizeof *all);
            cur.s->ncols = groups;
            F.maxcols = std::max(F.maxcols, static_cast<int>(std::min<size_t>(groups, INT32_MAX)));
            lastrow = row;
            spare.s = cand.release();
            continue;
        }
        section_close(ctx, &F, cur.s, lastrow);
        section_push(ctx, &F, cur.s);
        cur.release();
        cur.s = cand.release();
        F.maxcols = std::max(F.maxcols, static_cast<int>(std::min<size_t>(cur.s->ncols, INT32_MAX)));
        lastrow = row;
    }
    if (cur.s) {
        section_close(ctx, &F, cur.s, lastrow);
        section_push(ctx, &F, cur.s);
        cur.release();
    }
    return 0;
}

int wf_table_construct_frame(wf_context *ctx, wf_table_layout *L, int minrows, const bas_rect *area) {
    if (!L) return -1;
    bas_rect a;
    if (area) {
        a = *area;
    } else {
        const double *pb = ctx->opts.pagebox;
        a = pb[2] > pb[0] && pb[3] > pb[1] ? bas_rect{pb[0], pb[1], pb[2], pb[3]}
                                           : bas_rect{0, 0, ctx->page_width, ctx->page_height};
        if (ctx->phase == 7 && std::fabs(L->angle) >= 0.0001) {
            wf_box b = wf_get_box_from_rc(a);
            wf_rotate_box(L->page2grid, &b);
            a = wf_box_rect(b);
        } else if ((L->kind & WF_GRID_PAGE) && (L->rotflags & WF_ZONE_ROT_PAGE)) {
            // the zones of a page turned by /Rotate lie in the turned frame:
            // so must the area, or zones beyond the unturned width seed no row
            wf_box b = wf_get_box_from_rc(a);
            wf_rotate_box(ctx->rotmatrix, &b);
            a = wf_box_rect(b);
        }
    }
    const wf_box_list &incl = ctx->opts.boxes;
    if (incl.count && L->level == 0 && (L->kind & WF_GRID_PAGE)) {
        // the page grid: rows once per include box, each widened by 5
        const bool rtl = ctx->opts.bidilevel == 2 || (ctx->words.count && 2 * ctx->words.rtlcount >= ctx->words.count);
        for (size_t k = 0; k < incl.count; ++k) {
            const bas_rect &b = incl.boxes[rtl ? incl.count - 1 - k : k];
            wf_table_construct_frame_rows(ctx, L, bas_rect{b.llx - 5, b.lly - 5, b.urx + 5, b.ury + 5});
        }
    } else {
        wf_table_construct_frame_rows(ctx, L, a);
    }
    wf_table_frame &F = L->frame;
    if (F.nrows > WF_GRID_MAX_ROWS - 1 || F.nsecs > WF_GRID_MAX_SECTIONS) return 0;
    if (L->kind & WF_GRID_PAGE) return layout_analyse_frame(ctx, L);
    return table_analyse_frame(ctx, L, minrows);
}

void wf_table_update_word_cell_index(wf_context *ctx, wf_table_layout *L, int reset) {
    const int v = ctx->opts.structures;
    if (!ctx->opts.tabledetect && v != 5 && v != 6) return;
    wf_table_frame &F = L->frame;
    for (size_t s = 0; s < F.nsecs; ++s)
        for (size_t c = 0; c <= F.secs[s]->ncells; ++c) F.secs[s]->cells[c].words = 0;
    const bool vector = L->kind == WF_GRID_VECTOR;
    const int slot = word_slot(L->level);
    const bool fits = static_cast<size_t>(F.maxcols) <= WF_GRID_MAX_COLUMNS && F.nrows <= WF_GRID_MAX_ROWS;
    wf_word_list &W = ctx->words;
    for (size_t i = 0; i < W.count; ++i) {
        wf_tick(ctx, WF_TICK_GRID);
        wf_word *w = W.words[i];
        const int zone = vector ? wf_word_ext_of(w).cellids[5] : w->zone;
        if (zone - 1 != L->owner) continue;
        if (reset) {
            // this level and the ones inside it: a nested grid that is no
            // table leaves the cells of the tables around it alone
            // a word without a table position keeps none
            if (!w->ext) continue;
            wf_word_ext &e = wf_word_ext_mut(ctx, w);
            if (L->level <= WORD_CELL_LEVEL) e.index2[0] = e.index2[1] = -1;
            clear_word_cells(e.cellids, L->level);
            continue;
        }
        if (!fits) {
            if (slot >= 0 && w->ext) wf_word_ext_mut(ctx, w).cellids[slot] = 0;
            continue;
        }
        wf_box b = w->box;
        if (std::fabs(L->angle) >= 0.0001) wf_rotate_box(L->page2grid, &b);
        const bas_rect r = rc(b);
        double best = 0;
        int bs = -1, br = -1, bc = -1;
        for (size_t s = 0; s < F.nsecs; ++s) {
            const wf_table_section *S = F.secs[s];
            for (int row = S->first; row <= S->last; ++row) {
                const wf_frame_row &R = F.rows[row];
                if (R.y1 == R.y2) continue;
                const double oh = std::min(r.ury, R.y2) - std::max(r.lly, R.y1);
                if (!(oh > 0)) continue;
                for (size_t c = 0; c < S->ncols; ++c) {
                    const double ow = std::min(r.urx, S->cols[c].x2) - std::max(r.llx, S->cols[c].x1);
                    if (!(ow > 0)) continue;
                    if (v == 6 && ow < 0.8 * (r.urx - r.llx)) continue;
                    if (oh > best) {
                        best = oh;
                        bs = static_cast<int>(s), br = row, bc = static_cast<int>(c);
                    }
                }
            }
        }
        const int idx = bs >= 0 ? wf_table_pack_cell(-1, br, bc) : 0;
        // the defaults (no cell, no row or column) need no record
        if (slot >= 0 && (idx != 0 || w->ext)) wf_word_ext_mut(ctx, w).cellids[slot] = idx;
        if (L->level == 5 && (bs >= 0 || w->ext)) {
            wf_word_ext &e = wf_word_ext_mut(ctx, w);
            e.index2[0] = bs >= 0 ? br : -1;
            e.index2[1] = bs >= 0 ? bc : -1;
        }
        if (bs < 0) continue;
        wf_table_section *S = F.secs[bs];
        wf_table_cell &cell = S->cells[static_cast<size_t>(br - S->first) * S->ncols + static_cast<size_t>(bc)];
        if (!(w->flags2 & (WF_PARA_COVER | WF_PARA_COVER2))) {
            const size_t len = zep_bas_us_length(w->text);
            cell.words = static_cast<int>(std::min<size_t>(static_cast<size_t>(cell.words) + len, INT32_MAX));
        }
        if (S->cols[bc].nested) cell.kind = 1;
    }
}

void wf_table_move_table_sections(wf_context *ctx, wf_table_layout *target, wf_table_frame *source) {
    const size_t n = source->nrows;
    if (!n) return;
    wf_table_frame &T = target->frame;
    const size_t base = T.nrows;
    // rows past the limit are dropped with every section that reaches them,
    // so that each cell index still decodes to its own row
    const size_t room = base < WF_GRID_MAX_ROWS ? WF_GRID_MAX_ROWS - base : 0;
    const size_t take = std::min(n, room);
    block_grow(ctx, &T.rows, &T.rowcap, zep_bas_size_add(ctx->core, base, take + 1, "wf_table_move_table_sections"),
               "wf_table_move_table_sections");
    for (size_t i = 0; i < take; ++i) {
        T.rows[base + i] = source->rows[i];
        T.miny = std::min(T.miny, source->rows[i].y1);
        T.maxy = std::max(T.maxy, source->rows[i].y2);
    }
    T.nrows = base + take;
    block_grow(ctx, &T.secs, &T.seccap, zep_bas_size_add(ctx->core, T.nsecs, source->nsecs, "wf_table_move_table_sections"),
               "wf_table_move_table_sections");
    for (size_t s = 0; s < source->nsecs; ++s) {
        wf_table_section *S = source->secs[s];
        source->secs[s] = nullptr;
        if (static_cast<size_t>(S->last) >= take || T.nsecs >= WF_GRID_MAX_SECTIONS) {
            section_free(ctx, S);
            continue;
        }
        S->first += static_cast<int>(base);
        S->last += static_cast<int>(base);
        T.minx = std::min(T.minx, S->ncols ? S->cols[0].x1 : T.minx);
        T.maxx = std::max(T.maxx, S->ncols ? S->cols[S->ncols - 1].x2 : T.maxx);
        T.maxcols = std::max(T.maxcols, static_cast<int>(std::min<size_t>(S->ncols, INT32_MAX)));
        T.secs[T.nsecs++] = S;
    }
    source->nsecs = 0;
    wf_table_free_frame(ctx, source);
    wf_table_update_word_cell_index(ctx, target, 0);
}

namespace {
void turn_point(const bas_matrix &M, double *x, double *y) {
    double ox, oy;
    zep_bas_transform_point(&M, &ox, &oy, *x, *y);
    *x = ox;
    *y = oy;
}
void back_rotate(const wf_context *ctx, int type, wf_table_layout *L, int depth) {
    if (!(L->rotflags & type) || depth > 64) return;
    bas_matrix M;
    if (type & WF_ZONE_ROT_PAGE) {
        M = ctx->rotinv;
        L->angle = wf_angle_0_2pi(L->angle - ctx->rotate_rad);
    } else {
        // the inverse of the entity's own rotation (a rotation: its transpose)
        const bas_matrix &R = L->rot;
        M = bas_matrix{R.a, R.c, R.b, R.d, 0, 0};
        M.e = -(R.e * M.a + R.f * M.c);
        M.f = -(R.e * M.b + R.f * M.d);
    }
    wf_turn_frame(M, &L->rot);
    wf_table_frame &F = L->frame;
    for (size_t r = 0; r < F.nrows; ++r) {
        turn_point(M, &F.rows[r].x1, &F.rows[r].y1);
        turn_point(M, &F.rows[r].x2, &F.rows[r].y2);
    }
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        for (size_t c = 0; c < S->ncols; ++c) {
            turn_point(M, &S->cols[c].x1, &S->cols[c].y1);
            turn_point(M, &S->cols[c].x2, &S->cols[c].y2);
        }
        if (S->cells)
            for (size_t c = 0; c <= S->ncells; ++c) back_rotate(ctx, type, &S->cells[c].grid, depth + 1);
    }
}
}  // namespace

void wf_back_rotate_table_entity(const wf_context *ctx, int type, wf_table_layout *L) { back_rotate(ctx, type, L, 0); }
