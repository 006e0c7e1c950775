// Calculator for the PostScript subset of PDF Type 4 functions: runs a
// program on a vector of numbers and hands back the numbers left on its
// operand stack.
#ifndef ZEP_PDFSUPPORT_BAS_CALC_H
#define ZEP_PDFSUPPORT_BAS_CALC_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

enum {
    BAS_PS_STACK_SIZE = 100,
    // deepest nesting of procedures run by if/ifelse
    BAS_PS_MAX_DEPTH = 64,
    // flag: the text must be enclosed in braces
    BAS_PS_NEED_BRACES = 1
};

// Runs prog (len bytes, no terminator needed) on the n inputs, first input at
// the bottom of the stack. Returns the number of values left, or -1 on
// failure. On success *out receives a new core-allocated array of them (the
// caller frees it; none when the count is 0); on failure *out stays null.
//
// Never raises for a faulty program: a failure leaves the error number in the
// core (zep_bas_get_errnum) and the message, prefixed with the text of
// error msgno (0: no prefix), in zep_bas_get_errmsg. The caller's own
// message prefix is kept. Only running out of memory raises.
int zep_bas_run_ps_prog(bas_core *core, const char *prog, uint64_t len, const double *in,
                        uint32_t n, double **out, int msgno, int flags);

// A program kept for repeated runs: its text is read once, at the first run
// that logs nothing, and later runs execute what was read. Runs give the
// results and failures zep_bas_run_ps_prog gives on the same text.
struct bas_ps_prog;

// The text is not copied and must outlive the program. Raises only when out
// of memory.
bas_ps_prog *zep_bas_ps_prog_new(bas_core *core, const char *prog, uint64_t len, int flags);
void zep_bas_ps_prog_delete(bas_core *core, bas_ps_prog *p);
// As zep_bas_run_ps_prog, but the first cap values left go to out, and
// nothing is allocated once the program has been read.
int zep_bas_ps_prog_run(bas_core *core, bas_ps_prog *p, const double *in, uint32_t n, double *out,
                        uint32_t cap, int msgno);

#endif
