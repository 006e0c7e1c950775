// Vector tables: every table union of the ruling analysis becomes a zone
// whose grid is built from the union's cells; the text zones inside it
// become its members, and the table engine decides whether it is a table.
#ifndef ZEP_WORDFINDER_WF_VTABLES_H
#define ZEP_WORDFINDER_WF_VTABLES_H

#include <cstddef>
#include <vector>

#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_rulings.h"

struct wf_context;

// Kind of the entries and boxes of union cells.
inline constexpr int WF_VTABLE_CELL = WF_ENTRY_RULED | WF_ENTRY_PLAIN;

// Runs after the unions at vector levels tables and above.
void wf_acquare_vector_union_zones(wf_context *ctx);
// Appends one entry per cell (cells of no width or height skipped at the
// levels above tables), its box the cell shrunk by u on every side.
void wf_fill_vector_union_tabledata(wf_context *ctx, const vect_union_cells *cells, size_t count,
                                    wf_table_data *entries, double u, const bas_matrix &matrix);

// Nested vector tables: each cell of L that holds more than one of the
// sub-cells (those holding no other) gets a grid of them at level depth + 4,
// analysed and, when a table and depth is at most 4, searched again.
void wf_fill_vector_union_subtabledata(wf_context *ctx, wf_table_layout *L, int depth, const vect_union_cells *subcells,
                                       size_t count, double u, const bas_matrix &matrix);

// A column ruler of a vector table: how many others overlap it, and its x
// range (a rectangle from y 0 to 5).
struct colspanruler {
    int count;
    double x1, y1, x2, y2;
};
// Rulers that hold each other are equal; else the smaller count first, then
// the integer part of the x1 difference, saturated.
int compare_colspanruler(const colspanruler &a, const colspanruler &b);
// Adds the range [x1, x2] to the rulers (see wf_vtables.cpp).
void wf_vector_append_colspan_array(wf_context *ctx, std::vector<colspanruler> *rulers, double x1, double x2, double u);
// The rulers of a table's columns (nested tables' included) and the column
// span of each cell of the table and of the tables nested in it.
void wf_vector_acquire_colspan_array(wf_context *ctx, const wf_table_layout *L, std::vector<colspanruler> *rulers,
                                     double u);
void wf_vector_calculate_cell_colspan(wf_context *ctx, wf_table_layout *L, const std::vector<colspanruler> &rulers,
                                      double u);

// Row positions of a vector table: y values, highest first, no two with
// an integer difference of 0.
using wf_vect_subpos = std::vector<double>;
// Adds the bottom - u and top + u of every row of the cell's table and of
// the tables in its cells.
void wf_vector_acquire_rowspan_array(wf_context *ctx, const wf_table_cell *cell, wf_vect_subpos *positions, double u);
// Gives the cells of the cell's table their row positions and spans
// against the positions; the largest span, -1 when the cell holds no
// table, 0 when its table has no sections.
int wf_vector_calculate_rowspan_for_row(wf_context *ctx, wf_table_cell *cell, const wf_vect_subpos &positions, double u);
// Row positions and spans of every row of a vector table's grid.
void wf_vector_calculate_rowspans(wf_context *ctx, wf_table_layout *L, double u);

// The vector shortcut of the table decision: at level vectoriterative a
// vector table grid above level 4 is a table at once.
bool wf_vector_table_shortcut(const wf_context *ctx, const wf_table_layout *L);

// The page's vector boxes for the layout grid: the boxes outside table
// unions, each shrunk by 2 on every side, in order; emit is called once
// for each.
size_t wf_vector_layout_boxes(const wf_context *ctx, void (*emit)(void *user, const bas_rect &cell), void *user);

#endif
