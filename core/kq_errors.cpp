// Numbered errors, try frames and the bookkeeping of API calls.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bas_core.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"

namespace zep_bas_detail {

// Cores whose error handler runs on this thread. A raise without a frame on
// one of them would call the handler from inside itself, without end.
constexpr int HANDLER_NEST = 8;
// Entries 0 to handler_depth - 1 are the cores in use here, in no particular order once one has
// been removed from the middle. Both variables are per thread, so a handler running for the same
// core on another thread is not seen.
thread_local bas_core *handlers_running[HANDLER_NEST];
thread_local int handler_depth;

// A deleted core's handler no longer runs (it may have been left by a
// long jump); a new core at the same address must not count as running.
void forget_handler(const bas_core *core) {
    // Removal moves the last entry into the gap and looks at the same index again, since the moved
    // entry has not been compared yet. With A, B, C running, forgetting A leaves C, B and a depth
    // of 2.
    for (int i = 0; i < handler_depth; ++i) {
        if (handlers_running[i] != core) continue;
        handlers_running[i] = handlers_running[--handler_depth];
        --i;
    }
}

// Calls the core's error handler. Called again from inside it (the handler
// raised on the same handle), it ends the process instead of recursing.
void call_handler(bas_core *core, const char *text) {
    // A full table counts as running too: with eight handlers nested on this thread, a ninth call
    // ends the process instead of writing past the array.
    bool running = handler_depth >= HANDLER_NEST;
    for (int i = 0; i < handler_depth; ++i) running = running || handlers_running[i] == core;
    if (running) {
        std::fputs("fatal exception: error raised inside the error handler: ", stderr);
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
        std::exit(99);
    }
    // The core is entered before the handler runs and taken out after it returns, so a raise from
    // inside the handler finds it in the loop above. A handler that leaves by a jump skips the
    // removal, and the entry stays until forget_handler is called for that core.
    handlers_running[handler_depth++] = core;
    core->priv->errorhandler(core->priv->opaque, text);
    forget_handler(core);
}

// A panic's text goes to the error handler; when the handler returns, the
// caller decides whether to go on.
void vreport_panic(bas_core *core, const char *fmt, va_list ap) {
    // The text is formatted into errbuf, so the message of an earlier error on this core is lost.
    // errnum is left as it was.
    bas_core_priv *pr = core->priv;
    zep_bas_vsnprintf(core, pr->errbuf, BAS_EPBUF_SIZE, fmt, ap);
    call_handler(core, pr->errbuf);
}

void report_panic(bas_core *core, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport_panic(core, fmt, ap);
    va_end(ap);
}

}  // namespace zep_bas_detail

namespace {

// Packs the two naming switches into one number, bit 0 for objorient and bit 1 for binding. It is
// stored beside the name, so that a change of either switch makes the kept apiname count as
// outdated.
int apiname_mode_of(const bas_core *core) { return (core->objorient ? 1 : 0) | (core->binding ? 2 : 0); }

// Writes apiname from an entry point's name in the naming mode given.
void fill_apiname(bas_core_priv *pr, const char *name, int mode) {
    // Records that a prefix or a leading newline was taken off, because the final "2" is dropped
    // only from names left whole. "ab_open2" becomes "ab_open" in mode 2, but "open2" in modes 1
    // and 3.
    bool shortened = false;
    if (mode & 1) {
        const char *u = std::strchr(name, '_');
        if (u) {
            name = u + 1;
            shortened = true;
        }
    }
    if (*name == '\n') {
        ++name;
        shortened = true;
    }
    // Longer names are cut to leave room for the NUL. The cut comes before the test for a final
    // "2", which therefore looks at the last byte kept.
    size_t n = std::strlen(name);
    if (n > BAS_APINAME_SIZE - 1) n = BAS_APINAME_SIZE - 1;
    std::memcpy(pr->apiname, name, n);
    pr->apiname[n] = 0;
    if ((mode & 2) && !shortened && n > 0 && pr->apiname[n - 1] == '2') pr->apiname[n - 1] = 0;
    pr->apiname_stale = 0;
}

// The name of the current entry point, made now when it was put off.
const char *current_apiname(bas_core_priv *pr) {
    // apiname may still hold the text of an earlier call while apiname_stale is set. Code that
    // reads the name has to come through here, or call zep_bas_set_apiname first.
    if (pr->apiname_stale) fill_apiname(pr, pr->apiname_src, pr->apiname_mode);
    return pr->apiname;
}

}  // namespace

namespace {

constexpr size_t PARAM_LIMIT = 256;  // bytes of one parameter in a message

// Appends text to the message under construction, never past the buffer.
struct msgbuf {
    // buf holds a NUL-terminated string of len bytes, and len stays at or below cap - 1. The
    // subtraction in put relies on that and would wrap around otherwise.
    char *buf;
    size_t cap;  // including the NUL
    size_t len;

    void put(const char *s, size_t n) {
        size_t room = cap - 1 - len;
        if (n > room) n = zep_bas_utf8_cutlen(s, n, room);  // no half character at the cut
        std::memcpy(buf + len, s, n);
        len += n;
        buf[len] = 0;
    }
    void put(char c) { put(&c, 1); }
};

// Adds one parameter, at most PARAM_LIMIT bytes and cut between characters; a null one shows as
// "?". With a Unicode language binding, text that is not well-formed UTF-8 is replaced by its
// first four bytes in hex: a parameter starting with FF FE 41 42 43 appears as \xFF\xFE\x41\x42
// followed by "...".
void put_param(bas_core *core, msgbuf &out, const char *param) {
    if (!param) param = "?";
    size_t n = std::strlen(param);
    size_t cut = zep_bas_utf8_cutlen(param, n, PARAM_LIMIT);
    if ((core->unicaplang || core->unicaplang8) &&
        !zep_bas_utf8_wellformed(reinterpret_cast<const unsigned char *>(param), cut)) {
        size_t shown = n < 4 ? n : 4;
        char esc[8];
        for (size_t i = 0; i < shown; ++i) {
            zep_bas_snprintf_cut(core, esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(param[i]));
            out.put(esc, 4);
        }
        if (n > shown) out.put("...", 3);
        return;
    }
    out.put(param, cut);
}

// Works in place, as the write position never passes the read position. Looking at r[1] and r[2]
// stays inside the string because the test stops at the first byte that differs, the NUL included.
void remove_utf8_boms(char *s) {
    char *w = s;
    for (char *r = s; *r;) {
        if (static_cast<unsigned char>(r[0]) == 0xEF && static_cast<unsigned char>(r[1]) == 0xBB &&
            static_cast<unsigned char>(r[2]) == 0xBF) {
            r += 3;
            continue;
        }
        *w++ = *r++;
    }
    *w = 0;
}

// Builds the message of errnum into errbuf. consume: the prefix is used up.
void build_message(bas_core *core, int errnum, bool consume, const char *p1, const char *p2,
                   const char *p3, const char *p4) {
    // The order matters here: the parameters are copied first, then the prefix, and only then is
    // errbuf cleared and filled. The parameters may point into errbuf or into the
    // zep_bas_errprintf buffers, and both may be reused once this function goes on.
    bas_core_priv *pr = core->priv;
    const bas_error_info *ei = zep_bas_get_error_info(core, errnum);

    // parameters may live in errbuf itself (a message passed on): copy them
    // first, with the bytes beyond the cut that tell whether a character
    // straddles it and that a longer text is longer
    char params[4][PARAM_LIMIT + 4];
    const char *in[4] = {p1, p2, p3, p4};
    const char *use[4];
    for (int i = 0; i < 4; ++i) {
        use[i] = nullptr;
        if (!in[i]) continue;
        // Up to 259 bytes are copied, three more than are shown. For a text of 300 bytes put_param
        // sees n = 259, cuts it at 256 or a little before, and still knows that there was more.
        size_t n = strnlen(in[i], PARAM_LIMIT + 3);
        std::memcpy(params[i], in[i], n);
        params[i][n] = 0;
        use[i] = params[i];
    }

    msgbuf out{pr->errbuf, sizeof pr->errbuf, 0};
    char prefix[BAS_ERRBUF_SIZE];
    prefix[0] = 0;
    // With consume set, the prefix is released once it is copied, so it appears in one raised
    // error only. Warnings and zep_bas_set_errmsg pass false and leave it for a later raise.
    if (pr->premsg) {
        zep_bas_snprintf_cut(core, prefix, sizeof prefix, "%s", pr->premsg);
        if (consume) {
            zep_bas_free(core, pr->premsg);
            pr->premsg = nullptr;
        }
    }
    pr->errbuf[0] = 0;
    out.put(prefix, std::strlen(prefix));
    // The parameters are copied by now, so the zep_bas_errprintf buffers can be handed out again
    // from the first one.
    pr->epcount = 0;

    // "$1" to "$4" insert a parameter, and "$" before another character yields that character, so
    // "$$" gives one "$". With p1 = "x", the template "a $1 costs $$5" becomes "a x costs $5".
    for (const char *t = ei->errmsg; *t; ++t) {
        if (*t != '$') {
            out.put(*t);
            continue;
        }
        ++t;
        if (!*t) break;  // a final "$" disappears
        if (*t >= '1' && *t <= '4') {
            put_param(core, out, use[*t - '1']);
        } else {
            out.put(*t);
        }
    }
    if (core->unicaplang) remove_utf8_boms(pr->errbuf);
}

// Leaves the failing call. With a frame open it throws zep_bas_exception; without one the client's
// handler gets the text and the process ends if that handler returns, because callers rely on this
// function not returning.
[[noreturn]] void error_jmp(bas_core *core) {
    bas_core_priv *pr = core->priv;
    if (pr->x_sp < 0) {
        pr->client_error = 1;
        // The text is put together in a buffer of its own because errbuf is one of its sources.
        // With a known API name it reads like "[1234] open: message", otherwise it is errbuf
        // alone.
        static thread_local char text[BAS_ERRBUF_SIZE + 64];
        const char *api = current_apiname(pr);
        if (api[0])
            zep_bas_snprintf_cut(core, text, 10293, "[%d] %s: %s", pr->errnum, api, pr->errbuf);
        else
            zep_bas_snprintf_cut(core, text, sizeof text, "%s", pr->errbuf);
        zep_bas_detail::call_handler(core, text);
        std::exit(99);
    }
    zep_bas_logg_cond(core, 3, bas_lc_api, "[LONGJMP %s at level %d]\n",
                      pr->x_stack[pr->x_sp].external ? "external" : "internal", pr->x_sp + 1);
    throw zep_bas_exception{pr->errnum};
}

void default_errorhandler(void *, const char *message) {
    std::fprintf(stderr, "fatal exception: %s\n", message);
    std::exit(99);
}

}  // namespace

// ---------------------------------------------------------------------------

void zep_bas_default_errorhandler(void *opaque, const char *message) {
    default_errorhandler(opaque, message);
}

// The first table registered in a slot stays; a second call for the same slot does nothing. Only
// the pointer is kept, so the table has to live as long as the core uses it.
void zep_bas_register_errtab(bas_core *core, int slot, const bas_errtab *block) {
    bas_core_priv *pr = core->priv;
    if (slot < 0 || slot >= BAS_ERRTAB_SLOTS || pr->err_tables[slot]) return;
    pr->err_tables[slot] = block;
    if (!core->qhxrun || block->size == 0) return;

    // test-run mode: report the first problem of each kind; a client handler
    // that returns lets the checks go on
    using zep_bas_detail::report_panic;
    bool range_seen = false, order_seen = false, parm_seen = false, dollar_seen = false;
    // The first and last rows are taken as the range of the block, as zep_bas_get_error_info does.
    // A row outside it could never be found by number.
    unsigned first = block->ei[0].errnum, last = block->ei[block->size - 1].errnum;
    for (int i = 0; i < block->size; ++i) {
        const bas_error_info &e = block->ei[i];
        if ((e.errnum < first || e.errnum > last) && !range_seen) {
            range_seen = true;
            report_panic(core, "message number %u out of range of containing block", e.errnum);
        }
        if (i > 0 && e.errnum <= block->ei[i - 1].errnum && !order_seen) {
            order_seen = true;
            report_panic(core, "message numbers in block not monotonically increasing (message number %u)",
                         e.errnum);
        }
        for (const char *t = e.errmsg; *t; ++t) {
            // Both characters of a "$$" or "$" plus digit pair are skipped, so the second "$" of
            // "$$" is not examined again. After any other character only the "$" is passed, which
            // keeps a "$" at the very end from running over the NUL.
            if (*t != '$') continue;
            char c = t[1];
            if (c == '$') {
                ++t;
            } else if (c >= '0' && c <= '9') {
                // A row with nparms 2 may use $1 and $2; "$0" and "$3" are reported.
                if ((c == '0' || c - '0' > e.nparms) && !parm_seen) {
                    parm_seen = true;
                    report_panic(core, "illegal parameter '$%d' in error message %u", c - '0', e.errnum);
                }
                ++t;
            } else if (!dollar_seen) {
                dollar_seen = true;
                report_panic(core, "illegal '$' in error message %u", e.errnum);
            }
        }
    }
}

// Picks the block whose first and last numbers enclose errnum and searches it by halves, so rows
// must be in ascending order. The search ends with the first enclosing block, hence ranges must
// not overlap. It does not return null: an unknown number goes to bas_panic, which ends the
// process.
const bas_error_info *zep_bas_get_error_info(bas_core *core, int errnum) {
    bas_core_priv *pr = core->priv;
    for (const bas_errtab *t : pr->err_tables) {
        if (!t || t->size == 0) continue;
        if (errnum < t->ei[0].errnum || errnum > t->ei[t->size - 1].errnum) continue;
        int lo = 0, hi = t->size - 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            int n = t->ei[mid].errnum;
            if (n == errnum) return &t->ei[mid];
            if (n < errnum)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        break;
    }
    bas_panic(core, "Internal error: unknown error number %d", errnum);
}

void zep_bas_error(bas_core *core, int errnum, const char *p1, const char *p2, const char *p3,
                   const char *p4) {
    bas_core_priv *pr = core->priv;
    // In quiet mode no message is built and errnum is left alone; only the jump to the enclosing
    // frame takes place.
    if (pr->quiet) {
        pr->x_thrown = 1;
        error_jmp(core);
    }
    // -1 raises again what errnum and errbuf already hold and ignores the parameters. It is tested
    // before in_error, so passing an error on does not count as a recursive one.
    if (errnum == -1) {
        pr->in_error = 1;
        pr->x_thrown = 1;
    } else if (pr->in_error) {
        // A second raise before the first was caught lands here. The old number goes into the text
        // before errnum is overwritten, and no table lookup takes place that might raise yet
        // again.
        zep_bas_snprintf_cut(core, pr->errbuf, sizeof pr->errbuf,
                               "Recursive error detected, giving up (original error number %d)", pr->errnum);
        pr->errnum = BAS_E_RECURSIVE;
        pr->x_thrown = 1;
        error_jmp(core);
    } else {
        pr->in_error = 1;
        pr->x_thrown = 1;
        pr->errnum = errnum;
        build_message(core, errnum, true, p1, p2, p3, p4);
    }

    // A frame above the entry level x_sp0 was opened during the current API call, so the library
    // itself will catch this error and it is logged only at a raised warning level. Otherwise the
    // error leaves the call and is logged as the last exception.
    if (pr->x_sp0 < pr->x_sp) {
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_warning))
            zep_bas_logg(core, "[Nested exception %d in %s][\"%s\"]\n\n", pr->errnum, current_apiname(pr),
                         pr->errbuf);
    } else {
        zep_bas_logg(core, "[Last exception %d in %s][\"%s\"]\n\n", pr->errnum, current_apiname(pr),
                     pr->errbuf);
        zep_bas_disable_logg_remonsucc(core);
    }
    error_jmp(core);
}

void zep_bas_rethrow(bas_core *core) { zep_bas_error(core, -1, nullptr, nullptr, nullptr, nullptr); }

void zep_bas_assert_failed(bas_core *core, const char *tag, int line) {
    zep_bas_raise(core, BAS_E_ASSERT, tag, line);
}

void zep_bas_warning(bas_core *core, int errnum, const char *p1, const char *p2, const char *p3,
                     const char *p4) {
    // Returning before build_message means that no table lookup or formatting happens while
    // warnings are switched off.
    if (zep_bas_logg_getlevel(core, bas_lc_warning) <= 0) return;
    bas_core_priv *pr = core->priv;
    static thread_local char saved[BAS_ERRBUF_SIZE];
    // build_message writes to errbuf, which may hold the text of an error still to be reported.
    // The text is put back after logging and errnum is never touched, so a warning leaves the
    // pending error as it was.
    std::memcpy(saved, pr->errbuf, sizeof saved);
    int shown = pr->errnum;
    if (errnum != -1) {
        build_message(core, errnum, false, p1, p2, p3, p4);
        shown = errnum;
    }
    zep_bas_logg(core, "[Warning message %d: \"%s\"]\n", shown, pr->errbuf);
    std::memcpy(pr->errbuf, saved, sizeof saved);
}

const char *zep_bas_errprintf(bas_core *core, const char *fmt, ...) {
    bas_core_priv *pr = core->priv;
    // Four buffers are used in turn: a fifth call without a message built in between overwrites
    // the first result. That is enough for the four parameters of one message.
    if (pr->epcount > 3) pr->epcount = 0;
    char *buf = pr->epbuf[pr->epcount++];
    va_list ap;
    va_start(ap, fmt);
    zep_bas_vsnprintf(core, buf, BAS_EPBUF_SIZE, fmt, ap);
    va_end(ap);
    return buf;
}

// Records a reason without raising it: callers may return a failure value, or follow with
// zep_bas_rethrow to raise exactly this message. Number 0 clears only errnum, which is enough for
// zep_bas_get_errmsg to return an empty string.
void zep_bas_set_errmsg(bas_core *core, int errnum, const char *p1, const char *p2,
                        const char *p3, const char *p4) {
    bas_core_priv *pr = core->priv;
    if (errnum == 0) {
        pr->errnum = 0;
        return;
    }
    build_message(core, errnum, false, p1, p2, p3, p4);
    pr->errnum = errnum;
    zep_bas_logg_cond(core, 2, bas_lc_warning, "[Reason for error message %d: \"%s\"]\n", errnum,
                      pr->errbuf);
}

void zep_bas_push_errmsg(bas_core *core, int errnum, const char *p1, const char *p2,
                         const char *p3, const char *p4) {
    bas_core_priv *pr = core->priv;
    // The old prefix goes first, or build_message would put it in front of the new one. errbuf
    // serves as workspace here, and errnum stays 0 because a prefix alone is no error.
    zep_bas_free(core, pr->premsg);
    pr->premsg = nullptr;
    pr->errnum = 0;
    build_message(core, errnum, false, p1, p2, p3, p4);
    pr->premsg = zep_bas_strdup(core, pr->errbuf, "zep_bas_push_errmsg");
}

void zep_bas_pop_errmsg(bas_core *core) {
    zep_bas_free(core, core->priv->premsg);
    core->priv->premsg = nullptr;
}

void zep_bas_set_errpref(bas_core *core, const char *text) {
    bas_core_priv *pr = core->priv;
    // The copy is made before the old prefix is freed, since text may be the pointer that
    // zep_bas_get_errpref returned.
    char *copy = text ? zep_bas_strdup(core, text, "zep_bas_set_errpref") : nullptr;
    zep_bas_free(core, pr->premsg);
    pr->premsg = copy;
}

const char *zep_bas_get_errpref(bas_core *core) { return core->priv->premsg; }

// Adds the row's template as it stands, so "$1" is not replaced, and limits it to PARAM_LIMIT
// bytes. The text already in errbuf stays in front, while errnum becomes the new number.
void zep_bas_append_errmsg(bas_core *core, int errnum) {
    bas_core_priv *pr = core->priv;
    const bas_error_info *ei = zep_bas_get_error_info(core, errnum);
    size_t len = std::strlen(pr->errbuf);
    msgbuf out{pr->errbuf, sizeof pr->errbuf, len};
    size_t n = std::strlen(ei->errmsg);
    out.put(ei->errmsg, n > PARAM_LIMIT ? PARAM_LIMIT : n);
    pr->errnum = errnum;
}

void zep_bas_clone_errmsg(bas_core *core, const char *apiname, int errnum, const char *message) {
    bas_core_priv *pr = core->priv;
    zep_bas_snprintf_cut(core, pr->apiname, sizeof pr->apiname, "%s", apiname ? apiname : "");
    // With no source and no stale mark the name just written stands: current_apiname will not
    // rebuild it, and the next entry with a literal name does not take it for its own.
    pr->apiname_src = nullptr;
    pr->apiname_stale = 0;
    pr->errnum = errnum;
    zep_bas_snprintf_cut(core, pr->errbuf, sizeof pr->errbuf, "%s", message ? message : "");
}

void bas_panic(bas_core *core, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zep_bas_detail::vreport_panic(core, fmt, ap);
    va_end(ap);
    // No message row exists to continue a raise with: end as after an
    // uncaught error.
    std::exit(99);
}

int zep_bas_get_errnum(bas_core *core) { return core->priv->errnum; }

const char *zep_bas_get_errmsg(bas_core *core) {
    return core->priv->errnum == 0 ? "" : core->priv->errbuf;
}

const char *zep_bas_get_apiname(bas_core *core) { return current_apiname(core->priv); }

int zep_bas_in_error(bas_core *core) { return core->priv->in_error || core->priv->client_error; }

int zep_bas_check_memout(bas_core *core) { return core->priv->errnum == BAS_E_NOMEM; }

void zep_bas_init_errnum(bas_core *core) { core->priv->errnum = 0; }

// Running out of memory and the interrupt errors must reach the client. Code that catches errors
// to try something else calls zep_bas_check_rethrow so that these are not swallowed.
bool zep_bas_needs_rethrow(bas_core *core) {
    switch (core->priv->errnum) {
    case BAS_E_NOMEM:
    case BAS_E_INTR_PAGE_CALLBACK:
    case BAS_E_INTR_CALLBACK:
    case BAS_E_INTR_PAGE_TIMEOUT:
    case BAS_E_INTR_TIMEOUT:
        return true;
    default:
        return false;
    }
}

void zep_bas_check_rethrow(bas_core *core) {
    if (zep_bas_needs_rethrow(core)) zep_bas_rethrow(core);
}

// ---------------------------------------------------------------------------
// Try frames

zep_jmpbuf *zep_bas_jbuf(bas_core *core, int external) {
    bas_core_priv *pr = core->priv;
    zep_bas_logg_cond(core, 5, bas_lc_api, "[TRY to level %d]\n", pr->x_sp + 1);
    // x_sp is the index of the innermost frame, -1 with none open. With x_ssize 8 and x_sp 7 the
    // next index would be 8, so the stack doubles to 16 first.
    if (pr->x_sp + 1 >= pr->x_ssize) {
        int level = pr->x_sp + 1;
        size_t nsize = static_cast<size_t>(pr->x_ssize) * 2;
        void *grown = pr->reallocproc(pr->opaque, pr->x_stack, nsize * sizeof(bas_jmpframe),
                                      "zep_bas_jbuf");
        if (!grown && pr->quiet) {
            pr->x_thrown = 1;
            error_jmp(core);
        }
        // The message is written by hand, without the table. x_sp has not been raised yet, so the
        // error goes to the enclosing frame, or to the handler if there is none.
        if (!grown) {
            pr->in_error = 1;
            pr->x_thrown = 1;
            pr->errnum = BAS_E_NOMEM;
            pr->apiname[0] = 0;
            pr->apiname_src = nullptr;
            pr->apiname_stale = 0;
            zep_bas_snprintf_cut(core, pr->errbuf, sizeof pr->errbuf,
                                   "Out of memory in TRY function (nesting level: %d)", level);
            error_jmp(core);
        }
        pr->x_stack = static_cast<bas_jmpframe *>(grown);
        pr->x_ssize = static_cast<int>(nsize);
    }
    ++pr->x_sp;
    pr->x_stack[pr->x_sp].external = external;
    pr->x_thrown = 0;
    // The address holds only until the stack grows again, since growing may move it.
    // zep_bas_jump_extern therefore takes it afresh from x_stack.
    return &pr->x_stack[pr->x_sp].jbuf;
}

namespace {

// what must contain exactly one %d, for the level. On an underflow x_sp is not lowered further; if
// the handler returns, false tells the callers to leave the error flags alone.
bool pop_frame(bas_core *core, const char *what) {
    bas_core_priv *pr = core->priv;
    zep_bas_logg_cond(core, 5, bas_lc_api, what, pr->x_sp);
    if (pr->x_sp < 0) {
        pr->errnum = BAS_E_XSTACK_UNDERFLOW;
        zep_bas_detail::call_handler(core, "exception stack underflow");
        return false;
    }
    --pr->x_sp;
    return true;
}

}  // namespace

// Clears in_error, so the library can go on and raise again after handling the error. The return
// value is nonzero if something was thrown since the frame was opened.
int zep_bas_catch_intern(bas_core *core) {
    bas_core_priv *pr = core->priv;
    if (!pop_frame(core, "[CATCH intern at level %d]\n")) return 0;
    int thrown = pr->x_thrown;
    pr->x_thrown = 0;
    pr->in_error = 0;
    return thrown;
}

int zep_bas_catch_extern(bas_core *core) {
    bas_core_priv *pr = core->priv;
    if (!pop_frame(core, "[CATCH at level %d]\n")) return 0;
    int thrown = pr->x_thrown;
    pr->x_thrown = 0;
    if (thrown) {
        // The error is over for the library but not for the client: client_error makes
        // zep_bas_enter_api refuse further calls. The interrupt check is removed so that it does
        // not fire during clean-up.
        pr->in_error = 0;
        pr->client_error = 1;
        zep_bas_logg_cond(core, 2, bas_lc_api, "\tDisabled timeout interrupt routine\n");
        core->intr.check = nullptr;
    }
    return thrown;
}

void zep_bas_exit_try(bas_core *core) { pop_frame(core, "[EXIT_TRY at level %d]\n"); }

bas_try_frame::~bas_try_frame() {
    if (!open_) return;
    // left without catching: drop this frame (and anything a callee leaked
    // above it), never raise from here
    bas_core_priv *pr = core_->priv;
    // level_ is the index of this frame. If the stack is already below it there is nothing to
    // undo, and the test keeps x_sp from being raised again.
    if (pr->x_sp >= level_) pr->x_sp = level_ - 1;
}

[[noreturn]] void zep_bas_jump_extern(bas_core *core) {
    bas_core_priv *pr = core->priv;
    // the innermost frame is the client's; should a frame of the library
    // still be open above it, it is abandoned here
    while (pr->x_sp >= 0 && !pr->x_stack[pr->x_sp].external) --pr->x_sp;
    if (pr->x_sp < 0) error_jmp(core);  // no client frame: the handler
    // The client's frame stays on the stack here and is taken off by zep_bas_catch_extern. longjmp
    // runs no destructors, so objects that own something must be gone before this point.
    longjmp(pr->x_stack[pr->x_sp].jbuf.jbuf, 1);
}

// ---------------------------------------------------------------------------
// API bookkeeping

int zep_bas_enter_api(bas_core *core, const char *name) {
    bas_core_priv *pr = core->priv;
    // The level is noted even when the call is refused, so that zep_bas_exit_api_check compares
    // with the right one. A return of 0 means the caller must not do its work.
    pr->x_sp0 = pr->x_sp;
    if (pr->in_error || pr->client_error) return 0;
    pr->errnum = 0;
    if (pr->apiname_volatile) {
        // a caller's buffer: copied now, and again next time
        zep_bas_set_apiname(core, name);
        pr->apiname_src = nullptr;
        pr->apiname_volatile = 0;
        return 1;
    }
    // entry points pass literals: the text is made only when someone reads
    // it, so that calls once per glyph copy nothing
    const int mode = apiname_mode_of(core);
    // Comparing addresses is enough for literals. The mode is compared too, because the same
    // literal gives a different text once objorient or binding has changed.
    if (name == pr->apiname_src && mode == pr->apiname_mode) return 1;
    pr->apiname_src = name;
    pr->apiname_mode = mode;
    pr->apiname_stale = 1;
    return 1;
}

void zep_bas_init_excpt_stack_check(bas_core *core) { core->priv->x_sp0 = core->priv->x_sp; }

// To be called before an entry whose name lies in a reusable buffer: the same address may then
// hold another name, and the comparison of addresses in zep_bas_enter_api would keep the old one.
void zep_bas_forget_apiname(bas_core *core) {
    core->priv->apiname_src = nullptr;
    core->priv->apiname_volatile = 1;
}

void zep_bas_set_apiname(bas_core *core, const char *name) {
    bas_core_priv *pr = core->priv;
    // names are string literals of the entry points: a repeated call finds
    // the name already there
    const int mode = apiname_mode_of(core);
    if (name == pr->apiname_src && mode == pr->apiname_mode) {
        current_apiname(pr);
        return;
    }
    pr->apiname_src = name;
    pr->apiname_mode = mode;
    fill_apiname(pr, name, mode);
}

void zep_bas_exit_api_check(bas_core *core) {
    bas_core_priv *pr = core->priv;
    // Equal levels mean that each frame opened during the call was closed. If a call entered at
    // level 0 leaves at 1, the level is put back to 0 and both numbers are reported, as an error
    // in test-run mode and as a warning otherwise.
    if (pr->x_sp == pr->x_sp0) return;
    int exit_level = pr->x_sp;
    if (pr->x_sp0 < 0) zep_bas_logg(core, "\tUnexpected exception stack save level detected\n");
    // always go back to the entry level: a frame leaked by this call must not
    // catch the next call's errors
    pr->x_sp = pr->x_sp0;
    if (core->qhxrun)
        zep_bas_raise(core, BAS_E_XSTACK_UNBALANCED, pr->x_sp0, exit_level);
    else
        zep_bas_warn(core, BAS_E_XSTACK_UNBALANCED, pr->x_sp0, exit_level);
}

// The stack check comes first and may raise, in which case the temporary memory is not released
// here. The result says whether the API log wants the result line, so the caller can skip
// formatting it.
bool zep_bas_exit_api_bookkeeping(bas_core *core, int free_temporary) {
    zep_bas_exit_api_check(core);
    if (free_temporary) zep_bas_tmlist_cleanup(core);
    zep_bas_intr_tl_exit_function(&core->intr_tl);
    return zep_bas_logg_getlevel(core, bas_lc_api) > 0;
}

void zep_bas_exit_api_result(bas_core *core, const char *fmt, ...) {
    if (!fmt) return;
    va_list ap;
    va_start(ap, fmt);
    zep_bas_logg_exit_api(core, fmt, ap);
    va_end(ap);
}

void zep_bas_exit_api_logg_impl(bas_core *core, int free_temporary, const char *fmt, ...) {
    // the result line is formatted only when a log level asks for it
    if (!zep_bas_exit_api_bookkeeping(core, free_temporary) || !fmt) return;
    va_list ap;
    va_start(ap, fmt);
    zep_bas_logg_exit_api(core, fmt, ap);
    va_end(ap);
}
