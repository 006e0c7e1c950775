// Ruling lines and boxes taken from the page's vector graphics, collinear
// pieces merged, and touching lines grouped into unions whose grids of
// cells are candidate tables. The lines also steer the table grid, the
// zone joins, the strips of a line and the paragraph breaks.
#ifndef ZEP_WORDFINDER_WF_RULINGS_H
#define ZEP_WORDFINDER_WF_RULINGS_H

#include <cstddef>
#include <cstdint>

#include "core/bas_geom.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_grid.h"

struct wf_context;
struct bas_vtr;

// Levels of the vector analysis (option structures).
enum wf_vector_level : int {
    WF_VLEVEL_NONE = 0,
    WF_VLEVEL_LINES = 1,
    WF_VLEVEL_BOXES = 2,
    WF_VLEVEL_UNIONS = 3,
    WF_VLEVEL_TABLES = 4,
    WF_VLEVEL_VECTORONLY = 5,
    WF_VLEVEL_ITERATIVE = 6
};

// Flags of a ruling line or box.
enum wf_vect_flag : int {
    WF_VECT_FILLED = 0x2,
    WF_VECT_STROKED = 0x4,
    WF_VECT_CURVES = 0x8,
    WF_VECT_BOX = 0x10,
    WF_VECT_HORZ = 0x20,
    WF_VECT_VERT = 0x40,
    WF_VECT_INUNION = 0x80,
    WF_VECT_ACQUIRED = 0x1000,
    WF_VECT_MERGED = 0x4000,
    WF_VECT_USED = 0x8000,
    WF_VECT_CONTAINS = 0x10000,
    WF_VECT_COVERED = 0x20000,
    WF_VECT_OVERLAPS = 0x40000,
    WF_VECT_SHORT = 0x80000,
    WF_VECT_PAGESIZE = 0x1000000,
    WF_VECT_OUTSIDE = 0x2000000,
    WF_VECT_CLIPPED = 0x4000000
};

// Kinds of a union.
enum wf_union_kind : int { WF_UNION_PLAIN = 0x100000, WF_UNION_TABLE = 0x200000, WF_UNION_SMALL = 0x400000 };

// Interrupt reason of the ruling analysis.
enum wf_rulings_tick : int { WF_TICK_RULINGS = 22 };

// The figure that bounds the ruling lines of a page: this many per object
// the page may collect (maxvectorcount), and never more than the cap.
inline constexpr size_t WF_RULING_LINES_PER_OBJECT = 20;
inline constexpr size_t WF_RULING_LINES_CAP = size_t{1} << 22;

// One ruling line or box.
struct vect_object {
    int index;    // source object
    int unionid;  // -1 while in no union
    int parent;   // the box's source object for a box edge, else -1
    int flags;
    double x1, y1, x2, y2;  // ordered
    double value;           // the source's line width
};

// A line of a union.
struct vect_line {
    int flags;
    int source;  // the line's position in its vector, -1 for a closing line
    double x1, y1, x2, y2;
};

struct vect_union_cells {
    double x1, y1, x2, y2;
};

struct vect_union {
    int id;
    int kind;
    double x1, y1, x2, y2;
    bas_vtr *hlines;    // vect_line
    bas_vtr *vlines;    // vect_line
    bas_vtr *cells;     // vect_union_cells
    bas_vtr *subcells;  // vect_union_cells, vectoriterative only
};

// A source object as the word finder keeps it.
struct wf_vec_source {
    int flags;
    double x1, y1, x2, y2;
    double line_width;
    size_t firstseg, nsegs;  // its polyline's straight segments
};

struct wf_vec_segment {
    int orientation;
    double x1, y1, x2, y2;
};
inline constexpr size_t WF_SEG_BLOCK = size_t{1} << 15;

// The page's vector state, made on first use and freed with the context.
struct wf_rulings {
    wf_vec_source *src;
    size_t nsrc;
    // polyline segments in blocks of WF_SEG_BLOCK: no copy as they grow,
    // and no single block the size of the page's whole grid
    wf_vec_segment **segblocks;
    size_t nsegs, nsegblocks, segblockcap;
    size_t maxlines;  // the page's bound on ruling lines
    size_t leftout;   // lines or segments past the bound
    bas_vtr *hlines;  // vect_object
    bas_vtr *vlines;
    bas_vtr *boxes;
    bas_vtr *unions;  // vect_union
    int acquired;
    // the lines as the table grid reads them
    wf_rule_line *gridlines;
    size_t ngridlines, gridcap;
    wf_rule_lines view;
    // indexes of usable rule objects, sorted by position (see wf_rulings.cpp)
    struct wf_rule_index *index;
};

// The context's vector state, made when missing.
wf_rulings *wf_get_rulings(wf_context *ctx);
// Frees the vector state of the context; never raises.
void wf_free_rulings(wf_context *ctx) noexcept;

void wf_acquare_vector_geometry(wf_context *ctx);
vect_object *wf_acquire_vector_geometry_line(wf_context *ctx, int index, int parent, int kind, const wf_vec_source &src,
                                             const double seg[4], int flags, double page_height, double page_width,
                                             const bas_rect &page);
void wf_vector_object_log(wf_context *ctx, const wf_vec_source &src);
void wf_find_vector_geometry_intersection(wf_context *ctx);
void wf_find_vector_line_combinations(wf_context *ctx);
void wf_find_vector_geometry_unions(wf_context *ctx);
// Marks the box an image zone covers (and its edges).
void wf_acquare_image_vect_frames(wf_context *ctx, const bas_rect &image);
// 1 when the source's flags have clip, outside, ignored or underline.
int wf_skip_vector_object(const wf_context *ctx, int source);

int compare_horz_lines_in_union(const void *a, const void *b);
int compare_vert_lines_in_union(const void *a, const void *b);
int compare_horz_lines_in_vec_table(const void *a, const void *b);
int compare_vert_lines_in_vec_table(const void *a, const void *b);
// The integer part of a - b, saturated to the int range (0 for NaN).
int vect_pos_xy_compare(double a, double b);

// The lines and boxes of the page (null before acquisition).
bas_vtr *wf_vector_hlines(const wf_context *ctx);
bas_vtr *wf_vector_vlines(const wf_context *ctx);
bas_vtr *wf_vector_boxes(const wf_context *ctx);
bas_vtr *wf_vector_unions(const wf_context *ctx);

// Rule objects for the word and paragraph tests: acquired lines not merged
// and at least 90 % inside the page, whose source the vector filter keeps.
// 1 when the page has rule objects of that orientation.
int wf_has_rule_objects(const wf_context *ctx, int horizontal);
// The longest stretch over which a rule object of that orientation meets
// the rectangle: a horizontal one lying within its y range, along x; a
// vertical one lying within its x range, along y. -1 when none meets it
// over a positive length.
double wf_rule_objects_hit(const wf_context *ctx, int horizontal, const bas_rect &r);
namespace wf_detail {
// Rebuilds what the other stages read of the lines: the table grid's view
// and the indexes of the rule objects.
void wf_rulings_publish(wf_context *ctx);
}  // namespace wf_detail

#endif
