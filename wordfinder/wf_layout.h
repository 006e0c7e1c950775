// The page layout grid: the zones of a page as the cells of one big table.
// Every zone becomes a one-cell row with its box stretched up and down by
// a spacing the layout hints decide; the grid engine then finds the rows
// and columns of the page, and each zone gets its layout cell ids (and,
// inside a supertable, its supertable code), which the zone order reads.
#ifndef ZEP_WORDFINDER_WF_LAYOUT_H
#define ZEP_WORDFINDER_WF_LAYOUT_H

#include "wordfinder/wf_grid.h"

struct wf_context;

// Kinds of the rows of the page layout grid.
enum wf_layout_row_kind : int {
    WF_LAYOUT_TEXT = 2,
    WF_LAYOUT_IMAGE = 10,
    WF_LAYOUT_UNION = 18,
    WF_LAYOUT_VECTORBOX = 34,
    WF_LAYOUT_COVER = 0x20002
};
// Kind of a layout cell that holds a nested grid.
inline constexpr int WF_CELL_NESTED = 3;
// Layout type of the zones that make one layout cell of single lines.
inline constexpr int WF_ZONE_LAYOUT_LINES = 2;
// Interrupt reason of the layout grid.
inline constexpr int WF_TICK_LAYOUT = 22;

// Rebuilds the page's layout grid (the layout finder's, made on first
// use): one row per unmerged zone; returns it.
wf_table_layout *wf_initalize_lb_layout(wf_context *ctx);
// Assigns the zones to the cells of L: the cell index of L's level, and
// for a supertable grid the section and the table index.
void wf_update_layout_cell_index(wf_context *ctx, wf_table_layout *L);
// Layout type 2 for the zones of a cell made of single lines only; 2 when
// any zone was marked, else 0.
int wf_set_zones_layout_type(wf_context *ctx, wf_table_layout *L);

namespace wf_detail {
// The page grid (and the grids of its cells) once its rows are built:
// sections, zones to cells, paragraph rows merged, supertables, nested
// grids and layout types. Returns 0.
int layout_analyse_frame(wf_context *ctx, wf_table_layout *L);
// The page's layout grid, null when none was built.
wf_table_layout *page_layout(const wf_context *ctx);
// 1 when the page's layout grid is usable (more than half of the zones
// rotated makes it unusable).
int page_layout_usable(const wf_context *ctx);
// Marks the page's layout grid unusable: no table, and no zone keeps a
// cell of it (its rows and columns are upright; the zones are not).
void layout_unusable(wf_context *ctx);
// Frees the page's layout grid.
void layout_free(wf_context *ctx) noexcept;
// The spacing of a zone's layout cell: the stretch c with its factors
// below (o) and above (t); the cell grows by o x c at the bottom and
// t x c at the top.
struct layout_spacing {
    double c, o, t;
};
}  // namespace wf_detail

#endif
