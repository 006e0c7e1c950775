/* Open-document and page options, page numbers and pages without content,
 * through the public header. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"
#include "tests/c/c_pdf.h"

static char pdf[8192];
static size_t pdf_len;

/* Page 1 has content and a font, page 2 has none, page 3 is rotated and
 * cropped off-centre. */
static void make_pdf(void) {
    static const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 6 0 R"
         " /Resources << /Font << /F1 7 0 R >> >> >>"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [100 50 550 700] /Rotate 180 >>",
        "<< /Length 34 >>\nstream\nBT /F1 12 Tf 72 700 Td (Hi) Tj ET\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    pdf_len = c_pdf_of_objects(pdf, sizeof pdf, objects, 7);
}

/* Options of the open and of the page: a handle, -1 with the error kept, or
 * an error that reaches the client. */
static const struct {
    const char *docopts;
    int page;
    const char *pageopts;
    int raised;    /* reaches the client; -1 any error */
    int doc_kept;  /* open gives -1 with this error */
    int page_kept; /* page gives -1 with this error; 0: a handle */
    const char *in_message;
} rows[] = {
    {"", 2, "", 0, 0, 0, NULL},
    {"", 2, "granularity=sentence", 1414, 0, 0, "sentence"},
    {"", 2, "includebox={{0 0 10}}", -1, 0, 0, "includebox"},
    {"", 0, "", 8206, 0, 0, "Invalid page number 0"},
    {"", 4, "", 8206, 0, 0, "Invalid page number 4"},
    {"", 2, "includebox={{0 0 100 50} {10 10 20 20}} excludebox={{0 0 5 5}} topdown={input=true output}", 0, 0,
     0, NULL},
    {"", 2, "clippingarea=mediabox emptycheck", 0, 0, 0, NULL},
    {"", 3, "clippingarea=unlimited layers=all fontsizerange={4 unlimited} docstyle=papers", 0, 0, 0, NULL},
    {"", 1, "granularity=glyph", 0, 0, 0, NULL},
    {"", 1, "", 0, 0, 0, NULL},
    {"", 1, "layoutanalysis={layoutrowhint={conditional}}", 1402, 0, 0,
     "Option 'layoutrowhint' has too few values (< 2)"},
    {"", 1, "layoutanalysis={layoutrowhint={bogus x}}", 1414, 0, 0, "bogus"},
    {"", 1, "contentanalysis={modifyspacewidth={{spacewidth=2}}} structureanalysis={bullets={{fontname=Helvetica}}}"
     " layoutanalysis={layoutrowhint={full {separation=thin}} splithint={x=0.5}}", 0, 0, 0, NULL},
    {"encodinghint=none", 2, "", 0, 0, 0, NULL},
    {"unknownchar=remove wordseparator=U+0009 lineseparator=U+2028 paraseparator=U+2029", 2, "", 0, 0, 0, NULL},
    {"glyphcolor=alternate engines={image=false textcolor=false}", 2, "", 0, 0, 0, NULL},
    {"glyphcolor=rainbow", 2, "", 1414, 0, 0, "rainbow"},
    /* closing without the trailer ends the output and raises */
    {"zepml={}", 2, "", 8604, 0, 0, "Trailer must be retrieved"},
    {"zepml={encodingname={UTF-8\" standalone=\"yes}}", 2, "", 0, 1420, 0, "encodingname"},
    {"zepml={encodingname=ISO-8859-1}", 2, "", 0, 1420, 0, "encodingname"},
    {"zepml={encodingname=utf-8 elements={options=false}}", 2, "", 8604, 0, 0, NULL},
    {"checkglyphlists", 2, "", 0, 0, 0, NULL},
    {"fold={{[a]}}", 2, "", 0, 8702, 0, "Invalid fold expression '[a]'"},
    {"fold={{[\\uD7FB] shift 5}}", 2, "", 0, 8708, 0, "Shift value x0005 leads to invalid Unicode value U+D800"},
    {"fold={{[[:nosuch:]] remove}}", 2, "", 0, 8700, 0, "(error code U_"},
    {"normalize=nfx", 2, "", 0, 1414, 0, "nfx"},
    {"encodinghint=nosuchencoding", 2, "", 0, 1552, 0, "nosuchencoding"},
    {"glyphmapping={{codelist=nosuchcodes}}", 2, "", 0, -1, 0, "nosuchcodes"},
};

/* One row in its own frame: nothing of the loop lives across the client's
 * setjmp. */
static void option_row(size_t i) {
    const int before = failures;
    ZEP *p = ZEP_new();
    volatile int doc = -2, page = -2, errnum = 0, raised = 0, text_errnum = 0;
    static char msg[1024];
    static const char *text;
    static int len;
    msg[0] = 0;
    text = (const char *)1;
    len = -1;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "t.pdf", 0, pdf, pdf_len, "");
        doc = ZEP_open_document(p, "t.pdf", 0, rows[i].docopts);
        errnum = ZEP_get_errnum(p);
        snprintf(msg, sizeof msg, "%s", ZEP_get_errmsg(p));
        if (doc >= 0) {
            page = ZEP_open_page(p, doc, rows[i].page, rows[i].pageopts);
            errnum = ZEP_get_errnum(p);
            snprintf(msg, sizeof msg, "%s", ZEP_get_errmsg(p));
            if (page >= 0 && rows[i].page != 3) {
                text = ZEP_get_text(p, page, &len);
                text_errnum = ZEP_get_errnum(p);
            }
            if (page >= 0) ZEP_close_page(p, page);
            ZEP_close_document(p, doc);
        }
    }
    ZEP_CATCH(p) {
        raised = ZEP_get_errnum(p);
        snprintf(msg, sizeof msg, "%s", ZEP_get_errmsg(p));
    }
    if (rows[i].raised == -1) {
        CHECK(raised != 0);
    } else if (rows[i].raised) {
        CHECK(raised == rows[i].raised);
    } else if (rows[i].doc_kept) {
        CHECK(raised == 0 && doc == -1);
        CHECK(rows[i].doc_kept < 0 ? errnum != 0 : errnum == rows[i].doc_kept);
    } else if (rows[i].page_kept) {
        CHECK(raised == 0 && doc == 0 && page == -1 && errnum == rows[i].page_kept);
    } else {
        CHECK(raised == 0 && doc == 0 && page == 0);
        /* page 2 has no content: NULL, or the emptycheck answer "empty" */
        if (rows[i].page == 2 && strstr(rows[i].pageopts, "emptycheck"))
            CHECK(text != NULL && len == 5 && memcmp(text, "empty", 6) == 0);
        else if (rows[i].page == 2)
            CHECK(text == NULL && len == 0);
        /* page 1 at word granularity: no text yet, the error kept, the
         * handle still usable */
        else if (rows[i].page == 1 && !strstr(rows[i].pageopts, "granularity=glyph"))
            CHECK(text == NULL && len == 0 && errnum == 0 && text_errnum == 1967);
    }
    if (rows[i].in_message) CHECK(strstr(msg, rows[i].in_message) != NULL);
    if (failures != before) fprintf(stderr, "row %d: raised %d doc %d page %d errnum %d \"%s\"\n", (int)i, raised, doc,
                          page, errnum, msg);
    ZEP_delete(p);
}

static void test_options(void) {
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) option_row(i);
}

/* A page that the tree does not have: /Count is a claim, the page count is
 * what the tree reaches. A bad page handle. */
static void test_page_not_found(void) {
    static const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    };
    static char small[2048];
    size_t n = c_pdf_of_objects(small, sizeof small, objects, 3);
    ZEP *p = ZEP_new();
    volatile int doc = -1;
    CHECK_RAISES(p, {
        ZEP_create_memfile(p, "s.pdf", 0, small, n, "");
        doc = ZEP_open_document(p, "s.pdf", 0, "");
        CHECK(ZEP_opath_get_number(p, doc, "length:pages") == 1);
        ZEP_open_page(p, doc, 2, "");
    }, 8206, "Invalid page number 2");
    CHECK_RAISES(p, ZEP_close_page(p, 0), 8200, "Invalid page handle 0");
    ZEP_delete(p);
}

/* Three pages; the catalog holds thousands of entries after /Pages, so
 * that looking something up in it polls the interrupt procedure. The
 * dictionary of page 3's content stream is as long: opening that page reads
 * it after the page number is set (the catalog is read once per document). */
static char big[240000];
static size_t big_len;

struct input {
    size_t pos;
    int armed; /* the next poll stops */
    int polls;
};

static size_t read_proc(void *opaque, void *buffer, size_t size) {
    struct input *in = (struct input *)opaque;
    size_t n = size < 512 ? size : 512;
    if (in->pos >= big_len) return 0;
    if (n > big_len - in->pos) n = big_len - in->pos;
    memcpy(buffer, big + in->pos, n);
    in->pos += n;
    return n;
}

static int seek_proc(void *opaque, long long offset) {
    struct input *in = (struct input *)opaque;
    if (offset < 0 || (size_t)offset > big_len) return -1;
    in->pos = (size_t)offset;
    return 0;
}

static int interrupt_proc(void *opaque, int reason) {
    struct input *in = (struct input *)opaque;
    (void)reason;
    ++in->polls;
    return in->armed;
}

/* " /J0 0 /J1 1 ..." with count entries. */
static size_t long_entries(char *out, size_t cap, int count) {
    size_t n = 0;
    int i;
    for (i = 0; i < count; ++i) n += (size_t)snprintf(out + n, cap - n, " /J%d %d", i, i);
    return n;
}

static void make_big(void) {
    static char catalog[100000];
    static char contents[100000];
    size_t n = 0;
    const char *objects[6];
    n += (size_t)snprintf(catalog, sizeof catalog, "<< /Type /Catalog /Pages 2 0 R");
    n += long_entries(catalog + n, sizeof catalog - n, 4000);
    snprintf(catalog + n, sizeof catalog - n, " >>");
    n = (size_t)snprintf(contents, sizeof contents, "<<");
    n += long_entries(contents + n, sizeof contents - n, 4000);
    snprintf(contents + n, sizeof contents - n, " /Length 5 >>\nstream\nBT ET\nendstream");
    objects[0] = catalog;
    objects[1] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>";
    objects[5] = contents;
    big_len = c_pdf_of_objects(big, sizeof big, objects, 6);
}

/* A stop while page 3 is being opened names the page; between pages, only
 * the document. Neither is caught inside the library. */
static void test_interrupts(void) {
    ZEP *p = ZEP_new();
    struct input in = {0, 0, 0};
    int doc = -1, page = -1;
    CHECK_RAISES(p, {
        ZEP_set_option(p, "inputcallbackperiod=1");
        doc = ZEP_open_document_interrupt(p, &in, (long long)big_len, read_proc, seek_proc, interrupt_proc, "");
        page = ZEP_open_page(p, doc, 1, "");
        ZEP_close_page(p, page);
        in.armed = 1;
        ZEP_open_page(p, doc, 3, "granularity=glyph");
    }, 1083, NULL);
    CHECK(strcmp(raised_api, "ZEP_open_page") == 0);
    CHECK(strstr(raised_msg, "Processing of document '-- callback --' interrupted on page 3 by application callback "
                           "(reason code ") == raised_msg);
    in.armed = 0;
    in.pos = 0;
    CHECK_RAISES(p, {
        ZEP_set_option(p, "inputcallbackperiod=1");
        doc = ZEP_open_document_interrupt(p, &in, (long long)big_len, read_proc, seek_proc, interrupt_proc, "");
        page = ZEP_open_page(p, doc, 1, "");
        ZEP_close_page(p, page);
        in.armed = 1;
        ZEP_opath_get_number(p, doc, "length:/Root");
    }, 1085, NULL);
    CHECK(strstr(raised_msg, "Processing of document '-- callback --' interrupted by application callback") == raised_msg);
    ZEP_delete(p);
}

int main(void) {
    make_pdf();
    test_options();
    test_page_not_found();
    make_big();
    test_interrupts();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
