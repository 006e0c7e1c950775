// The stream data of an image-decoder fuzz target, handed out through the
// decoders' pull interface in chunks of a chosen size.
#ifndef ZEP_FUZZ_FUZZ_IMGSRC_H
#define ZEP_FUZZ_FUZZ_IMGSRC_H

#include <algorithm>
#include <cstring>

#include "pdfimport/imx_imgfilt.h"

namespace zep_fuzz::detail {

struct img_source {
    const uint8_t *data;
    size_t size;
    size_t chunk;
    imx_pull pull() { return imx_pull{read, this}; }
    static size_t read(void *ctx, unsigned char *buf, size_t n) {
        auto *s = static_cast<img_source *>(ctx);
        size_t k = std::min({n, s->chunk, s->size});
        if (k) std::memcpy(buf, s->data, k);
        s->data += k;
        s->size -= k;
        return k;
    }
};

}  // namespace zep_fuzz::detail

#endif
