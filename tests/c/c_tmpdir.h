/* The temporary folder of a C test program: files written into it by name,
 * removed as a whole at the end. */
#ifndef ZEP_TESTS_C_TMPDIR_H
#define ZEP_TESTS_C_TMPDIR_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char c_tmp_dir[64] = "/tmp/zep_c_XXXXXX";

/* 0 when the folder was made. */
static inline int c_tmp_make(void) { return mkdtemp(c_tmp_dir) ? 0 : -1; }

/* The path of name in the folder (four stay valid at a time). */
static inline const char *c_tmp_path(const char *name) {
    static char buf[4][160];
    static int k = 0;
    char *b = buf[k++ % 4];
    snprintf(b, 160, "%s/%s", c_tmp_dir, name);
    return b;
}

/* Writes len bytes to name in the folder; 0 on success. */
static inline int c_tmp_write(const char *name, const char *bytes, size_t len) {
    FILE *f = fopen(c_tmp_path(name), "wb");
    if (!f) return -1;
    if (fwrite(bytes, 1, len, f) != len) {
        fclose(f);
        return -1;
    }
    return fclose(f);
}

static inline void c_tmp_remove(void) {
    char cmd[128];
    snprintf(cmd, sizeof cmd, "rm -rf %s", c_tmp_dir);
    if (system(cmd) != 0) fprintf(stderr, "could not remove %s\n", c_tmp_dir);
}

#endif
