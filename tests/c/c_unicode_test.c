/* ZEP_convert_to_unicode and ZEP_deflate_unicode through the public header. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tests/c/c_check.h"
#include "zep.h"

/* winansi 0x80 is the euro sign in each output form */
static void test_euro(void) {
    /* len is in bytes and leaves out the terminator: U+20AC takes three in UTF-8, two in UTF-16
       and four in UTF-32. */
    static const struct {
        const char *opts;
        int len;
        int format;
    } rows[] = {
        {"outputformat=utf8", 3, 5}, {"outputformat=utf16", 2, 7}, {"outputformat=utf32", 4, 10}};
    size_t i;
    ZEP *p = ZEP_new();
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const char *s = NULL;
        int len = -1;
        CHECK_RAISES(p, s = ZEP_convert_to_unicode(p, "winansi", "\x80", 1, &len, rows[i].opts), 0,
                     NULL);
        CHECK(s != NULL && len == rows[i].len);
        CHECK(ZEP_get_unicode_format(p) == rows[i].format);
        if (!s) continue;
        if (rows[i].len == 3) {
            /* Four bytes are compared for a length of three, to include the terminating zero. */
            CHECK(memcmp(s, "\xE2\x82\xAC", 4) == 0);
        } else if (rows[i].len == 2) {
            uint16_t u[2];
            /* Copies the unit and its terminator, four bytes in all, so the zero must be as wide
               as a unit. Comparing as uint16_t expects the byte order of the host. */
            memcpy(u, s, 4);
            CHECK(u[0] == 0x20AC && u[1] == 0);
        } else {
            uint32_t u[2];
            memcpy(u, s, 8);
            CHECK(u[0] == 0x20AC && u[1] == 0);
        }
    }
    ZEP_delete(p);
}

static void test_errors(void) {
    ZEP *p = ZEP_new();
    int len = 0;
    const char *s = NULL;
    /* 0xC3 opens a two-byte sequence, but "(" is 0x28 and no continuation byte. The index counts
       from 0, so after "ab" it is 2. */
    CHECK_RAISES(p, ZEP_convert_to_unicode(p, "utf8", "ab\xC3(", 4, &len, "outputformat=utf16"),
                 1507, "Invalid UTF-8 sequence \\xC3\\x28 (.() at byte index 2");
    CHECK_RAISES(p,
                 s = ZEP_convert_to_unicode(p, "utf8", "ab\xC3(", 4, &len,
                                            "outputformat=utf16 errorpolicy=return"),
                 0, NULL);
    /* The valid "ab" before the bad byte is not handed out either. */
    CHECK(s != NULL && *s == 0 && len == 0);
    CHECK_RAISES(p, ZEP_convert_to_unicode(p, "utf8", "a", 1, NULL, "outputformat=utf16"), 1131,
                 "Pointer parameter 'outputlen' must not be NULL");
    ZEP_delete(p);
}

/* An empty answer holds a zero unit of every width, aligned for UTF-32:
 * a caller may read it as its terminator. */
static int zero_unit(const char *s) {
    /* Starts nonzero, so only the copied bytes can make the result true. The pointer's low two
       bits must be clear for four-byte alignment. */
    uint32_t u = 1;
    if (!s || ((uintptr_t)s & 3) != 0) return 0;
    memcpy(&u, s, 4);
    return u == 0;
}

static void test_empty_answers(void) {
    static const char *const opts[] = {"outputformat=utf32 errorpolicy=return",
                                       "outputformat=utf16 errorpolicy=return"};
    size_t i;
    ZEP *p = ZEP_new();
    for (i = 0; i < 2; ++i) {
        const char *s = NULL;
        int len = -1;
        /* a failed conversion, then an unknown input encoding */
        CHECK_RAISES(p, s = ZEP_convert_to_unicode(p, "utf8", "ab\xC3(", 4, &len, opts[i]), 0, NULL);
        CHECK(zero_unit(s) && len == 0);
        CHECK_RAISES(p, s = ZEP_convert_to_unicode(p, "NO-SUCH-SET-9", "a", 1, &len, opts[i]), 0, NULL);
        CHECK(zero_unit(s) && len == 0);
    }
    ZEP_delete(p);
    /* a refused call (here: no handle) */
    CHECK(zero_unit(ZEP_get_errmsg(NULL)));
}

static void test_deflate(void) {
    static const uint16_t units[] = {0x41, 0xE9, 0x20AC, 0x42};
    static const uint32_t wide[] = {0x41, 0x1F600};
    ZEP *p = ZEP_new();
    int bad = -1;
    /* The length is in bytes, not units: 4 bytes at width 2 are 0x41 and 0xE9, which both fit in
       one byte. */
    const char *s = ZEP_deflate_unicode(p, units, 4, 2, &bad);
    CHECK(s != NULL && strcmp(s, "A\xE9") == 0 && bad == 0);
    /* All four units now: 0x20AC exceeds one byte, so there is no string and bad names the first
       value that did not fit. */
    s = ZEP_deflate_unicode(p, units, 8, 2, &bad);
    CHECK(s == NULL && bad == 0x20AC);
    s = ZEP_deflate_unicode(p, wide, 8, 4, &bad);
    CHECK(s == NULL && bad == 0x1F600);
    /* Only the first wide unit is passed; bad still holds 0x1F600 from the call before, so success
       must reset it to 0. */
    s = ZEP_deflate_unicode(p, wide, 4, 4, &bad);
    CHECK(s != NULL && strcmp(s, "A") == 0 && bad == 0);
    ZEP_delete(p);
}

int main(void) {
    test_euro();
    test_errors();
    test_empty_answers();
    test_deflate();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
