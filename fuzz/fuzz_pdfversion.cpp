// Version texts of headers and catalogs, and codes read from them, through
// every conversion.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_pdfversion.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Shifts the byte to the range -128 to 127, so negative levels occur too: byte 130 gives 2,
    // byte 0 gives -128.
    int level = static_cast<int>(take_byte(data, size)) - 128;
    fuzz_core core;
    std::string text = text_of(data, size);
    // A copy whose last element is the terminating zero, so reading on past the terminator leaves
    // the vector's elements.
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back(0);
    int codes[2] = {zep_bas_set_fullversion(exact.data(), level), 0};
    // The second code is raw input bytes, not a parsed version. With fewer bytes than an int
    // holds, the rest stay zero.
    std::memcpy(&codes[1], data, size < sizeof(int) ? size : sizeof(int));
    for (int code : codes) {
        zep_bas_get_pdf_version(code);
        zep_bas_get_pdf_extensionlevel(code);
        zep_bas_get_pdf_fullversion(code);
        zep_bas_is_version_supported(code);
        zep_bas_to_supported_version(code);
        zep_bas_get_pdfa_identifier(code);
        zep_bas_get_pdfvcr_identifier(code);
        char buf[BAS_BASEVERSION_SIZE];
        core.run([&] { zep_bas_get_pdf_baseversion(core, buf, code); });
    }
    return 0;
}
