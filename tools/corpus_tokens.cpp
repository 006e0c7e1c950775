// Black-box check of the COS tokenizer against another reader's
// cross-reference: for each line "N G OFFSET" on standard input, the
// tokens at OFFSET of the file must be N, G, "obj" and a token that can
// start a value. Offsets are tried as given and relative to the "%PDF-"
// header. Prints "FILE checked N bad M" and one line per mismatch.
// Used by tools/corpus-check.sh.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bas_file.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"

namespace {

bool value_start(int k) {
    switch (k) {
    case IMX_TK_INTEGER: case IMX_TK_REAL: case IMX_TK_STRING: case IMX_TK_NAME: case IMX_TK_ARRAY_BEGIN:
    case IMX_TK_DICT_BEGIN: case IMX_TK_FALSE: case IMX_TK_NULL: case IMX_TK_REF: case IMX_TK_TRUE:
        return true;
    default:
        return false;
    }
}

// what the tokens at offset are, "" when they fit
std::string check_at(bas_core *core, imx_object *imx, long long n, long long g, long long off) {
    std::string what;
    bool failed = zep_bas_try_all(core, [&] {
        zep_imx_src_seek_raw(imx, off);
        int k = zep_imx_src_ntok(imx);
        if (k != IMX_TK_INTEGER || zep_imx_src_off_t_val(imx) != n) {
            what = std::string("number: ") + zep_imx_src_token_name(k) + " '" + zep_imx_src_sval(imx) + "'";
            return;
        }
        k = zep_imx_src_ntok(imx);
        if (k != IMX_TK_INTEGER || zep_imx_src_off_t_val(imx) != g) {
            what = std::string("generation: ") + zep_imx_src_token_name(k) + " '" + zep_imx_src_sval(imx) + "'";
            return;
        }
        k = zep_imx_src_ntok(imx);
        if (k != IMX_TK_OBJ) {
            what = std::string("obj: ") + zep_imx_src_token_name(k) + " '" + zep_imx_src_sval(imx) + "'";
            return;
        }
        k = zep_imx_src_ntok(imx);
        if (!value_start(k)) what = std::string("value: ") + zep_imx_src_token_name(k) + " '" + zep_imx_src_sval(imx) + "'";
    });
    if (failed) what = std::string("error ") + zep_bas_get_errmsg(core);
    zep_bas_init_errnum(core);
    return what;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: zep_corpus_tokens FILE < xref-lines\n", stderr);
        return 2;
    }
    const char *name = argv[1];
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    imx_object *imx = nullptr;
    long long header = 0;
    if (zep_bas_try_all(core, [&] {
            zep_bas_new_core_init(core);
            bas_file *f = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
            if (!f) zep_bas_rethrow(core);
            imx = zep_imx_new(core);
            zep_imx_src_attach_file(imx, f);
            char buf[1024];
            size_t n = zep_imx_src_read_raw(imx, buf, sizeof buf);
            for (size_t i = 0; i + 5 <= n; ++i)
                if (std::memcmp(buf + i, "%PDF-", 5) == 0) {
                    header = static_cast<long long>(i);
                    break;
                }
        })) {
        std::printf("%s error %s\n", name, zep_bas_get_errmsg(core));
        zep_imx_delete(imx);
        zep_bas_delete_core(core);
        return 1;
    }
    long long n, g, off;
    int checked = 0, bad = 0;
    while (std::scanf("%lld %lld %lld", &n, &g, &off) == 3) {
        ++checked;
        std::string what = check_at(core, imx, n, g, off);
        if (!what.empty() && header > 0 && check_at(core, imx, n, g, off + header).empty()) what.clear();
        if (!what.empty()) {
            ++bad;
            std::printf("%s object %lld %lld at %lld: %s\n", name, n, g, off, what.c_str());
        }
    }
    std::printf("%s checked %d bad %d\n", name, checked, bad);
    zep_imx_delete(imx);
    zep_bas_delete_core(core);
    return bad ? 1 : 0;
}
