// A count of the work a core does, for tests that bound it. Every token,
// object, page instruction and decoded block the library reads ticks the
// core's interrupt record; with a poll period of zero each tick reaches the
// check, which here counts it. A count is not stretched by a busy machine
// or a sanitizer as a clock is, so a bound on it holds on any machine.
#ifndef ZEP_TESTS_SUPPORT_ZEP_TICKS_H
#define ZEP_TESTS_SUPPORT_ZEP_TICKS_H

#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_intr.h"

class work_ticks {
public:
    explicit work_ticks(bas_core *core) : core_(core), saved_(core->intr), saved_period_(core->pollperiod) {
        outer_ = active_;
        active_ = this;
        core_->intr.check = &on_tick;
        core_->intr.action = &never;
        core_->intr.counter = 0;
        core_->pollperiod = 0;
    }
    ~work_ticks() {
        core_->intr = saved_;
        core_->pollperiod = saved_period_;
        active_ = outer_;
    }
    work_ticks(const work_ticks &) = delete;
    work_ticks &operator=(const work_ticks &) = delete;

    uint64_t count() const { return ticks_; }

private:
    static int on_tick(void *) {
        if (active_) ++active_->ticks_;
        return 0;
    }
    static void never(bas_core *, bas_intr *, int) {}

    static inline thread_local work_ticks *active_ = nullptr;
    bas_core *core_;
    bas_intr saved_;
    int saved_period_;
    work_ticks *outer_ = nullptr;
    uint64_t ticks_ = 0;
};

#endif
