// Option lists: grammar, value types, limits and errors, against one table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_strutil.h"
#include "tests/support/zep_test.h"

namespace {

// A null name ends the array. Only Blue has a capital, so a lookup for blue tells a case-sensitive
// search from one that ignores case. The codes also serve as bits in the mask option, where red
// and four give 1 | 4 = 5.
const bas_keyword colors[] = {{"red", 1}, {"green", 2}, {"Blue", 3}, {"four", 4}, {nullptr, 0}};

// The columns are name, type, flags, fewest and most values, lowest and highest value, and
// keywords. For strings the two limits bound the length, so name takes at most 10 characters and a
// list item needs at least one. The secondary row does not name the option that dominates it, so
// keep it directly after primary. The option nothing begins with no on purpose: it must be found
// as a name of its own before the no prefix is split off, while nonothing sets it to 0.
const bas_optdef table[] = {
    {"flag", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"nothing", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"name", bas_opt_string, 0, 1, 1, 0, 10, nullptr},
    {"word", bas_opt_string, BAS_OPT_NOSPACE, 1, 1, 0, 100, nullptr},
    {"list", bas_opt_string, 0, 0, 5, 1, 20, nullptr},
    {"color", bas_opt_keyword, 0, 1, 1, 0, 0, colors},
    {"colorcs", bas_opt_keyword, BAS_OPT_CASESENS, 1, 1, 0, 0, colors},
    {"count", bas_opt_integer, 0, 1, 1, 0, 100, nullptr},
    {"signed", bas_opt_integer, 0, 1, 1, -50, 50, nullptr},
    {"scale", bas_opt_scalar, BAS_OPT_PERCENT | BAS_OPT_PERC100, 1, 1, -1000, 1000, nullptr},
    {"ratio", bas_opt_double, BAS_OPT_NONZERO, 1, 1, -10, 10, nullptr},
    {"pos", bas_opt_float, BAS_OPT_RELATIVE, 1, 4, -1e6, 1e6, nullptr},
    {"pair", bas_opt_integer, BAS_OPT_EVEN, 0, 4, 0, 100, nullptr},
    {"mask", bas_opt_integer, BAS_OPT_ORVALUES, 1, 4, 0, 255, colors},
    {"strict", bas_opt_integer, BAS_OPT_KEYONLY, 1, 1, 0, 10, colors},
    {"raw", bas_opt_string, BAS_OPT_KEEPRAW, 0, 3, 0, 100, nullptr},
    {"primary", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"secondary", bas_opt_boolean, BAS_OPT_DOMINATED, 1, 1, 0, 0, nullptr},
    {"kv", bas_opt_string, BAS_OPT_SPLITEQUAL | BAS_OPT_EVEN, 0, 10, 0, 64, nullptr},
    {"old", bas_opt_integer, BAS_OPT_UNSUPPORTED, 1, 1, 0, 10, nullptr},
    {"pdf17", bas_opt_boolean, 0x3000000, 1, 1, 0, 0, nullptr},
    {"password", bas_opt_string, 0, 1, 1, 0, 100, nullptr},
    {"half", bas_opt_double, 0, 1, 1, 0.5, 2.5, nullptr},
    {"big", bas_opt_integer, 0, 1, 1, 0, 2147483647, nullptr},
    {"real", bas_opt_double, 0, 1, 1, -1e300, 1e300, nullptr},
    {"char", bas_opt_unichar, 0, 1, 2, 0x20, 0x10FFFF, colors},
    {"on", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// Option c becomes required through the option before it: a=1 b=2 fails for lack of c, and a=1 b=2
// c=3 parses. The order of the rows therefore matters.
const bas_optdef reqtable[] = {
    {"a", bas_opt_integer, BAS_OPT_REQUIRED, 1, 1, 0, 10, nullptr},
    {"b", bas_opt_integer, 0, 1, 1, 0, 10, nullptr},
    {"c", bas_opt_integer, BAS_OPT_REQIFPREV, 1, 1, 0, 10, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// "name=v1,v2;..." in sorted order; strings in brackets.
std::string dump(bas_resopt *ro) {
    // An option without values still prints its name and the equals sign, so list={} gives "list="
    // and can be told from a list that does not set the option.
    std::string out;
    for (int i = 0; i < ro->numdef; ++i) {
        // The entries stand in sorted order, not in table order: "flag count 3" dumps as
        // "count=3;flag=1". The way back to the definition, and so to the type, is o.index.
        const bas_option &o = ro->opts[i];
        // An entry with an empty name holds no option to print. Without this test the dump would
        // contain a stray "=".
        if (!*o.name) continue;
        if (!out.empty()) out += ';';
        out += o.name;
        out += '=';
        for (int k = 0; k < o.num; ++k) {
            if (k) out += ',';
            char buf[64];
            // The type in the definition decides how the untyped value array is read. Floats need
            // their own branch because their elements are smaller than doubles; reading them as
            // doubles would give wrong numbers and run past the end.
            switch (ro->defopt[o.index].type) {
            case bas_opt_string:
                out += '[';
                out += static_cast<char **>(o.val)[k];
                out += ']';
                // Goes on to the next value of the inner loop. A break would reach the append
                // below with buf still unset.
                continue;
            case bas_opt_float:
                std::snprintf(buf, sizeof buf, "%g", static_cast<double>(static_cast<float *>(o.val)[k]));
                break;
            case bas_opt_double:
            case bas_opt_scalar:
                std::snprintf(buf, sizeof buf, "%g", static_cast<double *>(o.val)[k]);
                break;
            default:
                // Booleans, integers, keywords and Unicode values are all read as int, so char={A
                // U+20AC} prints as 65,8364.
                std::snprintf(buf, sizeof buf, "%d", static_cast<int *>(o.val)[k]);
            }
            out += buf;
        }
    }
    return out;
}

// One list and what must come of it. The locale test uses the same type for its limits.
struct parse_case {
    const char *list;
    const char *result;  // dump, or the message when errnum is set
    // Zero means that the list must parse and that result is a dump; another value is the error
    // number expected along with the message.
    int errnum;
};

// C unescapes the text before the parser sees it: "name={x\\{y}" arrives as name={x\{y} and yields
// x{y. A length in brackets counts the text itself, so name[3]=a b count 1 takes "a b" as the
// value and goes on at count. Mask values are combined as bits, so green and 8 give 2 | 8 = 10. A
// percentage is stored as a fraction, 50% as 0.5, but its limits are reported in percent. Dumps
// list the options by name, whatever their order in the input.
const parse_case cases[] = {
    // separators
    {"count=5", "count=5", 0},
    {"  count 5  ", "count=5", 0},
    {"count = 5", "count=5", 0},
    {"count==5", "count=5", 0},
    {"\tCOUNT\n5\r", "count=5", 0},
    {"", "", 0},
    // booleans and the no prefix
    {"flag", "flag=1", 0},
    {"noflag", "flag=0", 0},
    {"noflag false", "flag=1", 0},
    {"Flag {false}", "flag=0", 0},
    {"flag count 3", "count=3;flag=1", 0},
    {"flag truecolor", "Unknown option 'truecolor'", 1400},
    {"flag falsehood", "Unknown option 'falsehood'", 1400},
    {"flag[5]=maybe", "Option 'flag' has bad boolean value 'maybe'", 1408},
    {"nothing", "nothing=1", 0},
    {"nonothing", "nothing=0", 0},
    {"no", "Unknown option 'no'", 1400},
    {"nocount=1", "Unknown option 'nocount'", 1400},
    // braces and escapes
    {"name=a=b", "Unknown option 'b'", 1400},
    {"name={a=b}", "name=[a=b]", 0},
    {"name={a {b c} d}", "name=[a {b c} d]", 0},
    {"name=x{ y }z", "name=[x y z]", 0},
    {"name={x\\{y}", "name=[x{y]", 0},
    {"name=x\\}y", "name=[x}y]", 0},
    {"name={x\\\\}", "name=[x\\]", 0},
    {"name={x\\\\\\}}", "name=[x\\}]", 0},
    {"name={abc", "Option 'name': Closing brace '}' is missing at the end of value '{abc'", 1470},
    {"name=abc}", "Option 'name': Opening brace '{' is missing within the value 'abc}'", 1472},
    // lengths in brackets
    {"name[5]={a {b}}", "name=[a {b}]", 0},
    {"name[3]=a b count 1", "count=1;name=[a b]", 0},
    {"name[0]={} flag", "flag=1;name=[]", 0},
    {"name={}", "name=[]", 0},
    {"word={}", "word=[]", 0},
    {"list={}", "list=", 0},
    {"raw[0]={} flag", "flag=1;raw=", 0},
    {"name[9]=abc", "Option 'name': Too long value length '9'", 1468},
    {"name[99999999999999999999]=abc", "Option 'name': Too long value length '99999999999999999999'", 1468},
    {"name[3]={abcd}", "Option 'name': Closing brace '}' is missing at the end of value 'abc'", 1470},
    {"name[x]=a", "Option 'name': Illegal value length 'x'", 1466},
    {"name[3=a", "Option 'name': Illegal name syntax", 1464},
    // an option given twice keeps its last value
    {"count=1 count=2", "count=2", 0},
    {"list={a b} flag list={c}", "flag=1;list=[c]", 0},
    {"flag noflag", "flag=0", 0},
    // strings
    {"name=abcdefghijk", "String value 'abcdefghijk' for option 'name' is too long (maximum 10)", 1424},
    {"list={a {}}", "String value '' for option 'list' is too short (minimum 1)", 1422},
    {"word={a b}", "Option 'word' has bad string value 'a b' (contains whitespaces)", 1426},
    {"word={ ab }", "word=[ ab ]", 0},
    {"list={a {b c}}", "list=[a],[b c]", 0},
    {"kv={a=1 b=2}", "kv=[a],[1],[b],[2]", 0},
    // keywords
    {"color=GREEN", "color=2", 0},
    {"colorcs=blue", "Option 'colorcs' has bad keyword 'blue'", 1414},
    {"colorcs=Blue", "colorcs=3", 0},
    {"color=pink", "Option 'color' has bad keyword 'pink'", 1414},
    // Unicode values: keywords skip the range check
    {"char=RED", "char=1", 0},
    {"char={A U+20AC}", "char=65,8364", 0},
    {"char={\xE2\x82\xAC euro}", "char=8364,8364", 0},
    {"char=0x1F600", "char=128512", 0},
    {"char=U+110000", "Option 'char' has bad Unicode value (U+110000)", 1415},
    {"char=U+D800", "Option 'char' has bad Unicode value (U+D800)", 1415},
    {"char=xyzzy", "Option 'char' has bad Unicode value (xyzzy)", 1415},
    {"char=U+0019", "Value U+0019 for option 'char' is too small (minimum 32)", 1416},
    // integers
    {"count=0x10", "count=16", 0},
    {"count=x1F", "count=31", 0},
    {"count=-1", "Option 'count' has bad number value '-1'", 1412},
    {"count=101", "Value 101 for option 'count' is too large (maximum 100)", 1418},
    {"count=99999999999", "Option 'count' has bad number value '99999999999'", 1412},
    {"signed=-51", "Value -51 for option 'signed' is too small (minimum -50)", 1416},
    {"signed=-2147483648", "Option 'signed' has bad number value '-2147483648'", 1412},
    {"count=1.5", "Option 'count' has bad number value '1.5'", 1412},
    {"mask={red four}", "mask=5", 0},
    {"mask={green 8}", "mask=10", 0},
    {"strict=5", "Option 'strict' has bad integer value '5'", 1410},
    {"strict=RED", "strict=1", 0},
    // floating point
    {"scale=50%", "scale=0.5", 0},
    {"scale=150%", "Value 150% for option 'scale' is too large (maximum 100%)", 1419},
    {"scale=-5%", "Value -5% for option 'scale' is too small (minimum 0%)", 1417},
    {"scale=1e3", "scale=1000", 0},
    {"scale=1e400", "Option 'scale' has bad number value '1e400'", 1412},
    {"ratio=1,5", "ratio=1.5", 0},
    {"ratio=0", "Option 'ratio' has bad value 0", 1420},
    {"ratio=.", "Option 'ratio' has bad number value '.'", 1412},
    {"pos={1r -2.5}", "pos=1,-2.5", 0},
    // counts
    {"pair={1 2 3}", "Option 'pair' has odd number of values", 1442},
    {"pair={}", "pair=", 0},
    {"pos={}", "Option 'pos' has too few values (< 1)", 1402},
    {"list={a b c d e f}", "Option 'list' has too many values (> 5)", 1404},
    {"count", "Option 'count' doesn't have any value", 1406},
    {"count=", "Option 'count' doesn't have any value", 1406},
    // table flags
    {"old=1", "Option 'old' not supported in this configuration", 1438},
    {"primary secondary", "primary=1", 0},
    {"secondary", "secondary=1", 0},
    {"pdf17", "pdf17=1", 0},
    // a bare boolean in a list shorter than the "true" it implies
    {"on", "on=1", 0},
    {"noon", "on=0", 0},
    {"bogus=1", "Unknown option 'bogus'", 1400},
    {"password={a b}", "password=[a b]", 0},
    {"password={a}b}", "Option 'password': Opening brace '{' is missing within the value '****'", 1472},
};

using OptParse = core_fixture;

// With 0 as the last argument a failing parse returns null and leaves the error number and message
// in the core, where the test picks them up. The same call with 1 raises the error instead.
TEST_F(OptParse, TableOfCases) {
    for (const parse_case &c : cases) {
        // All cases run through the same assertions, so the trace is what names the failing list.
        SCOPED_TRACE(c.list);
        bas_resopt *ro = zep_bas_parse_optionlist(core, c.list, table, 0);
        if (c.errnum) {
            EXPECT_EQ(ro, nullptr);
            EXPECT_EQ(zep_bas_get_errnum(core), c.errnum);
            EXPECT_STREQ(zep_bas_get_errmsg(core), c.result);
        } else {
            // This has to be an ASSERT, since dump reads through the pointer.
            ASSERT_NE(ro, nullptr) << zep_bas_get_errmsg(core);
            EXPECT_EQ(dump(ro), c.result);
            zep_bas_cleanup_optionlist(core, ro);
        }
        // Resets the error state, so that the error of one case cannot pass for that of the next.
        zep_bas_init_errnum(core);
    }
    // every list was temporary memory
    zep_bas_tmlist_cleanup(core);
}

// The helper raised runs the call and gives back the number of the error it raised, or 0 if there
// was none, and copies the message to msg.
TEST_F(OptParse, RaisingAndRequiredOptions) {
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_parse_optionlist(core, "bogus", table, 1); }, &msg), 1400);
    EXPECT_EQ(msg, "Unknown option 'bogus'");

    // A null list counts as one that sets nothing, so the check for required options still runs
    // and reports a.
    EXPECT_EQ(zep_bas_parse_optionlist(core, nullptr, reqtable, 0), nullptr);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Required option 'a' is missing");
    // The list satisfies a, but giving b makes c required in turn.
    EXPECT_EQ(zep_bas_parse_optionlist(core, "a=1 b=2", reqtable, 0), nullptr);
    EXPECT_EQ(zep_bas_get_errnum(core), 1428);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Required option 'c' is missing");
    EXPECT_NE(zep_bas_parse_optionlist(core, "a=1 b=2 c=3", reqtable, 0), nullptr);

    // 160 stands for PDF 1.6, as the message below shows. The table cases parse the same pdf17
    // option at the fixture's own level, so it is the lower level that makes it fail here.
    core->compatibility = 160;
    EXPECT_EQ(zep_bas_parse_optionlist(core, "pdf17", table, 0), nullptr);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Option 'pdf17' is not supported in PDF 1.6");
    core->compatibility = 200;
}

// The table has primary first; here secondary comes first and is dropped all the same, so the
// order in the list does not decide. The parse is told to raise errors and still succeeds, because
// the conflict is a warning.
TEST_F(OptParse, DominatedOptionIsALoggedWarning) {
    // The process id keeps test runs that go on at the same time from writing to one file.
    std::string name = "/tmp/zep_optparse_test_" + std::to_string(getpid()) + ".log";
    // Without the header the file holds the warning alone, which lets the text be compared whole.
    zep_bas_set_logg_options(core, ("header=false filename=" + name).c_str());
    bas_resopt *ro = zep_bas_parse_optionlist(core, "secondary primary", table, 1);
    // A dominated option reads as if it had not been given: it has no values.
    EXPECT_EQ(zep_bas_get_optvalues("secondary", ro, nullptr, 0, nullptr), 0);
    EXPECT_EQ(zep_bas_get_optvalues("primary", ro, nullptr, 0, nullptr), 1);
    // The log is taken down before the file is read back, so that its text is complete on disk.
    zep_bas_delete_logg(core);
    FILE *f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[512] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // Removed before the comparison, so a mismatch leaves no file behind.
    std::remove(name.c_str());
    EXPECT_EQ(std::string(buf, n),
              "[Warning message 1436: \"Option 'secondary' will be ignored (specified option 'primary' is "
              "dominant)\"]\n");
}

// A query by name also selects the option that the lastopt calls then refer to, since those take
// no name. The order of the calls matters throughout: a query put between a lookup and its lastopt
// checks would turn them to another option.
TEST_F(OptParse, QueriesAndHandingOver) {
    bas_resopt *ro = zep_bas_parse_optionlist(
        core, "name=abc list={x yy} pos={1r 2 3r} raw={a b} scale=25% nothing", table, 1);
    char text[16];
    // The size passed is that of the destination in bytes, and the result is the number of values,
    // so a string counts as 1 whatever its length.
    EXPECT_EQ(zep_bas_get_optvalues("name", ro, text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "abc");
    // a destination too small is refused before anything is written
    char small[3] = {'x', 'y', 'z'};
    // The text abc needs four bytes with its terminator and small has three. That small[0] is
    // still x shows that not even a part was copied.
    EXPECT_EQ(raised(core, [&] { zep_bas_get_optvalues("name", ro, small, sizeof small, nullptr); }), 1926);
    EXPECT_EQ(small[0], 'x');
    float two[2];
    // Three floats take 12 bytes and two holds 8. The test asks for some error and leaves its
    // number open.
    EXPECT_NE(raised(core, [&] { zep_bas_get_optvalues("pos", ro, two, sizeof two, nullptr); }), 0);
    // Asking for a name that was not set, or asking a null result, gives zero values and raises
    // nothing, so callers can query without checking first.
    EXPECT_EQ(zep_bas_get_optvalues("missing", ro, nullptr, 0, nullptr), 0);
    EXPECT_EQ(zep_bas_get_optvalues("name", nullptr, nullptr, 0, nullptr), 0);
    // This counts options, not values: the list sets six options, which hold ten values between
    // them.
    EXPECT_EQ(zep_bas_get_num_optvalues(ro), 6);

    float pos[3];
    // Selects pos for the four checks below. In {1r 2 3r} the values at index 0 and 2 carry the r
    // mark, and index 300 lies past the end, which must read as false and not beyond the marks.
    ASSERT_EQ(zep_bas_get_optvalues("pos", ro, pos, sizeof pos, nullptr), 3);
    EXPECT_FLOAT_EQ(pos[2], 3);
    EXPECT_TRUE(zep_bas_is_lastopt_relative(ro, 0));
    EXPECT_FALSE(zep_bas_is_lastopt_relative(ro, 1));
    EXPECT_TRUE(zep_bas_is_lastopt_relative(ro, 2));
    EXPECT_FALSE(zep_bas_is_lastopt_relative(ro, 300));

    double scale;
    // The number arrives as a fraction, 25% as 0.25. That it was written as a percentage is kept
    // apart from the value and has to be asked for.
    zep_bas_get_optvalues("scale", ro, &scale, sizeof scale, nullptr);
    EXPECT_DOUBLE_EQ(scale, 0.25);
    EXPECT_TRUE(zep_bas_is_lastopt_percent(ro, 0));

    // A true boolean sets its bit and leaves the others alone: 0x10 | 0x1 = 0x11.
    int bits = 0x10;
    EXPECT_EQ(zep_bas_get_boolean_bit("nothing", ro, &bits, 0x1), 1);
    EXPECT_EQ(bits, 0x11);
    // The option flag is not in the list, so the result is 0. Bit 0x10 was set beforehand and
    // stays set; an option that is not given does not clear its bit.
    EXPECT_EQ(zep_bas_get_boolean_bit("flag", ro, &bits, 0x10), 0);
    EXPECT_EQ(bits, 0x11);

    // the raw text and a value array survive the list once handed over
    zep_bas_get_optvalues("raw", ro, nullptr, 0, nullptr);
    // Passing 4 hands over the raw text of the option just queried, "a b" in one piece, although
    // it was split into two values. The raw option keeps that text because of BAS_OPT_KEEPRAW.
    auto *rawtext = static_cast<char *>(zep_bas_save_lastopt(ro, 4));
    ASSERT_NE(rawtext, nullptr);
    EXPECT_STREQ(rawtext, "a b");
    void *vals;
    EXPECT_EQ(zep_bas_get_optvalues("list", ro, nullptr, 0, &vals), 2);
    auto **strings = static_cast<char **>(zep_bas_save_lastopt(ro, 1));
    // Equal pointers show that the array itself changes owner and is not copied.
    EXPECT_EQ(static_cast<void *>(strings), vals);
    EXPECT_EQ(zep_bas_save_lastopt(ro, 3), nullptr);
    // Frees what the result still owns. The array and the raw text were handed over, so they stay
    // readable and the caller has to free them: the string list together with its count of 2, the
    // raw text as a single block.
    zep_bas_cleanup_optionlist(core, ro);
    EXPECT_STREQ(strings[1], "yy");
    zep_bas_cleanup_optstringlist(core, strings, 2);
    zep_bas_free(core, rawtext);

    EXPECT_STREQ(zep_bas_get_handletype(12), "bookmark");
    // Numbers without a handle type give null, be they below a known one, like 9, or above it,
    // like 31.
    EXPECT_EQ(zep_bas_get_handletype(9), nullptr);
    EXPECT_EQ(zep_bas_get_handletype(31), nullptr);
}

// EF BB BF at the head of the list is the UTF-8 mark and holds for the values inside. The string
// getter puts the mark in front of the value it hands out, while a plain ASCII value from an
// unmarked list comes back as it is.
TEST_F(OptParse, Utf8Marks) {
    bas_resopt *ro = zep_bas_parse_optionlist(core, "\xEF\xBB\xBFname=\xC3\xA9", table, 1);
    char **sv;
    ASSERT_EQ(zep_bas_get_opt_utf8strings("name", ro, 0, &sv), 1);
    EXPECT_STREQ(sv[0], "\xEF\xBB\xBF\xC3\xA9");
    ro = zep_bas_parse_optionlist(core, "name=abc", table, 1);
    ASSERT_EQ(zep_bas_get_opt_utf8strings("name", ro, 0, &sv), 1);
    EXPECT_STREQ(sv[0], "abc");
    EXPECT_FALSE(zep_bas_is_lastopt_utf8(ro));
}

// Values of a name-converting string option become UTF-8 without a mark;
// in a UTF-8 list they are checked as UTF-8.
TEST_F(OptParse, NameConversionOfStringValues) {
    static const bas_optdef names[] = {{"nm", bas_opt_string, BAS_OPT_NAMEUTF8, 1, 1, 0, 100, nullptr},
                                       {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};
    struct name_case {
        const char *list;
        const char *value;   // as zep_bas_get_opt_utf8strings hands it out
        const char *stored;  // the parsed value itself carries no mark
    };
    // This array hides the larger one of the same name. The mark may stand at the head of the list
    // or inside the braces of the value, with the same outcome. The literals are split after \xBF
    // because a hex escape runs on over hex digits, and c, a and f are such digits.
    const name_case cases[] = {
        {"nm=abc", "abc", "abc"},
        {"\xEF\xBB\xBFnm=caf\xC3\xA9", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
        {"nm={\xEF\xBB\xBF" "caf\xC3\xA9}", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : cases) {
        bas_resopt *ro = zep_bas_parse_optionlist(core, c.list, names, 1);
        // The table defines a single option, so index 0 is nm. The stored value is read straight
        // from the result, to set it apart from what the getter hands out below.
        ASSERT_EQ(ro->opts[0].num, 1) << c.list;
        EXPECT_STREQ(static_cast<char **>(ro->opts[0].val)[0], c.stored) << c.list;
        char **sv;
        ASSERT_EQ(zep_bas_get_opt_utf8strings("nm", ro, 0, &sv), 1) << c.list;
        EXPECT_STREQ(sv[0], c.value) << c.list;
        zep_bas_cleanup_optionlist(core, ro);
    }
    // C3 opens a two-byte sequence and the list ends there, so the value is not valid UTF-8. The
    // error comes from outside the 1400 range of the option errors.
    EXPECT_EQ(raised(core, [&] { zep_bas_parse_optionlist(core, "\xEF\xBB\xBFnm=a\xC3", names, 1); }), 1507);
}

// Covers the lookups that work on a keyword array without an option list, some from name to code
// and some back.
TEST_F(OptParse, KeywordLookups) {
    EXPECT_EQ(zep_bas_get_keycode("blue", colors), BAS_KEY_NOTFOUND);
    EXPECT_EQ(zep_bas_get_keycode_ci("blue", colors), 3);
    EXPECT_STREQ(zep_bas_get_keyword(2, colors), "green");
    // Returns the spelling of the array, not the one passed in.
    EXPECT_STREQ(zep_bas_get_int_keyword("BLUE", colors), "Blue");
    // A flat array of key and value by turns, closed by BAS_KEY_NOTFOUND. Key 2 leads to 20, and 3
    // is not among the keys.
    const int pairs[] = {1, 10, 2, 20, BAS_KEY_NOTFOUND};
    EXPECT_EQ(zep_bas_map_keycode(2, pairs), 20);
    EXPECT_EQ(zep_bas_map_keycode(3, pairs), BAS_KEY_NOTFOUND);
    // Two spaces between the keywords do no harm, and the codes are combined: 1 | 4 = 5.
    EXPECT_EQ(zep_bas_get_keymask_ci(core, "m", "red  four", colors), 5);
    EXPECT_EQ(zep_bas_get_keymask_ci(core, "m", "", colors), 0);
    EXPECT_EQ(zep_bas_get_keymask_ci(core, "m", "red pink", colors), BAS_KEY_NOTFOUND);
    EXPECT_STREQ(zep_bas_get_errmsg(core), "Option 'm' has bad keyword 'pink'");
    int num = -1;
    // The text splits into the keyword and the digits after it: green12 gives code 2 and the
    // number 12.
    EXPECT_EQ(zep_bas_get_keycode_num(core, "k", "green12", 0, colors, &num), 2);
    EXPECT_EQ(num, 12);
    // Without digits num keeps its old value, still 12 from the call before. A caller who needs to
    // tell the difference must set num first.
    EXPECT_EQ(zep_bas_get_keycode_num(core, "k", "RED", 0, colors, &num), 1);
    EXPECT_EQ(num, 12);
    EXPECT_EQ(zep_bas_get_keycode_num(core, "k", "RED", 0x80, colors, &num), BAS_KEY_NOTFOUND);
    // The largest int is still accepted.
    EXPECT_EQ(zep_bas_get_keycode_num(core, "k", "red2147483647", 0, colors, &num), 1);
    EXPECT_EQ(num, 2147483647);
    // beyond the int range: an error, not a clamped number
    num = 7;
    // Setting num to 7 first shows that a refused text does not touch it. 2147483648 is one beyond
    // the limit; 99999999999 cut to 32 bits would be 1215752191 and look like a good number, so
    // the check must come before the value is narrowed. A sign or a hex prefix is not accepted
    // either.
    for (const char *text : {"red21474836479", "red2147483648", "red99999999999", "red+5", "red0x5"}) {
        EXPECT_EQ(zep_bas_get_keycode_num(core, "k", text, 0, colors, &num), BAS_KEY_NOTFOUND) << text;
        EXPECT_EQ(num, 7) << text;
        EXPECT_EQ(zep_bas_get_errnum(core), 1414) << text;
    }
    // The equals sign counts as a separator like white space, so five characters are skipped
    // before x.
    EXPECT_EQ(zep_bas_skip_wspaces(" =\t= x"), 5);
}

TEST_F(OptParse, MasksSecretsForTheLog) {
    const char *plain = "name=abc";
    // Compares pointers, not text: a list without a secret comes back as it is, without a copy.
    EXPECT_EQ(zep_bas_mask_optlist(core, plain), plain);
    // The four stars do not depend on the length of the secret, so the log does not give that
    // away.
    EXPECT_STREQ(zep_bas_mask_optlist(core, "password=s3cret name=x"), "password=**** name=x");
    EXPECT_STREQ(zep_bas_mask_optlist(core, "UserPassword {s3 cret} flag"), "UserPassword {****} flag");
    // Six characters after the brace are "ab}cd}", and the next one is a space where the closing
    // brace should be. The length does not fit the text, so everything up to the end is masked,
    // including the a.
    EXPECT_STREQ(zep_bas_mask_optlist(core, "password[6]={ab}cd} a"), "password[6]=****");
    EXPECT_STREQ(zep_bas_mask_optlist(core, "engines={x} sub={password=s3cret}"),
                 "engines={x} sub={password=****}");
    EXPECT_STREQ(zep_bas_mask_optlist(core, "password="), "password=");
}

// Secret values are masked whole, where the parser would read them: the
// secrets below are made of Q and Z, which nothing else in the lists holds.
TEST_F(OptParse, MaskingLeavesNoSecretByte) {
    // Many of these are lists the parser would refuse, such as a brace left open or a length that
    // is no number. Masking still has to hide the secret, as it cannot count on a well-formed
    // list. New entries must keep Q and Z out of everything but the secret.
    const char *const lists[] = {
        "password=ab{QZ1 QZ2}tail",
        "password=a\\{QZ",
        "password=a\\\\{QZ Q}Z",
        "password={QZ {QZ} QZ}Z",
        "password=}QZ",
        "password=QZ}Z",
        "password={QZ",
        "password[]=QZ",
        "password[x]=QZ",
        "password[2=QZ",
        "password[3]={Q}Z}",
        "password[2]QZ",
        "masterpassword={Q Z} userpassword=QZ UserPassword QZ",
        "flag password=QZ name=x",
        "x={a password=QZ} y={{password=QZ}} z=a{password=QZ}b",
        "\x01password[3]=QZQ",
        "\xEF\xBB\xBFpassword=QZ",
        "sub={password[4]={Q Z}}",
        "password==QZ",
        "password{x}=QZ",
        "password",
    };
    // Looks for a leftover Q or Z in the masked text. The result is copied into a string first, so
    // the check does not depend on memory of the core.
    auto check = [&](const char *list) {
        SCOPED_TRACE(list);
        std::string masked = zep_bas_mask_optlist(core, list);
        EXPECT_EQ(masked.find_first_of("QZ"), std::string::npos) << masked;
    };
    for (const char *list : lists) check(list);
    // deep nesting is masked too, without deep recursion
    std::string deep = std::string(5000, '{') + "password=QZ" + std::string(5000, '}');
    check(deep.c_str());

    // The check above would also pass if the whole list were blanked out. These cases pin down
    // that the text around the secret, such as name=x or flag, survives.
    struct exact {
        const char *list, *masked;
    } exacts[] = {
        {"password=ab{QZ1 QZ2}tail name=x", "password=**** name=x"},
        {"x={a password=QZ} flag", "x={a password=****} flag"},
        {"password[2]={QZ} flag", "password[2]={****} flag"},
    };
    for (const exact &e : exacts) EXPECT_STREQ(zep_bas_mask_optlist(core, e.list), e.masked);

    // a Unicode binding counts the length in UTF-16 units
    core->unicaplang = 1;
    // The three umlauts take two bytes each in UTF-8 but one UTF-16 unit, so with the six letters
    // the value is 3 + 6 = 9 units long and 12 bytes. Counted in bytes, the value would end after
    // QZQ and leave ZQZ in the log.
    EXPECT_STREQ(zep_bas_mask_optlist(core, "password[9]={\xC3\xA4\xC3\xB6\xC3\xBCQZQZQZ} flag"),
                 "password[9]={****} flag");
    check("password[9]={\xC3\xA4\xC3\xB6\xC3\xBCQZQZQZ} flag");
    core->unicaplang = 0;
}

// Option values are read by the core's number parsers: the two agree on
// every text, and decimal values are the nearest double.
TEST_F(OptParse, NumbersAgreeWithTheCoreParsers) {
    // The texts mix notations and stand close to the limits of int and uint32_t, where two parsers
    // would most easily part ways.
    const char *const texts[] = {"<1F>5", "<1F>", "0x1F", "x10", "X1f", "017", "+5", "1.5",
                                 "2147483647", "2147483648", "4294967295", "99999999999", "12a"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        uint32_t expect;
        // The option big ends at 2147483647, so the reference needs the same limit: 4294967295
        // fits an unsigned number but must fail as an option. The && also keeps expect from being
        // read when the parse failed and left it unset.
        int ok = zep_bas_str2integer(text, BAS_INT_UNSIGNED, &expect) && expect <= 2147483647u;
        bas_resopt *ro = zep_bas_parse_optionlist(core, ("big=" + std::string(text)).c_str(), table, 0);
        // Both sides are reduced to yes or no. Past this line a result exists exactly when expect
        // is set, so the comparison below is sound.
        ASSERT_EQ(ro != nullptr, ok != 0) << zep_bas_get_errmsg(core);
        int v = -1;
        if (ro) {
            zep_bas_get_optvalues("big", ro, &v, sizeof v, nullptr);
            EXPECT_EQ(static_cast<uint32_t>(v), expect);
        }
    }
    const char *const reals[] = {"1.7976931348623157", "0,1", "0.30000000000000004", "2.5e",
                                 "-1e-300", "1e-301", "123456789012345678901234567890", "1.2.3"};
    for (const char *text : reals) {
        SCOPED_TRACE(text);
        double expect;
        // No range test is needed here, unlike for the integers: real allows -1e300 to 1e300, and
        // the largest of these texts is about 1.2e29.
        int ok = zep_bas_str2double(text, &expect);
        bas_resopt *ro = zep_bas_parse_optionlist(core, ("real=" + std::string(text)).c_str(), table, 0);
        ASSERT_EQ(ro != nullptr, ok != 0) << zep_bas_get_errmsg(core);
        double v = 0;
        if (ro) {
            zep_bas_get_optvalues("real", ro, &v, sizeof v, nullptr);
            // Plain equality is meant. EXPECT_DOUBLE_EQ would let a difference of a few units in
            // the last place pass.
            EXPECT_EQ(v, expect);
        }
    }
    // The loop compares the two parsers with each other and would miss an error they share. Here
    // the value is held against the compiler's own constant.
    bas_resopt *ro = zep_bas_parse_optionlist(core, "real=1.7976931348623157", table, 1);
    double v = 0;
    zep_bas_get_optvalues("real", ro, &v, sizeof v, nullptr);
    EXPECT_EQ(v, 1.7976931348623157);
}

// Sets a locale for one test and restores "C"; false when it is missing.
struct scoped_locale {
    // setlocale returns null and changes nothing when the locale is not installed; the test then
    // skips.
    bool ok;
    explicit scoped_locale(const char *name) : ok(std::setlocale(LC_ALL, name) != nullptr) {}
    // The locale belongs to the whole process, so it must be put back on every way out, including
    // the early return of a skip or a failed ASSERT.
    ~scoped_locale() { std::setlocale(LC_ALL, "C"); }
};

TEST_F(OptParse, NamesKeywordsAndLimitsIgnoreTheLocale) {
    {
        scoped_locale tr("tr_TR.UTF-8");
        if (!tr.ok) GTEST_SKIP() << "locale tr_TR.UTF-8 missing";
        bas_resopt *ro = zep_bas_parse_optionlist(
            core, "SIGNED=5 LIST={I} STRICT=RED COLORCS=Blue COLOR=BLUE FLAG=TRUE NOPRIMARY", table, 0);
        ASSERT_NE(ro, nullptr) << zep_bas_get_errmsg(core);
        // Integers and strings alone are dumped here, so the locale has no say in the format of
        // the expected text.
        EXPECT_EQ(dump(ro), "color=3;colorcs=3;flag=1;list=[I];primary=0;signed=5;strict=1");
        EXPECT_TRUE(zep_bas_is_secret_optname("USERPASSWORD", 12));
        EXPECT_EQ(zep_bas_get_keycode_ci("FIVE", colors), BAS_KEY_NOTFOUND);
        EXPECT_STREQ(zep_bas_get_int_keyword("BLUE", colors), "Blue");
    }
    {
        scoped_locale de("de_DE.UTF-8");
        if (!de.ok) GTEST_SKIP() << "locale de_DE.UTF-8 missing";
        // Input takes a point or a comma. The message quotes the value as it was written, 2,75,
        // but prints the limit with a point, 2.5, under the German locale too.
        const parse_case limits[] = {
            {"half=0.25", "Value 0.25 for option 'half' is too small (minimum 0.5)", 1416},
            {"half=2,75", "Value 2,75 for option 'half' is too large (maximum 2.5)", 1418},
            {"half=1,5 scale=0.5", "half=1.5;scale=0.5", 0},
        };
        for (const parse_case &c : limits) {
            SCOPED_TRACE(c.list);
            bas_resopt *ro = zep_bas_parse_optionlist(core, c.list, table, 0);
            if (c.errnum) {
                ASSERT_EQ(ro, nullptr);
                EXPECT_STREQ(zep_bas_get_errmsg(core), c.result);
            } else {
                ASSERT_NE(ro, nullptr) << zep_bas_get_errmsg(core);
                // Under the German locale %g would print 1,5 and the comparison would fail. The
                // locale is set back afterwards so that the next list is again parsed in German.
                std::setlocale(LC_ALL, "C");  // the dump formats with the host
                EXPECT_EQ(dump(ro), c.result);
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
    }
}

// Random text from the pieces of the grammar: only option errors, never a
// crash (the sanitizers watch memory).
TEST_F(OptParse, RandomListsGiveOnlyOptionErrors) {
    static const char *const pieces[] = {
        "flag", "noflag", "nothing", "name", "list", "count", "scale", "pos", "mask", "kv", "raw",
        "secondary", "primary", "pair", "strict", "color", "password", "=", " ", "  ", "{", "}",
        "\\", "\\\\", "[", "]", "[3]", "[0]", "[99]", "0", "5", "-1", "1e9", "50%", "2r", "red",
        "true", "false", "{true}", "x", ",", ".", "\x01", "\xEF\xBB\xBF", "\t", "bogus", "no"};
    // The fixed seed repeats the same run with the same standard library, so a failing list can be
    // reproduced.
    std::mt19937 rng(12345);
    // Both ends of the range are included, hence the - 1.
    std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof *pieces - 1);
    std::uniform_int_distribution<int> count(0, 14);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string s;
        for (int k = count(rng); k > 0; --k) s += pieces[pick(rng)];
        // Every seventh list gets one byte overwritten with an arbitrary value. It may be zero,
        // which ends the list early for the parser. The test for an empty string keeps the modulo
        // from dividing by zero.
        if (iter % 7 == 0 && !s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
        bas_resopt *ro = nullptr;
        // Odd rounds raise errors, even ones return null. A raise leaves ro unassigned, so it has
        // to start as null.
        int e = raised(core, [&] { ro = zep_bas_parse_optionlist(core, s.c_str(), table, iter % 2); });
        if (e != 0 || !ro) {
            // In the rounds that do not raise, the number has to be fetched from the core.
            if (e == 0) e = zep_bas_get_errnum(core);
            ASSERT_TRUE(e >= 1400 && e < 1500) << e << " for \"" << s << "\"";
        } else {
            // The text is thrown away. The point is to read every value of an accepted list, so
            // that a bad pointer or length shows up under the sanitizers.
            dump(ro);
        }
        // Frees the temporary lists of this round, which would otherwise pile up over 20000
        // rounds.
        zep_bas_tmlist_cleanup(core);
        zep_bas_init_errnum(core);
    }
}

}  // namespace
