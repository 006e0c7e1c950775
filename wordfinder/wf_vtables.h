// Vector tables: every table union of the ruling analysis becomes a zone
// whose grid is built from the union's cells; the text zones inside it
// become its members, and the table engine decides whether it is a table.
#ifndef ZEP_WORDFINDER_WF_VTABLES_H
#define ZEP_WORDFINDER_WF_VTABLES_H

#include <cstddef>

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

#endif
