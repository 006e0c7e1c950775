// Font files as resources: the scan of one file for the fonts it holds and
// their registration (FontOutline, FontAFM, FontPFM, FontnameAlias).
#ifndef ZEP_FONTS_FNT_FONTSCAN_H
#define ZEP_FONTS_FNT_FONTSCAN_H

#include "core/bas_core.h"
#include "fonts/fnt_font.h"

inline constexpr int FNT_SCAN_MAXNAMES = 32;

// Examines a font file. Without names the fonts it holds are registered as
// resources; with names (FNT_SCAN_MAXNAMES entries, null-initialised by the
// caller) they receive core copies of the fonts' preferred names. Returns 0;
// unreadable or unknown files are passed over quietly.
int zep_fnt_get_fontnames(bas_core *core, char **names, const char *filename);
// Registers a read font as FontOutline resource of path, with aliases.
void fnt_set_fontoutline_resource(fnt_font *font, const char *path, int kind);

#endif
