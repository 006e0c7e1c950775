/* The flat .NET entry points seen from C: for every entry the success value
 * with the flag untouched, the error value with the flag set after an
 * exception, the refusing handle afterwards, and the null handle. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zep.h"
#include "tests/c/c_check.h"

/* Builds a small PDF in memory and drives the flat entry points through a table that pairs a
   succeeding or self-caught call with a raising one. The wrappers take a handle and a flag pointer
   and return a struct got, so one loop can judge calls of different types. Each table case starts
   from a new setup() handle, because an exception leaves the handle refusing work. The same table
   is run again with a null handle in a forked child, whose stderr the parent reads through a pipe.
   Separate tests cover path formats, failed opens and the end of char and image data. make_pdf()
   must run before anything that calls setup(). */
static char pdf[4096];
static size_t pdf_len;

/* Writes the objects one after another and notes where each begins, so that the cross-reference
   table points at the exact bytes. The sprintf calls have no bound of their own, so the whole text
   has to stay within the 4096 bytes of pdf. */
static void make_pdf(void) {
    /* Object numbers are the index plus one: the stream is object 4 and the dictionary with Title
       and Width is object 5, which the path wrappers ask for. Its /Length 10 is the exact size of
       "BT (hi) Tj", and stream_ok compares those 10 bytes. */
    static const char *objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 10 >>\nstream\nBT (hi) Tj\nendstream",
        "<< /Title (A title) /Width 1.50 >>",
    };
    long offsets[5];
    size_t n = 0;
    int i;
    n += (size_t)sprintf(pdf + n, "%%PDF-1.4\n");
    for (i = 0; i < 5; ++i) {
        /* Taken before the object is written: n is still the offset of its "N 0 obj" line. */
        offsets[i] = (long)n;
        n += (size_t)sprintf(pdf + n, "%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
    }
    {
        long xref = (long)n;
        /* The count 6 is the five objects plus the free entry 0. Adding an object means changing
           this count, /Size, the loops and the offsets array together. */
        n += (size_t)sprintf(pdf + n, "xref\n0 6\n0000000000 65535 f\r\n");
        /* An entry must be exactly 20 bytes, which is why it ends in "\r\n": 10 digits, a space, 5
           digits, a space, the letter and two end bytes. */
        for (i = 0; i < 5; ++i) n += (size_t)sprintf(pdf + n, "%010ld 00000 n\r\n", offsets[i]);
        n += (size_t)sprintf(pdf + n, "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", xref);
    }
    pdf_len = n;
}

/* A fresh handle with the document open as 0 and a spare memfile. */
static ZEP *setup(void) {
    int exc = 0;
    ZEP *p = ZEP_new_csharp(&exc);
    CHECK(p != NULL && exc == 0);
    ZEP_create_memfile_csharp(&exc, p, "t.pdf", 0, pdf, pdf_len, "");
    /* Only 3 bytes long, which is the size the info_memfile row expects. No document reads it, so
       delete_ok can remove it. */
    ZEP_create_memfile_csharp(&exc, p, "spare", 0, pdf, 3, "");
    /* The flag is not reset between these calls, so testing it here also covers both memfile
       calls. Later wrappers rely on this document being 0. */
    CHECK(ZEP_open_document_csharp(&exc, p, "t.pdf", 0, "") == 0 && exc == 0);
    return p;
}

/* What a call gave: a number, or a pointer. */
struct got {
    double num;
    const void *ptr;
};

/* The reference pattern for canary_intact. It has to be at least as large as the biggest info
   struct compared with it, since memcmp reads n bytes from here. */
static unsigned char canary[88];

static void fill_canary(void *buf, size_t n) { memset(buf, 0xA5, n); }
/* Tells whether a buffer filled by fill_canary still holds 0xA5 in its first n bytes. Padding is
   compared too, so even a struct assignment of unchanged fields could show up. */
static int canary_intact(const void *buf, size_t n) {
    memset(canary, 0xA5, sizeof canary);
    return memcmp(buf, canary, n) == 0;
}

/* The calls. "ok" arguments give the row's answer, "bad" ones raise; p may
 * be NULL. */
#define G_NUM(e) do { g.num = (double)(e); } while (0)
#define G_PTR(e) do { g.ptr = (e); } while (0)
/* Numbers that setup() leaves unused: it opens no page, and its only document is 0. */
static int badpage = 5, baddoc = 9;

static struct got set_option_ok(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_set_option_csharp(x, p, "apitextformat=utf8"); return g; }
static struct got set_option_bad(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_set_option_csharp(x, p, "bogus=1"); return g; }
static struct got create_ok(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_create_memfile_csharp(x, p, "n.pdf", 0, pdf, 4, ""); return g; }
/* The 40000 after the name is what makes this call raise; create_ok passes 0 there. */
static struct got create_bad(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_create_memfile_csharp(x, p, "x", 40000, pdf, 1, ""); return g; }
static struct got info_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_info_memfile_csharp(x, p, "spare", 0, "size")); return g; }
static struct got info_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_info_memfile_csharp(x, p, "spare", 0, "colour")); return g; }
static struct got delete_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_delete_memfile_csharp(x, p, "spare", 0)); return g; }
static struct got delete_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_delete_memfile_csharp(x, p, "x", 40000)); return g; }
/* Gives 1, not 0, because setup() already holds document 0 open on the same handle. */
static struct got open_doc_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_open_document_csharp(x, p, "t.pdf", 0, "")); return g; }
static struct got open_doc_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_open_document_csharp(x, p, "t.pdf", 0, "requiredmode=everything")); return g; }
static struct got close_doc_ok(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_close_document_csharp(x, p, 0); return g; }
static struct got close_doc_bad(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_close_document_csharp(x, p, baddoc); return g; }
static struct got open_page_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_open_page_csharp(x, p, 0, 1, "granularity=glyph")); return g; }
static struct got open_page_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_open_page_csharp(x, p, baddoc, 1, "")); return g; }
static struct got close_page_bad(ZEP *p, int *x) { struct got g = {0, 0}; ZEP_close_page_csharp(x, p, badpage); return g; }
/* len starts at -1 so that the check proves the call stored 0 itself. This wrapper has no "ok"
   partner, so it also runs with the null handle, and the length must be cleared there as well. */
static struct got text_bad(ZEP *p, int *x) { struct got g = {0, 0}; int len = -1; G_PTR(ZEP_get_text_csharp(x, p, badpage, &len)); CHECK(len == 0); return g; }
/* Filling the struct first shows whether a failing call wrote to it; the check holds for the
   raising handle and for the null handle. */
static struct got char_bad(ZEP *p, int *x) {
    struct got g = {0, 0};
    zep_char_info ci;
    fill_canary(&ci, sizeof ci);
    G_NUM(ZEP_get_char_info_csharp(x, p, badpage, &ci));
    CHECK(canary_intact(&ci, sizeof ci));
    return g;
}
static struct got image_bad(ZEP *p, int *x) {
    struct got g = {0, 0};
    zep_image_info ii;
    fill_canary(&ii, sizeof ii);
    G_NUM(ZEP_get_image_info_csharp(x, p, badpage, &ii));
    CHECK(canary_intact(&ii, sizeof ii));
    return g;
}
/* Shared by the good and the bad colour call. Only a result of 1 may fill the struct, so for other
   results the pattern must survive. */
static struct got color(ZEP *p, int *x, int doc) {
    struct got g = {0, 0};
    zep_color_info ci;
    fill_canary(&ci, sizeof ci);
    G_NUM(ZEP_get_color_info_csharp(x, p, doc, 0, "", &ci));
    if (g.num != 1) CHECK(canary_intact(&ci, sizeof ci));
    return g;
}
static struct got color_ok(ZEP *p, int *x) { return color(p, x, 0); }
static struct got color_bad(ZEP *p, int *x) { return color(p, x, baddoc); }
static struct got data_ok(ZEP *p, int *x) { struct got g = {0, 0}; int len; G_PTR(ZEP_get_image_data_csharp(x, p, 0, &len, 0, "")); return g; }
static struct got data_bad(ZEP *p, int *x) { struct got g = {0, 0}; int len; G_PTR(ZEP_get_image_data_csharp(x, p, baddoc, &len, 0, "")); return g; }
static struct got write_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_write_image_file_csharp(x, p, 0, 0, "")); return g; }
static struct got write_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_write_image_file_csharp(x, p, baddoc, 0, "")); return g; }
/* ZEPML calls need a document opened with zepml: it opens as 1 */
static struct got process_ok(ZEP *p, int *x) { struct got g = {0, 0}; if (p) ZEP_open_document_csharp(x, p, "t.pdf", 0, "zepml={}"); G_NUM(ZEP_process_page_csharp(x, p, 1, 1, "")); return g; }
static struct got process_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_process_page_csharp(x, p, baddoc, 1, "")); return g; }
static struct got zepml_ok(ZEP *p, int *x) { struct got g = {0, 0}; int len; if (p) ZEP_open_document_csharp(x, p, "t.pdf", 0, "zepml={}"); G_PTR(ZEP_get_zepml_csharp(x, p, 1, &len, "")); return g; }
static struct got zepml_bad(ZEP *p, int *x) { struct got g = {0, 0}; int len; G_PTR(ZEP_get_zepml_csharp(x, p, baddoc, &len, "")); return g; }
static struct got number_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_opath_get_number_csharp(x, p, 0, "objects[%d]/Width", 5)); return g; }
static struct got number_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_opath_get_number_csharp(x, p, baddoc, "objects[%d]/Width", 5)); return g; }
/* The content is compared only when a pointer came back, since this wrapper also runs on a
   refusing handle and a null handle, where NULL is the right answer. */
static struct got string_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_PTR(ZEP_opath_get_string_csharp(x, p, 0, "objects[%d]/Title", 5)); if (g.ptr) CHECK(strcmp(g.ptr, "A title") == 0); return g; }
static struct got string_bad(ZEP *p, int *x) { struct got g = {0, 0}; G_PTR(ZEP_opath_get_string_csharp(x, p, baddoc, "objects[%d]/Title", 5)); return g; }
/* The -1 in len cannot be mistaken for the expected 10, so a call that returns data without
   setting the length is noticed. */
static struct got stream_ok(ZEP *p, int *x) {
    struct got g = {0, 0};
    int len = -1;
    G_PTR(ZEP_opath_get_stream_csharp(x, p, 0, &len, "", "objects[%d]", 4));
    if (g.ptr) CHECK(len == 10 && memcmp(g.ptr, "BT (hi) Tj", 10) == 0);
    return g;
}
static struct got stream_bad(ZEP *p, int *x) { struct got g = {0, 0}; int len; G_PTR(ZEP_opath_get_stream_csharp(x, p, baddoc, &len, "", "objects[%d]", 4)); return g; }
static struct got convert_ok(ZEP *p, int *x) { struct got g = {0, 0}; int len; G_PTR(ZEP_convert_to_unicode_csharp(x, p, "winansi", "abc", 3, &len, "")); return g; }
static struct got convert_bad(ZEP *p, int *x) { struct got g = {0, 0}; int len; G_PTR(ZEP_convert_to_unicode_csharp(x, p, "winansi", "abc", 3, &len, "bogus=1")); return g; }
static struct got errnum_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_NUM(ZEP_get_errnum_csharp(x, p)); return g; }
static struct got errmsg_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_PTR(ZEP_get_errmsg_csharp(x, p)); return g; }
static struct got apiname_ok(ZEP *p, int *x) { struct got g = {0, 0}; G_PTR(ZEP_get_apiname_csharp(x, p)); return g; }

enum kind { K_VOID, K_NUM, K_PTR };
/* How a call with the "ok" arguments is judged: OK_EXACT by its value with
 * the flag untouched; OK_RAISES sets the flag and gives the error value with
 * ok_errnum; OK_KEPT gives the error value without the flag, ok_errnum kept
 * for the getters (a failure the call catches itself). */
enum okv { OK_EXACT, OK_RAISES, OK_KEPT };

/* One entry point with its expected results. At least one of ok and bad must be set, because
   null_handle_child calls bad when ok is NULL. Both must cope with a null handle in the same way:
   a single library call that reports it. */
struct row {
    /* Also searched for inside the API name reported after an exception, so it must be a part of
       that name. */
    const char *name;
    int kind;
    struct got (*ok)(ZEP *, int *);
    /* Read only when ok is set. */
    int okv;
    double ok_num;     /* K_NUM, OK_EXACT; else the error number */
    struct got (*bad)(ZEP *, int *);
    int bad_errnum;
    double err_num;    /* K_NUM: the value after an exception; K_PTR: NULL */
};

/* For example, info_memfile must give 3 with the flag clear, the size of "spare", while its bad
   call must set the flag, give 0.0 and leave error 1110. For pointer rows judged OK_EXACT the
   ok_num is not looked at: a result that is not NULL is enough, and the contents are checked in
   the wrapper. */
static const struct row rows[] = {
    {"set_option", K_VOID, set_option_ok, OK_EXACT, 0, set_option_bad, 1400, 0},
    {"create_memfile", K_VOID, create_ok, OK_EXACT, 0, create_bad, 1117, 0},
    {"info_memfile", K_NUM, info_ok, OK_EXACT, 3, info_bad, 1110, 0.0},
    {"delete_memfile", K_NUM, delete_ok, OK_EXACT, 1, delete_bad, 1117, 0},
    {"open_document", K_NUM, open_doc_ok, OK_EXACT, 1, open_doc_bad, 1414, -1},
    {"close_document", K_VOID, close_doc_ok, OK_EXACT, 0, close_doc_bad, 8100, 0},
    {"open_page", K_NUM, open_page_ok, OK_EXACT, 0, open_page_bad, 8100, -1},
    {"close_page", K_VOID, NULL, 0, 0, close_page_bad, 8200, 0},
    {"get_text", K_PTR, NULL, 0, 0, text_bad, 8200, 0},
    {"get_char_info", K_NUM, NULL, 0, 0, char_bad, 8200, -1},
    {"get_image_info", K_NUM, NULL, 0, 0, image_bad, 8200, -1},
    /* with no text yet the document has no colour id 0 */
    {"get_color_info", K_NUM, color_ok, OK_RAISES, 8112, color_bad, 8100, -1},
    /* the document has no image 0 */
    {"get_image_data", K_PTR, data_ok, OK_KEPT, 1106, data_bad, 8100, 0},
    {"write_image_file", K_NUM, write_ok, OK_KEPT, 8302, write_bad, 8100, 0},
    {"process_page", K_NUM, process_ok, OK_EXACT, 1, process_bad, 8100, 0},
    {"get_zepml", K_PTR, zepml_ok, OK_EXACT, 0, zepml_bad, 8100, 0},
    {"opath_get_number", K_NUM, number_ok, OK_EXACT, 1.5, number_bad, 8100, 0.0},
    {"opath_get_string", K_PTR, string_ok, OK_EXACT, 0, string_bad, 8100, 0},
    {"opath_get_stream", K_PTR, stream_ok, OK_EXACT, 0, stream_bad, 8100, 0},
    {"convert_to_unicode", K_PTR, convert_ok, OK_EXACT, 0, convert_bad, 1400, 0},
    {"get_errnum", K_NUM, errnum_ok, OK_EXACT, 0, NULL, 0, 0},
    {"get_errmsg", K_PTR, errmsg_ok, OK_EXACT, 0, NULL, 0, 0},
    {"get_apiname", K_PTR, apiname_ok, OK_EXACT, 0, NULL, 0, 0},
};
enum { NROWS = sizeof rows / sizeof rows[0] };

/* Compares with what the row says a call returns after an exception. A void call has no value, so
   it passes here and is judged by the flag alone. */
static int is_error_value(const struct row *r, struct got g) {
    return r->kind == K_VOID || (r->kind == K_NUM ? g.num == r->err_num : g.ptr == NULL);
}

/* Adds a failure but no check; test_entries counts one check for the row before it starts. */
static void report(const struct row *r, const char *what) {
    ++failures;
    fprintf(stderr, "%s: %s\n", r->name, what);
}

/* Runs the two calls of a row on separate handles. The ok calls may change the state, such as
   deleting "spare" or closing document 0, and the bad ones leave a handle that no longer works, so
   neither may be shared with the next case. */
static void test_entries(void) {
    int i;
    for (i = 0; i < NROWS; ++i) {
        const struct row *r = &rows[i];
        ZEP *p;
        int exc;
        struct got g;
        ++checks;
        if (r->ok) {
            p = setup();
            exc = 0;
            g = r->ok(p, &exc);
            if (r->okv == OK_EXACT) {
                if (exc) report(r, "success arguments raised");
                else if ((r->kind == K_NUM && g.num != r->ok_num) || (r->kind == K_PTR && g.ptr == NULL))
                    report(r, "wrong success value");
            } else {
                /* The getter gets a flag of its own, leaving exc as the call under test set it. */
                int e = 0;
                /* a kept failure returns the function's own error value */
                const int value_ok = r->okv == OK_RAISES ? is_error_value(r, g)
                                     : r->kind == K_NUM  ? g.num == -1
                                                         : g.ptr == NULL;
                /* The comparison gives 1 for OK_RAISES and 0 for OK_KEPT, so a single test demands
                   the flag in one case and its absence in the other. A kept failure is held to -1
                   and not to err_num because the two can differ: write_image_file gives -1 when it
                   fails by itself but 0 after an exception. */
                if (exc != (r->okv == OK_RAISES) || !value_ok) report(r, "ok arguments: flag or value");
                if (ZEP_get_errnum_csharp(&e, p) != (int)r->ok_num) report(r, "ok arguments: error number");
            }
            ZEP_delete(p);
        }
        if (r->bad) {
            p = setup();
            exc = 0;
            g = r->bad(p, &exc);
            if (exc != 1 || !is_error_value(r, g)) report(r, "no flag or not the error value");
            /* Cleared so that the getters can be shown to leave the flag alone; the 1 from the
               raising call would hide that. */
            exc = 0;
            if (ZEP_get_errnum_csharp(&exc, p) != r->bad_errnum || exc != 0) report(r, "error number");
            {
                /* All three getters must still answer on the handle that has just failed. They are
                   asked before the refusal test below makes another call. */
                const char *msg = ZEP_get_errmsg_csharp(&exc, p);
                const char *api = ZEP_get_apiname_csharp(&exc, p);
                if (!msg || !*msg || !api || strstr(api, r->name) == NULL || exc != 0)
                    report(r, "message or API name");
            }
            /* the handle refuses work: the error value at once, no flag */
            if (r->ok && r->kind != K_VOID && r->ok != errnum_ok) {
                g = r->ok(p, &exc);
                if (exc != 0 || !is_error_value(r, g)) report(r, "a refusing handle did work");
            }
            ZEP_delete(p);
        }
    }
}

/* Every entry with a null handle, in a child: the invalid-handle line and the
 * error value. */
static void null_handle_child(void) {
    int i, wrong = 0;
    for (i = 0; i < NROWS; ++i) {
        const struct row *r = &rows[i];
        int exc = 0;
        /* One call per row, which keeps the number of printed lines equal to NROWS. The flag must
           stay clear: a null handle is reported by text and error value, not as an exception. */
        struct got g = r->ok ? r->ok(NULL, &exc) : r->bad(NULL, &exc);
        if (exc != 0 || !is_error_value(r, g)) {
            fprintf(stderr, "null handle: %s\n", r->name);
            ++wrong;
        }
    }
    /* _exit does not flush stdio, so this has to be done first. _exit also keeps the child from
       writing out buffers it copied from the parent at fork. */
    fflush(stderr);
    /* failures is added because a CHECK inside a wrapper, such as the one on len in text_bad,
       counts there and not in wrong. A zero status therefore needs both to be clean. */
    _exit(wrong + failures);
}

/* The child's counters are lost with its process, so the parent judges it by its exit status and
   by the number of lines it printed. */
static void test_null_handle(void) {
    int fds[2];
    char out[16384];
    size_t n = 0;
    ssize_t got;
    int status = 0, lines = 0;
    const char *s;
    pid_t pid;
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
        /* From here on whatever the child writes to stderr, from the library or from CHECK, lands
           in the pipe. */
        dup2(fds[1], 2);
        close(fds[0]);
        null_handle_child();
    }
    /* Without this the parent would itself hold a write end open, and the read loop would never
       see the end of the data. */
    close(fds[1]);
    while (n + 1 < sizeof out && (got = read(fds[0], out + n, sizeof out - 1 - n)) > 0) n += (size_t)got;
    /* The loop stops one byte short of the buffer's size, which leaves room for this terminator. */
    out[n] = 0;
    close(fds[0]);
    /* Waits only after reading: a child blocked on a full pipe could not exit, and both processes
       would hang. */
    waitpid(pid, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    /* Stepping one byte on from a match is enough to find the next one, since the text cannot
       overlap itself. "(nil)" is how glibc prints a null pointer with %p. */
    for (s = out; (s = strstr(s, "*** Library context pointer (nil) is invalid ***\n")) != NULL; ++s) ++lines;
    CHECK(lines == NROWS);
    /* Shows the captured text, which otherwise would be lost together with the child. */
    if (lines != NROWS) fprintf(stderr, "%s", out);
}

/* Object paths take one int: other conversions are refused before the path
 * is read (a %s would read the int as a pointer). */
static void test_path_formats(void) {
    /* shown is the part the message quotes. In the refused cases it runs from the offending "%" to
       the end of the path, so "objects[%s]" gives "%s]", and "objects[%d]/%d" gives only the
       second "%d". */
    static const struct {
        const char *path;
        int errnum;
        const char *shown;
    } cases[] = {
        {"objects[%d]/Width", 0, NULL},
        {"objects[%1d]/Width", 0, NULL},  /* the path engine takes "1d" as text */
        {"objects[%s]", 1908, "%s]"},
        {"%f", 1908, "%f"},
        {"objects[%q]", 1908, "%q]"},
        {"objects[%d]/%d", 1908, "%d"},
        {"objects[%ld]", 1908, "%ld]"},
        {"objects[%*d]", 1908, "%*d]"},
        {"objects[%p]", 1908, "%p]"},
        {"objects[%", 1908, "%"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ZEP *p = setup();
        int exc = 0;
        int len = 0;
        double v = ZEP_opath_get_number_csharp(&exc, p, 0, cases[i].path, 5);
        const char *s;
        char msg[64];
        if (cases[i].errnum == 0) {
            /* Asks only that the format was not refused. The path may still fail for another
               reason, as long as the error is not 1908. */
            CHECK(exc == 0 || ZEP_get_errnum(p) != 1908);
        } else {
            snprintf(msg, sizeof msg, "Unknown printf format '%s'", cases[i].shown);
            CHECK(exc == 1 && v == 0.0 && ZEP_get_errnum(p) == 1908);
            CHECK(strcmp(ZEP_get_errmsg(p), msg) == 0);
            CHECK(strcmp(ZEP_get_apiname(p), "ZEP_opath_get_number") == 0);
            /* the string and stream entries refuse it too */
            ZEP_delete(p);
            /* Needed before the next entry is tried: the old handle would give the error value
               without setting the flag, and the check for exc == 1 would fail. */
            p = setup();
            exc = 0;
            s = ZEP_opath_get_string_csharp(&exc, p, 0, cases[i].path, 5);
            CHECK(exc == 1 && s == NULL && ZEP_get_errnum(p) == 1908);
            ZEP_delete(p);
            p = setup();
            exc = 0;
            s = ZEP_opath_get_stream_csharp(&exc, p, 0, &len, "", cases[i].path, 5);
            CHECK(exc == 1 && s == NULL && ZEP_get_errnum(p) == 1908);
        }
        ZEP_delete(p);
    }
    {
        /* "%%" is text, and the integer conversions are accepted */
        ZEP *p = setup();
        int exc = 0;
        double v = ZEP_opath_get_number_csharp(&exc, p, 0, "objects[%u]/Width", 5);
        CHECK(exc == 1 && v == 0.0 && ZEP_get_errnum(p) != 1908);  /* the path engine knows only %d */
        ZEP_delete(p);
        p = setup();
        exc = 0;
        /* The format check lets this through, and the resulting path, which begins with a single
           "%", then fails in the path engine. That is why an exception is expected, but not 1908. */
        CHECK(ZEP_opath_get_number_csharp(&exc, p, 0, "%%objects[%d]/Width", 5) == 0.0);
        CHECK(exc == 1 && ZEP_get_errnum(p) != 1908);
        ZEP_delete(p);
    }
}

/* Failures an open catches itself are no exception. */
static void test_open_failures(void) {
    ZEP *p = setup();
    int exc = 0;
    /* The value and a stored error number are the only signs of this failure, so the handle stays
       usable for the calls that follow. */
    CHECK(ZEP_open_document_csharp(&exc, p, "missing.pdf", 0, "") == -1 && exc == 0);
    CHECK(ZEP_get_errnum_csharp(&exc, p) != 0 && exc == 0);
    /* a memfile that an open document reads stays */
    CHECK(ZEP_delete_memfile_csharp(&exc, p, "t.pdf", 0) == -1 && exc == 0);
    /* after a flagged error the plain functions refuse too, quietly */
    ZEP_set_option_csharp(&exc, p, "bogus=1");
    CHECK(exc == 1);
    {
        /* Starts at -1 so that the 0 checked below must have come from the call. It is volatile
           because it is assigned inside the ZEP_TRY block and read after it. */
        volatile double v = -1;
        /* The expected 0 means that nothing was caught: check_raised reads the error number only
           after a catch, so the one left from the bad option does not matter here. */
        CHECK_RAISES(p, v = ZEP_opath_get_number(p, 0, "objects[%d]/Width", 5), 0, NULL);
        CHECK(v == 0);
    }
    ZEP_delete(p);
}

/* Char and image info at the end: -1, the flag as the plain function left
 * it, and not a byte of the caller's buffer written. */
static void test_at_the_end(void) {
    static const char content[] = "BT /F1 12 Tf 10 10 Td (hi) Tj ET";
    char text_pdf[2048];
    size_t n = 0;
    long offsets[5], xref;
    int i, exc = 0, len = -1, doc, page, r, chunks = 0, records = 0;
    const char *objects[5];
    char stream[128];
    zep_char_info ci;
    zep_image_info ii;
    ZEP *p;
    /* /Length is computed from content, giving 32 here, so the text can be changed without
       counting bytes by hand. */
    snprintf(stream, sizeof stream, "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(content), content);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> >>";
    objects[3] = stream;
    objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    n += (size_t)sprintf(text_pdf + n, "%%PDF-1.4\n");
    for (i = 0; i < 5; ++i) {
        offsets[i] = (long)n;
        n += (size_t)sprintf(text_pdf + n, "%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
    }
    xref = (long)n;
    n += (size_t)sprintf(text_pdf + n, "xref\n0 6\n0000000000 65535 f\r\n");
    for (i = 0; i < 5; ++i) n += (size_t)sprintf(text_pdf + n, "%010ld 00000 n\r\n", offsets[i]);
    n += (size_t)sprintf(text_pdf + n, "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", xref);

    p = ZEP_new_csharp(&exc);
    ZEP_create_memfile_csharp(&exc, p, "text.pdf", 0, text_pdf, n, "");
    doc = ZEP_open_document_csharp(&exc, p, "text.pdf", 0, "");
    page = ZEP_open_page_csharp(&exc, p, doc, 1, "granularity=glyph");
    /* One look at the flag covers all four calls, as it is not reset in between. */
    CHECK(doc == 0 && page >= 0 && exc == 0);
    /* Reads chunks until NULL, and within a chunk reads char records until the result is no longer
       1. The records are counted across chunks, so "hi" may arrive as one chunk or two; only the
       total of 2 is fixed. */
    while (ZEP_get_text_csharp(&exc, p, page, &len) != NULL) {
        ++chunks;
        do {
            /* Refilled before each call, because a successful one overwrites the struct and the
               last one, which gives -1, must leave it as it was. */
            fill_canary(&ci, sizeof ci);
            r = ZEP_get_char_info_csharp(&exc, p, page, &ci);
            if (r == 1) {
                ++records;
                /* records has already been raised, so it is 1 for the first char, 'h', and 2 for
                   'i'. The size 12 comes from "12 Tf" in the content. */
                CHECK(ci.uv == (records == 1 ? 'h' : 'i') && ci.fontsize == 12);
            }
        } while (r == 1);
        CHECK(r == -1 && exc == 0 && canary_intact(&ci, sizeof ci));
    }
    CHECK(exc == 0 && chunks >= 1 && records == 2);
    /* past the last chunk */
    fill_canary(&ci, sizeof ci);
    CHECK(ZEP_get_char_info_csharp(&exc, p, page, &ci) == -1 && exc == 0 && canary_intact(&ci, sizeof ci));
    /* a page without images: -1 at once, no flag, the buffer as it was */
    fill_canary(&ii, sizeof ii);
    CHECK(ZEP_get_image_info_csharp(&exc, p, page, &ii) == -1 && exc == 0 && canary_intact(&ii, sizeof ii));
    ZEP_delete(p);
}

/* make_pdf() comes first since setup() copies its bytes and length into the calls. The exit status
   is 1 after any failed check, so a runner need not read the summary. */
int main(void) {
    make_pdf();
    test_at_the_end();
    test_entries();
    test_null_handle();
    test_path_formats();
    test_open_failures();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
