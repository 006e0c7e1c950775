// Formatted output of the core: one engine for messages, log lines, PDF
// numbers and XML. Beyond the usual conversions it knows %T and %P (UTF-16
// text and its byte length, rendered printable), %q (a PDF name part) and %a
// (text, as %s). Hexadecimal digits are always upper case. Numbers never
// depend on the process locale.
#ifndef ZEP_CORE_BAS_PRINTF_H
#define ZEP_CORE_BAS_PRINTF_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

struct bas_file;

// Format flag: %f and %g write compact PDF numbers.
enum { BAS_FMT_PDFNUMBER = 0x20000 };

// Sink modes of a buffer target. Every mode is bounded by the size given: mode
// 0 and mode 1 raise BAS_E_PRINTF_OVERFLOW when a piece does not fit, mode 2
// cuts the piece and goes on.
enum { BAS_SINK_APPEND = 0, BAS_SINK_STRICT = 1, BAS_SINK_CUT = 2 };

// The buffer size zep_bas_vsprintf writes into.
enum { BAS_VSPRINTF_SIZE = 4096 };

// Widths and precisions beyond this are refused (BAS_E_PRINTF_FORMAT).
enum { BAS_PRINTF_MAXWIDTH = 1024 };

// The engine. A file, when given, takes the output; else the buffer of size
// bytes does (NUL-terminated at the end). Returns the characters formatted,
// in mode 2 including those that were cut.
int bas_vxprintf(bas_core *core, uint32_t fflags, int mode, char *buf, size_t size,
                 bas_file *file, const char *fmt, va_list args);

int zep_bas_vfprintf(bas_core *core, bas_file *file, const char *fmt, va_list args);
int zep_bas_fprintf(bas_core *core, bas_file *file, const char *fmt, ...);

// Bounded, overflow raises 1909.
int zep_bas_snprintf(bas_core *core, char *buf, size_t size, const char *fmt, ...);

// Buffer sink that cuts what does not fit (size - 1 bytes) and goes on;
// the buffer is always NUL-terminated. Returns the characters formatted.
int zep_bas_vsnprintf(bas_core *core, char *buf, size_t size, const char *fmt, va_list args);
int zep_bas_snprintf_cut(bas_core *core, char *buf, size_t size, const char *fmt, ...);

// Unbounded in name only: the size of the array is the bound
// (BAS_E_PRINTF_OVERFLOW beyond).
int zep_bas_sprintf_n(bas_core *core, uint32_t fflags, char *buf, size_t size, const char *fmt,
                      ...);
template <size_t N>
int zep_bas_sprintf(bas_core *core, uint32_t fflags, char (&buf)[N], const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = bas_vxprintf(core, fflags, BAS_SINK_APPEND, buf, N, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

// The PDF writer's formatter: a 4096-byte buffer, overflow raises 1909.
int zep_bas_vsprintf(bas_core *core, uint32_t fflags, char (&buf)[BAS_VSPRINTF_SIZE],
                     const char *fmt, va_list args);

// Raises BAS_E_PRINTF_FORMAT for the conversion that begins at format.
[[noreturn]] void bas_error_badformat(bas_core *core, const char *format);

// Renders a UTF-16 text of n bytes for the log (%T and %P). Until the log
// record carries its string settings the printer gets limit 0 and format
// readable0, as when no log record exists.
typedef const char *(*bas_strprinter)(bas_core *core, const char *text, int n, uint64_t limit,
                                      int format);
const char *zep_bas_print_loggstring_seam(bas_core *core, const char *text, int n,
                                          bas_strprinter printer);

#endif
