// The page tree and its page records. Pages are found by walking
// /Root/Pages lazily: only the kids a lookup needs are read, and every node
// parsed stays in the cross-reference cache slots, so the next lookup goes
// on where the last one stopped. A page record carries the boxes with
// inheritance applied, the rotation, the visible size and the locations of
// the entries that other components read later.
#ifndef ZEP_PDFIMPORT_IMX_PAGE_H
#define ZEP_PDFIMPORT_IMX_PAGE_H

#include <cstdint>

#include "core/bas_geom.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"

// Keys the page-tree parser knows, sorted; the index is the bit number in
// the entry flags.
enum imx_pg_key : int {
    IMX_PG_ARTBOX = 0,
    IMX_PG_B = 1,
    IMX_PG_BLEEDBOX = 2,
    IMX_PG_CONTENTS = 3,
    IMX_PG_COUNT = 4,
    IMX_PG_CROPBOX = 5,
    IMX_PG_GROUP = 6,
    IMX_PG_KIDS = 7,
    IMX_PG_MEDIABOX = 8,
    IMX_PG_PARENT = 9,
    IMX_PG_RESOURCES = 10,
    IMX_PG_ROTATE = 11,
    IMX_PG_THUMB = 12,
    IMX_PG_TRIMBOX = 13,
    IMX_PG_TYPE = 14,
    IMX_PG_NKEYS = 15
};

// CropBox, MediaBox, Resources and Rotate.
enum : unsigned { IMX_PG_INHERITABLE = 0xD20u, IMX_PG_INHERITED_SHIFT = 15 };

// Bits of imx_page::state.
enum : unsigned {
    IMX_PG_NINHERITED_MASK = 0x0Fu,  // pages: number of inherited entries
    IMX_PG_LEAF = 0x10u,
    IMX_PG_PLACEHOLDER = 0x20u,  // only the page number is set
    IMX_PG_ROTATE_MASK = 0xC0u,  // quarter turns << 6
    IMX_PG_ROTATE_SHIFT = 6
};

// Box selectors of zep_imx_pg_getbox (the API's clip-area codes).
enum imx_pg_box : int {
    IMX_PG_BOX_VISIBLE = 0,
    IMX_PG_BOX_ART = 1,
    IMX_PG_BOX_BLEED = 2,
    IMX_PG_BOX_CROP = 3,
    IMX_PG_BOX_MEDIA = 4,
    IMX_PG_BOX_TRIM = 5
};

struct imx_pg_kid {
    int64_t id;   // object number of the kid
    int npages;   // pages in its subtree
};

// One record type for pages and page-tree nodes; first field the cache
// type record (imx_cache_type, imx_nav.h).
struct imx_page {
    const imx_cache_type *rtti;  // page_rtti or pages_rtti
    int64_t id;
    int64_t parent;   // -1 for the root
    uint32_t flags;   // bits 0-14 present, bits 15-29 inherited
    unsigned char state;
    bas_rect mediabox;  // normalised
    bas_rect *cropbox;  // null when none
    imx_fileloc *cropbox_loc;
    imx_fileloc mediabox_loc;
    imx_fileloc resources_loc;  // the /Resources value (possibly a reference)
    int count;    // /Count of a node; 1 for a page
    int nkids;
    int kids_loaded;
    imx_fileloc next_kid_loc;  // in /Kids, the first kid not yet loaded
    imx_pg_kid *kids;          // nkids slots, or null
    int pagenum;               // 1-based
    double height;  // visible size, exchanged for 90 and 270 degrees
    double width;
    imx_fileloc *group_loc;
    bas_rect *artbox;
    bas_rect *bleedbox;
    bas_rect *trimbox;
    imx_fileloc contents_loc;  // after following a reference
    imx_fileloc *b_loc;
    imx_fileloc *thumb_loc;
    // nodes: pages in the kids before kid i (nkids + 1 slots), valid for
    // i <= before_ok; lets a lookup skip the loaded kids by bisection
    int64_t *kid_before;
    int before_ok;
    // nodes: the lookup that last entered the node, so that a kid on the
    // current path is seen at once
    uint64_t walk_mark;
    // pages: 1 when the dictionary has no /Annots key at all (null values
    // included), so readers of the annotations need not search it
    unsigned char annots_absent;
};

// The record of page n (1-based), or null when the tree has no such page.
// The record stays owned by the cache; a cache reset frees page records.
imx_page *zep_imx_get_page(imx_object *imx, int n);
// Copies the selected box into out; 1 when the page has it (see
// imx_pg_box), else the visible box and 0. Selector 0 always gives 0.
int zep_imx_pg_getbox(imx_object *imx, bas_rect *out, const imx_page *page, int selector);
// /Rotate in degrees: 0, 90, 180 or 270.
int zep_imx_pg_get_Rotate(const imx_page *page);
// The matrix mapping the selected box (or box, when given; it is
// transposed in place for 90 and 270 degrees) onto an upright system with
// its lower-left corner at the origin, turned by /Rotate + angle.
void zep_imx_pg_matrix(imx_object *imx, bas_matrix *out, const imx_page *page, int selector,
                       bas_rect *box, int angle);
// The page number of page object id, or -1 when it is not a page. The
// first call numbers every page of the tree.
int zep_imx_pg_oid2num(imx_object *imx, int64_t id);

// The page count: /Count of the root, but never more than the tree reaches
// (checked once, on the first call; the source position is kept).
int zep_imx_page_count(imx_object *imx);
// Whether page n is within the page count, the same answer as
// n <= zep_imx_page_count, but the tree is walked only as far as page n
// (at least twice as far as before, so that asking page by page costs one
// walk overall); the source position is kept.
bool zep_imx_page_exists(imx_object *imx, int n);
// The pages the tree under root reaches, at most limit: kids that cannot be
// read hold none, and a node is entered once, so that the walk ends within
// the file whatever its /Count values claim. Without recursion.
int zep_imx_pg_reachable(imx_object *imx, int64_t root, int limit);

// Cache procedures of the two record types.
extern const imx_cache_type zep_imx_page_rtti;
extern const imx_cache_type zep_imx_pages_rtti;

#endif
