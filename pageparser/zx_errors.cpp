// The page parser's error block.
#include "pageparser/pgx_errnum.h"

namespace {

// Each PGX_ERR entry of the included list becomes one row; its name is dropped and the rest
// reordered to parameter count, number, message.
const bas_error_info rows[] = {
#define PGX_ERR(name, num, nparms, msg) {nparms, num, msg},
#include "pageparser/pgx_errors.def"
#undef PGX_ERR
};

}  // namespace

extern "C" const bas_errtab zep_pgx_errors = {static_cast<int>(sizeof rows / sizeof rows[0]), rows};

void zep_pgx_register_errtab(bas_core *core) {
    zep_bas_register_errtab(core, BAS_ERRTAB_PARSER, &zep_pgx_errors);
}
