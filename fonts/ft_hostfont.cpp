// Host fonts: the sfnt image (offset table, directory, checksums, tables in
// the provider's order) built from a provider's tables.
#include "fonts/fnt_hostfont.h"

#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_truetype.h"

namespace {

// Slack added when the image grows, and the least size of its first block.
constexpr size_t GROWTH = 0x7FFF;
// A single table needs a 28-byte directory, so with 16 bytes of data the image has 44 and is
// refused, with 17 it passes.
constexpr size_t MIN_IMAGE = 45;

// The image under construction, freed unless handed to the record.
struct image_buf {
    bas_core *core;
    unsigned char *p = nullptr;
    size_t size = 0;
    ~image_buf() {
        if (p) zep_bas_free(core, p);
    }
    // Grows by at least GROWTH: from 0x7FFF bytes, a need of 0x8000 gives 0xFFFE and a need of
    // 100000 gives just that. The block may move, so pointers into p must be taken again
    // afterwards, and the added bytes are not cleared.
    void reserve(size_t need) {
        if (need <= size) return;
        size_t n = zep_bas_size_add(core, size, GROWTH, "zep_fnt_get_hostfont");
        if (n < need) n = need;
        p = static_cast<unsigned char *>(zep_bas_realloc_impl(core, p, n, "zep_fnt_get_hostfont"));
        size = n;
    }
};

// Numbers in an sfnt are big-endian, whatever the byte order of the host.
void put16(unsigned char *d, unsigned v) {
    d[0] = static_cast<unsigned char>(v >> 8);
    d[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char *d, uint32_t v) {
    d[0] = static_cast<unsigned char>(v >> 24);
    d[1] = static_cast<unsigned char>(v >> 16);
    d[2] = static_cast<unsigned char>(v >> 8);
    d[3] = static_cast<unsigned char>(v);
}

// The sfnt table checksum: big-endian 32-bit words added modulo 2^32, a short last word filled up
// with zeros. The bytes 00 01 00 00 80 give 0x00010000 + 0x80000000 = 0x80010000. With n = 0
// nothing is read, so d may then be null.
uint32_t checksum(const unsigned char *d, size_t n) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum += (uint32_t(d[i]) << 24) | (uint32_t(d[i + 1]) << 16) | (uint32_t(d[i + 2]) << 8) | d[i + 3];
    uint32_t last = 0;
    for (int k = 0; i < n; ++i, ++k) last |= uint32_t(d[i]) << (24 - 8 * k);
    return sum + last;
}

// Serves the log: 0x676C7966 becomes glyf, and bytes outside printable ASCII become question
// marks.
void tag_text(uint32_t tag, char out[5]) {
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((tag >> (24 - 8 * i)) & 0xFF);
        out[i] = c >= 32 && c < 127 ? c : '?';
    }
    out[4] = 0;
}

// The quiet argument picks only the result, 0 or -1; the error message is set either way.
int not_found(bas_core *core, const char *name, int quiet) {
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tCoreText: Host font \"%s\" not found\n", name);
    zep_bas_set_errmsg(core, FNT_E_HOST_FONT_NOT_FOUND, nullptr, nullptr, nullptr, nullptr);
    return quiet ? 0 : -1;
}

}  // namespace

// Opens the font at the provider, checks that it is the one asked for, builds the image in img and
// hands it to f as the last step. A result of 1 means that f holds the new image; 0 or -1 means
// that it does not. A bitmap or unrecognized format raises an error instead.
int zep_fnt_get_hostfont(fnt_font *f, const fnt_hostfont_provider *pv, const char *name, int quiet) {
    bas_core *core = f->core;
    if (!name || name[0] == '.') {
        zep_bas_set_errmsg(core, FNT_E_HOST_FONT_NOT_FOUND, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    zep_bas_logg_cond(core, 3, bas_lc_font, "--> Start fnt_get_mac_hostfont ...\n");
    zep_bas_logg_cond(core, 1, bas_lc_font, "\t ALL: Searching for host font \"%s\" ...\n", name);
    if (!pv || !pv->open) {
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tATS: Host font \"%s\" not found\n", name);
        zep_bas_set_errmsg(core, FNT_E_HOST_FONT_NOT_FOUND, nullptr, nullptr, nullptr, nullptr);
        return quiet ? 0 : -1;
    }
    char full[256] = {0}, ps[256] = {0};
    void *const font = pv->open(pv->opaque, name, full, ps);
    // the provider's font is closed on every way out
    bas_scope_exit close{[pv, font] {
        if (font && pv->close) pv->close(pv->opaque, font);
    }};
    // The provider may have filled all 256 bytes, so the last one is made a terminator before the
    // texts are compared.
    full[255] = ps[255] = 0;
    if (!font) return not_found(core, name, quiet);
    // A provider may answer with a substitute font, so the name must match one of the two returned
    // names exactly, case included.
    if (std::strcmp(full, name) != 0 && std::strcmp(ps, name) != 0) {
        zep_bas_logg_cond(core, 1, bas_lc_font, "\tCoreText: Host font \"%s\" not found, replaced by system font %s\n",
                          name, full[0] ? full : ps[0] ? ps : "unrecognized");
        return not_found(core, name, quiet);
    }
    const int format = pv->format ? pv->format(pv->opaque, font) : 0;
    if (format < FNT_HF_OPENTYPE_PS || format > FNT_HF_TRUETYPE) {
        zep_bas_logg_cond(core, 3, bas_lc_font, "--> Unsupported font format ...\n--> Stop fnt_get_mac_hostfont ...\n");
        if (format == FNT_HF_TYPE1) {
            zep_bas_warn(core, FNT_E_FONT_FORMAT_UNSUPPORTED, "Type 1");
            return 0;
        }
        zep_bas_raise(core, FNT_E_FONT_FORMAT_UNSUPPORTED, format == FNT_HF_BITMAP ? "Bitmap" : "(unrecognized)");
    }
    uint32_t tags[FNT_HF_MAX_TABLES];
    int count = pv->tables ? pv->tables(pv->opaque, font, tags, FNT_HF_MAX_TABLES) : 0;
    if (count > FNT_HF_MAX_TABLES) count = FNT_HF_MAX_TABLES;
    // Past this line count is at least 1 and fits tags, as the directory arithmetic below expects.
    if (count <= 0) return 0;
    zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tCoreText: Analyze available tables (%d)\n", count);
    f->fonttype = fnt_TrueType;
    if (format == FNT_HF_OPENTYPE_PS) f->format_name = "OTF";

    image_buf img{core};
    // The offset table takes 12 bytes and each directory entry 16, so with 9 tables the data
    // starts at 156.
    const size_t dir_end = 12 + 16 * size_t(count);
    img.reserve(dir_end > GROWTH ? dir_end : GROWTH);
    std::memset(img.p, 0, dir_end);
    // The sfnt version: OTTO for PostScript outlines, 1.0 for TrueType ones.
    put32(img.p, format == FNT_HF_OPENTYPE_PS ? 0x4F54544Fu : 0x00010000u);
    // The largest power of two not above count yields the binary search fields. For 10 tables pow2
    // is 8 and log2 is 3, so searchRange is 128, entrySelector 3 and rangeShift 160 - 128 = 32.
    unsigned pow2 = 1, log2 = 0;
    while (pow2 * 2 <= unsigned(count)) pow2 *= 2, ++log2;
    const unsigned search = 16 * pow2;
    put16(img.p + 4, unsigned(count));
    put16(img.p + 6, search);
    put16(img.p + 8, log2);
    put16(img.p + 10, 16 * unsigned(count) - search);
    zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tCoreText: searchRange=%d, entrySelector=%d, rangeShift=%d\n",
                      int(search), int(log2), int(16 * unsigned(count) - search));
    size_t end = dir_end;
    for (int i = 0; i < count; ++i) {
        char tag[5];
        tag_text(tags[i], tag);
        zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tCoreText: Table tag %s\n ", tag);
        const unsigned char *data = nullptr;
        size_t len = 0;
        // One table that cannot be fetched ends the whole build. An empty table may come with null
        // data and gets an entry of length 0.
        if (!pv->table || !pv->table(pv->opaque, font, tags[i], &data, &len) || (!data && len)) {
            zep_bas_logg_cond(core, 1, bas_lc_font, "\t\tCoreText: Table tag %s not found\n ", tag);
            zep_bas_set_errmsg(core, FNT_E_LOAD_HOST_FONT, "", "", nullptr, nullptr);
            return 0;
        }
        // offsets and lengths are 32-bit in the directory
        if (len > 0xFFFFFFFFu || end > 0xFFFFFFFFu - len) zep_bas_fail_size(core, "zep_fnt_get_hostfont", nullptr);
        const uint32_t sum = checksum(data, len);
        img.reserve(end + len);
        // Computed after reserve, which may have moved the block.
        unsigned char *e = img.p + 12 + 16 * size_t(i);
        put32(e, tags[i]);
        put32(e + 4, sum);
        put32(e + 8, static_cast<uint32_t>(end));
        put32(e + 12, static_cast<uint32_t>(len));
        if (len) std::memcpy(img.p + end, data, len);
        zep_bas_logg_cond(core, 5, bas_lc_font,
                          "\t\tCoreText: forming table (%s) (checksum=0x%05X, offset=0x%05X, length=%d)\n", tag, sum,
                          unsigned(end), int(len));
        end += len;
    }
    // Cuts off the growth slack, so the record receives a block of exactly image_length bytes.
    img.p = static_cast<unsigned char *>(zep_bas_realloc_impl(core, img.p, end, "zep_fnt_get_hostfont"));
    img.size = end;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tCoreText: %s host font \"%s\" loaded\n", "", name);
    zep_bas_logg_cond(core, 3, bas_lc_font, "--> Stop fnt_get_mac_hostfont ...\n");
    if (end < MIN_IMAGE) return quiet ? 0 : -1;
    unsigned char header[56];
    std::memcpy(header, img.p, sizeof header < end ? sizeof header : end);
    int members = 0;
    // The image has no file behind it, so the test gets a null file and works from the header
    // copy.
    const int kind = zep_fnt_test_tt_font(core, nullptr, header, &members, quiet);
    if (kind <= 0) return kind;
    // The earlier image of f is given up only now that the new one has passed; a failure above
    // leaves it in place.
    zep_fnt_cleanup_fontimg(f);
    f->image = img.p;
    f->image_length = end;
    // Ownership passes here: the flag marks the image as the record's own, and clearing img.p
    // keeps the destructor from freeing it as well.
    f->arrflags |= FNT_A_OWN_FONTIMG;
    img.p = nullptr;
    f->host_font = 1;
    f->format_name = kind == fnt_file_opentype ? "OTF" : "TTF";
    return 1;
}
