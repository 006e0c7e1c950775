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

// Turns the vector unions marked as tables into zones with a grid of their own and measures the
// column and row spans of the grid's cells. wf_acquare_vector_union_zones drives the work: it
// collects the text zones a union covers, fills a new zone's grid with the union's cells and has
// the frame built. If the frame is a table the members are retired, otherwise they are put back as
// they were. From level WF_VLEVEL_VECTORONLY on, nested grids are built first, then row spans,
// then column rulers, then column spans, since both span steps read the nested frames. The inset u
// links the steps: filling shrinks cells by it, and later steps widen edges by it again.
constexpr bas_matrix IDENTITY{1, 0, 0, 1, 0, 0};

// A zone belongs to the union when it lies wholly inside or when at least half of its own area
// does. A 10 by 10 zone with 5 of its width inside gives 50 >= 0.5 * 100 and counts. A zone
// without area can pass just by lying inside. The index test keeps out zones already taken by an
// earlier table, which carry index -1.
bool zone_member(const wf_zone &z, const bas_rect &u) {
    if (z.index < 0 || (z.flags & (WF_ZONE_IMAGE | WF_ZONE_FORMFIELD))) return false;
    const bas_rect r = wf_box_rect(z.box);
    if (r.llx >= u.llx && r.urx <= u.urx && r.lly >= u.lly && r.ury <= u.ury) return true;
    const double ow = std::min(r.urx, u.urx) - std::max(r.llx, u.llx);
    const double oh = std::min(r.ury, u.ury) - std::max(r.lly, u.lly);
    const double area = (r.urx - r.llx) * (r.ury - r.lly);
    return ow > 0 && oh > 0 && area > 0 && ow * oh >= 0.5 * area;
}

// The box is copied before the union zone is made, so that the zone gets it back when the grid
// turns out to be no table.
struct member {
    wf_zone *zone;
    wf_box box;
};

// The union grid's entries: the cells belong to the grid, a member's lines
// to the member; only the first are freed here.
void free_entries(wf_context *ctx, wf_table_data *data) noexcept {
    // An entry borrowed from a member zone has another kind or is shared, and stays alive because
    // the member's own list still points to it. Runs from a scope exit, hence noexcept.
    for (size_t i = 0; i < data->count; ++i) {
        wf_table_row *e = data->rows[i];
        if (!e || e->kind != WF_VTABLE_CELL || e->shared) continue;
        zep_bas_free(ctx->core, e->boxes);
        zep_bas_free(ctx->core, e);
    }
    wf_table_free_data(ctx, data, 1);
}

// Reads the elements one by one so that the callers get one contiguous array to pass as pointer
// and count.
std::vector<vect_union_cells> copy_cells(bas_vtr *v) {
    std::vector<vect_union_cells> out(static_cast<size_t>(zep_bas_vtr_size(v)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = zep_bas_vtr_at(v, vect_union_cells, static_cast<int>(i));
    return out;
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

// Each cell becomes an entry with a single box, inset by u on all four sides. With u 2, a cell
// from 10 to 50 is stored as 12 to 48, and one from 10 to 13 as 12 to 11. The entries are
// allocated here and stay with the data until free_entries runs.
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
    // At level WF_VLEVEL_TABLES cells keep their drawn size. The same u must go to filling,
    // nesting and both span steps, because they add and subtract it against each other.
    const double u = lvl >= WF_VLEVEL_VECTORONLY ? 2 : 0;
    std::vector<member> members;
    for (int n = 0; n < zep_bas_vtr_size(unions); ++n) {
        wf_tick(ctx, WF_TICK_RULINGS);
        vect_union &un = zep_bas_vtr_at(unions, vect_union, n);
        if (un.kind != WF_UNION_TABLE || !un.cells || !zep_bas_vtr_size(un.cells)) continue;
        const bas_rect ubox{un.x1, un.y1, un.x2, un.y2};
        members.clear();
        // Read anew for each union, so the zone of an earlier table union can itself become a
        // member of a later one. Zones added in this round are not looked at.
        const size_t before = lsf->nzones;
        for (size_t i = 0; i < before; ++i) {
            wf_zone *z = lsf->zones[i];
            if (z && zone_member(*z, ubox)) members.push_back(member{z, z->box});
        }
        // Nothing has been changed yet, so a union without text zones stays a table union but gets
        // no zone.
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
        // The members are tagged with the union while it is still undecided. What is written here
        // to their words and tags has to be taken back below when the frame is no table.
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
                        // The entry now sits in two lists, and its index must go on describing its
                        // place in the member's own list.
                        const int keep = e->index;
                        wf_table_add_row(ctx, &uz->tab.data, e);
                        e->index = keep;
                    }
        }
        // Frees the entries on each way out of this round, the continue and an exception included.
        // It stands before the filling so that a half-filled list is released too. The frame
        // outlives the entries.
        bas_scope_exit release{[&]() noexcept { free_entries(ctx, &uz->tab.data); }};
        // the vector's chunks are not one array
        const std::vector<vect_union_cells> cells = copy_cells(un.cells);
        wf_fill_vector_union_tabledata(ctx, cells.data(), cells.size(), &uz->tab.data, u, IDENTITY);
        wf_table_construct_frame(ctx, &uz->tab, 1, nullptr);
        // The words move to the union zone while the member's index is still valid; setting it to
        // -1 first would lose the key they are found by. The -1 then keeps the zone from joining a
        // later union.
        if (uz->tab.frame.istable) {
            for (member &m : members) {
                wf_update_word_zone_index(ctx, m.zone->index, uid);
                m.zone->index = -1;
            }
            if (lvl >= WF_VLEVEL_VECTORONLY) {
                if (un.subcells && zep_bas_vtr_size(un.subcells)) {
                    const std::vector<vect_union_cells> subs = copy_cells(un.subcells);
                    wf_fill_vector_union_subtabledata(ctx, &uz->tab, 2, subs.data(), subs.size(), u, IDENTITY);
                    wf_vector_calculate_rowspans(ctx, &uz->tab, u);
                }
                // Taken after the nested grids exist, since their columns add rulers too.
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
            // Words store their zone as index + 1. They still carry the member's number here
            // because the move to the union zone happens in the table case. Words without an
            // extension hold no cell marks to reset.
            for (size_t w = 0; w < ctx->words.count; ++w) {
                wf_word *wd = ctx->words.words[w];
                if (wd->zone != z->index + 1 || !wd->ext) continue;
                wf_word_ext &e = wf_word_ext_mut(ctx, wd);
                e.index2[0] = e.index2[1] = -1;
                wf_detail::clear_word_cells(e.cellids, wf_detail::WORD_CELL_LEVEL);
            }
            z->box = m.box;
            z->uniontag = -1;
        }
        // The union stops counting as a table, so wf_vector_layout_boxes hands out its boxes like
        // those outside table unions. The zone made for it stays in the list but is retired by
        // index -1.
        un.kind = WF_UNION_SMALL;
        uz->index = -1;
    }
}

// Rulers of which one holds the other rank equal whatever their counts: 0 to 100 against 20 to 40
// gives 0. Otherwise the lower count comes first, then the left edge, where edges less than 1
// apart are equal.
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
    // Past either bound the ruler is dropped without notice, and spans are measured with the
    // rulers there are.
    if (depth > RULER_DEPTH || rulers->size() >= RULER_CAP) return;
    // An exact duplicate changes nothing, not even a count, so equal columns in several sections
    // do not add up.
    for (const colspanruler &e : *rulers)
        if (e.x1 == r.x1 && e.x2 == r.x2) return;
    bool add = true;
    std::vector<colspanruler> split;
    for (size_t i = 0; i < rulers->size(); ++i) {
        if ((i & 1023) == 1023) wf_tick(ctx, WF_TICK_RULINGS);
        colspanruler &e = (*rulers)[i];
        const double ov = std::min(e.x2, r.x2) - std::max(e.x1, r.x1);
        if (!(ov > 0)) continue;
        // The list keeps the finer division. An existing ruler that holds the new one is counted
        // as divided, while a new one that holds an existing one is not added. With 12 to 48 and
        // 52 to 98 in the list, 12 to 98 is left out.
        if (e.x1 <= r.x1 && e.x2 >= r.x2) {
            ++e.count;
        } else if (r.x1 <= e.x1 && r.x2 >= e.x2) {
            add = false;
        } else if (ov >= 2 * u) {
            // A partial overlap of at least 2u becomes a ruler of its own in place of the new one.
            // With u 2, 30 to 90 against 0 to 50 leaves 30 to 50 to append. A smaller overlap is
            // ignored and both stand side by side.
            ++e.count;
            ++r.count;
            split.push_back(colspanruler{0, std::max(e.x1, r.x1), 0, std::min(e.x2, r.x2), 5});
            add = false;
        }
    }
    if (add) rulers->push_back(r);
    // Appended after the loop because growing the list inside it would invalidate the reference to
    // the current ruler.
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
            // A column this narrow would leave no width after the inset. One of exactly 2u passes
            // here and is turned away by the append, which wants x2 above x1.
            if (col.x2 - col.x1 < 2 * u) continue;
            wf_vector_append_colspan_array(ctx, rulers, col.x1 + u, col.x2 - u, u);
        }
        if (S->cells)
            for (size_t k = 0; k < S->ncells; ++k)
                if (S->cells[k].grid.frame.nsecs) acquire_rulers(ctx, &S->cells[k].grid, rulers, u, depth + 1);
    }
}

// Counts the rulers that overlap the column inset by u, up to the first one with a count above 0.
// With u 2 and uncounted rulers 12 to 48 and 52 to 98, a column from 10 to 100 gives 2. Touching
// edges do not count, and a column that meets no ruler gets 0.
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
    // Written as a negation so that an edge that is not a number is turned away as well as an
    // empty or reversed range.
    if (!(x2 > x1)) return;
    wf_detail::append_ruler(ctx, rulers, colspanruler{0, x1, 0, x2, 5}, u, 0);
}

void wf_vector_acquire_colspan_array(wf_context *ctx, const wf_table_layout *L, std::vector<colspanruler> *rulers,
                                     double u) {
    // Sorting has to wait until all rulers are in, because each append can still raise the counts
    // that the order depends on.
    wf_detail::acquire_rulers(ctx, L, rulers, u, 0);
    // merge-based: rulers that hold each other compare equal
    std::stable_sort(rulers->begin(), rulers->end(),
                     [](const colspanruler &a, const colspanruler &b) { return compare_colspanruler(a, b) < 0; });
}

namespace wf_detail {
namespace {

// The cells of a table and, down to level 9, of the tables in its cells:
// all measured against the rulers of the whole table, which the node
// hierarchy shows as one grid.
void cell_spans(wf_context *ctx, wf_table_layout *L, const std::vector<colspanruler> &rulers, double u, int depth) {
    wf_table_frame &F = L->frame;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (!S || !S->cells || !S->ncols) continue;
        wf_tick(ctx, WF_TICK_RULINGS);
        for (size_t k = 0; k < S->ncells; ++k) {
            wf_table_cell &cell = S->cells[k];
            // Cells are stored row by row, so the remainder by the column count gives the cell's
            // column.
            cell.colspan = cell_span(cell, S->cols[k % S->ncols], rulers, u, 0);
            if (depth < 4 && cell.grid.frame.istable && cell.grid.frame.nsecs)
                cell_spans(ctx, &cell.grid, rulers, u, depth + 1);
        }
    }
}

}  // namespace
}  // namespace wf_detail

void wf_vector_calculate_cell_colspan(wf_context *ctx, wf_table_layout *L, const std::vector<colspanruler> &rulers,
                                      double u) {
    wf_detail::cell_spans(ctx, L, rulers, u, 0);
}

namespace wf_detail {
namespace {

// Nested vector tables run from level 6 to 9.
constexpr int SPAN_DEPTH = 4;

bool holds_table(const wf_table_cell &c) { return c.grid.frame.istable && c.grid.frame.nsecs; }

// Exact comparison: a row counts as empty when its two edges are the same number, however thin
// other rows are.
bool empty_row(const wf_frame_row &R) { return R.y1 == R.y2; }

// The cell of row r and column c of a section, null when outside it.
wf_table_cell *cell_at(const wf_table_section *S, int r, size_t c) {
    if (!S || !S->cells || r < S->first || r > S->last || c >= S->ncols) return nullptr;
    // With 3 columns and first row 2, row 3 and column 1 give index 4. The row is checked against
    // first before the cast, since a negative difference would become a huge index.
    const size_t k = static_cast<size_t>(r - S->first) * S->ncols + c;
    return k < S->ncells ? &S->cells[k] : nullptr;
}

// The rows' edges of the cell's table and its nested tables, unsorted.
void gather_positions(wf_context *ctx, const wf_table_cell &cell, wf_vect_subpos *pos, double u, int depth) {
    if (depth > SPAN_DEPTH || !holds_table(cell)) return;
    const wf_table_frame &F = cell.grid.frame;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (!S) continue;
        for (int r = S->first; r <= S->last; ++r) {
            if (r < 0 || static_cast<size_t>(r) >= F.nrows || empty_row(F.rows[r])) continue;
            wf_tick(ctx, WF_TICK_RULINGS);
            // Widened by u, the opposite of the inset used when filling: with u 2 a row from 102
            // to 118 gives 100 and 120. Rows of outer and nested tables thus meet at the same
            // positions.
            pos->push_back(F.rows[r].y1 - u);
            pos->push_back(F.rows[r].y2 + u);
            for (size_t c = 0; c < S->ncols; ++c)
                if (const wf_table_cell *sub = cell_at(S, r, c)) gather_positions(ctx, *sub, pos, u, depth + 1);
        }
    }
}

// Highest first; a value equal to one kept before it (integer part of the
// difference 0) is dropped. Values that are no numbers are dropped too.
void settle_positions(wf_vect_subpos *pos) {
    // Must come before the sort, whose order breaks down on values that are not numbers.
    pos->erase(std::remove_if(pos->begin(), pos->end(), [](double y) { return !std::isfinite(y); }), pos->end());
    std::sort(pos->begin(), pos->end(), [](double a, double b) { return a > b; });
    size_t n = 0;
    // Compared with the last value kept, not with the neighbour, so close values cannot chain
    // together: of 120, 119.4 and 118.8 the middle one goes and 118.8 stays, being 1.2 below 120.
    for (size_t i = 0; i < pos->size(); ++i)
        if (!n || vect_pos_xy_compare((*pos)[n - 1], (*pos)[i]) != 0) (*pos)[n++] = (*pos)[i];
    pos->resize(n);
}

// The index of the position equal to y, -1 when none is.
int position_of(const wf_vect_subpos &pos, double y) {
    // In the descending list this finds the first value not above y. For 120, 100, 80 and y 100.4
    // that is 100, at index 1. The value before it is tried too, since it may be the nearer one.
    const auto it = std::lower_bound(pos.begin(), pos.end(), y, [](double a, double v) { return a > v; });
    // equal values lie within 1 of y: the two neighbours of its place
    int best = -1;
    // Larger than the distance of any equal value, so the first match is taken and a nearer one
    // replaces it.
    double gap = 2;
    for (auto k = it == pos.begin() ? it : it - 1; k != pos.end() && k <= it; ++k)
        if (vect_pos_xy_compare(*k, y) == 0 && std::fabs(*k - y) < gap) {
            gap = std::fabs(*k - y);
            best = static_cast<int>(std::min<ptrdiff_t>(k - pos.begin(), INT32_MAX));
        }
    return best;
}

// Sets position and span of the nested cells and returns the largest span found in any one of
// them, not a sum over rows. Gives -1 for a cell without a table and 0 below the depth limit.
int rowspan_for_row(wf_context *ctx, wf_table_cell &cell, const wf_vect_subpos &pos, double u, int depth) {
    if (!holds_table(cell)) return -1;
    if (depth > SPAN_DEPTH) return 0;
    wf_table_frame &F = cell.grid.frame;
    int best = 0;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (!S) continue;
        for (int r = S->first; r <= S->last; ++r) {
            if (r < 0 || static_cast<size_t>(r) >= F.nrows || empty_row(F.rows[r])) continue;
            wf_tick(ctx, WF_TICK_RULINGS);
            // The list runs from top to bottom, so the lower edge has the larger index. With
            // positions 120, 110, 100, a row from 100 to 110 gives q 2 and h 1: row position 2,
            // counted from 1, and span 1.
            const int q = position_of(pos, F.rows[r].y1 - u), h = position_of(pos, F.rows[r].y2 + u);
            // A row whose edges are not in the list leaves its cells' values as they were.
            if (q < 0 || h < 0) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_table_cell *sub = cell_at(S, r, c);
                if (!sub) continue;
                sub->rowpos = h + 1;
                sub->rowspan = holds_table(*sub) ? rowspan_for_row(ctx, *sub, pos, u, depth + 1) : q - h;
                best = std::max(best, sub->rowspan);
            }
        }
    }
    return best;
}

}  // namespace
}  // namespace wf_detail

// Adds to what the vector already holds and then sorts and thins the whole, so the caller may put
// further edges in beforehand.
void wf_vector_acquire_rowspan_array(wf_context *ctx, const wf_table_cell *cell, wf_vect_subpos *positions, double u) {
    if (!cell || !positions) return;
    wf_detail::gather_positions(ctx, *cell, positions, u, 0);
    wf_detail::settle_positions(positions);
}

int wf_vector_calculate_rowspan_for_row(wf_context *ctx, wf_table_cell *cell, const wf_vect_subpos &positions, double u) {
    return cell ? wf_detail::rowspan_for_row(ctx, *cell, positions, u, 0) : -1;
}

// Works on one row at a time, with a list of positions made of that row's edges and those of the
// tables in its cells. The nested grids must be built before this runs.
void wf_vector_calculate_rowspans(wf_context *ctx, wf_table_layout *L, double u) {
    wf_table_frame &F = L->frame;
    wf_vect_subpos pos;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (!S || !S->cells) continue;
        for (int r = S->first; r <= S->last; ++r) {
            if (r < 0 || static_cast<size_t>(r) >= F.nrows || wf_detail::empty_row(F.rows[r])) continue;
            wf_tick(ctx, WF_TICK_RULINGS);
            wf_frame_row &R = F.rows[r];
            // the row's edges and those of the tables its cells hold
            pos.clear();
            // The row's own edges go in once for each cell that holds a table; settling drops the
            // repeats. A row without nested tables leaves the list empty and keeps its spans.
            for (size_t c = 0; c < S->ncols; ++c) {
                const wf_table_cell *cell = wf_detail::cell_at(S, r, c);
                if (!cell || !wf_detail::holds_table(*cell)) continue;
                pos.push_back(R.y1 - u);
                pos.push_back(R.y2 + u);
                wf_detail::gather_positions(ctx, *cell, &pos, u, 1);
            }
            wf_detail::settle_positions(&pos);
            if (pos.empty()) continue;
            // n edges bound n - 1 bands. An outer row from 100 to 120 beside a nested split at 110
            // has three edges and span 2, and a plain cell in it gets position 1 and span 2.
            R.span = static_cast<int>(std::min<size_t>(pos.size() - 1, INT32_MAX));
            const int q = wf_detail::position_of(pos, R.y1 - u), top = wf_detail::position_of(pos, R.y2 + u);
            if (q < 0 || top < 0) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_table_cell *cell = wf_detail::cell_at(S, r, c);
                if (!cell) continue;
                cell->rowpos = top + 1;
                if (wf_detail::holds_table(*cell))
                    cell->rowspan = std::max(cell->rowspan, wf_detail::rowspan_for_row(ctx, *cell, pos, u, 1));
                else
                    cell->rowspan = q - top;
            }
        }
    }
}

// Union grids are made at level 5 and their nested grids from level 6 up, so the level test takes
// in both.
bool wf_vector_table_shortcut(const wf_context *ctx, const wf_table_layout *L) {
    return ctx->opts.structures == WF_VLEVEL_ITERATIVE && L->kind == WF_GRID_VECTOR && L->level > 4;
}

// Passes on each box that belongs to no table union and returns how often emit was called. Must
// follow the union step to see its verdicts, as that step can turn a table union into a small one.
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
        // The binary search needs rising ids, and the list is filled in union order, so unions
        // must be stored by rising id. A negative union id means the box is in none and is passed
        // on.
        if (b.unionid >= 0 && std::binary_search(tables.begin(), tables.end(), b.unionid)) continue;
        // The inset is 2 at every level here, so a box under 4 wide or high comes out reversed.
        emit(user, bas_rect{b.x1 + 2, b.y1 + 2, b.x2 - 2, b.y2 - 2});
        ++n;
    }
    return n;
}

// Gives a cell that holds at least two sub-cells a grid of its own. The first call passes depth 2,
// which makes level 6; depth 5 makes level 9 and is the last.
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
                // Widened by u to undo the inset, since a sub-cell that reaches the drawn border
                // of its cell would otherwise fail the containment test below.
                const bas_rect cell{col.x1 - u, R.y1 - u, col.x2 + u, R.y2 + u};
                in.clear();
                for (size_t k = 0; k < count; ++k) {
                    const vect_union_cells &sc = subcells[k];
                    if (sc.x1 >= cell.llx && sc.x2 <= cell.urx && sc.y1 >= cell.lly && sc.y2 <= cell.ury) in.push_back(sc);
                }
                // only the sub-cells that hold no other
                std::vector<vect_union_cells> leaves;
                // Outer sub-cells are left out here because they would cover the finer ones in the
                // same grid. Identical rectangles do not rule each other out, so both stay.
                for (size_t a = 0; a < in.size(); ++a) {
                    bool holds = false;
                    for (size_t b = 0; b < in.size() && !holds; ++b)
                        holds = a != b && in[a].x1 <= in[b].x1 && in[a].y1 <= in[b].y1 && in[a].x2 >= in[b].x2 &&
                                in[a].y2 >= in[b].y2 &&
                                !(in[a].x1 == in[b].x1 && in[a].y1 == in[b].y1 && in[a].x2 == in[b].x2 && in[a].y2 == in[b].y2);
                    if (!holds) leaves.push_back(in[a]);
                }
                // A single leaf divides nothing, so the cell stays plain.
                if (leaves.size() < 2) continue;
                const size_t idx = static_cast<size_t>(row - S->first) * S->ncols + c;
                if (idx >= S->ncells) continue;
                wf_table_cell &tc = S->cells[idx];
                // Set before the frame is built, so these marks also stand when the grid proves to
                // be no table. Whether there is one has to be read from the frame, as holds_table
                // does.
                col.nested = 1;
                tc.kind = 1;
                wf_table_layout &G = tc.grid;
                // The cell may already own a grid; initializing over it would lose that memory.
                wf_table_free_layout(ctx, &G);
                wf_table_initialize_layout(&G, WF_GRID_VECTOR, L->owner, depth + 4);
                G.supermark = 1;
                G.rotflags = L->rotflags;
                bas_scope_exit release{[&]() noexcept { free_entries(ctx, &G.data); }};
                wf_fill_vector_union_tabledata(ctx, leaves.data(), leaves.size(), &G.data, u, matrix);
                wf_table_construct_frame(ctx, &G, 0, nullptr);
                // The full list is passed on, not the leaves, since each depth picks out by
                // position what lies in its own cells.
                if (G.frame.istable && depth <= 4)
                    wf_fill_vector_union_subtabledata(ctx, &G, depth + 1, subcells, count, u, matrix);
            }
        }
    }
}
