// Formatted output of the core.
#include "bas_printf.h"

#include <cstdio>

int zep_bas_vsnprintf(bas_core *core, char *buf, size_t size, const char *fmt, va_list args) {
    (void)core;
    if (size == 0) return 0;
    int n = std::vsnprintf(buf, size, fmt, args);
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    return n;
}
