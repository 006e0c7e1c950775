// The PDF writer: output record, buffer pipeline (deflate, encryption,
// write-out), the channel stack, objects, streams, object streams and tokens.
#include "pdfsupport/bas_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_convfront.h"
#include "core/bas_encoding.h"
#include "core/bas_file.h"
#include "core/bas_gzsolo.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_util.h"

namespace {

// First size of every buffer and the limit for one uncompressed piece in write_direct;
// membuf_reinit shrinks a used memory stream back to it.
constexpr size_t MEMBUF_SIZE = 65536;
constexpr size_t CRYPTBUF_SIZE = 1024;
// The growth step doubles from 65536 up to 1048576 and then stays, so a full buffer grows by 64K,
// 128K, 256K, 512K, 1M, 1M and so on.
constexpr int64_t GROW_DOUBLING_LIMIT = 1048575;
constexpr size_t DEFLATE_CHUNK_MAX = 65520;
constexpr size_t FINISH_CHUNK = 128;
constexpr int64_t WARN_2GB = INT64_C(1) << 31;
// The first offset with eleven digits; an entry of a traditional cross-reference table has room
// for ten.
constexpr int64_t LIMIT_10E10 = INT64_C(10000000000);

// PDF's white space and delimiter bytes: next to one of them a token needs no separating space.
// cos_writeproc and zep_bas_end_obj use this to join objects.
bool is_ws_or_delim(unsigned char c) {
    switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
        return true;
    default:
        return false;
    }
}

bas_output_channel *current(bas_output *out) {
    ZEP_BAS_ASSERT(out->core, out->channel != nullptr);
    return out->channel;
}

// Plain and memory channels have a bas_membuf and the stream procedures. The object-stream channel
// has null for those entries in its table, so this must be tested before calling ops->buffer or
// the record procedures.
bool is_stream_channel(const bas_output_channel *ch) {
    return ch->ops->kind == BAS_CHANNEL_PLAIN || ch->ops->kind == BAS_CHANNEL_MEMSTREAM;
}

void check_kind(bas_output *out, const bas_output_channel *ch, int kind) {
    ZEP_BAS_ASSERT(out->core, ch != nullptr && ch->ops->kind == kind);
}

// Entry 0 exists too, as head of the free list. The reference may be kept while ids are added, as
// zep_bas_begin_obj_gen does.
bas_xr_entry &xref_at(bas_output *out, int64_t id) {
    ZEP_BAS_ASSERT(out->core, out->xref != nullptr && id >= 0 && id < zep_bas_vtr_size(out->xref));
    return zep_bas_vtr_at(out->xref, bas_xr_entry, static_cast<int>(id));
}

// --- buffers

void grow_membuf(bas_output *out, bas_membuf *mb, size_t need) {
    bas_core *core = out->core;
    // The fill is kept as a number across the realloc, since the block may move; pointers into the
    // buffer taken before are invalid afterwards.
    size_t used = static_cast<size_t>(mb->pos - mb->start);
    size_t cap = static_cast<size_t>(mb->end - mb->start);
    size_t want = zep_bas_size_add(core, used, need, "bas_membuf_grow");
    // cap is raised until the need fits: with 65536 bytes full and one more wanted, cap becomes
    // 131072 and the next step 131072.
    while (cap < want) {
        cap = zep_bas_size_add(core, cap, static_cast<size_t>(mb->grow), "bas_membuf_grow");
        if (mb->grow <= GROW_DOUBLING_LIMIT) mb->grow *= 2;
    }
    auto *p =
        static_cast<unsigned char *>(zep_bas_realloc_impl(core, mb->start, cap, "bas_membuf_grow"));
    mb->start = p;
    mb->pos = p + used;
    mb->end = p + cap;
}

void make_room(bas_output *out, bas_membuf *mb, size_t need) {
    if (static_cast<size_t>(mb->end - mb->pos) >= need) return;
    // The output's main buffer is emptied before it is enlarged. The flush does nothing for an
    // output kept in memory or with flush 0, and then the buffer grows as a memory stream's does.
    if (mb == &out->membuf) zep_bas_flush_stream(out);
    if (static_cast<size_t>(mb->end - mb->pos) >= need) return;
    grow_membuf(out, mb, need);
}

void ensure_cryptbuf(bas_output *out, bas_membuf *mb, size_t need) {
    if (static_cast<size_t>(mb->cryptbuf_size) >= need) return;
    mb->cryptbuf = static_cast<unsigned char *>(
        zep_bas_realloc_impl(out->core, mb->cryptbuf, need, "bas_membuf_cryptbuf"));
    mb->cryptbuf_size = static_cast<int64_t>(need);
}

void deflate_setup(bas_output *out, bas_membuf *mb) {
    zep_bas_gz_deflate_init(out->core, &mb->z, mb->deflate_mode, mb->compresslevel);
    mb->z_ready = 1;
    mb->z_level = mb->compresslevel;
}

void membuf_init(bas_output *out, bas_membuf *mb) {
    bas_core *core = out->core;
    mb->start = static_cast<unsigned char *>(
        zep_bas_realloc_impl(core, mb->start, MEMBUF_SIZE, "bas_membuf_init"));
    mb->pos = mb->start;
    mb->end = mb->start + MEMBUF_SIZE;
    mb->grow = static_cast<int64_t>(MEMBUF_SIZE);
    mb->cryptbuf = static_cast<unsigned char *>(
        zep_bas_realloc_impl(core, mb->cryptbuf, CRYPTBUF_SIZE, "bas_membuf_init"));
    mb->cryptbuf_size = CRYPTBUF_SIZE;
    mb->encrypting = 0;
    // With ef_only only embedded files are encrypted, so encryption starts off and
    // zep_bas_begin_stream_data turns it on for such a stream. The context is made all the same,
    // since it is needed then.
    if (out->cryptdata) {
        mb->encrypt = out->ef_only ? 0 : 1;
        if (!mb->cryptctx) mb->cryptctx = zep_bas_cryptctx_new(core);
    } else {
        mb->encrypt = 0;
        if (out->ef_only && !mb->cryptctx) mb->cryptctx = zep_bas_cryptctx_new(core);
    }
    // -1 marks a buffer with no object begun; put_string and zep_bas_begin_pdfstream assert a
    // positive id before they encrypt.
    mb->obj_id = -1;
    mb->obj_gen = 0;
    mb->level_changed = 0;
    mb->compressing = 0;
    mb->compresslevel = out->compresslevel;
    mb->deflate_mode = out->deflate_mode;
    mb->stream_level = -1;
    if (mb->z_ready) {
        deflateEnd(&mb->z);
        mb->z_ready = 0;
    }
    deflate_setup(out, mb);
}

// A memory stream used before: back to its first size, state as new.
void membuf_reinit(bas_output *out, bas_membuf *mb) {
    bas_core *core = out->core;
    if (static_cast<size_t>(mb->end - mb->start) > MEMBUF_SIZE) {
        mb->start = static_cast<unsigned char *>(
            zep_bas_realloc_impl(core, mb->start, MEMBUF_SIZE, "bas_membuf_reinit"));
        mb->end = mb->start + MEMBUF_SIZE;
    }
    mb->pos = mb->start;
    mb->grow = static_cast<int64_t>(MEMBUF_SIZE);
    if (static_cast<size_t>(mb->cryptbuf_size) > CRYPTBUF_SIZE) {
        mb->cryptbuf = static_cast<unsigned char *>(
            zep_bas_realloc_impl(core, mb->cryptbuf, CRYPTBUF_SIZE, "bas_membuf_reinit"));
        mb->cryptbuf_size = CRYPTBUF_SIZE;
    }
    mb->encrypting = 0;
    mb->encrypt = out->cryptdata && !out->ef_only ? 1 : 0;
    if ((out->cryptdata || out->ef_only) && !mb->cryptctx)
        mb->cryptctx = zep_bas_cryptctx_new(core);
    mb->obj_id = -1;
    mb->obj_gen = 0;
    mb->compressing = 0;
    mb->stream_level = -1;
    // The deflate state is kept, unlike in membuf_init; a changed level is only marked here and
    // applied when the next stream begins.
    if (mb->compresslevel != out->compresslevel) {
        mb->compresslevel = out->compresslevel;
        mb->level_changed = 1;
    }
}

void membuf_free(bas_core *core, bas_membuf *mb, int keep) {
    // With keep set, the data block and its pointers survive while the contexts, cryptbuf and
    // deflate state go; a later call with keep 0 has to free it.
    if (!keep) {
        zep_bas_free(core, mb->start);
        mb->start = mb->pos = mb->end = nullptr;
    }
    zep_bas_cryptctx_delete(mb->cryptctx);
    mb->cryptctx = nullptr;
    zep_bas_free(core, mb->cryptbuf);
    mb->cryptbuf = nullptr;
    mb->cryptbuf_size = 0;
    if (mb->z_ready) {
        deflateEnd(&mb->z);
        mb->z_ready = 0;
    }
    mb->compressing = 0;
    mb->encrypting = 0;
}

// Data into a buffer through its deflate and encryption state.
void write_direct(bas_output *out, bas_membuf *mb, const unsigned char *data, size_t length) {
    bas_core *core = out->core;
    if (length == 0) return;
    // a piece and its cipher overhead fit a buffer of the first size, so a
    // buffer that is written out never grows
    const size_t most = mb->encrypting ? MEMBUF_SIZE - BAS_AES_BLOCK : MEMBUF_SIZE;
    if (!mb->compressing) {
        // Works piece by piece so that make_room can flush between pieces: 200000 unencrypted
        // bytes go as three pieces of 65536 and one of 3392.
        while (length > 0) {
            size_t piece = length < most ? length : most;
            if (mb->encrypting) {
                make_room(out, mb, piece + BAS_AES_BLOCK);
                // zep_bas_encrypt returns the number of bytes it wrote, which need not equal the
                // input; the extra block of room covers the difference.
                mb->pos += zep_bas_encrypt(mb->cryptctx, piece, data, mb->pos);
            } else {
                make_room(out, mb, piece);
                std::memcpy(mb->pos, data, piece);
                mb->pos += piece;
            }
            data += piece;
            length -= piece;
        }
        return;
    }
    while (length > 0) {
        // avail_in is a 32-bit number, so longer data is fed in several rounds of the same deflate
        // stream.
        size_t piece = length < UINT32_MAX ? length : UINT32_MAX;
        // The output chunk is guessed as a quarter of the input plus 16: 1000 bytes give 266. A
        // wrong guess costs only further rounds of the loop.
        size_t chunk = (piece / 4 < DEFLATE_CHUNK_MAX ? piece / 4 : DEFLATE_CHUNK_MAX) + 16;
        if (chunk > most - BAS_AES_BLOCK) chunk = most - BAS_AES_BLOCK;
        mb->z.next_in = const_cast<Bytef *>(data);
        mb->z.avail_in = static_cast<uInt>(piece);
        do {
            unsigned char *target;
            if (mb->encrypting) {
                // With encryption on, deflate fills cryptbuf and the result is then encrypted into
                // the buffer; without it, deflate writes straight to the buffer and saves a copy.
                ensure_cryptbuf(out, mb, chunk);
                target = mb->cryptbuf;
            } else {
                make_room(out, mb, chunk);
                target = mb->pos;
            }
            mb->z.next_out = target;
            mb->z.avail_out = static_cast<uInt>(chunk);
            int rc = deflate(&mb->z, Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here: when the output was exactly full, the loop asks once
            // more, and deflate may have nothing left to give.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "Z_NO_FLUSH");
            size_t made = chunk - mb->z.avail_out;
            if (mb->encrypting) {
                make_room(out, mb, made + BAS_AES_BLOCK);
                mb->pos += zep_bas_encrypt(mb->cryptctx, made, mb->cryptbuf, mb->pos);
            } else {
                mb->pos += made;
            }
        } while (mb->z.avail_in > 0 || mb->z.avail_out == 0);
        data += piece;
        length -= piece;
    }
}

// --- channel operations

void plain_write(bas_output *out, bas_output_channel *ch, const void *data, size_t length) {
    check_kind(out, ch, BAS_CHANNEL_PLAIN);
    write_direct(out, &out->membuf, static_cast<const unsigned char *>(data), length);
}
void plain_record_start(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_PLAIN);
    // Measured in the whole output, with bytes already written out counted, so the length stays
    // right when the buffer is flushed in the middle of the stream.
    ch->data_start = zep_bas_tell_out(out);
}
void plain_record_end(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_PLAIN);
    ch->length = zep_bas_tell_out(out) - ch->data_start;
}
const unsigned char *plain_stream_data(bas_output *out, bas_output_channel *ch, size_t *length) {
    check_kind(out, ch, BAS_CHANNEL_PLAIN);
    *length = static_cast<size_t>(out->membuf.pos - out->membuf.start);
    return out->membuf.start;
}
bas_membuf *plain_buffer(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_PLAIN);
    return &out->membuf;
}

void memstream_write(bas_output *out, bas_output_channel *ch, const void *data, size_t length) {
    check_kind(out, ch, BAS_CHANNEL_MEMSTREAM);
    write_direct(out, &ch->membuf, static_cast<const unsigned char *>(data), length);
}
void memstream_record_start(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_MEMSTREAM);
    // A memory stream is never flushed, so positions relative to the buffer start are enough; they
    // also survive a move by grow_membuf.
    ch->data_start = ch->membuf.pos - ch->membuf.start;
}
void memstream_record_end(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_MEMSTREAM);
    ch->length = (ch->membuf.pos - ch->membuf.start) - ch->data_start;
}
void memstream_release(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_MEMSTREAM);
    membuf_free(out->core, &ch->membuf, 0);
}
const unsigned char *memstream_stream_data(bas_output *out, bas_output_channel *ch,
                                           size_t *length) {
    check_kind(out, ch, BAS_CHANNEL_MEMSTREAM);
    *length = static_cast<size_t>(ch->membuf.pos - ch->membuf.start);
    return ch->membuf.start;
}
bas_membuf *memstream_buffer(bas_output *out, bas_output_channel *ch) {
    check_kind(out, ch, BAS_CHANNEL_MEMSTREAM);
    return &ch->membuf;
}

void cos_write(bas_output *out, bas_cos_buffer *cb);

void cos_writeproc(bas_output *out, bas_output_channel *ch, const void *data, size_t length) {
    check_kind(out, ch, BAS_CHANNEL_COS);
    if (length == 0) return;
    bas_cos_buffer *cb = ch->cos;
    const auto *bytes = static_cast<const unsigned char *>(data);
    // The space between two objects is written late, when the first byte of the next one is known:
    // 5 followed by 7 needs one, 5 followed by << does not. The entry's offset was already taken,
    // so it moves by one.
    if (cb->need_space) {
        cb->need_space = 0;
        int n = zep_bas_vtr_size(cb->entries);
        if (!is_ws_or_delim(bytes[0]) && n > 0) {
            // a byte to spare is always left, so the space fits
            *cb->pos++ = ' ';
            zep_bas_vtr_at(cb->entries, bas_cos_entry, n - 1).offset += 1;
        }
    }
    // A write that would fill the buffer exactly also counts as overflow; this keeps the spare
    // byte the space above relies on.
    if (static_cast<size_t>(cb->end - cb->pos) <= length) {
        // the object does not fit: its object stream goes out now and the
        // rest of the object follows directly in the stream data
        cos_write(out, cb);
        // cos_write has pushed a plain channel, so the write below and later ones of this object
        // bypass the buffer. zep_bas_end_obj sees cos_overflow and finishes the stream.
        out->cos_overflow = cb;
        zep_bas_write(out, data, length);
        return;
    }
    std::memcpy(cb->pos, bytes, length);
    cb->pos += length;
}

}  // namespace

const bas_channel_ops bas_cos_rtti = {BAS_CHANNEL_COS, cos_writeproc, nullptr, nullptr,
                                      nullptr,         nullptr,       nullptr};
const bas_channel_ops bas_stream_rtti = {BAS_CHANNEL_PLAIN, plain_write, plain_record_start,
                                         plain_record_end,  nullptr,     plain_stream_data,
                                         plain_buffer};
const bas_channel_ops bas_memstream_rtti = {
    BAS_CHANNEL_MEMSTREAM, memstream_write,       memstream_record_start, memstream_record_end,
    memstream_release,     memstream_stream_data, memstream_buffer};

namespace {

// Marks the slot as owning nothing, so bas_release_channel skips it until push_channel stores a
// channel.
void bas_reclaim_channel(void *item) { *static_cast<bas_output_channel **>(item) = nullptr; }

void bas_release_channel(void *context, void *item) {
    auto *out = static_cast<bas_output *>(context);
    bas_output_channel *ch = *static_cast<bas_output_channel **>(item);
    if (!ch) return;
    // out->memstream is part of the output record: it is only marked free for the next memory
    // stream and keeps its buffer. States are 0 for never used, 1 for idle and 2 for on the stack.
    if (ch == &out->memstream) {
        ZEP_BAS_ASSERT(out->core, out->memstream_state == 2);
        out->memstream_state = 1;
        return;
    }
    if (ch->ops->kind == BAS_CHANNEL_MEMSTREAM) ch->ops->release(out, ch);
    zep_bas_free(out->core, ch);
}

const bas_ced pdf_channel_ced = {sizeof(bas_output_channel *), bas_reclaim_channel,
                                 bas_release_channel, nullptr};
const bas_ced xr_entry_ced = {sizeof(bas_xr_entry), nullptr, nullptr, nullptr};
const bas_ced cos_entry_ced = {sizeof(bas_cos_entry), nullptr, nullptr, nullptr};

void set_current(bas_output *out) {
    // out->channel caches the top of the stack and must be refreshed after each pop or resize.
    int n = zep_bas_vtr_size(out->channels);
    out->channel = n > 0 ? zep_bas_vtr_at(out->channels, bas_output_channel *, n - 1) : nullptr;
}

void push_channel(bas_output *out, bas_output_channel *ch) {
    bas_output_channel *&slot = zep_bas_vtr_push(out->channels, bas_output_channel *);
    slot = ch;
    out->channel = ch;
}

// The stream fields of a new plain or memory channel.
void init_stream_channel(bas_output_channel *ch, const bas_channel_ops *ops, int flags,
                         int64_t length_id) {
    ch->ops = ops;
    ch->compress = (flags & BAS_STREAM_COMPRESS) ? 1 : 0;
    ch->encrypt_stream = (flags & BAS_STREAM_ENCRYPT) ? 1 : 0;
    ch->embedded_file = (flags & BAS_STREAM_EMBEDDED_FILE) ? 1 : 0;
    ch->saved_level = -1;
    ch->length_id = length_id;
    ch->length = -1;
    ch->data_start = -1;
}

bas_output_channel *new_plain(bas_output *out, int flags, int64_t length_id) {
    auto *ch = static_cast<bas_output_channel *>(zep_bas_calloc_impl(
        out->core, sizeof(bas_output_channel), "bas_channel_push_plain_internal"));
    init_stream_channel(ch, &bas_stream_rtti, flags, length_id);
    return ch;
}

void push_plain_internal(bas_output *out, int flags, int64_t length_id) {
    // owned frees the channel if the push raises; once the stack holds it, release hands it over.
    // Without the release it would be freed twice.
    bas_mem<bas_output_channel> owned{out->core, new_plain(out, flags, length_id)};
    bas_output_channel *ch = owned.get();
    push_channel(out, ch);
    owned.release();
    zep_bas_logg_cond(out->core, 3, bas_lc_output,
                      "\tbas_channel_push_plain_internal end new %p count %d\n",
                      static_cast<void *>(ch), zep_bas_vtr_size(out->channels));
}

void cos_clear(bas_cos_buffer *cb) {
    // The id goes back to -1, so the next object begun in this buffer allocates a new object
    // stream.
    zep_bas_vtr_resize(cb->entries, 0);
    cb->objstm_id = -1;
    cb->pos = cb->start;
    cb->need_space = 0;
}

void cos_write(bas_output *out, bas_cos_buffer *cb) {
    bas_core *core = out->core;
    // Stays set until the stream is finished, by cos_do_flush or, after an overflow, by
    // zep_bas_end_obj. While it is set, beginning an object in a buffer or a memory stream fails
    // an assertion.
    out->cos_flushing = 1;
    int n = zep_bas_vtr_size(cb->entries);
    char line[64];
    int64_t first = 0;
    for (int i = 0; i < n; ++i) {
        const bas_cos_entry &e = zep_bas_vtr_at(cb->entries, bas_cos_entry, i);
        // /First is the length of the number pairs and must be written before them, so the lines
        // are formatted once just to be counted. Object 12 at 0 and object 13 at 25 give "12 0"
        // and "13 25" with line ends, 5 + 6 = 11. The format must stay the same as in the second
        // loop.
        first += zep_bas_snprintf(core, line, sizeof line, "%ld %d\n", static_cast<long>(e.id),
                                  e.offset);
    }
    // The 0 for the length asks for a separate length object, as the size is unknown until the
    // data is compressed.
    zep_bas_begin_stream_obj(out, cb->objstm_id, 0, 0, BAS_STREAM_COMPRESS | BAS_STREAM_ENCRYPT);
    zep_bas_printf(out, "/Type/ObjStm/N %d/First %ld", n, static_cast<long>(first));
    zep_bas_begin_stream_data(out);
    for (int i = 0; i < n; ++i) {
        const bas_cos_entry &e = zep_bas_vtr_at(cb->entries, bas_cos_entry, i);
        zep_bas_printf(out, "%ld %d\n", static_cast<long>(e.id), e.offset);
    }
    zep_bas_write(out, cb->start, static_cast<size_t>(cb->pos - cb->start));
}

void cos_do_flush(bas_output *out, bas_cos_buffer *cb) {
    int n = zep_bas_vtr_size(cb->entries);
    if (n > 0) {
        zep_bas_logg_cond(out->core, 3, bas_lc_output, "\tbas_cos_do_flush: flushing %d entries\n",
                          n);
        cos_write(out, cb);
        out->cos_flushing = 0;
        zep_bas_end_stream_obj(out, nullptr);
    } else {
        zep_bas_logg_cond(out->core, 3, bas_lc_output, "\tbas_cos_do_flush: nothing to flush\n");
    }
    cos_clear(cb);
}

void free_cos(bas_core *core, bas_cos_buffer *cb) {
    zep_bas_vtr_delete(cb->entries);
    zep_bas_free(core, cb->start);
    zep_bas_free(core, cb);
}

// A string's bytes, escaped, in pieces.
void put_escaped(bas_output *out, const unsigned char *data, size_t length) {
    // One input byte gives at most two output bytes. n is below 512 at the top of the loop, so 513
    // is the highest fill before a write, and the closing parenthesis still fits after the loop.
    unsigned char buf[2 * 256 + 2];
    size_t n = 0;
    buf[n++] = '(';
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = data[i];
        switch (c) {
        case '\n':
            buf[n++] = '\\';
            buf[n++] = 'n';
            break;
        // An unescaped carriage return in a literal string would be read as a line feed, which
        // would change binary data such as cipher text.
        case '\r':
            buf[n++] = '\\';
            buf[n++] = 'r';
            break;
        case '(':
        case ')':
        case '\\':
            buf[n++] = '\\';
            buf[n++] = c;
            break;
        default:
            buf[n++] = c;
            break;
        }
        if (n >= 2 * 256) {
            zep_bas_write(out, buf, n);
            n = 0;
        }
    }
    buf[n++] = ')';
    zep_bas_write(out, buf, n);
}

void put_string(bas_output *out, const unsigned char *data, size_t length) {
    bas_core *core = out->core;
    // The limits apply to the string as given, before encryption and escaping lengthen it. 65535
    // bytes pass where the first limit holds, 65536 raise.
    if (length >= 65536 && core->compatibility <= 150)
        zep_bas_raise(core, BAS_E_STRING_TOO_LONG, 65535);
    if (out->pdfa >= 3 && out->pdfa <= 8 && length >= 32768)
        zep_bas_raise(core, BAS_E_STRING_TOO_LONG, 32767);
    bas_output_channel *ch = current(out);
    if (is_stream_channel(ch) && !(out->flags & BAS_OUT_NOWRITE)) {
        bas_membuf *mb = ch->ops->buffer(out, ch);
        // Inside an encrypted stream encrypting is set, and the string is then covered by the
        // stream's encryption; a second pass here would encrypt it twice. Strings in an
        // object-stream buffer are skipped too, as that stream is encrypted as a whole.
        if (mb->encrypt && !mb->encrypting) {
            ZEP_BAS_ASSERT(core,
                           out->cryptdata != nullptr && mb->obj_id > 0 && mb->obj_id <= INT32_MAX);
            // The 32 extra bytes hold what beginning and ending the encryption add around the
            // data.
            size_t need = zep_bas_size_add(core, length, 32, "zep_bas_put_pdfstring");
            ensure_cryptbuf(out, mb, need);
            int id = static_cast<int>(mb->obj_id);
            size_t n =
                zep_bas_begin_encrypt(mb->cryptctx, out->cryptdata, id, mb->obj_gen, mb->cryptbuf);
            n += zep_bas_encrypt(mb->cryptctx, length, data, mb->cryptbuf + n);
            n += zep_bas_end_encrypt(mb->cryptctx, mb->cryptbuf + n);
            // Escaping follows encryption because cipher text may contain parentheses and
            // backslashes. cryptbuf stays untouched while it is written out, since write_direct
            // uses it only while encrypting is set.
            put_escaped(out, mb->cryptbuf, n);
            return;
        }
    }
    put_escaped(out, data, length);
}

// A block of the core, freed when the scope ends (also when an error unwinds).
using core_block = bas_mem<char>;

}  // namespace

// ---------------------------------------------------------------------------
// Output record and buffer

bas_output *zep_bas_boot_output(bas_core *core) {
    auto *out = static_cast<bas_output *>(
        zep_bas_calloc_impl(core, sizeof(bas_output), "zep_bas_boot_output"));
    out->core = core;
    // If one of the allocations raises, the half-built record is shut down and freed; calloc has
    // left the unset pointers null.
    bas_scope_exit drop{[&] {
        zep_bas_shutdown_output(out);
        zep_bas_free(core, out);
    }};
    out->id1 = zep_bas_bs_new(core);
    out->id2 = zep_bas_bs_new(core);
    out->channels = zep_bas_vtr_new(core, &pdf_channel_ced, out, &vtr_dflt_parms);
    drop.release();
    out->flags = BAS_OUT_OBJLIMIT;
    out->membuf.obj_id = -1;
    out->encrypt_id = -1;
    out->last_length = -1;
    out->memstream_state = 0;
    return out;
}

void zep_bas_init_outctl(bas_outctl *ctl) {
    std::memset(static_cast<void *>(ctl), 0, sizeof *ctl);
    ctl->objlimit = 1;
    ctl->flush = 1;
    ctl->objstm_capacity = 200;
    ctl->deflate_mode = BAS_GZ_NORMAL;
}

void zep_bas_shutdown_outctl(bas_outctl *ctl) {
    // Closes the file only if zep_bas_init_output has not taken it over, which clears ctl->fp.
    if (ctl->fp) zep_bas_fclose(ctl->fp);
    ctl->fp = nullptr;
}

// Empty passwords count as not given; restrictions alone are enough for encryption.
int zep_bas_is_encrypting(const char *pw1, const char *pw2, const char *pw3, int restrictions) {
    return (pw1 && *pw1) || (pw2 && *pw2) || (pw3 && *pw3) || restrictions != 0;
}

int zep_bas_is_encrypting_outctl(const bas_outctl *ctl) {
    return zep_bas_is_encrypting(ctl->master_password, ctl->user_password, nullptr,
                                 ctl->restrictions);
}

int zep_bas_open_pdffile(bas_core *core, bas_outctl *ctl) {
    // Returns 1 also when there is nothing to open: a file is open already, the caller has a write
    // procedure, or the output stays in memory because no name is given.
    if (ctl->fp || ctl->writeproc || !ctl->filename || !*ctl->filename) return 1;
    if (std::strcmp(ctl->filename, "-") == 0) {
        ctl->fp = zep_bas_fopen_fp(core, "-", stdout, BAS_FILE_WRITE);
        return 1;
    }
    ctl->fp =
        zep_bas_fopen(core, ctl->filename, "PDF ", nullptr, 0, BAS_FILE_WRITE | BAS_FOPEN_BINARY);
    if (!ctl->fp) {
        // the message again, with the name cut to 256 bytes
        int err = errno;
        char name[257];
        zep_bas_snprintf_cut(core, name, sizeof name, "%s", ctl->filename);
        // Formatting the name may change errno, and the message needs the value of the failed
        // open.
        errno = err;
        zep_bas_set_fopen_errmsg(core, BAS_E_OPEN_FILE_WRITE, "PDF ", name);
        return 0;
    }
    return 1;
}

void zep_bas_init_output(void *opaque, bas_output *out, bas_pdf_version version, bas_outctl *ctl,
                         const bas_security *cryptdata) {
    bas_core *core = out->core;
    // Drops whatever an earlier document left, its file included, before the fields are set again.
    zep_bas_cleanup_output(out, 0);
    out->fileptr = ctl->fp;
    // The output now owns the file; clearing the field keeps zep_bas_shutdown_outctl from closing
    // it as well.
    ctl->fp = nullptr;
    // An opened file wins over a write procedure. With neither, the document stays in the buffer
    // for zep_bas_get_stream_contents.
    out->writeproc = out->fileptr ? bas_writeproc_file : ctl->writeproc;
    out->pdfa = ctl->pdfa;
    out->pdfx = ctl->pdfx;
    out->flags &= ~(BAS_OUT_WARNED_2GB | BAS_OUT_WARNED_10E10 | BAS_OUT_NOWRITE | BAS_OUT_OBJLIMIT |
                    BAS_OUT_OPEN);
    if (ctl->nowrite & 1) out->flags |= BAS_OUT_NOWRITE;
    if (ctl->objlimit & 1) out->flags |= BAS_OUT_OBJLIMIT;
    zep_bas_bs_copy(out->id1, out->id2);
    out->encrypt_id = -1;
    out->encrypt_gen = 0;
    if (cryptdata) {
        out->cryptdata = zep_bas_dup_cryptdata(core, cryptdata);
        out->ef_only = cryptdata->ef_only;
    } else {
        out->cryptdata = zep_bas_init_encrypt(
            core, out->id1, ctl->crypt_algorithm, ctl->user_password, ctl->master_password,
            ctl->restrictions, version, ctl->plainmeta, ctl->ef_only);
        out->ef_only = ctl->ef_only;
    }
    if (ctl->filename) out->filename = zep_bas_strdup(core, ctl->filename, "zep_bas_init_output");
    out->opaque = opaque;
    out->compresslevel = 6;
    out->flush = ctl->flush;
    out->objstm_capacity = ctl->objstm_capacity > 0 ? ctl->objstm_capacity : 1;
    // any use of object streams needs a cross-reference stream
    out->objstm_mode = ctl->objstm_mode == 0 ? 0 : (ctl->objstm_mode | BAS_OBJSTM_XREFSTREAM);
    out->deflate_mode = ctl->deflate_mode;
    out->cos_flushing = 0;
    out->cos_overflow = nullptr;
    out->last_length = -1;

    out->xref = zep_bas_vtr_new(core, &xr_entry_ced, nullptr, &vtr_dflt_parms);
    // Entry 0 heads the free list with generation 65535, as PDF requires; it also makes the first
    // allocated id 1.
    bas_xr_entry &head = zep_bas_vtr_push(out->xref, bas_xr_entry);
    head = bas_xr_entry{BAS_XR_FREE, 0, 65535};

    // Must follow the set-up of cryptdata, ef_only, compresslevel and deflate_mode, which
    // membuf_init copies or tests.
    membuf_init(out, &out->membuf);
    out->total = 0;
    if (out->fileptr) {
        // Offsets count from the start of the file, so a file that is not at its beginning
        // contributes its position. A failed tell counts as 0.
        int64_t at = zep_bas_ftell(out->fileptr);
        out->total = at > 0 ? at : 0;
    }
    zep_bas_vtr_resize(out->channels, 0);
    out->channel = nullptr;
    // The bottom channel, the one zep_bas_close_output leaves on the stack; zep_bas_write asserts
    // a channel, so it has to be there before the header.
    push_plain_internal(out, 0, -1);

    zep_bas_write_pdfversion(out, version);
    static const unsigned char binary_comment[6] = {'%', 0xE4, 0xE3, 0xCF, 0xD2, '\n'};
    zep_bas_write(out, binary_comment, sizeof binary_comment);
    // Set last: if an error leaves before, zep_bas_close_output does nothing and
    // zep_bas_cleanup_output clears up.
    out->flags |= BAS_OUT_OPEN;
}

void zep_bas_close_output(bas_output *out, int remove) {
    if (!(out->flags & BAS_OUT_OPEN)) return;
    bas_core *core = out->core;
    // Cleared first, so a second close, or one after an error in here, returns at once.
    out->flags &= ~BAS_OUT_OPEN;
    // Channels left open by an unfinished document are released, down to the bottom plain one. A
    // memory stream on top would also keep zep_bas_flush_stream from writing.
    if (zep_bas_vtr_size(out->channels) > 1) zep_bas_vtr_resize(out->channels, 1);
    set_current(out);
    ZEP_BAS_ASSERT(core, out->channel != nullptr && out->channel->ops->kind == BAS_CHANNEL_PLAIN);
    // Any value but 0 lets the last flush write, whatever the caller had chosen.
    out->flush = 3;
    zep_bas_flush_stream(out);
    if (out->fileptr) {
        zep_bas_fclose(out->fileptr);
        out->fileptr = nullptr;
        out->writeproc = nullptr;
    }
    if (remove && out->filename) {
        char *native = zep_bas_get_char_filename(core, out->filename);
        std::remove(native);
        zep_bas_free(core, native);
    }
    zep_bas_free(core, out->filename);
    out->filename = nullptr;
    zep_bas_vtr_delete(out->xref);
    out->xref = nullptr;
    if (out->cryptdata) {
        std::memset(static_cast<void *>(out->cryptdata), 0, sizeof *out->cryptdata);
        zep_bas_free(core, out->cryptdata);
        out->cryptdata = nullptr;
    }
}

void zep_bas_cleanup_output(bas_output *out, int keep_buffer) {
    bas_core *core = out->core;
    membuf_free(core, &out->membuf, keep_buffer);
    zep_bas_vtr_delete(out->xref);
    out->xref = nullptr;
    if (out->cryptdata) {
        std::memset(static_cast<void *>(out->cryptdata), 0, sizeof *out->cryptdata);
        zep_bas_free(core, out->cryptdata);
        out->cryptdata = nullptr;
    }
    // what an unfinished document left behind
    if (out->fileptr) {
        zep_bas_fclose(out->fileptr);
        out->fileptr = nullptr;
        out->writeproc = nullptr;
    }
    zep_bas_free(core, out->filename);
    out->filename = nullptr;
    // Buffers taken off the list by zep_bas_cos_flushall are not found here and stay with their
    // owner.
    while (out->cos_buffers) {
        bas_cos_buffer *next = out->cos_buffers->next;
        free_cos(core, out->cos_buffers);
        out->cos_buffers = next;
    }
    out->cos_overflow = nullptr;
    out->cos_flushing = 0;
}

void zep_bas_shutdown_output(bas_output *out) {
    bas_core *core = out->core;
    zep_bas_cleanup_output(out, 0);
    zep_bas_bs_delete(out->id1);
    zep_bas_bs_delete(out->id2);
    out->id1 = out->id2 = nullptr;
    // Has to run before the memory stream's buffer is freed and its state reset: releasing that
    // channel asserts state 2.
    zep_bas_vtr_delete(out->channels);
    out->channels = nullptr;
    out->channel = nullptr;
    // Any state but 0 means the buffer may exist, even when its set-up was cut short by an error.
    if (out->memstream_state != 0) membuf_free(core, &out->memstream.membuf, 0);
    out->memstream_state = 0;
}

int zep_bas_output_is_open(const bas_output *out) { return (out->flags & BAS_OUT_OPEN) ? 1 : 0; }
void *zep_bas_get_opaque(const bas_output *out) { return out->opaque; }
bas_file *zep_bas_output_get_fileptr(const bas_output *out) { return out->fileptr; }
const bas_security *zep_bas_get_output_cryptdata(const bas_output *out) { return out->cryptdata; }
int zep_bas_get_compresslevel(const bas_output *out) { return out->compresslevel; }

int64_t zep_bas_tell_out(const bas_output *out) {
    // The offset in the finished file: bytes already written plus those waiting in the main
    // buffer. Data in memory streams is not counted until it is copied there.
    return out->total + (out->membuf.pos - out->membuf.start);
}

int zep_bas_stream_not_empty(const bas_output *out) {
    return !out->writeproc && out->membuf.pos > out->membuf.start;
}

const unsigned char *zep_bas_get_stream_contents(bas_output *out, size_t *length, int take) {
    // Once bytes go to a write procedure the buffer no longer holds the whole document, so
    // fetching it is refused.
    if (out->writeproc) zep_bas_raise(out->core, BAS_E_FETCH_BUFFER_CONTENTS);
    size_t n = static_cast<size_t>(out->membuf.pos - out->membuf.start);
    *length = n;
    // Taking empties the buffer but keeps the block, so the returned data is good until the next
    // write. total grows by the same amount, which keeps later offsets right.
    if (take) {
        out->total += static_cast<int64_t>(n);
        out->membuf.pos = out->membuf.start;
    }
    return out->membuf.start;
}

size_t bas_writeproc_file(bas_output *out, const void *data, size_t length) {
    bas_core *core = out->core;
    size_t done = 0;
    // a failing write is reported by the caller with the output's file name
    if (zep_bas_try(core, [&] {
            // A short write counts as 0, so zep_bas_flush_stream sees it as a failure; partial
            // counts are not reported.
            done = zep_bas_fwrite_direct(out->fileptr, data, length) == length ? length : 0;
        })) {
        return 0;
    }
    return done;
}

void zep_bas_flush_stream(bas_output *out) {
    bas_membuf *mb = &out->membuf;
    // No write procedure means the document stays in memory. With a memory stream on top nothing
    // is written either; the plain channel that zep_bas_end_stream_obj pushes to copy one out
    // makes flushing possible again.
    if (!out->writeproc || out->flush == 0 || !out->channel ||
        out->channel->ops->kind == BAS_CHANNEL_MEMSTREAM || mb->pos <= mb->start)
        return;
    bas_core *core = out->core;
    size_t n = static_cast<size_t>(mb->pos - mb->start);
    size_t written = out->writeproc(out, mb->start, n);
    // After a failed write nothing more may go out: buffer and write procedure are dropped before
    // the error is raised, so a later close does not try again.
    if (written < n) {
        zep_bas_free(core, mb->start);
        mb->start = mb->pos = mb->end = nullptr;
        out->writeproc = nullptr;
        zep_bas_set_fwrite_errmsg(core, out->filename ? out->filename : "");
        zep_bas_rethrow(core);
    }
    // Both change together: zep_bas_tell_out adds them up, and its result must be the same before
    // and after a flush.
    out->total += static_cast<int64_t>(n);
    mb->pos = mb->start;
    if (out->total >= WARN_2GB && !(out->flags & BAS_OUT_WARNED_2GB)) {
        out->flags |= BAS_OUT_WARNED_2GB;
        if (out->pdfa >= 1 && out->pdfa <= 8)
            zep_bas_warn(core, BAS_E_DOCUMENTS_LIMITED_2GB, zep_bas_get_pdfa_identifier(out->pdfa));
        else
            zep_bas_warn(core, BAS_E_FILE_SIZE_EXCEEDS_2GB);
    }
    if (out->total >= LIMIT_10E10) {
        // Without a cross-reference stream the ten-digit offsets cannot be written, so this is an
        // error; with one it is a single warning.
        if (out->objstm_mode == 0) zep_bas_raise(core, BAS_E_TRADITIONAL_XREF_OFFSETS);
        if (!(out->flags & BAS_OUT_WARNED_10E10)) {
            out->flags |= BAS_OUT_WARNED_10E10;
            zep_bas_warn(core, BAS_E_FILE_SIZE_EXCEEDS_10);
        }
    }
}

void zep_bas_write(bas_output *out, const void *data, size_t length) {
    if (out->flags & BAS_OUT_NOWRITE) return;
    bas_output_channel *ch = current(out);
    ch->ops->write(out, ch, data, length);
}

void zep_bas_puts(bas_output *out, const char *text) {
    zep_bas_write(out, text, std::strlen(text));
}

void zep_bas_putc(bas_output *out, int byte) {
    unsigned char c = static_cast<unsigned char>(byte);
    zep_bas_write(out, &c, 1);
}

void zep_bas_printf(bas_output *out, const char *fmt, ...) {
    if (out->flags & BAS_OUT_NOWRITE) return;
    char buf[BAS_VSPRINTF_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = zep_bas_vsprintf(out->core, 0, buf, fmt, ap);
    va_end(ap);
    zep_bas_write(out, buf, static_cast<size_t>(n));
}

void zep_bas_set_compresslevel(bas_output *out, int level) {
    ZEP_BAS_ASSERT(out->core, level >= 0 && level <= 9);
    // The level is only noted here. A stream in progress keeps its own, and the new one takes
    // effect in the next zep_bas_begin_pdfstream.
    out->compresslevel = level;
    if (out->channel && is_stream_channel(out->channel)) {
        bas_membuf *mb = out->channel->ops->buffer(out, out->channel);
        mb->compresslevel = level;
        mb->level_changed = 1;
    }
    out->membuf.compresslevel = level;
    out->membuf.level_changed = 1;
}

int zep_bas_uses_aes(const bas_output *out) {
    return out->cryptdata && zep_bas_is_aes(out->cryptdata);
}

void zep_bas_enable_crypt(bas_output *out) {
    if (!out->cryptdata) return;
    bas_output_channel *ch = current(out);
    ZEP_BAS_ASSERT(out->core, is_stream_channel(ch));
    ch->ops->buffer(out, ch)->encrypt = 1;
}

void zep_bas_disable_crypt(bas_output *out) {
    bas_output_channel *ch = current(out);
    ZEP_BAS_ASSERT(out->core, is_stream_channel(ch));
    ch->ops->buffer(out, ch)->encrypt = 0;
}

void zep_bas_begin_pdfstream(bas_output *out) {
    bas_core *core = out->core;
    bas_output_channel *ch = current(out);
    ZEP_BAS_ASSERT(core, is_stream_channel(ch));
    zep_bas_puts(out, "\nstream\n");
    // The count starts after the keyword and before the cipher's first bytes, so /Length covers
    // what encryption adds.
    ch->ops->record_start(out, ch);
    if (out->flags & BAS_OUT_NOWRITE) return;
    bas_membuf *mb = ch->ops->buffer(out, ch);
    if (mb->encrypt && !mb->encrypting) {
        ZEP_BAS_ASSERT(core,
                       out->cryptdata != nullptr && mb->obj_id > 0 && mb->obj_id <= INT32_MAX);
        make_room(out, mb, BAS_AES_BLOCK);
        mb->pos += zep_bas_begin_encrypt(mb->cryptctx, out->cryptdata, static_cast<int>(mb->obj_id),
                                         mb->obj_gen, mb->pos);
        // Set after the keyword is written, which has to stay readable; from here write_direct
        // encrypts.
        mb->encrypting = 1;
    }
    if (mb->compresslevel == 0) return;
    ZEP_BAS_ASSERT(core, mb->compresslevel > 0 && mb->z_ready);
    mb->stream_level = mb->compresslevel;
    // A level that changed and came back, as 6, 0, 6 around an uncompressed stream, needs no new
    // state: deflateReset is enough.
    if (mb->level_changed && mb->compresslevel != mb->z_level) {
        // Z_DATA_ERROR only says a stream was left unfinished; the state is freed all the same
        if (deflateEnd(&mb->z) == Z_STREAM_ERROR)
            zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "deflateEnd");
        mb->z_ready = 0;
        deflate_setup(out, mb);
    } else if (deflateReset(&mb->z) != Z_OK) {
        zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "deflateReset");
    }
    mb->level_changed = 0;
    mb->compressing = 1;
}

void zep_bas_end_pdfstream(bas_output *out, int64_t *length) {
    bas_core *core = out->core;
    bas_output_channel *ch = current(out);
    ZEP_BAS_ASSERT(core, is_stream_channel(ch));
    bas_membuf *mb = ch->ops->buffer(out, ch);
    // Compression is finished before encryption, because the last compressed bytes still have to
    // be encrypted; a reader undoes the two in the reverse order.
    if (mb->compressing) {
        ensure_cryptbuf(out, mb, FINISH_CHUNK);
        mb->z.next_in = nullptr;
        mb->z.avail_in = 0;
        for (;;) {
            mb->z.next_out = mb->cryptbuf;
            mb->z.avail_out = FINISH_CHUNK;
            int rc = deflate(&mb->z, Z_FINISH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "Z_FINISH");
            size_t made = FINISH_CHUNK - mb->z.avail_out;
            make_room(out, mb, FINISH_CHUNK + BAS_AES_BLOCK);
            if (mb->encrypting) {
                mb->pos += zep_bas_encrypt(mb->cryptctx, made, mb->cryptbuf, mb->pos);
            } else {
                std::memcpy(mb->pos, mb->cryptbuf, made);
                mb->pos += made;
            }
            if (rc == Z_STREAM_END) break;
            // No progress and no end: the loop would never finish, so it is an error.
            if (rc == Z_BUF_ERROR && made == 0)
                zep_bas_raise(core, BAS_E_COMPRESSION_ERROR, "Z_FINISH");
        }
        mb->stream_level = -1;
        mb->compressing = 0;
    }
    if (mb->encrypting) {
        make_room(out, mb, BAS_AES_BLOCK);
        // Writes what the cipher still holds; it must come before record_end to be part of the
        // length.
        mb->pos += zep_bas_end_encrypt(mb->cryptctx, mb->pos);
        mb->encrypting = 0;
    }
    ch->ops->record_end(out, ch);
    zep_bas_puts(out, "\nendstream");
    if (length) *length = ch->length;
}

// ---------------------------------------------------------------------------
// Channels

void zep_bas_channel_push_plain(bas_output *out) { push_plain_internal(out, 0, -1); }

void zep_bas_channel_push_cos(bas_output *out, bas_cos_buffer *buf) {
    bas_core *core = out->core;
    ZEP_BAS_ASSERT(core, !out->cos_flushing && buf != nullptr);
    // objects in object streams can only be listed in a cross-reference stream
    ZEP_BAS_ASSERT(core, (out->objstm_mode & BAS_OBJSTM_XREFSTREAM) != 0);
    bas_mem<bas_output_channel> owned{core, static_cast<bas_output_channel *>(
        zep_bas_calloc_impl(core, sizeof(bas_output_channel), "bas__channel_push_cos"))};
    bas_output_channel *ch = owned.get();
    ch->ops = &bas_cos_rtti;
    ch->cos = buf;
    push_channel(out, ch);
    owned.release();
    zep_bas_logg_cond(core, 3, bas_lc_output, "\tbas__channel_push_cos end new %p count %d\n",
                      static_cast<void *>(ch), zep_bas_vtr_size(out->channels));
}

void zep_bas_channel_pop(bas_output *out) {
    zep_bas_vtr_pop(out->channels);
    set_current(out);
    zep_bas_logg_cond(out->core, 3, bas_lc_output, "\tbas_channel_pop end count %d\n",
                      zep_bas_vtr_size(out->channels));
}

bas_cos_buffer *zep_bas_cos_newbuf(bas_output *out, size_t size) {
    bas_core *core = out->core;
    ZEP_BAS_ASSERT(core, size >= 2 && size <= INT32_MAX);
    auto *cb = static_cast<bas_cos_buffer *>(
        zep_bas_calloc_impl(core, sizeof(bas_cos_buffer), "zep_bas_cos_newbuf"));
    bas_scope_exit drop{[&] {
        zep_bas_vtr_delete(cb->entries);
        zep_bas_free(core, cb->start);
        zep_bas_free(core, cb);
    }};
    cb->start =
        static_cast<unsigned char *>(zep_bas_malloc_impl(core, size, "zep_bas_cos_newbuf"));
    cb->entries = zep_bas_vtr_new(core, &cos_entry_ced, nullptr, &vtr_dflt_parms);
    drop.release();
    cb->size = size;
    cb->pos = cb->start;
    cb->end = cb->start + size;
    cb->objstm_id = -1;
    cb->next = out->cos_buffers;
    out->cos_buffers = cb;
    return cb;
}

void zep_bas_cos_deletebuf(bas_output *out, bas_cos_buffer *buf) {
    if (!buf) return;
    // A buffer that zep_bas_cos_flushall took off the list is not found, and only freed. Nothing
    // is written, so objects still in it are lost.
    for (bas_cos_buffer **p = &out->cos_buffers; *p; p = &(*p)->next) {
        if (*p == buf) {
            *p = buf->next;
            break;
        }
    }
    if (out->cos_overflow == buf) out->cos_overflow = nullptr;
    free_cos(out->core, buf);
}

void zep_bas_cos_flushall(bas_output *out) {
    ZEP_BAS_ASSERT(out->core, !out->cos_flushing);
    // the buffers stay the caller's: they leave the list, written out
    while (out->cos_buffers) {
        bas_cos_buffer *cb = out->cos_buffers;
        // Flushed while still on the list: if writing raises, the buffer can still be found and
        // freed by zep_bas_cleanup_output.
        cos_do_flush(out, cb);
        out->cos_buffers = cb->next;
        cb->next = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Objects

int64_t zep_bas_alloc_id(bas_output *out) {
    bas_core *core = out->core;
    ZEP_BAS_ASSERT(core, out->xref != nullptr);
    int64_t id = zep_bas_vtr_size(out->xref);
    if ((out->flags & BAS_OUT_OBJLIMIT) && out->pdfa >= 1 && out->pdfa <= 8 && id > 8388607)
        zep_bas_raise(core, BAS_E_PDF_PDF_X);
    ZEP_BAS_ASSERT(core, id < INT32_MAX);
    bas_xr_entry &e = zep_bas_vtr_push(out->xref, bas_xr_entry);
    e = bas_xr_entry{BAS_XR_FILE, -1, 0};
    zep_bas_logg_cond(core, 3, bas_lc_output, "\tnew ID: %ld\n", static_cast<long>(id));
    return id;
}

void zep_bas_mark_free(bas_output *out, int64_t id) {
    ZEP_BAS_ASSERT(out->core, id > 0);
    xref_at(out, id).kind = BAS_XR_FREE;
}

int64_t zep_bas_begin_obj_gen(bas_output *out, int64_t id, int gen) {
    bas_core *core = out->core;
    ZEP_BAS_ASSERT(core, gen >= 0 && gen <= 65535 && id >= 0 && !(gen != 0 && id == 0));
    if (id == 0) id = zep_bas_alloc_id(out);
    bas_xr_entry &e = xref_at(out, id);
    bas_output_channel *ch = current(out);
    if (is_stream_channel(ch)) {
        // The offset is taken before the header line is written, since the cross-reference entry
        // must point at the object number.
        e = bas_xr_entry{BAS_XR_FILE, zep_bas_tell_out(out), gen};
        bas_membuf *mb = ch->ops->buffer(out, ch);
        mb->obj_id = id;
        mb->obj_gen = gen;
        zep_bas_printf(out, "%ld %d obj\n", static_cast<long>(id), gen);
        return id;
    }
    ZEP_BAS_ASSERT(core, gen == 0 && !out->cos_flushing);
    bas_cos_buffer *cb = ch->cos;
    // A full object stream goes out before the new entry is added; the flush sets objstm_id to -1,
    // so the block below allocates a new one. e stays valid although ids are added in between.
    if (zep_bas_vtr_size(cb->entries) >= out->objstm_capacity) cos_do_flush(out, cb);
    if (cb->objstm_id == -1) {
        cos_clear(cb);
        cb->objstm_id = zep_bas_alloc_id(out);
    }
    int index = zep_bas_vtr_size(cb->entries);
    bas_cos_entry &ce = zep_bas_vtr_push(cb->entries, bas_cos_entry);
    // The offset may still move by one if cos_writeproc puts a space first.
    ce = bas_cos_entry{id, static_cast<int32_t>(cb->pos - cb->start)};
    // For this kind the fields hold the object stream's id and the index in it, not an offset and
    // a generation.
    e = bas_xr_entry{BAS_XR_OBJSTM, cb->objstm_id, index};  // vector items never move
    return id;
}

int64_t zep_bas_begin_obj(bas_output *out, int64_t id) { return zep_bas_begin_obj_gen(out, id, 0); }

void zep_bas_end_obj(bas_output *out) {
    bas_core *core = out->core;
    bas_output_channel *ch = current(out);
    if (out->cos_overflow) {
        // the object ran over its buffer: its object stream ends with it
        bas_cos_buffer *cb = out->cos_overflow;
        ZEP_BAS_ASSERT(core, ch->ops->kind == BAS_CHANNEL_PLAIN);
        // Reset first, as ending the stream writes its length as an object of its own, and that
        // calls this function again.
        out->cos_overflow = nullptr;
        out->cos_flushing = 0;
        zep_bas_end_stream_obj(out, nullptr);
        cos_clear(cb);
        return;
    }
    if (is_stream_channel(ch)) {
        zep_bas_puts(out, "\nendobj\n");
        return;
    }
    bas_cos_buffer *cb = ch->cos;
    int n = zep_bas_vtr_size(cb->entries);
    ZEP_BAS_ASSERT(core, n > 0);
    const bas_cos_entry &last = zep_bas_vtr_at(cb->entries, bas_cos_entry, n - 1);
    ZEP_BAS_ASSERT(core, cb->pos - cb->start > last.offset);
    cb->need_space = is_ws_or_delim(cb->pos[-1]) ? 0 : 1;
}

int64_t zep_bas_begin_stream_obj(bas_output *out, int64_t id, int gen, int64_t length_id,
                                 int flags) {
    bas_core *core = out->core;
    ZEP_BAS_ASSERT(core, length_id >= -1);
    if (!(flags & BAS_STREAM_MEMORY)) {
        // length_id is -1 for no length object, 0 for a new one and positive for one the caller
        // has allocated. With nothing given and 7 the next id, the length gets 7 and the stream 8.
        if (length_id == 0) length_id = zep_bas_alloc_id(out);
        // The channel is pushed before the object is begun, so a stream never lands in an
        // object-stream buffer, even when one is current.
        push_plain_internal(out, flags, length_id);
        id = zep_bas_begin_obj_gen(out, id, gen);
    } else {
        ZEP_BAS_ASSERT(core, !out->cos_flushing && gen >= 0 && gen <= 65535 && id >= 0 &&
                                 !(gen != 0 && id == 0));
        if (length_id == 0) length_id = zep_bas_alloc_id(out);
        if (id == 0) id = zep_bas_alloc_id(out);
        // Only checks that the id exists; the offset is stored later, by zep_bas_end_stream_obj.
        xref_at(out, id);
        bas_output_channel *ch;
        // a channel of its own goes again until it is on the stack
        bas_output_channel *fresh = nullptr;
        bas_scope_exit drop{[&] {
            if (!fresh) return;
            membuf_free(core, &fresh->membuf, 0);
            zep_bas_free(core, fresh);
        }};
        // The built-in channel serves one memory stream at a time; a nested one gets its own
        // record, freed by bas_release_channel when popped.
        if (out->memstream_state != 2) {
            ch = &out->memstream;
            if (out->memstream_state == 0) {
                std::memset(static_cast<void *>(ch), 0, sizeof *ch);
                out->memstream_state = 1;  // from here on its buffer exists
                membuf_init(out, &ch->membuf);
            } else {
                membuf_reinit(out, &ch->membuf);
            }
        } else {
            ch = fresh = static_cast<bas_output_channel *>(zep_bas_calloc_impl(
                core, sizeof(bas_output_channel), "bas_channel_push_memstream_internal"));
            membuf_init(out, &ch->membuf);
        }
        init_stream_channel(ch, &bas_memstream_rtti, flags, length_id);
        ch->obj_id = id;
        ch->obj_gen = gen;
        ch->out = out;
        ch->membuf.obj_id = id;
        ch->membuf.obj_gen = gen;
        if (ch == &out->memstream) {
            out->memstream_state = 2;
            push_channel(out, ch);
        } else {
            push_channel(out, ch);
            fresh = nullptr;
        }
        zep_bas_logg_cond(core, 3, bas_lc_output,
                          "\tbas_channel_push_memstream_internal end new %p count %d\n",
                          static_cast<void *>(ch), zep_bas_vtr_size(out->channels));
    }
    bas_output_channel *ch = current(out);
    bas_membuf *mb = ch->ops->buffer(out, ch);
    zep_bas_puts(out, "<<");
    if (length_id > 0) zep_bas_name_objref(out, "/Length", length_id);
    // With level 0 no compression filter may be named, because zep_bas_begin_pdfstream will not
    // compress.
    bool compressing = (flags & BAS_STREAM_COMPRESS) && mb->compresslevel > 0;
    if (out->cryptdata && out->ef_only) {
        // With ef_only the default is no encryption, so an embedded file has to name its filter.
        // Decoding runs in array order, decryption first and then inflating, the reverse of
        // writing.
        if ((flags & (BAS_STREAM_ENCRYPT | BAS_STREAM_EMBEDDED_FILE)) ==
            (BAS_STREAM_ENCRYPT | BAS_STREAM_EMBEDDED_FILE))
            // /Type is optional, but some readers honour /Name only with it
            zep_bas_puts(out, compressing ? "/Filter[/Crypt/FlateDecode]/DecodeParms"
                                            "[<</Type/CryptFilterDecodeParms/Name/StdCF>>null]"
                                          : "/Filter/Crypt/DecodeParms"
                                            "<</Type/CryptFilterDecodeParms/Name/StdCF>>");
        else if (compressing)
            zep_bas_puts(out, "/Filter/FlateDecode");
    } else if (out->cryptdata && !(flags & BAS_STREAM_ENCRYPT) &&
               !(flags & BAS_STREAM_NOCRYPTFILTER)) {
        // A Crypt filter without parameters means Identity: this stream is left out of the
        // document's encryption.
        zep_bas_puts(out, compressing ? "/Filter[/Crypt/FlateDecode]" : "/Filter/Crypt");
    } else if (compressing) {
        zep_bas_puts(out, "/Filter/FlateDecode");
    }
    return id;
}

void zep_bas_begin_stream_data(bas_output *out) {
    bas_output_channel *ch = current(out);
    ZEP_BAS_ASSERT(out->core, is_stream_channel(ch));
    bas_membuf *mb = ch->ops->buffer(out, ch);
    zep_bas_puts(out, ">>");
    if (!ch->compress && mb->compresslevel > 0) {
        ch->saved_level = mb->compresslevel;
        mb->compresslevel = 0;
        mb->level_changed = 1;
    }
    if (out->cryptdata) {
        // Must match the filters named in zep_bas_begin_stream_obj, or readers would decrypt plain
        // data.
        if (!ch->encrypt_stream)
            mb->encrypt = 0;
        else if (ch->embedded_file && out->ef_only)
            mb->encrypt = 1;
    }
    zep_bas_begin_pdfstream(out);
}

void zep_bas_end_stream_obj(bas_output *out, int64_t *length) {
    bas_core *core = out->core;
    bas_output_channel *ch = current(out);
    ZEP_BAS_ASSERT(core, is_stream_channel(ch));
    bas_membuf *mb = ch->ops->buffer(out, ch);
    int64_t len = 0;
    zep_bas_end_pdfstream(out, &len);
    if (out->cryptdata) mb->encrypt = out->ef_only ? 0 : 1;
    if (ch->saved_level >= 0) {
        mb->compresslevel = ch->saved_level;
        mb->level_changed = 1;
        ch->saved_level = -1;
    }
    zep_bas_puts(out, "\nendobj\n");
    if (ch->ops->kind == BAS_CHANNEL_MEMSTREAM && !(out->flags & BAS_OUT_NOWRITE)) {
        // the whole object goes to the file in one piece
        push_plain_internal(out, 0, -1);
        ZEP_BAS_ASSERT(core, !out->membuf.compressing && !out->membuf.encrypting);
        // Here the entry gets its real offset, that of the main output. The data was encrypted in
        // the memory stream and is copied unchanged, as the main buffer is neither compressing nor
        // encrypting.
        zep_bas_begin_obj_gen(out, ch->obj_id, ch->obj_gen);
        zep_bas_write(out, ch->membuf.start,
                      static_cast<size_t>(ch->membuf.pos - ch->membuf.start));
        zep_bas_channel_pop(out);
    } else if (ch->ops->kind == BAS_CHANNEL_MEMSTREAM) {
        xref_at(out, ch->obj_id) = bas_xr_entry{BAS_XR_FILE, zep_bas_tell_out(out), ch->obj_gen};
    }
    out->last_length = len;
    // The channel is still on the stack here, since its length_id is needed and the pop gives the
    // channel up.
    if (ch->length_id > 0) zep_bas_put_pdfstreamlength(out, ch->length_id);
    zep_bas_channel_pop(out);
    if (length) *length = len;
}

void zep_bas_put_pdfstreamlength(bas_output *out, int64_t id) {
    ZEP_BAS_ASSERT(out->core, id > 0);
    bool pushed = false;
    // With a memory stream current the object would end up in that stream's buffer; the plain
    // channel sends it to the main output.
    if (current(out)->ops->kind == BAS_CHANNEL_MEMSTREAM) {
        push_plain_internal(out, 0, -1);
        pushed = true;
    }
    zep_bas_begin_obj(out, id);
    zep_bas_printf(out, "%lld", static_cast<long long>(out->last_length));
    zep_bas_end_obj(out);
    if (pushed) zep_bas_channel_pop(out);
}

// ---------------------------------------------------------------------------
// Tokens

void zep_bas_put_pdfstring(bas_output *out, const char *bytes, size_t length) {
    // Length 0 means up to the first zero byte, so a string containing zero bytes needs its
    // length; null with 0 writes an empty string.
    if (length == 0 && bytes) length = std::strlen(bytes);
    put_string(out, reinterpret_cast<const unsigned char *>(bytes), length);
}

void zep_bas_put_pdfname(bas_output *out, const char *name, size_t length) {
    if (length == 0) length = std::strlen(name);
    static const char hex[] = "0123456789ABCDEF";
    unsigned char buf[3 * 256 + 1];
    size_t n = 0;
    buf[n++] = '/';
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // Bytes outside ! to ~ and the delimiters are written as # and two hex digits: A B#
        // becomes /A#20B#23. The range test catches the zero byte first, which strchr would find
        // as the end of the list.
        if (c < '!' || c > '~' || std::strchr("()<>[]{}/%#", c) != nullptr) {
            buf[n++] = '#';
            buf[n++] = static_cast<unsigned char>(hex[c >> 4]);
            buf[n++] = static_cast<unsigned char>(hex[c & 15]);
        } else {
            buf[n++] = c;
        }
        // A byte adds at most 3, so n is at most 767 here and fits the 769 bytes.
        if (n >= 3 * 256 - 3) {
            zep_bas_write(out, buf, n);
            n = 0;
        }
    }
    zep_bas_write(out, buf, n);
}

void zep_bas_put_pdftextstring(bas_output *out, const char *utf8, size_t length) {
    bas_core *core = out->core;
    if (length == 0 && utf8) length = std::strlen(utf8);
    if (length == 0) {
        put_string(out, nullptr, 0);
        return;
    }
    ZEP_BAS_ASSERT(core, length <= INT32_MAX);
    bas_encvector *pdfdoc = zep_bas_get_encoding_vector(core, bas_enc_pdfdoc);
    bas_textformat of = bas_tf_utf16be;
    char *res = nullptr;
    int n = 0;
    // Asks for PDFDoc encoding when the text fits it, otherwise UTF-16BE with a byte order mark,
    // by which readers tell the two apart.
    zep_bas_convert_string(core, bas_tf_utf8, 0, nullptr, nullptr, utf8, static_cast<int>(length),
                           &of, pdfdoc, &res, &n, bas_cf_try8bit | bas_cf_withbom, 1);
    core_block hold{core, res};
    put_string(out, reinterpret_cast<const unsigned char *>(res), static_cast<size_t>(n));
}

void zep_bas_put_nativestring(bas_output *out, const char *text) {
    int n = 0;
    char *res = zep_bas_convert_pdfstring(out->core, text, &n);
    core_block hold{out->core, res};
    put_string(out, reinterpret_cast<const unsigned char *>(res), res ? static_cast<size_t>(n) : 0);
}

void zep_bas_put_pdffilename(bas_output *out, const char *name, size_t length) {
    bas_core *core = out->core;
    if (length == 0) length = std::strlen(name);
    const auto *in = reinterpret_cast<const unsigned char *>(name);
    bool utf16 = length >= 2 && in[0] == 0xFE && in[1] == 0xFF;
    size_t unit = utf16 ? 2 : 1;
    size_t first = utf16 ? 2 : 0;
    // Each input unit gives at most one output unit, and a leading slash adds one more, 2 bytes in
    // UTF-16.
    size_t cap = zep_bas_size_add(core, length, 2, "zep_bas_put_pdffilename");
    core_block hold{core,
                    static_cast<char *>(zep_bas_malloc_impl(core, cap, "zep_bas_put_pdffilename"))};
    auto *buf = reinterpret_cast<unsigned char *>(hold.get());
    size_t n = 0;
    auto char_at = [&](size_t i) -> int {
        if (!utf16) return in[i];
        return in[i] == 0 ? in[i + 1] : 0x100;  // separators have a zero high byte
    };
    auto emit_slash = [&] {
        if (utf16) buf[n++] = 0;
        buf[n++] = '/';
    };
    if (utf16) {
        buf[n++] = 0xFE;
        buf[n++] = 0xFF;
    }
    bool colon = false;
    for (size_t i = first; i + unit <= length; i += unit)
        if (char_at(i) == ':') colon = true;
    bool after_slash = false;
    // A colon marks an absolute name and gives it a leading slash: C:\dir\a.pdf becomes
    // /C/dir/a.pdf. Colon and backslash there give one slash, as repeated separators are merged.
    if (colon) {
        emit_slash();
        after_slash = true;
    }
    size_t i = first;
    for (; i + unit <= length; i += unit) {
        int c = char_at(i);
        if (c == '/' || c == ':' || c == '\\') {
            if (!after_slash) emit_slash();
            after_slash = true;
            continue;
        }
        for (size_t k = 0; k < unit; ++k) buf[n++] = in[i + k];
        after_slash = false;
    }
    for (; i < length; ++i) buf[n++] = in[i];  // an odd last byte of a UTF-16 name
    put_string(out, buf, n);
}

void zep_bas_write_hex_string(bas_output *out, const unsigned char *bytes, size_t length) {
    static const char hex[] = "0123456789ABCDEF";
    unsigned char buf[2 * 256 + 2];
    size_t n = 0;
    buf[n++] = '<';
    for (size_t i = 0; i < length; ++i) {
        buf[n++] = static_cast<unsigned char>(hex[bytes[i] >> 4]);
        buf[n++] = static_cast<unsigned char>(hex[bytes[i] & 15]);
        // n goes from 511 to 513 in the first round because of the opening bracket; the buffer
        // holds 514.
        if (n >= 2 * 256) {
            zep_bas_write(out, buf, n);
            n = 0;
        }
    }
    buf[n++] = '>';
    zep_bas_write(out, buf, n);
}

// The leading space separates the reference from what was written before, such as a key or another
// reference in an array.
void zep_bas_objref(bas_output *out, int64_t id) {
    ZEP_BAS_ASSERT(out->core, id > 0);
    zep_bas_printf(out, " %ld %d R", static_cast<long>(id), 0);
}

void zep_bas_objref2(bas_output *out, int64_t id, int gen) {
    ZEP_BAS_ASSERT(out->core, id >= 1 && gen >= 0);
    zep_bas_printf(out, " %ld %d R", static_cast<long>(id), gen);
}

// The key comes with its slash, as in /Length, and is written without escaping.
void zep_bas_name_objref(bas_output *out, const char *key, int64_t id) {
    ZEP_BAS_ASSERT(out->core, id > 0);
    zep_bas_printf(out, "%s %ld %d R", key, static_cast<long>(id), 0);
}

void zep_bas_name_objref2(bas_output *out, const char *key, int64_t id, int gen) {
    ZEP_BAS_ASSERT(out->core, id > 0 && gen >= 0);
    zep_bas_printf(out, "%s %ld %d R", key, static_cast<long>(id), gen);
}

// Goes through zep_bas_write and not zep_bas_printf, where %% would become a single percent sign.
void zep_bas_write_eof(bas_output *out) { zep_bas_write(out, "%%EOF\n", 6); }
