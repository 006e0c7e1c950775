// What the core and engine tests share: a core completed inside a frame as
// the handle does, as a plain object for TEST and as a fixture for TEST_F,
// and one way to run code that may raise, on a core or on a client handle.
#ifndef ZEP_TESTS_SUPPORT_ZEP_TEST_H
#define ZEP_TESTS_SUPPORT_ZEP_TEST_H

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/bas_core.h"
#include "zep.h"

struct test_core {
    bas_core *core;
    explicit test_core(bas_errorhandler handler = nullptr, bas_malloc_proc m = nullptr,
                       bas_realloc_proc r = nullptr, bas_free_proc f = nullptr, void *opaque = nullptr) {
        core = zep_bas_new_core(handler, m, r, f, opaque, "ZEP", "5", "5.4p2");
        EXPECT_NE(core, nullptr);
        bool failed = zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); });
        EXPECT_FALSE(failed);
    }
    ~test_core() { zep_bas_delete_core(core); }
    test_core(const test_core &) = delete;
    test_core &operator=(const test_core &) = delete;
    operator bas_core *() const { return core; }
};

// A fresh core for each TEST_F; suites derive from it to get their name.
class core_fixture : public ::testing::Test {
protected:
    test_core tc;
    bas_core *core = tc;
};

// Runs body in an internal try frame: 0 when nothing was raised, else the
// error number, with its message in *msg when msg is given.
template <class Body>
int raised(bas_core *core, Body &&body, std::string *msg = nullptr) {
    if (!zep_bas_try_all(core, body)) return 0;
    if (msg) *msg = zep_bas_get_errmsg(core);
    return zep_bas_get_errnum(core);
}

// The same on a client handle: body runs in a client frame, as a program
// using the public header would run it. After an error the handle refuses
// further work.
template <class Body>
int raised(ZEP *p, Body &&body, std::string *msg = nullptr) {
    volatile int errnum = 0;
    ZEP_TRY(p) { body(); }
    ZEP_CATCH(p) {
        errnum = ZEP_get_errnum(p);
        if (msg) *msg = ZEP_get_errmsg(p);
    }
    return errnum;
}

// CPU time of the calling thread. Bounds in tests that guard against a
// runaway search use it: a loaded machine stretches the wall clock, not this.
inline double zep_test_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

#endif
