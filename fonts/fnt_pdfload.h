// The PDF font loader: one font dictionary of a document becomes a filled
// font record (names, type, descriptor metrics, program or substitute,
// encoding or CMap, Unicode sources, widths).
#ifndef ZEP_FONTS_FNT_PDFLOAD_H
#define ZEP_FONTS_FNT_PDFLOAD_H

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_pdffont.h"
#include "opath/opx_opath.h"

// An element of the caller's fonts vector: one per font id, the font's
// object number and its record (null while not loaded).
struct fnt_fontref {
    int64_t objid;
    fnt_font *font;
};
extern const bas_ced fnt_fontref_ced;

// The CIDToGIDMap is cut to this many CIDs: a larger stream cannot address
// more, and its length must not size the table.
inline constexpr int32_t FNT_MAX_CIDTOGID = 65536;

// Loads the font dictionary of object objid into font (prepared by
// zep_fnt_init_font). fonts (or null) is the caller's vector of fnt_fontref,
// font_id this font's index in it (-1 none). strict turns an unreadable
// embedded program into an error. Errors that pass carry the FNT_E_FONT_PREFIX
// context; the record then holds what was set and must be cleaned up.
void zep_fnt_parse_pdffont(fnt_pdffont *settings, imx_opath *opath, bas_vtr *fonts, int font_id, int64_t objid,
                           fnt_font *font, int strict);

// Font programs and font CMaps are read up to this size decoded; a larger
// one is refused (a warning) like an unreadable one. The largest real
// programs (full CJK fonts) stay far below it.
constexpr size_t FNT_STREAM_MAX = size_t{64} << 20;

// A stream through the object paths: null with a warning when it cannot be
// read or is larger than FNT_STREAM_MAX (out of memory and interrupts pass
// on). The data stays valid until the next stream query.
const char *fnt_imx_opath_getstream(bas_core *core, imx_opath *opath, int *length, const char *path);

// The font name; without keep_prefix a subset prefix ("ABCDEF+") is skipped.
const char *zep_fnt_get_fontname(const fnt_font *font, int keep_prefix);

// Replaces a font name that is no valid UTF-8 (and the PostScript name).
void fnt_set_utf8_fontname(fnt_pdffont *settings, fnt_font *font);

#endif
