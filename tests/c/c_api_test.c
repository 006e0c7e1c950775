/* The public interface seen from C: function table, client try frames, the
 * refusal after an error, the error handler and the invalid handle. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zep.h"
#include "tests/c/c_check.h"


/* Runs fn in a child; returns its exit status and what it wrote to stderr
 * and stdout. */
static int run_child(void (*fn)(void), char *out, size_t outsize) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    /* The child gets a copy of the process, so fn may end it without ending the test program. */
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        fn();
        /* Reached only if fn returns, which gives status 0. _exit does not flush stdio, so fn must
           flush what it printed for the parent to see it. */
        _exit(0);
    }
    /* The parent must drop its own write end, or read would never report end of file and the loop
       below would hang after the child is gone. */
    close(fds[1]);
    size_t n = 0;
    ssize_t r;
    while (n + 1 < outsize && (r = read(fds[0], out + n, outsize - 1 - n)) > 0) n += (size_t)r;
    /* The loop stops one byte short of outsize, so there is room for this zero even when the
       output fills the buffer. */
    out[n] = 0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    /* A child killed by a signal gives -1, which no exit status can equal. */
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void test_function_table(void) {
    const ZEP_function_pointers *api = ZEP_get_api();
    /* 24 bytes of header and 42 pointers of 8 bytes: 24 + 42 * 8 = 360, so this holds for 64-bit
       pointers. */
    CHECK(api->sizeof_ZEP_function_pointers == 360);
    CHECK(api->major == 5 && api->minor == 4);
    CHECK(api->reserved == NULL);
    CHECK(api->ZEP_close_clone_document == ZEP_close_clone_document);
    CHECK(api->ZEP_get_errnum == ZEP_get_errnum);
    CHECK(api->ZEP_new == ZEP_new);
    CHECK(api->ZEP_open_document == ZEP_open_document);
    CHECK(api->ZEP_write_image_file == ZEP_write_image_file);
    CHECK(api->zep_jbuf == zep_jbuf);
    CHECK(api->zep_throw == zep_throw);
    /* the 42 pointers, in the published order */
    typedef void (*fp)(void);
    /* The casts to one common pointer type are for comparison only; nothing is called through fp. */
    const fp want[42] = {
        (fp)ZEP_close_clone_document, (fp)ZEP_close_document, (fp)ZEP_close_page,
        (fp)ZEP_convert_to_unicode, (fp)ZEP_create_fontreport_document, (fp)ZEP_create_memfile,
        (fp)ZEP_deflate_unicode, (fp)ZEP_delete, (fp)ZEP_delete_memfile, (fp)ZEP_draw_clone_page,
        (fp)ZEP_get_api, (fp)ZEP_get_apiname, (fp)ZEP_get_char_info, (fp)ZEP_get_color_info,
        (fp)ZEP_get_errmsg, (fp)ZEP_get_errnum, (fp)ZEP_get_image_data, (fp)ZEP_get_image_info,
        (fp)ZEP_get_opaque, (fp)ZEP_get_text, (fp)ZEP_get_unicode_format, (fp)ZEP_get_zepml,
        (fp)ZEP_info_memfile, (fp)ZEP_new, (fp)ZEP_new2, (fp)ZEP_open_clone_document,
        (fp)ZEP_open_document, (fp)ZEP_open_document_callback, (fp)ZEP_open_document_interrupt,
        (fp)ZEP_open_page, (fp)ZEP_opath_get_number, (fp)ZEP_opath_get_stream,
        (fp)ZEP_opath_get_string, (fp)ZEP_process_page, (fp)ZEP_set_internal_option,
        (fp)ZEP_set_option, (fp)ZEP_write_image_file, (fp)zep_jbuf, (fp)zep_exit_try,
        (fp)zep_catch, (fp)zep_rethrow, (fp)zep_throw};
    fp got[42];
    int i, same = 0;
    /* Copying from offset 24 tests the position of each pointer, which the checks by field name
       above cannot do: two fields swapped in the header would still match by name. */
    memcpy(got, (const char *)api + 24, sizeof got);
    for (i = 0; i < 42; ++i) same += got[i] == want[i];
    CHECK(same == 42);
}

static void test_clone_in_try(void) {
    ZEP *p = ZEP_new();
    volatile int caught = 0;
    CHECK(p != NULL);
    ZEP_TRY(p) {
        ZEP_open_clone_document(p, 0, "x.pdf", 0, "");
        /* The negated string literal is 0, so this check fails if the call returns instead of
           jumping to the catch. */
        CHECK(!"not reached");
    }
    ZEP_CATCH(p) {
        caught = 1;
        CHECK(ZEP_get_errnum(p) == 8008);
        CHECK(strcmp(ZEP_get_errmsg(p), "Clone test not supported in this configuration") == 0);
        CHECK(strcmp(ZEP_get_apiname(p), "ZEP_open_clone_document") == 0);
    }
    CHECK(caught);

    /* the handle refuses further work, the getters still answer */
    int len = 99;
    CHECK(ZEP_open_document(p, "x.pdf", 0, "") == -1);
    CHECK(ZEP_get_text(p, 0, &len) == NULL && len == 0);
    CHECK(ZEP_process_page(p, 0, 1, "") == 1);
    CHECK(ZEP_close_clone_document(p, 0) == 0);
    /* The refused calls must leave the first error and its function name in place, so a caller can
       still read the cause. */
    CHECK(ZEP_get_errnum(p) == 8008);
    CHECK(strcmp(ZEP_get_apiname(p), "ZEP_open_clone_document") == 0);

    /* a wrapper can still report its own error on a refusing handle */
    CHECK_RAISES(p, zep_throw(p, "C", "f", "late"), 8900, NULL);
    ZEP_delete(p);
}

static void test_throw(void) {
    ZEP *p = ZEP_new();
    CHECK_RAISES(p, zep_throw(p, "C", "wrap", "broken"), 8900, "Error in ZEP C wrapper function wrap (broken)");
    CHECK(strcmp(raised_api, "zep_throw") == 0);
    ZEP_delete(p);
}

static void test_nested_client_frames(void) {
    ZEP *p = ZEP_new();
    volatile int inner = 0, outer = 0;
    ZEP_TRY(p) {
        ZEP_TRY(p) { ZEP_close_document(p, 7); }
        ZEP_CATCH(p) {
            inner = ZEP_get_errnum(p);
            /* Leaves the inner catch for the outer frame with the same error pending, which is why
               both variables end up as 8100. */
            ZEP_RETHROW(p);
        }
    }
    ZEP_CATCH(p) { outer = ZEP_get_errnum(p); }
    CHECK(inner == 8100 && outer == 8100);
    CHECK(strcmp(ZEP_get_errmsg(p), "Invalid document handle 7") == 0);
    ZEP_delete(p);
}

/* with nothing pending, a rethrow passes nothing on: no frame is left and
 * the handle still works */
static void test_rethrow_without_error(void) {
    ZEP *p = ZEP_new();
    volatile int inner = 0, outer = 0, after = 0;
    ZEP_TRY(p) {
        ZEP_TRY(p) {
            ZEP_RETHROW(p);
            /* Shows that control came back from the rethrow and went on inside the try block. */
            after = 1;
        }
        ZEP_CATCH(p) { inner = 1; }
    }
    ZEP_CATCH(p) { outer = 1; }
    CHECK(after && !inner && !outer);
    CHECK(ZEP_get_errnum(p) == 0);
    ZEP_RETHROW(p); /* no frame at all: still nothing */
    CHECK(ZEP_get_errnum(p) == 0);
    ZEP_delete(p);
}

/* Code points as UTF-16 (unit 2) or UTF-32 (unit 4) in host byte order,
 * with the terminating zero unit; returns the bytes written. */
static size_t encode(const unsigned *cps, size_t n, int unit, unsigned char *out) {
    size_t k = 0, i;
    /* Runs one step past the last code point, and that extra step writes the terminating zero in
       the chosen unit size. */
    for (i = 0; i <= n; ++i) {
        unsigned cp = i < n ? cps[i] : 0;
        if (unit == 4) {
            unsigned u = cp;
            memcpy(out + k, &u, 4);
            k += 4;
        } else if (cp >= 0x10000) {
            /* Above 0xFFFF a surrogate pair is needed. For 0x1F600 the offset is 0xF600: its upper
               bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00. */
            unsigned short hi = (unsigned short)(0xD800 + ((cp - 0x10000) >> 10));
            unsigned short lo = (unsigned short)(0xDC00 + ((cp - 0x10000) & 0x3FF));
            memcpy(out + k, &hi, 2);
            memcpy(out + k + 2, &lo, 2);
            k += 4;
        } else {
            unsigned short u = (unsigned short)cp;
            memcpy(out + k, &u, 2);
            k += 2;
        }
    }
    return k;
}

static size_t ascii_cps(const char *s, unsigned *cps) {
    size_t n = 0;
    while (s[n]) {
        /* The cast keeps a byte above 0x7F from being sign-extended into a huge code point. No
           terminator is stored; the returned count lets the caller append. */
        cps[n] = (unsigned char)s[n];
        ++n;
    }
    return n;
}

/* The error getters answer in the format of the option apitextformat. */
static void test_api_text_format(void) {
    /* In the last row C3 A9 alone would be one character, but the stray E9 makes the whole text
       invalid, so three code points are expected instead of two. */
    static const struct {
        const char *option;
        const char *text;     /* third text of zep_throw */
        unsigned cps[4];      /* what it shows as */
        size_t ncps;
        int format, unit;
    } cases[] = {
        {"apitextformat=utf16", "\xC3\xA9\xF0\x9F\x98\x80", {0xE9, 0x1F600}, 2, 7, 2},
        {"apitextformat=utf32", "\xC3\xA9\xF0\x9F\x98\x80", {0xE9, 0x1F600}, 2, 10, 4},
        /* not UTF-8: the whole message widened byte by byte */
        {"apitextformat=utf16", "\xE9\xF0", {0xE9, 0xF0}, 2, 7, 2},
        {"apitextformat=utf32", "\xC3\xA9\xE9", {0xC3, 0xA9, 0xE9}, 3, 10, 4},
    };
    /* Volatile because the loop index must keep its value across the setjmp in ZEP_TRY. */
    volatile size_t c;
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        ZEP *p = ZEP_new();
        unsigned cps[128];
        unsigned char want[512];
        size_t n, k;
        volatile int caught = 0;
        ZEP_set_option(p, cases[c].option);
        ZEP_TRY(p) { zep_throw(p, "C", "f", cases[c].text); }
        ZEP_CATCH(p) { caught = 1; }
        CHECK(caught);

        /* The expected message is put together as code points, prefix, row text and closing
           bracket, and only then encoded, so the same steps serve both unit sizes. */
        n = ascii_cps("Error in ZEP C wrapper function f (", cps);
        memcpy(cps + n, cases[c].cps, cases[c].ncps * sizeof cps[0]);
        n += cases[c].ncps;
        cps[n++] = ')';
        k = encode(cps, n, cases[c].unit, want);
        /* memcmp, because wide text holds zero bytes that would stop strcmp at the first ASCII
           character. k includes the terminator, so a message that runs on fails too. */
        CHECK(memcmp(ZEP_get_errmsg(p), want, k) == 0);
        CHECK(ZEP_get_unicode_format(p) == cases[c].format);

        n = ascii_cps("zep_throw", cps);
        k = encode(cps, n, cases[c].unit, want);
        CHECK(memcmp(ZEP_get_apiname(p), want, k) == 0);
        CHECK(ZEP_get_unicode_format(p) == cases[c].format);
        ZEP_delete(p);
    }

    /* the default is UTF-8 */
    {
        ZEP *p = ZEP_new();
        /* Empty on a new handle: neither creating it nor asking for the name counts as a call to
           report, whereas ZEP_set_option does below. */
        CHECK(strcmp(ZEP_get_apiname(p), "") == 0);
        CHECK(ZEP_get_unicode_format(p) == 5);
        ZEP_set_option(p, "apitextformat=utf8");
        CHECK(strcmp(ZEP_get_apiname(p), "ZEP_set_option") == 0);
        CHECK(ZEP_get_unicode_format(p) == 5);
        ZEP_delete(p);
    }
}

static void test_no_error(void) {
    /* The address of checks is just a convenient unique pointer to get back unchanged. */
    ZEP *p = ZEP_new2(NULL, &checks);
    CHECK_RAISES(p, CHECK(ZEP_get_opaque(p) == &checks), 0, "");
    CHECK(ZEP_get_errnum(p) == 0);
    ZEP_delete(p);
}

static void handler(ZEP *p, const char *message) {
    (void)p;
    printf("handler: %s\n", message);
    /* Flushed at once, since stdout is a pipe in the child and would otherwise hold the text in
       its buffer. */
    fflush(stdout);
}

static void uncaught_with_handler(void) {
    ZEP *p = ZEP_new2(handler, NULL);
    /* No try frame is open, so the error goes to the handler. The handler returns, yet the process
       must still end inside this call. */
    ZEP_open_clone_document(p, 0, "x.pdf", 0, "");
    printf("not reached\n");
}

static void uncaught_default(void) {
    ZEP *p = ZEP_new();
    ZEP_close_page(p, 3);
}

static void delete_null(void) { ZEP_delete(NULL); }

static void test_handlers(void) {
    char out[4096];
    int status = run_child(uncaught_with_handler, out, sizeof out);
    /* 99 can only come from the library ending the process, because returning from the function
       would end the child with 0. */
    CHECK(status == 99);
    CHECK(strcmp(out, "handler: [8008] ZEP_open_clone_document: Clone test not supported in this "
                      "configuration\n") == 0);

    status = run_child(uncaught_default, out, sizeof out);
    CHECK(status == 99);
    CHECK(strcmp(out, "fatal exception: [8200] ZEP_close_page: Invalid page handle 3\n") == 0);

    status = run_child(delete_null, out, sizeof out);
    CHECK(status == 0);
    /* Equality with out means that the output begins with this text. The part between the two
       fragments is left unchecked. */
    CHECK(strstr(out, "ZEP_delete: *** Library context pointer") == out);
    CHECK(strstr(out, "is invalid ***\n") != NULL);
}

static void test_csharp(void) {
    int exc = 0;
    ZEP *p = ZEP_new_csharp(&exc);
    CHECK(p != NULL && exc == 0);
    zep_char_info ci;
    /* A known fill pattern, so that the check on the first byte can show that a failed call left
       the caller's struct alone. */
    memset(&ci, 0x5A, sizeof ci);
    CHECK(ZEP_get_char_info_csharp(&exc, p, 0, &ci) == -1);
    /* These variants report an error through the flag instead of jumping, so no try frame is
       needed here. */
    CHECK(exc == 1);
    CHECK(((unsigned char *)&ci)[0] == 0x5A);
    /* Cleared by hand so that the zeros checked below belong to the later calls. */
    exc = 0;
    CHECK(ZEP_get_errnum_csharp(&exc, p) == 8200 && exc == 0);
    CHECK(strcmp(ZEP_get_errmsg_csharp(&exc, p), "Invalid page handle 0") == 0);
    CHECK(ZEP_open_page_csharp(&exc, p, 0, 1, "") == -1 && exc == 0); /* refused */
    ZEP_delete(p);
}

int main(void) {
    test_function_table();
    test_clone_in_try();
    test_throw();
    test_nested_client_frames();
    test_no_error();
    test_rethrow_without_error();
    test_api_text_format();
    test_handlers();
    test_csharp();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
