// Image output: the writer of each output format, the delivery of an image
// as a file or as bytes in the document's scratch memory file, the one size
// budget every image buffer obeys and the bounded reading of the streams
// the writers need.
#ifndef ZEP_IMAGES_IP_OUTPUT_H
#define ZEP_IMAGES_IP_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/bas_core.h"
#include "core/bas_file.h"
#include "images/ip_image.h"
#include "pdfimport/imx_imgfilt.h"

// What every image writer receives; the API fills it from its options.
struct zep_ir_opts {
    int compression;               // 0 auto, 1 none
    int preferredtiffcompression;  // 8 Deflate, 5 LZW
    int keepxmp;
    int keepiccprofile;
    int validatejpeg;
    char *filename;  // host form, freed with the core; null when not given
    int typeonly;
    double dpi[2];  // horizontal, vertical
};

// A writer empties out first, writes the image as a file of its format and
// returns 0, or a negative value with the error kept (set, not raised) on a
// failure it reports itself; it may also raise.
typedef int (*zep_ip_writer)(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out);

int zep_write_tiff_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out);
int zep_write_jpeg_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out);
// The stored JPEG 2000 data as it is; ZEP_E_UNSUPPORTED_FILTER_JPX (kept)
// for an image of another filter.
int zep_write_jpx_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out);
int zep_write_jbig2_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out);

// The file-name extension of an output format (".tif", ...), null for none.
const char *zep_ip_format_extension(int code);
// Writes the image in format code into out through the writer table: the
// writer's negative result, or code. 1926 for a code not in the table.
int zep_ip_retrieve_img(zep_ip_doc *doc, int imageid, int code, const zep_ir_opts *opts, bas_file *out);
// The format code (typeonly: without writing); -1 when the file could not be
// made or the writer failed (no partial file stays). Out of memory and
// interrupts pass on.
int zep_ip_write_file(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts);
// The image file's bytes in the document's scratch file, valid until the
// next image of the document is written; null on a writer's failure.
const char *zep_ip_get_data(zep_ip_doc *doc, size_t *len, int imageid, const zep_ir_opts *opts);

// The spot colorant of a Separation image (also behind Indexed); 1926 for
// another colour space.
const char *zep_ip_get_spot_colorant_name(zep_ip_doc *doc, int imageid);
// JPEG 2000 samples decode to 8 or 16 bits: 1..7 -> 8, 9..15 -> 16 for
// JPXDecode images; others keep bpc.
int zep_ip_jpx_normalize_decomp_bpc(imx_opath *octx, int imageid, int bpc);

bas_core *zep_ip_doc_core(const zep_ip_doc *doc);
imx_opath *zep_ip_doc_opath(const zep_ip_doc *doc);
// The document's scratch memory file "imagebuffer".
bas_file *zep_ip_doc_scratch(zep_ip_doc *doc);

// The size-overflow callback of the core's checked multiplications for
// image sizes: raises ZEP_E_IMAGE_SIZE_EXCEEDS with the image id (data
// points to an int).
[[noreturn]] void zep_ip_mult_exception(bas_core *core, const char *what, void *data);
// The product of the factors in bytes; ZEP_E_IMAGE_SIZE_EXCEEDS with the
// image id when it overflows or exceeds IMX_IMG_BUDGET. Every buffer sized
// from values of the file goes through it before it is allocated.
size_t zep_ip_budget_bytes(bas_core *core, int imageid, std::initializer_list<uint64_t> factors);

// The decoded stream of a path (options: an option list of the object
// paths, "" for none), read no further than max bytes: a longer stream is
// cut at max and logged as corrupt data of the image. Null with *len 0 when
// the path has no stream. The bytes belong to the object paths (valid until
// the next stream query).
const char *zep_ip_read_stream(zep_ip_doc *doc, int imageid, size_t *len, size_t max, const char *options,
                               const char *format, ...);
// Logs a data length that differs from the expected one.
void zep_ip_log_imgdata(zep_ip_doc *doc, int imageid, size_t expected, size_t actual);

#endif
