// Post-processing of extracted text with a document's Unicode options, and
// the character services of the word finder (dehyphenation, accents).
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include "core/bas_logg.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "engine/zep_unicode.h"

namespace {

// Makes room for need units in buf.
uint16_t *reserve(bas_core *core, zep_u16buf &buf, size_t need) {
    // The buffer only grows. A request below 64 units takes 64, and a larger one takes exactly
    // what is asked. Growing can move the data, so pointers into buf.data from before a call must
    // not be used after it.
    if (need > buf.capacity) {
        size_t cap = need < 64 ? 64 : need;
        buf.data = static_cast<uint16_t *>(zep_bas_realloc_impl(
            core, buf.data, zep_bas_size_mul(core, cap, sizeof(uint16_t), "zep_postprocess_text"),
            "zep_postprocess_text"));
        buf.capacity = cap;
    }
    return buf.data;
}

inline void put_cp(bas_us *out, UChar32 c) {
    // A code point above U+FFFF becomes a surrogate pair: U+1D400 is written as D835 DC00.
    if (c <= 0xFFFF) {
        zep_bas_us_putc(out, c);
    } else {
        zep_bas_us_putc(out, U16_LEAD(c));
        zep_bas_us_putc(out, U16_TRAIL(c));
    }
}

const UNormalizer2 *normalizer(int form, UErrorCode *st) {
    // ICU reaches the decomposed forms through the data of the composed ones: "nfc" opened with
    // UNORM2_DECOMPOSE is NFD, "nfkc" is NFKD. The default also takes any value not listed, so
    // zep_norm_none has to be ruled out by the caller.
    switch (form) {
    case zep_norm_nfd: return unorm2_getInstance(nullptr, "nfc", UNORM2_DECOMPOSE, st);
    case zep_norm_nfkd: return unorm2_getInstance(nullptr, "nfkc", UNORM2_DECOMPOSE, st);
    case zep_norm_nfc: return unorm2_getInstance(nullptr, "nfc", UNORM2_COMPOSE, st);
    default: return unorm2_getInstance(nullptr, "nfkc", UNORM2_COMPOSE, st);
    }
}

// Normalizes src into buf, growing it as ICU asks; the length or -1.
int32_t normalize_into(bas_core *core, const UNormalizer2 *norm, const UChar *src, int32_t n,
                       zep_u16buf &buf, size_t first_guess, UErrorCode *st) {
    reserve(core, buf, first_guess);
    // ICU counts in int32_t, so a larger capacity is reported as the highest value it can take.
    int32_t cap = buf.capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(buf.capacity);
    int32_t r = unorm2_normalize(norm, src, n, reinterpret_cast<UChar *>(buf.data), cap, st);
    // On overflow ICU still returns the length it needs. The status has to be reset before the
    // second try, because an ICU call that is entered with a failure status does nothing.
    if (*st == U_BUFFER_OVERFLOW_ERROR) {
        *st = U_ZERO_ERROR;
        // One unit more than the result leaves room for ICU's terminating zero.
        reserve(core, buf, static_cast<size_t>(r) + 1);
        cap = buf.capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(buf.capacity);
        r = unorm2_normalize(norm, src, n, reinterpret_cast<UChar *>(buf.data), cap, st);
    }
    // U_FAILURE is false for ICU's warnings, so a result that merely lacks its terminator still
    // counts.
    return U_FAILURE(*st) ? -1 : r;
}

// Compatibility decomposition of one code point; false when ICU fails.
bool decompose(bas_core *core, zep_icu_options *opts, UChar32 c, bas_us *out) {
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&st);
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    // The guess of 32 units ends up as at least 64 in reserve. The shared opts->work holds the
    // result, so whatever an earlier call left there is lost.
    int32_t r = U_SUCCESS(st) ? normalize_into(core, nfkd, src, n, opts->work, 32, &st) : -1;
    if (r < 0) {
        zep_bas_warn(core, ZEP_E_NORMALIZATION_TEXT_FAILED, u_errorName(st));
        return false;
    }
    // Nothing reaches out before this point: after a failure the caller can still put the
    // undecomposed character itself.
    zep_bas_us_write(out, opts->work.data, static_cast<size_t>(r));
    return true;
}

void logg_units(bas_core *core, const char *label, const uint16_t *text, size_t n) {
    zep_bas_logg_hexdump(core, label, "\t", text, n * sizeof(uint16_t));
}

}  // namespace

// Results of BMP code points that the options change, cached so that
// ligatures and replaced characters skip the rules and ICU next time.
struct zep_pp_cache_entry {
    // Any value could be a key, so used, not key, tells a free slot from a filled one; zeroed
    // memory is an empty cache.
    uint16_t key;
    uint8_t used;
    uint8_t len;
    // A result longer than six units does not fit, is not cached and is worked out again each
    // time.
    uint16_t units[6];
};

namespace {

// What the options do to a BMP code point, cached per options record.
enum cp_fate : unsigned { fate_unknown = 0, fate_keep = 1, fate_drop = 2, fate_work = 3 };

// Four fates share a byte, two bits each. For U+0041 the byte is 0x41 >> 2 = 0x10 and the shift
// (0x41 & 3) * 2 = 2. As fate_unknown is 0, a zeroed table starts with nothing known.
inline unsigned fate_of(const uint8_t *fates, uint16_t u) { return (fates[u >> 2] >> ((u & 3) * 2)) & 3u; }

// The fold rules applied to c: the first rule whose set holds it decides.
inline UChar32 fold_cp(const zep_icu_options *opts, UChar32 c) {
    for (int r = 0; r < opts->nrules; ++r) {
        zep_fold_rule &rule = opts->rules[r];
        const USet *set = zep_fold_rule_set(opts, rule);
        // A rule without a set is passed over, as is one whose set lacks c.
        if (!set || !uset_contains(set, c)) continue;
        // The shifted value is not checked here. Callers drop a result of 0 or less, just as they
        // do for a removed character.
        if (rule.action == zep_fold_shift) return c + rule.shift;
        if (rule.action != zep_fold_preserve) return rule.action;  // remove is 0
        // Preserve ends the search as well: it shields c from the rules that follow.
        return c;
    }
    return c;
}

inline bool decomposes(const zep_icu_options *opts, UChar32 c) {
    // No character below U+00A0 has a decomposition, so ASCII never costs a property lookup.
    if (!opts->decomp_flags || c < 0xA0) return false;
    const int t = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    // Each decomposition type has one bit in decomp_flags, and a set may narrow it further. U+FB01
    // has type U_DT_COMPAT, which is 2, so bit 2 must be on and decomp_sets[2] must be null or
    // hold U+FB01.
    return t > 0 && t < ZEP_DECOMP_TYPES && (opts->decomp_flags >> t & 1u) &&
           (!opts->decomp_sets[t] || uset_contains(opts->decomp_sets[t], c));
}

// CACHE_SLOTS has to stay a power of two, because cache_find wraps its index with CACHE_SLOTS - 1
// as a mask.
enum { CACHE_SLOTS = 512, CACHE_PROBES = 8 };

// The entry for u, or null with *slot the free slot to fill (null when full).
zep_pp_cache_entry *cache_find(zep_pp_cache_entry *cache, uint16_t u, zep_pp_cache_entry **slot) {
    *slot = nullptr;
    // A multiplicative hash spreads neighbouring characters: 1 goes to slot 316 and 2 to slot 120.
    // The largest product, 65535 * 40503, still fits 32 bits.
    unsigned h = (static_cast<unsigned>(u) * 40503u >> 7) & (CACHE_SLOTS - 1);
    for (int k = 0; k < CACHE_PROBES; ++k) {
        zep_pp_cache_entry *e = &cache[(h + static_cast<unsigned>(k)) & (CACHE_SLOTS - 1)];
        // Entries are not removed one by one, so the first free slot proves that u is absent: it
        // would have been stored there or earlier.
        if (!e->used) {
            *slot = e;
            return nullptr;
        }
        if (e->key == u) return e;
    }
    // Eight slots taken by other keys: *slot stays null, and the caller works u out without
    // storing it.
    return nullptr;
}

unsigned classify(const zep_icu_options *opts, uint16_t u) {
    // U+0000, surrogates and the separator marks are replaced before any
    // rule applies: they always take the full path
    if (u == 0 || U16_IS_SURROGATE(u) || (u >= 0xFDD0 && u <= 0xFDD4)) return fate_work;
    // This has to reach the same verdict as the full path, since a kept character is copied and a
    // dropped one skipped without asking the rules again. The fate is stored, so it holds only as
    // long as the rules and decomposition settings do.
    const UChar32 c = fold_cp(opts, u);
    if (c <= 0) return fate_drop;
    if (c != u || decomposes(opts, c)) return fate_work;
    return fate_keep;
}

}  // namespace

bas_us *zep_postprocess_units(bas_core *core, zep_icu_options *opts, const uint16_t *separators,
                              const uint16_t *text, size_t n) {
    // The result is the string owned by opts, and the next call overwrites it. text must not point
    // into it, because it is emptied before text is read; zep_postprocess_text makes a copy in
    // that case.
    bas_us *out = opts->result;
    zep_bas_us_shorten(out, 0);
    if (n == 0) return out;
    const bool logg = zep_bas_logg_is_enabled(core, 5, bas_lc_text);
    if (logg) logg_units(core, "\n\tpostprocessing input", text, n);
    // The tables are made on first use: 0x10000 / 4 = 16384 bytes hold a two-bit fate for each BMP
    // code unit.
    if (!opts->fates) {
        opts->fates = static_cast<uint8_t *>(zep_bas_calloc_impl(core, 0x10000 / 4, "zep_postprocess_text"));
        opts->cache = static_cast<zep_pp_cache_entry *>(
            zep_bas_calloc_impl(core, sizeof(zep_pp_cache_entry) * CACHE_SLOTS, "zep_postprocess_text"));
    }
    uint8_t *fates = opts->fates;
    zep_pp_cache_entry *cache = opts->cache;
    // ascii_kept is 0 until this has run, then 1 when all of U+0020..U+007E is kept, or 2 when a
    // rule touches at least one of them.
    if (!opts->ascii_kept) {
        bool all = true;
        for (uint16_t u = 0x20; u < 0x7F; ++u) {
            unsigned f = fate_of(fates, u);
            if (f == fate_unknown) {
                f = classify(opts, u);
                fates[u >> 2] = static_cast<uint8_t>(fates[u >> 2] | f << ((u & 3) * 2));
            }
            all = all && f == fate_keep;
        }
        opts->ascii_kept = all ? 1 : 2;
    }
    const bool ascii_kept = opts->ascii_kept == 1;

    for (size_t i = 0; i < n;) {
        // runs that the options leave alone are copied whole; printable
        // ASCII, when kept, by a compare a unit, with the separator marks
        // between words and lines in the same pass
        size_t run = i;
        if (ascii_kept) {
            // The two spare units are for CR LF: the buffer is flushed at 256, so at is at most
            // 255 when a unit comes in, and a line break takes it to 257.
            uint16_t buf[256 + 2];
            size_t at = 0;
            for (; run < n; ++run) {
                const unsigned u = text[run];
                // The unsigned subtraction makes one compare of two: 0x20..0x7E give 0..0x5E,
                // while a unit below 0x20 wraps to a huge number and fails.
                if (u - 0x20u < 0x5Fu) {
                    buf[at++] = static_cast<uint16_t>(u);
                } else if (separators && u - 0xFDD0u < 5u) {
                    // as the full path below puts a mark: no rule applies
                    const uint16_t v = separators[u - 0xFDD0u];
                    // A separator of 0xFFFF stands for CR LF and 0 for no output at all;
                    // ZEP_UNKNOWNCHAR_PRESERVE comes out as U+FFFD.
                    if (v == 0xFFFF) {
                        buf[at++] = 0x0D;
                        buf[at++] = 0x0A;
                    } else if (v != 0) {
                        buf[at++] = v == ZEP_UNKNOWNCHAR_PRESERVE ? 0xFFFD : v;
                    }
                } else {
                    break;
                }
                if (at >= 256) {
                    zep_bas_us_write(out, buf, at);
                    at = 0;
                }
            }
            zep_bas_us_write(out, buf, at);
            // Progress is measured in input, not output, since marks with an empty separator are
            // consumed without a trace. When the first unit already stopped the pass, run still
            // equals i and the fates below decide.
            if (run > i) {
                i = run;
                continue;
            }
        }
        unsigned fate = fate_unknown;
        while (run < n) {
            const uint16_t u = text[run];
            fate = fate_of(fates, u);
            if (fate == fate_unknown) {
                fate = classify(opts, u);
                fates[u >> 2] = static_cast<uint8_t>(fates[u >> 2] | fate << ((u & 3) * 2));
            }
            // The loop leaves with the fate of the unit at run. Surrogates have fate_work, so a
            // kept run never cuts a pair in two.
            if (fate != fate_keep) break;
            ++run;
        }
        // Copying starts the round again, so below this block run equals i and fate belongs to
        // text[i].
        if (run > i) {
            zep_bas_us_write(out, text + i, run - i);
            i = run;
            continue;
        }
        if (fate == fate_drop) {
            ++i;
            continue;
        }
        const uint16_t u = text[i];
        // The same units that classify sends to the full path are excluded here. What remains is
        // one BMP character whose result depends on the options alone, which is what makes it
        // cacheable.
        if (u != 0 && !U16_IS_SURROGATE(u) && (u < 0xFDD0 || u > 0xFDD4)) {
            zep_pp_cache_entry *slot = nullptr;
            if (const zep_pp_cache_entry *e = cache_find(cache, u, &slot)) {
                zep_bas_us_write(out, e->units, e->len);
                ++i;
                continue;
            }
            // The length before the character is noted, so that what it produced can be read back
            // from out, whichever branch wrote it.
            const size_t before = zep_bas_us_length(out);
            bool cacheable = true;
            UChar32 c = fold_cp(opts, u);
            if (c > 0) {
                if (decomposes(opts, c)) {
                    if (!decompose(core, opts, c, out)) {
                        cacheable = false;  // a warning each time, as for the first
                        // When ICU fails, the folded character goes out undecomposed instead of
                        // being lost.
                        put_cp(out, c);
                    }
                } else {
                    put_cp(out, c);
                }
            }
            const size_t made = zep_bas_us_length(out) - before;
            // Stored only with a free slot at hand, no ICU failure and at most six units, the size
            // of the entry.
            if (slot && cacheable && made <= 6) {
                slot->key = u;
                slot->used = 1;
                slot->len = static_cast<uint8_t>(made);
                for (size_t k = 0; k < made; ++k) slot->units[k] = zep_bas_us_get_cptr(out)[before + k];
            }
            ++i;
            continue;
        }
        UChar32 c = text[i++];
        if (U16_IS_SURROGATE(static_cast<uint16_t>(c))) {
            // A lead counts only with a trail right behind it: D835 DC00 is read as U+1D400, while
            // a lead at the end of the text is a lone one.
            if (U16_IS_SURROGATE_LEAD(c) && i < n && U16_IS_TRAIL(text[i])) {
                c = U16_GET_SUPPLEMENTARY(c, text[i++]);
            } else {
                // nothing to keep of a lone surrogate
                c = opts->replacement == ZEP_UNKNOWNCHAR_PRESERVE ? 0xFFFD : opts->replacement;
            }
        }
        // This drops U+0000 and also a lone surrogate whose replacement is 0.
        if (c == 0) continue;
        // Without a separator table the marks are not special and go through the fold rules as
        // ordinary characters.
        if (separators && c >= 0xFDD0 && c <= 0xFDD4) {
            const uint16_t v = separators[c - 0xFDD0];
            if (v == 0) continue;
            if (v == 0xFFFF) {
                zep_bas_us_putc(out, 0x0D);
                zep_bas_us_putc(out, 0x0A);
            } else {
                zep_bas_us_putc(out, v == ZEP_UNKNOWNCHAR_PRESERVE ? 0xFFFD : v);
            }
            continue;
        }
        c = fold_cp(opts, c);
        if (c <= 0) continue;
        // A failed decomposition falls through to put_cp, so the character is kept as it was
        // folded.
        if (decomposes(opts, c) && decompose(core, opts, c, out)) continue;
        put_cp(out, c);
    }

    const size_t len = zep_bas_us_length(out);
    // Normalizing comes last and over the whole text, because composition joins neighbouring
    // characters: e followed by U+0301 becomes U+00E9 under NFC.
    if (opts->normalize != zep_norm_none && len > 0) {
        UErrorCode st = U_ZERO_ERROR;
        const UNormalizer2 *norm = normalizer(opts->normalize, &st);
        int32_t r = -1;
        if (U_SUCCESS(st)) {
            // The guess below is len * 2 + 2. At this limit it is 0x7FFFFFFE, the last even value
            // that an int32_t length can hold.
            if (len > 0x3FFFFFFE) {
                st = U_INDEX_OUTOFBOUNDS_ERROR;
            } else {
                const size_t guess = zep_bas_size_add(core, zep_bas_size_mul(core, len, 2, "zep_postprocess_text"), 2,
                                                      "zep_postprocess_text");
                r = normalize_into(core, norm, reinterpret_cast<const UChar *>(zep_bas_us_get_cptr(out)),
                                   static_cast<int32_t>(len), opts->work, guess, &st);
            }
        }
        // A failure costs only the normalization: out keeps the folded text and a warning is
        // given.
        if (r < 0) {
            zep_bas_warn(core, ZEP_E_NORMALIZATION_TEXT_FAILED, u_errorName(st));
        } else {
            // ICU has written to opts->work, a buffer apart from out, so emptying out does not
            // destroy the result.
            zep_bas_us_shorten(out, 0);
            zep_bas_us_write(out, opts->work.data, static_cast<size_t>(r));
        }
    }
    if (logg) logg_units(core, "\n\tpostprocessing result", zep_bas_us_get_cptr(out), zep_bas_us_length(out));
    return out;
}

bas_us *zep_postprocess_glyph_units(bas_core *, zep_icu_options *opts, const uint16_t *text, size_t n) {
    // Only replacement happens here: no fold rules, separators, decomposition or normalization.
    // The result lives in the same opts->result as that of zep_postprocess_units, so either call
    // overwrites the other's.
    bas_us *out = opts->result;
    zep_bas_us_shorten(out, 0);
    const int repl = opts->replacement;
    for (size_t i = 0; i < n;) {
        UChar32 c = text[i++];
        if (U16_IS_SURROGATE(static_cast<uint16_t>(c))) {
            if (U16_IS_SURROGATE_LEAD(c) && i < n && U16_IS_TRAIL(text[i]))
                c = U16_GET_SUPPLEMENTARY(c, text[i++]);
            else
                c = repl == ZEP_UNKNOWNCHAR_PRESERVE ? 0xFFFD : repl;
        } else if (uset_contains(zep_icu_builtin_set(opts, zep_icu_glyph_replace), c) && repl != ZEP_UNKNOWNCHAR_PRESERVE) {
            c = repl;
        }
        // A replacement of 0 removes the character, and U+0000 in the input vanishes too.
        if (c > 0) put_cp(out, c);
    }
    return out;
}

zep_icu_options *zep_get_icu_options(ZEP *p, int doc) {
    // The document number is checked before it is used as an index. The options can be null, which
    // the callers in this file take as nothing to do.
    zep_check_document(p, doc);
    return p->docs[doc]->icu;
}

namespace {

// Printable ASCII that the options keep and nothing normalizes, with no log
// of input and result to write: the text is its own result (a word's
// chunk, the usual case, is not copied).
bool kept_as_is(bas_core *core, const zep_icu_options *opts, const bas_us *text) {
    // ascii_kept is set by zep_postprocess_units, so the first text of a document takes the full
    // path even if it is plain ASCII.
    if (opts->ascii_kept != 1 || opts->normalize != zep_norm_none) return false;
    const uint16_t *u = zep_bas_detail::us_data(text);
    const size_t n = zep_bas_us_length(text);
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned>(u[i]) - 0x20u >= 0x5Fu) return false;
    return !zep_bas_logg_is_enabled(core, 5, bas_lc_text);
}

}  // namespace

bas_us *zep_postprocess_text(ZEP *p, int doc, bas_us *text) {
    zep_icu_options *opts = zep_get_icu_options(p, doc);
    // The caller gets either its own string back or opts->result, and must not take the two for
    // separate objects or keep the latter past the next call.
    if (!opts || zep_bas_us_length(text) == 0 || kept_as_is(p->core, opts, text)) return text;
    if (text == opts->result) {
        // the result of an earlier call as input: it is overwritten
        bas_us_holder copy(zep_bas_us_dup(text));
        return zep_postprocess_units(p->core, opts, p->docs[doc]->separators, zep_bas_us_get_cptr(copy.get()),
                                     zep_bas_us_length(copy.get()));
    }
    return zep_postprocess_units(p->core, opts, p->docs[doc]->separators, zep_bas_us_get_cptr(text),
                                 zep_bas_us_length(text));
}

bas_us *zep_postprocess_glyph(ZEP *p, int doc, bas_us *text) {
    zep_icu_options *opts = zep_get_icu_options(p, doc);
    if (!opts || zep_bas_us_length(text) == 0) return text;
    if (text == opts->result) {
        bas_us_holder copy(zep_bas_us_dup(text));
        return zep_postprocess_glyph_units(p->core, opts, zep_bas_us_get_cptr(copy.get()),
                                           zep_bas_us_length(copy.get()));
    }
    return zep_postprocess_glyph_units(p->core, opts, zep_bas_us_get_cptr(text), zep_bas_us_length(text));
}

int zep_unicode_is_unknown(ZEP *p, int doc, int c) {
    zep_icu_options *opts = zep_get_icu_options(p, doc);
    return opts && uset_contains(zep_icu_builtin_set(opts, zep_icu_pua), c) ? 1 : 0;
}

int zep_unicode_is_preremoved(ZEP *p, int doc, int c) {
    zep_icu_options *opts = zep_get_icu_options(p, doc);
    return opts && uset_contains(zep_icu_builtin_set(opts, zep_icu_preremoved), c) ? 1 : 0;
}

int zep_dehyphenation_char(const zep_icu_options *opts, int hyphen) {
    // A negative index means that there is no dehyphenation rule, and 0 means that no character
    // takes the hyphen's place.
    if (!opts || opts->dehyph_index < 0) return 0;
    const zep_fold_rule &rule = opts->rules[opts->dehyph_index];
    switch (rule.action) {
    case zep_fold_remove: return 0;
    case zep_fold_preserve: return hyphen;
    case zep_fold_shift: {
        // The sum is made in 64 bits so that no shift can overflow. With hyphen 0x2D and a shift
        // of 0x1FE3 the result is U+2010; surrogates and values outside 1..0x10FFFF give 0.
        const long long v = static_cast<long long>(hyphen) + rule.shift;
        return v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF) ? static_cast<int>(v) : 0;
    }
    // Any other action is itself the code point to put in place of the hyphen.
    default: return rule.action;
    }
}

int zep_postprocess_dehyphenation(ZEP *p, int doc, int hyphen) {
    return zep_dehyphenation_char(zep_get_icu_options(p, doc), hyphen);
}

// ---------------------------------------------------------------------------
// Accents

namespace {

// Combining marks for the spacing modifier letters U+02B9..U+02D7.
const uint16_t phonetic_modifiers[] = {
    0x0301, 0x030B, 0x0312, 0x0313, 0x0314, 0,      0,      0x0309,  // 02B9-02C0
    0,      0,      0,      0,      0,      0x0302, 0x030C, 0x030D,  // 02C1-02C8
    0x0304, 0x0301, 0x0300, 0x0329, 0x0331, 0,      0,      0,       // 02C9-02D0
    0,      0,      0,      0x0323, 0x031E, 0x031F, 0x0320};         // 02D1-02D7

// One code point from UTF-16 of one or two units, else -1.
UChar32 single_cp(const UChar *s, int32_t n) {
    // Empty text, a lone surrogate and two separate characters all give -1, which is how
    // zep_get_accented_character learns that a pair did not compose.
    if (n == 1 && !U16_IS_SURROGATE(s[0])) return s[0];
    if (n == 2 && U16_IS_LEAD(s[0]) && U16_IS_TRAIL(s[1])) return U16_GET_SUPPLEMENTARY(s[0], s[1]);
    return -1;
}

int32_t pair_normalize(const UNormalizer2 *norm, UChar32 a, UChar32 b, UChar *dest, int32_t cap,
                       UErrorCode *st) {
    // Two code points need at most four units. U16_APPEND_UNSAFE checks nothing, so a and b must
    // already lie within 0..0x10FFFF.
    UChar src[4];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, a);
    U16_APPEND_UNSAFE(src, n, b);
    return unorm2_normalize(norm, src, n, dest, cap, st);
}

}  // namespace

int zep_get_diacritical_character(int c, int *is_diacritic) {
    if (c >= 0 && c <= 0x10FFFF && u_hasBinaryProperty(c, UCHAR_DIACRITIC)) {
        *is_diacritic = 1;
        if (c == 0x60) return 0x300;
        // The table has 31 entries, U+02B9 at index 0 and U+02D7 at index 30. An entry of 0 means
        // a diacritic for which no combining mark is known, so the return value can be 0 while
        // *is_diacritic is 1.
        if (c >= 0x2B9 && c <= 0x2D7) return phonetic_modifiers[c - 0x2B9];
        return c;
    }
    *is_diacritic = 0;
    // These four can be overprinted as accents but lack the Unicode property: the caller gets a
    // mark with *is_diacritic at 0. A slash gives U+0338, the long solidus overlay.
    switch (c) {
    case ',': return 0x313;
    case '-': return 0x304;
    case '.': return 0x307;
    case '/': return 0x338;
    default: return 0;
    }
}

int zep_get_accented_character(int base, int mark, int kind) {
    if (base <= 0 || base > 0x10FFFF || mark <= 0 || mark > 0x10FFFF) return 0;
    if (kind == 4) {
        // Kind 4 turns marks above the base into their counterparts below it: dot above U+0307
        // becomes dot below U+0323. No replacement is itself a key of a later row, so a mark is
        // changed once at most.
        static const int below[][2] = {{0x302, 0x32D}, {0x303, 0x330}, {0x304, 0x331}, {0x307, 0x323},
                                       {0x308, 0x324}, {0x30A, 0x325}, {0x30C, 0x32C}, {0x313, 0x326}};
        for (const auto &m : below)
            if (mark == m[0]) mark = m[1];
    } else if (kind == 3) {
        if (mark == 0x342) mark = 0x334;
        else if (mark == 0x304) mark = 0x335;
    } else if (kind == 2) {
        if (mark == 0x307) mark = 0x358;
        else if (mark == 0x313) mark = 0x315;
    }
    // Dotless i does not compose with marks, whereas i with U+0301 gives U+00ED.
    if (base == 0x131) base = 'i';
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&st);
    const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&st);
    if (U_FAILURE(st)) return 0;
    UChar out[16];
    int32_t n = pair_normalize(nfkc, base, mark, out, 16, &st);
    if (U_FAILURE(st)) return 0;
    UChar32 one = single_cp(out, n);
    // The usual case ends here: e and U+0301 compose to U+00E9.
    if (one >= 0) return one;
    // A spacing accent decomposes to a space and its combining mark. For e and U+00B4 this gives
    // e, U+0020, U+0301: three units with the space in the middle.
    n = pair_normalize(nfkd, base, mark, out, 16, &st);
    if (U_FAILURE(st) || n != 3 || out[1] != 0x20) return 0;
    UChar32 b = out[0], m = out[2];
    // A base that itself decomposes, or needs two units, no longer matches its first unit and is
    // refused.
    if (b != base) return 0;
    // The second attempt leaves out the space, so e and U+0301 can meet and compose.
    n = pair_normalize(nfkc, b, m, out, 16, &st);
    if (U_FAILURE(st)) return 0;
    one = single_cp(out, n);
    return one >= 0 ? one : 0;
}
