// What the document-opening benchmarks share: the PDF files of a directory
// named by an environment variable, a document opened from memory, every
// object's value read and the timed loop over a file set.
#ifndef ZEP_BENCH_BENCH_IMX_H
#define ZEP_BENCH_BENCH_IMX_H

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"

namespace zep_bas_detail {

// The sorted paths of the .pdf files in the directory the variable names;
// none when it is unset or unreadable.
inline std::vector<std::string> bench_pdf_paths(const char *env) {
    std::vector<std::string> names;
    const char *dir = std::getenv(env);
    if (!dir) return names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) names.push_back(std::string(dir) + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Opens bytes as a memfile document in the given repair mode; false when the
// reader refuses them.
template <class Body>
bool bench_with_document(bas_core *core, const std::string &bytes, int mode, Body body, std::string *error = nullptr) {
    imx_object *imx = nullptr;
    bool failed = zep_bas_try_all(core, [&] {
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
    if (failed) {
        if (error) *error = zep_bas_get_errmsg(core);
        zep_bas_init_errnum(core);
    }
    return !failed;
}

// The same with an object-path context bound to the document in full mode.
template <class Body>
bool bench_with_opath(bas_core *core, const std::string &bytes, Body body, std::string *error = nullptr) {
    return bench_with_document(
        core, bytes, 2,
        [&](imx_object *imx) {
            struct context {
                imx_opath *ctx;
                ~context() { zep_imx_opath_delete(ctx); }
            } c{zep_imx_opath_new(core)};
            if (zep_imx_opath_openimx(c.ctx, imx, 2, nullptr) != 0) zep_bas_rethrow(core);
            body(c.ctx);
        },
        error);
}

// Every token of the value at the current token.
inline size_t bench_read_value(imx_object *imx) {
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

// The tokens of every object's value.
inline size_t bench_read_all_values(imx_object *imx) {
    size_t tokens = 0;
    const int n = zep_imx_xref_size(imx);
    for (int id = 1; id < n; ++id)
        if (zep_imx_src_goto_obj(imx, id)) tokens += bench_read_value(imx);
    return tokens;
}

// The files of the directory the variable names, each made by prepare from
// its bytes (empty: left out), that the reader opens in the mode and read
// goes through.
template <class Prepare, class Read>
std::vector<std::string> bench_openable_files(const char *env, int mode, Prepare prepare, Read read) {
    std::vector<std::string> all;
    bench_core bc;
    for (const std::string &n : bench_pdf_paths(env)) {
        std::string bytes = prepare(load_file(n.c_str()));
        if (!bytes.empty() && bench_with_document(bc.core, bytes, mode, [&](imx_object *imx) { read(imx); }))
            all.push_back(bytes);
    }
    return all;
}

// The body of the i-th small object of the generated stand-in documents.
inline std::string bench_link_annot(int i) {
    return "<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(i) +
           " 10 20.5 30] /Border [0 0 1] /A << /S /URI /URI (http://example.org/" + std::to_string(i) +
           ") >> /P 2 0 R >>";
}

// The timed loop: every file opened in the mode and handed to read, whose
// counts are summed.
template <class Read>
void bench_open_files(benchmark::State &state, const std::vector<std::string> &files, int mode, Read read) {
    bench_core bc;
    size_t bytes = 0, count = 0;
    for (const auto &f : files) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : files)
            if (!bench_with_document(bc.core, f, mode, [&](imx_object *imx) { count += read(imx); }))
                state.SkipWithError("a file failed to open");
    }
    benchmark::DoNotOptimize(count);
    set_bytes(state, bytes);
}

}  // namespace zep_bas_detail

#endif
