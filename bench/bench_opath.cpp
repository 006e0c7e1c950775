// Object-path queries over every object of a document, against qpdf's
// library (getObjectByID, getKey; bench_opath_qpdf.cpp) over the same files
// in the same run: the type of each object's /Type, then the text of every
// value of every dictionary. Both sides open the file inside the loop (qpdf
// keeps what it parsed). The files are those of bench_xref.cpp
// (ZEP_BENCH_XREF, else a generated document of 20000 small objects).
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_nav.h"

const std::vector<std::string> &zep_bench_xref_files();

namespace {

using zep_bas_detail::bench_core;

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
            imx_object *imx = nullptr;
            imx_opath *ctx = nullptr;
            bas_vtr *refs = nullptr;
            const bool failed = zep_bas_try(core, [&] {
                zep_bas__create_memfile(core, "doc.pdf", f.data(), f.size(), "");
                const bas_memfile *m = zep_bas_find_memfile(core, "doc.pdf");
                bas_file *file = zep_bas_fopen(core, "doc.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
                if (!file) zep_bas_rethrow(core);
                imx = zep_imx_new(core);
                zep_imx_src_make(imx, file, "", 2);
                ctx = zep_imx_opath_new(core);
                if (zep_imx_opath_openimx(ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
                refs = zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr);
                answers += query_all(ctx, refs);
            });
            if (refs) zep_bas_vtr_delete(refs);
            zep_imx_opath_delete(ctx);
            zep_imx_delete(imx);
            zep_bas__delete_memfile(core, "doc.pdf");
            if (failed) {
                state.SkipWithError(zep_bas_get_errmsg(core));
                return;
            }
        }
    }
    benchmark::DoNotOptimize(answers);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_OpathZepAllObjects)->Unit(benchmark::kMillisecond);

}  // namespace
