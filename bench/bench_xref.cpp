// Opening a document with a classic cross-reference table and reading the
// value of every object, against qpdf's library (processMemoryFile, then
// every object resolved; bench_xref_qpdf.cpp) over the same files in the same
// run. ZEP_BENCH_XREF names a directory of such files (for example the
// corpus rewritten by qpdf --object-streams=disable); files the reader does
// not open are left out on both sides. Without it a generated document of
// 20000 small objects stands in.
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "tests/support/pdf_fixture.h"

using zep_bas_detail::bench_link_annot;
using zep_bas_detail::bench_open_files;
using zep_bas_detail::bench_openable_files;
using zep_bas_detail::bench_read_all_values;

const std::vector<std::string> &zep_bench_xref_files() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> all = bench_openable_files(
            "ZEP_BENCH_XREF", 2, [](std::string b) { return b; }, bench_read_all_values);
        if (all.empty()) {
            pdf_fixture f;
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add("<< /Type /Pages /Kids [] /Count 0 >>");
            for (int i = 0; i < 20000; ++i) f.add(bench_link_annot(i));
            f.set_trailer("/Root 1 0 R");
            all.push_back(f.build());
        }
        return all;
    }();
    return files;
}

namespace {

void BM_XrefZepOpenAndReadAll(benchmark::State &state) {
    const auto &files = zep_bench_xref_files();
    bench_open_files(state, files, 2, bench_read_all_values);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_XrefZepOpenAndReadAll)->Unit(benchmark::kMillisecond);

}  // namespace
