// Word-finder intake per glyph on Latin, CJK and Arabic glyph streams,
// against a loop that makes the same ICU property calls for each glyph and
// copies its record and text into a std::vector.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/bench_wf.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_page.h"
#include "engine/zep_unicode.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_face.h"

namespace {

constexpr int GLYPHS = 20000;

using namespace zep_wf_bench_detail;

// At namespace scope because the options and every context are given its address. The tick, bidi
// and list callbacks stay null.
const wf_doc_callbacks callbacks = callbacks_with(joiners_removed, diacritical, accented);

// Glyph texts of a page of a script: single characters with a space after
// every few.
std::vector<std::u16string> stream(int script) {
    const std::u16string latin = u"The quick brown fox, jumps over 12 lazy dogs. Caf\u00E9 na\u00EFve \u2013 \u201Cquoted\u201D";
    const std::u16string cjk = u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3002\u4E2D\u6587\u3001\u6F22\u5B57\u304B\u306A\uFF0C\u30AB\u30BF\u30AB\u30CA";
    const std::u16string arabic = u"\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645 \u0661\u0662 \u0645\u0631\u062D\u0628\u0627";
    const std::u16string &src = script == 0 ? latin : script == 1 ? cjk : arabic;
    std::vector<std::u16string> out;
    // The source repeats until GLYPHS texts exist. Its characters all lie in the BMP, so one
    // UTF-16 unit is a whole character.
    for (int i = 0; i < GLYPHS; ++i) out.emplace_back(1, src[static_cast<size_t>(i) % src.size()]);
    // Arabic pages carry ligatures of two units now and then
    if (script == 2)
        for (int i = 0; i < GLYPHS; i += 17) out[static_cast<size_t>(i)] = u"\u0644\u0627";
    return out;
}

// Puts every glyph on the baseline y = 700. This overload hides the imported one, so the call
// inside has to be qualified.
wf_snip_in glyph(bas_us *text, double x) { return zep_wf_bench_detail::glyph(text, x, 700); }

// Declare it after the bench_core it uses: locals are destroyed in reverse order, so the options
// are released while the core still exists.
struct bench_options : page_options {
    explicit bench_options(bas_core *c) : page_options(c, &callbacks) {}
};

void BM_WordfinderIntake(benchmark::State &state) {
    zep_bas_detail::bench_core bc;
    bas_core *core = bc.core;
    bench_options opts(core);
    const std::vector<std::u16string> texts = stream(static_cast<int>(state.range(0)));
    // One string serves all glyphs. Each pass empties and refills it, so the text a record points
    // to holds only until the next pass.
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    for (auto _ : state) {
        wf_context *ctx = nullptr;
        if (zep_bas_try_all(core, [&] {
                ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &opts.o);
                double x = 0;
                for (const std::u16string &t : texts) {
                    zep_bas_us_shorten(text, 0);
                    zep_bas_us_write(text, reinterpret_cast<const uint16_t *>(t.data()), t.size());
                    const wf_snip_in s = glyph(text, x);
                    zep_wf_register_snip(ctx, &s);
                    // Equal to the default glyph width, so each glyph starts where the one before
                    // ends and no gap arises.
                    x += 5;
                }
                zep_wf_finalize_text_accumulation(ctx);
            }))
            std::abort();
        // Read before the word finder is stopped, since the count lives in the context.
        benchmark::DoNotOptimize(ctx->nlines);
        zep_wf_stop_word_finder(ctx);
    }
    zep_bas_us_delete(text);
    // The inverted rate gives seconds per glyph: an iteration of 2 ms over 20,000 glyphs yields
    // 1e-7, shown as 100n.
    state.counters["ns_per_glyph"] =
        benchmark::Counter(static_cast<double>(GLYPHS), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// The peer: the ICU calls the classification makes, and a copy of each
// record with its text into a growing vector.
struct peer_copy {
    // The text is held by value because the record's own text pointer is null here.
    wf_snip snip;
    std::u16string text;
};

void BM_WordfinderIntake_IcuVector(benchmark::State &state) {
    const std::vector<std::u16string> texts = stream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Nothing is reserved, so the cost of growing the vector is measured too.
        std::vector<peer_copy> out;
        std::vector<peer_copy *> line;
        double x = 0;
        for (const std::u16string &t : texts) {
            UErrorCode err = U_ZERO_ERROR;
            // Only the first unit is classified, so a two-unit ligature counts by its first
            // letter, though its whole text is copied below.
            const UChar32 ch = t[0];
            // The results are summed merely to give each call a use; the total goes into the
            // record and has no meaning of its own.
            uint32_t c = static_cast<uint32_t>(uscript_getScript(ch, &err));
            c += static_cast<uint32_t>(u_charDirection(ch)) + u_iscntrl(ch) + static_cast<uint32_t>(ublock_getCode(ch));
            c += u_isdigit(ch) + u_ispunct(ch) + u_hasBinaryProperty(ch, UCHAR_TERMINAL_PUNCTUATION);
            c += u_hasBinaryProperty(ch, UCHAR_UPPERCASE) + u_hasBinaryProperty(ch, UCHAR_LOWERCASE);
            c += u_hasBinaryProperty(ch, UCHAR_IDEOGRAPHIC) + u_hasBinaryProperty(ch, UCHAR_UNIFIED_IDEOGRAPH);
            c += u_hasBinaryProperty(ch, UCHAR_DIACRITIC) + u_hasBinaryProperty(ch, UCHAR_QUOTATION_MARK);
            c += static_cast<uint32_t>(u_charType(ch));
            wf_snip_in s = glyph(nullptr, x);
            s.classword = c;
            out.push_back(peer_copy{s, t});
            x += 5;
        }
        // Pointers are taken only once out has stopped growing, because a reallocation in the loop
        // above would leave them dangling.
        for (peer_copy &p : out) line.push_back(&p);
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["ns_per_glyph"] =
        benchmark::Counter(static_cast<double>(GLYPHS), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// Line accumulation as the page grows: prose (lines of 80 glyphs), one long
// line, one long Hebrew line drawn right to left, and Latin glyphs drawn in
// reverse order (each continues the stored line at its front). Per glyph
// time should stay flat from 1k to 1M glyphs.
void BM_WordfinderLines(benchmark::State &state) {
    zep_bas_detail::bench_core bc;
    bas_core *core = bc.core;
    bench_options opts(core);
    const int kind = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::u16string latin = u"Thequickbrownfoxjumpsoverthelazydog";
    const std::u16string hebrew = u"\u05E9\u05DC\u05D5\u05DD\u05E2\u05D5\u05DC\u05DD\u05D8\u05D5\u05D1";
    bas_us *text = zep_bas_us_new(core, nullptr, 0);
    size_t lines = 0;
    for (auto _ : state) {
        wf_context *ctx = nullptr;
        if (zep_bas_try(core, [&] {
                ctx = zep_wf_start_word_finder(core, &callbacks, 0, 1, 612, 792, &opts.o);
                for (int i = 0; i < n; ++i) {
                    const size_t k = static_cast<size_t>(i);
                    // The starting values are the layout of kind 1: one line running right at y =
                    // 700. The other kinds change them below.
                    double x = 5.0 * i, y = 700;
                    uint16_t ch = latin[k % latin.size()];
                    if (kind == 0) {
                        // Rows of 80 glyphs, 12 apart: i = 85 lands at x = 25, y = 688. From i =
                        // 4720 on the rows lie below y = 0.
                        x = 5.0 * (i % 80);
                        y = 700 - 12.0 * (i / 80);
                        if (i % 6 == 5) ch = u' ';
                    } else if (kind == 2) {
                        // x falls from 5n to 5 while the letters come in reading order, as
                        // right-to-left text is drawn.
                        x = 5.0 * (n - i);
                        ch = hebrew[k % hebrew.size()];
                    } else if (kind == 3) {
                        // The same falling positions with Latin letters, so each new glyph lies to
                        // the left of all earlier ones.
                        x = 5.0 * (n - i);
                    }
                    zep_bas_us_shorten(text, 0);
                    zep_bas_us_write(text, &ch, 1);
                    wf_snip_in s = glyph(text, x);
                    // The helper placed the glyph at 700. Origin, end and advance end must move
                    // together, or the baseline would slant.
                    s.matrix.f = s.end.y = s.advend.y = y;
                    zep_wf_register_snip(ctx, &s);
                }
                zep_wf_finalize_text_accumulation(ctx);
            }))
            std::abort();
        // Taken from the context before it is stopped; the counter shows the last iteration's
        // value. For comparison, 1,000 prose glyphs are drawn on 13 rows.
        lines = ctx->nlines;
        zep_wf_stop_word_finder(ctx);
    }
    zep_bas_us_delete(text);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["ns_per_glyph"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// The first list becomes range(0), the layout, and the second range(1), the glyph count, giving 16
// runs.
BENCHMARK(BM_WordfinderLines)
    ->ArgsProduct({{0, 1, 2, 3}, {1000, 10000, 100000, 1000000}})
    ->ArgNames({"prose0_line1_hebrew2_reverse3", "glyphs"})
    ->Unit(benchmark::kMillisecond);
// Both intake benchmarks take the same script numbers, so their rows can be compared pair by pair.
BENCHMARK(BM_WordfinderIntake)->Arg(0)->Arg(1)->Arg(2)->ArgName("latin0_cjk1_arabic2");
BENCHMARK(BM_WordfinderIntake_IcuVector)->Arg(0)->Arg(1)->Arg(2)->ArgName("latin0_cjk1_arabic2");
