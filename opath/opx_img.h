// Image resources: the parser of image XObjects and inline images, JPEG
// 2000 header facts, listing an image with its colour space and mask on a
// page, and the merged images that the image module registers through its
// callbacks.
#ifndef ZEP_OPATH_OPX_IMG_H
#define ZEP_OPATH_OPX_IMG_H

#include "opath/opx_opath.h"
#include "opath/opx_opathpso.h"
#include "opath/opx_resmgr.h"

struct opath_rctx;
struct pgx_page;

// The image module's callbacks: compare and delete its image trees, tell
// an image too small to keep, and tell one its page size filter removes at
// the default ranges (for an image no page has filtered yet).
struct opath_img_callbacks {
    int (*compare)(const void *a, const void *b);
    void (*del)(bas_core *core, void *tree);
    int (*small)(void *user, int width, int height);
    int (*page_small)(void *user, int width, int height);
};

// Placement data of a merged image: input of registration (all but the
// JPEG 2000 kind), output of zep_opath_get_ip_img (all but the source id).
struct opath_ip_img {
    int height;
    int width;
    void *tree;
    int source_id;
    int cs_id;
    int bpc;
    int components;
    int jpx_kind;
};

// Type bits of an image record.
// SMALL: a page's size filter removed it; KEPT: a page's size filter kept it.
enum : int {
    OPATH_IMG_MERGED = 1,
    OPATH_IMG_CONSUMED = 2,
    OPATH_IMG_MASK = 4,
    OPATH_IMG_SMALL = 8,
    OPATH_IMG_KEPT = 16
};
// Flag bits.
enum : unsigned { OPATH_IMGF_STENCIL = 1, OPATH_IMGF_INTERPOLATE = 2, OPATH_IMGF_INLINE = 4 };

int im_parser_hl(opath_rctx *rctx, void *record);
// 1 accepts the image at the source's position (its dictionary), 0 rejects.
int im_parser_x(opath_rctx *rctx, opath_image_hl_s *record, pgx_page *page, int is_inline);
int im_parser_x_jpx(opath_rctx *rctx, opath_image_hl_s *record);
// Lists image id on the slot with its colour space and its mask image; a
// mask's own mask is not followed.
void add_im_pg(opath_rctx *rctx, opath_res_slot *slot, int id);

void zep_opath_register_img_callbacks(opath_rctx *rctx, const opath_img_callbacks *callbacks, void *user);
int zep_opath_register_img(opath_rctx *rctx, const opath_ip_img *placement);
int img_compare(const void *a, const void *b);
void zep_opath_add_imgtype(opath_rctx *rctx, int id, int bits);
int zep_opath_get_imgtype(opath_rctx *rctx, int id);
void zep_opath_get_ip_img(opath_rctx *rctx, int id, opath_ip_img *out);

// The query context's forwarders.
void zep_imx_opath_register_img_callbacks(imx_opath *octx, const opath_img_callbacks *callbacks, void *user);
int zep_imx_opath_register_img(imx_opath *octx, const opath_ip_img *placement);
void zep_imx_opath_add_imgtype(imx_opath *octx, int id, int bits);
int zep_imx_opath_get_imgtype(imx_opath *octx, int id);
void zep_imx_opath_get_ip_img(imx_opath *octx, int id, opath_ip_img *out);

// The attributes of an image resource ("bpc", "W", "filterinfo/name" ...)
// into out: 1 handled (out untouched: no value), 0 not handled, so that
// the engine resolves the text inside the image's dictionary.
int zep_opath_im_attribute(opath_image_hl_s *record, imx_object *imx, const char *attribute, opath_pso_out *out);

#endif
