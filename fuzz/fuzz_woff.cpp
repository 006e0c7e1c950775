// WOFF and WOFF2 files over caller bytes: decoded into an sfnt image, which
// is then loaded with its glyph mapping and built-in encoding. Mode byte:
// bit 0 not embedded, bit 1 WOFF2 (else WOFF).
#include <cstring>

#include "fonts/fnt_ttload.h"
#include "fuzz/fuzz_fontimg.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned mode = take_byte(data, size);
    if (size < 44) return 0;
    fuzz_core core;
    fnt_font font;
    zep_fnt_init_font(core, &font);
    int decoded = 0;
    core.run([&] {
        zep_fnt_register_errtab(core);
        give_image(core, font, data, size);
        decoded = (mode & 2) ? zep_fnt_uncompress_woff2(core, &font) : zep_fnt_uncompress_woff(core, data, "fuzz", &font);
    });
    if (decoded == 1 && font.image) {
        tt_fontfile *tt = nullptr;
        core.run([&] {
            tt = zep_fnt_new_tt(core, &font);
            tt->filename = "fuzz.woff";
            tt->facename = "fuzz";
            tt->embedded = !(mode & 1);
            zep_tt_set_source(tt, nullptr);
            if (zep_fnt_read_tt(tt) == 1) zep_fnt_create_builtin_encoding(tt);
        });
        if (tt) {
            tt->keep = 0;
            zep_fnt_delete_tt(tt);
        }
    }
    zep_fnt_cleanup_font(&font);
    return 0;
}
