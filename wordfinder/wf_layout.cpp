// The page layout grid: one row per zone with its box stretched by the
// row spacing, the grid engine's rows and columns over them, the zones
// assigned to the layout cells, rows of one paragraph merged and the
// layout types of cells made of single lines.
#include "wordfinder/wf_layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_combine.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_tables.h"
#include "wordfinder/wf_zones.h"


namespace wf_detail {
namespace {

constexpr int32_t IMAGE_OR_COVER = WF_ZONE_IMAGE | WF_ZONE_COVER;                         // 0x12000
constexpr int32_t COVER_OR_FIELD = WF_ZONE_COVER | WF_ZONE_FORMFIELD;                      // 0x30000
constexpr int32_t NOT_TEXT = WF_ZONE_IMAGE | WF_ZONE_COVER | WF_ZONE_FORMFIELD;             // 0x32000
constexpr double LARGE_GAP = 2147483647.0;

inline bool merged(const wf_zone *z) { return z->index < 0; }
inline bool has(const wf_zone *z, int32_t bits) { return (z->flags & bits) != 0; }
inline bool text_zone(const wf_zone *z) { return !has(z, NOT_TEXT); }

bas_rect zone_rect(const wf_zone *z) { return wf_box_rect(z->box); }

bool meets(const bas_rect &a, const bas_rect &b) {
    return std::min(a.urx, b.urx) >= std::max(a.llx, b.llx) && std::min(a.ury, b.ury) >= std::max(a.lly, b.lly);
}
bool holds(const bas_rect &out, const bas_rect &in) {
    return in.llx >= out.llx && in.urx <= out.urx && in.lly >= out.lly && in.ury <= out.ury;
}

// The zone's cell index at a grid level: the layout cell ids at levels 0
// to 2, the supertable code at level 3; null at other levels.
int *level_slot(wf_zone *z, int level) {
    if (level >= 0 && level <= 2) return &z->cellids[level];
    if (level == 3) return &z->supertable;
    return nullptr;
}
int level_value(const wf_zone *z, int level) { return level_slot(const_cast<wf_zone *>(z), level) ? *level_slot(const_cast<wf_zone *>(z), level) : 0; }

// The width of a box along its own baseline.
double box_width(const wf_box &b) { return std::hypot(b.p[3].x - b.p[0].x, b.p[3].y - b.p[0].y); }

// The nearest zones below and above every zone, with their gaps, and how
// many zones have each zone as their nearest one in either direction.
struct neighbours {
    std::vector<int> down, up, ndown, nup;
    std::vector<double> gapdown;
};

void find_neighbours(wf_context *ctx, neighbours *nb, bool upward) {
    const wf_ls_finder *f = ctx->lsf;
    const size_t n = f->nzones;
    nb->down.assign(n, -1);
    nb->gapdown.assign(n, LARGE_GAP);
    nb->ndown.assign(n, 0);
    if (upward) {
        nb->up.assign(n, -1);
        nb->nup.assign(n, 0);
    }
    if (!n) return;
    wf_get_nearest_zones(ctx, true, nb->down.data(), nb->gapdown.data());
    std::vector<double> gapup;
    if (upward) {
        gapup.assign(n, LARGE_GAP);
        wf_get_nearest_zones(ctx, false, nb->up.data(), gapup.data());
    }
    for (size_t i = 0; i < n; ++i) {
        wf_tick(ctx, WF_TICK_LAYOUT);
        if (nb->down[i] >= 0) ++nb->ndown[static_cast<size_t>(nb->down[i])];
        if (upward && nb->up[i] >= 0) ++nb->nup[static_cast<size_t>(nb->up[i])];
    }
}

// The stretch of zone i's layout cell by the layout hints.
layout_spacing zone_spacing(const wf_context *ctx, const neighbours &nb, size_t i, double h, size_t words_per_zone) {
    const wf_options &o = ctx->opts;
    const wf_ls_finder *f = ctx->lsf;
    const wf_zone *z = f->zones[i];
    const double d = has(z, IMAGE_OR_COVER) ? 2 : z->fontsize / 6;
    const double m = h <= 0 ? d : std::min(h, d);
    layout_spacing s{m, 1, 1};
    if (o.layoutrowhint == 0) {
        if (has(z, IMAGE_OR_COVER) || z->fontsize >= o.largetextsize) s.c = -d;
        return s;
    }
    // full, or conditional on a page of more than 9 words per zone
    const bool dense = o.layoutrowhint == 2 || words_per_zone > 9;
    const int sep = o.layoutrowhint_separation;
    if (sep == 1) {
        if (dense) s.c = -d;
        return s;
    }
    if (!dense || !text_zone(z)) return s;
    if (sep == 2) {
        const int j = nb.down[i];
        if (j >= 0) {
            const wf_zone *below = f->zones[j];
            if (text_zone(below) && below->first == z->last + 1) s.o = nb.down[static_cast<size_t>(j)] >= 0 ? 10 : 1;
        }
        const int k = nb.up.empty() ? -1 : nb.up[i];
        if (k >= 0) {
            const wf_zone *above = f->zones[k];
            if (text_zone(above) && above->last + 1 == z->first) s.t = nb.up[static_cast<size_t>(k)] >= 0 ? 6 : 1;
        }
    } else if (sep == 3) {
        const int j = nb.down[i];
        if (j < 0 || nb.up[static_cast<size_t>(j)] != static_cast<int>(i)) return s;
        if (nb.ndown[static_cast<size_t>(j)] != 1 || nb.nup[i] != 1) return s;
        const wf_zone *below = f->zones[j];
        wf_box a, b;
        if (!wf_normalize_box(z->box, &a)) a = z->box;
        if (!wf_normalize_box(below->box, &b)) b = below->box;
        const double k = 0.1 * std::max(box_width(a), box_width(b));
        const double n = zone_rect(z).llx - zone_rect(below).llx;
        double q = 0, v = 0;
        wf_find_linear_xy_offsets(&q, &v, a.p[3].x, a.p[3].y, z->angle, b.p[2].x, b.p[2].y);
        if (k > std::fabs(n) && ((n + 0.25 * k >= 0 && q <= 0) || (n - 0.25 * k <= 0 && q >= 0) || k > std::fabs(q))) {
            // a zone of font size 0 has no spacing to scale: it keeps o = 1
            const double r = s.c != 0 ? std::fabs((nb.gapdown[i] + 4) / s.c) : 1;
            s.o = std::isfinite(r) ? r : 1;
            s.t = 1;
        }
    }
    return s;
}

// The first zone of every frame row by the zones' cell indexes at the
// grid's level; -1 where a row has none.
std::vector<int> first_zones(const wf_context *ctx, const wf_table_layout *L) {
    std::vector<int> first(L->frame.nrows, -1);
    const wf_ls_finder *f = ctx->lsf;
    for (size_t i = 0; i < f->nzones; ++i) {
        const wf_zone *z = f->zones[i];
        const int idx = level_value(z, L->level);
        if (merged(z) || !idx) continue;
        const int row = wf_table_cell_row(idx);
        if (row >= 0 && static_cast<size_t>(row) < first.size() && first[static_cast<size_t>(row)] < 0)
            first[static_cast<size_t>(row)] = static_cast<int>(i);
    }
    return first;
}

bool joins_paragraph(const wf_zone *z) {
    return !has(z, WF_ZONE_IMAGE | WF_ZONE_FORMFIELD) && !(z->kind[0] & 3);
}

// What a frame row holds: its zones, whether all of them are upright
// single lines set on lines across the row, the spread of bottoms on one
// such line, and the bottoms of the lowest and of the highest line.
struct row_lines {
    int zones = 0;
    bool single = true;
    double spread = 0, lo = 0, hi = 0, size = 0;
};

// A zone of a row: its bottom and its x range.
struct row_zone {
    int row;
    double y, x1, x2;
    wf_zone *zone;
    bool online = false, stacked = false;
    int line = 0;
};

// A row whose bottoms spread wider than one line can still be table rows
// held together by a cell that spans them, set in the middle of its rows:
// its other zones lie on two or more lines of at least two zones each,
// further apart than lines of text, and every zone on no such line lies
// between them, alone in its column. Lines of a paragraph beside a cell
// set in the middle (a wrapped cell) are closer, or are one zone, and a
// column of text set at other heights has more than one zone in its
// column. The zones of the row come sorted by their bottoms; each gets
// its line from the top (line), a lone zone the line above it.
bool spanned_rows(row_zone *z, size_t n, row_lines *r) {
    if (n < 3) return false;
    // which zones meet another zone of the row in x
    std::vector<size_t> byx(n);
    for (size_t i = 0; i < n; ++i) byx[i] = i;
    std::sort(byx.begin(), byx.end(), [z](size_t a, size_t b) { return z[a].x1 < z[b].x1; });
    double reach = 0;
    for (size_t k = 0; k < n; ++k) {
        row_zone &c = z[byx[k]];
        c.stacked = (k > 0 && reach > c.x1) || (k + 1 < n && z[byx[k + 1]].x1 < c.x2);
        reach = k ? std::max(reach, c.x2) : c.x2;
    }
    const double tol = 0.15 * r->size;
    double lastlo = 0, lasthi = 0, spread = 0, lonelo = 0, lonehi = 0;
    int lines = 0, lone = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && z[j].y - z[i].y <= tol) ++j;
        const bool online = j - i > 1;
        for (size_t k = i; k < j; ++k) z[k].online = online;
        if (!online) {
            lonelo = lone ? std::min(lonelo, z[i].y) : z[i].y;
            lonehi = lone ? std::max(lonehi, z[i].y) : z[i].y;
            ++lone;
        } else {
            if (lines && !(z[i].y - lasthi > 1.5 * r->size)) return false;
            if (!lines) r->lo = z[i].y;
            lastlo = z[i].y;
            lasthi = z[j - 1].y;
            spread = std::max(spread, lasthi - lastlo);
            ++lines;
        }
        for (size_t k = i; k < j; ++k) z[k].line = online ? lines : -1;
        i = j;
    }
    if (lines < 2 || !lone || !(lonelo > r->lo && lonehi < lastlo)) return false;
    // a zone on no line meets no other zone of the row in x
    for (size_t i = 0; i < n; ++i)
        if (z[i].stacked && !z[i].online) return false;
    // lines counted from the top; a lone zone reads with the line above it
    int above = 1;
    for (size_t i = n; i-- > 0;) {
        if (z[i].line > 0) {
            z[i].line = lines + 1 - z[i].line;
            above = z[i].line;
        } else {
            z[i].line = above;
        }
    }
    r->hi = lasthi;
    r->spread = spread;
    return true;
}

// What every frame row holds; with mark, the zones of rows held by a
// spanning cell are given their lines, the rest none.
std::vector<row_lines> rows_of_lines(const wf_context *ctx, const wf_table_layout *L, bool mark = false) {
    std::vector<row_lines> rows(L->frame.nrows);
    std::vector<row_zone> zs;
    const wf_ls_finder *f = ctx->lsf;
    for (size_t i = 0; i < f->nzones; ++i) {
        wf_zone *z = f->zones[i];
        if (mark) z->spanline = 0;
        const int idx = level_value(z, L->level);
        if (merged(z) || !idx) continue;
        const int row = wf_table_cell_row(idx);
        if (row < 0 || static_cast<size_t>(row) >= rows.size()) continue;
        row_lines &r = rows[static_cast<size_t>(row)];
        const bas_rect b = zone_rect(z);
        r.single = r.single && z->stripcount == 1 && std::fabs(z->angle) < 0.0001 &&
                   !has(z, WF_ZONE_IMAGE | WF_ZONE_FORMFIELD);
        r.lo = r.zones ? std::min(r.lo, b.lly) : b.lly;
        r.hi = r.zones ? std::max(r.hi, b.lly) : b.lly;
        r.size = std::max(r.size, z->fontsize);
        ++r.zones;
        zs.push_back({row, b.lly, b.llx, b.urx, z});
    }
    for (row_lines &r : rows) r.spread = r.hi - r.lo;
    // rows of single lines spread wider than one line: rows held by a
    // spanning cell?
    std::sort(zs.begin(), zs.end(), [](const row_zone &a, const row_zone &b) { return a.row != b.row ? a.row < b.row : a.y < b.y; });
    for (size_t i = 0; i < zs.size();) {
        size_t j = i;
        while (j < zs.size() && zs[j].row == zs[i].row) ++j;
        row_lines &r = rows[static_cast<size_t>(zs[i].row)];
        if (r.single && r.zones >= 5 && r.spread > 0.15 * r.size) {
            r.single = spanned_rows(zs.data() + i, j - i, &r);
            if (r.single && mark)
                for (size_t k = i; k < j; ++k) zs[k].zone->spanline = zs[k].line;
        }
        i = j;
    }
    return rows;
}

// Two rows of a table whose cells are zones of one line each: both rows
// hold cells side by side on one baseline (or on lines joined by a cell
// that spans them), and the rows lie further apart than lines of text
// do. Lines of two page columns set at other heights share no baseline.
// A table's rows found so (after) take the next row on looser terms: its
// cells may sit up to a quarter of a line off one baseline, as cells set
// by their ink rather than their baseline do; a lone row so set starts no
// table.
bool table_rows(const row_lines &up, const row_lines &lo, bool after) {
    if (up.zones < 2 || lo.zones < 2 || !up.single || !lo.single) return false;
    const double fs = std::max(up.size, lo.size);
    const double tol = (after ? 0.25 : 0.15) * fs;
    if (!(fs > 0) || up.spread > tol || lo.spread > tol) return false;
    return up.lo - lo.hi > 1.5 * fs;
}

// The lower row takes in the upper one, which is left empty.
void absorb_row(wf_frame_row *up, wf_frame_row *lo) {
    lo->x1 = std::min(lo->x1, up->x1);
    lo->x2 = std::max(lo->x2, up->x2);
    lo->y1 = std::min(lo->y1, up->y1);
    lo->y2 = std::max(lo->y2, up->y2);
    up->y1 = up->y2;
}

// Rows of one section that hold lines of one paragraph become one: the
// lower row absorbs the upper when the rows are closer than the smaller
// font size. True when any row merged.
bool merge_paragraph_rows(wf_context *ctx, wf_table_layout *L) {
    wf_table_frame &F = L->frame;
    const std::vector<int> first = first_zones(ctx, L);
    const std::vector<row_lines> lines = rows_of_lines(ctx, L);
    const wf_ls_finder *f = ctx->lsf;
    bool any = false;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (S->last <= S->first) continue;
        bool intable = false;  // the pair above stayed apart as table rows
        for (int r = S->first; r < S->last; ++r) {
            wf_tick(ctx, WF_TICK_LAYOUT);
            const bool after = intable;
            intable = false;
            wf_frame_row &up = F.rows[r], &lo = F.rows[r + 1];
            if (up.kind == WF_FROW_RULED || up.y1 == up.y2 || lo.y1 == lo.y2) continue;
            const int a = first[static_cast<size_t>(r)], b = first[static_cast<size_t>(r) + 1];
            if (a < 0 || b < 0) continue;
            const wf_zone *A = f->zones[a], *B = f->zones[b];
            if (!joins_paragraph(A) || !joins_paragraph(B) || !(std::fabs(A->angle - B->angle) < 0.0001)) continue;
            const double fs = std::min(A->fontsize, B->fontsize);
            const double gap = up.y1 - lo.y2;
            if (!(fs > gap + (S->ncols >= 3 ? fs / 6 : 0))) continue;
            // sections stacked close, each with its headings over its columns
            if (wf_sep_sections_apart(ctx, bas_rect{up.x1, up.y1, up.x2, up.y2},
                                      bas_rect{lo.x1, lo.y1, lo.x2, lo.y2}))
                continue;
            if (table_rows(lines[static_cast<size_t>(r)], lines[static_cast<size_t>(r) + 1], after)) {
                intable = true;
                continue;
            }
            absorb_row(&up, &lo);
            any = true;
        }
    }
    return any;
}

// Rows of a page of columns parted only by a white band across them (the
// columns' sections happen to break at one height) become one where the
// separator record finds a gutter running down through both, with columns
// of lines beside it in each, so each column reads whole before the next.
// True when any merged.
bool merge_column_rows(wf_context *ctx, wf_table_layout *L) {
    wf_table_frame &F = L->frame;
    bool any = false;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        int p = -1;  // the nearest row above that holds something
        for (int r = S->first; r <= S->last; ++r) {
            wf_tick(ctx, WF_TICK_LAYOUT);
            wf_frame_row &lo = F.rows[r];
            if (lo.y1 == lo.y2) continue;
            if (lo.kind == WF_FROW_RULED) {
                p = -1;
                continue;
            }
            if (p >= 0) {
                wf_frame_row &up = F.rows[p];
                if (wf_sep_columns_through(ctx, bas_rect{up.x1, up.y1, up.x2, up.y2},
                                           bas_rect{lo.x1, lo.y1, lo.x2, lo.y2})) {
                    absorb_row(&up, &lo);
                    any = true;
                }
            }
            p = r;
        }
    }
    return any;
}

wf_table_layout *&layout_of(wf_context *ctx) { return wf_start_ls_finder(ctx)->layout; }

}  // namespace

wf_table_layout *page_layout(const wf_context *ctx) { return ctx->lsf ? ctx->lsf->layout : nullptr; }

int page_layout_usable(const wf_context *ctx) {
    const wf_table_layout *L = page_layout(ctx);
    return L && L->frame.istable;
}

void layout_unusable(wf_context *ctx) {
    wf_table_layout *L = page_layout(ctx);
    if (!L) return;
    L->frame.istable = 0;
    const wf_ls_finder *f = ctx->lsf;
    for (size_t i = 0; i < f->nzones; ++i) {
        wf_zone *z = f->zones[i];
        z->cellids[0] = z->cellids[1] = z->cellids[2] = 0;
        z->supertable = 0;
        z->table = -1;
        z->kind[1] = 0;
        z->spanline = 0;
    }
}

void layout_free(wf_context *ctx) noexcept {
    if (!ctx->lsf || !ctx->lsf->layout) return;
    if (ctx->pagegrid == ctx->lsf->layout) ctx->pagegrid = nullptr;
    wf_table_free_layout(ctx, ctx->lsf->layout);
    zep_bas_free(ctx->core, ctx->lsf->layout);
    ctx->lsf->layout = nullptr;
}

int layout_analyse_frame(wf_context *ctx, wf_table_layout *L) {
    const wf_options &o = ctx->opts;
    wf_table_construct_frame_sections(ctx, L);
    if (L->level == 0 || (L->level == 1 && o.layoutdetect >= 3 && L->supermark != 2)) {
        wf_update_layout_cell_index(ctx, L);
        if (o.structures != 5 && o.structures != 6 && merge_paragraph_rows(ctx, L)) wf_update_layout_cell_index(ctx, L);
        if (o.structures != 5 && o.structures != 6 && merge_column_rows(ctx, L)) wf_update_layout_cell_index(ctx, L);
        if (L->level == 0) rows_of_lines(ctx, L, true);
    }
    // supertables of the wide sections, with their zones in their cells
    if (table_page_supertables(ctx, L)) {
        for (size_t s = 0; s < L->frame.nsecs; ++s) {
            wf_table_section *S = L->frame.secs[s];
            if (S->cells && S->cells[S->ncells].kind == 2) wf_update_layout_cell_index(ctx, &S->cells[S->ncells].grid);
        }
    }
    // nested grids of the layout cells, with their zones in their cells
    const bool nested = (L->level == 0 && o.layoutdetect > 1) ||
                        (L->level == 1 && o.layoutdetect >= 3 && wf_set_zones_layout_type(ctx, L) != WF_ZONE_LAYOUT_LINES);
    if (nested) {
        table_page_nested_grids(ctx, L);
        for (size_t s = 0; s < L->frame.nsecs; ++s) {
            wf_table_section *S = L->frame.secs[s];
            for (size_t c = 0; S->cells && c < S->ncells; ++c)
                if (S->cells[c].kind == WF_CELL_NESTED && S->cells[c].grid.data.count)
                    wf_update_layout_cell_index(ctx, &S->cells[c].grid);
        }
    }
    if (L->level == 0) wf_set_zones_layout_type(ctx, L);
    int wide = 0;
    for (size_t s = 0; s < L->frame.nsecs; ++s)
        if (L->frame.secs[s]->ncols >= static_cast<size_t>(std::max(o.supertablecolumns, 0))) wide = 1;
    L->frame.istable = wide;
    return 0;
}

}  // namespace wf_detail

using namespace wf_detail;

wf_table_layout *wf_initalize_lb_layout(wf_context *ctx) {
    wf_ls_finder *f = wf_start_ls_finder(ctx);
    f->rotatedpct = 0;
    wf_table_layout *&slot = layout_of(ctx);
    if (slot) {
        wf_table_free_layout(ctx, slot);
    } else {
        slot = static_cast<wf_table_layout *>(zep_bas_calloc_impl(ctx->core, sizeof(wf_table_layout), "wf_initalize_lb_layout"));
    }
    wf_table_layout *L = slot;
    wf_table_initialize_layout(L, WF_GRID_PAGE, -1, 0);
    const double ca = std::cos(ctx->rotate_rad), sa = std::sin(ctx->rotate_rad);
    L->rot = bas_matrix{ca, sa, -sa, ca, 0, 0};
    L->angle = ctx->rotate_rad;
    if (f->nzones && (f->zones[0]->rotflags & WF_ZONE_ROT_PAGE)) L->rotflags = WF_ZONE_ROT_PAGE;

    const wf_options &o = ctx->opts;
    const bool upward = o.layoutrowhint != 0 && (o.layoutrowhint_separation == 2 || o.layoutrowhint_separation == 3);
    neighbours nb;
    find_neighbours(ctx, &nb, upward);
    // the smallest gap between a zone and its nearest zone below
    double h = LARGE_GAP;
    for (size_t i = 0; i < f->nzones; ++i) {
        const wf_zone *z = f->zones[i];
        if (merged(z) || has(z, NOT_TEXT) || nb.down[i] <= 0) continue;
        h = std::min(h, nb.gapdown[i]);
    }
    const size_t words_per_zone = f->nzones ? ctx->words.count / f->nzones : 0;
    const wf_box_list &incl = o.boxes;
    size_t fromzones = 0, rotated = 0;
    for (size_t i = 0; i < f->nzones; ++i) {
        wf_tick(ctx, WF_TICK_LAYOUT);
        const wf_zone *z = f->zones[i];
        if (merged(z)) continue;
        const bas_rect zr = zone_rect(z);
        if (has(z, WF_ZONE_IMAGE) && o.imagesinlayout != 2) {
            if (!incl.count) continue;
            size_t meeting = 0;
            for (size_t b = 0; b < incl.count; ++b)
                if (meets(incl.boxes[b], zr)) ++meeting;
            if (meeting > 1) continue;
        }
        int kind = WF_LAYOUT_TEXT;
        if (has(z, WF_ZONE_IMAGE))
            kind = WF_LAYOUT_IMAGE;
        else if (has(z, COVER_OR_FIELD))
            kind = WF_LAYOUT_COVER;
        else if (has(z, WF_ZONE_UNION2))
            kind = WF_LAYOUT_UNION;
        if (!has(z, IMAGE_OR_COVER))
            for (size_t b = 0; b < incl.count; ++b)
                ctx->include_boxes = !(meets(zr, incl.boxes[b]) && !holds(incl.boxes[b], zr));
        const layout_spacing s = zone_spacing(ctx, nb, i, h, words_per_zone);
        wf_box nbox;
        if (!wf_normalize_box(z->box, &nbox)) nbox = z->box;
        wf_box cell = nbox;
        if (kind != WF_LAYOUT_UNION) wf_expand_box_ex(nbox, &cell, &z->frame, 0, s.o * s.c, 0, s.t * s.c);
        wf_table_row *e = wf_table_new_row(ctx, kind, 1);
        bas_mem<wf_table_row> hold{ctx->core, e};
        bas_mem<wf_table_box> holdboxes{ctx->core, e->boxes};
        e->matrix = bas_matrix{z->frame.a, z->frame.b, z->frame.c, z->frame.d, 0, 0};
        e->boxes[0] = wf_table_box{kind, 0, -1, -1, 0, cell, 0};
        e->count = 1;
        wf_table_add_row(ctx, &L->data, e);
        holdboxes.release();
        hold.release();
        ++fromzones;
        if (std::fabs(z->angle) >= 0.0001) ++rotated;
    }
    f->rotatedpct = fromzones ? static_cast<int32_t>(rotated * 100 / fromzones) : 0;
    return L;
}

void wf_update_layout_cell_index(wf_context *ctx, wf_table_layout *L) {
    const wf_ls_finder *f = ctx->lsf;
    if (!f || !L || L->level < 0 || L->level > 3) return;
    wf_table_frame &F = L->frame;
    const bool fits = static_cast<size_t>(F.maxcols) <= WF_GRID_MAX_COLUMNS && F.nrows <= WF_GRID_MAX_ROWS;
    for (size_t i = 0; i < f->nzones; ++i) {
        wf_tick(ctx, WF_TICK_LAYOUT);
        wf_zone *z = f->zones[i];
        if (merged(z)) continue;
        int *slot = level_slot(z, L->level);
        // the page grid is assigned afresh each time
        if (L->level == 0) *slot = 0;
        if (!fits) continue;
        const bas_rect r = zone_rect(z);
        double best = 0;
        int bs = -1, br = -1, bc = -1;
        for (size_t s = 0; s < F.nsecs; ++s) {
            wf_table_section *S = F.secs[s];
            for (int row = S->last; row >= S->first; --row) {
                const wf_frame_row &R = F.rows[row];
                if (R.y1 == R.y2) continue;
                const double oh = std::min(r.ury, R.y2) - std::max(r.lly, R.y1);
                if (!(oh > 0)) continue;
                for (size_t c = S->ncols; c-- > 0;) {
                    const wf_table_column &C = S->cols[c];
                    if (C.nested) S->cells[static_cast<size_t>(row - S->first) * S->ncols + c].kind = WF_CELL_NESTED;
                    const double ow = std::min(r.urx, C.x2) - std::max(r.llx, C.x1);
                    if (!(oh > 2 && ow > 0) || oh * ow < best) continue;
                    best = oh * ow;
                    bs = static_cast<int>(s), br = row, bc = static_cast<int>(c);
                }
            }
        }
        if (bs < 0) continue;
        if (L->level == 3 && (!has(z, WF_ZONE_IMAGE) || ctx->opts.imagesinlayout)) {
            *slot = wf_table_pack_cell(L->owner, br, bc);
            z->table = L->owner;
        } else {
            *slot = wf_table_pack_cell(-1, br, bc);
        }
    }
}

int wf_set_zones_layout_type(wf_context *ctx, wf_table_layout *L) {
    const int t = ctx->opts.zonelayoutmode;
    const wf_ls_finder *f = ctx->lsf;
    if (t <= 0 || !f || !L || L->level < 0 || L->level > 3) return 0;
    // zones of one cell at L's level are neighbours: group them by cell
    struct member {
        int cell;
        size_t zone;
    };
    std::vector<member> m;
    for (size_t i = 0; i < f->nzones; ++i) {
        const wf_zone *z = f->zones[i];
        const int idx = level_value(z, L->level);
        if (merged(z) || !idx || has(z, WF_ZONE_IMAGE | WF_ZONE_FORMFIELD)) continue;
        m.push_back(member{idx, i});
    }
    std::stable_sort(m.begin(), m.end(), [](const member &a, const member &b) { return a.cell < b.cell; });
    int result = 0;
    for (size_t a = 0; a < m.size();) {
        wf_tick(ctx, WF_TICK_LAYOUT);
        size_t b = a;
        size_t count = 0, veto = 0;
        for (; b < m.size() && m[b].cell == m[a].cell; ++b) {
            const wf_zone *z = f->zones[m[b].zone];
            if (z->stripcount <= 1 && !has(z, WF_ZONE_WIDENED))
                ++count;
            else
                ++veto;
        }
        // some single-line zone i of the cell sees more than t others that
        // count and none that vetoes
        bool mark = false;
        for (size_t k = a; k < b && !mark; ++k) {
            const wf_zone *z = f->zones[m[k].zone];
            if (z->stripcount > 1) continue;
            const bool self_counts = !has(z, WF_ZONE_WIDENED);
            const size_t others = count - (self_counts ? 1 : 0), vetoes = veto - (self_counts ? 0 : 1);
            mark = others > static_cast<size_t>(t) && vetoes == 0;
        }
        if (mark) {
            for (size_t k = a; k < b; ++k) f->zones[m[k].zone]->kind[1] = WF_ZONE_LAYOUT_LINES;
            result = WF_ZONE_LAYOUT_LINES;
        }
        a = b;
    }
    return result;
}
