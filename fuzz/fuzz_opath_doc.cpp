// Fixed object paths over a hostile document: values, types, lengths, ids,
// streams, the walk ring over every array object, and the reference getters.
#include <string>

#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

namespace {

// Runs a fixed list of paths through three getters, then visits the document's objects by number
// and lets the type reported for an object decide which further queries it gets. The queries share
// one context, so state left by one is present for the next.
const char *const paths[] = {"/Root/Pages/Count", "type:/Root", "length:/Root", "/Root/Pages/Kids[0]/MediaBox[2]",
                             "opathid:/Root/Pages", "objectid:/Root/Pages/Kids[0]", "/Info/Title", "/Root[0].key",
                             "/Root[0].val", "type:/Root/Metadata", "length:objects", "type:encrypt/recipients[0]",
                             "/Root/Outlines/First/Title", "length:/Root/Pages/Kids"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    for (const char *p : paths) {
        core.run([&] { zep_imx_opath_getnum(ctx, "%s", p); });
        core.run([&] { zep_imx_opath_getstr(ctx, "%s", p); });
        core.run([&] { zep_imx_opath_getstr_defaulted(ctx, "", "%s", p); });
    }
    // Stays 0 if the length query does not complete, which skips the object loop.
    int objects = 0;
    core.run([&] { objects = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects")); });
    if (objects > 2000) objects = 2000;
    for (int i = 1; i < objects; ++i) {
        // Reset for each object, so a failed type query cannot reuse the type of the one before.
        int type = -1;
        core.run([&] { type = static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]", i)); });
        core.run([&] { zep_imx_opath_getnum(ctx, "length:objects[%d]", i); });
        core.run([&] { zep_imx_opath_getnum(ctx, "opathid:objects[%d]", i); });
        if (type == OPATH_STREAM || type == OPATH_FSTREAM) {
            core.run([&] { zep_imx_opath_getstream(ctx, nullptr, "", "objects[%d]", i); });
            core.run([&] { zep_imx_opath_getstr_defaulted(ctx, "", "objects[%d]", i); });
        }
        // The 50 indices ignore the array's length, so a three-element array is also asked for
        // elements 3 to 49, beyond its end.
        if (type == OPATH_ARRAY)
            for (int j = 0; j < 50; ++j) core.run([&] { zep_imx_opath_getnum_defaulted(ctx, "objects[%d][%d]", 0, i, j); });
        if (type == OPATH_DICT || type == OPATH_ARRAY) {
            // Created outside the guarded call, so the release below gets the vector even if the
            // query fails partway.
            bas_vtr *refs = zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr);
            core.run([&] { zep_imx_opath_vgetref_dict(ctx, refs, 1, "objects[%d]", i); });
            zep_imx_opath_getref_dict_release(ctx, refs);
        }
    }
    return 0;
}
