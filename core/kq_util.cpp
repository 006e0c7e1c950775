// Small utilities of the core.
#include <cstdio>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_sort.h"
#include "core/bas_util.h"

// ---------------------------------------------------------------------------
// Bit arrays

unsigned char *zep_bas_bitarr_new(bas_core *core, size_t n) {
    // Rounds up without adding first, since n + 7 could wrap for a huge n. 9 bits need 1 + 1 = 2
    // bytes.
    size_t bytes = n / 8 + (n % 8 != 0);
    if (bytes == 0) bytes = 1;  // a zero-byte request would raise BAS_E_ALLOC_ZERO
    return static_cast<unsigned char *>(zep_bas_calloc_impl(core, bytes, "zep_bas_bitarr_new"));
}

// Sets the bit of each character value that occurs in the text. limit is the number of bits in a;
// larger values are skipped, which keeps the writes inside the array.
void zep_bas_setbit_text(unsigned char *a, const void *text, size_t n, unsigned limit,
                         int unitsize) {
    const unsigned char *t = static_cast<const unsigned char *>(text);
    if (unitsize == 2) {
        // n counts bytes, so an odd last byte is ignored. Units are read in the machine's own byte
        // order, through memcpy because the text may have any alignment.
        for (size_t k = 0; k + 2 <= n; k += 2) {
            uint16_t u;
            std::memcpy(&u, t + k, 2);
            if (u < limit) zep_bas_setbit(a, u);
        }
    } else {
        for (size_t k = 0; k < n; ++k)
            if (t[k] < limit) zep_bas_setbit(a, t[k]);
    }
}

// n counts bits, but whole bytes are combined: with n = 10 both arrays must have 2 bytes, and bits
// 10 to 15 take part as well.
void zep_bas_and_bitarrs(unsigned char *a, const unsigned char *b, int n) {
    if (n < 1) return;
    size_t bytes = (static_cast<size_t>(n) + 7) / 8;
    for (size_t k = 0; k < bytes; ++k) a[k] &= b[k];
}

// Spare bits in the last byte of b are carried into a too, so they should be clear when such bytes
// are compared or counted.
void zep_bas_or_bitarrs(unsigned char *a, const unsigned char *b, int n) {
    if (n < 1) return;
    size_t bytes = (static_cast<size_t>(n) + 7) / 8;
    for (size_t k = 0; k < bytes; ++k) a[k] |= b[k];
}

// n counts bits here as well, and the last byte is cleared whole.
void zep_bas_purge_bitarr(unsigned char *a, int n) {
    if (n < 1) return;
    std::memset(a, 0, (static_cast<size_t>(n) + 7) / 8);
}

// ---------------------------------------------------------------------------
// Memory pool

bas_mempool *zep_bas_mp_new(bas_core *core, size_t item_size) {
    auto *pool =
        static_cast<bas_mempool *>(zep_bas_malloc_impl(core, sizeof(bas_mempool), "zep_bas_mp_new"));
    pool->core = core;
    // No items are allocated yet; the empty free list makes the first zep_bas_mp_alloc fetch a
    // block.
    pool->blocks = nullptr;
    pool->freelist = nullptr;
    pool->items_per_block = 1000;
    pool->block_capacity = 0;
    pool->block_count = 0;
    // The table of block pointers grows by this many entries at a time, not by doubling.
    pool->growth = 100;
    // A free item stores the link to the next one in its own first bytes, so it must have room for
    // a pointer.
    if (item_size < sizeof(void *)) item_size = sizeof(void *);
    // Rounds up to a multiple of 8, so 12 becomes 16. This keeps each item in a block as well
    // aligned for pointers as the first.
    pool->item_size = (item_size + 7) & ~static_cast<size_t>(7);
    return pool;
}

// Hands out the head of the free list and fetches a new block only when the list is empty. The
// item is not cleared: its first bytes still hold the old link, so the caller must initialise it.
void *zep_bas_mp_alloc(bas_mempool *pool) {
    if (!pool->freelist) {
        bas_core *core = pool->core;
        // The table grows before the block is requested, so the new block can be entered at once
        // and zep_bas_mp_delete will find it.
        if (pool->block_count == pool->block_capacity) {
            size_t ncap = pool->block_capacity + pool->growth;
            size_t bytes = zep_bas_size_mul(core, ncap, sizeof(void *), "zep_bas_mp_alloc");
            pool->blocks = static_cast<void **>(
                zep_bas_realloc_impl(core, pool->blocks, bytes, "zep_bas_mp_alloc"));
            pool->block_capacity = ncap;
        }
        size_t bytes =
            zep_bas_size_mul(core, pool->items_per_block, pool->item_size, "zep_bas_mp_alloc");
        char *block = static_cast<char *>(zep_bas_malloc_impl(core, bytes, "zep_bas_mp_alloc"));
        pool->blocks[pool->block_count++] = block;
        // the first item ends the list, the last one heads it
        void *next = nullptr;
        // The offsets cannot overflow, since the size of the whole block passed the checked
        // multiplication above.
        for (size_t k = 0; k < pool->items_per_block; ++k) {
            void *item = block + k * pool->item_size;
            *static_cast<void **>(item) = next;
            next = item;
        }
        pool->freelist = next;
    }
    void *item = pool->freelist;
    pool->freelist = *static_cast<void **>(item);
    return item;
}

// The item becomes the head and is the next to be handed out. It must come from this pool and be
// returned only once, as a second return would make the list run in a circle. Blocks themselves
// are released only by zep_bas_mp_delete.
void zep_bas_mp_free(bas_mempool *pool, void *item) {
    *static_cast<void **>(item) = pool->freelist;
    pool->freelist = item;
}

// Releases whole blocks, so items still in use become invalid with the pool.
void zep_bas_mp_delete(bas_mempool *pool) {
    if (!pool) return;
    bas_core *core = pool->core;
    for (size_t k = 0; k < pool->block_count; ++k) zep_bas_free(core, pool->blocks[k]);
    zep_bas_free(core, pool->blocks);
    zep_bas_free(core, pool);
}

// ---------------------------------------------------------------------------
// Name tree

namespace {

const char utf8_bom[] = "\xEF\xBB\xBF";

// strncmp stops at a NUL, so names shorter than three bytes are fine.
const char *skip_bom(const char *s) { return std::strncmp(s, utf8_bom, 3) == 0 ? s + 3 : s; }

// name is a piece of a path and need not end in NUL, hence the separate length. Comparing lengths
// first keeps ab from matching abc. Marks are skipped on the stored side, so names with and
// without one are equal.
bas_treebranch *find_kid(bas_treebranch *branch, const char *name, size_t len) {
    for (int k = 0; k < branch->kid_count; ++k) {
        const char *kn = skip_bom(branch->kids[k]->name);
        if (std::strlen(kn) == len && std::memcmp(kn, name, len) == 0) return branch->kids[k];
    }
    return nullptr;
}

char *copy_n(bas_core *core, const char *s, size_t n, const char *caller) {
    char *c = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, caller));
    std::memcpy(c, s, n);
    c[n] = 0;
    return c;
}

// Both outputs are optional. The reported name is a copy, because comp points into the path and
// runs on past the component; it is cut to 256 bytes.
void tree_fail(bas_core *core, int code, int *errcode, char **errname, const char *comp,
               size_t len) {
    if (errcode) *errcode = code;
    if (errname) {
        if (len > 256) len = 256;
        char *t = static_cast<char *>(
            zep_bas_malloc_tmp_impl(core, len + 1, nullptr, nullptr, "zep_bas_create_treebranch"));
        std::memcpy(t, comp, len);
        t[len] = 0;
        *errname = t;
    }
}

// The branch takes over name and data without copying; zep_bas_cleanup_treebranch frees both
// later. A kid_capacity of 0 marks a leaf, and zep_bas_create_treebranch refuses to add below it.
bas_treebranch *new_branch(bas_core *core, char *name, void *data, int flags,
                           bas_treebranch *parent) {
    const char *fn = "zep_bas_create_treebranch";
    auto *b = static_cast<bas_treebranch *>(zep_bas_malloc_impl(core, sizeof(bas_treebranch), fn));
    b->name = name;
    b->data = data;
    b->kid_count = 0;
    b->parent = parent;
    if (flags & BAS_TREE_LEAF) {
        b->kid_capacity = 0;
        b->kids = nullptr;
    } else {
        b->kid_capacity = 5;
        b->kids = static_cast<bas_treebranch **>(
            zep_bas_malloc_impl(core, 5 * sizeof(bas_treebranch *), fn));
    }
    return b;
}

}  // namespace

// The name of the root never appears in a path, since the search starts among its kids.
bas_treebranch *zep_bas_init_tree(bas_core *core) {
    return zep_bas_create_treebranch(core, nullptr, "__tree__root__", nullptr, 0, 0, nullptr,
                                     nullptr);
}

bas_treebranch *zep_bas_create_treebranch(bas_core *core, bas_treebranch *root, const char *path,
                                          void *data, size_t size, int flags, int *errcode,
                                          char **errname) {
    const char *fn = "zep_bas_create_treebranch";
    if (errcode) *errcode = 0;
    if (errname) *errname = nullptr;
    // Without a root the whole path becomes the name, and dots in it are not taken as separators.
    if (!root) {
        char *name = copy_n(core, path, std::strlen(path), fn);
        return new_branch(core, name, data, flags, nullptr);
    }

    // The mark belongs to the path as a whole. It is dropped for the search and put back in front
    // of the last component, the only one that is stored.
    bool bom = std::strncmp(path, utf8_bom, 3) == 0;
    const char *p = bom ? path + 3 : path;
    bas_treebranch *cur = root;
    // Walks down one component at a time: for a.b.c both a and b must exist and c must be new.
    // Error 1 is a missing parent, 2 a name already taken and 3 a parent that is a leaf. On
    // failure nothing has been added, and data still belongs to the caller.
    for (;;) {
        const char *dot = std::strchr(p, '.');
        size_t len = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
        // Tested before the lookup, so a path through a leaf gives 3 and not 1.
        if (cur->kid_capacity == 0) {
            tree_fail(core, 3, errcode, errname, p, len);
            return nullptr;
        }
        if (dot) {
            bas_treebranch *kid = find_kid(cur, p, len);
            if (!kid) {
                tree_fail(core, 1, errcode, errname, p, len);
                return nullptr;
            }
            cur = kid;
            p = dot + 1;
            continue;
        }
        if (find_kid(cur, p, len)) {
            tree_fail(core, 2, errcode, errname, p, len);
            return nullptr;
        }
        break;
    }

    size_t len = std::strlen(p);
    char *name;
    if (bom) {
        // Four extra bytes hold the mark and the final NUL; the second copy below takes the NUL
        // from the path.
        name = static_cast<char *>(zep_bas_malloc_impl(core, zep_bas_size_add(core, len, 4, fn), fn));
        std::memcpy(name, utf8_bom, 3);
        std::memcpy(name + 3, p, len + 1);
    } else {
        name = copy_n(core, p, len, fn);
    }
    // The capacity is never 0 here, because leaves were refused in the loop, so doubling from 5
    // always makes progress.
    if (cur->kid_count == cur->kid_capacity) {
        int ncap = cur->kid_capacity * 2;
        if (ncap <= cur->kid_capacity) {
            // No branch owns the name yet, so it would leak if it were not freed before raising.
            zep_bas_free(core, name);
            zep_bas_raise(core, BAS_E_INVALID_ARGS, fn);
        }
        // The array may move, so a pointer taken earlier from zep_bas_get_kids_treebranch must not
        // be used after a branch is added.
        cur->kids = static_cast<bas_treebranch **>(zep_bas_realloc_impl(
            core, cur->kids, zep_bas_size_mul(core, static_cast<size_t>(ncap), sizeof(void *), fn),
            fn));
        cur->kid_capacity = ncap;
    }
    bas_treebranch *b = new_branch(core, name, data, flags, cur);
    cur->kids[cur->kid_count++] = b;
    // Fills the new data with the bytes of the parent's. The copy is shallow: pointers inside are
    // then shared by both, and size must not exceed either object.
    if ((flags & BAS_TREE_COPYDATA) && cur->data && data && size) std::memcpy(data, cur->data, size);
    return b;
}

// Appends a dot to the name. Path components are split at dots and so never contain one, which
// means that no lookup finds this branch again and its old name is free for a new sibling. The
// branch, its data and its kids stay in the tree.
void zep_bas_deactivate_name_treebranch(bas_core *core, bas_treebranch *branch) {
    size_t len = std::strlen(branch->name);
    branch->name = static_cast<char *>(
        zep_bas_realloc_impl(core, branch->name, len + 2, "zep_bas_deactivate_name_treebranch"));
    branch->name[len] = '.';
    branch->name[len + 1] = 0;
}

const char *zep_bas_get_name_treebranch(bas_treebranch *branch) { return branch->name; }
bas_treebranch *zep_bas_get_parent_treebranch(bas_treebranch *branch) { return branch->parent; }
void *zep_bas_get_data_treebranch(bas_treebranch *branch) { return branch->data; }
// The array and its branches still belong to the tree. For a leaf it is null with a count of 0;
// count itself may be null.
bas_treebranch **zep_bas_get_kids_treebranch(bas_treebranch *branch, int *count) {
    if (count) *count = branch->kid_count;
    return branch->kids;
}

// Frees the kids before their parent. data is released too, so it must come from the core's
// allocator and belong to one branch only. The kid list of the parent is not updated, so after use
// on a subtree that parent must not be walked again.
void zep_bas_cleanup_treebranch(bas_core *core, bas_treebranch *branch) {
    if (!branch) return;
    for (int k = 0; k < branch->kid_count; ++k) zep_bas_cleanup_treebranch(core, branch->kids[k]);
    zep_bas_free(core, branch->kids);
    zep_bas_free(core, branch->data);
    zep_bas_free(core, branch->name);
    zep_bas_free(core, branch);
}

// ---------------------------------------------------------------------------
// Search

int zep_bas_name2idx(const char *const *names, int count, const char *name) {
    // The names must be sorted in strcmp order, or existing ones are missed. With a count of 0, hi
    // starts at -1 and the result is -1.
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int r = std::strcmp(names[mid], name);
        if (r == 0) return mid;
        if (r < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Returns the first match or null, and the key is always the first argument of compare. The data
// needs no order.
void *zep_bas_lfind(const void *key, const void *base, const size_t *count, size_t size,
                    bas_compare_proc compare) {
    const char *p = static_cast<const char *>(base);
    for (size_t k = 0; k < *count; ++k, p += size)
        if (compare(key, p) == 0) return const_cast<char *>(p);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Sorting

namespace {

// Exchanges two elements through the fixed buffer, in pieces of at most
// BAS_QSORT_BUFSIZE bytes.
inline void swap_bytes(char *a, char *b, size_t size, char *buf) {
    // Pieces let elements of any size pass through the small buffer. The two elements must not
    // overlap, as memcpy does not allow that.
    while (size > 0) {
        size_t n = size < size_t{BAS_QSORT_BUFSIZE} ? size : size_t{BAS_QSORT_BUFSIZE};
        std::memcpy(buf, a, n);
        std::memcpy(a, b, n);
        std::memcpy(b, buf, n);
        a += n;
        b += n;
        size -= n;
    }
}

// Gives the shared quicksort its access to the data: it works with indexes through cmp and swap
// and need not know the element size. qsort_sc_ctx offers the same calls.
struct qsort_ctx {
    char *base;
    char buf[BAS_QSORT_BUFSIZE];
    size_t size;
    bas_compare_proc compare;

    char *at(ptrdiff_t i) { return base + static_cast<size_t>(i) * size; }
    int cmp(ptrdiff_t a, ptrdiff_t b) { return compare(at(a), at(b)); }
    void swap(ptrdiff_t a, ptrdiff_t b) {
        // Swapping an element with itself would call memcpy on overlapping memory.
        if (a != b) swap_bytes(at(a), at(b), size, buf);
    }
};

// Makes the sort stable: pos[i] holds the original index of the element now at i, and cmp falls
// back on it for equal elements. Two equal elements that began at 0 and 1 thus keep that order
// wherever they are moved meanwhile.
struct qsort_sc_ctx {
    char *base;
    char buf[BAS_QSORT_BUFSIZE];
    size_t size;
    bas_compare_sc_proc compare;
    void *userdata;
    uint32_t *pos;

    char *at(ptrdiff_t i) { return base + static_cast<size_t>(i) * size; }
    int cmp(ptrdiff_t a, ptrdiff_t b) {
        int r = compare(at(a), at(b), userdata);
        if (r != 0) return r;
        // Each original index occurs once, so 0 comes out only when a slot is compared with
        // itself.
        return pos[a] < pos[b] ? -1 : pos[a] > pos[b] ? 1 : 0;
    }
    void swap(ptrdiff_t a, ptrdiff_t b) {
        if (a == b) return;
        swap_bytes(at(a), at(b), size, buf);
        // The index must travel with its element, or later ties would be decided by the wrong
        // positions.
        uint32_t t = pos[a];
        pos[a] = pos[b];
        pos[b] = t;
    }
};

}  // namespace

void zep_bas_qsort(void *base, size_t count, size_t size, bas_compare_proc compare) {
    // This also keeps count - 1 from going below 0 in the call at the end.
    if (count < 2 || size == 0) return;
    qsort_ctx ctx;
    ctx.base = static_cast<char *>(base);
    ctx.size = size;
    ctx.compare = compare;
    zep_bas_detail::quicksort(ctx, 0, static_cast<ptrdiff_t>(count) - 1);
}

void zep_bas_qsort_sc(bas_core *core, void *base, size_t count, size_t size,
                      bas_compare_sc_proc compare, void *userdata) {
    const char *fn = "zep_bas_qsort_sc";
    // reported with the line number that clients of the stable sort know
    if (size > BAS_QSORT_BUFSIZE) zep_bas_raise(core, BAS_E_ASSERT, "kq_util", 5442);
    // Comes after the size test, so an element that is too large raises even for an empty array.
    if (count < 2 || size == 0) return;
    // The original indexes are stored in 32 bits.
    if (count > UINT32_MAX) zep_bas_raise(core, BAS_E_INVALID_ARGS, fn);
    qsort_sc_ctx ctx;
    ctx.base = static_cast<char *>(base);
    ctx.size = size;
    ctx.compare = compare;
    ctx.userdata = userdata;
    ctx.pos = static_cast<uint32_t *>(
        zep_bas_malloc_impl(core, zep_bas_size_mul(core, count, sizeof(uint32_t), fn), fn));
    for (size_t k = 0; k < count; ++k) ctx.pos[k] = static_cast<uint32_t>(k);
    // the position array is freed also when the comparison raises
    bas_mem<uint32_t> g{core, ctx.pos};
    zep_bas_detail::quicksort(ctx, 0, static_cast<ptrdiff_t>(count) - 1);
}

// ---------------------------------------------------------------------------
// Random numbers

void zep_bas_srand(bas_core *core, uint32_t seed) { core->seed = seed; }

// A seed of exactly 1 counts as not set, so even after zep_bas_srand(core, 1) this returns 0.
int zep_bas_rand_initialized(bas_core *core) { return core->seed != 1; }

// Advances a linear congruential generator three times and joins parts of the results into 32
// bits. The same seed always gives the same sequence.
uint32_t zep_bas_rand(bas_core *core) {
    uint64_t s = core->seed;
    s = s * 1103515245u + 12345u;
    uint32_t s1 = static_cast<uint32_t>(s);
    s = s * 1103515245u + 12345u;
    uint32_t s2 = static_cast<uint32_t>(s);
    s = s * 1103515245u + 12345u;
    uint32_t s3 = static_cast<uint32_t>(s);
    core->seed = s;
    // s3 supplies bits 0 to 14, s2 bits 15 to 29, and bits 16 and 17 of s1 become bits 30 and 31.
    // Only bits from 16 upwards are used, because the low bits of such a generator repeat after
    // short periods.
    return ((((s2 >> 16) & 0x7FFFu) | ((s1 >> 1) & 0x18000u)) << 15) | ((s3 >> 16) & 0x7FFFu);
}

// ---------------------------------------------------------------------------
// Checked arithmetic

void zep_bas_fail_size(bas_core *core, const char *, void *data) {
    // The name to report comes through data; the text argument is not used.
    zep_bas_raise(core, BAS_E_INVALID_ARGS, data ? static_cast<const char *>(data) : "zep_bas_fail_size");
}

uint32_t zep_bas_check_add_ok_uint(bas_core *core, uint32_t a, uint32_t b, const char *what,
                                   bas_fail_proc fail, void *data) {
    if (zep_bas_add_ok_uint(a, b)) return a + b;
    // Logged before fail is called, since fail may raise and not come back. If it does return, the
    // caller gets 0.
    zep_bas_logg_cond(core, 3, bas_lc_other, "\tAddition wraparound: %s (%u + %u)\n", what, a, b);
    fail(core, what, data);
    return 0;
}

// Returns the product, or logs both factors and calls fail when it does not fit into size_t.
// zep_bas_size_mul is the usual way in.
size_t zep_bas_check_mult_ok_size_t(bas_core *core, size_t a, size_t b, const char *what,
                                    bas_fail_proc fail, void *data) {
    size_t r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    zep_bas_logg_cond(core, 3, bas_lc_other, "\tMultiplication wraparound: %s (%zu * %zu)\n", what,
                      a, b);
    fail(core, what, data);
    return 0;
}

namespace {
inline unsigned trailing_zeros(size_t v) {
    // The builtin is undefined for 0. The value 64 makes a zero factor count as divisible by 8,
    // which is right for a product of 0.
    return v == 0 ? 64u : static_cast<unsigned>(__builtin_ctzll(v));
}
}  // namespace

// The powers of two in the factors add up, so no product is formed that could wrap. 6 x 4 has 1 +
// 2 = 3 of them and is divisible by 8; 6 x 2 has only 2 and is not.
bool zep_bas_product_mod_char_bit_zero(size_t a, size_t b) {
    return trailing_zeros(a) + trailing_zeros(b) >= 3;
}

namespace {

// a x b / 8, rounded down; true when a x b itself wraps around (a factor
// divisible by 8 is divided first, so such products never do).
bool mul_div_char_bit(size_t a, size_t b, size_t *r) {
    // Dividing first is exact here and widens the range: with a 64-bit size_t, 2^61 x 8 would
    // wrap, but 2^58 x 8 fits.
    if (a % 8 == 0) return __builtin_mul_overflow(a / 8, b, r);
    if (b % 8 == 0) return __builtin_mul_overflow(a, b / 8, r);
    bool overflow = __builtin_mul_overflow(a, b, r);
    *r /= 8;
    return overflow;
}

}  // namespace

size_t zep_bas_mult_and_div_by_char_bit(bas_core *core, size_t a, size_t b, const char *what,
                                        bas_fail_proc fail, void *data) {
    size_t r;
    if (!mul_div_char_bit(a, b, &r)) return r;
    zep_bas_logg_cond(core, 3, bas_lc_other,
                      "\tMultiplication wraparound: %s / CHAR_BIT (%zu * %zu)\n", what, a, b);
    fail(core, what, data);
    return 0;
}

size_t zep_bas_mult_and_div_by_char_bit_round_up(bas_core *core, size_t a, size_t b,
                                                 const char *what, bas_fail_proc fail, void *data) {
    size_t r;
    if (mul_div_char_bit(a, b, &r)) {
        zep_bas_logg_cond(core, 3, bas_lc_other,
                          "\tMultiplication wraparound: %s / CHAR_BIT (%zu * %zu)\n", what, a, b);
        fail(core, what, data);
        return 0;
    }
    // r was rounded down, so it is final only for a product divisible by 8. Otherwise one is added
    // below: 5 x 5 = 25 gives 3 and then 4.
    if (zep_bas_product_mod_char_bit_zero(a, b)) return r;
    if (r == SIZE_MAX) {
        zep_bas_logg_cond(core, 3, bas_lc_other,
                          "\tMultiplication wraparound when rounding up: (%s + (CHAR_BIT - 1)) / "
                          "CHAR_BIT (%zu * %zu)\n",
                          what, a, b);
        fail(core, what, data);
        return 0;
    }
    return r + 1;
}

// Raises a to the power b by repeated squaring. For 3 to the 5th, r becomes 3, a goes through 9 to
// 81, and r ends at 243. A b of 0 gives 1, and results beyond 32 bits wrap.
uint32_t zep_bas_uipow(uint32_t a, uint32_t b) {
    uint32_t r = 1;
    while (b) {
        if (b & 1) r *= a;
        b >>= 1;
        a *= a;
    }
    return r;
}

// func is passed twice, as the label for the log and as the data from which zep_bas_fail_size
// takes the name in the error.
size_t zep_bas_size_mul(bas_core *core, size_t a, size_t b, const char *func) {
    return zep_bas_check_mult_ok_size_t(core, a, b, func, zep_bas_fail_size,
                                        const_cast<char *>(func));
}

size_t zep_bas_size_add(bas_core *core, size_t a, size_t b, const char *func) {
    size_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    zep_bas_logg_cond(core, 3, bas_lc_other, "\tAddition wraparound: %s (%zu + %zu)\n", func, a, b);
    zep_bas_fail_size(core, func, const_cast<char *>(func));
    return 0;
}

// ---------------------------------------------------------------------------
// Bit reader

int zep_bas_bitstream_init(bas_bitstream *bs, const void *data, size_t length) {
    // Positions are counted in bits in 32-bit fields: 0x1FFFFFFF bytes make 0xFFFFFFF8 bits, which
    // still fits. On failure bs is left as it was.
    if (length > 0x1FFFFFFFu) return 0;
    // The bytes are not copied, so they must stay valid as long as the reader is in use.
    bs->data = static_cast<const unsigned char *>(data);
    bs->pos = 0;
    bs->count = static_cast<uint32_t>(length * 8);
    return 1;
}

// Reads n bits, the highest bit of each byte first, and returns 1. When n is over 32 or more than
// is left, it returns 0 and changes neither the position nor *value. An n of 0 succeeds with the
// value 0.
int zep_bas_bitstream_get_bits(bas_bitstream *bs, uint32_t n, uint32_t *value) {
    // Compares with what is left instead of adding, since pos + n could wrap. pos never passes
    // count, so the difference cannot go below 0.
    if (n > 32 || n > bs->count - bs->pos) return 0;
    uint32_t v = 0;
    uint32_t pos = bs->pos;
    uint32_t left = n;
    // leading bits of the current byte
    uint32_t off = pos & 7;
    if (off && left) {
        uint32_t avail = 8 - off;
        uint32_t take = left < avail ? left : avail;
        uint32_t byte = bs->data[pos >> 3];
        // Moves the wanted bits down and masks off those already read. At bit 2 of a byte with 3
        // bits wanted, avail is 6, so the shift is 3 and the mask 7.
        v = (byte >> (avail - take)) & ((1u << take) - 1);
        pos += take;
        left -= take;
    }
    // pos stands on a byte border here unless nothing is left to read, so whole bytes can be
    // added.
    while (left >= 8) {
        v = (v << 8) | bs->data[pos >> 3];
        pos += 8;
        left -= 8;
    }
    if (left) {
        uint32_t byte = bs->data[pos >> 3];
        // The last bits come from the top of the next byte. Reading 7 bits from position 3 takes 5
        // above and 2 here, with a shift of 6.
        v = (v << left) | (byte >> (8 - left));
        pos += left;
    }
    bs->pos = pos;
    *value = v;
    return 1;
}

int zep_bas_bitstream_skip_bits(bas_bitstream *bs, uint32_t n) {
    // A skip by the full count is refused even from the start: with 16 bits in all, one skip of 16
    // fails while two skips of 8 succeed. A refused skip leaves the position alone.
    if (n >= bs->count || n > bs->count - bs->pos) return 0;
    bs->pos += n;
    return 1;
}

void zep_bas_bitstream_rewind(bas_bitstream *bs) { bs->pos = 0; }

// ---------------------------------------------------------------------------
// Per-core binding flags

int zep_bas_is_restricted_unicode_binding(bas_core *core) {
    // Only the first three characters are compared, so any binding name that starts with C++ or
    // RPG is exempt. Without a binding name the result is 0.
    return core->binding && core->unicaplang && std::strncmp(core->binding, "C++", 3) != 0 &&
           std::strncmp(core->binding, "RPG", 3) != 0;
}

// Reads both flags in the order that zep_bas_unicaplang_set expects, so a caller can save the
// pair, change it and put it back.
void zep_bas_unicaplang_get(bas_core *core, int pair[2]) {
    pair[0] = core->unicaplang;
    pair[1] = core->unicaplang8;
}

void zep_bas_unicaplang_set(bas_core *core, const int pair[2]) {
    core->unicaplang = pair[0];
    core->unicaplang8 = pair[1];
}

int zep_bas_hastobepos(bas_core *core) { return core->hastobepos; }

int zep_bas_get_handle_option(bas_core *core, int handle) {
    // With the flag set, handles go out one higher, so that 0 appears as 1.
    return core->hastobepos ? handle + 1 : handle;
}

int zep_bas_smokerun(bas_core *core) { return core->smokerun; }
