// Runs code that may raise, for the container, string and utility tests.
#ifndef ZEP_TESTS_RAISE_HELPER_H
#define ZEP_TESTS_RAISE_HELPER_H

#include <string>

#include "core/bas_core.h"
#include "tests/support/core_test_util.h"

namespace raise_helper {

// Runs body in an internal try frame: 0 when nothing was raised, else the
// error number (the message is then in errmsg()).
template <class Body>
int raised(bas_core *core, Body &&body) {
    bool caught = zep_bas_try(core, body);
    return caught ? zep_bas_get_errnum(core) : 0;
}

inline std::string errmsg(bas_core *core) { return zep_bas_get_errmsg(core); }

}  // namespace raise_helper

#endif
