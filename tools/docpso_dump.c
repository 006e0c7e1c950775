/* Document pseudo objects of one PDF file through the public interface, as
 * one JSON object for tools/docpso_blackbox.py:
 *     zep_docpso_dump FILE
 * {"errnum": N, "pages": COUNT, "linearized": B, "encrypt": TEXT,
 *  "page": [[width, height, rotate, label], ...],
 *  "bookmarks": [[level, destpage, title], ...],
 *  "fields": [[fullname, type, FT, Ff, V, parent, widget, object], ...],
 *  "signaturefields": [[fullname, sigtype], ...],
 *  "dests": [[key, destpage], ...]} */
#include <stdio.h>
#include <string.h>

#include "zep.h"

static void put_json_text(const char *s);

/* A string or name below a path as JSON text, null for any other type. */
static void put_text_or_null(ZEP *p, int doc, const char *fmt, int i) {
    char path[64];
    int t;
    snprintf(path, sizeof path, fmt, i);
    t = (int)ZEP_opath_get_number(p, doc, "type:%s", path);
    if (t == 3 || t == 4)
        put_json_text(ZEP_opath_get_string(p, doc, "%s", path));
    else
        printf("null");
}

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
    volatile int doc = -1, i, pages = 0, marks = 0, n = 0;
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
            n = (int)ZEP_opath_get_number(p, doc, "length:fields");
            printf("], \"fields\": [");
            for (i = 0; i < n; ++i) {
                printf("%s[", i ? ", " : "");
                put_json_text(ZEP_opath_get_string(p, doc, "fields[%d]/fullname", i));
                printf(", ");
                put_json_text(ZEP_opath_get_string(p, doc, "fields[%d]/type", i));
                printf(", ");
                put_text_or_null(p, doc, "fields[%d]/FT", i);
                printf(", %g, ", ZEP_opath_get_number(p, doc, "fields[%d]/Ff", i));
                put_text_or_null(p, doc, "fields[%d]/V", i);
                printf(", %g, %d, %g]", ZEP_opath_get_number(p, doc, "fields[%d]/parent", i),
                       (int)ZEP_opath_get_number(p, doc, "type:fields[%d]/Rect", i) == 5,
                       ZEP_opath_get_number(p, doc, "objectid:fields[%d]", i));
            }
            n = (int)ZEP_opath_get_number(p, doc, "length:signaturefields");
            printf("], \"signaturefields\": [");
            for (i = 0; i < n; ++i) {
                printf("%s[", i ? ", " : "");
                put_json_text(ZEP_opath_get_string(p, doc, "signaturefields[%d]/fullname", i));
                printf(", ");
                put_json_text(ZEP_opath_get_string(p, doc, "signaturefields[%d]/sigtype", i));
                putchar(']');
            }
            n = (int)ZEP_opath_get_number(p, doc, "length:names/Dests");
            printf("], \"dests\": [");
            for (i = 0; i < n; ++i) {
                printf("%s[", i ? ", " : "");
                put_text_or_null(p, doc, "names/Dests[%d].key", i);
                printf(", %g]", ZEP_opath_get_number(p, doc, "names/Dests[%d]/destpage", i));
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
