// Glyph-to-Unicode mapping of sfnt fonts: cmap values per glyph with the tie
// rules, the reverse lookup, CIDs, glyph names and private-use values, and
// the built-in encoding of simple fonts.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_encoding.h"
#include "core/bas_glyphname.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_cff.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_ttload.h"
#include "fonts/fnt_unicode.h"

namespace {

bool is_cjk_unified(int u) { return u >= 0x4E00 && u <= 0x9FFC; }
bool is_control(int u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }
bool is_bmp_pua(int u) { return u >= FNT_PUA_FIRST && u <= FNT_PUA_LAST; }

int value_of(const fnt_font *f, int gid) {
    return f->gid2uni && gid >= 0 && static_cast<size_t>(gid) < f->gid2uni.size() ? f->gid2uni[static_cast<size_t>(gid)]
                                                                                   : 0;
}

// tt_set_mapping without its log: a cmap value for a glyph with the tie
// rules, its private-use bit marked. Inline for the per-code loops.
inline void set_mapping(fnt_font *f, int gid, int unicode, int *mapped) {
    if (f->gid2uni && gid >= 0 && static_cast<size_t>(gid) < f->gid2uni.size()) {
        int32_t &slot = f->gid2uni[static_cast<size_t>(gid)];
        const int v = slot;
        // zep_fnt_map_gid's count of real values
        if (v == 0) {
            if (zep_fnt_is_real_unicode(unicode)) f->real_unicode_count++;
            slot = unicode;
            ++*mapped;
        } else if (is_cjk_unified(unicode) ||
                   (is_control(v) && !is_bmp_pua(unicode) && unicode < FNT_PUA_PLANE15)) {
            slot = unicode;
        }
    } else {
        ++*mapped;  // no value there: counted as newly mapped
    }
    if (is_bmp_pua(unicode)) zep_bas_setbit(f->puabits, static_cast<size_t>(unicode - FNT_PUA_FIRST));
}

// True when the embedded analysis (flags 263) passes v through the
// ligature tables unchanged.
bool ligatures_keep_uncached(bas_core *core, int v) {
    int ev[BAS_CODELIST_MAX];
    int ef[BAS_CODELIST_MAX] = {};
    const int k = zep_bas_resolve_ligatures(core, v, 263, ev, ef);
    return k == 1 && ev[0] == v && !(ef[0] & BAS_GNV_UNRESOLVED);
}

// The answer for every value up to U+FFFF, found once per process from the
// fixed tables (a call per glyph costs more than the rest of its step).
bool ligatures_keep(bas_core *core, int v) {
    if (v < BAS_LIGATURE_LOW) return true;
    if (v > 0xFFFF) return ligatures_keep_uncached(core, v);
    static const std::array<uint64_t, 1024> changed = [core] {
        std::array<uint64_t, 1024> bits{};
        for (int u = BAS_LIGATURE_LOW; u <= 0xFFFF; ++u)
            if (!ligatures_keep_uncached(core, u)) bits[static_cast<size_t>(u) >> 6] |= uint64_t{1} << (u & 63);
        return bits;
    }();
    return !((changed[static_cast<size_t>(v) >> 6] >> (v & 63)) & 1);
}

// Illegal glyph ids of one subtable: counted, one warning at the end.
struct illegal_gids {
    int count = 0;
    int first = 0;
    void note(int gid) {
        if (count++ == 0) first = gid;
    }
    void report(tt_fontfile *tt, int glyphs) const {
        if (!count) return;
        zep_bas_warn(tt->core, FNT_E_GLYPH_ID_ILLEGAL, first, glyphs - 1);
        zep_bas_logg_cond(tt->core, 1, bas_lc_font, "\t\t\t%d illegal glyph ids in the cmap\n", count);
    }
};

void push_interval(fnt_font *f, int32_t first, int32_t last, int gid) {
    if (f->interval_count >= f->interval_capacity) {
        int64_t next = static_cast<int64_t>(f->interval_capacity) * 2 + FNT_INTERVALS_INIT;
        ZEP_BAS_ASSERT(f->core, next <= 0x7FFFFFFF);
        f->interval_capacity = static_cast<int32_t>(next);
        zep_fnt_realloc_arrays(f, FNT_A_INTERVALS);
    }
    f->intervals[static_cast<size_t>(f->interval_count++)] = {first, last, static_cast<uint16_t>(gid)};
    f->intervals_unsorted = 1;
    if (last > f->max_unicode) f->max_unicode = last;
}

// The range list, allocated for n entries and empty.
void alloc_intervals(fnt_font *f, int32_t n) {
    f->interval_count = 0;
    f->interval_capacity = n > 0 ? n : FNT_INTERVALS_INIT;
    if (f->intervals)
        zep_fnt_realloc_arrays(f, FNT_A_INTERVALS);
    else
        zep_fnt_alloc_arrays(f, FNT_A_INTERVALS);
}

// Widths in 1/1000 em: hmtx, else the CFF widths, else (warned once)
// unitsPerEm.
struct width_source {
    tt_fontfile *tt;
    bool warned = false;
    // advances seen before and their widths: one division per distinct
    // advance instead of one per glyph
    int memo_advance[64];
    int memo_width[64];
    explicit width_source(tt_fontfile *t) : tt(t) {
        for (int &a : memo_advance) a = -1;
    }
    int of(int gid) {
        if (tt->hmtx && tt->hmtx->count > 0) {
            // zep_tt_gid2width's answer
            const int count = tt->hmtx->count;
            const int advance = tt->hmtx->metrics[gid < 0 ? 0 : gid >= count ? count - 1 : gid].advance;
            const auto slot = static_cast<unsigned>(advance) & 63u;
            if (memo_advance[slot] != advance) {
                memo_advance[slot] = advance;
                memo_width[slot] = zep_tt_tt2pdf(advance, tt->units_per_em);
            }
            return memo_width[slot];
        }
        int cff_width = 0;
        if ((tt->hmtx && tt->hmtx->count > 0) || zep_tt_cff_width(tt, gid, &cff_width))
            return zep_tt_gid2width(tt, gid);
        if (!warned) zep_bas_warn(tt->core, FNT_E_GLYPH_WIDTHS_MISSING);
        warned = true;
        return zep_tt_tt2pdf(tt->units_per_em, tt->units_per_em);
    }
};

uint16_t clamp_width(int w) { return static_cast<uint16_t>(w < 0 ? 0 : w > 0xFFFF ? 0xFFFF : w); }

// The widths of glyphs 1..n-1 from hmtx in one pass, as zep_tt_tt2pdf
// gives them: 2000 * 65535 + 16384 fits 32 bits, and a power-of-two
// unitsPerEm divides by a shift. False (nothing stored) when the widths
// must come from elsewhere.
bool fill_hmtx_widths(tt_fontfile *tt, fnt_font *f, int n) {
    const tt_tab_hmtx *h = tt->hmtx;
    const int upem = tt->units_per_em;
    if (!h || h->count <= 0 || !f->widths || upem <= 0 || upem > 0x10000) return false;
    const size_t end = static_cast<size_t>(n) < f->widths.size() ? static_cast<size_t>(n) : f->widths.size();
    const size_t last = static_cast<size_t>(h->count) - 1;
    const auto den = 2 * static_cast<uint32_t>(upem);
    uint16_t *out = f->widths.get();
    auto store = [&](auto scale) {
        for (size_t i = 1; i < end; ++i) {
            const uint32_t adv = h->metrics[i < last ? i : last].advance;
            out[i] = clamp_width(static_cast<int>(scale(2000 * adv + static_cast<uint32_t>(upem))));
        }
    };
    if ((den & (den - 1)) == 0) {
        unsigned shift = 0;
        while ((1u << shift) < den) ++shift;
        store([shift](uint32_t v) { return v >> shift; });
    } else {
        store([den](uint32_t v) { return v / den; });
    }
    return true;
}

int win_lookup(tt_fontfile *tt, int code, int logflag) {
    return tt_get_gid_by_win_cmap(tt, static_cast<uint16_t>(code), logflag);
}

void map_format12(tt_fontfile *tt, int glyphs, int *mapped) {
    fnt_font *f = tt->font;
    const tt_cmap_format12 *c = tt->cmap->f12;
    if (c->ngroups > 0xFFFF) zep_tt_error(tt);
    for (uint32_t i = 0; i < c->ngroups; ++i)
        if (c->groups[i].end - c->groups[i].start > 0xFFFF) zep_tt_error(tt);
    alloc_intervals(f, static_cast<int32_t>(c->ngroups));
    illegal_gids bad;
    // set_mapping per code with the array and both counts in locals: through
    // the record each store to a value would reload them (they may alias)
    int32_t *const slots = f->gid2uni ? f->gid2uni.get() : nullptr;
    const int64_t slot_count = slots ? static_cast<int64_t>(f->gid2uni.size()) : 0;
    int newly = 0, real = 0;
    for (uint32_t i = 0; i < c->ngroups; ++i) {
        const tt_cmap_group &g = c->groups[i];
        for (uint32_t code = g.start; code <= g.end; ++code) {
            int64_t gid = static_cast<int64_t>(g.start_gid) + (code - g.start);
            if (gid >= glyphs) {
                bad.note(static_cast<int>(gid > 0x7FFFFFFF ? 0x7FFFFFFF : gid));
                break;
            }
            const int unicode = static_cast<int>(code);
            if (gid < slot_count) {
                int32_t &slot = slots[gid];
                const int v = slot;
                if (v == 0) {
                    if (zep_fnt_is_real_unicode(unicode)) ++real;
                    slot = unicode;
                    ++newly;
                } else if (is_cjk_unified(unicode) ||
                           (is_control(v) && !is_bmp_pua(unicode) && unicode < FNT_PUA_PLANE15)) {
                    slot = unicode;
                }
            } else {
                ++newly;
            }
            if (is_bmp_pua(unicode)) zep_bas_setbit(f->puabits, static_cast<size_t>(unicode - FNT_PUA_FIRST));
        }
    }
    *mapped += newly;
    f->real_unicode_count += real;
    bool logg = zep_bas_logg_is_enabled(tt->core, 5, bas_lc_font);
    for (uint32_t i = 0; i < c->ngroups; ++i) {
        const tt_cmap_group &g = c->groups[i];
        if (g.start_gid >= static_cast<uint32_t>(glyphs)) {
            bad.note(static_cast<int>(g.start_gid > 0x7FFFFFFF ? 0x7FFFFFFF : g.start_gid));
            continue;
        }
        if (g.end - g.start < 2 && g.end < FNT_DIRECT_SIZE) {
            for (uint32_t code = g.start; code <= g.end; ++code)
                zep_fnt_insert_unicode(f, static_cast<int>(code), static_cast<int>(g.start_gid + (code - g.start)), 1);
            continue;
        }
        uint32_t end = g.end;
        if (static_cast<uint64_t>(g.start_gid) + (g.end - g.start) >= static_cast<uint64_t>(glyphs)) {
            bad.note(static_cast<int>(g.start_gid + (g.end - g.start)));
            end = g.start + static_cast<uint32_t>(glyphs - 1) - g.start_gid;
        }
        if (logg)
            zep_bas_logg(tt->core, "\t\t\t[%2d]: U+%04X-U+%04X: GID%5d => \n", f->interval_count,
                         static_cast<int>(g.start), static_cast<int>(end), static_cast<int>(g.start_gid));
        push_interval(f, static_cast<int32_t>(g.start), static_cast<int32_t>(end), static_cast<int>(g.start_gid));
    }
    bad.report(tt, glyphs);
}

// One cmap code's glyph recorded as tt_get_gids_by_cmap does.
void map_code(tt_fontfile *tt, int code, int g, int glyphs, int *mapped, illegal_gids &bad) {
    if (g < 0 || g >= glyphs) {
        bad.note(g);
        return;
    }
    if (g == 0) return;
    set_mapping(tt->font, g, code, mapped);
    zep_fnt_insert_unicode(tt->font, code, g, 1);
}

// Format 4 walked segment by segment: every code gets the glyph that
// tt_get_gid_by_win_cmap gives it, without a search per code. The search
// assumes segments sorted by their end; others go code by code.
void map_format4(tt_fontfile *tt, int *mapped) {
    const tt_cmap_format4 *c = tt->cmap->f4;
    for (int i = 1; i < c->seg_count; ++i)
        if (c->end_count[i] < c->end_count[i - 1]) return tt_get_gids_by_cmap(tt, mapped, win_lookup, 0, 0);
    const int glyphs = tt->font->glyph_count;
    illegal_gids bad;
    int seg = 0;
    for (int code = 1; code < 0xFFFF; ++code) {
        while (seg < c->seg_count && c->end_count[seg] < code) ++seg;
        if (seg == c->seg_count) break;
        if (c->start_count[seg] > code) {
            code = c->start_count[seg] - 1;  // no segment holds the codes between
            continue;
        }
        map_code(tt, code, tt_get_gid_in_win_segment(tt, static_cast<uint16_t>(code), seg, 0), glyphs, mapped, bad);
    }
    bad.report(tt, glyphs);
}

// The Mac (1,0) subtable through MacRoman: only the values that MacRoman
// encodes can give a glyph, so those (at most 256) are visited in ascending
// order instead of every code of the plane, each as tt_get_gids_by_cmap
// would take it.
void map_format6(tt_fontfile *tt, int *mapped) {
    const int glyphs = tt->font->glyph_count;
    // without glyphs every code's 0 is an illegal id, counted as the walk counts it
    if (glyphs <= 0) return tt_get_gids_by_cmap(tt, mapped, tt_get_gid_by_mac_cmap, 0, 0);
    bas_encvector *ev = zep_bas_get_encoding_vector(tt->core, bas_enc_macroman);
    illegal_gids bad;
    std::array<uint16_t, 256> values{};
    size_t nv = 0;
    if (ev)
        for (const uint16_t v : ev->codes)
            if (v != 0) values[nv++] = v;
    std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(nv));
    nv = static_cast<size_t>(std::unique(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(nv)) - values.begin());
    for (size_t i = 0; i < nv; ++i) {
        const int code = values[i];
        map_code(tt, code, tt_get_gid_by_mac_cmap(tt, code, 0), glyphs, mapped, bad);
    }
    bad.report(tt, glyphs);
}

// A glyph's name to the code-to-glyph-name entry of code.
void move_name(fnt_font *f, int gid, int code) {
    if (!f->glyphnames || static_cast<size_t>(gid) >= f->glyphnames.size() || !f->codenames) return;
    const char *&from = f->glyphnames[static_cast<size_t>(gid)];
    if (!from) return;
    const char *&to = f->codenames[static_cast<size_t>(code)];
    if (to && (f->arrflags & FNT_A_OWN_CODENAMES)) zep_bas_free(f->core, const_cast<char *>(to));
    if (f->arrflags & FNT_A_OWN_GLYPHNAMES) {
        to = from;  // ownership moves
    } else {
        to = zep_bas_strdup(f->core, from);
    }
    from = nullptr;
}

}  // namespace

void tt_set_mapping(tt_fontfile *tt, int gid, int unicode, int *mapped, int logflag) {
    set_mapping(tt->font, gid, unicode, mapped);
    if (logflag)
        zep_bas_logg_cond(tt->core, 6, bas_lc_font, "\t\t\tU+%04X -> GID%5d (U+%04X)\n", unicode, gid,
                          value_of(tt->font, gid));
}

int zep_bas_detail::tt_surrogate_list(fnt_font *f, int v) {
    int pos = 0;
    fnt_uvlist *l = zep_fnt_new_uvlist(f, &pos);
    const int c = v - 0x10000;
    l->values[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
    l->values[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
    l->count = 2;
    return -(pos + 1);
}

void tt_get_gids_by_cmap(tt_fontfile *tt, int *mapped, tt_cmap_lookup lookup, int logflag, int lookup_log) {
    fnt_font *f = tt->font;
    const int glyphs = f->glyph_count;
    illegal_gids bad;
    for (int code = 1; code <= 0xFFFF; ++code) {
        int g = lookup(tt, code, lookup_log);
        if (g < 0 || g >= glyphs) {
            bad.note(g);
            continue;
        }
        if (g == 0) continue;
        tt_set_mapping(tt, g, code, mapped, logflag);
        zep_fnt_insert_unicode(f, code, g, 1);
    }
    bad.report(tt, glyphs);
}

int tt_prepare_font_mappings(tt_fontfile *tt) {
    bas_core *core = tt->core;
    fnt_font *f = tt->font;
    const bool embedded = tt->embedded != 0;
    const tt_tab_cmap *cm = tt->cmap;
    const bool have_sub = cm && (cm->f4 || cm->f6 || cm->f12);
    if (!embedded) {
        if (cm && !have_sub) {
            zep_bas_set_errmsg(core, FNT_E_FONT_CONTAINS_ONLY, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
        if (tt->symbolic && !tt->os2) {
            zep_bas_set_errmsg(core, FNT_E_SYMBOL_FONT_CONTAIN, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
        if (zep_bas_get_errnum(core) == FNT_E_OPENTYPE_FONT_CFF) return 0;
    }
    // 2. counts and flags
    if (f->glyph_count == 0) f->glyph_count = tt->num_glyphs;
    const int n = f->glyph_count;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\n\t\tNumber of GIDs: %3d\n", n);
    f->sing = tt->sing != nullptr;
    f->symbol = tt->symbolic;
    // 3. arrays; CID fonts are those with a CID-to-GID array or a CID-keyed
    // CFF program, whose charset gives the CIDs when the record has none
    const tt_tab_CFF *cff = tt->cff;
    const bool cff_cids = cff && cff->cid_keyed && cff->sid2gid && cff->sid2gid_count > 0;
    const bool cid_font = (f->cid2gid && f->cid_count > 0) || cff_cids;
    const bool cids_from_cff = cff_cids && f->cid_count == 0 && !f->cid2gid;
    uint32_t flags = FNT_A_GID2UNI;
    if (cid_font) flags |= FNT_A_GID2CID;
    if (cids_from_cff) {
        f->cid_count = cff->sid2gid_count;
        flags |= FNT_A_CID2GID;
    }
    const bool vertical = f->vertical && tt->vmtx;
    if (!embedded) {
        flags |= FNT_A_WIDTHS | FNT_A_DIRECT;
        if (vertical) flags |= FNT_A_VMETRICS;
    }
    if (tt->sing && !f->glyphnames) flags |= FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES;
    zep_fnt_alloc_arrays(f, flags);
    if (f->glyphnames) zep_fnt_set_notdef(f);
    width_source widths(tt);
    // 4. default width and glyph 0
    if (!embedded) {
        int w = widths.of(0);
        f->default_width = w < 0 ? 0 : w;
        if (f->widths && n > 0) f->widths[0] = clamp_width(w);
        if (vertical) zep_tt_gid2vmetrics(tt, 0);
    }
    // 5. SING glyphlet
    if (tt->sing) {
        int main = tt->sing->main_gid;
        if (main < n && f->glyphnames && !f->glyphnames[static_cast<size_t>(main)] && tt->sing->base_glyph_name[0]) {
            zep_fnt_own_glyphnames(f);  // names of the post table's block
            if (f->arrflags & FNT_A_OWN_GLYPHNAMES)
                f->glyphnames[static_cast<size_t>(main)] = zep_bas_strdup(core, tt->sing->base_glyph_name);
        }
        f->main_glyph = static_cast<uint16_t>(main);
    }
    // 6. private-use block of a symbolic font
    if (tt->symbolic && tt->os2) {
        tt->uvoffset = static_cast<uint16_t>(tt->os2->us_first_char_index & 0xFF00);
        zep_bas_logg_cond(core, 3, bas_lc_font, "\t\t\tuvoffset: U+%04X\n", static_cast<int>(tt->uvoffset));
    }
    // 7. the cmap
    int mapped = 0;
    if (cm && cm->f12) {
        map_format12(tt, n, &mapped);
    } else if (have_sub) {
        if (!embedded || tt->symbolic) alloc_intervals(f, FNT_INTERVALS_INIT);
        if (cm->f4)
            map_format4(tt, &mapped);
        else
            map_format6(tt, &mapped);
    } else if (!embedded) {
        alloc_intervals(f, FNT_INTERVALS_INIT);
    }
    zep_bas_logg_cond(core, 1, bas_lc_font, "\t\t\t%d of %d glyphs mapped to Unicode by means of cmap\n", mapped, n);
    zep_fnt_prepare_unicodetab(f);
    // 8. the symbol block's codes also answer as plain codes
    if (!embedded && tt->symbolic && tt->uvoffset >= 0x100 && f->direct) {
        for (int code = 0x20; code <= 0xFF; ++code) {
            int g = zep_fnt_unicode2gid(f, tt->uvoffset + code);
            f->direct[static_cast<size_t>(code)] = static_cast<uint16_t>(g);
            zep_bas_logg_cond(core, 5, bas_lc_font, "\t\t\tU+%04X -> GID%5d  (vs. U+%04X)\n", code, g,
                              tt->uvoffset + code);
        }
    }
    // 9. CIDs
    if (cid_font) {
        for (int cid = 0; cid < f->cid_count && static_cast<size_t>(cid) < f->cid2gid.size(); ++cid) {
            const size_t c = static_cast<size_t>(cid);
            int g = cids_from_cff ? (cid < cff->sid2gid_count ? cff->sid2gid[c] : 0) : f->cid2gid[c];
            if (g == 0) continue;
            if (g >= n) {
                f->cid2gid[c] = 0;
                continue;
            }
            if (cids_from_cff) f->cid2gid[c] = static_cast<uint16_t>(g);
            if (f->gid2cid) f->gid2cid[static_cast<size_t>(g)] = static_cast<uint16_t>(cid);
            if (embedded && value_of(f, g) == 0) zep_fnt_map_gid(f, g, zep_fnt_get_nextpua(f));
        }
    } else {
        f->cid_count = n;
    }
    const bool widths_done = !embedded && fill_hmtx_widths(tt, f, n);
    // 10. glyph names and free private-use values
    zep_bas_logg_cond(core, 3, bas_lc_font, "\n\t\tGID <-> Unicode mapping by means of glyph names and free PUA values:\n");
    const bool logg = zep_bas_logg_is_enabled(core, 3, bas_lc_font);
    // names a few glyphs ahead asked for early: each glyph's step waits
    // on its name's first bytes otherwise
    constexpr size_t ahead = 8;
    const size_t name_count = f->glyphnames ? f->glyphnames.size() : 0;
    // Names of the glyph's own value that change nothing leave at once
    // (below: the same answers the long way): not embedded, every numeric
    // name of it while the widths are done and nothing vertical or logged;
    // embedded, "uniXXXX" the analysis keeps, without a glyph report.
    const char *const *names = f->glyphnames.get();
    const int32_t *values = f->gid2uni.get();  // neither array moves in the loop
    const size_t value_count = values ? f->gid2uni.size() : 0;
    const bool skip_own = embedded ? !f->glreport && !logg : !logg && !vertical && (widths_done || !f->widths);
    for (int i = 1; i < n; ++i) {
        const size_t gi = static_cast<size_t>(i);
        if (gi + ahead < name_count) __builtin_prefetch(names[gi + ahead]);
        const char *name = gi < name_count ? names[gi] : nullptr;
        if (name && !*name) name = nullptr;
        const int before = gi < value_count ? values[gi] : 0;
        if (skip_own && name) {
            const int own = zep_bas_detail::tt_numeric_name_of(core, name, before);
            if (own && (!embedded || (own == 4 && ligatures_keep(core, before)))) continue;
        }
        bool insert = false;
        if (embedded) {
            int r = f->gid2cid ? f->gid2cid[static_cast<size_t>(i)] : i;
            if (f->glreport) {
                zep_fnt_glrep_insert_member(f, r, i, nullptr, nullptr, 0, FNT_GR_GID);
                if (before) zep_fnt_glrep_insert_member(f, r, before, nullptr, nullptr, 0, FNT_GR_PROGRAM);
            }
            // the numeric name of the glyph's own value: "uniXXXX" the
            // analysis answers with that value (unless the ligature tables
            // change it), which changes nothing; "uXXXXX" with a list
            const int own_name = name && !f->glreport ? zep_bas_detail::tt_numeric_name_of(core, name, before) : 0;
            if (name && !(own_name == 4 && ligatures_keep(core, before))) {
                int v = own_name == 5 ? zep_bas_detail::tt_surrogate_list(f, before)
                                      : zep_fnt_analyze_font_glyphname(f, name, r, 263, nullptr, 0);
                bool take = (v > 0 && before == 0) ||
                            (v != 0 && !zep_fnt_is_pua_unicode(v) && zep_fnt_is_pua_unicode(before));
                if (take) zep_fnt_map_gid(f, i, v);
            }
            if (value_of(f, i) == 0 && !cid_font) zep_fnt_map_gid(f, i, zep_fnt_get_nextpua(f));
            insert = value_of(f, i) != before;
        } else {
            int v = !name ? 0
                    : zep_bas_detail::tt_numeric_name_of(core, name, before) ? before
                                                                            : zep_bas_glyphname2utf32(core, name);
            if (v < 0) v = 0;
            if (before == 0) {
                if (v) {
                    zep_fnt_map_gid(f, i, v);
                } else {
                    zep_fnt_map_gid(f, i, zep_fnt_get_nextpua(f));
                    insert = true;
                }
            } else if (v && v != before && zep_fnt_unicode2gid(f, v) == 0) {
                zep_fnt_insert_unicode(f, v, i, 0);
                if (logg) zep_bas_logg(core, "\t\t\tGID%5d -> U+%04X \"%s\" (insert)\n", i, v, name);
            }
            if (f->widths && !widths_done) f->widths[static_cast<size_t>(i)] = clamp_width(widths.of(i));
            if (vertical) zep_tt_gid2vmetrics(tt, i);
        }
        int now = value_of(f, i);
        if (insert) {
            // the reverse entry answers the glyph's value after the name
            // step; a list answers with its first value
            int u = now;
            if (u < 0) {
                uint16_t list[FNT_UVLIST_MAX];
                u = zep_fnt_get_font_unicodelist(f, u, list) > 0 ? list[0] : 0;
            }
            if (u > 0) zep_fnt_insert_unicode(f, u, i, 0);
        }
        if (logg)
            zep_bas_logg(core, "\t\t\tGID%5d -> U+%04X \"%s\"%s\n", i, now, name ? name : "", insert ? " (insert)" : "");
    }
    // 11.
    zep_fnt_prepare_unicodetab(f);
    if (zep_bas_logg_is_enabled(core, 1, bas_lc_font)) {
        int any = 0;
        for (int i = 0; i < n; ++i) any += value_of(f, i) != 0;
        zep_bas_logg(core, "\t\t\t%d of %d glyphs mapped to Unicode\n\t\t\t%d glyphs mapped to non-PUA value\n", any, n,
                     f->real_unicode_count);
    }
    return 1;
}

int zep_fnt_create_builtin_encoding(tt_fontfile *tt) {
    fnt_font *f = tt->font;
    bas_core *core = tt->core;
    if (tt->encoding == bas_enc_invalid) return 0;
    const bool embedded = tt->embedded != 0;
    uint32_t flags = embedded ? (f->glreport ? 0x20700u : 0x20600u) : 0x180u;
    zep_fnt_alloc_arrays(f, flags);
    if (tt->encoding != bas_enc_builtin) {
        f->encoding = tt->encoding;
        return zep_fnt_create_encoding(f);
    }
    const int n = f->glyph_count;
    const bool logg = zep_bas_logg_is_enabled(core, 3, bas_lc_font);
    if (logg) zep_bas_logg(core, "\n\t\t%s: Font builtin encoding:\n", tt->facename ? tt->facename : "");
    const tt_cmap_format6 *mac = tt->cmap ? tt->cmap->f6 : nullptr;
    const uint16_t *cff_codes = tt->cff ? tt->cff->code2gid : nullptr;
    int mapped = 0;
    for (int code = 0; code < 256; ++code) {
        int gid = 0;
        if (cff_codes)
            gid = cff_codes[code];
        else if (mac && (tt->mac_format6 || tt->mac_format0) && code < mac->size)
            gid = mac->glyphs[code];
        else if (tt->symbolic)
            gid = zep_fnt_unicode2gid(f, tt->uvoffset + code);
        if (gid <= 0 || gid >= n) continue;
        if (logg) zep_bas_logg(core, "\t\tcode%4d: GID%5d  \n", code, gid);
        ++mapped;
        const size_t c = static_cast<size_t>(code), g = static_cast<size_t>(gid);
        if (!embedded) {
            if (f->code2gid) f->code2gid[c] = static_cast<uint16_t>(gid);
            if (f->code_by_gid && g < f->code_by_gid.size() && f->code_by_gid[g] == 0)
                f->code_by_gid[g] = static_cast<uint8_t>(code);
            continue;
        }
        const int u = value_of(f, gid);
        if (f->code2uni) f->code2uni[c] = u;
        if (f->glreport) {
            if (f->code2gid) f->code2gid[c] = static_cast<uint16_t>(gid);
            zep_fnt_glrep_insert_member(f, gid, gid, nullptr, nullptr, 0, FNT_GR_GID);
            zep_fnt_glrep_insert_member(f, gid, code, nullptr, nullptr, 0, FNT_GR_CODE);
            zep_fnt_glrep_insert_member(f, gid, u, nullptr, nullptr, 0, FNT_GR_BUILTIN);
        }
        if (f->glyphnames)
            move_name(f, gid, code);
        else if (u >= 0xF000 && u <= 0xF0FF)
            f->symbol_pua = 1;
    }
    return mapped;
}
