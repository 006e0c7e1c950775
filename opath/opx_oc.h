// Optional content: the document's groups and the default configuration
// (/Root/OCProperties/D) read once into a vector sorted by opath id, and
// visibility answers for groups and membership dictionaries from it. Read
// only through object paths.
#ifndef ZEP_OPATH_OPX_OC_H
#define ZEP_OPATH_OPX_OC_H

#include <cstdint>

#include "core/bas_contain.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_object.h"

enum : int { IMX_OC_GROUP = 0, IMX_OC_MEMBERSHIP = 1 };

struct imx_oc_obj {
    int kind;        // IMX_OC_GROUP or IMX_OC_MEMBERSHIP (a cached answer)
    int64_t objid;   // opath id
    int64_t parent;  // opath id of the parent group in /Order, -1 none
    int visible;
};

extern const bas_ced imx_oc_obj_ced;
int imx_oc_obj_compare(const void *a, const void *b);

// Limits: entries read of /OCGs and of the configuration's /OFF, /ON and
// top-level /Order; nesting of /Order arrays followed (deeper counts as
// absent).
enum : int { IMX_OC_MAX_ENTRIES = 250, IMX_OC_MAX_ORDER_DEPTH = 32 };

// 1 when the vector was created and holds a group, else 0. *out stays null
// without a usable /OCGs array; otherwise the caller owns it
// (zep_bas_vtr_delete). On an error nothing is left behind.
int zep_imx_parse_optional_content(imx_object *imx, imx_opath *octx, bas_vtr **out);

// 1 visible, 0 hidden: a group, or an optional-content membership
// dictionary (evaluated once, then answered from the vector). No vector or
// id -1: visible.
int zep_imx_is_optional_content_visible(imx_object *imx, imx_opath *octx, bas_vtr *vector, int64_t id);

// Applies one nested /Order array (opath id array_id) under parent (null:
// none).
void imx_doc_assign_optional_content_parent(imx_object *imx, imx_opath *octx, bas_vtr *vector, imx_oc_obj *parent,
                                            int64_t array_id);

#endif
