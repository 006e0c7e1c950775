// /FirstChar, /LastChar, /Widths, /DW, /W, /DW2, /W2 and the space
// character. Every array is collected once through the object-path core's
// array references and walked by index: one path per element would make a
// long /W quadratic.
#include <algorithm>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_pdfwidths.h"
#include "fonts/fnt_type3.h"
#include "fonts/fnt_std14.h"

namespace {

bool logg(bas_core *core, int level) { return zep_bas_logg_is_enabled(core, level, bas_lc_font); }

// Together with is_simple_type this picks the reader in zep_fnt_read_pdffont_widths. A font type
// in neither list reads no widths and goes straight to the space search.
bool is_cid_type(int t) {
    return t == fnt_CIDFontType2 || t == fnt_CIDFontType0 || t == fnt_CIDFontType0C || t == fnt_OpenTypeC;
}
bool is_simple_type(int t) {
    return t == fnt_Type1 || t == fnt_MMType1 || t == fnt_TrueType || t == fnt_Type1C || t == fnt_OpenType ||
           t == fnt_Type3;
}

// A number entry of the dictionary; false when missing or of another type.
bool dict_num(imx_opath *ctx, const char *path, const char *key, double *out) {
    // The type is asked for first, so a missing or mistyped entry leaves *out untouched and
    // callers can apply their own default.
    const double t = zep_imx_opath_getnum(ctx, "type:%s/%s", path, key);
    if (static_cast<int>(t) != OPATH_NUMBER) return false;
    *out = zep_imx_opath_getnum(ctx, "%s/%s", path, key);
    return true;
}

// The array references are released on every exit.
struct refs {
    bas_vtr *v;
    explicit refs(bas_core *core) : v(zep_bas_vtr_new(core, &opath_numref_ced, nullptr, nullptr)) {}
    ~refs() { zep_bas_vtr_delete(v); }
    refs(const refs &) = delete;
    refs &operator=(const refs &) = delete;
    int size() const { return zep_bas_vtr_size(v); }
    const opath_numref &at(int i) const { return zep_bas_vtr_at(v, opath_numref, i); }
};

bool is_num(const opath_numref &r) { return r.type == OPATH_NUMBER; }
// Meaningful only for a reference that passed is_num; every caller tests that first.
double num(imx_opath *, const opath_numref &r) { return r.number; }

// A CID from a number: integer part, saturated.
int32_t cid_of(double v) { return zep_bas_double2int(v); }

// One of the two growable tables (widths, vertical metrics).
template <class T>
struct table {
    // The pointers lead into the font record, so a table object holds no state but the fill value.
    // Short-lived copies made by width_table or vmetric_table therefore all work on the same
    // array.
    fnt_font *font;
    int32_t *count;
    int32_t *capacity;
    fnt_array<T> *arr;
    uint32_t bit;
    T fill;

    // The table holds index needed-1 afterwards; needed is at most
    // FNT_MAX_WIDTH_CID + 1.
    void grow(int32_t needed) {
        // The count never shrinks here. Slots between count and capacity already hold the fill
        // value from the last allocation, so raising the count within the capacity needs no
        // writing.
        if (needed <= *count) return;
        if (needed > *capacity || !*arr) {
            // Without an array nothing is valid yet and filling starts at 0. Growing by at least
            // 1000 keeps set() from reallocating for each CID: an empty table asked for 301
            // entries gets capacity 1000, and a later request for 1200 gives max(1200, 2000) =
            // 2000, filled from index 301 on.
            const int32_t old = *arr ? *count : 0;
            *capacity = std::max(needed, (*arr ? *capacity : 0) + 1000);
            // The call gets only the font and the bit, so the new capacity has to be in the record
            // before it. The old array pointer must not be used afterwards.
            zep_fnt_realloc_arrays(font, bit);
            std::fill(arr->get() + old, arr->get() + *capacity, fill);
        }
        *count = needed;
    }
    // The index must lie in 0..FNT_MAX_WIDTH_CID. CIDs skipped on the way keep the fill value, so
    // gaps in /W read as the default width.
    void set(int32_t i, T v) {
        grow(i + 1);
        (*arr)[static_cast<size_t>(i)] = v;
    }
    // capacity cut to the count once reading is over
    void trim() {
        // An empty table is left alone, since there may be no array to cut.
        if (*count > 0 && *capacity != *count) {
            *capacity = *count;
            zep_fnt_realloc_arrays(font, bit);
        }
    }
};

// The fill is the default width at the moment of the call, so read_cid has to store /DW before it
// builds this table.
table<double> width_table(fnt_font *font) {
    return {font, &font->pdfwidth_count, &font->pdfwidth_capacity, &font->pdfwidths, FNT_A_PDFWIDTHS,
            font->default_width};
}
table<int32_t> vmetric_table(fnt_font *font) {
    // Same packing as vm_word: the advance in the low 16 bits, the origin height in the high 16.
    // The cast to uint16_t stops a negative advance from spreading its sign into the height: 880
    // and -1000 give 0x0370FC18.
    const uint32_t word = static_cast<uint16_t>(font->default_yadvance) |
                          (static_cast<uint32_t>(font->default_vorigin) << 16);
    return {font, &font->cidvm_count, &font->cidvm_capacity, &font->cidvmetrics, FNT_A_CIDVMETRICS,
            static_cast<int32_t>(word)};
}

// A table the record does not own is dropped before it is written.
template <class T>
void own_table(fnt_font *font, fnt_array<T> &a, uint32_t bit, int32_t *count, int32_t *capacity) {
    // The bit in arrflags marks ownership. Growing or filling a borrowed array would write into
    // memory that belongs to someone else, so it is let go without freeing, and the zeroed sizes
    // make the next grow start afresh.
    if (a && !(font->arrflags & bit)) {
        a.release(font->core, false);
        *count = 0;
        *capacity = 0;
    }
}

void warn_missed(fnt_font *font) {
    const char *name = font->fontname.get();
    zep_bas_warn(font->core, FNT_E_GLYPH_WIDTH_MISSED, name ? name : "");
}

void read_simple(fnt_font *font, imx_opath *ctx, const char *path, const fnt_type3_scales *t3) {
    bas_core *core = font->core;
    double v = 0;
    // Missing limits cover the whole code range 0..255, so the length of /Widths alone then
    // decides which codes get a width.
    const int64_t first = dict_num(ctx, path, "FirstChar", &v) ? zep_bas_double2int(v) : 0;
    const int64_t last = dict_num(ctx, path, "LastChar", &v) ? zep_bas_double2int(v) : 255;
    refs w(core);
    if (zep_imx_opath_getnumref_array(ctx, w.v, "%s/Widths", path)) {
        if (logg(core, 1)) zep_bas_logg(core, "\tWidths array found, default width: %g\n", font->default_width);
        const bool type3 = font->fonttype == fnt_Type3;
        // Type 3 widths are in glyph space and need the scale of the font matrix; the caller's
        // scales win over one computed from the matrix. Other simple fonts use the numbers as they
        // are.
        const double xscale = !type3 ? 1.0 : t3 ? t3->xscale : fnt_type3_xscale(font->fontmatrix.a);
        // Starts below any real width, so the first positive width only sets it and is not
        // compared with it.
        double largest = -1e18;
        bool all_equal = true;
        // Simple fonts have one-byte codes, hence a fixed table of 256. Both sizes are set before
        // the reallocation, which takes no size argument.
        font->pdfwidth_count = 256;
        font->pdfwidth_capacity = 256;
        zep_fnt_realloc_arrays(font, FNT_A_PDFWIDTHS);
        double *out = font->pdfwidths.get();
        const int64_t n = w.size();
        for (int64_t c = 0; c < 256; ++c) {
            // 64-bit: a /FirstChar near INT_MIN must not overflow c - first
            const int64_t k = c - first;
            double width = font->default_width;
            // Codes outside the range, beyond the end of the array or with a non-number keep the
            // default width. With /FirstChar 32, code 33 reads element 1; c >= first also keeps k
            // from going negative.
            if (c >= first && c <= last && k < n) {
                const opath_numref &r = w.at(static_cast<int>(k));
                if (is_num(r)) {
                    const double w0 = num(ctx, r);
                    width = zep_fnt_width_of(w0 * xscale);
                    // Zero and negative widths do not count for the comparison. Widths 500, 0, 500
                    // still count as all equal with largest 500; a following 600 clears all_equal
                    // and becomes the largest.
                    if (w0 > 0) {
                        if (largest > 0 && w0 != largest) all_equal = false;
                        if (w0 > largest) largest = w0;
                    }
                }
            }
            out[c] = width;
        }
        // The largest width is passed unscaled, as it stood in the array, along with the vertical
        // scale and the box of the glyphs.
        if (type3 && t3)
            zep_fnt_calc_type3_fsscale(font, all_equal ? 0 : 1, t3->yscale, largest, t3->boxwidth, t3->boxheight);
    } else {
        // the alternative names (Arial, TimesNewRoman,Bold ...) too
        if (font->standard_font || zep_fnt_is_alt_standard_font(font->fontname.get()))
            zep_fnt_generate_corefont_widths(font);
        // zep_fnt_generate_corefont_widths leaves 256 entries even when it matches no glyph, so
        // this is reached only when the name stands for no standard font and the record had no
        // widths before.
        if (!font->pdfwidths || font->pdfwidth_count == 0) {
            zep_bas_warn(core, FNT_E_GLYPH_WIDTHS_ARRAY);
            // no width anywhere: every code advances by the fallback width,
            // else its glyphs pile up at one point and read in no order
            if (!(font->default_width > 0)) font->default_width = 250;
        }
    }
    if (logg(core, 3) && font->pdfwidths) {
        zep_bas_logg(core, "\n\t\tCharacter widths:\n");
        for (int32_t c = 0; c < font->pdfwidth_count && c < 256; ++c)
            zep_bas_logg(core, "\t\tWidth[%3d]: %4g\n", c, font->pdfwidths[static_cast<size_t>(c)]);
    }
}

// Walks the runs [c [...]] and [c d v...] of a /W or /W2 array, where a
// range run has `values` numbers after d. list(start, inner) and
// range(start, d, k), k at c, answer false to end the walk.
template <class T, class List, class Range>
void walk_runs(fnt_font *font, imx_opath *ctx, const refs &w, table<T> &t, int values, List list, Range range) {
    // One vector serves the inner arrays of all runs, which saves an allocation for each run.
    refs inner(font->core);
    const int n = w.size();
    int k = 0;
    while (k < n) {
        // A run has to begin with a number. Anything else is skipped singly, so the walk can pick
        // up again at the next number.
        if (!is_num(w.at(k))) {
            ++k;
            continue;
        }
        if (k + 1 >= n) {
            warn_missed(font);
            return;
        }
        // A negative first CID is raised to 0, so the callbacks may use start as an index once
        // they have checked its upper limit.
        const int32_t start = std::max(cid_of(num(ctx, w.at(k))), 0);
        const opath_numref &next = w.at(k + 1);
        if (next.type == OPATH_ARRAY) {
            // Emptied before each read, so that list sees no elements of an earlier run.
            zep_bas_vtr_resize(inner.v, 0);
            zep_imx_opath_getnumref_locked_array(ctx, &next.location, inner.v);
            if (!list(start, inner)) return;
            k += 2;
        } else if (is_num(next)) {
            int32_t d = cid_of(num(ctx, next));
            // Clamping bounds the table whatever the document says, and it keeps d + 1 from
            // overflowing when cid_of has saturated at the largest int.
            if (d > FNT_MAX_WIDTH_CID) {
                warn_missed(font);
                d = FNT_MAX_WIDTH_CID;
            }
            // The range callbacks fill up to d without growing, so the table must reach d before
            // they run. A negative d needs no room, since start is at least 0 and such a range is
            // not written.
            if (d >= 0) t.grow(d + 1);
            // The last value of the run sits at k + 1 + values. For /W with [1 3 500] that is
            // index 2 of 3 and the run is complete; a /W2 run needs index k + 4.
            if (k + 1 + values >= n) {
                warn_missed(font);
                return;
            }
            if (!range(start, d, k)) return;
            k += 2 + values;
        } else {
            // A start followed by neither an array nor a number is skipped along with that
            // element.
            k += 2;
        }
    }
}

// /W: runs [c [w...]] and [c d w].
void read_w(fnt_font *font, imx_opath *ctx, const refs &w) {
    table<double> t = width_table(font);
    walk_runs(
        font, ctx, w, t, 1,
        [&](int32_t start, const refs &inner) {
            const int m = inner.size();
            bool dropped = false;
            for (int i = 0; i < m; ++i) {
                // 64 bits, because start can be as large as the saturated int and adding i would
                // overflow.
                const int64_t cid = static_cast<int64_t>(start) + i;
                if (cid > FNT_MAX_WIDTH_CID) {
                    dropped = true;
                    break;
                }
                // An element that is no number still uses up its CID, so the widths behind it stay
                // on their right places.
                if (is_num(inner.at(i))) t.set(static_cast<int32_t>(cid), zep_fnt_width_of(num(ctx, inner.at(i))));
            }
            if (dropped) warn_missed(font);
            return true;
        },
        [&](int32_t start, int32_t d, int k) {
            // walk_runs has grown the table to d + 1 already. A range that ends before it starts
            // is passed over and the walk goes on; 10 12 500 sets CIDs 10, 11 and 12, replacing
            // what earlier runs put there.
            if (start <= FNT_MAX_WIDTH_CID && d >= start && is_num(w.at(k + 2))) {
                const double width = zep_fnt_width_of(num(ctx, w.at(k + 2)));
                std::fill(font->pdfwidths.get() + start, font->pdfwidths.get() + d + 1, width);
            }
            return true;
        });
}

int32_t vm_word(double w1y, double vy) {
    // The uint16_t casts keep the low 16 bits of each value, so a negative advance survives as
    // two's complement and cannot disturb the other half.
    const uint32_t lo = static_cast<uint16_t>(zep_bas_double2int(w1y));
    const uint32_t hi = static_cast<uint16_t>(zep_bas_double2int(vy));
    return static_cast<int32_t>(lo | (hi << 16));
}

// /W2: runs [c [w1y vx vy ...]] and [c d w1y vx vy].
void read_w2(fnt_font *font, imx_opath *ctx, const refs &w) {
    table<int32_t> t = vmetric_table(font);
    walk_runs(
        font, ctx, w, t, 3,
        [&](int32_t start, const refs &inner) {
            const int m = inner.size();
            // One past the last CID that gets metrics, counting whole triples only and cut at the
            // table limit. Start 120 with six numbers gives 122, so CIDs 120 and 121 are written.
            // Growing once up front lets the loop store directly.
            const int64_t end = std::min<int64_t>(static_cast<int64_t>(start) + m / 3, FNT_MAX_WIDTH_CID + 1);
            if (static_cast<int64_t>(start) + m / 3 > FNT_MAX_WIDTH_CID + 1) warn_missed(font);
            if (end > start) t.grow(static_cast<int32_t>(end));
            for (int i = 0; i < m; i += 3) {
                // Unlike in read_w, a wrong type here ends the whole walk, not just this run. The
                // triples stored so far remain. The middle number, vx, is neither tested nor used.
                if (!is_num(inner.at(i))) return false;
                if (i + 2 >= m) {
                    warn_missed(font);
                    return false;
                }
                if (!is_num(inner.at(i + 2))) return false;
                const int64_t cid = static_cast<int64_t>(start) + i / 3;
                if (cid >= end) break;
                font->cidvmetrics[static_cast<size_t>(cid)] = vm_word(num(ctx, inner.at(i)), num(ctx, inner.at(i + 2)));
            }
            return true;
        },
        [&](int32_t start, int32_t d, int k) {
            // Offsets 2 and 4 hold w1y and vy; vx at offset 3 is skipped, as in the list form.
            if (!is_num(w.at(k + 2)) || !is_num(w.at(k + 4))) return false;
            if (start <= FNT_MAX_WIDTH_CID && d >= start) {
                const int32_t word = vm_word(num(ctx, w.at(k + 2)), num(ctx, w.at(k + 4)));
                std::fill(font->cidvmetrics.get() + start, font->cidvmetrics.get() + d + 1, word);
            }
            return true;
        });
}

int read_cid(fnt_font *font, imx_opath *ctx, const char *path) {
    bas_core *core = font->core;
    // Saved before /DW replaces it, because the space width of an embedded font is taken from the
    // earlier default width.
    const int before = zep_bas_double2int_round(font->default_width);
    double v = 0;
    // Without /DW the default is 1000. It must be set before any width_table call, which copies it
    // as the fill value.
    font->default_width = dict_num(ctx, path, "DW", &v) ? zep_fnt_width_of(v) : 1000;
    // An embedded font with an earlier default width of 278 yields 278; one without a positive
    // value, or a font that is not embedded, yields 250.
    const int space = font->embedded && before > 0 ? before : 250;
    {
        refs w(core);
        if (zep_imx_opath_getnumref_array(ctx, w.v, "%s/W", path)) {
            if (logg(core, 1)) zep_bas_logg(core, "\tW array found, default width: %g\n", font->default_width);
            read_w(font, ctx, w);
            if (logg(core, 3) && font->pdfwidths) {
                zep_bas_logg(core, "\n\t\tCID widths:\n");
                for (int32_t c = 0; c < font->pdfwidth_count; ++c)
                    zep_bas_logg(core, "\t\tWidth[%3d]: %4g\n", c, font->pdfwidths[static_cast<size_t>(c)]);
            }
        } else if (!font->vertical) {
            if (logg(core, 1))
                zep_bas_logg(core, "\tW array not found, default width: %g\n", font->default_width);
            // A horizontal font without /W still gets a table, with 1000 entries at the default
            // width. A vertical one gets none here.
            width_table(font).grow(1000);
        }
        width_table(font).trim();
    }
    {
        refs d(core);
        // Read before /W2, since vmetric_table builds its fill word from these two defaults. The
        // first element is the origin height, and a later number is the advance, so [880 -1000]
        // sets 880 and -1000. A non-number leaves its default as it was.
        if (zep_imx_opath_getnumref_array(ctx, d.v, "%s/DW2", path)) {
            for (int i = 0; i < d.size(); ++i) {
                if (!is_num(d.at(i))) continue;
                const int x = zep_bas_double2int(num(ctx, d.at(i)));
                if (i == 0)
                    font->default_vorigin = static_cast<uint16_t>(x);
                else
                    font->default_yadvance = static_cast<int16_t>(x);
            }
        }
        if (font->vertical && logg(core, 1))
            zep_bas_logg(core, "\tDefault vertical metrics: height: %d, yadvance: %d\n", font->default_vorigin,
                         font->default_yadvance);
    }
    refs w2(core);
    if (zep_imx_opath_getnumref_array(ctx, w2.v, "%s/W2", path)) {
        zep_bas_insert_propsbuf(core, ".vertmetrics");
        if (logg(core, 1)) zep_bas_logg(core, "\tW2 array found\n");
        read_w2(font, ctx, w2);
        vmetric_table(font).trim();
        if (font->vertical && logg(core, 3)) {
            zep_bas_logg(core, "\n\t\tCID vertical metrics:\n");
            for (int32_t c = 0; c < font->cidvm_count; ++c) {
                // Taken as unsigned so that the shift brings down the height without sign bits;
                // the low half goes through int16_t to regain its sign.
                const uint32_t word = static_cast<uint32_t>(font->cidvmetrics[static_cast<size_t>(c)]);
                zep_bas_logg(core, "\t\t[%3d]: height: %d, yadvance: %d\n", c, static_cast<int>(word >> 16),
                             static_cast<int>(static_cast<int16_t>(word & 0xFFFF)));
            }
        }
    }
    return space;
}

// The Unicode of a CID for the space search: one value, or -1.
int cid_single_unicode(fnt_font *font, fnt_cmapstack *stack, int cid) {
    fnt_cmap_units values;
    const fnt_cmap *map = nullptr;
    // The font's own ToUnicode map goes before the CMap, and cid2uni is asked only when there is
    // neither. A map that has no single value for the CID gives -1 without a further try.
    if (font->tounicode)
        map = font->tounicode;
    else if (font->cmap_index != -1 && stack)
        map = zep_fnt_get_cmap(stack, font->cmap_index);
    if (map) {
        const int n = zep_fnt_get_cmap_unicodelist(font->core, map, cid, values);
        // A CID that stands for several characters, such as a ligature, cannot be the space.
        return n == 1 ? (values[0] & 0xFFFF) : -1;
    }
    if (font->cid2uni && static_cast<size_t>(cid) < font->cid2uni.size()) {
        const int u = font->cid2uni[static_cast<size_t>(cid)];
        return u >= 1 ? (u & 0xFFFF) : -1;
    }
    return -1;
}

}  // namespace

void zep_fnt_find_space_char(fnt_font *font, fnt_cmapstack *stack, int default_space_width) {
    bas_core *core = font->core;
    // In order of preference: the space, the no-break space, and the space in the private use
    // range of symbol fonts. Each is searched through all codes before the next, so a real space
    // at code 200 wins over a no-break space at code 5.
    static const int candidates[] = {0x20, 0xA0, 0xF020};
    int found = -1;
    for (int cand : candidates) {
        switch (font->codekind) {
        case bas_enc_custom:
            if (font->code2uni)
                for (int c = 0; c < 256 && found < 0; ++c)
                    if (font->code2uni[static_cast<size_t>(c)] == cand) found = c;
            break;
        case bas_enc_glyphid:
            for (int c = 0; c < font->cid_count && found < 0; ++c)
                if (cid_single_unicode(font, stack, c) == cand) found = c;
            break;
        case bas_enc_unicode:
        case bas_enc_cjkcode: {
            // With no CMap to ask, the first candidate already settles on CID 1 and ends the
            // search.
            if (font->cmap_index == -1 || !stack) {
                found = 1;
                break;
            }
            const fnt_cmap *map = zep_fnt_get_cmap(stack, font->cmap_index);
            if (!map) break;
            // The candidate as a two-byte code with high byte 0. Unicode fonts look up both bytes,
            // CJK codes only the second one as a one-byte code.
            const unsigned char two[2] = {0, static_cast<unsigned char>(cand & 0xFF)};
            size_t pos = 0;
            const int cid = font->codekind == bas_enc_unicode ? zep_fnt_get_cmap_cid(stack, map, two, &pos, 2)
                                                              : zep_fnt_get_cmap_cid(stack, map, two + 1, &pos, 1);
            if (cid >= 0) found = cid;
            break;
        }
        default:
            break;
        }
        if (found >= 0) {
            font->space_code = found;
            // The smaller of real and default width is kept: a space 1000 wide with a default of
            // 250 counts as 250. A code beyond the table leaves space_width as it was.
            if (font->pdfwidths && found < font->pdfwidth_count)
                font->space_width = zep_bas_double2int_round(
                    std::min(font->pdfwidths[static_cast<size_t>(found)], static_cast<double>(default_space_width)));
            break;
        }
    }
    // Reached with 0 when no space was found, when its code has no width entry or when its width
    // rounded to 0.
    if (font->space_width == 0) font->space_width = found >= 0 ? default_space_width : 250;
    if (logg(core, 2))
        zep_bas_logg(core, "\t\tSpace character: 0x%04X (%d)\n\t\tSpace width: %d\n\t\tDefault space width: %d\n",
                     font->space_code, font->space_code, font->space_width, default_space_width);
}

int zep_fnt_read_pdffont_widths(fnt_font *font, imx_opath *ctx, fnt_cmapstack *stack, const char *dict_path,
                                const fnt_type3_scales *t3) {
    // Both tables must be owned or absent before the readers run, because those reallocate and
    // fill them in place.
    own_table(font, font->pdfwidths, FNT_A_PDFWIDTHS, &font->pdfwidth_count, &font->pdfwidth_capacity);
    own_table(font, font->cidvmetrics, FNT_A_CIDVMETRICS, &font->cidvm_count, &font->cidvm_capacity);
    // word detection needs a space width where the font gives none
    int space = font->default_width > 0 ? zep_bas_double2int_round(font->default_width) : 250;
    if (is_simple_type(font->fonttype))
        read_simple(font, ctx, dict_path, t3);
    else if (is_cid_type(font->fonttype))
        space = read_cid(font, ctx, dict_path);
    // Comes after the readers, since it looks up the width of the space in the table they fill.
    // The width found goes into the font record; the return value is the default that was passed
    // in.
    zep_fnt_find_space_char(font, stack, space);
    return space;
}
