/*
 * Exercises the core's memory layer by giving it an allocator that can be made to fail at a chosen
 * call and that counts live blocks. Tests build a core on a budget, lower the budget to force a
 * failure, then check the error raised and that the count returns to 0. Temporary blocks are
 * followed through a destructor that records names in a shared log, which shows when and in what
 * order they are released. The budget and the log must outlive the core that uses them.
 */
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

// An allocator that fails once its budget of successful calls is used up.
struct budget {
    // The default is practically unlimited. Malloc and realloc both draw on it, while live changes
    // only on malloc and free, since a resize replaces one block with one.
    int left = 1 << 30;
    int live = 0;
};

void *budget_malloc(void *opaque, size_t size, const char *) {
    auto *b = static_cast<budget *>(opaque);
    // Refused calls count down too, so the budget goes negative and stays exhausted until a test
    // sets it again.
    if (b->left-- <= 0) return nullptr;
    ++b->live;
    return std::malloc(size);
}
void *budget_realloc(void *opaque, void *mem, size_t size, const char *) {
    auto *b = static_cast<budget *>(opaque);
    if (b->left-- <= 0) return nullptr;
    return std::realloc(mem, size);
}
void budget_free(void *opaque, void *mem) {
    --static_cast<budget *>(opaque)->live;
    std::free(mem);
}

TEST(Memory, FailingAllocatorRaises1000) {
    budget b;
    {
        test_core core(nullptr, budget_malloc, budget_realloc, budget_free, &b);
        // Lowered only after the core exists, so the failure hits the call under test and not the
        // creation.
        b.left = 0;
        std::string msg;
        EXPECT_EQ(raised(core, [&] { zep_bas_malloc_impl(core, 4096, "my_function"); }, &msg), 1000);
        EXPECT_EQ(msg, "Out of memory in function my_function (tried to allocate 4096 bytes)");
        EXPECT_TRUE(zep_bas_check_memout(core));
        // the iso variants answer null instead
        EXPECT_EQ(zep_bas_iso_malloc_impl(core, 16, "f"), nullptr);
        b.left = 1 << 30;
    }
    EXPECT_EQ(b.live, 0);
}

TEST(Memory, StackGrowthFailureRaises1000AtTheInnermostFrame) {
    budget b;
    test_core core(nullptr, budget_malloc, budget_realloc, budget_free, &b);
    int reached = 0, caught_at = -1;
    std::function<void(int)> nest = [&](int level) {
        // raised() takes the first try level and nest(1) to nest(9) take nine more, so the stack
        // holds ten when the eleventh is requested. The innermost handler is the one in nest(9),
        // hence caught_at is 9.
        if (level == 10) {
            b.left = 0;
            zep_bas_jbuf(core, 0);  // the 11th level needs a larger stack
            reached = 1;
            return;
        }
        if (zep_bas_try_all(core, [&] { nest(level + 1); })) {
            // Keeps the first level that catches; the rethrow then passes through levels 8 to 1,
            // which must not overwrite it.
            if (caught_at < 0) caught_at = level;
            zep_bas_rethrow(core);
        }
    };
    std::string msg;
    int caught = raised(core, [&] { nest(1); }, &msg);
    b.left = 1 << 30;
    EXPECT_EQ(caught, 1000);
    EXPECT_FALSE(reached);
    EXPECT_EQ(caught_at, 9);
    EXPECT_EQ(msg, "Out of memory in TRY function (nesting level: 10)");
    EXPECT_EQ(core.core->priv->x_sp, -1);
}

TEST(Memory, AllocatorSetsAreAllOrNothing) {
    budget b;
    EXPECT_EQ(zep_bas_new_core(nullptr, budget_malloc, nullptr, budget_free, &b, "ZEP", "5", "5.4p2"), nullptr);
    EXPECT_EQ(zep_bas_new_core(nullptr, budget_malloc, budget_realloc, nullptr, &b, "ZEP", "5", "5.4p2"), nullptr);
    // without an allocate procedure the given others are ignored
    bas_core *core = zep_bas_new_core(nullptr, nullptr, budget_realloc, budget_free, &b, "ZEP", "5", "5.4p2");
    ASSERT_NE(core, nullptr);
    zep_bas_free(core, zep_bas_malloc_impl(core, 10, "t"));
    zep_bas_delete_core(core);
    // Had budget_free been used for the block above, live would be -1.
    EXPECT_EQ(b.live, 0);
    // no memory at creation: null, nothing left behind
    for (int budget_left = 0; budget_left < 3; ++budget_left) {
        b.left = budget_left;
        EXPECT_EQ(zep_bas_new_core(nullptr, budget_malloc, budget_realloc, budget_free, &b, "ZEP", "5", "5.4p2"), nullptr);
        EXPECT_EQ(b.live, 0);
    }
}

TEST(Memory, ZeroSizeIsAnError) {
    test_core core;
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_calloc_impl(core, 0, "zero_caller"); }, &msg), 1910);
    EXPECT_EQ(msg, "Tried to allocate 0 bytes in function zero_caller");
    EXPECT_EQ(zep_bas_iso_malloc_impl(core, 0, "f"), nullptr);
    zep_bas_free(core, nullptr);
    zep_bas_free(nullptr, nullptr);
}

// Global because the destructor receives only the block and its opaque pointer, here the block's
// name. Each test points it at its own log before any block can be released.
std::vector<std::string> *destructor_log;
void record_destructor(void *opaque, void *) { destructor_log->push_back(static_cast<const char *>(opaque)); }

TEST(Memory, TemporaryBlocks) {
    std::vector<std::string> log;
    destructor_log = &log;
    test_core core;
    bas_core_priv *pr = core.core->priv;

    void *a = zep_bas_malloc_tmp_impl(core, 8, const_cast<char *>("a"), record_destructor, "t");
    void *b = zep_bas_calloc_tmp_impl(core, 8, const_cast<char *>("b"), record_destructor, "t");
    void *c = zep_bas_malloc_tmp_impl(core, 8, const_cast<char *>("c"), record_destructor, "t");
    EXPECT_EQ(static_cast<unsigned char *>(b)[7], 0);
    // A resize may move the block, so the returned pointer replaces the old one. Its position in
    // the list stays, which is why "a" is still released before "c" below.
    a = zep_bas_realloc_tmp_impl(core, a, 1 << 16, "t");  // keeps its place
    zep_bas_free_tmp(core, b);
    EXPECT_EQ(log, std::vector<std::string>{"b"});
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_call"), 1);
    zep_bas_exit_api_logg_impl(core, 1, nullptr);  // the end of an API call
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(pr->tm_count, 0);
    (void)c;

    // unknown blocks
    int x;
    // The address of a local was never registered as a temporary block, so the core must raise an
    // error and not free it.
    EXPECT_EQ(raised(core, [&] { zep_bas_free_tmp(core, &x); }), 1918);
    std::string msg;
    EXPECT_NE(raised(core, [&] { zep_bas_realloc_tmp_impl(core, &x, 4, "my_caller"); }, &msg), 0);
    EXPECT_EQ(msg, "Illegal call to realloc_tmp() in function my_caller");
    zep_bas_free_tmp(core, nullptr);

    // the 21st block grows the list by 20
    for (int i = 0; i < 21; ++i) zep_bas_malloc_tmp_impl(core, 4, nullptr, nullptr, "t");
    // The list had room for 20 blocks and was empty again, so 21 blocks take it to 40.
    EXPECT_EQ(pr->tm_capacity, 40);
    EXPECT_EQ(pr->tm_count, 21);
    // left for the core's deletion, which LeakSanitizer watches
    zep_bas_malloc_tmp_impl(core, 4, const_cast<char *>("late"), record_destructor, "t");
}

TEST(Memory, TemporaryBlocksGoWithTheCore) {
    std::vector<std::string> log;
    destructor_log = &log;
    budget b;
    {
        test_core core(nullptr, budget_malloc, budget_realloc, budget_free, &b);
        zep_bas_malloc_tmp_impl(core, 100, const_cast<char *>("x"), record_destructor, "t");
        zep_bas_malloc_tmp_impl(core, 100, const_cast<char *>("y"), record_destructor, "t");
    }
    // Deleting the core runs the destructors in the order of allocation, even with no API call to
    // end.
    EXPECT_EQ(log, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(b.live, 0);
}

TEST(Memory, HandlesComeAndGoWithoutLeaks) {
    for (int i = 0; i < 1000; ++i) {
        ZEP *p = ZEP_new();
        ASSERT_NE(p, nullptr);
        ZEP_delete(p);
    }
}

}  // namespace
