// The first pages of a hostile document through the page parser's levels:
// instructions pulled, forms, tiling patterns and soft-mask groups entered
// where they are used, resources looked up by the names the instructions
// give. Levels stay inside the limit whatever the nesting; errors of single
// calls are ordinary. A page is read for at most 20000 instructions, which
// reaches the depth limit; the entry budget has its unit test.
#include <cstdlib>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_nav.h"
#include "tests/support/pgx_pages.h"

using namespace zep_fuzz::detail;

namespace {

const pgx_token tok_Tf = zep_pgx_scn_str2token("Tf");
const pgx_token tok_cs = zep_pgx_scn_str2token("cs");
const pgx_token tok_gs = zep_pgx_scn_str2token("gs");
const pgx_token tok_sh = zep_pgx_scn_str2token("sh");
const pgx_token tok_SCN = zep_pgx_scn_str2token("SCN");

// What an engine does with an instruction that names a resource.
void use(bas_core *core, imx_object *imx, pgx_page *page, pgx_token t) {
    const int argc = zep_pgx_page_argc(page);
    if (argc < 0 || argc > PGX_MAX_OPERANDS) std::abort();
    if (t == PGX_TOK_Do) {
        const int type = zep_pgx_page_get_xobj_type(page);
        if (type < PGX_XOBJ_IMAGE || type > PGX_XOBJ_OTHER) std::abort();
        zep_pgx_page_enter_xobj(page, nullptr, nullptr);
    } else if ((t == PGX_TOK_scn || t == tok_SCN) && argc > 0 && zep_pgx_page_type(page, argc - 1) == PGX_TOK_NAME) {
        zep_pgx_page_enter_pattern(page, nullptr);
    } else if (t == tok_gs) {
        if (zep_pgx_page_goto_res(page, PGX_RES_EXTGSTATE, zep_pgx_page_cptr(page, 0)) >= 0 &&
            zep_imx_src_goto_path(imx, "SMask/G"))
            zep_pgx_page_enter_gstate_form_xobj(page);
    } else if (t == tok_Tf) {
        zep_pgx_page_goto_res(page, PGX_RES_FONT, zep_pgx_page_cptr(page, 0));
    } else if (t == tok_cs) {
        zep_pgx_page_goto_res(page, PGX_RES_COLORSPACE, zep_pgx_page_cptr(page, 0));
    } else if (t == tok_sh) {
        zep_pgx_page_goto_res(page, PGX_RES_SHADING, zep_pgx_page_cptr(page, 0));
    } else if (t == PGX_TOK_BI) {
        if (zep_pgx_page_type(page, 0) != PGX_TOK_LOCATION) std::abort();
        const imx_fileloc loc = zep_pgx_page_locval(page, 0);
        zep_imx_src_set_loc(imx, &loc);
    }
    (void)core;
}

void read_page(fuzz_core &core, imx_object *imx, const imx_page &pg) {
    pgx_page *page = nullptr;
    core.run([&] { page = zep_pgx_page_new(imx, &pg); });
    if (!page) return;
    bool ended = false;
    for (long n = 0; n < 20000 && !ended; ++n) {
        pgx_token t = PGX_TOK_EOF;
        bool failed = zep_bas_try_all(core, [&] { t = zep_pgx_page_get_instr(page); });
        zep_bas_init_errnum(core);
        if (failed) break;  // only what always reaches the client
        if (page->level < -1 || page->level >= PGX_MAX_LEVELS) std::abort();
        if (t == PGX_TOK_EOF) {
            ended = true;
        } else if (t != PGX_TOK_LEVEL_END) {
            if (t < 0 || t >= PGX_TOK_OPCOUNT) std::abort();
            core.run([&] { use(core, imx, page, t); });
        }
    }
    zep_pgx_page_delete(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    zep_pgx_register_errtab(core);
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
    imx_object *imx = zep_imx_new(core);
    bool opened = false;
    core.run([&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_make(imx, f, "", 2);
        opened = true;
    });
    if (opened) {
        std::vector<imx_page> pages;
        core.run([&] { pages = pgx_test::pages_of(imx); });
        for (size_t i = 0; i < pages.size() && i < 2; ++i) read_page(core, imx, pages[i]);
    }
    zep_imx_delete(imx);
    return 0;
}
