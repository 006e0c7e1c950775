// The object copier on hostile bytes: the document opened (repair mode
// "auto"), its first page looked up so that page-tree nodes are cached, then
// copied whole in mode 2 into a memory output, with the page-tree writer
// and the /Info writer on the way. Errors are ordinary outcomes.
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_info.h"
#include "pdfimport/imx_page.h"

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
        zep_imx_src_make(imx, f, "", 1);
        opened = true;
    });
    if (opened) {
        core.run([&] { zep_imx_get_page(imx, 1); });
        bas_outctl ctl;
        zep_bas_init_outctl(&ctl);
        bas_output *out = nullptr;
        core.run([&] {
            out = zep_bas_boot_output(core);
            zep_bas_init_digest(out);
            zep_bas_finish_digest(out);
            zep_bas_init_output(nullptr, out, 170, &ctl, nullptr);
        });
        if (out) {
            core.run([&] { zep_imx_copy_document(out, imx); });
            imx_info *info = nullptr;
            core.run([&] {
                info = zep_imx_info_new(core);
                zep_imx_info_synchronize(imx, info, nullptr, 0, 1, 1);
                zep_imx_info_write(imx, info, out, 0, 0, 2);
            });
            zep_imx_info_delete(core, info);
            zep_bas_shutdown_output(out);
            zep_bas_free(core, out);
        }
        zep_bas_shutdown_outctl(&ctl);
    }
    zep_imx_delete(imx);
    return 0;
}
