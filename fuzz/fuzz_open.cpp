// The document opening on hostile bytes in repair modes 0, 1 and 2; after
// each opening every object is positioned and skipped and every stream
// decoded to its end (compressed objects through their object streams).
// Errors are ordinary outcomes; the reader must not crash, leak, loop,
// recurse without bound or read outside the input.
#include <cstdlib>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"

using namespace zep_fuzz::detail;

namespace {

void read_object(fuzz_core &core, imx_object *imx, int id) {
    core.run([&] {
        if (!zep_imx_src_goto_obj(imx, id)) return;
        if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) {
            zep_imx_src_skip_obj(imx, nullptr);
            return;
        }
        imx_fileloc dict;
        zep_imx_src_get_loc(imx, &dict);
        zep_imx_src_skip_obj(imx, nullptr);
        if (zep_imx_src_ctok(imx) != IMX_TK_STREAM) return;
        zep_imx_src_set_loc(imx, &dict);
        imx_istream *s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_UNSUPPORTED);
        if (!s) return;
        core.run([&] {
            static unsigned char buf[65536];
            while (zep_imx_istr_read(s, buf, sizeof buf) > 0) {
            }
        });
        zep_imx_istr_close(s);
    });
}

void open_and_read(fuzz_core &core, int mode) {
    imx_object *imx = zep_imx_new(core);
    bool opened = false;
    core.run([&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_make(imx, f, "", mode);
        opened = true;
    });
    if (opened) {
        const int n = zep_imx_xref_size(imx);
        if (n > IMX_MAX_XREF_SIZE + 1) std::abort();
        int visited = 0;
        for (int id = 1; id < n && visited < 5000; ++id) {
            const int type = zep_imx_xref_get_type(imx, id, -1);
            if (type != IMX_XREF_FILE && type != IMX_XREF_OBJSTM) continue;
            ++visited;
            read_object(core, imx, id);
        }
        core.run([&] { zep_imx_src_goto_path(imx, "/Root/Pages/Kids[0]/MediaBox"); });
    }
    zep_imx_delete(imx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
    for (int mode : {0, 1, 2}) open_and_read(core, mode);
    return 0;
}
