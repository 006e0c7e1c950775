// Tables on top of the grid engine: whether a frame is a table (its score,
// the column chain and the filled-row count), multi-line cells, nested
// tables in cells, supertables of the page grid and column spans.
#ifndef ZEP_WORDFINDER_WF_TABLES_H
#define ZEP_WORDFINDER_WF_TABLES_H

#include <cstddef>
#include <cstdint>

#include "wordfinder/wf_grid.h"

struct wf_context;

// Bits of a word's first flag word set by the table analysis.
enum wf_word_table_mark : int32_t {
    WF_WORD_CELLSPAN = 0x80000  // the pair of words that a multi-line cell joins
};

// The supertable of a section of the page grid (the section's extra cell):
// its zones as a grid of their own. 1 when that grid is a table.
int wf_table_resolve_supertable_on_section(wf_context *ctx, wf_table_layout *L, size_t section);
// Column spans of a table of more than one section, from the gaps between
// the columns of all its sections.
void wf_calculate_colspan(wf_context *ctx, wf_table_layout *L);

struct wf_zone;
// A zone whose own grid is a table (tabledetect on): the node hierarchy
// gives it rows and cells.
int wf_table_zone_is_table(const wf_context *ctx, const wf_zone *z);
// The supertable grid that holds zone z in one of its cells (tabledetect
// on, a text zone with a supertable code whose section of the page grid
// is a supertable with that row); null for none.
wf_table_layout *wf_table_supertable_of_zone(const wf_context *ctx, const wf_zone *z);
// Every zone in a supertable cell is a paragraph of its own: the first
// word of each such zone in the word list is marked as starting one.
void wf_table_mark_supertable_paragraphs(wf_context *ctx, wf_word **words, size_t count);

namespace wf_detail {

// Grids other than the page grid, once their rows are built: sections,
// the score, cells, nested tables, multi-line cells and the decision.
int table_analyse_frame(wf_context *ctx, wf_table_layout *L, int minrows);
// The page grid's supertables (option layoutastable): every section of at
// least supertablecolumns columns; 1 when any of them is a table.
int table_page_supertables(wf_context *ctx, wf_table_layout *L);
// The nested grids of the layout cells (kind 3) of a page or layout-cell grid.
void table_page_nested_grids(wf_context *ctx, wf_table_layout *L);

// The score of the rows (rows in sections of at least two columns over all
// rows) and the column-chain test; stores the score in the frame.
double table_score(wf_context *ctx, wf_table_layout *L);
// 1 when every column of the sections that count overlaps one chain.
int table_columns_chain(const wf_table_frame &F, int anysection);
// The order of the column-span rulers: the integer part of a - b,
// saturated (NaN counts 0).
int compare_ruler(double a, double b);

}  // namespace wf_detail

#endif
