// The pdffont settings block and the glyph-mapping rules: creating rules
// from option records, strict failures, and matching a font against the
// rule stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_optparse.h"
#include "engine/zep_object.h"
#include "engine/zep_unicode.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdffont.h"
#include "tests/support/zep_test.h"

namespace {

// The release callback has no access to the fixture, so the total is kept at namespace level and
// SetUp sets it back to 0. It adds up foldings, not calls.
int released = 0;
void count_release(bas_core *, void *, int count) { released += count; }

// One rule as a test names it; empty texts are left out of the record.
struct rule_spec {
    // With both patterns at "*", a default rule matches a font of whatever name and type, so a
    // test sets just the fields it is about.
    const char *fontname = "*";
    const char *fonttype = "*";
    const char *glyphlist = "";
    const char *replace = "";
    const char *forced = "";
    const char *ttsymbol = "";
    const char *codelist = "";
    int remove = 0;
    int ignoretounicode = 0;
};

class PdffontRules : public core_fixture {
protected:
    fnt_pdffont settings{};
    fnt_font font;
    void SetUp() override {
        zep_fnt_register_errtab(core);
        zep_register_builtin_glyphlists(core);
        zep_fnt_init_pdffont(core, &settings);
        settings.fold_release = count_release;
        settings.rules = zep_fnt_new_glfhintstack(core);
        settings.descripts = zep_fnt_new_pdffont_descripts(core);
        zep_fnt_init_font(core, &font);
        released = 0;
    }
    // A matched font can point at foldings that belong to a rule, so the font is cleaned up while
    // the rules still exist. A test may already have cleaned the settings with 1, in which case
    // that call runs again on a block whose stacks are null.
    void TearDown() override {
        zep_fnt_cleanup_font(&font);
        zep_fnt_cleanup_pdffont(&settings, 1);
        zep_fnt_cleanup_pdffont(&settings, 0);
    }
    static bas_glfhint_data record(const rule_spec &s) {
        bas_glfhint_data d;
        zep_bas_init_glfhint_data(&d);
        d.fontname = s.fontname;
        d.fonttype = s.fonttype;
        // An empty text becomes null, which is how the record marks an option as not given; an
        // empty string would be a name to look up.
        auto opt = [](const char *t) { return *t ? t : nullptr; };
        d.glyphlist = opt(s.glyphlist);
        // The two names are easily swapped: replace goes to forceencoding, the encoding a font
        // must have for the rule to act, and forced goes to forcedencoding, the one it gets
        // instead.
        d.forceencoding = opt(s.replace);
        d.forcedencoding = opt(s.forced);
        d.forcettsymbolencoding = opt(s.ttsymbol);
        d.codelist = opt(s.codelist);
        d.remove = s.remove;
        d.ignoretounicodecmap = s.ignoretounicode;
        return d;
    }
    // The result is the index of the new rule in settings.rules->rules, which callers use to look
    // at the rule itself.
    int add(const rule_spec &s, const char *hint = "winansi", int strict = 0) {
        bas_glfhint_data d = record(s);
        return zep_fnt_create_glfhint(settings.rules, hint, &d, strict);
    }
    // The font is set up anew each time, so mappings, foldings and status bits of an earlier match
    // cannot leak into this one. Name and type are the properties the rules are matched against
    // here.
    fnt_glfhint_result match(const char *name, fnt_fonttype type) {
        zep_fnt_cleanup_font(&font);
        zep_fnt_init_font(core, &font);
        font.fontname.assign(core, name);
        font.fonttype = type;
        fnt_glfhint_result r;
        zep_fnt_apply_glfhints(&settings, &font, &r);
        return r;
    }
};

TEST_F(PdffontRules, MatchingTable) {
    struct row {
        const char *what;
        // The newest rule is tried first. In the row with {custom, tex}, tex adds its glyph list,
        // then custom forces an encoding and the mapping count goes back to 0. With
        // {wingdings_list, wingdings_remove} the remove rule comes first and the older code list
        // is not reached.
        std::vector<rule_spec> rules;  // oldest first
        const char *hint;
        const char *font;
        fnt_fonttype type;
        int matched, remove, replace, forced, ttsymbol, mappings, ignore_tu;
    };
    rule_spec wingdings_list;
    wingdings_list.fontname = "Wingdings*";
    wingdings_list.fonttype = "TrueType";
    wingdings_list.codelist = "__wingdings_byte__builtin__";
    rule_spec wingdings_remove;
    wingdings_remove.fontname = "Wingdings*";
    wingdings_remove.remove = 1;
    // The name "Custom" is expected to come out as bas_enc_builtin, whereas "macroman" below
    // resolves to the encoding of that name.
    rule_spec custom;
    custom.replace = "Custom";
    custom.forced = "winansi";
    rule_spec macroman;
    macroman.replace = "macroman";
    macroman.forced = "winansi";
    // The word "auto" takes its encoding from the hint passed to the rule's creation: hint
    // "macroman" gives macroman, and hint "none" leaves the symbol encoding unset though the rule
    // still matches.
    rule_spec autosym;
    autosym.fonttype = "TrueType";
    autosym.ttsymbol = "auto";
    rule_spec tex;
    tex.fontname = "T*";
    tex.fonttype = "Type3";
    tex.glyphlist = "__tex__builtin__";
    // The pattern "Type1" also covers fnt_Type1C, while the Type3 rule above does not accept a
    // Type1 font.
    rule_spec type1_list;
    type1_list.fonttype = "Type1";
    type1_list.glyphlist = "__tex__builtin__";
    type1_list.ignoretounicode = 1;
    rule_spec other;
    other.fontname = "Other*";
    other.remove = 1;
    const int none = bas_enc_invalid;
    const row rows[] = {
        {"Custom replaced", {custom}, "winansi", "F", fnt_Type1, 1, 0, bas_enc_builtin, bas_enc_winansi, none, 0, 0},
        {"MacRoman replaced", {macroman}, "winansi", "F", fnt_TrueType, 1, 0, bas_enc_macroman, bas_enc_winansi, none, 0, 0},
        {"auto with hint none", {autosym}, "none", "Sym", fnt_TrueType, 1, 0, none, none, none, 0, 0},
        {"auto with hint macroman", {autosym}, "macroman", "Sym", fnt_TrueType, 1, 0, none, none, bas_enc_macroman, 0, 0},
        {"auto, other type", {autosym}, "winansi", "Sym", fnt_Type1, 0, 0, none, none, none, 0, 0},
        {"remove stops before the code list", {wingdings_list, wingdings_remove}, "winansi",
         "ABCDEF+Wingdings-Regular", fnt_TrueType, 1, 1, none, none, none, 0, 0},
        {"glyph list of a Type3 rule", {tex}, "winansi", "Tcmr10", fnt_Type3, 1, 0, none, none, none, 1, 0},
        {"Type3 rule, Type1 font", {tex}, "winansi", "Tcmr10", fnt_Type1, 0, 0, none, none, none, 0, 0},
        {"Type1 rule matches Type1C", {type1_list}, "winansi", "X", fnt_Type1C, 1, 0, none, none, none, 1, 1},
        {"a forced encoding drops collected mappings", {custom, tex}, "winansi", "T1", fnt_Type3, 1, 0,
         bas_enc_builtin, bas_enc_winansi, none, 0, 0},
        {"name after the subset prefix", {tex}, "winansi", "ABCDEF+Tx", fnt_Type3, 1, 0, none, none, none, 1, 0},
        {"no rule for the name", {other}, "winansi", "Mine", fnt_Type1, 0, 0, none, none, none, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The clean-up sets the rule stack to null, so a new one has to follow before rules can be
        // added. Without this, rules of earlier rows would take part in the match.
        zep_fnt_cleanup_pdffont(&settings, 1);
        settings.rules = zep_fnt_new_glfhintstack(core);
        for (const rule_spec &s : r.rules) add(s, r.hint);
        fnt_glfhint_result res = match(r.font, r.type);
        EXPECT_EQ(res.matched, r.matched);
        EXPECT_EQ(res.remove, r.remove);
        EXPECT_EQ(res.replace_encoding, r.replace);
        EXPECT_EQ(res.forced_encoding, r.forced);
        EXPECT_EQ(res.tt_symbol_encoding, r.ttsymbol);
        EXPECT_EQ(font.glfhint_count, r.mappings);
        EXPECT_EQ(res.ignore_tounicode, r.ignore_tu);
        EXPECT_EQ((font.status2 & FNT_S2_RULE_MATCHED) != 0, r.matched != 0);
        // A code list is left at -1 only because the remove rule ended the search, so the check is
        // limited to these rows.
        if (r.remove) {
            EXPECT_EQ(res.cmap_index, -1);
        }
    }
    // the same code list without the remove rule is taken (when it loads)
    zep_fnt_cleanup_pdffont(&settings, 1);
    settings.rules = zep_fnt_new_glfhintstack(core);
    int i = add(wingdings_list);
    fnt_glfhint_result res = match("Wingdings-Regular", fnt_TrueType);
    EXPECT_EQ(res.matched, 1);
    // Comparing with the rule's own index works in both cases: if the code list could not be
    // loaded, both sides are -1.
    EXPECT_EQ(res.cmap_index, settings.rules->rules[i].cmap_index);
}

// The rule would match and remove this font in normal mode. Object-path mode skips the rules, but
// the wish to ignore ToUnicode comes from a mode bit and not from a rule, so it still has to reach
// the result.
TEST_F(PdffontRules, ObjectPathModeAppliesNoRule) {
    rule_spec all;
    all.remove = 1;
    add(all);
    settings.mode = FNT_PM_OPATH | FNT_PM_IGNORE_TOUNICODE;
    fnt_glfhint_result res = match("Any", fnt_Type1);
    EXPECT_EQ(res.matched, 0);
    EXPECT_EQ(res.remove, 0);
    EXPECT_EQ(res.ignore_tounicode, 1);
}

// The array starts with room for four rules. The indexes 0 to 3 fill it, and index 4 makes it
// double, while count tells how many places are in use.
TEST_F(PdffontRules, FifthRuleGrowsTheArrayToEight) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(add(rule_spec{}), k);
    EXPECT_EQ(settings.rules->capacity, 4);
    EXPECT_EQ(add(rule_spec{}), 4);
    EXPECT_EQ(settings.rules->capacity, 8);
    EXPECT_EQ(settings.rules->count, 5);
}

TEST_F(PdffontRules, StrictFailuresLeaveTheStackUnchanged) {
    // One good rule is in place first, so a count of 1 after the failed call shows both that
    // nothing was added and that nothing was lost.
    add(rule_spec{});
    rule_spec enc;
    enc.forced = "nosuchencoding";
    rule_spec list;
    list.glyphlist = "nosuchglyphlist";
    rule_spec codes;
    codes.codelist = "nosuchcodelist";
    rule_spec sym;
    sym.ttsymbol = "nosuchencoding";
    for (const rule_spec &s : {enc, list, codes, sym}) {
        EXPECT_NE(raised(core, [&] { add(s, "winansi", 1); }), 0);
        EXPECT_EQ(settings.rules->count, 1);
        // without strict the rule is made without what is missing
        int i = add(s, "winansi", 0);
        const fnt_glfhint &r = settings.rules->rules[i];
        // A spec has a single bad name and leaves the rest unset, so these three checks hold in
        // all four rounds, whichever name was the bad one.
        EXPECT_EQ(r.forced_encoding, bas_enc_invalid);
        EXPECT_EQ(r.tt_symbol_encoding, bas_enc_invalid);
        EXPECT_EQ(r.cmap_index, -1);
        // The rule made without strict is dropped and the stack goes back to one rule, which the
        // count check of the next round relies on. The reference r must not be used after this.
        zep_fnt_cleanup_pdffont(&settings, 1);
        settings.rules = zep_fnt_new_glfhintstack(core);
        add(rule_spec{});
    }
}

TEST_F(PdffontRules, CleanupReleasesFoldingsThroughTheCallback) {
    // The counting callback frees nothing, so a static array can serve as the foldings, and its
    // address can be compared later.
    static const char *dummy[2] = {"a", "b"};
    bas_glfhint_data d = record(rule_spec{});
    d.foldings = dummy;
    d.foldingcount = 2;
    zep_fnt_create_glfhint(settings.rules, "winansi", &d, 1);
    zep_fnt_create_glfhint(settings.rules, "winansi", &d, 1);
    fnt_glfhint_result res = match("F", fnt_Type1);
    EXPECT_EQ(font.foldings, static_cast<void *>(dummy));
    // Both rules match and both have foldings, yet the font gets one array of 2 and not a sum of
    // 4.
    EXPECT_EQ(font.folding_count, 2);
    EXPECT_EQ(res.matched, 1);
    zep_fnt_cleanup_pdffont(&settings, 1);
    // Two rules with two foldings make 4, so the callback ran for the rule that supplied the
    // font's foldings and for the other one too.
    EXPECT_EQ(released, 4);
    EXPECT_EQ(settings.rules, nullptr);
    EXPECT_EQ(settings.descripts, nullptr);
}

TEST(PdffontSettings, InitialValues) {
    test_core tc;
    fnt_pdffont s;
    zep_fnt_init_pdffont(tc, &s);
    EXPECT_EQ(s.default_encoding, bas_enc_invalid);
    EXPECT_EQ(s.fold_separator, 0xFFFD);
    EXPECT_EQ(s.mode, 0u);
    EXPECT_EQ(s.rules, nullptr);
    // the last document's release also drops the core's encodings, which
    // load again on demand
    int codepage = 0;
    // The encoding is loaded before the clean-up so that there is something to drop; the same call
    // at the end shows that it can be loaded again and gets the same number.
    EXPECT_EQ(zep_bas_get_encoding(tc, "macroman", &codepage, 0), bas_enc_macroman);
    s.rules = zep_fnt_new_glfhintstack(tc);
    s.descripts = zep_fnt_new_pdffont_descripts(tc);
    zep_fnt_cleanup_pdffont(&s, 3);
    EXPECT_EQ(s.rules, nullptr);
    EXPECT_EQ(s.descripts, nullptr);
    EXPECT_EQ(zep_bas_get_encoding(tc, "macroman", &codepage, 0), bas_enc_macroman);
}

}  // namespace

namespace {

// The handle's block carries the engine's folding callbacks; a rule's fold
// option parsed into its record is released through them with the rules.
TEST(PdffontSettings, HandleFoldingsReachTheRules) {
    ZEP *p = ZEP_new();
    ASSERT_NE(p, nullptr);
    bas_core *core = p->core;
    EXPECT_EQ(p->fontsettings.fold, &zep_execute_foldings);
    EXPECT_EQ(p->fontsettings.fold_release, &zep_cleanup_foldings);
    EXPECT_NE(p->fontsettings.cmapstack, nullptr);
    // The parser needs the option table to end with an entry whose name is null.
    static const bas_optdef rule_options[] = {{"fold", bas_opt_string, 0, 0, 65535, 0, 65535, nullptr},
                                              {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
    // The copy takes over the callbacks and also the handle's cmapstack pointer. It gets a rule
    // stack of its own, so cleaning up the copy's rules does not touch rules of the handle.
    fnt_pdffont doc = p->fontsettings;  // a document's copy
    doc.rules = zep_fnt_new_glfhintstack(core);
    // The record ends with the lambda, but the foldings parsed into it go on living in the rule,
    // which is why they can still be applied to text further down.
    EXPECT_EQ(raised(core, [&] {
                  bas_glfhint_data d;
                  zep_bas_init_glfhint_data(&d);
                  bas_resopt *ro = zep_bas_parse_optionlist(core, "fold={{[A-Z] shift 32}}", rule_options, 1);
                  zep_parse_font_foldings(p, ro, &d);
                  zep_fnt_create_glfhint(doc.rules, "winansi", &d, 1);
              }),
              0);
    fnt_font font;
    zep_fnt_init_font(core, &font);
    font.fontname.assign(core, "F");
    font.fonttype = fnt_Type1;
    fnt_glfhint_result res;
    zep_fnt_apply_glfhints(&doc, &font, &res);
    ASSERT_EQ(font.folding_count, 1);
    // The buffer has its full size although one unit is filled, because a folding may make the
    // text longer; len carries the used length in and out.
    uint16_t buf[ZEP_FOLD_BUFFER_UNITS] = {'Q'};
    int len = 1;
    doc.fold(core, font.foldings, font.folding_count, buf, &len, doc.fold_separator);
    // The folding shifts A to Z by 32, so 'Q' (81) becomes 'q' (113).
    EXPECT_EQ(buf[0], 'q');
    // The font goes before the rules, as its foldings pointer leads into the rule's data.
    zep_fnt_cleanup_font(&font);
    zep_fnt_cleanup_pdffont(&doc, 1);  // the sanitizer sees the foldings freed
    ZEP_delete(p);
}

}  // namespace
