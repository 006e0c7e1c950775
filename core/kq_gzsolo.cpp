// zlib bound to the core: every block zlib asks for comes from the core's
// allocator, so the caller's memory procedures see it too.
#include "core/bas_gzsolo.h"

#include <cstdint>
#include <cstring>

#include "core/bas_logg.h"

namespace {

const char *zmsg(const z_stream *stream, int result) {
    return stream->msg ? stream->msg : zError(result);
}

// The one-shot decoder's memory error: raised once the stream is ended.
[[noreturn]] void uncompress_nomem(bas_core *core) {
    zep_bas_raise(core, BAS_E_NOMEM, "bas_gz_uncompress", "20");
}

}  // namespace

voidpf bas_gz_alloc(voidpf opaque, uInt items, uInt size) {
    auto *core = static_cast<bas_core *>(opaque);
    uint64_t total = static_cast<uint64_t>(items) * size;
    if (total == 0 || total > SIZE_MAX) return Z_NULL;
    void *mem = nullptr;
    // zlib's frames lie below: nothing may be raised through them
    if (zep_bas_try_all(core, [&] {
            mem = zep_bas_iso_malloc_impl(core, static_cast<size_t>(total), "bas_gz_alloc");
        }))
        return Z_NULL;
    return mem;
}

void bas_gz_free(voidpf opaque, voidpf block) {
    auto *core = static_cast<bas_core *>(opaque);
    zep_bas_try_all(core, [&] { zep_bas_free(core, block); });
}

void zep_bas_gz_stream_init(bas_core *core, z_stream *stream) {
    std::memset(stream, 0, sizeof *stream);
    stream->zalloc = bas_gz_alloc;
    stream->zfree = bas_gz_free;
    stream->opaque = core;
}

void zep_bas_gz_deflate_init(bas_core *core, z_stream *stream, int profile, int level) {
    ZEP_BAS_ASSERT(core, profile == BAS_GZ_MINIMAL || profile == BAS_GZ_NORMAL);
    zep_bas_gz_stream_init(core, stream);
    if (profile == BAS_GZ_NORMAL) {
        if (deflateInit(stream, level) != Z_OK) zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "deflateInit");
        zep_bas_logg_cond(core, 1, bas_lc_output, "\tUsing normal compression buffers...\n");
    } else {
        if (deflateInit2(stream, level, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY) != Z_OK)
            zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "deflateInit2");
        zep_bas_logg_cond(core, 1, bas_lc_output, "\tUsing minimal compression buffers...\n");
    }
}

int zep_bas_gz_uncompress(bas_core *core, unsigned char *dest, size_t *destlen,
                          const unsigned char *src, size_t srclen) {
    // zlib counts in 32 bits
    constexpr uint64_t limit = UINT64_C(1) << 32;
    if (static_cast<uint64_t>(*destlen) >= limit || static_cast<uint64_t>(srclen) >= limit)
        return Z_BUF_ERROR;

    z_stream zs;
    zep_bas_gz_stream_init(core, &zs);
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = static_cast<uInt>(srclen);
    // zlib takes a null buffer for a usage error: an empty one is just full
    unsigned char none = 0;
    zs.next_out = dest ? dest : &none;
    zs.avail_out = dest ? static_cast<uInt>(*destlen) : 0;

    int rc = inflateInit(&zs);
    if (rc == Z_MEM_ERROR) uncompress_nomem(core);
    if (rc != Z_OK) {
        zep_bas_warn(core, BAS_E_COMPRESSION_ERROR, zmsg(&zs, rc));
        return rc;
    }
    rc = inflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) {
        *destlen = zs.total_out;
        inflateEnd(&zs);
        return Z_OK;
    }
    // the message is one of zlib's static texts: still valid after the end
    const char *msg = zmsg(&zs, rc);
    bool truncated = zep_bas_gz_truncated(&zs, rc);
    bool full = zs.avail_out == 0;
    inflateEnd(&zs);
    if (rc == Z_MEM_ERROR) uncompress_nomem(core);
    zep_bas_warn(core, BAS_E_COMPRESSION_ERROR, msg);
    if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
    // input used up with room left: the data ends early; a full destination
    // is the caller's too small buffer
    if (truncated && !(rc == Z_BUF_ERROR && full)) return Z_DATA_ERROR;
    return rc;
}

bool zep_bas_gz_inflate_tolerant(bas_core *core, z_stream *stream, int *refusal_logged) {
    int rc = inflateUndermine(stream, 1);
    if (rc == Z_OK) return true;
    if (refusal_logged && !*refusal_logged) {
        *refusal_logged = 1;
        zep_bas_logg_cond(core, 1, bas_lc_imx,
                          "\tzlib refuses inflateUndermine (%d): streams decode strictly\n", rc);
    }
    return false;
}

bool zep_bas_gz_truncated(const z_stream *stream, int result) {
    if (result == Z_BUF_ERROR) return stream->avail_in == 0;
    return result == Z_DATA_ERROR && stream->msg &&
           std::strcmp(stream->msg, "invalid distance too far back") == 0;
}
