/* The images of every page of one PDF file through the public interface,
 * as JSON for tools/images_blackbox.py:
 *     zep_images_dump FILE
 * {"errnum": N, "pages": [[[index, W, H, bpc, components, "filter", maskid,
 * stencilmask, inline], ...], ...]}: per page the entries of
 * pages[N]/images in list order (first use). An error ends the output with
 * its number. */
#include <stdio.h>
#include <string.h>

#include "zep.h"

static void put_text(const char *s) {
    putchar('"');
    for (; s && *s; ++s)
        if (*s == '"' || *s == '\\' || (unsigned char)*s < 0x20)
            printf("\\u%04x", (unsigned char)*s);
        else
            putchar(*s);
    putchar('"');
}

int main(int argc, char **argv) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, pg, i, pages = 0;
    if (argc < 2 || !p) return 2;
    printf("{\"pages\": [");
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[1], 0, "");
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (pg = 0; pg < pages; ++pg) {
            int n = (int)ZEP_opath_get_number(p, doc, "length:pages[%d]/images", pg);
            printf("%s[", pg ? ", " : "");
            for (i = 0; i < n; ++i) {
                int cs = (int)ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/colorspaceid", pg, i);
                int comps = cs < 0 ? 0 : (int)ZEP_opath_get_number(p, doc, "colorspaces[%d]/components", cs);
                printf("%s[%d, %g, %g, %g, %d, ", i ? ", " : "", i,
                       ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/Width", pg, i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/Height", pg, i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/bpc", pg, i), comps);
                if ((int)ZEP_opath_get_number(p, doc, "type:pages[%d]/images[%d]/filterinfo/name", pg, i) == 3)
                    put_text(ZEP_opath_get_string(p, doc, "pages[%d]/images[%d]/filterinfo/name", pg, i));
                else
                    put_text("");
                printf(", %g, %g, %g]", ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/maskid", pg, i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/stencilmask", pg, i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/images[%d]/inline", pg, i));
            }
            printf("]");
        }
        printf("], \"errnum\": %d", doc < 0 ? ZEP_get_errnum(p) : 0);
        if (doc < 0) {
            printf(", \"message\": ");
            put_text(ZEP_get_errmsg(p));
        }
        printf("}\n");
    }
    ZEP_CATCH(p) {
        printf("], \"errnum\": %d, \"message\": ", ZEP_get_errnum(p));
        put_text(ZEP_get_errmsg(p));
        printf("}\n");
    }
    ZEP_delete(p);
    return 0;
}
