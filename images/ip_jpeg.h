// What the image output gives the DCT decoder of the stream reader.
#ifndef ZEP_IMAGES_IP_JPEG_H
#define ZEP_IMAGES_IP_JPEG_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// After jpeg_read_header: the colour space a 3-component JPEG is decoded
// from, by its JFIF and Adobe markers.
void zep_jp_fix_decompress_colorspace(j_decompress_ptr cinfo);

#endif
