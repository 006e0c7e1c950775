// The glyph-mapping rules of an opened document: the built-in rules and the
// user's rules (the open option glyphmapping, then the GlyphMapping
// resources), stacked into the document's font settings block.
#ifndef ZEP_ENGINE_ZEP_DOCRULES_H
#define ZEP_ENGINE_ZEP_DOCRULES_H

#include "core/bas_optparse.h"
#include "engine/zep_object.h"
#include "fonts/fnt_pdffont.h"

extern const bas_optdef zep_glyphmapping_options[];
extern const bas_optdef zep_glyphrule_options[];

// Gives settings its default encoding (encodinghint; null reads "winansi",
// "none" leaves it unset and adds no built-in rule) and a new rule stack.
// Mode flag 0x20 (checkglyphlists) adds the last built-in rule. A bad
// encodinghint or user rule raises; settings are then left as they were.
void zep_fill_pdffont(ZEP *p, fnt_pdffont *settings, const char *encodinghint,
                      char *const *glyphmapping, int count);

#endif
