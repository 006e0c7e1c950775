// The TIFF writer: every image that leaves the library neither as JPEG, JPEG
// 2000 nor JBIG2. Compressed PDF data is kept where TIFF has the same coding
// (CCITT, LZW, Deflate, PackBits); otherwise libtiff compresses the decoded
// samples. One strip per plane, little-endian.
#ifndef ZEP_IMAGES_IP_TIFF_H
#define ZEP_IMAGES_IP_TIFF_H

#include <cstddef>

// Keycodes of the filters the writer knows.
enum zep_tiff_filters : int {
    ZEP_TIFF_F_CCITTFAX = 1,
    ZEP_TIFF_F_DCT = 2,
    ZEP_TIFF_F_LZW = 3,
    ZEP_TIFF_F_FLATE = 4,
    ZEP_TIFF_F_RUNLENGTH = 5,
    ZEP_TIFF_F_JPX = 6
};

// Indexed expansion: the base the samples are expanded into.
enum zep_tiff_expansion : int {
    ZEP_TIFF_EXP_NONE = 0,
    ZEP_TIFF_EXP_GRAY = 1,
    ZEP_TIFF_EXP_CMYK = 2,
    ZEP_TIFF_EXP_LAB = 3,
    ZEP_TIFF_EXP_SEPARATION = 4,
    ZEP_TIFF_EXP_DEVICEN = 5
};

// The TIFF being written, built per call.
struct zep_tiff_params {
    int mergetype = 0;
    int imageid = -1;
    int csid = -1;
    int filter = 0;  // zep_tiff_filters, 0 none
    char csname[20] = {};
    size_t pixels = 0;  // width x height
    int compression = 1;
    int decode = 0;               // decoded and compressed again by libtiff
    int invert = 0;               // every sample bit inverted while writing
    int inversion_accounted = 0;  // the photometric reflects the inversion
    int tiff_bps = 0;
    int pdf_bpc = 0;
    int t4options = 0;  // 1 two-dimensional, 4 fill bits
    size_t width = 0, height = 0;
    int expansion = ZEP_TIFF_EXP_NONE;
    int extra_samples = 0;
    int synthetic_extra_samples = 0;
    int stream_spp = 0, expanded_spp = 0, tiff_spp = 0;
    int photometric = 0;
    int planar = 1;
    // channel layout of a Separation or DeviceN image, null for others
    const struct zep_tiff_spot_info *spot = nullptr;
};

// Channel layout of a Separation or DeviceN image: one gray or four CMYK
// process planes, then one plane per spot colorant in channel order.
enum { ZEP_TIFF_MAX_CHANNELS = 32, ZEP_TIFF_NO_CHANNEL = 255 };
struct zep_tiff_spot_entry {
    int channel;
    char *name;  // UTF-8, core memory
};
struct zep_tiff_spot_info {
    int process_count = 0;
    unsigned char cmyk[4] = {ZEP_TIFF_NO_CHANNEL, ZEP_TIFF_NO_CHANNEL, ZEP_TIFF_NO_CHANNEL, ZEP_TIFF_NO_CHANNEL};
    zep_tiff_spot_entry spots[ZEP_TIFF_MAX_CHANNELS] = {};
    int spot_count = 0;
    int csid = -1;
    int components = 0;
    int alt_count = 0;   // channels written through /None alternates
    int spot_invert = 0; // spot planes complemented
    int process_planes = 1;
};

// zep_write_tiff_image (images/ip_output.h, the writer of format 10) writes
// an image as a TIFF into out (emptied first): 0, or -1 after an error it
// caught (number and message kept). Out of memory and interrupts pass on;
// so does ZEP_E_INTERNAL_PROBLEM_INITIALIZE.

#endif
