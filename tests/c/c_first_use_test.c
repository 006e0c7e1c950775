/* Libraries the shared library loads on first use: a document without
 * images loads none of them; the first JPEG and JPEG 2000 image load
 * libjpeg and OpenJPEG and read right through them. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"

/* Fragments looked up by substring in the process's memory map, so a versioned file name such as
   libjpeg.so.8 matches too. The whole list has to be absent after the text page; of these, just
   libjpeg and OpenJPEG are expected after the images. */
static const char *const first_use[] = {"libjpeg.so", "libopenjp2.so", "libexpat.so", "libwoff2dec.so",
                                        "libtiff.so", "liblcms2.so"};

/* Scans the process's own map until the first line containing name. The result has three values: 1
   found, 0 not found, -1 when the map cannot be opened. Callers compare with 0 or 1 exactly, so an
   unreadable map fails the check instead of passing as "not loaded". */
static int mapped(const char *name) {
    char line[4096];
    int found = 0;
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f) return -1;
    while (!found && fgets(line, sizeof line, f)) found = strstr(line, name) != NULL;
    fclose(f);
    return found;
}

/* Kept as hex digits because the image objects are built with %s and strlen, which would stop at
   the first zero byte of the binary data. */
static const char jpeg_hex[] =
    "ffd8ffe000104a46494600010100000100010000ffdb0043000302020302020303030304030304050805050404050a07"
    "0706080c0a0c0c0b0a0b0b0d0e12100d0e110e0b0b1016101113141515150c0f171816141812141514ffdb0043010304"
    "0405040509050509140d0b0d141414141414141414141414141414141414141414141414141414141414141414141414"
    "1414141414141414141414141414ffc00011080002000203012200021101031101ffc400150001010000000000000000"
    "0000000000000008ffc4001e10000104020301000000000000000000000100020304050607081131ffc4001401010000"
    "0000000000000000000000000007ffc4001c1100000701010000000000000000000000000102033472b10405ffda000c"
    "03010002110311003f00bafadfa1eb592ebc7175bb7aee26d5bb1ab62e59a79e8c4f9247baa445ce738b7d24924927ef"
    "a888877be5bd6569802f4e73f75698ffd9";
static const char j2k_hex[] =
    "ff4fff510029000000000002000000020000000000000000000000020000000200000000000000000001070101ff5200"
    "0c00000001000004040001ff5c00044040ff640025000143726561746564206279204f70656e4a504547207665727369"
    "6f6e20322e352e30ff90000a0000000000150001ff93df802007b5f075ffd9";

static char pdf[8192];
static size_t pdf_len;

/* Fills pdf and pdf_len, which main hands to ZEP_create_memfile, so it has to run before the image
   part. */
static void make_pdf(void) {
    static char im0[2048], im1[1024];
    static const char *objects[6];
    /* The filters apply in array order: the hex digits become bytes first, then the JPEG decoder
       gets them. /Length counts the digits plus the closing > that ends the hex data. */
    snprintf(im0, sizeof im0,
             "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
             "/Filter [/ASCIIHexDecode /DCTDecode] /Length %d >>\nstream\n%s>\nendstream",
             (int)strlen(jpeg_hex) + 1, jpeg_hex);
    /* No /ColorSpace or /BitsPerComponent here: with JPXDecode the image data itself supplies
       them. The 254 hex digits and the > give a /Length of 255. */
    snprintf(im1, sizeof im1,
             "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /Filter [/ASCIIHexDecode /JPXDecode] "
             "/Length %d >>\nstream\n%s>\nendstream",
             (int)strlen(j2k_hex) + 1, j2k_hex);
    /* References count from 1 while the array counts from 0: objects[4] is what /Im0 names as 5 0
       R, and objects[5] is 6 0 R. Moving an entry means renumbering the references. */
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                 "/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R >> >> >>";
    objects[3] = "<< /Length 56 >>\nstream\nq 20 0 0 20 0 0 cm /Im0 Do Q q 20 0 0 20 50 0 cm /Im1 Do Q\nendstream";
    objects[4] = im0;
    objects[5] = im1;
    pdf_len = c_pdf_of_objects(pdf, sizeof pdf, objects, 6);
}

int main(void) {
    static const char *const text_objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
         "/Resources << /Font << /F1 5 0 R >> >> >>"),
        "<< /Length 37 >>\nstream\nBT /F1 12 Tf 72 700 Td (Hello) Tj ET\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    static char text_pdf[4096];
    const size_t text_len = c_pdf_of_objects(text_pdf, sizeof text_pdf, text_objects, 5);
    ZEP *p = ZEP_new();
    /* Volatile, since these are assigned inside the CHECK_RAISES blocks and read afterwards; a
       longjmp out of a block could otherwise leave them indeterminate. */
    volatile int doc = -1, page = -1, len = 0, jpx = -1;
    const char *volatile text = NULL;
    const char *volatile data = NULL;
    size_t i;
    make_pdf();
    /* The text document has to come before the image document: a library mapped for an image would
       make the checks for absence below meaningless. */
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "text.pdf", 0, text_pdf, text_len, "");
        doc = ZEP_open_document(p, "text.pdf", 0, "");
        page = ZEP_open_page(p, doc, 1, "");
        text = ZEP_get_text(p, page, (int *)&len);
    }, 0, NULL);
    CHECK(text != NULL && len == 5 && memcmp(text, "Hello", 5) == 0);
    for (i = 0; i < sizeof first_use / sizeof first_use[0]; ++i) {
        CHECK(mapped(first_use[i]) == 0);
        if (mapped(first_use[i])) fprintf(stderr, "%s loaded for a text page\n", first_use[i]);
    }
    /* the images, read from their data: 2 x 2 samples of 3 components */
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "img.pdf", 0, pdf, pdf_len, "");
        doc = ZEP_open_document(p, "img.pdf", 0, "");
        page = ZEP_open_page(p, doc, 1, "");
        data = ZEP_get_image_data(p, doc, (int *)&len, 0, "");
        jpx = ZEP_opath_get_number(p, doc, "images[1]/Height");
    }, 0, NULL);
    /* a JPEG is handed out as a JPEG, through libjpeg's check */
    CHECK(data != NULL && len > 4 && memcmp(data, "\xff\xd8", 2) == 0);
    /* The JPEG 2000 image is the second one, hence index 1. Its data is not requested; opening the
       page and querying the height is all that happens to it before libopenjp2 is expected in the
       map. */
    CHECK(jpx == 2);
    /* Checked before ZEP_delete, so the result does not depend on whether deleting the handle
       unloads anything. */
    CHECK(mapped("libjpeg.so") == 1);
    CHECK(mapped("libopenjp2.so") == 1);
    ZEP_delete(p);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
