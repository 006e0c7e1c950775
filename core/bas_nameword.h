// A short name's bytes read as machine words without a read past its end:
// the glyph-name index hashes them and the resolver scans them.
#ifndef ZEP_CORE_BAS_NAMEWORD_H
#define ZEP_CORE_BAS_NAMEWORD_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zep_bas_detail {

// n (at most 8) bytes, the first in the lowest bits on every host
inline uint64_t load_le(const char *p, size_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The last eight bytes of a name; a shorter one entirely, from overlapping
// reads (the generator of the index computes the same).
inline uint64_t name_tail(const char *s, size_t n) {
    if (n >= 8) return load_le(s + n - 8, 8);
    if (n >= 4) return load_le(s, 4) | load_le(s + n - 4, 4) << 32;
    auto b = [&](size_t k) { return static_cast<uint64_t>(static_cast<unsigned char>(s[k])); };
    return n > 0 ? b(0) | b(n >> 1) << 8 | b(n - 1) << 16 : 0;
}

// whether a word holds the byte c (not 0)
inline bool word_has_byte(uint64_t w, unsigned char c) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t x = w ^ (kOnes * c);
    return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

}  // namespace zep_bas_detail

#endif
