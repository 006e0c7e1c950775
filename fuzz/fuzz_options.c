/* Option lists through the public interface, as a client gives them: the
 * first byte picks ZEP_set_option or ZEP_set_internal_option, the rest is the
 * list. The log goes to a file in a private temporary folder (ZEPLOGFILE
 * wins over any file name in a list), and inputs that name a log file are
 * skipped so that nothing is ever written elsewhere. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zep.h"

static char log_path[256];

static char log_dir[64];

static void remove_log_dir(void) {
    unlink(log_path);
    rmdir(log_dir);
}

int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    snprintf(log_dir, sizeof log_dir, "/tmp/zep_fuzz_options.XXXXXX");
    if (!mkdtemp(log_dir)) abort();
    snprintf(log_path, sizeof log_path, "%s/zep.log", log_dir);
    if (setenv("ZEPLOGFILE", log_path, 1) != 0) abort();
    unsetenv("ZEPLOGGING");
    atexit(remove_log_dir);
    return 0;
}

/* "filename" in any case, anywhere. */
static int names_a_file(const char *text) {
    static const char word[] = "filename";
    size_t i, j;
    for (i = 0; text[i]; ++i) {
        for (j = 0; word[j]; ++j) {
            char c = text[i + j];
            if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
            if (c != word[j]) break;
        }
        if (!word[j]) return 1;
    }
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text;
    ZEP *p;
    int internal;
    if (size == 0) return 0;
    internal = data[0] & 1;
    text = malloc(size);
    if (!text) abort();
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    if (names_a_file(text)) {
        free(text);
        return -1; /* not added to the corpus */
    }
    p = ZEP_new();
    if (!p) abort();
    ZEP_TRY(p) {
        if (internal)
            ZEP_set_internal_option(p, text);
        else
            ZEP_set_option(p, text);
        /* a second list on the same handle sees the state the first left */
        ZEP_set_option(p, "");
    }
    ZEP_CATCH(p) { (void)ZEP_get_errmsg(p); }
    ZEP_delete(p);
    free(text);
    unlink(log_path);
    return 0;
}
