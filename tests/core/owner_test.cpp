/*
 * Checks that the owner types free what they hold as often as they should, whether an owner ends
 * by scope, error, move, release or reset. The objects are plain items on the stack whose free
 * functions just count, so a test can read the count after the owner is gone. Core errors are
 * raised inside owners to see that unwinding runs the destructors and that a failing close does
 * not disturb the error under way. The last test swaps in a counting allocator and lets one
 * allocation after another fail.
 */
#include <string>
#include <type_traits>

#include "core/bas_owner.h"
#include "core/bas_errnum.h"
#include "tests/support/zep_alloc.h"
#include "tests/support/zep_test.h"

namespace {

// A freed object counts its frees, so that a double free shows.
struct item {
    int frees = 0;
};
void free_item(bas_core *, item *it) { ++it->frees; }
// An owner also takes a free function without the core argument; this one is for that form.
void free_item_plain(item *it) { ++it->frees; }
// A close that fails: the error must not leave the destructor.
void close_raising(bas_core *core, item *it) {
    // Counted first, since nothing after the raise is reached.
    ++it->frees;
    zep_bas_error(core, BAS_E_ASSERT, "close", "1", nullptr, nullptr);
}

using item_owner = bas_owner<item, free_item>;

// An owner may be destroyed while an error unwinds, and an exception leaving its destructor then
// would end the program. The quiet owner must keep this promise even with a close that raises.
static_assert(std::is_nothrow_destructible_v<item_owner>);
static_assert(std::is_nothrow_destructible_v<bas_quiet_owner<item, close_raising>>);
static_assert(std::is_nothrow_move_constructible_v<item_owner>);

TEST(Owner, FreesExactlyOnce) {
    test_core core;
    struct {
        const char *name;
        // A plain function pointer, so the lambdas cannot capture and get the core and the item as
        // arguments.
        void (*run)(bas_core *, item *);
        int frees;
    } cases[] = {
        {"scope end", [](bas_core *c, item *it) { item_owner o{c, it}; }, 1},
        {"error unwinding",
         [](bas_core *c, item *it) {
             EXPECT_TRUE(zep_bas_try_all(c, [&] {
                 item_owner o{c, it};
                 zep_bas_error(c, BAS_E_ASSERT, "t", "1", nullptr, nullptr);
             }));
         },
         1},
        {"release hands it back",
         [](bas_core *c, item *it) {
             item_owner o{c, it};
             EXPECT_EQ(o.release(), it);
             EXPECT_FALSE(o);
         },
         0},
        {"moved-from owns nothing",
         [](bas_core *c, item *it) {
             item_owner a{c, it};
             // The item goes from a to b to d. Three owners reach the end of the scope, but only d
             // still holds it, so it is freed once.
             item_owner b{std::move(a)};
             EXPECT_EQ(a.get(), nullptr);
             item_owner d;
             d = std::move(b);
             EXPECT_EQ(b.get(), nullptr);
             EXPECT_EQ(d.get(), it);
         },
         1},
        {"free without core",
         [](bas_core *c, item *it) { bas_owner<item, free_item_plain> o{c, it}; }, 1},
        {"quiet close", [](bas_core *c, item *it) { bas_quiet_owner<item, free_item> o{c, it}; }, 1},
        {"scope exit",
         [](bas_core *, item *it) {
             bas_scope_exit done{[it] { ++it->frees; }};
             bas_scope_exit moved{std::move(done)};
         },
         1},
        {"scope exit released",
         [](bas_core *, item *it) {
             bas_scope_exit done{[it] { ++it->frees; }};
             done.release();
         },
         0},
    };
    for (const auto &c : cases) {
        item it;
        c.run(core, &it);
        EXPECT_EQ(it.frees, c.frees) << c.name;
        // Also holds after the case that raised and caught an error: nothing may be left on the
        // stack of x_sp.
        EXPECT_EQ(core.core->priv->x_sp, -1) << c.name;
    }
}

TEST(Owner, ResetFreesWhatWasHeld) {
    test_core core;
    item a, b;
    {
        item_owner o{core, &a};
        o.reset(&b);
        EXPECT_EQ(a.frees, 1);
        EXPECT_EQ(b.frees, 0);
        *o.out() = &a;  // out() gives b up first
        EXPECT_EQ(b.frees, 1);
    }
    // Once by reset, and once at the end of the scope, because the owner took a back through
    // out().
    EXPECT_EQ(a.frees, 2);
}

// A close that raises while another error unwinds: the close ends quietly and
// the first error keeps its number and message.
TEST(Owner, QuietCloseKeepsTheUnwindingError) {
    test_core core;
    item it;
    std::string msg;
    EXPECT_EQ(raised(core, [&] {
                  bas_quiet_owner<item, close_raising> o{core, &it};
                  zep_bas_error(core, BAS_E_ARRAY_INDEX, "7", "f", nullptr, nullptr);
              }, &msg),
              BAS_E_ARRAY_INDEX);
    EXPECT_EQ(it.frees, 1);
    EXPECT_EQ(msg, "Illegal array index 7 in function f");
    EXPECT_EQ(core.core->priv->x_sp, -1);
    EXPECT_EQ(core.core->priv->quiet, 0);
}

// Core memory held by owners is given back whichever allocation fails.
TEST(Owner, NoLeakWhenAnAllocationFails) {
    // There are three allocations, so 1 to 3 fail one of them and 4 lets the block run through
    // without an error.
    for (size_t fail = 1; fail <= 4; ++fail) {
        counting_alloc a("owner_test");
        test_core core(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &a);
        // Set once the core exists, so its own start-up is not what fails.
        a.fail_at = fail;
        const int err = raised(core, [&] {
            bas_mem<char> x{core, static_cast<char *>(zep_bas_malloc_impl(core, 8, "owner_test"))};
            bas_mem<char> y{core, static_cast<char *>(zep_bas_malloc_impl(core, 8, "owner_test"))};
            bas_mem<char> z{core, static_cast<char *>(zep_bas_malloc_impl(core, 8, "owner_test"))};
        });
        EXPECT_EQ(err, fail <= 3 ? BAS_E_NOMEM : 0) << fail;
        // The core is still alive here, so it was the owners that gave the blocks back, not its
        // teardown.
        EXPECT_TRUE(a.live.empty()) << fail;
    }
}

}  // namespace
