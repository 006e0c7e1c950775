// sfnt metric and naming tables: head, hhea, maxp, hmtx, OS/2, post, name,
// PCLT, SING, the vertical tables with loca, and the font values derived
// from them. Every reader stays inside its table; a field past a table's
// end counts as absent.
#include <array>
#include <cmath>
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_cff.h"
#include "fonts/fnt_truetype.h"
#include "fonts/fnt_vocab.h"

// Loads a font's metric and naming tables into records hung on tt_fontfile, then derives the
// scaled values of the font record from them. open_tab finds a table and sets up a tab, whose
// limits are checked before the shared read position tt->pos moves on. Order matters: head
// supplies units_per_em, maxp the glyph count, hhea the number of full hmtx entries, and vmtx must
// be there before VORG or loca can fill in vertical origins. zep_fnt_set_tt_fontvalues comes last,
// since it chooses among whatever OS/2, hhea, post, PCLT and CFF data has been read.
const uint16_t tt_macglyph_to_unicode[258] = {
#include "generated/fonts/ft_macglyph.inc"
};

namespace {

// Reads inside one table.
struct tab {
    // Not a private cursor: the position is tt->pos itself, so opening another table moves the
    // reader for this one too. Finish one table before opening the next.
    tt_fontfile *tt;
    uint64_t begin;
    uint64_t end;

    // The position is compared with end first, because end - tt->pos is unsigned and would wrap to
    // a huge number if the reader stood past the end.
    bool has(uint64_t n) const { return tt->pos <= end && n <= end - tt->pos; }
    void need(uint64_t n) const {
        // The callers read straight after this check, so they rely on zep_tt_error not returning.
        if (!has(n)) zep_tt_error(tt);
    }
    // The comma operator runs the check before the read; a mandatory field that does not fit ends
    // in zep_tt_error, not in a partial value.
    uint16_t u16() { return need(2), zep_tt_get_ushort(tt); }
    int16_t i16() { return need(2), zep_tt_get_short(tt); }
    uint32_t u32() { return need(4), zep_tt_get_ulong(tt); }
    // Signed 16.16 number: the raw value 0x00018000 is 98304, and 98304 / 65536 gives 1.5.
    double fixed() { return need(4), zep_tt_get_long(tt) / 65536.0; }
    // optional fields: absent past the end
    uint16_t u16_or(uint16_t dflt) { return has(2) ? zep_tt_get_ushort(tt) : dflt; }
    // When the field does not fit, nothing is read and the position stays where it is.
    int16_t i16_or(int16_t dflt) { return has(2) ? zep_tt_get_short(tt) : dflt; }
    uint32_t u32_or(uint32_t dflt) { return has(4) ? zep_tt_get_ulong(tt) : dflt; }
    void bytes(void *out, size_t n) { need(n), zep_tt_read(tt, out, n); }
};

// The table's record (zeroed, size bytes) with the reader at its start, or
// null when absent.
template <class T>
T *open_tab(tt_fontfile *tt, const char *tag, tab &t) {
    // The limits in t are set even when the table is absent, so callers must test the returned
    // pointer before they use t.
    uint32_t off = 0;
    void *p = zep_tt_get_tab(tt, tag, sizeof(T), &off);
    t = {tt, off, static_cast<uint64_t>(off) + zep_tt_get_tab_length(tt, tag)};
    return static_cast<T *>(p);
}

int scale(const tt_fontfile *tt, int v) { return zep_tt_tt2pdf(v, tt->units_per_em); }

// Font units to thousandths of an em, with halves rounded up, also for negative values. With 2048
// units per em, 1229 gives 600.1 and so 600; exactly -0.5 becomes 0.
int scale_floor(const tt_fontfile *tt, double v) {
    return zep_bas_double2int(std::floor(v * 1000.0 / tt->units_per_em + 0.5));
}

// Copies n raw bytes and adds a terminator, so the source need not have one. The caller owns the
// result. A zero byte inside the data ends the string early for anyone who reads it with strlen.
char *dup_bytes(bas_core *core, const void *p, size_t n, const char *fn) {
    auto *s = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, fn));
    // With n == 0 the source may be null, which memcpy does not allow even for no bytes.
    if (n) std::memcpy(s, p, n);
    s[n] = 0;
    return s;
}

// Shared by head and SING. The lower bound also keeps zero out of units_per_em, which scale_floor
// divides by.
bool valid_upm(unsigned upm) { return upm >= 16 && upm <= 16384; }

// The standard Macintosh glyph names as the glyph list gives them while no
// private glyph name is registered: fixed data, looked up once per process.
const char *const *builtin_standard_names(bas_core *core) {
    // The lambda runs on the first call only, with that caller's core; later cores are ignored.
    // The result must therefore not depend on the core, which is why zep_tt_get_tab_post comes
    // here only when core->pglyphtab is null.
    static const std::array<const char *, 258> names = [core] {
        std::array<const char *, 258> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = zep_bas_unicode2glyphname(core, tt_macglyph_to_unicode[i]);
        return a;
    }();
    return names.data();
}

// Serves both hhea and vhea, which share one layout; for vhea the fields carry their vertical
// meaning, so number_of_hmetrics is then the count of full vmtx entries.
void read_hhea(tt_fontfile *tt, const char *tag, tt_tab_hhea *&out) {
    if (out) return;
    tab t;
    tt_tab_hhea *h = open_tab<tt_tab_hhea>(tt, tag, t);
    if (!h) return;
    // Hung on the font file before the first read that can fail, so the record stays reachable
    // from tt if zep_tt_error leaves the function. The other readers do the same.
    out = h;
    h->version = t.fixed();
    h->ascender = t.i16();
    h->descender = t.i16();
    h->line_gap = t.i16();
    h->advance_width_max = t.i16();
    h->min_left_side_bearing = t.i16();
    h->min_right_side_bearing = t.i16();
    h->x_max_extent = t.i16();
    h->caret_slope_rise = t.i16();
    h->caret_slope_run = t.i16();
    h->caret_offset = t.i16();
    for (auto &r : h->reserved) r = t.i16();
    h->metric_data_format = t.i16();
    h->number_of_hmetrics = t.u16();
}

}  // namespace

// ---------------------------------------------------------------------------

void zep_tt_get_tab_head(tt_fontfile *tt) {
    // A head record that was rejected below leaves this null, so a later call reads the table
    // again.
    if (tt->head) return;  // each table is read once
    tab t;
    tt_tab_head *h = open_tab<tt_tab_head>(tt, "head", t);
    if (!h) return;
    tt->head = h;
    h->version = t.fixed();
    h->font_revision = t.fixed();
    h->checksum_adjustment = t.u32();
    h->magic_number = t.u32();
    h->flags = t.u16();
    h->units_per_em = t.u16();
    h->created[0] = t.u32();
    h->created[1] = t.u32();
    h->modified[0] = t.u32();
    h->modified[1] = t.u32();
    h->xmin = t.i16();
    h->ymin = t.i16();
    h->xmax = t.i16();
    h->ymax = t.i16();
    h->mac_style = t.u16();
    h->lowest_rec_ppem = t.u16();
    h->font_direction_hint = t.i16();
    // zep_tt_get_tab_loca takes its entry size from this field: 1 means 32-bit offsets, other
    // values the 16-bit form.
    h->index_to_loc_format = t.i16();
    h->glyph_data_format = t.i16();
    // An unusable em size discards the whole record, bounding box and mac_style included, and
    // leaves tt->units_per_em as it was. Later code must be ready for tt->head to be null.
    if (!valid_upm(h->units_per_em)) {
        zep_bas_logg_cond(tt->core, 1, bas_lc_font, "\tInvalid value unitsPerEm=%d\n",
                          static_cast<int>(h->units_per_em));
        zep_bas_free(tt->core, h);
        tt->head = nullptr;
        return;
    }
    tt->units_per_em = h->units_per_em;
}

void zep_tt_get_tab_hhea(tt_fontfile *tt) {
    if (!tt->embedded) read_hhea(tt, "hhea", tt->hhea);
}

void zep_tt_get_tab_vhea(tt_fontfile *tt) {
    if (!tt->embedded) read_hhea(tt, "vhea", tt->vhea);
}

void zep_tt_get_tab_maxp(tt_fontfile *tt) {
    // With cff_flag set the glyph count is not taken from here and tt->maxp stays null.
    if (tt->cff_flag || tt->maxp) return;
    tab t;
    tt_tab_maxp *m = open_tab<tt_tab_maxp>(tt, "maxp", t);
    if (!m) return;
    tt->maxp = m;
    m->version = t.fixed();
    m->num_glyphs = t.u16();
    // A version 0.5 table ends after the glyph count, so the remaining fields are optional and
    // read as 0.
    for (auto &f : m->fields) f = t.u16_or(0);
    // hmtx, vmtx and loca all do nothing while this count is 0, so maxp has to be read before
    // them.
    tt->num_glyphs = m->num_glyphs;
    zep_bas_logg_cond(tt->core, 5, bas_lc_font, "\t\tNumber of glyphs (maxp table): %d\n", tt->num_glyphs);
}

void zep_tt_get_tab_hmtx(tt_fontfile *tt) {
    // Depends on hhea and maxp: without both, the split between full entries and bare bearings is
    // unknown.
    if (tt->embedded || tt->num_glyphs <= 0 || !tt->hhea || tt->hmtx) return;
    int nhm = tt->hhea->number_of_hmetrics;
    // The table needs at least one full entry, since zep_tt_gid2width falls back on the last one
    // for higher glyphs, and it cannot have more entries than glyphs.
    if (nhm == 0 || nhm > tt->num_glyphs) zep_tt_error(tt);
    tab t;
    tt_tab_hmtx *h = open_tab<tt_tab_hmtx>(tt, "hmtx", t);
    if (!h) return;
    tt->hmtx = h;
    // One check for all full entries of 4 bytes each, so the loops below need none of their own.
    t.need(4 * static_cast<uint64_t>(nhm));
    h->metrics = static_cast<tt_longmetric *>(
        zep_bas_malloc_impl(tt->core, sizeof(tt_longmetric) * static_cast<size_t>(nhm), "zep_tt_get_tab_hmtx"));
    h->count = nhm;
    // The table's limits come from the font's directory and may reach past the bytes in memory, so
    // the image size is a second limit for reads through a raw pointer.
    const uint64_t image = static_cast<uint64_t>(tt->end - tt->start);
    // Only when the entries do not fit the image are they read one by one through the checked
    // readers; otherwise the faster pointer loop below does the work.
    if (tt->pos > image || 4 * static_cast<uint64_t>(nhm) > image - tt->pos) {
        for (int i = 0; i < nhm; ++i) {  // fails where the image ends
            h->metrics[i].advance = zep_tt_get_ushort(tt);
            h->metrics[i].lsb = zep_tt_get_short(tt);
        }
    }
    const unsigned char *q = tt->start + tt->pos;  // inside table and image
    for (int i = 0; i < nhm; ++i, q += 4) {
        h->metrics[i].advance = zep_bas_get_be_ushort(q);
        h->metrics[i].lsb = zep_bas_get_be_short(q + 2);
    }
    // The pointer loop does not move the reader, so the position is advanced by hand to where the
    // bare bearings begin.
    tt->pos += 4 * static_cast<uint64_t>(nhm);
    // Glyphs after the full entries have only a left side bearing and share the last advance.
    // Glyph nhm + i belongs to lsbs[i]: with 5 glyphs and 3 full entries, glyph 3 uses lsbs[0].
    int rest = tt->num_glyphs - nhm;
    if (rest > 0) {
        // Zeroed, because a short table may not fill it; bearings the table does not hold stay 0.
        h->lsbs = static_cast<int16_t *>(
            zep_bas_calloc_impl(tt->core, sizeof(int16_t) * static_cast<size_t>(rest), "zep_tt_get_tab_hmtx"));
        h->lsb_count = rest;
        // as many as the table holds; past the image the read fails
        uint64_t in_table = tt->pos <= t.end ? (t.end - tt->pos) / 2 : 0;
        // With 5 glyphs, 3 full entries and a table of 14 bytes, 2 bytes remain after the first
        // 12, so in_table is 1, m is 1 and the last bearing stays 0.
        const int m = in_table < static_cast<uint64_t>(rest) ? static_cast<int>(in_table) : rest;
        if (tt->pos > image || 2 * static_cast<uint64_t>(m) > image - tt->pos) {
            for (int i = 0; i < m; ++i) h->lsbs[i] = zep_tt_get_short(tt);
        }
        q = tt->start + tt->pos;
        for (int i = 0; i < m; ++i, q += 2) h->lsbs[i] = zep_bas_get_be_short(q);
        tt->pos += 2 * static_cast<uint64_t>(m);
    }
}

// Unlike hmtx, this keeps one entry per glyph, so VORG and loca can later change any glyph's
// origin without regard to the split in the table.
void zep_tt_get_tab_vmtx(tt_fontfile *tt) {
    if (tt->embedded || tt->num_glyphs <= 0 || !tt->vhea || tt->vmtx) return;
    int nlong = tt->vhea->number_of_hmetrics;
    if (nlong == 0 || nlong > tt->num_glyphs) zep_tt_error(tt);
    tab t;
    tt_tab_vmtx *v = open_tab<tt_tab_vmtx>(tt, "vmtx", t);
    if (!v) return;
    tt->vmtx = v;
    // Covers the full entries only; the bearings after them are optional and become 0 past the
    // table's end.
    t.need(4 * static_cast<uint64_t>(nlong));
    int n = tt->num_glyphs;
    v->entries = static_cast<tt_vmetric *>(
        zep_bas_calloc_impl(tt->core, sizeof(tt_vmetric) * static_cast<size_t>(n), "zep_tt_get_tab_vmtx"));
    v->count = n;
    for (int i = 0; i < n; ++i) {
        if (i < nlong) {
            v->entries[i].advance = zep_tt_get_ushort(tt);
            // At this stage origin holds only the top side bearing. It becomes a real origin when
            // VORG replaces it or loca adds the glyph's yMax.
            v->entries[i].origin = zep_tt_get_short(tt);
        } else {
            v->entries[i].advance = tt->units_per_em;
            v->entries[i].origin = t.i16_or(0);
        }
    }
}

void zep_tt_get_tab_VORG(tt_fontfile *tt) {
    // Needs vmtx first, as the origins are written into its entries.
    if (tt->embedded || !tt->vmtx || tt->vorg) return;
    tab t;
    tt_tab_VORG *v = open_tab<tt_tab_VORG>(tt, "VORG", t);
    if (!v) return;
    tt->vorg = v;
    v->major = t.u16();
    v->minor = t.u16();
    v->default_vert_origin_y = t.i16();
    v->num_metrics = t.u16();
    // The default goes to all glyphs first and the listed exceptions overwrite it; the other order
    // would lose them.
    for (int i = 0; i < tt->vmtx->count; ++i) tt->vmtx->entries[i].origin = v->default_vert_origin_y;
    for (unsigned i = 0; i < v->num_metrics; ++i) {
        uint16_t g = t.u16();
        int16_t y = t.i16();
        // Glyph numbers beyond the vmtx entries are skipped. If a glyph is listed twice, the later
        // record wins.
        if (g < tt->vmtx->count) tt->vmtx->entries[g].origin = y;
    }
}

// Stores absolute glyph positions in the image, then completes the vertical origins. Run it after
// head, which gives the entry size, and after vmtx: once tt->loca is set a second call returns at
// once and the yMax step is not made up for.
void zep_tt_get_tab_loca(tt_fontfile *tt) {
    if (tt->embedded || tt->num_glyphs <= 0 || tt->loca) return;
    int gi = zep_tt_tag2idx(tt, "glyf");
    // Tested before loca is opened, so a font without glyf fails here even if it has no loca
    // either.
    if (gi < 0) zep_tt_error(tt);
    const uint64_t glyf_off = tt->dir[gi].offset;
    const uint64_t glyf_end = glyf_off + tt->dir[gi].length;
    tab t;
    tt_tab_loca *l = open_tab<tt_tab_loca>(tt, "loca", t);
    if (!l) return;
    tt->loca = l;
    // Without a head record the short form is assumed.
    const bool longform = tt->head && tt->head->index_to_loc_format == 1;
    int n = tt->num_glyphs;
    l->offsets = static_cast<uint64_t *>(
        zep_bas_calloc_impl(tt->core, sizeof(uint64_t) * static_cast<size_t>(n), "zep_tt_get_tab_loca"));
    int i = 0;
    // Reads one entry per glyph and ignores the extra closing entry of the format. A short table
    // ends the loop early, and count then tells how many offsets are valid. Short entries hold
    // half the offset, so a stored 256 means byte 512 of glyf.
    for (; i < n && t.has(longform ? 4 : 2); ++i)
        l->offsets[i] = glyf_off + (longform ? zep_tt_get_ulong(tt) : 2u * uint32_t{zep_tt_get_ushort(tt)});
    l->count = i;
    if (!tt->vmtx) return;
    for (int g = 0; g < l->count && g < tt->vmtx->count; ++g) {
        // the glyph header's yMax, only when the header lies inside glyf
        uint64_t at = l->offsets[g];
        // A glyph header is 10 bytes. Testing at > glyf_end first keeps the unsigned subtraction
        // from wrapping.
        if (at < glyf_off || at > glyf_end || glyf_end - at < 10) continue;
        // yMax sits at byte 8 of the header. Top side bearing plus yMax gives the origin: 100 +
        // 1500 = 1600. Because this adds in place, it must run only once per font, which the check
        // on tt->loca ensures.
        tt->vmtx->entries[g].origin += zep_bas_get_be_short(tt->start + at + 8);
    }
}

// Only the version is mandatory. The table has grown over time and some fonts cut it short, so the
// rest falls back to 0 or FNT_UNSET. Reading cmap beforehand matters: the first character index is
// corrected from it.
void zep_tt_get_tab_OS_2(tt_fontfile *tt) {
    if (tt->os2) return;
    tab t;
    tt_tab_OS_2 *o = open_tab<tt_tab_OS_2>(tt, "OS/2", t);
    if (!o) return;
    tt->os2 = o;
    o->version = t.u16();
    o->x_avg_char_width = t.i16_or(0);
    o->us_weight_class = t.u16_or(0);
    o->us_width_class = t.u16_or(0);
    o->fs_type = t.u16_or(0);
    for (auto &v : o->subscript) v = t.i16_or(0);
    for (auto &v : o->superscript) v = t.i16_or(0);
    o->y_strikeout_size = t.i16_or(0);
    o->y_strikeout_position = t.i16_or(0);
    o->s_family_class = t.u16_or(0);
    if (t.has(10)) zep_tt_read(tt, o->panose, 10);
    for (auto &v : o->unicode_range) v = t.u32_or(0);
    if (t.has(4)) zep_tt_read(tt, o->ach_vend_id, 4);
    o->fs_selection = t.u16_or(0);
    o->us_first_char_index = t.u16_or(0);
    o->us_last_char_index = t.u16_or(0);
    // The three typographic and two win values count as one group: with fewer than 10 bytes left,
    // none is read. typo_present lets zep_fnt_set_tt_fontvalues tell missing values from real
    // zeros and use hhea instead.
    o->typo_present = t.has(10);
    if (o->typo_present) {
        o->s_typo_ascender = zep_tt_get_short(tt);
        o->s_typo_descender = zep_tt_get_short(tt);
        o->s_typo_line_gap = zep_tt_get_short(tt);
        o->us_win_ascent = zep_tt_get_ushort(tt);
        o->us_win_descent = zep_tt_get_ushort(tt);
    }
    // Both conditions are needed: the version says the fields should exist, the length check that
    // they do. Otherwise the ranges keep the zeros of the fresh record.
    if (o->version >= 1 && o->typo_present && t.has(8)) {
        o->code_page_range[0] = zep_tt_get_ulong(tt);
        o->code_page_range[1] = zep_tt_get_ulong(tt);
    }
    // Marks the heights as missing, which differs from a stored 0: only a missing height lets PCLT
    // supply the value later.
    o->sx_height = FNT_UNSET;
    o->s_cap_height = FNT_UNSET;
    if (o->version >= 2 && o->typo_present && t.has(4)) {
        o->sx_height = zep_tt_get_short(tt);
        o->s_cap_height = zep_tt_get_short(tt);
        o->us_default_char = t.u16_or(0);
        o->us_break_char = t.u16_or(0);
        o->us_max_context = t.u16_or(0);
    }
    // Copied to the font record because zep_fnt_get_font_codepages works from there and never sees
    // the OS/2 table.
    tt->font->codepage_ranges[0] = o->code_page_range[0];
    tt->font->codepage_ranges[1] = o->code_page_range[1];
    const uint32_t cp = o->code_page_range[0];
    const int cc = tt->cff_charcoll;
    // The script flags come from the code page bits or from the CFF character collection, so
    // either source is enough. Bit 17 stands for code page 932, 18 for 936, 19 for 949 and 20 for
    // 950, as in the table of zep_fnt_get_font_codepages.
    o->japan1 = (cp >> 17 & 1) || cc == 1;
    o->gb1 = (cp >> 18 & 1) || cc == 2;
    o->korea1 = (cp >> 19 & 1) || cc == 4;
    o->cns1 = (cp >> 20 & 1) || cc == 3;
    // Shares bit 19 and collection 4 with korea1, but also accepts collection 5, which korea1 does
    // not.
    o->kr = (cp >> 19 & 1) || cc == 4 || cc == 5;
    // The first segment of the format 4 cmap describes the characters actually mapped, so its
    // start takes precedence over the value in OS/2.
    if (tt->cmap && tt->cmap->f4 && tt->cmap->f4->seg_count > 0 &&
        tt->cmap->f4->start_count[0] != o->us_first_char_index) {
        zep_bas_logg_cond(tt->core, 5, bas_lc_font, "\t\tusFirstCharIndex %d replaced by %d\n",
                          static_cast<int>(o->us_first_char_index), static_cast<int>(tt->cmap->f4->start_count[0]));
        o->us_first_char_index = tt->cmap->f4->start_count[0];
    }
    if (zep_bas_logg_is_enabled(tt->core, 3, bas_lc_font)) {
        unsigned char bits[16];
        // Lowest byte first, so that bit n of the 128 range bits lands in bit n % 8 of byte n / 8.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) bits[4 * i + j] = static_cast<unsigned char>(o->unicode_range[i] >> (8 * j));
        zep_bas_logg_bitarr(tt->core, "\t\tUnicode ranges", "\t\t", bits, sizeof bits);
        char buf[512];
        zep_fnt_get_font_codepages(tt->font, buf);
        zep_bas_logg_cond(tt->core, 3, bas_lc_font, "\t\tsupported code pages: %s\n", buf);
    }
}

// Writes the supported code pages as text and returns their number. Bits 0 and 17 set give "cp1252
// cp932 " and 2; no known bits give an empty string and 0. The buffer must hold 512 bytes, as the
// function cannot check its size.
int zep_fnt_get_font_codepages(const fnt_font *font, char *buffer) {
    static const int16_t cpflag2cp[64] = {
        1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 0, 0, 0, 0, 0, 0, 0,
        874, 932, 936, 949, 950, 1361, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        869, 866, 865, 864, 863, 862, 861, 860, 857, 855, 852, 775, 737, 708, 850, 437};
    // Bits 9 to 15 and 22 to 47, the same positions that hold 0 in the table above.
    const uint64_t reserved = 0xFFFFFFC0FE00ull;
    // Joins the two 32-bit words so that the bit number is directly the index into cpflag2cp.
    const uint64_t bits = (font->codepage_ranges[0] & 0xFFFFFFFFull) | (font->codepage_ranges[1] << 32);
    size_t len = 0;
    int n = 0;
    buffer[0] = 0;
    for (int i = 0; i < 64; ++i) {
        if (!(bits >> i & 1) || (reserved >> i & 1) || !cpflag2cp[i]) continue;
        char item[16];
        int k = zep_bas_snprintf(nullptr, item, sizeof item, "cp%d ", static_cast<int>(cpflag2cp[i]));
        // Stops before an item that would not fit together with its terminator, so the text never
        // ends in half a code page name.
        if (k <= 0 || len + static_cast<size_t>(k) >= 512) break;
        // The extra byte copies the terminator, which the next item then overwrites; the buffer is
        // a valid string after each round.
        std::memcpy(buffer + len, item, static_cast<size_t>(k) + 1);
        len += static_cast<size_t>(k);
        ++n;
    }
    return n;
}

// Returns the table's units per em, or 0 when the table is missing or the value is outside the
// valid range. On success it also replaces tt->units_per_em, and with it the basis for later
// scaling.
int zep_tt_get_tab_SING(tt_fontfile *tt) {
    if (tt->sing) return valid_upm(tt->sing->units_per_em) ? tt->sing->units_per_em : 0;
    tab t;
    tt_tab_SING *s = open_tab<tt_tab_SING>(tt, "SING", t);
    if (!s) return 0;
    tt->sing = s;
    s->version_major = t.u16();
    s->version_minor = t.u16();
    s->glyphlet_version = t.u16();
    s->permissions = t.u16();
    s->main_gid = t.u16();
    s->units_per_em = t.u16();
    s->vert_advance = t.i16();
    s->vert_origin = t.i16();
    // The field has a fixed length of 28 bytes and need not be terminated, hence the zero added
    // behind it.
    t.bytes(s->unique_name, 28);
    s->unique_name[28] = 0;
    t.bytes(s->metamd5, 16);
    s->name_length = t.has(1) ? static_cast<uint8_t>(zep_tt_get_offset(tt, 1)) : 0;
    // The name is cut to 127 bytes and then to what the table still holds. name_length keeps the
    // stored value, so it can be larger than the text in base_glyph_name.
    size_t keep = s->name_length < 127 ? s->name_length : 127;
    // Cannot wrap: the reads so far were all checked against t.end, so the position is not past
    // it.
    uint64_t avail = t.end - tt->pos;
    if (keep > avail) keep = static_cast<size_t>(avail);
    zep_tt_read(tt, s->base_glyph_name, keep);
    s->base_glyph_name[keep] = 0;
    zep_bas_logg_cond(tt->core, 2, bas_lc_font,
                      "\tglyphlet '%s' version %d embeddingInfo %d mainGID %d unitsPerEm %d vertAdvance %d "
                      "baseGlyphName '%s'\n",
                      s->unique_name, static_cast<int>(s->glyphlet_version), static_cast<int>(s->permissions),
                      static_cast<int>(s->main_gid), static_cast<int>(s->units_per_em),
                      static_cast<int>(s->vert_advance), s->base_glyph_name);
    // The glyphlet's unique name takes the place of any full name found earlier, which has to be
    // freed first.
    if (tt->full_name) zep_bas_free(tt->core, tt->full_name);
    tt->full_name = dup_bytes(tt->core, s->unique_name, std::strlen(s->unique_name), "zep_tt_get_tab_SING");
    // the head rule: a unitsPerEm outside 16..16384 is not used
    if (!valid_upm(s->units_per_em)) {
        zep_bas_logg_cond(tt->core, 1, bas_lc_font, "\tInvalid value unitsPerEm=%d\n",
                          static_cast<int>(s->units_per_em));
        // Unlike head, the rejected record stays on tt, so a second call returns 0 from the first
        // line without reading or logging again.
        return 0;
    }
    tt->units_per_em = s->units_per_em;
    return s->units_per_em;
}

// ---------------------------------------------------------------------------
// name

namespace {

// Owns the buffer of one conversion and frees it on any way out, including early returns and
// continue. Pass it by reference only: a copy would free the same buffer twice.
struct conv_out {
    bas_core *core;
    char *p = nullptr;
    int n = 0;
    ~conv_out() {
        if (p) zep_bas_free(core, p);
    }
};

// UTF-16BE bytes as UTF-8; false when the conversion fails.
bool utf16be_to_utf8(bas_core *core, const void *in, size_t len, unsigned flags, conv_out &out) {
    // The converter takes the length as an int, so anything longer would turn into a wrong length
    // in the cast.
    if (len > 0x7FFFFFFF) return false;
    bas_textformat of = bas_tf_utf8;
    int rc = zep_bas_convert_string(core, bas_tf_utf16be, 0, nullptr, nullptr, static_cast<const char *>(in),
                                    static_cast<int>(len), &of, nullptr, &out.p, &out.n, flags, 0);
    return rc == 0 && out.p && out.n >= 0;
}

// Family, subfamily, full name and PostScript name, in the same order as the slots array in
// zep_tt_get_tab_name; the two must be changed together.
const int name_ids[4] = {1, 2, 4, 6};

}  // namespace

// Works in two modes. With tt->search_name set it only tells whether this font bears that name: 1
// for a match, 0 for none. Otherwise it fills the four name strings and returns 1. A missing table
// gives 0 in both modes.
int zep_tt_get_tab_name(tt_fontfile *tt) {
    bas_core *core = tt->core;
    // Embedded fonts do not need their names, so the table is read for them only to be logged.
    if (tt->embedded && !zep_bas_logg_is_enabled(core, 5, bas_lc_font)) return 1;
    // Contrary to the other readers, a repeated call reads the table afresh and drops the earlier
    // records.
    if (tt->name) {
        zep_bas_free(core, tt->name->records);
        zep_bas_free(core, tt->name);
        tt->name = nullptr;
    }
    tab t;
    tt_tab_name *nt = open_tab<tt_tab_name>(tt, "name", t);
    if (!nt) return 0;
    tt->name = nt;
    nt->format = t.u16();
    // format 1 adds language-tag records behind the name records: ignored
    if (nt->format != 0 && nt->format != 1 && nt->format != 0xFFFF) zep_tt_error(tt);
    nt->count = t.u16();
    if (nt->count == 0) zep_tt_error(tt);
    nt->string_offset = t.u16();
    // Each record is 12 bytes; this one check covers the six unchecked reads per record in the
    // loop below.
    t.need(12 * static_cast<uint64_t>(nt->count));
    nt->records = static_cast<tt_namerec *>(
        zep_bas_malloc_impl(core, sizeof(tt_namerec) * nt->count, "zep_tt_get_tab_name"));
    for (unsigned i = 0; i < nt->count; ++i) {
        tt_namerec &r = nt->records[i];
        r.platform_id = zep_tt_get_ushort(tt);
        r.encoding_id = zep_tt_get_ushort(tt);
        r.language_id = zep_tt_get_ushort(tt);
        r.name_id = zep_tt_get_ushort(tt);
        r.length = zep_tt_get_ushort(tt);
        r.offset = zep_tt_get_ushort(tt);
    }
    // The offset counts from the start of the table, not from the end of the records.
    nt->storage = t.begin + nt->string_offset;
    nt->table_end = t.end;
    // a string is usable only when it lies inside the table
    auto string_of = [&](const tt_namerec &r) -> const unsigned char * {
        uint64_t at = nt->storage + r.offset;
        // The start is tested first, so that the subtraction cannot wrap when the string begins
        // past the table's end.
        if (at > nt->table_end || r.length > nt->table_end - at) return nullptr;
        return tt->start + at;
    };
    if (zep_bas_logg_is_enabled(core, 5, bas_lc_font)) {
        for (unsigned i = 0; i < nt->count; ++i) {
            const tt_namerec &r = nt->records[i];
            zep_bas_logg_cond(core, 5, bas_lc_font, "\t\t%d. platform %d encoding %d language 0x%04X nameID %d length %d\n",
                              static_cast<int>(i), static_cast<int>(r.platform_id), static_cast<int>(r.encoding_id),
                              static_cast<int>(r.language_id), static_cast<int>(r.name_id), static_cast<int>(r.length));
            if (const unsigned char *s = string_of(r)) zep_bas_logg_hexdump(core, "", "\t\t\t", s, r.length);
        }
        if (tt->embedded) return 1;
    }

    if (tt->search_name) {
        conv_out mac{core};
        // The wanted name is UTF-16BE and can be compared byte for byte with Windows records.
        // Macintosh records hold single bytes, so they are compared with the UTF-8 form, which
        // agrees with them for ASCII names. If the conversion fails, only the Macintosh comparison
        // is dropped.
        bool have_mac = utf16be_to_utf8(core, tt->search_name, static_cast<size_t>(tt->search_name_len), 0, mac);
        for (int pass = 0; pass < 8; ++pass) {
            for (unsigned i = 0; i < nt->count; ++i) {
                const tt_namerec &r = nt->records[i];
                if (r.length == 0 || r.name_id != name_ids[pass % 4]) continue;
                const unsigned char *s = string_of(r);
                if (!s) continue;
                bool match = false;
                if (r.platform_id == 3)
                    match = r.length == tt->search_name_len && std::memcmp(s, tt->search_name, r.length) == 0;
                else if (r.platform_id == 1 && r.language_id == 0 && have_mac)
                    match = r.length == mac.n && std::memcmp(s, mac.p, r.length) == 0;
                if (match) {
                    zep_bas_logg_cond(core, 1, bas_lc_font, "\t\tface name matches nameID %d\n",
                                      static_cast<int>(r.name_id));
                    return 1;
                }
            }
        }
        return 0;
    }

    // Passes 0 to 3 choose the preferred record for each name ID, passes 4 to 7 a fallback for the
    // same IDs; -1 means none. Pass 5, for example, is the fallback for name_ids[1], the
    // subfamily.
    int pick[8];
    for (int pass = 0; pass < 8; ++pass) {
        pick[pass] = -1;
        for (unsigned i = 0; i < nt->count; ++i) {
            const tt_namerec &r = nt->records[i];
            if (r.length == 0 || r.name_id != name_ids[pass % 4] || !string_of(r)) continue;
            if (pass < 4) {
                // A US English Windows record replaces any earlier choice, while a Macintosh
                // English one counts only if nothing has been chosen yet. The result therefore
                // does not depend on which platform comes first in the table.
                if (r.platform_id == 3 && r.language_id == 0x409)
                    pick[pass] = static_cast<int>(i);
                else if (r.platform_id == 1 && r.language_id == 0 && pick[pass] < 0)
                    pick[pass] = static_cast<int>(i);
            } else if (r.platform_id == 3 && (r.encoding_id == 0 || r.encoding_id == 1)) {
                // As a fallback, the first Windows record of any language will do, provided its
                // encoding is symbol or Unicode BMP, whose strings are UTF-16BE.
                pick[pass] = static_cast<int>(i);
                break;
            }
        }
        if (pick[pass] >= 0)
            zep_bas_logg_cond(core, 3, bas_lc_font, "\t\t\tnameID %d: picked from %d. %s\n", name_ids[pass % 4],
                              pick[pass], pass < 4 ? "" : "(fallback)");
    }
    char **slots[4] = {&tt->family_name, &tt->subfamily_name, &tt->full_name, &tt->ps_name};
    bool got[4] = {false, false, false, false};
    for (int pass = 0; pass < 8; ++pass) {
        int k = pass % 4;
        // A fallback is used only if the preferred record gave no text, be it missing, not
        // convertible or "00".
        if (pick[pass] < 0 || got[k]) continue;
        const tt_namerec &r = nt->records[pick[pass]];
        const unsigned char *s = string_of(r);
        char *text = nullptr;
        if (r.platform_id == 3) {
            conv_out c{core};
            unsigned flags = tt->keep ? (bas_cf_try7bit | bas_cf_withbom) : 0u;
            if (!utf16be_to_utf8(core, s, r.length, flags, c)) continue;
            // c frees its buffer at the end of this block, so the text that outlives it has to be
            // a copy.
            text = dup_bytes(core, c.p, static_cast<size_t>(c.n), "zep_tt_get_tab_name");
        } else {
            text = dup_bytes(core, s, r.length, "zep_tt_get_tab_name");
        }
        // Treated as no name at all; got stays false, so the fallback pass for this name still has
        // its turn.
        if (std::strcmp(text, "00") == 0) {
            zep_bas_free(core, text);
            continue;
        }
        // The slot may hold a string from before, such as the full name set by
        // zep_tt_get_tab_SING.
        if (*slots[k]) zep_bas_free(core, *slots[k]);
        *slots[k] = text;
        got[k] = true;
    }
    zep_bas_logg_cond(core, 5, bas_lc_font, "\t\tfamily '%s' subfamily '%s' full '%s' PostScript '%s'\n",
                      tt->family_name ? tt->family_name : "", tt->subfamily_name ? tt->subfamily_name : "",
                      tt->full_name ? tt->full_name : "", tt->ps_name ? tt->ps_name : "");
    return 1;
}

// ---------------------------------------------------------------------------
// post and PCLT

void zep_tt_get_tab_post(tt_fontfile *tt) {
    bas_core *core = tt->core;
    if (tt->post) return;
    tab t;
    tt_tab_post *p = open_tab<tt_tab_post>(tt, "post", t);
    if (!p) return;
    tt->post = p;
    p->version = t.fixed();
    p->italic_angle = t.fixed();
    p->underline_position = t.i16();
    p->underline_thickness = t.i16();
    p->is_fixed_pitch = t.u32();
    for (auto &m : p->mem) m = t.u32();
    p->glyph_count = tt->num_glyphs;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tpost table version %g%s\n", p->version,
                      p->version == 2.5   ? " (deprecated, not supported)"
                      : p->version == 3.0 ? " (no information available)"
                                          : "");
    // Small 16.16 values are exact in a double, so comparing with == is reliable here.
    const bool v1 = p->version == 1.0, v2 = p->version == 2.0;
    // Other versions yield the metrics above but no glyph names, and leave the names in the font
    // record alone.
    if (!v1 && !v2) return;
    // Version 1.0 stores no indices: glyph i simply has standard name i.
    if (v1) p->glyph_count = 258;
    // standard names asked for (marked while the indices are read) and the
    // custom names' bytes in the table
    bool used[258] = {};
    // version 2.0: the glyph name indices, read from the image where they
    // lie; indices from the first reserved one on count as 0
    const unsigned char *q = nullptr;
    int indices = 0;
    // The custom names: Pascal strings from `after` up to the table's end
    // (bounded by the image), walked as glyphs ask for them; name_at[k] for
    // the walked ones. Every name has at most 256 bytes: the custom part of
    // the block is at most that many per name.
    uint64_t after = 0, end = 0, at = 0, span = 0;
    int want = 0, walked = 0;
    if (v2) {
        int n = t.u16();
        p->glyph_count = n;
        // Covers the whole index array, which is then read through q without further checks.
        t.need(2 * static_cast<uint64_t>(n));
        after = tt->pos + 2 * static_cast<uint64_t>(n);
        q = tt->start + tt->pos;  // 2n bytes checked above
        int custom = 0;
        bool reserved = false;
        int i = 0;
        for (; i < n; ++i) {
            const unsigned idx = static_cast<unsigned>(q[2 * i] << 8 | q[2 * i + 1]);
            if (idx < 258) {
                used[idx] = true;
            } else if (idx < 32768) {
                // Counts custom names by the glyphs that ask for one, which is an upper limit for
                // how many the walk has to find.
                if (!p->per_glyph) ++custom;
            } else if (idx == 0xFFFF) {
                // Index 0xFFFF switches to another scheme: the stored names then follow glyph
                // order from glyph 1 on, the indices no longer matter, and n - 1 names are
                // expected.
                if (!p->per_glyph) {
                    p->per_glyph = 1;
                    custom = n - 1;
                }
            } else {
                zep_bas_warn(core, FNT_E_TRUETYPE_POST_TABLE, static_cast<int>(idx));
                // After a reserved index the custom names are given up altogether, as want stays
                // 0. Glyphs before it still get their standard names.
                reserved = true;
                break;
            }
        }
        indices = i;
        tt->pos = after;
        if (!reserved && n > 0 && custom > 0) {
            want = custom < n ? custom : n;
            // Not initialized: only entries below walked may be read.
            p->name_at = static_cast<uint64_t *>(
                zep_bas_malloc_impl(core, sizeof(uint64_t) * static_cast<size_t>(want), "zep_tt_get_tab_post"));
            const uint64_t image = static_cast<uint64_t>(tt->end - tt->start);
            end = t.end < image ? t.end : image;
            at = after;
            p->name_count = custom;
        }
    }
    const unsigned char *img = tt->start;
    uint64_t *name_at = p->name_at;
    // walks on until custom name k is found or the names end
    auto walk_to = [&](int k) {
        while (walked <= k && walked < want && at < end) {
            const uint64_t len = img[at];
            // No wrap here, as the loop condition guarantees at < end. The length byte itself
            // accounts for the 1.
            if (len > end - at - 1) {
                want = walked;  // a name past the end ends the names
                break;
            }
            // If the names begin at 100 with a 3-byte name and a 1-byte name, name_at becomes 100
            // and 104, and the walk stands at 106.
            name_at[walked++] = at;
            at += 1 + len;
        }
    };
    walk_to(0);  // no custom part of the block without one name
    // Bounds the copy by the bytes left in the table and by 256 per expected name. A long tail
    // behind the names thus does not inflate the block, yet every name the walk may still find
    // fits in.
    if (walked > 0) span = end - after < 256 * static_cast<uint64_t>(want) ? end - after : 256 * static_cast<uint64_t>(want);
    // glyph names of the font record: copied into one block that the record
    // owns and the names array borrows from
    fnt_font *f = tt->font;
    // The post table may name more glyphs than maxp announced; the larger count decides the size
    // of the names array.
    int count = p->glyph_count > tt->num_glyphs ? p->glyph_count : tt->num_glyphs;
    // The old names go first, since the array is about to be refilled with pointers into a new
    // block.
    zep_fnt_cleanup_font_glyphnames(f);
    f->arrflags &= ~static_cast<uint32_t>(FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES);
    if (count > f->glyph_count) f->glyph_count = count;
    zep_fnt_alloc_arrays(f, FNT_A_GLYPHNAMES);
    // Names are written only up to the real size of the array, whatever the table claims.
    const int limit = p->glyph_count < static_cast<int>(f->glyphnames.size())
                          ? p->glyph_count
                          : static_cast<int>(f->glyphnames.size());
    // The block: the custom names' part of the table (Pascal strings back
    // to back, copied at once; a name's end is set where the next length
    // byte lies when a glyph takes it), then each standard name once.
    const size_t custom_bytes = static_cast<size_t>(span);
    const char *standard[258] = {};
    size_t lengths[258] = {};
    size_t bytes = custom_bytes;
    if (v1)
        for (int i = 0; i < 258 && i < limit; ++i) used[i] = true;
    // With a glyph table on the core the standard names may differ from the built-in ones, so they
    // are then looked up through this core each time.
    const char *const *builtin = core->pglyphtab ? nullptr : builtin_standard_names(core);
    // Indices 0 and 1, .notdef and .null in the Macintosh order, are left out and yield null
    // names.
    for (int idx = 2; idx < 258 && !p->per_glyph; ++idx) {
        if (!used[idx]) continue;
        standard[idx] = builtin ? builtin[idx] : zep_bas_unicode2glyphname(core, tt_macglyph_to_unicode[idx]);
        if (!standard[idx]) continue;
        lengths[idx] = std::strlen(standard[idx]);
        // Counted once per name, however many glyphs use it; those glyphs share one copy.
        bytes += lengths[idx] + 1;
    }
    if (bytes > 0) {
        f->name_pool.reset(static_cast<char *>(zep_bas_malloc_impl(core, bytes, "zep_tt_get_tab_post")), bytes);
        char *pool = f->name_pool.get();
        // Skips the first length byte, which shifts the text by one: a name whose length byte is
        // at pos starts at pool + (pos - after). The byte gained at the end holds the last name's
        // terminator.
        if (custom_bytes) std::memcpy(pool, img + after + 1, custom_bytes - 1);
        char *out = pool + custom_bytes;
        for (int idx = 2; idx < 258; ++idx) {
            if (!standard[idx]) continue;
            std::memcpy(out, standard[idx], lengths[idx] + 1);
            // From here on the pointer refers to the copy in the block, so the names do not depend
            // on the lookup's own strings.
            standard[idx] = out;
            out += lengths[idx] + 1;
        }
        const char **names = f->glyphnames.get();
        auto custom_name = [&](int k) -> const char * {
            // custom name k goes to the first glyph that asks for it only
            if (k >= walked) walk_to(k);
            // The order counts: name_at[k] is not initialized when k was never reached by the
            // walk.
            if (k >= walked || !name_at[k]) return nullptr;
            const uint64_t pos = name_at[k];
            char *own = pool + (pos - after);
            // The terminator overwrites the next name's length byte in the block. That is harmless
            // because lengths are taken from the image, so names can be handed out in any order.
            // For 3 f o o 1 a, the block holds f o o 1 a; own[3] = 0 ends "foo", and "a" begins at
            // offset 4.
            own[img[pos]] = 0;
            // 0 marks the name as taken; no real name lies at position 0 of the image, as the
            // table's own header comes before it.
            name_at[k] = 0;
            return own;
        };
        if (p->per_glyph) {
            // Glyph 0 has no stored name in this scheme, so glyph i takes name i - 1.
            for (int i = 1; i < limit; ++i) names[i] = custom_name(i - 1);
        } else if (v1) {
            for (int i = 2; i < limit; ++i) names[i] = standard[i];
        } else {
            // Glyphs from the first reserved index on are not visited.
            const int m = indices < limit ? indices : limit;
            for (int i = 0; i < m; ++i) {
                const unsigned idx = static_cast<unsigned>(q[2 * i] << 8 | q[2 * i + 1]);
                names[i] = idx < 258 ? standard[idx] : custom_name(static_cast<int>(idx - 258));
            }
        }
    }
    // the read position after the last name, as a whole walk leaves it
    if (want > 0) {
        walk_to(want - 1);
        tt->pos = at;
    }
    // The count can only grow here, so arrays already sized for the old one may be shorter than
    // tt->num_glyphs; check their own counts when indexing them.
    if (p->glyph_count > tt->num_glyphs) tt->num_glyphs = p->glyph_count;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\t\t\tNumber of glyphs (taken maximum): %d\n", tt->num_glyphs);
}

void zep_tt_get_tab_PCLT(tt_fontfile *tt) {
    if (tt->pclt) return;
    tab t;
    tt_tab_PCLT *p = open_tab<tt_tab_PCLT>(tt, "PCLT", t);
    if (!p) return;
    tt->pclt = p;
    // A table too short for its fields leaves the heights at the 0 of the fresh record and is not
    // an error.
    if (!t.has(14)) return;
    // 4 + 4 + 2 bytes.
    tt->pos += 10;  // version, fontNumber, pitch
    p->x_height = zep_tt_get_ushort(tt);
    if (!t.has(6)) return;
    tt->pos += 4;  // style, typeFamily
    p->cap_height = zep_tt_get_ushort(tt);
}

// ---------------------------------------------------------------------------
// Metrics

int zep_tt_gid2width(tt_fontfile *tt, int gid) {
    int w;
    if (tt->hmtx && tt->hmtx->count > 0) {
        // Glyphs past the full entries share the last advance: with 3 entries, glyph 10 uses
        // metrics[2]. A negative number counts as glyph 0.
        int i = gid < 0 ? 0 : gid >= tt->hmtx->count ? tt->hmtx->count - 1 : gid;
        w = tt->hmtx->metrics[i].advance;
    } else if (!zep_tt_cff_width(tt, gid, &w)) {
        zep_bas_warn(tt->core, FNT_E_GLYPH_WIDTHS_MISSING);
        w = tt->units_per_em;
    }
    if (w < 0) w = 0;
    return scale(tt, w);
}

void zep_tt_gid2vmetrics(tt_fontfile *tt, int gid) {
    if (gid < 0 || gid >= tt->num_glyphs) zep_tt_error(tt);
    fnt_font *f = tt->font;
    // The array is created on the first request, sized for all glyphs known by then.
    if (!f->vmetrics) {
        if (f->glyph_count < tt->num_glyphs) f->glyph_count = tt->num_glyphs;
        zep_fnt_alloc_arrays(f, FNT_A_VMETRICS);
    }
    // tt->num_glyphs may have grown since the array was made; such a glyph gets no vertical
    // metrics.
    if (static_cast<size_t>(gid) >= f->vmetrics.size()) return;
    double adv = tt->units_per_em;
    // Already in thousandths of an em and so not scaled, while adv starts out in font units.
    int origin = 880;
    if (tt->vmtx && gid < tt->vmtx->count) {
        adv = tt->vmtx->entries[gid].advance;
        // Without loca or VORG the entry still holds the bare top side bearing, so the default
        // origin is kept.
        if (tt->loca || tt->vorg) origin = scale_floor(tt, tt->vmtx->entries[gid].origin);
    }
    int a = scale_floor(tt, adv);
    fnt_vmetric &m = f->vmetrics[static_cast<size_t>(gid)];
    // Vertical advance runs downward and is stored negative: 2048 units at 2048 per em give -1000.
    // A small units_per_em can push the scaled value far beyond 16 bits, hence the limit.
    m.yadvance = static_cast<int16_t>(a > 32767 ? -32767 : -a);
    m.height = static_cast<uint16_t>(origin < 0 ? 0 : origin > 65535 ? 65535 : origin);
}

// Fills the font record from the tables read so far. head goes before the CFF bounding box and
// post before the CFF style data; OS/2 goes before hhea, and PCLT only fills heights that OS/2
// does not have. Fields without any source keep their former values.
void zep_fnt_set_tt_fontvalues(tt_fontfile *tt) {
    static const double wdpercentage[10] = {100, 50, 62.5, 75, 87.5, 100, 112.5, 125, 150, 200};
    fnt_font *f = tt->font;
    bas_core *core = tt->core;
    if (tt->head) {
        f->fontbbox[0] = scale(tt, tt->head->xmin);
        f->fontbbox[1] = scale(tt, tt->head->ymin);
        f->fontbbox[2] = scale(tt, tt->head->xmax);
        f->fontbbox[3] = scale(tt, tt->head->ymax);
    }
    if (!tt->head && tt->cff) {
        for (int k = 0; k < 4; ++k) f->fontbbox[k] = scale(tt, tt->cff->fontbbox[k]);
    }
    if (!tt->post && tt->cff) {
        f->italic_angle = tt->cff->italic_angle;
        f->is_fixed_pitch = tt->cff->is_fixed_pitch != 0;
        f->underline_position = scale(tt, tt->cff->underline_position);
        f->underline_thickness = scale(tt, tt->cff->underline_thickness);
    }
    if (tt->post) {
        f->italic_angle = tt->post->italic_angle;
        f->is_fixed_pitch = tt->post->is_fixed_pitch != 0;
        f->underline_position = scale(tt, tt->post->underline_position);
        f->underline_thickness = scale(tt, tt->post->underline_thickness);
    }
    const tt_tab_OS_2 *o = tt->os2;
    // Set when OS/2 is missing, and below also when it is empty; weight and line metrics then come
    // from head and hhea.
    bool from_hhea = !o;
    if (o) {
        if (tt->embedded && f->default_width == FNT_UNSET) {
            int c = o->us_width_class > 9 ? 9 : o->us_width_class;
            // Scales a standard width of 250 by the width class: class 5 is 100 percent and gives
            // 250, class 3 is 75 percent, 187.5 + 0.5 = 188. Class 0, also the value of a missing
            // field, counts as normal width.
            f->default_width = zep_bas_double2int(wdpercentage[c] * 250 / 100 + 0.5);
        }
        // Weight and line metrics all 0 mean that the table was never filled in, so it is passed
        // over in favour of hhea.
        const bool all_zero = o->us_weight_class == 0 && o->s_typo_ascender == 0 &&
                              o->s_typo_descender == 0 && o->s_typo_line_gap == 0;
        if (all_zero) {
            from_hhea = true;
        } else {
            f->weight = zep_fnt_check_weight(o->us_weight_class);
            if (o->typo_present) {
                f->ascender = scale(tt, o->s_typo_ascender);
                f->descender = scale(tt, o->s_typo_descender);
                f->linegap = scale(tt, o->s_typo_line_gap);
            } else if (tt->hhea) {
                f->ascender = scale(tt, tt->hhea->ascender);
                f->descender = scale(tt, tt->hhea->descender);
                f->linegap = scale(tt, tt->hhea->line_gap);
            }
            // Values of 0 and 1 are taken as not set and leave the font's height as it is.
            if (o->s_cap_height != FNT_UNSET && o->s_cap_height > 1) f->cap_height = scale(tt, o->s_cap_height);
            if (o->sx_height != FNT_UNSET && o->sx_height > 1) f->x_height = scale(tt, o->sx_height);
        }
    }
    if (from_hhea) {
        if (tt->head) f->weight = zep_fnt_macfontstyle2weight(tt->head->mac_style);
        if (tt->hhea) {
            f->ascender = scale(tt, tt->hhea->ascender);
            f->descender = scale(tt, tt->hhea->descender);
            f->linegap = scale(tt, tt->hhea->line_gap);
        }
    }
    if (tt->pclt) {
        // Used only if OS/2 lacks the field altogether; a 0 stored there still shuts out the PCLT
        // value.
        if (!o || o->s_cap_height == FNT_UNSET) f->cap_height = scale_floor(tt, tt->pclt->cap_height);
        if (!o || o->sx_height == FNT_UNSET) f->x_height = scale_floor(tt, tt->pclt->x_height);
    }
    // Glyph 0 is the one shown for missing characters, so its width serves as default. It needs
    // units_per_em and the width source to be loaded by now.
    if (!tt->embedded) f->default_width = zep_tt_gid2width(tt, 0);
    zep_bas_logg_cond(core, 3, bas_lc_font,
                      "\t\tfont values: bbox %g %g %g %g ascender %d descender %d capHeight %d xHeight %d "
                      "weight %d\n",
                      f->fontbbox[0], f->fontbbox[1], f->fontbbox[2], f->fontbbox[3], f->ascender, f->descender,
                      f->cap_height, f->x_height, f->weight);
}

// Decodes one Type 2 charstring number at position and stores it in values[index]. Returns how
// many bytes follow the first one, so the caller moves on by the result plus 1, or -1 for
// operators and cut-off numbers, when values stays untouched. The caller has to keep index within
// the array.
int zep_tt_get_charstrings_operand(const unsigned char *bytes, int position, int length, double *values,
                                   int index) {
    if (!bytes || position < 0 || position >= length) return -1;
    const int b = bytes[position];
    const int left = length - position - 1;
    if (b == 28) {
        if (left < 2) return -1;
        // Signed 16 bits, high byte first: FF 9C gives -100.
        values[index] = zep_bas_get_be_short(bytes + position + 1);
        return 2;
    }
    if (b >= 32 && b <= 246) {
        // One byte for -107 to 107: byte 139 is 0.
        values[index] = b - 139;
        return 0;
    }
    if (b >= 247 && b <= 250) {
        if (left < 1) return -1;
        // Covers 108 to 1131, right after the one-byte range: bytes 247 0 give 108, and 250 255
        // give 768 + 255 + 108 = 1131.
        values[index] = (b - 247) * 256 + bytes[position + 1] + 108;
        return 1;
    }
    if (b >= 251 && b <= 254) {
        if (left < 1) return -1;
        // The mirror image, -108 to -1131: bytes 251 0 give -108.
        values[index] = -(b - 251) * 256 - bytes[position + 1] - 108;
        return 1;
    }
    if (b == 255) {
        // 16.16 fixed
        if (left < 4) return -1;
        // Bytes 00 01 80 00 are 98304 and give 1.5; this form is why values are doubles.
        values[index] = zep_bas_get_be_long(bytes + position + 1) / 65536.0;
        return 4;
    }
    return -1;
}
