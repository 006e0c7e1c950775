// The object copier: values, indirect objects with their streams and, in
// mode 2, everything they refer to, written through the PDF writer; the
// page-tree writer and page insertion into the cached page tree.
#ifndef ZEP_PDFIMPORT_IMX_COPY_H
#define ZEP_PDFIMPORT_IMX_COPY_H

#include <cstdint>

#include "pdfimport/imx_object.h"
#include "pdfsupport/bas_output.h"

struct imx_istream;
struct imx_page;

// Copy modes: how references are written.
enum imx_copy_mode : int {
    IMX_COPY_SAME = 0,   // "n g R" unchanged
    IMX_COPY_MAPID = 1,  // the registered mapping procedure's number
    IMX_COPY_MARK = 2    // the object's mark; unmarked objects are queued
};

// Copy flags of zep_imx_copy_obj.
enum : int {
    IMX_COPY_BLANK = 1,       // a blank before a number, keyword or reference
    IMX_COPY_STREAMDICT = 2,  // /Length held back, dictionary left open before "stream"
    IMX_COPY_EF_ONLY = 4,     // /DecodeParms moved to the end of the dictionary
    IMX_COPY_NOTYPE = 8       // /Type dropped
};

// Nesting of arrays and dictionaries deeper than this is a format error.
enum { IMX_COPY_MAX_DEPTH = 1000 };

void zep_imx_copy_obj(bas_output *out, imx_object *imx, int mode, int flags);
void zep_imx_copy_ref(bas_output *out, imx_object *imx, int64_t id, int gen, int mode);
// The current token is the key of an entry.
void zep_imx_copy_pair(bas_output *out, imx_object *imx, int mode);
// The current token is the first key (or ">>") of a dictionary whose "<<"
// was written; -1 when no "stream" follows, else the stream length.
int64_t zep_imx_copy_pairs(bas_output *out, imx_object *imx, int mode, int flags);
// The source is on the first token of object id; 1 object, 2 stream.
int zep_imx_copy_indir_obj(bas_output *out, imx_object *imx, int64_t id, int mode);
// The source is on the stream's "<<"; the dictionary's entries are written.
void zep_imx_copy_stream(bas_output *out, imx_object *imx);
int zep_imx_copy_next_obj(bas_output *out, imx_object *imx);
void zep_imx_copy_stream1(bas_output *out, imx_istream *in);
void zep_imx_write_pages_node(imx_object *imx, const imx_page *node, bas_output *out, int mode);
int64_t zep_imx_insert_page(imx_object *imx, int64_t page_id, int after);

// Copies the whole document in mode 2 from its catalog and /Info into an
// output opened by the caller, with the cross-reference and trailer; the
// number of objects copied.
int64_t zep_imx_copy_document(bas_output *out, imx_object *imx);

// The cache write procedure of page-tree nodes.
void zep_imx_pages_write_proc(imx_object *imx, void *item, void *out, int mode);

#endif
