// Host code-set conversion over iconv. Each call starts from the initial
// shift state, so a descriptor kept in an encoding record gives the same
// result for the same bytes whatever was converted before.
#include "core/bas_iconv.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_printf.h"

namespace {

constexpr bool little_endian = std::endian::native == std::endian::little;
const iconv_t no_cd = reinterpret_cast<iconv_t>(-1);

// The result buffer, freed on every way out but success.
struct out_block {
    bas_core *core;
    bool temp;
    char *mem = nullptr;
    size_t cap = 0;

    void alloc(size_t n) {
        mem = static_cast<char *>(temp ? zep_bas_malloc_tmp_impl(core, n, nullptr, nullptr, "bas_iconv")
                                       : zep_bas_malloc_impl(core, n, "bas_iconv"));
        cap = n;
    }
    void grow(size_t n) {
        mem = static_cast<char *>(temp ? zep_bas_realloc_tmp_impl(core, mem, n, "bas_iconv")
                                       : zep_bas_realloc_impl(core, mem, n, "bas_iconv"));
        cap = n;
    }
    char *release() {
        char *m = mem;
        mem = nullptr;
        return m;
    }
    ~out_block() {
        if (!mem) return;
        if (temp)
            zep_bas_free_tmp(core, mem);
        else
            zep_bas_free(core, mem);
    }
};

}  // namespace

// glibc's plain "UTF-16" writes a byte-order mark: name the order instead
const char *zep_bas_iconv_utf16_name() { return little_endian ? "UTF-16LE" : "UTF-16BE"; }
const char *zep_bas_iconv_ucs2_name() { return little_endian ? "UCS-2LE" : "UCS-2BE"; }

bool zep_bas_iconv_open_utf16(bas_mbencoding *mb, const char *codeset) {
    iconv_t cd = iconv_open(zep_bas_iconv_utf16_name(), codeset);
    if (cd == no_cd) cd = iconv_open(zep_bas_iconv_ucs2_name(), codeset);
    mb->converter = cd == no_cd ? nullptr : cd;
    return mb->converter != nullptr;
}

void zep_bas_iconv_close(bas_mbencoding *mb) {
    if (mb->converter) iconv_close(static_cast<iconv_t>(mb->converter));
    mb->converter = nullptr;
}

int bas_iconv(bas_core *core, const bas_iconv_conv *conv, const char *in, size_t inlen, char **out,
              size_t *outlen, int flags) {
    ZEP_BAS_ASSERT(core, conv && conv->handle);
    auto cd = static_cast<iconv_t>(conv->handle);
    *out = nullptr;
    size_t limit = *outlen;
    *outlen = 0;
    out_block ob{core, (flags & BAS_ICONV_TEMP) != 0};
    if (inlen > (SIZE_MAX - 4) / 4) zep_bas_raise(core, BAS_E_NOMEM, "bas_iconv", inlen);
    ob.alloc(4 * inlen + 4);

    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in);
    size_t left = inlen;
    size_t used = 0;
    bool flushing = false;
    for (;;) {
        char *dst = ob.mem + used;
        size_t room = ob.cap - used;
        // after the input, one more call writes the return to the initial state
        size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &room)
                             : iconv(cd, &src, &left, &dst, &room);
        used = static_cast<size_t>(dst - ob.mem);
        if (rc != static_cast<size_t>(-1)) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        int err = errno;
        if (err == E2BIG && limit != 0 && used > limit) break;  // too long already
        if (err == E2BIG) {
            // rare code sets need more than four bytes per byte
            if (ob.cap > SIZE_MAX / 2) zep_bas_raise(core, BAS_E_NOMEM, "bas_iconv", ob.cap);
            ob.grow(2 * ob.cap);
            continue;
        }
        // EILSEQ, or EINVAL: a sequence cut off at the end of the input
        size_t pos = static_cast<size_t>(src - in);
        char shown[16];
        size_t n = 0;
        for (size_t k = 0; k < 3 && pos + k < inlen; ++k) {
            zep_bas_snprintf(core, shown + n, sizeof shown - n, "\\x%02X",
                             static_cast<unsigned>(static_cast<unsigned char>(in[pos + k])));
            n += 4;
        }
        shown[n] = 0;
        zep_bas_set_errmsg(core, BAS_E_INVALID_CODE_SEQUENCE, shown,
                           zep_bas_errprintf(core, "%zu", pos), conv->name ? conv->name : "", nullptr);
        return 0;
    }
    if (limit != 0 && used > limit) {
        zep_bas_set_errmsg(core, BAS_E_STRING_TOO_LONG, zep_bas_errprintf(core, "%zu", limit), nullptr,
                           nullptr, nullptr);
        return 0;
    }
    // zero units behind the text, as for the other conversions
    if (ob.cap - used < 4) ob.grow(used + 4);
    std::memset(ob.mem + used, 0, 4);
    *outlen = used;
    *out = ob.release();
    return 1;
}

char *bas_iconv_from_utf8(bas_core *core, const char *codeset, const char *text, size_t len,
                          size_t *outlen) {
    *outlen = 0;
    zep_bas_logg_cond(core, 1, bas_lc_convert, "\tTry to open iconv for \"%s\"\n", codeset);
    iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == no_cd) return nullptr;
    const bas_iconv_conv conv{0, cd, codeset};
    struct closer {
        iconv_t cd;
        ~closer() { iconv_close(cd); }
    } c{cd};
    if (core->logg && zep_bas_logg_is_enabled(core, 3, bas_lc_convert)) {
        zep_bas_logg(core, "\t\tsuccessful opened\n");
        zep_bas_logg_hexdump(core, "instring", "\t\t", text, len);
    }
    char *out = nullptr;
    size_t n = 0;
    if (!bas_iconv(core, &conv, text, len, &out, &n, 0)) {
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        zep_bas_init_errnum(core);
        return nullptr;
    }
    *outlen = n;
    return out;
}
