// XML text escaping. One scanner serves the byte-string writer and the
// in-place escaper: it hands over runs of bytes that pass unchanged and the
// replacement of each byte (or ill-formed UTF-8 piece) that cannot.
#include "pdfsupport/bas_xmlesc.h"

#include <array>
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_printf.h"
#include "core/bas_string.h"

const bas_keyword bas_escentities_keylist[] = {
    {"&amp;", 38}, {"&apos;", 39}, {"&gt;", 62}, {"&lt;", 60}, {"&quot;", 34}, {nullptr, 0}};

namespace {

const char replacement_char[] = "&#xFFFD;";

enum : uint8_t { c_pass, c_stop, c_ascii, c_high };

// c_ascii: bytes whose replacement depends on the table and the flags
constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 1; c < 32; ++c) t[static_cast<size_t>(c)] = c_ascii;
    t[0] = c_stop;
    t[9] = c_pass;
    for (char c : {'&', '\'', '>', '<', '"'}) t[static_cast<unsigned char>(c)] = c_ascii;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<size_t>(c)] = c_high;
    return t;
}

constexpr std::array<uint8_t, 256> byte_class = make_classes();

// Bytes of a well-formed UTF-8 character at s that XML 1.0 allows (0 when
// there is none); *bad then gets the length of the ill-formed piece, the
// longest prefix of a well-formed sequence (at least 1), which becomes one
// replacement character. A NUL or the end of the n bytes cuts a sequence.
size_t utf8_char(const unsigned char *s, size_t n, size_t *bad) {
    unsigned char b = s[0];
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < need; ++i) {
        unsigned char lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
        if (i >= n || s[i] < lower || s[i] > upper) {
            *bad = i;
            return 0;
        }
    }
    // U+FFFE and U+FFFF are no XML characters
    if (b == 0xEF && s[1] == 0xBF && s[2] >= 0xBE) {
        *bad = 3;
        return 0;
    }
    return need;
}

struct replacement {
    const char *text;
    size_t length;
};

template <size_t N>
constexpr replacement lit(const char (&text)[N]) {
    return {text, N - 1};
}

// Replacement of each ASCII byte (none for those that pass); the second table
// also escapes line feed and carriage return.
struct ascii_table {
    replacement rep[128];
};

constexpr ascii_table make_ascii(bool newlines) {
    ascii_table t{};
    for (int c = 1; c < 32; ++c) t.rep[c] = lit(replacement_char);
    t.rep[9] = {};
    t.rep[10] = newlines ? lit("&#x0A;") : replacement{};
    t.rep[13] = newlines ? lit("&#x0D;") : replacement{};
    // the rows of bas_escentities_keylist
    t.rep[38] = lit("&amp;");
    t.rep[39] = lit("&apos;");
    t.rep[62] = lit("&gt;");
    t.rep[60] = lit("&lt;");
    t.rep[34] = lit("&quot;");
    return t;
}

constexpr ascii_table ascii_plain = make_ascii(false);
constexpr ascii_table ascii_newlines = make_ascii(true);

// Calls run(begin, count) for unchanged bytes and rep(text, length) for each
// replacement; stops after n bytes or at a NUL. Returns whether anything was
// replaced.
template <class Run, class Rep>
bool scan(const unsigned char *s, size_t n, uint32_t flags, Run &&run, Rep &&rep) {
    const ascii_table &ascii = (flags & BAS_XML_ESCAPE_NEWLINES) ? ascii_newlines : ascii_plain;
    bool replaced = false;
    size_t start = 0, i = 0;
    while (i < n) {
        unsigned char c = s[i];
        uint8_t cls = byte_class[c];
        if (cls == c_pass) [[likely]] {
            ++i;
            continue;
        }
        if (cls == c_stop) break;
        replacement r{};
        size_t used = 1;
        if (cls != c_high) {
            r = ascii.rep[c];
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            used = 2;  // the common two-byte case, inline
        } else {
            size_t bad = 0;
            size_t len = utf8_char(s + i, n - i, &bad);
            if (len) {
                used = len;
            } else {
                r = lit(replacement_char);
                used = bad;
            }
        }
        if (r.text) {
            if (i > start) run(s + start, i - start);
            rep(r.text, r.length);
            replaced = true;
            start = i + used;
        }
        i += used;
    }
    if (i > start) run(s + start, i - start);
    return replaced;
}

}  // namespace

void zep_bas_xml_validate_text(bas_bs *s, const char *text, ptrdiff_t length, uint32_t flags) {
    if (!text || length <= 0) return;
    scan(
        reinterpret_cast<const unsigned char *>(text), static_cast<size_t>(length), flags,
        [s](const unsigned char *p, size_t k) { zep_bas_bs_write(s, p, k); },
        [s](const char *rep, size_t k) { zep_bas_bs_write(s, rep, k); });
}

const char *zep_bas_xml_validate_text_buff(bas_bs *s, const char *text) {
    zep_bas_bs_rewrite(s);
    if (text)
        zep_bas_xml_validate_text(s, text, static_cast<ptrdiff_t>(std::strlen(text)),
                                  BAS_XML_REPLACE_INVALID | 0x4000u);  // 0x4000: callers pass it, no effect
    return zep_bas_bs_get_cptr(s);
}

int zep_bas_xml_escape_value(bas_core *core, char **text, uint32_t flags) {
    if (!text || !*text) return 0;
    const auto *in = reinterpret_cast<const unsigned char *>(*text);
    size_t n = std::strlen(*text);
    // Measure first: one allocation, and the old text stays valid if it fails.
    size_t total = 0;
    bool overflow = false;
    auto add = [&](size_t k) {
        if (k > SIZE_MAX - 1 - total) overflow = true;
        else total += k;
    };
    bool replaced = scan(
        in, n, flags, [&](const unsigned char *, size_t k) { add(k); },
        [&](const char *, size_t k) { add(k); });
    if (!replaced) return 0;
    if (overflow) zep_bas_raise(core, BAS_E_STRING_TOO_LONG, SIZE_MAX);
    char *out = static_cast<char *>(zep_bas_malloc_impl(core, total + 1, "zep_bas_xml_escape_value"));
    char *w = out;
    scan(
        in, n, flags,
        [&](const unsigned char *p, size_t k) {
            std::memcpy(w, p, k);
            w += k;
        },
        [&](const char *rep, size_t k) {
            std::memcpy(w, rep, k);
            w += k;
        });
    *w = 0;
    zep_bas_free(core, *text);
    *text = out;
    return 1;
}

void zep_bas_xml_output_hexstring(bas_core *core, bas_file *file, const void *bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    const auto *b = static_cast<const unsigned char *>(bytes);
    char chunk[513];
    size_t fill = 0;
    for (size_t i = 0; i < count; ++i) {
        chunk[fill++] = digits[b[i] >> 4];
        chunk[fill++] = digits[b[i] & 15];
        if (fill == sizeof chunk - 1 || i + 1 == count) {
            chunk[fill] = 0;
            zep_bas_fprintf(core, file, "%s", chunk);
            fill = 0;
        }
    }
}
