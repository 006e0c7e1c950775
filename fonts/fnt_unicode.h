// The Unicode tables of a font record: GID-to-Unicode, Unicode-to-GID (a
// direct table for U+0000-U+04FF and sorted intervals), the extra values per
// GID, glyph names, a simple font's encoding, private-use values and the
// analysis of glyph names.
#ifndef ZEP_FONTS_FNT_UNICODE_H
#define ZEP_FONTS_FNT_UNICODE_H

#include <cstdint>

#include "fonts/fnt_font.h"

struct bas_glyph_mapping;

// A value counts as real when it is nonzero, at most U+EFFFF and outside the
// BMP private-use area.
inline bool zep_fnt_is_real_unicode(int u) {
    return u > 0 && u <= FNT_REAL_UNICODE_LAST && !(u >= FNT_PUA_FIRST && u <= FNT_PUA_LAST);
}
// Private use: the BMP area and planes 15 and 16 (anything above U+EFFFF).
inline bool zep_fnt_is_pua_unicode(int u) {
    return u > FNT_REAL_UNICODE_LAST || (u >= FNT_PUA_FIRST && u <= FNT_PUA_LAST);
}

void zep_fnt_map_gid(fnt_font *font, int gid, int unicode);

void zep_fnt_insert_puagid(fnt_font *font, int gid, const int *values, int count);
int zep_fnt_puagid2uvlist(fnt_font *font, int gid, int values[FNT_UVLIST_MAX]);
void zep_fnt_prepare_puagidtab(fnt_font *font);

void zep_fnt_insert_unicode(fnt_font *font, int unicode, int gid, int merge);
void zep_fnt_prepare_unicodetab(fnt_font *font);
int zep_fnt_unicode2gid(const fnt_font *font, int unicode);

int zep_fnt_glyphname2gid(fnt_font *font, const char *name);
int zep_fnt_glyphname2unicode(fnt_font *font, const char *name);
// ".notdef" becomes the glyph name of GID 0.
void zep_fnt_set_notdef(fnt_font *font);

int zep_fnt_create_encoding(fnt_font *font);

void zep_fnt_set_puabit(fnt_font *font, int unicode);
// The next private-use value: upward from U+E000 (skipping marked values,
// then plane 15 and plane 16), or downward from U+10FFFD for PDF fonts.
// Raises the internal assertion error when the sequence is exhausted.
int zep_fnt_get_nextpua(fnt_font *font);

int fnt_compare_rangeval(const void *a, const void *b);
struct fnt_gidname {
    uint16_t gid;
    const char *name;
};
int fnt_compare_glpyhnames(const void *a, const void *b);

// The value word of one glyph name: a Unicode value, a private-use value, or
// -(index + 1) of a new Unicode list. flags go to the core's resolver (0x200
// also selects key translation in the glyph report).
int zep_fnt_analyze_font_glyphname(fnt_font *font, const char *name, int code, int flags,
                                   bas_glyph_mapping *const *mappings, int count);

namespace zep_bas_detail {
// The one value of a simple glyph name ("uniXXXX", a glyph list name, with
// a suffix cut off when flags say so) as the core's resolver gives it, or 0
// when only the resolver can tell; for calls without mapping rules.
int fnt_simple_glyphname_value(bas_core *core, const char *name, int flags);
}  // namespace zep_bas_detail

#endif
