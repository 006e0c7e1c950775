// Plain-text toolbox of the core: character classes, copies, number parsers,
// comparisons, list splitting, wildcard matching, escapes, Base64 and the
// printable renderings of strings for logs and messages.
//
// A byte string that begins with a UTF-16 byte-order mark (FF FE or FE FF) is
// UTF-16 text ending at its first zero unit; any other ends at its NUL.
// Copies made here end with two NUL bytes so that UTF-16 copies stay
// terminated.
#ifndef ZEP_CORE_BAS_STRUTIL_H
#define ZEP_CORE_BAS_STRUTIL_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

struct bas_encvector;

// ---------------------------------------------------------------------------
// Character classes (ASCII only; bytes 128-255 have none)

enum {
    BAS_CT_LOWER = 0x0001,
    BAS_CT_UPPER = 0x0002,
    BAS_CT_DIGIT = 0x0004,
    BAS_CT_PUNCT = 0x0008,
    BAS_CT_SPACE = 0x0010,
    BAS_CT_BLANK = 0x0020,
    BAS_CT_OCTAL = 0x0100,
    BAS_CT_XDIGIT = 0x0200,
    BAS_CT_PDFDELIM = 0x0400,
    BAS_CT_NUMBER = 0x0800,
    BAS_CT_PDFSPACE = 0x1000,
    BAS_CT_ALPHA = BAS_CT_LOWER | BAS_CT_UPPER,
    BAS_CT_PRINT = 0x002F  // letter, digit, punctuation, blank
};

extern const uint16_t zep_bas_ctype[256];

inline bool bas_isclass(unsigned char c, unsigned cls) { return (zep_bas_ctype[c] & cls) != 0; }
inline unsigned char bas_tolower(unsigned char c) {
    return (zep_bas_ctype[c] & BAS_CT_UPPER) ? static_cast<unsigned char>(c + 32) : c;
}
inline unsigned char bas_toupper(unsigned char c) {
    return (zep_bas_ctype[c] & BAS_CT_LOWER) ? static_cast<unsigned char>(c - 32) : c;
}

// ---------------------------------------------------------------------------
// Lengths and copies

// Duplication flags.
enum {
    BAS_DUP_ADDBOM = 0x0004,
    BAS_DUP_DROPBOM = 0x0008,
    BAS_DUP_TEMP = 0x0020,
    BAS_DUP_MAX256 = 0x8000
};

size_t zep_bas_strlen(const char *text);
size_t zep_bas_wstrlen(const char *text);

char *zep_bas_strdup(bas_core *core, const char *text);
char *zep_bas_strdup2(bas_core *core, const void *bytes, size_t n);
char *zep_bas_strdup_tmp(bas_core *core, const char *text);
char *zep_bas_strdup_withbom(bas_core *core, const char *text);
char *zep_bas_strdup_ext(bas_core *core, const char *text, int flags);
char *zep_bas_strdup_ext_c(bas_core *core, const char *text, int flags);
// a copy whose bytes are recoded from the source to the target encoding; a
// byte the target lacks becomes 0 (and so ends the text)
char *zep_bas_strdup_convert(bas_core *core, bas_encvector *target, bas_encvector *source,
                             const char *text, int flags);

const char *zep_bas_getenv(bas_core *core, const char *name);
const char *zep_bas_getenv_filename(bas_core *core, const char *name);

char *zep_bas_str2hexstr(bas_core *core, const void *bytes, size_t n, const char *prefix,
                         int flags);

// Copies the bytes after the length byte, cut to the buffer, NUL-terminated;
// returns the length copied.
size_t zep_bas_convert_pascal_str_n(const unsigned char *pstr, char *buf, size_t size);
template <size_t N>
size_t zep_bas_convert_pascal_str(const unsigned char *pstr, char (&buf)[N]) {
    return zep_bas_convert_pascal_str_n(pstr, buf, N);
}

void zep_bas_code2word(uint32_t code, char (&buf)[5]);

// Widens n bytes (0: strlen) into 16- or 32-bit units: utf16be (8) writes
// 00 b, utf32 (10) b 00 00 00, every other format b 00; no terminator. Only
// whole units that fit into size bytes are written; returns the bytes written.
size_t zep_bas_inflate_ascii_n(const char *bytes, size_t n, char *buf, size_t size, int format);
template <size_t N>
size_t zep_bas_inflate_ascii(const char *bytes, size_t n, char (&buf)[N], int format) {
    return zep_bas_inflate_ascii_n(bytes, n, buf, N, format);
}

void zep_bas_swap_bytes2(void *data, size_t n, void *dest);
void zep_bas_swap_bytes4(void *data, size_t n, void *dest);

// ---------------------------------------------------------------------------
// Number parsers: 1 and the value, or 0 and 0; they never raise.

enum {
    BAS_INT_UNSIGNED = 0x01,
    BAS_INT_8BIT = 0x02,
    BAS_INT_16BIT = 0x04,
    BAS_INT_HEX = 0x10,
    BAS_INT_NOPREFIX = 0x20,
    BAS_INT_OCTAL = 0x40
};

// out points to an 8-, 16- or 32-bit integer as the flags choose.
int zep_bas_str2integer(const char *text, int flags, void *out);
int zep_bas_str2integer_ext(bas_core *core, const char *text, size_t n, int dupflags,
                            int parseflags, void *out);
int zep_bas_str2double(const char *text, double *out);
int zep_bas_str2double_ext(bas_core *core, const char *text, size_t n, int dupflags,
                           double *out);
int zep_bas_hex2bin_a(const char *text, int position);

// Value 0-15 of a hexadecimal digit, -1 for any other byte.
int zep_bas_hexdigit_value(unsigned char c);

// Whether text starts with the UTF-8 byte-order mark EF BB BF; reads no byte
// past a NUL.
bool zep_bas_has_utf8bom(const char *text);

// Where to cut n bytes of UTF-8 text at max: before a well-formed multi-byte
// sequence that a cut at max would split, else at max itself.
size_t zep_bas_utf8_cutlen(const char *text, size_t n, size_t max);

// ---------------------------------------------------------------------------
// Comparison, search, case and trimming

int zep_bas_strcmp(const char *a, const char *b);
int zep_bas_stricmp(const char *a, const char *b);
int zep_bas_stricmp_a(const char *a, const char *b);
int zep_bas_strincmp(const char *a, const char *b, size_t n);
int zep_bas_strincmp_a(const char *a, const char *b, size_t n);
int zep_bas_utf8_strcmp(const char *a, const char *b);
int zep_bas_wstrcmp(const char *a, const char *b, int bomaware);
const char *zep_bas_strichr_a(const char *text, int c);
const char *zep_bas_stristr_a(const char *text, const char *pattern);
size_t zep_bas_strspn(const char *text, const char *set);
char *zep_bas_strtrim(char *text);
char *zep_bas_str2trim(char *text);
char *zep_bas_strtrim_replstr_utf8(char *text);
char *zep_bas_strtoupper(char *text);
char *zep_bas_strtolower(char *text);

// ---------------------------------------------------------------------------
// Lists, matching and substitution

enum { BAS_SPLIT_BRACES = 1, BAS_SPLIT_QUOTES = 2, BAS_SPLIT_UTF8BOM = 4 };

// The list is an array of item pointers into one buffer; free it with
// zep_bas_cleanup_stringlist.
int zep_bas_split_stringlist(bas_core *core, const char *text, const char *separators, int flags,
                             char ***list);
void zep_bas_cleanup_stringlist(bas_core *core, char **list);

int zep_bas_match_string(bas_core *core, const char *text, const char *pattern);

// errinfo[0] and errinfo[1]: -1 and 0, or the position and length of the
// first unknown variable.
char *zep_bas_substitute_variables(bas_core *core, const char *text, char marker,
                                   const char *delimiters, const char *const *names,
                                   const char *const *values, int count, int errinfo[2]);

enum { BAS_SUBST_SWAPPED = 0x800000, BAS_SUBST_NOSTOP = -1 };
int zep_bas_subst_backslash(bas_core *core, char *buffer, int n, int textformat, int flags,
                            int stopchar, int *stopend, int raise);

int zep_bas_decode_base64(bas_core *core, const char *text, int n, unsigned char **out);

size_t zep_bas_move_utf8bom(char *text, size_t n, int keepout);

// ---------------------------------------------------------------------------
// Printable renderings (temporary memory)

enum {
    BAS_STRFORM_READABLE = 0,
    BAS_STRFORM_READABLE0 = 1,
    BAS_STRFORM_OCTAL = 2,
    BAS_STRFORM_HEX = 3,
    BAS_STRFORM_JAVA = 4,
    BAS_STRFORM_CPP = 5,
    BAS_STRFORM_UTF8 = 6
};

bool zep_bas_logg_isprint(int c);
const char *zep_bas_strprint(bas_core *core, const char *text, int n, uint64_t limit, int format);
namespace zep_bas_detail {
// UTF-16 in host order (a mark skipped) as UTF-8 in temporary memory; null
// for an unpaired surrogate, and then no error is recorded.
char *utf16_to_utf8_tmp(bas_core *core, const char *text, size_t n);
}  // namespace zep_bas_detail
const char *zep_bas_strprint_utf8(bas_core *core, const char *text, int n, uint64_t limit,
                                  int format);

// ---------------------------------------------------------------------------
// Ring strings and the property buffer

struct bas_bs;

// Moves n bytes of text (core memory, freed here) into the next string of
// the core's ring; valid until the ring has been used ten more times.
const char *zep_bas_insert_ringstring(bas_core *core, char *text, size_t n);

bas_bs *zep_bas_new_propsbuf(bas_core *core);
void zep_bas_insert_propsbuf(bas_core *core, const char *text);
const char *zep_bas_get_propsbuf(bas_core *core);
void zep_bas_delete_propsbuf(bas_core *core);

// Well-formed UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
bool zep_bas_utf8_wellformed(const unsigned char *s, size_t n);

#endif
