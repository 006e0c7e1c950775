// Opens a PDF file with the reader (repair mode 2, the chain as it is) and copies it
// whole with the object copier in mode 2, from its catalog and /Info, into
// OUT, for tools/copy-check.sh. Not part of the library.
//     zep_imx_copy FILE OUT
// Exit status 0 when copied, 2 when the reader refused the file, 1 on a
// copier error (the message goes to standard error).
#include <cstdio>

#include "core/bas_core.h"
#include "core/bas_file.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_nav.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: zep_imx_copy FILE OUT\n", stderr);
        return 64;
    }
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core) return 70;
    imx_object *imx = nullptr;
    int status = 0;
    if (zep_bas_try_all(core, [&] {
            zep_bas_new_core_init(core);
            bas_file *f = zep_bas_fopen(core, argv[1], "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
            if (!f) zep_bas_rethrow(core);
            imx = zep_imx_new(core);
            zep_imx_src_make(imx, f, "", 2);
        })) {
        std::fprintf(stderr, "open: %s\n", zep_bas_get_errmsg(core));
        status = 2;
    }
    bas_outctl ctl;
    zep_bas_init_outctl(&ctl);
    ctl.filename = argv[2];
    bas_output *out = nullptr;
    if (status == 0 && zep_bas_try_all(core, [&] {
            out = zep_bas_boot_output(core);
            zep_bas_init_digest(out);
            zep_bas_update_digest(out, argv[1], 1);
            zep_bas_finish_digest(out);
            if (!zep_bas_open_pdffile(core, &ctl)) zep_bas_rethrow(core);
            zep_bas_init_output(nullptr, out, 170, &ctl, nullptr);
            zep_imx_copy_document(out, imx);
            zep_bas_close_output(out, 0);
        })) {
        std::fprintf(stderr, "copy: %s\n", zep_bas_get_errmsg(core));
        status = 1;
    }
    if (out) {
        zep_bas_shutdown_output(out);
        zep_bas_free(core, out);
    }
    zep_bas_shutdown_outctl(&ctl);
    zep_imx_delete(imx);
    zep_bas_delete_core(core);
    return status;
}
