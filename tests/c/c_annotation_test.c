/* Pages with broken annotations through the public header: the page opens,
 * its text and the good annotations' text come, emptycheck answers. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"

static char pdf[8192];
static size_t pdf_len;

/* Page 1: text P, a /Rect of three numbers, an appearance whose /Matrix
 * and one whose /BBox are broken, then a good annotation with text Q.
 * Page 2: no text of its own, the broken ones and the good one. Page 3: no
 * text, only the broken ones. */
static void make_pdf(void) {
    static const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 6 0 R"
         " /Resources << /Font << /F1 8 0 R >> >> /Annots [9 0 R 10 0 R 11 0 R 12 0 R] >>"),
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 7 0 R"
         " /Annots [9 0 R 10 0 R 11 0 R 12 0 R] >>"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 7 0 R /Annots [9 0 R 10 0 R 11 0 R] >>",
        "<< /Length 33 >>\nstream\nBT /F1 10 Tf 100 700 Td (P) Tj ET\nendstream",
        "<< /Length 3 >>\nstream\nq Q\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200] /AP << /N 13 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 14 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 15 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /AP << /N 13 0 R >> >>",
        ("<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Resources << /Font << /F1 8 0 R >> >>"
         " /Length 31 >>\nstream\nBT /F1 10 Tf 10 10 Td (Q) Tj ET\nendstream"),
        ("<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Matrix [1 0 0] /Resources << /Font << /F1 8 0 R"
         " >> >> /Length 31 >>\nstream\nBT /F1 10 Tf 10 10 Td (M) Tj ET\nendstream"),
        ("<< /Type /XObject /Subtype /Form /BBox [0 0 (x) 50] /Resources << /Font << /F1 8 0 R >> >>"
         " /Length 31 >>\nstream\nBT /F1 10 Tf 10 10 Td (B) Tj ET\nendstream"),
    };
    pdf_len = c_pdf_of_objects(pdf, sizeof pdf, objects, (int)(sizeof objects / sizeof objects[0]));
}

static char text[256];
static volatile int handle;

/* The page's whole text with the given options into text; its handle. */
static void page_text(ZEP *p, int pageno, const char *opts) {
    const char *chunk;
    int len, doc;
    size_t n = 0;
    text[0] = 0;
    handle = -2;
    ZEP_create_memfile(p, "a.pdf", 0, pdf, pdf_len, "");
    doc = ZEP_open_document(p, "a.pdf", 0, "");
    handle = ZEP_open_page(p, doc, pageno, opts);
    if (handle != -1) {
        while ((chunk = ZEP_get_text(p, handle, &len)) != NULL && n + (size_t)len < sizeof text) {
            memcpy(text + n, chunk, (size_t)len);
            n += (size_t)len;
        }
        text[n] = 0;
        ZEP_close_page(p, handle);
    }
    ZEP_close_document(p, doc);
    ZEP_delete_memfile(p, "a.pdf", 0);
}

int main(void) {
    static const struct {
        int page;
        const char *opts;
        const char *text;
    } rows[] = {
        {1, "granularity=glyph", "PQ"},
        {1, "emptycheck", "notempty"},
        {2, "granularity=glyph", "Q"},
        {2, "emptycheck", "notempty"},
        {3, "granularity=glyph", ""},
        {3, "emptycheck", "empty"},
    };
    ZEP *p = ZEP_new();
    size_t i;
    make_pdf();
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        /* the page opens without raising; the broken annotations are skipped */
        CHECK_RAISES(p, page_text(p, rows[i].page, rows[i].opts), 0, NULL);
        CHECK(handle >= 0);
        if (strcmp(text, rows[i].text) != 0) {
            fprintf(stderr, "page %d \"%s\": text \"%s\", expected \"%s\"\n", rows[i].page, rows[i].opts, text,
                    rows[i].text);
            CHECK(0);
        }
    }
    ZEP_delete(p);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
