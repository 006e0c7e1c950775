// Code-to-Unicode mapping of shown strings: the hot path of text extraction.
// The normal path allocates nothing; the glyph report, when a record has
// one, is the only thing written.
#include "fonts/fnt_codes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_utf.h"
#include "core/bas_util.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_glrep.h"

namespace {

// Room for one code's values while foldings may still rewrite them.
constexpr int LOCAL_UNITS = 2 * FNT_CMAP_UVMAX;

// Reads a big-endian 16-bit code: bytes 0x12 0x34 give 0x1234. It reads s[p + 1] without a check,
// so the caller has to know that two bytes remain.
inline int be16(const unsigned char *s, size_t p) { return (s[p] << 8) | s[p + 1]; }

// Does nothing for a font without a glyph report, so callers may call it unconditionally after
// each mapping that succeeds.
inline void record(fnt_font *f, int key, int value, const uint16_t *list, int count, int flags) {
    if (f->glreport) zep_fnt_glrep_insert_member(f, key, value, nullptr, list, count, flags);
}

// Copies the values a CMap holds for one code into out, narrowed to 16 bits, and returns their
// number. out needs room for FNT_CMAP_UVMAX units. A negative result of the lookup becomes 0, so
// callers can read 0 as "not mapped".
int cmap_values(bas_core *core, const fnt_cmap *cmap, int64_t cid, uint16_t *out) {
    int v[FNT_CMAP_UVMAX];
    int n = zep_fnt_get_cmap_unicodelist(core, cmap, cid, v);
    if (n > FNT_CMAP_UVMAX) n = FNT_CMAP_UVMAX;
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(v[i]);
    return n < 0 ? 0 : n;
}

// The value zep_fnt_get_nextpua would hand out, without handing it out.
int peek_pua(const fnt_font *f) {
    // v is a local copy: the font is const here, so its counter and used bits stay as they are.
    // Unmapped codes in a row therefore get the same value until something else moves the counter.
    int v = f->next_pua;
    if (!f->pdffont) {
        if (v < FNT_PUA_FIRST) v = FNT_PUA_FIRST;
        // Without a PDF font the search goes upward past values whose bit is set. Once this range
        // is used up, v continues in plane 15, jumps over the gap to plane 16 and finally sticks
        // at the last plane 16 value.
        for (; v <= FNT_PUA_HANDOUT_LAST; ++v)
            if (!zep_bas_getbit(f->puabits, static_cast<size_t>(v - FNT_PUA_FIRST))) return v;
        if (v < FNT_PUA_PLANE15) v = FNT_PUA_PLANE15;
        if (v > FNT_PUA_PLANE15_LAST && v < FNT_PUA_PLANE16) v = FNT_PUA_PLANE16;
        return v <= FNT_PUA_PLANE16_LAST ? v : FNT_PUA_PLANE16_LAST;
    }
    // With a PDF font the start value wraps to the top of plane 16, and one below plane 16 becomes
    // the end of plane 15. Anything outside the two planes falls back to FNT_PUA_PLANE15 + 1.
    if (v == FNT_PUA_FIRST) v = FNT_PUA_PLANE16_LAST;
    else if (v == FNT_PUA_PLANE16 - 1) v = FNT_PUA_PLANE15_LAST;
    return v > FNT_PUA_PLANE15 && v <= FNT_PUA_PLANE16_LAST ? v : FNT_PUA_PLANE15 + 1;
}

void log_unmapped_cmap_code(bas_core *core, const fnt_font *f, const fnt_cmap *cmap,
                            const unsigned char *s, size_t p, size_t length) {
    // Leaves before any formatting, so unmapped codes cost little when this log level is off.
    if (!zep_bas_logg_is_enabled(core, 2, bas_lc_encoding)) return;
    // Twelve bytes at four characters each, plus "..." and the final zero, fill this exactly: 48 +
    // 3 + 1 = 52.
    char bytes[12 * 4 + 4] = {0};
    size_t k = 0;
    for (size_t i = p; i < length && i < p + 12; ++i)
        k += static_cast<size_t>(zep_bas_snprintf(core, bytes + k, sizeof bytes - k, "\\x%02X", s[i]));
    if (length > p + 12) zep_bas_snprintf(core, bytes + k, sizeof bytes - k, "...");
    zep_bas_logg(core, "\t\tCode \"%s\" couldn't be mapped to Unicode for font \"%s\" and CMap \"%s\"\n",
                 bytes, f->fontname ? f->fontname.get() : "", cmap && cmap->name ? cmap->name : "");
}

void log_result(bas_core *core, const unsigned char *s, size_t p, size_t q, const uint16_t *out, int n) {
    char line[512];
    size_t k = 0;
    auto put = [&](const char *fmt, int v) {
        // The longest piece put here is shorter than 16 characters, so stopping this early keeps k
        // inside line; further pieces are left out of the log.
        if (k + 16 >= sizeof line) return;
        k += static_cast<size_t>(zep_bas_snprintf(core, line + k, sizeof line - k, fmt, v));
    };
    zep_bas_snprintf(core, line, sizeof line, "\t\t\tcode=x");
    k = std::strlen(line);
    for (size_t i = p; i < q && i < p + 8; ++i) put("%02X", s[i]);
    put(" -> U+", 0);
    for (int i = 0; i < n; ++i) {
        int cp = out[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair for display: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (out[i + 1] - 0xDC00);
            ++i;
        }
        put("%04X ", cp);
    }
    put(" ", 0);
    for (int i = 0; i < n; ++i) {
        // Two characters are written per unit, and one place must remain for the final zero.
        if (k + 3 >= sizeof line) break;
        // Units 32 to 254 are logged as one raw byte; the others, halves of surrogate pairs
        // included, show as a space.
        line[k++] = out[i] >= 32 && out[i] <= 254 ? static_cast<char>(out[i]) : ' ';
        line[k++] = ' ';
    }
    line[k] = 0;
    zep_bas_logg(core, "%s\n", line);
}

// Units no text may carry as a known character: U+0000, U+FFFF, a
// surrogate without its partner and, unless a ToUnicode map gave them, the
// C0 controls (encoding tables that map codes 1-31 to themselves only say
// that the code has no character). Returns the units left.
int drop_non_characters(uint16_t *out, int n, bool from_tounicode) {
    // k never passes i, so compacting in place doesn't overwrite units still to be read. {0xD800,
    // 0x41} shrinks to {0x41}. The result may be 0, in which case the caller puts in a private use
    // value.
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const uint16_t u = out[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            out[k++] = u;
            out[k++] = out[++i];
            continue;
        }
        if (u == 0 || u == 0xFFFF || (u >= 0xD800 && u <= 0xDFFF) || (u < 0x20 && !from_tounicode)) continue;
        out[k++] = u;
    }
    return k;
}

// A single unit the quick path may hand out as it is.
inline bool plain_unit(int u) { return u >= 0x20 && u != 0xFFFF && (u < 0xD800 || u > 0xDFFF); }

}  // namespace

namespace {

// fnt_get_uvlist_from_tucmap with the common case inline: no rule list and
// a ToUnicode map whose direct table gives one unit.
inline int tucmap_units(bas_core *core, fnt_font *f, int key, int code, uint16_t *out, int *rf) {
    // A rule list takes precedence over the ToUnicode map, so its presence rules out the shortcut.
    if (!f->rule_cmap) {
        const fnt_cmap *t = f->tounicode;
        if (!t) return 0;
        const uint32_t e = zep_fnt_cmap_direct_entry(t, static_cast<uint32_t>(code));
        // The upper 16 bits of an entry tell its kind and the lower 16 hold the unit. An entry of
        // another kind, an empty one included, goes to the full lookup below.
        if ((e >> 16) == (FNT_CMAP_DIRECT_ONE >> 16)) {
            const auto u = static_cast<uint16_t>(e);
            // U+FFFD counts as no mapping, exactly as in fnt_get_uvlist_from_tucmap, so that the
            // caller goes on to its other tables.
            if (u == 0xFFFD) return 0;
            out[0] = u;
            if (f->glreport) {
                record(f, key, 0, out, 1, FNT_GR_TOUNICODE | *rf);
                *rf = 0;
            }
            return 1;
        }
    }
    return fnt_get_uvlist_from_tucmap(core, f, key, code, out, rf);
}

}  // namespace

// True when the code's bit in base_coded is set and neither the rule list nor the ToUnicode map
// overrides it. A ToUnicode entry of just U+FFFD is no override, in line with the lookup used for
// text.
bool zep_fnt_code_base_encoded(bas_core *core, const fnt_font *f, int code) {
    if (!f->any_base_coded || f->codekind != bas_enc_custom || code < 0 || code > 255) return false;
    // One bit per code, lowest bit first: code 10 is bit 2 of byte 1. The range check above keeps
    // the index within 0 to 31.
    if (!(f->base_coded[code >> 3] & (1u << (code & 7)))) return false;
    uint16_t units[FNT_CMAP_UVMAX];
    if (f->rule_cmap && cmap_values(core, f->rule_cmap, code, units) > 0) return false;
    if (f->tounicode) {
        const int n = cmap_values(core, f->tounicode, code, units);
        if (n > 1 || (n == 1 && units[0] != 0xFFFD)) return false;
    }
    return true;
}

// Asks the rule list first and the ToUnicode map only if that gives nothing. Returns the number of
// units in buffer, 0 if the code is unmapped. report_flags are added to the first record and then
// cleared, so a later record for the same code doesn't repeat them.
int fnt_get_uvlist_from_tucmap(bas_core *core, fnt_font *f, int key, int code, uint16_t *buffer,
                               int *report_flags) {
    if (f->rule_cmap) {
        const int n = cmap_values(core, f->rule_cmap, code, buffer);
        if (n > 0) {
            record(f, key, 0, buffer, n, FNT_GR_RULELIST | *report_flags);
            *report_flags = 0;
            return n;
        }
    }
    if (f->tounicode) {
        int n = cmap_values(core, f->tounicode, code, buffer);
        // A lone U+FFFD says the character is unknown; returning 0 lets the caller try the font's
        // encoding instead.
        if (n == 1 && buffer[0] == 0xFFFD) n = 0;
        if (n > 0) {
            record(f, key, 0, buffer, n, FNT_GR_TOUNICODE | *report_flags);
            *report_flags = 0;
        }
        return n;
    }
    return 0;
}

namespace {

inline void put_metrics(const fnt_font *f, int id, double *width, int *vadvance) {
    // Either output may be null. An id of -1, or one past the declared count or the actual table,
    // gets the default width.
    if (width)
        *width = id >= 0 && id < f->pdfwidth_count && size_t(id) < f->pdfwidths.size()
                     ? f->pdfwidths[size_t(id)]
                     : f->default_width;
    if (vadvance) {
        // The vertical advance is the low half of the packed metrics, read as signed: 0xFC18 gives
        // -1000.
        if (id >= 0 && id < f->cidvm_count && size_t(id) < f->cidvmetrics.size())
            *vadvance = static_cast<int16_t>(static_cast<uint32_t>(f->cidvmetrics[size_t(id)]) & 0xFFFF);
        else if (f->vertical)
            *vadvance = f->default_yadvance;
        else {
            // a descriptor's /Ascent and /Descent are any integers: the sum
            // saturates instead of overflowing
            const int64_t d = f->descender;
            // The sign of the descender doesn't matter: ascender 800 with descender -200 or 200
            // gives 1000. Negating in 64 bits also works for INT32_MIN.
            const int64_t v = int64_t{f->ascender} + (d < 0 ? -d : d);
            *vadvance = static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
    }
}

// The common case in a straight line: one UTF-16 unit straight from a
// table, nothing to report, log or fold. Gives the unit, or -1 for the
// general path (which gives the same answer in every case taken here).
inline int quick_unit(const fnt_font *f, const fnt_cmap *cmap, const unsigned char *s, size_t p, size_t length,
                      size_t *q, int *id) {
    const fnt_cmap *tu = f->tounicode;
    if (f->codekind == bas_enc_cjkcode) {
        // Only CMaps whose codes are all two bytes long are handled here; mixed lengths need the
        // general path to find out how many bytes belong to the code.
        if (!tu || !cmap || cmap->only_length != 2 || p + 1 >= length) return -1;
        const auto code = static_cast<uint32_t>(be16(s, p));
        int cid;
        const fnt_cmap_tab<fnt_cmap_range> &ranges = cmap->ranges[1];
        // The shortcut holds only if no single codes or notdef ranges exist, since these could
        // give another CID for the same code.
        if (ranges.count == 1 && !cmap->codes[1].count && !cmap->notdefs[1].count) {
            // one range, as in Identity-H: no search
            const fnt_cmap_range &rg = ranges.p[0];
            // One unsigned comparison tests both ends. For a range 0x20 to 0x7E, code 0x10 wraps
            // to 0xFFFFFFF0, which is above 0x5E and is refused.
            if (code - rg.first > rg.last - rg.first) return -1;
            cid = static_cast<int>(rg.cid + (code - rg.first));
        } else {
            size_t r = p;
            cid = zep_bas_detail::cmap_cid_one_length(cmap, s + p, length - p, &r);
            if (cid < 0) return -1;
        }
        const uint32_t e = zep_fnt_cmap_direct_entry(tu, code);
        // Refuses entries with several units, U+FFFD and units that drop_non_characters might
        // remove; the general path decides about those.
        if ((e >> 16) != (FNT_CMAP_DIRECT_ONE >> 16) || (e & 0xFFFF) == 0xFFFD || !plain_unit(e & 0xFFFF)) return -1;
        *q = p + 2;
        *id = cid;
        return static_cast<int>(e & 0xFFFF);
    }
    // One-byte codes only from here on. The remaining kinds below bas_enc_builtin have their own
    // cases in the general path.
    if (f->codekind < bas_enc_builtin && f->codekind != bas_enc_custom) return -1;
    const int c = s[p];
    int u = -1;
    // a ToUnicode map with a direct table spans all its codes: an empty
    // entry is a code it leaves to the encoding, as a font without one
    bool encoding = !tu;
    if (tu) {
        const uint32_t e = zep_fnt_cmap_direct_entry(tu, static_cast<uint32_t>(c));
        if ((e >> 16) == (FNT_CMAP_DIRECT_ONE >> 16) && (e & 0xFFFF) != 0xFFFD) u = static_cast<int>(e & 0xFFFF);
        // An entry that isn't empty but couldn't be used, such as a list of units or U+FFFD,
        // leaves encoding false, so u stays -1 and the general path takes over.
        encoding = e == 0 && tu->direct_uni.count;
    }
    if (encoding && f->codekind == bas_enc_custom && size_t(c) < f->code2uni.size()) {
        const int word = f->code2uni[size_t(c)];
        // Zero and values from BAS_LIGATURE_LOW up may stand for something other than themselves
        // and need zep_fnt_get_font_unicodelist.
        if (word > 0 && word < BAS_LIGATURE_LOW) u = word;
    }
    if (!plain_unit(u)) return -1;
    *q = p + 1;
    *id = c;
    return u;
}

}  // namespace

namespace {

// No report, rule list, folding or text log: the quick path may be taken.
inline bool quick_allowed(bas_core *core, const fnt_font *f, const fnt_pdffont *settings) {
    // Each of these needs work that quick_unit skips. Foldings count only when settings also
    // supply the fold function.
    return !f->glreport && !f->rule_cmap && !(f->folding_count > 0 && settings && settings->fold) &&
           !(core && core->logg && zep_bas_logg_is_enabled(core, 3, bas_lc_text));
}

}  // namespace

// Tells whether zep_fnt_quick_code may be used for this font. That function gets neither core nor
// settings and can't repeat these tests, so the answer has to be asked for first and again
// whenever report, rules, foldings or logging change.
bool zep_fnt_quick_codes(bas_core *core, const fnt_font *f, const fnt_pdffont *settings) {
    // quick_unit's one-byte codes, which read no CMap
    return (f->codekind >= bas_enc_builtin || f->codekind == bas_enc_custom) && quick_allowed(core, f, settings);
}

// Returns the unit of one code, or -1 with position, width and vadvance untouched, so the same
// position can then be passed to zep_fnt_codelist_to_unicodelist.
int zep_fnt_quick_code(const fnt_font *f, const unsigned char *s, size_t *position, size_t length, double *width,
                       int *vadvance) {
    const size_t p = *position;
    if (!s || p >= length) return -1;
    size_t q = p;
    int id = -1;
    const int u = quick_unit(f, nullptr, s, p, length, &q, &id);
    if (u < 0) return -1;
    *position = q;
    put_metrics(f, id, width, vadvance);
    return u;
}

// Maps the code at *position, moves *position past it and returns the number of UTF-16 units
// stored. A null buffer only steps over the code and fetches its metrics, returning 1. At the end
// of the string, or with a null string, it returns 0 and changes nothing. With no capacity it
// still moves on but returns 0.
int zep_fnt_codelist_to_unicodelist(bas_core *core, fnt_font *f, const fnt_pdffont *settings,
                                    const unsigned char *s, size_t *position, size_t length,
                                    uint16_t *buffer, int capacity, double *width, int *vadvance) {
    const size_t p = *position;
    if (!s || p >= length) return 0;
    fnt_cmapstack *stack = settings ? settings->cmapstack : nullptr;
    const fnt_cmap *cmap =
        f->cmap_index >= 0 && stack ? zep_fnt_get_cmap(stack, f->cmap_index) : nullptr;
    // The quick path writes buffer[0] directly, hence the test for at least one free unit.
    if (buffer && capacity > 0 && quick_allowed(core, f, settings)) {
        size_t q = p;
        int id = -1;
        const int u = quick_unit(f, cmap, s, p, length, &q, &id);
        if (u >= 0) {
            *position = q;
            put_metrics(f, id, width, vadvance);
            buffer[0] = static_cast<uint16_t>(u);
            return 1;
        }
    }
    // Values are collected here rather than in the caller's buffer, so that trimming and folding
    // see all of them before capacity cuts any off.
    uint16_t local[LOCAL_UNITS];
    uint16_t *out = buffer ? local : nullptr;
    int n = 0;
    int id = -1;  // CID or code: selects the width and vertical metrics
    // Marks the code as shown in the report. It goes with the first record made for this code and
    // is cleared afterwards in the cases that may make more than one.
    int rf = FNT_GR_SHOWN;
    bool from_tu = false;  // the values came from the ToUnicode map (or a rule's code list)
    // The default step is one byte; cases with longer codes change it. This guarantees progress
    // even if a case ends early.
    size_t q = p + 1;
    const bool two = p + 1 < length;  // a 16-bit code fits

    switch (f->codekind) {
    case bas_enc_invalid:  // mapping removed
        id = s[p];
        if (out) {
            // This zero survives: the filter below skips bas_enc_invalid, so a removed mapping
            // gives U+0000 and no private use value.
            out[0] = 0;
            n = 1;
        }
        break;
    case bas_enc_cjkcode: {
        // Without a CMap the code length is unknown: one byte is consumed, id stays -1 for the
        // default metrics, and the text becomes a private use value.
        if (!cmap) break;
        size_t r = p;
        const int cid = zep_fnt_get_cmap_cid_inline(stack, cmap, s, &r, length);
        id = cid;
        const size_t used = r - p;
        // a code the CMap does not take consumes two bytes
        q = used == 0 ? (two ? p + 2 : length) : r;
        if (!out) break;
        // Stays -1 when there is no code to look up, for instance after a three-byte code or a
        // lone last byte the CMap doesn't take. All the lookups below are then skipped.
        int64_t code = -1;
        if (used == 1) code = s[p];
        else if (used == 2) code = be16(s, p);
        else if (used == 4) {
            const uint32_t c = (uint32_t(s[p]) << 24) | (uint32_t(s[p + 1]) << 16) |
                               (uint32_t(s[p + 2]) << 8) | s[p + 3];
            if (c != 0xFFFFFFFFu) code = c;
        } else if (used == 0 && two)
            code = be16(s, p);
        if (code >= 0 && cid >= 0 && f->glreport) {
            // The report links the CID to its code before any Unicode value is known. This record
            // already carries the shown flag, so rf is cleared for those that follow.
            record(f, cid, static_cast<int>(code), nullptr, 0, FNT_GR_CODE | FNT_GR_SHOWN);
            rf = 0;
        }
        if (code >= 0) n = tucmap_units(core, f, cid, static_cast<int>(code), out, &rf);
        from_tu = n > 0;
        // The sources are tried in falling order of precedence: rule list and ToUnicode map, then
        // the CMap's own Unicode values, then the font's cid2uni table. Each runs only if n is
        // still 0.
        if (!n && code >= 0 && f->charcoll != 7 && zep_fnt_has_cmap_cid2uni(core, cmap)) {
            n = cmap_values(core, cmap, cid, out);
            if (n) record(f, cid, 0, out, n, FNT_GR_CMAP | rf), rf = 0;
        }
        if (!n && code >= 0 && cid >= 0 && cid < f->cid_count && size_t(cid) < f->cid2uni.size()) {
            const int word = f->cid2uni[size_t(cid)];
            n = zep_fnt_get_font_unicodelist(f, word, out);
            if (n) record(f, cid, word, nullptr, 0, FNT_GR_ARRAY | rf), rf = 0;
        }
        if (!n) log_unmapped_cmap_code(core, f, cmap, s, p, length);
        break;
    }
    case bas_enc_glyphid: {
        if (!two) break;  // a lone last byte: consumed, unmapped
        const int cid = be16(s, p);
        id = cid;
        q = p + 2;
        if (!out) break;
        // The two-byte code is itself the CID, so it serves both as report key and as lookup code.
        n = tucmap_units(core, f, cid, cid, out, &rf);
        from_tu = n > 0;
        if (!n && cmap) {
            n = cmap_values(core, cmap, cid, out);
            if (n) record(f, cid, 0, out, n, FNT_GR_CMAP | rf), rf = 0;
        }
        if (!n && cid < f->cid_count && size_t(cid) < f->cid2uni.size()) {
            const int word = f->cid2uni[size_t(cid)];
            n = zep_fnt_get_font_unicodelist(f, word, out);
            if (n) record(f, cid, word, nullptr, 0, FNT_GR_ARRAY | rf), rf = 0;
        }
        break;
    }
    case bas_enc_unicode: {
        if (!two) break;  // a lone last byte: consumed, unmapped
        q = p + 2;
        if (cmap) {
            size_t r = p;
            // The CMap is used here only to find the CID for the metrics; the text comes straight
            // from the two bytes, and q is already fixed at two.
            id = zep_fnt_get_cmap_cid_inline(stack, cmap, s, &r, length);
        }
        if (!out) break;
        out[0] = static_cast<uint16_t>(be16(s, p));
        n = 1;
        if (id >= 0) record(f, id, 0, out, 1, FNT_GR_ARRAY | FNT_GR_SHOWN);
        break;
    }
    default: {
        const int c = s[p];
        id = c;
        if (!out) break;
        n = tucmap_units(core, f, c, c, out, &rf);
        from_tu = n > 0;
        // The ToUnicode map comes first; the encoding only fills in codes that it leaves open.
        if (!n && f->codekind == bas_enc_custom && size_t(c) < f->code2uni.size()) {
            const int word = f->code2uni[size_t(c)];
            // values below the ligature tables' range stay themselves
            if (word > 0 && word < BAS_LIGATURE_LOW) {
                out[0] = static_cast<uint16_t>(word);
                n = 1;
            } else {
                n = zep_fnt_get_font_unicodelist(f, word, out);
            }
            if (n) record(f, c, word, nullptr, 0, FNT_GR_ARRAY | FNT_GR_TRANSLATE | rf);
        }
        break;
    }
    }
    *position = q;
    put_metrics(f, id, width, vadvance);
    if (!out) return 1;
    // The origin of the values matters here: a tab (0x09) from a ToUnicode map is kept, while the
    // same value from code2uni is dropped.
    if (n > 0 && f->codekind != bas_enc_invalid) n = drop_non_characters(out, n, from_tu);
    // A code without usable text still yields a value, one from the private use area, which may
    // take two units as a surrogate pair.
    if (n <= 0) n = zep_bas_char32_to_char16(core, peek_pua(f), out, 0);

    // Leading spaces go as long as something follows them: {0x20, 0x20, 0x41} becomes {0x41}, and
    // {0x20, 0x20} keeps one space.
    int first = 0;
    while (n - first > 1 && out[first] == 0x20) ++first;
    if (first) {
        n -= first;
        std::memmove(out, out + first, size_t(n) * sizeof *out);
    }
    const bool log = core && core->logg && zep_bas_logg_is_enabled(core, 3, bas_lc_text);
    if (log) log_result(core, s, p, q, out, n);
    if (f->folding_count > 0 && settings && settings->fold) {
        // Folding rewrites out in place and may change n. If it leaves nothing, the function
        // returns 0, because the private use value is put in before this step and not again.
        settings->fold(core, f->foldings, f->folding_count, out, &n, settings->fold_separator);
        if (n < 0) n = 0;
        if (n > LOCAL_UNITS) n = LOCAL_UNITS;
        if (log) {
            zep_bas_logg(core, "-> folding: U+");
            for (int i = 0; i < n; ++i) zep_bas_logg(core, "%04X ", out[i]);
            zep_bas_logg(core, "\n");
        }
    }

    // With capacity 1 and the pair 0xD83D 0xDE00, keep starts at 1 and drops to 0, so both units
    // are reported as dropped and nothing is stored.
    int keep = n < capacity ? n : capacity < 0 ? 0 : capacity;
    // never leave half of a surrogate pair
    if (keep < n && keep > 0 && out[keep - 1] >= 0xD800 && out[keep - 1] <= 0xDBFF) --keep;
    if (keep < n)
        zep_bas_logg_cond(core, 1, bas_lc_text, "\t\t\t%d UTF-16 values of code at %llu dropped (buffer of %d)\n",
                          n - keep, static_cast<unsigned long long>(p), capacity);
    // a few units: a loop beats the library call
    for (int i = 0; i < keep; ++i) buffer[i] = out[i];
    return keep;
}
