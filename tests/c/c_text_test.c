/* Text, character records and text colours through the public header. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"

/* Opens a one-page PDF whose content stream draws nothing and checks what the text, character and
   colour getters answer, both for valid handles and for bad ones. setup stores the handles in doc
   and page, which main passes to the getters, so it must run before them and again after an error
   has been raised. */
static const char pdf[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>\nendobj\n"
    "4 0 obj\n<< /Length 5 >>\nstream\nBT ET\nendstream\nendobj\n"
    "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

static volatile int doc = -1, page = -1;

/* The document and its page in a fresh handle. */
static void setup(ZEP **pp) {
    ZEP *p = *pp;
    doc = page = -1;
    ZEP_TRY(p) {
        /* The -1 leaves out the string literal's terminating zero, which is not part of the PDF. */
        ZEP_create_memfile(p, "t.pdf", 0, pdf, sizeof pdf - 1, "");
        doc = ZEP_open_document(p, "t.pdf", 0, "");
        page = ZEP_open_page(p, doc, 1, "granularity=glyph");
    }
    ZEP_CATCH(p) { fprintf(stderr, "setup: %s\n", ZEP_get_errmsg(p)); }
    CHECK(doc == 0 && page == 0);
}

int main(void) {
    ZEP *p = ZEP_new();
    static int len;
    static const char *text;
    setup(&p);
    /* no chunk yet: no record */
    CHECK_RAISES(p, CHECK(ZEP_get_char_info(p, page) == NULL), 0, NULL);
    /* the page's text ends without raising, and the handle stays usable */
    len = -1;
    /* Neither start value is a possible right answer, so NULL and 0 show that the call set both. */
    text = (const char *)1;
    CHECK_RAISES(p, text = ZEP_get_text(p, page, &len), 0, NULL);
    CHECK(text == NULL && len == 0);
    CHECK_RAISES(p, CHECK(ZEP_get_char_info(p, page) == NULL), 0, NULL);
    CHECK_RAISES(p, ZEP_get_char_info(p, 7), 8200, "Invalid page handle 7");
    /* The bad page handle raised, so the document is reopened in the same ZEP object; both numbers
       must be 0 again. */
    setup(&p);
    CHECK_RAISES(p, ZEP_get_color_info(p, doc, -1, ""), 8112, "Color id -1 is invalid");
    setup(&p);
    CHECK_RAISES(p, ZEP_get_color_info(p, doc, 0, "usage=stroke"), 8112, "Color id 0 is invalid");
    setup(&p);
    CHECK_RAISES(p, ZEP_get_color_info(p, 5, 0, ""), 8100, NULL);
    ZEP_delete(p);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
