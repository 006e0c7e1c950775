// Reading order of the zones: by columns or by rows, cells of one layout
// table or supertable first, then zones that continue a hyphenated word
// brought together.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_separators.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_zones.h"

namespace wf_detail {
namespace {

inline bool merged(const wf_zone *z) { return z->index < 0; }
inline bool cover(const wf_zone *z) { return (z->flags & (WF_ZONE_COVER | WF_ZONE_FORMFIELD)) != 0; }
inline bool same_angle(double a, double b) { return std::fabs(a - b) < 0.0001; }

int direction(const wf_context *ctx, const wf_zone *A, const wf_zone *B) {
    if (ctx->opts.bidilevel == 2) return -1;
    const bool half = 2 * ctx->words.rtlcount >= ctx->words.count;
    if (A->rtl && (B->rtl || half)) return -1;
    if (!A->rtl && half && B->rtl) return -1;
    return 1;
}

int cell_key(const wf_zone *z) { return z->supertable ? z->supertable : z->cellids[0]; }

// h of a pair: false only for two zones of one non-zero angle when no
// horizontal zone shares their table and cell.
bool cell_context(const wf_context *ctx, const wf_zone *A, const wf_zone *B) {
    (void)ctx;
    if (!same_angle(A->angle, B->angle) || same_angle(A->angle, 0)) return true;
    return A->cellhorz != 0;
}

// Marks each zone that shares its table and cell with a horizontal zone:
// the horizontal zones' keys sorted once, each zone looked up.
void mark_cell_context(wf_context *ctx) {
    wf_ls_finder &zl = *ctx->lsf;
    const char *tag = "wf_sort_zones";
    bas_mem<long long> keys{ctx->core, static_cast<long long *>(zep_bas_malloc_impl(
                                           ctx->core, zep_bas_size_mul(ctx->core, zl.nzones + 1, sizeof(long long), tag), tag))};
    long long *k = keys.get();
    size_t m = 0;
    auto key = [](const wf_zone *z) { return static_cast<long long>(z->table) << 32 | static_cast<unsigned>(cell_key(z) >> 12); };
    for (size_t i = 0; i < zl.nzones; ++i)
        if (same_angle(zl.zones[i]->angle, 0)) k[m++] = key(zl.zones[i]);
    std::sort(k, k + m);
    for (size_t i = 0; i < zl.nzones; ++i) {
        wf_zone *z = zl.zones[i];
        // a horizontal zone is never asked about
        z->cellhorz = std::binary_search(k, k + m, key(z));
        wf_normalize_box(z->box, &z->nbox);
    }
}

// A cell id mirrored by the rotation of a zone turned by 180 or 90 degrees.
int mirror(const wf_zone *A, int id) {
    int row = id >> 12, col = id & 0xFFF;
    if (std::fabs(A->rotmatrix.a + 1) < 0.0001) {
        row = 1002 - row;
        col = 1002 - col;
    } else if (std::fabs(A->rotmatrix.b + 1) < 0.0001) {
        col = 1002 - col;
    } else if (std::fabs(A->rotmatrix.c + 1) < 0.0001) {
        row = 1002 - row;
    }
    return row << 12 | col;
}

int compare_layout_cell(const wf_context *ctx, const wf_zone *A, const wf_zone *B, bool h) {
    const bool rotated = same_angle(A->angle, B->angle) && !same_angle(A->angle, 0) && !h;
    if (!same_angle(A->angle, B->angle) && !h) return 0;
    const bool rtl = ctx->opts.bidilevel == 2 || (A->rtl && B->rtl);
    for (int i = 0; i < 3; ++i) {
        int a = A->cellids[i], b = B->cellids[i];
        if (rotated) {
            a = mirror(A, a);
            b = mirror(A, b);
        }
        if (a == b) continue;
        // a zone the grid left out (an image zone, say) has no cell: its
        // place comes from its box, not before every cell
        if (!a || !b) return 0;
        if (!rtl) return a < b ? -1 : 1;
        if ((a >> 12) != (b >> 12)) return (a >> 12) < (b >> 12) ? -1 : 1;
        return (a & 0xFFF) > (b & 0xFFF) ? -1 : 1;
    }
    return 0;
}

int compare_supertable(const wf_context *ctx, const wf_zone *A, const wf_zone *B, bool h) {
    const bool rotated = same_angle(A->angle, B->angle) && !same_angle(A->angle, 0) && !h;
    if (!same_angle(A->angle, B->angle) && !h) return 0;
    int ta = A->table, tb = B->table;
    int ra = (A->supertable >> 12) - 1, rb = (B->supertable >> 12) - 1;
    int ca = (A->supertable & 0xFFF) - 1, cb = (B->supertable & 0xFFF) - 1;
    if (rotated) {
        const bool turn = std::fabs(A->rotmatrix.a + 1) < 0.0001 || std::fabs(A->rotmatrix.b + 1) < 0.0001 ||
                          std::fabs(A->rotmatrix.c + 1) < 0.0001;
        if (turn) {
            ta = 1000 - ta;
            tb = 1000 - tb;
            ra = 1001 - ra;
            rb = 1001 - rb;
            ca = 1001 - ca;
            cb = 1001 - cb;
        }
    }
    if (ta != tb) return ta < tb ? -1 : 1;
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ca == cb) return 0;
    const bool rtl = ctx->opts.bidilevel == 2 || (A->rtl && B->rtl);
    return (ca < cb) != rtl ? -1 : 1;
}

// Two zones of one layout row held by a spanning cell read line by line,
// each line across the row; 0 for other pairs.
int compare_span_lines(const wf_context *ctx, const wf_zone *A, const wf_zone *B) {
    if (!A->spanline || !B->spanline || A->table != B->table || !A->cellids[0] ||
        (A->cellids[0] >> 12) != (B->cellids[0] >> 12) || !same_angle(A->angle, B->angle))
        return 0;
    if (A->spanline != B->spanline) return A->spanline < B->spanline ? -1 : 1;
    const double a = wf_box_rect(A->nbox).llx, b = wf_box_rect(B->nbox).llx;
    if (a == b) return 0;
    const bool rtl = ctx->opts.bidilevel == 2 || (A->rtl && B->rtl);
    return (a < b) != rtl ? -1 : 1;
}

// The cell comparisons of a pair; 0 when they find no order.
int compare_cells(const wf_context *ctx, const wf_zone *A, const wf_zone *B, bool h) {
    if (cover(A) || cover(B)) return 0;
    if (int c = compare_span_lines(ctx, A, B)) return c;
    if (A->supertable && B->supertable) return compare_supertable(ctx, A, B, h);
    return compare_layout_cell(ctx, A, B, h);
}

// The boxes a pair is compared by: two zones turned by one angle in their
// own frame, so that their lines and columns keep the text's reading
// direction; a horizontal zone in their cell changes that no more than it
// turns their text (read upright, lines running down the page would come
// out last line first).
void pair_boxes(const wf_zone *A, const wf_zone *B, wf_box *a, wf_box *b) {
    const bool both = (A->supertable != 0) == (B->supertable != 0);
    if (both && same_angle(A->angle, B->angle) && !same_angle(A->angle, 0)) {
        const bas_matrix M{A->frame.a, -A->frame.b, -A->frame.c, A->frame.d, 10000, 10000};
        wf_box ta, tb;
        wf_transform_box(M, A->box, &ta);
        wf_transform_box(M, B->box, &tb);
        wf_normalize_box(ta, a);
        wf_normalize_box(tb, b);
        return;
    }
    *a = A->nbox;
    *b = B->nbox;
}

}  // namespace
}  // namespace wf_detail

namespace wf_detail {
namespace {

// Whether a column boundary runs between the left box l of zone A and the
// box r of zone B right of it, as the page's separator record tells: a
// separator, or a white strip down the height the two span; or, for boxes
// that meet, a line of A runs on into B (A reads first either way). Zones
// of vertical writing are columns themselves: they keep the column rule.
bool gutter_between(const wf_context *ctx, const wf_zone *A, const wf_zone *B, const bas_rect &l, const bas_rect &r) {
    const wf_word_list &wl = ctx->words;
    auto vertical = [&](const wf_zone *z) {
        return z->first >= 0 && static_cast<size_t>(z->first) < wl.count && wl.words[z->first]->id == z->first &&
               wf_word_first_vertical(wl.words[z->first]);
    };
    if (vertical(A) || vertical(B)) return true;
    const double size = std::max(A->fontsize, B->fontsize);
    return wf_sep_between(ctx, l, r) || wf_sep_white_between(ctx, l, r, size) || wf_sep_runs_on(ctx, l, r, size);
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

int zone_pair_compare_XY(const void *pa, const void *pb, wf_context *ctx) {
    const auto *A = static_cast<const wf_zone *>(pa);
    const auto *B = static_cast<const wf_zone *>(pb);
    if (merged(A) || merged(B)) return merged(A) == merged(B) ? 0 : merged(A) ? -1 : 1;
    if (ctx->opts.includeboxorder == 2 && A->includebox != B->includebox) return A->includebox < B->includebox ? -1 : 1;
    const bool h = cell_context(ctx, A, B);
    if (int c = compare_cells(ctx, A, B, h)) return c;
    wf_box a, b;
    pair_boxes(A, B, &a, &b);
    const int dir = direction(ctx, A, B);
    const double lA = a.p[0].x, rA = a.p[2].x, lB = b.p[0].x, rB = b.p[2].x;
    const double wA = rA - lA, wB = rB - lB;
    if (!cover(A) && !cover(B)) {
        const double overlap = std::min(rA, rB) - std::max(lA, lB);
        const bool spans = overlap > 0.5 * std::min(wA, wB) && overlap > 0.05 * std::max(wA, wB);
        // zones that share some width in one column between the page's
        // gutters stand one above the other (an indented line below a
        // heading), whatever their left sides
        if (!spans && !(overlap > 0 && wf_sep_same_column(ctx, wf_box_rect(a), wf_box_rect(b)))) {
            const double w = lA < lB ? wA : lA > lB ? wB : std::min(wA, wB);
            const bool upright = same_angle(A->angle, 0) && same_angle(B->angle, 0);
            if (lB - lA > 0.5 * w && (!upright || gutter_between(ctx, A, B, wf_box_rect(a), wf_box_rect(b))))
                return dir == 1 ? -1 : 1;
            if (lA - lB > 0.5 * w && (!upright || gutter_between(ctx, B, A, wf_box_rect(b), wf_box_rect(a))))
                return dir == 1 ? 1 : -1;
        }
    }
    const double tA = a.p[1].y, tB = b.p[1].y;
    if (!(B->flags & WF_ZONE_COVER) && !(A->flags & WF_ZONE_COVER)) {
        if (tA != tB) return tA > tB ? -1 : 1;
    } else {
        if (tA != tB) return tA > tB ? -1 : 1;
        if (a.p[0].y != b.p[0].y) return a.p[0].y > b.p[0].y ? -1 : 1;
    }
    if (lA == lB) return 0;
    return (lA < lB) == (dir == 1) ? -1 : 1;
}

int zone_pair_compare_YX_offset(const void *pa, const void *pb, wf_context *ctx) {
    const auto *A = static_cast<const wf_zone *>(pa);
    const auto *B = static_cast<const wf_zone *>(pb);
    if (merged(A) || merged(B)) return merged(A) == merged(B) ? 0 : merged(A) ? -1 : 1;
    if (ctx->opts.includeboxorder == 2 && A->includebox != B->includebox) return A->includebox < B->includebox ? -1 : 1;
    const bool h = cell_context(ctx, A, B);
    if (int c = compare_cells(ctx, A, B, h)) return c;
    wf_box a, b;
    pair_boxes(A, B, &a, &b);
    const double tA = a.p[1].y, tB = b.p[1].y, bA = a.p[0].y, bB = b.p[0].y;
    if ((A->flags | B->flags) & WF_ZONE_COVER) {
        if (tA > tB || bA > bB) return -1;
        if (tA < tB || bA < bB) return 1;
        return 0;
    }
    const double t = std::min(tA - bA, tB - bB) / 2;
    if (tA - tB > t) return -1;
    if (tB - tA > t) return 1;
    if (a.p[0].x != b.p[0].x) return a.p[0].x < b.p[0].x ? -1 : 1;
    if (tA == tB) return 0;
    return tA > tB ? -1 : 1;
}

namespace wf_detail {
namespace {

// The steps a page's pass over n zones may take: 64 n log2 n, and some
// to spare for a page of few zones; saturated for a huge n.
size_t page_budget(size_t n) {
    size_t lg = 1;
    while (lg < 63 && (size_t{1} << lg) < n) ++lg;
    return n > SIZE_MAX / 64 / lg ? SIZE_MAX : 64 * n * lg + 4096;
}

// Zones that continue a hyphenated word of another zone are moved to
// stand right after it. The list is handled as a linked list so that a
// move costs nothing, and the zone ending with each hyphen link is found
// through a table instead of a search of the list.
void chain_zones(wf_context *ctx) {
    wf_ls_finder &zl = *ctx->lsf;
    const size_t n = zl.nzones;
    if (n < 2) return;
    const char *tag = "wf_sort_zones";
    // the largest hyphen link; links are numbered per hyphenated word, so
    // the table is bounded by the word count
    int maxlink = -1;
    for (size_t i = 0; i < n; ++i) maxlink = std::max({maxlink, zl.zones[i]->hyphen[0], zl.zones[i]->hyphen[1]});
    if (maxlink < 0) return;
    const size_t bound = ctx->words.count + 1;
    if (static_cast<size_t>(maxlink) >= bound) maxlink = static_cast<int>(std::min<size_t>(bound, INT32_MAX - 1));
    bas_mem<int> byend{ctx->core, static_cast<int *>(zep_bas_malloc_impl(
                                      ctx->core, zep_bas_size_mul(ctx->core, static_cast<size_t>(maxlink) + 1, sizeof(int), tag), tag))};
    bas_mem<size_t> links{ctx->core, static_cast<size_t *>(zep_bas_malloc_impl(
                                         ctx->core, zep_bas_size_mul(ctx->core, n, 2 * sizeof(size_t), tag), tag))};
    int *end = byend.get();
    size_t *prev = links.get(), *next = links.get() + n;
    for (int i = 0; i <= maxlink; ++i) end[i] = -1;
    // the last zone in list order ending with a link wins, as a search from
    // the list's end finds it first
    for (size_t i = 0; i < n; ++i) {
        const wf_zone *z = zl.zones[i];
        if (!merged(z) && z->hyphen[1] >= 0 && z->hyphen[1] <= maxlink) end[z->hyphen[1]] = static_cast<int>(i);
        prev[i] = i == 0 ? SIZE_MAX : i - 1;
        next[i] = i + 1 == n ? SIZE_MAX : i + 1;
    }
    size_t head = 0;
    const bool rtl = ctx->opts.bidilevel == 2;
    bool moved = false;
    for (size_t k = n; k-- > 0;) {
        wf_tick(ctx, WF_TICK_SORT);
        const wf_zone *Z = zl.zones[k];
        if (merged(Z) || Z->hyphen[0] <= 0 || Z->hyphen[0] - 1 > maxlink) continue;
        const int yi = end[Z->hyphen[0] - 1];
        if (yi < 0 || static_cast<size_t>(yi) == k) continue;
        const size_t y = static_cast<size_t>(yi);
        const wf_zone *Y = zl.zones[y];
        if (Y->table != Z->table || (Y->supertable >> 12) != (Z->supertable >> 12)) continue;
        const int ry = Y->cellids[0] >> 12, rz = Z->cellids[0] >> 12;
        const int cy = Y->cellids[0] & 0xFFF, cz = Z->cellids[0] & 0xFFF;
        if (ry == rz && !(rtl ? cy >= cz : cy <= cz)) continue;
        if (prev[k] == y) continue;
        // unlink y, then put it before k
        if (prev[y] != SIZE_MAX) next[prev[y]] = next[y]; else head = next[y];
        if (next[y] != SIZE_MAX) prev[next[y]] = prev[y];
        prev[y] = prev[k];
        next[y] = k;
        if (prev[k] != SIZE_MAX) next[prev[k]] = y; else head = y;
        prev[k] = y;
        moved = true;
    }
    if (!moved) return;
    bas_mem<wf_zone *> order{ctx->core, static_cast<wf_zone **>(zep_bas_malloc_impl(
                                            ctx->core, zep_bas_size_mul(ctx->core, n, sizeof(wf_zone *), tag), tag))};
    size_t m = 0;
    for (size_t i = head; i != SIZE_MAX && m < n; i = next[i]) order.get()[m++] = zl.zones[i];
    if (m == n) std::memcpy(zl.zones, order.get(), n * sizeof(wf_zone *));
}


// Zones whose text runs on: a zone's last word directly before another
// zone's first word, with the same baseline direction, font and size at
// the seam, moves to stand before it within its layout row. Bounded by a
// page budget of steps; when it is used up the remaining moves are skipped.
void chain_runs(wf_context *ctx) {
    wf_ls_finder &zl = *ctx->lsf;
    const size_t n = zl.nzones;
    if (n < 3) return;
    const wf_word_list &wl = ctx->words;
    auto word = [&](int id) -> const wf_word * {
        return id >= 0 && static_cast<size_t>(id) < wl.count && wl.words[id]->id == id ? wl.words[id] : nullptr;
    };
    // X's last word directly before Y's first, agreeing at the seam
    auto runs_on = [&](const wf_zone *X, const wf_zone *Y) {
        const wf_word *a = word(X->last), *b = word(Y->first);
        if (!a || !b || a->id + 1 != b->id || !a->glyphcount || !b->glyphcount) return false;
        const wf_snip *s = a->glyphs[a->glyphcount - 1].snip, *t = b->glyphs[0].snip;
        if (!s || !t) return false;
        return s->rotcos == t->rotcos && s->rotsin == t->rotsin && s->fontid == t->fontid &&
               s->fontsize() == t->fontsize();
    };
    auto rowkey = [](const wf_zone *z) { return (z->supertable ? z->supertable : z->cellids[0]) >> 12; };
    auto eligible = [&](const wf_zone *z, const wf_zone *Z) {
        return !merged(z) && !(z->flags & (WF_ZONE_IMAGE | WF_ZONE_FORMFIELD)) && z->table == Z->table &&
               rowkey(z) == rowkey(Z);
    };
    const size_t budget = page_budget(n);
    size_t used = 0;
    auto charge = [&](size_t k) {
        used += k;
        if (used <= budget) return true;
        if (!(ctx->zones.spent & WF_BUDGET_CHAIN)) {
            ctx->zones.spent |= WF_BUDGET_CHAIN;
            if (ctx->log[WF_LOG_ZONES1])
                zep_bas_logg(ctx->core, "\n\tZone chaining: budget of %zu steps used up; further moves skipped", budget);
        }
        return false;
    };
    // moves the zone at from (< to) to stand right before the zone at to
    auto move_before = [&](size_t from, size_t to) {
        wf_zone *m = zl.zones[from];
        std::memmove(zl.zones + from, zl.zones + from + 1, (to - 1 - from) * sizeof(wf_zone *));
        zl.zones[to - 1] = m;
    };
    for (size_t z = n - 1; z >= 2; --z) {
        const wf_zone *Z = zl.zones[z];
        if (merged(Z)) continue;
        bool moved = false;
        for (size_t pi = z - 1; pi >= 2 && !moved; --pi) {
            if (!charge(1)) return;
            const wf_zone *P = zl.zones[pi];
            if (!eligible(P, Z) || runs_on(P, Z)) continue;
            // walk back from P
            for (size_t r = pi; r-- > 1;) {
                if (!charge(1)) return;
                const wf_zone *R = zl.zones[r];
                if (!eligible(R, Z)) continue;
                if (runs_on(R, Z)) {
                    if (!charge(z - r)) return;
                    move_before(r, z);
                    moved = true;
                } else if (runs_on(R, P)) {
                    P = R;
                    continue;
                } else if (r - 1 >= 1 && eligible(zl.zones[r - 1], Z) && runs_on(zl.zones[r - 1], Z)) {
                    if (!charge(z - r + 1)) return;
                    move_before(r - 1, z);
                    moved = true;
                }
                break;
            }
        }
        wf_tick(ctx, WF_TICK_SORT);
    }
}
// A text zone of a word or two, turned against a text zone of several
// strips whose box holds it: a letter drawn reversed or upside down inside
// a paragraph (the reversed E of a logo). Sorted with the others by its own
// box it would be ordered apart from its paragraph, and the column test,
// which is not transitive for a narrow zone inside a wide one, would
// reorder the whole column around it.
bool nested_candidate(const wf_zone *z) {
    return !merged(z) && (z->flags & WF_ZONE_TEXT) && !cover(z) && z->wordcount <= 2 && z->stripcount == 1;
}

bool holds(const wf_zone *h, const wf_zone *z) {
    // a zone that absorbed others keeps no text flag
    if (merged(h) || h == z || (h->flags & WF_ZONE_IMAGE) || cover(h) || nested_candidate(h) ||
        same_angle(wf_angle_0_2pi(h->angle), wf_angle_0_2pi(z->angle)))
        return false;
    const bas_rect a = wf_box_rect(h->nbox), b = wf_box_rect(z->nbox);
    return b.llx >= a.llx && b.urx <= a.urx && b.lly >= a.lly && b.ury <= a.ury;
}

// A zone the layout grid left out, on a page whose other zones have cells:
// it compares with each zone by its box, they with each other by cell, and
// the two orders disagree (a line at the foot, left of the columns, stands
// before every column by its box, after them by the cells around it). A
// sort of the lot would read columns out of place; the zones with cells
// are sorted alone, then each left-out zone stands before the first zone
// it precedes, within a budget of comparisons.
bool off_grid(const wf_zone *z) { return !cover(z) && !z->supertable && z->cellids[0] == 0; }

// Sorts the zones with every nested zone (above) left out, then puts each
// right after the zone that holds it, in the order they had. The holders
// are found through the zones sorted by left side, within a page budget;
// a zone whose holder is not found in it is sorted with the others.
void sort_with_nested(wf_context *ctx, int mode) {
    wf_ls_finder &zl = *ctx->lsf;
    const size_t n = zl.nzones;
    const size_t ntext0 = mode == 0 && ctx->zones.ntext_set ? std::min(zl.ntextzones, n) : n;
    const wf_compare_fn compare = mode == 0 ? zone_pair_compare_XY : zone_pair_compare_YX_offset;
    auto sort_run = [&](wf_zone **zones, size_t count, size_t ntext) {
        void **items = reinterpret_cast<void **>(zones);
        if (mode == 0) wf_cocktail_sort(items, ntext, compare, ctx, WF_TICK_SORT);
        if (mode != 0 || count > ntext) wf_cocktail_sort(items, count, compare, ctx, WF_TICK_SORT);
    };
    auto sort = [&](wf_zone **zones, size_t count, size_t ntext) {
        // zones merged into others lead, in the order they have, as the
        // comparisons would put them: left in, the many of a page of
        // combined lines use up the sort's budget on their own
        const auto live_zone = [](const wf_zone *z) { return !merged(z); };
        const size_t livetext = static_cast<size_t>(std::count_if(zones, zones + ntext, live_zone));
        wf_zone **live = std::stable_partition(zones, zones + count, merged);
        count -= static_cast<size_t>(live - zones);
        ntext = livetext;
        const size_t noff = static_cast<size_t>(std::count_if(live, live + count, off_grid));
        if (noff == 0 || noff == count || noff > page_budget(count) / count) {
            sort_run(live, count, ntext);
            return;
        }
        // the zones with cells alone, then each other one before the first
        // zone it precedes
        const auto on_grid = [](const wf_zone *z) { return !off_grid(z); };
        const size_t gridtext = static_cast<size_t>(std::count_if(live, live + ntext, on_grid));
        const size_t ngrid = static_cast<size_t>(std::stable_partition(live, live + count, on_grid) - live);
        sort_run(live, ngrid, gridtext);
        for (size_t k = ngrid; k < count; ++k) {
            wf_zone *z = live[k];
            size_t at = 0;
            for (; at < k; ++at) {
                wf_tick(ctx, WF_TICK_SORT);
                if (compare(z, live[at], ctx) < 0) break;
            }
            std::memmove(live + at + 1, live + at, (k - at) * sizeof(wf_zone *));
            live[at] = z;
        }
    };
    size_t ncand = 0;
    for (size_t i = 0; i < n; ++i) ncand += nested_candidate(zl.zones[i]);
    if (ncand == 0 || ncand == n) {
        sort(zl.zones, n, ntext0);
        return;
    }
    const char *tag = "wf_sort_zones";
    // the zones by left side; then, per nested zone, its holder
    bas_mem<wf_zone *> byleftm{ctx->core, static_cast<wf_zone **>(zep_bas_malloc_impl(
                                              ctx->core, zep_bas_size_mul(ctx->core, n, sizeof(wf_zone *), tag), tag))};
    struct pair {
        wf_zone *host, *zone;
        size_t at;
    };
    bas_mem<pair> nestedm{ctx->core, static_cast<pair *>(zep_bas_malloc_impl(
                                         ctx->core, zep_bas_size_mul(ctx->core, ncand, sizeof(pair), tag), tag))};
    bas_mem<wf_zone *> restm{ctx->core, static_cast<wf_zone **>(zep_bas_malloc_impl(
                                            ctx->core, zep_bas_size_mul(ctx->core, n, sizeof(wf_zone *), tag), tag))};
    wf_zone **byleft = byleftm.get(), **rest = restm.get();
    pair *nested = nestedm.get();
    size_t nh = 0;
    for (size_t i = 0; i < n; ++i)
        if (!nested_candidate(zl.zones[i])) byleft[nh++] = zl.zones[i];
    auto left = [](const wf_zone *z) { return wf_box_rect(z->nbox).llx; };
    std::sort(byleft, byleft + nh, [&](const wf_zone *a, const wf_zone *b) { return left(a) < left(b); });
    const size_t budget = page_budget(n);
    size_t used = 0, nn = 0, nr = 0, ntext = ntext0;
    for (size_t i = 0; i < n; ++i) {
        wf_zone *z = zl.zones[i];
        wf_zone *host = nullptr;
        if (nested_candidate(z)) {
            const double l = wf_box_rect(z->nbox).llx;
            const wf_zone *const *end = std::upper_bound(byleft, byleft + nh, l, [&](double x, const wf_zone *h) {
                return x < left(h);
            });
            for (wf_zone *const *h = byleft; h < end && used <= budget; ++h, ++used) {
                wf_tick(ctx, WF_TICK_SORT);
                if (holds(*h, z)) {
                    host = *h;
                    break;
                }
            }
        }
        if (host) {
            nested[nn] = {host, z, nn};
            ++nn;
            if (i < ntext0) --ntext;
        } else {
            rest[nr++] = z;
        }
    }
    if (nn == 0) {
        sort(zl.zones, n, ntext0);
        return;
    }
    sort(rest, nr, ntext);
    std::sort(nested, nested + nn, [](const pair &a, const pair &b) {
        return a.host != b.host ? std::less<const wf_zone *>()(a.host, b.host) : a.at < b.at;
    });
    size_t m = 0;
    for (size_t i = 0; i < nr; ++i) {
        zl.zones[m++] = rest[i];
        const pair *p = std::lower_bound(nested, nested + nn, rest[i], [](const pair &a, const wf_zone *h) {
            return std::less<const wf_zone *>()(a.host, h);
        });
        for (; p < nested + nn && p->host == rest[i]; ++p) zl.zones[m++] = p->zone;
    }
}

// Page furniture: single lines at the foot of the page, below the body
// by more than a blank line, in a smaller size than the body's or of a few
// words (a footer, a page number, a tiny or invisible line). The column
// rule would read such a line first when it stands left of every column;
// it comes after the body, the lines top to bottom, each left to right.
constexpr double FURNITURE_SMALL = 0.9;  // of the body's size
constexpr int FURNITURE_FEW = 3;         // words
constexpr double FURNITURE_GAP = 1.5;    // of the body's size, white above it

// The size of most of the page's words: the word-weighted median of the
// text zones' sizes; 0 without text. A zone that absorbed others keeps
// neither its text flag nor a count of their words, so a zone's words are
// counted in the word list, and every zone holding words is text.
double body_size(wf_context *ctx) {
    const wf_ls_finder &zl = *ctx->lsf;
    const wf_word_list &wl = ctx->words;
    const char *tag = "wf_sort_zones";
    int top = -1;
    for (size_t i = 0; i < zl.nzones; ++i) top = std::max(top, zl.zones[i]->index);
    if (top < 0) return 0;
    const size_t nz = static_cast<size_t>(top) + 1;
    bas_mem<size_t> countm{ctx->core, static_cast<size_t *>(zep_bas_malloc_impl(
                                          ctx->core, zep_bas_size_mul(ctx->core, nz, sizeof(size_t), tag), tag))};
    size_t *count = countm.get();
    std::fill(count, count + nz, size_t{0});
    // a word's zone is its zone's index + 1
    for (size_t i = 0; i < wl.count; ++i) {
        const int z = wl.words[i]->zone - 1;
        if (z >= 0 && static_cast<size_t>(z) < nz) ++count[z];
    }
    struct sized {
        double size;
        size_t words;
    };
    bas_mem<sized> m{ctx->core, static_cast<sized *>(zep_bas_malloc_impl(
                                    ctx->core, zep_bas_size_mul(ctx->core, zl.nzones, sizeof(sized), tag), tag))};
    sized *v = m.get();
    size_t k = 0, total = 0;
    for (size_t i = 0; i < zl.nzones; ++i) {
        const wf_zone *z = zl.zones[i];
        if (merged(z) || cover(z) || !same_angle(z->angle, 0) || !(z->fontsize > 0)) continue;
        const size_t words = count[z->index];
        if (words == 0) continue;
        v[k++] = {z->fontsize, words};
        total += words;
    }
    if (k == 0) return 0;
    std::sort(v, v + k, [](const sized &a, const sized &b) { return a.size < b.size; });
    size_t seen = 0;
    for (size_t i = 0; i < k; ++i) {
        seen += v[i].words;
        if (2 * seen >= total) return v[i].size;
    }
    return v[k - 1].size;
}

bool upright_text(const wf_zone *z) {
    return !merged(z) && (z->flags & WF_ZONE_TEXT) && !cover(z) && same_angle(z->angle, 0);
}

void furniture_last(wf_context *ctx) {
    wf_ls_finder &zl = *ctx->lsf;
    const size_t n = zl.nzones;
    const double S = body_size(ctx);
    if (!(S > 0)) return;
    // a line beside a column gutter of the page stands in a column of
    // running text: the short lines of narrow columns are no footer
    auto candidate = [&](const wf_zone *z) {
        return upright_text(z) && z->stripcount == 1 && z->table < 0 && !z->supertable &&
               (z->fontsize < FURNITURE_SMALL * S || z->wordcount <= FURNITURE_FEW) &&
               !wf_sep_beside(ctx, wf_box_rect(z->nbox));
    };
    // the foot of the body: the lowest bottom of every other zone, images
    // and rotated text too
    double foot = HUGE_VAL;
    for (size_t i = 0; i < n; ++i) {
        const wf_zone *z = zl.zones[i];
        if (!merged(z) && !cover(z) && !candidate(z)) foot = std::min(foot, z->nbox.p[0].y);
    }
    if (!std::isfinite(foot)) return;
    auto furniture = [&](const wf_zone *z) { return candidate(z) && z->nbox.p[1].y < foot - FURNITURE_GAP * S; };
    // furniture the column rule already reads after the body keeps its order
    size_t tail = n;
    while (tail > 0 && furniture(zl.zones[tail - 1])) --tail;
    if (std::none_of(zl.zones, zl.zones + tail, furniture)) return;
    wf_zone **end = std::stable_partition(zl.zones, zl.zones + n, [&](const wf_zone *z) { return !furniture(z); });
    // top to bottom, then rows left to right: a row takes the lines that
    // overlap it by a third of their height (the pieces of a formula too)
    wf_zone **last = zl.zones + n;
    std::stable_sort(end, last, [](const wf_zone *a, const wf_zone *b) { return a->nbox.p[1].y > b->nbox.p[1].y; });
    for (wf_zone **row = end; row < last;) {
        double bottom = (*row)->nbox.p[0].y;
        wf_zone **next = row + 1;
        for (; next < last; ++next) {
            const double top = (*next)->nbox.p[1].y, low = (*next)->nbox.p[0].y;
            if (top - std::max(bottom, low) < (top - low) / 3) break;
            bottom = std::min(bottom, low);
        }
        std::stable_sort(row, next, [](const wf_zone *a, const wf_zone *b) { return a->nbox.p[0].x < b->nbox.p[0].x; });
        row = next;
    }
}

}  // namespace
}  // namespace wf_detail

void wf_sort_zones(wf_context *ctx, int mode) {
    if (!ctx->lsf) return;
    wf_ls_finder &zl = *ctx->lsf;
    if (zl.nzones > 1) {
        wf_detail::mark_cell_context(ctx);
        wf_detail::sort_with_nested(ctx, mode);
        if (mode == 0) wf_detail::furniture_last(ctx);
    }
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_ZONECHAIN)) wf_detail::chain_zones(ctx);
    if (wf_has_custom_attribute(ctx, WF_CUSTOM_ZONECHAIN2)) wf_detail::chain_runs(ctx);
    if (ctx->log[WF_LOG_ZONES4])
        wf_logg_protocol_zone_list(ctx, mode == 0 ? "\n\tList of zones, sorted by columns" : "\n\tList of zones, sorted by rows");
}
