// The PDF font loader over every dictionary of a hostile document, in page
// mode with a fonts vector (shared descendants and descriptors) and in the
// two check modes.
#include "core/bas_owner.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfload.h"
#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

namespace {

// Size of the font array and the limit on fonts per mode; the parsing loop must stop before n
// reaches it.
constexpr int MAX_FONTS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] { zep_fnt_register_errtab(core); });
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    int objects = 0;
    core.run([&] { objects = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects")); });
    if (objects > 200) objects = 200;
    // Each mode starts with fresh settings, cmap stack, descriptors and fonts, so no result of one
    // mode is carried into the next.
    for (uint32_t mode : {0u, static_cast<uint32_t>(FNT_PM_OPATH), static_cast<uint32_t>(FNT_PM_CHECK_GLYPHLISTS)}) {
        fnt_pdffont settings{};
        // Runs at each exit from the loop body, including the early returns below, so those need
        // no cleanup of their own. It also runs after the fonts have been cleaned up at the end of
        // a normal pass.
        bas_scope_exit cleanup{[&settings]() noexcept {
            zep_fnt_cleanup_pdffont(&settings, 1);
            zep_fnt_cleanup_pdffont(&settings, 0);
        }};
        zep_fnt_init_pdffont(core, &settings);
        settings.mode = mode;
        core.run([&] {
            settings.cmapstack = zep_fnt_new_cmapstack(core);
            settings.descripts = zep_fnt_new_pdffont_descripts(core);
        });
        if (!settings.cmapstack || !settings.descripts) return 0;
        // The vector's entries hold pointers into this array, so its elements must stay in place
        // while the vector is in use. Elements are initialised one at a time as dictionaries turn
        // up.
        fnt_font fonts[MAX_FONTS];
        bas_vtr *vec = nullptr;
        core.run([&] { vec = zep_bas_vtr_new(core, &fnt_fontref_ced, nullptr, nullptr); });
        if (!vec) return 0;
        int n = 0;
        for (int i = 1; i < objects && n < MAX_FONTS; ++i) {
            int type = -1;
            core.run([&] { type = static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]", i)); });
            if (type != OPATH_DICT) continue;
            zep_fnt_init_font(core, &fonts[n]);
            // Tells whether the entry exists. Without this test a failed push would let the parser
            // be given index n with no entry behind it.
            bool pushed = false;
            core.run([&] {
                fnt_fontref &r = zep_bas_vtr_push(vec, fnt_fontref);
                r.objid = i;
                r.font = &fonts[n];
                pushed = true;
            });
            if (!pushed) break;
            // The font is already entry n of the vector at this point. n grows even if parsing
            // fails, so a half-loaded font still reaches the cleanup loop. Odd object numbers pass
            // 1 as the last argument, even ones 0.
            core.run([&] { zep_fnt_parse_pdffont(&settings, ctx, vec, n, i, &fonts[n], i & 1); });
            ++n;
        }
        // Goes first, while the fonts its entries point to are still intact.
        zep_bas_vtr_delete(vec);
        // in reverse: a copy must not depend on the font it was made from
        for (int k = n - 1; k >= 0; --k) zep_fnt_cleanup_font(&fonts[k]);
    }
    return 0;
}
