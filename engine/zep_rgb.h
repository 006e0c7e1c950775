// Colour names and values the image engine and the XML writer share.
#ifndef ZEP_ENGINE_ZEP_RGB_H
#define ZEP_ENGINE_ZEP_RGB_H

#include "core/bas_core.h"
#include "zep.h"

// 24-bit RGB, red as the high byte; each component clamped to 0..1 (NaN 0).
int zep_get_rgb_value(double red, double green, double blue);

// The CSS colour keyword of an RGB value, or null.
const char *zep_get_rgb_webname(int rgb);

// zep_fake_lookup_table, which the image module uses
#include "images/ip_palette.h"

bas_core *zep_get_bascore(ZEP *p);

#endif
