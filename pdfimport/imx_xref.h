// The cross-reference table: for every object number where the object
// lives, read from the classic sections of the file. The table serves the
// tokenizer's reference check, positioning and the error locations; its
// entries also carry the object cache slots.
//
// The entries' memory follows the objects the file describes, not /Size:
// numbers below the size that no section mentioned read as not initialised.
#ifndef ZEP_PDFIMPORT_IMX_XREF_H
#define ZEP_PDFIMPORT_IMX_XREF_H

#include <cstdint>

#include "pdfimport/imx_object.h"

struct bas_vtr;
struct imx_doc_props;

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

// PDF 1.7 Annex C: the highest object number a reader must accept.
enum { IMX_MAX_OBJNUM = 8388607, IMX_MAX_XREF_SIZE = IMX_MAX_OBJNUM + 1 };

// Entries live in chunks of IMX_XREF_CHUNK, made when an entry in them is
// first written: a file that describes few objects under a large /Size, or
// far apart, costs memory for what it describes.
enum { IMX_XREF_CHUNK = 64 };

struct imx_xref {
    imx_xref_entry **chunks;  // chunk c: entries c * IMX_XREF_CHUNK ...; null until written
    int nchunks;              // slots of chunks
    bas_vtr *trailers;  // section positions while a reader runs
    bas_vtr *objstms;
    int revisions;
    int64_t copy_anchor;
    int is_stream;
    // the reset list of the cache slots; count -1 once it overflowed
    int reset_list[1000];
    int64_t reset_count;
    int size;  // number of object slots (/Size, adjusted)
};

// A table of size slots, all not initialised, attached to the import
// object (a previous table is deleted). size is at most IMX_MAX_XREF_SIZE.
imx_xref *zep_imx_xref_new(imx_object *imx, int size);
// Grows the number of slots (entries stay not initialised).
void zep_imx_xref_grow(imx_object *imx, int size);
// Reads the chain of sections (classic tables, cross-reference streams,
// hybrids) from startxref (relative to the header offset) and returns the
// adjusted size. stream_id is the object number of the cross-reference
// stream startxref points to, -1 for a classic table. mode 1 turns the
// off-by-one and size heuristics into warnings, mode 2 into errors.
int zep_imx_xref_read(imx_object *imx, int64_t header, int64_t startxref, int size, int64_t stream_id,
                      int mode);
int zep_imx_xref_revisions(imx_object *imx);
int zep_imx_xref_is_stream(imx_object *imx);
int64_t zep_imx_xref_cosid(imx_object *imx, int64_t id);
void zep_imx_xref_logg_xref(imx_object *imx);
void zep_imx_xref_delete(imx_object *imx);
// Empties the table (size 0, revisions 0); cached items go through their
// delete procedure first. The stream flag stays.
void zep_imx_xref_clear(imx_object *imx);
// Rebuilds the table by scanning the file from the header offset: the chosen
// trailer's location goes to trailer_loc, the table's size to
// props->xref_size. IMX_E_TRAILER_FOUND_FILE when no trailer is found; a
// damaged object is logged and passed over.
void zep_imx_xref_rebuild(imx_object *imx, int64_t header, imx_fileloc *trailer_loc, imx_doc_props *props,
                          const char *filename, const char *password);
// The decoded length of every stream object below the table's size, under
// its object number (imx->stm_lengths); -1 for objects that are no stream.
void zep_imx_init_stm_lengths(imx_object *imx);
int zep_imx_xref_size(imx_object *imx);
// Entries held in memory (chunks made times their size).
int64_t zep_imx_xref_allocated(imx_object *imx);
int zep_imx_xref_get_type(imx_object *imx, int64_t id, int gen);
int zep_imx_xref_get_gen(imx_object *imx, int64_t id);
int64_t zep_imx_xref_get_pos(imx_object *imx, int64_t id);
int zep_imx_xref_t2idx(imx_object *imx, int64_t id);
void zep_imx_xref_set_pos(imx_object *imx, int64_t id, int64_t offset);
int64_t zep_imx_xref_alloc_id(imx_object *imx);
// Records object id as compressed object index of object stream cos_id
// (the rebuild): the entry becomes type 2 whatever it held, the table grows
// to id + 1. Numbers above IMX_MAX_OBJNUM and 0 are skipped as bogus.
void zep_imx_xref_add_objstm_entry(imx_object *imx, int64_t cos_id, int64_t id, int index);
// The entry itself (created not initialised when needed), null when id is
// out of range.
imx_xref_entry *zep_imx_xref_entry(imx_object *imx, int64_t id);

#endif
