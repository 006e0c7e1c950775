/* Extracts the text of a PDF document to standard output, or prints the
 * answer to an object path. With --json, one JSON object per line: a page
 * line, then for every text chunk a chunk line followed by one line per
 * character record; a page that fails gives its error instead. Calls in
 * this mode run with timeout=60.
 * Usage: zep_example [file.pdf [path]]
 *        zep_example --json file.pdf [page options] */
#include <stdio.h>
#include <string.h>

#include "zep.h"

/* UTF-8 text as a JSON string. */
static void json_string(const char *text, int len) {
    int i;
    putchar('"');
    for (i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c < 0x20)
            printf("\\u%04x", c);
        else
            putchar(c);
    }
    putchar('"');
}

static void json_char(const zep_char_info *ci) {
    printf("{\"uv\":%d,\"type\":%d,\"unknown\":%d,\"attributes\":%d,\"x\":%.4f,\"y\":%.4f,"
           "\"width\":%.4f,\"height\":%.4f,\"alpha\":%.4f,\"beta\":%.4f,\"fontid\":%d,"
           "\"fontsize\":%.4f,\"colorid\":%d,\"textrendering\":%d}\n",
           ci->uv, ci->type, ci->unknown, ci->attributes, ci->x, ci->y, ci->width, ci->height, ci->alpha,
           ci->beta, ci->fontid, ci->fontsize, ci->colorid, ci->textrendering);
}

static int json_document(ZEP *p, const char *filename, const char *pageopts) {
    volatile int status = 0;
    volatile int doc = -1;
    volatile int pages = 0;
    volatile int pageno;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, filename, 0, "");
        if (doc != -1) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
    }
    ZEP_CATCH(p) { doc = -1; }
    if (doc == -1) {
        printf("{\"error\":%d,\"message\":", ZEP_get_errnum(p));
        json_string(ZEP_get_errmsg(p), (int)strlen(ZEP_get_errmsg(p)));
        printf("}\n");
        return 1;
    }
    for (pageno = 1; pageno <= pages; ++pageno) {
        volatile int page = -1;
        ZEP_TRY(p) {
            const char *text;
            const zep_char_info *ci;
            int len;
            page = ZEP_open_page(p, doc, pageno, pageopts);
            if (page != -1) {
                printf("{\"page\":%d}\n", pageno);
                while ((text = ZEP_get_text(p, page, &len)) != NULL) {
                    printf("{\"chunk\":");
                    json_string(text, len);
                    printf("}\n");
                    while ((ci = ZEP_get_char_info(p, page)) != NULL) json_char(ci);
                }
                if (ZEP_get_errnum(p) != 0) {
                    printf("{\"page\":%d,\"error\":%d,\"message\":", pageno, ZEP_get_errnum(p));
                    json_string(ZEP_get_errmsg(p), (int)strlen(ZEP_get_errmsg(p)));
                    printf("}\n");
                }
                ZEP_close_page(p, page);
            }
        }
        ZEP_CATCH(p) { page = -1; }
        if (page == -1) {
            printf("{\"page\":%d,\"error\":%d,\"message\":", pageno, ZEP_get_errnum(p));
            json_string(ZEP_get_errmsg(p), (int)strlen(ZEP_get_errmsg(p)));
            printf("}\n");
            status = 1;
        }
    }
    ZEP_TRY(p) { ZEP_close_document(p, doc); }
    ZEP_CATCH(p) { status = 1; }
    return status;
}

int main(int argc, char **argv) {
    const ZEP_function_pointers *api = ZEP_get_api();
    ZEP *p = ZEP_new();
    volatile int status = 0;

    if (!p) {
        fprintf(stderr, "cannot create a handle\n");
        return 2;
    }
    if (argc > 2 && strcmp(argv[1], "--json") == 0) {
        /* a call running past a minute ends with 1087 instead of holding
         * up the corpus checks that drive this mode */
        ZEP_TRY(p) { ZEP_set_option(p, "timeout=60"); }
        ZEP_CATCH(p) {}
        status = json_document(p, argv[2], argc > 3 ? argv[3] : "granularity=glyph");
        ZEP_delete(p);
        return status;
    }
    printf("ZEP interface %d.%d\n", api->major, api->minor);

    ZEP_TRY(p) {
        if (argc > 1) {
            int doc = ZEP_open_document(p, argv[1], 0, "");
            int pageno;
            if (doc == -1) {
                fprintf(stderr, "%s\n", ZEP_get_errmsg(p));
                status = 1;
            } else if (argc > 2) {
                printf("%s\n", ZEP_opath_get_string(p, doc, "%s", argv[2]));
                ZEP_close_document(p, doc);
            } else {
                for (pageno = 1;; ++pageno) {
                    const char *text;
                    int len;
                    int page = ZEP_open_page(p, doc, pageno, "");
                    if (page == -1) break;
                    while ((text = ZEP_get_text(p, page, &len)) != NULL) fwrite(text, 1, (size_t)len, stdout);
                    ZEP_close_page(p, page);
                    putchar('\n');
                }
                ZEP_close_document(p, doc);
            }
        }
    }
    ZEP_CATCH(p) {
        fprintf(stderr, "error %d in %s: %s\n", ZEP_get_errnum(p), ZEP_get_apiname(p), ZEP_get_errmsg(p));
        status = 1;
    }
    ZEP_delete(p);
    return status;
}
