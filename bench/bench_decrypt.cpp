// Reading and decrypting every stream of an encrypted document (AES-256 R6
// and RC4-128 R3, made by the qpdf program from a corpus file) against
// qpdf's library doing the same with the password (pipeStreamData of every
// stream, bench_decrypt_qpdf.cpp) in the same run. ZEP_BENCH_DECRYPT names
// the plain source file; the default is a LaTeX manual of
// texlive-latex-base-doc. Both sides read the raw (decrypted, still
// compressed) data of each stream.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "bench/bench_util.h"
#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"

extern const char *const zep_bench_decrypt_password;
const char *const zep_bench_decrypt_password = "Us3r";

// The encrypted file of a kind ("aes256" or "rc4"): made once by qpdf.
const std::string &zep_bench_decrypt_file(const std::string &kind) {
    static std::string aes, rc4;
    static bool made = false;
    if (!made) {
        made = true;
        const char *src = std::getenv("ZEP_BENCH_DECRYPT");
        const std::string in = src ? src : "/usr/share/doc/texlive-doc/latex/base/encguide.pdf";
        const std::string base = "/tmp/zep_bench_decrypt_" + std::to_string(getpid());
        const std::string common = "qpdf --object-streams=disable --allow-weak-crypto --encrypt Us3r 0wn3r ";
        if (std::system((common + "256 -- '" + in + "' " + base + "_aes.pdf").c_str()) == 0)
            aes = load_file((base + "_aes.pdf").c_str());
        if (std::system((common + "128 --use-aes=n -- '" + in + "' " + base + "_rc4.pdf").c_str()) == 0)
            rc4 = load_file((base + "_rc4.pdf").c_str());
        std::remove((base + "_aes.pdf").c_str());
        std::remove((base + "_rc4.pdf").c_str());
    }
    return kind == "aes256" ? aes : rc4;
}

namespace {

// Every stream's raw data read through the decrypting raw stage.
void BM_DecryptStreams(benchmark::State &state, const char *kind) {
    const std::string &file = zep_bench_decrypt_file(kind);
    if (file.empty()) {
        state.SkipWithError("qpdf or the source file is missing");
        return;
    }
    bench_core bc;
    bas_core *core = bc.core;
    size_t bytes = 0;
    bool failed = false;
    for (auto _ : state) {
        imx_object *imx = nullptr;
        failed = zep_bas_try_all(core, [&] {
            zep_bas__create_memfile(core, "doc.pdf", file.data(), file.size(), "");
            const bas_memfile *m = zep_bas_find_memfile(core, "doc.pdf");
            bas_file *f = zep_bas_fopen(core, "doc.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            if (!f) zep_bas_rethrow(core);
            imx = zep_imx_new(core);
            zep_imx_src_make(imx, f, zep_bench_decrypt_password, 2);
            const int n = zep_imx_xref_size(imx);
            bytes = 0;
            static char buf[65536];
            for (int id = 1; id < n; ++id) {
                if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) continue;
                imx_fileloc dict;
                zep_imx_src_get_loc(imx, &dict);
                zep_imx_src_skip_dict(imx);
                if (zep_imx_src_ntok(imx) != IMX_TK_STREAM) continue;
                zep_imx_src_set_loc(imx, &dict);
                imx_istream *s = zep_imx_istr_native(imx);
                if (!s) continue;
                for (int k; (k = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) bytes += static_cast<size_t>(k);
                zep_imx_istr_close(s);
            }
        });
        zep_imx_delete(imx);
        zep_bas__delete_memfile(core, "doc.pdf");
        if (failed) break;
    }
    if (failed) {
        state.SkipWithError(zep_bas_get_errmsg(core));
        return;
    }
    set_bytes(state, file.size());
    state.counters["stream_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_DecryptStreams, aes256, "aes256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecryptStreams, rc4, "rc4")->Unit(benchmark::kMillisecond);

}  // namespace
