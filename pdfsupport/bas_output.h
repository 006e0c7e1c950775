// The PDF writer: output record and buffer with its compression and
// encryption pipeline, the channel stack (file, object streams, streams kept
// in memory), indirect objects, stream objects, PDF tokens, and the end of a
// document (cross-reference table or stream, trailer, /ID).
#ifndef ZEP_PDFSUPPORT_BAS_OUTPUT_H
#define ZEP_PDFSUPPORT_BAS_OUTPUT_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_crypt.h"
#include "pdfsupport/bas_pdfversion.h"
#include "pdfsupport/bas_security.h"

struct bas_file;
struct bas_output;

typedef size_t (*bas_output_writeproc)(bas_output *out, const void *data, size_t length);

// Options of one output; filled by the caller after zep_bas_init_outctl.
struct bas_outctl {
    const char *filename;  // "-" is standard output
    bas_file *fp;          // taken over by the output
    bas_output_writeproc writeproc;
    int nowrite;
    int objlimit;
    int flush;  // 0: write out only at close
    int objstm_capacity;
    int objstm_mode;  // 0x40: cross-reference stream
    int deflate_mode;
    int pdfa;
    int pdfx;
    bas_crypt_algorithm crypt_algorithm;
    int plainmeta;
    int ef_only;
    const char *user_password;
    const char *master_password;
    int restrictions;
};

// A buffer with its deflate and encryption state.
struct bas_membuf {
    unsigned char *start;
    unsigned char *pos;
    unsigned char *end;
    int64_t grow;
    int compressing;
    int compresslevel;
    int deflate_mode;
    int stream_level;
    int level_changed;
    z_stream z;
    int z_ready;
    bas_cryptctx *cryptctx;
    int64_t cryptbuf_size;
    unsigned char *cryptbuf;
    int encrypting;
    int encrypt;
    int64_t obj_id;
    int obj_gen;
    int z_level;  // the level deflate was set up with: a reset suffices when it matches
};

enum bas_channel_kind { BAS_CHANNEL_COS = 0, BAS_CHANNEL_PLAIN = 1, BAS_CHANNEL_MEMSTREAM = 2 };

struct bas_output_channel;
struct bas_cos_buffer;

struct bas_channel_ops {
    int kind;
    void (*write)(bas_output *out, bas_output_channel *ch, const void *data, size_t length);
    void (*record_start)(bas_output *out, bas_output_channel *ch);
    void (*record_end)(bas_output *out, bas_output_channel *ch);
    void (*release)(bas_output *out, bas_output_channel *ch);
    const unsigned char *(*stream_data)(bas_output *out, bas_output_channel *ch, size_t *length);
    bas_membuf *(*buffer)(bas_output *out, bas_output_channel *ch);
};

extern const bas_channel_ops bas_cos_rtti;
extern const bas_channel_ops bas_stream_rtti;
extern const bas_channel_ops bas_memstream_rtti;

struct bas_output_channel {
    const bas_channel_ops *ops;
    // plain and memory-stream channels
    int compress;
    int encrypt_stream;
    int embedded_file;
    int saved_level;
    int64_t length_id;
    int64_t length;
    int64_t data_start;
    // memory-stream channels
    int64_t obj_id;
    int obj_gen;
    bas_membuf membuf;
    bas_output *out;
    // COS channels
    bas_cos_buffer *cos;
};

struct bas_cos_entry {
    int64_t id;
    int32_t offset;
};

struct bas_cos_buffer {
    int64_t objstm_id;
    unsigned char *start;
    size_t size;
    unsigned char *pos;
    unsigned char *end;
    bas_vtr *entries;
    bas_cos_buffer *next;
    int need_space;
};

enum bas_xr_kind { BAS_XR_FREE = 0, BAS_XR_FILE = 1, BAS_XR_OBJSTM = 2 };

struct bas_xr_entry {
    int kind;
    int64_t offset;  // file offset, or the object stream's id
    int gen;         // generation, or the index in the object stream
};

enum {
    BAS_OUT_OPEN = 1,
    BAS_OUT_NOWRITE = 2,
    BAS_OUT_OBJLIMIT = 4,
    BAS_OUT_WARNED_2GB = 8,
    BAS_OUT_WARNED_10E10 = 16
};

// Stream flags
enum {
    BAS_STREAM_COMPRESS = 1,
    BAS_STREAM_ENCRYPT = 2,
    BAS_STREAM_EMBEDDED_FILE = 4,
    BAS_STREAM_NOCRYPTFILTER = 8,
    BAS_STREAM_MEMORY = 16
};

enum { BAS_OBJSTM_XREFSTREAM = 0x40 };

struct bas_output {
    bas_core *core;
    int flags;
    bas_membuf membuf;
    int64_t total;
    int flush;
    bas_vtr *channels;
    bas_output_channel *channel;
    bas_output_channel memstream;
    int memstream_state;  // 0 never used, 1 free, 2 in use
    int compresslevel;
    int deflate_mode;
    int objstm_capacity;
    bas_cos_buffer *cos_buffers;
    int cos_flushing;
    int objstm_mode;
    bas_vtr *xref;
    bas_file *fileptr;
    char *filename;
    bas_output_writeproc writeproc;
    bas_md5_ctx digest;
    bas_bs *id1;
    bas_bs *id2;
    void *opaque;
    bas_security *cryptdata;
    int ef_only;
    int64_t encrypt_id;
    int encrypt_gen;
    int pdfa;
    int pdfx;
    int64_t last_length;           // of the last stream, for zep_bas_put_pdfstreamlength
    bas_cos_buffer *cos_overflow;  // an object stream being written directly
};

// --- output record and buffer

bas_output *zep_bas_boot_output(bas_core *core);
void zep_bas_init_outctl(bas_outctl *ctl);
void zep_bas_shutdown_outctl(bas_outctl *ctl);
int zep_bas_is_encrypting_outctl(const bas_outctl *ctl);
int zep_bas_is_encrypting(const char *pw1, const char *pw2, const char *pw3, int restrictions);
int zep_bas_open_pdffile(bas_core *core, bas_outctl *ctl);
void zep_bas_init_output(void *opaque, bas_output *out, bas_pdf_version version, bas_outctl *ctl,
                         const bas_security *cryptdata);
void zep_bas_close_output(bas_output *out, int remove);
void zep_bas_cleanup_output(bas_output *out, int keep_buffer);
// Frees everything but the record; the owner frees the record.
void zep_bas_shutdown_output(bas_output *out);

int zep_bas_output_is_open(const bas_output *out);
void *zep_bas_get_opaque(const bas_output *out);
bas_file *zep_bas_output_get_fileptr(const bas_output *out);
const bas_security *zep_bas_get_output_cryptdata(const bas_output *out);
int zep_bas_get_compresslevel(const bas_output *out);
int64_t zep_bas_tell_out(const bas_output *out);
int zep_bas_stream_not_empty(const bas_output *out);
// Output kept in memory: the buffer and its byte count; take: the bytes count
// as written and the buffer empties. BAS_E_FETCH_BUFFER_CONTENTS with a write
// procedure.
const unsigned char *zep_bas_get_stream_contents(bas_output *out, size_t *length, int take);
void zep_bas_flush_stream(bas_output *out);

void zep_bas_write(bas_output *out, const void *data, size_t length);
void zep_bas_puts(bas_output *out, const char *text);
void zep_bas_putc(bas_output *out, int byte);
// The core's formatter; more than 4095 bytes raise 1909.
void zep_bas_printf(bas_output *out, const char *fmt, ...);

void zep_bas_set_compresslevel(bas_output *out, int level);
int zep_bas_uses_aes(const bas_output *out);
void zep_bas_enable_crypt(bas_output *out);
void zep_bas_disable_crypt(bas_output *out);

void zep_bas_begin_pdfstream(bas_output *out);
void zep_bas_end_pdfstream(bas_output *out, int64_t *length);

size_t bas_writeproc_file(bas_output *out, const void *data, size_t length);

// --- channels, objects, streams and tokens

void zep_bas_channel_push_plain(bas_output *out);
void zep_bas_channel_push_cos(bas_output *out, bas_cos_buffer *buf);
void zep_bas_channel_pop(bas_output *out);

bas_cos_buffer *zep_bas_cos_newbuf(bas_output *out, size_t size);
void zep_bas_cos_deletebuf(bas_output *out, bas_cos_buffer *buf);
void zep_bas_cos_flushall(bas_output *out);

int64_t zep_bas_alloc_id(bas_output *out);
void zep_bas_mark_free(bas_output *out, int64_t id);
int64_t zep_bas_begin_obj_gen(bas_output *out, int64_t id, int gen);
int64_t zep_bas_begin_obj(bas_output *out, int64_t id);
void zep_bas_end_obj(bas_output *out);
// length_id: 0 allocates a length object, -1 means none
int64_t zep_bas_begin_stream_obj(bas_output *out, int64_t id, int gen, int64_t length_id,
                                 int flags);
void zep_bas_begin_stream_data(bas_output *out);
void zep_bas_end_stream_obj(bas_output *out, int64_t *length);
void zep_bas_put_pdfstreamlength(bas_output *out, int64_t id);

// length 0: up to the first zero byte
void zep_bas_put_pdfstring(bas_output *out, const char *bytes, size_t length);
void zep_bas_put_pdfname(bas_output *out, const char *name, size_t length);
void zep_bas_put_pdftextstring(bas_output *out, const char *utf8, size_t length);
// UTF-16BE text (with its mark) ends with a zero unit, other text with a NUL
void zep_bas_put_nativestring(bas_output *out, const char *text);
void zep_bas_put_pdffilename(bas_output *out, const char *name, size_t length);
void zep_bas_write_hex_string(bas_output *out, const unsigned char *bytes, size_t length);
void zep_bas_objref(bas_output *out, int64_t id);
void zep_bas_objref2(bas_output *out, int64_t id, int gen);
void zep_bas_name_objref(bas_output *out, const char *key, int64_t id);
void zep_bas_name_objref2(bas_output *out, const char *key, int64_t id, int gen);
void zep_bas_write_eof(bas_output *out);

// --- cross-reference, trailer and document ID

// Returns the startxref offset. info_id and prev: -1 for none.
int64_t zep_bas_write_xref_and_trailer(bas_output *out, int64_t info_id, int info_gen,
                                       int64_t root_id, int root_gen, int64_t prev);
int64_t zep_bas_make_encrypt_dict(bas_output *out, int64_t id);
void zep_bas_init_digest(bas_output *out);
void zep_bas_update_digest(bas_output *out, const void *data, size_t length);
void zep_bas_finish_digest(bas_output *out);
const bas_bs *zep_bas_get_digest(const bas_output *out);
void zep_bas_write_digest(bas_output *out);
void zep_bas_logg_hex_string(bas_core *core, const unsigned char *bytes, size_t length);

struct bas_transgroup {
    int64_t id;
    int colorspace;  // -4 gray, -5 RGB, -6 CMYK, -7 cs_id, -3 no /CS, -1/-2 no group
    int isolated;
    int knockout;
    int64_t cs_id;
};

extern const bas_keyword bas_tgroup_cs_pdfkeylist[];

void zep_bas_init_transgroup(bas_transgroup *group);
void zep_bas_write_transgroup_ref(bas_output *out, const bas_transgroup *group);
void zep_bas_write_transgroup_obj(bas_output *out, const bas_transgroup *group);
void zep_bas_write_cs_reset_gstate(bas_output *out);

struct bas_bbox_options {
    int32_t v[3];
};
void zep_bas_init_bbox_options(bas_bbox_options *opts);
int zep_bas_bbox_options_are_defaults(const bas_bbox_options *opts);

// --- header writers (versions and conformance)

void zep_bas_write_pdfversion(bas_output *out, bas_pdf_version version);
void zep_bas_write_fullversion(bas_output *out, bas_pdf_version version);
void zep_bas_write_extension_level(bas_output *out, const char *prefix, bas_pdf_version version);
int zep_bas_out_get_pdfa(const bas_output *out);
int zep_bas_out_get_pdfx(const bas_output *out);

// --- the /Encrypt dictionary of an output; returns the object id
int64_t zep_bas_write_encrypt_dict(bas_core *core, bas_output *out, const bas_security *sec,
                                   int64_t id);

#endif
