// JPEG 2000 over OpenJPEG. OpenJPEG reads from our in-memory copy through
// callbacks that never throw; its message handlers run under a callback
// guard, and errors are raised once OpenJPEG has returned.
#include <cstring>
#include <new>

#include "core/bas_core.h"
#include "core/bas_dlib.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_util.h"
#include "pdfimport/imx_jpx.h"

namespace {

// OpenJPEG, loaded when the first JPEG 2000 image is read: most runs read
// none.
#define OPJ_FUNCS(X) \
    X(opj_codec_set_threads) \
    X(opj_create_decompress) \
    X(opj_decode) \
    X(opj_destroy_codec) \
    X(opj_end_decompress) \
    X(opj_image_destroy) \
    X(opj_read_header) \
    X(opj_set_default_decoder_parameters) \
    X(opj_set_error_handler) \
    X(opj_set_info_handler) \
    X(opj_set_warning_handler) \
    X(opj_setup_decoder) \
    X(opj_stream_create) \
    X(opj_stream_destroy) \
    X(opj_stream_set_read_function) \
    X(opj_stream_set_seek_function) \
    X(opj_stream_set_skip_function) \
    X(opj_stream_set_user_data) \
    X(opj_stream_set_user_data_length)
// OPJ_FUNCS is the single list behind this table and its loader: the macro expands to one field
// per listed function here and to one lookup per function in opj_loaded(). A new OpenJPEG call has
// to be added to that list before it can be made through opj().
struct opj_api {
    OPJ_FUNCS(ZEP_BAS_DLIB_FIELD)
};

// The function-local statics make the load happen once, on the first call. A failed load is
// remembered as well: later calls get nullptr again without another attempt.
const opj_api *opj_loaded() {
    static opj_api api;
    static const opj_api *const loaded = ZEP_BAS_DLIB_LOAD(ZEP_OPENJP2_SONAME, OPJ_FUNCS, api) ? &api : nullptr;
    return loaded;
}

// Only where a codec, stream or image exists, which needs the table.
const opj_api &opj() { return *opj_loaded(); }

// Caps only the initial buffer size taken from the caller's estimate. The buffer is still filled
// until the source runs dry, so a longer stream is read in full.
constexpr size_t JPX_PRESIZE_MAX = size_t{16} << 20;  // nested filters make estimates enormous
// One allowance for the whole file: boxes inside jp2h draw on the same count as those at the top
// level.
constexpr int JPX_MAX_BOXES = 1024;
// OpenJPEG builds a coding record per tile and component (about 2 KiB each)
// while it reads the header
constexpr uint64_t JPX_TILECOMP_BYTES = 2048;
// 2^28 bytes at 2048 bytes per record allows 131072 tile-components, for example 65536 tiles with
// two components.
constexpr uint64_t JPX_HEADER_BUDGET = uint64_t{1} << 28;

// Packs four characters big-endian so that they compare directly with be32() of a type field:
// "jp2c" gives 0x6A703263. The casts to unsigned char keep a character above 0x7F from being
// sign-extended into the higher bytes.
constexpr uint32_t box_type(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(t[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(t[3]));
}

uint32_t be16(const unsigned char *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char *p) { return be16(p) << 16 | be16(p + 2); }
uint64_t be64(const unsigned char *p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

const unsigned char jp2_signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

// State shared by the top-level walk and the nested walk of jp2h, so that the box allowance and
// the "first colr wins" rule hold across both.
struct box_scan {
    imx_jp2_boxes *out;
    int boxes_left;
    bool have_colr;
    size_t codestream;  // offset of the jp2c payload, 0 when none
};

// Walks the boxes of [p, p+n) (base: offset of p in the file); only jp2h is
// entered, so nesting is one level deep.
bool scan_boxes(box_scan &sc, const unsigned char *p, size_t n, size_t base, int depth) {
    size_t off = 0;
    // off never passes n, because a box is only stepped over after its length was checked against
    // n - off; the unsigned subtraction therefore cannot wrap. Fewer than 8 bytes left over cannot
    // hold a box header and are ignored.
    while (n - off >= 8) {
        if (sc.boxes_left-- <= 0) return false;
        uint64_t len = be32(p + off);
        uint32_t type = be32(p + off + 4);
        size_t hdr = 8;
        // A length field of 1 means that the real length follows as 64 bits, which makes the
        // header 16 bytes; 0 means that the box runs to the end of the data. Values 2 to 7 cannot
        // even cover the header. After these checks len >= hdr holds except for a box that is cut
        // short, so plen below cannot wrap.
        if (len == 1) {
            if (n - off < 16) return false;
            len = be64(p + off + 8);
            hdr = 16;
            if (len < 16) return false;
        } else if (len == 0) {
            len = n - off;
        } else if (len < 8) {
            return false;
        }
        // At the top level a box that claims more than is left ends the walk successfully, since
        // the file may simply be truncated. Inside jp2h the same thing is a failure. The recorded
        // offset stays within the data because the header itself was already found to fit.
        if (len > n - off) {
            // a cut code stream still has its header in front
            if (depth == 0 && type == box_type("jp2c")) sc.codestream = base + off + hdr;
            return depth == 0;
        }
        const unsigned char *pl = p + off + hdr;
        size_t plen = static_cast<size_t>(len) - hdr;
        if (depth == 0) {
            if (type == box_type("ftyp") && plen >= 4) sc.out->brand = be32(pl);
            // The fixed depth of 1 stops further recursion: in the nested call jp2h is no longer
            // looked for. A failure inside jp2h ends the outer walk too, so a jp2c box behind it
            // is not found.
            if (type == box_type("jp2h") && !scan_boxes(sc, pl, plen, base + off + hdr, 1)) return false;
            if (type == box_type("jp2c") && !sc.codestream) sc.codestream = base + off + hdr;
        } else if (type == box_type("ihdr") && plen >= 14) {
            sc.out->nc = be16(pl + 8);
            sc.out->bpc = pl[10];
            sc.out->have_ihdr = 1;
        } else if (type == box_type("colr") && plen >= 3 && !sc.have_colr) {
            sc.have_colr = true;
            sc.out->meth = pl[0];
            if (pl[0] == 1 && plen >= 7) sc.out->enumcs = be32(pl + 3);
        } else if (type == box_type("cdef") && plen >= 2) {
            // Each entry is 6 bytes: channel, type and association, 2 bytes each, where type 0 is
            // colour. Four channels need 24 bytes after the count; with types 0, 0, 0, 1
            // cdef_colour becomes 3. The size check comes before the loop so that no entry is read
            // past the payload.
            size_t count = be16(pl);
            if (count * 6 > plen - 2) return false;
            sc.out->have_cdef = 1;
            sc.out->cdef_colour = 0;
            for (size_t i = 0; i < count; ++i)
                if (be16(pl + 2 + i * 6 + 2) == 0) ++sc.out->cdef_colour;
        }
        off += static_cast<size_t>(len);
    }
    return true;
}

// Resets *out first, so a failed scan leaves zeros plus whatever was read before the bad box. The
// code stream offset is delivered on failure too.
bool read_boxes(const unsigned char *data, size_t size, imx_jp2_boxes *out, size_t *codestream) {
    *out = imx_jp2_boxes{};
    box_scan sc{out, JPX_MAX_BOXES, false, 0};
    bool ok = scan_boxes(sc, data, size, 0, 0);
    if (codestream) *codestream = sc.codestream;
    return ok;
}

// Tiles x components of the SIZ marker behind SOC at p: what OpenJPEG's
// header read allocates for. false when they exceed the budget.
bool siz_within_budget(const unsigned char *p, size_t n) {
    // Data that does not start with SOC followed directly by SIZ passes unchecked. This also
    // covers a JP2 file in which no jp2c box was found: the offset is then 0 and p points at the
    // file signature.
    if (n < 6 + 36 || p[0] != 0xFF || p[1] != 0x4F || p[2] != 0xFF || p[3] != 0x51) return true;
    const unsigned char *s = p + 6;
    uint64_t x = be32(s + 2), y = be32(s + 6), xt = be32(s + 18), yt = be32(s + 22);
    uint64_t xto = be32(s + 26), yto = be32(s + 30), comps = be16(s + 34);
    if (xt == 0 || yt == 0 || x <= xto || y <= yto) return true;  // OpenJPEG refuses these itself
    // Rounds up in 64 bits: a width of 1000 with tiles of 256 gives 1255 / 256 = 4 columns. Both
    // subtractions are positive thanks to the test above. As an example of a refusal, 4096 x 4096
    // in 16 x 16 tiles is 65536 tiles, and three components then need 196608 records, above the
    // 131072 allowed.
    uint64_t tiles = ((x - xto + xt - 1) / xt) * ((y - yto + yt - 1) / yt);  // < 2^64: each factor < 2^32
    uint64_t need = 0;
    if (__builtin_mul_overflow(tiles, comps, &need) || __builtin_mul_overflow(need, JPX_TILECOMP_BYTES, &need))
        return false;
    return need <= JPX_HEADER_BUDGET;
}

const unsigned char *jpx_data(const imx_jpx_stream *r) { return reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(&r->data)); }

// Hands OpenJPEG the next bytes from pos. A short count is normal near the end; at the end the
// answer is (OPJ_SIZE_T)-1, which is how OpenJPEG expects end of stream to be reported, not 0.
OPJ_SIZE_T jpx_opj_read(void *buffer, OPJ_SIZE_T n, void *user) {
    auto *r = static_cast<imx_jpx_stream *>(user);
    uint64_t len = zep_bas_bs_length(&r->data);
    // pos may lie beyond the data after a skip or seek, so this comparison must come before the
    // subtraction below, which would otherwise wrap.
    if (r->pos >= len) return static_cast<OPJ_SIZE_T>(-1);
    uint64_t avail = len - r->pos;
    size_t count = n < avail ? n : static_cast<size_t>(avail);
    std::memcpy(buffer, jpx_data(r) + r->pos, count);
    r->pos += count;
    return count;
}

// Moves forward without checking against the data length; jpx_opj_read() reports the end later.
// Negative steps and a wrapping position are refused and leave pos unchanged.
OPJ_OFF_T jpx_opj_skip(OPJ_OFF_T n, void *user) {
    auto *r = static_cast<imx_jpx_stream *>(user);
    if (n < 0) return -1;
    uint64_t to;
    if (__builtin_add_overflow(r->pos, static_cast<uint64_t>(n), &to)) return -1;
    r->pos = to;
    return n;
}

OPJ_BOOL jpx_opj_seek(OPJ_OFF_T offset, void *user) {
    auto *r = static_cast<imx_jpx_stream *>(user);
    if (offset < 0) return OPJ_FALSE;
    r->pos = static_cast<uint64_t>(offset);
    return OPJ_TRUE;
}

// OpenJPEG's texts end in a newline; the log line and message carry their own.
void jpx_message(imx_jpx_stream *r, const char *msg, const char *fmt, int level, bool error) {
    bas_core *core = r->imx->core;
    // An error must go on even with logging off, because its text also becomes the message
    // recorded on the imx object.
    if (!error && !zep_bas_logg_is_enabled(core, level, bas_lc_imx)) return;
    zep_bas_callback_guard(core, r->cberr, [&] {
        char text[256];
        size_t len = std::strlen(msg);
        while (len && (msg[len - 1] == '\n' || msg[len - 1] == '\r')) --len;
        zep_bas_snprintf_cut(core, text, sizeof text, "%.*s", static_cast<int>(len), msg);
        zep_bas_logg_cond(core, level, bas_lc_imx, fmt, text);
        if (error) zep_imx_set_errmsg(r->imx, IMX_E_CORRUPT_JPEG_2000, text, nullptr);
    });
    // Set outside the guarded body, so the failure is noted even if recording the message itself
    // failed.
    if (error) r->opj_failed = true;
}

void jpx_info_cb(const char *msg, void *data) {
    jpx_message(static_cast<imx_jpx_stream *>(data), msg, "\tlibjpeg2000: info: '%s'\n", 2, false);
}
void jpx_warning_cb(const char *msg, void *data) {
    jpx_message(static_cast<imx_jpx_stream *>(data), msg, "\tlibjpeg2000: warning: '%s'\n", 2, false);
}
void jpx_error_cb(const char *msg, void *data) {
    jpx_message(static_cast<imx_jpx_stream *>(data), msg, "\tlibjpeg2000: error: '%s'\n", 1, true);
}

// Raises what an OpenJPEG call left: a handler's own failure, the handler's
// IMX_E_CORRUPT_JPEG_2000, or fallback when OpenJPEG failed silently.
[[noreturn]] void jpx_raise_opj(imx_jpx_stream *r, const char *fallback) {
    r->cberr.raise_pending(r->imx->core);
    if (r->opj_failed) zep_imx_error(r->imx, -1, nullptr, nullptr);
    zep_imx_error(r->imx, IMX_E_CORRUPT_JPEG_2000, fallback, nullptr);
}

// Releases everything the reader owns but leaves r->image alone, which belongs to the caller of
// the create function. Also works on a half-built reader: stream and codec are null until created,
// and opj() is not touched while the library may be unloaded.
void jpx_free_reader(imx_jpx_stream *r) {
    // Fetched now because r is already destroyed when its memory is given back below.
    bas_core *core = r->imx->core;
    zep_bas_bs_shutdown(&r->data);
    if (r->stream) opj().opj_stream_destroy(r->stream);
    if (r->codec) opj().opj_destroy_codec(r->codec);
    r->~imx_jpx_stream();
    zep_bas_free(core, r);
}

// Limits the reported count to the room offered, so the callers can advance by it without running
// past their buffers. 0 means the source has no more.
size_t pull_some(imx_pull src, unsigned char *buf, size_t size) {
    size_t n = src.read(src.ctx, buf, size);
    return n > size ? size : n;
}

}  // namespace

bool zep_imx_jp2_read_boxes(const unsigned char *data, size_t size, imx_jp2_boxes *out) {
    return read_boxes(data, size, out, nullptr);
}

// Reads the whole source into memory, checks it, and takes OpenJPEG as far as the parsed header;
// samples are produced later by zep_imx_jpx_opj_decode(). On failure it returns nullptr with
// *image null, and the caller raises the recorded error. On success the caller owns both results
// separately: the reader and the image.
imx_jpx_stream *zep_imx_jpx_opj_stream_create(imx_object *imx, imx_pull src, uint64_t estimate, int indexed,
                                              opj_image_t **image) {
    bas_core *core = imx->core;
    *image = nullptr;
    void *mem = zep_bas_calloc_impl(core, sizeof(imx_jpx_stream), "zep_imx_jpx_opj_stream_create");
    // The memory comes from the library's allocator, so the object is built in place and
    // jpx_free_reader() runs the destructor by hand before freeing it.
    auto *r = new (mem) imx_jpx_stream();
    zep_bas_bs_boot(core, &r->data);
    r->codec_format = -1;
    r->imx = imx;
    opj_image_t *img = nullptr;
    bool keep = false;
    // Declared before the guarded block so that every failure in it, at whatever step, releases
    // the image and the reader. Only keep = true at the end disarms it.
    bas_scope_exit drop{[&] {
        if (keep) return;
        if (img) opj().opj_image_destroy(img);
        jpx_free_reader(r);
    }};
    bool failed = zep_bas_try(core, [&] {
        unsigned char head[12];
        size_t got = 0;
        // The source may deliver fewer bytes than asked for, so the 12 bytes needed to tell the
        // formats apart are gathered in a loop. Input shorter than that fails as an invalid magic
        // number.
        while (got < sizeof head) {
            size_t n = pull_some(src, head + got, sizeof head - got);
            if (n == 0) break;
            got += n;
        }
        if (got == sizeof head && std::memcmp(head, jp2_signature, sizeof head) == 0)
            r->codec_format = 2;
        else if (got == sizeof head && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51)
            r->codec_format = 0;
        else
            zep_imx_error(imx, IMX_E_CORRUPT_JPEG_2000, "invalid JPEG 2000 magic number", nullptr);

        size_t presize = estimate < JPX_PRESIZE_MAX ? static_cast<size_t>(estimate) : JPX_PRESIZE_MAX;
        zep_bas_bs_rewrite2(&r->data, presize, 1.1f);
        // The bytes used for detection were taken from the source and cannot be read again, so
        // they have to go into the buffer ahead of the rest.
        zep_bas_bs_write(&r->data, head, sizeof head);
        unsigned char block[1024];
        for (size_t n; (n = pull_some(src, block, sizeof block)) != 0;) zep_bas_bs_write(&r->data, block, n);

        const unsigned char *d = jpx_data(r);
        size_t len = zep_bas_bs_length(&r->data);
        size_t cs = 0;
        // The result is not tested: fields read before a malformed box stay usable, and OpenJPEG
        // parses the file for itself later. cs is 0 for a raw code stream, which starts at the
        // first byte, and never exceeds len, so len - cs below cannot wrap.
        if (r->codec_format == 2) read_boxes(d, len, &r->boxes, &cs);
        // Has to come before opj_read_header(), which is where the per-tile records are allocated.
        if (!siz_within_budget(d + cs, len - cs))
            zep_imx_error(imx, IMX_E_UNSUPPORTED_JPEG_2000, "too many tiles", nullptr);

        if (!opj_loaded()) zep_imx_error(imx, IMX_E_INTERNAL_ERROR_WHILE, "openjp2 cannot be loaded", nullptr);
        r->stream = opj().opj_stream_create(4096, OPJ_TRUE);
        if (!r->stream) zep_bas_raise(core, BAS_E_NOMEM, "opj_stream_create", 4096);
        // The null third argument is the free function: destroying the stream must not free r,
        // which jpx_free_reader() still uses afterwards.
        opj().opj_stream_set_user_data(r->stream, r, nullptr);
        // OpenJPEG works out the remaining bytes from this length, so it is set only after the
        // source was read completely.
        opj().opj_stream_set_user_data_length(r->stream, len);
        opj().opj_stream_set_read_function(r->stream, jpx_opj_read);
        opj().opj_stream_set_skip_function(r->stream, jpx_opj_skip);
        opj().opj_stream_set_seek_function(r->stream, jpx_opj_seek);

        r->codec = opj().opj_create_decompress(r->codec_format == 2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        if (!r->codec) zep_bas_raise(core, BAS_E_NOMEM, "opj_create_decompress", 0);
        // The handlers are installed before the decoder is set up, so that messages from setup and
        // header reading already arrive in jpx_message().
        opj().opj_set_info_handler(r->codec, jpx_info_cb, r);
        opj().opj_set_warning_handler(r->codec, jpx_warning_cb, r);
        opj().opj_set_error_handler(r->codec, jpx_error_cb, r);
        opj_dparameters_t params;
        opj().opj_set_default_decoder_parameters(&params);
        // The flag keeps OpenJPEG from expanding a palette, so the samples remain indexes for the
        // Indexed colour space of the dictionary. It is added after the defaults were filled in,
        // as that call overwrites the whole structure.
        if (indexed) {
            params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
            zep_bas_logg_cond(core, 1, bas_lc_imx,
                              "\tJPEG 2000 palette will not be resolved in stream data because image dictionary "
                              "contains an Indexed colorspace\n");
        } else {
            zep_bas_logg_cond(core, 1, bas_lc_imx,
                              "\tJPEG 2000 palette will be resolved in stream data if present because image "
                              "dictionary does not contain an Indexed colorspace\n");
        }
        if (!opj().opj_setup_decoder(r->codec, &params))
            zep_imx_error(imx, IMX_E_INTERNAL_ERROR_WHILE, "failed to set up decoder", nullptr);
        // OPJ_NUM_THREADS would otherwise start a pool: the library starts no threads
        opj().opj_codec_set_threads(r->codec, 0);
        OPJ_BOOL ok = opj().opj_read_header(r->stream, r->codec, &img);
        // Stored as a borrowed pointer for decoding and for zep_imx_jpx_opj_j2k_info(); ownership
        // stays with img here and passes to the caller on success.
        r->image = img;
        if (!ok) jpx_raise_opj(r, "failed to read header");
        // A handler may have failed although the header was read successfully, for instance while
        // logging a warning; that failure must not be lost.
        r->cberr.raise_pending(core);

        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) {
            uint32_t nc = 0, bpc = 0, meth = 0, enumcs = 0;
            int is_jpx = 0;
            if (r->codec_format == 2) {
                zep_imx_jpx_opj_jp2_info(imx, r, &nc, &bpc, &meth, &enumcs, &is_jpx);
                zep_bas_logg(core, "\tJPEG 2000 information: numcomps %u bpc %u METH %u EnumCS %u ftyp %d\n", nc,
                             bpc, meth, enumcs, is_jpx);
            } else {
                zep_imx_jpx_opj_j2k_info(imx, r, &nc);
                zep_bas_logg(core, "\tRaw JPEG 2000 code stream: numcomps %u\n", nc);
            }
        }
        if (!img->numcomps || !img->comps) zep_bas_assert_failed(core, "zq_jpx", __LINE__);
        const opj_image_comp_t *c0 = &img->comps[0];
        // Every component must match component 0 in subsampling, precision and sign, since the
        // sample readers use one pixel index and one scale for all of them. An image with chroma
        // at half width is refused at component 1 with XRsiz 2 vs. 1. Only the first difference
        // found is logged.
        for (uint32_t i = 1; i < img->numcomps; ++i) {
            const opj_image_comp_t *c = &img->comps[i];
            const char *what = nullptr;
            uint32_t v = 0, v0 = 0;
            if (c->dx != c0->dx)
                what = "\tXRsiz of component %u differs from XRsiz of component 0 (%u vs. %u)\n", v = c->dx, v0 = c0->dx;
            else if (c->dy != c0->dy)
                what = "\tYRsiz of component %u differs from YRsiz of component 0 (%u vs. %u)\n", v = c->dy, v0 = c0->dy;
            else if (c->prec != c0->prec)
                what = "\tPrecision of component %u differs from precision of component 0 (%u vs. %u)\n", v = c->prec,
                v0 = c0->prec;
            else if (c->sgnd != c0->sgnd)
                what = "\tSign of component %u differs from sign of component 0 (%u vs. %u)\n", v = c->sgnd,
                v0 = c0->sgnd;
            if (what) {
                zep_bas_logg_cond(core, 2, bas_lc_imx, what, i, v, v0);
                zep_imx_error(imx, IMX_E_UNSUPPORTED_JPEG_2000, "non-uniform component parameters", nullptr);
            }
        }
    });
    if (failed) return nullptr;
    keep = true;
    *image = img;
    return r;
}

// The decoded image survives this call, so the encoded data can be dropped while samples are still
// to be read.
void zep_imx_jpx_opj_stream_delete(imx_object *, imx_jpx_stream *reader) {
    if (reader) jpx_free_reader(reader);
}

int zep_imx_jpx_opj_codec_format(const imx_jpx_stream *reader) { return reader->codec_format; }

// Returns 1 on success, or 0 with a message recorded for the caller to raise; a failure kept from
// a message handler is raised directly instead. Needs a reader whose header was read, since
// r->image is used at once.
int zep_imx_jpx_opj_decode(imx_jpx_stream *r) {
    bas_core *core = r->imx->core;
    opj_image_t *img = r->image;
    // OpenJPEG keeps 4 bytes per sample of every component: check the
    // header's dimensions before it allocates
    uint64_t need = 0;
    for (uint32_t i = 0; i < img->numcomps; ++i) {
        uint64_t plane = 0;
        // The total is tested after each component, and every step checks for 64-bit overflow
        // first, so huge dimensions cannot wrap round to a small sum that passes.
        if (__builtin_mul_overflow(uint64_t{img->comps[i].w}, uint64_t{img->comps[i].h}, &plane) ||
            __builtin_mul_overflow(plane, uint64_t{4}, &plane) || __builtin_add_overflow(need, plane, &need) ||
            need > IMX_IMG_BUDGET) {
            zep_imx_set_errmsg(r->imx, IMX_E_UNSUPPORTED_JPEG_2000, "image too large", nullptr);
            return 0;
        }
    }
    // Clears what header reading may have left, so that the flag tested below speaks of this
    // decode alone.
    r->opj_failed = false;
    bool ok = opj().opj_decode(r->codec, r->stream, img) && opj().opj_end_decompress(r->codec, r->stream);
    r->cberr.raise_pending(core);
    // The generic text is used only when no error handler ran; otherwise it would replace the more
    // precise message from OpenJPEG.
    if (!ok && !r->opj_failed) zep_imx_set_errmsg(r->imx, IMX_E_CORRUPT_JPEG_2000, "decoding failed", nullptr);
    return ok ? 1 : 0;
}

// Reports the values from the file's own boxes, not from OpenJPEG's image. With a cdef box the
// count covers colour channels only, so an RGBA file described by one gives 3 although ihdr says
// 4. Every brand except "jp2 ", including a missing one, sets *is_jpx to 1.
void zep_imx_jpx_opj_jp2_info(imx_object *imx, imx_jpx_stream *r, uint32_t *components, uint32_t *bpc,
                              uint32_t *method, uint32_t *enumcs, int *is_jpx) {
    bas_core *core = imx->core;
    if (r->codec_format != 2 || !r->codec) zep_bas_assert_failed(core, "zq_jpx", __LINE__);
    const imx_jp2_boxes &b = r->boxes;
    *components = b.have_cdef ? b.cdef_colour : b.nc;
    *bpc = b.bpc;
    *method = b.meth;
    *enumcs = b.enumcs;
    zep_bas_logg_cond(core, 1, bas_lc_imx, "\tJPEG 2000 brand 0x%X\n", b.brand);
    *is_jpx = b.brand == box_type("jp2 ") ? 0 : 1;
    if (b.brand != box_type("jp2 ") && b.brand != box_type("jpx "))
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tUnknown JPEG 2000 brand, assuming JPX\n");
}

void zep_imx_jpx_opj_j2k_info(imx_object *imx, imx_jpx_stream *r, uint32_t *components) {
    bas_core *core = imx->core;
    if (r->codec_format != 0 || !r->codec) zep_bas_assert_failed(core, "zq_jpx", __LINE__);
    if (!r->image) {
        *components = 0;
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tUnable to collect information from J2K code stream\n");
        return;
    }
    *components = r->image->numcomps;
}

// ---------------------------------------------------------------------------
// The stage body

namespace {

inline int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One sample as the byte (8-bit kinds) or 16-bit value (wide kinds) it becomes.
template <int Bits>
inline uint32_t jpx_sample(const imx_jpx *jpx, int32_t v, bool sgnd) {
    if constexpr (Bits <= 8) {
        uint32_t b = sgnd ? static_cast<uint8_t>(clamp32(v, -128, 127)) : static_cast<uint32_t>(clamp32(v, 0, 255));
        if constexpr (Bits == 7) return (b * 255 / jpx->maxval) & 0xFF;
        return b;
    } else {
        uint32_t w = sgnd ? static_cast<uint16_t>(clamp32(v, -32768, 32767)) : static_cast<uint32_t>(clamp32(v, 0, 65535));
        if constexpr (Bits == 15) return (w * 65535u / jpx->maxval) & 0xFFFF;
        return w;
    }
}

// Bits: 7 for 1-7 (scaled), 8, 15 for 9-15 (scaled), 16.
template <int Bits>
size_t jpx_read_samples(imx_jpx *jpx, unsigned char *buf, size_t size) {
    const opj_image_comp_t *comps = jpx->image->comps;
    uint64_t pixel = jpx->pos / jpx->bpp;
    auto within = static_cast<uint32_t>(jpx->pos % jpx->bpp);
    const auto bpp = static_cast<uint32_t>(jpx->bpp);
    size_t done = 0;
    while (done < size && pixel < jpx->pixcount) {
        // Taken only on a pixel boundary with room for at least one full pixel. For 1000 bytes at
        // 3 per pixel this loop writes 333 pixels, and the byte path below adds the last byte.
        if (within == 0 && size - done >= bpp) {
            // whole pixels: one pass over the components, no per-byte division
            const uint32_t nc = jpx->ncomps;
            uint64_t whole = (size - done) / bpp;
            // Compares the remaining pixels with the room first, so end never passes pixcount and
            // the planes are not read beyond their last sample.
            uint64_t end = jpx->pixcount - pixel < whole ? jpx->pixcount : pixel + whole;
            unsigned char *o = buf + done;
            for (uint64_t px = pixel; px < end; ++px)
                for (uint32_t k = 0; k < nc; ++k) {
                    const opj_image_comp_t &c = comps[jpx->map[k]];
                    uint32_t s = jpx_sample<Bits>(jpx, c.data[px], c.sgnd != 0);
                    if constexpr (Bits <= 8) {
                        *o++ = static_cast<unsigned char>(s);
                    } else {
                        *o++ = static_cast<unsigned char>(s >> 8);
                        *o++ = static_cast<unsigned char>(s & 0xFF);
                    }
                }
            done += static_cast<size_t>(end - pixel) * bpp;
            pixel = end;
            continue;
        }
        // Writes a single byte of a partial pixel. With 2 bytes per component, within = 3 selects
        // component 1 and, being odd, its low byte.
        const opj_image_comp_t &c = comps[jpx->map[within / jpx->bpcomp]];
        uint32_t s = jpx_sample<Bits>(jpx, c.data[pixel], c.sgnd != 0);
        if constexpr (Bits <= 8)
            buf[done] = static_cast<unsigned char>(s);
        else
            buf[done] = static_cast<unsigned char>((within & 1) ? s & 0xFF : s >> 8);
        ++done;
        if (++within == bpp) {
            within = 0;
            ++pixel;
        }
    }
    jpx->pos += done;
    return done;
}

// This and the next three give the template instances a plain signature for jpx->read; jpx_setup()
// picks one by precision, so the choice is not repeated for each sample.
size_t imx_read_jpx_1_to_7_bpp(imx_jpx *jpx, unsigned char *buf, size_t size) {
    return jpx_read_samples<7>(jpx, buf, size);
}
size_t imx_read_jpx_8bpp(imx_jpx *jpx, unsigned char *buf, size_t size) { return jpx_read_samples<8>(jpx, buf, size); }
size_t imx_read_jpx_9_to_15_bpp(imx_jpx *jpx, unsigned char *buf, size_t size) {
    return jpx_read_samples<15>(jpx, buf, size);
}
size_t imx_read_jpx_16bpp(imx_jpx *jpx, unsigned char *buf, size_t size) {
    return jpx_read_samples<16>(jpx, buf, size);
}

// Called when the pixel count overflows. It raises, so jpx_setup() never goes on with a wrapped
// product; data is the imx object passed along with the check.
void imx_mult_exception(bas_core *, const char *what, void *data) {
    zep_imx_error(static_cast<imx_object *>(data), IMX_E_INTEGER_OVERFLOW_FILE, what, nullptr);
}

// Decodes the complete image and prepares everything the read functions rely on: read, bpcomp,
// maxval, map, bpp and pixcount. It reports failure by raising and does not clean up jpx, which
// stays with the caller's owner.
void jpx_setup(imx_jpx *jpx, imx_pull src, uint64_t estimate, int indexed) {
    imx_object *imx = jpx->imx;
    bas_core *core = imx->core;
    // The image goes straight into jpx->image, so any later error frees it through
    // zep_imx_jpx_close().
    imx_jpx_stream *reader = zep_imx_jpx_opj_stream_create(imx, src, estimate, indexed, &jpx->image);
    if (!reader) zep_imx_error(imx, -1, nullptr, nullptr);
    bool decoded = false;
    {
        // the encoded data is not needed any more
        bas_scope_exit drop{[&] { zep_imx_jpx_opj_stream_delete(imx, reader); }};
        decoded = zep_imx_jpx_opj_decode(reader) != 0;
    }
    if (!decoded) zep_imx_error(imx, -1, nullptr, nullptr);

    const opj_image_t *img = jpx->image;
    const opj_image_comp_t *c0 = &img->comps[0];
    uint32_t p = c0->prec;
    if (p >= 1 && p <= 7) {
        jpx->read = imx_read_jpx_1_to_7_bpp;
        jpx->bpcomp = 1;
    } else if (p == 8) {
        jpx->read = imx_read_jpx_8bpp;
        jpx->bpcomp = 1;
    } else if (p >= 9 && p <= 15) {
        jpx->read = imx_read_jpx_9_to_15_bpp;
        jpx->bpcomp = 2;
    } else if (p == 16) {
        jpx->read = imx_read_jpx_16bpp;
        jpx->bpcomp = 2;
    } else {
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tJPEG 2000 image bits per component is %u\n", p);
        zep_imx_error(imx, IMX_E_UNSUPPORTED_JPEG_2000,
                      zep_bas_errprintf(core, "unsupported bits per component value %u", p), nullptr);
    }
    // The largest unsigned value for the precision, used as the divisor when scaling: 12 bits give
    // 4095.
    jpx->maxval = p < 16 ? (uint32_t{1} << p) - 1 : 65535;

    for (uint32_t i = 0; i < img->numcomps; ++i) {
        const opj_image_comp_t *c = &img->comps[i];
        // Alpha components are counted but left out of map, so they do not appear in the output.
        // For RGBA with alpha last, map is 0, 1, 2, ncomps is 3 and alphacount is 1.
        if (c->alpha) {
            ++jpx->alphacount;
            zep_bas_logg_cond(core, 1, bas_lc_imx, "\tJPEG 2000 alpha channel in component %u (alpha value %u)\n", i,
                              static_cast<uint32_t>(c->alpha));
            continue;
        }
        // Tested before the store below, which keeps the index into map at 31 or less.
        if (jpx->ncomps == 32)
            zep_imx_error(imx, IMX_E_UNSUPPORTED_JPEG_2000, "more than 32 colour components", nullptr);
        if (c->sgnd > 1) zep_bas_assert_failed(core, "zq_jpx", __LINE__);
        // a palette or a failed tile can leave a plane missing or of another size
        if (!c->data || c->w != c0->w || c->h != c0->h)
            zep_imx_error(imx, IMX_E_CORRUPT_JPEG_2000, "component plane does not match the image", nullptr);
        // palette columns of other widths: one scale cannot serve them all
        if (c->prec != p || c->sgnd != c0->sgnd)
            zep_imx_error(imx, IMX_E_UNSUPPORTED_JPEG_2000, "non-uniform component parameters", nullptr);
        zep_bas_logg_cond(core, 1, bas_lc_imx, "\tPDF component %u is JPEG 2000 component %u\n", jpx->ncomps, i);
        jpx->map[jpx->ncomps++] = i;
    }
    // With at least one colour component bpp is 1 or more, which the divisions by bpp in
    // jpx_read_samples() depend on.
    if (jpx->ncomps == 0) zep_imx_error(imx, IMX_E_UNSUPPORTED_JPEG_2000, "no colour components", nullptr);
    jpx->bpp = uint64_t{jpx->bpcomp} * jpx->ncomps;
    // The size of component 0 serves for all mapped planes because the loop above refused any
    // plane that is missing or differs in size.
    jpx->pixcount = zep_bas_check_mult_ok_size_t(core, c0->w, c0->h, "jpx.w * jpx.h", imx_mult_exception, imx);
    zep_bas_logg_cond(core, 1, bas_lc_imx,
                      "\tJPEG 2000 image: components %u PDF components %u alpha count %u bytes_per_component %zu bpp "
                      "%zu pixcount %zu\n",
                      img->numcomps, jpx->ncomps, jpx->alphacount, static_cast<size_t>(jpx->bpcomp),
                      static_cast<size_t>(jpx->bpp), static_cast<size_t>(jpx->pixcount));
}

}  // namespace

// Returns an image that is already fully decoded and ready for zep_imx_jpx_read(); failures are
// raised, not returned. The caller must release the result with zep_imx_jpx_close().
imx_jpx *zep_imx_jpx_open(imx_object *imx, imx_pull src, uint64_t estimate, int indexed) {
    bas_core *core = imx->core;
    auto *jpx = static_cast<imx_jpx *>(zep_bas_calloc_impl(core, sizeof(imx_jpx), "zep_imx_jpx_open"));
    jpx->imx = imx;
    // Closes jpx if jpx_setup() raises; release() hands it to the caller once setup is complete.
    // The zeroed allocation lets the close function see a null image when setup failed early.
    bas_owner<imx_jpx, zep_imx_jpx_close> owned{core, jpx};
    jpx_setup(jpx, src, estimate, indexed);
    return owned.release();
}

size_t zep_imx_jpx_read(imx_jpx *jpx, unsigned char *buf, size_t size) { return jpx->read(jpx, buf, size); }

void zep_imx_jpx_close(imx_jpx *jpx) {
    if (!jpx) return;
    // A non-null image means that OpenJPEG was loaded, which opj() requires.
    if (jpx->image) opj().opj_image_destroy(jpx->image);
    zep_bas_free(jpx->imx->core, jpx);
}

// For callers of zep_imx_jpx_opj_stream_create(), who own the image apart from the reader. An
// image held by an imx_jpx is released by zep_imx_jpx_close() and must not be passed here as well.
void zep_imx_jpx_image_destroy(opj_image_t *image) {
    if (image) opj().opj_image_destroy(image);
}
