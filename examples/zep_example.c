/* Extracts the text of a PDF document to standard output, or prints the
 * answer to an object path.
 * Usage: zep_example [file.pdf [path]] */
#include <stdio.h>

#include "zep.h"

int main(int argc, char **argv) {
    const ZEP_function_pointers *api = ZEP_get_api();
    ZEP *p = ZEP_new();
    volatile int status = 0;

    if (!p) {
        fprintf(stderr, "cannot create a handle\n");
        return 2;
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
