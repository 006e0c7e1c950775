// The CCITT fax decoder on random data with random parameters: the first
// bytes choose K, alignment, BlackIs1, Columns, Rows and the refill size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_fax3.h"

using namespace zep_fuzz::detail;

namespace {

struct source {
    const uint8_t *data;
    size_t size;
    size_t chunk;
};

size_t fill(bas_fax_input *in, void *opaque) {
    auto *src = static_cast<source *>(opaque);
    size_t n = std::min(src->chunk, src->size);
    if (n) std::memcpy(in->buf, src->data, n);
    src->data += n;
    src->size -= n;
    in->pos = 0;
    in->avail = n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned sel = take_byte(data, size);
    const unsigned c0 = take_byte(data, size), c1 = take_byte(data, size);
    const unsigned r0 = take_byte(data, size);
    const unsigned ch = take_byte(data, size);
    bas_fax_params p;
    zep_bas_fax_filter_defaults(&p);
    p.K = static_cast<int32_t>(sel % 3) - 1;
    p.EncodedByteAlign = (sel >> 2) & 1;
    p.BlackIs1 = (sel >> 3) & 1;
    // mostly narrow rows; sometimes out of range, which must raise
    p.Columns = (sel & 0x80) ? static_cast<int32_t>((c0 << 8 | c1) * 40) - 8 : static_cast<int32_t>((c0 << 8 | c1) % 4096);
    p.Rows = static_cast<int32_t>(r0 % 80) - 1;
    source src{data, size, ch % BAS_FAX_INBUF_SIZE + 1};
    fuzz_core core;
    bas_fax *fax = nullptr;
    core.run([&] {
        fax = zep_bas_fax_new(core);
        zep_bas_fax_init(fax, &p, 40, fill, &src);
        std::vector<unsigned char> row(fax->rowbytes);
        while (zep_bas_fax_decode_row(fax, row.data(), row.size())) {
        }
    });
    zep_bas_fax_delete(fax);
    return 0;
}
