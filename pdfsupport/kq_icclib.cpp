// ICC profile layer over lcms2. lcms2 gets a context per reader whose
// memory is the core's and whose error log fills the reader's text; no
// callback lets an error unwind through lcms2: it is kept and raised after
// lcms2 returns. lcms2 accepts truncated profiles, so a structural check of
// the header and tag table runs first.
#include "pdfsupport/bas_icc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bas_dlib.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "pdfsupport/bas_crypt.h"

// The numbers are codes for zep_bas_icc_get_profile_typename and not component counts: grayscale
// has code 2 here, while zep_bas_number_ColorSpaceSignature returns 1 for gray data. The null name
// ends the list.
const bas_keyword profile_typenames[] = {
    {"grayscale", 2}, {"RGB", 3}, {"CMYK", 4}, {"n-colorant", 5}, {nullptr, 0}};

namespace {

// lcms2 is loaded when the first profile is read: most runs read none.
struct lcms_api {
    decltype(&::cmsCloseProfile) CloseProfile;
    decltype(&::cmsCreateContext) CreateContext;
    decltype(&::cmsDeleteContext) DeleteContext;
    decltype(&::cmsGetContextUserData) GetContextUserData;
    decltype(&::cmsIsTag) IsTag;
    decltype(&::cmsOpenProfileFromIOhandlerTHR) OpenProfileFromIOhandlerTHR;
    decltype(&::cmsReadRawTag) ReadRawTag;
    decltype(&::cmsSetLogErrorHandlerTHR) SetLogErrorHandlerTHR;
};

// The table, or null when lcms2 cannot be loaded; the library stays loaded.
const lcms_api *load_lcms() {
    static lcms_api api;
    // The names and the pointers passed to the loader are matched by position: a function added or
    // moved in one list needs the same change in the other, or calls end up in the wrong function.
    static const char *const names[] = {"cmsCloseProfile",       "cmsCreateContext",
                                        "cmsDeleteContext",      "cmsGetContextUserData",
                                        "cmsIsTag",              "cmsOpenProfileFromIOhandlerTHR",
                                        "cmsReadRawTag",         "cmsSetLogErrorHandlerTHR"};
    const bool ok = zep_bas_dlib_load(ZEP_LCMS2_SONAME, names, &api.CloseProfile, &api.CreateContext,
                                      &api.DeleteContext, &api.GetContextUserData, &api.IsTag,
                                      &api.OpenProfileFromIOhandlerTHR, &api.ReadRawTag, &api.SetLogErrorHandlerTHR);
    return ok ? &api : nullptr;
}

const lcms_api *lcms_loaded() {
    static const lcms_api *const api = load_lcms();
    return api;
}

// Only where a reader has a context, which needs the table.
const lcms_api &lcms() { return *lcms_loaded(); }

constexpr uint32_t header_size = 128;
// With at most 100 tags the table ends by byte 128 + 4 + 12 * 100 = 1332, so the size arithmetic
// in check_structure cannot overflow 32 bits.
constexpr uint32_t max_tags = 100;
// lcms2's own default allocator refuses more; reading a header and tags
// needs far less
constexpr size_t max_alloc = 512u * 1024u * 1024u;
// a description's UTF-8 length must fit the int out-parameter
constexpr size_t max_text_units = 0x1FFFFFFF;

// Reads a big-endian number, as ICC stores them; bytes 00 00 02 0C give 524. Each byte is widened
// before the shift, because shifting a promoted int could reach the sign bit.
uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// --- memory file

int bas_icmFileMem_seek(bas_icmFileMem *p, uint32_t offset) {
    // An offset equal to the length is refused too, so a successful seek lands on an existing
    // byte; a refused seek leaves the position unchanged.
    if (offset >= static_cast<size_t>(p->end - p->start)) return 1;
    p->cur = p->start + offset;
    return 0;
}

size_t bas_icmFileMem_read(bas_icmFileMem *p, void *buffer, size_t size, size_t count) {
    size_t left = static_cast<size_t>(p->end - p->cur);
    if (size == 0) return 0;
    // Only whole items are read, as with fread: with 10 bytes left, size 4 and count 3 give 2
    // items, and the position moves by 8. Dividing instead of multiplying keeps a large count from
    // overflowing.
    if (count > left / size) count = left / size;
    size_t n = size * count;
    if (n) std::memcpy(buffer, p->cur, n);
    p->cur += n;
    return count;
}

void bas_icmFileMem_delete(bas_icmFileMem *p) { zep_bas_free(p->core, p); }

// --- allocator

void *bas_icmAlloc_malloc(bas_icmAlloc *p, size_t size) {
    void *mem = nullptr;
    if (size > max_alloc) return nullptr;
    // A core error inside the guard lands in pending and mem stays null, which lcms2 sees as a
    // failed allocation; raise_pending raises the error afterwards.
    zep_bas_callback_guard(p->core, p->pending,
                           [&] { mem = zep_bas_malloc_impl(p->core, size, "bas_icmAlloc_malloc"); });
    return mem;
}

void *bas_icmAlloc_calloc(bas_icmAlloc *p, size_t count, size_t size) {
    void *mem = nullptr;
    // The product is checked by division before it is formed: 3 items are refused when size
    // exceeds a third of max_alloc.
    if (size != 0 && count > max_alloc / size) return nullptr;
    zep_bas_callback_guard(p->core, p->pending, [&] {
        mem = zep_bas_calloc_impl(p->core, count * size, "bas_icmAlloc_calloc");
    });
    return mem;
}

void *bas_icmAlloc_realloc(bas_icmAlloc *p, void *mem, size_t size) {
    void *res = nullptr;
    if (size > max_alloc) return nullptr;
    zep_bas_callback_guard(p->core, p->pending, [&] {
        res = zep_bas_realloc_impl(p->core, mem, size, "bas_icmAlloc_realloc");
    });
    return res;
}

void bas_icmAlloc_free(bas_icmAlloc *p, void *mem) {
    if (mem) zep_bas_free(p->core, mem);
}

void bas_icmAlloc_delete(bas_icmAlloc *p) { zep_bas_free(p->core, p); }

// --- lcms2 plug-ins. The context's own record is allocated before the
// context carries its user data: lcms2 then calls with no user data, for
// that record only, both ways.

bas_icc *reader_of(cmsContext ctx) { return static_cast<bas_icc *>(lcms().GetContextUserData(ctx)); }

void *cms_malloc(cmsContext ctx, cmsUInt32Number size) {
    bas_icc *icc = reader_of(ctx);
    if (!icc) return std::malloc(size);
    return icc->al->malloc_proc(icc->al, size);
}

// The test must give the same answer as in cms_malloc for the same block: memory from std::malloc
// must go back to std::free, and core memory to the core.
void cms_free(cmsContext ctx, void *mem) {
    bas_icc *icc = reader_of(ctx);
    if (!icc) {
        std::free(mem);
        return;
    }
    icc->al->free_proc(icc->al, mem);
}

void *cms_realloc(cmsContext ctx, void *mem, cmsUInt32Number size) {
    bas_icc *icc = reader_of(ctx);
    if (!icc) return std::realloc(mem, size);
    return icc->al->realloc_proc(icc->al, mem, size);
}

void *cms_calloc(cmsContext ctx, cmsUInt32Number count, cmsUInt32Number size) {
    bas_icc *icc = reader_of(ctx);
    if (!icc) return std::calloc(count, size);
    return icc->al->calloc_proc(icc->al, count, size);
}

void *cms_malloc_zero(cmsContext ctx, cmsUInt32Number size) { return cms_calloc(ctx, 1, size); }

// A reader belongs to one core and its thread: its profile needs no lock.
// (lcms2's own mutex plug-in would also use an allocation it never checks.)
char mutex_token;
// A null result would count as a failure to create the mutex, so the address of a dummy byte
// stands in for one; lock and unlock never look at it.
void *mutex_create(cmsContext) { return &mutex_token; }
void mutex_destroy(cmsContext, void *) {}
cmsBool mutex_lock(cmsContext, void *) { return TRUE; }
void mutex_unlock(cmsContext, void *) {}

cmsPluginMutex mutex_plugin = {{cmsPluginMagicNumber, 2080, cmsPluginMutexSig, nullptr},
                               mutex_create, mutex_destroy, mutex_lock, mutex_unlock};

// The base records form a chain: this plug-in points to mutex_plugin, whose next pointer is null,
// so passing this one to CreateContext installs both. The last handler, duplication, is optional
// and stays null.
cmsPluginMemHandler mem_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, &mutex_plugin.base},
    cms_malloc, cms_free, cms_realloc, cms_malloc_zero, cms_calloc, nullptr};

void set_text(bas_icc *icc, const char *text) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < sizeof icc->errmsg; ++i) icc->errmsg[i] = text[i];
    icc->errmsg[i] = 0;
}

void cms_log(cmsContext ctx, cmsUInt32Number, const char *text) {
    if (bas_icc *icc = reader_of(ctx)) set_text(icc, text);
}

bas_icc *io_reader(cmsIOHANDLER *io) { return static_cast<bas_icc *>(io->stream); }

cmsUInt32Number io_read(cmsIOHANDLER *io, void *buffer, cmsUInt32Number size,
                        cmsUInt32Number count) {
    bas_icmFileMem *fp = io_reader(io)->fp;
    return static_cast<cmsUInt32Number>(fp->read(fp, buffer, size, count));
}

cmsBool io_seek(cmsIOHANDLER *io, cmsUInt32Number offset) {
    bas_icmFileMem *fp = io_reader(io)->fp;
    return fp->seek(fp, offset) == 0;
}

cmsUInt32Number io_tell(cmsIOHANDLER *io) {
    bas_icmFileMem *fp = io_reader(io)->fp;
    return static_cast<cmsUInt32Number>(fp->cur - fp->start);
}

// the handler is part of the reader: nothing to free
cmsBool io_close(cmsIOHANDLER *) { return TRUE; }

cmsBool io_write(cmsIOHANDLER *, cmsUInt32Number, const void *) { return FALSE; }

void bas_icc_delete(bas_icc *icc) {
    // The order is fixed: the profile belongs to the context, and freeing either one calls
    // cms_free, which goes through icc->al. The record therefore goes last, and the allocator
    // object must outlive the reader.
    if (icc->profile) lcms().CloseProfile(icc->profile);
    if (icc->ctx) lcms().DeleteContext(icc->ctx);
    zep_bas_free(icc->core, icc);
}

// The raised error of a callback; the profile is gone first.
void raise_pending(bas_icc *icc) {
    if (!icc->al->pending.failed) return;
    // The rethrow leaves the function, so the profile is closed and the flag cleared before it;
    // the reader can then be given another profile.
    if (icc->profile) lcms().CloseProfile(icc->profile);
    icc->profile = nullptr;
    icc->al->pending.failed = false;
    zep_bas_rethrow(icc->core);
}

// Header and tag table: the checks lcms2 leaves out, so that no tag read
// goes beyond the data. Returns null or the reason.
const char *check_structure(bas_core *core, const unsigned char *d, size_t length, char *buf,
                            size_t bufsize) {
    if (length < header_size) {
        zep_bas_snprintf(core, buf, bufsize, "profile of %zu bytes is shorter than its header",
                         length);
        return buf;
    }
    if (std::memcmp(d + 36, "acsp", 4) != 0) return "no profile signature 'acsp'";
    uint32_t size = be32(d);
    // A declared size below the length is accepted: bytes after it are ignored, and the checks
    // that follow measure against size.
    if (size > length) {
        zep_bas_snprintf(core, buf, bufsize, "declared size %u exceeds the %zu bytes given",
                         static_cast<unsigned>(size), length);
        return buf;
    }
    if (size < header_size + 4) return "no tag table";
    uint32_t count = be32(d + header_size);
    if (count > max_tags) {
        zep_bas_snprintf(core, buf, bufsize, "too many tags (%u)", static_cast<unsigned>(count));
        return buf;
    }
    if (header_size + 4 + 12 * count > size) return "tag table beyond the profile's end";
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char *e = d + header_size + 4 + 12 * i;
        // Offset and length are added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits
        // and pass the test.
        uint64_t off = be32(e + 4), len = be32(e + 8);
        if (off + len > size) {
            zep_bas_snprintf(core, buf, bufsize, "tag %u beyond the profile's end",
                             static_cast<unsigned>(i));
            return buf;
        }
    }
    return nullptr;
}

using core_buffer = bas_mem<void>;

void put_utf8(unsigned char *&o, uint32_t cp) {
    if (cp < 0x80) {
        *o++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
        *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
        *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16BE units (n of them) to a new UTF-8 string; a lone surrogate
// becomes U+FFFD.
char *utf16be_to_utf8(bas_core *core, const unsigned char *s, size_t n, int *length) {
    // A single unit gives at most 3 bytes and a surrogate pair, two units, gives 4, so 3 * n + 1
    // holds the result and its terminator.
    auto *out = static_cast<unsigned char *>(
        zep_bas_malloc_impl(core, 3 * n + 1, "zep_bas_get_icc_profile_desc"));
    unsigned char *o = out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = (static_cast<uint32_t>(s[2 * i]) << 8) | s[2 * i + 1];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            uint32_t v = (static_cast<uint32_t>(s[2 * i + 2]) << 8) | s[2 * i + 3];
            if (v >= 0xDC00 && v < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra increment
                // skips the second half of the pair.
                put_utf8(o, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        put_utf8(o, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    *o = 0;
    *length = static_cast<int>(o - out);
    return reinterpret_cast<char *>(out);
}

// Bytes (Latin-1) to a new UTF-8 string.
char *bytes_to_utf8(bas_core *core, const unsigned char *s, size_t n, int *length) {
    // Latin-1 bytes are code points below 0x100 and need one or two bytes each: E9 becomes C3 A9.
    auto *out = static_cast<unsigned char *>(
        zep_bas_malloc_impl(core, 2 * n + 1, "zep_bas_get_icc_profile_desc"));
    unsigned char *o = out;
    for (size_t i = 0; i < n; ++i) put_utf8(o, s[i]);
    *o = 0;
    *length = static_cast<int>(o - out);
    return reinterpret_cast<char *>(out);
}

int desc_missing(bas_core *core) {
    zep_bas_set_errmsg(core, BAS_E_ICC_PROFILE_DESCRIPTION_TAG_FOUND, nullptr, nullptr, nullptr,
                       nullptr);
    return BAS_E_ICC_PROFILE_DESCRIPTION_TAG_FOUND;
}

}  // namespace

// The data is not copied: the caller keeps it alive until the reader has finished with the
// profile. del frees the record alone.
bas_icmFileMem *zep_bas_new_icmFileMem(bas_core *core, const void *data, size_t length) {
    auto *p = static_cast<bas_icmFileMem *>(
        zep_bas_calloc_impl(core, sizeof(bas_icmFileMem), "zep_bas_new_icmFileMem"));
    p->seek = bas_icmFileMem_seek;
    p->read = bas_icmFileMem_read;
    p->del = bas_icmFileMem_delete;
    p->core = core;
    p->start = p->cur = static_cast<const unsigned char *>(data);
    p->end = p->start + length;
    return p;
}

bas_icmAlloc *zep_bas_new_bas_icmAlloc(bas_core *core) {
    auto *p = static_cast<bas_icmAlloc *>(
        zep_bas_calloc_impl(core, sizeof(bas_icmAlloc), "zep_bas_new_bas_icmAlloc"));
    p->malloc_proc = bas_icmAlloc_malloc;
    p->calloc_proc = bas_icmAlloc_calloc;
    p->realloc_proc = bas_icmAlloc_realloc;
    p->free_proc = bas_icmAlloc_free;
    p->del = bas_icmAlloc_delete;
    p->core = core;
    p->pending = bas_cb_error{};
    return p;
}

bas_icc *zep_bas_new_icc_a(bas_core *core, bas_icmAlloc *al) {
    auto *icc =
        static_cast<bas_icc *>(zep_bas_calloc_impl(core, sizeof(bas_icc), "zep_bas_new_icc_a"));
    icc->del = bas_icc_delete;
    icc->core = core;
    // The reader borrows the allocator and never frees it, so its owner deletes it after the
    // reader.
    icc->al = al;
    // without lcms2 the reader has no context and reads no profile
    if (!lcms_loaded()) return icc;
    icc->ctx = lcms().CreateContext(&mem_plugin, icc);
    // Two causes are told apart: a core error kept by the allocator is raised again as it was,
    // otherwise a plain out-of-memory error is raised. The record is freed first in both cases,
    // and the flag cleared, so al can be used again.
    if (!icc->ctx) {
        bool pending = al->pending.failed;
        al->pending.failed = false;
        zep_bas_free(core, icc);
        if (pending) zep_bas_rethrow(core);
        zep_bas_raise(core, BAS_E_NOMEM, "zep_bas_new_icc_a", static_cast<int>(sizeof(bas_icc)));
    }
    lcms().SetLogErrorHandlerTHR(icc->ctx, cms_log);
    return icc;
}

int zep_bas_icc_read(bas_icc *icc, bas_icmFileMem *fp) {
    char buf[sizeof icc->errmsg];
    icc->errmsg[0] = 0;
    // An open profile still reads through icc->io and icc->fp, so it is closed before they are
    // replaced.
    if (icc->profile) lcms().CloseProfile(icc->profile);
    icc->profile = nullptr;
    icc->fp = fp;
    if (!icc->ctx) {
        set_text(icc, "lcms2 could not be loaded");
        return 1;
    }
    size_t length = static_cast<size_t>(fp->end - fp->start);
    if (const char *why = check_structure(icc->core, fp->start, length, buf, sizeof buf)) {
        set_text(icc, why);
        return 1;
    }
    fp->cur = fp->start;
    icc->io = cmsIOHANDLER{};
    icc->io.stream = icc;
    icc->io.ContextID = icc->ctx;
    // lcms2 gets the declared size and not the length of the buffer; check_structure has made sure
    // that it fits.
    icc->io.ReportedSize = be32(fp->start);
    icc->io.Read = io_read;
    icc->io.Seek = io_seek;
    icc->io.Close = io_close;
    icc->io.Tell = io_tell;
    icc->io.Write = io_write;
    icc->profile = lcms().OpenProfileFromIOhandlerTHR(icc->ctx, &icc->io);
    // Must come before the null test: a failed core allocation would otherwise be reported as an
    // unreadable profile.
    raise_pending(icc);
    if (!icc->profile) {
        // cms_log may have filled the text during the open; the general message is used only when
        // it did not.
        if (!icc->errmsg[0]) set_text(icc, "unreadable profile");
        return 1;
    }
    return 0;
}

const char *zep_bas_icc_get_errmsg(bas_icc *icc) { return icc->errmsg; }

int zep_bas_icc_has_tag(bas_icc *icc, cmsTagSignature tag) {
    return icc->profile && lcms().IsTag(icc->profile, tag) ? 1 : 0;
}

void zep_bas_cleanup_icc(bas_icc_profile *p) {
    if (!p) return;
    // The memory file can go first, since closing a profile ends in io_close, which does not touch
    // it. The allocator must go last, because deleting the reader frees memory through it. Each
    // pointer is cleared, so a second call finds nothing to do.
    if (p->icm_file && p->icm_file->del) p->icm_file->del(p->icm_file);
    p->icm_file = nullptr;
    if (p->icc && p->icc->del) p->icc->del(p->icc);
    p->icc = nullptr;
    if (p->icm_alloc && p->icm_alloc->del) p->icm_alloc->del(p->icm_alloc);
    p->icm_alloc = nullptr;
}

int zep_bas_check_icc_profile(bas_core *core, const void *data, size_t length) {
    bas_icc_profile p{};
    bas_scope_exit guard{[&p] { zep_bas_cleanup_icc(&p); }};
    p.profile_data = static_cast<const unsigned char *>(data);
    p.icm_file = zep_bas_new_icmFileMem(core, data, length);
    p.icm_alloc = zep_bas_new_bas_icmAlloc(core);
    p.icc = zep_bas_new_icc_a(core, p.icm_alloc);
    if (zep_bas_icc_read(p.icc, p.icm_file) != 0) {
        // A bad profile is a warning and a result of 0; the text must be used before the guard
        // deletes the reader that holds it.
        zep_bas_warn(core, BAS_E_ERROR_WHILE_PARSING, zep_bas_icc_get_errmsg(p.icc));
        return 0;
    }
    return 1;
}

int zep_bas_get_icc_profile_desc(bas_core *core, bas_icc_profile *p, char **text, int *length) {
    *length = 0;
    bas_icc *icc = p->icc;
    ZEP_BAS_ASSERT(core, icc && icc->profile);
    if (!lcms().IsTag(icc->profile, cmsSigProfileDescriptionTag)) return desc_missing(core);
    // A null buffer asks for the size alone. The real read below may return less, so n is taken
    // and tested again.
    cmsUInt32Number n = lcms().ReadRawTag(icc->profile, cmsSigProfileDescriptionTag, nullptr, 0);
    raise_pending(icc);
    if (n < 12) return desc_missing(core);
    core_buffer raw{core, zep_bas_malloc_impl(core, n, "zep_bas_get_icc_profile_desc")};
    n = lcms().ReadRawTag(icc->profile, cmsSigProfileDescriptionTag, raw.get(), n);
    raise_pending(icc);
    const auto *t = static_cast<const unsigned char *>(raw.get());
    if (n < 12) return desc_missing(core);

    if (std::memcmp(t, "mluc", 4) == 0) {
        // An mluc tag has its record count at 8, the record size at 12 and the first record at 16,
        // with text length at 20 and offset at 24, which makes 28 bytes the minimum. The first
        // record is taken whatever its language.
        if (n < 28 || be32(t + 8) == 0 || be32(t + 12) < 12) return desc_missing(core);
        uint64_t len = be32(t + 20), off = be32(t + 24);
        if (off + len > n) return desc_missing(core);
        size_t units = 0;
        while (units < len / 2 && (t[off + 2 * units] | t[off + 2 * units + 1]) != 0) ++units;
        if (units == 0) return desc_missing(core);
        if (units > max_text_units) units = max_text_units;
        // Without text the return code alone tells that a description exists, and length stays 0.
        // The caller owns the new string.
        if (text) *text = utf16be_to_utf8(core, t + off, units, length);
        return 0;
    }
    if (std::memcmp(t, "desc", 4) == 0) {
        uint64_t count = be32(t + 8);
        // The stored count is cut to the bytes really present; n is at least 12 here, so the
        // subtraction cannot go below zero.
        if (count > n - 12u) count = n - 12u;
        size_t bytes = 0;
        while (bytes < count && t[12 + bytes] != 0) ++bytes;
        if (bytes == 0) return desc_missing(core);
        if (bytes > max_text_units) bytes = max_text_units;
        if (text) *text = bytes_to_utf8(core, t + 12, bytes, length);
        return 0;
    }
    // Both callers work with the message set: one reads the number, the
    // other keeps the message with the profile.
    zep_bas_set_errmsg(core, BAS_E_ICC_PROFILE_DESCRIPTION_TAG_WRONG, nullptr, nullptr, nullptr,
                       nullptr);
    return BAS_E_ICC_PROFILE_DESCRIPTION_TAG_WRONG;
}

// The id is the MD5 of the profile with the header's flags (44 to 47), rendering intent (64 to 67)
// and stored id (84 to 99) taken as zero, so changing those fields leaves the id the same.
void zep_bas_compute_icc_id(bas_core *core, const char *name, int flag, const void *data,
                            size_t length, unsigned char id[16]) {
    const auto *d = static_cast<const unsigned char *>(data);
    bool logg = zep_bas_logg_is_enabled(core, 2, bas_lc_image);
    bas_md5_ctx md5;
    zep_bas_MD5_Init(&md5);
    // MD5 updates take 32-bit lengths
    auto update = [&md5](const unsigned char *s, size_t n) {
        while (n > 0) {
            // Pieces of at most 2^30 bytes fit the parameter, and MD5 does not depend on how the
            // input is split.
            uint32_t part = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
            zep_bas_MD5_Update(&md5, s, part);
            s += part;
            n -= part;
        }
    };
    if (length < header_size) {
        if (logg) zep_bas_logg(core, "\tICC profile id: broken profile, header too short\n");
        update(d, length);
        zep_bas_MD5_Final(id, &md5);
        return;
    }
    static const unsigned char zeros[16] = {};
    // The pieces must add up without gap or overlap: 44 + 4 + 16 + 4 + 16 + 16 = 100, where the
    // rest begins.
    update(d, 44);
    update(zeros, 4);
    update(d + 48, 16);
    update(zeros, 4);
    update(d + 68, 16);
    update(zeros, 16);
    update(d + 100, length - 100);
    zep_bas_MD5_Final(id, &md5);
    if (!logg) return;
    const unsigned char *own = d + 84;
    bool zero = std::memcmp(own, zeros, 16) == 0;
    // An id of sixteen zero bytes is not compared. This check runs only with logging on, and a
    // mismatch gives a warning, not a failure.
    if (!zero && std::memcmp(own, id, 16) != 0) {
        zep_bas_warn(core, BAS_E_ICC_PROFILE_BEEN, flag ? "in " : "", name ? name : "");
        zep_bas_logg_hexdump(core, "Embedded ICC profile id", "\t", own, 16);
        zep_bas_logg_hexdump(core, "Computed ICC profile id", "\t", id, 16);
    }
}

const char *zep_bas_icc_get_profile_typename(bas_core *core, int code) {
    const char *name = zep_bas_get_keyword(code, profile_typenames);
    ZEP_BAS_ASSERT(core, name != nullptr);
    return name;
}

// Maps a colour space signature to its number of components. Several signatures share a case, as
// with cmsSig5colorData and cmsSigMCH5Data; one that is not listed gives 0, which is no valid
// count.
int zep_bas_number_ColorSpaceSignature(uint32_t sig) {
    switch (sig) {
    case cmsSigGrayData:
        return 1;
    case cmsSigXYZData: case cmsSigLabData: case cmsSigLuvData: case cmsSigYCbCrData:
    case cmsSigYxyData: case cmsSigRgbData: case cmsSigHsvData: case cmsSigHlsData:
    case cmsSigCmyData: case cmsSig3colorData:
        return 3;
    case cmsSigCmykData: case cmsSig4colorData:
        return 4;
    case cmsSig2colorData: return 2;
    case cmsSig5colorData: case cmsSigMCH5Data: return 5;
    case cmsSig6colorData: case cmsSigMCH6Data: return 6;
    case cmsSig7colorData: case cmsSigMCH7Data: return 7;
    case cmsSig8colorData: case cmsSigMCH8Data: return 8;
    case cmsSig9colorData: case cmsSigMCH9Data: return 9;
    case cmsSig10colorData: case cmsSigMCHAData: return 10;
    case cmsSig11colorData: case cmsSigMCHBData: return 11;
    case cmsSig12colorData: case cmsSigMCHCData: return 12;
    case cmsSig13colorData: case cmsSigMCHDData: return 13;
    case cmsSig14colorData: case cmsSigMCHEData: return 14;
    case cmsSig15colorData: case cmsSigMCHFData: return 15;
    default:
        return 0;
    }
}
