// The decryption set-up and string and stream decryption on a fixed
// document skeleton: the input gives the /Encrypt dictionary, the trailer's
// /ID string, a string value and a stream's data, separated by NUL bytes.
// The skeleton is opened with the empty and with a fixed password, the
// string read and the stream decoded.
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"

using namespace zep_fuzz::detail;

namespace {

// The next part of the input up to a NUL byte (or its end).
std::string part(const uint8_t *&data, size_t &size) {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    std::string s(reinterpret_cast<const char *>(data), n);
    // The separator is consumed but not returned: "ab", NUL, "c" gives "ab" and leaves "c".
    // Without a NUL only n bytes are taken, so size cannot wrap below zero and later parts come
    // out empty.
    const size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return s;
}

// Writes a PDF hexadecimal string, so no input byte can end it early: bytes 0A FF give <0AFF>. The
// unsigned loop variable keeps the table index within 0 to 15 for bytes from 0x80 up.
std::string hex(const std::string &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s = "<";
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s + ">";
}

std::string skeleton(const std::string &encrypt, const std::string &id, const std::string &str,
                     const std::string &stream) {
    // Position decides the object number, starting at 1. The references inside the objects,
    // /Encrypt 6 0 R in the trailer and the numbers 3, 4 and 5 in read_all all depend on this
    // order. Object 3 carries the string twice, whole in hexadecimal and its first 8 bytes raw,
    // where a parenthesis or backslash acts as syntax.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "[" + hex(str) + " (" + str.substr(0, 8) + ")]",
        "<< /Type /Metadata /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null] /Length " +
            std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        encrypt,
    };
    std::string out = "%PDF-1.7\n";
    std::string table = "xref\n0 7\n0000000000 65535 f \n";
    int id_num = 1;
    for (const std::string &o : objects) {
        // The offset must be taken before the object is appended. The first object follows the
        // 9-byte header, so its entry starts with 0000000009; the zero padding keeps entries at
        // the 20 bytes a cross-reference table requires.
        std::string off = std::to_string(out.size());
        table += std::string(10 - off.size(), '0') + off + " 00000 n \n";
        out += std::to_string(id_num++) + " 0 obj\n" + o + "\nendobj\n";
    }
    // Taken before the table is appended, so startxref points at the word xref.
    const std::string xref = std::to_string(out.size());
    out += table + "trailer\n<< /Size 7 /Root 1 0 R /Encrypt 6 0 R /ID [" + hex(id) + hex(id) + "] >>\nstartxref\n" +
           xref + "\n%%EOF\n";
    return out;
}

// Each access has a run of its own, so an error in one does not keep the following ones from being
// tried.
void read_all(fuzz_core &core, imx_object *imx) {
    core.run([&] {
        if (zep_imx_src_goto_path(imx, "/Root/Pages/Count")) zep_imx_src_eat_int(imx);
    });
    core.run([&] {
        if (!zep_imx_src_goto_obj(imx, 3) || zep_imx_src_ctok(imx) != IMX_TK_ARRAY_BEGIN) return;
        while (zep_imx_src_ntok(imx) == IMX_TK_STRING) {
        }
    });
    // Object 4 has no filter of its own, while object 5 names /StdCF through /Crypt and then
    // passes through /FlateDecode.
    for (int id : {4, 5}) {
        core.run([&] {
            if (!zep_imx_src_goto_obj(imx, id)) return;
            imx_istream *s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_UNSUPPORTED);
            if (!s) return;
            // The error is held back until the stream is closed, then raised again for the
            // enclosing run; otherwise it would skip the close.
            const bool failed = zep_bas_try_all(core, [&] {
                char buf[700];
                while (zep_imx_istr_read(s, buf, sizeof buf) > 0) {
                }
            });
            zep_imx_istr_close(s);
            if (failed) zep_bas_rethrow(core);
        });
    }
    core.run([&] {
        if (zep_imx_src_goto_path(imx, "/Encrypt/O")) zep_imx_src_eat_string(imx, nullptr);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string encrypt = part(data, size), id = part(data, size), str = part(data, size);
    // The stream takes all that is left, so unlike the three parts before it, it may contain NUL
    // bytes.
    const std::string stream(reinterpret_cast<const char *>(data), size);
    const std::string pdf = skeleton(encrypt, id, str, stream);
    // Each password gets a fresh core and import object, so nothing cached under the first carries
    // over to the second.
    for (const char *password : {"", "user"}) {
        fuzz_core core;
        core.run([&] { zep_bas__create_memfile(core, "in.pdf", pdf.data(), pdf.size(), ""); });
        imx_object *imx = zep_imx_new(core);
        bool opened = false;
        core.run([&] {
            const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
            bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_make(imx, f, password, 2);
            // Reached only when opening raised no error; otherwise reading is skipped and only the
            // clean-up follows.
            opened = true;
        });
        if (opened) read_all(core, imx);
        zep_imx_delete(imx);
    }
    return 0;
}
