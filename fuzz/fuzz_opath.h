// Shared by the object-path fuzz targets: a document opened from bytes and
// a query context bound to it.
#ifndef ZEP_FUZZ_FUZZ_OPATH_H
#define ZEP_FUZZ_FUZZ_OPATH_H

#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_nav.h"

namespace zep_fuzz::detail {

// Registers the bytes as the in-memory file "in.pdf", opens that as a document and binds a new
// query context to it. Callers must test bound before they query.
struct fuzz_opath_doc {
    // Held by reference, so the core must outlive this object.
    fuzz_core &core;
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    bool bound = false;

    fuzz_opath_doc(fuzz_core &c, const void *data, size_t size) : core(c) {
        core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
        imx = zep_imx_new(core);
        core.run([&] {
            const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
            if (!m) return;
            bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_make(imx, f, "", 2);
            // Stored in the member before the binding is tried, so the destructor receives the
            // context even when binding fails.
            ctx = zep_imx_opath_new(core);
            opath_ctl ctl;
            zep_imx_init_opathctl(&ctl);
            bound = zep_imx_opath_openimx(ctx, imx, 2, &ctl) == 0;
        });
    }
    // The context goes before the document it was bound to.
    ~fuzz_opath_doc() {
        zep_imx_opath_delete(ctx);
        zep_imx_delete(imx);
    }
    // A copy would delete the same two handles a second time.
    fuzz_opath_doc(const fuzz_opath_doc &) = delete;
    fuzz_opath_doc &operator=(const fuzz_opath_doc &) = delete;
};

}  // namespace zep_fuzz::detail

#endif
