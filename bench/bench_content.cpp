// The content parser over 20 MB content streams (real pages made by groff,
// ghostscript and pdfTeX, see tools/content_corpus.py; a text-heavy and a
// path-heavy stream), against MuPDF's lexer loop over the same bytes and
// MuPDF's content interpreter running into a device that does nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/bench_util.h"
#include "pageparser/pgx_parse.h"
#include "tests/support/pgx_memsrc.h"

#ifdef ZEP_BENCH_MUPDF
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#endif

namespace {

constexpr size_t target_size = 20u << 20;

// Whole copies are added until the text reaches target_size, 20,971,520 bytes, and the reserve
// covers the last copy's overshoot, so appending never reallocates. An empty unit is returned as
// it is, because the loop would never end on it; corpus_case takes the empty result as the sign of
// a missing corpus.
std::string replicate(const std::string &unit) {
    std::string s;
    if (unit.empty()) return s;
    s.reserve(target_size + unit.size());
    while (s.size() < target_size) s += unit;
    // 20 MB, ending at a line end
    size_t cut = s.rfind('\n', target_size);
    if (cut != std::string::npos && cut > target_size / 2) s.resize(cut + 1);
    return s;
}

// 0 pages of the corpus, 1 text-heavy, 2 path-heavy; empty when the corpus
// has not been made
const std::string &stream_of(int kind) {
    // The first call builds all three texts, whichever kind it asks for, and they stay in memory
    // until the process ends. The benchmarks reach it through corpus_case ahead of their timed
    // loops, so this work isn't measured.
    static const std::string streams[3] = {
        [] {
            const char *dir = std::getenv("ZEP_BENCH_CONTENT_DIR");
            std::string path = std::string(dir ? dir : "/tmp/zep_corpus/content") + "/pages.bin";
            std::ifstream f(path, std::ios::binary);
            // A file that can't be opened gives an iterator already at its end, so unit comes out
            // empty and no error is raised here.
            std::string unit((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            return replicate(unit);
        }(),
        replicate("BT /F1 9.96 Tf 1 0 0 1 72.0 700.5 Tm [(Hello)-250(world,)-333(this)-250(is)-250(text)] TJ "
                  "0 -11.955 Td (Another line of running text with words) Tj T* 0.5 Tw (and more) ' ET\n"),
        replicate("0.5 w 1 J 10.5 20.25 m 30 40 l 50.125 60 70.5 80 90 100.75 c h S q 1 0 0 1 5 5 cm "
                  "0 0 10 10 re 0.2 0.4 0.6 rg f Q 12 14 m 16.5 18 l 20 22 24 26 v B\n"),
    };
    return streams[kind];
}

const char *kind_name(int kind) { return kind == 0 ? "pages" : kind == 1 ? "text" : "path"; }

// A pull input over memory, 4096 bytes per read as a decoding stream gives.
struct mem_pull {
    const std::string *s;
    size_t pos = 0;
    static long read(void *p, unsigned char *buf, size_t n) {
        mem_pull *m = static_cast<mem_pull *>(p);
        // pos never passes the end, so the subtraction can't wrap, and at the end k is 0. With
        // 10,000 bytes in all and a large buffer, the reads return 4096, 4096, 1808 and then 0.
        size_t k = std::min(std::min(n, size_t(4096)), m->s->size() - m->pos);
        std::memcpy(buf, m->s->data() + m->pos, k);
        m->pos += k;
        return static_cast<long>(k);
    }
    static long id(void *) { return 1; }
};

// The stream of the case's kind with its label, or null (the case skipped)
// without a corpus.
const std::string *corpus_case(benchmark::State &state) {
    int kind = static_cast<int>(state.range(0));
    const std::string &s = stream_of(kind);
    // Callers must return on null before their timed loop. Kinds 1 and 2 are built in and never
    // come here.
    if (s.empty()) {
        state.SkipWithError("no corpus: run tools/corpus-check.sh --make /tmp/zep_corpus");
        return nullptr;
    }
    state.SetLabel(kind_name(kind));
    return &s;
}

void BM_ContentParser(benchmark::State &state) {
    const std::string *sp = corpus_case(state);
    if (!sp) return;
    const std::string &s = *sp;
    bench_core bc;
    pgx_test::memsrc src(bc.core);
    pgx_source source = src.source();
    int64_t instr = 0;
    for (auto _ : state) {
        mem_pull m{&s};
        pgx_input in{&m, mem_pull::read, mem_pull::id, nullptr};
        pgx_prs *prs = zep_pgx_prs_new(&source, &in, false, false);
        // as the page does: an error costs its instruction only
        for (bool done = false; !done;) {
            // An error leaves done false, so the outer loop goes in again with the same parser,
            // which must have moved past the failing instruction for this to end. That instruction
            // isn't counted, since the increment follows a normal return.
            zep_bas_try_all(bc.core, [&] {
                while (zep_pgx_prs_get_instr(prs) != PGX_TOK_EOF) ++instr;
                done = true;
            });
        }
        zep_pgx_prs_delete(prs);
        src.imos.clear();
        src.registry.clear();
    }
    benchmark::DoNotOptimize(instr);
    set_bytes(state, s.size());
}
BENCHMARK(BM_ContentParser)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_MUPDF
void quiet(void *, const char *) {}

fz_context *quiet_context() {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    return ctx;
}

// The token buffer is set up once and reused, while the stream is opened anew for each iteration
// because lexing consumes it. An error ends that iteration's pass, where BM_ContentParser carries
// on after one.
void BM_MupdfLex(benchmark::State &state) {
    const std::string *sp = corpus_case(state);
    if (!sp) return;
    const std::string &s = *sp;
    fz_context *ctx = quiet_context();
    int64_t tokens = 0;
    pdf_lexbuf buf;
    pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
    for (auto _ : state) {
        fz_stream *stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(s.data()), s.size());
        fz_try(ctx) {
            while (pdf_lex(ctx, stm, &buf) != PDF_TOK_EOF) ++tokens;
        }
        fz_catch(ctx) {}
        fz_drop_stream(ctx, stm);
    }
    pdf_lexbuf_fin(ctx, &buf);
    fz_drop_context(ctx);
    benchmark::DoNotOptimize(tokens);
    set_bytes(state, s.size());
}
BENCHMARK(BM_MupdfLex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MupdfInterpreter(benchmark::State &state) {
    const std::string *sp = corpus_case(state);
    if (!sp) return;
    const std::string &s = *sp;
    fz_context *ctx = quiet_context();
    pdf_document *doc = pdf_create_document(ctx);
    fz_buffer *fb = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(s.data()), s.size());
    pdf_obj *res = pdf_new_dict(ctx, doc, 1);
    pdf_obj *stm = pdf_add_stream(ctx, doc, fb, nullptr, 0);
    // A device of the bare base size has null for its drawing callbacks, and MuPDF skips null
    // callbacks, so the time is the interpreter's own.
    fz_device *dev = fz_new_device_of_size(ctx, sizeof(fz_device));
    for (auto _ : state) {
        // Each iteration needs a new processor, since a closed one can't run again; the device is
        // shared. Closing can throw and so sits inside the try, while the drop after the catch
        // runs either way.
        pdf_processor *proc = pdf_new_run_processor(ctx, dev, fz_identity, "View", nullptr, nullptr, nullptr);
        fz_try(ctx) {
            pdf_process_contents(ctx, proc, doc, res, stm, nullptr);
            pdf_close_processor(ctx, proc);
        }
        fz_catch(ctx) {}
        pdf_drop_processor(ctx, proc);
    }
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    pdf_drop_obj(ctx, stm);
    pdf_drop_obj(ctx, res);
    fz_drop_buffer(ctx, fb);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    set_bytes(state, s.size());
}
BENCHMARK(BM_MupdfInterpreter)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
