// CMap stack, predefined CMaps, loading CMap resources, and the lookups from
// codes to CIDs and from CIDs to Unicode.
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"

// Keeps loaded CMaps in a growable stack whose array indices serve as handles, and answers lookups
// from byte codes to CIDs and from CIDs to Unicode. A load by name checks the name, reuses an
// equal entry without an owner, or else reads the CMap file, parses it and inserts the record. A
// code-to-CID map then borrows the Unicode tables of its collection's UCS2 map. Lookups try a
// map's own tables before those of its parent. Handles stay valid while other entries are
// released, but pointers into the array don't survive an insertion that grows it.
const bas_keyword fnt_cmaptype_keylist[] = {
    {"Code->CID", 0}, {"CID->Unicode", 1}, {"Code->Unicode", 2}, {nullptr, 0}};
// The codes are the collection numbers used throughout: in the predefined rows, in
// zep_fnt_get_maxcid and as the key of the UCS2 list. Searches compare whole words or codes, so
// the order of entries has no meaning, but the null word must stay last because the loops stop
// there.
const bas_keyword fnt_charcoll_keylist[] = {{"Japan1", 1}, {"GB1", 2},      {"CNS1", 3},    {"KR", 5},
                                            {"Korea1", 4}, {"Identity", 6}, {"Unknown", 7}, {nullptr, 0}};
// Keyed by the same collection numbers. Identity (6) and Unknown (7) have no entry here, as no
// single UCS2 map belongs to them.
const bas_keyword fnt_ucs2cmap_keylist[] = {{"Adobe-Japan1-UCS2", 1}, {"Adobe-GB1-UCS2", 2},
                                            {"Adobe-CNS1-UCS2", 3},   {"Adobe-Korea1-UCS2", 4},
                                            {"Adobe-KR-UCS2", 5},     {nullptr, 0}};
// Keyed by Windows code page number for zep_fnt_codepage_to_cmapname. The vertical list below has
// to cover the same numbers, or a code page would resolve in one writing direction only.
const bas_keyword fnt_cphcmap_keylist[] = {
    {"90ms-RKSJ-H", 932}, {"GB-EUC-H", 936}, {"ETen-B5-H", 950}, {"KSCms-UHC-H", 949}, {nullptr, 0}};
const bas_keyword fnt_cpvcmap_keylist[] = {
    {"90ms-RKSJ-V", 932}, {"GB-EUC-V", 936}, {"ETen-B5-V", 950}, {"KSCms-UHC-V", 949}, {nullptr, 0}};

// FNT_ADOBE_CMAPNAMES must equal the number of names. A larger value would leave null pointers at
// the end, which cmap_name_allowed would hand to strcmp.
const char *const fnt_adobe_cmapnames[FNT_ADOBE_CMAPNAMES] = {
    "Adobe-CNS1-7",   "Adobe-CNS1-UCS2",   "Adobe-GB1-5",    "Adobe-GB1-UCS2", "Adobe-Japan1-7",
    "Adobe-Japan1-UCS2", "Adobe-Korea1-2", "Adobe-Korea1-UCS2", "Adobe-KR-9",  "Adobe-KR-UCS2"};

// Each row holds name, collection, code kind, minimum PDF version times 100 as in 140, four
// supplements and the vertical flag. The supplements are picked by PDF version in
// zep_fnt_get_supplement: UniJIS-UTF16-H gives 5 for version 150, 6 for 160 and 7 for 200.
// Collections must stay nonzero because zep_fnt_get_predefined_cmap_info returns them as its sign
// of success.
const fnt_cmapinfo fnt_predefined_cmaps[FNT_PREDEFINED_CMAPS] = {
    {"83pv-RKSJ-H", 1, 0, 140, {1, 1, 1, 1}, 0},
    {"90ms-RKSJ-H", 1, 0, 140, {2, 2, 2, 2}, 0},
    {"90ms-RKSJ-V", 1, 0, 140, {2, 2, 2, 2}, 1},
    {"90msp-RKSJ-H", 1, 0, 140, {2, 2, 2, 2}, 0},
    {"90msp-RKSJ-V", 1, 0, 140, {2, 2, 2, 2}, 1},
    {"90pv-RKSJ-H", 1, 0, 140, {1, 1, 1, 1}, 0},
    {"Add-RKSJ-H", 1, 0, 140, {1, 1, 1, 1}, 0},
    {"Add-RKSJ-V", 1, 0, 140, {1, 1, 1, 1}, 1},
    {"EUC-H", 1, 0, 140, {1, 1, 1, 1}, 0},
    {"EUC-V", 1, 0, 140, {1, 1, 1, 1}, 1},
    {"Ext-RKSJ-H", 1, 0, 140, {2, 2, 2, 2}, 0},
    {"Ext-RKSJ-V", 1, 0, 140, {2, 2, 2, 2}, 1},
    {"H", 1, 0, 140, {1, 1, 1, 1}, 0},
    {"V", 1, 0, 140, {1, 1, 1, 1}, 1},
    {"UniJIS-UCS2-H", 1, 2, 140, {4, 4, 6, 6}, 0},
    {"UniJIS-UCS2-V", 1, 2, 140, {4, 4, 6, 6}, 1},
    {"UniJIS-UCS2-HW-H", 1, 2, 140, {4, 4, 6, 6}, 0},
    {"UniJIS-UCS2-HW-V", 1, 2, 140, {4, 4, 6, 6}, 1},
    {"UniJIS-UTF16-H", 1, 2, 150, {0, 5, 6, 7}, 0},
    {"UniJIS-UTF16-V", 1, 2, 150, {0, 5, 6, 7}, 1},
    {"GB-EUC-H", 2, 0, 140, {0, 0, 0, 0}, 0},
    {"GB-EUC-V", 2, 0, 140, {0, 0, 0, 0}, 1},
    {"GBpc-EUC-H", 2, 0, 140, {0, 0, 0, 0}, 0},
    {"GBpc-EUC-V", 2, 0, 140, {0, 0, 0, 0}, 1},
    {"GBK-EUC-H", 2, 0, 140, {2, 2, 2, 2}, 0},
    {"GBK-EUC-V", 2, 0, 140, {2, 2, 2, 2}, 1},
    {"GBKp-EUC-H", 2, 0, 140, {2, 2, 2, 2}, 0},
    {"GBKp-EUC-V", 2, 0, 140, {2, 2, 2, 2}, 1},
    {"GBK2K-H", 2, 0, 140, {4, 4, 5, 5}, 0},
    {"GBK2K-V", 2, 0, 140, {4, 4, 5, 5}, 1},
    {"UniGB-UCS2-H", 2, 2, 140, {4, 4, 4, 4}, 0},
    {"UniGB-UCS2-V", 2, 2, 140, {4, 4, 4, 4}, 1},
    {"UniGB-UTF16-H", 2, 2, 150, {0, 4, 5, 5}, 0},
    {"UniGB-UTF16-V", 2, 2, 150, {0, 4, 5, 5}, 1},
    {"B5pc-H", 3, 0, 140, {0, 0, 0, 0}, 0},
    {"B5pc-V", 3, 0, 140, {0, 0, 0, 0}, 1},
    {"HKscs-B5-H", 3, 0, 140, {3, 3, 5, 6}, 0},
    {"HKscs-B5-V", 3, 0, 140, {3, 3, 5, 6}, 1},
    {"ETen-B5-H", 3, 0, 140, {0, 0, 0, 0}, 0},
    {"ETen-B5-V", 3, 0, 140, {0, 0, 0, 0}, 1},
    {"ETenms-B5-H", 3, 0, 140, {0, 0, 0, 0}, 0},
    {"ETenms-B5-V", 3, 0, 140, {0, 0, 0, 0}, 1},
    {"CNS-EUC-H", 3, 0, 140, {0, 0, 0, 0}, 0},
    {"CNS-EUC-V", 3, 0, 140, {0, 0, 0, 0}, 1},
    {"UniCNS-UCS2-H", 3, 2, 140, {3, 3, 3, 3}, 0},
    {"UniCNS-UCS2-V", 3, 2, 140, {3, 3, 3, 3}, 1},
    {"UniCNS-UTF16-H", 3, 2, 150, {0, 4, 4, 7}, 0},
    {"UniCNS-UTF16-V", 3, 2, 150, {0, 4, 4, 7}, 1},
    {"KSC-EUC-H", 4, 0, 140, {0, 0, 0, 0}, 0},
    {"KSC-EUC-V", 4, 0, 140, {0, 0, 0, 0}, 1},
    {"KSCms-UHC-H", 4, 0, 140, {1, 1, 1, 1}, 0},
    {"KSCms-UHC-V", 4, 0, 140, {1, 1, 1, 1}, 1},
    {"KSCms-UHC-HW-H", 4, 0, 140, {1, 1, 1, 1}, 0},
    {"KSCms-UHC-HW-V", 4, 0, 140, {1, 1, 1, 1}, 1},
    {"KSCpc-EUC-H", 4, 0, 140, {0, 0, 0, 0}, 0},
    {"UniKS-UCS2-H", 4, 2, 140, {1, 1, 1, 1}, 0},
    {"UniKS-UCS2-V", 4, 2, 140, {1, 1, 1, 1}, 1},
    {"UniKS-UTF16-H", 4, 2, 150, {0, 2, 2, 2}, 0},
    {"UniKS-UTF16-V", 4, 2, 150, {0, 2, 2, 2}, 1},
    {"KSCpc-EUC-V", 4, 0, 140, {0, 0, 0, 0}, 1},
    {"UniAKR-UTF16-H", 5, 2, 200, {0, 0, 0, 9}, 0},
    {"UniAKR-UTF8-H", 5, 0, 200, {0, 0, 0, 9}, 0},
    {"UniAKR-UTF32-H", 5, 4, 200, {0, 0, 0, 9}, 0},
    {"Identity-H", 6, 0, 140, {0, 0, 0, 0}, 0},
    {"Identity-V", 6, 0, 140, {0, 0, 0, 0}, 1},
};

namespace zep_bas_detail {

// Null strings become empty ones, and the number is formatted here because the message parameters
// are strings. Both names pass through fixed buffers of 257 bytes, so a long name from a font
// can't make the message grow without limit.
void cmap_errmsg(bas_core *core, int errnum, const char *p1, long long p2, const char *p3) {
    char name[257], op[257];
    zep_bas_snprintf_cut(core, name, sizeof name, "%s", p1 ? p1 : "");
    zep_bas_snprintf_cut(core, op, sizeof op, "%s", p3 ? p3 : "");
    zep_bas_set_errmsg(core, errnum, name, zep_bas_errprintf(core, "%lld", p2), op, nullptr);
}

void cmap_warn(bas_core *core, int errnum, const char *p1, long long p2, long long p3) {
    char name[257];
    zep_bas_snprintf_cut(core, name, sizeof name, "%s", p1 ? p1 : "");
    zep_bas_warn(core, errnum, static_cast<const char *>(name), p2, p3);
}

// Gate for names that don't come from the library itself: a name passes if it is in either static
// table. The comparison is exact and case-sensitive.
bool cmap_name_allowed(const char *name) {
    if (!name) return false;
    // The collection number doubles as a truth value; it is 1 to 6 in every predefined row.
    if (zep_fnt_get_predefined_cmap_info(name, nullptr)) return true;
    for (const char *a : fnt_adobe_cmapnames)
        if (std::strcmp(a, name) == 0) return true;
    return false;
}

}  // namespace zep_bas_detail

namespace {

using namespace zep_bas_detail;

// Vertical means the name is exactly "V" or ends in "-V", so "UniJIS-UCS2-HW-V" qualifies and "H"
// doesn't. The length test keeps the suffix pointer from starting before the string.
bool is_vertical_name(const char *name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    return std::strcmp(name, "V") == 0 || (n >= 2 && std::strcmp(name + n - 2, "-V") == 0);
}

// Returns a handle, or -1 with nothing inserted when the name is refused, the file can't be read
// or parsing fails. With trusted set the name list is skipped, though an empty or null name is
// still refused.
int load_named(fnt_cmapstack *stack, const char *name, int kind, bool trusted) {
    bas_core *core = stack->core;
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_encoding))
        zep_bas_logg(core, "\tSearching for CMap \"%s\"\n\tCMap type: %s\n", name ? name : "",
                     zep_bas_get_keyword(kind, fnt_cmaptype_keylist));
    if (!name || !*name || (!trusted && !cmap_name_allowed(name))) {
        char cut[257];
        zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name ? name : "");
        zep_bas_set_errmsg(core, FNT_E_PREDEFINED_CMAP_UNKNOWN, cut, nullptr, nullptr, nullptr);
        return -1;
    }
    for (int i = 0; i < stack->count; ++i) {
        const fnt_cmap &c = stack->cmaps[i];
        // The kind must match too, since one name may be loaded for different directions. Entries
        // with an owner are passed over: they belong to one document and go away with it, so a
        // general load must not hand them out.
        if (c.kind == kind && !c.owner && c.name && std::strcmp(c.name, name) == 0) {
            zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tCMap handle: %d\n", i);
            return i;
        }
    }
    // a CMap that uses itself, directly or through others
    for (int d = 0; d < stack->depth; ++d)
        if (std::strcmp(stack->loading[d], name) == 0) {
            cmap_errmsg(core, FNT_E_CMAP_OFFSET_ILLEGAL, name, 0, nullptr);
            return -1;
        }
    // Bounds nesting even when no name repeats, and is checked before the push below so that the
    // loading array never takes more than FNT_CMAP_MAXDEPTH names.
    if (stack->depth >= FNT_CMAP_MAXDEPTH) {
        cmap_errmsg(core, FNT_E_CMAP_OFFSET_ILLEGAL, name, 0, nullptr);
        return -1;
    }
    fnt_cmap rec;
    // Until insertion the half-built record belongs to this guard, which covers the early returns
    // below. After fnt_insert_cmap the stack holds the same pointers, so the guard has to let go.
    fnt_cmap_owner owner{core, &rec};
    zep_fnt_init_cmap(core, &rec, name, kind);
    size_t length = 0;
    bas_mem<char> buf{core, zep_fnt_read_cmapfile(core, name, &length)};
    if (!buf) return -1;
    int ok;
    {
        // the name stays on the loop guard's stack while its file is parsed
        stack->loading[stack->depth++] = rec.name;
        // The pop runs on scope exit, including when parsing leaves by an exception; otherwise a
        // stale name would make a later load look like a cycle.
        bas_scope_exit pop([stack]() noexcept { --stack->depth; });
        zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tParsing CMap file \"%s\"\n", name);
        ok = fnt_parse_cmap(core, stack, buf.get(), length, kind, &rec, name);
    }
    // The file text is dropped here so that it isn't held while the collection's Unicode map is
    // read below.
    buf.reset();
    if (!ok) return -1;
    int index = fnt_insert_cmap(stack, &rec);
    owner.release();
    // Has to follow insertion, because the merge addresses the map by its index. The nested load
    // asks for kind fnt_cid2unicode and so doesn't come back through this branch.
    if (kind == fnt_code2cid) index = fnt_load_cid2unicode_cmap(stack, index);
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tCMap handle: %d\n", index);
    return index;
}

template <class T>
void copy_out(fnt_cmap_tab<T> &t) {
    t.p = nullptr;
    t.capacity = t.count = 0;
}

// Looks only at this map's tables and leaves parents to the caller. Within each kind of table
// shorter codes are tried first: for bytes 81 40 the one-byte code 0x81 is tested before the
// two-byte code 0x8140. On a hit len receives the number of bytes used; on a miss it returns -1
// and len is untouched.
int own_lookup(const fnt_cmap *c, const unsigned char *b, size_t avail, int *len) {
    for (int n = 1; n <= 4 && static_cast<size_t>(n) <= avail; ++n) {
        if (!c->codes[n - 1].count) continue;
        const int r = cmap_find_code(c->codes[n - 1], cmap_read_be(b, n));
        if (r >= 0) {
            *len = n;
            return r;
        }
    }
    for (int n = 1; n <= 4 && static_cast<size_t>(n) <= avail; ++n) {
        if (!c->notdefs[n - 1].count) continue;
        const int r = cmap_find_range(c->notdefs[n - 1], cmap_read_be(b, n), true);
        if (r >= 0) {
            *len = n;
            return r;
        }
    }
    for (int n = 1; n <= 4; ++n) {
        if (!c->ranges[n - 1].count) continue;
        // Lengths only grow from here, so once a populated length exceeds the remaining bytes no
        // later table could match either.
        if (static_cast<size_t>(n) > avail) return -1;
        const int r = cmap_find_range(c->ranges[n - 1], cmap_read_be(b, n), false);
        if (r >= 0) {
            *len = n;
            return r;
        }
    }
    return -1;
}

// Needs the pairs sorted by code, with the units of one code next to each other in output order.
// Returns how many units were written, at most FNT_CMAP_UVMAX, and 0 for an empty table or an
// unknown code.
int unicode_of(const fnt_cmap_tab<fnt_cmap_upair> &t, uint32_t code, fnt_cmap_units &values) {
    if (!t.count) return 0;
    // branch-free lower bound: the code-mapping hot path looks codes up in
    // no predictable order
    const fnt_cmap_upair *base = t.p;
    uint32_t len = t.count;
    while (len > 1) {
        const uint32_t half = len / 2;
        // For codes 5, 7, 7, 9 and a search for 7: half is 2 and base[1] is 7, so base stays; then
        // half is 1 and base[0] is 5, so base moves to index 1. One element remains and isn't
        // below 7, which makes lo 1, and the loop collects indices 1 and 2.
        base += static_cast<size_t>(base[half - 1].code < code) * half;
        len -= half;
    }
    // The search ends with one candidate that may still be smaller than the code. Adding 1 then
    // can give t.count, which is why the loop tests the index first.
    const uint32_t lo = static_cast<uint32_t>(base - t.p) + (base->code < code ? 1u : 0u);
    int n = 0;
    for (uint32_t i = lo; i < t.count && t.p[i].code == code && n < FNT_CMAP_UVMAX; ++i)
        values[n++] = t.p[i].unit;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stack

fnt_cmapstack *zep_fnt_new_cmapstack(bas_core *core) {
    // Zeroed memory is a valid empty stack: no array, count, capacity and depth all 0. Only the
    // core pointer has to be set.
    auto *s = static_cast<fnt_cmapstack *>(zep_bas_calloc_impl(core, sizeof(fnt_cmapstack), "zep_fnt_new_cmapstack"));
    s->core = core;
    return s;
}

// Maps with borrowed Unicode tables don't free them, so the cleanup order among entries doesn't
// matter and each shared table is freed once, by the map it came from.
void zep_fnt_delete_cmapstack(fnt_cmapstack *stack) {
    if (!stack) return;
    bas_core *core = stack->core;
    for (int i = 0; i < stack->count; ++i) zep_fnt_cleanup_cmap(core, &stack->cmaps[i]);
    zep_bas_free(core, stack->cmaps);
    zep_bas_free(core, stack);
}

// Frees what the record owns and clears the pointers, but leaves kind, owner and parent as they
// were. A caller that wants the slot reused must run zep_fnt_init_cmap afterwards.
void zep_fnt_cleanup_cmap(bas_core *core, fnt_cmap *cmap) {
    if (!cmap) return;
    if (cmap->name) zep_bas_free(core, cmap->name);
    cmap->name = nullptr;
    if (cmap->usecmap_name) zep_bas_free(core, cmap->usecmap_name);
    cmap->usecmap_name = nullptr;
    for (auto &t : cmap->codes) cmap_tab_free(core, t);
    for (auto &t : cmap->ranges) cmap_tab_free(core, t);
    for (auto &t : cmap->notdefs) cmap_tab_free(core, t);
    // With shares_unicode set, these tables are the UCS2 map's memory and other maps may still
    // read them, so only the local copies are cleared below.
    if (!cmap->shares_unicode) {
        cmap_tab_free(core, cmap->single_uni);
        cmap_tab_free(core, cmap->range_uni);
        cmap_tab_free(core, cmap->direct_uni);
    }
    copy_out(cmap->single_uni);
    copy_out(cmap->range_uni);
    copy_out(cmap->direct_uni);
    cmap->direct_first = 0;
    cmap->shares_unicode = 0;
    cmap_tab_free(core, cmap->pending_single);
    cmap_tab_free(core, cmap->pending_range);
    cmap_tab_free(core, cmap->pending_units);
}

// Overwrites the record without freeing anything, so it must only be used on fresh memory or after
// zep_fnt_cleanup_cmap. The name is duplicated and belongs to the record. A kind of -1 marks a
// free slot.
void zep_fnt_init_cmap(bas_core *core, fnt_cmap *cmap, const char *name, int kind) {
    std::memset(static_cast<void *>(cmap), 0, sizeof *cmap);
    // Zero would be a valid handle, so "no parent" needs its own value after the memset.
    cmap->parent = -1;
    cmap->kind = kind;
    cmap->ligflags = FNT_CMAP_LIGFLAGS;
    cmap->vertical = is_vertical_name(name) ? 1 : 0;
    if (name) cmap->name = zep_bas_strdup(core, name);
}

// Moves the record into the first free slot, or appends it, and returns the index. The source is
// emptied so that a later cleanup of it can't free tables the stack now holds. Growing may move
// the array, which invalidates any fnt_cmap pointer or reference a caller kept.
int fnt_insert_cmap(fnt_cmapstack *stack, fnt_cmap *cmap) {
    int slot = -1;
    for (int i = 0; i < stack->count; ++i)
        if (stack->cmaps[i].kind < 0) {
            slot = i;
            break;
        }
    if (slot < 0) {
        if (stack->count == stack->capacity) {
            // Keeps the addition of 4 below within the range of int.
            if (stack->capacity > 0x7FFFFF00) zep_bas_fail_size(stack->core, "fnt_insert_cmap", const_cast<char *>("fnt_insert_cmap"));
            const int cap = stack->capacity + 4;
            stack->cmaps = static_cast<fnt_cmap *>(zep_bas_realloc_impl(
                stack->core, stack->cmaps, zep_bas_size_mul(stack->core, sizeof(fnt_cmap), static_cast<size_t>(cap), "fnt_insert_cmap"),
                "fnt_insert_cmap"));
            // Marks the new slots as free and gives them defined contents, since the reallocated
            // part isn't relied on to be zero.
            for (int i = stack->capacity; i < cap; ++i) {
                zep_fnt_init_cmap(stack->core, &stack->cmaps[i], nullptr, -1);
            }
            stack->capacity = cap;
        }
        slot = stack->count++;
    }
    stack->cmaps[slot] = *cmap;
    // the stack owns the tables now
    std::memset(static_cast<void *>(cmap), 0, sizeof *cmap);
    cmap->parent = -1;
    return slot;
}

// Gives a code-to-CID map the Unicode tables of its collection. Returns the index unchanged if the
// collection has no UCS2 map, and -1 if that map can't be loaded. Repeated calls are cheap, as
// load_named finds the UCS2 map already in the stack.
int fnt_load_cid2unicode_cmap(fnt_cmapstack *stack, int index) {
    const char *ucs2 = zep_fnt_get_ucs2cmap_name(stack->cmaps[index].charcoll);
    if (!ucs2) return index;
    const int u = load_named(stack, ucs2, fnt_cid2unicode, true);
    if (u < 0) return -1;
    // These references may only be taken after load_named, which can insert entries and move the
    // array.
    fnt_cmap &c = stack->cmaps[index];
    const fnt_cmap &src = stack->cmaps[u];
    // Tables the map built itself would leak when overwritten; borrowed ones must not be freed.
    if (!c.shares_unicode) {
        cmap_tab_free(stack->core, c.single_uni);
        cmap_tab_free(stack->core, c.range_uni);
        cmap_tab_free(stack->core, c.direct_uni);
    }
    // Only the table headers are copied, so both maps point at the same memory. The source was
    // loaded without an owner and is therefore not touched by zep_fnt_release_document_cmaps,
    // which keeps the pointers valid until the stack is deleted. All four fields must come from
    // the same source, because direct_uni is indexed relative to direct_first and may refer to
    // pairs in the other two tables.
    c.single_uni = src.single_uni;
    c.range_uni = src.range_uni;
    c.direct_uni = src.direct_uni;
    c.direct_first = src.direct_first;
    c.shares_unicode = 1;
    zep_bas_logg_cond(stack->core, 1, bas_lc_encoding, "\tMerging CMap \"%s\" to \"%s\"\n", ucs2,
                      c.name ? c.name : "");
    return index;
}

// Frees the entries of one document and leaves their slots marked free, so the handles of other
// entries don't shift. Only trailing free slots are cut off: with five entries and slots 2 and 4
// released, count drops to 4 and slot 2 waits for the next insertion. A null owner is refused,
// since it marks the shared entries.
void zep_fnt_release_document_cmaps(fnt_cmapstack *stack, const void *owner) {
    if (!stack || !owner) return;
    for (int i = 0; i < stack->count; ++i) {
        fnt_cmap &c = stack->cmaps[i];
        if (c.kind >= 0 && c.owner == owner) {
            zep_fnt_cleanup_cmap(stack->core, &c);
            zep_fnt_init_cmap(stack->core, &c, nullptr, -1);
        }
    }
    while (stack->count > 0 && stack->cmaps[stack->count - 1].kind < 0) --stack->count;
}

int zep_fnt_load_cmap(fnt_cmapstack *stack, const char *name, int kind) {
    return load_named(stack, name, kind, false);
}

namespace {

struct codespace_row {
    const char *name;
    const char *ranges;  // "<lo> <hi> ..." in hex
};

const codespace_row codespaces[] = {
#include "generated/fonts/ft_codespaces.inc"
};

}  // namespace

const char *zep_fnt_get_codespace(const char *name) {
    if (!name) return nullptr;
    for (const codespace_row &r : codespaces)
        if (std::strcmp(r.name, name) == 0) return r.ranges;
    return nullptr;
}

// Builds a small CMap text that maps each code space range to CID 0 and runs it through the
// embedded CMap loader. Ranges "<00> <80> <8140> <9ffc>" contain four opening brackets, hence two
// pairs, and give "002 beginnotdefrange <00> <80> 0 <8140> <9ffc> 0 endnotdefrange".
int zep_fnt_load_codespace_cmap(fnt_cmapstack *stack, const char *name, const void *owner) {
    const char *ranges = zep_fnt_get_codespace(name);
    if (!ranges) return -1;
    // "N beginnotdefrange <lo> <hi> 0 ... endnotdefrange" from the generated
    // ranges (the generator keeps them below 999 pairs and 4,000 bytes)
    char text[4096];
    size_t n = 0, pairs = 0;
    // Counts the length even when a piece no longer fits. From then on n stays at or above the
    // buffer size, so nothing more is copied and the test at the end rejects the text instead of
    // passing on a cut one.
    auto put = [&](const char *s, size_t len) {
        if (n + len < sizeof text) std::memcpy(text + n, s, len);
        n += len;
    };
    for (const char *c = ranges; *c; ++c) pairs += *c == '<';
    pairs /= 2;
    if (pairs == 0 || pairs > 999) return -1;
    // The count is written with a fixed three digits, which is why more than 999 pairs are refused
    // above.
    const char digits[3] = {static_cast<char>('0' + pairs / 100), static_cast<char>('0' + pairs / 10 % 10),
                            static_cast<char>('0' + pairs % 10)};
    put(digits, 3);
    put(" beginnotdefrange", 17);
    const char *c = ranges;
    for (size_t i = 0; i < pairs; ++i) {
        // Each pair is copied from its opening bracket up to the second closing one, so the digits
        // and their spacing are taken over unchanged.
        const char *end = std::strchr(c, '>');
        end = end ? std::strchr(end + 1, '>') : nullptr;
        if (!end) break;
        put(" ", 1);
        put(c, static_cast<size_t>(end + 1 - c));
        put(" 0", 2);
        c = end + 1;
        while (*c == ' ') ++c;
    }
    put(" endnotdefrange\n", 16);
    if (n >= sizeof text) return -1;
    zep_bas_logg_cond(stack->core, 1, bas_lc_encoding, "\tCode space of CMap \"%s\" only\n", name);
    return zep_fnt_load_embedded_cmap(stack, name, text, n, nullptr, nullptr, 0, owner);
}

int zep_bas_detail::load_cmap_trusted(fnt_cmapstack *stack, const char *name, int kind) {
    return load_named(stack, name, kind, true);
}

// Returns a buffer the caller must free, with its size in length, or null with length 0. A
// configured "CMap" resource takes precedence over the plain name.
char *zep_fnt_read_cmapfile(bas_core *core, const char *name, size_t *length) {
    *length = 0;
    const char *res = zep_bas_find_resource(core, "CMap", name);
    char found[BAS_FILENAME_BUFSIZE];
    // a configured path is the user's; a bare name is searched like a name
    // from a document: memfiles and search-path directories only
    bas_file *f = res ? zep_bas_fsearch_fopen(core, res, found, sizeof found, "CMap", 0)
                      : zep_bas_fsearch_fopen(core, name, found, sizeof found, "CMap", BAS_FSEARCH_RESOURCE);
    if (!f) {
        // Only an unlisted name gets this message; for a listed one that couldn't be opened, no
        // other error is put in place here.
        if (!res && !zep_fnt_get_predefined_cmap_info(name, nullptr) && !cmap_name_allowed(name)) {
            char cut[257];
            zep_bas_snprintf_cut(core, cut, sizeof cut, "%s", name);
            zep_bas_set_errmsg(core, FNT_E_PREDEFINED_CMAP_UNKNOWN, cut, nullptr, nullptr, nullptr);
        }
        return nullptr;
    }
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tRead CMap file \"%s\"\n", found);
    bas_file_owner file{core, f};
    unsigned char *buf = zep_bas_freadall_copy(f, length);
    zep_bas_fclose(file.release());
    return reinterpret_cast<char *>(buf);
}

const char *zep_fnt_get_cmapname(fnt_cmapstack *stack, int index) {
    const fnt_cmap *c = zep_fnt_get_cmap(stack, index);
    return c ? c->name : nullptr;
}

const char *zep_fnt_get_usecmapname(fnt_cmapstack *stack, int index) {
    const fnt_cmap *c = zep_fnt_get_cmap(stack, index);
    return c ? c->usecmap_name : nullptr;
}

// Fills the row from a loaded map and returns its highest CID, or 0 for a bad handle. The name in
// the row is borrowed from the map and is valid only as long as the map is. The map's single
// supplement goes into the last element, the one zep_fnt_get_supplement uses for versions above
// 199.
int zep_fnt_get_cmapinfo(fnt_cmapstack *stack, int index, fnt_cmapinfo *row) {
    const fnt_cmap *c = zep_fnt_get_cmap(stack, index);
    if (!c) return 0;
    if (row) {
        row->name = c->name;
        row->charcoll = c->charcoll;
        row->codekind = zep_fnt_is_cmap_uni2cid(c->name) ? 2 : 0;
        row->minversion = 140;
        row->supplements[0] = row->supplements[1] = row->supplements[2] = 0;
        row->supplements[3] = static_cast<int16_t>(c->supplement);
        row->vertical = c->vertical;
    }
    return c->highest_cid;
}

int zep_fnt_get_predefined_cmap_info(const char *name, fnt_cmapinfo *row) {
    if (!name) return 0;
    for (const fnt_cmapinfo &r : fnt_predefined_cmaps)
        if (std::strcmp(r.name, name) == 0) {
            if (row) *row = r;
            return r.charcoll;
        }
    return 0;
}

int zep_fnt_get_supplement(const fnt_cmapinfo *row, int pdfversion) {
    if (!row) return 0;
    if (pdfversion <= 140) return row->supplements[0];
    if (pdfversion <= 150) return row->supplements[1];
    if (pdfversion <= 199) return row->supplements[2];
    return row->supplements[3];
}

// Indexes the collection's list by supplement and clamps at both ends: collection 1 gives 8719 for
// supplement 2, 23059 for supplement 9 and 8283 for -1. Collections 6 and 7 ignore the supplement,
// and any other number gives 0. The count beside each table must match its length.
int zep_fnt_get_maxcid(int collection, int supplement) {
    static const int japan1[] = {8283, 8358, 8719, 9353, 15443, 20316, 23057, 23059};
    static const int gb1[] = {7716, 9896, 22126, 22352, 29063, 30283};
    static const int cns1[] = {14098, 17407, 17600, 18845, 18964, 19087, 19155, 19178};
    static const int korea1[] = {9332, 18154, 18351};
    static const int kr[] = {3058, 4636, 11450, 11730, 11877, 12234, 14237, 18857, 22479, 22896};
    const int *t = nullptr;
    int n = 0;
    switch (collection) {
    case 1: t = japan1, n = 8; break;
    case 2: t = gb1, n = 6; break;
    case 3: t = cns1, n = 8; break;
    case 4: t = korea1, n = 3; break;
    case 5: t = kr, n = 10; break;
    case 6:
    case 7: return 30300;
    default: return 0;
    }
    if (supplement < 0) supplement = 0;
    return t[supplement < n ? supplement : n - 1];
}

// Translates "cp" plus exactly three digits: "cp932" becomes "90ms-RKSJ-H", or "90ms-RKSJ-V" when
// vertical. Anything else, such as "cp1252" or an unlisted number, comes back as the same pointer,
// so callers can pass every name through.
const char *zep_fnt_codepage_to_cmapname(const char *name, int vertical) {
    if (!name || std::strlen(name) != 5 || name[0] != 'c' || name[1] != 'p') return name;
    int cp = 0;
    for (int i = 2; i < 5; ++i) {
        if (name[i] < '0' || name[i] > '9') return name;
        cp = cp * 10 + (name[i] - '0');
    }
    for (const bas_keyword *k = vertical ? fnt_cpvcmap_keylist : fnt_cphcmap_keylist; k->word; ++k)
        if (k->code == cp) return k->word;
    return name;
}

int zep_fnt_is_cmap_uni2cid(const char *name) { return name && std::strncmp(name, "Uni", 3) == 0; }
int zep_fnt_is_cmap_cid2uni(const char *name) { return name && std::strncmp(name, "Adobe", 5) == 0; }
int zep_fnt_is_cmap_vertical(const char *name) { return is_vertical_name(name) ? 1 : 0; }

const char *zep_fnt_get_ucs2cmap_name(int collection) {
    return zep_bas_get_keyword(collection, fnt_ucs2cmap_keylist);
}

const char *zep_fnt_get_ordering_cid(int collection) {
    return zep_bas_get_keyword(collection, fnt_charcoll_keylist);
}

// Null and unlisted names both give 7, the code of "Unknown", so the result is always a usable
// collection number.
int zep_fnt_get_charcoll(const char *name) {
    if (!name) return 7;
    for (const bas_keyword *k = fnt_charcoll_keylist; k->word; ++k)
        if (std::strcmp(k->word, name) == 0) return k->code;
    return 7;
}

// ---------------------------------------------------------------------------
// Lookups

int zep_fnt_get_cmap_cid(fnt_cmapstack *stack, const fnt_cmap *cmap, const unsigned char *bytes,
                         size_t *position, size_t length) {
    if (!cmap || !bytes || *position >= length) return -1;
    const unsigned char *b = bytes + *position;
    const size_t avail = length - *position;
    if (cmap->only_length) return cmap_cid_one_length(cmap, b, avail, position);
    // own tables win over the parent's; parents form a chain of bounded depth
    for (int depth = 0; cmap && depth <= FNT_CMAP_MAXDEPTH; ++depth) {
        int len = 0;
        const int r = own_lookup(cmap, b, avail, &len);
        if (r >= 0) {
            *position += static_cast<size_t>(len);
            return r;
        }
        cmap = cmap->parent >= 0 ? zep_fnt_get_cmap(stack, cmap->parent) : nullptr;
    }
    return -1;
}

// Encodes the code point as the map's name suggests, then uses the ordinary byte lookup.
// Surrogates and values above 0x10FFFF are refused before encoding.
int zep_fnt_get_cmap_cid_fromutf32(fnt_cmapstack *stack, const fnt_cmap *cmap, int cp) {
    if (!cmap || !cmap->name || cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    unsigned char b[4];
    size_t n = 0;
    const uint32_t u = static_cast<uint32_t>(cp);
    if (std::strstr(cmap->name, "UTF8")) {
        if (u < 0x80) {
            b[n++] = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            b[n++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            b[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            // U+3042 becomes E3 81 82: the top 4 bits, then two groups of 6 bits.
            b[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            b[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            b[n++] = static_cast<unsigned char>(0xF0 | (u >> 18));
            b[n++] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    } else if (std::strstr(cmap->name, "UTF32")) {
        for (int i = 3; i >= 0; --i) b[n++] = static_cast<unsigned char>(u >> (8 * i));
    } else if (u < 0x10000) {
        // Below 0x10000, UCS2 and UTF16 codes are the same two big-endian bytes, so any name
        // without UTF8 or UTF32 ends up here.
        b[n++] = static_cast<unsigned char>(u >> 8);
        b[n++] = static_cast<unsigned char>(u);
    } else {
        if (!std::strstr(cmap->name, "UTF16")) return -1;
        // U+2000B leaves v as 0x1000B; its upper bits give 0xD840 and its lower ten bits 0xDC0B,
        // stored as D8 40 DC 0B. Without UTF16 in the name there is no way to express such a code
        // point, hence the refusal above.
        const uint32_t v = u - 0x10000, hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
        b[n++] = static_cast<unsigned char>(hi >> 8);
        b[n++] = static_cast<unsigned char>(hi);
        b[n++] = static_cast<unsigned char>(lo >> 8);
        b[n++] = static_cast<unsigned char>(lo);
    }
    size_t pos = 0;
    const int cid = zep_fnt_get_cmap_cid(stack, cmap, b, &pos, n);
    // The whole sequence must have been used. A match on a shorter code would belong to another
    // character, and a failed lookup leaves pos at 0.
    return pos == n ? cid : -1;
}

// Counts stored pairs, not distinct CIDs, so it serves as a yes-or-no answer. The direct table
// isn't counted because it is derived from these two.
int zep_fnt_has_cmap_cid2uni(bas_core *, const fnt_cmap *cmap) {
    if (!cmap) return 0;
    return static_cast<int>(cmap->single_uni.count + cmap->range_uni.count);
}

int zep_bas_detail::cmap_unicodelist_search(const fnt_cmap *cmap, uint32_t code, fnt_cmap_units &values) {
    const int n = unicode_of(cmap->single_uni, code, values);
    return n ? n : unicode_of(cmap->range_uni, code, values);
}

// Direct entries: count in bits 28-31; one unit in the low 16 bits, or for
// more the first pair's index (bit 27 set: in the range table). A count of
// CMAP_DIRECT_LONG or more is left to the search.
void zep_bas_detail::cmap_build_direct(bas_core *core, fnt_cmap *c) {
    cmap_tab_free(core, c->direct_uni);
    c->direct_first = 0;
    const fnt_cmap_tab<fnt_cmap_upair> *tabs[2] = {&c->range_uni, &c->single_uni};
    uint32_t lo = UINT32_MAX, hi = 0;
    uint64_t pairs = 0;
    for (const auto *t : tabs) {
        if (!t->count) continue;
        pairs += t->count;
        if (t->p[0].code < lo) lo = t->p[0].code;
        if (t->p[t->count - 1].code > hi) hi = t->p[t->count - 1].code;
    }
    if (!pairs) return;
    // memory stays in proportion to the pairs the map already holds
    const uint64_t span = uint64_t(hi) - lo + 1;
    // With 200 pairs the span may reach 1424 codes. A map with a few widely scattered codes would
    // otherwise need a large array that is nearly all zeros.
    if (span > CMAP_DIRECT_MAX || span > 2 * pairs + 1024) return;
    auto *d = static_cast<uint32_t *>(
        zep_bas_calloc_impl(core, zep_bas_size_mul(core, static_cast<size_t>(span), sizeof(uint32_t), "fnt_cmap"),
                            "fnt_cmap"));
    // the range table first: the single table's entries win
    for (uint32_t which = 0; which < 2; ++which) {
        const fnt_cmap_tab<fnt_cmap_upair> &t = *tabs[which];
        for (uint32_t i = 0; i < t.count;) {
            uint32_t k = 1;
            while (i + k < t.count && t.p[i + k].code == t.p[i].code) ++k;
            const uint32_t n = k < CMAP_DIRECT_LONG ? k : CMAP_DIRECT_LONG;
            // One unit 0x3042 is stored as 0x10003042; two units starting at index 5 of the range
            // table become 0x28000005. Codes in a gap keep the zero from calloc, which reads as no
            // values.
            d[t.p[i].code - lo] = n == 1 ? (1u << 28) | t.p[i].unit : (n << 28) | (which ? 0u : 1u << 27) | i;
            i += k;
        }
    }
    c->direct_uni.p = d;
    c->direct_uni.capacity = c->direct_uni.count = static_cast<uint32_t>(span);
    c->direct_first = lo;
}

// Writes the UTF-16 units of a CID to values and returns their number, 0 if there are none. The
// direct table answers where it exists; otherwise the pair tables are searched, single entries
// first, with the same result.
int zep_fnt_get_cmap_unicodelist(bas_core *, const fnt_cmap *cmap, int64_t cid, fnt_cmap_units &values) {
    if (!cmap || cid < 0 || cid > 0xFFFFFFFF) return 0;
    const uint32_t code = static_cast<uint32_t>(cid);
    // A code below direct_first wraps to a huge unsigned number, for instance 99 - 100 to
    // 0xFFFFFFFF, so the one comparison below covers both ends. An empty table has count 0 and
    // never passes it.
    const uint32_t off = code - cmap->direct_first;
    if (off < cmap->direct_uni.count) {
        const uint32_t e = cmap->direct_uni.p[off];
        const int n = static_cast<int>(e >> 28);
        if (n == static_cast<int>(zep_bas_detail::CMAP_DIRECT_LONG))
            return zep_bas_detail::cmap_unicodelist_search(cmap, code, values);
        if (n == 1) values[0] = static_cast<int>(e & 0xFFFF);
        else if (n > 1) {
            const fnt_cmap_upair *p = ((e >> 27) & 1 ? cmap->range_uni.p : cmap->single_uni.p) + (e & 0x7FFFFFF);
            for (int i = 0; i < n; ++i) values[i] = p[i].unit;
        }
        return n;
    }
    // the direct table, when there is one, spans every code of the pair
    // tables: a code outside it has no values
    if (cmap->direct_uni.count) return 0;
    return cmap_unicodelist_search(cmap, code, values);
}

// Succeeds only if the CID stands for exactly one code point. A lone surrogate, a sequence such as
// a ligature's letters, and an unknown collection all give -1. The units D840 DC0B combine to
// 0x10000 + (0x40 << 10) + 0xB, which is 0x2000B.
int zep_fnt_get_cmap_utf32(bas_core *core, const fnt_cmap *cmap, int cid) {
    if (!cmap || cmap->charcoll == 7 || cid < 0) return -1;
    int v[FNT_CMAP_UVMAX];
    const int n = zep_fnt_get_cmap_unicodelist(core, cmap, cid, v);
    if (n == 1) return v[0] >= 0xD800 && v[0] <= 0xDFFF ? -1 : v[0];
    if (n == 2 && v[0] >= 0xD800 && v[0] <= 0xDBFF && v[1] >= 0xDC00 && v[1] <= 0xDFFF)
        return 0x10000 + ((v[0] - 0xD800) << 10) + (v[1] - 0xDC00);
    return -1;
}

void zep_fnt_set_cmap_errmsg(bas_core *core, const fnt_cmap *cmap, const unsigned char *bytes,
                             size_t position, size_t length) {
    // Room for eight bytes at four characters each, three dots and the terminator, 36 in all.
    char text[8 * 4 + 4] = {0};
    size_t k = 0;
    for (size_t i = position; i < length && i < position + 8; ++i)
        k += static_cast<size_t>(zep_bas_snprintf(core, text + k, sizeof text - k, "\\x%02x", bytes[i]));
    if (length > position + 8) zep_bas_snprintf(core, text + k, sizeof text - k, "...");
    char name[257];
    zep_bas_snprintf_cut(core, name, sizeof name, "%s", cmap && cmap->name ? cmap->name : "");
    zep_bas_set_errmsg(core, FNT_E_ILLEGAL_CODE_SEQUENCE, text,
                       zep_bas_errprintf(core, "%llu", static_cast<unsigned long long>(position)), name,
                       nullptr);
}
