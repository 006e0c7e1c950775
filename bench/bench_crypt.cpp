// Decryption throughput of the per-object ciphers against OpenSSL's
// libcrypto (linked into the benchmark binary only), plus MD5 and SHA-256.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pdfsupport/bas_crypt.h"

#ifdef ZEP_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#endif

namespace {

constexpr size_t BUF = 64 * 1024;

std::vector<unsigned char> data_block() {
    std::vector<unsigned char> v(BUF);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

const unsigned char KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BUF));
}

void BM_zep_aes128_cbc_decrypt(benchmark::State &state) {
    auto in = data_block();
    std::vector<unsigned char> out(BUF);
    bas_aes_key k;
    zep_bas_AES_set_decrypt_key(KEY, 128, &k);
    unsigned char iv[16] = {0};
    for (auto _ : state) {
        zep_bas_AES_cbc_encrypt(in.data(), out.data(), BUF, &k, iv, 0);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}
BENCHMARK(BM_zep_aes128_cbc_decrypt);

void BM_zep_rc4(benchmark::State &state) {
    auto in = data_block();
    std::vector<unsigned char> out(BUF);
    bas_rc4_key k;
    zep_bas_ARC4_set_key(&k, 16, KEY);
    for (auto _ : state) {
        zep_bas_ARC4(&k, BUF, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}
BENCHMARK(BM_zep_rc4);

void BM_zep_md5(benchmark::State &state) {
    auto in = data_block();
    unsigned char d[16];
    for (auto _ : state) {
        bas_md5_ctx c;
        zep_bas_MD5_Init(&c);
        zep_bas_MD5_Update(&c, in.data(), BUF);
        zep_bas_MD5_Final(d, &c);
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state);
}
BENCHMARK(BM_zep_md5);

void BM_zep_sha256(benchmark::State &state) {
    auto in = data_block();
    unsigned char d[32];
    for (auto _ : state) {
        bas_sha256_ctx c;
        zep_bas_SHA256_Init(&c);
        zep_bas_SHA256_Update(&c, in.data(), BUF);
        zep_bas_SHA256_Final(d, &c);
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state);
}
BENCHMARK(BM_zep_sha256);

#ifdef ZEP_BENCH_OPENSSL

void evp_decrypt(benchmark::State &state, const EVP_CIPHER *cipher) {
    if (!cipher) {
        state.SkipWithError("cipher not available");
        return;
    }
    auto in = data_block();
    std::vector<unsigned char> out(BUF + 32);
    unsigned char iv[16] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, cipher, nullptr, KEY, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(BUF));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    set_bytes(state);
}

void BM_openssl_aes128_cbc_decrypt(benchmark::State &state) { evp_decrypt(state, EVP_aes_128_cbc()); }
BENCHMARK(BM_openssl_aes128_cbc_decrypt);

void BM_openssl_rc4(benchmark::State &state) {
    // RC4 lives in the legacy provider of OpenSSL 3
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)deflt;
    EVP_CIPHER *rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    evp_decrypt(state, rc4);
    EVP_CIPHER_free(rc4);
}
BENCHMARK(BM_openssl_rc4);

void BM_openssl_md5(benchmark::State &state) {
    auto in = data_block();
    unsigned char d[16];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(in.data(), BUF, d, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state);
}
BENCHMARK(BM_openssl_md5);

void BM_openssl_sha256(benchmark::State &state) {
    auto in = data_block();
    unsigned char d[32];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(in.data(), BUF, d, &n, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state);
}
BENCHMARK(BM_openssl_sha256);

#endif

}  // namespace
