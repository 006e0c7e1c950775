// Base64 decoding of arbitrary bytes (padding, line breaks and junk included).
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;  // the length is an int
    fuzz_core core;
    unsigned char *out = nullptr;
    core.run([&] {
        zep_bas_decode_base64(core, reinterpret_cast<const char *>(data), static_cast<int>(size),
                              &out);
    });
    zep_bas_free(core, out);
    return 0;
}
