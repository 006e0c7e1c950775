// The string conversion engine.
#include "core/bas_convert.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_convfront.h"
#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphname.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_utf.h"
#include "core/bas_util.h"

namespace {

// Passed to the allocation and size helpers and to zep_bas_raise's neighbours as the calling
// function's name, so it carries the public entry point rather than the helper at work.
constexpr const char *TAG = "zep_bas_convert_string";
// Compared with "is the text big-endian" throughout: (format is big-endian) == LITTLE holds
// exactly when the text's byte order differs from the machine's.
constexpr bool LITTLE = std::endian::native == std::endian::little;
constexpr uint16_t ESC = 0x1B;

// The index counts units, not bytes. The memcpy allows an address that is not aligned for
// uint16_t, which a plain pointer read would not.
uint16_t ld16(const char *p, size_t i) {
    uint16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    return u;
}
uint32_t ld32(const char *p, size_t i) {
    uint32_t u;
    std::memcpy(&u, p + 4 * i, 4);
    return u;
}
// The "?" keeps a null pointer away from the %s of the log calls for a format without a name.
const char *format_word(int format) {
    const char *w = zep_bas_get_textformat(format);
    return w ? w : "?";
}
// The tests take 32 bits so that a full UTF-32 value can be passed without being truncated into
// the surrogate range.
bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// A reference begins with the '&' at s[i]: true when a ';' closes it, with
// *semi its index. Bytes and UTF-16 units alike.
template <class T>
bool reference_end(const T *s, size_t i, size_t n, size_t *semi) {
    // Another '&' ends the scan, so an unclosed reference cannot swallow the next one. With i = 0,
    // "&lt;" gives *semi = 3 and true, while "&a&lt;" stops at index 2 and gives false. When the
    // text runs out, *semi is n.
    size_t j = i + 1;
    while (j < n && s[j] != '&' && zep_bas_is_valid_charref(static_cast<int>(s[j]))) ++j;
    *semi = j;
    return j < n && s[j] == ';';
}

// Writes c (at most U+10FFFF) as UTF-8; returns the position after it.
inline uint8_t *put_utf8(uint8_t *t, uint32_t c) {
    // The thresholds pick the shortest form. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 |
    // 0x02 and 0x80 | 0x2C give E2 82 AC. There is no bound on t, so the caller must have room for
    // up to four bytes.
    if (c < 0x80) {
        *t++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
        *t++ = static_cast<uint8_t>(0xC0 | (c >> 6));
        *t++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *t++ = static_cast<uint8_t>(0xE0 | (c >> 12));
        *t++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *t++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
        *t++ = static_cast<uint8_t>(0xF0 | (c >> 18));
        *t++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        *t++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *t++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    return t;
}

// Buffers of the core's memory, or of its temporary memory: size bytes plus
// four zero bytes behind them.
char *buf_alloc(bas_core *core, bool tmp, size_t size) {
    // Four zero bytes are enough to terminate the text whether it is read as bytes, UTF-16 or
    // UTF-32.
    size_t n = zep_bas_size_add(core, size, 4, TAG);
    char *p = static_cast<char *>(tmp ? zep_bas_malloc_tmp_impl(core, n, nullptr, nullptr, TAG)
                                      : zep_bas_malloc_impl(core, n, TAG));
    std::memset(p + size, 0, 4);
    return p;
}
char *buf_resize(bas_core *core, bool tmp, char *p, size_t size) {
    // Room for the four trailing bytes is reserved again, but they are not cleared here;
    // engine::adopt writes them once the final length is known. A null p serves as the first
    // allocation of unit_out.
    size_t n = zep_bas_size_add(core, size, 4, TAG);
    return static_cast<char *>(tmp ? zep_bas_realloc_tmp_impl(core, p, n, TAG)
                                   : zep_bas_realloc_impl(core, p, n, TAG));
}
void buf_free(bas_core *core, bool tmp, char *p) {
    // Null is accepted because stage_buf and unit_out set their pointer to null after giving the
    // buffer away and still run their destructors.
    if (!p) return;
    if (tmp)
        zep_bas_free_tmp(core, p);
    else
        zep_bas_free(core, p);
}

// Index of the first byte where UTF-8 stops being well-formed, n if never.
size_t utf8_stop(const uint8_t *s, size_t n) {
    // The decoded values are thrown away; only the position of p matters. A full scratch buffer
    // just means another round: 300 ASCII bytes take one round of 256 and one of 44. Any other
    // failure leaves p at the sequence that could not be decoded.
    const uint8_t *p = s;
    uint32_t buf[256];
    while (p < s + n) {
        uint32_t *t = buf;
        int r = bas_convertUTF8toUTF32(&p, s + n, &t, buf + 256);
        if (r == bas_utf_ok) return n;
        if (r != bas_utf_target_exhausted) return static_cast<size_t>(p - s);
    }
    return n;
}

// Carries one text through the stages of a conversion. cur_, len_ and fmt_ describe the current
// text; each stage reads it, builds its result in a separate buffer or in place, and makes that
// current through adopt. While own_ is null, cur_ still points at the caller's input, which must
// not be written to; once own_ is set, both are the same pointer. Stages return 0 to go on and a
// nonzero value to stop. An object serves one call of run, followed by take if run returned 0.
class engine {
public:
    engine(bas_core *core, unsigned flags, bas_char_callback *cb, int verbose)
        : core_(core), flags_(flags), verbose_(verbose), tmp_((flags & bas_cf_tmpmem) != 0) {
        // Without a callback from the caller, this one applies: policy -1 makes an unmapped or
        // invalid character an error. Policy -2 stands for replacing it, and the remaining values
        // let the stages go on with a fallback value of their own.
        zep_bas_init_char_callback(&strict_);
        strict_.policy = -1;
        strict_.replacement = 0xFFFD;
        cb_ = cb ? cb : &strict_;
        // Password strings are kept out of the log at any log level, since the stages log only
        // when logon_ is set.
        logon_ = !(flags & bas_cf_password) && zep_bas_logg_getlevel(core, bas_lc_convert) >= 3;
    }
    ~engine() { release(own_); }
    // A copy would free own_ a second time, and its cb_ could still point at the strict_ of the
    // original.
    engine(const engine &) = delete;
    engine &operator=(const engine &) = delete;

    int run(bas_textformat informat, int codepage, bas_encvector *inev, const char *input,
            size_t inlen, int req, bas_encvector *outev);

    // hands the result over
    char *take(int *format, int *length) {
        // Clearing own_ keeps the destructor from freeing the result, which from here on belongs
        // to the caller. Call it only after run has returned 0; by then run has made sure that
        // own_ is set.
        char *r = own_;
        own_ = nullptr;
        *format = fmt_;
        *length = static_cast<int>(len_);
        return r;
    }

private:
    bas_core *core_;
    // Changes during the run: stages clear the flags they have dealt with and settle the byte
    // order mark flags, so a later test sees the current state and not what the caller passed.
    unsigned flags_;
    int verbose_;
    // Fixed at construction, because a buffer must be released to the same kind of memory it was
    // taken from.
    bool tmp_;
    bool logon_;
    bas_char_callback strict_;
    // Points either at the caller's callback, whose counter is then updated in place, or at
    // strict_.
    bas_char_callback *cb_;
    // Either the caller's input or own_. Pointers derived from it go stale at each adopt.
    const char *cur_ = nullptr;
    size_t len_ = 0;
    char *own_ = nullptr;
    // Set once run has settled the input format, then updated by the stages that change the form.
    // The caller receives the final value, which can differ from the requested format.
    int fmt_ = bas_tf_undefined;

    char *alloc(size_t size) { return buf_alloc(core_, tmp_, size); }
    void release(char *p) { buf_free(core_, tmp_, p); }
    // the new buffer p (length n) becomes current; the old one goes
    void adopt(char *p, size_t n) {
        // Needs n + 4 writable bytes at p, taken from the memory that tmp_ selects, because
        // release later frees it there.
        std::memset(p + n, 0, 4);
        // Passing own_ itself is allowed and only sets a new length, as after a substitution in
        // place.
        if (own_ != p) release(own_);
        own_ = p;
        cur_ = p;
        len_ = n;
    }
    // Gives the stages a buffer they may modify and whose units are aligned. It may move the text,
    // so pointers into cur_ have to be taken after this call.
    void make_owned() {
        if (own_) return;
        char *p = alloc(len_);
        if (len_) std::memcpy(p, cur_, len_);
        adopt(p, len_);
    }
    void logg(const char *text) {
        if (logon_) zep_bas_logg(core_, "%s", text);
    }
    // Returns the number it was given so that a stage can record an error and leave in one
    // statement.
    int record(int errnum, const char *p1 = nullptr, const char *p2 = nullptr) {
        zep_bas_set_errmsg(core_, errnum, p1, p2, nullptr, nullptr);
        return errnum;
    }
    // Keeps pieces of a password out of error messages; every message that quotes the input has to
    // make this distinction.
    const char *hidden_or(const char *shown) const {
        return (flags_ & bas_cf_password) ? "(hidden)" : shown;
    }
    // For a password only the byte position is reported; otherwise the message function gets the
    // text and the offending place.
    void record_utf8(const char *start, size_t pos, size_t n) {
        if (flags_ & bas_cf_password)
            zep_bas_set_errmsg(core_, BAS_E_INVALID_UTF_8, "(hidden)",
                               zep_bas_errprintf(core_, "%lld", static_cast<long long>(pos)),
                               nullptr, nullptr);
        else
            zep_bas_set_illegal_utf8_errmsg(core_, start, start + pos, start + n);
    }

    // The output of a stage: freed on every way out unless handed over.
    class stage_buf {
    public:
        stage_buf(engine &e, size_t size) : e_(e), p_(e.alloc(size)) {}
        ~stage_buf() { e_.release(p_); }
        stage_buf(const stage_buf &) = delete;
        stage_buf &operator=(const stage_buf &) = delete;
        char *data() { return p_; }
        // The buffer may move, so pointers obtained from data() before the call must be fetched
        // again.
        void resize(size_t size) { p_ = buf_resize(e_.core_, e_.tmp_, p_, size); }
        // its first n bytes become the engine's current text
        void hand_over(size_t n) {
            // p_ is cleared first so that the destructor finds nothing to free after the engine
            // has taken the buffer.
            char *p = p_;
            p_ = nullptr;
            e_.adopt(p, n);
        }
        // the same, the memory first cut to the length
        void hand_over_cut(size_t n) {
            // Used by stages that allocate for the worst case, four output bytes per input byte,
            // and usually fill only part of it.
            resize(n);
            hand_over(n);
        }

    private:
        engine &e_;
        char *p_;
    };

    // The value v of byte c, checked: an unmapped byte (0 or below) takes
    // the policy's replacement, or fails the conversion: -1, the error
    // recorded. A value past U+10FFFF raises.
    int checked_value(int v, uint8_t c, const bas_encvector *inev) {
        // The common case is kept to one test. A byte 0 that maps to 0 also takes the slow path,
        // where it is accepted as it is.
        if (v > 0 && v < 0x110000) [[likely]]
            return v;
        return unmapped_value(v, c, inev);
    }
    // kept out of the byte loops
    [[gnu::noinline]] int unmapped_value(int v, uint8_t c, const bas_encvector *inev) {
        // Byte 0 is exempt, as 0 is a legitimate value for it and not a sign of a missing mapping.
        if (v <= 0 && c != 0) {
            if (cb_->policy == -2) {
                // The counter tells the owner of the callback how many bytes were replaced.
                ++cb_->counter;
                v = cb_->replacement;
            } else if (cb_->policy == -1) {
                const char *name = inev && inev->name ? inev->name : "builtin";
                record(BAS_E_CODE_UNICODE_VALUE, hidden_or(zep_bas_errprintf(core_, "x%02X", c)),
                       name);
                return -1;
            }
        }
        // Reached for a negative value under a policy that neither replaces nor fails, and for a
        // negative replacement. Callers treat a negative return as an error already recorded, so
        // it must not leak out here.
        if (v < 0) v = 0;
        if (v >= 0x110000)
            zep_bas_raise(core_, BAS_E_INVALID_UTF_32_CHARACTER,
                          zep_bas_errprintf(core_, "%05X", static_cast<unsigned>(v)));
        return v;
    }

    int substitute_backslashes(int format);
    int unit_stage(unsigned which);
    // Out of line: inlined into run, their byte loops lose registers.
    [[gnu::noinline]] int byte_stage(bas_encvector *inev);
    [[gnu::noinline]] int bytes_to_utf8(bas_encvector *inev);
    int utf8_reference_stage();
    int convert_forms(int target);
    int utf8_fallback(const char *in, size_t n, int target, char *out, size_t cap, size_t *outn);
    int validate_utf8();
    int reduce_utf16(int req, bas_encvector *outev);
    void finish_utf8();
    void finish_utf16(int req);
    int reference(const uint16_t *units, size_t i, size_t n, size_t *end, int *values, int *count);
};

// growing output of 16-bit units (check before every append)
class unit_out {
public:
    // The capacity counts 16-bit units, not bytes; grow converts it.
    unit_out(bas_core *core, bool tmp, size_t cap) : core_(core), tmp_(tmp) { grow(cap); }
    ~unit_out() { buf_free(core_, tmp_, buf_); }
    unit_out(const unit_out &) = delete;
    unit_out &operator=(const unit_out &) = delete;
    void put(uint16_t u) {
        // Doubling keeps the number of reallocations low on long texts, and the added 8 makes
        // growth work from a capacity of 0 too.
        if (n_ == cap_) grow(cap_ * 2 + 8);
        std::memcpy(buf_ + 2 * n_++, &u, 2);
    }
    // a code point; values past U+10FFFF record BAS_E_INVALID_UTF_32_CHARACTER
    // and give unit 0
    void put_cp(int cp) {
        uint16_t u[2];
        // k is the number of units written: one, or two for a surrogate pair. 0 means the value
        // could not be encoded, and unit 0 takes its place so that the output still has an entry
        // for it.
        int k = zep_bas_char32_to_char16(core_, cp, u, 0);
        if (k == 0) put(0);
        for (int i = 0; i < k; ++i) put(u[i]);
    }
    size_t bytes() const { return n_ * 2; }
    // The caller becomes the owner. The buffer has no terminating zeros yet, but there is room for
    // them behind even a full one, because buf_resize reserves four bytes extra.
    char *release() {
        char *p = buf_;
        buf_ = nullptr;
        return p;
    }

private:
    bas_core *core_;
    bool tmp_;
    char *buf_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
    void grow(size_t cap) {
        buf_ = buf_resize(core_, tmp_, buf_, zep_bas_size_mul(core_, cap, 2, TAG));
        cap_ = cap;
    }
};

int engine::substitute_backslashes(int format) {
    logg("\t\t\tbackslash substitution...\n");
    // The substitution works in place, so it must not run on the caller's input.
    make_owned();
    int f = format;
    int extra = 0;
    if (f == bas_tf_utf16be || f == bas_tf_utf16le) {
        // On a little-endian machine this is true for UTF-16BE. The text is then passed as plain
        // UTF-16 with a marker for the swapped order, which spares swapping the bytes beforehand.
        if ((f == bas_tf_utf16be) == LITTLE) extra = BAS_SUBST_SWAPPED;
        f = bas_tf_utf16;
    }
    // The mask keeps the low 23 bits of the flags, and the marker is added to them in the same
    // argument.
    int n = zep_bas_subst_backslash(core_, own_, static_cast<int>(len_), f,
                                    static_cast<int>(flags_ & 0x7FFFFF) | extra, BAS_SUBST_NOSTOP,
                                    nullptr, verbose_);
    if (n < 0) return -1;
    // Same buffer, new length: adopt only rewrites the terminating zeros and len_.
    adopt(own_, static_cast<size_t>(n));
    // run has two places that substitute, one before format detection and one after it. Clearing
    // the flag keeps the second from treating backslashes produced by the first as new escapes.
    flags_ &= ~static_cast<unsigned>(bas_cf_escapesequ);
    return 0;
}

// A reference starting with '&' at units[i]: *count values, or 0 values to
// keep the ampersand; *end the index after it.
int engine::reference(const uint16_t *units, size_t i, size_t n, size_t *end, int *values,
                      int *count) {
    // The result and the position are preset for "keep the ampersand"; only a resolved reference
    // overrides them. In "x&lt;y" with i = 1, j is 4, the length passed is 4 including '&' and
    // ';', and *end becomes 5.
    size_t j;
    *count = 0;
    *end = i + 1;
    if (reference_end(units, i, n, &j)) {
        int r = zep_bas_charref2unicodelist(core_, units + i, static_cast<int>(j - i + 1), 2,
                                            bas_tf_utf16, cb_, values, 0, verbose_);
        if (r < 0) return -1;
        if (r > 0) {
            *count = r > BAS_CODELIST_MAX ? BAS_CODELIST_MAX : r;
            *end = j + 1;
        }
        // A closed reference that yields no value lands here with *end at i + 1, so its name and
        // semicolon are then copied as ordinary characters.
        return 0;
    }
    // An ampersand without a closing semicolon is an error under the strict policy only; otherwise
    // it counts as plain text.
    if (cb_->policy == -1) {
        // Up to 16 characters from the ampersand on, plus the terminating zero. Units outside
        // printable ASCII appear as '?'.
        char shown[17];
        size_t k = 0;
        for (size_t m = i; m < n && k < 16; ++m)
            shown[k++] = units[m] >= 0x20 && units[m] < 0x7F ? static_cast<char>(units[m]) : '?';
        shown[k] = 0;
        return record(BAS_E_ILLEGAL_CHARACTER_REFERENCE_DELIMITER, hidden_or(shown));
    }
    return 0;
}

// Stage on native UTF-16 units: glyph ids, surrogate check, references,
// escape runs and the character check, into a separate output.
int engine::unit_stage(unsigned which) {
    if (logon_) {
        if (which & bas_cf_glyphids) logg("\t\t\tGlyph id check\n");
        if (which & bas_cf_charref) logg("\t\t\tUTF-16 character entity substitution\n");
        if (which & bas_cf_skipescape) logg("\t\t\tUTF-16 escape sequences skipping\n");
        if (which & bas_cf_charcheck) logg("\t\t\tCharacter check for opath\n");
    }
    size_t n = len_ / 2;
    // Must come before u is set, as the text may move. The cast below is valid only on the
    // engine's own, aligned copy.
    make_owned();  // aligned units
    const auto *u = reinterpret_cast<const uint16_t *>(cur_);
    unit_out out(core_, tmp_, n + 2);
    // With glyph ids each unit is an id and not a character, so the loop below handles it
    // completely in the first branch and skips surrogates, references, escapes and the character
    // check.
    const bool gids = (which & bas_cf_glyphids) && cb_->gid_fn;
    // No increment here: each branch moves i itself, since a step may consume one unit, a pair, a
    // whole reference or an escape run.
    for (size_t i = 0; i < n;) {
        uint32_t c = u[i];
        if (gids) {
            // A positive result is the code point for the glyph and may need two units. For 0 or
            // less the policy decides: replacement, error, or the returned value itself as a unit.
            int v = cb_->gid_fn(cb_->opaque, static_cast<int>(c));
            if (v > 0)
                out.put_cp(v);
            else if (cb_->policy == -2)
                out.put(static_cast<uint16_t>(cb_->replacement));
            else if (cb_->policy == -1)
                return record(BAS_E_INVALID_GLYPH_ID,
                              zep_bas_errprintf(core_, "%u", static_cast<unsigned>(c)));
            else
                out.put(static_cast<uint16_t>(v));
            ++i;
            continue;
        }
        int cp;
        if (is_surrogate(c)) {
            // 0 at the end of the text is not a low surrogate, so a high one in last place is
            // treated as unpaired without reading past the end.
            uint32_t next = i + 1 < n ? u[i + 1] : 0;
            if (is_high(c) && is_low(next)) {
                // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600.
                cp = static_cast<int>(((c - 0xD800) << 10) + (next - 0xDC00) + 0x10000);
                i += 2;
            } else {
                record(BAS_E_INVALID_UTF_16_SURROGATE, zep_bas_errprintf(core_, "%04X", c),
                       zep_bas_errprintf(core_, "%04X", next));
                // Only the unpaired unit is consumed; the following one is examined on its own in
                // the next round.
                ++i;
                if (cb_->policy == -1) return -1;
                if (cb_->policy != -2) {
                    // Under a policy that neither fails nor replaces, the unit FFFF marks the
                    // place and the character check is skipped for it.
                    out.put(0xFFFF);
                    continue;
                }
                cp = cb_->replacement;
            }
        } else if (c == '&' && (which & bas_cf_charref)) {
            int values[BAS_CODELIST_MAX] = {};
            int count;
            size_t end;
            int r = reference(u, i, n, &end, values, &count);
            if (r) return r;
            if (count == 0) {
                out.put('&');
            } else {
                // The values are UTF-16 units already, a pair being two of them, so they are
                // appended singly. They do not pass through the character check below.
                for (int k = 0; k < count; ++k) out.put(static_cast<uint16_t>(values[k]));
            }
            i = end;
            continue;
        } else if (c == ESC && (which & bas_cf_skipescape)) {
            // Drops everything from this ESC through the next one, both included. Without a second
            // ESC the rest of the text is dropped: j ends at n, i becomes n + 1, and the loop
            // stops.
            size_t j = i + 1;
            while (j < n && u[j] != ESC) ++j;
            i = j + 1;
            continue;
        } else {
            cp = static_cast<int>(c);
            ++i;
        }
        if (which & bas_cf_charcheck) {
            int r = bas_replace_illegal_utf16(core_, cp, cb_);
            if (r == -1 && cb_->policy == -1) return -1;
            cp = r;
        }
        out.put_cp(cp);
    }
    size_t nb = out.bytes();
    // This frees the buffer u points into, so it has to wait until the loop is done.
    adopt(out.release(), nb);
    return 0;
}

// Bytes to UTF-16 through the input encoding, the code function or
// ISO 8859-1; references and the character check then run on the units.
int engine::byte_stage(bas_encvector *inev) {
    if (logon_) {
        if (flags_ & bas_cf_charref) logg("\t\t\tbyte character entity substitution\n");
        if (flags_ & bas_cf_charcheck) logg("\t\t\tCharacter check for opath\n");
    }
    const auto *b = reinterpret_cast<const uint8_t *>(cur_);
    // An input encoding takes precedence; the code function is consulted only when there is none
    // and its switch is on.
    const bool codefn = !inev && cb_->codefunc_switch && cb_->code_fn;
    // two units per byte at most: written straight, no per-unit checks
    const size_t n = len_;
    stage_buf out(*this, zep_bas_size_mul(core_, n, 4, TAG));
    auto *t = reinterpret_cast<uint16_t *>(out.data());
    for (size_t i = 0; i < n; ++i) {
        int v;
        if (inev) {
            v = inev->codes[b[i]];
        } else if (codefn) {
            v = cb_->code_fn(cb_->opaque, b[i], cb_);
        } else {
            *t++ = b[i];  // ISO 8859-1
            continue;
        }
        v = checked_value(v, b[i], inev);
        // Leaving early is enough: out frees the partial result, and the current text stays as it
        // was.
        if (v < 0) return BAS_E_CODE_UNICODE_VALUE;
        if (v < 0x10000) {
            *t++ = static_cast<uint16_t>(v);
        } else {
            *t++ = static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10));
            *t++ = static_cast<uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
        }
    }
    out.hand_over(static_cast<size_t>(reinterpret_cast<char *>(t) - out.data()));
    fmt_ = bas_tf_utf16;
    // Escape skipping and glyph ids are left out on purpose of this mask: they apply to text that
    // reached run's unit step as UTF-16, not to text that started as bytes.
    unsigned which = flags_ & (bas_cf_charref | bas_cf_charcheck);
    if (which) {
        bool saved = logon_;
        logon_ = false;  // logged above
        int r = unit_stage(which);
        // Restored before the result is looked at, so that logging continues correctly after a
        // failure too.
        logon_ = saved;
        return r;
    }
    return 0;
}

// The byte stage and the UTF-16 to UTF-8 conversion in one pass.
int engine::bytes_to_utf8(bas_encvector *inev) {
    logg("\t\t\tbytes -> utf8 conversion\n");
    const auto *b = reinterpret_cast<const uint8_t *>(cur_);
    const bool codefn = !inev && cb_->codefunc_switch && cb_->code_fn;
    const size_t n = len_;
    stage_buf out(*this, zep_bas_size_mul(core_, n, 4, TAG));
    auto *t = reinterpret_cast<uint8_t *>(out.data());
    for (size_t i = 0; i < n; ++i) {
        int v;
        if (inev) {
            v = inev->codes[b[i]];
            // Shortcut for ASCII results, which need neither a check nor encoding. 0 is excluded
            // because it may mean "unmapped" and has to go through checked_value.
            if (v > 0 && v < 0x80) {
                *t++ = static_cast<uint8_t>(v);
                continue;
            }
        } else if (codefn) {
            v = cb_->code_fn(cb_->opaque, b[i], cb_);
        } else {
            v = b[i];  // ISO 8859-1: every byte maps
        }
        // Skipped for ISO 8859-1, where the byte is the code point and a value of 0 can only come
        // from byte 0.
        if (inev || codefn) {
            v = checked_value(v, b[i], inev);
            if (v < 0) return BAS_E_CODE_UNICODE_VALUE;
        }
        auto c = static_cast<uint32_t>(v);
        // A table or code function can deliver a surrogate value, and UTF-8 has no form for one.
        if (is_surrogate(c)) {  // one unit of a pair alone: never ill-formed output
            if (cb_->policy != -2) return record(BAS_E_INVALID_UTF_STRING, "16");
            c = 0xFFFD;
        }
        t = put_utf8(t, c);
    }
    out.hand_over_cut(static_cast<size_t>(reinterpret_cast<char *>(t) - out.data()));
    fmt_ = bas_tf_utf8;
    return 0;
}

// Works on the UTF-8 bytes directly. The byte of '&' cannot occur inside a multi-byte sequence, so
// everything else can be copied byte by byte without decoding.
int engine::utf8_reference_stage() {
    logg("\t\t\tUTF-8 character entity substitution\n");
    const auto *s = reinterpret_cast<const uint8_t *>(cur_);
    size_t n = len_;
    size_t cap = n + 16;
    stage_buf out(*this, cap);
    char *d = out.data();  // follows the buffer when it grows
    size_t o = 0;
    // Must precede every write. o is an index and therefore survives a move of the buffer, while d
    // is fetched anew. The new capacity is at least o + k, since o is at most the old one.
    auto reserve = [&](size_t k) {
        if (o + k <= cap) return;
        cap = cap * 2 + k;
        out.resize(cap);
        d = out.data();
    };
    for (size_t i = 0; i < n;) {
        if (s[i] != '&') {
            reserve(1);
            d[o++] = static_cast<char>(s[i++]);
            continue;
        }
        size_t j;
        int values[BAS_CODELIST_MAX] = {};
        int r = 0;
        // Same rules as in reference, but the text is passed as UTF-8 with one byte per unit.
        if (reference_end(s, i, n, &j)) {
            r = zep_bas_charref2unicodelist(core_, cur_ + i, static_cast<int>(j - i + 1), 1,
                                            bas_tf_utf8, cb_, values, 0, verbose_);
            if (r < 0) return -1;
            if (r > BAS_CODELIST_MAX) r = BAS_CODELIST_MAX;
        } else if (cb_->policy == -1) {
            size_t k = n - i < 16 ? n - i : 16;
            return record(BAS_E_ILLEGAL_CHARACTER_REFERENCE_DELIMITER,
                          hidden_or(zep_bas_strprint(core_, cur_ + i, static_cast<int>(k), 16,
                                                     BAS_STRFORM_JAVA)));
        }
        // Covers both a closed reference without a value and an unclosed one that the policy
        // tolerates. Only the ampersand is consumed; the rest follows as plain text.
        if (r == 0) {
            reserve(1);
            d[o++] = '&';
            ++i;
            continue;
        }
        // three bytes per value cover a pair's four
        reserve(static_cast<size_t>(r) * 3);
        // Taken after the reservation, because that may have moved the buffer.
        auto *t = reinterpret_cast<uint8_t *>(d + o);
        for (int k = 0; k < r; ++k) {
            // The values are UTF-16 units here too, so a pair has to be joined before encoding.
            // D835 DD04 becomes U+1D504, four bytes in UTF-8 where six were reserved.
            uint32_t c = static_cast<uint16_t>(values[k]);
            if (is_high(c) && k + 1 < r && is_low(static_cast<uint16_t>(values[k + 1]))) {
                c = ((c - 0xD800) << 10) + (static_cast<uint16_t>(values[k + 1]) - 0xDC00) +
                    0x10000;
                ++k;
            }
            t = put_utf8(t, c);
        }
        o = static_cast<size_t>(reinterpret_cast<char *>(t) - d);
        i = j + 1;
    }
    out.hand_over(o);
    return 0;
}

// Ill-formed UTF-8 (error BAS_E_INVALID_UTF_8 recorded): code pages, then
// inflation.
int engine::utf8_fallback(const char *in, size_t n, int target, char *out, size_t cap,
                          size_t *outn) {
    // Without one of these flags the caller gets -1 and the error recorded before the call stands.
    const unsigned fallbacks = bas_cf_inflate | bas_cf_trycodepages | bas_cf_latin1;
    if (!(flags_ & fallbacks)) return -1;
    zep_bas_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
    *outn = 0;
    if (flags_ & (bas_cf_trycodepages | bas_cf_latin1)) {
        // Passed in as the room available in out and read back as the length written, hence the
        // limit to what an int can hold.
        int got = cap > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cap);
        bas_convert_illegal_utf8string(core_, in, static_cast<int>(n), out, &got, target, flags_);
        if (got > 0) {
            *outn = static_cast<size_t>(got);
            // The text has been recovered, so inflation is no longer wanted for it.
            flags_ &= ~static_cast<unsigned>(bas_cf_inflate);
            return 0;
        }
    }
    if (flags_ & bas_cf_inflate) {
        if (logon_)
            zep_bas_logg(core_, "\t\t\tWrong UTF-8 string will be inflated to UTF-%s\n",
                         target == bas_tf_utf32 ? "32" : "16");
        const auto *b = reinterpret_cast<const uint8_t *>(in);
        // Inflation widens each byte to one unit of the same value, which amounts to reading the
        // whole string as ISO 8859-1, valid UTF-8 sequences included. C3 A9 FF becomes 00C3 00A9
        // 00FF, 6 bytes in UTF-16 or 12 in UTF-32. The caller's buffer of four bytes per input
        // byte covers both.
        for (size_t i = 0; i < n; ++i) {
            if (target == bas_tf_utf32) {
                uint32_t v = b[i];
                std::memcpy(out + 4 * i, &v, 4);
            } else {
                uint16_t v = b[i];
                std::memcpy(out + 2 * i, &v, 2);
            }
        }
        *outn = n * (target == bas_tf_utf32 ? 4 : 2);
        return 0;
    }
    return -1;
}

// Converts the current text to target, which must be native UTF-16, UTF-32 or UTF-8 and differ
// from fmt_. cur_ and fmt_ change only at the very end, so on failure the old text is still
// consistent.
int engine::convert_forms(int target) {
    if (logon_)
        zep_bas_logg(core_, "\t\t\t%s -> %s conversion\n", format_word(fmt_), format_word(target));
    make_owned();  // aligned units
    // Four bytes per input byte is the worst case, reached when ASCII in UTF-8 becomes UTF-32. The
    // extra four leave room for a replacement character at the end.
    size_t cap = zep_bas_size_add(core_, zep_bas_size_mul(core_, len_, 4, TAG), 4, TAG);
    stage_buf buf(*this, cap);
    char *out = buf.data();
    int result = bas_utf_ok;
    size_t outn = 0;
    const bool replace = cb_->policy == -2;
    if (fmt_ == bas_tf_utf8) {
        const auto *src = reinterpret_cast<const uint8_t *>(cur_);
        const uint8_t *s = src;
        if (target == bas_tf_utf16) {
            auto *t = reinterpret_cast<uint16_t *>(out);
            result = bas_convertUTF8toUTF16(&s, src + len_, &t, t + cap / 2);
            outn = static_cast<size_t>(reinterpret_cast<char *>(t) - out);
        } else {
            auto *t = reinterpret_cast<uint32_t *>(out);
            result = bas_convertUTF8toUTF32(&s, src + len_, &t, t + cap / 4);
            outn = static_cast<size_t>(reinterpret_cast<char *>(t) - out);
        }
        if (result == bas_utf_target_exhausted) return record(BAS_E_OUT_MEMORY_UTF);
        if (result != bas_utf_ok) {
            // The converter leaves s at the sequence it rejected, which gives the position for the
            // message. The fallback then starts over from the beginning of both buffers and sets
            // outn anew.
            record_utf8(cur_, static_cast<size_t>(s - src), len_);
            int r = utf8_fallback(cur_, len_, target, out, cap, &outn);
            if (r) return r;
        }
    } else if (fmt_ == bas_tf_utf16) {
        const auto *u = reinterpret_cast<const uint16_t *>(cur_);
        size_t n = len_ / 2;
        // a high surrogate at the end would give an ill-formed result
        const bool dangling = n > 0 && is_high(u[n - 1]);
        // The unit is cut off before the conversion and, if the policy replaces, made up for by
        // U+FFFD afterwards.
        if (dangling) {
            if (!replace) return record(BAS_E_INVALID_UTF_STRING, "16");
            --n;
        }
        if (target == bas_tf_utf8) {
            const uint16_t *s = u;
            auto *t = reinterpret_cast<uint8_t *>(out);
            // Three bytes are held back for the encoded U+FFFD that may be appended below.
            result = bas_convertUTF16toUTF8(&s, u + n, &t, t + cap - 3);
            if (dangling && result == bas_utf_ok) {
                std::memcpy(t, "\xEF\xBF\xBD", 3);
                t += 3;
            }
            outn = static_cast<size_t>(reinterpret_cast<char *>(t) - out);
        } else {
            auto *t = reinterpret_cast<uint32_t *>(out);
            for (size_t i = 0; i < n && result == bas_utf_ok; ++i) {
                uint32_t c = u[i];
                if (is_high(c) && i + 1 < n) {
                    // An unpaired surrogate in the middle of the text fails whatever the policy
                    // is; replacement is offered for the last unit only.
                    if (!is_low(u[i + 1])) {
                        result = bas_utf_source_illegal;
                        break;
                    }
                    c = ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u) + 0x10000;
                    ++i;
                } else if (is_low(c)) {
                    result = bas_utf_source_illegal;
                    break;
                }
                *t++ = c;
            }
            if (dangling && result == bas_utf_ok) *t++ = 0xFFFD;
            outn = static_cast<size_t>(reinterpret_cast<char *>(t) - out);
        }
    } else {  // utf32 to utf16 or utf8
        const auto *u = reinterpret_cast<const uint32_t *>(cur_);
        size_t n = len_ / 4;
        auto *t = reinterpret_cast<uint8_t *>(out);
        for (size_t i = 0; i < n; ++i) {
            uint32_t c = u[i];
            // Surrogates are not valid UTF-32 values and fail under every policy, unlike values
            // that are too large.
            if (is_surrogate(c)) {
                result = bas_utf_source_illegal;
                break;
            }
            if (c > 0x10FFFF) {
                // never ill-formed output: U+FFFD where the policy replaces
                if (!replace) {
                    result = bas_utf_source_illegal;
                    break;
                }
                c = 0xFFFD;
            }
            if (target == bas_tf_utf16) {
                uint16_t w[2];
                int k = 1;
                if (c >= 0x10000) {
                    // For U+1F600 the offset is 0xF600: its upper part 0x3D gives D83D, its lower
                    // ten bits 0x200 give DE00.
                    w[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                    w[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                    k = 2;
                } else {
                    w[0] = static_cast<uint16_t>(c);
                }
                std::memcpy(t, w, static_cast<size_t>(k) * 2);
                // t points to bytes, so each unit advances it by two.
                t += k * 2;
            } else {
                t = put_utf8(t, c);
            }
        }
        outn = static_cast<size_t>(reinterpret_cast<char *>(t) - out);
    }
    // UTF-8 input is excluded because its failures were handled above; after a successful
    // fallback, result still holds the converter's error.
    if (fmt_ != bas_tf_utf8 && result != bas_utf_ok) {
        if (result == bas_utf_target_exhausted) return record(BAS_E_OUT_MEMORY_UTF);
        return record(BAS_E_INVALID_UTF_STRING, fmt_ == bas_tf_utf32 ? "32" : "16");
    }
    buf.hand_over_cut(outn);
    fmt_ = target;
    return 0;
}

// Runs only for text that arrived as UTF-8 and leaves as UTF-8. Ill-formed text is relabelled as
// bytes, repaired through the code page conversion, or rejected, depending on the flags.
int engine::validate_utf8() {
    const auto *s = reinterpret_cast<const uint8_t *>(cur_);
    bool ok;
    if (flags_ & bas_cf_password) {
        // A password is scanned with utf8_stop, so that the message can be limited to the
        // position.
        size_t stop = utf8_stop(s, len_);
        ok = stop == len_;
        if (!ok) {
            record_utf8(cur_, stop, len_);
            zep_bas_warning(core_, -1, nullptr, nullptr, nullptr, nullptr);
        }
    } else {
        ok = len_ == 0 ||
             zep_bas_islegal_utf8string_ext(core_, cur_, static_cast<int>(len_), nullptr, 1);
    }
    if (ok) return 0;
    // The bytes stay as they are and only the format changes. run has passed its byte step by now,
    // so the caller receives them as bytes even though UTF-8 was requested.
    if (flags_ & bas_cf_latin1) {
        make_owned();
        fmt_ = bas_tf_bytes;
        return 0;
    }
    if (!(flags_ & (bas_cf_trycodepages | bas_cf_inflate))) return -1;
    // Inflation without code pages is asked for by way of the Latin-1 flag, which the call below
    // receives with the others.
    if (!(flags_ & bas_cf_trycodepages)) flags_ |= bas_cf_latin1;
    // Three bytes hold any character up to U+FFFF, so this is enough for one such character per
    // input byte.
    size_t cap = zep_bas_size_add(core_, zep_bas_size_mul(core_, len_, 3, TAG), 4, TAG);
    stage_buf out(*this, cap);
    int got = cap > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cap);
    bas_convert_illegal_utf8string(core_, cur_, static_cast<int>(len_), out.data(), &got,
                                   bas_tf_utf8, flags_);
    if (got <= 0) return -1;
    out.hand_over(static_cast<size_t>(got));
    return 0;
}

// UTF-16 to bytes: returns 0 (reduced or not) or an error number.
int engine::reduce_utf16(int req, bas_encvector *outev) {
    logg("\t\t\ttry to reduce UTF-16 to bytes\n");
    size_t n = len_ / 2;
    size_t i0 = 0;
    // A byte order mark in either order is not text and has no byte code, so it is left out.
    if (len_ >= 2) {
        const auto *b = reinterpret_cast<const uint8_t *>(cur_);
        if ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)) i0 = 1;
    }
    // One byte per remaining unit; the early returns below discard it and keep the UTF-16 text
    // untouched.
    stage_buf out(*this, n - i0);
    size_t o = 0;
    for (size_t i = i0; i < n; ++i) {
        uint16_t u = ld16(cur_, i);
        int code = u;
        // Without an output encoding the unit value itself is the byte, so only units up to 255
        // fit. Unit 0 stays 0 without a lookup.
        if (outev && u != 0) code = zep_bas_get_encoding_bytecode(core_, outev, u);
        if (code < 0 || code > 255) {
            // If bytes were merely tried and not requested, one unit that does not fit ends the
            // attempt. Giving up is a success here: the text goes on as UTF-16.
            if (req != bas_tf_bytes) return 0;  // try8bit alone: stays UTF-16
            if (cb_->policy == -1) {
                const char *name = outev && outev->name ? outev->name : "builtin";
                return record(
                    BAS_E_UNICODE_U_DEFINED,
                    (flags_ & bas_cf_password) ? "????" : zep_bas_errprintf(core_, "%04X", u),
                    name);
            }
            // Policy -2 puts in the replacement, any other policy that got this far a zero byte.
            code = cb_->policy == -2 ? cb_->replacement : 0;
            if (code < 0 || code > 255) return 0;  // the replacement does not fit either
        }
        out.data()[o++] = static_cast<char>(code);
    }
    out.hand_over(o);
    fmt_ = bas_tf_bytes;
    return 0;
}

void engine::finish_utf8() {
    const auto *b = reinterpret_cast<const uint8_t *>(cur_);
    bool mark = len_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
    size_t skip = mark ? 3 : 0;
    bool seven = false;
    if (flags_ & bas_cf_try7bit) {
        // An empty text, or one with nothing but a mark, counts as 7-bit, because the loop finds
        // nothing against it.
        seven = true;
        for (size_t i = skip; i < len_ && seven; ++i) seven = b[i] < 0x80;
    }
    if (seven) {
        logg("\t\t\ttry to reduce UTF-8 to 7-bit\n");
        // Pure ASCII is returned as bytes, where a mark would be three foreign characters, so the
        // mark is suppressed even if it was requested.
        flags_ = (flags_ & ~static_cast<unsigned>(bas_cf_withbom)) | bas_cf_nobom;
        fmt_ = bas_tf_bytes;
    } else {
        // The automatic mode keeps a mark that the input had and does not add one where there was
        // none.
        if ((flags_ & bas_cf_autobom) && mark)
            flags_ = (flags_ | bas_cf_withbom) & ~static_cast<unsigned>(bas_cf_nobom);
        if (flags_ & bas_cf_withbom) flags_ &= ~static_cast<unsigned>(bas_cf_nobom);
    }
    const bool with = flags_ & bas_cf_withbom, without = flags_ & bas_cf_nobom;
    // Nothing to change and the buffer is already the engine's. If own_ is null, the code below
    // runs even so, because it also makes the copy that take hands out.
    if (own_ && !with && !without) return;
    // A requested mark is written, an existing one stays unless suppressed. An old mark is cut off
    // with skip and written anew, so there are never two: 8 bytes with a mark and nobom give a
    // body of 5 and no mark.
    bool keep = with || (mark && !without);
    size_t body = len_ - skip;
    char *out = alloc(body + (keep ? 3 : 0));
    size_t o = 0;
    if (keep) {
        std::memcpy(out, "\xEF\xBB\xBF", 3);
        o = 3;
    }
    if (body) std::memcpy(out + o, cur_ + skip, body);
    adopt(out, o + body);
}

void engine::finish_utf16(int req) {
    const auto *b = reinterpret_cast<const uint8_t *>(cur_);
    bool mark = len_ >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
    if ((flags_ & bas_cf_autobom) && mark)
        flags_ = (flags_ | bas_cf_withbom) & ~static_cast<unsigned>(bas_cf_nobom);
    if (flags_ & bas_cf_withbom) flags_ &= ~static_cast<unsigned>(bas_cf_nobom);
    const bool with = flags_ & bas_cf_withbom, without = flags_ & bas_cf_nobom;
    // A request for a fixed byte order cannot take this shortcut, since native units may still
    // need swapping and relabelling.
    if (own_ && req != bas_tf_utf16be && req != bas_tf_utf16le && !with && !without) return;
    bool keep = with || (mark && !without);
    int outfmt = fmt_;
    bool swap = false;
    // Native units turn into the requested order here, at the very end, so that the earlier stages
    // could work on native ones. On a little-endian machine 41 00 becomes 00 41 for UTF-16BE.
    if (fmt_ == bas_tf_utf16 && req == bas_tf_utf16be) {
        outfmt = bas_tf_utf16be;
        swap = LITTLE;
    } else if (fmt_ == bas_tf_utf16 && req == bas_tf_utf16le) {
        outfmt = bas_tf_utf16le;
        swap = !LITTLE;
    }
    size_t skip = mark ? 2 : 0;
    // Rounded down to whole units, because the swap loop reads bytes in pairs.
    size_t body = (len_ - skip) & ~static_cast<size_t>(1);
    char *out = alloc(body + (keep ? 2 : 0));
    size_t o = 0;
    if (keep) {
        // The mark is written in the order of the output. For native text the value FEFF is copied
        // from memory, which yields the machine's own order.
        if (outfmt == bas_tf_utf16be) {
            std::memcpy(out, "\xFE\xFF", 2);
        } else if (outfmt == bas_tf_utf16le) {
            std::memcpy(out, "\xFF\xFE", 2);
        } else {
            uint16_t m = 0xFEFF;
            std::memcpy(out, &m, 2);
        }
        o = 2;
    }
    const char *src = cur_ + skip;
    if (swap) {
        for (size_t i = 0; i < body; i += 2) {
            out[o + i] = src[i + 1];
            out[o + i + 1] = src[i];
        }
    } else if (body) {
        std::memcpy(out + o, src, body);
    }
    adopt(out, o + body);
    fmt_ = outfmt;
}

// The order of the steps matters: format detection needs the bytes as they came, references and
// checks need native units, and the byte order mark and final byte order come last so that no
// stage has to deal with them. On a nonzero return the engine must not be asked for a result.
int engine::run(bas_textformat informat, int codepage, bas_encvector *inev, const char *input,
                size_t inlen, int req, bas_encvector *outev) {
    // 1. logging
    if (logon_) {
        const char *label = (flags_ & bas_cf_text)        ? "text "
                            : (flags_ & bas_cf_hypertext) ? "hypertext "
                            : (flags_ & bas_cf_name)      ? "name "
                                                          : "";
        char title[64];
        zep_bas_snprintf(core_, title, sizeof title, "converting %sstring", label);
        bas_logg_string(core_, flags_, title, informat, input, static_cast<int>(inlen));
        const char *f = format_word(informat);
        const char *of = format_word(req);
        zep_bas_logg(core_, "\t\t\tparameter: format=%s, encoding=%s, codepage=%d%s%s", f ? f : "",
                     inev && inev->name ? inev->name : "none", codepage,
                     (flags_ & bas_cf_escapesequ) ? ", escapesequ" : "",
                     (flags_ & bas_cf_charref) ? ", charref" : "");
        zep_bas_logg(core_, ", outformat=%s, outencoding=%s%s%s%s%s%s\n", of ? of : "",
                     outev && outev->name ? outev->name : "none",
                     (flags_ & bas_cf_try7bit) ? ", try7bit" : "",
                     (flags_ & bas_cf_try8bit) ? ", try8bit" : "",
                     (flags_ & bas_cf_withbom) ? ", withbom" : "",
                     (flags_ & bas_cf_nobom) ? ", nobom" : "",
                     (flags_ & bas_cf_autobom) ? ", autobom" : "");
    }

    // 2. input buffer (a copy also when the units would be misaligned)
    cur_ = input;
    len_ = inlen;
    // An empty input still gets a buffer of its own, holding just the terminating zeros, so the
    // caller receives a non-null result of length 0.
    if (inlen == 0) {
        adopt(alloc(0), 0);
    } else if ((flags_ & (bas_cf_newbuf | bas_cf_tmpmem | bas_cf_escapesequ)) ||
               (reinterpret_cast<uintptr_t>(input) & 3) != 0) {
        make_owned();
    }

    // 3. input format
    int f = informat;
    if (f == bas_tf_auto || f == bas_tf_bytes) {
        // A code page turns the bytes into UTF-16 at once. The tmpmem flag is passed along so that
        // the result comes from the memory adopt will later release it to.
        if (codepage > 0 && len_ > 0) {
            char *res = nullptr;
            int rl = 0;
            int cp = codepage;
            int ok =
                zep_bas_convert_byte_string(core_, nullptr, &cp, cb_, cur_, static_cast<int>(len_),
                                            &res, &rl, static_cast<int>(flags_ & bas_cf_tmpmem));
            if (!ok) {
                // a failure is a failure: its number, never success
                int e = zep_bas_get_errnum(core_);
                return e > 0 ? e : -1;
            }
            adopt(res, static_cast<size_t>(rl));
            f = bas_tf_utf16;
        } else if (len_ == 0) {
            f = bas_tf_bytes;
        }
    }
    if (f == bas_tf_auto2 || f == bas_tf_bytes2) {
        logg("\t\t\ttry to pick low bytes\n");
        // Without an encoding or a code function there is nothing that would interpret single
        // bytes, so the units are taken as UTF-16 directly.
        if (f == bas_tf_auto2 && !inev && !cb_->codefunc_switch) {
            f = bas_tf_utf16;
        } else {
            if (len_ & 1) return record(BAS_E_INVALID_UTF_16_STRING);
            size_t n = len_ / 2;
            bool low = true;
            // The text counts as bytes in 16-bit form only if every unit is below 256. 41 00 42 00
            // on a little-endian machine becomes the two bytes "AB"; a single larger unit makes
            // the whole text UTF-16.
            for (size_t i = 0; i < n && low; ++i) low = ld16(cur_, i) < 256;
            if (low) {
                char *p = alloc(n);
                for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(ld16(cur_, i));
                adopt(p, n);
                // The automatic variant goes on to the detection below, where the picked bytes may
                // still turn out to begin with a byte order mark.
                f = f == bas_tf_bytes2 ? bas_tf_bytes : bas_tf_auto;
            } else {
                f = bas_tf_utf16;
            }
        }
    }
    // Taken only now because the steps above may have replaced the buffer.
    const auto *b = reinterpret_cast<const uint8_t *>(cur_);
    if (f == bas_tf_utf16 && len_ >= 2) {
        // A mark in the text overrides the assumption of native order.
        if (b[0] == 0xFE && b[1] == 0xFF) f = bas_tf_utf16be;
        if (b[0] == 0xFF && b[1] == 0xFE) f = bas_tf_utf16le;
    }
    if (f == bas_tf_auto) {
        // Escapes are resolved as bytes before the marks are tested, because a mark may itself be
        // written with escapes.
        if ((flags_ & bas_cf_escapesequ) && len_ > 0) {
            int r = substitute_backslashes(bas_tf_bytes);
            if (r) return r;
            b = reinterpret_cast<const uint8_t *>(cur_);
        }
        // Marks decide first. Without one, the text is bytes if something can interpret them, and
        // UTF-16 otherwise.
        if (len_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
            f = bas_tf_utf8;
        else if (len_ >= 2 && b[0] == 0xFE && b[1] == 0xFF)
            f = bas_tf_utf16be;
        else if (len_ >= 2 && b[0] == 0xFF && b[1] == 0xFE)
            f = bas_tf_utf16le;
        else
            f = (inev || cb_->codefunc_switch) ? bas_tf_bytes : bas_tf_utf16;
    }
    fmt_ = f;
    if (logon_) zep_bas_logg(core_, "\t\t\tdetected format: %s\n", format_word(f));

    // 4. byte order and sizes
    if (f == bas_tf_utf16be || f == bas_tf_utf16le) {
        // The stages behind these flags read native units, so any of them forces the conversion
        // even when input and output order agree. Without them such text passes through with its
        // bytes in place.
        const unsigned needs_native =
            bas_cf_try8bit | bas_cf_charref | bas_cf_glyphids | bas_cf_charcheck;
        if (req != f || (flags_ & needs_native)) {
            if ((f == bas_tf_utf16be) == LITTLE) {
                make_owned();
                for (size_t i = 0; i + 1 < len_; i += 2) {
                    char t = own_[i];
                    own_[i] = own_[i + 1];
                    own_[i + 1] = t;
                }
            }
            fmt_ = bas_tf_utf16;
        }
    }
    if (fmt_ == bas_tf_utf16 && (len_ & 1)) {
        // An odd length is tolerated when the last byte is zero: 41 00 42 00 00 is taken as two
        // units. Any other last byte is an error.
        if (cur_[len_ - 1] != 0) return record(BAS_E_INVALID_UTF_16_STRING);
        --len_;
    }
    if (fmt_ == bas_tf_utf32 && len_ > 0) {
        if (len_ % 4) return record(BAS_E_INVALID_UTF_32_STRING);
        // FEFF read in the wrong order appears as FFFE0000, so all values are swapped, the mark
        // included: 41000000 becomes 00000041.
        if (ld32(cur_, 0) == 0xFFFE0000u) {  // a mark in the other order
            make_owned();
            for (size_t i = 0; i < len_; i += 4) {
                uint32_t v = ld32(own_, i / 4);
                v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
                std::memcpy(own_ + i, &v, 4);
            }
        }
    }

    // 5. backslash escapes
    if ((flags_ & bas_cf_escapesequ) && len_ > 0) {
        // Skipped if the detection above already substituted, as the flag is cleared then.
        int r = substitute_backslashes(fmt_);
        if (r) return r;
    }

    // 6. UTF-16 units
    const unsigned unitflags =
        bas_cf_charref | bas_cf_skipescape | bas_cf_glyphids | bas_cf_charcheck;
    if (fmt_ == bas_tf_utf16 && (flags_ & unitflags)) {
        int r = unit_stage(flags_ & unitflags);
        if (r) return r;
    }

    // 7. bytes to UTF-16
    bool converted = false;
    // Bytes stay bytes only if nothing has to be looked at and both encodings are the same object,
    // or both absent. Otherwise they go through Unicode, even towards another byte encoding.
    if (fmt_ == bas_tf_bytes &&
        !(req == bas_tf_bytes && !(flags_ & (bas_cf_charref | bas_cf_charcheck)) &&
          outev == inev)) {
        // straight to UTF-8 when no unit stage needs the UTF-16 form
        const bool direct =
            req == bas_tf_utf8 && !(flags_ & (bas_cf_charref | bas_cf_charcheck | bas_cf_try8bit));
        // The direct way saves a second pass. try8bit rules it out because reduce_utf16 needs the
        // UTF-16 form.
        int r = direct ? bytes_to_utf8(inev) : byte_stage(inev);
        if (r) return r;
        // Keeps step 9 from validating UTF-8 that was just produced here.
        if (direct) converted = true;
    }

    // 8. references in UTF-8
    if (fmt_ == bas_tf_utf8 && (flags_ & bas_cf_charref)) {
        int r = utf8_reference_stage();
        if (r) return r;
    }

    // 9. between the Unicode forms
    int target = req;
    // Bytes are reached by way of UTF-16, the only form reduce_utf16 reads. A fixed byte order is
    // likewise reached by way of native units, which finish_utf16 then swaps.
    if (req == bas_tf_bytes)
        target = fmt_ == bas_tf_utf8 ? bas_tf_utf16 : fmt_;
    else if (req == bas_tf_utf16be || req == bas_tf_utf16le)
        target = fmt_ == req ? fmt_ : bas_tf_utf16;
    const bool unicode = fmt_ == bas_tf_utf8 || fmt_ == bas_tf_utf16 || fmt_ == bas_tf_utf32;
    if (converted) {
        // done in the byte stage
    } else if (unicode && fmt_ != target &&
               (target == bas_tf_utf8 || target == bas_tf_utf16 || target == bas_tf_utf32)) {
        int r = convert_forms(target);
        if (r) return r;
    } else if (fmt_ == bas_tf_utf8) {
        // 10. UTF-8 that stays UTF-8
        int r = validate_utf8();
        if (r) return r;
    }

    // 11. finishing
    if (fmt_ == bas_tf_utf16 && (req == bas_tf_bytes || (flags_ & bas_cf_try8bit))) {
        // May leave the text as UTF-16 and still return 0, so the format is tested again below.
        int r = reduce_utf16(req, outev);
        if (r) return r;
    }
    // Each branch leaves own_ set, even if no stage has touched the input. take depends on that,
    // since it returns own_ and not cur_.
    if (fmt_ == bas_tf_utf8)
        finish_utf8();
    else if (fmt_ == bas_tf_utf16 || fmt_ == bas_tf_utf16be || fmt_ == bas_tf_utf16le)
        finish_utf16(req);
    else
        make_owned();

    // 12. output
    if (logon_) {
        zep_bas_logg(core_, "\t\t\toutput format: %s\n", format_word(fmt_));
        // For content strings only the format is logged here, not the converted text.
        if (!(flags_ & bas_cf_text)) {
            const char *label = (flags_ & bas_cf_hypertext) ? "hypertext "
                                : (flags_ & bas_cf_name)    ? "name "
                                                            : "";
            char title[64];
            zep_bas_snprintf(core_, title, sizeof title, "converted %sstring", label);
            bas_logg_string(core_, flags_, title, fmt_, cur_, static_cast<int>(len_));
        }
    }
    return 0;
}

}  // namespace

// Public entry: checks the arguments, runs one engine and hands over its result. *outformat is
// read as the requested format and on success overwritten with the one obtained, which can differ,
// for example bytes for ASCII text with try7bit. On failure *output is null, *outlen is 0 and
// *outformat is unchanged. The result comes from temporary memory if the tmpmem flag is set, from
// the core's memory otherwise.
int zep_bas_convert_string(bas_core *core, bas_textformat informat, int codepage,
                           bas_encvector *inencoding, bas_char_callback *cb, const char *input,
                           int inlen, bas_textformat *outformat, bas_encvector *outencoding,
                           char **output, int *outlen, unsigned flags, int verbose) {
    *output = nullptr;
    if (outlen) *outlen = 0;
    // A negative length, or a null input with a positive one, is treated as an empty string and
    // not as an error.
    if (inlen < 0 || (!input && inlen > 0)) inlen = 0;
    int req = *outformat;
    // The two-byte form of bytes exists for input only; as a request it means plain bytes.
    if (req == bas_tf_bytes2) req = bas_tf_bytes;
    int rc;
    int fmt = bas_tf_undefined;
    int n = 0;
    char *result = nullptr;
    {
        // The block ends the engine's life before the error handling below, so nothing is left
        // allocated when the exception is rethrown.
        engine e(core, flags, cb, verbose);
        rc = e.run(informat, codepage, inencoding, input, static_cast<size_t>(inlen), req,
                   outencoding);
        if (rc == 0) result = e.take(&fmt, &n);
    }  // intermediate buffers go here, also on an exception
    if (rc != 0) {
        // A verbose caller gets the failure as an exception, any other caller as the return value
        // with the output left empty.
        if (verbose) zep_bas_rethrow(core);
        return rc;
    }
    *output = result;
    *outformat = static_cast<bas_textformat>(fmt);
    if (outlen) *outlen = n;
    return 0;
}
