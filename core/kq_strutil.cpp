// Plain-text toolbox of the core.
#include "core/bas_strutil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"

// ---------------------------------------------------------------------------
// Character classes

namespace {

// Bits accumulate, so one character can be in several classes: '7' gets digit, number, octal and
// hex digit, and '(' is both punctuation and a PDF delimiter. The tests compare plain ASCII codes
// and ask no locale, so bytes from 0x7F up end with no bit at all.
constexpr uint16_t ctype_of(int c) {
    uint16_t m = 0;
    if (c >= 'a' && c <= 'z') m |= BAS_CT_LOWER;
    if (c >= 'A' && c <= 'Z') m |= BAS_CT_UPPER;
    if (c >= '0' && c <= '9') m |= BAS_CT_DIGIT | BAS_CT_NUMBER;
    // Relies on the three range tests above having run already. Moving them below this line would
    // make letters and digits count as punctuation.
    bool alnum = (m & (BAS_CT_LOWER | BAS_CT_UPPER | BAS_CT_DIGIT)) != 0;
    if (c > 0x20 && c < 0x7F && !alnum) m |= BAS_CT_PUNCT;
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') m |= BAS_CT_SPACE;
    if (c == ' ') m |= BAS_CT_BLANK;
    if (c >= '0' && c <= '7') m |= BAS_CT_OCTAL;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) m |= BAS_CT_XDIGIT;
    switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}':
        m |= BAS_CT_PDFDELIM;
        break;
    default:
        break;
    }
    if (c == '+' || c == '-' || c == '.') m |= BAS_CT_NUMBER;
    // This set differs from the general space class above: NUL belongs here but vertical tab does
    // not, while the general class has vertical tab and leaves NUL out. Loops that skip general
    // spaces rely on this to stop at a terminator.
    if (c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') m |= BAS_CT_PDFSPACE;
    return m;
}

struct ctype_table {
    uint16_t v[256];
    constexpr ctype_table() : v() {
        for (int i = 0; i < 256; ++i) v[i] = ctype_of(i);
    }
};
constexpr ctype_table CTYPE;

// Plain char may be signed, in which case a byte such as 0xEF would compare as a negative number
// and index the class table out of range. Bytes go through here before they are compared with
// values above 127 or classified.
inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// The second byte is read only after the first has matched, so a NUL-terminated text of one byte
// or none is not read past its terminator.
inline bool has_utf16_bom(const char *t) {
    return (uc(t[0]) == 0xFF && uc(t[1]) == 0xFE) || (uc(t[0]) == 0xFE && uc(t[1]) == 0xFF);
}

inline bool has_utf8_bom(const char *t) { return zep_bas_has_utf8bom(t); }

// The temp choice decides how the block must be released later: temporary blocks go to
// zep_bas_free_tmp, the others to zep_bas_free, as the _ext parsers below do with their copies.
char *alloc_text(bas_core *core, size_t size, bool temp, const char *caller) {
    if (temp) return static_cast<char *>(zep_bas_malloc_tmp_impl(core, size, nullptr, nullptr, caller));
    return static_cast<char *>(zep_bas_malloc_impl(core, size, caller));
}

// Copy of n bytes, with an optional mark in front, ended by two NUL bytes.
char *copy_text(bas_core *core, const char *text, size_t n, bool addbom, bool temp,
                const char *caller) {
    // A text of 5 bytes with a mark takes 3 + 5 + 2 = 10 bytes. The second NUL matters for UTF-16
    // copies, whose end is a whole NUL unit. The n bytes are copied as they are, so NULs inside
    // them survive.
    size_t pre = addbom ? 3 : 0;
    char *copy = alloc_text(core, n + pre + 2, temp, caller);
    if (addbom) std::memcpy(copy, "\xEF\xBB\xBF", 3);
    std::memcpy(copy + pre, text, n);
    copy[pre + n] = 0;
    copy[pre + n + 1] = 0;
    return copy;
}

}  // namespace

// The entries are compile-time constants taken from CTYPE, so the exported table is filled before
// any dynamic initializer runs. The 32 rows of 8 entries must stay complete and in order, since
// the byte value is the index.
const uint16_t zep_bas_ctype[256] = {
#define ROW(i) CTYPE.v[i], CTYPE.v[i + 1], CTYPE.v[i + 2], CTYPE.v[i + 3], \
               CTYPE.v[i + 4], CTYPE.v[i + 5], CTYPE.v[i + 6], CTYPE.v[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

// ---------------------------------------------------------------------------
// Lengths and copies

namespace detail {

// The measure of every byte string that may be UTF-16 with a mark, in at
// most limit bytes. After a mark the text ends at the first NUL pair: a NUL
// unit at an even offset, or a unit completed by a NUL followed by a NUL.
// A single NUL that is the last readable byte ends it too. Nothing beyond
// the first NUL pair is read: a caller may have ended its text with one
// or two NUL bytes at any offset.
size_t measure_text(const char *text, size_t limit) {
    // Example in little-endian order: FF FE 41 00 00 00 has its first NUL at offset 3 and another
    // at 4. Offset 3 is odd, so that NUL is still the high byte of 'A' and the length is 4. Texts
    // without a UTF-16 mark simply end at the first NUL.
    size_t first = strnlen(text, limit);
    if (first < 2 || !has_utf16_bom(text)) return first;
    size_t j = first;  // text[j] is a NUL
    while (j < limit) {
        if (limit - j < 2) return j;
        if (text[j + 1] == 0) return j % 2 ? j + 1 : j;
        // The NUL at j was followed by a non-NUL byte, so both are stepped over and the search
        // resumes at the next NUL. In big-endian FE FF 00 41 00 00 this moves j from 2 to 4, where
        // the pair ends the text with length 4.
        j += 2 + strnlen(text + j + 2, limit - j - 2);
    }
    return limit;
}

}  // namespace detail

// SIZE_MAX as the limit means that the text's own terminator is the bound, so the text must have
// one. A marked UTF-16 text needs a NUL pair.
size_t zep_bas_strlen(const char *text) {
    if (!text) return 0;
    return detail::measure_text(text, SIZE_MAX);
}

// Counts bytes, not units, in steps of two until a unit is zero, and looks for no mark: 41 00 42
// 00 00 00 gives 4. The text must end in a zero unit at an even offset.
size_t zep_bas_wstrlen(const char *text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n] || text[n + 1]) n += 2;
    return n;
}

// Measured with plain strlen, so the copy ends at the first NUL byte even when the text starts
// with a UTF-16 mark. zep_bas_strdup_tmp differs here: it honours the mark and copies up to the
// NUL pair.
char *zep_bas_strdup(bas_core *core, const char *text) {
    if (!text) return nullptr;
    return copy_text(core, text, std::strlen(text), false, false, "zep_bas_strdup");
}

// The length is taken as given, so binary data with NULs inside is copied whole, and n == 0 yields
// an empty string instead of null.
char *zep_bas_strdup2(bas_core *core, const void *bytes, size_t n) {
    if (!bytes) return nullptr;
    return copy_text(core, static_cast<const char *>(bytes), n, false, false, "zep_bas_strdup2");
}

char *zep_bas_strdup_tmp(bas_core *core, const char *text) {
    if (!text) return nullptr;
    return copy_text(core, text, zep_bas_strlen(text), false, true, "zep_bas_strdup_tmp");
}

char *zep_bas_strdup_withbom(bas_core *core, const char *text) {
    if (!text) return nullptr;
    return copy_text(core, text, zep_bas_strlen(text), !has_utf8_bom(text), false,
                     "zep_bas_strdup_withbom");
}

// Well-formed UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
bool zep_bas_utf8_wellformed(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // Lead and continuation bytes alone would let bad forms through, so the range of the
        // second byte is narrowed for four leads. E0 80 would be overlong, ED A0 starts a
        // surrogate, F0 80 is overlong and F4 90 lies above U+10FFFF. The leads C0 and C1, which
        // could only start overlong forms, fail the range test of the lead itself.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The length test must come first: it keeps the reads of the second and later bytes inside
        // the n bytes when a sequence is cut off at the end.
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

namespace {

// The order of the steps defines the flags. The mark is dropped first, then the text is cut to 256
// bytes, then a mark is added, so the cut does not count the mark and a copy may hold 256 + 3
// bytes. With both mark flags set, an existing mark is removed and put back, which leaves exactly
// one in front.
char *strdup_ext(bas_core *core, const char *text, size_t n, int flags) {
    if (!text) return nullptr;
    if ((flags & BAS_DUP_DROPBOM) && n >= 3 && has_utf8_bom(text)) {
        text += 3;
        n -= 3;
    }
    if ((flags & BAS_DUP_MAX256) && n > 256) n = 256;
    bool addbom = (flags & BAS_DUP_ADDBOM) && !(n >= 3 && has_utf8_bom(text));
    return copy_text(core, text, n, addbom, (flags & BAS_DUP_TEMP) != 0, "zep_bas_strdup_ext");
}

}  // namespace

namespace detail {

// The copy of the _ext parsers: n bytes are all the caller vouches for
// (after a UTF-8 mark that is dropped), so the measure reads no further.
char *dup_ext_bounded(bas_core *core, const char *text, size_t n, int flags) {
    if (!text) return nullptr;
    // The mark is not part of the caller's n, so the limit grows by its 3 bytes: EF BB BF 31 32
    // with n = 2 is measured as 5 bytes and the copy becomes "12". The comparison with SIZE_MAX -
    // 3 keeps the sum from wrapping.
    size_t limit = n;
    if ((flags & BAS_DUP_DROPBOM) && has_utf8_bom(text) && limit <= SIZE_MAX - 3) limit += 3;
    return strdup_ext(core, text, measure_text(text, limit), flags);
}

}  // namespace detail

char *zep_bas_strdup_ext(bas_core *core, const char *text, int flags) {
    return strdup_ext(core, text, zep_bas_strlen(text), flags);
}

// The variant for plain C strings: it stops at the first NUL byte, whatever mark the text starts
// with. The null test is needed because strlen must not be given null; strdup_ext then returns
// null.
char *zep_bas_strdup_ext_c(bas_core *core, const char *text, int flags) {
    return strdup_ext(core, text, text ? std::strlen(text) : 0, flags);
}

char *zep_bas_strdup_convert(bas_core *core, bas_encvector *target, bas_encvector *source,
                             const char *text, int flags) {
    char *copy = zep_bas_strdup_ext(core, text, flags);
    if (!copy || !target || !source) return copy;
    auto *b = reinterpret_cast<unsigned char *>(copy);
    // The length is fixed before the loop, so a byte that is mapped to 0 does not stop the
    // conversion of those behind it. The mapping is byte for byte and done in place, so the copy
    // keeps its size. Without both encoding vectors the text is returned merely copied.
    for (size_t i = 0, n = std::strlen(copy); i < n; ++i)
        b[i] = static_cast<unsigned char>(zep_bas_transform_bytecode(core, target, source, b[i]));
    return copy;
}

// An unset variable and an empty one look the same to the caller: both give null. A value comes
// back as a temporary copy, so it does not depend on later changes to the environment.
const char *zep_bas_getenv(bas_core *core, const char *name) {
    const char *value = std::getenv(name);
    if (!value || !*value) return nullptr;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tEnvironment variable \"%s=%s\"\n", name, value);
    // the environment holds C strings: the measure stays inside them
    return copy_text(core, value, detail::measure_text(value, std::strlen(value)), false, true,
                     "zep_bas_strdup_tmp");
}

const char *zep_bas_getenv_filename(bas_core *core, const char *name) {
    const char *value = zep_bas_getenv(core, name);
    return value ? copy_text(core, value, detail::measure_text(value, std::strlen(value)), false, true,
                             "zep_bas_strdup_tmp")
                 : nullptr;
}

// The prefix is repeated before every byte, so the bytes 0A FF with the prefix "\x" become
// "\x0a\xff". A count of 0 means that the bytes are a C string to be measured here, so an empty
// range cannot be expressed by n = 0.
char *zep_bas_str2hexstr(bas_core *core, const void *bytes, size_t n, const char *prefix,
                         int flags) {
    if (!bytes) return nullptr;
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (n == 0) n = std::strlen(static_cast<const char *>(bytes));
    size_t plen = prefix ? std::strlen(prefix) : 0;
    // The division tests n * (plen + 2) + 1 without computing it, since the product itself could
    // wrap and lead to a block that is too small.
    if (n > (SIZE_MAX - 1) / (plen + 2))
        zep_bas_raise(core, BAS_E_STRING_TOO_LONG, SIZE_MAX);
    char *out = alloc_text(core, n * (plen + 2) + 1, (flags & BAS_DUP_TEMP) != 0, "zep_bas_str2hexstr");
    char *w = out;
    for (size_t i = 0; i < n; ++i) {
        // The empty string stands in for a null prefix because memcpy needs valid pointers even
        // for a length of 0.
        std::memcpy(w, prefix ? prefix : "", plen);
        w += plen;
        *w++ = "0123456789abcdef"[b[i] >> 4];
        *w++ = "0123456789abcdef"[b[i] & 15];
    }
    *w = 0;
    return out;
}

// The first byte of pstr is the length and size includes the closing NUL. A length byte of 10 with
// a buffer of 8 copies 7 characters and returns 7. With size 0 nothing is written, not even the
// NUL.
size_t zep_bas_convert_pascal_str_n(const unsigned char *pstr, char *buf, size_t size) {
    if (size == 0) return 0;
    size_t n = pstr[0];
    if (n > size - 1) n = size - 1;
    std::memcpy(buf, pstr + 1, n);
    buf[n] = 0;
    return n;
}

// Shifting takes the highest byte first regardless of the host's byte order: 0x74727565 becomes
// "true". The array reference makes the compiler insist on room for four characters and the NUL.
void zep_bas_code2word(uint32_t code, char (&buf)[5]) {
    buf[0] = static_cast<char>(code >> 24);
    buf[1] = static_cast<char>(code >> 16);
    buf[2] = static_cast<char>(code >> 8);
    buf[3] = static_cast<char>(code);
    buf[4] = 0;
}

// Widens each byte to one unit by adding zero bytes, behind it for UTF-32 and little-endian
// UTF-16, before it for bas_tf_utf16be. Only whole units are written: a buffer of 7 bytes takes 3
// UTF-16 units and the result is 6. No terminator is added, and n == 0 means that the input is
// measured as a C string.
size_t zep_bas_inflate_ascii_n(const char *bytes, size_t n, char *buf, size_t size, int format) {
    if (n == 0) n = std::strlen(bytes);
    size_t unit = format == bas_tf_utf32 ? 4 : 2;
    if (n > size / unit) n = size / unit;
    char *w = buf;
    for (size_t i = 0; i < n; ++i) {
        if (format == bas_tf_utf16be) {
            *w++ = 0;
            *w++ = bytes[i];
        } else {
            *w++ = bytes[i];
            *w++ = 0;
            if (unit == 4) {
                *w++ = 0;
                *w++ = 0;
            }
        }
    }
    return n * unit;
}

// With dest null the bytes are swapped in place, which is why the first byte of a pair is saved
// before it is overwritten. The test i + 1 < n leaves an odd last byte alone, neither swapped nor
// copied, and does not wrap for n == 0.
void zep_bas_swap_bytes2(void *data, size_t n, void *dest) {
    if (!data) return;
    auto *s = static_cast<unsigned char *>(data);
    auto *d = dest ? static_cast<unsigned char *>(dest) : s;
    for (size_t i = 0; i + 1 < n; i += 2) {
        unsigned char a = s[i];
        d[i] = s[i + 1];
        d[i + 1] = a;
    }
}

void zep_bas_swap_bytes4(void *data, size_t n, void *dest) {
    if (!data) return;
    auto *s = static_cast<unsigned char *>(data);
    auto *d = dest ? static_cast<unsigned char *>(dest) : s;
    for (size_t i = 0; i + 3 < n; i += 4) {
        // Both saved bytes are needed when source and destination are the same, because the next
        // two assignments overwrite them. One to three bytes behind the last full group are not
        // touched.
        unsigned char a = s[i], b = s[i + 1];
        d[i] = s[i + 3];
        d[i + 1] = s[i + 2];
        d[i + 2] = b;
        d[i + 3] = a;
    }
}

// ---------------------------------------------------------------------------
// Number parsers

namespace {

// The flags, not the type of out, decide how many bytes are written, so the caller must pass a
// pointer to an integer of just that width. With neither width flag set it is 32 bits; the 8-bit
// flag wins if both are set.
void store_int(void *out, int flags, long long v) {
    if (flags & BAS_INT_8BIT) {
        if (flags & BAS_INT_UNSIGNED)
            *static_cast<uint8_t *>(out) = static_cast<uint8_t>(v);
        else
            *static_cast<int8_t *>(out) = static_cast<int8_t>(v);
    } else if (flags & BAS_INT_16BIT) {
        if (flags & BAS_INT_UNSIGNED)
            *static_cast<uint16_t *>(out) = static_cast<uint16_t>(v);
        else
            *static_cast<int16_t *>(out) = static_cast<int16_t>(v);
    } else {
        if (flags & BAS_INT_UNSIGNED)
            *static_cast<uint32_t *>(out) = static_cast<uint32_t>(v);
        else
            *static_cast<int32_t *>(out) = static_cast<int32_t>(v);
    }
}

}  // namespace

int zep_bas_hexdigit_value(unsigned char c) {
    if (!bas_isclass(c, BAS_CT_XDIGIT)) return -1;
    // In ASCII the digits lie below the letters, so this test alone separates them once the class
    // is known. For 'f' the next line gives 'F' - 'A' + 10 = 15.
    if (c <= '9') return c - '0';
    return bas_toupper(c) - 'A' + 10;
}

// The tests stop at the first byte that differs, so a NUL-terminated text shorter than three bytes
// is not read past its end.
bool zep_bas_has_utf8bom(const char *text) {
    return text && uc(text[0]) == 0xEF && uc(text[1]) == 0xBB && uc(text[2]) == 0xBF;
}

size_t zep_bas_utf8_cutlen(const char *text, size_t n, size_t max) {
    if (n <= max) return n;
    // back off only over a well-formed sequence that the cut would split;
    // stray bytes are no characters to keep whole
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    // The lead of a split sequence lies at most three bytes before the cut. For the bytes 61 C3 A9
    // with max = 2, the byte at offset 1 is a lead of length 2 that reaches to 3, so the result is
    // 1.
    for (size_t back = 1; back <= 3 && back <= max; ++back) {
        size_t k = max - back;
        unsigned char c = u[k];
        if (c < 0x80) break;
        if (c < 0xC0) continue;  // continuation byte: look for the lead
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Requiring k + len <= n keeps the check inside the text. A sequence that the text itself
        // breaks off is therefore treated as stray bytes and the cut stays at max.
        if (k + len > max && k + len <= n && zep_bas_utf8_wellformed(u + k, len)) return k;
        break;
    }
    return max;
}

// The result is set to 0 first, so a refused text leaves a defined value behind. The whole text
// must be used up: blanks or anything else behind the digits make it fail. Hex is taken from the
// flag or from a prefix such as "0x", "x" or "<", unless BAS_INT_NOPREFIX switches prefixes off.
int zep_bas_str2integer(const char *text, int flags, void *out) {
    store_int(out, flags, 0);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    double sign = 1;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        if (flags & BAS_INT_UNSIGNED) return 0;
        sign = -1;
        ++p;
    }
    if (!*p) return 0;
    bool hex = (flags & BAS_INT_HEX) != 0;
    bool angle = false;
    if (!(flags & BAS_INT_NOPREFIX)) {
        bool prefix = false;
        if (*p == '<' || *p == 'X' || *p == 'x') {
            // A closing '>' is demanded only if '<' is the very first character: "<1F>" gives 31,
            // while "<1F" is refused.
            angle = *p == '<' && p == reinterpret_cast<const unsigned char *>(text);
            ++p;
            prefix = true;
        } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            prefix = true;
        }
        if (prefix) {
            if (!*p) return 0;
            hex = true;
        }
    }
    // Digits are summed in a double so that a long text grows past the range limits instead of
    // wrapping around to a small number. Values up to 32 bits are exact in a double, so the
    // comparison below is exact where it decides: "4294967296" is one above the unsigned maximum
    // and fails.
    double v = 0;
    if (hex) {
        while (bas_isclass(*p, BAS_CT_XDIGIT)) v = v * 16 + zep_bas_hexdigit_value(*p++);
        if (angle) {
            if (*p != '>') return 0;
            ++p;
        }
    } else if (flags & BAS_INT_OCTAL) {
        while (bas_isclass(*p, BAS_CT_DIGIT)) {
            // An 8 or 9 fails right here. A prefix that has switched to hex takes precedence over
            // the octal flag, because the hex branch is tested first.
            if (*p > '7') return 0;
            v = v * 8 + (*p++ - '0');
        }
    } else {
        while (bas_isclass(*p, BAS_CT_DIGIT)) v = v * 10 + (*p++ - '0');
    }
    if (*p) return 0;
    double r = sign * v;
    bool uns = (flags & BAS_INT_UNSIGNED) != 0;
    double lo, hi;
    // The signed ranges are symmetric, so the lowest value of each type is refused: with 8 bits
    // "-127" is accepted and "-128" is not.
    if (flags & BAS_INT_8BIT) {
        lo = uns ? 0 : -127;
        hi = uns ? 255 : 127;
    } else if (flags & BAS_INT_16BIT) {
        lo = uns ? 0 : -32767;
        hi = uns ? 65535 : 32767;
    } else {
        lo = uns ? 0 : -2147483647.0;
        hi = uns ? 4294967295.0 : 2147483647.0;
    }
    if (!(r >= lo && r <= hi)) return 0;
    store_int(out, flags, static_cast<long long>(r));
    return 1;
}

int zep_bas_str2integer_ext(bas_core *core, const char *text, size_t n, int dupflags,
                            int parseflags, void *out) {
    // The parser needs a terminated text, but the caller's n bytes may have no NUL behind them.
    // The copy supplies it and is released with the call that matches the memory it came from.
    char *copy = detail::dup_ext_bounded(core, text, n, dupflags);
    if (n < std::strlen(copy)) copy[n] = 0;
    int ok = zep_bas_str2integer(copy, parseflags, out);
    if (dupflags & BAS_DUP_TEMP)
        zep_bas_free_tmp(core, copy);
    else
        zep_bas_free(core, copy);
    return ok;
}

// Accepts a sign, digits with "." or "," as the point, and an exponent; the rest of the text must
// be empty. ".5" is a number, "5." is not, because a point must be followed by a digit. On failure
// the result is 0 and so is *out.
int zep_bas_str2double(const char *text, double *out) {
    *out = 0;
    const char *p = text;
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        ++p;
    }
    // an empty text is no number either
    if (!*p) return 0;
    const char *mant = p;
    int ndigits = 0;
    while (bas_isclass(uc(*p), BAS_CT_DIGIT)) ++p, ++ndigits;
    const char *point = nullptr;
    if (*p == '.' || *p == ',') {
        point = p++;
        if (!bas_isclass(uc(*p), BAS_CT_DIGIT)) return 0;
        while (bas_isclass(uc(*p), BAS_CT_DIGIT)) ++p, ++ndigits;
    }
    const char *mant_end = p;
    long exponent = 0;
    bool bare_e = false;
    if (*p) {
        if ((*p != 'e' && *p != 'E') || ndigits == 0) return 0;
        ++p;
        if (!*p) {
            // A text that ends right after its "e" counts as if "e1" stood there: "2e" is 20.
            bare_e = true;
            exponent = 1;
        } else {
            bool eneg = false;
            if (*p == '+' || *p == '-') eneg = *p++ == '-';
            if (!bas_isclass(uc(*p), BAS_CT_DIGIT)) return 0;
            long e = 0;
            while (bas_isclass(uc(*p), BAS_CT_DIGIT)) {
                // The exponent stops growing once it has reached 100000, so any number of digits
                // can follow without overflowing a long: "1e99999999" is held as 999999. That is
                // still far outside the range accepted below.
                if (e < 100000) e = e * 10 + (*p - '0');
                ++p;
            }
            if (*p) return 0;
            exponent = eneg ? -e : e;
        }
    }
    if (ndigits == 0) return 0;

    // the range test of the format, on the decimal magnitude of the mantissa:
    // log10 of 0.ddd (its first 17 significant digits) plus the position of
    // the first significant digit relative to the point
    long intdigits = static_cast<long>((point ? point : mant_end) - mant);
    // Counts the zeros before the first significant digit, on both sides of the point. If q
    // reaches the end without meeting such a digit, the mantissa is zero.
    long lead = 0;
    const char *q = mant;
    for (; q < mant_end && (q == point || *q == '0'); ++q)
        if (q != point) ++lead;
    bool zero = q == mant_end;
    // For "0.0012e5" there is 1 digit before the point and there are 3 leading zeros, so the
    // logarithm is log10(0.12) + 1 - 3, about -2.92, the same as for 0.0012. The size of the
    // exponent is added without its sign, so both "1e301" and "1e-301" are refused. Numbers
    // without an exponent skip this test.
    if (!zero && !bare_e && exponent != 0) {
        double frac = 0, scale = 0.1;
        for (int k = 0; q < mant_end && k < 17; ++q) {
            if (q == point) continue;
            frac += (*q - '0') * scale;
            scale /= 10;
            ++k;
        }
        double lg = std::log10(frac) + static_cast<double>(intdigits - lead);
        long mag = exponent < 0 ? -exponent : exponent;
        if (std::fabs(lg + static_cast<double>(mag)) > 300) return 0;
    }
    // a zero mantissa stays zero whatever the exponent
    if (zero) {
        *out = neg ? -0.0 : 0.0;
        return 1;
    }

    // correctly rounded and locale-free: from_chars reads the text itself
    // when it already has its syntax ("." and a full exponent), else a copy
    // with "," made "." and a bare "e" made "e1"
    double v = 0;
    // The end of the whole text, exponent included. Parsing starts at mant, behind the sign,
    // because from_chars accepts no leading "+"; the sign is applied at the end.
    const char *tend = mant_end + std::strlen(mant_end);
    bool as_is = (!point || *point == '.') && !bare_e;
    std::from_chars_result r{};
    if (as_is) {
        r = std::from_chars(mant, tend, v, std::chars_format::general);
    } else {
        char buf[1100];
        size_t tl = static_cast<size_t>(tend - mant);
        if (tl + 2 > sizeof buf) {
            // too long to copy: digit by digit, not rounded exactly
            for (const char *d = mant; d < mant_end; ++d)
                if (d != point) v = v * 10 + (*d - '0');
            // The digits were summed as if there were no point, so they are scaled back by the
            // number of places behind it: "1,25" is 125 / 10^2.
            if (point) v /= std::pow(10.0, static_cast<double>(mant_end - point - 1));
            v *= std::pow(10.0, static_cast<double>(exponent));
            if (!std::isfinite(v)) return 0;
            *out = neg ? -v : v;
            return 1;
        }
        std::memcpy(buf, mant, tl);
        if (point) buf[point - mant] = '.';
        if (bare_e) buf[tl++] = '1';
        r = std::from_chars(buf, buf + tl, v, std::chars_format::general);
        // Translates the outcome back to the original text, so that one check below serves both
        // paths. If the copy was used up, the pointer becomes tend, otherwise mant, which cannot
        // equal tend because the text is not empty here.
        r.ptr = r.ptr == buf + tl ? tend : mant;
    }
    if (r.ec != std::errc() || r.ptr != tend) return 0;
    if (!std::isfinite(v)) return 0;
    *out = neg ? -v : v;
    return 1;
}

int zep_bas_str2double_ext(bas_core *core, const char *text, size_t n, int dupflags,
                           double *out) {
    char *copy = detail::dup_ext_bounded(core, text, n, dupflags);
    if (n < std::strlen(copy)) copy[n] = 0;
    int ok = zep_bas_str2double(copy, out);
    if (dupflags & BAS_DUP_TEMP)
        zep_bas_free_tmp(core, copy);
    else
        zep_bas_free(core, copy);
    return ok;
}

// The two hex digits need not be neighbours: position is the index of the low one. "4 1" with
// position 2 gives 4 * 16 + 1 = 65. A negative position means that there is one digit, whose value
// is returned unshifted.
int zep_bas_hex2bin_a(const char *text, int position) {
    // anything that is no hexadecimal digit counts as 0
    auto digit = [](unsigned char c) { return std::max(zep_bas_hexdigit_value(c), 0); };
    if (position < 0) return digit(uc(text[0]));
    return digit(uc(text[0])) * 16 + digit(uc(text[position]));
}

// ---------------------------------------------------------------------------
// Comparison, search, case and trimming

int zep_bas_strcmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

int zep_bas_strincmp_a(const char *a, const char *b, size_t n) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // Compares up to n bytes but stops where both texts end together, so the callers that pass
    // SIZE_MAX compare whole strings. With n == 0 the result is 0.
    for (size_t i = 0; i < n; ++i) {
        int ca = bas_tolower(uc(a[i]));
        int cb = bas_tolower(uc(b[i]));
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

int zep_bas_stricmp_a(const char *a, const char *b) { return zep_bas_strincmp_a(a, b, SIZE_MAX); }
int zep_bas_stricmp(const char *a, const char *b) { return zep_bas_strincmp_a(a, b, SIZE_MAX); }
int zep_bas_strincmp(const char *a, const char *b, size_t n) { return zep_bas_strincmp_a(a, b, n); }

// A mark is no part of the content, so a text with a mark equals the same text without it.
int zep_bas_utf8_strcmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    if (has_utf8_bom(a)) a += 3;
    if (has_utf8_bom(b)) b += 3;
    return std::strcmp(a, b);
}

// memcmp is used because NUL bytes are ordinary parts of UTF-16 units. The common length is
// compared first, and on a tie the shorter text sorts first. Bytes are compared, not units, so the
// order of little-endian texts is stable but does not follow the code points.
int zep_bas_wstrcmp(const char *a, const char *b, int bomaware) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    size_t na = bomaware ? zep_bas_strlen(a) : zep_bas_wstrlen(a);
    size_t nb = bomaware ? zep_bas_strlen(b) : zep_bas_wstrlen(b);
    int r = std::memcmp(a, b, na < nb ? na : nb);
    if (r != 0) return r;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

const char *zep_bas_strichr_a(const char *text, int c) {
    unsigned char lc = bas_tolower(static_cast<unsigned char>(c));
    for (const char *p = text;; ++p) {
        // The match is tested before the end, so a search for 0 finds the terminator and returns a
        // pointer to it, as strchr does.
        if (bas_tolower(uc(*p)) == lc) return p;
        if (!*p) return nullptr;
    }
}

// An empty pattern matches at the start of the text. Near the end of the text no length check is
// needed, because the comparison stops at the text's NUL, which differs from the pattern's next
// character.
const char *zep_bas_stristr_a(const char *text, const char *pattern) {
    size_t n = std::strlen(pattern);
    if (n == 0) return text;
    for (const char *p = text; *p; ++p)
        if (zep_bas_strincmp_a(p, pattern, n) == 0) return p;
    return nullptr;
}

size_t zep_bas_strspn(const char *text, const char *set) { return std::strspn(text, set); }

char *zep_bas_strtrim(char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && bas_isclass(uc(text[n - 1]), BAS_CT_SPACE)) --n;
    text[n] = 0;
    return text;
}

// The end is trimmed first, so a text of nothing but blanks is already empty when the front is
// examined. Source and target overlap, hence memmove, and the extra byte carries the terminator
// along.
char *zep_bas_str2trim(char *text) {
    zep_bas_strtrim(text);
    size_t lead = 0;
    while (bas_isclass(uc(text[lead]), BAS_CT_SPACE)) ++lead;
    if (lead) std::memmove(text, text + lead, std::strlen(text + lead) + 1);
    return text;
}

// Removes trailing U+FFFD characters, whose UTF-8 form is EF BF BD. The bound n > 3 keeps the
// first one if the text consists of nothing else: three in a row, 9 bytes, shrink to one.
char *zep_bas_strtrim_replstr_utf8(char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    while (n > 3 && uc(text[n - 3]) == 0xEF && uc(text[n - 2]) == 0xBF && uc(text[n - 1]) == 0xBD) n -= 3;
    text[n] = 0;
    return text;
}

char *zep_bas_strtoupper(char *text) {
    for (char *p = text; *p; ++p) *p = static_cast<char>(bas_toupper(uc(*p)));
    return text;
}

char *zep_bas_strtolower(char *text) {
    for (char *p = text; *p; ++p) *p = static_cast<char>(bas_tolower(uc(*p)));
    return text;
}

// ---------------------------------------------------------------------------
// Lists

namespace {

// The pointer array carries the item buffer in a slot in front of the items
// handed out, so that the list can be freed from the item pointers alone.
struct list_builder {
    bas_core *core;
    char *buffer = nullptr;
    char **slots = nullptr;  // slots[0] is the buffer
    size_t count = 0;
    size_t capacity = 0;

    void append(char *item) {
        if (count == capacity) {
            // The capacity counts items only, so one more pointer is allocated for slot 0. Items
            // are stored at 1 to count, which is why the counter is raised before it is used as an
            // index.
            size_t ncap = capacity + 16;
            slots = static_cast<char **>(zep_bas_realloc_impl(core, slots, (ncap + 1) * sizeof(char *),
                                                               "zep_bas_split_stringlist"));
            capacity = ncap;
        }
        slots[++count] = item;
    }
    // The buffer is freed through its own field, since slots[0] is filled only when the list is
    // handed out. Setting both pointers to null makes a second call find nothing of the old list.
    void release() {
        zep_bas_free(core, buffer);
        zep_bas_free(core, slots);
        buffer = nullptr;
        slots = nullptr;
    }
};

}  // namespace

// Returns the number of items, negated if a brace or quote is left unbalanced, so callers should
// test the sign. With list null the items are only counted. A list that is handed out must be
// released with zep_bas_cleanup_stringlist.
int zep_bas_split_stringlist(bas_core *core, const char *text, const char *separators, int flags,
                             char ***list) {
    if (list) *list = nullptr;
    if (!text) return 0;
    const char *seps = separators ? separators : " \f\n\r\t\v";
    // strchr also finds the terminator of the set, so without the test for 0 the NUL of the text
    // would count as a separator and the skipping loops would run past the end.
    auto issep = [seps](char c) { return c != 0 && std::strchr(seps, c) != nullptr; };

    const char *p = text;
    while (issep(*p)) ++p;
    if (!*p) return 0;
    if (has_utf8_bom(p)) {
        p += 3;
        while (issep(*p)) ++p;
        if (!*p) return 0;
    }
    size_t n = std::strlen(p);
    bool braces = (flags & BAS_SPLIT_BRACES) != 0;
    bool quotes = !braces && (flags & BAS_SPLIT_QUOTES) != 0;
    bool marks = (flags & BAS_SPLIT_UTF8BOM) != 0;

    list_builder lb{core};
    int result = 0;
    // Frees the half-built list if an allocation or the length check leaves this function early.
    // drop.release() further down switches this off before the list changes hands.
    bas_scope_exit drop{[&lb] { lb.release(); }};
    {
        // Without marks n + 1 bytes are enough, because each item's NUL takes the place of a
        // separator or of the final terminator. With marks three bytes are kept free before each
        // item, which 3 * (n + 1) covers. The length test keeps that product from wrapping.
        if (list) {
            if (n >= SIZE_MAX / 3 - 1)
                zep_bas_raise(core, BAS_E_STRING_TOO_LONG, SIZE_MAX / 3);
            // one spare NUL: a last item that starts with a UTF-16 mark
            // ends in a NUL pair like every copy the core makes
            lb.buffer = static_cast<char *>(zep_bas_calloc_impl(core, (marks ? 3 * (n + 1) : n + 1) + 1,
                                                                "zep_bas_split_stringlist"));
        }
        // with no list wanted the items are only counted; w stays null
        char *w = lb.buffer;
        char *item = nullptr;
        auto begin_item = [&] {
            // Leaves a gap for a UTF-8 mark in front of the item. end_item steps back into the gap
            // if the item turns out to need one, so no text has to be moved.
            if (w && marks) w += 3;
            item = w;
        };
        begin_item();
        // Tells an empty item from no item at all: "{}" or a pair of quotes sets it without
        // storing a character and so yields an empty string, while a run of separators yields
        // nothing.
        bool started = false;
        size_t count = 0;
        int depth = 0;
        // The number of backslashes directly before the current character. An even count means
        // that they escape each other, so a brace or quote behind them keeps its special meaning;
        // an odd count escapes it.
        size_t bs = 0;
        auto put = [&](char c) {
            if (w) *w++ = c;
            started = true;
        };
        auto end_item = [&] {
            ++count;
            if (w) {
                *w++ = 0;
                // Only items with a byte above 127 get a mark, since pure ASCII reads the same
                // with or without one. An item that already carries a mark is left as it is.
                if (marks && !has_utf8_bom(item)) {
                    bool high = false;
                    for (const char *q = item; *q; ++q)
                        if (uc(*q) > 127) high = true;
                    if (high) {
                        item -= 3;
                        std::memcpy(item, "\xEF\xBB\xBF", 3);
                    }
                }
                lb.append(item);
            }
            started = false;
            begin_item();
        };
        size_t i = 0;
        while (i <= n) {
            char c = p[i];
            if (i == n) {
                if (started) end_item();
                break;
            }
            if (issep(c) && depth == 0) {
                if (started) end_item();
                while (i < n && issep(p[i])) ++i;
                bs = 0;
                continue;
            }
            if (braces && (c == '{' || c == '}')) {
                if (bs % 2 == 0) {
                    started = true;
                    if (c == '{') {
                        // Only the outermost pair of braces is dropped; inner ones are stored, so
                        // "{a {b} c}" yields the single item "a {b} c". The closing branch mirrors
                        // this by testing the depth before it is lowered.
                        if (++depth != 1) put(c);
                    } else {
                        if (depth-- != 1) put(c);
                    }
                } else {
                    // The backslashes are already in the buffer, so half of them, rounded up, are
                    // taken back: one before a brace leaves just the brace, three leave one
                    // backslash and the brace. From depth 2 on they stay, so nested text is passed
                    // on as written.
                    if (depth < 2 && w) w -= (bs + 1) / 2;
                    put(c);
                }
            } else if (quotes && c == '"') {
                if (bs % 2 == 0) {
                    started = true;
                    depth = depth ? 0 : 1;
                } else {
                    if (w) w -= (bs + 1) / 2;
                    put(c);
                }
            } else {
                put(c);
            }
            bs = c == '\\' ? bs + 1 : 0;
            ++i;
        }
        result = depth != 0 ? -static_cast<int>(count) : static_cast<int>(count);
    }
    drop.release();
    if (!list) return result;
    if (lb.count == 0) {
        lb.release();
        return result;
    }
    // Stores the buffer in the slot just before the first item handed out.
    // zep_bas_cleanup_stringlist steps back one slot to find it, so the caller must pass the
    // pointer it was given and not an advanced one.
    lb.slots[0] = lb.buffer;
    *list = lb.slots + 1;
    return result;
}

void zep_bas_cleanup_stringlist(bas_core *core, char **list) {
    if (!list) return;
    char **slots = list - 1;
    zep_bas_free(core, slots[0]);
    zep_bas_free(core, slots);
}

// ---------------------------------------------------------------------------
// Wildcard matching

int zep_bas_match_string(bas_core *core, const char *text, const char *pattern) {
    char **items = nullptr;
    int count = zep_bas_split_stringlist(core, pattern, "*", 0, &items);
    // No item means that the pattern is empty or made of stars alone. A star matches any text; an
    // empty pattern matches nothing, not even an empty text.
    if (count <= 0) return pattern[0] == '*';
    bas_owner<char *, zep_bas_cleanup_stringlist> g{core, items};

    size_t tlen = std::strlen(text);
    size_t pos = 0;
    // each item is taken at its first occurrence: no backtracking
    for (int k = 0; k < count; ++k) {
        const char *item = items[k];
        size_t ilen = std::strlen(item);
        // Without a leading star the first item must stand at the very start of the text. Later
        // items may lie anywhere behind the previous one, so pos only moves forward.
        if (k == 0 && pattern[0] != '*') {
            if (std::strncmp(text, item, ilen) != 0) return 0;
            pos = ilen;
        } else {
            const char *found = std::strstr(text + pos, item);
            if (!found) return 0;
            pos = static_cast<size_t>(found - text) + ilen;
        }
    }
    // The match must use up the text unless the pattern ends in a star. For "a*c" and "abc" pos
    // goes to 1 and then to 3, the length of the text, so it matches; "ab*" also accepts whatever
    // follows.
    if (pos == tlen) return 1;
    return pattern[std::strlen(pattern) - 1] == '*';
}

// ---------------------------------------------------------------------------
// Variable substitution

namespace {

// Values are expanded again, but a self-reference must not run forever: the
// nesting depth and the size of the result are bounded, and so is the work:
// every expansion costs its value's length plus one against a budget of the
// size cap, since values that name others many times may expand to nothing.
constexpr int SUBST_MAXDEPTH = 16;
constexpr size_t SUBST_MAXSIZE = 16u << 20;
constexpr size_t SUBST_BUDGET = SUBST_MAXSIZE;

// The working state shared by all levels of the expansion: every level appends to the same output
// and draws on the same budget, while the position in the text is local to its level.
struct subst_state {
    bas_core *core;
    char marker;
    char delims[65];
    const char *const *names;
    const char *const *values;
    int count;
    char *out = nullptr;
    size_t len = 0;
    size_t cap = 0;
    size_t budget = SUBST_BUDGET;

    void put(const char *s, size_t n) {
        // Doubles the buffer from 64 bytes and keeps two bytes in reserve behind the new text. The
        // output is temporary memory, null until the first call.
        if (len + n + 2 > cap) {
            size_t ncap = cap ? cap : 64;
            while (ncap < len + n + 2) ncap *= 2;
            out = static_cast<char *>(
                out ? zep_bas_realloc_tmp_impl(core, out, ncap, "zep_bas_substitute_variables")
                    : zep_bas_malloc_tmp_impl(core, ncap, nullptr, nullptr, "zep_bas_substitute_variables"));
            cap = ncap;
        }
        std::memcpy(out + len, s, n);
        len += n;
    }

    // Returns false at the first variable that cannot be substituted; pos and
    // n then tell where it stands in s.
    bool expand(const char *s, size_t slen, int depth, size_t &pos, size_t &n) {
        size_t i = 0;
        while (i < slen) {
            const char *m = static_cast<const char *>(std::memchr(s + i, marker, slen - i));
            size_t stop = m ? static_cast<size_t>(m - s) : slen;
            put(s + i, stop - i);
            if (!m) break;
            i = stop;
            // A doubled marker stands for one literal marker and starts no variable.
            if (i + 1 < slen && s[i + 1] == marker) {
                put(&marker, 1);
                i += 2;
                continue;
            }
            const char *name = s + i + 1;
            size_t nlen = 0;
            while (i + 1 + nlen < slen && !std::strchr(delims, name[nlen])) ++nlen;
            int k = 0;
            // The length is checked along with the characters, so "ab" does not match a variable
            // named "abc". If a name occurs twice, the first one wins.
            for (; k < count; ++k)
                if (std::strncmp(names[k], name, nlen) == 0 && names[k][nlen] == 0) break;
            size_t vlen = k == count ? 0 : std::strlen(values[k]);
            // Refusing vlen >= budget keeps the subtraction of vlen + 1 below from wrapping. A
            // variable that names itself ends here through the depth limit.
            if (k == count || depth >= SUBST_MAXDEPTH || len > SUBST_MAXSIZE || vlen >= budget) {
                pos = i;
                n = nlen + 1;
                return false;
            }
            budget -= vlen + 1;
            size_t ipos, in;
            // An error inside a value is reported at the variable that led to it. As each level
            // overwrites the position on the way out, the caller gets an offset into its own text
            // and not into some value.
            if (!expand(values[k], vlen, depth + 1, ipos, in)) {
                pos = i;
                n = nlen + 1;
                return false;
            }
            i += 1 + nlen;
        }
        return true;
    }
};

}  // namespace

// On success errinfo holds -1 and 0. On failure it holds the offset and length of the variable,
// marker included, and the result is an unchanged copy of the text. Both results are temporary
// memory, so errinfo is what tells them apart.
char *zep_bas_substitute_variables(bas_core *core, const char *text, char marker,
                                   const char *delimiters, const char *const *names,
                                   const char *const *values, int count, int errinfo[2]) {
    errinfo[0] = -1;
    errinfo[1] = 0;
    subst_state st{core, marker, {}, names, values, count};
    // The marker itself ends a name, so in "$a$b" two variables stand side by side. Up to 63 of
    // the caller's delimiters fit between it and the NUL.
    st.delims[0] = marker;
    size_t dl = delimiters ? strnlen(delimiters, sizeof st.delims - 2) : 0;
    std::memcpy(st.delims + 1, delimiters ? delimiters : "", dl);
    st.delims[dl + 1] = 0;

    size_t pos = 0, n = 0;
    bool ok = true;
    {
        bas_scope_exit drop{[&] {
            if (st.out) zep_bas_free_tmp(core, st.out);
        }};
        ok = st.expand(text, std::strlen(text), 0, pos, n);
        drop.release();
    }
    if (!ok) {
        if (st.out) zep_bas_free_tmp(core, st.out);
        errinfo[0] = static_cast<int>(pos);
        errinfo[1] = static_cast<int>(n);
        // a plain byte text: measured by its NUL, whatever its first bytes
        return copy_text(core, text, std::strlen(text), false, true, "zep_bas_substitute_variables");
    }
    // Ends the result and also makes sure that there is a buffer when the text expanded to
    // nothing.
    st.put("\0", 1);
    return st.out;
}

// ---------------------------------------------------------------------------
// Backslash escapes

namespace {

struct escape_row {
    char name;
    unsigned value;
};
constexpr escape_row ESCAPES[] = {{'\\', 92}, {'a', 7},  {'b', 8},  {'e', 27}, {'f', 12},
                                  {'n', 10},  {'r', 13}, {'t', 9},  {'v', 11}};

}  // namespace

// Works in two modes. With BAS_SUBST_NOSTOP the escapes are replaced in place and the new length
// in bytes is returned. With a stop character nothing is written: the result is the byte offset
// where that character begins, or n if it does not occur. A bad escape gives -1 in both modes and
// records an error.
int zep_bas_subst_backslash(bas_core *core, char *buffer, int n, int textformat, int flags,
                            int stopchar, int *stopend, int raise) {
    if (n < 0) n = 0;
    bool wide = textformat == bas_tf_utf16;
    bool swapped = (flags & BAS_SUBST_SWAPPED) != 0;
    size_t usize = wide ? 2 : 1;
    // Half a unit at the end of a UTF-16 text is not counted and so is not read.
    size_t nunits = static_cast<size_t>(n) / usize;
    auto *b = reinterpret_cast<unsigned char *>(buffer);
    auto unit = [&](size_t i) -> unsigned {
        if (!wide) return b[i];
        uint16_t u;
        // memcpy reads the unit because the buffer need not be aligned for 16-bit access.
        std::memcpy(&u, b + 2 * i, 2);
        if (swapped) u = static_cast<uint16_t>((u >> 8) | (u << 8));
        return u;
    };
    // Units are written in host order even if they were read swapped, so swapped text comes out in
    // host order. Writing in place cannot overtake reading, since an escape takes at least two
    // units and yields one.
    auto write = [&](size_t i, unsigned v) {
        if (!wide) {
            b[i] = static_cast<unsigned char>(v);
        } else {
            auto u = static_cast<uint16_t>(v);
            std::memcpy(b + 2 * i, &u, 2);
        }
    };

    char shown[16];
    int errnum = 0;
    size_t out = 0;
    size_t i = 0;
    while (i < nunits) {
        size_t at = i;
        unsigned u = unit(i++);
        if (u == '\\') {
            size_t ns = 0;
            shown[ns++] = '\\';
            auto fail = [&](int num) {
                errnum = num;
                shown[ns] = 0;
            };
            if (i >= nunits) {
                fail(BAS_E_BAD_ESCAPE);
                break;
            }
            unsigned e = unit(i);
            // An escape is made of single-byte characters. A larger unit is reported by its hex
            // value, because it could not be shown as one character in the message.
            if (e > 255) {
                zep_bas_snprintf(core, shown, sizeof shown, "%04X", e);
                errnum = BAS_E_UTF16_ESCAPE_RANGE;
                break;
            }
            unsigned v = 0;
            bool found = false;
            for (const auto &row : ESCAPES) {
                if (e == static_cast<unsigned char>(row.name)) {
                    v = row.value;
                    found = true;
                    ++i;
                    break;
                }
            }
            // \xHH or \ooo: digits of one base, each unit a byte
            auto is_digit = [](unsigned d, unsigned base) {
                return base == 16 ? bas_isclass(static_cast<unsigned char>(d), BAS_CT_XDIGIT)
                                  : d >= '0' && d <= '7';
            };
            auto read_digits = [&](int count, unsigned base) {
                for (int k = 0; k < count; ++k) {
                    if (i >= nunits) break;
                    unsigned d = unit(i);
                    if (d > 255) {
                        zep_bas_snprintf(core, shown, sizeof shown, "%04X", d);
                        errnum = BAS_E_UTF16_ESCAPE_RANGE;
                        break;
                    }
                    // The character is noted before it is tested, so that the error message shows
                    // the offending one as well. It is not consumed in that case.
                    shown[ns++] = static_cast<char>(d);
                    if (!is_digit(d, base)) break;
                    v = v * base + (base == 16 ? static_cast<unsigned>(zep_bas_hexdigit_value(static_cast<unsigned char>(d)))
                                               : d - '0');
                    ++i;
                }
            };
            if (!found) {
                unsigned base = 8;
                if (e == 'x') {
                    base = 16;
                    shown[ns++] = 'x';
                    ++i;
                }
                read_digits(base == 16 ? 2 : 3, base);
                if (errnum) break;
                // All digits are required: two after "\x", three for octal, which makes four
                // characters in shown. The last must be tested again because a bad one is noted
                // too, as in "\x4G". "\101" gives 65, while "\400" is 256 and fits only in UTF-16
                // text.
                if (ns != 4 || !is_digit(static_cast<unsigned char>(shown[3]), base) ||
                    (base == 8 && !wide && v > 255)) {
                    fail(BAS_E_BAD_ESCAPE);
                    break;
                }
                found = true;
            }
            u = v;
        }
        if (stopchar != BAS_SUBST_NOSTOP) {
            // The comparison uses the decoded value, so a stop character written as an octal or
            // hex escape is found as well. The result points to the start of the escape and
            // stopend behind it.
            if (u == static_cast<unsigned>(stopchar)) {
                if (stopend) *stopend = static_cast<int>(i * usize);
                return static_cast<int>(at * usize);
            }
            continue;
        }
        write(out++, u);
    }
    if (errnum) {
        zep_bas_set_errmsg(core, errnum, shown, nullptr, nullptr, nullptr);
        if (raise) zep_bas_raise(core, errnum, shown);
        return -1;
    }
    if (stopchar != BAS_SUBST_NOSTOP) return n;
    // the text was terminated behind its n bytes; a shorter result is
    // terminated here
    if ((out + 1) * usize <= static_cast<size_t>(n)) write(out, 0);
    return static_cast<int>(out * usize);
}

// ---------------------------------------------------------------------------
// Base64

int zep_bas_decode_base64(bas_core *core, const char *text, int n, unsigned char **out) {
    *out = nullptr;
    if (n < 0) return 0;
    // Every started group of four characters gets room for three bytes: 5 characters give 2 groups
    // and 7 bytes with the extra one. The block is zeroed, so a NUL follows the decoded data.
    size_t groups = (static_cast<size_t>(n) + 3) / 4;
    auto *buf = static_cast<unsigned char *>(zep_bas_calloc_impl(core, groups * 3 + 1, "zep_bas_decode_base64"));
    *out = buf;
    unsigned acc = 0;
    int have = 0;
    size_t len = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = uc(text[i]);
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        // Collects 6 bits per character. Characters outside the alphabet, line breaks and "="
        // among them, were skipped above and do not end the data, so padding is recognised only by
        // the count left over at the end.
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++have == 4) {
            buf[len++] = static_cast<unsigned char>(acc >> 16);
            buf[len++] = static_cast<unsigned char>(acc >> 8);
            buf[len++] = static_cast<unsigned char>(acc);
            acc = 0;
            have = 0;
        }
    }
    // Two characters left over carry 12 bits, of which 4 are filler: "QQ==" gives 16 * 64 + 16 =
    // 1040, and shifted right by 4 that is 65, 'A'. Three carry 18 bits with 2 of filler and give
    // two bytes. A single one holds too few bits for a byte and is dropped.
    if (have == 2) {
        buf[len++] = static_cast<unsigned char>(acc >> 4);
    } else if (have == 3) {
        buf[len++] = static_cast<unsigned char>(acc >> 10);
        buf[len++] = static_cast<unsigned char>(acc >> 2);
    }
    return static_cast<int>(len);
}

// Removes UTF-8 marks wherever they stand, as after joining marked texts, and puts a single one in
// front unless keepout is set. A text that had none gets none. There must be room for a NUL at
// text[n], and n == 0 means that the text is measured here.
size_t zep_bas_move_utf8bom(char *text, size_t n, int keepout) {
    if (n == 0) n = std::strlen(text);
    size_t w = 0;
    bool removed = false;
    for (size_t r = 0; r < n;) {
        if (r + 3 <= n && has_utf8_bom(text + r)) {
            r += 3;
            removed = true;
            continue;
        }
        text[w++] = text[r++];
    }
    // The removed mark has freed at least three bytes, so putting one back cannot make the text
    // longer than it was.
    if (removed && !keepout) {
        std::memmove(text + 3, text, w);
        std::memcpy(text, "\xEF\xBB\xBF", 3);
        w += 3;
    }
    text[w] = 0;
    return w;
}

// ---------------------------------------------------------------------------
// Printable renderings

bool zep_bas_logg_isprint(int c) { return (c >= 32 && c <= 126) || (c >= 160 && c <= 255); }

namespace {

char *put_hex(char *w, const char *prefix, unsigned v, int digits) {
    while (*prefix) *w++ = *prefix++;
    for (int k = digits - 1; k >= 0; --k) *w++ = "0123456789ABCDEF"[(v >> (4 * k)) & 15];
    return w;
}

char *put_oct(char *w, unsigned v) {
    *w++ = '\\';
    *w++ = static_cast<char>('0' + ((v >> 6) & 7));
    *w++ = static_cast<char>('0' + ((v >> 3) & 7));
    *w++ = static_cast<char>('0' + (v & 7));
    return w;
}

char *empty_tmp(bas_core *core) {
    char *r = static_cast<char *>(zep_bas_malloc_tmp_impl(core, 1, nullptr, nullptr, "zep_bas_strprint"));
    r[0] = 0;
    return r;
}


// A copy in temporary memory, cut after limit bytes with "..." behind.
char *copy_cut(bas_core *core, const char *text, size_t n, uint64_t limit) {
    // A limit of 0 means no limit. The block has 4 bytes beyond the kept text for the dots and the
    // NUL.
    bool cut = limit && limit < n;
    size_t keep = cut ? static_cast<size_t>(limit) : n;
    char *r = static_cast<char *>(zep_bas_malloc_tmp_impl(core, keep + 4, nullptr, nullptr, "zep_bas_strprint_utf8"));
    std::memcpy(r, text, keep);
    if (cut) std::memcpy(r + keep, "...", 3), keep += 3;
    r[keep] = 0;
    return r;
}

}  // namespace

namespace zep_bas_detail {

// UTF-16 (host order, an optional mark skipped) to UTF-8 in temporary memory
// through the conversion engine; null when it fails (the error is recorded,
// never raised: the text is only being shown).
char *utf16_to_utf8_tmp(bas_core *core, const char *text, size_t n) {
    // An odd last byte is ignored. The upper bound exists because the conversion takes its length
    // as an int.
    n &= ~static_cast<size_t>(1);
    if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return nullptr;
    // unpaired surrogates are refused here, so that showing a text never
    // replaces the error the core holds
    const auto *b = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < n; i += 2) {
        uint16_t u;
        std::memcpy(&u, b + i, 2);
        if (u >= 0xDC00 && u <= 0xDFFF) return nullptr;
        // A high surrogate must be followed directly by a low one. The pair is then skipped as a
        // whole, so the low half does not reach the test above, which refuses it when it stands
        // alone.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= n) return nullptr;
            std::memcpy(&u, b + i + 2, 2);
            if (u < 0xDC00 || u > 0xDFFF) return nullptr;
            i += 2;
        }
    }
    bas_textformat of = bas_tf_utf8;
    char *out = nullptr;
    int outlen = 0;
    const unsigned flags = bas_cf_tmpmem | bas_cf_nobom;
    if (zep_bas_convert_string(core, bas_tf_utf16, 0, nullptr, nullptr, text, static_cast<int>(n), &of,
                               nullptr, &out, &outlen, flags, 0) != 0)
        return nullptr;
    return out;
}

}  // namespace zep_bas_detail

const char *zep_bas_strprint(bas_core *core, const char *text, int n, uint64_t limit, int format) {
    if (!text) return empty_tmp(core);
    size_t len = n > 0 ? static_cast<size_t>(n) : std::strlen(text);
    if (len == 0) return empty_tmp(core);
    // Java form needs an explicit, even byte count, because it reads 16-bit units. Otherwise the
    // text is treated as bytes in the readable form.
    bool java = format == BAS_STRFORM_JAVA && n > 0 && n % 2 == 0;
    if (format == BAS_STRFORM_UTF8 || (format == BAS_STRFORM_JAVA && !java)) format = BAS_STRFORM_READABLE;

    size_t units = java ? len / 2 : len;
    bool cut = limit && limit < len;
    // The limit counts bytes of the input, so Java form halves it: a limit of 5 shows 2 units.
    if (cut) units = java ? static_cast<size_t>(limit / 2) : static_cast<size_t>(limit);

    char *r = static_cast<char *>(zep_bas_malloc_tmp_impl(core, 6 * len + 24, nullptr, nullptr, "zep_bas_strprint"));
    char *w = r;
    const auto *b = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < units; ++i) {
        unsigned u;
        if (java) {
            uint16_t v;
            std::memcpy(&v, b + 2 * i, 2);
            u = v;
        } else {
            u = b[i];
        }
        if (u > 255 || java) {
            w = put_hex(w, "\\u", u, 4);
            continue;
        }
        switch (format) {
        case BAS_STRFORM_OCTAL:
            w = put_oct(w, u);
            continue;
        case BAS_STRFORM_HEX:
            w = put_hex(w, "\\x", u, 2);
            continue;
        case BAS_STRFORM_READABLE0:
            if (u == 0) {
                *w++ = ' ';
                continue;
            }
            break;
        case BAS_STRFORM_CPP:
            if (!bas_isclass(static_cast<unsigned char>(u), BAS_CT_PRINT)) {
                w = put_hex(w, "\\u", u, 4);
                continue;
            }
            break;
        default:
            break;
        }
        // Control characters come out in octal. Quotes and backslashes get a backslash in front,
        // so they cannot be mistaken for the end of a quoted text or for an escape made here.
        if (u < 32 || u == 127 || (u >= 128 && u <= 159)) {
            w = put_oct(w, u);
        } else {
            if (u == '"' || u == '\\') *w++ = '\\';
            *w++ = static_cast<char>(u);
        }
    }
    if (cut) {
        // The dots are written in the notation of the text itself, so the output keeps one form
        // throughout; in octal each dot is \056.
        for (int k = 0; k < 3; ++k) {
            if (format == BAS_STRFORM_OCTAL)
                w = put_oct(w, '.');
            else if (format == BAS_STRFORM_HEX)
                w = put_hex(w, "\\x", '.', 2);
            else if (java)
                w = put_hex(w, "\\u", '.', 4);
            else
                *w++ = '.';
        }
    }
    *w = 0;
    return r;
}

const char *zep_bas_strprint_utf8(bas_core *core, const char *text, int n, uint64_t limit,
                                  int format) {
    if (format != BAS_STRFORM_UTF8 || !text) return zep_bas_strprint(core, text, n, limit, format);
    // How the bytes are read depends on the language binding: as UTF-8 if unicaplang8 is set or no
    // length is given, otherwise as UTF-16 if unicaplang is set. Text that proves not to be well
    // formed falls through to the readable form, so every path returns something to show.
    if (core->unicaplang8 || (core->unicaplang && n <= 0)) {
        size_t len = n > 0 ? static_cast<size_t>(n) : std::strlen(text);
        if (zep_bas_utf8_wellformed(reinterpret_cast<const unsigned char *>(text), len))
            return copy_cut(core, text, len, limit);
    } else if (core->unicaplang) {
        char *u8 = zep_bas_detail::utf16_to_utf8_tmp(core, text, static_cast<size_t>(n));
        if (u8) {
            size_t len = std::strlen(u8);
            // The limit applies here to the bytes of the converted UTF-8 text, not to those of the
            // UTF-16 input. The shortened copy is made before the converted text is freed.
            if (!(limit && limit < len)) return u8;
            char *r = copy_cut(core, u8, len, limit);
            zep_bas_free_tmp(core, u8);
            return r;
        }
    }
    return zep_bas_strprint(core, text, n, limit, BAS_STRFORM_READABLE);
}

// ---------------------------------------------------------------------------
// Ring strings and the property buffer

const char *zep_bas_insert_ringstring(bas_core *core, char *text, size_t n) {
    // The text passes into this function's ownership and is freed on return, so the caller must go
    // on with the returned pointer. That one belongs to a string of the ring and must not be
    // freed.
    if (!text) return nullptr;
    // the text is ours to free also when the copy fails
    bas_mem<char> owned{core, text};
    bas_bs *s = zep_bas_bsrb_next(core->ringbuf);
    zep_bas_bs_write(s, text, n);
    return zep_bas_bs_get_cptr(s);
}

// Created on first use and shared through the core. A second call returns the same buffer with its
// content, not an empty one.
bas_bs *zep_bas_new_propsbuf(bas_core *core) {
    if (!core->propsbuf) core->propsbuf = zep_bas_bs_new(core);
    return core->propsbuf;
}

// Without a buffer the text is silently dropped, so callers need not check whether properties are
// being collected.
void zep_bas_insert_propsbuf(bas_core *core, const char *text) {
    if (core->propsbuf && text) zep_bas_bs_puts(core->propsbuf, text);
}

const char *zep_bas_get_propsbuf(bas_core *core) {
    return core->propsbuf ? zep_bas_bs_get_cptr(core->propsbuf) : nullptr;
}

void zep_bas_delete_propsbuf(bas_core *core) {
    zep_bas_bs_delete(core->propsbuf);
    // Setting the pointer to null makes later inserts do nothing and lets zep_bas_new_propsbuf
    // start with a fresh buffer.
    core->propsbuf = nullptr;
}
