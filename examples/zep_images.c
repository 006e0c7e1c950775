/* zep_images: the images of a PDF document, written to files.
 *
 *     zep_images FILE.pdf OUTDIR [OPTIONS]
 *
 * Every image placed on every page, and the mask of each (an image of its
 * own, images[N]/maskid), goes to OUTDIR/pPAGE-ID, OUTDIR/pPAGE-ID-mask: the
 * library appends the extension of the format it chose (.tif, .jpg, .jp2,
 * .jpf, .j2k, .jbig2). An image placed several times is written once. All
 * sizes are taken (sizerange={1 unlimited}; the library's default leaves out
 * images under 20 pixels wide or high); OPTIONS go to ZEP_write_image_file
 * (such as "compression=none" or "dpi=300"). One line per file on standard
 * output. Exit 0 when every image was written, 1 when one failed or the
 * document did not open.
 *
 * For the black-box checks (tests/zep_images_dump is this program):
 *     zep_images FILE
 * {"errnum": N, "pages": [[[index, W, H, bpc, components, "filter", maskid,
 * stencilmask, inline], ...], ...]}: per page the entries of
 * pages[N]/images in list order (first use). An error ends the output with
 * its number.
 *     zep_images --info FILE [OUTDIR]
 * The same from ZEP_get_image_info, every drawing in order (no merging, no
 * size filter, no clipping): [imageid, W, H, bpc, "colour", x-ppi, y-ppi,
 * format, "file", maskid, "masktype", maskW, maskH, maskbpc]; with OUTDIR,
 * the JPEG 2000 images are written there (the file's name, else "").
 *     zep_images --list FILE
 * For timing: the same walk reading Width, Height, bpc and the colour name
 * of each image, printing only the count.
 *     zep_images --files FILE OUTDIR [OPTIONS]
 * Every JPEG and JBIG2 drawing written to OUTDIR/NNN (in drawing order,
 * with the writer's extension; OPTIONS go to ZEP_write_image_file), one line
 * per drawing: "NNN format" (-1 when writing failed). */
#include <stdio.h>
#include <stdlib.h>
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

/* The end of a file's record: the error of a failed open or call. */
static void put_status(ZEP *p, int failed) {
    printf("], \"errnum\": %d", failed ? ZEP_get_errnum(p) : 0);
    if (failed) {
        printf(", \"message\": ");
        put_text(ZEP_get_errmsg(p));
    }
    printf("}\n");
}

/* pdfimages' names of colour spaces */
static const char *colour(ZEP *p, int doc, int id) {
    static const char *const names[][2] = {{"DeviceGray", "gray"}, {"CalGray", "gray"}, {"DeviceRGB", "rgb"},
                                           {"CalRGB", "rgb"},       {"DeviceCMYK", "cmyk"}, {"Lab", "lab"},
                                           {"ICCBased", "icc"},     {"Indexed", "index"},  {"Separation", "sep"},
                                           {"DeviceN", "devn"}};
    const int cs = (int)ZEP_opath_get_number(p, doc, "images[%d]/colorspaceid", id);
    const char *name;
    size_t k;
    if ((int)ZEP_opath_get_number(p, doc, "images[%d]/stencilmask", id)) return "-";
    if (cs < 0) return "?";
    name = ZEP_opath_get_string(p, doc, "colorspaces[%d]/name", cs);
    for (k = 0; k < sizeof names / sizeof names[0]; ++k)
        if (name && strcmp(name, names[k][0]) == 0) return names[k][1];
    return name ? name : "?";
}

/* The checking modes read images only, every one of them: unmerged, of any
 * size, clipped or not. */
static int open_for_images(ZEP *p, const char *file) {
    return ZEP_open_document(p, file, 0, "engines={notext notextcolor novector}");
}

static int open_every_image(ZEP *p, int doc, int pg) {
    return ZEP_open_page(p, doc, pg, "imageanalysis={merge={disable} sizerange={1 unlimited}} clippingarea=unlimited");
}

/* The four values of each image of every page; the count. */
static int list_mode(const char *file) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, pg, pages = 0;
    volatile long count = 0;
    volatile double sum = 0;
    if (!p) return 2;
    ZEP_TRY(p) {
        doc = open_for_images(p, file);
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (pg = 1; pg <= pages; ++pg) {
            const zep_image_info *ii;
            int page = open_every_image(p, doc, pg);
            while (page >= 0 && (ii = ZEP_get_image_info(p, page)) != NULL) {
                const int id = ii->imageid;
                sum += ZEP_opath_get_number(p, doc, "images[%d]/Width", id) +
                       ZEP_opath_get_number(p, doc, "images[%d]/Height", id) +
                       ZEP_opath_get_number(p, doc, "images[%d]/bpc", id);
                sum += (double)strlen(colour(p, doc, id));
                ++count;
            }
            if (page >= 0) ZEP_close_page(p, page);
        }
    }
    ZEP_CATCH(p) {}
    printf("%ld %g\n", count, sum);
    ZEP_delete(p);
    return 0;
}

static int info_mode(const char *file, const char *outdir) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, pg, pages = 0, first = 1;
    char name[4096];
    if (!p) return 2;
    printf("{\"pages\": [");
    ZEP_TRY(p) {
        doc = open_for_images(p, file);
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (pg = 1; pg <= pages; ++pg) {
            const zep_image_info *ii;
            int page = open_every_image(p, doc, pg);
            printf("%s[", pg > 1 ? ", " : "");
            first = 1;
            while (page >= 0 && (ii = ZEP_get_image_info(p, page)) != NULL) {
                const int id = ii->imageid;
                const double w = ZEP_opath_get_number(p, doc, "images[%d]/Width", id);
                const double h = ZEP_opath_get_number(p, doc, "images[%d]/Height", id);
                const int maskid = (int)ZEP_opath_get_number(p, doc, "images[%d]/maskid", id);
                const int format = ZEP_write_image_file(p, doc, id, "typeonly");
                printf("%s[%d, %g, %g, %g, ", first ? "" : ", ", id, w, h,
                       ZEP_opath_get_number(p, doc, "images[%d]/bpc", id));
                put_text(colour(p, doc, id));
                printf(", %g, %g, %d, ", ii->width > 0 ? w * 72 / ii->width : 0,
                       ii->height > 0 ? h * 72 / ii->height : 0, format);
                name[0] = 0;
                if (outdir && format >= 31 && format <= 33) {
                    static const char *const ext[] = {".jp2", ".jpf", ".j2k"};
                    char opts[4200];
                    snprintf(name, sizeof name - 8, "%s/p%d-%d", outdir, pg, id);
                    snprintf(opts, sizeof opts, "filename={%s}", name);
                    if (ZEP_write_image_file(p, doc, id, opts) == format)
                        strcat(name, ext[format - 31]);
                    else
                        name[0] = 0;
                }
                put_text(name);
                printf(", %d, ", maskid);
                if (maskid >= 0) {
                    put_text((int)ZEP_opath_get_number(p, doc, "type:images[%d]/SMask", id) ? "smask" : "mask");
                    printf(", %g, %g, %g]", ZEP_opath_get_number(p, doc, "images[%d]/Width", maskid),
                           ZEP_opath_get_number(p, doc, "images[%d]/Height", maskid),
                           ZEP_opath_get_number(p, doc, "images[%d]/bpc", maskid));
                } else {
                    printf("\"\", 0, 0, 0]");
                }
                first = 0;
            }
            printf("]");
            if (page >= 0) ZEP_close_page(p, page);
        }
        put_status(p, doc < 0);
    }
    ZEP_CATCH(p) {
        printf("]");
        put_status(p, 1);
    }
    ZEP_delete(p);
    return 0;
}

static int files_mode(const char *file, const char *outdir, const char *options) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, pg, pages = 0, num = 0;
    if (!p) return 2;
    ZEP_TRY(p) {
        doc = open_for_images(p, file);
        if (doc >= 0) pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (pg = 1; pg <= pages; ++pg) {
            const zep_image_info *ii;
            int page = open_every_image(p, doc, pg);
            while (page >= 0 && (ii = ZEP_get_image_info(p, page)) != NULL) {
                const int format = ZEP_write_image_file(p, doc, ii->imageid, "typeonly");
                if (format == 20 || format == 50) {
                    char opts[4400];
                    snprintf(opts, sizeof opts, "filename={%s/%03d} %s", outdir, num, options);
                    printf("%03d %d\n", num, ZEP_write_image_file(p, doc, ii->imageid, opts));
                }
                ++num;
            }
            if (page >= 0) ZEP_close_page(p, page);
        }
    }
    ZEP_CATCH(p) { printf("error %d\n", ZEP_get_errnum(p)); }
    ZEP_delete(p);
    return 0;
}

/* The extension the library appended for a format code. */
static const char *extension(int format) {
    switch (format) {
    case 10: return ".tif";
    case 20: return ".jpg";
    case 31: return ".jp2";
    case 32: return ".jpf";
    case 33: return ".j2k";
    case 50: return ".jbig2";
    default: return "";
    }
}

/* Writes image id as OUTDIR/NAME plus the extension; 1 when it failed. */
static int write_one(ZEP *p, int doc, int id, const char *outdir, const char *name, const char *options) {
    char opts[4400];
    int format;
    snprintf(opts, sizeof opts, "filename={%s/%s} %s", outdir, name, options);
    format = ZEP_write_image_file(p, doc, id, opts);
    if (format == -1) {
        fprintf(stderr, "zep_images: %s: [%d] %s\n", name, ZEP_get_errnum(p), ZEP_get_errmsg(p));
        return 1;
    }
    printf("%s/%s%s: %g x %g pixels\n", outdir, name, extension(format),
           ZEP_opath_get_number(p, doc, "images[%d]/Width", id), ZEP_opath_get_number(p, doc, "images[%d]/Height", id));
    return 0;
}

static int write_mode(const char *file, const char *outdir, const char *options) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, pg, pages = 0, failed = 0;
    char *volatile done = NULL; /* image ids written already; ids grow as pages are read */
    volatile size_t ndone = 0;
    if (!p) return 1;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, file, 0, "");
        if (doc < 0) {
            fprintf(stderr, "zep_images: %s: [%d] %s\n", file, ZEP_get_errnum(p), ZEP_get_errmsg(p));
            failed = 1;
        } else {
            pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
        }
        for (pg = 1; pg <= pages; ++pg) {
            const zep_image_info *ii;
            int page = ZEP_open_page(p, doc, pg, "imageanalysis={sizerange={1 unlimited}}");
            if (page < 0) {
                fprintf(stderr, "zep_images: page %d: [%d] %s\n", pg, ZEP_get_errnum(p), ZEP_get_errmsg(p));
                failed = 1;
                continue;
            }
            while ((ii = ZEP_get_image_info(p, page)) != NULL) {
                const int id = ii->imageid;
                int mask;
                char name[64];
                if (id < 0) continue;
                if ((size_t)id >= ndone) {
                    size_t n = (size_t)id * 2 + 64;
                    char *grown = realloc(done, n);
                    if (!grown) continue;
                    memset(grown + ndone, 0, n - ndone);
                    done = grown;
                    ndone = n;
                }
                if (done[id]) continue;
                done[id] = 1;
                snprintf(name, sizeof name, "p%d-%d", pg, id);
                failed |= write_one(p, doc, id, outdir, name, options);
                mask = (int)ZEP_opath_get_number(p, doc, "images[%d]/maskid", id);
                if (mask >= 0) {
                    snprintf(name, sizeof name, "p%d-%d-mask", pg, id);
                    failed |= write_one(p, doc, mask, outdir, name, options);
                }
            }
            ZEP_close_page(p, page);
        }
        if (doc >= 0) ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) {
        fprintf(stderr, "zep_images: [%d] %s: %s\n", ZEP_get_errnum(p), ZEP_get_apiname(p), ZEP_get_errmsg(p));
        failed = 1;
    }
    free(done);
    ZEP_delete(p);
    return failed;
}

int main(int argc, char **argv) {
    ZEP *p;
    volatile int doc = -1, pg, i, pages = 0;
    if (argc >= 3 && strcmp(argv[1], "--info") == 0) return info_mode(argv[2], argc >= 4 ? argv[3] : NULL);
    if (argc >= 3 && strcmp(argv[1], "--list") == 0) return list_mode(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "--files") == 0) return files_mode(argv[2], argv[3], argc >= 5 ? argv[4] : "");
    if (argc >= 3 && argv[1][0] != '-') return write_mode(argv[1], argv[2], argc >= 4 ? argv[3] : "");
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: zep_images FILE.pdf OUTDIR [OPTIONS]\n       zep_images FILE.pdf  (the image list as JSON)\n");
        return 2;
    }
    p = ZEP_new();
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
        put_status(p, doc < 0);
    }
    ZEP_CATCH(p) {
        put_status(p, 1);
    }
    ZEP_delete(p);
    return 0;
}
