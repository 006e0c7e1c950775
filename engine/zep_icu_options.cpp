// Unicode options of a document: fold rules compiled into ICU sets,
// decompositions, normalization form; and the font foldings with their
// callbacks.
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>

#include "core/bas_glyphname.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "engine/zep_unicode.h"

// Turns the fold, normalize, decompose and unknownchar options into a zep_icu_options record, and
// a font's fold option into rules that run over UTF-16 text. Each fold item is split into words
// and becomes a rule with a set, an action and a shift; set expressions are translated to ICU
// syntax and opened as frozen sets. Sets for built-in expressions belong to the handle and are
// made on first use, while other sets belong to the options or rules that opened them. Cleanup has
// to tell the two apart, so a document's options must be cleaned up before the handle's sets are
// released.
const bas_keyword zep_folding_keylist[] = {
    {"remove", zep_fold_remove}, {"preserve", zep_fold_preserve},
    {"unknownchar", zep_fold_unknownchar}, {"shift", zep_fold_shift}, {nullptr, 0}};

// Font rules know just the shift keyword; remove, preserve and unknownchar are refused there
// unless the word parses as a character.
const bas_keyword zep_font_folding_keylist[] = {{"shift", zep_fold_shift}, {nullptr, 0}};

const bas_keyword zep_normalize_keylist[] = {{"none", zep_norm_none}, {"nfd", zep_norm_nfd},
                                             {"nfkd", zep_norm_nfkd}, {"nfc", zep_norm_nfc},
                                             {"nfkc", zep_norm_nfkc}, {nullptr, 0}};

// The codes double as indexes into decomp_sets and as bit positions in decomp_flags, so sub with
// code 14 owns decomp_sets[14] and flag 0x4000. Renumbering must keep default_decompositions in
// step, which uses 1, 2, 14 and 15 directly.
const bas_keyword zep_decompostions_keylist[] = {
    {"canonical", 1}, {"compat", 2},    {"circle", 3},    {"final", 4},  {"font", 5},
    {"fraction", 6},  {"initial", 7},   {"isolated", 8},  {"medial", 9}, {"narrow", 10},
    {"nobreak", 11},  {"small", 12},    {"square", 13},   {"sub", 14},   {"super", 15},
    {"vertical", 16}, {"wide", 17},     {nullptr, 0}};

// These codes land in the replacement field in place of a character value.
const bas_keyword zep_unknownchar_keylist[] = {
    {"remove", 0}, {"preserve", ZEP_UNKNOWNCHAR_PRESERVE}, {nullptr, 0}};

#define ZEP_DECOMP_ROW(name) {name, bas_opt_string, 0, 1, 1, 0, 65535, nullptr}
// Each name in zep_decompostions_keylist needs a row here, because parse_decompose looks the
// suboptions up by those names.
const bas_optdef zep_decompose_options[] = {
    ZEP_DECOMP_ROW("canonical"), ZEP_DECOMP_ROW("compat"),   ZEP_DECOMP_ROW("circle"),
    ZEP_DECOMP_ROW("final"),     ZEP_DECOMP_ROW("font"),     ZEP_DECOMP_ROW("fraction"),
    ZEP_DECOMP_ROW("initial"),   ZEP_DECOMP_ROW("isolated"), ZEP_DECOMP_ROW("medial"),
    ZEP_DECOMP_ROW("narrow"),    ZEP_DECOMP_ROW("nobreak"),  ZEP_DECOMP_ROW("small"),
    ZEP_DECOMP_ROW("square"),    ZEP_DECOMP_ROW("sub"),      ZEP_DECOMP_ROW("super"),
    ZEP_DECOMP_ROW("vertical"),  ZEP_DECOMP_ROW("wide"),
    {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
#undef ZEP_DECOMP_ROW

namespace {

// Planes 15 and 16 without their last two code points, which are noncharacters. The area U+E000 to
// U+F8FF is not part of it.
const char *const PUA_SET = "[[\\U000F0000-\\U000FFFFD][\\U00100000-\\U0010FFFD]]";
const char *const GLYPH_REPLACE_SET = "[[:Control:][:Unassigned:]]";
const char *const PREREMOVED_SET = "[\\u000A \\u200C \\u200D]";
const char *const UNASSIGNED_SET = "[:Unassigned:]";
// Order matters because the first matching rule wins. Tab is both blank and control, so the blank
// rule has to turn it into a space before the last rule would remove it. Likewise _zeppua must
// come before [:Private_Use:], which also covers planes 15 and 16; this leaves U+FFFD for the
// private characters of the BMP.
const char *const DEFAULT_RULES =
    "{[:blank:] U+0020} {_zeppua unknownchar} {[:Private_Use:] U+FFFD}      "
    "{_dehyphenation remove} {[[\\u0640][:Control:][:Unassigned:]] remove}";
// Added behind all other rules unless fold is none, so it catches control characters that a custom
// list without default lets through. Tab, line feed, carriage return and U+0085 are left out of
// the ranges.
const char *const TRAILING_RULE =
    "{[[\\u0001-\\u0008][\\u000B-\\u000C][\\u000E-\\u001F][\\u007F-\\u0084][\\u0086-\\u009F]] "
    "unknownchar}";
const char *const DEFAULT_CANONICAL =
    "[\\u0374 \\u037E \\u0387 \\u1FBE \\u1FEF \\u1FFD  \\u2000 \\u2001 \\u2126 \\u212A \\u212B "
    "\\u2329-\\u232A]";
const char *const DEFAULT_COMPAT = "[\\uFB00-\\uFB17]";
const char *const DEFAULT_SUB = "[\\u208A-\\u208E]";
const char *const DEFAULT_SUPER = "[\\u207A-\\u207E]";

// Set expressions of the built-in options. Their frozen sets are made once
// per handle and shared by its documents' options: building
// [:Unassigned:] and friends is most of the cost of opening a small
// document.
const char *const SHARED_PATTERNS[] = {
    PUA_SET,
    GLYPH_REPLACE_SET,
    PREREMOVED_SET,
    "[:blank:]",
    "[:Private_Use:]",
    "[[\\u0640][:Control:][:Unassigned:]]",
    "[[\\u0001-\\u0008][\\u000B-\\u000C][\\u000E-\\u001F][\\u007F-\\u0084][\\u0086-\\u009F]]",
    DEFAULT_CANONICAL,
    DEFAULT_COMPAT,
    DEFAULT_SUB,
    DEFAULT_SUPER,
};
// Sizes the handle's set array, so adding a pattern above grows both together.
constexpr int NSHARED = static_cast<int>(sizeof SHARED_PATTERNS / sizeof SHARED_PATTERNS[0]);

}  // namespace

// The handle's sets of the built-in expressions, shared by its documents.
struct zep_icu_shared_sets {
    // Runs parallel to SHARED_PATTERNS: sets[i] is the frozen set for pattern i, or null until
    // something first needs it.
    USet *sets[NSHARED];
};

namespace {

// The comparison is byte for byte. If a set expression in DEFAULT_RULES or TRAILING_RULE is edited
// without the same edit in SHARED_PATTERNS, it still works but is built again for each document.
int shared_index(const char *expression) {
    for (int i = 0; i < NSHARED; ++i)
        if (std::strcmp(SHARED_PATTERNS[i], expression) == 0) return i;
    return -1;
}

// Ownership is decided by pointer identity with the handle's array, so the array must still exist
// when this is asked.
bool is_shared(const zep_icu_options *opts, const USet *set) {
    const zep_icu_shared_sets *sh = opts->shared;
    if (!sh || !set) return false;
    for (const USet *s : sh->sets)
        if (s == set) return true;
    return false;
}

// Closing a shared set here would leave other documents of the handle with a dangling pointer.
// Null is accepted.
void close_own(const zep_icu_options *opts, USet *set) {
    if (set && !is_shared(opts, set)) uset_close(set);
}

struct uset_closer {
    void operator()(USet *s) const { uset_close(s); }
};
using uset_ptr = std::unique_ptr<USet, uset_closer>;

// Core memory released by scope.
using core_mem = bas_mem<void>;

using stringlist_guard = bas_owner<char *, zep_bas_cleanup_stringlist>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "U+" with four to six hex digits becomes an ICU escape: the longest run
// of digits not above U+10FFFF is taken, so that plane 16 can be written.
void translate_expression(bas_bs *out, const char *text) {
    static const char HEX[] = "0123456789ABCDEF";
    zep_bas_bs_shorten(out, 0);
    size_t i = 0;
    const size_t n = std::strlen(text);
    while (i < n) {
        if ((text[i] == 'U' || text[i] == 'u') && i + 1 < n && text[i + 1] == '+') {
            int digits = 0;
            while (digits < 6 && i + 2 + static_cast<size_t>(digits) < n &&
                   hexval(text[i + 2 + static_cast<size_t>(digits)]) >= 0)
                ++digits;
            long value = 0;
            int take = 0;
            for (int k = 0; k < digits; ++k) {
                long next = value * 16 + hexval(text[i + 2 + static_cast<size_t>(k)]);
                // With U+110000 the sixth digit would exceed the limit, so five digits are taken
                // as U+11000 and the last 0 is copied as an ordinary character.
                if (next > 0x10FFFF) break;
                value = next;
                take = k + 1;
            }
            if (take >= 4) {
                int width = take == 4 ? 4 : 8;
                zep_bas_bs_putc(out, '\\');
                zep_bas_bs_putc(out, width == 4 ? 'u' : 'U');
                for (int k = width - 1; k >= 0; --k) zep_bas_bs_putc(out, HEX[(value >> (4 * k)) & 0xF]);
                i += 2 + static_cast<size_t>(take);
                continue;
            }
        }
        zep_bas_bs_putc(out, text[i]);
        ++i;
    }
}

// An ICU set from a pattern in UTF-8; raises ZEP_E_INVALID_UNICODE_SET with
// the original text.
USet *open_pattern(bas_core *core, const char *pattern, size_t length, const char *original) {
    UErrorCode st = U_ZERO_ERROR;
    if (length > 0x7FFFFFFF) zep_bas_raise(core, ZEP_E_INVALID_UNICODE_SET, original, "U_INDEX_OUTOFBOUNDS_ERROR");
    int32_t ulen = 0;
    // A first pass without a buffer just measures the UTF-16 length. ICU reports that as a buffer
    // overflow, which is the expected outcome here and not an error; malformed UTF-8 still raises.
    u_strFromUTF8(nullptr, 0, &ulen, pattern, static_cast<int32_t>(length), &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st))
        zep_bas_raise(core, ZEP_E_INVALID_UNICODE_SET, original, u_errorName(st));
    core_mem buf{core};
    // One unit more than the measured length leaves room for the terminating zero, so the second
    // pass does not end in an overflow status.
    size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(ulen) + 1, sizeof(UChar), "open_pattern");
    buf.reset(zep_bas_malloc_impl(core, bytes, "zep_create_unicodeset"));
    auto *u = static_cast<UChar *>(buf.get());
    st = U_ZERO_ERROR;
    u_strFromUTF8(u, ulen + 1, &ulen, pattern, static_cast<int32_t>(length), &st);
    if (U_FAILURE(st)) zep_bas_raise(core, ZEP_E_INVALID_UNICODE_SET, original, u_errorName(st));
    st = U_ZERO_ERROR;
    USet *set = uset_openPattern(u, ulen, &st);
    if (U_FAILURE(st)) {
        if (set) uset_close(set);
        zep_bas_raise(core, ZEP_E_INVALID_UNICODE_SET, original, u_errorName(st));
    }
    // frozen sets answer contains() in constant time for the BMP
    uset_freeze(set);
    return set;
}

USet *open_const(bas_core *core, const char *pattern) {
    return open_pattern(core, pattern, std::strlen(pattern), pattern);
}

// The handle's set for a built-in expression, made on first use; null for
// any other expression.
USet *shared_set(bas_core *core, zep_icu_options *opts, const char *expression) {
    // Null means that the caller has to open a set of its own. A set returned from here must not
    // be closed by the caller, since the handle keeps it.
    zep_icu_shared_sets *sh = opts->shared;
    if (!sh) return nullptr;
    const int i = shared_index(expression);
    if (i < 0) return nullptr;
    if (!sh->sets[i]) sh->sets[i] = open_const(core, SHARED_PATTERNS[i]);
    return sh->sets[i];
}

// Splits a fold item into at most four words; the first may be a set
// expression with blanks inside its brackets.
int split_words(const char *text, const char *words[4], size_t lens[4]) {
    // Returns the number of words found, 0 for blank text, or 5 as a sign that there are more than
    // four. The words point into the text and are not terminated; lens gives their lengths.
    int count = 0;
    size_t i = 0;
    const size_t n = std::strlen(text);
    while (true) {
        while (i < n && is_blank(text[i])) ++i;
        if (i >= n) break;
        if (count == 4) return 5;
        size_t start = i;
        int depth = 0;
        if (count == 0) {
            while (i < n) {
                char c = text[i];
                // An escaped character is skipped as a pair, so that an escaped bracket does not
                // change the nesting depth and an escaped blank does not end the word.
                if (c == '\\' && i + 1 < n) {
                    i += 2;
                    continue;
                }
                // Blanks end the first word only outside brackets: "[a b] shift 3" gives "[a b]",
                // "shift" and "3". A bracket that is never closed swallows the rest of the text,
                // which then fails the word count in parse_rule.
                if (c == '[') ++depth;
                else if (c == ']' && depth > 0) --depth;
                else if (depth == 0 && is_blank(c)) break;
                ++i;
            }
        } else {
            while (i < n && !is_blank(text[i])) ++i;
        }
        words[count] = text + start;
        lens[count] = i - start;
        ++count;
    }
    return count;
}

// Tab, line feed, carriage return and U+0085 answer false, so a rule may map to them directly; the
// listed codes are turned into the unknown-character action by parse_rule.
bool is_control_replacement(int c) {
    return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || c == 0x0E || c == 0x0F ||
           (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F);
}

// The action that stands for the unknown-character replacement: preserve
// for 0xFFFE, so that the noncharacter never reaches the text.
int unknown_action(int replacement) {
    return replacement == ZEP_UNKNOWNCHAR_PRESERVE ? zep_fold_preserve : replacement;
}

const char *hex_signed(bas_core *core, long long v, const char *pos_prefix) {
    // Shifts and targets may be negative, and the sign has to stand before the prefix: -66 gives
    // "-x0042", while 0x110000 with the prefix "U+" gives "U+110000".
    if (v < 0) return zep_bas_errprintf(core, "-x%04llX", -v);
    return zep_bas_errprintf(core, "%s%04llX", pos_prefix, v);
}

// The log line of zep_create_unicodeset_core, for a set taken from the
// handle.
void log_expression(bas_core *core, bas_bs *scratch, const char *expression) {
    // The translation is done just for the log, so it is skipped when logging is off. The scratch
    // buffer is overwritten, and texts taken from it earlier are no longer valid.
    if (!zep_bas_logg_is_enabled(core, 3, bas_lc_text)) return;
    translate_expression(scratch, expression);
    const char *pattern = zep_bas_bs_get_cptr(scratch);
    zep_bas_logg(core, "\tUnicodeset: %s", expression);
    if (std::strcmp(pattern, expression) != 0) zep_bas_logg(core, " -> %s", pattern);
    zep_bas_logg(core, "\n");
}

// One rule: set word, action word and optional shift. specials: the words
// _dehyphenation and _zeppua (document folds only). Returns 1 for the
// dehyphenation rule.
int parse_rule(bas_core *core, const char *text, const bas_keyword *keys, zep_icu_options *opts,
               USet **unassigned, zep_fold_rule *rule) {
    const char *found[4];
    size_t lens[4];
    int count = split_words(text, found, lens);
    if (count < 2 || count > 3) zep_bas_raise(core, ZEP_E_INVALID_FOLD_EXPRESSION, text);
    // the words as texts of their own, in one copy of the item
    core_mem copy{core};
    // Each word keeps its offset in the copy. The terminators fall on the blanks behind the words
    // or on the one extra byte at the end, so they never overwrite the next word.
    copy.reset(zep_bas_malloc_impl(core, zep_bas_size_add(core, std::strlen(text), 1, "zep_parse_fold_item"),
                                   "zep_parse_fold_item"));
    char *words[3];
    for (int k = 0; k < count; ++k) {
        words[k] = static_cast<char *>(copy.get()) + (found[k] - text);
        std::memcpy(words[k], found[k], lens[k]);
        words[k][lens[k]] = 0;
    }

    int dehyph = 0;
    // Holds a set opened for this rule until the rule takes it over; if a later step raises, the
    // set is closed on the way out.
    uset_ptr own;
    USet *set = nullptr;
    int lazy = 0;
    if (opts && zep_bas_stricmp(words[0], "_dehyphenation") == 0) {
        dehyph = 1;
    } else if (opts && zep_bas_stricmp(words[0], "_zeppua") == 0) {
        set = zep_icu_builtin_set(opts, zep_icu_pua);
    } else if (opts) {
        // a built-in expression's set is made when a text first needs it
        lazy = opts->shared ? shared_index(words[0]) + 1 : 0;
        if (lazy) {
            log_expression(core, opts->scratch, words[0]);
        } else {
            own.reset(zep_create_unicodeset_core(core, opts->scratch, words[0]));
            set = own.get();
        }
    } else {
        // Font rules have no options record and therefore no shared sets: each one opens its set
        // at once, which zep_execute_foldings relies on because it reads rule.set directly.
        bas_bs_holder scratch(zep_bas_bs_new(core));
        own.reset(zep_create_unicodeset_core(core, scratch.get(), words[0]));
        set = own.get();
    }

    // The action is either a keyword code from keys or the code point of a single character, as
    // with U+0020 in the blank rule. The result -1 marks a word that is neither.
    int action = zep_bas_string2unicode(core, words[1], 0, nullptr, keys);
    if (action == -1) {
        const char *why = zep_bas_errprintf(core, "%s", zep_bas_get_errmsg(core));
        zep_bas_raise(core, BAS_E_OPTION_BAD_UNICODE, "fold", why);
    }
    // Needs opts->replacement in its final state, which is why unknownchar is read before fold.
    if (opts && (action == zep_fold_unknownchar || is_control_replacement(action)))
        action = unknown_action(opts->replacement);
    // Also covers font rules, and items that name U+FFFE directly as their target.
    if (action == ZEP_UNKNOWNCHAR_PRESERVE) action = zep_fold_preserve;

    int shift = 0;
    // A shift without a third word keeps the amount 0 and is not checked. With any other action a
    // third word is accepted but has no effect.
    if (action == zep_fold_shift && count == 3) {
        if (!zep_bas_str2integer(words[2], 0, &shift)) zep_bas_raise(core, BAS_E_OPT_BAD_INTEGER, "fold", words[2]);
        // The range check has to walk the real set, so a pending built-in set is made now.
        // Clearing lazy records that it is already there.
        if (lazy) {
            set = shared_set(core, opts, words[0]);
            lazy = 0;
        }
        if (set) zep_check_unicodeset_core(core, set, unassigned, shift);
    }
    // The rule is filled in only after every step that can raise. owns_set must be read before
    // own.release(), which empties the holder; shared sets and the _dehyphenation rule, which has
    // no set, get 0.
    rule->set = set;
    rule->lazy = lazy;
    rule->owns_set = own ? 1 : 0;
    own.release();
    rule->action = action;
    rule->shift = shift;
    return dehyph;
}

// Only sets opened for a rule of its own are closed; those taken from the handle stay. count must
// cover just completed or zeroed entries.
void close_rules(zep_fold_rule *rules, int count) {
    for (int i = 0; i < count; ++i)
        if (rules[i].owns_set && rules[i].set) uset_close(rules[i].set);
}

void set_decomposition(bas_core *core, zep_icu_options *opts, int type, const char *value) {
    // The field is cleared right after closing, since opening the new set below may raise and
    // cleanup would otherwise close the old one a second time.
    if (opts->decomp_sets[type]) {
        close_own(opts, opts->decomp_sets[type]);
        opts->decomp_sets[type] = nullptr;
    }
    if (zep_bas_stricmp(value, "_none") == 0) {
        opts->decomp_flags &= ~(1u << type);
        return;
    }
    // With _all the flag is set while the set stays null, so null together with a set flag means
    // no restriction to certain characters. _none clears the flag as well.
    if (zep_bas_stricmp(value, "_all") != 0) {
        USet *set = shared_set(core, opts, value);
        if (set)
            log_expression(core, opts->scratch, value);
        else
            set = zep_create_unicodeset_core(core, opts->scratch, value);
        opts->decomp_sets[type] = set;
    }
    opts->decomp_flags |= 1u << type;
}

// Replaces all flags, so it has to run before individual suboptions are applied. The four types
// with a default set are then limited to those characters.
void default_decompositions(bas_core *core, zep_icu_options *opts) {
    opts->decomp_flags = ZEP_DECOMP_DEFAULT_FLAGS;
    set_decomposition(core, opts, 1, DEFAULT_CANONICAL);
    set_decomposition(core, opts, 2, DEFAULT_COMPAT);
    set_decomposition(core, opts, 14, DEFAULT_SUB);
    set_decomposition(core, opts, 15, DEFAULT_SUPER);
}

// Returns the first value of a string option, or null if there is no option list or the option was
// not given.
const char *string_option(bas_resopt *resopt, const char *name) {
    if (!resopt) return nullptr;
    void *values = nullptr;
    if (zep_bas_get_optvalues(name, resopt, nullptr, 0, &values) < 1 || !values) return nullptr;
    return static_cast<char **>(values)[0];
}

void parse_decompose(bas_core *core, zep_icu_options *opts, const char *value) {
    // The defaults apply without a decompose option only if no normalization was chosen. The
    // normalize field must therefore be decided before this is called.
    if (!value) {
        if (opts->normalize == zep_norm_none) default_decompositions(core, opts);
        return;
    }
    // Leaves the flags at the zeros of the fresh record, so no decomposition is active.
    if (zep_bas_stricmp(value, "none") == 0) return;
    if (zep_bas_stricmp(value, "default") == 0) {
        default_decompositions(core, opts);
        return;
    }
    // Suboptions change the defaults instead of replacing them: with no normalization, "sub=_none"
    // still leaves canonical, compat and super active. With a normalization form such as nfc, just
    // the named types are set.
    if (opts->normalize == zep_norm_none) default_decompositions(core, opts);
    bas_owner<bas_resopt, zep_bas_cleanup_optionlist> sub{core, zep_bas_parse_optionlist(core, value, zep_decompose_options, 1)};
    for (const bas_keyword *k = zep_decompostions_keylist; k->word; ++k) {
        const char *v = string_option(sub.get(), k->word);
        if (v) set_decomposition(core, opts, k->code, v);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

USet *zep_create_unicodeset_core(bas_core *core, bas_bs *scratch, const char *expression) {
    // The result is frozen and belongs to the caller, who has to close it. An error names the
    // expression as the user wrote it, not the translated pattern.
    translate_expression(scratch, expression);
    const char *pattern = zep_bas_bs_get_cptr(scratch);
    const size_t plen = zep_bas_bs_length(scratch);
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_text)) {
        zep_bas_logg(core, "\tUnicodeset: %s", expression);
        if (std::strcmp(pattern, expression) != 0) zep_bas_logg(core, " -> %s", pattern);
        zep_bas_logg(core, "\n");
    }
    return open_pattern(core, pattern, plen, expression);
}

USet *zep_create_unicodeset(ZEP *p, bas_bs *scratch, const char *expression) {
    return zep_create_unicodeset_core(p->core, scratch, expression);
}

void zep_check_unicodeset_core(bas_core *core, const USet *set, USet **unassigned, int shift) {
    // Made once and kept by the caller, so several shift rules share it. The caller closes it: the
    // options at cleanup, the font foldings at the end of parsing.
    if (!*unassigned) *unassigned = open_const(core, UNASSIGNED_SET);
    const USet *un = *unassigned;
    const int32_t nun = uset_getItemCount(un);
    // Both sets list their ranges in ascending order and the shift is the same for all, so targets
    // ascend too and k never has to go back. This makes the check a single merge pass over both
    // lists.
    int32_t k = 0;  // first unassigned range that may still meet a target
    const int32_t items = uset_getItemCount(set);
    // Wide arithmetic keeps the sum of a code point and an extreme shift from overflowing.
    const long long s = shift;
    for (int32_t i = 0; i < items; ++i) {
        UChar32 a = 0, b = 0;
        UErrorCode st = U_ZERO_ERROR;
        // strings of the set (length above 0) are no code points to shift
        if (uset_getItem(set, i, &a, &b, nullptr, 0, &st) != 0) continue;
        const long long lo = a + s, hi = b + s;
        long long bad = -1;
        bool found = false;
        // A target below zero is reported first: U+0041 shifted by -66 gives -1, shown as -x0001.
        if (lo < 0) {
            bad = lo;
            found = true;
        } else {
            // Only the part of the target range within Unicode is compared with the unassigned
            // ranges; what lies above is handled at the end.
            const long long cap = hi < 0x10FFFF ? hi : 0x10FFFF;
            long long first = 0x7FFFFFFFFFFFLL;
            if (lo <= cap) {
                // surrogates are assigned (Cs) but no scalar values
                if (lo <= 0xDFFF && cap >= 0xD800) first = lo > 0xD800 ? lo : 0xD800;
                while (k < nun) {
                    UChar32 ua = 0, ub = 0;
                    UErrorCode st2 = U_ZERO_ERROR;
                    uset_getItem(un, k, &ua, &ub, nullptr, 0, &st2);
                    if (ub < lo) {
                        ++k;
                        continue;
                    }
                    // The range is not skipped here even if it matches or lies above the target,
                    // since it may still meet the target of a later item.
                    if (ua <= cap) {
                        long long t = ua > lo ? ua : lo;
                        if (t < first) first = t;
                    }
                    break;
                }
            }
            if (first != 0x7FFFFFFFFFFFLL) {
                bad = first;
                found = true;
            } else if (hi > 0x10FFFF) {
                // Reached when nothing within Unicode was bad. U+10FFFF shifted by 1 has its whole
                // target above the limit and reports U+110000.
                bad = lo > 0x110000 ? lo : 0x110000;
                found = true;
            }
        }
        if (found)
            zep_bas_raise(core, ZEP_E_SHIFT_VALUE_LEADS, hex_signed(core, s, "x"), hex_signed(core, bad, "U+"));
    }
}

void zep_check_unicodeset(ZEP *p, const USet *set, USet **unassigned, int shift) {
    zep_check_unicodeset_core(p->core, set, unassigned, shift);
}

int zep_parse_fold_item(ZEP *p, zep_icu_options *opts, int index, const char *text) {
    bas_core *core = p->core;
    zep_bas_logg_cond(core, 3, bas_lc_text, "\tfolding[%d]: %s\n", index, text);
    // The rule is built in a local and stored only when complete, so a raise leaves the entry in
    // opts->rules untouched. The array must already have room for index.
    zep_fold_rule rule{};
    // the first dehyphenation rule decides, as the first matching rule does
    if (parse_rule(core, text, zep_folding_keylist, opts, &opts->unassigned, &rule) && opts->dehyph_index < 0)
        opts->dehyph_index = index;
    opts->rules[index] = rule;
    return 1;
}

void zep_parse_fold(ZEP *p, zep_icu_options *opts, const char *fold) {
    bas_core *core = p->core;
    stringlist_guard own{core}, defaults{core}, trailing{core};
    int nown = 0, dpos = -1;
    if (fold) {
        // The value is a list whose items may be enclosed in braces; a negative count means that
        // it could not be split.
        nown = zep_bas_split_stringlist(core, fold, nullptr, BAS_SPLIT_BRACES, own.out());
        if (nown < 0) zep_bas_raise(core, ZEP_E_INVALID_FOLD_EXPRESSION, fold);
        // As the first item, none leaves the record without any rules, not even the trailing one.
        if (nown > 0 && zep_bas_stricmp(own.get()[0], "none") == 0) return;
        for (int i = 0; i < nown; ++i)
            if (zep_bas_stricmp(own.get()[i], "default") == 0) {
                // The default rules take the place of this item: items before it win over them,
                // items after it yield. Only the first default counts; a second one goes to the
                // rule parser and is refused there as a single word.
                dpos = i;
                break;
            }
    }
    const bool use_defaults = !fold || dpos >= 0;
    int ndef = use_defaults ? zep_bas_split_stringlist(core, DEFAULT_RULES, nullptr, BAS_SPLIT_BRACES, defaults.out()) : 0;
    int ntrail = zep_bas_split_stringlist(core, TRAILING_RULE, nullptr, BAS_SPLIT_BRACES, trailing.out());
    // The item default itself is not a rule and is subtracted. Three own items with default in the
    // middle give 3 - 1 + 5 + 1 = 8 rules.
    const int total = nown - (dpos >= 0 ? 1 : 0) + ndef + ntrail;
    opts->rules = static_cast<zep_fold_rule *>(zep_bas_calloc_impl(
        core, zep_bas_size_mul(core, static_cast<size_t>(total), sizeof(zep_fold_rule), "zep_parse_fold"),
        "zep_parse_fold"));
    // Raised only after an item was parsed, so that cleanup after a raise sees just the finished
    // rules.
    opts->nrules = 0;
    auto add = [&](const char *item) {
        zep_parse_fold_item(p, opts, opts->nrules, item);
        ++opts->nrules;
    };
    const int before = dpos >= 0 ? dpos : nown;
    for (int i = 0; i < before; ++i) add(own.get()[i]);
    for (int i = 0; i < ndef; ++i) add(defaults.get()[i]);
    if (dpos >= 0)
        for (int i = dpos + 1; i < nown; ++i) add(own.get()[i]);
    for (int i = 0; i < ntrail; ++i) add(trailing.get()[i]);
}

zep_icu_options *zep_parse_icu_options(ZEP *p, bas_resopt *resopt) {
    bas_core *core = p->core;
    zep_icu_options *o = static_cast<zep_icu_options *>(zep_bas_calloc_impl(core, sizeof(zep_icu_options), "zep_parse_icu_options"));
    // Until the release at the end, a raise in any step frees the partly filled record. This works
    // because calloc leaves unset members null.
    bas_scope_exit g{[p, o] { zep_cleanup_icu_options(p, o); }};
    o->core = core;
    o->replacement = 0xFFFD;
    o->dehyph_index = -1;
    o->normalize = zep_norm_none;
    o->scratch = zep_bas_bs_new(core);
    o->result = zep_bas_us_new(core, nullptr, 0);
    // The first document of a handle creates the array, and later ones reuse it. It must be in
    // place before the fold rules are parsed, which look up built-in expressions there.
    if (!p->icu_sets)
        p->icu_sets = static_cast<zep_icu_shared_sets *>(
            zep_bas_calloc_impl(core, sizeof(zep_icu_shared_sets), "zep_parse_icu_options"));
    o->shared = p->icu_sets;
    // pua, glyph_replace and preremoved are made on first use (zep_icu_builtin_set)

    int unknown = 0;
    if (resopt && zep_bas_get_optvalues("unknownchar", resopt, &unknown, sizeof unknown, nullptr) > 0)
        o->replacement = unknown;

    // The order of these steps is fixed: unknownchar comes before fold, since rules take over the
    // replacement, and normalize before decompose, whose defaults depend on it.
    zep_parse_fold(p, o, string_option(resopt, "fold"));

    const char *norm = string_option(resopt, "normalize");
    if (norm) {
        int code = zep_bas_get_keycode_ci(norm, zep_normalize_keylist);
        if (code == BAS_KEY_NOTFOUND) zep_bas_raise(core, BAS_E_OPT_BAD_KEYWORD, "normalize", norm);
        o->normalize = code;
    }
    parse_decompose(core, o, string_option(resopt, "decompose"));
    g.release();
    return o;
}

// Each pattern chosen here must also be listed in SHARED_PATTERNS, otherwise shared_set answers
// null. The result is remembered in the options but still belongs to the handle.
USet *zep_icu_builtin_set(zep_icu_options *opts, zep_icu_builtin which) {
    // ICU builds [:Unassigned:] from its property data, a third of a small
    // document's start: a set is made when a text first asks for it
    USet **slot = which == zep_icu_pua ? &opts->pua : which == zep_icu_glyph_replace ? &opts->glyph_replace
                                                                                     : &opts->preremoved;
    if (!*slot) {
        const char *pattern = which == zep_icu_pua ? PUA_SET : which == zep_icu_glyph_replace ? GLYPH_REPLACE_SET
                                                                                           : PREREMOVED_SET;
        *slot = shared_set(opts->core, opts, pattern);
    }
    return *slot;
}

// Gives the set of a rule and makes a pending one first, which may raise. Other documents profit
// too, because the set is stored in the handle's array. Null remains for a rule without a set,
// such as _dehyphenation.
USet *zep_fold_rule_set(const zep_icu_options *opts, zep_fold_rule &rule) {
    if (!rule.set && rule.lazy > 0 && rule.lazy <= NSHARED && opts->shared) {
        USet *&slot = opts->shared->sets[rule.lazy - 1];
        if (!slot) slot = open_const(opts->core, SHARED_PATTERNS[rule.lazy - 1]);
        rule.set = slot;
        rule.lazy = 0;
    }
    return rule.set;
}

void zep_cleanup_icu_options(ZEP *p, zep_icu_options *opts) {
    if (!opts) return;
    // Without a handle the core stored in the record is used.
    bas_core *core = p ? p->core : opts->core;
    if (opts->rules) {
        close_rules(opts->rules, opts->nrules);
        zep_bas_free(core, opts->rules);
    }
    USet *sets[] = {opts->unassigned, opts->pua, opts->glyph_replace, opts->preremoved};
    // close_own reads opts->shared to spare the handle's sets, so the shared array must outlive
    // this call.
    for (USet *s : sets) close_own(opts, s);
    for (USet *s : opts->decomp_sets) close_own(opts, s);
    if (opts->scratch) zep_bas_bs_delete(opts->scratch);
    if (opts->result) zep_bas_us_delete(opts->result);
    zep_bas_free(core, opts->work.data);
    zep_bas_free(core, opts->fates);
    zep_bas_free(core, opts->cache);
    zep_bas_free(core, opts);
}

// To be called after the options of all documents are cleaned up: their rules and fields point to
// these sets and to the array itself. A second call does nothing.
void zep_release_icu_sets(ZEP *p) {
    zep_icu_shared_sets *sh = p->icu_sets;
    if (!sh) return;
    p->icu_sets = nullptr;
    for (USet *s : sh->sets)
        if (s) uset_close(s);
    zep_bas_free(p->core, sh);
}

// ---------------------------------------------------------------------------
// Font foldings

void zep_parse_font_foldings(ZEP *p, bas_resopt *ruleopts, bas_glfhint_data *rule) {
    bas_core *core = p->core;
    // Set to empty before anything can raise, so the rule never holds a half-built array.
    rule->foldings = nullptr;
    rule->foldingcount = 0;
    void *values = nullptr;
    int n = ruleopts ? zep_bas_get_optvalues("fold", ruleopts, nullptr, 0, &values) : 0;
    if (n < 1 || !values) return;
    char **texts = static_cast<char **>(values);
    if (zep_bas_stricmp(texts[0], "none") == 0) return;
    zep_fold_rule *rules = nullptr;
    int count = 0;
    USet *unassigned = nullptr;
    // Runs on success as well: the set of unassigned characters serves only the shift checks and
    // is always closed, while the rules are dropped only if they were not handed over.
    bas_scope_exit drop{[&]() noexcept {
        if (unassigned) uset_close(unassigned);
        if (rules) zep_cleanup_foldings(core, rules, count);
    }};
    rules = static_cast<zep_fold_rule *>(zep_bas_calloc_impl(
        core, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(zep_fold_rule), "zep_parse_font_foldings"),
        "zep_parse_font_foldings"));
    for (int i = 0; i < n; ++i) {
        // For example "[U+F000-U+F0FF] shift -61440" moves U+F041 to U+0041.
        parse_rule(core, texts[i], zep_font_folding_keylist, nullptr, &unassigned, &rules[i]);
        count = i + 1;
    }
    rule->foldings = rules;
    rule->foldingcount = count;
    // Disarms the guard: the array now belongs to rule->foldings and is released with
    // zep_cleanup_foldings.
    rules = nullptr;
}

// Works in place on UTF-16 text and updates the length, which may grow or shrink. The buffer must
// hold at least ZEP_FOLD_BUFFER_UNITS units even if the text is shorter, because output may be
// written up to that limit.
void zep_execute_foldings(bas_core *core, void *foldings, int count, uint16_t *buffer, int *length,
                          int replacement) {
    const int n = *length;
    if (n <= 0 || !buffer) {
        *length = 0;
        return;
    }
    const auto *rules = static_cast<const zep_fold_rule *>(foldings);
    // the input is read before anything is written back: a shift may turn
    // one unit into two
    UChar32 local[ZEP_FOLD_BUFFER_UNITS];
    core_mem heap{core};
    UChar32 *cps = local;
    if (n > ZEP_FOLD_BUFFER_UNITS) {
        heap.reset(zep_bas_malloc_impl(
            core, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(UChar32), "zep_execute_foldings"),
            "zep_execute_foldings"));
        cps = static_cast<UChar32 *>(heap.get());
    }
    int ncp = 0;
    for (int i = 0; i < n;) {
        UChar32 c = buffer[i++];
        // A valid pair is joined into one code point. A lone surrogate becomes the replacement,
        // which then passes through the rules like any other character.
        if (U16_IS_SURROGATE(static_cast<uint16_t>(c))) {
            if (U16_IS_SURROGATE_LEAD(c) && i < n && U16_IS_TRAIL(buffer[i]))
                c = U16_GET_SUPPLEMENTARY(c, buffer[i++]);
            else
                c = replacement;
        }
        for (int r = 0; r < count; ++r) {
            // The first rule whose set holds the character ends the search, whatever its action;
            // only shift changes the character.
            if (rules[r].set && uset_contains(rules[r].set, c)) {
                if (rules[r].action == zep_fold_shift) c += rules[r].shift;
                break;
            }
        }
        cps[ncp++] = c;
    }
    // A shift can double the units: U+0041 moved by 0x1D3BF becomes U+1D400, written as D835 DC00.
    // The limit is therefore the buffer size, not the old length.
    const int cap = n > ZEP_FOLD_BUFFER_UNITS ? n : ZEP_FOLD_BUFFER_UNITS;
    int w = 0;
    for (int i = 0; i < ncp; ++i) {
        UChar32 c = cps[i];
        // Drops characters shifted to or below zero or beyond Unicode, and also zeros of the
        // input. In the example of the shift by -61440, U+F000 disappears this way.
        if (c <= 0 || c > 0x10FFFF) continue;
        const int need = U16_LENGTH(c);
        // Text that no longer fits is cut off between characters, so a surrogate pair is never
        // split.
        if (w + need > cap) break;
        if (need == 1) {
            buffer[w++] = static_cast<uint16_t>(c);
        } else {
            buffer[w++] = U16_LEAD(c);
            buffer[w++] = U16_TRAIL(c);
        }
    }
    *length = w;
}

// count must be the one stored with the array, so that each set owned by a rule is closed before
// the memory goes.
void zep_cleanup_foldings(bas_core *core, void *foldings, int count) {
    if (!foldings) return;
    close_rules(static_cast<zep_fold_rule *>(foldings), count);
    zep_bas_free(core, foldings);
}
