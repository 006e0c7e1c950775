// The content loop on hostile bytes: the first line of the input is the
// page option list (granularity glyph is put first), the rest the PDF. Every
// glyph run of the first pages is pulled; errors are ordinary outcomes, only
// a crash, a leak, a hang or undefined behaviour is a finding.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_loop.h"
#include "engine/zep_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nl = std::memchr(bytes, '\n', size < 4096 ? size : 4096);
    const size_t optlen = nl ? static_cast<size_t>(static_cast<const char *>(nl) - bytes) : 0;
    const std::string options = "granularity=glyph " + std::string(std::string(bytes, optlen).c_str());
    const size_t skip = nl ? optlen + 1 : 0;
    ZEP *p = ZEP_new();
    if (!p) return 0;
    bas_core *core = p->core;
    int doc = -1;
    zep_bas_try(core, [&] {
        zep_bas__create_memfile(core, "f.pdf", bytes + skip, size - skip, "");
        doc = zep_open_document_impl(p, "f.pdf", 0, "");
    });
    zep_bas_init_errnum(core);
    for (int n = 1; doc >= 0 && n <= 2; ++n) {
        int page = -1;
        zep_bas_try(core, [&] { page = zep_open_page_impl(p, doc, n, options.c_str()); });
        zep_bas_init_errnum(core);
        if (page < 0) continue;
        zep_page_slot *pg = p->pages[page];
        zep_bas_try(core, [&] {
            for (int i = 0; i < 100000 && zep_get_item(p, pg); ++i) {
            }
        });
        zep_bas_init_errnum(core);
        zep_bas_try(core, [&] { zep_close_page_impl(p, page); });
        zep_bas_init_errnum(core);
    }
    if (doc >= 0) zep_bas_try(core, [&] { zep_close_document_impl(p, doc); });
    ZEP_delete(p);
    return 0;
}
