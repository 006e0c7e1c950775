// Palettes of Indexed colour spaces, their expansion into the base colour
// space, and the inversion of stored samples.
#include "images/ip_palette.h"

#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "opath/opx_opath.h"

namespace zep_ip_detail {

// equal texts, a null one equal to none (ip_image.cpp)
bool same(const char *a, const char *b);

// The lookup's bytes, no further than max (a longer stream is cut there).
const char *read_lookup(imx_opath *octx, bas_core *core, int imageid, int csid, size_t max, size_t *len) {
    // The limit must live until the stream has been read, and it ends when this function returns.
    opath_stream_cut cut{octx, max};
    int n = 0;
    // Element 3 of an Indexed colour-space array is the lookup, a string or a stream. The returned
    // bytes belong to the object paths and the next stream query replaces them.
    const char *data = zep_imx_opath_getstream(octx, &n, "", "colorspaces[%d]/csarray[3]", csid);
    *len = data && n > 0 ? static_cast<size_t>(n) : 0;
    if (octx->stream_cut_hit)
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tPalette of image %d is longer than %lu bytes; the rest is not read\n", imageid,
                          static_cast<unsigned long>(max));
    return data;
}

}  // namespace zep_ip_detail

using namespace zep_ip_detail;

// Returns a palette with at least n * (hival + 1) bytes. If the stored one is long enough, the
// result points into the object paths' data and *owned stays null; if it is too short, a filled-up
// table is built and *owned holds it for the caller to free. The limits on bpc and n are checked
// first because the sizes below rely on them.
const unsigned char *zep_ip_get_lookuptable(imx_opath *octx, bas_core *core, int imageid, int csid, int n, int bpc,
                                            uint32_t *palsize, uint32_t *hival, unsigned char **owned) {
    *owned = nullptr;
    if (bpc < 1 || bpc > 16) zep_bas_raise(core, ZEP_E_ILLEGAL_VALUE_BITSPERCOMPONENT, bpc);
    if (n < 1 || n > 32) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "Indexed");
    // The number of values a sample can take: 16 for 4 bits, 65,536 for 16 bits. *palsize gives
    // this count, whereas *hival is the last index with an entry.
    const uint32_t size = uint32_t{1} << bpc;
    *palsize = size;
    if (static_cast<int>(zep_imx_opath_getnum(octx, "type:colorspaces[%d]/csarray[2]", csid)) == OPATH_NUMBER) {
        // The value comes from the file and is limited before the cast, since converting an
        // out-of-range double to an unsigned integer is undefined. With 8 bits, 300 becomes 255; a
        // negative value and NaN become 0.
        const double v = zep_imx_opath_getnum(octx, "colorspaces[%d]/csarray[2]", csid);
        *hival = v < 0 || v != v ? 0 : v > size - 1 ? size - 1 : static_cast<uint32_t>(v);
    } else {
        *hival = size - 1;
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tUnable to get hival for color space %d, assuming hival as %u\n",
                          csid, *hival);
    }
    // Only a string or a stream can supply palette bytes; any other type raises.
    const int type = static_cast<int>(zep_imx_opath_getnum(octx, "type:colorspaces[%d]/csarray[3]", csid));
    if (type != OPATH_STRING && type != OPATH_STREAM)
        zep_bas_raise(core, ZEP_E_PALETTE_INDEXED_COLORSPACE_IMAGE_ILLEGAL, imageid, type);
    // at most 32 components of 65,536 entries: no overflow
    const size_t expected = static_cast<size_t>(n) * (*hival + 1);
    // With three components and hival 255, 768 bytes are expected and the read stops at 771.
    size_t len = 0;
    // one entry more than expected tells a longer palette
    const char *data = read_lookup(octx, core, imageid, csid, expected + static_cast<size_t>(n), &len);
    // The expected length is at least 1, so equal lengths also prove that data is not null.
    if (len == expected) return reinterpret_cast<const unsigned char *>(data);
    zep_bas_warn(core, ZEP_E_PALETTE_INDEXED_COLORSPACE_IMAGE_WRONG, imageid, len,
                 zep_bas_errprintf(core, "%lu", static_cast<unsigned long>(expected)));
    // Surplus bytes do no harm, because no index above hival is used.
    if (len > expected) return reinterpret_cast<const unsigned char *>(data);
    // The length read serves as the offset where the gray filling starts. With 300 of 768 bytes
    // and three components, entries 0 to 99 come from the file and 100 to 255 are gray.
    unsigned char *fake = zep_fake_lookup_table(core, static_cast<int>(expected), static_cast<int>(len), n,
                                                static_cast<int>(*hival));
    // Copied after the filling, so that the real bytes of a partly stored entry replace the gray.
    // With nothing read, data may be null and is not touched.
    if (len) std::memcpy(fake, data, len);
    *owned = fake;
    return fake;
}

// Reverses the order of the entries, so that index i yields what index hival - i held before. It
// needs n of at most 32, and when *owned is set, it must be the table that *palette points to.
void zep_ip_swap_palette(bas_core *core, int n, uint32_t hival, const unsigned char **palette,
                         unsigned char **owned) {
    const size_t entry = static_cast<size_t>(n);
    const size_t size = entry * (hival + 1);
    // A borrowed palette belongs to the object paths and must not be changed, so the swap works on
    // a copy, which becomes the caller's to free.
    if (!*owned) {
        auto *copy = static_cast<unsigned char *>(zep_bas_malloc_impl(core, size, "zep_ip_swap_palette"));
        std::memcpy(copy, *palette, size);
        *owned = copy;
        *palette = copy;
    }
    unsigned char *p = *owned;
    unsigned char tmp[32];
    // The indexes move towards each other and stop at the middle. With hival 3, entries 0 and 3
    // and then 1 and 2 change places; with hival 2, entry 1 stays; with hival 0 nothing happens.
    for (uint32_t i = 0, j = hival; i < j; ++i, --j) {
        std::memcpy(tmp, p + i * entry, entry);
        std::memcpy(p + i * entry, p + j * entry, entry);
        std::memcpy(p + j * entry, tmp, entry);
    }
}

// Replaces each index sample by its n palette bytes. On entry *len is the input length, limited by
// sampleslen; on return it is the length of the new buffer, which the caller must free. Output
// rows are packed, one entry per pixel.
unsigned char *zep_ip_idx_to_bc(imx_opath *octx, bas_core *core, const unsigned char *samples, size_t *len,
                                size_t sampleslen, int bpc, int imageid, int compression) {
    const size_t in = *len;
    const int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
    const int base = cs >= 0 ? static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", cs)) : -1;
    if (base < 0) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "Indexed");
    const int n = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", base));
    const double w = zep_imx_opath_getnum(octx, "images[%d]/Width", imageid);
    const double h = zep_imx_opath_getnum(octx, "images[%d]/Height", imageid);
    // Width and Height are checked as doubles before the cast. A missing, negative or NaN value
    // becomes 0, which leads to an empty result with *len 0 and not to a wild size.
    const uint64_t width = w >= 1 && w <= 4294967295.0 ? static_cast<uint64_t>(w) : 0;
    const uint64_t height = h >= 1 && h <= 4294967295.0 ? static_cast<uint64_t>(h) : 0;
    if (n < 1 || n > 32) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "Indexed");
    // Depths below 16 must divide 8, because the loop below takes each sample out of a single
    // byte.
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) zep_bas_assert_failed(core, "zep_image", __LINE__);
    // the budget before anything is allocated
    const size_t rowout = zep_ip_budget_bytes(core, imageid, {width, static_cast<uint64_t>(n)});
    // For 100 by 50 pixels with three components a row has 300 bytes and the image 15,000.
    const size_t outlen = zep_ip_budget_bytes(core, imageid, {rowout, height});

    // the samples may be the object paths' stream, which the palette's read
    // replaces: a copy of what there is (the rest reads as 0)
    const size_t avail = sampleslen < in ? sampleslen : in;
    bas_mem<unsigned char> input{core, static_cast<unsigned char *>(
                                           zep_bas_malloc_impl(core, avail ? avail : 1, "zep_ip_idx_to_bc"))};
    if (avail) std::memcpy(input.get(), samples, avail);
    samples = input.get();

    uint32_t palsize = 0, hival = 0;
    unsigned char *owned_palette = nullptr;
    const unsigned char *palette =
        zep_ip_get_lookuptable(octx, core, imageid, cs, n, bpc, &palsize, &hival, &owned_palette);
    bas_mem<unsigned char> owned{core, owned_palette};
    // For these compression values the palette is reversed while the samples are used as they are,
    // so sample s gets the entry stored at hival - s.
    if (compression == 2 || compression == 3 || compression == 4 || compression == 32771) {
        zep_ip_swap_palette(core, n, hival, &palette, &owned_palette);
        // The swap may have put a new copy where there was none. Letting go of the old pointer
        // first matters when it is the same one: reset would otherwise free the table that is
        // still in use.
        owned.release();
        owned.reset(owned_palette);
    }
    // Zeroed, because the 16-bit branch stops where the input ends and leaves the rest untouched.
    // At least one byte is requested, even for an empty image.
    bas_mem<unsigned char> out{core, static_cast<unsigned char *>(zep_bas_calloc_impl(core, outlen ? outlen : 1,
                                                                                      "zep_ip_idx_to_bc"))};
    const size_t entry = static_cast<size_t>(n);
    size_t over = 0;
    uint32_t first_over = 0;
    // Writes one pixel. An index above hival is limited to hival, which keeps the copy inside the
    // palette; the first such value and their number are kept for a single log entry after the
    // loops.
    auto put = [&](unsigned char *dst, uint32_t s) {
        if (s > hival) {
            if (!over++) first_over = s;
            s = hival;
        }
        std::memcpy(dst, palette + s * entry, entry);
    };
    unsigned char *o = out.get();
    if (bpc == 16) {
        // two bytes a sample, the low-order one selects the entry; one run
        // without row padding, up to the end of the input
        const size_t pixels = width * height;
        // With 5 input bytes, pixels 0 and 1 take bytes 1 and 3; pixel 2 would need byte 5 and
        // ends the loop.
        for (size_t i = 0; i < pixels && 2 * i + 1 < avail; ++i) put(o + i * entry, samples[2 * i + 1]);
    } else {
        // Input rows start on a byte boundary: 10 pixels of 1 bit take 2 bytes.
        const size_t rowin = (width * static_cast<uint64_t>(bpc) + 7) / 8;
        const unsigned mask = (1u << bpc) - 1;
        size_t written = 0;
        for (uint64_t y = 0; y < height; ++y) {
            const size_t row = static_cast<size_t>(y) * rowin;
            for (uint64_t x = 0; x < width; ++x) {
                const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bpc);
                const size_t at = row + bit / 8;
                // Past the end of the input the sample is 0, so missing pixels get palette entry
                // 0, which need not be black.
                const unsigned byte = at < avail ? samples[at] : 0;
                // Samples are packed from the high-order bit down. With 2 bits and x = 5, the bit
                // offset is 10, so the sample is in byte 1 of the row and is shifted right by 8 -
                // 2 - 2 = 4.
                const unsigned s = (byte >> (8 - bpc - static_cast<int>(bit % 8))) & mask;
                put(o + written, s);
                written += entry;
            }
        }
        if (written != outlen) zep_bas_assert_failed(core, "zep_image", __LINE__);
    }
    if (over)
        zep_bas_logg_cond(core, 1, bas_lc_image,
                          "\tSample value %u encountered in Indexed color space, limiting to hival %u (%lu samples)\n",
                          first_over, hival, static_cast<unsigned long>(over));
    *len = outlen;
    // Only the output leaves the function; the input copy and an owned palette go with their
    // owners.
    return out.release();
}

// Returns 1 when the first Decode pair runs downwards, as in [1 0] or [255 0]. Later pairs are not
// looked at. An absent, too short or non-numeric array counts as not inverted.
int zep_ip_decode_inverts(bas_core *core, imx_opath *octx, int imageid) {
    if (static_cast<int>(zep_imx_opath_getnum(octx, "type:images[%d]/Decode", imageid)) != OPATH_ARRAY) return 0;
    if (zep_imx_opath_getnum(octx, "length:images[%d]/Decode", imageid) < 2) return 0;
    if (static_cast<int>(zep_imx_opath_getnum(octx, "type:images[%d]/Decode[0]", imageid)) != OPATH_NUMBER ||
        static_cast<int>(zep_imx_opath_getnum(octx, "type:images[%d]/Decode[1]", imageid)) != OPATH_NUMBER)
        return 0;
    const double d0 = zep_imx_opath_getnum(octx, "images[%d]/Decode[0]", imageid);
    const double d1 = zep_imx_opath_getnum(octx, "images[%d]/Decode[1]", imageid);
    // Written as a negated condition so that NaN, for which every comparison is false, gives 0 as
    // equal values do.
    if (!(d0 >= 0 && d1 >= 0 && d0 > d1)) return 0;
    zep_bas_logg_cond(core, 4, bas_lc_image, "\t\tImage %d: Inversion by /Decode array\n", imageid);
    return 1;
}

// Three independent causes each flip the result, so two of them cancel out: a Separation image
// with Decode [1 0] returns 0.
int zep_ip_image_inverted(bas_core *core, imx_opath *octx, int imageid) {
    int inverted = 0;
    // Each test secures the next: the filter must exist before its name is read, and the
    // parameters must be a dictionary before BlackIs1 is looked up.
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", imageid) != 0 &&
        same(zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", imageid), "CCITTFaxDecode") &&
        static_cast<int>(zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo/decodeparms", imageid)) == OPATH_DICT &&
        static_cast<int>(zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo/decodeparms/BlackIs1", imageid)) == OPATH_BOOLEAN &&
        zep_imx_opath_getnum(octx, "images[%d]/filterinfo/decodeparms/BlackIs1", imageid) != 0) {
        zep_bas_logg_cond(core, 4, bas_lc_image, "\t\tImage %d: Fax compression inversion by /BlackIs1\n", imageid);
        inverted ^= 1;
    }
    int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
    if (cs >= 0 && same(zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs), "Indexed"))
        cs = static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/baseid", cs));
    // A Separation value of 1 means full ink, the opposite of gray, where 1 is white. For an
    // Indexed image the base space decides.
    if (cs >= 0 && same(zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs), "Separation")) inverted ^= 1;
    inverted ^= zep_ip_decode_inverts(core, octx, imageid);
    return inverted;
}

// Builds a zeroed table of size bytes, which the caller must free, and writes a gray ramp from the
// entry at offset to entry hival. With hival limited to 255, later entries stay 0.
unsigned char *zep_fake_lookup_table(bas_core *core, int size, int offset, int n, int hival) {
    ZEP_BAS_ASSERT(core, size > 0);
    if (hival < 0) hival = 0;
    if (hival > 255) hival = 255;
    if (n < 1) n = 1;
    if (n > 32) n = 32;
    if (offset < 0) offset = 0;
    auto *table =
        static_cast<unsigned char *>(zep_bas_calloc_impl(core, static_cast<size_t>(size), "zep_fake_lookup_table"));
    // Rounded down, so an entry that is only partly stored is filled as well: offset 301 with
    // three components starts at entry 100. The caller has to copy the stored bytes over it
    // afterwards.
    const int first = offset / n;
    zep_bas_logg_cond(core, 3, bas_lc_image,
                      "\tFilling missing entries %d-%d in Palette for Indexed colorspace with gray values\n", first,
                      hival);
    // at most 256 entries of 32 bytes: no overflow in int
    const int fit = size / n;  // entries wholly inside the table
    // A table of 10 bytes with three components holds three whole entries, so the last is 2 and
    // byte 9 stays 0. Without a whole entry the last is -1 and the loop does not run.
    const int last = hival < fit - 1 ? hival : fit - 1;
    for (int i = first; i <= last; ++i) {
        // The ramp ends at 255 for entry hival: with hival 15, entry 5 becomes 5 * 255 / 15 = 85.
        // A hival of 0 gives 255 directly, which avoids dividing by zero.
        const int gray = hival == 0 ? 255 : i * 255 / hival;
        std::memset(table + i * n, gray, static_cast<size_t>(n));
    }
    return table;
}
