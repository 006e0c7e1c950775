// Containers of the core: chunked vectors, bit vectors and handle vectors
// and ordered sets over an AVL tree and red-black key sets.
#ifndef ZEP_CORE_BAS_CONTAIN_H
#define ZEP_CORE_BAS_CONTAIN_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

// ---------------------------------------------------------------------------
// Element descriptor

typedef void (*bas_reclaim_proc)(void *item);
typedef void (*bas_release_proc)(void *context, void *item);
typedef int (*bas_ced_compare_proc)(const void *a, const void *b);
typedef void (*bas_foreach_proc)(void *context, void *item, void *arg);
typedef int (*bas_foreach_cond_proc)(void *context, void *item, void *arg);

struct bas_ced {
    uint64_t size;
    bas_reclaim_proc reclaim;
    bas_release_proc release;
    bas_ced_compare_proc compare;
};

// ---------------------------------------------------------------------------
// Vector

struct bas_vtr_parms {
    int init_size;   // 0
    int chunk_size;  // 100
    int ctab_incr;   // 10
};

extern const bas_vtr_parms vtr_dflt_parms;  // {0, 100, 10}
// bas_res_parms {0, 5, 5} belongs to the resource list.

struct bas_vtr {
    bas_core *core;
    bas_ced ced;
    void *context;
    char **ctab;
    int ctab_size;
    int ctab_incr;
    int chunk_size;
    int size;
    void *scratch;
    bas_ced_compare_proc sort_compare;

    // Appended after the documented fields; they make access
    // by index one multiplication and two loads, and push a compare and a
    // store (see zep_bas_detail::vtr_item and zep_bas_detail::vtr_push).
    //
    // chunk_magic = floor((2^64 - 1) / chunk_size); then for every index
    // i < 2^31: i / chunk_size = ((i + 1) * chunk_magic) >> 64 (one widening
    // multiplication; with chunk_magic * chunk_size = 2^64 - t, 1 <= t <=
    // chunk_size, the error term (i + 1) * t / 2^64 stays below 1 / chunk_size).
    uint64_t chunk_magic;
    // cbase[c] = address of chunk c - c * chunk_size * item size, so that item
    // i is at cbase[i / chunk_size] + i * item size (slots as ctab_size).
    uintptr_t *cbase;
    // Where the next push goes while its chunk exists (push_next < push_end),
    // else both null; every change of the size outside push resets them.
    char *push_next;
    char *push_end;
};

void zep_bas_vtr_dflt_parms(bas_vtr_parms *parms);
bas_vtr *zep_bas_vtr_new(bas_core *core, const bas_ced *ced, void *context,
                         const bas_vtr_parms *parms);
void zep_bas_vtr_delete(bas_vtr *v);
inline int zep_bas_vtr_size(const bas_vtr *v) { return v->size; }
void zep_bas_vtr_resize(bas_vtr *v, int n);
[[noreturn]] void zep_bas_vtr_index_error(bas_vtr *v, int i, const char *func);

// The untyped accessors behind the macros below; the error messages keep
// the names the library reports ("zep_bas__vtr_at").
namespace zep_bas_detail {

[[gnu::noinline]] void *vtr_push_grow(bas_vtr *v);
void vtr_set_divisor(bas_vtr *v);  // chunk_magic from chunk_size

inline uint32_t vtr_chunk_of_m(uint64_t magic, uintptr_t u) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(u + 1) * magic) >> 64);
}
inline uint32_t vtr_chunk_of(const bas_vtr *v, int i) {
    return vtr_chunk_of_m(v->chunk_magic, static_cast<uint32_t>(i));
}

// Address of item i without a range check (0 <= i < size).
inline void *vtr_item(const bas_vtr *v, int i) {
    return reinterpret_cast<void *>(v->cbase[vtr_chunk_of(v, i)] +
                                    static_cast<uintptr_t>(static_cast<uint32_t>(i)) * v->ced.size);
}

// The fields are read before the range check, on every call: a loop of
// accesses then reads them once (the compiler hoists loads that run on every
// iteration, not those behind the check's early exit).
inline void *vtr_at(bas_vtr *v, int i) {
    const uintptr_t *cbase = v->cbase;
    uint64_t magic = v->chunk_magic;
    uintptr_t isz = v->ced.size;
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(v->size)) [[unlikely]]
        zep_bas_vtr_index_error(v, i, "zep_bas__vtr_at");
    uintptr_t u = static_cast<uint32_t>(i);
    return reinterpret_cast<void *>(cbase[vtr_chunk_of_m(magic, u)] + u * isz);
}

// Typed access (the macros below): the item size is the type's size when it
// matches the descriptor, which lets the compiler scale by a constant.
template <class T>
inline T *vtr_at_t(bas_vtr *v, int i) {
    const uintptr_t *cbase = v->cbase;
    uint64_t magic = v->chunk_magic;
    uintptr_t isz = v->ced.size;
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(v->size)) [[unlikely]]
        zep_bas_vtr_index_error(v, i, "zep_bas__vtr_at");
    uintptr_t u = static_cast<uint32_t>(i);
    uintptr_t off = isz == sizeof(T) ? u * sizeof(T) : u * isz;
    return reinterpret_cast<T *>(cbase[vtr_chunk_of_m(magic, u)] + off);
}

// Item i and the number of items that follow it contiguously in its chunk
// (up to the size), for loops that walk a vector chunk by chunk.
inline void *vtr_span(bas_vtr *v, int i, int *count) {
    void *p = vtr_at(v, i);
    int left = v->chunk_size - i % v->chunk_size;
    *count = left < v->size - i ? left : v->size - i;
    return p;
}

inline void *vtr_top(bas_vtr *v) {
    return v->size > 0 ? vtr_item(v, v->size - 1) : nullptr;
}

// Appends one item and returns it (reclaim has run on it). Only vectors
// without reclaim take the inline path: with no call on it, a loop of pushes
// keeps the cursor in registers instead of reloading it after every item.
inline void *vtr_push(bas_vtr *v) {
    char *p = v->push_next;
    if (p < v->push_end && !v->ced.reclaim) [[likely]] {
        v->push_next = p + v->ced.size;
        ++v->size;
        return p;
    }
    return vtr_push_grow(v);
}

// vtr_push for a caller that has seen room (push_next < push_end) and no
// reclaim: the push itself, inline in the caller's hot loop.
[[gnu::always_inline]] inline void *vtr_push_in_room(bas_vtr *v) {
    char *p = v->push_next;
    v->push_next = p + v->ced.size;
    ++v->size;
    return p;
}

// A contiguous copy of all items that the caller frees.
void *vtr_to_array(bas_vtr *v);

}  // namespace zep_bas_detail

void zep_bas_vtr_pop(bas_vtr *v);
void zep_bas_vtr_remove(bas_vtr *v, int i, int n);
void zep_bas_vtr_sort(bas_vtr *v);
void zep_bas_vtr_sort_c(bas_vtr *v, bas_ced_compare_proc compare);
int zep_bas_vtr_bsearch(bas_vtr *v, const void *key);
int zep_bas_vtr_bsearch_c(bas_vtr *v, const void *key, bas_ced_compare_proc compare);
int zep_bas_vtr_linsearch(bas_vtr *v, const void *key);
int zep_bas_vtr_linsearch_c(bas_vtr *v, const void *key, bas_ced_compare_proc match);
int zep_bas_vtr_revsearch_c(bas_vtr *v, const void *key, bas_ced_compare_proc match);
void zep_bas_vtr_foreach(bas_vtr *v, bas_foreach_proc func, void *arg);
void zep_bas_vtr_foreach_cond(bas_vtr *v, bas_foreach_cond_proc func, void *arg);

// Typed access: zep_bas_vtr_at(v, T, i) is item i as an lvalue of type T.
#define zep_bas_vtr_at(v, type, i) (*zep_bas_detail::vtr_at_t<type>((v), (i)))
#define zep_bas_vtr_top(v, type) (*static_cast<type *>(zep_bas_detail::vtr_top(v)))
#define zep_bas_vtr_push(v, type) (*static_cast<type *>(zep_bas_detail::vtr_push(v)))

// Element descriptors for plain items (no callbacks but a numeric order).
// Named with the bas_ prefix so that subsystems may keep their own static
// int_ced / ptr_ced.
extern const bas_ced bas_int_ced;
extern const bas_ced bas_ptr_ced;

// ---------------------------------------------------------------------------
// Bit vector

struct bas_bvtr_parms {
    int init_size;   // bits, 0
    int init_value;  // 0
    int chunk_size;  // bits, 8000
    int ctab_incr;   // 10
};

struct bas_bvtr {
    bas_core *core;
    uint32_t **ctab;
    int ctab_size;  // chunks
    int ctab_incr;
    int chunk_words;
    int capacity;  // words
    int size;      // bits
    uint32_t fill;
};

void zep_bas_bvtr_dflt_parms(bas_bvtr_parms *parms);
bas_bvtr *zep_bas_bvtr_new(bas_core *core, const bas_bvtr_parms *parms);
void zep_bas_bvtr_delete(bas_bvtr *v);
int zep_bas_bvtr_size(const bas_bvtr *v);
void zep_bas_bvtr_resize(bas_bvtr *v, int n);
int zep_bas_bvtr_getbit(bas_bvtr *v, int i);
void zep_bas_bvtr_setbit(bas_bvtr *v, int i);
void zep_bas_bvtr_clrbit(bas_bvtr *v, int i);
void zep_bas_bvtr_1bit_cb(bas_bvtr *v, void (*func)(void *arg, int index), void *arg);

// ---------------------------------------------------------------------------
// Handle vector

struct bas_hvtr_parms {
    int chunk_size;  // 100
    int ctab_incr;   // 10
};

// What a free slot starts with.
struct bas_hvtr_link {
    int32_t index;
    bas_hvtr_link *prev;
    bas_hvtr_link *next;
};

struct bas_hvtr_chunk {
    char *mem;
    int used;
    bas_hvtr_chunk *next_free;
};

struct bas_hvtr {
    bas_core *core;
    bas_ced ced;
    void *context;
    bas_hvtr_chunk *ctab;
    int ctab_size;
    int ctab_incr;
    int chunk_size;
    int max_index;
    int capacity;
    bas_hvtr_link free_list;         // sentinel (index -1)
    bas_hvtr_chunk free_chunks;      // sentinel of the free chunk-record list
    bas_bvtr *free_flags;
};

void zep_bas_hvtr_dflt_parms(bas_hvtr_parms *parms);
bas_hvtr *zep_bas_hvtr_new(bas_core *core, const bas_ced *ced, void *context,
                           const bas_hvtr_parms *parms);
void zep_bas_hvtr_delete(bas_hvtr *v);
int zep_bas_hvtr_reclaim_item(bas_hvtr *v);
void zep_bas_hvtr_release_item(bas_hvtr *v, int i);
namespace zep_bas_detail {
void *hvtr_at(bas_hvtr *v, int i);
}
int zep_bas_hvtr_check_idx(bas_hvtr *v, int i);
int zep_bas_hvtr_size(const bas_hvtr *v);

// ---------------------------------------------------------------------------
// Ordered set of element pointers over an AVL tree

typedef int (*bas_avl_compare_proc)(const void *a, const void *b);
typedef void (*bas_avl_foreach_proc)(void *context, void *element);

struct bas_avl_node {
    void *element;
    int balance;  // height(right) - height(left)
    bas_avl_node *left;
    bas_avl_node *right;
};

struct bas_avl {
    bas_core *core;
    bas_avl_compare_proc compare;
    void *context;
    bas_avl_node *root;
    int count;
    void *last;
};

bas_avl *zep_bas_avl_new(bas_core *core, bas_avl_compare_proc compare, void *context);
void zep_bas_avl_delete(bas_avl *tree);
int zep_bas_avl_size(const bas_avl *tree);
void *zep_bas_avl_insert(bas_avl *tree, void *element);
void *zep_bas_avl_find(bas_avl *tree, const void *key);
void *zep_bas_avl_find_c(bas_avl *tree, const void *key, bas_avl_compare_proc compare);
void zep_bas_avl_foreach(bas_avl *tree, bas_avl_foreach_proc func);

struct bas_uset {
    bas_core *core;
    bas_avl *tree;
};

bas_uset *zep_bas_uset_new(bas_core *core, bas_avl_compare_proc compare, void *context);
void zep_bas_uset_delete(bas_uset *set);
int zep_bas_uset_size(const bas_uset *set);
void *zep_bas_uset_insert(bas_uset *set, void *element);
void *zep_bas_uset_find(bas_uset *set, const void *key);
void *zep_bas_uset_find_c(bas_uset *set, const void *key, bas_avl_compare_proc compare);
void zep_bas_uset_foreach(bas_uset *set, bas_avl_foreach_proc func);

// ---------------------------------------------------------------------------
// Key sets on a red-black tree (strings or integer identifiers)

enum { BAS_RB_BLACK = 0, BAS_RB_RED = 1 };

struct bas_string_uset_node {
    const char *key;
    int color;
    bas_string_uset_node *left;
    bas_string_uset_node *right;
    bas_string_uset_node *parent;
};

struct bas_id_uset_node {
    int64_t key;
    int color;
    bas_id_uset_node *left;
    bas_id_uset_node *right;
    bas_id_uset_node *parent;
};

typedef int (*bas_string_compare_proc)(const char *a, const char *b);
typedef int (*bas_id_compare_proc)(int64_t a, int64_t b);
typedef void (*bas_string_uset_destructor)(bas_core *core, bas_string_uset_node *node);
typedef void (*bas_id_uset_destructor)(bas_core *core, bas_id_uset_node *node);

struct bas_string_uset {
    bas_core *core;
    bas_string_compare_proc compare;
    bas_string_uset_node header;
    int count;
    bas_string_uset_destructor destructor;
};

struct bas_id_uset {
    bas_core *core;
    bas_id_compare_proc compare;  // null: numeric order
    bas_id_uset_node header;
    int count;
    bas_id_uset_destructor destructor;
};

bas_string_uset *zep_bas_string_uset_new(bas_core *core, bas_string_compare_proc compare);
bas_string_uset *zep_bas_string_uset_new_d(bas_core *core, bas_string_compare_proc compare,
                                           bas_string_uset_destructor destructor);
bas_string_uset *zep_bas_string_uset_new_d_std(bas_core *core);
void zep_bas_string_uset_delete(bas_string_uset *set);
void zep_bas_string_uset_clear(bas_string_uset *set);
int zep_bas_string_uset_insert(bas_string_uset *set, const char *key);
int zep_bas_string_uset_ins_it(bas_string_uset *set, bas_string_uset_node **node, const char *key);
int zep_bas_string_uset_find(bas_string_uset *set, bas_string_uset_node **node, const char *key);
int zep_bas_string_uset_count(bas_string_uset *set, const char *key);
int zep_bas_string_uset_size(const bas_string_uset *set);
bas_string_uset_node *zep_bas_string_uset_lb(bas_string_uset *set);
bas_string_uset_node *zep_bas_string_uset_ub(bas_string_uset *set);
bas_string_uset_node *zep_bas_string_uset_next(bas_string_uset_node *node);
bas_string_uset_node *zep_bas_string_uset_prev(bas_string_uset_node *node);

bas_id_uset *zep_bas_id_uset_new(bas_core *core, bas_id_compare_proc compare);
bas_id_uset *zep_bas_id_uset_new_d(bas_core *core, bas_id_compare_proc compare,
                                   bas_id_uset_destructor destructor);
void zep_bas_id_uset_delete(bas_id_uset *set);
void zep_bas_id_uset_clear(bas_id_uset *set);
int zep_bas_id_uset_insert(bas_id_uset *set, int64_t key);
int zep_bas_id_uset_ins_it(bas_id_uset *set, bas_id_uset_node **node, int64_t key);
int zep_bas_id_uset_find(bas_id_uset *set, bas_id_uset_node **node, int64_t key);
int zep_bas_id_uset_count(bas_id_uset *set, int64_t key);
int zep_bas_id_uset_size(const bas_id_uset *set);
bas_id_uset_node *zep_bas_id_uset_lb(bas_id_uset *set);
bas_id_uset_node *zep_bas_id_uset_ub(bas_id_uset *set);
bas_id_uset_node *zep_bas_id_uset_next(bas_id_uset_node *node);
bas_id_uset_node *zep_bas_id_uset_prev(bas_id_uset_node *node);

#endif
