// Image resources and optional content of a hostile document: the page
// walks register images (JPEG 2000 headers included), every image's
// attributes are read, merged images are registered with stand-in
// callbacks, and the optional-content configuration is read and asked
// about every object.
#include "fuzz/fuzz_opath.h"
#include "opath/opx_img.h"
#include "opath/opx_oc.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"

using namespace zep_fuzz::detail;

namespace {
// Opens the input as a document, walks its pages to fill the resource manager, then takes the
// image records back out of that manager. The optional content step comes last and needs only the
// open document and its context. Of the callbacks, tree_compare orders two pointers by address,
// tree_delete frees nothing, and tiny returns 1 only for a 1 by 1 image.
int tree_compare(const void *a, const void *b) { return (a > b) - (a < b); }
void tree_delete(bas_core *, void *) {}
int tiny(void *, int w, int h) { return w == 1 && h == 1; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    // Declared after core, so it is destroyed first, while the core it refers to still exists.
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(ctx));
    static int user = 1;
    const opath_img_callbacks cb = {tree_compare, tree_delete, tiny, nullptr};
    zep_imx_opath_register_img_callbacks(ctx, &cb, &user);
    int pages = rctx->props ? rctx->props->page_count : 0;
    if (pages > 20) pages = 20;
    for (int i = 0; i < pages; ++i) core.run([&] { opath_collect_pg_hlres(rctx, i); });
    static const char *const attrs[] = {"bpc", "W", "H", "BPC", "CS", "D[0]", "DP/Columns", "F[0]", "filterinfo/name",
                                       "filterinfo/decodeparms/Columns", "mergetype", "maskid", "I"};
    // Must be read after the page walks, which register the images; without a manager the count is
    // 0.
    const int n = rctx->mgr ? zep_opath_res_mgrs[OPATH_RES_IM].count(rctx->mgr) : 0;
    for (int id = 0; id < n && id < 200; ++id) {
        auto *rec = static_cast<opath_image_hl_s *>(zep_opath_res_mgrs[OPATH_RES_IM].get_by_id(rctx->mgr, id));
        for (const char *a : attrs) {
            opath_pso_out out;
            core.run([&] { zep_opath_im_attribute(rec, doc.imx, a, &out); });
        }
        if (id < 4) {
            opath_ip_img pl{rec->height, rec->width, nullptr, id, rec->cs_id, rec->bpc, 3, 0};
            core.run([&] { zep_imx_opath_register_img(ctx, &pl); });
        }
    }
    bas_vtr *oc = nullptr;
    core.run([&] { zep_imx_parse_optional_content(doc.imx, ctx, &oc); });
    // oc stays null if the parse yields nothing, and then no id is asked. Otherwise ids 1 to 199
    // are asked without checking that such objects exist.
    for (int64_t id = 1; oc && id < 200; ++id)
        core.run([&] { zep_imx_is_optional_content_visible(doc.imx, ctx, oc, id); });
    zep_bas_vtr_delete(oc);
    return 0;
}
