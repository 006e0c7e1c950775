// Documents and pages through the engine on hostile bytes: the first line
// of the input is the page option list, the rest the PDF. The document is
// opened, its first pages are opened with those options (area filters,
// clipping areas, topdown) and closed, then the document is closed. Errors
// are ordinary outcomes; only a crash, a leak or undefined behaviour is a
// finding.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/zep_document.h"
#include "fuzz/fuzz_engine_doc.h"
#include "engine/zep_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zep_fuzz::detail::fuzz_engine_doc d(data, size);
    if (!d.p) return 0;
    ZEP *p = d.p;
    bas_core *core = d.core;
    const int doc = d.doc;
    const std::string &options = d.options;
    for (int n = 1; doc >= 0 && n <= 3; ++n) {
        int page = -1;
        zep_bas_try_all(core, [&] { page = zep_open_page_impl(p, doc, n, options.c_str()); });
        zep_bas_init_errnum(core);
        if (page >= 0) {
            bas_rect r{0, 0, 10, 10};
            zep_bas_try_all(core, [&] { zep_bl_inside_boxes(p, page, &r); });
            zep_bas_try_all(core, [&] { zep_close_page_impl(p, page); });
            zep_bas_init_errnum(core);
        }
    }
    return 0;
}
