// The UTF-8 check and the three stream converters over arbitrary bytes,
// with small targets so that every stop condition is reached; what one
// converter accepts must survive the way back unchanged.
#include <cstring>
#include <vector>

#include "core/bas_utf.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    unsigned room = take_byte(data, size);
    fuzz_core core;
    int n = static_cast<int>(size);
    int legal = 1;  // a length of 0 would mean "up to the NUL": the empty text is well formed
    if (n > 0)
        core.run([&] {
            legal = zep_bas_islegal_utf8string_ext(core, reinterpret_cast<const char *>(data), n,
                                                   nullptr, 1);
        });
    core.run([&] {
        zep_bas_calculate_utf8_length(core, reinterpret_cast<const char *>(data), n,
                                      static_cast<int>(room), room & 1 ? 7 : 10);
    });

    // target sized by the selector byte: target exhaustion is reached too
    size_t cap = room & 0x80 ? size : room & 0x7F;
    std::vector<uint16_t> u16(cap + 1);
    const uint8_t *s = data;
    uint16_t *t = u16.data();
    int r = bas_convertUTF8toUTF16(&s, data + size, &t, u16.data() + cap);
    if (s < data || s > data + size || t > u16.data() + cap) __builtin_trap();
    std::vector<uint32_t> u32(cap + 1);
    const uint8_t *s2 = data;
    uint32_t *t32 = u32.data();
    bas_convertUTF8toUTF32(&s2, data + size, &t32, u32.data() + cap);
    if (s2 < data || s2 > data + size || t32 > u32.data() + cap) __builtin_trap();

    size_t units = static_cast<size_t>(t - u16.data());
    std::vector<uint8_t> back(units * 3 + 1);
    const uint16_t *b = u16.data();
    uint8_t *o = back.data();
    int r2 = bas_convertUTF16toUTF8(&b, u16.data() + units, &o, back.data() + back.size());
    // a rejected surrogate leaves the pointer inside its sequence: no round trip then
    size_t done = static_cast<size_t>(s - data);
    if (r != 3 && (r2 != 0 || static_cast<size_t>(o - back.data()) != done ||
                   std::memcmp(back.data(), data, done) != 0))
        __builtin_trap();
    if (r == 0 && legal == 0) __builtin_trap();  // the converter is stricter than the check

    // arbitrary units, read as UTF-16
    std::vector<uint16_t> in(size / 2);
    if (!in.empty()) std::memcpy(in.data(), data, in.size() * 2);
    std::vector<uint8_t> out(in.size() * 3 + 1);
    const uint16_t *p = in.data();
    o = out.data();
    bas_convertUTF16toUTF8(&p, in.data() + in.size(), &o, out.data() + out.size());
    for (int i = 0; i < static_cast<int>(in.size()); ++i)
        core.run(
            [&] { zep_bas_char16_to_char32(core, in.data(), &i, static_cast<int>(in.size()), 0); });
    return 0;
}
