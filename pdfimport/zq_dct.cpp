// DCTDecode over libjpeg. libjpeg reports errors through error_exit, which
// must not return: it longjmps to a setjmp in a small frame that holds no
// C++ object, and the error is raised once libjpeg has returned.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "core/bas_core.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "images/ip_jpeg.h"
#include "pdfimport/imx_imgfilt.h"

namespace {

constexpr size_t DCT_BLOCK = 512;

}  // namespace

struct imx_dct {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    uint32_t pending;  // bytes of the current scanline not yet delivered
    size_t rowsize;
    uint32_t rows;  // rows remaining
    unsigned char *scanline;
    imx_object *imx;
    imx_pull src;
    jmp_buf jb;
    bas_cb_error cberr;  // the pull procedure raised: raise that, not IMX_E_CORRUPT_JPEG_STREAM
    bool active;         // decompression object created and not destroyed
    bool in_exit;
    char msg[JMSG_LENGTH_MAX];
};

namespace {

const ip_jpeg_api &jpeg() { return *zep_jp_api(); }

struct dct_source {
    jpeg_source_mgr pub;
    imx_dct *dct;
    JOCTET buf[DCT_BLOCK];
};

imx_dct *dct_of(j_common_ptr cinfo) { return static_cast<imx_dct *>(cinfo->client_data); }

void dct_output_message(j_common_ptr cinfo) {
    imx_dct *dct = dct_of(cinfo);
    bas_core *core = dct->imx->core;
    if (!zep_bas_logg_is_enabled(core, 2, bas_lc_opath)) return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    bool ok = zep_bas_callback_guard(core, dct->cberr, [&] { zep_bas_logg(core, "\tlibjpeg: %s\n", text); });
    if (!ok && !dct->in_exit) (*cinfo->err->error_exit)(cinfo);
}

[[noreturn]] void dct_error_exit(j_common_ptr cinfo) {
    imx_dct *dct = dct_of(cinfo);
    if (!dct->in_exit) {
        dct->in_exit = true;
        (*cinfo->err->output_message)(cinfo);
    }
    (*cinfo->err->format_message)(cinfo, dct->msg);
    std::longjmp(dct->jb, 1);
}

void dct_init_source(j_decompress_ptr) {}
void dct_term_source(j_decompress_ptr) {}

// Pulls one block; 0 at the end. A raise is kept in dct->cberr.
size_t dct_pull(imx_dct *dct, JOCTET *buf) {
    size_t n = 0;
    zep_bas_callback_guard(dct->imx->core, dct->cberr, [&] { n = dct->src.read(dct->src.ctx, buf, DCT_BLOCK); });
    return n > DCT_BLOCK ? 0 : n;
}

boolean dct_fill_inbuf(j_decompress_ptr cinfo) {
    auto *sm = reinterpret_cast<dct_source *>(cinfo->src);
    imx_dct *dct = sm->dct;
    size_t n = dct_pull(dct, sm->buf);
    if (dct->cberr.failed || n == 0) {
        // truncated data is an error, not an image padded with grey
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    sm->pub.next_input_byte = sm->buf;
    sm->pub.bytes_in_buffer = n;
    return TRUE;
}

void dct_skip_indata(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto *sm = reinterpret_cast<dct_source *>(cinfo->src);
    auto left = static_cast<size_t>(count);
    while (left > sm->pub.bytes_in_buffer) {
        left -= sm->pub.bytes_in_buffer;
        size_t n = dct_pull(sm->dct, sm->buf);
        if (sm->dct->cberr.failed) (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
        sm->pub.next_input_byte = sm->buf;
        sm->pub.bytes_in_buffer = n;
        if (n == 0) return;  // the next fill reports the end
    }
    sm->pub.next_input_byte += left;
    sm->pub.bytes_in_buffer -= left;
}

// The setjmp frames: plain data only, so that the longjmp of error_exit
// skips no destructor. Each returns 0 when libjpeg took the error exit.
int dct_j_create(imx_dct *dct) {
    if (setjmp(dct->jb)) return 0;
    dct->active = true;  // destroying a half-created object is safe
    jpeg().jpeg_CreateDecompress(&dct->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    dct->cinfo.mem->max_memory_to_use = static_cast<long>(IMX_IMG_BUDGET);
    auto *sm = static_cast<dct_source *>((*dct->cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&dct->cinfo), JPOOL_PERMANENT, sizeof(dct_source)));
    sm->pub.init_source = dct_init_source;
    sm->pub.fill_input_buffer = dct_fill_inbuf;
    sm->pub.skip_input_data = dct_skip_indata;
    sm->pub.resync_to_restart = jpeg().jpeg_resync_to_restart;
    sm->pub.term_source = dct_term_source;
    sm->pub.next_input_byte = nullptr;
    sm->pub.bytes_in_buffer = 0;
    sm->dct = dct;
    dct->cinfo.src = &sm->pub;
    return 1;
}

int dct_j_read_header(imx_dct *dct) {
    if (setjmp(dct->jb)) return 0;
    jpeg().jpeg_read_header(&dct->cinfo, TRUE);
    return 1;
}

int dct_j_start(imx_dct *dct) {
    if (setjmp(dct->jb)) return 0;
    jpeg().jpeg_start_decompress(&dct->cinfo);
    return 1;
}

int dct_j_read_line(imx_dct *dct, unsigned char *to, JDIMENSION *got) {
    if (setjmp(dct->jb)) return 0;
    JSAMPROW row = to;
    *got = jpeg().jpeg_read_scanlines(&dct->cinfo, &row, 1);
    return 1;
}

int dct_j_finish(imx_dct *dct) {
    if (setjmp(dct->jb)) return 0;
    if (dct->rows == 0)
        jpeg().jpeg_finish_decompress(&dct->cinfo);
    else
        jpeg().jpeg_abort_decompress(&dct->cinfo);  // finish would complain of too few scanlines
    return 1;
}

void dct_destroy(imx_dct *dct) {
    if (!dct->active) return;
    jpeg().jpeg_destroy_decompress(&dct->cinfo);
    dct->active = false;
}

// After libjpeg took the error exit: the object is gone, then the error.
[[noreturn]] void dct_fail(imx_dct *dct) {
    bas_core *core = dct->imx->core;
    dct_destroy(dct);
    if (dct->cberr.failed) zep_bas_rethrow(core);
    zep_bas_logg_cond(core, 1, bas_lc_opath, "\tlibjpeg called error_exit routine\n");
    zep_imx_error(dct->imx, IMX_E_CORRUPT_JPEG_STREAM, dct->msg, nullptr);
}

void dct_free(imx_dct *dct) {
    bas_core *core = dct->imx->core;
    dct_destroy(dct);
    if (dct->scanline) zep_bas_free(core, dct->scanline);
    dct->~imx_dct();
    zep_bas_free(core, dct);
}

}  // namespace

imx_dct *zep_imx_dct_open(imx_object *imx, imx_pull src) {
    bas_core *core = imx->core;
    if (!zep_jp_api()) zep_imx_error(imx, IMX_E_CORRUPT_JPEG_STREAM, "libjpeg cannot be loaded", nullptr);
    void *mem = zep_bas_calloc_impl(core, sizeof(imx_dct), "zep_imx_dct_open");
    auto *dct = new (mem) imx_dct();
    dct->imx = imx;
    dct->src = src;
    bas_owner<imx_dct, dct_free> owned{core, dct};
    {
        dct->cinfo.err = jpeg().jpeg_std_error(&dct->jerr);
        dct->jerr.error_exit = dct_error_exit;
        dct->jerr.output_message = dct_output_message;
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_opath)) dct->jerr.trace_level = 5;
        dct->cinfo.client_data = dct;
        if (!dct_j_create(dct) || !dct_j_read_header(dct)) dct_fail(dct);
        zep_jp_fix_decompress_colorspace(&dct->cinfo);
        // progressive and multi-scan data keep every coefficient of the image
        // (2 bytes each) until the last scan: refuse what the budget cannot hold
        if (jpeg().jpeg_has_multiple_scans(&dct->cinfo)) {
            uint64_t need = 0;
            const jpeg_decompress_struct &ci = dct->cinfo;
            if (__builtin_mul_overflow(uint64_t{ci.image_width}, uint64_t{ci.image_height}, &need) ||
                __builtin_mul_overflow(need, static_cast<uint64_t>(ci.num_components) * sizeof(JCOEF), &need) ||
                need > IMX_IMG_BUDGET) {
                dct_destroy(dct);
                zep_imx_error(imx, IMX_E_CORRUPT_JPEG_STREAM, "image too large", nullptr);
            }
        }
        if (!dct_j_start(dct)) dct_fail(dct);
        dct->rowsize = static_cast<size_t>(dct->cinfo.output_width) *
                       static_cast<size_t>(dct->cinfo.output_components);
        dct->rows = dct->cinfo.output_height;
        dct->scanline = static_cast<unsigned char *>(zep_bas_malloc_impl(core, dct->rowsize, "zep_imx_dct_open"));
        dct->pending = 0;
    }
    return owned.release();
}

size_t zep_imx_dct_read(imx_dct *dct, unsigned char *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (dct->pending) {
            size_t n = size - done < dct->pending ? size - done : dct->pending;
            std::memcpy(buf + done, dct->scanline + (dct->rowsize - dct->pending), n);
            done += n;
            dct->pending -= static_cast<uint32_t>(n);
            continue;
        }
        if (dct->rows == 0 || !dct->active) break;
        // a whole row fits: decode it in place, saving a copy
        bool direct = size - done >= dct->rowsize;
        JDIMENSION got = 0;
        if (!dct_j_read_line(dct, direct ? buf + done : dct->scanline, &got)) dct_fail(dct);
        if (got != 1) break;
        --dct->rows;
        if (direct)
            done += dct->rowsize;
        else
            dct->pending = static_cast<uint32_t>(dct->rowsize);
    }
    return done;
}

void zep_imx_dct_close(imx_dct *dct) {
    if (!dct) return;
    if (dct->active && !dct_j_finish(dct)) {
        // data errors behind the last row change nothing already delivered
        bas_core *core = dct->imx->core;
        zep_bas_logg_cond(core, 1, bas_lc_opath, "\tlibjpeg at close: %s\n", dct->msg);
    }
    dct_free(dct);
}

uint32_t zep_imx_dct_width(const imx_dct *dct) { return dct->cinfo.output_width; }
uint32_t zep_imx_dct_height(const imx_dct *dct) { return dct->cinfo.output_height; }
int zep_imx_dct_components(const imx_dct *dct) { return dct->cinfo.output_components; }
