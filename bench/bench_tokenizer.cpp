// The COS tokenizer's token reader and skip reader over page content
// streams in a memfile, against qpdf's QPDFTokenizer over the same bytes in
// memory. The content comes from tools/bench-content.sh (ZEP_BENCH_CONTENT);
// without it a generated content stream stands in.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"

#ifdef ZEP_BENCH_QPDF
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#endif

namespace {

const std::string &content() {
    static const std::string data = [] {
        std::string s;
        if (const char *name = std::getenv("ZEP_BENCH_CONTENT")) {
            if (FILE *f = std::fopen(name, "rb")) {
                char buf[65536];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
                std::fclose(f);
            }
        }
        // Reached when the variable is unset, the file cannot be opened or it is empty, so the
        // loops have something to read in each case.
        if (s.empty()) {
            // Mixes names, numbers, arrays, strings and operators. The doubled backslash leaves
            // \051 in the stream, an octal escape for ')' inside a string.
            for (int i = 0; i < 20000; ++i)
                s += "BT /F1 12 Tf 72 " + std::to_string(700 - i % 600) +
                     " Td [(Hello) -250 (World\\051)] TJ ET q 1 0 0 1 0 0 cm /Im1 Do Q 0.5 0.25 0 rg\n";
        }
        return s;
    }();
    return data;
}

// The choice of reader is a template argument, so the loop carries no run-time test for it.
template <bool Skip>
void zep_tokens(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    const std::string &data = content();
    // Declared outside the lambda, because the timed loop and the final delete use it after the
    // setup has returned.
    imx_object *imx = nullptr;
    if (zep_bas_try_all(core, [&] {
            zep_bas__create_memfile(core, "content", data.data(), data.size(), "");
            const bas_memfile *m = zep_bas_find_memfile(core, "content");
            // The file is opened over the memfile's own bytes, so no disk access enters the
            // timing.
            bas_file *f = zep_bas_fopen(core, "content", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            imx = zep_imx_new(core);
            zep_imx_src_attach_file(imx, f);
            imx->source->lenient = 1;  // no error stops a pass
        })) {
        state.SkipWithError(zep_bas_get_errmsg(core));
        return;
    }
    // Runs on over all passes and serves to keep the reads from being optimized away.
    size_t tokens = 0;
    for (auto _ : state) {
        // Rewinding lets one imx object serve all passes; creating it stays outside the timing.
        zep_imx_src_seek_raw(imx, 0);
        for (;;) {
            int k = Skip ? zep_imx_src_ntok2(imx) : zep_imx_src_ntok(imx);
            if (k == IMX_TK_EOF) break;
            ++tokens;
        }
    }
    benchmark::DoNotOptimize(tokens);
    set_bytes(state, data.size());
    zep_imx_delete(imx);
}

void BM_TokenizerZepTokenReader(benchmark::State &state) { zep_tokens<false>(state); }
void BM_TokenizerZepSkipReader(benchmark::State &state) { zep_tokens<true>(state); }
BENCHMARK(BM_TokenizerZepTokenReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizerZepSkipReader)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_QPDF
void BM_TokenizerQpdf(benchmark::State &state) {
    const std::string &data = content();
    auto input = std::make_shared<BufferInputSource>("content", data);
    size_t tokens = 0;
    for (auto _ : state) {
        input->seek(0, SEEK_SET);
        QPDFTokenizer tok;
        // Without this the end of input comes back as an error token, and the loop below waits for
        // tt_eof.
        tok.allowEOF();
        for (;;) {
            // The last argument allows bad tokens, so malformed content is returned instead of
            // thrown, in step with the lenient setting on the other side.
            QPDFTokenizer::Token t = tok.readToken(input, "content", true);
            if (t.getType() == QPDFTokenizer::tt_eof) break;
            ++tokens;
        }
    }
    benchmark::DoNotOptimize(tokens);
    set_bytes(state, data.size());
}
BENCHMARK(BM_TokenizerQpdf)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
