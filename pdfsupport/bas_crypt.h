// Block and stream ciphers, digests and random bytes for the security
// handler and per-object encryption. Contexts belong to the caller; nothing
// here keeps global state except the core's generator.
#ifndef ZEP_PDFSUPPORT_BAS_CRYPT_H
#define ZEP_PDFSUPPORT_BAS_CRYPT_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

enum { BAS_AES_BLOCK = 16, BAS_MD5_DIGEST = 16 };

struct bas_aes_key {
    uint32_t rd_key[60];
    int32_t rounds;  // 10, 12 or 14
};

struct bas_rc4_key {
    int32_t x;
    int32_t y;
    uint32_t data[256];
};

struct bas_md5_ctx {
    uint32_t state[4];
    uint32_t count[2];  // length in bits, low word first
    unsigned char buffer[64];
};

struct bas_sha256_ctx {
    uint32_t h[8];
    uint32_t nl, nh;  // length in bits, low word first
    uint32_t data[16];
    uint32_t num;
    uint32_t md_len;
};

struct bas_sha512_ctx {
    uint64_t h[8];
    uint64_t nl, nh;
    unsigned char data[128];
    uint32_t num;
    uint32_t md_len;
};

struct bas_file;

// AES. Key setup: 0, -1 for a null pointer, -2 for a size other than
// 128/192/256 bits. Direction 1 encrypts, anything else decrypts.
int zep_bas_AES_set_encrypt_key(const unsigned char *key, int bits, bas_aes_key *schedule);
int zep_bas_AES_set_decrypt_key(const unsigned char *key, int bits, bas_aes_key *schedule);
void zep_bas_AES_encrypt(const unsigned char *in, unsigned char *out, const bas_aes_key *schedule);
void zep_bas_AES_decrypt(const unsigned char *in, unsigned char *out, const bas_aes_key *schedule);
void zep_bas_AES_ecb_encrypt(const unsigned char *in, unsigned char *out,
                             const bas_aes_key *schedule, int direction);
// length is a multiple of 16; ivec is updated to continue the chain
void zep_bas_AES_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                             const bas_aes_key *schedule, unsigned char *ivec, int direction);

// RC4
void zep_bas_ARC4_set_key(bas_rc4_key *key, int len, const unsigned char *data);
void zep_bas_ARC4(bas_rc4_key *key, size_t len, const unsigned char *in, unsigned char *out);

// MD5; Final clears the context
void zep_bas_MD5_Init(bas_md5_ctx *ctx);
void zep_bas_MD5_Update(bas_md5_ctx *ctx, const void *data, uint32_t len);
void zep_bas_MD5_Final(unsigned char digest[16], bas_md5_ctx *ctx);

// SHA-2
int zep_bas_SHA256_Init(bas_sha256_ctx *ctx);
int zep_bas_SHA256_Update(bas_sha256_ctx *ctx, const void *data, size_t len);
int zep_bas_SHA256_Transform(bas_sha256_ctx *ctx, const unsigned char *block);
int zep_bas_SHA256_Final(unsigned char *md, bas_sha256_ctx *ctx);
int zep_bas_SHA384_Init(bas_sha512_ctx *ctx);
int zep_bas_SHA512_Init(bas_sha512_ctx *ctx);
int zep_bas_SHA512_Update(bas_sha512_ctx *ctx, const void *data, size_t len);
int zep_bas_SHA384_Update(bas_sha512_ctx *ctx, const void *data, size_t len);
int zep_bas_SHA512_Transform(bas_sha512_ctx *ctx, const unsigned char *block);
// 0 without writing when md is null or the digest length is not 48 or 64
int zep_bas_SHA512_Final(unsigned char *md, bas_sha512_ctx *ctx);
int zep_bas_SHA384_Final(unsigned char *md, bas_sha512_ctx *ctx);

// Typed values into an MD5 context
void zep_bas_hash_uint32(uint32_t value, bas_md5_ctx *ctx);
void zep_bas_hash_boolean(int value, bas_md5_ctx *ctx);
void zep_bas_hash_scalar(double value, bas_md5_ctx *ctx);
void zep_bas_hash_native_string(bas_core *core, const char *text, bas_md5_ctx *ctx);
void zep_bas_hash_digest(const unsigned char digest[16], bas_md5_ctx *ctx);
// The whole file, read from offset 0 in pieces of 1 KB until a read gives
// nothing; the file is left at offset 0.
void zep_bas_hash_file_contents(bas_core *core, bas_file *file, bas_md5_ctx *ctx);

// Random bytes (all 0x01 with warning BAS_E_RANDOM_NUMBER_GENERATOR in
// test-run mode)
void zep_bas_gen_rand(bas_core *core, unsigned char *buffer, size_t length);

#endif
