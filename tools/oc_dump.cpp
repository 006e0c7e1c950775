// The optional-content answers for the property lists of every page of the
// PDF files named on the command line, for tools/oc_pdftotext_check.py.
// Lines: "F <file> <groups>" (the parse result), then
// "P <page> <name> <visible>" for each /Properties entry of the page.
#include <cstdio>
#include <string>

#include "core/bas_file.h"
#include "opath/opx_oc.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_nav.h"

namespace {

// Prints one file's F and P lines. The three handles live outside the guarded lambda, so the
// cleanup below it runs on success and failure alike; a step that was not reached leaves its
// handle null.
void dump_file(bas_core *core, const char *name) {
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    bas_vtr *oc = nullptr;
    const bool failed = zep_bas_try_all(core, [&] {
        bas_file *file = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ);
        if (!file) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        // Mode 1 is "auto" repair, with an empty password.
        zep_imx_src_make(imx, file, "", 1);
        ctx = zep_imx_opath_new(core);
        if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
        const int groups = zep_imx_parse_optional_content(imx, ctx, &oc);
        std::printf("F %s %d\n", name, groups);
        const int pages = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages"));
        for (int p = 0; p < pages; ++p) {
            // Pages without a property dictionary print no P line; the type is asked first, so the
            // length query below runs only on a dictionary.
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:pages[%d]/Resources/Properties", p)) != OPATH_DICT)
                continue;
            const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:pages[%d]/Resources/Properties", p));
            for (int i = 0; i < n; ++i) {
                const std::string key = zep_imx_opath_getstr(ctx, "pages[%d]/Resources/Properties[%d].key", p, i);
                const auto id =
                    static_cast<int64_t>(zep_imx_opath_getnum(ctx, "opathid:pages[%d]/Resources/Properties[%d].val", p, i));
                // Paths count pages from 0, the output from 1: pages[0] prints as "P 1".
                std::printf("P %d %s %d\n", p + 1, key.c_str(), zep_imx_is_optional_content_visible(imx, ctx, oc, id));
            }
        }
    });
    // A failure adds an E line with number and message; lines printed before it stay.
    if (failed) std::printf("E %s %d %s\n", name, zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
    // Released in reverse order of creation, as ctx was opened on imx.
    zep_bas_vtr_delete(oc);
    zep_imx_opath_delete(ctx);
    zep_imx_delete(imx);
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
        if (!core) return 1;
        // Each file gets its own core, so an error in one does not carry over to the next.
        if (!zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) dump_file(core, argv[i]);
        zep_bas_delete_core(core);
    }
    // E lines do not change the exit code.
    return 0;
}
