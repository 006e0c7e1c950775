// Content-stream scanner: tokens of page contents, forms, patterns, glyph
// procedures and byte strings, the operator table, and the skippers of
// inline-image data.
#ifndef ZEP_PAGEPARSER_PGX_SCAN_H
#define ZEP_PAGEPARSER_PGX_SCAN_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_string.h"

// Token kinds: 0-75 are rows of op_table.
typedef int pgx_token;
enum : int {
    PGX_TOK_QUOT2 = 0,
    PGX_TOK_QUOT1 = 1,
    PGX_TOK_BDC = 4,
    PGX_TOK_BI = 5,
    PGX_TOK_BX = 8,
    PGX_TOK_Do = 11,
    PGX_TOK_EI = 12,
    PGX_TOK_EX = 15,
    PGX_TOK_ID = 18,
    PGX_TOK_Q = 23,
    PGX_TOK_TJ = 30,
    PGX_TOK_Tj = 35,
    PGX_TOK_Tr = 37,
    PGX_TOK_false = 53,
    PGX_TOK_null = 63,
    PGX_TOK_q = 64,
    PGX_TOK_scn = 70,
    PGX_TOK_true = 72,
    PGX_TOK_OPCOUNT = 76,
    PGX_TOK_ILLEGAL = 76,
    PGX_TOK_INTEGER = 77,
    PGX_TOK_REAL = 78,
    PGX_TOK_STRING = 79,
    PGX_TOK_NAME = 80,
    PGX_TOK_ARRAY_BEGIN = 81,
    PGX_TOK_ARRAY_END = 82,
    PGX_TOK_DICT_BEGIN = 83,
    PGX_TOK_DICT_END = 84,
    PGX_TOK_LOCATION = 85,
    PGX_TOK_LEVEL_END = 86,
    PGX_TOK_EOF = 87
};

// Parser states (bits of an operator's legal mask).
enum : unsigned { PGX_ST_PAGE = 1, PGX_ST_TEXT = 2, PGX_ST_PATH = 4, PGX_ST_CLIP = 8 };

// Paint kinds (byte 3 of a descriptor).
enum : unsigned {
    PGX_PAINT_NONE = 0,
    PGX_PAINT_TEXT = 1,
    PGX_PAINT_FILL = 2,
    PGX_PAINT_STROKE = 3,
    PGX_PAINT_FILLSTROKE = 4,
    PGX_PAINT_SET_FILL = 5,
    PGX_PAINT_SET_STROKE = 6
};

struct pgx_opdesc {
    const char *word;  // as written in content streams
    const char *name;  // token name for logs and error PGX_E_ARG_COUNT
    uint32_t desc;     // signature | legal << 8 | new state << 16 | paint << 24
    const char *description;
};

extern const pgx_opdesc op_table[PGX_TOK_OPCOUNT];

inline unsigned zep_pgx_op_sig(pgx_token t) { return op_table[t].desc & 0xFFu; }
inline unsigned zep_pgx_op_legal(pgx_token t) { return (op_table[t].desc >> 8) & 0xFFu; }
inline unsigned zep_pgx_op_newstate(pgx_token t) { return (op_table[t].desc >> 16) & 0xFFu; }
inline unsigned zep_pgx_op_paint(pgx_token t) { return (op_table[t].desc >> 24) & 0xFFu; }

inline bool zep_pgx_isnumber(pgx_token t) { return t == PGX_TOK_INTEGER || t == PGX_TOK_REAL; }
inline bool zep_pgx_isnamstr(pgx_token t) { return t == PGX_TOK_STRING || t == PGX_TOK_NAME; }

// The pull input a scanner reads a content stream through; the object
// access layer's input stream implements it. read gives the bytes read, 0 at
// the end of the data, -1 when a contents array passes to its next stream;
// curr_id the object number of the stream being read; close releases the
// input (called once, by zep_pgx_scn_delete).
struct pgx_input {
    void *ctx;
    long (*read)(void *ctx, unsigned char *buf, size_t n);
    long (*curr_id)(void *ctx);
    void (*close)(void *ctx);
};

// long reads: each costs a pass down the filter chain
enum { PGX_SCN_BUFSIZE = 8192 };

struct pgx_scn {
    bas_core *core;
    pgx_input in;  // read is null over a byte string
    bool has_input;
    long objnum;   // current stream, -1 over a byte string
    const unsigned char *buf;
    const unsigned char *rp;
    const unsigned char *end;
    uint64_t base;      // bytes of the current stream before buf
    uint64_t tokstart;  // position of the current token's first byte
    bas_bs *copy;       // receives every byte taken from the buffer
    const unsigned char *copy_from;  // bytes from here to rp are still to be copied
    int pushback;       // one pushed-back byte, -1 none
    bool tok_pushed;
    // after PGX_E_ILLEGAL_CHAR or PGX_E_ILLEGAL_HEX_CHAR: skip to white space
    // or a delimiter
    bool resync;
    pgx_token tok;
    int ival;
    double rval;
    bas_bs text;
    bas_bs *replay;     // bytes read again after an inline image fell back
    bool at_eof;        // the input reported its end
    // strings are passed over without keeping their bytes, and reals keep
    // their integer part only (the tokens and their errors stay the same);
    // for readers that use no string operand and no real's value
    bool discard_values;
    unsigned char area[PGX_SCN_BUFSIZE];
};

pgx_scn *zep_pgx_scn_new(bas_core *core, const pgx_input *in);
pgx_scn *zep_pgx_scn_new_buf(bas_core *core, const bas_bs *bytes);
// Over plain bytes, which must outlive the scanner.
pgx_scn *zep_pgx_scn_new_mem(bas_core *core, const void *bytes, size_t n);
// A scanner made by zep_pgx_scn_new_mem, started again over other bytes as
// if new; its text buffer is kept for reuse.
void zep_pgx_scn_reset_mem(pgx_scn *scn, const void *bytes, size_t n);
void zep_pgx_scn_delete(pgx_scn *scn);

pgx_token zep_pgx_scn_ntok(pgx_scn *scn);
inline pgx_token zep_pgx_scn_ctok(const pgx_scn *scn) { return scn->tok; }
inline int zep_pgx_scn_ival(const pgx_scn *scn) { return scn->ival; }
inline double zep_pgx_scn_rval(const pgx_scn *scn) { return scn->rval; }
inline bas_bs *zep_pgx_scn_sval(pgx_scn *scn) { return &scn->text; }
// The next pgx_scn_ntok returns the current token again.
inline void zep_pgx_scn_push_token(pgx_scn *scn) { scn->tok_pushed = true; }

namespace zep_bas_detail {
int pgx_scn_fill(pgx_scn *scn);
void pgx_scn_copy_flush(pgx_scn *scn);
}

// The next byte (0-255), or -1 at the end of the data.
inline int zep_pgx_scn_getc(pgx_scn *scn) {
    if (scn->pushback < 0 && scn->rp < scn->end) [[likely]]
        return *scn->rp++;
    return zep_bas_detail::pgx_scn_fill(scn);
}
// Only one byte can be pushed back; a second is dropped.
inline void zep_pgx_scn_ungetc(pgx_scn *scn, int c) {
    if (c >= 0 && scn->pushback < 0) scn->pushback = c;
}

// Copying goes by spans of the buffer: a target is complete once copying
// stops (setbuf with none).
void zep_pgx_scn_setbuf(pgx_scn *scn, bas_bs *target);
void zep_pgx_scn_setbuf_peek(pgx_scn *scn, bas_bs *target);

struct pgx_scn_loc {
    long objnum;
    uint64_t position;
};
// Bytes taken from the current stream, pushed-back byte excluded.
uint64_t zep_pgx_scn_position(const pgx_scn *scn);
void zep_pgx_scn_getloc(const pgx_scn *scn, pgx_scn_loc *out);

[[noreturn]] void zep_pgx_scn_error(pgx_scn *scn, int errnum, const char *detail, const char *extra);
void zep_pgx_scn_warning(pgx_scn *scn, int errnum, const char *detail, const char *extra);

pgx_token zep_pgx_scn_str2token(const char *word);
// The operator row of a word of that length, or null.
const pgx_opdesc *zep_pgx_scn_token_lookup(const char *word, size_t length);

// Inline-image data.
void zep_pgx_scn_skipimg_find_data_bin(pgx_scn *scn);
void zep_pgx_scn_skipimg_find_data_ascii(pgx_scn *scn);
// Reads up to count bytes; returns how many the data still had.
uint64_t zep_pgx_scn_skipimg_known_length(pgx_scn *scn, uint64_t count);
void zep_pgx_scn_skipimg_ASCII85(pgx_scn *scn);
void zep_pgx_scn_skipimg_DCT(pgx_scn *scn);
void zep_pgx_scn_skipimg_RunLength(pgx_scn *scn);
// Finds the EI that ends the data. *ei_at (null: not wanted) receives the
// copy's length before the EI last matched, or without a copy the position
// before it.
void zep_pgx_scn_skipimg_find_EI(pgx_scn *scn, size_t *ei_at);
// Makes the scanner read bytes again, from the offset on, before its input
// continues; the scanner takes the string over. position is the stream
// position of the first byte read again.
void zep_pgx_scn_replay(pgx_scn *scn, bas_bs *bytes, size_t from, uint64_t position);
// True with *n when all bytes still to come are known (a byte string, or an
// input that has reported its end).
bool zep_pgx_scn_remaining(const pgx_scn *scn, uint64_t *n);

#endif
