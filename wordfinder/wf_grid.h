// The table grid engine: a list of boxed entries (the lines of a zone, the
// zones of a page, the cells of a ruled area) cut into horizontal rows,
// groups of rows with one column structure (sections), their columns and
// one cell per row and column of a section.
#ifndef ZEP_WORDFINDER_WF_GRID_H
#define ZEP_WORDFINDER_WF_GRID_H

#include <cstddef>
#include <cstdint>

#include "core/bas_geom.h"
#include "wordfinder/wf_geom.h"

struct wf_context;

// Limits that keep a cell index in its fields: rows in 8 bits, columns in
// 12 (column + 1 at most 4095), sections above them.
inline constexpr size_t WF_GRID_MAX_ROWS = 254;
inline constexpr size_t WF_GRID_MAX_SECTIONS = 4093;
inline constexpr size_t WF_GRID_MAX_COLUMNS = 4094;

// Kinds of a grid (wf_table_layout::kind).
enum wf_grid_kind : int { WF_GRID_IMAGEZONE = 8192, WF_GRID_VECTOR = 0x200000, WF_GRID_PAGE = 0x400000 };
// Bits of an entry's kind.
enum wf_entry_kind : int {
    WF_ENTRY_SHARED = 0x1,  // owned by its creator, never freed by the grid
    WF_ENTRY_PLAIN = 0x2,
    WF_ENTRY_IMAGE = 0x8,
    WF_ENTRY_RULED = 0x10,
    WF_ENTRY_NOCOLUMNS = 0x20000
};
// Bits of a box's kind.
enum wf_grid_box_kind : int {
    WF_GBOX_PLAIN = 0x2,
    WF_GBOX_RULED = 0x10,
    WF_GBOX_SKIPPED = 0x20,
    WF_GBOX_AFTER_BULLET = 0x200,
    // cut out of a line cell at a column start that cells of other lines share
    WF_GBOX_ALIGNED_START = 0x400
};
// Attribute bits of a box that move its tolerance inwards.
enum wf_grid_box_attr : int { WF_GBOX_SUPERSCRIPT = 0x1, WF_GBOX_SUBSCRIPT = 0x2 };
// Kinds of a frame row.
enum wf_frame_row_kind : int { WF_FROW_PLAIN = 2, WF_FROW_RULED = 18 };
// Interrupt reasons of the grid and of zone combining.
enum wf_grid_tick : int { WF_TICK_GRID = 20, WF_TICK_COMBINE = 21 };

// Steps the grids of one page may take, once for the page grid and once for
// the zones' table frames: their column search and supertables grow with the
// square of the boxes, so a page of thousands of scattered words could run
// for hours. A grid that runs out is no table and no usable layout.
inline constexpr size_t WF_GRID_BUDGET = size_t{1} << 27;

// Counts N steps of grid work; true once the page's budget is spent.
bool wf_grid_spend(wf_context *ctx, size_t n);

struct wf_table_box {
    int kind;
    int position;  // index in its entry
    int row;       // frame row, -1 while unassigned
    int column;    // column mark, -1 while unassigned
    double size;   // content size that drives the column gap
    wf_box box;
    int attrs;
};

struct wf_table_row {
    int kind;
    int shared;
    int index;  // source index, then the frame row it was put into
    bas_matrix matrix;
    size_t capacity, count;
    wf_table_box *boxes;
};

struct wf_table_data {
    size_t capacity, count;
    wf_table_row **rows;
};

struct wf_frame_row {
    int kind;
    int span;
    double x1, y1, x2, y2;  // empty when y1 == y2
};

struct wf_table_column {
    int span;
    int nested;
    double x1, y1, x2, y2;
};

struct wf_table_section;

struct wf_table_frame {
    int istable;
    int maxcols;
    double minx, miny, maxx, maxy;
    size_t rowcap, nrows;
    wf_frame_row *rows;
    double score;
    size_t seccap, nsecs;
    wf_table_section **secs;
};

struct wf_table_layout {
    int kind;
    int supermark;
    int owner;  // zone id whose words the grid covers, -1 for the page
    int level;  // 5: the table of one zone
    bas_matrix rot;
    double angle;
    wf_table_data data;
    wf_table_frame frame;
    bas_matrix page2grid;
    int rotflags;
};

struct wf_table_cell {
    int kind;
    int words;
    int rowpos, rowspan, colspan;
    wf_table_layout grid;
};

struct wf_table_section {
    int first, last;  // rows
    size_t colcap, ncols;
    wf_table_column *cols;
    size_t ncells;          // columns x rows
    wf_table_cell *cells;   // ncells + 1: the last holds the supertable grid
};

// A ruling line as the grid reads it: its rectangle (x1 <= x2, y1 <= y2)
// and whether it is horizontal.
struct wf_rule_line {
    double x1, y1, x2, y2;
    int horizontal;
    int ignored;  // outside the page, covered, used by a union or merged
    int pagesize; // a page-size line that meets a page-size vertical one
};
// The ruling lines of a page (none until vector geometry is read).
struct wf_rule_lines {
    const wf_rule_line *lines;
    size_t count;
};

void wf_table_initialize_data(wf_table_data *data);
void wf_table_initialize_frame(wf_table_frame *frame);
// An empty layout of the given kind, owner and level.
void wf_table_initialize_layout(wf_table_layout *L, int kind, int owner, int level);
// Appends an entry (the list takes ownership unless the entry is shared)
// and writes its position into its index.
void wf_table_add_row(wf_context *ctx, wf_table_data *data, wf_table_row *entry);
// Appends every entry of source; source is left empty (its entries now
// belong to data).
void wf_table_append_table_rows(wf_context *ctx, wf_table_data *data, wf_table_data *source);
// A new owned entry with room for n boxes.
wf_table_row *wf_table_new_row(wf_context *ctx, int kind, size_t n);
void wf_table_free_data(wf_context *ctx, wf_table_data *data, int keep) noexcept;
void wf_table_free_frame(wf_context *ctx, wf_table_frame *frame) noexcept;
void wf_table_free_layout(wf_context *ctx, wf_table_layout *L) noexcept;
// Every box turned by M.
void wf_rotate_table_data(wf_table_layout *L, const bas_matrix &M);

// The orders of the entry lists and columns.
int rows_pair_compare_YX(const void *a, const void *b, wf_context *ctx);
int rows_pair_compare_XY(const void *a, const void *b, wf_context *ctx);
int column_pair_compare_cell_boxes(const wf_table_column *a, const wf_table_column *b);
int compare_vect_horz_split(double a, double b);

int wf_table_construct_frame_rows(wf_context *ctx, wf_table_layout *L, const bas_rect &area);
int wf_table_construct_frame_sections(wf_context *ctx, wf_table_layout *L);
int wf_table_find_column_in_row(wf_context *ctx, int row, int mark, wf_table_layout *L, wf_table_column *out);
void wf_table_build_columns_section_in_row(wf_context *ctx, wf_table_layout *L, wf_table_section *sec, int row,
                                           int mark, const wf_table_column &first);
// Builds the frame: rows, then (for grids of more than minrows rows)
// sections and columns. area null: the page box.
int wf_table_construct_frame(wf_context *ctx, wf_table_layout *L, int minrows, const bas_rect *area);
// Moves the source frame's rows and sections below the target's; the
// limits hold afterwards (rows past them are dropped with their sections).
void wf_table_move_table_sections(wf_context *ctx, wf_table_layout *target, wf_table_frame *source);
void wf_table_update_word_cell_index(wf_context *ctx, wf_table_layout *L, int reset);
// Turns an entity's frame, rows, columns and nested grids back.
void wf_back_rotate_table_entity(const wf_context *ctx, int type, wf_table_layout *L);

// Cell index packing: column + 1 in bits 0-11, row + 1 in bits 12-19,
// section + 1 from bit 20 (section -1: none; sections never outnumber
// rows, and the index stays positive). 0 when out of the limits.
int wf_table_pack_cell(int section, int row, int column);
inline int wf_table_cell_column(int index) { return (index & 0xfff) - 1; }
inline int wf_table_cell_row(int index) { return ((index >> 12) & 0xff) - 1; }
inline int wf_table_cell_section(int index) { return (index >> 20) - 1; }

namespace wf_detail {
// A word keeps the cell index of the table levels 5 (a zone's own table or
// a vector table) to 9 (the deepest nested table) in cellids[0..4]; -1 for
// the levels of zone grids, which words have no slot for.
constexpr int WORD_CELL_LEVEL = 5, WORD_CELL_LEVELS = 5;
inline int word_slot(int level) {
    return level >= WORD_CELL_LEVEL && level < WORD_CELL_LEVEL + WORD_CELL_LEVELS ? level - WORD_CELL_LEVEL : -1;
}
// Clears a word's cell indexes from the slot of level on inwards.
inline void clear_word_cells(int *cellids, int level) {
    for (int l = level < WORD_CELL_LEVEL ? WORD_CELL_LEVEL : level; l < WORD_CELL_LEVEL + WORD_CELL_LEVELS; ++l)
        cellids[l - WORD_CELL_LEVEL] = 0;
}
// The ruling lines the grid of ctx sees (set by tests and, later, by the
// vector geometry); null: none.
void set_rule_lines(wf_context *ctx, const wf_rule_lines *lines);
const wf_rule_lines *rule_lines(const wf_context *ctx);
}  // namespace wf_detail

#endif
