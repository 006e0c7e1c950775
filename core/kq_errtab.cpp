// Error message rows; each row: parameter count, number, template.
#include "../core/bas_core.h"

namespace {

const bas_error_info rows[] = {
#define BAS_ERR(name, num, nparms, msg) {nparms, num, msg},
#include "core/kq_errtab.def"
#undef BAS_ERR
};

}  // namespace

extern "C" const bas_errtab zep_bas_core_errors = {static_cast<int>(sizeof rows / sizeof rows[0]), rows};
