// The word list rebuilt in reading order: zone by zone, the words of a
// zone by lines and from left to right, line starts and ends marked,
// hyphenated line breaks found on the new order, right-to-left runs put
// into logical order. When the new order would lose a word, the page falls
// back to the one-zone layout of a skipped analysis.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/bas_chartabs.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_tables.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

inline bool ordinary(const wf_word *w) { return wf_word_ext_of(w).linkrole == -1; }
inline size_t textlen(const wf_word *w) { return w->text ? zep_bas_us_length(w->text) : 0; }
inline const uint16_t *units(const wf_word *w) { return zep_bas_us_get_cptr(w->text); }
inline wf_snip *first_snip(const wf_word *w) { return w->glyphcount ? w->glyphs[0].snip : nullptr; }
inline wf_snip *last_snip(const wf_word *w) { return w->glyphcount ? w->glyphs[w->glyphcount - 1].snip : nullptr; }
inline int32_t snip_flags(const wf_snip *s) { return s ? s->flags : 0; }
inline bool pseudo(const wf_word *w) { return (w->flags2 & (WF_PARA_COVER | WF_PARA_COVER2)) != 0; }

template <class T>
T *alloc_array(wf_context *ctx, size_t n, const char *tag) {
    return static_cast<T *>(zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, n ? n : 1, sizeof(T), tag), tag));
}

void offsets(const wf_word *from, bas_vector a, bas_vector b, double *u, double *v) {
    wf_find_linear_xy_offsets(u, v, a.x, a.y, from->alpha, b.x, b.y);
}

// Columns of vertical writing: read from the right, each from the top. Two
// words whose columns overlap by half the narrower one share a column.
int compare_vertical(const wf_box &a, const wf_box &b) {
    const bas_rect ra = wf_box_rect(a), rb = wf_box_rect(b);
    const double overlap = std::min(ra.urx, rb.urx) - std::max(ra.llx, rb.llx);
    if (!(overlap >= 0.5 * std::min(ra.urx - ra.llx, rb.urx - rb.llx))) {
        const double ca = ra.llx + ra.urx, cb = rb.llx + rb.urx;
        if (ca != cb) return ca > cb ? -1 : 1;
    }
    if (ra.ury == rb.ury) return 0;
    return ra.ury > rb.ury ? -1 : 1;
}

// A table zone in which one row alone holds more than one cell is no
// table: it is a line of labels of separate boxes (a form's "beginning",
// ", 2007, and ending" beside the heading they share a baseline with).
// Where that row's cells lie far apart, wider than six spaces, each cell
// ends a line of its own; the rows of a real table stay whole.
void split_lone_rows(wf_context *ctx, wf_word **order, size_t n, wf_zone *const *byindex, size_t nz) {
    const char *tag = "wf_sort_words";
    bas_mem<int> rowm{ctx->core, alloc_array<int>(ctx, nz, tag)}, countm{ctx->core, alloc_array<int>(ctx, nz, tag)};
    int *row = rowm.get(), *count = countm.get();
    std::fill(row, row + nz, -1);
    std::fill(count, count + nz, 0);
    auto cell_break = [&](const wf_word *A, const wf_word *B) -> const wf_zone * {
        if (A->zone != B->zone || A->zone < 1 || static_cast<size_t>(A->zone) > nz) return nullptr;
        const wf_zone *z = byindex[A->zone - 1];
        if (!z || !z->tab.frame.istable || wf_word_ext_of(A).index2[0] < 0 || wf_word_ext_of(A).index2[0] != wf_word_ext_of(B).index2[0] ||
            wf_word_ext_of(A).index2[1] == wf_word_ext_of(B).index2[1] || A->line != B->line)
            return nullptr;
        return z;
    };
    // rows with a cell break, per zone (counted up to two; a row met
    // again after another one counts again, and such a zone is left alone)
    for (size_t i = 0; i + 1 < n; ++i) {
        const wf_word *A = order[i], *B = order[i + 1];
        if (!cell_break(A, B)) continue;
        const size_t z = static_cast<size_t>(A->zone - 1);
        if (row[z] != wf_word_ext_of(A).index2[0]) {
            row[z] = wf_word_ext_of(A).index2[0];
            if (count[z] < 2) ++count[z];
        }
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        wf_word *A = order[i], *B = order[i + 1];
        if (!cell_break(A, B) || count[A->zone - 1] != 1 || !A->glyphcount) continue;
        const wf_snip *L = last_snip(A);
        const double em = std::max(wf_word_fontsize(A), wf_word_fontsize(B));
        const double space = L && L->spacewidth > 0 ? L->spacewidth : 0.25 * em;
        double u, v;
        offsets(A, A->box.p[3], B->box.p[0], &u, &v);
        if (!(u > 6 * space) || !(std::fabs(v) < em)) continue;
        A->flags1 |= WF_ORD_LINEEND;
        B->flags1 |= WF_ORD_LINESTART;
    }
}

bool vertical_word(const wf_word *w) {
    const wf_snip *s = first_snip(w);
    return s && s->vertical;
}

// fa, fb: the words' font sizes
int compare_boxes(const wf_context *ctx, const wf_word *A, const wf_word *B, const wf_box &a, const wf_box &b, double fa,
                  double fb) {
    if (ordinary(A) && ordinary(B)) {
        if (vertical_word(A) && vertical_word(B) && A->zone == B->zone) return compare_vertical(a, b);
        const double ha = a.p[1].y - a.p[0].y, hb = b.p[1].y - b.p[0].y;
        const int32_t fl = A->flags1 | B->flags1;
        double g;
        if (fl & WF_ORD_SUBSCRIPT)
            g = std::max(ha, hb) / 2;
        else if (fl & WF_ORD_SUPERSCRIPT)
            g = std::min(ha, hb);
        else
            g = std::min(ha, hb) / 2;
        const bool tops = (fl & (WF_ORD_HUGECAP | WF_ORD_SUPERSCRIPT)) || wf_is_dropcap(ctx, fa, fb) || wf_is_dropcap(ctx, fb, fa);
        const double ya = tops ? a.p[1].y : std::min(a.p[0].y, a.p[3].y);
        const double yb = tops ? b.p[1].y : std::min(b.p[0].y, b.p[3].y);
        if (ctx->opts.tabledetect || ctx->opts.structures == 5 || ctx->opts.structures == 6) {
            if (A->zone != B->zone) return A->zone < B->zone ? -1 : 1;
            const wf_word_ext &ea = wf_word_ext_of(A), &eb = wf_word_ext_of(B);
            for (int i = 0; i < 5; ++i)
                if (ea.cellids[i] != eb.cellids[i]) return ea.cellids[i] < eb.cellids[i] ? -1 : 1;
        }
        if (yb - ya > g) return 1;
        if (ya - yb > g) return -1;
        if (a.p[1].x == b.p[1].x) return 0;
        return a.p[1].x > b.p[1].x ? 1 : -1;
    }
    if ((A->flags2 | B->flags2) & WF_PARA_COVER) {
        const double ya = a.p[1].y + (ordinary(A) ? 0 : 2), yb = b.p[1].y + (ordinary(B) ? 0 : 2);
        if (ya != yb) return ya > yb ? -1 : 1;
        if (a.p[1].x != b.p[1].x) return a.p[1].x < b.p[1].x ? -1 : 1;
    } else if (!ordinary(A) && !ordinary(B)) {
        if (a.p[1].y != b.p[1].y) return a.p[1].y > b.p[1].y ? -1 : 1;
    }
    if (a.p[0].x == b.p[0].x) return 0;
    return a.p[0].x < b.p[0].x ? -1 : 1;
}

// A word's box turned back by its own baseline angle (about the box
// origin, moved clear of the origin).
wf_box turned_box(const wf_word *w) {
    const double c = std::cos(-w->alpha), s = std::sin(-w->alpha);
    const bas_matrix M{c, s, -s, c, 10000, 10000};
    wf_box t, out;
    wf_transform_box(M, w->box, &t);
    wf_normalize_box(t, &out);
    return out;
}

// Words' zone numbers joined by the logical pass: a union-find over zone
// numbers, applied to the words once at the end.
struct zone_join {
    int *parent = nullptr;
    size_t n = 0;
    int find(int z) const {
        if (z < 0 || static_cast<size_t>(z) >= n) return z;
        while (parent[z] != z) {
            parent[z] = parent[parent[z]];
            z = parent[z];
        }
        return z;
    }
};

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

int words_pair_compare_YX(const void *pa, const void *pb, wf_context *ctx) {
    const auto *A = static_cast<const wf_word *>(pa);
    const auto *B = static_cast<const wf_word *>(pb);
    wf_box a, b;
    wf_normalize_box(A->box, &a);
    wf_normalize_box(B->box, &b);
    return compare_boxes(ctx, A, B, a, b, wf_word_fontsize(A), wf_word_fontsize(B));
}

int words_pair_compare_YX_rotate(const void *pa, const void *pb, wf_context *ctx) {
    const auto *A = static_cast<const wf_word *>(pa);
    const auto *B = static_cast<const wf_word *>(pb);
    if (A->zone != B->zone) return A->zone < B->zone ? -1 : 1;
    const wf_box a = turned_box(A), b = turned_box(B);
    return compare_boxes(ctx, A, B, a, b, wf_word_fontsize(A), wf_word_fontsize(B));
}

namespace wf_detail {
namespace {

// A word with what the comparisons above read of it, worked out once for
// the sort instead of once for each comparison.
struct word_key {
    wf_word *w;
    wf_box box;  // normalized, or turned back for a turned zone
    double fontsize;
};

int keyed_compare_YX(const void *pa, const void *pb, wf_context *ctx) {
    const auto *a = static_cast<const word_key *>(pa), *b = static_cast<const word_key *>(pb);
    return compare_boxes(ctx, a->w, b->w, a->box, b->box, a->fontsize, b->fontsize);
}

int keyed_compare_YX_rotate(const void *pa, const void *pb, wf_context *ctx) {
    const auto *a = static_cast<const word_key *>(pa), *b = static_cast<const word_key *>(pb);
    if (a->w->zone != b->w->zone) return a->w->zone < b->w->zone ? -1 : 1;
    return compare_boxes(ctx, a->w, b->w, a->box, b->box, a->fontsize, b->fontsize);
}

// The bounded sort under words_pair_compare_YX (turned: its _rotate form),
// the same comparisons in the same order on keys made once a word.
void sort_words_YX(wf_context *ctx, wf_word **words, size_t n, bool turned) {
    if (n < 2) return;
    const char *tag = "wf_sort_words";
    bas_core *core = ctx->core;
    const size_t each = sizeof(word_key) + sizeof(void *);
    bas_mem<unsigned char> mem{core, static_cast<unsigned char *>(
                                         zep_bas_malloc_impl(core, zep_bas_size_mul(core, n, each, tag), tag))};
    auto *keys = reinterpret_cast<word_key *>(mem.get());
    auto **items = reinterpret_cast<void **>(keys + n);
    for (size_t k = 0; k < n; ++k) {
        word_key &key = keys[k];
        key.w = words[k];
        if (turned)
            key.box = turned_box(words[k]);
        else
            wf_normalize_box(words[k]->box, &key.box);
        key.fontsize = wf_word_fontsize(words[k]);
        items[k] = &key;
    }
    wf_cocktail_sort(items, n, turned ? keyed_compare_YX_rotate : keyed_compare_YX, ctx, WF_TICK_SORT);
    for (size_t k = 0; k < n; ++k) words[k] = static_cast<word_key *>(items[k])->w;
}

}  // namespace
}  // namespace wf_detail

void wf_words_remove_hyphen_flags(wf_context *, wf_word *first, wf_word *second) {
    const int32_t bits = WF_SNIP_DEHYPH_ARTIFACT | WF_SNIP_DEHYPH_PRE | WF_SNIP_DEHYPH_POST | WF_SNIP_HYPHEN;
    if (first && first->glyphcount) {
        if (wf_snip *s = first->glyphs[first->glyphcount - 1].snip) s->flags &= ~bits;
        if (first->glyphcount >= 2)
            if (wf_snip *s = first->glyphs[first->glyphcount - 2].snip) s->flags &= ~bits;
    }
    if (second && second->glyphcount)
        if (wf_snip *s = second->glyphs[0].snip) s->flags &= ~bits;
}

void wf_update_words_linebreak(wf_context *ctx, int same_zone_only, int across_zones, wf_word **words, size_t count,
                               wf_word *W, wf_word *V) {
    if (!W || !ordinary(W) || W->shadow) return;
    if (!V) {
        for (size_t i = count; i-- > 0;)
            if (ordinary(words[i])) {
                V = words[i];
                break;
            }
    }
    if (!V || V == W || V->shadow || !V->glyphcount) return;
    if (!textlen(V) || !textlen(W)) return;
    if (same_zone_only && V->zone != W->zone) return;

    // the line a superscript word stands on: the nearest earlier word that
    // does not end raised (looked for among a bounded number of words)
    const wf_word *P = nullptr;
    if (V->flags1 & WF_ORD_SUPERSCRIPT) {
        size_t looked = 0;
        for (size_t i = count; i-- > 0 && looked < 256; ++looked) {
            const wf_word *c = words[i];
            if (c == W || !textlen(c)) continue;
            if (!(snip_flags(last_snip(c)) & WF_SNIP_SUPERSCRIPT)) {
                P = c;
                break;
            }
        }
    }
    const wf_snip *vf = first_snip(V), *wf = first_snip(W);
    // a word raised or lowered on either side: the text after a subscript
    // stands on the line the subscript hangs from
    const double f = (snip_flags(vf) & (WF_SNIP_SUPERSCRIPT | WF_SNIP_SUBSCRIPT)) || (snip_flags(wf) & 0x22)
                         ? 0.8
                         : ctx->linegap;
    // the distance across the line that parts lines; v beyond it: the
    // sizes are read only for a word off the line the one before ends on,
    // since a size is not negative (or not a number), nor is the factor,
    // and no such distance is under |v| = 0
    double d = 0;
    const auto beyond = [&](double v) {
        if (v == 0 && f >= 0) return false;
        const double sv = wf_word_fontsize(V), sw = wf_word_fontsize(W);
        const double size = std::fabs(sv - sw) > 2 ? std::min(sv, sw) : std::max(sv, sw);
        d = size * f;
        return std::fabs(v) > d;
    };
    const double b = wf ? 20 * wf->spacewidth : 0;
    const bool rtlpair = ((V->flags1 | W->flags1) & WF_ORD_RTL) != 0;
    const bool otherzone = V->zone != W->zone;
    double u = 0, v = 0;
    if (!(across_zones && otherzone && rtlpair)) {
        offsets(V, V->box.p[3], W->box.p[0], &u, &v);
        if (beyond(v)) {
            if ((snip_flags(last_snip(V)) & WF_SNIP_SUPERSCRIPT) || (snip_flags(wf) & WF_SNIP_SUPERSCRIPT)) {
                if (P) {
                    double pu = 0, pv = 0;
                    offsets(P, P->box.p[3], W->box.p[0], &pu, &pv);
                    if (std::fabs(pv) > d && pu < -d) {
                        V->flags1 |= WF_ORD_LINEEND;
                        W->flags1 |= WF_ORD_LINESTART;
                    }
                }
                return;
            }
            V->flags1 |= WF_ORD_LINEEND;
            W->flags1 |= WF_ORD_LINESTART;
            const size_t vl = textlen(V);
            if (vl >= 3 && !(W->flags1 & WF_ORD_BREAKHYPHEN) && !(V->flags1 & WF_ORD_HYPHENATED) &&
                wf_has_custom_attribute(ctx, WF_CUSTOM_DEHYPHENATE) && wf_is_char_in_hyphen_set(V->text, vl - 1) &&
                V->glyphcount >= 2 && wf) {
                wf_snip *Q = V->glyphs[V->glyphcount - 2].snip;
                wf_snip *H = V->glyphs[V->glyphcount - 1].snip;
                const uint16_t r0 = textlen(W) ? units(W)[0] : 0;
                if (Q && H && zep_bas_is_lowercase_char(r0) && !(Q->classword & (WF_CLASS_DIGIT | WF_CLASS_PUNCT)) &&
                    !(wf->classword & (WF_CLASS_DIGIT | WF_CLASS_PUNCT))) {
                    if (ctx->log[WF_LOG_WF4]) {
                        zep_bas_logg(ctx->core, "\n\tHyphen found between");
                        zep_bas_logg_unitext(ctx->core, units(V), vl, 0, 0);
                        zep_bas_logg(ctx->core, " and");
                        zep_bas_logg_unitext(ctx->core, units(W), textlen(W), 0, 0);
                    }
                    V->flags1 |= WF_ORD_HYPHENATED;
                    H->flags |= WF_SNIP_DEHYPH_ARTIFACT;
                    Q->flags |= WF_SNIP_DEHYPH_PRE | WF_SNIP_HYPHEN;
                    wf_snip *R = W->glyphs[0].snip;
                    R->flags |= WF_SNIP_DEHYPH_POST | WF_SNIP_HYPHEN;
                    const int old = V->hyphenation;
                    V->hyphenation = old + 1;
                    W->hyphenation = old + 2;
                }
            }
            return;
        }
    } else {
        offsets(W, W->box.p[3], V->box.p[0], &u, &v);
        if (beyond(v)) return;
    }
    if (!(V->flags1 & (WF_ORD_BREAKHYPHEN | WF_ORD_HYPHENATED)) && std::fabs(u) < b)
        V->flags1 &= ~(WF_ORD_LINEEND | WF_ORD_ZONEEND);
}

void wf_skipped_layout(wf_context *ctx) {
    // the zones built so far no longer describe the order: one zone holds
    // the page
    wf_ls_finder &zl = *wf_start_ls_finder(ctx);
    for (size_t i = 0; i < zl.nzones; ++i) wf_free_zone(ctx, zl.zones[i]);
    zl.nzones = zl.ntextzones = 0;
    ctx->zones.ntext_set = false;
    wf_zone t = wf_zone_template();
    t.flags = WF_ZONE_TEXT;
    const size_t n = ctx->words.count;
    if (n) {
        t.first = ctx->words.words[0]->id;
        t.last = ctx->words.words[n - 1]->id;
        t.box = ctx->words.words[0]->box;
        for (size_t i = 1; i < n; ++i) wf_get_box_union(&t.box, ctx->words.words[i]->box, nullptr);
    }
    t.wordcount = n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
    const wf_zone *z = wf_add_zone(ctx, t);
    for (size_t i = 0; i < n; ++i) ctx->words.words[i]->zone = z->index + 1;
    // the one zone loses its duplicates as every zone does, before the
    // paragraph marks pass them over
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_SHADOW)) wf_check_words_overlapping(ctx, ctx->words.words, n);
    wf_set_skipped_paragraph(ctx, ctx->words.words, n);
}

namespace wf_detail {
namespace {

// What ordering may change in a word and its glyph runs, kept to be given
// back when the new order is discarded.
struct saved_flags {
    wf_context *ctx;
    int32_t *words = nullptr;  // flags1, hyphenation, shadow per word
    int32_t *snips = nullptr;  // per glyph entry
    size_t nsnips = 0;
    saved_flags(wf_context *c) : ctx(c) {
        const wf_word_list &l = ctx->words;
        for (size_t i = 0; i < l.count; ++i) nsnips += l.words[i]->glyphcount;
        bas_mem<int32_t> w{ctx->core, alloc_array<int32_t>(ctx, zep_bas_size_mul(ctx->core, l.count, 3, "wf_sort_words"), "wf_sort_words")};
        bas_mem<int32_t> s{ctx->core, alloc_array<int32_t>(ctx, nsnips, "wf_sort_words")};
        size_t k = 0;
        for (size_t i = 0; i < l.count; ++i) {
            const wf_word *x = l.words[i];
            w.get()[3 * i] = x->flags1;
            w.get()[3 * i + 1] = x->hyphenation;
            w.get()[3 * i + 2] = x->shadow;
            for (size_t g = 0; g < x->glyphcount; ++g) s.get()[k++] = snip_flags(x->glyphs[g].snip);
        }
        snips = s.release();
        words = w.release();
    }
    ~saved_flags() {
        zep_bas_free(ctx->core, words);
        zep_bas_free(ctx->core, snips);
    }
    saved_flags(const saved_flags &) = delete;
    saved_flags &operator=(const saved_flags &) = delete;
    void restore() const {
        const wf_word_list &l = ctx->words;
        size_t k = 0;
        for (size_t i = 0; i < l.count; ++i) {
            wf_word *x = l.words[i];
            x->flags1 = words[3 * i];
            x->hyphenation = words[3 * i + 1];
            x->shadow = words[3 * i + 2] & 1;
            for (size_t g = 0; g < x->glyphcount && k < nsnips; ++g, ++k)
                if (x->glyphs[g].snip) x->glyphs[g].snip->flags = snips[k];
        }
    }
};

// Subscript clean-up after appending W at position at of order.
void subscript_cleanup(wf_context *ctx, wf_word **order, size_t at, wf_word **zone, size_t zn, size_t zi) {
    (void)ctx;
    wf_word *W = order[at];
    if (!(W->flags1 & WF_ORD_SUBSCRIPT)) return;
    auto clear = [](wf_word *w) {
        w->flags1 &= ~WF_ORD_SUBSCRIPT;
        for (size_t g = 0; g < w->glyphcount; ++g)
            if (w->glyphs[g].snip) w->glyphs[g].snip->flags &= ~WF_SNIP_SUBSCRIPT;
    };
    if (W->flags1 & WF_ORD_LINESTART) {
        clear(W);
        for (size_t k = zi + 1; k < zn && zone[k] && (zone[k]->flags1 & WF_ORD_SUBSCRIPT); ++k) clear(zone[k]);
    } else if (W->flags1 & WF_ORD_LINEEND) {
        // the run is looked at over a bounded number of words, so that a
        // page of subscripts stays linear
        constexpr size_t reach = 64;
        size_t longer = 0, k = at + 1, seen = 0;
        while (k-- > 0 && seen++ < reach && order[k]->zone == W->zone && (order[k]->flags1 & WF_ORD_SUBSCRIPT))
            if (textlen(order[k]) > 1) ++longer;
        seen = 0;
        if (longer > 2)
            for (size_t j = at + 1;
                 j-- > 0 && seen++ < reach && order[j]->zone == W->zone && (order[j]->flags1 & WF_ORD_SUBSCRIPT);)
                clear(order[j]);
    }
}

// Two texts laid over each other on one baseline (a page stamped over
// another, say) sort word by word into one line. Lines of glyph runs whose
// words overlap that way, in another font and size, are set apart again:
// the places their words hold in the sorted array of a zone are filled
// line after line, in drawing order. Returns the words that start a further
// line of such a group, sorted by address (none: an empty array).
struct overlay_pair {
    int line, other;  // stored line indexes: a word of line overlaps other
    size_t word;      // its place in the array
    bool operator<(const overlay_pair &o) const {
        return line != o.line ? line < o.line : other != o.other ? other < o.other : word < o.word;
    }
    bool operator==(const overlay_pair &o) const { return line == o.line && other == o.other && word == o.word; }
};

bas_mem<wf_word *> separate_overlays(wf_context *ctx, wf_word **work, size_t wn, bool turned, size_t *nstarts) {
    const char *tag = "wf_sort_words";
    *nstarts = 0;
    bas_mem<wf_word *> none{ctx->core, nullptr};
    if (wn < 2) return none;
    auto box = [&](const wf_word *w) {
        wf_box b;
        if (turned) return turned_box(w);
        wf_normalize_box(w->box, &b);
        return b;
    };
    auto plain = [](const wf_word *w) {
        return ordinary(w) && textlen(w) && !(w->flags1 & (WF_ORD_SUPERSCRIPT | WF_ORD_SUBSCRIPT | WF_ORD_HUGECAP));
    };
    // overlapping pairs among the next few words in sorted order, which
    // holds the words of a line from left to right
    constexpr size_t reach = 16;
    auto scan = [&](overlay_pair *out) {
        size_t m = 0;
        for (size_t k = 0; k < wn; ++k) {
            const wf_word *A = work[k];
            if (!plain(A)) continue;
            const wf_box a = box(A);
            const double ha = a.p[1].y - a.p[0].y, wa = a.p[2].x - a.p[0].x;
            for (size_t j = k + 1; j < wn && j <= k + reach; ++j) {
                const wf_word *B = work[j];
                if (!plain(B)) continue;
                const wf_box b = box(B);
                const double hb = b.p[1].y - b.p[0].y, wb = b.p[2].x - b.p[0].x;
                if (std::fabs(std::min(a.p[0].y, a.p[3].y) - std::min(b.p[0].y, b.p[3].y)) > std::min(ha, hb) / 2) break;
                if (b.p[0].x >= a.p[2].x) break;
                if (A->line == B->line || wf_word_fontid(A) == wf_word_fontid(B) ||
                    std::fabs(wf_word_fontsize(A) - wf_word_fontsize(B)) <= 0.1 * std::max(wf_word_fontsize(A), wf_word_fontsize(B)))
                    continue;
                const double overlap = std::min(a.p[2].x, b.p[2].x) - std::max(a.p[0].x, b.p[0].x);
                if (overlap <= 0.5 * std::min(wa, wb)) continue;
                if (out) {
                    out[m] = {A->line, B->line, k};
                    out[m + 1] = {B->line, A->line, j};
                }
                m += 2;
            }
        }
        return m;
    };
    const size_t np = scan(nullptr);
    if (!np) return none;
    bas_mem<overlay_pair> pairsm{ctx->core, alloc_array<overlay_pair>(ctx, np, tag)};
    overlay_pair *pairs = pairsm.get();
    scan(pairs);
    std::sort(pairs, pairs + np);
    const size_t nu = static_cast<size_t>(std::unique(pairs, pairs + np) - pairs);

    // the zone's lines (sorted, distinct) and their word counts
    bas_mem<int> linesm{ctx->core, alloc_array<int>(ctx, wn, tag)};
    int *lines = linesm.get();
    for (size_t k = 0; k < wn; ++k) lines[k] = work[k]->line;
    std::sort(lines, lines + wn);
    bas_mem<size_t> countm{ctx->core, alloc_array<size_t>(ctx, wn, tag)};
    size_t nl = 0;
    for (size_t k = 0; k < wn; ++k) {
        if (!nl || lines[nl - 1] != lines[k]) {
            lines[nl] = lines[k];
            countm.get()[nl++] = 0;
        }
        ++countm.get()[nl - 1];
    }
    auto at = [&](int line) { return static_cast<size_t>(std::lower_bound(lines, lines + nl, line) - lines); };
    // two lines of two words or more form a group when at least half of
    // the words of the shorter one lie over words of the other (a single
    // glyph over a line is most often a mark or a large operator of a
    // formula, in place)
    bas_mem<size_t> parentm{ctx->core, alloc_array<size_t>(ctx, nl, tag)};
    size_t *parent = parentm.get();
    for (size_t i = 0; i < nl; ++i) parent[i] = i;
    auto find = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    auto words_over = [&](int line, int other) {
        const overlay_pair key{line, other, 0};
        const overlay_pair *p = std::lower_bound(pairs, pairs + nu, key);
        size_t c = 0;
        while (p + c < pairs + nu && p[c].line == line && p[c].other == other) ++c;
        return c;
    };
    bool any = false;
    for (size_t i = 0; i < nu; ++i) {
        const overlay_pair &p = pairs[i];
        if (p.line > p.other || (i && pairs[i - 1].line == p.line && pairs[i - 1].other == p.other)) continue;
        const size_t x = at(p.line), y = at(p.other);
        const size_t nx = countm.get()[x], ny = countm.get()[y];
        if (nx < 2 || ny < 2) continue;
        const bool shorter_x = nx < ny || (nx == ny && words_over(p.line, p.other) <= words_over(p.other, p.line));
        const size_t over = shorter_x ? words_over(p.line, p.other) : words_over(p.other, p.line);
        if (2 * over < (shorter_x ? nx : ny)) continue;
        parent[find(x)] = find(y);
        any = true;
    }
    if (!any) return none;

    // each grouped word with its group (the root line), refilled in order
    struct slot {
        size_t group;
        int line;
        size_t place;
    };
    bas_mem<slot> slotsm{ctx->core, alloc_array<slot>(ctx, wn, tag)};
    slot *slots = slotsm.get();
    size_t ns = 0;
    size_t *members = countm.get();  // the word counts are no longer needed
    for (size_t i = 0; i < nl; ++i) members[i] = 0;
    for (size_t i = 0; i < nl; ++i) ++members[find(i)];
    for (size_t k = 0; k < wn; ++k) {
        const size_t g = find(at(work[k]->line));
        if (members[g] >= 2) slots[ns++] = {g, work[k]->line, k};
    }
    bas_mem<size_t> placesm{ctx->core, alloc_array<size_t>(ctx, ns, tag)};
    bas_mem<wf_word *> wordsm{ctx->core, alloc_array<wf_word *>(ctx, ns, tag)};
    // places by group then place; words by group, line, place
    std::sort(slots, slots + ns, [](const slot &a, const slot &b) { return a.group != b.group ? a.group < b.group : a.place < b.place; });
    for (size_t i = 0; i < ns; ++i) placesm.get()[i] = slots[i].place;
    std::stable_sort(slots, slots + ns, [](const slot &a, const slot &b) {
        return a.group != b.group ? a.group < b.group : a.line < b.line;
    });
    bas_mem<wf_word *> starts{ctx->core, alloc_array<wf_word *>(ctx, ns, tag)};
    for (size_t i = 0; i < ns; ++i) {
        wordsm.get()[i] = work[slots[i].place];
        if (i && slots[i].group == slots[i - 1].group && slots[i].line != slots[i - 1].line)
            starts.get()[(*nstarts)++] = wordsm.get()[i];
    }
    for (size_t i = 0; i < ns; ++i) work[placesm.get()[i]] = wordsm.get()[i];
    std::sort(starts.get(), starts.get() + *nstarts, std::less<wf_word *>());
    return starts;
}

// The first word of a zone after a word that ends in a hyphen: the break
// across the two zones is tested for a hyphenation, which the same-zone
// tests of the zone's own words never see.
void zone_start_break(wf_context *ctx, wf_word **order, size_t placed, size_t first, wf_word *w) {
    if (placed != first || !placed) return;
    const wf_word *V = order[placed - 1];
    const size_t vl = textlen(V);
    if (vl < 3 || !wf_is_char_in_hyphen_set(V->text, vl - 1)) return;
    wf_update_words_linebreak(ctx, 0, 0, order, placed, w, nullptr);
}

// Orders right-to-left runs logically. order holds the n words of the new
// order; returns true when out (n entries) received a new order.
bool logical_order(wf_context *ctx, wf_word **order, size_t n, wf_word **out) {
    if (!ctx->cb.logical_text) return false;
    const char *tag = "wf_bidi_words";
    bas_core *core = ctx->core;
    const int bidilevel = ctx->opts.bidilevel;

    // zone joins
    size_t maxzone = 0;
    // every placed word is in a zone of the list, so this is bounded by it
    for (size_t i = 0; i < n; ++i)
        if (order[i]->zone > 0) maxzone = std::max(maxzone, static_cast<size_t>(order[i]->zone));
    if (maxzone > (ctx->lsf ? ctx->lsf->nzones : 0)) return false;
    bas_mem<int> parents{core, alloc_array<int>(ctx, maxzone + 1, tag)};
    zone_join join{parents.get(), maxzone + 1};
    for (size_t i = 0; i <= maxzone; ++i) join.parent[i] = static_cast<int>(i);

    // 1: breaks next to right-to-left words checked again
    for (size_t i = 0; i < n; ++i) {
        wf_word *D = order[i];
        if (!textlen(D)) continue;
        size_t j = i + 1;
        while (j < n && !textlen(order[j])) ++j;
        if (j >= n) break;
        wf_word *N = order[j];
        if (!(D->flags1 & (WF_ORD_LINEEND | WF_ORD_ZONEEND)) || !((D->flags1 | N->flags1) & WF_ORD_RTL)) continue;
        wf_update_words_linebreak(ctx, 0, 0, order, i + 1, N, nullptr);
        if (!(D->flags1 & (WF_ORD_LINEEND | WF_ORD_ZONEEND))) {
            N->flags1 &= ~WF_ORD_LINESTART;
            const int zd = join.find(D->zone), zn = join.find(N->zone);
            if (zd != zn && zn >= 0 && static_cast<size_t>(zn) <= maxzone) join.parent[zn] = zd;
        }
    }
    for (size_t i = 0; i < n; ++i) order[i]->zone = join.find(order[i]->zone);

    // 2, 3, 4: line by line
    bas_owner<bas_us, zep_bas_us_delete> joined{core, zep_bas_us_new(core, nullptr, 0)};
    bas_owner<bas_us, zep_bas_us_delete> result{core, zep_bas_us_new(core, nullptr, 0)};
    bas_mem<size_t> startsm{core, alloc_array<size_t>(ctx, zep_bas_size_mul(core, n, 3, tag), tag)};
    size_t *starts = startsm.get(), *keys = starts + n, *idx = starts + 2 * n;
    const uint16_t sep = zep_bas_us_length(&ctx->opts.separators[1]) ? zep_bas_us_get_cptr(&ctx->opts.separators[1])[0] : 0xFDD1;
    size_t placed = 0;
    bool changed = false;
    size_t i = 0;
    while (i < n) {
        wf_tick(ctx, WF_TICK_SORT);
        // words without text go straight across
        if (!textlen(order[i])) {
            out[placed++] = order[i++];
            continue;
        }
        // the line: up to a line end, before a line start, or the last word
        size_t e = i;
        size_t k = 0;  // words of the line with text
        size_t rtl = 0;
        bool hadzoneend = false;
        zep_bas_us_shorten(joined.get(), 0);
        for (;;) {
            wf_word *w = order[e];
            if (textlen(w)) {
                if (k) zep_bas_us_write(joined.get(), &sep, 1);
                starts[k] = zep_bas_us_length(joined.get());
                idx[k] = e;
                zep_bas_us_write(joined.get(), units(w), textlen(w));
                if (w->flags1 & WF_ORD_RTL) ++rtl;
                if (w->flags1 & WF_ORD_ZONEEND) hadzoneend = true;
                ++k;
            }
            if (w->flags1 & (WF_ORD_LINEEND | WF_ORD_ZONEEND)) break;
            if (e + 1 >= n || (order[e + 1]->flags1 & WF_ORD_LINESTART)) break;
            ++e;
        }
        const size_t next = e + 1;
        // auto with fewer right-to-left words reads left to right: ICU's
        // inverse mode would take a default level as right-to-left as soon
        // as the visual text holds a right-to-left run
        const int linedir = bidilevel == 2 || (bidilevel == 0 && 2 * rtl >= k) ? 3 : bidilevel == 0 ? 1 : bidilevel;
        int *map = nullptr;
        const int len = ctx->cb.logical_text(ctx->cb.user, linedir, 1, joined.get(), result.get(), &map);
        bas_mem<int> mapowner{core, map};
        if (len <= 0 || !map) {
            // the line's words are not placed: the order stays
            for (size_t q = i; q < next; ++q)
                if (!textlen(order[q])) out[placed++] = order[q];
            i = next;
            continue;
        }
        // each word keyed by where the logical text first reaches one of its ends
        for (size_t q = 0; q < k; ++q) {
            const size_t s = starts[q], t = starts[q] + textlen(order[idx[q]]) - 1;
            const int a = map[s], b = map[t];
            keys[q] = a < 0 && b < 0 ? SIZE_MAX : a < 0 ? static_cast<size_t>(b) : b < 0 ? static_cast<size_t>(a)
                                                                  : static_cast<size_t>(std::min(a, b));
        }
        // the placement order: idx sorted by key (keys are distinct offsets)
        bas_mem<size_t> perm{core, alloc_array<size_t>(ctx, k, tag)};
        for (size_t q = 0; q < k; ++q) perm.get()[q] = q;
        std::sort(perm.get(), perm.get() + k, [&](size_t x, size_t y) { return keys[x] < keys[y] || (keys[x] == keys[y] && x < y); });
        // empty words inside the line go first, in their order
        for (size_t q = i; q < next; ++q)
            if (!textlen(order[q])) out[placed++] = order[q];
        wf_word *firstw = nullptr, *lastw = nullptr;
        for (size_t q = 0; q < k; ++q) {
            const size_t p = perm.get()[q];
            if (keys[p] == SIZE_MAX) continue;
            wf_word *w = order[idx[p]];
            if (textlen(w) >= 2) {
                const int wdir = bidilevel == 2 || (w->flags1 & WF_ORD_RTL) ? 2 : bidilevel == 1 ? 1 : linedir;
                int *wm = nullptr;
                const int wl = ctx->cb.logical_text(ctx->cb.user, wdir, 1, w->text, result.get(), &wm);
                bas_mem<int> wmowner{core, wm};
                if (wl > 0 && wm) {
                    bool moves = false;
                    for (size_t c = 0; c < textlen(w) && !moves; ++c) moves = wm[c] != static_cast<int>(c);
                    if (moves && ctx->cb.logical_text(ctx->cb.user, wdir, 0, w->text, result.get(), nullptr) > 0) {
                        wf_own_word_text(ctx, w);
                        zep_bas_us_copy(w->text, result.get());
                        changed = true;
                    }
                }
            }
            w->flags1 &= ~(WF_ORD_LINESTART | WF_ORD_LINEEND | WF_ORD_ZONEEND);
            if (!firstw) firstw = w;
            lastw = w;
            out[placed++] = w;
        }
        if (firstw) firstw->flags1 |= WF_ORD_LINESTART;
        if (lastw) lastw->flags1 |= WF_ORD_LINEEND | (hadzoneend ? WF_ORD_ZONEEND : 0);
        i = next;
    }
    if (placed != n || !changed) return false;

    // 5: breaks across zones checked again on the step-1 order
    if (bidilevel != 1) {
        auto plain = [](const wf_word *w) { return textlen(w) && !pseudo(w); };
        for (size_t a = 0; a + 1 < n; ++a) {
            wf_word *V = order[a];
            if (!plain(V)) continue;
            size_t b = a + 1;
            while (b < n && !plain(order[b])) ++b;
            if (b >= n) break;
            wf_word *W = order[b];
            if (W->zone == V->zone || !(V->flags1 & (WF_ORD_LINEEND | WF_ORD_ZONEEND))) continue;
            wf_update_words_linebreak(ctx, 0, 1, order, b, W, V);
            if (!(V->flags1 & (WF_ORD_LINEEND | WF_ORD_ZONEEND))) {
                W->flags1 &= ~WF_ORD_LINESTART;
            } else if (b + 1 < n) {
                size_t c = b;
                while (c + 1 < n && order[c + 1]->zone == W->zone) ++c;
                wf_word *L = order[c];
                wf_update_words_linebreak(ctx, 0, 1, order, c, L, V);
                if (!(V->flags1 & (WF_ORD_LINEEND | WF_ORD_ZONEEND))) L->flags1 &= ~WF_ORD_LINESTART;
            }
        }
    }
    return true;
}

}  // namespace
}  // namespace wf_detail

int wf_sort_words(wf_context *ctx) {
    if (!ctx->lsf) return 0;
    wf_ls_finder &zl = *ctx->lsf;
    wf_word_list &wl = ctx->words;
    const size_t n = wl.count;
    if (!zl.nzones || !n) return 0;
    const char *tag = "wf_sort_words";
    bas_core *core = ctx->core;
    saved_flags saved(ctx);

    // the words of each zone, in word-list order (a counting sort by zone
    // number; words of no zone are in no bucket)
    const size_t nz = zl.nzones;
    bas_mem<size_t> startm{core, alloc_array<size_t>(ctx, nz + 2, tag)};
    size_t *start = startm.get();
    std::memset(start, 0, (nz + 2) * sizeof(size_t));
    for (size_t i = 0; i < n; ++i) {
        const int z = wl.words[i]->zone;
        if (z >= 1 && static_cast<size_t>(z) <= nz) ++start[z + 1];
    }
    for (size_t z = 1; z <= nz + 1; ++z) start[z] += start[z - 1];
    bas_mem<wf_word *> bucketm{core, alloc_array<wf_word *>(ctx, n, tag)};
    {
        bas_mem<size_t> fillm{core, alloc_array<size_t>(ctx, nz + 2, tag)};
        std::memcpy(fillm.get(), start, (nz + 2) * sizeof(size_t));
        for (size_t i = 0; i < n; ++i) {
            const int z = wl.words[i]->zone;
            if (z >= 1 && static_cast<size_t>(z) <= nz) bucketm.get()[fillm.get()[z]++] = wl.words[i];
        }
    }
    // zone index -> zone
    bas_mem<wf_zone *> byindexm{core, alloc_array<wf_zone *>(ctx, nz, tag)};
    std::memset(byindexm.get(), 0, nz * sizeof(wf_zone *));
    for (size_t i = 0; i < nz; ++i) {
        const int ix = zl.zones[i]->index;
        if (ix >= 0 && static_cast<size_t>(ix) < nz) byindexm.get()[ix] = zl.zones[i];
    }

    bas_mem<wf_word *> orderm{core, alloc_array<wf_word *>(ctx, n, tag)};
    wf_word **order = orderm.get();
    bas_mem<wf_word *> workm{core, alloc_array<wf_word *>(ctx, n, tag)};
    // hyphen link -> position in the zone's working array; links are
    // numbered per hyphenated word, so the table is bounded by the words
    int maxlink = -1;
    for (size_t i = 0; i < n; ++i) maxlink = std::max(maxlink, wf_word_ext_of(wl.words[i]).hyphenlink);
    if (maxlink >= 0 && static_cast<size_t>(maxlink) > n) maxlink = static_cast<int>(std::min<size_t>(n, INT32_MAX - 1));
    bas_mem<size_t> linkposm{core, alloc_array<size_t>(ctx, static_cast<size_t>(maxlink + 1), tag)};
    size_t *linkpos = linkposm.get();
    size_t placed = 0;
    const bool shadow = wf_has_custom_attribute(ctx, WF_CUSTOM_SHADOW);
    const wf_zone *prevzone = nullptr;
    ctx->zones.maxzonewords = 0;
    for (size_t zi = 0; zi < nz; ++zi) {
        wf_zone *Z = zl.zones[zi];
        if (Z->index < 0) continue;
        const size_t number = static_cast<size_t>(Z->index) + 1;
        if (byindexm.get()[Z->index] != Z) continue;  // an index twice: its words go once
        wf_word **zw = bucketm.get() + start[number];
        size_t zn = start[number + 1] - start[number];
        const size_t before = placed;
        if (Z->flags & WF_ZONE_COVER) {
            for (size_t k = 0; k < zn; ++k) {
                wf_tick(ctx, WF_TICK_SORT);
                order[placed++] = zw[k];
            }
        } else {
            wf_word **work = workm.get();
            size_t wn = 0;
            const bool takeback = prevzone && (prevzone->flags & WF_ZONE_COVER) && (Z->flags & WF_ZONE_TEXT);
            if (takeback) {
                size_t t = placed;
                while (t > 0 && !ordinary(order[t - 1])) --t;
                for (size_t k = placed; k-- > t;) {
                    order[k]->zone = static_cast<int>(number);
                    work[wn++] = order[k];
                }
                placed = t;
            }
            for (size_t k = 0; k < zn; ++k) {
                zw[k]->shadow = 0;
                work[wn++] = zw[k];
            }
            const bool plain = !takeback && !wf_has_custom_attribute(ctx, WF_CUSTOM_WORDSORT2) && Z->table < 0 &&
                               (Z->flags & (WF_ZONE_REL_APART | WF_ZONE_REL_MEET));
            const size_t first = placed;
            bas_mem<wf_word *> overlays{core, nullptr};
            size_t noverlays = 0;
            if (plain) {
                for (size_t k = 0; k < wn; ++k) {
                    wf_tick(ctx, WF_TICK_SORT);
                    wf_word *w = work[k];
                    if (k && shadow) wf_check_words_pair_overlapping(ctx, work[k - 1], w);
                    if (k) wf_update_words_linebreak(ctx, 1, 0, order, placed, w, nullptr);
                    zone_start_break(ctx, order, placed, first, w);
                    w->shadow = 0;
                    order[placed++] = w;
                    subscript_cleanup(ctx, order, placed - 1, work, wn, k);
                }
            } else {
                if (wn >= 2 && wf_has_custom_attribute(ctx, WF_CUSTOM_WORDSORT))
                    sort_words_YX(ctx, work, wn, Z->angle != 0);
                overlays = separate_overlays(ctx, work, wn, Z->angle != 0, &noverlays);
                if (shadow) wf_check_words_overlapping(ctx, work, wn);
                if (ctx->opts.mergescatteredwords && wf_merge_scattered_words(ctx, work, wn) > 0 && shadow)
                    wf_check_words_overlapping(ctx, work, wn);
                for (size_t k = 0; k < wn; ++k) {
                    const int link = wf_word_ext_of(work[k]).hyphenlink;
                    if (link >= 0 && link <= maxlink) linkpos[link] = k;
                }
                for (size_t k = 0; k < wn; ++k) {
                    wf_tick(ctx, WF_TICK_SORT);
                    wf_word *w = work[k];
                    if (!w) continue;  // taken ahead as a chain continuation
                    const wf_word *last = placed > first ? order[placed - 1] : nullptr;
                    if (!w->shadow && last && last->hyphenation > 0 &&
                        !(w->hyphenation == last->hyphenation + 1 && wf_word_ext_of(w).hyphenlink == wf_word_ext_of(last).hyphenlink + 1) &&
                        wf_word_ext_of(last).hyphenlink >= 0) {
                        // the continuation of the chain first, with the rest of its line
                        const int link = wf_word_ext_of(last).hyphenlink + 1;
                        const size_t c = link <= maxlink ? linkpos[link] : SIZE_MAX;
                        wf_word *x = c > k && c < wn ? work[c] : nullptr;
                        if (x && wf_word_ext_of(x).hyphenlink == link && x->hyphenation == last->hyphenation + 1) {
                            for (size_t m = c; m < wn && work[m]; ++m) {
                                if (m > c && (work[m]->flags1 & WF_ORD_LINESTART)) break;
                                wf_update_words_linebreak(ctx, 1, 0, order, placed, work[m], nullptr);
                                order[placed++] = work[m];
                                work[m] = nullptr;
                            }
                        }
                    }
                    if (placed > first) wf_update_words_linebreak(ctx, 1, 0, order, placed, w, nullptr);
                    zone_start_break(ctx, order, placed, first, w);
                    order[placed++] = w;
                    subscript_cleanup(ctx, order, placed - 1, work, wn, k);
                }
            }
            // each further line of an overlay starts a line of its own
            for (size_t k = first + 1; noverlays && k < placed; ++k)
                if (std::binary_search(overlays.get(), overlays.get() + noverlays, order[k], std::less<wf_word *>())) {
                    order[k - 1]->flags1 |= WF_ORD_LINEEND;
                    order[k]->flags1 |= WF_ORD_LINESTART;
                }
            if (placed > first) order[first]->flags1 |= WF_ORD_LINESTART;
        }
        const size_t count = placed - before;
        Z->wordcount = count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(count);
        ctx->zones.maxzonewords = std::max(ctx->zones.maxzonewords, count);
        if (placed > before) order[placed - 1]->flags1 |= WF_ORD_ZONEEND;
        prevzone = Z;
    }

    if (placed != n) {
        // the new order would lose words: the flags word formation gave
        // come back and the page is laid out as one zone
        if (ctx->log[WF_LOG_WF1])
            zep_bas_logg(core, "\n\tWord order discarded: %zu of %zu words placed; one zone for the page", placed, n);
        saved.restore();
        wf_skipped_layout(ctx);
        return 0;
    }

    // right-to-left runs in logical order
    if (ctx->opts.bidi == 0 && wl.rtlcount > 0) {
        bas_mem<wf_word *> second{core, alloc_array<wf_word *>(ctx, n, "wf_bidi_words")};
        if (logical_order(ctx, order, n, second.get())) std::memcpy(order, second.get(), n * sizeof(wf_word *));
    }

    // final pass
    for (size_t i = 0; i < n; ++i) {
        wf_word *A = order[i];
        A->logical = i > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(i);
        if (i + 1 < n) {
            wf_word *B = order[i + 1];
            wf_snip *a = first_snip(A), *b = first_snip(B);
            if (A->glyphcount == 1 && (A->flags1 & WF_ORD_LINESTART) && a && b &&
                !(a->classword & (WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT)) &&
                !(b->classword & (WF_CLASS_PUNCT | WF_CLASS_TEXTPUNCT)))
                wf_is_huge_capital(ctx, b, a, 0);
        }
    }
    order[0]->flags1 |= WF_ORD_BLOCKSTART;
    // in a table zone a change of table row or column ends a block
    const wf_ls_finder *lsf = ctx->lsf;
    const int v = ctx->opts.structures;
    if (lsf && (ctx->opts.tabledetect || v == 5 || v == 6))
        for (size_t i = 0; i + 1 < n; ++i) {
            wf_word *A = order[i], *B = order[i + 1];
            if (A->zone != B->zone || A->zone < 1 || static_cast<size_t>(A->zone) > nz) continue;
            // by its number: the zone order has moved the zones in the list
            const wf_zone *z = byindexm.get()[A->zone - 1];
            if (!z || !z->tab.frame.istable || wf_word_ext_of(A).index2[0] < 0 || wf_word_ext_of(B).index2[0] < 0) continue;
            if (wf_word_ext_of(A).index2[0] != wf_word_ext_of(B).index2[0] || wf_word_ext_of(A).index2[1] != wf_word_ext_of(B).index2[1]) {
                A->flags1 |= WF_ORD_BLOCKEND;
                B->flags1 |= WF_ORD_BLOCKSTART;
            }
        }
    if (lsf && (ctx->opts.tabledetect || v == 5 || v == 6)) split_lone_rows(ctx, order, n, byindexm.get(), nz);
    for (size_t i = 0; i < n; ++i) {
        wf_word *w = order[i];
        const wf_snip *s = first_snip(w);
        if ((w->flags1 & WF_ORD_HUGECAP) || !s) continue;
        if (s->boxhvec().x != s->fsvec.x || s->boxhvec().y != s->fsvec.y) {
            w->box.p[1] = bas_vector{w->box.p[0].x + s->fsvec.x, w->box.p[0].y + s->fsvec.y};
            w->box.p[2] = bas_vector{w->box.p[3].x + s->fsvec.x, w->box.p[3].y + s->fsvec.y};
        }
    }
    std::memcpy(wl.words, order, n * sizeof(wf_word *));
    // a zone in a supertable cell opens a paragraph of its own
    wf_table_mark_supertable_paragraphs(ctx, wl.words, n);
    wf_set_paragraph(ctx, wl.words, n);
    return 0;
}
