// JPEG output: the stored DCT data copied marker by marker (ICC profile,
// XMP and Adobe segments inserted where the image needs them), then, when
// asked or when the image must be inverted, rewritten by libjpeg's lossless
// transcoder.
#ifndef ZEP_IMAGES_IP_JPEGOUT_H
#define ZEP_IMAGES_IP_JPEGOUT_H

#include <cstddef>

#include "core/bas_core.h"
#include "core/bas_file.h"
#include "images/ip_output.h"

// Flags of a transcoding request.
enum { ZEP_JP_INVERT = 1, ZEP_JP_COPY_APP1 = 2 };

// The copy step and the transcoding decision over data (the stored JPEG);
// 0, or -1 with ZEP_E_INVALID_JPEG_DATA kept.
int zep_process_JPEG_data(zep_ip_doc *doc, const zep_ir_opts *opts, int imageid, const unsigned char *data,
                          size_t length, bas_file *out);

// Lossless transcoding of the JPEG data into out: 1 on success, 0 on failure
// (ZEP_E_PROBLEMS_DURING_JPEG or ZEP_E_CORRUPT_JPEG_IMAGE kept). Out of
// memory, interrupts and write errors of out pass on.
int zep_jp_transcode(zep_ip_doc *doc, int imageid, const unsigned char *data, size_t length, int flags,
                     bas_file *out);

#endif
