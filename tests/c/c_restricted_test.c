/* What object paths let out of a document opened in restricted mode,
 * through the public header: every pseudo object and getter that reaches
 * strings or stream data, on copies that qpdf encrypts with and without
 * the extraction permission and with and without cleartext metadata.
 * Answers must equal the unencrypted file's. Skipped without qpdf. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"

/* Writes one unencrypted PDF full of marked strings, has qpdf make four encrypted copies of it,
   and puts the same object-path queries to all five. main makes the folder, writes plain.pdf and
   runs qpdf before a test opens anything, and removes the folder last. Queries of the table go
   through ask, which keeps one open handle per file in open_docs and drops it after an error.
   test_restricted_table checks error number and answer against its table; test_minimum_mode opens
   one copy by itself, without a password. */
static char dir[64] = "/tmp/zep_restricted_XXXXXX";

/* Results rotate through four buffers, so the fifth call overwrites what the first returned; use
   the path at once or copy it. */
static const char *path(const char *name) {
    static char buf[4][160];
    static int k = 0;
    char *b = buf[k++ % 4];
    snprintf(b, 160, "%s/%s", dir, name);
    return b;
}

/* Takes /Length from strlen, so data must be text without zero bytes: "Secret attachment" gives
   /Length 17. buf is returned so that the call can stand inside an array initializer. */
static const char *stream_obj(char *buf, size_t cap, const char *dict, const char *data) {
    snprintf(buf, cap, "<< %s /Length %u >>\nstream\n%s\nendstream", dict, (unsigned)strlen(data), data);
    return buf;
}

/* Two pages; every kind of collection holds a secret string. */
static int write_plain(const char *file) {
    /* One buffer per stream, since objects keeps pointers into them until the PDF is assembled. */
    char contents[256], attachment[256], metadata[256];
    /* Position fixes the object number: the first entry becomes object 1, and references such as
       10 0 R count on it. An entry added in the middle shifts every later number; append instead,
       and raise the count of 15 passed below. */
    const char *objects[] = {
        /* 1 */ "<< /Type /Catalog /Pages 2 0 R /Lang (en) /S (Secret string) /Outlines 5 0 R"
                " /Names << /EmbeddedFiles << /Names [(secret.txt) 7 0 R] >> /Dests << /Names [(SecretDest) [3 0 R /Fit]] >> >>"
                " /AcroForm << /Fields [10 0 R 11 0 R] >>"
                " /PageLabels << /Nums [0 << /P (Secret-) /S /D >> 1 << /S /r /St 4 >>] >> /Metadata 9 0 R"
                " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX"
                " /DestOutputProfileRef << /ProfileName (Secret profile) /ProfileCS (RGB ) >> >>] >>",
        /* 2 */ "<< /Type /Pages /Kids [3 0 R 12 0 R] /Count 2 >>",
        /* 3 */ "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                " /Resources << /Font << /F1 13 0 R >> >> /Annots [14 0 R 10 0 R 11 0 R] >>",
        /* 4 */ stream_obj(contents, sizeof contents, "", "BT /F1 12 Tf 72 700 Td (Secret text) Tj ET"),
        /* 5 */ "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
        /* 6 */ "<< /Title (Secret title) /Parent 5 0 R /Dest [3 0 R /Fit] >>",
        /* 7 */ "<< /Type /Filespec /F (secret.txt) /EF << /F 8 0 R >> >>",
        /* 8 */ stream_obj(attachment, sizeof attachment, "/Type /EmbeddedFile", "Secret attachment"),
        /* 9 */ stream_obj(metadata, sizeof metadata, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"),
        /* 10 */ "<< /Type /Annot /Subtype /Widget /FT /Tx /T (SecretName) /V (Secret value) /Rect [10 10 100 30] /P 3 0 R >>",
        /* 11 */ "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /V /0 /AS /0 /Opt [(Secret export)]"
                 " /Rect [10 40 30 60] /P 3 0 R >>",
        /* 12 */ "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        /* 13 */ "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        /* 14 */ "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (Secret note) >>",
        /* 15 */ "<< /Title (Info title) >>",
    };
    /* Must hold the whole file: the helper adds up the lengths snprintf wanted to write, which
       match the bytes present only while nothing is cut off. */
    char pdf[8192];
    const size_t len = c_pdf_of_objects_trailer(pdf, sizeof pdf, objects, 15, "/Info 15 0 R ");
    FILE *f = fopen(file, "wb");
    if (!f) return -1;
    if (fwrite(pdf, 1, len, f) != len) {
        fclose(f);
        return -1;
    }
    /* The result of fclose counts too, because buffered bytes may fail to reach the disk only
       here. */
    return fclose(f);
}

/* Selects the call that ask makes: the string getter or the stream getter. */
enum { STR = 0, STM = 1 };
/* Slots 0 to 3 are the encrypted copies; the extra slot, NFILES itself, is plain.pdf. */
enum { NFILES = 4 };

/* The encrypted copies, opened with the user password in restricted mode. */
static const char *const files[NFILES] = {"noext.pdf", "noext-clear.pdf", "ext.pdf", "ext-clear.pdf"};

/* An open handle per file, replaced after an error reached it. */
static struct {
    /* NULL marks a slot with nothing open, which is also how static storage starts out. */
    ZEP *p;
    int doc;
} open_docs[NFILES + 1];

/* Runs up to and including NFILES so that the plain file is closed as well. Cleared slots may be
   used again by a later ask. */
static void close_all(void) {
    int k;
    for (k = 0; k <= NFILES; ++k) {
        if (open_docs[k].p) ZEP_delete(open_docs[k].p);
        open_docs[k].p = NULL;
    }
}

/* One query: 0 and the answer, or the error number. */
static int ask(int slot, const char *file, const char *query, int getter, char *out, size_t cap) {
    volatile int err = 0;
    ZEP *p;
    /* Emptied first, so that a refused query leaves a printable string for the failure message. */
    out[0] = 0;
    if (!open_docs[slot].p) {
        open_docs[slot].p = ZEP_new();
        open_docs[slot].doc = -1;
        p = open_docs[slot].p;
        ZEP_TRY(p) {
            /* The password is the user password given to qpdf in main. The plain file needs
               neither password nor mode. */
            open_docs[slot].doc = ZEP_open_document(p, path(file), 0,
                                                    slot == NFILES ? "" : "requiredmode=restricted password=user");
        }
        ZEP_CATCH(p) {}
        /* A failed open comes back as -1, which no table column expects, so the row fails instead
           of passing as a refusal. */
        if (open_docs[slot].doc < 0) return -1;
    }
    p = open_docs[slot].p;
    ZEP_TRY(p) {
        const int doc = open_docs[slot].doc;
        if (getter == STR) {
            /* The query goes in as an argument to "%s" and is not itself read as a format. */
            snprintf(out, cap, "%s", ZEP_opath_get_string(p, doc, "%s", query));
        } else {
            int len = 0;
            const char *data = ZEP_opath_get_stream(p, doc, &len, "", "%s", query);
            /* The precision bounds the copy by the reported length, so the data needs no
               terminator; NULL becomes an empty answer. */
            snprintf(out, cap, "%.*s", len, data ? data : "");
        }
    }
    ZEP_CATCH(p) {
        /* The number has to be read before the handle that holds it is deleted. Emptying the slot
           makes the next query open the file afresh, so one refusal can't affect the following
           row. */
        err = ZEP_get_errnum(p);
        ZEP_delete(p);
        open_docs[slot].p = NULL;
    }
    return err;
}

static void test_restricted_table(void) {
    /* OWN leaves out the comparison with plain.pdf, for answers that describe the file itself,
       such as encrypt/description. */
    enum { SAME = 1, OWN = 0 };
    static const struct {
        const char *path;
        /* The expected error follows the object reached, not the getter: /Root/S is a string and
           expects 4522 even through the stream getter, while 4524 stands in rows whose path ends
           at a stream. */
        int getter;
        int expect[NFILES]; /* 0 answered, or the error; columns as files[] */
        int same;           /* the answer equals the unencrypted file's */
    } rows[] = {
        /* document information: on the extraction permission or plain metadata */
        {"/Info/Title", STR, {4522, 0, 0, 0}, SAME},
        {"/Root/Lang", STR, {4522, 0, 0, 0}, SAME},
        {"/Root/Metadata", STM, {4524, 0, 0, 0}, SAME},
        /* any other string or stream: never */
        {"/Root/S", STR, {4522, 4522, 4522, 4522}, SAME},
        {"/Root/S", STM, {4522, 4522, 4522, 4522}, SAME},
        {"/Root/Pages/Kids[0]/Contents", STM, {4524, 4524, 4524, 4524}, SAME},
        {"pages[0]/contents", STM, {4524, 4524, 4524, 4524}, SAME},
        {"names/Dests[0].key", STR, {4522, 4522, 4522, 4522}, SAME},
        {"iccprofiles[0]/profilename", STR, {4522, 4522, 4522, 4522}, SAME},
        /* collections: on the extraction permission alone */
        {"bookmarks[0]/Title", STR, {4522, 4522, 0, 0}, SAME},
        {"pages[0]/annots[0]/Contents", STR, {4522, 4522, 0, 0}, SAME},
        {"pages[0]/annots[0]/Contents", STM, {4522, 4522, 0, 0}, SAME},
        {"pages[0]/fields[0]/V", STR, {4522, 4522, 0, 0}, SAME},
        {"fields[0]/V", STR, {4522, 4522, 0, 0}, SAME},
        {"fields[0]/fullname", STR, {4522, 4522, 0, 0}, SAME},
        {"fields[0]/fullname", STM, {4522, 4522, 0, 0}, SAME},
        {"fields[1]/value", STR, {4522, 4522, 0, 0}, SAME},
        {"fields[1]/exportvalue", STR, {4522, 4522, 0, 0}, SAME},
        {"names/EmbeddedFiles[0].key", STR, {4522, 4522, 0, 0}, SAME},
        {"names/EmbeddedFiles[0]/F", STR, {4522, 4522, 0, 0}, SAME},
        {"names/EmbeddedFiles[0]/EF/F", STM, {4524, 4524, 0, 0}, SAME},
        {"pages[0]/label", STR, {4522, 4522, 0, 0}, SAME}, /* its prefix is the document's */
        /* computed values and names: always */
        {"pages[1]/label", STR, {0, 0, 0, 0}, SAME},
        {"fields[1]/type", STR, {0, 0, 0, 0}, SAME},
        {"iccprofiles[0]/profilecs", STR, {0, 0, 0, 0}, SAME},
        {"/Root/Pages/Kids[0]/Type", STR, {0, 0, 0, 0}, SAME},
        {"pdfversionstring", STR, {0, 0, 0, 0}, OWN},
        {"encrypt/description", STR, {0, 0, 0, 0}, OWN},
    };
    size_t i;
    int k;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char plain[256], got[256];
        /* The plain file is asked first, to prove that the path resolves at all and to get the
           reference answer. For /Root/Lang that is "en"; noext.pdf must then refuse with 4522 and
           the other three must also say "en". */
        const int plain_err = ask(NFILES, "plain.pdf", rows[i].path, rows[i].getter, plain, sizeof plain);
        CHECK(plain_err == 0);
        for (k = 0; k < NFILES; ++k) {
            /* Comparing with this count prints the details only for a file whose own checks
               failed. */
            const int before = failures;
            const int err = ask(k, files[k], rows[i].path, rows[i].getter, got, sizeof got);
            CHECK(err == rows[i].expect[k]);
            if (err == 0 && rows[i].same) CHECK(strcmp(got, plain) == 0);
            if (failures != before)
                fprintf(stderr, "row %d %s (%s) on %s: error %d \"%s\", plain \"%s\"\n", (int)i, rows[i].path,
                        rows[i].getter == STR ? "string" : "stream", files[k], err, got, plain);
        }
    }
    close_all();
}

/* Without a password only the facts of the file answer. */
static void test_minimum_mode(void) {
    ZEP *p = ZEP_new();
    int doc = -1;
    ZEP_TRY(p) { doc = ZEP_open_document(p, path("noext.pdf"), 0, "requiredmode=minimum"); }
    ZEP_CATCH(p) {}
    CHECK(doc == 0);
    /* Restricted mode refuses this same path on this file with 4522; opened without the password,
       it expects 4520. */
    CHECK_RAISES(p, ZEP_opath_get_string(p, doc, "fields[0]/fullname"), 4520, NULL);
    ZEP_delete(p);
}

int main(void) {
    char cmd[1024];
    /* qpdf is tried first, so no folder is made when it is missing. mkdtemp replaces the X's in
       dir, and path depends on that. Exit status 77 is the usual sign for a skipped test. */
    if (system("qpdf --version >/dev/null 2>&1") != 0 || !mkdtemp(dir)) {
        printf("skipped: no qpdf\n");
        return 77;
    }
    if (write_plain(path("plain.pdf"))) return 1;
    /* The output names must match files[], in which the table's columns are ordered. Joined by &&,
       the commands stop at the first failure, and the status of the whole chain shows it. */
    snprintf(cmd, sizeof cmd,
             "cd %s && qpdf --encrypt user owner 256 --extract=n -- plain.pdf noext.pdf"
             " && qpdf --encrypt user owner 256 --extract=n --cleartext-metadata -- plain.pdf noext-clear.pdf"
             " && qpdf --encrypt user owner 256 -- plain.pdf ext.pdf"
             " && qpdf --encrypt user owner 256 --cleartext-metadata -- plain.pdf ext-clear.pdf",
             dir);
    if (system(cmd) != 0) return 1;
    test_restricted_table();
    test_minimum_mode();
    snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
    if (system(cmd) != 0) fprintf(stderr, "could not remove %s\n", dir);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
