// Loading sfnt programs into the font record: WOFF and WOFF2 decoding, the
// glyph-to-Unicode mapping and built-in encoding of sfnt fonts, the load
// driver and the registered-file check.
#ifndef ZEP_FONTS_FNT_TTLOAD_H
#define ZEP_FONTS_FNT_TTLOAD_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_truetype.h"

// Largest decoded WOFF or WOFF2 font accepted: the woff2 library's own
// default output limit (30 MiB).
inline constexpr uint64_t FNT_WOFF_MAX_SFNT = 30u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// WOFF and WOFF2

// header: the 44 header bytes. The WOFF data is the font record's program
// image. 1: the image is the rebuilt sfnt; 0: message
// FNT_E_UNCOMPRESS_TRUETYPE_TABLE set, image gone.
int zep_fnt_uncompress_woff(bas_core *core, const unsigned char *header, const char *facename,
                            fnt_font *font);
// The WOFF2 data is the font record's program image. 1: the image is the
// decoded sfnt; 0: message BAS_E_COMPRESSION_ERROR set, image gone.
int zep_fnt_uncompress_woff2(bas_core *core, fnt_font *font);
// 1: *out is a new core block of *size bytes; 0: *out null, message
// BAS_E_COMPRESSION_ERROR set.
int zep_woff2_decompress(bas_core *core, const unsigned char *data, size_t length, unsigned char **out,
                         size_t *size);

// ---------------------------------------------------------------------------
// Glyph-to-Unicode mapping

void tt_set_mapping(tt_fontfile *tt, int gid, int unicode, int *mapped, int logflag);
typedef int (*tt_cmap_lookup)(tt_fontfile *tt, int code, int logflag);
void tt_get_gids_by_cmap(tt_fontfile *tt, int *mapped, tt_cmap_lookup lookup, int logflag, int lookup_log);
int tt_prepare_font_mappings(tt_fontfile *tt);
namespace zep_bas_detail {
// 4 when name is "uniXXXX" of v (v up to U+FFFF, no surrogate), 5 when it
// is "uXXXXX" of v (U+10000 to U+FFFFF), upper-case hex; 0 otherwise and
// while private glyph names are registered. The mapping answers these names
// without the general glyph-name code and must answer as that code does.
inline int tt_numeric_name_of(bas_core *core, const char *name, int v) {
    // a registered private name may stand for any name
    if (core->pglyphtab || v <= 0 || v > 0xFFFFF || (v >= 0xD800 && v <= 0xDFFF) || name[0] != 'u') return 0;
    const bool bmp = v <= 0xFFFF;
    if (bmp && (name[1] != 'n' || name[2] != 'i')) return 0;
    const char *hex = "0123456789ABCDEF";
    const char *d = bmp ? name + 3 : name + 1;
    if (!bmp && *d++ != hex[(v >> 16) & 0xF]) return 0;
    // each byte read only when the ones before it matched (none is NUL)
    if (d[0] != hex[(v >> 12) & 0xF] || d[1] != hex[(v >> 8) & 0xF] || d[2] != hex[(v >> 4) & 0xF] ||
        d[3] != hex[v & 0xF] || d[4])
        return 0;
    return bmp ? 4 : 5;
}
// The value the embedded name step's analysis gives a glyph named "uXXXXX"
// of v: a new list of v's surrogate pair.
int tt_surrogate_list(fnt_font *f, int v);
}  // namespace zep_bas_detail
int zep_fnt_create_builtin_encoding(tt_fontfile *tt);

// ---------------------------------------------------------------------------
// Program loading

int zep_fnt_read_tt(tt_fontfile *tt);
int zep_fnt_check_tt_font(bas_core *core, const char *filename, const char *facename, fnt_font *font,
                          int quiet);
int zep_fnt_read_tt_names(fnt_font *font, bas_file *file, const char *filename, int kind);
int zep_fnt_set_tt_fontnames(tt_fontfile *tt);

// The "CFF " table of an OpenType program: 1 read, 0 refused. CFF programs
// are not read in this build yet.
int tt_read_cff_table(tt_fontfile *tt);

#endif
