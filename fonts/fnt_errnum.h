// Names of the font subsystem's error numbers (7000 to 7207), one per row of
// the font block; rows and names come from the same list.
#ifndef ZEP_FONTS_FNT_ERRNUM_H
#define ZEP_FONTS_FNT_ERRNUM_H

#include "core/bas_core.h"

enum fnt_errnum : int {
#define FNT_ERR(name, num, nparms, msg) FNT_E_##name = num,
#include "fonts/ft_errors.def"
#undef FNT_ERR
};

extern "C" const bas_errtab fnt_errors;

// Registers the font block with the core (error class 3); a second call
// keeps the block already there.
void zep_fnt_register_errtab(bas_core *core);

#endif
