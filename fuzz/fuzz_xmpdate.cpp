// XMP date conversion of arbitrary text: no read past the input, and a
// converted date always has the 25 characters of its form or fewer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_xmpdate.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    std::string text = text_of(data, size);
    std::vector<char> exact(text.begin(), text.end());  // sized to the text
    exact.push_back(0);
    core.run([&] {
        char *out = nullptr;
        int converted = zep_bas_xmp_convert_date(core, &out, exact.data(), 0);
        if (converted && std::strlen(out) >= BAS_XMPDATE_SIZE) std::abort();
        if (!converted && out && std::strcmp(out, exact.data()) != 0) std::abort();
        zep_bas_free(core, out);
    });
    return 0;
}
