// Vector tables: union zones and their grids.
#include "wordfinder/wf_vtables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

constexpr bas_matrix IDENTITY{1, 0, 0, 1, 0, 0};

bool zone_member(const wf_zone &z, const bas_rect &u) {
    if (z.index < 0 || (z.flags & (WF_ZONE_IMAGE | WF_ZONE_FORMFIELD))) return false;
    const bas_rect r = wf_box_rect(z.box);
    if (r.llx >= u.llx && r.urx <= u.urx && r.lly >= u.lly && r.ury <= u.ury) return true;
    const double ow = std::min(r.urx, u.urx) - std::max(r.llx, u.llx);
    const double oh = std::min(r.ury, u.ury) - std::max(r.lly, u.lly);
    const double area = (r.urx - r.llx) * (r.ury - r.lly);
    return ow > 0 && oh > 0 && area > 0 && ow * oh >= 0.5 * area;
}

struct member {
    wf_zone *zone;
    wf_box box;
};

// The union grid's entries: the cells belong to the grid, a member's lines
// to the member; only the first are freed here.
void free_entries(wf_context *ctx, wf_table_data *data) noexcept {
    for (size_t i = 0; i < data->count; ++i) {
        wf_table_row *e = data->rows[i];
        if (!e || e->kind != WF_VTABLE_CELL || e->shared) continue;
        zep_bas_free(ctx->core, e->boxes);
        zep_bas_free(ctx->core, e);
    }
    wf_table_free_data(ctx, data, 1);
}

std::vector<vect_union_cells> copy_cells(bas_vtr *v) {
    std::vector<vect_union_cells> out(static_cast<size_t>(zep_bas_vtr_size(v)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = zep_bas_vtr_at(v, vect_union_cells, static_cast<int>(i));
    return out;
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

void wf_fill_vector_union_tabledata(wf_context *ctx, const vect_union_cells *cells, size_t count,
                                    wf_table_data *entries, double u, const bas_matrix &matrix) {
    const bool skip_empty = ctx->opts.structures >= WF_VLEVEL_VECTORONLY;
    for (size_t i = 0; i < count; ++i) {
        const vect_union_cells &c = cells[i];
        if (skip_empty && (std::fabs(c.x2 - c.x1) < 0.0001 || std::fabs(c.y2 - c.y1) < 0.0001)) continue;
        wf_table_row *e = wf_table_new_row(ctx, WF_VTABLE_CELL, 1);
        e->matrix = matrix;
        // a cell narrower or lower than 2u turns inside out, as it is
        const bas_rect r{c.x1 + u, c.y1 + u, c.x2 - u, c.y2 - u};
        e->boxes[0] = wf_table_box{WF_VTABLE_CELL, 0, -1, -1, 0,
                                   wf_box{{{r.llx, r.lly}, {r.llx, r.ury}, {r.urx, r.ury}, {r.urx, r.lly}}}, 0};
        e->count = 1;
        wf_table_add_row(ctx, entries, e);
    }
}

void wf_acquare_vector_union_zones(wf_context *ctx) {
    const int lvl = ctx->opts.structures;
    bas_vtr *unions = wf_vector_unions(ctx);
    wf_ls_finder *lsf = ctx->lsf;
    if (lvl < WF_VLEVEL_TABLES || !unions || !lsf || !lsf->nzones) return;
    const double u = lvl >= WF_VLEVEL_VECTORONLY ? 2 : 0;
    std::vector<member> members;
    for (int n = 0; n < zep_bas_vtr_size(unions); ++n) {
        wf_tick(ctx, WF_TICK_RULINGS);
        vect_union &un = zep_bas_vtr_at(unions, vect_union, n);
        if (un.kind != WF_UNION_TABLE || !un.cells || !zep_bas_vtr_size(un.cells)) continue;
        const bas_rect ubox{un.x1, un.y1, un.x2, un.y2};
        members.clear();
        const size_t before = lsf->nzones;
        for (size_t i = 0; i < before; ++i) {
            wf_zone *z = lsf->zones[i];
            if (z && zone_member(*z, ubox)) members.push_back(member{z, z->box});
        }
        if (members.empty()) continue;
        wf_zone t = wf_zone_template();
        t.flags = WF_ZONE_UNION2;
        t.box = t.box2 = wf_box{{{un.x1, un.y1}, {un.x1, un.y2}, {un.x2, un.y2}, {un.x2, un.y1}}};
        t.rotflags = members[0].zone->rotflags;
        wf_zone *uz = wf_add_zone(ctx, t);
        const int uid = uz->index;
        uz->tab.kind = WF_GRID_VECTOR;
        uz->tab.level = 5;
        uz->tab.owner = uid;
        uz->tab.rotflags = uz->rotflags;
        uz->tab.rot = uz->tab.page2grid = IDENTITY;
        for (member &m : members) {
            wf_zone *z = m.zone;
            uz->fontsize = std::max(uz->fontsize, z->fontsize);
            wf_update_word_vect_zone_index(ctx, z->index, uid);
            z->uniontag = un.id;
            // at level tables the member's lines join the cells (the
            // member keeps them)
            if (lvl == WF_VLEVEL_TABLES)
                for (size_t k = 0; k < z->tab.data.count; ++k)
                    if (wf_table_row *e = z->tab.data.rows[k]) {
                        const int keep = e->index;
                        wf_table_add_row(ctx, &uz->tab.data, e);
                        e->index = keep;
                    }
        }
        bas_scope_exit release{[&]() noexcept { free_entries(ctx, &uz->tab.data); }};
        // the vector's chunks are not one array
        const std::vector<vect_union_cells> cells = copy_cells(un.cells);
        wf_fill_vector_union_tabledata(ctx, cells.data(), cells.size(), &uz->tab.data, u, IDENTITY);
        wf_table_construct_frame(ctx, &uz->tab, 1, nullptr);
        if (uz->tab.frame.istable) {
            for (member &m : members) {
                wf_update_word_zone_index(ctx, m.zone->index, uid);
                m.zone->index = -1;
            }
            if (lvl >= WF_VLEVEL_VECTORONLY) {
                if (un.subcells && zep_bas_vtr_size(un.subcells)) {
                    const std::vector<vect_union_cells> subs = copy_cells(un.subcells);
                    wf_fill_vector_union_subtabledata(ctx, &uz->tab, 2, subs.data(), subs.size(), u, IDENTITY);
                }
                std::vector<colspanruler> rulers;
                wf_vector_acquire_colspan_array(ctx, &uz->tab, &rulers, u);
                wf_vector_calculate_cell_colspan(ctx, &uz->tab, rulers, u);
            }
            continue;
        }
        // no table: the members are as they were
        for (member &m : members) {
            wf_zone *z = m.zone;
            for (size_t k = 0; k < z->tab.data.count; ++k)
                if (wf_table_row *e = z->tab.data.rows[k])
                    for (size_t b = 0; b < e->count; ++b) e->boxes[b].row = -1;
            for (size_t w = 0; w < ctx->words.count; ++w) {
                wf_word *wd = ctx->words.words[w];
                if (wd->zone != z->index + 1) continue;
                wd->index2[0] = wd->index2[1] = -1;
                wd->cellids[4] = 0;
            }
            z->box = m.box;
            z->uniontag = -1;
        }
        un.kind = WF_UNION_SMALL;
        uz->index = -1;
    }
}

int compare_colspanruler(const colspanruler &a, const colspanruler &b) {
    const bool ab = a.x1 <= b.x1 && a.x2 >= b.x2, ba = b.x1 <= a.x1 && b.x2 >= a.x2;
    if (ab || ba) return 0;
    if (a.count != b.count) return a.count < b.count ? -1 : 1;
    return vect_pos_xy_compare(a.x1, b.x1);
}

namespace wf_detail {
namespace {

// Bounds of the ruler list: overlaps are split into rulers of their own,
// at most this deep and this many.
constexpr int RULER_DEPTH = 16;
constexpr size_t RULER_CAP = 1 << 16;

void append_ruler(wf_context *ctx, std::vector<colspanruler> *rulers, colspanruler r, double u, int depth) {
    if (depth > RULER_DEPTH || rulers->size() >= RULER_CAP) return;
    for (const colspanruler &e : *rulers)
        if (e.x1 == r.x1 && e.x2 == r.x2) return;
    bool add = true;
    std::vector<colspanruler> split;
    for (size_t i = 0; i < rulers->size(); ++i) {
        if ((i & 1023) == 1023) wf_tick(ctx, WF_TICK_RULINGS);
        colspanruler &e = (*rulers)[i];
        const double ov = std::min(e.x2, r.x2) - std::max(e.x1, r.x1);
        if (!(ov > 0)) continue;
        if (e.x1 <= r.x1 && e.x2 >= r.x2) {
            ++e.count;
        } else if (r.x1 <= e.x1 && r.x2 >= e.x2) {
            add = false;
        } else if (ov >= 2 * u) {
            ++e.count;
            ++r.count;
            split.push_back(colspanruler{0, std::max(e.x1, r.x1), 0, std::min(e.x2, r.x2), 5});
            add = false;
        }
    }
    if (add) rulers->push_back(r);
    for (const colspanruler &o : split) append_ruler(ctx, rulers, o, u, depth + 1);
}

void acquire_rulers(wf_context *ctx, const wf_table_layout *L, std::vector<colspanruler> *rulers, double u, int depth) {
    if (depth > 4) return;
    const wf_table_frame &F = L->frame;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (!S) continue;
        for (size_t c = 0; c < S->ncols; ++c) {
            const wf_table_column &col = S->cols[c];
            if (col.x2 - col.x1 < 2 * u) continue;
            wf_vector_append_colspan_array(ctx, rulers, col.x1 + u, col.x2 - u, u);
        }
        if (S->cells)
            for (size_t k = 0; k < S->ncells; ++k)
                if (S->cells[k].grid.frame.nsecs) acquire_rulers(ctx, &S->cells[k].grid, rulers, u, depth + 1);
    }
}

int cell_span(const wf_table_cell &cell, const wf_table_column &col, const std::vector<colspanruler> &rulers, double u,
              int depth) {
    const wf_table_frame &G = cell.grid.frame;
    if (G.nsecs && depth < 4) {
        // the span of the last cell of the nested table
        const wf_table_section *S = G.secs[G.nsecs - 1];
        if (S && S->ncells && S->ncols)
            return cell_span(S->cells[S->ncells - 1], S->cols[S->ncols - 1], rulers, u, depth + 1);
    }
    int span = 0;
    for (const colspanruler &r : rulers) {
        if (r.count > 0) break;
        if (std::min(r.x2, col.x2 - u) - std::max(r.x1, col.x1 + u) > 0) ++span;
    }
    return span;
}

}  // namespace
}  // namespace wf_detail

void wf_vector_append_colspan_array(wf_context *ctx, std::vector<colspanruler> *rulers, double x1, double x2, double u) {
    if (!(x2 > x1)) return;
    wf_detail::append_ruler(ctx, rulers, colspanruler{0, x1, 0, x2, 5}, u, 0);
}

void wf_vector_acquire_colspan_array(wf_context *ctx, const wf_table_layout *L, std::vector<colspanruler> *rulers,
                                     double u) {
    wf_detail::acquire_rulers(ctx, L, rulers, u, 0);
    // merge-based: rulers that hold each other compare equal
    std::stable_sort(rulers->begin(), rulers->end(),
                     [](const colspanruler &a, const colspanruler &b) { return compare_colspanruler(a, b) < 0; });
}

void wf_vector_calculate_cell_colspan(wf_context *ctx, wf_table_layout *L, const std::vector<colspanruler> &rulers,
                                      double u) {
    wf_table_frame &F = L->frame;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (!S || !S->cells || !S->ncols) continue;
        wf_tick(ctx, WF_TICK_RULINGS);
        for (size_t k = 0; k < S->ncells; ++k)
            S->cells[k].colspan = wf_detail::cell_span(S->cells[k], S->cols[k % S->ncols], rulers, u, 0);
    }
}

bool wf_vector_table_shortcut(const wf_context *ctx, const wf_table_layout *L) {
    return ctx->opts.structures == WF_VLEVEL_ITERATIVE && L->kind == WF_GRID_VECTOR && L->level > 4;
}

size_t wf_vector_layout_boxes(const wf_context *ctx, void (*emit)(void *user, const bas_rect &cell), void *user) {
    bas_vtr *boxes = wf_vector_boxes(ctx);
    bas_vtr *unions = wf_vector_unions(ctx);
    if (!boxes) return 0;
    // union ids of table unions
    std::vector<int> tables;
    for (int i = 0; unions && i < zep_bas_vtr_size(unions); ++i) {
        const vect_union &u = zep_bas_vtr_at(unions, vect_union, i);
        if (u.kind == WF_UNION_TABLE) tables.push_back(u.id);
    }
    size_t n = 0;
    for (int i = 0; i < zep_bas_vtr_size(boxes); ++i) {
        const vect_object &b = zep_bas_vtr_at(boxes, vect_object, i);
        if (b.unionid >= 0 && std::binary_search(tables.begin(), tables.end(), b.unionid)) continue;
        emit(user, bas_rect{b.x1 + 2, b.y1 + 2, b.x2 - 2, b.y2 - 2});
        ++n;
    }
    return n;
}

void wf_fill_vector_union_subtabledata(wf_context *ctx, wf_table_layout *L, int depth, const vect_union_cells *subcells,
                                       size_t count, double u, const bas_matrix &matrix) {
    if (depth > 5 || !subcells || !count) return;
    wf_table_frame &F = L->frame;
    std::vector<vect_union_cells> in;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (!S || !S->cells || !S->ncols) continue;
        for (int row = S->last; row >= S->first; --row) {
            if (row < 0 || static_cast<size_t>(row) >= F.nrows) continue;
            const wf_frame_row &R = F.rows[row];
            if (R.y1 == R.y2) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_tick(ctx, WF_TICK_RULINGS);
                wf_table_column &col = S->cols[c];
                const bas_rect cell{col.x1 - u, R.y1 - u, col.x2 + u, R.y2 + u};
                in.clear();
                for (size_t k = 0; k < count; ++k) {
                    const vect_union_cells &sc = subcells[k];
                    if (sc.x1 >= cell.llx && sc.x2 <= cell.urx && sc.y1 >= cell.lly && sc.y2 <= cell.ury) in.push_back(sc);
                }
                // only the sub-cells that hold no other
                std::vector<vect_union_cells> leaves;
                for (size_t a = 0; a < in.size(); ++a) {
                    bool holds = false;
                    for (size_t b = 0; b < in.size() && !holds; ++b)
                        holds = a != b && in[a].x1 <= in[b].x1 && in[a].y1 <= in[b].y1 && in[a].x2 >= in[b].x2 &&
                                in[a].y2 >= in[b].y2 &&
                                !(in[a].x1 == in[b].x1 && in[a].y1 == in[b].y1 && in[a].x2 == in[b].x2 && in[a].y2 == in[b].y2);
                    if (!holds) leaves.push_back(in[a]);
                }
                if (leaves.size() < 2) continue;
                const size_t idx = static_cast<size_t>(row - S->first) * S->ncols + c;
                if (idx >= S->ncells) continue;
                wf_table_cell &tc = S->cells[idx];
                col.nested = 1;
                tc.kind = 1;
                wf_table_layout &G = tc.grid;
                wf_table_free_layout(ctx, &G);
                wf_table_initialize_layout(&G, WF_GRID_VECTOR, L->owner, depth + 4);
                G.supermark = 1;
                G.rotflags = L->rotflags;
                bas_scope_exit release{[&]() noexcept { free_entries(ctx, &G.data); }};
                wf_fill_vector_union_tabledata(ctx, leaves.data(), leaves.size(), &G.data, u, matrix);
                wf_table_construct_frame(ctx, &G, 0, nullptr);
                if (G.frame.istable && depth <= 4)
                    wf_fill_vector_union_subtabledata(ctx, &G, depth + 1, subcells, count, u, matrix);
            }
        }
    }
}
