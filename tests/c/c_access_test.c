/* The access decision through the public header, on files that qpdf
 * encrypts: required mode x password x extraction permission, and an
 * encryption handler that does not exist. Skipped without qpdf. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"
#include "tests/c/c_tmpdir.h"

/* Builds four small documents and opens each with a table of option strings, checking for every
   row either a usable handle, a handle that refuses its pages, or an error number. write_plain
   creates two of them from the same objects, and its encrypt argument matters only as null or not
   null. main has qpdf derive the two encrypted files from plain.pdf, so the files must exist
   before test_access walks its rows. access_row gives each row a fresh ZEP, so an error in one row
   cannot affect the next. */
static int write_plain(const char *name, const char *encrypt) {
    static const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 8 >>\nstream\nBT ET q\nendstream",
        "<< /Filter /NoSuchHandler /V 1 /R 2 /O <00> /U <00> /P -4 >>",
    };
    char pdf[2048];
    /* Without encrypt only the first four objects are written and the trailer gets no extra keys,
       so the /NoSuchHandler dictionary appears only in a file whose trailer points to it as object
       5. */
    const size_t len = c_pdf_of_objects_trailer(pdf, sizeof pdf, objects, encrypt ? 5 : 4,
                                                encrypt ? "/Encrypt 5 0 R /ID [<01> <01>] " : "");
    return c_tmp_write(name, pdf, len);
}

/* Both values lie far below the error numbers in the table, so one expect field can hold an
   outcome or an error. */
enum { HANDLE = 0, RESTRICTED = 1 };

static void access_row(const char *file, const char *options, int expect, int mode, int i);

static void test_access(void) {
    static const struct {
        const char *file;
        const char *options;
        int expect;  /* HANDLE, RESTRICTED, or the error of a -1 */
        int mode;    /* "opathmode" of the open document */
    } rows[] = {
        {"ext.pdf", "", 8104, -1},
        {"ext.pdf", "password=user", HANDLE, 1},
        {"ext.pdf", "password=owner", HANDLE, 2},
        {"ext.pdf", "password=wrong", 8104, -1},
        {"noext.pdf", "", 8104, -1},
        {"noext.pdf", "password=user", 8106, -1},
        {"noext.pdf", "password=owner", HANDLE, 2},
        {"noext.pdf", "password=wrong", 8104, -1},
        {"ext.pdf", "requiredmode=minimum", RESTRICTED, 0},
        {"ext.pdf", "requiredmode=restricted password=user", HANDLE, 1},
        {"noext.pdf", "requiredmode=restricted password=user", RESTRICTED, 1},
        {"noext.pdf", "requiredmode=restricted password=owner", HANDLE, 2},
        {"noext.pdf", "requiredmode=minimum password=wrong", RESTRICTED, 0},
        {"noext.pdf", "requiredmode=minimum password=user", RESTRICTED, 1},
        {"ext.pdf", "requiredmode=restricted password=wrong", 4536, -1},
        {"ext.pdf", "requiredmode=minimum password=user", HANDLE, 1},
        {"plain.pdf", "requiredmode=restricted", HANDLE, 2},
        /* the handler's error, which the source stored, is raised again */
        {"unknown.pdf", "", 4224, -1},
        {"unknown.pdf", "requiredmode=minimum", RESTRICTED, 0},
    };
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        access_row(rows[i].file, rows[i].options, rows[i].expect, rows[i].mode, (int)i);
}

/* One row; its own frame, so that nothing of the loop lives across the
 * client's setjmp. */
static void access_row(const char *file, const char *options, int expect, int mode, int i) {
    {
        const int before = failures;
        ZEP *p = ZEP_new();
        /* Volatile because they change between the setjmp and a possible longjmp and are read
           afterwards. The start value -2 differs from the -1 of a refused open, so a call that
           raised instead of returning stays distinguishable. */
        volatile int doc = -2, page = -2, errnum = 0, pageerr = 0;
        volatile double count = -1;
        ZEP_TRY(p) {
            doc = ZEP_open_document(p, c_tmp_path(file), 0, options);
            errnum = ZEP_get_errnum(p);
            if (doc >= 0) count = ZEP_opath_get_number(p, doc, "opathmode");
        }
        /* A raised error is stored negated: 8104 returned through -1 stays 8104, but 8104 raised
           becomes -8104 and fails the row, since these opens must report by return value. */
        ZEP_CATCH(p) { errnum = -ZEP_get_errnum(p); }
        if (doc >= 0) {
            /* a restricted document refuses its pages with 8204 */
            ZEP_TRY(p) { page = ZEP_open_page(p, doc, 1, "granularity=glyph"); }
            ZEP_CATCH(p) { pageerr = ZEP_get_errnum(p); }
        }
        if (expect == HANDLE) {
            /* Any page outcome but 8204 passes here, because the row is about access and not about
               the page's content. */
            CHECK(doc == 0 && count == mode && pageerr != 8204);
        } else if (expect == RESTRICTED) {
            CHECK(doc == 0 && count == mode && pageerr == 8204);
        } else {
            /* The mode column is not compared for these rows, as there is no document to ask. */
            CHECK(doc == -1 && errnum == expect);
        }
        if (failures != before)
            fprintf(stderr, "row %d (%s, %s): doc %d errnum %d count %g page %d pageerr %d\n", i,
                    file, options, doc, errnum, count, page, pageerr);
        ZEP_delete(p);
    }
}

/* Pages of a document that is not there. */
static void test_bad_handle(void) {
    ZEP *p = ZEP_new();
    CHECK_RAISES(p, ZEP_open_page(p, 5, 1, ""), 8100, "Invalid document handle 5");
    ZEP_delete(p);
}

int main(void) {
    char cmd[512];
    /* The directory is made only if qpdf answers, and 77 keeps a skip apart from the 0 and 1 of a
       finished run. */
    if (system("qpdf --version >/dev/null 2>&1") != 0 || c_tmp_make() != 0) {
        printf("skipped: no qpdf\n");
        return 77;
    }
    if (write_plain("plain.pdf", NULL) || write_plain("unknown.pdf", "x")) return 1;
    /* Both files get the user password "user" and the owner password "owner"; only noext.pdf also
       forbids extraction. The && makes a failure of the first run show in the status tested below. */
    snprintf(cmd, sizeof cmd, "qpdf --encrypt user owner 256 -- %s %s && qpdf --encrypt user owner 256 --extract=n -- %s %s",
             c_tmp_path("plain.pdf"), c_tmp_path("ext.pdf"), c_tmp_path("plain.pdf"), c_tmp_path("noext.pdf"));
    if (system(cmd) != 0) return 1;
    test_access();
    test_bad_handle();
    c_tmp_remove();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
