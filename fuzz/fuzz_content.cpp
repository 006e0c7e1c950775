// Content streams on hostile bytes: the scanner over the bytes as a string,
// and the parser over an in-memory stream read in small pieces, each asked
// again after an error as the page does, to the end of the data. Every call
// but the last consumes input, so the number of calls is bounded by it.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_parse.h"
#include "tests/support/pgx_memsrc.h"

using namespace zep_fuzz::detail;

namespace {

void scan(bas_core *core, const uint8_t *data, size_t size) {
    zep_pgx_register_errtab(core);
    pgx_scn *scn = zep_pgx_scn_new_mem(core, data, size);
    bool done = false;
    for (size_t n = 0; !done; ++n) {
        if (n > 2 * size + 2) std::abort();
        zep_bas_try(core, [&] {
            pgx_token t = zep_pgx_scn_ntok(scn);
            if (t < 0 || t > PGX_TOK_EOF || scn->tokstart > size) std::abort();
            done = t == PGX_TOK_EOF;
        });
        zep_bas_init_errnum(core);
    }
    zep_pgx_scn_delete(scn);
}

void parse(bas_core *core, const uint8_t *data, size_t size, size_t chunk) {
    pgx_test::memsrc src(core);
    pgx_test::meminput in(5, std::string(reinterpret_cast<const char *>(data), size), chunk);
    pgx_input pi = in.input();
    pgx_source s = src.source();
    pgx_prs *prs = zep_pgx_prs_new(&s, &pi, false, false);
    bool done = false;
    for (size_t n = 0; !done; ++n) {
        if (n > 4 * size + 16) std::abort();
        zep_bas_try(core, [&] {
            pgx_token t = zep_pgx_prs_get_instr(prs);
            if (t < 0 || (t >= PGX_TOK_OPCOUNT && t != PGX_TOK_EOF)) std::abort();
            int argc = zep_pgx_prs_argc(prs);
            if (argc < 0 || argc > PGX_MAX_OPERANDS) std::abort();
            for (int i = 0; i < argc; ++i) (void)zep_pgx_prs_cptr(prs, i);
            done = t == PGX_TOK_EOF;
        });
        zep_bas_init_errnum(core);
    }
    zep_pgx_prs_delete(prs);
    if (!in.closed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned chunk = take_byte(data, size) % 64 + 1;
    fuzz_core core;
    core.run([&] { scan(core, data, size); });
    core.run([&] { parse(core, data, size, chunk); });
    return 0;
}
