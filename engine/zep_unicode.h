// Unicode post-processing of extracted text: the per-document options (fold
// rules, decompositions, normalization), the fold callbacks of the font
// settings, and the text services of the word finder (dehyphenation,
// accents, bidi reordering).
#ifndef ZEP_ENGINE_ZEP_UNICODE_H
#define ZEP_ENGINE_ZEP_UNICODE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_glyphlist.h"
#include "core/bas_optparse.h"
#include "engine/zep_object.h"

struct USet;
struct bas_bs;
struct bas_us;
struct zep_pp_cache_entry;

// Fold actions; any other value is the replacement code point.
enum zep_fold_action {
    zep_fold_remove = 0,
    zep_fold_preserve = -2,
    zep_fold_unknownchar = -3,
    zep_fold_shift = -4
};

// The unknownchar keyword preserve: unknown characters keep their value.
enum { ZEP_UNKNOWNCHAR_PRESERVE = 0xFFFE };

// Decomposition types, numbered as ICU's UDecompositionType.
enum { ZEP_DECOMP_TYPES = 18, ZEP_DECOMP_DEFAULT_FLAGS = 0x3ffbe };

// Normalization forms (-1 none).
enum zep_normalize_form { zep_norm_none = -1, zep_norm_nfd = 0, zep_norm_nfkd = 1,
                          zep_norm_nfc = 2, zep_norm_nfkc = 3 };

struct zep_fold_rule {
    USet *set;   // null for the dehyphenation rule and until a lazy set is made
    int action;  // zep_fold_action or a code point
    int shift;   // 0 unless the action is shift
    int owns_set;  // 0 when set is the options' private-use set
    int lazy;    // 1 + the built-in expression whose shared set is made on first use; 0 none
};

// Reusable UTF-16 buffer in core memory.
struct zep_u16buf {
    uint16_t *data;
    size_t capacity;
};

struct zep_icu_options {
    bas_core *core;
    bas_bs *scratch;        // set expressions being translated
    int replacement;        // unknownchar: a code point, 0 remove, 0xFFFE preserve
    USet *unassigned;       // made on first need (shift checks)
    // the handle's shared sets, null until zep_icu_builtin_set makes them
    USet *pua;              // planes 15 and 16: code points of unmapped glyphs
    USet *glyph_replace;    // [[:Control:][:Unassigned:]]
    USet *preremoved;       // LF, ZWNJ, ZWJ
    uint32_t decomp_flags;  // bit n: decomposition type n
    USet *decomp_sets[ZEP_DECOMP_TYPES];  // null: the whole type
    zep_fold_rule *rules;
    int nrules;
    int dehyph_index;  // -1 none
    int normalize;     // zep_normalize_form
    bas_us *result;    // result of post-processing
    zep_u16buf work;   // decompositions and normalization
    uint8_t *fates;    // 2 bits per BMP code point: what the options do to it
    zep_pp_cache_entry *cache;    // results of BMP code points that the options change
    uint8_t ascii_kept;           // 0 not known yet, 1 the options keep U+0020..U+007E, 2 not all
    zep_icu_shared_sets *shared;  // the handle's sets of the built-in options: never closed here
};

extern const bas_keyword zep_folding_keylist[];
extern const bas_keyword zep_font_folding_keylist[];
extern const bas_keyword zep_normalize_keylist[];
extern const bas_keyword zep_decompostions_keylist[];
extern const bas_keyword zep_unknownchar_keylist[];
extern const bas_optdef zep_decompose_options[];

// Rows of an option table that feed zep_parse_icu_options; the open-document
// table takes them with its other rows.
#define ZEP_ICU_OPTION_ROWS                                                     \
    {"decompose", bas_opt_string, 0, 1, 1, 0, 65535, nullptr},                  \
    {"fold", bas_opt_string, 0, 1, 1, 0, 65535, nullptr},                       \
    {"normalize", bas_opt_string, 0, 1, 1, 0, 65535, nullptr},                  \
    {"unknownchar", bas_opt_unichar, 0, 1, 1, 0, 0x10FFFF, zep_unknownchar_keylist}

// ---------------------------------------------------------------------------
// Options and fold rules

// Options from a parsed option list (unknownchar, fold, decompose,
// normalize); on an error nothing is left behind and the error passes on.
zep_icu_options *zep_parse_icu_options(ZEP *p, bas_resopt *resopt);
void zep_cleanup_icu_options(ZEP *p, zep_icu_options *opts);
// The handle's sets of the built-in options, after its last document.
void zep_release_icu_sets(ZEP *p);
// An ICU set from an expression ("U+" with 4 to 6 hex digits allowed); the
// caller owns the set. Raises 8700.
USet *zep_create_unicodeset(ZEP *p, bas_bs *scratch, const char *expression);
// The same on a core, for callers without a handle.
USet *zep_create_unicodeset_core(bas_core *core, bas_bs *scratch, const char *expression);
void zep_check_unicodeset_core(bas_core *core, const USet *set, USet **unassigned, int shift);
void zep_parse_fold(ZEP *p, zep_icu_options *opts, const char *fold);
int zep_parse_fold_item(ZEP *p, zep_icu_options *opts, int index, const char *text);
// Raises ZEP_E_SHIFT_VALUE_LEADS when a member shifted by shift is no assigned
// scalar value. *unassigned caches the set of unassigned code points.
void zep_check_unicodeset(ZEP *p, const USet *set, USet **unassigned, int shift);

// Foldings of one glyph-mapping rule (its fold option) into the rule's
// option record (foldings: zep_fold_rule array, released through the font
// settings' release callback, zep_cleanup_foldings).
void zep_parse_font_foldings(ZEP *p, bas_resopt *ruleopts, bas_glfhint_data *rule);

// The fold callbacks of the font settings. The buffer holds at least
// ZEP_FOLD_BUFFER_UNITS units (ten code points) or *length, if more.
enum { ZEP_FOLD_BUFFER_UNITS = 20 };
void zep_execute_foldings(bas_core *core, void *foldings, int count, uint16_t *buffer,
                          int *length, int replacement);
void zep_cleanup_foldings(bas_core *core, void *foldings, int count);

// ---------------------------------------------------------------------------
// Post-processing

// The document's options (null for none); raises ZEP_E_DOC_HANDLE for a bad
// handle.
zep_icu_options *zep_get_icu_options(ZEP *p, int doc);

// The text with options and separator table applied (five entries for
// U+FDD0..U+FDD4: 0 remove, 0xFFFF CR LF, 0xFFFE unknown kept). The result
// is opts->result, valid until the next call with these options.
bas_us *zep_postprocess_units(bas_core *core, zep_icu_options *opts, const uint16_t *separators,
                              const uint16_t *text, size_t length);
bas_us *zep_postprocess_glyph_units(bas_core *core, zep_icu_options *opts, const uint16_t *text,
                                    size_t length);

bas_us *zep_postprocess_text(ZEP *p, int doc, bas_us *text);
bas_us *zep_postprocess_glyph(ZEP *p, int doc, bas_us *text);
int zep_unicode_is_unknown(ZEP *p, int doc, int c);
// The set of a built-in expression (the fields pua, glyph_replace and
// preremoved), made on first use.
enum zep_icu_builtin { zep_icu_pua, zep_icu_glyph_replace, zep_icu_preremoved };
USet *zep_icu_builtin_set(zep_icu_options *opts, zep_icu_builtin which);
// The set of a fold rule of these options, made on first use for a
// built-in expression; null for the dehyphenation rule.
USet *zep_fold_rule_set(const zep_icu_options *opts, zep_fold_rule &rule);
int zep_unicode_is_preremoved(ZEP *p, int doc, int c);
int zep_postprocess_dehyphenation(ZEP *p, int doc, int hyphen);
int zep_dehyphenation_char(const zep_icu_options *opts, int hyphen);

int zep_get_diacritical_character(int c, int *is_diacritic);
// kind: 2 above-right, 3 through the letter, 4 below
int zep_get_accented_character(int base, int mark, int kind);

// ---------------------------------------------------------------------------
// Bidi

void zep_open_bidi(ZEP *p);
void zep_close_bidi(ZEP *p);
// Logical order of visual text. direction: 1 LTR, 2 RTL, 3 default RTL, other
// default LTR. With map: a new array (zep_bas_free) of one entry per input
// unit, its position in the output or -1 for a removed control. Returns the
// output length; 0 with error ZEP_E_ICU_BIDI_FUNCTION recorded on failure.
int zep_get_logical_text(ZEP *p, int direction, int flags, const bas_us *input, bas_us *output,
                         int **map);

#endif
