/* The image functions through the public header, up to the image engine
 * that this build does not have: bad handles reach the client, option
 * errors, the file-name rule and the missing engine (1967) are kept for the
 * error getters while the call returns its failure value. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"

static char pdf[4096];
static size_t pdf_len;

/* One page; with an encryption dictionary of a handler that does not exist
 * the document opens only in restricted mode (requiredmode=minimum). */
static void make_pdf(int encrypted) {
    static const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 8 >>\nstream\nBT ET q\nendstream",
        "<< /Filter /NoSuchHandler /V 1 /R 2 /O <00> /U <00> /P -4 >>",
    };
    pdf_len = c_pdf_of_objects_trailer(pdf, sizeof pdf, objects, encrypted ? 5 : 4,
                                       encrypted ? "/Encrypt 5 0 R /ID [<01> <01>] " : "");
}

static int open_doc(ZEP *p, const char *options) {
    volatile int doc = -1;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "t.pdf", 0, pdf, pdf_len, "");
        doc = ZEP_open_document(p, "t.pdf", 0, options);
    }
    ZEP_CATCH(p) { fprintf(stderr, "open: %s\n", ZEP_get_errmsg(p)); }
    return doc;
}

/* One row; its own frame, so that nothing of the loop lives across the
 * client's setjmp. */
static void kept_row(int write, const char *options, int errnum, const char *msg, int i) {
    ZEP *p = ZEP_new();
    const int doc = open_doc(p, "");
    volatile int result = 0, raised = 0, len = -1;
    const char *volatile data = "x";
    ZEP_TRY(p) {
        if (write)
            result = ZEP_write_image_file(p, doc, 0, options);
        else
            data = ZEP_get_image_data(p, doc, (int *)&len, 0, options);
    }
    ZEP_CATCH(p) { raised = 1; }
    CHECK(!raised);
    CHECK(write ? result == -1 : (data == NULL && len == 0));
    CHECK(ZEP_get_errnum(p) == errnum);
    CHECK(msg == NULL || strncmp(ZEP_get_errmsg(p), msg, strlen(msg)) == 0);
    if (ZEP_get_errnum(p) != errnum) fprintf(stderr, "row %d \"%s\": %d %s\n", i, options, ZEP_get_errnum(p), ZEP_get_errmsg(p));
    /* not refusing: the document still answers */
    CHECK_RAISES(p, CHECK(ZEP_opath_get_number(p, doc, "/Root/Pages/Count") == 1), 0, NULL);
    ZEP_delete(p);
}

/* A failed image call keeps its error: no exception, the failure value,
 * and the handle goes on working. */
static void test_kept_errors(void) {
    static const struct {
        int write;  /* ZEP_write_image_file, else ZEP_get_image_data */
        const char *options;
        int errnum;
        const char *msg;  /* start of the message */
    } rows[] = {
        {1, "", 8302, "Option 'filename' is required unless option 'typeonly' is true"},
        {1, "typeonly=false", 8302, "Option 'filename' is required"},
        {1, "typeonly", 1967, "ZEP_write_image_file is not available in this version"},
        {1, "filename=out.tif", 1967, "ZEP_write_image_file is not available"},
        {1, "dpi=300 typeonly", 1967, "ZEP_write_image_file is not available"},
        {1, "dpi={300 150} filename=out.tif keepxmp=false validatejpeg=false", 1967, "ZEP_write_image_file"},
        {1, "compression=none preferredtiffcompression=lzw keepiccprofile=false typeonly", 1967,
         "ZEP_write_image_file"},
        {1, "dpi={300 150 75} typeonly", 1404, "Option 'dpi' has too many values (> 2)"},
        {1, "dpi=-1 typeonly", 1416, "Value -1 for option 'dpi' is too small (minimum 0)"},
        {1, "filename={} typeonly", 1422, NULL},
        {1, "compression=fast typeonly", 1414, "Option 'compression' has bad keyword 'fast'"},
        {1, "bogus typeonly", 1400, "Unknown option 'bogus'"},
        {0, "", 1967, "ZEP_get_image_data is not available in this version"},
        {0, "keepxmp=false compression=none", 1967, "ZEP_get_image_data"},
        {0, "typeonly", 1400, "Unknown option 'typeonly'"},
        {0, "preferredtiffcompression=jpeg", 1414, NULL},
    };
    size_t i;
    make_pdf(0);
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        kept_row(rows[i].write, rows[i].options, rows[i].errnum, rows[i].msg, (int)i);
}

/* Bad handles reach the client; image info has no engine to answer and
 * raises (its null would mean "no more images"). */
static void test_raised(void) {
    ZEP *p = ZEP_new();
    int len = -1;
    make_pdf(0);
    CHECK_RAISES(p, ZEP_write_image_file(p, 3, 0, "typeonly"), 8100, "Invalid document handle 3");
    CHECK(strcmp(raised_api, "ZEP_write_image_file") == 0);
    CHECK_RAISES(p, ZEP_get_image_data(p, -1, &len, 0, ""), 8100, "Invalid document handle -1");
    CHECK(len == 0);
    CHECK_RAISES(p, ZEP_get_image_info(p, 0), 8200, "Invalid page handle 0");
    CHECK_RAISES(p, {
        int doc = open_doc(p, "");
        int page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        ZEP_get_image_info(p, page);
    }, 1967, "ZEP_get_image_info is not available in this version");
    ZEP_delete(p);
}

/* A restricted document has no image data: the back ends keep 8204 and
 * return their failure values. */
static void test_restricted(void) {
    ZEP *p = ZEP_new();
    volatile int doc, result = 0, len = -1;
    const char *volatile data = "x";
    make_pdf(1);
    doc = open_doc(p, "requiredmode=minimum");
    CHECK(doc == 0);
    CHECK_RAISES(p, result = ZEP_write_image_file(p, doc, 0, "typeonly"), 0, NULL);
    CHECK(result == -1 && ZEP_get_errnum(p) == 8204);
    CHECK_RAISES(p, data = ZEP_get_image_data(p, doc, (int *)&len, 0, ""), 0, NULL);
    CHECK(data == NULL && len == 0 && ZEP_get_errnum(p) == 8204);
    /* the options are read first */
    CHECK_RAISES(p, result = ZEP_write_image_file(p, doc, 0, ""), 0, NULL);
    CHECK(result == -1 && ZEP_get_errnum(p) == 8302);
    ZEP_delete(p);
}

int main(void) {
    test_kept_errors();
    test_raised();
    test_restricted();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
