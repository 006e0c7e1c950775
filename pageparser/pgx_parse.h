// Content parser: one instruction at a time with its operands, operand
// checks by signature, colour-space tracking per save level, and inline
// images turned into in-memory streams of the PDF source.
#ifndef ZEP_PAGEPARSER_PGX_PARSE_H
#define ZEP_PAGEPARSER_PGX_PARSE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pageparser/pgx_scan.h"

// Where a value lies in the PDF source (the fields of the object access
// layer's location): kind 0 invalid, 1 file offset, 2 in an object stream,
// 3 in-memory object.
struct pgx_fileloc {
    int kind;
    int indirect;
    long number;  // object number or buffer index
    int64_t offset;
};

// The key of an inline image: the stream and the position after its BI.
struct pgx_ii_key {
    long objnum;
    uint64_t offset;
};

// What the parser needs of the PDF source; the object access layer's source
// implements it.
struct pgx_source_ops {
    // 1 with *loc when an inline image with this key was made before
    int (*ii_get_fileloc)(void *src, const pgx_ii_key *key, pgx_fileloc *loc);
    // registers it; an existing key stays
    void (*ii_register)(void *src, const pgx_ii_key *key, const pgx_fileloc *loc);
    // the source takes the bytes over (the parser no longer owns them) and
    // gives them a location of kind 3
    void (*add_imo)(void *src, bas_bs *bytes, pgx_fileloc *loc);
    // raises an error of the import block with the document and a position
    // as $1 and $2; does not return
    void (*error)(void *src, int errnum, const char *text3, const char *text4);
};

struct pgx_source {
    bas_core *core;
    void *src;
    const pgx_source_ops *ops;
};

enum { PGX_MAX_OPERANDS = 20, PGX_MAX_TRACKED_SAVE = 32 };

struct pgx_operand {
    pgx_token kind;
    int ival;
    double rval;
    bas_bs text;
    pgx_fileloc loc;
};

struct pgx_prs {
    pgx_source source;
    pgx_scn *scn;
    unsigned state;
    int64_t compat;
    uint32_t save_level;
    pgx_token tok;
    int64_t instr;
    int argc;
    int next_slot;
    uint32_t explicit_stroke;
    uint32_t explicit_fill;
    unsigned char tr_mode[PGX_MAX_TRACKED_SAVE];
    bool implicit_cs;
    bool stray_reported;  // a stray ] or >> was reported: later ones are passed over
    // for readers that use name and number operands only: arrays,
    // dictionaries and strings come back with their kind but without their
    // text (the tokens read, and so every operand count and error, stay
    // the same); inline images are read in full
    bool names_only;
    pgx_operand ops[PGX_MAX_OPERANDS];
};

pgx_prs *zep_pgx_prs_new(const pgx_source *source, const pgx_input *in, bool explicit_fill,
                         bool explicit_stroke);
// Over bytes held by the caller (they must outlive the parser).
pgx_prs *zep_pgx_prs_new_mem(const pgx_source *source, const void *bytes, size_t n);
void zep_pgx_prs_delete(pgx_prs *prs);
// Keeping a parser for another stream: recycle deletes its scanner (the
// input is closed); reuse starts it afresh over another input, which it
// takes over once the scanner is made (an error before leaves the input to
// the caller and the parser recycled).
void zep_pgx_prs_recycle(pgx_prs *prs);
void zep_pgx_prs_reuse(pgx_prs *prs, const pgx_input *in, bool explicit_fill, bool explicit_stroke);

pgx_token zep_pgx_prs_get_instr(pgx_prs *prs);

inline int zep_pgx_prs_argc(const pgx_prs *prs) { return prs->argc; }
pgx_token zep_pgx_prs_type(pgx_prs *prs, int i);
int zep_pgx_prs_ival(pgx_prs *prs, int i);
double zep_pgx_prs_rval(pgx_prs *prs, int i);
bas_bs *zep_pgx_prs_sval(pgx_prs *prs, int i);
const char *zep_pgx_prs_cptr(pgx_prs *prs, int i);
const pgx_fileloc *zep_pgx_prs_locval(pgx_prs *prs, int i);
inline pgx_scn *zep_pgx_prs_scanner(pgx_prs *prs) { return prs->scn; }

inline bool zep_pgx_prs_get_implicit_cs(const pgx_prs *prs) { return prs->implicit_cs; }
inline void zep_pgx_prs_unset_implicit_cs(pgx_prs *prs) { prs->implicit_cs = false; }
inline void zep_pgx_prs_propagate_implicit_cs(pgx_prs *prs, bool flag) {
    prs->implicit_cs = prs->implicit_cs || flag;
}
void zep_pgx_prs_set_names_only(pgx_prs *prs, bool on);
bool zep_pgx_prs_get_explicit_fill_cs(const pgx_prs *prs);
bool zep_pgx_prs_get_explicit_stroke_cs(const pgx_prs *prs);

#endif
