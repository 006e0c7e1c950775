// Names of the image module's error numbers; the rows belong to the
// product's table (engine/zep_errors.def includes them).
#ifndef ZEP_IMAGES_IP_ERRNUM_H
#define ZEP_IMAGES_IP_ERRNUM_H

enum ip_errnum : int {
#define ZEP_ERR(name, num, nparms, msg) ZEP_E_##name = num,
#include "images/ip_errors.def"
#undef ZEP_ERR
};

#endif
