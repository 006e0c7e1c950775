// Glyph-list files, glyph-list stacks and glyph-mapping rules.
#include "core/bas_glyphlist.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_errnum.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"

// Reads text files that map glyph names to Unicode values, keeps the lists in stacks, and applies
// mapping rules to glyph names. When a rule is built, its list file is merely opened to see that
// it exists; the first lookup through the rule parses it and pushes it on the rule's own stack or
// the one held by the core. A rule can also carry a prefix and an encoding, and then the number
// after the prefix selects the value. Format detection changes the rule in place, and a saved copy
// undoes it.
const bas_keyword bas_condition_keylist[] = {{"disabled", bas_glc_disabled},
                                             {"singleglyph", bas_glc_singleglyph},
                                             {"allglyphs", bas_glc_allglyphs},
                                             {"allfonts", bas_glc_allfonts},
                                             {nullptr, 0}};

const bas_keyword bas_numbase_keylist[] = {{"none", bas_nf_none}, {"auto", bas_nf_auto},
                                           {"dec", bas_nf_dec},   {"hex", bas_nf_hex},
                                           {"ascii", bas_nf_ascii}, {nullptr, 0}};

namespace {

constexpr int kMaxUnits = BAS_CODELIST_MAX;
constexpr size_t kLineShown = 256;

// one parsed line: its name (inside the line) and its UTF-16 units
struct pending {
    // Points into the text of the line and has no terminating null, so namelen must go with it and
    // the lines must outlive the record.
    const char *name;
    size_t namelen;
    int line;
    int units;
    uint16_t vals[kMaxUnits];
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// hexadecimal with or without "0x" or "x"; -1 when it does not read
long read_hexvalue(const char *s, size_t len) {
    if (len >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        len -= 2;
    } else if (len >= 1 && (s[0] == 'x' || s[0] == 'X')) {
        ++s;
        --len;
    }
    if (len == 0) return -1;
    long v = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
        // Testing after each digit keeps v small, so a long run of digits cannot overflow; 110000
        // is refused at its sixth digit.
        if (v > 0x10FFFF) return -1;
    }
    return v;
}

// Splits one line into a name and its hexadecimal values, stored as UTF-16 units. After a false
// return p may be partly filled and must not be used.
bool parse_line(const char *line, pending &p) {
    const char *s = line;
    int words = 0;
    p.units = 0;
    while (*s) {
        while (is_blank(*s)) ++s;
        if (!*s) break;
        const char *w = s;
        while (*s && !is_blank(*s)) ++s;
        size_t wl = static_cast<size_t>(s - w);
        if (++words == 1) {
            p.name = w;
            p.namelen = wl;
            continue;
        }
        if (words > 9) return false;
        long v = read_hexvalue(w, wl);
        if (v < 0) return false;
        int need = v > 0xFFFF ? 2 : 1;
        if (p.units + need > kMaxUnits) return false;
        if (need == 2) {
            // Surrogate pair: for 1F600 c is F600, which gives the units D83D and DE00.
            long c = v - 0x10000;
            p.vals[p.units++] = static_cast<uint16_t>(0xD800 + (c >> 10));
            p.vals[p.units++] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
        } else {
            p.vals[p.units++] = static_cast<uint16_t>(v);
        }
    }
    // The name counts as a word, so a blank line or a name without a value is refused. Success
    // therefore guarantees at least one unit.
    return words >= 2;
}

// Orders names by byte value, and a name that is the beginning of another comes first, so "A"
// sorts before "AE". Zero means equal names, which the duplicate search relies on.
int name_cmp(const pending &a, const pending &b) {
    size_t n = std::min(a.namelen, b.namelen);
    int c = std::memcmp(a.name, b.name, n);
    if (c) return c;
    return a.namelen < b.namelen ? -1 : a.namelen > b.namelen ? 1 : 0;
}

const char *shown_line(bas_core *core, const char *line) {
    return zep_bas_errprintf(core, "%.*s", static_cast<int>(kLineShown), line);
}

// Creates the shared stack on first use and stores it in the core, so that rules without a stack
// of their own find the same lists.
bas_gliststack *global_stack(bas_core *core) {
    if (!core->gliststack) core->gliststack = zep_bas_new_gliststack(core);
    return static_cast<bas_gliststack *>(core->gliststack);
}

void free_text(bas_core *core, const char *text) {
    zep_bas_free(core, const_cast<char *>(text));
}

}  // namespace

bas_gliststack *zep_bas_new_gliststack(bas_core *core) {
    auto *st = static_cast<bas_gliststack *>(
        zep_bas_calloc_impl(core, sizeof(bas_gliststack), "zep_bas_new_gliststack"));
    st->core = core;
    return st;
}

void zep_bas_delete_gliststack(bas_gliststack *stack) {
    if (!stack) return;
    bas_core *core = stack->core;
    for (int i = 0; i < stack->count; ++i) bas_cleanup_glyphlist(core, &stack->lists[i]);
    zep_bas_free(core, stack->lists);
    zep_bas_free(core, stack);
}

// Empties a list without freeing the structure itself, which may sit in an array or in a local
// variable. The clearing at the end makes a second call harmless.
void bas_cleanup_glyphlist(bas_core *core, bas_glyphlist *list) {
    if (!list) return;
    zep_bas_free(core, list->name);
    zep_bas_free(core, list->filename);
    const char *prev = nullptr;
    for (int i = 0; list->entries && i < list->count; ++i) {
        // Entries made from one line share a single name buffer and stand next to each other, so a
        // name is freed when the pointer changes. Reordering the entries could free a name twice.
        if (list->entries[i].name != prev) free_text(core, list->entries[i].name);
        prev = list->entries[i].name;
    }
    zep_bas_free(core, list->entries);
    std::memset(list, 0, sizeof *list);
}

// Asks for a resource of category GlyphList first and falls back to the list name with ".gl"
// added. The caller owns the open file; null means that none was found and raise was off.
bas_file *bas_find_glyphlist_file(bas_core *core, const char *listname, int raise) {
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\n\tSearching for glyph list \"%s\"\n", listname);
    if (!listname || !*listname) {
        if (raise) zep_bas_raise(core, BAS_E_BAD_FILE_NAME, "");
        return nullptr;
    }
    const char *fname = zep_bas_find_resource(core, "GlyphList", listname);
    // own buffer: the search may reuse the core's formatting buffers
    char withext[BAS_FILENAME_BUFSIZE];
    if (!fname) {
        fname = listname;  // an overlong name is refused by the search
        if (std::strlen(listname) + 3 < sizeof withext) {
            zep_bas_snprintf(core, withext, sizeof withext, "%s.gl", listname);
            fname = withext;
        }
    }
    char found[BAS_FILENAME_BUFSIZE];
    bas_file *f = zep_bas_fsearch_fopen(core, fname, found, sizeof found, "glyph list ", 0);
    if (!f && raise) zep_bas_rethrow(core);
    return f;
}

// Builds a sorted list in stages: read the lines, parse them, sort an index, report faults, then
// copy names and units. Returns 1 on success. After a failure the list is zeroed. An empty file
// gives 0 without an error even when raise is set.
int bas_read_glyphlist(bas_core *core, const char *listname, bas_glyphlist *list, int raise) {
    std::memset(list, 0, sizeof *list);
    bas_file *f = nullptr;
    char **lines = nullptr;
    pending *pend = nullptr;
    int *order = nullptr;
    int result = 0;
    // Releases the temporary arrays in one place when the function is left. The list is emptied
    // too unless result was set, which is the last step of the body.
    bas_scope_exit release{[&] {
        if (f) zep_bas_run_quietly(core, [f] { zep_bas_fclose(f); });
        zep_bas_cleanup_stringlist(core, lines);
        zep_bas_free(core, pend);
        zep_bas_free(core, order);
        if (!result) bas_cleanup_glyphlist(core, list);
    }};
    bool failed = zep_bas_try(core, [&] {
        f = bas_find_glyphlist_file(core, listname, raise);
        if (!f) return;
        list->name = zep_bas_strdup(core, listname, "bas_read_glyphlist");
        list->filename = zep_bas_strdup(core, zep_bas_file_name(f), "bas_read_glyphlist");
        const char *path = list->filename;
        zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tReading glyph list file \"%s\"\n", path);
        int count = zep_bas_read_textfile(core, f, BAS_TEXT_SUBST, &lines);
        zep_bas_fclose(f);
        f = nullptr;
        zep_bas_logg_cond(core, 3, bas_lc_encoding, "\t\t%d lines read\n", count);
        if (count <= 0) {
            zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tGlyph list file \"%s\" is empty\n", path);
            return;
        }
        const size_t n = static_cast<size_t>(count);
        pend = static_cast<pending *>(
            zep_bas_malloc_impl(core, n * sizeof(pending), "bas_read_glyphlist"));
        order = static_cast<int *>(zep_bas_malloc_impl(core, n * sizeof(int), "bas_read_glyphlist"));
        int parsed = 0, bad_line = -1;
        for (int i = 0; i < count; ++i) {
            pend[i].line = i;
            if (!parse_line(lines[i], pend[i])) {
                // Parsing stops at the first bad line, but the error waits until the lines above
                // it have been searched for repeated names.
                bad_line = i;
                break;
            }
            order[parsed++] = i;
        }
        // sorted by name, then by line: the first repeat in file order is
        // the smallest second line of an equal pair
        std::sort(order, order + parsed, [&](int a, int b) {
            int c = name_cmp(pend[a], pend[b]);
            return c ? c < 0 : a < b;
        });
        // If one name has the line indexes 2, 5 and 9, the pairs compared are 2 with 5 and 5 with
        // 9, and dup ends as 5.
        int dup = -1;
        for (int i = 1; i < parsed; ++i)
            if (name_cmp(pend[order[i - 1]], pend[order[i]]) == 0 &&
                (dup < 0 || order[i] < dup))
                dup = order[i];
        // The lines in order lie above bad_line, so a repeat is the earlier fault and is reported
        // first.
        if (dup >= 0) {
            const pending &p = pend[dup];
            zep_bas_raise(core, BAS_E_GLYPH_LIST_FILE_GLYPH, path, shown_line(core, lines[dup]),
                          zep_bas_errprintf(core, "%.*s", static_cast<int>(std::min<size_t>(p.namelen, kLineShown)), p.name));
        }
        if (bad_line >= 0)
            zep_bas_raise(core, BAS_E_GLYPH_LIST_FILE_SYNTAX, path, shown_line(core, lines[bad_line]));
        size_t total = 0;
        for (int i = 0; i < parsed; ++i) total += static_cast<size_t>(pend[i].units);
        // One entry per unit, not per name. The list owns the array at once, so a failure while
        // names are copied lets the cleanup free what was stored so far.
        list->entries = static_cast<bas_glentry *>(
            zep_bas_calloc_impl(core, total * sizeof(bas_glentry), "bas_read_glyphlist"));
        for (int i = 0; i < parsed; ++i) {
            const pending &p = pend[order[i]];
            // One copy serves the entries of the name together. As parse_line guarantees a unit,
            // the copy gets an owner in the list.
            char *name = static_cast<char *>(
                zep_bas_malloc_impl(core, p.namelen + 1, "bas_read_glyphlist"));
            std::memcpy(name, p.name, p.namelen);
            name[p.namelen] = 0;
            for (int k = 0; k < p.units; ++k) {
                list->entries[list->count].name = name;
                list->entries[list->count].code = p.vals[k];
                ++list->count;
            }
        }
        if (zep_bas_logg_is_enabled(core, 3, bas_lc_encoding)) {
            zep_bas_logg(core, "\t\tGlyph list \"%s\":\n", listname);
            const char *prev = nullptr;
            for (int i = 0; i < list->count; ++i) {
                const bas_glentry &e = list->entries[i];
                if (e.name != prev)
                    zep_bas_logg(core, "\n\t\t\"%s\"  U+%04X", e.name, e.code);
                else
                    zep_bas_logg(core, " U+%04X", e.code);
                prev = e.name;
            }
            zep_bas_logg(core, "\n");
        }
        result = 1;
    });
    if (failed && raise) zep_bas_rethrow(core);
    return result;
}

// Hands the bare entry array to the caller, who then owns it and must free a shared name once, as
// bas_cleanup_glyphlist does. On failure the outputs stay null and 0.
int zep_bas_read_glyphlist_tab(bas_core *core, const char *listname, bas_glentry **entries,
                               int *count, int raise) {
    *entries = nullptr;
    *count = 0;
    bas_glyphlist gl;
    if (!bas_read_glyphlist(core, listname, &gl, raise)) return 0;
    zep_bas_free(core, gl.name);
    zep_bas_free(core, gl.filename);
    *entries = gl.entries;
    *count = gl.count;
    return 1;
}

void zep_bas_init_glfhint_data(bas_glfhint_data *hint) {
    std::memset(hint, 0, sizeof *hint);
    hint->fontname = "*";
    hint->fonttype = "*";
    hint->condition = bas_glc_singleglyph;
}

namespace {

int find_in_stack(const bas_gliststack *st, const char *name) {
    for (int i = st ? st->count - 1 : -1; i >= 0; --i)
        if (st->lists[i].name && std::strcmp(st->lists[i].name, name) == 0) return i;
    return -1;
}

}  // namespace

// Turns a hint into a rule that the caller owns. The glyph list part and the encoding part are
// filled independently, so a rule may have one, both or neither. The stack is borrowed and must
// outlive lookups through the rule.
bas_glyph_mapping *zep_bas_new_glyph_mapping(bas_core *core, bas_gliststack *stack,
                                             const bas_glfhint_data *hint, int raise) {
    auto *rule = static_cast<bas_glyph_mapping *>(
        zep_bas_calloc_impl(core, sizeof(bas_glyph_mapping), "zep_bas_new_glyph_mapping"));
    rule->listindex = -1;
    rule->condition = hint->condition;
    rule->encoding = bas_enc_invalid;
    rule->applyafter = hint->applyafter;
    // Deletes the half-built rule if a later step raises an error; the release at the end hands it
    // to the caller.
    bas_owner<bas_glyph_mapping, zep_bas_delete_glyph_mapping> owned{core, rule};
    {
        if (hint->glyphlist && *hint->glyphlist) {
            // Without a stack of its own the rule has to use the one in the core, whatever the
            // hint says.
            rule->globallist = hint->globallist || !stack ? 1 : 0;
            bas_gliststack *st = rule->globallist ? global_stack(core) : stack;
            rule->stack = rule->globallist ? nullptr : stack;
            int idx = find_in_stack(st, hint->glyphlist);
            bool keep = idx >= 0;
            if (!keep) {
                // The file is opened to prove that it can be found and closed again; its contents
                // are read at the first lookup.
                bas_file *f = bas_find_glyphlist_file(core, hint->glyphlist, raise);
                keep = f != nullptr;
                zep_bas_fclose(f);
            }
            if (keep) {
                const char *cond = zep_bas_get_keyword(rule->condition, bas_condition_keylist);
                rule->listname = zep_bas_strdup(core, hint->glyphlist, "zep_bas_new_glyph_mapping");
                rule->listindex = idx;
                zep_bas_logg_cond(core, 1, bas_lc_encoding,
                                  "\t%s glyph list \"%s\" (condition: %s) found\n",
                                  rule->globallist ? "Global" : "Specific", hint->glyphlist,
                                  cond ? cond : "");
            } else {
                // With no list found, listname stays null and lookups skip the list, while the
                // encoding part below can still make the rule useful.
                rule->globallist = 0;
                rule->condition = bas_glc_singleglyph;
            }
        }
        if (hint->encoding && *hint->encoding) {
            int cp = 0;
            int enc = zep_bas_get_encoding(core, hint->encoding, &cp, raise);
            // Of the negative codes bas_enc_unicode alone is kept; the others count as no
            // encoding, which turns the number mapping off.
            rule->encoding = enc < 0 && enc != bas_enc_unicode ? bas_enc_invalid : enc;
            if (hint->prefix) {
                rule->prefix = zep_bas_strdup(core, hint->prefix, "zep_bas_new_glyph_mapping");
                rule->prefixlen = static_cast<unsigned>(std::strlen(hint->prefix));
            }
            // Two copies, since detection may overwrite numformat and
            // zep_bas_restore_mapp_numformat needs the requested one.
            rule->numformat = rule->saved_numformat = hint->numformat;
            zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tGlyph name mapping inserted\n");
            zep_bas_logg_cond(core, 2, bas_lc_encoding,
                              "\t\tEncoding name: \"%s\"\n\t\tGlyph name prefix: \"%s\"\n\t\tNumber format: %s\n",
                              hint->encoding, hint->prefix ? hint->prefix : "",
                              zep_bas_get_mapp_numformat(rule));
            if (rule->applyafter)
                zep_bas_logg_cond(core, 2, bas_lc_encoding, "\t\tWill be applied after standard rules\n");
        }
    }
    return owned.release();
}

void zep_bas_delete_glyph_mapping(bas_core *core, bas_glyph_mapping *rule) {
    if (!rule) return;
    zep_bas_free(core, rule->listname);
    zep_bas_free(core, rule->prefix);
    zep_bas_free(core, rule);
}

int zep_bas_is_mapp_auto_numformat(const bas_glyph_mapping *rule) {
    return rule && rule->prefix && rule->numformat == bas_nf_auto &&
                   rule->encoding != bas_enc_invalid
               ? 1
               : 0;
}

namespace {

// the name is longer than the prefix and begins with it ("?": any one
// character that is not a decimal digit)
bool prefix_matches(const char *name, size_t len, const bas_glyph_mapping *rule) {
    if (!rule->prefix || len <= rule->prefixlen) return false;
    // For "?" the prefix length is 1, so "G65" leaves "65" to the callers, while "165" does not
    // match.
    if (std::strcmp(rule->prefix, "?") == 0) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        return !(c >= '0' && c <= '9');
    }
    return std::strncmp(name, rule->prefix, rule->prefixlen) == 0;
}

int digit_of(unsigned char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// the number of n characters in the base, -1 when one is no digit or it
// exceeds limit
long read_number(const char *s, size_t n, bool hex, long limit) {
    if (n == 0) return -1;
    long v = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = digit_of(static_cast<unsigned char>(s[i]), hex);
        if (d < 0) return -1;
        v = v * (hex ? 16 : 10) + d;
        // Testing inside the loop stops long digit strings before v can overflow. With limit 255,
        // decimal "256" fails at its third digit and hexadecimal "FF" passes.
        if (v > limit) return -1;
    }
    return v;
}

}  // namespace

// Narrows an automatic number format from sample names. A call may settle the format from one
// name, and a call with final set settles whatever is still open. Returns 1 while it is open,
// otherwise 0.
int zep_bas_detect_mapp_numformat(const char *glyphname, bas_glyph_mapping *rule, int expected,
                                  int final) {
    if (!rule) return 0;
    size_t len = glyphname ? std::strlen(glyphname) : 0;
    if (rule->numformat == bas_nf_auto && prefix_matches(glyphname, len, rule)) {
        const char *s = glyphname + rule->prefixlen;
        size_t rest = len - rule->prefixlen;
        // With three or more characters left, a decimal digit among the first three decides for
        // decimal: "G065" does so, "GABC" leaves the question open.
        if (rest >= 3) {
            for (size_t i = 0; i < 3; ++i)
                if (s[i] >= '0' && s[i] <= '9') {
                    rule->numformat = bas_nf_dec;
                    break;
                }
        } else {
            for (size_t i = 0; i < rest; ++i)
                if (bas_isclass(static_cast<unsigned char>(s[i]), BAS_CT_ALPHA) &&
                    digit_of(static_cast<unsigned char>(s[i]), true) >= 0)
                    rule->numformat = bas_nf_hex;
            // Digits alone are ambiguous, so the expected code decides: "65" is decimal if 65 is
            // expected and hexadecimal if 101 is. Codes below ten read alike in both bases and
            // would tell nothing.
            if (rule->numformat == bas_nf_auto && expected >= 11) {
                if (read_number(s, rest, false, 255) == expected)
                    rule->numformat = bas_nf_dec;
                else if (read_number(s, rest, true, 255) == expected)
                    rule->numformat = bas_nf_hex;
            }
        }
    }
    if (final) {
        if (rule->numformat == bas_nf_auto)
            rule->numformat = rule->encoding == bas_enc_unicode ? bas_nf_hex : bas_nf_dec;
        return 0;
    }
    return rule->numformat == bas_nf_auto ? 1 : 0;
}

// Returns 0 when the prefix matches but the rest is no number in the chosen base or is too large.
// With a decimal rule for an 8-bit encoding "G300" and "G4A" give 0. Rules and names with nothing
// to check give 1.
int zep_bas_mapp_numformat_fits(const char *glyphname, const bas_glyph_mapping *rule) {
    if (!rule || !glyphname || rule->encoding == bas_enc_invalid || !rule->prefix) return 1;
    if (rule->numformat != bas_nf_dec && rule->numformat != bas_nf_hex) return 1;
    const size_t len = std::strlen(glyphname);
    if (!prefix_matches(glyphname, len, rule)) return 1;
    const bool hex = rule->numformat == bas_nf_hex;
    return read_number(glyphname + rule->prefixlen, len - rule->prefixlen, hex,
                       rule->encoding == bas_enc_unicode ? 0xFFFF : 255) >= 0
               ? 1
               : 0;
}

const char *zep_bas_get_mapp_listname(const bas_glyph_mapping *rule) {
    return rule && rule->listname ? rule->listname : "";
}

int zep_bas_get_mapp_glcondition(const bas_glyph_mapping *rule) { return rule->condition; }

// Setting bas_glc_disabled switches off the rule's list in zep_bas_execute_glyph_mapping but
// leaves its number mapping working.
void zep_bas_set_mapp_glcondition(bas_glyph_mapping *rule, int condition) {
    rule->condition = condition;
}

const char *zep_bas_get_mapp_numformat(const bas_glyph_mapping *rule) {
    const char *w = zep_bas_get_keyword(rule->numformat, bas_numbase_keylist);
    return w ? w : "";
}

void zep_bas_restore_mapp_numformat(bas_glyph_mapping *rule) {
    rule->numformat = rule->saved_numformat;
}

// Looks a name up in the rule's list, loading the list into the stack on first use. Reading runs
// with raise set, so a missing or faulty file raises an error from here.
int zep_bas_search_name_in_glyphlist(bas_core *core, const char *glyphname,
                                     bas_glyph_mapping *rule, int *values) {
    if (!rule || !rule->listname || !glyphname) return 0;
    bas_gliststack *st = rule->globallist ? global_stack(core) : rule->stack;
    if (!st) return 0;
    // The remembered index is used again if the list at that place still bears the rule's name.
    if (rule->listindex < 0 || rule->listindex >= st->count ||
        std::strcmp(st->lists[rule->listindex].name, rule->listname) != 0) {
        int idx = find_in_stack(st, rule->listname);
        if (idx < 0) {
            bas_glyphlist gl;
            bas_read_glyphlist(core, rule->listname, &gl, 1);
            // An empty file gives a zeroed list without an error. Naming it lets the next lookup
            // find it on the stack, so the file is not read again.
            if (!gl.name) gl.name = zep_bas_strdup(core, rule->listname, "zep_bas_search_name_in_glyphlist");
            if (st->count == st->capacity) {
                // Until the list is stored this function owns it, so the guard frees it if growing
                // the array raises an error.
                bas_scope_exit drop{[&] { bas_cleanup_glyphlist(core, &gl); }};
                int cap = st->capacity + 4;
                st->lists = static_cast<bas_glyphlist *>(zep_bas_realloc_impl(
                    core, st->lists, static_cast<size_t>(cap) * sizeof(bas_glyphlist),
                    "zep_bas_search_name_in_glyphlist"));
                st->capacity = cap;
                drop.release();
            }
            idx = st->count;
            // The structure copy moves ownership of the name and entries to the stack, so gl must
            // not be cleaned up after this.
            st->lists[st->count++] = gl;
        }
        rule->listindex = idx;
    }
    const bas_glyphlist &gl = st->lists[rule->listindex];
    return zep_bas_glyphname2codelist(glyphname, gl.entries, gl.count, values);
}

// Applies one rule in pass 0, or in pass 1 if it is marked applyafter. The glyph list is asked
// first, then the number mapping. Returns the number of values, with 0 meaning that the rule does
// not apply.
int zep_bas_execute_glyph_mapping(bas_core *core, int pass, const char *glyphname,
                                  bas_glyph_mapping *rule, int *values) {
    if (!rule || !glyphname || (rule->applyafter ? 1 : 0) != pass) return 0;
    if (rule->listname && rule->condition != bas_glc_disabled) {
        int k = zep_bas_search_name_in_glyphlist(core, glyphname, rule, values);
        if (k > 0) return k;
    }
    if (rule->encoding == bas_enc_invalid || !rule->prefix || rule->numformat == bas_nf_none)
        return 0;
    size_t len = std::strlen(glyphname);
    if (!prefix_matches(glyphname, len, rule)) return 0;
    const char *s = glyphname + rule->prefixlen;
    size_t rest = len - rule->prefixlen;
    if (rule->numformat == bas_nf_ascii) {
        // The character itself is the code, so exactly one must follow the prefix: after the
        // prefix "G", "GA" gives 65 and "GAB" nothing.
        if (rest != 1) return 0;
        values[0] = static_cast<unsigned char>(s[0]);
        return 1;
    }
    bool hex = rule->numformat == bas_nf_hex;
    if (rule->encoding >= 0) {
        // At most three characters are read and the rest is ignored, so a decimal rule with prefix
        // "G" reads "G065alt" as 65. The limit keeps the table index within one byte.
        long code = read_number(s, std::min<size_t>(rest, 3), hex, 255);
        if (code < 0) return 0;
        bas_encvector *ev = zep_bas_get_encoding_vector(core, rule->encoding);
        if (!ev) return 0;
        values[0] = ev->codes[code];
        return 1;
    }
    if (rule->encoding == bas_enc_unicode) {
        // Here the whole rest must be a number: in hexadecimal "G0041" gives 65 and "G0041x"
        // fails.
        long v = read_number(s, rest, hex, 0xFFFF);
        if (v < 0) return 0;
        values[0] = static_cast<int>(v);
        return 1;
    }
    return 0;
}
