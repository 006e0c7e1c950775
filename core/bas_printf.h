// Formatted output of the core.
#ifndef ZEP_CORE_BAS_PRINTF_H
#define ZEP_CORE_BAS_PRINTF_H

#include <cstdarg>
#include <cstddef>

#include "bas_core.h"

// Buffer sink that cuts what does not fit (size - 1 bytes) and goes on;
// the buffer is always NUL-terminated. Returns the characters formatted.
int zep_bas_vsnprintf(bas_core *core, char *buf, size_t size, const char *fmt, va_list args);

#endif
