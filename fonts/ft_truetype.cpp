// The sfnt reader: life cycle, bounded big-endian readers, image writers,
// table lookup, the offset table and directory, file classification and
// collection members.
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_cff.h"
#include "fonts/fnt_truetype.h"

namespace {

// The upper limit on the table count that zep_fnt_test_tt_font accepts. It also bounds the
// directory that read_offset_tab allocates from that count.
constexpr int TT_MAX_TABLES = 64;

// Both pointers are null when there is no image, which gives size 0, so a read of one byte or more
// then ends in the corrupt-font error.
uint64_t image_size(const tt_fontfile *tt) { return static_cast<uint64_t>(tt->end - tt->start); }

// Bytes [pos, pos + n) of the image, or the corrupt-font error.
const unsigned char *take(tt_fontfile *tt, uint64_t n) {
    uint64_t size = image_size(tt);
    // Comparing n with the space left avoids the sum pos + n, which could wrap for a huge n. With
    // size 100 and pos 98, a request for 4 bytes fails because 4 > 2. The first test keeps the
    // subtraction from going below zero, since some code sets pos directly.
    if (tt->pos > size || n > size - tt->pos) zep_tt_error(tt);
    const unsigned char *p = tt->start + tt->pos;
    tt->pos += n;
    return p;
}

// Relies on zep_bas_raise not returning; the second raise is reached just when there is no file
// name to report.
[[noreturn]] void raise_corrupt(bas_core *core, const char *filename) {
    if (filename) zep_bas_raise(core, FNT_E_CORRUPT_TRUETYPE_FONT_FILE, filename);
    zep_bas_raise(core, FNT_E_CORRUPT_TRUETYPE_FONT);
}

void free_ptr(bas_core *core, void *p) {
    if (p) zep_bas_free(core, p);
}

// Nulls the pointer after freeing it, which lets free_tables run repeatedly on one reader. The
// casts let it accept pointers to const data too.
template <class T>
void free_field(bas_core *core, T *&p) {
    free_ptr(core, const_cast<void *>(static_cast<const void *>(p)));
    p = nullptr;
}

// Frees what was parsed from one font and leaves the reader itself usable: source, position, names
// to search for and flags stay. Nested arrays go before the record that holds them, and a partly
// filled reader is fine because unset pointers are null.
void free_tables(tt_fontfile *tt) noexcept {
    bas_core *core = tt->core;
    if (tt->cmap) {
        tt_cleanup_cmap4(tt);
        if (tt->cmap->f6) free_field(core, tt->cmap->f6->glyphs);
        free_field(core, tt->cmap->f6);
        if (tt->cmap->f12) free_field(core, tt->cmap->f12->groups);
        free_field(core, tt->cmap->f12);
        free_field(core, tt->cmap);
    }
    free_field(core, tt->head);
    free_field(core, tt->hhea);
    if (tt->hmtx) {
        free_field(core, tt->hmtx->metrics);
        free_field(core, tt->hmtx->lsbs);
        free_field(core, tt->hmtx);
    }
    if (tt->loca) free_field(core, tt->loca->offsets);
    free_field(core, tt->loca);
    free_field(core, tt->maxp);
    if (tt->name) free_field(core, tt->name->records);
    free_field(core, tt->name);
    if (tt->post) {
        free_field(core, tt->post->name_at);
        free_field(core, tt->post);
    }
    free_field(core, tt->vhea);
    if (tt->vmtx) free_field(core, tt->vmtx->entries);
    free_field(core, tt->vmtx);
    free_field(core, tt->os2);
    free_field(core, tt->pclt);
    free_field(core, tt->sing);
    free_field(core, tt->vorg);
    zep_tt_free_tab_CFF(tt);
    free_field(core, tt->dir);
    free_field(core, tt->rebuilt_image);
    free_field(core, tt->family_name);
    free_field(core, tt->subfamily_name);
    free_field(core, tt->full_name);
    free_field(core, tt->ps_name);
    tt->num_tables = 0;
}

// Zeroing comes first because free_tables takes a null pointer to mean that there is nothing to
// free. With units_per_em at 1000, zep_tt_tt2pdf returns its value unchanged until another figure
// is set.
void set_defaults(tt_fontfile *tt, bas_core *core, fnt_font *font) {
    std::memset(static_cast<void *>(tt), 0, sizeof *tt);
    tt->core = core;
    tt->font = font;
    tt->start = font->image;
    tt->end = font->image ? font->image + font->image_length : nullptr;
    tt->uvoffset = 0xF000;
    tt->encoding = bas_enc_invalid;
    tt->units_per_em = 1000;
}

using core_block = bas_owner<void, free_ptr>;

// Compares four raw bytes with memcmp because the TrueType magic contains zero bytes, where a
// string comparison would stop.
bool magic_is(const unsigned char *h, const char *m) { return std::memcmp(h, m, 4) == 0; }

int read_offset_tab(tt_fontfile *tt, int member);
int read_ttc_member(fnt_font *font, bas_file *file, const char *filename, const char *facename, int index);

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle and errors

tt_fontfile *zep_fnt_new_tt(bas_core *core, fnt_font *font) {
    zep_fnt_register_errtab(core);
    auto *tt = static_cast<tt_fontfile *>(zep_bas_malloc_impl(core, sizeof(tt_fontfile), "zep_fnt_new_tt"));
    set_defaults(tt, core, font);
    return tt;
}

// With keep set, only the tables go, and the record and its search_name survive. The name search
// in fnt_check_and_read_ttc depends on this to reuse one reader for member after member;
// zep_fnt_drop_tt clears keep to end such a reader for good.
void zep_fnt_delete_tt(tt_fontfile *tt) noexcept {
    if (!tt) return;
    free_tables(tt);
    if (tt->keep) return;
    free_field(tt->core, tt->search_name);
    zep_bas_free(tt->core, tt);
}

void zep_fnt_drop_tt(tt_fontfile *tt) noexcept {
    if (!tt) return;
    tt->keep = 0;
    zep_fnt_delete_tt(tt);
}

// Points the reader at the contents of the file or, with a null file, at the font's own image, and
// rewinds it. Tables parsed earlier are not freed here. If zep_bas_freadall returns null, the
// image is empty.
void zep_tt_set_source(tt_fontfile *tt, bas_file *file) {
    tt->file = file;
    tt->pos = 0;
    if (file) {
        size_t n = 0;
        const unsigned char *p = zep_bas_freadall(file, &n);
        tt->start = p;
        tt->end = p ? p + n : nullptr;
        tt->inmemory = 0;
    } else {
        tt->start = tt->font->image;
        tt->end = tt->start ? tt->start + tt->font->image_length : nullptr;
        tt->inmemory = 1;
    }
}

void zep_tt_error(tt_fontfile *tt) { raise_corrupt(tt->core, tt->filename); }

void zep_tt_assert(tt_fontfile *tt) {
    if (tt->filename) zep_bas_raise(tt->core, FNT_E_TRUETYPE_PARSER_ERROR_FONT, tt->filename);
    zep_bas_raise(tt->core, FNT_E_TRUETYPE_PARSER_ERROR);
}

// ---------------------------------------------------------------------------
// Positioning and reading

void zep_tt_seek(tt_fontfile *tt, uint64_t offset) {
    // An offset equal to the image size is accepted, so the position may stand at the very end;
    // the next read of a byte then raises the error.
    if (offset > image_size(tt)) zep_tt_error(tt);
    tt->pos = offset;
}

void zep_tt_read(tt_fontfile *tt, void *buffer, size_t n) {
    const unsigned char *p = take(tt, n);
    // The guard matters for empty reads, where the image pointer may be null and memcpy must not
    // be given it.
    if (n) std::memcpy(buffer, p, n);
}

uint64_t zep_tt_tell(const tt_fontfile *tt) { return tt->pos; }

uint16_t zep_tt_get_ushort(tt_fontfile *tt) { return zep_bas_get_be_ushort(take(tt, 2)); }
int16_t zep_tt_get_short(tt_fontfile *tt) { return zep_bas_get_be_short(take(tt, 2)); }
uint32_t zep_tt_get_ulong3(tt_fontfile *tt) { return zep_bas_get_be_ulong3(take(tt, 3)); }
uint32_t zep_tt_get_ulong(tt_fontfile *tt) { return zep_bas_get_be_ulong(take(tt, 4)); }
int32_t zep_tt_get_long(tt_fontfile *tt) { return zep_bas_get_be_long(take(tt, 4)); }

// F2Dot14 is a signed 16-bit value with 14 fraction bits.
double zep_tt_get_f2dot14(tt_fontfile *tt) { return zep_tt_get_short(tt) / 16384.0; }

// Reads an unsigned big-endian number of 1 to 4 bytes. Another size returns 0 and leaves the
// position where it was.
uint32_t zep_tt_get_offset(tt_fontfile *tt, int size) {
    switch (size) {
    case 1: return *take(tt, 1);
    case 2: return zep_tt_get_ushort(tt);
    case 3: return zep_tt_get_ulong3(tt);
    case 4: return zep_tt_get_ulong(tt);
    default: return 0;
    }
}

// The image writers store at *pos and advance it by the bytes written. They know nothing of the
// buffer's capacity, so the caller must have sized it beforehand.
void zep_tt_set_img_byte(int value, unsigned char *buf, size_t *pos) {
    buf[(*pos)++] = static_cast<unsigned char>(value);
}
void zep_tt_set_img_ushort(int value, unsigned char *buf, size_t *pos) {
    buf[*pos] = static_cast<unsigned char>(value >> 8);
    buf[*pos + 1] = static_cast<unsigned char>(value);
    *pos += 2;
}
// Stores the low 24 bits; the top byte of value is dropped.
void zep_tt_set_img_ulong3(uint32_t value, unsigned char *buf, size_t *pos) {
    buf[*pos] = static_cast<unsigned char>(value >> 16);
    buf[*pos + 1] = static_cast<unsigned char>(value >> 8);
    buf[*pos + 2] = static_cast<unsigned char>(value);
    *pos += 3;
}
void zep_tt_set_img_ulong(uint32_t value, unsigned char *buf, size_t *pos) {
    buf[*pos] = static_cast<unsigned char>(value >> 24);
    buf[*pos + 1] = static_cast<unsigned char>(value >> 16);
    buf[*pos + 2] = static_cast<unsigned char>(value >> 8);
    buf[*pos + 3] = static_cast<unsigned char>(value);
    *pos += 4;
}
// The terminating zero of the text is not written.
void zep_tt_set_img_string(const char *text, unsigned char *buf, size_t *pos) {
    zep_tt_set_img_data(text, std::strlen(text), buf, pos);
}
void zep_tt_set_img_data(const void *data, size_t n, unsigned char *buf, size_t *pos) {
    if (n) std::memcpy(buf + *pos, data, n);
    *pos += n;
}

// ---------------------------------------------------------------------------
// Tables

int zep_tt_tag2idx(const tt_fontfile *tt, const char *tag) {
    // The first entry wins if a tag occurs twice. Tags are compared in full, including trailing
    // spaces, so the CFF table must be asked for as "CFF ". Without a directory num_tables is 0
    // and dir is not touched.
    for (int i = 0; i < tt->num_tables; ++i)
        if (zep_bas_strcmp(tt->dir[i].tag, tag) == 0) return i;
    return -1;
}

// Returns 0 both for an absent table and for an empty one.
uint32_t zep_tt_get_tab_length(const tt_fontfile *tt, const char *tag) {
    int i = zep_tt_tag2idx(tt, tag);
    return i < 0 ? 0 : tt->dir[i].length;
}

// The size argument selects the result. TT_TAB_CURSOR gives a pointer into the image, which must
// not be freed and lasts only as long as the image. TT_TAB_COPY gives an allocated copy and moves
// the position past the table. Another size gives a zeroed record of that many bytes, with the
// position at the table's start ready for parsing. An absent or empty table gives null and leaves
// the position alone.
void *zep_tt_get_tab(tt_fontfile *tt, const char *tag, unsigned size, uint32_t *offset) {
    int i = zep_tt_tag2idx(tt, tag);
    zep_bas_logg_cond(tt->core, 2, bas_lc_font, "\t\ttable '%s'%s", tag,
                      i < 0 ? " - not available!\n" : tt->dir[i].length == 0 ? " - empty!\n" : "\n");
    if (i < 0 || tt->dir[i].length == 0) return nullptr;
    const tt_dirent &e = tt->dir[i];
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
    // bits and pass. The check is needed here as well because read_offset_tab skips directory
    // entries whose offset is 0.
    if (static_cast<uint64_t>(e.offset) + e.length > image_size(tt)) zep_tt_error(tt);
    tt->pos = e.offset;
    if (offset) *offset = e.offset;
    if (size == TT_TAB_CURSOR) return const_cast<unsigned char *>(tt->start + e.offset);
    if (size == TT_TAB_COPY) {
        auto *copy = static_cast<unsigned char *>(zep_bas_malloc_impl(tt->core, e.length, "zep_tt_get_tab"));
        std::memcpy(copy, tt->start + e.offset, e.length);
        tt->pos += e.length;
        return copy;
    }
    return zep_bas_calloc_impl(tt->core, size, "zep_tt_get_tab");
}

void *zep_tt_read_tab(tt_fontfile *tt, const char *tag, int copy) {
    return zep_tt_get_tab(tt, tag, copy ? TT_TAB_COPY : TT_TAB_CURSOR, nullptr);
}

int zep_tt_tt2pdf(int value, int units_per_em) {
    if (units_per_em == 0) return 0;
    // integer arithmetic, exact: value * 1000 / unitsPerEm rounded half
    // away from zero (called once per glyph)
    int64_t num = static_cast<int64_t>(value) * 1000, den = units_per_em;
    // A positive denominator lets the sign of num alone decide the direction of rounding.
    if (den < 0) num = -num, den = -den;
    // Adding half the divisor, with everything doubled to stay in integers, rounds halves outward.
    // For value 3 and 2000 units per em this is (6000 + 2000) / 4000 = 2; for -3 it is -8000 /
    // 4000 = -2.
    const int64_t q = (2 * num + (num < 0 ? -den : den)) / (2 * den);
    // Clamps to the int range, which a large value with very few units per em can exceed.
    return q > 2147483647 ? 2147483647 : q < -2147483647 - 1 ? -2147483647 - 1 : static_cast<int>(q);
}

// ---------------------------------------------------------------------------
// Classification

int zep_fnt_test_tt_font(bas_core *core, bas_file *file, unsigned char *header, int *count,
                         int quiet) {
    static const struct {
        const char *magic;
        int kind;
        const char *desc;
    } font_types[] = {{"\x00\x01\x00\x00", fnt_file_truetype, "TrueType"},
                      {"OTTO", fnt_file_opentype, "OpenType"},
                      {"wOFF", fnt_file_woff, "WOFF"},
                      {"wOF2", fnt_file_woff2, "WOFF2"},
                      {"true", fnt_file_truetype, "Apple TrueType"},
                      {"ttcf", fnt_file_ttc, "TrueType Collection"}};
    // An unrecognised header gives 0 to a quiet caller and -1 to others. A bad table count gives 0
    // in both cases, with the error message already set.
    const int unknown = quiet ? 0 : -1;
    int row = -1;
    for (int i = 0; i < 6; ++i)
        if (magic_is(header, font_types[i].magic)) row = i;
    if (row < 0) return unknown;
    int kind = font_types[row].kind;
    int ntables = 0;
    if (kind == fnt_file_ttc) {
        uint32_t version = zep_bas_get_be_ulong(header + 4);
        if (version != 0x00010000 && version != 0x00020000) return unknown;
        uint32_t n = zep_bas_get_be_ulong(header + 8);
        // Clamped so that a count above the int range does not turn negative for the caller.
        if (count) *count = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
        zep_bas_logg_cond(core, 1, bas_lc_font, "\t%s font with %d single fonts detected\n",
                          font_types[row].desc, static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
        return kind;
    }
    if (kind == fnt_file_woff || kind == fnt_file_woff2) {
        // read_offset_tab passes no file, so a WOFF image ends here with 0 and is rejected there.
        if (!file) {
            zep_bas_set_errmsg(core, FNT_E_BAD_NUMBER_TABLES, "0", nullptr, nullptr, nullptr);
            return 0;
        }
        // Continues from the file's current position, so the caller must have read the first 12
        // bytes already. The header buffer needs 44 bytes for this, and the WOFF table count is at
        // byte 12.
        if (zep_bas_fread(header + 12, 1, 32, file) != 32) return unknown;
        ntables = zep_bas_get_be_ushort(header + 12);
    } else {
        // In a plain sfnt the table count follows directly after the four magic bytes.
        ntables = zep_bas_get_be_ushort(header + 4);
    }
    if (ntables < 1 || ntables > TT_MAX_TABLES) {
        char num[16];
        zep_bas_snprintf(core, num, sizeof num, "%d", ntables);
        zep_bas_set_errmsg(core, FNT_E_BAD_NUMBER_TABLES, num, nullptr, nullptr, nullptr);
        return 0;
    }
    if (!count || kind == fnt_file_woff)
        zep_bas_logg_cond(core, 1, bas_lc_font, "\t%s font with %d tables detected\n",
                          font_types[row].desc, ntables);
    return kind;
}

namespace {

// member: the offset table of a collection member, which may not be a
// collection itself.
int read_offset_tab(tt_fontfile *tt, int member) {
    bas_core *core = tt->core;
    // Sized for the 44 bytes that the classifier may fill for a WOFF file, although only the first
    // 12 are read here.
    unsigned char header[44] = {};
    // The start of this offset table: 0 for a single font, the member's offset inside a
    // collection. Directory entries themselves hold offsets from the start of the image, not from
    // here.
    const uint64_t at = tt->pos;
    zep_tt_read(tt, header, 12);
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_font))
        zep_bas_logg_hexdump(core, "offset content", "\t", header, 12);
    int count = 0;
    int kind = zep_fnt_test_tt_font(core, nullptr, header, &count, 1);
    if (kind == fnt_file_ttc && !member) {
        // the member offsets must lie in the image
        uint64_t size = image_size(tt);
        // The 12 bytes just read guarantee that size - 12 does not go negative. Each member needs
        // a 4-byte offset, so an image of 100 bytes can hold at most 22.
        if (at != 0 || count < 1 || static_cast<uint64_t>(count) > (size - 12) / 4) zep_tt_error(tt);
        int r = fnt_check_and_read_ttc(core, tt->inmemory ? nullptr : tt->file, tt->filename,
                                       tt->facename, tt->font, count);
        // On failure the error message has been set by the call.
        if (r != 1) return r;
        // the member's own image, as for files
        tt->file = nullptr;
        tt->inmemory = 1;
        // The call has replaced font->image and may have freed the collection that start pointed
        // to, so both ends must be renewed before the next read.
        tt->start = tt->font->image;
        tt->end = tt->start + tt->font->image_length;
        tt->pos = 0;
        free_field(core, tt->dir);
        tt->num_tables = 0;
        // Passing member as 1 ends the recursion here: if this image were again marked as a
        // collection, it would be refused as not being a TrueType font.
        return read_offset_tab(tt, 1);
    }
    if (kind != fnt_file_truetype && kind != fnt_file_opentype) {
        zep_bas_set_errmsg(core, FNT_E_FONT_FILE_TRUETYPE, tt->filename ? tt->filename : "", nullptr,
                           nullptr, nullptr);
        return 0;
    }
    tt->font->format_name = kind == fnt_file_opentype ? "OTF" : "TTF";
    int n = zep_bas_get_be_ushort(header + 4);
    free_field(core, tt->dir);
    // The count stays 0 until the new array exists. If the allocation raises an error, the reader
    // still has a null dir and no tables, which later cleanup and lookups can handle.
    tt->num_tables = 0;
    tt->dir_offset = static_cast<uint32_t>(at);
    tt->dir = static_cast<tt_dirent *>(
        zep_bas_calloc_impl(core, sizeof(tt_dirent) * static_cast<size_t>(n), "zep_fnt_read_offset_tab"));
    tt->num_tables = n;
    zep_tt_seek(tt, at + 12);
    for (int i = 0; i < n; ++i) {
        tt_dirent &e = tt->dir[i];
        zep_tt_read(tt, e.tag, 4);
        // The terminator is what allows zep_tt_tag2idx to compare the tag as a string.
        e.tag[4] = 0;
        e.checksum = zep_tt_get_ulong(tt);
        e.offset = zep_tt_get_ulong(tt);
        e.length = zep_tt_get_ulong(tt);
        zep_bas_logg_cond(core, 3, bas_lc_font, "\t\t%2d. table '%s' offset=%u length=%u\n", i + 1, e.tag,
                          e.offset, e.length);
    }
    zep_bas_logg_cond(core, 3, bas_lc_font, "\t\ttable check:");
    const uint64_t size = image_size(tt);
    for (int i = 0; i < n; ++i) {
        const tt_dirent &e = tt->dir[i];
        // Entries with offset 0 are left out of this check; zep_tt_get_tab tests the range again
        // when such a table is fetched.
        if (e.offset == 0) continue;
        zep_bas_logg_cond(core, 3, bas_lc_font, " %s", e.tag);
        if (static_cast<uint64_t>(e.offset) + e.length > size) zep_tt_error(tt);
    }
    zep_bas_logg_cond(core, 3, bas_lc_font, "\n");
    // A bhed table marks a font that has bitmaps only, which is refused with its own message.
    if (zep_tt_tag2idx(tt, "bhed") >= 0) {
        zep_bas_set_errmsg(core, FNT_E_TRUETYPE_BITMAP_FONT_SUPPORTED, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    return 1;
}

}  // namespace

// Reads from the current position, which is 0 after zep_fnt_new_tt or zep_tt_set_source. Returns 1
// on success and 0 with an error message set; a damaged file raises an error instead. For a
// collection, the font's image is replaced by the chosen member.
int zep_fnt_read_offset_tab(tt_fontfile *tt) { return read_offset_tab(tt, 0); }

void tt_seek_ttc_font(tt_fontfile *tt, int index) {
    if (index < 0) zep_tt_error(tt);
    // The array of member offsets begins after the 12-byte collection header, so the entry for
    // index 2 is at byte 20. The seek to the offset found there is checked against the image as
    // well.
    zep_tt_seek(tt, 12 + 4 * static_cast<uint64_t>(index));
    uint32_t offset = zep_tt_get_ulong(tt);
    zep_tt_seek(tt, offset);
    tt->dir_offset = offset;
}

int fnt_check_and_read_ttc(bas_core *core, bas_file *file, const char *filename,
                           const char *facename, fnt_font *font, int count) {
    const char *face = facename ? facename : filename;
    int index = -1;
    // Only the last colon counts, and the text after it must be a number: "x.ttc:2" selects member
    // 2 and "x.ttc:" member 0. Other text leaves index at -1, which ends in the not-in-collection
    // error. Without a colon the whole string is searched for as a font name.
    const char *colon = face ? std::strrchr(face, ':') : nullptr;
    if (colon) {
        const char *text = colon + 1;
        int32_t v = 0;
        if (!*text)
            index = 0;
        else if (zep_bas_str2integer(text, BAS_INT_UNSIGNED, &v))
            index = v;
    } else if (face && *face) {
        bas_textformat of = bas_tf_utf16be;
        char *out = nullptr;
        int outlen = 0;
        int rc = zep_bas_convert_string(core, bas_tf_utf8, 0, nullptr, nullptr, face,
                                        static_cast<int>(std::strlen(face) > 0x7FFFFFFF ? 0x7FFFFFFF
                                                                                       : std::strlen(face)),
                                        &of, nullptr, &out, &outlen,
                                        bas_cf_trycodepages | bas_cf_inflate | bas_cf_nobom, 0);
        // Owns the converted text from here on, also when the conversion reported an error or gave
        // an empty result.
        core_block name{core, out};
        if (rc == 0 && out && outlen > 0) {
            fnt_tt_owner owner{core, zep_fnt_new_tt(core, font)};
            tt_fontfile *scan = owner.get();
            // Released only after zep_fnt_new_tt has succeeded, since an error raised there would
            // otherwise leak the text. Nothing that can fail stands between this line and the
            // assignment.
            name.release();  // the reader owns it now
            scan->search_name = reinterpret_cast<unsigned char *>(out);
            scan->search_name_len = outlen;
            scan->filename = filename;
            scan->facename = face;
            // Makes zep_fnt_delete_tt in the loop below free the tables and keep the reader.
            scan->keep = 1;
            zep_tt_set_source(scan, file);
            // Repeats the bound on the member count for the source that this reader has loaded. An
            // image shorter than 12 bytes allows 0 members, as the subtraction would wrap.
            if (static_cast<uint64_t>(count) > (image_size(scan) < 12 ? 0 : (image_size(scan) - 12) / 4))
                zep_tt_error(scan);
            // Stands for "not found": if no member matches, the range test after the search
            // rejects it.
            index = count;
            for (int i = 0; i < count; ++i) {
                // Clears what the previous member left behind, so that its tables are not taken
                // for those of the next one.
                zep_fnt_delete_tt(scan);
                zep_bas_logg_cond(core, 1, bas_lc_font, "\tChecking TTC font #%d\n", i);
                tt_seek_ttc_font(scan, i);
                // A member whose directory is refused with 0 is passed over, while a corrupt one
                // raises an error and ends the search. The first match wins.
                if (read_offset_tab(scan, 1) && zep_tt_get_tab_name(scan)) {
                    index = i;
                    break;
                }
            }
        }
    }
    if (index < 0 || index >= count) {
        zep_bas_set_errmsg(core, FNT_E_FONT_NOT_IN_COLLECTION, filename ? filename : "", nullptr, nullptr,
                           nullptr);
        return 0;
    }
    return read_ttc_member(font, file, filename, facename, index);
}

// Loads a member by its number, with no search by name. With a null file the collection is taken
// from font->image.
int zep_fnt_read_ttc_font(fnt_font *font, bas_file *file, const char *facename, int index) {
    return read_ttc_member(font, file, file ? zep_bas_file_name(file) : font->filename.get(), facename, index);
}

namespace {

// Turns one member into a font image of its own. The offset table and directory are copied, the
// tables are packed behind them in directory order, and their offsets are rewritten; no padding is
// put between tables. With two tables of 100 and 50 bytes, the directory ends at 12 + 16 * 2 = 44,
// the tables go to 44 and 144, and the image has 194 bytes.
int read_ttc_member(fnt_font *font, bas_file *file, const char *filename, const char *facename, int index) {
    bas_core *core = font->core;
    fnt_tt_owner r{core, zep_fnt_new_tt(core, font)};
    tt_fontfile *tt = r.get();
    tt->filename = filename;
    tt->facename = facename ? facename : tt->filename;
    zep_tt_set_source(tt, file);
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tLoading TTC font #%d\n", index);
    tt_seek_ttc_font(tt, index);
    if (!read_offset_tab(tt, 1)) return 0;
    // every table lies in the file, and the member's image is no larger
    // than the file (overlapping tables would multiply it)
    const uint64_t size = image_size(tt);
    const uint64_t head = 12 + 16 * static_cast<uint64_t>(tt->num_tables);
    uint64_t total = head;
    for (int i = 0; i < tt->num_tables; ++i) {
        const tt_dirent &e = tt->dir[i];
        if (static_cast<uint64_t>(e.offset) + e.length > size) zep_tt_error(tt);
        total += e.length;
    }
    // The second test covers the copy of the header and directory from dir_offset below.
    if (total > size || static_cast<uint64_t>(tt->dir_offset) + head > size) zep_tt_error(tt);
    core_block img{core, zep_bas_malloc_impl(core, static_cast<size_t>(total), "zep_fnt_read_ttc_font")};
    auto *out = static_cast<unsigned char *>(img.get());
    std::memcpy(out, tt->start + tt->dir_offset, static_cast<size_t>(head));
    size_t at = static_cast<size_t>(head);
    for (int i = 0; i < tt->num_tables; ++i) {
        const tt_dirent &e = tt->dir[i];
        if (e.length) std::memcpy(out + at, tt->start + e.offset, e.length);
        // The offset is the third 4-byte field of a 16-byte entry, after tag and checksum. For
        // entry 1 it is at 12 + 16 + 8 = 36.
        size_t field = 12 + 16 * static_cast<size_t>(i) + 8;
        zep_tt_set_img_ulong(static_cast<uint32_t>(at), out, &field);
        at += e.length;
    }
    // the record's old image (in memory mode the collection itself) goes
    ZEP_BAS_ASSERT(core, !((font->arrflags & FNT_A_OWN_FONTIMG) && font->fontfile));
    // This must come after the copying, because without a file the tables were read from this very
    // image. From here on tt->start may dangle and must not be read.
    if ((font->arrflags & FNT_A_OWN_FONTIMG) && font->image) zep_bas_free(core, font->image);
    font->image = out;
    font->image_length = total;
    font->arrflags |= FNT_A_OWN_FONTIMG;
    // The font owns the block now, and the flag set above makes a later replacement free it.
    img.release();
    return 1;
}

}  // namespace

// Needs the directory to have been read. The types are 1 for glyf with loca, 2 for CFF, 3 for CFF2
// and 0 for none of these. TrueType outlines win if both kinds are present, and glyf without loca
// does not count. Presence in the directory is enough, even for an empty table.
void zep_fnt_identify_glyphtype(tt_fontfile *tt) {
    if (zep_tt_tag2idx(tt, "glyf") >= 0 && zep_tt_tag2idx(tt, "loca") >= 0)
        tt->glyph_type = 1;
    else if (zep_tt_tag2idx(tt, "CFF ") >= 0)
        tt->glyph_type = 2;
    else if (zep_tt_tag2idx(tt, "CFF2") >= 0)
        tt->glyph_type = 3;
    else
        tt->glyph_type = 0;
    zep_bas_logg_cond(tt->core, 1, bas_lc_font, "\tfont uses glyph type %d\n", static_cast<int>(tt->glyph_type));
}

// Empties the item without freeing its data, in contrast to tt_release_gsstack.
void tt_reclaim_gsstack(void *item) {
    auto *e = static_cast<tt_gsstack *>(item);
    e->count = 0;
    e->data = nullptr;
}

// The context must be the core that data was allocated from. Clearing the pointer makes a second
// release harmless.
void tt_release_gsstack(void *context, void *item) {
    auto *e = static_cast<tt_gsstack *>(item);
    if (e->data) zep_bas_free(static_cast<bas_core *>(context), e->data);
    e->data = nullptr;
    e->count = 0;
}

const bas_ced tt_gsstack_ced = {sizeof(tt_gsstack), tt_reclaim_gsstack, tt_release_gsstack, nullptr};
