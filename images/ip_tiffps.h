// Photoshop image resources for the spot channels of a TIFF (tag 34377):
// the Unicode names of the spot channels (resource 1045) and one display
// record per spot channel (resource 1007), whose colour comes from the PDF
// tint transform, so that image editors show the channels by name and in
// their colours.
#ifndef ZEP_IMAGES_IP_TIFFPS_H
#define ZEP_IMAGES_IP_TIFFPS_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "images/ip_tiff.h"
#include "opath/opx_opath.h"

// How the outputs of a tint transform become Photoshop colour values.
enum zep_tiff_ps_mapping : int { ZEP_TIFF_PS_GRAY, ZEP_TIFF_PS_RGB, ZEP_TIFF_PS_CMYK, ZEP_TIFF_PS_LAB };

struct zep_tiff_ps_map {
    int psid;        // Photoshop colour space id
    int components;  // outputs of the tint transform
    uint16_t dflt[4];
    int mapping;  // zep_tiff_ps_mapping
};

extern const zep_tiff_ps_map zep_tiff_ps_map_alt_grayscale;
extern const zep_tiff_ps_map zep_tiff_ps_map_alt_rgb;
extern const zep_tiff_ps_map zep_tiff_ps_map_alt_cmyk;
extern const zep_tiff_ps_map zep_tiff_ps_map_alt_lab;

// Maps transform outputs (table->components of them) into values, each
// clamped to the table's range first. False, values untouched, when an
// output is not a number.
bool zep_tiff_ps_map_values(const zep_tiff_ps_map *table, const double *outputs, uint16_t values[4]);

// The resource blocks for the spot channels of s, whose colour space is
// s.csid (a Separation when separation is set), in core memory of *len
// bytes; null when the space has no spot channel. Problems of tint
// transforms give default records; out of memory and interrupts pass on.
unsigned char *zep_tiff_photoshop_resources(bas_core *core, imx_opath *octx, const zep_tiff_spot_info &s,
                                            bool separation, int imageid, size_t *len);

#endif
