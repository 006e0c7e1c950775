// Stream objects of a well-formed file whose dictionary and data come from
// the input: the first byte picks the open flags (keep unsupported, keep
// last, direct parameters only), the dictionary text runs to the first NUL,
// the rest is the stream data. The file also holds parameter objects that
// the dictionary may reference (4 and 5), an integer (6) for /Length, and
// a page /Contents array (7) over the stream, read as page contents.
#include <cstdlib>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"

using namespace zep_fuzz::detail;

namespace {

std::string pad10(size_t v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 10 ? 10 - s.size() : 0, '0') + s;
}

std::string build(const std::string &dict, const std::string &data) {
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        dict + "\nstream\n" + data + "\nendstream",
        "<< /Predictor 12 /Columns 4 /Colors 1 >>",
        "[null 4 0 R]",
        std::to_string(data.size()),
        "[3 0 R (junk) 3 0 R]",
    };
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::string table = "xref\n0 8\n0000000000 65535 f\r\n";
    int id = 1;
    for (const std::string &o : objects) {
        table += pad10(out.size()) + " 00000 n\r\n";
        out += std::to_string(id++) + " 0 obj\n" + o + "\nendobj\n";
    }
    const size_t xref = out.size();
    return out + table + "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

void drain(fuzz_core &core, imx_object *imx, imx_istream *s) {
    if (!s) return;
    core.run([&] {
        char buf[4096];
        // the output limit bounds a bomb; this bounds the run time
        for (int total = 0, n; total < (1 << 22) && (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) total += n;
    });
    zep_imx_istr_close(s);
    (void)imx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const unsigned sel = take_byte(data, size);
    const std::string in(reinterpret_cast<const char *>(data), size);
    const size_t nul = in.find('\0');
    const std::string dict = in.substr(0, nul);
    const std::string body = nul == std::string::npos ? std::string() : in.substr(nul + 1);
    const std::string pdf = build(dict, body);
    const int flags = ((sel & 1) ? IMX_ISTR_KEEP_UNSUPPORTED : 0) | ((sel & 2) ? IMX_ISTR_KEEP_LAST : 0) |
                      ((sel & 4) ? IMX_ISTR_DIRECT_PARMS : 0);

    fuzz_core core;
    core.run([&] { zep_bas__create_memfile(core, "in.pdf", pdf.data(), pdf.size(), ""); });
    imx_object *imx = zep_imx_new(core);
    bool opened = false;
    core.run([&] {
        const bas_memfile *m = zep_bas_find_memfile(core, "in.pdf");
        bas_file *f = zep_bas_fopen(core, "in.pdf", "PDF ", m->data, static_cast<size_t>(m->size), BAS_FILE_READ);
        if (!f) zep_bas_rethrow(core);
        zep_imx_src_make(imx, f, "", 2);
        opened = true;
    });
    if (opened) {
        core.run([&] {
            if (!zep_imx_src_goto_obj(imx, 3)) return;
            imx_filterinfo info;
            zep_imx_istr_filterinfo(imx, &info);
            zep_imx_istr_get_length(imx);
        });
        // twice: the second opening takes a repaired length from the vector
        for (int round = 0; round < 2; ++round) {
            imx_istream *s = nullptr;
            core.run([&] {
                if (zep_imx_src_goto_obj(imx, 3)) s = zep_imx_istr_open(imx, flags);
            });
            drain(core, imx, s);
        }
        imx_istream *contents = nullptr;
        core.run([&] {
            if (!zep_imx_src_goto_obj(imx, 7)) return;
            imx_fileloc loc;
            zep_imx_src_get_loc(imx, &loc);
            contents = zep_imx_istr_contents(imx, &loc, nullptr, (sel >> 3) & 1);
        });
        if (contents) {
            core.run([&] {
                char buf[100];
                for (int i = 0; i < 100000 && zep_imx_istr_read(contents, buf, sizeof buf) != 0; ++i) {
                }
            });
            zep_imx_istr_close(contents);
        }
        imx_istream *raw = nullptr;
        core.run([&] {
            if (zep_imx_src_goto_obj(imx, 3)) raw = zep_imx_istr_native(imx);
        });
        drain(core, imx, raw);
    }
    zep_imx_delete(imx);
    return 0;
}
