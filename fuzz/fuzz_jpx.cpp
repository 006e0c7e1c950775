// The JPEG 2000 reader and stage on random data: the first byte chooses
// /Indexed, the refill size and whether the reader's header information is
// asked for instead of a decode.
#include <openjpeg.h>

#include "fuzz/fuzz_imgsrc.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_jpx.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned sel = take_byte(data, size);
    img_source src{data, size, (sel >> 2) * 64 + 1};
    const int indexed = sel & 1;
    fuzz_core core;
    imx_object *imx = zep_imx_new(core);
    if (sel & 2) {
        core.run([&] {
            opj_image_t *image = nullptr;
            imx_jpx_stream *r = zep_imx_jpx_opj_stream_create(imx, src.pull(), size, indexed, &image);
            if (!r) return;
            uint32_t a, b, c, d;
            int e;
            if (zep_imx_jpx_opj_codec_format(r) == 2)
                zep_imx_jpx_opj_jp2_info(imx, r, &a, &b, &c, &d, &e);
            else
                zep_imx_jpx_opj_j2k_info(imx, r, &a);
            zep_imx_jpx_opj_stream_delete(imx, r);
            zep_imx_jpx_image_destroy(image);
        });
    } else {
        imx_jpx *jpx = nullptr;
        core.run([&] {
            jpx = zep_imx_jpx_open(imx, src.pull(), size, indexed);
            unsigned char buf[4096];
            while (zep_imx_jpx_read(jpx, buf, sizeof buf)) {
            }
        });
        zep_imx_jpx_close(jpx);
    }
    zep_imx_delete(imx);
    return 0;
}
