// Token scanner for PostScript-like text held in memory.
//
// The token's text lives in one string owned by the scanner and reused for
// every token, so scanning allocates only while that string grows.
#include "core/bas_scan.h"

#include <climits>
#include <cstring>

#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"

namespace {

using uchar = unsigned char;

// White space of the scanner: NUL, TAB, LF, FF, CR, space.
inline bool is_space(uchar c) { return bas_isclass(c, BAS_CT_PDFSPACE); }
inline bool is_delim(uchar c) { return bas_isclass(c, BAS_CT_PDFDELIM); }
inline bool is_digit(uchar c) { return bas_isclass(c, BAS_CT_DIGIT); }
inline bool is_letter(uchar c) { return bas_isclass(c, BAS_CT_ALPHA); }

// Indexed by an unsigned byte, so the 256 entries cover any input without a range check. The
// entries are signed because -1 marks a byte that is no hexadecimal digit; 'c' and 'C' both give
// 12.
struct hex_table {
    signed char v[256];
    constexpr hex_table() : v() {
        for (int c = 0; c < 256; ++c)
            v[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                   : -1);
    }
};
constexpr hex_table hex_values;

// Value of a hexadecimal digit, -1 for any other byte.
inline int hex_value(uchar c) { return hex_values.v[c]; }

// Non-digits come through as -1, since -1 is below the radix. With radix 8, '7' gives 7, while '9'
// and 'A' give -1 and so end the number.
int digit_in_radix(uchar c, int radix) {
    int v = hex_value(c);
    return v < radix ? v : -1;
}

// acc * radix + digit, held at INT64_MAX instead of overflowing.
inline int64_t accumulate(int64_t acc, int radix, int digit) {
    // below this bound no radix up to 16 can overflow: no division per digit
    constexpr int64_t safe = (INT64_MAX - 15) / 16;
    // The cheap first test settles ordinary values, and the division runs just for large ones.
    // Once acc is INT64_MAX it passes both tests for any further digit, so a very long number
    // stays at the limit.
    if (acc > safe && acc > (INT64_MAX - digit) / radix) [[unlikely]]
        return INT64_MAX;
    return acc * radix + digit;
}

inline int clamp_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Token lengths are reported through the int field ival, while the text itself counts in size_t.
inline int clamp_len(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

void warn_byte(bas_core *core, int errnum, uchar c) {
    zep_bas_warn(core, errnum, zep_bas_errprintf(core, "x%02X", static_cast<unsigned>(c)));
}

// Limits what a keyword table may return, so that a keyword can't pose as a token class outside
// these ranges. zep_bas_scn_new asserts this for the entries it accepts.
bool code_allowed(int code) {
    return code >= BAS_SCN_KEYWORD_FIRST || (code >= BAS_SCN_LBRACKET && code <= BAS_SCN_RBRACE) ||
           code == BAS_SCN_EOF;
}

// Reads an optional sign, then digits, radix#digits or a decimal fraction; there is no exponent
// form. next_token calls it with position on the first byte of the number, so *p may be read at
// once.
int number(bas_scn *s) {
    const uchar *p = s->position;
    const uchar *end = s->end;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        // A sign that ends the input is consumed, so the next call also reports the end.
        if (++p == end) {
            s->position = p;
            s->ival = 0;
            return BAS_SCN_EOF;
        }
    }
    bool fraction = *p == '.';
    if (fraction && ++p == end) {
        s->position = p;
        return BAS_SCN_EOF;
    }
    int64_t acc = 0;
    double real = 0, scale = 0.1;
    if (!is_digit(*p)) {
        // taken as the digit 0
        warn_byte(s->core, BAS_E_ERROR_WHILE_SCANNING_BAD_DIGIT, *p);
        ++p;
        // The bad byte took the place of the tenths, so the next digit counts hundredths: ".x5"
        // gives 0.05.
        scale = fraction ? 0.01 : scale;
    }
    if (!fraction) {
        while (p < end && is_digit(*p)) acc = accumulate(acc, 10, *p++ - '0');
        // The digits read so far turn out to be the radix. "16#FF" sets radix to 16 and restarts
        // acc at 0, which then becomes 15 and 255. "8#19" stops at 1, and the 9 starts the next
        // token.
        if (p < end && *p == '#') {
            ++p;
            int64_t radix = acc;
            acc = 0;
            if (radix == 8 || radix == 10 || radix == 16) {
                int r = static_cast<int>(radix);
                int d;
                while (p < end && (d = digit_in_radix(*p, r)) >= 0) {
                    acc = accumulate(acc, r, d);
                    ++p;
                }
            } else {
                zep_bas_warn(s->core, BAS_E_ERROR_WHILE_SCANNING_BAD_BASE, radix);
            }
        } else if (p < end && *p == '.') {
            // The point is consumed even if no digit follows, so "4." is the integer 4.
            ++p;
            fraction = p < end && is_digit(*p);
        }
        real = static_cast<double>(acc);
    }
    s->position = p;
    if (!fraction) {
        // Negating can't overflow because acc is never below 0. ival is clamped to int while rval
        // keeps the wider value: 3000000000 gives ival 2147483647 and rval 3e9.
        int64_t v = negative ? -acc : acc;
        s->ival = clamp_int(v);
        s->rval = static_cast<double>(v);
        return BAS_SCN_INT;
    }
    // Adds each digit with a tenth of the previous weight: "2.25" goes from 2 to 2.2 and then
    // 2.25, up to rounding.
    while (p < end && is_digit(*p)) {
        real += (*p++ - '0') * scale;
        scale *= 0.1;
    }
    s->position = p;
    s->ival = clamp_int(acc);
    s->rval = negative ? -real : real;
    return BAS_SCN_REAL;
}

// Collects the bytes up to the matching ")" and resolves backslash escapes. depth starts at 1 for
// the "(" already consumed. Input that ends early gives BAS_SCN_BAD, with the text gathered so far
// and position at the end.
int literal_string(bas_scn *s) {
    const uchar *p = s->position;  // behind the "("
    const uchar *end = s->end;
    bas_bs *t = &s->text;
    size_t depth = 1;
    while (p < end) {
        // copy the run of plain bytes in one write
        const uchar *run = p;
        while (p < end && *p != '\\' && *p != '(' && *p != ')') ++p;
        zep_bas_bs_write(t, run, static_cast<size_t>(p - run));
        if (p == end) break;
        uchar c = *p++;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // The ")" that closes the string is not stored, but inner ones fall through to the
            // putc below: "(a(b)c)" yields a(b)c with ival 5.
            if (--depth == 0) {
                s->position = p;
                s->ival = clamp_len(t->length);
                return BAS_SCN_STRING;
            }
        } else {
            if (p == end) break;
            c = *p++;
            switch (c) {
            case 'b':
                c = 8;
                break;
            case 'f':
                c = 12;
                break;
            case 'n':
                c = 10;
                break;
            case 'r':
                c = 13;
                break;
            case 't':
                c = 9;
                break;
            default:
                // One to three octal digits form a byte, and higher bits are dropped: \53 is 5 * 8
                // + 3 = 43, \400 is 256 and becomes 0. Any other byte behind the backslash stands
                // for itself, which lets \( and \) into the text without touching depth.
                if (c >= '0' && c <= '7') {
                    unsigned v = c - 48u;
                    for (int i = 1; i < 3 && p < end && *p >= '0' && *p <= '7'; ++i)
                        v = v * 8 + (*p++ - 48u);
                    c = static_cast<uchar>(v & 0xFF);
                }
                break;
            }
        }
        zep_bas_bs_putc(t, c);
    }
    s->position = end;
    s->ival = clamp_len(t->length);
    return BAS_SCN_BAD;
}

// White space inside a hexadecimal string; NUL is a bad digit there.
inline bool is_hex_space(uchar c) { return c != 0 && is_space(c); }

// Reads digits in pairs, with white space allowed between any two. Input that ends between pairs
// gives BAS_SCN_EOF, and input that ends after the first digit of a pair gives BAS_SCN_BAD.
int hex_string(bas_scn *s) {
    const uchar *p = s->position;  // behind the "<"
    const uchar *end = s->end;
    bas_bs *t = &s->text;
    for (;;) {
        while (p < end && is_hex_space(*p)) ++p;
        if (p == end) {
            s->position = p;
            return BAS_SCN_EOF;
        }
        if (*p == '>') break;
        int hi = hex_value(*p);
        // A bad byte still fills its place as digit 0, so the pairing of later digits does not
        // shift.
        if (hi < 0) {
            warn_byte(s->core, BAS_E_ERROR_WHILE_SCANNING_BAD_HEXADECIMAL, *p);
            hi = 0;
        }
        ++p;
        while (p < end && is_hex_space(*p)) ++p;
        if (p == end) {
            s->position = p;
            s->ival = clamp_len(t->length);
            return BAS_SCN_BAD;
        }
        // With an odd number of digits the missing last one counts as 0: "<A>" stores 10 << 4 =
        // 160.
        if (*p == '>') {
            zep_bas_bs_putc(t, hi << 4);
            break;
        }
        int lo = hex_value(*p);
        if (lo < 0) {
            warn_byte(s->core, BAS_E_ERROR_WHILE_SCANNING_BAD_HEXADECIMAL, *p);
            lo = 0;
        }
        ++p;
        zep_bas_bs_putc(t, hi << 4 | lo);
    }
    // Both ways out of the loop leave p on the ">".
    s->position = p + 1;
    s->ival = clamp_len(t->length);
    return BAS_SCN_STRING;
}

// Sets the token's text; the text is empty at every token's start, and the
// common short token is copied straight into the string's buffer.
inline void set_text(bas_scn *s, const uchar *bytes, size_t n) {
    bas_bs *t = &s->text;
    // The strict comparison leaves room for the NUL that zep_bas_bs_get_cptr puts behind the text.
    // A string with logging on must not take this shortcut, which logs nothing.
    if (!t->logging && n < t->capacity) {
        // words are short: a byte loop beats a library call
        char *d = zep_bas_detail::bs_data(t);
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(bytes[i]);
        t->length = n;
        return;
    }
    zep_bas_bs_write(t, bytes, n);
}

// Searches in table order, so the first of two equal words wins. The test of w[len] rejects longer
// keywords: "be" must not match "begin". It is read after len bytes have matched, hence within the
// keyword.
int lookup(const bas_scn *s, const uchar *word, size_t len) {
    for (int i = 0; i < s->nkeys; ++i) {
        const char *w = s->keys[i].word;
        if (static_cast<uchar>(w[0]) == word[0] &&
            std::strncmp(w, reinterpret_cast<const char *>(word), len) == 0 && w[len] == 0)
            return s->keys[i].code;
    }
    return 0;
}

int next_token(bas_scn *s) {
    const uchar *end = s->end;
    const uchar *p = s->position;
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) {
            s->position = p;
            return BAS_SCN_EOF;
        }
        if (*p != '%') break;
        while (p < end && *p != 10 && *p != 13 && *p != 0x85) ++p;
        // Steps over one line-end byte; after CR LF the LF is skipped as white space in the next
        // round.
        if (p < end) ++p;
    }
    s->position = p;
    // Counts from 1, so a token at the very start of the buffer has tokpos 1. At the end of input
    // the value of the previous token stays.
    s->tokpos = static_cast<size_t>(p - s->start) + 1;
    uchar c = *p;
    if (bas_isclass(c, BAS_CT_NUMBER)) return number(s);
    // After the first byte a word goes on with letters and "*", so a quote can begin a word but
    // not continue it.
    if (is_letter(c) || c == '"' || c == '\'') {
        const uchar *w = p++;
        while (p < end && (is_letter(*p) || *p == '*')) ++p;
        size_t len = static_cast<size_t>(p - w);
        s->position = p;
        set_text(s, w, len);
        s->ival = clamp_len(len);
        int code = lookup(s, w, len);
        // a word that ends the input is still a word; the next call gives 11
        return code ? code : BAS_SCN_WORD;
    }
    // Stepping past the byte first puts position behind the opening bracket for the string
    // readers, and guarantees progress on a byte that starts no token.
    s->position = ++p;
    switch (c) {
    case '(':
        return literal_string(s);
    case '<':
        if (p < end && *p == '<') {
            s->position = p + 1;
            return BAS_SCN_DICT_OPEN;
        }
        return hex_string(s);
    case '>':
        if (p < end && *p == '>') {
            s->position = p + 1;
            return BAS_SCN_DICT_CLOSE;
        }
        return BAS_SCN_BAD;
    case '[':
        return BAS_SCN_LBRACKET;
    case ']':
        return BAS_SCN_RBRACKET;
    case '{':
        return BAS_SCN_LBRACE;
    case '}':
        return BAS_SCN_RBRACE;
    case '/': {
        if (p == end) return BAS_SCN_EOF;
        const uchar *n = p++;  // the first byte belongs to the name whatever it is
        while (p < end && !is_space(*p) && !is_delim(*p)) ++p;
        size_t len = static_cast<size_t>(p - n);
        s->position = p;
        set_text(s, n, len);
        s->ival = clamp_len(len);
        // a name that ends the input is still a name; the next call gives 11
        return BAS_SCN_NAME;
    }
    default:
        return BAS_SCN_BAD;
    }
}

}  // namespace

// Keeps pointers to the buffer and the keyword table instead of copying them, so both must outlive
// the scanner. A null buffer is accepted with length 0.
bas_scn *zep_bas_scn_new(bas_core *core, const char *buffer, size_t length, const bas_keyword *keys,
                         int nkeys) {
    ZEP_BAS_ASSERT(core, buffer || length == 0);
    ZEP_BAS_ASSERT(core, nkeys >= 0);
    int n = 0;
    if (keys) {
        // nkeys is an upper bound; an entry with a null word ends the table sooner.
        while (n < nkeys && keys[n].word) {
            ZEP_BAS_ASSERT(core, keys[n].word[0] != 0 && code_allowed(keys[n].code));
            ++n;
        }
    }
    auto *s = static_cast<bas_scn *>(zep_bas_malloc_impl(core, sizeof(bas_scn), "zep_bas_scn_new"));
    const auto *b = reinterpret_cast<const unsigned char *>(buffer ? buffer : "");
    s->core = core;
    s->start = b;
    s->position = b;
    s->end = b + length;
    s->keys = n ? keys : nullptr;
    s->nkeys = n;
    s->tokpos = 0;
    s->tokclass = 0;
    s->ival = 0;
    s->rval = 0;
    zep_bas_bs_boot(core, &s->text);
    return s;
}

void zep_bas_scn_delete(bas_scn *s) {
    if (!s) return;
    zep_bas_bs_shutdown(&s->text);
    zep_bas_free(s->core, s);
}

// Clears the previous token's values first, so tokens without text or number report zeros. Setting
// just the length keeps the text's buffer for reuse.
int zep_bas_scn_ntok(bas_scn *s) {
    s->text.length = 0;
    s->ival = 0;
    s->rval = 0;
    s->tokclass = next_token(s);
    return s->tokclass;
}

// The pointer holds until the next token is scanned, which reuses the buffer. String tokens may
// contain NUL bytes, so their length must be taken from ival.
const char *zep_bas_scn_sval(bas_scn *s) { return zep_bas_bs_get_cptr(&s->text); }
