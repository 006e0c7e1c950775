// One-shot inflating of a zlib stream; the first byte picks the destination
// size. A success must give what zlib's own uncompress gives.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bas_gzsolo.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    size_t cap = (sel & 0x80) ? (sel & 0x7F) : static_cast<size_t>(sel) * 512 + 1;
    std::vector<unsigned char> out(cap), ref(cap);
    core.run([&] {
        size_t len = cap;
        int rc = zep_bas_gz_uncompress(core, out.data(), &len, data, size);
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_DATA_ERROR) std::abort();
        if (rc == Z_OK) {
            uLongf rlen = static_cast<uLongf>(cap);
            if (uncompress(ref.data(), &rlen, data, static_cast<uLong>(size)) != Z_OK) std::abort();
            if (rlen != len || std::memcmp(ref.data(), out.data(), len) != 0) std::abort();
        }
    });
    return 0;
}
