// The transparency check over every page of the corpus (pages per second;
// ZEP_BENCH_XREF as in bench_xref.cpp), and function evaluation of parsed
// function objects against a direct evaluation of the same formula in this
// file, in the same run.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "core/bas_printf.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_func.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_transp.h"

// Times two separate things: the transparency check on the pages of a set of documents, and the
// evaluation of PDF functions. Both go through the struct opened, which puts a document's bytes
// into a memory file, opens it and collects its page objects. For the functions, sampled_doc()
// generates a small PDF whose objects 3 and 4 are a sampled and an exponential function;
// run_parsed() parses one of them by path and evaluates it. The direct cases compute the same
// formulas on the same inputs.
const std::vector<std::string> &zep_bench_xref_files();

namespace {

// Holds one open document on a core it doesn't own, so the core must outlive it. It does own imx,
// ctx and the memory file.
struct opened {
    bas_core *core;
    std::string name;
    imx_object *imx = nullptr;
    imx_opath *ctx = nullptr;
    std::vector<int> pages;  // object numbers of the page dictionaries
    // k makes the memory file name unique, as many documents share one core.
    opened(bas_core *c, const std::string &bytes, int k) : core(c), name("doc" + std::to_string(k) + ".pdf") {
        const bool failed = zep_bas_try_all(core, [&] {
            zep_bas__create_memfile(core, name.c_str(), bytes.data(), bytes.size(), "");
            const bas_memfile *m = zep_bas_find_memfile(core, name.c_str());
            bas_file *file =
                zep_bas_fopen(core, name.c_str(), "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            if (!file) zep_bas_rethrow(core);
            imx = zep_imx_new(core);
            zep_imx_src_make(imx, file, "", 2);
            ctx = zep_imx_opath_new(core);
            if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
            const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects"));
            // Starts at 1 because object 0 is the head of the free list in a PDF and never a real
            // object.
            for (int i = 1; i < n; ++i) {
                // The type is asked first, so that the string is fetched only where /Type really
                // is a name.
                if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]/Type", i)) != OPATH_NAME) continue;
                const char *t = zep_imx_opath_getstr(ctx, "objects[%d]/Type", i);
                if (t && std::strcmp(t, "Page") == 0) pages.push_back(i);
            }
        });
        // A document that fails part way stays in the list but adds no pages, not even those found
        // before the failure.
        if (failed) pages.clear();
    }
    ~opened() {
        // Taken down in reverse order of creation: the path context works on imx, and imx reads
        // from the memory file.
        zep_imx_opath_delete(ctx);
        zep_imx_delete(imx);
        zep_bas__delete_memfile(core, name.c_str());
    }
    // A copy would delete the same imx, ctx and memory file a second time.
    opened(const opened &) = delete;
    opened &operator=(const opened &) = delete;
};

void BM_TransparencyCorpusPages(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    std::vector<std::unique_ptr<opened>> docs;
    int k = 0;
    for (const auto &f : zep_bench_xref_files()) docs.push_back(std::make_unique<opened>(core, f, k++));
    size_t pages = 0, transparent = 0;
    for (const auto &d : docs) pages += d->pages.size();
    char path[32];
    for (auto _ : state) {
        for (const auto &d : docs)
            for (int p : d->pages) {
                const int len = zep_bas_snprintf(core, path, sizeof path, "objects[%d]", p);
                // Each page gets its own try, so an error ends only that page's check. The error
                // state is then reset before the next page, and the failed page still counts in
                // the page rate.
                if (zep_bas_try_all(core, [&] {
                        transparent += static_cast<size_t>(zep_imx_check_resources_for_transparency(
                            d->imx, d->ctx, 1, path, static_cast<size_t>(len), 'A'));
                    }))
                    zep_bas_init_errnum(core);
            }
    }
    benchmark::DoNotOptimize(transparent);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pages));
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_TransparencyCorpusPages)->Unit(benchmark::kMillisecond);

// A sampled function of one input and three outputs, 256 samples of 8 bits.
std::string sampled_doc(std::vector<unsigned char> &samples) {
    samples.resize(256 * 3);
    // Sample b of output j is at index 3b + j. The values step by 37 modulo 256: index 7 holds 259
    // - 256 = 3.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned char>((i * 37) & 255);
    std::string data(samples.begin(), samples.end());
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string &body) {
        // The offset is taken before the object is written, and the new size of offs is its
        // number. The order of the calls below thus fixes the numbers that the paths "objects[3]"
        // and "objects[4]" use.
        offs.push_back(pdf.size());
        pdf += std::to_string(offs.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [] /Count 0 >>");
    obj("<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [256] /BitsPerSample 8 /Length " +
        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0.2 1] /C1 [1 0.5 0] /N 3 >>");
    const size_t xref = pdf.size();
    // The space before the newline brings each entry to the 20 bytes the format requires.
    pdf += "xref\n0 " + std::to_string(offs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        const std::string n = std::to_string(o);
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

enum { INPUTS = 1024 };

void run_parsed(benchmark::State &state, const char *path) {
    bench_core bc;
    bas_core *core = bc.core;
    std::vector<unsigned char> samples;
    const std::string bytes = sampled_doc(samples);
    opened d(core, bytes, 0);
    bas_function *f = zep_imx_func_parse_function(d.ctx, path);
    if (!f) {
        state.SkipWithError("function not parsed");
        return;
    }
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < INPUTS; ++i) {
            // Inputs run from 0 to 1023/1024 and stay inside the /Domain [0 1].
            f->in[0] = i / static_cast<double>(INPUTS);
            zep_bas_func_calculate(core, f);
            // Reads three outputs, so a function given to run_parsed() must have at least that
            // many.
            sum += f->out[0] + f->out[1] + f->out[2];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * INPUTS);
    // Freed while the document and the core are still there, as both are locals that go away on
    // return.
    zep_bas_func_delete(core, f);
}

void BM_FuncSampledParsed(benchmark::State &state) { run_parsed(state, "objects[3]"); }
BENCHMARK(BM_FuncSampledParsed);

// The peer: the same interpolation written out for this one function.
void BM_FuncSampledDirect(benchmark::State &state) {
    std::vector<unsigned char> s;
    // Called only for the samples it fills in; the PDF text is dropped.
    sampled_doc(s);
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < INPUTS; ++i) {
            const double e = (i / static_cast<double>(INPUTS)) * 255.0;
            // Keeps b + 1 within the 256 samples, even for an input of 1, where e is 255.
            const int b = std::min(static_cast<int>(e), 254);
            const double t = e - b;
            for (int j = 0; j < 3; ++j) {
                const double v0 = s[static_cast<size_t>(b * 3 + j)], v1 = s[static_cast<size_t>((b + 1) * 3 + j)];
                // Interpolates and scales 0..255 to the /Range 0..1. For i = 512, e is 127.5, so b
                // = 127 and t = 0.5; output 0 lies between samples 17 and 128, giving 72.5 / 255,
                // about 0.284.
                sum += (v0 + t * (v1 - v0)) / 255.0;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * INPUTS);
}
BENCHMARK(BM_FuncSampledDirect);

void BM_FuncExponentialParsed(benchmark::State &state) { run_parsed(state, "objects[4]"); }
BENCHMARK(BM_FuncExponentialParsed);

void BM_FuncExponentialDirect(benchmark::State &state) {
    // Must match /C0 and /C1 of object 4, as the exponent below must match its /N.
    const double c0[3] = {0, 0.2, 1}, c1[3] = {1, 0.5, 0};
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < INPUTS; ++i) {
            const double p = std::pow(i / static_cast<double>(INPUTS), 3.0);
            // For i = 512, p is 0.125 and the three outputs are 0.125, 0.2375 and 0.875.
            for (int j = 0; j < 3; ++j) sum += c0[j] + p * (c1[j] - c0[j]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * INPUTS);
}
BENCHMARK(BM_FuncExponentialDirect);

}  // namespace
