// The document opening in the three repair modes ("force", "auto", "none")
// on hostile bytes, and once more through read callbacks that hand out
// short pieces (the block-cached input), stating at times more than the
// data; after each, every object is positioned and skipped and
// every stream decoded (compressed objects through their object streams).
// Errors are ordinary outcomes; the reader must not crash, leak, loop,
// recurse without bound or read outside the input.
#include <cstdlib>
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_xref.h"

using namespace zep_fuzz::detail;

namespace {

void decode(fuzz_core &core, imx_object *imx) {
    imx_istream *s = nullptr;
    core.run([&] { s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_UNSUPPORTED); });
    if (!s) return;
    core.run([&] {
        char buf[4096];
        // the output limit bounds a bomb; this bounds the run time
        for (int total = 0, n; total < (1 << 20) && (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) total += n;
    });
    zep_imx_istr_close(s);
}

void read_all(fuzz_core &core, imx_object *imx) {
    const int n = zep_imx_xref_size(imx);
    if (n > IMX_MAX_XREF_SIZE + 1) std::abort();
    int visited = 0;
    for (int id = 1; id < n && visited < 2000; ++id) {
        const int type = zep_imx_xref_get_type(imx, id, -1);
        if (type != IMX_XREF_FILE && type != IMX_XREF_OBJSTM) continue;
        ++visited;
        bool stream = false;
        imx_fileloc dict;
        core.run([&] {
            if (!zep_imx_src_goto_obj(imx, id)) return;
            zep_imx_src_get_loc(imx, &dict);
            const bool is_dict = zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN;
            zep_imx_src_skip_obj(imx, nullptr);
            stream = is_dict && zep_imx_src_ctok(imx) == IMX_TK_STREAM;
        });
        if (!stream) continue;
        bool at = false;
        core.run([&] {
            zep_imx_src_set_loc(imx, &dict);
            at = true;
        });
        if (at) decode(core, imx);
    }
    core.run([&] { zep_imx_src_goto_path(imx, "/Root/Pages/Kids[0]/MediaBox"); });
}

// The input behind the read callbacks: pieces of 1 to 7 bytes.
struct piece_input {
    const uint8_t *data;
    size_t size, pos, turn;
    static size_t read(void *opaque, void *buffer, size_t length) {
        auto *in = static_cast<piece_input *>(opaque);
        size_t n = 1 + in->turn++ % 7;
        if (n > length) n = length;
        if (n > in->size - in->pos) n = in->size - in->pos;
        std::memcpy(buffer, in->data + in->pos, n);
        in->pos += n;
        return n;
    }
    static int seek(void *opaque, long long offset) {
        auto *in = static_cast<piece_input *>(opaque);
        if (offset < 0 || static_cast<unsigned long long>(offset) > in->size) return -1;
        in->pos = static_cast<size_t>(offset);
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", data, size, ""); });
    for (int mode = 0; mode <= 2; ++mode) {
        imx_object *imx = zep_imx_new(core);
        bool opened = false;
        core.run([&] {
            const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
            bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_make(imx, f, "", mode);
            opened = true;
        });
        // the rebuild's settings never outlive it
        if (imx->source && (imx->source->lenient || zep_bas_get_errpref(core))) std::abort();
        if (opened) read_all(core, imx);
        zep_imx_delete(imx);
    }
    piece_input in{data, size, 0, 0};
    imx_object *imx = zep_imx_new(core);
    bool opened = false;
    // an odd first byte states more than the data: a read of 0 bytes (or a
    // seek refused past the data) ends the input
    const int64_t stated = static_cast<int64_t>(size) + (data[0] & 1 ? 3 * 65536 + 11 : 0);
    core.run([&] {
        zep_imx_src_make_callback(imx, &in, stated, piece_input::read, piece_input::seek, "", 1);
        opened = true;
    });
    if (opened) read_all(core, imx);
    zep_imx_delete(imx);
    return 0;
}
