// The cross-reference table: for every object number where the object
// lives. The readers that fill it (classic sections, streams, rebuild) come
// with the navigation code; the table and its queries serve the tokenizer's
// reference check and the error locations.
#ifndef ZEP_PDFIMPORT_IMX_XREF_H
#define ZEP_PDFIMPORT_IMX_XREF_H

#include <cstdint>

#include "pdfimport/imx_object.h"

struct bas_vtr;

enum imx_xref_type : int {
    IMX_XREF_NOINIT = -1,
    IMX_XREF_FREE = 0,
    IMX_XREF_FILE = 1,
    IMX_XREF_OBJSTM = 2,
    IMX_XREF_TYPE3 = 3
};

struct imx_xref_entry {
    int type;
    void *cache_item;
    int64_t mark;
    int64_t mark2;
    int64_t link;
    int64_t pos;  // file offset (type 1), next free (type 0), object stream (type 2)
    int gen;      // generation (types 0, 1), index in the object stream (type 2)
};

struct imx_xref {
    bas_vtr *entries;
    bas_vtr *trailers;
    bas_vtr *objstms;
    int revisions;
    int64_t copy_anchor;
    int is_stream;
};

// A table of size entries, all not initialised, attached to the import
// object (a previous table is deleted).
imx_xref *zep_imx_xref_new(imx_object *imx, int size);
void zep_imx_xref_delete(imx_object *imx);
int zep_imx_xref_size(imx_object *imx);
int zep_imx_xref_get_type(imx_object *imx, int64_t id, int gen);
int zep_imx_xref_get_gen(imx_object *imx, int64_t id);
int64_t zep_imx_xref_get_pos(imx_object *imx, int64_t id);
int zep_imx_xref_t2idx(imx_object *imx, int64_t id);
void zep_imx_xref_set_pos(imx_object *imx, int64_t id, int64_t offset);
int64_t zep_imx_xref_alloc_id(imx_object *imx);
// The entry itself, null when id is out of range.
imx_xref_entry *zep_imx_xref_entry(imx_object *imx, int64_t id);

#endif
