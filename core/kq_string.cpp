// Byte and UTF-16 strings of the core and the string rings.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/bas_logg.h"
#include "core/bas_string.h"
#include "core/bas_util.h"

namespace {

// ---------------------------------------------------------------------------
// Logging of string contents.

void string_hexdump(bas_core *core, const char *label, const char *prefix, const void *data,
                    size_t length) {
    zep_bas_logg_hexdump(core, label, prefix, data, length);
}

// From level 3 on the content is dumped with its full length. Below that it is printed as a C
// string, so the output stops at the first NUL byte.
void log_bs(bas_bs *s, const char *title) {
    bas_core *core = s->owner;
    if (zep_bas_logg_getlevel(core, bas_lc_string) >= 3)
        string_hexdump(core, title, "\t\t", zep_bas_detail::bs_data(s), s->length);
    else
        zep_bas_logg(core, "\t%s: \"%s\"\n", title, zep_bas_bs_get_cptr(s));
}

// length counts 16-bit units, hence the factor 2 for bytes. The cap in the last branch keeps the
// byte count within int: at most 1073741823 units, or 2147483646 bytes.
void log_us(bas_us *s, const char *title) {
    bas_core *core = s->owner;
    if (zep_bas_logg_getlevel(core, bas_lc_string) >= 3)
        string_hexdump(core, title, "\t\t", zep_bas_detail::us_data(s), s->length * 2);
    else if (s->length == 0)  // %T would measure a text of byte count 0
        zep_bas_logg(core, "\t%s: \"\"\n", title);
    else  // %T: UTF-16 text and its length in bytes
        zep_bas_logg(core, "\t%s: \"%T\"\n", title, zep_bas_detail::us_data(s),
                     static_cast<int>(std::min<size_t>(s->length, INT32_MAX / 2) * 2));
}

// ---------------------------------------------------------------------------
// What the byte and the UTF-16 string share. Term is the room kept for a
// terminator: 1 byte for bas_bs, none for bas_us.

template <class S, class U, size_t Term>
struct str_impl {
    // The heap pointer alone decides where the content lives. A result must be fetched again after
    // any call that may replace the buffer.
    static U *data(S *s) { return s->heap ? s->heap : s->inline_buf; }

    // Meant for raw memory: it overwrites the heap pointer without freeing it, so a string already
    // in use must be shut down first.
    static void boot(bas_core *core, S *s) {
        s->owner = core;
        s->logging = 0;
        s->unpooled = 0;
        std::memset(s->inline_buf, 0, sizeof s->inline_buf);
        s->heap = nullptr;
        s->length = 0;
        s->capacity = BAS_STR_INLINE;
        s->factor = 0;
    }

    // Leaves an empty inline string that can be used again. owner, logging and unpooled stay as
    // they were.
    static void shutdown(S *s) {
        zep_bas_free(s->owner, s->heap);
        s->heap = nullptr;
        s->length = 0;
        s->capacity = BAS_STR_INLINE;
        s->factor = 0;
    }

    // Drops the content without copying it inline and leaves length alone, so callers must set
    // length to 0 themselves.
    static void to_inline(S *s) {
        zep_bas_free(s->owner, s->heap);
        s->heap = nullptr;
        s->capacity = BAS_STR_INLINE;
    }

    // New capacity for a need above the current capacity.
    static size_t grown_capacity(S *s, size_t need, const char *tag) {
        // Doubles until the need fits: from 100 with a need of 350 it goes to 200 and then 400. A
        // capacity of 0, as zep_bas_bs_shrink leaves for an empty heap string, starts at 1 because
        // doubling 0 would never end.
        if (need <= BAS_STR_DOUBLING_LIMIT) {
            size_t cap = s->capacity ? s->capacity : 1;
            while (cap < need) cap *= 2;
            return cap;
        }
        // Large strings grow by the caller's factor, or by 1.2 if none is set. A factor below 1
        // counts as 1, so the result is not meant to fall short of the need.
        double f = s->factor != 0 ? static_cast<double>(s->factor) : 1.2;
        if (f < 1) f = 1;
        double d = static_cast<double>(need) * f;
        // a size that came from a document must not wrap around
        if (!(d < 9.0e18)) zep_bas_fail_size(s->owner, tag, const_cast<char *>(tag));
        // Above 2^53 a double can't hold each integer, so the product may round to below need.
        size_t cap = static_cast<size_t>(d);
        return cap < need ? need : cap;
    }

    // Moves to a buffer of exactly cap units; the content is kept.
    static void set_buffer(S *s, size_t cap, const char *tag) {
        // cap must not be below length. The first move to the heap copies the content by hand;
        // later ones leave that to the reallocation.
        size_t bytes = zep_bas_size_mul(s->owner, cap, sizeof(U), tag);
        if (s->heap) {
            s->heap = static_cast<U *>(zep_bas_realloc_impl(s->owner, s->heap, bytes, tag));
        } else {
            U *h = static_cast<U *>(zep_bas_malloc_impl(s->owner, bytes, tag));
            std::memcpy(h, s->inline_buf, s->length * sizeof(U));
            s->heap = h;
        }
        s->capacity = cap;
    }

    static void write(S *s, const U *src, size_t n, const char *tag) {
        if (!src || n == 0) return;
        // Counting Term here means that a byte string with a capacity of 64 holds at most 63
        // bytes, so its terminator fits without another allocation.
        size_t need = zep_bas_size_add(s->owner, s->length, zep_bas_size_add(s->owner, n, Term, tag), tag);
        if (need > s->capacity) {
            // a source inside our own buffer moves with it
            U *old = data(s);
            // Addresses are compared as integers because ordering pointers into unrelated arrays
            // is not defined. The offset has to be taken before set_buffer, which may free the
            // block src points into; appending a string to itself depends on this.
            auto a = reinterpret_cast<uintptr_t>(src), lo = reinterpret_cast<uintptr_t>(old);
            bool inside = a >= lo && a < lo + s->capacity * sizeof(U);
            size_t off = inside ? static_cast<size_t>(src - old) : 0;
            set_buffer(s, grown_capacity(s, need, tag), tag);
            if (inside) src = data(s) + off;
        }
        // The source may lie in this same buffer, so an overlapping move is used instead of
        // memcpy.
        std::memmove(data(s) + s->length, src, n * sizeof(U));
        s->length += n;
    }

    // Empties the string. With factor 0 the heap buffer stays for reuse, while a string given a
    // factor by rewrite2 goes back to its inline buffer and loses the factor.
    static void rewrite(S *s) {
        if (s->factor != 0) {
            to_inline(s);
            s->factor = 0;
        }
        s->length = 0;
    }

    // Empties the string and prepares room for n units. The factor is stored as well: it steers
    // later growth in grown_capacity and makes the next rewrite release the heap buffer.
    static void rewrite2(S *s, size_t n, float factor, const char *tag) {
        s->factor = factor;
        size_t need = zep_bas_size_add(s->owner, n, Term, tag);
        if (need <= BAS_STR_INLINE) {
            to_inline(s);
        } else {
            // A factor asks for exactly the need. Without one, sizes up to the doubling limit snap
            // to 16384 or 32768 units, and larger ones get a fifth on top.
            size_t target;
            if (factor != 0)
                target = need;
            else if (need > BAS_STR_DOUBLING_LIMIT) {
                double d = static_cast<double>(need) * 1.2;
                if (!(d < 9.0e18)) zep_bas_fail_size(s->owner, tag, const_cast<char *>(tag));
                target = static_cast<size_t>(d);
            } else if (need <= 16384)
                target = 16384;
            else
                target = 32768;
            // A heap buffer that is already large enough is kept. Setting length to 0 before
            // set_buffer saves copying inline content that is about to be dropped.
            if (!s->heap || s->capacity < target) {
                s->length = 0;  // nothing to keep
                set_buffer(s, target, tag);
            }
        }
        s->length = 0;
    }

    // The range is checked before dst changes, so a bad one leaves dst intact. Comparing n with
    // length - pos avoids the overflow that pos + n could have: with length 10, pos 8 and n 3, 3 >
    // 2 raises.
    static void substr(S *dst, const S *src, size_t pos, size_t n, const char *fn) {
        if (pos > src->length || n > src->length - pos)
            zep_bas_raise(dst->owner, BAS_E_INVALID_ARGS, fn);
        // Within one string the part just moves to the front; it can't be longer than the content,
        // so no growth is needed. Clearing length first, as done below for two strings, is
        // harmless there because src is another object.
        if (dst == src) {
            std::memmove(data(dst), data(dst) + pos, n * sizeof(U));
            dst->length = n;
            return;
        }
        dst->length = 0;
        write(dst, data(const_cast<S *>(src)) + pos, n, fn);
    }

    // Replaces an existing unit; index == length raises, so this can't append. The value is cut to
    // the unit size: 0x141 becomes 0x41 in a byte string.
    static void set(S *s, size_t index, int value, const char *fn) {
        if (index >= s->length) {
            zep_bas_raise(s->owner, BAS_E_ARRAY_INDEX, index, fn);
        }
        data(s)[index] = static_cast<U>(value);
    }

    // Swaps storage units, not characters, so the two halves of a UTF-16 surrogate pair change
    // places.
    static void reverse(S *s) { std::reverse(data(s), data(s) + s->length); }

    // Creates just the ring itself; the strings are allocated by the first ring_next, so an unused
    // ring stays small. n must be at least 1.
    template <class Ring>
    static Ring *ring_new(bas_core *core, int n, const char *fn) {
        if (n < 1) zep_bas_raise(core, BAS_E_INVALID_ARGS, fn);
        auto *r = static_cast<Ring *>(zep_bas_malloc_impl(core, sizeof(Ring), fn));
        r->owner = core;
        r->n = n;
        r->current = 0;
        r->strings = nullptr;
        return r;
    }

    // Steps to the next slot and hands it out empty. With n = 3 the slots come in the order 1, 2,
    // 0, 1, so a string keeps its content until it is handed out again, n calls later.
    template <class Ring>
    static S *ring_next(Ring *r, const char *fn) {
        if (!r->strings) {
            size_t bytes = zep_bas_size_mul(r->owner, static_cast<size_t>(r->n), sizeof(S), fn);
            r->strings = static_cast<S *>(zep_bas_malloc_impl(r->owner, bytes, fn));
            for (int k = 0; k < r->n; ++k) boot(r->owner, &r->strings[k]);
        }
        // a compare, not a division: the tokenizer takes a string per token
        r->current = r->current + 1 < r->n ? r->current + 1 : 0;
        S *s = &r->strings[r->current];
        rewrite(s);
        return s;
    }

    // The strings are elements of one array, so each is shut down and then the array is freed
    // once. A ring string must therefore not be passed to zep_bas_bs_delete or zep_bas_us_delete,
    // which would free the element itself.
    template <class Ring>
    static void ring_delete(Ring *r) {
        if (!r) return;
        if (r->strings) {
            for (int k = 0; k < r->n; ++k) shutdown(&r->strings[k]);
            zep_bas_free(r->owner, r->strings);
        }
        zep_bas_free(r->owner, r);
    }
};

using bs_impl = str_impl<bas_bs, char, 1>;
using us_impl = str_impl<bas_us, uint16_t, 0>;

// Shared results for empty strings, so that reading one does not touch its buffer.
const char empty_text[1] = {0};
const uint16_t empty_units[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------
// Pools

void zep_bas_init_strings(bas_core *core) {
    // Existing pools are kept, so a repeated call does not lose the strings allocated from them.
    if (!core->bs_pool) core->bs_pool = zep_bas_mp_new(core, sizeof(bas_bs));
    if (!core->us_pool) core->us_pool = zep_bas_mp_new(core, sizeof(bas_us));
}

// Pooled strings must be deleted before this. Once the pool pointer is null, the delete functions
// pass a string's memory to zep_bas_free, which is wrong for memory from a pool.
void zep_bas_cleanup_strings(bas_core *core) {
    zep_bas_mp_delete(core->bs_pool);
    core->bs_pool = nullptr;
    zep_bas_mp_delete(core->us_pool);
    core->us_pool = nullptr;
}

// ---------------------------------------------------------------------------
// Life of a string

void zep_bas_bs_boot(bas_core *core, bas_bs *s) { bs_impl::boot(core, s); }
void zep_bas_us_boot(bas_core *core, bas_us *s) { us_impl::boot(core, s); }
void zep_bas_bs_shutdown(bas_bs *s) { bs_impl::shutdown(s); }
void zep_bas_us_shutdown(bas_us *s) { us_impl::shutdown(s); }

bas_bs *zep_bas_bs_new(bas_core *core) {
    // The choice is stored in the string, because disablepool or the pool may have changed by the
    // time it is deleted.
    bool unpooled = core->disablepool || !core->bs_pool;
    void *mem = unpooled ? zep_bas_malloc_impl(core, sizeof(bas_bs), "zep_bas_bs_new")
                         : zep_bas_mp_alloc(core->bs_pool);
    auto *s = static_cast<bas_bs *>(mem);
    bs_impl::boot(core, s);
    // Both flags are set after boot, which clears them. Logging is decided once, here: switching
    // it on later does not affect strings that exist already.
    s->unpooled = unpooled;
    s->logging = zep_bas_logg_is_enabled(core, 1, bas_lc_string) ? 1 : 0;
    return s;
}

// Null units or a count of 0 give an empty string.
bas_us *zep_bas_us_new(bas_core *core, const uint16_t *units, size_t count) {
    bool unpooled = core->disablepool || !core->us_pool;
    void *mem = unpooled ? zep_bas_malloc_impl(core, sizeof(bas_us), "zep_bas_us_new")
                         : zep_bas_mp_alloc(core->us_pool);
    auto *s = static_cast<bas_us *>(mem);
    us_impl::boot(core, s);
    s->unpooled = unpooled;
    s->logging = zep_bas_logg_is_enabled(core, 1, bas_lc_string) ? 1 : 0;
    if (units && count) {
        // If storing the units throws, the caller never gets the pointer, so the string is deleted
        // here before the exception goes on.
        try {
            zep_bas_us_write(s, units, count);
        } catch (const zep_bas_exception &) {
            zep_bas_us_delete(s);
            throw;
        }
    }
    return s;
}

// The copy belongs to the core of src and takes over the content alone, not its factor or spare
// capacity.
bas_bs *zep_bas_bs_dup(const bas_bs *src) {
    bas_bs *s = zep_bas_bs_new(src->owner);
    try {
        zep_bas_bs_write(s, zep_bas_detail::bs_data(src), src->length);
    } catch (const zep_bas_exception &) {
        zep_bas_bs_delete(s);
        throw;
    }
    return s;
}

bas_us *zep_bas_us_dup(const bas_us *src) {
    return zep_bas_us_new(src->owner, zep_bas_detail::us_data(src), src->length);
}

// Accepts null. The content goes first, then the struct returns to where it came from, the pool or
// the heap.
void zep_bas_bs_delete(bas_bs *s) {
    if (!s) return;
    bas_core *core = s->owner;
    bool unpooled = s->unpooled;
    bs_impl::shutdown(s);
    if (unpooled || !core->bs_pool)
        zep_bas_free(core, s);
    else
        zep_bas_mp_free(core->bs_pool, s);
}

void zep_bas_us_delete(bas_us *s) {
    if (!s) return;
    bas_core *core = s->owner;
    bool unpooled = s->unpooled;
    us_impl::shutdown(s);
    if (unpooled || !core->us_pool)
        zep_bas_free(core, s);
    else
        zep_bas_mp_free(core->us_pool, s);
}

// ---------------------------------------------------------------------------
// Appending

void zep_bas_detail::bs_write_slow(bas_bs *s, const void *bytes, size_t n) {
    // The log shows the whole string after the append, not just the added bytes.
    bs_impl::write(s, static_cast<const char *>(bytes), n, "zep_bas_bs_write");
    if (s->logging) log_bs(s, "byte string");
}

void zep_bas_detail::us_write_slow(bas_us *s, const uint16_t *units, size_t n) {
    us_impl::write(s, units, n, "zep_bas_us_write");
    if (s->logging) log_us(s, "Unicode string");
}

// Null text appends nothing. The terminating NUL is not counted in the length.
void zep_bas_bs_puts(bas_bs *s, const char *text) {
    if (text) zep_bas_bs_write(s, text, std::strlen(text));
}

void zep_bas_bs_concat(bas_bs *dst, const bas_bs *src) {
    zep_bas_bs_write(dst, zep_bas_detail::bs_data(src), src->length);
}

void zep_bas_us_concat(bas_us *dst, const bas_us *src) {
    zep_bas_us_write(dst, zep_bas_detail::us_data(src), src->length);
}

// Without this check, clearing the length would empty the source as well. For two strings, dst
// keeps its buffer and reuses it.
void zep_bas_bs_copy(bas_bs *dst, const bas_bs *src) {
    if (dst == src) return;
    dst->length = 0;
    zep_bas_bs_write(dst, zep_bas_detail::bs_data(src), src->length);
}

void zep_bas_us_copy(bas_us *dst, const bas_us *src) {
    if (dst == src) return;
    dst->length = 0;
    zep_bas_us_write(dst, zep_bas_detail::us_data(src), src->length);
}

void zep_bas_bs_substr(bas_bs *dst, const bas_bs *src, size_t pos, size_t n) {
    bs_impl::substr(dst, src, pos, n, "zep_bas_bs_substr");
}

void zep_bas_us_substr(bas_us *dst, const bas_us *src, size_t pos, size_t n) {
    us_impl::substr(dst, src, pos, n, "zep_bas_us_substr");
}

void zep_bas_bs_set(bas_bs *s, size_t index, int value) {
    bs_impl::set(s, index, value, "zep_bas_bs_set");
    if (s->logging) log_bs(s, "byte string");
}

void zep_bas_us_set(bas_us *s, size_t index, int value) {
    us_impl::set(s, index, value, "zep_bas_us_set");
    if (s->logging) log_us(s, "Unicode string");
}

// Cuts the end off and never lengthens; the capacity stays for later appends.
void zep_bas_bs_shorten(bas_bs *s, size_t n) {
    if (n < s->length) s->length = n;
}

void zep_bas_us_shorten(bas_us *s, size_t n) {
    if (n < s->length) s->length = n;
}

// The terminator is written on demand into the unit that Term keeps free, which is why s is not
// const. The pointer may dangle after an append or resize, and an append overwrites the NUL.
const char *zep_bas_bs_get_cptr(bas_bs *s) {
    if (s->length == 0) return empty_text;
    char *d = zep_bas_detail::bs_data(s);
    d[s->length] = 0;
    return d;
}

// No terminator is written here, since UTF-16 strings reserve no room for one. Callers must go by
// the length.
const uint16_t *zep_bas_us_get_cptr(bas_us *s) {
    if (s->length == 0) return empty_units;
    return zep_bas_detail::us_data(s);
}

// ---------------------------------------------------------------------------
// Reuse and sizing

void zep_bas_bs_rewrite(bas_bs *s) { bs_impl::rewrite(s); }
void zep_bas_us_rewrite(bas_us *s) { us_impl::rewrite(s); }

void zep_bas_bs_rewrite2(bas_bs *s, size_t n, float factor) {
    bs_impl::rewrite2(s, n, factor, "zep_bas_bs_rewrite2");
}

void zep_bas_us_rewrite2(bas_us *s, size_t n, float factor) {
    us_impl::rewrite2(s, n, factor, "zep_bas_us_rewrite2");
}

// Allocates one byte more than the capacity it records, so the terminator still fits while the
// next append has to grow. With capacity 1000 and length 300 it returns 700; a second call returns
// 0.
size_t zep_bas_bs_shrink(bas_bs *s) {
    if (!s->heap || s->capacity <= s->length) return 0;
    s->heap = static_cast<char *>(
        zep_bas_realloc_impl(s->owner, s->heap, s->length + 1, "zep_bas_bs_shrink"));
    size_t released = s->capacity - s->length;
    s->capacity = s->length;
    return released;
}

// ---------------------------------------------------------------------------
// Content operations

void zep_bas_bs_reverse(bas_bs *s) { bs_impl::reverse(s); }
void zep_bas_us_reverse(bas_us *s) { us_impl::reverse(s); }

// Letters as zep_bas_ctype classes them: exactly the ASCII letters.
void zep_bas_bs_tolower(bas_bs *s) {
    // In ASCII the two cases lie 32 apart: 'A' is 65 and 'a' is 97. Bytes from 128 up stay as they
    // are, whatever the locale.
    char *d = zep_bas_detail::bs_data(s);
    for (size_t k = 0; k < s->length; ++k)
        if (d[k] >= 'A' && d[k] <= 'Z') d[k] = static_cast<char>(d[k] + 32);
}

void zep_bas_bs_toupper(bas_bs *s) {
    char *d = zep_bas_detail::bs_data(s);
    for (size_t k = 0; k < s->length; ++k)
        if (d[k] >= 'a' && d[k] <= 'z') d[k] = static_cast<char>(d[k] - 32);
}

// Returns the difference of the first unequal bytes, otherwise decides by length: "ab" comes
// before "abc".
int zep_bas_bs_compare(const bas_bs *a, const bas_bs *b) {
    const auto *pa = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(a));
    const auto *pb = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(b));
    size_t m = std::min(a->length, b->length);
    // bounded string comparison: unsigned bytes, a NUL ends it
    for (size_t k = 0; k < m; ++k) {
        if (pa[k] != pb[k]) return static_cast<int>(pa[k]) - static_cast<int>(pb[k]);
        // Bytes behind a common NUL don't count, but the lengths compared below still do.
        if (pa[k] == 0) break;
    }
    if (a->length < b->length) return -1;
    if (a->length > b->length) return 1;
    return 0;
}

// Compares lengths first, so "b" comes before "aa". Equal lengths are compared byte by byte, so
// the order depends on the machine's byte order; it suits equality tests and lookups, not sorting
// for display.
int zep_bas_us_compare(const bas_us *a, const bas_us *b) {
    if (a->length < b->length) return -1;
    if (a->length > b->length) return 1;
    if (a->length == 0) return 0;
    return std::memcmp(zep_bas_detail::us_data(a), zep_bas_detail::us_data(b), a->length * 2);
}

// Logs whether or not the string's own logging flag is set.
void zep_bas_bs_logg(bas_bs *s, const char *title) { log_bs(s, title); }
void zep_bas_us_logg(bas_us *s, const char *title) { log_us(s, title); }

// ---------------------------------------------------------------------------
// Rings

bas_bsrb *zep_bas_bsrb_new(bas_core *core, int n) {
    return bs_impl::ring_new<bas_bsrb>(core, n, "zep_bas_bsrb_new");
}
bas_bs *zep_bas_bsrb_next(bas_bsrb *ring) { return bs_impl::ring_next(ring, "zep_bas_bsrb_next"); }
// Returns the string that the last zep_bas_bsrb_next handed out, without emptying it, or null
// before the first such call.
bas_bs *zep_bas_bsrb_curr(bas_bsrb *ring) {
    return ring->strings ? &ring->strings[ring->current] : nullptr;
}
void zep_bas_bsrb_delete(bas_bsrb *ring) { bs_impl::ring_delete(ring); }

// Ring strings are booted and not made by zep_bas_us_new, so their logging flag stays 0 and writes
// to them are not logged.
bas_usrb *zep_bas_usrb_new(bas_core *core, int n) {
    return us_impl::ring_new<bas_usrb>(core, n, "zep_bas_usrb_new");
}
bas_us *zep_bas_usrb_next(bas_usrb *ring) { return us_impl::ring_next(ring, "zep_bas_usrb_next"); }
bas_us *zep_bas_usrb_curr(bas_usrb *ring) {
    return ring->strings ? &ring->strings[ring->current] : nullptr;
}
// Accepts null. Strings handed out by the ring become invalid with it.
void zep_bas_usrb_delete(bas_usrb *ring) { us_impl::ring_delete(ring); }
