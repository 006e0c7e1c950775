/* Documents and object paths through the public header. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"

/* A small PDF with correct cross-reference offsets. */
static char pdf[65536];
/* Bytes used in pdf, and the end of input for the read and seek callbacks. */
static size_t pdf_len;

/* Notes the offset of each object as it is written and uses them for the cross-reference table.
   The Info entry in the trailer points at object 5, which is how "/Info/Width" reaches 1.50. The
   stream's /Length 11 counts the newline after "BT (hi) Tj". */
static void make_pdf(void) {
    static const char *objects[] = {
        "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 11 >>\nstream\nBT (hi) Tj\nendstream",
        "<< /Title (A title) /Width 1.50 >>",
        NULL, /* a long array */
    };
    long offsets[6];
    size_t n = 0;
    int i;
    n += (size_t)sprintf(pdf + n, "%%PDF-1.4\n");
    for (i = 0; i < 6; ++i) {
        offsets[i] = (long)n;
        if (objects[i]) {
            n += (size_t)sprintf(pdf + n, "%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
        } else {
            /* Fills the place of the NULL with 5000 numbers of two bytes each, about 10000 bytes.
               At no more than 7 bytes a call, reading it takes over 1400 calls to read_proc. */
            int k;
            n += (size_t)sprintf(pdf + n, "%d 0 obj\n[", i + 1);
            for (k = 0; k < 5000; ++k) n += (size_t)sprintf(pdf + n, "%d ", k % 10);
            n += (size_t)sprintf(pdf + n, "]\nendobj\n");
        }
    }
    {
        long xref = (long)n;
        n += (size_t)sprintf(pdf + n, "xref\n0 7\n0000000000 65535 f\r\n");
        for (i = 0; i < 6; ++i) n += (size_t)sprintf(pdf + n, "%010ld 00000 n\r\n", offsets[i]);
        n += (size_t)sprintf(pdf + n, "trailer\n<< /Size 7 /Root 1 0 R /Info 5 0 R >>\nstartxref\n%ld\n%%%%EOF\n", xref);
    }
    pdf_len = n;
}

/* A read callback that delivers 1 to 7 bytes per call. */
struct input {
    size_t pos;
    int cycle;
    int stop_after;  /* interrupt: a stop is requested at that poll, 0 never */
    /* How often interrupt_proc has been called; test_interrupt uses it to aim at the next poll. */
    int polls;
};

/* Returns short reads on purpose, so the library has to keep asking until it has what it needs.
   The sizes run 1, 2, up to 7 and then 1 again, cut to the requested size and to what is left; 0
   means the end. */
static size_t read_proc(void *opaque, void *buffer, size_t size) {
    struct input *in = (struct input *)opaque;
    size_t n = (size_t)(1 + in->cycle++ % 7);
    if (n > size) n = size;
    /* Must come before the subtraction below, which is unsigned. */
    if (in->pos >= pdf_len) return 0;
    if (n > pdf_len - in->pos) n = pdf_len - in->pos;
    memcpy(buffer, pdf + in->pos, n);
    in->pos += n;
    return n;
}

/* An offset equal to pdf_len is accepted and makes the next read return 0. The position is left
   alone when the seek is refused. */
static int seek_proc(void *opaque, long long offset) {
    struct input *in = (struct input *)opaque;
    if (offset < 0 || (size_t)offset > pdf_len) return -1;
    in->pos = (size_t)offset;
    return 0;
}

/* Once the chosen poll is reached, each later poll asks for a stop as well. */
static int interrupt_proc(void *opaque, int reason) {
    struct input *in = (struct input *)opaque;
    (void)reason;
    ++in->polls;
    return in->stop_after && in->polls >= in->stop_after;
}

/* The same answers from every source. */
static void check_answers(ZEP **pp, int doc) {
    volatile double count = 0, width = 0, type = 0, objects = 0, major = 0;
    const char *volatile title = NULL;
    const char *volatile lang = NULL;
    const char *volatile stream = NULL;
    /* Filled right after the title is fetched, so the check does not depend on the returned
       pointer outliving later calls. */
    char title_copy[64] = "";
    int len = 0;
    CHECK_RAISES(*pp, {
        count = ZEP_opath_get_number(*pp, doc, "length:/Root/Pages/Kids");
        width = ZEP_opath_get_number(*pp, doc, "/Info/Width");
        type = ZEP_opath_get_number(*pp, doc, "type:objects[%d]", 4);
        objects = ZEP_opath_get_number(*pp, doc, "length:objects");
        major = ZEP_opath_get_number(*pp, -1, "major");
        title = ZEP_opath_get_string(*pp, doc, "/Info/%s", "Title");
        snprintf(title_copy, sizeof title_copy, "%s", (const char *)title);
        lang = ZEP_opath_get_string(*pp, doc, "/Root/Lang");
        stream = ZEP_opath_get_stream(*pp, doc, &len, "", "/Root/Pages/Kids[0]/Contents");
    }, 0, NULL);
    CHECK(count == 1);
    CHECK(width == 1.5);
    CHECK(type == 7);
    /* The six objects plus the free entry 0. */
    CHECK(objects == 7);
    CHECK(major == 5);
    CHECK(strcmp(title_copy, "A title") == 0);
    CHECK(lang && strcmp((const char *)lang, "en") == 0);
    CHECK(len == 11 && stream && memcmp((const char *)stream, "BT (hi) Tj\n", 11) == 0);
}

static void test_open_from_memfile_and_callbacks(void) {
    ZEP *p = ZEP_new();
    int doc = -1, doc2 = -1;
    /* Read by the callbacks through its address, so it has to live as long as the second document. */
    struct input in = {0, 0, 0, 0};
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "t.pdf", 0, pdf, pdf_len, "");
        doc = ZEP_open_document(p, "t.pdf", 0, "");
    }, 0, NULL);
    CHECK(doc == 0);
    check_answers(&p, doc);
    CHECK_RAISES(p, doc2 = ZEP_open_document_callback(p, &in, (long long)pdf_len, read_proc, seek_proc, ""), 0, NULL);
    /* The first document is still open, so the second one gets the next number. */
    CHECK(doc2 == 1);
    check_answers(&p, doc2);
    CHECK_RAISES(p, { ZEP_close_document(p, doc2); ZEP_close_document(p, doc); }, 0, NULL);
    ZEP_delete(p);
}

static void test_failures_keep_the_handle(void) {
    ZEP *p = ZEP_new();
    int doc = 0, good = -1;
    /* An expected error of 0 means that the open did not raise. doc starts at 0, so the -1 checked
       next must be the call's answer. */
    CHECK_RAISES(p, doc = ZEP_open_document(p, "missing.pdf", 0, ""), 0, NULL);
    CHECK(doc == -1);
    CHECK(ZEP_get_errnum(p) != 0);
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "bad.pdf", 0, "%PDF-1.4\nnothing\n", 17, "");
        doc = ZEP_open_document(p, "bad.pdf", 0, "");
        ZEP_create_memfile(p, "t.pdf", 0, pdf, pdf_len, "");
        good = ZEP_open_document(p, "t.pdf", 0, "");
    }, 0, NULL);
    CHECK(doc == -1);
    /* The two failed opens used up no document number. */
    CHECK(good == 0);
    /* an option error and a bad handle reach the client */
    CHECK_RAISES(p, ZEP_open_document(p, "t.pdf", 0, "requiredmode=everything"), 1414, NULL);
    /* The option error above has already replaced p, so this runs on an empty handle without
       memfiles or documents. */
    CHECK_RAISES(p, ZEP_close_document(p, 3), 8100, "Invalid document handle 3");
    CHECK_RAISES(p, ZEP_opath_get_number(p, 7, "/Root"), 8100, NULL);
    ZEP_delete(p);
}

/* Opens documents 0 to 10, closes 4 and opens once more: the freed number has to be given out
   again instead of 11. */
static void test_slots(void) {
    ZEP *p = ZEP_new();
    int docs[12];
    int i, again = -1;
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "t.pdf", 0, pdf, pdf_len, "");
        for (i = 0; i < 11; ++i) docs[i] = ZEP_open_document(p, "t.pdf", 0, "");
        ZEP_close_document(p, docs[4]);
        again = ZEP_open_document(p, "t.pdf", 0, "");
    }, 0, NULL);
    CHECK(docs[10] == 10);
    CHECK(again == 4);
    /* ZEP_delete closes what is still open */
    ZEP_delete(p);
}

/* A stop requested while a document's object is read reaches the client
 * and names the document. */
static void test_interrupt(void) {
    ZEP *p = ZEP_new();
    struct input in = {0, 0, 0, 0};
    int doc = -1;
    CHECK_RAISES(p, {
        ZEP_set_option(p, "inputcallbackperiod=1");
        doc = ZEP_open_document_interrupt(p, &in, (long long)pdf_len, read_proc, seek_proc, interrupt_proc, "");
    }, 0, NULL);
    CHECK(doc == 0);
    /* Opening has already polled some unknown number of times, so the stop is set relative to the
       count: the very next poll requests it. */
    in.stop_after = in.polls + 1;
    CHECK_RAISES(p, ZEP_opath_get_number(p, doc, "length:objects[6]"), 1085, NULL);
    /* Read from the saved copy, since the handle that raised the error has been deleted by now. */
    CHECK(strcmp(raised_api, "ZEP_opath_get_number") == 0);
    /* the query recorded its document: the report names it */
    CHECK(strstr(raised_msg, "Processing of document '-- callback --' interrupted by application callback "
                             "(reason code ") == raised_msg);
    ZEP_delete(p);
}

/* The PDF must exist before the tests run, as they all open it. */
int main(void) {
    make_pdf();
    test_open_from_memfile_and_callbacks();
    test_failures_keep_the_handle();
    test_slots();
    test_interrupt();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
