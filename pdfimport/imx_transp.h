// Whether a page uses transparency (soft masks, constant alpha below 1,
// blend modes other than Normal, transparent images), searched through its
// Form XObjects, Type 3 fonts, patterns and, on request, annotation
// appearances; and the appearance stream an annotation shows.
#ifndef ZEP_PDFIMPORT_IMX_TRANSP_H
#define ZEP_PDFIMPORT_IMX_TRANSP_H

#include <cstddef>

#include "core/bas_geom.h"
#include "opath/opx_opath.h"

enum { IMX_TRANSP_PATH_SIZE = 4100, IMX_TRANSP_PATH_HEADROOM = 42 };

// 1 when the page ("pages[%d]") uses transparency, else 0.
int zep_imx_pg_has_transparency(imx_object *imx, imx_opath *ctx, int page, int with_annots);
// The same for any resource owner path; tag names the owner's kind in the
// log ('A' page ... 'E' appearance stream). Malformed PDF gives a warning
// and 0; other errors pass on.
int zep_imx_check_resources_for_transparency(imx_object *imx, imx_opath *ctx, int with_annots, const char *path,
                                             size_t path_len, char tag);

// 1 when the annotation dictionary at the current position has a usable
// normal appearance stream; the tokenizer is then on that stream's
// dictionary. The outputs (each optional): the normalised /Rect, the
// appearance /Matrix and the /BBox transformed by it.
int zep_imx_goto_annot_appearance_stream(imx_object *imx, bas_rect *rect, bas_matrix *matrix, bas_rect *box);

#endif
