// Engine-level fuzz input: the first line (at most 4 KB) is an option list,
// the rest a PDF opened on a fresh handle. The document is closed and the
// handle deleted with the object; errors are ordinary outcomes.
#ifndef ZEP_FUZZ_FUZZ_ENGINE_DOC_H
#define ZEP_FUZZ_FUZZ_ENGINE_DOC_H

#include <cstdint>
#include <cstring>
#include <string>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"

namespace zep_fuzz::detail {

struct fuzz_engine_doc {
    std::string options;  // the first line
    ZEP *p = nullptr;
    bas_core *core = nullptr;
    int doc = -1;         // -1 when the rest did not open

    fuzz_engine_doc(const uint8_t *data, size_t size) {
        const char *bytes = reinterpret_cast<const char *>(data);
        const void *nl = std::memchr(bytes, '\n', size < 4096 ? size : 4096);
        const size_t optlen = nl ? static_cast<size_t>(static_cast<const char *>(nl) - bytes) : 0;
        options = std::string(bytes, optlen).c_str();
        const size_t skip = nl ? optlen + 1 : 0;
        p = ZEP_new();
        if (!p) return;
        core = p->core;
        zep_bas_try_all(core, [&] {
            zep_bas__create_memfile(core, "f.pdf", bytes + skip, size - skip, "");
            doc = zep_open_document_impl(p, "f.pdf", 0, "");
        });
        zep_bas_init_errnum(core);
    }
    ~fuzz_engine_doc() {
        if (!p) return;
        if (doc >= 0) zep_bas_try_all(core, [&] { zep_close_document_impl(p, doc); });
        ZEP_delete(p);
    }
    fuzz_engine_doc(const fuzz_engine_doc &) = delete;
    fuzz_engine_doc &operator=(const fuzz_engine_doc &) = delete;
};

}  // namespace zep_fuzz::detail

#endif
