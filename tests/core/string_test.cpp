// Byte and UTF-16 strings, pools and rings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "core/bas_string.h"
#include "core/bas_util.h"
#include "tests/support/zep_test.h"

namespace {


// An allocator that counts the blocks asked for under each tag.
struct alloc_log {
    // Resizes go under the tag with "realloc:" in front, so a plain tag such as "zep_bas_bs_new"
    // counts fresh blocks only.
    std::map<std::string, int> by_tag;
    // Rises with each malloc and falls with each free of a non-null block. A realloc leaves it
    // alone, so 0 at the end means that frees match mallocs.
    long live = 0;
};

// The opaque pointer must be an alloc_log. The tests hand it to test_core together with these
// three functions.
void *log_malloc(void *opaque, size_t size, const char *caller) {
    auto *l = static_cast<alloc_log *>(opaque);
    l->by_tag[caller]++;
    l->live++;
    return std::malloc(size);
}
void *log_realloc(void *opaque, void *mem, size_t size, const char *caller) {
    auto *l = static_cast<alloc_log *>(opaque);
    l->by_tag[std::string("realloc:") + caller]++;
    return std::realloc(mem, size);
}
void log_free(void *opaque, void *mem) {
    // A free of null is legal and had no malloc to match it, so it must not lower the count.
    if (mem) static_cast<alloc_log *>(opaque)->live--;
    std::free(mem);
}

// Builds from pointer and length, so embedded NUL bytes survive and no terminator is needed,
// unlike with zep_bas_bs_get_cptr.
std::string content(bas_bs *s) { return std::string(zep_bas_detail::bs_data(s), s->length); }
std::u16string content(bas_us *s) {
    // The length counts 16-bit units, not bytes.
    return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_detail::us_data(s)), s->length);
}

// ---------------------------------------------------------------------------
// Growth

TEST(Bs, InlineThenDoubling) {
    test_core c;
    bas_bs *s = zep_bas_bs_new(c);
    EXPECT_EQ(s->capacity, 16u);
    EXPECT_EQ(s->factor, 0.0f);
    for (int k = 0; k < 15; ++k) zep_bas_bs_putc(s, 'a' + k);
    EXPECT_EQ(s->heap, nullptr);  // 15 bytes stay inline
    EXPECT_EQ(s->capacity, 16u);
    // A byte string reserves one byte for the NUL: 15 bytes need 16 and just fit, while the 16th
    // raises the need to 17 and the capacity doubles to 32.
    zep_bas_bs_putc(s, 'p');
    EXPECT_NE(s->heap, nullptr);  // the 16th byte moves to the heap
    EXPECT_EQ(s->capacity, 32u);
    EXPECT_EQ(content(s), "abcdefghijklmnop");
    // capacities while growing byte by byte: doubling up to 32768, then need x 1.2
    std::map<size_t, size_t> first_len_for_cap;
    // emplace ignores a key that is already there, so each capacity keeps the first length seen
    // with it. The entry is made before the append, which makes that length the one right after
    // the growth.
    for (size_t len = 16; len < 60000; ++len) {
        first_len_for_cap.emplace(s->capacity, s->length);
        zep_bas_bs_putc(s, 'x');
    }
    std::vector<size_t> caps;
    // The map iterates by ascending capacity, which is also the order of growth here because
    // appending never lowers the capacity.
    for (auto &[cap, len] : first_len_for_cap) caps.push_back(cap);
    // In the last steps the need is the old capacity plus one: 32769 x 1.2 gives 39322, 39323
    // gives 47187, 47188 gives 56625 and 56626 gives 67951, each truncated.
    EXPECT_EQ(caps, (std::vector<size_t>{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                         39322, 47187, 56625, 67951}));
    // the switch: need 32768 still doubles to 32768, need 32769 gives 39322
    EXPECT_EQ(first_len_for_cap[32768], 16384u);
    EXPECT_EQ(first_len_for_cap[39322], 32768u);
    zep_bas_bs_delete(s);
}

// One large write takes the same 1.2 step as slow growth, and a factor given to
// zep_bas_bs_rewrite2 replaces that 1.2 for later growth.
TEST(Bs, LargeAppendAndFactor) {
    test_core c;
    std::string big(40000, 'q');
    bas_bs *s = zep_bas_bs_new(c);
    zep_bas_bs_write(s, big.data(), big.size());
    EXPECT_EQ(s->capacity, 48001u);  // 40001 x 1.2, truncated
    // A target of 0 fits inline, so the heap buffer is dropped, but the factor 2.0 stays with the
    // string for the next write.
    zep_bas_bs_rewrite2(s, 0, 2.0f);
    EXPECT_EQ(s->heap, nullptr);
    EXPECT_EQ(s->capacity, 16u);
    zep_bas_bs_write(s, big.data(), big.size());
    // The need is 40001 and the stored factor is 2.0, hence 80002 instead of the 48001 seen
    // before.
    EXPECT_EQ(s->capacity, 80002u);
    // with a factor set, a plain rewrite returns to the inline buffer
    zep_bas_bs_rewrite(s);
    EXPECT_EQ(s->heap, nullptr);
    EXPECT_EQ(s->factor, 0.0f);
    EXPECT_EQ(s->length, 0u);
    zep_bas_bs_delete(s);
}

// The steps share one string and depend on their order: each expected capacity follows from the
// buffer and the factor that the previous call left behind.
TEST(Bs, Rewrite2Presizing) {
    test_core c;
    bas_bs *s = zep_bas_bs_new(c);
    // The need is 21, too much for the inline buffer. Presizing without a factor starts at 16384,
    // where growth by appending would give 32.
    zep_bas_bs_rewrite2(s, 20, 0);
    EXPECT_EQ(s->capacity, 16384u);
    zep_bas_bs_rewrite2(s, 20000, 0);
    EXPECT_EQ(s->capacity, 32768u);
    zep_bas_bs_rewrite2(s, 20, 0);  // a buffer that is large enough stays
    EXPECT_EQ(s->capacity, 32768u);
    // 15 bytes plus the NUL are exactly 16, so this target fits inline and the heap buffer is
    // given up even without a factor.
    zep_bas_bs_rewrite2(s, 15, 0);
    EXPECT_EQ(s->heap, nullptr);
    EXPECT_EQ(s->capacity, 16u);
    // 40001 is above 32768, so the 1.2 rule applies: 48001.2, truncated.
    zep_bas_bs_rewrite2(s, 40000, 0);
    EXPECT_EQ(s->capacity, 48001u);
    zep_bas_bs_rewrite2(s, 100, 1.1f);
    EXPECT_EQ(s->capacity, 48001u);  // reaches the target (101): unchanged
    // The factor does not enlarge the presized buffer. With 1.1 applied it would be about 66001.
    zep_bas_bs_rewrite2(s, 60000, 1.1f);
    EXPECT_EQ(s->capacity, 60001u);  // factor set: exactly the need
    // without a factor a rewrite keeps the buffer
    zep_bas_bs_rewrite2(s, 20, 0);
    zep_bas_bs_puts(s, "abc");
    zep_bas_bs_rewrite(s);
    // The rewrite2 call with factor 0 cleared the earlier 1.1. Had it stayed set, the plain
    // rewrite would have returned to the inline buffer.
    EXPECT_NE(s->heap, nullptr);
    EXPECT_EQ(s->capacity, 60001u);
    zep_bas_bs_delete(s);
}

// The same growth rules as for byte strings, but the need is the bare length because no terminator
// is reserved. The thresholds therefore lie one unit higher.
TEST(Us, InlineThenDoubling) {
    test_core c;
    // Null text yields an empty string, whatever length is passed with it.
    bas_us *s = zep_bas_us_new(c, nullptr, 5);
    EXPECT_EQ(s->length, 0u);
    for (int k = 0; k < 16; ++k) zep_bas_us_putc(s, 0x100 + k);
    EXPECT_EQ(s->heap, nullptr);  // 16 units stay inline: no terminator room
    zep_bas_us_putc(s, 0x2000);
    EXPECT_EQ(s->capacity, 32u);
    std::map<size_t, size_t> first_len_for_cap;
    for (size_t len = 17; len < 50000; ++len) {
        first_len_for_cap.emplace(s->capacity, s->length);
        zep_bas_us_putc(s, 'x');
    }
    // no terminator: 16384 units fit 16384, 32768 units fit 32768
    EXPECT_EQ(first_len_for_cap[32768], 16385u);
    EXPECT_EQ(first_len_for_cap[39322], 32769u);  // need 32769 x 1.2 = 39322.8
    // 16 units fill the inline buffer exactly, so the heap is dropped; 17 is the first target that
    // needs a presized one.
    zep_bas_us_rewrite2(s, 16, 0);
    EXPECT_EQ(s->heap, nullptr);
    zep_bas_us_rewrite2(s, 17, 0);
    EXPECT_EQ(s->capacity, 16384u);
    zep_bas_us_rewrite2(s, 40000, 0);
    // 40000 x 1.2 with nothing added for a terminator, where a byte string gets 48001.
    EXPECT_EQ(s->capacity, 48000u);
    zep_bas_us_delete(s);
}

// ---------------------------------------------------------------------------
// Operations and their edge cases

TEST(Bs, EdgeCases) {
    test_core c;
    std::string msg;
    bas_bs *s = zep_bas_bs_new(c);
    const char *e = zep_bas_bs_get_cptr(s);
    EXPECT_STREQ(e, "");
    bas_bs *t = zep_bas_bs_new(c);
    EXPECT_EQ(zep_bas_bs_get_cptr(t), e);  // one shared empty text
    std::string long_text(100, 'z');
    zep_bas_bs_puts(s, long_text.c_str());
    const char *p = zep_bas_bs_get_cptr(s);
    // The NUL sits at index length and is not counted in the length.
    EXPECT_EQ(p[100], 0);
    // The text is handed out in place, not as a copy, so the pointer must not be used after a call
    // that moves or frees the buffer.
    EXPECT_EQ(p, s->heap);

    // compare
    zep_bas_bs_rewrite(s);
    zep_bas_bs_puts(s, "ab");
    zep_bas_bs_puts(t, "abc");
    // When one text is a prefix of the other, the shorter one sorts first.
    EXPECT_EQ(zep_bas_bs_compare(s, t), -1);
    EXPECT_EQ(zep_bas_bs_compare(t, s), 1);
    zep_bas_bs_rewrite(s);
    zep_bas_bs_puts(s, "abd");
    EXPECT_GT(zep_bas_bs_compare(s, t), 0);
    zep_bas_bs_rewrite(s);
    zep_bas_bs_puts(s, "abc");
    EXPECT_EQ(zep_bas_bs_compare(s, t), 0);
    zep_bas_bs_rewrite(s);
    // The explicit length is needed to store bytes behind a NUL; the texts differ only there.
    zep_bas_bs_write(s, "a\0x", 3);
    zep_bas_bs_rewrite(t);
    zep_bas_bs_write(t, "a\0y", 3);
    EXPECT_EQ(zep_bas_bs_compare(s, t), 0);  // a NUL ends the comparison
    zep_bas_bs_rewrite(t);
    // 0xE9 is 233 as an unsigned byte and sorts after 'a' (97). As a signed char it would be -23
    // and sort before it.
    zep_bas_bs_write(t, "\xE9", 1);
    zep_bas_bs_rewrite(s);
    zep_bas_bs_write(s, "a", 1);
    EXPECT_GT(zep_bas_bs_compare(t, s), 0);  // bytes are unsigned

    // substr
    zep_bas_bs_rewrite(s);
    zep_bas_bs_puts(s, "wxyz");
    zep_bas_bs_rewrite(t);
    zep_bas_bs_puts(t, "keep");
    // 3 + 2 is past the length of 4. The check comes before the target is touched, so t still
    // holds its old text.
    EXPECT_EQ(raised(c, [&] { zep_bas_bs_substr(t, s, 3, 2); }, &msg), 1924);
    EXPECT_EQ(msg, "Invalid argument(s) in function zep_bas_bs_substr");
    EXPECT_EQ(content(t), "keep");
    // SIZE_MAX + 2 wraps around to 1, so a bounds test on the plain sum would let this through.
    EXPECT_EQ(raised(c, [&] { zep_bas_bs_substr(t, s, SIZE_MAX, 2); }), 1924);
    // A position equal to the length is valid as long as nothing is taken from there; the result
    // is empty.
    zep_bas_bs_substr(t, s, 4, 0);
    EXPECT_EQ(t->length, 0u);
    zep_bas_bs_substr(t, s, 1, 2);
    EXPECT_EQ(content(t), "xy");
    // Source and target may be the same string, so the wanted bytes must not be cleared before
    // they are moved to the front.
    zep_bas_bs_substr(s, s, 1, 3);
    EXPECT_EQ(content(s), "xyz");

    // set
    EXPECT_EQ(raised(c, [&] { zep_bas_bs_set(s, 3, 'q'); }, &msg), 1922);
    EXPECT_EQ(msg, "Illegal array index 3 in function zep_bas_bs_set");
    // Index 2 is the last of three. Index 3 equals the length and raises, so a set cannot extend
    // the string.
    zep_bas_bs_set(s, 2, 'Z');
    EXPECT_EQ(content(s), "xyZ");

    // case, reverse
    zep_bas_bs_rewrite(s);
    zep_bas_bs_write(s, "aZ9\xE9m", 5);
    zep_bas_bs_toupper(s);
    // Only ASCII letters change case; the digit and the byte 0xE9 stay as they are.
    EXPECT_EQ(content(s), "AZ9\xE9M");
    zep_bas_bs_tolower(s);
    EXPECT_EQ(content(s), "az9\xE9m");
    zep_bas_bs_reverse(s);
    // The literal is split because 9 is a hex digit and would otherwise be read as part of the
    // \xE9 escape.
    EXPECT_EQ(content(s), "m\xE9" "9za");

    // shorten, shrink
    zep_bas_bs_rewrite(s);
    zep_bas_bs_puts(s, long_text.c_str());
    zep_bas_bs_shorten(s, 10);
    // Shortening to more than the current length does nothing, so the length stays 10.
    zep_bas_bs_shorten(s, 50);
    EXPECT_EQ(s->length, 10u);
    size_t cap = s->capacity;
    // The return value is the capacity given up, and the new capacity equals the length.
    EXPECT_EQ(zep_bas_bs_shrink(s), cap - 10);
    EXPECT_EQ(s->capacity, 10u);
    EXPECT_EQ(zep_bas_bs_shrink(s), 0u);
    EXPECT_EQ(zep_bas_bs_get_cptr(s)[10], 0);  // room for the NUL is kept
    // The need is now 12 against a capacity of 10, so doubling gives 20: growth starts from the
    // shrunken capacity, not from 16.
    zep_bas_bs_putc(s, '!');                    // grows again from there
    EXPECT_EQ(s->capacity, 20u);
    EXPECT_EQ(content(s), std::string(10, 'z') + "!");
    bas_bs *inl = zep_bas_bs_new(c);
    zep_bas_bs_puts(inl, "short");
    // The inline buffer is part of the record and cannot shrink.
    EXPECT_EQ(zep_bas_bs_shrink(inl), 0u);

    // concat with itself, copy, dup
    zep_bas_bs_rewrite(t);
    zep_bas_bs_puts(t, "0123456789");
    // The result needs 21 bytes and leaves the 16 inline ones, so a source pointer taken before
    // the growth would read the wrong place.
    zep_bas_bs_concat(t, t);  // 20 bytes: the source moves with the growth
    EXPECT_EQ(content(t), "01234567890123456789");
    zep_bas_bs_copy(inl, t);
    EXPECT_EQ(content(inl), content(t));
    // Copying a string onto itself must keep the text, so the target cannot simply be emptied
    // first.
    zep_bas_bs_copy(inl, inl);
    EXPECT_EQ(content(inl), content(t));
    bas_bs *d = zep_bas_bs_dup(t);
    EXPECT_EQ(content(d), content(t));
    EXPECT_EQ(d->owner, c.core);

    // Null data, a zero length and a null C string each append nothing, even when null comes with
    // a length of 5.
    zep_bas_bs_write(d, nullptr, 5);
    zep_bas_bs_write(d, "x", 0);
    zep_bas_bs_puts(d, nullptr);
    EXPECT_EQ(d->length, 20u);

    zep_bas_bs_delete(d);
    zep_bas_bs_delete(inl);
    zep_bas_bs_delete(s);
    zep_bas_bs_delete(t);
    zep_bas_bs_delete(nullptr);
}

TEST(Us, EdgeCases) {
    test_core c;
    std::string msg;
    const uint16_t b[] = {'b'};
    const uint16_t aa[] = {'a', 'a'};
    bas_us *x = zep_bas_us_new(c, b, 1);
    bas_us *y = zep_bas_us_new(c, aa, 2);
    // x holds 'b' and y holds "aa": by content x would be the larger one, but 1 unit is less than
    // 2.
    EXPECT_EQ(zep_bas_us_compare(x, y), -1);  // length decides first
    EXPECT_EQ(zep_bas_us_compare(y, x), 1);
    bas_us *z = zep_bas_us_dup(y);
    EXPECT_EQ(zep_bas_us_compare(z, y), 0);
    // In memory 0x0102 is the bytes 02 01 and 0x0201 is 01 02, so y sorts before z although its
    // last unit is the larger number.
    zep_bas_us_set(z, 1, 0x0102);
    zep_bas_us_set(y, 1, 0x0201);
    // raw bytes in memory order, not code point order (little-endian host)
    EXPECT_LT(zep_bas_us_compare(y, z), 0);
    EXPECT_EQ(raised(c, [&] { zep_bas_us_set(z, 2, 1); }, &msg), 1922);
    EXPECT_EQ(msg, "Illegal array index 2 in function zep_bas_us_set");
    EXPECT_EQ(raised(c, [&] { zep_bas_us_substr(x, z, 1, 2); }, &msg), 1924);
    EXPECT_EQ(msg, "Invalid argument(s) in function zep_bas_us_substr");
    zep_bas_us_substr(x, z, 1, 1);
    EXPECT_EQ(content(x), u"\u0102");
    zep_bas_us_rewrite(x);
    const uint16_t *e = zep_bas_us_get_cptr(x);
    EXPECT_EQ(e[0], 0);
    zep_bas_us_concat(x, z);
    zep_bas_us_concat(x, x);
    EXPECT_EQ(x->length, 4u);
    zep_bas_us_reverse(x);
    EXPECT_EQ(content(x), std::u16string(u"\u0102a\u0102a"));
    zep_bas_us_shorten(x, 1);
    EXPECT_EQ(content(x), u"\u0102");
    zep_bas_us_copy(x, y);
    EXPECT_EQ(zep_bas_us_compare(x, y), 0);
    zep_bas_us_delete(x);
    zep_bas_us_delete(y);
    zep_bas_us_delete(z);
    zep_bas_us_delete(nullptr);
}

// Embedded strings: boot and shutdown; the holder deletes on unwinding.
TEST(Bs, BootShutdownAndHolder) {
    test_core c;
    struct owner_rec {
        int x;
        bas_bs s;
    } r;
    // The record r is not initialised, so boot has to set up the string before any other call uses
    // it.
    zep_bas_bs_boot(c, &r.s);
    EXPECT_EQ(r.s.capacity, 16u);
    EXPECT_EQ(r.s.logging, 0);
    EXPECT_EQ(r.s.unpooled, 0);
    zep_bas_bs_puts(&r.s, "a text that is longer than sixteen bytes");
    // Shutdown releases the heap buffer only. The record is part of r and must not go to
    // zep_bas_bs_delete, which also gives up the record.
    zep_bas_bs_shutdown(&r.s);
    EXPECT_EQ(r.s.heap, nullptr);
    EXPECT_EQ(r.s.length, 0u);

    int err = raised(c, [&] {
        bas_bs_holder h(zep_bas_bs_new(c));
        zep_bas_bs_puts(h.get(), "a text that is longer than sixteen bytes");
        zep_bas_bs_set(h.get(), 999, 'x');  // raises; the holder frees (ASan)
    });
    EXPECT_EQ(err, 1922);
}

// ---------------------------------------------------------------------------
// Pools

TEST(Pool, PooledRecordsAreReused) {
    alloc_log log;
    {
        test_core c(nullptr, log_malloc, log_realloc, log_free, &log);
        ASSERT_NE(c.core->bs_pool, nullptr);
        ASSERT_NE(c.core->us_pool, nullptr);
        // Rounds the record size up to a multiple of 8; a size of 61, for example, becomes 64.
        EXPECT_EQ(c.core->bs_pool->item_size, (sizeof(bas_bs) + 7) / 8 * 8);
        bas_bs *a = zep_bas_bs_new(c);
        EXPECT_EQ(a->unpooled, 0);
        zep_bas_bs_delete(a);
        bas_bs *b = zep_bas_bs_new(c);
        EXPECT_EQ(b, a);  // the record came back from the pool
        std::vector<bas_bs *> many;
        // Together with b, 2501 records are in use at once, which forces the pool to add blocks.
        // Creating and deleting them one by one would reuse a single record.
        for (int k = 0; k < 2500; ++k) many.push_back(zep_bas_bs_new(c));
        for (auto *s : many) zep_bas_bs_delete(s);
        zep_bas_bs_delete(b);
        bas_us *u = zep_bas_us_new(c, nullptr, 0);
        EXPECT_EQ(u->unpooled, 0);
        zep_bas_us_delete(u);
        // A missing tag reads as 0, which shows that the records came out of pool blocks and not
        // from single allocations.
        EXPECT_EQ(log.by_tag["zep_bas_bs_new"], 0);
        EXPECT_EQ(log.by_tag["zep_bas_us_new"], 0);
        EXPECT_EQ(log.by_tag["zep_bas_mp_alloc"], 3 + 1 + 2);  // 3 bs blocks, 1 us block, 2 block arrays
    }
    // Checked after the inner scope, because the pools keep their blocks until test_core is
    // destroyed.
    EXPECT_EQ(log.live, 0);  // the core deletion freed every block
}

TEST(Pool, DisablePoolAllocatesEachRecord) {
    alloc_log log;
    {
        test_core c(nullptr, log_malloc, log_realloc, log_free, &log);
        // The pools already exist at this point; the setting is looked at each time a string is
        // created.
        c.core->disablepool = 1;
        bas_bs *a = zep_bas_bs_new(c);
        bas_us *u = zep_bas_us_new(c, nullptr, 0);
        EXPECT_EQ(a->unpooled, 1);
        EXPECT_EQ(u->unpooled, 1);
        EXPECT_EQ(log.by_tag["zep_bas_bs_new"], 1);
        EXPECT_EQ(log.by_tag["zep_bas_us_new"], 1);
        // the setting changes; each string goes back where it came from
        c.core->disablepool = 0;
        bas_bs *pooled = zep_bas_bs_new(c);
        EXPECT_EQ(pooled->unpooled, 0);
        c.core->disablepool = 1;
        // The setting now says no pool, yet this record lies inside a pool block and must return
        // there. The unpooled mark on the string decides, not the current setting.
        zep_bas_bs_delete(pooled);
        c.core->disablepool = 0;
        zep_bas_bs_delete(a);
        zep_bas_us_delete(u);
        // Still 1: the string made while pools were enabled did not allocate a record of its own.
        EXPECT_EQ(log.by_tag["zep_bas_bs_new"], 1);
    }
    EXPECT_EQ(log.live, 0);
}

// ---------------------------------------------------------------------------
// Rings

TEST(Ring, CoreRingLifetime) {
    test_core c;
    bas_bsrb *ring = c.core->ringbuf;
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->n, 10);
    EXPECT_EQ(ring->strings, nullptr);  // made on first use
    // The ring steps forward before it hands out a string, so the first call gives slot 1 and slot
    // 0 comes only after the wrap.
    bas_bs *first = zep_bas_bsrb_next(ring);
    EXPECT_EQ(first, &ring->strings[1]);
    zep_bas_bs_puts(first, "result number one, long enough for the heap");
    std::vector<bas_bs *> results{first};
    for (int k = 2; k <= 10; ++k) {
        bas_bs *s = zep_bas_bsrb_next(ring);
        zep_bas_bs_puts(s, std::to_string(k).c_str());
        results.push_back(s);
        // A result stays valid through the next nine calls, which fill the other slots of the
        // ring.
        EXPECT_EQ(content(first), "result number one, long enough for the heap");
    }
    EXPECT_EQ(results[9], &ring->strings[0]);  // slot 0 comes last
    EXPECT_EQ(zep_bas_bsrb_curr(ring), results[9]);
    bas_bs *eleventh = zep_bas_bsrb_next(ring);
    EXPECT_EQ(eleventh, first);  // the 11th result overwrites the 1st
    EXPECT_EQ(eleventh->length, 0u);
    EXPECT_NE(eleventh->heap, nullptr);  // no factor: the buffer is kept for reuse
    // Only the slot handed out again is emptied; the second result is still intact.
    EXPECT_EQ(content(results[1]), "2");
}

TEST(Ring, OwnRingsBothKinds) {
    test_core c;
    bas_bsrb *r = zep_bas_bsrb_new(c, 2);
    // There is no current string before the first call of next.
    EXPECT_EQ(zep_bas_bsrb_curr(r), nullptr);
    bas_bs *a = zep_bas_bsrb_next(r);
    zep_bas_bs_rewrite2(a, 100, 1.2f);
    zep_bas_bs_puts(a, "x");
    // With two slots this call takes slot 0, and the following one is back at the string a.
    zep_bas_bsrb_next(r);
    bas_bs *again = zep_bas_bsrb_next(r);
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->heap, nullptr);  // a factor was set: back to inline
    zep_bas_bsrb_delete(r);
    zep_bas_bsrb_delete(nullptr);

    bas_usrb *u = zep_bas_usrb_new(c, 3);
    bas_us *s1 = zep_bas_usrb_next(u);
    const uint16_t t[] = {1, 2, 3};
    // 60 units exceed the 16 inline ones, so the slot that gets reused later has a heap buffer.
    for (int k = 0; k < 20; ++k) zep_bas_us_write(s1, t, 3);
    zep_bas_usrb_next(u);
    zep_bas_usrb_next(u);
    EXPECT_EQ(zep_bas_usrb_next(u), s1);
    EXPECT_EQ(s1->length, 0u);
    EXPECT_EQ(zep_bas_usrb_curr(u), s1);
    zep_bas_usrb_delete(u);
    zep_bas_usrb_delete(nullptr);
    // A ring needs at least one slot; a size of 0 raises.
    EXPECT_EQ(raised(c, [&] { zep_bas_bsrb_new(c, 0); }), 1924);
}

// ---------------------------------------------------------------------------
// Random operation sequences against std::string / std::u16string

TEST(Bs, RandomAgainstStdString) {
    test_core c;
    // The fixed seed makes a build repeat the same sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(101);
    for (int pool = 0; pool < 2; ++pool) {
        // The loop variable is the value of disablepool: the first pass uses the pools and the
        // second goes without them.
        c.core->disablepool = pool;
        bas_bs *s = zep_bas_bs_new(c);
        bas_bs *o = zep_bas_bs_new(c);
        std::string ref, oref;
        for (int op = 0; op < 20000; ++op) {
            switch (rng() % 12) {
                case 0:
                case 1: {
                    size_t n = rng() % 40;
                    // About one write in fifty has 20000 to 49999 bytes, enough to cross the
                    // switch from doubling to the 1.2 rule.
                    if (rng() % 50 == 0) n = 20000 + rng() % 30000;
                    std::string piece(n, static_cast<char>('a' + rng() % 26));
                    zep_bas_bs_write(s, piece.data(), n);
                    ref += piece;
                    break;
                }
                case 2: {
                    // Only the low byte of the value is stored, and the cast in the model does the
                    // same. NUL bytes can get into the text this way.
                    int v = static_cast<int>(rng() & 0x7FFFFFFF);
                    zep_bas_bs_putc(s, v);
                    ref += static_cast<char>(v);
                    break;
                }
                case 3:
                    // Doubling has to stop somewhere, or repeated concats would exhaust memory;
                    // the result here stays below 200000 bytes.
                    if (ref.size() < 100000) {
                        zep_bas_bs_concat(s, s);
                        ref += ref;
                    }
                    break;
                case 4: {
                    // Both ends are included but never exceeded: with 4 bytes, pos may be 4 and n
                    // is then 0. The call therefore never raises.
                    size_t pos = rng() % (ref.size() + 1), n = rng() % (ref.size() - pos + 1);
                    if (rng() % 2) {
                        zep_bas_bs_substr(o, s, pos, n);
                        oref = ref.substr(pos, n);
                    } else {
                        zep_bas_bs_substr(s, s, pos, n);
                        ref = ref.substr(pos, n);
                    }
                    break;
                }
                case 5:
                    // The length may lie up to 4 past the end, where shorten must do nothing.
                    zep_bas_bs_shorten(s, rng() % (ref.size() + 5));
                    ref.resize(s->length);
                    break;
                case 6:
                    if (rng() % 4 == 0) {
                        zep_bas_bs_rewrite(s);
                        ref.clear();
                    }
                    break;
                case 7:
                    zep_bas_bs_rewrite2(s, rng() % 40000, rng() % 2 ? 0.0f : 1.1f);
                    ref.clear();
                    break;
                case 8:
                    // The model has no counterpart, since shrinking changes the capacity and not
                    // the text.
                    zep_bas_bs_shrink(s);
                    break;
                case 9:
                    zep_bas_bs_reverse(s);
                    std::reverse(ref.begin(), ref.end());
                    break;
                case 10:
                    zep_bas_bs_copy(o, s);
                    oref = ref;
                    break;
                default:
                    // An empty string has no valid index, and the remainder by a size of 0 would
                    // be undefined.
                    if (!ref.empty()) {
                        size_t i = rng() % ref.size();
                        zep_bas_bs_set(s, i, 'A');
                        ref[i] = 'A';
                    }
            }
            ASSERT_EQ(s->length, ref.size());
            // Equality is allowed, because shrink leaves the capacity equal to the length and the
            // NUL room outside it.
            ASSERT_TRUE(s->capacity >= s->length);
            if (s->heap == nullptr) {
                ASSERT_EQ(s->capacity, 16u);
            }
            // Comparing whole texts is slow at these sizes, so it happens on every 16th step;
            // lengths are checked on each one.
            if (op % 16 == 0) {
                ASSERT_EQ(content(s), ref);
                ASSERT_EQ(content(o), oref);
                const char *p = zep_bas_bs_get_cptr(s);  // writes the NUL (ASan checks room)
                // strlen may stop early at a NUL byte inside the text, so it can only be bounded
                // by the length.
                ASSERT_EQ(std::strlen(p) <= ref.size(), true);
            }
        }
        zep_bas_bs_delete(s);
        zep_bas_bs_delete(o);
    }
}

// The same scheme for 16-bit units, with a single string as both source and target of concat and
// substr.
TEST(Us, RandomAgainstU16String) {
    test_core c;
    std::mt19937 rng(202);
    bas_us *s = zep_bas_us_new(c, nullptr, 0);
    std::u16string ref;
    for (int op = 0; op < 20000; ++op) {
        switch (rng() % 8) {
            case 0:
            case 1: {
                size_t n = rng() % 40;
                if (rng() % 60 == 0) n = 20000 + rng() % 20000;
                std::u16string piece(n, static_cast<char16_t>(0x400 + rng() % 200));
                zep_bas_us_write(s, reinterpret_cast<const uint16_t *>(piece.data()), n);
                ref += piece;
                break;
            }
            case 2: {
                // Takes the low 16 bits, so zero and lone surrogates occur too; the string treats
                // units as plain numbers.
                auto u = static_cast<char16_t>(rng());
                zep_bas_us_putc(s, u);
                ref += u;
                break;
            }
            case 3:
                if (ref.size() < 60000) {
                    zep_bas_us_concat(s, s);
                    ref += ref;
                }
                break;
            case 4: {
                size_t pos = rng() % (ref.size() + 1), n = rng() % (ref.size() - pos + 1);
                zep_bas_us_substr(s, s, pos, n);
                ref = ref.substr(pos, n);
                break;
            }
            case 5:
                if (rng() % 4 == 0) {
                    zep_bas_us_rewrite2(s, rng() % 40000, rng() % 2 ? 0.0f : 1.2f);
                    ref.clear();
                }
                break;
            case 6:
                zep_bas_us_reverse(s);
                std::reverse(ref.begin(), ref.end());
                break;
            default:
                zep_bas_us_shorten(s, rng() % (ref.size() + 3));
                ref.resize(s->length);
        }
        ASSERT_EQ(s->length, ref.size());
        if (op % 16 == 0) {
            ASSERT_EQ(content(s), ref);
        }
    }
    zep_bas_us_delete(s);
}

}  // namespace
