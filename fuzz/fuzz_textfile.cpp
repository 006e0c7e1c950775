// The text-file reader over a memory block; the first byte picks the flags.
// Lines never hold more than the input plus one terminator per 1023 bytes,
// and the same bytes read through a stream give the same lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

std::vector<std::string> take(bas_core *core, char **lines, int n) {
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i) r.emplace_back(lines[i]);
    zep_bas_cleanup_stringlist(core, lines);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    int flags = static_cast<int>(sel & 7);
    std::vector<std::string> from_mem, from_stream;
    core.run([&] {
        char **lines = nullptr;
        int utf8 = 0;
        int n = zep_bas_read_textmem(core, reinterpret_cast<const char *>(data), size, flags, &lines, &utf8);
        if (n < 0 || (n == 0) != (lines == nullptr)) std::abort();
        size_t total = 0;
        for (int i = 0; i < n; ++i) total += std::strlen(lines[i]) + 1;
        if (total > size + size / 1023 + 2) std::abort();
        from_mem = take(core, lines, n);
    });
    if (size == 0) return 0;
    std::vector<uint8_t> copy(data, data + size);
    FILE *fp = fmemopen(copy.data(), size, "rb");
    if (!fp) return 0;
    core.run([&] {
        bas_file *f = zep_bas_fopen_fp(core, "fuzz", fp, BAS_FILE_READ);
        char **lines = nullptr;
        int n = zep_bas_read_textfile(core, f, flags, &lines);
        zep_bas_fclose(f);
        from_stream = take(core, lines, n);
    });
    std::fclose(fp);
    if (from_mem != from_stream) std::abort();
    return 0;
}
