// Merging of fragmented images: pictures that producers cut into strips
// and tiles are joined back into one image per picture. The pieces of a
// page become leaves of image trees, neighbours join into horizontal and
// vertical strips pass by pass, and every strip left is registered with the
// object paths as a merged image whose pixels are assembled only when it is
// written (always as TIFF).
#ifndef ZEP_IMAGES_IP_MERGE_H
#define ZEP_IMAGES_IP_MERGE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "images/ip_image.h"

struct imx_opath;
struct opath_ip_img;

// zep_ip_it_node types: 0 to 3 a leaf in that quadrant, else a strip
enum : uint32_t { ZEP_IP_NODE_HSTRIP = 4, ZEP_IP_NODE_VSTRIP = 5 };

// zep_ip_node_flags; a strip keeps only the mask flags
enum zep_ip_node_flags : uint32_t {
    ZEP_IP_NODE_INDEXED = 1,
    ZEP_IP_NODE_FLIPPED = 2,
    ZEP_IP_NODE_STENCIL = 4,
    ZEP_IP_NODE_MASK = 8,
    ZEP_IP_NODE_SMASK = 16
};
enum : uint32_t { ZEP_IP_NODE_MASKFLAGS = ZEP_IP_NODE_STENCIL | ZEP_IP_NODE_MASK | ZEP_IP_NODE_SMASK };

// Bounds of one page's merge: candidate tests, tree depth.
enum : long long { ZEP_IP_MERGE_WORK = 10000000 };
enum : uint32_t { ZEP_IP_MERGE_DEPTH = 256 };

struct zep_ip_it_node;

// A growable list of node pointers (a strip's children, a pass's nodes).
struct zep_ip_nodelist {
    zep_ip_it_node **items;
    int size;
    int cap;
};

// One node of an image tree.
struct zep_ip_it_node {
    uint32_t type;
    double x, y;           // lower-left corner in the frame of the class
    double width, height;  // extent in that frame
    double alpha90;        // (alpha + 360) mod 90
    uint32_t bpc;
    uint32_t pixelwidth, pixelheight;  // as placed (a turned leaf's are exchanged)
    uint32_t csclass;
    int32_t csid;
    uint32_t flags;  // zep_ip_node_flags
    uint32_t xclass, yclass, alphaclass;
    int32_t record;          // a leaf's index in the page table during the merge, else -1
    zep_ip_nodelist children;  // a strip's
    int32_t imageid;         // a leaf's
    uint32_t components;     // of the colour space the pixels are in
    uint32_t depth;          // 0 for a leaf
    uint32_t artifact;       // every leaf below is an artifact
};

// Colour-space equivalence of two colour-space ids of a document: 1 when
// their colours are the same. log writes each decision (image class).
int zep_ip_cmp_base_cs(zep_ip_doc *doc, int cs1, int cs2, int log);
// 1 when the number arrays under key of both colour spaces are equal in
// their first n elements; both absent count as equal unless required.
int zep_ip_cmp_cs_number_arrays(imx_opath *octx, const char *key, int n, int cs1, int cs2, int required);

// What the merge needs of the page and document (ip_image.cpp).
struct bas_vtr;
bas_vtr *zep_ip_page_table(zep_ip_page *page);
double zep_ip_page_mergegap(const zep_ip_page *page);
zep_ip_doc *zep_ip_page_doc(zep_ip_page *page);
void zep_ip_doc_tick(zep_ip_doc *doc);

// Joins the fragmented images of a page's table (run by the preprocessing
// when merging is on); the pieces become consumed and leave the table, the
// merged images join it with state merged.
void zep_ip_merge_images(zep_ip_page *page);

// The tree callbacks the object paths keep with merged images: 0 when two
// trees are the same pieces in the same places; deleting a tree.
int zep_ip_it_imgtree_cmp(const void *a, const void *b);
void zep_ip_opath_delete_imgtree(bas_core *core, void *tree);
// Leaves of a tree (a strip without children counts 0).
int zep_ip_it_count_images(const zep_ip_it_node *node);

// The bitmap being assembled.
struct zep_ip_merge_desc {
    bas_core *core;
    imx_opath *octx;
    size_t bitsperpixel;
    uint32_t bpc;
    size_t bytesperline;
    unsigned char *data;  // zero-filled
    size_t size;
    uint32_t pixelwidth, pixelheight;
    zep_ip_doc *doc;  // the writer's context, passed through
    int depth;        // nesting, for log indentation
    int loglevel;
};

// The pixels of merged image imageid (its registration record reg): a
// buffer of *size bytes the caller frees, rows top to bottom. Null after
// an error other than out of memory or an interrupt (the error stays set).
unsigned char *zep_ip_cmb_img(imx_opath *octx, bas_core *core, int imageid, const opath_ip_img *reg, size_t *size,
                              zep_ip_doc *doc);
// Places a subtree with its lower-left pixel at column x, y rows above the
// bottom edge.
void zep_ip_it_bitmap_merge(zep_ip_merge_desc *desc, const zep_ip_it_node *node, uint32_t x, uint32_t y);
// Copies one pixel of n = desc->bitsperpixel bits; source bytes past srclen
// read as 0; invert complements it.
void zep_ip_it_bitmap_bit_transfer(const zep_ip_merge_desc *desc, const unsigned char *src, size_t srclen,
                                   size_t dstbitoffset, size_t dstbitsperline, size_t srcbitsperline, size_t srccol,
                                   size_t srcrow, size_t dstcol, size_t dstrow, int invert);

// Where source pixel (c, r) of a piece goes in its area of pw x ph pixels
// for quadrant q (0 to 3), flipped or not.
void zep_ip_it_place(uint32_t q, bool flipped, uint32_t pw, uint32_t ph, uint32_t c, uint32_t r, uint32_t *col,
                     uint32_t *row);

#endif
