// Small utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/bas_util.h"
#include "tests/support/zep_test.h"

namespace {


TEST(Util, BitArrays) {
    test_core c;
    // Sixteen bits take two bytes, so a[0] and a[1] are the whole array and line up with the byte
    // checks below.
    unsigned char *a = zep_bas_bitarr_new(c, 16);
    // Bit 9 lies in byte 9 / 8 = 1. This form counts from the least significant bit, so the mask
    // is 1 << (9 % 8) = 0x02.
    zep_bas_setbit(a, 9);
    EXPECT_EQ(a[1], 0x02);
    EXPECT_EQ(zep_bas_getbit(a, 9), 1);
    zep_bas_delbit(a, 9);
    EXPECT_EQ(a[1], 0);
    // The l2r form counts from the most significant bit of the byte: 0x80 >> (9 % 8) = 0x40. The
    // two forms must not be mixed on one array, as they put the same index in different places.
    zep_bas_setbit_l2r(a, 9);
    EXPECT_EQ(a[1], 0x40);
    zep_bas_purge_bitarr(a, 16);
    EXPECT_EQ(a[0] | a[1], 0);

    zep_bas_free(c, a);

    unsigned char *x = zep_bas_bitarr_new(c, 256);
    unsigned char *y = zep_bas_bitarr_new(c, 256);
    // Each character of the text sets the bit of its own code. 128 is the exclusive upper limit
    // for codes and the final argument is the character width in bytes.
    zep_bas_setbit_text(x, "AB", 2, 128, 1);
    EXPECT_EQ(zep_bas_getbit(x, 'A'), 1);
    EXPECT_EQ(zep_bas_getbit(x, 'C'), 0);
    const uint16_t u2[2] = {3, 200};
    // The length counts bytes and not characters: two 16-bit units make 4.
    zep_bas_setbit_text(y, u2, 4, 128, 2);
    EXPECT_EQ(zep_bas_getbit(y, 3), 1);
    EXPECT_EQ(zep_bas_getbit(y, 200), 0);  // not below the limit
    // With 'A' now in both arrays and 'B' only in x, the intersection must keep the first and
    // clear the second. Bit 3 is set in y alone, so it reaches x only through the OR that follows.
    zep_bas_setbit(y, 'A');
    zep_bas_and_bitarrs(x, y, 256);
    EXPECT_EQ(zep_bas_getbit(x, 'A'), 1);
    EXPECT_EQ(zep_bas_getbit(x, 'B'), 0);
    zep_bas_or_bitarrs(x, y, 256);
    EXPECT_EQ(zep_bas_getbit(x, 3), 1);
    zep_bas_or_bitarrs(x, y, 0);  // n below 1 does nothing
    zep_bas_free(c, x);
    zep_bas_free(c, y);
}

TEST(Util, ByteOrder) {
    const unsigned char b3[] = {1, 2, 3};
    EXPECT_EQ(zep_bas_get_be_ulong3(b3), 0x010203u);
    EXPECT_EQ(zep_bas_get_le_ulong3(b3), 0x030201u);
    // The same two bytes read as 0xFFFE in big-endian order, which is -2 as a signed 16-bit value,
    // and as 0xFEFF in little-endian order.
    const unsigned char fffe[] = {0xFF, 0xFE};
    EXPECT_EQ(zep_bas_get_be_short(fffe), -2);
    EXPECT_EQ(zep_bas_get_be_ushort(fffe), 0xFFFE);
    EXPECT_EQ(zep_bas_get_le_short(fffe), static_cast<int16_t>(0xFEFF));
    // The 0x80 byte tests the sign. Read big-endian it lands in bit 31 and makes the signed result
    // negative; read little-endian it is the lowest byte, and 0x01000080 stays positive.
    const unsigned char b4[] = {0x80, 0, 0, 1};
    EXPECT_EQ(zep_bas_get_be_ulong(b4), 0x80000001u);
    EXPECT_EQ(zep_bas_get_be_long(b4), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(zep_bas_get_le_ulong(b4), 0x01000080u);
    EXPECT_EQ(zep_bas_get_le_long(b4), 0x01000080);
    EXPECT_EQ(zep_bas_get_le_ushort(b4), 0x0080);
    EXPECT_EQ(zep_bas_htonl(0x01020304u), 0x04030201u);
}

TEST(Util, MemPoolLifoAndBlocks) {
    test_core c;
    bas_mempool *p = zep_bas_mp_new(c, 13);
    // The 13 bytes asked for are rounded up to 16, which is the distance between neighbouring
    // items in the pointer checks below.
    EXPECT_EQ(p->item_size, 16u);
    EXPECT_EQ(p->items_per_block, 1000u);
    std::vector<void *> items;
    // At 1000 items a block, 2500 allocations fill two blocks and half of a third, hence the block
    // count of 3.
    for (int k = 0; k < 2500; ++k) {
        void *it = zep_bas_mp_alloc(p);
        std::memset(it, 0xAB, 13);
        items.push_back(it);
    }
    EXPECT_EQ(p->block_count, 3u);
    // the last item of a block heads the free list, the first one ends it
    EXPECT_EQ(static_cast<char *>(items[0]) - static_cast<char *>(items[1]), 16);
    // Addresses fall by 16 from one allocation to the next, so the thousandth item lies 999 steps
    // below the first and the whole block is contiguous.
    EXPECT_EQ(static_cast<char *>(items[0]) - static_cast<char *>(items[999]), 999 * 16);
    void *last = items.back();
    // These two calls fix the order expected below: items[7] goes back first and last second, so
    // last has to come out again before items[7].
    zep_bas_mp_free(p, items[7]);
    zep_bas_mp_free(p, last);
    EXPECT_EQ(zep_bas_mp_alloc(p), last);  // last freed, first reused
    EXPECT_EQ(zep_bas_mp_alloc(p), items[7]);
    zep_bas_mp_delete(p);
    zep_bas_mp_delete(nullptr);
}

TEST(Util, NameTree) {
    test_core c;
    bas_treebranch *root = zep_bas_init_tree(c);
    EXPECT_STREQ(zep_bas_get_name_treebranch(root), "__tree__root__");
    int err = -1;
    char *name = nullptr;
    // A path creates only its final component. Branch "a" does not exist yet, so the call returns
    // null, sets error 1 and hands back the name of the missing parent.
    EXPECT_EQ(zep_bas_create_treebranch(c, root, "a.b", nullptr, 0, 0, &err, &name), nullptr);
    EXPECT_EQ(err, 1);
    EXPECT_STREQ(name, "a");
    void *data = zep_bas_malloc_impl(c, 8, "test");
    // Eight bytes cover the seven digits and their NUL, which lets the copy made further down be
    // compared as a C string.
    std::memcpy(data, "1234567", 8);
    bas_treebranch *a = zep_bas_create_treebranch(c, root, "a", data, 8, 0, &err, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err, 0);
    // A second "a" below the same parent is a duplicate: error 2, with the clashing name handed
    // back.
    EXPECT_EQ(zep_bas_create_treebranch(c, root, "a", nullptr, 0, 0, &err, &name), nullptr);
    EXPECT_EQ(err, 2);
    EXPECT_STREQ(name, "a");
    ASSERT_NE(zep_bas_create_treebranch(c, root, "c", nullptr, 0, BAS_TREE_LEAF, &err, nullptr),
              nullptr);
    // Branch "c" was created with BAS_TREE_LEAF and may have no kids, so the path fails with error
    // 3 although its parent exists.
    EXPECT_EQ(zep_bas_create_treebranch(c, root, "c.d", nullptr, 0, 0, &err, &name), nullptr);
    EXPECT_EQ(err, 3);
    // copy of the parent's data
    void *d2 = zep_bas_malloc_impl(c, 8, "test");
    // The block d2 is passed in without any content. BAS_TREE_COPYDATA fills its 8 bytes from the
    // data of the parent "a", which is why the digits show up in it.
    bas_treebranch *ab = zep_bas_create_treebranch(c, root, "a.b", d2, 8, BAS_TREE_COPYDATA, &err, nullptr);
    ASSERT_NE(ab, nullptr);
    EXPECT_STREQ(static_cast<char *>(zep_bas_get_data_treebranch(ab)), "1234567");
    EXPECT_EQ(zep_bas_get_parent_treebranch(ab), a);
    // more than five kids: the kid array doubles
    char path[16];
    // The branch "b" is already there, so twelve more make the 13 counted below. An array that
    // starts at five and doubles has to grow twice for that, to 10 and then to 20.
    for (int k = 0; k < 12; ++k) {
        std::snprintf(path, sizeof path, "a.k%d", k);
        ASSERT_NE(zep_bas_create_treebranch(c, root, path, nullptr, 0, 0, &err, nullptr), nullptr);
    }
    int count = 0;
    zep_bas_get_kids_treebranch(a, &count);
    EXPECT_EQ(count, 13);
    // a UTF-8 byte-order mark on the path is kept on the new name, skipped in lookups
    bas_treebranch *bom =
        zep_bas_create_treebranch(c, root, "\xEF\xBB\xBF" "a.bom", nullptr, 0, 0, &err, nullptr);
    ASSERT_NE(bom, nullptr);
    EXPECT_STREQ(zep_bas_get_name_treebranch(bom), "\xEF\xBB\xBF" "bom");
    // The existing branch carries the mark in its name and this path does not. They still collide,
    // which shows that the mark plays no part in the comparison.
    EXPECT_EQ(zep_bas_create_treebranch(c, root, "a.bom", nullptr, 0, 0, &err, nullptr), nullptr);
    EXPECT_EQ(err, 2);
    // Deactivating appends a dot to the name. A dot separates path components, so no lookup can
    // match "b." any more and "a.b" is free to be created again while the old branch stays in the
    // tree.
    zep_bas_deactivate_name_treebranch(c, ab);
    EXPECT_STREQ(zep_bas_get_name_treebranch(ab), "b.");
    ASSERT_NE(zep_bas_create_treebranch(c, root, "a.b", nullptr, 0, 0, &err, nullptr), nullptr);
    zep_bas_cleanup_treebranch(c, root);
}

TEST(Util, Searches) {
    const char *names[] = {"Annot", "Font", "Page", "XObject"};
    // A hit gives the zero-based position, so 0 is a valid result and callers have to test for -1.
    // An unknown name and an empty table both give -1.
    EXPECT_EQ(zep_bas_name2idx(names, 4, "Page"), 2);
    EXPECT_EQ(zep_bas_name2idx(names, 4, "Annot"), 0);
    EXPECT_EQ(zep_bas_name2idx(names, 4, "Zzz"), -1);
    EXPECT_EQ(zep_bas_name2idx(names, 0, "Page"), -1);
    int arr[] = {5, 7, 9};
    // The count is passed by address, as in the POSIX lfind.
    size_t n = 3;
    int key = 7;
    // Only a zero result matters to this search. The plain subtraction is fine for such small
    // values, but could overflow for large ones of opposite sign.
    auto cmp = [](const void *a, const void *b) {
        return *static_cast<const int *>(a) - *static_cast<const int *>(b);
    };
    EXPECT_EQ(zep_bas_lfind(&key, arr, &n, sizeof(int), cmp), &arr[1]);
    key = 8;
    EXPECT_EQ(zep_bas_lfind(&key, arr, &n, sizeof(int), cmp), nullptr);
}

// ---------------------------------------------------------------------------
// The core's quicksort

int cmp_int(const void *a, const void *b) {
    // Comparing instead of subtracting keeps the sign right where a difference would overflow, as
    // with INT_MIN and 1. Only the first int behind each pointer is read, so the function also
    // serves structures that begin with their int key.
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}

TEST(Util, QsortAgreesWithStdSort) {
    // A fixed seed makes each run sort the same arrays, so the round number in the failure message
    // is enough to reproduce a case.
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        size_t n = rng() % 300;
        // Every third round draws from at most five different values, which gives long runs of
        // equal elements; the other rounds are mostly distinct. The added 1 keeps the modulus
        // below from being zero.
        int range = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 5 : 100000));
        std::vector<int> v(n);
        for (auto &x : v) x = static_cast<int>(rng() % static_cast<unsigned>(range));
        // Rounds 1, 8, 15 and so on start in ascending order, and rounds 2, 9, 16 in descending
        // order, which sorting through reverse iterators yields. Both are classic bad cases for a
        // quicksort's choice of pivot.
        if (round % 7 == 1) std::sort(v.begin(), v.end());
        if (round % 7 == 2) std::sort(v.rbegin(), v.rend());
        std::vector<int> expect = v;
        std::sort(expect.begin(), expect.end());
        zep_bas_qsort(v.data(), v.size(), sizeof(int), cmp_int);
        ASSERT_EQ(v, expect) << "round " << round;
    }
}

TEST(Util, QsortEdgeCases) {
    std::vector<int> same(1000, 4);
    zep_bas_qsort(same.data(), same.size(), sizeof(int), cmp_int);
    EXPECT_EQ(same, std::vector<int>(1000, 4));

    // A static variable can be used in the lambda without a capture, and only a lambda without
    // captures converts to the plain function pointer that the sort takes.
    static int calls;
    auto counting = [](const void *a, const void *b) {
        ++calls;
        return cmp_int(a, b);
    };
    int two[2] = {2, 1};
    calls = 0;
    zep_bas_qsort(two, 2, sizeof(int), counting);
    EXPECT_EQ(two[0], 1);
    // Two elements need exactly one comparison; any second call would be wasted work.
    EXPECT_EQ(calls, 1);
    int ok[2] = {1, 2};
    zep_bas_qsort(ok, 2, sizeof(int), counting);
    EXPECT_EQ(ok[1], 2);
    // With one element or none there is nothing to compare, so the counter must stay at zero. The
    // second call also shows that a null array is accepted when the count is 0.
    calls = 0;
    zep_bas_qsort(ok, 1, sizeof(int), counting);
    zep_bas_qsort(nullptr, 0, sizeof(int), counting);
    EXPECT_EQ(calls, 0);
}

struct big {
    // The key has to stay the first member, because cmp_int reads an int at the start of the
    // element. With the payload, one element measures 5000 bytes.
    int key;
    char payload[4996];
};

TEST(Util, QsortLargeElementsMoveWhole) {
    std::mt19937 rng(7);
    std::vector<big> v(60);
    for (auto &b : v) {
        b.key = static_cast<int>(rng() % 1000);
        // The payload repeats the low seven bits of the key, for example 200 & 0x7F = 72, so an
        // element put together from parts of two others shows up afterwards. Values up to 127 are
        // the same whether char is signed or not.
        std::memset(b.payload, b.key & 0x7F, sizeof b.payload);
    }
    zep_bas_qsort(v.data(), v.size(), sizeof(big), cmp_int);
    for (size_t k = 0; k < v.size(); ++k) {
        if (k) {
            ASSERT_LE(v[k - 1].key, v[k].key);
        }
        for (char ch : v[k].payload) ASSERT_EQ(ch, static_cast<char>(v[k].key & 0x7F));
    }
}

// A comparison that is no order at all; it checks that it is only ever given
// elements of the array.
struct broken_state {
    // The array's bytes form the half-open range from lo up to, but not including, hi.
    const char *lo, *hi;
    size_t size;
    int bad = 0;
    int mode = 0;
    std::mt19937 rng{99};
    long calls = 0;
} *bs_state;

int broken_cmp(const void *a, const void *b) {
    // The comparison function has no user argument, so its state travels through the global
    // pointer. It must point to a live object before each sort starts.
    broken_state &s = *bs_state;
    ++s.calls;
    for (const void *p : {a, b}) {
        auto *q = static_cast<const char *>(p);
        // Both operands are checked for lying in the range and on an element boundary: with size
        // 8, offset 16 is accepted and offset 12 counted as bad.
        if (q < s.lo || q >= s.hi || (q - s.lo) % static_cast<ptrdiff_t>(s.size) != 0) ++s.bad;
    }
    switch (s.mode) {
        case 0: return -1;  // everything is smaller than everything
        case 1: return 1;
        // The results are -1, 0 or 1 at random, so the same pair can compare differently each
        // time. The cast comes before the subtraction because 0 - 1 would wrap around in unsigned
        // arithmetic.
        case 2: return static_cast<int>(s.rng() % 3) - 1;
        // Each comparison with a NaN is false, so a NaN counts as equal to everything: 1 equals
        // NaN and NaN equals 2, yet 1 is less than 2. Such a relation is not transitive.
        default: {  // doubles with NaNs, compared the naive way
            double x, y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            return x < y ? -1 : x > y ? 1 : 0;
        }
    }
}

TEST(Util, QsortBrokenComparatorStaysInRange) {
    for (int mode = 0; mode < 4; ++mode) {
        for (size_t n : {3u, 4u, 5u, 17u, 100u, 1000u, 5000u}) {
            // exact-size heap block: ASan sees any read beyond it
            auto *arr = new double[n];
            // Seeding from the size and the mode gives every combination its own, repeatable data.
            std::mt19937 rng(static_cast<unsigned>(n * 31 + mode));
            for (size_t k = 0; k < n; ++k)
                arr[k] = (rng() % 4 == 0) ? std::numeric_limits<double>::quiet_NaN()
                                          : static_cast<double>(rng() % 50);
            // A new object for each run starts with zeroed counters and a fresh generator. It
            // lives until the end of the loop body and so outlasts the sort that reaches it
            // through bs_state.
            broken_state st;
            st.lo = reinterpret_cast<char *>(arr);
            st.hi = st.lo + n * sizeof(double);
            st.size = sizeof(double);
            st.mode = mode;
            bs_state = &st;
            zep_bas_qsort(arr, n, sizeof(double), broken_cmp);
            EXPECT_EQ(st.bad, 0) << "mode " << mode << " n " << n;
            // the sort terminates within a quadratic bound at worst
            EXPECT_LE(st.calls, static_cast<long>(2 * n * n + 10));
            delete[] arr;
        }
    }
}

struct rec {
    int key;
    // The starting position of the record. Among equal keys it has to rise after the sort, which
    // is how a lost order is noticed.
    int seq;
};

int cmp_rec_sc(const void *a, const void *b, void *ud) {
    // The user pointer is dereferenced on every call, so null may only be passed where the sort
    // never gets as far as comparing.
    ++*static_cast<int *>(ud);
    return static_cast<const rec *>(a)->key - static_cast<const rec *>(b)->key;
}

TEST(Util, QsortStable) {
    test_core c;
    std::string msg;
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        size_t n = rng() % 500;
        std::vector<rec> v(n);
        // Up to 499 records share only seven keys, so most of them are ties and the order of the
        // ties is really put to the test.
        for (size_t k = 0; k < n; ++k) v[k] = rec{static_cast<int>(rng() % 7), static_cast<int>(k)};
        std::vector<rec> expect = v;
        std::stable_sort(expect.begin(), expect.end(),
                         [](const rec &a, const rec &b) { return a.key < b.key; });
        int calls = 0;
        zep_bas_qsort_sc(c, v.data(), v.size(), sizeof(rec), cmp_rec_sc, &calls);
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(v[k].key, expect[k].key);
            ASSERT_EQ(v[k].seq, expect[k].seq);
        }
    }
    // Elements of 2001 bytes are refused with error 1926. This has to happen before the first
    // comparison, since the user pointer in the call is null.
    std::vector<char> huge(2 * 2001);
    EXPECT_EQ(raised(c, [&] {
                  zep_bas_qsort_sc(c, huge.data(), 2, 2001, cmp_rec_sc, nullptr);
              }, &msg),
              1926);
    EXPECT_NE(msg.find("'kq_util', line 5442"), std::string::npos) << msg;
}

TEST(Util, RandomGenerator) {
    test_core c;
    EXPECT_EQ(c.core->seed, 1u);
    EXPECT_FALSE(zep_bas_rand_initialized(c));
    // Seed 1 is also the value a new core starts with, so seeding with it leaves the generator
    // looking uninitialized. Any test of the flag needs another seed, such as 42.
    zep_bas_srand(c, 1);
    EXPECT_FALSE(zep_bas_rand_initialized(c));
    zep_bas_srand(c, 42);
    EXPECT_TRUE(zep_bas_rand_initialized(c));
    // reference: the documented formula on the low 32 bits
    uint32_t s = 42;
    // Every number uses up three steps of the linear congruential generator, and only the last
    // state is carried over to the next number.
    for (int k = 0; k < 100; ++k) {
        uint32_t s1 = s * 1103515245u + 12345u;
        uint32_t s2 = s1 * 1103515245u + 12345u;
        uint32_t s3 = s2 * 1103515245u + 12345u;
        s = s3;
        // The 32 result bits come from three places: bits 16 and 17 of s1 become the top two, bits
        // 16 to 30 of s2 the next 15, and bits 16 to 30 of s3 the lowest 15.
        uint32_t expect =
            ((((s2 >> 16) & 0x7FFF) | ((s1 >> 1) & 0x18000)) << 15) | ((s3 >> 16) & 0x7FFF);
        ASSERT_EQ(zep_bas_rand(c), expect);
    }
}

int fail_calls;
// This handler returns instead of raising an error, so the checking functions carry on after a
// failure and their result of 0 can be seen. The count shows that the handler ran once for each
// failure.
void count_fail(bas_core *, const char *, void *) { ++fail_calls; }

TEST(Util, CheckedArithmetic) {
    test_core c;
    std::string msg;
    fail_calls = 0;
    // The first sum is exactly UINT32_MAX and the second one more, so the two lines enclose the
    // limit.
    EXPECT_TRUE(zep_bas_add_ok_uint(1, UINT32_MAX - 1));
    EXPECT_FALSE(zep_bas_add_ok_uint(2, UINT32_MAX - 1));
    EXPECT_EQ(zep_bas_check_add_ok_uint(c, 3, 4, "x", count_fail, nullptr), 7u);
    EXPECT_EQ(zep_bas_check_add_ok_uint(c, UINT32_MAX, 1, "x", count_fail, nullptr), 0u);
    EXPECT_EQ(fail_calls, 1);
    // SIZE_MAX is odd, so halving and doubling it gives SIZE_MAX - 1, which fits. Adding one to
    // the half makes the product 2 to the power of the word width, which does not.
    EXPECT_TRUE(zep_bas_mult_ok_size_t(SIZE_MAX / 2, 2));
    EXPECT_FALSE(zep_bas_mult_ok_size_t(SIZE_MAX / 2 + 1, 2));
    EXPECT_EQ(zep_bas_check_mult_ok_size_t(c, SIZE_MAX / 2 + 1, 2, "x", count_fail, nullptr), 0u);
    EXPECT_EQ(fail_calls, 2);
    // 65536 x 65535 is 4,294,901,760 and fits 32 bits; 65536 x 65536 is 2 to the 32nd and is the
    // first such product that does not.
    EXPECT_TRUE(zep_bas_mult_ok_uint(65536, 65535));
    EXPECT_FALSE(zep_bas_mult_ok_uint(65536, 65536));
    EXPECT_TRUE(zep_bas_product_mod_char_bit_zero(2, 4));
    EXPECT_FALSE(zep_bas_product_mod_char_bit_zero(2, 2));
    EXPECT_TRUE(zep_bas_product_mod_char_bit_zero(0, 3));
    // Bits become whole bytes by rounding down: 3 x 5 = 15 gives 1. The product 48 gives 6 in
    // either order of its factors. The round_up form below turns 15 into 2 but leaves 24 at
    // exactly 3.
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit(c, 3, 5, "x", count_fail, nullptr), 1u);
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit(c, 16, 3, "x", count_fail, nullptr), 6u);
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit(c, 3, 16, "x", count_fail, nullptr), 6u);
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit_round_up(c, 3, 5, "x", count_fail, nullptr), 2u);
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit_round_up(c, 8, 3, "x", count_fail, nullptr), 3u);
    // a x b wraps around, a x b / 8 would not: still counted as wraparound
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit(c, SIZE_MAX / 3, 5, "x", count_fail, nullptr), 0u);
    EXPECT_EQ(fail_calls, 3);
    // 8 x (SIZE_MAX / 8) ok, dividing first; the width of a huge image row
    EXPECT_EQ(zep_bas_mult_and_div_by_char_bit(c, 8, SIZE_MAX / 8, "x", count_fail, nullptr),
              SIZE_MAX / 8);
    EXPECT_EQ(zep_bas_uipow(3, 4), 81u);
    EXPECT_EQ(zep_bas_uipow(2, 31), 0x80000000u);
    EXPECT_EQ(zep_bas_uipow(7, 0), 1u);
    EXPECT_EQ(zep_bas_clamp_uint(5, 7, 9), 7u);
    EXPECT_EQ(zep_bas_clamp_uint(10, 7, 9), 9u);
    EXPECT_DOUBLE_EQ(zep_bas_clamp_scalar(-1.5, 0, 1), 0.0);
    EXPECT_DOUBLE_EQ(zep_bas_a_plus_b_times_c(1, 2, 3), 7.0);
    // the raising form used for the library's own allocations
    EXPECT_EQ(raised(c, [&] { zep_bas_size_mul(c, SIZE_MAX / 2, 3, "fn_under_test"); }, &msg), 1924);
    EXPECT_NE(msg.find("fn_under_test"), std::string::npos);
    EXPECT_EQ(raised(c, [&] { zep_bas_size_add(c, SIZE_MAX, 1, "fn_under_test"); }), 1924);
}

TEST(Util, BitReader) {
    bas_bitstream bs;
    const unsigned char one[1] = {0xA5};
    // 536870912 bytes are 2 to the 32nd bits, one more than a 32-bit bit count can hold. The
    // buffer really has one byte, so the size must be refused before any of it is read.
    EXPECT_EQ(zep_bas_bitstream_init(&bs, one, 536870912u), 0);
    ASSERT_EQ(zep_bas_bitstream_init(&bs, one, 1), 1);
    uint32_t v = 0;
    EXPECT_EQ(zep_bas_bitstream_get_bits(&bs, 9, &v), 0);
    EXPECT_EQ(zep_bas_bitstream_skip_bits(&bs, 8), 0);
    // All eight bits can still be read, which shows that neither of the two refused calls moved
    // the position.
    EXPECT_EQ(zep_bas_bitstream_get_bits(&bs, 8, &v), 1);
    EXPECT_EQ(v, 0xA5u);
    zep_bas_bitstream_rewind(&bs);
    EXPECT_EQ(zep_bas_bitstream_get_bits(&bs, 0, &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(zep_bas_bitstream_get_bits(&bs, 3, &v), 1);
    EXPECT_EQ(v, 5u);  // 101
    EXPECT_EQ(zep_bas_bitstream_get_bits(&bs, 5, &v), 1);
    EXPECT_EQ(v, 5u);  // 00101
    EXPECT_EQ(zep_bas_bitstream_get_bits(&bs, 1, &v), 0);

    // against a bit-by-bit reference over random data and widths
    std::mt19937 rng(5);
    std::vector<unsigned char> data(64);
    for (auto &b : data) b = static_cast<unsigned char>(rng());
    ASSERT_EQ(zep_bas_bitstream_init(&bs, data.data(), data.size()), 1);
    uint32_t pos = 0;
    while (true) {
        // Widths run from 0 to 33, so that a zero-width read and one beyond the 32-bit limit both
        // occur.
        uint32_t n = rng() % 34;
        uint32_t got = 0;
        int ok = zep_bas_bitstream_get_bits(&bs, n, &got);
        if (n > 32 || pos + n > 512) {
            ASSERT_EQ(ok, 0);
            // A width of 33 is refused for its size alone, and as 33 % 33 is 0 the loop then goes
            // on. A width of up to 32 gets here only when the 512 bits cannot satisfy it, and that
            // ends the loop.
            if (pos + (n % 33) > 512) break;
            continue;
        }
        ASSERT_EQ(ok, 1);
        uint32_t expect = 0;
        // The reference takes the most significant bit of each byte first: bit 10 is byte 1
        // shifted right by 7 - 2 = 5.
        for (uint32_t k = 0; k < n; ++k)
            expect = (expect << 1) | ((data[(pos + k) / 8] >> (7 - (pos + k) % 8)) & 1);
        ASSERT_EQ(got, expect) << pos << " " << n;
        pos += n;
    }
    EXPECT_EQ(zep_bas_bitstream_init(&bs, data.data(), 4), 1);
    // Of the 32 bits one is left. Skipping two is refused and must leave the position alone, or
    // the skip of one that follows would fail as well.
    EXPECT_EQ(zep_bas_bitstream_skip_bits(&bs, 31), 1);
    EXPECT_EQ(zep_bas_bitstream_skip_bits(&bs, 2), 0);
    EXPECT_EQ(zep_bas_bitstream_skip_bits(&bs, 1), 1);
}

TEST(Util, BindingFlags) {
    test_core c;
    EXPECT_FALSE(zep_bas_is_restricted_unicode_binding(c));
    c.core->binding = zep_bas_strdup(c, "Python", "test");
    c.core->unicaplang = 1;
    EXPECT_TRUE(zep_bas_is_restricted_unicode_binding(c));
    // The old string has to be freed before the field is overwritten, as nothing else in this test
    // points to it.
    zep_bas_free(c, c.core->binding);
    c.core->binding = zep_bas_strdup(c, "C++ 11", "test");
    // The flag unicaplang is still 1 here, so the name of the binding alone turns the result
    // around.
    EXPECT_FALSE(zep_bas_is_restricted_unicode_binding(c));
    int pair[2] = {0, 1};
    zep_bas_unicaplang_set(c, pair);
    int got[2];
    zep_bas_unicaplang_get(c, got);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 1);
    // The option passes through unchanged as long as hastobepos is 0; once that is set, 4 comes
    // back as 5.
    EXPECT_EQ(zep_bas_get_handle_option(c, 4), 4);
    c.core->hastobepos = 1;
    EXPECT_EQ(zep_bas_hastobepos(c), 1);
    EXPECT_EQ(zep_bas_get_handle_option(c, 4), 5);
    EXPECT_EQ(zep_bas_smokerun(c), 0);
}

}  // namespace
