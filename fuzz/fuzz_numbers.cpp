// The number parsers: integers in every width and base, doubles, and the
// variants that copy (and convert) their text first.
#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    std::string text = text_of(data, size);
    int parseflags = static_cast<int>(sel & 0x77);
    int64_t wide = 0;  // room for every width the flags choose
    zep_bas_str2integer(text.c_str(), parseflags, &wide);
    double d;
    zep_bas_str2double(text.c_str(), &d);
    if (text.size() >= 2) zep_bas_hex2bin_a(text.c_str(), 1);

    // the copying variants also see UTF-16 text and a length cut
    fuzz_core core;
    static const int dupflags[] = {0, BAS_DUP_TEMP, BAS_DUP_DROPBOM, BAS_DUP_ADDBOM | BAS_DUP_TEMP};
    int df = dupflags[(sel >> 3) & 3];
    size_t n = (sel & 0x80) ? size / 2 : size;
    std::string raw(reinterpret_cast<const char *>(data), size);
    raw.append(2, '\0');  // UTF-16 text ends at a zero unit
    core.run([&] { zep_bas_str2integer_ext(core, raw.c_str(), n, df, parseflags, &wide); });
    core.run([&] { zep_bas_str2double_ext(core, raw.c_str(), n, df, &d); });
    return 0;
}
