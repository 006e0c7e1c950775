/* Every image of a PDF file that leaves the library as TIFF, written through
 * the public interface for tools/tiff_blackbox.py:
 *     zep_tiff_dump FILE OUTDIR [GLOBAL-OPTIONS]
 * writes OUTDIR/p<page>-<n>.tif for the n-th drawing (from 0) of each page,
 * in drawing order (no merging, no size filter, no clipping), and prints one
 * line per drawing: page n imageid format errnum message (format 10 when
 * written as TIFF, -1 after a failure whose number and message follow). */
#include <stdio.h>
#include <string.h>

#include "zep.h"

int main(int argc, char **argv) {
    ZEP *p;
    volatile int doc = -1, pg, pages = 0, status = 0;
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s FILE OUTDIR [GLOBAL-OPTIONS]\n", argv[0]);
        return 2;
    }
    p = ZEP_new();
    if (!p) return 2;
    ZEP_TRY(p) {
        if (argc == 4) ZEP_set_option(p, argv[3]);
        doc = ZEP_open_document(p, argv[1], 0, "");
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (pg = 1; pg <= pages; ++pg) {
            const zep_image_info *ii;
            int n = 0;
            const int page = ZEP_open_page(p, doc, pg,
                                           "granularity=page clippingarea=unlimited "
                                           "imageanalysis={merge={disable} sizerange={1 unlimited}}");
            if (page < 0) continue;
            while ((ii = ZEP_get_image_info(p, page)) != NULL) {
                char opts[1200];
                int format;
                snprintf(opts, sizeof opts, "typeonly");
                format = ZEP_write_image_file(p, doc, ii->imageid, opts);
                if (format == 10) {
                    snprintf(opts, sizeof opts, "filename={%s/p%d-%d}", argv[2], pg, n);
                    format = ZEP_write_image_file(p, doc, ii->imageid, opts);
                }
                printf("%d %d %d %d %d %s\n", pg, n, ii->imageid, format, format < 0 ? ZEP_get_errnum(p) : 0,
                       format < 0 ? ZEP_get_errmsg(p) : "");
                ++n;
            }
            ZEP_close_page(p, page);
        }
        if (doc >= 0) ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) {
        printf("error %d %s\n", ZEP_get_errnum(p), ZEP_get_errmsg(p));
        status = 1;
    }
    ZEP_delete(p);
    return status;
}
