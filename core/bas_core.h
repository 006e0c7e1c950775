// Core context, errors, exceptions and memory: the layer every other part of
// the library stands on.
#ifndef ZEP_CORE_BAS_CORE_H
#define ZEP_CORE_BAS_CORE_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/bas_errnum.h"
#include "zep.h"
#include "core/bas_textformat.h"

// ---------------------------------------------------------------------------
// Error blocks

struct bas_error_info {
    int16_t nparms;       // parameters the template uses (0 to 4)
    uint16_t errnum;
    const char *errmsg;   // "$1".."$4" parameters, "$$" a dollar sign
};

struct bas_errtab {
    int size;
    const bas_error_info *ei;
};

enum { BAS_ERRTAB_SLOTS = 7 };
enum bas_errtab_slot {
    BAS_ERRTAB_CORE = 0,
    BAS_ERRTAB_IMPORT = 1,
    BAS_ERRTAB_PARSER = 2,
    BAS_ERRTAB_FONT = 3,
    BAS_ERRTAB_PRODUCT = 4
};

extern "C" const bas_errtab zep_bas_core_errors;  // 1000 to 1999

// The one exception type of the library. The error state lives in the core;
// the object only carries the number for convenience.
struct zep_bas_exception {
    int errnum;
};

// ---------------------------------------------------------------------------
// Procedures given at core creation

typedef void (*bas_errorhandler)(void *opaque, const char *message);
typedef void *(*bas_malloc_proc)(void *opaque, size_t size, const char *caller);
typedef void *(*bas_realloc_proc)(void *opaque, void *mem, size_t size, const char *caller);
typedef void (*bas_free_proc)(void *opaque, void *mem);
typedef void (*bas_tmdestructor)(void *opaque, void *mem);

struct bas_core;

// ---------------------------------------------------------------------------
// Interrupt control

struct bas_intr;
typedef int (*bas_intr_check)(void *arg);
typedef void (*bas_intr_action)(bas_core *core, bas_intr *intr, int reason);

struct bas_intr {
    bas_intr_check check;  // null: no interrupt possible
    bas_intr_action action;
    void *opaque;
    int doc;
    int page;
    int counter;
    int pagenumber;  // the number the caller opened the page slot with, or -1
};

struct bas_intr_tl {
    bas_core *core;
    struct timespec elapsed;
    struct timespec limit;
    struct timespec last;
};

// ---------------------------------------------------------------------------
// The core context

struct bas_jmpframe {
    zep_jmpbuf jbuf;  // used by client frames only
    int external;
};

struct bas_tmlist_entry {
    void *mem;
    bas_tmdestructor destructor;
    void *opaque;
};

enum { BAS_ERRBUF_SIZE = 10240, BAS_EPBUF_SIZE = 2048, BAS_APINAME_SIZE = 32 };

struct bas_core_priv {
    bas_jmpframe *x_stack;
    int x_ssize;
    int x_sp;
    int x_sp0;
    int in_error;  // raised and still unwinding (not caught yet)
    char *premsg;
    char errbuf[BAS_ERRBUF_SIZE];
    char epbuf[4][BAS_EPBUF_SIZE];
    int epcount;
    int errnum;
    int x_thrown;
    char apiname[BAS_APINAME_SIZE];
    // what apiname was last made from, so that an entry with the same name
    // and naming mode skips the copy; null after any other write
    const char *apiname_src;
    int apiname_mode;
    int apiname_stale;     // apiname is still to be made from apiname_src
    int apiname_volatile;  // the next entry's name is a caller's buffer: copy it at once
    bas_errorhandler errorhandler;
    void *opaque;
    const bas_errtab *err_tables[BAS_ERRTAB_SLOTS];
    bas_malloc_proc allocproc;
    bas_realloc_proc reallocproc;
    bas_free_proc freeproc;
    bas_tmlist_entry *tm_list;
    int tm_capacity;
    int tm_count;
    void *mutex;
    int icu_initialized;
    // An error reached the client (its frame or the error handler): the
    // handle refuses further work. Kept apart from in_error so that a raise
    // after that point is not taken for a raise during unwinding.
    int client_error;
    // Inside zep_bas_run_quietly: a raise only leaves the body, the error
    // state is not touched.
    int quiet;
};

struct bas_reslist;
struct bas_logg;
struct bas_bs;
struct bas_bsrb;
struct bas_mempool;

struct bas_core {
    bas_core_priv *priv;
    bas_reslist *reslist;
    void *filesystem;
    bas_logg *logg;
    int logg_env_checked;
    void *encstack;
    void *pglyphtab;
    void *gliststack;
    int disablepool;
    bas_mempool *bs_pool;
    bas_mempool *us_pool;
    uint64_t seed;
    const char *prodname;
    const char *release;
    const char *version;
    char *binding;
    int unicaplang;
    int unicaplang8;
    int objorient;
    int hastobepos;
    int smokerun;
    int qhxrun;
    int roundfloat;
    int charref;
    int escapesequ;
    int filenamehandling;
    int apitextformat;
    int last_textformat;
    int compatibility;
    int floatdigits;
    int sigdigits;
    int shutdownstrategy;
    void *opaque;
    bas_bs *propsbuf;
    bas_bsrb *ringbuf;
    uint64_t mmiolimit;
    bas_intr intr;
    bas_intr_tl intr_tl;
    int pollperiod;
    int wrappercall;  // the next ZEP_convert_to_unicode is an internal call
    int gz_undermine_logged;  // zlib's refusal of the tolerant mode was logged
};

// ---------------------------------------------------------------------------
// Lifecycle

bas_core *zep_bas_new_core(bas_errorhandler errorhandler, bas_malloc_proc allocproc,
                           bas_realloc_proc reallocproc, bas_free_proc freeproc, void *opaque,
                           const char *prodname, const char *release, const char *version);
void zep_bas_new_core_init(bas_core *core);
void zep_bas_delete_core(bas_core *core);
void *zep_bas_get_mutexes(bas_core *core);

// ---------------------------------------------------------------------------
// Errors

void zep_bas_register_errtab(bas_core *core, int slot, const bas_errtab *block);
const bas_error_info *zep_bas_get_error_info(bas_core *core, int errnum);

[[noreturn]] void zep_bas_error(bas_core *core, int errnum, const char *p1, const char *p2,
                                const char *p3, const char *p4);
[[noreturn]] void zep_bas_rethrow(bas_core *core);
void zep_bas_warning(bas_core *core, int errnum, const char *p1, const char *p2, const char *p3,
                     const char *p4);
// Formats with the core's engine (own conversions such as %T, %P, %q
// included, so the compiler's printf checks do not apply).
const char *zep_bas_errprintf(bas_core *core, const char *fmt, ...);
void zep_bas_set_errmsg(bas_core *core, int errnum, const char *p1, const char *p2,
                        const char *p3, const char *p4);
void zep_bas_push_errmsg(bas_core *core, int errnum, const char *p1, const char *p2,
                         const char *p3, const char *p4);
void zep_bas_pop_errmsg(bas_core *core);
void zep_bas_set_errpref(bas_core *core, const char *text);
const char *zep_bas_get_errpref(bas_core *core);
void zep_bas_append_errmsg(bas_core *core, int errnum);
void zep_bas_clone_errmsg(bas_core *core, const char *apiname, int errnum, const char *message);
[[noreturn]] void bas_panic(bas_core *core, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

int zep_bas_get_errnum(bas_core *core);
const char *zep_bas_get_errmsg(bas_core *core);
const char *zep_bas_get_apiname(bas_core *core);
int zep_bas_in_error(bas_core *core);  // unwinding, or an error reached the client
int zep_bas_check_memout(bas_core *core);
void zep_bas_init_errnum(bas_core *core);
bool zep_bas_needs_rethrow(bas_core *core);
void zep_bas_check_rethrow(bas_core *core);

// Raises BAS_E_ASSERT for a failed ZEP_BAS_ASSERT; tag is the bare module name.
[[noreturn]] void zep_bas_assert_failed(bas_core *core, const char *tag, int line);

// ---------------------------------------------------------------------------
// Try frames
//
// A frame is one level of the exception stack. Client frames hold the jump
// buffer of the client's setjmp; internal frames are C++ scopes: the library
// raises a zep_bas_exception and the frame's catch site takes it.

zep_jmpbuf *zep_bas_jbuf(bas_core *core, int external);
int zep_bas_catch_intern(bas_core *core);
int zep_bas_catch_extern(bas_core *core);
void zep_bas_exit_try(bas_core *core);

// An internal frame held by a scope. catch_intern() closes it; a frame left
// open (early return, or an exception passing on) is closed like exit_try.
class bas_try_frame {
public:
    explicit bas_try_frame(bas_core *core) : core_(core) {
        bas_core_priv *pr = core->priv;
        // without a log and with room on the stack, what zep_bas_jbuf does
        // inline: content loops open one frame per instruction
        if (!core->logg && pr->x_sp + 1 < pr->x_ssize) {
            ++pr->x_sp;
            pr->x_stack[pr->x_sp].external = 0;
            pr->x_thrown = 0;
        } else {
            zep_bas_jbuf(core, 0);
        }
        level_ = pr->x_sp;
    }
    ~bas_try_frame();
    bas_try_frame(const bas_try_frame &) = delete;
    bas_try_frame &operator=(const bas_try_frame &) = delete;

    // Closes the frame; true when it was left by an error.
    bool catch_intern() {
        open_ = false;
        bas_core_priv *pr = core_->priv;
        // frames a callee left open above this one go with it
        if (pr->x_sp > level_) pr->x_sp = level_;
        // nothing thrown and no log: what zep_bas_catch_intern does, inline
        if (!core_->logg && !pr->x_thrown && pr->x_sp == level_ && level_ >= 0) {
            --pr->x_sp;
            pr->in_error = 0;
            return false;
        }
        return zep_bas_catch_intern(core_) != 0;
    }

private:
    bas_core *core_;
    int level_;
    bool open_ = true;
};

// Runs body inside an internal frame and catches every error, those that
// always reach the client included. Returns true when an error was caught;
// the error state then tells which. Only for the places that must not pass
// an error on: callbacks that a C library calls, teardown that goes on after
// a failed step, and the top of a tool or test.
template <class Body>
bool zep_bas_try_all(bas_core *core, Body &&body) {
    bas_try_frame frame(core);
    try {
        body();
    } catch (const zep_bas_exception &) {
    }
    return frame.catch_intern();
}

// The internal try, a recovery device: runs body inside an internal frame
// and returns true when an error was caught that the caller may handle (the
// error state tells which). Out of memory and the interrupts, which always
// reach the client (zep_bas_needs_rethrow), pass on by themselves. Cleanup on
// the way out belongs to owning types (core/bas_owner.h), not to a try.
template <class Body>
bool zep_bas_try(bas_core *core, Body &&body) {
    if (!zep_bas_try_all(core, body)) return false;
    zep_bas_check_rethrow(core);
    return true;
}

// For destructors, which must never raise: runs body, and an error it raises
// only ends body. The error state stays as it was, so an error being unwound
// through the destructor keeps its number and message.
template <class Body>
void zep_bas_run_quietly(bas_core *core, Body &&body) noexcept {
    bas_core_priv *pr = core->priv;
    const int in_error = pr->in_error;
    const int thrown = pr->x_thrown;
    ++pr->quiet;
    try {
        bas_try_frame frame(core);
        try {
            body();
        } catch (const zep_bas_exception &) {
        }
        frame.catch_intern();
    } catch (const zep_bas_exception &) {
        // no room for the frame: body did not run
    }
    --pr->quiet;
    pr->in_error = in_error;
    pr->x_thrown = thrown;
}

// For callbacks that a C library (zlib, libjpeg, libtiff, expat, lcms2,
// OpenJPEG) calls: no exception may unwind through the library's frames.
// Runs body; an error is caught and kept in the core's error state. Returns
// false when body failed: the callback then reports failure to the library
// its own way, and once the library has returned, the caller raises the kept
// error with zep_bas_rethrow(). The record remembers that it must do so.
struct bas_cb_error {
    bool failed = false;
    // after the library call: raise the error a callback kept, if any
    void raise_pending(bas_core *core) const {
        if (failed) zep_bas_rethrow(core);
    }
};

template <class Body>
bool zep_bas_callback_guard(bas_core *core, bas_cb_error &state, Body &&body) {
    if (state.failed) return false;  // the library keeps calling: stay failed
    if (zep_bas_try_all(core, body)) {
        state.failed = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// API bookkeeping

// name: text that stays unchanged while the core lives (the entry points pass
// literals; the name's text is made only when it is read); a name from a
// caller's buffer goes after zep_bas_forget_apiname, which has it copied.
int zep_bas_enter_api(bas_core *core, const char *name);
void zep_bas_init_excpt_stack_check(bas_core *core);
void zep_bas_set_apiname(bas_core *core, const char *name);
void zep_bas_forget_apiname(bas_core *core);
void zep_bas_exit_api_logg_impl(bas_core *core, int free_temporary, const char *fmt, ...);
// The end of an entry without its result line: true when the API log asks
// for that line, which zep_bas_exit_api_result then writes.
bool zep_bas_exit_api_bookkeeping(bas_core *core, int free_temporary);
void zep_bas_exit_api_result(bas_core *core, const char *fmt, ...);
// As zep_bas_exit_api_logg_impl, for calls made once per glyph: nothing
// goes through a variable argument list while the API log is off.
template <class... Args>
inline void zep_bas_exit_api_logg(bas_core *core, int free_temporary, const char *fmt, Args... args) {
    if (zep_bas_exit_api_bookkeeping(core, free_temporary)) zep_bas_exit_api_result(core, fmt, args...);
}
// The exit check alone (exception stack balance, BAS_E_XSTACK_UNBALANCED).
void zep_bas_exit_api_check(bas_core *core);

// After an error has reached a client frame: jump there. Never returns.
// Called only once all C++ objects of the API call are gone.
[[noreturn]] void zep_bas_jump_extern(bas_core *core);

// ---------------------------------------------------------------------------
// Memory

void *zep_bas_malloc_impl(bas_core *core, size_t size, const char *caller);
void *zep_bas_calloc_impl(bas_core *core, size_t size, const char *caller);
void *zep_bas_realloc_impl(bas_core *core, void *mem, size_t size, const char *caller);
void zep_bas_free(bas_core *core, void *mem);
void *zep_bas_iso_malloc_impl(bas_core *core, size_t size, const char *caller);
void *zep_bas_iso_calloc_impl(bas_core *core, size_t size, const char *caller);
void *zep_bas_iso_realloc_impl(bas_core *core, void *mem, size_t size, const char *caller);

void zep_bas_insert_mem_tmp(bas_core *core, void *mem, void *opaque, bas_tmdestructor destructor);
void *zep_bas_malloc_tmp_impl(bas_core *core, size_t size, void *opaque,
                              bas_tmdestructor destructor, const char *caller);
void *zep_bas_calloc_tmp_impl(bas_core *core, size_t size, void *opaque,
                              bas_tmdestructor destructor, const char *caller);
void *zep_bas_realloc_tmp_impl(bas_core *core, void *mem, size_t size, const char *caller);
void zep_bas_free_tmp(bas_core *core, void *mem);
void zep_bas_tmlist_cleanup(bas_core *core);

// The system allocator, used when a core is created without procedures.
void *zep_bas_default_malloc(void *opaque, size_t size, const char *caller);
void *zep_bas_default_realloc(void *opaque, void *mem, size_t size, const char *caller);
void zep_bas_default_free(void *opaque, void *mem);

// Copies a NUL-terminated string into core memory.
char *zep_bas_strdup(bas_core *core, const char *text, const char *caller);

#include "core/bas_raise.h"

#endif
