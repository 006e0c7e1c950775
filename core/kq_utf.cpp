// UTF primitives. The stream converters follow the Unicode consortium's
// reference algorithm in strict mode; the check differs from the standard's
// table only in letting the three-byte forms of surrogates pass.
#include "core/bas_utf.h"

#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_core.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"

// Searches run until the null word, so that entry must stay last. The empty word makes an empty
// option mean utf16; zep_bas_get_textformat skips it when it goes from code to name.
const bas_keyword bas_textformat_keylist[] = {
    {"undefined", bas_tf_undefined}, {"auto", bas_tf_auto},       {"auto2", bas_tf_auto2},
    {"bytes", bas_tf_bytes},         {"bytes2", bas_tf_bytes2},   {"utf8", bas_tf_utf8},
    {"utf16", bas_tf_utf16},         {"utf16be", bas_tf_utf16be}, {"utf16le", bas_tf_utf16le},
    {"utf32", bas_tf_utf32},         {"", bas_tf_utf16},          {nullptr, 0}};

const bas_keyword bas_utfformat_keylist[] = {
    {"8", bas_tf_utf8}, {"16", bas_tf_utf16}, {"32", bas_tf_utf32}, {nullptr, 0}};

namespace {

// Indexed by the first byte of a sequence, this gives the number of bytes that follow. Bytes that
// cannot start a sequence have entries too, so the table does not validate; convert_from_utf8
// leaves that to its own tests and legal_utf8.
const uint8_t trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// The marker bits of all bytes of a sequence, added up after shifting, indexed by the number of
// trailing bytes. For one trailing byte that is (0xC0 << 6) + 0x80 = 0x3080. decode_utf8 takes
// them off in one subtraction.
const uint32_t offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                     0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Indexed by the length of the sequence. The entry for length 1 is 0, so ASCII passes through the
// OR unchanged.
const uint8_t firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// Well-formedness of the sequence of n bytes at s (n from the lead byte).
bool legal_utf8(const uint8_t *s, int n) {
    if (n > 4) return false;
    uint8_t lead = s[0];
    // These are continuation bytes and the leads C0 and C1, which could only spell values below
    // 0x80 in two bytes.
    if (lead >= 0x80 && lead < 0xC2) return false;
    // Higher leads would go beyond U+10FFFF.
    if (lead > 0xF4) return false;
    for (int i = 1; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return false;
    if (n >= 2) {
        // The range of the second byte depends on some leads. E0 and F0 with a smaller second byte
        // would be overlong forms, and F4 with a larger one would pass U+10FFFF.
        if (lead == 0xE0 && s[1] < 0xA0) return false;
        if (lead == 0xF0 && s[1] < 0x90) return false;
        if (lead == 0xF4 && s[1] > 0x8F) return false;
    }
    return true;
}

// Adds the raw bytes with their marker bits and removes those at the end. C3 A9 gives (0xC3 << 6)
// + 0xA9 = 0x3169, less 0x3080 is 0xE9. The sequence must have been checked before.
uint32_t decode_utf8(const uint8_t *s, int extra) {
    uint32_t ch = 0;
    for (int i = 0; i <= extra; ++i) {
        ch += s[i];
        if (i < extra) ch <<= 6;
    }
    return ch - offsetsFromUTF8[extra];
}

bool is_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_high(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Shared loop of the two converters from UTF-8.
template <class Unit, bool ToUTF16>
int convert_from_utf8(const uint8_t **source, const uint8_t *source_end, Unit **target,
                      Unit *target_end) {
    // The loop works on copies, and each way out passes the code that stores them back. The caller
    // thus sees how far the conversion came, also after an error.
    const uint8_t *s = *source;
    Unit *t = *target;
    int result = bas_utf_ok;
    while (s < source_end) {
        // runs of ASCII eight bytes at a time
        while (source_end - s >= 8 && target_end - t >= 8) {
            uint64_t word;
            std::memcpy(&word, s, 8);
            // A byte with its top bit set is not ASCII, so the word is left to the code for single
            // characters. The load goes through memcpy because s may have any alignment.
            if (word & 0x8080808080808080ULL) break;
            for (int i = 0; i < 8; ++i) t[i] = s[i];
            s += 8;
            t += 8;
        }
        // The block loop may have used up the source, and the next line would read past its end.
        if (s == source_end) break;
        if (*s < 0x80) {
            if (t == target_end) {
                result = bas_utf_target_exhausted;
                break;
            }
            *t++ = *s++;
            continue;
        }
        int extra = trailingBytesForUTF8[*s];
        // A sequence cut off by the end of the source is reported as exhausted, before its bytes
        // are validated, so a caller can tell a split text from a malformed one. The test also
        // keeps the code below from reading past the end.
        if (extra >= source_end - s) {
            result = bas_utf_source_exhausted;
            break;
        }
        uint32_t ch;
        // Two- and three-byte sequences are checked and decoded in place, under the same rules as
        // legal_utf8. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. Malformed ones fail both
        // conditions and are then refused by legal_utf8.
        if (extra == 1 && s[0] >= 0xC2 && (s[1] & 0xC0) == 0x80) {
            ch = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
        } else if (extra == 2 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
                   (s[0] != 0xE0 || s[1] >= 0xA0)) {
            ch = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        } else if (!legal_utf8(s, extra + 1)) {
            result = bas_utf_source_illegal;
            break;
        } else {
            // Only well-formed sequences of four bytes arrive here.
            ch = decode_utf8(s, extra);
        }
        // Three-byte forms of surrogates pass the tests above, so UTF-16 output has to refuse them
        // here. UTF-32 output lets them through as they are.
        if (ToUTF16 && is_surrogate(ch)) {
            s += extra;  // at the sequence's last byte
            result = bas_utf_source_illegal;
            break;
        }
        int units = (ToUTF16 && ch > 0xFFFF) ? 2 : 1;
        // Room for both units is tested before the first is written, so the target never ends in
        // half a pair.
        if (target_end - t < units) {
            result = bas_utf_target_exhausted;
            break;
        }
        if (units == 2) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            ch -= 0x10000;
            *t++ = static_cast<Unit>(0xD800 + (ch >> 10));
            *t++ = static_cast<Unit>(0xDC00 + (ch & 0x3FF));
        } else {
            *t++ = static_cast<Unit>(ch);
        }
        // The source moves on only after the character is written. When the target is full, the
        // next call can start with the same character.
        s += extra + 1;
    }
    *source = s;
    *target = t;
    return result;
}

// Writes the bytes in hex and then as characters, so C3 28 becomes \xC3\x28 (.(). The buffer must
// hold the whole result because len adds up the returned lengths; four bytes need at most 29
// characters and the NUL.
void put_hex_bytes(bas_core *core, char *buf, size_t size, const uint8_t *p, int n, bool more) {
    size_t len = 0;
    for (int i = 0; i < n; ++i)
        len += static_cast<size_t>(zep_bas_snprintf(core, buf + len, size - len, "\\x%02X", p[i]));
    if (more) len += static_cast<size_t>(zep_bas_snprintf(core, buf + len, size - len, "..."));
    len += static_cast<size_t>(zep_bas_snprintf(core, buf + len, size - len, " ("));
    for (int i = 0; i < n && len + 1 < size; ++i)
        buf[len++] = (p[i] >= 0x20 && p[i] <= 0x7E) ? static_cast<char>(p[i]) : '.';
    buf[len] = 0;
    zep_bas_snprintf(core, buf + len, size - len, "%s)", more ? "..." : "");
}

// Refuses control characters and noncharacters. Tab, line feed, carriage return and 0x85 pass, and
// so do 0 and single surrogates.
bool allowed_char(int cp) {
    if ((cp >= 0x01 && cp <= 0x08) || cp == 0x0B || cp == 0x0C || (cp >= 0x0E && cp <= 0x1F))
        return false;
    if ((cp >= 0x7F && cp <= 0x84) || (cp >= 0x86 && cp <= 0x9F)) return false;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0xFFF0 && cp <= 0xFFFB) || cp == 0xFFFE ||
        cp == 0xFFFF)
        return false;
    // The last two code points of each higher plane are noncharacters, such as 0x1FFFE and
    // 0x1FFFF.
    if (cp > 0xFFFF && (cp & 0xFFFE) == 0xFFFE) return false;
    return true;
}

}  // namespace

const char *zep_bas_get_textformat(int code) {
    for (const bas_keyword *k = bas_textformat_keylist; k->word; ++k)
        if (k->code == code && *k->word) return k->word;
    return nullptr;
}

void zep_bas_set_illegal_utf8_errmsg(bas_core *core, const char *start, const char *pos,
                                     const char *end) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pos);
    long avail = end - pos;
    // Four bytes are the longest legal sequence, so that many are enough to show the fault. A pos
    // beyond end shows none.
    int n = avail < 4 ? static_cast<int>(avail) : 4;
    if (n < 0) n = 0;
    // The order matters: p[n] may be read only when n lies below avail. A NUL there counts as the
    // end of the text.
    bool more = n < avail && p[n] != 0;
    char shown[64];
    put_hex_bytes(core, shown, sizeof shown, p, n, more);
    char index[24];
    zep_bas_snprintf(core, index, sizeof index, "%ld", static_cast<long>(pos - start));
    zep_bas_set_errmsg(core, BAS_E_INVALID_UTF_8, shown, index, nullptr, nullptr);
}

// Returns 1 for legal text, and also for null, empty or negative-length input. A length of 0 means
// NUL-terminated. multibyte is only ever set to 1, so the caller must clear it first, and it may
// be set even when a later sequence turns out illegal.
int zep_bas_islegal_utf8string_ext(bas_core *core, const char *text, int length, int *multibyte,
                                   int verbose) {
    if (length == 0 && text) {
        size_t n = std::strlen(text);
        // Without the limit the cast could go negative, and such a length counts as legal below.
        length = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
    }
    if (length <= 0 || !text) return 1;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = s + length;
    const uint8_t *p = s;
    while (p < end) {
        // The length comes from coarse ranges: a stray continuation byte gets 2 and a lead above
        // F4 gets 4. legal_utf8 then rejects both by their first byte.
        int n = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
        // The room is tested first, as legal_utf8 reads all n bytes.
        if (n > end - p || !legal_utf8(p, n)) {
            if (verbose) {
                zep_bas_set_illegal_utf8_errmsg(core, text, reinterpret_cast<const char *>(p),
                                                reinterpret_cast<const char *>(end));
                zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
            }
            return 0;
        }
        if (n > 1 && multibyte) *multibyte = 1;
        p += n;
    }
    return 1;
}

int zep_bas_islegal_utf8string(bas_core *core, const char *text, int length, int *multibyte) {
    return zep_bas_islegal_utf8string_ext(core, text, length, multibyte, 1);
}

// Both pointers are moved to where the conversion stopped. After bas_utf_target_exhausted the
// caller can go on from there with a fresh target.
int bas_convertUTF8toUTF16(const uint8_t **source, const uint8_t *source_end, uint16_t **target,
                           uint16_t *target_end) {
    return convert_from_utf8<uint16_t, true>(source, source_end, target, target_end);
}

int bas_convertUTF8toUTF32(const uint8_t **source, const uint8_t *source_end, uint32_t **target,
                           uint32_t *target_end) {
    return convert_from_utf8<uint32_t, false>(source, source_end, target, target_end);
}

int bas_convertUTF16toUTF8(const uint16_t **source, const uint16_t *source_end, uint8_t **target,
                           uint8_t *target_end) {
    const uint16_t *s = *source;
    uint8_t *t = *target;
    int result = bas_utf_ok;
    while (s < source_end) {
        // Kept so that each error exit can step back to the whole character, including the first
        // half of a pair.
        const uint16_t *start = s;
        uint32_t ch = *s++;
        if (is_high(ch)) {
            if (s < source_end) {
                if (!is_low(*s)) {
                    s = start;
                    result = bas_utf_source_illegal;
                    break;
                }
                // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                ch = ((ch - 0xD800) << 10) + (*s++ - 0xDC00u) + 0x10000;
            }
            // a high surrogate at the very end is written on its own
        } else if (is_low(ch)) {
            s = start;
            result = bas_utf_source_illegal;
            break;
        }
        int n = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        if (target_end - t < n) {
            s = start;
            result = bas_utf_target_exhausted;
            break;
        }
        // The bytes are filled from the last to the first, six bits each, and what remains goes
        // under the lead mark. U+00E9 gives A9, leaves 3, and the first byte becomes C3.
        for (int i = n - 1; i > 0; --i) {
            t[i] = static_cast<uint8_t>((ch | 0x80) & 0xBF);
            ch >>= 6;
        }
        t[0] = static_cast<uint8_t>(ch | firstByteMark[n]);
        t += n;
    }
    *source = s;
    *target = t;
    return result;
}

// For a pair, *index is moved to its second unit, so the caller's own increment steps past both.
// *index must lie below count on entry, because the first unit is read without a test.
int zep_bas_char16_to_char32(bas_core *core, const uint16_t *units, int *index, int count,
                             int verbose) {
    int i = *index;
    uint32_t u = units[i];
    if (!is_surrogate(u)) return static_cast<int>(u);
    // At the end of the text 0 stands in for the next unit. It is no low surrogate, so a high one
    // there ends in the error below and is shown with 0000.
    uint32_t next = i + 1 < count ? units[i + 1] : 0;
    if (is_high(u) && is_low(next)) {
        *index = i + 1;
        return static_cast<int>(((u - 0xD800) << 10) + (next - 0xDC00) + 0x10000);
    }
    const char *p1 = zep_bas_errprintf(core, "%04X", u);
    const char *p2 = zep_bas_errprintf(core, "%04X", next);
    if (verbose) zep_bas_raise(core, BAS_E_INVALID_UTF_16_SURROGATE, p1, p2);
    zep_bas_set_errmsg(core, BAS_E_INVALID_UTF_16_SURROGATE, p1, p2, nullptr, nullptr);
    return -1;
}

// Returns the number of units written, or 0 with buf[0] cleared for a value outside Unicode.
// buf[1] is set only when the result is 2. A code point in the surrogate range comes out as one
// unit.
int zep_bas_char32_to_char16(bas_core *core, int cp, uint16_t buf[2], int verbose) {
    if (cp < 0 || cp >= 0x110000) {
        const char *p1 = zep_bas_errprintf(core, "%05X", static_cast<unsigned>(cp));
        if (verbose) zep_bas_raise(core, BAS_E_INVALID_UTF_32_CHARACTER, p1);
        zep_bas_set_errmsg(core, BAS_E_INVALID_UTF_32_CHARACTER, p1, nullptr, nullptr, nullptr);
        buf[0] = 0;
        return 0;
    }
    if (cp <= 0xFFFF) {
        buf[0] = static_cast<uint16_t>(cp);
        return 1;
    }
    // The largest value, 0x10FFFF, leaves 0xFFFFF and gives DBFF DFFF, so both halves stay in
    // their ranges.
    unsigned v = static_cast<unsigned>(cp) - 0x10000;
    buf[0] = static_cast<uint16_t>(0xD800 + (v >> 10));
    buf[1] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
    return 2;
}

int bas_replace_illegal_utf16(bas_core *core, int cp, const bas_char_callback *cb) {
    ZEP_BAS_ASSERT(core, cb != nullptr);
    if (allowed_char(cp)) return cp;
    // A policy of -1 asks for an error; any other gives the replacement, which is not itself
    // checked by allowed_char.
    if (cb->policy != -1) return cb->replacement;
    if (cp > 0xFFFF)
        zep_bas_set_errmsg(core, BAS_E_INVALID_UTF_32_CHARACTER,
                           zep_bas_errprintf(core, "%05X", static_cast<unsigned>(cp)), nullptr,
                           nullptr, nullptr);
    else
        zep_bas_set_errmsg(core, BAS_E_ILLEGAL_UTF_16,
                           zep_bas_errprintf(core, "%04X", static_cast<unsigned>(cp)), nullptr,
                           nullptr, nullptr);
    return -1;
}

// Finds how many bytes of the text fill the given number of units by really converting it. The
// whole length means that all of it fits, and -1 that it is malformed or ends inside a character.
int zep_bas_calculate_utf8_length(bas_core *core, const char *text, int length, int units,
                                  int format) {
    if (format != bas_tf_utf16 && format != bas_tf_utf32) return 0;
    if (length <= 0 || units <= 0) return 0;
    // a text never needs more units than it has bytes
    if (units > length) units = length;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = s + length;
    int result;
    size_t usize = format == bas_tf_utf16 ? 2 : 4;
    void *scratch = zep_bas_malloc_impl(core, usize * static_cast<size_t>(units),
                                        "zep_bas_calculate_utf8_length");
    if (format == bas_tf_utf16) {
        uint16_t *t = static_cast<uint16_t *>(scratch);
        result = bas_convertUTF8toUTF16(&s, end, &t, t + units);
    } else {
        uint32_t *t = static_cast<uint32_t *>(scratch);
        result = bas_convertUTF8toUTF32(&s, end, &t, t + units);
    }
    // The scratch can go before the result is worked out, because s points into the text.
    zep_bas_free(core, scratch);
    if (result == bas_utf_ok) return length;
    // The source stopped before the first character that did not fit. For a, the euro sign and b
    // with 2 UTF-16 units, that is after 1 + 3 = 4 bytes.
    if (result == bas_utf_target_exhausted)
        return static_cast<int>(s - reinterpret_cast<const uint8_t *>(text));
    return -1;
}

void bas_logg_string(bas_core *core, unsigned flags, const char *title, int format,
                     const char *text, int length) {
    // This must stay ahead of all output so that a password reaches the log in no form, not even
    // by its length.
    if (flags & bas_cf_password) return;
    int level = zep_bas_logg_getlevel(core, bas_lc_convert);
    bool is_text = (flags & bas_cf_text) != 0;
    // With bas_cf_text the log shows just title and length, at any level. Other strings are
    // printed below level 5 and dumped in hex from there on.
    if (level < 5 || is_text) {
        zep_bas_logg(core, "\t\t%s [%d]: ", title, length);
        if (is_text)
            zep_bas_logg(core, "\n");
        else if (format == bas_tf_bytes || format == bas_tf_utf8)
            zep_bas_logg(core, "\"%.*s\"\n", length, text);  // the text need not end in NUL
        else
            zep_bas_logg(core, "\"%T\"\n", text, length);
    } else {
        zep_bas_logg_hexdump(core, title, "\t\t", text, static_cast<size_t>(length));
    }
}
