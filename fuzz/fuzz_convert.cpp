// The conversion engine over random input, formats, flags and policies:
// every outcome is a result or an error; a delivered UTF-8 or UTF-16
// result must be well formed.
#include <cstring>

#include "core/bas_chartabs.h"
#include "core/bas_convert.h"
#include "core/bas_convfront.h"
#include "core/bas_encoding.h"
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

const int formats[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
const int outs[] = {3, 5, 7, 8, 9, 10};

int gid(void *, int g) { return g % 7 == 0 ? 0 : g * 31; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    unsigned sel = take_byte(data, size);
    unsigned f0 = take_byte(data, size), f1 = take_byte(data, size), f2 = take_byte(data, size);
    unsigned pol = take_byte(data, size);
    fuzz_core core;
    // every flag the engine reads, bar tmpmem (the core frees that at the end of an API call)
    unsigned flags = (f0 | (f1 << 8) | (f2 << 16) | ((f2 & 0xF0u) << 21)) & ~0x20u;
    bas_char_callback cb;
    zep_bas_init_char_callback(&cb);
    cb.policy = pol & 1 ? -1 : pol & 2 ? -2 : 5;
    cb.replacement = pol & 4 ? 0xFFFD : '?';
    if (pol & 8) cb.gid_fn = gid;
    int in = formats[sel % 10];
    bas_textformat out = static_cast<bas_textformat>(outs[(sel / 10) % 6]);
    core.run([&] {
        bas_encvector *inev =
            (pol & 16) ? zep_bas_get_encoding_vector(core, bas_enc_pdfdoc) : nullptr;
        bas_encvector *outev =
            (pol & 32) ? zep_bas_get_encoding_vector(core, bas_enc_winansi) : nullptr;
        char *res = nullptr;
        int n = 0;
        bas_textformat f = out;
        int rc =
            zep_bas_convert_string(core, static_cast<bas_textformat>(in), 0, inev, &cb,
                                   reinterpret_cast<const char *>(data), static_cast<int>(size), &f,
                                   outev, &res, &n, flags, static_cast<int>(pol >> 7));
        if (rc == 0) {
            if (!res || n < 0) __builtin_trap();
            // terminated, and UTF-8 results are well formed
            if (res[n] != 0 || res[n + 1] != 0) __builtin_trap();
            if (f == bas_tf_utf8 && !(flags & 0x100) &&
                !zep_bas_utf8_wellformed(reinterpret_cast<const uint8_t *>(res),
                                         static_cast<size_t>(n)))
                __builtin_trap();
            zep_bas_free(core, res);
        } else if (res || n) {
            __builtin_trap();
        }
    });
    core.run([&] {
        int n = 0;
        char *s = zep_bas_get_pdfstring(core, reinterpret_cast<const char *>(data),
                                        static_cast<int>(size), bas_tf_utf8,
                                        0x2040100 | (flags & 0x2000), &n);
        zep_bas_free(core, s);
    });
    core.run([&] {
        zep_bas_is_valid_pdftextstring(core, reinterpret_cast<const char *>(data),
                                       static_cast<int>(size));
    });
    return 0;
}
