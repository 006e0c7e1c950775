// Code-to-Unicode mapping of shown strings: one call per code of a string,
// giving its UTF-16 values, its width and its vertical advance.
#ifndef ZEP_FONTS_FNT_CODES_H
#define ZEP_FONTS_FNT_CODES_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_pdffont.h"

// UTF-16 units the page parser's glyph record holds: a whole ToUnicode
// destination, or ActualText's share of a glyph.
inline constexpr int FNT_GLYPH_UNITS = FNT_CMAP_UVMAX;

// Maps the code at *position of string (length bytes) and advances
// *position past it. buffer (capacity units; may be null) receives the
// UTF-16 values: units beyond capacity are dropped (and logged). width and
// vadvance (may be null) receive the glyph's width and vertical advance.
// Returns the count of units written (1 without a buffer; 0 when *position
// is already at the end).
int zep_fnt_codelist_to_unicodelist(bas_core *core, fnt_font *font, const fnt_pdffont *settings,
                                    const unsigned char *string, size_t *position, size_t length,
                                    uint16_t *buffer, int capacity, double *width, int *vadvance);

// The one-unit shortcut of zep_fnt_codelist_to_unicodelist for a string:
// zep_fnt_quick_codes tells once whether the font and settings allow it
// (no report, rule list, folding or text log; one-byte codes), and
// zep_fnt_quick_code then maps one code as the full call would (with a
// buffer): its unit, *position advanced and the metrics set; -1, with
// nothing changed, for a code that needs the full call.
bool zep_fnt_quick_codes(bas_core *core, const fnt_font *font, const fnt_pdffont *settings);
int zep_fnt_quick_code(const fnt_font *font, const unsigned char *string, size_t *position, size_t length,
                       double *width, int *vadvance);

// Values of a code from the rule code list, then the ToUnicode CMap
// (a lone U+FFFD counts as none). buffer holds FNT_UVLIST_MAX units;
// *report_flags are ORed into the first report record and then cleared.
int fnt_get_uvlist_from_tucmap(bas_core *core, fnt_font *font, int key, int code, uint16_t *buffer,
                               int *report_flags);

// True when the one-byte code of a Type 3 font reads through the font's
// base encoding because its glyph name gives nothing and neither the rule
// code list nor the ToUnicode CMap maps it (a value to tell from a mapped one).
bool zep_fnt_code_base_encoded(bas_core *core, const fnt_font *font, int code);

#endif
