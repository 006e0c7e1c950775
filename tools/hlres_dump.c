/* The resources of every page of one PDF file through the public interface,
 * as JSON lines for tools/corpus_resources.py:
 *     zep_hlres_dump FILE
 * The first line is {"open": DOC, "errnum": N, "pages": COUNT, "objects": M};
 * then one line per page and kind of pages[N]/<kind> with, per element in
 * order of first use, its "opathid:" (object numbers below M are indirect
 * objects), or for colour spaces its name. A page whose query raises gets
 * a line with the error instead. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zep.h"

static const char *const kinds[] = {"colorspaces", "extgstates", "patterns", "shadings", "templates"};

static void put_json_text(const char *s) {
    fputc('"', stdout);
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c < 0x20)
            printf("\\u%04x", c);
        else
            fputc(c, stdout);
    }
    fputc('"', stdout);
}

static int open_doc(ZEP *p, const char *file) {
    volatile int doc = -1;
    ZEP_TRY(p) { doc = ZEP_open_document(p, file, 0, "repair=auto"); }
    ZEP_CATCH(p) { doc = -1; }
    return doc;
}

int main(int argc, char **argv) {
    ZEP *p;
    volatile int doc, pages = 0, objects = 0, pg;
    volatile unsigned k;
    if (argc != 2) return 2;
    p = ZEP_new();
    if (!p) return 2;
    doc = open_doc(p, argv[1]);
    if (doc >= 0) {
        ZEP_TRY(p) {
            pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
            objects = (int)ZEP_opath_get_number(p, doc, "length:objects");
        }
        ZEP_CATCH(p) { doc = -1; }
    }
    printf("{\"open\": %d, \"errnum\": %d, \"pages\": %d, \"objects\": %d}\n", doc, doc < 0 ? ZEP_get_errnum(p) : 0,
           pages, objects);
    for (pg = 0; doc >= 0 && pg < pages; ++pg) {
        for (k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
            /* a line is written whole: an error in the middle leaves none */
            char *volatile line = NULL;
            size_t size = 0;
            FILE *volatile out = open_memstream((char **)&line, &size);
            ZEP_TRY(p) {
                int n = (int)ZEP_opath_get_number(p, doc, "length:pages[%d]/%s", pg, kinds[k]), i;
                fprintf(out, "{\"page\": %d, \"kind\": \"%s\", \"ids\": [", pg, kinds[k]);
                /* colour spaces are compared by name: many have no object of their own */
                for (i = 0; k > 0 && i < n; ++i)
                    fprintf(out, "%s%.17g", i ? ", " : "",
                            ZEP_opath_get_number(p, doc, "opathid:pages[%d]/%s[%d]", pg, kinds[k], i));
                fprintf(out, "], \"names\": [");
                for (i = 0; k == 0 && i < n; ++i) {
                    const char *name = ZEP_opath_get_string(p, doc, "pages[%d]/colorspaces[%d]/name", pg, i);
                    fprintf(out, "%s\"%s\"", i ? ", " : "", name);
                }
                fprintf(out, "]}\n");
                fclose(out);
                fputs(line, stdout);
            }
            ZEP_CATCH(p) {
                fclose(out);
                printf("{\"page\": %d, \"kind\": \"%s\", \"errnum\": %d, \"errmsg\": ", pg, kinds[k], ZEP_get_errnum(p));
                put_json_text(ZEP_get_errmsg(p));
                printf("}\n");
                /* the handle refuses further work after an error: start again */
                ZEP_delete(p);
                p = ZEP_new();
                doc = open_doc(p, argv[1]);
            }
            free(line);
        }
    }
    ZEP_delete(p);
    return 0;
}
