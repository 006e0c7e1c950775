// The page parser's state of one open document, shared by its pages: the
// PDF source, the query context, a copy of the font settings, the fonts
// loaded so far (by object-path font id), the optional-content groups, and
// the colour and text-colour stacks the engine fills for character and
// colour information.
#ifndef ZEP_PAGEPARSER_PGX_DOC_H
#define ZEP_PAGEPARSER_PGX_DOC_H

#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_pdffont.h"
#include "fonts/fnt_pdfload.h"
#include "pageparser/pgx_errnum.h"
#include "pdfimport/imx_object.h"

struct imx_opath;
struct imx_page;

inline constexpr int PGX_MAX_COLOR_COMPONENTS = 8;

// Colour-space kinds as PDF name ids.
enum pgx_cps_keys : int16_t {
    PGX_CPS_NONE = -1,
    PGX_CPS_CALCMYK = 55,
    PGX_CPS_CALGRAY = 56,
    PGX_CPS_CALRGB = 57,
    PGX_CPS_DEVICECMYK = 101,
    PGX_CPS_DEVICEGRAY = 102,
    PGX_CPS_DEVICEN = 103,
    PGX_CPS_DEVICERGB = 104,
    PGX_CPS_ICCBASED = 180,
    PGX_CPS_INDEXED = 190,
    PGX_CPS_LAB = 212,
    PGX_CPS_PATTERN = 277,
    PGX_CPS_SEPARATION = 311,
    PGX_CPS_SHADING = 313,
    PGX_CPS_UNKNOWN = 391
};

// A colour of the page parser (element class col_ced).
struct pgx_color {
    int16_t kind;  // pgx_cps_keys
    int csid;      // object-path colour-space id, -1 none
    int pattid;    // object-path pattern id, -1 none
    double comp[PGX_MAX_COLOR_COMPONENTS];
};
extern const bas_ced col_ced;

// A text colour (element class tcol_ced): indexes into the colour stack.
struct pgx_text_color {
    int16_t render_mode;
    int16_t stroke;  // -1 none
    int16_t fill;    // -1 none
    int16_t glyph_procedure = 0;  // 1: a Type 3 glyph, whose procedure may paint its own colour
};
extern const bas_ced tcol_ced;

// A slot of the font stack (element class pgx_font_ced): the object id (-1
// an empty slot) and the owned font record. The font loader reads the same
// stack, so the record is its font reference.
using pgx_font = fnt_fontref;
extern const bas_ced pgx_font_ced;

struct pgx_doc {
    bas_core *core;
    imx_object *imx;   // its source is deleted with the context
    imx_opath *octx;   // not owned
    fnt_pdffont pdffont;
    fnt_cmapstack *own_cmapstack;  // made when the settings bring none
    bas_vtr *fonts;    // pgx_font by font id; null before the first load
    bool fonts_checked;
    bas_vtr *ocgs;     // optional-content groups; null: no configuration
    bool ocgs_built;
    bas_vtr *text_colors;  // pgx_text_color
    bas_vtr *colors;       // pgx_color
    // the font shortcut's answers for one-byte codes (zx_gss.cpp), by font
    // id; null until used
    struct pgx_quick_codes **quick;
    int quick_count;
};

pgx_doc *zep_pgx_doc_new(imx_object *source, const fnt_pdffont *settings, imx_opath *octx);
void zep_pgx_doc_delete(pgx_doc *doc);
fnt_pdffont *zep_pgx_doc_get_pdffont(pgx_doc *doc);
void zep_pgx_doc_set_pdffont(pgx_doc *doc, const fnt_pdffont *settings);
// The font of an object-path font id, loaded once; null when there is none.
fnt_font *zep_pgx_doc_load_font(pgx_doc *doc, int font_id);
bas_vtr *zep_pgx_doc_get_font_stack(pgx_doc *doc);
bas_vtr *zep_pgx_doc_get_color_stack(pgx_doc *doc);
bas_vtr *zep_pgx_doc_get_text_color_stack(pgx_doc *doc);
// 1 visible, 0 hidden.
int zep_pgx_doc_check_optional_content(pgx_doc *doc, int property_id);
// kind 3: an image resource, else a template. 1 visible, 0 hidden.
int zep_pgx_doc_check_image_xobject(pgx_doc *doc, int resource_id, int kind);
// Boxes (bas_box) below the page's links and text fields, pages from 1;
// null when there are none. The caller owns the vector. ipage: the page's
// record when the caller holds it (saves the page-tree lookup), else null.
bas_vtr *zep_pgx_doc_get_annot_stack(pgx_doc *doc, int pageno, const imx_page *ipage = nullptr);

#endif
