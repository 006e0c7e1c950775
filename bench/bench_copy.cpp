// The object copier: every corpus file that both sides read cleanly, opened
// from memory and copied whole (mode 2 from the catalog and /Info, streams
// copied raw) into a memory output; the peer is qpdf's QPDFWriter with
// streams preserved (bench_copy_qpdf.cpp). The corpus folder is
// $ZEP_CORPUS, else ../shared/corpus or ../../shared/corpus from the sources.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bas_core.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_copy.h"
#include "pdfimport/imx_nav.h"

#ifdef ZEP_BENCH_QPDF
// Declared by hand rather than through a header, so the signature must stay in step with the
// definition in bench_copy_qpdf.cpp. A result of 0 marks a file that qpdf did not read cleanly,
// and files() drops such files.
size_t zep_bench_qpdf_copy(const std::string &name, const std::string &bytes);
#endif

namespace {

// One input file held wholly in memory, so that disk reads stay out of the timed loops.
struct corpus_file {
    std::string name;
    std::string bytes;
};

// Copies one file; the size of the copy, 0 on any error.
size_t zep_copy(bas_core *core, const corpus_file &f) {
    // These live outside the lambda so that the cleanup below can reach whatever was created
    // before an error cut the copy short.
    size_t size = 0;
    imx_object *imx = nullptr;
    bas_output *out = nullptr;
    bas_outctl ctl;
    zep_bas_init_outctl(&ctl);
    bool failed = zep_bas_try_all(core, [&] {
        zep_bas__create_memfile(core, "bench.pdf", f.bytes.data(), f.bytes.size(), "");
        const bas_memfile *m = zep_bas_find_memfile(core, "bench.pdf");
        bas_file *file = zep_bas_fopen(core, "bench.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        // A null file is turned into an error here, so it leaves the lambda and is reported by
        // zep_bas_try_all like any other failure.
        if (!file) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, file, "", 2);
        out = zep_bas_boot_output(core);
        // The digest is started and finished with no data fed in between, and before
        // zep_bas_init_output.
        zep_bas_init_digest(out);
        zep_bas_finish_digest(out);
        zep_bas_init_output(nullptr, out, 170, &ctl, nullptr);
        zep_imx_copy_document(out, imx);
        // The size has to be taken while the output still exists; only this number outlives the
        // cleanup.
        zep_bas_get_stream_contents(out, &size, 0);
    });
    // Cleanup runs on success and on failure alike. An error before zep_bas_boot_output leaves out
    // null, hence the test.
    if (out) {
        zep_bas_shutdown_output(out);
        zep_bas_free(core, out);
    }
    zep_bas_shutdown_outctl(&ctl);
    zep_imx_delete(imx);
    // The memory file goes after the import object, whose source file was opened on its data.
    // Removing it also frees the name "bench.pdf", which every call uses again on the same core.
    zep_bas__delete_memfile(core, "bench.pdf");
    // The core is shared by all files, so the error of a failed one is cleared before the next
    // copy.
    zep_bas_init_errnum(core);
    return failed ? 0 : size;
}

struct bench_core {
    bas_core *core;
    bench_core() : core(zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2")) {
        zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); });
    }
    ~bench_core() { zep_bas_delete_core(core); }
};

// One core, built on first use, serves both the filtering in files() and the timed copies, so
// creating it is not part of a measurement.
bench_core &the_core() {
    static bench_core c;
    return c;
}

// ZEP_CORPUS wins and is taken as given. Otherwise the first of the two folders that exists is
// used, and an empty result leads files() to return an empty list.
std::string corpus_dir() {
    if (const char *e = std::getenv("ZEP_CORPUS")) return e;
    for (const char *rel : {"/../shared/corpus", "/../../shared/corpus"}) {
        std::string d = std::string(ZEP_BENCH_SOURCE_DIR) + rel;
        if (std::filesystem::is_directory(d)) return d;
    }
    return "";
}

// Loads the corpus once and trial-copies each file, keeping it only if the result is not 0. With
// qpdf built in, a file must pass both engines, so both benchmarks run over the same bytes and
// their rates can be compared.
const std::vector<corpus_file> &files() {
    static const std::vector<corpus_file> all = [] {
        std::vector<corpus_file> v;
        const std::string dir = corpus_dir();
        if (dir.empty()) return v;
        std::vector<std::filesystem::path> paths;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().extension() == ".pdf") paths.push_back(e.path());
        // Directory iteration has no specified order; sorting gives the same sequence on every
        // run.
        std::sort(paths.begin(), paths.end());
        for (const auto &p : paths) {
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            corpus_file f{p.filename().string(), ss.str()};
            if (zep_copy(the_core().core, f) == 0) continue;
#ifdef ZEP_BENCH_QPDF
            if (zep_bench_qpdf_copy(f.name, f.bytes) == 0) continue;
#endif
            v.push_back(std::move(f));
        }
        return v;
    }();
    return all;
}

int64_t total_bytes() {
    int64_t n = 0;
    for (const auto &f : files()) n += static_cast<int64_t>(f.bytes.size());
    return n;
}

void BM_copy_corpus_zep(benchmark::State &state) {
    // The first call to files() reads and trial-copies the whole corpus, so it has to come before
    // the timed loop.
    if (files().empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    for (auto _ : state)
        for (const auto &f : files()) benchmark::DoNotOptimize(zep_copy(the_core().core, f));
    // Throughput counts input bytes, not the size of the copies: 3 iterations over a 10 MB corpus
    // report 30 MB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_bytes());
    state.counters["files"] = static_cast<double>(files().size());
}
BENCHMARK(BM_copy_corpus_zep)->Unit(benchmark::kMillisecond);

#ifdef ZEP_BENCH_QPDF
void BM_copy_corpus_qpdf(benchmark::State &state) {
    if (files().empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    for (auto _ : state)
        for (const auto &f : files()) benchmark::DoNotOptimize(zep_bench_qpdf_copy(f.name, f.bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total_bytes());
    state.counters["files"] = static_cast<double>(files().size());
}
BENCHMARK(BM_copy_corpus_qpdf)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
