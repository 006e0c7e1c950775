// Names of the product's error numbers (8000 to 8900), one per row of the
// product block; rows and names come from the same list.
#ifndef ZEP_ENGINE_ZEP_ERRNUM_H
#define ZEP_ENGINE_ZEP_ERRNUM_H

#include "images/ip_errnum.h"

enum zep_errnum : int {
#define ZEP_ERR_ENGINE_ROWS_ONLY
#define ZEP_ERR(name, num, nparms, msg) ZEP_E_##name = num,
#include "engine/zep_errors.def"
#undef ZEP_ERR
#undef ZEP_ERR_ENGINE_ROWS_ONLY
};

#endif
