// Zone combining at 10^2 to 10^5 zones (the fields page from 10^3),
// on four pages: fragmented (rows of one-line zones, pairs of them a small
// gap apart, combined as one line, wider gaps between the pairs and the
// rows, the density kept), a column (one-line zones 12 apart with their
// leading, all joining one zone) and a heap (zones on one spot, each in a
// layout cell of its own, so that none joins), and fields (zones in a
// grid, each in a cell of its own with a form field inside, which joins
// it: half the zones are fields). The zones' frames are built
// on the way. The setup is not timed, nor, on the fragmented page, the run
// without the work bound whose zones left are shown beside the bounded
// run's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "bench/bench_wf.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "wordfinder/wf_combine.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_grid.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_words.h"
#include "wordfinder/wf_zones.h"
#include "zep.h"

namespace {

using namespace zep_wf_bench_detail;

const wf_doc_callbacks callbacks = callbacks_with(none_removed, no_diacritical, no_accented, tick_reason);

enum layout { FRAGMENTED, COLUMN, HEAP, FIELDS };

// n zones in rows of pairs: [40 wide] 3 [40 wide] 12 [..., rows 14 apart;
// or in a column, or heaped.
wf_context *fragmented_page(bas_core *core, wf_options *o, int n, int kind = FRAGMENTED) {
    const int perrow = kind == FRAGMENTED ? 2 * static_cast<int>(std::ceil(std::sqrt(n / 2.0))) : 1;
    const double W = 95.0 * (perrow / 2) + (kind == FIELDS ? 600 : 400), H = 14.0 * (n / perrow + 2) + 100;
    o->pagebox[2] = W;
    o->pagebox[3] = H;
    wf_context *ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, W, H, o);
    ctx->phase = 4;
    for (int i = 0; i < n; ++i) {
        const int row = i / perrow, col = i % perrow;
        // odd rows shifted: each pair's gap lies under text of the rows
        // around it, so it is no column gutter and the pair joins
        double x = 50 + 95.0 * (col / 2) + 43.0 * (col % 2) + (row % 2 ? 21 : 0), y = H - 50 - 14.0 * row, wd = 40;
        if (kind == COLUMN) {
            y = H - 50 - 12.0 * i;
            wd = i % 5 == 4 ? 150 : 250;
        } else if (kind == HEAP) {
            x = 50 + i % 7;
            y = 100 + i % 5;
            wd = 250;
        }
        const bool field = kind == FIELDS && i >= n / 2;
        if (kind == FIELDS) {
            const int k = field ? i - n / 2 : i;
            x = 50 + 50.0 * (k % 10) + (field ? 5 : 0);
            y = H - 50 - 20.0 * (k / 10) + (field ? 2 : 0);
            wd = field ? 20 : 40;
        }
        const bas_rect r{x, y, x + wd, y + (field ? 6 : 10)};
        wf_word *w = nullptr;
        wf_create_word(ctx, &w);
        w->box = wf_get_box_from_rc(r);
        wf_word_set_sizes(ctx, w, 10, 0);
        w->zone = i + 1;
        zep_bas_us_write(w->text, reinterpret_cast<const uint16_t *>(u"word"), 4);
        wf_add_word_to_list(ctx, w);
        wf_zone t = wf_zone_template();
        t.flags = static_cast<wf_zone_flag>(field ? WF_ZONE_FORMFIELD : WF_ZONE_TEXT | WF_ZONE_REL_MEET);
        t.box = t.box2 = w->box;
        t.fontsize = t.height = 10;
        t.stripcount = t.combined = t.wordcount = 1;
        t.first = t.last = w->id;
        if (kind == COLUMN) t.leading = 1.2;
        if (kind == HEAP || (kind == FIELDS && !field)) t.cellids[0] = i + 1;
        wf_zone *z = wf_add_zone(ctx, t);
        wf_table_row *e = wf_table_new_row(ctx, WF_ENTRY_PLAIN, 1);
        e->boxes[0] = wf_table_box{WF_GBOX_PLAIN, 0, -1, -1, 2.5, w->box, 0};
        e->count = 1;
        wf_table_add_row(ctx, &z->tab.data, e);
    }
    return ctx;
}

void BM_CombineZones(benchmark::State &state) {
    bas_core *core = handle()->core;
    wf_options o{};
    parse_options(core, &callbacks, "", &o);
    const int kind = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    double left = 0, work = 0, full = -1;
    for (auto _ : state) {
        state.PauseTiming();
        // what a run without the bound leaves, once (the heap would cost
        // the square of its zones)
        if (full < 0 && kind == FRAGMENTED) {
            wf_context *ctx = nullptr;
            if (zep_bas_try(core, [&] {
                    ctx = fragmented_page(core, &o, n, kind);
                    wf_detail::combine_zones_phase_1(ctx, SIZE_MAX);
                }))
                std::abort();
            full = 0;
            for (size_t i = 0; i < ctx->lsf->nzones; ++i) full += ctx->lsf->zones[i]->index >= 0;
            zep_wf_stop_word_finder(ctx);
        }
        wf_context *ctx = nullptr;
        if (zep_bas_try(core, [&] { ctx = fragmented_page(core, &o, n, kind); })) std::abort();
        state.ResumeTiming();
        if (zep_bas_try(core, [&] { wf_combine_zones_phase_1(ctx); })) std::abort();
        state.PauseTiming();
        left = 0;
        for (size_t i = 0; i < ctx->lsf->nzones; ++i) left += ctx->lsf->zones[i]->index >= 0;
        work = static_cast<double>(ctx->combinework);
        zep_wf_stop_word_finder(ctx);
        state.ResumeTiming();
    }
    zep_wf_options_release(&o);
    state.counters["zones_left"] = left;
    if (kind == FRAGMENTED) state.counters["left_unbounded"] = full;
    // candidates tested and index entries read, against the page's bound
    state.counters["work"] = work;
    state.counters["bound"] = static_cast<double>(WF_COMBINE_WORK_BASE + static_cast<size_t>(n) * WF_COMBINE_WORK_PER_ZONE);
    state.counters["us_per_zone"] = benchmark::Counter(
        static_cast<double>(n) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CombineZones)
    ->ArgsProduct({{FRAGMENTED}, {100, 1000, 10000, 100000}})
    ->ArgsProduct({{COLUMN, HEAP}, {100, 1000, 10000, 100000}})
    ->ArgsProduct({{FIELDS}, {1000, 10000, 100000}})
    ->ArgNames({"page", "zones"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
