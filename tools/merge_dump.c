/* The merged images of a PDF file, written through the public interface for
 * tools/merge_blackbox.py:
 *     zep_merge_dump FILE OUTDIR [MERGE-OPTIONS]
 * opens every page with merging on (no size filter, no clipping; the merge
 * options, e.g. "gap=0.05", as given), writes
 * each merged image as OUTDIR/p<page>-<id>.tif and prints one line per
 * image of the page: page id mergetype x y width height (the placement in
 * points) format errnum. And
 *     zep_merge_dump --rgba IN.tif OUT.raw
 * writes the pixels of a TIFF as libtiff's RGBA reader sees them
 * (photometric, palette, CMYK and depth applied), top row first, after a
 * line "W H". And
 *     zep_merge_dump --all FILE OUTDIR
 * writes every image of every page with the default options (merging and
 * the size filter on) as OUTDIR/p<page>-<id> plus the format's extension,
 * for the end-to-end benchmark (tools/merge_bench.py). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include "zep.h"

static int quiet(TIFF *t, void *u, const char *m, const char *f, va_list ap) {
    (void)t, (void)u, (void)m, (void)f, (void)ap;
    return 1;
}

static int to_rgba(const char *in, const char *out) {
    TIFFOpenOptions *o = TIFFOpenOptionsAlloc();
    TIFF *t;
    uint32_t w = 0, h = 0, *px;
    FILE *f;
    TIFFOpenOptionsSetErrorHandlerExtR(o, quiet, NULL);
    TIFFOpenOptionsSetWarningHandlerExtR(o, quiet, NULL);
    t = TIFFOpenExt(in, "r", o);
    TIFFOpenOptionsFree(o);
    if (!t) return 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || (uint64_t)w * h > 400000000u) {
        TIFFClose(t);
        return 1;
    }
    px = malloc((size_t)w * h * 4);
    if (!px || !TIFFReadRGBAImageOriented(t, w, h, px, ORIENTATION_TOPLEFT, 0)) {
        free(px);
        TIFFClose(t);
        return 1;
    }
    TIFFClose(t);
    f = fopen(out, "wb");
    if (!f) {
        free(px);
        return 1;
    }
    fprintf(f, "%u %u\n", (unsigned)w, (unsigned)h);
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        const unsigned char c[4] = {(unsigned char)TIFFGetR(px[i]), (unsigned char)TIFFGetG(px[i]),
                                    (unsigned char)TIFFGetB(px[i]), (unsigned char)TIFFGetA(px[i])};
        fwrite(c, 1, 4, f);
    }
    fclose(f);
    free(px);
    return 0;
}

int main(int argc, char **argv) {
    ZEP *p;
    volatile int doc = -1, pg, pages = 0, status = 0;
    const int all = argc == 4 && strcmp(argv[1], "--all") == 0;
    if (argc == 4 && strcmp(argv[1], "--rgba") == 0) return to_rgba(argv[2], argv[3]);
    if (all) ++argv, --argc;
    if (argc != 3 && !(argc == 4 && !all)) {
        fprintf(stderr, "usage: %s FILE OUTDIR [MERGE-OPTIONS] | --rgba IN.tif OUT.raw | --all FILE OUTDIR\n", argv[0]);
        return 2;
    }
    p = ZEP_new();
    if (!p) return 2;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[1], 0, "");
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (pg = 1; pg <= pages; ++pg) {
            const zep_image_info *ii;
            char pageopts[600];
            snprintf(pageopts, sizeof pageopts,
                     "granularity=page clippingarea=unlimited imageanalysis={sizerange={1 unlimited} merge={%.400s}}",
                     argc == 4 ? argv[3] : "");
            const int page = ZEP_open_page(p, doc, pg, all ? "granularity=page" : pageopts);
            if (page < 0) continue;
            while ((ii = ZEP_get_image_info(p, page)) != NULL) {
                const int merged = (int)ZEP_opath_get_number(p, doc, "images[%d]/mergetype", ii->imageid);
                int format = 0, errnum = 0;
                if (merged == 1 || all) {
                    char opts[1200];
                    snprintf(opts, sizeof opts, "filename={%s/p%d-%d}", argv[2], pg, ii->imageid);
                    format = ZEP_write_image_file(p, doc, ii->imageid, opts);
                    if (format < 0) errnum = ZEP_get_errnum(p);
                }
                printf("%d %d %d %.4f %.4f %.4f %.4f %d %d\n", pg, ii->imageid, merged, ii->x, ii->y, ii->width,
                       ii->height, format, errnum);
            }
            ZEP_close_page(p, page);
        }
        ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) {
        printf("error %d %s\n", ZEP_get_errnum(p), ZEP_get_errmsg(p));
        status = 1;
    }
    ZEP_delete(p);
    return status;
}
