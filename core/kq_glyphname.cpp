// Glyph-name resolution and character references.
#include "core/bas_glyphname.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_errnum.h"
#include "core/bas_glyphlist.h"
#include "core/bas_logg.h"
#include "core/bas_nameword.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_textformat.h"

namespace {

// Turns glyph names and character references into UTF-16 values. For a name, mapping rules of pass
// 0 come first; then the resolver tries digits in the name, the built-in tables and known
// suffixes, and rules of pass 1 get a last chance when the final part stays unresolved. Results go
// to two parallel arrays of the caller, values and flags, with room for kMax elements each.
// References take their own path, with callbacks for font-specific names and policies for failure,
// and zep_bas_string2unicode reaches it after simpler readings have failed.
constexpr int kMax = BAS_CODELIST_MAX;
// no built-in table holds a longer name; glyph-list lines are shorter too
constexpr size_t kNameBuf = 1024;
// suffix cuts nest this deep at most (hostile names repeat suffixes)
constexpr int kMaxDepth = 8;

// The prefix is followed by one or more groups of exactly digits characters, and each group is one
// value.
struct scheme {
    const char *prefix;
    unsigned plen;
    unsigned digits;
    bool hex;
};
// first match in this order
constexpr scheme kSchemes[] = {
    {"uni", 3, 4, true}, {"u", 1, 5, true}, {"UNIC", 4, 4, true}, {"U", 1, 8, true},
    {"CHU", 3, 5, false}};

int digit_value(unsigned char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_letter(unsigned char c) { return bas_isclass(c, BAS_CT_ALPHA); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_xdigit(unsigned char c) { return bas_isclass(c, BAS_CT_XDIGIT); }

// Finds the pattern that covers the whole name, or null. "uni00410042" matches "uni" with two
// groups of four, while "uni004" matches none, since three digits do not fill a group.
const scheme *match_scheme(std::string_view t) {
    // The shortest possible match is "u" with five digits.
    if (t.size() < 6) return nullptr;
    // every prefix begins with one of these: most names leave here
    if (t[0] != 'u' && t[0] != 'U' && t[0] != 'C') return nullptr;
    for (const scheme &s : kSchemes) {
        if (t.size() <= s.plen) continue;
        // no compare(): it would take strlen of the prefix on every call
        unsigned same = 0;
        while (same < s.plen && t[same] == s.prefix[same]) ++same;
        if (same != s.plen) continue;
        size_t rest = t.size() - s.plen;
        if (rest % s.digits != 0) continue;
        bool ok = true;
        for (size_t i = s.plen; i < t.size() && ok; ++i)
            ok = digit_value(static_cast<unsigned char>(t[i]), s.hex) >= 0;
        if (ok) return &s;
    }
    return nullptr;
}

int resolve_name(bas_core *core, const char *glyphname, int flags, bas_glyph_mapping *const *rules,
                 int rulecount, int *values, int *value_flags, int depth);

// The result under construction: every append checks the room first.
struct resolver {
    bas_core *core;
    const char *name;  // whole name, for warnings
    int flags;
    bas_glyph_mapping *const *rules;
    int rulecount;
    int *values;
    int *vflags;
    int n = 0;
    bool stop = false;
    // Tells resolve_name whether the part handled last found no value, which is the condition for
    // the rules of pass 1.
    bool last_unresolved = false;
    int depth = 0;

    // Warns once per resolver, as stop is already set on later calls. Values written before stay
    // in the result.
    void overflow() {
        if (!stop) zep_bas_warn(core, BAS_E_GLYPH_NAME_TOO, name);
        stop = true;
    }
    bool append(int v, int f) {
        if (stop) return false;
        if (n >= kMax) {
            overflow();
            return false;
        }
        values[n] = v;
        // Combined by or, because resolve_name and the numeric path set flags in a slot before its
        // value arrives.
        vflags[n] |= f;
        ++n;
        return true;
    }
    // a value with its expansion through the ligature tables
    void expand(int v, int f) {
        if (v < BAS_LIGATURE_LOW) {  // most values: no table to ask
            append(v, f);
            return;
        }
        int ev[kMax];
        int ef[kMax] = {};
        int k = zep_bas_resolve_ligatures(core, v, flags, ev, ef);
        // When the expansion would not fit, the unexpanded value is stored in place of a cut-off
        // sequence. The test leaves the last slot free.
        if (n + k > kMax - 1) {
            append(v, f);
            return;
        }
        for (int i = 0; i < k && !stop; ++i) append(ev[i], f | ef[i]);
    }
    // dot: the first '.' of the part, npos when none
    void resolve_part(std::string_view part, bool single, size_t dot);
    void resolve_text(std::string_view t, bool single);
    bool cut_suffix(std::string_view t);
    bool numeric(std::string_view t);
    void classify(std::string_view t, int at);
};

// Handles names that spell out their value in digits. True means that the name matched a pattern
// and is done with, even if the value was refused or the room ran out, so the tables are not asked
// afterwards.
bool resolver::numeric(std::string_view t) {
    const scheme *s = match_scheme(t);
    if (!s) return false;
    size_t pos = s->plen;
    while (pos < t.size() && !stop) {
        // Bounds the output by group size: with four digits a further group is refused once eight
        // values exist, with five digits at seven, with eight digits at four. The second test
        // protects the flag write below.
        if (n + static_cast<int>(s->digits) >= 12 || n >= kMax) {
            overflow();
            break;
        }
        vflags[n] |= BAS_GNV_NUMERIC;
        long v = 0;
        for (unsigned i = 0; i < s->digits; ++i)
            v = v * (s->hex ? 16 : 10) + digit_value(static_cast<unsigned char>(t[pos + i]), s->hex);
        pos += s->digits;
        // Without BAS_GNR_NUMERIC the pattern is still recognised, but it yields an unresolved 0
        // and the remaining groups are dropped.
        if (!(flags & BAS_GNR_NUMERIC) || v > 0x10FFFF) {
            append(0, BAS_GNV_UNRESOLVED);
            break;
        }
        if (v > 0xFFFF) {
            // Both halves of a pair must go in together, so it is refused once six values are
            // present.
            if (n >= 6) {
                overflow();
                break;
            }
            long c = v - 0x10000;
            append(static_cast<int>(0xD800 + (c >> 10)), BAS_GNV_SURROGATE);
            append(static_cast<int>(0xDC00 + (c & 0x3FF)), BAS_GNV_SURROGATE);
        } else {
            expand(static_cast<int>(v), 0);
        }
    }
    return true;
}

// Describes the shape of an unresolved name: the class goes into the flags and usually the length
// of the part before the digits into the value. "G123" is DECIMAL with 1, "G12" NUMBER with 1 and
// "G4A" HEX with 1. Without such a length the value is 0xFFFF.
void resolver::classify(std::string_view t, int at) {
    size_t len = t.size();
    auto u = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
    size_t letters = 0;
    while (letters < len && is_letter(u(letters))) ++letters;
    size_t digits = 0;
    while (letters + digits < len && is_digit(u(letters + digits))) ++digits;
    int cls = 0, value = 0xFFFF;
    // The fixed shapes are tested before the general ones, because "afii10017" and "AB123456"
    // would also pass as letters followed by digits.
    if (len == 1) {
        cls = BAS_GNV_CLASS_ONEBYTE;
        value = 0;
    } else if (len == 9 && t.substr(0, 4) == "afii" && digits == 5) {
        cls = BAS_GNV_CLASS_AFII;
        value = 4;
    } else if (len == 8 && letters == 2 && digits == 6 && bas_isclass(u(0), BAS_CT_UPPER) &&
               bas_isclass(u(1), BAS_CT_UPPER)) {
        cls = BAS_GNV_CLASS_IBM;
        value = 2;
    } else if (digits > 0 && letters + digits == len) {
        cls = digits == 3 ? BAS_GNV_CLASS_DECIMAL : BAS_GNV_CLASS_NUMBER;
        value = static_cast<int>(letters);
    } else if (len == 2 && letters == 2 && is_xdigit(u(0)) && is_xdigit(u(1))) {
        // Both characters are letters here, as in "AB"; "4A" goes on to the next branch and
        // becomes HEX with 0.
        cls = BAS_GNV_CLASS_ZEROHEX;
    } else if (len >= 2 && is_xdigit(u(len - 2)) && is_xdigit(u(len - 1)) &&
               !(is_digit(u(len - 2)) && is_digit(u(len - 1)))) {
        bool all = true;
        for (size_t i = 0; i + 2 < len && all; ++i) all = is_letter(u(i));
        if (all) {
            cls = BAS_GNV_CLASS_HEX;
            value = static_cast<int>(len - 2);
        }
    }
    values[at] = value;
    vflags[at] |= cls;
}

// A known suffix cut off and the rest resolved; false when none applies.
// Out of line: its buffer would make every call's frame large.
[[gnu::noinline]] bool resolver::cut_suffix(std::string_view t) {
    // minlen is the suffix length plus one, so a name that consists of the suffix alone is not
    // cut.
    struct suffix {
        const char *text;
        size_t minlen;
    };
    static constexpr suffix kSuffixes[] = {{"alt", 4},      {"fitted", 7}, {"inferior", 9},
                                           {"oldstyle", 9}, {"small", 6},  {"superior", 9},
                                           {"swash", 6},    {"text", 5}};
    for (const suffix &s : kSuffixes) {
        size_t sl = std::strlen(s.text);
        if (t.size() < s.minlen || t.size() <= sl || t.substr(t.size() - sl) != s.text)
            continue;
        std::string_view rest = t.substr(0, t.size() - sl);
        char buf[kNameBuf];
        if (rest.size() >= sizeof buf) return false;
        std::memcpy(buf, rest.data(), rest.size());
        buf[rest.size()] = 0;
        int rv[kMax], rf[kMax];
        // The shortened name goes through the whole process again, rules included, so "Asmall"
        // yields what "A" yields. The next level may cut a further suffix until depth reaches
        // kMaxDepth.
        int k = resolve_name(core, buf, flags, rules, rulecount, rv, rf, depth + 1);
        for (int i = 0; i < k && !stop; ++i) append(rv[i], rf[i]);
        // Passes the inner outcome outwards, so that the rules of pass 1 are tried on the full
        // name as well.
        last_unresolved = k == 1 && (rf[0] & BAS_GNV_UNRESOLVED);
        return true;
    }
    return false;
}

// Tries the sources in a fixed order, and the first one with an answer ends the search: digits in
// the name, the built-in tables, then the name without its suffix. What is left gets one
// unresolved slot.
void resolver::resolve_text(std::string_view t, bool single) {
    if (numeric(t)) return;
    bas_builtin_glyph g;
    if (zep_bas_find_builtin_glyph(t.data(), t.size(), &g)) {
        if (g.agl >= 0) {
            int v = g.agl;
            int f = BAS_GNV_AGL;
            // The name has a second value. It replaces the first whenever BAS_GNR_SECONDVALUE is
            // set; BAS_GNR_GREEK does so for the Greek Delta, Omega and mu.
            if (g.alt >= 0) {
                f |= BAS_GNV_DOUBLE;
                if ((flags & BAS_GNR_SECONDVALUE) ||
                    ((flags & BAS_GNR_GREEK) &&
                     (g.alt == 0x394 || g.alt == 0x3A9 || g.alt == 0x3BC)))
                    v = g.alt;
            }
            expand(v, f);
            return;
        }
        if (g.diffn > 0) {
            for (int i = 0; i < g.diffn && !stop; ++i) expand(g.diff[i].code, BAS_GNV_NEWAGL);
            return;
        }
        if (!(flags & BAS_GNR_NOZADB) && g.zadb >= 0) {
            append(g.zadb, BAS_GNV_ZADB);
            return;
        }
        if (g.misn > 0) {
            int list[kMax];
            int k = g.misn < kMax ? g.misn : kMax;
            for (int i = 0; i < k; ++i) list[i] = g.mis[i].code;
            // The pair is joined to see whether it is a private-use character from U+F0000 up,
            // which may have a single replacement: DB80 with DC00 gives E0000 plus 10000, that is
            // F0000. A negative answer keeps the pair.
            if ((flags & BAS_GNR_CTAN) && k == 2 && list[0] >= 0xD800 && list[0] <= 0xDBFF &&
                list[1] >= 0xDC00 && list[1] <= 0xDFFF) {
                int cp = ((list[0] - 0xD800) << 10) + (list[1] - 0xDC00) + 0x10000;
                if (cp >= 0xF0000) {
                    int r = zep_bas_utf32pua2unicode(cp);
                    if (r >= 0) {
                        list[0] = r;
                        k = 1;
                    }
                }
            }
            for (int i = 0; i < k && !stop; ++i) expand(list[i], BAS_GNV_MISNAMED);
            return;
        }
    }
    if (single && depth < kMaxDepth && cut_suffix(t)) return;
    // Remembered because append moves n on, and classify writes into the slot just filled.
    int at = n;
    if (append(0, BAS_GNV_UNRESOLVED)) {
        last_unresolved = true;
        if (core->propsbuf) classify(t, at);
    }
}

void resolver::resolve_part(std::string_view part, bool single, size_t dot) {
    // Needed before the flag write to slot n, which would otherwise lie past the arrays.
    if (n >= kMax) {
        overflow();
        return;
    }
    // Reset for each part, so in the end it speaks for the last part alone.
    last_unresolved = false;
    if (dot != std::string_view::npos) vflags[n] |= BAS_GNV_SUFFIX;
    // With BAS_GNR_STRIPSUFFIX "A.sc" is looked up as "A"; otherwise the full text is used.
    std::string_view t = (flags & BAS_GNR_STRIPSUFFIX) && dot != std::string_view::npos
                             ? part.substr(0, dot)
                             : part;
    resolve_text(t, single);
}

// Pass 0 or 1 over the rules: the count of the first that gives values.
int run_rules(bas_core *core, int pass, const char *name, bas_glyph_mapping *const *rules,
              int rulecount, int *values, int *vflags) {
    for (int r = 0; r < rulecount; ++r) {
        if (!rules[r]) continue;
        // A separate array keeps a rule that gives nothing from leaving values in the caller's
        // result.
        int rv[kMax] = {};
        int k = zep_bas_execute_glyph_mapping(core, pass, name, rules[r], rv);
        if (k <= 0) continue;
        if (k > kMax) k = kMax;
        for (int i = 0; i < k; ++i) {
            values[i] = rv[i];
            vflags[i] = BAS_GNV_RULE;
        }
        return k;
    }
    return 0;
}

// depth: the suffix cuts around this call, which recurse through here
int resolve_name(bas_core *core, const char *glyphname, int flags, bas_glyph_mapping *const *rules,
                 int rulecount, int *values, int *value_flags, int depth) {
    // Flags are later combined by or, so old contents would show through.
    for (int i = 0; i < kMax; ++i) {
        values[i] = 0;
        value_flags[i] = 0;
    }
    if (!glyphname || !*glyphname) {
        value_flags[0] = BAS_GNV_UNRESOLVED;
        return 1;
    }
    int k = rulecount > 0
                ? run_rules(core, 0, glyphname, rules, rulecount, values, value_flags)
                : 0;
    if (k > 0) return k;
    // Unless a rule of pass 1 claims them, names with a leading dot and "_" alone give the value 0
    // and count as known: ".notdef" gets BAS_GNV_AGL and ".null" BAS_GNV_MISNAMED.
    if (glyphname[0] == '.' || std::strcmp(glyphname, "_") == 0) {
        k = run_rules(core, 1, glyphname, rules, rulecount, values, value_flags);
        if (k > 0) return k;
        value_flags[0] = std::strcmp(glyphname, ".null") == 0 ? BAS_GNV_MISNAMED : BAS_GNV_AGL;
        return 1;
    }

    resolver r{core, glyphname, flags, rules, rulecount, values, value_flags};
    r.depth = depth;
    std::string_view whole(glyphname);
    // '_' and '.' looked for a word at a time: most names have neither
    bool underscore = false, has_dot = false;
    // The strict comparison leaves one to eight bytes for the tail: with 17 characters the loop
    // reads bytes 0 to 15, with 8 it does not run.
    for (size_t i = 0; i + 8 < whole.size(); i += 8) {
        uint64_t w = zep_bas_detail::load_le(glyphname + i, 8);
        underscore |= zep_bas_detail::word_has_byte(w, '_');
        has_dot |= zep_bas_detail::word_has_byte(w, '.');
    }
    uint64_t tail = zep_bas_detail::name_tail(glyphname, whole.size());
    underscore |= zep_bas_detail::word_has_byte(tail, '_');
    has_dot |= zep_bas_detail::word_has_byte(tail, '.');
    size_t dot = has_dot ? whole.find('.') : std::string_view::npos;
    // non-empty '_'-separated parts; only kMax + 1 matters
    int parts = 1;
    // Empty parts do not count, so "a__b" has two parts and "a_" has one.
    if (underscore) {
        parts = 0;
        for (size_t i = 0; i < whole.size() && parts <= kMax;) {
            size_t e = whole.find('_', i);
            if (e == std::string_view::npos) e = whole.size();
            if (e > i) ++parts;
            i = e + 1;
        }
    }
    if (parts >= 2 && parts <= kMax) {
        // Set ahead of the values, as append keeps flags that are already in a slot.
        for (int i = 0; i < kMax; ++i) value_flags[i] = BAS_GNV_LIGATURE_NAME;
        if (flags & BAS_GNR_LIGATURES) {
            for (size_t i = 0; i < whole.size() && !r.stop;) {
                size_t e = whole.find('_', i);
                if (e == std::string_view::npos) e = whole.size();
                if (e > i) {
                    std::string_view part = whole.substr(i, e - i);
                    r.resolve_part(part, false, part.find('.'));
                }
                i = e + 1;
            }
        } else {
            r.resolve_part(whole, false, dot);
        }
    } else {
        // After the warning a name with too many parts is tried as one piece, without a suffix
        // cut. That cut is reserved for names of fewer than two parts.
        if (parts > kMax) zep_bas_warn(core, BAS_E_GLYPH_NAME_TOO, glyphname);
        r.resolve_part(whole, parts <= 1, dot);
    }
    // A match in pass 1 replaces the whole result, the values of earlier parts too, and clears the
    // slots beyond k.
    if (r.last_unresolved && rulecount > 0) {
        int rv[kMax], rf[kMax] = {};
        k = run_rules(core, 1, glyphname, rules, rulecount, rv, rf);
        if (k > 0) {
            for (int i = 0; i < kMax; ++i) {
                values[i] = i < k ? rv[i] : 0;
                value_flags[i] = i < k ? rf[i] : 0;
            }
            return k;
        }
    }
    // Nothing was stored, so an unresolved 0 is supplied; callers can thus read values[0] without
    // testing the count.
    if (r.n == 0) {
        values[0] = 0;
        value_flags[0] |= BAS_GNV_UNRESOLVED;
        return 1;
    }
    return r.n;
}

}  // namespace

// Starts the recursion at depth 0. Both output arrays are cleared in full whatever the name
// yields, so they need room for kMax elements.
int bas_resolve_glyphname_intern(bas_core *core, const char *glyphname, int flags,
                                 bas_glyph_mapping *const *rules, int rulecount, int *values,
                                 int *value_flags) {
    return resolve_name(core, glyphname, flags, rules, rulecount, values, value_flags, 0);
}

int zep_bas_resolve_glyphname(bas_core *core, const char *glyphname, int flags, int *values,
                              int *value_flags) {
    return bas_resolve_glyphname_intern(core, glyphname, flags, nullptr, 0, values, value_flags);
}

int zep_bas_resolve_glyphname_mapp(bas_core *core, const char *glyphname, int flags,
                                   bas_glyph_mapping *const *rules, int rulecount, int *values,
                                   int *value_flags) {
    return bas_resolve_glyphname_intern(core, glyphname, flags, rules, rulecount, values,
                                        value_flags);
}

// Reports the shape of a name that cannot be resolved, as found by resolver::classify when the
// core has propsbuf set; without it such a name gives 0. A resolved name gives 0xFFFF. Flags are
// added to those passed in, so the caller must initialise them.
int zep_bas_classify_glyphname(bas_core *core, const char *glyphname, int *flags) {
    int v[kMax], f[kMax];
    int n = bas_resolve_glyphname_intern(core, glyphname, 0x41F, nullptr, 0, v, f);
    int result = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        if (flags) *flags |= f[i];
        if (f[i] & BAS_GNV_UNRESOLVED) result = v[i];
    }
    return result;
}

// Finds one replacement for a code, first in the table of alternatives, then by the glyph name.
// Either source counts if it yields exactly one value, which for the name must also be resolved;
// otherwise code comes back unchanged.
int zep_bas_resolve_glyphname_spec(bas_core *core, int code, const char *glyphname) {
    const bas_chartab_info *tab = zep_bas_get_chartab("tab_alternative_cus");
    if (tab && tab->shape == 2) {
        int list[kMax];
        int k = zep_bas_code2codelist(core, code, static_cast<const bas_pair_row *>(tab->rows),
                                      tab->size, list, -kMax);
        if (k == 1) return list[0];
    }
    int v[kMax], f[kMax];
    if (glyphname && bas_resolve_glyphname_intern(core, glyphname, 0xF, nullptr, 0, v, f) == 1 &&
        !(f[0] & BAS_GNV_UNRESOLVED))
        return v[0];
    return code;
}

// ---------------------------------------------------------------------------
// Character references

namespace {

constexpr size_t kRefMax = 63;

// Returns the number of units written, so values needs room for two. For 10FFFF c is FFFFF and the
// units are DBFF and DFFF.
int put_utf16(long v, int *values) {
    if (v > 0xFFFF) {
        long c = v - 0x10000;
        values[0] = static_cast<int>(0xD800 + (c >> 10));
        values[1] = static_cast<int>(0xDC00 + (c & 0x3FF));
        return 2;
    }
    values[0] = static_cast<int>(v);
    return 1;
}

// decimal, or hexadecimal after x, X or 0x; -1 when it does not read
long read_charnum(const char *s, bool hex_only) {
    bool hex = hex_only;
    // With hex_only no marker is accepted, so "x41" is refused; otherwise "65", "x41" and "0x41"
    // give the same value.
    if (!hex_only) {
        if (s[0] == 'x' || s[0] == 'X') {
            hex = true;
            ++s;
        } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            hex = true;
            s += 2;
        }
    }
    if (!*s) return -1;
    long v = 0;
    for (; *s; ++s) {
        int d = digit_value(static_cast<unsigned char>(*s), hex);
        if (d < 0) return -1;
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x10FFFF) return -1;
    }
    return v;
}

int html_value(const char *name) {
    const bas_chartab_info *tab = zep_bas_get_chartab("bas_html_charnames");
    if (!tab || tab->shape != 0) return -1;
    return zep_bas_glyphname2code(name, static_cast<const bas_glyphname_row *>(tab->rows),
                                  tab->size);
}

}  // namespace

int zep_bas_is_valid_charref(int c) {
    return c == '#' || c == '&' || c == '.' || c == '_' || (c >= 'A' && c <= 'Z') ||
                   (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
               ? 1
               : 0;
}

// Decodes one reference into UTF-16 units and returns their number. The body is "#" with a number,
// "." with a font-specific name or code, or an HTML name. A failure is noted in errnum and handled
// once at the end, as the policy in cb demands.
int zep_bas_charref2unicodelist(bas_core *core, const void *text, int length, int kind,
                                int textformat, bas_char_callback *cb, int *values, int single,
                                int raise) {
    const unsigned char *bytes = static_cast<const unsigned char *>(text);
    const uint16_t *units = static_cast<const uint16_t *>(text);
    auto at = [&](size_t i) -> unsigned char {
        return kind == 1 ? bytes[i] : static_cast<unsigned char>(units[i] & 0xFF);
    };
    size_t len = 0;
    if (length > 0) {
        len = static_cast<size_t>(length);
    } else if (text) {
        while (at(len)) ++len;
    }
    // the text as passed, for the message
    char shown[260];
    size_t sl = len < sizeof shown - 1 ? len : sizeof shown - 1;
    for (size_t i = 0; i < sl; ++i) shown[i] = static_cast<char>(at(i));
    shown[sl] = 0;

    size_t b = 0, e = len;
    // Delimiters are removed when a length is given; null-terminated text, as passed by
    // zep_bas_string2unicode, is taken as the bare body.
    if (length > 0) {
        if (e > b && at(b) == '&') ++b;
        if (e > b && at(e - 1) == ';') --e;
    }
    int errnum = 0;
    int count = 0;
    char body[kRefMax + 1];
    if (e - b > kRefMax) {
        errnum = BAS_E_ILLEGAL_CHARACTER_REFERENCE_TOO;
    } else {
        for (size_t i = b; i < e; ++i) body[i - b] = static_cast<char>(at(i));
        body[e - b] = 0;
        if (body[0] == '#') {
            long v = read_charnum(body + 1, false);
            // Surrogate numbers are refused for UTF-8, which has no form for them; with other text
            // formats they pass as a single unit.
            if (v < 0 || (textformat == bas_tf_utf8 && v >= 0xD800 && v <= 0xDFFF))
                errnum = BAS_E_ILLEGAL_KEYWORD_HTML;
            else
                count = put_utf16(v, values);
        } else if (body[0] == '.') {
            zep_bas_logg_cond(core, 5, bas_lc_convert, "\t\t\tfont-specific charref: \"%s\"\n", body);
            if (body[1] == '#') {
                long code = read_charnum(body + 2, true);
                if (!cb || !cb->code_fn || code < 0 || code > 0xFF) {
                    errnum = BAS_E_ILLEGAL_CHARACTER_REFERENCE_ILLEGAL;
                } else {
                    int r = cb->code_fn(cb->opaque, static_cast<int>(code), cb);
                    if (r > 0 && r <= 0x10FFFF) {
                        zep_bas_logg_cond(core, 5, bas_lc_convert, "\t\t\tU+%04X\n", r);
                        count = put_utf16(r, values);
                    } else if (r == -1) {
                        errnum = BAS_E_ILLEGAL_CHARACTER_REFERENCE_ILLEGAL;
                    } else {
                        errnum = -1;  // fails without a message
                    }
                }
            } else {
                // The font's own names come first; without a callback or an answer from it, the
                // general glyph names are tried.
                int r = cb && cb->name_fn ? cb->name_fn(cb->opaque, body + 1) : 0;
                if (r > 0 && r <= 0x10FFFF) {
                    zep_bas_logg_cond(core, 5, bas_lc_convert, "\t\t\tU+%04X (font-specific)\n", r);
                    count = put_utf16(r, values);
                } else {
                    int k = zep_bas_glyphname2utf16(core, body + 1, values);
                    if (k <= 0)
                        errnum = BAS_E_ILLEGAL_CHARACTER_REFERENCE_UNKNOWN;
                    else if (k > 1 && single)
                        errnum = BAS_E_ILLEGAL_CHARACTER_REFERENCE_MORE;
                    else {
                        zep_bas_logg_cond(core, 5, bas_lc_convert, "\t\t\tU+%04X (general)\n",
                                          values[0]);
                        count = k;
                    }
                }
            }
        } else {
            int v = html_value(body);
            if (v < 0)
                errnum = BAS_E_ILLEGAL_HTML_CHARACTER;
            else
                count = put_utf16(v, values);
        }
    }
    if (errnum == 0) return count;

    // A rejected glyph name may already have written its values, so the first one is cleared.
    values[0] = 0;
    // Policy -2 substitutes the replacement and counts it as one value, without setting an error
    // message.
    if (cb && cb->policy == -2) {
        values[0] = cb->replacement;
        ++cb->counter;
        return 1;
    }
    if (errnum > 0) zep_bas_set_errmsg(core, errnum, shown, nullptr, nullptr, nullptr);
    // Policy -1 returns -1. Failures without a message do not raise, since no error was set for
    // them.
    if (cb && cb->policy == -1) {
        if (raise && errnum > 0) zep_bas_rethrow(core);
        return -1;
    }
    // With other policies the policy itself is returned, in the place where callers expect the
    // number of values.
    if (cb) {
        ++cb->counter;
        return cb->policy;
    }
    return 0;
}

// Decodes a reference inside longer text to UTF-8 and returns the number of bytes. On success the
// caller owns the string in result, and pos stands on the closing ";", not past it. On failure the
// return is 0, pos is unchanged and result is null.
int zep_bas_resolve_charref(bas_core *core, const char *text, int *pos, int length,
                            char **result) {
    *result = nullptr;
    if (!text || !pos || *pos < 0 || *pos >= length || text[*pos] != '&') return 0;
    int end = *pos + 1;
    while (end < length && text[end] != ';') {
        if (!zep_bas_is_valid_charref(static_cast<unsigned char>(text[end]))) return 0;
        ++end;
    }
    // A semicolon must follow at least one character, so "&;" and an unfinished "&am" are left as
    // text.
    if (end >= length || end - *pos < 2) return 0;
    int values[kMax] = {};
    // The length includes both delimiters: in "x &amp; y" pos is 2, the semicolon is at 6 and five
    // characters are passed.
    int k = zep_bas_charref2unicodelist(core, text + *pos, end - *pos + 1, 1, bas_tf_utf8,
                                        nullptr, values, 0, 0);
    if (k <= 0) return 0;
    char out[kMax * 4 + 1];
    int o = 0;
    for (int i = 0; i < k; ++i) {
        long c = values[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < k && values[i + 1] >= 0xDC00 &&
            values[i + 1] <= 0xDFFF) {
            // Joined first, because UTF-8 encodes the character and not its two units; the extra
            // increment skips the second unit.
            c = ((c - 0xD800) << 10) + (values[i + 1] - 0xDC00) + 0x10000;
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        // The value fixes the number of bytes: U+20AC takes three, E2 82 AC, and U+1F600 takes
        // four, F0 9F 98 80.
        if (c < 0x80) {
            out[o++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[o++] = static_cast<char>(0xC0 | (c >> 6));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[o++] = static_cast<char>(0xE0 | (c >> 12));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xF0 | (c >> 18));
            out[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[o] = 0;
    *result = zep_bas_strdup(core, out, "zep_bas_resolve_charref");
    *pos = end;
    return o;
}

namespace {

// one well-formed UTF-8 character spanning the whole text, or -1
long single_utf8(const unsigned char *s, size_t len) {
    if (len < 2 || len > 4) return -1;
    unsigned char c = s[0];
    // The first byte fixes the length. C0 and C1 are left out because they could begin nothing but
    // overlong forms.
    size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (need != len) return -1;
    long v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Smallest value for each length; anything below is an overlong form, such as E0 80 80.
    static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
    return v;
}

}  // namespace

// Reads one character written as a single byte, a keyword, a "U+" value, an integer, a UTF-8
// character or a reference, tried in this order. The order matters: "5" is the character with code
// 53, not the number 5. Failure gives -1.
int zep_bas_string2unicode(bas_core *core, const char *text, int flags, bas_char_callback *cb,
                           const bas_keyword *keys) {
    if (!text || !*text) return -1;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    size_t len = std::strlen(text);
    if (len == 1) {
        // DEL is well-formed UTF-8: only bytes from 0x80 are refused
        if (core->apitextformat == bas_tf_utf8 && u[0] >= 0x80) {
            zep_bas_set_errmsg(core, BAS_E_INVALID_UTF_8, zep_bas_errprintf(core, "\\x%02X", u[0]),
                               "0", nullptr, nullptr);
            return -1;
        }
        return u[0];
    }
    if (keys) {
        // Bit 0x80 of flags picks the keyword lookup. The code found is returned without the range
        // check below.
        int code = (flags & 0x80) ? zep_bas_get_keycode(text, keys) : zep_bas_get_keycode_ci(text, keys);
        if (code != BAS_KEY_NOTFOUND) return code;
    }
    auto checked = [&](long v) -> int {
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            zep_bas_set_errmsg(core, BAS_E_INVALID_UNICODE_VALUE, zep_bas_errprintf(core, "%04lX", v),
                               nullptr, nullptr, nullptr);
            return -1;
        }
        return static_cast<int>(v);
    };
    if ((text[0] == 'U' || text[0] == 'u') && text[1] == '+') {
        long v = 0;
        size_t i = 2;
        for (; i < len; ++i) {
            int d = digit_value(u[i], true);
            // Stopping once the value is out of range avoids overflow, and as i then stays below
            // len the text is reported as invalid.
            if (d < 0 || v > 0x10FFFF) break;
            v = v * 16 + d;
        }
        // Length 2 is "U+" without digits, which the loop alone would let pass as 0.
        if (i < len || len == 2) {
            zep_bas_set_errmsg(core, BAS_E_INVALID_UNICODE_VALUE, text, nullptr, nullptr, nullptr);
            return -1;
        }
        return checked(v);
    }
    int num = 0;
    // Once the text reads as an integer, a value out of range is an error and the later forms are
    // not tried.
    if (zep_bas_str2integer(text, 0, &num)) return checked(num);
    long one = single_utf8(u, len);
    if (one >= 0) return static_cast<int>(one);
    bas_char_callback local;
    // The local callback has policy -1, so a failed reference comes back as -1.
    if (!cb) {
        zep_bas_init_char_callback(&local);
        local.policy = -1;
        cb = &local;
    }
    int values[kMax] = {};
    int k = zep_bas_charref2unicodelist(core, text, 0, 1, 3, cb, values, 1, 0);
    if (k == 1) return values[0];
    // A numeric reference above U+FFFF comes back as a pair and is joined into one value.
    if (k == 2 && values[0] >= 0xD800 && values[0] <= 0xDBFF && values[1] >= 0xDC00 &&
        values[1] <= 0xDFFF)
        return ((values[0] - 0xD800) << 10) + (values[1] - 0xDC00) + 0x10000;
    return -1;
}
