/* Document pseudo objects of one PDF file through the public interface, as
 * one JSON object for tools/docpso_blackbox.py:
 *     zep_docpso_dump FILE
 * {"errnum": N, "pages": COUNT, "linearized": B, "encrypt": TEXT,
 *  "page": [[width, height, rotate, label], ...],
 *  "bookmarks": [[level, destpage, title], ...]} */
#include <stdio.h>
#include <string.h>

#include "zep.h"

static void put_json_text(const char *s) {
    size_t i, n = strlen(s);
    putchar('"');
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c < 0x20)
            printf("\\u%04x", c);
        else
            putchar(c);
    }
    putchar('"');
}

int main(int argc, char **argv) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, i, pages = 0, marks = 0;
    if (argc < 2) return 2;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[1], 0, "");
        if (doc >= 0) {
            pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
            printf("{\"errnum\": 0, \"pages\": %d, \"linearized\": %g, \"encrypt\": ", pages,
                   ZEP_opath_get_number(p, doc, "linearized"));
            put_json_text(ZEP_opath_get_string(p, doc, "encrypt/description"));
            printf(", \"page\": [");
            for (i = 0; i < pages; ++i) {
                printf("%s[%g, %g, %g, ", i ? ", " : "", ZEP_opath_get_number(p, doc, "pages[%d]/width", i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/height", i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/Rotate", i));
                put_json_text(ZEP_opath_get_string(p, doc, "pages[%d]/label", i));
                putchar(']');
            }
            marks = (int)ZEP_opath_get_number(p, doc, "length:bookmarks");
            printf("], \"bookmarks\": [");
            for (i = 0; i < marks; ++i) {
                printf("%s[%g, %g, ", i ? ", " : "", ZEP_opath_get_number(p, doc, "bookmarks[%d]/level", i),
                       ZEP_opath_get_number(p, doc, "bookmarks[%d]/destpage", i));
                if ((int)ZEP_opath_get_number(p, doc, "type:bookmarks[%d]/Title", i) == 4)
                    put_json_text(ZEP_opath_get_string(p, doc, "bookmarks[%d]/Title", i));
                else
                    printf("null");
                putchar(']');
            }
            printf("]}\n");
        } else {
            printf("{\"errnum\": %d}\n", ZEP_get_errnum(p));
        }
    }
    ZEP_CATCH(p) {
        printf("{\"errnum\": %d, \"errmsg\": ", ZEP_get_errnum(p));
        put_json_text(ZEP_get_errmsg(p));
        printf("}\n");
    }
    ZEP_delete(p);
    return 0;
}
