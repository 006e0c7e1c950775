// The document's glyph-mapping rules: the built-in stack, the user rules of
// the option and of the GlyphMapping resources, and the failures that make
// an open fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "engine/zep_docrules.h"
#include "engine/zep_object.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_vocab.h"
#include "tests/support/zep_test.h"

namespace {

// Builds glyph-mapping rules on a copy of a handle's font settings and compares the outcome as
// text. Each test gets a new ZEP and its own settings block; fill runs zep_fill_pdffont on that
// block and gives back the raised error number, 0 for none. After a good fill, stack turns the
// rules into one string each, in their order, so one comparison covers their content, number and
// order. One test applies the rules to a font instead, and the failure tests look at what a
// failing call leaves in the block.
class DocRules : public ::testing::Test {
protected:
    ZEP *p = nullptr;
    fnt_pdffont settings{};
    void SetUp() override {
        p = ZEP_new();
        ASSERT_NE(p, nullptr);
        settings = p->fontsettings;  // as a document copies the handle's block
    }
    // The block is cleaned up while its handle still exists. Tests with several rows call this and
    // SetUp by hand; p dangles between the two calls, and SetUp then overwrites both members.
    void TearDown() override {
        zep_fnt_cleanup_pdffont(&settings, 1);
        ZEP_delete(p);
    }
    // The values point straight at the caller's strings, which therefore have to outlive the call.
    // The message of an error is not handed out, so tests that check its text call raised
    // themselves.
    int fill(const char *hint, std::vector<const char *> rules = {}) {
        std::vector<char *> values;
        for (const char *r : rules) values.push_back(const_cast<char *>(r));
        return raised(p->core, [&] {
            zep_fill_pdffont(p, &settings, hint, values.data(), static_cast<int>(values.size()));
        });
    }
    // Expected encodings go through the same lookup by name, so the tables need not know their
    // numbers.
    int encoding(const char *name) {
        int cp = 0;
        return zep_bas_get_encoding(p->core, name, &cp, BAS_ENC_RAISE);
    }
    // One rule as the tests compare it: what was asked and what was found.
    std::string describe(int i) const {
        const fnt_glfhint &r = settings.rules->rules[i];
        std::string s = std::string(r.pattern) + " " + zep_fnt_get_pdf_fonttype_name(r.fonttype);
        // A rule without a mapping prints only its pattern, font type and the flags further down,
        // as in "Wingdings* TrueType".
        if (const bas_glyph_mapping *m = r.mapping) {
            if (m->listname) s += std::string(" list=") + m->listname;
            if (m->globallist) s += " global";
            // A condition without a keyword prints as "?", since a null pointer must not reach
            // std::string. The single-glyph condition is left out of the text, so a missing
            // "cond=" stands for it.
            const char *cond = zep_bas_get_keyword(m->condition, bas_condition_keylist);
            if (m->condition != bas_glc_singleglyph) s += std::string(" cond=") + (cond ? cond : "?");
            // Tested for null only: a prefix that is set but empty still shows as "prefix=", which
            // tells it from a rule with no prefix.
            if (m->prefix) s += std::string(" prefix=") + m->prefix;
            if (m->numformat) s += std::string(" base=") + zep_bas_get_keyword(m->numformat, bas_numbase_keylist);
            if (m->encoding != bas_enc_invalid)
                s += std::string(" enc=") + zep_bas_get_user_encoding(p->core, m->encoding, 0);
            // A user rule reaches this with override=false; the table below expects "after" for
            // it.
            if (m->applyafter) s += " after";
        }
        // Index 0 counts as a cmap, a negative one means none. The index is not printed, so
        // WingdingsByteList has to check which cmap is meant.
        if (r.cmap_index >= 0) s += " cmap";
        if (r.auto_flag) s += " ttauto";
        if (r.tt_symbol_encoding != bas_enc_invalid)
            s += std::string(" tts=") + zep_bas_get_user_encoding(p->core, r.tt_symbol_encoding, 0);
        if (r.replace_encoding != bas_enc_invalid)
            s += std::string(" replace=") + zep_bas_get_user_encoding(p->core, r.replace_encoding, 0);
        if (r.forced_encoding != bas_enc_invalid)
            s += std::string(" forced=") + zep_bas_get_user_encoding(p->core, r.forced_encoding, 0);
        if (r.ignore_tounicode) s += " notounicode";
        if (r.ignore_actualtext) s += " noactualtext";
        if (r.remove) s += " remove";
        // Only the number of foldings shows here; a wrong range or target in a folding would not
        // change the string.
        if (r.folding_count) s += " folds=" + std::to_string(r.folding_count);
        return s;
    }
    // Without rules the list is empty, so a settings block that was not filled yields no lines
    // instead of a null access.
    std::vector<std::string> stack() const {
        std::vector<std::string> v;
        for (int i = 0; settings.rules && i < settings.rules->count; ++i) v.push_back(describe(i));
        return v;
    }
};

// Every built-in rule with its lists and encodings found; the rules that
// copy their predecessor carry all of its fields.
const std::vector<std::string> builtins_winansi = {
    "* Type3 prefix=? base=auto enc=winansi after",
    "T* Type3 list=__tex__builtin__ global",
    "* Type3 prefix=EX base=dec enc=winansi after",
    "* Type3 prefix= base=auto enc=winansi after",
    "* Type3 prefix= base=ascii enc=winansi after",
    "* TrueType ttauto tts=winansi",
    "Wingdings* TrueType",
    "Webdings* TrueType",
    "Wingdings* TrueType cmap",
    "Wingdings* CIDFontType2 cmap",
    "AXT* Type1C list=__arabicxt__builtin__ global notounicode",
    "AXt* Type1C list=__arabicxt__builtin__ global notounicode",
    "*Page0a Type1 prefix=C base=dec enc=winansi",
    "*Page0b Type1 prefix=C base=dec enc=winansi",
    "*Page32a Type1 prefix=C base=dec enc=U+2000",
    "*SymbolPage0b Type1 prefix=C base=dec enc=adobesymbol",
    "* Type1C prefix=G base=dec enc=winansi",
    "Gen.* * prefix=MT base=dec enc=winansi",
    "Gen_* * prefix=MT base=dec enc=winansi",
    "MSTT31* * prefix=G base=hex enc=winansi",
    "Adv* * prefix=C base=dec enc=winansi",
};

// Takes the first list by value, so the shared built-in list stays unchanged for the other rows.
std::vector<std::string> with(std::vector<std::string> v, const std::vector<std::string> &more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// Only the rules at these indexes follow the encoding hint; the Type3 and Page rules keep winansi
// whatever it is. With "macroman", rule 5 turns from "* TrueType ttauto tts=winansi" into "*
// TrueType ttauto tts=macroman". The indexes are positions in builtins_winansi and must move with
// it; a chosen line without "winansi" would make replace throw.
std::vector<std::string> hinted(const char *enc) {
    std::vector<std::string> v = builtins_winansi;
    for (int i : {5, 16, 17, 18, 19, 20}) v[static_cast<size_t>(i)].replace(v[static_cast<size_t>(i)].rfind("winansi"), 7, enc);
    return v;
}

// Each row gives the hint, the check mode, the option rules and the resource rules, and expects
// the complete stack and the default encoding.
TEST_F(DocRules, StackTable) {
    struct row {
        const char *what;
        const char *hint;
        bool checkglyphlists;
        std::vector<const char *> options;
        std::vector<const char *> resources;
        const char *default_encoding;  // null: none
        std::vector<std::string> expected;
    };
    // A null hint acts as winansi, while "none" drops the built-in rules and leaves no default
    // encoding, which keeps the rows on user rules short. In the last row a forceencoding with two
    // names, {macroman winansi}, gives replace=macroman and forced=winansi; with the single name
    // winansi only forced is set.
    const row rows[] = {
        {"defaults", nullptr, false, {}, {}, "winansi", builtins_winansi},
        {"encodinghint selects the hinted rules", "macroman", false, {}, {}, "macroman", hinted("macroman")},
        {"encodinghint none: only the user rules", "none", false,
         {"fontname=X* remove"}, {}, nullptr, {"X* * remove"}},
        {"checkglyphlists ends the built-in part with the allfonts TeX rule", "winansi", true,
         {"fontname=U*"}, {}, "winansi",
         with(builtins_winansi, {"T* Type3 list=__tex__builtin__ global cond=allfonts", "U* *"})},
        {"condition allfonts without glyphrule", "none", false,
         {"fontname=TeX* glyphlist=__tex__builtin__ condition=allfonts"}, {}, nullptr,
         {"TeX* * list=__tex__builtin__ cond=allfonts"}},
        {"option rules in order, then the resources in order", "none", false,
         {"fontname=O1", "fontname=O2"}, {"fontname=R1", "fontname=R2"}, nullptr,
         {"O1 *", "O2 *", "R1 *", "R2 *"}},
        {"every field of a user rule", "none", false,
         {"fontname={My Font*} fonttype=truetype forceencoding={macroman winansi} "
          "glyphrule={prefix=g base=hex encoding=macroman} override=false ignoretounicodecmap "
          "ignoreactualtext codelist=__wingdings_byte__builtin__ fold={{[A-Z] shift 32} {[0-9] U+002A}}",
          "fontname=F1 forceencoding=winansi forcettsymbolencoding=macroman globalglyphlist "
          "glyphlist=__arabicxt__builtin__ fonttype=Type3 condition=allglyphs"},
         {}, nullptr,
         {"My Font* TrueType prefix=g base=hex enc=macroman after cmap replace=macroman forced=winansi "
          "notounicode noactualtext folds=2",
          "F1 Type3 list=__arabicxt__builtin__ global cond=allglyphs tts=macroman forced=winansi"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Resources are added to the handle, so a row on the old handle would also get the
        // GlyphMapping entries of earlier rows.
        TearDown();
        SetUp();
        // Has to come before fill, which reads the resources while it builds the stack.
        for (const char *res : r.resources) zep_bas_add_resource(p->core, "GlyphMapping", res, nullptr);
        // Set on the row's own copy of the settings; it makes fill append one more TeX rule after
        // the 21 built-in ones, ahead of the user rules.
        if (r.checkglyphlists) settings.mode |= FNT_PM_CHECK_GLYPHLISTS;
        ASSERT_EQ(fill(r.hint, r.options), 0) << zep_bas_get_errmsg(p->core);
        EXPECT_EQ(settings.default_encoding, r.default_encoding ? encoding(r.default_encoding) : bas_enc_invalid);
        EXPECT_EQ(stack(), r.expected);
    }
}

// Without the font loader: a subset Wingdings TrueType font picks the byte
// code list of the built-in stack, and its codes reach the bullet.
TEST_F(DocRules, WingdingsByteList) {
    ASSERT_EQ(fill("winansi"), 0) << zep_bas_get_errmsg(p->core);
    fnt_font font;
    zep_fnt_init_font(p->core, &font);
    // The rule's pattern is "Wingdings*", so the match has to look past the subset tag in front of
    // the name.
    font.fontname.assign(p->core, "ABCDEF+Wingdings-Regular");
    font.fonttype = fnt_TrueType;
    fnt_glfhint_result res;
    zep_fnt_apply_glfhints(&settings, &font, &res);
    // Released before the first assertion, because a failing ASSERT leaves the test at once.
    zep_fnt_cleanup_font(&font);
    ASSERT_EQ(res.matched, 1);
    // Rule 8 is "Wingdings* TrueType cmap". Rule 6 has the same pattern and type but no cmap, so a
    // match that stopped there would give another index.
    ASSERT_EQ(res.cmap_index, settings.rules->rules[8].cmap_index);
    const fnt_cmap *c = zep_fnt_get_cmap(settings.rules->cmapstack, res.cmap_index);
    ASSERT_NE(c, nullptr);
    for (const auto &[code, value] : {std::pair{0x6C, 0x2022}, {0xD8, 0x2023}, {0xA1, 0x25E6}}) {
        // Room for the longest result; the return value is the number of code points written,
        // exactly one for these codes.
        int v[FNT_CMAP_UVMAX];
        ASSERT_EQ(zep_fnt_get_cmap_unicodelist(p->core, c, code, v), 1) << code;
        EXPECT_EQ(v[0], value) << code;
    }
}

// The two ArabicXT rules stay strict; the other built-ins lose only what
// cannot be found.
TEST_F(DocRules, MissingBuiltinLists) {
    // The built-in lists are found as memory files of the handle, so they have to be deleted
    // before fill looks them up.
    zep_bas__delete_memfile(p->core, "__tex__builtin__.gl");
    zep_bas__delete_memfile(p->core, "__wingdings_byte__builtin__.cl");
    settings.mode |= FNT_PM_CHECK_GLYPHLISTS;
    ASSERT_EQ(fill("winansi"), 0) << zep_bas_get_errmsg(p->core);
    std::vector<std::string> v = stack();
    // The 21 built-in rules and the one added by the check mode: a rule whose list is missing
    // keeps its place and loses just the list with its settings. Rule 1 loses "global" as well,
    // rule 21 also its condition.
    ASSERT_EQ(v.size(), 22u);
    EXPECT_EQ(v[1], "T* Type3");
    EXPECT_EQ(v[8], "Wingdings* TrueType");
    // This rule uses another code list than rule 8, so it keeps its cmap.
    EXPECT_EQ(v[9], "Wingdings* CIDFontType2 cmap");
    EXPECT_EQ(v[21], "T* Type3");

    // A new handle has all lists again, so only the ArabicXT list is missing in the second half.
    TearDown();
    SetUp();
    zep_bas__delete_memfile(p->core, "__arabicxt__builtin__.gl");
    std::string msg;
    EXPECT_NE(raised(p->core, [&] { zep_fill_pdffont(p, &settings, "winansi", nullptr, 0); }, &msg), 0);
    EXPECT_NE(msg.find("__arabicxt__builtin__"), std::string::npos) << msg;
    // The failure comes at rule 10, after others were built, yet no partial stack may remain.
    EXPECT_EQ(settings.rules, nullptr);
}

// A failing open leaves the block as it was, and the foldings of a rule
// that did not make it are released (the sanitizer build sees a leak).
TEST_F(DocRules, Failures) {
    // An errnum of 0 means that any error will do, for the rows where only the message text
    // matters.
    struct row {
        const char *hint;
        const char *rule;   // option value
        const char *resource;
        int errnum;
        const char *in_message;
    } rows[] = {
        {"nosuchencoding", nullptr, nullptr, 1552, "nosuchencoding"},
        {"none", "fontname=A condition=sometimes", nullptr, 1414, "sometimes"},
        {"none", "fonttype=Type1C", nullptr, 1414, "Type1C"},
        {"none", "glyphrule={base=octal}", nullptr, 1414, "octal"},
        {"none", "fontname=A forceencoding={a b c}", nullptr, 0, "forceencoding"},
        {"none", "fold={{[A] shift 1}} forceencoding=nosuchencoding", nullptr, 1552, "nosuchencoding"},
        {"none", "fold={{[A] shift 1}} glyphlist=nosuchlist", nullptr, 0, "nosuchlist"},
        {"none", "codelist=nosuchcodes", nullptr, 0, "nosuchcodes"},
        {"none", "fontname=A", "glyphrule={prefix=g encoding=nosuchencoding}", 1552, "nosuchencoding"},
        {"none", "fold={{[A] shift 1} {[B] nonsense}}", nullptr, 0, "nonsense"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rule ? r.rule : r.hint);
        TearDown();
        SetUp();
        if (r.resource) zep_bas_add_resource(p->core, "GlyphMapping", r.resource, nullptr);
        // A marker that neither the hint nor "none" would produce, so the check at the end notices
        // a default encoding stored before the failure.
        settings.default_encoding = 4711;
        std::vector<const char *> opts;
        if (r.rule) opts.push_back(r.rule);
        std::string msg;
        std::vector<char *> values;
        for (const char *o : opts) values.push_back(const_cast<char *>(o));
        // Called without fill because the message is needed too: it has to name the offending
        // value.
        int n = raised(p->core, [&] {
            zep_fill_pdffont(p, &settings, r.hint, values.data(), static_cast<int>(values.size()));
        }, &msg);
        if (r.errnum) EXPECT_EQ(n, r.errnum) << msg;
        else EXPECT_NE(n, 0);
        EXPECT_NE(msg.find(r.in_message), std::string::npos) << msg;
        // This holds for the resource row as well, where the option rule before it was valid.
        EXPECT_EQ(settings.rules, nullptr);
        EXPECT_EQ(settings.default_encoding, 4711);
    }
}

}  // namespace
