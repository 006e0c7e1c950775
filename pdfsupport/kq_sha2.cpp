// SHA-256, SHA-384 and SHA-512 (FIPS 180-4). The round constants and initial
// values are the fractional parts of square and cube roots of primes; they
// are computed exactly at compile time rather than typed in.
#include <bit>
#include <cstring>
#include <type_traits>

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

// What sets SHA-256 and SHA-512 apart besides the word type: the rounds,
// the constants and the rotation counts (FIPS 180-4, 4.1.2 and 4.1.3).
template <class W>
struct sha2_params;

template <>
struct sha2_params<uint32_t> {
    static constexpr int rounds = 64;
    static constexpr int sum0[3] = {2, 13, 22}, sum1[3] = {6, 11, 25};
    static constexpr int sigma0[3] = {7, 18, 3}, sigma1[3] = {17, 19, 10};
    static constexpr const uint32_t *k = K256.k;
};

template <>
struct sha2_params<uint64_t> {
    static constexpr int rounds = 80;
    static constexpr int sum0[3] = {28, 34, 39}, sum1[3] = {14, 18, 41};
    static constexpr int sigma0[3] = {1, 8, 7}, sigma1[3] = {19, 61, 6};
    static constexpr const uint64_t *k = K512.k;
};

inline uint32_t load_be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Written out per size: a loop over the bytes gets vectorised into slower code.
template <class W>
inline W load_be(const unsigned char *p) {
    if constexpr (sizeof(W) == 4)
        return load_be32(p);
    else
        return static_cast<W>(static_cast<uint64_t>(load_be32(p)) << 32 | load_be32(p + 4));
}

template <class W>
inline void store_be(unsigned char *p, W v) {
    for (size_t i = 0; i < sizeof(W); ++i) p[i] = static_cast<unsigned char>(v >> (8 * (sizeof(W) - 1 - i)));
}

// Rotations by two counts and a shift (sigma), or by three counts (sum); the
// counts are template arguments so that every rotation is by a constant.
template <const int (&S)[3], class W>
inline W sigma(W x) {
    return std::rotr(x, S[0]) ^ std::rotr(x, S[1]) ^ (x >> S[2]);
}

template <const int (&S)[3], class W>
inline W sum(W x) {
    return std::rotr(x, S[0]) ^ std::rotr(x, S[1]) ^ std::rotr(x, S[2]);
}

template <class W>
void sha2_block(W *hv, const unsigned char *in, size_t blocks) {
    using P = sha2_params<W>;
    W w[P::rounds];
    for (size_t b = 0; b < blocks; ++b, in += 16 * sizeof(W)) {
        for (int i = 0; i < 16; ++i) w[i] = load_be<W>(in + sizeof(W) * static_cast<size_t>(i));
        for (int i = 16; i < P::rounds; ++i)
            w[i] = w[i - 16] + sigma<P::sigma0>(w[i - 15]) + w[i - 7] + sigma<P::sigma1>(w[i - 2]);
        W a = hv[0], bb = hv[1], c = hv[2], d = hv[3];
        W e = hv[4], f = hv[5], g = hv[6], h = hv[7];
        for (int i = 0; i < P::rounds; ++i) {
            W t1 = h + sum<P::sum1>(e) + ((e & f) ^ (~e & g)) + P::k[i] + w[i];
            W t2 = sum<P::sum0>(a) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        hv[0] += a;
        hv[1] += bb;
        hv[2] += c;
        hv[3] += d;
        hv[4] += e;
        hv[5] += f;
        hv[6] += g;
        hv[7] += h;
    }
}

// The pending bytes of a context: SHA-256 keeps them in words.
unsigned char *pending(bas_sha256_ctx *ctx) { return reinterpret_cast<unsigned char *>(ctx->data); }
unsigned char *pending(bas_sha512_ctx *ctx) { return ctx->data; }

// Ctx is bas_sha256_ctx or bas_sha512_ctx; the block is 16 words, the bit
// count two words (nh:nl).
template <class Ctx>
void sha2_update(Ctx *ctx, const void *data, size_t len) {
    using W = std::remove_reference_t<decltype(ctx->h[0])>;
    constexpr size_t BLOCK = 16 * sizeof(W);
    constexpr int WBITS = 8 * sizeof(W);
    if (len == 0) return;
    const unsigned char *in = static_cast<const unsigned char *>(data);
    const W add = static_cast<W>(static_cast<uint64_t>(len) << 3);
    ctx->nl = static_cast<W>(ctx->nl + add);
    ctx->nh = static_cast<W>(ctx->nh + static_cast<W>(static_cast<uint64_t>(len) >> (WBITS - 3)) +
                             static_cast<W>(ctx->nl < add));
    unsigned char *buf = pending(ctx);
    if (ctx->num) {
        size_t take = BLOCK - ctx->num;
        if (len < take) {
            std::memcpy(buf + ctx->num, in, len);
            ctx->num += static_cast<uint32_t>(len);
            return;
        }
        std::memcpy(buf + ctx->num, in, take);
        sha2_block(ctx->h, buf, 1);
        in += take;
        len -= take;
        ctx->num = 0;
    }
    if (len >= BLOCK) {
        sha2_block(ctx->h, in, len / BLOCK);
        in += len & ~(BLOCK - 1);
        len &= BLOCK - 1;
    }
    if (len) {
        std::memcpy(buf, in, len);
        ctx->num = static_cast<uint32_t>(len);
    }
}

// Pads, runs the last block(s) and writes the first `words` state words.
template <class Ctx>
void sha2_final(unsigned char *md, Ctx *ctx, uint32_t words) {
    using W = std::remove_reference_t<decltype(ctx->h[0])>;
    constexpr size_t BLOCK = 16 * sizeof(W), TAIL = BLOCK - 2 * sizeof(W);
    unsigned char *buf = pending(ctx);
    size_t n = ctx->num;
    buf[n++] = 0x80;
    if (n > TAIL) {
        std::memset(buf + n, 0, BLOCK - n);
        sha2_block(ctx->h, buf, 1);
        n = 0;
    }
    std::memset(buf + n, 0, TAIL - n);
    store_be<W>(buf + TAIL, ctx->nh);
    store_be<W>(buf + TAIL + sizeof(W), ctx->nl);
    sha2_block(ctx->h, buf, 1);
    ctx->num = 0;
    std::memset(buf, 0, BLOCK);
    for (uint32_t i = 0; i < words; ++i) store_be<W>(md + sizeof(W) * i, ctx->h[i]);
}

}  // namespace

int zep_bas_SHA256_Init(bas_sha256_ctx *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    for (int i = 0; i < 8; ++i) ctx->h[i] = static_cast<uint32_t>(IV512.h[i] >> 32);
    ctx->md_len = 32;
    return 1;
}

int zep_bas_SHA256_Update(bas_sha256_ctx *ctx, const void *data, size_t len) {
    sha2_update(ctx, data, len);
    return 1;
}

int zep_bas_SHA256_Transform(bas_sha256_ctx *ctx, const unsigned char *block) {
    sha2_block(ctx->h, block, 1);
    return 1;
}

int zep_bas_SHA256_Final(unsigned char *md, bas_sha256_ctx *ctx) {
    // a shorter md_len (SHA-224) is honoured, a longer one capped at the state
    uint32_t words = ctx->md_len / 4;
    sha2_final(md, ctx, words > 8 ? 8 : words);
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
    sha2_update(ctx, data, len);
    return 1;
}

int zep_bas_SHA384_Update(bas_sha512_ctx *ctx, const void *data, size_t len) {
    return zep_bas_SHA512_Update(ctx, data, len);
}

int zep_bas_SHA512_Transform(bas_sha512_ctx *ctx, const unsigned char *block) {
    sha2_block(ctx->h, block, 1);
    return 1;
}

int zep_bas_SHA512_Final(unsigned char *md, bas_sha512_ctx *ctx) {
    // only the two lengths this context is set up for; the context is kept
    if (!md || (ctx->md_len != 48 && ctx->md_len != 64)) return 0;
    sha2_final(md, ctx, ctx->md_len / 8);
    return 1;
}

int zep_bas_SHA384_Final(unsigned char *md, bas_sha512_ctx *ctx) { return zep_bas_SHA512_Final(md, ctx); }
