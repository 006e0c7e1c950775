// A core for the formatting, string and time tests, and a way to run a body
// and see which error it raised.
#ifndef ZEP_TESTS_FMT_FIXTURE_H
#define ZEP_TESTS_FMT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "core/bas_core.h"
#include "tests/support/core_test_util.h"

class fmt_core : public ::testing::Test {
protected:
    test_core tc;
    bas_core *core = tc;

    // Runs body; the error number it raised (0: none), its message in msg.
    template <class Body>
    int raised(Body &&body, std::string *msg = nullptr) {
        if (!zep_bas_try(core, body)) return 0;
        if (msg) *msg = zep_bas_get_errmsg(core);
        return zep_bas_get_errnum(core);
    }
};

#endif
