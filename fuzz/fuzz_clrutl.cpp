// The colour-space utilities over a hostile document: every array object as
// a Separation or DeviceN colour space.
#include "core/bas_printf.h"
#include "engine/zep_clrutl.h"
#include "engine/zep_object.h"
#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

// Opens the input as a document and queries each array among its first 200 objects as a colour
// space: tint path, alternate space, then transform type. Each query has its own guarded run, so
// one broken object does not end the loop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors);
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    int objects = 0;
    core.run([&] { objects = static_cast<int>(zep_imx_opath_getnum(doc.ctx, "length:objects")); });
    if (objects > 200) objects = 200;
    char path[ZEP_CLRUTL_CSNAME_SIZE];
    char tint[ZEP_CLRUTL_TINTTF_SIZE];
    // Object 0 heads the free list in a PDF, so counting starts at 1.
    for (int i = 1; i < objects; ++i) {
        // The -1 remains if the type query fails, and the object is skipped.
        int type = -1;
        core.run([&] { type = static_cast<int>(zep_imx_opath_getnum(doc.ctx, "type:objects[%d]", i)); });
        if (type != OPATH_ARRAY) continue;
        core.run([&] {
            zep_bas_snprintf(core, path, sizeof path, "objects[%d]", i);
            zep_clrutl_tinttf_path(core, tint, path);
            int csid = 0, ncomp = 0;
            zep_clrutl_get_alt_cspc(core, doc.ctx, path, &csid, &ncomp, "fuzz");
        });
        core.run([&] { zep_clrutl_get_transform_ftype(core, doc.ctx, path, "fuzz"); });
    }
    return 0;
}
