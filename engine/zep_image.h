// Image output options and the API back ends of the image functions.
#ifndef ZEP_ENGINE_ZEP_IMAGE_H
#define ZEP_ENGINE_ZEP_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_optparse.h"
#include "engine/zep_object.h"
#include "images/ip_output.h"


extern const bas_optdef get_image_data_options[];
extern const bas_optdef write_image_file_options[];

// Defaults, then the five options both tables share.
void zep_init_get_ir_opts(ZEP *p, bas_resopt *ro, zep_ir_opts *opts);
// The options only ZEP_write_image_file has: filename, typeonly, dpi;
// ZEP_E_OPTION_FILENAME_REQUIRED when there is neither a file name nor
// typeonly.
void zep_read_write_ir_opts(ZEP *p, bas_resopt *ro, zep_ir_opts *opts);

// The page's record or null; raises ZEP_E_PAGE_HANDLE for a bad page.
const zep_image_info *zep__get_image_info(ZEP *p, int page, int imageid);
// A placed image's record as the API gives it (top-down output turned,
// angles normalised) from its page-space values, for a page slot.
zep_image_info zep_api_image_record(const zep_page_slot &pg, double x, double y, double width, double height,
                                    double alpha, double beta, int imageid, int attributes);
// ZEP_E_DOC_HANDLE reaches the client; any other error but out of memory and
// interrupts is kept for the error getters and the result is null / -1.
const char *zep__get_image_data(ZEP *p, int doc, int *len, int imageid, const char *optlist);
int zep__write_image_file(ZEP *p, int doc, int imageid, const char *optlist);
// Restarts the image enumeration of a page (ZEP_E_PAGE_HANDLE for a bad
// page).
void zep_img_reset_enumeration(ZEP *p, int page);
// XMP of an image: its /Metadata stream, else that of the marked content
// it was drawn in; null when there is none; *len its length. With
// oversized given, a stream longer than max gives null and sets it.
const char *zep_get_image_metadata(ZEP *p, int doc, int imageid, int *len, size_t max = SIZE_MAX,
                                   bool *oversized = nullptr);

#endif
