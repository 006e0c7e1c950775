// The TIFF writer over libtiff. libtiff writes through client procedures
// over the core's file object; they run under a callback guard, so that no
// error unwinds through libtiff: a failing write is kept, libtiff fails, and
// the kept error is raised once libtiff has returned.
#include "images/ip_tiff.h"
#include "images/ip_tiffdl.h"
#include "images/ip_tiffps.h"

#include <tiffio.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "engine/zep_clrutl.h"
#include "images/ip_errnum.h"
#include "images/ip_image.h"
#include "images/ip_merge.h"
#include "images/ip_output.h"
#include "images/ip_palette.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_func.h"
#include "pdfimport/imx_imgfilt.h"
#include "pdfsupport/bas_icc.h"

namespace zep_ip_tiff_detail {

// libtiff's functions; zep_write_tiff_image makes sure they are loaded.
const ip_tiff_api &tiff_lib() { return *zep_ip_tiff_api(); }

// The file object behind one TIFF, and the error its procedures kept.
struct tiff_io {
    // Borrowed, as is the file: the procedures below get this struct back as their handle, so it
    // has to outlive the TIFF handle that was opened with it.
    bas_core *core;
    bas_file *file;
    // Filled by zep_bas_callback_guard when a procedure's body raises. It stays here while libtiff
    // unwinds by return codes, until raise_pending throws it from our own code.
    bas_cb_error err;
};

// Reads through the guard, so an error of the file object becomes -1 here and stays in io->err. A
// short count at the end of the file is no error: n is returned as it is and libtiff judges it.
tmsize_t io_read(thandle_t h, void *buf, tmsize_t size) {
    auto *io = static_cast<tiff_io *>(h);
    size_t n = 0;
    if (size < 0) return -1;
    if (!zep_bas_callback_guard(io->core, io->err,
                                [&] { n = zep_bas_fread(buf, 1, static_cast<size_t>(size), io->file); }))
        return -1;
    return static_cast<tmsize_t>(n);
}

// Reports the full size whenever the guard saw no error; the count of zep_bas_fwrite is not looked
// at, so a failed write has to arrive as a raised error.
tmsize_t io_write(thandle_t h, void *buf, tmsize_t size) {
    auto *io = static_cast<tiff_io *>(h);
    if (size < 0) return -1;
    if (!zep_bas_callback_guard(io->core, io->err,
                                [&] { zep_bas_fwrite(buf, 1, static_cast<size_t>(size), io->file); }))
        return -1;
    return size;
}

// Returns the new position, or all bits set (-1 as the unsigned toff_t), which is libtiff's sign
// of a failed seek. pos starts at -1, so a seek that fails without raising an error ends in the
// same answer.
toff_t io_seek(thandle_t h, toff_t off, int whence) {
    auto *io = static_cast<tiff_io *>(h);
    int64_t pos = -1;
    // toff_t is unsigned with 64 bits while the file object takes an int64_t; an offset above
    // INT64_MAX would turn negative in the cast.
    if (off > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
    if (!zep_bas_callback_guard(io->core, io->err, [&] {
            if (zep_bas_fseek(io->file, static_cast<int64_t>(off), whence) == 0) {
                pos = zep_bas_ftell(io->file);
                return;
            }
            // a seek writes out the stream's buffer first: a full disk shows here
            FILE *fp = zep_bas_get_fileptr(io->file);
            if (fp && std::ferror(fp)) {
                const char *name = zep_bas_file_name(io->file);
                zep_bas_set_fwrite_errmsg(io->core, name ? name : "");
                // Raised inside the guarded body on purpose: the guard catches it and keeps it in
                // io->err, so write_failed later reports the disk error instead of the general
                // 8402.
                zep_bas_rethrow(io->core);
            }
        }))
        return static_cast<toff_t>(-1);
    return pos < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(pos);
}

// Closing the TIFF leaves the file object open. It belongs to whoever made it: the caller of
// zep_write_tiff_image, or the bas_file_owner in reads_back, which still needs it after the first
// TIFF is closed.
int io_close(thandle_t) { return 0; }

// A failure answers 0, since the return type has no room for an error; the error itself waits in
// io->err.
toff_t io_size(thandle_t h) {
    auto *io = static_cast<tiff_io *>(h);
    uint64_t n = 0;
    if (!zep_bas_callback_guard(io->core, io->err, [&] { n = zep_bas_file_size(io->file); })) return 0;
    return n;
}

// Zero says that the file cannot be mapped, so libtiff falls back to io_read, where errors can be
// kept.
int io_map(thandle_t, void **, toff_t *) { return 0; }
void io_unmap(thandle_t, void *, toff_t) {}

// libtiff's errors and warnings go to the log only; what failed is seen
// from the results of its calls.
int io_message(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    auto *io = static_cast<tiff_io *>(user);
    bas_core *core = io->core;
    // The return value 1 tells libtiff that the message is dealt with, so it does not go on to its
    // process-wide handlers, which would print to stderr by default.
    if (!zep_bas_logg_is_enabled(core, 4, bas_lc_image)) return 1;
    zep_bas_run_quietly(core, [&] {
        char text[512];
        va_list copy;
        // Formatting uses up a va_list, so it works on a copy and leaves the one that libtiff
        // passed in untouched.
        va_copy(copy, ap);
        zep_bas_vsnprintf(core, text, sizeof text, fmt, copy);
        va_end(copy);
        zep_bas_logg_cond(core, 4, bas_lc_image, "\tlibtiff(%s): %s\n", module ? module : "", text);
    });
    return 1;
}

// Deleter for the open options. They may be freed as soon as ClientOpenExt has returned, because
// libtiff takes over the settings while opening; both users let them go at the end of the opening
// scope.
struct options_free {
    void operator()(TIFFOpenOptions *o) const { tiff_lib().OpenOptionsFree(o); }
};

// The open TIFF; closing writes nothing more once the writing failed.
struct tiff_handle {
    // Null until the opening succeeded, and then the destructor has nothing to do. Otherwise it
    // also runs while an error unwinds, so libtiff's memory is released on every way out.
    TIFF *tif = nullptr;
    ~tiff_handle() {
        if (tif) tiff_lib().Close(tif);
    }
};

using byte_buf = bas_mem<unsigned char>;

// What the functions below share for one image. Nothing in it is owned: the struct is built once
// in zep_write_tiff_image, passed on by const reference, and must not outlive that call.
struct writer_ctx {
    bas_core *core;
    imx_opath *octx;
    zep_ip_doc *doc;
    const zep_ir_opts *opts;
    TIFF *tif;
    tiff_io *io;
};

// A null first argument equals nothing, so a name missing from the document falls through every
// comparison and ends in the caller's default or error branch.
bool same(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

// A libtiff call failed: the error a procedure kept, else 8402.
[[noreturn]] void write_failed(const writer_ctx &c) {
    // Returns when no procedure kept an error; then libtiff itself refused, and the general error
    // below is raised.
    c.io->err.raise_pending(c.core);
    zep_bas_raise(c.core, ZEP_E_INTERNAL_PROBLEM_WRITE);
}

// TIFFSetField is variadic and reads its arguments by the type it expects for the tag. The
// compiler cannot check that, which is why callers cast each value explicitly; a uint32_t count or
// a double resolution passed with another width would be misread.
template <class... Args>
void set_field(const writer_ctx &c, uint32_t tag, Args... args) {
    if (tiff_lib().SetField(c.tif, tag, args...) != 1) write_failed(c);
}

// a x b within the image budget, else 8428.
size_t budget_mul(const writer_ctx &c, int imageid, size_t a, size_t b) {
    return zep_ip_budget_bytes(c.core, imageid, {a, b});
}

// ceil(width x samples x bits / 8), within the budget.
size_t row_bytes(const writer_ctx &c, int imageid, size_t width, int samples, int bits) {
    // The budget already applies to the number of bits, before the division by 8. For example 10
    // pixels of 3 samples at 4 bits are 120 bits, so 15 bytes; 10 pixels of 1 bit are 10 bits, so
    // 1 byte plus 1 for the remainder.
    const size_t bits_per_row = budget_mul(c, imageid, budget_mul(c, imageid, width, static_cast<size_t>(samples)),
                                           static_cast<size_t>(bits));
    return bits_per_row / 8 + (bits_per_row % 8 != 0);
}

// A number of the image's dictionary or decode parameters, or dflt when it
// is missing or not a number.
double img_number(const writer_ctx &c, const char *path, int imageid, double dflt) {
    // path is itself a format with one %d for the image id. The prefix "type:" asks for the kind
    // of the object first, where 2 is a number; without that question a missing entry could not be
    // told from a stored 0.
    char typed[96];
    zep_bas_snprintf(c.core, typed, sizeof typed, "type:%s", path);
    if (zep_imx_opath_getnum(c.octx, typed, imageid) != 2) return dflt;
    return zep_imx_opath_getnum(c.octx, path, imageid);
}

// Kind 1 is a boolean. A missing entry or one of another kind counts as false.
bool img_true(const writer_ctx &c, const char *path, int imageid) {
    char typed[96];
    zep_bas_snprintf(c.core, typed, sizeof typed, "type:%s", path);
    return zep_imx_opath_getnum(c.octx, typed, imageid) == 1 && zep_imx_opath_getnum(c.octx, path, imageid) != 0;
}

// Converting a double outside the int range is undefined in C++, and these numbers come from the
// document, so they are clamped: 1e12 gives 2147483647 and -1e12 gives -2147483647. NaN fails all
// three comparisons and also ends as 2147483647. Fractions are cut off.
int int_of(double v) { return v >= -2147483647.0 && v <= 2147483647.0 ? static_cast<int>(v) : v < 0 ? -2147483647 : 2147483647; }

bool has_decodeparms(const writer_ctx &c, int imageid) {
    return zep_imx_opath_getnum(c.octx, "type:images[%d]/filterinfo/decodeparms", imageid) != 0;
}

bool decode_inverts(const writer_ctx &c, int imageid) { return zep_ip_decode_inverts(c.core, c.octx, imageid) != 0; }
bool image_inverted(const writer_ctx &c, int imageid) { return zep_ip_image_inverted(c.core, c.octx, imageid) != 0; }

// The image's stream, decoded or as stored, read no further than max bytes.
const unsigned char *image_stream(const writer_ctx &c, int imageid, size_t *len, size_t max, bool stored) {
    // The bytes belong to the object paths, and the next stream query may take their buffer. Use
    // or copy them before asking for another stream, a palette or a profile.
    return reinterpret_cast<const unsigned char *>(
        zep_ip_read_stream(c.doc, imageid, len, max, stored ? "keepfilter true" : "", "images[%d]", imageid));
}

// ICC profiles larger than this are not kept.
constexpr size_t ICC_MAX = size_t{64} << 20;

// The codes whose data holds one bit per pixel. Callers use this to choose the photometric, to
// reverse a palette, and to drop the code once the samples are no longer bilevel.
bool is_ccitt(int compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
           compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Six 12-bit codes 000000000001 in the last 72 bits, at any of the eight
// bit alignments: CCITT data that ends with a return to control.
bool ends_with_rtc(const unsigned char *d, size_t n) {
    // Needs n >= 10, since n - 10 would wrap around below that; ccitt_without_eol returns earlier
    // for shorter data. Ten bytes are 80 bits, enough for the 72 bits of the pattern plus up to 7
    // bits of padding after it.
    unsigned __int128 tail = 0;
    for (size_t i = n - 10; i < n; ++i) tail = tail << 8 | d[i];
    unsigned __int128 rtc = 0;
    for (int i = 0; i < 6; ++i) rtc = rtc << 12 | 1;
    const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << 72) - 1;
    // The shift drops 0 to 7 trailing bits, because the last code can end anywhere in the final
    // byte. The dropped bits are not compared.
    for (int shift = 0; shift < 8; ++shift)
        if (((tail >> shift) & mask) == rtc) return true;
    return false;
}

// K = 0 data that begins with no end-of-line code and ends with no return
// to control: coded without end-of-line codes.
bool ccitt_without_eol(const writer_ctx &c, int imageid) {
    // Works on the stored bytes, not the decoded ones. True makes compression_by_filter give up
    // Group 3 for byte-aligned RLE or for decoding; when there are not enough bytes to judge, the
    // answer is false and Group 3 stays the candidate.
    size_t n = 0;
    const unsigned char *d = image_stream(c, imageid, &n, IMX_IMG_BUDGET, true);
    if (!d || n <= 1) return false;
    // An end-of-line code is eleven zeros and a one, so at the start of the data it shows as a
    // byte 00 and a high nibble 1 in the second byte. Either sign is taken as a code.
    if (d[0] == 0 || (d[1] >> 4) == 1) return false;
    while (n > 0 && (d[n - 1] == '\r' || d[n - 1] == '\n')) --n;
    // Line ends that follow the data in the file were removed first, since they would push the
    // return to control out of the last ten bytes. Fewer than ten remaining bytes cannot be
    // searched by ends_with_rtc.
    if (n <= 9) return false;
    return !ends_with_rtc(d, n);
}

// PackBits runs of stored RunLength data, as TIFF packs them: none may cross
// a row end, and together they fill the image exactly.
bool runs_fit_rows(const unsigned char *d, size_t n, size_t bpl, size_t expected) {
    // Walks the run headers without producing output: i is the place in the stored data, out the
    // number of bytes the runs would give so far.
    size_t out = 0, i = 0;
    while (i < n) {
        const unsigned lead = d[i++];
        if (lead == 128) break;
        // A lead below 128 announces lead + 1 literal bytes, one above 128 a single byte repeated
        // 257 - lead times. So 5 means 6 literals and 250 means 7 copies; 128 ends RunLength data
        // and was handled above.
        const size_t run = lead < 128 ? lead + 1u : 257u - lead;
        if (lead < 128) {
            if (run > n - i) return false;
            i += run;
        } else {
            if (i >= n) return false;
            ++i;
        }
        // out % bpl is the place within the row. With rows of 10 bytes and 8 already filled, a run
        // of 2 ends the row exactly, while a run of 3 gives 11 and is refused.
        if (bpl == 0 || out % bpl + run > bpl) return false;
        out += run;
        if (out > expected) return false;
    }
    return out == expected;
}

// Whether a TIFF reader inflates the whole image from data. Readers that
// take a strip at once (libtiff over libdeflate) want a complete stream, its
// checksum included, unless it has more than the image: so the stream must
// end cleanly after at least expected bytes, or go on past them.
bool inflates_to(const writer_ctx &c, const char *data, size_t len, size_t expected) {
    // Inflates into one scratch buffer that is overwritten again and again; just the byte counts
    // matter. done is at most expected at the start of each round, since more returns at once.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    bas_scope_exit end{[&] { inflateEnd(&z); }};
    byte_buf chunk{c.core, static_cast<unsigned char *>(zep_bas_malloc_impl(c.core, 65536, "zep_tiff_check_flate"))};
    // Set once: inflate moves next_in forward by itself, and only avail_in is refilled in the
    // loop.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    size_t done = 0, left = len;
    for (;;) {
        // avail_in is an unsigned int, so long input is handed over in portions of at most 1 GiB.
        const uInt in = left > 1u << 30 ? 1u << 30 : static_cast<uInt>(left);
        z.avail_in = in;
        // one byte past the image tells that the stream goes on
        const size_t want = expected + 1 - done < 65536 ? expected + 1 - done : 65536;
        // For expected = 100000 the first round offers 65536 bytes and the second 34465, which is
        // one more than the 34464 still needed. If that last byte is filled, done is 100001 and
        // the stream is known to go on.
        z.next_out = chunk.get();
        z.avail_out = static_cast<uInt>(want);
        const int rc = inflate(&z, Z_NO_FLUSH);
        left -= in - z.avail_in;
        done += want - z.avail_out;
        if (done > expected) return true;
        // Z_STREAM_END means that zlib has also verified the checksum, so a stream ending here is
        // complete and just its length remains to be compared.
        if (rc == Z_STREAM_END) return done >= expected;
        // Anything but Z_OK ends the check. A truncated stream ends here too: once the input is
        // used up a further call can make no progress, which zlib reports as Z_BUF_ERROR.
        if (rc != Z_OK || (want == z.avail_out && in == z.avail_in)) return false;
    }
}

// Whether stored data can go into the TIFF unchanged: it must decode to
// the whole image (short data would leave the TIFF unreadable), and
// RunLength runs must keep to rows.
// libtiff's own reading of stored data: a TIFF of the stored strip is made
// in memory and read back whole, and neither an error nor a warning may
// come. The TIFF's readers use the same coders, so data our lenient decoders
// take but they refuse is decoded instead of kept.
struct check_io {
    // The client procedures get the address of this member while the message handlers get that of
    // the whole struct; each casts back to the type it was given, so the two pointers must not be
    // mixed up.
    tiff_io io;
    int complaints = 0;
};

// Serves as error and as warning handler, so both add to the same count, from the writing as well
// as from the reading. Returning 1 keeps libtiff from passing the message to its global handlers.
int count_message(TIFF *, void *user, const char *, const char *, va_list) {
    ++static_cast<check_io *>(user)->complaints;
    return 1;
}

// Writes raw as the single strip of a TIFF in memory, closes it, opens it again and decodes the
// strip. The stored data passes when the full expected length comes back without a complaint. A
// refusal by libtiff gives false, whereas an error kept by a procedure is raised, because it says
// nothing about the data.
bool reads_back(const writer_ctx &c, const zep_tiff_params &p, int compression, const unsigned char *raw, size_t len,
                size_t expected) {
    bas_core *core = c.core;
    // The extra 4096 bytes leave room for the header and the directory around the strip.
    bas_file_owner mem{core, zep_bas_fopen_membuf(core, "zep_tiff_check", len + 4096)};
    check_io chk{{core, mem.get(), {}}};
    auto open = [&](const char *mode) -> TIFF * {
        std::unique_ptr<TIFFOpenOptions, options_free> o{tiff_lib().OpenOptionsAlloc()};
        if (!o) return nullptr;
        tiff_lib().OpenOptionsSetErrorHandlerExtR(o.get(), count_message, &chk);
        tiff_lib().OpenOptionsSetWarningHandlerExtR(o.get(), count_message, &chk);
        tiff_lib().OpenOptionsSetMaxSingleMemAlloc(o.get(), static_cast<tmsize_t>(IMX_IMG_BUDGET));
        return tiff_lib().ClientOpenExt("zep_tiff_check", mode, &chk.io, io_read, io_write, io_seek, io_close, io_size,
                                 io_map, io_unmap, o.get());
    };
    {
        // The inner scope ends the writing handle before the file is opened for reading; both use
        // the same memory file, and closing is what completes the first TIFF.
        tiff_handle w;
        w.tif = open("wl");
        if (!w.tif) return false;
        const int spp = p.stream_spp;
        // The photometric just has to agree with the sample count. The check looks at length and
        // complaints, not at colours, so it need not be the one the real TIFF gets later.
        const uint16_t photometric = spp == 1 ? PHOTOMETRIC_MINISBLACK : spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_SEPARATED;
        const bool tagged =
            tiff_lib().SetField(w.tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width)) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height)) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(p.pdf_bpc)) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(spp)) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression)) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG)) == 1 &&
            tiff_lib().SetField(w.tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height)) == 1 &&
            (compression != COMPRESSION_CCITTFAX3 || !p.t4options ||
             tiff_lib().SetField(w.tif, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(p.t4options)) == 1);
        if (!tagged || tiff_lib().WriteRawStrip(w.tif, 0, const_cast<unsigned char *>(raw), static_cast<tmsize_t>(len)) < 0 ||
            tiff_lib().Flush(w.tif) != 1) {
            chk.io.err.raise_pending(core);
            return false;
        }
    }
    // Closing the writer may have written as well, so its errors are collected here, before
    // reading starts.
    chk.io.err.raise_pending(core);
    if (zep_bas_fseek(mem.get(), 0, SEEK_SET) != 0) return false;
    tiff_handle r;
    r.tif = open("r");
    if (!r.tif) return false;
    byte_buf buf{core, static_cast<unsigned char *>(zep_bas_malloc_impl(core, expected ? expected : 1, "zep_tiff_check"))};
    // A decoder that gives out early returns a smaller count or -1, and neither equals expected
    // below.
    const tmsize_t got = tiff_lib().ReadEncodedStrip(r.tif, 0, buf.get(), static_cast<tmsize_t>(expected));
    chk.io.err.raise_pending(core);
    return got == static_cast<tmsize_t>(expected) && chk.complaints == 0;
}

// The tests run from cheap to expensive, and the answer is yes when the last one passes. p must
// already hold the size, the stream's samples per pixel, the stored depth and the Group 3 options,
// because reads_back describes its TIFF with them.
bool stored_data_fits(const writer_ctx &c, const zep_tiff_params &p, int compression) {
    const int id = p.imageid;
    const size_t bpl = row_bytes(c, id, p.width, p.stream_spp ? p.stream_spp : 1, p.pdf_bpc);
    const size_t expected = budget_mul(c, id, bpl, p.height);
    // PackBits and Deflate have their own length tests further down; the CCITT codes and LZW are
    // measured here by decoding them, reading at most the expected length.
    if (compression != COMPRESSION_PACKBITS && compression != COMPRESSION_ADOBE_DEFLATE) {
        // our decoder first: what it cannot fill is not kept
        size_t len = 0;
        image_stream(c, id, &len, expected, false);
        if (len < expected) return false;
    }
    size_t len = 0;
    // Fetched after the decoded stream, not before: a stream query can take over the buffer of the
    // previous one. The checks that follow make no further query, so raw stays valid until the
    // end.
    const unsigned char *raw = image_stream(c, id, &len, IMX_IMG_BUDGET, true);
    if (!raw || len == 0) return false;
    if (compression == COMPRESSION_PACKBITS && !runs_fit_rows(raw, len, bpl, expected)) return false;
    if (compression == COMPRESSION_ADOBE_DEFLATE &&
        !inflates_to(c, reinterpret_cast<const char *>(raw), len, expected))
        return false;
    return reads_back(c, p, compression, raw, len, expected);
}

// Compression by the image's filter; decode when the stored data cannot
// be kept.
void compression_by_filter(const writer_ctx &c, zep_tiff_params &p, bool has_filter) {
    // Decides between keeping the stored bytes and encoding anew. The result is p.compression with
    // p.decode: a code other than none with decode unset means that the stored strip is copied,
    // and none is provisional, since write_common_tags replaces it for unmerged images by the
    // choice for decoded data.
    const int id = p.imageid;
    const int preferred = c.opts->preferredtiffcompression;
    p.compression = COMPRESSION_NONE;
    // Small images are not worth the checks. One of 20 x 20 pixels has 400 and returns here, but
    // is still compressed later, because decoded_compression starts at 50 pixels.
    if (c.opts->compression == 1 || p.pixels <= 500 || !has_filter) return;
    const char *name = zep_imx_opath_getstr(c.octx, "images[%d]/filterinfo/name", id);
    if (p.filter == 0) zep_bas_raise(c.core, ZEP_E_FILTER_SUPPORTED, name ? name : "");
    zep_bas_logg_cond(c.core, 3, bas_lc_image, "\tFilter=%s\n", name);
    const bool dp = has_decodeparms(c, id);
    switch (p.filter) {
    case ZEP_TIFF_F_CCITTFAX: {
        // K selects the scheme: below 0 pure two-dimensional coding (Group 4), 0 one-dimensional
        // rows, above 0 mixed rows, which in TIFF are Group 3 with the 2D option set.
        const int k = dp ? int_of(img_number(c, "images[%d]/filterinfo/decodeparms/K", id, 0)) : 0;
        const bool align = dp && img_true(c, "images[%d]/filterinfo/decodeparms/EncodedByteAlign", id);
        // 1728 is the default of PDF for a missing /Columns, so it also stands in when there are
        // no decode parameters at all; an image of any other width is then decoded.
        const double columns = dp ? img_number(c, "images[%d]/filterinfo/decodeparms/Columns", id, 1728) : 1728;
        p.compression = k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
        if (k > 0) p.t4options |= GROUP3OPT_2DENCODING;
        if (align) p.t4options |= GROUP3OPT_FILLBITS;
        // The fill option exists for Group 3 alone; Group 4 in TIFF has no byte-aligned rows, so
        // such data is decoded.
        if (align && p.compression == COMPRESSION_CCITTFAX4) p.compression = COMPRESSION_NONE;
        // rows of another width than the image's cannot be kept
        if (columns != static_cast<double>(p.width)) p.compression = COMPRESSION_NONE;
        if (p.compression == COMPRESSION_CCITTFAX3 && k == 0 && ccitt_without_eol(c, id)) {
            // without end-of-line codes TIFF needs rows that begin on a byte
            p.compression = align ? COMPRESSION_CCITTRLE : COMPRESSION_NONE;
        }
        break;
    }
    case ZEP_TIFF_F_LZW:
    case ZEP_TIFF_F_FLATE: {
        // Stored LZW or Deflate data can be kept when the preferred compression is the same one;
        // otherwise the data is decoded and encoded with the preferred one.
        p.compression = preferred;
        const int own = p.filter == ZEP_TIFF_F_LZW ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE;
        if (preferred != own) p.decode = 1;
        // TIFF's LZW widens its codes early: late-widening data is decoded
        if (p.filter == ZEP_TIFF_F_LZW && dp &&
            zep_imx_opath_getnum(c.octx, "type:images[%d]/filterinfo/decodeparms/EarlyChange", id) == 2 &&
            zep_imx_opath_getnum(c.octx, "images[%d]/filterinfo/decodeparms/EarlyChange", id) == 0)
            p.decode = 1;
        // The test asks whether a numeric /Predictor is there, not for its value, so even a 1
        // leads to decoding. No predictor tag is ever written to the TIFF, and a reader would have
        // no way to undo one.
        if (dp && zep_imx_opath_getnum(c.octx, "type:images[%d]/filterinfo/decodeparms/Predictor", id) == 2) {
            zep_bas_logg_cond(c.core, 3, bas_lc_image, "\tPredictor=%d\n",
                              int_of(zep_imx_opath_getnum(c.octx, "images[%d]/filterinfo/decodeparms/Predictor", id)));
            p.decode = 1;
        }
        break;
    }
    case ZEP_TIFF_F_RUNLENGTH:
        // Both formats use the same run bytes, so the data is a candidate as it stands;
        // stored_data_fits then looks at the row ends.
        p.compression = COMPRESSION_PACKBITS;
        break;
    default:  // DCT, JPX
        p.compression = preferred;
        p.decode = 1;
        break;
    }
    if (p.compression != COMPRESSION_NONE && !p.decode && !stored_data_fits(c, p, p.compression)) {
        zep_bas_logg_cond(c.core, 3, bas_lc_image, "\tStored data does not fit the image; decoding it\n");
        // p.decode stays unset here; write_common_tags sets it when it meets the missing
        // compression. The Group 3 options go too, as they described the stored data.
        p.compression = COMPRESSION_NONE;
        p.t4options = 0;
    }
}

// Compression for decoded data.
int decoded_compression(const writer_ctx &c, const zep_tiff_params &p) {
    // Below 50 pixels the samples are written plain. The option value 1 switches compression off
    // at any size.
    return c.opts->compression == 1 || p.pixels < 50 ? COMPRESSION_NONE : c.opts->preferredtiffcompression;
}

// Leaves a log line and no tag when the profile is missing, fails the check or is not wanted; none
// of these stops the image. libtiff copies the bytes while setting the tag, so the caller's stream
// buffer may be reused afterwards.
void save_iccdata(const writer_ctx &c, const void *profile, int length) {
    if (length <= 0 || !profile || !zep_bas_check_icc_profile(c.core, profile, static_cast<size_t>(length))) {
        zep_bas_logg_cond(c.core, 1, bas_lc_image, "\tUnable to retrieve ICC profile for image\n");
        return;
    }
    if (!c.opts->keepiccprofile) {
        zep_bas_logg_cond(c.core, 1, bas_lc_image, "\tDropping ICC profile with length=%d from image\n", length);
        return;
    }
    zep_bas_logg_cond(c.core, 1, bas_lc_image, "\tSaving ICC profile with length=%d in image\n", length);
    set_field(c, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(length), profile);
}

// Settles compression, decoding and inversion for good and then writes the tags. It comes after
// the layout functions, which fill p, and before the extra samples, the color map and the data,
// which rely on tags set here.
void write_common_tags(const writer_ctx &c, zep_tiff_params &p) {
    bas_core *core = c.core;
    // bits x stream samples: at most 16 bits of 32 channels
    if (p.tiff_bps > 16 || p.expanded_spp < 1 || p.expanded_spp > 32 || p.stream_spp == 0 || p.tiff_spp == 0 ||
        p.tiff_bps * p.stream_spp > 16 * 32)
        zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    // Merged images are skipped, as their pixels are assembled by us and their compression was
    // chosen in write_image.
    if (p.mergetype != 1) {
        // Gray and spot layouts express an inverting /Decode through the photometric or through
        // spot_invert and set inversion_accounted. Without that flag the samples would be inverted
        // a second time. For the others, such as RGB, the bits must be complemented, so stored
        // data cannot be kept.
        if (!p.inversion_accounted && decode_inverts(c, p.imageid)) {
            p.compression = decoded_compression(c, p);
            p.decode = p.invert = 1;
            p.t4options = 0;
            zep_bas_logg_cond(core, 3, bas_lc_image, "\tInverting image because of /Decode array\n");
        } else if (p.compression == COMPRESSION_NONE) {
            p.compression = decoded_compression(c, p);
            p.decode = 1;
        }
    }
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_image)) {
        zep_bas_logg(core, "\tTIFF photometric=%d\n\tTIFF colorspace=%s\n", p.photometric, p.csname);
        zep_bas_logg(core, "\tTIFF samples: stream=%d expanded=%d tiff=%d extra=%d\n", p.stream_spp, p.expanded_spp,
                     p.tiff_spp, p.extra_samples);
        zep_bas_logg(core, "\tTIFF bits=%d pdf bits=%d width=%zu height=%zu compression=%d invert=%d\n", p.tiff_bps,
                     p.pdf_bpc, p.width, p.height, p.compression, p.invert);
    }
    set_field(c, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
    set_field(c, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
    // Has to precede the Group 3 options at the end: libtiff knows that tag only once the matching
    // codec has been selected.
    set_field(c, TIFFTAG_COMPRESSION, static_cast<uint16_t>(p.compression));
    set_field(c, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(p.planar));
    set_field(c, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(p.photometric));
    // One strip holds the entire height, which is why the data writers use strip 0, or strip n for
    // plane n when the planes are separate.
    set_field(c, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height));
    const double xres = c.opts->dpi[0], yres = c.opts->dpi[1];
    // Both resolutions are needed; if one is missing or not positive, no resolution is written at
    // all.
    if (xres > 0 && yres > 0) {
        set_field(c, TIFFTAG_XRESOLUTION, static_cast<double>(static_cast<float>(xres)));
        set_field(c, TIFFTAG_YRESOLUTION, static_cast<double>(static_cast<float>(yres)));
        set_field(c, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_INCH));
        zep_bas_logg_cond(core, 3, bas_lc_image, "\tTIFF resolution %gx%g dots/inch\n", xres, yres);
    }
    if (c.opts->keepxmp) {
        int len = 0;
        const char *xmp = zep_ip_get_metadata(c.doc, p.imageid, &len);
        if (xmp && len > 0) {
            zep_bas_logg_cond(core, 3, bas_lc_image, "\tTIFF XMP length=%d\n", len);
            set_field(c, TIFFTAG_XMLPACKET, static_cast<uint32_t>(len), xmp);
        }
    }
    set_field(c, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(p.tiff_bps));
    set_field(c, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(p.tiff_spp));
    // Other codecs do not know this tag and would refuse it, which set_field would turn into an
    // error.
    if (p.compression == COMPRESSION_CCITTFAX3 && p.t4options)
        set_field(c, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(p.t4options));
}

// A data converter: a new buffer made from data, its length in len.
typedef unsigned char *(*tiff_converter)(const writer_ctx &c, const zep_tiff_params &p, const unsigned char *data,
                                         size_t *len);
// A data writer: the whole image as strip 0 (data may be changed).
typedef void (*tiff_writer)(const writer_ctx &c, const zep_tiff_params &p, unsigned char *data, size_t len);

// 1, 2 and 4-bit CMYK samples as bytes, by repeating their bit pattern.
unsigned char *inflate_cmyk_8bpc(const writer_ctx &c, const zep_tiff_params &p, const unsigned char *data,
                                 size_t *len) {
    // Serves CMYK images below 8 bits, whose TIFF gets 8 bits per sample. Returns a new buffer for
    // the caller to free and replaces *len, on entry the input length, by the output length.
    const int bits = p.pdf_bpc;
    if (bits != 1 && bits != 2 && bits != 4) zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
    const size_t in_bpl = row_bytes(c, p.imageid, p.width, 4, bits);
    const size_t out_bpl = budget_mul(c, p.imageid, p.width, 4);
    const size_t out_len = budget_mul(c, p.imageid, out_bpl, p.height);
    // Zeroed, so pixels for which the input is too short stay 0.
    auto *out = static_cast<unsigned char *>(zep_bas_calloc_impl(c.core, out_len ? out_len : 1, "zep_tiff_inflate_cmyk_8bpc"));
    const unsigned mask = (1u << bits) - 1;
    // Dividing 255 by the highest sample gives 255, 85 or 17 for 1, 2 or 4 bits. Multiplying
    // repeats the pattern: the 4-bit sample 0xA becomes 10 x 17 = 170 = 0xAA, and the highest
    // sample always becomes 255.
    const unsigned scale = 255u / mask;
    for (size_t y = 0; y < p.height; ++y) {
        const size_t row = y * in_bpl;
        if (row >= *len) break;
        const unsigned char *in = data + row;
        const size_t avail = *len - row < in_bpl ? *len - row : in_bpl;
        unsigned char *o = out + y * out_bpl;
        // One output byte per sample, so out_bpl is also the number of samples in a row.
        for (size_t s = 0; s < out_bpl; ++s) {
            const size_t bit = s * static_cast<size_t>(bits);
            if (bit / 8 >= avail) break;
            // Samples are packed from the high bit down. For 2 bits and s = 5 the sample starts at
            // bit 10, which is byte 1, bit 2, and the shift is 8 - 2 - 2 = 4. Since 1, 2 and 4
            // divide 8, no sample crosses a byte.
            const unsigned v = (in[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & mask;
            o[s] = static_cast<unsigned char>(v * scale);
        }
    }
    *len = out_len;
    return out;
}

void write_strip(const writer_ctx &c, unsigned char *data, size_t len) {
    zep_bas_logg_cond(c.core, 5, bas_lc_image, "\tTIFFWriteEncodedStrip(): strip=%u, len=%zu\n", 0u, len);
    // libtiff compresses the samples here with the codec set by the compression tag, in contrast
    // to the raw strip of stored data.
    if (tiff_lib().WriteEncodedStrip(c.tif, 0, data, static_cast<tmsize_t>(len)) < 0) write_failed(c);
}

void write_data_encoded_plain(const writer_ctx &c, const zep_tiff_params &, unsigned char *data, size_t len) {
    write_strip(c, data, len);
}

// CIE L*a*b* wants a* and b* signed; ICC L*a*b* data stays as it is.
void write_data_encoded_lab(const writer_ctx &c, const zep_tiff_params &p, unsigned char *data, size_t len) {
    // The data is changed in place, which is allowed because the callers pass a buffer of their
    // own, never the one of the object paths.
    if (p.expanded_spp != 3) zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
    if (p.photometric == PHOTOMETRIC_CIELAB) {
        if (p.tiff_bps == 8) {
            // Flipping the top bit turns values with an offset of 128 into signed ones: 200 stands
            // for 72 and becomes 72, and 128 stands for 0 and becomes 0. L* at i stays unsigned.
            for (size_t i = 0; i + 3 <= len; i += 3) data[i + 1] ^= 0x80, data[i + 2] ^= 0x80;
        } else if (p.tiff_bps == 16) {
            // samples in machine order: the high byte is the second
            for (size_t i = 0; i + 6 <= len; i += 6) data[i + 3] ^= 0x80, data[i + 5] ^= 0x80;
        } else {
            zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
        }
    }
    write_strip(c, data, len);
}

[[noreturn]] void insufficient_data(const writer_ctx &c, int id) {
    zep_bas_logg_cond(c.core, 1, bas_lc_image, "\tInsufficient data for image %d; giving up.\n", id);
    zep_bas_raise(c.core, ZEP_E_INSUFFICIENT_DATA_IMAGE, id);
}

// Takes one of three ways: 16-bit samples are decoded and byte-swapped, other samples marked with
// p.decode are decoded, converted and inverted as needed, and what remains is stored data copied
// as a raw strip. It runs after write_common_tags, which has fixed p.decode, p.invert and the
// compression.
void write_unmerged_data(const writer_ctx &c, zep_tiff_params &p, tiff_converter converter, tiff_writer writer) {
    bas_core *core = c.core;
    const int id = p.imageid;
    const size_t bpl = row_bytes(c, id, p.width, p.stream_spp, p.pdf_bpc);
    const size_t expected = budget_mul(c, id, bpl, p.height);
    // Checks the size of the converted image, at most 4 bytes per pixel, before any data is read.
    if (converter) budget_mul(c, id, budget_mul(c, id, p.width, 4), p.height);
    // Taken whatever p.decode says: PDF stores 16-bit samples with the high byte first, while the
    // TIFF is written in the little-endian order, so the stored bytes cannot be used unchanged.
    if (p.tiff_bps == 16) {
        size_t got = 0;
        const unsigned char *d = image_stream(c, id, &got, expected, false);
        if (!d) got = 0;
        if (got != expected) zep_ip_log_imgdata(c.doc, id, expected, got);
        // as at every other depth: a few bytes must not claim a full-size
        // buffer of zeros
        if (got < expected) insufficient_data(c, id);
        byte_buf buf{core, static_cast<unsigned char *>(zep_bas_calloc_impl(core, expected ? expected : 1, "zep_tiff_write_unmerged_data"))};
        const size_t n = (got < expected ? got : expected) & ~static_cast<size_t>(1);
        // Swaps the two bytes of each sample while copying: 12 34 in the stream becomes 34 12.
        for (size_t i = 0; i < n; i += 2) buf.get()[i] = d[i + 1], buf.get()[i + 1] = d[i];
        if (p.invert)
            for (size_t i = 0; i < expected; ++i) buf.get()[i] = static_cast<unsigned char>(~buf.get()[i]);
        writer(c, p, buf.get(), expected);
        return;
    }
    if (p.decode) {
        size_t got = 0;
        const unsigned char *d = image_stream(c, id, &got, expected, false);
        if (!d) got = 0;
        if (got != expected) zep_ip_log_imgdata(c.doc, id, expected, got);
        if (got < expected) insufficient_data(c, id);
        // a copy: the data belongs to the object paths, whose next stream
        // query (a palette) takes their buffer
        size_t n = expected;
        byte_buf buf{core, static_cast<unsigned char *>(zep_bas_malloc_impl(core, n ? n : 1, "zep_tiff_write_unmerged_data"))};
        std::memcpy(buf.get(), d, n);
        if (converter) {
            // The converter makes a new buffer, so the old one moves to a temporary owner that
            // frees it at the end of the block, also when the converter raises. n goes in as the
            // input length and comes back as the length of the result.
            const byte_buf in{core, buf.release()};
            buf.reset(converter(c, p, in.get(), &n));
        }
        // Inverted after the conversion, on the samples as they go into the TIFF.
        if (p.invert)
            for (size_t i = 0; i < n; ++i) buf.get()[i] = static_cast<unsigned char>(~buf.get()[i]);
        writer(c, p, buf.get(), n);
        return;
    }
    // Copying stored data is possible only if nothing about the samples changes and a real codec
    // is named. An inversion cannot get here, because write_common_tags sets p.decode together
    // with p.invert.
    if (p.tiff_bps != p.pdf_bpc || converter || p.compression == COMPRESSION_NONE)
        zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    size_t len = 0;
    const unsigned char *raw = image_stream(c, id, &len, IMX_IMG_BUDGET, true);
    zep_bas_logg_cond(core, 5, bas_lc_image, "\tTIFFWriteRawStrip/compressed: len=%zu\n", len);
    if (!raw || len == 0) zep_bas_raise(core, ZEP_E_INSUFFICIENT_DATA_IMAGE, id);
    // Written without any coding, so the compression tag alone tells readers how to decode it; it
    // must be the code that stored_data_fits has approved.
    if (tiff_lib().WriteRawStrip(c.tif, 0, const_cast<unsigned char *>(raw), static_cast<tmsize_t>(len)) < 0) write_failed(c);
}

// The assembled pixels of a merged image; 16-bit samples into the
// machine's order.
void write_merged_data(const writer_ctx &c, const zep_tiff_params &p, const opath_ip_img &reg, tiff_converter converter,
                       tiff_writer writer) {
    // The counterpart of write_unmerged_data for images put together from several pieces.
    // zep_ip_cmb_img supplies all pixels in one buffer, which is owned here; null means that it
    // failed with its error set, and that error is raised again.
    bas_core *core = c.core;
    size_t n = 0;
    byte_buf buf{core, zep_ip_cmb_img(c.octx, core, p.imageid, &reg, &n, c.doc)};
    if (!buf) zep_bas_rethrow(core);
    if (p.tiff_bps == 16) {
        unsigned char *d = buf.get();
        for (size_t i = 0; i + 1 < n; i += 2) {
            const unsigned char t = d[i];
            d[i] = d[i + 1];
            d[i + 1] = t;
        }
    } else if (converter) {
        // The same exchange as in write_unmerged_data: the temporary owner frees the assembled
        // pixels once the converter has made its own buffer.
        const byte_buf in{core, buf.release()};
        buf.reset(converter(c, p, in.get(), &n));
    }
    writer(c, p, buf.get(), n);
}

// Cuts the name to 19 characters and ends it with a zero, which strncpy would leave out for a
// longer name. Null becomes an empty name.
void copy_name(char (&dst)[20], const char *src) {
    std::strncpy(dst, src ? src : "", sizeof dst - 1);
    dst[sizeof dst - 1] = 0;
}

// Zero stands for a filter that is not in the table or has no name. compression_by_filter raises
// an error for it, but only after its early return for small or uncompressed images.
int filter_code(const char *name) {
    static const struct {
        const char *name;
        int code;
    } filters[] = {{"CCITTFaxDecode", ZEP_TIFF_F_CCITTFAX}, {"DCTDecode", ZEP_TIFF_F_DCT},
                   {"LZWDecode", ZEP_TIFF_F_LZW},           {"FlateDecode", ZEP_TIFF_F_FLATE},
                   {"RunLengthDecode", ZEP_TIFF_F_RUNLENGTH}, {"JPXDecode", ZEP_TIFF_F_JPX}};
    for (const auto &f : filters)
        if (same(name, f.name)) return f.code;
    return 0;
}

// ---- Separation and DeviceN: spot channels -------------------------------

// The names of a layout, freed on every way out.
struct spot_layout {
    // The spot names are copies made by parse_spot_color, so this struct cannot be copied, or they
    // would be freed twice. zep_tiff_params::spot points at info, so the layout has to live until
    // the data writer has finished.
    bas_core *core;
    zep_tiff_spot_info info;
    explicit spot_layout(bas_core *c) : core(c) {}
    spot_layout(const spot_layout &) = delete;
    spot_layout &operator=(const spot_layout &) = delete;
    ~spot_layout() {
        for (int i = 0; i < info.spot_count; ++i) zep_bas_free(core, info.spots[i].name);
    }
};

// The position in this table is the index into cmyk[] and also the order of the planes in a CMYK
// TIFF.
const char *const process_names[4] = {"Cyan", "Magenta", "Yellow", "Black"};

// One colorant: None is passed over, the process colours take their plane
// the first time, any other name is a spot channel unless already seen.
void parse_spot_color(const writer_ctx &c, zep_tiff_spot_info &s, const char *name, int channel) {
    // Example: the colorants Cyan, Gold, None, Gold give cmyk[0] = 0 and process_count 1, then
    // spot 0 on channel 1; None takes nothing and the second Gold is a duplicate. Numbers stay
    // those of the source channels, so the gaps left by None do not shift later ones.
    bas_core *core = c.core;
    if (channel < 0 || channel >= ZEP_TIFF_MAX_CHANNELS) zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    const bool log = zep_bas_logg_is_enabled(core, 1, bas_lc_image);
    if (!name) name = "";
    if (log) zep_bas_logg(core, "'%s'", name);
    const char *note = "\n";
    int k = 0;
    while (k < 4 && !same(name, process_names[k])) ++k;
    if (same(name, "None")) {
        // no plane of its own
    } else if (k < 4) {
        // ZEP_TIFF_NO_CHANNEL marks a process colour not seen so far. The first channel wins and a
        // repeated name changes neither the mapping nor the count.
        if (s.cmyk[k] == ZEP_TIFF_NO_CHANNEL) {
            s.cmyk[k] = static_cast<unsigned char>(channel);
            ++s.process_count;
            note = " (process color)\n";
        } else {
            note = " (duplicate process color)\n";
        }
    } else {
        int i = 0;
        while (i < s.spot_count && !same(name, s.spots[i].name)) ++i;
        if (i < s.spot_count) {
            note = " (duplicate spot colorant)\n";
        } else {
            s.spots[s.spot_count].channel = channel;
            s.spots[s.spot_count].name = zep_bas_strdup(core, name);
            ++s.spot_count;
            note = " (spot colorant)\n";
        }
    }
    if (log) zep_bas_logg(core, "%s", note);
}

// The colorant name of DeviceN channel i, null when it is not a name.
const char *devicen_colorant(const writer_ctx &c, int csid, int i) {
    // Element 1 of the colour space array is the list of names. Checking the kind first avoids
    // reading some other object as a name.
    if (int_of(zep_imx_opath_getnum(c.octx, "type:colorspaces[%d]/csarray[1][%d]", csid, i)) != OPATH_NAME)
        return nullptr;
    return zep_imx_opath_getstr(c.octx, "colorspaces[%d]/csarray[1][%d]", csid, i);
}

// The colorants of a DeviceN space: 1 to 32, each classified.
void get_devicen_components(const writer_ctx &c, const zep_tiff_params &p, zep_tiff_spot_info &s) {
    bas_core *core = c.core;
    if (int_of(zep_imx_opath_getnum(c.octx, "type:colorspaces[%d]/csarray[1]", s.csid)) != OPATH_ARRAY)
        zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "DeviceN");
    const double n = zep_imx_opath_getnum(c.octx, "length:colorspaces[%d]/csarray[1]", s.csid);
    // Written as a negated range, so that a NaN is refused as well. The upper bound keeps the
    // channel numbers within the fixed arrays of ZEP_TIFF_MAX_CHANNELS entries.
    if (!(n >= 1 && n <= static_cast<double>(ZEP_TIFF_MAX_CHANNELS))) zep_bas_raise(core, ZEP_E_BAD_NUMBER_COMPONENTS, int_of(n), p.imageid);
    s.components = static_cast<int>(n);
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tDeviceN colorants:\n");
    for (int i = 0; i < s.components; ++i) {
        zep_bas_logg_cond(core, 1, bas_lc_image, "\t\tChannel %u: ", static_cast<unsigned>(i));
        parse_spot_color(c, s, devicen_colorant(c, s.csid, i), i);
    }
}

// Process planes (one gray or four CMYK), then one plane per spot.
void eval_devicen_map(const writer_ctx &c, zep_tiff_params &p, zep_tiff_spot_info &s, bool separation) {
    // Needs the classified colorants in s and sets the planar layout of p from them. Example: Cyan
    // and Gold give four process planes, because a process colour other than Black is there, so
    // tiff_spp is 5, three process planes are synthetic, and one extra sample holds Gold.
    bas_core *core = c.core;
    // One plane suffices with no process colour or with Black alone; any of the other three needs
    // the full CMYK set.
    const int planes = s.process_count == 0 || (s.process_count == 1 && s.cmyk[3] != ZEP_TIFF_NO_CHANNEL) ? 1 : 4;
    s.process_planes = planes;
    p.tiff_spp = planes + s.spot_count;
    if (!p.stream_spp) p.stream_spp = s.components;
    if (!p.expanded_spp) p.expanded_spp = s.components;
    p.synthetic_extra_samples = planes - s.process_count;
    p.extra_samples = s.spot_count;
    // The planes are stored one after the other, which is what plane_writer produces, and the
    // samples must be decoded to be separated.
    p.planar = PLANARCONFIG_SEPARATE;
    p.decode = 1;
    if (planes == 1) {
        // A tint of 0 means no ink, hence white at the minimum. For a Separation an inverting
        // /Decode is already contained in spot_invert, so it must not switch the photometric too.
        p.photometric = !separation && decode_inverts(c, p.imageid) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
        p.inversion_accounted = 1;
    } else {
        if (p.tiff_bps < 8) {
            zep_bas_logg_cond(core, 3, bas_lc_image, "\tRaising bpc from %u to 8 for CMYK output\n",
                              static_cast<unsigned>(p.tiff_bps));
            // Only the TIFF depth goes up; pdf_bpc keeps the depth of the source, and
            // extract_plane widens the samples from one to the other.
            p.tiff_bps = 8;
        }
        p.photometric = PHOTOMETRIC_SEPARATED;
    }
    // Group 4 codes bilevel images of one sample, so it is chosen just for a single 1-bit plane.
    p.compression = p.tiff_spp == 1 && p.tiff_bps == 1 ? COMPRESSION_CCITTFAX4 : decoded_compression(c, p);
    p.t4options = 0;
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tDeviceN parameters: effective process channels %u extra channels %u\n",
                      static_cast<unsigned>(planes), static_cast<unsigned>(s.spot_count));
}

// A plane's bytes for all its planes together must stay within the budget
// before anything is read.
void check_plane_budget(const writer_ctx &c, const zep_tiff_params &p) {
    // Computes bytes per plane times the number of planes. The planes can outnumber the source
    // channels, as with the synthetic ones, so the check on the stream's size does not cover them.
    budget_mul(c, p.imageid, budget_mul(c, p.imageid, row_bytes(c, p.imageid, p.width, 1, p.tiff_bps), p.height),
               static_cast<size_t>(p.tiff_spp));
}

// Samples of one channel of every pixel into a plane at the TIFF bits;
// narrower samples widened by repeating their bits, missing data zero.
void extract_plane(const zep_tiff_params &p, const unsigned char *data, size_t len, int channel, unsigned char *plane,
                   size_t plane_bpl, size_t src_bpl, int src_bits) {
    // The source holds the channels interleaved: channel k of pixel x is sample x * step + k, and
    // idx runs over these. The plane must be zeroed by the caller, since the last branch sets bits
    // by OR and pixels without data are left alone.
    const size_t step = static_cast<size_t>(p.expanded_spp);
    const int out_bits = p.tiff_bps;
    const unsigned mask = src_bits < 8 ? (1u << src_bits) - 1 : 0xffu;
    for (size_t y = 0; y < p.height; ++y) {
        const size_t start = y * src_bpl;
        if (start >= len) break;
        const size_t avail = len - start < src_bpl ? len - start : src_bpl;
        const unsigned char *row = data + start;
        unsigned char *out = plane + y * plane_bpl;
        size_t idx = static_cast<size_t>(channel);
        if (src_bits == 8 && out_bits == 8) {
            for (size_t x = 0; x < p.width && idx < avail; ++x, idx += step) out[x] = row[idx];
        } else if (src_bits == 16) {
            // Both bytes are copied in the order they have, as the callers have already swapped
            // the data into machine order. The condition demands the second byte too, so half a
            // sample is not used.
            for (size_t x = 0; x < p.width && 2 * idx + 1 < avail; ++x, idx += step) {
                out[2 * x] = row[2 * idx];
                out[2 * x + 1] = row[2 * idx + 1];
            }
        } else {
            for (size_t x = 0; x < p.width; ++x, idx += step) {
                const size_t bit = idx * static_cast<size_t>(src_bits);
                if (bit / 8 >= avail) break;
                const unsigned v = (row[bit / 8] >> (8 - src_bits - static_cast<int>(bit % 8))) & mask;
                if (out_bits == 8) {
                    // Widening by a factor, as in inflate_cmyk_8bpc: a 2-bit sample 2 becomes 2 x
                    // 85 = 170.
                    out[x] = static_cast<unsigned char>(v * (255u / mask));
                } else {
                    // Packs from the high bit down again. For 2-bit output and x = 5, ob is 10, so
                    // the sample goes into byte 1 shifted left by 8 - 2 - 2 = 4.
                    const size_t ob = x * static_cast<size_t>(out_bits);
                    out[ob / 8] |= static_cast<unsigned char>(v << (8 - out_bits - static_cast<int>(ob % 8)));
                }
            }
        }
    }
}

// The planes as strips 0, 1, ...: channel < 0 gives a zero plane.
struct plane_writer {
    // References to the caller's objects: the writer must not outlive them. One plane buffer is
    // allocated and reused for every plane, so the memory needed does not grow with their number.
    const writer_ctx &c;
    const zep_tiff_params &p;
    const unsigned char *data;
    size_t len;
    size_t plane_bpl, plane_size, src_bpl;
    int src_bits;
    byte_buf buf;
    // Goes up by one with each write. With one strip per plane it is the plane number, so the
    // order of the calls decides which plane a channel becomes.
    uint32_t strip = 0;

    plane_writer(const writer_ctx &ctx, const zep_tiff_params &params, const unsigned char *d, size_t n)
        : c(ctx), p(params), data(d), len(n), buf(ctx.core) {
        // Data expanded from a palette has 8 bits per sample whatever the depth of the stored
        // indexes was.
        src_bits = p.expansion != ZEP_TIFF_EXP_NONE ? 8 : p.pdf_bpc;
        plane_bpl = row_bytes(c, p.imageid, p.width, 1, p.tiff_bps);
        plane_size = budget_mul(c, p.imageid, plane_bpl, p.height);
        src_bpl = row_bytes(c, p.imageid, p.width, p.expanded_spp, src_bits);
        buf.reset(static_cast<unsigned char *>(zep_bas_malloc_impl(c.core, plane_size ? plane_size : 1, "zep_tiff_write_devicen_strip")));
    }

    // fill 0 or 255; invert complements; signed flips the high bit (CIE a*, b*)
    void write(int channel, bool invert, int fill = 0, bool sign = false) {
        // With a negative channel the plane keeps the fill value, and neither invert nor sign
        // touches it. A real channel needs fill 0, because extract_plane adds packed samples by
        // OR.
        unsigned char *d = buf.get();
        std::memset(d, fill, plane_size);
        if (channel >= 0) {
            if (channel >= p.expanded_spp) zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
            extract_plane(p, data, len, channel, d, plane_bpl, src_bpl, src_bits);
            // Complements the whole plane, so samples that were missing in the data, left at 0,
            // turn into the highest value.
            if (invert)
                for (size_t i = 0; i < plane_size; ++i) d[i] = static_cast<unsigned char>(~d[i]);
            if (sign) {
                // 16-bit samples are in the machine's (little-endian) order
                const size_t first = p.tiff_bps == 16 ? 1 : 0, stride = p.tiff_bps == 16 ? 2 : 1;
                for (size_t i = first; i < plane_size; i += stride) d[i] ^= 0x80;
            }
        }
        zep_bas_logg_cond(c.core, 5, bas_lc_image, "\tTIFFWriteEncodedStrip(): strip=%u, len=%zu\n", strip, plane_size);
        if (tiff_lib().WriteEncodedStrip(c.tif, strip, d, static_cast<tmsize_t>(plane_size)) < 0) write_failed(c);
        ++strip;
    }
};

// Maps the marker for an absent process colour to -1, which plane_writer takes as a plane without
// a source.
int channel_or_zero(unsigned char ch) { return ch == ZEP_TIFF_NO_CHANNEL ? -1 : ch; }

// Writes exactly the planes that eval_devicen_map counted in tiff_spp: one or four process planes,
// then the spots. A different number would leave strips of the TIFF unwritten or go past its last
// one.
void write_data_encoded_devicen(const writer_ctx &c, const zep_tiff_params &p, unsigned char *data, size_t len) {
    if (!p.spot) zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
    const zep_tiff_spot_info &s = *p.spot;
    plane_writer w{c, p, data, len};
    // Happens when every colorant is None. eval_devicen_map has planned one plane, so one is
    // written, filled with 255 as no channel feeds it.
    if (s.process_count == 0 && s.spot_count == 0) {
        w.write(-1, false, 255);
        return;
    }
    const bool inv = s.spot_invert != 0;
    if (s.process_planes == 4) {
        for (int k = 0; k < 4; ++k) w.write(channel_or_zero(s.cmyk[k]), inv);
    } else {
        // Black, or a zero plane when there are only spot colours.
        w.write(channel_or_zero(s.cmyk[3]), inv);
    }
    // Beside four process planes the spots are written with the opposite inversion of the process
    // planes; beside a single one they share it.
    for (int i = 0; i < s.spot_count; ++i) w.write(s.spots[i].channel, s.process_planes == 4 ? !inv : inv);
}

// The /None channels at the end hold the alternate colour itself.
void write_data_encoded_devicen_none_alt(const writer_ctx &c, const zep_tiff_params &p, unsigned char *data,
                                         size_t len) {
    // The layout comes from devicen_alt_from_none_channels. The conditions make sure that the
    // first channel number below cannot be negative.
    if (!p.spot || p.planar != PLANARCONFIG_SEPARATE || p.spot->alt_count < 1 || p.spot->alt_count > p.expanded_spp)
        zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
    const int count = p.spot->alt_count;
    plane_writer w{c, p, data, len};
    const bool lab = p.photometric == PHOTOMETRIC_CIELAB;
    // With 5 channels of which the last 3 are None, channels 2, 3 and 4 become planes 0, 1 and 2.
    // For CIE L*a*b* the planes after the first are a* and b* and get their sign bit flipped; the
    // colorants before them are not written.
    for (int i = 0; i < count; ++i) w.write(p.expanded_spp - count + i, false, 0, lab && i > 0);
}

// One unspecified extra sample per spot plane.
void write_extrasamples(const writer_ctx &c, const zep_tiff_params &p) {
    // To be called after write_common_tags: libtiff refuses more extra samples than the samples
    // per pixel already set. The zeros in kinds are the value for unspecified data, so readers do
    // not take a spot plane for transparency.
    if (p.extra_samples <= 0) return;
    if (p.extra_samples > ZEP_TIFF_MAX_CHANNELS) zep_bas_assert_failed(c.core, "zep_tiff", __LINE__);
    uint16_t kinds[ZEP_TIFF_MAX_CHANNELS] = {};
    set_field(c, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(p.extra_samples), kinds);
}

// Photoshop resources of the spot channels (tag 34377).
void add_photoshop_resources(const writer_ctx &c, const zep_tiff_params &p, const zep_tiff_spot_info &s, bool separation) {
    // No resources, or an empty block, just means no tag. libtiff copies the block, so it can be
    // freed right after.
    size_t len = 0;
    const byte_buf blob{c.core, zep_tiff_photoshop_resources(c.core, c.octx, s, separation, p.imageid, &len)};
    if (blob && len > 0) set_field(c, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(len), blob.get());
}

// A Type 4 tint transform that only copies the trailing /None channels
// into the alternate space: those channels are the alternate colour.
bool devicen_alt_from_none_channels(const writer_ctx &c, zep_tiff_params &p, zep_tiff_spot_info &s) {
    // Up to the line that sets alt_count, each return of false leaves p and s unchanged, so the
    // caller can go on with the ordinary spot layout. Keep new changes to them below that point.
    bas_core *core = c.core;
    imx_opath *octx = c.octx;
    const int mode = zep_ip_doc_spotcolor(c.doc);
    if (mode != 0 && mode != 1) return false;
    if (s.spot_count == 0 || s.components <= 1) return false;
    if (mode == 1 && s.spot_count == 1 && s.process_count == 0) return false;
    // Counts back over the trailing None names, so first is the index where they begin. For Cyan,
    // Gold, None, None, None it ends at 2, and none below is 3.
    int first = s.components;
    while (first > 0 && same(devicen_colorant(c, s.csid, first - 1), "None")) --first;
    if (first == s.components) return false;
    for (int i = 0; i < first; ++i)
        if (same(devicen_colorant(c, s.csid, i), "None")) {
            zep_bas_logg_cond(core, 1, bas_lc_image,
                              "\tDeviceN /None channels are not contiguous at the end, not using them for alternate color\n");
            return false;
        }
    const int none = s.components - first;
    char path[ZEP_CLRUTL_CSNAME_SIZE];
    zep_clrutl_csname_from_id(core, path, s.csid);
    int iccid = -1, ncomp = 0;
    const int kind = zep_clrutl_get_alt_cspc(core, octx, path, &iccid, &ncomp, "DeviceN");
    // The trailing channels can be the alternate colour only if there is one for each of its
    // components.
    if (ncomp != none) {
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tNumber of DeviceN /None channels does not match number of channels in alternate color space, "
                          "not using them for alternate color\n");
        return false;
    }
    char tint[ZEP_CLRUTL_TINTTF_SIZE];
    zep_clrutl_tinttf_path(core, tint, path);
    if (zep_imx_func_get_function_type(octx, tint) != 4) return false;
    bas_owner<bas_function, zep_bas_func_delete> f{core, zep_imx_func_parse_function(octx, tint)};
    if (!f || !f.get()->program) return false;
    double in[ZEP_TIFF_MAX_CHANNELS];
    // Each input is its own channel number, so an output value names the channel it came from.
    // With 5 channels and 3 of them None the inputs are 0 1 2 3 4, and the program must leave
    // exactly 2 3 4.
    for (int i = 0; i < s.components; ++i) in[i] = i;
    double *raw = nullptr;
    const int n = zep_bas_run_ps_prog(core, f.get()->program, f.get()->program_len, in,
                                      static_cast<uint32_t>(s.components), &raw, 0, 0);
    // Takes over the result array at once, so it is freed on the failing ways out as well.
    const bas_mem<double> out{core, raw};
    const char *why = nullptr;
    if (n < 0)
        why = zep_bas_errprintf(core, "evaluation failed: %d %s", zep_bas_get_errnum(core), zep_bas_get_errmsg(core));
    else if (n != none)
        why = zep_bas_errprintf(core, "stack size %d", n);
    else
        for (int i = 0; i < none && !why; ++i)
            if (out.get()[i] != first + i) why = "/None values modified";
    if (why) {
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tType 4 PostScript function can't be used for extracting alternate color from /None channels (%s)\n",
                          why);
        return false;
    }
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tUsing /None channels for writing DeviceN alternate color\n");
    // The decision has been made; from here p describes a planar TIFF in the alternate space, with
    // the None channels as its samples.
    s.alt_count = ncomp;
    if (!p.stream_spp) p.stream_spp = s.components;
    p.expanded_spp = s.components;
    p.planar = PLANARCONFIG_SEPARATE;
    p.decode = 1;
    p.tiff_spp = ncomp;
    // Keeps write_common_tags from complementing the data because of /Decode, as the planes are
    // written without inversion.
    p.inversion_accounted = 1;
    const bool icc = kind == ZEP_CLRUTL_ICCBASED;
    if (kind == ZEP_CLRUTL_DEVICERGB || kind == ZEP_CLRUTL_CALRGB || (icc && ncomp == 3)) {
        copy_name(p.csname, "DeviceRGB");
        p.photometric = PHOTOMETRIC_RGB;
    } else if (kind == ZEP_CLRUTL_DEVICECMYK || (icc && ncomp == 4)) {
        copy_name(p.csname, "DeviceCMYK");
        p.photometric = PHOTOMETRIC_SEPARATED;
        // extract_plane widens the samples to this depth; the other colour spaces keep the depth
        // of the source.
        if (p.tiff_bps < 8) p.tiff_bps = 8;
    } else if (kind == ZEP_CLRUTL_LAB) {
        copy_name(p.csname, "Lab");
        // The signed form of a* and b* is produced at 8 and 16 bits; at other depths the samples
        // stay as stored and are labelled as ICC L*a*b*.
        p.photometric = p.tiff_bps == 8 || p.tiff_bps == 16 ? PHOTOMETRIC_CIELAB : PHOTOMETRIC_ICCLAB;
    } else {
        copy_name(p.csname, "DeviceGray");
        p.photometric = p.mergetype == 1 || !decode_inverts(c, p.imageid) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
    }
    p.compression = p.tiff_spp == 1 && p.tiff_bps == 1 ? COMPRESSION_CCITTFAX4 : decoded_compression(c, p);
    p.t4options = 0;
    if (icc) {
        size_t len = 0;
        const char *profile = zep_ip_read_stream(c.doc, p.imageid, &len, ICC_MAX, "", "objects[%d]", iccid);
        save_iccdata(c, profile, static_cast<int>(len));
    }
    return true;
}

// The writer of a Separation or DeviceN space csid (the image's own or an
// Indexed base); plain for a Separation written as a gray image.
tiff_writer spot_layout_for(const writer_ctx &c, zep_tiff_params &p, zep_tiff_spot_info &s, int csid, bool separation) {
    // Fills s and the layout part of p and returns the function that has to write the data. p
    // keeps a pointer to s, so s must exist until that function has run.
    bas_core *core = c.core;
    s.csid = csid;
    p.spot = &s;
    const bool merged = p.mergetype == 1;
    if (separation) {
        s.components = 1;
        p.tiff_spp = 1;
        if (!p.stream_spp) p.stream_spp = 1;
        if (!p.expanded_spp) p.expanded_spp = 1;
        const char *colorant = zep_imx_opath_getstr(c.octx, "colorspaces[%d]/colorantname", csid);
        const bool cmy = same(colorant, "Cyan") || same(colorant, "Magenta") || same(colorant, "Yellow");
        const bool advanced = zep_ip_separation_advncd_spotcolorhandling(c.doc, p.imageid) != 0;
        if (advanced || cmy) {
            const int inverted = image_inverted(c, p.imageid);
            // image_inverted counts the Separation space itself as one inversion. A plain unmerged
            // Separation thus gives inverted = 1 and spot_invert = 0, so the tints are written
            // unchanged; an inverting /Decode cancels it, and the planes are complemented.
            s.spot_invert = merged ? inverted : !inverted;
            p.inversion_accounted = 1;
            if (advanced) zep_bas_logg_cond(core, 1, bas_lc_image, "\tSeparation channel: ");
            parse_spot_color(c, s, colorant, 0);
            eval_devicen_map(c, p, s, true);
            if (advanced) add_photoshop_resources(c, p, s, true);
            return write_data_encoded_devicen;
        }
        // Black, or a spot colour kept simple: a gray image
        s.process_count = 1;
        s.cmyk[3] = 0;
        if (merged) {
            p.photometric = PHOTOMETRIC_MINISBLACK;
        } else {
            // CCITT data is labelled white at the minimum, other data black at the minimum, and an
            // inverted image swaps the two. The inversion sits in the tag, so stored data can
            // still be copied unchanged.
            p.photometric = is_ccitt(p.compression) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            if (image_inverted(c, p.imageid))
                p.photometric = p.photometric == PHOTOMETRIC_MINISWHITE ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
        }
        p.inversion_accounted = 1;
        return write_data_encoded_plain;
    }
    get_devicen_components(c, p, s);
    // Tried before the handling of a single spot colour, because it changes p and s only when it
    // succeeds.
    if (devicen_alt_from_none_channels(c, p, s)) return write_data_encoded_devicen_none_alt;
    if (zep_ip_doc_spotcolor(c.doc) == 1) {
        if (s.spot_count == 1 && s.process_count == 0) {
            zep_bas_logg_cond(core, 1, bas_lc_image,
                              "\tRemapping DeviceN image with single custom spot color to grayscale ('spotcolor=ignore')\n");
            // The only spot colour takes the place of Black, so eval_devicen_map plans one gray
            // plane and no extra sample. Its name is freed here and spot_count set to 0, so the
            // destructor of spot_layout does not free it again.
            s.cmyk[3] = static_cast<unsigned char>(s.spots[0].channel);
            zep_bas_free(core, s.spots[0].name);
            s.spots[0].name = nullptr;
            s.spot_count = 0;
            s.process_count = 1;
            eval_devicen_map(c, p, s, false);
            return write_data_encoded_devicen;
        }
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tNot remapping DeviceN image to grayscale with 'spotcolor=ignore' (%u extra channels, %u process colors)\n",
                          static_cast<unsigned>(s.spot_count), static_cast<unsigned>(s.process_count));
    }
    eval_devicen_map(c, p, s, false);
    add_photoshop_resources(c, p, s, false);
    return write_data_encoded_devicen;
}

// Index samples (rows byte-aligned) into base-colour bytes.
unsigned char *expand_indexed(const writer_ctx &c, const zep_tiff_params &p, const unsigned char *data, size_t *len) {
    // The same length serves as the amount to work on and as the amount available, since
    // write_unmerged_data has already refused data that is too short.
    return zep_ip_idx_to_bc(c.octx, c.core, data, len, *len, p.pdf_bpc, p.imageid, p.compression);
}

// Indexed images: an RGB palette stays a palette; other bases are expanded
// into their colour space at 8 bits.
void indexed_layout(const writer_ctx &c, zep_tiff_params &p, tiff_converter *converter, tiff_writer *writer,
                    zep_tiff_spot_info *spot) {
    // Runs after compression_by_filter, because it looks at the compression chosen there and
    // withdraws it where the samples will be expanded. converter and writer come in with the
    // caller's defaults and are replaced only where the base space needs it.
    bas_core *core = c.core;
    imx_opath *octx = c.octx;
    const int base = int_of(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", p.csid));
    if (base < 0) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "Indexed");
    p.stream_spp = 1;
    const char *name = zep_imx_opath_getstr(octx, "colorspaces[%d]/name", base);
    const bool icc = same(name, "ICCBased");
    const int comps = icc ? int_of(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", base)) : 0;
    if (same(name, "Separation") || same(name, "DeviceN")) {
        // the samples expanded into the base's tints, 8 bits each
        const bool sep = same(name, "Separation");
        // Tells plane_writer to read the source at 8 bits instead of the depth of the indexes.
        p.expansion = sep ? ZEP_TIFF_EXP_SEPARATION : ZEP_TIFF_EXP_DEVICEN;
        p.tiff_bps = 8;
        p.decode = 1;
        if (is_ccitt(p.compression)) p.compression = COMPRESSION_NONE;
        *converter = expand_indexed;
        *writer = spot_layout_for(c, p, *spot, base, sep);
        // Known only after spot_layout_for has read the colorants. The expanded data has one byte
        // per colorant, and extract_plane steps through it by this number.
        p.expanded_spp = sep ? 1 : spot->components;
        if (p.planar == PLANARCONFIG_SEPARATE) check_plane_budget(c, p);
        return;
    }
    if (same(name, "DeviceRGB") || same(name, "CalRGB") || (icc && comps == 3)) {
        // No converter and no change of depth: the indexes are the samples of the TIFF, so stored
        // data may still be copied. The colours follow in write_colormap.
        p.photometric = PHOTOMETRIC_PALETTE;
        p.tiff_spp = 1;
        copy_name(p.csname, icc ? "ICCBased" : "DeviceRGB");
        p.expanded_spp = 1;
    } else {
        if (icc && comps != 1 && comps != 4) zep_bas_raise(core, ZEP_E_ILLEGAL_ICCBASED_COLORSPACE, comps);
        const bool gray = same(name, "DeviceGray") || same(name, "CalGray") || (icc && comps == 1);
        const bool cmyk = same(name, "DeviceCMYK") || (icc && comps == 4);
        const bool lab = same(name, "Lab");
        if (!gray && !cmyk && !lab) zep_bas_raise(core, ZEP_E_INDEXED_COLORSPACE_SUPPORTED, name ? name : "");
        // Example: an 8-bit index into a CMYK palette turns from one sample in the stream into
        // four in the TIFF, so 100 pixels grow from 100 to 400 bytes.
        p.tiff_spp = p.expanded_spp = gray ? 1 : cmyk ? 4 : 3;
        p.expansion = gray ? ZEP_TIFF_EXP_GRAY : cmyk ? ZEP_TIFF_EXP_CMYK : ZEP_TIFF_EXP_LAB;
        p.photometric = gray ? (image_inverted(c, p.imageid) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK)
                        : cmyk ? PHOTOMETRIC_SEPARATED
                               : PHOTOMETRIC_CIELAB;
        if (gray) p.inversion_accounted = 1;
        p.tiff_bps = 8;
        p.decode = 1;
        // Expanded samples have 8 bits and a fax code holds one, so the choice is left to
        // write_common_tags.
        if (is_ccitt(p.compression)) p.compression = COMPRESSION_NONE;
        *converter = expand_indexed;
        if (lab) *writer = write_data_encoded_lab;
    }
    if (icc) {
        // The profile belongs to the base space, not to the Indexed one, and describes the
        // palette's colours or the expanded samples alike.
        size_t len = 0;
        const char *profile = zep_ip_read_stream(c.doc, p.imageid, &len, ICC_MAX, "", "colorspaces[%d]/csarray[1]", base);
        save_iccdata(c, profile, static_cast<int>(len));
    }
}

// The ColorMap of a palette image: 2^bits entries per channel; entries above
// hival repeat entry hival, as a sample above hival is read as hival.
void write_colormap(const writer_ctx &c, const zep_tiff_params &p) {
    // Must follow write_common_tags: libtiff derives the number of entries from the bits per
    // sample that are set by then. It copies the three arrays, so map can be freed at the end.
    bas_core *core = c.core;
    uint32_t palsize = 0, hival = 0;
    unsigned char *owned = nullptr;
    const unsigned char *pal =
        zep_ip_get_lookuptable(c.octx, core, p.imageid, p.csid, 3, p.tiff_bps, &palsize, &hival, &owned);
    bas_mem<unsigned char> own{core, owned};
    if (is_ccitt(p.compression)) {
        zep_ip_swap_palette(core, 3, hival, &pal, &owned);
        // The swap either reversed an owned palette in place or stored a new copy in owned.
        // Releasing first avoids freeing the palette in the first case, where both pointers are
        // the same.
        own.release();
        own.reset(owned);
    }
    const size_t size = size_t{1} << p.tiff_bps;
    bas_mem<uint16_t> map{core, static_cast<uint16_t *>(zep_bas_calloc_impl(core, 3 * size * sizeof(uint16_t), "zep_tiff_colormap"))};
    for (size_t i = 0; i < size; ++i) {
        // A 4-bit image with hival 9 has 16 entries here; 10 to 15 repeat entry 9, so nothing is
        // read past the palette.
        const size_t e = i < hival ? i : hival;
        // The map holds all reds, then all greens, then all blues, in 16 bits. Multiplying by 257
        // repeats the byte, so 0x80 becomes 0x8080 and 255 becomes 65535, full intensity.
        for (size_t k = 0; k < 3; ++k) map.get()[k * size + i] = static_cast<uint16_t>(pal[e * 3 + k] * 257);
    }
    set_field(c, TIFFTAG_COLORMAP, map.get(), map.get() + size, map.get() + 2 * size);
}

// Steps after the TIFF is open: everything that can fail with the image.
void write_image(const writer_ctx &c, int imageid) {
    // Reads the image's description into p, then goes one of three ways: Indexed, Separation and
    // DeviceN, or the plain spaces. Each checks the budget, picks the compression, fixes the
    // layout, writes the tags and finally the data. Errors leave as raised errors and are caught
    // in zep_write_tiff_image.
    bas_core *core = c.core;
    imx_opath *octx = c.octx;
    zep_tiff_params p;
    p.imageid = imageid;
    const double w = zep_imx_opath_getnum(octx, "images[%d]/Width", imageid);
    const double h = zep_imx_opath_getnum(octx, "images[%d]/Height", imageid);
    // The negated comparisons also catch NaN. The upper bound is what the 32-bit size tags can
    // hold.
    if (!(w >= 1) || !(h >= 1) || w > 4294967295.0 || h > 4294967295.0) zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    p.width = static_cast<size_t>(w);
    p.height = static_cast<size_t>(h);
    // Later thresholds compare p.pixels, so a product that wrapped around would choose a wrong
    // compression.
    if (__builtin_mul_overflow(p.width, p.height, &p.pixels)) zep_ip_mult_exception(core, "Width * Height", &imageid);

    if (c.opts->compression != 1 && has_decodeparms(c, imageid) &&
        zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo/decodeparms/EarlyChange", imageid) == 2) {
        const int early = int_of(zep_imx_opath_getnum(octx, "images[%d]/filterinfo/decodeparms/EarlyChange", imageid));
        zep_bas_logg_cond(core, 3, bas_lc_image, "\tTIFF EarlyChange=%d\n", early);
    }

    p.mergetype = int_of(zep_imx_opath_getnum(octx, "images[%d]/mergetype", imageid));
    const bool merged = p.mergetype == 1;
    // a merged image: colour space and depth from its registration
    opath_ip_img reg{};
    if (merged) zep_imx_opath_get_ip_img(octx, imageid, &reg);

    // A merged image has no single stream whose filter could be kept, so it counts as unfiltered.
    const bool has_filter = !merged && zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", imageid) != 0;
    if (has_filter) p.filter = filter_code(zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", imageid));
    int bpc = merged ? reg.bpc : int_of(zep_imx_opath_getnum(octx, "images[%d]/bpc", imageid));
    if (!merged) bpc = zep_ip_jpx_normalize_decomp_bpc(octx, imageid, bpc);
    if (merged) {
        p.csid = reg.cs_id;
        if (p.csid < 0) zep_bas_assert_failed(core, "zep_tiff", __LINE__);
        copy_name(p.csname, zep_imx_opath_getstr(octx, "colorspaces[%d]/name", p.csid));
    } else if (zep_imx_opath_getnum(octx, "images[%d]/stencilmask", imageid) != 0) {
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tThis image uses ImageMask\n");
        // A stencil mask has no colour space of its own and is written as a gray image.
        copy_name(p.csname, "DeviceGray");
    } else {
        p.csid = int_of(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
        if (p.csid < 0) {
            zep_bas_logg_cond(core, 1, bas_lc_image, "\tImage is damaged: entry /ColorSpace missing\n");
            zep_bas_raise(core, ZEP_E_REQUIRED_ENTRY_MISSING, "ColorSpace");
        }
        copy_name(p.csname, zep_imx_opath_getstr(octx, "colorspaces[%d]/name", p.csid));
    }
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        zep_bas_raise(core, ZEP_E_ILLEGAL_VALUE_BITSPERCOMPONENT, bpc);
    // Both start equal. Layouts that widen samples raise tiff_bps alone, and a difference between
    // the two rules out copying the stored data.
    p.tiff_bps = p.pdf_bpc = bpc;

    const char *cs = p.csname;
    const bool icc = same(cs, "ICCBased");
    const int components = icc ? int_of(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", p.csid)) : 0;
    if (same(cs, "Indexed")) {
        tiff_converter converter = nullptr;
        tiff_writer writer = write_data_encoded_plain;
        const writer_ctx &ci = c;
        p.stream_spp = 1;
        // The rows of indexes and the largest expansion, 4 bytes per pixel, are both checked
        // before a stream is read.
        budget_mul(c, imageid, row_bytes(c, imageid, p.width, 1, bpc), p.height);
        budget_mul(c, imageid, budget_mul(c, imageid, p.width, 4), p.height);
        compression_by_filter(c, p, has_filter);
        // Declared in this scope, not inside indexed_layout, since p.spot points into it until the
        // data is written.
        spot_layout spots{core};
        indexed_layout(ci, p, &converter, &writer, &spots.info);
        // The order matters: the tags fix bits and samples per pixel, which the extra samples and
        // the color map depend on, and all of them must be set before the first data is encoded.
        write_common_tags(ci, p);
        write_extrasamples(ci, p);
        if (p.photometric == PHOTOMETRIC_PALETTE) write_colormap(ci, p);
        write_unmerged_data(ci, p, converter, writer);
        return;
    }
    if (same(cs, "Separation") || same(cs, "DeviceN")) {
        const bool sep = same(cs, "Separation");
        // The number of DeviceN channels is not known yet; 0 lets eval_devicen_map or the None
        // layout fill it in from the colorants.
        p.stream_spp = sep ? 1 : 0;
        if (merged) {
            p.compression = c.opts->compression == 1 ? COMPRESSION_NONE : c.opts->preferredtiffcompression;
            p.decode = 1;
        } else if (sep) {
            budget_mul(c, imageid, row_bytes(c, imageid, p.width, 1, bpc), p.height);
            // Stored data is considered for a Separation alone, which can turn out as a plain gray
            // image. DeviceN samples are always taken apart into planes and so decoded.
            compression_by_filter(c, p, has_filter);
        }
        spot_layout spots{core};
        const tiff_writer writer = spot_layout_for(c, p, spots.info, p.csid, sep);
        // Comes after the layout, because only then is stream_spp known for DeviceN.
        budget_mul(c, imageid, row_bytes(c, imageid, p.width, p.stream_spp, bpc), p.height);
        if (p.planar == PLANARCONFIG_SEPARATE) check_plane_budget(c, p);
        if (merged && sep && writer == write_data_encoded_plain && p.compression != COMPRESSION_NONE && bpc == 1)
            p.compression = COMPRESSION_CCITTFAX4;
        write_common_tags(c, p);
        write_extrasamples(c, p);
        if (merged)
            write_merged_data(c, p, reg, nullptr, writer);
        else
            write_unmerged_data(c, p, nullptr, writer);
        return;
    }
    // the stream's samples per pixel decide whether stored data fits
    const bool gray = same(cs, "DeviceGray") || same(cs, "CalGray") || (icc && components == 1);
    const bool rgb = same(cs, "DeviceRGB") || same(cs, "CalRGB") || (icc && components == 3);
    const bool cmyk = same(cs, "DeviceCMYK") || (icc && components == 4);
    const bool lab = same(cs, "Lab");
    if (icc && !gray && !rgb && !cmyk) zep_bas_raise(core, ZEP_E_ILLEGAL_ICCBASED_COLORSPACE, components);
    if (!gray && !rgb && !cmyk && !lab) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, cs);
    // Set before compression_by_filter, whose fit test computes the row length from it: 100 RGB
    // pixels of 8 bits need 300 bytes, and a wrong count would reject or accept the wrong data.
    p.stream_spp = gray ? 1 : cmyk ? 4 : 3;
    // what the data and its conversions will take, before anything is read
    budget_mul(c, imageid, row_bytes(c, imageid, p.width, p.stream_spp, bpc), p.height);
    // Two bytes per sample from 8 bits on and one below cover the widened forms of the data.
    budget_mul(c, imageid, budget_mul(c, imageid, p.width, static_cast<size_t>(p.stream_spp) * (bpc < 8 ? 1 : 2)), p.height);
    if (merged) {
        p.compression = c.opts->compression == 1                   ? COMPRESSION_NONE
                        : p.stream_spp == 1 && bpc == 1 && gray ? COMPRESSION_CCITTFAX4
                                                                 : c.opts->preferredtiffcompression;
        p.decode = 1;
    } else {
        compression_by_filter(c, p, has_filter);
    }

    tiff_converter converter = nullptr;
    tiff_writer writer = write_data_encoded_plain;
    if (gray) {
        p.tiff_spp = 1;
        if (p.mergetype == 1) {
            p.photometric = PHOTOMETRIC_MINISBLACK;
        } else {
            // The same rule as for a gray Separation: the photometric carries the inversion and
            // inversion_accounted records it, so the samples stay as they are and stored data can
            // be kept.
            p.photometric = is_ccitt(p.compression) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            if (image_inverted(c, imageid))
                p.photometric = p.photometric == PHOTOMETRIC_MINISWHITE ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
        }
        p.inversion_accounted = 1;
    } else if (rgb) {
        p.tiff_spp = 3;
        p.photometric = PHOTOMETRIC_RGB;
    } else if (cmyk) {
        p.tiff_spp = 4;
        p.photometric = PHOTOMETRIC_SEPARATED;
        // CMYK goes into the TIFF with at least 8 bits; the converter needs decoded samples, so
        // the stored data is given up.
        if (p.tiff_bps < 8) {
            p.tiff_bps = 8;
            p.decode = 1;
            converter = inflate_cmyk_8bpc;
        }
    } else {
        p.tiff_spp = 3;
        if (bpc == 8 || bpc == 16) {
            p.photometric = PHOTOMETRIC_CIELAB;
            // Changing the sign bits needs decoded samples. For unmerged images the missing
            // compression is provisional, as write_common_tags then asks decoded_compression.
            p.compression = COMPRESSION_NONE;
            p.t4options = 0;
            p.decode = 1;
        } else {
            p.photometric = PHOTOMETRIC_ICCLAB;
        }
        writer = write_data_encoded_lab;
    }
    if (icc) {
        size_t len = 0;
        const char *profile = zep_ip_read_stream(c.doc, p.imageid, &len, ICC_MAX, "", "colorspaces[%d]/csarray[1]", p.csid);
        save_iccdata(c, profile, static_cast<int>(len));
    }
    // Without a layout that sets it, the expanded samples are those of the TIFF; write_common_tags
    // insists on a value from 1 to 32.
    if (!p.expanded_spp) p.expanded_spp = p.tiff_spp;
    // A fax code can still be here as the preferred compression of an image that is going to be
    // decoded. Clearing it leaves the choice to write_common_tags.
    if (!merged && p.decode && p.compression != COMPRESSION_NONE && is_ccitt(p.compression))
        p.compression = COMPRESSION_NONE;
    write_common_tags(c, p);
    if (p.compression == COMPRESSION_JPEG) zep_bas_assert_failed(core, "zep_tiff", __LINE__);
    if (merged)
        write_merged_data(c, p, reg, converter, writer);
    else
        write_unmerged_data(c, p, converter, writer);
}

}  // namespace zep_ip_tiff_detail

using namespace zep_ip_tiff_detail;

// Returns 0 on success and -1 when the image could not be written. Problems before the TIFF is
// open are raised to the caller instead, since they lie outside the guarded part.
int zep_write_tiff_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out) {
    bas_core *core = zep_ip_doc_core(doc);
    if (!zep_ip_tiff_api()) zep_bas_raise(core, ZEP_E_INTERNAL_PROBLEM_INITIALIZE);
    zep_bas_freset(out, 4096);
    // Declared before the handle, so it is destroyed after it: closing the TIFF still calls the
    // procedures, and they use io.
    tiff_io io{core, out, {}};
    tiff_handle th;
    {
        std::unique_ptr<TIFFOpenOptions, options_free> o{tiff_lib().OpenOptionsAlloc()};
        if (!o) zep_bas_raise(core, ZEP_E_INTERNAL_PROBLEM_INITIALIZE);
        tiff_lib().OpenOptionsSetErrorHandlerExtR(o.get(), io_message, &io);
        tiff_lib().OpenOptionsSetWarningHandlerExtR(o.get(), io_message, &io);
        tiff_lib().OpenOptionsSetMaxSingleMemAlloc(o.get(), static_cast<tmsize_t>(IMX_IMG_BUDGET));
        // The mode "wl" creates a little-endian file, which matches the byte order that the data
        // writers produce for 16-bit samples.
        th.tif = tiff_lib().ClientOpenExt("zep_write_tiff_image", "wl", &io, io_read, io_write, io_seek, io_close, io_size,
                                   io_map, io_unmap, o.get());
    }
    if (!th.tif) {
        // An error kept while opening, such as a failed write, is more telling than the general
        // one below, so it goes first.
        io.err.raise_pending(core);
        zep_bas_raise(core, ZEP_E_INTERNAL_PROBLEM_INITIALIZE);
    }
    // Built once the TIFF is open, since it holds the bare handle; th stays the owner and closes
    // it when this function returns.
    const writer_ctx c{core, zep_ip_doc_opath(doc), doc, opts, th.tif, &io};
    const bool failed = zep_bas_try(core, [&] {
        write_image(c, imageid);
        // the directory goes out now, so that a failure to write it counts
        if (tiff_lib().Flush(th.tif) != 1) write_failed(c);
    });
    return failed ? -1 : 0;
}
