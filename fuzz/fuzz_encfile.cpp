// Encoding files and code-page tables from arbitrary text, then a
// conversion of the same bytes through what was read.
#include "core/bas_encoding.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

// The low bit of the first byte picks code-page table or encoding file. The remaining bytes serve
// twice, as the table's text and as the string converted through it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    const char *text = reinterpret_cast<const char *>(data);
    int n = static_cast<int>(size);
    if (sel & 1) {
        int cp = 0;
        // The start value matches neither test for success, so a run that ends before the
        // assignment skips the conversion.
        int r = -7;
        core.run(
            [&] { r = zep_bas_read_codepage_data(core, "cp932", 932, "f", text, size, &cp, 1); });
        if (r == -3 && n > 0) {  // a length of 0 would mean "up to the NUL"
            char *out = nullptr;
            int len = 0;
            core.run([&] {
                zep_bas_convert_byte_string(core, "cp932", &cp, nullptr, text, n, &out, &len, 0);
            });
            // Freed outside the run, so leaving the run early does not bypass it.
            zep_bas_free(core, out);
        }
    } else {
        int code = -7;
        core.run([&] { code = zep_bas_read_encoding_data(core, "fenc", "f", text, size, 1); });
        if (code >= 0 && n > 0) {
            char *out = nullptr;
            int len = 0;
            core.run([&] {
                zep_bas_convert_byte_string(core, "fenc", nullptr, nullptr, text, n, &out, &len, 0);
                bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
                // Steps of 251 sample 262 values from 0 to 65511, with the low byte changing at
                // each step.
                for (int v = 0; v < 0x10000; v += 251) zep_bas_get_encoding_bytecode(core, ev, v);
            });
            zep_bas_free(core, out);
        }
    }
    return 0;
}
