// Image output on hostile image dictionaries: the first 8 bytes choose one
// image of a one-page PDF (bits per component, width and height up to 64,
// the base of an Indexed space or a plain space, hival, the kind of lookup,
// the filter, a /Decode array), the next byte the palette's length, then the
// palette and the image data. The image is delivered in memory and through
// typeonly, its samples expanded through the palette and its inversion
// asked. Errors are ordinary outcomes; a crash, a leak, a hang, undefined
// behaviour or an allocation past the fuzzer's limit is a finding.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "fuzz/fuzz_pdf.h"
#include "fuzz/fuzz_pdf_page.h"
#include "images/ip_output.h"
#include "images/ip_palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace zep_fuzz::detail;
    if (size < 9) return 0;
    static const int bpcs[] = {1, 2, 4, 8, 16, 3};
    static const char *const bases[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "/Lab", "/Pattern"};
    static const char *const filters[] = {"", "/JPXDecode", "/FlateDecode", "/CCITTFaxDecode", "/DCTDecode",
                                          "/JBIG2Decode"};
    static const char *const decodes[] = {"", "/Decode [1 0]", "/Decode [0 1]", "/Decode [1]", "/Decode 7"};
    const int bpc = bpcs[data[0] % 6];
    const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
    const int indexed = data[3] & 1, base = (data[3] >> 1) % 5;
    const int hival = data[4];
    const int lookup = data[5] % 3;  // string, stream, number
    const char *filter = filters[data[6] % 6];
    const char *decode = decodes[data[7] % 5];
    const size_t pallen = data[8] < size - 9 ? data[8] : size - 9;
    const std::string palette(reinterpret_cast<const char *>(data) + 9, pallen);
    const std::string samples(reinterpret_cast<const char *>(data) + 9 + pallen, size - 9 - pallen);

    std::string hex;
    for (unsigned char c : palette) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string look = lookup == 0 ? "<" + hex + ">" : lookup == 1 ? "6 0 R" : "7";
    const std::string cs = indexed ? "[/Indexed " + std::string(bases[base]) + " " + std::to_string(hival) + " " +
                                         look + "]"
                                   : bases[base];
    std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                       std::to_string(height) + " /BitsPerComponent " + std::to_string(bpc) + " /ColorSpace " + cs +
                       " " + decode;
    if (*filter) dict += std::string(" /Filter ") + filter;
    if (data[6] % 6 == 3) dict += " /DecodeParms << /K -1 /BlackIs1 true /Columns " + std::to_string(width) + " >>";
    const std::string pdf = pdf_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R >> >> >>",
        stream("", "q 50 0 0 50 0 0 cm /Im0 Do Q"),
        stream(dict, samples),
        stream("", palette),
    });

    const fuzz_pdf_page opened(pdf, "granularity=glyph imageanalysis={sizerange={1 unlimited}}");
    ZEP *p = opened.p;
    if (!p) return 0;
    bas_core *core = opened.core;
    const int doc = opened.doc;
    if (doc >= 0) {
        zep_ip_doc *ip = p->docs[doc]->ipdoc;
        if (ip) {
            int len = 0;
            zep_bas_try_all(core, [&] { zep__get_image_data(p, doc, &len, 0, ""); });
            zep_bas_init_errnum(core);
            zep_bas_try_all(core, [&] { zep__write_image_file(p, doc, 0, "typeonly"); });
            zep_bas_init_errnum(core);
            imx_opath *octx = zep_ip_doc_opath(ip);
            zep_bas_try_all(core, [&] { zep_ip_image_inverted(core, octx, 0); });
            zep_bas_init_errnum(core);
            if (indexed && bpc != 3) {
                zep_bas_try_all(core, [&] {
                    size_t n = (static_cast<size_t>(width) * static_cast<size_t>(bpc) + 7) / 8 *
                               static_cast<size_t>(height);
                    unsigned char *out = zep_ip_idx_to_bc(octx, core,
                                                          reinterpret_cast<const unsigned char *>(samples.data()), &n,
                                                          samples.size(), bpc, 0, data[7] & 1 ? 4 : 0);
                    zep_bas_free(core, out);
                });
                zep_bas_init_errnum(core);
            }
        }
    }
    return 0;
}
