// Conversion front-ends: the engine's arguments fixed for names, PDF text
// strings, the UTF forms of the API, ZEP_convert_to_unicode and
// ZEP_deflate_unicode, and the code-page retry of ill-formed UTF-8.
#ifndef ZEP_CORE_BAS_CONVFRONT_H
#define ZEP_CORE_BAS_CONVFRONT_H

#include "core/bas_optparse.h"
#include "core/bas_textformat.h"

struct bas_core;
struct bas_char_callback;

extern const bas_keyword bas_errpol_keylist[];
extern const bas_keyword bas_bom_keylist[];
extern const char *const bas_codepages[];

// names given by the caller, as UTF-8 (pure ASCII comes back as the same bytes)
char *zep_bas_convert_name_ext(bas_core *core, const char *name, int length, int encoding,
                               int codepage, unsigned flags);
char *zep_bas_convert_name(bas_core *core, const char *name, int length, unsigned flags);
char *zep_bas_convert_name_param(bas_core *core, const char *name, int length, unsigned flags);

// PDF text strings
char *zep_bas_convert_pdfstring(bas_core *core, const char *text, int *outlen);
char *zep_bas_get_pdfstring(bas_core *core, const char *bytes, int length, int format,
                            unsigned flags, int *outlen);
int zep_bas_is_valid_pdftextstring(bas_core *core, const char *bytes, int length);

// The UTF forms. The result is a new allocation, or a ring string with
// bas_cf_ringstring; the delivered format becomes the core's last format.
char *zep_bas_utf16_to_utf8(bas_core *core, const char *text, int length, unsigned flags,
                            int *outlen);
char *zep_bas_utf8_to_utf16(bas_core *core, const char *text, const char *format, unsigned flags,
                            int *outlen);
char *zep_bas_utf8_to_utf32(bas_core *core, const char *text, const char *option, unsigned flags,
                            int *outlen);
char *zep_bas_utf16_to_utf32(bas_core *core, const char *text, int length, const char *unused,
                             unsigned flags, int *outlen);
char *zep_bas_utf32_to_utf8(bas_core *core, const char *text, int length, unsigned flags,
                            int *outlen);
char *zep_bas_utf32_to_utf16(bas_core *core, const char *text, int length, const char *format,
                             unsigned flags, int *outlen);
int bas_parse_utf16format(bas_core *core, const char *word, unsigned *flags);

const char *zep_bas_exit_string_api(bas_core *core, const char *text);

// An empty answer: a zero unit that UTF-8, UTF-16 and UTF-32 readers all
// take as their terminator, aligned for UTF-32 (a one-byte literal is not).
extern const char zep_bas_no_units[4];

// The work of ZEP_convert_to_unicode; unitsize may be null.
const char *zep_bas_convert_to_unicode(bas_core *core, const char *inputformat, const char *input,
                                       int inputlen, int *outputlen, const char *optlist,
                                       bas_char_callback *cb, int errpolicy, int *unitsize);
// Units below 256 as bytes (ring string); null and *badcp set at the first
// unit of 256 or more.
const char *zep_bas_deflate_unicode(bas_core *core, const void *text, int length, int unitsize,
                                    int *badcp);

// Fills out (capacity *outlen bytes) with the bytes converted through the
// first code page that takes them; *outlen 0 when none does.
void bas_convert_illegal_utf8string(bas_core *core, const char *bytes, int length, char *out,
                                    int *outlen, int format, unsigned flags);

#endif
