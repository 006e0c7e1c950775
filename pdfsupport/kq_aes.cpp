// AES (FIPS 197), table-driven. The S-box and the round tables are computed
// at compile time from the field arithmetic, so no table is typed in.
#include <array>
#include <cstring>

#include "pdfsupport/bas_crypt.h"

namespace {

// Encrypts and decrypts 16-byte AES blocks, singly or chained in CBC mode, with 128, 192 or
// 256-bit keys. Tables built at compile time merge byte substitution and column mixing into one
// 32-bit lookup per state byte. A caller first expands its key with the encrypt or the decrypt
// setup, then passes that schedule to a block or CBC function working in the same direction; the
// two kinds of schedule are not interchangeable. CBC uses the processor's AES instructions when
// they are found at run time and the tables otherwise. Both paths read the same schedule and leave
// the last ciphertext block in ivec, so a further call continues the chain.
constexpr uint8_t xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

// Multiplies in the AES field by shift and add: a is doubled once per bit of b and XORed in where
// the bit is set. For b = 3 the result is a ^ xtime(a).
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b = static_cast<uint8_t>(b >> 1);
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int s) {
    return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

struct aes_tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// A shift by 32 would be undefined, so s == 0, which make_tables passes for its first table, is
// handled apart.
constexpr uint32_t rotr32(uint32_t x, int s) { return s == 0 ? x : (x >> s) | (x << (32 - s)); }

constexpr aes_tables make_tables() {
    aes_tables t{};
    // inverses through powers of the generator 3
    uint8_t exp_t[255] = {}, log_t[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        exp_t[i] = p;
        log_t[p] = static_cast<uint8_t>(i);
        // p ^ xtime(p) is 3p, so p runs 1, 3, 5, 15 and so on through the 255 nonzero bytes. This
        // fills log_t for every index but 0.
        p = static_cast<uint8_t>(p ^ xtime(p));
    }
    for (int i = 0; i < 256; ++i) {
        // The inverse of 3^n is 3^(255-n). The modulo matters for i = 1, whose logarithm 0 would
        // otherwise index one past exp_t. Zero has no inverse and is mapped to 0.
        uint8_t inv = i == 0 ? 0 : exp_t[(255 - log_t[i]) % 255];
        // The affine step of the S-box. For i = 1, inv is 1, the rotations XOR to 0x1f, and 0x1f ^
        // 0x63 gives 0x7c.
        uint8_t s = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                         rotl8(inv, 4) ^ 0x63);
        t.sbox[i] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(i);
    }
    // This needs its own loop: inv_sbox is filled in the order of S-box values, so it is complete
    // only after the loop above has ended.
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        // column (2s, s, s, 3s), first row in the high byte
        uint32_t e = (static_cast<uint32_t>(gmul(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                     (static_cast<uint32_t>(s) << 8) | gmul(s, 3);
        uint8_t v = t.inv_sbox[i];
        // Column (14v, 9v, 13v, 11v) of the inverse mix, so that one lookup both undoes the S-box
        // and unmixes the byte.
        uint32_t d = (static_cast<uint32_t>(gmul(v, 14)) << 24) |
                     (static_cast<uint32_t>(gmul(v, 9)) << 16) |
                     (static_cast<uint32_t>(gmul(v, 13)) << 8) | gmul(v, 11);
        for (int k = 0; k < 4; ++k) {
            // Table k is table 0 rotated right by k bytes, which places the contribution of a byte
            // in row k without a rotation at run time.
            t.te[k][i] = rotr32(e, 8 * k);
            t.td[k][i] = rotr32(d, 8 * k);
        }
    }
    return t;
}

constexpr aes_tables T = make_tables();

inline uint32_t load_be(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void store_be(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint32_t sub_word(uint32_t w) {
    return (static_cast<uint32_t>(T.sbox[w >> 24]) << 24) |
           (static_cast<uint32_t>(T.sbox[(w >> 16) & 0xff]) << 16) |
           (static_cast<uint32_t>(T.sbox[(w >> 8) & 0xff]) << 8) | T.sbox[w & 0xff];
}

// InvMixColumns of one round-key word: Td of the S-box value undoes the S-box
inline uint32_t inv_mix_word(uint32_t w) {
    return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xff]] ^
           T.td[2][T.sbox[(w >> 8) & 0xff]] ^ T.td[3][T.sbox[w & 0xff]];
}

// b0 is the high byte, row 0 of the column, matching the big-endian layout of load_be and the
// tables.
inline uint8_t b0(uint32_t x) { return static_cast<uint8_t>(x >> 24); }
inline uint8_t b1(uint32_t x) { return static_cast<uint8_t>(x >> 16); }
inline uint8_t b2(uint32_t x) { return static_cast<uint8_t>(x >> 8); }
inline uint8_t b3(uint32_t x) { return static_cast<uint8_t>(x); }

}  // namespace

// Returns 0, -1 for a null pointer or -2 for an unsupported key size; on an error the schedule is
// left untouched. A 128-bit key gives nk = 4, 10 rounds and 44 words, a 256-bit key nk = 8, 14
// rounds and 60 words.
int zep_bas_AES_set_encrypt_key(const unsigned char *key, int bits, bas_aes_key *schedule) {
    if (!key || !schedule) return -1;
    if (bits != 128 && bits != 192 && bits != 256) return -2;
    int nk = bits / 32;
    int rounds = nk + 6;
    uint32_t *w = schedule->rd_key;
    for (int i = 0; i < nk; ++i) w[i] = load_be(key + 4 * i);
    uint32_t rcon = 0x01;
    int total = 4 * (rounds + 1);
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ (rcon << 24);
            // Doubling must happen in the field: a 128-bit key uses ten constants, and the ninth,
            // after 0x80, is 0x1b.
            rcon = xtime(static_cast<uint8_t>(rcon));
        } else if (nk > 6 && i % nk == 4) {
            // Keys of 256 bits get an extra substitution halfway through each group of eight
            // words.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // Clears the words that shorter keys leave over, such as 44 to 59 for 128 bits, so no earlier
    // contents remain.
    for (int i = total; i < 60; ++i) w[i] = 0;
    schedule->rounds = rounds;
    return 0;
}

// Expands the key as for encryption, then converts the schedule in place for the equivalent
// inverse cipher. The error codes are those of the encrypt setup.
int zep_bas_AES_set_decrypt_key(const unsigned char *key, int bits, bas_aes_key *schedule) {
    int rc = zep_bas_AES_set_encrypt_key(key, bits, schedule);
    if (rc != 0) return rc;
    uint32_t *w = schedule->rd_key;
    int rounds = schedule->rounds;
    // reverse the order of the round keys
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
        for (int k = 0; k < 4; ++k) {
            // Round keys trade places as groups of four with their word order kept. With 10
            // rounds, words 0-3 swap with 40-43, and the middle key at 20 stays.
            uint32_t tmp = w[i + k];
            w[i + k] = w[j + k];
            w[j + k] = tmp;
        }
    // Decryption rounds unmix the state before adding the key, so the inner round keys must be
    // unmixed too. The first and last keys are added without a mix and stay as they are.
    for (int i = 4; i < 4 * rounds; ++i) w[i] = inv_mix_word(w[i]);
    return 0;
}

namespace {

// One round over the four state words. Column c takes its row r from state
// word c + r * Step: a shift of 1 gives the cipher's row rotation
// (ShiftRows), 3 the equivalent inverse cipher's (InvShiftRows).
template <int Step, class Column>
inline void round4(uint32_t (&s)[4], const uint32_t *rk, Column column) {
    auto at = [&](int c) {
        return column(s[c], s[(c + Step) & 3], s[(c + 2 * Step) & 3], s[(c + 3 * Step) & 3]) ^ rk[c];
    };
    // All four results are formed before s changes, because each of them reads all four old words.
    uint32_t t0 = at(0), t1 = at(1), t2 = at(2), t3 = at(3);
    s[0] = t0;
    s[1] = t1;
    s[2] = t2;
    s[3] = t3;
}

// te and the S-box encrypt; td and the inverse S-box decrypt with a
// decryption schedule.
template <bool Decrypt>
void crypt_block(const unsigned char *in, unsigned char *out, const bas_aes_key *schedule) {
    constexpr int step = Decrypt ? 3 : 1;
    const auto &tab = Decrypt ? T.td : T.te;
    const uint8_t *box = Decrypt ? T.inv_sbox : T.sbox;
    const uint32_t *rk = schedule->rd_key;
    // The whole input is read here, before out is written, so in and out may be the same block.
    uint32_t s[4] = {load_be(in) ^ rk[0], load_be(in + 4) ^ rk[1], load_be(in + 8) ^ rk[2],
                     load_be(in + 12) ^ rk[3]};
    for (int r = 1; r < schedule->rounds; ++r) {
        rk += 4;
        round4<step>(s, rk, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
            return tab[0][b0(a)] ^ tab[1][b1(b)] ^ tab[2][b2(c)] ^ tab[3][b3(d)];
        });
    }
    rk += 4;
    // The last round has no column mixing, so it takes plain S-box bytes instead of table words.
    round4<step>(s, rk, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (static_cast<uint32_t>(box[b0(a)]) << 24) | (static_cast<uint32_t>(box[b1(b)]) << 16) |
               (static_cast<uint32_t>(box[b2(c)]) << 8) | box[b3(d)];
    });
    store_be(out, s[0]);
    store_be(out + 4, s[1]);
    store_be(out + 8, s[2]);
    store_be(out + 12, s[3]);
}

}  // namespace

void zep_bas_AES_encrypt(const unsigned char *in, unsigned char *out, const bas_aes_key *schedule) {
    crypt_block<false>(in, out, schedule);
}

void zep_bas_AES_decrypt(const unsigned char *in, unsigned char *out, const bas_aes_key *schedule) {
    crypt_block<true>(in, out, schedule);
}

// Handles exactly one block; a direction other than 1 decrypts and needs a decryption schedule.
void zep_bas_AES_ecb_encrypt(const unsigned char *in, unsigned char *out,
                             const bas_aes_key *schedule, int direction) {
    if (direction == 1)
        zep_bas_AES_encrypt(in, out, schedule);
    else
        zep_bas_AES_decrypt(in, out, schedule);
}

// ---------------------------------------------------------------------------
// CBC with the AES instructions where the processor has them: the same
// schedules (the decryption schedule is already the equivalent inverse
// cipher's), taken over as bytes.

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// The processor is probed once and the answer kept. Both features are required because the
// functions below are compiled for both.
bool have_aesni() {
    static const bool yes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return yes;
}

__attribute__((target("aes,sse4.1"))) inline void load_keys(const bas_aes_key *schedule,
                                                             __m128i *k) {
    for (int r = 0; r <= schedule->rounds; ++r) {
        unsigned char b[16];
        // The schedule holds words as numbers, while the instructions take round keys as bytes in
        // memory order; store_be restores that order.
        for (int i = 0; i < 4; ++i) store_be(b + 4 * i, schedule->rd_key[4 * r + i]);
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    }
}

__attribute__((target("aes,sse4.1"))) void cbc_encrypt_ni(const unsigned char *in,
                                                          unsigned char *out, size_t length,
                                                          const bas_aes_key *schedule,
                                                          unsigned char *ivec) {
    // Room for the 15 round keys of 14 rounds; the caller checks the round count before coming
    // here.
    __m128i k[15];
    load_keys(schedule, k);
    int rounds = schedule->rounds;
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec));
    for (size_t off = 0; off + 16 <= length; off += 16) {
        // Each block needs the previous ciphertext in x, so encryption cannot run blocks side by
        // side as decryption does.
        x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + off)));
        x = _mm_xor_si128(x, k[0]);
        for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
        x = _mm_aesenclast_si128(x, k[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + off), x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), x);
}

__attribute__((target("aes,sse4.1"))) void cbc_decrypt_ni(const unsigned char *in,
                                                          unsigned char *out, size_t length,
                                                          const bas_aes_key *schedule,
                                                          unsigned char *ivec) {
    __m128i k[15];
    load_keys(schedule, k);
    int rounds = schedule->rounds;
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec));
    size_t off = 0;
    // four blocks at a time: CBC decryption has no chain between blocks
    for (; off + 64 <= length; off += 64) {
        const __m128i *src = reinterpret_cast<const __m128i *>(in + off);
        // All four ciphertext blocks are kept in registers: they are the chain values for the
        // blocks after them, and the stores below overwrite them when in == out.
        __m128i c0 = _mm_loadu_si128(src), c1 = _mm_loadu_si128(src + 1);
        __m128i c2 = _mm_loadu_si128(src + 2), c3 = _mm_loadu_si128(src + 3);
        __m128i x0 = _mm_xor_si128(c0, k[0]), x1 = _mm_xor_si128(c1, k[0]);
        __m128i x2 = _mm_xor_si128(c2, k[0]), x3 = _mm_xor_si128(c3, k[0]);
        for (int r = 1; r < rounds; ++r) {
            x0 = _mm_aesdec_si128(x0, k[r]);
            x1 = _mm_aesdec_si128(x1, k[r]);
            x2 = _mm_aesdec_si128(x2, k[r]);
            x3 = _mm_aesdec_si128(x3, k[r]);
        }
        x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, k[rounds]), prev);
        x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, k[rounds]), c0);
        x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, k[rounds]), c1);
        x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, k[rounds]), c2);
        __m128i *dst = reinterpret_cast<__m128i *>(out + off);
        _mm_storeu_si128(dst, x0);
        _mm_storeu_si128(dst + 1, x1);
        _mm_storeu_si128(dst + 2, x2);
        _mm_storeu_si128(dst + 3, x3);
        prev = c3;
    }
    // Takes the up to three whole blocks left over. With length 100, one group of 64 bytes and two
    // single blocks are done, and the last 4 bytes are not processed.
    for (; off + 16 <= length; off += 16) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + off));
        __m128i x = _mm_xor_si128(c, k[0]);
        for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
        x = _mm_xor_si128(_mm_aesdeclast_si128(x, k[rounds]), prev);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + off), x);
        prev = c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), prev);
}

}  // namespace
#endif

// Works on whole blocks; bytes past the last full one are neither read nor written. Direction 1
// encrypts, other values decrypt, and ivec is updated in place.
void zep_bas_AES_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                             const bas_aes_key *schedule, unsigned char *ivec, int direction) {
#if defined(__x86_64__)
    // The range check keeps load_keys within its 15-entry array; other round counts go to the
    // table code.
    if (have_aesni() && schedule->rounds >= 10 && schedule->rounds <= 14) {
        if (direction == 1)
            cbc_encrypt_ni(in, out, length, schedule, ivec);
        else
            cbc_decrypt_ni(in, out, length, schedule, ivec);
        return;
    }
#endif
    unsigned char block[BAS_AES_BLOCK];
    if (direction == 1) {
        for (size_t off = 0; off + BAS_AES_BLOCK <= length; off += BAS_AES_BLOCK) {
            for (int i = 0; i < BAS_AES_BLOCK; ++i)
                block[i] = static_cast<unsigned char>(in[off + static_cast<size_t>(i)] ^ ivec[i]);
            zep_bas_AES_encrypt(block, out + off, schedule);
            std::memcpy(ivec, out + off, BAS_AES_BLOCK);
        }
    } else {
        unsigned char cipher[BAS_AES_BLOCK];
        for (size_t off = 0; off + BAS_AES_BLOCK <= length; off += BAS_AES_BLOCK) {
            // the input block may be overwritten when in == out
            std::memcpy(cipher, in + off, BAS_AES_BLOCK);
            zep_bas_AES_decrypt(cipher, block, schedule);
            for (int i = 0; i < BAS_AES_BLOCK; ++i)
                out[off + static_cast<size_t>(i)] = static_cast<unsigned char>(block[i] ^ ivec[i]);
            // ivec may change only after the XOR above has used it, and it takes the saved
            // ciphertext because out may have replaced the input.
            std::memcpy(ivec, cipher, BAS_AES_BLOCK);
        }
    }
}
