// The page tree on hostile bytes: the document opened in repair mode
// "none", every page looked up (up to a bound), its boxes, rotation and
// matrix read, and oid2num asked for every object. Errors are ordinary
// outcomes; the walk must not crash, leak, loop or recurse without bound.
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_xref.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
    imx_object *imx = zep_imx_new(core);
    bool opened = false;
    core.run([&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_make(imx, f, "", 2);
        opened = true;
    });
    if (opened) {
        for (int n = 1; n <= 2000; ++n) {
            bool more = false;
            core.run([&] {
                const imx_page *p = zep_imx_get_page(imx, n);
                if (!p) return;
                more = true;
                bas_rect box;
                for (int sel = 0; sel <= 5; ++sel) zep_imx_pg_getbox(imx, &box, p, sel);
                bas_matrix m;
                zep_imx_pg_matrix(imx, &m, p, IMX_PG_BOX_CROP, nullptr, 0);
                zep_imx_pg_matrix(imx, &m, p, IMX_PG_BOX_MEDIA, &box, -90);
                zep_imx_pg_get_Rotate(p);
            });
            if (!more) break;
        }
        const int n = zep_imx_xref_size(imx);
        for (int id = 0; id < n && id < 5000; ++id) core.run([&] { zep_imx_pg_oid2num(imx, id); });
        // once more after a cache reset: nodes stay, pages go
        core.run([&] {
            zep_imx_src_reset_cache(imx, 0);
            zep_imx_get_page(imx, 1);
        });
    }
    zep_imx_delete(imx);
    return 0;
}
