// Glyph-name resolution over arbitrary names with every flag word: at least
// one and at most eight values, never a write past the eight-entry arrays
// (the arrays are exact-size heap blocks, so ASan sees any overrun). The
// same bytes also go through the character-reference and value readers.
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/bas_glyphname.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned lo = take_byte(data, size);
    unsigned hi = take_byte(data, size);
    int flags = static_cast<int>(lo | ((hi & 7) << 8));
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str();  // up to the first NUL
    fuzz_core core;
    auto v = std::make_unique<std::array<int, 8>>();
    auto f = std::make_unique<std::array<int, 8>>();
    core.run([&] {
        int n = zep_bas_resolve_glyphname(core, name.c_str(), flags, v->data(), f->data());
        if (n < 1 || n > 8) std::abort();
        int cls = 0;
        zep_bas_classify_glyphname(core, name.c_str(), &cls);
        zep_bas_resolve_glyphname_spec(core, static_cast<int>(lo), name.c_str());
    });
    core.run([&] {
        zep_bas_charref2unicodelist(core, name.c_str(), 0, 1, 5, nullptr, v->data(), hi & 1, 1);
    });
    core.run([&] { zep_bas_string2unicode(core, name.c_str(), flags, nullptr, nullptr); });
    core.run([&] {
        int pos = 0;
        char *out = nullptr;
        if (zep_bas_resolve_charref(core, name.c_str(), &pos, static_cast<int>(name.size()), &out) > 0)
            zep_bas_free(core, out);
    });
    return 0;
}
