// Opening documents whose objects live in object streams behind a
// cross-reference stream (repair mode "auto") and reading the value of every
// object, against qpdf's library (processMemoryFile, then every object
// resolved; bench_objstm_qpdf.cpp) over the same files in the same run.
// ZEP_BENCH_OBJSTM names a directory of such files (for example the texlive
// documentation); files the reader does not open are left out on both
// sides. Without it a generated document of 20000 small objects in
// compressed object streams of 100 stands in.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"
#include "tests/support/pdf_xs_fixture.h"

namespace {

std::string read_file(const std::string &name) {
    std::string s;
    if (FILE *f = std::fopen(name.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

template <class Body>
bool with_document(bas_core *core, const std::string &bytes, Body body) {
    imx_object *imx = nullptr;
    bool failed = zep_bas_try(core, [&] {
        zep_bas__create_memfile(core, "doc.pdf", bytes.data(), bytes.size(), "");
        const bas_memfile *m = zep_bas_find_memfile(core, "doc.pdf");
        bas_file *f = zep_bas_fopen(core, "doc.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        imx = zep_imx_new(core);
        zep_imx_src_make(imx, f, "", 1);
        body(imx);
    });
    zep_imx_delete(imx);
    zep_bas__delete_memfile(core, "doc.pdf");
    if (failed) zep_bas_init_errnum(core);
    return !failed;
}

// Every token of the value at the current token.
size_t read_value(imx_object *imx) {
    size_t tokens = 0;
    int depth = 0;
    for (int k = zep_imx_src_ctok(imx);; k = zep_imx_src_ntok(imx)) {
        ++tokens;
        if (k == IMX_TK_ARRAY_BEGIN || k == IMX_TK_DICT_BEGIN) ++depth;
        else if (k == IMX_TK_ARRAY_END || k == IMX_TK_DICT_END) --depth;
        else if (k == IMX_TK_EOF || k == IMX_TK_ILLEGAL) break;
        if (depth <= 0) break;
    }
    return tokens;
}

size_t read_all(imx_object *imx) {
    size_t tokens = 0;
    const int n = zep_imx_xref_size(imx);
    for (int id = 1; id < n; ++id)
        if (zep_imx_src_goto_obj(imx, id)) tokens += read_value(imx);
    return tokens;
}

}  // namespace

const std::vector<std::string> &zep_bench_objstm_files() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> all;
        if (const char *dir = std::getenv("ZEP_BENCH_OBJSTM")) {
            std::vector<std::string> names;
            if (DIR *d = opendir(dir)) {
                while (dirent *e = readdir(d)) {
                    std::string n = e->d_name;
                    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) names.push_back(std::string(dir) + "/" + n);
                }
                closedir(d);
            }
            std::sort(names.begin(), names.end());
            bench_core bc;
            for (const std::string &n : names) {
                std::string bytes = read_file(n);
                if (with_document(bc.core, bytes, [](imx_object *imx) { read_all(imx); })) all.push_back(bytes);
            }
        }
        if (all.empty()) {
            pdf_xs_fixture f;
            f.flate = true;
            f.add("<< /Type /Catalog /Pages 2 0 R >>");
            f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");
            for (int i = 0; i < 20000; ++i)
                f.add_packed("<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(i) +
                                 " 10 20.5 30] /Border [0 0 1] /A << /S /URI /URI (http://example.org/" +
                                 std::to_string(i) + ") >> /P 2 0 R >>",
                             i / 100);
            f.set_trailer("/Root 1 0 R");
            all.push_back(f.build());
        }
        return all;
    }();
    return files;
}

namespace {

void BM_ObjStmZepOpenAndReadAll(benchmark::State &state) {
    bench_core bc;
    const auto &files = zep_bench_objstm_files();
    size_t bytes = 0, tokens = 0;
    for (const auto &f : files) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : files)
            if (!with_document(bc.core, f, [&](imx_object *imx) { tokens += read_all(imx); }))
                state.SkipWithError("a file failed to open");
    }
    benchmark::DoNotOptimize(tokens);
    zep_bas_detail::set_bytes(state, bytes);
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ObjStmZepOpenAndReadAll)->Unit(benchmark::kMillisecond);

}  // namespace
