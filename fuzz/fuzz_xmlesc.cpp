// XML escaping of arbitrary bytes: the output must be well-formed UTF-8 with
// no character XML 1.0 forbids and no raw markup character, and the in-place
// escaper must agree with the byte-string writer.
#include <cstdlib>
#include <cstring>

#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_xmlesc.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint32_t flags = (take_byte(data, size) & 3u) << 30;
    fuzz_core core;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string out;
    core.run([&] {
        bas_bs *s = zep_bas_bs_new(core);
        zep_bas_xml_validate_text(s, text.data(), static_cast<ptrdiff_t>(text.size()), flags);
        out.assign(zep_bas_bs_get_cptr(s), zep_bas_bs_length(s));
        zep_bas_bs_delete(s);
    });
    const auto *o = reinterpret_cast<const unsigned char *>(out.data());
    if (!zep_bas_utf8_wellformed(o, out.size())) std::abort();
    for (unsigned char c : out)
        if ((c < 0x20 && c != 9 && c != 10 && c != 13) || c == '<' || c == '>' || c == '"' ||
            c == '\'')
            std::abort();
    if (out.find("\xef\xbf\xbe") != std::string::npos || out.find("\xef\xbf\xbf") != std::string::npos)
        std::abort();

    std::string cut = text.c_str();
    core.run([&] {
        char *value = zep_bas_strdup(core, cut.c_str(), "fuzz");
        zep_bas_xml_escape_value(core, &value, flags);
        if (out.compare(0, std::string::npos, value) != 0) std::abort();
        zep_bas_free(core, value);
    });
    return 0;
}
