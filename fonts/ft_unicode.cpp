// Unicode tables of the font record, glyph-name lookup, a simple font's
// encoding, private-use values and glyph-name analysis.
#include <algorithm>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphname.h"
#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_unicode.h"

namespace {

// Encoding-vector flag: control values are looked up too.
constexpr int EV_CONTROLS = 0x8;

// Negative GIDs are turned away before the cast, since -1 as a size_t would be a huge number.
bool in_range(int gid, size_t size) { return gid >= 0 && static_cast<size_t>(gid) < size; }

// Grows a growable array to hold need elements: geometric, at least by step.
template <class T>
void grow(fnt_font *f, fnt_array<T> &a, int32_t &capacity, int32_t need, int32_t step,
          uint32_t bit) {
    // Room alone is not enough: a null array with a capacity already set still goes through the
    // allocation below.
    if (need <= capacity && a) return;
    // Growing by half keeps repeated single inserts cheap. With a step of 100, a capacity of 300
    // becomes 450, while a capacity of 120 becomes 220 because half of it is less than the step.
    // The sum is made in 64 bits so that it can be checked against the int32_t limit before it is
    // narrowed.
    int64_t cap = capacity;
    int64_t next = cap + (cap / 2 > step ? cap / 2 : step);
    if (next < need) next = need;
    ZEP_BAS_ASSERT(f->core, next <= 0x7FFFFFFF);
    // The new capacity is stored first because the call below gets no size, just the bit that
    // names the array.
    capacity = static_cast<int32_t>(next);
    zep_fnt_realloc_arrays(f, bit);
}

}  // namespace

// ---------------------------------------------------------------------------
// GID-to-Unicode and extra values

void zep_fnt_map_gid(fnt_font *f, int gid, int unicode) {
    // A GID outside the table is dropped without an error, so callers need not check the range
    // themselves.
    if (!f->gid2uni || !in_range(gid, f->gid2uni.size())) return;
    int32_t &slot = f->gid2uni[static_cast<size_t>(gid)];
    // The count rises when an empty slot receives a real value. Overwriting a filled slot leaves
    // it alone, so mapping the same glyph twice in a row counts once.
    if (zep_fnt_is_real_unicode(unicode) && slot == 0) f->real_unicode_count++;
    slot = unicode;
}

namespace {

// index of the first entry whose GID is not below gid
int32_t pua_lower(const fnt_font *f, int gid) {
    // Binary search over entries sorted by GID. With GIDs 3, 5, 5, 9, looking for 5 gives index 1,
    // the start of its run, looking for 6 gives 3, and looking for 10 gives 4, which equals
    // pua_count and is no valid entry. Callers therefore test the index before they read there.
    int32_t lo = 0, hi = f->pua_count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (f->pualist[static_cast<size_t>(mid)].gid < gid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

// Keeps pualist sorted by GID, with all values of one glyph side by side in the order given. The
// first set entered for a glyph stands: a later call for the same GID changes nothing.
void zep_fnt_insert_puagid(fnt_font *f, int gid, const int *values, int count) {
    // The entry stores the GID in 16 bits, so a larger one would end up under another glyph.
    if (count <= 0 || gid < 0 || gid > 0xFFFF) return;
    if (!f->pualist) zep_fnt_alloc_arrays(f, FNT_A_PUALIST);
    int32_t at = pua_lower(f, gid);
    if (at < f->pua_count && f->pualist[static_cast<size_t>(at)].gid == gid) return;
    // Checked before the addition below, which could otherwise overflow.
    ZEP_BAS_ASSERT(f->core, count <= 0x10000 && f->pua_count <= 0x7FFFFFFF - count);
    grow(f, f->pualist, f->pua_capacity, f->pua_count + count, FNT_PUALIST_INIT, FNT_A_PUALIST);
    // The pointer is fetched after growing, since a reallocation may have moved the array.
    fnt_puaentry *list = f->pualist.get();
    // Opens a gap of count entries at the insert position. The old and new places of the tail can
    // overlap, hence memmove and not memcpy.
    std::memmove(list + at + count, list + at,
                 static_cast<size_t>(f->pua_count - at) * sizeof(fnt_puaentry));
    for (int i = 0; i < count; ++i)
        list[at + i] = {static_cast<uint16_t>(gid), static_cast<uint16_t>(values[i])};
    f->pua_count += count;
    if (zep_bas_logg_is_enabled(f->core, 3, bas_lc_text)) {
        zep_bas_logg(f->core, "\t\tGID%4d -> U+", gid);
        for (int i = 0; i < count; ++i) zep_bas_logg(f->core, "%04X ", values[i]);
        zep_bas_logg(f->core, "\n");
    }
}

// Writes the extra values of one glyph into the caller's array and returns how many there are, 0
// for a glyph without any. pua_lower finds the start of the run, and the loop walks on while the
// GID stays the same.
int zep_fnt_puagid2uvlist(fnt_font *f, int gid, int values[FNT_UVLIST_MAX]) {
    if (!f->pualist || f->pua_count == 0) return 0;
    int n = 0;
    for (int32_t i = pua_lower(f, gid);
         i < f->pua_count && f->pualist[static_cast<size_t>(i)].gid == gid; ++i) {
        // The limit is tested before the write, so an entry beyond FNT_UVLIST_MAX is reported
        // instead of being stored past the end of the array.
        if (n == FNT_UVLIST_MAX) zep_bas_raise(f->core, BAS_E_BUFFER_OVERFLOW_WHILE, "ft_unicode", gid);
        values[n++] = f->pualist[static_cast<size_t>(i)].unicode;
    }
    return n;
}

// Called when the inserts are done: it drops an empty list and trims a filled one to its exact
// length. A later insert still works, as it finds the capacity used up and grows the list again.
void zep_fnt_prepare_puagidtab(fnt_font *f) {
    if (!f->pualist) return;
    if (f->pua_count == 0) {
        f->pualist.release(f->core, (f->arrflags & FNT_A_PUALIST) != 0);
        f->pua_capacity = 0;
        return;
    }
    f->pua_capacity = f->pua_count;
    zep_fnt_realloc_arrays(f, FNT_A_PUALIST);
}

// ---------------------------------------------------------------------------
// Unicode to GID

void zep_fnt_insert_unicode(fnt_font *f, int u, int gid, int merge) {
    if (u < 0 || u > 0x10FFFF || gid < 0 || gid > 0xFFFF) return;  // not from a real cmap
    if (f->direct && u < FNT_DIRECT_SIZE) {
        // Zero marks a free slot, so the first GID entered for a value wins and later ones are
        // ignored.
        uint16_t &e = f->direct[static_cast<size_t>(u)];
        if (e == 0) e = static_cast<uint16_t>(gid);
    } else if (f->arrflags & FNT_A_INTERVALS) {
        int32_t n = f->interval_count;
        fnt_interval *last = n > 0 && f->intervals ? &f->intervals[static_cast<size_t>(n - 1)] : nullptr;
        // Extends the last interval when both the value and the GID continue it. With
        // U+0041-U+0043 starting at GID 10, U+0044 with GID 13 fits because 0x44 - 0x41 + 10 is
        // 13, and the interval then ends at U+0044. With GID 20 a new interval is needed.
        if (merge && last && last->last == u - 1 && u - last->first + last->gid == gid) {
            last->last = u;
        } else {
            ZEP_BAS_ASSERT(f->core, n < 0x7FFFFFFF);
            // This may move the array, so the pointer last must not be used after it.
            grow(f, f->intervals, f->interval_capacity, n + 1, FNT_INTERVALS_INIT,
                 FNT_A_INTERVALS);
            f->intervals[static_cast<size_t>(n)] = {u, u, static_cast<uint16_t>(gid)};
            f->interval_count = n + 1;
            // A new interval stays invisible to zep_fnt_unicode2gid until
            // zep_fnt_prepare_unicodetab has sorted the table and raised searchable_intervals.
            f->intervals_unsorted = 1;
            if (zep_bas_logg_is_enabled(f->core, 6, bas_lc_font))
                zep_bas_logg(f->core, "\t\t\t[%d]: U+%04X-U+%04X: %d-%d\n\n", n, u, u, gid, gid);
        }
    }
    // Raised for a value in range even when its direct slot was already taken.
    if (u > f->max_unicode) f->max_unicode = u;
}

// Orders intervals by their first value alone. It compares instead of subtracting, so the result
// cannot overflow.
int fnt_compare_rangeval(const void *a, const void *b) {
    int32_t x = static_cast<const fnt_interval *>(a)->first;
    int32_t y = static_cast<const fnt_interval *>(b)->first;
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

void logg_interval(bas_core *core, const char *label, int index, const fnt_interval &r) {
    zep_bas_logg(core, "\t\t\t\t%s [%3d]: U+%04X-U+%04X: GID%5d", label, index, r.first, r.last,
                 r.gid);
    // A longer interval also shows its last GID: U+0041-U+0043 from GID 10 ends with "...12".
    if (r.first == r.last)
        zep_bas_logg(core, "\n");
    else
        zep_bas_logg(core, "...%d\n", r.gid + (r.last - r.first));
}

// Tells whether i gives its first value the same GID that k's numbering would give it, if k ran
// that far. It holds for overlapping intervals as well as adjacent ones: k from U+0041 with GID 10
// and i from U+0043 with GID 12 agree.
bool continues(const fnt_interval &k, const fnt_interval &i) {
    return static_cast<int64_t>(i.first) - k.first + k.gid == i.gid;
}

}  // namespace

// Turns the entered intervals into the form the search needs: sorted by first value and free of
// overlaps. Run it after the last zep_fnt_insert_unicode. A second run without new intervals skips
// the sorting.
void zep_fnt_prepare_unicodetab(fnt_font *f) {
    if (!(f->arrflags & FNT_A_INTERVALS)) return;
    bas_core *core = f->core;
    if (f->interval_count == 0) {
        f->intervals.release(core, true);
        f->interval_capacity = 0;
        f->intervals_unsorted = 0;
        f->searchable_intervals = 0;
        return;
    }
    if (f->intervals_unsorted) {
        fnt_interval *t = f->intervals.get();
        size_t n = static_cast<size_t>(f->interval_count);
        // by first value as the cleaning needs, ties in a fixed order so that
        // conflicts resolve the same whatever order the reader entered them
        // in; introsort: no quadratic case for a crafted table
        auto before = [](const fnt_interval &a, const fnt_interval &b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.last != b.last) return a.last < b.last;
            return a.gid < b.gid;
        };
        // A table sorted before and entries added behind it: the new ones
        // sorted and merged in. Equal entries are alike, so this order is
        // the full sort's.
        const size_t sorted = static_cast<size_t>(std::is_sorted_until(t, t + n, before) - t);
        // When the sorted run reaches the end, nothing has to be moved.
        if (sorted < n) {
            std::sort(t + sorted, t + n, before);
            // Merging is needed just when the smallest new entry belongs before the largest old
            // one. Otherwise the two sorted parts already form one sorted table.
            if (sorted > 0 && before(t[sorted], t[sorted - 1])) {
                auto *head = static_cast<fnt_interval *>(zep_bas_malloc_impl(
                    core, zep_bas_size_mul(core, sorted, sizeof(fnt_interval), "zep_fnt_prepare_unicodetab"),
                    "zep_fnt_prepare_unicodetab"));
                std::memcpy(head, t, sorted * sizeof(fnt_interval));
                // The old part is read from its copy, because the output overwrites its place. The
                // output index cannot overtake b: it equals a plus the new entries already taken,
                // and a is at most sorted. New entries left at the end are already where they
                // belong.
                size_t a = 0, b = sorted, out = 0;
                while (a < sorted && b < n) t[out++] = before(t[b], head[a]) ? t[b++] : head[a++];
                while (a < sorted) t[out++] = head[a++];
                zep_bas_free(core, head);
            }
        }
        bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_font);
        size_t kept = 0;  // t[0..kept) accepted; t[kept - 1] is k
        // One pass compacts the table in place. Each step adds at most one entry to the kept part,
        // so writing never runs ahead of reading.
        for (size_t j = 0; j < n; ++j) {
            fnt_interval cur = t[j];
            // A gap of at least one value lies between the two, so they cannot touch or conflict.
            // The 64-bit sum keeps last + 1 from overflowing.
            if (kept == 0 || static_cast<int64_t>(cur.first) > static_cast<int64_t>(t[kept - 1].last) + 1) {
                t[kept++] = cur;
                continue;
            }
            fnt_interval &k = t[kept - 1];
            // Both agree on the GIDs, so they become one: U+0041-U+0043 from GID 10 and
            // U+0043-U+0046 from GID 12 give U+0041-U+0046. An interval that lies wholly inside k,
            // such as a duplicate, disappears here.
            if (continues(k, cur)) {
                if (cur.last > k.last) k.last = cur.last;
                continue;
            }
            // Directly adjacent but with another GID sequence: no conflict, just a separate
            // interval.
            if (cur.first == k.last + 1) {
                t[kept++] = cur;
                continue;
            }
            if (logg) {
                zep_bas_logg(core, "\t\t\trange conflict:\n");
                logg_interval(core, "prev", static_cast<int>(kept - 1), k);
                logg_interval(core, "curr", static_cast<int>(j), cur);
            }
            // From here on the two overlap and disagree. With the same start the longer interval
            // wins, and for an identical range the smaller GID: U+0041-U+0045 replaces
            // U+0041-U+0043. As the start stays the same, the interval before k is not affected.
            if ((cur.first == k.first && cur.last == k.last && cur.gid < k.gid) ||
                (cur.first == k.first && cur.last > k.last)) {
                if (logg)
                    zep_bas_logg(core, "\t\t\t\texchange [%d] with [%d]\n", static_cast<int>(kept - 1),
                                 static_cast<int>(j));
                k = cur;
            } else if (cur.last == k.last && cur.first > k.first) {
                if (logg) zep_bas_logg(core, "\t\t\t\trange [%d] shortened\n", static_cast<int>(kept - 1));
                // With a common end, the later start takes over its part of the range. If k is
                // U+0041-U+0045 and cur is U+0045 alone, k shrinks to U+0041-U+0044 and cur
                // follows it. k keeps at least one value because cur starts after it.
                k.last = cur.first - 1;
                t[kept++] = cur;
            } else if (logg) {
                // In the remaining conflicts the earlier interval stands. The current one is
                // dropped simply by not being stored, whether or not this is logged.
                zep_bas_logg(core, "\t\t\t\tdiscard [%d]\n", static_cast<int>(j));
            }
        }
        f->interval_count = static_cast<int32_t>(kept);
        f->interval_capacity = f->interval_count;
        zep_fnt_realloc_arrays(f, FNT_A_INTERVALS);
        f->intervals_unsorted = 0;
    }
    // From now on the search sees the whole table.
    f->searchable_intervals = f->interval_count;
}

// Looks in the direct table first and then in the prepared intervals. The result 0 means that no
// glyph was found.
int zep_fnt_unicode2gid(const fnt_font *f, int u) {
    // As an unsigned number a negative value is huge, so one comparison tests both ends of the
    // range.
    if (static_cast<unsigned>(u) < FNT_DIRECT_SIZE && f->direct) {
        uint16_t g = f->direct[static_cast<size_t>(u)];
        if (g) return g;
    }
    const fnt_interval *t = f->intervals.get();
    size_t n = static_cast<size_t>(f->searchable_intervals);
    // Besides rejecting low values, this ensures that the first interval starts at or below u,
    // which the halving relies on.
    if (!t || n == 0 || u < t[0].first) return 0;
    // the last interval whose first value is at most u (branch-free halving)
    const fnt_interval *base = t;
    // At the top of each pass base starts at or below u and the wanted interval is among the next
    // n. With five intervals n goes 5, 3, 2, 1. When the lower part is chosen, n may still cover
    // an interval or so too many, but these start above u and cannot be picked.
    while (n > 1) {
        size_t half = n / 2;
        base = base[half].first <= u ? base + half : base;
        n -= half;
    }
    // The value falls into the gap behind the interval.
    if (u > base->last) return 0;
    // The distance from the start is added to the first GID: U+0043 in an interval from U+0041
    // with GID 10 gives 12.
    return static_cast<uint16_t>(u - base->first + base->gid);
}

// ---------------------------------------------------------------------------
// Glyph names

int fnt_compare_glpyhnames(const void *a, const void *b) {
    // The name index is sorted with this comparison and searched with the same string function.
    // Both must agree on the order, or the binary search misses names.
    return zep_bas_strcmp(static_cast<const fnt_gidname *>(a)->name,
                          static_cast<const fnt_gidname *>(b)->name);
}

namespace {

void build_nameindex(fnt_font *f) {
    size_t n = f->glyphnames.size();
    // the index first: once it exists the record owns it, whatever follows
    zep_fnt_alloc_arrays(f, FNT_A_NAMEINDEX);
    // An index whose size differs from the name table is not filled.
    if (!f->nameindex || f->nameindex.size() != n) return;
    auto *pairs = static_cast<fnt_gidname *>(zep_bas_malloc_impl(
        f->core, zep_bas_size_mul(f->core, n, sizeof(fnt_gidname), "zep_fnt_glyphname2gid"),
        "zep_fnt_glyphname2gid"));
    for (size_t i = 0; i < n; ++i) pairs[i] = {static_cast<uint16_t>(i), f->glyphnames[i]};
    // Equal names are ordered by GID, which makes the index the same on every run although
    // std::sort is not stable.
    std::sort(pairs, pairs + n, [](const fnt_gidname &a, const fnt_gidname &b) {
        int r = fnt_compare_glpyhnames(&a, &b);
        return r != 0 ? r < 0 : a.gid < b.gid;
    });
    for (size_t i = 0; i < n; ++i) f->nameindex[i] = pairs[i].gid;
    zep_bas_free(f->core, pairs);
}

}  // namespace

// Returns the GID of a name or -1, since 0 is a valid GID. The sorted index is built at the first
// lookup and kept for later ones. If several glyphs share a name, the one that the halving meets
// first is returned.
int zep_fnt_glyphname2gid(fnt_font *f, const char *name) {
    if (!f->glyphnames || !name) return -1;
    if (!f->nameindex) build_nameindex(f);
    if (!f->nameindex) return -1;
    size_t lo = 0, hi = f->nameindex.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        uint16_t gid = f->nameindex[mid];
        const char *g = gid < f->glyphnames.size() ? f->glyphnames[gid] : nullptr;
        int r = zep_bas_strcmp(g, name);
        if (r == 0) return gid;
        if (r < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// A known glyph without a value gives 0, while an unknown name or a font without gid2uni gives -1.
int zep_fnt_glyphname2unicode(fnt_font *f, const char *name) {
    int gid = zep_fnt_glyphname2gid(f, name);
    if (gid < 0 || !f->gid2uni || !in_range(gid, f->gid2uni.size())) return -1;
    return f->gid2uni[static_cast<size_t>(gid)];
}

void zep_fnt_set_notdef(fnt_font *f) {
    if (!f->glyphnames || f->glyphnames.size() == 0) return;
    static const char notdef[] = ".notdef";
    if (f->arrflags & FNT_A_OWN_GLYPHNAMES) {
        // The copy is made before the old name is freed, so the slot passes from one valid text to
        // the next.
        char *copy = zep_bas_strdup(f->core, notdef);
        if (f->glyphnames[0]) zep_bas_free(f->core, const_cast<char *>(f->glyphnames[0]));
        f->glyphnames[0] = copy;
    } else {
        // Names that the record does not own are never freed through it, so a static text can be
        // stored directly.
        f->glyphnames[0] = notdef;
    }
    // the index was sorted by the old name
    f->nameindex.release(f->core, (f->arrflags & FNT_A_NAMEINDEX) != 0);
}

// ---------------------------------------------------------------------------
// Encoding of a simple font

namespace {

bool is_control(int u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }
bool is_bmp_private(int u) { return u >= FNT_PUA_FIRST && u <= FNT_PUA_LAST; }

// Owned names are copied and the previous one is freed. Otherwise just the pointer is kept, and
// the text must live as long as the record uses it. A null name empties the slot.
void set_codename(fnt_font *f, int code, const char *n) {
    if (!f->codenames) return;
    const char *&slot = f->codenames[static_cast<size_t>(code)];
    if (f->arrflags & FNT_A_OWN_CODENAMES) {
        char *copy = n ? zep_bas_strdup(f->core, n) : nullptr;
        if (slot) zep_bas_free(f->core, const_cast<char *>(slot));
        slot = copy;
    } else {
        slot = n;
    }
}

}  // namespace

// Applies the encoding vector in one of two ways. If code2uni exists, values and names are taken
// over as they are. Otherwise a glyph is sought for each code, and code2gid and code_by_gid record
// the result. Returns the number of codes entered in the first case, and of glyphs that received
// their first code in the second.
int zep_fnt_create_encoding(fnt_font *f) {
    bas_core *core = f->core;
    bas_encvector *ev = zep_bas_get_encoding_vector(core, f->encoding);
    if (!ev) return 0;
    // Has to come before the loop, which reads the vector's glyph names.
    zep_bas_set_encoding_glyphnames(core, f->encoding);
    bool logg3 = zep_bas_logg_is_enabled(core, 3, bas_lc_font);
    bool logg5 = zep_bas_logg_is_enabled(core, 5, bas_lc_font);
    if (logg3)
        zep_bas_logg(core, "\n\t\t%s: Create font encoding \"%s\":\n",
                     f->fontname ? f->fontname.get() : "", ev->name ? ev->name : "");
    bool custom = static_cast<bool>(f->code2uni);
    if (!custom) {
        if (!f->code2gid) zep_fnt_alloc_arrays(f, FNT_A_CODE2GID);
        if (!f->code_by_gid && f->glyph_count > 0) zep_fnt_alloc_arrays(f, FNT_A_CODEBYGID);
    }
    int mapped = 0;
    // Code 0 is left out. In code_by_gid a 0 means that the glyph has no code yet.
    for (int code = 1; code < 256; ++code) {
        int u = ev->codes[code];
        if (!u) continue;
        const char *n = ev->glyph_names[code];
        if (custom) {
            f->code2uni[static_cast<size_t>(code)] = u;
            set_codename(f, code, n);
            if (f->glreport) {
                // Without a code2gid table the code itself serves as the GID in the report.
                int gid = f->code2gid ? f->code2gid[static_cast<size_t>(code)] : code;
                if (f->code2gid) zep_fnt_glrep_insert_member(f, gid, code, nullptr, nullptr, 0, FNT_GR_CODE);
                zep_fnt_glrep_insert_member(f, gid, u, nullptr, nullptr, 0, FNT_GR_ENCODING);
            }
            mapped++;
            continue;
        }
        int gid = 0;
        bool enter = false;
        bool priv = is_bmp_private(u);
        if (!is_control(u) || (ev->flags & EV_CONTROLS)) {
            // A private value has no fixed meaning across fonts, so the glyph name is tried first
            // and the value itself comes last.
            if (!priv) gid = zep_fnt_unicode2gid(f, u);
            if (!gid && n && *n && std::strcmp(n, ".notdef") != 0) {
                int g = zep_fnt_glyphname2gid(f, n);
                if (g > 0 && !priv) {
                    int own = f->gid2uni && in_range(g, f->gid2uni.size())
                                  ? f->gid2uni[static_cast<size_t>(g)]
                                  : 0;
                    // The glyph may also answer to this value if it has none of its own or just a
                    // private one. A glyph with a real value is still used for the code, but the
                    // Unicode tables stay unchanged.
                    if (own == 0 || zep_fnt_is_pua_unicode(own)) {
                        enter = true;
                        if (f->pualist) zep_fnt_insert_puagid(f, g, &u, 1);
                    }
                }
                if (g > 0) gid = g;
            }
            if (!gid) {
                int values[BAS_CODELIST_MAX];
                // A substitute value is accepted when there is exactly one. With several the
                // choice would be arbitrary.
                if (zep_bas_get_approximate_uvlist(core, u, values) == 1) {
                    gid = zep_fnt_unicode2gid(f, values[0]);
                    if (gid) enter = true;
                }
            }
            if (!gid && priv) gid = zep_fnt_unicode2gid(f, u);
        }
        if (gid > 0) {
            if (f->code2gid) f->code2gid[static_cast<size_t>(code)] = static_cast<uint16_t>(gid);
            // The first code that reaches a glyph is kept. If codes 32 and 160 both lead to GID 3,
            // code_by_gid holds 32 and mapped rises once, while code2gid has both.
            if (f->code_by_gid && in_range(gid, f->code_by_gid.size()) &&
                f->code_by_gid[static_cast<size_t>(gid)] == 0) {
                f->code_by_gid[static_cast<size_t>(gid)] = static_cast<uint8_t>(code);
                mapped++;
            }
            // A value that lands in the interval table is not found by a lookup until
            // zep_fnt_prepare_unicodetab runs again.
            if (enter && f->has(FNT_A_DIRECT | FNT_A_INTERVALS)) zep_fnt_insert_unicode(f, u, gid, 0);
            if (logg3) {
                int own = f->gid2uni && in_range(gid, f->gid2uni.size())
                              ? f->gid2uni[static_cast<size_t>(gid)]
                              : 0;
                zep_bas_logg(core, "\t\tcode%4d: GID%5d -> U+%04X", code, gid, own);
                if (own != u) zep_bas_logg(core, " (U+%04X)", u);
                if (n) zep_bas_logg(core, " \"%s\"", n);
                zep_bas_logg(core, "\n");
            }
        } else if (logg5) {
            zep_bas_logg(core, "\t\tcode%4d: GID not found for U+%04X", code, u);
            if (n) zep_bas_logg(core, " \"%s\"", n);
            zep_bas_logg(core, "\n");
        }
    }
    return mapped;
}

// ---------------------------------------------------------------------------
// Private-use values

void zep_fnt_set_puabit(fnt_font *f, int u) {
    // Marks a value as taken so that zep_fnt_get_nextpua does not hand it out from the BMP area.
    // Values outside that area are ignored.
    if (u >= FNT_PUA_FIRST && u <= FNT_PUA_LAST)
        zep_bas_setbit(f->puabits, static_cast<size_t>(u - FNT_PUA_FIRST));
}

// Hands out a private value not given before, moving next_pua along. Without pdffont it climbs
// from the BMP area through plane 15 to plane 16. With pdffont it counts down from the top of
// plane 16 to plane 15 and leaves the bits untouched.
int zep_fnt_get_nextpua(fnt_font *f) {
    int v = f->next_pua;
    if (!f->pdffont) {
        if (v < FNT_PUA_FIRST) v = FNT_PUA_FIRST;
        // Values marked by zep_fnt_set_puabit are skipped. Once the area is used up, the loop ends
        // at once in later calls.
        for (; v <= FNT_PUA_HANDOUT_LAST; ++v) {
            size_t bit = static_cast<size_t>(v - FNT_PUA_FIRST);
            if (!zep_bas_getbit(f->puabits, bit)) {
                zep_bas_setbit(f->puabits, bit);
                f->next_pua = v + 1;
                return v;
            }
        }
        // past the BMP area: plane 15, then plane 16, then no more
        if (v < FNT_PUA_PLANE15) v = FNT_PUA_PLANE15;
        // Jumps over the values between the end of plane 15's range and the start of plane 16's.
        if (v > FNT_PUA_PLANE15_LAST && v < FNT_PUA_PLANE16) v = FNT_PUA_PLANE16;
        ZEP_BAS_ASSERT(f->core, v <= FNT_PUA_PLANE16_LAST);
        f->next_pua = v + 1;
        return v;
    }
    // FNT_PUA_FIRST stands for the start here, when nothing has been handed out yet. The next line
    // makes the step from the bottom of plane 16 to the top of plane 15.
    if (v == FNT_PUA_FIRST) v = FNT_PUA_PLANE16_LAST;
    else if (v == FNT_PUA_PLANE16 - 1) v = FNT_PUA_PLANE15_LAST;
    ZEP_BAS_ASSERT(f->core, v > FNT_PUA_PLANE15 && v <= FNT_PUA_PLANE16_LAST);
    f->next_pua = v - 1;
    return v;
}

// ---------------------------------------------------------------------------
// Glyph-name analysis

namespace {

// Letters of either case count, so uni00E9 and uni00e9 both give 0xE9.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The value of the names that make up most fonts, without the general
// resolver: "uniXXXX" and the glyph list's names (a suffix after a dot cut
// off when the flags say so), when they stand for one value. 0 when the
// general resolver must answer. Only for calls without mapping rules, with
// the numeric scheme on and the second value of doubly mapped names off.
int zep_bas_detail::fnt_simple_glyphname_value(bas_core *core, const char *name, int flags) {
    if ((flags & (BAS_GNR_NUMERIC | BAS_GNR_SECONDVALUE | BAS_GNR_GREEK)) != BAS_GNR_NUMERIC) return 0;
    const auto *u = reinterpret_cast<const unsigned char *>(name);
    if (!u[0] || u[0] == '.') return 0;
    size_t len = 0, dot = 0;
    for (; u[len]; ++len) {
        // An underscore joins several components, so such a name can stand for more than one
        // value. Very long names also go to the general resolver.
        if (u[len] == '_' || len > 64) return 0;
        // The first dot counts. Zero can mean "no dot" because a name starting with one has
        // already been turned away.
        if (u[len] == '.' && !dot) dot = len;
    }
    if (dot) {
        if (!(flags & BAS_GNR_STRIPSUFFIX)) return 0;
        // From here on just the part before the dot matters: "A.alt" is looked up as "A".
        len = dot;
    }
    int v = 0;
    // Exactly four digits must follow: uni0041 gives 0x41. A longer form such as uni00410042 is
    // caught further down by its length.
    if (len == 7 && u[0] == 'u' && u[1] == 'n' && u[2] == 'i') {
        for (size_t i = 3; i < 7; ++i) {
            const int d = hex_digit(u[i]);
            if (d < 0) return 0;
            v = v * 16 + d;
        }
    } else {
        // a name of a numeric scheme's shape is not looked up in the lists
        if (len >= 6 && (u[0] == 'u' || u[0] == 'U' || u[0] == 'C')) return 0;
        bas_builtin_glyph g;
        // The length is passed along because a cut-off suffix leaves no terminator at that place.
        if (!zep_bas_find_builtin_glyph(name, len, &g) || g.agl < 0) return 0;
        v = g.agl;
    }
    if (v <= 0) return 0;
    if (v < BAS_LIGATURE_LOW) return v;
    // the ligature tables: one value, or too many to expand
    int ev[BAS_CODELIST_MAX];
    int ef[BAS_CODELIST_MAX] = {};
    const int k = zep_bas_resolve_ligatures(core, v, flags, ev, ef);
    if (k > BAS_CODELIST_MAX - 1) return v;
    return k == 1 && ev[0] > 0 && !(ef[0] & BAS_GNV_UNRESOLVED) ? ev[0] : 0;
}

// Returns one Unicode value, or a negative number for a name with several values, which points to
// a list in the record. Names that cannot be resolved receive a private value, so glyphs remain
// distinguishable. The report gets both the name and the result.
int zep_fnt_analyze_font_glyphname(fnt_font *f, const char *name, int code, int flags,
                                   bas_glyph_mapping *const *mappings, int count) {
    bas_core *core = f->core;
    bool translate = (flags & 0x200) != 0;
    if (f->glreport)
        zep_fnt_glrep_insert_member(f, code, 0, name, nullptr, 0,
                                    translate ? FNT_GR_GIDNAME | FNT_GR_TRANSLATE : FNT_GR_NAME);
    // Mapping rules could change the answer, so the short way is taken just when there are none.
    if (name && (!mappings || count <= 0)) {
        if (const int v = zep_bas_detail::fnt_simple_glyphname_value(core, name, flags)) {
            if (f->glreport)
                zep_fnt_glrep_insert_member(f, code, v, nullptr, nullptr, 0,
                                            translate ? FNT_GR_GIDANALYSIS | FNT_GR_TRANSLATE : FNT_GR_ANALYSIS);
            return v;
        }
    }
    int values[BAS_CODELIST_MAX] = {};
    int vflags[BAS_CODELIST_MAX] = {};
    int n = zep_bas_resolve_glyphname_mapp(core, name ? name : "", flags, mappings, count, values,
                                           vflags);
    if (n > BAS_CODELIST_MAX) n = BAS_CODELIST_MAX;
    int result;
    if (n > 1) {
        int pos = 0;
        fnt_uvlist *l = zep_fnt_new_uvlist(f, &pos);
        int k = 0;
        for (int i = 0; i < n; ++i) {
            // Each unresolved part gets its own private value.
            int v = (vflags[i] & BAS_GNV_UNRESOLVED) ? zep_fnt_get_nextpua(f) : values[i];
            // For example, U+10FFFD less 0x10000 is 0xFFFFD, which gives the pair DBFF DFFD.
            if (v > 0xFFFF) {  // a plane 15/16 value takes a surrogate pair
                // A pair is stored whole or not at all. The list ends at the first value that no
                // longer fits.
                if (k + 2 > FNT_UVLIST_MAX) break;
                v -= 0x10000;
                l->values[k++] = static_cast<uint16_t>(0xD800 + (v >> 10));
                l->values[k++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
            } else {
                if (k + 1 > FNT_UVLIST_MAX) break;
                l->values[k++] = static_cast<uint16_t>(v);
            }
        }
        l->count = k;
        // Position 0 becomes -1 and position 3 becomes -4, which keeps 0 free for "no value".
        // zep_fnt_logg_font_unicodelist reverses this with -(v + 1).
        result = -(pos + 1);
    } else {
        result = n == 1 ? values[0] : 0;
        bool unresolved = n == 1 && (vflags[0] & BAS_GNV_UNRESOLVED);
        // Code 32 without a value is taken as the space. Code 0 without one stays 0 unless its
        // value is flagged as unresolved, and other codes get a private value.
        if (code == 32 && result == 0)
            result = 32;
        else if ((result == 0 && code != 0) || unresolved)
            result = zep_fnt_get_nextpua(f);
    }
    if (f->glreport)
        zep_fnt_glrep_insert_member(f, code, result, nullptr, nullptr, 0,
                                    translate ? FNT_GR_GIDANALYSIS | FNT_GR_TRANSLATE
                                              : FNT_GR_ANALYSIS);
    return result;
}
