// Zone combining. Candidates are found through a bucket index of the zone
// boxes grown by the farthest reach a join test can give them, so a zone
// meets only its neighbourhood; the tests and their order are those of a
// scan over the whole list.
#include "wordfinder/wf_combine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "wordfinder/wf_accum.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_tables.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

constexpr int KINDS_PHASE1 = WF_ZONE_IMAGE | WF_ZONE_COVER | WF_ZONE_FORMFIELD | WF_ZONE_UNION | WF_ZONE_UNION2;
constexpr int KINDS_OVER = WF_ZONE_IMAGE | WF_ZONE_COVER | WF_ZONE_FORMFIELD | WF_ZONE_UNION2;
constexpr int KINDS_NEAR = WF_ZONE_IMAGE | WF_ZONE_COVER | WF_ZONE_FORMFIELD;
constexpr int EXTRA = 4;  // linespacing extra

template <class T>
T *cb_alloc(wf_context *ctx, size_t n, const char *tag) {
    return static_cast<T *>(zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, n ? n : 1, sizeof(T), tag), tag));
}
template <class T>
void cb_grow(wf_context *ctx, T **arr, size_t *cap, size_t need, const char *tag) {
    if (need <= *cap) return;
    size_t c = *cap ? *cap : 16;
    while (c < need) c = zep_bas_size_mul(ctx->core, c, 2, tag);
    *arr = static_cast<T *>(zep_bas_realloc_impl(ctx->core, *arr, zep_bas_size_mul(ctx->core, c, sizeof(T), tag), tag));
    *cap = c;
}

bool merged(const wf_zone *z) { return z->index < 0; }

int relation(const wf_context *ctx, const wf_box &a, const wf_box &b) {
    wf_box common;
    return wf_is_box_intersect2(ctx, a, b, &common);
}
bool has(const wf_zone *z, int bits) { return (z->flags & bits) != 0; }

// Normalising a box only renumbers its corners, which leaves its
// rectangle as it is.
bas_rect rect_of(const wf_box &b) { return wf_box_rect(b); }

wf_box expanded(const wf_context *ctx, const wf_zone *z) {
    wf_box out;
    const double dx = z->fontsize > ctx->opts.smalltextsize ? 2 : 0;
    const double dy = ctx->opts.linespacing == EXTRA ? 4 : 0;
    wf_expand_box(z->box, &out, &z->frame, dx, dy);
    return out;
}

// A bucket index of rectangles: each item sits in the buckets its
// rectangle covers; items over too many buckets, or not finite, sit in a
// list every query reads. The buckets are about the size of the typical
// rectangle, so a query meets the items near it however long the page is.
// Items the owner reports dead (zones absorbed by others) are unlinked as
// queries meet them.
struct bucket_index {
    wf_context *ctx = nullptr;
    const wf_ls_finder *f = nullptr;
    bool all = false;  // no index: every query gives every item
    double x0 = 0, y0 = 0, cw = 1, ch = 1;
    size_t nx = 1, ny = 1, nitems = 0;
    size_t *head = nullptr;  // per bucket, SIZE_MAX: none
    size_t *item = nullptr, *next = nullptr;
    size_t ncells = 0, cellcap = 0;
    size_t *big = nullptr;
    size_t nbig = 0, bigcap = 0;
    uint32_t *seen = nullptr;
    uint32_t stamp = 0;
    // when set, the owner's marks of dead items, read in place of the zones
    const unsigned char *gone = nullptr;
    size_t *out = nullptr;
    size_t nout = 0, outcap = 0;
    size_t work = 0;  // buckets and entries visited
    static constexpr size_t WIDE = 64;

    // A range of buckets, inclusive.
    struct range {
        size_t a = 1, b = 0, c = 1, d = 0;  // empty
        bool empty() const { return a > b || c > d; }
        bool holds(size_t x, size_t y) const { return x >= a && x <= b && y >= c && y <= d; }
    };

    ~bucket_index() {
        if (!ctx) return;
        for (void *p : {static_cast<void *>(head), static_cast<void *>(item), static_cast<void *>(next),
                        static_cast<void *>(big), static_cast<void *>(seen), static_cast<void *>(out)})
            zep_bas_free(ctx->core, p);
    }
    bool dead(size_t id) const { return gone ? gone[id] != 0 : f && f->zones[id]->index < 0; }
    // typical: the median width and height of the items' rectangles.
    void init(wf_context *c, const wf_ls_finder *finder, size_t n, const bas_rect &hull, double typw, double typh,
              bool noindex) {
        ctx = c;
        f = finder;
        nitems = n;
        const char *tag = "wf_combine_zones_phase_1";
        seen = cb_alloc<uint32_t>(ctx, n, tag);
        std::memset(seen, 0, (n ? n : 1) * sizeof(uint32_t));
        const double W = hull.urx - hull.llx, H = hull.ury - hull.lly;
        all = noindex || !(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H);
        if (all) return;
        // about one bucket per item at most, each no smaller than the
        // typical rectangle, no side over 2^16 buckets
        const double cells = std::max(1.0, static_cast<double>(n));
        double w = std::max(typw > 0 ? typw : W, W / 65536), h = std::max(typh > 0 ? typh : H, H / 65536);
        const double over = (W / w) * (H / h) / cells;
        if (over > 1) {
            w *= std::sqrt(over);
            h *= std::sqrt(over);
        }
        nx = static_cast<size_t>(std::clamp(std::ceil(W / w), 1.0, 65536.0));
        ny = static_cast<size_t>(std::clamp(std::ceil(H / h), 1.0, 65536.0));
        while (nx * ny > 4 * n + 16) {  // rounding up both sides
            nx = (nx + 1) / 2;
            ny = (ny + 1) / 2;
        }
        x0 = hull.llx;
        y0 = hull.lly;
        cw = W / static_cast<double>(nx);
        ch = H / static_cast<double>(ny);
        if (!(cw > 0) || !(ch > 0)) {
            all = true;
            return;
        }
        head = cb_alloc<size_t>(ctx, nx * ny, tag);
        for (size_t i = 0; i < nx * ny; ++i) head[i] = SIZE_MAX;
    }
    size_t bx(double x) const {
        const double b = (x - x0) / cw;
        if (!(b > 0)) return 0;
        return b >= static_cast<double>(nx) ? nx - 1 : static_cast<size_t>(b);
    }
    size_t by(double y) const {
        const double b = (y - y0) / ch;
        if (!(b > 0)) return 0;
        return b >= static_cast<double>(ny) ? ny - 1 : static_cast<size_t>(b);
    }
    static bool finite(const bas_rect &r) {
        return std::isfinite(r.llx) && std::isfinite(r.lly) && std::isfinite(r.urx) && std::isfinite(r.ury);
    }
    // The buckets a rectangle covers; all of them for one not finite.
    range cover(const bas_rect &r) const {
        if (!finite(r)) return range{0, nx - 1, 0, ny - 1};
        return range{bx(r.llx), bx(r.urx), by(r.lly), by(r.ury)};
    }
    void add(size_t id, const bas_rect &r) {
        if (all) return;
        const char *tag = "wf_combine_zones_phase_1";
        const range q = cover(r);
        if (!finite(r) || (q.b - q.a + 1) * (q.d - q.c + 1) > WIDE) {
            cb_grow(ctx, &big, &bigcap, nbig + 1, tag);
            big[nbig++] = id;
            return;
        }
        const size_t need = zep_bas_size_add(ctx->core, ncells, (q.b - q.a + 1) * (q.d - q.c + 1), tag);
        size_t cap = cellcap;
        cb_grow(ctx, &item, &cap, need, tag);
        cb_grow(ctx, &next, &cellcap, need, tag);
        for (size_t y = q.c; y <= q.d; ++y)
            for (size_t x = q.a; x <= q.b; ++x) {
                item[ncells] = id;
                next[ncells] = head[y * nx + x];
                head[y * nx + x] = ncells++;
            }
    }
    // Calls put for every live item of the buckets of q outside old (and,
    // with wide, of the list of wide items); an item may come more than
    // once.
    template <class F>
    void gather(const range &q, const range &old, bool wide, F &&put) {
        if (wide) {
            size_t k = 0;
            for (size_t i = 0; i < nbig; ++i)
                if (!dead(big[i])) {
                    put(big[i]);
                    big[k++] = big[i];
                }
            work += nbig;
            nbig = k;
        }
        auto visit = [&](size_t x, size_t y) {
            ++work;
            for (size_t *link = &head[y * nx + x]; *link != SIZE_MAX;) {
                const size_t k = *link;
                ++work;
                if (dead(item[k])) {
                    *link = next[k];
                    continue;
                }
                put(item[k]);
                link = &next[k];
            }
        };
        // A growing box's rows already read are passed over whole, not row
        // by row: a refresh costs its new buckets, not the height of the
        // box (a zone taking in a long column line by line).
        const bool oldrows = !old.empty() && old.a <= q.a && old.b >= q.b;
        for (size_t y = q.c; y <= q.d; ++y) {
            if (!old.empty() && y >= old.c && y <= old.d) {
                if (oldrows) {
                    y = old.d;
                    continue;
                }
                for (size_t x = q.a; x <= q.b; ++x) {
                    if (x >= old.a && x <= old.b) {
                        x = old.b;  // the rest of the row's old part
                        continue;
                    }
                    visit(x, y);
                }
                continue;
            }
            for (size_t x = q.a; x <= q.b; ++x) visit(x, y);
        }
    }
    // The live items whose rectangle may meet r, ascending, in out.
    void query(const bas_rect &r) {
        const char *tag = "wf_combine_zones_phase_1";
        nout = 0;
        if (++stamp == 0) {
            std::memset(seen, 0, nitems * sizeof(uint32_t));
            stamp = 1;
        }
        auto put = [&](size_t id) {
            if (seen[id] == stamp) return;
            seen[id] = stamp;
            cb_grow(ctx, &out, &outcap, nout + 1, tag);
            out[nout++] = id;
        };
        if (all || !finite(r)) {
            for (size_t i = 0; i < nitems; ++i)
                if (!dead(i)) put(i);
            work += nitems;
            return;
        }
        gather(cover(r), range{}, true, put);
        std::sort(out, out + nout);
    }
};

// The hull of finite rectangles and their median width and height, which
// size a bucket index's grid. wide and high have room for every rectangle.
struct rect_sizes {
    double *wide = nullptr, *high = nullptr;
    bas_rect hull{0, 0, 0, 0};
    size_t count = 0;
    void take(const bas_rect &r) {
        if (!bucket_index::finite(r)) return;
        hull = count ? bas_rect{std::min(hull.llx, r.llx), std::min(hull.lly, r.lly), std::max(hull.urx, r.urx),
                                std::max(hull.ury, r.ury)}
                     : r;
        wide[count] = r.urx - r.llx;
        high[count++] = r.ury - r.lly;
    }
    // 0 when no rectangle was finite
    void typical(double *w, double *h) {
        *w = *h = 0;
        if (!count) return;
        std::nth_element(wide, wide + count / 2, wide + count);
        std::nth_element(high, high + count / 2, high + count);
        *w = wide[count / 2];
        *h = high[count / 2];
    }
};

bas_rect grow_rect(const bas_rect &r, double g) { return bas_rect{r.llx - g, r.lly - g, r.urx + g, r.ury + g}; }
bas_rect grow_rect(const bas_rect &r, const bas_vector &g) {
    return bas_rect{r.llx - g.x, r.lly - g.y, r.urx + g.x, r.ury + g.y};
}

// A frame's axes of unit length, as the box growth takes them.
void frame_axes(const bas_matrix &m, bas_vector *u, bas_vector *v) {
    const double lu = std::hypot(m.a, m.b), lv = std::hypot(m.c, m.d);
    if (lu > 0 && lv > 0 && std::isfinite(lu) && std::isfinite(lv)) {
        *u = bas_vector{m.a / lu, m.b / lu};
        *v = bas_vector{m.c / lv, m.d / lv};
    } else {
        *u = bas_vector{1, 0};
        *v = bas_vector{0, 1};
    }
}

struct combiner {
    combiner(wf_context *c, wf_ls_finder *finder) : ctx(c), f(finder), n(finder->nzones) {}
    wf_context *ctx;
    wf_ls_finder *f;
    size_t n;
    bucket_index idx;
    double pagelead = 0;  // line pitch of the page's text, in font sizes; 0: none found
    double rowlead = 0;   // the same over lines cut into cells (table rows)
    size_t tests = 0;     // candidates tested
    size_t budget = 0;    // of tests and index work

    wf_zone *Z(size_t i) const { return f->zones[i]; }
    // The largest share of a unit step along the zones' frame axes that
    // lands on the page's x and y axes (sideways: u, upwards: v); an
    // upright page moves sideways only along x and upwards only along y.
    bas_vector ushare{0, 0}, vshare{0, 0};
    void take_frame(const wf_zone *z) {
        bas_vector u, v;
        frame_axes(z->frame, &u, &v);
        ushare = bas_vector{std::max(ushare.x, std::fabs(u.x)), std::max(ushare.y, std::fabs(u.y))};
        vshare = bas_vector{std::max(vshare.x, std::fabs(v.x)), std::max(vshare.y, std::fabs(v.y))};
    }
    // How far a join test can reach beyond a zone's expanded box, along x
    // and y: the leading growth its font size allows (2 sideways, twice
    // the space between lines upwards and downwards, in a frame of the
    // page), the apart margin and a point for rounding. A pair is found
    // when either zone's reach covers the space between them.
    bas_vector reach(const wf_zone *z) const {
        const double lead = std::max(0.0, ctx->opts.leadingrange[1] - 1);
        const double g = 2 * lead * std::fabs(z->fontsize);
        return bas_vector{2 * ushare.x + g * vshare.x + 2, 2 * ushare.y + g * vshare.y + 2};
    }
    bas_rect indexed(size_t i) const { return grow_rect(rect_of(ebox[i]), reach(Z(i))); }
    // the smallest reach of any zone, along x and y
    bas_vector least{HUGE_VAL, HUGE_VAL};
    void index_zone(size_t i) { index_zone(i, covered(i)); }
    // cov: covered(i) as the zone's box stands
    void index_zone(size_t i, const bas_rect &cov) {
        const bas_rect r = rect_of(ebox[i]);
        const bas_vector g = reach(Z(i));
        idx.add(i, grow_rect(r, g));
        reached[i] = {r, g};
        own.add(i, cov);
    }
    // per zone, the rectangle of its expanded box and its reach, as last
    // indexed
    struct reached_rect {
        bas_rect r;
        bas_vector g;
    };
    reached_rect *reached = nullptr;
    // per zone, its expanded box as it stands (a zone's box changes only
    // when it takes in another), and 1 once it is absorbed: the candidate
    // loops read these rather than the zones
    wf_box *ebox = nullptr;
    unsigned char *gone = nullptr;
    // Whether zone b can join a zone whose expanded box has rectangle s and
    // whose reach is g: the growth a test gives b's box comes from the
    // lower zone's size, so the larger reach of the two covers it.
    bool within_reach(const bas_rect &s, const bas_vector &g, size_t b) const {
        const reached_rect &o = reached[b];
        const double gx = std::max(g.x, o.g.x) + 1, gy = std::max(g.y, o.g.y) + 1;
        return !(o.r.llx > s.urx + gx || s.llx > o.r.urx + gx || o.r.lly > s.ury + gy || s.lly > o.r.ury + gy);
    }
    size_t work() const { return tests + idx.work + own.work + labels.work; }
    bool spent() const { return work() > budget; }

    // The zones by their own boxes, for the tests that only look at the
    // zones a box meets (over-intersection, column gutters): the reach
    // index meets about ten times as many.
    bucket_index own;
    // The zones marked as labels, merged ones too: none of them changes
    // its box while it keeps the mark (absorbing clears it).
    bucket_index labels;
    size_t nlabels = 0;
    // A zone's box with its boxes shrunk at top and bottom by 2 and by 4,
    // which the over-intersection test compares (a box lower than those
    // turns over and reaches out of the box).
    bas_rect covered(size_t i) const {
        const wf_zone *z = Z(i);
        bas_rect r = rect_of(z->box);
        for (double d : {-2.0, -4.0}) {
            wf_box s;
            wf_expand_box(z->box, &s, &z->frame, 0, d);
            const bas_rect q = rect_of(s);
            r = bas_rect{std::min(r.llx, q.llx), std::min(r.lly, q.lly), std::max(r.urx, q.urx),
                         std::max(r.ury, q.ury)};
        }
        return r;
    }
};

// Words of zone from go to zone to; they lie between the zone's first and
// last word ids while the word list keeps its formation order.
void relabel_words(wf_context *ctx, const wf_zone *B, int to) {
    const int from = B->index;
    wf_word_list &W = ctx->words;
    const bool ranged = B->first >= 0 && B->last >= B->first && static_cast<size_t>(B->last) < W.count &&
                        W.words[B->first]->id == B->first && W.words[B->last]->id == B->last;
    if (!ranged) {
        wf_update_word_zone_index(ctx, from, to);
        return;
    }
    for (int i = B->first; i <= B->last; ++i)
        if (W.words[i]->zone == from + 1) W.words[i]->zone = to + 1;
}

// Saturating sum of counts.
int32_t add_counts(int64_t a, int64_t b) { return static_cast<int32_t>(std::clamp<int64_t>(a + b, 0, INT32_MAX)); }

void absorb(wf_context *ctx, wf_zone *A, wf_zone *B, bool tables) {
    // A holds B's strips too: a zone of many lines is no one-strip zone for
    // the tests that follow (or every line of the next column would chain
    // onto it). The combination count keeps counting the absorptions over
    // the strips.
    A->combined = add_counts(add_counts(A->combined, B->combined), 1);
    A->stripcount = add_counts(A->stripcount, B->stripcount);
    // having absorbed another, the zone keeps only the crossing relation
    A->flags = WF_ZONE_REL_CROSS;
    relabel_words(ctx, B, A->index);
    wf_table_append_table_rows(ctx, &A->tab.data, &B->tab.data);
    if (tables) wf_table_move_table_sections(ctx, &A->tab, &B->tab.frame);
    if (A->hyphen[1] >= 0 && static_cast<long long>(A->hyphen[1]) + 1 == B->hyphen[0])
        A->hyphen[1] = B->hyphen[1];
    else if (A->hyphen[0] >= 0 && A->hyphen[0] == static_cast<long long>(B->hyphen[1]) + 1)
        A->hyphen[0] = B->hyphen[0];
    else if (A->hyphen[0] < 0 && A->hyphen[1] < 0 && (B->hyphen[0] >= 0 || B->hyphen[1] >= 0)) {
        A->hyphen[0] = B->hyphen[0];
        A->hyphen[1] = B->hyphen[1];
    }
    if (B->first >= 0 && (A->first < 0 || B->first < A->first)) A->first = B->first;
    if (B->last > A->last) A->last = B->last;
    A->height = std::max(A->height, B->height);
    B->index = -1;
}

void log_join(wf_context *ctx, const char *fmt, int b, int a, const wf_box &box) {
    if (!ctx->log[WF_LOG_ZONES3]) return;
    zep_bas_logg(ctx->core, fmt, b, a);
    wf_logg_protocol_box(ctx->core, box);
}

// The over-intersection test over the zones the combiner's indexes give
// (without one, over all).
int over_intersection(wf_context *ctx, combiner *cb, int mode, int a, int c, const wf_box &U) {
    wf_ls_finder *f = ctx->lsf;
    const size_t n = f ? f->nzones : 0;
    bool conflict = false, touch = false, label = false;
    wf_box cmp = U;
    auto considered = [&](size_t i) {
        const wf_zone *z = f->zones[i];
        if (static_cast<int>(i) == a || static_cast<int>(i) == c || merged(z) || has(z, KINDS_OVER)) return false;
        if (mode == 0 && z->stripcount == 1 && z->combined < 2) return false;
        return true;
    };
    auto visit = [&](size_t i) -> bool {
        wf_tick(ctx, WF_TICK_COMBINE);
        if (!considered(i)) return false;
        const wf_zone *z = f->zones[i];
        wf_box s4, s2;
        wf_expand_box(z->box, &s4, &z->frame, 0, -4);
        if (relation(ctx, s4, U) != 1) {
            conflict = true;
            if (!has(z, WF_ZONE_LABEL)) return true;
        }
        wf_expand_box(z->box, &s2, &z->frame, 0, -2);
        if (relation(ctx, s2, U) != 1) {
            touch = true;
            if (has(z, WF_ZONE_LABEL)) label = true;
            wf_get_box_union(&cmp, U, &z->frame);
        }
        return false;
    };
    if (cb) {
        // boxes more than 1 apart from U pass no test
        cb->own.query(grow_rect(rect_of(U), 2));
        for (size_t k = 0; k < cb->own.nout; ++k)
            if (visit(cb->own.out[k])) return 16;
    } else {
        for (size_t i = 0; i < n; ++i)
            if (visit(i)) return 16;
    }
    if (conflict) return 16;
    if (!touch) return 1;
    // any label zone meeting the comparison box will do
    auto meets = [&](size_t i) {
        const wf_zone *z = f->zones[i];
        if (!has(z, WF_ZONE_LABEL)) return false;
        wf_box s2;
        wf_expand_box(z->box, &s2, &z->frame, 0, -2);
        return relation(ctx, s2, cmp) != 1;
    };
    if (!label && cb) {
        if (cb->nlabels) {
            cb->labels.query(grow_rect(rect_of(cmp), 2));
            for (size_t k = 0; k < cb->labels.nout && !label; ++k) label = meets(cb->labels.out[k]);
        }
    } else if (!label) {
        for (size_t i = 0; i < n && !label; ++i) label = meets(i);
    }
    return label ? 1 : 16;
}

double area(const wf_zone *z, const wf_box &b) { return wf_box_square(&z->frame, b, z->angle); }

// The line pitch of a page's text, for zones whose text sets no leading
// (many producers move to the next line without one): the lower quartile,
// over the strips that follow one another down the page in the same
// direction and overlap along it, of the distance between their baselines
// in font sizes. The quartile rather than the median, since on a short page
// the gaps between paragraphs, captions and table rows can be as many as the
// lines. Pitches outside the leading range (lines drawn far apart, or over
// one another) are left out; 0 when none is left. With cells, the pitch of
// the lines cut into cells (table rows, often set further apart than the
// text's leading by their padding), else of the other lines.
double page_line_pitch(wf_context *ctx, bool cells) {
    const wf_ls_finder *f = ctx->lsf;
    const wf_options &o = ctx->opts;
    if (!f || f->nstrips < 2) return 0;
    const char *tag = "wf_combine_zones_phase_1";
    bas_mem<double> pm{ctx->core, cb_alloc<double>(ctx, f->nstrips, tag)};
    double *p = pm.get();
    size_t n = 0;
    for (size_t i = 1; i < f->nstrips; ++i) {
        const wf_strip *a = f->strips[i - 1], *b = f->strips[i];
        if (a->angle != b->angle || !(b->fontsize > o.smalltextsize) || std::fabs(a->fontsize - b->fontsize) > 0.5)
            continue;
        if ((a->row.ncells > 1) != cells || (b->row.ncells > 1) != cells) continue;
        double u0, v0, u1, v1, ub, vb;
        wf_find_linear_xy_offsets(&u0, &v0, a->box.p[0].x, a->box.p[0].y, a->angle, a->box.p[0].x, a->box.p[0].y);
        wf_find_linear_xy_offsets(&u1, &v1, a->box.p[0].x, a->box.p[0].y, a->angle, a->box.p[3].x, a->box.p[3].y);
        wf_find_linear_xy_offsets(&ub, &vb, a->box.p[0].x, a->box.p[0].y, a->angle, b->box.p[0].x, b->box.p[0].y);
        double ue, ve;
        wf_find_linear_xy_offsets(&ue, &ve, a->box.p[0].x, a->box.p[0].y, a->angle, b->box.p[3].x, b->box.p[3].y);
        if (ue < u0 || ub > u1) continue;  // side by side, no overlap along the line
        const double pitch = -vb / b->fontsize;
        if (pitch >= o.leadingrange[0] && pitch <= o.leadingrange[1] && pitch > 0) p[n++] = pitch;
    }
    if (!n) return 0;
    std::nth_element(p, p + n / 4, p + n);
    return p[n / 4];
}

// A zone of lines cut into cells: its first and last table rows hold more
// than one cell, or its top line does. The rows stand in the order the
// zone took them in; cells drawn one at a time put a row's cells, and a
// cell's wrapped line, into rows of their own, so the top line is found
// by position.
bool multicell(const wf_zone *z) {
    const wf_table_data &d = z->tab.data;
    if (d.count > 0 && d.rows[0]->count > 1 && d.rows[d.count - 1]->count > 1) return true;
    bas_rect top{0, 0, 0, 0};
    bool any = false;
    for (size_t i = 0; i < d.count; ++i) {
        const wf_table_row *e = d.rows[i];
        if (!e || !e->count) continue;
        const bas_rect r = rect_of(e->boxes[0].box);
        if (!any || r.ury > top.ury) top = r;
        any = true;
    }
    if (!any) return false;
    size_t cells = 0;
    for (size_t i = 0; i < d.count && cells < 2; ++i) {
        const wf_table_row *e = d.rows[i];
        if (!e || !e->count) continue;
        const bas_rect r = rect_of(e->boxes[0].box);
        const double mid = (r.lly + r.ury) / 2;
        if (mid > top.lly && mid < top.ury) cells += e->count;
    }
    return cells > 1;
}

// The tests of a pair that absorbing changes for neither zone.
bool pairable(const wf_zone *A, const wf_zone *B, int W) {
    if (B->includebox != A->includebox || B->angle != A->angle || has(B, KINDS_PHASE1)) return false;
    if (A->supertable || B->supertable) {
        if (A->cellids[0] != B->cellids[0]) return false;
        if (W <= 9 && (A->table != B->table || A->supertable != B->supertable)) return false;
    } else if (A->cellids[0] != B->cellids[0] || A->cellids[1] != B->cellids[1] || A->cellids[2] != B->cellids[2]) {
        return false;
    }
    return true;
}

// One candidate B for A with A's current box S: absorbs and returns true,
// or passes B over.
bool try_join(combiner &cb, size_t ai, size_t bi, wf_box *S, int W) {
    wf_context *ctx = cb.ctx;
    const wf_options &o = ctx->opts;
    wf_zone *A = cb.Z(ai), *B = cb.Z(bi);
    if (merged(B) || A == B) return false;
    if (!pairable(A, B, W)) return false;
    // a column gutter of the page lies between them
    if (wf_sep_between(ctx, rect_of(A->box), rect_of(B->box))) return false;
    // a table of wrapped cells is one zone of its own
    if (wf_sep_table_of(ctx, rect_of(A->box)) != wf_sep_table_of(ctx, rect_of(B->box))) return false;
    if (has(A, WF_ZONE_REL_MEET) && has(B, WF_ZONE_LABEL) && A->label != B->label) return false;
    const double M = std::max(A->fontsize, B->fontsize), m = std::min(A->fontsize, B->fontsize);
    if (!(m >= 0.0001)) return false;
    wf_box O = cb.ebox[bi];
    const bool D = wf_is_dropcap_ratio(ctx, M, m) && wf_is_dropcap(ctx, M, m);
    if (o.linespacing != EXTRA) {
        const bool differ = !D && !has(A, WF_ZONE_REL_APART) && M - m > 2;
        const bool huge = M / m > 5 && M >= 2 * o.dropcapsize;
        if ((differ || huge) && relation(ctx, *S, O) != 4) return false;
    }
    if (D) {
        const wf_zone *L = A->fontsize >= B->fontsize ? A : B;
        if (L->stripcount > 1 || L->tab.data.count > 1 || L->wordcount > 1) return false;
    }
    wf_box Rb;
    int H = wf_is_box_intersect2(ctx, *S, O, &Rb);
    bas_rect R;
    wf_get_box_rc(Rb, &R, 0);
    const double rw = R.urx - R.llx;
    const bool both = A->combined > A->stripcount && B->combined > B->stripcount;
    if ((A->stripcount > 1 || B->stripcount > 1 || both) && rw < (B->fontsize > o.smalltextsize ? 4 : 0)) return false;
    if (A->kind[0] == 2 && B->kind[0] == 2 && A->table == B->table && A->supertable == B->supertable) {
        wf_box U = *S;
        wf_get_box_union(&U, O, &B->frame);
        if (over_intersection(ctx, &cb, 1, static_cast<int>(ai), static_cast<int>(bi), U) == 1) H = 16;
        if (H == 1) return false;
    } else if (H == 1) {
        double u, v;
        wf_find_linear_xy_offsets(&u, &v, A->box.p[0].x, A->box.p[0].y, A->angle, B->box.p[0].x, B->box.p[0].y);
        const wf_zone *low = v < 0 ? B : A;
        // a zone whose text sets no leading takes the page's line pitch,
        // which is measured between lines of one size; rows cut into cells
        // take the pitch of such rows
        const bool pitch = low->leading == 0 && low->fontsize < o.dropcapsize && M - m <= 0.5;
        const bool rows = cb.rowlead > 0 && multicell(A) && multicell(B) && M - m <= 0.5;
        const double lead = rows ? cb.rowlead : pitch ? cb.pagelead : low->leading;
        if (!(lead >= o.leadingrange[0] && lead <= o.leadingrange[1])) return false;
        // grown by twice the space between lines that the leading leaves
        wf_box O2;
        wf_expand_box(O, &O2, &B->frame, 2, 2 * std::max(0.0, lead - 1) * low->fontsize);
        O = O2;
        H = wf_is_box_intersect2(ctx, *S, O, &Rb);
        if (H == 1) return false;
        wf_get_box_rc(Rb, &R, 0);
    }
    // within one layout cell, a gutter of a few lines stands in for a cell
    // border; the tests above change nothing, so the lines are looked at
    // only for the pairs that pass them
    if (A->angle == 0 && wf_sep_parts_locally(ctx, rect_of(A->box), rect_of(B->box), M)) return false;
    wf_box U = *S;
    wf_get_box_union(&U, O, &B->frame);
    const double small = std::min(area(A, *S), area(B, O));
    const double J = small < 0.0001 ? 0 : wf_box_square(&A->frame, Rb, A->angle) / small;
    if (H != 4 && (J < 0.8 || J > 1)) {
        if (A->stripcount == 1 && (B->stripcount == 1 || B->chained)) {
            A->chained = 1;
        } else if (o.linespacing != EXTRA) {
            bool ok = false;
            if (B->stripcount == 1) {
                const bas_rect s = rect_of(*S), b = rect_of(O);
                const double ow = std::min(s.urx, b.urx) - std::max(s.llx, b.llx);
                ok = ow >= 0.8 * std::min(s.urx - s.llx, b.urx - b.llx) && ow > 0;
            }
            if (!ok && over_intersection(ctx, &cb, 0, static_cast<int>(ai), static_cast<int>(bi), U) != 1)
                return false;
        }
    }
    log_join(ctx, "\n\t\tZone %d combined with zone %d", B->index, A->index, U);
    // the zone's box becomes the hull of the two boxes; the union of the
    // grown test boxes would creep by the test margins at every join and,
    // over the lines of a column, reach across the gutter
    if (!has(B, WF_ZONE_WIDENED)) {
        wf_box hull = A->box;
        wf_get_box_union(&hull, B->box, &A->frame);
        A->box = A->box2 = hull;
    }
    absorb(ctx, A, B, false);
    cb.gone[bi] = 1;
    *S = cb.ebox[ai] = expanded(ctx, A);
    return true;
}

// The left edges of the cells of upright left-to-right strips, with the
// middles of their heights: the column starts a table's lines share. The
// zones are not combined yet: a table's lines lie in zones of their own.
struct cell_start {
    double x, y;
    size_t strip;
};
using column_starts = std::vector<cell_start>;

bool upright(const wf_strip *st) {
    const double *m = st->row.linear;
    return !st->rtl && std::fabs(m[0] - 1) < 1e-6 && std::fabs(m[1]) < 1e-6 && std::fabs(m[2]) < 1e-6 &&
           std::fabs(m[3] - 1) < 1e-6;
}

template <class ZoneOf>
column_starts cell_starts(wf_context *ctx, ZoneOf zone_of) {
    column_starts out;
    const wf_ls_finder *f = ctx->lsf;
    for (size_t s = 0; s < f->nstrips; ++s) {
        const wf_strip *st = f->strips[s];
        const wf_zone *z = zone_of(st);
        if (!z || !upright(st)) continue;
        for (size_t k = 0; k < st->row.ncells; ++k) {
            const bas_rect r = wf_box_rect(st->row.cells[k].box);
            out.push_back({r.llx, (r.lly + r.ury) / 2, s});
        }
    }
    std::sort(out.begin(), out.end(), [](const cell_start &a, const cell_start &b) { return a.x < b.x; });
    return out;
}

// The right-most start with another start at most three tolerances to its
// right (HUGE_VAL when a start is not finite, -HUGE_VAL when none has): a
// cut lies within tol of two starts, and the lower of them is such a start
// (see aligned_cuts). Kept for the last tolerance asked.
struct dense_starts {
    const column_starts &starts;
    bool finite = std::all_of(starts.begin(), starts.end(), [](const cell_start &c) { return std::isfinite(c.x); });
    double tol = -1, last = 0;
    double upto(double t) {
        if (t == tol) return last;
        tol = t;
        last = finite ? -HUGE_VAL : HUGE_VAL;
        for (size_t j = starts.size(); finite && j-- > 1;) {
            const double x = starts[j - 1].x;
            if (!(starts[j].x - x > 3 * t + 1e-6 * (1 + std::fabs(x)))) {
                last = x;
                break;
            }
        }
        return last;
    }
};

// A line cell can hold the cells of two columns: a producer that draws a
// table cell by cell, and the spaces inside the cells, leaves no space
// glyph between them, and a gutter narrower than the line's cell gap keeps
// them in one line cell. Where the ink after such an unspaced gap, wider
// than one and a half spaces, starts at the left edge of cells of two
// other lines nearby (within six line heights), the cell is cut there.
// Appends the pairs (end of the ink before, start of the ink after) of
// each cut, left to right.
void aligned_cuts(const wf_context *ctx, const wf_strip *st, size_t strip, const wf_strip_cell &c,
                  const column_starts &starts, dense_starts *dense, std::vector<double> *cuts) {
    const double sw = c.spacewidth;
    if (!upright(st) || !(sw > 0) || st->lastword < 0 || static_cast<size_t>(st->lastword) >= ctx->words.count) return;
    const wf_word *w = ctx->words.words[st->lastword];
    if (w->line < 0 || static_cast<size_t>(w->line) >= ctx->nlines) return;
    const wf_snip_line &l = ctx->lines[w->line];
    if (c.index < 0 || static_cast<size_t>(c.index) >= l.cells.count) return;
    const size_t first = wf_cell_first(l, static_cast<size_t>(c.index));
    const size_t end = std::min(first + wf_line_cell_at(l, static_cast<size_t>(c.index)).count, l.snips.count);
    const double tol = 0.25 * sw;
    const bas_rect cr = wf_box_rect(c.box);
    const double mid = (cr.lly + cr.ury) / 2, near = 6 * (cr.ury - cr.lly);
    auto shared = [&](double x) {
        auto at = std::lower_bound(starts.begin(), starts.end(), x - tol,
                                   [](const cell_start &a, double v) { return a.x < v; });
        // a bounded look: lines far away at one x (a page's margin) are
        // passed over at most this often
        int count = 0, looked = 0;
        for (; at != starts.end() && at->x <= x + tol && count < 2 && looked < 256; ++at, ++looked)
            if (at->strip != strip && std::fabs(at->y - mid) <= near) ++count;
        return count >= 2;
    };
    // only where the line draws its spaces: there a gap without one is no
    // word space (a producer that draws none, as TeX, gives no such cue)
    int draws = -1;
    auto draws_spaces = [&] {
        if (draws < 0) {
            draws = 0;
            for (size_t k = 0; k < l.snips.count && !draws; ++k)
                if (wf_line_snip(l, k)->classword & WF_CLASS_SPACE) draws = 1;
        }
        return draws == 1;
    };
    // a cut lies 1.5 spaces past the reach of the ink before it, which
    // the first ink's right end starts, and within tol of a dense start:
    // a cell whose first ink ends past the last such start less a space
    // holds no cut
    const double last = std::isfinite(sw) ? dense->upto(tol) : HUGE_VAL;
    bool ink = false, spaced = false;
    double reach = 0;
    for (size_t k = first; k < end; ++k) {
        const wf_snip *sn = wf_line_snip(l, k);
        if (sn->classword & WF_CLASS_SPACE) {
            spaced = true;
            continue;
        }
        const bas_rect r = wf_box_rect(wf_snip_box(*sn));
        if (ink && !spaced && r.llx - reach >= 1.5 * sw && shared(r.llx) && draws_spaces()) {
            cuts->push_back(reach);
            cuts->push_back(r.llx);
        }
        reach = ink ? std::max(reach, r.urx) : r.urx;
        if (!ink && reach + sw > last + 1e-6 * (1 + std::fabs(last))) return;
        ink = true;
        spaced = false;
    }
}

// Hands a filled row of m boxes to the zone's table data; the row and its
// boxes are freed if that fails.
void add_row(wf_context *ctx, wf_zone *z, wf_table_row *e, size_t m) {
    e->count = m;
    bas_mem<wf_table_row> hold{ctx->core, e};
    bas_mem<wf_table_box> holdb{ctx->core, e->boxes};
    wf_table_add_row(ctx, &z->tab.data, e);
    holdb.release();
    hold.release();
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

void wf_get_box_rc(const wf_box &b, bas_rect *r, int flag) {
    const double x1 = std::min(b.p[0].x, b.p[1].x), x2 = std::max(b.p[2].x, b.p[3].x);
    const double y1 = flag ? std::min(b.p[0].y, b.p[3].y) : std::max(b.p[0].y, b.p[3].y);
    const double y2 = flag ? std::max(b.p[1].y, b.p[2].y) : std::min(b.p[1].y, b.p[2].y);
    if (!(x2 - x1 >= 0.5) || !(y2 - y1 >= 0.5)) {
        *r = bas_rect{0, 0, 0, 0};
        return;
    }
    *r = bas_rect{x1, y1, x2, y2};
}

void wf_fill_zone_tables(wf_context *ctx) {
    wf_ls_finder *f = ctx->lsf;
    if (!f || !f->nzones) return;
    auto zone_of = [&](const wf_strip *st) -> wf_zone * {
        if (!st || !st->row.ncells || !st->row.cells || st->firstword < 0 ||
            static_cast<size_t>(st->firstword) >= ctx->words.count)
            return nullptr;
        const int number = ctx->words.words[st->firstword]->zone;
        if (number < 1 || static_cast<size_t>(number) > f->nzones) return nullptr;
        wf_zone *z = f->zones[number - 1];
        return z->index == number - 1 ? z : nullptr;
    };
    column_starts starts = cell_starts(ctx, zone_of);
    dense_starts dense{starts};
    std::vector<double> cuts;  // pairs: where the ink before a cut ends, where the ink after it starts
    std::vector<size_t> percell;
    // a table of wrapped cells takes its rows from the separator record
    std::vector<int> table(f->nzones, 0);
    for (size_t i = 0; i < f->nzones; ++i)
        if (f->zones[i]->index == static_cast<int>(i) && f->zones[i]->septable > 0 &&
            wf_sep_table_of(ctx, rect_of(f->zones[i]->box)) == f->zones[i]->septable)
            table[i] = f->zones[i]->septable;
    for (size_t i = 0; i < f->nzones; ++i) {
        if (!table[i]) continue;
        wf_zone *z = f->zones[i];
        const size_t nr = wf_sep_table_rows(ctx, table[i]), nc = wf_sep_table_columns(ctx, table[i]);
        for (size_t r = 0; r < nr; ++r) {
            wf_table_row *e = wf_table_new_row(ctx, WF_ENTRY_PLAIN, nc);
            e->matrix = bas_matrix{1, 0, 0, 1, 0, 0};
            size_t m = 0;
            for (size_t c = 0; c < nc; ++c) {
                bas_rect cell;
                if (!wf_sep_table_cell(ctx, table[i], r, c, &cell)) continue;
                // a cell after the first starts at its column's start: the
                // gap before it is a column gap however narrow
                const int kind = c > 0 ? (WF_GBOX_PLAIN | WF_GBOX_ALIGNED_START) : WF_GBOX_PLAIN;
                e->boxes[m] = wf_table_box{kind, static_cast<int>(m), -1, -1, 0, wf_get_box_from_rc(cell), 0};
                ++m;
            }
            add_row(ctx, z, e, m);
        }
    }
    for (size_t s = 0; s < f->nstrips; ++s) {
        const wf_strip *st = f->strips[s];
        wf_zone *z = zone_of(st);
        if (!z || table[static_cast<size_t>(z->index)]) continue;
        cuts.clear();
        percell.clear();
        for (size_t k = 0; k < st->row.ncells; ++k) {
            const size_t before = cuts.size();
            aligned_cuts(ctx, st, s, st->row.cells[k], starts, &dense, &cuts);
            percell.push_back((cuts.size() - before) / 2);
        }
        const size_t n = st->row.ncells + cuts.size() / 2;
        wf_table_row *e = wf_table_new_row(ctx, WF_ENTRY_PLAIN, n);
        e->matrix = bas_matrix{st->row.linear[0], st->row.linear[1], st->row.linear[2], st->row.linear[3], 0, 0};
        size_t m = 0, next = 0;
        for (size_t k = 0; k < st->row.ncells; ++k) {
            const wf_strip_cell &c = st->row.cells[k];
            const int kind =
                (c.kind & WF_STRIP_CELL_AFTER_BULLET) ? (WF_GBOX_PLAIN | WF_GBOX_AFTER_BULLET) : WF_GBOX_PLAIN;
            // the pieces of a cell cut at column starts: each ends where
            // its ink ends, the next starts where its ink starts
            wf_box piece = c.box;
            bool aligned = false;
            for (size_t j = 0; j < percell[k]; ++j) {
                wf_box left = piece;
                left.p[2].x = left.p[3].x = cuts[next];
                e->boxes[m] = wf_table_box{kind | (aligned ? WF_GBOX_ALIGNED_START : 0), static_cast<int>(m), -1, -1,
                                           c.spacewidth, left, c.flags};
                ++m;
                piece.p[0].x = piece.p[1].x = cuts[next + 1];
                next += 2;
                aligned = true;
            }
            e->boxes[m] = wf_table_box{kind | (aligned ? WF_GBOX_ALIGNED_START : 0), static_cast<int>(m), -1, -1,
                                       c.spacewidth, piece, c.flags};
            ++m;
        }
        add_row(ctx, z, e, m);
    }
}

int wf_check_zones_over_intersection(wf_context *ctx, int mode, int a, int c, const wf_box &U) {
    return over_intersection(ctx, nullptr, mode, a, c, U);
}

namespace {

// The table decision's mark that the list pass reads: the zone's table,
// or a candidate (its frame scored, but was not found a table) that a
// list beside it may still win.
void mark_table(const wf_context *ctx, wf_zone *z) {
    z->tablemarks &= ~(WF_ZONE_TABLE | WF_ZONE_TABLE_CANDIDATE);
    if (wf_table_zone_is_table(ctx, z))
        z->tablemarks |= WF_ZONE_TABLE;
    else if (z->tab.frame.score > 0)
        z->tablemarks |= WF_ZONE_TABLE_CANDIDATE;
}

}  // namespace

void wf_join_table_zones(wf_context *ctx) {
    wf_ls_finder *f = ctx->lsf;
    if (!f || !f->nzones) return;
    std::vector<wf_zone *> first;
    for (size_t i = 0; i < f->nzones; ++i) {
        wf_zone *z = f->zones[i];
        if (merged(z) || !has(z, WF_ZONE_TEXT) || z->angle != 0) continue;
        const int t = wf_sep_table_of(ctx, rect_of(z->box));
        if (t <= 0) continue;
        if (first.size() < static_cast<size_t>(t)) first.resize(static_cast<size_t>(t), nullptr);
        wf_zone *&A = first[static_cast<size_t>(t) - 1];
        z->septable = t;
        if (!A) {
            A = z;
            continue;
        }
        wf_box hull = A->box;
        wf_get_box_union(&hull, z->box, &A->frame);
        A->box = A->box2 = hull;
        absorb(ctx, A, z, false);
    }
}

void wf_combine_zones_phase_1(wf_context *ctx) {
    const size_t n = ctx->lsf ? ctx->lsf->nzones : 0;
    const char *tag = "wf_combine_zones_phase_1";
    wf_detail::combine_zones_phase_1(
        ctx, zep_bas_size_add(ctx->core, WF_COMBINE_WORK_BASE,
                              zep_bas_size_mul(ctx->core, n, WF_COMBINE_WORK_PER_ZONE, tag), tag));
}

void wf_detail::combine_zones_phase_1(wf_context *ctx, size_t budget) {
    ctx->combinework = 0;
    wf_ls_finder *f = ctx->lsf;
    if (!f || !f->nzones) return;
    wf_fill_zone_tables(ctx);
    combiner cb{ctx, f};
    const size_t n = cb.n;
    const char *tag = "wf_combine_zones_phase_1";
    cb.budget = budget;
    bool anytable = false;
    bas_mem<wf_box> eboxm{ctx->core, cb_alloc<wf_box>(ctx, n, tag)};
    bas_mem<unsigned char> gonem{ctx->core, cb_alloc<unsigned char>(ctx, n, tag)};
    cb.ebox = eboxm.get();
    cb.gone = gonem.get();
    for (size_t i = 0; i < n; ++i) {
        cb.take_frame(cb.Z(i));
        cb.ebox[i] = expanded(ctx, cb.Z(i));
        cb.gone[i] = merged(cb.Z(i));
    }
    double reach = 0;
    // the indexed rectangles' sides, for the typical size
    bas_mem<double> sidesm{ctx->core, cb_alloc<double>(ctx, zep_bas_size_mul(ctx->core, n, 2, tag), tag)};
    rect_sizes sizes{sidesm.get(), sidesm.get() + n};
    bas_mem<double> ownm{ctx->core, cb_alloc<double>(ctx, zep_bas_size_mul(ctx->core, n, 2, tag), tag)};
    rect_sizes ownsizes{ownm.get(), ownm.get() + n};
    // the zones' covered rectangles, which the indexes below take as they
    // are here (no box changes before)
    bas_mem<bas_rect> covm{ctx->core, cb_alloc<bas_rect>(ctx, n, tag)};
    bas_rect *cov = covm.get();
    for (size_t i = 0; i < n; ++i) {
        const wf_zone *z = cb.Z(i);
        if (z->kind[0] == 2) anytable = true;
        const bas_vector r = cb.reach(z);
        reach = std::max({reach, r.x, r.y});
        cb.least = bas_vector{std::min(cb.least.x, r.x), std::min(cb.least.y, r.y)};
        sizes.take(cb.indexed(i));
        cov[i] = cb.covered(i);
        ownsizes.take(cov[i]);
        cb.nlabels += has(z, WF_ZONE_LABEL);
    }
    double typw, typh, ownw, ownh;
    sizes.typical(&typw, &typh);
    ownsizes.typical(&ownw, &ownh);
    const int W = static_cast<int>(std::min<size_t>(ctx->words.count / n, INT32_MAX));
    cb.pagelead = page_line_pitch(ctx, false);
    cb.rowlead = page_line_pitch(ctx, true);
    // two zones of one table may join however far apart they lie
    const bool noindex = anytable || !(reach < 1e6);
    cb.idx.init(ctx, f, n, sizes.hull, typw, typh, noindex);
    cb.idx.gone = cb.gone;
    bas_mem<combiner::reached_rect> reachedm{ctx->core, cb_alloc<combiner::reached_rect>(ctx, n, tag)};
    cb.reached = reachedm.get();
    cb.own.init(ctx, f, n, ownsizes.hull, ownw, ownh, false);
    cb.own.gone = cb.gone;
    for (size_t i = 0; i < n; ++i) cb.index_zone(i, cov[i]);
    if (cb.nlabels) {
        cb.labels.init(ctx, nullptr, n, ownsizes.hull, ownw, ownh, false);
        for (size_t i = 0; i < n; ++i)
            if (has(cb.Z(i), WF_ZONE_LABEL)) cb.labels.add(i, cov[i]);
    }

    // The candidates of a zone's scan: the live zones of the buckets its
    // grown box has covered so far, ascending. The box only grows, so a
    // scan reads each bucket once, and a round after an absorption tests
    // again only the zones still apart, not the lines already taken in.
    size_t *cand = nullptr, ncand = 0, candcap = 0;
    size_t *fresh = nullptr, nfresh = 0, freshcap = 0;
    size_t *spare = nullptr, sparecap = 0;  // the merge's output
    bas_mem<uint32_t> inm{ctx->core, cb_alloc<uint32_t>(ctx, n, tag)};
    uint32_t *in = inm.get();
    std::memset(in, 0, n * sizeof *in);
    uint32_t scan = 0;
    bas_scope_exit freecand{[&] {
        zep_bas_free(ctx->core, cand);
        zep_bas_free(ctx->core, fresh);
        zep_bas_free(ctx->core, spare);
    }};
    bool stop = false;
    for (size_t ai = 0; ai < n && !stop; ++ai) {
        wf_zone *A = cb.Z(ai);
        if (cb.gone[ai] || has(A, KINDS_PHASE1)) continue;
        wf_box S = cb.ebox[ai];
        // A zone within reach of A lies within the larger of the two
        // reaches plus 1; its indexed rectangle carries its own reach, which
        // is at least the least, so the query carries what A's reach has
        // beyond it, and a point for rounding.
        const bas_vector reachA = cb.reach(A), grow{reachA.x - cb.least.x + 2, reachA.y - cb.least.y + 2};
        if (++scan == 0) {
            std::memset(in, 0, n * sizeof *in);
            scan = 1;
        }
        ncand = 0;
        bucket_index::range got;
        bool gotall = false, wides = true, grown = false;
        // zones of another include box, angle or layout cell, and zones
        // of the kinds that never join, are no candidates however close
        auto put = [&](size_t id) {
            if (in[id] == scan || id == ai) return;
            in[id] = scan;
            if (!pairable(A, cb.Z(id), W)) return;
            cb_grow(ctx, &fresh, &freshcap, nfresh + 1, tag);
            fresh[nfresh++] = id;
        };
        bas_rect s{0, 0, 0, 0};  // the rectangle of S
        // adds the zones of the buckets the grown box newly covers
        auto refresh = [&] {
            nfresh = 0;
            s = rect_of(S);
            const bas_rect q = grow_rect(s, grow);
            if (cb.idx.all || !bucket_index::finite(q)) {
                if (!gotall)
                    for (size_t i = 0; i < n; ++i)
                        if (!cb.gone[i]) put(i);
                cb.idx.work += gotall ? 0 : n;
                gotall = true;
            } else {
                bucket_index::range r = cb.idx.cover(q);
                if (!got.empty())
                    r = bucket_index::range{std::min(r.a, got.a), std::max(r.b, got.b), std::min(r.c, got.c),
                                            std::max(r.d, got.d)};
                cb.idx.gather(r, got, wides, put);
                wides = false;
                got = r;
            }
            if (!nfresh) return;
            std::sort(fresh, fresh + nfresh);
            cb_grow(ctx, &spare, &sparecap, ncand + nfresh, tag);
            std::merge(cand, cand + ncand, fresh, fresh + nfresh, spare);
            std::swap(cand, spare);
            std::swap(candcap, sparecap);
            ncand += nfresh;
        };
        for (bool again = true; again && !stop;) {
            again = false;
            // forwards over the candidates; after an absorption backwards
            // from there to the start of the list
            bool back = false;
            size_t pos = 0;
            for (;;) {
                wf_tick(ctx, WF_TICK_COMBINE);
                refresh();
                // zones heaped on one spot that never pair spend the budget
                // in the index alone, with no candidate tested
                if (cb.spent()) {
                    stop = true;
                    break;
                }
                if (!back) {  // absorbed zones leave the candidates
                    size_t k = 0;
                    for (size_t i = 0; i < ncand; ++i)
                        if (!cb.gone[cand[i]]) cand[k++] = cand[i];
                    cb.idx.work += ncand;
                    ncand = k;
                }
                size_t pick = SIZE_MAX;
                const size_t from = back ? static_cast<size_t>(std::lower_bound(cand, cand + ncand, pos) - cand) : 0;
                for (size_t k = 0; back ? k < from : from + k < ncand; ++k) {
                    const size_t bi = back ? cand[from - 1 - k] : cand[from + k];
                    if (cb.gone[bi]) continue;
                    wf_tick(ctx, WF_TICK_COMBINE);
                    ++cb.tests;
                    if (cb.spent()) {
                        stop = true;
                        break;
                    }
                    // the buckets are wider than the reach
                    if (!cb.idx.all && !cb.within_reach(s, reachA, bi)) continue;
                    if (try_join(cb, ai, bi, &S, W)) {
                        pick = bi;
                        break;
                    }
                }
                if (pick == SIZE_MAX) break;
                again = grown = true;
                back = true;
                pos = pick;
            }
        }
        // later scans meet the zone with its grown box
        if (grown) cb.index_zone(ai);
    }
    ctx->combinework = cb.work();
    if (ctx->log[WF_LOG_ZONES3]) zep_bas_logg(ctx->core, "\n\tList of combined zones");
    ctx->phase = 7;
    for (size_t i = 0; i < n; ++i) {
        wf_tick(ctx, WF_TICK_COMBINE);
        wf_zone *z = cb.Z(i);
        if (merged(z) || has(z, KINDS_PHASE1)) continue;
        if (std::fabs(z->angle) >= 0.0001) {
            z->rotflags |= WF_ZONE_ROT_OWN;
            wf_rotate_table_data(&z->tab, z->rotmatrix);
        }
        z->tab.owner = z->index;
        z->tab.rotflags = z->rotflags;
        z->tab.angle = z->angle;
        z->tab.rot = z->tab.page2grid = z->rotmatrix;
        wf_table_construct_frame(ctx, &z->tab, 1, nullptr);
        mark_table(ctx, z);
    }
    // form fields inside a text zone join it
    size_t *ff = nullptr, nff = 0, ffcap = 0;
    bas_scope_exit freeff{[&] { zep_bas_free(ctx->core, ff); }};
    for (size_t k = 0; k < n; ++k)
        if (!merged(cb.Z(k)) && has(cb.Z(k), WF_ZONE_FORMFIELD)) {
            cb_grow(ctx, &ff, &ffcap, nff + 1, "wf_combine_zones_phase_1");
            ff[nff++] = k;
        }
    if (!nff) return;
    // A field joins a zone when either's rectangle holds the other's, so
    // the two share a bucket: a zone tests only the fields of its buckets,
    // in list order, not every field of the page.
    bas_mem<double> fsides{ctx->core, cb_alloc<double>(ctx, zep_bas_size_mul(ctx->core, nff, 2, tag), tag)};
    rect_sizes fsizes{fsides.get(), fsides.get() + nff};
    for (size_t k = 0; k < nff; ++k) fsizes.take(rect_of(cb.Z(ff[k])->box));
    double fw_typ, fh_typ;
    fsizes.typical(&fw_typ, &fh_typ);
    bucket_index fidx;
    fidx.init(ctx, f, n, fsizes.hull, fw_typ, fh_typ, false);
    for (size_t k = 0; k < nff; ++k) fidx.add(ff[k], rect_of(cb.Z(ff[k])->box));
    for (size_t i = 0; i < n; ++i) {
        wf_zone *z = cb.Z(i);
        if (merged(z) || has(z, KINDS_PHASE1) || (z->rotflags & WF_ZONE_ROT_OWN) || z->tab.frame.istable) continue;
        fidx.query(rect_of(z->box));
        for (size_t c = 0; c < fidx.nout; ++c) {
            wf_tick(ctx, WF_TICK_COMBINE);
            wf_zone *field = cb.Z(fidx.out[c]);
            if (fidx.out[c] == i || merged(field)) continue;
            if (relation(ctx, z->box, field->box) != 4) continue;
            absorb(ctx, z, field, false);
        }
    }
}

namespace {

struct near_rect {
    double l, b, r, t;
};
near_rect near_of(const wf_zone *z) {
    bas_rect r;
    wf_get_box_rc(z->box, &r, 1);
    return near_rect{r.llx, r.lly, r.urx, r.ury};
}
bool near_kind(const wf_zone *z) { return !merged(z) && !has(z, KINDS_NEAR); }

int nearest(const wf_ls_finder *f, int i, double *offset, double *gap, bool down) {
    *offset = 0;
    *gap = 2147483647;
    if (!f || i < 0 || static_cast<size_t>(i) >= f->nzones) return -1;
    const near_rect s = near_of(f->zones[i]);
    int best = -1;
    for (size_t k = 0; k < f->nzones; ++k) {
        const wf_zone *r = f->zones[k];
        if (static_cast<int>(k) == i || !near_kind(r)) continue;
        const near_rect q = near_of(r);
        if (!(std::min(s.r, q.r) > std::max(s.l, q.l))) continue;
        double d;
        if (down) {
            if (!(q.t < s.b + r->fontsize)) continue;
            d = s.b - q.t;
        } else {
            if (!(q.b + r->fontsize > s.t)) continue;
            d = q.b - s.t;
        }
        if (d < *gap) {
            *gap = d;
            best = static_cast<int>(k);
            *offset = s.l - q.l;
        }
    }
    return best;
}

bool table_like(const wf_zone *z) {
    return !merged(z) && z->angle == 0 && !has(z, KINDS_NEAR) && z->tab.frame.istable;
}

// A frame for r when it has none; true when r then has rows.
bool ensure_frame(wf_context *ctx, wf_zone *r) {
    if (r->tab.frame.nrows) return true;
    wf_table_free_frame(ctx, &r->tab.frame);
    for (size_t i = 0; i < r->tab.data.count; ++i)
        if (wf_table_row *e = r->tab.data.rows[i])
            for (size_t k = 0; k < e->count; ++k) e->boxes[k].row = e->boxes[k].column = -1;
    wf_table_construct_frame(ctx, &r->tab, 0, nullptr);
    mark_table(ctx, r);
    return r->tab.frame.nrows != 0;
}

}  // namespace

void wf_get_nearest_zones(wf_context *ctx, bool down, int *index, double *gap) {
    const wf_ls_finder *f = ctx->lsf;
    const size_t n = f ? f->nzones : 0;
    for (size_t i = 0; i < n; ++i) {
        index[i] = -1;
        gap[i] = 2147483647;
    }
    if (!n) return;
    // The candidates ordered by the gap they would leave: by top edge
    // downwards (below), by bottom edge upwards (above), then by position,
    // the order in which the one-zone search keeps the first of equal
    // gaps. A zone's search starts where the size allowance lets the first
    // one pass and ends at the first gap larger than the best.
    struct cand {
        double key;
        size_t k;
    };
    const char *tag = "wf_get_nearest_zones";
    bas_mem<cand> cm{ctx->core, cb_alloc<cand>(ctx, n, tag)};
    cand *c = cm.get();
    size_t m = 0;
    double maxfs = -HUGE_VAL;
    for (size_t k = 0; k < n; ++k) {
        const wf_zone *r = f->zones[k];
        if (!near_kind(r)) continue;
        const near_rect q = near_of(r);
        const double key = down ? q.t : q.b;
        if (std::isnan(key)) continue;  // passes no test
        c[m++] = cand{key, k};
        if (r->fontsize > maxfs) maxfs = r->fontsize;
    }
    if (!m || !(maxfs > -HUGE_VAL)) return;
    std::sort(c, c + m, [&](const cand &a, const cand &b) {
        if (a.key != b.key) return down ? a.key > b.key : a.key < b.key;
        return a.k < b.k;
    });
    for (size_t i = 0; i < n; ++i) {
        wf_tick(ctx, WF_TICK_COMBINE);
        const near_rect s = near_of(f->zones[i]);
        const double lim = down ? s.b + maxfs : s.t;
        if (std::isnan(lim)) continue;
        // before start no candidate passes, whatever its size
        const cand *start = std::partition_point(c, c + m, [&](const cand &a) {
            return down ? !(a.key < lim) : !(a.key + maxfs > lim);
        });
        int best = -1;
        double bestd = 2147483647;
        for (const cand *p = start; p < c + m; ++p) {
            const double d = down ? s.b - p->key : p->key - s.t;
            if (best >= 0 ? d > bestd : !(d < bestd)) break;
            if (p->k == i) continue;
            const wf_zone *r = f->zones[p->k];
            const near_rect q = near_of(r);
            if (!(std::min(s.r, q.r) > std::max(s.l, q.l))) continue;
            if (down ? !(q.t < s.b + r->fontsize) : !(q.b + r->fontsize > s.t)) continue;
            if (best < 0 || d < bestd || (d == bestd && static_cast<int>(p->k) < best)) {
                best = static_cast<int>(p->k);
                bestd = d;
            }
        }
        index[i] = best;
        if (best >= 0) gap[i] = bestd;
    }
}

int wf_get_nearest_down_zone(const wf_ls_finder *f, int i, double *offset, double *gap) {
    return nearest(f, i, offset, gap, true);
}
int wf_get_nearest_up_zone(const wf_ls_finder *f, int i, double *offset, double *gap) {
    return nearest(f, i, offset, gap, false);
}

void wf_combine_zones_tables(wf_context *ctx) {
    wf_ls_finder *f = ctx->lsf;
    const int mt = ctx->opts.mergetables;
    if (!f || !f->nzones || mt == 0) return;
    const size_t n = f->nzones;
    auto caption = [&](const wf_zone *T, const wf_zone *r) {
        return !merged(r) && !has(r, WF_ZONE_IMAGE | WF_ZONE_UNION | WF_ZONE_FORMFIELD) && !has(T, WF_ZONE_COVER) &&
               r->angle == 0 && r->table == T->table && r->supertable == T->supertable && r->height < 2 * r->fontsize;
    };
    if (mt == 1 || mt == 3) {
        for (size_t t = 0; t < n; ++t) {
            wf_zone *T = f->zones[t];
            // each pass absorbs one zone, so at most n passes
            for (size_t guard = 0; guard < n && table_like(T); ++guard) {
                wf_tick(ctx, WF_TICK_COMBINE);
                double off, gap;
                const int ri = wf_get_nearest_down_zone(f, static_cast<int>(t), &off, &gap);
                if (ri < 0) break;
                wf_zone *r = f->zones[ri];
                if (!(T->fontsize > gap) || !caption(T, r) || !ensure_frame(ctx, r)) break;
                wf_box U = T->box;
                wf_get_box_union(&U, r->box, nullptr);
                if (wf_check_zones_over_intersection(ctx, 0, static_cast<int>(t), ri, U) != 1) break;
                log_join(ctx, "\n\t\ttable (zone %d) combined with zone %d", r->index, T->index, U);
                absorb(ctx, T, r, true);
                T->box = T->box2 = U;
            }
        }
    }
    if (mt == 2 || mt == 3) {
        for (size_t t = 0; t < n; ++t) {
            wf_zone *T = f->zones[t];
            if (!table_like(T)) continue;
            wf_tick(ctx, WF_TICK_COMBINE);
            double off, gap;
            const int ri = wf_get_nearest_up_zone(f, static_cast<int>(t), &off, &gap);
            if (ri < 0) continue;
            wf_zone *r = f->zones[ri];
            if (!(gap < 3 * T->fontsize) || !caption(T, r) || !ensure_frame(ctx, r)) continue;
            wf_box U = T->box;
            wf_get_box_union(&U, r->box, nullptr);
            if (wf_check_zones_over_intersection(ctx, 0, ri, static_cast<int>(t), U) != 1) continue;
            log_join(ctx, "\n\t\ttable (zone %d) combined with zone %d", r->index, T->index, U);
            absorb(ctx, r, T, true);
            r->box = r->box2 = U;
        }
    }
}

void wf_check_zones_overlapping(wf_context *ctx) {
    wf_ls_finder *f = ctx->lsf;
    if (!f || f->nzones < 2) return;
    for (size_t i = 0; i + 1 < f->nzones; ++i) {
        wf_tick(ctx, WF_TICK_COMBINE);
        wf_zone *a = f->zones[i], *b = f->zones[i + 1];
        const double M = std::max(a->fontsize, b->fontsize), m = std::min(a->fontsize, b->fontsize);
        if (m != 0 && M / m > 5 && wf_is_dropcap(ctx, M, m)) return;
        wf_box R;
        const int code = wf_is_box_intersect2(ctx, a->box, b->box, &R);
        if (code == 1) continue;
        const double v = wf_box_square(&a->frame, R, a->angle);
        const double sa = wf_box_square(&a->frame, a->box, a->angle), sb = wf_box_square(&b->frame, b->box, b->angle);
        const double small = std::min(sa, sb);
        const double A = small < 0.0001 ? 0 : v / small;
        if (!(A >= 0.6 && A < 1)) continue;
        a->flags |= WF_ZONE_REL_APART;
        b->flags |= WF_ZONE_REL_APART;
        if (code == 4) continue;
        wf_zone *lo = a->index <= b->index ? a : b;
        const double own = lo == a ? sa : sb;
        const double r = own < 0.0001 ? 0 : v / own;
        if (r >= 0.6 && r < 1) lo->flags |= WF_ZONE_REL_MEET;
    }
}
