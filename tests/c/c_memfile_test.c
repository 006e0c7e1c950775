/* Memfiles through the public header. */
#include <stdio.h>
#include <string.h>

#include "zep.h"
#include "tests/c/c_check.h"

/* Takes one memfile through its life and then tries bad arguments. After each expected exception
   CHECK_RAISES leaves a fresh handle in p, so later steps cannot rely on files created before it. */
static void test_create_info_delete(void) {
    static const char pdf[] = "%PDF-1.7\n%%EOF\n";
    ZEP *p = ZEP_new();
    double size = 0, count = 0, exists = 0;
    int deleted = 0;
    /* The count is taken first as a baseline, because a new handle already holds the built-in
       lists; the check below expects one more. */
    CHECK_RAISES(p, {
        count = ZEP_info_memfile(p, NULL, 0, "filecount");
        ZEP_create_memfile(p, "doc.pdf", 0, pdf, sizeof pdf - 1, "");
        size = ZEP_info_memfile(p, "doc.pdf", 0, "size");
    }, 0, NULL);
    /* 15 bytes: 9 for the header line and 6 for the end marker, without the string's terminating
       zero. */
    CHECK(size == (double)(sizeof pdf - 1));
    CHECK(ZEP_info_memfile(p, NULL, 0, "filecount") == count + 1);
    /* the length selects the name's bytes */
    CHECK(ZEP_info_memfile(p, "doc.pdfXYZ", 7, "exists") == 1);
    CHECK_RAISES(p, ZEP_create_memfile(p, "doc.pdf", 0, pdf, 3, ""), 1060,
                 "Couldn't create virtual file 'doc.pdf' (name already exists)");
    /* The same name is accepted now, which shows that memfiles belong to their handle. */
    CHECK_RAISES(p, ZEP_create_memfile(p, "doc.pdf", 0, pdf, 3, ""), 0, NULL);  /* a fresh handle */
    CHECK_RAISES(p, deleted = ZEP_delete_memfile(p, "doc.pdf", 0), 0, NULL);
    CHECK(deleted == 1);
    /* Asking whether a deleted name exists answers 0 and raises nothing. */
    CHECK_RAISES(p, exists = ZEP_info_memfile(p, "doc.pdf", 0, "exists"), 0, NULL);
    CHECK(exists == 0);
    CHECK_RAISES(p, ZEP_create_memfile(p, "x", 0, NULL, 0, ""), 1260, "No data supplied (data = NULL)");
    /* The name is a single character, so the length has to be refused before 40000 bytes are read
       from it. */
    CHECK_RAISES(p, ZEP_create_memfile(p, "x", 40000, pdf, 1, ""), 1117, NULL);
    CHECK_RAISES(p, ZEP_info_memfile(p, "x", 0, "colour"), 1110,
                 "String parameter 'keyword' has bad value 'colour'");
    ZEP_delete(p);
}

/* Expects a new handle to hold exactly these four lists, with their sizes in bytes; changing,
   adding or dropping a built-in list means updating the table and the count. */
static void test_builtin_lists(void) {
    static const struct {
        const char *name;
        double size;
    } lists[] = {{"__arabicxt__builtin__.gl", 2953},
                 {"__tex__builtin__.gl", 2654},
                 {"__wingdings_byte__builtin__.cl", 109},
                 {"__wingdings_gid__builtin__.cl", 127}};
    ZEP *p = ZEP_new();
    size_t i;
    CHECK(ZEP_info_memfile(p, NULL, 0, "filecount") == 4);
    for (i = 0; i < sizeof lists / sizeof lists[0]; ++i) {
        CHECK(ZEP_info_memfile(p, lists[i].name, 0, "size") == lists[i].size);
        /* The lists are used in place, not copied into the handle. */
        CHECK(ZEP_info_memfile(p, lists[i].name, 0, "iscopy") == 0);
    }
    /* static data: deleting it frees nothing */
    CHECK(ZEP_delete_memfile(p, "__tex__builtin__.gl", 0) == 1);
    ZEP_delete(p);
}

int main(void) {
    test_create_info_delete();
    test_builtin_lists();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
