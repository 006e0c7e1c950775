// The image module's document and page data: the page image table that
// the content loop fills with every placed image, its size filter, the
// metadata of images inside marked content and the document's statistics.
// The module reads PDF values through the object paths; what else it needs
// of the document it asks through zep_ip_doc_callbacks, which the engine
// fills in, so that it sees no engine or page parser type.
#ifndef ZEP_IMAGES_IP_IMAGE_H
#define ZEP_IMAGES_IP_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_geom.h"

struct imx_opath;
struct zep_ip_doc;
struct zep_ip_page;

// zep_ip_image flags
enum zep_ip_image_flags : uint32_t {
    ZEP_IP_INDEXED = 1,
    ZEP_IP_STENCILMASK = 2,
    ZEP_IP_HAS_MASK = 4,
    ZEP_IP_HAS_SMASK = 8
};

// zep_ip_image state; the table sorts by it in this order
enum zep_ip_img_state : int32_t {
    ZEP_IP_PLACED = 0,
    ZEP_IP_MASK = 1,
    ZEP_IP_MERGED = 2,
    ZEP_IP_CONSUMED = 3,
    ZEP_IP_SMALL = 4
};

// zep_image_attributes, given by the engine at registration
enum : uint32_t { ZEP_IP_ATTR_ARTIFACT = 0x100 };

// One placed image of a page.
struct zep_ip_image {
    double x, y;           // origin: the translation of the image matrix
    double width, height;  // points
    double alpha, beta;    // degrees
    uint32_t pixelwidth, pixelheight;
    uint32_t flags;  // zep_ip_image_flags
    int32_t bpc;     // 8 for Indexed images (delivered in their base)
    int32_t imageid;
    int32_t maskid;  // -1 for none
    uint32_t attributes;
    int32_t state;  // zep_ip_img_state
};

// An inclusive pixel range; max ZEP_IP_UNLIMITED means no maximum.
struct zep_ip_range {
    uint32_t min, max;
};
enum : uint32_t { ZEP_IP_UNLIMITED = 2147483647u };

// Records of one page beyond this are counted, not kept: a content stream
// can draw one image millions of times.
enum : int { ZEP_IP_PAGE_RECORD_CAP = 1000000 };

// What the module asks of the document. user is handed back to every call.
struct zep_ip_doc_callbacks {
    void *user;
    // one step of a long loop: the interrupt callback and the time limit
    void (*tick)(void *user);
};

// Image counts of a document, summed over its pages.
struct zep_ip_stats {
    int before_merging;
    int after_merging;
    int after_filtering;
    long long over_cap;  // registrations dropped by the page record cap
};

// {1, unlimited}: the document's range before its imageanalysis option.
void zep_ip_init_imgfilt_range_doc(zep_ip_range *range);
// sizerange of the document's imageanalysis option list (null: none) into
// range; ZEP_E_BAD_RANGE_SIZERANGE for max < min.
void zep_ip_parse_sizerange_option(bas_core *core, const char *optlist, zep_ip_range *range);

// spotcolor: 0 convert, 1 ignore, 2 preserve. cb is copied; null for none.
zep_ip_doc *zep_ip_doc_new(bas_core *core, imx_opath *octx, int spotcolor, int allowjpeg2000,
                           const zep_ip_range *sizerange, const zep_ip_doc_callbacks *cb);
// Logs the statistics and frees; null is accepted. Never raises.
void zep_ip_doc_delete(zep_ip_doc *doc) noexcept;
// Hands the object paths the small-image test (the tree callbacks are
// the merging's); a null doc withdraws them.
void zep_ip_register_callbacks(imx_opath *octx, zep_ip_doc *doc);
zep_ip_stats zep_ip_doc_statistics(const zep_ip_doc *doc);
int zep_ip_doc_spotcolor(const zep_ip_doc *doc);
int zep_ip_doc_allowjpeg2000(const zep_ip_doc *doc);

zep_ip_page *zep_ip_page_new(zep_ip_doc *doc, int pagenumber);
// Null is accepted. Never raises.
void zep_ip_page_delete(zep_ip_page *page) noexcept;
// The page's imageanalysis option list (null: none). Errors 8468, 8470,
// 8472; warnings 1436 and 1430.
void zep_ip_page_parse_options(zep_ip_page *page, const char *optlist);
zep_ip_range zep_ip_page_widthrange(const zep_ip_page *page);
zep_ip_range zep_ip_page_heightrange(const zep_ip_page *page);
int zep_ip_page_merging(const zep_ip_page *page);

// One drawn image; ctm is the image matrix. Appends its record and, when
// it has a mask image, the mask's record.
void zep_ip_register_img(zep_ip_page *page, int imageid, const bas_matrix *ctm, uint32_t attributes);
// The image was drawn inside marked content whose properties carry
// metadata.
void zep_ip_register_propid(zep_ip_page *page, int imageid, int propid);
// XMP of an image: its own /Metadata stream, else that of its marked
// content's properties; null when there is none or it is ambiguous. With
// oversized given, a stream longer than max gives null and sets it;
// without, the first max bytes.
const char *zep_ip_get_metadata(zep_ip_doc *doc, int imageid, int *len, size_t max = SIZE_MAX,
                                bool *oversized = nullptr);

// After the page's content: merging, the size filter, statistics.
void zep_ip_preprocess_info(zep_ip_page *page);

// The next record, null at the end; skip_artifacts passes artifacts over.
const zep_ip_image *zep_ip_get_info(zep_ip_page *page, int skip_artifacts);
const zep_ip_image *zep_ip_get_info_for_image(zep_ip_page *page, int imageid, int skip_artifacts);
void zep_ip_reset_image_enumeration(zep_ip_page *page);
int zep_ip_page_count(const zep_ip_page *page);

// Output formats of images, with their file-name extensions.
enum zep_imgformat : int {
    ZEP_IMG_TIFF = 10,  // ".tif"
    ZEP_IMG_JPEG = 20,  // ".jpg"
    ZEP_IMG_JP2 = 31,   // ".jp2"
    ZEP_IMG_JPX = 32,   // ".jpf"
    ZEP_IMG_J2K = 33,   // ".j2k"
    ZEP_IMG_JBIG2 = 50  // ".jbig2"
};

// The format an image is delivered in: its stored JPEG, JPEG 2000 or JBIG2
// data where that keeps it best, else TIFF. BAS_E_INTEGER_PARAMETER_BAD for
// an image id the document does not have, ZEP_E_ILLEGAL_COLORSPACE for an
// Indexed space without base.
int zep_ip_retrieve_img_output_format(zep_ip_doc *doc, int imageid);
// 1 when a Separation image keeps its spot colour (spotcolor preserve,
// more than one bit, a colorant of its own).
int zep_ip_separation_advncd_spotcolorhandling(zep_ip_doc *doc, int imageid);

#endif
