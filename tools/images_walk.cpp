// The images of every page of one PDF file as the resource walk registers
// them, in the JSON of examples/zep_images.c, for tools/images_blackbox.py
// --walk while the resource pseudo objects are not answered through the
// public interface.
#include <cstdio>
#include <string>

#include "core/bas_file.h"
#include "opath/opx_img.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_nav.h"

namespace {

void put_text(const char *s) {
    std::putchar('"');
    for (; s && *s; ++s)
        if (*s == '"' || *s == '\\' || static_cast<unsigned char>(*s) < 0x20)
            std::printf("\\u%04x", static_cast<unsigned char>(*s));
        else
            std::putchar(*s);
    std::putchar('"');
}

void dump_file(bas_core *core, const char *name) {
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    std::printf("{\"pages\": [");
    const bool failed = zep_bas_try_all(core, [&] {
        bas_file *file = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ);
        if (!file) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, file, "", 1);
        ctx = zep_imx_opath_new(core);
        if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
        auto *r = static_cast<opath_rctx *>(zep_opath_get_rctx(ctx));
        // Without document properties the page count is 0, and the output is an empty page list.
        const int pages = r->props ? r->props->page_count : 0;
        for (int p = 0; p < pages; ++p) {
            std::printf("%s[", p ? ", " : "");
            // An error in one page's walk need not end the file: if zep_bas_check_rethrow returns,
            // the error number is cleared and the images the page's slot holds by then are still
            // listed.
            if (zep_bas_try_all(core, [&] { opath_collect_pg_hlres(r, p); })) {
                zep_bas_check_rethrow(core);
                zep_bas_init_errnum(core);
            }
            // The walk counts pages from 0, the slots from 1: page 0 is looked up as slot 1. A
            // missing slot gives an empty array, so positions in the output still match page
            // numbers.
            const opath_res_slot *slot = zep_opath_pg_slot(r, p + 1);
            const int n = slot ? zep_opath_pg_rsrc_size(slot->pgmgr, OPATH_RES_IM) : 0;
            for (int i = 0; i < n; ++i) {
                // The page's manager maps the position i to an id, and that id finds the image in
                // the document's manager r->mgr. The id, not i, is the first value printed.
                const int id = zep_opath_pg_rsrc_get_res_id(slot->pgmgr, OPATH_RES_IM, i);
                auto *im = static_cast<opath_image_hl_s *>(zep_opath_res_mgrs[OPATH_RES_IM].get_by_id(r->mgr, id));
                int comps = 0;
                // A negative cs_id has no colour space to look up, so the component count stays 0.
                if (im->cs_id >= 0)
                    comps = zep_opath_cs_components(
                        static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].get_by_id(r->mgr, im->cs_id)));
                std::printf("%s[%d, %d, %d, %d, %d, ", i ? ", " : "", id, im->width, im->height, im->bpc, comps);
                put_text(im->filter ? im->filter : "");
                std::printf(", %d, %d, %d]", im->mask_id, (im->flags & OPATH_IMGF_STENCIL) ? 1 : 0,
                            (im->flags & OPATH_IMGF_INLINE) ? 1 : 0);
            }
            std::printf("]");
        }
    });
    // The error number closes the JSON because it is known only once the walk has ended.
    if (failed)
        std::printf("], \"errnum\": %d}\n", zep_bas_get_errnum(core));
    else
        std::printf("], \"errnum\": 0}\n");
    zep_imx_opath_delete(ctx);
    zep_imx_delete(imx);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core) return 1;
    // The dump runs only on a core whose initialisation finished; otherwise the core is just
    // deleted.
    if (!zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) dump_file(core, argv[1]);
    zep_bas_delete_core(core);
    return 0;
}
