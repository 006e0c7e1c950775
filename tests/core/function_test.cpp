// PDF function objects: construction, clipping and evaluation of sampled,
// exponential and PostScript calculator functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_logg.h"
#include "pdfsupport/bas_func.h"
#include "tests/support/zep_test.h"

namespace {

// Comparisons with this value are false, so a clip written as two plain comparisons would let it
// through. The tests feed it in to pin the lower bound as its result.
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// Owns a record for the test's duration.
struct func_ptr {
    bas_core *core;
    bas_function *f;
    // Deleting a null record is allowed, so f may be null. Do not copy a func_ptr: both copies
    // would delete the same record.
    ~func_ptr() { zep_bas_func_delete(core, f); }
    bas_function *operator->() const { return f; }
    operator bas_function *() const { return f; }
};

// Evaluates at the inputs; an empty result when the evaluation failed.
std::vector<double> eval(bas_core *core, bas_function *f, const std::vector<double> &in) {
    // The record's input vector must already be allocated and hold at least in.size() values;
    // nothing here checks that.
    for (size_t i = 0; i < in.size(); ++i) f->in[i] = in[i];
    int ok = 0;
    // A failed evaluation must be reported through the zero result and not by raising, so a raise
    // fails the test even where a failure is expected.
    EXPECT_EQ(raised(core, [&] { ok = zep_bas_func_calculate(core, f); }), 0);
    if (!ok) return {};
    return std::vector<double>(f->out, f->out + f->num_outputs);
}

class Function : public core_fixture {
protected:
    // Domain and range are flat lists of lower and upper bounds, so half their length is the
    // number of inputs or outputs. The setters run first and the vectors are allocated last,
    // because their sizes follow from those numbers.
    bas_function *sampled(std::vector<double> domain, std::vector<double> range,
                          std::vector<uint32_t> size, int bits, std::vector<unsigned char> data,
                          const double *encode = nullptr) {
        bas_function *f = zep_bas_func_sampled_new(core);
        zep_bas_func_set_domain(core, f, domain.data(), static_cast<uint32_t>(domain.size() / 2));
        zep_bas_func_set_range(core, f, range.data(), static_cast<uint32_t>(range.size() / 2));
        zep_bas_func_sampled_set(core, f, size.data(), bits, encode, nullptr, data.data(), data.size());
        zep_bas_func_allocate_io_vectors(core, f);
        return f;
    }
    // Gives c0 + x^N * (c1 - c0) for each output. Only the size of c0 is passed on, so c1 must be
    // as long. Without a range the outputs stay unclipped.
    bas_function *exponential(double d0, double d1, std::vector<double> c0, std::vector<double> c1,
                              double N, const std::vector<double> *range = nullptr) {
        bas_function *f = zep_bas_func_exp_interpol_new(core);
        const double domain[2] = {d0, d1};
        zep_bas_func_set_domain(core, f, domain, 1);
        if (range) zep_bas_func_set_range(core, f, range->data(), static_cast<uint32_t>(range->size() / 2));
        zep_bas_func_exp_interpol_set(core, f, c0.data(), c1.data(), static_cast<uint32_t>(c0.size()), N);
        zep_bas_func_allocate_io_vectors(core, f);
        return f;
    }
    // The program finds the inputs on its stack and must leave one value for each range pair, the
    // first output lowest.
    bas_function *postscript(std::vector<double> domain, std::vector<double> range, const std::string &prog) {
        bas_function *f = zep_bas_func_postscript_new(core);
        zep_bas_func_set_domain(core, f, domain.data(), static_cast<uint32_t>(domain.size() / 2));
        zep_bas_func_set_range(core, f, range.data(), static_cast<uint32_t>(range.size() / 2));
        zep_bas_func_postscript_set_program(core, f, prog.data(), prog.size());
        zep_bas_func_allocate_io_vectors(core, f);
        return f;
    }
};

struct eval_case {
    std::vector<double> in;
    std::vector<double> out;  // empty: the evaluation fails
};

void check(bas_core *core, bas_function *f, const std::vector<eval_case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        std::vector<double> got = eval(core, f, c.in);
        // A failed evaluation yields an empty vector and so matches a case with empty out. The
        // assertion leaves check on a mismatch, before the loop below could index past the shorter
        // vector.
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.out[i], 1e-9) << i;
    }
}

// Inputs are clipped to the Domain (not-a-number to its lower bound);
// outputs only to a Range that is there.
TEST_F(Function, ExponentialAndClipping) {
    func_ptr id{core, exponential(0, 1, {0}, {1}, 1)};
    check(core, id, {{{0.3}, {0.3}}, {{-1}, {0}}, {{2}, {1}}, {{nan_v}, {0}}});

    // At 0.5 the power is 0.25, giving 0 + 0.25 * 4 = 1 and 1 + 0.25 * -4 = 0. At 1 the outputs
    // are c1 itself, which the range in the next case cuts to 1 and 0.
    func_ptr unclipped{core, exponential(0, 1, {0, 1}, {4, -3}, 2)};
    check(core, unclipped, {{{0.5}, {1, 0}}, {{1}, {4, -3}}});

    std::vector<double> range = {0, 1, 0, 1};
    func_ptr clipped{core, exponential(0, 1, {0, 1}, {4, -3}, 2, &range)};
    check(core, clipped, {{{0.5}, {1, 0}}, {{1}, {1, 0}}});

    // 1 / -2 is -0.5. Not-a-number gives the same, so it was taken as -2; the upper bound would
    // have given -1.
    func_ptr negative_domain{core, exponential(-2, -1, {0}, {1}, -1)};
    check(core, negative_domain, {{{-2}, {-0.5}}, {{nan_v}, {-0.5}}});
}

TEST_F(Function, ExponentialRejectsUndefinedPowers) {
    const double half_open[2] = {-1, 1};
    const double c0 = 0, c1 = 1;
    // Over -1 to 1, a power of 0.5 has no real value for negative inputs and a power of -1 has
    // none at 0. The domain is set first because the check depends on it.
    for (double N : {0.5, -1.0, nan_v}) {
        func_ptr f{core, zep_bas_func_exp_interpol_new(core)};
        zep_bas_func_set_domain(core, f, half_open, 1);
        EXPECT_EQ(raised(core, [&] { zep_bas_func_exp_interpol_set(core, f, &c0, &c1, 1, N); }),
                  BAS_E_INVALID_ARGS)
            << N;
    }
}

TEST_F(Function, SampledOneInput) {
    func_ptr f{core, sampled({0, 1}, {0, 1}, {2}, 8, {0, 255})};
    check(core, f, {{{0.5}, {0.5}}, {{1}, {1}}, {{0}, {0}}, {{-3}, {0}}, {{nan_v}, {0}}, {{0.25}, {0.25}}});

    // Encode reverses the samples
    const double encode[2] = {1, 0};
    // Encode maps input 0 to sample 1 and input 1 to sample 0, so 0.25 lands at position 0.75
    // between the values 0 and 1.
    func_ptr rev{core, sampled({0, 1}, {0, 1}, {2}, 8, {0, 255}, encode)};
    check(core, rev, {{{0.25}, {0.75}}, {{1}, {0}}});
}

// A dimension of one sample is constant: it adds nothing, whatever the input.
TEST_F(Function, SampledSizeOneAddsNothing) {
    // With 8 bits and a range of 0 to 255 the decoded value equals the stored byte, which keeps
    // the expected numbers readable.
    func_ptr one{core, sampled({0, 1}, {0, 255}, {1}, 8, {200})};
    check(core, one, {{{0}, {200}}, {{0.5}, {200}}, {{1}, {200}}});

    // Size [2 1]: the second input changes nothing, the first interpolates
    func_ptr two{core, sampled({0, 1, 0, 1}, {0, 255}, {2, 1}, 8, {100, 200})};
    check(core, two, {{{0, 0}, {100}}, {{0, 1}, {100}}, {{0.5, 0.7}, {150}}, {{1, 1}, {200}}});
}

// Size [2 3]: sample point (i, j) lies at i + 2j, so the neighbour in the
// second dimension is two points away.
TEST_F(Function, SampledTwoInputsStride) {
    func_ptr f{core, sampled({0, 1, 0, 2}, {0, 255}, {2, 3}, 8, {0, 10, 20, 30, 40, 50})};
    // Input (0, 0.5) lies between points 0 and 2, so 0 and 20 give 10; a stride of one would give
    // 5. Input (0.5, 1) lies between points 2 and 3, so 20 and 30 give 25.
    check(core, f, {{{0, 0}, {0}}, {{0, 1}, {20}}, {{0, 0.5}, {10}}, {{1, 2}, {50}}, {{0.5, 1}, {25}}});
}

TEST_F(Function, SampledWidths) {
    // 32 bits: unsigned values up to 4294967295, decoded with that maximum
    func_ptr w32{core, sampled({0, 1}, {0, 1}, {2}, 32, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})};
    check(core, w32, {{{0}, {1}}, {{1}, {0}}, {{0.5}, {0.5}}});
    // 12 bits across byte borders: 0xABC and 0xFFF
    func_ptr w12{core, sampled({0, 1}, {0, 4095}, {2}, 12, {0xAB, 0xCF, 0xFF})};
    check(core, w12, {{{0}, {0xABC}}, {{1}, {0xFFF}}});
    // 1 bit, two outputs
    func_ptr w1{core, sampled({0, 1}, {0, 1, 0, 1}, {2}, 1, {0x60})};
    check(core, w1, {{{0}, {0, 1}}, {{1}, {1, 0}}});
}

TEST_F(Function, SampledDataTooShort) {
    const double domain[2] = {0, 1}, range[2] = {0, 1};
    const uint32_t size = 3;
    const unsigned char data[2] = {0, 1};
    func_ptr f{core, zep_bas_func_sampled_new(core)};
    zep_bas_func_set_domain(core, f, domain, 1);
    zep_bas_func_set_range(core, f, range, 1);
    // Three samples of 8 bits need three bytes and only two are given, so the setter refuses
    // before any evaluation.
    EXPECT_EQ(raised(core, [&] { zep_bas_func_sampled_set(core, f, &size, 8, nullptr, nullptr, data, 2); }),
              BAS_E_INVALID_ARGS);
    EXPECT_EQ(raised(core, [&] { zep_bas_func_sampled_set(core, f, &size, 7, nullptr, nullptr, data, 2); }),
              BAS_E_INVALID_ARGS);

    // data that lost bytes after construction fails the evaluation only
    func_ptr g{core, sampled({0, 1}, {0, 255}, {3}, 8, {0, 1, 2})};
    zep_bas_bs_shorten(&g->samples, 2);
    // Input 0 needs only the first sample. Input 0.75 falls at position 1.5 and input 1 at
    // position 2, so both need the lost third sample and fail.
    check(core, g, {{{0}, {0}}, {{0.75}, {}}, {{1}, {}}});
}

TEST_F(Function, PostScript) {
    func_ptr f{core, postscript({0, 1}, {0, 1}, "{ 2 mul }")};
    // 0.8 doubles to 1.6 and is clipped to 1 by the range; the other odd inputs are clipped before
    // the program runs.
    check(core, f, {{{0.3}, {0.6}}, {{0.8}, {1}}, {{nan_v}, {0}}, {{-1}, {0}}});

    // For input 1 the stack ends as 0.2 0.5 0 1 from the bottom up, which is the order of the four
    // outputs.
    func_ptr tint{core, postscript({0, 1}, {0, 1, 0, 1, 0, 1, 0, 1}, "{ dup 0.2 mul exch dup 0.5 mul exch 0 exch }")};
    check(core, tint, {{{1}, {0.2, 0.5, 0, 1}}});

    // a failing program fails the evaluation and leaves the record usable
    func_ptr div{core, postscript({-1, 1}, {-10, 10}, "{ 1 exch div }")};
    check(core, div, {{{0}, {}}});
    EXPECT_EQ(zep_bas_get_errnum(core), BAS_E_UNDEFINED_RESULT);
    check(core, div, {{{0.5}, {2}}, {{nan_v}, {-1}}});
}

std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(Function, PostScriptWrongCountIsLogged) {
    // The process id keeps test runs in parallel apart, and a file left by an earlier run is
    // removed so that its lines are not counted.
    std::string name = "/tmp/zep_function_test_" + std::to_string(getpid()) + ".log";
    std::remove(name.c_str());
    {
        // This test has its own core with its own log file, and the block ends that core before
        // the file is read.
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + name).c_str());
        func_ptr f{c, nullptr};
        f.f = zep_bas_func_postscript_new(c);
        const double domain[2] = {0, 1}, range[2] = {0, 1};
        zep_bas_func_set_domain(c, f, domain, 1);
        zep_bas_func_set_range(c, f, range, 1);
        // dup leaves two values where the range asks for one. The evaluation fails both times, but
        // only the run with log_level 1 may write a line.
        zep_bas_func_postscript_set_program(c, f, "{ dup }", 7);
        zep_bas_func_allocate_io_vectors(c, f);
        check(c, f, {{{0.5}, {}}});  // log_level 0: nothing logged
        f->log_level = 1;
        check(c, f, {{{0.5}, {}}});
        zep_bas_func_delete(c, f.f);
        // Without this the destructor of f would delete the record a second time.
        f.f = nullptr;
    }
    std::string log = slurp(name);
    std::remove(name.c_str());
    const std::string line = "\tType 4 PostScript function returned wrong number of components (expected 1, got 2)\n";
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(Function, InternalChecks) {
    std::string msg;
    func_ptr empty{core, zep_bas_func_exp_interpol_new(core)};
    // Neither a domain nor the vectors exist yet, so both calculating and allocating must be
    // stopped by an assertion.
    EXPECT_EQ(raised(core, [&] { zep_bas_func_calculate(core, empty); }, &msg), BAS_E_ASSERT);
    EXPECT_NE(msg.find("'kq_func'"), std::string::npos) << msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_func_allocate_io_vectors(core, empty); }), BAS_E_ASSERT);

    func_ptr f{core, exponential(0, 1, {0}, {1}, 1)};
    // The helper has already allocated the vectors, and a second allocation for the same record is
    // refused.
    EXPECT_EQ(raised(core, [&] { zep_bas_func_allocate_io_vectors(core, f); }), BAS_E_ASSERT);

    // type 2 takes one input only
    func_ptr two{core, zep_bas_func_exp_interpol_new(core)};
    const double domain[4] = {0, 1, 0, 1}, c0 = 0, c1 = 1;
    // The setters accept two inputs here; the limit is enforced only when the function is
    // calculated.
    zep_bas_func_set_domain(core, two, domain, 2);
    zep_bas_func_exp_interpol_set(core, two, &c0, &c1, 1, 1);
    zep_bas_func_allocate_io_vectors(core, two);
    EXPECT_EQ(raised(core, [&] { zep_bas_func_calculate(core, two); }), BAS_E_ASSERT);
}

// A record that its filler left half-way is freed whole (the sanitizer
// build reports a leak otherwise); none is ignored.
TEST_F(Function, DeleteHalfFilled) {
    zep_bas_func_delete(core, nullptr);
    bas_function *f = zep_bas_func_sampled_new(core);
    const double domain[2] = {0, 1}, range[2] = {0, 1};
    const uint32_t size = 2;
    const unsigned char data[2] = {1, 2};
    zep_bas_func_set_domain(core, f, domain, 1);
    zep_bas_func_set_range(core, f, range, 1);
    // Encode and Decode are passed this time, so the record holds those as well when it is
    // deleted. The input and output vectors were never allocated, and deleting must cope with
    // that.
    zep_bas_func_sampled_set(core, f, &size, 8, domain, range, data, 2);
    zep_bas_func_delete(core, f);

    bas_function *p = zep_bas_func_postscript_new(core);
    zep_bas_func_set_domain(core, p, domain, 1);
    zep_bas_func_set_range(core, p, range, 1);
    zep_bas_func_postscript_set_program(core, p, "{ }", 3);
    zep_bas_func_delete(core, p);
}

}  // namespace
