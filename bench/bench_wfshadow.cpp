// Duplicate and scattered words as a zone grows: the indexed overlap check
// against testing every pair (the plain loop the check replaces), on a page
// of lines with one word in ten drawn twice and on words piled on one spot;
// and the merge of tracked letters into one long word. Time per word should
// stay flat from 1k to 1M words.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "wordfinder/wf_class.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_driver_detail.h"
#include "wordfinder/wf_face.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_shadow.h"
#include "wordfinder/wf_words.h"

namespace {

int font_count(void *) { return 1; }
const char *font_name(void *, int font, int) { return font == 0 ? "Helvetica" : nullptr; }
int visible(void *, int) { return 0; }
double upright(void *, int) { return 0; }
const char *no_direction(void *) { return nullptr; }

wf_doc_callbacks shadow_callbacks() {
    wf_doc_callbacks cb{};
    cb.font_count = font_count;
    cb.font_name = font_name;
    cb.textrendering = visible;
    cb.page_rotate = upright;
    cb.direction = no_direction;
    return cb;
}

// A word finder with words made by hand: runs of one character, 5 wide at
// size 10, with character spacing cs.
struct words_page {
    bas_core *core;
    wf_doc_callbacks cb = shadow_callbacks();
    wf_options o{};
    wf_context *ctx = nullptr;
    std::deque<wf_snip> runs;
    std::vector<wf_word *> words;

    explicit words_page(bas_core *c) : core(c) {
        if (zep_bas_try_all(core, [&] {
                bas_resopt *ro = zep_bas_parse_optionlist(core, "", zep__get_open_page_options(), 1);
                zep_wf_parse_optionlists(core, &cb, 0, &o, ro);
                zep_bas_cleanup_optionlist(core, ro);
                o.pagebox[2] = 612;
                o.pagebox[3] = 792;
                ctx = zep_wf_start_word_finder(core, &cb, 0, 1, 612, 792, &o);
            })) {
            std::fputs("bench: no word finder\n", stderr);
            std::abort();
        }
    }
    ~words_page() {
        wf_free_word_list(ctx);
        for (wf_snip &s : runs) zep_bas_us_delete(s.unicode);
        zep_wf_stop_word_finder(ctx);
        zep_wf_options_release(&o);
    }
    wf_snip *run(char16_t c, double x, double y, double cs) {
        wf_snip_in s{};
        s.set_matrix(bas_matrix{1, 0, 0, 1, x, y});
        s.set_rotation(s.tm);
        s.beta = 1.5707963267948966;
        s.fsvec = bas_vector{0, 10};
        s.width = 5;
        s.height = 10;
        s.end = s.advend = bas_vector{x + 5, y};
        s.spacewidth = 2.5;
        s.charspacing = cs;
        s.colorid = -1;
        s.includebox = -1;
        const uint16_t u = c;
        s.side = wf_detail::side_for(ctx, s, 1);
        s.unicode = zep_bas_us_new(core, &u, 1);
        wf_set_snippet_ICU_properties(ctx, &s);
        runs.push_back(s);
        return &runs.back();
    }
    void word(const std::u16string &t, double x, double y, int line, double cs = 0) {
        wf_word *w = nullptr;
        wf_create_word(ctx, &w);
        for (char16_t c : t) {
            wf_snip *s = run(c, x, y, cs);
            wf_word_push_glyph(ctx, w, wf_word_glyph{wf_snip_start(*s), s, 0, 1, 0, 0});
            zep_bas_us_write(w->text, zep_bas_detail::us_data(s->unicode), 1);
            x += 5 + cs;
        }
        const wf_snip &f = *w->glyphs[0].snip, &l = *w->glyphs[w->glyphcount - 1].snip;
        w->box.p[0] = wf_snip_start(f);
        w->box.p[1] = {f.matrix.e, f.matrix.f + 10};
        w->box.p[2] = {l.end.x, l.end.y + 10};
        w->box.p[3] = l.end;
        wf_word_set_sizes(ctx, w, 10, 0);
        w->line = line;
        w->zone = 1;
        wf_add_word_to_list(ctx, w);
        words.push_back(w);
    }
};

// kind 0: lines of 12 words (every tenth word drawn a second time 0.1 to
// the right); kind 1: all words on one spot, texts differing.
void make_words(words_page &p, int kind, int n) {
    static const char16_t *texts[] = {u"alpha", u"beta", u"gamma", u"delta", u"epsilon", u"zeta", u"eta"};
    for (int i = 0; i < n; ++i) {
        const std::u16string t = texts[i % 7];
        if (kind == 1) {
            p.word(t + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 100, 700, 0);
            continue;
        }
        const int line = i / 12;
        const double x = 40.0 + 45 * (i % 12), y = 780 - 12.0 * (line % 60);
        p.word(t, x + 612 * (line / 60), y, line);
        if (i % 10 == 0 && ++i < n) p.word(t, x + 612 * (line / 60) + 0.1, y, line);
    }
}

void BM_WfOverlapIndexed(benchmark::State &state) {
    zep_bas_detail::bench_core bc;
    const int kind = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    size_t dropped = 0;
    for (auto _ : state) {
        words_page p(bc.core);
        make_words(p, kind, n);
        const auto t0 = std::chrono::steady_clock::now();
        if (zep_bas_try(bc.core, [&] { wf_check_words_overlapping(p.ctx, p.words.data(), p.words.size()); }))
            std::abort();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        dropped = 0;
        for (const wf_word *w : p.words) dropped += w->shadow;
    }
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["ns_per_word"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The peer: every pair tested, as the check would without its index.
void BM_WfOverlapEveryPair(benchmark::State &state) {
    zep_bas_detail::bench_core bc;
    const int kind = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    size_t dropped = 0;
    for (auto _ : state) {
        words_page p(bc.core);
        make_words(p, kind, n);
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<wf_word *> &w = p.words;
        if (zep_bas_try(bc.core, [&] {
                for (size_t i = 0; i < w.size(); ++i)
                    for (size_t j = i + 1; j < w.size() && wf_word_ext_of(w[i]).linkrole == -1 && !w[i]->shadow; ++j)
                        wf_check_words_pair_overlapping(p.ctx, w[i], w[j]);
            }))
            std::abort();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        dropped = 0;
        for (const wf_word *x : w) dropped += x->shadow;
    }
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["ns_per_word"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The thread's CPU time in seconds: on a shared machine the wall time of a
// step also counts the other processes.
double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// n letters tracked 4 apart (wider than a space), each a word of its own,
// joined into one word. The time is the merge's CPU time.
void BM_WfMergeTrackedLetters(benchmark::State &state) {
    zep_bas_detail::bench_core bc;
    const int n = static_cast<int>(state.range(0));
    int merges = 0;
    for (auto _ : state) {
        words_page p(bc.core);
        for (int i = 0; i < n; ++i) p.word(std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 9.0 * i, 700, 0, 4);
        const double t0 = thread_cpu();
        if (zep_bas_try(bc.core, [&] { merges = wf_merge_scattered_words(p.ctx, p.words.data(), p.words.size()); }))
            std::abort();
        state.SetIterationTime(thread_cpu() - t0);
    }
    state.counters["merges"] = merges;
    state.counters["ns_per_word"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_WfOverlapIndexed)
    ->ArgsProduct({{0, 1}, {1000, 10000, 100000, 1000000}})
    ->ArgNames({"page0_spot1", "words"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WfOverlapEveryPair)
    ->ArgsProduct({{0, 1}, {1000, 10000}})
    ->ArgNames({"page0_spot1", "words"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WfMergeTrackedLetters)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(
    benchmark::kMillisecond);
