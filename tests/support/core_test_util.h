// A core for tests, completed inside a frame as the handle does.
#ifndef ZEP_TESTS_CORE_TEST_UTIL_H
#define ZEP_TESTS_CORE_TEST_UTIL_H

#include <gtest/gtest.h>

#include "core/bas_core.h"

// Creates the core, then runs its second initialisation step under zep_bas_try, so an error raised
// there shows up as a failed expectation.
struct test_core {
    bas_core *core;
    explicit test_core(bas_errorhandler handler = nullptr, bas_malloc_proc m = nullptr,
                       bas_realloc_proc r = nullptr, bas_free_proc f = nullptr, void *opaque = nullptr) {
        core = zep_bas_new_core(handler, m, r, f, opaque, "ZEP", "5", "5.4p2");
        EXPECT_NE(core, nullptr);
        bool failed = zep_bas_try(core, [&] { zep_bas_new_core_init(core); });
        EXPECT_FALSE(failed);
    }
    ~test_core() { zep_bas_delete_core(core); }
    // A copy would make two destructors delete the same core.
    test_core(const test_core &) = delete;
    test_core &operator=(const test_core &) = delete;
    // Lends the pointer without giving up ownership; it dangles once this object is destroyed.
    operator bas_core *() const { return core; }
};

#endif
