// The query context's life: making it, binding a document to it (which
// makes the document's resource context) and deleting it. It belongs to the
// resource layer, which hands its entries down to the query engine, the
// pseudo objects and the font loader (opath_res_hooks) as it makes the
// context.
#ifndef ZEP_OPATH_OPX_OPATHCTX_H
#define ZEP_OPATH_OPX_OPATHCTX_H

#include <cstdarg>

#include "opath/opx_opath.h"

// Open-time control record.
struct opath_ctl {
    int accept_dynamic_xfa;
    int engines;  // bit set of "opathengines", 255 = all
};

imx_opath *zep_imx_opath_new(bas_core *core);
void zep_imx_opath_delete(imx_opath *ctx);
void zep_imx_init_opathctl(opath_ctl *ctl);
// Applies the open option "opathengines" of the parsed list to engines.
void zep_imx_opath_parse_opathengines_opt(bas_core *core, struct bas_resopt *options, int *engines);
// 0 bound, -1 refused (the reason is the core's current error).
int zep_imx_opath_openimx(imx_opath *ctx, imx_object *imx, int required, const opath_ctl *ctl);
int zep_imx_opath_opendoc(imx_opath *ctx, const char *filename, const char *password);
imx_object *zep_opath_get_imx(imx_opath *ctx);
bas_core *zep_opath_get_bascore(imx_opath *ctx);
void *zep_opath_get_rctx(imx_opath *ctx);

// Keys answered without a document (the API's version queries). 1 when
// known. A format of exactly "%s" takes the key from the first argument.
int zep_imx_opath_get_cfp_string(const char *version, const char **out, const char *format, va_list args);
int zep_imx_opath_get_cfp_number(int major, int minor, int revision, double *out, const char *format,
                                 va_list args);

#endif
