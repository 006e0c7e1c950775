// The CFF reader over caller bytes taken as a bare CFF program (Type1C or
// CIDFontType0C). Mode byte: bit 0 not embedded, bit 1 the keep flag (names
// only), bit 2 glyphs named before the charset is read.
#include <cstring>

#include "fonts/fnt_cff.h"
#include "fuzz/fuzz_fontimg.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned mode = take_byte(data, size);
    if (size == 0) return 0;
    fuzz_core core;
    fnt_font font;
    zep_fnt_init_font(core, &font);
    core.run([&] {
        give_image(core, font, data, size);
        if (mode & 4) {
            font.glyph_count = 8;
            zep_fnt_alloc_arrays(&font, FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES);
            for (size_t g = 1; g < font.glyphnames.size(); ++g)
                font.glyphnames[g] = zep_bas_strdup(core, g % 2 ? "A" : "named", "fuzz");
        }
    });
    tt_fontfile *tt = nullptr;
    core.run([&] {
        tt = zep_fnt_new_tt(core, &font);
        tt->filename = "fuzz.cff";
        tt->embedded = !(mode & 1);
        tt->keep = (mode & 2) != 0;
        zep_tt_set_source(tt, nullptr);
        if (!zep_fnt_read_CFF(tt)) return;
        for (int g = -1; g < tt->num_glyphs && g < 300; ++g) zep_tt_gid2width(tt, g);
        zep_fnt_set_tt_fontvalues(tt);
    });
    if (tt) {
        tt->keep = 0;
        zep_fnt_delete_tt(tt);
    }
    zep_fnt_cleanup_font(&font);
    return 0;
}
