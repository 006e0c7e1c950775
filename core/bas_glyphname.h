// Glyph-name resolution (glyph names of fonts to UTF-16 values with a flag
// word per value) and character references (&euro; &#x20AC; &.glyph;).
#ifndef ZEP_CORE_BAS_GLYPHNAME_H
#define ZEP_CORE_BAS_GLYPHNAME_H

#include "core/bas_chartabs.h"
#include "core/bas_optparse.h"

struct bas_core;
struct bas_glyph_mapping;

// resolution flags
enum {
    BAS_GNR_STRIPSUFFIX = 0x1,
    BAS_GNR_LIGATURES = 0x2,
    BAS_GNR_NUMERIC = 0x4,
    BAS_GNR_ADOBECUS = 0x8,
    BAS_GNR_PUA = 0x10,
    BAS_GNR_GREEK = 0x20,
    BAS_GNR_SECONDVALUE = 0x40,
    BAS_GNR_NOZADB = 0x80,
    BAS_GNR_CTAN = 0x100,
    BAS_GNR_LIGCHARS = 0x400
};

// value flags; callers test these names, not the numbers
enum {
    BAS_GNV_UNRESOLVED = 0x1,
    BAS_GNV_AGL = 0x2,
    BAS_GNV_NEWAGL = 0x4,
    BAS_GNV_ZADB = 0x8,
    BAS_GNV_NUMERIC = 0x10,
    BAS_GNV_DOUBLE = 0x20,
    BAS_GNV_SUFFIX = 0x40,
    BAS_GNV_LIGATURE_NAME = 0x80,
    BAS_GNV_CUS = 0x100,
    BAS_GNV_LIGATURE_CHAR = 0x200,
    BAS_GNV_SURROGATE = 0x400,
    BAS_GNV_MISNAMED = 0x800,
    BAS_GNV_RULE = 0x2000,
    BAS_GNV_CLASS_NUMBER = 0x400000,
    BAS_GNV_CLASS_DECIMAL = 0x800000,
    BAS_GNV_CLASS_AFII = 0x900000,
    BAS_GNV_CLASS_IBM = 0xA00000,
    BAS_GNV_CLASS_HEX = 0x1000000,
    BAS_GNV_CLASS_ZEROHEX = 0x2000000,
    BAS_GNV_CLASS_ONEBYTE = 0x4000000
};

// values and value_flags hold BAS_CODELIST_MAX entries; the result is at
// least 1 and never more than BAS_CODELIST_MAX
int zep_bas_resolve_glyphname(bas_core *core, const char *glyphname, int flags, int *values,
                              int *value_flags);
int zep_bas_resolve_glyphname_mapp(bas_core *core, const char *glyphname, int flags,
                                   bas_glyph_mapping *const *rules, int rulecount, int *values,
                                   int *value_flags);
int bas_resolve_glyphname_intern(bas_core *core, const char *glyphname, int flags,
                                 bas_glyph_mapping *const *rules, int rulecount, int *values,
                                 int *value_flags);
int zep_bas_classify_glyphname(bas_core *core, const char *glyphname, int *flags);
int zep_bas_resolve_glyphname_spec(bas_core *core, int code, const char *glyphname);

// kind: 1 bytes, else UTF-16 units (of which the low bytes count);
// length 0: NUL-terminated body, else the length includes '&' and ';'.
// values: BAS_CODELIST_MAX UTF-16 units.
int zep_bas_charref2unicodelist(bas_core *core, const void *text, int length, int kind,
                                int textformat, bas_char_callback *cb, int *values, int single,
                                int raise);
int zep_bas_is_valid_charref(int c);
// *result: a new UTF-8 string (zep_bas_free) when the result is above 0
int zep_bas_resolve_charref(bas_core *core, const char *text, int *pos, int length,
                            char **result);
int zep_bas_string2unicode(bas_core *core, const char *text, int flags, bas_char_callback *cb,
                           const bas_keyword *keys);

#endif
