/* The image functions through the public header: bad handles reach the
 * client; option errors and the file-name rule are kept for the error
 * getters while the call returns its failure value; the images of a page
 * and the page's image options; a JPEG 2000 image delivered as stored. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"
#include "tests/c/c_tmpdir.h"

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
        /* the document has no image 0 */
        {1, "typeonly", 1106, "Integer parameter 'imageid' has bad value 0"},
        {1, "filename=out.tif", 1106, "Integer parameter 'imageid' has bad value 0"},
        {1, "dpi=300 typeonly", 1106, "Integer parameter 'imageid'"},
        {1, "dpi={300 150} filename=out.tif keepxmp=false validatejpeg=false", 1106, "Integer parameter"},
        {1, "compression=none preferredtiffcompression=lzw keepiccprofile=false typeonly", 1106,
         "Integer parameter"},
        {1, "dpi={300 150 75} typeonly", 1404, "Option 'dpi' has too many values (> 2)"},
        {1, "dpi=-1 typeonly", 1416, "Value -1 for option 'dpi' is too small (minimum 0)"},
        {1, "filename={} typeonly", 1422, NULL},
        {1, "compression=fast typeonly", 1414, "Option 'compression' has bad keyword 'fast'"},
        {1, "bogus typeonly", 1400, "Unknown option 'bogus'"},
        {0, "", 1106, "Integer parameter 'imageid' has bad value 0"},
        {0, "keepxmp=false compression=none", 1106, "Integer parameter"},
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
    /* a page without images ends its list at once, without an error */
    CHECK_RAISES(p, {
        int doc = open_doc(p, "");
        int page = ZEP_open_page(p, doc, 1, "granularity=glyph");
        CHECK(ZEP_get_image_info(p, page) == NULL);
    }, 0, NULL);
    ZEP_delete(p);
}

/* Two pages drawing four images: Im0 20 x 20 upright on its side and
 * flipped, Im1 18 x 400, Im2 10 x 10 with a 100 x 100 soft mask. */
static char img_pdf[8192];
static size_t img_pdf_len;

static void make_image_pdf(void) {
    static const char content[] = "q 0 100 -50 0 200 300 cm /Im0 Do Q q 40 0 0 -30 10 500 cm /Im0 Do Q "
                                  "q 20 0 0 20 0 0 cm /Im1 Do Q q 20 0 0 20 50 50 cm /Im2 Do Q";
    static char stream[512];
    static const char *objects[10];
    snprintf(stream, sizeof stream, "<< /Length %d >>\nstream\n%s\nendstream", (int)strlen(content), content);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                 "/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R /Im2 7 0 R >> >> >>";
    objects[3] = stream;
    objects[4] = "<< /Type /XObject /Subtype /Image /Width 20 /Height 20 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 /Length 1 >>\nstream\n0\nendstream";
    objects[5] = "<< /Type /XObject /Subtype /Image /Width 18 /Height 400 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Length 1 >>\nstream\n0\nendstream";
    objects[6] = "<< /Type /XObject /Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 /SMask 8 0 R /Length 1 >>\nstream\n0\nendstream";
    objects[7] = "<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 /Length 1 >>\nstream\n0\nendstream";
    objects[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                 "/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R /Im2 7 0 R >> >> >>";
    img_pdf_len = c_pdf_of_objects(img_pdf, sizeof img_pdf, objects, 9);
}

struct want {
    double x, y, width, height, alpha, beta;
};

static int near(double a, double b) { return a - b < 1e-6 && b - a < 1e-6; }

/* The images of one page with its options: count and geometry in order. */
static void image_page(ZEP *p, int doc, int pagenumber, const char *options, int count,
                       const struct want *want) {
    int n = 0;
    CHECK_RAISES(p, {
        int page = ZEP_open_page(p, doc, pagenumber, options);
        const zep_image_info *ii;
        while ((ii = ZEP_get_image_info(p, page)) != NULL) {
            if (n < count && want) {
                const struct want *w = &want[n];
                CHECK(near(ii->x, w->x) && near(ii->y, w->y) && near(ii->width, w->width) &&
                      near(ii->height, w->height) && near(ii->alpha, w->alpha) && near(ii->beta, w->beta));
                if (!near(ii->alpha, w->alpha) || !near(ii->beta, w->beta) || !near(ii->width, w->width))
                    fprintf(stderr, "image %d: %g %g %g x %g alpha %g beta %g\n", n, ii->x, ii->y, ii->width,
                            ii->height, ii->alpha, ii->beta);
            }
            ++n;
        }
        ZEP_close_page(p, page);
    }, 0, NULL);
    CHECK(n == count);
    if (n != count) fprintf(stderr, "page %d \"%s\": %d images, expected %d\n", pagenumber, options, n, count);
}

static void test_image_info(void) {
    /* on its side: alpha 90, 100 x 50; flipped: beta 180; the 18 x 400
     * image is too narrow, the 10 x 10 one stays for its mask, which is
     * not listed itself */
    static const struct want defaults[] = {
        {200, 300, 100, 50, 90, 0}, {10, 500, 40, 30, 0, 180}, {50, 50, 20, 20, 0, 0}};
    static const struct want all[] = {
        {200, 300, 100, 50, 90, 0}, {10, 500, 40, 30, 0, 180}, {0, 0, 20, 20, 0, 0}, {50, 50, 20, 20, 0, 0}};
    static const struct {
        int page;
        const char *options;
        int count;
        const struct want *want;
    } rows[] = {
        {1, "granularity=glyph", 3, defaults},
        {1, "granularity=glyph imageanalysis={sizerange={1 unlimited}}", 4, all},
        /* the mask rescue holds only while the mask is inside the range */
        {1, "granularity=glyph imageanalysis={sizerange={20 50}}", 2, NULL},
        {1, "granularity=glyph imageanalysis={widthrange={1 unlimited} heightrange={1 300}}", 3, NULL},
        {1, "granularity=glyph imageanalysis={smallimages={maxwidth=18}}", 3, NULL},
        {1, "granularity=glyph imageanalysis={smallimages={disable}}", 4, NULL},
        {1, "granularity=glyph topdown={output}", 3, NULL},
        /* with the document's engines only (no text engine) */
        {1, "granularity=glyph ignoreartifacts", 3, NULL},
    };
    size_t i;
    make_image_pdf();
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        ZEP *p = ZEP_new();
        volatile int doc = -1;
        ZEP_TRY(p) {
            ZEP_create_memfile(p, "img.pdf", 0, img_pdf, img_pdf_len, "");
            doc = ZEP_open_document(p, "img.pdf", 0, "");
        }
        ZEP_CATCH(p) { fprintf(stderr, "open: %s\n", ZEP_get_errmsg(p)); }
        image_page(p, doc, rows[i].page, rows[i].options, rows[i].count, rows[i].want);
        ZEP_delete(p);
    }
}

/* images[N]/small of the image that is width pixels wide; -1 without one. */
static int small_by_width(ZEP *p, int doc, int width) {
    volatile int small = -1;
    CHECK_RAISES(p, {
        const int n = (int)ZEP_opath_get_number(p, doc, "length:images");
        int i;
        for (i = 0; i < n && small < 0; ++i)
            if ((int)ZEP_opath_get_number(p, doc, "images[%d]/Width", i) == width)
                small = (int)ZEP_opath_get_number(p, doc, "images[%d]/small", i);
    }, 0, NULL);
    return small;
}

/* An image removed as small on one page is removed on a later one without
 * its size being tested again; the image engine off lists nothing.
 * images[N]/small tells what the size filter decides: before any page the
 * default ranges (the 10 x 10 image kept for its mask), afterwards what
 * the page decided. */
/* The image document opened with docopts on a new handle; -1 when not. */
static int open_img_doc(ZEP *p, const char *docopts) {
    volatile int doc = -1;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "img.pdf", 0, img_pdf, img_pdf_len, "");
        doc = ZEP_open_document(p, "img.pdf", 0, docopts);
    }
    ZEP_CATCH(p) { fprintf(stderr, "open: %s\n", ZEP_get_errmsg(p)); }
    return doc;
}

static void test_small_remembered(void) {
    ZEP *p = ZEP_new();
    int doc;
    make_image_pdf();
    doc = open_img_doc(p, "");
    CHECK(small_by_width(p, doc, 18) == 1);
    CHECK(small_by_width(p, doc, 10) == 0);
    CHECK(small_by_width(p, doc, 20) == 0);
    image_page(p, doc, 1, "granularity=glyph", 3, NULL);
    CHECK(small_by_width(p, doc, 18) == 1);
    image_page(p, doc, 2, "granularity=glyph imageanalysis={heightrange={1 1000} widthrange={1 unlimited}}", 3,
               NULL);
    ZEP_delete(p);
    p = ZEP_new();
    doc = open_img_doc(p, "engines={image=false}");
    image_page(p, doc, 1, "granularity=glyph", 0, NULL);
    ZEP_delete(p);
    p = ZEP_new();
    doc = open_img_doc(p, "");
    image_page(p, doc, 1, "granularity=glyph imageanalysis={sizerange={1 unlimited}}", 4, NULL);
    CHECK(small_by_width(p, doc, 18) == 0);
    ZEP_delete(p);
}

/* Inverted ranges refuse the page (the document's own range its open):
 * the call fails with the error kept. */
static void test_range_errors(void) {
    static const struct {
        const char *docopts, *pageopts;
        int errnum;
        const char *msg;
    } rows[] = {
        {"", "imageanalysis={sizerange={30 10}}", 8468,
         "Bad range for 'sizerange' option (minimum value 30 > maximum value 10)"},
        {"", "imageanalysis={heightrange={2147483647 1}}", 8470,
         "Bad range for 'heightrange' option (minimum value 2147483647 > maximum value 1)"},
        {"", "imageanalysis={widthrange={5 4}}", 8472,
         "Bad range for 'widthrange' option (minimum value 5 > maximum value 4)"},
        {"imageanalysis={sizerange={9 8}}", NULL, 8468,
         "Bad range for 'sizerange' option (minimum value 9 > maximum value 8)"},
    };
    size_t i;
    make_image_pdf();
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        ZEP *p = ZEP_new();
        volatile int doc = -1, result = 0;
        CHECK_RAISES(p, {
            ZEP_create_memfile(p, "img.pdf", 0, img_pdf, img_pdf_len, "");
            result = doc = ZEP_open_document(p, "img.pdf", 0, rows[i].docopts);
            if (rows[i].pageopts) result = ZEP_open_page(p, doc, 1, rows[i].pageopts);
        }, 0, NULL);
        CHECK(result == -1 && ZEP_get_errnum(p) == rows[i].errnum && strcmp(ZEP_get_errmsg(p), rows[i].msg) == 0);
        if (result != -1 || ZEP_get_errnum(p) != rows[i].errnum)
            fprintf(stderr, "row %d: %d %d %s\n", (int)i, result, ZEP_get_errnum(p), ZEP_get_errmsg(p));
        ZEP_delete(p);
    }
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

/* A 2 x 2 JPEG 2000 code stream, stored behind an ASCIIHex stage: memory
 * and file get the code stream as it is, with the extension of its kind. */
static const unsigned char j2k[] = {
    0xff, 0x4f, 0xff, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x01, 0xff, 0x52, 0x00,
    0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0xff,
    0x5c, 0x00, 0x04, 0x40, 0x40, 0xff, 0x64, 0x00, 0x25, 0x00, 0x01, 0x43,
    0x72, 0x65, 0x61, 0x74, 0x65, 0x64, 0x20, 0x62, 0x79, 0x20, 0x4f, 0x70,
    0x65, 0x6e, 0x4a, 0x50, 0x45, 0x47, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69,
    0x6f, 0x6e, 0x20, 0x32, 0x2e, 0x35, 0x2e, 0x30, 0xff, 0x90, 0x00, 0x0a,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00, 0x01, 0xff, 0x93, 0xdf, 0x80,
    0x20, 0x07, 0xb5, 0xf0, 0x75, 0xff, 0xd9,
};

static void test_jpx_delivery(void) {
    static const char hex[] =
        "ff4fff510029000000000002000000020000000000000000000000020000000200000000000000000001070101ff5200"
        "0c00000001000004040001ff5c00044040ff640025000143726561746564206279204f70656e4a504547207665727369"
        "6f6e20322e352e30ff90000a0000000000150001ff93df802007b5f075ffd9";
    static char image[1024];
    static const char *objects[5];
    ZEP *p = ZEP_new();
    volatile int doc = -1, code = 0, written = 0, len = -1;
    const char *volatile data = NULL;
    char options[256];
    unsigned char back[256];
    FILE *f;
    size_t n = 0;
    snprintf(image, sizeof image,
             "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /Filter [/ASCIIHexDecode /JPXDecode] "
             "/Length %d >>\nstream\n%s>\nendstream",
             (int)strlen(hex) + 1, hex);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                 "/Resources << /XObject << /Im0 5 0 R >> >> >>";
    objects[3] = "<< /Length 28 >>\nstream\nq 20 0 0 20 0 0 cm /Im0 Do Q\nendstream";
    objects[4] = image;
    img_pdf_len = c_pdf_of_objects(img_pdf, sizeof img_pdf, objects, 5);
    CHECK(c_tmp_make() == 0);
    snprintf(options, sizeof options, "filename={%s}", c_tmp_path("img"));
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "jpx.pdf", 0, img_pdf, img_pdf_len, "");
        doc = ZEP_open_document(p, "jpx.pdf", 0, "");
        code = ZEP_write_image_file(p, doc, 0, "typeonly");
        data = ZEP_get_image_data(p, doc, (int *)&len, 0, "");
        written = ZEP_write_image_file(p, doc, 0, options);
    }, 0, NULL);
    CHECK(code == 33 && written == 33);
    CHECK(data != NULL && len == (int)sizeof j2k && memcmp(data, j2k, sizeof j2k) == 0);
    f = fopen(c_tmp_path("img.j2k"), "rb");
    CHECK(f != NULL);
    if (f) {
        n = fread(back, 1, sizeof back, f);
        fclose(f);
    }
    CHECK(n == sizeof j2k && memcmp(back, j2k, sizeof j2k) == 0);
    c_tmp_remove();
    ZEP_delete(p);
}

int main(void) {
    test_kept_errors();
    test_raised();
    test_restricted();
    test_image_info();
    test_small_remembered();
    test_range_errors();
    test_jpx_delivery();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
