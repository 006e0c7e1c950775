// Caller bytes (strings, names, file names, text that may come from another
// document) through the PDF writer's tokens, objects, object streams and
// streams, with and without encryption, up to a finished document.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_output.h"

using namespace zep_fuzz::detail;

// The first input byte sets the writer options bit by bit, and the rest is cut at 0xFF into
// pieces, so two separators in a row give an empty piece. Each piece passes through the string and
// name writers inside an object, then becomes the body of a stream. The catalog's id is allocated
// before the pieces, but its object is written after them, just before the trailer that refers to
// it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned mode = take_byte(data, size);
    fuzz_core core;
    static_cast<bas_core *>(core)->qhxrun = 1;  // reproducible keys and vectors
    bas_output *out = nullptr;
    core.run([&] { out = zep_bas_boot_output(core); });
    if (!out) return 0;
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += static_cast<char>(data[i]);
    }
    core.run([&] {
        bas_outctl ctl;
        zep_bas_init_outctl(&ctl);
        if (mode & 1) {
            ctl.user_password = "u";
            ctl.master_password = "o";
        }
        if (mode & 2) ctl.objstm_mode = BAS_OBJSTM_XREFSTREAM;
        ctl.ef_only = (mode & 4) ? 1 : 0;
        // The top three bits give a capacity of 1 to 8, small enough for a short input to fill an
        // object stream.
        ctl.objstm_capacity = 1 + static_cast<int>(mode >> 5);
        zep_bas_init_output(nullptr, out, (mode & 8) ? 200 : 170, &ctl, nullptr);
        if (mode & 16) zep_bas_set_compresslevel(out, 0);
        int64_t root = zep_bas_alloc_id(out);
        bas_cos_buffer *cb = nullptr;
        if (mode & 2) {
            cb = zep_bas_cos_newbuf(out, 64);
            zep_bas_channel_push_cos(out, cb);
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string &p = pieces[i];
            zep_bas_begin_obj(out, 0);
            zep_bas_puts(out, "[");
            zep_bas_put_pdfstring(out, p.data(), p.size());
            if (!p.empty()) zep_bas_put_pdfname(out, p.data(), p.size());
            if (!p.empty()) zep_bas_put_pdffilename(out, p.data(), p.size());
            zep_bas_put_pdftextstring(out, p.data(), p.size());
            // The call below gets a pointer without a length. Two zero bytes plus the one from
            // c_str() end the text even if it is read in 16-bit units: with 3 bytes of text, bytes
            // 4 and 5 form a zero unit.
            std::string native = p + std::string(2, '\0');
            zep_bas_put_nativestring(out, native.c_str());
            zep_bas_write_hex_string(out, reinterpret_cast<const unsigned char *>(p.data()),
                                     p.size());
            zep_bas_puts(out, "]");
            zep_bas_end_obj(out);
        }
        // PDF does not allow a stream inside an object stream, so the buffer leaves the channel
        // before the stream objects begin.
        if (cb) zep_bas_channel_pop(out);
        for (size_t i = 0; i < pieces.size(); ++i) {
            int flags = static_cast<int>((mode + i) & 31);
            zep_bas_begin_stream_obj(out, 0, 0, (i & 1) ? -1 : 0, flags);
            zep_bas_begin_stream_data(out);
            zep_bas_write(out, pieces[i].data(), pieces[i].size());
            zep_bas_end_stream_obj(out, nullptr);
        }
        if (cb) {
            zep_bas_cos_flushall(out);
            zep_bas_cos_deletebuf(out, cb);
        }
        zep_bas_begin_obj(out, root);
        zep_bas_puts(out, "<</Type/Catalog>>");
        zep_bas_end_obj(out);
        zep_bas_write_xref_and_trailer(out, -1, 0, root, 0, -1);
        zep_bas_close_output(out, 0);
    });
    zep_bas_shutdown_output(out);
    zep_bas_free(core, out);
    return 0;
}
