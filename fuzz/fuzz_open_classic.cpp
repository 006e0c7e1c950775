// The document opening in repair mode "none" on hostile bytes, then every
// object positioned, its value read with the typed readers and skipped, and
// a few fixed paths walked, streams decoded. An input whose first line is
// "%pw " and a password (in front of the header) is opened with that
// password. Errors are ordinary outcomes; the reader must not crash, leak,
// loop or read outside the input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"

using namespace zep_fuzz::detail;

namespace {

const char *const paths[] = {"/Root/Pages/Count", "/Root/Pages/Kids[0]/MediaBox", "/Info[0].key", "/Root[1]",
                             "/Root/Pages/Kids[99999999999]", "/Size"};

void read_object(fuzz_core &core, imx_object *imx, int id) {
    core.run([&] {
        if (!zep_imx_src_goto_obj(imx, id)) return;
        imx_fileloc value;
        zep_imx_src_get_loc(imx, &value);
        const int k = zep_imx_src_ctok(imx);
        if (k == IMX_TK_DICT_BEGIN) {
            zep_imx_src_dict_length(imx);
            zep_imx_src_set_loc(imx, &value);
            if (zep_imx_src_search_dict(imx, "Type")) zep_imx_src_eat_name_id(imx);
            zep_imx_src_set_loc(imx, &value);
            zep_imx_src_skip_obj(imx, nullptr);
            if (zep_imx_src_ctok(imx) == IMX_TK_STREAM) zep_imx_src_skip_stream(imx, id);
        } else if (k == IMX_TK_ARRAY_BEGIN) {
            zep_imx_src_search_arr(imx, 1);
            zep_imx_src_set_loc(imx, &value);
            bas_rect box;
            zep_imx_src_read_box(imx, &box);
        } else {
            zep_imx_src_eat_number(imx);
        }
    });
    core.run([&] {
        if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) return;
        imx_istream *s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_UNSUPPORTED);
        if (!s) return;
        const bool failed = zep_bas_try_all(core, [&] {
            char buf[1000];
            for (int i = 0; i < 64 && zep_imx_istr_read(s, buf, sizeof buf) > 0; ++i) {
            }
        });
        zep_imx_istr_close(s);
        if (failed) zep_bas_rethrow(core);
    });
    core.run([&] {
        if (!zep_imx_src_goto_obj(imx, id)) return;
        imx_fileloc out;
        zep_imx_src_skip_obj(imx, &out);
        zep_imx_src_deref(imx, &out);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string password;
    if (size > 4 && std::memcmp(data, "%pw ", 4) == 0) {
        size_t i = 4;
        while (i < size && i < 64 && data[i] != '\n') password += static_cast<char>(data[i++]);
    }
    fuzz_core core;
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
    imx_object *imx = zep_imx_new(core);
    bool opened = false;
    core.run([&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_make(imx, f, password.c_str(), 2);
        opened = true;
    });
    if (opened) {
        // the table never holds more objects than the input can describe
        const int n = zep_imx_xref_size(imx);
        if (n > IMX_MAX_XREF_SIZE + 1) std::abort();
        int visited = 0;
        for (int id = 1; id < n && visited < 5000; ++id) {
            if (zep_imx_xref_get_type(imx, id, -1) == IMX_XREF_NOINIT) continue;
            ++visited;
            read_object(core, imx, id);
        }
        for (const char *p : paths) core.run([&] { zep_imx_src_goto_path(imx, p); });
        core.run([&] {
            zep_imx_src_go_trailer(imx);
            zep_imx_src_dict_length(imx);
        });
    }
    zep_imx_delete(imx);
    return 0;
}
