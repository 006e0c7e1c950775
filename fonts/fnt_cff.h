// The CFF reader: bare CFF programs (Type1C, CIDFontType0C) and the "CFF "
// table of OpenType fonts, read for names, the character collection, the
// charset, the built-in encoding, the Top DICT metrics and the advance
// widths. Charstrings are scanned only up to their width; a width that
// lies behind a subroutine call is searched again entering subroutines,
// iteratively, within a nesting limit and a byte budget.
//
// Every INDEX, DICT, charset, Encoding, Private and FDArray position and size
// comes from the file: all are checked against the CFF data's bounds before a
// byte is read, and anything outside raises
// FNT_E_CORRUPT_TRUETYPE_FONT_FILE or FNT_E_CORRUPT_TRUETYPE_FONT.
#ifndef ZEP_FONTS_FNT_CFF_H
#define ZEP_FONTS_FNT_CFF_H

#include <cstdint>

#include "core/bas_optparse.h"
#include "fonts/fnt_truetype.h"

struct tt_cff_string {
    uint16_t sid;
    char *text;  // owned; null once handed to the font record as a glyph name
};

struct tt_cff_width_search;  // ft_cff.cpp

struct tt_tab_CFF {
    uint32_t table_offset;
    uint32_t table_length;
    int charstrings_offset;
    uint16_t string_count;
    tt_cff_string *strings;
    // highest SID (name-keyed) or CID stored by a custom charset, plus 1;
    // 0 for a predefined charset
    uint16_t charset_size;
    uint16_t *sid2gid;  // indexed by SID or CID; 0 = no glyph
    int sid2gid_count;  // entries of sid2gid
    uint16_t *code2gid;  // 256 entries, custom Encoding only
    uint16_t local_subr_count, global_subr_count;
    uint16_t local_subr_bias, global_subr_bias;
    int16_t default_width_x, nominal_width_x;
    int16_t *widths;  // one per glyph, font units, or null; read through
                      // zep_tt_cff_width (widths behind subroutines are
                      // searched when first asked for)
    int width_count;
    int16_t fontbbox[4];
    double italic_angle;
    uint16_t is_fixed_pitch;
    int16_t underline_position, underline_thickness;
    double fontmatrix[6];
    int cid_keyed;
    // glyphs whose width search stopped at a subroutine it could not follow
    // or at its budget (their width falls to defaultWidthX)
    int widths_in_subrs;
    tt_cff_width_search *width_search;  // owned
};

// Predefined data (tools/gen_cff_tables.py).
extern const uint8_t tt_stdenc_code2sid[256];
extern const uint16_t tt_expert_gid2sid[166];
extern const uint16_t tt_expertsubset_gid2sid[87];
extern const uint16_t tt_numstrings[3];
extern const bas_keyword tt_cffoper_list[];
extern const bas_keyword tt_charoper_list[];
extern const bas_keyword tt_charset_idlist[];
extern const bas_keyword tt_encoding_idlist[];

// A fresh CFF record of the reader over [offset, offset + length).
tt_tab_CFF *zep_tt_new_tab_CFF(tt_fontfile *tt, uint32_t offset, uint32_t length);
void zep_tt_free_tab_CFF(tt_fontfile *tt) noexcept;

// The "CFF " table of an sfnt program: 1 read, 0 refused (message set).
int zep_tt_get_tab_CFF_(tt_fontfile *tt);
// The CFF data at offset (the record exists): 1 read, 0 refused (message set);
// raises FNT_E_CORRUPT_TRUETYPE_FONT_FILE or FNT_E_CORRUPT_TRUETYPE_FONT for
// data outside the CFF and FNT_E_TRUETYPE_PARSER_ERROR_FONT for an FDArray of
// more than 256 Font DICTs.
int zep_tt_read_CFF_(tt_fontfile *tt, uint32_t offset);
// A bare CFF program in the font record's image: 1 read, 0 failed (logged
// as a warning). Out-of-memory and interrupts pass on.
int zep_fnt_read_CFF(tt_fontfile *tt);

// Width of a glyph in font units from the CFF record; false without one.
bool zep_tt_cff_width(tt_fontfile *tt, int gid, int *width);

// Glyph-to-Unicode mapping of the sfnt code (defined there).
int tt_prepare_font_mappings(tt_fontfile *tt);

#endif
