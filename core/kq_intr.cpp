// Interrupt records and the time limit of a core.
#include "core/bas_intr.h"

#include <atomic>

#include "core/bas_logg.h"

namespace {

void monotonic_clock(struct timespec *now) { clock_gettime(CLOCK_MONOTONIC, now); }

// One clock serves every core in the process; being atomic, it can be swapped while another thread
// reads it.
std::atomic<bas_intr_clock> current_clock{monotonic_clock};

void now(struct timespec *t) { current_clock.load()(t); }

inline long long to_ns(const struct timespec &t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Expects ns >= 0, as a negative remainder would give a negative tv_nsec. 2500000000 becomes 2 s
// and 500000000 ns.
inline struct timespec from_ns(long long ns) {
    struct timespec t;
    t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return t;
}

// The check may fire only once: it is removed before the action runs.
void fire(bas_core *core, bas_intr *intr, void *argument, int reason) {
    // The caller has already tested check for null. A zero result leaves the record armed for the
    // next poll.
    if (!intr->check(argument)) return;
    intr->check = nullptr;
    intr->action(core, intr, reason);
}

// The core's own record is always checked against the core's time limit state, whatever argument
// the caller passed.
void *check_argument(bas_core *core, bas_intr *intr, void *argument) {
    return intr == &core->intr ? &core->intr_tl : argument;
}

}  // namespace

// Leaves action and opaque unset: a null check keeps them from being used.
void zep_bas_intr_init(bas_intr *intr) {
    intr->check = nullptr;
    intr->counter = 0;
    intr->doc = -1;
    intr->page = -1;
    intr->pagenumber = -1;
}

// Also rearms a record whose check was cleared by fire or by disabling.
void zep_bas_intr_set_callbacks(bas_intr *intr, bas_intr_check check, bas_intr_action action, void *opaque) {
    intr->check = check;
    intr->action = action;
    intr->opaque = opaque;
}

void zep_bas_intr_set_doc(bas_intr *intr, int doc) {
    intr->doc = doc;
    intr->page = -1;
    intr->pagenumber = -1;
}

// A record points at a document or a page, not both, so each setter resets the other. A negative
// page drops the given pagenumber too.
void zep_bas_intr_set_page(bas_intr *intr, int page, int pagenumber) {
    intr->page = page;
    intr->pagenumber = page >= 0 ? pagenumber : -1;
    intr->doc = -1;
}

void zep_bas_intr_disable(bas_intr *intr) { intr->check = nullptr; }

void zep_bas_intr_run_callback(bas_core *core, bas_intr *intr, void *argument, int reason, ...) {
    zep_bas_intr_tick(core, intr, argument, reason);
}

// Skips the tick and polls at once.
void zep_bas_intr_run_callback_forced(bas_core *core, bas_intr *intr, void *argument, int reason, ...) {
    if (!intr || !intr->check) return;
    zep_bas_intr_do_callback(core, intr, argument, reason);
}

void zep_bas_intr_do_callback(bas_core *core, bas_intr *intr, void *argument, int reason, ...) {
    if (!intr || !intr->check) return;
    fire(core, intr, check_argument(core, intr, argument), reason);
}

void zep_bas_intr_tl_init(bas_core *core, bas_intr_tl *tl) {
    tl->core = core;
    tl->elapsed = {0, 0};
    tl->limit = {0, 0};
    tl->last = {0, 0};
}

// Restarting the interval here keeps time spent between calls out of elapsed. Limits are set in
// whole seconds, so tv_sec is 0 only when there is none.
void zep_bas_intr_tl_enter_function(bas_intr_tl *tl) {
    tl->core->intr.counter = 0;
    if (tl->limit.tv_sec >= 1) now(&tl->last);
}

// A last poll counts the time since the previous one, so an overrun is noticed even if no tick
// came late in the call.
void zep_bas_intr_tl_exit_function(bas_intr_tl *tl) {
    bas_core *core = tl->core;
    bas_intr *intr = &core->intr;
    if (!intr->check) return;
    fire(core, intr, tl, 6);
}

// With a 2 s limit, 1.5 s elapsed, last at 10.0 and now at 10.6, elapsed becomes 2.1 s and the
// result is 1.
int bas_intr_timelimit_cb(void *arg) {
    auto *tl = static_cast<bas_intr_tl *>(arg);
    bas_core *core = tl->core;
    struct timespec t;
    now(&t);
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_api))
        zep_bas_logg(core, "\ttimeout: previous time %ld.%09ld, now %ld.%09ld\n", static_cast<long>(tl->last.tv_sec),
                     tl->last.tv_nsec, static_cast<long>(t.tv_sec), t.tv_nsec);
    long long diff = to_ns(t) - to_ns(tl->last);
    // If the clock stands still or steps back, last stays put, so elapsed never shrinks.
    if (diff > 0) {
        tl->last = t;
        tl->elapsed = from_ns(to_ns(tl->elapsed) + diff);
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_api)) {
            struct timespec d = from_ns(diff);
            zep_bas_logg(core, "\ttimeout: new timespan %ld.%09ld, accumulated time %ld.%09ld\n",
                         static_cast<long>(d.tv_sec), d.tv_nsec, static_cast<long>(tl->elapsed.tv_sec),
                         tl->elapsed.tv_nsec);
        }
    } else if (zep_bas_logg_is_enabled(core, 2, bas_lc_api)) {
        zep_bas_logg(core, "\ttimeout: no time difference measured, accumulated time %ld.%09ld\n",
                     static_cast<long>(tl->elapsed.tv_sec), tl->elapsed.tv_nsec);
    }
    // Strictly greater: reaching the limit exactly does not fire.
    return to_ns(tl->elapsed) > to_ns(tl->limit);
}

void zep_bas_intr_set_opts(bas_core *core, bas_resopt *resopt, bas_intr_action action, void *opaque) {
    int v;
    if (zep_bas_get_optvalues("timeout", resopt, &v, sizeof v, nullptr)) {
        struct timespec t;
        now(&t);
        if (v <= 0) {
            core->intr.check = nullptr;
            core->intr_tl.limit = {0, 0};
            zep_bas_logg_cond(core, 2, bas_lc_api, "\ttimeout: disabled at: %ld.%09ld\n", static_cast<long>(t.tv_sec),
                              t.tv_nsec);
        } else {
            core->intr_tl.limit = {static_cast<time_t>(v), 0};
            zep_bas_intr_set_callbacks(&core->intr, bas_intr_timelimit_cb, action, opaque);
            // The current call may have been entered without a limit, leaving last unset; the
            // first difference would then span the clock's whole reading.
            core->intr_tl.last = t;
            zep_bas_logg_cond(core, 2, bas_lc_api, "\ttimeout: enabled at: %ld.%09ld\n", static_cast<long>(t.tv_sec),
                              t.tv_nsec);
        }
    }
    if (zep_bas_get_optvalues("inputcallbackperiod", resopt, &v, sizeof v, nullptr)) core->pollperiod = v * 1000;
}

// Null brings back the monotonic clock, so now() can call the stored pointer untested.
void zep_bas_intr_set_clock(bas_intr_clock clock) { current_clock.store(clock ? clock : monotonic_clock); }
