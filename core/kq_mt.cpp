// Process-wide init-once, shutdown-once and protected calls, one entry per
// named mutex.
#include "core/bas_mt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <unicode/uclean.h>
#include <unicode/utypes.h>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"

const bas_keyword bas_mt_mutex_names[] = {{"ICU", bas_mt_icu}, {nullptr, 0}};

namespace {

// One entry serves the whole process and is shared by its cores. The first init and the first
// shutdown function passed are remembered, and every later call must pass the same ones. Once set,
// the error flag is not cleared again here, and init and shutdown calls then return 0.
struct mt_entry {
    pthread_mutex_t mutex;
    unsigned refcount;        // under mutex
    std::atomic<int> error;   // also read before locking
    bas_mt_initproc initfunc;
    bas_mt_shutdownproc shutdownfunc;
};

mt_entry mt_table[bas_mt_numentries] = {
    {PTHREAD_MUTEX_INITIALIZER, 0, {0}, nullptr, nullptr},
    {PTHREAD_MUTEX_INITIALIZER, 0, {0}, nullptr, nullptr},
};

// Falls back to an empty text for an entry without a name, as the result goes into log lines and
// messages.
const char *mutex_name(int n) {
    const char *name = zep_bas_get_keyword(n, bas_mt_mutex_names);
    return name ? name : "";
}

bool logg_mt(bas_core *core) { return zep_bas_logg_is_enabled(core, 1, bas_lc_mt); }

// One log line with the process, thread and mutex prefix.
void mt_logg(bas_core *core, int n, const char *fmt, ...) {
    // Tested before the text is built, so that disabled logging costs no formatting.
    if (!logg_mt(core)) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    zep_bas_vsnprintf(core, text, sizeof text, fmt, ap);
    va_end(ap);
    zep_bas_logg(core, "\tProcess %s: Thread %s: Mutex '%s': %s", zep_bas_mt_getpid(core),
                 zep_bas_mt_gettid(core), mutex_name(n), text);
}

// The index is checked here, before it is used, so the other functions go through this one to
// reach an entry; zep_bas_mt_refcount does its own check.
mt_entry &entry(bas_core *core, int n) {
    ZEP_BAS_ASSERT(core, n >= 0 && n < bas_mt_numentries);
    return mt_table[n];
}

// For paths that may raise. zep_bas_mt_shutdown_once handles its lock errors itself, as it reports
// failure by its result.
void lock_or_raise(bas_core *core, int n, mt_entry &e) {
    int rc = pthread_mutex_lock(&e.mutex);
    if (rc)
        zep_bas_raise(core, BAS_E_MUTEX_ACQUIRE, zep_bas_mt_getpid(core), zep_bas_mt_gettid(core),
                      mutex_name(n), rc);
}

void unlock_or_raise(bas_core *core, int n, mt_entry &e) {
    int rc = pthread_mutex_unlock(&e.mutex);
    if (rc)
        zep_bas_raise(core, BAS_E_MUTEX_RELEASE, zep_bas_mt_getpid(core), zep_bas_mt_gettid(core),
                      mutex_name(n), rc);
}

int init_icu_cb(bas_core *core, va_list) {
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    // The raise leaves through zep_bas_mt_init_once, whose guard unlocks the mutex, and the
    // reference count stays at 0.
    if (U_FAILURE(status))
        zep_bas_raise(core, BAS_E_SHAPING_INIT, static_cast<int>(status));
    return 1;
}

// ICU is the system's shared copy: the host program may use it too, so it
// is never cleaned up; the reference count is kept all the same.
int shutdown_icu_cb(bas_core *) { return 1; }

}  // namespace

int zep_bas_mt_init_once(bas_core *core, int n, bas_mt_initproc init, ...) {
    // Runs init at most once while the count is above zero. The mutex is held during init, so
    // other threads wait until the result is known. The arguments after init reach it as a
    // va_list. Returns 0 in error state, 1 when already initialized, otherwise what init returned.
    mt_entry &e = entry(core, n);
    mt_logg(core, n, "entered bas_mt_init_once(), shutdown strategy %d\n", core->shutdownstrategy);
    if (e.error.load()) {
        mt_logg(core, n, "bas_mt_init_once(): Mutex is in error state, not calling init function\n");
        return 0;
    }
    lock_or_raise(core, n, e);
    mt_logg(core, n, "bas_mt_init_once(): reference count %u\n", e.refcount);
    // The first caller decides which init function belongs to this entry; a different one later
    // puts the entry into error state.
    if (!e.initfunc) {
        e.initfunc = init;
    } else if (e.initfunc != init) {
        e.error.store(1);
        pthread_mutex_unlock(&e.mutex);
        ZEP_BAS_ASSERT(core, false);
    }
    int result = 0;
    // Unlocks when init raises; otherwise the mutex would stay locked and block every later
    // caller.
    bas_scope_exit unlock{[&e] { pthread_mutex_unlock(&e.mutex); }};
    va_list ap;
    va_start(ap, init);
    {
        // Ends the va_list on both ways out. Being the inner guard, it runs before the mutex is
        // released.
        bas_scope_exit end{[&ap] { va_end(ap); }};
        if (e.refcount != 0) {
            result = 1;
        } else {
            mt_logg(core, n, "bas_mt_init_once(): calling init function\n");
            result = init(core, ap);
        }
    }
    // From here the mutex is released by unlock_or_raise, which reports an error; with the guard
    // still active it would be unlocked twice.
    unlock.release();
    // A failed init is not counted, so the next call tries again. With shutdown strategy 1 the
    // count is pinned to 1 instead of rising, in keeping with zep_bas_mt_shutdown_once, which then
    // never lowers it.
    if (result) {
        if (core->shutdownstrategy == 1)
            e.refcount = 1;
        else
            ++e.refcount;
    }
    // the count may change as soon as the lock is gone
    unsigned count = e.refcount;
    unlock_or_raise(core, n, e);
    mt_logg(core, n, "bas_mt_init_once(): reference count %u, result %d\n", count, result);
    return result;
}

int zep_bas_mt_shutdown_once(bas_core *core, int n, bas_mt_shutdownproc shutdown) {
    mt_entry &e = entry(core, n);
    mt_logg(core, n, "entered bas_mt_shutdown_once(), shutdown strategy %d\n", core->shutdownstrategy);
    // With strategy 1 what was initialized stays so until the process ends.
    if (core->shutdownstrategy == 1) return 1;
    if (e.error.load()) {
        mt_logg(core, n, "bas_mt_shutdown_once(): Mutex is in error state, not calling shutdown function\n");
        return 0;
    }
    int rc = pthread_mutex_lock(&e.mutex);
    if (rc) {
        e.error.store(1);
        mt_logg(core, n, "bas_mt_shutdown_once(): Error while acquiring mutex: pthread error number %d\n", rc);
        return 0;
    }
    if (!e.shutdownfunc) {
        e.shutdownfunc = shutdown;
    } else if (e.shutdownfunc != shutdown) {
        e.error.store(1);
        pthread_mutex_unlock(&e.mutex);
        mt_logg(core, n, "bas_mt_shutdown_once(): Internal Error: Multiple shutdown functions passed for same mutex\n");
        ZEP_BAS_ASSERT(core, false);
    }
    // More shutdowns than successful inits would wrap the unsigned count, so this is an error and
    // the count stays untouched.
    if (e.refcount == 0) {
        e.error.store(1);
        pthread_mutex_unlock(&e.mutex);
        mt_logg(core, n, "bas_mt_shutdown_once(): Internal Error: Shutdown function called while reference count is zero\n");
        return 0;
    }
    int result = 0;
    // a failed shutdown leaves the entry in error, unlocked
    bas_scope_exit failed{[&] {
        e.error.store(1);
        pthread_mutex_unlock(&e.mutex);
        zep_bas_run_quietly(core, [&] {
            mt_logg(core, n, "bas_mt_shutdown_once(): Internal Error: Shutdown function threw exception\n");
        });
    }};
    // Only the last user runs the shutdown function: with a count of 2 the call just lowers it to
    // 1, and the next one calls shutdown. An exception is caught here, and the guard above then
    // sets the error flag and unlocks.
    bool caught = zep_bas_try(core, [&] {
        if (e.refcount == 1) {
            mt_logg(core, n, "bas_mt_shutdown_once(): calling shutdown function\n");
            result = shutdown(core);
        } else {
            result = 1;
        }
    });
    if (caught) return 0;
    failed.release();
    // When the shutdown function returns 0 the count stays, so the call can be repeated.
    if (result) --e.refcount;
    unsigned count = e.refcount;
    rc = pthread_mutex_unlock(&e.mutex);
    if (rc) {
        e.error.store(1);
        mt_logg(core, n, "bas_mt_shutdown_once(): Error while releasing mutex: pthread error number %d\n", rc);
        result = 0;
    }
    mt_logg(core, n, "bas_mt_shutdown_once(): reference count %u, result %d\n", count, result);
    return result;
}

// Runs func with the entry's mutex held, without touching the count or the error flag. func must
// not call back into the same entry, because the mutex is a plain one and is already locked.
int zep_bas_mt_protected_call(bas_core *core, int n, bas_mt_protproc func, void *arg) {
    mt_entry &e = entry(core, n);
    mt_logg(core, n, "entered bas_mt_protected_call()\n");
    lock_or_raise(core, n, e);
    int result = 0;
    {
        bas_scope_exit unlock{[&e] { pthread_mutex_unlock(&e.mutex); }};
        mt_logg(core, n, "bas_mt_protected_call(): calling function\n");
        result = func(core, arg);
        unlock.release();
    }
    unlock_or_raise(core, n, e);
    mt_logg(core, n, "bas_mt_protected_call(): result %d\n", result);
    return result;
}

const char *zep_bas_mt_getpid(bas_core *core) {
    return zep_bas_errprintf(core, "%08lX", static_cast<unsigned long>(getpid()));
}

const char *zep_bas_mt_gettid(bas_core *core) {
    return zep_bas_errprintf(core, "%08lX", static_cast<unsigned long>(pthread_self()));
}

void zep_bas_mt_set_opts(bas_core *core, bas_resopt *resopt) {
    int v;
    if (zep_bas_get_optvalues("shutdownstrategy", resopt, &v, sizeof v, nullptr)) core->shutdownstrategy = v;
}

// Nothing to size or to prepare: the mutexes are part of mt_table and are initialized statically.
size_t zep_bas_mt_mutex_size() { return 0; }

void zep_bas_mt_mutex_init(void *) {}

unsigned zep_bas_mt_refcount(int n) {
    if (n < 0 || n >= bas_mt_numentries) return 0;
    mt_entry &e = mt_table[n];
    pthread_mutex_lock(&e.mutex);
    unsigned r = e.refcount;
    pthread_mutex_unlock(&e.mutex);
    return r;
}

// The flag belongs to the core, the count to the process: each core adds at most one reference,
// however often it calls this. The flag is set only on success, so a failed attempt can be
// repeated.
void zep_bas_init_icu(bas_core *core) {
    if (core->priv->icu_initialized) return;
    if (zep_bas_mt_init_once(core, bas_mt_icu, init_icu_cb)) core->priv->icu_initialized = 1;
}

void zep_bas_shutdown_icu(bas_core *core) {
    if (!core->priv->icu_initialized) return;
    // Cleared before the call, so that a second shutdown of the same core does not lower the count
    // again.
    core->priv->icu_initialized = 0;
    zep_bas_mt_shutdown_once(core, bas_mt_icu, shutdown_icu_cb);
}
