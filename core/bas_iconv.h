// Host code-set conversion: what the core asks of the host, behind the
// core's memory and error handling. The platform layer implements it
// (platform/kq_iconv.cpp over Linux iconv), so the core names no platform
// header. The open descriptor lives in a multi-byte encoding record of the
// encoding stack.
#ifndef ZEP_CORE_BAS_ICONV_H
#define ZEP_CORE_BAS_ICONV_H

#include <cstddef>

#include "core/bas_core.h"
#include "core/bas_encoding.h"

enum { BAS_ICONV_TEMP = 0x20 };

// The host's name of the core's UTF-16 (native byte order, no byte-order
// mark) and its fallback.
const char *zep_bas_iconv_utf16_name();
const char *zep_bas_iconv_ucs2_name();

// Opens mb->converter from the code set to the core's UTF-16 (failing that,
// to UCS-2); false when the host has no such conversion.
bool zep_bas_iconv_open_utf16(bas_mbencoding *mb, const char *codeset);
void zep_bas_iconv_close(bas_mbencoding *mb);

// One conversion: an open descriptor and the code-set name for messages.
struct bas_iconv_conv {
    int flags;
    void *handle;
    const char *name;
};

// Converts in one pass with the descriptor, starting from and ending in the
// initial shift state. *outlen nonzero on entry is the largest result
// accepted. Returns 1 with *out (core memory, temporary with BAS_ICONV_TEMP,
// followed by four zero bytes) and *outlen set; 0 with error
// BAS_E_INVALID_CODE_SEQUENCE or BAS_E_STRING_TOO_LONG set, not raised, and
// *out null. Raises only 1000.
int bas_iconv(bas_core *core, const bas_iconv_conv *conv, const char *in, size_t inlen, char **out,
              size_t *outlen, int flags);

// The same with the descriptor of an encoding record.
inline int bas_iconv(bas_core *core, const bas_mbencoding *mb, const char *in, size_t inlen, char **out,
                     size_t *outlen, int flags) {
    const bas_iconv_conv conv{0, mb ? mb->converter : nullptr, mb ? mb->name : nullptr};
    return bas_iconv(core, &conv, in, inlen, out, outlen, flags);
}

// The file-name conversion (also called bas_convert_to_host_codeset): UTF-8
// text into the host code set the caller names, never a name read from a
// document. A new string the caller frees, or null when the code set is
// unknown or the text does not convert (the conversion error is issued as a
// warning, none stays pending).
char *bas_iconv_from_utf8(bas_core *core, const char *codeset, const char *text, size_t len,
                          size_t *outlen);

#endif
