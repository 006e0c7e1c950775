// RC4 stream cipher.
#include <bit>
#include <cstring>

#include "pdfsupport/bas_crypt.h"

namespace {

// The next key-stream byte; steps x and y on and swaps the two entries.
inline uint32_t next_byte(uint32_t *d, uint32_t &x, uint32_t &y) {
    // x walks the table in order and wraps from 255 to 0; after set-up the first step reads d[1].
    x = (x + 1) & 0xff;
    uint32_t tx = d[x];
    y = (y + tx) & 0xff;
    uint32_t ty = d[y];
    d[x] = ty;
    d[y] = tx;
    // The index is a sum of the two swapped entries, so the swap does not change it.
    return d[(tx + ty) & 0xff];
}

}  // namespace

void zep_bas_ARC4_set_key(bas_rc4_key *key, int len, const unsigned char *data) {
    uint32_t *d = key->data;
    for (uint32_t i = 0; i < 256; ++i) d[i] = i;
    key->x = 0;
    key->y = 0;
    if (len <= 0 || !data) return;
    size_t n = static_cast<size_t>(len);
    uint32_t j = 0;
    size_t k = 0;
    for (size_t i = 0; i < 256; ++i) {
        uint32_t t = d[i];
        j = (j + t + data[k]) & 0xff;
        d[i] = d[j];
        d[j] = t;
        // Starts the key over: 5 key bytes are taken as 0, 1, 2, 3, 4, 0, 1 and so on.
        if (++k == n) k = 0;
    }
}

// The state moves on by len bytes, so successive calls continue one key stream. in and out may be
// the same buffer.
void zep_bas_ARC4(bas_rc4_key *key, size_t len, const unsigned char *in, unsigned char *out) {
    uint32_t *d = key->data;
    uint32_t x = static_cast<uint32_t>(key->x) & 0xff, y = static_cast<uint32_t>(key->y) & 0xff;
    size_t i = 0;
    // eight key-stream bytes per round, XORed in as one word
    for (; std::endian::native == std::endian::little && i + 8 <= len; i += 8) {
        uint64_t ks = 0;
        // The first key-stream byte takes the low 8 bits, the first byte in little-endian memory.
        for (int k = 0; k < 8; ++k) ks |= static_cast<uint64_t>(next_byte(d, x, y)) << (8 * k);
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        word ^= ks;
        std::memcpy(out + i, &word, 8);
    }
    // Takes what the words leave: of 20 bytes, the last four.
    for (; i < len; ++i) out[i] = static_cast<unsigned char>(in[i] ^ next_byte(d, x, y));
    key->x = static_cast<int32_t>(x);
    key->y = static_cast<int32_t>(y);
}
