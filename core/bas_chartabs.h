// Read-only glyph-name and character tables and their lookups: glyph names,
// font-internal codes and Unicode values tied together.
#ifndef ZEP_CORE_BAS_CHARTABS_H
#define ZEP_CORE_BAS_CHARTABS_H

#include <cstddef>
#include <cstdint>

struct bas_core;

// name table (sorted bytewise by name) and code table (sorted by code)
struct bas_glyphname_row {
    uint16_t code;
    const char *name;
};
// pair table: a code with several values takes consecutive rows
struct bas_pair_row {
    uint16_t code;
    uint16_t value;
};
struct bas_wide_pair_row {
    int32_t from;
    int32_t to;
};
// row i covers the codes from its start up to the next row's start
struct bas_range_class_row {
    uint16_t start;
    int32_t cls;
};

// Options of character references and text conversion (caller storage).
struct bas_char_callback {
    void *opaque;
    int policy;  // -1 report, -2 substitute and count, else the result
    int replacement;
    int (*name_fn)(void *opaque, const char *glyphname);
    int (*code_fn)(void *opaque, int code, bas_char_callback *cb);
    int (*gid_fn)(void *opaque, int gid);
    int counter;
    int codefunc_switch;
};

enum { BAS_CODELIST_MAX = 8 };
// zep_bas_resolve_ligatures gives a value below this back as it is
enum { BAS_LIGATURE_LOW = 0x203C };

// over a table the caller names
int zep_bas_glyphname2codelist(const char *name, const bas_glyphname_row *tab, int size,
                               int *values);
int zep_bas_glyphname2code(const char *name, const bas_glyphname_row *tab, int size);
const char *zep_bas_code2glyphname(int code, const bas_glyphname_row *tab, int size);
int zep_bas_code2codelist(bas_core *core, int code, const bas_pair_row *tab, int size, int *values,
                          int capacity);
int zep_bas_unicode2unicode(int value, const bas_wide_pair_row *tab, int size);
const char *zep_bas_glyphname2glyphname(const char *name, const bas_glyphname_row *tab, int size);
int zep_bas_code2charclasstype(int code, int exact, const bas_range_class_row *tab, int size);

// over the built-in glyph-name tables
int zep_bas_adobe2unicode(const char *name);
const char *zep_bas_unicode2adobe(int value);
const char *zep_bas_get_notdef_glyphname();
int zep_bas_zadb2unicode(const char *name);
const char *zep_bas_unicode2zadb(int value);
int zep_bas_newadobe2unicodelist(const char *name, int *values);
const char *zep_bas_unicode2newadobe(int value);
const char *zep_bas_get_newadobe_glyphname(const char *name);
int zep_bas_misnamed2unicodelist(const char *name, int *values);
int zep_bas_utf32pua2unicode(int value);
const char *zep_bas_glyphname2builtinglyphname(const char *name, int with_misnamed);
int zep_bas_glyphname2altunicode(const char *name);
int zep_bas_is_std_charname(const char *name);
int zep_bas_cff_name2sid(const char *name);
const char *zep_bas_cff_sid2name(int sid);
int zep_bas_resolve_unicodename(const char *name);
void zep_bas_init_char_callback(bas_char_callback *cb);

// What the built-in name tables the glyph-name resolver searches hold for
// one name, found by one hash lookup. name needs no NUL; 0 when no table
// holds it.
struct bas_builtin_glyph {
    int agl;                        // Adobe Glyph List value, -1 none
    int alt;                        // second value of a doubly mapped name, -1 none
    int zadb;                       // ZapfDingbats value, -1 none
    const bas_glyphname_row *diff;  // further Adobe names: diffn rows
    int diffn;
    const bas_glyphname_row *mis;  // misnamed glyphs: misn rows
    int misn;
};
int zep_bas_find_builtin_glyph(const char *name, size_t len, bas_builtin_glyph *out);

// Unicode character lookups; value arrays hold BAS_CODELIST_MAX entries
int zep_bas_get_vertical_variant(bas_core *core, int value);
int zep_bas_get_approximate_uvlist(bas_core *core, int value, int *values);
int zep_bas_get_typosimilar_unicode(int row, int code_switch);
int zep_bas_resolve_ligatures(bas_core *core, int value, int flags, int *values, int *value_flags);
// The smallest value not below value that zep_bas_resolve_ligatures with
// these flags may give back changed (INT_MAX when none): every value
// between passes as it is.
int zep_bas_ligature_next(int value, int flags);
int zep_bas_is_lowercase_char(int value);
int zep_bas_is_katakana_char(int value);
int zep_bas_get_formequi_unicode(bas_core *core, int value);
int zep_bas_get_fwequi_unicode(bas_core *core, int value);
int zep_bas_is_punctuation(int value, int wide);
int zep_bas_get_wingdings_uvlist(bas_core *core, int value, int *values);
int zep_bas_is_linebreaking_relchar(int value, int dflt);
int zep_bas_is_hybrid_linebreaking_relchar(int value);

// The built-in tables, for the callers that name one and for checks.
struct bas_chartab_info {
    const char *name;
    int shape;  // 0 name, 1 code, 2 pair, 3 wide pair, 4 range class, 5 sorted names,
                // 6 names by index
    const void *rows;
    int size;
};
const bas_chartab_info *zep_bas_get_chartabs(int *count);
const bas_chartab_info *zep_bas_get_chartab(const char *name);

#endif
