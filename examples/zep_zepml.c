/* zep_zepml: the ZEPML (the library's XML rendering) of a PDF document.
 *
 *     zep_zepml FILE.pdf > FILE.xml
 *     zep_zepml -f FILE.xml FILE.pdf
 *
 * The document is opened with zepml={}, every page goes through
 * ZEP_process_page and the trailer through ZEP_process_page(..., 0,
 * "zepml={trailer}"). Without -f the XML stays in the library's memory and
 * is taken with ZEP_get_zepml after each page; with -f the library writes
 * it to the file itself (ZEP_get_zepml would raise 1052 then).
 *
 * usage: zep_zepml [-d] [-n MAXPAGES] [-f XMLFILE] [-p PASSWORD] [-o PAGEOPTS] PDF
 *   -d          the Document element and the trailer only, text and image
 *               engines off
 *   -n N        at most N pages (default all)
 *   -f XMLFILE  the library writes the output to XMLFILE; otherwise it is
 *               taken from memory after each page and written to stdout
 *   -p PASSWORD the document's password
 *   -o OPTS     the option list of every page (granularity, zepml={...})
 * For the corpus checks and benchmarks (tests/zep_zepml_dump is this
 * program):
 *   -t          no ZEPML: the same pages' text and character records taken
 *               through ZEP_get_text and ZEP_get_char_info and dropped (the
 *               retrieval that ZEPML output adds its writing to); OPTS are
 *               then options of ZEP_open_page
 *   -i          with -t: one line per ZEP_get_image_info record on stdout,
 *               "page imageid x y width height alpha beta attributes"
 * Exit 0 when the output is complete, 2 when the document does not open,
 * 1 when an error reached the caller (the output is then cut short). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zep.h"

static void take(ZEP *p, int doc, int to_file) {
    int len = 0;
    const char *x;
    if (to_file) return;
    x = ZEP_get_zepml(p, doc, &len, "");
    if (x && len > 0) fwrite(x, 1, (size_t)len, stdout);
}

int main(int argc, char **argv) {
    int doc_only = 0, text_only = 0, images = 0, maxpages = -1, i;
    const char *xmlfile = NULL, *password = NULL, *pdf = NULL, *pageopts = "";
    char opts[8192];
    ZEP *p;
    volatile int status = 0;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-d") == 0) doc_only = 1;
        else if (strcmp(argv[i], "-t") == 0) text_only = 1;
        else if (strcmp(argv[i], "-i") == 0) images = 1;
        else if (strcmp(argv[i], "-n") == 0 && i + 1 < argc) maxpages = atoi(argv[++i]);
        else if (strcmp(argv[i], "-f") == 0 && i + 1 < argc) xmlfile = argv[++i];
        else if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) password = argv[++i];
        else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) pageopts = argv[++i];
        else pdf = argv[i];
    }
    if (!pdf) {
        fprintf(stderr, "usage: zep_zepml [-d] [-t [-i]] [-n MAXPAGES] [-f XMLFILE] [-p PASSWORD] [-o PAGEOPTS] PDF\n");
        return 2;
    }
    /* name[N]=VALUE takes the next N bytes as they are: any password passes */
    snprintf(opts, sizeof opts, "%s%s%s%s%s", text_only ? "" : "zepml={}",
             doc_only ? " engines={text=false image=false}" : "", xmlfile ? " zepmlfilename={" : "",
             xmlfile ? xmlfile : "", xmlfile ? "}" : "");
    if (password)
        snprintf(opts + strlen(opts), sizeof opts - strlen(opts), " password[%u]=%s", (unsigned)strlen(password),
                 password);
    p = ZEP_new();
    if (!p) return 1;
    ZEP_TRY(p) {
        int doc = ZEP_open_document(p, pdf, 0, opts), n, pages;
        if (doc == -1) {
            fprintf(stderr, "[%d] %s\n", ZEP_get_errnum(p), ZEP_get_errmsg(p));
            status = 2;
        } else if (text_only) {
            pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
            for (n = 1; n <= pages && (maxpages < 0 || n <= maxpages); ++n) {
                int page = ZEP_open_page(p, doc, n, pageopts), len = 0;
                const zep_image_info *im;
                if (page == -1) continue;
                while (images && (im = ZEP_get_image_info(p, page)) != NULL)
                    printf("%d %d %.4f %.4f %.4f %.4f %.4f %.4f %d\n", n, im->imageid, im->x, im->y, im->width,
                           im->height, im->alpha, im->beta, im->attributes);
                while (ZEP_get_text(p, page, &len) != NULL)
                    while (ZEP_get_char_info(p, page) != NULL) {
                    }
                ZEP_close_page(p, page);
            }
            ZEP_close_document(p, doc);
        } else {
            take(p, doc, xmlfile != NULL);
            pages = doc_only ? 0 : (int)ZEP_opath_get_number(p, doc, "length:pages");
            for (n = 1; n <= pages && (maxpages < 0 || n <= maxpages); ++n) {
                ZEP_process_page(p, doc, n, pageopts);
                take(p, doc, xmlfile != NULL);
            }
            ZEP_process_page(p, doc, 0, "zepml={trailer}");
            take(p, doc, xmlfile != NULL);
            ZEP_close_document(p, doc);
        }
    }
    ZEP_CATCH(p) {
        fprintf(stderr, "[%d] %s: %s\n", ZEP_get_errnum(p), ZEP_get_apiname(p), ZEP_get_errmsg(p));
        status = 1;
    }
    ZEP_delete(p);
    return status;
}
