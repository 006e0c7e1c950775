/* Document pseudo objects of one PDF file through the public interface, as
 * one JSON object for tools/docpso_blackbox.py:
 *     zep_docpso_dump FILE
 * {"errnum": N, "pages": COUNT, "linearized": B, "encrypt": TEXT,
 *  "page": [[width, height, rotate, label], ...],
 *  "bookmarks": [[level, destpage, title], ...],
 *  "fields": [[fullname, type, FT, Ff, V, parent, widget, object], ...],
 *  "signaturefields": [[fullname, sigtype], ...],
 *  "dests": [[key, destpage], ...]}
 * or, for the restricted-mode rows of the same script, each path asked on its
 * own with the open options given:
 *     zep_docpso_dump --probe OPTIONS FILE PATH...
 * {"errnum": N, "opathmode": M, "probe": [[path, type, "text" or null,
 * errnum], ...]}, each path on a handle of its own; a path written
 * "stream:PATH" is read as a stream (its length as text). */
#include <stdio.h>
#include <string.h>

#include "zep.h"

static void put_json_text(const char *s);

/* A string or name below a path as JSON text, null for any other type. */
static void put_text_or_null(ZEP *p, int doc, const char *fmt, int i) {
    char path[64];
    int t;
    snprintf(path, sizeof path, fmt, i);
    t = (int)ZEP_opath_get_number(p, doc, "type:%s", path);
    if (t == 3 || t == 4)
        put_json_text(ZEP_opath_get_string(p, doc, "%s", path));
    else
        printf("null");
}

static void put_json_text(const char *s) {
    size_t i, n = strlen(s);
    putchar('"');
    for (i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c < 0x20)
            printf("\\u%04x", c);
        else
            putchar(c);
    }
    putchar('"');
}

/* One path on a handle of its own (an error that reached the client ends
 * the handle's work): its type, its text and the error it raised. */
static void probe_path(const char *options, const char *file, const char *path) {
    ZEP *p = ZEP_new();
    volatile int t = -1, err = 0, doc = -1;
    const char *volatile text = NULL;
    char buf[32];
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, file, 0, options);
        if (doc < 0) {
            err = ZEP_get_errnum(p);
        } else if (strncmp(path, "stream:", 7) == 0) {
            int n = 0;
            t = (int)ZEP_opath_get_number(p, doc, "type:%s", path + 7);
            if (ZEP_opath_get_stream(p, doc, &n, "", "%s", path + 7)) {
                snprintf(buf, sizeof buf, "%d", n);
                text = buf;
            }
        } else {
            /* a prefixed path is its own type: a count */
            t = strchr(path, ':') ? 2 : (int)ZEP_opath_get_number(p, doc, "type:%s", path);
            if (t >= 1 && t <= 4) text = ZEP_opath_get_string(p, doc, "%s", path);
        }
    }
    ZEP_CATCH(p) { err = ZEP_get_errnum(p); }
    printf("[");
    put_json_text(path);
    printf(", %d, ", t);
    if (text)
        put_json_text(text);
    else
        printf("null");
    printf(", %d]", err);
    ZEP_delete(p);
}

static int probe(int argc, char **argv) {
    ZEP *p = ZEP_new();
    volatile int doc = -1, err = 0;
    volatile double mode = -1;
    int i;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[3], 0, argv[2]);
        if (doc >= 0) mode = ZEP_opath_get_number(p, doc, "opathmode");
        else err = ZEP_get_errnum(p);
    }
    ZEP_CATCH(p) { err = ZEP_get_errnum(p); }
    ZEP_delete(p);
    printf("{\"errnum\": %d, \"opathmode\": %g, \"probe\": [", err, mode);
    if (doc >= 0)
        for (i = 4; i < argc; ++i) {
            if (i > 4) printf(", ");
            probe_path(argv[2], argv[3], argv[i]);
        }
    printf("]}\n");
    return 0;
}

int main(int argc, char **argv) {
    ZEP *p;
    volatile int doc = -1, i, pages = 0, marks = 0, n = 0;
    if (argc > 3 && strcmp(argv[1], "--probe") == 0) return probe(argc, argv);
    if (argc < 2) return 2;
    p = ZEP_new();
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[1], 0, "");
        if (doc >= 0) {
            pages = (int)ZEP_opath_get_number(p, doc, "length:pages");
            printf("{\"errnum\": 0, \"pages\": %d, \"linearized\": %g, \"encrypt\": ", pages,
                   ZEP_opath_get_number(p, doc, "linearized"));
            put_json_text(ZEP_opath_get_string(p, doc, "encrypt/description"));
            printf(", \"page\": [");
            for (i = 0; i < pages; ++i) {
                printf("%s[%g, %g, %g, ", i ? ", " : "", ZEP_opath_get_number(p, doc, "pages[%d]/width", i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/height", i),
                       ZEP_opath_get_number(p, doc, "pages[%d]/Rotate", i));
                put_json_text(ZEP_opath_get_string(p, doc, "pages[%d]/label", i));
                putchar(']');
            }
            marks = (int)ZEP_opath_get_number(p, doc, "length:bookmarks");
            printf("], \"bookmarks\": [");
            for (i = 0; i < marks; ++i) {
                printf("%s[%g, %g, ", i ? ", " : "", ZEP_opath_get_number(p, doc, "bookmarks[%d]/level", i),
                       ZEP_opath_get_number(p, doc, "bookmarks[%d]/destpage", i));
                if ((int)ZEP_opath_get_number(p, doc, "type:bookmarks[%d]/Title", i) == 4)
                    put_json_text(ZEP_opath_get_string(p, doc, "bookmarks[%d]/Title", i));
                else
                    printf("null");
                putchar(']');
            }
            n = (int)ZEP_opath_get_number(p, doc, "length:fields");
            printf("], \"fields\": [");
            for (i = 0; i < n; ++i) {
                printf("%s[", i ? ", " : "");
                put_json_text(ZEP_opath_get_string(p, doc, "fields[%d]/fullname", i));
                printf(", ");
                put_json_text(ZEP_opath_get_string(p, doc, "fields[%d]/type", i));
                printf(", ");
                put_text_or_null(p, doc, "fields[%d]/FT", i);
                printf(", %g, ", ZEP_opath_get_number(p, doc, "fields[%d]/Ff", i));
                put_text_or_null(p, doc, "fields[%d]/V", i);
                printf(", %g, %d, %g]", ZEP_opath_get_number(p, doc, "fields[%d]/parent", i),
                       (int)ZEP_opath_get_number(p, doc, "type:fields[%d]/Rect", i) == 5,
                       ZEP_opath_get_number(p, doc, "objectid:fields[%d]", i));
            }
            n = (int)ZEP_opath_get_number(p, doc, "length:signaturefields");
            printf("], \"signaturefields\": [");
            for (i = 0; i < n; ++i) {
                printf("%s[", i ? ", " : "");
                put_json_text(ZEP_opath_get_string(p, doc, "signaturefields[%d]/fullname", i));
                printf(", ");
                put_json_text(ZEP_opath_get_string(p, doc, "signaturefields[%d]/sigtype", i));
                putchar(']');
            }
            n = (int)ZEP_opath_get_number(p, doc, "length:names/Dests");
            printf("], \"dests\": [");
            for (i = 0; i < n; ++i) {
                printf("%s[", i ? ", " : "");
                put_text_or_null(p, doc, "names/Dests[%d].key", i);
                printf(", %g]", ZEP_opath_get_number(p, doc, "names/Dests[%d]/destpage", i));
            }
            printf("]}\n");
        } else {
            printf("{\"errnum\": %d}\n", ZEP_get_errnum(p));
        }
    }
    ZEP_CATCH(p) {
        printf("{\"errnum\": %d, \"errmsg\": ", ZEP_get_errnum(p));
        put_json_text(ZEP_get_errmsg(p));
        printf("}\n");
    }
    ZEP_delete(p);
    return 0;
}
