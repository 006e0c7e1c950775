// The PostScript calculator: programs and their results or errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdfsupport/bas_calc.h"
#include "tests/support/zep_logfile.h"
#include "tests/support/zep_test.h"

namespace {

// NaN compares unequal to itself, so expected values holding it have to go through same(), which
// accepts NaN against NaN.
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// What one run left behind. count is the library's return value: the number of stack values, or a
// negative number on failure. values is filled just for a positive count, errnum and msg just for
// a negative one, so an empty stack leaves the defaults.
struct outcome {
    int count = 0;
    std::vector<double> values;
    int errnum = 0;
    std::string msg;
};

// Runs prog from its text, with a result array that the library allocates. The values are copied
// into the outcome and the array is freed here, so callers have nothing to release.
outcome run_direct(bas_core *core, const std::string &prog, const std::vector<double> &in,
                   int flags) {
    outcome o;
    // Resets the error state, so that a number read after a failure belongs to this run and not to
    // an earlier one.
    zep_bas_init_errnum(core);
    // The pointer starts as a non-null value that must not be dereferenced. Had it started as
    // null, the check below could not tell whether the call itself wrote null for an empty stack
    // or a failure.
    double *out = reinterpret_cast<double *>(1);
    // the calculator reports failures, it never raises them
    EXPECT_EQ(raised(core, [&] {
                  o.count = zep_bas_run_ps_prog(core, prog.data(), prog.size(), in.data(),
                                                static_cast<uint32_t>(in.size()), &out,
                                                BAS_E_POSTSCRIPT_CALCULATOR, flags);
              }),
              0)
        << prog;
    // The array exists just for a positive count. It is copied before it goes back to the core
    // that allocated it.
    if (o.count > 0) {
        o.values.assign(out, out + o.count);
        zep_bas_free(core, out);
    } else {
        EXPECT_EQ(out, nullptr) << prog;
    }
    if (o.count < 0) {
        o.errnum = zep_bas_get_errnum(core);
        o.msg = zep_bas_get_errmsg(core);
    }
    return o;
}

// The same program kept for repeated runs: the first run reads it, the
// second executes what was read.
outcome run_kept(bas_core *core, bas_ps_prog *p, const std::vector<double> &in) {
    // Unlike a direct run, the result goes into an array supplied here, sized to hold a full
    // stack, so nothing is freed.
    outcome o;
    zep_bas_init_errnum(core);
    double out[BAS_PS_STACK_SIZE];
    EXPECT_EQ(raised(core,
                     [&] {
                         o.count = zep_bas_ps_prog_run(
                             core, p, in.data(), static_cast<uint32_t>(in.size()), out,
                             BAS_PS_STACK_SIZE, BAS_E_POSTSCRIPT_CALCULATOR);
                     }),
              0);
    if (o.count > 0) o.values.assign(out, out + o.count);
    if (o.count < 0) {
        o.errnum = zep_bas_get_errnum(core);
        o.msg = zep_bas_get_errmsg(core);
    }
    return o;
}

// The tolerance is absolute near zero and relative for larger values: against 0 it is 1e-9,
// against 90 it is 9.1e-8. This absorbs rounding in results such as the sine of 90 degrees or the
// square of a square root.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-9 * (1 + std::fabs(b));
}

// Runs the program directly, and kept, and expects the same outcome of both.
outcome run(bas_core *core, const std::string &prog, const std::vector<double> &in = {},
            int flags = 0) {
    // The direct run is the reference that both kept passes are compared with.
    outcome direct = run_direct(core, prog, in, flags);
    // The same object serves both passes. A new one for each pass would read the text twice and
    // leave execution of the stored form untested.
    bas_ps_prog *p = zep_bas_ps_prog_new(core, prog.data(), prog.size(), flags);
    for (int pass = 0; pass < 2; ++pass) {
        outcome kept = run_kept(core, p, in);
        EXPECT_EQ(kept.count, direct.count) << prog << " pass " << pass;
        EXPECT_EQ(kept.errnum, direct.errnum) << prog;
        EXPECT_EQ(kept.msg, direct.msg) << prog;
        // A difference in size has already been reported through count. The guard keeps the loop
        // from indexing past the shorter vector.
        if (kept.values.size() == direct.values.size()) {
            for (size_t i = 0; i < kept.values.size(); ++i) {
                EXPECT_TRUE(same(kept.values[i], direct.values[i])) << prog << " value " << i;
            }
        }
    }
    zep_bas_ps_prog_delete(core, p);
    // Since the kept outcomes were checked against this one, callers need to look at the direct
    // outcome alone.
    return direct;
}

// One row of a test table. When err is set, out is ignored. param is searched for anywhere in the
// message, so it may be a quoted operator name like 'foo' or the whole text, and null skips the
// check.
struct program_case {
    const char *prog;
    std::vector<double> in;
    std::vector<double> out;  // expected stack when err is 0
    int err;
    const char *param;  // expected message tail for errors with a parameter
};

// Runs each row both ways through run() and compares the outcome with the row. The trace adds the
// program text to any failure message.
void check_cases(bas_core *core, const std::vector<program_case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prog);
        outcome o = run(core, c.prog, c.in);
        if (c.err) {
            EXPECT_EQ(o.count, -1);
            EXPECT_EQ(o.errnum, c.err);
            // With a start position of 0, rfind can match at the beginning alone, which makes this
            // a prefix test.
            EXPECT_EQ(o.msg.rfind("PostScript calculator: ", 0), 0u) << o.msg;
            if (c.param) {
                EXPECT_NE(o.msg.find(c.param), std::string::npos) << o.msg;
            }
            continue;
        }
        // This has to be an ASSERT because the loop indexes o.values by the expected size. It
        // returns from this helper, so the rows after a mismatch are not run.
        ASSERT_EQ(o.count, static_cast<int>(c.out.size()));
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_TRUE(same(o.values[i], c.out[i])) << i << ": " << o.values[i] << " vs " << c.out[i];
    }
}

// The fixture supplies core, the library context that the helpers above take as an argument.
class Calculator : public core_fixture {};

// Booleans are the numbers 1 and 0. Integer division truncates towards zero, so 7 by -2 gives -3,
// and mod keeps the dividend's sign. Halves round upwards: -2.5 to -2, 2.5 to 3. A shift count
// wraps at 32, so 33 shifts by 1, and rolling three values by 4 equals rolling by 1. Angles are
// degrees from 0 up to 360.
TEST_F(Calculator, ProgramsOfTheLanguage) {
    // Among the failures, a divisor as small as 1e-13 counts as zero, and exponent notation is not
    // read: 1e-13 fails on the name 'e'. An if over two plain numbers underflows, while over three
    // it reports a wrong type, so the number of entries is checked before their kind.
    check_cases(core, {
        {"{ 2 1 sub }", {}, {1}, 0, nullptr},
        {"{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {0.25}, {0.5}, 0, nullptr},
        {"{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {0.75}, {1}, 0, nullptr},
        {"2 mul", {3}, {6}, 0, nullptr},
        {"true { 1 } if", {7}, {7, 1, 1}, 0, nullptr},
        {"{ 1 2 add", {5}, {5, 3}, 0, nullptr},
        {"{ 7 -2 idiv }", {}, {-3}, 0, nullptr},
        {"{ -7 2 mod }", {}, {-1}, 0, nullptr},
        {"{ 1 2 3 3 1 roll }", {}, {3, 1, 2}, 0, nullptr},
        {"{ 1 2 3 3 -1 roll }", {}, {2, 3, 1}, 0, nullptr},
        {"{ 1 2 3 3 4 roll }", {}, {3, 1, 2}, 0, nullptr},
        {"{ 1 2 3 0 5 roll 3 0 roll }", {}, {1, 2, 3}, 0, nullptr},
        {"{ -2.5 round 2.5 round }", {}, {-2, 3}, 0, nullptr},
        {"{ true 1 eq false }", {}, {1, 0}, 0, nullptr},
        {"{ 1 2 2 copy 0 copy }", {}, {1, 2, 1, 2}, 0, nullptr},
        {"{ 1 2 3 2 index 0 index }", {}, {1, 2, 3, 1, 1}, 0, nullptr},
        {"{ 0 1 atan 1 0 atan -1 0 atan }", {}, {0, 90, 270}, 0, nullptr},
        {"{ 90 sin 180 cos 2 sqrt dup mul }", {}, {1, -1, 2}, 0, nullptr},
        {"{ 2 10 exp 100 log 1 ln }", {}, {1024, 2, 0}, 0, nullptr},
        {"{ 12 10 and 12 10 or 12 10 xor 0 not 1 not 5 not }", {}, {8, 14, 6, 1, 0, -6}, 0, nullptr},
        {"{ 1 33 bitshift -8 -1 bitshift 3 -2147483648 bitshift }", {}, {2, -4, 3}, 0, nullptr},
        {"{ -1.5 abs 1.5 neg 1.2 ceiling -1.2 floor -3.7 truncate 3.7 cvi 4 cvr }", {},
         {1.5, -1.5, 2, -2, -3, 3, 4}, 0, nullptr},
        {"{ 1 2 lt 1 2 le 1 2 ge 1 2 gt 1 2 ne 1 2 exch pop }", {}, {1, 1, 0, 0, 1, 2}, 0, nullptr},
        {"{ 16#FF 8#17 % a comment { ignored\n }", {}, {255, 15}, 0, nullptr},
        {"{ 1 eof 2 }", {}, {1}, 0, nullptr},
        {"{ }", {}, {}, 0, nullptr},

        {"{ 1 { 2 }", {}, {}, BAS_E_RIGHT_BRACE_MISSING, nullptr},
        {"{ 1 0 div }", {}, {}, BAS_E_UNDEFINED_RESULT, "PostScript calculator: Undefined result"},
        {"{ 1 0.0000000000001 div }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 1e-13 div }", {}, {}, BAS_E_OPERATOR_NAME_STRING, "'e'"},
        {"{ 1.5 2 idiv }", {}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ 1 0 mod }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 0 0 atan }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 0 ln }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ -1 0.5 exp }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ -1 sqrt }", {}, {}, BAS_E_OPERAND_VALUE_OUT, "Operand value out of range (< 0)"},
        {"{ 1 -1 copy }", {}, {}, BAS_E_OPERAND_VALUE_OUT, nullptr},
        {"{ 1 2 copy }", {}, {}, BAS_E_PS_STACK_UNDERFLOW, nullptr},
        {"{ 1 1 index }", {}, {}, BAS_E_PS_STACK_UNDERFLOW, nullptr},
        {"{ 1 2 -1 1 roll }", {}, {}, BAS_E_OPERAND_VALUE_OUT, nullptr},
        {"{ 1 2 3 1 roll }", {}, {}, BAS_E_PS_STACK_UNDERFLOW, nullptr},
        {"{ 1 add }", {}, {}, BAS_E_PS_STACK_UNDERFLOW, "PostScript calculator: Stack underflow"},
        {"{ 1 1.5 and }", {}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ /Name }", {}, {}, BAS_E_OPERATOR_NAME_STRING, "'Name'"},
        {"{ (text) }", {}, {}, BAS_E_OPERATOR_NAME_STRING, "'text'"},
        {"{ foo }", {}, {}, BAS_E_OPERATOR_NAME_STRING, "'foo'"},
        // a word or name that ends the text is still read, not taken as the end
        {"{ 1 foo", {}, {}, BAS_E_OPERATOR_NAME_STRING, "'foo'"},
        {"{ 1 /Name", {}, {}, BAS_E_OPERATOR_NAME_STRING, "'Name'"},
        {"{ 1 def }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ [ 1 ] }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ << >> }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"1 }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ 0 1 2 if }", {}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ 1 2 if }", {}, {}, BAS_E_PS_STACK_UNDERFLOW, nullptr},
        {"{ 1 { 1 0 div } { 2 } ifelse }", {}, {}, BAS_E_UNDEFINED_RESULT, "Undefined result"},
    });
}

// The limit is 100 entries, and a procedure takes two of them: after one pop 99 remain, and { 1 }
// would make 101. For 50 copy on 51 values, the count is pushed and taken off again, then 51 + 50
// = 101 overflows. Two pops and a push leave 99, which fits.
TEST_F(Calculator, StackLimits) {
    std::vector<double> hundred(100, 1.0);
    check_cases(core, {
        {"{ 1 }", hundred, {}, BAS_E_PS_STACK_OVERFLOW, nullptr},
        {"{ dup }", hundred, {}, BAS_E_PS_STACK_OVERFLOW, nullptr},
        {"{ pop { 1 } }", hundred, {}, BAS_E_PS_STACK_OVERFLOW, nullptr},
        {"{ 50 copy }", std::vector<double>(51, 1.0), {}, BAS_E_PS_STACK_OVERFLOW, nullptr},
        {"{ pop pop 1 }", hundred, std::vector<double>(99, 1.0), 0, nullptr},
    });
    // With 101 inputs even an empty program fails, so the inputs themselves are checked against
    // the limit.
    check_cases(core, {{"{ }", std::vector<double>(101, 0.0), {}, BAS_E_PS_STACK_OVERFLOW, nullptr}});
}

// Large values are numbers: no value, however large, stands for a procedure.
TEST_F(Calculator, LargeValuesAreNumbers) {
    // The two failing rows put three numbers before if, because fewer would end in an underflow
    // instead. For the input 1e10, 1 exch dup leaves 1, 1e10, 1e10, which must be refused as a
    // wrong type and not taken for a procedure.
    check_cases(core, {
        {"{ 100000 100000 mul }", {}, {1e10}, 0, nullptr},
        {"{ 100000 100000 mul 2 mul 1 add }", {}, {2e10 + 1}, 0, nullptr},
        {"{ 1 add }", {1e10}, {1e10 + 1}, 0, nullptr},
        {"{ exch pop }", {1e10, 3e10}, {3e10}, 0, nullptr},
        {"{ 1 exch dup if }", {1e10}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ if }", {1, 1e10, 1e10 + 5}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
    });
}

// Procedure markers are only taken by the if/ifelse that follows them.
TEST_F(Calculator, ProceduresAreNoNumbers) {
    // A procedure followed by anything but another procedure, if or ifelse is a syntax error.
    // Three procedures before ifelse are a type error instead, because the place of the condition
    // holds a procedure. A false condition discards its procedure, so 0 { 1 } if 5 leaves just 5.
    check_cases(core, {
        {"{ { 1 } { 2 } add }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ { 1 } pop }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ { 1 } 2 }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ { 1 } }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ true { { 1 } } if }", {}, {}, BAS_E_ILLEGAL_SYNTAX, nullptr},
        {"{ { 1 } { 2 } { 3 } ifelse }", {}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ 0 { 1 } if 5 }", {}, {5}, 0, nullptr},
        {"{ true { true { 4 } if } if }", {}, {4}, 0, nullptr},
    });
}

// Builds depth nested ifs around the number 7. For depth 2 the text is { true { true { 7 } if } if
// }, so the program opens depth + 1 braces, counting its own outer pair.
std::string nested_ifs(int depth) {
    std::string prog = "{ ";
    for (int i = 0; i < depth; ++i) prog += "true { ";
    prog += "7 ";
    for (int i = 0; i < depth; ++i) prog += "} if ";
    return prog + "}";
}

TEST_F(Calculator, IfNestingIsCapped) {
    // Because of the outer pair, this opens exactly BAS_PS_MAX_DEPTH braces and must still run.
    // One more level below must fail.
    outcome ok = run(core, nested_ifs(BAS_PS_MAX_DEPTH - 1));
    ASSERT_EQ(ok.count, 1);
    EXPECT_EQ(ok.values[0], 7);
    outcome deep = run(core, nested_ifs(BAS_PS_MAX_DEPTH));
    EXPECT_EQ(deep.count, -1);
    EXPECT_EQ(deep.errnum, BAS_E_ILLEGAL_SYNTAX);
    // Nesting far beyond the cap has to end in the same error, not in exhausted call depth.
    outcome very_deep = run(core, nested_ifs(2000));
    EXPECT_EQ(very_deep.errnum, BAS_E_ILLEGAL_SYNTAX);
}

// 32-bit results that do not exist fail instead of trapping.
TEST_F(Calculator, IntegerResultsOutOfRange) {
    // -2147483648 divided by -1 would be 2147483648, one more than 32 bits hold, while the
    // remainder is simply 0. cvi of 2147483647.9 drops the fraction and fits, but rounding
    // 2147483647.5 goes up and does not. The roll by -2147483648 works because that amount is
    // equivalent to 1 modulo 3.
    check_cases(core, {
        {"{ -2147483648 -1 idiv }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ -2147483648 -1 mod }", {}, {0}, 0, nullptr},
        {"{ -2147483647 -1 idiv }", {}, {2147483647}, 0, nullptr},
        {"{ 2147483647.9 cvi -2147483648.9 truncate }", {}, {2147483647, -2147483648.0}, 0, nullptr},
        {"{ 100000 100000 mul cvi }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ -3000000000 truncate }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 2147483647.5 round }", {}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 4294967296 0 and }", {}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ 1 4294967296 bitshift }", {}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ 1 2 3 3 -2147483648 roll }", {}, {3, 1, 2}, 0, nullptr},
    });
}

TEST_F(Calculator, NotANumberInputs) {
    // Comparisons with NaN are false, so the ifelse on 0.5 gt takes its second branch and doubling
    // keeps NaN. Used directly as a condition, NaN is not zero and selects the first branch.
    // Conversions and functions report an undefined result, while operands that must be integers
    // report a wrong type.
    check_cases(core, {
        {"{ 1 add }", {nan_v}, {nan_v}, 0, nullptr},
        {"{ 0.5 gt }", {nan_v}, {0}, 0, nullptr},
        {"{ dup ne }", {nan_v}, {1}, 0, nullptr},
        {"{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {nan_v}, {nan_v}, 0, nullptr},
        {"{ { 1 } { 2 } ifelse }", {nan_v}, {1}, 0, nullptr},
        {"{ cvi }", {nan_v}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ round }", {nan_v}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ ln }", {nan_v}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 2 exch exp }", {nan_v}, {}, BAS_E_UNDEFINED_RESULT, nullptr},
        {"{ 1 exch idiv }", {nan_v}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ copy }", {nan_v}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
        {"{ 1 exch 1 exch roll }", {nan_v}, {}, BAS_E_WRONG_OPERAND_TYPE, nullptr},
    });
}

// With the flag, missing braces are an error of their own, even for an empty text. White space and
// line ends outside the braces are accepted.
TEST_F(Calculator, BracesFlag) {
    outcome bare = run(core, "2 mul", {3}, BAS_PS_NEED_BRACES);
    EXPECT_EQ(bare.errnum, BAS_E_POSTSCRIPT_CODE_SURROUNDED);
    EXPECT_EQ(run(core, "", {}, BAS_PS_NEED_BRACES).errnum, BAS_E_POSTSCRIPT_CODE_SURROUNDED);
    outcome braced = run(core, " \n{ 2 mul }\r\n", {3}, BAS_PS_NEED_BRACES);
    ASSERT_EQ(braced.count, 1);
    EXPECT_EQ(braced.values[0], 6);
}

// A failure sets the message with the caller's prefix number and leaves the
// caller's own prefix in place; a success leaves no array for an empty stack.
TEST_F(Calculator, MessagesAndPrefix) {
    zep_bas_set_errpref(core, "outer: ");
    outcome o = run(core, "{ 1 0 div }");
    EXPECT_EQ(o.msg, "PostScript calculator: Undefined result");
    ASSERT_NE(zep_bas_get_errpref(core), nullptr);
    EXPECT_STREQ(zep_bas_get_errpref(core), "outer: ");
    // The prefix has to go before the calls below, which pass 0 as their prefix number and expect
    // a message without any prefix.
    zep_bas_set_errpref(core, nullptr);

    double *out = nullptr;
    // An array instead of a pointer, so that sizeof gives the length; one is subtracted for the
    // terminating NUL.
    const char prog[] = "{ pop }";
    double in = 1;
    EXPECT_EQ(zep_bas_run_ps_prog(core, prog, sizeof prog - 1, &in, 1, &out, 0, 0), 0);
    EXPECT_EQ(out, nullptr);
    // The closing brace is missing too, but pop meets the empty stack first, so the underflow is
    // what gets reported.
    EXPECT_EQ(zep_bas_run_ps_prog(core, "{ pop", 5, nullptr, 0, &out, 0, 0), -1);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Stack underflow");
}

// A kept program logs, and passes on the scanner's warnings, as a direct run
// does: with logging on it runs from its text.
TEST_F(Calculator, KeptProgramLogsLikeADirectRun) {
    // The malformed +x draws a scanner warning without stopping the program. The sum stays above
    // 0.5 for the input 0.75, so the result is 1.
    const std::string prog = "{ +x add dup 0.5 gt { pop 1 } { 2 mul } ifelse }";
    bas_ps_prog *p = zep_bas_ps_prog_new(core, prog.data(), prog.size(), 0);
    outcome quiet = run_kept(core, p, {0.75});  // read here, with nothing logged
    ASSERT_EQ(quiet.count, 1);
    EXPECT_EQ(quiet.values[0], 1);
    std::string direct_log, kept_log, warn_log;
    {
        // Each run logs within a block of its own, and the text is fetched before the block ends,
        // so the logs do not mix.
        log_file log(core, "opath 5 warning 1");
        run_direct(core, prog, {0.75}, 0);
        direct_log = log.text();
    }
    {
        log_file log(core, "opath 5 warning 1");
        run_kept(core, p, {0.75});
        kept_log = log.text();
    }
    {
        // Tracing is off here and just warnings are on, which must be enough for the kept program
        // to warn again.
        log_file log(core, "opath 0 warning 1");
        run_kept(core, p, {0.75});
        warn_log = log.text();
    }
    EXPECT_NE(direct_log.find("ifelse [", 0), std::string::npos) << direct_log;
    EXPECT_NE(direct_log.find("Warning message"), std::string::npos) << direct_log;
    // The whole logs are compared, so positions and stack depths in the trace must agree as well.
    EXPECT_EQ(kept_log, direct_log);
    EXPECT_NE(warn_log.find("Warning message"), std::string::npos) << warn_log;
    zep_bas_ps_prog_delete(core, p);

    // the stack as each token finds and leaves it
    log_file log(core, "opath 5");
    // The brackets hold the token's offset in the text and the stack depth before it. In { 2 1 sub
    // } the 2 stands at offset 2 with depth 0, the 1 at offset 4 with depth 1, and sub at offset 6
    // with depth 2.
    run_direct(core, "{ 2 1 sub }", {}, 0);
    EXPECT_NE(log.text().find("\t2 push [2/0]\n\t1 push [4/1]\n\t2 1 sub [6/2] ==>1 \n"),
              std::string::npos)
        << log.text();
}

// Texts too long to keep in read form run from their text each time.
TEST_F(Calculator, LongProgramsRunFromTheirText) {
    // The 70000 blanks do nothing but push the text past the length limit. run() still compares
    // two kept passes with the direct run, and 0.25 doubles to 0.5.
    std::string prog = "{ " + std::string(70000, ' ') + "dup 0.5 gt { pop 1 } { 2 mul } ifelse }";
    outcome o = run(core, prog, {0.25});
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(o.values[0], 0.5);
}

}  // namespace
