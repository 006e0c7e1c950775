// Names of the page parser's error numbers (6000 to 6999), one per row of
// its block; rows and names come from the same list.
#ifndef ZEP_PAGEPARSER_PGX_ERRNUM_H
#define ZEP_PAGEPARSER_PGX_ERRNUM_H

#include "core/bas_core.h"

enum pgx_errnum : int {
#define PGX_ERR(name, num, nparms, msg) PGX_E_##name = num,
#include "pageparser/pgx_errors.def"
#undef PGX_ERR
};

extern "C" const bas_errtab zep_pgx_errors;

// Registers the page parser's block as error class 2.
void zep_pgx_register_errtab(bas_core *core);

#endif
