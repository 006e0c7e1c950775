// MD5 (RFC 1321) and the functions that feed typed values into it.
#include <array>
#include <cmath>
#include <cstring>

#include "core/bas_file.h"
#include "pdfsupport/bas_crypt.h"

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), as RFC 1321 defines it
const std::array<uint32_t, 64> &md5_sines() {
    static const std::array<uint32_t, 64> table = [] {
        std::array<uint32_t, 64> t{};
        for (int i = 0; i < 64; ++i)
            t[static_cast<size_t>(i)] =
                static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
        return t;
    }();
    return table;
}

// One row per round; the step number modulo 4 picks the column.
constexpr int md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// s must lie between 1 and 31, since a shift by 32 is undefined; md5_shift holds 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void md5_transform(uint32_t state[4], const unsigned char *block, const uint32_t *t) {
    uint32_t m[16];
    // The words are read little-endian byte by byte, so neither host byte order nor alignment
    // matters.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // one loop per round, so that each has a fixed function and unrolls
    auto step = [&](uint32_t f, int i, int g, int s) {
        // f arrives as a value, computed from the old b, c and d, so the registers can rotate
        // here.
        uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + t[i] + m[g], s);
        a = tmp;
    };
    for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i, md5_shift[0][i & 3]);
    for (int i = 16; i < 32; ++i) step((d & b) | (~d & c), i, (5 * i + 1) & 15, md5_shift[1][i & 3]);
    for (int i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) & 15, md5_shift[2][i & 3]);
    for (int i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) & 15, md5_shift[3][i & 3]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void zep_bas_MD5_Init(bas_md5_ctx *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
}

void zep_bas_MD5_Update(bas_md5_ctx *ctx, const void *data, uint32_t len) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    // count holds the length in bits as a 64-bit number, low word first; bits 3 to 8 of the low
    // word are the number of bytes waiting in buffer.
    uint32_t index = (ctx->count[0] >> 3) & 0x3f;
    uint32_t lowbits = len << 3;
    ctx->count[0] += lowbits;
    // Unsigned wrap shows the carry; len >> 29 adds the bits that len << 3 loses.
    if (ctx->count[0] < lowbits) ++ctx->count[1];
    ctx->count[1] += len >> 29;
    const uint32_t *t = md5_sines().data();
    uint32_t i = 0;
    uint32_t part = 64 - index;
    // With 60 bytes waiting and 10 new ones, part is 4: one block is done and 6 bytes remain for
    // the buffer.
    if (len >= part) {
        std::memcpy(ctx->buffer + index, in, part);
        md5_transform(ctx->state, ctx->buffer, t);
        for (i = part; len - i >= 64; i += 64) md5_transform(ctx->state, in + i, t);
        index = 0;
    }
    if (len > i) std::memcpy(ctx->buffer + index, in + i, len - i);
}

void zep_bas_MD5_Final(unsigned char digest[16], bas_md5_ctx *ctx) {
    unsigned char bits[8];
    // The length is saved before the padding, because padding goes through zep_bas_MD5_Update and
    // changes count.
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<unsigned char>(ctx->count[0] >> (8 * i));
        bits[4 + i] = static_cast<unsigned char>(ctx->count[1] >> (8 * i));
    }
    static const unsigned char pad[64] = {0x80};
    uint32_t index = (ctx->count[0] >> 3) & 0x3f;
    // Padding leaves 8 bytes for the length: index 10 gets 46 bytes, index 60 gets 60, since the 4
    // left in the block would not do.
    uint32_t padlen = index < 56 ? 56 - index : 120 - index;
    zep_bas_MD5_Update(ctx, pad, padlen);
    zep_bas_MD5_Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(ctx->state[i] >> (8 * k));
    std::memset(ctx, 0, sizeof *ctx);
}

void zep_bas_hash_uint32(uint32_t value, bas_md5_ctx *ctx) {
    // Fixed big-endian order makes the digest independent of the host.
    unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    zep_bas_MD5_Update(ctx, b, 4);
}

void zep_bas_hash_boolean(int value, bas_md5_ctx *ctx) {
    zep_bas_hash_uint32(static_cast<uint32_t>(value), ctx);
}

void zep_bas_hash_scalar(double value, bas_md5_ctx *ctx) {
    // out-of-range and non-finite products saturate, so the cast is defined
    double v = value * 10000.0;
    int32_t n;
    // NaN is the one value unequal to itself and hashes as 0. Scaling by 10000 and truncating
    // drops what lies beyond four decimals: 1.23456 and 1.23459 both give 12345.
    if (!(v == v))
        n = 0;
    else if (v >= 2147483647.0)
        n = INT32_MAX;
    else if (v <= -2147483648.0)
        n = INT32_MIN;
    else
        n = static_cast<int32_t>(v);
    zep_bas_hash_uint32(static_cast<uint32_t>(n), ctx);
}

void zep_bas_hash_native_string(bas_core *, const char *text, bas_md5_ctx *ctx) {
    // A null text adds nothing, the same as an empty one. No length or terminator is hashed, so
    // "ab" then "c" equals "abc".
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0) {
        uint32_t piece = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        zep_bas_MD5_Update(ctx, text, piece);
        text += piece;
        n -= piece;
    }
}

void zep_bas_hash_digest(const unsigned char digest[16], bas_md5_ctx *ctx) {
    zep_bas_MD5_Update(ctx, digest, 16);
}

void zep_bas_hash_file_contents(bas_core *, bas_file *file, bas_md5_ctx *ctx) {
    if (!file) return;
    unsigned char piece[1024];
    // Reads from the start whatever the position was, and leaves the file at its start, not where
    // it stood.
    zep_bas_fseek(file, 0, SEEK_SET);
    for (size_t n; (n = zep_bas_fread(piece, 1, sizeof piece, file)) > 0;)
        zep_bas_MD5_Update(ctx, piece, static_cast<uint32_t>(n));
    zep_bas_fseek(file, 0, SEEK_SET);
}
