// Built-in and user glyph-mapping rules of a document.
#include "engine/zep_docrules.h"

#include <cstring>

#include "core/bas_encoding.h"
#include "core/bas_glyphlist.h"
#include "core/bas_owner.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "engine/zep_unicode.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_vocab.h"

namespace {

// Font types a user rule may name; the codes are fnt_fonttype values, so the
// canonical spelling comes back from the font vocabulary.
const bas_keyword glyphmapping_fonttype_keylist[] = {
    {"Type1", fnt_Type1},       {"TrueType", fnt_TrueType}, {"CIDFontType2", fnt_CIDFontType2},
    {"CIDFontType0", fnt_CIDFontType0}, {"OpenType", fnt_OpenType}, {"Type3", fnt_Type3},
    {"*", fnt_anytype},         {nullptr, 0}};

// Upper limit for the short name options: fontname in the outer list and prefix in the nested one.
// The longer string rows use MAXSTR.
constexpr double MAXNAME = 80;
constexpr double MAXSTR = 1024;

}  // namespace

// The options of one user rule, read by add_user_rule. forceencoding accepts one or two strings,
// and the count decides which fields they fill. The glyphrule value is itself an option list,
// parsed a second time with zep_glyphrule_options. The row with the null name ends the table and
// has to stay last.
const bas_optdef zep_glyphmapping_options[] = {
    {"codelist", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"condition", bas_opt_keyword, 0, 1, 1, 0, 0, bas_condition_keylist},
    {"fold", bas_opt_string, 0, 0, 65535, 0, 65535, nullptr},
    {"fontname", bas_opt_string, 0, 1, 1, 0, MAXNAME, nullptr},
    {"fonttype", bas_opt_keyword, 0, 1, 1, 0, 0, glyphmapping_fonttype_keylist},
    {"forceencoding", bas_opt_string, 0, 1, 2, 0, MAXSTR, nullptr},
    {"forcettsymbolencoding", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"globalglyphlist", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"glyphlist", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"glyphrule", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"ignoreactualtext", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"ignoretounicodecmap", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"override", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"remove", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"tounicodecmap", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// Options inside the glyphrule string of a user rule. They fill the same three fields that a
// built-in row fills from prefix, numformat and encoding.
const bas_optdef zep_glyphrule_options[] = {
    {"base", bas_opt_keyword, 0, 1, 1, 0, 0, bas_numbase_keylist},
    {"encoding", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"prefix", bas_opt_string, 0, 1, 1, 0, MAXNAME, nullptr},
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

namespace {

// One built-in rule in table form; add_builtin turns it into a bas_glfhint_data. The rows are
// initialised by position, so a new field in the middle shifts the values of each row in the table
// and of tex_check_rule.
struct builtin_rule {
    const char *fontname;
    const char *fonttype;
    const char *glyphlist;
    const char *codelist;
    // Null means the rule has no prefix part; numformat and encoding of the row are then not used.
    const char *prefix;
    int numformat;
    const char *encoding;  // null: the encodinghint
    // Goes into applyafter as it stands. User rules express the same thing the other way round,
    // through their override option.
    int override_off;
    int globallist;
    int ignoretounicode;
    int condition;  // 0: the cleared value
    const char *ttsymbol;
    // Handed to zep_fnt_create_glfhint as its last argument. Only the two arabicxt rows set it,
    // while user rules pass 1.
    int strict;
};

// The table spells out the rules that copy their predecessor.
const builtin_rule builtin_rules[] = {
    {"*", "Type3", nullptr, nullptr, "?", bas_nf_auto, "winansi", 1, 0, 0, 0, nullptr, 0},
    {"T*", "Type3", "__tex__builtin__", nullptr, nullptr, 0, "", 0, 1, 0, 0, nullptr, 0},
    {"*", "Type3", nullptr, nullptr, "EX", bas_nf_dec, "winansi", 1, 0, 0, 0, nullptr, 0},
    {"*", "Type3", nullptr, nullptr, "", bas_nf_auto, "winansi", 1, 0, 0, 0, nullptr, 0},
    {"*", "Type3", nullptr, nullptr, "", bas_nf_ascii, "winansi", 1, 0, 0, 0, nullptr, 0},
    {"*", "TrueType", nullptr, nullptr, nullptr, 0, "", 0, 0, 0, 0, "auto", 0},
    {"Wingdings*", "TrueType", nullptr, nullptr, nullptr, 0, "", 0, 0, 0, 0, nullptr, 0},
    {"Webdings*", "TrueType", nullptr, nullptr, nullptr, 0, "", 0, 0, 0, 0, nullptr, 0},
    {"Wingdings*", "TrueType", nullptr, "__wingdings_byte__builtin__", nullptr, 0, "", 0, 0, 0, 0, nullptr, 0},
    {"Wingdings*", "CIDFontType2", nullptr, "__wingdings_gid__builtin__", nullptr, 0, "", 0, 0, 0, 0, nullptr, 0},
    {"AXT*", "Type1C", "__arabicxt__builtin__", nullptr, nullptr, 0, "", 0, 1, 1, 0, nullptr, 1},
    {"AXt*", "Type1C", "__arabicxt__builtin__", nullptr, nullptr, 0, "", 0, 1, 1, 0, nullptr, 1},
    {"*Page0a", "Type1", nullptr, nullptr, "C", bas_nf_dec, "winansi", 0, 0, 0, 0, nullptr, 0},
    {"*Page0b", "Type1", nullptr, nullptr, "C", bas_nf_dec, "winansi", 0, 0, 0, 0, nullptr, 0},
    {"*Page32a", "Type1", nullptr, nullptr, "C", bas_nf_dec, "U+2000", 0, 0, 0, 0, nullptr, 0},
    {"*SymbolPage0b", "Type1", nullptr, nullptr, "C", bas_nf_dec, "adobesymbol", 0, 0, 0, 0, nullptr, 0},
    {"*", "Type1C", nullptr, nullptr, "G", bas_nf_dec, nullptr, 0, 0, 0, 0, nullptr, 0},
    {"Gen.*", "*", nullptr, nullptr, "MT", bas_nf_dec, nullptr, 0, 0, 0, 0, nullptr, 0},
    {"Gen_*", "*", nullptr, nullptr, "MT", bas_nf_dec, nullptr, 0, 0, 0, 0, nullptr, 0},
    {"MSTT31*", "*", nullptr, nullptr, "G", bas_nf_hex, nullptr, 0, 0, 0, 0, nullptr, 0},
    {"Adv*", "*", nullptr, nullptr, "C", bas_nf_dec, nullptr, 0, 0, 0, 0, nullptr, 0},
};
// Only with checkglyphlists.
const builtin_rule tex_check_rule = {"T*", "Type3", "__tex__builtin__", nullptr, nullptr, 0, "", 0, 1, 0,
                                     bas_glc_allfonts, nullptr, 0};

using resopt_guard = bas_owner<bas_resopt, zep_bas_cleanup_optionlist>;

// Starts from an initialised record and overwrites it from the row. For the row "*", Type1C,
// prefix "G", bas_nf_dec with a null encoding and the hint "winansi", the rule gets prefix "G",
// decimal numbers and the encoding "winansi".
void add_builtin(fnt_glfhintstack *stack, const char *hint, const builtin_rule &b) {
    bas_glfhint_data d;
    zep_bas_init_glfhint_data(&d);
    d.fontname = b.fontname;
    d.fonttype = b.fonttype;
    d.glyphlist = b.glyphlist;
    d.codelist = b.codelist;
    // The three fields belong together: without a prefix the initial values of all three stay,
    // whatever the row holds for the number format and encoding.
    if (b.prefix) {
        d.prefix = b.prefix;
        d.numformat = b.numformat;
        d.encoding = b.encoding ? b.encoding : hint;
    }
    d.applyafter = b.override_off;
    d.globallist = b.globallist;
    d.ignoretounicodecmap = b.ignoretounicode;
    // Zero stands for "not set" in the table, so it must not overwrite the value that the
    // initialisation gave.
    if (b.condition) d.condition = b.condition;
    d.forcettsymbolencoding = b.ttsymbol;
    zep_fnt_create_glfhint(stack, hint, &d, b.strict);
}

// Returns the first string of an option, or null when it is absent. The pointer comes straight
// from the parsed list and is not copied here, so callers keep the list alive while they use it.
const char *string_option(bas_resopt *ro, const char *name) {
    void *values = nullptr;
    if (zep_bas_get_optvalues(name, ro, nullptr, 0, &values) < 1 || !values) return nullptr;
    return static_cast<char **>(values)[0];
}

// An absent option leaves the field alone, so the initial value of the rule record serves as the
// default. v is read only after a value was delivered.
void set_flag(bas_resopt *ro, const char *name, int *field) {
    int v;
    if (zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr) > 0) *field = v;
}

// Parses one user rule and pushes it on the stack. A bad option list raises out of here; the
// guards then free the parsed lists and foldings, and zep_fill_pdffont drops the unfinished stack.
void add_user_rule(ZEP *p, fnt_glfhintstack *stack, const char *hint, fnt_fold_release_proc release,
                   const char *optlist) {
    bas_core *core = p->core;
    // Both guards stand at function level, not in the glyphrule block, because d holds strings
    // taken from the two lists until zep_fnt_create_glfhint has run.
    resopt_guard outer{core};
    resopt_guard inner{core};
    outer.reset(zep_bas_parse_optionlist(core, optlist, zep_glyphmapping_options, 1));
    bas_resopt *ro = outer.get();
    bas_glfhint_data d;
    zep_bas_init_glfhint_data(&d);
    // Font name and type are set only when given, which keeps the initial values for a rule that
    // names no font.
    if (const char *v = string_option(ro, "fontname")) d.fontname = v;
    int type;
    if (zep_bas_get_optvalues("fonttype", ro, &type, sizeof type, nullptr) > 0)
        d.fonttype = zep_fnt_get_pdf_fonttype_name(type);
    // Unlike the font name, an absent codelist sets the field to null. The same goes for the other
    // fields assigned without a test below.
    d.codelist = string_option(ro, "codelist");
    void *values = nullptr;
    // With two values the first goes to forceencoding and the second to forcedencoding. A single
    // value is the forced encoding alone, so it goes to the second field and forceencoding keeps
    // its initial value.
    const int nforce = zep_bas_get_optvalues("forceencoding", ro, nullptr, 0, &values);
    if (nforce == 2) {
        d.forceencoding = static_cast<char **>(values)[0];
        d.forcedencoding = static_cast<char **>(values)[1];
    } else if (nforce == 1) {
        d.forcedencoding = static_cast<char **>(values)[0];
    }
    d.forcettsymbolencoding = string_option(ro, "forcettsymbolencoding");
    d.glyphlist = string_option(ro, "glyphlist");
    zep_bas_get_optvalues("condition", ro, &d.condition, sizeof d.condition, nullptr);
    // Without a glyphrule the prefix, number format and encoding keep their initial values. With
    // one that names no encoding, the encoding becomes null; the hint is not filled in here as
    // add_builtin does for its rows.
    if (const char *rule = string_option(ro, "glyphrule")) {
        inner.reset(zep_bas_parse_optionlist(core, rule, zep_glyphrule_options, 1));
        if (const char *v = string_option(inner.get(), "prefix")) d.prefix = v;
        zep_bas_get_optvalues("base", inner.get(), &d.numformat, sizeof d.numformat, nullptr);
        d.encoding = string_option(inner.get(), "encoding");
    }
    d.tounicodecmap = string_option(ro, "tounicodecmap");
    set_flag(ro, "ignoretounicodecmap", &d.ignoretounicodecmap);
    set_flag(ro, "ignoreactualtext", &d.ignoreactualtext);
    set_flag(ro, "globalglyphlist", &d.globallist);
    set_flag(ro, "remove", &d.remove);
    // A user rule overrides unless told otherwise: no option or override=true gives applyafter 0,
    // override=false gives 1.
    int override_on = 1;
    set_flag(ro, "override", &override_on);
    d.applyafter = override_on ? 0 : 1;
    // foldings parsed for a rule that did not reach the stack go again
    bas_scope_exit folds{[&] {
        if (d.foldings && release) release(core, d.foldings, d.foldingcount);
    }};
    // Runs after the guard is armed, so that an error in here or in the creation of the rule still
    // releases foldings already attached to d.
    zep_parse_font_foldings(p, ro, &d);
    zep_fnt_create_glfhint(stack, hint, &d, 1);
    folds.release();  // the stack owns them now
}

}  // namespace

// Builds the new stack on the side and touches settings only in the last lines, after everything
// that can raise. Built-in rules go on the stack first, then the option's rules, then the
// resources.
void zep_fill_pdffont(ZEP *p, fnt_pdffont *settings, const char *encodinghint, char *const *glyphmapping,
                      int count) {
    bas_core *core = p->core;
    const char *hint = encodinghint ? encodinghint : "winansi";
    fnt_glfhintstack *stack = zep_fnt_new_glfhintstack(core);
    // The release procedure is copied into the guard, so dropping a half-built stack does not
    // depend on settings.
    bas_scope_exit drop{[stack, release = settings->fold_release]() noexcept {
        zep_fnt_delete_glfhintstack(stack, release);
    }};
    // Stays invalid for the hint "none", which is compared without regard to case. User rules are
    // still added in that case.
    int32_t default_encoding = bas_enc_invalid;
    if (zep_bas_stricmp(hint, "none") != 0) {
        int codepage = 0;
        // Resolved before the first rule is added: an unknown hint raises here, and no rule is
        // built with a name that has no encoding.
        default_encoding = zep_bas_get_encoding(core, hint, &codepage, BAS_ENC_RAISE);
        for (const builtin_rule &b : builtin_rules) add_builtin(stack, hint, b);
        if (settings->mode & FNT_PM_CHECK_GLYPHLISTS) add_builtin(stack, hint, tex_check_rule);
    }
    // A null array with a positive count and null entries inside the array are both accepted and
    // add nothing.
    for (int i = 0; i < count; ++i)
        if (glyphmapping && glyphmapping[i]) add_user_rule(p, stack, hint, settings->fold_release, glyphmapping[i]);
    // Resources are numbered from 1 and the first missing or empty entry ends the scan, so entries
    // behind an empty one are not read.
    for (int n = 1;; ++n) {
        const char *entry = zep_bas_find_resource_nr(core, "GlyphMapping", n);
        if (!entry || !*entry) break;
        add_user_rule(p, stack, hint, settings->fold_release, entry);
    }
    // Deletes the stack that settings held before. A block copied from another one must have rules
    // set to null first, as open_doc does, or the other owner's stack would be deleted here.
    if (settings->rules) zep_fnt_delete_glfhintstack(settings->rules, settings->fold_release);
    settings->rules = stack;
    // settings holds the stack now; with the guard still armed it would be deleted on return.
    drop.release();
    settings->default_encoding = default_encoding;
}
