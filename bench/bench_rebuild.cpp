// The forced cross-reference rebuild (repair mode "force", then every
// object read) against qpdf's own reconstruction of the same damaged files
// (bench_rebuild_qpdf.cpp), in one run. The files are copies whose classic
// table is blanked out (the trailer stays, so both readers can recover).
// ZEP_BENCH_REBUILD names a directory of PDF files with classic tables to
// damage; without it a generated document of 20000 small objects stands in.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_imx.h"
#include "tests/support/pdf_fixture.h"

using zep_bas_detail::bench_link_annot;
using zep_bas_detail::bench_open_files;
using zep_bas_detail::bench_openable_files;

namespace {

// The file with its classic table blanked; empty when it has none.
std::string without_table(const std::string &pdf) {
    const size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) return {};
    size_t i = sx + 9;
    while (i < pdf.size() && (pdf[i] == ' ' || pdf[i] == '\r' || pdf[i] == '\n')) ++i;
    size_t at = 0;
    while (i < pdf.size() && pdf[i] >= '0' && pdf[i] <= '9') at = at * 10 + static_cast<size_t>(pdf[i++] - '0');
    if (at >= pdf.size() || pdf.compare(at, 4, "xref") != 0) return {};
    const size_t tr = pdf.find("trailer", at);
    if (tr == std::string::npos) return {};
    std::string out = pdf;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(tr), ' ');
    return out;
}

// Every object positioned and its value skipped.
size_t read_all(imx_object *imx) {
    size_t n = 0;
    const int size = zep_imx_xref_size(imx);
    for (int id = 1; id < size; ++id) {
        if (!zep_imx_src_goto_obj(imx, id)) continue;
        zep_imx_src_skip_obj(imx, nullptr);
        ++n;
    }
    return n;
}

}  // namespace

const std::vector<std::string> &zep_bench_rebuild_files() {
    static const std::vector<std::string> files = [] {
        // only files both sides can take: the reader here must rebuild them
        std::vector<std::string> all = bench_openable_files("ZEP_BENCH_REBUILD", 0, without_table, read_all);
        if (all.empty()) {
            pdf_fixture f;
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add("<< /Type /Pages /Kids [] /Count 0 >>");
            for (int i = 0; i < 20000; ++i) f.add(bench_link_annot(i));
            f.add_stream("<< >>", std::string(5000, 'x') + " 7 0 obj endobj ");
            f.set_trailer("/Root 1 0 R");
            all.push_back(without_table(f.build()));
        }
        return all;
    }();
    return files;
}

namespace {

void BM_RebuildZepForced(benchmark::State &state) {
    const auto &files = zep_bench_rebuild_files();
    bench_open_files(state, files, 0, read_all);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_RebuildZepForced)->Unit(benchmark::kMillisecond);

// The same files in mode "auto": the failed reading of the table first.
void BM_RebuildZepAuto(benchmark::State &state) { bench_open_files(state, zep_bench_rebuild_files(), 1, read_all); }
BENCHMARK(BM_RebuildZepAuto)->Unit(benchmark::kMillisecond);

}  // namespace
