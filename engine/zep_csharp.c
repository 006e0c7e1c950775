/* Flat entry points for the .NET binding: each runs its function inside a
 * client try frame and turns an error into *exception = 1. Written in C so
 * that nothing but plain data lives across setjmp. The error values are
 * never ones a success could give (a document or page handle 0 is valid),
 * and a null handle gets its line on stderr and the error value. */
#include <string.h>

#include "zep.h"
#include "engine/zep_csharp.h"

/* The call in a client frame; result holds its value. */
#define ZEP_CS_FRAME(p, errval, call)                                                         \
    do {                                                                                       \
        if (!(p)) {                                                                            \
            (void)(call);                                                                      \
            return (errval);                                                                   \
        }                                                                                      \
        if (setjmp(zep_jbuf(p)->jbuf) == 0) {                                                  \
            result = (call);                                                                   \
        }                                                                                      \
        if (zep_catch(p)) {                                                                    \
            *exception = 1;                                                                    \
            result = (errval);                                                                 \
        }                                                                                      \
        return result;                                                                         \
    } while (0)

/* A refusing handle answers with the entry's error value (the function's own
 * refusal value can look like success: 1 from ZEP_process_page). */
#define ZEP_CS_CALL(p, errval, call)                                                          \
    do {                                                                                       \
        if (zep_csharp_refused(p)) {                                                           \
            (void)(call);                                                                      \
            return (errval);                                                                   \
        }                                                                                      \
        ZEP_CS_FRAME(p, errval, call);                                                         \
    } while (0)

/* For functions without a return value. The call appears twice in the text but runs once, either
   for a null handle or inside the frame. zep_catch is reached after a normal end as well as after
   a jump, so nothing may return between setjmp and zep_catch. The macro uses the name exception
   from the function around it. */
#define ZEP_CS_VOID(p, call)                                                                   \
    do {                                                                                       \
        if (!(p)) {                                                                            \
            call;                                                                              \
            return;                                                                            \
        }                                                                                      \
        if (setjmp(zep_jbuf(p)->jbuf) == 0) {                                                  \
            call;                                                                              \
        }                                                                                      \
        if (zep_catch(p)) *exception = 1;                                                      \
    } while (0)

/* No frame is possible here, because the jump buffer belongs to a handle that does not exist yet.
   A null result is the only sign of failure, and it is turned into the flag. As in the other
   entries, *exception is written only on error, so the caller must set it to 0 beforehand. */
ZEP_API ZEP *ZEP_new_csharp(int *exception) {
    ZEP *p = ZEP_new();
    if (!p) *exception = 1;
    return p;
}

ZEP_API int ZEP_open_document_csharp(int *exception, ZEP *p, const char *filename, int len,
                                     const char *optlist) {
    /* The macros store into a local named result. It is volatile because a plain local changed
       after setjmp has an indeterminate value once longjmp has come back. */
    volatile int result = -1;
    ZEP_CS_CALL(p, -1, ZEP_open_document(p, filename, len, optlist));
}

ZEP_API void ZEP_close_document_csharp(int *exception, ZEP *p, int doc) {
    ZEP_CS_VOID(p, ZEP_close_document(p, doc));
}

ZEP_API int ZEP_open_page_csharp(int *exception, ZEP *p, int doc, int pagenumber, const char *optlist) {
    volatile int result = -1;
    ZEP_CS_CALL(p, -1, ZEP_open_page(p, doc, pagenumber, optlist));
}

ZEP_API void ZEP_close_page_csharp(int *exception, ZEP *p, int page) {
    ZEP_CS_VOID(p, ZEP_close_page(p, page));
}

/* The pointer is passed on as the library returned it, without a copy. Use *len only with a
   non-null result, since nothing here sets it after an error. */
ZEP_API const char *ZEP_get_text_csharp(int *exception, ZEP *p, int page, int *len) {
    /* The volatile belongs to the pointer, not to the characters, because the pointer is what gets
       assigned after setjmp. */
    const char *volatile result = NULL;
    ZEP_CS_CALL(p, NULL, ZEP_get_text(p, page, len));
}

/* Written out instead of using the macros, because the library returns a pointer to a struct while
   the binding wants an int and a filled buffer. Returns 1 when buffer was filled and -1 when there
   was nothing to fill it with or an error occurred; only the error sets *exception. */
ZEP_API int ZEP_get_char_info_csharp(int *exception, ZEP *p, int page, zep_char_info *buffer) {
    const zep_char_info *volatile ci = NULL;
    if (!p) {
        /* Called for its message on stderr; the result is of no use without a handle. */
        ZEP_get_char_info(p, page);
        return -1;
    }
    /* The comparison stands directly in the if because C allows setjmp only in a few such places;
       storing its result in a variable first is not among them. */
    if (setjmp(zep_jbuf(p)->jbuf) == 0) ci = ZEP_get_char_info(p, page);
    if (zep_catch(p)) {
        *exception = 1;
        return -1;
    }
    /* A null pointer without an exception is an ordinary answer, so the flag stays as it was and
       buffer is left untouched. */
    if (!ci) return -1;
    /* Copied after zep_catch, when the frame is finished and no jump can cut the copy short. The
       whole struct is written, so the binding's declaration must match zep_char_info in size and
       layout. */
    memcpy(buffer, (const zep_char_info *)ci, sizeof *buffer);
    return 1;
}

/* Follows the same steps as the character info entry, with the same meaning of 1 and -1, so a loop
   over images can stop at the first value that is not 1. */
ZEP_API int ZEP_get_image_info_csharp(int *exception, ZEP *p, int page, zep_image_info *buffer) {
    const zep_image_info *volatile ii = NULL;
    if (!p) {
        ZEP_get_image_info(p, page);
        return -1;
    }
    if (setjmp(zep_jbuf(p)->jbuf) == 0) ii = ZEP_get_image_info(p, page);
    if (zep_catch(p)) {
        *exception = 1;
        return -1;
    }
    if (!ii) return -1;
    /* buffer must have room for a full zep_image_info; its size is not passed and cannot be
       checked here. */
    memcpy(buffer, (const zep_image_info *)ii, sizeof *buffer);
    return 1;
}

/* Unlike the two entries above, it is addressed by document and colour id rather than by page, so
   no open page is passed in. */
ZEP_API int ZEP_get_color_info_csharp(int *exception, ZEP *p, int doc, int colorid,
                                      const char *optlist, zep_color_info *buffer) {
    const zep_color_info *volatile ci = NULL;
    if (!p) {
        ZEP_get_color_info(p, doc, colorid, optlist);
        return -1;
    }
    if (setjmp(zep_jbuf(p)->jbuf) == 0) ci = ZEP_get_color_info(p, doc, colorid, optlist);
    if (zep_catch(p)) {
        *exception = 1;
        return -1;
    }
    if (!ci) return -1;
    memcpy(buffer, (const zep_color_info *)ci, sizeof *buffer);
    return 1;
}

/* Image data can contain zero bytes, so its end is given by *len and not by a terminating NUL. */
ZEP_API const char *ZEP_get_image_data_csharp(int *exception, ZEP *p, int doc, int *len,
                                              int imageid, const char *optlist) {
    const char *volatile result = NULL;
    ZEP_CS_CALL(p, NULL, ZEP_get_image_data(p, doc, len, imageid, optlist));
}

ZEP_API int ZEP_write_image_file_csharp(int *exception, ZEP *p, int doc, int imageid,
                                        const char *optlist) {
    volatile int result = -1;
    ZEP_CS_CALL(p, 0, ZEP_write_image_file(p, doc, imageid, optlist));
}

/* A null handle, a refusing handle and an exception all give 0; in other cases the function's own
   value is passed through. */
ZEP_API int ZEP_process_page_csharp(int *exception, ZEP *p, int doc, int pagenumber,
                                    const char *optlist) {
    volatile int result = 1;
    ZEP_CS_CALL(p, 0, ZEP_process_page(p, doc, pagenumber, optlist));
}

ZEP_API const char *ZEP_get_zepml_csharp(int *exception, ZEP *p, int doc, int *len,
                                         const char *optlist) {
    const char *volatile result = NULL;
    ZEP_CS_CALL(p, NULL, ZEP_get_zepml(p, doc, len, optlist));
}

ZEP_API double ZEP_opath_get_number_csharp(int *exception, ZEP *p, int doc, const char *path, int arg) {
    volatile double result = 0.0;
    /* The path check is part of the call expression, so it runs inside the frame, and an error
       raised by it is caught like one from the function itself. A path that fails the check never
       reaches ZEP_opath_get_number. */
    ZEP_CS_CALL(p, 0.0, zep_csharp_path_ok(p, "ZEP_opath_get_number", path)
                            ? ZEP_opath_get_number(p, doc, path, arg) : 0.0);
}

ZEP_API const char *ZEP_opath_get_string_csharp(int *exception, ZEP *p, int doc, const char *path,
                                                int arg) {
    const char *volatile result = NULL;
    ZEP_CS_CALL(p, NULL, zep_csharp_path_ok(p, "ZEP_opath_get_string", path)
                             ? ZEP_opath_get_string(p, doc, path, arg) : NULL);
}

/* The check applies to path alone; optlist goes to the function as it is. As with image data, the
   length in *len marks the end of the stream. */
ZEP_API const char *ZEP_opath_get_stream_csharp(int *exception, ZEP *p, int doc, int *len,
                                                const char *optlist, const char *path, int arg) {
    const char *volatile result = NULL;
    ZEP_CS_CALL(p, NULL, zep_csharp_path_ok(p, "ZEP_opath_get_stream", path)
                             ? ZEP_opath_get_stream(p, doc, len, optlist, path, arg) : NULL);
}

/* inputlen is passed on unchanged and outputlen is filled by the function, so the latter counts
   only when the result is not null. */
ZEP_API const char *ZEP_convert_to_unicode_csharp(int *exception, ZEP *p, const char *inputformat,
                                                  const char *input, int inputlen, int *outputlen,
                                                  const char *optlist) {
    const char *volatile result = NULL;
    ZEP_CS_CALL(p, NULL, ZEP_convert_to_unicode(p, inputformat, input, inputlen, outputlen, optlist));
}

/* data is not copied here. If optlist says copy=false, as the built-in lists do, the memory must
   stay in place as long as the memfile; a managed array pinned only for this call would not do. */
ZEP_API void ZEP_create_memfile_csharp(int *exception, ZEP *p, const char *filename, int len,
                                       const void *data, size_t size, const char *optlist) {
    ZEP_CS_VOID(p, ZEP_create_memfile(p, filename, len, data, size, optlist));
}

ZEP_API int ZEP_delete_memfile_csharp(int *exception, ZEP *p, const char *filename, int len) {
    volatile int result = -1;
    ZEP_CS_CALL(p, 0, ZEP_delete_memfile(p, filename, len));
}

ZEP_API double ZEP_info_memfile_csharp(int *exception, ZEP *p, const char *filename, int len,
                                       const char *keyword) {
    volatile double result = -1.0;
    ZEP_CS_CALL(p, 0.0, ZEP_info_memfile(p, filename, len, keyword));
}

ZEP_API void ZEP_set_option_csharp(int *exception, ZEP *p, const char *optlist) {
    ZEP_CS_VOID(p, ZEP_set_option(p, optlist));
}

/* The error getters answer also on a refusing handle. */
ZEP_API int ZEP_get_errnum_csharp(int *exception, ZEP *p) {
    /* Uses the frame without the refusal test, since the caller needs these getters to learn why a
       handle refuses. A null handle gives 0. */
    volatile int result = 0;
    ZEP_CS_FRAME(p, 0, ZEP_get_errnum(p));
}

ZEP_API const char *ZEP_get_errmsg_csharp(int *exception, ZEP *p) {
    const char *volatile result = NULL;
    ZEP_CS_FRAME(p, NULL, ZEP_get_errmsg(p));
}

ZEP_API const char *ZEP_get_apiname_csharp(int *exception, ZEP *p) {
    const char *volatile result = NULL;
    ZEP_CS_FRAME(p, NULL, ZEP_get_apiname(p));
}
