/* The work the library does to extract a file's text as the extractor
 * command does at granularity glyph, counted in polls of its interrupt
 * procedure: with a period of one, the library polls once per thousand
 * tokens, objects, page instructions or decoded blocks it reads. A count of
 * work, which a busy machine does not stretch as it does processor time.
 * Prints the number of polls; the exit status is 0 whatever the document's
 * errors, 2 on a wrong call.
 * Usage: cli_work FILE */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <sys/types.h>

#include "zep.h"

static long long polls;

static int count_poll(void *opaque, int reason) {
    (void)opaque;
    (void)reason;
    ++polls;
    return 0;
}

static size_t read_file(void *opaque, void *buffer, size_t size) { return fread(buffer, 1, size, (FILE *)opaque); }

static int seek_file(void *opaque, long long offset) { return fseeko((FILE *)opaque, (off_t)offset, SEEK_SET); }

int main(int argc, char **argv) {
    ZEP *p;
    FILE *f;
    long long size;
    if (argc != 2) return 2;
    f = fopen(argv[1], "rb");
    if (!f) return 2;
    fseeko(f, 0, SEEK_END);
    size = (long long)ftello(f);
    fseeko(f, 0, SEEK_SET);
    p = ZEP_new();
    if (!p) return 2;
    ZEP_TRY(p) {
        int doc, pages, n, page, len;
        ZEP_set_option(p, "outputformat=utf8 inputcallbackperiod=1");
        doc = ZEP_open_document_interrupt(p, f, size, read_file, seek_file, count_poll, "");
        pages = doc == -1 ? 0 : (int)ZEP_opath_get_number(p, doc, "length:pages");
        for (n = 1; n <= pages; ++n) {
            page = ZEP_open_page(p, doc, n, "granularity=glyph");
            if (page == -1) continue;
            while (ZEP_get_text(p, page, &len) != NULL)
                while (ZEP_get_char_info(p, page) != NULL) {
                }
            ZEP_close_page(p, page);
        }
        if (doc != -1) ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) { fprintf(stderr, "[%d] %s\n", ZEP_get_errnum(p), ZEP_get_errmsg(p)); }
    ZEP_delete(p);
    fclose(f);
    printf("%lld\n", polls);
    return 0;
}
