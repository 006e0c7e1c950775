// Bitmap assembly of merged images: the tree is walked and every piece's
// decoded pixels are placed, turned and flipped as the piece appears on the
// page. Every write is checked against the merged bitmap first.
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"
#include "images/ip_merge.h"
#include "images/ip_output.h"
#include "images/ip_palette.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"

namespace zep_ip_merge_detail {

// ORs nbits bits from src (starting at bit sbit, bits past srclen read as
// 0) into dst at bit dbit; invert complements them. The caller has checked
// that the destination holds them.
void or_bits(unsigned char *dst, size_t dbit, const unsigned char *src, size_t srclen, size_t sbit, size_t nbits,
             bool invert) {
    // Bits count from the top of each byte. One pass stays within one destination byte and takes
    // at most 8 bits, so with a shift of at most 7 the two source bytes loaded into v always hold
    // the whole group.
    while (nbits > 0) {
        // at most the rest of the current destination byte, at most 8
        const size_t room = 8 - (dbit & 7);
        const size_t n = nbits < room ? nbits : room;
        // n bits from src at sbit, as the low bits of v
        const size_t byte = sbit >> 3, shift = sbit & 7;
        unsigned v = byte < srclen ? static_cast<unsigned>(src[byte]) << 8 : 0;
        if (byte + 1 < srclen) v |= src[byte + 1];
        // With sbit 6 and n 4, shift is 6 and v moves right by 6, leaving bits 6 to 9 of the
        // source: the last two of one byte and the first two of the next.
        v = (v >> (16 - shift - n)) & ((1u << n) - 1);
        if (invert) v = ~v & ((1u << n) - 1);
        // Pixels may share a byte with a neighbour placed earlier, so the bits are ORed in. This
        // gives the right value only where the destination bits are still zero.
        dst[dbit >> 3] = static_cast<unsigned char>(dst[dbit >> 3] | (v << (room - n)));
        dbit += n;
        sbit += n;
        nbits -= n;
    }
}

// Returns a tail of one static string, so there is nothing to free. Depth 3 gives tabs + 13, which
// is three tabs; depths past 16 stay at 16.
const char *indent(const zep_ip_merge_desc *d) {
    static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    const int n = d->depth < 16 ? (d->depth > 0 ? d->depth : 0) : 16;
    return tabs + 16 - n;
}

// Checked sum for placement: 1926 when it leaves 32 bits.
uint32_t add32(bas_core *core, uint32_t a, uint32_t b) {
    uint32_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) zep_bas_assert_failed(core, "zep_image", __LINE__);
    return r;
}

// Draws one leaf in four stages: check its area against the bitmap, settle the sample format, read
// the stream and expand it if indexed, then copy by the cheapest loop that fits. The area check at
// the start is what lets the byte copies and the whole-row bit copy run without a bound test per
// pixel.
void place_leaf(zep_ip_merge_desc *d, const zep_ip_it_node *node, uint32_t x, uint32_t y) {
    bas_core *core = d->core;
    imx_opath *octx = d->octx;
    const int id = node->imageid;
    const uint32_t PW = node->pixelwidth, PH = node->pixelheight;
    // the area of the node must lie inside the bitmap
    if (uint64_t{x} + PW > d->pixelwidth || uint64_t{y} + PH > d->pixelheight)
        zep_bas_assert_failed(core, "zep_image", __LINE__);
    const bool log = d->loglevel >= 5;
    if (log)
        zep_bas_logg(core, "%sImage %d, objid %d (%ux%u) placed at pos=(%u, %u) (bitsperpixel %zu)\n", indent(d), id,
                     static_cast<int>(zep_imx_opath_getnum(octx, "objectid:images[%d]", id)), PW, PH, x, y,
                     d->bitsperpixel);
    const uint32_t q = node->type;
    const bool flipped = (node->flags & ZEP_IP_NODE_FLIPPED) != 0;
    const bool turned = q == 1 || q == 3;
    // The node stores its size as placed, so a quarter turn has to be undone to get the stream's
    // row length and row count. A node of 20x50 in quadrant 1 is read as 50 columns by 20 rows.
    const uint32_t w = turned ? PH : PW, h = turned ? PW : PH;  // the image's own size
    int bpc = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/bpc", id));
    bpc = zep_ip_jpx_normalize_decomp_bpc(octx, id, bpc);
    const int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", id));
    // An image without a colour space gets 0 components here, which the next check rejects.
    const int comps = cs >= 0 ? static_cast<int>(zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs)) : 0;
    if (bpc < 1 || bpc > 16 || comps < 1) zep_bas_assert_failed(core, "zep_image", __LINE__);
    if (comps > 32) zep_bas_raise(core, ZEP_E_BAD_NUMBER_COMPONENTS, comps, id);
    // The two checks above limit bpc * comps to 16 * 32 = 512, so neither the int product nor the
    // 64-bit row size can overflow.
    const uint64_t srcbits = static_cast<uint64_t>(w) * static_cast<uint64_t>(bpc * comps);
    const size_t expected = zep_ip_budget_bytes(core, id, {(srcbits + 7) / 8, h});
    // the inversion asks the object paths, which reuse the stream buffer
    const bool invert = zep_ip_image_inverted(core, octx, id) != 0;
    size_t len = 0;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(
        zep_ip_read_stream(d->doc, id, &len, expected, "", "images[%d]", id));
    if (!data) zep_bas_raise(core, ZEP_E_INSUFFICIENT_DATA_IMAGE, id);
    size_t bpp = static_cast<size_t>(bpc) * static_cast<size_t>(comps);
    bas_mem<unsigned char> expanded{core};
    // Indices cannot be copied into a bitmap of colour samples, so they are first turned into base
    // colours. From here data, len and bpp all describe the expanded buffer, which expanded owns
    // until the function ends; the row length below must therefore be computed after this step.
    if (node->flags & ZEP_IP_NODE_INDEXED) {
        size_t n = expected;
        expanded.reset(zep_ip_idx_to_bc(octx, core, data, &n, len, bpc, id, 1));
        data = expanded.get();
        len = n;
        if (d->bpc != 8) zep_bas_assert_failed(core, "zep_image", __LINE__);
        bpp = d->bitsperpixel;  // base samples at 8 bits
    } else if (len > expected) {
        // Surplus bytes are dropped. A short stream keeps its real length, and the copy loops stop
        // at it.
        len = expected;
    }
    // Pixels are moved without conversion, so a piece has to have the same pixel size as the
    // merged bitmap.
    if (bpp != d->bitsperpixel) zep_bas_assert_failed(core, "zep_image", __LINE__);
    if (log)
        zep_bas_logg(core, "%sTransferring bitmap for image %d (node %p) alpha %g beta flipped=%s\n", indent(d), id,
                     static_cast<const void *>(node), node->alpha90, flipped ? "true" : "false");
    const size_t srcbpl = (static_cast<size_t>(w) * bpp + 7) / 8;
    // y counts upward from the bottom edge while the buffer starts with the top row. In a bitmap
    // 100 high, a piece 30 high at y 20 gets top 50 and fills rows 50 to 79.
    const uint32_t top = d->pixelheight - y - PH;  // the area's first row from the top
    unsigned char *out = d->data;
    // At 8 or 16 bits per sample a pixel is a whole number of bytes, so this branch copies bytes
    // and needs no shifting.
    if (d->bpc >= 8) {
        if (d->bpc != 8 && d->bpc != 16) zep_bas_assert_failed(core, "zep_image", __LINE__);
        const size_t B = bpp / 8;
        if (q == 0) {
            for (uint32_t r = 0; r < h; ++r) {
                const size_t from = static_cast<size_t>(r) * srcbpl;
                if (from >= len) break;
                // whole pixels only: a missing one stays zero
                const size_t n = len - from < srcbpl ? (len - from) / B * B : srcbpl;
                const uint32_t row = flipped ? PH - 1 - r : r;
                unsigned char *to = out + (static_cast<size_t>(top) + row) * d->bytesperline + static_cast<size_t>(x) * B;
                // If a row breaks off, n covers just its complete pixels: 17 bytes left at 3 bytes
                // per pixel give 15, or five pixels.
                std::memcpy(to, data + from, n);
                // Inversion covers the n bytes just copied and no more, so pixels without data
                // stay zero instead of turning to 255.
                if (invert)
                    for (size_t k = 0; k < n; ++k) to[k] = static_cast<unsigned char>(~to[k]);
            }
        } else {
            for (uint32_t r = 0; r < h; ++r) {
                if (static_cast<size_t>(r) * srcbpl >= len) break;
                for (uint32_t c = 0; c < w; ++c) {
                    const size_t from = static_cast<size_t>(r) * srcbpl + static_cast<size_t>(c) * B;
                    // This leaves the inner loop alone; the next row then starts at or past len
                    // and ends the outer loop too.
                    if (from + B > len) break;
                    uint32_t col = 0, row = 0;
                    zep_ip_it_place(q, flipped, PW, PH, c, r, &col, &row);
                    unsigned char *to =
                        out + (static_cast<size_t>(top) + row) * d->bytesperline + (static_cast<size_t>(x) + col) * B;
                    for (size_t k = 0; k < B; ++k)
                        to[k] = invert ? static_cast<unsigned char>(~data[from + k]) : data[from + k];
                }
            }
        }
        return;
    }
    // Despite the similar names, srcbpl counts bytes per row, while dstbpl and srcbitpl count
    // bits.
    const size_t dstbpl = d->bytesperline * 8;
    const size_t srcbitpl = srcbpl * 8;
    if (q == 0) {
        // whole rows at once: the same bits as pixel by pixel
        for (uint32_t r = 0; r < h; ++r) {
            const size_t from = static_cast<size_t>(r) * srcbitpl;
            if (from / 8 >= len) break;
            // The padding at the end of a source row is left out. Copied along, it could be ORed,
            // inverted to ones, into the piece on the right.
            size_t nbits = static_cast<size_t>(w) * bpp;
            const size_t avail = (len - from / 8) * 8;
            // Cut to whole pixels: with 3 bits per pixel and 8 bits left, 6 bits are copied.
            if (nbits > avail) nbits = avail / bpp * bpp;
            const uint32_t row = flipped ? PH - 1 - r : r;
            const size_t dbit = (static_cast<size_t>(top) + row) * dstbpl + static_cast<size_t>(x) * bpp;
            or_bits(out, dbit, data, len, from, nbits, invert);
        }
        return;
    }
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            // missing data leaves the pixel at zero, inverted or not
            if ((static_cast<size_t>(r) * srcbitpl + (static_cast<size_t>(c) + 1) * bpp + 7) / 8 > len) break;
            uint32_t col = 0, row = 0;
            zep_ip_it_place(q, flipped, PW, PH, c, r, &col, &row);
            zep_ip_it_bitmap_bit_transfer(d, data, len, 0, dstbpl, srcbitpl, c, r, static_cast<size_t>(x) + col,
                                          static_cast<size_t>(top) + row, invert);
        }
}

}  // namespace zep_ip_merge_detail

using namespace zep_ip_merge_detail;

// Rows count from the top on both sides, and pw and ph are the size after turning. Quadrant 1 is a
// quarter turn counterclockwise: with pw 2 and ph 3, source pixel (0, 0) lands at column 0, row 2
// and (2, 0) at column 0, row 0. Flipping reverses the source rows before the turn. c and r must
// lie inside the source, or the unsigned subtractions wrap.
void zep_ip_it_place(uint32_t q, bool flipped, uint32_t pw, uint32_t ph, uint32_t c, uint32_t r, uint32_t *col,
                     uint32_t *row) {
    switch (q) {
    case 0: *col = c, *row = flipped ? ph - 1 - r : r; break;
    case 1: *col = flipped ? pw - 1 - r : r, *row = ph - 1 - c; break;
    case 2: *col = pw - 1 - c, *row = flipped ? r : ph - 1 - r; break;
    default: *col = flipped ? r : pw - 1 - r, *row = c; break;
    }
}

// Offsets are in bits from the start of each buffer. The source side has no bound check because
// or_bits supplies zeros past srclen; with invert those become ones, so the caller has to skip
// missing pixels itself, as place_leaf does.
void zep_ip_it_bitmap_bit_transfer(const zep_ip_merge_desc *d, const unsigned char *src, size_t srclen,
                                   size_t dstbitoffset, size_t dstbitsperline, size_t srcbitsperline, size_t srccol,
                                   size_t srcrow, size_t dstcol, size_t dstrow, int invert) {
    const size_t n = d->bitsperpixel;
    const size_t sbit = srcbitsperline * srcrow + srccol * n;
    const size_t dbit = dstbitoffset + dstbitsperline * dstrow + dstcol * n;
    // the destination bound: never past the bitmap
    if (dbit / 8 >= d->size || (dbit + n + 7) / 8 > d->size) zep_bas_assert_failed(d->core, "zep_image", __LINE__);
    or_bits(d->data, dbit, src, srclen, sbit, n, invert != 0);
}

// Walks the tree depth first, handing each child its own lower-left corner. Positions come from
// adding up the pixel sizes of the siblings; the x and y stored in the nodes are not used.
void zep_ip_it_bitmap_merge(zep_ip_merge_desc *d, const zep_ip_it_node *node, uint32_t x, uint32_t y) {
    bas_core *core = d->core;
    // Restores the depth on return, so siblings are logged at the same indentation and the limit
    // below measures nesting, not the number of nodes.
    struct depth_scope {
        zep_ip_merge_desc *d;
        explicit depth_scope(zep_ip_merge_desc *desc) : d(desc) { ++d->depth; }
        ~depth_scope() { --d->depth; }
        depth_scope(const depth_scope &) = delete;
        depth_scope &operator=(const depth_scope &) = delete;
    } scope{d};
    // trees deeper than the merge makes them are not walked
    if (d->depth > static_cast<int>(ZEP_IP_MERGE_DEPTH) + 1) zep_bas_assert_failed(core, "zep_image", __LINE__);
    const bool log = d->loglevel >= 5;
    if (node->type == ZEP_IP_NODE_HSTRIP) {
        if (log)
            zep_bas_logg(core, "%sHorizontal strip node %p at pos=(%u, %u), size=%ux%u\n", indent(d),
                         static_cast<const void *>(node), x, y, node->pixelwidth, node->pixelheight);
        // Children run left to right and share the bottom edge y.
        uint32_t cx = x;
        for (int i = 0; i < node->children.size; ++i) {
            const zep_ip_it_node *child = node->children.items[i];
            zep_ip_it_bitmap_merge(d, child, cx, y);
            cx = add32(core, cx, child->pixelwidth);
        }
    } else if (node->type == ZEP_IP_NODE_VSTRIP) {
        if (log)
            zep_bas_logg(core, "%sVertical strip node %p at pos=(%u, %u), size=%ux%u\n", indent(d),
                         static_cast<const void *>(node), x, y, node->pixelwidth, node->pixelheight);
        uint32_t cy = y;
        // Children are stored top to bottom but y grows upward, so the walk starts with the last.
        // Heights 10, 20 and 30 in list order are placed at y 50, 30 and 0 above the strip's own
        // corner.
        for (int i = node->children.size - 1; i >= 0; --i) {
            const zep_ip_it_node *child = node->children.items[i];
            zep_ip_it_bitmap_merge(d, child, x, cy);
            cy = add32(core, cy, child->pixelheight);
        }
    } else if (node->type > 3) {
        zep_bas_assert_failed(core, "zep_image", __LINE__);
    } else {
        place_leaf(d, node, x, y);
    }
}

// Checks the registration record, sizes and zeroes the bitmap, then lets the tree walk fill it.
unsigned char *zep_ip_cmb_img(imx_opath *octx, bas_core *core, int imageid, const opath_ip_img *reg, size_t *size,
                              zep_ip_doc *doc) {
    *size = 0;
    const auto *tree = static_cast<const zep_ip_it_node *>(reg->tree);
    const int level = zep_bas_logg_getlevel(core, bas_lc_image);
    if (!tree || reg->width < 1 || reg->height < 1) zep_bas_assert_failed(core, "zep_image", __LINE__);
    if (level >= 6)
        zep_bas_logg(core, "\tCreating artificial image %d (%ux%u) from %u subimages:\n", imageid,
                     static_cast<unsigned>(reg->width), static_cast<unsigned>(reg->height),
                     static_cast<unsigned>(zep_ip_it_count_images(tree)));
    if (reg->bpc < 1 || reg->bpc > 16 || reg->components < 1) zep_bas_assert_failed(core, "zep_image", __LINE__);
    // the count comes from a DeviceN array of the file
    if (reg->components > 32) zep_bas_raise(core, ZEP_E_BAD_NUMBER_COMPONENTS, reg->components, imageid);
    zep_ip_merge_desc d{};
    d.core = core;
    d.octx = octx;
    d.bpc = static_cast<uint32_t>(reg->bpc);
    d.bitsperpixel = static_cast<size_t>(reg->bpc) * static_cast<size_t>(reg->components);
    d.pixelwidth = static_cast<uint32_t>(reg->width);
    d.pixelheight = static_cast<uint32_t>(reg->height);
    // Rows are padded to whole bytes: 10 pixels of 3 bits take 30 bits and so 4 bytes.
    d.bytesperline = (static_cast<uint64_t>(d.pixelwidth) * d.bitsperpixel + 7) / 8;
    d.size = zep_ip_budget_bytes(core, imageid, {d.bytesperline, d.pixelheight});
    d.doc = doc;
    d.loglevel = level;
    // the tree's own size must be the registered one
    if (tree->pixelwidth != d.pixelwidth || tree->pixelheight != d.pixelheight)
        zep_bas_assert_failed(core, "zep_image", __LINE__);
    // The zero fill is required: or_bits merges into existing bits, and pixels with missing data
    // are simply left untouched.
    bas_mem<unsigned char> buf{core, static_cast<unsigned char *>(zep_bas_calloc_impl(core, d.size, "zep_ip_cmb_img"))};
    d.data = buf.get();
    // On a caught error buf still owns the bitmap, and *size keeps the 0 set at the start.
    if (zep_bas_try(core, [&] { zep_ip_it_bitmap_merge(&d, tree, 0, 0); })) return nullptr;
    *size = d.size;
    // Ownership passes to the caller here, after the size has been set.
    return buf.release();
}
