// The cmap table: choice of one subtable by a fixed priority, parsing of
// formats 0, 4, 6 and 12 into compact records, and per-code lookups. A
// subtable whose data does not fit its bounds counts as unusable and the next
// slot is tried.
#include <cstring>
#include <initializer_list>

#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_util.h"
#include "fonts/fnt_truetype.h"

namespace {

constexpr const char *FN = "zep_tt_get_tab_cmap";

// A count of 0 is raised to one element, so that a format 4 subtable without glyph ids still gets
// an array.
template <class T>
T *alloc_array(bas_core *core, size_t n) {
    return static_cast<T *>(zep_bas_calloc_impl(core, sizeof(T) * (n ? n : 1), FN));
}

struct subtable {
    uint64_t begin;  // absolute offset of the subtable
    uint64_t end;    // absolute end of what it may read
};

// Needs tt->cmap with its table_offset filled in. The 64-bit sum cannot wrap.
uint64_t cmap_end(const tt_fontfile *tt) {
    return static_cast<uint64_t>(tt->cmap->table_offset) + zep_tt_get_tab_length(tt, "cmap");
}

// Lets the parsers test for space before they read. They can then return 0 and leave the next slot
// to be tried, where running past the image would raise an error and end the loading of the font.
bool fits(const tt_fontfile *tt, uint64_t end, uint64_t n) { return tt->pos <= end && n <= end - tt->pos; }

// Resets f12 after freeing it, so that neither the lookup nor the final cleanup meets a rejected
// table.
void free_f12(tt_fontfile *tt) noexcept {
    tt_tab_cmap *c = tt->cmap;
    if (!c->f12) return;
    if (c->f12->groups) zep_bas_free(tt->core, c->f12->groups);
    zep_bas_free(tt->core, c->f12);
    c->f12 = nullptr;
}

// Format 12 groups: they must fit the subtable and be ascending, disjoint and
// inside the Unicode range; otherwise the subtable is unusable.
int get_cmap12(tt_fontfile *tt, uint64_t end) {
    tt_tab_cmap *c = tt->cmap;
    if (!fits(tt, end, 4)) return 0;
    uint32_t n = zep_tt_get_ulong(tt);
    // The position is just past the group count, at byte 16 of the subtable, and a group takes 12
    // bytes: 10 groups need a length of at least 136. In 32 bits a count of 0x15555556 would wrap
    // to 8 bytes and pass, hence the wider type.
    if (n == 0 || static_cast<uint64_t>(n) * 12 > end - tt->pos ||
        static_cast<uint64_t>(n) * 12 + 16 > c->length)
        return 0;
    c->f12 = static_cast<tt_cmap_format12 *>(zep_bas_calloc_impl(tt->core, sizeof(tt_cmap_format12), FN));
    c->f12->groups = alloc_array<tt_cmap_group>(tt->core, n);
    c->f12->ngroups = n;
    const unsigned char *p = tt->start + tt->pos;
    for (uint32_t i = 0; i < n; ++i, p += 12) {
        tt_cmap_group &g = c->f12->groups[i];
        g.start = zep_bas_get_be_ulong(p);
        g.end = zep_bas_get_be_ulong(p + 4);
        g.start_gid = zep_bas_get_be_ulong(p + 8);
        // The binary search in tt_get_gid_by_cmap12 depends on this order. After a group
        // 0x20..0x7E, one that starts at 0x7E is refused as an overlap.
        bool bad = g.start > g.end || g.end > 0x10FFFF || (i > 0 && g.start <= c->f12->groups[i - 1].end);
        if (bad) {
            free_f12(tt);
            return 0;
        }
        zep_bas_logg_cond(tt->core, 6, bas_lc_font, "\t\t\tgroup %u: %04X..%04X -> %u\n", i, g.start, g.end,
                          g.start_gid);
    }
    tt->pos += static_cast<uint64_t>(n) * 12;
    // The groups ascend, so the end of the last one is the highest code in the table.
    const uint32_t last = c->f12->groups[n - 1].end;
    tt->font->cmap12_maxcode = last;
    tt->font->cmap12_groups = n;
    if (last >= 0x10000) tt->beyond_bmp = 1;
    return 1;
}

int get_cmap6(tt_fontfile *tt, uint64_t end) {
    tt_tab_cmap *c = tt->cmap;
    if (!fits(tt, end, 4)) return 0;
    uint16_t first = zep_tt_get_ushort(tt);
    uint16_t count = zep_tt_get_ushort(tt);
    // Added as int, since two 16-bit values can exceed 0xFFFF. The sum is one past the last code,
    // and 0 means that the table covers nothing.
    int sum = first + count;
    if (sum == 0 || !fits(tt, end, 2 * static_cast<uint64_t>(count))) return 0;
    // The array is indexed by the code itself and has at least 256 entries; codes outside the
    // table's range stay 0. With first 32 and count 224, the sum is 256, entries 32 to 255 are
    // filled and the font counts as single-byte.
    int size = sum > 256 ? sum : 256;
    c->f6 = static_cast<tt_cmap_format6 *>(zep_bas_calloc_impl(tt->core, sizeof(tt_cmap_format6), FN));
    c->f6->glyphs = alloc_array<uint16_t>(tt->core, static_cast<size_t>(size));
    c->f6->first_code = first;
    c->f6->entry_count = count;
    c->f6->size = size;
    for (int i = 0; i < count; ++i) c->f6->glyphs[first + i] = zep_tt_get_ushort(tt);
    if (sum <= 256) tt->single_byte = 1;
    tt->mac_format6 = 1;
    tt->encoding = bas_enc_builtin;
    return 1;
}

// Stores the 256 one-byte glyph ids in a format 6 record, so that tt_get_gid_by_mac_cmap serves
// both formats with one lookup.
int get_cmap0(tt_fontfile *tt, uint64_t end) {
    tt_tab_cmap *c = tt->cmap;
    if (!fits(tt, end, 256)) return 0;
    c->f6 = static_cast<tt_cmap_format6 *>(zep_bas_calloc_impl(tt->core, sizeof(tt_cmap_format6), FN));
    c->f6->glyphs = alloc_array<uint16_t>(tt->core, 256);
    c->f6->first_code = 0;
    c->f6->entry_count = 256;
    c->f6->size = 256;
    const unsigned char *p = tt->start + tt->pos;
    for (int i = 0; i < 256; ++i) c->f6->glyphs[i] = p[i];
    tt->pos += 256;
    tt->single_byte = 1;
    tt->mac_format0 = 1;
    tt->encoding = bas_enc_builtin;
    return 1;
}

}  // namespace

// Also handles a record whose arrays were only partly allocated, because it was zeroed when
// created. It is used when a subtable is rejected and when the reader's tables are freed.
void tt_cleanup_cmap4(tt_fontfile *tt) noexcept {
    tt_tab_cmap *c = tt->cmap;
    if (!c || !c->f4) return;
    tt_cmap_format4 *f = c->f4;
    for (void *p : {static_cast<void *>(f->end_count), static_cast<void *>(f->start_count),
                    static_cast<void *>(f->id_delta), static_cast<void *>(f->id_range_offset),
                    static_cast<void *>(f->glyph_ids)})
        if (p) zep_bas_free(tt->core, p);
    zep_bas_free(tt->core, f);
    c->f4 = nullptr;
}

// Expects the position after the language field and the length and offset of the subtable in
// tt->cmap. A return of 0 leaves no f4 behind, so the next slot can be tried.
int tt_get_cmap4(tt_fontfile *tt) {
    tt_tab_cmap *c = tt->cmap;
    // the subtable's bytes: its length, which must lie in the cmap table
    const uint64_t begin = static_cast<uint64_t>(c->table_offset) + c->subtable_offset;
    const uint64_t end = begin + c->length;
    if (end > cmap_end(tt) || !fits(tt, end, 8)) return 0;
    uint16_t x2 = zep_tt_get_ushort(tt);
    uint16_t sr = zep_tt_get_ushort(tt);
    uint16_t es = zep_tt_get_ushort(tt);
    uint16_t rs = zep_tt_get_ushort(tt);
    if (x2 < 2) return 0;
    const int seg = x2 / 2;
    // The fixed part is 14 header bytes, 2 bytes of padding and four 2-byte arrays. The rest of
    // the subtable is glyph ids: with 3 segments it takes 40 bytes, so a length of 60 leaves 10
    // ids.
    const uint64_t fixed = 16 + 8 * static_cast<uint64_t>(seg);
    if (c->length < fixed) return 0;
    const uint64_t nids = (c->length - fixed) / 2;
    zep_bas_logg_cond(tt->core, 6, bas_lc_font, "\t\tnumGlyphIds=%d\n", static_cast<int>(nids));
    c->f4 = static_cast<tt_cmap_format4 *>(zep_bas_calloc_impl(tt->core, sizeof(tt_cmap_format4), FN));
    tt_cmap_format4 *f = c->f4;
    f->seg_count_x2 = x2;
    f->search_range = sr;
    f->entry_selector = es;
    f->range_shift = rs;
    f->seg_count = seg;
    f->end_count = alloc_array<uint16_t>(tt->core, static_cast<size_t>(seg));
    f->start_count = alloc_array<uint16_t>(tt->core, static_cast<size_t>(seg));
    f->id_delta = alloc_array<int16_t>(tt->core, static_cast<size_t>(seg));
    f->id_range_offset = alloc_array<uint16_t>(tt->core, static_cast<size_t>(seg));
    const unsigned char *p = tt->start + tt->pos;
    for (int i = 0; i < seg; ++i) f->end_count[i] = zep_bas_get_be_ushort(p + 2 * i);
    // The last segment must end at 0xFFFF. A violation raises an error for the whole font, unlike
    // the other failures in this function, which only give up the subtable.
    if (f->end_count[seg - 1] != 0xFFFF) zep_tt_error(tt);
    // The extra 2 bytes step over the padding between the end codes and the start codes.
    p += 2 * seg + 2;
    for (int i = 0; i < seg; ++i) f->start_count[i] = zep_bas_get_be_ushort(p + 2 * i);
    p += 2 * seg;
    for (int i = 0; i < seg; ++i) f->id_delta[i] = zep_bas_get_be_short(p + 2 * i);
    p += 2 * seg;
    for (int i = 0; i < seg; ++i) f->id_range_offset[i] = zep_bas_get_be_ushort(p + 2 * i);
    p += 2 * seg;
    f->num_glyph_ids = static_cast<int>(nids);
    f->glyph_ids = alloc_array<uint16_t>(tt->core, static_cast<size_t>(nids));
    for (uint64_t i = 0; i < nids; ++i) f->glyph_ids[i] = zep_bas_get_be_ushort(p + 2 * i);
    tt->pos = begin + fixed + 2 * nids;
    // The end code is known to be 0xFFFF here, so this single segment holds just the terminator
    // and maps no character. Dropping it gives the next slot a chance.
    if (seg == 1 && f->start_count[0] == f->end_count[0]) {
        tt_cleanup_cmap4(tt);
        return 0;
    }
    return 1;
}

// Works in two passes: the first sorts the usable encoding records into priority slots, the second
// parses slot after slot until one succeeds. The return value is 0 on each path, so success shows
// only in the f4, f6 or f12 record under tt->cmap. The directory must have been read before.
int zep_tt_get_tab_cmap(tt_fontfile *tt) {
    bas_core *core = tt->core;
    fnt_font *font = tt->font;
    if (tt->cmap) return 0;  // read once
    uint32_t toff = 0;
    auto *c = static_cast<tt_tab_cmap *>(zep_tt_get_tab(tt, "cmap", sizeof(tt_tab_cmap), &toff));
    if (!c) return 0;
    // Attached before the checks below, so that an error raised there leaves the record where
    // free_tables finds it; cmap_end needs it too.
    tt->cmap = c;
    c->table_offset = toff;
    const uint64_t tend = cmap_end(tt);
    if (!fits(tt, tend, 4)) zep_tt_error(tt);
    zep_tt_get_ushort(tt);
    const int n = zep_tt_get_ushort(tt);
    // Proves that the whole array of 8-byte records is in the table, which lets the loop below
    // read them through plain pointers.
    if (!fits(tt, tend, 8 * static_cast<uint64_t>(n))) zep_tt_error(tt);
    // If set, only the symbol subtable (3, 0) and the two Macintosh ones (1, 0) are considered.
    const bool eight = font->pdffont && font->fonttype == fnt_TrueType &&
                       (!font->has_encoding || (font->descr_flags & FNT_FD_SYMBOLIC));
    zep_bas_logg_cond(core, 2, bas_lc_font,
                      eight ? "\tSearching only 8-bit-relevant entries of %d cmap table entries:\n"
                            : "\tSearching full list of %d cmap table entries:\n",
                      n);
    // Each slot holds the image offset of an encoding record, or -1. The index is the priority,
    // with lower numbers tried first, and the first matching record keeps its slot.
    int64_t slot[7];
    for (auto &s : slot) s = -1;
    for (int i = 0; i < n; ++i) {
        const uint64_t rec = toff + 4 + 8 * static_cast<uint64_t>(i);
        const unsigned char *p = tt->start + rec;
        const int pid = zep_bas_get_be_ushort(p), eid = zep_bas_get_be_ushort(p + 2);
        const uint32_t off = zep_bas_get_be_ulong(p + 4);
        // a subtable outside the cmap table is unusable
        if (static_cast<uint64_t>(off) + 2 > tend - toff) continue;
        const int fmt = zep_bas_get_be_ushort(tt->start + toff + off);
        zep_bas_logg_cond(core, 2, bas_lc_font, "\t\t%d. platform %d encoding %d format %d\n", i + 1, pid, eid,
                          fmt);
        // The conditions exclude one another, so a record fits one slot at most. Whether a font
        // has one record or several, their order in the file matters only among those that fit the
        // same slot.
        bool cond[7] = {
            !eight && pid == 0 && eid == 5 && fmt == 14,
            !eight && fmt == 12 && ((pid == 3 && eid == 10) || (pid == 0 && (eid == 3 || eid == 4))),
            !eight && pid == 3 && eid == 1 && fmt == 4,
            pid == 3 && eid == 0 && fmt == 4,
            !eight && pid == 0 && eid >= 1 && eid <= 4 && fmt == 4,
            pid == 1 && eid == 0 && fmt == 6,
            pid == 1 && eid == 0 && fmt == 0};
        for (int s = 0; s < 7; ++s) {
            if (cond[s] && slot[s] < 0) {
                slot[s] = static_cast<int64_t>(rec);
                break;
            }
        }
    }
    bool ok = false;
    for (int s = 0; s < 7 && !ok; ++s) {
        if (slot[s] < 0) continue;
        const unsigned char *p = tt->start + slot[s];
        c->platform_id = zep_bas_get_be_ushort(p);
        c->encoding_id = zep_bas_get_be_ushort(p + 2);
        c->subtable_offset = zep_bas_get_be_ulong(p + 4);
        const uint64_t sub = static_cast<uint64_t>(toff) + c->subtable_offset;
        tt->pos = sub;
        c->format = zep_tt_get_ushort(tt);
        // Slot 0 takes format 14, which holds variation sequences and no plain mapping, so it is
        // not parsed.
        if (c->format == 14) continue;
        const uint64_t room = tend - sub;  // bytes from the subtable to the cmap table's end
        if (c->format == 12) {
            // Format 12 has a reserved 16-bit field followed by 32-bit length and language, 10
            // bytes together; the other formats use two 16-bit fields.
            if (!fits(tt, tend, 10)) goto failed;
            zep_tt_get_ushort(tt);
            c->length = zep_tt_get_ulong(tt);
            c->language = zep_tt_get_ulong(tt);
        } else {
            if (!fits(tt, tend, 4)) goto failed;
            c->length = zep_tt_get_ushort(tt);
            c->language = zep_tt_get_ushort(tt);
            // a format 4 subtable of more than 0xFFFF bytes has a wrapped
            // length: it may then reach to the cmap table's end
            if (c->format == 4 && room > 0xFFFF) c->length = static_cast<uint32_t>(room > 0xFFFFFFFFu ? 0xFFFFFFFFu : room);
        }
        zep_bas_logg_cond(core, 1, bas_lc_font, "\t\tslot %d: platform %d encoding %d format %d%s\n", s,
                          static_cast<int>(c->platform_id), static_cast<int>(c->encoding_id),
                          static_cast<int>(c->format), s == 4 ? " (simulated (3, 1))" : "");
        zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tlength %u language %u\n", c->length, c->language);
        // From here on sub + length lies inside the cmap table, and therefore inside the image,
        // which the parsers need for their unchecked pointer reads.
        if (c->length > room) goto failed;
        switch (s) {
        case 1: ok = get_cmap12(tt, sub + c->length) != 0; break;
        case 2: ok = tt_get_cmap4(tt) != 0; break;
        case 3:
            ok = tt_get_cmap4(tt) != 0;
            if (ok) {
                tt->symbolic = 1;
                tt->encoding = bas_enc_builtin;
            }
            break;
        case 4:
            ok = tt_get_cmap4(tt) != 0;
            if (ok) {
                // A Unicode platform subtable is reported as Windows Unicode (3, 1), so code that
                // looks at these ids meets the usual pair.
                c->platform_id = 3;
                c->encoding_id = 1;
            }
            break;
        case 5: ok = get_cmap6(tt, sub + c->length) != 0; break;
        case 6: ok = get_cmap0(tt, sub + c->length) != 0; break;
        default: break;
        }
        if (ok) break;
    // Reached both by the jumps above and by a parser that returned 0. The loop then goes on to
    // the next slot, which overwrites the ids, length and format left in c.
    failed:
        zep_bas_logg_cond(core, 3, bas_lc_font, "\n\t\terror occurred parsing cmap entry\n");
    }
    if (!ok) {
        // This is a warning only: the font stays loaded, and the lookups return glyph 0 as no
        // subtable is attached.
        zep_bas_warn(core, FNT_E_FONT_CONTAINS_ONLY);
        return 0;
    }
    zep_bas_logg_cond(core, 1, bas_lc_font, "\t\t%s font\n", tt->symbolic ? "symbolic" : "text");
    return 0;
}

int tt_get_gid_by_win_cmap(tt_fontfile *tt, uint16_t code, int logflag) {
    const tt_cmap_format4 *f = tt->cmap ? tt->cmap->f4 : nullptr;
    // 0xFFFF belongs to the terminating segment and is not looked up.
    if (!f || code == 0xFFFF) return 0;
    // first segment whose end is not below the code
    int lo = 0, hi = f->seg_count;
    // With segment ends 0x7E, 0xFF and 0xFFFF, code 0xA0 first tests segment 1, then segment 0,
    // and settles on 1.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (f->end_count[mid] < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A start above the code means that it falls into a gap between segments.
    if (lo >= f->seg_count || f->start_count[lo] > code) return 0;
    return tt_get_gid_in_win_segment(tt, code, lo, logflag);
}

// The caller must ensure that a format 4 table exists and that the code lies in segment i; neither
// is checked here.
int tt_get_gid_in_win_segment(tt_fontfile *tt, uint16_t code, int i, int logflag) {
    const tt_cmap_format4 *f = tt->cmap->f4;
    int g;
    if (f->id_range_offset[i] == 0) {
        // The delta is added modulo 65536: code 0x41 with delta -36 gives 65 - 36 = 29.
        g = (code + f->id_delta[i]) & 0xFFFF;
    } else {
        // The range offset counts bytes from its own place in the offset array, so the entries
        // from there to the array's end are subtracted. With 4 segments, segment 2 and offset 4,
        // the segment's first code gives 4 / 2 + 0 - 2 = 0, the first glyph id.
        const int index = f->id_range_offset[i] / 2 + (code - f->start_count[i]) - (f->seg_count - i);
        if (index < 0 || index >= f->num_glyph_ids) {
            char hex[8];
            zep_bas_snprintf(tt->core, hex, sizeof hex, "%04X", static_cast<int>(code));
            zep_bas_warn(tt->core, FNT_E_FIND_GLYPH_ID, hex);
            return 0;
        }
        g = f->glyph_ids[index];
        // A stored 0 means no glyph, so the delta must not be added to it.
        if (g == 0) return 0;
        g = (g + f->id_delta[i]) & 0xFFFF;
    }
    if (logflag)
        zep_bas_logg_cond(tt->core, 7, bas_lc_font, "\t\t\tU+%04X: segment %d -> GID %d\n", static_cast<int>(code), i,
                          g);
    // num_glyphs must be set before lookups start; while it is still 0, this returns 0 for each
    // code.
    return g >= tt->num_glyphs ? 0 : g;
}

int tt_get_gid_by_mac_cmap(tt_fontfile *tt, int unicode, int logflag) {
    const tt_cmap_format6 *f = tt->cmap ? tt->cmap->f6 : nullptr;
    if (!f) return 0;
    // Goes from Unicode to the MacRoman byte first, as the table is indexed by that byte. A
    // negative result means that MacRoman lacks the character.
    int byte = zep_bas_get_encoding_bytecode(tt->core, zep_bas_get_encoding_vector(tt->core, bas_enc_macroman), unicode);
    // Codes below first_code need no test, because their entries in the zeroed array are 0.
    if (byte < 0 || byte >= f->first_code + f->entry_count || byte >= f->size) return 0;
    if (logflag)
        zep_bas_logg_cond(tt->core, 7, bas_lc_font, "\t\t\tU+%04X: code %d -> GID %d\n", unicode, byte,
                          static_cast<int>(f->glyphs[byte]));
    return f->glyphs[byte];
}

// Covers codes beyond 0xFFFF, which the 16-bit format 4 lookup cannot take. In a group
// 0x1F600..0x1F64F that starts at glyph 500, code 0x1F603 gives 503.
int tt_get_gid_by_cmap12(const tt_fontfile *tt, uint32_t code) {
    const tt_cmap_format12 *f = tt->cmap ? tt->cmap->f12 : nullptr;
    if (!f) return 0;
    uint32_t lo = 0, hi = f->ngroups;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (f->groups[mid].end < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= f->ngroups || f->groups[lo].start > code) return 0;
    // Computed in 64 bits because start_gid comes unchecked from the file and could wrap to a
    // small, valid-looking id.
    uint64_t g = static_cast<uint64_t>(f->groups[lo].start_gid) + (code - f->groups[lo].start);
    return g >= static_cast<uint64_t>(tt->num_glyphs) ? 0 : static_cast<int>(g);
}
