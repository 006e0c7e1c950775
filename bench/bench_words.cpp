// Word formation. The content loop through the words of a page (generated
// 50,000-glyph page, and the corpus pages below ZEP_BENCH_WF_DIR) against
// poppler's page::text_list() on the same pages; and the word step alone as
// the page grows from 1k to 1M glyphs: prose with space glyphs, one line of
// glyphs with gaps and no space glyphs, and one line with a dummy space
// after every glyph (a space glyph without advance, taken out); and one
// line that is a single word of one letter repeated, or of the Roman letters
// M and D in turn (each word is read as a possible list label), 1k to 100k
// glyphs: each step of 10x may cost at most 15x. Each row also counts the
// page faults of an iteration: a page that must map its storage afresh
// (the allocator gave a larger page's memory back to the system) pays for
// every page it touches, one that reuses the memory of the iteration before
// does not.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/bench_wf.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/wf_word_step.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_face.h"
#include "zep.h"

#ifdef ZEP_BENCH_POPPLER
#include <sys/wait.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#endif

namespace {

// 1,000 lines of 50 characters, a space glyph after every five letters, on
// a page tall enough to hold them.
std::string words_page() {
    std::string content = "BT /F1 8 Tf 20 10080 Td 10 TL\n";
    for (int line = 0; line < 1000; ++line) {
        content += "T* [(";
        for (int i = 0; i < 50; ++i) content += i % 6 == 5 ? ' ' : static_cast<char>('a' + (line + i) % 26);
        content += ")] TJ\n";
    }
    content += "ET";
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 10100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    return pdf_of_objects(objs);
}

const std::string &page_bytes() {
    static const std::string pdf = words_page();
    return pdf;
}

#ifdef ZEP_BENCH_POPPLER
void quiet(const std::string &, void *) {}

double poppler_words(const std::string &pdf) {
    std::unique_ptr<poppler::document> d(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    if (!d) return 0;
    double words = 0;
    for (int n = 0; n < d->pages(); ++n) {
        std::unique_ptr<poppler::page> pg(d->create_page(n));
        if (pg) words += static_cast<double>(pg->text_list().size());
    }
    return words;
}


// 1 when poppler reads the document's text without crashing (tried in a
// child process): the corpus holds damaged files that stop it.
bool poppler_survives(const std::string &pdf) {
    const pid_t pid = fork();
    if (pid == 0) {
        poppler::set_debug_error_function(quiet, nullptr);
        poppler_words(pdf);
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// The PDF files below ZEP_BENCH_WF_DIR (the first 40 by name that both
// peers read), the same set for both.
const std::vector<std::string> &corpus() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        const char *dir = std::getenv("ZEP_BENCH_WF_DIR");
        if (!dir) return out;
        for (const auto &path : zep_bas_detail::pdf_paths(dir)) {
            if (out.size() == 40) break;
            std::ifstream in(path, std::ios::binary);
            std::string pdf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#ifdef ZEP_BENCH_POPPLER
            if (!poppler_survives(pdf)) continue;
#endif
            out.push_back(std::move(pdf));
        }
        return out;
    }();
    return files;
}

// Every page of a document at word granularity through the word step; the
// words made.
double zep_words(const std::string &pdf) {
    double words = 0;
    zep_wf_bench_detail::each_page(pdf, "granularity=word clippingarea=unlimited", [&](ZEP *p, int page) {
        if (wf_context *wf = zep_get_wf(p, page)) {
            if (!zep_bas_try(p->core, [&] { wf_run_word_step(wf); })) words += static_cast<double>(wf->words.count);
        }
    });
    return words;
}

// The words of the generated page, or of every corpus document, by one peer.
template <class Words>
void words_bench(benchmark::State &state, bool of_corpus, Words words_of) {
    if (of_corpus && corpus().empty()) {
        state.SkipWithError("ZEP_BENCH_WF_DIR names no folder with PDF files");
        return;
    }
    double words = 0;
    for (auto _ : state) {
        words = 0;
        if (of_corpus)
            for (const std::string &pdf : corpus()) words += words_of(pdf);
        else
            words = words_of(page_bytes());
    }
    state.counters["words"] = words;
}

void BM_ContentLoopWords(benchmark::State &state) { words_bench(state, false, zep_words); }
BENCHMARK(BM_ContentLoopWords)->Unit(benchmark::kMillisecond);
void BM_ContentLoopWordsCorpus(benchmark::State &state) { words_bench(state, true, zep_words); }
BENCHMARK(BM_ContentLoopWordsCorpus)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_POPPLER
void BM_PopplerTextList(benchmark::State &state) {
    poppler::set_debug_error_function(quiet, nullptr);
    words_bench(state, false, poppler_words);
}
BENCHMARK(BM_PopplerTextList)->Unit(benchmark::kMillisecond);
void BM_PopplerTextListCorpus(benchmark::State &state) {
    poppler::set_debug_error_function(quiet, nullptr);
    words_bench(state, true, poppler_words);
}
BENCHMARK(BM_PopplerTextListCorpus)->Unit(benchmark::kMillisecond);
#endif

// The word step alone, fed glyph records directly.
const wf_doc_callbacks callbacks = zep_wf_bench_detail::callbacks_with(
    zep_wf_bench_detail::none_removed, zep_wf_bench_detail::diacritical, zep_wf_bench_detail::accented);
using zep_wf_bench_detail::glyph;

// Minor page faults of the calling thread so far.
double thread_faults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_minflt);
}

// handle: the pages run as a document's pages on one handle do, with the
// storage the handle keeps from page to page (one page shown untimed first)
void words_bench(benchmark::State &state, bool handle) {
    zep_bas_detail::bench_core bc;
    bas_core *core = bc.core;
    const int kind = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    zep_wf_bench_detail::page_options po(core, &callbacks);
    wf_options &o = po.o;
    const std::u16string latin = u"Thequickbrownfoxjumpsoverthelazydog";
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    double words = 0;
    // Every size runs in the same memory state: freed pages stay with the
    // process, so a 1M-glyph iteration reuses the last one's storage as a
    // 100k one does (otherwise only the large sizes map theirs afresh and the
    // step measures page faults, not the word step)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    wf_spare *spare = handle ? zep_wf_spare_new(core) : nullptr;
    auto page = [&] {
        wf_context *ctx = nullptr;
        if (zep_bas_try(core, [&] {
                ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &o);
                zep_wf_use_spare(ctx, spare);
                double x = 0;
                for (int i = 0; i < n; ++i) {
                    const size_t k = static_cast<size_t>(i);
                    uint16_t ch = latin[k % latin.size()];
                    if (kind == 3) ch = u'x';
                    if (kind == 4) ch = i % 2 ? u'D' : u'M';
                    double y = 700;
                    if (kind == 0) {
                        x = 5.0 * (i % 80);
                        y = 700 - 12.0 * (i / 80);
                        if (i % 6 == 5) ch = u' ';
                    }
                    zep_bas_us_shorten(text, 0);
                    zep_bas_us_write(text, &ch, 1);
                    const wf_snip_in g = glyph(text, x, y, 5);
                    zep_wf_register_snip(ctx, &g);
                    if (kind == 1) {
                        // a word gap after every fifth glyph, no space glyph
                        x += i % 5 == 4 ? 8 : 5;
                    } else if (kind >= 3) {
                        x += 5;
                    } else if (kind == 2) {
                        // a space glyph without advance after every glyph
                        const uint16_t sp = u' ';
                        zep_bas_us_shorten(text, 0);
                        zep_bas_us_write(text, &sp, 1);
                        const wf_snip_in s = glyph(text, x + 5, y, 0);
                        zep_wf_register_snip(ctx, &s);
                        x += 5;
                    }
                }
                zep_wf_finalize_text_accumulation(ctx);
                wf_run_word_step(ctx);
            }))
            std::abort();
        words = static_cast<double>(ctx->words.count);
        zep_wf_stop_word_finder(ctx);
    };
    // on a handle the timed pages follow one the document showed before
    if (handle) page();
    const double faults0 = thread_faults();
    for (auto _ : state) page();
    zep_bas_us_delete(text);
    zep_wf_spare_delete(spare);
    state.counters["words"] = words;
    state.counters["faults"] = benchmark::Counter(thread_faults() - faults0, benchmark::Counter::kAvgIterations);
    state.counters["ns_per_glyph"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WordfinderWords(benchmark::State &state) { words_bench(state, false); }
void BM_WordfinderWordsHandle(benchmark::State &state) { words_bench(state, true); }

}  // namespace

BENCHMARK(BM_WordfinderWords)
    ->ArgsProduct({{0, 1, 2}, {1000, 10000, 100000, 1000000}})
    ->ArgNames({"prose0_gaps1_dummies2", "glyphs"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordfinderWords)
    ->ArgsProduct({{3, 4}, {1000, 10000, 100000}})
    ->ArgNames({"oneletter3_roman4", "glyphs"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordfinderWordsHandle)
    ->ArgsProduct({{0, 1, 2}, {1000, 10000, 100000, 1000000}})
    ->ArgNames({"prose0_gaps1_dummies2", "glyphs"})
    ->Unit(benchmark::kMillisecond);
