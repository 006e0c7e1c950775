// Unicode options of a document: fold rules, decompositions, normalization
// form, and the font foldings with their callback.
#include <gtest/gtest.h>

#include <unicode/uset.h>

#include <string>

#include "tests/engine/unicode_support.h"

namespace {

struct options_case {
    const char *name;
    const char *optlist;
    int errnum;
    const char *message;  // part of the message, or null
    int nrules;
    uint32_t decomp_flags;
    int normalize;
    std::u16string in, out;  // a probe through zep_postprocess_text
};

TEST(IcuOptions, Table) {
    const options_case cases[] = {
        // no option: five default rules and the trailing control rule,
        // default decompositions (U+FB01), no normalization
        {"defaults", "", 0, nullptr, 6, 0x3ffbe, -1, u"a\u00A0\uFB01\u0640\U000F0001", u"a fi\uFFFD"},
        {"fold none", "fold=none", 0, nullptr, 0, 0x3ffbe, -1, u"\u0001\u00A0", u"\u0001\u0020"},
        // own, five defaults, own, trailing: the first own rule wins over
        // the blank rule, the later one comes too late for NBSP
        {"own default own", "fold={{[\\u00A0] U+005F} default {[:blank:] U+002B}}", 0, nullptr, 8, 0x3ffbe, -1,
         u"\u00A0\u2000", u"_\u0020"},
        {"nfc without decompose", "normalize=nfc", 0, nullptr, 6, 0, 2, u"\uFB01e\u0301", u"\uFB01\u00E9"},
        {"nfc with decompose default", "normalize=nfc decompose=default", 0, nullptr, 6, 0x3ffbe, 2,
         u"\uFB01e\u0301", u"fi\u00E9"},
        {"decompose list over defaults", "decompose={fraction=_all compat=_none}", 0, nullptr, 6, 0x3fffa, -1,
         u"\u00BD\uFB01", u"1\u20442\uFB01"},
        {"normalize keyword case", "normalize=NFKD", 0, nullptr, 6, 0, 1, u"\u00E9", u"e\u0301"},
        // a control code as replacement stands for the unknown character
        {"U+0007 as action", "unknownchar=U+002A fold={{[x] U+0007} {[y] U+0041}}", 0, nullptr, 3, 0x3ffbe, -1,
         u"xy\u0002", u"*A*"},
        {"U+00E9 in a set", "fold={{[U+00E9] remove}}", 0, nullptr, 2, 0x3ffbe, -1, u"\u00E9e", u"e"},
        {"UTF-8 in a set", "fold={{[é] U+0041}}", 0, nullptr, 2, 0x3ffbe, -1, u"\u00E9u", u"Au"},
        {"set with blanks", "fold={{[a b] remove}}", 0, nullptr, 2, 0x3ffbe, -1, u"abc", u"c"},
        // plane 16 can be written: six digits, and never past U+10FFFF
        {"U+ six digits", "fold={{[U+10FFFD] remove}}", 0, nullptr, 2, 0x3ffbe, -1, u"D\U0010FFFDE", u"DE"},
        {"U+ five digits", "fold={{[U+1D400] remove}}", 0, nullptr, 2, 0x3ffbe, -1, u"\U0001D400\U0001D401",
         u"B"},  // the font decomposition of the one left
        {"U+ digits past the maximum", "fold={{[U+1100000] remove}}", 0, nullptr, 2, 0x3ffbe, -1,
         u"0\U00011000x", u"x"},
        {"shift A-Z", "fold={{[A-Z] shift 32}}", 0, nullptr, 2, 0x3ffbe, -1, u"ABCd", u"abcd"},
        {"negative shift", "fold={{[a-c] shift -32}}", 0, nullptr, 2, 0x3ffbe, -1, u"abd", u"ABd"},
        // errors
        {"one word", "fold={{[a]}}", 8702, "Invalid fold expression '[a]'", 0, 0, 0, u"", u""},
        {"four words", "fold={{[a] shift 1 2}}", 8702, nullptr, 0, 0, 0, u"", u""},
        {"bad set", "fold={{[[:nosuch:]] remove}}", 8700, "Invalid Unicode set '[[:nosuch:]]' (error code U_", 0, 0, 0, u"",
         u""},
        {"bad action", "fold={{[a] nothing}}", 1415, "Option 'fold' has bad Unicode value", 0, 0, 0, u"", u""},
        {"bad shift", "fold={{[a] shift many}}", 1410, "Option 'fold' has bad integer value 'many'", 0, 0, 0,
         u"", u""},
        {"shift past the maximum", "fold={{[A-Za-z] shift 0x110000}}", 8708,
         "Shift value x110000 leads to invalid Unicode value U+110041", 0, 0, 0, u"", u""},
        {"shift below zero", "fold={{[a] shift -0x100}}", 8708, "Shift value -x0100 leads to invalid Unicode value -x009F",
         0, 0, 0, u"", u""},
        {"shift to unassigned", "fold={{[\\u0377] shift 1}}", 8708, "invalid Unicode value U+0378", 0, 0, 0, u"",
         u""},
        // surrogates are assigned (Cs) but not text
        {"shift to surrogates", "fold={{[\\uD7FB] shift 5}}", 8708, "Shift value x0005 leads to invalid Unicode value U+D800",
         0, 0, 0, u"", u""},
        {"bad normalize", "normalize=nfx", 1414, "Option 'normalize' has bad keyword 'nfx'", 0, 0, 0, u"", u""},
        {"bad decompose set", "decompose={wide=[x}", 8700, nullptr, 0, 0, 0, u"", u""},
        {"bad decompose list", "decompose={nosuch=_all}", 1400, nullptr, 0, 0, 0, u"", u""},
        {"unbalanced braces", "fold={{[a] remove}", 0, nullptr, -1, 0, 0, u"", u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unicode_doc d(c.optlist);
        if (c.nrules < 0) {
            // the option parser or the fold parser refuses it: either way no options
            EXPECT_NE(d.err, 0);
            continue;
        }
        EXPECT_EQ(d.err, c.errnum) << d.msg;
        if (c.message) {
            EXPECT_NE(d.msg.find(c.message), std::string::npos) << d.msg;
        }
        if (c.errnum) {
            EXPECT_EQ(d.opts, nullptr);
            continue;
        }
        ASSERT_NE(d.opts, nullptr);
        EXPECT_EQ(d.opts->nrules, c.nrules);
        EXPECT_EQ(d.opts->decomp_flags, c.decomp_flags);
        EXPECT_EQ(d.opts->normalize, c.normalize);
        EXPECT_EQ(hex16(d.run(c.in)), hex16(c.out));
    }
}

TEST(IcuOptions, RuleOrderAndActions) {
    unicode_doc d("unknownchar=U+003F fold={{[x] preserve} default {[y] U+0007}}");
    ASSERT_EQ(d.err, 0) << d.msg;
    ASSERT_EQ(d.opts->nrules, 8);
    // own, blank, _zeppua, Private_Use, _dehyphenation, controls, own, trailing
    EXPECT_EQ(d.opts->rules[0].action, zep_fold_preserve);
    EXPECT_EQ(d.opts->rules[1].action, 0x20);
    EXPECT_EQ(d.opts->rules[2].action, 0x3F);  // unknownchar
    EXPECT_EQ(d.opts->rules[2].set, d.opts->pua);
    EXPECT_EQ(d.opts->rules[3].action, 0xFFFD);
    EXPECT_EQ(d.opts->rules[4].set, nullptr);
    EXPECT_EQ(d.opts->dehyph_index, 4);
    EXPECT_EQ(d.opts->rules[5].action, zep_fold_remove);
    EXPECT_EQ(d.opts->rules[6].action, 0x3F);  // U+0007 stands for the unknown character
    EXPECT_EQ(d.opts->rules[7].action, 0x3F);
    EXPECT_EQ(zep_postprocess_dehyphenation(d.p, 0, '-'), 0);
}

// unknownchar=preserve: nothing writes the noncharacter U+FFFE; unmapped
// glyphs and controls keep their value, what cannot be kept becomes U+FFFD.
TEST(IcuOptions, UnknownPreserve) {
    unicode_doc d("unknownchar=preserve");
    ASSERT_EQ(d.err, 0) << d.msg;
    EXPECT_EQ(d.opts->replacement, 0xFFFE);
    EXPECT_EQ(d.opts->rules[1].action, zep_fold_preserve);
    EXPECT_EQ(d.opts->rules[5].action, zep_fold_preserve);  // trailing control rule
    EXPECT_EQ(hex16(d.run(u"a\U000F0001\U0010FFFD\xD800z\uFDD0")), hex16(u"a\U000F0001\U0010FFFD\uFFFDz\uFFFD"));

    // the trailing rule applies where no default rule removes controls first
    unicode_doc own("unknownchar=preserve fold={{[b] U+0063}}");
    ASSERT_EQ(own.err, 0) << own.msg;
    EXPECT_EQ(hex16(own.run(u"\u0001b\U000F0001")), hex16(u"\u0001c\U000F0001"));
    EXPECT_EQ(hex16(own.glyph(u"\u0001\xDC00")), hex16(u"\u0001\uFFFD"));

    unicode_doc removed("unknownchar=remove fold={{_zeppua unknownchar}}");
    ASSERT_EQ(removed.err, 0) << removed.msg;
    EXPECT_EQ(hex16(removed.run(u"a\U000F0001\u0002\xD800\uFDD0b")), hex16(u"ab"));
}

// The sets of the built-in rules and decompositions are made once per handle
// and shared by its documents' options, also where an option list names the
// same expression or replaces a default decomposition: closing one
// document's options leaves the others' sets intact (ASan).
TEST(IcuOptions, BuiltInSetsAreSharedPerHandle) {
    unicode_doc d("");
    ASSERT_EQ(d.err, 0) << d.msg;
    bas_resopt *ro = nullptr;
    zep_icu_options *first = nullptr, *second = nullptr;
    ASSERT_EQ(raised(d.p->core, [&] {
        ro = zep_bas_parse_optionlist(d.p->core, "fold={{[:blank:] U+002D} default} decompose={canonical=_none}",
                                      unicode_test_options, 1);
        first = zep_parse_icu_options(d.p, ro);
        zep_bas_cleanup_optionlist(d.p->core, ro);
        ro = zep_bas_parse_optionlist(d.p->core, "", unicode_test_options, 1);
        second = zep_parse_icu_options(d.p, ro);
        zep_bas_cleanup_optionlist(d.p->core, ro);
    }), 0);
    EXPECT_EQ(first->pua, d.opts->pua);
    EXPECT_EQ(second->glyph_replace, d.opts->glyph_replace);
    EXPECT_EQ(second->decomp_sets[1], d.opts->decomp_sets[1]);
    EXPECT_EQ(first->rules[0].set, d.opts->rules[0].set);
    EXPECT_EQ(first->rules[0].owns_set, 0);
    EXPECT_EQ(first->decomp_sets[1], nullptr);
    zep_cleanup_icu_options(d.p, first);
    zep_cleanup_icu_options(d.p, second);
    // the default options still work on the sets after the others are gone
    EXPECT_EQ(hex16(d.run(u"a\tb\U000F0001\u0640")), hex16(u"a b\uFFFD"));
}

TEST(IcuOptions, CreateUnicodeset) {
    ZEP *p = ZEP_new();
    bas_bs_holder scratch(zep_bas_bs_new(p->core));
    USet *set = nullptr;
    EXPECT_EQ(raised(p->core, [&] { set = zep_create_unicodeset(p, scratch.get(), "[u+0041-U+0043 U+1F600 U+10FFFF]"); }), 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::string(zep_bas_bs_get_cptr(scratch.get())), "[\\u0041-\\u0043 \\U0001F600 \\U0010FFFF]");
    EXPECT_TRUE(uset_contains(set, 'B'));
    EXPECT_TRUE(uset_contains(set, 0x1F600));
    EXPECT_TRUE(uset_contains(set, 0x10FFFF));
    EXPECT_EQ(uset_size(set), 5);
    uset_close(set);
    // fewer than four digits stay as they are
    std::string msg;
    EXPECT_EQ(raised(p->core, [&] { set = zep_create_unicodeset(p, scratch.get(), "[U+41]"); }), 0);
    EXPECT_TRUE(uset_contains(set, 'U'));
    uset_close(set);
    EXPECT_EQ(raised(p->core, [&] { zep_create_unicodeset(p, scratch.get(), "\xC3("); }, &msg), 8700);
    EXPECT_NE(msg.find("U_INVALID_CHAR_FOUND"), std::string::npos) << msg;
    scratch.reset();
    ZEP_delete(p);
}

const bas_optdef rule_options[] = {{"fold", bas_opt_string, 0, 0, 65535, 0, 65535, nullptr},
                                   {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

TEST(FontFoldings, ParseAndExecute) {
    ZEP *p = ZEP_new();
    bas_core *core = p->core;
    bas_glfhint_data f;
    zep_bas_init_glfhint_data(&f);
    auto parse = [&](const char *list) {
        return raised(core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(core, list, rule_options, 1);
            zep_parse_font_foldings(p, ro, &f);
        });
    };
    ASSERT_EQ(parse("fold={{[A-Z] shift 32} {[a] shift 0x1D3B9} {[b] shift -0x62} {[c] U+0041} {[A-Z] shift 1}}"), 0);
    ASSERT_EQ(f.foldingcount, 5);
    struct run_case {
        std::u16string in, out;
    } runs[] = {
        {u"AZ", u"az"},                      // first matching rule only
        {u"a", u"\U0001D41A"},               // one unit becomes two
        {u"bcd", u"cd"},                     // shifted to 0: dropped; other actions do nothing
        {u"\xD800" u"A", u"\uFDD0a"},        // an invalid unit takes the replacement
        {u"aaaaaaaaaa", u"\U0001D41A\U0001D41A\U0001D41A\U0001D41A\U0001D41A\U0001D41A\U0001D41A\U0001D41A"
                        u"\U0001D41A\U0001D41A"},
        {u"", u""},
    };
    for (const auto &r : runs) {
        uint16_t buf[ZEP_FOLD_BUFFER_UNITS] = {};
        for (size_t i = 0; i < r.in.size(); ++i) buf[i] = r.in[i];
        int len = static_cast<int>(r.in.size());
        zep_execute_foldings(core, f.foldings, f.foldingcount, buf, &len, 0xFDD0);
        EXPECT_EQ(hex16(std::u16string(reinterpret_cast<char16_t *>(buf), static_cast<size_t>(len))), hex16(r.out));
    }
    zep_cleanup_foldings(core, f.foldings, f.foldingcount);

    EXPECT_EQ(parse("fold={none {[a] shift 1}}"), 0);
    EXPECT_EQ(f.foldingcount, 0);
    EXPECT_EQ(f.foldings, nullptr);
    EXPECT_EQ(parse(""), 0);
    EXPECT_EQ(f.foldingcount, 0);
    // the same checks as document folds; nothing is left on failure
    EXPECT_EQ(parse("fold={{[A] shift 1} {[\\uD7FB] shift 5}}"), 8708);
    EXPECT_EQ(parse("fold={{[A] remove}}"), 1415);  // shift is the only keyword here
    EXPECT_EQ(parse("fold={{_zeppua shift 1}}"), 8700);
    EXPECT_EQ(parse("fold={{[A]}}"), 8702);
    EXPECT_EQ(parse("fold={{[A] shift x}}"), 1410);
    ZEP_delete(p);
}

}  // namespace
