// The token scanner on hostile text, with and without a keyword table.
// Every token but the end consumes input, token positions only grow, and
// the end of the input stays the end.
#include <cstdlib>
#include <cstring>

#include "core/bas_scan.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

const bas_keyword keys[] = {{"begincidrange", 14}, {"endcidrange", 15}, {"def", 16},
                            {"eof", BAS_SCN_EOF},  {"usecmap", 17},     {"A*b", 18}};

void scan(bas_core *core, const char *text, size_t size, bool with_keys) {
    bas_scn *s = zep_bas_scn_new(core, text, size, with_keys ? keys : nullptr,
                                 with_keys ? static_cast<int>(sizeof keys / sizeof keys[0]) : 0);
    size_t last = 0;
    for (size_t n = 0;; ++n) {
        if (n > size + 1) std::abort();
        int c = zep_bas_scn_ntok(s);
        if (c < 1 || (c > BAS_SCN_BAD && !with_keys)) std::abort();
        if (c == BAS_SCN_EOF) break;
        size_t pos = zep_bas_scn_cpos(s);
        if (pos <= last || pos > size) std::abort();
        last = pos;
        if (c == BAS_SCN_STRING || c == BAS_SCN_NAME || c == BAS_SCN_WORD) {
            const char *v = zep_bas_scn_sval(s);
            int len = zep_bas_scn_ival(s);
            if (len < 0 || static_cast<size_t>(len) > size || v[len] != 0) std::abort();
        }
    }
    // the word eof reads as the end without being it
    if (s->position == s->end && zep_bas_scn_ntok(s) != BAS_SCN_EOF) std::abort();
    zep_bas_scn_delete(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    fuzz_core core;
    core.run([&] { scan(core, text, size, false); });
    core.run([&] { scan(core, text, size, true); });
    return 0;
}
