/* Every answer that depends on the order in which pages are read, through
 * the public interface, as text lines to compare byte for byte between two
 * builds:
 *     zep_order_dump [--doc-options LIST] [--first N] FILE
 * Page N (default 1) is read first, then every other page in order; per
 * glyph its text (hex), character record (font id, colour id, position,
 * size) and colour; after page N the names of the fonts it used; at the end
 * the document's fonts and colour spaces, the object ids of the resources
 * of every kind, and every page's lists of them.
 * An error ends the output with its number: the handle then refuses work. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zep.h"

static void put_text(const char *s) {
    putchar('"');
    for (; s && *s; ++s)
        if (*s == '"' || *s == '\\' || (unsigned char)*s < 0x20 || (unsigned char)*s >= 0x80)
            printf("\\x%02x", (unsigned char)*s);
        else
            putchar(*s);
    putchar('"');
}

static int seen_cap, *seen;

static void note_font(int id) {
    if (id < 0 || id >= seen_cap) return;
    seen[id] = 1;
}

static void read_page(ZEP *p, int doc, int pageno) {
    int page = ZEP_open_page(p, doc, pageno, "granularity=glyph");
    printf("page %d: %d\n", pageno, page);
    if (page < 0) {
        printf("  errnum %d\n", ZEP_get_errnum(p));
        return;
    }
    for (;;) {
        int len = 0;
        const char *t = ZEP_get_text(p, page, &len);
        if (!t) break;
        const zep_char_info *ci = ZEP_get_char_info(p, page);
        putchar(' ');
        for (int i = 0; i < len; ++i) printf("%02x", (unsigned char)t[i]);
        for (; ci; ci = ZEP_get_char_info(p, page)) {
            printf(" [%d %d %d %x %.3f %.3f %.3f %.3f %.2f %.2f f%d %.3f c%d %d]", ci->uv, ci->type, ci->unknown,
                   ci->attributes, ci->x, ci->y, ci->width, ci->height, ci->alpha, ci->beta, ci->fontid,
                   ci->fontsize, ci->colorid, ci->textrendering);
            note_font(ci->fontid);
            if (ci->colorid >= 0) {
                const zep_color_info *c = ZEP_get_color_info(p, doc, ci->colorid, "");
                if (c) {
                    printf("{%d %d", c->colorspaceid, c->patternid);
                    for (int i = 0; i < c->n && i < 8; ++i) printf(" %.4f", c->components[i]);
                    putchar('}');
                }
            }
        }
        putchar('\n');
    }
    printf("  end %d\n", ZEP_get_errnum(p));
    ZEP_close_page(p, page);
}

static void put_fonts_seen(ZEP *p, int doc) {
    for (int id = 0; id < seen_cap; ++id)
        if (seen[id]) {
            printf("font %d: %g ", id, ZEP_opath_get_number(p, doc, "objectid:fonts[%d]", id));
            put_text(ZEP_opath_get_string(p, doc, "fonts[%d]/name", id));
            putchar('\n');
        }
}

static void put_resources(ZEP *p, int doc, int pages) {
    int nf = (int)ZEP_opath_get_number(p, doc, "length:fonts");
    printf("fonts %d\n", nf);
    for (int i = 0; i < nf; ++i) {
        printf(" %d %g ", i, ZEP_opath_get_number(p, doc, "objectid:fonts[%d]", i));
        put_text(ZEP_opath_get_string(p, doc, "fonts[%d]/name", i));
        putchar(' ');
        put_text(ZEP_opath_get_string(p, doc, "fonts[%d]/type", i));
        putchar('\n');
    }
    int nc = (int)ZEP_opath_get_number(p, doc, "length:colorspaces");
    printf("colorspaces %d\n", nc);
    for (int i = 0; i < nc; ++i) {
        printf(" %d ", i);
        put_text(ZEP_opath_get_string(p, doc, "colorspaces[%d]/name", i));
        printf(" %g %g\n", ZEP_opath_get_number(p, doc, "colorspaces[%d]/components", i),
               ZEP_opath_get_number(p, doc, "colorspaces[%d]/alternateonly", i));
    }
    static const char *const kinds[] = {"fonts", "colorspaces", "images", "extgstates", "patterns", "shadings",
                                        "templates", "properties"};
    for (size_t k = 0; k < sizeof kinds / sizeof *kinds; ++k) {
        int n = (int)ZEP_opath_get_number(p, doc, "length:%s", kinds[k]);
        printf("%s %d:", kinds[k], n);
        // a device colour space has no object to ask for
        for (int i = 0; i < n && k != 1; ++i)
            printf(" %g", ZEP_opath_get_number(p, doc, "objectid:%s[%d]", kinds[k], i));
        putchar('\n');
    }
    for (int pg = 0; pg < pages; ++pg) {
        printf("pages[%d]", pg);
        for (size_t k = 0; k < sizeof kinds / sizeof *kinds; ++k) {
            int n = (int)ZEP_opath_get_number(p, doc, "length:pages[%d]/%s", pg, kinds[k]);
            printf(" %s:", kinds[k]);
            for (int i = 0; i < n; ++i)
                printf(" %g", ZEP_opath_get_number(p, doc, "objectid:pages[%d]/%s[%d]", pg, kinds[k], i));
        }
        putchar('\n');
    }
}

int main(int argc, char **argv) {
    const char *docopts = "";
    int first = 1;
    int a = 1;
    for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
        if (strcmp(argv[a], "--doc-options") == 0)
            docopts = argv[a + 1];
        else if (strcmp(argv[a], "--first") == 0)
            first = atoi(argv[a + 1]);
        else
            break;
    }
    if (a + 1 != argc) {
        fprintf(stderr, "usage: zep_order_dump [--doc-options LIST] [--first N] FILE\n");
        return 2;
    }
    ZEP *p = ZEP_new();
    if (!p) return 1;
    seen_cap = 1 << 16;
    seen = calloc((size_t)seen_cap, sizeof *seen);
    if (!seen) return 1;
    volatile int doc = -1;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, argv[a], 0, docopts);
        int pages = doc < 0 ? 0 : (int)ZEP_opath_get_number(p, doc, "length:pages");
        printf("open %d errnum %d pages %d\n", doc, doc < 0 ? ZEP_get_errnum(p) : 0, pages);
        if (doc >= 0 && pages > 0) {
            if (first < 1 || first > pages) first = 1;
            read_page(p, doc, first);
            put_fonts_seen(p, doc);
            for (int pg = 1; pg <= pages; ++pg)
                if (pg != first) read_page(p, doc, pg);
            put_resources(p, doc, pages);
        }
        if (doc >= 0) ZEP_close_document(p, doc);
    }
    ZEP_CATCH(p) {
        printf("error %d\n", ZEP_get_errnum(p));
    }
    free(seen);
    ZEP_delete(p);
    return 0;
}
