// The 14 standard PDF fonts: their names (with the abbreviated and the
// alternative names producers use), metrics records, glyph tables with
// widths and Unicode values, and the built-in encodings of Symbol and
// ZapfDingbats. The glyph tables come from tools/gen_std14.py: 327 glyphs
// for the Latin fonts (Courier too: its four fonts share one table, all 600
// wide), 191 for Symbol and 203 for ZapfDingbats.
#ifndef ZEP_FONTS_FNT_STD14_H
#define ZEP_FONTS_FNT_STD14_H

#include <cstdint>

#include "core/bas_optparse.h"
#include "fonts/fnt_font.h"

extern const bas_keyword fnt_base14_names[];
extern const bas_keyword fnt_abb_base14_names[];
extern const bas_keyword fnt_alt_base14_names[];

// The record fields from PostScript name to default width.
struct fnt_metrics {
    const char *psname;
    uint64_t descr_flags;
    int32_t fonttype;
    int32_t charcoll;
    double italic_angle;
    int32_t is_fixed_pitch;
    double fontbbox[4];
    int32_t underline_position;
    int32_t underline_thickness;
    int32_t cap_height;
    int32_t x_height;
    int32_t ascender;
    int32_t descender;
    int32_t stdvw;
    int32_t stdhw;
    int32_t default_width;
};

struct fnt_corefont_desc {
    const fnt_metrics *metrics;
    int32_t glyph_count;
    const uint16_t *gid2width;  // 1/1000 em
    const int32_t *gid2unic;    // ascending after glyph 0 (.notdef, 0)
    const uint8_t *gid2code;    // Symbol and ZapfDingbats only, else null
    const uint16_t *latin2gid;  // glyph of each value below U+0100, 0 none
};
extern const fnt_corefont_desc fnt_corefont_descs[14];

enum { FNT_STD14_SYMBOL = 8, FNT_STD14_ZAPFDINGBATS = 13 };

int zep_fnt_is_standard_font(const char *name);
// Alternative names: those of fnt_alt_base14_names, the names office
// programs write for Arial, Times New Roman and Courier New (ArialMT,
// Arial-BoldMT, TimesNewRomanPS-ItalicMT, CourierNewPSMT ...), and these or a
// standard name behind a subset tag ("ABCDEF+ArialMT").
int zep_fnt_is_alt_standard_font(const char *name);
const char *zep_fnt_get_abb_std_fontname(const char *name);
// The standard name of a standard or alternative name, else null.
const char *zep_fnt_get_standard_font(const char *name);

int zep_fnt_fill_core_font_metrics(fnt_font *font, const char *name);
int zep_fnt_fill_core_font(fnt_font *font, const char *name);
void zep_fnt_generate_corefont_encoding(fnt_font *font);
int zep_fnt_generate_corefont_widths(fnt_font *font);

// The glyph of a Unicode value in a font's table (the first of equal
// values), or -1.
int fnt_corefont_find_unicode(const fnt_corefont_desc *desc, int unicode);

#endif
