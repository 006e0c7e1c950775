// Zones built from strips: consecutive strips that touch join one zone
// unless a strip outside the zone lies across their union. The strips and
// zones a join is tested against are found through an index of horizontal
// bands, so that only those the test would not find apart are visited; a
// page budget bounds what the index cannot (every box over every other).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_rulings.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

template <class T>
T *zb_alloc(wf_context *ctx, size_t n, const char *tag) {
    return static_cast<T *>(zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, n ? n : 1, sizeof(T), tag), tag));
}

bas_rect rect_of(const wf_box &b) {
    wf_box n;
    wf_normalize_box(b, &n);
    return wf_box_rect(n);
}

// Horizontal bands over the strips' vertical extent; each band lists the
// strips that reach into it in ascending order, so that the strips of an
// index range are skipped with two binary searches.
struct band_index {
    wf_context *ctx = nullptr;
    double y0 = 0, step = 1;
    size_t nbands = 1;
    size_t *start = nullptr;  // nbands + 1
    size_t *items = nullptr;
    size_t *tall = nullptr;  // strips over more than TALL bands, ascending
    size_t ntall = 0;
    bas_mem<size_t> startm, itemsm, tallm;
    static constexpr size_t TALL = 8;

    size_t spans(const bas_rect &r) const { return band(r.ury) - band(r.lly) + 1; }

    size_t band(double y) const {
        if (!(y == y) || y <= y0) return 0;
        const double b = (y - y0) / step;
        if (!(b < static_cast<double>(nbands))) return nbands - 1;
        return static_cast<size_t>(b);
    }
    void build(wf_context *c, const bas_rect *r, size_t n) {
        ctx = c;
        const char *tag = "wf_build_zones_from_strips";
        double lo = 0, hi = 0;
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(r[i].lly) || !std::isfinite(r[i].ury)) continue;
            lo = any ? std::min(lo, r[i].lly) : r[i].lly;
            hi = any ? std::max(hi, r[i].ury) : r[i].ury;
            any = true;
        }
        size_t root = 1;
        while (root * root < n && root < 4096) ++root;
        nbands = root;
        y0 = lo;
        step = hi > lo ? (hi - lo) / static_cast<double>(nbands) : 1;
        if (!(step > 0) || !std::isfinite(step)) step = 1;
        startm = bas_mem<size_t>{ctx->core, zb_alloc<size_t>(ctx, nbands + 1, tag)};
        start = startm.get();
        std::memset(start, 0, (nbands + 1) * sizeof(size_t));
        // a strip over more than a few bands goes to the tall list, which
        // every query reads, so that the bands hold O(n) entries
        size_t total = 0;
        for (size_t i = 0; i < n; ++i)
            if (spans(r[i]) <= TALL) total += spans(r[i]); else ++ntall;
        itemsm = bas_mem<size_t>{ctx->core, zb_alloc<size_t>(ctx, total, tag)};
        tallm = bas_mem<size_t>{ctx->core, zb_alloc<size_t>(ctx, ntall, tag)};
        items = itemsm.get();
        tall = tallm.get();
        for (size_t i = 0; i < n; ++i)
            if (spans(r[i]) <= TALL)
                for (size_t b = band(r[i].lly), e = band(r[i].ury); b <= e; ++b) ++start[b + 1];
        for (size_t b = 0; b < nbands; ++b) start[b + 1] += start[b];
        bas_mem<size_t> fill{ctx->core, zb_alloc<size_t>(ctx, nbands, tag)};
        std::memcpy(fill.get(), start, nbands * sizeof(size_t));
        size_t t = 0;
        for (size_t i = 0; i < n; ++i) {
            if (spans(r[i]) > TALL) {
                tall[t++] = i;
                continue;
            }
            for (size_t b = band(r[i].lly), e = band(r[i].ury); b <= e; ++b) items[fill.get()[b]++] = i;
        }
    }
};

struct zone_builder {
    wf_context *ctx = nullptr;
    wf_ls_finder *f = nullptr;
    size_t S = 0;
    wf_box *ebox = nullptr;   // expanded strip boxes
    bas_rect *rect = nullptr; // rectangles of the unexpanded boxes
    band_index bands;
    size_t budget = 0, used = 0;
    bool spent = false;
    // candidates of one neighbour test
    size_t *cand = nullptr;
    size_t ncand = 0;
    uint32_t *seen = nullptr;  // stamp per strip
    uint32_t stamp = 0;
    // rectangles of the zones closed so far, with their bands
    bas_rect *zrect = nullptr;
    size_t nzrect = 0;

    bool charge(size_t n) {
        if (spent) return false;
        used += n;
        if (used <= budget) return true;
        spent = true;
        ctx->zones.spent |= WF_BUDGET_PAIRS;
        if (ctx->log[WF_LOG_ZONES1])
            zep_bas_logg(ctx->core, "\n\tZone building: budget of %zu box tests used up; neighbour tests skipped", budget);
        return false;
    }

    // The union of the open zone and R crosses a strip outside the zone:
    // the strips before the zone's first strip, nearest first, then those
    // from the second strip after R on. True when the join is refused.
    bool neighbour_refuses(size_t zfirst, size_t r, const wf_box &U) {
        // the index serves this test alone: pages whose joins all end
        // before it never build it
        if (!bands.ctx) bands.build(ctx, rect, S);
        const bas_rect ur = wf_box_rect(U);
        const size_t b0 = bands.band(ur.lly - 1), b1 = bands.band(ur.ury + 1);
        if (!charge(b1 - b0 + 1)) return false;
        ncand = 0;
        if (++stamp == 0) {
            std::memset(seen, 0, S * sizeof(uint32_t));
            stamp = 1;
        }
        for (size_t b = b0; b <= b1 + 1; ++b) {
            // the bands, then the tall list
            const size_t *lo = b <= b1 ? bands.items + bands.start[b] : bands.tall;
            const size_t *hi = b <= b1 ? bands.items + bands.start[b + 1] : bands.tall + bands.ntall;
            const size_t *m0 = std::lower_bound(lo, hi, zfirst);
            const size_t *m1 = std::lower_bound(m0, hi, r + 2);
            for (const size_t *p : {lo, m1}) {
                const size_t *end = p == lo ? m0 : hi;
                if (!charge(static_cast<size_t>(end - p))) return false;
                for (const size_t *q = p; q < end; ++q) {
                    if (seen[*q] == stamp) continue;
                    seen[*q] = stamp;
                    const bas_rect &t = rect[*q];
                    if (t.llx > ur.urx + 1 || ur.llx > t.urx + 1 || t.lly > ur.ury + 1 || ur.lly > t.ury + 1) continue;
                    cand[ncand++] = *q;
                }
            }
        }
        // nearest first: before the zone descending, then after R ascending;
        // taken from a heap, as the first strips tested mostly decide (text
        // drawn over itself gives thousands of candidates, the first refuses)
        const auto farther = [&](size_t a, size_t b) {
            const bool ba = a < zfirst, bb = b < zfirst;
            if (ba != bb) return bb;
            return ba ? a < b : a > b;
        };
        std::make_heap(cand, cand + ncand, farther);
        wf_strip *R = f->strips[r];
        for (size_t left = ncand; left > 0; --left) {
            wf_tick(ctx, WF_TICK_SORT);
            std::pop_heap(cand, cand + left, farther);
            wf_strip *T = f->strips[cand[left - 1]];
            if (T->flags & WF_STRIP_DROPCAP) continue;
            wf_box cut;
            const int code = wf_is_box_intersect2(ctx, T->box, U, &cut);
            if (code == 1) continue;
            if (code == 8) {
                const bas_rect c = wf_box_rect(cut);
                if (c.urx - c.llx >= 0.5 && c.ury - c.lly >= 0.5) {
                    wf_box rb;
                    wf_normalize_box(R->box, &rb);
                    wf_box tb;
                    wf_normalize_box(T->box, &tb);
                    const bool vertical = std::fabs(std::fabs(R->angle) - 1.5707963267948966) < 0.0001;
                    double u = 0, v = 0;
                    wf_find_linear_xy_offsets(&u, &v, rb.p[0].x, rb.p[0].y, R->angle, tb.p[0].x, tb.p[0].y);
                    const double across = vertical ? std::fabs(u) : std::fabs(v);
                    const double lh = vertical ? std::hypot(rb.p[3].x - rb.p[0].x, rb.p[3].y - rb.p[0].y)
                                               : std::hypot(rb.p[1].x - rb.p[0].x, rb.p[1].y - rb.p[0].y);
                    const double rh = vertical ? std::hypot(rb.p[2].x - rb.p[1].x, rb.p[2].y - rb.p[1].y)
                                               : std::hypot(rb.p[2].x - rb.p[3].x, rb.p[2].y - rb.p[3].y);
                    if (lh >= across || across <= rh) return true;
                    continue;
                }
                return true;
            }
            if (code == 4) {
                mark_script(R, T);
                return true;
            }
            return true;
        }
        return false;
    }

    // A strip held inside or over another of about its size, offset across
    // the baseline by a part of it, is a super- or subscript strip.
    void mark_script(wf_strip *R, const wf_strip *T) {
        if (ctx->opts.superscript != 2 || std::fabs(R->angle - T->angle) >= 0.0001) return;
        const double sr = R->fontsize, st = T->fontsize;
        if (!(std::min(sr, st) / std::max(sr, st) >= 0.25)) return;
        const wf_word_list &wl = ctx->words;
        auto word = [&](int id) -> wf_word * {
            return id >= 0 && static_cast<size_t>(id) < wl.count ? wl.words[id] : nullptr;
        };
        const wf_word *rf = word(R->firstword), *rl = word(R->lastword), *tf = word(T->firstword), *tl = word(T->lastword);
        if (!rf || !rl || !tf || !tl) return;
        double u0 = 0, v0 = 0, u1 = 0, v1 = 0, ut = 0, d = 0, ute = 0, vte = 0;
        const bas_vector rs = rf->box.p[0];
        wf_find_linear_xy_offsets(&u0, &v0, rs.x, rs.y, R->angle, rs.x, rs.y);
        wf_find_linear_xy_offsets(&u1, &v1, rs.x, rs.y, R->angle, rl->box.p[3].x, rl->box.p[3].y);
        wf_find_linear_xy_offsets(&ut, &d, rs.x, rs.y, R->angle, tf->box.p[0].x, tf->box.p[0].y);
        wf_find_linear_xy_offsets(&ute, &vte, rs.x, rs.y, R->angle, tl->box.p[3].x, tl->box.p[3].y);
        // T may not end before R begins, begin after R ends, or begin where R begins
        if (ute < u0 - 0.0001 || ut > u1 + 0.0001 || std::fabs(ut - u0) < 0.0001) return;
        const double ad = std::fabs(d);
        if (ad < 0.25 * sr || ad > 0.8 * st) return;
        if (d > 0 && !(T->flags & WF_STRIP_SUPERSCRIPT)) {
            R->flags |= WF_STRIP_SUBSCRIPT;
        } else if (d < 0 && !(T->flags & WF_STRIP_SUBSCRIPT)) {
            R->flags |= WF_STRIP_SUPERSCRIPT;
            const bool onepunct = R->firstword == R->lastword;
            for (int id = R->firstword; id <= R->lastword && id >= 0; ++id) {
                wf_word *w = word(id);
                if (!w || (w->flags1 & WF_ORD_SHIFTED) || !w->glyphcount) continue;
                const wf_snip *s = w->glyphs[0].snip;
                if (!s || (s->classword & (WF_CLASS_SPACE | WF_CLASS_IDEOGRAPHIC))) continue;
                if (onepunct && (s->classword & WF_CLASS_PUNCT)) continue;
                wf_set_word_attribute(w, WF_SNIP_SUPERSCRIPT);
            }
        }
    }

    // The union is apart from every zone closed so far.
    bool zones_refuse(const wf_box &U) {
        const bas_rect ur = wf_box_rect(U);
        if (!charge(nzrect)) return false;
        for (size_t i = 0; i < nzrect; ++i) {
            const bas_rect &z = zrect[i];
            if (z.llx > ur.urx + 1 || ur.llx > z.urx + 1 || z.lly > ur.ury + 1 || ur.lly > z.ury + 1) continue;
            wf_box cut;
            if (wf_is_box_intersect2(ctx, f->zones[i]->box, U, &cut) != 1) return true;
        }
        return false;
    }
};

// Grows a zone's box by its width times k along its baseline, to the left
// or to the right.
void widen(wf_zone *z, bool left) {
    const double c = std::cos(z->angle), s = std::sin(z->angle);
    wf_box &b = z->box;
    const double w = std::hypot(b.p[3].x - b.p[0].x, b.p[3].y - b.p[0].y) * 3;
    const int i = left ? 0 : 3, j = left ? 1 : 2;
    const double dx = (left ? -w : w) * c, dy = (left ? -w : w) * s;
    b.p[i].x += dx;
    b.p[i].y += dy;
    b.p[j].x += dx;
    b.p[j].y += dy;
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

int wf_build_zones_from_strips(wf_context *ctx) {
    wf_ls_finder *f = ctx->lsf;
    if (!f || !f->nstrips) return -1;
    const char *tag = "wf_build_zones_from_strips";
    bas_core *core = ctx->core;
    const wf_options &o = ctx->opts;
    wf_initalize_zones_list(ctx);
    zone_builder zb;
    zb.ctx = ctx;
    zb.f = f;
    zb.S = f->nstrips;
    const size_t S = zb.S;
    bas_mem<wf_box> eboxm{core, zb_alloc<wf_box>(ctx, S, tag)};
    bas_mem<bas_rect> rectm{core, zb_alloc<bas_rect>(ctx, S, tag)};
    bas_mem<size_t> candm{core, zb_alloc<size_t>(ctx, S, tag)};
    bas_mem<uint32_t> seenm{core, static_cast<uint32_t *>(zep_bas_calloc_impl(core, zep_bas_size_mul(core, S, sizeof(uint32_t), tag), tag))};
    bas_mem<int> zoneofm{core, zb_alloc<int>(ctx, S, tag)};
    bas_mem<bas_rect> zrectm{core, zb_alloc<bas_rect>(ctx, S, tag)};
    zb.ebox = eboxm.get();
    zb.rect = rectm.get();
    zb.cand = candm.get();
    zb.seen = seenm.get();
    zb.zrect = zrectm.get();
    int *zoneof = zoneofm.get();
    for (size_t i = 0; i < S; ++i) {
        const wf_strip *s = f->strips[i];
        const bool big = s->fontsize > o.smalltextsize;
        wf_expand_box(s->box, &zb.ebox[i], &s->frame, big ? 2 : 0, big ? o.linespacing : -1);
        zb.rect[i] = rect_of(s->box);
    }
    size_t lg = 1;
    while (lg < 63 && (size_t{1} << lg) < S) ++lg;
    zb.budget = S > SIZE_MAX / 64 / lg ? SIZE_MAX : 64 * S * lg + 4096;

    const bool neighbours = o.linespacing != 4 && (o.merge == 1 || o.merge == 2);
    // the open zone
    wf_zone z{};
    size_t zfirst = 0;
    int code = 0;
    int gaps = 0;
    const wf_zone blank = wf_zone_template();
    auto open = [&](size_t i) {
        const wf_strip *s = f->strips[i];
        z = blank;
        z.includebox = s->includebox;
        z.fontsize = s->fontsize;
        z.angle = s->angle;
        z.frame = s->frame;
        z.hyphen[0] = s->firstlink;
        z.hyphen[1] = s->lastlink;
        z.first = s->firstword;
        z.last = s->lastword;
        z.height = s->height;
        z.leading = s->fontsize >= o.dropcapsize ? 0 : s->leading;
        z.rotflags = (s->rotated & 1 ? WF_ZONE_ROT_PAGE : 0) | (s->angle != 0 ? WF_ZONE_ROT_OWN : 0);
        z.label = s->label;
        z.box = zb.ebox[i];
        z.stripcount = z.combined = 1;
        zfirst = i;
        code = 0;
        gaps = 0;
    };
    auto close = [&](size_t next) {
        const wf_strip *first = f->strips[zfirst];
        const int rel = code ? code : WF_ZONE_REL_APART;
        int32_t flags = rel | WF_ZONE_TEXT;
        if ((first->flags & WF_STRIP_DROPCAP) && rel != WF_ZONE_REL_APART)
            flags = (rel & ~WF_ZONE_REL_MEET) | WF_ZONE_TEXT | WF_ZONE_DROPCAP;
        z.flags = static_cast<wf_zone_flag>(flags);
        // a lone label strip reaches over to the text it labels; a strip
        // that holds text after its label has its text, and widened by three
        // times its width it would reach across a column gutter
        if (z.stripcount == 1 && first->fontsize < o.standalonefontsize && (first->flags & WF_STRIP_LABEL_FIRST) &&
            first->firstword == first->lastword) {
            z.flags |= WF_ZONE_WIDENED;
            const bool left = next < S && (f->strips[next]->rtl || o.bidilevel == 2);
            widen(&z, left);
        }
        if (first->flags & WF_STRIP_LABEL_FIRST) z.flags |= WF_ZONE_LABEL;
        const wf_zone *added = wf_add_zone(ctx, z);
        for (size_t k = zfirst; k < next; ++k) zoneof[k] = added->index;
        zb.zrect[zb.nzrect++] = rect_of(added->box);
    };

    open(0);
    for (size_t r = 1; r < S; ++r) {
        wf_tick(ctx, WF_TICK_SORT);
        const wf_strip *R = f->strips[r], *prev = f->strips[r - 1];
        // a strip of standalone size joins nothing, also when it opened the zone
        bool join = R->includebox == z.includebox && R->fontsize < o.standalonefontsize &&
                    f->strips[zfirst]->fontsize < o.standalonefontsize && R->angle == prev->angle;
        // the next column of a line cut at a gutter, or of the line beside,
        // or of a table row cut for a wrapped cell (the zone so far)
        if (join && wf_sep_between(ctx, zb.rect[r - 1], zb.rect[r])) join = false;
        if (join) {
            const bas_rect zr = rect_of(z.box);
            if (wf_sep_between(ctx, zr, zb.rect[r]) || wf_sep_joins_across(ctx, zr, zb.rect[r]) ||
                wf_sep_table_of(ctx, zb.rect[r - 1]) != wf_sep_table_of(ctx, zb.rect[r]))
                join = false;
        }
        wf_box U = z.box;
        int rel = 0;
        if (join) {
            wf_box cut;
            rel = wf_is_box_intersect2(ctx, z.box, zb.ebox[r], &cut);
            join = rel != 1;
            if (join) wf_get_box_union(&U, zb.ebox[r], nullptr);
        }
        // a drawn rule across the union keeps the two apart
        if (join && wf_has_rule_objects(ctx, 1)) {
            bas_rect ur = wf_box_rect(U);
            ur.lly += 2;
            ur.ury -= 2;
            join = !(ur.ury > ur.lly && wf_rule_objects_hit(ctx, 1, ur) > 2);
        }
        if (join && o.merge != 2) join = !zb.zones_refuse(U);
        if (join && neighbours && !(R->flags & WF_STRIP_DROPCAP)) join = !zb.neighbour_refuses(zfirst, r, U);
        if (!join) {
            close(r);
            open(r);
            continue;
        }
        z.box = U;
        code = std::max(code, rel);
        z.height = std::max(z.height, R->height);
        z.last = R->lastword;
        z.hyphen[1] = R->lastlink;
        ++z.stripcount;
        ++z.combined;
        const bas_rect pr = rect_of(prev->box), rr = rect_of(R->box);
        const double gap = pr.lly - rr.ury;
        z.linegap = gaps++ ? (gap + z.linegap) / 2 : gap;
    }
    close(S);

    // each word takes the zone of its strip; a word outside every strip
    // carries the number of the strip after it, and one past the last strip
    // stays with the last zone
    const wf_word_list &wl = ctx->words;
    for (size_t i = 0; i < wl.count; ++i) {
        wf_word *w = wl.words[i];
        const size_t s = w->zone >= 1 ? static_cast<size_t>(w->zone) - 1 : 0;
        w->zone = zoneof[std::min(s, S - 1)] + 1;
    }
    ctx->zones.ntext_set = false;
    wf_find_zones_common_properties(ctx);
    if (ctx->log[WF_LOG_ZONES2]) wf_logg_protocol_zone_list(ctx, "\n\tList of primary created zones");
    return 0;
}
