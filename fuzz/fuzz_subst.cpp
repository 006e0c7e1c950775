// Variable substitution (with values that refer to each other) and the
// backslash escapes in 8-bit and UTF-16 text.
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

// Runs both functions on the same bytes, since text_of does not advance data: first as text cut at
// its first NUL, then as a buffer that keeps its NULs. Bits 0-1 of the selector pick the marker,
// bits 2-3 the delimiters, and bits 4-7 steer the escape call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    std::string text = text_of(data, size);

    static const char *const names[] = {"name", "dir", "self", "ping", "pong", ""};
    // "self" names itself and "ping" and "pong" name each other, so following these references
    // without a bound would not end. They are references only under the '$' marker.
    static const char *const values[] = {"zep", "/opt/$name", "x$self", "$pong", "$ping", "$"};
    static const char markers[] = {'$', '%', '\\', '{'};
    static const char *const delims[] = {"/ ", "{}", nullptr, ""};
    int err[2];
    core.run([&] {
        zep_bas_free_tmp(
            core, zep_bas_substitute_variables(core, text.c_str(), markers[sel & 3],
                                               delims[(sel >> 2) & 3], names, values, 6, err));
    });

    // escapes work in place on exactly size bytes
    std::string buf(reinterpret_cast<const char *>(data), size);
    int format = (sel & 0x10) ? 7 : 3;
    int stop = (sel & 0x20) ? ';' : static_cast<int>(BAS_SUBST_NOSTOP);
    int flags = (sel & 0x40) ? static_cast<int>(BAS_SUBST_SWAPPED) : 0;
    int stopend = 0;
    // Clearing the lowest bit drops an odd last byte, 5 becoming 4, so format 7 gets whole
    // two-byte units.
    if (format == 7) buf.resize(buf.size() & ~static_cast<size_t>(1));
    core.run([&] {
        zep_bas_subst_backslash(core, buf.data(), static_cast<int>(buf.size()), format, flags, stop,
                                &stopend, static_cast<int>(sel >> 7));
    });
    return 0;
}
