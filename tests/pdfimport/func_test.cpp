// Function objects read through object paths: what is accepted, what gives
// no function (with or without a warning), and the values the functions give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pdfimport/imx_func.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_logfile.h"

namespace {

// Builds a small PDF around one function object, parses it through its object path, and compares
// either the computed outputs or the error number left behind a null result. A table drives the
// one-input functions and the refusals, and two further tests look at the log text and at the
// sample order of a two-input function. A parsed function is used in a fixed order: write its in
// array, calculate, read its out array, then delete it. The error number belongs to the shared
// core, so it is cleared before a parse.
class ImxFuncParse : public core_fixture {};

// One row of the table. A refused function has no values. An error of 4302 means that the parse
// also warned, while 0 means that a null came back with no error number set.
struct func_case {
    const char *what;
    const char *dict;     // the function object's dictionary
    std::string data;     // stream data; empty: a plain dictionary
    int type;             // zep_imx_func_get_function_type
    int error;            // -1: a function; else the error behind the null (0: logged only)
    std::vector<std::pair<double, double>> values;  // input -> expected output
};

// Appends byte by byte, because a sample may be 0: the data 0, 64, 255 written as a C string
// literal would end before its first sample.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// An independent evaluation of the one-input sampled function with samples
// s over Domain [0 1], Range [0 1], Size [k].
double sampled_1d(const std::vector<double> &s, double max, double x) {
    // Position in sample steps: with the samples 0, 64, 255 and x = 0.75, e is 1.5 and i is 1, so
    // the result is (64 + 0.5 * 191) / 255, about 0.625.
    const double e = x * static_cast<double>(s.size() - 1);
    // At x = 1 the position is the last sample itself, which has no right neighbour; the limit
    // takes the last interval with a fraction of 1 instead. It needs at least two samples, since
    // size() - 2 is unsigned.
    const size_t i = std::min(static_cast<size_t>(e), s.size() - 2);
    return (s[i] + (e - static_cast<double>(i)) * (s[i + 1] - s[i])) / max;
}

TEST_F(ImxFuncParse, CaseTable) {
    const std::string s8 = bytes({0, 64, 255});
    const std::vector<double> v8 = {0, 64, 255};
    const std::string s12 = bytes({0x00, 0x08, 0x00, 0xff, 0xf0});  // 0x000 0x800 0xfff, padded
    const std::vector<double> v12 = {0, 0x800, 0xfff};
    // Inputs outside the Domain are clipped: 2 gives the value at 1, and 0 over [0.1 1] gives
    // sqrt(0.1). Outputs are clipped to the Range: under Decode [0 20] the sample 255 becomes 20
    // and is cut to 10, while 64 becomes about 5.02 and passes. Exponents 0.5 and -1 are refused
    // when the Domain contains 0, yet 0.5 is accepted once the Domain starts at 0.1.
    const func_case cases[] = {
        {"sampled, 8 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>", s8, 0,
         -1, {{0, 0}, {0.25, sampled_1d(v8, 255, 0.25)}, {0.75, sampled_1d(v8, 255, 0.75)}, {2, 1}}},
        {"sampled, 12 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 12 >>", s12,
         0, -1, {{0.3, sampled_1d(v12, 4095, 0.3)}, {1, 1}}},
        {"sampled, Decode maps the samples", "<< /FunctionType 0 /Domain [0 1] /Range [0 10] /Decode [0 20] "
         "/Size [3] /BitsPerSample 8 >>", s8, 0, -1, {{0.5, 20 * 64 / 255.0}, {1, 10}}},
        {"sampled, Decode max below min", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Decode [1 0] "
         "/Size [3] /BitsPerSample 8 >>", s8, 0, 4302, {}},
        {"sampled, 3 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 3 >>", s8, 0,
         4302, {}},
        {"sampled, stream one byte short", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] "
         "/BitsPerSample 8 >>", s8, 0, 4302, {}},
        {"sampled, Range missing", "<< /FunctionType 0 /Domain [0 1] /Size [3] /BitsPerSample 8 >>", s8, 0, 4302,
         {}},
        {"sampled, not a stream", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>",
         "", 0, 4302, {}},
        {"sampled, negative Size", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [-3] /BitsPerSample 8 >>",
         s8, 0, 4302, {}},
        {"sampled, fractional Size", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.5] "
         "/BitsPerSample 8 >>", s8, 0, 4302, {}},
        // 2^32 points: the unchecked product times the bits wraps to a
        // length the short stream satisfies
        {"sampled, overflowing Size product", "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] "
         "/Size [65536 65536] /BitsPerSample 8 >>", s8, 0, 4302, {}},
        {"sampled, 17 inputs", "<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 "
         "0 1 0 1 0 1 0 1] /Range [0 1] /Size [1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1] /BitsPerSample 8 >>", s8, 0,
         4302, {}},
        {"sampled, Encode of the wrong length", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Encode [0 1 0 1] "
         "/Size [3] /BitsPerSample 8 >>", s8, 0, 4302, {}},
        {"exponential without C0 and C1", "<< /FunctionType 2 /Domain [0 1] /N 1 >>", "", 2, -1,
         {{0.3, 0.3}, {-1, 0}}},
        {"exponential, C0 and C1", "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [3] /N 2 >>", "", 2, -1,
         {{0.5, 1 + 0.25 * 2}}},
        {"exponential, empty C0", "<< /FunctionType 2 /Domain [0 1] /C0 [] /N 1 >>", "", 2, 0, {}},
        {"exponential, C0 a name", "<< /FunctionType 2 /Domain [0 1] /C0 /X /N 1 >>", "", 2, 0, {}},
        {"exponential, C0 and C1 lengths differ", "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] /N 1 >>",
         "", 2, 0, {}},
        {"exponential, N missing", "<< /FunctionType 2 /Domain [0 1] >>", "", 2, 0, {}},
        {"exponential, N 0.5 over Domain [0 1]", "<< /FunctionType 2 /Domain [0 1] /N 0.5 >>", "", 2, 0, {}},
        {"exponential, N 0.5 over Domain [0.1 1]", "<< /FunctionType 2 /Domain [0.1 1] /N 0.5 >>", "", 2, -1,
         {{0.25, 0.5}, {0, std::sqrt(0.1)}}},
        {"exponential, negative N over Domain [0 1]", "<< /FunctionType 2 /Domain [0 1] /N -1 >>", "", 2, 0, {}},
        {"exponential, two inputs", "<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>", "", 2, 4302, {}},
        {"postscript", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ dup mul }", 4, -1,
         {{0.5, 0.25}, {0.9, 0.81}}},
        {"postscript without Range", "<< /FunctionType 4 /Domain [0 1] >>", "{ dup mul }", 4, 4302, {}},
        {"stitching", "<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>", "", 3, 0, {}},
        {"type 1", "<< /FunctionType 1 /Domain [0 1] >>", "", -1, 0, {}},
        {"type 2.5", "<< /FunctionType 2.5 /Domain [0 1] /N 1 >>", "", -1, 0, {}},
        {"type missing", "<< /Domain [0 1] >>", "", -1, 0, {}},
        {"Domain [1 0]", "<< /FunctionType 2 /Domain [1 0] /N 1 >>", "", 2, 4302, {}},
        {"Domain of odd length", "<< /FunctionType 2 /Domain [0 1 2] /N 1 >>", "", 2, 4302, {}},
        {"Domain element a name", "<< /FunctionType 2 /Domain [0 /X] /N 1 >>", "", 2, 4302, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The paths below name objects[3], so the base document has to end at object 2 for the
        // function to land there.
        pdf_fixture f = opath_base_doc();
        if (c.data.empty()) f.add(c.dict);
        else f.add_stream(c.dict, c.data);
        opath_doc doc(core, f.build());
        ASSERT_EQ(doc.bind_result, 0);
        // The type is reported even for functions that the parse refuses: the 3-bit row still
        // gives 0. Types outside those handled, fractional or missing ones give -1.
        EXPECT_EQ(zep_imx_func_get_function_type(doc, "objects[3]"), c.type);
        // Without the reset, a 4302 from an earlier row would still stand and break the rows that
        // expect 0.
        zep_bas_init_errnum(core);
        bas_function *fn = zep_imx_func_parse_function(doc, "objects[3]");
        if (c.error < 0) {
            ASSERT_NE(fn, nullptr);
            for (const auto &[x, y] : c.values) {
                // One input is enough here, as the accepted rows have a Domain of a single pair.
                fn->in[0] = x;
                ASSERT_EQ(zep_bas_func_calculate(core, fn), 1) << x;
                EXPECT_NEAR(fn->out[0], y, 1e-9) << x;
            }
        } else {
            EXPECT_EQ(fn, nullptr);
            EXPECT_EQ(zep_bas_get_errnum(core), c.error);
        }
        // Refused rows arrive here with a null fn, so the delete has to accept null.
        zep_bas_func_delete(core, fn);
    }
}

// What the log tells about refused functions: the illegal sample size, the
// unsupported type (3 for stitching, -1 for anything else), the warning.
TEST_F(ImxFuncParse, RefusalsAreLogged) {
    pdf_fixture f = opath_base_doc();
    // Two samples of 3 bits need 6 bits and the stream holds 16, so the sample size is the reason
    // for the refusal, not a short stream.
    f.add_stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3 >>", "ab");
    f.add("<< /FunctionType 3 /Domain [0 1] >>");
    f.add("<< /FunctionType /Two >>");
    opath_doc doc(core, f.build());
    log_file log(core, "imx=1 warning=1");
    // The formatter only builds the path text, such as objects[4]; no error is raised by it here.
    for (int id : {3, 4, 5}) EXPECT_EQ(zep_imx_func_parse_function(doc, zep_bas_errprintf(core, "objects[%d]", id)), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("\tIllegal BitsPerSample value 3 in Type 0 function\n"), std::string::npos) << text;
    // Comes from object 3 alone: by the case table, an unsupported type leaves no error number,
    // just its line in the log.
    EXPECT_NE(text.find("[Warning message 4302"), std::string::npos) << text;
    EXPECT_NE(text.find("\tUnsupported function type 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tUnsupported function type -1\n"), std::string::npos) << text;
}

// A sampled function of two inputs and two outputs reads its samples in
// the order the format lays them out (first input varying fastest).
TEST_F(ImxFuncParse, SampledTwoByTwo) {
    pdf_fixture f = opath_base_doc();
    // (x0,y0) (x1,y0) (x0,y1) (x1,y1), two outputs each
    f.add_stream("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] /BitsPerSample 8 >>",
                 bytes({0, 255, 255, 0, 51, 102, 153, 204}));
    opath_doc doc(core, f.build());
    bas_function *fn = zep_imx_func_parse_function(doc, "objects[3]");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->num_inputs, 2u);
    EXPECT_EQ(fn->num_outputs, 2u);
    const double corners[4][2] = {{0, 1}, {1, 0}, {51 / 255.0, 102 / 255.0}, {153 / 255.0, 204 / 255.0}};
    for (int k = 0; k < 4; ++k) {
        // Bit 0 of k selects x and bit 1 selects y, so k = 2 is (0, 1) and expects the third pair,
        // 51 and 102. With the second input varying fastest, k = 1 would get that pair instead of
        // 255 and 0. At the corners no interpolation mixes neighbouring samples, so a wrong order
        // shows directly.
        fn->in[0] = k & 1;
        fn->in[1] = k >> 1;
        ASSERT_EQ(zep_bas_func_calculate(core, fn), 1);
        EXPECT_NEAR(fn->out[0], corners[k][0], 1e-9) << k;
        EXPECT_NEAR(fn->out[1], corners[k][1], 1e-9) << k;
    }
    zep_bas_func_delete(core, fn);
}

}  // namespace
