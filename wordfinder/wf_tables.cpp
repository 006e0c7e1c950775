// Tables on top of the grid engine. A frame is a table when enough of its
// rows lie in sections of two or more columns, its columns do not chain
// into one band (as the lines of staggered paragraphs do), and enough rows
// have two filled cells. Every loop runs over the frame's rows, sections,
// columns or the zone's words once (or once per row for the few rows that
// merge); nested grids stop at a fixed depth.
#include "wordfinder/wf_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_vtables.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

// Values compared with opts.structures. From VEC_TABLES up a vector grid passes
// table_analyse_frame whatever its score; with VEC_ONLY and VEC_ITERATIVE, decide also accepts a
// single word in the first column, and multiline_cells leaves vector grids alone.
constexpr int VEC_TABLES = 4, VEC_ONLY = 5, VEC_ITERATIVE = 6;
// Tested with >, so a grid at level 8 may still give its cells grids of level 9, and those are the
// ones that nest no further.
constexpr int MAX_NESTED_LEVEL = 8;

// Merging in multiline_cells sets y2 to y1 instead of removing the row, so row numbers held by
// words and sections stay valid. Loops that look at a row's content must therefore skip such rows.
bool row_empty(const wf_frame_row &r) { return r.y1 == r.y2; }

// Strict on both axes: rectangles that only share an edge do not overlap.
bool overlaps(const bas_rect &a, const bas_rect &b) {
    return std::min(a.urx, b.urx) > std::max(a.llx, b.llx) && std::min(a.ury, b.ury) > std::max(a.lly, b.lly);
}

bool is_vector(const wf_table_layout *L) { return L->kind == WF_GRID_VECTOR; }



// Cells lie row by row, and row is the frame's row number, which must lie in first..last. With
// first 4 and three columns, row 5, column 2 is cell 1 * 3 + 2 = 5. The entry at index ncells,
// past these, is the section's supertable cell.
wf_table_cell &cell_at(wf_table_section *S, int row, size_t col) {
    return S->cells[static_cast<size_t>(row - S->first) * S->ncols + col];
}

// A copy of entry e for a nested grid: the boxes that meet r are free
// again (row and column -1), the others keep their marks and so stay out
// of the nested frame. shrink: the tolerance of the freed boxes.
wf_table_row *copy_entry(wf_context *ctx, const wf_table_row *e, const bas_rect &r, bool *any) {
    *any = false;
    // Looking for a hit first means that an entry with no box in r costs no allocation; the caller
    // gets null and goes on.
    for (size_t k = 0; k < e->count && !*any; ++k) *any = overlaps(wf_box_rect(e->boxes[k].box), r);
    if (!*any) return nullptr;
    // The copy gets a box array of its own, so the shared bit of the source must not come along.
    wf_table_row *c = wf_table_new_row(ctx, e->kind & ~WF_ENTRY_SHARED, e->count);
    c->matrix = e->matrix;
    c->count = e->count;
    std::memcpy(c->boxes, e->boxes, e->count * sizeof *e->boxes);
    for (size_t k = 0; k < c->count; ++k) {
        wf_table_box &b = c->boxes[k];
        if (overlaps(wf_box_rect(b.box), r)) {
            b.row = -1;
            b.column = -1;
        } else {
            // The largest int, unlike the -1 of a free box, keeps a box outside r from being taken
            // up. Boxes are marked and not dropped, so the copy has the same count and order as
            // its source.
            b.row = b.column = 0x7fffffff;
        }
    }
    return c;
}

// Prepares the grid of a cell from its parent grid (nested grids and
// supertables): the parent's frame, kind, angle and owner, a new level, no
// frame and no entries.
void prepare_grid(wf_context *ctx, const wf_table_layout *P, wf_table_layout *G, int level, int supermark) {
    // A cell may still hold a grid from before, which has to be freed while its pointers are
    // there, that is, before the fields are initialized.
    wf_table_free_layout(ctx, G);
    wf_table_initialize_layout(G, P->kind, P->owner, level);
    G->rot = P->rot;
    G->page2grid = P->page2grid;
    G->angle = P->angle;
    G->supermark = supermark;
}

// The pairs of consecutive words of the table's zone.
struct zone_words {
    std::vector<wf_word *> w;
};

// Zone numbers in words are one higher than the owner index: owner 3 collects the words numbered
// 4. A nested grid inherits its parent's owner and so gets the words of the whole zone; callers
// sort out the cells through the cell ids.
void collect_words(wf_context *ctx, const wf_table_layout *L, zone_words *out) {
    const bool vector = is_vector(L);
    const wf_word_list &W = ctx->words;
    bool in = false;
    for (size_t i = 0; i < W.count; ++i) {
        wf_word *w = W.words[i];
        const int z = vector ? wf_word_ext_of(w).cellids[5] : w->zone;
        if (z - 1 == L->owner) {
            in = true;
            out->w.push_back(w);
        } else if (in) {
            // This relies on the words of one zone standing together in the list; words of the
            // zone after a gap would not be collected.
            break;  // the run of the zone's words ends
        }
    }
}

// Rows of multi-line cells: a row whose words run on into the same column
// of a later row of its section joins that row.
void multiline_cells(wf_context *ctx, wf_table_layout *L) {
    // Works in three steps: place each word in its section, row and column, file pairs of
    // consecutive words under the row of the first one, then walk each section downwards and let
    // the pairs of a row decide whether it joins the next.
    const wf_options &o = ctx->opts;
    wf_table_frame &F = L->frame;
    const int slot = word_slot(L->level);
    if (!o.multilinecells || slot < 0 || ctx->words.count == 0) return;
    if (is_vector(L) && (o.structures == VEC_ONLY || o.structures == VEC_ITERATIVE)) return;
    // A single section needs at least four rows: rows 0 to 2 give 3 and stop here, rows 0 to 3
    // give 4 and go on.
    if (!(F.nsecs > 1 || (F.nsecs == 1 && F.secs[0]->last - F.secs[0]->first + 1 > 3))) return;
    zone_words zw;
    collect_words(ctx, L, &zw);
    const size_t n = zw.w.size();
    if (n < 2) return;
    // the section, row and column of each word at this level
    struct at {
        int sec, row, col;
    };
    // Section -1 stays for a word without a cell id or with an id that points outside the grid.
    // The loops below test it before they use the row and column as indexes.
    std::vector<at> pos(n, at{-1, -1, -1});
    std::vector<int> rowsec(F.nrows, -1);
    for (size_t s = 0; s < F.nsecs; ++s)
        for (int r = F.secs[s]->first; r <= F.secs[s]->last; ++r)
            if (r >= 0 && static_cast<size_t>(r) < F.nrows) rowsec[static_cast<size_t>(r)] = static_cast<int>(s);
    for (size_t i = 0; i < n; ++i) {
        const int id = wf_word_ext_of(zw.w[i]).cellids[slot];
        if (!id) continue;
        const int r = wf_table_cell_row(id), c = wf_table_cell_column(id);
        if (r < 0 || static_cast<size_t>(r) >= F.nrows || rowsec[static_cast<size_t>(r)] < 0) continue;
        const int s = rowsec[static_cast<size_t>(r)];
        if (c < 0 || static_cast<size_t>(c) >= F.secs[s]->ncols) continue;
        pos[i] = at{s, r, c};
    }
    // the cells (row, column) that hold a word, per section
    std::vector<std::vector<char>> held(F.nsecs);
    // Laid out like the section's cells. Merging does not update it, and need not: the decision
    // for row r looks only at the original words of rows r and r + 1.
    for (size_t s = 0; s < F.nsecs; ++s)
        held[s].assign(static_cast<size_t>(F.secs[s]->last - F.secs[s]->first + 1) * F.secs[s]->ncols, 0);
    for (size_t i = 0; i < n; ++i)
        if (pos[i].sec >= 0) {
            const wf_table_section *S = F.secs[pos[i].sec];
            held[static_cast<size_t>(pos[i].sec)][static_cast<size_t>(pos[i].row - S->first) * S->ncols +
                                                  static_cast<size_t>(pos[i].col)] = 1;
        }
    // the pairs by the row of their first word
    std::vector<std::vector<size_t>> byrow(F.nrows);
    // Pairs that cross from one section into another are left out, so they neither support nor
    // prevent a merge.
    for (size_t i = 0; i + 1 < n; ++i)
        if (pos[i].sec >= 0 && pos[i + 1].sec == pos[i].sec) byrow[static_cast<size_t>(pos[i].row)].push_back(i);
    // whether word i + 1 lies on the line below word i, in the grid's frame
    auto next_line = [&](size_t i) {
        // Copies are rotated, so the words keep their page boxes. The gap from the bottom of the
        // first word to the top of the second may reach half the larger height: heights 10 and 12
        // allow 6. Overlapping boxes give a negative gap and pass.
        wf_box p = zw.w[i]->box, q = zw.w[i + 1]->box;
        if (std::fabs(L->angle) >= 0.0001) {
            wf_rotate_box(L->page2grid, &p);
            wf_rotate_box(L->page2grid, &q);
        }
        const bas_rect a = wf_box_rect(p), b = wf_box_rect(q);
        return a.lly - b.ury <= 0.5 * std::max(a.ury - a.lly, b.ury - b.lly);
    };
    bool any = false;
    std::vector<char> wide;  // per row of the section: it holds cells in two columns or more
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (S->ncols < 2) continue;
        wide.assign(static_cast<size_t>(S->last - S->first + 1), 0);
        for (size_t k = 0; k < wide.size(); ++k) {
            size_t cells = 0;
            for (size_t c = 0; c < S->ncols; ++c) cells += cell_at(S, S->first + static_cast<int>(k), c).words > 0 ? 1u : 0u;
            wide[k] = cells >= 2;
        }
        // Stops before the last row because row r + 1 must exist in the section. Going down lets
        // merges add up: a cell of three lines moves row 0 into row 1 and then row 1 into row 2,
        // where all its words end.
        for (int r = S->first; r < S->last; ++r) {
            wf_tick(ctx, WF_TICK_GRID);
            wf_frame_row &R = F.rows[r];
            if (R.kind == WF_FROW_RULED || row_empty(R)) continue;
            // A row joins the next only when at least one pair runs on below its column and no
            // pair speaks against it; one veto outweighs all supporting pairs.
            int counted = 0;
            bool veto = false;
            for (size_t i : byrow[static_cast<size_t>(r)]) {
                const at &a = pos[i], &b = pos[i + 1];
                // only the next row continues a cell: a pair that jumps
                // further runs on from the row's last cell to the first
                // cell of a later table row (cells drawn one by one), which
                // says nothing of this row; nor does a pair that runs down
                // further than a line to a next row of two cells or more
                // (cells drawn a column at a time)
                if (b.row == r + 1 && !(wide[static_cast<size_t>(r + 1 - S->first)] && !next_line(i))) {
                    // Tests whether the continuing word starts under the column of the first word,
                    // with a strip 5 wide at its left edge. For a column from 100 to 200, a start
                    // at 97 or 120 counts and a start at 210 is a veto. Both rectangles take the
                    // height of row R, so only the horizontal position matters.
                    const double x = wf_box_rect(zw.w[i + 1]->box).llx;
                    const wf_table_column &C = S->cols[a.col];
                    const bas_rect strip{x, R.y1, x + 5, R.y2}, cell{C.x1, R.y1, C.x2, R.y2};
                    if (overlaps(strip, cell))
                        ++counted;
                    else
                        veto = true;
                } else if (b.row == r && b.col != a.col && r + 1 <= S->last) {
                    // The text left column a.col within this row, so that cell is finished here.
                    // Words in the same column of the next row then belong to another cell, and
                    // the rows must stay apart.
                    if (held[s][static_cast<size_t>(r + 1 - S->first) * S->ncols + static_cast<size_t>(a.col)])
                        veto = true;
                }
                if (veto) break;
            }
            if (veto || !counted) continue;
            wf_frame_row &N = F.rows[r + 1];
            // The lower row takes the union of both extents before the upper one is emptied: 700
            // to 710 joined to 688 to 698 leaves 688 to 710 below and 700 to 700 above. Emptying R
            // first would lose its upper edge.
            N.y1 = std::min(N.y1, R.y1);
            N.y2 = std::max(N.y2, R.y2);
            N.x1 = std::min(N.x1, R.x1);
            N.x2 = std::max(N.x2, R.x2);
            R.y2 = R.y1;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_table_cell &from = cell_at(S, r, c), &to = cell_at(S, r + 1, c);
                // The sum is formed in 64 bits and then capped, so it cannot overflow an int. The
                // count of the emptied row stays as it was, which is harmless only as long as
                // readers skip empty rows.
                to.words = static_cast<int>(std::min<long long>(static_cast<long long>(to.words) + from.words, INT32_MAX));
            }
            for (size_t i : byrow[static_cast<size_t>(r)]) {
                const at &a = pos[i], &b = pos[i + 1];
                // Only a pair that stays in its column is one cell's text. Clearing the block end
                // of the first word and the block start of the second makes them read on without a
                // break.
                if (b.row == r + 1 && b.col == a.col) {
                    zw.w[i]->flags1 = (zw.w[i]->flags1 | WF_WORD_CELLSPAN) & ~WF_ORD_BLOCKEND;
                    zw.w[i + 1]->flags1 = (zw.w[i + 1]->flags1 | WF_WORD_CELLSPAN) & ~WF_ORD_BLOCKSTART;
                }
            }
            any = true;
        }
    }
    // The words' cell ids still name the rows as they were before merging, so they are written
    // again, once for all merges.
    if (any) wf_table_update_word_cell_index(ctx, L, 0);
}

// A table of wrapped cells that the separator record found: the lines of
// one cell read as one block, as multiline_cells joins them.
void wrapped_cells(wf_context *ctx, const wf_table_layout *L) {
    const int slot = word_slot(L->level);
    const wf_ls_finder *f = ctx->lsf;
    // Checks the owner against the zone list before it is used as an index, and stops early for
    // levels that have no cell id slot.
    if (slot < 0 || !f || L->owner < 0 || static_cast<size_t>(L->owner) >= f->nzones) return;
    if (!f->zones[L->owner]->septable) return;
    zone_words zw;
    collect_words(ctx, L, &zw);
    auto cell = [&](const wf_word *w) { return wf_word_ext_of(w).cellids[slot]; };
    auto top = [](const wf_word *w) { return wf_box_rect(w->box).ury; };
    // Sorts only the local pointers, by cell and then from top to bottom, so that neighbours in
    // the vector are successive words of one cell. Being stable, it keeps the list order of words
    // with equal tops.
    std::stable_sort(zw.w.begin(), zw.w.end(), [&](const wf_word *a, const wf_word *b) {
        if (cell(a) != cell(b)) return cell(a) < cell(b);
        return top(a) > top(b);
    });
    for (size_t i = 0; i + 1 < zw.w.size(); ++i) {
        wf_word *a = zw.w[i], *b = zw.w[i + 1];
        // Id 0 means no cell. Words of the same line need no joining; only the step from one line
        // of a cell to the next is marked.
        if (!cell(a) || cell(a) != cell(b) || a->line == b->line) continue;
        a->flags1 = (a->flags1 | WF_WORD_CELLSPAN) & ~WF_ORD_BLOCKEND;
        b->flags1 = (b->flags1 | WF_WORD_CELLSPAN) & ~WF_ORD_BLOCKSTART;
    }
}

// The tables nested in the cells (kind 1) of a table.
void nested_tables(wf_context *ctx, wf_table_layout *L) {
    wf_table_frame &F = L->frame;
    // Cells of vector grids get no nested grids here, and the level test ends the descent.
    if (is_vector(L) || L->level > MAX_NESTED_LEVEL) return;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        for (int r = S->first; r <= S->last; ++r) {
            const wf_frame_row &R = F.rows[r];
            if (row_empty(R)) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_tick(ctx, WF_TICK_GRID);
                wf_table_cell &cell = cell_at(S, r, c);
                // Kind 1 cells are handled here, kind 3 cells by table_page_nested_grids, and kind
                // 2 is the supertable cell behind the ordinary ones.
                if (cell.kind != 1) continue;
                prepare_grid(ctx, L, &cell.grid, L->level + 1, L->supermark);
                const bas_rect rc{S->cols[c].x1, R.y1, S->cols[c].x2, R.y2};
                for (size_t e = 0; e < L->data.count; ++e) {
                    const wf_table_row *E = L->data.rows[e];
                    if (!E) continue;
                    bool any = false;
                    wf_table_row *copy = copy_entry(ctx, E, rc, &any);
                    if (!copy) continue;
                    // The two holders own the row and its box array while the add may still raise.
                    // Once it has returned, the grid's data owns both, so they must be released or
                    // the memory would be freed twice.
                    bas_mem<wf_table_row> hold{ctx->core, copy};
                    bas_mem<wf_table_box> holdboxes{ctx->core, copy->boxes};
                    wf_table_add_row(ctx, &cell.grid.data, copy);
                    hold.release();
                    holdboxes.release();
                }
                if (cell.grid.data.count) wf_table_construct_frame(ctx, &cell.grid, 1, nullptr);
            }
        }
    }
}

// The filled-row count and the final decision.
void decide(wf_context *ctx, wf_table_layout *L) {
    wf_table_frame &F = L->frame;
    const int v = ctx->opts.structures;
    const bool everycell = v == VEC_ONLY || v == VEC_ITERATIVE;
    // All rows count, including those emptied by merging, and a frame without rows divides by 1.
    const double rows = static_cast<double>(F.nrows ? F.nrows : 1);
    size_t g = 0;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        if (S->ncols >= 2) {
            for (int r = S->first; r <= S->last; ++r) {
                if (row_empty(F.rows[r])) continue;
                int filled = 0;
                for (size_t c = 0; c < S->ncols && filled < 2; ++c) {
                    const int words = cell_at(S, r, c).words;
                    // One word in the first column, such as a list number, does not fill it unless
                    // structures is VEC_ONLY or VEC_ITERATIVE. A row with 1 and 3 words thus has
                    // one filled cell normally, but two under those settings.
                    if (words >= ((c == 0 && !everycell) ? 2 : 1)) ++filled;
                }
                if (filled >= 2) ++g;
            }
        }
        // With three or more columns a single filled row is enough. g runs on across sections, so
        // a filled row of an earlier two-column section counts too, and the score set here covers
        // only the sections visited so far.
        if ((S->ncols > 2 || (v >= VEC_ONLY && is_vector(L))) && g > 0) {
            F.istable = 1;
            F.score = static_cast<double>(g) / rows;
            return;
        }
    }
    F.score = static_cast<double>(g) / rows;
    // Sections of two columns need more than 0.6 of the rows filled: 7 of 10 make a table, 6 of 10
    // do not.
    if (F.score > 0.6) {
        F.istable = 1;
        return;
    }
    // The caller has already written cell ids for this grid, so a rejected frame updates the index
    // once more, this time with 1 as the last argument.
    if (!(v == VEC_ITERATIVE && L->level > 5)) wf_table_update_word_cell_index(ctx, L, 1);
}

}  // namespace

int compare_ruler(double a, double b) {
    const double d = a - b;
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(d);
}

// Returns 1 when the columns form one band. Spans 50-200, 180-300 and 290-400 chain; if the last
// began at 300 or beyond, the result would be 0, since touching is not overlapping. No columns
// give 0, one column gives 1. With anysection, sections of a single column take part as well.
int table_columns_chain(const wf_table_frame &F, int anysection) {
    struct span {
        double x1, x2;
    };
    std::vector<span> cols;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (!anysection && S->ncols < 2) continue;
        for (size_t c = 0; c < S->ncols; ++c) cols.push_back(span{S->cols[c].x1, S->cols[c].x2});
    }
    if (cols.empty()) return 0;
    // the extent that grows from one column by every column it overlaps
    // is the overlap component of that column: one component is a chain
    std::stable_sort(cols.begin(), cols.end(), [](const span &a, const span &b) { return a.x1 < b.x1; });
    double hi = cols[0].x2;
    for (size_t i = 1; i < cols.size(); ++i) {
        if (!(cols[i].x1 < hi)) return 0;
        hi = std::max(hi, cols[i].x2);
    }
    return 1;
}

// The score is the share of rows that lie in sections of two or more columns. It is stored in the
// frame as well as returned.
double table_score(wf_context *, wf_table_layout *L) {
    wf_table_frame &F = L->frame;
    size_t multi = 0;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (S->ncols < 2) continue;
        for (int r = S->first; r <= S->last; ++r) multi += 1;
    }
    const size_t rows = F.nrows;
    if (!rows) return F.score = 0;
    // Two rows of which at most one has columns, ending in a single-column section, are too little
    // for a table.
    if (rows == 2 && multi < 2 && F.nsecs && F.secs[F.nsecs - 1]->ncols < 2) return F.score = 0;
    double s = static_cast<double>(multi) / static_cast<double>(rows);
    F.score = s;
    // Sections that change almost from row to row suggest staggered text. With 10 rows, 6 of them
    // in columns, s is 0.6: 7 sections (0.7) lead to the chain test, 6 do not. Single-column
    // sections join the test only when fewer than half of the rows have columns.
    if (s >= 0.33 && static_cast<double>(F.nsecs) / static_cast<double>(rows) > std::min(0.7, s)) {
        if (table_columns_chain(F, rows > 2 * multi)) F.score = s = 0;
    }
    return s;
}

// The return value is 0 on every path; the outcome is in the frame's istable and score. minrows is
// exclusive, and a negative value counts as 0, so an empty frame stops at once.
int table_analyse_frame(wf_context *ctx, wf_table_layout *L, int minrows) {
    wf_table_frame &F = L->frame;
    const wf_options &o = ctx->opts;
    if (F.nrows <= static_cast<size_t>(std::max(minrows, 0))) return 0;
    // Must come first: the column limit, the score and the cell passes all read the sections built
    // here.
    wf_table_construct_frame_sections(ctx, L);
    // columns cut short by the spent budget decide nothing
    if (wf_grid_spend(ctx, 0)) {
        F.istable = 0;
        return 0;
    }
    // a frame whose columns do not fit the cell index is no table
    if (static_cast<size_t>(F.maxcols) > WF_GRID_MAX_COLUMNS) {
        F.istable = 0;
        return 0;
    }
    bool scored = false;
    if (wf_vector_table_shortcut(ctx, L)) {
        F.istable = 1;
        scored = o.mergetables != 0;
    }
    if (!scored) {
        // Without mergetables, a score is worked out only if some section has at least two columns
        // and two rows; otherwise the frame keeps the score it had.
        bool ok = o.mergetables != 0;
        for (size_t s = 0; s < F.nsecs && !ok; ++s)
            ok = F.secs[s]->ncols >= 2 && F.secs[s]->last > F.secs[s]->first;
        if (ok) table_score(ctx, L);
    }
    if (!(F.score >= 0.33 || (o.structures >= VEC_TABLES && is_vector(L)))) return 0;
    // The order matters. The cell passes read the cell ids written here, wrapped_cells needs the
    // ids that multiline_cells renews after merging, and decide must see the merged rows, with
    // their word counts already added to the row below.
    wf_table_update_word_cell_index(ctx, L, 0);
    nested_tables(ctx, L);
    multiline_cells(ctx, L);
    wrapped_cells(ctx, L);
    if (!F.istable) decide(ctx, L);
    return 0;
}

// A section whose columns are parted by gutters of running text all down
// is a page of columns, not a table: a row across it is only a line where
// the columns' paragraphs happen to break together.
bool text_columns(const wf_context *ctx, const wf_table_frame &F, const wf_table_section &S) {
    if (S.ncols < 2 || S.first < 0 || static_cast<size_t>(S.last) >= F.nrows) return false;
    // The height comes from the rows that are not empty. If all are empty, lo stays above hi and
    // the section is not taken for text.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int r = S.first; r <= S.last; ++r) {
        const wf_frame_row &R = F.rows[r];
        if (row_empty(R)) continue;
        lo = std::min(lo, R.y1);
        hi = std::max(hi, R.y2);
    }
    if (!(hi > lo)) return false;
    // Every gutter has to be confirmed; a single one that is not leaves the section open to be a
    // supertable.
    for (size_t c = 0; c + 1 < S.ncols; ++c)
        if (!wf_sep_between_columns(ctx, S.cols[c].x2, S.cols[c + 1].x1, lo, hi)) return false;
    return true;
}

int table_page_supertables(wf_context *ctx, wf_table_layout *L) {
    if (!ctx->opts.layoutastable || !(L->kind & WF_GRID_PAGE) || L->level != 0) return 0;
    wf_table_frame &F = L->frame;
    // A setting of 0 or less removes the lower limit, so sections of any width are tried.
    const size_t wide = ctx->opts.supertablecolumns > 0 ? static_cast<size_t>(ctx->opts.supertablecolumns) : 0;
    int any = 0;
    for (size_t s = 0; s < F.nsecs; ++s)
        if (F.secs[s]->ncols >= wide && !text_columns(ctx, F, *F.secs[s]) &&
            wf_table_resolve_supertable_on_section(ctx, L, s))
            any = 1;
    if (any)
        for (size_t s = 0; s < F.nsecs; ++s) {
            wf_table_section *S = F.secs[s];
            // The grid came with the owner of the page grid; from here on its owner is the index
            // of the section it belongs to.
            if (S->cells && S->cells[S->ncells].kind == 2) S->cells[S->ncells].grid.owner = static_cast<int>(s);
        }
    return any;
}

void table_page_nested_grids(wf_context *ctx, wf_table_layout *L) {
    wf_table_frame &F = L->frame;
    if (L->level > MAX_NESTED_LEVEL) return;
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        // Reads what table_page_supertables leaves behind, so that has to run before. Kind 2 alone
        // does not tell, as it is set before the outcome is known; hence the istable test.
        const bool super = S->cells && S->cells[S->ncells].kind == 2 && S->cells[S->ncells].grid.frame.istable;
        for (int r = S->first; r <= S->last; ++r) {
            const wf_frame_row &R = F.rows[r];
            if (row_empty(R)) continue;
            for (size_t c = 0; c < S->ncols; ++c) {
                wf_tick(ctx, WF_TICK_GRID);
                wf_table_cell &cell = cell_at(S, r, c);
                if (cell.kind != 3) continue;
                prepare_grid(ctx, L, &cell.grid, L->level + 1, super ? 2 : 3);
                bas_rect rc{S->cols[c].x1, R.y1, S->cols[c].x2, R.y2};
                // a large heading in the cell: boxes lose a tenth of its size
                double shrink = 0;
                if (L->level == 0 && ctx->lsf)
                    for (size_t z = 0; z < ctx->lsf->nzones; ++z) {
                        const wf_zone *Z = ctx->lsf->zones[z];
                        // The first remaining zone that meets the cell decides, even when its size
                        // is too small to cause shrinking. A size of 30 with tablerowspan at 24
                        // gives 3, taken off at the bottom and again at the top.
                        if (!Z || (Z->flags & WF_ZONE_IMAGE) || (Z->flags & 0x100)) continue;
                        if (!overlaps(wf_box_rect(Z->box), rc)) continue;
                        if (Z->fontsize >= ctx->opts.tablerowspan) shrink = Z->fontsize / 10;
                        break;
                    }
                for (size_t e = 0; e < L->data.count; ++e) {
                    const wf_table_row *E = L->data.rows[e];
                    if (!E) continue;
                    bool any = false;
                    wf_table_row *copy = copy_entry(ctx, E, rc, &any);
                    if (!copy) continue;
                    bas_mem<wf_table_row> hold{ctx->core, copy};
                    bas_mem<wf_table_box> holdboxes{ctx->core, copy->boxes};
                    if (shrink > 0)
                        for (size_t k = 0; k < copy->count; ++k) {
                            wf_table_box &b = copy->boxes[k];
                            // Only boxes freed for this cell are shrunk; those marked as outside
                            // keep their size.
                            if (b.row != -1) continue;
                            b.box.p[0].y += shrink, b.box.p[3].y += shrink;
                            b.box.p[1].y -= shrink, b.box.p[2].y -= shrink;
                        }
                    wf_table_add_row(ctx, &cell.grid.data, copy);
                    hold.release();
                    holdboxes.release();
                }
                // Unlike the other nested grids, this one passes the cell's rectangle to the frame
                // construction.
                if (cell.grid.data.count) wf_table_construct_frame(ctx, &cell.grid, 0, &rc);
            }
        }
    }
}

}  // namespace wf_detail

using namespace wf_detail;

int wf_table_zone_is_table(const wf_context *ctx, const wf_zone *z) {
    const int v = ctx->opts.structures;
    // With tabledetect off, structures 5 and 6 still let the zone's frame answer.
    if (!z || z->index < 0 || (!ctx->opts.tabledetect && v != 5 && v != 6)) return 0;
    const wf_table_frame &F = z->tab.frame;
    return F.istable && F.nrows > 0 && F.nsecs > 0;
}

wf_table_layout *wf_table_supertable_of_zone(const wf_context *ctx, const wf_zone *z) {
    const wf_table_layout *P = ctx->pagegrid;
    if (!P || !P->frame.nrows || !z || z->index < 0 || !z->supertable || !ctx->opts.tabledetect) return nullptr;
    if (z->flags & (WF_ZONE_IMAGE | WF_ZONE_COVER | WF_ZONE_FORMFIELD)) return nullptr;
    // The code packs three numbers, each one too high so that 0 means none: the section from bit
    // 20 up, the row in bits 12 to 19, the column in bits 0 to 11. 0x203005 is section 1, row 2,
    // column 4. The unsigned type keeps the shift from dragging a sign bit along.
    const unsigned code = static_cast<unsigned>(z->supertable);
    const int section = static_cast<int>(code >> 20) - 1, row = static_cast<int>((code >> 12) & 0xffu) - 1,
              column = static_cast<int>(code & 0xfffu) - 1;
    if (section < 0 || static_cast<size_t>(section) >= P->frame.nsecs || row < 0 || column < 0) return nullptr;
    wf_table_section *S = P->frame.secs[section];
    if (!S || !S->cells || S->cells[S->ncells].kind != 2) return nullptr;
    wf_table_layout *G = &S->cells[S->ncells].grid;
    if (!G->frame.istable || !G->frame.nrows) return nullptr;
    // The row counts in the supertable's own frame, not the page's, and must lie in one of its
    // sections.
    for (size_t s = 0; s < G->frame.nsecs; ++s)
        if (row >= G->frame.secs[s]->first && row <= G->frame.secs[s]->last) return G;
    return nullptr;
}

void wf_table_mark_supertable_paragraphs(wf_context *ctx, wf_word **words, size_t count) {
    const wf_ls_finder *lsf = ctx->lsf;
    if (!ctx->pagegrid || !lsf || !lsf->nzones) return;
    // zones by number (index + 1): the zone sort has moved them in the list
    std::vector<const wf_zone *> bynumber;
    for (size_t i = 0; i < lsf->nzones; ++i) {
        const wf_zone *z = lsf->zones[i];
        if (!z || z->index < 0) continue;
        // Numbers that no zone has stay null in the gaps, which wf_table_supertable_of_zone
        // answers with null.
        if (static_cast<size_t>(z->index) >= bynumber.size()) bynumber.resize(static_cast<size_t>(z->index) + 1);
        bynumber[static_cast<size_t>(z->index)] = z;
    }
    int done = 0;  // the zone number last marked
    for (size_t i = 0; i < count; ++i) {
        wf_word *w = words[i];
        const int zn = w->zone;
        // Only the last number is remembered, so a zone whose words resume after those of another
        // zone gets a second mark.
        if (zn < 1 || static_cast<size_t>(zn) > bynumber.size() || zn == done) continue;
        // Skipped words leave done alone, so the mark moves on to the next usable word of the
        // zone.
        if (wf_word_ext_of(w).linkrole != -1 || !w->text || zep_bas_us_length(w->text) == 0 ||
            (ctx->opts.shadowdetect && w->shadow))
            continue;
        done = zn;
        if (wf_table_supertable_of_zone(ctx, bynumber[static_cast<size_t>(zn - 1)])) w->flags2 |= WF_PARA_START;
    }
}

int wf_table_resolve_supertable_on_section(wf_context *ctx, wf_table_layout *L, size_t section) {
    wf_table_frame &F = L->frame;
    if (section >= F.nsecs || !F.secs[section]->cells) return 0;
    wf_table_section *S = F.secs[section];
    wf_table_cell &super = S->cells[S->ncells];
    // Set before anything is known about the result and kept on failure, so readers must also test
    // the grid's istable.
    super.kind = 2;
    prepare_grid(ctx, L, &super.grid, 3, 0);
    wf_table_layout &G = super.grid;
    for (int r = S->first; r <= S->last; ++r) {
        const wf_frame_row &R = F.rows[r];
        // Neither a ruled row nor the row right after one contributes boxes to the supertable.
        if (row_empty(R) || R.kind == WF_FROW_RULED) continue;
        if (r > 0 && F.rows[r - 1].kind == WF_FROW_RULED) continue;
        for (size_t c = 0; c < S->ncols; ++c) {
            wf_tick(ctx, WF_TICK_GRID);
            const bas_rect rc{S->cols[c].x1, R.y1, S->cols[c].x2, R.y2};
            for (size_t e = 0; e < L->data.count; ++e) {
                const wf_table_row *E = L->data.rows[e];
                if (!E) continue;
                // Charges the worst case of the box and zone loops below before doing the work: 20
                // boxes and 30 zones cost 601. When the budget is spent, the entries added so far
                // stay in the grid, but no frame is built, so it does not become a table.
                if (wf_grid_spend(ctx, 1 + E->count * (ctx->lsf ? ctx->lsf->nzones : 0))) return 0;
                bool any = false;
                wf_table_row *copy = copy_entry(ctx, E, rc, &any);
                if (!copy) continue;
                bas_mem<wf_table_row> hold{ctx->core, copy};
                bas_mem<wf_table_box> holdboxes{ctx->core, copy->boxes};
                // a box of a text zone loses a sixth of the zone's size at
                // the top and the bottom, so that rows of one paragraph meet
                for (size_t k = 0; k < copy->count; ++k) {
                    wf_table_box &b = copy->boxes[k];
                    if (b.row != -1 || !ctx->lsf) continue;
                    const bas_rect br = wf_box_rect(b.box);
                    for (size_t z = 0; z < ctx->lsf->nzones; ++z) {
                        const wf_zone *Z = ctx->lsf->zones[z];
                        if (!Z || (Z->flags & (WF_ZONE_IMAGE | WF_ZONE_FORMFIELD))) continue;
                        const bas_rect zr = wf_box_rect(Z->box);
                        const bool contains = br.llx >= zr.llx && br.urx <= zr.urx && br.lly >= zr.lly && br.ury <= zr.ury;
                        const bool within = zr.llx >= br.llx && zr.urx <= br.urx && zr.lly >= br.lly && zr.ury <= br.ury;
                        // Box and zone match when either lies wholly within the other; the first
                        // match in the list settles the box.
                        if (!contains && !within) continue;
                        const double f = Z->fontsize / 6;
                        // Shrinks only if some height is left. At size 12, f is 2: a box 10 high
                        // keeps 6, and one 4 high stays as it is.
                        if (f > 0 && br.ury - br.lly > 2 * f) {
                            b.box.p[0].y += f, b.box.p[3].y += f;
                            b.box.p[1].y -= f, b.box.p[2].y -= f;
                        }
                        break;
                    }
                }
                wf_table_add_row(ctx, &G.data, copy);
                hold.release();
                holdboxes.release();
            }
        }
    }
    if (G.data.count) wf_table_construct_frame(ctx, &G, 0, nullptr);
    return G.frame.istable;
}

void wf_calculate_colspan(wf_context *ctx, wf_table_layout *L) {
    // Gutters of all sections with columns are reduced to common rulers, and a span is the number
    // of ruler steps between a column's sides. Columns 0-100, 120-200, 220-300 in one section and
    // 0-200, 220-300 in another give rulers starting at -2, 102, 202 and 302, so the column 0-200
    // spans 2 and the others 1.
    wf_table_frame &F = L->frame;
    if (F.nsecs < 2) return;
    struct ruler {
        double x1, x2;
    };
    std::vector<ruler> rulers;
    double left = 32767, right = -32767;
    for (size_t s = 0; s < F.nsecs; ++s) {
        const wf_table_section *S = F.secs[s];
        if (S->ncols < 2) continue;
        left = std::min(left, S->cols[0].x1 - 2);
        right = std::max(right, S->cols[S->ncols - 1].x2 + 2);
        for (size_t c = 0; c + 1 < S->ncols; ++c) {
            wf_tick(ctx, WF_TICK_GRID);
            // The gutter loses 2 on each side, so one narrower than 4 yields no ruler.
            ruler g{S->cols[c].x2 + 2, S->cols[c + 1].x1 - 2};
            if (!(g.x1 <= g.x2)) continue;
            bool met = false;
            for (ruler &q : rulers)
                if (std::min(q.x2, g.x2) >= std::max(q.x1, g.x1)) {
                    // Keeping only the common part leaves a ruler that is clear in every section
                    // that contributed to it. A gutter is merged with the first ruler it meets and
                    // no other.
                    q = ruler{std::max(q.x1, g.x1), std::min(q.x2, g.x2)};
                    met = true;
                    break;
                }
            if (!met) rulers.push_back(g);
        }
    }
    // left is still above right only when no section has two columns; there is then nothing to
    // measure against.
    if (rulers.empty() && left > right) return;
    rulers.push_back(ruler{left, left});
    rulers.push_back(ruler{right, right});
    std::stable_sort(rulers.begin(), rulers.end(),
                     [](const ruler &a, const ruler &b) { return compare_ruler(a.x1, b.x1) < 0; });
    const size_t nr = rulers.size();
    size_t leftidx = 0, rightidx = nr - 1;
    for (size_t i = 0; i < nr; ++i) {
        // Sorting has moved the two edges. Exact comparison finds them because their values were
        // copied unchanged.
        if (rulers[i].x1 == left && rulers[i].x2 == left) leftidx = i;
        if (rulers[i].x1 == right && rulers[i].x2 == right) rightidx = i;
    }
    for (size_t s = 0; s < F.nsecs; ++s) {
        wf_table_section *S = F.secs[s];
        for (size_t c = 0; c < S->ncols; ++c) {
            wf_table_column &C = S->cols[c];
            // The outer sides of the first and last column are taken as the frame's edges, so the
            // only column of a section spans everything between them.
            size_t d = leftidx, e = rightidx;
            if (c > 0) {
                size_t first = nr;
                for (size_t i = 0; i < nr; ++i)
                    if (rulers[i].x1 > C.x1) {
                        first = i;
                        break;
                    }
                // The ruler before the first one that starts right of the column's left side is
                // its left border. When none starts there, first stays nr and the last ruler is
                // used.
                d = first > 0 ? first - 1 : 0;
            }
            if (c + 1 < S->ncols) {
                const double next = S->cols[c + 1].x1;
                bool found = false;
                // Runs on after a hit, so the last ruler lying wholly between this column and the
                // next is its right border. Without one the column keeps the span it had.
                for (size_t i = 0; i < nr; ++i)
                    if (rulers[i].x1 > C.x2 && rulers[i].x2 < next) {
                        e = i;
                        found = true;
                    }
                if (!found) continue;
            }
            if (d < e) C.span = static_cast<int>(std::min<size_t>(e - d, INT32_MAX));
        }
    }
}
