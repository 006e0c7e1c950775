// The string conversion engine: one call turns text between 8-bit and
// multi-byte encodings, UTF-8, UTF-16 (either order) and UTF-32, with
// byte-order-mark detection and policy, backslash escapes, character
// references, glyph-id mapping, the character check and reduction to 7- or
// 8-bit text.
#ifndef ZEP_CORE_BAS_CONVERT_H
#define ZEP_CORE_BAS_CONVERT_H

#include "core/bas_textformat.h"

struct bas_core;
struct bas_char_callback;
struct bas_encvector;

// Returns 0 on success: *output is a new allocation (temporary memory with
// bas_cf_tmpmem) followed by at least four zero bytes, *outformat the
// delivered format, *outlen its byte length. Otherwise the number of the
// error (-1: the error a called function recorded), *output null and
// *outlen 0; with verbose the error is raised instead.
int zep_bas_convert_string(bas_core *core, bas_textformat informat, int codepage,
                           bas_encvector *inencoding, bas_char_callback *cb, const char *input,
                           int inlen, bas_textformat *outformat, bas_encvector *outencoding,
                           char **output, int *outlen, unsigned flags, int verbose);

#endif
