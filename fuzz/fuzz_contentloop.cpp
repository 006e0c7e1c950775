// The content loop on hostile bytes: the first line of the input is the
// page option list (granularity glyph is put first), the rest the PDF. Every
// glyph run of the first pages is pulled; errors are ordinary outcomes, only
// a crash, a leak, a hang or undefined behaviour is a finding.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/zep_document.h"
#include "fuzz/fuzz_engine_doc.h"
#include "engine/zep_loop.h"
#include "engine/zep_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zep_fuzz::detail::fuzz_engine_doc d(data, size);
    if (!d.p) return 0;
    ZEP *p = d.p;
    bas_core *core = d.core;
    const int doc = d.doc;
    const std::string options = "granularity=glyph " + d.options;
    for (int n = 1; doc >= 0 && n <= 2; ++n) {
        int page = -1;
        zep_bas_try_all(core, [&] { page = zep_open_page_impl(p, doc, n, options.c_str()); });
        zep_bas_init_errnum(core);
        if (page < 0) continue;
        zep_page_slot *pg = p->pages[page];
        zep_bas_try_all(core, [&] {
            for (int i = 0; i < 100000 && zep_get_item(p, pg); ++i) {
            }
        });
        zep_bas_init_errnum(core);
        zep_bas_try_all(core, [&] { zep_close_page_impl(p, page); });
        zep_bas_init_errnum(core);
    }
    return 0;
}
