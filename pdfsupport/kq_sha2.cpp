// SHA-256, SHA-384 and SHA-512 (FIPS 180-4). The round constants and initial
// values are the fractional parts of square and cube roots of primes; they
// are computed exactly at compile time rather than typed in.
#include <cstring>

#include "pdfsupport/bas_crypt.h"

namespace {

// Just enough of a 256-bit unsigned integer for integer roots.
struct u256 {
    uint64_t w[4];  // least significant limb first
};

constexpr u256 mul(const u256 &a, const u256 &b) {
    u256 r{};
    for (int i = 0; i < 4; ++i) {
        unsigned __int128 carry = 0;
        for (int j = 0; i + j < 4; ++j) {
            unsigned __int128 cur = static_cast<unsigned __int128>(a.w[i]) * b.w[j] + r.w[i + j] + carry;
            r.w[i + j] = static_cast<uint64_t>(cur);
            carry = cur >> 64;
        }
    }
    return r;
}

constexpr bool less_equal(const u256 &a, const u256 &b) {
    for (int i = 3; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return true;
}

// The first 64 fraction bits of the k-th root of p: floor(root(p * 2^(64k))) mod 2^64.
constexpr uint64_t root_fraction(uint64_t p, int k) {
    u256 n{};
    n.w[k] = p;
    u256 x{};
    for (int bit = 71; bit >= 0; --bit) {
        u256 t = x;
        t.w[bit / 64] |= uint64_t{1} << (bit % 64);
        u256 pw = t;
        for (int i = 1; i < k; ++i) pw = mul(pw, t);
        if (less_equal(pw, n)) x = t;
    }
    return x.w[0];
}

template <size_t N>
struct primes_t {
    uint64_t p[N];
};

template <size_t N>
constexpr primes_t<N> first_primes() {
    primes_t<N> r{};
    size_t count = 0;
    for (uint64_t c = 2; count < N; ++c) {
        bool prime = true;
        for (uint64_t d = 2; d * d <= c; ++d)
            if (c % d == 0) {
                prime = false;
                break;
            }
        if (prime) r.p[count++] = c;
    }
    return r;
}

constexpr primes_t<80> PRIMES = first_primes<80>();

struct k512_t {
    uint64_t k[80];
};

constexpr k512_t make_k512() {
    k512_t r{};
    for (int i = 0; i < 80; ++i) r.k[i] = root_fraction(PRIMES.p[i], 3);
    return r;
}

constexpr k512_t K512 = make_k512();

struct k256_t {
    uint32_t k[64];
};

constexpr k256_t make_k256() {
    k256_t r{};
    for (int i = 0; i < 64; ++i) r.k[i] = static_cast<uint32_t>(K512.k[i] >> 32);
    return r;
}

constexpr k256_t K256 = make_k256();

struct iv_t {
    uint64_t h[8];
};

constexpr iv_t make_iv(int first) {
    iv_t r{};
    for (int i = 0; i < 8; ++i) r.h[i] = root_fraction(PRIMES.p[first + i], 2);
    return r;
}

constexpr iv_t IV512 = make_iv(0);
constexpr iv_t IV384 = make_iv(8);

static_assert(IV512.h[0] == 0x6a09e667f3bcc908ULL);
static_assert(K256.k[0] == 0x428a2f98 && K512.k[79] == 0x6c44198c4a475817ULL);

inline uint32_t rotr32(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }
inline uint64_t rotr64(uint64_t x, int s) { return (x >> s) | (x << (64 - s)); }

inline uint32_t load_be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline uint64_t load_be64(const unsigned char *p) {
    return (static_cast<uint64_t>(load_be32(p)) << 32) | load_be32(p + 4);
}

// host_words: the block is already 16 words in value order
void sha256_block(bas_sha256_ctx *ctx, const void *data, size_t blocks, bool host_words) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    uint32_t w[64];
    for (size_t b = 0; b < blocks; ++b, in += 64) {
        if (host_words)
            std::memcpy(w, in, 64);
        else
            for (int i = 0; i < 16; ++i) w[i] = load_be32(in + 4 * i);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = ctx->h[0], bb = ctx->h[1], c = ctx->h[2], d = ctx->h[3];
        uint32_t e = ctx->h[4], f = ctx->h[5], g = ctx->h[6], h = ctx->h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) +
                          K256.k[i] + w[i];
            uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        ctx->h[0] += a;
        ctx->h[1] += bb;
        ctx->h[2] += c;
        ctx->h[3] += d;
        ctx->h[4] += e;
        ctx->h[5] += f;
        ctx->h[6] += g;
        ctx->h[7] += h;
    }
}

void sha512_block(bas_sha512_ctx *ctx, const void *data, size_t blocks) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    uint64_t w[80];
    for (size_t b = 0; b < blocks; ++b, in += 128) {
        for (int i = 0; i < 16; ++i) w[i] = load_be64(in + 8 * i);
        for (int i = 16; i < 80; ++i) {
            uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = ctx->h[0], bb = ctx->h[1], c = ctx->h[2], d = ctx->h[3];
        uint64_t e = ctx->h[4], f = ctx->h[5], g = ctx->h[6], h = ctx->h[7];
        for (int i = 0; i < 80; ++i) {
            uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) +
                          K512.k[i] + w[i];
            uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        ctx->h[0] += a;
        ctx->h[1] += bb;
        ctx->h[2] += c;
        ctx->h[3] += d;
        ctx->h[4] += e;
        ctx->h[5] += f;
        ctx->h[6] += g;
        ctx->h[7] += h;
    }
}

}  // namespace

int zep_bas_SHA256_Init(bas_sha256_ctx *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    for (int i = 0; i < 8; ++i) ctx->h[i] = static_cast<uint32_t>(IV512.h[i] >> 32);
    ctx->md_len = 32;
    return 1;
}

int zep_bas_SHA256_Update(bas_sha256_ctx *ctx, const void *data, size_t len) {
    if (len == 0) return 1;
    const unsigned char *in = static_cast<const unsigned char *>(data);
    uint64_t bits = (static_cast<uint64_t>(ctx->nh) << 32 | ctx->nl) + (static_cast<uint64_t>(len) << 3);
    ctx->nl = static_cast<uint32_t>(bits);
    ctx->nh = static_cast<uint32_t>(bits >> 32);
    unsigned char *buf = reinterpret_cast<unsigned char *>(ctx->data);
    if (ctx->num) {
        size_t take = 64 - ctx->num;
        if (len < take) {
            std::memcpy(buf + ctx->num, in, len);
            ctx->num += static_cast<uint32_t>(len);
            return 1;
        }
        std::memcpy(buf + ctx->num, in, take);
        sha256_block(ctx, buf, 1, false);
        in += take;
        len -= take;
        ctx->num = 0;
    }
    if (len >= 64) {
        sha256_block(ctx, in, len / 64, false);
        in += len & ~size_t{63};
        len &= 63;
    }
    if (len) {
        std::memcpy(buf, in, len);
        ctx->num = static_cast<uint32_t>(len);
    }
    return 1;
}

int zep_bas_SHA256_Transform(bas_sha256_ctx *ctx, const unsigned char *block) {
    sha256_block(ctx, block, 1, false);
    return 1;
}

int zep_bas_SHA256_Final(unsigned char *md, bas_sha256_ctx *ctx) {
    unsigned char *buf = reinterpret_cast<unsigned char *>(ctx->data);
    size_t n = ctx->num;
    buf[n++] = 0x80;
    if (n > 56) {
        std::memset(buf + n, 0, 64 - n);
        sha256_block(ctx, buf, 1, false);
        n = 0;
    }
    std::memset(buf + n, 0, 56 - n);
    for (int i = 0; i < 4; ++i) {
        buf[56 + i] = static_cast<unsigned char>(ctx->nh >> (24 - 8 * i));
        buf[60 + i] = static_cast<unsigned char>(ctx->nl >> (24 - 8 * i));
    }
    sha256_block(ctx, buf, 1, false);
    ctx->num = 0;
    std::memset(buf, 0, 64);
    uint32_t words = ctx->md_len / 4;
    if (words > 8) words = 8;
    for (uint32_t i = 0; i < words; ++i)
        for (int k = 0; k < 4; ++k) md[4 * i + static_cast<uint32_t>(k)] = static_cast<unsigned char>(ctx->h[i] >> (24 - 8 * k));
    return 1;
}

int zep_bas_SHA384_Init(bas_sha512_ctx *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    for (int i = 0; i < 8; ++i) ctx->h[i] = IV384.h[i];
    ctx->md_len = 48;
    return 1;
}

int zep_bas_SHA512_Init(bas_sha512_ctx *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    for (int i = 0; i < 8; ++i) ctx->h[i] = IV512.h[i];
    ctx->md_len = 64;
    return 1;
}

int zep_bas_SHA512_Update(bas_sha512_ctx *ctx, const void *data, size_t len) {
    if (len == 0) return 1;
    const unsigned char *in = static_cast<const unsigned char *>(data);
    uint64_t add = static_cast<uint64_t>(len) << 3;
    ctx->nl += add;
    if (ctx->nl < add) ++ctx->nh;
    ctx->nh += static_cast<uint64_t>(len) >> 61;
    if (ctx->num) {
        size_t take = 128 - ctx->num;
        if (len < take) {
            std::memcpy(ctx->data + ctx->num, in, len);
            ctx->num += static_cast<uint32_t>(len);
            return 1;
        }
        std::memcpy(ctx->data + ctx->num, in, take);
        sha512_block(ctx, ctx->data, 1);
        in += take;
        len -= take;
        ctx->num = 0;
    }
    if (len >= 128) {
        sha512_block(ctx, in, len / 128);
        in += len & ~size_t{127};
        len &= 127;
    }
    if (len) {
        std::memcpy(ctx->data, in, len);
        ctx->num = static_cast<uint32_t>(len);
    }
    return 1;
}

int zep_bas_SHA384_Update(bas_sha512_ctx *ctx, const void *data, size_t len) {
    return zep_bas_SHA512_Update(ctx, data, len);
}

int zep_bas_SHA512_Transform(bas_sha512_ctx *ctx, const unsigned char *block) {
    sha512_block(ctx, block, 1);
    return 1;
}

int zep_bas_SHA512_Final(unsigned char *md, bas_sha512_ctx *ctx) {
    if (!md || (ctx->md_len != 48 && ctx->md_len != 64)) return 0;
    unsigned char *buf = ctx->data;
    size_t n = ctx->num;
    buf[n++] = 0x80;
    if (n > 112) {
        std::memset(buf + n, 0, 128 - n);
        sha512_block(ctx, buf, 1);
        n = 0;
    }
    std::memset(buf + n, 0, 112 - n);
    for (int i = 0; i < 8; ++i) {
        buf[112 + i] = static_cast<unsigned char>(ctx->nh >> (56 - 8 * i));
        buf[120 + i] = static_cast<unsigned char>(ctx->nl >> (56 - 8 * i));
    }
    sha512_block(ctx, buf, 1);
    ctx->num = 0;
    std::memset(buf, 0, 128);
    for (uint32_t i = 0; i < ctx->md_len / 8; ++i)
        for (int k = 0; k < 8; ++k) md[8 * i + static_cast<uint32_t>(k)] = static_cast<unsigned char>(ctx->h[i] >> (56 - 8 * k));
    return 1;
}

int zep_bas_SHA384_Final(unsigned char *md, bas_sha512_ctx *ctx) { return zep_bas_SHA512_Final(md, ctx); }
