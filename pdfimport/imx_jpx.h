// JPEG 2000 over OpenJPEG: the reader object that collects the encoded data
// and reads the header, and the JPXDecode stage body that decodes the image
// once and delivers its samples in PDF order.
#ifndef ZEP_PDFIMPORT_IMX_JPX_H
#define ZEP_PDFIMPORT_IMX_JPX_H

#include <cstdint>

#include <openjpeg.h>

#include "core/bas_string.h"
#include "pdfimport/imx_imgfilt.h"

// What our own box reader found in a JP2 file (OpenJPEG keeps it private).
struct imx_jp2_boxes {
    uint32_t brand;       // ftyp BR, 0 when missing
    uint32_t nc;          // ihdr NC
    uint32_t bpc;         // ihdr BPC
    uint32_t meth;        // first colr METH
    uint32_t enumcs;      // its EnumCS (METH 1), else 0
    uint32_t cdef_colour; // cdef entries of type 0
    int have_ihdr;
    int have_cdef;
};

struct imx_jpx_stream {
    bas_bs data;
    uint64_t pos;  // OpenJPEG's next read
    opj_stream_t *stream;
    int codec_format;  // -1 unknown, 0 J2K, 2 JP2
    opj_codec_t *codec;
    opj_image_t *image;
    imx_object *imx;
    bas_cb_error cberr;  // a message handler raised
    bool opj_failed;     // the error handler stored a message
    imx_jp2_boxes boxes;
};

// Collects src (estimate: the expected length, a pre-size hint) and reads
// the header; indexed: the image dictionary has an /Indexed colour space, so
// a palette stays unapplied. Out-of-memory and interrupts are raised; other
// errors leave their message pending and give null.
imx_jpx_stream *zep_imx_jpx_opj_stream_create(imx_object *imx, imx_pull src, uint64_t estimate, int indexed,
                                              opj_image_t **image);
void zep_imx_jpx_opj_stream_delete(imx_object *imx, imx_jpx_stream *reader);
// Frees an image the reader handed out; null is ignored.
void zep_imx_jpx_image_destroy(opj_image_t *image);
int zep_imx_jpx_opj_codec_format(const imx_jpx_stream *reader);
// 1 when the image was decoded; else 0 with the message pending.
int zep_imx_jpx_opj_decode(imx_jpx_stream *reader);
void zep_imx_jpx_opj_jp2_info(imx_object *imx, imx_jpx_stream *reader, uint32_t *components, uint32_t *bpc,
                              uint32_t *method, uint32_t *enumcs, int *is_jpx);
void zep_imx_jpx_opj_j2k_info(imx_object *imx, imx_jpx_stream *reader, uint32_t *components);

// Our JP2 box reader over a whole file; false when the data is no usable
// JP2 structure.
bool zep_imx_jp2_read_boxes(const unsigned char *data, size_t size, imx_jp2_boxes *out);

// The JPXDecode stage body.
struct imx_jpx;
typedef size_t (*imx_jpx_read_proc)(imx_jpx *jpx, unsigned char *buf, size_t size);

struct imx_jpx {
    opj_image_t *image;
    uint64_t pos;       // sample bytes delivered
    uint64_t pixcount;  // width x height of component 0
    uint64_t bpp;       // bytes per pixel
    uint32_t maxval;    // 2^precision - 1
    uint32_t alphacount;
    uint32_t map[32];   // PDF component i is JPEG 2000 component map[i]
    uint32_t ncomps;    // PDF components
    uint32_t bpcomp;    // bytes per PDF component
    imx_jpx_read_proc read;
    imx_object *imx;
};

imx_jpx *zep_imx_jpx_open(imx_object *imx, imx_pull src, uint64_t estimate, int indexed);
size_t zep_imx_jpx_read(imx_jpx *jpx, unsigned char *buf, size_t size);
void zep_imx_jpx_close(imx_jpx *jpx);

#endif
