// Byte and UTF-16 strings of the core and the string rings.
//
// bas_bs holds bytes, bas_us UTF-16 units in host order. Contents of up to 15
// bytes (16 units) live in the record; growth doubles the capacity up to a
// need of 32768 and then gives need x factor (1.2 by default). Records come
// from the core's two pools unless the core's disablepool is set.
#ifndef ZEP_CORE_BAS_STRING_H
#define ZEP_CORE_BAS_STRING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/bas_core.h"

enum { BAS_STR_INLINE = 16, BAS_STR_DOUBLING_LIMIT = 32768 };

struct bas_bs {
    bas_core *owner;
    uint8_t logging;
    uint8_t unpooled;
    // aligned so that UTF-16 and UTF-32 text may live inline
    alignas(8) char inline_buf[BAS_STR_INLINE];
    char *heap;
    size_t length;
    size_t capacity;
    float factor;
};

struct bas_us {
    bas_core *owner;
    uint8_t logging;
    uint8_t unpooled;
    uint16_t inline_buf[BAS_STR_INLINE];
    uint16_t *heap;
    size_t length;
    size_t capacity;
    float factor;
};

struct bas_bsrb {
    bas_core *owner;
    int n;
    int current;
    bas_bs *strings;  // null until the first zep_bas_bsrb_next
};

struct bas_usrb {
    bas_core *owner;
    int n;
    int current;
    bas_us *strings;
};

void zep_bas_init_strings(bas_core *core);
void zep_bas_cleanup_strings(bas_core *core);

void zep_bas_bs_boot(bas_core *core, bas_bs *s);
void zep_bas_us_boot(bas_core *core, bas_us *s);
void zep_bas_bs_shutdown(bas_bs *s);
void zep_bas_us_shutdown(bas_us *s);

bas_bs *zep_bas_bs_new(bas_core *core);
bas_us *zep_bas_us_new(bas_core *core, const uint16_t *units, size_t count);
bas_bs *zep_bas_bs_dup(const bas_bs *s);
bas_us *zep_bas_us_dup(const bas_us *s);
void zep_bas_bs_delete(bas_bs *s);
void zep_bas_us_delete(bas_us *s);

// Appending: the inline parts take the common case (room in the buffer, no
// logging); growth, logging and overlapping sources go out of line.
namespace zep_bas_detail {

void bs_write_slow(bas_bs *s, const void *bytes, size_t n);
void us_write_slow(bas_us *s, const uint16_t *units, size_t n);

inline char *bs_data(bas_bs *s) { return s->heap ? s->heap : s->inline_buf; }
inline const char *bs_data(const bas_bs *s) { return s->heap ? s->heap : s->inline_buf; }
inline uint16_t *us_data(bas_us *s) { return s->heap ? s->heap : s->inline_buf; }
inline const uint16_t *us_data(const bas_us *s) {
    return s->heap ? s->heap : s->inline_buf;
}

}  // namespace zep_bas_detail

inline void zep_bas_bs_write(bas_bs *s, const void *bytes, size_t n) {
    if (!bytes || n == 0) return;
    // need = length + n + 1 fits the capacity (capacity >= length always)
    if (!s->logging && n < s->capacity - s->length) [[likely]] {
        std::memmove(zep_bas_detail::bs_data(s) + s->length, bytes, n);
        s->length += n;
        return;
    }
    zep_bas_detail::bs_write_slow(s, bytes, n);
}

inline void zep_bas_us_write(bas_us *s, const uint16_t *units, size_t n) {
    if (!units || n == 0) return;
    if (!s->logging && n <= s->capacity - s->length) [[likely]] {
        std::memmove(zep_bas_detail::us_data(s) + s->length, units, n * sizeof(uint16_t));
        s->length += n;
        return;
    }
    zep_bas_detail::us_write_slow(s, units, n);
}

inline void zep_bas_bs_putc(bas_bs *s, int value) {
    if (!s->logging && s->length + 1 < s->capacity) [[likely]] {
        zep_bas_detail::bs_data(s)[s->length++] = static_cast<char>(value);
        return;
    }
    char c = static_cast<char>(value);
    zep_bas_detail::bs_write_slow(s, &c, 1);
}

inline void zep_bas_us_putc(bas_us *s, int value) {
    if (!s->logging && s->length < s->capacity) [[likely]] {
        zep_bas_detail::us_data(s)[s->length++] = static_cast<uint16_t>(value);
        return;
    }
    uint16_t u = static_cast<uint16_t>(value);
    zep_bas_detail::us_write_slow(s, &u, 1);
}

void zep_bas_bs_puts(bas_bs *s, const char *text);
void zep_bas_bs_concat(bas_bs *dst, const bas_bs *src);
void zep_bas_us_concat(bas_us *dst, const bas_us *src);
void zep_bas_bs_copy(bas_bs *dst, const bas_bs *src);
void zep_bas_us_copy(bas_us *dst, const bas_us *src);
void zep_bas_bs_substr(bas_bs *dst, const bas_bs *src, size_t pos, size_t n);
void zep_bas_us_substr(bas_us *dst, const bas_us *src, size_t pos, size_t n);
void zep_bas_bs_set(bas_bs *s, size_t index, int value);
void zep_bas_us_set(bas_us *s, size_t index, int value);
void zep_bas_bs_shorten(bas_bs *s, size_t n);
void zep_bas_us_shorten(bas_us *s, size_t n);
const char *zep_bas_bs_get_cptr(bas_bs *s);
const uint16_t *zep_bas_us_get_cptr(bas_us *s);
inline size_t zep_bas_bs_length(const bas_bs *s) { return s->length; }
inline size_t zep_bas_us_length(const bas_us *s) { return s->length; }
void zep_bas_bs_rewrite(bas_bs *s);
void zep_bas_us_rewrite(bas_us *s);
void zep_bas_bs_rewrite2(bas_bs *s, size_t n, float factor);
void zep_bas_us_rewrite2(bas_us *s, size_t n, float factor);
size_t zep_bas_bs_shrink(bas_bs *s);
void zep_bas_bs_reverse(bas_bs *s);
void zep_bas_us_reverse(bas_us *s);
void zep_bas_bs_tolower(bas_bs *s);
void zep_bas_bs_toupper(bas_bs *s);
int zep_bas_bs_compare(const bas_bs *a, const bas_bs *b);
int zep_bas_us_compare(const bas_us *a, const bas_us *b);
void zep_bas_bs_logg(bas_bs *s, const char *title);
void zep_bas_us_logg(bas_us *s, const char *title);

bas_bsrb *zep_bas_bsrb_new(bas_core *core, int n);
bas_bs *zep_bas_bsrb_next(bas_bsrb *ring);
bas_bs *zep_bas_bsrb_curr(bas_bsrb *ring);
void zep_bas_bsrb_delete(bas_bsrb *ring);
bas_usrb *zep_bas_usrb_new(bas_core *core, int n);
bas_us *zep_bas_usrb_next(bas_usrb *ring);
bas_us *zep_bas_usrb_curr(bas_usrb *ring);
void zep_bas_usrb_delete(bas_usrb *ring);

// Owning holders for C++ callers: the string is deleted when the holder goes
// out of scope (also when an error unwinds through it).
struct bas_bs_deleter {
    void operator()(bas_bs *s) const { zep_bas_bs_delete(s); }
};
struct bas_us_deleter {
    void operator()(bas_us *s) const { zep_bas_us_delete(s); }
};
using bas_bs_holder = std::unique_ptr<bas_bs, bas_bs_deleter>;
using bas_us_holder = std::unique_ptr<bas_us, bas_us_deleter>;

#endif
