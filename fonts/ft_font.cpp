// Font record life cycle: initial values, the arrays of the flag word, and
// the release of everything the record owns.
#include <cstring>
#include <new>

#include "core/bas_chartabs.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_glrep.h"

// The copy is made before reset, so text may point into the string held now, and a failed copy
// leaves the old one in place. Null text leaves the field null.
void fnt_text::assign(bas_core *core, const char *text) {
    char *copy = text ? zep_bas_strdup(core, text) : nullptr;
    reset(core, copy);
}

// Runs the same release a caller may already have run by hand, so zep_fnt_cleanup_font has to cope
// with a second pass over the same record.
fnt_font::~fnt_font() { zep_fnt_cleanup_font(this); }

// Placement new runs no destructor on what was there: call this on raw storage or on a record
// already cleaned up, or whatever a live record owns is lost.
void zep_fnt_init_font(bas_core *core, fnt_font *font) {
    // the storage may hold anything: build the record afresh in it
    new (font) fnt_font();
    // A null core marks a record that was never initialised, and the cleanup functions return at
    // once on it, so nothing may be allocated into the record before this is set.
    font->core = core;
}

namespace {

constexpr const char *FN_ALLOC = "zep_fnt_alloc_arrays";

// Bounds of the counts that size arrays: GIDs and CIDs are 16-bit.
constexpr int32_t MAX_GLYPHS = 0x10000;

// The count has to be set before any array sized by it is requested. The assertion also keeps a
// negative count from turning into a huge size_t.
size_t glyphs(const fnt_font *f) {
    ZEP_BAS_ASSERT(f->core, f->glyph_count >= 0 && f->glyph_count <= MAX_GLYPHS);
    return static_cast<size_t>(f->glyph_count);
}

size_t cids(const fnt_font *f) {
    ZEP_BAS_ASSERT(f->core, f->cid_count >= 0 && f->cid_count <= MAX_GLYPHS);
    return static_cast<size_t>(f->cid_count);
}

// A zeroed array of n elements; none for n = 0 (the bit alone says it exists).
template <class T>
void create(fnt_font *f, fnt_array<T> &a, size_t n, const char *fn) {
    if (a) return;  // callers select a fixed-size bit only while its array is missing
    if (n == 0) return;
    size_t bytes = zep_bas_size_mul(f->core, n, sizeof(T), fn);
    a.reset(static_cast<T *>(zep_bas_calloc_impl(f->core, bytes, fn)), n);
}

// Resizes to n elements keeping the content; new elements are zero.
template <class T>
void resize(fnt_font *f, fnt_array<T> &a, size_t n, const char *fn) {
    // Nothing to do when the size already fits. The test of a catches an array that has a size but
    // no storage, which still has to be allocated.
    if (n == a.size() && (a || n == 0)) return;
    if (n == 0) {
        a.release(f->core, true);
        return;
    }
    size_t bytes = zep_bas_size_mul(f->core, n, sizeof(T), fn);
    size_t old = a.size();
    T *p = static_cast<T *>(zep_bas_realloc_impl(f->core, a.get(), bytes, fn));
    // Only the tail is cleared: growing from 4 to 10 elements zeroes the last 6. When shrinking, n
    // - old would wrap around as an unsigned value, hence the test.
    if (n > old) std::memset(static_cast<void *>(p + old), 0, (n - old) * sizeof(T));
    // The record takes the new pointer only after the realloc has succeeded. Here reset just
    // stores pointer and size, as the old block was already dealt with by the realloc.
    a.reset(p, n);
}

template <class T>
void zero(fnt_array<T> &a) {
    if (a) std::memset(static_cast<void *>(a.get()), 0, a.size() * sizeof(T));
}

// A zeroed array of n elements, reusing the one there, and its bit set.
template <class T>
void renew(fnt_font *f, fnt_array<T> &a, size_t n, uint32_t bit, const char *fn) {
    // Just one of these two calls has an effect: zero works on an array that is there, create on
    // one that is missing. An existing array keeps its size, whatever n says.
    zero(a);
    create(f, a, n, fn);
    f->arrflags |= bit;
}

// Frees the texts of a name array the record owns, then the array.
void release_names(fnt_font *f, fnt_array<const char *> &names, uint32_t bit,
                   uint32_t own_bit) noexcept {
    // Both bits are needed to free the texts. Without own_bit they belong elsewhere, for instance
    // to name_pool, and freeing them one by one would corrupt the heap.
    if ((f->arrflags & bit) && names && (f->arrflags & own_bit))
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i]) zep_bas_free(f->core, const_cast<char *>(names[i]));
    names.release(f->core, (f->arrflags & bit) != 0);
}

// A count in use wins over the capacity: count 10 with capacity 64 gives 10, which trims the array
// to its used entries. Count 0 with capacity 64 gives 64, and dflt applies when neither is
// positive.
int32_t growable_capacity(int32_t count, int32_t capacity, int32_t dflt) {
    if (count > 0) return count;
    if (capacity > 0) return capacity;
    return dflt;
}

size_t capacity_size(bas_core *core, int32_t capacity) {
    ZEP_BAS_ASSERT(core, capacity >= 0);
    return static_cast<size_t>(capacity);
}

// Only the entry size is given here; clearing a new entry is left to zep_fnt_new_uvlist.
const bas_ced uvlist_ced = {sizeof(fnt_uvlist), nullptr, nullptr, nullptr};

}  // namespace

// The bits are set before anything is allocated, so if a later allocation fails, cleanup still
// frees the arrays made so far. Fixed-size arrays already present are kept with their content,
// while the growable ones are resized to the capacity chosen from count and capacity. Don't pass
// the bit of an array the record merely borrows: the bit marks it as owned, and cleanup would free
// it.
void zep_fnt_alloc_arrays(fnt_font *f, uint32_t flags) {
    const char *fn = FN_ALLOC;
    f->arrflags |= flags;
    if (flags & FNT_A_WIDTHS) create(f, f->widths, glyphs(f), fn);
    if (flags & FNT_A_VMETRICS) create(f, f->vmetrics, glyphs(f), fn);
    if (flags & FNT_A_GID2UNI) create(f, f->gid2uni, glyphs(f), fn);
    if (flags & FNT_A_PUALIST) {
        f->pua_capacity = growable_capacity(f->pua_count, f->pua_capacity, FNT_PUALIST_INIT);
        resize(f, f->pualist, capacity_size(f->core, f->pua_capacity), fn);
    }
    if (flags & FNT_A_DIRECT) create(f, f->direct, FNT_DIRECT_SIZE, fn);
    if (flags & FNT_A_INTERVALS) {
        f->interval_capacity =
            growable_capacity(f->interval_count, f->interval_capacity, FNT_INTERVALS_INIT);
        resize(f, f->intervals, capacity_size(f->core, f->interval_capacity), fn);
    }
    if (flags & FNT_A_GLYPHNAMES) create(f, f->glyphnames, glyphs(f), fn);
    if (flags & FNT_A_NAMEINDEX) create(f, f->nameindex, glyphs(f), fn);
    if (flags & FNT_A_CODEBYGID) create(f, f->code_by_gid, glyphs(f), fn);
    if (flags & FNT_A_CODE2GID) create(f, f->code2gid, 256, fn);
    if (flags & FNT_A_CODE2UNI) create(f, f->code2uni, 256, fn);
    if (flags & FNT_A_CODENAMES) create(f, f->codenames, 256, fn);
    if (flags & FNT_A_GID2CID) create(f, f->gid2cid, glyphs(f), fn);
    if (flags & FNT_A_CID2GID) create(f, f->cid2gid, cids(f), fn);
    if (flags & FNT_A_CID2UNI) create(f, f->cid2uni, cids(f), fn);
    if (flags & FNT_A_PDFWIDTHS) {
        f->pdfwidth_capacity =
            growable_capacity(f->pdfwidth_count, f->pdfwidth_capacity, FNT_PDFWIDTHS_INIT);
        resize(f, f->pdfwidths, capacity_size(f->core, f->pdfwidth_capacity), fn);
    }
    if (flags & FNT_A_CIDVMETRICS) {
        f->cidvm_capacity =
            growable_capacity(f->cidvm_count, f->cidvm_capacity, FNT_PDFWIDTHS_INIT);
        resize(f, f->cidvmetrics, capacity_size(f->core, f->cidvm_capacity), fn);
    }
    if (flags & FNT_A_SAVEDCODE2UNI) create(f, f->saved_code2uni, 256, fn);
    // An existing vector is kept, because negative value words refer to its entries by index.
    if ((flags & FNT_A_UVLISTS) && !f->uvlists)
        f->uvlists = zep_bas_vtr_new(f->core, &uvlist_ced, nullptr, nullptr);
    if ((flags & FNT_A_GLREPORT) && !f->glreport)
        f->glreport = zep_bas_glyph2report_new_d(f->core, fnt_cmp_ushort, nullptr, fnt_del_names);
}

// Unlike zep_fnt_alloc_arrays, this takes the capacity fields as they stand: to grow pualist,
// raise pua_capacity first and then call with FNT_A_PUALIST. Pass only the five bits handled here,
// since any other would be set without its array being touched.
void zep_fnt_realloc_arrays(fnt_font *f, uint32_t flags) {
    const char *fn = "zep_fnt_realloc_arrays";
    if (flags & FNT_A_CID2GID) resize(f, f->cid2gid, cids(f), fn);
    if (flags & FNT_A_PUALIST) resize(f, f->pualist, capacity_size(f->core, f->pua_capacity), fn);
    if (flags & FNT_A_INTERVALS)
        resize(f, f->intervals, capacity_size(f->core, f->interval_capacity), fn);
    if (flags & FNT_A_PDFWIDTHS)
        resize(f, f->pdfwidths, capacity_size(f->core, f->pdfwidth_capacity), fn);
    if (flags & FNT_A_CIDVMETRICS)
        resize(f, f->cidvmetrics, capacity_size(f->core, f->cidvm_capacity), fn);
    f->arrflags |= flags;
}

namespace {

// A growable array zeroed in place, or made at its capacity.
template <class T>
void zero_or_alloc(fnt_font *f, fnt_array<T> &a, uint32_t bit) {
    // An array that is there keeps its size, so its capacity field stays true.
    if (a)
        zero(a);
    else
        zep_fnt_alloc_arrays(f, bit);
    f->arrflags |= bit;
}

}  // namespace

// Empties the selected arrays for refilling and keeps their memory where it can. Counters and
// state that describe the old content are reset together with the array, otherwise a refill would
// start from stale values.
void zep_fnt_purge_arrays(fnt_font *f, uint32_t flags) {
    const char *fn = "zep_fnt_purge_arrays";
    if (flags & FNT_A_GID2UNI) {
        renew(f, f->gid2uni, glyphs(f), FNT_A_GID2UNI, fn);
        f->real_unicode_count = 0;
        f->next_pua = FNT_PUA_FIRST;
        std::memset(f->puabits, 0, sizeof f->puabits);
    }
    if (flags & FNT_A_PUALIST) {
        // pua_count still holds the old count here, so a missing array is made with room for that
        // many entries; the count drops to 0 only afterwards. The intervals below follow the same
        // order.
        zero_or_alloc(f, f->pualist, FNT_A_PUALIST);
        f->pua_count = 0;
    }
    if (flags & FNT_A_DIRECT) renew(f, f->direct, FNT_DIRECT_SIZE, FNT_A_DIRECT, fn);
    if (flags & FNT_A_INTERVALS) {
        zero_or_alloc(f, f->intervals, FNT_A_INTERVALS);
        f->interval_count = 0;
        f->searchable_intervals = 0;
        f->intervals_unsorted = 0;
        f->max_unicode = 0;
    }
    if (flags & FNT_A_GLYPHNAMES) {
        if (f->glyphnames) {
            for (size_t i = 0; i < f->glyphnames.size(); ++i) {
                // Borrowed names are only forgotten, owned ones freed, and the slot is nulled in
                // both cases so that no stale pointer remains. FNT_A_OWN_GLYPHNAMES is left as it
                // was: while it is set, names stored later must be heap strings of their own.
                if ((f->arrflags & FNT_A_OWN_GLYPHNAMES) && f->glyphnames[i])
                    zep_bas_free(f->core, const_cast<char *>(f->glyphnames[i]));
                f->glyphnames[i] = nullptr;
            }
        } else {
            create(f, f->glyphnames, glyphs(f), fn);
        }
        f->arrflags |= FNT_A_GLYPHNAMES;
        // the index is of the old names
        f->nameindex.release(f->core, (f->arrflags & FNT_A_NAMEINDEX) != 0);
        // The index is dropped rather than zeroed, and its bit goes with it, so a test of the bit
        // no longer reports an index.
        f->arrflags &= ~static_cast<uint32_t>(FNT_A_NAMEINDEX);
    }
    if (flags & FNT_A_CODEBYGID) renew(f, f->code_by_gid, glyphs(f), FNT_A_CODEBYGID, fn);
    if (flags & FNT_A_CODE2GID) renew(f, f->code2gid, 256, FNT_A_CODE2GID, fn);
}

// ---------------------------------------------------------------------------
// Release

void zep_fnt_cleanup_code_glyphnames(fnt_font *f) noexcept {
    if (!f->core) return;
    release_names(f, f->codenames, FNT_A_CODENAMES, FNT_A_OWN_CODENAMES);
}

// This releases the names by code as well as those by glyph. name_pool goes last because
// glyphnames may point into it; it has no bit in the flag word and is treated as owned.
void zep_fnt_cleanup_font_glyphnames(fnt_font *f) noexcept {
    if (!f->core) return;
    zep_fnt_cleanup_code_glyphnames(f);
    release_names(f, f->glyphnames, FNT_A_GLYPHNAMES, FNT_A_OWN_GLYPHNAMES);
    f->name_pool.release(f->core, true);
}

// Turns glyph names that point into name_pool into separate heap strings, so that single names can
// be freed or replaced. Nothing happens without an array, without a pool, or when the names are
// already owned.
void zep_fnt_own_glyphnames(fnt_font *f) {
    if (!f->glyphnames || (f->arrflags & FNT_A_OWN_GLYPHNAMES) || !f->name_pool) return;
    // every name copied into a new array first: a failed copy releases the
    // copies and leaves the record as it was
    const size_t n = f->glyphnames.size();
    // The zeroed array lets the scope guard tell the names copied so far from slots not yet
    // reached.
    auto **copies = static_cast<const char **>(
        zep_bas_calloc_impl(f->core, zep_bas_size_mul(f->core, n, sizeof(char *), FN_ALLOC), FN_ALLOC));
    bas_scope_exit drop([f, copies, n]() noexcept {
        if (!copies) return;
        for (size_t i = 0; i < n; ++i)
            if (copies[i]) zep_bas_free(f->core, const_cast<char *>(copies[i]));
        zep_bas_free(f->core, copies);
    });
    for (size_t i = 0; i < n; ++i)
        if (f->glyphnames[i]) copies[i] = zep_bas_strdup(f->core, f->glyphnames[i], FN_ALLOC);
    // Only the array is released here, not its texts, which still lie in the pool.
    f->glyphnames.release(f->core, (f->arrflags & FNT_A_GLYPHNAMES) != 0);
    f->glyphnames.reset(copies, n);
    // From here the record owns the copies; a guard still armed would free them on return.
    drop.release();
    f->arrflags |= FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES;
    // The pool can go only now, since the copies were read from it.
    f->name_pool.release(f->core, true);
}

// An open fontfile decides the case: the file is closed and image merely forgotten. Only without a
// file is image freed as a block of its own. The bit stays set, but with both pointers null a
// second call does nothing.
void zep_fnt_cleanup_fontimg(fnt_font *f) noexcept {
    if (!f->core || !(f->arrflags & FNT_A_OWN_FONTIMG)) return;
    if (f->fontfile) {
        zep_bas_fclose(f->fontfile);
        f->fontfile = nullptr;
    } else if (f->image) {
        zep_bas_free(f->core, f->image);
    }
    f->image = nullptr;
}

void zep_fnt_cleanup_font_alien(fnt_font *) noexcept {}

// core and arrflags keep their values, so a second run, such as the destructor's, passes the same
// tests again. That is why the raw pointers are nulled once they are dealt with.
void zep_fnt_cleanup_font(fnt_font *f) noexcept {
    bas_core *core = f->core;
    if (!core) return;  // never initialised: owns nothing
    uint32_t fl = f->arrflags;
    // A clear bit means the array is borrowed: the record lets go of it without freeing it.
    auto own = [fl](uint32_t bit) { return (fl & bit) != 0; };
    f->psname.release(core);
    f->fullname.release(core);
    f->filename.release(core);
    f->familyname.release(core);
    f->resname.release(core);
    f->cmap_name.release(core);
    f->widths.release(core, own(FNT_A_WIDTHS));
    f->vmetrics.release(core, own(FNT_A_VMETRICS));
    f->gid2uni.release(core, own(FNT_A_GID2UNI));
    f->pualist.release(core, own(FNT_A_PUALIST));
    f->direct.release(core, own(FNT_A_DIRECT));
    f->intervals.release(core, own(FNT_A_INTERVALS));
    f->nameindex.release(core, own(FNT_A_NAMEINDEX));
    f->code_by_gid.release(core, own(FNT_A_CODEBYGID));
    f->code2gid.release(core, own(FNT_A_CODE2GID));
    f->code2uni.release(core, own(FNT_A_CODE2UNI));
    // Covers glyphnames, codenames and name_pool, which is why they are absent from the releases
    // around it.
    zep_fnt_cleanup_font_glyphnames(f);
    f->gid2cid.release(core, own(FNT_A_GID2CID));
    f->cid2gid.release(core, own(FNT_A_CID2GID));
    f->cid2uni.release(core, own(FNT_A_CID2UNI));
    f->pdfwidths.release(core, own(FNT_A_PDFWIDTHS));
    f->cidvmetrics.release(core, own(FNT_A_CIDVMETRICS));
    f->saved_code2uni.release(core, own(FNT_A_SAVEDCODE2UNI));
    if (own(FNT_A_UVLISTS) && f->uvlists) zep_bas_vtr_delete(f->uvlists);
    f->uvlists = nullptr;
    if (own(FNT_A_TOUNICODE) && f->tounicode) {
        // The content of the CMap goes first, then the block that holds it.
        zep_fnt_cleanup_cmap(core, f->tounicode);
        zep_bas_free(core, f->tounicode);
    }
    f->tounicode = nullptr;
    if (own(FNT_A_GLREPORT) && f->glreport) zep_bas_glyph2report_delete(f->glreport);
    f->glreport = nullptr;
    zep_fnt_cleanup_fontimg(f);
    f->fontfile = nullptr;  // borrowed when the record does not own it
    f->image = nullptr;
    f->fontname.release(core);
}

// ---------------------------------------------------------------------------
// Unicode lists and value words

fnt_uvlist *zep_fnt_new_uvlist(fnt_font *f, int *position) {
    if (!f->uvlists) zep_fnt_alloc_arrays(f, FNT_A_UVLISTS);
    f->arrflags |= FNT_A_UVLISTS;
    fnt_uvlist &l = zep_bas_vtr_push(f->uvlists, fnt_uvlist);
    std::memset(&l, 0, sizeof l);
    // The position is zero-based, and zep_fnt_get_font_unicodelist finds the entry under the value
    // -(position + 1): position 0 is written as -1, position 4 as -5.
    if (position) *position = zep_bas_vtr_size(f->uvlists) - 1;
    return &l;
}

// Decodes a value word into UTF-16 units and returns their number. Positive values are code
// points, negative ones name an entry of uvlists, and 0 yields a single zero unit. A result of 0
// means the value can't be resolved and the buffer is untouched. The buffer needs room for
// FNT_UVLIST_MAX units, and for at least the two of a surrogate pair.
int zep_fnt_get_font_unicodelist(fnt_font *f, int u, uint16_t *buffer) {
    if (u > 0xFFFF) {
        if (u > 0x10FFFF) return 0;
        u -= 0x10000;
        // U+1F600 becomes 0xF600 after the subtraction; its upper bits give 0x3D, so 0xD83D, and
        // its low ten bits 0x200, so 0xDE00.
        buffer[0] = static_cast<uint16_t>(0xD800 + (u >> 10));
        buffer[1] = static_cast<uint16_t>(0xDC00 + (u & 0x3FF));
        return 2;
    }
    if (u > 0) {
        int values[FNT_UVLIST_MAX];
        int n = zep_bas_resolve_ligatures(f->core, u, 0x418, values, nullptr);
        if (n > FNT_UVLIST_MAX) n = FNT_UVLIST_MAX;
        for (int i = 0; i < n; ++i) buffer[i] = static_cast<uint16_t>(values[i]);
        return n;
    }
    if (u < 0) {
        if (!f->uvlists) return 0;
        // Adding 1 before negating keeps the smallest int from overflowing. -1 gives index 0, -5
        // gives index 4.
        int index = -(u + 1);
        if (index >= zep_bas_vtr_size(f->uvlists)) return 0;
        const fnt_uvlist &l = zep_bas_vtr_at(f->uvlists, fnt_uvlist, index);
        // The stored count is forced into 0 to FNT_UVLIST_MAX, as it sets the length of the
        // memcpy.
        int n = l.count < 0 ? 0 : l.count > FNT_UVLIST_MAX ? FNT_UVLIST_MAX : l.count;
        std::memcpy(buffer, l.values, static_cast<size_t>(n) * sizeof(uint16_t));
        return n;
    }
    buffer[0] = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Clone

namespace {

constexpr const char *FN_CLONE = "zep_fnt_clone_font";

template <class T>
void dup_array(fnt_font *d, fnt_array<T> &da, const fnt_array<T> &sa, uint32_t bit) {
    if (!(d->arrflags & bit)) return;  // a borrowed view: the shallow copy stays
    // Until the new block is filled the copy holds null, so a failed allocation can't leave it
    // owning the source's array. If the source has the bit but no storage, the copy ends up the
    // same way.
    da.reset(nullptr, 0);
    if (!sa) return;
    size_t bytes = zep_bas_size_mul(d->core, sa.size(), sizeof(T), FN_CLONE);
    auto *p = static_cast<T *>(zep_bas_malloc_impl(d->core, bytes, FN_CLONE));
    std::memcpy(static_cast<void *>(p), sa.get(), bytes);
    da.reset(p, sa.size());
}

// The array is always new, but its texts are duplicated only if owned. Borrowed texts keep the
// source's pointers, and those into name_pool are moved later by zep_fnt_clone_font.
void dup_names(fnt_font *d, fnt_array<const char *> &da, const fnt_array<const char *> &sa,
               uint32_t bit, uint32_t ownbit) {
    if (!(d->arrflags & bit)) return;
    da.reset(nullptr, 0);
    if (!sa) return;
    size_t n = sa.size();
    // zeroed first: names copied so far are released if a later copy fails
    da.reset(static_cast<const char **>(zep_bas_calloc_impl(
                 d->core, zep_bas_size_mul(d->core, n, sizeof(char *), FN_CLONE), FN_CLONE)),
             n);
    for (size_t i = 0; i < n; ++i)
        da[i] = (d->arrflags & ownbit) && sa[i] ? zep_bas_strdup(d->core, sa[i]) : sa[i];
}

}  // namespace

// Works in three steps: a shallow copy, letting go of what src owns, then duplicating it piece by
// piece. Arrays whose bit is clear stay shared, so their storage must outlive both records. dst is
// treated as raw storage, and its former content is not released.
void zep_fnt_clone_font(fnt_font *dst, const fnt_font *src) {
    new (dst) fnt_font(*src);
    bas_core *core = dst->core;
    // first the copy lets go of everything src owns, so that a failure
    // below releases only what was copied
    fnt_text *texts[] = {&dst->fontname, &dst->fullname,  &dst->filename, &dst->familyname,
                         &dst->resname,  &dst->psname,    &dst->cmap_name};
    for (fnt_text *t : texts) t->take();
    uint32_t fl = dst->arrflags;
    auto drop = [fl](auto &a, uint32_t bit) {
        if (fl & bit) a.reset(nullptr, 0);
    };
    drop(dst->widths, FNT_A_WIDTHS);
    drop(dst->vmetrics, FNT_A_VMETRICS);
    drop(dst->gid2uni, FNT_A_GID2UNI);
    drop(dst->pualist, FNT_A_PUALIST);
    drop(dst->direct, FNT_A_DIRECT);
    drop(dst->intervals, FNT_A_INTERVALS);
    drop(dst->glyphnames, FNT_A_GLYPHNAMES);
    drop(dst->nameindex, FNT_A_NAMEINDEX);
    drop(dst->code_by_gid, FNT_A_CODEBYGID);
    drop(dst->code2gid, FNT_A_CODE2GID);
    drop(dst->code2uni, FNT_A_CODE2UNI);
    drop(dst->codenames, FNT_A_CODENAMES);
    drop(dst->gid2cid, FNT_A_GID2CID);
    drop(dst->cid2gid, FNT_A_CID2GID);
    drop(dst->cid2uni, FNT_A_CID2UNI);
    drop(dst->pdfwidths, FNT_A_PDFWIDTHS);
    drop(dst->cidvmetrics, FNT_A_CIDVMETRICS);
    drop(dst->saved_code2uni, FNT_A_SAVEDCODE2UNI);
    // name_pool has no bit, so it is dropped without a test.
    dst->name_pool.reset(nullptr, 0);
    if (fl & FNT_A_UVLISTS) dst->uvlists = nullptr;
    if (fl & FNT_A_GLREPORT) dst->glreport = nullptr;
    // not copied: the ToUnicode CMap; borrowed: the source's file or image
    dst->tounicode = nullptr;
    // With the ownership bit cleared, cleaning up the copy neither closes the file nor frees the
    // image. Both must stay valid in src for as long as the copy uses them.
    dst->arrflags &= ~static_cast<uint32_t>(FNT_A_TOUNICODE | FNT_A_OWN_FONTIMG);
    if (!core) return;

    dst->fontname.assign(core, src->fontname.get());
    dst->fullname.assign(core, src->fullname.get());
    dst->filename.assign(core, src->filename.get());
    dst->familyname.assign(core, src->familyname.get());
    dst->resname.assign(core, src->resname.get());
    dst->psname.assign(core, src->psname.get());
    dst->cmap_name.assign(core, src->cmap_name.get());
    dup_array(dst, dst->widths, src->widths, FNT_A_WIDTHS);
    dup_array(dst, dst->vmetrics, src->vmetrics, FNT_A_VMETRICS);
    dup_array(dst, dst->gid2uni, src->gid2uni, FNT_A_GID2UNI);
    dup_array(dst, dst->pualist, src->pualist, FNT_A_PUALIST);
    dup_array(dst, dst->direct, src->direct, FNT_A_DIRECT);
    dup_array(dst, dst->intervals, src->intervals, FNT_A_INTERVALS);
    dup_names(dst, dst->glyphnames, src->glyphnames, FNT_A_GLYPHNAMES, FNT_A_OWN_GLYPHNAMES);
    if (src->name_pool) {
        // the copy's borrowed names point into its own copy of the pool
        const size_t bytes = src->name_pool.size();
        auto *pool = static_cast<char *>(zep_bas_malloc_impl(core, bytes, FN_CLONE));
        std::memcpy(pool, src->name_pool.get(), bytes);
        dst->name_pool.reset(pool, bytes);
        const uintptr_t lo = reinterpret_cast<uintptr_t>(src->name_pool.get());
        // Owned names were already duplicated as separate strings by dup_names and need no move.
        if (dst->glyphnames && (fl & FNT_A_GLYPHNAMES) && !(fl & FNT_A_OWN_GLYPHNAMES))
            for (size_t i = 0; i < dst->glyphnames.size(); ++i) {
                // Compared as integers, because ordering pointers into different blocks is not
                // defined by the language.
                const uintptr_t g = reinterpret_cast<uintptr_t>(dst->glyphnames[i]);
                // With the source pool at 0x1000 and 64 bytes long, a name at 0x1010 moves to pool
                // + 16. Null and names stored outside the pool fail the range test and stay as
                // they are.
                if (g >= lo && g - lo < bytes) dst->glyphnames[i] = pool + (g - lo);
            }
    }
    dup_array(dst, dst->nameindex, src->nameindex, FNT_A_NAMEINDEX);
    dup_array(dst, dst->code_by_gid, src->code_by_gid, FNT_A_CODEBYGID);
    dup_array(dst, dst->code2gid, src->code2gid, FNT_A_CODE2GID);
    dup_array(dst, dst->code2uni, src->code2uni, FNT_A_CODE2UNI);
    dup_names(dst, dst->codenames, src->codenames, FNT_A_CODENAMES, FNT_A_OWN_CODENAMES);
    dup_array(dst, dst->gid2cid, src->gid2cid, FNT_A_GID2CID);
    dup_array(dst, dst->cid2gid, src->cid2gid, FNT_A_CID2GID);
    dup_array(dst, dst->cid2uni, src->cid2uni, FNT_A_CID2UNI);
    dup_array(dst, dst->pdfwidths, src->pdfwidths, FNT_A_PDFWIDTHS);
    dup_array(dst, dst->cidvmetrics, src->cidvmetrics, FNT_A_CIDVMETRICS);
    dup_array(dst, dst->saved_code2uni, src->saved_code2uni, FNT_A_SAVEDCODE2UNI);
    if ((fl & FNT_A_UVLISTS) && src->uvlists) {
        zep_fnt_alloc_arrays(dst, FNT_A_UVLISTS);
        // The entries keep their order, since the copied value words refer to them by index.
        for (int i = 0; i < zep_bas_vtr_size(src->uvlists); ++i)
            zep_bas_vtr_push(dst->uvlists, fnt_uvlist) = zep_bas_vtr_at(src->uvlists, fnt_uvlist, i);
    }
    if ((fl & FNT_A_GLREPORT) && src->glreport) {
        zep_fnt_alloc_arrays(dst, FNT_A_GLREPORT);
        // The header serves as the end marker: stepping on from it gives the first node, and the
        // walk stops when it comes round again. An empty report ends at once.
        bas_glyph2report_node *end = &src->glreport->header;
        for (bas_glyph2report_node *n = zep_bas_glyph2report_next(end); n != end;
             n = zep_bas_glyph2report_next(n)) {
            bas_glyph2report_node *m = nullptr;
            zep_bas_glyph2report_inskey(dst->glreport, &m, n->key);
            m->value = n->value;
            // Both pointers are cleared before the first strdup. If a copy fails, releasing dst
            // then can't free strings that src still owns.
            m->value.name = m->value.gidname = nullptr;  // owned by src until copied
            if (n->value.name) m->value.name = zep_bas_strdup(core, n->value.name);
            if (n->value.gidname) m->value.gidname = zep_bas_strdup(core, n->value.gidname);
        }
    }
}
