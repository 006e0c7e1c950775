// The zone list, zone records and the properties all zones share; the
// bounded sort the ordering passes use.
#include "wordfinder/wf_zones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_util.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_images.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_layout.h"
#include "wordfinder/wf_strips.h"

namespace wf_detail {

// A double difference as an int: truncated, saturated, NaN as 0.
int saturate_int(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(d);
}

// Returns the smallest r with 2^r >= n, but at least 1: 5 gives 3, and both 1 and 2 give 1. The
// floor keeps it usable as a factor and divisor in the sort budget.
size_t log2_ceil(size_t n) {
    size_t r = 0;
    while (r < 63 && (size_t{1} << r) < n) ++r;
    return r ? r : 1;
}

// Stable bottom-up merge sort under compare: b's item goes first only when
// compare(a, b) > 0, as in the bubble sort it finishes.
void merge_sort(void **items, size_t n, wf_compare_fn compare, wf_context *ctx, int reason) {
    if (n < 2) return;
    const char *tag = "wf_cocktail_sort";
    bas_mem<void *> scratch{ctx->core, static_cast<void **>(zep_bas_malloc_impl(
                                           ctx->core, zep_bas_size_mul(ctx->core, n, sizeof(void *), tag), tag))};
    void **tmp = scratch.get();
    void **src = items, **dst = tmp;
    // Width is the length of the runs already in order. It jumps to n instead of doubling past it,
    // which also rules out overflow: for n = 5 the passes use 1, 2 and 4, then 5 ends the loop.
    for (size_t width = 1; width < n; width = width > n / 2 ? n : width * 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both run ends are clipped to n. A last run without a partner has mid == hi == n and
            // is copied over unchanged, so each pass moves every pointer exactly once.
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = mid + width < n ? mid + width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                wf_tick(ctx, reason);
                dst[k++] = compare(src[i], src[j], ctx) > 0 ? src[j++] : src[i++];
            }
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        // The buffers trade roles after each pass, so src holds the newest order. After an odd
        // number of passes that is the scratch buffer, and the result has to be copied back.
        void **t = src;
        src = dst;
        dst = t;
    }
    if (src != items) std::memcpy(items, src, n * sizeof(void *));
}

}  // namespace wf_detail

// The callback that takes a reason wins over the plain one. With neither set, a tick does nothing.
void wf_tick(wf_context *ctx, int reason) {
    if (ctx->cb.tick_reason)
        ctx->cb.tick_reason(ctx->cb.user, reason);
    else if (ctx->cb.tick)
        ctx->cb.tick(ctx->cb.user);
}

void wf_cocktail_sort(void **items, size_t count, wf_compare_fn compare, wf_context *ctx, int reason) {
    if (count < 2) return;
    // n log2 n, at most 8 n: enough for a nearly sorted list, which is
    // what drawing order mostly gives; past 256 items the passes a list far
    // from sorted spends before the merge sort stay linear
    const size_t lg = std::min<size_t>(wf_detail::log2_ceil(count), 8);
    // A product too large for size_t becomes SIZE_MAX. Examples: 100 items give 7 * 100 = 700
    // comparisons, 1000 items give 8 * 1000 because the logarithm 10 is cut to 8.
    const size_t budget = count > SIZE_MAX / lg ? SIZE_MAX : count * lg;
    size_t used = 0;
    // Only the window lo..hi can still be out of order. A forward pass carries the largest item up
    // and shrinks hi, a backward pass carries the smallest down and raises lo.
    size_t lo = 0, hi = count - 1;
    bool swapped = true;
    while (swapped && lo < hi) {
        swapped = false;
        size_t last = lo;
        for (size_t i = lo; i < hi; ++i) {
            wf_tick(ctx, reason);
            // The budget is checked between swaps, so the jump leaves a complete permutation of
            // the items that the merge sort can take over.
            if (++used > budget) goto spent;
            // Strict tests here and in the backward pass leave equal items in place, which makes
            // this sort stable like the merge sort that may finish it.
            if (compare(items[i], items[i + 1], ctx) > 0) {
                void *t = items[i];
                items[i] = items[i + 1];
                items[i + 1] = t;
                swapped = true;
                last = i;
            }
        }
        // Beyond the last swap nothing moved, so that part is final. With 3 1 2 the forward pass
        // gives 1 2 3 with its last swap at 1, hi becomes 1, and the backward pass finds nothing
        // to do.
        hi = last;
        if (!swapped) break;
        swapped = false;
        last = hi;
        for (size_t i = hi; i > lo; --i) {
            wf_tick(ctx, reason);
            if (++used > budget) goto spent;
            if (compare(items[i], items[i - 1], ctx) < 0) {
                void *t = items[i];
                items[i] = items[i - 1];
                items[i - 1] = t;
                swapped = true;
                last = i;
            }
        }
        lo = last;
    }
    return;
spent:
    // The mark limits the log line to once until wf_free_zones_list resets the zone state. The
    // merge sort itself runs whenever a budget is spent.
    if (!(ctx->zones.spent & WF_BUDGET_SORT)) {
        ctx->zones.spent |= WF_BUDGET_SORT;
        if (ctx->log[WF_LOG_WF1])
            zep_bas_logg(ctx->core, "\n\tSort budget of %zu comparisons used up for %zu items; merge sort finishes",
                         budget, count);
    }
    wf_detail::merge_sort(items, count, compare, ctx, reason);
}

// Zone number first, then font size, both ascending, so the words of a zone lie next to each other
// after the sort.
int words_font_compare(const void *a, const void *b, wf_context *) {
    const auto *A = static_cast<const wf_word *>(a);
    const auto *B = static_cast<const wf_word *>(b);
    if (A->zone != B->zone) return A->zone < B->zone ? -1 : 1;
    // The difference is truncated, so 10.0 and 10.4 compare as equal and keep their order, while
    // 10 and 12 give -2.
    return wf_detail::saturate_int(wf_word_fontsize(A) - wf_word_fontsize(B));
}

void wf_initalize_zones_list(wf_context *ctx) {
    wf_ls_finder &z = *wf_start_ls_finder(ctx);
    if (!z.zones) {
        const char *tag = "wf_initalize_zones_list";
        z.zones = static_cast<wf_zone **>(
            zep_bas_malloc_impl(ctx->core, zep_bas_size_mul(ctx->core, 100, sizeof(wf_zone *), tag), tag));
        // The capacity must not be zero once the list exists, since wf_add_zone grows it by
        // doubling.
        z.zonecap = 100;
    }
}

// Pointers and counts are cleared after the release, so a second call finds no zones to free and
// wf_add_zone can start a new list.
void wf_free_zones_list(wf_context *ctx) noexcept {
    wf_detail::layout_free(ctx);
    if (wf_ls_finder *f = ctx->lsf) {
        for (size_t i = 0; i < f->nzones; ++i) wf_free_zone(ctx, f->zones[i]);
        if (f->zones) zep_bas_free(ctx->core, f->zones);
        f->zones = nullptr;
        f->nzones = f->zonecap = f->ntextzones = 0;
    }
    // Also drops the budget marks and ntext_set, so the next page logs and counts its text zones
    // afresh.
    ctx->zones = wf_zone_list{};
}

wf_zone wf_zone_template() {
    wf_zone t{};
    const bas_matrix id{1, 0, 0, 1, 0, 0};
    t.rotmatrix = t.rotinv = t.rotmatrix2 = t.rotinv2 = t.frame = id;
    t.table = -1;
    t.includebox = -1;
    t.uniontag = -1;
    t.index = 0;
    t.hyphen[0] = t.hyphen[1] = -1;
    t.first = t.last = -1;
    t.label = -1;
    wf_table_initialize_layout(&t.tab, 0, -1, 5);
    return t;
}

void wf_free_zone(wf_context *ctx, wf_zone *zone) noexcept {
    // The table layout lives inside the zone's block, so its own memory goes first. The block must
    // be returned with the same size wf_add_zone asked for.
    wf_table_free_layout(ctx, &zone->tab);
    wf_block_put(ctx, zone, sizeof(wf_zone));
}

wf_zone *wf_add_zone(wf_context *ctx, const wf_zone &tmpl) {
    wf_initalize_zones_list(ctx);
    wf_ls_finder &z = *ctx->lsf;
    const char *tag = "wf_add_zone";
    // Grows while one slot is still free: a list of 100 slots doubles to 200 when 99 zones are in
    // it.
    if (z.nzones + 1 >= z.zonecap) {
        const size_t cap = zep_bas_size_mul(ctx->core, z.zonecap, 2, tag);
        z.zones = static_cast<wf_zone **>(
            zep_bas_realloc_impl(ctx->core, z.zones, zep_bas_size_mul(ctx->core, cap, sizeof(wf_zone *), tag), tag));
        z.zonecap = cap;
    }
    size_t got = 0;
    auto *zone = static_cast<wf_zone *>(wf_block_get(ctx, sizeof(wf_zone), &got));
    *zone = tmpl;
    // The index equals the position in the list at this moment. Later passes may renumber it or
    // set -1, so it can't be used as a subscript of zones afterwards.
    zone->index = z.nzones > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(z.nzones);
    if (!(zone->flags & WF_ZONE_IMAGE))
        wf_set_rotate_matrix(&zone->rotmatrix, &zone->rotinv, -zone->angle, 0, 0);
    if (!(zone->flags & WF_ZONE_IMAGE) && zone->angle != 0) {
        // rotation by minus the zone angle for any angle, not only quarters
        const double c = std::cos(-zone->angle), s = std::sin(-zone->angle);
        // The inverse of a rotation is its transpose, so only the sign of s differs between the
        // two matrices. At angle 0 the pair from wf_set_rotate_matrix stays, and image zones keep
        // what the template holds.
        zone->rotmatrix = bas_matrix{c, s, -s, c, 0, 0};
        zone->rotinv = bas_matrix{c, -s, s, c, 0, 0};
    }
    zone->rotmatrix2 = zone->rotmatrix;
    zone->rotinv2 = zone->rotinv;
    zone->rotflags2 = zone->rotflags;
    // the zone's table: its own entity, turned like the zone
    zone->tab.kind = (zone->flags & WF_ZONE_IMAGE) ? WF_GRID_IMAGEZONE : 0;
    zone->tab.owner = zone->index;
    zone->tab.rot = zone->tab.page2grid = zone->rotmatrix;
    zone->tab.angle = zone->angle;
    zone->tab.rotflags = zone->rotflags;
    z.zones[z.nzones++] = zone;
    return zone;
}

void wf_find_zones_common_properties(wf_context *ctx) {
    if (!ctx->lsf) return;
    wf_ls_finder &z = *ctx->lsf;
    const size_t n = ctx->words.count;
    if (!n || !z.nzones) return;
    const char *tag = "wf_find_zones_common_properties";
    // The sort works on a copy of the pointers because the word list itself must keep its order.
    bas_mem<wf_word *> copy{ctx->core, static_cast<wf_word **>(zep_bas_malloc_impl(
                                           ctx->core, zep_bas_size_mul(ctx->core, n, sizeof(void *), tag), tag))};
    wf_word **w = copy.get();
    std::memcpy(w, ctx->words.words, n * sizeof(void *));
    wf_cocktail_sort(reinterpret_cast<void **>(w), n, words_font_compare, ctx, WF_TICK_SORT);

    // zone number -> zone
    bas_mem<wf_zone *> lookup{ctx->core, static_cast<wf_zone **>(zep_bas_calloc_impl(
                                             ctx->core, zep_bas_size_mul(ctx->core, z.nzones, sizeof(void *), tag), tag))};
    // Entries stay null for numbers no zone carries, such as those of zones merged away with index
    // -1. Words that name such a number are passed over.
    wf_zone **byindex = lookup.get();
    for (size_t i = 0; i < z.nzones; ++i) {
        const int ix = z.zones[i]->index;
        if (ix >= 0 && static_cast<size_t>(ix) < z.nzones) byindex[ix] = z.zones[i];
    }
    size_t small = 0;
    for (size_t i = 0; i < n;) {
        const int number = w[i]->zone;
        size_t j = i;
        while (j < n && w[j]->zone == number) ++j;
        // Zone numbers in words count from 1 and indexes from 0; 0 means no zone here.
        wf_zone *zone = number >= 1 && static_cast<size_t>(number) <= z.nzones ? byindex[number - 1] : nullptr;
        if (zone) {
            double dominant = wf_word_fontsize(w[i]);
            size_t best = 0, rtl = 0, vert = 0;
            // runs of one size; a size that equals nothing (NaN) is a run of one
            for (size_t k = i; k < j;) {
                size_t glyphs = w[k]->glyphcount, m = k + 1;
                for (; m < j && wf_word_fontsize(w[m]) == wf_word_fontsize(w[k]); ++m) glyphs += w[m]->glyphcount;
                // The size covering the most glyphs wins, not the one with the most words: 12
                // glyphs at size 10 beat 9 at size 20. On a tie the run met first stays, and
                // without glyphs the first word's size does.
                if (glyphs > best) {
                    best = glyphs;
                    dominant = wf_word_fontsize(w[k]);
                }
                for (size_t q = k; q < m; ++q) {
                    if (w[q]->flags1 & WF_ORD_RTL) ++rtl;
                    if (w[q]->glyphcount && w[q]->glyphs[0].snip && w[q]->glyphs[0].snip->vertical) ++vert;
                }
                k = m;
            }
            const size_t count = j - i;
            // columns of vertical writing follow each other to the left too
            zone->rtl = count < 2 * rtl || (rtl && ctx->opts.bidilevel == 2) || count < 2 * vert;
            zone->fontsize = dominant;
            if (dominant >= ctx->opts.dropcapsize) zone->leading = 0;
            zone->wordcount = count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(count);
            // Adds up the words that sit in zones of one or two words.
            if (count <= 2) small += count;
        }
        i = j;
    }
    z.smallzonewords = small > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(small);
}

void wf_logg_protocol_zone_list(wf_context *ctx, const char *title) {
    bas_core *core = ctx->core;
    zep_bas_logg(core, "%s", title);
    const size_t nz = ctx->lsf ? ctx->lsf->nzones : 0;
    for (size_t i = 0; i < nz; ++i) {
        const wf_zone *z = ctx->lsf->zones[i];
        if (z->index < 0) continue;
        zep_bas_logg(core, "\n\t\tZone %d, ", z->index);
        wf_logg_protocol_box(core, z->box);
    }
    zep_bas_logg(core, "\n\t----------------------------------------\n");
}

void wf_acquare_image_zones(wf_context *ctx) {
    wf_ls_finder &f = *wf_start_ls_finder(ctx);
    // The count is taken once, before image zones join the same list. Taken again later, it would
    // include them.
    if (!ctx->zones.ntext_set) {
        f.ntextzones = f.nzones;
        ctx->zones.ntext_set = true;
    }
    wf_add_image_zones(ctx);
}

void wf_back_rotate_zone(const wf_context *ctx, int type, wf_zone *zone) {
    // A zone that was not turned in this way stays as it is. The flag is not cleared here, so a
    // second call with the page bit would turn the box back twice.
    if (!(zone->rotflags & type)) return;
    if (type & WF_ZONE_ROT_PAGE) {
        zone->angle -= ctx->rotate_rad;
        wf_turn_frame(ctx->rotinv, &zone->frame);
        wf_rotate_box(ctx->rotinv, &zone->box);
    }
    // type 2 turns only the zone's table back, by the entity's own inverse
    wf_back_rotate_table_entity(ctx, type, &zone->tab);
}
