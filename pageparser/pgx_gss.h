// Graphics-state tracker of one page: the stack of graphics states, the
// text state, marked-content artifacts, nested levels and the vector
// geometry, followed instruction by instruction as the engine pulls them.
#ifndef ZEP_PAGEPARSER_PGX_GSS_H
#define ZEP_PAGEPARSER_PGX_GSS_H

#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_geom.h"
#include "fonts/fnt_codes.h"
#include "pageparser/pgx_doc.h"
#include "pageparser/pgx_page.h"
#include "pageparser/pgx_vector.h"

struct fnt_font;

// Option flags beyond those of the vector geometry.
enum : int { PGX_OPT_KEEP_ARTIFACTS = 0x100, PGX_OPT_COLORS = 0x1000, PGX_OPT_NO_OC = 0x100000 };

struct pgx_page_parms {
    int page_number;
    int options;
    int box_kind;
    double min_vector_size;
    int max_vector_count;
    const bas_box *test_region;  // optional
};

// UTF-16 units of glyph text held in the glyph record; a longer text (up to
// FNT_GLYPH_UNITS) lies in its list's store.
constexpr int PGX_GLYPH_INLINE = 32;
// Units the store of one list holds at most (32 MB); past it a glyph keeps
// the units its record holds.
constexpr int PGX_GLYPH_STORE_MAX = 1 << 24;

// One shown character code, or an adjustment-only record (count 0).
struct pgx_glyph {
    double shift;     // displacement before the glyph, from a TJ number
    double advance;
    double vadvance;
    int count;        // UTF-16 units of text
    int at;           // count > PGX_GLYPH_INLINE: the first unit in the list's store
    uint16_t text[PGX_GLYPH_INLINE];
    bool base_encoded;  // the text is the code read through the font's base encoding
};

// The glyphs of one text-showing instruction; owned by the caller (free
// with zep_pgx_detail::free_glyph_list), filled by the tracker. Setting
// count to 0 empties it, the store included.
struct pgx_glyph_list {
    int count;
    int capacity;
    pgx_glyph *glyphs;
    uint16_t *store = nullptr;  // texts longer than PGX_GLYPH_INLINE units
    int store_count = 0;
    int store_capacity = 0;
};

namespace zep_pgx_detail {
inline const uint16_t *glyph_units(const pgx_glyph_list &l, const pgx_glyph &g) {
    return g.count > PGX_GLYPH_INLINE ? l.store + g.at : g.text;
}
inline void free_glyph_list(bas_core *core, pgx_glyph_list &l) noexcept {
    zep_bas_free(core, l.glyphs);
    zep_bas_free(core, l.store);
    l = {0, 0, nullptr};
}
}  // namespace zep_pgx_detail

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
    int saved_drops;  // saves_dropped of the tracker when it was entered
};

// Nested q operators kept; deeper ones are dropped with their Q (a warning),
// so that a stream of saves costs no memory per operator.
constexpr int PGX_MAX_SAVE_DEPTH = 4096;

struct pgx_gss {
    bas_core *core;
    imx_object *imx;
    pgx_doc *doc;       // null: no fonts, no resource ids
    imx_opath *octx;    // the document context's query context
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
    int saves_dropped;      // q beyond PGX_MAX_SAVE_DEPTH not yet restored
    bool save_limit_warned;
    bas_avl *tagnames;     // interned strings handed out, null until used
    bas_avl *actualtexts;
    struct pgx_scn *array_scn;  // TJ arrays' scanner, kept between them; null until used
};

pgx_gss *zep_pgx_gss_new(imx_object *imx, pgx_doc *doc, pgx_page *page, const imx_page *ipage,
                         const pgx_page_parms *parms, const bas_matrix *extra);
void zep_pgx_gss_delete(pgx_gss *gss);
// Restarts the tracker on another content stream of the same page (an
// annotation's appearance stream); matrix is applied before the page's.
void zep_pgx_gss_switch_content_stream(pgx_gss *gss, pgx_page *page, const imx_page *ipage,
                                       const pgx_page_parms *parms, const bas_matrix *matrix);
// Follows one instruction; 1 when the content that follows is to be
// skipped. The outputs are optional; strings handed out live as long as the
// tracker.
int zep_pgx_gss_track_text(pgx_gss *gss, pgx_token token, pgx_glyph_list *glyphs = nullptr,
                           const char **actualtext = nullptr, int *mcid = nullptr, const char **tagname = nullptr,
                           int *metadata = nullptr);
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
// The empty test of a painted box (flags of a vector object: rectangle,
// fill, even-odd), with its path (page coordinates after matrix) or none.
void zep_pgx_gss_set_emptyflag(pgx_gss *gss, const bas_box *box, bas_vtr *path, const bas_matrix *matrix,
                               int flags);
void zep_pgx_gss_set_image_emptyflag(pgx_gss *gss, const pgx_gstate *state);
void zep_pgx_gss_logg_color(bas_core *core, const char *label, const pgx_color *color, int n);
void zep_pgx_gss_init_color(pgx_color *color);

#endif
