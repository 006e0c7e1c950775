// Host code-set conversion of outside bytes: into UTF-16 from code sets whose
// output is long (TSCII), shifted (ISO-2022-JP, UTF-7) or multi-byte, with
// and without a limit, and UTF-8 text into them as file names.
#include "fuzz/fuzz_util.h"
#include "core/bas_iconv.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    static const char *const sets[] = {"TSCII", "ISO-2022-JP", "UTF-7", "SHIFT_JIS", "EUC-JP", "UTF-8", "BIG5-HKSCS",
                                       "GB18030"};
    unsigned sel = take_byte(data, size);
    const char *set = sets[sel % (sizeof sets / sizeof sets[0])];
    const char *in = reinterpret_cast<const char *>(data);
    fuzz_core core;
    bas_mbencoding rec{};
    if (!zep_bas_iconv_open_utf16(&rec, set)) return 0;
    rec.name = const_cast<char *>(set);
    char *out = nullptr;
    size_t n = (sel & 0x80) ? (sel & 0x70) : 0;
    core.run([&] { bas_iconv(core, &rec, in, size, &out, &n, (sel & 8) ? BAS_ICONV_TEMP : 0); });
    if (out && !(sel & 8)) zep_bas_free(core, out);
    zep_bas_iconv_close(&rec);
    size_t len = 0;
    char *name = nullptr;
    core.run([&] { name = bas_iconv_from_utf8(core, set, in, size, &len); });
    zep_bas_free(core, name);
    return 0;
}
