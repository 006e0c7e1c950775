// The forced cross-reference rebuild (repair mode "force", then every
// object read) against qpdf's own reconstruction of the same damaged files
// (bench_rebuild_qpdf.cpp), in one run. The files are copies whose classic
// table is blanked out (the trailer stays, so both readers can recover).
// ZEP_BENCH_REBUILD names a directory of PDF files with classic tables to
// damage; without it a generated document of 20000 small objects stands in.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/pdf_fixture.h"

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

template <class Body>
bool with_document(bas_core *core, const std::string &bytes, int mode, Body body) {
    imx_object *imx = nullptr;
    bool failed = zep_bas_try(core, [&] {
        zep_bas__create_memfile(core, "doc.pdf", bytes.data(), bytes.size(), "");
        const bas_memfile *m = zep_bas_find_memfile(core, "doc.pdf");
        bas_file *f = zep_bas_fopen(core, "doc.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, f, "", mode);
        body(imx);
    });
    zep_imx_delete(imx);
    zep_bas__delete_memfile(core, "doc.pdf");
    if (failed) zep_bas_init_errnum(core);
    return !failed;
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
        std::vector<std::string> all;
        bench_core bc;
        if (const char *dir = std::getenv("ZEP_BENCH_REBUILD")) {
            std::vector<std::string> names;
            if (DIR *d = opendir(dir)) {
                while (dirent *e = readdir(d)) {
                    std::string n = e->d_name;
                    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) names.push_back(std::string(dir) + "/" + n);
                }
                closedir(d);
            }
            std::sort(names.begin(), names.end());
            for (const std::string &n : names) {
                std::string bytes = without_table(load_file(n.c_str()));
                // only files both sides can take: the reader here must rebuild them
                if (!bytes.empty() && with_document(bc.core, bytes, 0, [](imx_object *imx) { read_all(imx); }))
                    all.push_back(bytes);
            }
        }
        if (all.empty()) {
            pdf_fixture f;
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add("<< /Type /Pages /Kids [] /Count 0 >>");
            for (int i = 0; i < 20000; ++i)
                f.add("<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(i) +
                      " 10 20.5 30] /Border [0 0 1] /A << /S /URI /URI (http://example.org/" + std::to_string(i) +
                      ") >> /P 2 0 R >>");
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
    bench_core bc;
    const auto &files = zep_bench_rebuild_files();
    size_t bytes = 0, objects = 0;
    for (const auto &f : files) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : files)
            if (!with_document(bc.core, f, 0, [&](imx_object *imx) { objects += read_all(imx); }))
                state.SkipWithError("a file failed to open");
    }
    benchmark::DoNotOptimize(objects);
    set_bytes(state, bytes);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_RebuildZepForced)->Unit(benchmark::kMillisecond);

// The same files in mode "auto": the failed reading of the table first.
void BM_RebuildZepAuto(benchmark::State &state) {
    bench_core bc;
    const auto &files = zep_bench_rebuild_files();
    size_t bytes = 0, objects = 0;
    for (const auto &f : files) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : files)
            if (!with_document(bc.core, f, 1, [&](imx_object *imx) { objects += read_all(imx); }))
                state.SkipWithError("a file failed to open");
    }
    benchmark::DoNotOptimize(objects);
    set_bytes(state, bytes);
}
BENCHMARK(BM_RebuildZepAuto)->Unit(benchmark::kMillisecond);

}  // namespace
