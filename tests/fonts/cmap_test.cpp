// CMaps: the predefined set from Debian's poppler-data, the parser on small
// fixtures (ToUnicode and Code->CID cases), code lists, and what a
// document's data may and may not do to the handle's stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_chartabs.h"
#include "core/bas_resource.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

namespace {

// Tests that need real CMaps look here and skip when the directory is absent, so a machine without
// the package still runs the fixture-based tests.
const char *const poppler_cmaps = "/usr/share/poppler/cMap";

// The path comes from a macro set by the build, so the tests can run from any working directory.
std::string source_dir() { return ZEP_TEST_SOURCE_DIR; }

// The resource file of tools/gen_cmap_resources.sh, made once per run.
const std::string &cmap_upr() {
    // Both objects are static so that the directory and the path outlive the single test that
    // first asks for them. Later calls return the same file without running the script again.
    static temp_dir dir;
    static std::string upr;
    // An empty path means "not made". It stays empty when the directory is missing and is cleared
    // again when the script fails, so callers need to test just this one value.
    if (upr.empty() && std::filesystem::is_directory(poppler_cmaps)) {
        upr = dir.path + "/cmaps.upr";
        const std::string cmd = "sh '" + source_dir() + "/tools/gen_cmap_resources.sh' > '" + upr + "'";
        if (std::system(cmd.c_str()) != 0) upr.clear();
    }
    return upr;
}

// Turns pairs of hex digits into bytes, so "8140" becomes 0x81, 0x40. A single digit left at the
// end is dropped, and a character that is no hex digit can make std::stoi throw.
std::vector<unsigned char> hex(const std::string &h) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// Gives each test a new CMap stack on the fixture's core. CMaps loaded by index belong to that
// stack and go with it in TearDown, while records that a test receives by pointer or declares
// itself are cleaned up by the test.
class CmapTest : public core_fixture {
protected:
    fnt_cmapstack *stack = nullptr;
    void SetUp() override {
        fnt_register();
        stack = zep_fnt_new_cmapstack(core);
    }
    void TearDown() override { zep_fnt_delete_cmapstack(stack); }
    void fnt_register() { zep_fnt_register_errtab(core); }
    // Points this test's core at the shared resource file, so it has to run before the first load
    // by name. On false nothing has been set, and a test may still go on with fixtures alone.
    bool use_poppler() {
        if (cmap_upr().empty()) return false;
        zep_bas_set_resourcefile(core, cmap_upr().c_str());
        return true;
    }
    // Reads one code from the start of the given bytes. The length reported through len is how far
    // the position moved: 2 for a two-byte code, and 0 in the cases where nothing matches and the
    // result is -1.
    int lookup(const fnt_cmap *c, const std::string &h, size_t *len = nullptr) {
        auto b = hex(h);
        size_t pos = 0;
        int cid = zep_fnt_get_cmap_cid(stack, c, b.data(), &pos, b.size());
        if (len) *len = pos;
        return cid;
    }
    // Collects the UTF-16 units of one code. The buffer must hold FNT_CMAP_UVMAX values because
    // the called function is given no size, and a count of 0 becomes an empty vector, which the
    // tables use for "no mapping".
    std::vector<int> unicode(const fnt_cmap *c, int64_t code) {
        int v[FNT_CMAP_UVMAX];
        int n = zep_fnt_get_cmap_unicodelist(core, c, code, v);
        return std::vector<int>(v, v + n);
    }
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would carry on.
#define SKIP_WITHOUT_POPPLER() \
    if (!use_poppler()) GTEST_SKIP() << "poppler-data not installed"

// ---------------------------------------------------------------------------
// ToUnicode maps: one table of fixtures

struct tu_case {
    const char *what;
    const char *body;
    int error;  // 0: parses
    // Pairs of a code and the UTF-16 units it must give. Codes not listed here are not checked.
    std::vector<std::pair<uint32_t, std::vector<int>>> expect;  // empty list: no mapping
};

// A bfchar mapping code 1 to n digits, and the digits.
std::vector<int> digits(int n) {
    // The digits repeat after ten, so digits(12) ends in 0x30, 0x31. A sequence cut at the wrong
    // place therefore differs in length and mostly in its last unit too.
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(0x30 + i % 10);
    return v;
}
const std::string &long_bfchar(int n) {
    // The case table keeps bare pointers to these strings, so they must outlive the call. A
    // std::map never moves its elements when others are added, so a pointer taken for 40 stays
    // valid after 256 and 300 are made.
    static std::map<int, std::string> made;
    std::string &s = made[n];
    if (s.empty()) {
        s = "1 beginbfchar <01> <";
        // Four hex digits and the terminating zero fit, as the values are no larger than 0x39.
        char h[8];
        for (int u : digits(n)) {
            std::snprintf(h, sizeof h, "%04X", u);
            s += h;
        }
        s += "> endbfchar";
    }
    return s;
}

// Each row loads one small ToUnicode body and compares a few codes. The rows also fix how damaged
// input is treated: a block or operand of the wrong type fails the load, while odd-length
// destinations, reversed ranges and wrong counts leave a usable map.
TEST_F(CmapTest, ToUnicodeCases) {
    // Two rows worth tracing: a range from <00> to <FFFE> gives FFFE for 0 and FFFF for 1, then
    // stops, as the next value needs more than 16 bits. With <00>-<05> at 0041 and <03>-<04> at
    // 0061, codes 3 and 4 give 61 and 62, while 5 goes on with 46 from the first range.
    const std::vector<tu_case> cases = {
        {"bfchar with a sequence", "2 beginbfchar <01> <0041> <02> <00660069> endbfchar", 0,
         {{1, {0x41}}, {2, {0x66, 0x69}}}},
        {"bfrange", "1 beginbfrange <20> <22> <0041> endbfrange", 0,
         {{0x20, {0x41}}, {0x21, {0x42}}, {0x22, {0x43}}}},
        {"bfrange through ligatures", "1 beginbfrange <20> <21> <FB01> endbfrange", 0,
         {{0x20, {0x66, 0x69}}, {0x21, {0x66, 0x6C}}}},
        {"bfrange with a two-unit destination", "1 beginbfrange <10> <11> <00410301> endbfrange", 0,
         {{0x10, {0x41, 0x301}}, {0x11, {0x41, 0x302}}}},
        {"bfrange array", "1 beginbfrange <01> <03> [<0041> <0042> <00430044>] endbfrange", 0,
         {{1, {0x41}}, {2, {0x42}}, {3, {0x43, 0x44}}}},
        {"fewer entries than announced", "3 beginbfchar <01> <0041> <02> <0042> endbfchar", 0,
         {{1, {0x41}}, {2, {0x42}}}},
        // the count is a hint: the end operator ends the block
        {"more entries than announced", "1 beginbfchar <01> <0041> <02> <0042> <03> <0043> endbfchar "
         "1 beginbfrange <10> <11> <0061> <20> <20> <0078> endbfrange", 0,
         {{1, {0x41}}, {2, {0x42}}, {3, {0x43}}, {0x11, {0x62}}, {0x20, {0x78}}}},
        {"cid block in a ToUnicode map", "1 begincidchar <01> 5 endcidchar", FNT_E_CMAP_OFFSET_OPERATOR_EXPECTED, {}},
        {"empty destination", "1 beginbfchar <01> <> endbfchar", FNT_E_CMAP_OFFSET_ILLEGAL, {}},
        {"malformed entry", "1 beginbfchar <01> 65 endbfchar", FNT_E_CMAP_OFFSET_ILLEGAL, {}},
        {"odd destinations keep the map", "3 beginbfchar <01> <41> <02> <004100> <03> <0043> endbfchar", 0,
         {{1, {0x41}}, {2, {0x41}}, {3, {0x43}}}},
        {"bfrange with an odd destination is skipped",
         "1 beginbfrange <01> <02> <41> endbfrange 1 beginbfchar <05> <0045> endbfchar", 0,
         {{1, {}}, {2, {}}, {5, {0x45}}}},
        {"post-processing", "3 beginbfchar <01> <FFFD0020> <02> <004100A00020> <03> <004100AD> endbfchar", 0,
         {{1, {0xAD}}, {2, {0x41, 0xA0}}, {3, {0x41}}}},
        {"a repeated code replaces its own sequence only",
         "3 beginbfchar <02> <00660069> <01> <0041> <03> <0043> endbfchar 1 beginbfchar <02> <0042> endbfchar", 0,
         {{1, {0x41}}, {2, {0x42}}, {3, {0x43}}}},
        {"overlapping bfranges: the later wins",
         "2 beginbfrange <00> <05> <0041> <03> <04> <0061> endbfrange", 0,
         {{0, {0x41}}, {2, {0x43}}, {3, {0x61}}, {4, {0x62}}, {5, {0x46}}}},
        {"bfchar and bfrange over the same codes", "1 beginbfrange <00> <03> <0041> endbfrange "
         "1 beginbfchar <01> <00780079> endbfchar", 0,
         {{0, {0x41}}, {1, {0x78, 0x79}}, {2, {0x43}}}},
        {"unsorted input", "3 beginbfchar <05> <0045> <01> <0041> <03> <0043> endbfchar "
         "2 beginbfrange <20> <21> <0061> <10> <11> <0030> endbfrange", 0,
         {{1, {0x41}}, {3, {0x43}}, {5, {0x45}}, {0x10, {0x30}}, {0x21, {0x62}}}},
        {"codes of up to four bytes stay apart", "2 beginbfchar <00010041> <0041> <0041> <0042> endbfchar", 0,
         {{0x10041, {0x41}}, {0x41, {0x42}}}},
        {"bfrange stops before leaving the BMP", "1 beginbfrange <00> <05> <FFFE> endbfrange", 0,
         {{0, {0xFFFE}}, {1, {0xFFFF}}, {2, {}}}},
        {"bfrange stops before the surrogates", "1 beginbfrange <00> <05> <D7FE> endbfrange", 0,
         {{1, {0xD7FF}}, {2, {}}}},
        {"bfrange with hi below lo is skipped", "1 beginbfrange <05> <01> <0041> endbfrange", 0, {{1, {}}, {5, {}}}},
        {"destination of nine units", "1 beginbfchar <01> <004100420043004400450046004700480049> endbfchar", 0,
         {{1, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}}}},
        // PDF strings in a CMap hold up to 512 bytes: 256 units are whole, more are cut
        {"destination of forty units", long_bfchar(40).c_str(), 0, {{1, digits(40)}}},
        {"destination of the bound", long_bfchar(256).c_str(), 0, {{1, digits(256)}}},
        {"destination past the bound is cut to it", long_bfchar(300).c_str(), 0, {{1, digits(256)}}},
        {"usecmap without a name", "usecmap", FNT_E_CMAP_OFFSET_ILLEGAL, {}},
        {"usecmap of a name documents may not use", "/Foo usecmap", FNT_E_PREDEFINED_CMAP_UNKNOWN, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        // The core is shared by the rows, so the error number of a failing row is cleared before
        // the next one runs. Otherwise a later check could match an old error.
        zep_bas_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
        fnt_cmap *c = zep_fnt_load_tounicode_cmap(stack, "T", tc.body, std::strlen(tc.body));
        // A failed load gives a null pointer, so such a row has no record to release.
        if (tc.error) {
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(zep_bas_get_errnum(core), tc.error) << zep_bas_get_errmsg(core);
            continue;
        }
        ASSERT_NE(c, nullptr) << zep_bas_get_errmsg(core);
        for (const auto &[code, units] : tc.expect) EXPECT_EQ(unicode(c, code), units) << "code " << code;
        // The record came from the loader and belongs to the test. Its tables are released first,
        // because they can no longer be reached once the record itself is freed.
        zep_fnt_cleanup_cmap(core, c);
        zep_bas_free(core, c);
    }
}

// A range steps over values that no ligature table holds in one search
// each stretch: every code still answers as the tables give its value one
// by one (ranges across the ligatures, the Adobe corporate-use block and
// the private-use area, and the whole plane below the surrogates).
TEST_F(CmapTest, RangesAnswerAsTheLigatureTables) {
    // The first range maps each code to itself up to D7FF. The second covers F000 to F7FF and the
    // third FAF0 to FBEF, so code E011 lands on FB01, the fi ligature, in the middle of a range.
    const char *body = "3 beginbfrange <0001> <D7FF> <0001> <D800> <DFFF> <F000> <E000> <E0FF> <FAF0> endbfrange";
    fnt_cmap *c = zep_fnt_load_tounicode_cmap(stack, "T", body, std::strlen(body));
    ASSERT_NE(c, nullptr) << zep_bas_get_errmsg(core);
    const struct {
        uint32_t first, last;
        int base;
    } ranges[] = {{1, 0xD7FF, 1}, {0xD800, 0xDFFF, 0xF000}, {0xE000, 0xE0FF, 0xFAF0}};
    // Counts codes whose expected answer differs from the plain range value. Without it the test
    // could pass although no value ever needed the tables.
    size_t changed = 0;
    for (const auto &r : ranges)
        for (uint32_t code = r.first; code <= r.last; ++code) {
            const int v = r.base + static_cast<int>(code - r.first);
            int out[BAS_CODELIST_MAX];
            // The expectation is built one value at a time with the same flags as the loader's, so
            // any difference comes from how the range was split, not from the tables.
            const int k = zep_bas_resolve_ligatures(core, v, FNT_CMAP_LIGFLAGS, out, nullptr);
            std::vector<int> want;
            for (int i = 0; i < k; ++i) {
                // The tables give code points but the CMap answers in UTF-16 units, so larger
                // values are split. For example 0x1D400 less 0x10000 is 0xD400, which gives D835
                // and DC00.
                if (out[i] >= 0x10000) {
                    want.push_back(0xD800 + ((out[i] - 0x10000) >> 10));
                    want.push_back(0xDC00 + ((out[i] - 0x10000) & 0x3FF));
                } else {
                    want.push_back(out[i]);
                }
            }
            changed += want != std::vector<int>{v};
            // An assertion rather than an expectation, so one wrong stretch reports its first code
            // and not thousands of them.
            ASSERT_EQ(unicode(c, code), want) << std::hex << code;
        }
    EXPECT_GT(changed, 50u);  // the tables were crossed
    zep_fnt_cleanup_cmap(core, c);
    zep_bas_free(core, c);
}

// Many overlapping bfranges, up to fifty over every two-byte code: each code
// takes the latest range that reaches it, as a code-by-code model says. A
// range is resolved as a range, so fifty full ranges are no more than one
// full expansion of codes (they used to be expanded one by one, and the cap on
// expansions dropped the later ranges).
TEST_F(CmapTest, OverlappingRangesFollowTheModel) {
    // A fixed seed makes the same ranges on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    struct row {
        const char *what;
        int ranges;
        // With full set, each range spans codes 0000 to FFFF and the bases rise by 7. Otherwise
        // limits and bases are random and 200 single codes follow the ranges.
        bool full;
    };
    for (const row &r : std::vector<row>{{"fifty full ranges", 50, true}, {"random ranges and chars", 300, false}}) {
        SCOPED_TRACE(r.what);
        // The plain model: one value per two-byte code, with -1 for no mapping.
        std::vector<int> model(0x10000, -1);
        std::string body = std::to_string(r.ranges) + " beginbfrange\n";
        char line[64];
        for (int i = 0; i < r.ranges; ++i) {
            // hi is built from lo, so a random range is never reversed. It may pass FFFF, which is
            // why the text below clips it and the model loop has its own bound.
            const uint32_t lo = r.full ? 0 : rng() % 0x10000, hi = r.full ? 0xFFFF : lo + rng() % 0x3000;
            const int base = r.full ? 0x4E00 + 7 * i : 0x4E00 + static_cast<int>(rng() % 0x4000);
            std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", lo, hi > 0xFFFF ? 0xFFFF : hi, base);
            body += line;
            // A range ends before its values would enter the surrogates. With base 4E00 the last
            // mapped code is 89FF, and with 4F57, the base of the fiftieth range, it is 88A8. Code
            // 88A9 must therefore keep the value of the forty-ninth range, although the fiftieth
            // names that code as well.
            const int top = base < 0xD800 ? 0xD7FF : 0xFFFF;
            // Later ranges overwrite earlier ones, but just where they reach. This is the rule the
            // parser's result is compared with.
            for (uint32_t c = lo; c <= hi && c <= 0xFFFF && base + static_cast<int>(c - lo) <= top; ++c)
                model[c] = base + static_cast<int>(c - lo);
        }
        body += "endbfrange\n";
        // Single codes are kept apart from the ranges. Their block comes last in the body, so they
        // win over any range, and a code drawn twice keeps its later value.
        std::vector<int> chars(0x10000, -1);
        if (!r.full) {
            body += "200 beginbfchar\n";
            for (int i = 0; i < 200; ++i) {
                const uint32_t c = rng() % 0x10000;
                chars[c] = 0x4E00 + i;
                std::snprintf(line, sizeof line, "<%04X> <%04X>\n", c, 0x4E00 + i);
                body += line;
            }
            body += "endbfchar\n";
        }
        zep_bas_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
        fnt_cmap *c = zep_fnt_load_tounicode_cmap(stack, "T", body.data(), body.size());
        ASSERT_NE(c, nullptr) << zep_bas_get_errmsg(core);
        EXPECT_EQ(zep_bas_get_errnum(core), 0) << zep_bas_get_errmsg(core);  // nothing capped
        for (uint32_t code = 0; code < 0x10000; ++code) {
            // A single code goes before a range value, and -1 in both arrays means that the CMap
            // must give no units at all.
            const int want = chars[code] >= 0 ? chars[code] : model[code];
            // Values up to 9FFF must match exactly. Above that the check asks just for some
            // answer, and the exact results of the ligature tables are left to the previous test.
            const std::vector<int> got = unicode(c, code);
            // values past the ideographs may go through the ligature tables
            if (want > 0x9FFF) ASSERT_FALSE(got.empty()) << code;
            else ASSERT_EQ(got, want < 0 ? std::vector<int>{} : std::vector<int>{want}) << code;
        }
        zep_fnt_cleanup_cmap(core, c);
        zep_bas_free(core, c);
    }
}

// Calls the clean-up step directly, which needs neither a core nor a stack, so each rule shows
// without the parser.
TEST(CmapPostprocess, Sequences) {
    struct row {
        std::vector<int> in, out;
    };
    // Read the rows as rules: U+FFFD is dropped, a trailing space or soft hyphen goes if something
    // stands before it, U+2003 becomes a plain space, and a list left with nothing becomes a
    // single soft hyphen. A lone space survives, so {20, 20} gives {20}.
    const std::vector<row> rows = {
        {{}, {0xAD}},
        {{0xFFFD}, {0xAD}},
        {{0x20, 0x20}, {0x20}},
        {{0x41, 0xA0, 0x20}, {0x41, 0xA0}},
        {{0x41, 0xAD}, {0x41}},
        {{0x41, 0x2003, 0x42}, {0x41, 0x20, 0x42}},
        {{0x41, 0xFFFD, 0x42}, {0x41, 0x42}},
    };
    for (const auto &r : rows) {
        // The list is edited in place and can grow: an empty input comes back with one value. The
        // buffer therefore has the full bound and not the size of the input.
        int v[FNT_CMAP_UVMAX] = {};
        for (size_t i = 0; i < r.in.size(); ++i) v[i] = r.in[i];
        const int n = fnt_postprocess_unicodelist(v, static_cast<int>(r.in.size()));
        EXPECT_EQ(std::vector<int>(v, v + n), r.out);
    }
}

// ---------------------------------------------------------------------------
// Code->CID maps

struct cid_case {
    const char *what;
    const char *body;
    int error;
    std::vector<std::tuple<const char *, int, size_t>> expect;  // bytes, CID, code length
    // The highest CID among the accepted entries, for the whole CMap and not just the codes listed
    // in the row. Skipped entries do not count.
    int highest;
};

// These rows parse straight into a record without using an index on the stack, so that the test
// can read its fields. A code without a mapping is written as CID -1 with length 0.
TEST_F(CmapTest, CodeToCidCases) {
    // The highest CIDs follow from the range ends: <8140> to <817e> is 62 steps, so 633 grows to
    // 695. The range <30>-<40> from 65530 would end at 65546, above 16 bits, and is dropped whole,
    // so even <30> has no CID. A notdef range does not count up: each of its codes gives the same
    // CID.
    const std::vector<cid_case> cases = {
        {"cidrange", "1 begincidrange <8140> <817e> 633 endcidrange", 0,
         {{"8140", 633, 2}, {"817e", 695, 2}, {"817f", -1, 0}}, 695},
        {"unsorted ranges", "2 begincidrange <8200> <8210> 10 <8100> <8110> 100 endcidrange", 0,
         {{"8105", 105, 2}, {"8205", 15, 2}}, 116},
        {"overlapping ranges: the later wins", "2 begincidrange <8100> <8110> 100 <8105> <8106> 500 endcidrange", 0,
         {{"8104", 104, 2}, {"8105", 500, 2}, {"8106", 501, 2}, {"8107", 107, 2}}, 501},
        {"a repeated code: the later wins", "2 begincidchar <41> 1 <41> 2 endcidchar", 0, {{"41", 2, 1}}, 2},
        {"a notdef range over all four-byte codes", "1 beginnotdefrange <00000000> <ffffffff> 1 endnotdefrange", 0,
         {{"12345678", 1, 4}, {"ffffffff", 1, 4}}, 1},
        {"bad ranges and CIDs are skipped",
         "2 begincidrange <20> <10> 5 <30> <40> 65530 endcidrange 1 begincidchar <50> 70000 endcidchar", 0,
         {{"15", -1, 0}, {"30", -1, 0}, {"50", -1, 0}}, 0},
        {"codespace ranges do not restrict",
         "1 begincodespacerange <0000> <ffff> endcodespacerange 1 begincidchar <41> 7 endcidchar", 0,
         {{"41", 7, 1}}, 7},
        {"three-byte codes", "1 begincidchar <e38182> 843 endcidchar", 0, {{"e38182", 843, 3}}, 843},
        {"one byte left for a two-byte table", "1 begincidrange <8140> <81ff> 1 endcidrange", 0, {{"81", -1, 0}}, 192},
        {"bfchar in a Code->CID map", "1 beginbfchar <01> <0041> endbfchar", FNT_E_CMAP_OFFSET_OPERATOR_EXPECTED, {}, 0},
        {"codes of different length in a range", "1 begincidrange <81> <8140> 1 endcidrange", FNT_E_CMAP_OFFSET_ILLEGAL, {}, 0},
        {"negative CID", "1 begincidchar <81> -1 endcidchar", FNT_E_CMAP_OFFSET_ILLEGAL, {}, 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        fnt_cmap rec;
        // The record is an ordinary local, so it must be initialised before the parser fills it.
        zep_fnt_init_cmap(core, &rec, "T", fnt_code2cid);
        rec.owner = this;
        const int ok = fnt_parse_cmap(core, stack, tc.body, std::strlen(tc.body), fnt_code2cid, &rec, "T");
        if (tc.error) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(zep_bas_get_errnum(core), tc.error) << zep_bas_get_errmsg(core);
            continue;
        }
        ASSERT_EQ(ok, 1) << zep_bas_get_errmsg(core);
        for (const auto &[bytes, cid, len] : tc.expect) {
            size_t l = 0;
            // The lookup and the reported length are checked together, since a right CID with a
            // wrong length would put the reading of a string out of step.
            EXPECT_EQ(lookup(&rec, bytes, &l), cid) << bytes;
            EXPECT_EQ(l, len) << bytes;
        }
        EXPECT_EQ(rec.highest_cid, tc.highest);
        zep_fnt_cleanup_cmap(core, &rec);
    }
}

// The shortcuts built after parsing (the direct Unicode table, the lookup
// of a CMap of one code length) answer as the general search, code by code.
TEST_F(CmapTest, ShortcutsAnswerAsTheSearch) {
    struct row {
        const char *what;
        int kind;
        const char *body;
        // Whether a direct Unicode table must exist. The row with codes 0001 and FFFFFF shows a
        // map that is too sparse for one.
        bool direct;
        // The one code length of a CMap, or 0 where lengths are mixed. The ToUnicode rows have 0
        // as well.
        int only_length;
    };
    const std::vector<row> rows = {
        {"ToUnicode: overlaps, sequences, U+FFFD", fnt_code2unicode,
         "3 beginbfrange <0000> <00FF> <0041> <0080> <0082> [<0066 0069> <00660066> <FFFD>] "
         "<0010> <0020> <4E00> endbfrange 3 beginbfchar <0015> <0020 0041> <0016> <D835 DC00> "
         "<00FF> <0061 0062 0063 0064 0065 0066 0067 0068 0069> endbfchar",
         true, 0},
        {"ToUnicode: a few codes in the upper half (codes below them map to nothing)", fnt_code2unicode,
         "2 beginbfrange <008b> <008f> [<00660066> <00660069> <0066006c> <006600660069> <00660066006C>] "
         "<00ad> <00ad> <002d> endbfrange",
         true, 0},
        {"ToUnicode: sparse codes", fnt_code2unicode, "2 beginbfchar <0001> <0041> <FFFFFF> <0042> endbfchar", false, 0},
        {"two-byte codes, notdefs and ranges", fnt_code2cid,
         "2 begincidchar <8141> 7 <8150> 9 endcidchar 1 beginnotdefrange <8100> <81FF> 1 endnotdefrange "
         "2 begincidrange <8140> <8160> 100 <8200> <82FF> 300 endcidrange",
         false, 2},
        {"one-byte codes", fnt_code2cid, "1 begincidrange <20> <7E> 1 endcidrange 1 begincidchar <81> 5 endcidchar",
         false, 1},
        {"mixed lengths", fnt_code2cid, "1 begincidrange <00> <7F> 1 endcidrange 1 begincidrange <8140> <81FF> 200 endcidrange",
         false, 0},
    };
    std::mt19937 rng(5);
    // The bytes lie on and around the limits used in the rows, such as 81 40, 81 50 and 82 FF, so
    // random strings often hit a mapped code or just miss one.
    const unsigned char alphabet[] = {0x00, 0x15, 0x20, 0x41, 0x7F, 0x80, 0x81, 0x82, 0x40, 0x50, 0xFF};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fnt_cmap rec;
        zep_fnt_init_cmap(core, &rec, "T", r.kind);
        rec.owner = this;
        ASSERT_EQ(fnt_parse_cmap(core, stack, r.body, std::strlen(r.body), r.kind, &rec, "T"), 1)
            << zep_bas_get_errmsg(core);
        EXPECT_EQ(rec.direct_uni.count > 0, r.direct);
        EXPECT_EQ(rec.only_length, r.only_length);
        // Runs 0x100 codes beyond the two-byte codes, so codes past the dense part are asked for
        // as well.
        for (uint32_t code = 0; code < 0x10100; ++code) {
            int want[FNT_CMAP_UVMAX];
            const int n = zep_bas_detail::cmap_unicodelist_search(&rec, code, want);
            ASSERT_EQ(unicode(&rec, code), std::vector<int>(want, want + n)) << code;
        }
        fnt_cmap general = rec;  // shares the tables; only the lookup differs
        // Setting the length to 0 sends this copy through the general lookup. Since both records
        // point to the same tables, just rec is cleaned up at the end; doing it for both would
        // release them twice.
        general.only_length = 0;
        for (int round = 0; round < 200; ++round) {
            unsigned char b[6];
            // One to six bytes, so some strings end in the middle of a two-byte code.
            const size_t len = 1 + rng() % sizeof b;
            for (size_t i = 0; i < len; ++i) b[i] = alphabet[rng() % sizeof alphabet];
            size_t p1 = 0, p2 = 0;
            ASSERT_EQ(zep_fnt_get_cmap_cid(stack, &rec, b, &p1, len), zep_fnt_get_cmap_cid(stack, &general, b, &p2, len));
            // Both may return -1 and still differ in how far they moved, so the positions are
            // compared too.
            ASSERT_EQ(p1, p2);
        }
        zep_fnt_cleanup_cmap(core, &rec);
    }
}

TEST_F(CmapTest, OrderingNamesCollection) {
    SKIP_WITHOUT_POPPLER();  // Japan1 and KR merge their Adobe-*-UCS2
    const std::vector<std::pair<const char *, int>> rows = {
        {"Japan1", 1}, {"KR", 5}, {"Identity", 6}, {"Other", 7}};
    for (const auto &[ordering, coll] : rows) {
        // The body has no mappings at all: the ordering and supplement alone must set the
        // collection. It uses the dict form, while a later test writes the same entry with angle
        // brackets.
        const std::string body = std::string("/CIDSystemInfo 3 dict dup begin /Ordering (") + ordering +
                                 ") def /Supplement 4 def end def";
        const int idx = zep_fnt_load_embedded_cmap(stack, "E", body.data(), body.size(), nullptr, nullptr, 0, this);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(zep_fnt_get_cmap(stack, idx)->charcoll, coll) << ordering;
        EXPECT_EQ(zep_fnt_get_cmap(stack, idx)->supplement, 4);
        // Each pass uses the same name and owner, so the CMap is released before the next ordering
        // is tried.
        zep_fnt_release_document_cmaps(stack, this);
    }
}

// An embedded CMap with an embedded parent: enumeration gives the parent's
// mappings first, ends with -1 and then starts again.
TEST_F(CmapTest, EnumerationWithParent) {
    const char parent[] = "2 begincidchar <01> 5 <0203> 7 endcidchar";
    const char child[] = "/P usecmap 1 begincidrange <10> <11> 20 endcidrange";
    // The parent is passed with its name and body, and the child's usecmap asks for that name, so
    // no file or resource is involved.
    const int idx = zep_fnt_load_embedded_cmap(stack, "C", child, std::strlen(child), "P", parent,
                                               std::strlen(parent), this);
    ASSERT_GE(idx, 0) << zep_bas_get_errmsg(core);
    std::vector<std::pair<std::string, int>> seen;
    // The second round starts without any reset by the caller. The first call after the -1 must
    // give code 01 again.
    for (int round = 0; round < 2; ++round) {
        seen.clear();
        // Four mappings and the final -1 need five calls. The limit of ten keeps an enumeration
        // that never ends from hanging the test.
        for (int i = 0; i < 10; ++i) {
            unsigned char code[4];
            int len = 0;
            const int cid = zep_fnt_get_cmap_nextcid(core, stack, idx, 0, code, &len, nullptr, nullptr);
            if (cid < 0) break;
            char h[16] = {0};
            // Writes two digits and a zero for each byte, each time over the previous zero, so
            // four bytes take nine of the sixteen places.
            for (int k = 0; k < len; ++k) std::snprintf(h + 2 * k, 3, "%02x", code[k]);
            seen.emplace_back(h, cid);
        }
        const std::vector<std::pair<std::string, int>> want = {{"01", 5}, {"0203", 7}, {"10", 20}, {"11", 21}};
        EXPECT_EQ(seen, want);
    }
    // the child's lookup falls back to the parent
    EXPECT_EQ(lookup(zep_fnt_get_cmap(stack, idx), "0203"), 7);
}

// ---------------------------------------------------------------------------
// Names from documents, the stack and documents' CMaps

TEST_F(CmapTest, DocumentNamesOnlyPredefined) {
    for (const char *name : {"../../etc/passwd", "/etc/passwd", "Foo-H", ""}) {
        EXPECT_EQ(zep_fnt_load_cmap(stack, name, fnt_code2cid), -1);
        EXPECT_EQ(zep_bas_get_errnum(core), FNT_E_PREDEFINED_CMAP_UNKNOWN) << name;
    }
    // an allowed name without a file keeps the file-search message
    EXPECT_EQ(zep_fnt_load_cmap(stack, "Adobe-Japan1-UCS2", fnt_cid2unicode), -1);
    EXPECT_NE(zep_bas_get_errnum(core), FNT_E_PREDEFINED_CMAP_UNKNOWN);
    // an embedded CMap naming a parent that is not predefined
    const char body[] = "/../../etc/passwd usecmap";
    EXPECT_EQ(zep_fnt_load_embedded_cmap(stack, "E", body, std::strlen(body), nullptr, nullptr, 0, this), -1);
    EXPECT_EQ(zep_bas_get_errnum(core), FNT_E_PREDEFINED_CMAP_UNKNOWN);
}

// An embedded CMap may carry the name of a predefined one. It must be reachable by its own index
// alone, so a load by that name has to ignore it and fetch the predefined CMap.
TEST_F(CmapTest, EmbeddedCmapChangesNothingForOthers) {
    SKIP_WITHOUT_POPPLER();
    const char body[] = "/CIDSystemInfo << /Ordering (Japan1) >> def 1 begincidchar <0041> 9999 endcidchar";
    // Just the address matters: it marks which document owns the CMap and is handed back when that
    // document closes.
    int doc1 = 0;
    const int e = zep_fnt_load_embedded_cmap(stack, "UniJIS-UCS2-H", body, std::strlen(body), nullptr, nullptr, 0, &doc1);
    ASSERT_GE(e, 0);
    EXPECT_EQ(lookup(zep_fnt_get_cmap(stack, e), "0041"), 9999);
    const int p = zep_fnt_load_cmap(stack, "UniJIS-UCS2-H", fnt_code2cid);
    ASSERT_GE(p, 0) << zep_bas_get_errmsg(core);
    EXPECT_NE(p, e);
    // The two CMaps give different CIDs for the same code, 9999 and 34, so a mix-up would show at
    // once.
    EXPECT_EQ(lookup(zep_fnt_get_cmap(stack, p), "0041"), 34);
    // the document closes: its CMap goes, the stack keeps the rest
    const int before = stack->count;
    zep_fnt_release_document_cmaps(stack, &doc1);
    EXPECT_EQ(zep_fnt_get_cmap(stack, e), nullptr);
    EXPECT_LE(stack->count, before);
    // The predefined CMap keeps its index after the other entry is released. Indexes held by other
    // users of the stack therefore stay valid.
    EXPECT_EQ(zep_fnt_load_cmap(stack, "UniJIS-UCS2-H", fnt_code2cid), p);
}

TEST_F(CmapTest, UsecmapLoopsFail) {
    temp_dir dir;
    // LoopA and LoopB name each other, and Self names itself. The temporary directory has to live
    // through the loads, as the files are read just then.
    const std::string a = dir.put("LoopA", "/LoopB usecmap"), b = dir.put("LoopB", "/LoopA usecmap"),
                      s = dir.put("Self", "/Self usecmap");
    zep_bas_add_resource(core, "CMap", "LoopA", a.c_str());
    zep_bas_add_resource(core, "CMap", "LoopB", b.c_str());
    zep_bas_add_resource(core, "CMap", "Self", s.c_str());
    for (const char *name : {"LoopA", "Self"}) {
        // These names are not predefined, so the ordinary load would refuse them before reading a
        // file. The trusted entry is needed to get as far as usecmap.
        EXPECT_EQ(zep_bas_detail::load_cmap_trusted(stack, name, fnt_code2cid), -1);
        EXPECT_EQ(zep_bas_get_errnum(core), FNT_E_CMAP_OFFSET_ILLEGAL) << name;
    }
    // A failed load must leave no half-built entry behind, neither for the CMap asked for nor for
    // a parent begun on the way.
    EXPECT_EQ(stack->count, 0);
}

// ---------------------------------------------------------------------------
// Code lists

TEST_F(CmapTest, CodeLists) {
    temp_dir dir;
    struct row {
        const char *text;
        // With mustexist set, a bad list raises an error. Without it the same text quietly gives
        // index -1, as the two rows for "0041" show.
        int mustexist, error;  // error: raised with mustexist, else -1
    };
    // The failing rows cover a code without a value, a value above 10FFFF, a code above FFFF, and
    // a line of five values that come to nine UTF-16 units, four pairs and a single one.
    const std::vector<row> rows = {
        {"% comment\n0041 0066 0069\n<0042> 1D400\n0x43 41\n0x6C 0x2022 x25E6 <0041>\n", 1, 0},
        {"0041\n", 1, BAS_E_SYNTAX_ERROR_CODE},
        {"0041\n", 0, -1},
        {"0041 110000\n", 1, BAS_E_SYNTAX_ERROR_CODE},
        {"10000 41\n", 1, BAS_E_SYNTAX_ERROR_CODE},
        {"0041 1D400 1D401 1D402 1D403 41\n", 1, BAS_E_SYNTAX_ERROR_CODE},
    };
    int n = 0;
    for (const auto &r : rows) {
        // A new name for each row, since a list that is already loaded is found by name and would
        // be returned in place of the new text.
        const std::string name = "list" + std::to_string(n++);
        zep_bas_add_resource(core, "CodeList", name.c_str(), dir.put(name + ".txt", r.text).c_str());
        // Starts at -2, which differs from the -1 of a quiet failure, so a call that never stored
        // a result cannot pass for one.
        int idx = -2;
        // The helper runs the load and hands back the error number it raised, or 0 for none, so an
        // error does not end the test.
        const int err = raised(core, [&] { idx = zep_fnt_load_tounicode_codelist(stack, name.c_str(), r.mustexist); });
        if (r.error > 0) {
            EXPECT_EQ(err, r.error) << r.text;
            continue;
        }
        EXPECT_EQ(err, 0);
        if (r.error < 0) {
            EXPECT_EQ(idx, -1);
            continue;
        }
        ASSERT_GE(idx, 0);
        const fnt_cmap *c = zep_fnt_get_cmap(stack, idx);
        EXPECT_EQ(unicode(c, 0x41), (std::vector<int>{0x66, 0x69}));
        EXPECT_EQ(unicode(c, 0x42), (std::vector<int>{0xD835, 0xDC00}));
        EXPECT_EQ(unicode(c, 0x43), (std::vector<int>{0x41}));
        // values take the prefixes of codes, as the built-in Wingdings lists write them
        EXPECT_EQ(unicode(c, 0x6C), (std::vector<int>{0x2022, 0x25E6, 0x41}));
        // a second load takes the loaded list without the file
        std::filesystem::remove(dir.path + "/" + name + ".txt");
        EXPECT_EQ(zep_fnt_load_tounicode_codelist(stack, name.c_str(), 1), idx);
    }
    // A list that does not exist follows the same rule as a faulty one: -1 without mustexist, an
    // error with it.
    EXPECT_EQ(zep_fnt_load_tounicode_codelist(stack, "nosuchlist", 0), -1);
    EXPECT_NE(raised(core, [&] { zep_fnt_load_tounicode_codelist(stack, "nosuchlist", 1); }), 0);
}

// ---------------------------------------------------------------------------
// The predefined table and the small lookups

TEST(CmapTables, Lookups) {
    fnt_cmapinfo row;
    ASSERT_EQ(zep_fnt_get_predefined_cmap_info("UniJIS-UTF16-H", &row), 1);
    EXPECT_EQ(zep_fnt_get_supplement(&row, 140), 0);
    EXPECT_EQ(zep_fnt_get_supplement(&row, 150), 5);
    EXPECT_EQ(zep_fnt_get_supplement(&row, 170), 6);
    EXPECT_EQ(zep_fnt_get_supplement(&row, 200), 7);
    // No row is wanted here, so the output pointer is null.
    EXPECT_EQ(zep_fnt_get_predefined_cmap_info("unijis-utf16-h", nullptr), 0);
    EXPECT_STREQ(zep_fnt_codepage_to_cmapname("cp936", 1), "GB-EUC-V");
    EXPECT_STREQ(zep_fnt_codepage_to_cmapname("cp932", 0), "90ms-RKSJ-H");
    EXPECT_STREQ(zep_fnt_codepage_to_cmapname("cp1252", 0), "cp1252");
    EXPECT_STREQ(zep_fnt_codepage_to_cmapname("cp437", 0), "cp437");
    EXPECT_EQ(zep_fnt_get_maxcid(4, 7), 18351);
    EXPECT_EQ(zep_fnt_get_maxcid(1, 0), 8283);
    EXPECT_EQ(zep_fnt_get_maxcid(6, 0), 30300);
    EXPECT_EQ(zep_fnt_get_maxcid(8, 0), 0);
    EXPECT_EQ(zep_fnt_get_charcoll("KR"), 5);
    EXPECT_EQ(zep_fnt_get_charcoll("Japan2"), 7);
    EXPECT_TRUE(zep_fnt_is_cmap_vertical("V"));
    EXPECT_TRUE(zep_fnt_is_cmap_vertical("UniJIS-UCS2-HW-V"));
    EXPECT_FALSE(zep_fnt_is_cmap_vertical("UniJIS-UCS2-HW-H"));
}

// ---------------------------------------------------------------------------
// poppler-data

// Every name of the table and the ten Adobe-* names has a file, and every
// file there parses (ToUnicode-like files as kind 2, Adobe-*-UCS2 as 1).
TEST_F(CmapTest, EveryPopplerCmapParses) {
    SKIP_WITHOUT_POPPLER();
    // Looks the names up first, so a missing file is reported by name and not as a failed load.
    for (const auto &r : fnt_predefined_cmaps)
        EXPECT_NE(zep_bas_find_resource(core, "CMap", r.name), nullptr) << r.name;
    for (const char *n : fnt_adobe_cmapnames) EXPECT_NE(zep_bas_find_resource(core, "CMap", n), nullptr) << n;
    int files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(poppler_cmaps)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        const bool bf = text.find("beginbf") != std::string::npos;
        // The kind must fit the file, because the parser refuses bf blocks in a Code->CID map and
        // cid blocks in a ToUnicode map. The text "beginbf" is common to both bf operators, so one
        // search decides it.
        const int kind = !bf ? fnt_code2cid : name.rfind("Adobe-", 0) == 0 ? fnt_cid2unicode : fnt_code2unicode;
        // Uses the trusted entry because the loop goes by file names, and a name outside the
        // predefined set would otherwise be refused.
        const int idx = zep_bas_detail::load_cmap_trusted(stack, name.c_str(), kind);
        EXPECT_GE(idx, 0) << name << ": " << zep_bas_get_errmsg(core);
        ++files;
    }
    // A bare loop over an empty directory would pass, so a minimum number of files is asked for.
    EXPECT_GE(files, 200);
}

// The code space that stands in for a missing CMap file reads every code
// the real CMap maps with the real code's length, giving CID 0.
TEST_F(CmapTest, CodeSpaceStandsInForEveryPredefinedCmap) {
    static const int owner = 0;
    const bool poppler = use_poppler();
    for (const auto &r : fnt_predefined_cmaps) {
        if (r.charcoll == 6) continue;  // Identity needs no file
        SCOPED_TRACE(r.name);
        const int stand_in = zep_fnt_load_codespace_cmap(stack, r.name, &owner);
        ASSERT_GE(stand_in, 0) << zep_bas_get_errmsg(core);
        if (!poppler) continue;
        const int real = zep_fnt_load_cmap(stack, r.name, fnt_code2cid);
        ASSERT_GE(real, 0) << zep_bas_get_errmsg(core);
        // every lead byte, with second to fourth bytes from a few rows
        for (int lead = 0; lead < 256; ++lead)
            for (const unsigned char tail : {0x30, 0x41, 0xA1, 0xDC}) {
                // The fixed third byte lets longer codes complete too: with lead 81 and tail 30
                // the bytes 81 30 81 30 form a four-byte GB 18030 code.
                const unsigned char b[4] = {static_cast<unsigned char>(lead), tail, 0x81, tail};
                size_t p1 = 0, p2 = 0;
                const int cid = zep_fnt_get_cmap_cid(stack, zep_fnt_get_cmap(stack, real), b, &p1, 4);
                const int zero = zep_fnt_get_cmap_cid(stack, zep_fnt_get_cmap(stack, stand_in), b, &p2, 4);
                if (cid < 0) continue;
                EXPECT_EQ(p2, p1) << lead << " " << int(tail);
                EXPECT_EQ(zero, 0);
            }
    }
    EXPECT_EQ(zep_fnt_load_codespace_cmap(stack, "Identity-H", &owner), -1);
    EXPECT_EQ(zep_fnt_load_codespace_cmap(stack, "NoSuch-H", &owner), -1);
    zep_fnt_release_document_cmaps(stack, &owner);
}

TEST_F(CmapTest, PredefinedLoadsOnceAndMerges) {
    SKIP_WITHOUT_POPPLER();
    const int a = zep_fnt_load_cmap(stack, "90ms-RKSJ-H", fnt_code2cid);
    ASSERT_GE(a, 0) << zep_bas_get_errmsg(core);
    // Taken after the first load, which may bring in the CMap for the Unicode values as well. What
    // counts is that the second load adds nothing.
    const int count = stack->count;
    EXPECT_EQ(zep_fnt_load_cmap(stack, "90ms-RKSJ-H", fnt_code2cid), a);
    EXPECT_EQ(stack->count, count);
    const fnt_cmap *c = zep_fnt_get_cmap(stack, a);
    EXPECT_TRUE(c->shares_unicode);
    EXPECT_EQ(c->charcoll, 1);
    // <829f> <82f1> 842 in the CMap; CIDs 842 and 843 are U+3041 and U+3042
    EXPECT_EQ(lookup(c, "829f"), 842);
    // Mixes two-byte and one-byte codes: 82 9F, 82 A0, 09 and 41. A wrong length for one of them
    // would shift those that follow.
    const unsigned char s[] = {0x82, 0x9F, 0x82, 0xA0, 0x09, 0x41};
    size_t n = 0;
    uint16_t *u = zep_fnt_convert_cmapstring(stack, a, s, sizeof s, &n);
    ASSERT_NE(u, nullptr) << zep_bas_get_errmsg(core);
    // The size is in bytes: four codes give four 16-bit units.
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(u[0], 0x3041);
    EXPECT_EQ(u[1], 0x3042);
    EXPECT_EQ(u[2], 0x09);
    EXPECT_EQ(u[3], 0x41);
    zep_bas_free_tmp(core, u);
    // a code the CMap lacks
    const unsigned char bad[] = {0x41, 0x85, 0x40};
    EXPECT_EQ(zep_fnt_convert_cmapstring(stack, a, bad, sizeof bad, &n), nullptr);
    EXPECT_EQ(zep_bas_get_errnum(core), FNT_E_ILLEGAL_CODE_SEQUENCE);
    // the unknown encoding: the code-page CMaps in turn (KSCms-UHC-H last)
    const unsigned char hangul[] = {0xB0, 0xA1};  // U+AC00 in UHC, GB and Big5 too
    // The index -1 stands for no known CMap. The test asks just for some result, not for a certain
    // character, as these bytes are legal in more than one code page.
    u = zep_fnt_convert_unknown_cmapstring(stack, -1, hangul, sizeof hangul, &n);
    ASSERT_NE(u, nullptr);
    zep_bas_free_tmp(core, u);
    // Identity-H merges nothing
    const int id = zep_fnt_load_cmap(stack, "Identity-H", fnt_code2cid);
    ASSERT_GE(id, 0);
    EXPECT_EQ(zep_fnt_get_cmap(stack, id)->charcoll, 6);
    EXPECT_FALSE(zep_fnt_get_cmap(stack, id)->shares_unicode);
    EXPECT_EQ(lookup(zep_fnt_get_cmap(stack, id), "1234"), 0x1234);
}

// Code -> CID -> Unicode through the merged Adobe-*-UCS2 gives the code back.
TEST_F(CmapTest, UnicodeCmapsRoundTrip) {
    SKIP_WITHOUT_POPPLER();
    for (const auto &r : fnt_predefined_cmaps) {
        const std::string name = r.name;
        if (name.rfind("Uni", 0) != 0 || (name.find("UCS2") == std::string::npos && name.find("UTF16") == std::string::npos))
            continue;
        const int idx = zep_fnt_load_cmap(stack, r.name, fnt_code2cid);
        ASSERT_GE(idx, 0) << name << zep_bas_get_errmsg(core);
        long total = 0, same = 0, all = 0, all_same = 0;
        // A limit in place of an endless loop; the walk normally ends at the -1 of the
        // enumeration.
        for (int i = 0; i < 1000000; ++i) {
            unsigned char code[4];
            int len = 0;
            // The first call passes -1 and the later ones 0, so each CMap starts from its
            // beginning and then goes on from where the last call stopped.
            const int cid = zep_fnt_get_cmap_nextcid(core, stack, idx, i == 0 ? -1 : 0, code, &len, nullptr, nullptr);
            if (cid < 0) break;
            int cp = len == 2 ? (code[0] << 8) | code[1] : -1;
            // Four bytes are a surrogate pair: D840 DC0B gives 0x10000 + 0x10000 + 0xB, which is
            // 0x2000B. Lengths other than 2 and 4 leave -1.
            if (len == 4) cp = 0x10000 + ((((code[0] << 8) | code[1]) - 0xD800) << 10) + (((code[2] << 8) | code[3]) - 0xDC00);
            // the first code point of the CID's sequence (a variation
            // selector may follow it)
            int v[FNT_CMAP_UVMAX];
            const int nv = zep_fnt_get_cmap_unicodelist(core, zep_fnt_get_cmap(stack, idx), cid, v);
            int first = nv ? v[0] : -1;
            // Joins a pair again before comparing, since cp is a whole code point and v holds
            // single units.
            if (nv >= 2 && v[0] >= 0xD800 && v[0] <= 0xDBFF && v[1] >= 0xDC00 && v[1] <= 0xDFFF)
                first = 0x10000 + ((v[0] - 0xD800) << 10) + (v[1] - 0xDC00);
            const bool back = first == cp;
            // Two tallies are kept: this one takes in the codes that are set aside below, and is
            // printed for information but not tested.
            ++all;
            all_same += back;
            // control codes (notdef ranges) and private-use codes are many
            // to one by nature: their CIDs have other Unicode values
            if (cp < 0x20 || (cp >= 0xE000 && cp <= 0xF8FF)) continue;
            ++total;
            same += back;
        }
        // Guards the division below, and shows that the walk gave something to measure.
        ASSERT_GT(total, 0) << name;
        const double rate = double(same) / double(total);
        std::printf("round trip %-18s %6ld codes %.4f (all %ld codes %.4f)\n", r.name, total, rate, all,
                    double(all_same) / double(all));
        EXPECT_GE(rate, 0.95) << name;
    }
}

TEST_F(CmapTest, HangulThroughUtf8) {
    SKIP_WITHOUT_POPPLER();
    const int idx = zep_fnt_load_cmap(stack, "UniAKR-UTF8-H", fnt_code2cid);
    ASSERT_GE(idx, 0) << zep_bas_get_errmsg(core);
    const fnt_cmap *c = zep_fnt_get_cmap(stack, idx);
    int bad = 0;
    for (int cp = 0xAC00; cp <= 0xD7A3; ++cp) {
        // Builds the three-byte UTF-8 form by hand: U+AC00 becomes EA B0 80. The whole range of
        // Hangul syllables needs exactly three bytes.
        const unsigned char b[3] = {static_cast<unsigned char>(0xE0 | (cp >> 12)),
                                    static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)),
                                    static_cast<unsigned char>(0x80 | (cp & 0x3F))};
        size_t pos = 0;
        const int cid = zep_fnt_get_cmap_cid(stack, c, b, &pos, 3);
        // The faults are counted and checked once after the loop, so a broken table gives one
        // failure and not over eleven thousand.
        if (pos != 3 || zep_fnt_get_cmap_utf32(core, c, cid) != cp) ++bad;
    }
    EXPECT_EQ(bad, 0);
    // The reverse lookup is asked twice to show that a repeated call agrees with the first. The
    // next check makes sure that the common answer is a real CID and not -1.
    EXPECT_EQ(zep_fnt_get_cmap_cid_fromutf32(stack, c, 0xAC00), zep_fnt_get_cmap_cid_fromutf32(stack, c, 0xAC00));
    EXPECT_GE(zep_fnt_get_cmap_cid_fromutf32(stack, c, 0xAC00), 0);
}

}  // namespace
