// Core context: creation, completion and destruction.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "core/bas_mt.h"
#include "core/bas_string.h"

// Creates a core context in two steps and tears it down in one. zep_bas_new_core gets the core,
// its private part and the jump-frame stack straight from the chosen allocator;
// zep_bas_new_core_init then adds the error table, the string pools and the ring buffer, which
// need an existing core. zep_bas_delete_core works in order of dependency: users of the string
// pools go before the pools, the log closes after the parts that may still write to it, and the
// private part and the core go last.
void zep_bas_default_errorhandler(void *opaque, const char *message);

// The defaults ignore the opaque pointer and the caller name, which matter just to allocators that
// a caller brings along.
void *zep_bas_default_malloc(void *, size_t size, const char *) { return std::malloc(size); }
void *zep_bas_default_realloc(void *, void *mem, size_t size, const char *) {
    return std::realloc(mem, size);
}
void zep_bas_default_free(void *, void *mem) { std::free(mem); }

namespace zep_bas_detail {
void forget_handler(const bas_core *core);  // kq_errors.cpp
}  // namespace zep_bas_detail

namespace {

void log_freed(bas_core *core, void *mem) {
    zep_bas_logg_cond(core, 1, bas_lc_memory, "\t%p freed\n", mem);
}

}  // namespace

bas_core *zep_bas_new_core(bas_errorhandler errorhandler, bas_malloc_proc allocproc,
                           bas_realloc_proc reallocproc, bas_free_proc freeproc, void *opaque,
                           const char *prodname, const char *release, const char *version) {
    // The allocation function decides for the whole set: without it, reallocproc and freeproc are
    // replaced too, even if the caller passed them.
    if (allocproc) {
        // a caller that brings its own allocator must bring all three
        if (!reallocproc || !freeproc) return nullptr;
    } else {
        allocproc = zep_bas_default_malloc;
        reallocproc = zep_bas_default_realloc;
        freeproc = zep_bas_default_free;
    }
    const char *caller = "zep_bas_new_core";

    auto *pr = static_cast<bas_core_priv *>(allocproc(opaque, sizeof(bas_core_priv), caller));
    if (!pr) return nullptr;
    std::memset(pr, 0, sizeof *pr);
    pr->x_ssize = 10;
    // An index of -1 marks the frame stack as empty, so zero from the memset would not do.
    pr->x_sp = -1;
    pr->x_sp0 = -1;
    pr->errorhandler = errorhandler ? errorhandler : zep_bas_default_errorhandler;
    pr->opaque = opaque;
    pr->allocproc = allocproc;
    pr->reallocproc = reallocproc;
    pr->freeproc = freeproc;

    pr->x_stack = static_cast<bas_jmpframe *>(
        allocproc(opaque, sizeof(bas_jmpframe) * static_cast<size_t>(pr->x_ssize), caller));
    auto *core = static_cast<bas_core *>(allocproc(opaque, sizeof(bas_core), caller));
    // Either allocation may have failed, so what was obtained is given back before returning null.
    // No error handler is called here, as there is no core to report on yet.
    if (!pr->x_stack || !core) {
        if (core) freeproc(opaque, core);
        if (pr->x_stack) freeproc(opaque, pr->x_stack);
        freeproc(opaque, pr);
        return nullptr;
    }

    std::memset(core, 0, sizeof *core);
    core->priv = pr;
    core->seed = 1;
    core->prodname = prodname;
    core->release = release;
    core->version = version;
    core->compatibility = 200;
    core->floatdigits = 6;
    core->sigdigits = 6;
    core->opaque = opaque;
    core->mmiolimit = 2147483648ULL;
    core->filenamehandling = -3;
    core->intr.doc = -1;
    core->intr.page = -1;
    core->intr_tl.core = core;
    core->pollperiod = 100000;
    return core;
}

void zep_bas_new_core_init(bas_core *core) {
    // The variable counts as set when it holds at least one character; an empty value leaves
    // qhxrun at zero.
    const char *qhx = std::getenv("MORLEXQHXRUN");
    if (qhx && *qhx) core->qhxrun = 1;
    zep_bas_register_errtab(core, BAS_ERRTAB_CORE, &zep_bas_core_errors);
    // The string pools must exist before the ring buffer, which takes its strings from them.
    zep_bas_init_strings(core);
    core->ringbuf = zep_bas_bsrb_new(core, 10);
}

void zep_bas_delete_core(bas_core *core) {
    if (!core) return;
    bas_core_priv *pr = core->priv;
    // Copied out now because the last two frees run when the private part that holds them is going
    // or already gone.
    bas_free_proc freeproc = pr->freeproc;
    void *opaque = pr->opaque;
    zep_bas_detail::forget_handler(core);

    if (core->logg) {
        std::time_t now = std::time(nullptr);
        std::tm tmv;
        localtime_r(&now, &tmv);
        zep_bas_logg(core, "[%04d-%02d-%02d %02d:%02d:%02d]\n", tmv.tm_year + 1900, tmv.tm_mon + 1,
                     tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    }

    // deletion never raises: a failed shutdown only stays in the log
    if (zep_bas_try_all(core, [&] { zep_bas_shutdown_icu(core); }))
        zep_bas_logg(core, "\tICU shutdown failed: %s\n", zep_bas_get_errmsg(core));

    // the property buffer and the ring before the pools they come from
    zep_bas_bs_delete(core->propsbuf);
    core->propsbuf = nullptr;
    zep_bas_bsrb_delete(core->ringbuf);
    core->ringbuf = nullptr;
    zep_bas_cleanup_strings(core);

    zep_bas_delete_reslist(core);
    zep_bas_delete_filesystem(core);
    zep_bas_delete_encodingstack(core);
    zep_bas_delete_pglyphtab(core);
    zep_bas_delete_gliststack(static_cast<bas_gliststack *>(core->gliststack));
    core->gliststack = nullptr;

    zep_bas_free(core, core->binding);
    core->binding = nullptr;
    zep_bas_free(core, pr->premsg);
    pr->premsg = nullptr;

    zep_bas_tmlist_cleanup(core);
    zep_bas_free(core, pr->tm_list);
    pr->tm_list = nullptr;

    // Logged by hand, since the raw freeproc call below bypasses zep_bas_free. The log must
    // therefore still be open here.
    log_freed(core, pr->x_stack);
    freeproc(opaque, pr->x_stack);

    zep_bas_delete_logg(core);

    if (pr->mutex) freeproc(opaque, pr->mutex);
    freeproc(opaque, pr);
    freeproc(opaque, core);
}

// Null in a fresh core. zep_bas_delete_core passes this block to the core's own freeproc, so it
// has to come from the matching allocator.
void *zep_bas_get_mutexes(bas_core *core) { return core->priv->mutex; }
