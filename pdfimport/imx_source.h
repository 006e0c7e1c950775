// The PDF source: input procedures (core file or application callbacks),
// the block cache, the tokenizer state and the document
// properties of one open document.
//
// Token texts live in a ring of two byte strings: the text of a token stays
// valid until the second read after it (the current and the previous token
// can be compared; anything older is overwritten).
#ifndef ZEP_PDFIMPORT_IMX_SOURCE_H
#define ZEP_PDFIMPORT_IMX_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfimport/imx_object.h"

struct bas_file;
struct bas_cryptctx;
struct bas_security;

// ---------------------------------------------------------------------------
// Locations

enum { IMX_FL_TYPEMASK = 0x0F, IMX_FL_INDIRECT = 0x10 };
enum imx_input_mode { IMX_MODE_FILE = 1, IMX_MODE_OBJSTM = 2, IMX_MODE_MEMOBJ = 3 };
// Bits of imx_source::tok_lit_cr.
enum { IMX_LIT_RAW_CR = 1, IMX_LIT_ESC_CR = 2 };

struct imx_fileloc {
    int fl_type;      // bits 0-3 type (0 invalid, 1 file, 2 object stream, 3 in-memory)
    int64_t fl_id;    // object number, or in-memory index for type 3
    int64_t fl_offs;
};

// ---------------------------------------------------------------------------
// Tokens

enum imx_token_kind : int {
    IMX_TK_INTEGER = 0,
    IMX_TK_REAL = 1,
    IMX_TK_STRING = 2,
    IMX_TK_NAME = 3,
    IMX_TK_ARRAY_BEGIN = 4,
    IMX_TK_ARRAY_END = 5,
    IMX_TK_DICT_BEGIN = 6,
    IMX_TK_DICT_END = 7,
    IMX_TK_ENDOBJ = 8,
    IMX_TK_ENDSTREAM = 9,
    IMX_TK_FALSE = 10,
    IMX_TK_NULL = 11,
    IMX_TK_OBJ = 12,
    IMX_TK_REF = 13,
    IMX_TK_STARTXREF = 14,
    IMX_TK_STREAM = 15,
    IMX_TK_TRAILER = 16,
    IMX_TK_TRUE = 17,
    IMX_TK_XREF = 18,
    IMX_TK_F = 19,
    IMX_TK_N = 20,
    IMX_TK_EOF = 21,
    IMX_TK_ILLEGAL = 22,
    IMX_TK_OTHER = 23
};

typedef int imx_nameid;

// ---------------------------------------------------------------------------
// Document properties

struct imx_doc_props {
    int access_mode;
    const char *filename;
    int64_t filesize;
    int xref_size;
    int page_count;          // the pages the tree reaches once checked, else /Count
    int page_count_checked;  // see zep_imx_page_count
    int page_count_reached;  // pages the tree is known to reach (a lower bound)
    int pdf_version;
    int64_t startxref;
    int64_t linearized_id;
    int64_t metadata_id;
    int64_t root_id;
    int64_t info_id;
    int crypt_algorithm;
    int unsupported_handler;
    int key_length;
    int permissions;
    int stream_method;
    int string_method;
    int embedded_files_only;
    int pubsec_subfilter;
    int owner_pw_empty;
    int user_pw_empty;
    int metadata_unencrypted;
    int64_t xref_stream_id;
    int repair_mode;
    int repaired;
    int header_not_at_start;
    int xfa_state;
};

// The application's callbacks (zep.h): read returns the bytes read, more
// than asked is a format error; seek 0 or -1. Neither may throw.
typedef zep_readproc imx_readproc;
typedef zep_seekproc imx_seekproc;

// File mode reads a mapped or in-memory file in place. Any other file (a
// disk file above mmiolimit, the application's callbacks) is read in
// aligned blocks. As many are held as the file has, at least
// IMX_BLOCK_MIN (1 MB) and at most IMX_BLOCK_MAX (16 MB): a file within
// the bound is read once whatever the order of the reads; in a larger one
// a miss reloads the least recently used block.
enum { IMX_BLOCK_SIZE = 65536, IMX_BLOCK_MIN = 16, IMX_BLOCK_MAX = 256 };

// A mapped file is read in place. Above IMX_MAP_RESIDENT bytes, the
// cursor covers one window of IMX_MAP_WINDOW bytes at a time, and once
// the windows read hold more than IMX_MAP_RESIDENT bytes, the pages of
// all but the current one are given back to the system: the file costs
// that much resident memory at most, not its size. A window read again
// comes back from the page cache.
enum : int64_t { IMX_MAP_WINDOW = 262144, IMX_MAP_RESIDENT = 1048576 };

struct imx_block {
    unsigned char *mem;  // IMX_BLOCK_SIZE bytes, allocated on first use
    int64_t start;       // file offset, a multiple of IMX_BLOCK_SIZE; -1 unused
    size_t len;          // bytes held; short only at the end of the input
    uint64_t used;       // the tick of its last use
};

struct imx_source {
    imx_object *imx;
    char *filename;
    imx_doc_props props;
    bas_file *file;

    // The source's procedures: read returns -1 on error.
    int64_t (*readproc)(imx_source *src, void *buffer, size_t length);
    int (*seekproc)(imx_source *src, int64_t offset);
    void (*closeproc)(imx_source *src);
    imx_readproc app_read;
    imx_seekproc app_seek;

    // One cursor for every input mode: the next byte is *rp while rp < rend;
    // its offset is base_off + (rp - base).
    const unsigned char *rp;
    const unsigned char *rend;
    const unsigned char *base;
    int64_t base_off;
    // memory modes: first byte of the slice (push-back limit)
    const unsigned char *mem_start;

    // in-place input: the whole file, when it is mapped or in memory
    const unsigned char *whole;
    int64_t whole_len;
    int in_place;
    // a mapped file above IMX_MAP_RESIDENT bytes is read a window at a
    // time: one mark per window read since the pages were last given back
    unsigned char *win_marks;
    int64_t win_count;
    imx_block blocks[IMX_BLOCK_MAX];
    int block_count;  // the blocks that may be held, from the file size
    int whole_file;   // they hold the whole file: block k lives in slot k
    int cur_block;    // the block the cursor reads from, -1 none
    uint64_t block_tick;
    // the read procedure's position is io_pos while positioned is set
    // (cleared by whoever moves the file behind the source's back)
    int positioned;
    int64_t io_pos;
    // a read of 0 bytes ended the input before its stated size: the file
    // size is where it ended (a callback's size was too large, or the file
    // was cut short while open)
    int cut_short;
    // while looking for the input's end: a failing seek ends it there
    int probing_end;

    int mode;  // imx_input_mode
    // object streams and in-memory objects (their code owns the records)
    void *objstm;
    void *memobjs;
    void *memobj;
    void *inline_map;
    // object streams being loaded, innermost last (their /Length may lie
    // in another object stream)
    int64_t cos_loading[8];
    int cos_depth;

    // current token
    int tok_kind;
    int64_t tok_pos;
    int64_t tok_ival;
    double tok_rval;
    int indirect;
    // a literal string token's line ends: IMX_LIT_RAW_CR when it holds an
    // unescaped CR, IMX_LIT_ESC_CR when an escape made a CR byte
    int tok_lit_cr;
    // prefetched token (kind IMX_TK_EOF: none); pf_ival keeps G of a reference
    int pf_kind;
    int64_t pf_pos;
    int64_t pf_ival;
    double pf_rval;
    bas_bs *pf_text;

    int lenient;
    int skipping;
    // the opening's header offset, and whether the table was rebuilt (at
    // most one rebuild per document when an object is not where it says)
    int64_t header_offset;
    int rebuilt;
    bas_bs *scratch;

    int64_t *redir;
    int64_t redir_size;
    int redir_active;
    unsigned char *excl;

    bas_bsrb *ring;

    // conformance codes: detected flag, PDF/A, /X, /VT, /VCR, /UA, /E
    int conf_detected;
    int conf[6];
    bas_bs *docid;  // first string of the trailer's /ID, or null
    // decryption (the security set-up fills them)
    bas_security *security;
    bas_cryptctx *cryptctx;
    // object numbers whose strings are never decrypted (besides /Encrypt's)
    int64_t *plain_ids;
    int nplain;
    int string_decrypt;
    unsigned char *decrypt_buf;
    size_t decrypt_cap;
    // Flate streams decrypted with the key: one that decoded, one that was
    // not Flate data from its first byte (a key that verified against /U
    // but does not fit the data)
    int key_fits;
    int key_misfits;

    int64_t curr_id;
    imx_fileloc trailer_loc;
    imx_fileloc encrypt_loc;
    int64_t encrypt_id;
    int encrypt_gen;
    int pages_id;
    // the source's own inflate stream (stream reuse code)
    void *zstream;
    int zstream_init;
    int zstream_busy;
    // positionings at an object or a location: a probe for the tests of
    // lazy readers
    int64_t positionings;
};

// ---------------------------------------------------------------------------
// Making and deleting

// A source over an opened core file (disk or memfile) and one over the
// application's callbacks, each followed by the document opening procedure
// (zep_imx_init_source, imx_nav.h). The source stays attached when the
// opening fails.
void zep_imx_src_make(imx_object *imx, bas_file *file, const char *password, int repair);
void zep_imx_src_make_callback(imx_object *imx, void *opaque, int64_t filesize, imx_readproc readproc,
                               imx_seekproc seekproc, const char *password, int repair);
// The same without the opening procedure: the source reads the bytes from
// offset 0 in file mode. For the opening procedure itself, tests and tools.
imx_source *zep_imx_src_attach_file(imx_object *imx, bas_file *file);
imx_source *zep_imx_src_attach_callback(imx_object *imx, void *opaque, int64_t filesize,
                                        imx_readproc readproc, imx_seekproc seekproc);
void zep_imx_src_delete(imx_object *imx);

imx_doc_props *zep_imx_src_get_props(imx_object *imx);
const char *zep_imx_src_fname(imx_object *imx);
bas_bs *zep_imx_src_docid(imx_object *imx);
void zep_imx_src_repaired(imx_object *imx);
void zep_imx_src_reset(imx_object *imx);
// Makes the file size the input's real end: a callback source may state
// more than its data. The last block is read; when the input ends before
// it, the blocks are read from the start up to the first short one, so that
// a search from the end starts where the data ends. Returns the size.
int64_t zep_imx_src_find_end(imx_object *imx);
// 1 once the input ended before its stated size.
int zep_imx_src_cut_short(imx_object *imx);

// ---------------------------------------------------------------------------
// Raw input (file mode)

size_t zep_imx_src_read_raw(imx_object *imx, void *buffer, size_t length);
void zep_imx_src_seek_raw(imx_object *imx, int64_t offset);
int64_t zep_imx_src_tell_raw(imx_object *imx);

// Memory input (object-stream slices, in-memory objects): the bytes
// [data + start, data + limit) are read, positions are offsets from data.
void zep_imx_src_set_memory_input(imx_object *imx, int mode, const unsigned char *data, size_t start,
                                  size_t limit);

// ---------------------------------------------------------------------------
// Tokenizer

int zep_imx_src_ntok(imx_object *imx);
int zep_imx_ntok_nodecrypt(imx_object *imx);
// zep_imx_src_ntok for a reader that never looks at a string's text (the
// repair scan): the bytes of a string are read but not kept, so that a
// stray "(" in damaged data holds no copy of the rest of the file. Its
// text reads as empty, its length as 0.
int zep_imx_src_ntok_scan(imx_object *imx);
int zep_imx_src_ntok2(imx_object *imx);

int zep_imx_src_ctok(imx_object *imx);
int zep_imx_src_ival(imx_object *imx);
int64_t zep_imx_src_off_t_val(imx_object *imx);
int zep_imx_src_ival_valid(imx_object *imx);
unsigned zep_imx_src_uival(imx_object *imx);
int zep_imx_src_ival1(imx_object *imx);
double zep_imx_src_rval(imx_object *imx);
const char *zep_imx_src_sval(imx_object *imx);
size_t zep_imx_src_sval_len(imx_object *imx);
imx_nameid zep_imx_src_nameid(imx_object *imx);
const char *zep_imx_src_sval_native(imx_object *imx, int *length);
const char *zep_imx_src_sval_utf8(imx_object *imx, int *length);
int64_t zep_imx_src_cpos(imx_object *imx);
int64_t zep_imx_src_curr_id(imx_object *imx);
int zep_imx_src_end_arr(imx_object *imx);
void zep_imx_src_enter_obj(imx_object *imx);
const char *zep_imx_src_token_name(int kind);
// Brings the tokenizer into a consistent state after an error.
void zep_imx_src_recover(imx_object *imx);
// The current token becomes a null (a reference that does not resolve).
void zep_imx_src_make_null(imx_object *imx);
void zep_imx_src_get_loc(imx_object *imx, imx_fileloc *loc);

// ---------------------------------------------------------------------------
// Decryption

struct bas_cryptctx;
struct bas_security;

// With the source on the value of the trailer's /Encrypt: records the
// object number and generation of a reference and the location of the
// dictionary reached.
void zep_imx_src_record_encrypt_location(imx_object *imx);
// Reads the trailer's /ID and the /Encrypt dictionary, checks the password and
// fills the document properties. 0 when the encryption is not supported
// (IMX_E_DOCUMENT_ENCRYPTED_UNSUPPORTED_ALGORITHM_V stored in the core, not
// raised), else 1. The password is never logged nor put into a message.
int zep_imx_src_setup_decrypt_params(imx_object *imx, const char *password);
// Sets up ctx for the current object's stream data; the number of leading
// bytes that are not cipher text (the AES initialisation vector).
size_t zep_imx_src_begin_decrypt(imx_object *imx, bas_cryptctx *ctx, const unsigned char *data, size_t length);
void zep_imx_src_disable_crypt(imx_object *imx);
void zep_imx_src_enable_crypt(imx_object *imx);
bas_security *zep_imx_src_get_cryptdata(imx_object *imx);
// Strings of object id are read as stored: cross-reference streams (their
// readers mark each one) and the /Encrypt dictionary's object. Strings read
// in object-stream or in-memory input mode are never decrypted.
void zep_imx_src_mark_plain_object(imx_object *imx, int64_t id);
int zep_imx_src_is_plain_object(imx_object *imx, int64_t id);

// ---------------------------------------------------------------------------
// Object streams

// Reads the n object numbers of the header of object stream `stream` (the
// source positioned at its dictionary; first is its /First, at least 1) and
// enters each as compressed object i of the stream
// (zep_imx_xref_add_objstm_entry). Used by the rebuild: a damaged stream is
// logged and skipped; only out of memory and interrupts pass.
void zep_imx_src_objstm_parse_objnums(imx_object *imx, int64_t stream, int n, int first);

#endif
