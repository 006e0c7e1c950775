// The font targets' input as the image a font record owns.
#ifndef ZEP_FUZZ_FUZZ_FONTIMG_H
#define ZEP_FUZZ_FUZZ_FONTIMG_H

#include <cstring>

#include "core/bas_core.h"
#include "fonts/fnt_font.h"

namespace zep_fuzz::detail {

// No spare byte: the sanitizer sees a read past the image.
inline void give_image(bas_core *core, fnt_font &font, const uint8_t *data, size_t size) {
    auto *img = static_cast<unsigned char *>(zep_bas_malloc_impl(core, size, "fuzz"));
    std::memcpy(img, data, size);
    font.image = img;
    font.image_length = size;
    font.arrflags |= FNT_A_OWN_FONTIMG;
}

}  // namespace zep_fuzz::detail

#endif
