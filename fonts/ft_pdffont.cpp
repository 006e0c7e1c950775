// The pdffont settings block and the glyph-mapping rules.
#include "fonts/fnt_pdffont.h"

#include <cstdint>
#include <cstring>

#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_vocab.h"
#include "fonts/fnt_cmap.h"

// Keeps the font settings block and an ordered stack of glyph-mapping rules.
// zep_fnt_create_glfhint turns one caller record into a rule and appends it; a rule refers to its
// CMap by an index into the stack's own CMap stack. zep_fnt_apply_glfhints later walks the rules
// from the newest to the oldest for one font and splits the outcome: encodings and flags go to the
// result, while mappings, foldings and the rule's CMap go to the font. The init function has to
// run first, since cleanup and rule matching test the pointers it sets to null.
const bas_ced fdescr_ced = {sizeof(fdescr), nullptr, nullptr, nullptr};

namespace {

// The rule array grows by this many slots at a time, so its capacity runs 0, 4, 8, 12.
constexpr int RULES_GROWTH = 4;

bool logg_font(bas_core *core, int level) { return zep_bas_logg_is_enabled(core, level, bas_lc_font); }

// An encoding of a rule; -7 when it is not known and strict is clear.
int rule_encoding(bas_core *core, const char *name, int strict) {
    int codepage = 0;
    return zep_bas_get_encoding(core, name, &codepage, strict ? BAS_ENC_RAISE : 0);
}

// A CMap load that failed: an error when strict, else none.
int checked_cmap(bas_core *core, int index, int strict) {
    // A strict caller gets the error the loader left behind. Otherwise a negative index is folded
    // to -1, because the rule code compares cmap_index with exactly -1.
    if (index < 0 && strict) zep_bas_rethrow(core);
    return index < 0 ? -1 : index;
}

// The part after the first '+' is tried before the whole name. So "ABCDEF+Arial" matches the
// pattern "Arial", and a pattern that spells out the prefix can still match through the second
// test.
bool name_matches(bas_core *core, const char *fontname, const char *pattern) {
    const char *plus = std::strchr(fontname, '+');
    if (plus && zep_bas_match_string(core, plus + 1, pattern)) return true;
    return zep_bas_match_string(core, fontname, pattern) != 0;
}

// Type1C is read as Type1 and CIDFontType0C as CIDFontType0.
bool type_matches(int ruletype, int fonttype) {
    // The match is one-way for the compact formats: a Type1 rule takes in a Type1C font, but a
    // Type1C rule does not take in a Type1 font.
    if (ruletype == fnt_anytype || ruletype == fonttype) return true;
    if (fonttype == fnt_Type1C) return ruletype == fnt_Type1;
    if (fonttype == fnt_CIDFontType0C) return ruletype == fnt_CIDFontType0;
    return false;
}

}  // namespace

// Overwrites the pointers without freeing what they held, so it is meant for a raw block or one
// already cleaned up.
void zep_fnt_init_pdffont(bas_core *core, fnt_pdffont *s) {
    s->core = core;
    s->name_counter = 0;
    s->cmap_counter = 0;
    s->cmapstack = nullptr;
    s->mode = 0;
    s->descripts = nullptr;
    s->rules = nullptr;
    s->default_encoding = bas_enc_invalid;
    s->fold_separator = 0xFFFD;
    s->fold = nullptr;
    s->fold_release = nullptr;
}

// Holds pairs of descriptor id and font id, which the font loader appends as it meets descriptors.
// While settings->descripts is null, no descriptor is shared between fonts.
bas_vtr *zep_fnt_new_pdffont_descripts(bas_core *core) {
    return zep_bas_vtr_new(core, &fdescr_ced, core, nullptr);
}

fnt_glfhintstack *zep_fnt_new_glfhintstack(bas_core *core) {
    auto *st = static_cast<fnt_glfhintstack *>(
        zep_bas_calloc_impl(core, sizeof(fnt_glfhintstack), "zep_fnt_new_glfhintstack"));
    // Must be set before the block below, since the deletion on failure reads the core from the
    // stack. The zeroed allocation likewise lets that deletion see null for a part not yet built.
    st->core = core;
    if (zep_bas_try_all(core, [&] {
            st->cmapstack = zep_fnt_new_cmapstack(core);
            st->gliststack = zep_bas_new_gliststack(core);
        })) {
        zep_fnt_delete_glfhintstack(st, nullptr);
        zep_bas_rethrow(core);
    }
    return st;
}

// Frees what one rule owns and nulls the pointers, so a second call does nothing more. The CMap is
// left alone because the rule holds just its index. With null settings the foldings stay
// untouched.
void fnt_cleanup_glfhint(bas_core *core, const fnt_pdffont *settings, fnt_glfhint *rule) noexcept {
    if (rule->pattern) zep_bas_free(core, rule->pattern);
    rule->pattern = nullptr;
    if (rule->mapping) zep_bas_delete_glyph_mapping(core, rule->mapping);
    rule->mapping = nullptr;
    if (settings && rule->folding_count > 0 && settings->fold_release) {
        settings->fold_release(core, rule->foldings, rule->folding_count);
        rule->foldings = nullptr;
        rule->folding_count = 0;
    }
}

// Takes null as nothing to do. The release callback comes from the caller, since the stack keeps
// no link to the settings block.
void zep_fnt_delete_glfhintstack(fnt_glfhintstack *st, fnt_fold_release_proc release) noexcept {
    if (!st) return;
    bas_core *core = st->core;
    zep_bas_delete_gliststack(st->gliststack);
    zep_fnt_delete_cmapstack(st->cmapstack);
    // Runs to count and not to capacity: slots past count come from realloc and were not filled
    // in.
    for (int32_t i = 0; i < st->count; ++i) {
        fnt_glfhint &r = st->rules[i];
        if (r.pattern) zep_bas_free(core, r.pattern);
        if (r.mapping) zep_bas_delete_glyph_mapping(core, r.mapping);
        if (r.folding_count > 0 && release) release(core, r.foldings, r.folding_count);
    }
    if (st->rules) zep_bas_free(core, st->rules);
    zep_bas_free(core, st);
}

// Bit 0 of how chooses between two separate jobs. With it clear, just the CMap stack goes, even
// for how = 2. With it set, descriptors and rules go and the CMap stack stays, so a full teardown
// takes two calls. A value of 3 also drops the glyph table and encoding stack held by the core.
void zep_fnt_cleanup_pdffont(fnt_pdffont *s, int how) noexcept {
    if (!(how & 1)) {
        zep_fnt_delete_cmapstack(s->cmapstack);
        s->cmapstack = nullptr;
        return;
    }
    s->name_counter = 0;
    if (s->descripts) zep_bas_vtr_delete(s->descripts);
    s->descripts = nullptr;
    zep_fnt_delete_glfhintstack(s->rules, s->fold_release);
    s->rules = nullptr;
    if (how & 2) {
        zep_bas_delete_pglyphtab(s->core);
        zep_bas_release_encodingstack(s->core);
    }
}

// Builds the rule in a local record and enters it in the array near the end, returning its index.
// With strict set, an unknown encoding or an unreadable CMap is an error; otherwise that part of
// the rule stays unset.
int zep_fnt_create_glfhint(fnt_glfhintstack *st, const char *default_encoding,
                           const bas_glfhint_data *rec, int strict) {
    bas_core *core = st->core;
    fnt_glfhint r{};
    r.fonttype = fnt_anytype;
    r.replace_encoding = bas_enc_invalid;
    r.forced_encoding = bas_enc_invalid;
    r.tt_symbol_encoding = bas_enc_invalid;
    // Zero would be a valid CMap index, so "none" has to be written out after the zero fill.
    r.cmap_index = -1;
    r.ignore_tounicode = rec->ignoretounicodecmap;
    r.ignore_actualtext = rec->ignoreactualtext;
    r.remove = rec->remove;
    r.foldings = rec->foldings;
    r.folding_count = rec->foldingcount;
    // Null becomes "*", but an empty name is stored as it is: matching gives an empty pattern a
    // meaning of its own.
    const char *pattern = rec->fontname ? rec->fontname : "*";
    r.pattern = zep_bas_strdup(core, pattern);
    int index = -1;
    const bool failed = zep_bas_try_all(core, [&] {
        const char *type = rec->fonttype ? rec->fonttype : "*";
        if (logg_font(core, 1))
            zep_bas_logg(core, "\n\tGlyph mapping for font \"%s\" will be created\n\tFont type: \"%s\"\n",
                         pattern, type);
        if (std::strcmp(type, "*") != 0) r.fonttype = zep_fnt_get_pdf_fonttype_code(type);
        if ((rec->glyphlist && *rec->glyphlist) || (rec->encoding && *rec->encoding))
            r.mapping = zep_bas_new_glyph_mapping(core, st->gliststack, rec, strict);
        const char *forced = rec->forcedencoding;
        // "Custom", in upper or lower case, stands for the font's built-in encoding and is not
        // looked up by name. This is the encoding to be replaced; the one that takes its place is
        // read below.
        if (rec->forceencoding && *rec->forceencoding) {
            r.replace_encoding = zep_bas_stricmp(rec->forceencoding, "Custom") == 0
                                     ? bas_enc_builtin
                                     : rule_encoding(core, rec->forceencoding, strict);
            if (logg_font(core, 1))
                zep_bas_logg(core, "\tReplace encoding \"%s\" by \"%s\"\n", rec->forceencoding,
                             forced ? forced : "");
        }
        if (forced && *forced) {
            r.forced_encoding = rule_encoding(core, forced, strict);
            if (!(rec->forceencoding && *rec->forceencoding) && logg_font(core, 1))
                zep_bas_logg(core, "\tForce encoding \"%s\"\n", forced);
        }
        const char *tts = rec->forcettsymbolencoding;
        if (tts && *tts && zep_bas_stricmp(tts, "none") != 0) {
            // With "auto" the encoding comes from default_encoding. If that is missing, empty or
            // "none", tt_symbol_encoding stays invalid and just auto_flag is set.
            if (zep_bas_stricmp(tts, "auto") == 0) {
                r.auto_flag = 1;
                // the document's encodinghint; "none" gives none
                if (default_encoding && *default_encoding &&
                    zep_bas_stricmp(default_encoding, "none") != 0)
                    r.tt_symbol_encoding = rule_encoding(core, default_encoding, strict);
                if (logg_font(core, 1)) zep_bas_logg(core, "\tSearch for encoding for TrueType symbol fonts\n");
            } else {
                r.tt_symbol_encoding = rule_encoding(core, tts, strict);
                if (logg_font(core, 1))
                    zep_bas_logg(core, "\tForce encoding \"%s\" for TrueType symbol fonts\n", tts);
            }
        }
        if (r.ignore_actualtext && logg_font(core, 1)) zep_bas_logg(core, "\tActualText will be ignored\n");
        // A named CMap wins over a code list: the list is looked at only when tounicodecmap is
        // missing or empty.
        if (rec->tounicodecmap && *rec->tounicodecmap)
            r.cmap_index = checked_cmap(core, zep_fnt_load_cmap(st->cmapstack, rec->tounicodecmap, 2), strict);
        else if (rec->codelist && *rec->codelist)
            r.cmap_index = checked_cmap(
                core, zep_fnt_load_tounicode_codelist(st->cmapstack, rec->codelist, strict), strict);
        if (r.cmap_index != -1) zep_fnt_logg_tucmap(core, zep_fnt_get_cmap(st->cmapstack, r.cmap_index));
        if (r.folding_count > 0 && logg_font(core, 1))
            zep_bas_logg(core, "\t%d foldings registered\n", r.folding_count);
        // A fifth rule finds count 4 equal to capacity 4 and grows the array to 8 slots. The
        // assertion keeps the addition within int32_t, and the capacity is raised after the new
        // block is in place.
        if (st->count == st->capacity) {
            ZEP_BAS_ASSERT(core, st->capacity <= INT32_MAX - RULES_GROWTH);
            const int32_t cap = st->capacity + RULES_GROWTH;
            const size_t bytes = zep_bas_size_mul(core, static_cast<size_t>(cap), sizeof(fnt_glfhint),
                                                  "zep_fnt_create_glfhint");
            st->rules = static_cast<fnt_glfhint *>(
                zep_bas_realloc_impl(core, st->rules, bytes, "zep_fnt_create_glfhint"));
            st->capacity = cap;
        }
        index = st->count;
        // A plain struct copy: pattern, mapping and foldings now belong to the array slot and are
        // freed with the stack.
        st->rules[index] = r;
        st->count = index + 1;
        if (logg_font(core, 1)) zep_bas_logg(core, "\tGlyph mapping %d created\n", index);
    });
    if (failed) {
        // the foldings stay with the caller's record
        r.folding_count = 0;
        fnt_cleanup_glfhint(core, nullptr, &r);
        zep_bas_rethrow(core);
    }
    return index;
}

// Later rules are visited first. Encodings and foldings are overwritten by each match, so the last
// rule visited decides them; the CMap comes from the first match that has one; the ignore flags
// add up. With rule 0 "*" and rule 1 "Arial*", Arial meets rule 1 and then rule 0, unless rule 1
// stops the walk.
void zep_fnt_apply_glfhints(const fnt_pdffont *s, fnt_font *font, fnt_glfhint_result *res) {
    res->matched = 0;
    res->remove = 0;
    res->replace_encoding = bas_enc_invalid;
    res->forced_encoding = bas_enc_invalid;
    res->tt_symbol_encoding = bas_enc_invalid;
    res->ignore_tounicode = (s->mode & FNT_PM_IGNORE_TOUNICODE) ? 1 : 0;
    res->cmap_index = -1;
    // The result already holds its defaults here, so a caller can use it even when no rule is
    // looked at.
    if ((s->mode & FNT_PM_OPATH) || !s->rules) return;
    bas_core *core = s->core;
    const fnt_glfhintstack *st = s->rules;
    const char *fontname = font->fontname ? font->fontname.get() : "";
    const bool logg = logg_font(core, 1);
    if (logg) zep_bas_logg(core, "\tfontname=\"%s\" matches besides \"*\":\n", fontname);
    bas_glyph_mapping *mappings[FNT_MAX_GLFHINTS];
    int nmappings = 0;
    void *foldings = nullptr;
    int folding_count = 0;
    bool stopped = false;
    bool name_match = true;  // an empty pattern takes the result before it
    for (int32_t i = st->count - 1; i >= 0 && !stopped; --i) {
        const fnt_glfhint &r = st->rules[i];
        // The walk goes down, so an empty pattern at index 2 reuses the outcome for the nearest
        // higher rule that has a pattern.
        if (r.pattern && *r.pattern) {
            name_match = name_matches(core, fontname, r.pattern);
            if (name_match && logg && std::strcmp(r.pattern, "*") != 0)
                zep_bas_logg(core, "\t\tname pattern \"%s\"\n", r.pattern);
        }
        if (!name_match || !type_matches(r.fonttype, font->fonttype)) continue;
        if (logg)
            zep_bas_logg(core, "\t\tglyph mapping %d with fonttype=%s\n", i,
                         r.fonttype == fnt_anytype ? "*" : zep_fnt_get_pdf_fonttype_name(r.fonttype));
        res->matched = 1;
        res->replace_encoding = r.replace_encoding;
        res->forced_encoding = r.forced_encoding;
        res->tt_symbol_encoding = r.tt_symbol_encoding;
        foldings = r.foldings;
        folding_count = r.folding_count;
        if (r.ignore_tounicode) res->ignore_tounicode = 1;
        if (r.ignore_actualtext) font->ignore_actualtext = 1;
        // Removal and a forced encoding both end the walk. The stopping rule's own CMap and
        // mapping are not used, though a CMap taken from a rule visited earlier stays in place.
        if (r.remove) {
            if (logg) zep_bas_logg(core, "\t\t\tall text will be removed\n");
            res->remove = 1;
            stopped = true;
        } else if (r.forced_encoding != bas_enc_invalid) {
            if (logg) {
                zep_bas_logg(core, "\t\t\tdestination encoding: %s",
                             zep_bas_get_user_encoding(core, r.forced_encoding, 0));
                if (r.replace_encoding != bas_enc_invalid)
                    zep_bas_logg(core, ", instead of encoding: %s",
                                 zep_bas_get_user_encoding(core, r.replace_encoding, 0));
                zep_bas_logg(core, "\n");
            }
            stopped = true;
        } else {
            if (r.cmap_index != -1) {
                if (res->cmap_index == -1) {
                    res->cmap_index = r.cmap_index;
                    font->rule_cmap = zep_fnt_get_cmap(st->cmapstack, r.cmap_index);
                    if (logg) zep_bas_logg(core, "\t\t\tcodelist: %d\n", r.cmap_index);
                } else if (logg) {
                    zep_bas_logg(core, "\t\t\tcodelist %d ignored, already defined\n", r.cmap_index);
                }
            }
            // Mappings beyond FNT_MAX_GLFHINTS are dropped, which keeps both the local array and
            // the font's within bounds.
            if (r.mapping && nmappings < FNT_MAX_GLFHINTS) {
                if (logg) zep_bas_logg(core, "\t\t\tglyph name mapping %d\n", i);
                mappings[nmappings++] = r.mapping;
            }
        }
    }
    // Without a match the font keeps its foldings and status bits as they were.
    if (!res->matched) return;
    if (stopped) {
        nmappings = 0;  // a stop drops what was collected
    } else if (nmappings > 0) {
        // The order of the walk is kept, so slot 0 holds the mapping of the newest matching rule.
        for (int k = 0; k < nmappings; ++k) font->glfhints[k] = mappings[k];
        font->glfhint_count = nmappings;
        // Once name mappings apply, the encoding to be replaced has no further use and is cleared.
        res->replace_encoding = bas_enc_invalid;
    }
    // These are borrowed from the last rule that matched, and become null and 0 if that rule has
    // none. The rule stack still owns them.
    font->foldings = foldings;
    font->folding_count = folding_count;
    font->status2 |= FNT_S2_RULE_MATCHED;
}
