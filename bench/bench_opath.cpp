// Object-path queries over every object of a document, against qpdf's
// library (getObjectByID, getKey; bench_opath_qpdf.cpp) over the same files
// in the same run: the type of each object's /Type, then the text of every
// value of every dictionary. Both sides open the file inside the loop (qpdf
// keeps what it parsed). The files are those of bench_xref.cpp
// (ZEP_BENCH_XREF, else a generated document of 20000 small objects).
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_nav.h"

const std::vector<std::string> &zep_bench_xref_files();

namespace {

using zep_bas_detail::bench_core;
using zep_bas_detail::bench_with_opath;

size_t query_all(imx_opath *ctx, bas_vtr *refs) {
    size_t answers = 0;
    const int n = static_cast<int>(zep_imx_opath_getnum(ctx, "length:objects"));
    for (int i = 1; i < n; ++i) {
        answers += static_cast<size_t>(zep_imx_opath_getnum(ctx, "type:objects[%d]/Type", i));
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:objects[%d]", i)) != OPATH_DICT) continue;
        zep_bas_vtr_resize(refs, 0);
        zep_imx_opath_vgetref_dict(ctx, refs, 0, "objects[%d]", i);
        for (int k = 0; k < zep_bas_vtr_size(refs); ++k) {
            opath_dictref &e = zep_bas_vtr_at(refs, opath_dictref, k);
            zep_bas_free(ctx->core, e.key);
            e.key = nullptr;
            if (e.type >= OPATH_BOOLEAN && e.type <= OPATH_STRING) {
                const char *t = zep_imx_opath_get_locked_str(ctx, &e.location, "");
                answers += t ? 1 : 0;
            }
        }
    }
    return answers;
}

void BM_OpathZepAllObjects(benchmark::State &state) {
    bench_core bc;
    bas_core *core = bc.core;
    const auto &files = zep_bench_xref_files();
    size_t answers = 0;
    for (auto _ : state) {
        for (const auto &f : files) {
            std::string error;
            const bool opened = bench_with_opath(
                core, f,
                [&](imx_opath *ctx) {
                    struct list {
                        bas_vtr *v;
                        ~list() { zep_bas_vtr_delete(v); }
                    } refs{zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr)};
                    answers += query_all(ctx, refs.v);
                },
                &error);
            if (!opened) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    benchmark::DoNotOptimize(answers);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_OpathZepAllObjects)->Unit(benchmark::kMillisecond);

}  // namespace
