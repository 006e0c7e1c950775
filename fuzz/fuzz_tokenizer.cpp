// The COS tokenizer on hostile bytes given as a memfile: read to the end
// with the token reader, then with the skip reader, then with the repair
// scan's reader beside the token reader. Positions never decrease, texts
// stay inside the input's size, the scan's reader keeps in step, and
// reading ends.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"

using namespace zep_fuzz::detail;

namespace {

void read_all(bas_core *core, const uint8_t *data, size_t size, bool skip) {
    imx_object *imx = zep_imx_new(core);
    bool failed = zep_bas_try_all(core, [&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_attach_file(imx, f);
        int64_t last = 0;
        // every token consumes a byte; a prefetched one was consumed before
        for (size_t n = 0;; ++n) {
            if (n > 2 * size + 2) std::abort();
            int kind = skip ? zep_imx_src_ntok2(imx) : zep_imx_src_ntok(imx);
            if (kind < 0 || kind > IMX_TK_OTHER) std::abort();
            int64_t pos = skip ? zep_imx_src_tell_raw(imx) : zep_imx_src_cpos(imx);
            if (pos < last || pos > static_cast<int64_t>(size)) std::abort();
            last = pos;
            if (kind == IMX_TK_EOF) break;
            if (!skip) {
                if (zep_imx_src_sval_len(imx) > size) std::abort();
                if (kind == IMX_TK_STRING || kind == IMX_TK_NAME) zep_imx_src_sval_native(imx, nullptr);
                if (!std::isfinite(zep_imx_src_rval(imx))) std::abort();
            }
        }
        // the end stays the end
        if ((skip ? zep_imx_src_ntok2(imx) : zep_imx_src_ntok(imx)) != IMX_TK_EOF) std::abort();
    });
    (void)failed;
    (void)data;
    zep_imx_delete(imx);
}

// The repair scan's reader beside the token reader: the same kinds at the
// same places, ending at the same bytes.
void read_scan(bas_core *core, size_t size) {
    imx_object *full = zep_imx_new(core), *scan = zep_imx_new(core);
    bool failed = zep_bas_try_all(core, [&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        for (imx_object *imx : {full, scan}) {
            bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_attach_file(imx, f);
        }
        for (size_t n = 0;; ++n) {
            if (n > 2 * size + 2) std::abort();
            const int kind = zep_imx_src_ntok(full);
            if (zep_imx_src_ntok_scan(scan) != kind) std::abort();
            if (zep_imx_src_cpos(scan) != zep_imx_src_cpos(full)) std::abort();
            if (zep_imx_src_tell_raw(scan) != zep_imx_src_tell_raw(full)) std::abort();
            if (kind == IMX_TK_EOF) break;
        }
    });
    (void)failed;
    zep_imx_delete(scan);
    zep_imx_delete(full);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
    core.run([&] { read_all(core, data, size, false); });
    core.run([&] { read_all(core, data, size, true); });
    core.run([&] { read_scan(core, size); });
    return 0;
}
