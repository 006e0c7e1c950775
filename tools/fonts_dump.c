/* The fonts of every page of one PDF file through the public interface, as
 * JSON for tools/fonts_corpus.py --pages:
 *     zep_fonts_dump [--upr RESOURCEFILE] FILE
 * {"errnum": N, "pages": [[[objectid, "name", "fullname", "type", embedded],
 * ...], ...]}: per page the entries of pages[N]/fonts in list order (first
 * use). A font whose query fails gives its error number as the objectid's
 * negative. An error of the document ends the output with its number. */
#include <stdio.h>
#include <string.h>

#include "zep.h"

static void put_text(const char *s) {
    putchar('"');
    for (; s && *s; ++s)
        if (*s == '"' || *s == '\\' || (unsigned char)*s < 0x20 || (unsigned char)*s >= 0x80)
            printf("\\u%04x", (unsigned char)*s);
        else
            putchar(*s);
    putchar('"');
}

/* One font; its own try frame so that a damaged font does not end the page. */
static void put_font(ZEP *p, int doc, int pg, int i) {
    volatile int done = 0;
    ZEP_TRY(p) {
        double obj = ZEP_opath_get_number(p, doc, "objectid:pages[%d]/fonts[%d]", pg, i);
        int emb;
        printf("[%g, ", obj);
        put_text(ZEP_opath_get_string(p, doc, "pages[%d]/fonts[%d]/name", pg, i));
        printf(", ");
        put_text(ZEP_opath_get_string(p, doc, "pages[%d]/fonts[%d]/fullname", pg, i));
        printf(", ");
        put_text(ZEP_opath_get_string(p, doc, "pages[%d]/fonts[%d]/type", pg, i));
        emb = (int)ZEP_opath_get_number(p, doc, "pages[%d]/fonts[%d]/embedded", pg, i);
        printf(", %d]", emb);
        done = 1;
    }
    ZEP_CATCH(p) {
        if (!done) printf("[%d, \"\", \"\", \"\", 0]", -ZEP_get_errnum(p));
    }
}

int main(int argc, char **argv) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, pg, i, pages = 0, first = 1;
    char opt[1024];
    if (!p) return 2;
    if (argc > 3 && strcmp(argv[1], "--upr") == 0) {
        snprintf(opt, sizeof opt, "resourcefile={%s}", argv[2]);
        ZEP_set_option(p, opt);
        first = 3;
    }
    if (argc <= first) return 2;
    printf("{\"pages\": [");
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[first], 0, "");
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
    }
    ZEP_CATCH(p) {
        printf("], \"errnum\": %d, \"message\": ", ZEP_get_errnum(p));
        put_text(ZEP_get_errmsg(p));
        printf("}\n");
        ZEP_delete(p);
        return 0;
    }
    for (pg = 0; pg < pages; ++pg) {
        volatile int n = 0;
        ZEP_TRY(p) { n = (int)ZEP_opath_get_number(p, doc, "length:pages[%d]/fonts", pg); }
        ZEP_CATCH(p) { n = 0; }
        printf("%s[", pg ? ", " : "");
        for (i = 0; i < n; ++i) {
            if (i) printf(", ");
            put_font(p, doc, pg, i);
        }
        printf("]");
    }
    printf("], \"errnum\": %d}\n", doc < 0 ? ZEP_get_errnum(p) : 0);
    ZEP_delete(p);
    return 0;
}
