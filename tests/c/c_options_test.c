/* Global options and the call log, seen from C through the public header. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zep.h"
#include "tests/c/c_check.h"


/* Reads up to 65535 bytes into a static buffer and ends them with a zero. The next call overwrites
   the earlier result. A missing file gives an empty string, so a search for an expected log line
   fails cleanly instead of crashing. */
static char *slurp(const char *name) {
    FILE *f = fopen(name, "rb");
    static char buf[65536];
    size_t n = 0;
    buf[0] = 0;
    if (!f) return buf;
    n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    fclose(f);
    return buf;
}

static void test_unknown_option(void) {
    ZEP *p = ZEP_new();
    CHECK_RAISES(p, ZEP_set_option(p, "bogus=1"), 1400, "Unknown option 'bogus'");
    /* raised_api holds the name of the API function that raised, as recorded by the check. */
    CHECK(strcmp(raised_api, "ZEP_set_option") == 0);
    ZEP_delete(p);
}

static void test_options_apply(void) {
    ZEP *p = ZEP_new();
    /* An empty list and a NULL list both count as "no options" and must not raise. */
    CHECK_RAISES(p, {
        ZEP_set_option(p, "");
        ZEP_set_option(p, NULL);
        ZEP_set_option(p, "outputformat=utf32 apitextformat=utf8 inputcallbackperiod=2 timeout=0");
        ZEP_set_internal_option(p, "wrappercall");
    }, 0, NULL);

    CHECK_RAISES(p, ZEP_set_option(p, "searchpath={/usr/share} cmap={A=a.cmap} mmiolimit=0"), 0, NULL);
    /* This raises, so the calls after it run on a replacement handle that has none of the options
       set above. */
    CHECK_RAISES(p, ZEP_set_option(p, "filenamehandling=bogus"), 1047,
                 "Parameter 'filenamehandling' has bad keyword or encoding 'bogus'");
    /* encodings and host code sets are accepted besides the keywords */
    CHECK_RAISES(p, ZEP_set_option(p, "filenamehandling=winansi"), 0, NULL);
    CHECK_RAISES(p, ZEP_set_option(p, "filenamehandling={ISO-8859-2}"), 0, NULL);
    CHECK_RAISES(p, ZEP_set_option(p, "filenamehandling=unicode"), 0, NULL);
    /* 1416 is the error for a value below the minimum: a period of 2 passed above, 0 is too small,
       whereas timeout=0 was accepted. */
    CHECK_RAISES(p, ZEP_set_option(p, "inputcallbackperiod=0"), 1416, NULL);
    /* a restricted Unicode binding refuses outputformat */
    CHECK_RAISES(p, ZEP_set_option(p, "binding=Java unicaplang outputformat=utf8"), 8000,
                 "Option 'outputformat' not supported in Unicode-capable languages");
    ZEP_delete(p);
}

static void test_call_log(void) {
    char name[128];
    /* The process id keeps parallel runs apart, and the remove clears a log left by an earlier
       process with the same id. */
    snprintf(name, sizeof name, "/tmp/zep_c_options_%d.log", (int)getpid());
    remove(name);
    ZEP *p = ZEP_new();
    void *logged = p; /* the handle the log names; the check replaces it */
    char opts[256];
    snprintf(opts, sizeof opts, "logging={filename=%s classes={api 1 warning 1 optlist 5}}", name);
    /* The three calls each leave something to find: the option list, a call with its result, and a
       call that fails. The last one is meant to raise 1414, a bad keyword, so that the log also
       gets an exception entry. */
    CHECK_RAISES(p, {
        ZEP_set_option(p, opts);
        ZEP_get_errnum(p);
        ZEP_open_document(p, "a.pdf", 0, "password=s3cret repair=never");
    }, 1414, NULL);
    /* p is the replacement handle by now. The ZEP_delete line expected below carries the old
       address, from the deletion of the logged handle when the check replaced it. */
    ZEP_delete(p);

    const char *log = slurp(name);
    char line[256];
    /* A call is logged with the handle's address, and its result follows in brackets on the next
       line; 0 means no error so far. */
    snprintf(line, sizeof line, "ZEP_get_errnum(zep_%p)\n[0]\n", logged);
    CHECK(strstr(log, line) != NULL);
    /* Just the password's value is masked; the rest of the option list stays readable. */
    snprintf(line, sizeof line, "ZEP_open_document(zep_%p, \"a.pdf\", 0, \"password=**** repair=never\")\n",
             logged);
    CHECK(strstr(log, line) != NULL);
    snprintf(line, sizeof line, "ZEP_delete(zep_%p)\n", logged);
    CHECK(strstr(log, line) != NULL);
    CHECK(strstr(log, "[Last exception 1414 in ZEP_open_document]") != NULL);
    /* the option list of the second parse shows in the new log */
    CHECK(strstr(log, "\tOption list: \"logging=") != NULL);
    /* Searches the whole log, since the option list class could print the password outside the
       call line as well. */
    CHECK(strstr(log, "s3cret") == NULL);
    remove(name);
}

static void test_environment(void) {
    char name[128];
    snprintf(name, sizeof name, "/tmp/zep_c_env_%d.log", (int)getpid());
    remove(name);
    char value[200];
    /* The variable holds what would stand inside logging={...}, without that wrapper. */
    snprintf(value, sizeof value, "filename=%s", name);
    /* Set before the handle is made, and removed again after its deletion so that later handles do
       not log. */
    setenv("ZEPLOGGING", value, 1);
    ZEP *p = ZEP_new();
    ZEP_get_errnum(p);
    ZEP_delete(p);
    unsetenv("ZEPLOGGING");
    const char *log = slurp(name);
    char line[128];
    snprintf(line, sizeof line, "ZEP_get_errnum(zep_%p)\n[0]\n", (void *)p);
    CHECK(strstr(log, line) != NULL);
    remove(name);

    /* a bad list in the variable is an error of the first call */
    setenv("ZEPLOGGING", "bogus", 1);
    p = ZEP_new();
    /* timeout=1 is valid in itself; the error comes from the variable and surfaces here because
       ZEP_new did not report it. The inner message about the unknown option is kept at the end of
       the outer one. */
    CHECK_RAISES(p, ZEP_set_option(p, "timeout=1"), 1495,
                 "Syntax error in logging option list specified in environment variable "
                 "'ZEPLOGGING': Unknown option 'bogus'");
    ZEP_delete(p);
    unsetenv("ZEPLOGGING");
}

int main(void) {
    test_unknown_option();
    test_options_apply();
    test_call_log();
    test_environment();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
