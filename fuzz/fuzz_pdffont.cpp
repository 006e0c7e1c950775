// Widths, vertical metrics and encodings of every dictionary of a hostile
// document read as a font dictionary of each kind.
#include "core/bas_printf.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfenc.h"
#include "fonts/fnt_pdfwidths.h"
#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

// Each library call gets its own core.run, and results start at harmless values, so a call that
// fails leaves 0 objects or type -1 and the code after it still has something defined to test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] { zep_fnt_register_errtab(core); });
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    fnt_cmapstack *stack = nullptr;
    core.run([&] { stack = zep_fnt_new_cmapstack(core); });
    int objects = 0;
    core.run([&] { objects = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects")); });
    // The loop runs from 1 to at most 199, which bounds one input to 995 font passes over the five
    // kinds.
    if (objects > 200) objects = 200;
    static const fnt_fonttype types[] = {fnt_Type1, fnt_TrueType, fnt_Type3, fnt_CIDFontType0, fnt_CIDFontType2};
    for (int i = 1; i < objects; ++i) {
        // Set anew for each object, so a failed query cannot reuse the type of the object before.
        int type = -1;
        core.run([&] { type = static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]", i)); });
        if (type != OPATH_DICT) continue;
        char path[32];
        zep_bas_snprintf(core, path, sizeof path, "objects[%d]", i);
        for (fnt_fonttype t : types) {
            fnt_font font;
            zep_fnt_init_font(core, &font);
            // The settings follow from the object number so that a crash repeats. Object 5 gives
            // vertical 1, matrix a 0.002 and no base encoding; object 3 gives vertical 1, a 0 and
            // the winansi encoding.
            font.fonttype = t;
            font.vertical = i & 1;
            font.fontmatrix.a = 0.001 * (i % 3);
            fnt_encoding_input in{stack, (i & 2) ? bas_enc_winansi : bas_enc_invalid, bas_enc_invalid,
                                  t == fnt_CIDFontType0 ? i % 8 : 0, &doc};
            core.run([&] { zep_fnt_apply_pdf_encoding(&font, ctx, path, &in); });
            // Works on the same font as the encoding step, whatever state that step left.
            core.run([&] { zep_fnt_read_pdffont_widths(&font, ctx, stack, path); });
            core.run([&] { zep_fnt_reduce_font_arrays(&font, 1); });
            zep_fnt_cleanup_font(&font);
        }
    }
    // The fonts of the loop share this stack, so it goes after the last of them is cleaned up.
    zep_fnt_delete_cmapstack(stack);
    return 0;
}
