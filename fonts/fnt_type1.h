// Type 1 font files (PFA and PFB): recognising them, loading a file into a
// font record, and reading the clear-text part of a program (the built-in
// encoding and the names). The encrypted part after eexec is never read.
#ifndef ZEP_FONTS_FNT_TYPE1_H
#define ZEP_FONTS_FNT_TYPE1_H

#include <cstddef>

#include "fonts/fnt_font.h"

// 5 (PFA), 6 (PFB) or 0 from the first length bytes; fewer than 8 give 0.
int zep_fnt_test_type1_font(bas_core *core, const unsigned char *bytes, size_t length);
// The whole file becomes the record's program image; the record owns the
// file from now on (releasing the image closes it).
void zep_fnt_read_type1_file(fnt_font *font, const char *filename, bas_file *file);
// 1 success, 0 failure with the current message set (FNT_E_TYPE1_FONT_ILLEGAL,
// FNT_E_TYPE1_FONT_UNKNOWN).
int zep_fnt_get_type1_encoding(fnt_font *font);
// 1 when an encoding array was read (only the code glyph names are filled).
int zep_fnt_get_type1_glyphnames(fnt_font *font);
// Reads FontName, FamilyName, Weight and ItalicAngle and builds the names.
int zep_fnt_get_type1_fontnames(fnt_font *font);

#endif
