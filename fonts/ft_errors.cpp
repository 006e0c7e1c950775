// The font subsystem's error block; each row: parameter count, number,
// template.
#include "fonts/fnt_errnum.h"

namespace {

const bas_error_info rows[] = {
#define FNT_ERR(name, num, nparms, msg) {nparms, num, msg},
#include "fonts/ft_errors.def"
#undef FNT_ERR
};

}  // namespace

extern "C" const bas_errtab fnt_errors = {static_cast<int>(sizeof rows / sizeof rows[0]), rows};

void zep_fnt_register_errtab(bas_core *core) {
    zep_bas_register_errtab(core, BAS_ERRTAB_FONT, &fnt_errors);
}
