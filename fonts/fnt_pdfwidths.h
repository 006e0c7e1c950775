// Glyph widths, vertical metrics and the space character of a PDF font,
// read from its font dictionary (simple fonts) or its descendant CIDFont
// dictionary (CID fonts) through an object-path context.
#ifndef ZEP_FONTS_FNT_PDFWIDTHS_H
#define ZEP_FONTS_FNT_PDFWIDTHS_H

#include "fonts/fnt_font.h"
#include "opath/opx_opath.h"

struct fnt_cmapstack;

// The highest CID a width or vertical-metrics entry may have; larger ones are
// dropped with warning FNT_E_GLYPH_WIDTH_MISSED (a hostile /W must not size
// the table).
inline constexpr int32_t FNT_MAX_WIDTH_CID = 65535;

// A width from a file as kept: fractions stay, NaN gives 0, and the value is
// saturated at the limits of int.
inline double zep_fnt_width_of(double v) {
    if (v != v) return 0;
    return v > 2147483647.0 ? 2147483647.0 : v < -2147483648.0 ? -2147483648.0 : v;
}

// Reads the widths of the dictionary at dict_path (an object path such as
// "objects[12]") into the record's PDF width table and, for CID fonts, the
// vertical metrics, then finds the space character (stack: the CMap stack
// the record's CMap index refers to, or null). The default space width is
// returned.
// What the Type 3 reader found: the font matrix scales and the glyph box
// (after its correction by the glyph procedures).
struct fnt_type3_scales {
    double xscale;
    double yscale;
    double boxwidth;
    double boxheight;
};

// t3 (Type 3 fonts, may be null): the widths are scaled by its x scale and
// the size scale is set from them; without it the font matrix gives the x
// scale.
int zep_fnt_read_pdffont_widths(fnt_font *font, imx_opath *ctx, fnt_cmapstack *stack, const char *dict_path,
                                const fnt_type3_scales *t3 = nullptr);

// The space character by the record's code kind; sets the space code and
// space width.
void zep_fnt_find_space_char(fnt_font *font, fnt_cmapstack *stack, int default_space_width);

#endif
