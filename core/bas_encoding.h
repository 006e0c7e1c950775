// Encodings: the core's encoding stack with the nine built-in 8-bit
// encodings, loaded and generated vectors and multi-byte code pages, the
// private glyph table, byte-string conversion and the host encoding.
#ifndef ZEP_CORE_BAS_ENCODING_H
#define ZEP_CORE_BAS_ENCODING_H

#include <cstddef>
#include <cstdint>

struct bas_core;
struct bas_char_callback;

enum bas_encoding {
    bas_enc_honorlang = -8,
    bas_enc_invalid = -7,
    bas_enc_cjkcode = -6,
    bas_enc_custom = -5,
    bas_enc_glyphid = -4,
    bas_enc_unicode = -3,
    bas_enc_builtin = -2,
    bas_enc_cid = -1,
    bas_enc_winansi = 0,
    bas_enc_macroman = 1,
    bas_enc_ebcdic = 2,
    bas_enc_ebcdic_37 = 3,
    bas_enc_ebcdic_winansi = 4,
    bas_enc_pdfdoc = 5,
    bas_enc_stdenc = 6,
    bas_enc_macexpert = 7,
    bas_enc_winansi_pdf = 8
};

enum bas_encvector_flags {
    bas_ev_builtin = 0x01,
    bas_ev_file = 0x02,
    bas_ev_generated = 0x20,
    bas_ev_names_filled = 0x80,
    bas_ev_names_owned = 0x100,
    bas_ev_stdnames = 0x200,
    bas_ev_symbol = 0x400,
    bas_ev_temporary = 0x800
};

struct bas_encvector {
    char *name;
    uint16_t codes[256];
    const char *glyph_names[256];
    unsigned char name_given[256];
    unsigned char *sorted_codes;
    int sorted_count;
    int flags;
};

// One lead byte's follow page: the values of the codes lead*256 + first to
// lead*256 + 255 (256 - first entries, stored behind the record).
struct bas_mbpage {
    uint16_t *values;
    uint8_t first;
};

struct bas_mbtable {
    uint16_t lead[256];  // value of a single-byte code, 0 none, 0xFFFC lead byte
    bas_mbpage *pages[256];
};

struct bas_mbencoding {
    int codepage;
    char *name;
    void *converter;  // open host conversion descriptor (Linux), null with a table
    bas_mbtable *table;
};

enum { BAS_MB_LEAD = 0xFFFC };

// Code pages from here on are host conversions (Linux): 16777215 plus the
// stack code of their record.
enum { BAS_MB_HOST_CODEPAGE = 16777215 };

// The raise switch of the loaders is a flag word.
enum {
    BAS_ENC_RAISE = 1,   // raise the error instead of returning -7
    BAS_ENC_DOCNAME = 2  // the name comes from a document: a bare name, whose
                         // files are only searched as memfiles and in the
                         // search path, and only plain host code-set names
};

// lookup and loading; raise: BAS_ENC_* flags
int zep_bas_find_encoding(bas_core *core, const char *name, int *codepage);
int zep_bas_insert_encoding(bas_core *core, const char *name, int *codepage, int raise);
int zep_bas_get_encoding(bas_core *core, const char *name, int *codepage, int raise);
bas_encvector *zep_bas_get_encoding_vector(bas_core *core, int code);
const char *zep_bas_get_user_encoding(bas_core *core, int code, int codepage);
const char *zep_bas_get_fixed_encoding_name(int code);
const char *zep_bas_get_pdf_encoding_name(int code);
int zep_bas_get_pdf_encoding_code(bas_core *core, const char *name);
bas_mbencoding *zep_bas_get_mb_encoding(bas_core *core, int codepage);
int zep_bas_insert_encoding_vector(bas_core *core, bas_encvector *ev, bas_mbencoding *mb);
int zep_bas_get_encoding_isstdflag(bas_core *core, int code);
void zep_bas_set_encoding_glyphnames(bas_core *core, int code);
void zep_bas_set_encoding_ctrlchars(bas_core *core, int code);
void zep_bas_encoding_logg_protocol(bas_core *core, const bas_encvector *ev);
void zep_bas_delete_encodingstack(bas_core *core);
// Drops the loaded encodings; a file-name handling that names one of them
// is loaded again by its name (UTF-8 names when that fails).
void zep_bas_release_encodingstack(bas_core *core) noexcept;

// Encoding and code-page files from their logical text lines (as the
// text-file reader gives them). name: the encoding; path: for messages. The
// vector or record is pushed on success; the result is as of
// zep_bas_insert_encoding.
int zep_bas_read_encoding_lines(bas_core *core, const char *name, const char *path, char **lines,
                                int count, int raise);
int zep_bas_read_codepage_lines(bas_core *core, const char *name, int codepage, const char *path,
                                char **lines, int count, int *codepage_out, int raise);
// The same over a memory block, read by the text-file reader's rules.
int zep_bas_read_encoding_data(bas_core *core, const char *name, const char *path, const char *data,
                               size_t size, int raise);
int zep_bas_read_codepage_data(bas_core *core, const char *name, int codepage, const char *path,
                               const char *data, size_t size, int *codepage_out, int raise);

// vector life cycle
bas_encvector *zep_bas_new_encoding(bas_core *core, const char *name);
void zep_bas_init_encoding(bas_core *core, bas_encvector *ev, const char *name);
bas_encvector *zep_bas_copy_encoding(bas_core *core, const bas_encvector *src, const char *name);
void zep_bas_refresh_encoding(bas_core *core, bas_encvector *ev, const char *name);
void zep_bas_cleanup_encoding(bas_core *core, bas_encvector *ev);

// byte codes
int zep_bas_get_encoding_bytecode(bas_core *core, bas_encvector *ev, int value);
int zep_bas_transform_bytecode(bas_core *core, bas_encvector *a, bas_encvector *b, int code);
int zep_bas_is_encoding_subset(bas_core *core, bas_encvector *a, bas_encvector *b);
int bas_unicode_compare(const void *a, const void *b);
int zep_bas_get_mb_next_unicode(const bas_mbencoding *mb, const unsigned char *bytes, int *pos,
                                int length);

int zep_bas_convert_byte_string(bas_core *core, const char *encoding, int *codepage,
                                bas_char_callback *cb, const char *bytes, int length, char **result,
                                int *result_length, int flags);

// host language
int zep_bas_find_lang_encoding(bas_core *core, int *codepage);
char *zep_bas_find_lang_language(bas_core *core, char *buf);

// private glyph names
void zep_bas_new_pglyphtab(bas_core *core);
void zep_bas_delete_pglyphtab(bas_core *core);
int zep_bas_register_glyphname(bas_core *core, const char *name, int value, int force_private);
int zep_bas_privglyphname2unicode(bas_core *core, const char *name);
const char *zep_bas_glyphname2privglyphname(bas_core *core, const char *name);
const char *zep_bas_unicode2glyphname(bas_core *core, int value);
int zep_bas_glyphname2unicodelist(bas_core *core, const char *name, int *values);
int zep_bas_glyphname2unicode(bas_core *core, const char *name);
int zep_bas_glyphname2utf16(bas_core *core, const char *name, int *values);
int zep_bas_glyphname2utf32(bas_core *core, const char *name);
int zep_bas_insert_glyphname(bas_core *core, const char *name);
const char *zep_bas_insert_unicode(bas_core *core, int value);

#endif
