// Type 1 font files over arbitrary bytes: the file test, the built-in
// encoding, the glyph names and the font names. A result of 1 from the
// encoding leaves a 256-entry code-to-Unicode array; 0 leaves none.
#include <cstdlib>

#include "fonts/fnt_errnum.h"
#include "fonts/fnt_type1.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    core.run([&] { zep_fnt_register_errtab(core); });
    auto *image = const_cast<unsigned char *>(data);
    core.run([&] {
        fnt_font font;
        zep_fnt_init_font(core, &font);
        font.fontname.assign(core, "Fuzz");
        font.image = image;
        font.image_length = size;
        zep_fnt_test_type1_font(core, image, size);
        int ok = zep_fnt_get_type1_encoding(&font);
        if (ok && font.code2uni.size() != 256) std::abort();
        if (!ok && font.code2uni) std::abort();
        zep_fnt_get_type1_fontnames(&font);
        font.image = nullptr;  // borrowed
        zep_fnt_cleanup_font(&font);
    });
    core.run([&] {
        fnt_font font;
        zep_fnt_init_font(core, &font);
        font.image = image;
        font.image_length = size;
        zep_fnt_get_type1_glyphnames(&font);
        font.image = nullptr;
        zep_fnt_cleanup_font(&font);
    });
    return 0;
}
