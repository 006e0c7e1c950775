/*
 * ZEP: content extraction from PDF documents.
 *
 * Plain C interface of libZEP_dotnet_native.so. Compiles as C99 and later
 * and as C++11 and later. The records are laid out for 64-bit (LP64)
 * targets, which the static assertions at the end of this file check.
 *
 * Handles: documents and pages are small ints (-1 when not opened); page
 * numbers count from 1 in ZEP_open_page and from 0 in object paths
 * ("pages[0]" is page 1).
 *
 * Strings the library returns belong to it. Texts converted for the caller
 * (ZEP_get_text in UTF-8 or UTF-32, ZEP_convert_to_unicode, the object-path
 * strings) live in a ring of ten per handle: use or copy one before ten
 * more are made. Records (zep_char_info, zep_image_info, zep_color_info) are
 * overwritten by the next call of the same function on the same page or
 * document.
 *
 * Errors: a failing call raises a numbered error. Inside ZEP_TRY(p) it lands
 * in ZEP_CATCH(p); without an open try block the error handler given to
 * ZEP_new2() (or the default one, which prints "fatal exception: ...") is
 * called and the process exits with status 99. After an error has reached
 * the client the handle refuses further work: only ZEP_delete(), the error
 * getters and a few utility functions still act; every other call does
 * nothing and returns its error value (-1, NULL or 0).
 *
 * Option lists: "name=value name={a list} name={key=value ...}". A value
 * holding a space or a brace goes in braces with each of its braces after a
 * backslash ("password={p\}w d}"), or takes its length in bytes after the
 * name ("password[5]=p}w d"). Every option: docs/options.md.
 */
#ifndef ZEP_H
#define ZEP_H

#include <setjmp.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZEP_API __attribute__((visibility("default")))
#else
#define ZEP_API
#endif

/* Version of this header, the same as the library's (ZEP_get_api() gives
 * the major and minor version of the library actually loaded). */
#define ZEP_MAJOR_VERSION 5
#define ZEP_MINOR_VERSION 4
#define ZEP_PATCH_VERSION 0

/* Opaque library handle. */
typedef struct zep_object_s ZEP;

/* Error handler: receives the handle and the formatted message
 * "[number] function: text". The process exits with status 99 when it
 * returns. */
typedef void (*zep_errorhandler)(ZEP *p, const char *message);

/* Callbacks of ZEP_open_document_callback(). File sizes and offsets are
 * 64-bit so that files beyond 2 GB can be read. No callback may throw or
 * longjmp out of the library, nor call any function with the handle that
 * is calling it. The read procedure returns the bytes it put
 * into buffer, at most size (fewer is allowed: the library asks again; 0
 * ends the input); the seek procedure returns 0, or -1 on failure. */
typedef size_t (*zep_readproc)(void *opaque, void *buffer, size_t size);
typedef int (*zep_seekproc)(void *opaque, long long offset);
/* Called during long operations, once every inputcallbackperiod thousand
 * ticks (see ZEP_open_document_interrupt); nonzero stops the operation.
 * reason says where the library was when it asked. */
typedef int (*zep_interruptproc)(void *opaque, int reason);

/* Client try frame: the jump buffer handed to setjmp(). */
typedef struct {
    jmp_buf jbuf;
} zep_jmpbuf;

/* One character of the current text chunk (88 bytes). */
typedef struct {
    int uv;          /* Unicode code point */
    int type;        /* 0 sole character of its glyph, 1 first of several,
                        10 further character of a glyph, 12 inserted */
    int unknown;     /* ZEP_UNKNOWN_*: 1 when the glyph has no Unicode
                        mapping, 2 when its code was read through the
                        font's base encoding, its glyph name giving none */
    int attributes;  /* ZEP_ATTR_* bits */
    double x, y;     /* position */
    double width, height;
    double alpha;    /* baseline direction, degrees */
    double beta;     /* slant of the vertical direction, degrees */
    int fontid;
    double fontsize;
    int colorid;     /* -1 without colour information */
    int textrendering;
} zep_char_info;

/* One placed image of a page (56 bytes). */
typedef struct {
    double x, y;
    double width, height;
    double alpha, beta;
    int imageid;
    int attributes;  /* ZEP_IMAGE_ATTR_* bits */
} zep_image_info;

/* A text colour (80 bytes). */
typedef struct {
    int colorspaceid; /* -1 = none */
    int patternid;    /* -1 = none */
    double components[8];
    int n;
} zep_color_info;

/* Character attributes. */
#define ZEP_ATTR_SUB 0x01
#define ZEP_ATTR_SUP 0x02
#define ZEP_ATTR_DROPCAP 0x04
#define ZEP_ATTR_SHADOW 0x08
#define ZEP_ATTR_DEHYPHENATION_PRE 0x10
#define ZEP_ATTR_DEHYPHENATION_ARTIFACT 0x20
#define ZEP_ATTR_DEHYPHENATION_POST 0x40
#define ZEP_ATTR_ARTIFACT 0x100

/* Values of zep_char_info.unknown. */
#define ZEP_UNKNOWN_NONE 0
#define ZEP_UNKNOWN_UNMAPPED 1
#define ZEP_UNKNOWN_BASE_ENCODING 2

/* Image attributes. */
#define ZEP_IMAGE_ATTR_ARTIFACT 0x100
#define ZEP_IMAGE_ATTR_ANNOTATION 0x200
#define ZEP_IMAGE_ATTR_PATTERN 0x400
#define ZEP_IMAGE_ATTR_SOFTMASK 0x800

typedef struct ZEP_function_pointers_s ZEP_function_pointers;

/* A new handle, NULL when memory runs out. One handle serves one thread at a
 * time; handles are independent of each other. */
ZEP_API ZEP *ZEP_new(void);
/* The same with an error handler for errors raised outside ZEP_TRY (NULL:
 * the default, which prints the message) and a pointer of yours that
 * ZEP_get_opaque gives back. */
ZEP_API ZEP *ZEP_new2(zep_errorhandler errorhandler, void *opaque);
/* Closes every page and document of the handle, deletes its memory files
 * and frees it; never raises. */
ZEP_API void ZEP_delete(ZEP *p);
ZEP_API void *ZEP_get_opaque(ZEP *p);
/* The table of every function, with the loaded library's major and minor
 * version; static, never freed. */
ZEP_API const ZEP_function_pointers *ZEP_get_api(void);

/* Where the library measures a string passed without a length, one that
   begins with a UTF-16 byte-order mark (FF FE or FE FF) is UTF-16 text: it
   ends at the first two NUL bytes in a row, either a NUL unit at an even
   offset or a unit whose last byte is NUL followed by one more NUL. Nothing
   after that pair is read, so end UTF-16 text with two NUL bytes. Any other
   string ends at its first NUL byte. */
/* Options of the handle, such as "outputformat=utf8 searchpath={...}
 * timeout=10"; an unknown option or a bad value raises. */
ZEP_API void ZEP_set_option(ZEP *p, const char *optlist);
ZEP_API void ZEP_set_internal_option(ZEP *p, const char *optlist);

/* Opens a memory file of that name (ZEP_create_memfile) or the file on
 * disk; len 0: filename is NUL-terminated. Returns the document handle, or
 * -1 when the document cannot be opened (missing file, no PDF, damage past
 * repair, a wrong password: 8104), the reason in the error getters; the
 * handle goes on working. A bad option list raises. */
ZEP_API int ZEP_open_document(ZEP *p, const char *filename, int len, const char *optlist);
/* The same over your read and seek procedures, called from inside the
 * library's calls until the document is closed: opaque must live that
 * long. */
ZEP_API int ZEP_open_document_callback(ZEP *p, void *opaque, long long filesize,
        zep_readproc readproc, zep_seekproc seekproc, const char *optlist);
/* The same, with a procedure called during long operations (reading the
 * file's objects, a page's content): the work ticks a counter (a token, a
 * glyph, a byte decoded) and the procedure is called once every
 * inputcallbackperiod thousand ticks, 100,000 by default, so a small file
 * may never call it. inputcallbackperiod is an option of the handle
 * (ZEP_set_option); in this call's optlist it raises 1400. Nonzero stops
 * the operation with an error raised: 1083, naming the page, once
 * ZEP_open_page has taken the page's slot (the page's content,
 * ZEP_get_text, ...), and 1085 otherwise (opening the document, object
 * paths, ZEP_open_page's search for the page). The option timeout stops
 * the same way with 1087 and 1089. */
ZEP_API int ZEP_open_document_interrupt(ZEP *p, void *opaque, long long filesize,
        zep_readproc readproc, zep_seekproc seekproc, zep_interruptproc interruptproc,
        const char *optlist);
/* Closes the document and its open pages. */
ZEP_API void ZEP_close_document(ZEP *p, int doc);

/* Opens page pagenumber (from 1) with options such as "granularity=page"
 * (the default is word) or "topdown={output}". Returns the page handle, or -1 when
 * the page's content cannot be processed, with the error kept for the
 * getters. Raises for a bad document handle (8100), a page number out of
 * range (8206), a document whose permissions forbid extraction (8204) and a
 * bad option list. */
ZEP_API int ZEP_open_page(ZEP *p, int doc, int pagenumber, const char *optlist);
ZEP_API void ZEP_close_page(ZEP *p, int page);
/* Text in the format of the option outputformat (UTF-8 by default); NULL
 * with *len 0 at the end of the page. *len counts bytes (UTF-8), 16-bit
 * units (UTF-16) or characters (UTF-32). One chunk per call, by the page's
 * granularity: a glyph (in drawing order), a word, a line, a zone or the
 * whole page (in reading order, lines and paragraphs ended by the
 * lineseparator and paraseparator, words parted by the wordseparator). At
 * granularity glyph the text is one glyph's, raw:
 * no fold, decomposition or normalization (the Unicode options are checked
 * when the document opens); an unpaired surrogate in it is delivered as the
 * unknownchar value (U+FFFD by default) while its character record keeps the
 * unit. An error while producing text ends the page's text like its end;
 * ZEP_get_errnum and ZEP_get_errmsg tell it until the next call (0 after a
 * normal end). UTF-16 text lives until the next call on the same page. */
ZEP_API const char *ZEP_get_text(ZEP *p, int page, int *len);
/* The next character of the chunk ZEP_get_text returned last; NULL when it
 * has no further one. A chunk can hold several characters (a ligature "fi"
 * gives two records, types 1 and 10): call until NULL. The record belongs to
 * the page and is overwritten by the next call. */
ZEP_API const zep_char_info *ZEP_get_char_info(ZEP *p, int page);
/* The colour behind a record's colorid ("usage=fill", the default, or
 * "usage=stroke"); belongs to the document, overwritten by the next call.
 * An id that is no colour of the document raises 8112. */
ZEP_API const zep_color_info *ZEP_get_color_info(ZEP *p, int doc, int colorid, const char *optlist);

/* Images. ZEP_get_image_info: the next image of the page, NULL at the end.
 * ZEP_get_image_data: the image as a file in memory; the bytes belong to the
 * document and live until the next image of that document is written.
 * ZEP_write_image_file: writes the file (option filename plus the format's
 * extension) and returns the format code (10 TIFF, 20 JPEG, 31 JP2, 32 JPX,
 * 33 JPEG 2000 code stream, 50 JBIG2). A failing image gives NULL or -1 with
 * the error kept for ZEP_get_errnum. */
ZEP_API const zep_image_info *ZEP_get_image_info(ZEP *p, int page);
ZEP_API const char *ZEP_get_image_data(ZEP *p, int doc, int *len, int imageid, const char *optlist);
ZEP_API int ZEP_write_image_file(ZEP *p, int doc, int imageid, const char *optlist);

/* The XML rendering (ZEPML) of a document opened with the option zepml={}
 * (and zepmlfilename={FILE} to have it written to a file; else it stays in
 * memory). ZEP_process_page writes page pagenumber (from 1) with the page
 * options of ZEP_open_page; a page that fails is written as an Exception
 * element and the call still returns 1 (it always returns 1). Page 0 writes
 * no page; the page option zepml={trailer} ends the document, which must
 * happen before ZEP_close_document (else 8604 is raised and the XML ends
 * with an Exception element); a page after the trailer raises 8602.
 * ZEP_get_zepml hands out the XML written since its last call, for output
 * in memory only (1052 when it goes to a file); the bytes belong to the
 * library until the next write. A document opened without zepml gives 8110.
 * The schema is zepml/zepml.rng, installed under share/doc/ZEP. */
ZEP_API int ZEP_process_page(ZEP *p, int doc, int pagenumber, const char *optlist);
ZEP_API const char *ZEP_get_zepml(ZEP *p, int doc, int *len, const char *optlist);

/* Object paths: path is a printf-like format ("pages[%d]/width", page
 * numbers from 0) followed by its arguments; prefixes ask about the object
 * instead of its value: "length:pages" (count), "type:/Root/Outlines" (type
 * code: 0 for a missing value), "opathid:fonts[%d]" (object id). A path to
 * a value that does not exist raises 4506 (probe with "type:" first). The
 * string and stream results live in the ring of ten; the stream's byte
 * count goes to *len. Every path: docs/objectpaths.md. */
ZEP_API double ZEP_opath_get_number(ZEP *p, int doc, const char *path, ...);
ZEP_API const char *ZEP_opath_get_string(ZEP *p, int doc, const char *path, ...);
ZEP_API const char *ZEP_opath_get_stream(ZEP *p, int doc, int *len, const char *optlist,
        const char *path, ...);

/* input of inputlen bytes in inputformat ("utf8", "utf16", "utf16le", ...)
 * converted to the option outputformat; a ring string, its length in
 * *outputlen. */
ZEP_API const char *ZEP_convert_to_unicode(ZEP *p, const char *inputformat, const char *input,
        int inputlen, int *outputlen, const char *optlist);
/* UTF-16 (unitsize 2) or UTF-32 (4) text in the machine's byte order,
 * whose code points all lie below 256, as bytes: a NUL-terminated ring
 * string. len counts bytes, not units; a last unit cut short is dropped.
 * Otherwise NULL, with the first code point >= 256 in *badcp (0 for a bad
 * unitsize or a negative len). */
ZEP_API const char *ZEP_deflate_unicode(ZEP *p, const void *text, int len, int unitsize, int *badcp);
/* The format of the text the last call handed out (ZEP_get_text, a string
 * of an object path, ZEP_convert_to_unicode, ZEP_get_zepml): 5 UTF-8,
 * 7 UTF-16, 8 UTF-16BE, 9 UTF-16LE, 10 UTF-32; 0 before any text and after
 * ZEP_get_image_data, whose data is no text. */
ZEP_API int ZEP_get_unicode_format(ZEP *p);

/* A file in memory that ZEP_open_document finds by its name. Without the
 * option copy the bytes stay yours and must live until the memory file is
 * deleted (ZEP_delete_memfile or ZEP_delete); "copy" makes the library keep
 * its own copy. Memory sizes are size_t so that large in-memory files are
 * possible. ZEP_info_memfile answers the keywords filecount, exists, size,
 * deldata, iscopy and lockcount; filecount (any filename) counts every
 * memfile of the handle, the four glyph and code lists the library keeps as
 * memfiles among them, so a new handle answers 4. ZEP_delete_memfile returns 1 (also when
 * there is no such memfile), -1 while an open document reads it. */
ZEP_API void ZEP_create_memfile(ZEP *p, const char *filename, int len, const void *data,
        size_t size, const char *optlist);
ZEP_API int ZEP_delete_memfile(ZEP *p, const char *filename, int len);
ZEP_API double ZEP_info_memfile(ZEP *p, const char *filename, int len, const char *keyword);

/* The last error: its number (0 for none), its text and the function that
 * raised or recorded it. Usable on a retired handle; the strings belong to
 * the handle. */
ZEP_API int ZEP_get_errnum(ZEP *p);
ZEP_API const char *ZEP_get_errmsg(ZEP *p);
ZEP_API const char *ZEP_get_apiname(ZEP *p);

/* Present for interface compatibility; they always raise error 8008. */
ZEP_API int ZEP_open_clone_document(ZEP *p, int doc, const char *filename, int len, const char *optlist);
ZEP_API int ZEP_draw_clone_page(ZEP *p, int doc, int pagenumber, const char *optlist);
ZEP_API int ZEP_close_clone_document(ZEP *p, int unused);
ZEP_API int ZEP_create_fontreport_document(ZEP *p, int doc, const char *filename, int len,
        const char *optlist);

/* Client exception interface: ZEP_TRY(p) { ... } ZEP_CATCH(p) { ... }.
 * Leave a try block early (return, goto, break) only after ZEP_EXIT_TRY(p):
 * the frame stays on the handle otherwise, and the next error jumps into a
 * function that has returned. After a caught error the handle is retired:
 * only ZEP_delete, ZEP_get_opaque, the error getters and the utility
 * functions still act. */
ZEP_API zep_jmpbuf *zep_jbuf(ZEP *p);
ZEP_API void zep_exit_try(ZEP *p);
ZEP_API int zep_catch(ZEP *p);
ZEP_API void zep_rethrow(ZEP *p);
ZEP_API void zep_throw(ZEP *p, const char *binding, const char *apiname, const char *message);

#define ZEP_TRY(p) if (p) { if (setjmp(zep_jbuf(p)->jbuf) == 0)
#define ZEP_CATCH(p) } if (zep_catch(p))
#define ZEP_EXIT_TRY(p) zep_exit_try(p)
#define ZEP_RETHROW(p) zep_rethrow(p)

/* The API function table (360 bytes). */
struct ZEP_function_pointers_s {
    unsigned long long sizeof_ZEP_function_pointers;
    int major;
    int minor;
    void *reserved;
    int (*ZEP_close_clone_document)(ZEP *p, int unused);
    void (*ZEP_close_document)(ZEP *p, int doc);
    void (*ZEP_close_page)(ZEP *p, int page);
    const char *(*ZEP_convert_to_unicode)(ZEP *p, const char *inputformat, const char *input,
            int inputlen, int *outputlen, const char *optlist);
    int (*ZEP_create_fontreport_document)(ZEP *p, int doc, const char *filename, int len,
            const char *optlist);
    void (*ZEP_create_memfile)(ZEP *p, const char *filename, int len, const void *data,
            size_t size, const char *optlist);
    const char *(*ZEP_deflate_unicode)(ZEP *p, const void *text, int len, int unitsize, int *badcp);
    void (*ZEP_delete)(ZEP *p);
    int (*ZEP_delete_memfile)(ZEP *p, const char *filename, int len);
    int (*ZEP_draw_clone_page)(ZEP *p, int doc, int pagenumber, const char *optlist);
    const ZEP_function_pointers *(*ZEP_get_api)(void);
    const char *(*ZEP_get_apiname)(ZEP *p);
    const zep_char_info *(*ZEP_get_char_info)(ZEP *p, int page);
    const zep_color_info *(*ZEP_get_color_info)(ZEP *p, int doc, int colorid, const char *optlist);
    const char *(*ZEP_get_errmsg)(ZEP *p);
    int (*ZEP_get_errnum)(ZEP *p);
    const char *(*ZEP_get_image_data)(ZEP *p, int doc, int *len, int imageid, const char *optlist);
    const zep_image_info *(*ZEP_get_image_info)(ZEP *p, int page);
    void *(*ZEP_get_opaque)(ZEP *p);
    const char *(*ZEP_get_text)(ZEP *p, int page, int *len);
    int (*ZEP_get_unicode_format)(ZEP *p);
    const char *(*ZEP_get_zepml)(ZEP *p, int doc, int *len, const char *optlist);
    double (*ZEP_info_memfile)(ZEP *p, const char *filename, int len, const char *keyword);
    ZEP *(*ZEP_new)(void);
    ZEP *(*ZEP_new2)(zep_errorhandler errorhandler, void *opaque);
    int (*ZEP_open_clone_document)(ZEP *p, int doc, const char *filename, int len, const char *optlist);
    int (*ZEP_open_document)(ZEP *p, const char *filename, int len, const char *optlist);
    int (*ZEP_open_document_callback)(ZEP *p, void *opaque, long long filesize,
            zep_readproc readproc, zep_seekproc seekproc, const char *optlist);
    int (*ZEP_open_document_interrupt)(ZEP *p, void *opaque, long long filesize,
            zep_readproc readproc, zep_seekproc seekproc, zep_interruptproc interruptproc,
            const char *optlist);
    int (*ZEP_open_page)(ZEP *p, int doc, int pagenumber, const char *optlist);
    double (*ZEP_opath_get_number)(ZEP *p, int doc, const char *path, ...);
    const char *(*ZEP_opath_get_stream)(ZEP *p, int doc, int *len, const char *optlist,
            const char *path, ...);
    const char *(*ZEP_opath_get_string)(ZEP *p, int doc, const char *path, ...);
    int (*ZEP_process_page)(ZEP *p, int doc, int pagenumber, const char *optlist);
    void (*ZEP_set_internal_option)(ZEP *p, const char *optlist);
    void (*ZEP_set_option)(ZEP *p, const char *optlist);
    int (*ZEP_write_image_file)(ZEP *p, int doc, int imageid, const char *optlist);
    zep_jmpbuf *(*zep_jbuf)(ZEP *p);
    void (*zep_exit_try)(ZEP *p);
    int (*zep_catch)(ZEP *p);
    void (*zep_rethrow)(ZEP *p);
    void (*zep_throw)(ZEP *p, const char *binding, const char *apiname, const char *message);
};

/*
 * Flat entry points for the .NET binding: each runs its function and catches
 * every error it raises, setting *exception to 1 (the caller clears
 * *exception before the call). After an exception, and on a handle retired
 * by an earlier one, they return:
 *   -1    ZEP_open_document_csharp, ZEP_open_page_csharp (as for a document
 *         or page that does not open);
 *   -1    the record entries ZEP_get_char_info_csharp,
 *         ZEP_get_image_info_csharp and ZEP_get_color_info_csharp, which
 *         otherwise return 1 with the record copied into buffer, or -1 when
 *         there is no further record;
 *   NULL  the entries that return text or data, and ZEP_get_errmsg_csharp
 *         and ZEP_get_apiname_csharp;
 *   0     ZEP_write_image_file_csharp, ZEP_process_page_csharp and
 *         ZEP_delete_memfile_csharp (0 is none of their results: a format
 *         code or -1; 1; 1 or -1), ZEP_get_errnum_csharp;
 *   0.0   ZEP_opath_get_number_csharp, ZEP_info_memfile_csharp.
 * ZEP_new_csharp returns NULL with *exception 1 when memory runs out.
 */
ZEP_API ZEP *ZEP_new_csharp(int *exception);
ZEP_API int ZEP_open_document_csharp(int *exception, ZEP *p, const char *filename, int len,
        const char *optlist);
ZEP_API void ZEP_close_document_csharp(int *exception, ZEP *p, int doc);
ZEP_API int ZEP_open_page_csharp(int *exception, ZEP *p, int doc, int pagenumber, const char *optlist);
ZEP_API void ZEP_close_page_csharp(int *exception, ZEP *p, int page);
ZEP_API const char *ZEP_get_text_csharp(int *exception, ZEP *p, int page, int *len);
ZEP_API int ZEP_get_char_info_csharp(int *exception, ZEP *p, int page, zep_char_info *buffer);
ZEP_API int ZEP_get_image_info_csharp(int *exception, ZEP *p, int page, zep_image_info *buffer);
ZEP_API int ZEP_get_color_info_csharp(int *exception, ZEP *p, int doc, int colorid,
        const char *optlist, zep_color_info *buffer);
ZEP_API const char *ZEP_get_image_data_csharp(int *exception, ZEP *p, int doc, int *len,
        int imageid, const char *optlist);
ZEP_API int ZEP_write_image_file_csharp(int *exception, ZEP *p, int doc, int imageid,
        const char *optlist);
ZEP_API int ZEP_process_page_csharp(int *exception, ZEP *p, int doc, int pagenumber,
        const char *optlist);
ZEP_API const char *ZEP_get_zepml_csharp(int *exception, ZEP *p, int doc, int *len,
        const char *optlist);
/* The path takes exactly one argument, an int. */
ZEP_API double ZEP_opath_get_number_csharp(int *exception, ZEP *p, int doc, const char *path, int arg);
ZEP_API const char *ZEP_opath_get_string_csharp(int *exception, ZEP *p, int doc, const char *path,
        int arg);
ZEP_API const char *ZEP_opath_get_stream_csharp(int *exception, ZEP *p, int doc, int *len,
        const char *optlist, const char *path, int arg);
ZEP_API const char *ZEP_convert_to_unicode_csharp(int *exception, ZEP *p, const char *inputformat,
        const char *input, int inputlen, int *outputlen, const char *optlist);
ZEP_API void ZEP_create_memfile_csharp(int *exception, ZEP *p, const char *filename, int len,
        const void *data, size_t size, const char *optlist);
ZEP_API int ZEP_delete_memfile_csharp(int *exception, ZEP *p, const char *filename, int len);
ZEP_API double ZEP_info_memfile_csharp(int *exception, ZEP *p, const char *filename, int len,
        const char *keyword);
ZEP_API void ZEP_set_option_csharp(int *exception, ZEP *p, const char *optlist);
ZEP_API int ZEP_get_errnum_csharp(int *exception, ZEP *p);
ZEP_API const char *ZEP_get_errmsg_csharp(int *exception, ZEP *p);
ZEP_API const char *ZEP_get_apiname_csharp(int *exception, ZEP *p);

#ifdef __cplusplus
}
#endif

/* Record layouts are part of the binary interface. */
#ifdef __cplusplus
#define ZEP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZEP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#if !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ < 201112L && !defined(__GNUC__)
#undef ZEP_STATIC_ASSERT
#define ZEP_STATIC_ASSERT(c, m)
#endif
ZEP_STATIC_ASSERT(sizeof(zep_char_info) == 88, "zep_char_info must be 88 bytes");
ZEP_STATIC_ASSERT(offsetof(zep_char_info, x) == 16, "zep_char_info.x");
ZEP_STATIC_ASSERT(offsetof(zep_char_info, fontid) == 64, "zep_char_info.fontid");
ZEP_STATIC_ASSERT(offsetof(zep_char_info, fontsize) == 72, "zep_char_info.fontsize");
ZEP_STATIC_ASSERT(offsetof(zep_char_info, textrendering) == 84, "zep_char_info.textrendering");
ZEP_STATIC_ASSERT(sizeof(zep_image_info) == 56, "zep_image_info must be 56 bytes");
ZEP_STATIC_ASSERT(offsetof(zep_image_info, imageid) == 48, "zep_image_info.imageid");
ZEP_STATIC_ASSERT(sizeof(zep_color_info) == 80, "zep_color_info must be 80 bytes");
ZEP_STATIC_ASSERT(offsetof(zep_color_info, components) == 8, "zep_color_info.components");
ZEP_STATIC_ASSERT(offsetof(zep_color_info, n) == 72, "zep_color_info.n");
ZEP_STATIC_ASSERT(sizeof(struct ZEP_function_pointers_s) == 360, "ZEP_function_pointers must be 360 bytes");
ZEP_STATIC_ASSERT(offsetof(struct ZEP_function_pointers_s, ZEP_close_clone_document) == 24,
        "first function pointer");
ZEP_STATIC_ASSERT(offsetof(struct ZEP_function_pointers_s, zep_throw) == 352, "last function pointer");

#endif /* ZEP_H */
