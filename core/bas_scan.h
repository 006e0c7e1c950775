// Token scanner for PostScript-like text held in memory (CMaps, Type 1 font
// sections, calculator programs). Bad input never raises: it is logged as a
// warning and scanning goes on; callers see it as class 13 or an early 11.
#ifndef ZEP_CORE_BAS_SCAN_H
#define ZEP_CORE_BAS_SCAN_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"

// Token classes. Unreadable input is always 13, never 0, so callers that test
// for "13 or 0" work. Keyword codes of a caller's table are 14 and up; a row
// may also give one of the codes 5 to 8 or 11, and its word then reads as that
// token (a calculator's "eof" word as the end of the input).
enum {
    BAS_SCN_INT = 1,
    BAS_SCN_REAL = 2,
    BAS_SCN_STRING = 3,
    BAS_SCN_NAME = 4,
    BAS_SCN_LBRACKET = 5,
    BAS_SCN_RBRACKET = 6,
    BAS_SCN_LBRACE = 7,
    BAS_SCN_RBRACE = 8,
    BAS_SCN_DICT_OPEN = 9,
    BAS_SCN_DICT_CLOSE = 10,
    BAS_SCN_EOF = 11,
    BAS_SCN_WORD = 12,
    BAS_SCN_BAD = 13,
    BAS_SCN_KEYWORD_FIRST = 14
};

struct bas_scn {
    bas_core *core;
    const unsigned char *start;
    const unsigned char *position;
    const unsigned char *end;
    const bas_keyword *keys;  // none: every word is class 12
    int nkeys;
    size_t tokpos;  // token's start offset plus one
    int tokclass;
    int ival;  // clamped to 32 bits; numbers accumulate saturating in 64
    double rval;
    bas_bs text;
};

// The buffer must outlive the scanner, which does not copy it. Rows of the
// keyword table (nkeys of them, or up to the row with a null word) must carry
// codes as described above.
bas_scn *zep_bas_scn_new(bas_core *core, const char *buffer, size_t length, const bas_keyword *keys,
                         int nkeys);
void zep_bas_scn_delete(bas_scn *scn);
int zep_bas_scn_ntok(bas_scn *scn);
inline int zep_bas_scn_ctok(const bas_scn *scn) { return scn->tokclass; }
inline int zep_bas_scn_ival(const bas_scn *scn) { return scn->ival; }
inline double zep_bas_scn_rval(const bas_scn *scn) { return scn->rval; }
inline size_t zep_bas_scn_cpos(const bas_scn *scn) { return scn->tokpos; }
// NUL-terminated; ival gives the byte count, which may include NUL bytes.
const char *zep_bas_scn_sval(bas_scn *scn);

#endif
