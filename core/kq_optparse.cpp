// Keyword tables, option-list parsing, option values and their queries.
#include "core/bas_optparse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_file.h"
#include "core/bas_glyphname.h"
#include "core/bas_logg.h"
#include "core/bas_strutil.h"
#include "core/bas_textformat.h"

// The tokenizer of option lists: the parser and the masking of secrets for
// the log both read a list through these steps, so that both see the same
// names and the same value boundaries.
namespace zep_bas_detail {
namespace {

// Limits what perr keeps of each parameter and how much of an option name parse_option copies for
// its messages.
constexpr size_t ITEM_SHOWN = 256;  // bytes of an item shown in a message

inline bool is_ws(unsigned char c) { return bas_isclass(c, BAS_CT_SPACE); }
// "=" counts as a separator like white space, so "size=3", "size = 3" and "size 3" all read the
// same.
inline bool is_sep(unsigned char c) { return is_ws(c) || c == '='; }
inline bool is_digit(unsigned char c) { return bas_isclass(c, BAS_CT_DIGIT); }

// ASCII case-insensitive equality of n bytes, whatever the locale.
inline bool same_ci(const char *a, const char *b, size_t n) { return zep_bas_strincmp_a(a, b, n) == 0; }

// A position in the option list text.
struct cursor {
    // The text is not owned and need not end with a NUL at len: mask_list sets a cursor on the
    // inside of a brace group. Bounds must therefore come from len.
    const char *s;
    size_t len;
    size_t pos;
    unsigned char at(size_t i) const { return static_cast<unsigned char>(s[i]); }
};

void skip_separators(cursor &c) {
    while (c.pos < c.len && is_sep(c.at(c.pos))) ++c.pos;
}

// What may stand before the first option of a list: separators, the
// byte-count mark 0x01 and a UTF-8 byte-order mark.
void read_list_prefix(cursor &c, bool *bytemarked, bool *utf8) {
    skip_separators(c);
    *bytemarked = c.pos < c.len && c.s[c.pos] == 0x01;
    // The byte-count mark is looked for before the byte-order mark, and only in this order. What
    // is not consumed here would become part of the first option name.
    if (*bytemarked) ++c.pos;
    *utf8 = c.len - c.pos >= 3 && zep_bas_has_utf8bom(c.s + c.pos);
    if (*utf8) c.pos += 3;
}

// An option name as given, with the length in brackets when there is one.
struct name_token {
    // The pointers lead into the list text and are not NUL-terminated, so they are valid only
    // together with their lengths and while the list exists.
    const char *name = nullptr;
    size_t nlen = 0;  // the name, cut at the bracket
    size_t tlen = 0;  // the whole token
    bool has_length = false;
    size_t vlength = 0;
    const char *lentext = nullptr;  // the bracket's content
    size_t lenlen = 0;
};

// Reads the name up to the next separator; 0, BAS_E_OPT_NAME_SYNTAX or
// BAS_E_OPT_BAD_LENGTH.
int read_name(cursor &c, name_token &t) {
    // For "text[12]=..." the token is "text[12]" with tlen 8. The bracket cuts nlen to 4, lentext
    // points at "12", and lenlen is 8 - 4 - 2 = 2.
    size_t start = c.pos;
    while (c.pos < c.len && !is_sep(c.at(c.pos))) ++c.pos;
    t.name = c.s + start;
    t.tlen = c.pos - start;
    t.nlen = t.tlen;
    const char *br = static_cast<const char *>(std::memchr(t.name, '[', t.tlen));
    if (!br) return 0;
    t.nlen = static_cast<size_t>(br - t.name);
    // A token with an opening bracket must end with the closing one; something like "text[12]x" is
    // a syntax error and not a name.
    if (t.name[t.tlen - 1] != ']' || t.tlen - 1 == t.nlen) return BAS_E_OPT_NAME_SYNTAX;
    t.lentext = br + 1;
    t.lenlen = t.tlen - t.nlen - 2;
    if (t.lenlen == 0) return BAS_E_OPT_BAD_LENGTH;
    for (size_t i = 0; i < t.lenlen; ++i) {
        // Digits only: a sign, a blank or a second bracket makes the length invalid.
        if (!is_digit(static_cast<unsigned char>(t.lentext[i]))) return BAS_E_OPT_BAD_LENGTH;
        if (t.vlength <= c.len)  // larger never fits anyway
            t.vlength = t.vlength * 10 + static_cast<size_t>(t.lentext[i] - '0');
    }
    t.has_length = true;
    return 0;
}

// Row of a given name: exact match (ignoring case), else a boolean row
// matched by the name without its "no" prefix.
int lookup_row(const bas_optdef *table, const char *name, size_t len, int *implied) {
    *implied = 1;
    // All rows are tried for an exact match first. A row whose own name begins with "no" therefore
    // wins over the negated form of another row.
    for (int i = 0; table[i].name; ++i)
        if (std::strlen(table[i].name) == len && same_ci(table[i].name, name, len)) return i;
    // At least one letter must follow the prefix, so a bare "no" negates nothing. With the memfile
    // options "nocopy" finds the row "copy" and sets implied to 0, which parse_values turns into
    // the value false.
    if (len >= 3 && same_ci(name, "no", 2)) {
        for (int i = 0; table[i].name; ++i) {
            if (table[i].type != bas_opt_boolean) continue;
            if (std::strlen(table[i].name) == len - 2 && same_ci(table[i].name, name + 2, len - 2)) {
                *implied = 0;
                return i;
            }
        }
    }
    return -1;
}

// Whether an explicit boolean value follows: a whole word true or false,
// braced or not.
bool explicit_boolean_follows(const cursor &c) {
    static const char *const words[] = {"true", "false", "{true}", "{false}"};
    for (const char *w : words) {
        size_t wl = std::strlen(w);
        // The word must end at a separator or at the end of the list. Otherwise a bare boolean
        // followed by an option whose name merely begins with "true" would swallow part of that
        // name.
        if (c.len - c.pos >= wl && same_ci(c.s + c.pos, w, wl) &&
            (c.pos + wl == c.len || is_sep(c.at(c.pos + wl))))
            return true;
    }
    return false;
}

// The unit of a length in brackets, as a UTF-16 unit count (2), a UTF-32
// count (4) or bytes (1). The binding "C++" counts in its API text format,
// every other binding in UTF-16 units; a binding and format that do not go
// together leave the unit open (0).
int length_unit(const bas_core *core, bool bytemarked) {
    // Without the Unicode-capable language flag, or with the byte-count mark at the start of the
    // list, the given number is already a byte count.
    if (!core->unicaplang || bytemarked) return 1;
    bool cpp = core->binding && std::strcmp(core->binding, "C++") == 0;
    if (!cpp) return core->apitextformat == bas_tf_undefined ? 2 : 0;
    switch (core->apitextformat) {
    case bas_tf_utf8: return 1;
    case bas_tf_utf16: return 2;
    case bas_tf_utf32: return 4;
    default: return 0;
    }
}

// Byte length of n units of UTF-8 text from s. BAS_E_OPT_BAD_LENGTH when the
// count ends inside a character (half of a surrogate pair) or the text is no
// UTF-8, BAS_E_OPT_LENGTH_TOO_LONG when the text ends first.
int units_to_bytes(const char *s, size_t avail, size_t n, int unitsize, size_t *bytes) {
    size_t i = 0;
    // Walks whole characters until n units are used up. With UTF-16 counting, one ASCII letter
    // followed by a four-byte character makes 1 + 2 = 3 units and 5 bytes; a count of 2 would end
    // between the surrogates and is rejected.
    while (n > 0) {
        if (i >= avail) return BAS_E_OPT_LENGTH_TOO_LONG;
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. A continuation byte in lead position gives 0,
        // and lead bytes above 0xF4 do not occur in UTF-8, so both are rejected.
        size_t clen = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (clen == 0 || c > 0xF4) return BAS_E_OPT_BAD_LENGTH;
        // Checked before the well-formedness test, which would otherwise read beyond the text.
        if (clen > avail - i) return BAS_E_OPT_LENGTH_TOO_LONG;
        if (!zep_bas_utf8_wellformed(reinterpret_cast<const unsigned char *>(s + i), clen)) return BAS_E_OPT_BAD_LENGTH;
        // Only characters of four bytes need two units, and only in UTF-16. In UTF-32 every
        // character is one unit.
        size_t units = unitsize == 2 && clen == 4 ? 2 : 1;
        if (units > n) return BAS_E_OPT_BAD_LENGTH;
        n -= units;
        i += clen;
    }
    *bytes = i;
    return 0;
}

// The value of an option whose name carries a length ("name[n]"), after an
// optional "{". Copies it into out when given; 0, BAS_E_OPT_BAD_LENGTH,
// BAS_E_OPT_LENGTH_TOO_LONG or BAS_E_OPT_NO_CLOSING_BRACE. *raw receives the
// value's offset.
int read_length_value(const bas_core *core, cursor &c, const name_token &t, bool bytemarked,
                      char *out, size_t *olen, size_t *raw) {
    // The brace around such a value is optional and not part of the counted length, but when it is
    // there its partner must stand right after the counted bytes.
    bool braced = c.pos < c.len && c.s[c.pos] == '{';
    if (braced) ++c.pos;
    *raw = c.pos;
    size_t nbytes = t.vlength;
    int unit = length_unit(core, bytemarked);
    // An open unit means the length cannot be interpreted, so the value is refused rather than cut
    // at a wrong place.
    if (unit == 0) return BAS_E_OPT_BAD_LENGTH;
    if (unit != 1) {
        int e = units_to_bytes(c.s + c.pos, c.len - c.pos, t.vlength, unit, &nbytes);
        if (e) return e;
    }
    // Compared with the bytes left, so no addition can overflow even for a huge given length.
    if (nbytes > c.len - c.pos) return BAS_E_OPT_LENGTH_TOO_LONG;
    // The bytes are taken as they are: braces, backslashes and separators inside have no effect,
    // which is the point of giving a length.
    if (out) std::memcpy(out, c.s + c.pos, nbytes);
    *olen = nbytes;
    c.pos += nbytes;
    if (braced) {
        if (c.pos >= c.len || c.s[c.pos] != '}') return BAS_E_OPT_NO_CLOSING_BRACE;
        ++c.pos;
    }
    return 0;
}

// Raw extent of a brace group at the outermost level of a value: from the
// opening brace to behind the closing one; close 0 when there is none.
struct group_span {
    // Both are offsets into the list text. For "{ab}" at the start, open is 0 and close is 4, so
    // the inside has close - open - 2 = 2 bytes.
    size_t open = 0, close = 0;
};

// A value without a given length: up to the next separator outside braces,
// braces grouping and backslashes escaping them. Copies the value text into
// out when given. With group given, stops behind the first outermost group and
// records it there. 0, BAS_E_OPT_NO_CLOSING_BRACE or
// BAS_E_OPT_NO_OPENING_BRACE; c.pos then stands at the fault.
int read_value(cursor &c, char *out, size_t *olen, group_span *group = nullptr) {
    size_t o = 0;
    int depth = 0;
    // With no out buffer the value is only measured and skipped, which the masking uses. Since o
    // counts either way, olen is right in both cases. The output never gets longer than the text
    // read.
    auto put = [&](const char *p, size_t n) {
        if (out) std::memcpy(out + o, p, n);
        o += n;
    };
    auto put_bs = [&](size_t n) {
        if (out) std::memset(out + o, '\\', n);
        o += n;
    };
    while (c.pos < c.len) {
        unsigned char ch = c.at(c.pos);
        // Separators end the value only outside braces, so "{a b}" is one value with the blank
        // inside it.
        if (depth == 0 && is_sep(ch)) break;
        if (ch == '\\') {
            // A run of backslashes is taken as a whole, because only the character behind it
            // decides what the run means.
            size_t k = 0;
            while (c.pos + k < c.len && c.s[c.pos + k] == '\\') ++k;
            char next = c.pos + k < c.len ? c.s[c.pos + k] : 0;
            // Not in front of a brace, backslashes are ordinary and stay as they are, so a path
            // such as "c:\temp" needs no doubling.
            if (next != '{' && next != '}') {
                put(c.s + c.pos, k);
                c.pos += k;
            } else if (depth >= 2) {
                // nested levels stay as written for their own parse
                put(c.s + c.pos, k + (k % 2));
                // An odd count escapes the brace, so the brace is copied along with the run;
                // otherwise the main loop would count it as a level. An even count leaves the
                // brace to the loop.
                c.pos += k + (k % 2);
            } else if (k % 2) {
                // escaped brace: literal, pairs halved
                put_bs(k / 2);
                // Three backslashes and a brace give one backslash and the brace, without a change
                // of depth.
                put(&next, 1);
                c.pos += k + 1;
            } else {
                // an even count before a brace that acts
                put_bs(depth == 0 || next == '}' ? k / 2 : k);
                // The brace is left for the next turn of the loop. The run is halved when that
                // brace will be dropped from the output, and kept in full when an inner opening
                // brace is copied too and read again later.
                c.pos += k;
            }
            continue;
        }
        if (ch == '{') {
            // The outermost pair only delimits the value and is not copied, while inner braces are
            // kept for the later split into items.
            if (depth++ > 0)
                put("{", 1);
            else if (group)
                group->open = c.pos;
            ++c.pos;
            continue;
        }
        if (ch == '}') {
            // The position stays on the stray brace, so that the caller can include it in the
            // message.
            if (depth == 0) {
                *olen = o;
                return BAS_E_OPT_NO_OPENING_BRACE;
            }
            ++c.pos;
            if (--depth > 0) {
                put("}", 1);
            } else if (group) {
                group->close = c.pos;
                // Stops right behind the closing brace even if text follows at once; mask_word
                // then goes on from there.
                break;
            }
            continue;
        }
        put(c.s + c.pos, 1);
        ++c.pos;
    }
    *olen = o;
    // The end of the list inside a brace group means that a closing brace is missing.
    return depth > 0 ? BAS_E_OPT_NO_CLOSING_BRACE : 0;
}

}  // namespace
}  // namespace zep_bas_detail

namespace {

using namespace zep_bas_detail;

// Bytes per value in the array of an option. It must agree with the types parse_values stores, as
// both the allocation there and the copy in zep_bas_get_optvalues depend on it. Types not named,
// such as booleans, keywords and handles, are stored as int.
size_t value_size(int type) {
    switch (type) {
    case bas_opt_string: return sizeof(char *);
    case bas_opt_float: return sizeof(float);
    case bas_opt_double:
    case bas_opt_scalar: return sizeof(double);
    case bas_opt_polyline: return sizeof(bas_polyline);
    default: return sizeof(int);
    }
}

const char *const type_names[] = {"boolean", "string", "keyword", "integer", "float",
                                  "double",  "scalar", "unichar", "polyline", ""};
const char *const handle_names[] = {
    "action",   "annotation", "bookmark",  "colorspace", "document", "element",    "font",
    "function", "gstate",     "icc",       "image",      "layer",    "page",       "pattern",
    "shading",  "table",      "template",  "textflow",   "block",    "graphics",   "structure"};

// Items of a value: separated by runs of white space (and "=" on request),
// braces group an item, a backslash makes a brace ordinary. buf holds
// strlen(text) + 1 bytes, items (strlen(text) / 2 + 2) pointers: an item and
// its separator take two bytes at least. Returns the item count.
int split_items(const char *text, bool split_equal, char *buf, char **items) {
    // Works on text from which the outermost braces have gone: "a {b c} d" gives the three items
    // "a", "b c" and "d". The items are written one after another into buf, each with its own NUL,
    // and the pointers lead into buf.
    auto sep = [&](unsigned char c) { return is_ws(c) || (split_equal && c == '='); };
    const char *s = text;
    while (*s && sep(static_cast<unsigned char>(*s))) ++s;
    // A byte-order mark at the start is no part of the first item. Separators may stand on either
    // side of it.
    if (zep_bas_has_utf8bom(s)) {
        s += 3;
        while (*s && sep(static_cast<unsigned char>(*s))) ++s;
    }
    size_t len = std::strlen(s);
    int n = 0;
    if (len == 0) return 0;
    char *w = buf;
    char *item = w;
    bool in_item = false;
    int depth = 0;
    size_t bs = 0;  // backslashes just before
    // The loop runs one step past the text, so that the end closes the last item in the same way a
    // separator does.
    for (size_t i = 0; i <= len; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (i == len || (depth == 0 && sep(c))) {
            if (in_item) {
                *w++ = 0;
                items[n++] = item;
                item = w;
                in_item = false;
            }
            bs = 0;
            continue;
        }
        // Set before the braces are looked at, so that "{}" counts as an item, although an empty
        // one.
        in_item = true;
        if (c == '{' || c == '}') {
            if (bs % 2 == 0) {
                if (c == '{') {
                    // Only braces inside another group are written. For "{a {b}}" the item is "a
                    // {b}", ready to be split again.
                    if (depth++ > 0) *w++ = static_cast<char>(c);
                } else if (depth > 0) {
                    if (--depth > 0) *w++ = static_cast<char>(c);
                } else {
                    *w++ = static_cast<char>(c);  // stray: an ordinary character
                }
            } else {
                // The backslashes have been written already, so the surplus is taken back. One
                // before a brace goes completely; of three, two go and one stays. Deeper levels
                // keep them for their own parse.
                if (depth < 2) w -= (bs + 1) / 2;
                *w++ = static_cast<char>(c);
            }
            bs = 0;
            continue;
        }
        *w++ = static_cast<char>(c);
        bs = c == '\\' ? bs + 1 : 0;
    }
    return n;
}

// Scratch space of one parse, allocated once for all options: the split
// items, their pointers and the copy of the current item.
struct scratch {
    bas_core *core;
    char *buf = nullptr;
    char **items = nullptr;
    char *item = nullptr;
    explicit scratch(bas_core *c) : core(c) {}
    // The buffer is allocated first, so a null buf means there is nothing to free. If one of the
    // later allocations raised, its pointer is still null, which zep_bas_free ignores.
    ~scratch() {
        if (!buf) return;
        zep_bas_free(core, buf);
        zep_bas_free(core, items);
        zep_bas_free(core, item);
    }
    // A copy would free the same blocks twice.
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    // room for a value text of len bytes
    void reserve(size_t len) {
        // Only the first call allocates, so its length must suit every later use of the same
        // object. parse_values therefore passes the length of the whole list and not that of the
        // current value.
        if (buf) return;
        buf = static_cast<char *>(zep_bas_malloc_impl(core, len + 1, "bas_parse_optvalues"));
        // The worst case is items of one character with one separator each: "a b c" has 5 bytes
        // and 3 items, and 5 / 2 + 2 = 4 pointers are reserved.
        items = static_cast<char **>(zep_bas_malloc_impl(core, (len / 2 + 2) * sizeof(char *), "bas_parse_optvalues"));
        item = static_cast<char *>(zep_bas_malloc_impl(core, len + 1, "bas_parse_optvalues"));
    }
};

// One error of a parse: number and up to three parameters.
struct perr {
    int num = 0;
    char p[3][ITEM_SHOWN + 8];
    bool has[3] = {false, false, false};

    // The parameters are copied, because the texts they come from may be gone or overwritten by
    // the time the message is built. A null pointer marks a parameter as missing, while an empty
    // text counts as given.
    void set(int n, const char *p1, size_t n1, const char *p2 = nullptr, size_t n2 = 0,
             const char *p3 = nullptr) {
        num = n;
        const char *in[3] = {p1, p2, p3};
        size_t len[3] = {n1, n2, p3 ? std::strlen(p3) : 0};
        for (int i = 0; i < 3; ++i) {
            has[i] = in[i] != nullptr;
            if (!has[i]) continue;
            // Limits each text to ITEM_SHOWN bytes; the 8 bytes more in the array leave room for
            // the NUL.
            size_t k = zep_bas_utf8_cutlen(in[i], len[i], ITEM_SHOWN);
            std::memcpy(p[i], in[i], k);
            p[i][k] = 0;
        }
    }
    const char *arg(int i) const { return has[i] ? p[i] : nullptr; }
};

// A missing bit field reads as all zero, so options without suffix marks need no allocation.
// bit_set has no such test and needs an existing field.
inline bool bit_get(const uint8_t *bits, int i) { return bits && (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(uint8_t *bits, int i) { bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7))); }
inline void bit_clear(uint8_t *bits, int i) {
    bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] & ~(1u << (i & 7)));
}

// Frees what an entry owns and resets it, keeping index and name, so store_entry can fill the same
// entry again and a second release does nothing. What a caller took over through
// zep_bas_save_lastopt is left alone, as the flags say.
void release_values(bas_core *core, bas_option *opt, int type) {
    if (!(opt->flags & BAS_OPTV_VALUES_TAKEN) && opt->val) {
        if (type == bas_opt_string) {
            auto **sv = static_cast<char **>(opt->val);
            // When the first string alone was handed out, only that one is skipped; the others and
            // the pointer array still belong to the entry.
            for (int i = (opt->flags & BAS_OPTV_FIRST_TAKEN) ? 1 : 0; i < opt->num; ++i) zep_bas_free(core, sv[i]);
        } else if (type == bas_opt_polyline) {
            auto *pv = static_cast<bas_polyline *>(opt->val);
            for (int i = 0; i < opt->num; ++i) zep_bas_free(core, pv[i].p);
        }
        zep_bas_free(core, opt->val);
    }
    if (!(opt->flags & BAS_OPTV_RAW_TAKEN)) zep_bas_free(core, opt->origval);
    zep_bas_free(core, opt->relbits);
    zep_bas_free(core, opt->percbits);
    opt->val = nullptr;
    opt->origval = nullptr;
    opt->relbits = nullptr;
    opt->percbits = nullptr;
    opt->num = 0;
    opt->flags = 0;
}

// Runs when the temporary block of the result is freed, either by zep_bas_cleanup_optionlist or
// with the whole temporary list. It also copes with the result of a parse that broke off early,
// since the fields not yet set are null.
void resopt_destructor(void *opaque, void *mem) {
    auto *core = static_cast<bas_core *>(opaque);
    auto *ro = static_cast<bas_resopt *>(mem);
    // The type comes through the stored row index, since sorting has moved the entries out of the
    // order in which they were read.
    for (int i = 0; i < ro->numdef; ++i)
        release_values(core, &ro->opts[i], ro->defopt[ro->opts[i].index].type);
    zep_bas_free(core, ro->opts);
    zep_bas_free(core, ro->currbuf);
    zep_bas_free(core, ro->found);
}

// State shared by the steps of one parse. The result is a temporary block of the core, whereas the
// scratch space goes with this object, also when a step raises.
struct parser {
    bas_core *core;
    size_t listlen;
    bas_resopt *ro;
    void *closure;
    bool bytemarked;
    perr err;
    scratch work;
};

bool logg_opt(bas_core *core, int level) { return zep_bas_logg_is_enabled(core, level, bas_lc_optlist); }

const char *version_text(bas_core *core, int v) {
    // The last digit is the extension level: 173 gives "1.7 extension level 3", while 170 gives
    // plain "1.7".
    if (v % 10) return zep_bas_errprintf(core, "%d.%d extension level %d", v / 100, (v / 10) % 10, v % 10);
    return zep_bas_errprintf(core, "%d.%d", v / 100, (v / 10) % 10);
}

// Converts one number item (integer, float, double, scalar, handle types).
// A polyline coordinate is read as a double into *coord; idx then counts
// coordinates for the suffix marks.
int convert_number(parser &ps, const bas_optdef *row, bas_option *opt, const char *optname,
                   char *item, int idx, double *coord = nullptr) {
    bas_core *core = ps.core;
    int type = coord ? static_cast<int>(bas_opt_double) : static_cast<int>(row->type);
    perr &err = ps.err;
    size_t nlen = std::strlen(optname);
    // Keywords are tried before numbers. With BAS_OPT_KEYFIRST only the first value may be one. A
    // keyword's code is stored as it is, without the range checks that numbers go through.
    if (row->keylist && (idx == 0 || !(row->flags & BAS_OPT_KEYFIRST))) {
        int code = (row->flags & BAS_OPT_CASESENS) ? zep_bas_get_keycode(item, row->keylist)
                                                   : zep_bas_get_keycode_ci(item, row->keylist);
        if (code != BAS_KEY_NOTFOUND) {
            if (coord)
                *coord = code;
            else if (type == bas_opt_float)
                static_cast<float *>(opt->val)[idx] = static_cast<float>(code);
            else if (type == bas_opt_double || type == bas_opt_scalar)
                static_cast<double *>(opt->val)[idx] = code;
            else
                static_cast<int *>(opt->val)[idx] = code;
            return 0;
        }
        if (row->flags & BAS_OPT_KEYONLY) {
            err.set(BAS_E_OPT_BAD_INTEGER, optname, nlen, item, std::strlen(item));
            return err.num;
        }
    }
    size_t len = std::strlen(item);
    bool rel = false, perc = false;
    // The suffix is cut from the item, which is why a writable copy is passed in. "r" is looked
    // for first, so a row that allows both accepts "50%r"; written the other way round, the "r"
    // would remain and spoil the number.
    if ((row->flags & BAS_OPT_RELATIVE) && len > 0 && item[len - 1] == 'r') {
        item[--len] = 0;
        rel = true;
    }
    if ((row->flags & BAS_OPT_PERCENT) && len > 0 && item[len - 1] == '%') {
        item[--len] = 0;
        perc = true;
    }
    // The bit fields have 32 bytes and so room for 256 values; index 255 is the last that can
    // carry a mark. Values without a suffix are not limited by this.
    if ((rel || perc) && idx >= 256) {
        err.set(perc ? BAS_E_OPT_TOO_MANY_PERCENT : BAS_E_OPT_TOO_MANY_RELATIVE, optname, nlen, "256", 3);
        return err.num;
    }
    if (rel) bit_set(opt->relbits, idx);
    if (perc) bit_set(opt->percbits, idx);

    bool floating = type == bas_opt_float || type == bas_opt_double || type == bas_opt_scalar;
    double v = 0;
    bool ok;
    if (floating) {
        ok = zep_bas_str2double(item, &v);
    } else if (row->minval >= 0) {
        uint32_t u;
        ok = zep_bas_str2integer(item, BAS_INT_UNSIGNED, &u);
        v = u;
    } else {
        int32_t i;
        ok = zep_bas_str2integer(item, 0, &i);
        v = i;
    }
    if (!ok) {
        err.set(BAS_E_OPT_BAD_NUMBER, optname, nlen, item, len);
        return err.num;
    }
    if (perc) {
        // Checked on the number as written, before the division below: with this flag "150%" is
        // refused, whatever the row's own limits say.
        if (row->flags & BAS_OPT_PERC100) {
            if (v < 0) {
                err.set(BAS_E_OPT_PERCENT_TOO_SMALL, optname, nlen, item, len);
                return err.num;
            }
            if (v > 100) {
                err.set(BAS_E_OPT_PERCENT_TOO_LARGE, optname, nlen, item, len);
                return err.num;
            }
        }
        // Only floating types store a fraction: "50%" becomes 0.5 there but stays 50 in an integer
        // option. The row's limits are compared with the value after this step.
        if (floating) v /= 100;
    }
    bool handle = type >= bas_opt_handle_first && type <= bas_opt_handle_last;
    if (v < row->minval) {
        if (handle)
            err.set(BAS_E_OPT_BAD_HANDLE, optname, nlen, item, len, zep_bas_get_handletype(type));
        else
            err.set(BAS_E_OPT_TOO_SMALL, optname, nlen, item, len, zep_bas_errprintf(core, "%g", row->minval));
        return err.num;
    }
    // For handles the table's maximum is ignored, and the largest signed int takes its place.
    double maxv = handle ? 2147483647.0 : row->maxval;
    if (v > maxv) {
        err.set(BAS_E_OPT_TOO_LARGE, optname, nlen, item, len, zep_bas_errprintf(core, "%g", maxv));
        return err.num;
    }
    // The tolerance treats tiny floating values as zero as well; 0.0000001, for example, is
    // refused.
    if ((row->flags & BAS_OPT_NONZERO) && std::fabs(v) < 1e-6) {
        err.set(BAS_E_OPT_BAD_VALUE, optname, nlen, item, len);
        return err.num;
    }
    // The integer store goes through 64 and 32 bits so that large unsigned values keep their bit
    // pattern: 4294967295 ends up as -1 in the int array, and the caller can cast it back.
    if (coord)
        *coord = v;
    else if (type == bas_opt_float)
        static_cast<float *>(opt->val)[idx] = static_cast<float>(v);
    else if (floating)
        static_cast<double *>(opt->val)[idx] = v;
    else
        static_cast<int *>(opt->val)[idx] = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(v)));
    return 0;
}

// Converts one polyline item: coordinate pairs, checked for the shape the
// row asks for. *coord counts the option's coordinates for the suffix marks.
int convert_polyline(parser &ps, const bas_optdef *row, bas_option *opt, const char *optname, char *item,
                     bas_polyline *pl, int *coord) {
    bas_core *core = ps.core;
    perr &err = ps.err;
    size_t nlen = std::strlen(optname), ilen = std::strlen(item);
    const uint32_t fl = row->flags;
    // Needs a scratch space of its own, because item itself lies in the one of the parse, and the
    // pointers there still lead to the polylines to come.
    scratch nums(core);
    nums.reserve(ilen);
    int n = split_items(item, false, nums.buf, nums.items);
    int bad = 0;
    // The order matters for the message: an odd count is reported first, then the shape. A Bezier
    // polyline needs three points, that is 6 numbers, per segment.
    if (n % 2)
        bad = BAS_E_OPT_ODD_COUNT;
    else if ((fl & BAS_OPT_BOX) && n != 4)
        bad = BAS_E_OPTION_BAD_BOX_2;
    else if ((fl & BAS_OPT_CIRCLE) && n != 4)
        bad = BAS_E_OPTION_BAD_CIRCLE;
    else if ((fl & BAS_OPT_BEZIER) && n % 6)
        bad = BAS_E_OPTION_BAD_BEZIER;
    if (bad == BAS_E_OPT_ODD_COUNT) {
        err.set(bad, optname, nlen);
        return bad;
    }
    if (bad) {
        err.set(bad, optname, nlen, item, ilen);
        return bad;
    }
    const bool closed = (fl & BAS_OPT_CLOSED) != 0, bezier = (fl & BAS_OPT_BEZIER) != 0;
    // A closed polyline needs at least 3 points, or 6 with Bezier segments, which makes 6 or 12
    // numbers. The limit in the message is given in points.
    if (closed && n < (bezier ? 12 : 6)) {
        err.set(BAS_E_OPTION_BAD_CLOSED, optname, nlen, item, ilen, bezier ? "6" : "3");
        return BAS_E_OPTION_BAD_CLOSED;
    }
    if (n == 0) return 0;
    const bool repeat = closed && !bezier;
    // Closing a straight polyline repeats its first point, so three points given become four
    // stored. Bezier polylines are stored as given.
    int npts = n / 2 + (repeat ? 1 : 0);
    // Stored in the option right away, so that release_values finds and frees the array when one
    // of the coordinates fails.
    pl->p = static_cast<bas_vector *>(
        zep_bas_calloc_impl(core, static_cast<size_t>(npts) * sizeof(bas_vector), "bas_parse_optvalues"));
    pl->npoints = npts;
    const int first = *coord;
    for (int j = 0; j < n; ++j) {
        // Even positions are x and odd ones y: numbers 4 and 5, counted from 0, are the
        // coordinates of point 2.
        double *dst = (j % 2) ? &pl->p[j / 2].y : &pl->p[j / 2].x;
        int e = convert_number(ps, row, opt, optname, nums.items[j], (*coord)++, dst);
        if (e) return e;
    }
    if (fl & BAS_OPT_BOX) {
        bas_box b = {pl->p[0], pl->p[1]};
        // The corners may be given in any order that can be normalized; a box that fails here is
        // reported with its coordinates. The normalized corners replace the ones given.
        if (!zep_bas_normalize_box(&b, 1)) {
            const char *t = zep_bas_errprintf(core, "llx=%g, lly=%g, urx=%g, ury=%g", b.ll.x, b.ll.y, b.ur.x, b.ur.y);
            err.set(BAS_E_OPTION_BAD_BOX_DEGENERATED, optname, nlen, t, std::strlen(t));
            return BAS_E_OPTION_BAD_BOX_DEGENERATED;
        }
        pl->p[0] = b.ll;
        pl->p[1] = b.ur;
    }
    if (repeat) {
        pl->p[npts - 1] = pl->p[0];
        // the repeated point carries the first point's percentage marks
        for (int k = 0; k < 2; ++k) {
            int to = first + 2 * (npts - 1) + k;
            if (opt->percbits && to < 256 && bit_get(opt->percbits, first + k)) bit_set(opt->percbits, to);
        }
    }
    return 0;
}

// Splits and converts the value text of one option. Returns 0 or the number
// of the error recorded in ps.err.
int parse_values(parser &ps, const bas_optdef *row, bas_option *opt, int implied,
                 const char *optname, const char *text) {
    bas_core *core = ps.core;
    bas_resopt *ro = ps.ro;
    perr &err = ps.err;
    size_t nlen = std::strlen(optname);
    int type = row->type;

    // Kept for the whole list, so that zep_bas_has_special_options can answer without going
    // through the entries.
    if (row->flags & BAS_OPT_SPECIAL) ro->flags |= BAS_RESOPT_SPECIAL;
    // The mark is noted per value, because a single value can be UTF-8 in a list that is not.
    if (type == bas_opt_string && zep_bas_has_utf8bom(text)) opt->flags |= BAS_OPTV_UTF8;

    // a value text is never longer than its list, but for the "true" a bare
    // boolean implies: a list such as "all" is shorter than that
    ps.work.reserve(std::max<size_t>(ps.listlen, 5));
    const char *single[1] = {text};
    const char *const *items;
    int n;
    if (type == bas_opt_string && row->maxnum <= 1) {
        // the whole text is the one item, also when it is empty
        items = single;
        n = 1;
    } else if (type == bas_opt_polyline && row->maxnum <= 1) {
        // one polyline: its numbers are the one item
        items = single;
        n = text[zep_bas_skip_wspaces(text)] ? 1 : 0;
    } else {
        // The items and their text lie in the shared scratch space and last only until the next
        // option is split.
        n = split_items(text, (row->flags & BAS_OPT_SPLITEQUAL) != 0, ps.work.buf, ps.work.items);
        items = ps.work.items;
    }

    // Keeps the unsplit text next to the typed values. A caller can take it over with
    // zep_bas_save_lastopt.
    if (row->flags & BAS_OPT_KEEPRAW) opt->origval = zep_bas_strdup(core, text, "bas_parse_optvalues");

    if (n < row->minnum) {
        const char *lim = zep_bas_errprintf(core, "%d", row->minnum);
        err.set(BAS_E_OPT_TOO_FEW_VALUES, optname, nlen, lim, std::strlen(lim));
        return err.num;
    }
    if (n > row->maxnum) {
        const char *lim = zep_bas_errprintf(core, "%d", row->maxnum);
        err.set(BAS_E_OPT_TOO_MANY_VALUES, optname, nlen, lim, std::strlen(lim));
        return err.num;
    }
    if ((row->flags & BAS_OPT_EVEN) && n % 2) {
        err.set(BAS_E_OPT_ODD_COUNT, optname, nlen);
        return err.num;
    }
    if ((row->flags & BAS_OPT_ODD) && n % 2 == 0) {
        err.set(BAS_E_OPT_EVEN_COUNT, optname, nlen);
        return err.num;
    }
    // An option that allows no value at all and has none is still listed as given, with num 0 and
    // no array. zep_bas_get_optvalues then returns 0, as it does for a missing option.
    if (n == 0) return 0;

    // Zeroed, so that the pointers of strings and polylines not yet converted are null if a later
    // item fails.
    opt->val = zep_bas_calloc_impl(core, value_size(type) * static_cast<size_t>(n), "bas_parse_optvalues");
    // 32 bytes are 256 bits, the limit that convert_number checks before it sets a mark.
    if (row->flags & BAS_OPT_RELATIVE) opt->relbits = static_cast<uint8_t *>(zep_bas_calloc_impl(core, 32, "bas_parse_optvalues"));
    if (row->flags & BAS_OPT_PERCENT) opt->percbits = static_cast<uint8_t *>(zep_bas_calloc_impl(core, 32, "bas_parse_optvalues"));

    // a copy of the current item that suffix removal may cut
    char *item = ps.work.item;
    int coord = 0;  // polyline coordinates so far
    for (int i = 0; i < n; ++i) {
        size_t ilen = std::strlen(items[i]);
        std::memcpy(item, items[i], ilen + 1);
        switch (type) {
        case bas_opt_boolean:
            // The prefix "no" turns the value round: "nocopy" has the implied value 0, so
            // "nocopy=true" stores 0 and "nocopy=false" stores 1.
            if (zep_bas_stricmp_a(item, "true") == 0) {
                static_cast<int *>(opt->val)[i] = implied;
            } else if (zep_bas_stricmp_a(item, "false") == 0) {
                static_cast<int *>(opt->val)[i] = !implied;
            } else {
                err.set(BAS_E_OPT_BAD_BOOLEAN, optname, nlen, item, ilen);
                return err.num;
            }
            break;
        case bas_opt_string: {
            if (row->flags & BAS_OPT_NOSPACE) {
                // Counts words instead of looking for any blank: white space before or after a
                // single word is accepted, and only a second word is an error.
                int words = 0;
                bool inword = false;
                for (const char *s = item; *s; ++s) {
                    bool w = !is_ws(static_cast<unsigned char>(*s));
                    if (w && !inword) ++words;
                    inword = w;
                }
                if (words > 1) {
                    err.set(BAS_E_OPT_STRING_WHITESPACE, optname, nlen, item, ilen);
                    return err.num;
                }
            }
            // For strings the row's minval and maxval limit the length in bytes, not a numeric
            // value.
            if (static_cast<double>(ilen) < row->minval) {
                err.set(BAS_E_OPT_STRING_TOO_SHORT, optname, nlen, item, ilen,
                        zep_bas_errprintf(core, "%d", static_cast<int>(row->minval)));
                return err.num;
            }
            if (static_cast<double>(ilen) > row->maxval) {
                err.set(BAS_E_OPT_STRING_TOO_LONG, optname, nlen, item, ilen,
                        zep_bas_errprintf(core, "%d", static_cast<int>(row->maxval)));
                return err.num;
            }
            if (row->flags & BAS_OPT_NAMEUTF8) {
                // a UTF-8 list or value is UTF-8 input, else host-encoded bytes
                const bool u8 = (ro->flags & BAS_RESOPT_UTF8) || (opt->flags & BAS_OPTV_UTF8);
                static_cast<char **>(opt->val)[i] =
                    zep_bas_convert_name(core, item, 0, u8 ? static_cast<unsigned>(bas_cf_utf8bytes) : 0u);
            } else {
                static_cast<char **>(opt->val)[i] = zep_bas_strdup(core, item, "bas_parse_optvalues");
            }
            opt->num = i + 1;  // release frees what exists so far
            break;
        }
        case bas_opt_keyword: {
            int code = (row->flags & BAS_OPT_CASESENS) ? zep_bas_get_keycode(item, row->keylist)
                                                       : zep_bas_get_keycode_ci(item, row->keylist);
            if (code == BAS_KEY_NOTFOUND) {
                err.set(BAS_E_OPT_BAD_KEYWORD, optname, nlen, item, ilen);
                return err.num;
            }
            static_cast<int *>(opt->val)[i] = code;
            break;
        }
        case bas_opt_unichar: {
            int code = BAS_KEY_NOTFOUND;
            if (row->keylist)
                code = (row->flags & BAS_OPT_CASESENS) ? zep_bas_get_keycode(item, row->keylist)
                                                       : zep_bas_get_keycode_ci(item, row->keylist);
            // Only a text that is no keyword is read as a character. The limits below apply to
            // that case alone, so a keyword may stand for a code outside them.
            if (code == BAS_KEY_NOTFOUND) {
                // the row's case rule reaches the parser as its flag 0x80
                const int f = (row->flags & BAS_OPT_CASESENS) ? 0x80 : 0;
                code = zep_bas_string2unicode(core, item, f, static_cast<bas_char_callback *>(ps.closure),
                                              row->keylist);
                if (code < 0) {
                    err.set(BAS_E_OPTION_BAD_UNICODE, optname, nlen, item, ilen);
                    return err.num;
                }
                if (code < row->minval) {
                    err.set(BAS_E_OPT_TOO_SMALL, optname, nlen, item, ilen,
                            zep_bas_errprintf(core, "%g", row->minval));
                    return err.num;
                }
                if (code > row->maxval) {
                    err.set(BAS_E_OPT_TOO_LARGE, optname, nlen, item, ilen,
                            zep_bas_errprintf(core, "%g", row->maxval));
                    return err.num;
                }
            }
            static_cast<int *>(opt->val)[i] = code;
            break;
        }
        case bas_opt_polyline: {
            opt->num = i + 1;  // release frees the point arrays made so far
            int e = convert_polyline(ps, row, opt, optname, item, &static_cast<bas_polyline *>(opt->val)[i], &coord);
            if (e) return e;
            break;
        }
        case bas_opt_none:
            break;
        default: {
            int e = convert_number(ps, row, opt, optname, item, i);
            if (e) return e;
        }
        }
    }
    opt->num = n;
    // Folds the values into the first one: the codes 1 and 4 become the single value 5. Callers
    // then see one value, however many were given.
    if ((row->flags & BAS_OPT_ORVALUES) && n > 1 &&
        (type == bas_opt_integer || type == bas_opt_keyword)) {
        int *iv = static_cast<int *>(opt->val);
        for (int i = 1; i < n; ++i) iv[0] |= iv[i];
        opt->num = 1;
    }
    return 0;
}

void log_results(bas_core *core, bas_resopt *ro) {
    zep_bas_logg(core, "\tParsing results:\n");
    for (int i = 0; i < ro->numdef; ++i) {
        bas_option *o = &ro->opts[i];
        // An option dropped by finish still has its entry, but with an empty name and no values.
        if (!*o->name) continue;
        const bas_optdef *row = &ro->defopt[o->index];
        zep_bas_logg(core, "\tOption \"%s\": %d value%s found\n", o->name, o->num, o->num == 1 ? "" : "s");
        // The values of secret options are shown as asterisks here as well, since the masking of
        // the list text does not cover the parsed strings.
        bool secret = zep_bas_is_secret_optname(o->name, std::strlen(o->name));
        for (int k = 0; k < o->num; ++k) {
            switch (static_cast<int>(row->type)) {
            case bas_opt_boolean:
                zep_bas_logg(core, "\tValue %d: {%s}\n", k + 1, static_cast<int *>(o->val)[k] ? "true" : "false");
                break;
            case bas_opt_string:
                zep_bas_logg(core, "\tValue %d: {%T}\n", k + 1,
                             secret ? "****" : static_cast<char **>(o->val)[k], 0);
                break;
            case bas_opt_float:
                zep_bas_logg(core, "\tValue %d: %f\n", k + 1, static_cast<double>(static_cast<float *>(o->val)[k]));
                break;
            case bas_opt_double:
            case bas_opt_scalar:
                zep_bas_logg(core, "\tValue %d: %f\n", k + 1, static_cast<double *>(o->val)[k]);
                break;
            case bas_opt_polyline: {
                const bas_polyline &pl = static_cast<bas_polyline *>(o->val)[k];
                zep_bas_logg(core, "\t\t#%d: ", k + 1);
                for (int j = 0; j < pl.npoints; ++j) zep_bas_logg(core, "%f,%f  ", pl.p[j].x, pl.p[j].y);
                zep_bas_logg(core, "\n");
                break;
            }
            case 9:
            case 13:
            case 17:
            case 25:
                break;
            default:
                zep_bas_logg(core, "\tValue %d: %d\n", k + 1, static_cast<int *>(o->val)[k]);
            }
        }
    }
    if (logg_opt(core, 5))
        for (int i = 0; i < ro->ndef; ++i)
            if (!bit_get(ro->found, i)) zep_bas_logg(core, "\t\t\"%s\" not specified\n", ro->defopt[i].name);
}

// Version requirement, deprecation and support of the row an option name
// found; 0 or the error recorded.
int check_row(parser &ps, const bas_optdef *row, const name_token &t) {
    bas_core *core = ps.core;
    // The version field of the flags is an index counted from 1, where 0 means no requirement: 3
    // selects versions[2], which is 170 and is shown as "1.7".
    unsigned vbits = (row->flags & BAS_OPT_VERSIONMASK) >> 24;
    if (vbits) {
        static const int versions[] = {150, 160, 170, 173, 200};
        ZEP_BAS_ASSERT(core, vbits <= 5);
        int need = versions[vbits - 1];
        if (logg_opt(core, 5))
            zep_bas_logg(core, "\t\t\tsupported for version >= %s (allowed highest version: %s)\n",
                         version_text(core, need), version_text(core, core->compatibility));
        if (core->compatibility < need) {
            const char *have = zep_bas_errprintf(core, "PDF %s", version_text(core, core->compatibility));
            ps.err.set(BAS_E_OPT_NOT_SUPPORTED_IN, t.name, t.nlen, have, std::strlen(have));
            return ps.err.num;
        }
    }
    // A deprecated option is only logged and then parsed as usual, while an unsupported one ends
    // the parse.
    if (row->flags & BAS_OPT_DEPRECATED)
        zep_bas_logg_cond(core, 1, bas_lc_api, "[Option \"%s\" is deprecated since Morlex 10]\n", row->name);
    if (row->flags & BAS_OPT_UNSUPPORTED) {
        if (logg_opt(core, 5)) zep_bas_logg(core, "\t\t\tunsupported!\n");
        ps.err.set(BAS_E_OPT_NOT_SUPPORTED, t.name, t.nlen);
        return ps.err.num;
    }
    return 0;
}

// The value text of an option into out (NUL-terminated): a value of a given
// length, the implicit "true" of a bare boolean, or a value up to the next
// separator; 0 or the error recorded.
int extract_value(parser &ps, cursor &c, const name_token &t, const bas_optdef *row, char *out) {
    perr &err = ps.err;
    size_t olen = 0;
    // A given length takes precedence, even for a boolean, because the bytes behind it must be
    // consumed as counted.
    if (t.has_length) {
        size_t raw;
        int e = read_length_value(ps.core, c, t, ps.bytemarked, out, &olen, &raw);
        // Here the value itself was read and can be shown. For the other errors nothing usable is
        // in out, so the message shows the length as it was written.
        if (e == BAS_E_OPT_NO_CLOSING_BRACE)
            err.set(e, t.name, t.nlen, out, olen);
        else if (e)
            err.set(e, t.name, t.nlen, t.lentext, t.lenlen);
        if (e) return e;
    } else if (row->type == bas_opt_boolean && !explicit_boolean_follows(c)) {
        // Nothing is consumed from the list, so the next word is read as the next option name.
        std::memcpy(out, "true", 4);
        olen = 4;
    } else if (c.pos >= c.len) {
        err.set(BAS_E_OPT_NO_VALUE, t.name, t.nlen);
        return err.num;
    } else {
        size_t vstart = c.pos;
        int e = read_value(c, out, &olen);
        // The cursor stands on the stray brace, and the 1 added makes the message include it. The
        // other errors end where reading stopped.
        if (e == BAS_E_OPT_NO_OPENING_BRACE)
            err.set(e, t.name, t.nlen, c.s + vstart, c.pos + 1 - vstart);
        else if (e)
            err.set(e, t.name, t.nlen, c.s + vstart, c.pos - vstart);
        if (e) return e;
    }
    out[olen] = 0;
    return 0;
}

// The entry of a row for an option just read, emptied when the option was
// given before (the last occurrence wins), else appended.
bas_option *store_entry(parser &ps, int row_index, const bas_optdef *row) {
    bas_core *core = ps.core;
    bas_resopt *ro = ps.ro;
    // The found bit spares the search through the entries for an option seen for the first time.
    if (bit_get(ro->found, row_index)) {
        for (int i = 0; i < ro->numdef; ++i) {
            bas_option *opt = &ro->opts[i];
            if (opt->index != row_index || !*opt->name) continue;
            if (logg_opt(core, 5)) zep_bas_logg(core, "\t\t\tprevious option found, will be removed\n");
            // The old values go but the entry stays in its place, so each row has one entry at
            // most.
            release_values(core, opt, row->type);
            return opt;
        }
    }
    // The capacity goes 8, 16, 32 and so on. Growing may move the array, so pointers to entries
    // must not be kept from one option to the next.
    if (ro->numdef == ro->opts_cap) {
        int ncap = ro->opts_cap ? ro->opts_cap * 2 : 8;
        ro->opts = static_cast<bas_option *>(zep_bas_realloc_impl(
            core, ro->opts, sizeof(bas_option) * static_cast<size_t>(ncap), "bas_parse_optionlist"));
        ro->opts_cap = ncap;
    }
    bas_option *opt = &ro->opts[ro->numdef++];
    std::memset(opt, 0, sizeof *opt);
    opt->index = row_index;
    // The name of the row is stored, not the user's spelling. Sorting and lookup therefore work on
    // the table's names, whatever case or "no" prefix was given.
    opt->name = row->name;
    bit_set(ro->found, row_index);
    return opt;
}

// One option: name, row, checks, value text, entry, typed values.
int parse_option(parser &ps, cursor &c) {
    bas_core *core = ps.core;
    bas_resopt *ro = ps.ro;
    name_token t;
    // The name errors come before the lookup, so a bad bracket is reported even for a name that is
    // unknown.
    if (int e = read_name(c, t)) {
        if (e == BAS_E_OPT_BAD_LENGTH)
            ps.err.set(e, t.name, t.nlen, t.lentext ? t.lentext : "", t.lenlen);
        else
            ps.err.set(e, t.name, t.nlen);
        return e;
    }
    int implied;
    int row_index = lookup_row(ro->defopt, t.name, t.nlen, &implied);
    if (row_index < 0) {
        ps.err.set(BAS_E_OPT_UNKNOWN, t.name, t.nlen);
        return ps.err.num;
    }
    const bas_optdef *row = &ro->defopt[row_index];
    // Moves to the value, past any "=" or blank. For a bare boolean this is already the next
    // option or the end of the list.
    skip_separators(c);
    if (logg_opt(core, 5)) {
        zep_bas_logg(core, "\t\tname \"%.*s\" detected\n", static_cast<int>(t.nlen), t.name);
        zep_bas_logg(core, "\t\t\ttype: %s\n", zep_bas_get_opttype_name(row->type));
    }
    // Comes before the value is read: an option that is not supported is reported as such,
    // whatever its value looks like.
    if (int e = check_row(ps, row, t)) return e;

    // One buffer serves all options in turn; what must last is copied out of it by parse_values.
    char *out = ro->currbuf;
    if (int e = extract_value(ps, c, t, row, out)) return e;
    if (logg_opt(core, 5))
        zep_bas_logg(core, "\t\t\tvalue {%s} detected\n",
                     zep_bas_is_secret_optname(row->name, std::strlen(row->name)) ? "****" : out);

    // The entry is made only after the value text was read. A value that fails to convert later
    // leaves an entry that the destructor can release.
    bas_option *opt = store_entry(ps, row_index, row);
    // Messages show the name as the user wrote it, including a "no" prefix, but cut to the buffer.
    char given[ITEM_SHOWN + 8];
    size_t gl = std::min(t.nlen, ITEM_SHOWN);
    std::memcpy(given, t.name, gl);
    given[gl] = 0;
    return parse_values(ps, row, opt, implied, given, out);
}

// After the last option: dominated and required options, the order by name
// and the log of the results.
int finish(parser &ps) {
    bas_core *core = ps.core;
    bas_resopt *ro = ps.ro;
    const bas_optdef *table = ro->defopt;
    for (int i = 1; i < ro->ndef; ++i) {
        // A dominated option yields to the row right before it in the table, so the order of the
        // rows is part of the table's meaning. The first row has no predecessor, which is why the
        // loop starts at 1.
        if (!(table[i].flags & BAS_OPT_DOMINATED) || !bit_get(ro->found, i) || !bit_get(ro->found, i - 1))
            continue;
        zep_bas_warn(core, BAS_E_OPT_DOMINATED, table[i].name, table[i - 1].name);
        for (int k = 0; k < ro->numdef; ++k) {
            bas_option *o = &ro->opts[k];
            if (o->index != i || !*o->name) continue;
            release_values(core, o, table[i].type);
            // The empty name marks the entry as dropped. It sorts to the front and is not found by
            // name, as find_option refuses an empty one.
            o->name = "";
        }
        // With the bit cleared the option counts as not given for the rows after it: of three rows
        // A, B and C, all given and the last two dominated, B is dropped because of A, and C then
        // stays.
        bit_clear(ro->found, i);
    }
    for (int i = 0; i < ro->ndef; ++i) {
        if (bit_get(ro->found, i)) continue;
        // Required always, or only when the option in the row before was given.
        bool req = (table[i].flags & BAS_OPT_REQUIRED) ||
                   ((table[i].flags & BAS_OPT_REQIFPREV) && i > 0 && bit_get(ro->found, i - 1));
        if (req) {
            ps.err.set(BAS_E_OPT_REQUIRED, table[i].name, std::strlen(table[i].name));
            return ps.err.num;
        }
    }
    // find_option does a binary search with the same strcmp order, so the entries must be sorted
    // after the last change of a name and must not be reordered later.
    std::sort(ro->opts, ro->opts + ro->numdef,
              [](const bas_option &a, const bas_option &b) { return std::strcmp(a.name, b.name) < 0; });
    if (logg_opt(core, 1)) log_results(core, ro);
    return 0;
}

// The parse proper; returns 0 or an error number recorded in ps.err.
int parse(parser &ps, const char *optlist) {
    bas_core *core = ps.core;
    bas_resopt *ro = ps.ro;
    // A null list is treated like an empty one; the required options are still checked.
    cursor c{optlist ? optlist : "", 0, 0};
    c.len = std::strlen(c.s);
    ps.listlen = c.len;
    // Only the masked form of the list is logged.
    if (logg_opt(core, 1)) zep_bas_logg(core, "\n\tOption list: \"%T\"\n", zep_bas_mask_optlist(core, c.s), 0);

    // Six bytes more than the list: the implied "true" and its NUL need 5 bytes even when the list
    // itself is shorter.
    ro->currbuf = static_cast<char *>(zep_bas_malloc_impl(core, c.len + 6, "bas_parse_optionlist"));
    bool utf8;
    read_list_prefix(c, &ps.bytemarked, &utf8);
    // With this flag every string of the list counts as UTF-8, not only those with a byte-order
    // mark of their own.
    if (utf8 || core->unicaplang || core->unicaplang8) ro->flags |= BAS_RESOPT_UTF8;
    for (;;) {
        skip_separators(c);
        if (c.pos >= c.len) break;
        // The first error ends the parse; options read before it are released with the result.
        if (int e = parse_option(ps, c)) return e;
    }
    return finish(ps);
}

// Binary search by the exact name in the table, including its case. A hit is remembered in lastind
// for the functions that refer to the last option. A miss leaves the earlier hit in place, so
// those functions are meaningful only after a successful lookup.
bas_option *find_option(bas_resopt *ro, const char *name) {
    if (!ro || !name || !*name) return nullptr;
    int lo = 0, hi = ro->numdef - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = std::strcmp(ro->opts[mid].name, name);
        if (c == 0) {
            ro->lastind = mid;
            return &ro->opts[mid];
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Null before the first successful lookup, as lastind starts at -1.
bas_option *last_option(const bas_resopt *ro) {
    if (!ro || ro->lastind < 0 || ro->lastind >= ro->numdef) return nullptr;
    return &ro->opts[ro->lastind];
}

}  // namespace

// ---------------------------------------------------------------------------
// Keyword tables

int zep_bas_get_keycode(const char *word, const bas_keyword *table) {
    // Tables end with a row whose word is null. A word listed twice gives the code of its first
    // row.
    if (!word || !table) return BAS_KEY_NOTFOUND;
    for (; table->word; ++table)
        if (std::strcmp(word, table->word) == 0) return table->code;
    return BAS_KEY_NOTFOUND;
}

int zep_bas_get_keycode_ci(const char *word, const bas_keyword *table) {
    if (!word || !table) return BAS_KEY_NOTFOUND;
    for (; table->word; ++table)
        if (zep_bas_stricmp_a(word, table->word) == 0) return table->code;
    return BAS_KEY_NOTFOUND;
}

// The reverse lookup: with several words for one code the first in the table is returned, so the
// preferred spelling belongs first.
const char *zep_bas_get_keyword(int code, const bas_keyword *table) {
    if (!table) return nullptr;
    for (; table->word; ++table)
        if (table->code == code) return table->word;
    return nullptr;
}

// Returns the table's own spelling of a word given in any case. The result belongs to the table
// and must not be freed.
const char *zep_bas_get_int_keyword(const char *word, const bas_keyword *table) {
    if (!word || !table) return nullptr;
    for (; table->word; ++table)
        if (zep_bas_stricmp_a(word, table->word) == 0) return table->word;
    return nullptr;
}

int zep_bas_map_keycode(int code, const int *pairs) {
    // The pairs are source and target code, one after the other. BAS_KEY_NOTFOUND in the source
    // place ends the list, so it cannot be mapped itself.
    for (; pairs[0] != BAS_KEY_NOTFOUND; pairs += 2)
        if (pairs[0] == code) return pairs[1];
    return BAS_KEY_NOTFOUND;
}

int zep_bas_get_keymask_ci(bas_core *core, const char *optname, const char *text,
                           const bas_keyword *table) {
    // A null or empty text gives the mask 0, which is a valid result and differs from
    // BAS_KEY_NOTFOUND.
    if (!text) text = "";
    scratch work(core);
    work.reserve(std::strlen(text));
    int n = split_items(text, false, work.buf, work.items);
    int mask = 0;
    for (int i = 0; i < n; ++i) {
        int code = zep_bas_get_keycode_ci(work.items[i], table);
        if (code == BAS_KEY_NOTFOUND) {
            // One unknown word makes the whole text fail. The error is only recorded, so the
            // caller must test the result before using it as a mask.
            zep_bas_set_errmsg(core, BAS_E_OPT_BAD_KEYWORD, optname, work.items[i], nullptr, nullptr);
            return BAS_KEY_NOTFOUND;
        }
        mask |= code;
    }
    return mask;
}

int zep_bas_get_keycode_num(bas_core *core, const char *optname, const char *text, int flags,
                            const bas_keyword *table, int *number) {
    bool cs = flags & BAS_KEY_CASESENS;
    // A whole keyword wins over a keyword with a number. In that case *number is not written, so
    // the caller must preset it.
    int code = cs ? zep_bas_get_keycode(text, table) : zep_bas_get_keycode_ci(text, table);
    if (code != BAS_KEY_NOTFOUND) return code;
    if (text && table) {
        for (const bas_keyword *k = table; k->word; ++k) {
            size_t wl = std::strlen(k->word);
            bool prefix = cs ? std::strncmp(text, k->word, wl) == 0 : same_ci(text, k->word, wl);
            // Something must follow the word: with a word "level" in the table, "level3" returns
            // its code and sets *number to 3. If the rest is no number, the search goes on, as
            // another word may fit.
            if (!prefix || !text[wl]) continue;
            // decimal digits only, within the signed 32-bit range
            const char *d = text + wl;
            bool digits = true;
            for (const char *q = d; *q && digits; ++q) digits = is_digit(static_cast<unsigned char>(*q));
            int32_t v;
            if (digits && zep_bas_str2integer(d, BAS_INT_NOPREFIX, &v)) {
                *number = v;
                return k->code;
            }
        }
    }
    zep_bas_set_errmsg(core, BAS_E_OPT_BAD_KEYWORD, optname, text ? text : "", nullptr, nullptr);
    return BAS_KEY_NOTFOUND;
}

// ---------------------------------------------------------------------------
// Parsing

bas_resopt *zep_bas_parse_optionlist_ext(bas_core *core, const char *optlist,
                                         const bas_optdef *table, void *closure, int raise) {
    // Registered as a temporary block with a destructor, so that the result is released with
    // everything it owns even when the parse raises. The core is passed as the opaque pointer
    // because the destructor needs it to free memory.
    auto *ro = static_cast<bas_resopt *>(
        zep_bas_calloc_tmp_impl(core, sizeof(bas_resopt), core, resopt_destructor, "bas_parse_optionlist"));
    ro->core = core;
    // The table is not copied. It must outlive the result, since entries refer to its names and
    // queries read its rows.
    ro->defopt = table;
    ro->lastind = -1;
    int ndef = 0;
    while (table[ndef].name) ++ndef;
    ro->ndef = ndef;
    // One bit per row, rounded up generously: 8 rows get 2 bytes, and an empty table still gets 1,
    // as a size of 0 would raise.
    ro->found = static_cast<uint8_t *>(
        zep_bas_calloc_impl(core, static_cast<size_t>(ndef) / 8 + 1, "bas_parse_optionlist"));

    parser ps{core, 0, ro, closure, false, perr{}, scratch(core)};
    int e = parse(ps, optlist);
    if (!e) return ro;
    perr &err = ps.err;
    // the message goes to the log: a secret value stays out of it
    if (err.has[0] && err.has[1] && e != BAS_E_OPT_TOO_FEW_VALUES && e != BAS_E_OPT_TOO_MANY_VALUES && e != BAS_E_OPT_BAD_LENGTH && e != BAS_E_OPT_LENGTH_TOO_LONG &&
        zep_bas_is_secret_optname(err.p[0], std::strlen(err.p[0])))
        std::strcpy(err.p[1], "****");
    // With raise set the function does not return on an error. Otherwise the message is recorded
    // and null returned, and the unfinished result stays on the temporary list until that is
    // cleaned up.
    if (raise) zep_bas_raise(core, e, err.arg(0), err.arg(1), err.arg(2));
    zep_bas_set_errmsg(core, e, err.arg(0), err.arg(1), err.arg(2), nullptr);
    return nullptr;
}

bas_resopt *zep_bas_parse_optionlist(bas_core *core, const char *optlist,
                                     const bas_optdef *table, int raise) {
    return zep_bas_parse_optionlist_ext(core, optlist, table, nullptr, raise);
}

void zep_bas_cleanup_optionlist(bas_core *core, bas_resopt *resopt) {
    // Frees the result before the general cleanup of temporary memory. Strings and arrays obtained
    // from it become invalid unless they were taken over or copied.
    if (resopt) zep_bas_free_tmp(core, resopt);
}

// For string arrays taken over from an option: frees the strings and then the array itself. The
// count must be the one returned with the array.
void zep_bas_cleanup_optstringlist(bas_core *core, char **strings, int count) {
    if (!strings) return;
    for (int i = 0; i < count; ++i) zep_bas_free(core, strings[i]);
    zep_bas_free(core, strings);
}

int zep_bas_skip_wspaces(const char *text) {
    // Counts "=" as white space too, like the parser. The result is an offset, and it points at
    // the NUL when nothing else follows.
    int n = 0;
    while (text[n] && is_sep(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Queries

int zep_bas_get_optvalues(const char *name, bas_resopt *resopt, void *dest, size_t size, void **values) {
    // Cleared first, so that the caller gets null for an option that was not given. The dest
    // buffer is left untouched in that case and keeps the default the caller put there.
    if (values) *values = nullptr;
    bas_option *o = find_option(resopt, name);
    if (!o) return 0;
    const bas_optdef *row = &resopt->defopt[o->index];
    if (dest && o->num > 0) {
        // For an option with a single string the characters are copied into dest, with their NUL.
        // With several strings allowed, dest receives the pointers, and the strings still belong
        // to the result.
        bool text = row->type == bas_opt_string && row->maxnum == 1;
        const void *from = text ? static_cast<const void *>(static_cast<char **>(o->val)[0]) : o->val;
        size_t n = text ? std::strlen(static_cast<char **>(o->val)[0]) + 1
                        : value_size(row->type) * static_cast<size_t>(o->num);
        // a destination smaller than the table allows is the caller's fault
        ZEP_BAS_ASSERT(resopt->core, n <= size);
        std::memcpy(dest, from, n);
    }
    // Points at the entry's own array, which lives as long as the result does, unless it is taken
    // over with zep_bas_save_lastopt.
    if (values) *values = o->val;
    return o->num;
}

int zep_bas_get_num_optvalues(const bas_resopt *resopt) { return resopt ? resopt->numdef : 0; }

bool zep_bas_has_special_options(const bas_resopt *resopt) { return resopt && (resopt->flags & BAS_RESOPT_SPECIAL); }

const char *zep_bas_get_handletype(int type) {
    // The names are in the order of the handle types, so a new type needs its name at the same
    // place in handle_names.
    if (type < bas_opt_handle_first || type > bas_opt_handle_last) return nullptr;
    return handle_names[type - bas_opt_handle_first];
}

const char *zep_bas_get_opttype_name(int type) {
    if (type >= 0 && type <= 9) return type_names[type];
    const char *h = zep_bas_get_handletype(type);
    return h ? h : "";
}

// Hands over or copies data of the option looked up last, so it must directly follow a successful
// query. What is taken over is only marked in the flags; the pointer stays in the entry, and
// release_values later skips it.
void *zep_bas_save_lastopt(bas_resopt *resopt, int what) {
    bas_option *o = last_option(resopt);
    if (!o) return nullptr;
    int type = resopt->defopt[o->index].type;
    switch (what) {
    // The caller now owns the array and, for strings and polylines, everything its elements point
    // to.
    case 1:
    case 16:
        o->flags |= BAS_OPTV_VALUES_TAKEN;
        return o->val;
    case 2:
        // Only string options have a first string, and without values the array would be null.
        if (type != bas_opt_string || o->num == 0) return nullptr;
        o->flags |= BAS_OPTV_FIRST_TAKEN;
        return static_cast<char **>(o->val)[0];
    case 4:
        o->flags |= BAS_OPTV_RAW_TAKEN;
        return o->origval;
    case 8:
        if (type != bas_opt_string || o->num == 0) return nullptr;
        return zep_bas_strdup(resopt->core, static_cast<char **>(o->val)[0], "zep_bas_save_lastopt");
    default:
        return nullptr;
    }
}

bool zep_bas_is_lastopt_relative(const bas_resopt *resopt, int i) {
    const bas_option *o = last_option(resopt);
    // The index counts values, or coordinates for a polyline. Indices beyond the 256 bits give
    // false instead of reading past the field.
    return o && i >= 0 && i < 256 && bit_get(o->relbits, i);
}

bool zep_bas_is_lastopt_percent(const bas_resopt *resopt, int i) {
    const bas_option *o = last_option(resopt);
    return o && i >= 0 && i < 256 && bit_get(o->percbits, i);
}

bool zep_bas_is_lastopt_utf8(const bas_resopt *resopt) {
    const bas_option *o = last_option(resopt);
    return o && ((resopt->flags & BAS_RESOPT_UTF8) || (o->flags & BAS_OPTV_UTF8));
}

// Like zep_bas_get_optvalues for strings, but marks UTF-8 by putting a byte-order mark in front of
// each string. The strings are replaced inside the entry, so a later query sees the marked ones,
// and a second call changes nothing more.
int zep_bas_get_opt_utf8strings(const char *name, bas_resopt *resopt, int what, char ***strings) {
    if (strings) *strings = nullptr;
    void *vals;
    int n = zep_bas_get_optvalues(name, resopt, nullptr, 0, &vals);
    // The lookup just made has set lastind, so this is the row of the option asked for. Other
    // types are refused because their values are no string pointers.
    if (n == 0 || resopt->defopt[resopt->opts[resopt->lastind].index].type != bas_opt_string) return 0;
    auto **sv = static_cast<char **>(vals);
    if (zep_bas_is_lastopt_utf8(resopt)) {
        for (int i = 0; i < n; ++i) {
            // Empty strings stay empty, so that callers can still test for them by the first byte.
            if (!*sv[i] || zep_bas_has_utf8bom(sv[i])) continue;
            size_t l = std::strlen(sv[i]);
            // Three bytes for the mark, the text and its NUL. The old string is freed only after
            // this allocation, so the entry is intact if it raises.
            char *c = static_cast<char *>(zep_bas_malloc_impl(resopt->core, l + 4, "zep_bas_get_opt_utf8strings"));
            std::memcpy(c, "\xEF\xBB\xBF", 3);
            std::memcpy(c + 3, sv[i], l + 1);
            zep_bas_free(resopt->core, sv[i]);
            sv[i] = c;
        }
    }
    // Called after the strings were replaced, so that the caller takes over the marked versions.
    if (what) zep_bas_save_lastopt(resopt, what);
    if (strings) *strings = sv;
    return n;
}

char *zep_bas_get_opt_utf8string(const char *name, bas_resopt *resopt, int what) {
    char **sv;
    // sv is read only when the count is above zero; then at least one string exists.
    return zep_bas_get_opt_utf8strings(name, resopt, what, &sv) > 0 ? sv[0] : nullptr;
}

char *zep_bas_get_opt_filename(const char *name, bas_resopt *resopt, int flags) {
    char **sv;
    if (zep_bas_get_opt_utf8strings(name, resopt, 0, &sv) == 0) return nullptr;
    // the mark says UTF-8 to the caller; it is no part of the file's name
    const bool utf8 = zep_bas_has_utf8bom(sv[0]);
    const char *text = utf8 ? sv[0] + 3 : sv[0];
    // An empty name is not converted but returned as an empty copy, so that the result is a new
    // block here too.
    if (!*text) return zep_bas_strdup_ext_c(resopt->core, text, 0);
    const unsigned f = static_cast<unsigned>(flags) | bas_cf_try8bit | bas_cf_newbuf |
                       (utf8 ? static_cast<unsigned>(bas_cf_utf8bytes) : 0u);
    return zep_bas_convert_filename(resopt->core, text, 0, name, static_cast<int>(f));
}

int zep_bas_get_boolean_bit(const char *name, bas_resopt *resopt, int *bits, int mask) {
    int v;
    // An option that was not given leaves the bits as they are and returns 0. One that was given
    // sets or clears the mask, so an explicit false can remove a default.
    if (zep_bas_get_optvalues(name, resopt, &v, sizeof v, nullptr) == 0) return 0;
    if (v)
        *bits |= mask;
    else
        *bits &= ~mask;
    return 1;
}

// ---------------------------------------------------------------------------
// Secrets in log lines

bool zep_bas_is_secret_optname(const char *name, size_t len) {
    static const char key[] = "password";
    const size_t kl = sizeof key - 1;
    // Finds the word anywhere in the name and in any case, so "masterpassword" and "PassWord2"
    // both count. Adding kl on the left avoids a negative difference for names shorter than the
    // word.
    for (size_t i = 0; i + kl <= len; ++i)
        if (same_ci(name + i, key, kl)) return true;
    return false;
}

namespace zep_bas_detail {
namespace {

// Groups nested deeper than this are masked whole when they hold a secret.
constexpr int MASK_MAXDEPTH = 16;

// The masked copy of a list: bounded by the room allocated for it.
struct mask_out {
    // Used with a cap one below the allocation, which keeps a byte for the closing NUL.
    char *buf;
    size_t cap;
    size_t len = 0;
    void put(const char *p, size_t n) {
        // Cuts what does not fit rather than writing past the buffer.
        n = std::min(n, cap - len);
        std::memcpy(buf + len, p, n);
        len += n;
    }
    void put(const char *p) { put(p, std::strlen(p)); }
};

bool holds_secret(const char *s, size_t n) { return zep_bas_is_secret_optname(s, n); }

// Declared ahead because mask_word and mask_list call each other for nested lists.
void mask_list(bas_core *core, mask_out &m, const char *s, size_t len, int depth);

// A word that names no secret option, up to its separator: copied, except
// the lists in its brace groups, which are masked in turn. False when its
// braces do not balance; the rest of the text is then dealt with.
bool mask_word(bas_core *core, mask_out &m, cursor &c, int depth) {
    for (;;) {
        size_t start = c.pos, olen;
        group_span g;
        // Called without an output buffer: only the extent counts here, and the text is copied
        // from the original, so escapes and braces appear in the log as written.
        if (read_value(c, nullptr, &olen, &g)) return false;
        if (!g.close) {
            m.put(c.s + start, c.pos - start);
            return true;
        }
        m.put(c.s + start, g.open + 1 - start);
        const char *inner = c.s + g.open + 1;
        // The close offset lies behind the brace, so both braces are subtracted. An empty group
        // gives 0.
        size_t ilen = g.close - g.open - 2;
        if (depth + 1 >= MASK_MAXDEPTH && holds_secret(inner, ilen))
            m.put("****");
        else
            mask_list(core, m, inner, ilen, depth + 1);
        m.put("}", 1);
        // A word may go on after a group, as in "a{b}c", so the loop ends only at a separator or
        // at the end of the text.
        if (c.pos >= c.len || is_sep(c.at(c.pos))) return true;
    }
}

// Copies an option list with the value of every option that names a secret
// replaced, reading names and values as the parser does. Whatever cannot be
// delimited as the parser would is masked to the end when it holds a secret.
void mask_list(bas_core *core, mask_out &m, const char *s, size_t len, int depth) {
    cursor c{s, len, 0};
    bool bytemarked, utf8;
    read_list_prefix(c, &bytemarked, &utf8);
    m.put(s, c.pos);
    // The fallback for text whose structure cannot be followed: without a secret in it the rest is
    // still shown in full, otherwise nothing of it is.
    auto rest = [&](size_t from) {
        if (holds_secret(s + from, len - from))
            m.put("****");
        else
            m.put(s + from, len - from);
    };
    for (;;) {
        size_t start = c.pos;
        skip_separators(c);
        // Separators are copied as written, so the masked list keeps its layout.
        m.put(s + start, c.pos - start);
        if (c.pos >= c.len) return;
        start = c.pos;
        name_token t;
        // The name is read with a copy of the cursor, because a word that turns out not to be a
        // plain secret name is read again from its start by mask_word.
        cursor after = c;
        int e = read_name(after, t);
        bool plain = !std::memchr(t.name, '{', t.tlen) && !std::memchr(t.name, '}', t.tlen);
        bool secret = holds_secret(t.name, t.nlen);
        if (secret && !plain && s[start] != '{') {
            // a secret name that is no name: its value cannot be told
            m.put("****");
            return;
        }
        if (!plain || !secret) {
            // This also covers an ordinary option: its name goes through as one word, and its
            // value is the next word, whose groups are searched for nested secrets.
            if (!mask_word(core, m, c, depth)) return rest(start);
            continue;
        }
        // The name contains a bad length, so the parser would stop here and the extent of the
        // value is unknown. Only the name is shown, and the rest is dropped.
        if (e) {
            m.put(s + start, t.nlen);
            m.put("****");
            return;
        }
        c = after;
        m.put(s + start, c.pos - start);
        start = c.pos;
        skip_separators(c);
        m.put(s + start, c.pos - start);
        if (c.pos >= c.len) return;
        // Noted before the value is skipped, so that the mask shows whether the value was in
        // braces: "password={a b} x" becomes "password={****} x".
        bool braced = s[c.pos] == '{';
        size_t olen, raw;
        e = t.has_length ? read_length_value(core, c, t, bytemarked, nullptr, &olen, &raw)
                         : read_value(c, nullptr, &olen);
        // The value has no clear end, so nothing after it can be shown either.
        if (e) {
            m.put("****");
            return;
        }
        m.put(braced ? "{****}" : "****");
    }
}

}  // namespace
}  // namespace zep_bas_detail

const char *zep_bas_mask_optlist(bas_core *core, const char *text) {
    // Returns the text itself when it is null or holds no secret, otherwise a temporary block. The
    // caller must therefore not free the result, and it lasts only as long as both the text and
    // the temporary memory do.
    if (!text) return text;
    size_t len = std::strlen(text);
    if (!zep_bas_is_secret_optname(text, len)) return text;
    // every mask follows a name of 8 bytes at least and takes 6 at most
    size_t cap = len * 2 + 16;
    auto *buf = static_cast<char *>(zep_bas_malloc_tmp_impl(core, cap, nullptr, nullptr, "zep_bas_mask_optlist"));
    mask_out m{buf, cap - 1};
    mask_list(core, m, text, len, 0);
    buf[m.len] = 0;
    return buf;
}
