/* Counting checks for the C test programs; main() prints the plain
 * "N passed, N failed" line. */
#ifndef ZEP_TESTS_C_CHECK_H
#define ZEP_TESTS_C_CHECK_H

#include <stdio.h>
#include <string.h>

#include "zep.h"

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                                \
    do {                                                                           \
        ++checks;                                                                  \
        if (!(cond)) {                                                             \
            ++failures;                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                          \
    } while (0)

/* The API name of the error the last CHECK_RAISES caught ("" for none). */
static char raised_api[128];
/* Its message. */
static char raised_msg[1024];

static void check_raised(ZEP **pp, int caught, int errnum, const char *msg, const char *file, int line,
                         const char *stmt) {
    int got = caught ? ZEP_get_errnum(*pp) : 0;
    ++checks;
    if (got != errnum) {
        ++failures;
        fprintf(stderr, "%s:%d: %s: error %d, expected %d (%s)\n", file, line, stmt, got, errnum,
                ZEP_get_errmsg(*pp));
    }
    if (msg) {
        ++checks;
        if (strcmp(ZEP_get_errmsg(*pp), msg) != 0) {
            ++failures;
            fprintf(stderr, "%s:%d: %s: message \"%s\", expected \"%s\"\n", file, line, stmt,
                    ZEP_get_errmsg(*pp), msg);
        }
    }
    raised_api[0] = 0;
    raised_msg[0] = 0;
    if (caught) {
        snprintf(raised_api, sizeof raised_api, "%s", ZEP_get_apiname(*pp));
        snprintf(raised_msg, sizeof raised_msg, "%s", ZEP_get_errmsg(*pp));
        ZEP_delete(*pp);
        *pp = ZEP_new();
    }
}

/* Runs stmt inside ZEP_TRY(p) and checks the error number it raised (0 for
 * none) and, when msg is not NULL, the exact message. A handle that an error
 * has reached refuses further work, so after an error p (a ZEP * variable)
 * is deleted and replaced by a fresh ZEP_new() handle with default options,
 * ready for the next check; the API name of the error stays in raised_api.
 * Tests about the refusing handle itself use ZEP_TRY directly. */
#define CHECK_RAISES(p, stmt, errnum, msg)                                                   \
    do {                                                                                   \
        volatile int check_caught = 0;                                                     \
        ZEP_TRY(p) { stmt; }                                                               \
        ZEP_CATCH(p) { check_caught = 1; }                                                 \
        check_raised(&(p), check_caught, (errnum), (msg), __FILE__, __LINE__, #stmt);      \
    } while (0)

#endif
