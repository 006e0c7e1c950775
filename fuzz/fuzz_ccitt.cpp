// The CCITT stage body on random data: the first bytes choose K, alignment,
// BlackIs1, Columns, Rows, /Height (or none) and the refill size.
#include "fuzz/fuzz_imgsrc.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

// Decodes the input as fax data under parameters taken from its first six bytes, reading until the
// stage reports the end. Small negative values are included on purpose in the sizes. The stage and
// its parent object live outside the guarded run, so both are closed even when opening or reading
// raises an error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned sel = take_byte(data, size);
    const unsigned c0 = take_byte(data, size), c1 = take_byte(data, size);
    const unsigned r0 = take_byte(data, size), h0 = take_byte(data, size);
    const unsigned ch = take_byte(data, size);
    bas_fax_params p;
    zep_bas_fax_filter_defaults(&p);
    p.K = static_cast<int32_t>(sel % 3) - 1;
    p.EncodedByteAlign = (sel >> 2) & 1;
    p.BlackIs1 = (sel >> 3) & 1;
    p.EndOfBlock = (sel >> 4) & 1;
    // The 16-bit value shifted by 4 gives -4 to 65531, so bytes 0 and 4 mean zero columns.
    p.Columns = static_cast<int32_t>(c0 << 8 | c1) - 4;
    p.Rows = static_cast<int32_t>(r0 % 80) - 2;
    int64_t height = static_cast<int64_t>(h0 % 100) - 2;
    img_source src{data, size, ch % BAS_FAX_INBUF_SIZE + 1};
    fuzz_core core;
    imx_object *imx = zep_imx_new(core);
    imx_ccitt *cc = nullptr;
    core.run([&] {
        cc = zep_imx_ccitt_open(imx, src.pull(), &p, (sel & 0x20) ? nullptr : &height);
        unsigned char buf[777];
        while (zep_imx_ccitt_read(cc, buf, sizeof buf)) {
        }
    });
    zep_imx_ccitt_close(cc);
    zep_imx_delete(imx);
    return 0;
}
