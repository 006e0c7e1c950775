// UTF primitives: the UTF-8 check with its message, the stream converters
// between UTF-8, UTF-16 and UTF-32, single characters between UTF-16 units
// and code points, and the character check of object-path strings.
#ifndef ZEP_CORE_BAS_UTF_H
#define ZEP_CORE_BAS_UTF_H

#include <cstddef>
#include <cstdint>

#include "core/bas_optparse.h"
#include "core/bas_textformat.h"

// Declares the Unicode text interface: validity checks, stream converters and single-character
// conversions that share the encodings' data types. The stream converters take source and target
// cursors by address, with a separate end pointer for each, so a caller can see how far both sides
// got. Functions that take a core can report through it, several of them under a verbose argument,
// while the stream converters have no core and answer by return value.
struct bas_core;
struct bas_char_callback;

extern const bas_keyword bas_textformat_keylist[];
extern const bas_keyword bas_utfformat_keylist[];

enum bas_utf_result {
    bas_utf_ok = 0,
    bas_utf_source_exhausted = 1,
    bas_utf_target_exhausted = 2,
    bas_utf_source_illegal = 3
};

int zep_bas_islegal_utf8string_ext(bas_core *core, const char *text, int length, int *multibyte,
                                   int verbose);
int zep_bas_islegal_utf8string(bas_core *core, const char *text, int length, int *multibyte);
void zep_bas_set_illegal_utf8_errmsg(bas_core *core, const char *start, const char *pos,
                                     const char *end);

int bas_convertUTF8toUTF16(const uint8_t **source, const uint8_t *source_end, uint16_t **target,
                           uint16_t *target_end);
int bas_convertUTF8toUTF32(const uint8_t **source, const uint8_t *source_end, uint32_t **target,
                           uint32_t *target_end);
int bas_convertUTF16toUTF8(const uint16_t **source, const uint16_t *source_end, uint8_t **target,
                           uint8_t *target_end);

int zep_bas_char16_to_char32(bas_core *core, const uint16_t *units, int *index, int count,
                             int verbose);
// The buffer has two units because a code point above U+FFFF needs a surrogate pair in UTF-16:
// U+1F600 becomes D83D DE00.
int zep_bas_char32_to_char16(bas_core *core, int cp, uint16_t buf[2], int verbose);
int bas_replace_illegal_utf16(bas_core *core, int cp, const bas_char_callback *cb);
int zep_bas_calculate_utf8_length(bas_core *core, const char *text, int length, int units,
                                  int format);
void bas_logg_string(bas_core *core, unsigned flags, const char *title, int format,
                     const char *text, int length);

#endif
