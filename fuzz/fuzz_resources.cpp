// The resources of every page of a hostile document: the page and
// annotation walks, then the engine's driver over the first page.
#include "fuzz/fuzz_opath.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_page.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    fuzz_opath_doc doc(core, data, size);
    if (!doc.bound) return 0;
    imx_opath *ctx = doc.ctx;
    auto *rctx = static_cast<opath_rctx *>(zep_opath_get_rctx(ctx));
    // Without props the count is 0, and both the collecting loop and the instruction walk are
    // skipped.
    int pages = rctx->props ? rctx->props->page_count : 0;
    if (pages > 50) pages = 50;
    // Pages count from 0 here, but from 1 in zep_imx_get_page below.
    for (int i = 0; i < pages; ++i) core.run([&] { opath_collect_pg_hlres(rctx, i); });
    if (pages > 0) {
        zep_opath_pg_rsrc_reset_stack(ctx, 1);
        core.run([&] {
            imx_page *pg = zep_imx_get_page(zep_opath_get_imx(ctx), 1);
            if (!pg) return;
            pgx_page *page = zep_pgx_page_new(zep_opath_get_imx(ctx), pg);
            if (!page) return;
            // Bounds the walk at 100000 tokens should the end token not come before that.
            for (int n = 0; n < 100000; ++n) {
                const pgx_token t = zep_pgx_page_get_instr(page);
                // An ordinary error costs one instruction: it is cleared and the walk goes on. One
                // that needs a rethrow ends the walk, but still reaches the page's deletion below.
                if (zep_bas_try_all(core, [&] { zep_opath_eval_instr(ctx, page, 1, t); })) {
                    if (zep_bas_needs_rethrow(core)) break;
                    zep_bas_init_errnum(core);
                }
                // Tested after evaluation, so the end token is passed to the evaluator as well.
                if (t == PGX_TOK_EOF) break;
            }
            zep_pgx_page_delete(page);
        });
    }
    return 0;
}
