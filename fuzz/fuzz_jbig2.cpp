// JBIG2 segment assembly on random data: the first byte splits the input
// into global segments and the image's segments (0: no globals). The file is
// written to memory; it is never longer than both inputs plus the file
// header and the two end segments.
#include <cstdlib>

#include "core/bas_file.h"
#include "engine/zep_object.h"
#include "fuzz/fuzz_util.h"
#include "images/ip_jbig2.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned split = take_byte(data, size);
    const size_t glen = split == 0 ? 0 : std::min<size_t>(size, split * size / 256);
    fuzz_core core;
    // damaged segments are reported with the image module's number
    zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors);
    bas_file *out = nullptr;
    core.run([&] {
        out = zep_bas_fopen_membuf(core, "out", 4096);
        const int r = zep_ip_detail::jbig2_assemble(core, 0, split ? data : nullptr, glen, data + glen, size - glen, out);
        size_t n = 0;
        zep_bas_freadall(out, &n);
        if (r == 0 && n > size + 35) std::abort();
    });
    if (out) zep_bas_fclose(out);
    return 0;
}
