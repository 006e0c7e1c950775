// CMaps: the per-handle stack of loaded CMaps, the predefined CMaps and
// their character collections, the CMap file parser, ToUnicode maps, code
// lists, lookups from codes to CIDs and from CIDs (or codes) to Unicode.
//
// Tables are sorted after parsing, so lookups are binary searches whatever
// order the file listed its entries in; on overlap the later definition
// wins. CMaps parsed from document data carry their document as owner: name
// lookups never find them, and they go with their document.
#ifndef ZEP_FONTS_FNT_CMAP_H
#define ZEP_FONTS_FNT_CMAP_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"

// CMap kinds (passed to loading and parsing)
enum fnt_cmapkind : int32_t { fnt_code2cid = 0, fnt_cid2unicode = 1, fnt_code2unicode = 2 };

inline constexpr int32_t FNT_CMAP_LIGFLAGS = 1048;  // Adobe corporate use, private use, ligatures
// UTF-16 units of one mapping: the stated bound of a ToUnicode destination
// (512 bytes, the most a PDF string of a CMap may hold; longer ones are cut
// with warning 7107)
inline constexpr int32_t FNT_CMAP_UVMAX = 256;
inline constexpr const char *FNT_CMAP_UVMAX_TEXT = "256";
inline constexpr int FNT_CMAP_MAXDEPTH = 16;        // usecmap nesting

struct fnt_cmap_code {  // one code of 1 to 4 bytes (big-endian value)
    uint32_t code;
    uint16_t cid;
};
struct fnt_cmap_range {  // codes first..last give cid, cid + 1, ...
    uint32_t first;
    uint32_t last;
    uint16_t cid;
};
struct fnt_cmap_upair {  // one UTF-16 unit of a code's (or CID's) sequence
    uint32_t code;
    uint16_t unit;
};
// A Unicode mapping while parsing (one bfchar, or a whole bfrange kept as a
// range); its units lie in pending_units. Flattened into pairs at the end.
struct fnt_cmap_udef {
    uint32_t first;
    uint32_t last;
    uint32_t order;
    uint32_t at;      // first unit in pending_units
    uint16_t count;
    uint16_t how;     // FNT_CMAP_UDEF_* flags
};
inline constexpr uint16_t FNT_CMAP_UDEF_STEP = 1;     // the last unit advances along the range
inline constexpr uint16_t FNT_CMAP_UDEF_RESOLVE = 2;  // each value goes through the ligature tables

template <class T>
struct fnt_cmap_tab {
    T *p;
    uint32_t capacity;
    uint32_t count;
};

struct fnt_cmap {
    char *name;
    int32_t charcoll;     // 1 Japan1 .. 5 KR, 6 Identity, 7 Unknown; 0
    int32_t supplement;
    int32_t highest_cid;
    int32_t vertical;
    int32_t ligflags;
    char *usecmap_name;
    const unsigned char *usecmap_data;  // borrowed
    uint64_t usecmap_length;
    int32_t parent;
    fnt_cmap_tab<fnt_cmap_code> codes[4];    // by code length 1 to 4
    fnt_cmap_tab<fnt_cmap_range> ranges[4];  // by code length 1 to 4
    fnt_cmap_tab<fnt_cmap_range> notdefs[4];  // every code of a range gives its one CID
    int32_t only_length;  // 1..4: no parent, and every code table is of that length; else 0
    int32_t shares_unicode;
    fnt_cmap_tab<fnt_cmap_upair> single_uni;  // from bfchar and code lists
    fnt_cmap_tab<fnt_cmap_upair> range_uni;   // from bfrange
    // The Unicode lookup's answer by code - direct_first, built from the two
    // pair tables when their codes lie dense; shared along with them.
    fnt_cmap_tab<uint32_t> direct_uni;
    uint32_t direct_first;
    int32_t enum_parent_done;
    int32_t enum_phase;
    uint32_t enum_index;
    uint32_t enum_offset;
    int32_t kind;        // fnt_cmapkind; -1 for a free slot of the stack
    const void *owner;   // the document whose data it came from; null for resources
    fnt_cmap_tab<fnt_cmap_udef> pending_single;  // while parsing
    fnt_cmap_tab<fnt_cmap_udef> pending_range;
    fnt_cmap_tab<uint16_t> pending_units;
    uint32_t pending_order;
    int32_t pending_capped;
};

struct fnt_cmapstack {
    bas_core *core;
    fnt_cmap *cmaps;
    int32_t capacity;
    int32_t count;
    // names of resource CMaps being parsed, to refuse usecmap loops
    const char *loading[FNT_CMAP_MAXDEPTH];
    int32_t depth;
};

// One row of the predefined table.
struct fnt_cmapinfo {
    const char *name;
    int32_t charcoll;
    int32_t codekind;  // 0 bytes, 2 UTF-16 units, 4 UTF-32 units
    int32_t minversion;
    int16_t supplements[4];
    int32_t vertical;
};

extern const bas_keyword fnt_cmaptype_keylist[];
extern const bas_keyword fnt_charcoll_keylist[];
extern const bas_keyword fnt_ucs2cmap_keylist[];
extern const bas_keyword fnt_cphcmap_keylist[];
extern const bas_keyword fnt_cpvcmap_keylist[];
inline constexpr int FNT_PREDEFINED_CMAPS = 65;
extern const fnt_cmapinfo fnt_predefined_cmaps[FNT_PREDEFINED_CMAPS];
inline constexpr int FNT_ADOBE_CMAPNAMES = 10;
extern const char *const fnt_adobe_cmapnames[FNT_ADOBE_CMAPNAMES];

// ---------------------------------------------------------------------------
// Stack and loading

fnt_cmapstack *zep_fnt_new_cmapstack(bas_core *core);
void zep_fnt_delete_cmapstack(fnt_cmapstack *stack);
// Never raises; frees what the record owns and nulls it.
void zep_fnt_cleanup_cmap(bas_core *core, fnt_cmap *cmap);
// A record under construction, cleaned up unless it was handed on.
using fnt_cmap_owner = bas_owner<fnt_cmap, zep_fnt_cleanup_cmap>;
// A fresh record (kind, name copied, vertical flag from the name).
void zep_fnt_init_cmap(bas_core *core, fnt_cmap *cmap, const char *name, int kind);

// Loads a CMap resource by a name that may come from a document: only the 65
// predefined names and the ten Adobe-* names are taken (else
// FNT_E_PREDEFINED_CMAP_UNKNOWN), and the bare name is searched in resource
// mode. Returns the index or -1 with the message set.
int zep_fnt_load_cmap(fnt_cmapstack *stack, const char *name, int kind);
// Stands in for a predefined CMap whose file cannot be read: a CMap of the
// name's code space ranges, every code giving CID 0, so that codes keep
// their lengths (owner as for embedded CMaps). -1 for a name without ranges.
int zep_fnt_load_codespace_cmap(fnt_cmapstack *stack, const char *name, const void *owner);
// The code space ranges of a predefined CMap ("<lo> <hi> ..."), or null.
const char *zep_fnt_get_codespace(const char *name);
// Whole CMap file (NUL-terminated, freed by the caller) or null with the
// message set.
char *zep_fnt_read_cmapfile(bas_core *core, const char *name, size_t *length);
int fnt_insert_cmap(fnt_cmapstack *stack, fnt_cmap *cmap);
int fnt_load_cid2unicode_cmap(fnt_cmapstack *stack, int index);
void fnt_insert_cmap_code_entry(bas_core *core, const unsigned char *first, const unsigned char *last,
                                int length, int cid, fnt_cmap *cmap);
// Frees every CMap parsed from the data of document owner.
void zep_fnt_release_document_cmaps(fnt_cmapstack *stack, const void *owner);

inline fnt_cmap *zep_fnt_get_cmap(fnt_cmapstack *stack, int index) {
    if (!stack || index < 0 || index >= stack->count || stack->cmaps[index].kind < 0) return nullptr;
    return &stack->cmaps[index];
}
const char *zep_fnt_get_cmapname(fnt_cmapstack *stack, int index);
const char *zep_fnt_get_usecmapname(fnt_cmapstack *stack, int index);
int zep_fnt_get_cmapinfo(fnt_cmapstack *stack, int index, fnt_cmapinfo *row);
int zep_fnt_get_predefined_cmap_info(const char *name, fnt_cmapinfo *row);
int zep_fnt_get_supplement(const fnt_cmapinfo *row, int pdfversion);
int zep_fnt_get_maxcid(int collection, int supplement);
const char *zep_fnt_codepage_to_cmapname(const char *name, int vertical);
int zep_fnt_is_cmap_uni2cid(const char *name);
int zep_fnt_is_cmap_cid2uni(const char *name);
int zep_fnt_is_cmap_vertical(const char *name);
const char *zep_fnt_get_ucs2cmap_name(int collection);
const char *zep_fnt_get_ordering_cid(int collection);
int zep_fnt_get_charcoll(const char *name);

// ---------------------------------------------------------------------------
// Lookups

// Reads one code at *position (input of length bytes) and returns its CID or
// -1; *position advances by the code's length on a hit.
int zep_fnt_get_cmap_cid(fnt_cmapstack *stack, const fnt_cmap *cmap, const unsigned char *bytes,
                         size_t *position, size_t length);
// zep_fnt_get_cmap_cid with a CMap of one code length inline: the code
// mapping's hot path.
inline int zep_fnt_get_cmap_cid_inline(fnt_cmapstack *stack, const fnt_cmap *cmap, const unsigned char *bytes,
                                       size_t *position, size_t length);
int zep_fnt_get_cmap_cid_fromutf32(fnt_cmapstack *stack, const fnt_cmap *cmap, int codepoint);
int zep_fnt_has_cmap_cid2uni(bas_core *core, const fnt_cmap *cmap);
// Room for the UTF-16 units of one code: a reference to this array type, so
// that a shorter buffer does not compile.
using fnt_cmap_units = int[FNT_CMAP_UVMAX];
// UTF-16 units of a CID (or code of a ToUnicode map), at most FNT_CMAP_UVMAX.
int zep_fnt_get_cmap_unicodelist(bas_core *core, const fnt_cmap *cmap, int64_t cid, fnt_cmap_units &values);
// The direct table's entry of a code: 0 when the code lies outside the table
// or has no value there (ask zep_fnt_get_cmap_unicodelist then); the unit
// in the low 16 bits when bit 28 alone is set above them (one unit).
inline uint32_t zep_fnt_cmap_direct_entry(const fnt_cmap *cmap, uint32_t code) {
    const uint32_t off = code - cmap->direct_first;
    return off < cmap->direct_uni.count ? cmap->direct_uni.p[off] : 0;
}
inline constexpr uint32_t FNT_CMAP_DIRECT_ONE = 1u << 28;
int zep_fnt_get_cmap_utf32(bas_core *core, const fnt_cmap *cmap, int cid);
void zep_fnt_set_cmap_errmsg(bas_core *core, const fnt_cmap *cmap, const unsigned char *bytes,
                             size_t position, size_t length);

// ---------------------------------------------------------------------------
// Parser

int fnt_parse_cmap(bas_core *core, fnt_cmapstack *stack, const char *text, size_t length, int kind,
                   fnt_cmap *cmap, const char *name);
void fnt_insert_cmap_bfchar_entry(bas_core *core, uint32_t code, const unsigned char *bytes, size_t length,
                                  const int *values, int count, fnt_cmap *cmap);
int fnt_postprocess_unicodelist(int *values, int count);
// Sorts the code tables and turns the pending Unicode mappings into the
// sorted pair tables (later definitions win).
void zep_fnt_finish_cmap(bas_core *core, fnt_cmap *cmap);

// ---------------------------------------------------------------------------
// Embedded and ToUnicode CMaps, code lists, conversion, enumeration, logs

// owner: the document the data belongs to (never null).
int zep_fnt_load_embedded_cmap(fnt_cmapstack *stack, const char *name, const char *data, size_t length,
                               const char *usename, const char *usedata, size_t uselength,
                               const void *owner);
fnt_cmap *zep_fnt_load_tounicode_cmap(fnt_cmapstack *stack, const char *name, const char *data,
                                      size_t length);
fnt_cmap *zep_fnt_load_tounicode_cmap_ext(fnt_cmapstack *stack, const char *name, const char *data,
                                          size_t length, int ligflags);
int zep_fnt_load_tounicode_codelist(fnt_cmapstack *stack, const char *name, int mustexist);
uint16_t *zep_fnt_convert_cmapstring(fnt_cmapstack *stack, int index, const unsigned char *bytes,
                                     size_t length, size_t *outlength);
uint16_t *zep_fnt_convert_unknown_cmapstring(fnt_cmapstack *stack, int index, const unsigned char *bytes,
                                             size_t length, size_t *outlength);
int zep_fnt_get_cmap_nextcid(bas_core *core, fnt_cmapstack *stack, int index, int restart,
                             unsigned char *code, int *codelength, fnt_cmap_units *values, int *valuecount);
void zep_fnt_logg_tucmap(bas_core *core, const fnt_cmap *cmap);
void zep_fnt_logg_map(bas_core *core, const fnt_cmap *cmap);

namespace zep_bas_detail {
// Loads a CMap resource named by trusted data (a usecmap inside a resource
// file): any name with a file or resource entry.
int load_cmap_trusted(fnt_cmapstack *stack, const char *name, int kind);
// Is name one of the 75 that documents may name?
bool cmap_name_allowed(const char *name);
// Sets a message with text or number parameters (names cut to 256 bytes).
void cmap_errmsg(bas_core *core, int errnum, const char *p1, long long p2, const char *p3);
void cmap_warn(bas_core *core, int errnum, const char *p1, long long p2, long long p3);

inline constexpr uint32_t CMAP_MAX_ENTRIES = 1u << 24;  // of any one table
inline constexpr uint32_t CMAP_DIRECT_MAX = 1u << 20;    // codes of the direct Unicode table
inline constexpr uint32_t CMAP_DIRECT_LONG = 15;       // direct entry count that sends to the search

// (Re)builds the direct Unicode table from the pair tables; leaves none when
// the codes are too sparse.
void cmap_build_direct(bas_core *core, fnt_cmap *cmap);
// The pair tables' answer without the direct table (the reference the
// direct table must agree with).
int cmap_unicodelist_search(const fnt_cmap *cmap, uint32_t code, fnt_cmap_units &values);

// Room for extra more entries; tables grow by half their size, at least 1024.
template <class T>
void cmap_tab_reserve(bas_core *core, fnt_cmap_tab<T> &t, uint32_t extra) {
    const uint64_t want = uint64_t(t.count) + extra;
    if (want <= t.capacity) return;
    uint64_t cap = uint64_t(t.capacity) + t.capacity / 2 + 1024;
    if (cap < want) cap = want + 1024;
    if (cap > CMAP_MAX_ENTRIES + 1024u) cap = CMAP_MAX_ENTRIES + 1024u;
    if (cap < want) zep_bas_fail_size(core, "fnt_cmap", const_cast<char *>("fnt_cmap"));
    const size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(cap), sizeof(T), "fnt_cmap");
    t.p = static_cast<T *>(zep_bas_realloc_impl(core, t.p, bytes, "fnt_cmap"));
    t.capacity = static_cast<uint32_t>(cap);
}
inline uint32_t cmap_read_be(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

inline int cmap_find_code(const fnt_cmap_tab<fnt_cmap_code> &t, uint32_t code) {
    uint32_t lo = 0, hi = t.count;
    const fnt_cmap_code *p = t.p;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (p[mid].code < code) lo = mid + 1;
        else hi = mid;
    }
    return lo < t.count && p[lo].code == code ? p[lo].cid : -1;
}

inline int cmap_find_range(const fnt_cmap_tab<fnt_cmap_range> &t, uint32_t code, bool constant) {
    // the last range whose first code is not above code
    uint32_t lo = 0, hi = t.count;
    const fnt_cmap_range *p = t.p;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (p[mid].first <= code) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return -1;
    const fnt_cmap_range &r = p[lo - 1];
    if (code > r.last) return -1;
    return constant ? r.cid : static_cast<int>(r.cid + (code - r.first));
}

// The lookup of a CMap with only_length set: what the general walk over
// code lengths and parents gives, in one step.
inline int cmap_cid_one_length(const fnt_cmap *c, const unsigned char *b, size_t avail, size_t *position) {
    const int n = c->only_length;
    if (avail < static_cast<size_t>(n)) return -1;
    const uint32_t code = cmap_read_be(b, n);
    int r = c->codes[n - 1].count ? cmap_find_code(c->codes[n - 1], code) : -1;
    if (r < 0 && c->notdefs[n - 1].count) r = cmap_find_range(c->notdefs[n - 1], code, true);
    if (r < 0 && c->ranges[n - 1].count) r = cmap_find_range(c->ranges[n - 1], code, false);
    if (r >= 0) *position += static_cast<size_t>(n);
    return r;
}

template <class T>
void cmap_tab_shrink(bas_core *core, fnt_cmap_tab<T> &t) {
    if (t.count == t.capacity) return;
    if (t.count == 0) {
        zep_bas_free(core, t.p);
        t.p = nullptr;
        t.capacity = 0;
        return;
    }
    t.p = static_cast<T *>(zep_bas_realloc_impl(core, t.p, sizeof(T) * t.count, "fnt_cmap"));
    t.capacity = t.count;
}
template <class T>
void cmap_tab_free(bas_core *core, fnt_cmap_tab<T> &t) noexcept {
    if (t.p) zep_bas_free(core, t.p);
    t.p = nullptr;
    t.capacity = t.count = 0;
}
}  // namespace zep_bas_detail

inline int zep_fnt_get_cmap_cid_inline(fnt_cmapstack *stack, const fnt_cmap *cmap, const unsigned char *bytes,
                                       size_t *position, size_t length) {
    if (cmap && cmap->only_length && bytes && *position < length)
        return zep_bas_detail::cmap_cid_one_length(cmap, bytes + *position, length - *position, position);
    return zep_fnt_get_cmap_cid(stack, cmap, bytes, position, length);
}

#endif
