/* Host code sets through the public header: file names given in UTF-8 reach
 * the file system in the code set of filenamehandling, and code sets only
 * the host knows serve as input encodings. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zep.h"
#include "tests/c/c_check.h"

static char dir[64] = "/tmp/zep_hostcs_XXXXXX";

static const char *path(const char *name) {
    static char buf[4][200];
    static int k = 0;
    char *b = buf[k++ % 4];
    snprintf(b, 200, "%s/%s", dir, name);
    return b;
}

static int write_pdf(const char *file) {
    static const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
    };
    long offsets[2], xref;
    int i;
    FILE *f = fopen(file, "wb");
    if (!f) return -1;
    fprintf(f, "%%PDF-1.4\n");
    for (i = 0; i < 2; ++i) {
        offsets[i] = ftell(f);
        fprintf(f, "%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
    }
    xref = ftell(f);
    fprintf(f, "xref\n0 3\n0000000000 65535 f\r\n");
    for (i = 0; i < 2; ++i) fprintf(f, "%010ld 00000 n\r\n", offsets[i]);
    fprintf(f, "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", xref);
    return fclose(f);
}

/* Opens and closes a document by name; the open's result. */
static int open_close(ZEP *p, const char *name) {
    volatile int doc = -2;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, name, 0, "");
        if (doc >= 0) ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) { doc = -3; }
    return doc;
}

/* One row; its own frame, so that nothing of the loop lives across the
 * client's setjmp. */
static void file_row(const char *handling, const char *given, int bom, int opens, int i) {
    ZEP *p = ZEP_new();
    char name[256];
    int first, second;
    if (handling) {
        char opt[64];
        snprintf(opt, sizeof opt, "filenamehandling=%s", handling);
        CHECK_RAISES(p, ZEP_set_option(p, opt), 0, NULL);
    }
    snprintf(name, sizeof name, "%s%s", bom ? "\xEF\xBB\xBF" : "", path(given));
    first = open_close(p, name);
    /* closing the last document rebuilds the encoding stack: the handling
     * must still find its code set */
    second = open_close(p, name);
    CHECK(opens ? first == 0 && second == 0 : first == -1 && second == -1);
    if (opens ? first != 0 || second != 0 : first != -1 || second != -1)
        fprintf(stderr, "row %d: %d %d %s\n", i, first, second, ZEP_get_errmsg(p));
    ZEP_delete(p);
}

/* Names from the caller are in the handling's code set: they are taken to
 * UTF-8 on entry and back to the code set when the file system is used. */
static void test_file_names(void) {
    static const struct {
        const char *handling;  /* NULL: the default (UTF-8) */
        const char *given;
        int opens;
    } rows[] = {
        /* a-umlaut is the single byte 0xE4 in ISO-8859-15 and on disk */
        {"{ISO-8859-15}", "\xE4.pdf", 1},
        {NULL, "\xE4.pdf", 1},
        {NULL, "\xC3\xA4.pdf", 0},
        /* a name that ends in the two-byte set: its closing ESC ( B must
         * come back when the name is converted for the file system */
        {"{ISO-2022-JP}", "x\x1B$B\x24\x22\x1B(B", 1},
        /* UTF-8 names */
        {NULL, "\xC3\xB6.pdf", 1},
        {"{ISO-8859-15}", "\xC3\xB6.pdf", 1},  /* two Latin-9 letters, the same bytes */
        {"{ISO-8859-15}", "\xF6.pdf", 0},
    };
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        file_row(rows[i].handling, rows[i].given, 0, rows[i].opens, (int)i);
    /* a UTF-8 byte-order mark says the name is UTF-8 and is no part of it,
     * under every handling */
    file_row(NULL, "\xC3\xB6.pdf", 1, 1, 100);
    file_row("{ISO-8859-15}", "\xC3\xA4.pdf", 1, 1, 101);
    file_row("{ISO-8859-15}", "\xC3\xB6.pdf", 1, 0, 102); /* that is the 0xF6 file */
}

/* A code set the host does not know: no file-name handling, no encoding. */
static void test_unknown_code_set(void) {
    ZEP *p = ZEP_new();
    int len = -1;
    CHECK_RAISES(p, ZEP_set_option(p, "filenamehandling={NO-SUCH-SET-9}"), 1047, NULL);
    /* the names stay UTF-8 */
    CHECK(open_close(p, path("\xC3\xB6.pdf")) == 0);
    CHECK_RAISES(p, ZEP_convert_to_unicode(p, "NO-SUCH-SET-9", "a", 1, &len, "errorpolicy=exception"), 1552,
                 "Couldn't find encoding 'NO-SUCH-SET-9'");
    ZEP_delete(p);
}

int main(void) {
    if (!mkdtemp(dir)) return 1;
    if (write_pdf(path("\xE4.pdf")) || write_pdf(path("x\x1B$B\x24\x22\x1B(B")) || write_pdf(path("\xC3\xB6.pdf")))
        return 1;
    test_file_names();
    test_unknown_code_set();
    remove(path("\xE4.pdf"));
    remove(path("x\x1B$B\x24\x22\x1B(B"));
    remove(path("\xC3\xB6.pdf"));
    rmdir(dir);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
