// The end of a PDF document: unused objects, the cross-reference table or
// stream, the trailer and the document /ID; transparency groups and the
// graphics-state reset of the writer.
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_time.h"
#include "pdfsupport/bas_output.h"

// The writer's internal checks all name its main module.
#define OUT_ASSERT(core, cond)                                             \
    do {                                                                   \
        if (!(cond)) zep_bas_assert_failed((core), "kq_output", __LINE__); \
    } while (0)

// Closes a PDF file by giving numbers that were reserved but never written a null body, then
// writing the cross-reference data as a classic table or a stream, the trailer keys, startxref and
// the end marker. Both forms read the same xref vector and chain free entries from the highest
// number down to 0. The document ID is an MD5 state held in the output, which must be initialised,
// fed and finished before the trailer prints it. Separate helpers write transparency group
// dictionaries, whose device colour space names come from this table, and a graphics-state reset.
const bas_keyword bas_tgroup_cs_pdfkeylist[] = {
    {"DeviceGray", -4}, {"DeviceRGB", -5}, {"DeviceCMYK", -6}, {nullptr, 0}};

namespace {

const bas_xr_entry &entry(bas_output *out, int i) {
    return zep_bas_vtr_at(out->xref, bas_xr_entry, i);
}

// Scans down from the top, so the result is the head of the free chain. Returns 0 when nothing is
// free, which makes entry 0 point to itself.
int highest_free(bas_output *out) {
    for (int i = zep_bas_vtr_size(out->xref) - 1; i > 0; --i)
        if (entry(out, i).kind == BAS_XR_FREE) return i;
    return 0;
}

// Writes bare keys without the surrounding brackets, because the classic trailer and the xref
// stream dictionary both embed them. A negative prev means there is no earlier section, and an
// info_id of 0 or less drops /Info. /Size counts slot 0, so it is one more than the highest object
// number.
void write_trailer_entries(bas_output *out, int64_t info_id, int info_gen, int64_t root_id,
                           int root_gen, int64_t prev) {
    zep_bas_printf(out, "/Size %d", zep_bas_vtr_size(out->xref));
    if (prev >= 0) zep_bas_printf(out, "/Prev %lld", static_cast<long long>(prev));
    zep_bas_name_objref2(out, "/Root", root_id, root_gen);
    if (info_id > 0) zep_bas_name_objref2(out, "/Info", info_id, info_gen);
    if (out->cryptdata) zep_bas_name_objref2(out, "/Encrypt", out->encrypt_id, out->encrypt_gen);
    zep_bas_write_digest(out);
}

void write_classic(bas_output *out, int64_t info_id, int info_gen, int64_t root_id, int root_gen,
                   int64_t prev) {
    int n = zep_bas_vtr_size(out->xref);
    zep_bas_puts(out, "xref\n");
    zep_bas_printf(out, "0 %ld\n", static_cast<long>(n));
    // Each entry must be exactly 20 bytes, including the blank before the newline, since readers
    // seek by multiplying. Entry 0 heads the free chain with generation 65535.
    zep_bas_printf(out, "%010ld 65535 f \n", static_cast<long>(highest_free(out)));
    long prev_free = 0;
    for (int i = 1; i < n; ++i) {
        // 3000 entries are 60000 bytes, so flushing at this step keeps a large table from piling
        // up in memory.
        if (i % 3000 == 0) zep_bas_flush_stream(out);
        const bas_xr_entry &e = entry(out, i);
        if (e.kind == BAS_XR_FREE) {
            // Each free entry names the next lower free one. With 3 and 7 free, entry 0 says 7,
            // entry 7 says 3 and entry 3 says 0.
            zep_bas_printf(out, "%010ld 00001 f \n", prev_free);
            prev_free = i;
        } else {
            // the generation the object's header carried
            zep_bas_printf(out, "%010lld %05d n \n", static_cast<long long>(e.offset), e.gen);
        }
    }
    zep_bas_puts(out, "trailer\n<<");
    write_trailer_entries(out, info_id, info_gen, root_id, root_gen, prev);
    zep_bas_puts(out, ">>\n");
}

// Stores the value big-endian, filling from the last byte back: 0x1234 in width 3 becomes 00 12
// 34. Higher bytes that do not fit are dropped silently, so the caller must choose a sufficient
// width.
void put_be(unsigned char *p, uint64_t value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        p[k] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

void write_xref_stream(bas_output *out, int64_t result, int64_t info_id, int info_gen,
                       int64_t root_id, int root_gen, int64_t prev) {
    bas_core *core = out->core;
    // The stream needs its own entry, so its number is allocated before n is read; otherwise the
    // table would miss it.
    int64_t id = zep_bas_alloc_id(out);
    int n = zep_bas_vtr_size(out->xref);
    // wide enough for every offset, and for entry numbers too
    uint64_t widest = static_cast<uint64_t>(result > n ? result : n);
    // Finds the smallest byte count that holds the widest value: 70000 still has bits left after a
    // shift by 16 but none after 24, so w is 3 and a row is 6 bytes. The limit of 8 also stops the
    // shift from reaching 64, which would be undefined.
    int w = 1;
    while (w < 8 && (widest >> (8 * w)) != 0) ++w;
    const int row = 1 + w + 2;

    zep_bas_begin_stream_obj(out, id, 0, -1, BAS_STREAM_COMPRESS | BAS_STREAM_NOCRYPTFILTER);
    bas_output_channel *ch = out->channel;
    bool predict = ch->ops->buffer(out, ch)->compresslevel > 0;
    zep_bas_puts(out, "/Type/XRef");
    zep_bas_printf(out, "/W[1 %d 2]", w);
    write_trailer_entries(out, info_id, info_gen, root_id, root_gen, prev);
    if (predict) zep_bas_printf(out, "/DecodeParms<</Columns %d/Predictor 12>>", row);

    int saved_flush = out->flush;
    // The length is patched into the memory buffer at the end, so the bytes written from here on
    // must stay there until then.
    out->flush = 0;
    zep_bas_puts(out, "/Length ");
    // Kept as an offset rather than a pointer, because the buffer may move while it grows.
    ptrdiff_t placeholder = out->membuf.pos - out->membuf.start;
    // Ten blanks reserve room for the length, which is known only once the stream is closed.
    // Blanks left over are harmless white space in the dictionary.
    zep_bas_puts(out, "          ");
    zep_bas_begin_stream_data(out);

    // The largest row is 1 + 8 + 2 = 11 bytes, so 16 is enough here and for cur. Starting from
    // zeros makes the first predicted row equal to the plain one.
    unsigned char prev_row[16] = {0};
    unsigned char cur[16];
    unsigned char batch[4096];
    size_t used = 0;
    int64_t prev_free = 0;
    for (int i = 0; i < n; ++i) {
        if (i == 0) {
            cur[0] = 0;
            put_be(cur + 1, static_cast<uint64_t>(highest_free(out)), w);
            cur[1 + w] = 0xFF;
            cur[2 + w] = 0xFF;
        } else {
            const bas_xr_entry &e = entry(out, i);
            if (e.kind == BAS_XR_FILE) {
                cur[0] = 1;
                put_be(cur + 1, static_cast<uint64_t>(e.offset), w);
                put_be(cur + 1 + w, static_cast<uint64_t>(e.gen), 2);
            } else if (e.kind == BAS_XR_OBJSTM) {
                // For an object inside an object stream, the offset and gen fields go into the
                // same two columns, under type 2.
                cur[0] = 2;
                put_be(cur + 1, static_cast<uint64_t>(e.offset), w);
                put_be(cur + 1 + w, static_cast<uint64_t>(e.gen), 2);
            } else {
                cur[0] = 0;
                put_be(cur + 1, static_cast<uint64_t>(prev_free), w);
                put_be(cur + 1 + w, 1, 2);
                prev_free = i;
            }
        }
        // The extra byte is the predictor tag in front of a row. Testing before the append means a
        // row is never split or written past the batch.
        if (used + static_cast<size_t>(row) + 1 > sizeof batch) {
            zep_bas_write(out, batch, used);
            used = 0;
        }
        // Subtracting the row above turns columns that change little into runs of small values,
        // which compress better. The tag byte is not counted in /Columns.
        if (predict) {
            batch[used++] = 2;  // PNG Up
            for (int k = 0; k < row; ++k)
                batch[used++] = static_cast<unsigned char>(cur[k] - prev_row[k]);
            std::memcpy(prev_row, cur, static_cast<size_t>(row));
        } else {
            std::memcpy(batch + used, cur, static_cast<size_t>(row));
            used += static_cast<size_t>(row);
        }
    }
    zep_bas_write(out, batch, used);

    int64_t length = 0;
    zep_bas_end_stream_obj(out, &length);
    if (!(out->flags & BAS_OUT_NOWRITE)) {
        char digits[32];
        int k =
            zep_bas_snprintf(core, digits, sizeof digits, "%lld", static_cast<long long>(length));
        // Checks that the digits fit the ten reserved blanks and that the blanks are still in the
        // buffer. A length of 1234 overwrites four of them and leaves six.
        OUT_ASSERT(core, k <= 10 && placeholder + 10 <= out->membuf.pos - out->membuf.start);
        std::memcpy(out->membuf.start + placeholder, digits, static_cast<size_t>(k));
    }
    out->flush = saved_flush;
}

}  // namespace

// Returns the offset of the cross-reference section, the same value startxref prints, so a later
// section can pass it as prev. The /ID must be finished before the call, because the trailer
// writes it out.
int64_t zep_bas_write_xref_and_trailer(bas_output *out, int64_t info_id, int info_gen,
                                       int64_t root_id, int root_gen, int64_t prev) {
    bas_core *core = out->core;
    OUT_ASSERT(core, out->xref != nullptr && root_id > 0 && !out->cos_flushing);
    zep_bas_channel_push_plain(out);
    // Comes before the entry count is read, since the dictionary is an object of its own and the
    // trailer refers to it by encrypt_id.
    if (out->cryptdata && out->encrypt_id < 0) zep_bas_make_encrypt_dict(out, 0);
    int n = zep_bas_vtr_size(out->xref);
    for (int i = 1; i < n; ++i) {
        const bas_xr_entry &e = entry(out, i);
        // An offset of -1 marks a number that was allocated but never written. Without the null
        // body, the table would list an object at a position that does not exist.
        if (e.kind != BAS_XR_FILE || e.offset != -1) continue;
        zep_bas_warn(core, BAS_E_OBJECT_ALLOCATED_BUT,
                     zep_bas_errprintf(core, "%ld", static_cast<long>(i)));
        zep_bas_begin_obj_gen(out, i, 0);
        zep_bas_printf(out, "null %% unused object\n");
        zep_bas_end_obj(out);
    }
    // Taken after the null objects are out, so that it points at the cross-reference section
    // itself.
    int64_t result = zep_bas_tell_out(out);
    if (out->objstm_mode & BAS_OBJSTM_XREFSTREAM)
        write_xref_stream(out, result, info_id, info_gen, root_id, root_gen, prev);
    else
        write_classic(out, info_id, info_gen, root_id, root_gen, prev);
    zep_bas_puts(out, "startxref\n");
    zep_bas_printf(out, "%lld\n", static_cast<long long>(result));
    zep_bas_write_eof(out);
    zep_bas_channel_pop(out);
    return result;
}

// Without cryptdata nothing is written and the current encrypt_id is returned unchanged. With it,
// every call writes a dictionary, so callers test encrypt_id first to avoid a second one.
int64_t zep_bas_make_encrypt_dict(bas_output *out, int64_t id) {
    if (out->cryptdata) {
        out->encrypt_id = zep_bas_write_encrypt_dict(out->core, out, out->cryptdata, id);
        out->encrypt_gen = 0;
    }
    return out->encrypt_id;
}

// ---------------------------------------------------------------------------
// Document ID

void zep_bas_init_digest(bas_output *out) {
    zep_bas_MD5_Init(&out->digest);
    zep_bas_bs_shorten(out->id1, 0);
    zep_bas_bs_shorten(out->id2, 0);
    zep_bas_logg_cond(out->core, 1, bas_lc_output, "\tInit digest\n");
}

void zep_bas_update_digest(bas_output *out, const void *data, size_t length) {
    if (zep_bas_logg_is_enabled(out->core, 3, bas_lc_output))
        zep_bas_logg_hexdump(out->core, "Update digest with", "\t\t", data, length);
    const auto *p = static_cast<const unsigned char *>(data);
    while (length > 0) {
        // MD5_Update is given a 32-bit count, so longer input goes in pieces: 5 GiB becomes
        // 4294967295 bytes and then 1073741825. A length of 0 leaves the state as it was.
        uint32_t piece = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
        zep_bas_MD5_Update(&out->digest, p, piece);
        p += piece;
        length -= piece;
    }
}

void zep_bas_finish_digest(bas_output *out) {
    bas_core *core = out->core;
    // The current time makes two runs over the same content differ. With qhxrun set it is left
    // out, and the digest depends only on the data that was fed in.
    if (!core->qhxrun) {
        int64_t now = static_cast<int64_t>(zep_bas_get_time(nullptr));
        unsigned char bytes[8];
        std::memcpy(bytes, &now, sizeof bytes);
        zep_bas_update_digest(out, bytes, sizeof bytes);
    }
    unsigned char md[16];
    zep_bas_MD5_Final(md, &out->digest);
    // Emptied first so that id2 holds just these 16 bytes; id1 is not touched here.
    zep_bas_bs_shorten(out->id2, 0);
    zep_bas_bs_write(out->id2, md, sizeof md);
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_output)) {
        zep_bas_logg(core, "\tFinish digest: ");
        zep_bas_logg_hex_string(core, md, sizeof md);
        zep_bas_logg(core, "\n");
    }
}

// The buffer still belongs to the output, and a later init or finish changes its contents.
const bas_bs *zep_bas_get_digest(const bas_output *out) { return out->id2; }

void zep_bas_write_digest(bas_output *out) {
    bas_core *core = out->core;
    const auto *a = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(out->id1));
    const auto *b = reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(out->id2));
    zep_bas_puts(out, "/ID[");
    zep_bas_write_hex_string(out, a, zep_bas_bs_length(out->id1));
    zep_bas_write_hex_string(out, b, zep_bas_bs_length(out->id2));
    zep_bas_puts(out, "]");
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_api)) {
        zep_bas_logg(core, "[Document ID: ");
        zep_bas_logg_hex_string(core, a, zep_bas_bs_length(out->id1));
        zep_bas_logg(core, " ");
        zep_bas_logg_hex_string(core, b, zep_bas_bs_length(out->id2));
        zep_bas_logg(core, "]\n");
    }
}

void zep_bas_logg_hex_string(bas_core *core, const unsigned char *bytes, size_t length) {
    static const char hex[] = "0123456789ABCDEF";
    char buf[2 * 64 + 1];
    zep_bas_logg(core, "<");
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        buf[n++] = hex[bytes[i] >> 4];
        buf[n++] = hex[bytes[i] & 15];
        // Logs up to 64 input bytes at a time and also at the last byte, so nothing stays in the
        // buffer: 100 bytes go out as 64 and 36. Empty input logs just the brackets.
        if (n == 2 * 64 || i + 1 == length) {
            buf[n] = 0;
            zep_bas_logg(core, "%s", buf);
            n = 0;
        }
    }
    zep_bas_logg(core, ">");
}

// ---------------------------------------------------------------------------
// Transparency groups, graphics-state reset, bounding-box options

void zep_bas_init_transgroup(bas_transgroup *group) {
    group->id = -1;
    group->colorspace = -1;
    group->cs_id = -1;
    group->isolated = 0;
    group->knockout = 0;
}

void zep_bas_write_transgroup_ref(bas_output *out, const bas_transgroup *group) {
    // For -1 and -2 no /Group key is written. Any other colour space needs an object number
    // assigned beforehand.
    if (!group || group->colorspace == -1 || group->colorspace == -2) return;
    OUT_ASSERT(out->core, group->id > 0);
    zep_bas_printf(out, "%s %ld %d R", "/Group", static_cast<long>(group->id), 0);
}

void zep_bas_write_transgroup_obj(bas_output *out, const bas_transgroup *group) {
    bas_core *core = out->core;
    zep_bas_puts(out, "<<");
    zep_bas_puts(out, "/S/Transparency");
    switch (group->colorspace) {
    case -4:
    case -5:
    case -6:
        zep_bas_printf(out, "/CS/%s",
                       zep_bas_get_keyword(group->colorspace, bas_tgroup_cs_pdfkeylist));
        break;
    case -7:
        OUT_ASSERT(core, group->cs_id > 0);
        zep_bas_printf(out, "%s %ld %d R", "/CS", static_cast<long>(group->cs_id), 0);
        break;
    // A group with this code is valid but gets no /CS key.
    case -3:
        break;
    default:
        OUT_ASSERT(core, false);
    }
    if (group->isolated) zep_bas_puts(out, "/I true");
    if (group->knockout) zep_bas_puts(out, "/K true");
    zep_bas_puts(out, ">>");
}

// Restores text, line and rendering parameters to their PDF initial values, but leaves colour and
// the transformation matrix alone. Horizontal scaling is a percentage, so its neutral value is 100
// rather than 0.
void zep_bas_write_cs_reset_gstate(bas_output *out) {
    zep_bas_puts(out,
                 "0 Tc\n0 Tw\n100 Tz\n0 TL\n0 Tr\n0 Ts\n1 w\n0 J\n0 j\n10 M\n[]0 "
                 "d\n/RelativeColorimetric ri\n0 i\n");
}

void zep_bas_init_bbox_options(bas_bbox_options *opts) { opts->v[0] = opts->v[1] = opts->v[2] = 0; }

int zep_bas_bbox_options_are_defaults(const bas_bbox_options *opts) {
    return opts->v[0] == 3 && opts->v[1] == 0 && opts->v[2] == 0;
}
