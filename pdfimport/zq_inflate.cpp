// The source's reusable inflate stream and the copy of a file source's
// input. One initialised zlib state serves the document's Flate streams one
// after the other; a nested stream gets a state of its own.
#include <zlib.h>

#include "core/bas_file.h"
#include "core/bas_gzsolo.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "pdfimport/imx_istream.h"

namespace {

const char *fname(imx_object *imx) { return imx->source ? zep_imx_src_fname(imx) : "???"; }

[[noreturn]] void zlib_error(imx_object *imx, int rc, const char *func) {
    zep_bas_raise(imx->core, IMX_E_DECOMPRESSION_ERROR_FILE, fname(imx), zError(rc), func);
}

// init_zs: a stream on the core's allocator in tolerant mode where zlib
// allows it; a zlib that refuses is logged once per handle and decodes
// strictly (a distance too far back then ends the data).
void init_zs(imx_object *imx, z_stream *zs) {
    bas_core *core = imx->core;
    zep_bas_gz_stream_init(core, zs);
    int rc = inflateInit(zs);
    if (rc == Z_MEM_ERROR) zep_bas_raise(core, BAS_E_NOMEM, "inflateInit", "20");
    if (rc != Z_OK) zlib_error(imx, rc, "inflateInit");
    zep_bas_gz_inflate_tolerant(core, zs, &core->gz_undermine_logged);
}

}  // namespace

z_stream *zep_imx_src_get_zs(imx_object *imx, z_stream *storage) {
    bas_core *core = imx->core;
    imx_source *src = imx->source;
    if (src && !src->zstream_busy) {
        if (!src->zstream_init) {
            bas_mem<z_stream> zs{core, static_cast<z_stream *>(zep_bas_calloc_impl(core, sizeof(z_stream), "init_zs"))};
            init_zs(imx, zs.get());
            src->zstream = zs.release();
            src->zstream_init = 1;
        }
        src->zstream_busy = 1;
        auto *zs = static_cast<z_stream *>(src->zstream);
        // a reset keeps the input pointer of the stream before
        zs->next_in = nullptr;
        zs->avail_in = 0;
        return zs;
    }
    init_zs(imx, storage);
    return storage;
}

void zep_imx_src_end_zs(imx_object *imx, z_stream *stream) {
    imx_source *src = imx->source;
    if (src && src->zstream_init && stream == src->zstream) {
        // free again even when the reset fails: the next stream starts over
        src->zstream_busy = 0;
        int rc = inflateReset(stream);
        if (rc != Z_OK) zlib_error(imx, rc, "inflateReset");
        zep_bas_gz_inflate_tolerant(imx->core, stream, &imx->core->gz_undermine_logged);
        return;
    }
    int rc = inflateEnd(stream);
    if (rc != Z_OK) zlib_error(imx, rc, "inflateEnd");
}

void zep_imx_src_free_zs(imx_object *imx) {
    imx_source *src = imx->source;
    if (!src || !src->zstream) return;
    auto *zs = static_cast<z_stream *>(src->zstream);
    if (src->zstream_init) inflateEnd(zs);
    zep_bas_free(imx->core, zs);
    src->zstream = nullptr;
    src->zstream_init = 0;
    src->zstream_busy = 0;
}

int zep_imx_src_callback_copy(imx_object *imx, imx_copy_writeproc write, void *opaque) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    // a callback source has no core file to copy
    if (!src || !src->file) return 0;
    if (zep_bas_fseek(src->file, 0, SEEK_SET) != 0) {
        zep_bas_set_fseek_errmsg(core, src->filename);
        return 0;
    }
    unsigned char buf[4096];
    int last = -1;
    for (;;) {
        size_t n = zep_bas_fread(buf, 1, sizeof buf, src->file);
        if (n == 0) break;
        write(opaque, buf, n);
        last = buf[n - 1];
    }
    if (last >= 0 && last != '\n' && last != '\r') write(opaque, "\n", 1);
    // the next cache refill seeks first
    src->positioned = 0;
    return 1;
}
