/*
 * Exercises the error core from raising a number to the text a client reads: message building,
 * nested frames, API entry and exit, and the checks on registered tables. Tests work on a fresh
 * test_core, and many raise through raised(), which hands back the error number and, on request,
 * the message. A number needs its table registered before it can be raised. The state watched most
 * is the frame stack, where x_sp is the index of the top frame and -1 means that none is open, so
 * a test that ends at -1 has leaked nothing.
 */
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "tests/support/zep_test.h"
#include "engine/zep_object.h"

namespace {

// Each row gives the parameter count, the number and the text, with numbers rising as registration
// demands. "$$" stands for one dollar sign, and the single "$" that ends row 9002 prints nothing.
const bas_error_info test_rows[] = {
    {2, 9000, "a=$1 b=$2"},
    {4, 9001, "$4$3$2$1"},
    {1, 9002, "cost $$5 for $1$"},
    {1, 9003, "[$1]"},
};
// The size is written by hand and must be changed together with the rows.
const bas_errtab test_block = {4, test_rows};

// Raises num, checks that this same number arrives, and returns the finished message. Parameters
// left out are passed as null.
std::string raise_message(bas_core *core, int num, const char *p1 = nullptr, const char *p2 = nullptr,
                          const char *p3 = nullptr, const char *p4 = nullptr) {
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_error(core, num, p1, p2, p3, p4); }, &msg), num);
    return msg;
}

TEST(Errors, MessageBuilding) {
    test_core core;
    zep_bas_register_errtab(core, 5, &test_block);
    // Entries of p that are not given are null, and a null prints as "?" where the text uses it.
    // Row 9001 names its parameters backwards, so "1" to "4" come out as "4321": the digit after
    // the dollar picks the parameter, not its position in the text.
    struct {
        int num;
        const char *p[4];
        const char *want;
    } cases[] = {
        {9000, {"x", "y"}, "a=x b=y"},
        {9000, {nullptr, "y"}, "a=? b=y"},
        {9001, {"1", "2", "3", "4"}, "4321"},
        {9002, {"you"}, "cost $5 for you"},
        {1012, {"log ", "/tmp/x.log"}, "Couldn't open log file '/tmp/x.log' for writing"},
        {1089, {"a.pdf", "10", "3"}, "Processing of document 'a.pdf' interrupted due to timeout of 10 seconds (reason code 3)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(raise_message(core, c.num, c.p[0], c.p[1], c.p[2], c.p[3]), c.want) << c.num;
}

TEST(Errors, LongParameterIsCutOnACharacterBoundary) {
    test_core core;
    zep_bas_register_errtab(core, 5, &test_block);
    // Puts tail at byte offset n, which places a multi-byte sequence exactly at or across the cut.
    auto fill = [](size_t n, char c, const char *tail) { return std::string(n, c) + tail; };
    // Parameters are cut after 256 bytes. With 255 letters in front, a two-byte character would
    // fill bytes 256 and 257, so it is dropped and 255 bytes remain; with 254 in front it ends
    // exactly at the limit and stays. Bytes that only look like the start of a character get no
    // such care and are cut at 256.
    struct {
        std::string param;
        std::string shown;
    } cases[] = {
        {std::string(300, 'a'), std::string(256, 'a')},
        // a sequence straddling the cut goes whole
        {fill(255, 'b', "\xC3\xA9tail"), std::string(255, 'b')},
        {fill(254, 'b', "\xE2\x82\xACtail"), std::string(254, 'b')},
        {fill(253, 'b', "\xF0\x9F\x98\x80tail"), std::string(253, 'b')},
        {fill(254, 'b', "\xC3\xA9tail"), fill(254, 'b', "\xC3\xA9")},
        // no well-formed sequence to keep whole: plain 256 bytes
        {std::string(300, '\xA0'), std::string(256, '\xA0')},
        {fill(255, 'b', "\xC3\x41tail"), fill(255, 'b', "\xC3")},
        {fill(254, 'b', "\xE2\x82\x41tail"), fill(254, 'b', "\xE2\x82")},
        {fill(255, 'b', "\xED\xA0\x80tail"), fill(255, 'b', "\xED")},  // surrogate
    };
    // On failure only the part around the cut is printed. substr throws when the string is shorter
    // than 250 bytes, so a new case needs at least that many.
    for (const auto &c : cases)
        EXPECT_EQ(raise_message(core, 9003, c.param.c_str()), "[" + c.shown + "]") << c.param.substr(250);
}

TEST(Errors, BadUtf8ParameterForUnicodeBindings) {
    test_core core;
    zep_bas_register_errtab(core, 5, &test_block);
    // The expectations below depend on this switch, so it is set before the first raise.
    core.core->unicaplang = 1;
    // Text that is not valid UTF-8 is shown as hex codes: of these five bytes the first four
    // appear, then dots. The literal is split because a hex escape takes in every hex digit that
    // follows, and "ABC" would become part of it.
    EXPECT_EQ(raise_message(core, 9003, "\xFF\xFE" "ABC"), "[\\xFF\\xFE\\x41\\x42...]");
    // Three bytes fit completely, so no dots follow.
    EXPECT_EQ(raise_message(core, 9003, "\x80\x81\x82"), "[\\x80\\x81\\x82]");
    EXPECT_EQ(raise_message(core, 9003, "caf\xC3\xA9"), "[caf\xC3\xA9]");
    // byte-order marks go
    EXPECT_EQ(raise_message(core, 9003, "\xEF\xBB\xBFx"), "[x]");
}

TEST(Errors, PrefixIsUsedOnceAndSurvivesWarnings) {
    test_core core;
    zep_bas_register_errtab(core, 5, &test_block);
    zep_bas_set_errpref(core, "page 3: ");
    // A warning must leave the prefix for the error it was meant for; the raise after it uses the
    // prefix up.
    zep_bas_warning(core, 9003, "w", nullptr, nullptr, nullptr);
    EXPECT_STREQ(zep_bas_get_errpref(core), "page 3: ");
    EXPECT_EQ(raise_message(core, 9003, "x"), "page 3: [x]");
    EXPECT_EQ(zep_bas_get_errpref(core), nullptr);
    EXPECT_EQ(raise_message(core, 9003, "y"), "[y]");

    // A pushed message is formatted at once and then put in front of the next error's text, just
    // as a prefix is.
    zep_bas_push_errmsg(core, 9003, "pushed", nullptr, nullptr, nullptr);
    EXPECT_EQ(raise_message(core, 9003, "z"), "[pushed][z]");
}

TEST(Errors, SetErrmsgKeepsNumberWithoutRaising) {
    test_core core;
    // The empty string prints as nothing, leaving "open file", where a null would have printed
    // "?".
    zep_bas_set_errmsg(core, 1010, "", "a.pdf", nullptr, nullptr);
    EXPECT_EQ(zep_bas_get_errnum(core), 1010);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Couldn't open file 'a.pdf' for reading");
    EXPECT_FALSE(zep_bas_in_error(core));
    // raising -1 passes the prepared error on
    EXPECT_EQ(raised(core, [&] { zep_bas_rethrow(core); }), 1010);
    // Number 0 clears both the stored number and the text.
    zep_bas_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(zep_bas_get_errnum(core), 0);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "");
}

TEST(Errors, FramesNestBeyondTheInitialStack) {
    test_core core;
    bas_core_priv *pr = core.core->priv;
    int depth = 0, caught_at = -1;
    // Every level opens a frame and calls the next one inside it. Levels 0 to 24 make 25 frames,
    // and level 25 raises. Levels 24 down to 21 catch the error and pass it on; level 20 catches
    // it and keeps it, so the levels below see a normal return.
    std::function<void(int)> nest = [&](int level) {
        if (level == 25) {
            // x_sp is an index, so one more than it is the number of open frames.
            depth = pr->x_sp + 1;
            zep_bas_error(core, 1922, "25", "nest", nullptr, nullptr);
        }
        if (zep_bas_try_all(core, [&] { nest(level + 1); })) {
            // Set by the first catcher only, which shows the order in which frames are unwound.
            if (caught_at < 0) caught_at = level;
            if (level > 20) zep_bas_rethrow(core);
        }
    };
    nest(0);
    EXPECT_EQ(depth, 25);
    EXPECT_EQ(caught_at, 24);  // innermost frame catches first
    // The stack has grown to 40 slots and keeps that size after the frames are gone.
    EXPECT_EQ(pr->x_ssize, 40);
    EXPECT_EQ(pr->x_sp, -1);
    EXPECT_FALSE(zep_bas_in_error(core));
    // Handling an error ends the error state but leaves its text readable.
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Illegal array index 25 in function nest");
}

TEST(Errors, RaisingWhileUnwindingGives1001) {
    test_core core;
    std::string msg;
    int outer = raised(
        core,
        [&] {
            // The frame is opened by hand, without zep_bas_try, so that the catch block runs while
            // the frame is still open.
            bas_try_frame frame(core);
            try {
                zep_bas_error(core, 1922, "1", "f", nullptr, nullptr);
            } catch (const zep_bas_exception &) {
                // still unwinding: the handler raises before closing its frame
                zep_bas_error(core, 1910, "g", nullptr, nullptr, nullptr);
            }
        },
        &msg);
    // The second raise does not arrive as 1910: it is replaced by 1001, whose text carries the
    // number of the first error.
    EXPECT_EQ(outer, 1001);
    EXPECT_EQ(msg, "Recursive error detected, giving up (original error number 1922)");
    EXPECT_EQ(core.core->priv->x_sp, -1);
}

// A destructor that may raise (restoring a file position) runs its work
// quietly: the error being unwound keeps its number and message, and a raise
// on the normal way out leaves no error behind.
TEST(Errors, QuietDestructorWorkKeepsTheErrorBeingUnwound) {
    test_core core;
    bas_core_priv *pr = core.core->priv;
    struct restorer {
        bas_core *core;
        bool *finished;
        ~restorer() {
            // A destructor is noexcept by default, so an exception leaving it would end the
            // process. The quiet run absorbs the raise, and the assignment after it is never
            // reached.
            zep_bas_run_quietly(core, [&] {
                zep_bas_error(core, 1910, "restore", nullptr, nullptr, nullptr);
                *finished = true;
            });
        }
    };
    bool finished = false;
    std::string msg;
    int outer = raised(
        core,
        [&] {
            // Declared before the raise, so its destructor runs while 1922 is being unwound.
            restorer r{core, &finished};
            zep_bas_error(core, 1922, "1", "f", nullptr, nullptr);
        },
        &msg);
    EXPECT_EQ(outer, 1922);
    EXPECT_EQ(msg, "Illegal array index 1 in function f");
    EXPECT_FALSE(finished);
    EXPECT_EQ(pr->x_sp, -1);

    // Clears the 1922 left from the first half; otherwise the check for number 0 below could not
    // tell whether the destructor had left an error.
    zep_bas_init_errnum(core);
    // Here the destructor runs on the normal way out, and false means that no error reached the
    // enclosing try.
    EXPECT_FALSE(zep_bas_try_all(core, [&] { restorer r{core, &finished}; }));
    EXPECT_EQ(zep_bas_get_errnum(core), 0);
    EXPECT_FALSE(zep_bas_in_error(core));
    EXPECT_EQ(pr->x_sp, -1);
    // The quiet state must be fully undone, after an unwinding as well as after a normal exit.
    EXPECT_EQ(pr->quiet, 0);
}

// The internal try passes on by itself what always reaches the client; the
// catch-all variant keeps every error.
TEST(Errors, ErrorsThatAlwaysReachTheClient) {
    test_core core;
    // Out of memory and the four interruption errors pass through the internal try; the remaining
    // rows are ordinary errors that it handles.
    const struct {
        int num;
        bool passes;
    } cases[] = {
        {BAS_E_NOMEM, true},
        {BAS_E_INTR_PAGE_CALLBACK, true},
        {BAS_E_INTR_CALLBACK, true},
        {BAS_E_INTR_PAGE_TIMEOUT, true},
        {BAS_E_INTR_TIMEOUT, true},
        {BAS_E_DOCUMENTS_LIMITED_2GB, false},
        {BAS_E_TRADITIONAL_XREF_OFFSETS, false},
        {BAS_E_ARRAY_INDEX, false},
    };
    for (const auto &c : cases) {
        auto raise = [&] {
            // Four non-null values serve every number in the list, since a row uses at most four
            // parameters.
            const char *p[4] = {"a", "1", "2", "3"};
            zep_bas_error(core, c.num, p[0], p[1], p[2], p[3]);
        };
        bool handled = false;
        // When the error passes on, the exception leaves before the assignment, so handled stays
        // false and raised reports the number. When the try keeps it, handled becomes true and
        // raised reports 0.
        const int passed_on = raised(core, [&] { handled = zep_bas_try(core, raise); });
        EXPECT_EQ(passed_on, c.passes ? c.num : 0) << c.num;
        EXPECT_EQ(handled, !c.passes) << c.num;
        // Reset because the first half may have left it true, which would hide a failure of the
        // catch-all variant.
        handled = false;
        EXPECT_EQ(raised(core, [&] { handled = zep_bas_try_all(core, raise); }), 0) << c.num;
        EXPECT_TRUE(handled) << c.num;
        EXPECT_EQ(core.core->priv->x_sp, -1) << c.num;
    }
}

TEST(Errors, ExitCheckRestoresLevelAndWarns) {
    test_core core;
    bas_core_priv *pr = core.core->priv;
    // client frame open at entry, one internal frame leaked by the call
    zep_bas_jbuf(core, 1);
    // Entry notes the current level. The exit below goes back to that level, so the client's frame
    // at index 0 stays and only the one opened after entry is dropped.
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_test"), 1);
    zep_bas_jbuf(core, 0);
    zep_bas_exit_api_logg_impl(core, 1, nullptr);
    EXPECT_EQ(pr->x_sp, 0);

    // no frame at entry: the leaked frame is dropped all the same
    zep_bas_exit_try(core);
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_test"), 1);
    zep_bas_jbuf(core, 0);
    zep_bas_exit_api_logg_impl(core, 1, nullptr);
    EXPECT_EQ(pr->x_sp, -1);

    // test-run mode raises BAS_E_XSTACK_UNBALANCED instead
    core.core->qhxrun = 1;
    std::string msg;
    EXPECT_EQ(raised(core,
                     [&] {
                         // Notes the entry level; the frame opened next is never closed, so the
                         // exit check finds 1 where it noted 0.
                         zep_bas_init_excpt_stack_check(core);
                         zep_bas_jbuf(core, 0);
                         zep_bas_exit_api_check(core);
                     },
                     &msg),
              1969);
    EXPECT_EQ(msg, "Exception stack unbalanced at API exit (entry level 0, exit level 1)");
}

TEST(Errors, RefusalAfterTheClientGotAnError) {
    test_core core;
    zep_bas_jbuf(core, 1);
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_first"), 1);
    // Swallows the C++ exception here so that the catch call below can take the error the way a
    // client would.
    try {
        zep_bas_error(core, 1008, nullptr, nullptr, nullptr, nullptr);
    } catch (const zep_bas_exception &) {
    }
    EXPECT_EQ(zep_bas_catch_extern(core), 1);
    // Once the client has caught an error, entry returns 0 and changes nothing: the number and the
    // function name still describe the first failure.
    EXPECT_EQ(zep_bas_enter_api(core, "ZEP_second"), 0);
    EXPECT_EQ(zep_bas_get_errnum(core), 1008);
    EXPECT_STREQ(zep_bas_get_apiname(core), "ZEP_first");
}

TEST(Errors, ApiNameRules) {
    test_core core;
    zep_bas_set_apiname(core, "ZEP_a_name_that_is_longer_than_thirty_one_characters");
    // Longer names are cut to 31 characters.
    EXPECT_EQ(std::strlen(zep_bas_get_apiname(core)), 31u);
    core.core->objorient = 1;
    // In object-oriented mode the "ZEP_" in front is dropped.
    zep_bas_set_apiname(core, "ZEP_open_page");
    EXPECT_STREQ(zep_bas_get_apiname(core), "open_page");
    core.core->objorient = 0;
    core.core->binding = zep_bas_strdup(core, "C++", "test");
    // For the C++ binding the trailing "2" is dropped, so the client sees ZEP_new.
    zep_bas_set_apiname(core, "ZEP_new2");
    EXPECT_STREQ(zep_bas_get_apiname(core), "ZEP_new");
    // A leading newline asks for the name to be taken as it stands: the newline goes, and the "2"
    // stays.
    zep_bas_set_apiname(core, "\nZEP_new2");
    EXPECT_STREQ(zep_bas_get_apiname(core), "ZEP_new2");
}

// Entries record their name without copying it; the text read later is the
// entry's, in the naming mode of the entry, and a caller's buffer named
// after zep_bas_forget_apiname is copied at once.
TEST(Errors, ApiNameOfTheLastEntry) {
    test_core core;
    // Alternates between two names, so a name remembered from an earlier entry would show up in
    // the check after the loop.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zep_bas_enter_api(core, "ZEP_get_text"), 1);
        ASSERT_EQ(zep_bas_enter_api(core, "ZEP_get_char_info"), 1);
    }
    EXPECT_STREQ(zep_bas_get_apiname(core), "ZEP_get_char_info");
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_open_page"), 1);
    core.core->objorient = 1;  // after the entry: its name keeps the entry's form
    EXPECT_STREQ(zep_bas_get_apiname(core), "ZEP_open_page");
    // Entering again under the new mode gives the short form, although the literal is the same as
    // before.
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_open_page"), 1);
    EXPECT_STREQ(zep_bas_get_apiname(core), "open_page");
    core.core->objorient = 0;
    char buffer[32] = "CallerOne";
    zep_bas_forget_apiname(core);
    ASSERT_EQ(zep_bas_enter_api(core, buffer), 1);
    // Changing the buffer after entry shows that the core holds its own copy; a stored pointer
    // would now read "Overwritten".
    std::strcpy(buffer, "Overwritten");
    EXPECT_STREQ(zep_bas_get_apiname(core), "CallerOne");
    // an error raised in an entry names it
    ASSERT_EQ(zep_bas_enter_api(core, "ZEP_get_text"), 1);
    EXPECT_EQ(raised(core, [&] { zep_bas_error(core, BAS_E_BAD_FILE_NAME, "x", nullptr, nullptr, nullptr); }),
              BAS_E_BAD_FILE_NAME);
    EXPECT_STREQ(zep_bas_get_apiname(core), "ZEP_get_text");
}

// Prints to stderr, where the death tests look for their text, and returns. The exit with code 99
// therefore comes from the core and not from the handler.
void exit_quietly(void *, const char *message) {
    std::fprintf(stderr, "handler: %s\n", message);
}

TEST(ErrorsDeathTest, UncaughtErrorCallsHandlerAndExits) {
    // The block runs in a child process, and the last argument is a regular expression, hence the
    // escaped brackets. No frame is open, so the error goes to the handler with its number and the
    // API name in front of the text.
    EXPECT_EXIT(
        {
            test_core core(exit_quietly);
            zep_bas_set_apiname(core, "ZEP_x");
            zep_bas_error(core, 1910, "f", nullptr, nullptr, nullptr);
        },
        testing::ExitedWithCode(99), "handler: \\[1910\\] ZEP_x: Tried to allocate 0 bytes in function f");
}

TEST(ErrorsDeathTest, UnknownNumberPanics) {
    // A number without a row has no text to build from, so the core reports the number itself and
    // ends the process.
    EXPECT_EXIT(
        {
            test_core core(exit_quietly);
            zep_bas_error(core, 1002, nullptr, nullptr, nullptr, nullptr);
        },
        testing::ExitedWithCode(99), "Internal error: unknown error number 1002");
}

TEST(ErrorsDeathTest, CatchWithoutFrame) {
    // Unlike an uncaught error, this reports to the handler and returns, so the child reaches its
    // own exit. Code 7 shows that 1902 was stored as well; code 8 would mean that it was not.
    EXPECT_EXIT(
        {
            test_core core(exit_quietly);
            zep_bas_catch_intern(core);
            std::exit(zep_bas_get_errnum(core) == 1902 ? 7 : 8);
        },
        testing::ExitedWithCode(7), "handler: exception stack underflow");
}

// Test-run mode checks every row when a block is registered.
TEST(ErrorsDeathTest, BlockSelfCheck) {
    {
        test_core core;
        core.core->qhxrun = 1;
        // Slot 0 is emptied so that the core's block can be registered again, this time with the
        // checks switched on.
        core.core->priv->err_tables[0] = nullptr;
        zep_bas_register_errtab(core, 0, &zep_bas_core_errors);  // passes
        zep_bas_register_errtab(core, 4, &zep_errors);
        // Both sizes are fixed here, so adding or removing a row means changing these numbers too.
        EXPECT_EQ(zep_bas_core_errors.size, 278);
        EXPECT_EQ(zep_errors.size, 52);
    }
    // Each of the three blocks breaks one rule: a parameter beyond the declared count, a number
    // that does not rise (a repeat counts), and a dollar sign followed by a letter.
    static const bas_error_info bad_parm[] = {{1, 9100, "x $2"}};
    static const bas_error_info bad_order[] = {{0, 9101, "a"}, {0, 9101, "b"}};
    static const bas_error_info bad_dollar[] = {{0, 9102, "cost $x"}};
    struct {
        const bas_error_info *rows;
        int n;
        const char *want;
    } cases[] = {
        {bad_parm, 1, "illegal parameter '\\$2' in error message 9100"},
        {bad_order, 2, "not monotonically increasing \\(message number 9101\\)"},
        {bad_dollar, 1, "illegal '\\$' in error message 9102"},
    };
    for (const auto &c : cases) {
        // Built for each case because the block needs the row count beside the rows.
        bas_errtab block{c.n, c.rows};
        EXPECT_EXIT(
            {
                test_core core;  // the default handler ends the process
                core.core->qhxrun = 1;
                zep_bas_register_errtab(core, 6, &block);
            },
            testing::ExitedWithCode(99), c.want);
    }
}

// A handler that returns: the checks go on and report each kind once.
TEST(Errors, BlockSelfCheckGoesOnWhenTheHandlerReturns) {
    // Five rows give four messages. Row 9099 breaks two rules and is reported for each; row 9103
    // also breaks two, but both kinds were already reported by 9101 and 9102.
    static const bas_error_info bad[] = {
        {0, 9100, "a"},
        {0, 9099, "below the first"},  // out of range and out of order
        {1, 9101, "x $2"},
        {0, 9102, "cost $x"},
        {1, 9103, "$0 and $y"},        // second of both kinds: not reported
    };
    static const bas_errtab block{5, bad};
    std::vector<std::string> seen;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through the opaque pointer given to test_core.
    auto record = [](void *opaque, const char *message) {
        static_cast<std::vector<std::string> *>(opaque)->push_back(message);
    };
    test_core core(record, nullptr, nullptr, nullptr, &seen);
    core.core->qhxrun = 1;
    zep_bas_register_errtab(core, 6, &block);
    const std::vector<std::string> want = {
        "message number 9099 out of range of containing block",
        "message numbers in block not monotonically increasing (message number 9099)",
        "illegal parameter '$2' in error message 9101",
        "illegal '$' in error message 9102",
    };
    // Compares the order too: messages come in row order, with the range check ahead of the order
    // check.
    EXPECT_EQ(seen, want);
}

}  // namespace

namespace {

// What the comparator needs: the core to raise on, the place where a failed call leaves its error,
// and a call counter.
struct sort_ctx {
    bas_core *core;
    bas_cb_error err;
    int calls = 0;
};
// qsort hands its comparator nothing but the two elements, so the context has to come through a
// global that is set before the sort.
sort_ctx *current_sort;

// A comparator called by the C library: it fails on the third call.
extern "C" int failing_compare(const void *a, const void *b) {
    sort_ctx *ctx = current_sort;
    // Gives qsort a valid answer when the error skips the assignment below.
    int result = 0;
    // The guard keeps the exception inside the callback and stores the error in ctx->err, because
    // throwing through the C library's own frames is not something C++ guarantees to work.
    zep_bas_callback_guard(ctx->core, ctx->err, [&] {
        if (++ctx->calls == 3) zep_bas_error(ctx->core, 1924, "failing_compare", nullptr, nullptr, nullptr);
        // Plain subtraction is enough for the small values sorted here; with values of large
        // magnitude it could overflow.
        result = *static_cast<const int *>(a) - *static_cast<const int *>(b);
    });
    return result;
}

TEST(Errors, CallbackErrorsWaitUntilTheCLibraryReturns) {
    test_core core;
    sort_ctx ctx{core.core, {}, 0};
    current_sort = &ctx;
    // Sorting seven elements takes at least six comparisons, so the third call is certain to
    // happen.
    int data[] = {5, 3, 9, 1, 7, 2, 8};
    std::string msg;
    EXPECT_EQ(raised(core,
                     [&] {
                         std::qsort(data, 7, sizeof(int), failing_compare);
                         // The stored error is raised only now, with qsort finished and C++ frames
                         // alone on the way to the catcher.
                         ctx.err.raise_pending(core);
                     },
                     &msg),
              1924);
    EXPECT_EQ(msg, "Invalid argument(s) in function failing_compare");
    EXPECT_EQ(core.core->priv->x_sp, -1);
}

}  // namespace
