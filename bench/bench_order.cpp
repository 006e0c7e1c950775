// The word finder's reading order: words, zones, zone order and word order
// after the lines of a page, at 1k to 1M glyphs for prose and for hostile
// shapes (reversed drawing order, a right-to-left page, one word per strip,
// every glyph at one point); the paragraph passes alone on such pages; and
// corpus pages through the whole analysis against poppler-cpp's
// reading-order text of the same pages.
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_para.h"
#include "wordfinder/wf_strips.h"
#include "zep.h"

#ifdef ZEP_BENCH_POPPLER
#include <poppler-document.h>
#include <poppler-page.h>
#endif

namespace {

using namespace zep_wf_bench_detail;

const wf_doc_callbacks callbacks = callbacks_with(joiners_removed, diacritical, accented, tick_reason, logical);

enum shape { PROSE, REVERSED, RTL, WORD_PER_STRIP, ONE_POINT };

// Glyph i of n of a shape: its character and origin. Prose: lines of 80
// glyphs 10 apart, a space every sixth. Reversed: the same glyphs drawn from
// the last. Right to left: Hebrew prose lines, each drawn from its right end.
// One word per strip: five-letter words, each on a baseline of its own, in
// columns. One point: every glyph at the same origin.
void place(int kind, int i, int n, uint16_t *ch, double *x, double *y) {
    static const std::u16string latin = u"Thequickbrownfoxjumpsoverthelazydog";
    static const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD\u05E2\u05D5\u05DC\u05DD\u05D8\u05D5\u05D1";
    const int k = kind == REVERSED ? n - 1 - i : i;
    const size_t u = static_cast<size_t>(k);
    *ch = latin[u % latin.size()];
    *x = 72 + 5.0 * (k % 80);
    *y = 700 - 10.0 * (k / 80);
    if (k % 6 == 5) *ch = u' ';
    if (kind == RTL) {
        *ch = k % 6 == 5 ? u' ' : hebrew[u % hebrew.size()];
        *x = 472 - 5.0 * (k % 80);
    } else if (kind == WORD_PER_STRIP) {
        const int word = k / 5, col = word % 8;
        *x = 72 + 60.0 * col + 5.0 * (k % 5);
        *y = 700 - 13.0 * (word / 8) - 3.0 * col;
    } else if (kind == ONE_POINT) {
        *x = 300;
        *y = 400;
    }
}

struct bench_options : page_options {
    explicit bench_options(bas_core *c) : page_options(c, &callbacks) { o.granularity = 1; }
};

void BM_WordfinderOrder(benchmark::State &state) {
    ZEP *p = handle();
    bas_core *core = p->core;
    bench_options opts(core);
    const int kind = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    double words = 0, zones = 0;
    for (auto _ : state) {
        wf_context *ctx = nullptr;
        if (zep_bas_try(core, [&] {
                ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &opts.o);
                for (int i = 0; i < n; ++i) {
                    uint16_t ch = 0;
                    double x = 0, y = 0;
                    place(kind, i, n, &ch, &x, &y);
                    zep_bas_us_shorten(text, 0);
                    zep_bas_us_write(text, &ch, 1);
                    const wf_snip_in s = glyph(text, x, y);
                    zep_wf_register_snip(ctx, &s);
                }
                zep_wf_finalize_text_accumulation(ctx);
                wf_run_page_analysis(ctx);
            }))
            std::abort();
        words = static_cast<double>(ctx->words.count);
        zones = ctx->lsf ? static_cast<double>(ctx->lsf->nzones) : 0;
        zep_wf_stop_word_finder(ctx);
    }
    zep_bas_us_delete(text);
    state.counters["words"] = words;
    state.counters["zones"] = zones;
    state.counters["ns_per_glyph"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WordfinderOrder)
    ->ArgsProduct({{PROSE, REVERSED, RTL, WORD_PER_STRIP, ONE_POINT}, {1000, 10000, 100000, 1000000}})
    ->ArgNames({"prose0_rev1_rtl2_strip3_point4", "glyphs"})
    ->Unit(benchmark::kMillisecond);

// The paragraph passes alone (line records, neighbours, breaks, records,
// box merging, ends) on the ordered words of a page: prose in paragraphs of
// five lines 12 apart with an indented first line and a gap after, the
// reading-order shapes above, and every glyph on a line of its own. The
// words' flags are given back between runs.
// Cover objects on a page of n five-letter words, twelve to a line: one
// link over each word (arg 0), or one destination beside each word, over
// no text (arg 1), through the whole analysis with the node hierarchy. The
// time per object should stay flat from 1k to 100k.
void BM_WordfinderCoverObjects(benchmark::State &state) {
    ZEP *p = handle();
    bas_core *core = p->core;
    bench_options opts(core);
    const int beside = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    double pseudo = 0;
    for (auto _ : state) {
        wf_context *ctx = nullptr;
        if (zep_bas_try(core, [&] {
                ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &opts.o);
                for (int k = 0; k < n; ++k) {
                    const double x0 = 72 + 40.0 * (k % 12), y = 780 - 12.0 * (k / 12);
                    for (int i = 0; i < 5; ++i) {
                        const uint16_t ch = static_cast<uint16_t>(u'a' + (k + i) % 26);
                        zep_bas_us_shorten(text, 0);
                        zep_bas_us_write(text, &ch, 1);
                        const wf_snip_in s = glyph(text, x0 + 5 * i, y);
                        zep_wf_register_snip(ctx, &s);
                    }
                    const double r[4] = {beside ? x0 + 28 : x0 - 1, y - 1, beside ? x0 + 36 : x0 + 26, y + 11};
                    zep_xml_acquire_page_cover_object(ctx, beside ? WF_COVER_DESTINATION : WF_COVER_ANNOTATION, k, r);
                }
                zep_wf_finalize_text_accumulation(ctx);
                zep_wf_acquire_page_words_list(ctx);
            }))
            std::abort();
        pseudo = static_cast<double>(zep_wf_pseudo_word_count(ctx));
        zep_wf_stop_word_finder(ctx);
    }
    zep_bas_us_delete(text);
    state.counters["placeholders"] = pseudo;
    state.counters["per_object"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_WordfinderCoverObjects)
    ->ArgsProduct({{0, 1}, {1000, 10000, 100000}})
    ->ArgNames({"beside", "objects"})
    ->Unit(benchmark::kMillisecond);

void BM_WordfinderParagraphs(benchmark::State &state) {
    ZEP *p = handle();
    bas_core *core = p->core;
    bench_options opts(core);
    opts.o.granularity = 4;
    const int kind = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    wf_context *ctx = nullptr;
    if (zep_bas_try(core, [&] {
            ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &opts.o);
            for (int i = 0; i < n; ++i) {
                uint16_t ch = 0;
                double x = 0, y = 0;
                if (kind == 0 || kind == 5) {
                    // paragraphs; kind 5: one glyph a line
                    const int line = kind == 5 ? i : i / 80, col = kind == 5 ? 0 : i % 80;
                    ch = (col % 6 == 5) ? u' ' : static_cast<uint16_t>(u'a' + i % 26);
                    if (col == 0) ch = static_cast<uint16_t>(u'A' + i % 26);
                    x = 72 + 5.0 * col + (line % 5 == 0 ? 15 : 0);
                    y = 700 - 12.0 * line - 12.0 * (line / 5);
                } else {
                    place(kind, i, n, &ch, &x, &y);
                }
                zep_bas_us_shorten(text, 0);
                zep_bas_us_write(text, &ch, 1);
                const wf_snip_in s = glyph(text, x, y);
                zep_wf_register_snip(ctx, &s);
            }
            zep_wf_finalize_text_accumulation(ctx);
            wf_run_page_analysis(ctx);
        }))
        std::abort();
    const size_t count = ctx->words.count;
    std::vector<int32_t> f1(count), f2(count), logical(count);
    for (size_t i = 0; i < count; ++i) {
        f1[i] = ctx->words.words[i]->flags1;
        f2[i] = ctx->words.words[i]->flags2;
        logical[i] = ctx->words.words[i]->logical;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < count; ++i) {
            ctx->words.words[i]->flags1 = f1[i];
            ctx->words.words[i]->flags2 = f2[i];
            ctx->words.words[i]->logical = logical[i];
        }
        state.ResumeTiming();
        if (zep_bas_try(core, [&] { wf_set_paragraph(ctx, ctx->words.words, count); })) std::abort();
    }
    state.counters["words"] = static_cast<double>(count);
    state.counters["lines"] = wf_line_record_count(ctx);
    state.counters["paragraphs"] = wf_para_record_count(ctx);
    state.counters["ns_per_glyph"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    zep_wf_stop_word_finder(ctx);
    zep_bas_us_delete(text);
}
BENCHMARK(BM_WordfinderParagraphs)
    ->ArgsProduct({{0, REVERSED, RTL, WORD_PER_STRIP, ONE_POINT, 5}, {1000, 10000, 100000, 1000000}})
    ->ArgNames({"paras0_rev1_rtl2_strip3_point4_lines5", "glyphs"})
    ->Unit(benchmark::kMillisecond);

// Every page opened at word granularity and analysed into reading order.
void BM_ReadingOrderCorpus(benchmark::State &state) {
    const auto &files = wf_corpus_files();
    if (files.empty()) {
        state.SkipWithError("ZEP_BENCH_WF_DIR names no folder with PDF files");
        return;
    }
    double words = 0;
    for (auto _ : state) {
        words = 0;
        for (const std::string &pdf : files)
            each_page(pdf, "granularity=word", [&](ZEP *p, int page) {
                if (wf_context *wf = zep_get_wf(p, page)) {
                    if (!zep_bas_try(p->core, [&] { wf_run_page_analysis(wf); }))
                        words += static_cast<double>(wf->words.count);
                }
            });
    }
    state.counters["words"] = words;
}
BENCHMARK(BM_ReadingOrderCorpus)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_POPPLER
// The peer: poppler-cpp's text of every page in its reading-order mode.
void BM_PopplerTextPeerCorpus(benchmark::State &state) {
    const auto &files = wf_corpus_files();
    if (files.empty()) {
        state.SkipWithError("ZEP_BENCH_WF_DIR names no folder with PDF files");
        return;
    }
    double chars = 0;
    for (auto _ : state) {
        chars = 0;
        for (const std::string &pdf : files) {
            std::unique_ptr<poppler::document> d(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
            if (!d || d->is_locked()) continue;
            for (int k = 0; k < d->pages(); ++k) {
                std::unique_ptr<poppler::page> pg(d->create_page(k));
                if (!pg) continue;
                chars += static_cast<double>(pg->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).length());
            }
        }
    }
    state.counters["chars"] = chars;
}
BENCHMARK(BM_PopplerTextPeerCorpus)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
