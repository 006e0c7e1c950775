// The DCT decoder on random data: the first byte chooses the refill size and
// whether the stream is closed before its end.
#include "fuzz/fuzz_imgsrc.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned sel = take_byte(data, size);
    img_source src{data, size, (sel & 0x7F) * 8 + 1};
    fuzz_core core;
    imx_object *imx = zep_imx_new(core);
    imx_dct *dct = nullptr;
    core.run([&] {
        dct = zep_imx_dct_open(imx, src.pull());
        unsigned char buf[4096];
        size_t total = 0;
        for (size_t n; (n = zep_imx_dct_read(dct, buf, sizeof buf)) != 0;) {
            total += n;
            if ((sel & 0x80) && total > 8192) break;  // early close
        }
    });
    zep_imx_dct_close(dct);
    zep_imx_delete(imx);
    return 0;
}
