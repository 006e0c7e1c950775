// RC4 stream cipher.
#include "pdfsupport/bas_crypt.h"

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
        if (++k == n) k = 0;
    }
}

void zep_bas_ARC4(bas_rc4_key *key, size_t len, const unsigned char *in, unsigned char *out) {
    uint32_t *d = key->data;
    uint32_t x = static_cast<uint32_t>(key->x) & 0xff, y = static_cast<uint32_t>(key->y) & 0xff;
    for (size_t i = 0; i < len; ++i) {
        x = (x + 1) & 0xff;
        uint32_t tx = d[x];
        y = (y + tx) & 0xff;
        uint32_t ty = d[y];
        d[x] = ty;
        d[y] = tx;
        out[i] = static_cast<unsigned char>(in[i] ^ d[(tx + ty) & 0xff]);
    }
    key->x = static_cast<int32_t>(x);
    key->y = static_cast<int32_t>(y);
}
