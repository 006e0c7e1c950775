// Small utilities of the core: bit arrays, byte-order reads,
// fixed-size item pools, the name tree, searches, the core's own quicksort,
// the pseudo-random generator, overflow-checked size arithmetic, the
// most-significant-bit-first bit reader and the per-core binding flags.
#ifndef ZEP_CORE_BAS_UTIL_H
#define ZEP_CORE_BAS_UTIL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

// ---------------------------------------------------------------------------
// Bit arrays: (n + 7) / 8 zeroed bytes; bit i lives in byte i / 8.

unsigned char *zep_bas_bitarr_new(bas_core *core, size_t n);
inline void zep_bas_setbit(unsigned char *a, size_t i) {
    a[i >> 3] = static_cast<unsigned char>(a[i >> 3] | (1u << (i & 7)));
}
inline void zep_bas_delbit(unsigned char *a, size_t i) {
    a[i >> 3] = static_cast<unsigned char>(a[i >> 3] & ~(1u << (i & 7)));
}
inline int zep_bas_getbit(const unsigned char *a, size_t i) { return (a[i >> 3] >> (i & 7)) & 1; }
inline void zep_bas_setbit_l2r(unsigned char *a, size_t i) {
    a[i >> 3] = static_cast<unsigned char>(a[i >> 3] | (0x80u >> (i & 7)));
}
void zep_bas_setbit_text(unsigned char *a, const void *text, size_t n, unsigned limit,
                         int unitsize);
void zep_bas_and_bitarrs(unsigned char *a, const unsigned char *b, int n);
void zep_bas_or_bitarrs(unsigned char *a, const unsigned char *b, int n);
void zep_bas_purge_bitarr(unsigned char *a, int n);

// ---------------------------------------------------------------------------
// Byte-order reads (no alignment needed)

inline int16_t zep_bas_get_le_short(const unsigned char *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline uint16_t zep_bas_get_le_ushort(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t zep_bas_get_le_ulong3(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
inline uint32_t zep_bas_get_le_ulong(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t zep_bas_get_le_long(const unsigned char *p) {
    return static_cast<int32_t>(zep_bas_get_le_ulong(p));
}
inline uint16_t zep_bas_get_be_ushort(const unsigned char *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline int16_t zep_bas_get_be_short(const unsigned char *p) {
    return static_cast<int16_t>(zep_bas_get_be_ushort(p));
}
inline uint32_t zep_bas_get_be_ulong3(const unsigned char *p) {
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}
inline uint32_t zep_bas_get_be_ulong(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline int32_t zep_bas_get_be_long(const unsigned char *p) {
    return static_cast<int32_t>(zep_bas_get_be_ulong(p));
}
inline uint32_t zep_bas_htonl(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// ---------------------------------------------------------------------------
// Memory pool of fixed-size items

struct bas_mempool {
    bas_core *core;
    void **blocks;
    void *freelist;           // each free item's first word points to the next
    uint64_t items_per_block;  // 1000
    uint64_t block_capacity;
    uint64_t block_count;
    uint64_t growth;     // 100
    uint64_t item_size;  // rounded up to a multiple of 8
};

bas_mempool *zep_bas_mp_new(bas_core *core, size_t item_size);
void *zep_bas_mp_alloc(bas_mempool *pool);
void zep_bas_mp_free(bas_mempool *pool, void *item);
void zep_bas_mp_delete(bas_mempool *pool);

// ---------------------------------------------------------------------------
// Name tree

struct bas_treebranch {
    char *name;
    void *data;
    int kid_capacity;  // 0 for a leaf
    int kid_count;
    bas_treebranch **kids;
    bas_treebranch *parent;
};

enum { BAS_TREE_COPYDATA = 1, BAS_TREE_LEAF = 2 };

bas_treebranch *zep_bas_init_tree(bas_core *core);
bas_treebranch *zep_bas_create_treebranch(bas_core *core, bas_treebranch *root, const char *path,
                                          void *data, size_t size, int flags, int *errcode,
                                          char **errname);
void zep_bas_deactivate_name_treebranch(bas_core *core, bas_treebranch *branch);
const char *zep_bas_get_name_treebranch(bas_treebranch *branch);
bas_treebranch *zep_bas_get_parent_treebranch(bas_treebranch *branch);
void *zep_bas_get_data_treebranch(bas_treebranch *branch);
bas_treebranch **zep_bas_get_kids_treebranch(bas_treebranch *branch, int *count);
void zep_bas_cleanup_treebranch(bas_core *core, bas_treebranch *branch);

// ---------------------------------------------------------------------------
// Search and sort

typedef int (*bas_compare_proc)(const void *a, const void *b);
typedef int (*bas_compare_sc_proc)(const void *a, const void *b, void *userdata);

int zep_bas_name2idx(const char *const *names, int count, const char *name);
void *zep_bas_lfind(const void *key, const void *base, const size_t *count, size_t size,
                    bas_compare_proc compare);

enum { BAS_QSORT_BUFSIZE = 2000 };
void zep_bas_qsort(void *base, size_t count, size_t size, bas_compare_proc compare);
void zep_bas_qsort_sc(bas_core *core, void *base, size_t count, size_t size,
                      bas_compare_sc_proc compare, void *userdata);

// ---------------------------------------------------------------------------
// Random numbers (state: core->seed)

void zep_bas_srand(bas_core *core, uint32_t seed);
int zep_bas_rand_initialized(bas_core *core);
uint32_t zep_bas_rand(bas_core *core);

// ---------------------------------------------------------------------------
// Checked arithmetic. fail(core, what, data) is called on wraparound (it
// normally raises); when it returns, the function returns 0.

typedef void (*bas_fail_proc)(bas_core *core, const char *what, void *data);

// A fail procedure that raises error BAS_E_INVALID_ARGS "Invalid argument(s)
// in function $1" with data as the function name (a const char *). Used
// wherever a size that may come from a document is computed before an
// allocation.
void zep_bas_fail_size(bas_core *core, const char *what, void *data);

inline bool zep_bas_add_ok_uint(uint32_t a, uint32_t b) { return a <= UINT32_MAX - b; }
uint32_t zep_bas_check_add_ok_uint(bas_core *core, uint32_t a, uint32_t b, const char *what,
                                   bas_fail_proc fail, void *data);
inline bool zep_bas_mult_ok_size_t(size_t a, size_t b) {
    size_t r;
    return !__builtin_mul_overflow(a, b, &r);
}
size_t zep_bas_check_mult_ok_size_t(bas_core *core, size_t a, size_t b, const char *what,
                                    bas_fail_proc fail, void *data);
inline bool zep_bas_mult_ok_uint(uint32_t a, uint32_t b) {
    uint32_t r;
    return !__builtin_mul_overflow(a, b, &r);
}
bool zep_bas_product_mod_char_bit_zero(size_t a, size_t b);
size_t zep_bas_mult_and_div_by_char_bit(bas_core *core, size_t a, size_t b, const char *what,
                                        bas_fail_proc fail, void *data);
size_t zep_bas_mult_and_div_by_char_bit_round_up(bas_core *core, size_t a, size_t b,
                                                 const char *what, bas_fail_proc fail, void *data);
uint32_t zep_bas_uipow(uint32_t a, uint32_t b);
inline double zep_bas_clamp_scalar(double x, double min, double max) {
    double v = x < min ? min : x;
    return v > max ? max : v;
}
inline uint32_t zep_bas_clamp_uint(uint32_t x, uint32_t min, uint32_t max) {
    uint32_t v = x < min ? min : x;
    return v > max ? max : v;
}
// The one conversion of a number from a file to int: truncation toward zero,
// saturated at the limits of int; NaN gives 0.
inline int zep_bas_double2int(double x) {
    if (x != x) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(x);
}
// The same after rounding to the nearest integer, halves away from zero.
inline int zep_bas_double2int_round(double x) { return zep_bas_double2int(std::round(x)); }
inline double zep_bas_a_plus_b_times_c(double a, double b, double c) { return a + b * c; }

// Checked helpers for the library's own allocations: the product or sum, or
// error BAS_E_INVALID_ARGS naming func when it wraps around (or exceeds the
// limit).
size_t zep_bas_size_mul(bas_core *core, size_t a, size_t b, const char *func);
size_t zep_bas_size_add(bas_core *core, size_t a, size_t b, const char *func);

// ---------------------------------------------------------------------------
// Bit reader, most significant bit first

struct bas_bitstream {
    const unsigned char *data;
    uint32_t pos;
    uint32_t count;
};

int zep_bas_bitstream_init(bas_bitstream *bs, const void *data, size_t length);
int zep_bas_bitstream_get_bits(bas_bitstream *bs, uint32_t n, uint32_t *value);
int zep_bas_bitstream_skip_bits(bas_bitstream *bs, uint32_t n);
void zep_bas_bitstream_rewind(bas_bitstream *bs);

// ---------------------------------------------------------------------------
// Per-core binding flags

int zep_bas_is_restricted_unicode_binding(bas_core *core);
void zep_bas_unicaplang_get(bas_core *core, int pair[2]);
void zep_bas_unicaplang_set(bas_core *core, const int pair[2]);
int zep_bas_hastobepos(bas_core *core);
int zep_bas_get_handle_option(bas_core *core, int handle);
int zep_bas_smokerun(bas_core *core);

#endif
