// The transparency check and the annotation appearance lookup over a hostile
// document: every dictionary object as a resource owner and as an
// annotation.
#include <string>

#include "core/bas_printf.h"
#include "fuzz/fuzz_opath.h"
#include "pdfimport/imx_transp.h"

using namespace zep_fuzz::detail;

// Walks the objects by number from 1, with a frame of its own around each step, so an error raised
// by one object does not keep the later ones from being tried.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    int objects = 0;
    core.run([&] { objects = static_cast<int>(zep_imx_opath_getnum(doc.ctx, "length:objects")); });
    // Bounds the run time; the highest index is then 199, and "objects[199]" fits easily in path.
    if (objects > 200) objects = 200;
    char path[32];
    for (int i = 1; i < objects; ++i) {
        // Reset in each round: if the query raises an error, the object is skipped instead of
        // inheriting the previous type.
        int type = -1;
        core.run([&] { type = static_cast<int>(zep_imx_opath_getnum(doc.ctx, "type:objects[%d]", i)); });
        if (type != OPATH_DICT && type != OPATH_STREAM) continue;
        core.run([&] {
            const int len = zep_bas_snprintf(core, path, sizeof path, "objects[%d]", i);
            zep_imx_check_resources_for_transparency(doc.imx, doc.ctx, 1, path, static_cast<size_t>(len), 'A');
        });
        // A separate frame, so this lookup runs even when the resource check raised an error.
        core.run([&] {
            bas_rect rect, box;
            bas_matrix m;
            if (zep_imx_src_goto_obj(doc.imx, i)) zep_imx_goto_annot_appearance_stream(doc.imx, &rect, &m, &box);
        });
    }
    return 0;
}
