// Vector geometry of a page: painted and clipping paths turned into
// classified objects in page coordinates, for table rulings, underlines and
// the clip box of the graphics state.
#ifndef ZEP_PAGEPARSER_PGX_VECTOR_H
#define ZEP_PAGEPARSER_PGX_VECTOR_H

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "pageparser/pgx_scan.h"

enum pgx_vo_flags : int {
    PGX_VO_CLIP = 1,
    PGX_VO_FILL = 2,
    PGX_VO_STROKE = 4,
    PGX_VO_EVENODD = 8,
    PGX_VO_POINT = 16,
    PGX_VO_HORIZONTAL = 32,
    PGX_VO_VERTICAL = 64,
    PGX_VO_RECTANGLE = 128,
    PGX_VO_RECTGRID = 256,
    PGX_VO_BBOX = 512,
    PGX_VO_CLOSED = 4096,
    PGX_VO_HASBEZIERS = 8192,
    PGX_VO_OUTSIDE = 16384,
    PGX_VO_CROPPED = 32768,
    PGX_VO_IGNORED = 65536,
    PGX_VO_COVERED = 131072,
    PGX_VO_FRAGMENTED = 262144,
    PGX_VO_UNDERLINE = 524288,
    PGX_VO_MAXCOUNT = 0x10000000,
};

// Clip flag of the graphics state: the clip area became empty.
inline constexpr int PGX_CLIP_EMPTY = 0x10;

// Option flags of the page parameters read by the vector geometry.
enum : int { PGX_OPT_VECTOR = 0x1, PGX_OPT_KEEPPATHS = 0x2, PGX_OPT_CLIP = 0x4, PGX_OPT_UNDERLINE = 0x10 };

struct pgx_vec_obj {
    int flags;
    double line_width;
    bas_vtr *path;      // bas_pathelem, page coordinates; may be null
    bas_box bbox;
    bas_vtr *polyline;  // rectgrid objects only
};

extern const bas_ced vostack_ced;

// The clipping part of a graphics state. The path belongs to a clip object
// of the vector, which is never removed while the tracker lives.
struct pgx_clip {
    int flags;
    bas_box box;
    bas_vtr *path;
};

// Empty test of the tracker, called for painted objects while a test region
// is set and nothing visible was found yet.
typedef void (*pgx_vg_empty_proc)(void *context, const bas_box *box, bas_vtr *path, int flags);

struct pgx_vgeom {
    bas_core *core;
    bas_vtr *objects;  // pgx_vec_obj; the last one is under construction
    bas_vtr *spare;    // an emptied path vector kept for the next object
    int options;
    double min_size;
    int max_count;
    double page_width, page_height;
    bas_vtr *annots;  // bas_box, not owned; may be null
    bool has_test_region;
    const int *empty_flag;
    pgx_vg_empty_proc empty_test;
    void *empty_context;

    // path state of the object under construction
    bas_vector cur;
    bas_vector subpath_start;  // operand values
    bas_vector first_drawn;
    bas_vector last;
    int dir_changes;
    int last_dir;
    bas_box box;
    bas_box curve_box;
    bas_vector curve[4];  // start and three control points
};

pgx_vgeom *zep_pgx_vg_new(bas_core *core, int options, double min_size, int max_count, double page_width,
                          double page_height, bas_vtr *annots);
void zep_pgx_vg_delete(pgx_vgeom *vg);
// Path construction and painting operators (tokens m l c v y h re n B B* S
// W W* b b* f F f* s); returns false for any other token. The clip state is
// that of the current graphics state.
bool zep_pgx_vg_track(pgx_vgeom *vg, pgx_token token, const double *operands, int count, const bas_matrix *ctm,
                      double line_width, pgx_clip *clip);
bool zep_pgx_vg_collecting(const pgx_vgeom *vg);

int zep_pgx_gss_next_line_from_polyline(const pgx_vec_obj *object, int *index, int *orientation,
                                        bas_vector *start, bas_vector *end);

#endif
