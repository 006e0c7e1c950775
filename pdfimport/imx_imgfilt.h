// Bodies of the image-decoding stages of the stream chain (DCT, CCITT): each
// pulls its encoded input through an imx_pull, which the stage adapter
// implements over the stage below.
#ifndef ZEP_PDFIMPORT_IMX_IMGFILT_H
#define ZEP_PDFIMPORT_IMX_IMGFILT_H

#include <cstddef>
#include <cstdint>

#include "pdfimport/imx_object.h"
#include "pdfsupport/bas_fax3.h"

// Puts up to size bytes into buf and returns the count; 0 at the end of the
// data. May raise (interrupts, read errors of the chain below).
typedef size_t (*imx_pull_proc)(void *ctx, unsigned char *buf, size_t size);

struct imx_pull {
    imx_pull_proc read;
    void *ctx;
};

// Largest decoded image (bytes) a decoder may hold whole; sizes taken from a
// header are checked against it before anything is allocated.
inline constexpr uint64_t IMX_IMG_BUDGET = uint64_t{1} << 31;

// ---------------------------------------------------------------------------
// DCT (libjpeg). Open reads the header and starts decompression; libjpeg
// errors raise IMX_E_CORRUPT_JPEG_STREAM, errors of the pull procedure are
// raised as they were.

struct imx_dct;

imx_dct *zep_imx_dct_open(imx_object *imx, imx_pull src);
// Interleaved scanline bytes; 0 once all rows were delivered.
size_t zep_imx_dct_read(imx_dct *dct, unsigned char *buf, size_t size);
// Never raises, whether or not all rows were read.
void zep_imx_dct_close(imx_dct *dct);
uint32_t zep_imx_dct_width(const imx_dct *dct);
uint32_t zep_imx_dct_height(const imx_dct *dct);
int zep_imx_dct_components(const imx_dct *dct);

// ---------------------------------------------------------------------------
// CCITT over the fax decoder. height is the image dictionary's /Height, null
// when missing or not an integer.

struct imx_ccitt;

imx_ccitt *zep_imx_ccitt_open(imx_object *imx, imx_pull src, const bas_fax_params *params,
                              const int64_t *height);
// Packed 1-bit rows of ceil(Columns / 8) bytes; 0 once all rows were delivered.
size_t zep_imx_ccitt_read(imx_ccitt *cc, unsigned char *buf, size_t size);
void zep_imx_ccitt_close(imx_ccitt *cc);
size_t zep_imx_ccitt_rowbytes(const imx_ccitt *cc);

#endif
