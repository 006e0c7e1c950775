// PDF dates (D:YYYYMMDDHHmmSSOHH'mm') to the XMP date form
// YYYY-MM-DDThh:mm:ss+hh:mm.
#ifndef ZEP_PDFSUPPORT_BAS_XMPDATE_H
#define ZEP_PDFSUPPORT_BAS_XMPDATE_H

#include "core/bas_core.h"

// The size of a converted date with its terminator.
enum { BAS_XMPDATE_SIZE = 26 };

// *result gets NULL for a NULL or empty text, else a new core-allocated text:
// the converted date, or a copy of text (zep_bas_strdup_ext_c with dupflags)
// when text is no PDF date or its year does not fit four digits. Returns 1
// when *result is a converted date, 0 otherwise, so that callers that want
// dates only can drop the copy.
int zep_bas_xmp_convert_date(bas_core *core, char **result, const char *text, int dupflags);

#endif
