/* Answers of object paths for every object of one PDF file, through the
 * public interface only, as JSON lines for tools/opath_blackbox.py:
 *     zep_opath_dump [--callback] FILE
 * The first line is {"open": DOC, "errnum": N, "pages": COUNT}; then one line
 * per object N of "length:objects": its "type:", "length:", and its value
 * (numbers, names and strings as text, strings also as raw bytes in hex,
 * streams as the FNV-1a hash and length of their decoded data).
 * --callback opens the file through a read callback that returns 1 to 7
 * bytes per call. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zep.h"

struct input {
    FILE *fp;
    int cycle;
};

static size_t read_proc(void *opaque, void *buffer, size_t size) {
    struct input *in = (struct input *)opaque;
    size_t n = (size_t)(1 + in->cycle++ % 7);
    if (n > size) n = size;
    return fread(buffer, 1, n, in->fp);
}

static int seek_proc(void *opaque, long long offset) {
    struct input *in = (struct input *)opaque;
    return fseek(in->fp, (long)offset, SEEK_SET) == 0 ? 0 : -1;
}

static void put_json_text(FILE *out, const char *s, size_t n) {
    size_t i;
    fputc('"', out);
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20)
            fprintf(out, "\\u%04x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

static uint64_t fnv1a(const unsigned char *p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    size_t i;
    for (i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return h;
}

int main(int argc, char **argv) {
    int callback = argc > 2 && strcmp(argv[1], "--callback") == 0;
    const char *file = argv[argc - 1];
    struct input in = {NULL, 0};
    ZEP *p = ZEP_new();
    volatile int doc = -1, count = 0, n;
    volatile double pages = -1;
    long fsize = 0;
    if (argc < 2 || !p) return 2;
    if (callback) {
        in.fp = fopen(file, "rb");
        if (!in.fp) return 2;
        fseek(in.fp, 0, SEEK_END);
        fsize = ftell(in.fp);
        fseek(in.fp, 0, SEEK_SET);
    }
    ZEP_TRY(p) {
        if (callback) {
            doc = ZEP_open_document_callback(p, &in, fsize, read_proc, seek_proc, "");
        } else {
            doc = ZEP_open_document(p, file, 0, "");
        }
        if (doc >= 0) {
            count = (int)ZEP_opath_get_number(p, doc, "length:objects");
            pages = ZEP_opath_get_number(p, doc, "/Root/Pages/Count");
        }
    }
    ZEP_CATCH(p) {
        printf("{\"open\": -1, \"errnum\": %d, \"client\": 1}\n", ZEP_get_errnum(p));
        return 0;
    }
    printf("{\"open\": %d, \"errnum\": %d, \"pages\": %g, \"objects\": %d}\n", doc, doc < 0 ? ZEP_get_errnum(p) : 0,
           pages, count);
    for (n = 1; doc >= 0 && n < count; ++n) {
        /* a line is written whole: an error in the middle leaves none */
        char *volatile line = NULL;
        size_t size = 0;
        FILE *volatile out = open_memstream((char **)&line, &size);
        ZEP_TRY(p) {
            int type = (int)ZEP_opath_get_number(p, doc, "type:objects[%d]", n);
            double length = ZEP_opath_get_number(p, doc, "length:objects[%d]", n);
            fprintf(out, "{\"n\": %d, \"type\": %d, \"length\": %.17g", n, type, length);
            if (type == 1 || type == 2) fprintf(out, ", \"number\": %.17g", ZEP_opath_get_number(p, doc, "objects[%d]", n));
            if (type >= 2 && type <= 4) {
                const char *t = ZEP_opath_get_string(p, doc, "objects[%d]", n);
                fprintf(out, ", \"text\": ");
                put_json_text(out, t, strlen(t));
            }
            if (type == 4 || type == 7) {
                int len = 0, i;
                const char *data = ZEP_opath_get_stream(p, doc, &len, "", "objects[%d]", n);
                if (type == 4) {
                    fprintf(out, ", \"hex\": \"");
                    for (i = 0; i < len; ++i) fprintf(out, "%02x", (unsigned char)data[i]);
                    fprintf(out, "\"");
                } else {
                    fprintf(out, ", \"data_len\": %d, \"data_hash\": \"%016llx\"", len,
                            (unsigned long long)fnv1a((const unsigned char *)data, (size_t)len));
                }
            }
            fprintf(out, "}\n");
            fclose(out);
            fputs(line, stdout);
        }
        ZEP_CATCH(p) {
            fclose(out);
            printf("{\"n\": %d, \"errnum\": %d, \"errmsg\": ", n, ZEP_get_errnum(p));
            put_json_text(stdout, ZEP_get_errmsg(p), strlen(ZEP_get_errmsg(p)));
            printf("}\n");
            /* the handle refuses further work after an error: start again */
            ZEP_delete(p);
            p = ZEP_new();
            if (in.fp) fseek(in.fp, 0, SEEK_SET);
            in.cycle = 0;
            ZEP_TRY(p) {
                doc = callback ? ZEP_open_document_callback(p, &in, fsize, read_proc, seek_proc, "")
                               : ZEP_open_document(p, file, 0, "");
            }
            ZEP_CATCH(p) { doc = -1; }
        }
        free(line);
    }
    ZEP_delete(p);
    if (in.fp) fclose(in.fp);
    return 0;
}
