// Conversion front-ends: the engine's arguments fixed for the recurring jobs.
#include "core/bas_convfront.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_convert.h"
#include "core/bas_core.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_printf.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "core/bas_utf.h"
#include "core/bas_util.h"

// Turns names, PDF text strings and API text between byte encodings, code pages and the UTF forms
// by calling the shared engine zep_bas_convert_string with arguments fixed for the job. Most entry
// points first settle the input format from a byte order mark, a flag or an encoding name, then
// run the engine and hand back its buffer. The UTF pairs go through utf_front. Results meant for
// API callers are copied into the core's string ring by to_ring, and core->last_textformat records
// the format they ended up in.
const bas_keyword bas_errpol_keylist[] = {{"return", 0}, {"exception", 1}, {nullptr, 0}};
// The values are engine flag bits, not an enumeration: zep_bas_convert_to_unicode ORs the chosen
// one straight into its conversion flags. A new entry must therefore be a valid combination of
// bas_cf bits.
const bas_keyword bas_bom_keylist[] = {{"none", bas_cf_nobom},
                                       {"keep", bas_cf_autobom},
                                       {"add", bas_cf_withbom},
                                       {"optimize", bas_cf_withbom | bas_cf_try7bit},
                                       {nullptr, 0}};
// Tried from front to back, and the first match wins. The order matters: a single-byte set such as
// iso8859-1 accepts almost any input, so placed earlier it would hide the entries after it.
const char *const bas_codepages[] = {"cp932",  "cp936",     "cp950", "cp949",
                                     "pdfdoc", "iso8859-1", nullptr};

// Returned by zep_bas_convert_to_unicode when it fails without raising. Four aligned zero bytes
// read as an empty string in units of one, two or four bytes. This is static storage, so it must
// never be freed.
alignas(4) const char zep_bas_no_units[4] = {0, 0, 0, 0};

namespace {

// Core memory that goes when the holder does (also while an error unwinds).
class core_mem {
public:
    // tmp picks the function that frees p later, so it must agree with how p is allocated. For
    // engine results that means the bas_cf_tmpmem bit passed to the engine.
    core_mem(bas_core *core, bool tmp) : core_(core), tmp_(tmp) {}
    ~core_mem() { reset(); }
    // Two holders of the same pointer would free it twice, so copying is ruled out.
    core_mem(const core_mem &) = delete;
    core_mem &operator=(const core_mem &) = delete;
    // Public so that &holder.p can be passed as the engine's result argument; whatever is stored
    // there belongs to the holder.
    char *p = nullptr;
    void reset() {
        if (!p) return;
        if (tmp_)
            zep_bas_free_tmp(core_, p);
        else
            zep_bas_free(core_, p);
        // Cleared so that the destructor after an explicit reset finds nothing left to free.
        p = nullptr;
    }
    // Gives up ownership: the destructor then does nothing and the caller has to free the pointer
    // or pass it on.
    char *release() {
        char *r = p;
        p = nullptr;
        return r;
    }

private:
    bas_core *core_;
    bool tmp_;
};

// Also the width of the terminator that follows a result. Formats other than UTF-32 and the UTF-16
// variants count as single bytes, UTF-8 included.
int unit_size(int format) {
    if (format == bas_tf_utf32) return 4;
    if (format == bas_tf_utf16 || format == bas_tf_utf16be || format == bas_tf_utf16le) return 2;
    return 1;
}

// n bytes of result plus one terminating unit into the core's ring.
const char *to_ring(bas_core *core, char *result, size_t n) {
    // Takes ownership of result and frees it with zep_bas_free on the way out, even if writing to
    // the ring raises. Temporary memory must therefore not be passed in.
    core_mem m(core, false);
    m.p = result;
    bas_bs *s = zep_bas_bsrb_next(core->ringbuf);
    zep_bas_bs_rewrite2(s, n + 1, 1.0f);
    zep_bas_bs_write(s, result, n);
    return zep_bas_bs_get_cptr(s);
}

// The UTF front-ends: engine verbose, result recorded as the last format.
char *utf_front(bas_core *core, const char *text, int length, bas_textformat in, bas_textformat out,
                unsigned flags, int *outlen, const char *param) {
    // Cleared before the null check, so the caller sees a length of 0 even when the call raises.
    if (outlen) *outlen = 0;
    if (!text) zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, param);
    char *res = nullptr;
    int n = 0;
    bas_textformat f = out;
    // f goes in as the wanted format and is read back afterwards, because the engine may settle on
    // another one. The ring flag is masked out since the copy into the ring is made below.
    zep_bas_convert_string(core, in, 0, nullptr, nullptr, text, length, &f, nullptr, &res, &n,
                           flags & ~static_cast<unsigned>(bas_cf_ringstring), 1);
    core->last_textformat = f;
    if (outlen) *outlen = n;
    if (flags & bas_cf_ringstring) {
        if (flags & bas_cf_tmpmem) {  // the ring takes core memory
            // to_ring frees its argument as ordinary core memory, so a temporary result is moved
            // over first. The four extra bytes cover the terminator of the widest unit, UTF-32.
            char *copy = static_cast<char *>(
                zep_bas_malloc_impl(core, static_cast<size_t>(n) + 4, "utf_front"));
            std::memcpy(copy, res, static_cast<size_t>(n) + 4);
            zep_bas_free_tmp(core, res);
            res = copy;
        }
        // The terminator is copied along with the text: a UTF-16 result of 6 bytes puts 6 + 2 = 8
        // bytes into the ring, while outlen still says 6. The ring owns the string, so the caller
        // must not free it.
        return const_cast<char *>(
            to_ring(core, res, static_cast<size_t>(n) + static_cast<size_t>(unit_size(f))));
    }
    return res;
}

// Counts bytes up to the first zero, with null counting as empty. Longer text is capped at the
// largest int instead of wrapping to a negative length.
int utf8_length(const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Code-page retry

void bas_convert_illegal_utf8string(bas_core *core, const char *bytes, int length, char *out,
                                    int *outlen, int format, unsigned flags) {
    // outlen works both ways: on entry it holds the room in out, on return the bytes written. It
    // stays 0 if no code page fits, which is how the caller learns of failure.
    const int cap = *outlen;
    *outlen = 0;
    if (length <= 0) return;
    // Silences the log lines and warnings of this function, so nothing about a password's
    // conversion is reported from here.
    const bool quiet = (flags & bas_cf_password) != 0;
    if (!quiet)
        zep_bas_logg_cond(core, 3, bas_lc_convert,
                          "\t\t\tIllegal UTF-8 string will be tried to convert to UTF-16\n");
    const bool tmp = (flags & bas_cf_tmpmem) != 0;
    static const char *const latin1_only[] = {"iso8859-1", nullptr};
    // With bas_cf_latin1 just one candidate is tried, so there is no guessing between code pages.
    const char *const *list = (flags & bas_cf_latin1) ? latin1_only : bas_codepages;
    for (; *list; ++list) {
        bas_char_callback cb;
        zep_bas_init_char_callback(&cb);
        // This is the policy that zep_bas_convert_to_unicode pairs with raising errors; -2 is its
        // counterpart for carrying on with a replacement character. Here a byte that does not fit
        // should rule out the code page.
        cb.policy = -1;
        // Declared inside the loop so that the buffer of a failed attempt is freed before the next
        // code page is tried.
        core_mem u16(core, tmp);
        int ul = 0;
        int cp = 0;
        int ok = zep_bas_convert_byte_string(core, *list, &cp, &cb, bytes, length, &u16.p, &ul,
                                             static_cast<int>(flags & bas_cf_tmpmem));
        if (ok) {
            core_mem res(core, tmp);
            int rl = 0;
            bas_textformat f = static_cast<bas_textformat>(format);
            // the password flag goes along: no log line, no message shows the bytes
            unsigned keep = flags & (bas_cf_tmpmem | bas_cf_password);
            // The second step goes from UTF-16 to the wanted format. A result longer than the room
            // in out counts as a miss: with room for 4 bytes and a result of 6, nothing is copied
            // and the loop moves on to the next code page.
            if (zep_bas_convert_string(core, bas_tf_utf16, 0, nullptr, nullptr, u16.p, ul, &f,
                                       nullptr, &res.p, &rl, keep | bas_cf_newbuf, 0) == 0 &&
                rl <= cap) {
                if (rl) std::memcpy(out, res.p, static_cast<size_t>(rl));
                *outlen = rl;
                if (!quiet)
                    zep_bas_logg_cond(core, 3, bas_lc_convert, "\t\t\tCodepage %s matches\n",
                                      *list);
                return;
            }
        }
        if (!quiet) zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Names

char *zep_bas_convert_name_ext(bas_core *core, const char *name, int length, int encoding,
                               int codepage, unsigned flags) {
    // A length above 0 means the name is UTF-16 and encoding is ignored. A length of 0 means a
    // terminated string whose form follows from its mark, the flags and encoding.
    if (!name) return nullptr;
    bas_textformat in = bas_tf_utf16;
    bas_encvector *ev = nullptr;
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = -2;
    cb.replacement = '?';
    const char *encname = "unicode";
    if (length == 0) {
        const auto *b = reinterpret_cast<const uint8_t *>(name);
        // The tests stop at the first mismatch, so a name of one or two bytes is not read past its
        // terminator.
        bool mark = b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
        if ((flags & bas_cf_utf8bytes) || mark) {
            if (!(flags & bas_cf_nocheck) &&
                !zep_bas_islegal_utf8string_ext(core, name, 0, nullptr, 1))
                zep_bas_rethrow(core);
            // Without bas_cf_withbom the three mark bytes are skipped, so EF BB BF 61 comes back
            // as 61. This path copies the UTF-8 as it is and never reaches the engine or the file
            // name checks below.
            const char *body = mark && !(flags & bas_cf_withbom) ? name + 3 : name;
            return zep_bas_strdup(core, body, "zep_bas_convert_name_ext");
        }
        if (encoding == bas_enc_unicode) {
            // The cap is even as well as within int, so a clamped length cannot split a two-byte
            // unit.
            length = static_cast<int>(std::min<size_t>(zep_bas_wstrlen(name), 0x7FFFFFFE));
        } else {
            in = bas_tf_bytes;
            // A negative encoding asks for the host's language encoding, and the lookup also
            // replaces the caller's codepage.
            if (encoding < 0) {
                codepage = 0;
                encoding = zep_bas_find_lang_encoding(core, &codepage);
            }
            if (encoding == bas_enc_unicode && codepage <= 0) {
                in = bas_tf_utf8;  // a UTF-8 host: byte names are UTF-8
            } else if (codepage > 0) {
                // encname serves just the error message for file names; the conversion itself is
                // steered by codepage.
                encname = zep_bas_get_user_encoding(core, encoding, codepage);
            } else {
                // No code page applies here, so the bytes are mapped through the vector of a
                // single-byte encoding.
                ev = zep_bas_get_encoding_vector(core, encoding);
                encname = ev && ev->name ? ev->name : "builtin";
                if (!ev) in = bas_tf_bytes;
            }
            length = utf8_length(name);
        }
    } else {
        codepage = 0;
    }
    // Escape sequences and character references are switched on by the core's settings on top of
    // the caller's flags. The ring flag is dropped below because the result is handed to the
    // caller as a buffer of its own.
    unsigned f = flags | bas_cf_try7bit | bas_cf_name;
    if (core->charref) f |= bas_cf_charref;
    if (core->escapesequ) f |= bas_cf_escapesequ;
    f &= ~static_cast<unsigned>(bas_cf_ringstring);
    bas_textformat of = bas_tf_utf8;
    char *res = nullptr;
    int n = 0;
    zep_bas_convert_string(core, in, in == bas_tf_bytes ? codepage : 0, ev, &cb, name, length, &of,
                           nullptr, &res, &n, f, 1);
    if (flags & bas_cf_filename) {
        const bool tmp = (f & bas_cf_tmpmem) != 0;
        // Holds the result while the checks may raise, so an error does not leak it. Once they
        // pass, release() keeps the buffer alive for the return.
        core_mem m(core, tmp);
        m.p = res;
        // cb.counter is filled in during the conversion, so this test has to come after it.
        // bas_cf_nocheck skips this check but not the length limit below.
        if (!(flags & bas_cf_nocheck) && cb.counter > 0)
            zep_bas_raise(core, BAS_E_FILE_NAME_CONTAINS,
                          zep_bas_strprint(core, name, length, 256, BAS_STRFORM_READABLE), encname);
        // The limit applies to the converted UTF-8 bytes, not to the input: 1024 bytes pass, 1025
        // raise.
        if (n > 1024)
            zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME,
                          zep_bas_strprint(core, res, n, 256, BAS_STRFORM_READABLE));
        m.release();
    }
    return res;
}

char *zep_bas_convert_name(bas_core *core, const char *name, int length, unsigned flags) {
    return zep_bas_convert_name_ext(core, name, length, bas_enc_invalid, 0, flags);
}

char *zep_bas_convert_name_param(bas_core *core, const char *name, int length, unsigned flags) {
    if (length < 0 || length > 32767) zep_bas_raise(core, BAS_E_STRLEN_BAD, length, 32767);
    // Null and empty names come back as the caller's own pointer, so the result is not necessarily
    // a new buffer.
    if (!name || (length == 0 && !*name)) return const_cast<char *>(name);
    unsigned f = flags | bas_cf_tmpmem | bas_cf_nobom;
    // Applies to terminated names alone; a name with an explicit length is taken as UTF-16 by
    // zep_bas_convert_name_ext.
    if (core->unicaplang8 && length == 0) f |= bas_cf_utf8bytes;
    return zep_bas_convert_name(core, name, length, f);
}

// ---------------------------------------------------------------------------
// PDF text strings

char *zep_bas_convert_pdfstring(bas_core *core, const char *text, int *outlen) {
    if (outlen) *outlen = 0;
    if (!text) return nullptr;
    // A plain strlen would not do: UTF-16BE text has a zero byte in front of every Latin letter.
    size_t len = zep_bas_strlen(text);
    const auto *b = reinterpret_cast<const uint8_t *>(text);
    if (len >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        // Text already marked as UTF-16BE is copied unchanged, mark included, with a two-byte
        // terminator. FE FF 00 41 gives len 4 and an allocation of 6.
        char *copy =
            static_cast<char *>(zep_bas_malloc_impl(core, len + 2, "zep_bas_convert_pdfstring"));
        std::memcpy(copy, text, len);
        copy[len] = copy[len + 1] = 0;
        if (outlen) *outlen = static_cast<int>(len);
        return copy;
    }
    bas_textformat in = bas_tf_utf8;
    bas_encvector *inev = nullptr;
    int cp = 0;
    // Without a UTF-8 mark the text is taken as bytes in the host's encoding. A code page takes
    // precedence, and an encoding vector is fetched just when there is none.
    if (!(len >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)) {
        in = bas_tf_bytes;
        int code = zep_bas_find_lang_encoding(core, &cp);
        if (!cp) inev = zep_bas_get_encoding_vector(core, code);
    }
    bas_encvector *pdfdoc = zep_bas_get_encoding_vector(core, bas_enc_pdfdoc);
    bas_textformat of = bas_tf_utf16be;
    char *res = nullptr;
    int n = 0;
    zep_bas_convert_string(core, in, cp, inev, nullptr, text, static_cast<int>(len), &of, pdfdoc,
                           &res, &n, bas_cf_hypertext | bas_cf_try8bit | bas_cf_withbom, 1);
    if (outlen) *outlen = n;
    return res;
}

char *zep_bas_get_pdfstring(bas_core *core, const char *bytes, int length, int format,
                            unsigned flags, int *outlen) {
    if (outlen) *outlen = 0;
    // With the length forced to 0, none of the mark tests below reads a byte.
    if (length < 0) length = 0;
    const auto *b = reinterpret_cast<const uint8_t *>(bytes);
    const bool be = length >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    const bool le = length >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    bas_textformat in;
    bas_encvector *ev = nullptr;
    // Three ways to read the input. With bas_cf_bomonly, unmarked text is UTF-8, so a UTF-8 mark
    // needs no test. With bas_cf_utf8bytes, marks are not consulted at all. Otherwise a mark
    // decides, and unmarked bytes are PDFDocEncoding: FE FF 00 41 is read as UTF-16BE, a lone 41
    // through the pdfdoc vector.
    if (flags & bas_cf_bomonly)
        in = be ? bas_tf_utf16be : le ? bas_tf_utf16le : bas_tf_utf8;
    else if (flags & bas_cf_utf8bytes)
        in = bas_tf_utf8;
    else if (be)
        in = bas_tf_utf16be;
    else if (le)
        in = bas_tf_utf16le;
    else if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        in = bas_tf_utf8;
    else {
        in = bas_tf_bytes;
        ev = zep_bas_get_encoding_vector(core, bas_enc_pdfdoc);
    }
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = -2;
    // U+FFFD is Unicode's replacement character, so unreadable input stays visible in the result.
    cb.replacement = 0xFFFD;
    // text read from a PDF is never scanned for character references
    unsigned f = (flags & ~static_cast<unsigned>(bas_cf_charref | bas_cf_ringstring)) |
                 bas_cf_skipescape | bas_cf_nobom;
    bas_textformat of = static_cast<bas_textformat>(format);
    char *res = nullptr;
    int n = 0;
    zep_bas_convert_string(core, in, 0, ev, &cb, bytes, length, &of, nullptr, &res, &n, f, 1);
    if (outlen) *outlen = n;
    return res;
}

int zep_bas_is_valid_pdftextstring(bas_core *core, const char *bytes, int length) {
    // An empty string counts as valid.
    if (length <= 0) return 1;
    const auto *b = reinterpret_cast<const uint8_t *>(bytes);
    const bool mark =
        (length >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) ||
        (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
    // Unmarked text is taken as single bytes, where a zero byte is the one thing that disqualifies
    // it.
    if (!mark) return std::memchr(bytes, 0, static_cast<size_t>(length)) ? 0 : 1;
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = -1;
    bas_textformat of = bas_tf_utf16;
    char *res = nullptr;
    int n = 0;
    // A trial run: marked text is valid if the engine converts it without error. The last argument
    // is 0 so that a failure comes back as a return code, and the converted text is thrown away.
    int rc =
        zep_bas_convert_string(core, bas_tf_auto, 0, nullptr, &cb, bytes, length, &of, nullptr,
                               &res, &n, bas_cf_charcheck | bas_cf_skipescape | bas_cf_nobom, 0);
    zep_bas_free(core, res);
    return rc == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// UTF forms

int bas_parse_utf16format(bas_core *core, const char *word, unsigned *flags) {
    if (!word) word = "";
    // The whole word is looked up first, so a plain format name never needs the list splitting
    // below.
    int code = zep_bas_get_keycode_ci(word, bas_textformat_keylist);
    if (code == BAS_KEY_NOTFOUND) {
        char **list = nullptr;
        int n = zep_bas_split_stringlist(core, word, nullptr, 0, &list);
        // The preset makes "inflate" on its own mean native UTF-16 with the inflate flag. A list
        // of inflate and utf16le sets the flag and returns bas_tf_utf16le.
        code = bas_tf_utf16;
        for (int i = 0; i < n; ++i) {
            if (zep_bas_stricmp(list[i], "inflate") == 0) {
                if (flags) *flags |= bas_cf_inflate;
            } else {
                code = zep_bas_get_keycode_ci(list[i], bas_textformat_keylist);
            }
        }
        // Freed before the check below, which may raise and would otherwise leave the list behind.
        zep_bas_cleanup_stringlist(core, list);
    }
    // The keyword table also knows formats outside UTF-16, such as UTF-8, so a successful lookup
    // is not enough.
    if (code != bas_tf_utf16 && code != bas_tf_utf16be && code != bas_tf_utf16le)
        zep_bas_raise(core, BAS_E_STRING_PARAMETER_BAD, "format", word);
    return code;
}

char *zep_bas_utf16_to_utf8(bas_core *core, const char *text, int length, unsigned flags,
                            int *outlen) {
    return utf_front(core, text, length, bas_tf_utf16, bas_tf_utf8, flags, outlen, "utf16string");
}

char *zep_bas_utf8_to_utf16(bas_core *core, const char *text, const char *format, unsigned flags,
                            int *outlen) {
    bas_textformat of = bas_tf_utf16;
    if (format && *format) {
        of = static_cast<bas_textformat>(bas_parse_utf16format(core, format, &flags));
        // An explicit byte order brings a byte order mark unless bas_cf_nobom forbids it. Plain
        // utf16 stays in native order and gets none from here.
        if (of != bas_tf_utf16 && !(flags & bas_cf_nobom)) flags |= bas_cf_withbom;
    }
    return utf_front(core, text, utf8_length(text), bas_tf_utf8, of, flags, outlen, "utf8string");
}

char *zep_bas_utf8_to_utf32(bas_core *core, const char *text, const char *option, unsigned flags,
                            int *outlen) {
    // Any other option text is ignored without an error.
    if (option && zep_bas_stricmp(option, "inflate") == 0) flags |= bas_cf_inflate;
    return utf_front(core, text, utf8_length(text), bas_tf_utf8, bas_tf_utf32, flags, outlen,
                     "utf8string");
}

char *zep_bas_utf16_to_utf32(bas_core *core, const char *text, int length, const char *,
                             unsigned flags, int *outlen) {
    // Of the caller's flags just the ring flag survives, so the result is either in the ring or in
    // ordinary core memory, never in temporary memory.
    return utf_front(core, text, length, bas_tf_utf16, bas_tf_utf32,
                     flags & static_cast<unsigned>(bas_cf_ringstring), outlen, "utf16string");
}

char *zep_bas_utf32_to_utf8(bas_core *core, const char *text, int length, unsigned flags,
                            int *outlen) {
    return utf_front(core, text, length, bas_tf_utf32, bas_tf_utf8, flags, outlen, "utf32string");
}

char *zep_bas_utf32_to_utf16(bas_core *core, const char *text, int length, const char *format,
                             unsigned flags, int *outlen) {
    bas_textformat of = bas_tf_utf16;
    if (format && *format) {
        // The parser still accepts the word, but the flag it sets is dropped.
        unsigned ignored = 0;  // an "inflate" has nothing to widen here
        of = static_cast<bas_textformat>(bas_parse_utf16format(core, format, &ignored));
        if (of != bas_tf_utf16 && !(flags & bas_cf_nobom)) flags |= bas_cf_withbom;
    }
    return utf_front(core, text, length, bas_tf_utf32, of, flags, outlen, "utf32string");
}

const char *zep_bas_exit_string_api(bas_core *core, const char *text) {
    // Converted text is placed in the ring, so the caller has nothing to free.
    const unsigned ring = bas_cf_ringstring;
    if (core->apitextformat == bas_tf_utf32)
        return zep_bas_utf8_to_utf32(core, text, "inflate", ring, nullptr);
    if (core->apitextformat == bas_tf_utf16)
        return zep_bas_utf8_to_utf16(core, text, "inflate", ring, nullptr);
    // UTF-8 needs no conversion and the same pointer is returned. utf_front does not run on this
    // path, so the format is recorded here.
    core->last_textformat = bas_tf_utf8;
    return text;
}

// ---------------------------------------------------------------------------
// ZEP_convert_to_unicode and ZEP_deflate_unicode

namespace {

// The names with a leading underscore take the same values as their twins but bypass the checks in
// zep_bas_convert_to_unicode. The entry with a null name ends the table.
const bas_optdef convert_to_unicode_options[] = {
    {"errorpolicy", bas_opt_keyword, 0, 1, 1, 0, 0, bas_errpol_keylist},
    {"outputformat", bas_opt_keyword, 0, 1, 1, 0, 0, bas_textformat_keylist},
    {"_outputformat", bas_opt_keyword, 0, 1, 1, 0, 0, bas_textformat_keylist},
    {"escapesequence", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"charref", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"bom", bas_opt_keyword, 0, 1, 1, 0, 0, bas_bom_keylist},
    {"_bom", bas_opt_keyword, 0, 1, 1, 0, 0, bas_bom_keylist},
    {"inflate", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"trycodepages", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// Returns whether the option was given. Callers preset *v and rely on it staying unchanged when
// the option is absent.
bool get_int(bas_resopt *ro, const char *name, int *v) {
    return zep_bas_get_optvalues(name, ro, v, sizeof *v, nullptr) != 0;
}

}  // namespace

const char *zep_bas_convert_to_unicode(bas_core *core, const char *inputformat, const char *input,
                                       int inputlen, int *outputlen, const char *optlist,
                                       bas_char_callback *cb, int errpolicy, int *unitsize) {
    int outformat = core->unicaplang8 ? bas_tf_utf8 : bas_tf_utf16;
    unsigned bom = bas_cf_nobom;
    int inflate = 0, trycodepages = 0;
    int escapesequ = core->escapesequ, charref = core->charref;
    if (unitsize) *unitsize = 0;
    if (!inputformat || !*inputformat) zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, "inputformat");
    if (inputlen < 0) zep_bas_raise(core, BAS_E_STRLEN_BAD, inputlen, 2147483647);
    if (!input) input = "";
    // A length of 0 means the input ends at its first zero byte. UTF-16 or UTF-32 input therefore
    // needs an explicit length: the bytes 41 00 would count as 1.
    if (inputlen == 0) inputlen = utf8_length(input);

    if (optlist && *optlist) {
        bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, convert_to_unicode_options, 1);
        const bool restricted = zep_bas_is_restricted_unicode_binding(core) != 0;
        int v;
        get_int(ro, "errorpolicy", &errpolicy);
        if (get_int(ro, "outputformat", &v)) {
            // With unicaplang8 set, utf8 is the one format that can pass, and not in a restricted
            // binding. Without it, a restricted binding may ask for utf16 alone.
            bool ok =
                (v == bas_tf_utf16 && !core->unicaplang8) ||
                (!restricted && (v == bas_tf_utf8 || (v >= bas_tf_bytes2 && !core->unicaplang8)));
            if (!ok)
                zep_bas_raise(core, BAS_E_OPT_BAD_KEYWORD, "outputformat",
                              zep_bas_get_keyword(v, bas_textformat_keylist));
            outformat = v;
        }
        // Read after the checked option, so it overrides it and skips the restrictions.
        if (get_int(ro, "_outputformat", &v)) outformat = v;
        if (get_int(ro, "bom", &v)) {
            if (restricted && v != bas_cf_nobom)
                zep_bas_raise(core, BAS_E_OPT_BAD_KEYWORD, "bom",
                              zep_bas_get_keyword(v, bas_bom_keylist));
            bom = static_cast<unsigned>(v);
        }
        if (get_int(ro, "_bom", &v)) bom = static_cast<unsigned>(v);
        get_int(ro, "escapesequence", &escapesequ);
        get_int(ro, "charref", &charref);
        get_int(ro, "inflate", &inflate);
        get_int(ro, "trycodepages", &trycodepages);
        zep_bas_cleanup_optionlist(core, ro);
    }
    // UTF-16 and UTF-32 text contains zero bytes, so the caller could not find its end without a
    // length. The test has to follow the options, which may change outformat.
    if (!outputlen && outformat != bas_tf_utf8)
        zep_bas_raise(core, BAS_E_POINTER_PARAMETER_NULL, "outputlen");
    if (outputlen) *outputlen = 0;

    bas_textformat in = bas_tf_undefined;
    bas_encvector *ev = nullptr;
    int codepage = 0;
    // inputformat is first tried as the name of a text format, then as the name of an encoding or
    // code page.
    int code = zep_bas_get_keycode(inputformat, bas_textformat_keylist);
    if (code != BAS_KEY_NOTFOUND && code >= bas_tf_bytes2) {
        in = static_cast<bas_textformat>(code);
    } else if (code == bas_tf_undefined || code == bas_tf_auto2 || code == bas_tf_bytes) {
        zep_bas_raise(core, BAS_E_STRING_PARAMETER_BAD, "inputformat", inputformat);
    } else {
        // Starts from a clean error state, so that the test further down can tell whether the
        // lookup left a message of its own before a general one is set.
        zep_bas_init_errnum(core);
        int enc = zep_bas_get_encoding(core, inputformat, &codepage, errpolicy);
        if (enc == bas_enc_glyphid || enc == bas_enc_builtin)
            zep_bas_raise(core, BAS_E_STRING_PARAMETER_BAD, "inputformat", inputformat);
        if (enc == bas_enc_unicode && codepage > 0) {
            in = bas_tf_bytes;
        } else if (enc >= 0 && (ev = zep_bas_get_encoding_vector(core, enc)) != nullptr) {
            in = code == bas_tf_auto ? bas_tf_auto : bas_tf_bytes;
            // The vector now describes the bytes, so a code page must not compete with it.
            codepage = 0;
        } else {
            if (!zep_bas_get_errnum(core))
                zep_bas_set_errmsg(core, BAS_E_BAD_INPUT_ENCODING, inputformat, nullptr, nullptr,
                                   nullptr);
            if (errpolicy) zep_bas_rethrow(core);
            // By now outputlen and unitsize are 0, so the caller can tell this from a converted
            // empty string, whose unit size is at least 1.
            return zep_bas_no_units;
        }
    }

    bas_char_callback local;
    zep_bas_init_char_callback(&local);
    if (!cb) cb = &local;
    // Overwrites the policy in the caller's callback too, while a replacement character set by the
    // caller is kept.
    cb->policy = errpolicy ? -1 : -2;
    if (!cb->replacement) cb->replacement = 0xFFFD;
    unsigned flags = bas_cf_newbuf | bom;
    if (charref) flags |= bas_cf_charref;
    if (inflate) flags |= bas_cf_inflate;
    if (trycodepages) flags |= bas_cf_trycodepages;
    if (escapesequ) flags |= bas_cf_escapesequ;
    bas_textformat of = static_cast<bas_textformat>(outformat);
    char *res = nullptr;
    int n = 0;
    if (zep_bas_convert_string(core, in, codepage, ev, cb, input, inputlen, &of, nullptr, &res, &n,
                               flags, errpolicy) != 0)
        return zep_bas_no_units;
    core->last_textformat = of;
    // Taken from the format the engine returned, not from the one requested, since the terminator
    // must match the actual text.
    int us = unit_size(of);
    if (unitsize) *unitsize = us;
    if (outputlen) *outputlen = n;
    return to_ring(core, res, static_cast<size_t>(n) + static_cast<size_t>(us));
}

const char *zep_bas_deflate_unicode(bas_core *core, const void *text, int length, int unitsize,
                                    int *badcp) {
    // Lets the caller tell two null results apart: badcp stays 0 for bad arguments and holds the
    // offending value when a unit does not fit into a byte.
    if (badcp) *badcp = 0;
    if (!text || length < 0 || (unitsize != 2 && unitsize != 4)) return nullptr;
    const size_t us = unitsize == 4 ? 4 : 2;
    // length is in bytes and an incomplete last unit is dropped: 7 bytes in units of 2 give 3
    // characters.
    const size_t n = length > 0 ? static_cast<size_t>(length) / us : 0;
    core_mem out(core, false);
    out.p = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, "zep_bas_deflate_unicode"));
    const auto *b = static_cast<const unsigned char *>(text);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp;
        if (us == 2) {
            uint16_t u;
            // Copied bytewise because text may be unaligned. Units are read in the machine's own
            // byte order, and no mark is looked for.
            std::memcpy(&u, b + 2 * i, 2);
            cp = u;
        } else {
            std::memcpy(&cp, b + 4 * i, 4);
        }
        // Values up to 255 become one byte each, so FF passes and 0100 stops the run. Surrogates
        // are not combined: the first half of a pair is what gets reported. The holder frees the
        // partial output on return.
        if (cp >= 256) {
            if (badcp) *badcp = static_cast<int>(cp);
            return nullptr;
        }
        out.p[i] = static_cast<char>(cp);
    }
    out.p[n] = 0;
    // Released first because to_ring frees the buffer itself; keeping it in the holder would free
    // it twice.
    return to_ring(core, out.release(), n);
}
