// Process-wide init-once, interrupt ticks and the time limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/bas_intr.h"
#include "core/bas_mt.h"
#include "tests/support/zep_test.h"
#include "engine/zep_object.h"

namespace {

// ---------------------------------------------------------------------------
// init-once

TEST(InitOnce, IcuWithTwoHandlesAndShutdownStrategy1) {
    unsigned base = zep_bas_mt_refcount(bas_mt_icu);
    ZEP *a = ZEP_new();
    ZEP *b = ZEP_new();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(zep_bas_mt_refcount(bas_mt_icu), base + 2);
    ZEP_set_option(b, "shutdownstrategy=1");
    EXPECT_EQ(b->core->shutdownstrategy, 1);
    ZEP_delete(b);  // strategy 1: the reference stays for the life of the process
    EXPECT_EQ(zep_bas_mt_refcount(bas_mt_icu), base + 2);
    ZEP_delete(a);
    EXPECT_EQ(zep_bas_mt_refcount(bas_mt_icu), base + 1);
}

// Handles made and deleted in several threads at once: the count comes
// back where it started (run under ThreadSanitizer to see a race).
TEST(InitOnce, HandlesInConcurrentThreads) {
    unsigned base = zep_bas_mt_refcount(bas_mt_icu);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) {
                ZEP *p = ZEP_new();
                ASSERT_NE(p, nullptr);
                ZEP_delete(p);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(zep_bas_mt_refcount(bas_mt_icu), base);
}

int init_calls = 0;
int init_result = 0;
bool init_raises = false;
int init_arg = 0;

int test_init(bas_core *core, va_list args) {
    ++init_calls;
    init_arg = va_arg(args, int);
    if (init_raises) zep_bas_error(core, 1968, "-1", nullptr, nullptr, nullptr);
    return init_result;
}

int shutdown_calls = 0;
int test_shutdown(bas_core *) {
    ++shutdown_calls;
    return 1;
}

int protected_fn(bas_core *core, void *arg) {
    if (!arg) zep_bas_error(core, 1968, "-2", nullptr, nullptr, nullptr);
    return *static_cast<int *>(arg) * 2;
}

// The second entry of the table is free for this one test: its whole life
// from first use to the error state.
TEST(InitOnce, CountingFailuresStrategiesAndErrorState) {
    test_core c1, c2;
    const int slot = 1;

    init_result = 0;  // a failing initialisation is tried again next time
    EXPECT_EQ(zep_bas_mt_init_once(c1, slot, test_init, 7), 0);
    EXPECT_EQ(init_arg, 7);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 0u);
    init_raises = true;
    EXPECT_EQ(raised(c1, [&] { zep_bas_mt_init_once(c1, slot, test_init, 8); }), 1968);
    init_raises = false;
    init_result = 1;
    EXPECT_EQ(zep_bas_mt_init_once(c1, slot, test_init, 9), 1);
    EXPECT_EQ(init_calls, 3);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 1u);
    EXPECT_EQ(zep_bas_mt_init_once(c2, slot, test_init, 9), 1);  // counted, not called
    EXPECT_EQ(init_calls, 3);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 2u);

    EXPECT_EQ(zep_bas_mt_shutdown_once(c2, slot, test_shutdown), 1);
    EXPECT_EQ(shutdown_calls, 0);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 1u);

    // strategy 1 pins the count at 1 and never shuts down
    c2.core->shutdownstrategy = 1;
    EXPECT_EQ(zep_bas_mt_init_once(c2, slot, test_init, 9), 1);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 1u);
    EXPECT_EQ(zep_bas_mt_shutdown_once(c2, slot, test_shutdown), 1);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 1u);

    // the last user shuts down
    EXPECT_EQ(zep_bas_mt_shutdown_once(c1, slot, test_shutdown), 1);
    EXPECT_EQ(shutdown_calls, 1);
    EXPECT_EQ(zep_bas_mt_refcount(slot), 0u);
    // one shutdown too many: the entry is out of use for good
    EXPECT_EQ(zep_bas_mt_shutdown_once(c1, slot, test_shutdown), 0);
    EXPECT_EQ(zep_bas_mt_init_once(c1, slot, test_init, 1), 0);
    EXPECT_EQ(init_calls, 3);
}

TEST(InitOnce, ProtectedCalls) {
    // the first entry with a bad shutdown procedure would spoil ICU: only
    // the protected call runs on it
    test_core c;
    int x = 21;
    EXPECT_EQ(zep_bas_mt_protected_call(c, bas_mt_icu, protected_fn, &x), 42);
    EXPECT_EQ(raised(c, [&] { zep_bas_mt_protected_call(c, bas_mt_icu, protected_fn, nullptr); }), 1968);
    // the mutex was released on the way out
    EXPECT_EQ(zep_bas_mt_protected_call(c, bas_mt_icu, protected_fn, &x), 42);
    EXPECT_EQ(raised(c, [&] { zep_bas_mt_protected_call(c, 5, protected_fn, &x); }), 1926);

    const char *pid = zep_bas_mt_getpid(c);
    EXPECT_EQ(std::strlen(pid), 8u);
}

// ---------------------------------------------------------------------------
// ticks

int checks = 0;
int check_result = 0;
int check_counting(void *) {
    ++checks;
    return check_result;
}
int fired_reason = 0;
void record_action(bas_core *, bas_intr *, int reason) { fired_reason = reason; }

TEST(Interrupts, TicksAtThePeriod) {
    test_core c;
    bas_intr intr;
    zep_bas_intr_init(&intr);
    zep_bas_intr_run_callback(c, &intr, nullptr, 1);  // no check: nothing
    EXPECT_EQ(intr.counter, 0);
    zep_bas_intr_set_callbacks(&intr, check_counting, record_action, nullptr);
    checks = 0;
    check_result = 0;
    for (int i = 0; i < 100000; ++i) zep_bas_intr_run_callback(c, &intr, nullptr, 1);
    EXPECT_EQ(checks, 0);
    zep_bas_intr_run_callback(c, &intr, nullptr, 1);  // the 100001st
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(intr.counter, 0);

    // inputcallbackperiod=1: every 1001st tick
    static const bas_optdef opts[] = {{"inputcallbackperiod", bas_opt_integer, 0, 1, 1, 1, 2147483, nullptr},
                                      {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};
    zep_bas_intr_set_opts(c, zep_bas_parse_optionlist(c, "inputcallbackperiod=1", opts, 1), record_action, nullptr);
    EXPECT_EQ(c.core->pollperiod, 1000);
    for (int i = 0; i < 3003; ++i) zep_bas_intr_tick(c, &intr, nullptr, 1);
    EXPECT_EQ(checks, 4);

    // a check that fires is removed: once only
    check_result = 1;
    zep_bas_intr_run_callback_forced(c, &intr, nullptr, 9);
    EXPECT_EQ(fired_reason, 9);
    EXPECT_EQ(intr.check, nullptr);
    fired_reason = 0;
    zep_bas_intr_run_callback_forced(c, &intr, nullptr, 9);
    EXPECT_EQ(fired_reason, 0);

    zep_bas_intr_set_page(&intr, 3, 12);
    EXPECT_EQ(intr.doc, -1);
    EXPECT_EQ(intr.pagenumber, 12);
    zep_bas_intr_set_doc(&intr, 2);
    EXPECT_EQ(intr.page, -1);
    EXPECT_EQ(intr.pagenumber, -1);
}

// ---------------------------------------------------------------------------
// time limit across API calls, with a clock that advances one second per
// reading

long long fake_seconds = 1000;
void fake_clock(struct timespec *now) {
    now->tv_sec = static_cast<time_t>(fake_seconds++);
    now->tv_nsec = 0;
}

struct clock_guard {
    clock_guard() {
        fake_seconds = 1000;
        zep_bas_intr_set_clock(fake_clock);
    }
    ~clock_guard() { zep_bas_intr_set_clock(nullptr); }
};

// Calls ZEP_get_errnum until the time limit stops it; the number of calls.
int calls_until_timeout(ZEP *p, int *errnum, std::string *msg) {
    volatile int calls = 0;
    *errnum = raised(
        p,
        [&] {
            while (calls < 50) {
                calls = calls + 1;
                ZEP_get_errnum(p);
            }
        },
        msg);
    return calls;
}

TEST(Interrupts, TimeLimitAcrossCalls) {
    clock_guard cg;
    ZEP *p = ZEP_new();
    ZEP_set_option(p, "timeout=5");
    int errnum;
    std::string msg;
    int calls = calls_until_timeout(p, &errnum, &msg);
    // each call reads the clock at entry and at exit: one second per call,
    // plus the second spent in ZEP_set_option
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(errnum, 1089);
    EXPECT_EQ(msg, "Processing of document '<unknown>' interrupted due to timeout of 5 seconds (reason code 6)");
    ZEP_delete(p);

    // BAS_E_INTR_PAGE_TIMEOUT when a page is being processed; timeout=0 and
    // back keeps the time
    p = ZEP_new();
    ZEP_set_option(p, "timeout=5");
    ZEP_get_errnum(p);
    ZEP_get_errnum(p);
    ZEP_set_option(p, "timeout=0");
    for (int i = 0; i < 20; ++i) ZEP_get_errnum(p);  // not counted
    EXPECT_EQ(p->core->intr.check, nullptr);
    ZEP_set_option(p, "timeout=5");
    p->pages[0] = static_cast<zep_page_slot *>(zep_bas_calloc_impl(p->core, sizeof(zep_page_slot), "test"));
    p->pages[0]->state = zep_page_reading;
    zep_bas_intr_set_page(&p->core->intr, 0, 7);  // slot 0 holds page 7
    calls = calls_until_timeout(p, &errnum, &msg);
    EXPECT_EQ(errnum, 1087);
    EXPECT_EQ(msg,
              "Processing of document '<unknown>' interrupted on page 7 due to timeout of 5 seconds (reason code 6)");
    EXPECT_LE(calls, 2);
    p->pages[0]->state = zep_page_free;
    ZEP_delete(p);
}

TEST(Interrupts, TimeLimitTickInsideACall) {
    clock_guard cg;
    test_core c;
    bas_intr_tl &tl = c.core->intr_tl;
    tl.limit = {2, 0};
    tl.last = {1000, 0};
    fake_seconds = 1001;
    EXPECT_EQ(bas_intr_timelimit_cb(&tl), 0);  // one second
    EXPECT_EQ(tl.elapsed.tv_sec, 1);
    fake_seconds = 1001;  // the clock going nowhere adds nothing
    EXPECT_EQ(bas_intr_timelimit_cb(&tl), 0);
    EXPECT_EQ(tl.elapsed.tv_sec, 1);
    fake_seconds = 1010;
    EXPECT_EQ(bas_intr_timelimit_cb(&tl), 1);
}

}  // namespace
