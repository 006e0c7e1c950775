// Graphics-state tracker of one page: the stack of graphics states, the
// text state, marked-content artifacts, nested levels and the vector
// geometry, followed instruction by instruction as the engine pulls them.
#ifndef ZEP_PAGEPARSER_PGX_GSS_H
#define ZEP_PAGEPARSER_PGX_GSS_H

#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "pageparser/pgx_page.h"
#include "pageparser/pgx_vector.h"

struct pgx_doc;
struct fnt_font;

// Option flags beyond those of the vector geometry.
enum : int { PGX_OPT_KEEP_ARTIFACTS = 0x100, PGX_OPT_COLORS = 0x1000, PGX_OPT_NO_OC = 0x100000 };

inline constexpr int PGX_MAX_COLOR_COMPONENTS = 8;

struct pgx_page_parms {
    int page_number;
    int options;
    int box_kind;
    double min_vector_size;
    int max_vector_count;
    const bas_box *test_region;  // optional
};

struct pgx_color {
    int16_t kind;  // PDF name id of the colour-space family, -1 none
    int csid;
    int pattid;
    double comp[PGX_MAX_COLOR_COMPONENTS];
};

struct pgx_gstate {
    bas_matrix ctm;
    double line_width;
    pgx_color stroke, fill;
    pgx_clip clip;
    double char_spacing, word_spacing, hscale, leading;
    int render_mode;
    fnt_font *font;
    int font_id;
    double font_size, rise;
    bas_matrix tm, tlm;
    int xobject;
    // the artifact counter when this nested level was entered
    int saved_artifacts;
};

struct pgx_gss {
    bas_core *core;
    imx_object *imx;
    pgx_doc *doc;
    pgx_page *page;
    int page_number;
    int options;
    bas_vtr *stack;    // pgx_gstate, never empty
    pgx_vgeom *vg;     // null unless vector geometry is collected
    bas_vtr *annots;   // bas_box, null unless underlines are marked
    double page_width, page_height;
    bas_box test_region;
    bool has_test_region;
    int empty_flag;
    int artifacts;
};

pgx_gss *zep_pgx_gss_new(imx_object *imx, pgx_doc *doc, pgx_page *page, const imx_page *ipage,
                         const pgx_page_parms *parms, const bas_matrix *extra);
void zep_pgx_gss_delete(pgx_gss *gss);
int zep_pgx_gss_track_text(pgx_gss *gss, pgx_token token);
void zep_pgx_gss_track(pgx_gss *gss, pgx_token token);
pgx_gstate *zep_pgx_gss_gstate(pgx_gss *gss);
void zep_pgx_gss_set_xo_patt_matrix(pgx_gss *gss, const imx_fileloc *location, int replace);
void zep_pgx_gss_init_pattern(pgx_gss *gss);
void zep_pgx_gss_set_artifact_state(pgx_gss *gss, int n);
int zep_pgx_gss_is_artifact(const pgx_gss *gss);
bas_vtr *zep_pgx_gss_get_vector_geom(pgx_gss *gss);
double zep_pgx_gss_get_page_width(const pgx_gss *gss);
double zep_pgx_gss_get_page_height(const pgx_gss *gss);
int zep_pgx_gss_get_emptyflag(const pgx_gss *gss);
void zep_pgx_gss_init_color(pgx_color *color);

#endif
