// Resource pseudo objects of object paths: "colorspaces" ... "templates"
// for the whole document and below "pages[N]", and the attribute getters
// of the resource kinds.
#ifndef ZEP_OPATH_OPX_HLRES_H
#define ZEP_OPATH_OPX_HLRES_H

#include "opath/opx_opathpso.h"
#include "opath/opx_res.h"

// What a resource getter answers into: a computed value (out.type with
// out.number or out.text), the token of the PDF object the source was left
// on (out.token), or nothing.
struct opath_eval_state {
    imx_object *imx;
    int prefix;        // OPATH_PFX_*
    const char *path;  // the whole path, for messages
    opath_pso_out out;
};

// 1 when the attribute is handled, 0 to let the engine resolve it as a PDF
// path inside the resource's object from the source's current position.
typedef int (*opath_res_getter)(void *record, opath_eval_state *state, const char *attribute);
// Per kind; a null entry handles nothing.
extern const opath_res_getter res_getters_hl[OPATH_RES_KINDS];

int cs_getter_hl(void *record, opath_eval_state *state, const char *attribute);
void cs_redirector_hl(const opath_colorspace_hl_s *record, imx_object *imx);
int sh_getter(void *record, opath_eval_state *state, const char *attribute);
int fn_getter_hl(void *record, opath_eval_state *state, const char *attribute);
int im_getter_hl(void *record, opath_eval_state *state, const char *attribute);

void zep_opath_get_hlres(opath_rctx *rctx, opath_eval_state *state, const char *rest, int kind);
void zep_opath_get_pg_hlres(opath_rctx *rctx, opath_eval_state *state, const char *rest, int kind, int page_index);
void get_resource(opath_rctx *rctx, opath_eval_state *state, const char *rest, int kind, int id);

// The engine's entry: path (behind the prefix) names a resource collection
// of the document or of a page ("pages[N]/fonts..."); 1 with out filled,
// else 0.
int zep_opath_hlres_path(imx_opath *ctx, const char *path, int prefix, const char *full_path, opath_pso_out *out);
// Below one page: name is the text behind "pages[N]/"; 1 when it begins
// with a resource collection name (out filled), else 0.
int zep_opath_pso_page_hlres(imx_opath *ctx, int page_index, const char *name, int prefix, const char *full_path,
                             opath_pso_out *out);

#endif
