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

enum : uint8_t { c_pass, c_stop, c_entity, c_forbidden, c_newline, c_high };

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 1; c < 32; ++c) t[static_cast<size_t>(c)] = c_forbidden;
    t[0] = c_stop;
    t[9] = c_pass;
    t[10] = c_newline;
    t[13] = c_newline;
    for (char c : {'&', '\'', '>', '<', '"'}) t[static_cast<unsigned char>(c)] = c_entity;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<size_t>(c)] = c_high;
    return t;
}

constexpr std::array<uint8_t, 256> byte_class = make_classes();

const char *entity_of(unsigned char c) {
    switch (c) {
        case '&': return bas_escentities_keylist[0].word;
        case '\'': return bas_escentities_keylist[1].word;
        case '>': return bas_escentities_keylist[2].word;
        case '<': return bas_escentities_keylist[3].word;
        default: return bas_escentities_keylist[4].word;
    }
}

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

// Calls run(begin, count) for unchanged bytes and rep(text) for each
// replacement; stops after n bytes or at a NUL. Returns whether anything was
// replaced.
template <class Run, class Rep>
bool scan(const unsigned char *s, size_t n, uint32_t flags, Run &&run, Rep &&rep) {
    const bool newlines = (flags & BAS_XML_ESCAPE_NEWLINES) != 0;
    bool replaced = false;
    size_t start = 0, i = 0;
    while (i < n) {
        unsigned char c = s[i];
        uint8_t cls = byte_class[c];
        if (cls == c_pass) {
            ++i;
            continue;
        }
        if (cls == c_stop) break;
        const char *text = nullptr;
        size_t used = 1;
        switch (cls) {
            case c_entity: text = entity_of(c); break;
            case c_forbidden: text = replacement_char; break;
            case c_newline:
                if (newlines) text = c == 10 ? "&#x0A;" : "&#x0D;";
                break;
            default: {
                size_t bad = 0;
                size_t len = utf8_char(s + i, n - i, &bad);
                if (len) {
                    used = len;
                } else {
                    text = replacement_char;
                    used = bad;
                }
            }
        }
        if (text) {
            if (i > start) run(s + start, i - start);
            rep(text);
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
        [s](const char *rep) { zep_bas_bs_write(s, rep, std::strlen(rep)); });
}

const char *zep_bas_xml_validate_text_buff(bas_bs *s, const char *text) {
    zep_bas_bs_rewrite(s);
    if (text)
        zep_bas_xml_validate_text(s, text, static_cast<ptrdiff_t>(std::strlen(text)),
                                  BAS_XML_REPLACE_INVALID | 0x4000u);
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
        [&](const char *rep) { add(std::strlen(rep)); });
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
        [&](const char *rep) {
            size_t k = std::strlen(rep);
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
