// Input streams: a chain of stages over a stream's data. The raw stage
// delivers the encoded bytes (from the file or from memory), each filter
// stage decodes the output of the stage below it. Callers pull decoded
// bytes with zep_imx_istr_read and release the chain with
// zep_imx_istr_close on its outermost stage.
//
// The chain is built from filter names and decode parameters that the caller
// has read from the stream dictionary (imx_filterlist), so that reading the
// dictionary and building the stages stay apart.
#ifndef ZEP_PDFIMPORT_IMX_ISTREAM_H
#define ZEP_PDFIMPORT_IMX_ISTREAM_H

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"
#include "pdfsupport/bas_fax3.h"

struct bas_cryptctx;

// The stage kinds; also the index of istr_filter_inflation_estimates.
enum imx_filter_kind : uint32_t {
    IMX_FK_RAW = 0,
    IMX_FK_ASCII85 = 1,
    IMX_FK_ASCIIHEX = 2,
    IMX_FK_CCITT = 3,
    IMX_FK_DCT = 4,
    IMX_FK_FLATE = 5,
    IMX_FK_LZW = 6,
    IMX_FK_RUNLENGTH = 7,
    IMX_FK_JPX = 8,
    IMX_FK_CONTENTS = 9
};

extern const double istr_filter_inflation_estimates[10];

enum {
    IMX_MAX_FILTERS = 10,
    IMX_PUSHBACK_SIZE = 32,
    // open flags
    IMX_ISTR_KEEP_UNSUPPORTED = 2,
    IMX_ISTR_KEEP_LAST = 4,
    IMX_ISTR_INLINE = 16,
    IMX_ISTR_DIRECT_PARMS = 32
};

struct imx_decodeparms {
    int bpc;
    int colors;
    int columns;
    int predictor;
    int early_change;
    int color_transform;  // -1: not given
    bas_fax_params fax;
};

struct imx_filterinfo {
    int last_index;  // -1: no /Filter, or its last filter is an ASCII filter
    int supported;
};

// /Filter and /DecodeParms of one stream as read from its dictionary.
struct imx_filterlist {
    int count;  // 0: no /Filter
    imx_nameid names[IMX_MAX_FILTERS];
    imx_decodeparms parms[IMX_MAX_FILTERS];
    // The stream dictionary, where the image stages read /Height and
    // /ColorSpace; type 0: none.
    imx_fileloc dict;
};

// Input read ahead by the ASCII stages; what is left at their end marker
// is pushed back to the stage below.
struct imx_inbuf {
    unsigned char b[IMX_PUSHBACK_SIZE];
    int pos;
    int len;
};

struct imx_istream;
typedef int (*imx_istr_readproc)(imx_istream *s, unsigned char *buffer, int size);
typedef void (*imx_istr_closeproc)(imx_istream *s);

struct imx_istream {
    uint32_t kind;
    imx_object *imx;
    uint64_t objnum;
    imx_istream *next;
    uint64_t raw_length;
    int64_t max_length;  // 0: unlimited
    int64_t position;
    uint32_t block_size;
    int32_t refcount;
    unsigned char *pushback;
    int32_t npushback;
    uint32_t eod;
    // the stage's state: small ones in place, Flate and LZW allocated
    union {
        struct {
            uint64_t pos;  // next raw byte: file offset, or index into mem
            int64_t remaining;
            const unsigned char *mem;  // in-memory input, else null
            // the decrypting raw stage: one block of plain bytes
            bas_cryptctx *ctx;
            unsigned char *dbuf;
            int32_t dpos, dend;
            int32_t last;  // the block in dbuf is the stream's last
        } raw;
        struct {
            unsigned char buf[4];
            int count;
            imx_inbuf in;
        } a85;
        struct {
            imx_inbuf in;
        } ahx;
        struct {
            unsigned char fill;
            int repeat;
            int literal;
        } rl;
        struct {
            imx_fileloc next_part;  // array element behind the part read; type 0: none
            int state;              // 0 reading, 1 separator, 2 line feed, 3 finished
            int separate;
            uint64_t total;  // bytes the parts gave so far
            uint64_t limit;  // where the contents are cut (IMX_CONTENTS_LIMIT)
        } contents;
        struct {
            const unsigned char *bytes;  // the caller's
            uint64_t length;
            uint64_t done;
        } splice;
        void *big;
    } u;
    imx_istr_readproc read;
    imx_istr_closeproc close;
};

// ---------------------------------------------------------------------------
// Decode parameters and filter lists

void zep_imx_dp_defaults(imx_decodeparms *dp);
// Stores one decode-parameter value (booleans as 0/1) by key name id;
// 0 when the key is not a decode parameter. A BitsPerComponent other than
// 1, 2, 4, 8 or 16 raises 4300.
int zep_imx_dp_set(imx_object *imx, imx_decodeparms *dp, imx_nameid key, int value);
// An empty list with default parameters.
void zep_imx_filterlist_init(imx_filterlist *list);
// Appends a /Filter name; an eleventh raises 4382.
void zep_imx_filterlist_add(imx_object *imx, imx_filterlist *list, imx_nameid name);

// Which filters a chain gets: see imx_filterinfo. An unsupported predictor
// stores IMX_E_ILLEGAL_PREDICTOR_FILE as the pending message.
void zep_imx_istr_filterinfo_of(imx_object *imx, const imx_filterlist *list, imx_filterinfo *info);
// The stage kind of a filter name, -1 for a name without a stage (Crypt,
// unknown filters).
int zep_imx_istr_filter_kind(imx_nameid name);

// Whether the raw data is decrypted (1 no, 2 yes; 0 raises
// IMX_E_UNKNOWN_CRYPT_FILTER). crypt_first: /Filter starts with Crypt;
// crypt_name: the /Name of its parameters, or -1. Without a security record
// nothing is decrypted.
int zep_imx_istr_crypt_mode(imx_object *imx, int is_imo, int is_xref, int crypt_first, imx_nameid crypt_name);

// ---------------------------------------------------------------------------
// Stream length

// The data scan behind a stream's "stream" keyword (the navigation code's
// zep_imx_src_skip_stream): the data length, or -1. May raise.
typedef int64_t (*imx_stream_scanner)(imx_object *imx, int64_t id, int64_t data_start);

enum : int64_t { IMX_LENGTH_MISSING = INT64_MIN };

// The length of the data of stream id starting at data_start (file input):
// a repaired length kept for id wins; a declared length (IMX_LENGTH_MISSING
// when absent or malformed) counts only when "endstream" follows it;
// otherwise the data is scanned once and the result kept for id. -1: the
// length cannot be determined.
int64_t zep_imx_istr_resolve_length(imx_object *imx, int64_t id, int64_t data_start, int64_t declared,
                                    imx_stream_scanner scan);
// True when "endstream" follows data_start + length, after an end of line.
// Both read the file: the tokenizer is positioned again afterwards.
bool zep_imx_istr_length_fits(imx_object *imx, int64_t data_start, int64_t length);

// ---------------------------------------------------------------------------
// Stages

// The empty stream: every read delivers 0.
imx_istream *zep_imx_istr_empty(imx_object *imx, uint64_t objnum);
// Raw stages: length bytes at a file offset, or in memory that outlives the
// stage.
imx_istream *zep_imx_istr_raw_file(imx_object *imx, uint64_t objnum, int64_t offset, int64_t length);
// The raw stage that decrypts length bytes at a file offset with the
// document's key for the current object: the first block is read and the
// key set up at once. AES data that is short, not whole blocks or badly
// padded gives warnings, never errors.
imx_istream *zep_imx_istr_raw_decrypt(imx_object *imx, uint64_t objnum, int64_t offset, int64_t length);
imx_istream *zep_imx_istr_raw_memory(imx_object *imx, uint64_t objnum, const unsigned char *data,
                                     size_t length);

// The filter chain over raw (which it takes over): NULL when an unsupported
// filter stops it without flag 2 (raw is released then). When building
// raises, raw is closed and the error passes on. The result's maximum output
// is 1000 times the estimate.
imx_istream *zep_imx_istr_open_chain(imx_object *imx, int flags, imx_istream *raw, const imx_filterlist *list);
// The chain alone: raw survives an error for the caller's clean-up.
imx_istream *zep_imx_istr_build_chain(imx_object *imx, int flags, imx_istream *raw, const imx_filterlist *list);

// A file stream whose data starts at data_start: the length as
// zep_imx_istr_resolve_length gives it; a length of 0 or none gives the
// empty stream whatever the filters are, else the chain over the raw stage.
imx_istream *zep_imx_istr_open_file(imx_object *imx, int flags, int64_t id, int64_t data_start, int64_t declared,
                                    const imx_filterlist *list, imx_stream_scanner scan);

// ---------------------------------------------------------------------------
// Streams opened from their dictionary (the tokenizer on its "<<")

// The filter information and the filter list with its decode parameters;
// the tokenizer is back on the dictionary. Flag 32: references in
// /DecodeParms raise 4349.
void zep_imx_istr_get_filterinfo(imx_object *imx, int flags, imx_filterinfo *info, imx_filterlist *list);
void zep_imx_istr_filterinfo(imx_object *imx, imx_filterinfo *info);
int zep_imx_istr_supported(imx_object *imx);
// The data length (-1: cannot be determined) as zep_imx_istr_resolve_length
// gives it for file objects; in-memory objects use their /Length. The
// tokenizer is back on the dictionary.
int zep_imx_istr_get_length(imx_object *imx);
// The raw stage of the stream.
imx_istream *zep_imx_istr_native(imx_object *imx);
// The decoded stream: the empty stream when its length is 0 or unknown,
// NULL when an unsupported filter stops the chain without flag 2.
imx_istream *zep_imx_istr_open(imx_object *imx, int flags);
// The same with the filter list the caller read from this dictionary with
// these flags (zep_imx_istr_get_filterinfo): it is not read again.
imx_istream *zep_imx_istr_open_listed(imx_object *imx, int flags, const imx_filterlist *list);
// The chain over an existing stage (one more reference is taken) whose
// dictionary is at location.
imx_istream *zep_imx_istr_ii_open(imx_object *imx, int flags, imx_istream *stage, const imx_fileloc *location);

// ---------------------------------------------------------------------------
// Page contents that decode past 2 GB (all parts together: an array may
// name one bomb many times) are no real page: they are cut there with
// warning 4544, so that one page costs at most that much decoding.
constexpr uint64_t IMX_CONTENTS_LIMIT = 2147483647;

// Page contents: the parts of a /Contents value at location, joined by line
// feeds. separate = 1 makes a read return -1 between two parts (the line
// feed follows it). NULL without readable contents; unsupported (optional)
// is set when a part has a filter that cannot be decoded.
imx_istream *zep_imx_istr_contents(imx_object *imx, const imx_fileloc *location, int *unsupported, int separate);
// The sum of the parts' declared /Length values.
int64_t zep_imx_istr_contents_length(imx_object *imx, const imx_fileloc *location);
// The caller's bytes (which must outlive the stage), then the contents.
imx_istream *zep_imx_istr_splice_contents(imx_object *imx, const void *bytes, size_t length,
                                          const imx_fileloc *location, int *unsupported, int separate);

int zep_imx_istr_read(imx_istream *s, void *buffer, int size);
void zep_imx_istr_unget(imx_istream *s, const void *bytes, int count);
int64_t zep_imx_istr_tell(const imx_istream *s);
void zep_imx_istr_seek(imx_istream *s, int64_t position);
void zep_imx_istr_close(imx_istream *s);

// Closes a stream when the scope ends. The close runs quietly: while an error
// unwinds, a try frame inside the close would otherwise end it.
struct imx_istream_guard {
    imx_istream *s = nullptr;
    imx_istream_guard() = default;
    explicit imx_istream_guard(imx_istream *stream) : s(stream) {}
    imx_istream_guard(const imx_istream_guard &) = delete;
    imx_istream_guard &operator=(const imx_istream_guard &) = delete;
    ~imx_istream_guard() {
        if (s) zep_bas_run_quietly(s->imx->core, [this] { zep_imx_istr_close(s); });
    }
    // hands the stream back, for a close that may raise
    imx_istream *release() {
        imx_istream *r = s;
        s = nullptr;
        return r;
    }
};
uint64_t zep_imx_istr_estimate_length(const imx_istream *s);
uint64_t zep_imx_istr_curr_id(const imx_istream *s);

// ---------------------------------------------------------------------------
// The source's reusable inflate stream

// The source's own stream when free (then marked in use), else storage set
// up as a stream of its own.
z_stream *zep_imx_src_get_zs(imx_object *imx, z_stream *storage);
// Gives a stream back: the own one is reset, any other ended.
void zep_imx_src_end_zs(imx_object *imx, z_stream *stream);
// Ends and frees the own stream (source deletion); never raises.
void zep_imx_src_free_zs(imx_object *imx);

typedef void (*imx_copy_writeproc)(void *opaque, const void *data, size_t length);
// Passes a file source's whole input to write in pieces, with an LF added
// when it does not end in a line end. 0 for a callback source or when the
// file cannot be positioned.
int zep_imx_src_callback_copy(imx_object *imx, imx_copy_writeproc write, void *opaque);

#endif
