// Type 3 fonts: font matrix, glyph box from the glyph procedures' d1
// operators, and the size scale derived from the widths.
#ifndef ZEP_FONTS_FNT_TYPE3_H
#define ZEP_FONTS_FNT_TYPE3_H

#include <cstddef>

#include "core/bas_core.h"
#include "fonts/fnt_font.h"

struct imx_opath;

// Bytes of a glyph procedure read to find its leading d1: the operator must
// come first, so the rest of the procedure is never decoded.
inline constexpr size_t FNT_T3_PROC_PREFIX = 4096;

// Reads /FontBBox, /FontMatrix and /CharProcs of the font dictionary at path.
// Outputs are left unchanged when their entry is missing. Returns 1 when the
// glyph box was corrected.
int zep_fnt_parse_type3_font(fnt_font *font, imx_opath *opath, const char *path, double *xscale,
                             double *yscale, double *boxwidth, double *boxheight);
// 1 when text (length bytes) starts with six numbers and d1: box gets
// numbers 3 to 6 (llx lly urx ury).
int fnt_get_glyph_d1(bas_core *core, const char *text, size_t length, double box[4], int log);
// The x scale of a font matrix entry a: |a| x 1000, saturated for huge or
// non-finite values (NaN gives 0).
double fnt_type3_xscale(double a);
void zep_fnt_calc_type3_fsscale(fnt_font *font, int not_all_equal, double yscale, double largest_width,
                                double boxwidth, double boxheight);

#endif
