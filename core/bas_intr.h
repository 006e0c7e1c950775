// Interrupts: long operations tick a counter, and every pollperiod ticks a
// check (client callback or time limit) may stop them with an error.
#ifndef ZEP_CORE_BAS_INTR_H
#define ZEP_CORE_BAS_INTR_H

#include <ctime>

#include "core/bas_core.h"
#include "core/bas_optparse.h"

void zep_bas_intr_init(bas_intr *intr);
void zep_bas_intr_set_callbacks(bas_intr *intr, bas_intr_check check, bas_intr_action action, void *opaque);
void zep_bas_intr_set_doc(bas_intr *intr, int doc);
// The page slot being processed and the page number the caller gave for
// it, which the time-limit report names.
void zep_bas_intr_set_page(bas_intr *intr, int page, int pagenumber);
void zep_bas_intr_disable(bas_intr *intr);

// One tick. The time-limit record of the core is the check's argument for
// the core's own record, argument otherwise.
void zep_bas_intr_run_callback(bas_core *core, bas_intr *intr, void *argument, int reason, ...);
void zep_bas_intr_run_callback_forced(bas_core *core, bas_intr *intr, void *argument, int reason, ...);
void zep_bas_intr_do_callback(bas_core *core, bas_intr *intr, void *argument, int reason, ...);

// Inline form of a tick for hot loops.
inline void zep_bas_intr_tick(bas_core *core, bas_intr *intr, void *argument, int reason) {
    if (!intr || !intr->check) return;
    if (intr->counter < core->pollperiod) {
        ++intr->counter;
        return;
    }
    zep_bas_intr_do_callback(core, intr, argument, reason);
    intr->counter = 0;
}

// Ticks for a step that did the work of n: reading and decoding loops count
// bytes so that a check comes at the same pace however large their chunks.
inline void zep_bas_intr_tick_n(bas_core *core, bas_intr *intr, void *argument, int reason, int n) {
    if (!intr || !intr->check) return;
    if (n < 1) n = 1;
    if (intr->counter < core->pollperiod - n) {
        intr->counter += n;
        return;
    }
    zep_bas_intr_do_callback(core, intr, argument, reason);
    intr->counter = 0;
}

void zep_bas_intr_tl_init(bas_core *core, bas_intr_tl *tl);
void zep_bas_intr_tl_enter_function(bas_intr_tl *tl);
void zep_bas_intr_tl_exit_function(bas_intr_tl *tl);
void zep_bas_intr_set_opts(bas_core *core, bas_resopt *resopt, bas_intr_action action, void *opaque);
int bas_intr_timelimit_cb(void *tl);

// The clock of the time limit; tests put in their own.
typedef void (*bas_intr_clock)(struct timespec *now);
void zep_bas_intr_set_clock(bas_intr_clock clock);

#endif
