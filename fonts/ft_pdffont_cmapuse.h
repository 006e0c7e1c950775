// What the settings block and the rules use of the CMap layer. While that
// layer has not landed, ft_pdffont_cmapstub.cpp stands in for it.
#ifndef ZEP_FONTS_FT_PDFFONT_CMAPUSE_H
#define ZEP_FONTS_FT_PDFFONT_CMAPUSE_H

#if __has_include("fonts/fnt_cmap.h")
#include "fonts/fnt_cmap.h"
#else
#include "core/bas_core.h"
struct fnt_cmap;
struct fnt_cmapstack;
fnt_cmapstack *zep_fnt_new_cmapstack(bas_core *core);
void zep_fnt_delete_cmapstack(fnt_cmapstack *stack);
int zep_fnt_load_cmap(fnt_cmapstack *stack, const char *name, int kind);
int zep_fnt_load_tounicode_codelist(fnt_cmapstack *stack, const char *name, int mustexist);
fnt_cmap *zep_fnt_get_cmap(fnt_cmapstack *stack, int index);
void zep_fnt_logg_tucmap(bas_core *core, const fnt_cmap *cmap);
#endif

#endif
