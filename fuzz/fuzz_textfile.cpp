// The text-file reader over a memory block; the first byte picks the flags.
// Lines never hold more than the input plus one terminator each.
#include <cstdlib>
#include <cstring>

#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    int flags = static_cast<int>(sel & 7);
    char **lines = nullptr;
    core.run([&] {
        int utf8 = 0;
        int n = zep_bas_read_textmem(core, reinterpret_cast<const char *>(data), size, flags, &lines, &utf8);
        if (n < 0 || (n == 0) != (lines == nullptr)) std::abort();
        size_t total = 0;
        for (int i = 0; i < n; ++i) total += std::strlen(lines[i]) + 1;
        if (total > size + size / 1023 + 2) std::abort();
    });
    zep_bas_cleanup_stringlist(core, lines);
    return 0;
}
