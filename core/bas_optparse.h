// Keyword tables and option lists: the settings string every configurable
// call takes, parsed against the caller's static table of options.
#ifndef ZEP_CORE_BAS_OPTPARSE_H
#define ZEP_CORE_BAS_OPTPARSE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_geom.h"

// ---------------------------------------------------------------------------
// Keyword tables

struct bas_keyword {
    const char *word;  // null ends the table
    int code;
};

enum { BAS_KEY_NOTFOUND = -1234567890 };

int zep_bas_get_keycode(const char *word, const bas_keyword *table);
int zep_bas_get_keycode_ci(const char *word, const bas_keyword *table);
const char *zep_bas_get_keyword(int code, const bas_keyword *table);
const char *zep_bas_get_int_keyword(const char *word, const bas_keyword *table);
// pairs: (from, to) ... BAS_KEY_NOTFOUND
int zep_bas_map_keycode(int code, const int *pairs);
int zep_bas_get_keymask_ci(bas_core *core, const char *optname, const char *text,
                           const bas_keyword *table);
int zep_bas_get_keycode_num(bas_core *core, const char *optname, const char *text, int flags,
                            const bas_keyword *table, int *number);

// ---------------------------------------------------------------------------
// Option definitions

enum bas_opttype {
    bas_opt_boolean = 0,
    bas_opt_string = 1,
    bas_opt_keyword = 2,
    bas_opt_integer = 3,
    bas_opt_float = 4,
    bas_opt_double = 5,
    bas_opt_scalar = 6,
    bas_opt_unichar = 7,
    bas_opt_polyline = 8,
    bas_opt_none = 9,
    bas_opt_handle_first = 10,
    bas_opt_handle_last = 30
};

enum : uint32_t {
    BAS_OPT_NONZERO = 0x1,
    BAS_OPT_NOSPACE = 0x2,
    BAS_OPT_REQUIRED = 0x4,
    BAS_OPT_ORVALUES = 0x8,
    BAS_OPT_KEYONLY = 0x10,
    BAS_OPT_DOMINATED = 0x20,
    BAS_OPT_RELATIVE = 0x40,
    BAS_OPT_SPECIAL = 0x80,
    BAS_OPT_UNSUPPORTED = 0x100,
    BAS_OPT_REQIFPREV = 0x200,
    BAS_OPT_EVEN = 0x400,
    BAS_OPT_ODD = 0x800,
    BAS_OPT_CASESENS = 0x1000,
    BAS_OPT_PERCENT = 0x2000,
    BAS_OPT_KEEPRAW = 0x4000,
    BAS_OPT_SPLITEQUAL = 0x8000,
    BAS_OPT_NAMEUTF8 = 0x10000,
    BAS_OPT_BOX = 0x20000,
    BAS_OPT_PERC100 = 0x40000,
    BAS_OPT_KEYFIRST = 0x80000,
    BAS_OPT_CLOSED = 0x100000,
    BAS_OPT_BEZIER = 0x200000,
    BAS_OPT_CIRCLE = 0x400000,
    BAS_OPT_DEPRECATED = 0x800000,
    BAS_OPT_VERSIONMASK = 0x7000000
};

// Flags of a parsed option: what the caller took over, and UTF-8 text.
enum {
    BAS_OPTV_VALUES_TAKEN = 0x1,
    BAS_OPTV_FIRST_TAKEN = 0x2,
    BAS_OPTV_RAW_TAKEN = 0x4,
    BAS_OPTV_UTF8 = 0x200  // the value began with a UTF-8 byte-order mark
};

// Flags of a parsed list.
enum {
    BAS_RESOPT_SPECIAL = 0x80,  // a special option was given
    BAS_RESOPT_UTF8 = 0x200     // every string of the list is UTF-8
};

// zep_bas_get_keycode_num: compare case-sensitively.
enum { BAS_KEY_CASESENS = 0x80 };

struct bas_optdef {
    const char *name;  // null ends the table
    bas_opttype type;
    uint32_t flags;
    int minnum;
    int maxnum;
    double minval;
    double maxval;
    const bas_keyword *keylist;
};

// One parsed option.
struct bas_option {
    int index;         // table row
    const char *name;  // the row's name; "" once released
    int flags;         // BAS_OPTV_*
    int num;
    void *val;
    char *origval;
    uint8_t *relbits;   // 256 bits
    uint8_t *percbits;  // 256 bits
};

struct bas_resopt {
    bas_core *core;
    const bas_optdef *defopt;
    int ndef;          // rows of defopt
    uint8_t *found;    // one bit per row
    char *currbuf;
    bas_option *opts;  // sorted by name after parsing
    int opts_cap;
    int numdef;
    int flags;  // 0x80 special option given, 0x200 all strings UTF-8
    int lastind;
};

// Parses optlist against table; the result is temporary memory. With raise
// 0 an error is recorded and null returned.
bas_resopt *zep_bas_parse_optionlist_ext(bas_core *core, const char *optlist,
                                         const bas_optdef *table, void *closure, int raise);
bas_resopt *zep_bas_parse_optionlist(bas_core *core, const char *optlist,
                                     const bas_optdef *table, int raise);
void zep_bas_cleanup_optionlist(bas_core *core, bas_resopt *resopt);
void zep_bas_cleanup_optstringlist(bas_core *core, char **strings, int count);
int zep_bas_skip_wspaces(const char *text);

// ---------------------------------------------------------------------------
// Queries

// Copies the values into dest of size bytes (a single-valued string option:
// its text); a dest too small for them is an internal error.
int zep_bas_get_optvalues(const char *name, bas_resopt *resopt, void *dest, size_t size, void **values);
int zep_bas_get_num_optvalues(const bas_resopt *resopt);
bool zep_bas_has_special_options(const bas_resopt *resopt);
const char *zep_bas_get_handletype(int type);
void *zep_bas_save_lastopt(bas_resopt *resopt, int what);
bool zep_bas_is_lastopt_relative(const bas_resopt *resopt, int i);
bool zep_bas_is_lastopt_percent(const bas_resopt *resopt, int i);
bool zep_bas_is_lastopt_utf8(const bas_resopt *resopt);
int zep_bas_get_opt_utf8strings(const char *name, bas_resopt *resopt, int what, char ***strings);
char *zep_bas_get_opt_utf8string(const char *name, bas_resopt *resopt, int what);
// A new copy of the option's first string (caller frees), or null.
char *zep_bas_get_opt_filename(const char *name, bas_resopt *resopt, int flags);
int zep_bas_get_boolean_bit(const char *name, bas_resopt *resopt, int *bits, int mask);

// Type name of log lines and messages ("boolean" for type 0).
const char *zep_bas_get_opttype_name(int type);

// Copy of an option list text with the values of options that carry
// passwords replaced, for log lines. Returns text itself when nothing needs
// masking, else a temporary block of the core.
const char *zep_bas_mask_optlist(bas_core *core, const char *text);
// True for an option name that carries a secret.
bool zep_bas_is_secret_optname(const char *name, size_t len);

#endif
