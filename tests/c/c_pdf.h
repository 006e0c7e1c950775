/* Small PDFs for the C test programs. */
#ifndef ZEP_TESTS_C_PDF_H
#define ZEP_TESTS_C_PDF_H

#include <stdio.h>

/* A PDF of the given objects (numbered from 1) with correct offsets;
 * trailer_extra goes into the trailer after /Root. */
static inline size_t c_pdf_of_objects_trailer(char *out, size_t cap, const char *const *objects, int n,
                                       const char *trailer_extra) {
    long offsets[32];
    size_t len = 0;
    int i;
    len += (size_t)snprintf(out + len, cap - len, "%%PDF-1.4\n");
    for (i = 0; i < n; ++i) {
        offsets[i] = (long)len;
        len += (size_t)snprintf(out + len, cap - len, "%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
    }
    {
        long xref = (long)len;
        len += (size_t)snprintf(out + len, cap - len, "xref\n0 %d\n0000000000 65535 f\r\n", n + 1);
        for (i = 0; i < n; ++i) len += (size_t)snprintf(out + len, cap - len, "%010ld 00000 n\r\n", offsets[i]);
        len += (size_t)snprintf(out + len, cap - len,
                                "trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%ld\n%%%%EOF\n", n + 1,
                                trailer_extra, xref);
    }
    return len;
}

/* A PDF of the given objects (numbered from 1) with correct offsets. */
static inline size_t c_pdf_of_objects(char *out, size_t cap, const char *const *objects, int n) {
    return c_pdf_of_objects_trailer(out, cap, objects, n, "");
}

#endif
