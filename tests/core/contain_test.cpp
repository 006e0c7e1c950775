// Vectors, bit vectors, handle vectors, ordered sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/bas_contain.h"
#include "tests/support/zep_test.h"

namespace {


// ===========================================================================
// Vector

// An item that records the callbacks made on it.
struct item {
    // A new item holds -1 here once item_reclaim has run. The tests otherwise store numbers from 0
    // up, so -1 marks a slot that nobody has written yet.
    int64_t value;
    int64_t tag;  // 777 after reclaim
    char pad[8];
};

// The callbacks are plain functions, so they report through these globals. The globals outlive a
// test: clear them just before the step under test, or earlier calls are counted too.
std::vector<int64_t> released;  // values of released items, in call order
std::vector<const void *> reclaimed;
void *release_ctx;

void item_reclaim(void *p) {
    auto *it = static_cast<item *>(p);
    it->value = -1;
    it->tag = 777;
    reclaimed.push_back(p);
}
void item_release(void *ctx, void *p) {
    release_ctx = ctx;
    released.push_back(static_cast<item *>(p)->value);
}
// The values are compared, not subtracted, because the difference of two int64_t values may not
// fit in the int result. The second branch gives 1 for x > y and 0 for equal values.
int item_cmp(const void *a, const void *b) {
    int64_t x = static_cast<const item *>(a)->value, y = static_cast<const item *>(b)->value;
    return x < y ? -1 : x > y;
}

const bas_ced item_ced = {sizeof(item), item_reclaim, item_release, item_cmp};

// The result is a reference into the vector's own memory, so at(v, i).value = x changes the stored
// item.
item &at(bas_vtr *v, int i) { return zep_bas_vtr_at(v, item, i); }

TEST(Vtr, InitialSizeAndIndexError) {
    test_core c;
    std::string msg;
    reclaimed.clear();
    bas_vtr_parms p;
    zep_bas_vtr_dflt_parms(&p);
    EXPECT_EQ(p.init_size, 0);
    EXPECT_EQ(p.chunk_size, 100);
    EXPECT_EQ(p.ctab_incr, 10);
    p.init_size = 3;
    bas_vtr *v = zep_bas_vtr_new(c, &item_ced, nullptr, &p);
    EXPECT_EQ(zep_bas_vtr_size(v), 3);
    // The three initial items must have gone through the reclaim callback during construction,
    // which is why the list was cleared before the call.
    EXPECT_EQ(reclaimed.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(at(v, i).tag, 777);
    // With size 3 the legal indexes are 0 to 2, so 3 is the first one refused. The lambda delays
    // the call until raised can catch the error code.
    EXPECT_EQ(raised(c, [&] { zep_bas_detail::vtr_at(v, 3); }, &msg), 1922);
    EXPECT_EQ(msg, "Illegal array index 3 in function zep_bas__vtr_at");
    EXPECT_EQ(raised(c, [&] { zep_bas_detail::vtr_at(v, -1); }), 1922);
    // A null context argument at construction makes the core the context.
    EXPECT_EQ(v->context, static_cast<void *>(c.core));
    zep_bas_vtr_delete(v);
}

TEST(Vtr, PushKeepsAddresses) {
    test_core c;
    bas_vtr *v = zep_bas_vtr_new(c, &bas_int_ced, nullptr, nullptr);
    int *first = &zep_bas_vtr_push(v, int);
    *first = 42;
    std::vector<int *> addrs{first};
    // With the push above this makes 101 items. At the default 100 items per chunk, item 100 is
    // the first one in chunk 1, while the chunk table keeps its first 10 entries.
    for (int i = 1; i < 101; ++i) {
        int *p = &zep_bas_vtr_push(v, int);
        *p = i;
        addrs.push_back(p);
    }
    EXPECT_EQ(v->ctab_size, 10);
    EXPECT_NE(v->ctab[1], nullptr);
    EXPECT_EQ(*first, 42);
    EXPECT_EQ(&zep_bas_vtr_at(v, int, 0), first);
    // grow well past the chunk table's first growth
    for (int i = 101; i < 5000; ++i) addrs.push_back(&(zep_bas_vtr_push(v, int) = i));
    // 5000 items need 50 chunks, so the table of 10 entries has grown several times by now.
    // Neither the addresses nor the values may have changed; item 0 still holds 42 and not its
    // index.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(&zep_bas_vtr_at(v, int, i), addrs[i]);
        ASSERT_EQ(*addrs[i], i == 0 ? 42 : i);
    }
    EXPECT_EQ(&zep_bas_vtr_top(v, int), addrs.back());
    zep_bas_vtr_delete(v);
}

TEST(Vtr, ResizeReleasesFromTheEnd) {
    test_core c;
    std::string msg;
    released.clear();
    reclaimed.clear();
    // Only the address of this variable matters; its value is not read.
    int ctx_marker;
    bas_vtr *v = zep_bas_vtr_new(c, &item_ced, &ctx_marker, nullptr);
    zep_bas_vtr_resize(v, 5);
    for (int i = 0; i < 5; ++i) at(v, i).value = i;
    // The first growth to 5 has already recorded five addresses. They are dropped here so that the
    // later growth from 2 to 5 can be counted alone.
    reclaimed.clear();
    // mended edge case: 5 -> 2 drops items 4, 3 and 2, as the algorithm says
    zep_bas_vtr_resize(v, 2);
    EXPECT_EQ(released, (std::vector<int64_t>{4, 3, 2}));
    EXPECT_EQ(release_ctx, &ctx_marker);
    zep_bas_vtr_resize(v, 5);
    // Growing from 2 to 5 reclaims indexes 2, 3 and 4 in ascending order. These slots were in use
    // before, yet they must be initialised again.
    ASSERT_EQ(reclaimed.size(), 3u);
    EXPECT_EQ(reclaimed[0], &at(v, 2));
    EXPECT_EQ(reclaimed[2], &at(v, 4));
    EXPECT_EQ(raised(c, [&] { zep_bas_vtr_resize(v, -1); }, &msg), 1926);
    EXPECT_NE(msg.find("'kq_contain'"), std::string::npos) << msg;
    released.clear();
    zep_bas_vtr_pop(v);
    EXPECT_EQ(released.size(), 1u);
    zep_bas_vtr_resize(v, 0);
    // Popping an empty vector is an error, while asking for its top a few lines below just gives
    // null.
    EXPECT_EQ(raised(c, [&] { zep_bas_vtr_pop(v); }, &msg), 1928);
    EXPECT_EQ(msg, "Stack underflow in function zep_bas_vtr_pop");
    EXPECT_EQ(zep_bas_detail::vtr_top(v), nullptr);
    zep_bas_vtr_delete(v);
}

TEST(Vtr, Remove) {
    test_core c;
    std::string msg;
    bas_vtr_parms p = {0, 2, 1};  // small chunks: copies cross chunk borders
    bas_vtr *v = zep_bas_vtr_new(c, &bas_int_ced, nullptr, &p);
    for (int i = 0; i < 5; ++i) zep_bas_vtr_push(v, int) = i;
    // Chunks of 2 hold [0 1] [2 3] [4]. Removing two items from index 1 leaves 0, 3, 4, so 3 has
    // to move from chunk 1 into chunk 0, and 4 from chunk 2 into chunk 1.
    zep_bas_vtr_remove(v, 1, 2);
    ASSERT_EQ(zep_bas_vtr_size(v), 3);
    EXPECT_EQ(zep_bas_vtr_at(v, int, 0), 0);
    EXPECT_EQ(zep_bas_vtr_at(v, int, 1), 3);
    EXPECT_EQ(zep_bas_vtr_at(v, int, 2), 4);
    zep_bas_vtr_resize(v, 5);
    // The count is cut off at the end: from index 3 of 5 items only two can go, although ten are
    // asked for.
    zep_bas_vtr_remove(v, 3, 10);
    EXPECT_EQ(zep_bas_vtr_size(v), 3);
    // The start index must name an existing item. With size 3, index 3 is refused even though a
    // count that is too large would be accepted.
    EXPECT_EQ(raised(c, [&] { zep_bas_vtr_remove(v, 3, 1); }, &msg), 1922);
    EXPECT_EQ(msg, "Illegal array index 3 in function zep_bas_vtr_remove");
    // mended: a negative count is refused and changes nothing
    EXPECT_EQ(raised(c, [&] { zep_bas_vtr_remove(v, 0, -2); }, &msg), 1924);
    EXPECT_EQ(msg, "Invalid argument(s) in function zep_bas_vtr_remove");
    EXPECT_EQ(zep_bas_vtr_size(v), 3);
    zep_bas_vtr_remove(v, 0, 0);
    EXPECT_EQ(zep_bas_vtr_size(v), 3);
    zep_bas_vtr_remove(v, 1, INT32_MAX);  // no overflow in i + n
    EXPECT_EQ(zep_bas_vtr_size(v), 1);
    zep_bas_vtr_delete(v);
}

// Both comparison functions below add to this counter, so a test has to reset it before it counts.
int calls;
int counting_cmp(const void *a, const void *b) {
    ++calls;
    return item_cmp(a, b);
}
// The search functions pass the key first and an item of the vector second. The key is a bare
// int64_t and not an item, so the two arguments must not be swapped.
int key_cmp(const void *key, const void *it) {
    ++calls;
    int64_t k = *static_cast<const int64_t *>(key), x = static_cast<const item *>(it)->value;
    return k < x ? -1 : k > x;
}

TEST(Vtr, SortSearchForeach) {
    test_core c;
    bas_ced ced = {sizeof(item), nullptr, nullptr, nullptr};
    bas_vtr *v = zep_bas_vtr_new(c, &ced, nullptr, nullptr);
    calls = 0;
    zep_bas_vtr_sort_c(v, counting_cmp);  // empty
    zep_bas_detail::vtr_push(v);
    zep_bas_vtr_sort_c(v, counting_cmp);  // one item
    // Vectors of no items and of one item have to be sorted without a single comparison. Two
    // items, below, take exactly one.
    EXPECT_EQ(calls, 0);
    zep_bas_detail::vtr_push(v);
    at(v, 0).value = 9;
    at(v, 1).value = 3;
    zep_bas_vtr_sort_c(v, counting_cmp);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(at(v, 0).value, 3);
    // no compare in the descriptor: sort and bsearch do nothing
    int64_t key = 3;
    calls = 0;
    zep_bas_vtr_sort(v);
    EXPECT_EQ(zep_bas_vtr_bsearch(v, &key), -1);
    EXPECT_EQ(zep_bas_vtr_linsearch(v, &key), -1);
    EXPECT_EQ(calls, 0);
    // The vector now holds 3, 9 in order, which the binary search relies on. Key 3 is at index 0
    // for all three searches.
    EXPECT_EQ(zep_bas_vtr_bsearch_c(v, &key, key_cmp), 0);
    EXPECT_EQ(zep_bas_vtr_linsearch_c(v, &key, key_cmp), 0);
    EXPECT_EQ(zep_bas_vtr_revsearch_c(v, &key, key_cmp), 0);
    // 4 would belong between 3 and 9. A miss is reported as -1, not as the place where the key
    // could be inserted.
    key = 4;
    EXPECT_EQ(zep_bas_vtr_bsearch_c(v, &key, key_cmp), -1);

    // The callbacks below are lambdas without captures, so that they convert to function pointers.
    // They can still reach this counter because it is static.
    static int visits;
    visits = 0;
    // The callback returns 0, which must stop the walk after the first of the two items.
    zep_bas_vtr_foreach_cond(
        v, [](void *, void *, void *) { return ++visits, 0; }, nullptr);
    EXPECT_EQ(visits, 1);
    visits = 0;
    zep_bas_vtr_foreach(
        v, [](void *, void *, void *arg) { visits += *static_cast<int *>(arg); }, &visits);
    EXPECT_EQ(visits, 0 + 0);  // arg points at visits itself: 0 + 0
    zep_bas_vtr_delete(v);
}

// Random operation sequences against std::vector, with every chunk size from
// 1 to 7 (chunk size 1 takes the division-free path of the index), with and
// without reclaim (push takes different paths for the two).
TEST(Vtr, RandomAgainstStdVector) {
    test_core c;
    const bas_ced no_reclaim_ced = {sizeof(item), nullptr, item_release, item_cmp};
    // The seed is fixed, so each run makes the same sequence of operations and a failure can be
    // repeated.
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const bas_ced &ced = round % 2 ? no_reclaim_ced : item_ced;
        // without reclaim new items are uninitialised: mark them as reclaim would
        auto fill_new = [&](bas_vtr *v, int from) {
            // Starting at the old size leaves existing items alone. After a shrink, from lies
            // beyond the new size and the loop does nothing.
            if (!ced.reclaim)
                for (int i = from; i < zep_bas_vtr_size(v); ++i) at(v, i).value = -1;
        };
        // Initial size 0 to 4, chunk size 1 to 7, table increment 1 to 3. The draws stand in a
        // braced list, so they are made from left to right and stay reproducible.
        bas_vtr_parms p = {static_cast<int>(rng() % 5), 1 + static_cast<int>(rng() % 7),
                           1 + static_cast<int>(rng() % 3)};
        released.clear();
        bas_vtr *v = zep_bas_vtr_new(c, &ced, nullptr, &p);
        fill_new(v, 0);
        std::vector<int64_t> oracle(static_cast<size_t>(p.init_size), -1);
        std::map<int64_t, const item *> where;  // address of each live value
        // Stored numbers come from this rising counter and are therefore distinct. Only -1, the
        // mark of new items, can occur more than once.
        int64_t next = 0;
        for (int op = 0; op < 800; ++op) {
            // Three of ten cases push, and one case each goes to pop, resize, remove, sort,
            // indexed access, linear search and binary search.
            switch (rng() % 10) {
                case 0:
                case 1:
                case 2: {
                    item *it = static_cast<item *>(zep_bas_detail::vtr_push(v));
                    it->value = next;
                    where[next] = it;
                    oracle.push_back(next++);
                    break;
                }
                case 3:
                    if (!oracle.empty()) {
                        // Clearing first lets the next check show that the pop released exactly
                        // one item, the last one.
                        released.clear();
                        zep_bas_vtr_pop(v);
                        ASSERT_EQ(released, std::vector<int64_t>{oracle.back()});
                        oracle.pop_back();
                    }
                    break;
                case 4: {
                    // The new size runs from 0 to 19 above the old one. With 10 items, n is 0 to
                    // 29: below 10 the vector shrinks, from 10 on it stays or grows.
                    int n = static_cast<int>(rng() % (oracle.size() + 20));
                    released.clear();
                    std::vector<int64_t> expect_rel;
                    // Shrinking releases from the end, so the expected values are collected
                    // backwards. For n at or above the old size the list stays empty, which means
                    // nothing may be released.
                    for (int i = static_cast<int>(oracle.size()) - 1; i >= n; --i)
                        expect_rel.push_back(oracle[i]);
                    // The size must be read before the resize, because fill_new needs to know
                    // where the new items begin.
                    int before = zep_bas_vtr_size(v);
                    zep_bas_vtr_resize(v, n);
                    fill_new(v, before);
                    ASSERT_EQ(released, expect_rel);
                    oracle.resize(static_cast<size_t>(n), -1);
                    break;
                }
                case 5:
                    if (!oracle.empty()) {
                        int i = static_cast<int>(rng() % oracle.size());
                        int n = static_cast<int>(rng() % 6);
                        zep_bas_vtr_remove(v, i, n);
                        // std::vector does not accept a range past its end, so the end is limited
                        // as the vector under test does it itself. With 5 items, i = 4 and n = 3,
                        // the range ends at 5 and not at 7.
                        oracle.erase(oracle.begin() + i,
                                     oracle.begin() + std::min<size_t>(oracle.size(), i + n));
                    }
                    break;
                case 6:
                    // Sorting happens in about one of 40 operations, so the vector is mostly
                    // changed between sorts.
                    if (!oracle.empty() && rng() % 4 == 0) {
                        zep_bas_vtr_sort(v);
                        std::sort(oracle.begin(), oracle.end());
                    }
                    break;
                case 7: {
                    // i runs from -1 to one past the size. With 4 items that is -1 to 5, of which
                    // 0 to 3 are legal and -1, 4 and 5 must raise 1922.
                    int i = static_cast<int>(rng() % (oracle.size() + 3)) - 1;
                    if (i >= 0 && i < static_cast<int>(oracle.size())) {
                        at(v, i).value = next;
                        oracle[i] = next++;
                    } else {
                        ASSERT_EQ(raised(c, [&] { zep_bas_detail::vtr_at(v, i); }), 1922);
                    }
                    break;
                }
                case 8:
                    if (!oracle.empty()) {
                        int64_t key = oracle[rng() % oracle.size()];
                        int li = zep_bas_vtr_linsearch_c(v, &key, key_cmp);
                        // std::find gives the first match, so with several items of -1 the linear
                        // search must return the lowest index too.
                        ASSERT_EQ(li, std::find(oracle.begin(), oracle.end(), key) - oracle.begin());
                        // Searching from the other end may stop at a different duplicate, so only
                        // the value at the returned index is compared, not the index.
                        int ri = zep_bas_vtr_revsearch_c(v, &key, key_cmp);
                        ASSERT_EQ(oracle[ri], key);
                    }
                    break;
                default:
                    // Binary search needs a sorted vector, so unsorted states are skipped. Pushes
                    // after a sort keep the order, since next is larger than everything stored
                    // before.
                    if (std::is_sorted(oracle.begin(), oracle.end()) && !oracle.empty()) {
                        int64_t key = oracle[rng() % oracle.size()];
                        // The key is passed to item_cmp as if it were an item. That function reads
                        // only value, which is the first member of item, so the bare number is
                        // enough.
                        int bi = zep_bas_vtr_bsearch(v, &key);
                        ASSERT_GE(bi, 0);
                        ASSERT_EQ(oracle[bi], key);
                        // The smallest value that can be stored is -1, so -5 is certain to be
                        // missing.
                        key = -5;
                        ASSERT_EQ(zep_bas_vtr_bsearch(v, &key), -1);
                    }
            }
            // The whole content is compared after each operation, so a mismatch points at the
            // operation just done.
            ASSERT_EQ(zep_bas_vtr_size(v), static_cast<int>(oracle.size()));
            for (size_t i = 0; i < oracle.size(); ++i) ASSERT_EQ(at(v, static_cast<int>(i)).value, oracle[i]);
        }
        // to_array gives the same sequence
        if (!oracle.empty()) {
            // The items come back as one contiguous block, which the caller has to free through
            // the core.
            auto *arr = static_cast<item *>(zep_bas_detail::vtr_to_array(v));
            for (size_t i = 0; i < oracle.size(); ++i) ASSERT_EQ(arr[i].value, oracle[i]);
            zep_bas_free(c, arr);
        }
        // The list must be empty before the delete, because it is compared with the full content.
        // Delete goes upwards through the indexes, while shrinking goes downwards.
        released.clear();
        zep_bas_vtr_delete(v);
        ASSERT_EQ(released, oracle);  // delete releases in index order
    }
}

TEST(Vtr, Spans) {
    test_core c;
    bas_vtr_parms p = {0, 7, 1};
    bas_vtr *v = zep_bas_vtr_new(c, &bas_int_ced, nullptr, &p);
    for (int i = 0; i < 30; ++i) zep_bas_vtr_push(v, int) = i;
    std::vector<int> seen;
    // The step is the length that vtr_span stores in n. A length of 0 would keep i in place for
    // ever, hence the fatal check for n >= 1 inside the loop. The 30 items come as spans of 7, 7,
    // 7, 7 and 2.
    for (int i = 0, n = 0; i < zep_bas_vtr_size(v); i += n) {
        const int *q = static_cast<const int *>(zep_bas_detail::vtr_span(v, i, &n));
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 7);
        for (int k = 0; k < n; ++k) seen.push_back(q[k]);
    }
    std::vector<int> expect(30);
    for (int i = 0; i < 30; ++i) expect[i] = i;
    EXPECT_EQ(seen, expect);
    int n;
    // Item 29 is the second one in the fifth chunk (29 = 4 * 7 + 1). The chunk has room for more,
    // but the span ends at the size of the vector, so its length is 1.
    zep_bas_detail::vtr_span(v, 29, &n);
    EXPECT_EQ(n, 1);
    // From index 3 the first chunk still holds items 3, 4, 5 and 6, so the span is 4 long although
    // the vector goes on.
    zep_bas_detail::vtr_span(v, 3, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(raised(c, [&] { zep_bas_detail::vtr_span(v, 30, &n); }), 1922);
    zep_bas_vtr_delete(v);
}

// Pushes never move items: addresses taken at push time stay valid through
// every later push and resize (growth of the chunk table included).
TEST(Vtr, AddressesStableAcrossGrowth) {
    test_core c;
    // With one item per chunk, 3000 pushes need 3000 chunks and make the table, which grows by 2
    // entries, grow very often. With 100 items per chunk, 30 chunks do.
    for (int chunk : {1, 3, 100}) {
        bas_vtr_parms p = {0, chunk, 2};
        bas_vtr *v = zep_bas_vtr_new(c, &bas_int_ced, nullptr, &p);
        std::vector<int *> addr;
        for (int i = 0; i < 3000; ++i) {
            addr.push_back(&(zep_bas_vtr_push(v, int) = i));
            // A resize to the current size is mixed in now and then; it must not move or reset
            // anything.
            if (i % 500 == 0) zep_bas_vtr_resize(v, zep_bas_vtr_size(v));
        }
        zep_bas_vtr_resize(v, 10000);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(&zep_bas_vtr_at(v, int, i), addr[i]);
            ASSERT_EQ(*addr[i], i);
        }
        zep_bas_vtr_delete(v);
    }
}

// The index divides by a multiplication with the reciprocal of the chunk
// size; it must agree with plain division for every index.
TEST(Vtr, IndexArithmeticMatchesDivision) {
    test_core c;
    std::mt19937 rng(1);
    for (int chunk : {1, 2, 3, 7, 100, 127, 1000, 65537}) {
        bas_vtr_parms p = {0, chunk, 10};
        bas_vtr *v = zep_bas_vtr_new(c, &bas_int_ced, nullptr, &p);
        zep_bas_vtr_resize(v, 3000000);
        for (int k = 0; k < 200000; ++k) {
            int i = static_cast<int>(rng() % 3000000u);
            // The first 1000 probes walk down from the last index, 2999999, where a rounding error
            // in the reciprocal would weigh most.
            if (k < 1000) i = 3000000 - 1 - k;
            // The address worked out by plain division. For chunk size 7 and index 30 this is
            // chunk 4, item 2, so 8 bytes into that chunk with a 4-byte int.
            char *expect = v->ctab[i / chunk] + static_cast<size_t>(i % chunk) * sizeof(int);
            ASSERT_EQ(zep_bas_detail::vtr_at(v, i), expect) << chunk << " " << i;
        }
        zep_bas_vtr_delete(v);
    }
    // the reciprocal itself, for the largest indexes and chunk sizes
    for (int d : {1, 2, 3, 7, 100, 128, 65537, 1000003, 1073741824, 2147483647}) {
        // This vector is not built by zep_bas_vtr_new and owns no memory. Only the chunk size is
        // set, from which vtr_set_divisor prepares what vtr_chunk_of needs.
        bas_vtr probe{};
        probe.chunk_size = d;
        zep_bas_detail::vtr_set_divisor(&probe);
        std::mt19937 r2(static_cast<unsigned>(d));
        for (int k = 0; k < 100000; ++k) {
            // The ends of the int range are tried first, then random numbers. The mask clears the
            // top bit, so no index is negative.
            int n = k < 4 ? std::vector<int>{0, 1, 2147483646, 2147483647}[k]
                          : static_cast<int>(r2() & 0x7FFFFFFF);
            ASSERT_EQ(zep_bas_detail::vtr_chunk_of(&probe, n), static_cast<uint32_t>(n / d)) << d << " " << n;
        }
        // around the multiples of d, where a wrong reciprocal fails first
        for (long long k = 1; k * d <= 2147483647LL && k < 5000000; k += 1 + k / 8) {
            // The quotient changes at k * d, so the numbers on both sides of it are tried. For d =
            // 7 and k = 3 these are 20, 21 and 22, with quotients 2, 3 and 3. The products are
            // long long because k * d + 1 can exceed the int range.
            for (long long n : {k * d - 1, k * d, k * d + 1}) {
                if (n > 2147483647LL) continue;
                ASSERT_EQ(zep_bas_detail::vtr_chunk_of(&probe, static_cast<int>(n)), static_cast<uint32_t>(n / d))
                    << d << " " << n;
            }
        }
    }
}

// Sorting with comparisons that are not orders: only items of the vector are
// ever compared, nothing outside its range is touched, and the sort ends.
std::set<const void *> *valid_items;
// Counts comparisons that got a pointer which is not the address of an item. The test resets it
// for each vector.
int bad_items;
std::mt19937 *cmp_rng;
int cmp_mode;
// The pointers are checked against the known item addresses before an answer is given. A sort that
// compared with a copy kept outside the vector would be counted as well as one that runs past the
// end.
int adversarial_cmp(const void *a, const void *b) {
    if (!valid_items->count(a) || !valid_items->count(b)) ++bad_items;
    switch (cmp_mode) {
        case 0: return -1;
        case 1: return 1;
        case 2: return static_cast<int>((*cmp_rng)() % 3) - 1;
        default: {
            // Both tests are false when a NaN takes part, so NaN counts as equal to every number.
            // Then 1 equals NaN and NaN equals 2, but 1 is less than 2, which is no consistent
            // order.
            double x, y;  // NaN coordinates, compared naively
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            return x < y ? -1 : x > y ? 1 : 0;
        }
    }
}

TEST(Vtr, SortWithBrokenComparator) {
    test_core c;
    std::mt19937 rng(77);
    cmp_rng = &rng;
    for (cmp_mode = 0; cmp_mode < 4; ++cmp_mode) {
        // With 7 items per chunk, the sizes 3 and 4 stay inside one chunk, 7 fills it exactly, and
        // the others spread over many chunks.
        for (int n : {3, 4, 7, 100, 101, 1000}) {
            bas_ced ced = {sizeof(double), nullptr, nullptr, nullptr};
            bas_vtr_parms p = {0, 7, 1};
            bas_vtr *v = zep_bas_vtr_new(c, &ced, nullptr, &p);
            std::set<const void *> valid;
            for (int i = 0; i < n; ++i) {
                double &d = zep_bas_vtr_push(v, double);
                d = rng() % 5 == 0 ? std::nan("") : static_cast<double>(rng() % 100);
                // Addresses can be collected during the pushes because later pushes do not move
                // items.
                valid.insert(&d);
            }
            // The comparison reads the set through this global pointer. The set lives only for
            // this pass of the loop, so the pointer has to be set anew before each sort.
            valid_items = &valid;
            bad_items = 0;
            zep_bas_vtr_sort_c(v, adversarial_cmp);
            // The resulting order is not compared with anything, since these comparisons define no
            // right one.
            EXPECT_EQ(bad_items, 0) << cmp_mode << " " << n;
            zep_bas_vtr_delete(v);
        }
    }
}

// ===========================================================================
// Bit vector

TEST(Bvtr, EdgeCases) {
    test_core c;
    std::string msg;
    bas_bvtr_parms p;
    zep_bas_bvtr_dflt_parms(&p);
    EXPECT_EQ(p.chunk_size, 8000);
    p.init_size = 10;
    p.init_value = 1;
    bas_bvtr *b = zep_bas_bvtr_new(c, &p);
    // 8000 bits make 250 words of 32 bits.
    EXPECT_EQ(b->chunk_words, 250);
    EXPECT_EQ(zep_bas_bvtr_getbit(b, 9), 1);
    // Bit 5000 is past the size of 10 but inside the first chunk. Access is limited by the
    // capacity of 8000 and not by the size, and the fill value covers the whole chunk.
    EXPECT_EQ(zep_bas_bvtr_getbit(b, 5000), 1);
    EXPECT_EQ(raised(c, [&] { zep_bas_bvtr_getbit(b, 8000); }, &msg), 1922);
    EXPECT_EQ(msg, "Illegal array index 8000 in function zep_bas_bvtr_getbit");
    EXPECT_EQ(raised(c, [&] { zep_bas_bvtr_setbit(b, -1); }), 1922);
    EXPECT_EQ(raised(c, [&] { zep_bas_bvtr_clrbit(b, 8000); }), 1922);
    EXPECT_EQ(raised(c, [&] { zep_bas_bvtr_resize(b, -1); }), 1926);
    zep_bas_bvtr_clrbit(b, 3);
    // 20000 bits need three chunks of 8000. The first is kept, so the bit cleared above stays 0,
    // while the added ones are filled with 1.
    zep_bas_bvtr_resize(b, 20000);  // new chunks start with the fill value
    EXPECT_EQ(zep_bas_bvtr_getbit(b, 3), 0);
    EXPECT_EQ(zep_bas_bvtr_getbit(b, 19999), 1);
    zep_bas_bvtr_resize(b, 100);  // chunks beyond the first are freed
    EXPECT_EQ(b->ctab_size, 1);
    EXPECT_EQ(raised(c, [&] { zep_bas_bvtr_getbit(b, 8000); }), 1922);
    // Size 0 gives up the last chunk as well, and the cleared bit 3 is lost with it. That is why
    // it reads 1 after the next growth.
    zep_bas_bvtr_resize(b, 0);
    EXPECT_EQ(b->capacity, 0);
    zep_bas_bvtr_resize(b, 33);
    EXPECT_EQ(zep_bas_bvtr_getbit(b, 3), 1);  // a new chunk, filled again
    zep_bas_bvtr_delete(b);
}

TEST(Bvtr, RandomAgainstVectorBool) {
    test_core c;
    std::mt19937 rng(11);
    // A chunk size of 100 bits is rounded up to whole words: 4 words, thus 128 bits.
    bas_bvtr_parms p = {0, 0, 100, 10};  // 4-word chunks
    bas_bvtr *b = zep_bas_bvtr_new(c, &p);
    std::vector<bool> oracle;
    for (int op = 0; op < 5000; ++op) {
        int r = static_cast<int>(rng() % 10);
        // One step in ten resizes, four set a bit, three clear one, and the remaining two change
        // nothing.
        if (r == 0) {
            int n = static_cast<int>(rng() % 1000);
            zep_bas_bvtr_resize(b, n);
            // bits of kept chunks keep their values; new chunks are 0 here,
            // and bits beyond the old size inside a kept chunk keep theirs:
            // model that by reading them back
            std::vector<bool> next(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                next[i] = i < static_cast<int>(oracle.size()) ? oracle[i] : zep_bas_bvtr_getbit(b, i);
            oracle = next;
        } else if (!oracle.empty()) {
            int i = static_cast<int>(rng() % oracle.size());
            if (r < 5) {
                zep_bas_bvtr_setbit(b, i);
                oracle[i] = true;
            } else if (r < 8) {
                zep_bas_bvtr_clrbit(b, i);
                oracle[i] = false;
            }
        }
        // The size is cheap to check after each step; the full comparison of all bits runs only on
        // every 50th.
        ASSERT_EQ(zep_bas_bvtr_size(b), static_cast<int>(oracle.size()));
        if (op % 50 == 0) {
            std::vector<int> ones;
            // The callback must report the set bits in ascending order and stop at the size. Bits
            // that a shrink left set beyond it inside a kept chunk must not appear.
            zep_bas_bvtr_1bit_cb(
                b, [](void *arg, int i) { static_cast<std::vector<int> *>(arg)->push_back(i); }, &ones);
            std::vector<int> expect;
            for (size_t i = 0; i < oracle.size(); ++i) {
                ASSERT_EQ(zep_bas_bvtr_getbit(b, static_cast<int>(i)), oracle[i] ? 1 : 0);
                if (oracle[i]) expect.push_back(static_cast<int>(i));
            }
            ASSERT_EQ(ones, expect);
        }
    }
    zep_bas_bvtr_delete(b);
}

// ===========================================================================
// Handle vector

// Checks the free-slot structure: every entry of the free list is a free slot
// (flag 1) of a chunk that has memory, linked both ways, and every free slot
// of such a chunk is on the list exactly once; chunk use counts and
// max_index agree with the flags.
void check_hvtr(bas_hvtr *v) {
    std::set<int> on_list;
    // The list is circular, and its head is a member of the vector with index -1, so an empty list
    // is a head that points to itself.
    bas_hvtr_link *s = &v->free_list;
    // A failed ASSERT returns from this function only. The test that called it carries on, with
    // the failure recorded.
    ASSERT_EQ(s->index, -1);
    for (bas_hvtr_link *n = s->next; n != s; n = n->next) {
        ASSERT_EQ(n->next->prev, n);
        ASSERT_GE(n->index, 0);
        ASSERT_LT(n->index, v->capacity);
        // Refusing a second visit also ends the walk if the links form a ring that misses the
        // head.
        ASSERT_TRUE(on_list.insert(n->index).second) << "slot twice on the free list";
        bas_hvtr_chunk &rec = v->ctab[n->index / v->chunk_size];
        ASSERT_NE(rec.mem, nullptr);
        // The link is stored in the free slot itself, so its address must follow from its index.
        // For chunk size 4, index 6 and 24-byte slots, that is chunk 1 and 2 * 24 = 48 bytes into
        // its memory.
        ASSERT_EQ(reinterpret_cast<char *>(n),
                  rec.mem + static_cast<size_t>(n->index % v->chunk_size) * v->ced.size);
        ASSERT_EQ(zep_bas_bvtr_getbit(v->free_flags, n->index), 1);
    }
    int max_used = -1;
    std::set<const bas_hvtr_chunk *> free_recs;
    // Chunk records without memory form a list of their own, linked in one direction and ended by
    // null.
    for (bas_hvtr_chunk *r = v->free_chunks.next_free; r; r = r->next_free) {
        ASSERT_TRUE(free_recs.insert(r).second);
        ASSERT_EQ(r->mem, nullptr);
    }
    for (int c = 0; c < v->ctab_size; ++c) {
        const bas_hvtr_chunk &rec = v->ctab[c];
        int used = 0;
        for (int k = 0; k < v->chunk_size; ++k) {
            int i = c * v->chunk_size + k;
            bool free = zep_bas_bvtr_getbit(v->free_flags, i);
            if (!free) {
                ++used;
                // The slots are visited in ascending order, so the last assignment leaves the
                // highest used index. It stays -1 if nothing is in use.
                max_used = i;
                ASSERT_NE(rec.mem, nullptr);
            } else if (rec.mem) {
                // Slots of a chunk without memory have nowhere to keep a link, so only chunks that
                // have memory are expected on the free list.
                ASSERT_TRUE(on_list.count(i)) << "free slot " << i << " missing from the list";
            }
        }
        ASSERT_EQ(rec.used, used);
        // A chunk has no memory exactly when it has no used slot. One that is empty but still
        // holds its memory fails here.
        ASSERT_EQ(rec.mem == nullptr, free_recs.count(&rec) == 1 || used == 0);
    }
    ASSERT_EQ(v->max_index, max_used);
    ASSERT_EQ(zep_bas_hvtr_size(v), max_used + 1);
}

TEST(Hvtr, EdgeCases) {
    test_core c;
    std::string msg;
    bas_ced ced = {sizeof(int), nullptr, nullptr, nullptr};
    bas_hvtr *v = zep_bas_hvtr_new(c, &ced, nullptr, nullptr);
    // A free slot has to hold a link of two pointers and an index, so the 4-byte item size is
    // raised to 24.
    EXPECT_EQ(v->ced.size, 24u);
    EXPECT_EQ(zep_bas_hvtr_reclaim_item(v), 0);
    EXPECT_EQ(zep_bas_hvtr_reclaim_item(v), 1);
    EXPECT_EQ(zep_bas_hvtr_reclaim_item(v), 2);
    zep_bas_hvtr_release_item(v, 1);
    check_hvtr(v);
    // The slot released last is handed out first: 1 comes back before the untouched 3.
    EXPECT_EQ(zep_bas_hvtr_reclaim_item(v), 1);
    EXPECT_EQ(zep_bas_hvtr_size(v), 3);
    zep_bas_hvtr_release_item(v, 1);
    // Handle 1 is free again, so releasing it twice must raise an error and not put the slot on
    // the list twice.
    EXPECT_EQ(raised(c, [&] { zep_bas_hvtr_release_item(v, 1); }, &msg), 1922);
    EXPECT_EQ(msg, "Illegal array index 1 in function zep_bas_hvtr_release_item");
    EXPECT_EQ(raised(c, [&] { zep_bas_detail::hvtr_at(v, 1); }), 1922);
    EXPECT_EQ(raised(c, [&] { zep_bas_detail::hvtr_at(v, 5000); }), 1922);
    // Unlike hvtr_at, this check answers 0 for a free or negative index without raising an error.
    EXPECT_EQ(zep_bas_hvtr_check_idx(v, 1), 0);
    EXPECT_EQ(zep_bas_hvtr_check_idx(v, 2), 1);
    EXPECT_EQ(zep_bas_hvtr_check_idx(v, -1), 0);
    check_hvtr(v);
    zep_bas_hvtr_delete(v);
    // A first parameter of 1 is refused; the random test below therefore draws from 2 up.
    bas_hvtr_parms bad = {1, 10};
    EXPECT_EQ(raised(c, [&] { zep_bas_hvtr_new(c, &ced, nullptr, &bad); }), 1926);
}

std::vector<int> hv_released;
// Int 6 starts at byte 24 of the 40-byte item, just behind the space a link takes in a free slot.
void hv_release(void *, void *p) { hv_released.push_back(static_cast<int *>(p)[6]); }
void hv_reclaim(void *p) { std::memset(p, 0x5A, 40); }

TEST(Hvtr, RandomAgainstMap) {
    test_core c;
    std::mt19937 rng(4242);
    bas_ced ced = {40, hv_reclaim, hv_release, nullptr};
    for (int round = 0; round < 20; ++round) {
        bas_hvtr_parms p = {2 + static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 3)};
        bas_hvtr *v = zep_bas_hvtr_new(c, &ced, nullptr, &p);
        std::map<int, int> live;  // handle -> value stored in the item
        int next = 0;
        for (int op = 0; op < 1500; ++op) {
            // Three of five steps take a new handle, so the number of live items tends to rise and
            // several chunks come into use.
            if (live.empty() || rng() % 5 < 3) {
                int h = zep_bas_hvtr_reclaim_item(v);
                ASSERT_FALSE(live.count(h));
                auto *it = static_cast<int *>(zep_bas_detail::hvtr_at(v, h));
                // The first int lies where a free slot keeps its link. Finding the fill pattern
                // there shows that reclaim ran and that nothing wrote to the slot afterwards.
                ASSERT_EQ(it[0], 0x5A5A5A5A);  // reclaim ran
                it[6] = next;
                live[h] = next++;
            } else {
                auto pos = live.begin();
                std::advance(pos, rng() % live.size());
                hv_released.clear();
                zep_bas_hvtr_release_item(v, pos->first);
                // The callback must still see the stored value, so it has to run before the slot
                // is reused for a link or its chunk is freed.
                ASSERT_EQ(hv_released, std::vector<int>{pos->second});
                live.erase(pos);
            }
            if (op % 10 == 0) {
                check_hvtr(v);
                for (auto [h, val] : live) {
                    ASSERT_EQ(zep_bas_hvtr_check_idx(v, h), 1);
                    ASSERT_EQ(static_cast<int *>(zep_bas_detail::hvtr_at(v, h))[6], val);
                }
                // The size is the highest live handle plus one, not the number of live items. With
                // only handles 0 and 5 live it is 6.
                ASSERT_EQ(zep_bas_hvtr_size(v), live.empty() ? 0 : live.rbegin()->first + 1);
            }
        }
        // release everything: every chunk goes back to the free chunk records
        std::vector<int> handles;
        for (auto [h, val] : live) handles.push_back(h);
        std::shuffle(handles.begin(), handles.end(), rng);
        for (int h : handles) zep_bas_hvtr_release_item(v, h);
        // All slots are free now, so the check also covers the state in which the free list is
        // empty and no chunk has memory.
        check_hvtr(v);
        EXPECT_EQ(zep_bas_hvtr_size(v), 0);
        for (int k = 0; k < v->ctab_size; ++k) EXPECT_EQ(v->ctab[k].mem, nullptr);
        // fill again and delete: release runs on the live ones in ascending order
        std::vector<int> again;
        for (int k = 0; k < 10; ++k) {
            again.push_back(zep_bas_hvtr_reclaim_item(v));
            static_cast<int *>(zep_bas_detail::hvtr_at(v, again.back()))[6] = k;
        }
        zep_bas_hvtr_release_item(v, again[3]);
        check_hvtr(v);
        hv_released.clear();
        zep_bas_hvtr_delete(v);
        EXPECT_EQ(hv_released.size(), 9u);
    }
}

// ===========================================================================
// AVL tree

// Returns the height; checks the stored balances and |balance| <= 1.
int avl_check(const bas_avl_node *n, int *count) {
    if (!n) return 0;
    ++*count;
    int hl = avl_check(n->left, count);
    int hr = avl_check(n->right, count);
    // The balance is the right height minus the left one: heights 1 and 2 give +1. The heights are
    // computed from the links, independently of the stored balances.
    EXPECT_EQ(n->balance, hr - hl);
    EXPECT_LE(std::abs(hr - hl), 1);
    return 1 + std::max(hl, hr);
}

void avl_inorder(const bas_avl_node *n, std::vector<intptr_t> &out) {
    if (!n) return;
    avl_inorder(n->left, out);
    out.push_back(reinterpret_cast<intptr_t>(n->element));
    avl_inorder(n->right, out);
}

// The pointers are numbers in disguise and are compared as such; they must not be dereferenced.
int cmp_val(const void *a, const void *b) {
    auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y;
}

// The value 0 would become a null pointer, which the find functions return for a miss. The tests
// therefore start their elements at 1.
void *E(intptr_t v) { return reinterpret_cast<void *>(v); }

TEST(Avl, EdgeCases) {
    test_core c;
    bas_avl *t = zep_bas_avl_new(c, cmp_val, nullptr);
    EXPECT_EQ(zep_bas_avl_insert(t, E(1)), E(1));
    EXPECT_EQ(zep_bas_avl_insert(t, E(2)), E(2));
    EXPECT_EQ(zep_bas_avl_insert(t, E(3)), E(3));
    // Inserting 1, 2, 3 in order makes a chain to the right. One rotation has to lift 2 to the
    // root, with both sides equally high.
    EXPECT_EQ(t->root->element, E(2));
    EXPECT_EQ(t->root->balance, 0);
    static std::vector<intptr_t> seen;
    seen.clear();
    zep_bas_avl_foreach(t, [](void *, void *e) { seen.push_back(reinterpret_cast<intptr_t>(e)); });
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3}));
    EXPECT_EQ(zep_bas_avl_find(t, E(3)), E(3));
    EXPECT_EQ(zep_bas_avl_find(t, E(4)), nullptr);
    zep_bas_avl_delete(t);
}

struct keyed {
    int key;
    int id;
};
// Only key takes part; id tells apart two objects that count as equal.
int cmp_keyed(const void *a, const void *b) {
    return static_cast<const keyed *>(a)->key - static_cast<const keyed *>(b)->key;
}

TEST(Avl, EqualElementReturnsStored) {
    test_core c;
    bas_uset *s = zep_bas_uset_new(c, cmp_keyed, nullptr);
    keyed a{5, 1}, b{5, 2};
    EXPECT_EQ(zep_bas_uset_insert(s, &a), &a);
    // The set keeps the first object and returns it. A caller sees that its own pointer was not
    // stored because the result differs from what it passed in.
    EXPECT_EQ(zep_bas_uset_insert(s, &b), &a);
    EXPECT_EQ(zep_bas_uset_size(s), 1);
    EXPECT_EQ(zep_bas_uset_find(s, &b), &a);
    keyed k{6, 0};
    EXPECT_EQ(zep_bas_uset_find_c(s, &k, cmp_keyed), nullptr);
    zep_bas_uset_delete(s);
}

TEST(Avl, RandomAgainstStdSet) {
    test_core c;
    std::mt19937 rng(31337);
    for (int round = 0; round < 30; ++round) {
        bas_uset *s = zep_bas_uset_new(c, cmp_val, nullptr);
        std::set<intptr_t> oracle;
        int range = 1 + static_cast<int>(rng() % 5000);
        for (int op = 0; op < 2000; ++op) {
            intptr_t x = 1 + static_cast<intptr_t>(rng() % static_cast<unsigned>(range));
            // In these rounds x is new at each step, so the insertions rise steadily and the
            // lookups, which also use x, find nothing.
            if (round % 3 == 0) x = op + 1;  // ascending: rotations all the way up
            if (rng() % 3) {
                void *r = zep_bas_uset_insert(s, E(x));
                // The elements are the numbers themselves, so the result is the same for a new and
                // for a repeated element. The size check below shows whether a repeat was added.
                ASSERT_EQ(r, E(x));
                oracle.insert(x);
            } else {
                void *f = zep_bas_uset_find(s, E(x));
                ASSERT_EQ(f != nullptr, oracle.count(x) == 1);
            }
            ASSERT_EQ(zep_bas_uset_size(s), static_cast<int>(oracle.size()));
        }
        int count = 0;
        int h = avl_check(s->tree->root, &count);
        EXPECT_EQ(count, zep_bas_uset_size(s));
        // AVL height bound: h < 1.45 log2(n + 2)
        EXPECT_LT(h, 1.45 * std::log2(count + 2.0) + 1);
        std::vector<intptr_t> in;
        avl_inorder(s->tree->root, in);
        EXPECT_EQ(in, std::vector<intptr_t>(oracle.begin(), oracle.end()));
        zep_bas_uset_delete(s);
    }
}

// A comparison that answers at random: the tree keeps its shape invariants
// (balances) and its count, and nothing crashes.
std::mt19937 adv_rng(5);
int random_cmp(const void *, const void *) { return static_cast<int>(adv_rng() % 3) - 1; }
int always_less(const void *, const void *) { return -1; }

TEST(Avl, AdversarialComparators) {
    test_core c;
    for (auto cmp : {random_cmp, always_less}) {
        bas_avl *t = zep_bas_avl_new(c, cmp, nullptr);
        int inserted = 0;
        // An answer of 0 makes the tree take the element for a known one and return another. Only
        // inserts that return their own element are counted as added.
        for (intptr_t x = 1; x <= 3000; ++x)
            if (zep_bas_avl_insert(t, E(x)) == E(x)) ++inserted;
        int count = 0;
        int h = avl_check(t->root, &count);
        EXPECT_EQ(count, inserted);
        EXPECT_EQ(zep_bas_avl_size(t), inserted);
        // With 3000 nodes the bound is about 1.45 * 11.55 + 1 = 17.7, so the height may reach 17.
        // A tree that was not balanced could become a chain of 3000.
        EXPECT_LT(h, 1.45 * std::log2(count + 2.0) + 1);
        // The results are ignored, as these comparisons make them meaningless. The lookups only
        // have to come to an end.
        for (intptr_t x = 1; x <= 100; ++x) zep_bas_avl_find(t, E(x));
        zep_bas_avl_delete(t);
    }
}

// ===========================================================================
// Red-black key sets

template <class Set, class Node>
struct rb_checker {
    Set *s;
    // The count is not reset, so one checker object serves for one check() only. The tests make a
    // fresh one each time.
    int nodes = 0;
    // black height of the subtree; checks colours, parents and both red rules
    int walk(Node *n, Node *parent) {
        // An empty subtree counts as one black node. A black node with two red leaves thus gets 1
        // from both sides and returns 2.
        if (!n) return 1;
        ++nodes;
        EXPECT_EQ(n->parent, parent);
        EXPECT_TRUE(n->color == BAS_RB_RED || n->color == BAS_RB_BLACK);
        if (n->color == BAS_RB_RED) {
            EXPECT_TRUE(!n->left || n->left->color == BAS_RB_BLACK) << "red node with red child";
            EXPECT_TRUE(!n->right || n->right->color == BAS_RB_BLACK) << "red node with red child";
        }
        int bl = walk(n->left, n), br = walk(n->right, n);
        EXPECT_EQ(bl, br) << "black heights differ";
        return bl + (n->color == BAS_RB_BLACK);
    }
    void check() {
        Node *h = &s->header;
        EXPECT_EQ(h->parent, nullptr);
        EXPECT_EQ(h->color, BAS_RB_BLACK);
        // The header is a node outside the key order whose left and right both point to the root,
        // and the root names it as parent. Both are null for an empty set.
        EXPECT_EQ(h->left, h->right);
        if (h->left) {
            EXPECT_EQ(h->left->color, BAS_RB_BLACK);
            walk(h->left, h);
        }
        EXPECT_EQ(nodes, s->count);
    }
};

TEST(RbSet, StringSetEdgeCases) {
    test_core c;
    bas_string_uset *s = zep_bas_string_uset_new_d_std(c);
    // The pointer starts with a value that is neither null nor a node, so the null seen below must
    // have been written by the failed find.
    bas_string_uset_node *n = reinterpret_cast<bas_string_uset_node *>(1);
    EXPECT_EQ(zep_bas_string_uset_find(s, &n, "x"), 0);
    EXPECT_EQ(n, nullptr);
    // lb and ub are positions before the first and after the last key. In an empty set one step
    // from lb arrives at ub.
    EXPECT_EQ(zep_bas_string_uset_next(zep_bas_string_uset_lb(s)), zep_bas_string_uset_ub(s));
    // When the insert returns 1, the set owns the string and frees it later. When it returns 0,
    // the string still belongs to the caller.
    for (const char *k : {"b", "a", "c"}) EXPECT_EQ(zep_bas_string_uset_insert(s, zep_bas_strdup(c, k, "t")), 1);
    char *dup = zep_bas_strdup(c, "a", "t");
    EXPECT_EQ(zep_bas_string_uset_insert(s, dup), 0);
    zep_bas_free(c, dup);  // the caller keeps its own copy
    std::string fwd, back;
    for (n = zep_bas_string_uset_next(zep_bas_string_uset_lb(s)); n != zep_bas_string_uset_ub(s);
         n = zep_bas_string_uset_next(n))
        fwd += n->key;
    for (n = zep_bas_string_uset_prev(zep_bas_string_uset_ub(s)); n != zep_bas_string_uset_lb(s);
         n = zep_bas_string_uset_prev(n))
        back += n->key;
    EXPECT_EQ(fwd, "abc");
    EXPECT_EQ(back, "cba");
    bas_string_uset_node *it = nullptr;
    // A literal may be passed only because "b" is already present: the set does not keep it and
    // just points it to the existing node. A new key has to be a heap string.
    EXPECT_EQ(zep_bas_string_uset_ins_it(s, &it, "b"), 0);
    EXPECT_STREQ(it->key, "b");
    EXPECT_EQ(zep_bas_string_uset_count(s, "c"), 1);
    EXPECT_EQ(zep_bas_string_uset_count(s, "d"), 0);
    zep_bas_string_uset_clear(s);  // ASan: every string freed exactly once
    EXPECT_EQ(zep_bas_string_uset_size(s), 0);
    EXPECT_EQ(zep_bas_string_uset_insert(s, zep_bas_strdup(c, "z", "t")), 1);
    zep_bas_string_uset_delete(s);
}

TEST(RbSet, StringSetRandomAgainstStdSet) {
    test_core c;
    std::mt19937 rng(8);
    bas_string_uset *s = zep_bas_string_uset_new_d_std(c);
    std::set<std::string> oracle;
    for (int op = 0; op < 6000; ++op) {
        std::string k = std::to_string(rng() % 3000);
        // These keys run from 103001 to 103999. They all have six digits, so their string order is
        // also their numeric order.
        if (op > 3000 && op < 4000) k = std::to_string(100000 + op);  // ascending run
        char *copy = zep_bas_strdup(c, k.c_str(), "t");
        bas_string_uset_node *n = nullptr;
        int r = zep_bas_string_uset_ins_it(s, &n, copy);
        ASSERT_EQ(r, oracle.insert(k).second ? 1 : 0);
        // The node is delivered in both cases, the new one as well as the one that was already
        // there.
        ASSERT_EQ(std::string(n->key), k);
        if (!r) zep_bas_free(c, copy);
        if (op % 500 == 0) {
            rb_checker<bas_string_uset, bas_string_uset_node>{s}.check();
            std::vector<std::string> got;
            for (n = zep_bas_string_uset_next(zep_bas_string_uset_lb(s)); n != zep_bas_string_uset_ub(s);
                 n = zep_bas_string_uset_next(n))
                got.emplace_back(n->key);
            ASSERT_EQ(got, std::vector<std::string>(oracle.begin(), oracle.end()));
        }
        // Probes go up to 3999, while the random keys end at 2999, so at least a quarter of the
        // range is sure to miss.
        std::string probe = std::to_string(rng() % 4000);
        ASSERT_EQ(zep_bas_string_uset_count(s, probe.c_str()), static_cast<int>(oracle.count(probe)));
    }
    rb_checker<bas_string_uset, bas_string_uset_node>{s}.check();
    zep_bas_string_uset_delete(s);
}

int destroyed;
void count_destroy(bas_core *, bas_id_uset_node *) { ++destroyed; }

TEST(RbSet, IdSetRandomAgainstStdSet) {
    test_core c;
    std::mt19937 rng(9);
    for (int round = 0; round < 10; ++round) {
        destroyed = 0;
        bas_id_uset *s = zep_bas_id_uset_new_d(c, nullptr, count_destroy);
        std::set<int64_t> oracle;
        for (int op = 0; op < 3000; ++op) {
            // Odd rounds insert 0 to 2999 in ascending order without repeats. Even rounds draw
            // from -1000 to 999, which gives duplicates and negative keys.
            int64_t k = round % 2 ? op : static_cast<int64_t>(rng() % 2000) - 1000;
            ASSERT_EQ(zep_bas_id_uset_insert(s, k), oracle.insert(k).second ? 1 : 0);
            int64_t probe = static_cast<int64_t>(rng() % 3000) - 1500;
            bas_id_uset_node *n;
            ASSERT_EQ(zep_bas_id_uset_find(s, &n, probe), static_cast<int>(oracle.count(probe)));
            // The find sets n to the node or to null, so it can be read without having been
            // initialised.
            if (n) {
                ASSERT_EQ(n->key, probe);
            }
        }
        rb_checker<bas_id_uset, bas_id_uset_node>{s}.check();
        std::vector<int64_t> fwd, back;
        for (auto *n = zep_bas_id_uset_next(zep_bas_id_uset_lb(s)); n != zep_bas_id_uset_ub(s);
             n = zep_bas_id_uset_next(n))
            fwd.push_back(n->key);
        for (auto *n = zep_bas_id_uset_prev(zep_bas_id_uset_ub(s)); n != zep_bas_id_uset_lb(s);
             n = zep_bas_id_uset_prev(n))
            back.push_back(n->key);
        ASSERT_EQ(fwd, std::vector<int64_t>(oracle.begin(), oracle.end()));
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(back, fwd);
        // header links follow the root after many ascending insertions
        EXPECT_EQ(s->header.left, s->header.right);
        EXPECT_EQ(s->header.left->parent, &s->header);
        // The size has to be taken before the clear, which sets it to 0. The destroy callback must
        // then have run once per node.
        int size = zep_bas_id_uset_size(s);
        zep_bas_id_uset_clear(s);
        EXPECT_EQ(destroyed, size);
        EXPECT_EQ(zep_bas_id_uset_size(s), 0);
        EXPECT_EQ(zep_bas_id_uset_insert(s, 7), 1);
        // The set still holds the key 7, so deleting it adds exactly one more destroy call.
        zep_bas_id_uset_delete(s);
        EXPECT_EQ(destroyed, size + 1);
    }
}

std::mt19937 rb_rng(17);
int rb_random_cmp(int64_t, int64_t) { return static_cast<int>(rb_rng() % 3) - 1; }
// This comparison never answers 0, so no key counts as present and all 5000 are added on the same
// side.
int rb_const_cmp(int64_t, int64_t) { return 1; }

TEST(RbSet, AdversarialComparatorsKeepColouring) {
    test_core c;
    for (auto cmp : {rb_random_cmp, rb_const_cmp}) {
        bas_id_uset *s = zep_bas_id_uset_new(c, cmp);
        for (int64_t k = 0; k < 5000; ++k) zep_bas_id_uset_insert(s, k);
        // The checks use colours, links and counts but no key order, so they hold for any
        // comparison.
        rb_checker<bas_id_uset, bas_id_uset_node>{s}.check();
        // The walk follows the links and calls no comparison, so it must meet every node once even
        // though the order of the keys means nothing.
        int walked = 0;
        for (auto *n = zep_bas_id_uset_next(zep_bas_id_uset_lb(s)); n != zep_bas_id_uset_ub(s);
             n = zep_bas_id_uset_next(n))
            ++walked;
        EXPECT_EQ(walked, zep_bas_id_uset_size(s));
        zep_bas_id_uset_delete(s);
    }
}

}  // namespace
