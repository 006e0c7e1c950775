// Error message rows; each row: parameter count, number, template.
#include "core/bas_core.h"

namespace {

const bas_error_info rows[] = {
#define ZEP_ERR(name, num, nparms, msg) {nparms, num, msg},
#include "engine/zep_errors.def"
#undef ZEP_ERR
};

}  // namespace

extern "C" const bas_errtab zep_errors = {static_cast<int>(sizeof rows / sizeof rows[0]), rows};
