/*
 * Pins down how glyph names and character references become Unicode values. The glyph name tests
 * mostly go through a helper that offers room for eight values and checks the count, and random
 * names then probe that limit. The reference tests cover entity names, numbers and font-specific
 * glyph names and codes, and show how a callback's policy decides what a failure does. Raised
 * errors are compared by number and, in the policy test, by message text.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "core/bas_glyphname.h"
#include "core/bas_string.h"
#include "core/bas_textformat.h"
#include "tests/support/zep_test.h"

namespace {

struct resolved {
    std::vector<int> values;
    std::vector<int> flags;
};

resolved resolve(bas_core *core, const char *name, int flags) {
    // exact-size heap arrays: a write past the eighth entry is an ASan report
    auto v = std::make_unique<std::array<int, 8>>();
    auto f = std::make_unique<std::array<int, 8>>();
    int n = zep_bas_resolve_glyphname(core, name, flags, v->data(), f->data());
    resolved r;
    for (int i = 0; i < n && i < 8; ++i) {
        r.values.push_back((*v)[static_cast<size_t>(i)]);
        r.flags.push_back((*f)[static_cast<size_t>(i)]);
    }
    // An unknown name still gives one value, 0 with flag 0x1, so a count below 1 is wrong as well.
    EXPECT_GE(n, 1) << name;
    EXPECT_LE(n, 8) << name;
    return r;
}

class GlyphNameResolution : public core_fixture {};

TEST_F(GlyphNameResolution, NamesOfEveryKind) {
    struct row {
        const char *name;
        int flags;
        std::vector<int> values;
        std::vector<int> vflags;
    };
    // The request flags decide how far a name is taken apart. f_f_i gives three values only with
    // 0x2; without it the result is 0 with 0x81, seen as a ligature name (0x80) but unresolved
    // (0x1). A uni name with three groups needs 0x4 as well, and 0x20 turns Delta from 0x2206 into
    // 0x394.
    const row rows[] = {
        {"uni004100420043", 0x6, {0x41, 0x42, 0x43}, {0x10, 0x10, 0x10}},
        {"uni004100420043", 0x2, {0}, {0x11}},
        {"f_f_i", 0x2, {0x66, 0x66, 0x69}, {0x82, 0x82, 0x82}},
        {"f_f_i", 0, {0}, {0x81}},
        {"a.sc", 0x1, {0x61}, {0x42}},
        {"a.sc", 0, {0}, {0x41}},
        {"Asmall", 0x8, {0x41}, {0x102}},
        {"Delta", 0, {0x2206}, {0x22}},
        {"Delta", 0x20, {0x394}, {0x22}},
        {"u1F600", 0x4, {0xD83D, 0xDE00}, {0x410, 0x400}},
        {"", 0, {0}, {0x1}},
        {".notdef", 0, {0}, {0x2}},
        {".null", 0, {0}, {0x800}},
        {"_", 0, {0}, {0x2}},
        // nine parts: resolved whole, no ligature flag
        {"a_b_c_d_e_f_g_h_i", 0x2, {0}, {0x1}},
        // a suffix is cut and the rest resolved
        {"Xswash", 0, {0x58}, {0x2}},
        {"nosuchglyph", 0, {0}, {0x1}},
    };
    for (const row &r : rows) {
        resolved got = resolve(core, r.name, r.flags);
        EXPECT_EQ(got.values, r.values) << r.name << " flags " << r.flags;
        EXPECT_EQ(got.flags, r.vflags) << r.name << " flags " << r.flags;
    }
}

// Parts that each give several values stop at eight entries, also when the
// last values come from the misnamed-glyph list (three values for FFIsmall).
TEST_F(GlyphNameResolution, ValuesNeverPassEight) {
    // Unlimited, the first name would give 7 + 3 = 10 values and the second 6 + 3 + 3 = 12. The
    // third and fourth fill the eight exactly: 7 + 1, and two surrogate pairs plus four times x.
    const char *names[] = {"a_a_a_a_a_a_a_FFIsmall", "a_a_a_a_a_a_FFIsmall_FFIsmall",
                           "uni0041004200430044004500460047_a", "U0001F6000001F600_x_x_x_x",
                           "FFIsmall_FFIsmall_FFIsmall_FFIsmall"};
    for (const char *n : names) {
        resolved r = resolve(core, n, 0x41F);
        EXPECT_EQ(r.values.size(), 8u) << n;
    }
}

TEST_F(GlyphNameResolution, RandomNamesStayWithinEightValues) {
    std::mt19937 rng(7);
    const char *pieces[] = {"_",     ".sc",   "alt", "small", "uni0041", "u1F600", "U0010FFFF",
                            "FFIsmall", "a",  "f",   "Delta", "uniD800", "CHU65535", "swash",
                            "UNIC0041", "x",  "..",  "afii10017", "oldstyle", "dalethatafpatah"};
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        int len = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) name += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        // One round in seven gets up to 499 more underscores, which can make far more empty parts
        // than there is room for values.
        if (round % 7 == 0) name.append(rng() % 500, '_');
        int flags = static_cast<int>(rng() & 0x7FF);
        resolve(core, name.c_str(), flags);
    }
    // One letter with 2000 suffixes, 6001 characters in all, tries how the cutting of suffixes
    // copes with depth.
    std::string deep = "A";
    for (int i = 0; i < 2000; ++i) deep += "alt";
    resolve(core, deep.c_str(), 0x1F);
}

TEST_F(GlyphNameResolution, ClassifyAndSpecial) {
    int flags = 0;
    // The result is a class value and not the character: A gives 0xFFFF here, not 0x41.
    EXPECT_EQ(zep_bas_classify_glyphname(core, "A", &flags), 0xFFFF);
    EXPECT_EQ(flags, 0x2);
    flags = 0;
    EXPECT_EQ(zep_bas_classify_glyphname(core, "nosuchglyph", &flags), 0);
    EXPECT_EQ(flags & 0x1, 0x1);
    // The second argument is the fallback, returned unchanged when the name is not resolved.
    EXPECT_EQ(zep_bas_resolve_glyphname_spec(core, 0x1234, "A"), 0x41);
    EXPECT_EQ(zep_bas_resolve_glyphname_spec(core, 0x1234, "nosuchglyph"), 0x1234);
}

// With a properties buffer an unresolved name is also classified.
TEST_F(GlyphNameResolution, ClassifiesUnresolvedNames) {
    core->propsbuf = zep_bas_bs_new(core);
    struct row {
        const char *name;
        int value;
        int cls;
    };
    // Where a name ends in a number, the value is the length of the prefix before it: 4 for
    // afii99999, 5 for glyph123, 0 for 98765. ab and qqq-zz have no number and give 0xFFFF.
    const row rows[] = {{"\x01", 0, 0x4000000},        {"afii99999", 4, 0x900000},
                        {"QX123456", 2, 0xA00000},      {"glyph123", 5, 0x800000},
                        {"cid12", 3, 0x400000},         {"98765", 0, 0x400000},
                        {"gz1A", 2, 0x1000000},         {"ab", 0xFFFF, 0x2000000},
                        {"qqq-zz", 0xFFFF, 0}};
    for (const row &r : rows) {
        resolved got = resolve(core, r.name, 0);
        ASSERT_EQ(got.values.size(), 1u) << r.name;
        EXPECT_EQ(got.values[0], r.value) << r.name;
        EXPECT_EQ(got.flags[0], 0x1 | r.cls) << r.name;
        int flags = 0;
        EXPECT_EQ(zep_bas_classify_glyphname(core, r.name, &flags), r.value) << r.name;
    }
}

class CharacterReference : public core_fixture {
protected:
    int ref(const char *text, int fmt, bas_char_callback *cb, std::vector<int> *out,
            int single = 0) {
        int values[8] = {};
        int n = zep_bas_charref2unicodelist(core, text, 0, 1, fmt, cb, values, single, 1);
        // At least one element is copied, so callers can read got[0] after a failure too; values
        // starts zeroed, so they see 0 unless the call wrote something.
        out->assign(values, values + (n > 0 ? n : 1));
        return n;
    }
};

TEST_F(CharacterReference, NamesAndNumbers) {
    struct row {
        const char *text;
        std::vector<int> values;
    };
    // Digits are decimal after # and hexadecimal after #x or #0x. A leading dot asks for a glyph
    // name instead of an entity.
    const row rows[] = {{"euro", {0x20AC}},       {"CRLF", {0xFFFF}},
                        {"#65", {0x41}},          {"#x41", {0x41}},
                        {"#0x41", {0x41}},        {"#x1F600", {0xD83D, 0xDE00}},
                        {".A", {0x41}}};
    for (const row &r : rows) {
        std::vector<int> got;
        EXPECT_EQ(ref(r.text, 3, nullptr, &got), static_cast<int>(r.values.size())) << r.text;
        EXPECT_EQ(got, r.values) << r.text;
    }
    // a length includes the delimiters, and UTF-16 units count by their low bytes
    const uint16_t u16[] = {'&', 'e', 'u', 'r', 'o', ';'};
    int values[8] = {};
    EXPECT_EQ(zep_bas_charref2unicodelist(core, u16, 6, 2, 3, nullptr, values, 1, 1), 1);
    EXPECT_EQ(values[0], 0x20AC);
}

TEST_F(CharacterReference, FailuresFollowThePolicy) {
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = -1;
    std::vector<int> got;
    std::string msg;
    struct row {
        const char *text;
        int fmt;
        int errnum;
    };
    // The number tells the kind of failure: 1521 a bad number, 1522 an unknown entity, 1524 an
    // unknown glyph name, 1526 a font code that no callback maps, 1520 a name that is too long.
    const row rows[] = {{"#xD800", bas_tf_utf8, 1521},
                        {"#x110000", 3, 1521},
                        {"#", 3, 1521},
                        {"nosuchentity", 3, 1522},
                        {".nosuchglyph", 3, 1524},
                        {".#41", 3, 1526},
                        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 3, 1520}};
    for (const row &r : rows) {
        EXPECT_EQ(raised(core, [&] { ref(r.text, r.fmt, &cb, &got); }, &msg), r.errnum) << r.text;
        EXPECT_NE(msg.find(r.text), std::string::npos) << msg;
    }
    // #xD800 is a UTF-16 unit outside UTF-8 text
    EXPECT_EQ(ref("#xD800", 3, nullptr, &got), 1);

    cb.policy = -2;
    cb.replacement = 0x3F;
    EXPECT_EQ(ref("nosuchentity", 3, &cb, &got), 1);
    EXPECT_EQ(got[0], 0x3F);
    // The seven failures raised above were not counted; this is the first one that returned.
    EXPECT_EQ(cb.counter, 1);

    // A positive policy is itself returned as the count, with no values written, and the error
    // number stays readable afterwards.
    cb.policy = 7;
    EXPECT_EQ(ref("nosuchentity", 3, &cb, &got), 7);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(cb.counter, 2);
    EXPECT_EQ(zep_bas_get_errnum(core), 1522);

    EXPECT_EQ(ref("nosuchentity", 3, nullptr, &got), 0);
}

TEST_F(CharacterReference, FontSpecificCallbacks) {
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = -1;
    // The code function answers -1 for a code it does not map, the name function 0. Digits after
    // .# are hexadecimal, so .#80 arrives as 0x80.
    cb.code_fn = [](void *, int code, bas_char_callback *) { return code == 0x80 ? 0x20AC : -1; };
    cb.name_fn = [](void *, const char *name) { return std::strcmp(name, "myglyph") == 0 ? 0xE000 : 0; };
    std::vector<int> got;
    EXPECT_EQ(ref(".#80", 3, &cb, &got), 1);
    EXPECT_EQ(got[0], 0x20AC);
    EXPECT_EQ(ref(".myglyph", 3, &cb, &got), 1);
    EXPECT_EQ(got[0], 0xE000);
    EXPECT_EQ(raised(core, [&] { ref(".#81", 3, &cb, &got); }), 1526);
}

TEST_F(CharacterReference, ResolveInText) {
    const char text[] = "x&euro;y&bad";
    int pos = 1;
    char *out = nullptr;
    EXPECT_EQ(zep_bas_resolve_charref(core, text, &pos, 12, &out), 3);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    // The position stops on the semicolon at index 6, so the caller still has to step over it.
    EXPECT_EQ(pos, 6);
    zep_bas_free(core, out);
    // &bad reaches the end of the text without a semicolon, so nothing is resolved. out must come
    // back null, as it still holds the pointer just freed.
    pos = 8;
    EXPECT_EQ(zep_bas_resolve_charref(core, text, &pos, 12, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zep_bas_is_valid_charref('_'), 1);
    EXPECT_EQ(zep_bas_is_valid_charref(';'), 0);
}

TEST_F(CharacterReference, StringToUnicode) {
    static const bas_keyword keys[] = {{"space", 0x20}, {nullptr, 0}};
    struct row {
        const char *text;
        int value;
        int errnum;
    };
    // Accepted are U+ with hexadecimal digits, a single UTF-8 character, an entity name, a plain
    // number and a keyword in either case. A U+ value that is malformed, a surrogate or above
    // 10FFFF fails with 1512.
    const row rows[] = {{"U+20AC", 0x20AC, 0},     {"u+41", 0x41, 0},
                        {"U+110000", -1, 1512},    {"U+D800", -1, 1512},
                        {"U+zz", -1, 1512},        {"\xE2\x82\xAC", 0x20AC, 0},
                        {"euro", 0x20AC, 0},       {"A", 0x41, 0},
                        {"0x41", 0x41, 0},         {"65", 0x41, 0},
                        {"SPACE", 0x20, 0},        {"nosuchthing", -1, 1522}};
    for (const row &r : rows) {
        // Clears the number left by an earlier row, which could otherwise satisfy the check below.
        zep_bas_init_errnum(core);
        EXPECT_EQ(zep_bas_string2unicode(core, r.text, 0, nullptr, keys), r.value) << r.text;
        if (r.errnum) {
            EXPECT_EQ(zep_bas_get_errnum(core), r.errnum) << r.text;
        }
    }
    // With flags 0x80 the same text that gave 0x20 above is refused.
    EXPECT_EQ(zep_bas_string2unicode(core, "SPACE", 0x80, nullptr, keys), -1);
}

}  // namespace
