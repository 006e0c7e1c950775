// The list passes on a generated page of numbered items in 20 lists, at 10^3,
// 10^4 and 10^5 items (BM_ParagraphPass also at 40, 400, 4,000 and 40,000
// items: about 10^3 to 10^6 glyphs, reported as the counter glyphs). BM_ListPasses: the page's whole analysis with the
// list passes and without them (structureanalysis list off). BM_ParagraphPass:
// only the paragraph analysis of the page's ordered words, run again and
// again from the same words, with and without its list passes; the
// difference is what the label and list passes cost. Each pass starts with
// the caches cleared, as a page's one pass does; otherwise the small page
// would stay in cache from one run to the next and the steps compare a warm
// page with cold ones.
#include "wordfinder/wf_para.h"
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/bench_wf.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "tests/support/wf_page_driver.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_doclists.h"
#include "wordfinder/wf_face.h"
#include "zep.h"

namespace {

using namespace zep_wf_bench_detail;

zep_doc_lists *lists_of_handle = nullptr;

zep_doc_lists *doc_lists(void *) {
    if (!lists_of_handle) lists_of_handle = zep_wf_doc_lists_new(handle()->core);
    return lists_of_handle;
}
const wf_doc_callbacks callbacks =
    callbacks_with(joiners_removed, diacritical, accented, tick_reason, logical, doc_lists);

// Labels kept apart from their punctuation, so that the words stay as they
// are when the passes run again. The layout grid is on, as by default.
struct bench_options : page_options {
    bench_options(bas_core *c, int list)
        : page_options(c, &callbacks,
                       list ? "contentanalysis={numericentities=split}"
                            : "contentanalysis={numericentities=split} structureanalysis={list=false}") {
        o.granularity = 1;
    }
};

// The lines of the page: 20 lists, each after a heading 24 below the list
// before, of items "k. Item text of a line" 12 apart.
// Returns the number of glyphs fed.
size_t feed(wf_context *ctx, bas_us *text, int items) {
    double y = 700;
    size_t glyphs = 0;
    const int per = items / 20;
    auto line = [&](const std::string &t, double x) {
        for (char c : t) {
            const uint16_t ch = static_cast<uint16_t>(c);
            zep_bas_us_shorten(text, 0);
            zep_bas_us_write(text, &ch, 1);
            const wf_snip_in s = glyph(text, x, y);
            zep_wf_register_snip(ctx, &s);
            x += 5;
        }
        y -= 12;
        glyphs += t.size();
    };
    for (int l = 0; l < 20; ++l) {
        y -= 12;
        line("Heading of a list", 72);
        for (int k = 1; k <= per; ++k) line(std::to_string(k) + ". Item text of a line", 72);
    }
    return glyphs;
}

// A word finder holding the analysed page of items.
wf_context *analysed_page(bas_core *core, const bench_options &opts, bas_us *text, int items,
                          size_t *glyphs = nullptr) {
    wf_context *ctx = nullptr;
    if (zep_bas_try(core, [&] {
            ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &opts.o);
            const size_t fed = feed(ctx, text, items);
            if (glyphs) *glyphs = fed;
            zep_wf_finalize_text_accumulation(ctx);
            wf_run_page_analysis(ctx);
        }))
        std::abort();
    return ctx;
}

// The items found and the time per item of the page.
void count_items(benchmark::State &state, const wf_context *ctx, int items) {
    double starts = 0;
    for (size_t i = 0; i < ctx->words.count; ++i) starts += (ctx->words.words[i]->flags2 & 0x100) ? 1 : 0;
    state.counters["items_found"] = starts;
    state.counters["ns_per_item"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ListPasses(benchmark::State &state) {
    ZEP *p = handle();
    bas_core *core = p->core;
    const int list = static_cast<int>(state.range(0));
    const int items = static_cast<int>(state.range(1));
    bench_options opts(core, list);
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    for (auto _ : state) {
        wf_context *ctx = analysed_page(core, opts, text, items);
        state.PauseTiming();
        count_items(state, ctx, items);
        zep_wf_stop_word_finder(ctx);
        zep_wf_doc_lists_delete(lists_of_handle);
        lists_of_handle = nullptr;
        state.ResumeTiming();
    }
    zep_bas_us_delete(text);
}
BENCHMARK(BM_ListPasses)
    ->ArgsProduct({{1, 0}, {1000, 10000, 100000}})
    ->ArgNames({"lists", "items"})
    ->Unit(benchmark::kMillisecond);

// Writes over a buffer larger than the last-level cache.
void clear_caches() {
    static std::vector<unsigned char> buffer(std::size_t{64} << 20);
    static unsigned char round = 0;
    ++round;
    for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = round;
    benchmark::DoNotOptimize(buffer.data());
}

void BM_ParagraphPass(benchmark::State &state) {
    ZEP *p = handle();
    bas_core *core = p->core;
    const int list = static_cast<int>(state.range(0));
    const int items = static_cast<int>(state.range(1));
    bench_options opts(core, 0);
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    size_t glyphs = 0;
    wf_context *ctx = analysed_page(core, opts, text, items, &glyphs);
    state.counters["glyphs"] = static_cast<double>(glyphs);
    // the words as the ordering leaves them, without paragraph or list marks
    const size_t n = ctx->words.count;
    std::vector<int32_t> f1(n), f2(n);
    for (size_t i = 0; i < n; ++i) {
        f1[i] = ctx->words.words[i]->flags1;
        f2[i] = ctx->words.words[i]->flags2 & ~0x10000FFF;
    }
    ctx->opts.list = list;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i) {
            wf_word *w = ctx->words.words[i];
            w->flags1 = f1[i];
            w->flags2 = f2[i];
            if (w->ext) wf_word_ext_mut(ctx, w).listclose = 0;
        }
        zep_wf_doc_lists_delete(lists_of_handle);
        lists_of_handle = nullptr;
        clear_caches();
        state.ResumeTiming();
        if (zep_bas_try(core, [&] { wf_set_paragraph(ctx, ctx->words.words, n); })) std::abort();
    }
    count_items(state, ctx, items);
    zep_wf_stop_word_finder(ctx);
    zep_bas_us_delete(text);
}
BENCHMARK(BM_ParagraphPass)
    ->ArgsProduct({{1, 0}, {40, 400, 1000, 4000, 10000, 40000, 100000}})
    ->ArgNames({"lists", "items"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
