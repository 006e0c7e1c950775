/* The character records of every page straight from include/zep.h, for the
 * extractor command's test to compare its JSON lines with:
 *     P page / C chunk bytes in hex / R the record's fields / K its colour
 * Usage: cli_records FILE PAGEOPTIONS */
#include <stdio.h>

#include "zep.h"

int main(int argc, char **argv) {
    ZEP *p = ZEP_new();
    volatile int status = 0;
    if (!p || argc != 3) return 2;
    ZEP_TRY(p) {
        int doc, pages, n, page, len, i;
        const char *text;
        const zep_char_info *ci;
        ZEP_set_option(p, "outputformat=utf8");
        doc = ZEP_open_document(p, argv[1], 0, "");
        pages = doc == -1 ? 0 : (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (n = 1; n <= pages; ++n) {
            printf("P %d\n", n);
            page = ZEP_open_page(p, doc, n, argv[2]);
            if (page == -1) continue;
            while ((text = ZEP_get_text(p, page, &len)) != NULL) {
                printf("C ");
                for (i = 0; i < len; ++i) printf("%02x", (unsigned char)text[i]);
                printf("\n");
                while ((ci = ZEP_get_char_info(p, page)) != NULL) {
                    printf("R %d %d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %d %.17g %d %d\n", ci->uv, ci->type,
                           ci->unknown, ci->attributes, ci->x, ci->y, ci->width, ci->height, ci->alpha, ci->beta,
                           ci->fontid, ci->fontsize, ci->colorid, ci->textrendering);
                    if (ci->colorid >= 0) {
                        const zep_color_info *c = ZEP_get_color_info(p, doc, ci->colorid, "");
                        printf("K %d %d", c->colorspaceid, c->patternid);
                        for (i = 0; i < c->n && i < 8; ++i) printf(" %.17g", c->components[i]);
                        printf("\n");
                    }
                }
            }
            ZEP_close_page(p, page);
        }
    }
    ZEP_CATCH(p) {
        fprintf(stderr, "[%d] %s: %s\n", ZEP_get_errnum(p), ZEP_get_apiname(p), ZEP_get_errmsg(p));
        status = 1;
    }
    ZEP_delete(p);
    return status;
}
