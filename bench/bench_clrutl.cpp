// The colour-space utilities over a generated document of Separation and
// DeviceN colour spaces (alternate and tint-transform type of each), against
// qpdf's library reading the same facts (bench_clrutl_qpdf.cpp) in the same
// run; the flat .NET object-path entry against the plain API call it wraps.
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "engine/zep_clrutl.h"
#include "core/bas_printf.h"
#include "engine/zep_object.h"
#include "zep.h"

// Times two things on one generated PDF: reading the alternate space and tint function type of
// 4000 colour spaces, and fetching a single number through two API entries. zep_bench_clrutl_doc
// builds the document at its first call and keeps it for the whole run; it is visible outside this
// file so that the qpdf benchmark reads the same bytes. Objects 1 to 3 are the catalog, the page
// tree and a profile stream, and the colour spaces start at 4. The loops and the object paths rely
// on that order.
const std::string &zep_bench_clrutl_doc();

namespace {

using zep_bas_detail::bench_core;
using zep_bas_detail::bench_with_opath;

enum { SPACES = 4000 };

std::string make_doc() {
    static const char *const alternates[] = {"/DeviceCMYK", "[/ICCBased 3 0 R]", "/DeviceRGB",
                                             "[/Lab << /WhitePoint [0.95 1 1.09] >>]", "[/CalGray << /WhitePoint [1 1 1] >>]"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // Numbers objects by order of call: the offset is stored first, so offsets.size() is already
    // the new object's number, 1 for the catalog.
    auto obj = [&](const std::string &body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [] /Count 0 >>");
    obj("<< /N 3 /Length 3 >>\nstream\nicc\nendstream");
    for (int i = 0; i < SPACES; ++i) {
        const std::string fn = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
        // As 2 and 5 share no factor, each alternate occurs with both kinds of space, 400 times
        // per pairing: i = 0 is a DeviceN over CMYK, i = 1 a Separation over the profile, i = 5 a
        // Separation over CMYK.
        obj(i % 2 ? "[/Separation /Spot" + std::to_string(i) + " " + alternates[i % 5] + " " + fn + "]"
                  : "[/DeviceN [/A /B] " + std::string(alternates[i % 5]) + " " + fn + "]");
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t o : offsets) {
        std::string n = std::to_string(o);
        // An xref entry must be exactly 20 bytes, line end included. The catalog follows the
        // 9-byte header, so its offset is written as 0000000009.
        out += std::string(10 - n.size(), '0') + n + " 00000 n\r\n";
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void BM_ClrutlZepAlternates(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    zep_bas_register_errtab(core, BAS_ERRTAB_PRODUCT, &zep_errors);
    size_t answers = 0;
    std::string error;
    const bool opened = bench_with_opath(
        core, zep_bench_clrutl_doc(),
        [&](imx_opath *ctx) {
            char path[ZEP_CLRUTL_CSNAME_SIZE];
            for (auto _ : state)
                for (int i = 4; i < 4 + SPACES; ++i) {
                    zep_bas_snprintf(core, path, sizeof path, "objects[%d]", i);
                    int csid = 0, ncomp = 0;
                    answers += static_cast<size_t>(zep_clrutl_get_alt_cspc(core, ctx, path, &csid, &ncomp, "bench"));
                    answers += static_cast<size_t>(ncomp + csid);
                    answers += static_cast<size_t>(zep_clrutl_get_transform_ftype(core, ctx, path, "bench"));
                }
        },
        &error);
    if (!opened) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(answers);
    // One item is one colour space, although it takes two calls, so the rate compares directly
    // with the qpdf one.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SPACES);
}
BENCHMARK(BM_ClrutlZepAlternates)->Unit(benchmark::kMillisecond);

// One object-path number per call: the flat entry (its frame and format
// check) against ZEP_opath_get_number in the client's own try frame.
struct flat_doc {
    ZEP *p;
    flat_doc() {
        int exc = 0;
        p = ZEP_new_csharp(&exc);
        const std::string &d = zep_bench_clrutl_doc();
        ZEP_create_memfile_csharp(&exc, p, "d.pdf", 0, d.data(), d.size(), "");
        // The benchmarks address the document by the literal handle 0, so any other result stops
        // the program before something else is timed.
        if (ZEP_open_document_csharp(&exc, p, "d.pdf", 0, "") != 0 || exc) std::abort();
    }
    ~flat_doc() { ZEP_delete(p); }
};

void BM_FlatOpathNumber(benchmark::State &state) {
    flat_doc d;
    int exc = 0;
    double sum = 0;
    // Object 3 is the profile stream, whose /N is 3.
    for (auto _ : state) sum += ZEP_opath_get_number_csharp(&exc, d.p, 0, "objects[%d]/N", 3);
    if (exc) state.SkipWithError("flag set");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FlatOpathNumber);

void BM_PlainOpathNumber(benchmark::State &state) {
    flat_doc d;
    ZEP *p = d.p;
    // volatile keeps both values in memory, so what the try and catch blocks store can still be
    // read after the loop, however the block was left.
    volatile double sum = 0;
    volatile int failed = 0;
    for (auto _ : state) {
        // The frame is opened inside the loop because its cost is part of what each plain call
        // pays.
        ZEP_TRY(p) { sum = sum + ZEP_opath_get_number(p, 0, "objects[%d]/N", 3); }
        ZEP_CATCH(p) { failed = 1; }
    }
    if (failed) state.SkipWithError("raised");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PlainOpathNumber);

}  // namespace

const std::string &zep_bench_clrutl_doc() {
    static const std::string doc = make_doc();
    return doc;
}
