// The PDF source: file and callback input, the block cache and the raw
// reads of the cross-reference and stream readers.
#include "pdfimport/imx_source.h"

#include <algorithm>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_file.h"
#include "core/bas_intr.h"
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

// The cursor's bytes when there are none to read.
const unsigned char empty_input[1] = {0};

// Points the cursor at offset in the len bytes at mem, the first of which
// lies at file offset start.
void set_cursor(imx_source *src, const unsigned char *mem, size_t len, int64_t start, int64_t offset) {
    src->base = mem;
    src->mem_start = mem;
    src->base_off = start;
    src->rp = mem + (offset - start);
    src->rend = mem + len;
}

// A cursor at offset with nothing in front of it: the next read refills.
void set_empty(imx_source *src, int64_t offset) {
    src->base = src->mem_start = src->rp = src->rend = empty_input;
    src->base_off = offset;
}

void forget_blocks(imx_source *src) {
    for (imx_block &b : src->blocks) {
        b.start = -1;
        b.len = 0;
        b.used = 0;
    }
    src->cur_block = -1;
}

// Sizes the cache for the file: every block of it up to the bound. Blocks
// beyond a smaller count are given back.
void size_blocks(imx_source *src) {
    const int64_t size = src->props.filesize;
    const int64_t need = size / IMX_BLOCK_SIZE + (size % IMX_BLOCK_SIZE != 0);
    src->whole_file = need <= IMX_BLOCK_MAX;
    src->block_count = need <= IMX_BLOCK_MIN ? IMX_BLOCK_MIN : need >= IMX_BLOCK_MAX ? IMX_BLOCK_MAX : static_cast<int>(need);
    for (int i = src->block_count; i < IMX_BLOCK_MAX; ++i)
        if (src->blocks[i].mem) {
            zep_bas_free(src->imx->core, src->blocks[i].mem);
            src->blocks[i].mem = nullptr;
        }
}

// Reads the aligned block at start into the free or least recently used
// slot; a seek error names want, the offset the reader asked for.
int load_block(imx_source *src, int64_t start, int64_t want) {
    // every loop over blocks meets the time limit and the interrupt, at the
    // pace of the stream reader (a tick per 16 bytes)
    imx_object *imx = src->imx;
    zep_bas_intr_tick_n(imx->core, &imx->core->intr, nullptr, 4, IMX_BLOCK_SIZE / 16);
    if (imx->intr) zep_bas_intr_tick_n(imx->core, imx->intr, imx->cb_opaque, 4, IMX_BLOCK_SIZE / 16);
    int slot = 0;
    if (src->whole_file)
        slot = static_cast<int>(start / IMX_BLOCK_SIZE);
    else
        for (int i = 1; i < src->block_count; ++i)
            if (src->blocks[i].used < src->blocks[slot].used) slot = i;
    imx_block &b = src->blocks[slot];
    if (!b.mem)
        b.mem = static_cast<unsigned char *>(zep_bas_malloc_impl(src->imx->core, IMX_BLOCK_SIZE, "imx_load_block"));
    // unusable until filled: a failing read leaves no half block behind,
    // and the cursor points at no block
    set_empty(src, want);
    src->cur_block = -1;
    b.start = -1;
    b.len = 0;
    b.used = 0;
    if (!src->positioned || src->io_pos != start) {
        const int was_positioned = src->positioned;
        src->positioned = 0;
        if (src->seekproc(src, start) == -1) {
            if (!src->probing_end) seek_error(src, want);
            // looking for the end: a place the input cannot go to lies
            // behind it, and the input stays where it was (a pipe)
            src->positioned = was_positioned;
            b.start = start;
            b.used = ++src->block_tick;
            src->props.filesize = start;
            src->cut_short = 1;
            return slot;
        }
    }
    src->positioned = 0;
    // partial reads are legal (callbacks, pipes): go on until full or 0
    size_t got = 0;
    while (got < IMX_BLOCK_SIZE) {
        size_t n = read_some(src, b.mem + got, IMX_BLOCK_SIZE - got, start + static_cast<int64_t>(got));
        if (n == 0) break;
        got += n;
    }
    src->positioned = 1;
    src->io_pos = start + static_cast<int64_t>(got);
    // a read of 0 bytes ended the input: nothing lies behind it
    if (got < IMX_BLOCK_SIZE && start + static_cast<int64_t>(got) < src->props.filesize) {
        src->props.filesize = start + static_cast<int64_t>(got);
        src->cut_short = 1;
    }
    b.start = start;
    b.len = got;
    b.used = ++src->block_tick;
    return slot;
}

// Points the cursor at offset (within the data) in a windowed mapping: to
// the end of its window, which is marked as read. Push-back reaches to the
// start of the file, as without windows.
void window_cursor(imx_source *src, int64_t offset) {
    const int64_t w = offset / IMX_MAP_WINDOW;
    const int64_t start = w * IMX_MAP_WINDOW;
    const int64_t end = std::min(start + IMX_MAP_WINDOW, src->whole_len);
    if (!src->win_marks[w]) {
        if (src->win_count * IMX_MAP_WINDOW >= IMX_MAP_RESIDENT) {
            zep_bas_file_release(src->file, 0, static_cast<uint64_t>(start));
            zep_bas_file_release(src->file, static_cast<uint64_t>(end), static_cast<uint64_t>(src->whole_len));
            std::memset(src->win_marks, 0, static_cast<size_t>(src->whole_len / IMX_MAP_WINDOW + 1));
            src->win_count = 0;
        }
        src->win_marks[w] = 1;
        ++src->win_count;
    }
    set_cursor(src, src->whole, static_cast<size_t>(end), 0, offset);
}

// Points the cursor at offset in file mode: in place, or in the block that
// holds it, read on a miss. Nothing is read at or past the end.
void position(imx_source *src, int64_t offset) {
    if (src->in_place) {
        if (offset >= 0 && offset <= src->whole_len) {
            if (src->win_marks)
                window_cursor(src, offset);
            else
                set_cursor(src, src->whole, static_cast<size_t>(src->whole_len), 0, offset);
        } else {
            set_empty(src, offset);
        }
        return;
    }
    if (offset < 0 || offset >= src->props.filesize) {
        set_empty(src, offset);
        return;
    }
    const int64_t start = offset - offset % IMX_BLOCK_SIZE;
    int slot = src->cur_block;
    if (src->whole_file) {
        slot = static_cast<int>(start / IMX_BLOCK_SIZE);
        if (src->blocks[slot].start != start) slot = -1;
    } else if (slot < 0 || src->blocks[slot].start != start) {
        slot = -1;
        for (int i = 0; i < src->block_count; ++i)
            if (src->blocks[i].start == start) slot = i;
    }
    if (slot < 0)
        slot = load_block(src, start, offset);
    else
        src->blocks[slot].used = ++src->block_tick;
    src->cur_block = slot;
    const imx_block &b = src->blocks[slot];
    if (offset - start > static_cast<int64_t>(b.len))
        set_empty(src, offset);  // behind the end of a short block
    else
        set_cursor(src, b.mem, b.len, start, offset);
}

void init_reader(imx_source *src) {
    bas_core *core = src->imx->core;
    src->ring = zep_bas_bsrb_new(core, 2);
    zep_bas_bsrb_next(src->ring);
    src->pf_text = zep_bas_bs_new(core);
    src->scratch = zep_bas_bs_new(core);
    src->pf_kind = IMX_TK_EOF;
    src->tok_kind = IMX_TK_EOF;
    forget_blocks(src);
    // a file starts at its first byte
    src->positioned = 1;
    src->io_pos = 0;
    set_empty(src, 0);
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
        // mapped or in memory: no copy, no system call
        if (!file->fp) {
            src->in_place = 1;
            src->whole = file->data ? file->data : empty_input;
            src->whole_len = file->data ? file->end - file->data : 0;
            if ((file->flags & BAS_FILE_MAPPED) && src->whole_len > IMX_MAP_RESIDENT)
                src->win_marks = static_cast<unsigned char *>(zep_bas_calloc_impl(
                    core, static_cast<size_t>(src->whole_len / IMX_MAP_WINDOW + 1), "imx_new_source"));
        }
    }
    init_reader(src);
    return src;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte reader

namespace zep_bas_detail {

int imx_src_refill(imx_source *src) {
    position(src, imx_tell(src));
    if (src->rp == src->rend) return -1;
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
    size_blocks(src);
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
    size_blocks(src);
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
        for (imx_block &b : src->blocks)
            if (b.mem) zep_bas_free(core, b.mem);
        if (src->win_marks) zep_bas_free(core, src->win_marks);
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
    // the blocks may hold an older end of the file
    const int64_t at = imx_tell(src);
    forget_blocks(src);
    size_blocks(src);
    if (src->mode == IMX_MODE_FILE) set_empty(src, at);
}

int64_t zep_imx_src_find_end(imx_object *imx) {
    imx_source *src = imx->source;
    if (src->in_place || src->mode != IMX_MODE_FILE || src->props.filesize <= 0) return src->props.filesize;
    const int64_t stated = src->props.filesize;
    const int64_t at = imx_tell(src);
    {
        src->probing_end = 1;
        bas_scope_exit done{[src] { src->probing_end = 0; }};
        position(src, stated - 1);
        // the input ended in front of the last block: the byte before the
        // new end tells whether the data reaches it
        if (src->props.filesize < stated && src->props.filesize > 0) position(src, src->props.filesize - 1);
    }
    if (src->props.filesize < stated) {
        // if not, the blocks from the start up to the first short one
        if (src->rp == src->rend)
            for (int64_t off = 0; off < src->props.filesize; off += IMX_BLOCK_SIZE) {
                position(src, off);
                if (src->rend - src->rp < IMX_BLOCK_SIZE) break;
            }
        if (zep_bas_logg_is_enabled(imx->core, 1, bas_lc_imx))
            zep_bas_logg(imx->core, "\tinput ends at offset %lld, before its stated size %lld\n",
                         static_cast<long long>(src->props.filesize), static_cast<long long>(stated));
    }
    set_empty(src, at);  // the next read refills there
    return src->props.filesize;
}

int zep_imx_src_cut_short(imx_object *imx) { return imx->source && imx->source->cut_short; }

// ---------------------------------------------------------------------------
// Raw input

void zep_imx_src_seek_raw(imx_object *imx, int64_t offset) {
    imx_source *src = imx->source;
    bas_core *core = imx->core;
    zep_bas_logg_cond(core, 6, bas_lc_imx, "\tseek_raw: pos %lld\n", static_cast<long long>(offset));
    src->pf_kind = IMX_TK_EOF;
    src->mode = IMX_MODE_FILE;
    if (src->in_place) {
        // the file's own rules: a memory file has no place past its end
        if (zep_bas_fseek(src->file, offset, SEEK_SET) != 0) seek_error(src, offset);
    } else if (offset < 0 || offset >= src->props.filesize) {
        // outside the data: the read procedure decides whether the place exists
        src->positioned = 0;
        do_seek(src, offset);
        src->positioned = 1;
        src->io_pos = offset;
    }
    position(src, offset);
}

int64_t zep_imx_src_tell_raw(imx_object *imx) { return imx_tell(imx->source); }

size_t zep_imx_src_read_raw(imx_object *imx, void *buffer, size_t length) {
    imx_source *src = imx->source;
    auto *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < length) {
        if (src->rp == src->rend) {
            position(src, imx_tell(src));
            if (src->rp == src->rend) break;
        }
        const size_t avail = static_cast<size_t>(src->rend - src->rp);
        const size_t n = avail < length - done ? avail : length - done;
        std::memcpy(out + done, src->rp, n);
        src->rp += n;
        done += n;
    }
    return done;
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
