// The PDF source: file and callback input, the two-buffer read cache and
// the raw reads of the cross-reference and stream readers.
#include "pdfimport/imx_source.h"

#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_path.h"
#include "core/bas_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_srcio.h"
#include "pdfimport/imx_xref.h"

using zep_bas_detail::imx_tell;

namespace {

// ---------------------------------------------------------------------------
// Input procedures

int64_t file_readproc(imx_source *src, void *buffer, size_t length) {
    size_t n = zep_bas_fread(buffer, 1, length, src->file);
    if (n == 0 && zep_bas_ferror(src->file)) return -1;
    return static_cast<int64_t>(n);
}

int file_seekproc(imx_source *src, int64_t offset) {
    return zep_bas_fseek(src->file, offset, SEEK_SET) == 0 ? 0 : -1;
}

void file_closeproc(imx_source *src) {
    zep_bas_fclose(src->file);
    src->file = nullptr;
}

int64_t cb_readproc(imx_source *src, void *buffer, size_t length) {
    size_t n = src->app_read(src->imx->cb_opaque, buffer, length);
    // more than asked cannot be trusted: the caller checks against length
    if (n > static_cast<size_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(n);
}

int cb_seekproc(imx_source *src, int64_t offset) {
    return src->app_seek(src->imx->cb_opaque, static_cast<long long>(offset)) == -1 ? -1 : 0;
}

[[noreturn]] void seek_error(imx_source *src, int64_t offset) {
    bas_core *core = src->imx->core;
    const char *off = zep_bas_errprintf(core, "0x%08llX", static_cast<long long>(offset));
    zep_bas_raise(core, IMX_E_SEEK_OFFSET_FILE, src->filename, off);
}

void do_seek(imx_source *src, int64_t offset) {
    if (src->seekproc(src, offset) == -1) seek_error(src, offset);
}

// One call of the read procedure for at most length bytes below the file
// size; a failure or a count beyond the request is a format error.
size_t read_some(imx_source *src, unsigned char *buffer, size_t length, int64_t offset) {
    if (offset >= src->props.filesize || length == 0) return 0;
    const uint64_t left = static_cast<uint64_t>(src->props.filesize - offset);
    if (left < length) length = static_cast<size_t>(left);
    int64_t n = src->readproc(src, buffer, length);
    if (n < 0 || static_cast<uint64_t>(n) > length) IMX_FORMAT_ERROR(src->imx);
    return static_cast<size_t>(n);
}

void set_cursor(imx_source *src, const imx_cachebuf &b, int64_t offset) {
    src->base = b.mem + 1;
    src->mem_start = src->base;
    src->base_off = b.start;
    src->rp = src->base + (offset - b.start);
    src->rend = src->base + (b.end - b.start);
}

void init_reader(imx_source *src) {
    bas_core *core = src->imx->core;
    src->ring = zep_bas_bsrb_new(core, 2);
    zep_bas_bsrb_next(src->ring);
    src->pf_text = zep_bas_bs_new(core);
    src->scratch = zep_bas_bs_new(core);
    src->pf_kind = IMX_TK_EOF;
    src->tok_kind = IMX_TK_EOF;
    src->chunk = IMX_CHUNK_SMALL;
    src->cache[0].start = src->cache[0].end = 0;
    src->curbuf = 0;
    src->nbufs = 1;
    src->positioned = 1;
    set_cursor(src, src->cache[0], 0);
    imx_doc_props &p = src->props;
    p.pdf_version = 170;
    p.root_id = -1;
    p.info_id = -1;
    p.xref_stream_id = -1;
    p.stream_method = 1;
    p.string_method = 1;
}

imx_source *new_source(imx_object *imx, const char *name, bas_file *file) {
    bas_core *core = imx->core;
    bas_mem<imx_source> owned{core, static_cast<imx_source *>(zep_bas_calloc_impl(core, sizeof(imx_source), "imx_new_source"))};
    imx_source *src = owned.get();
    src->imx = imx;
    src->mode = IMX_MODE_FILE;
    src->string_decrypt = 1;
    src->encrypt_id = -1;
    src->filename = zep_bas_strdup(core, name, "imx_new_source");
    owned.release();
    if (core->qhxrun) zep_bas_get_unix_pathname(src->filename);
    src->props.filename = src->filename;
    imx->source = src;
    // from here on the source owns the file: deleting it closes the file
    if (file) {
        src->file = file;
        src->readproc = file_readproc;
        src->seekproc = file_seekproc;
        src->closeproc = file_closeproc;
    }
    init_reader(src);
    return src;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte reader

namespace zep_bas_detail {

int imx_src_refill(imx_source *src) {
    imx_cachebuf &b = src->cache[src->curbuf];
    if (!src->positioned) {
        do_seek(src, b.end);
        src->positioned = 1;
    }
    const int64_t off = b.end;
    size_t n = read_some(src, b.mem + 1, static_cast<size_t>(src->chunk), off);
    b.start = off;
    b.end = off + static_cast<int64_t>(n);
    set_cursor(src, b, off);
    if (n == 0) return -1;
    return *src->rp++;
}

void imx_src_pushback_error(imx_source *src) {
    if (src->mode == IMX_MODE_OBJSTM) IMX_FORMAT_ERROR(src->imx);
    ZEP_BAS_ASSERT(src->imx->core, false);
    __builtin_unreachable();
}

void imx_format_error(imx_object *imx, const char *tag, int line) {
    zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, tag, zep_bas_errprintf(imx->core, "%d", line));
}

}  // namespace zep_bas_detail

// ---------------------------------------------------------------------------
// Making and deleting

imx_source *zep_imx_src_attach_file(imx_object *imx, bas_file *file) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, file != nullptr);
    ZEP_BAS_ASSERT(core, imx->source == nullptr);
    // the file is closed when no source took it
    bas_scope_exit close{[&] {
        if (!imx->source) zep_bas_run_quietly(core, [&] { zep_bas_fclose(file); });
    }};
    imx_source *src = new_source(imx, zep_bas_file_name(file), file);
    close.release();
    uint64_t size = zep_bas_file_size(file);
    src->props.filesize = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    return src;
}

imx_source *zep_imx_src_attach_callback(imx_object *imx, void *opaque, int64_t filesize,
                                        imx_readproc readproc, imx_seekproc seekproc) {
    bas_core *core = imx->core;
    ZEP_BAS_ASSERT(core, readproc != nullptr && seekproc != nullptr);
    ZEP_BAS_ASSERT(core, imx->source == nullptr);
    imx->cb_opaque = opaque;
    imx_source *src = new_source(imx, "-- callback --", nullptr);
    src->props.filesize = filesize < 0 ? 0 : filesize;
    src->app_read = readproc;
    src->app_seek = seekproc;
    src->readproc = cb_readproc;
    src->seekproc = cb_seekproc;
    return src;
}

void zep_imx_src_make(imx_object *imx, bas_file *file, const char *password, int repair) {
    zep_imx_src_attach_file(imx, file);
    zep_imx_init_source(imx, password, repair);
}

void zep_imx_src_make_callback(imx_object *imx, void *opaque, int64_t filesize, imx_readproc readproc,
                               imx_seekproc seekproc, const char *password, int repair) {
    zep_imx_src_attach_callback(imx, opaque, filesize, readproc, seekproc);
    zep_imx_init_source(imx, password, repair);
}

void zep_imx_src_delete(imx_object *imx) {
    imx->pagenums_loaded = 0;
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    if (src) {
        zep_imx_src_free_zs(imx);
        if (src->closeproc) src->closeproc(src);
        zep_bas_free(core, src->filename);
        if (src->ring) zep_bas_bsrb_delete(src->ring);
        if (src->pf_text) zep_bas_bs_delete(src->pf_text);
        if (src->scratch) zep_bas_bs_delete(src->scratch);
        if (src->redir) zep_bas_free(core, src->redir);
        if (src->excl) zep_bas_free(core, src->excl);
        if (src->docid) zep_bas_bs_delete(src->docid);
        if (src->decrypt_buf) zep_bas_free(core, src->decrypt_buf);
        zep_bas_detail::imx_free_crypt(src, core);
        zep_imx_src_imo_free(imx);
    }
    zep_imx_xref_delete(imx);
    if (imx->pctx && imx->pctx_delete) imx->pctx_delete(imx->pctx);
    imx->pctx = nullptr;
    if (imx->stm_lengths) zep_bas_vtr_delete(imx->stm_lengths);
    if (imx->stm_repair_lengths) zep_bas_vtr_delete(imx->stm_repair_lengths);
    imx->stm_lengths = imx->stm_repair_lengths = nullptr;
    if (src) zep_bas_free(core, src);
    imx->source = nullptr;
}

imx_doc_props *zep_imx_src_get_props(imx_object *imx) { return imx->source ? &imx->source->props : nullptr; }

const char *zep_imx_src_fname(imx_object *imx) { return imx->source->props.filename; }

bas_bs *zep_imx_src_docid(imx_object *imx) { return imx->source->docid; }

void zep_imx_src_repaired(imx_object *imx) { imx->source->props.repaired = 1; }

void zep_imx_src_reset(imx_object *imx) {
    imx_source *src = imx->source;
    if (!src->file) return;
    uint64_t size = zep_bas_file_size(src->file);
    src->props.filesize = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

// ---------------------------------------------------------------------------
// Raw input

void zep_imx_src_set_chunk(imx_object *imx, int chunk) {
    imx->source->chunk = chunk < 1 ? 1 : chunk > IMX_CACHE_SIZE ? IMX_CACHE_SIZE : chunk;
}

void zep_imx_src_seek_raw(imx_object *imx, int64_t offset) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    const bool logg = zep_bas_logg_is_enabled(core, 6, bas_lc_imx);
    if (logg) zep_bas_logg(core, "\tseek_raw: pos %lld\n", static_cast<long long>(offset));
    src->pf_kind = IMX_TK_EOF;
    src->mode = IMX_MODE_FILE;
    imx_cachebuf &cur = src->cache[src->curbuf];
    // the end of the current range counts: the next read refills from there
    if (offset >= cur.start && offset <= cur.end) {
        if (logg)
            zep_bas_logg(core, "\tseek_raw: cache buffer hit [%lld .. %lld]\n", static_cast<long long>(cur.start),
                         static_cast<long long>(cur.end));
        set_cursor(src, cur, offset);
        return;
    }
    const int other = 1 - src->curbuf;
    if (src->nbufs == 2) {
        imx_cachebuf &b = src->cache[other];
        if (offset >= b.start && offset < b.end) {
            if (logg)
                zep_bas_logg(core, "\tseek_raw: found cache buffer [%lld .. %lld]\n",
                             static_cast<long long>(b.start), static_cast<long long>(b.end));
            src->curbuf = other;
            src->positioned = 0;
            set_cursor(src, b, offset);
            return;
        }
    }
    if (logg) zep_bas_logg(core, "\tseek_raw: no cache buffer hit.\n");
    do_seek(src, offset);
    if (src->nbufs < 2) src->nbufs = 2;
    src->curbuf = other;
    imx_cachebuf &b = src->cache[other];
    b.start = b.end = offset;
    src->positioned = 1;
    set_cursor(src, b, offset);
}

int64_t zep_imx_src_tell_raw(imx_object *imx) { return imx_tell(imx->source); }

size_t zep_imx_src_read_raw(imx_object *imx, void *buffer, size_t length) {
    imx_source *src = imx->source;
    if (length == 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    const size_t avail = static_cast<size_t>(src->rend - src->rp);
    if (avail >= length) {
        std::memcpy(out, src->rp, length);
        src->rp += length;
        return length;
    }
    if (avail) std::memcpy(out, src->rp, avail);
    imx_cachebuf &b = src->cache[src->curbuf];
    // the cache is passed: its buffer becomes empty at its end
    b.start = b.end;
    set_cursor(src, b, b.end);
    if (!src->positioned) {
        do_seek(src, b.start);
        src->positioned = 1;
    }
    // partial reads are legal (callbacks, pipes): go on until filled or 0
    size_t got = 0;
    while (avail + got < length) {
        size_t n = read_some(src, out + avail + got, length - avail - got, b.start + static_cast<int64_t>(got));
        if (n == 0) break;
        got += n;
    }
    b.start = b.end = b.start + static_cast<int64_t>(got);
    set_cursor(src, b, b.start);
    return avail + got;
}

void zep_imx_src_set_memory_input(imx_object *imx, int mode, const unsigned char *data, size_t start,
                                  size_t limit) {
    imx_source *src = imx->source;
    ZEP_BAS_ASSERT(imx->core, (mode == IMX_MODE_OBJSTM || mode == IMX_MODE_MEMOBJ) && start <= limit);
    src->mode = mode;
    src->base = data;
    src->base_off = 0;
    src->mem_start = data + start;
    src->rp = data + start;
    src->rend = data + limit;
    src->pf_kind = IMX_TK_EOF;
}
