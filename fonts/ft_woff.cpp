// WOFF 1.0 rebuilt table by table into an sfnt image; WOFF2 handed to
// Debian's woff2 decoder. Sizes from the file are checked before anything
// is allocated from them.
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <woff2/decode.h>
#include <woff2/output.h>
#include <zlib.h>

#include "core/bas_dlib.h"
#include "core/bas_gzsolo.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_util.h"
#include "fonts/fnt_ttload.h"

namespace {

// Turns a compressed web font into a plain sfnt image and puts it into the font record in place of
// the compressed one. WOFF 1.0 takes two passes over the table directory: the first checks bounds
// and adds up the space, the second inflates or copies each table behind the rebuilt directory.
// WOFF2 goes through an external decoder that writes into a block of fixed size. A scoped owner
// holds each output block until it is complete, so a failure part way leaves no partly filled
// image in the font.
struct woff_entry {
    char tag[5];
    uint32_t offset;
    uint32_t comp_length;
    uint32_t orig_length;
    uint32_t orig_checksum;
};

// A core block freed when the scope is left, also by an error.
using block_owner = bas_mem<void>;

// woff2 is loaded when the first WOFF2 font is read: most runs read none.
// Its interface is C++, so the two functions are found by their mangled
// names; the types below are checked against its header.
using woff2_size_fn = size_t (*)(const uint8_t *, size_t);
using woff2_convert_fn = bool (*)(const uint8_t *, size_t, woff2::WOFF2Out *);
// The cast does the checking: it compiles only if the header declares an overload with exactly
// these parameters, which a lookup by name at run time could not tell.
static_assert(std::is_same_v<decltype(static_cast<woff2_size_fn>(&woff2::ComputeWOFF2FinalSize)), woff2_size_fn>);
static_assert(
    std::is_same_v<decltype(static_cast<woff2_convert_fn>(&woff2::ConvertWOFF2ToTTF)), woff2_convert_fn>);

struct woff2_api {
    woff2_size_fn final_size;
    woff2_convert_fn convert;
};

const woff2_api *woff2_loaded() {
    static woff2_api api;
    // The order must match that of the two pointers passed below. The m after PKh encodes size_t
    // as unsigned long, so the names fit platforms where that holds.
    static const char *const names[] = {"_ZN5woff221ComputeWOFF2FinalSizeEPKhm",
                                        "_ZN5woff217ConvertWOFF2ToTTFEPKhmPNS_8WOFF2OutE"};
    // The static initializer runs once, so a failed load is remembered as null too and later calls
    // do not try again.
    static const woff2_api *const loaded =
        zep_bas_dlib_load(ZEP_WOFF2DEC_SONAME, names, &api.final_size, &api.convert) ? &api : nullptr;
    return loaded;
}

// The decoder's output into a block of fixed size: a write that does not
// fit fails.
class fixed_sink final : public woff2::WOFF2Out {
public:
    fixed_sink(uint8_t *buf, size_t size) : buf_(buf), size_(size) {}
    bool Write(const void *buf, size_t n) override { return Write(buf, end_, n); }
    bool Write(const void *buf, size_t offset, size_t n) override {
        // Comparing n with the room left avoids a sum that could wrap: with size 100 and offset
        // 90, n = 20 is refused because only 10 bytes remain.
        if (offset > size_ || n > size_ - offset) return false;
        if (n) std::memcpy(buf_ + offset, buf, n);
        // end_ marks the furthest byte written, so going back to fill in an earlier part neither
        // shortens the result nor moves the place where the appending Write continues.
        if (offset + n > end_) end_ = offset + n;
        return true;
    }
    size_t Size() override { return end_; }

private:
    uint8_t *buf_;
    size_t size_;
    size_t end_ = 0;
};

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8. In 64 bits 0xFFFFFFFF becomes
// 0x100000000, where 32 bits would wrap to 0 and slip past the size check.
uint64_t align4(uint64_t n) { return (n + 3) & ~static_cast<uint64_t>(3); }

const char *flavor_desc(uint32_t flavor) {
    switch (flavor) {
    case 0x00010000: return "TrueType";
    case 0x4F54544F: return "OpenType";  // OTTO
    case 0x74727565: return "Apple TrueType";  // true
    case 0x74746366: return "TrueType Collection";  // ttcf
    default: return "unknown";
    }
}

// The font takes over image, which the caller must no longer own. The old image is dropped here,
// so nothing may still be reading from it.
void take_image(fnt_font *font, unsigned char *image, size_t length) {
    zep_fnt_cleanup_fontimg(font);
    font->fontfile = nullptr;
    font->image = image;
    font->image_length = length;
    font->arrflags |= FNT_A_OWN_FONTIMG;
}

}  // namespace

int zep_fnt_uncompress_woff(bas_core *core, const unsigned char *header, const char *facename,
                            fnt_font *font) {
    zep_fnt_register_errtab(core);
    const uint32_t flavor = zep_bas_get_be_ulong(header + 4);
    const int ntables = zep_bas_get_be_ushort(header + 12);
    const uint32_t total = zep_bas_get_be_ulong(header + 16);
    zep_bas_logg_cond(core, 1, bas_lc_font, "\t%s font of original length %d detected\n", flavor_desc(flavor),
                      static_cast<int>(total > 0x7FFFFFFF ? 0x7FFFFFFF : total));
    fnt_tt_owner r{core, zep_fnt_new_tt(core, font)};
    tt_fontfile *tt = r.get();
    tt->filename = font->fontfile ? zep_bas_file_name(font->fontfile) : font->filename.get();
    tt->facename = facename ? facename : tt->filename;
    zep_tt_set_source(tt, nullptr);
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tRead table directory ...\n");
    // the table count and the size the file claims must agree with the
    // directory: every table inside the file and inside the image
    const uint64_t file_size = static_cast<uint64_t>(tt->end - tt->start);
    // The upper limit on ntables also keeps 16 * 4095 = 65520 within the 16-bit directory fields
    // written below.
    if (ntables < 1 || ntables > 0xFFF || total > FNT_WOFF_MAX_SFNT) zep_tt_error(tt);
    zep_tt_seek(tt, 44);
    block_owner dir{core, zep_bas_calloc_impl(core, sizeof(woff_entry) * static_cast<size_t>(ntables),
                                              "zep_fnt_uncompress_woff")};
    auto *e = static_cast<woff_entry *>(dir.get());
    // An sfnt has a 12-byte header and 16 directory bytes per table, so with ten tables the first
    // data lies at byte 172.
    const uint64_t head = 12 + 16 * static_cast<uint64_t>(ntables);
    uint64_t need = head;
    for (int i = 0; i < ntables; ++i) {
        zep_tt_read(tt, e[i].tag, 4);
        e[i].tag[4] = 0;
        e[i].offset = zep_tt_get_ulong(tt);
        e[i].comp_length = zep_tt_get_ulong(tt);
        e[i].orig_length = zep_tt_get_ulong(tt);
        e[i].orig_checksum = zep_tt_get_ulong(tt);
        zep_bas_logg_cond(core, 3, bas_lc_font, "\t\t%2d. table '%s' offset=%u compLength=%u origLength=%u\n", i + 1,
                          e[i].tag, e[i].offset, e[i].comp_length, e[i].orig_length);
        // The sum is formed in 64 bits, so an offset near 4 GiB cannot wrap to a small value and
        // pass.
        if (static_cast<uint64_t>(e[i].offset) + e[i].comp_length > file_size) zep_tt_error(tt);
        need += align4(e[i].orig_length);  // at most 0xFFF tables of < 4 GiB: no overflow
    }
    if (need > total) zep_tt_error(tt);
    // The block is cleared, so the padding between tables and any space beyond need stay zero.
    block_owner img{core, zep_bas_calloc_impl(core, total, "zep_fnt_uncompress_woff")};
    auto *out = static_cast<unsigned char *>(img.get());
    // p2 becomes the largest power of two not above ntables, log2 its exponent. Ten tables give 8
    // and 3, hence 128, 3 and 32 in the three fields after the count.
    int p2 = 1, log2 = 0;
    while (p2 * 2 <= ntables) p2 *= 2, ++log2;
    size_t pos = 0;
    zep_tt_set_img_ulong(flavor, out, &pos);
    zep_tt_set_img_ushort(ntables, out, &pos);
    zep_tt_set_img_ushort(16 * p2, out, &pos);
    zep_tt_set_img_ushort(log2, out, &pos);
    zep_tt_set_img_ushort(16 * ntables - 16 * p2, out, &pos);
    size_t at = static_cast<size_t>(head);
    for (int i = 0; i < ntables; ++i) {
        const unsigned char *src = tt->start + e[i].offset;
        if (e[i].comp_length < e[i].orig_length) {
            size_t got = e[i].orig_length;
            int rc = zep_bas_gz_uncompress(core, out + at, &got, src, e[i].comp_length);
            if (rc == Z_OK && got != e[i].orig_length) rc = Z_DATA_ERROR;  // short table
            if (rc != Z_OK) {
                char code[16];
                zep_bas_snprintf(core, code, sizeof code, "%d", rc);
                zep_bas_set_errmsg(core, FNT_E_UNCOMPRESS_TRUETYPE_TABLE, e[i].tag, code, nullptr, nullptr);
                zep_fnt_cleanup_fontimg(font);
                font->fontfile = nullptr;
                font->image_length = 0;
                return 0;  // the owners free the output and the directory
            }
        } else {
            // stored: compLength may exceed origLength; origLength bytes count
            std::memcpy(out + at, src, e[i].orig_length);
        }
        size_t field = 12 + 16 * static_cast<size_t>(i);
        zep_tt_set_img_data(e[i].tag, 4, out, &field);
        zep_tt_set_img_ulong(e[i].orig_checksum, out, &field);
        // The offset counts from the start of the new image, not of the WOFF file, and fits 32
        // bits because at never passes total.
        zep_tt_set_img_ulong(static_cast<uint32_t>(at), out, &field);
        zep_tt_set_img_ulong(e[i].orig_length, out, &field);
        at += static_cast<size_t>(align4(e[i].orig_length));
    }
    // This waits until every table is copied, since it drops the font's old image; release keeps
    // the owner from freeing the block now held by the font.
    take_image(font, static_cast<unsigned char *>(img.release()), total);
    return 1;
}

// On success the caller owns the block in out and frees it through the core; on failure out stays
// null and size 0.
int zep_woff2_decompress(bas_core *core, const unsigned char *data, size_t length, unsigned char **out,
                         size_t *size) {
    *out = nullptr;
    *size = 0;
    // the decoder is C++: its exceptions end at this call, ours never enter it
    const woff2_api *lib = woff2_loaded();
    if (!lib) {
        zep_bas_set_errmsg(core, BAS_E_COMPRESSION_ERROR, "woff2_decompress: woff2 cannot be loaded", nullptr,
                           nullptr, nullptr);
        return 0;
    }
    // state carries the outcome out of the handlers, so the core's own error is raised only after
    // the C++ exception has been dealt with.
    enum { ok, no_memory, failed } state = ok;
    size_t n = 0;
    try {
        n = lib->final_size(data, length);
    } catch (const std::bad_alloc &) {
        state = no_memory;
    } catch (const std::exception &) {
        state = failed;
    }
    if (state == no_memory) zep_bas_raise(core, BAS_E_NOMEM, "woff2_decompress", 0);
    // the header's size is unchecked by the decoder
    if (state == failed || n == 0 || n > FNT_WOFF_MAX_SFNT) {
        zep_bas_set_errmsg(core, BAS_E_COMPRESSION_ERROR, "woff2_decompress", nullptr, nullptr, nullptr);
        return 0;
    }
    block_owner buf{core, zep_bas_malloc_impl(core, n, "zep_woff2_decompress")};
    bool done = false;
    size_t written = 0;
    try {
        fixed_sink sink(static_cast<uint8_t *>(buf.get()), n);
        done = lib->convert(data, length, &sink);
        // The decoder may write less than the header announced, so this count, not n, is the
        // length reported.
        written = sink.Size();
    } catch (const std::bad_alloc &) {
        state = no_memory;
    } catch (const std::exception &) {
        state = failed;
    }
    if (state == no_memory) zep_bas_raise(core, BAS_E_NOMEM, "woff2_decompress", 0);
    if (state == failed || !done || written == 0 || written > n) {
        zep_bas_set_errmsg(core, BAS_E_COMPRESSION_ERROR, "woff2_decompress", nullptr, nullptr, nullptr);
        return 0;
    }
    *out = static_cast<unsigned char *>(buf.release());
    *size = written;
    return 1;
}

int zep_fnt_uncompress_woff2(bas_core *core, fnt_font *font) {
    // data points into the font's current image, which may therefore be dropped only after the
    // decoder has returned.
    const unsigned char *data = font->image;
    size_t length = static_cast<size_t>(font->image_length);
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tWOFF2 font of original length %zu detected\n", length);
    unsigned char *decoded = nullptr;
    size_t size = 0;
    int rc = zep_woff2_decompress(core, data, length, &decoded, &size);
    zep_fnt_cleanup_fontimg(font);
    font->fontfile = nullptr;
    font->image_length = 0;
    if (!rc) return 0;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tWOFF2 font decompressed to TrueType font of length %zu\n", size);
    take_image(font, decoded, size);
    return 1;
}
