// Containers of the core: vectors, bit vectors, handle vectors
// and ordered sets.
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_rbtree.h"
#include "core/bas_sort.h"
#include "core/bas_util.h"

namespace {

[[noreturn]] void index_error(bas_core *core, long long i, const char *func) {
    zep_bas_raise(core, BAS_E_ARRAY_INDEX, i, func);
}

[[noreturn]] void arg_error(bas_core *core, const char *func) {
    zep_bas_raise(core, BAS_E_INVALID_ARGS, func);
}

// Adds two table sizes and raises the invalid-arguments error when the sum does not fit in an int,
// so callers can use the result as a slot count without a further check.
int checked_int_add(bas_core *core, int a, int b, const char *func) {
    int r;
    if (__builtin_add_overflow(a, b, &r)) arg_error(core, func);
    return r;
}

// Three-way result by comparison instead of subtraction: INT_MIN minus 1 would overflow and give
// the wrong sign.
int cmp_int(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The arguments point at the stored pointers, so each is dereferenced once. The order is that of
// the numeric addresses; the cast to uintptr_t is there because < on pointers to unrelated objects
// has no specified result in C++.
int cmp_ptr(const void *a, const void *b) {
    auto x = reinterpret_cast<uintptr_t>(*static_cast<void *const *>(a));
    auto y = reinterpret_cast<uintptr_t>(*static_cast<void *const *>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// Used by zep_bas_vtr_new when the caller passes no parameters.
const bas_vtr_parms vtr_dflt_parms = {0, 100, 10};
// Descriptors for vectors of plain ints and plain pointers: no reclaim or release callback, only a
// size and an ascending compare. A vector of pointers therefore does not own what its items point
// to.
const bas_ced bas_int_ced = {sizeof(int), nullptr, nullptr, cmp_int};
const bas_ced bas_ptr_ced = {sizeof(void *), nullptr, nullptr, cmp_ptr};

namespace {
const bas_bvtr_parms bvtr_dflt_parms = {0, 0, 8000, 10};
const bas_hvtr_parms hvtr_dflt_parms = {100, 10};
}  // namespace

// ===========================================================================
// Vector

void zep_bas_vtr_dflt_parms(bas_vtr_parms *parms) { *parms = vtr_dflt_parms; }

// Must run again if chunk_size ever changes, and chunk_size must not be zero because it is the
// divisor here. zep_bas_vtr_new checks that before it calls this.
void zep_bas_detail::vtr_set_divisor(bas_vtr *v) {
    v->chunk_magic = UINT64_MAX / static_cast<uint64_t>(v->chunk_size);
}

// Builds an empty vector first and only then allocates, so that zep_bas_vtr_delete can take apart
// a half-built one. The descriptor is copied into the vector; a null context is replaced by the
// core.
bas_vtr *zep_bas_vtr_new(bas_core *core, const bas_ced *ced, void *context,
                         const bas_vtr_parms *parms) {
    const char *fn = "zep_bas_vtr_new";
    if (!parms) parms = &vtr_dflt_parms;
    auto *v = static_cast<bas_vtr *>(zep_bas_malloc_impl(core, sizeof(bas_vtr), fn));
    v->core = core;
    v->ced = *ced;
    v->context = context ? context : core;
    // From here to the try block each pointer and count gets an empty value. The delete call in
    // the catch block reads them, so a field added to the struct needs its initial value here too.
    v->ctab = nullptr;
    v->ctab_size = 0;
    v->ctab_incr = parms->ctab_incr;
    v->chunk_size = parms->chunk_size;
    v->size = 0;
    v->scratch = nullptr;
    v->sort_compare = nullptr;
    v->chunk_magic = 0;
    v->cbase = nullptr;
    v->push_next = v->push_end = nullptr;
    try {
        ZEP_BAS_ASSERT(core, parms->chunk_size >= 1 && parms->ctab_incr >= 1);
        zep_bas_detail::vtr_set_divisor(v);
        // Room for exactly one item, used as the temporary when vtr_sort_ops swaps two items.
        v->scratch = zep_bas_malloc_impl(core, v->ced.size, fn);
        zep_bas_vtr_resize(v, parms->init_size);
    } catch (const zep_bas_exception &) {
        zep_bas_vtr_delete(v);
        throw;
    }
    return v;
}

// Accepts null. Items are released in ascending order while their chunks still exist; after that
// the chunks, both tables, the scratch item and the vector itself go.
void zep_bas_vtr_delete(bas_vtr *v) {
    if (!v) return;
    bas_core *core = v->core;
    if (v->ced.release) {
        for (int i = 0; i < v->size; ++i) v->ced.release(v->context, zep_bas_detail::vtr_item(v, i));
    }
    for (int c = 0; c < v->ctab_size; ++c) zep_bas_free(core, v->ctab[c]);
    zep_bas_free(core, v->ctab);
    zep_bas_free(core, v->cbase);
    zep_bas_free(core, v->scratch);
    zep_bas_free(core, v);
}

void zep_bas_vtr_index_error(bas_vtr *v, int i, const char *func) { index_error(v->core, i, func); }

namespace {

// Allocates chunk c (its slot exists and is null).
void new_chunk(bas_vtr *v, int c, const char *fn) {
    // Overflow of chunk_size * item size is caught here, before the allocation.
    size_t bytes = zep_bas_size_mul(v->core, static_cast<size_t>(v->chunk_size), v->ced.size, fn);
    char *chunk = static_cast<char *>(zep_bas_malloc_impl(v->core, bytes, fn));
    v->ctab[c] = chunk;
    // The base is shifted back by the bytes of all earlier chunks, so that base + i * item size is
    // the address of item i without a remainder. With 100 items of 4 bytes, chunk 2 stores its
    // address minus 800; item 205 then lies at minus 800 plus 820, which is 20 bytes into the
    // chunk, the place of its sixth item. The arithmetic is unsigned, so wrapping below zero does
    // no harm.
    v->cbase[c] = reinterpret_cast<uintptr_t>(chunk) -
                  static_cast<uintptr_t>(c) * static_cast<uintptr_t>(bytes);
}

// Grows the chunk table and the parallel table of shifted bases to nslots entries. The new slots
// are set to null because callers test for null to decide whether a chunk still has to be
// allocated.
void resize_ctab(bas_vtr *v, int nslots, const char *fn) {
    size_t bytes = zep_bas_size_mul(v->core, static_cast<size_t>(nslots), sizeof(char *), fn);
    // both tables first, then the count: a failure leaves the old count valid
    v->cbase = static_cast<uintptr_t *>(zep_bas_realloc_impl(v->core, v->cbase, bytes, fn));
    v->ctab = static_cast<char **>(zep_bas_realloc_impl(v->core, v->ctab, bytes, fn));
    for (int c = v->ctab_size; c < nslots; ++c) {
        v->ctab[c] = nullptr;
        v->cbase[c] = 0;
    }
    v->ctab_size = nslots;
}

// Empties the push cursor, which sends the next push through vtr_push_grow, where it is rebuilt
// from size. Needed wherever size changes other than by a push; otherwise the next push would
// write to a slot that no longer follows the last item.
inline void reset_cursor(bas_vtr *v) { v->push_next = v->push_end = nullptr; }

}  // namespace

// Shrinking keeps the chunks, so a later growth can use them again. Growing passes each new item
// to reclaim if there is one; without it the new items are not initialised here and may hold old
// bytes.
void zep_bas_vtr_resize(bas_vtr *v, int n) {
    const char *fn = "zep_bas_vtr_resize";
    bas_core *core = v->core;
    ZEP_BAS_ASSERT(core, n >= 0);
    ZEP_BAS_ASSERT(core, v->chunk_size >= 1);
    reset_cursor(v);
    if (n < v->size) {
        // released from the end downwards: 5 -> 2 releases items 4, 3 and 2
        if (v->ced.release) {
            while (v->size > n) {
                // The size drops before the callback runs, so the item being released is already
                // outside the vector.
                --v->size;
                v->ced.release(v->context, zep_bas_detail::vtr_item(v, v->size));
            }
        } else {
            v->size = n;
        }
        return;
    }
    if (n == v->size) return;
    // Rounds up without risk of overflow, n being at least 1 here. With 100 items per chunk, n =
    // 100 gives 1 chunk and n = 101 gives 2.
    int needed = (n - 1) / v->chunk_size + 1;
    if (v->ctab_size < needed) resize_ctab(v, needed, fn);
    // Starts at the chunk of the first new item. That chunk, and later ones, may already be there
    // from before a shrink, hence the null test.
    for (int c = v->size / v->chunk_size; c < needed; ++c)
        if (!v->ctab[c]) new_chunk(v, c, fn);
    if (v->ced.reclaim) {
        for (int i = v->size; i < n; ++i) v->ced.reclaim(zep_bas_detail::vtr_item(v, i));
    }
    // Set last: if an allocation fails above, the vector keeps its old size, and any chunks
    // already added simply wait for later use.
    v->size = n;
}

// Push path for the cases that need more than moving the cursor: a reclaim callback to run, an
// exhausted or reset cursor, or a chunk still to be allocated. Returns the address of the new
// item.
void *zep_bas_detail::vtr_push_grow(bas_vtr *v) {
    const char *fn = "zep_bas__vtr_push";
    if (char *p = v->push_next; p < v->push_end) {  // a vector with reclaim
        v->push_next = p + v->ced.size;
        ++v->size;
        if (v->ced.reclaim) v->ced.reclaim(p);
        return p;
    }
    if (v->size == INT32_MAX) arg_error(v->core, fn);
    int c = v->size / v->chunk_size;
    // One increment is enough, since size cannot exceed the slots the table covers: the wanted
    // chunk is at most the one directly after the table's end.
    if (c >= v->ctab_size) resize_ctab(v, checked_int_add(v->core, v->ctab_size, v->ctab_incr, fn), fn);
    if (!v->ctab[c]) new_chunk(v, c, fn);
    int i = v->size++;
    char *item = static_cast<char *>(zep_bas_detail::vtr_item(v, i));
    // the following pushes into this chunk take the inline path
    int left = v->chunk_size - 1 - i % v->chunk_size;
    // Slots left in this chunk after item i: with 100 per chunk and i = 205 that is 99 - 5 = 94.
    // The cap keeps size from passing INT32_MAX through cursor pushes, which do not test it: i + 1
    // + left is then at most INT32_MAX.
    if (left > INT32_MAX - 1 - i) left = INT32_MAX - 1 - i;
    v->push_next = item + v->ced.size;
    v->push_end = v->push_next + static_cast<size_t>(left) * v->ced.size;
    if (v->ced.reclaim) v->ced.reclaim(item);
    return item;
}

// Raises a stack underflow error on an empty vector. The item's memory stays allocated and is
// handed out again by the next push.
void zep_bas_vtr_pop(bas_vtr *v) {
    if (v->size <= 0) zep_bas_raise(v->core, BAS_E_STACK_UNDERFLOW, "zep_bas_vtr_pop");
    reset_cursor(v);
    --v->size;
    if (v->ced.release) v->ced.release(v->context, zep_bas_detail::vtr_item(v, v->size));
}

// Takes out up to n items from i on and closes the gap; a count that reaches past the end just
// cuts the vector at i. Items are moved as raw bytes, and neither release nor reclaim is called
// for removed or moved items.
void zep_bas_vtr_remove(bas_vtr *v, int i, int n) {
    const char *fn = "zep_bas_vtr_remove";
    if (i < 0 || i >= v->size) index_error(v->core, i, fn);
    // a negative count would copy items upwards over their neighbours and
    // grow the size
    if (n < 0) arg_error(v->core, fn);
    reset_cursor(v);
    // Written as a subtraction because i + n could overflow for a large n.
    if (n < v->size - i) {
        size_t isz = v->ced.size;
        // Ascending order matters: each item is read before a later step writes over it. With size
        // 10, i = 2 and n = 3, items 5 to 9 move to 2 to 6 and the size becomes 7.
        for (int k = i + n; k < v->size; ++k)
            std::memcpy(zep_bas_detail::vtr_item(v, k - n), zep_bas_detail::vtr_item(v, k), isz);
        v->size -= n;
    } else {
        v->size = i;
    }
}

// Copies the items into one contiguous block that the vector keeps no reference to, so freeing it
// is up to the caller. The vector itself is unchanged.
void *zep_bas_detail::vtr_to_array(bas_vtr *v) {
    const char *fn = "zep_bas__vtr_to_array";
    size_t isz = v->ced.size;
    size_t bytes = zep_bas_size_mul(v->core, static_cast<size_t>(v->size), isz, fn);
    char *out = static_cast<char *>(zep_bas_malloc_impl(v->core, bytes, fn));
    size_t done = 0;
    // One copy per chunk, the last one partial: 250 items in chunks of 100 are copied as 100, 100
    // and 50. An empty vector enters no iteration, so no chunk is touched.
    for (int c = 0; done < static_cast<size_t>(v->size); ++c) {
        size_t k = static_cast<size_t>(v->size) - done;
        if (k > static_cast<size_t>(v->chunk_size)) k = static_cast<size_t>(v->chunk_size);
        std::memcpy(out + done * isz, v->ctab[c], k * isz);
        done += k;
    }
    return out;
}

namespace {

// Lets the generic quicksort work by index. The items are spread over separate chunks, so a sort
// that expects one contiguous array could not be used. It relies on sort_compare and scratch of
// the vector being set.
struct vtr_sort_ops {
    bas_vtr *v;
    int cmp(ptrdiff_t a, ptrdiff_t b) {
        return v->sort_compare(zep_bas_detail::vtr_item(v, static_cast<int>(a)),
                               zep_bas_detail::vtr_item(v, static_cast<int>(b)));
    }
    void swap(ptrdiff_t a, ptrdiff_t b) {
        // Needed because copying an item onto itself would hand memcpy overlapping memory.
        if (a == b) return;
        void *pa = zep_bas_detail::vtr_item(v, static_cast<int>(a));
        void *pb = zep_bas_detail::vtr_item(v, static_cast<int>(b));
        size_t n = v->ced.size;
        std::memcpy(v->scratch, pa, n);
        std::memcpy(pa, pb, n);
        std::memcpy(pb, v->scratch, n);
    }
};

}  // namespace

// Does nothing when the descriptor has no compare; the order then stays as it is.
void zep_bas_vtr_sort(bas_vtr *v) {
    if (v->ced.compare) zep_bas_vtr_sort_c(v, v->ced.compare);
}

// The compare function is parked in the vector for the duration of the sort, where vtr_sort_ops
// finds it. A compare callback must therefore not sort the same vector: the inner call would
// replace and then clear it.
void zep_bas_vtr_sort_c(bas_vtr *v, bas_ced_compare_proc compare) {
    if (v->size < 2) return;
    v->sort_compare = compare;
    vtr_sort_ops ops{v};
    zep_bas_detail::quicksort(ops, 0, v->size - 1);
    v->sort_compare = nullptr;
}

int zep_bas_vtr_bsearch(bas_vtr *v, const void *key) {
    if (!v->ced.compare) return -1;
    return zep_bas_vtr_bsearch_c(v, key, v->ced.compare);
}

// The vector must already be sorted in the order of the given compare, which gets the key first
// and the item second. The key may be of another type than the items if compare handles that.
// Among equal items the index of whichever is hit first is returned, not necessarily the lowest;
// -1 means not found.
int zep_bas_vtr_bsearch_c(bas_vtr *v, const void *key, bas_ced_compare_proc compare) {
    int lo = 0, hi = v->size;
    // The candidates are the half-open range lo to hi. Looking for 5 in 2, 4, 6, 8: mid 2 holds 6,
    // so hi becomes 2; mid 1 holds 4, so lo becomes 2; the range is empty and the result is -1.
    while (lo != hi) {
        int mid = lo + (hi - lo) / 2;
        int r = compare(key, zep_bas_detail::vtr_item(v, mid));
        if (r == 0) return mid;
        if (r > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

int zep_bas_vtr_linsearch(bas_vtr *v, const void *key) {
    if (!v->ced.compare) return -1;
    return zep_bas_vtr_linsearch_c(v, key, v->ced.compare);
}

// Needs no order, and match only has to return 0 for a hit; its sign is ignored. Returns the
// lowest matching index, while zep_bas_vtr_revsearch_c returns the highest.
int zep_bas_vtr_linsearch_c(bas_vtr *v, const void *key, bas_ced_compare_proc match) {
    for (int i = 0; i < v->size; ++i)
        if (match(key, zep_bas_detail::vtr_item(v, i)) == 0) return i;
    return -1;
}

int zep_bas_vtr_revsearch_c(bas_vtr *v, const void *key, bas_ced_compare_proc match) {
    for (int i = v->size - 1; i >= 0; --i)
        if (match(key, zep_bas_detail::vtr_item(v, i)) == 0) return i;
    return -1;
}

// The size is read again before each step, so items that func pushes are visited as well.
void zep_bas_vtr_foreach(bas_vtr *v, bas_foreach_proc func, void *arg) {
    for (int i = 0; i < v->size; ++i) func(v->context, zep_bas_detail::vtr_item(v, i), arg);
}

// Stops as soon as func returns 0; the return value does not tell the caller whether that
// happened.
void zep_bas_vtr_foreach_cond(bas_vtr *v, bas_foreach_cond_proc func, void *arg) {
    for (int i = 0; i < v->size; ++i)
        if (func(v->context, zep_bas_detail::vtr_item(v, i), arg) == 0) return;
}

// ===========================================================================
// Bit vector

void zep_bas_bvtr_dflt_parms(bas_bvtr_parms *parms) { *parms = bvtr_dflt_parms; }

// The fill word is all ones or all zeros, depending on init_value, and goes into each chunk
// allocated later. As in the item vector, the fields are given empty values first so that delete
// works after a failure.
bas_bvtr *zep_bas_bvtr_new(bas_core *core, const bas_bvtr_parms *parms) {
    const char *fn = "zep_bas_bvtr_new";
    if (!parms) parms = &bvtr_dflt_parms;
    auto *v = static_cast<bas_bvtr *>(zep_bas_malloc_impl(core, sizeof(bas_bvtr), fn));
    v->core = core;
    v->ctab = nullptr;
    v->ctab_size = 0;
    v->ctab_incr = parms->ctab_incr;
    v->chunk_words = 0;
    v->capacity = 0;
    v->size = 0;
    v->fill = parms->init_value ? 0xFFFFFFFFu : 0u;
    try {
        ZEP_BAS_ASSERT(core, parms->chunk_size >= 1);
        // The chunk size is given in bits and rounded up to whole 32-bit words: 8000 bits give 250
        // words, 8001 give 251. The sum is done in long long so that adding 31 cannot overflow.
        v->chunk_words = static_cast<int>((static_cast<long long>(parms->chunk_size) + 31) / 32);
        zep_bas_bvtr_resize(v, parms->init_size);
    } catch (const zep_bas_exception &) {
        zep_bas_bvtr_delete(v);
        throw;
    }
    return v;
}

void zep_bas_bvtr_delete(bas_bvtr *v) {
    if (!v) return;
    for (int c = 0; c < v->ctab_size; ++c) zep_bas_free(v->core, v->ctab[c]);
    zep_bas_free(v->core, v->ctab);
    zep_bas_free(v->core, v);
}

int zep_bas_bvtr_size(const bas_bvtr *v) { return v->size; }

// Sizes are in bits, capacity is in words. Shrinking frees whole chunks only, and growing fills
// only newly allocated chunks. Bits in a chunk that stays keep their values, even when they drop
// out of the size and come back.
void zep_bas_bvtr_resize(bas_bvtr *v, int n) {
    const char *fn = "zep_bas_bvtr_resize";
    bas_core *core = v->core;
    ZEP_BAS_ASSERT(core, n >= 0);
    // Words needed, then chunks needed, both rounded up. With 250 words per chunk, 8001 bits need
    // 251 words and so 2 chunks.
    int w = n / 32 + (n % 32 != 0);
    int c = w / v->chunk_words + (w % v->chunk_words != 0);
    if (w < v->capacity) {
        for (int k = c; k < v->ctab_size; ++k) {
            zep_bas_free(core, v->ctab[k]);
            v->ctab[k] = nullptr;
        }
        if (c < v->ctab_size) {
            // The pointer table itself is not made smaller; only the count of valid entries goes
            // down.
            v->ctab_size = c;
            v->capacity = c * v->chunk_words;
        }
    } else if (w > v->capacity) {
        size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(c), sizeof(uint32_t *), fn);
        v->ctab = static_cast<uint32_t **>(zep_bas_realloc_impl(core, v->ctab, bytes, fn));
        size_t cbytes = static_cast<size_t>(v->chunk_words) * sizeof(uint32_t);
        for (int k = v->ctab_size; k < c; ++k) {
            auto *chunk = static_cast<uint32_t *>(zep_bas_malloc_impl(core, cbytes, fn));
            for (int j = 0; j < v->chunk_words; ++j) chunk[j] = v->fill;
            v->ctab[k] = chunk;
            // Count and capacity advance with each finished chunk, so a failed allocation leaves a
            // consistent vector that owns exactly the chunks made so far.
            v->ctab_size = k + 1;
            v->capacity = v->ctab_size * v->chunk_words;
        }
    }
    v->size = n;
}

namespace {

// The bound is the allocated capacity, not size: with chunks of 8000 bits and a size of 10, index
// 7999 is still accepted. A negative index or one beyond the chunks raises an index error.
inline uint32_t *bvtr_word(bas_bvtr *v, int i, const char *func) {
    if (i < 0 || i / 32 >= v->capacity) index_error(v->core, i, func);
    int w = i / 32;
    return &v->ctab[w / v->chunk_words][w % v->chunk_words];
}

}  // namespace

int zep_bas_bvtr_getbit(bas_bvtr *v, int i) {
    uint32_t *w = bvtr_word(v, i, "zep_bas_bvtr_getbit");
    return static_cast<int>((*w >> (i % 32)) & 1u);
}

void zep_bas_bvtr_setbit(bas_bvtr *v, int i) {
    uint32_t *w = bvtr_word(v, i, "zep_bas_bvtr_setbit");
    *w |= 1u << (i % 32);
}

void zep_bas_bvtr_clrbit(bas_bvtr *v, int i) {
    uint32_t *w = bvtr_word(v, i, "zep_bas_bvtr_clrbit");
    *w &= ~(1u << (i % 32));
}

// Calls func for each set bit in ascending order. Each word is copied before its bits are visited,
// so changes that func makes to the current word are not noticed, while changes to later words
// are.
void zep_bas_bvtr_1bit_cb(bas_bvtr *v, void (*func)(void *arg, int index), void *arg) {
    int words = v->size / 32 + (v->size % 32 != 0);
    for (int w = 0; w < words; ++w) {
        uint32_t word = v->ctab[w / v->chunk_words][w % v->chunk_words];
        while (word) {
            int b = __builtin_ctz(word);
            int i = w * 32 + b;
            // The last word can hold set bits beyond the size, for instance from a fill of ones.
            // With size 40 the second word covers bits 32 to 63, and the walk ends at 40.
            if (i >= v->size) return;
            func(arg, i);
            // Clears the lowest set bit: binary 10100 reports bit 2, becomes 10000 and then
            // reports bit 4.
            word &= word - 1;
        }
    }
}

// ===========================================================================
// Handle vector

namespace {

// The free list is a ring through the free_list head in the vector, which is not a slot itself.
// Thanks to the head, neither linking nor unlinking has to test for null.
inline void link_front(bas_hvtr *v, bas_hvtr_link *slot) {
    bas_hvtr_link *head = &v->free_list;
    slot->prev = head;
    slot->next = head->next;
    head->next->prev = slot;
    head->next = slot;
}

inline void unlink(bas_hvtr_link *slot) {
    slot->prev->next = slot->next;
    slot->next->prev = slot->prev;
}

// Relies on the rounded-up ced.size set in zep_bas_hvtr_new, not on the size the caller asked for.
// The chunk must have its memory.
inline bas_hvtr_link *slot_at(bas_hvtr *v, bas_hvtr_chunk *rec, int k) {
    return reinterpret_cast<bas_hvtr_link *>(rec->mem + static_cast<size_t>(k) * v->ced.size);
}

// A flag of 1 means free, 0 means in use. The range test has to come first, because
// zep_bas_bvtr_getbit raises an error for an index outside its chunks.
inline bool slot_in_use(bas_hvtr *v, int i) {
    return i >= 0 && i < v->capacity && !zep_bas_bvtr_getbit(v->free_flags, i);
}

}  // namespace

void zep_bas_hvtr_dflt_parms(bas_hvtr_parms *parms) { *parms = hvtr_dflt_parms; }

// Creates an empty handle vector without any slots; zep_bas_hvtr_reclaim_item allocates the first
// chunk. An item is known by its index, and a chunk's memory does not move, so both index and
// address stay valid until the item is released.
bas_hvtr *zep_bas_hvtr_new(bas_core *core, const bas_ced *ced, void *context,
                           const bas_hvtr_parms *parms) {
    const char *fn = "zep_bas_hvtr_new";
    if (!parms) parms = &hvtr_dflt_parms;
    ZEP_BAS_ASSERT(core, parms->chunk_size >= 2 && parms->ctab_incr >= 1);
    auto *v = static_cast<bas_hvtr *>(zep_bas_malloc_impl(core, sizeof(bas_hvtr), fn));
    v->core = core;
    v->ced = *ced;
    // a free slot holds its own links: at least 24 bytes; rounded up to a
    // multiple of 8 so that the links are aligned in every slot
    if (v->ced.size < sizeof(bas_hvtr_link)) v->ced.size = sizeof(bas_hvtr_link);
    // For example, a size of 30 becomes 32, while 32 stays as it is.
    v->ced.size = (v->ced.size + 7) & ~static_cast<uint64_t>(7);
    v->context = context ? context : core;
    v->ctab = nullptr;
    v->ctab_size = 0;
    v->ctab_incr = parms->ctab_incr;
    v->chunk_size = parms->chunk_size;
    v->max_index = -1;
    v->capacity = 0;
    v->free_list.index = -1;
    // A head that points to itself is the empty ring, which is what zep_bas_hvtr_reclaim_item
    // tests for.
    v->free_list.prev = v->free_list.next = &v->free_list;
    v->free_chunks.mem = nullptr;
    v->free_chunks.used = 0;
    v->free_chunks.next_free = nullptr;
    v->free_flags = nullptr;
    try {
        // The flags start as 1, so slots added later count as free without being touched one by
        // one.
        bas_bvtr_parms bp = {0, 1, 8000, 10};
        v->free_flags = zep_bas_bvtr_new(core, &bp);
    } catch (const zep_bas_exception &) {
        zep_bas_free(core, v);
        throw;
    }
    return v;
}

void zep_bas_hvtr_delete(bas_hvtr *v) {
    if (!v) return;
    bas_core *core = v->core;
    if (v->ced.release) {
        for (int i = 0; i < v->capacity; ++i) {
            if (!slot_in_use(v, i)) continue;
            bas_hvtr_chunk *rec = &v->ctab[i / v->chunk_size];
            v->ced.release(v->context, slot_at(v, rec, i % v->chunk_size));
            // Marks the slot free once it is released, so a release callback for a later item that
            // asks zep_bas_hvtr_check_idx about it gets 0.
            zep_bas_bvtr_setbit(v->free_flags, i);
        }
    }
    for (int c = 0; c < v->ctab_size; ++c) zep_bas_free(core, v->ctab[c].mem);
    zep_bas_free(core, v->ctab);
    zep_bas_bvtr_delete(v->free_flags);
    zep_bas_free(core, v);
}

// Hands out a slot and returns its index. It tries three sources in turn: a slot from the free
// list, a chunk record without memory, and finally a larger record table. With chunk_size 100 and
// ctab_incr 10, the first call makes 10 records, gives memory to record 0, puts slots 1 to 99 on
// the free list and returns 0.
int zep_bas_hvtr_reclaim_item(bas_hvtr *v) {
    const char *fn = "zep_bas_hvtr_reclaim_item";
    bas_core *core = v->core;
    int idx;
    bas_hvtr_link *slot;
    if (v->free_list.next == &v->free_list) {
        bas_hvtr_chunk *rec = v->free_chunks.next_free;
        if (!rec) {
            // The free chunk-record list is empty, so nothing points into the
            // table: it may move.
            int old = v->ctab_size;
            int nsize = checked_int_add(core, old, v->ctab_incr, fn);
            // Multiplied in 64 bits so that a capacity too large for an int index is seen and
            // refused rather than wrapped.
            long long ncap_ll = static_cast<long long>(nsize) * v->chunk_size;
            if (ncap_ll > INT32_MAX) arg_error(core, fn);
            int ncap = static_cast<int>(ncap_ll);
            size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(nsize), sizeof(bas_hvtr_chunk), fn);
            zep_bas_bvtr_resize(v->free_flags, ncap);  // new bits are 1
            v->ctab = static_cast<bas_hvtr_chunk *>(zep_bas_realloc_impl(core, v->ctab, bytes, fn));
            for (int k = old; k < nsize; ++k) v->ctab[k] = bas_hvtr_chunk{nullptr, 0, nullptr};
            // all but the first on the free chunk-record list, ascending
            for (int k = nsize - 1; k > old; --k) {
                v->ctab[k].next_free = v->free_chunks.next_free;
                v->free_chunks.next_free = &v->ctab[k];
            }
            // Table size and capacity change only after both the flags and the table have grown,
            // so a failure before this point leaves the old range of indices in force.
            v->ctab_size = nsize;
            v->capacity = ncap;
            rec = &v->ctab[old];
        } else {
            // Takes the record off the list before allocating; the catch block below puts it back,
            // as the chunk would otherwise be lost for later calls.
            v->free_chunks.next_free = rec->next_free;
            rec->next_free = nullptr;
        }
        size_t cbytes = zep_bas_size_mul(core, static_cast<size_t>(v->chunk_size), v->ced.size, fn);
        try {
            rec->mem = static_cast<char *>(zep_bas_malloc_impl(core, cbytes, fn));
        } catch (const zep_bas_exception &) {
            rec->next_free = v->free_chunks.next_free;
            v->free_chunks.next_free = rec;
            throw;
        }
        int base = static_cast<int>(rec - v->ctab) * v->chunk_size;
        // slots base + 1 .. base + chunk_size - 1 in ascending order in front
        for (int k = v->chunk_size - 1; k >= 1; --k) {
            bas_hvtr_link *s = slot_at(v, rec, k);
            s->index = base + k;
            link_front(v, s);
        }
        idx = base;
        slot = slot_at(v, rec, 0);
    } else {
        slot = v->free_list.next;
        unlink(slot);
        // Has to be read before reclaim runs, since the links and the index lie in the item's own
        // memory and the callback may overwrite them.
        idx = slot->index;
    }
    zep_bas_bvtr_clrbit(v->free_flags, idx);
    v->ctab[idx / v->chunk_size].used++;
    if (idx > v->max_index) v->max_index = idx;
    if (v->ced.reclaim) v->ced.reclaim(slot);
    return idx;
}

// Raises an index error for a handle that is out of range or already free, so releasing twice is
// caught as long as the index has not been handed out again.
void zep_bas_hvtr_release_item(bas_hvtr *v, int i) {
    const char *fn = "zep_bas_hvtr_release_item";
    if (!slot_in_use(v, i)) index_error(v->core, i, fn);
    bas_hvtr_chunk *rec = &v->ctab[i / v->chunk_size];
    auto *slot = slot_at(v, rec, i % v->chunk_size);
    // The callback must come before link_front, which overwrites the start of the item with the
    // free-list links.
    if (v->ced.release) v->ced.release(v->context, slot);
    zep_bas_bvtr_setbit(v->free_flags, i);
    slot->index = i;
    link_front(v, slot);
    if (--rec->used == 0) {
        // With no item in use, each slot of the chunk is on the free list, including the one just
        // linked. All must leave the ring before the memory goes, or the list would run through
        // freed memory. Their flags stay 1, so no access to the missing memory passes slot_in_use.
        for (int k = 0; k < v->chunk_size; ++k) unlink(slot_at(v, rec, k));
        zep_bas_free(v->core, rec->mem);
        rec->mem = nullptr;
        rec->next_free = v->free_chunks.next_free;
        v->free_chunks.next_free = rec;
    }
    // the highest slot in use (only changes when it was this one)
    if (i == v->max_index) {
        // Walks down to the next slot in use. With 0, 3 and 7 in use, releasing 7 skips 6, 5 and 4
        // and stops at 3; if nothing is left the result is -1.
        int k = i - 1;
        while (k >= 0 && zep_bas_bvtr_getbit(v->free_flags, k)) --k;
        v->max_index = k;
    }
}

void *zep_bas_detail::hvtr_at(bas_hvtr *v, int i) {
    if (!slot_in_use(v, i)) index_error(v->core, i, "zep_bas__hvtr_at");
    return slot_at(v, &v->ctab[i / v->chunk_size], i % v->chunk_size);
}

int zep_bas_hvtr_check_idx(bas_hvtr *v, int i) { return slot_in_use(v, i) ? 1 : 0; }

// One more than the highest index in use, not the number of items: with only 0 and 7 in use it is
// 8. Loops up to this value must check each index with zep_bas_hvtr_check_idx.
int zep_bas_hvtr_size(const bas_hvtr *v) { return v->max_index + 1; }

// ===========================================================================
// AVL tree and the set over it

namespace {

// Inserts element below *p; returns true when the subtree's height grew.
bool avl_insert(bas_avl *t, bas_avl_node **p, void *element) {
    bas_avl_node *n = *p;
    if (!n) {
        n = static_cast<bas_avl_node *>(
            zep_bas_malloc_impl(t->core, sizeof(bas_avl_node), "zep_bas_avl_insert"));
        n->element = element;
        n->balance = 0;
        n->left = n->right = nullptr;
        *p = n;
        t->count++;
        t->last = element;
        return true;
    }
    int r = t->compare(element, n->element);
    if (r == 0) {
        t->last = n->element;
        return false;
    }
    if (r < 0) {
        if (!avl_insert(t, &n->left, element)) return false;
        n->balance -= 1;
    } else {
        if (!avl_insert(t, &n->right, element)) return false;
        n->balance += 1;
    }
    // At 0 the new node filled up the shorter side, so the height is unchanged and the ancestors
    // need no update. At 1 or -1 the subtree was level before and is now one higher.
    if (n->balance == 0) return false;
    if (n->balance == 1 || n->balance == -1) return true;

    if (n->balance == -2) {
        bas_avl_node *l = n->left;
        // Inserting 3, 2, 1 ends here: 3 has balance -2, its left child 2 has -1, and 2 becomes
        // the root with 1 and 3 below it.
        if (l->balance == -1) {  // single rotation to the right
            n->left = l->right;
            l->right = n;
            n->balance = 0;
            l->balance = 0;
            *p = l;
        } else {  // double rotation through the grandchild
            // Inserting 3, 1, 2 ends here: the left child 1 leans right, so its right child 2
            // moves up between 1 and 3.
            bas_avl_node *g = l->right;
            l->right = g->left;
            n->left = g->right;
            g->left = l;
            g->right = n;
            // The grandchild's left subtree goes to l and its right one to n. Whichever was the
            // shorter leaves its new parent leaning the other way. Both tests need the old balance
            // of g, so it is reset last.
            n->balance = g->balance == -1 ? 1 : 0;
            l->balance = g->balance == 1 ? -1 : 0;
            g->balance = 0;
            *p = g;
        }
    } else {
        bas_avl_node *r2 = n->right;
        if (r2->balance == 1) {  // single rotation to the left
            n->right = r2->left;
            r2->left = n;
            n->balance = 0;
            r2->balance = 0;
            *p = r2;
        } else {
            // Mirror image of the double rotation above, as after inserting 1, 3, 2.
            bas_avl_node *g = r2->left;
            r2->left = g->right;
            n->right = g->left;
            g->right = r2;
            g->left = n;
            n->balance = g->balance == 1 ? -1 : 0;
            r2->balance = g->balance == -1 ? 1 : 0;
            g->balance = 0;
            *p = g;
        }
    }
    // A rotation brings the subtree back to its height before the insertion, so no ancestor has to
    // be rebalanced.
    return false;
}

// Frees the nodes but not the elements. It recurses to the left and loops to the right, reading
// the right link before the node is freed.
void avl_free(bas_core *core, bas_avl_node *n) {
    while (n) {
        avl_free(core, n->left);
        bas_avl_node *r = n->right;
        zep_bas_free(core, n);
        n = r;
    }
}

// Visits the elements in ascending order of the tree's compare: left subtree, node, right subtree.
void avl_walk(bas_avl *t, bas_avl_node *n, bas_avl_foreach_proc func) {
    while (n) {
        avl_walk(t, n->left, func);
        func(t->context, n->element);
        n = n->right;
    }
}

}  // namespace

bas_avl *zep_bas_avl_new(bas_core *core, bas_avl_compare_proc compare, void *context) {
    auto *t = static_cast<bas_avl *>(zep_bas_malloc_impl(core, sizeof(bas_avl), "zep_bas_avl_new"));
    t->core = core;
    t->compare = compare;
    t->context = context ? context : core;
    t->root = nullptr;
    t->count = 0;
    t->last = nullptr;
    return t;
}

void zep_bas_avl_delete(bas_avl *tree) {
    if (!tree) return;
    avl_free(tree->core, tree->root);
    zep_bas_free(tree->core, tree);
}

int zep_bas_avl_size(const bas_avl *tree) { return tree->count; }

// Returns the element that is in the tree afterwards. If an equal one was there already, that one
// is returned and the new one is not stored; the caller can tell by comparing the result with its
// own pointer.
void *zep_bas_avl_insert(bas_avl *tree, void *element) {
    avl_insert(tree, &tree->root, element);
    return tree->last;
}

// Here the stored element is the first argument and the key the second, so a negative result means
// the node is too small and the search goes right. The key can be of another type, but compare
// must agree with the order in which the tree was built.
void *zep_bas_avl_find_c(bas_avl *tree, const void *key, bas_avl_compare_proc compare) {
    bas_avl_node *n = tree->root;
    while (n) {
        int r = compare(n->element, key);
        if (r == 0) return n->element;
        n = r < 0 ? n->right : n->left;
    }
    return nullptr;
}

void *zep_bas_avl_find(bas_avl *tree, const void *key) {
    return zep_bas_avl_find_c(tree, key, tree->compare);
}

void zep_bas_avl_foreach(bas_avl *tree, bas_avl_foreach_proc func) {
    avl_walk(tree, tree->root, func);
}

// A thin owner of one AVL tree. If creating the tree fails, the set is freed before the exception
// goes on.
bas_uset *zep_bas_uset_new(bas_core *core, bas_avl_compare_proc compare, void *context) {
    auto *s = static_cast<bas_uset *>(zep_bas_malloc_impl(core, sizeof(bas_uset), "zep_bas_uset_new"));
    s->core = core;
    try {
        s->tree = zep_bas_avl_new(core, compare, context);
    } catch (const zep_bas_exception &) {
        zep_bas_free(core, s);
        throw;
    }
    return s;
}

// Frees the set and its tree nodes; the elements remain the caller's.
void zep_bas_uset_delete(bas_uset *set) {
    if (!set) return;
    zep_bas_avl_delete(set->tree);
    zep_bas_free(set->core, set);
}

int zep_bas_uset_size(const bas_uset *set) { return zep_bas_avl_size(set->tree); }
void *zep_bas_uset_insert(bas_uset *set, void *element) {
    return zep_bas_avl_insert(set->tree, element);
}
void *zep_bas_uset_find(bas_uset *set, const void *key) { return zep_bas_avl_find(set->tree, key); }
void *zep_bas_uset_find_c(bas_uset *set, const void *key, bas_avl_compare_proc compare) {
    return zep_bas_avl_find_c(set->tree, key, compare);
}
void zep_bas_uset_foreach(bas_uset *set, bas_avl_foreach_proc func) {
    zep_bas_avl_foreach(set->tree, func);
}

// ===========================================================================
// Red-black key sets (the tree is in core/bas_rbtree.h).

namespace zep_bas_detail {

// Tells the shared red-black tree how to handle string keys. A node stores the key pointer itself,
// not a copy, so the string must live as long as its node. compare is not tested for null because
// the constructor puts a default in its place.
template <>
struct rb_traits<bas_string_uset> {
    using node = bas_string_uset_node;
    using key = const char *;
    static int cmp(bas_string_uset *s, const char *a, const char *b) { return s->compare(a, b); }
    static void init(node *n, const char *k) { n->key = k; }
    static void release(bas_string_uset *s, node *n) {
        if (s->destructor) s->destructor(s->core, n);
    }
};

// The same adapter for 64-bit ids. A null compare is allowed here and means ascending numeric
// order, found by comparison because a 64-bit difference would not fit in the int result.
template <>
struct rb_traits<bas_id_uset> {
    using node = bas_id_uset_node;
    using key = int64_t;
    static int cmp(bas_id_uset *s, int64_t a, int64_t b) {
        if (s->compare) return s->compare(a, b);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    static void init(node *n, int64_t k) { n->key = k; }
    static void release(bas_id_uset *s, node *n) {
        if (s->destructor) s->destructor(s->core, n);
    }
};

}  // namespace zep_bas_detail

namespace {

// Common start for both set types. It leaves compare and destructor null for the constructor to
// fill in; the header node is part of the set, zeroed and coloured black, so an empty set needs no
// node of its own.
template <class Set>
Set *make_rb_set(bas_core *core, const char *fn) {
    auto *s = static_cast<Set *>(zep_bas_malloc_impl(core, sizeof(Set), fn));
    s->core = core;
    s->compare = nullptr;
    std::memset(&s->header, 0, sizeof s->header);
    s->header.color = BAS_RB_BLACK;
    s->count = 0;
    s->destructor = nullptr;
    return s;
}

using string_rb = zep_bas_detail::rbtree<bas_string_uset>;
using id_rb = zep_bas_detail::rbtree<bas_id_uset>;

// Destructor for sets that own their keys. It frees the string but not the node, and the cast is
// needed only because nodes keep their keys as const.
void free_key_string(bas_core *core, bas_string_uset_node *node) {
    zep_bas_free(core, const_cast<char *>(node->key));
}

int std_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }

}  // namespace

bas_string_uset *zep_bas_string_uset_new(bas_core *core, bas_string_compare_proc compare) {
    return zep_bas_string_uset_new_d(core, compare, nullptr);
}

bas_string_uset *zep_bas_string_uset_new_d(bas_core *core, bas_string_compare_proc compare,
                                           bas_string_uset_destructor destructor) {
    bas_string_uset *s = make_rb_set<bas_string_uset>(core, "zep_bas_string_uset_new");
    // Without a compare function, strings are ordered byte by byte with strcmp.
    s->compare = compare ? compare : std_strcmp;
    s->destructor = destructor;
    return s;
}

// A set made this way takes over its keys: they must have been allocated so that zep_bas_free can
// free them with the same core, which rules out literals.
bas_string_uset *zep_bas_string_uset_new_d_std(bas_core *core) {
    return zep_bas_string_uset_new_d(core, std_strcmp, free_key_string);
}

void zep_bas_string_uset_delete(bas_string_uset *set) { string_rb::del(set); }
void zep_bas_string_uset_clear(bas_string_uset *set) { string_rb::clear(set); }
int zep_bas_string_uset_insert(bas_string_uset *set, const char *key) {
    return string_rb::insert(set, nullptr, key, "zep_bas_string_uset_insert");
}
int zep_bas_string_uset_ins_it(bas_string_uset *set, bas_string_uset_node **node, const char *key) {
    return string_rb::insert(set, node, key, "zep_bas_string_uset_ins_it");
}
int zep_bas_string_uset_find(bas_string_uset *set, bas_string_uset_node **node, const char *key) {
    return string_rb::find(set, node, key);
}
// Same lookup as zep_bas_string_uset_find, with null in place of the node output because only the
// result is wanted.
int zep_bas_string_uset_count(bas_string_uset *set, const char *key) {
    return string_rb::find(set, nullptr, key);
}
int zep_bas_string_uset_size(const bas_string_uset *set) { return set->count; }
// Both bounds are the header inside the set. It is not an element, so its key must not be used,
// and the pointer is valid only as long as the set.
bas_string_uset_node *zep_bas_string_uset_lb(bas_string_uset *set) { return &set->header; }
bas_string_uset_node *zep_bas_string_uset_ub(bas_string_uset *set) { return &set->header; }
bas_string_uset_node *zep_bas_string_uset_next(bas_string_uset_node *node) {
    return string_rb::next(node);
}
bas_string_uset_node *zep_bas_string_uset_prev(bas_string_uset_node *node) {
    return string_rb::prev(node);
}

bas_id_uset *zep_bas_id_uset_new(bas_core *core, bas_id_compare_proc compare) {
    return zep_bas_id_uset_new_d(core, compare, nullptr);
}

bas_id_uset *zep_bas_id_uset_new_d(bas_core *core, bas_id_compare_proc compare,
                                   bas_id_uset_destructor destructor) {
    bas_id_uset *s = make_rb_set<bas_id_uset>(core, "zep_bas_id_uset_new");
    // Stored even when null; the id comparison in rb_traits then falls back to numeric order.
    s->compare = compare;
    s->destructor = destructor;
    return s;
}

void zep_bas_id_uset_delete(bas_id_uset *set) { id_rb::del(set); }
void zep_bas_id_uset_clear(bas_id_uset *set) { id_rb::clear(set); }
int zep_bas_id_uset_insert(bas_id_uset *set, int64_t key) {
    return id_rb::insert(set, nullptr, key, "zep_bas_id_uset_insert");
}
int zep_bas_id_uset_ins_it(bas_id_uset *set, bas_id_uset_node **node, int64_t key) {
    return id_rb::insert(set, node, key, "zep_bas_id_uset_ins_it");
}
int zep_bas_id_uset_find(bas_id_uset *set, bas_id_uset_node **node, int64_t key) {
    return id_rb::find(set, node, key);
}
int zep_bas_id_uset_count(bas_id_uset *set, int64_t key) { return id_rb::find(set, nullptr, key); }
int zep_bas_id_uset_size(const bas_id_uset *set) { return set->count; }
// As with the string set, lower and upper bound are the same header node, which carries no id of
// the set.
bas_id_uset_node *zep_bas_id_uset_lb(bas_id_uset *set) { return &set->header; }
bas_id_uset_node *zep_bas_id_uset_ub(bas_id_uset *set) { return &set->header; }
bas_id_uset_node *zep_bas_id_uset_next(bas_id_uset_node *node) { return id_rb::next(node); }
bas_id_uset_node *zep_bas_id_uset_prev(bas_id_uset_node *node) { return id_rb::prev(node); }
