/* Compares the pixels of two TIFF files as libtiff's RGBA reader sees them
 * (photometric, palette, CMYK and bit depth applied), for
 * tools/tiff_blackbox.py:
 *     zep_tiff_compare A.tif B.tif [TOLERANCE]
 * prints "same", "size WxH WxH" or "differ N MAXDIFF" (pixels with a channel
 * apart by more than TOLERANCE, default 0); also checks that A reads the
 * same by strip and by row ("rows differ"). Exit status 0 only for "same". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

static int quiet(TIFF *t, void *u, const char *m, const char *f, va_list ap) {
    (void)t, (void)u, (void)m, (void)f, (void)ap;
    return 1;
}

static uint32_t *rgba(const char *name, uint32_t *w, uint32_t *h) {
    TIFFOpenOptions *o = TIFFOpenOptionsAlloc();
    TIFF *t;
    uint32_t *px = NULL;
    TIFFOpenOptionsSetErrorHandlerExtR(o, quiet, NULL);
    TIFFOpenOptionsSetWarningHandlerExtR(o, quiet, NULL);
    t = TIFFOpenExt(name, "r", o);
    TIFFOpenOptionsFree(o);
    if (!t) return NULL;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
    px = malloc((size_t)*w * *h * 4 + 4);
    if (px && !TIFFReadRGBAImageOriented(t, *w, *h, px, ORIENTATION_TOPLEFT, 0)) {
        free(px);
        px = NULL;
    }
    TIFFClose(t);
    return px;
}

/* strip 0 against the rows read one by one */
static int rows_match(const char *name) {
    TIFF *t = TIFFOpen(name, "r");
    uint32_t h = 0, y;
    tmsize_t ss, ls;
    unsigned char *strip, *row;
    int ok = 1;
    if (!t) return 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    ss = TIFFStripSize(t);
    ls = TIFFScanlineSize(t);
    if (TIFFNumberOfStrips(t) != 1) {
        TIFFClose(t);
        return 1;
    }
    /* zeroed: a decoder need not write the padding bits of a row */
    strip = calloc((size_t)ss + 1, 1);
    row = calloc((size_t)ls + 1, 1);
    if (TIFFReadEncodedStrip(t, 0, strip, ss) < 0) ok = 0;
    TIFFClose(t);
    t = TIFFOpen(name, "r");
    for (y = 0; ok && y < h; ++y)
        if (memset(row, 0, (size_t)ls) == NULL || TIFFReadScanline(t, row, y, 0) < 0 || memcmp(row, strip + (size_t)y * (size_t)ls, (size_t)ls) != 0) ok = 0;
    TIFFClose(t);
    free(strip);
    free(row);
    return ok;
}

int main(int argc, char **argv) {
    uint32_t aw = 0, ah = 0, bw = 0, bh = 0, *a, *b;
    int tol = argc > 3 ? atoi(argv[3]) : 0, maxd = 0;
    size_t i, n, bad = 0;
    if (argc < 3) return 2;
    if (!rows_match(argv[1])) {
        printf("rows differ\n");
        return 1;
    }
    a = rgba(argv[1], &aw, &ah);
    b = rgba(argv[2], &bw, &bh);
    if (!a || !b || aw != bw || ah != bh) {
        if (!a || !b)
            printf("unreadable %s\n", a ? argv[2] : argv[1]);
        else
            printf("size %ux%u %ux%u\n", aw, ah, bw, bh);
        free(a);
        free(b);
        return 1;
    }
    n = (size_t)aw * ah;
    for (i = 0; i < n; ++i) {
        int k, worst = 0;
        for (k = 0; k < 32; k += 8) {
            int d = (int)((a[i] >> k) & 255) - (int)((b[i] >> k) & 255);
            if (d < 0) d = -d;
            if (d > worst) worst = d;
        }
        if (worst > maxd) maxd = worst;
        if (worst > tol) ++bad;
    }
    free(a);
    free(b);
    if (bad) {
        printf("differ %zu %d\n", bad, maxd);
        return 1;
    }
    printf("same\n");
    return 0;
}
