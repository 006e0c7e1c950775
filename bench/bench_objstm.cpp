// Opening documents whose objects live in object streams behind a
// cross-reference stream (repair mode "auto") and reading the value of every
// object, against qpdf's library (processMemoryFile, then every object
// resolved; bench_objstm_qpdf.cpp) over the same files in the same run.
// ZEP_BENCH_OBJSTM names a directory of such files (for example the texlive
// documentation); files the reader does not open are left out on both
// sides. Without it a generated document of 20000 small objects in
// compressed object streams of 100 stands in.
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "tests/support/pdf_xs_fixture.h"

using zep_bas_detail::bench_link_annot;
using zep_bas_detail::bench_open_files;
using zep_bas_detail::bench_openable_files;
using zep_bas_detail::bench_read_all_values;

const std::vector<std::string> &zep_bench_objstm_files() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> all = bench_openable_files(
            "ZEP_BENCH_OBJSTM", 1, [](std::string b) { return b; }, bench_read_all_values);
        if (all.empty()) {
            pdf_xs_fixture f;
            f.flate = true;
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
            for (int i = 0; i < 20000; ++i) f.add_packed(bench_link_annot(i), i / 100);
            f.set_trailer("/Root 1 0 R");
            all.push_back(f.build());
        }
        return all;
    }();
    return files;
}

namespace {

void BM_ObjStmZepOpenAndReadAll(benchmark::State &state) {
    const auto &files = zep_bench_objstm_files();
    bench_open_files(state, files, 1, bench_read_all_values);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ObjStmZepOpenAndReadAll)->Unit(benchmark::kMillisecond);

}  // namespace
