// What the image output gives the DCT decoder of the stream reader.
#ifndef ZEP_IMAGES_IP_JPEG_H
#define ZEP_IMAGES_IP_JPEG_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "core/bas_dlib.h"

// libjpeg, loaded when the first JPEG is decoded or copied: most runs
// handle none. The functions the library calls:
#define IP_JPEG_FUNCS(X) \
    X(jpeg_CreateCompress) \
    X(jpeg_CreateDecompress) \
    X(jpeg_abort_decompress) \
    X(jpeg_copy_critical_parameters) \
    X(jpeg_destroy_compress) \
    X(jpeg_destroy_decompress) \
    X(jpeg_finish_compress) \
    X(jpeg_finish_decompress) \
    X(jpeg_has_multiple_scans) \
    X(jpeg_read_coefficients) \
    X(jpeg_read_header) \
    X(jpeg_read_scanlines) \
    X(jpeg_resync_to_restart) \
    X(jpeg_save_markers) \
    X(jpeg_start_decompress) \
    X(jpeg_std_error) \
    X(jpeg_write_coefficients) \
    X(jpeg_write_marker)
struct ip_jpeg_api {
    IP_JPEG_FUNCS(ZEP_BAS_DLIB_FIELD)
};

// The table, loaded once per process (thread-safe); nullptr when libjpeg
// or one of its functions cannot be found. Never raises.
const ip_jpeg_api *zep_jp_api();

// After jpeg_read_header: the colour space a 3-component JPEG is decoded
// from, by its JFIF and Adobe markers.
void zep_jp_fix_decompress_colorspace(j_decompress_ptr cinfo);

#endif
