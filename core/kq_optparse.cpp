// Keyword tables, option-list parsing, option values and their queries.
#include "bas_optparse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "bas_logg.h"

namespace {

constexpr size_t ITEM_SHOWN = 256;  // bytes of an item shown in a message

inline bool is_ws(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_sep(unsigned char c) { return is_ws(c) || c == '='; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
inline bool is_bom(const char *s) {
    return static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
           static_cast<unsigned char>(s[2]) == 0xBF;
}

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

// Integer text: optional sign, hexadecimal with "x", "<..>" or "0x", else
// decimal; 32 bits, signed range symmetric.
bool str2integer(const char *text, bool no_minus, double *out) {
    *out = 0;
    const char *s = text;
    int sign = 1;
    if (*s == '+') {
        ++s;
    } else if (*s == '-') {
        if (no_minus) return false;
        sign = -1;
        ++s;
    }
    if (!*s) return false;
    double v = 0;
    bool angle = false, hex = false;
    if (*s == '<' || *s == 'x' || *s == 'X') {
        angle = *s == '<' && s == text;
        hex = true;
        ++s;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s += 2;
    }
    if (hex) {
        if (!*s) return false;
        int d;
        while ((d = hexval(static_cast<unsigned char>(*s))) >= 0) {
            v = v * 16 + d;
            ++s;
        }
        if (angle) {
            if (*s != '>') return false;
            ++s;
        }
    }
    while (is_digit(static_cast<unsigned char>(*s))) v = v * 10 + (*s++ - '0');
    if (*s) return false;
    v *= sign;
    if (no_minus ? v > 4294967295.0 : (v < -2147483647.0 || v > 2147483647.0)) return false;
    *out = v;
    return true;
}

// Decimal number independent of the locale: sign, digits, "." or ","
// with digits, exponent.
bool str2double(const char *s, double *out) {
    *out = 0;
    double sign = 1;
    if (*s == '-' || *s == '+') {
        if (*s == '-') sign = -1;
        ++s;
        if (!*s) return false;
    }
    double mant = 0;
    int digits = 0;
    while (is_digit(static_cast<unsigned char>(*s))) {
        mant = mant * 10 + (*s++ - '0');
        ++digits;
    }
    if (*s == '.' || *s == ',') {
        ++s;
        if (!is_digit(static_cast<unsigned char>(*s))) return false;
        double scale = 1;
        while (is_digit(static_cast<unsigned char>(*s))) {
            mant = mant * 10 + (*s++ - '0');
            scale *= 10;
            ++digits;
        }
        mant /= scale;
    }
    if (!*s) {
        *out = sign * mant;
        return true;
    }
    if ((*s != 'e' && *s != 'E') || digits == 0) return false;
    ++s;
    if (!*s) {
        *out = sign * mant * 10;
        return true;
    }
    int esign = 1;
    if (*s == '+' || *s == '-') {
        if (*s == '-') esign = -1;
        ++s;
    }
    if (!is_digit(static_cast<unsigned char>(*s))) return false;
    double e = 0;
    while (is_digit(static_cast<unsigned char>(*s))) {
        e = e * 10 + (*s++ - '0');
        if (e > 1000) e = 1000;  // beyond any accepted exponent
    }
    if (*s) return false;
    double lg = mant > 0 ? std::log10(mant) : 0;
    if (std::fabs(lg + e) > 300) return false;
    *out = sign * mant * std::pow(10.0, esign * e);
    return true;
}

// Items of a value: separated by runs of white space (and "=" on request),
// braces group an item, a backslash makes a brace ordinary.
struct itemlist {
    bas_core *core;
    char *buf = nullptr;
    char **items = nullptr;
    int n = 0;
    explicit itemlist(bas_core *c) : core(c) {}
    ~itemlist() {
        zep_bas_free(core, buf);
        zep_bas_free(core, items);
    }
    itemlist(const itemlist &) = delete;
    itemlist &operator=(const itemlist &) = delete;

    void split(const char *text, bool split_equal) {
        auto sep = [&](unsigned char c) { return is_ws(c) || (split_equal && c == '='); };
        const char *s = text;
        while (*s && sep(static_cast<unsigned char>(*s))) ++s;
        if (is_bom(s)) {
            s += 3;
            while (*s && sep(static_cast<unsigned char>(*s))) ++s;
        }
        size_t len = std::strlen(s);
        if (len == 0) return;
        buf = static_cast<char *>(zep_bas_calloc_impl(core, len + 1, "bas_split_optvalues"));
        // at most one item per two bytes, plus one
        items = static_cast<char **>(
            zep_bas_malloc_impl(core, (len / 2 + 2) * sizeof(char *), "bas_split_optvalues"));
        char *w = buf;
        char *item = w;
        bool in_item = false;
        int depth = 0;
        size_t bs = 0;  // backslashes just before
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
            in_item = true;
            if (c == '{' || c == '}') {
                if (bs % 2 == 0) {
                    if (c == '{') {
                        if (depth++ > 0) *w++ = static_cast<char>(c);
                    } else if (depth > 0) {
                        if (--depth > 0) *w++ = static_cast<char>(c);
                    } else {
                        *w++ = static_cast<char>(c);  // stray: an ordinary character
                    }
                } else {
                    if (depth < 2) w -= (bs + 1) / 2;
                    *w++ = static_cast<char>(c);
                }
                bs = 0;
                continue;
            }
            *w++ = static_cast<char>(c);
            bs = c == '\\' ? bs + 1 : 0;
        }
    }
};

// One error of a parse: number and up to three parameters.
struct perr {
    int num = 0;
    char p[3][ITEM_SHOWN + 8];
    bool has[3] = {false, false, false};

    void set(int n, const char *p1, size_t n1, const char *p2 = nullptr, size_t n2 = 0,
             const char *p3 = nullptr) {
        num = n;
        const char *in[3] = {p1, p2, p3};
        size_t len[3] = {n1, n2, p3 ? std::strlen(p3) : 0};
        for (int i = 0; i < 3; ++i) {
            has[i] = in[i] != nullptr;
            if (!has[i]) continue;
            size_t k = std::min(len[i], ITEM_SHOWN);
            std::memcpy(p[i], in[i], k);
            p[i][k] = 0;
        }
    }
    const char *arg(int i) const { return has[i] ? p[i] : nullptr; }
};

inline bool bit_get(const uint8_t *bits, int i) { return bits && (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(uint8_t *bits, int i) { bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7))); }
inline void bit_clear(uint8_t *bits, int i) {
    bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] & ~(1u << (i & 7)));
}

void release_values(bas_core *core, bas_option *opt, int type) {
    if (!(opt->flags & 0x1) && opt->val) {
        if (type == bas_opt_string) {
            auto **sv = static_cast<char **>(opt->val);
            for (int i = (opt->flags & 0x2) ? 1 : 0; i < opt->num; ++i) zep_bas_free(core, sv[i]);
        } else if (type == bas_opt_polyline) {
            auto *pv = static_cast<bas_polyline *>(opt->val);
            for (int i = 0; i < opt->num; ++i) zep_bas_free(core, pv[i].p);
        }
        zep_bas_free(core, opt->val);
    }
    if (!(opt->flags & 0x4)) zep_bas_free(core, opt->origval);
    zep_bas_free(core, opt->relbits);
    zep_bas_free(core, opt->percbits);
    opt->val = nullptr;
    opt->origval = nullptr;
    opt->relbits = nullptr;
    opt->percbits = nullptr;
    opt->num = 0;
    opt->flags = 0;
}

void resopt_destructor(void *opaque, void *mem) {
    auto *core = static_cast<bas_core *>(opaque);
    auto *ro = static_cast<bas_resopt *>(mem);
    for (int i = 0; i < ro->numdef; ++i)
        release_values(core, &ro->opts[i], ro->defopt[ro->opts[i].index].type);
    zep_bas_free(core, ro->opts);
    zep_bas_free(core, ro->currbuf);
    zep_bas_free(core, ro->found);
}

struct parser {
    bas_core *core;
    bas_resopt *ro;
    void *closure;
    bool bytemarked = false;
    perr err;
};

bool logg_opt(bas_core *core, int level) { return zep_bas_logg_is_enabled(core, level, bas_lc_optlist); }

const char *version_text(int v, char *buf, size_t size) {
    if (v % 10)
        std::snprintf(buf, size, "%d.%d extension level %d", v / 100, (v / 10) % 10, v % 10);
    else
        std::snprintf(buf, size, "%d.%d", v / 100, (v / 10) % 10);
    return buf;
}

// Converts one number item (integer, float, double, scalar, handle types).
int convert_number(parser &ps, const bas_optdef *row, bas_option *opt, const char *optname,
                   char *item, int idx) {
    bas_core *core = ps.core;
    int type = row->type;
    perr &err = ps.err;
    size_t nlen = std::strlen(optname);
    if (row->keylist && (idx == 0 || !(row->flags & BAS_OPT_KEYFIRST))) {
        int code = (row->flags & BAS_OPT_CASESENS) ? zep_bas_get_keycode(item, row->keylist)
                                                   : zep_bas_get_keycode_ci(item, row->keylist);
        if (code != BAS_KEY_NOTFOUND) {
            if (type == bas_opt_float)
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
    if ((row->flags & BAS_OPT_RELATIVE) && len > 0 && item[len - 1] == 'r') {
        item[--len] = 0;
        rel = true;
    }
    if ((row->flags & BAS_OPT_PERCENT) && len > 0 && item[len - 1] == '%') {
        item[--len] = 0;
        perc = true;
    }
    if ((rel || perc) && idx >= 256) {
        err.set(perc ? BAS_E_OPT_TOO_MANY_PERCENT : BAS_E_OPT_TOO_MANY_RELATIVE, optname, nlen, "256", 3);
        return err.num;
    }
    if (rel) bit_set(opt->relbits, idx);
    if (perc) bit_set(opt->percbits, idx);

    bool floating = type == bas_opt_float || type == bas_opt_double || type == bas_opt_scalar;
    double v;
    bool ok = floating ? str2double(item, &v) : str2integer(item, row->minval >= 0, &v);
    if (!ok) {
        err.set(BAS_E_OPT_BAD_NUMBER, optname, nlen, item, len);
        return err.num;
    }
    if (perc) {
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
        if (floating) v /= 100;
    }
    bool handle = type >= bas_opt_handle_first && type <= bas_opt_handle_last;
    char lim[64];
    if (v < row->minval) {
        if (handle) {
            err.set(BAS_E_OPT_BAD_HANDLE, optname, nlen, item, len, zep_bas_get_handletype(type));
        } else {
            std::snprintf(lim, sizeof lim, "%g", row->minval);
            err.set(BAS_E_OPT_TOO_SMALL, optname, nlen, item, len, lim);
        }
        return err.num;
    }
    double maxv = handle ? 2147483647.0 : row->maxval;
    if (v > maxv) {
        std::snprintf(lim, sizeof lim, "%g", maxv);
        err.set(BAS_E_OPT_TOO_LARGE, optname, nlen, item, len, lim);
        return err.num;
    }
    if ((row->flags & BAS_OPT_NONZERO) && std::fabs(v) < 1e-6) {
        err.set(BAS_E_OPT_BAD_VALUE, optname, nlen, item, len);
        return err.num;
    }
    if (type == bas_opt_float)
        static_cast<float *>(opt->val)[idx] = static_cast<float>(v);
    else if (floating)
        static_cast<double *>(opt->val)[idx] = v;
    else
        static_cast<int *>(opt->val)[idx] = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(v)));
    (void)core;
    return 0;
}

[[noreturn]] void not_available(bas_core *core, const char *optname, const char *what) {
    zep_bas_raise(core, BAS_E_TEXT,
                  zep_bas_errprintf(core, "Option '%s': %s are not available in this version",
                                    optname, what));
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

    if (row->flags & BAS_OPT_SPECIAL) ro->flags |= 0x80;
    if (type == bas_opt_string && is_bom(text)) opt->flags |= 0x200;

    itemlist il(core);
    const char *single[1] = {text};
    const char *const *items;
    int n;
    if (type == bas_opt_string && row->maxnum <= 1) {
        items = single;
        n = *text ? 1 : 0;
    } else {
        il.split(text, (row->flags & BAS_OPT_SPLITEQUAL) != 0);
        items = il.items;
        n = il.n;
    }

    if (row->flags & BAS_OPT_KEEPRAW) opt->origval = zep_bas_strdup(core, text, "bas_parse_optvalues");

    char lim[32];
    if (n < row->minnum) {
        std::snprintf(lim, sizeof lim, "%d", row->minnum);
        err.set(BAS_E_OPT_TOO_FEW_VALUES, optname, nlen, lim, std::strlen(lim));
        return err.num;
    }
    if (n > row->maxnum) {
        std::snprintf(lim, sizeof lim, "%d", row->maxnum);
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
    if (n == 0) return 0;

    opt->val = zep_bas_calloc_impl(core, value_size(type) * static_cast<size_t>(n), "bas_parse_optvalues");
    if (row->flags & BAS_OPT_RELATIVE) opt->relbits = static_cast<uint8_t *>(zep_bas_calloc_impl(core, 32, "bas_parse_optvalues"));
    if (row->flags & BAS_OPT_PERCENT) opt->percbits = static_cast<uint8_t *>(zep_bas_calloc_impl(core, 32, "bas_parse_optvalues"));

    // a copy of the current item that suffix removal may cut
    size_t tlen = std::strlen(text);
    char *item = static_cast<char *>(zep_bas_malloc_impl(core, tlen + 1, "bas_parse_optvalues"));
    struct freer {
        bas_core *c;
        char *m;
        ~freer() { zep_bas_free(c, m); }
    } item_guard{core, item};

    for (int i = 0; i < n; ++i) {
        std::strcpy(item, items[i]);
        size_t ilen = std::strlen(item);
        switch (type) {
        case bas_opt_boolean:
            if (strcasecmp(item, "true") == 0) {
                static_cast<int *>(opt->val)[i] = implied;
            } else if (strcasecmp(item, "false") == 0) {
                static_cast<int *>(opt->val)[i] = !implied;
            } else {
                err.set(BAS_E_OPT_BAD_BOOLEAN, optname, nlen, item, ilen);
                return err.num;
            }
            break;
        case bas_opt_string: {
            if (row->flags & BAS_OPT_NOSPACE) {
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
            if (static_cast<double>(ilen) < row->minval) {
                std::snprintf(lim, sizeof lim, "%d", static_cast<int>(row->minval));
                err.set(BAS_E_OPT_STRING_TOO_SHORT, optname, nlen, item, ilen, lim);
                return err.num;
            }
            if (static_cast<double>(ilen) > row->maxval) {
                std::snprintf(lim, sizeof lim, "%d", static_cast<int>(row->maxval));
                err.set(BAS_E_OPT_STRING_TOO_LONG, optname, nlen, item, ilen, lim);
                return err.num;
            }
            if (row->flags & BAS_OPT_NAMEUTF8) not_available(core, optname, "name conversions");
            static_cast<char **>(opt->val)[i] = zep_bas_strdup(core, item, "bas_parse_optvalues");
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
            if (code == BAS_KEY_NOTFOUND) not_available(core, optname, "Unicode values");
            static_cast<int *>(opt->val)[i] = code;
            break;
        }
        case bas_opt_polyline:
            not_available(core, optname, "polylines");
        case bas_opt_none:
            break;
        default: {
            int e = convert_number(ps, row, opt, optname, item, i);
            if (e) return e;
        }
        }
    }
    opt->num = n;
    if ((row->flags & BAS_OPT_ORVALUES) && n > 1 &&
        (type == bas_opt_integer || type == bas_opt_keyword)) {
        int *iv = static_cast<int *>(opt->val);
        for (int i = 1; i < n; ++i) iv[0] |= iv[i];
        opt->num = 1;
    }
    return 0;
}

// Row of a given name: exact match (ignoring case), else a boolean row
// matched by the name without its "no" prefix.
int lookup_row(const bas_optdef *table, const char *name, size_t len, int *implied) {
    *implied = 1;
    for (int i = 0; table[i].name; ++i)
        if (std::strlen(table[i].name) == len && strncasecmp(table[i].name, name, len) == 0) return i;
    if (len >= 3 && strncasecmp(name, "no", 2) == 0) {
        for (int i = 0; table[i].name; ++i) {
            if (table[i].type != bas_opt_boolean) continue;
            if (std::strlen(table[i].name) == len - 2 && strncasecmp(table[i].name, name + 2, len - 2) == 0) {
                *implied = 0;
                return i;
            }
        }
    }
    return -1;
}

// Byte length of n units from s (UTF-8 text) for Unicode-capable bindings;
// false when the text ends first.
bool units_to_bytes(const char *s, size_t avail, size_t n, int unitsize, size_t *bytes) {
    size_t i = 0;
    while (n > 0) {
        if (i >= avail) return false;
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t clen = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        size_t units = unitsize == 2 && clen == 4 ? 2 : 1;
        if (units > n) units = n;
        n -= units;
        i += clen;
    }
    if (i > avail) return false;
    *bytes = i;
    return true;
}

void log_results(bas_core *core, bas_resopt *ro) {
    zep_bas_logg(core, "\tParsing results:\n");
    for (int i = 0; i < ro->numdef; ++i) {
        bas_option *o = &ro->opts[i];
        if (!*o->name) continue;
        const bas_optdef *row = &ro->defopt[o->index];
        zep_bas_logg(core, "\tOption \"%s\": %d value%s found\n", o->name, o->num, o->num == 1 ? "" : "s");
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
                for (int64_t j = 0; j < pl.npoints; ++j) zep_bas_logg(core, "%f,%f  ", pl.p[j].x, pl.p[j].y);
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

// The parse proper; returns 0 or an error number recorded in ps.err.
int parse(parser &ps, const char *optlist) {
    bas_core *core = ps.core;
    bas_resopt *ro = ps.ro;
    const bas_optdef *table = ro->defopt;
    perr &err = ps.err;

    const char *s = optlist ? optlist : "";
    size_t len = std::strlen(s);
    if (logg_opt(core, 1)) zep_bas_logg(core, "\n\tOption list: \"%T\"\n", zep_bas_mask_optlist(core, s), 0);

    ro->currbuf = static_cast<char *>(zep_bas_malloc_impl(core, len + 6, "bas_parse_optionlist"));
    size_t pos = 0;
    auto skip = [&] {
        while (pos < len && is_sep(static_cast<unsigned char>(s[pos]))) ++pos;
    };
    skip();
    if (pos < len && s[pos] == 0x01) {
        ps.bytemarked = true;
        ++pos;
    }
    if (len - pos >= 3 && is_bom(s + pos)) {
        ro->flags |= 0x200;
        pos += 3;
    }
    if (core->unicaplang || core->unicaplang8) ro->flags |= 0x200;

    for (;;) {
        skip();
        if (pos >= len) break;

        // name, possibly with a value length in brackets
        size_t nstart = pos;
        while (pos < len && !is_sep(static_cast<unsigned char>(s[pos]))) ++pos;
        const char *name = s + nstart;
        size_t tlen = pos - nstart;
        size_t nlen = tlen;
        bool has_length = false;
        size_t vlength = 0;
        const char *br = static_cast<const char *>(std::memchr(name, '[', tlen));
        if (br) {
            nlen = static_cast<size_t>(br - name);
            if (name[tlen - 1] != ']' || tlen - 1 == nlen) {
                err.set(BAS_E_OPT_NAME_SYNTAX, name, nlen);
                return err.num;
            }
            const char *d = br + 1;
            size_t dlen = tlen - nlen - 2;
            bool ok = dlen > 0;
            for (size_t i = 0; ok && i < dlen; ++i) {
                if (!is_digit(static_cast<unsigned char>(d[i]))) {
                    ok = false;
                } else if (vlength <= len) {  // larger never fits anyway
                    vlength = vlength * 10 + static_cast<size_t>(d[i] - '0');
                }
            }
            if (!ok) {
                err.set(BAS_E_OPT_BAD_LENGTH, name, nlen, d, dlen);
                return err.num;
            }
            has_length = true;
        }

        int implied;
        int row_index = lookup_row(table, name, nlen, &implied);
        if (row_index < 0) {
            err.set(BAS_E_OPT_UNKNOWN, name, nlen);
            return err.num;
        }
        const bas_optdef *row = &table[row_index];
        skip();

        if (logg_opt(core, 5)) {
            zep_bas_logg(core, "\t\tname \"%.*s\" detected\n", static_cast<int>(nlen), name);
            zep_bas_logg(core, "\t\t\ttype: %s\n", zep_bas_get_opttype_name(row->type));
        }

        // version requirement
        unsigned vbits = (row->flags & BAS_OPT_VERSIONMASK) >> 24;
        if (vbits) {
            static const int versions[] = {150, 160, 170, 173, 200};
            ZEP_BAS_ASSERT(core, vbits <= 5);
            int need = versions[vbits - 1];
            char vneed[48], vhave[48];
            if (logg_opt(core, 5))
                zep_bas_logg(core, "\t\t\tsupported for version >= %s (allowed highest version: %s)\n",
                             version_text(need, vneed, sizeof vneed),
                             version_text(core->compatibility, vhave, sizeof vhave));
            if (core->compatibility < need) {
                char have[64];
                std::snprintf(have, sizeof have, "PDF %s", version_text(core->compatibility, vhave, sizeof vhave));
                err.set(BAS_E_OPT_NOT_SUPPORTED_IN, name, nlen, have, std::strlen(have));
                return err.num;
            }
        }
        if (row->flags & BAS_OPT_DEPRECATED)
            zep_bas_logg_cond(core, 1, bas_lc_api, "[Option \"%s\" is deprecated since Morlex 10]\n", row->name);
        if (row->flags & BAS_OPT_UNSUPPORTED) {
            if (logg_opt(core, 5)) zep_bas_logg(core, "\t\t\tunsupported!\n");
            err.set(BAS_E_OPT_NOT_SUPPORTED, name, nlen);
            return err.num;
        }

        // the value text
        char *out = ro->currbuf;
        size_t olen = 0;
        bool have_value = true;
        if (has_length) {
            size_t nbytes = vlength;
            bool braced = pos < len && s[pos] == '{';
            if (braced) ++pos;
            if (core->unicaplang && !ps.bytemarked) {
                bool cpp = core->binding && std::strcmp(core->binding, "C++") == 0;
                int unitsize;
                if (cpp) {
                    ZEP_BAS_ASSERT(core, core->apitextformat != 0);
                    unitsize = core->apitextformat == 5 ? 1 : core->apitextformat == 7 ? 2 : 4;
                } else {
                    ZEP_BAS_ASSERT(core, core->apitextformat == 0);
                    unitsize = 2;
                }
                if (unitsize != 1 && !units_to_bytes(s + pos, len - pos, vlength, unitsize, &nbytes))
                    nbytes = len - pos + 1;  // runs past the end
            }
            if (nbytes > len - pos) {
                err.set(BAS_E_OPT_LENGTH_TOO_LONG, name, nlen, br + 1, tlen - nlen - 2);
                return err.num;
            }
            std::memcpy(out, s + pos, nbytes);
            olen = nbytes;
            pos += nbytes;
            if (braced) {
                if (pos >= len || s[pos] != '}') {
                    err.set(BAS_E_OPT_NO_CLOSING_BRACE, name, nlen, out, olen);
                    return err.num;
                }
                ++pos;
            }
        } else if (row->type == bas_opt_boolean) {
            // an explicit value only when a whole word true or false follows
            auto word_at = [&](const char *w) {
                size_t wl = std::strlen(w);
                return len - pos >= wl && strncasecmp(s + pos, w, wl) == 0 &&
                       (pos + wl == len || is_sep(static_cast<unsigned char>(s[pos + wl])));
            };
            if (!(word_at("true") || word_at("false") || word_at("{true}") || word_at("{false}"))) {
                have_value = false;
                std::strcpy(out, "true");
                olen = 4;
            }
        } else if (pos >= len) {
            err.set(BAS_E_OPT_NO_VALUE, name, nlen);
            return err.num;
        }

        if (!has_length && have_value) {
            size_t vstart = pos;
            int depth = 0;
            while (pos < len) {
                unsigned char c = static_cast<unsigned char>(s[pos]);
                if (depth == 0 && is_sep(c)) break;
                if (c == '\\') {
                    size_t k = 0;
                    while (pos + k < len && s[pos + k] == '\\') ++k;
                    char next = pos + k < len ? s[pos + k] : 0;
                    bool brace = next == '{' || next == '}';
                    if (!brace) {
                        std::memcpy(out + olen, s + pos, k);
                        olen += k;
                        pos += k;
                        continue;
                    }
                    if (depth >= 2) {
                        // nested levels stay as written for their own parse
                        std::memcpy(out + olen, s + pos, k + (k % 2));
                        olen += k + (k % 2);
                        pos += k + (k % 2);
                        continue;
                    }
                    if (k % 2) {
                        // escaped brace: literal, pairs halved
                        std::memset(out + olen, '\\', k / 2);
                        olen += k / 2;
                        out[olen++] = next;
                        pos += k + 1;
                        continue;
                    }
                    // even count before a brace that acts
                    bool halve = depth == 0 || next == '}';
                    size_t keep = halve ? k / 2 : k;
                    std::memset(out + olen, '\\', keep);
                    olen += keep;
                    pos += k;
                    continue;
                }
                if (c == '{') {
                    if (depth++ > 0) out[olen++] = '{';
                    ++pos;
                    continue;
                }
                if (c == '}') {
                    if (depth == 0) {
                        out[olen] = 0;
                        err.set(BAS_E_OPT_NO_OPENING_BRACE, name, nlen, s + vstart, pos + 1 - vstart);
                        return err.num;
                    }
                    if (--depth > 0) out[olen++] = '}';
                    ++pos;
                    continue;
                }
                out[olen++] = static_cast<char>(c);
                ++pos;
            }
            if (depth > 0) {
                err.set(BAS_E_OPT_NO_CLOSING_BRACE, name, nlen, s + vstart, pos - vstart);
                return err.num;
            }
        }
        out[olen] = 0;
        if (logg_opt(core, 5))
            zep_bas_logg(core, "\t\t\tvalue {%s} detected\n",
                         zep_bas_is_secret_optname(row->name, std::strlen(row->name)) ? "****" : out);

        // the entry: a repeated option keeps its entry and gets new values
        bas_option *opt = nullptr;
        if (bit_get(ro->found, row_index)) {
            for (int i = 0; i < ro->numdef; ++i)
                if (ro->opts[i].index == row_index && *ro->opts[i].name) opt = &ro->opts[i];
        }
        if (opt) {
            if (logg_opt(core, 5)) zep_bas_logg(core, "\t\t\tprevious option found, will be removed\n");
            release_values(core, opt, row->type);
        } else {
            if (ro->numdef == ro->opts_cap) {
                int ncap = ro->opts_cap ? ro->opts_cap * 2 : 8;
                ro->opts = static_cast<bas_option *>(zep_bas_realloc_impl(
                    core, ro->opts, sizeof(bas_option) * static_cast<size_t>(ncap), "bas_parse_optionlist"));
                ro->opts_cap = ncap;
            }
            opt = &ro->opts[ro->numdef++];
            std::memset(opt, 0, sizeof *opt);
            opt->index = row_index;
            opt->name = row->name;
            bit_set(ro->found, row_index);
        }

        char given[ITEM_SHOWN + 8];
        size_t gl = std::min(nlen, ITEM_SHOWN);
        std::memcpy(given, name, gl);
        given[gl] = 0;
        int e = parse_values(ps, row, opt, implied, given, out);
        if (e) return e;
    }

    // dominated options
    for (int i = 1; i < ro->ndef; ++i) {
        if (!(table[i].flags & BAS_OPT_DOMINATED) || !bit_get(ro->found, i) || !bit_get(ro->found, i - 1))
            continue;
        zep_bas_warn(core, BAS_E_OPT_DOMINATED, table[i].name, table[i - 1].name);
        for (int k = 0; k < ro->numdef; ++k) {
            bas_option *o = &ro->opts[k];
            if (o->index != i || !*o->name) continue;
            release_values(core, o, table[i].type);
            o->name = "";
        }
        bit_clear(ro->found, i);
    }
    // required options
    for (int i = 0; i < ro->ndef; ++i) {
        if (bit_get(ro->found, i)) continue;
        bool req = (table[i].flags & BAS_OPT_REQUIRED) ||
                   ((table[i].flags & BAS_OPT_REQIFPREV) && i > 0 && bit_get(ro->found, i - 1));
        if (req) {
            err.set(BAS_E_OPT_REQUIRED, table[i].name, std::strlen(table[i].name));
            return err.num;
        }
    }
    std::sort(ro->opts, ro->opts + ro->numdef,
              [](const bas_option &a, const bas_option &b) { return std::strcmp(a.name, b.name) < 0; });
    if (logg_opt(core, 1)) log_results(core, ro);
    return 0;
}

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

bas_option *last_option(const bas_resopt *ro) {
    if (!ro || ro->lastind < 0 || ro->lastind >= ro->numdef) return nullptr;
    return &ro->opts[ro->lastind];
}

}  // namespace

// ---------------------------------------------------------------------------
// Keyword tables

int zep_bas_get_keycode(const char *word, const bas_keyword *table) {
    if (!word || !table) return BAS_KEY_NOTFOUND;
    for (; table->word; ++table)
        if (std::strcmp(word, table->word) == 0) return table->code;
    return BAS_KEY_NOTFOUND;
}

int zep_bas_get_keycode_ci(const char *word, const bas_keyword *table) {
    if (!word || !table) return BAS_KEY_NOTFOUND;
    for (; table->word; ++table)
        if (strcasecmp(word, table->word) == 0) return table->code;
    return BAS_KEY_NOTFOUND;
}

const char *zep_bas_get_keyword(int code, const bas_keyword *table) {
    if (!table) return nullptr;
    for (; table->word; ++table)
        if (table->code == code) return table->word;
    return nullptr;
}

const char *zep_bas_get_int_keyword(const char *word, const bas_keyword *table) {
    if (!word || !table) return nullptr;
    for (; table->word; ++table)
        if (strcasecmp(word, table->word) == 0) return table->word;
    return nullptr;
}

int zep_bas_map_keycode(int code, const int *pairs) {
    for (; pairs[0] != BAS_KEY_NOTFOUND; pairs += 2)
        if (pairs[0] == code) return pairs[1];
    return BAS_KEY_NOTFOUND;
}

int zep_bas_get_keymask_ci(bas_core *core, const char *optname, const char *text,
                           const bas_keyword *table) {
    itemlist il(core);
    il.split(text ? text : "", false);
    int mask = 0;
    for (int i = 0; i < il.n; ++i) {
        int code = zep_bas_get_keycode_ci(il.items[i], table);
        if (code == BAS_KEY_NOTFOUND) {
            zep_bas_set_errmsg(core, BAS_E_OPT_BAD_KEYWORD, optname, il.items[i], nullptr, nullptr);
            return BAS_KEY_NOTFOUND;
        }
        mask |= code;
    }
    return mask;
}

int zep_bas_get_keycode_num(bas_core *core, const char *optname, const char *text, int flags,
                            const bas_keyword *table, int *number) {
    bool cs = flags & 0x80;
    int code = cs ? zep_bas_get_keycode(text, table) : zep_bas_get_keycode_ci(text, table);
    if (code != BAS_KEY_NOTFOUND) return code;
    if (text && table) {
        for (const bas_keyword *k = table; k->word; ++k) {
            size_t wl = std::strlen(k->word);
            bool prefix = cs ? std::strncmp(text, k->word, wl) == 0 : strncasecmp(text, k->word, wl) == 0;
            if (!prefix || !text[wl]) continue;
            const char *d = text + wl;
            bool digits = true;
            long long v = 0;
            for (const char *q = d; *q && digits; ++q) {
                if (!is_digit(static_cast<unsigned char>(*q))) digits = false;
                else if (v < 2147483647LL) v = v * 10 + (*q - '0');
            }
            if (digits && v <= 2147483647LL) {
                *number = static_cast<int>(v);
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
    auto *ro = static_cast<bas_resopt *>(
        zep_bas_calloc_tmp_impl(core, sizeof(bas_resopt), core, resopt_destructor, "bas_parse_optionlist"));
    ro->core = core;
    ro->defopt = table;
    ro->lastind = -1;
    int ndef = 0;
    while (table[ndef].name) ++ndef;
    ro->ndef = ndef;
    ro->found = static_cast<uint8_t *>(
        zep_bas_calloc_impl(core, static_cast<size_t>(ndef) / 8 + 1, "bas_parse_optionlist"));

    parser ps{core, ro, closure, false, perr{}};
    int e = parse(ps, optlist);
    if (!e) return ro;
    perr &err = ps.err;
    // the message goes to the log: a secret value stays out of it
    if (err.has[0] && err.has[1] && e != BAS_E_OPT_TOO_FEW_VALUES && e != BAS_E_OPT_TOO_MANY_VALUES && e != BAS_E_OPT_BAD_LENGTH && e != BAS_E_OPT_LENGTH_TOO_LONG &&
        zep_bas_is_secret_optname(err.p[0], std::strlen(err.p[0])))
        std::strcpy(err.p[1], "****");
    if (raise) zep_bas_raise(core, e, err.arg(0), err.arg(1), err.arg(2));
    zep_bas_set_errmsg(core, e, err.arg(0), err.arg(1), err.arg(2), nullptr);
    return nullptr;
}

bas_resopt *zep_bas_parse_optionlist(bas_core *core, const char *optlist,
                                     const bas_optdef *table, int raise) {
    return zep_bas_parse_optionlist_ext(core, optlist, table, nullptr, raise);
}

void zep_bas_cleanup_optionlist(bas_core *core, bas_resopt *resopt) {
    if (resopt) zep_bas_free_tmp(core, resopt);
}

void zep_bas_cleanup_optstringlist(bas_core *core, char **strings, int count) {
    if (!strings) return;
    for (int i = 0; i < count; ++i) zep_bas_free(core, strings[i]);
    zep_bas_free(core, strings);
}

int zep_bas_skip_wspaces(const char *text) {
    int n = 0;
    while (text[n] && is_sep(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Queries

int zep_bas_get_optvalues(const char *name, bas_resopt *resopt, void *dest, void **values) {
    if (values) *values = nullptr;
    bas_option *o = find_option(resopt, name);
    if (!o) return 0;
    const bas_optdef *row = &resopt->defopt[o->index];
    if (dest && o->num > 0) {
        if (row->type == bas_opt_string && row->maxnum == 1)
            std::strcpy(static_cast<char *>(dest), static_cast<char **>(o->val)[0]);
        else
            std::memcpy(dest, o->val, value_size(row->type) * static_cast<size_t>(o->num));
    }
    if (values) *values = o->val;
    return o->num;
}

int zep_bas_get_num_optvalues(const bas_resopt *resopt) { return resopt ? resopt->numdef : 0; }

bool zep_bas_has_special_options(const bas_resopt *resopt) { return resopt && (resopt->flags & 0x80); }

const char *zep_bas_get_handletype(int type) {
    if (type < bas_opt_handle_first || type > bas_opt_handle_last) return nullptr;
    return handle_names[type - bas_opt_handle_first];
}

const char *zep_bas_get_opttype_name(int type) {
    if (type >= 0 && type <= 9) return type_names[type];
    const char *h = zep_bas_get_handletype(type);
    return h ? h : "";
}

void *zep_bas_save_lastopt(bas_resopt *resopt, int what) {
    bas_option *o = last_option(resopt);
    if (!o) return nullptr;
    int type = resopt->defopt[o->index].type;
    switch (what) {
    case 1:
    case 16:
        o->flags |= 0x1;
        return o->val;
    case 2:
        if (type != bas_opt_string || o->num == 0) return nullptr;
        o->flags |= 0x2;
        return static_cast<char **>(o->val)[0];
    case 4:
        o->flags |= 0x4;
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
    return o && i >= 0 && i < 256 && bit_get(o->relbits, i);
}

bool zep_bas_is_lastopt_percent(const bas_resopt *resopt, int i) {
    const bas_option *o = last_option(resopt);
    return o && i >= 0 && i < 256 && bit_get(o->percbits, i);
}

bool zep_bas_is_lastopt_utf8(const bas_resopt *resopt) {
    const bas_option *o = last_option(resopt);
    return o && ((resopt->flags & 0x200) || (o->flags & 0x200));
}

int zep_bas_get_opt_utf8strings(const char *name, bas_resopt *resopt, int what, char ***strings) {
    if (strings) *strings = nullptr;
    void *vals;
    int n = zep_bas_get_optvalues(name, resopt, nullptr, &vals);
    if (n == 0 || resopt->defopt[resopt->opts[resopt->lastind].index].type != bas_opt_string) return 0;
    auto **sv = static_cast<char **>(vals);
    if (zep_bas_is_lastopt_utf8(resopt)) {
        for (int i = 0; i < n; ++i) {
            if (!*sv[i] || is_bom(sv[i])) continue;
            size_t l = std::strlen(sv[i]);
            char *c = static_cast<char *>(zep_bas_malloc_impl(resopt->core, l + 4, "zep_bas_get_opt_utf8strings"));
            std::memcpy(c, "\xEF\xBB\xBF", 3);
            std::memcpy(c + 3, sv[i], l + 1);
            zep_bas_free(resopt->core, sv[i]);
            sv[i] = c;
        }
    }
    if (what) zep_bas_save_lastopt(resopt, what);
    if (strings) *strings = sv;
    return n;
}

char *zep_bas_get_opt_utf8string(const char *name, bas_resopt *resopt, int what) {
    char **sv;
    return zep_bas_get_opt_utf8strings(name, resopt, what, &sv) > 0 ? sv[0] : nullptr;
}

char *zep_bas_get_opt_filename(const char *name, bas_resopt *resopt, int) {
    char **sv;
    if (zep_bas_get_opt_utf8strings(name, resopt, 0, &sv) == 0) return nullptr;
    return zep_bas_strdup(resopt->core, sv[0], "zep_bas_get_opt_filename");
}

int zep_bas_get_boolean_bit(const char *name, bas_resopt *resopt, int *bits, int mask) {
    int v;
    if (zep_bas_get_optvalues(name, resopt, &v, nullptr) == 0) return 0;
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
    for (size_t i = 0; i + kl <= len; ++i)
        if (strncasecmp(name + i, key, kl) == 0) return true;
    return false;
}

const char *zep_bas_mask_optlist(bas_core *core, const char *text) {
    if (!text) return text;
    size_t len = std::strlen(text);
    if (!zep_bas_is_secret_optname(text, len)) return text;

    // the masked copy is never longer than the text plus one mark per byte
    char *out = static_cast<char *>(zep_bas_malloc_tmp_impl(core, len * 2 + 8, nullptr, nullptr, "zep_bas_mask_optlist"));
    size_t o = 0, i = 0;
    auto word_end = [&](size_t k) {
        while (k < len && !is_sep(static_cast<unsigned char>(text[k])) && text[k] != '{' && text[k] != '}') ++k;
        return k;
    };
    while (i < len) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_sep(c) || c == '{' || c == '}') {
            out[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        size_t j = word_end(i);
        std::memcpy(out + o, text + i, j - i);
        o += j - i;
        const char *br = static_cast<const char *>(std::memchr(text + i, '[', j - i));
        size_t nl = br ? static_cast<size_t>(br - (text + i)) : j - i;
        bool secret = zep_bas_is_secret_optname(text + i, nl);
        size_t vlen = 0;
        bool has_len = false;
        if (secret && br && j - i >= nl + 2 && text[j - 1] == ']') {
            has_len = true;
            for (const char *d = br + 1; d < text + j - 1; ++d)
                if (is_digit(static_cast<unsigned char>(*d)) && vlen <= len) vlen = vlen * 10 + static_cast<size_t>(*d - '0');
        }
        i = j;
        if (!secret) continue;
        while (i < len && is_sep(static_cast<unsigned char>(text[i]))) out[o++] = text[i++];
        if (i >= len) break;
        bool braced = text[i] == '{';
        if (has_len) {
            if (braced) ++i;
            i += std::min(vlen, len - i);
            if (braced && i < len && text[i] == '}') ++i;
        } else if (braced) {
            int depth = 0;
            size_t bs = 0;
            for (; i < len; ++i) {
                char ch = text[i];
                if ((ch == '{' || ch == '}') && bs % 2 == 0) {
                    depth += ch == '{' ? 1 : -1;
                    if (depth == 0) {
                        ++i;
                        break;
                    }
                }
                bs = ch == '\\' ? bs + 1 : 0;
            }
            i = word_end(i);
        } else {
            i = word_end(i);
        }
        const char *mark = braced ? "{****}" : "****";
        size_t ml = std::strlen(mark);
        std::memcpy(out + o, mark, ml);
        o += ml;
    }
    out[o] = 0;
    return out;
}
