// Decryption throughput of the per-object ciphers against OpenSSL's
// libcrypto (linked into the benchmark binary only), the table-driven AES
// block functions (the path of processors without AES instructions), and
// MD5, SHA-256 and SHA-512.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "pdfsupport/bas_crypt.h"

#ifdef ZEP_BENCH_OPENSSL
// the block functions are the table-driven peer of ours
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

// A multiple of the 16-byte AES block: 65536 / 16 = 4096 whole blocks, so no cipher here needs
// padding or a partial block.
constexpr size_t BUF = 64 * 1024;

std::vector<unsigned char> data_block() {
    std::vector<unsigned char> v(BUF);
    // A fixed pattern, equal on every run and for both libraries: the first bytes are 7, 138 and
    // 13 (2 * 131 + 7 = 269, less 256).
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

// 16 bytes, the 128 bits that the AES and RC4 set-up calls ask for.
const unsigned char KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_zep_aes128_cbc_decrypt(benchmark::State &state) {
    auto in = data_block();
    std::vector<unsigned char> out(BUF);
    bas_aes_key k;
    // The key schedule is built once, outside the loop, so only the decryption is timed. The input
    // was never encrypted; the output has no meaning and is not checked.
    zep_bas_AES_set_decrypt_key(KEY, 128, &k);
    unsigned char iv[16] = {0};
    for (auto _ : state) {
        zep_bas_AES_cbc_encrypt(in.data(), out.data(), BUF, &k, iv, 0);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, BUF);
}
BENCHMARK(BM_zep_aes128_cbc_decrypt);

// One block function over the buffer, block by block (ECB).
template <class Key, class Block>
void blocks(benchmark::State &state, const Key &key, Block block) {
    // The block function is a parameter taking input, output and key, which lets our functions and
    // OpenSSL's run through the same loop. Offsets go from 0 to 65520, and no block depends on the
    // one before it.
    auto in = data_block();
    std::vector<unsigned char> out(BUF);
    for (auto _ : state) {
        for (size_t off = 0; off < BUF; off += 16) block(in.data() + off, out.data() + off, &key);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, BUF);
}

void BM_zep_aes128_block_encrypt(benchmark::State &state) {
    bas_aes_key k;
    zep_bas_AES_set_encrypt_key(KEY, 128, &k);
    blocks(state, k, zep_bas_AES_encrypt);
}
BENCHMARK(BM_zep_aes128_block_encrypt);

void BM_zep_aes128_block_decrypt(benchmark::State &state) {
    // Decryption needs its own key schedule; one made by the encrypt set-up would not serve here.
    bas_aes_key k;
    zep_bas_AES_set_decrypt_key(KEY, 128, &k);
    blocks(state, k, zep_bas_AES_decrypt);
}
BENCHMARK(BM_zep_aes128_block_decrypt);

void BM_zep_rc4(benchmark::State &state) {
    auto in = data_block();
    std::vector<unsigned char> out(BUF);
    bas_rc4_key k;
    // The key is set once. RC4 is a stream cipher whose state moves on with each byte, so later
    // iterations continue the key stream and key set-up is not timed.
    zep_bas_ARC4_set_key(&k, 16, KEY);
    for (auto _ : state) {
        zep_bas_ARC4(&k, BUF, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, BUF);
}
BENCHMARK(BM_zep_rc4);

// A fresh digest of the whole buffer per iteration.
template <class Ctx, size_t Len, auto Init, auto Update, auto Final>
void digest(benchmark::State &state) {
    // The context is made anew in each iteration because Final ends a digest. Len must be the
    // digest's full size in bytes (16, 32 or 64 below), since Final writes that much into d.
    auto in = data_block();
    unsigned char d[Len];
    for (auto _ : state) {
        Ctx c;
        Init(&c);
        Update(&c, in.data(), BUF);
        Final(d, &c);
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state, BUF);
}

void BM_zep_md5(benchmark::State &state) {
    digest<bas_md5_ctx, 16, zep_bas_MD5_Init, zep_bas_MD5_Update, zep_bas_MD5_Final>(state);
}
BENCHMARK(BM_zep_md5);

void BM_zep_sha256(benchmark::State &state) {
    digest<bas_sha256_ctx, 32, zep_bas_SHA256_Init, zep_bas_SHA256_Update, zep_bas_SHA256_Final>(state);
}
BENCHMARK(BM_zep_sha256);

void BM_zep_sha512(benchmark::State &state) {
    digest<bas_sha512_ctx, 64, zep_bas_SHA512_Init, zep_bas_SHA512_Update, zep_bas_SHA512_Final>(state);
}
BENCHMARK(BM_zep_sha512);

#ifdef ZEP_BENCH_OPENSSL

// Shared by CBC and RC4. A null cipher, as a failed fetch returns, skips the benchmark instead of
// reaching OpenSSL.
void evp_decrypt(benchmark::State &state, const EVP_CIPHER *cipher) {
    if (!cipher) {
        state.SkipWithError("cipher not available");
        return;
    }
    auto in = data_block();
    // The spare room is there because EVP_DecryptUpdate may write up to a block more than its
    // input.
    std::vector<unsigned char> out(BUF + 32);
    unsigned char iv[16] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, cipher, nullptr, KEY, iv);
    // With padding on, a block cipher holds back the last block until a final call, which this
    // loop never makes. With it off, each update yields all 65536 bytes.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(BUF));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    set_bytes(state, BUF);
}

void BM_openssl_aes128_cbc_decrypt(benchmark::State &state) { evp_decrypt(state, EVP_aes_128_cbc()); }
BENCHMARK(BM_openssl_aes128_cbc_decrypt);

void BM_openssl_aes128_block_encrypt(benchmark::State &state) {
    AES_KEY k;
    AES_set_encrypt_key(KEY, 128, &k);
    blocks(state, k, AES_encrypt);
}
BENCHMARK(BM_openssl_aes128_block_encrypt);

void BM_openssl_aes128_block_decrypt(benchmark::State &state) {
    AES_KEY k;
    AES_set_decrypt_key(KEY, 128, &k);
    blocks(state, k, AES_decrypt);
}
BENCHMARK(BM_openssl_aes128_block_decrypt);

void BM_openssl_rc4(benchmark::State &state) {
    // RC4 lives in the legacy provider of OpenSSL 3
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider by hand stops OpenSSL from loading the default one by itself, so it is
    // loaded here too; without it the other EVP benchmarks could lose their algorithms. Both are
    // static and stay loaded for the process.
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    EVP_CIPHER *rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    evp_decrypt(state, rc4);
    EVP_CIPHER_free(rc4);
}
BENCHMARK(BM_openssl_rc4);

// EVP_Digest does set-up, update and final in one call, matching the work of digest() above. The
// buffer has OpenSSL's maximum digest size, so it fits each of the three.
void evp_digest(benchmark::State &state, const EVP_MD *md) {
    auto in = data_block();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(in.data(), BUF, d, &n, md, nullptr);
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state, BUF);
}

void BM_openssl_md5(benchmark::State &state) { evp_digest(state, EVP_md5()); }
BENCHMARK(BM_openssl_md5);

void BM_openssl_sha256(benchmark::State &state) { evp_digest(state, EVP_sha256()); }
BENCHMARK(BM_openssl_sha256);

void BM_openssl_sha512(benchmark::State &state) { evp_digest(state, EVP_sha512()); }
BENCHMARK(BM_openssl_sha512);

#endif

}  // namespace
