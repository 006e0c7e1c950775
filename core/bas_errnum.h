// Names of the core's error numbers (1000 to 1999), one per row of the
// core block; rows and names come from the same list.
#ifndef ZEP_CORE_BAS_ERRNUM_H
#define ZEP_CORE_BAS_ERRNUM_H

enum bas_errnum : int {
#define BAS_ERR(name, num, nparms, msg) BAS_E_##name = num,
#include "core/kq_errtab.def"
#undef BAS_ERR
};

#endif
