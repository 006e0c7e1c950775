// Lookups over the built-in glyph-name and character tables. All searches
// are binary searches over tables sorted as their key needs, but for one hash
// index over the names the glyph-name resolver looks up.
#include "core/bas_chartabs.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "core/bas_bsearch.h"
#include "core/bas_core.h"
#include "core/bas_nameword.h"
#include "core/bas_raise.h"

namespace {

using zep_bas_detail::load_le;
using zep_bas_detail::name_tail;

// a name of the hash index (see the generator): its last bytes as the hash
// reads them, its place in the pool, its single values with a bit each in
// has, its list rows
struct bas_glyphname_key {
    // Settles the comparison together with len for names of up to 8 bytes. For longer names it
    // stands for the last 8, so a lookup compares just the first len - 8 bytes in the pool.
    uint64_t tail;
    // Offset of the name's first byte in tab_glyphname_pool.
    uint32_t name;
    uint8_t len;
    // Bit 1 marks agl as present, bit 2 alt, bit 4 zadb. The 16-bit fields have no room for -1, so
    // absence has to be told here.
    uint8_t has;
    uint16_t agl, alt, zadb;
    // First row and number of rows in tab_diffagl2uni.
    uint16_t diff, diffn;
    // First row and number of rows in tab_glyphname2unicode.
    uint16_t mis, misn;
};

#include "generated/core/kq_chartabs_data.inc"

// multiplicative: the slot is the top bits of a product
constexpr uint64_t kHashMul = 0xFF51AFD7ED558CCDull;

// the generator's glyphname_hash: whole words, then the tail
uint64_t glyphname_hash(const char *s, size_t n, uint64_t tail) {
    // Must give the same result as the generator, or names sit in slots where the lookup does not
    // start.
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    // Stops before the last 8 bytes, which the tail covers: 8 bytes need no round, 9 bytes need
    // one (bytes 0-7, the tail overlapping them), 17 bytes need two.
    for (size_t i = 0; i + 8 < n; i += 8) {
        h = (h ^ load_le(s + i, 8)) * kHashMul;
        // A product carries bits upward only; this brings the high half back down so that it
        // affects the next round.
        h ^= h >> 32;
    }
    // The last multiplication gathers the mixing in the top bits, which is where the caller takes
    // the slot from.
    return (h ^ tail) * kHashMul;
}

// The order used by each name search here, so the tables searched by name must be sorted by it:
// uppercase ASCII before lowercase.
int name_cmp(const char *a, const char *b) {
    return std::strcmp(a, b);  // bytewise, not locale-dependent
}

// index of some row with that name, -1 when absent
int find_name(const char *name, const bas_glyphname_row *tab, int size) {
    if (!name || !tab || size <= 0) return -1;
    return zep_bas_detail::bsearch_any(size, [&](int i) { return name_cmp(name, tab[i].name); });
}

// The table must ascend by code. With several rows of one code, the row found may be any one of
// them.
int find_code(int code, const bas_glyphname_row *tab, int size) {
    if (!tab || size <= 0) return -1;
    return zep_bas_detail::bsearch_any(
        size, [&](int i) { return code < tab[i].code ? -1 : code > tab[i].code; });
}

// Index of the first row with the code, -1 when there is none. Callers that list all values of a
// code walk forward from it, so it must not land in the middle of a run.
int find_pair(int code, const bas_pair_row *tab, int size) {
    if (!tab || size <= 0) return -1;
    // most values lie outside a table's range: the ligature expansion asks
    // three tables about every value
    if (code < tab[0].code || code > tab[size - 1].code) return -1;
    // the first row not below the code, halving without a branch on the
    // data (the values of a text jump around: branches mispredict)
    const bas_pair_row *base = tab;
    // Keeps base at row 0 or at a row below the code. With codes 10, 20, 20, 30, 40 and code 20, n
    // goes 5, 3, 2, 1 and base stays at row 0; the step after the loop then gives row 1, the first
    // 20.
    for (int n = size; n > 1;) {
        int half = n / 2;
        base = base[half].code < code ? base + half : base;
        n -= half;
    }
    // Cannot leave the table: the last row's code is not below the searched one, as tested above,
    // so base is not the last row here.
    if (base->code < code) ++base;
    return base->code == code ? static_cast<int>(base - tab) : -1;
}

// The search may hit the middle of a run of equal names; stepping back gives the first row, from
// which a forward walk sees the whole run. A miss stays -1, as the loop needs i above 0.
int find_name_list(const char *name, const bas_glyphname_row *tab, int size) {
    int i = find_name(name, tab, size);
    while (i > 0 && name_cmp(tab[i - 1].name, name) == 0) --i;
    return i;
}

// Takes a true array, not a pointer, so that the row count is deduced from the table and cannot
// disagree with it.
template <size_t N>
int list_lookup(const char *name, const bas_glyphname_row (&tab)[N], int *values) {
    return zep_bas_glyphname2codelist(name, tab, static_cast<int>(N), values);
}

// The first row wins when a code has several values; -1 means no row.
int pair_single(int value, const bas_pair_row *tab, int size) {
    int i = find_pair(value, tab, size);
    return i < 0 ? -1 : tab[i].code == value ? tab[i].value : -1;
}

// copies all rows of a code, for the lookups of this file that cannot overflow
template <size_t N>
int pair_list(bas_core *core, int value, const bas_pair_row (&tab)[N], int *values) {
    // The capacity is passed as positive, so a longer list would raise an error instead of being
    // cut. The caller's array must hold BAS_CODELIST_MAX values.
    return zep_bas_code2codelist(core, value, tab, static_cast<int>(N), values, BAS_CODELIST_MAX);
}

// Makes one entry from a table's identifier: tab_pua gives the string "tab_pua", the shape, the
// table and tab_pua_size. Each table listed therefore needs a companion named with _size.
#define ZEP_TAB(t, shape) \
    { #t, shape, t, t##_size }
// The shape number tells a reader of the untyped entry how the rows are laid out: 0 name rows
// ordered by name, 1 name rows ordered by code, 2 code pairs, 3 wide pairs, 4 class ranges, 5 a
// sorted list of names, 6 names indexed by position. A wrong number would have the rows read as
// another type.
const bas_chartab_info chartabs[] = {
    ZEP_TAB(tab_agl2uni, 0),
    ZEP_TAB(tab_uni2agl, 1),
    ZEP_TAB(tab_diffagl2uni, 0),
    ZEP_TAB(tab_uni2diffagl, 1),
    ZEP_TAB(tab_zadb2uni, 0),
    ZEP_TAB(tab_uni2zadb, 1),
    ZEP_TAB(tab_glyphname2unicode, 0),
    ZEP_TAB(tab_double_mappping, 0),
    ZEP_TAB(kq_standard_latin_charset, 5),
    ZEP_TAB(kq_cff_standard_glyph_table, 0),
    ZEP_TAB(kq_cff_standard_glyph_names, 6),
    ZEP_TAB(bas_html_charnames, 0),
    ZEP_TAB(bas_cjk_vertical_forms, 2),
    ZEP_TAB(bas_cjk_unicode_forms, 2),
    ZEP_TAB(bas_cjk_unicodes_fullwidth, 2),
    ZEP_TAB(tab_ligatures, 2),
    ZEP_TAB(tab_pua, 2),
    ZEP_TAB(tab_alternative_cus, 2),
    ZEP_TAB(tab_adobe_cus, 2),
    ZEP_TAB(bas_approximate_unicodes, 2),
    ZEP_TAB(bas_wingdings_unicodemap, 2),
    ZEP_TAB(tab_ctan_to_cmex, 3),
    ZEP_TAB(bas_lowercase_table, 4),
};
#undef ZEP_TAB

}  // namespace

// Returns the number of rows with the name, 0 for none. With null values it just counts, without a
// limit; otherwise it stores and counts at most BAS_CODELIST_MAX codes and drops the rest
// silently.
int zep_bas_glyphname2codelist(const char *name, const bas_glyphname_row *tab, int size,
                               int *values) {
    int i = find_name_list(name, tab, size);
    if (i < 0) return 0;
    int n = 0;
    for (; i < size && name_cmp(tab[i].name, name) == 0; ++i, ++n) {
        if (values) {
            if (n == BAS_CODELIST_MAX) break;
            values[n] = tab[i].code;
        }
    }
    return n;
}

// For a name with several rows the code comes from whichever row the search hits; use
// zep_bas_glyphname2codelist where all of them matter. Returns -1 when absent.
int zep_bas_glyphname2code(const char *name, const bas_glyphname_row *tab, int size) {
    int i = find_name(name, tab, size);
    return i < 0 ? -1 : tab[i].code;
}

// Needs a table ordered by code, unlike the name lookups that use the same row type. The returned
// string belongs to the table.
const char *zep_bas_code2glyphname(int code, const bas_glyphname_row *tab, int size) {
    int i = find_code(code, tab, size);
    return i < 0 ? nullptr : tab[i].name;
}

// The sign of capacity chooses what happens on overflow: positive raises an error, negative cuts
// the list at its absolute value. With three rows for the code, -2 stores two values and returns
// 2, while 2 raises. A code without rows gives 0 and leaves values untouched.
int zep_bas_code2codelist(bas_core *core, int code, const bas_pair_row *tab, int size, int *values,
                          int capacity) {
    int i = find_pair(code, tab, size);
    if (i < 0) return 0;
    int limit = capacity < 0 ? -capacity : capacity;
    int n = 0;
    for (; i < size && tab[i].code == code; ++i, ++n) {
        // Tested before the store, so a list that exactly fills the capacity is no overflow.
        if (n == limit) {
            if (capacity > 0)
                zep_bas_raise(core, BAS_E_BUFFER_OVERFLOW_WHILE, "kq_chartabs", __LINE__);
            break;
        }
        values[n] = tab[i].value;
    }
    return n;
}

// Rows must ascend by their from value. Returns -1 when the value has no row.
int zep_bas_unicode2unicode(int value, const bas_wide_pair_row *tab, int size) {
    if (!tab || size <= 0) return -1;
    int lo = 0, hi = size - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (value == tab[mid].from) return tab[mid].to;
        if (value < tab[mid].from)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Turns a caller's string into the table's own copy of the same name, which stays valid after the
// caller's is gone; null when the name is not in the table.
const char *zep_bas_glyphname2glyphname(const char *name, const bas_glyphname_row *tab, int size) {
    int i = find_name(name, tab, size);
    return i < 0 ? nullptr : tab[i].name;
}

// A row's class holds from its start up to the next row's start. With starts 0x41 and 0x5B, code
// 0x50 gets the class of the 0x41 row. With exact set, a code must equal a start, so 0x50 gives
// -2, but the last row can then match too. -2 means no class.
int zep_bas_code2charclasstype(int code, int exact, const bas_range_class_row *tab, int size) {
    // One row alone has no successor to end its range.
    if (!tab || size < 2) return -2;
    int lo = 0, hi = size - 2;  // the last row only closes the previous range
    if (exact) {
        hi = size - 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            if (code == tab[mid].start) return tab[mid].cls;
            if (code < tab[mid].start)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return -2;
    }
    while (lo <= hi) {
        // Reading row mid + 1 below stays inside the table because hi begins at size - 2.
        int mid = lo + (hi - lo) / 2;
        if (code < tab[mid].start)
            hi = mid - 1;
        else if (code >= tab[mid + 1].start)
            lo = mid + 1;
        else
            return tab[mid].cls;
    }
    return -2;
}

namespace {

// The bytes the index's names hold at their first place and at the later
// ones: a name with a byte that no name holds there is none of them, and
// leaves without a probe (suffixed names such as "a.sc" do).
struct key_bytes {
    // Each is a set of 256 bits, one per byte value: the upper two bits of the byte choose the
    // word, the lower six the bit. 'a' (0x61) is bit 33 of word 1.
    uint64_t first[4] = {};
    uint64_t later[4] = {};
};

const key_bytes &builtin_key_bytes() {
    // Built once per process in one pass over the name bytes (a bit per
    // byte was a tenth of a one-page run). A later byte is any byte of any
    // name: the filter only rejects early; the probe decides.
    static const key_bytes kb = [] {
        key_bytes b;
        bool seen[256] = {};
        for (size_t i = 0; i + 1 < sizeof tab_glyphname_pool; ++i)
            seen[static_cast<unsigned char>(tab_glyphname_pool[i])] = true;
        for (unsigned c = 0; c < 256; ++c)
            if (seen[c]) b.later[c >> 6] |= uint64_t{1} << (c & 63);
        // The first bytes are taken per key, through its pool offset, so this set is exact, unlike
        // the later one.
        for (const bas_glyphname_key &k : tab_glyphname_keys) {
            const auto c = static_cast<unsigned char>(tab_glyphname_pool[k.name]);
            b.first[c >> 6] |= uint64_t{1} << (c & 63);
        }
        return b;
    }();
    return kb;
}

bool in_set(const uint64_t *set, unsigned char c) { return (set[c >> 6] >> (c & 63)) & 1; }

}  // namespace

// Returns 1 with out filled, or 0 with out untouched. One probe replaces separate searches of the
// name tables, and out reports what each of them has for the name.
int zep_bas_find_builtin_glyph(const char *name, size_t len, bas_builtin_glyph *out) {
    // Key lengths are stored in one byte, so a longer name cannot be in the index.
    if (!name || len == 0 || len > 255) return 0;
    const key_bytes &kb = builtin_key_bytes();
    const auto *u = reinterpret_cast<const unsigned char *>(name);
    if (!in_set(kb.first, u[0])) return 0;
    for (size_t i = 1; i < len; ++i)
        if (!in_set(kb.later, u[i])) return 0;
    // A power of two, which lets the probe wrap around with a mask.
    constexpr size_t kSlots = size_t{1} << tab_glyphname_hash_bits;
    uint64_t tail = name_tail(name, len);
    size_t at =
        static_cast<size_t>(glyphname_hash(name, len, tail) >> (64 - tab_glyphname_hash_bits));
    // at most half full: an empty slot ends every probe
    for (size_t probe = 0; probe < kSlots; ++probe, at = (at + 1) & (kSlots - 1)) {
        // Slots hold the key's index plus one, which leaves 0 free to mark an empty slot.
        unsigned slot = tab_glyphname_slots[at];
        if (!slot) return 0;
        const bas_glyphname_key &k = tab_glyphname_keys[slot - 1];
        // The cheap tests come first. For a name of 11 bytes the tail compares the last 8 and
        // memcmp the first 3.
        if (k.tail != tail || k.len != len ||
            (len > 8 && std::memcmp(tab_glyphname_pool + k.name, name, len - 8) != 0))
            continue;
        // Absent values become -1 here, so a caller can tell them from a stored 0.
        out->agl = k.has & 1 ? k.agl : -1;
        out->alt = k.has & 2 ? k.alt : -1;
        out->zadb = k.has & 4 ? k.zadb : -1;
        // The pointer is set even when the name has no rows; diffn, and likewise misn for mis,
        // must be checked before reading through it.
        out->diff = tab_diffagl2uni + k.diff;
        out->diffn = k.diffn;
        out->mis = tab_glyphname2unicode + k.mis;
        out->misn = k.misn;
        return 1;
    }
    return 0;
}

int zep_bas_adobe2unicode(const char *name) {
    return zep_bas_glyphname2code(name, tab_agl2uni, tab_agl2uni_size);
}

// The table goes first; the control ranges 0-0x1F and 0x7F-0x9F fall back to .notdef, so 0x85
// without a row gives .notdef. Other values without a row give null, which lets a caller tell "no
// name" from "not a glyph".
const char *zep_bas_unicode2adobe(int value) {
    const char *n = zep_bas_code2glyphname(value, tab_uni2agl, tab_uni2agl_size);
    if (n) return n;
    if ((value >= 0 && value <= 0x1F) || (value >= 0x7F && value <= 0x9F)) return ".notdef";
    return nullptr;
}

const char *zep_bas_get_notdef_glyphname() { return ".notdef"; }

int zep_bas_zadb2unicode(const char *name) {
    return zep_bas_glyphname2code(name, tab_zadb2uni, tab_zadb2uni_size);
}

const char *zep_bas_unicode2zadb(int value) {
    return zep_bas_code2glyphname(value, tab_uni2zadb, tab_uni2zadb_size);
}

// A name may stand for several values; values must hold BAS_CODELIST_MAX entries, or be null to
// get the count alone.
int zep_bas_newadobe2unicodelist(const char *name, int *values) {
    return list_lookup(name, tab_diffagl2uni, values);
}

const char *zep_bas_unicode2newadobe(int value) {
    return zep_bas_code2glyphname(value, tab_uni2diffagl, tab_uni2diffagl_size);
}

const char *zep_bas_get_newadobe_glyphname(const char *name) {
    return zep_bas_glyphname2glyphname(name, tab_diffagl2uni, tab_diffagl2uni_size);
}

int zep_bas_misnamed2unicodelist(const char *name, int *values) {
    return list_lookup(name, tab_glyphname2unicode, values);
}

int zep_bas_utf32pua2unicode(int value) {
    return zep_bas_unicode2unicode(value, tab_ctan_to_cmex, tab_ctan_to_cmex_size);
}

// The first table with the name wins, though each would return an equal string; the result matters
// as a lasting pointer and as a yes or no. The misnamed table is asked last and just on request.
const char *zep_bas_glyphname2builtinglyphname(const char *name, int with_misnamed) {
    const char *n = zep_bas_glyphname2glyphname(name, tab_agl2uni, tab_agl2uni_size);
    if (!n) n = zep_bas_glyphname2glyphname(name, tab_zadb2uni, tab_zadb2uni_size);
    if (!n) n = zep_bas_glyphname2glyphname(name, tab_diffagl2uni, tab_diffagl2uni_size);
    if (!n && with_misnamed)
        n = zep_bas_glyphname2glyphname(name, tab_glyphname2unicode, tab_glyphname2unicode_size);
    return n;
}

int zep_bas_glyphname2altunicode(const char *name) {
    return zep_bas_glyphname2code(name, tab_double_mappping, tab_double_mappping_size);
}

// Same bytewise order as the other name tables, but over plain strings, hence a search of its own.
int zep_bas_is_std_charname(const char *name) {
    if (!name) return 0;
    int lo = 0, hi = kq_standard_latin_charset_size - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = name_cmp(name, kq_standard_latin_charset[mid]);
        if (c == 0) return 1;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

int zep_bas_cff_name2sid(const char *name) {
    return zep_bas_glyphname2code(name, kq_cff_standard_glyph_table,
                                  kq_cff_standard_glyph_table_size);
}

// The opposite of zep_bas_cff_name2sid, by position instead of search: the SID is the index, so
// the order of this table must not change.
const char *zep_bas_cff_sid2name(int sid) {
    if (sid < 0 || sid >= kq_cff_standard_glyph_names_size) return nullptr;
    return kq_cff_standard_glyph_names[sid];
}

// Reads the value out of a name made of a prefix and digits: "uni20AC" gives 0x20AC, "u1F600"
// gives 0x1F600, "CHU08364" is decimal and gives 8364. Returns -1 for other names.
int zep_bas_resolve_unicodename(const char *name) {
    struct scheme {
        const char *prefix;
        int digits;
        bool hex;
    };
    // Prefixes overlap, so a longer one stands before the shorter one it begins with: uni before
    // u, UNIC before U. A name that fails one scheme is still tried against the next.
    static const scheme nslist[] = {
        {"uni", 4, true}, {"u", 5, true}, {"UNIC", 4, true}, {"U", 8, true}, {"CHU", 5, false}};
    if (!name || !*name) return -1;
    size_t len = std::strlen(name);
    for (const scheme &s : nslist) {
        if (name[0] != s.prefix[0]) continue;  // most names: no call below
        size_t plen = std::strlen(s.prefix);
        if (len <= plen || std::strncmp(name, s.prefix, plen) != 0) continue;
        size_t rest = len - plen;
        // Whole groups of digits pass here, so "uni20AC0308" is recognised as a sequence and
        // refused below instead of falling through to another scheme.
        if (rest % static_cast<size_t>(s.digits) != 0) continue;
        bool ok = true;
        for (size_t i = plen; i < len && ok; ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            bool dec = c >= '0' && c <= '9';
            ok = dec || (s.hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
        }
        if (!ok) continue;
        if (rest != static_cast<size_t>(s.digits)) return -1;  // one value only
        long v = 0;
        for (size_t i = plen; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61) and so 10.
            int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * (s.hex ? 16 : 10) + d;
            if (v > 0x7FFFFFFF) return -1;  // eight hex digits may exceed an int
        }
        return static_cast<int>(v);
    }
    return -1;
}

void zep_bas_init_char_callback(bas_char_callback *cb) { std::memset(cb, 0, sizeof *cb); }

// A value without a vertical form comes back unchanged, so the result can be used without a test.
int zep_bas_get_vertical_variant(bas_core *, int value) {
    int v = pair_single(value, bas_cjk_vertical_forms, bas_cjk_vertical_forms_size);
    return v < 0 ? value : v;
}

// Tries the tables in a fixed order and stops at the first that knows the value; lists are never
// merged. Returns 0 when nothing is found, and then values is not set.
int zep_bas_get_approximate_uvlist(bas_core *core, int value, int *values) {
    int n = pair_list(core, value, bas_approximate_unicodes, values);
    if (!n) n = pair_list(core, value, tab_adobe_cus, values);
    if (!n) n = pair_list(core, value, tab_ligatures, values);
    if (!n) n = pair_list(core, value, tab_pua, values);
    if (n) return n;
    // Fullwidth forms lie at a constant distance from ASCII: 0xFF21 - 0xFEE0 = 0x41, 'A'.
    if (value >= 0xFF00 && value <= 0xFF5E) {
        values[0] = value - 0xFEE0;
        return 1;
    }
    n = pair_list(core, value, bas_cjk_unicodes_fullwidth, values);
    if (!n) n = pair_list(core, value, bas_cjk_unicode_forms, values);
    return n;
}

// Gives access by row number; -1 past the end lets a caller walk the table without knowing its
// size. A nonzero code_switch picks the code side of the row, zero the value side.
int zep_bas_get_typosimilar_unicode(int row, int code_switch) {
    if (row < 0 || row >= bas_approximate_unicodes_size) return -1;
    return code_switch ? bas_approximate_unicodes[row].code : bas_approximate_unicodes[row].value;
}

// Expands a value through the tables enabled in flags: 0x8 tab_adobe_cus, then 0x400
// tab_ligatures, then 0x10 tab_pua. The first hit wins, and without one the value itself is
// returned, so the count is at least 1.
int zep_bas_resolve_ligatures(bas_core *core, int value, int flags, int *values, int *value_flags) {
    // below every table and class range (most values): the value itself
    if (value < BAS_LIGATURE_LOW && value < tab_adobe_cus[0].code &&
        value < tab_ligatures[0].code && value < tab_pua[0].code) {
        values[0] = value;
        return 1;
    }
    // The class comes from the incoming value, not from its expansion: each value that replaces
    // 0xFB01 is marked 0x200, even if it is plain ASCII.
    int cls = 0;
    if (value >= 0xF600 && value <= 0xF8FF)
        cls = 0x100;
    else if ((value >= 0xFB00 && value <= 0xFB17) || (value >= 0x203C && value <= 0x2049))
        cls = 0x200;
    int n = 0;
    if (flags & 0x8) n = pair_list(core, value, tab_adobe_cus, values);
    if (!n && (flags & 0x400)) n = pair_list(core, value, tab_ligatures, values);
    if (!n && (flags & 0x10)) n = pair_list(core, value, tab_pua, values);
    if (!n) {
        values[0] = value;
        n = 1;
    }
    // The class is added to what the entries hold, so the caller must have initialised them, as
    // many as the expansion may have.
    if (value_flags)
        for (int i = 0; i < n; ++i) value_flags[i] |= cls;
    return n;
}

// The smallest value, not below the given one, that has a row in an enabled table; INT_MAX when
// there is none. Values before it expand to themselves under the same flags, so a caller can pass
// over them. The flag bits must match those of zep_bas_resolve_ligatures.
int zep_bas_ligature_next(int value, int flags) {
    // the tables' codes are 16-bit: no value above them is looked up
    int next = INT_MAX;
    auto first_from = [&](const bas_pair_row *tab, int size) {
        const bas_pair_row *e = tab + size;
        // lower_bound needs the tables ascending by code. A row equal to the value counts, so the
        // result may be the value itself.
        const bas_pair_row *r = std::lower_bound(tab, e, value, [](const bas_pair_row &a, int v) { return a.code < v; });
        if (r != e && r->code < next) next = r->code;
    };
    if (flags & 0x8) first_from(tab_adobe_cus, static_cast<int>(std::size(tab_adobe_cus)));
    if (flags & 0x400) first_from(tab_ligatures, static_cast<int>(std::size(tab_ligatures)));
    if (flags & 0x10) first_from(tab_pua, static_cast<int>(std::size(tab_pua)));
    return next;
}

// Up to 'z' (0x7A) the answer needs no table. Above that, class 13 of the range table means
// lowercase, and the -2 for no class counts as no.
int zep_bas_is_lowercase_char(int value) {
    if (value <= 0x7A) return value >= 0x61 ? 1 : 0;
    return zep_bas_code2charclasstype(value, 0, bas_lowercase_table, bas_lowercase_table_size) == 13
               ? 1
               : 0;
}

// The gaps are deliberate borders: 0x30FB-0x30FC, 0xFF70 and 0xFF9E-0xFF9F are left out here and
// listed as punctuation in zep_bas_is_punctuation.
int zep_bas_is_katakana_char(int v) {
    return (v >= 0x30A1 && v <= 0x30FA) || (v >= 0x30FD && v <= 0x30FF) ||
           (v >= 0x31F0 && v <= 0x31FF) || (v >= 0xFF66 && v <= 0xFF6F) ||
           (v >= 0xFF71 && v <= 0xFF9D);
}

int zep_bas_get_formequi_unicode(bas_core *, int value) {
    int v = pair_single(value, bas_cjk_unicode_forms, bas_cjk_unicode_forms_size);
    return v < 0 ? value : v;
}

// The ASCII block is computed before the table is asked, so table rows for 0xFF00-0xFF5E would
// have no effect here. Other values without a row come back unchanged.
int zep_bas_get_fwequi_unicode(bas_core *, int value) {
    if (value >= 0xFF00 && value <= 0xFF5E) return value - 0xFEE0;
    int v = pair_single(value, bas_cjk_unicodes_fullwidth, bas_cjk_unicodes_fullwidth_size);
    return v < 0 ? value : v;
}

// The set is wider and narrower than common punctuation: small kana such as 0x3041 are in it,
// while '&' (0x26), the apostrophe (0x27) and '@' (0x40) are not. The second argument is ignored.
int zep_bas_is_punctuation(int value, int) {
    struct range {
        int lo, hi;
    };
    // Both ends are inclusive. Ranges must ascend without overlap, or the binary search below
    // misses some.
    static const range ranges[] = {
        {0x21, 0x25},       {0x28, 0x2F},       {0x3A, 0x3F},       {0x5B, 0x5D},
        {0x7B, 0x7E},       {0xA1, 0xA7},       {0xA9, 0xAE},       {0xB0, 0xB7},
        {0xB9, 0xBB},       {0xBF, 0xBF},       {0xD7, 0xD7},       {0xF7, 0xF7},
        {0x2010, 0x2014},   {0x2018, 0x2021},   {0x2027, 0x2029},   {0x2030, 0x2037},
        {0x2039, 0x203C},   {0x2044, 0x2049},   {0x207D, 0x207E},   {0x208D, 0x20CF},
        {0x2103, 0x2103},   {0x2109, 0x2109},   {0x2116, 0x2116},   {0x2329, 0x232A},
        {0x23B4, 0x23B5},   {0x275B, 0x2760},   {0x2762, 0x2763},   {0x2768, 0x2775},
        {0x27E6, 0x27EA},   {0x3001, 0x3002},   {0x3005, 0x3005},   {0x3008, 0x3011},
        {0x3014, 0x301F},   {0x303B, 0x303C},   {0x3041, 0x3041},   {0x3043, 0x3043},
        {0x3045, 0x3045},   {0x3047, 0x3047},   {0x3049, 0x3049},   {0x3063, 0x3063},
        {0x3083, 0x3083},   {0x3085, 0x3085},   {0x3087, 0x3087},   {0x308E, 0x308E},
        {0x3095, 0x3098},   {0x309B, 0x309E},   {0x30A0, 0x30A0},   {0x30FB, 0x30FC},
        {0xFF01, 0xFF01},   {0xFF04, 0xFF05},   {0xFF08, 0xFF09},   {0xFF0C, 0xFF0C},
        {0xFF0E, 0xFF0E},   {0xFF1A, 0xFF1B},   {0xFF1F, 0xFF1F},   {0xFF3B, 0xFF3B},
        {0xFF3D, 0xFF3D},   {0xFF5B, 0xFF5B},   {0xFF5D, 0xFF5D},   {0xFF5F, 0xFF65},
        {0xFF70, 0xFF70},   {0xFF9E, 0xFF9F},   {0xFFE0, 0xFFE1},   {0xFFE5, 0xFFE7},
        {0xFFFE, 0xFFFE},   {0x10100, 0x10101}, {0x1039F, 0x1039F}, {0x103D0, 0x103D0},
        {0x1091F, 0x1091F}, {0x1093F, 0x1093F}, {0x10A50, 0x10A58}, {0x12470, 0x12473}};
    int lo = 0, hi = static_cast<int>(sizeof ranges / sizeof ranges[0]) - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (value < ranges[mid].lo)
            hi = mid - 1;
        else if (value > ranges[mid].hi)
            lo = mid + 1;
        else
            return 1;
    }
    return 0;
}

int zep_bas_get_wingdings_uvlist(bas_core *core, int value, int *values) {
    return pair_list(core, value, bas_wingdings_unicodemap, values);
}

// Tabs, line ends and the soft hyphen answer with the caller's dflt, so the caller decides whether
// they count. The no-break space and the listed format characters give 1, and other values 0.
int zep_bas_is_linebreaking_relchar(int v, int dflt) {
    if ((v >= 0x09 && v <= 0x0D) || v == 0x85 || v == 0xAD || v == 0x2028 || v == 0x2029)
        return dflt;
    if (v == 0xA0 || (v >= 0x200C && v <= 0x200F) || (v >= 0x202A && v <= 0x202F)) return 1;
    return 0;
}

// The zero width joiner, which also gives 1 in zep_bas_is_linebreaking_relchar.
int zep_bas_is_hybrid_linebreaking_relchar(int v) { return v == 0x200D; }

const bas_chartab_info *zep_bas_get_chartabs(int *count) {
    *count = static_cast<int>(sizeof chartabs / sizeof chartabs[0]);
    return chartabs;
}

// A linear scan, as the list is short and not sorted by name. The name must not be null, since it
// goes straight to strcmp; an unknown one gives null.
const bas_chartab_info *zep_bas_get_chartab(const char *name) {
    for (const bas_chartab_info &t : chartabs)
        if (name_cmp(t.name, name) == 0) return &t;
    return nullptr;
}
