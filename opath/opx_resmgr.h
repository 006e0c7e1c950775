// The resource manager: dense ids per resource kind for a whole document,
// one record per resource, lookup by the location of the defining object;
// and the page resource manager, the ids one page (or form, or tiling
// pattern) uses in order of first use.
#ifndef ZEP_OPATH_OPX_RESMGR_H
#define ZEP_OPATH_OPX_RESMGR_H

#include <cstdint>

#include "core/bas_core.h"
#include "pdfimport/imx_source.h"

enum opath_res_kind : int {
    OPATH_RES_CS = 0,
    OPATH_RES_EG = 1,
    OPATH_RES_FN = 2,
    OPATH_RES_IM = 3,
    OPATH_RES_PT = 4,
    OPATH_RES_PR = 5,
    OPATH_RES_SH = 6,
    OPATH_RES_TM = 7,
    OPATH_RES_KINDS = 8
};

struct opath_pg_resmgr;

// The resources of a page, a Form XObject or a tiling pattern.
struct opath_res_slot {
    opath_pg_resmgr *pgmgr;  // null until the first resource is added
    int collected;           // 1 once the content has been read to its end
};

// Colour-space kinds, in the order of their family names.
enum opath_cs_type : int {
    OPATH_CS_CALCMYK = 0,
    OPATH_CS_CALGRAY = 1,
    OPATH_CS_CALRGB = 2,
    OPATH_CS_DEVICECMYK = 3,
    OPATH_CS_DEVICEGRAY = 4,
    OPATH_CS_DEVICEN = 5,
    OPATH_CS_DEVICERGB = 6,
    OPATH_CS_ICCBASED = 7,
    OPATH_CS_INDEXED = 8,
    OPATH_CS_LAB = 9,
    OPATH_CS_PATTERN = 10,
    OPATH_CS_SEPARATION = 11,
    OPATH_CS_UNKNOWN = 12
};

// Colour-space flags: bits 0-3 kind, bit 4 array, bit 5 alternate-only,
// the components from bit 6 on. The component field is wide enough for
// every count a DeviceN can name (a 5-bit field would turn 32 into 0).
enum : uint32_t {
    OPATH_CSF_KIND = 0xFu,
    OPATH_CSF_ARRAY = 0x10u,
    OPATH_CSF_ALTONLY = 0x20u,
    OPATH_CSF_COMP_SHIFT = 6
};

struct opath_colorspace_hl_s {
    imx_fileloc loc;
    imx_fileloc param_loc;
    uint32_t flags;
    int base_id;
    int iccprofile_id;
};

inline int zep_opath_cs_kind(const opath_colorspace_hl_s *cs) { return static_cast<int>(cs->flags & OPATH_CSF_KIND); }
inline int zep_opath_cs_components(const opath_colorspace_hl_s *cs) {
    return static_cast<int>(cs->flags >> OPATH_CSF_COMP_SHIFT);
}
inline void zep_opath_cs_set_kind(opath_colorspace_hl_s *cs, int kind) {
    cs->flags = (cs->flags & ~OPATH_CSF_KIND) | (static_cast<uint32_t>(kind) & OPATH_CSF_KIND);
}
inline void zep_opath_cs_set_components(opath_colorspace_hl_s *cs, int n) {
    uint32_t low = cs->flags & ((1u << OPATH_CSF_COMP_SHIFT) - 1u);
    cs->flags = low | (static_cast<uint32_t>(n < 0 ? 0 : n) << OPATH_CSF_COMP_SHIFT);
}

struct opath_extgstate_s {
    imx_fileloc loc;
};
struct opath_property_s {
    imx_fileloc loc;
};
struct opath_shading_s {
    imx_fileloc loc;
    int cs_id;
};
struct opath_pattern_s {
    imx_fileloc loc;
    opath_res_slot slot;
};
struct opath_template_s {
    imx_fileloc loc;
    opath_res_slot slot;
};
// A font: what object paths report of it, from one load of the font.
struct opath_font_s {
    imx_fileloc loc;
    char *name;      // owned, without subset prefix
    char *fullname;  // owned
    char *type;      // owned, the type description
    int embedded;
    int vertical;
    double ascender;
    double capheight;
    double descender;
    double xheight;
    double weight;
    double italicangle;
};

struct opath_rctx;
// An image XObject, inline image or merged image (type bit 1; its location
// is that of its source image).
struct opath_image_hl_s {
    imx_fileloc loc;
    opath_rctx *ctx;  // the registering context, through which release reaches the image module
    int type;         // OPATH_IMG_* bits
    int cs_id;
    int mask_id;
    int bpc;
    imx_fileloc dp_loc;  // the DecodeParms entry of the image filter
    char *filter;        // the image filter's full name, owned
    int filter_supported;
    imx_fileloc cs_loc;
    imx_fileloc decode_loc;
    imx_fileloc decodeparms_loc;
    imx_fileloc filter_loc;
    imx_fileloc mask_loc;
    int height;
    int width;
    unsigned char flags;  // OPATH_IMGF_* bits
    int own_id;
    int components;
    void *tree;    // the image module's description of a merged image
    int jpx_kind;  // 1, 2 JP2 file (brand jp2, other); 3 raw code stream
};

void zep_opath_cs_reclaim_hl(opath_colorspace_hl_s *r);
void zep_opath_eg_reclaim(opath_extgstate_s *r);
void zep_opath_fn_reclaim(opath_font_s *r);
void zep_opath_im_reclaim_hl(opath_image_hl_s *r);
void zep_opath_pt_reclaim(opath_pattern_s *r);
void zep_opath_pr_reclaim(opath_property_s *r);
void zep_opath_sh_reclaim(opath_shading_s *r);
void zep_opath_tm_reclaim(opath_template_s *r);
void zep_opath_nop_release(bas_core *core, void *r);
void zep_opath_fn_release(bas_core *core, opath_font_s *r);
void zep_opath_im_release_hl(bas_core *core, opath_image_hl_s *r);
void zep_opath_pt_release(bas_core *core, opath_pattern_s *r);
void zep_opath_tm_release(bas_core *core, opath_template_s *r);

// ---------------------------------------------------------------------------
// Manager and dispatch table. A record pointer handed out is the kind's
// record (its first field the location) and keeps its address while it
// lives.

struct opath_resmgr_s;

typedef void (*opath_res_visitor)(bas_core *core, void *record, void *user);

struct opath_res_mgr_row {
    void *(*add)(opath_resmgr_s *mgr, const imx_fileloc *loc, int *id);
    void (*hook)(opath_resmgr_s *mgr, int64_t objid);
    void (*pop)(opath_resmgr_s *mgr);
    void *(*get_by_id)(opath_resmgr_s *mgr, int id);
    int (*get_by_loc)(opath_resmgr_s *mgr, const imx_fileloc *loc, int64_t hint);
    void (*foreach)(opath_resmgr_s *mgr, opath_res_visitor visitor, void *user);
    int (*count)(opath_resmgr_s *mgr);
};

extern const opath_res_mgr_row zep_opath_res_mgrs[OPATH_RES_KINDS];

opath_resmgr_s *zep_opath_resmgr_new(bas_core *core);
void zep_opath_resmgr_delete(opath_resmgr_s *mgr);

// ---------------------------------------------------------------------------
// Page resource manager

opath_pg_resmgr *zep_opath_pg_resmgr_new(bas_core *core);
void zep_opath_pg_resmgr_delete(opath_pg_resmgr *mgr);
void zep_opath_pg_rsrc_add(opath_pg_resmgr *mgr, int kind, int id);
int zep_opath_pg_rsrc_find(const opath_pg_resmgr *mgr, int kind, int id);
void zep_opath_pg_rsrc_copy(opath_pg_resmgr *dst, const opath_pg_resmgr *src);
int zep_opath_pg_rsrc_size(const opath_pg_resmgr *mgr, int kind);
int zep_opath_pg_rsrc_get_res_id(const opath_pg_resmgr *mgr, int kind, int i);

#endif
