// JPEG output on random DCT data: the first byte chooses the colour space,
// /Decode and the options (validatejpeg, keepiccprofile, keepxmp); the rest
// is the image's stored data, delivered in memory through the copy step and
// the transcoder.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "fuzz/fuzz_pdf.h"
#include "fuzz/fuzz_pdf_page.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace zep_fuzz::detail;
    const unsigned sel = take_byte(data, size);
    static const char *const spaces[] = {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "[/ICCBased 6 0 R]"};
    const std::string dict = std::string("/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
                                         "/Filter /DCTDecode /Metadata 7 0 R /ColorSpace ") +
                             spaces[sel & 3] + ((sel & 4) ? " /Decode [1 0 1 0 1 0 1 0]" : "");
    std::string options = (sel & 8) ? "validatejpeg=false" : "";
    if (sel & 16) options += " keepiccprofile=false";
    if (sel & 32) options += " keepxmp=false";
    const std::string pdf = pdf_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R >> >> >>",
        stream("", "q 50 0 0 50 0 0 cm /Im0 Do Q"),
        stream(dict, std::string(reinterpret_cast<const char *>(data), size)),
        stream("/N 4", "not a profile"),
        stream("/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"),
    });
    const fuzz_pdf_page opened(pdf, "granularity=glyph");
    if (opened.doc >= 0) {
        int len = 0;
        zep_bas_try_all(opened.core, [&] { zep__get_image_data(opened.p, opened.doc, &len, 0, options.c_str()); });
        zep_bas_init_errnum(opened.core);
    }
    return 0;
}
