// Random bytes and the per-object decryption and encryption of strings and
// streams.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/bas_util.h"
#include "pdfsupport/bas_output.h"
#include "pdfsupport/bas_security.h"

namespace {

// The kernel's generator; false when it cannot be reached at all.
bool system_random(unsigned char *buffer, size_t length) {
    // The count carries over from the first loop to the second, so bytes already delivered by
    // getrandom are kept and the device only has to fill the remainder.
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            // An interrupted call has delivered nothing, so it is simply repeated. Any other error
            // leaves the loop and lets the device be tried.
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (done == length) return true;
    // kernels without getrandom(2)
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < length) {
        ssize_t got = read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file has to stop the loop as well as an error, since a read of 0 bytes would
        // otherwise repeat forever. The comparison at the end then reports the short count as
        // failure.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return done == length;
}

constexpr unsigned char AES_SALT[4] = {0x73, 0x41, 0x6C, 0x54};  // "sAlT"

bool is_aes_algorithm(bas_crypt_algorithm a) {
    return a == BAS_CRYPT_AES_128 || a == BAS_CRYPT_PUBKEY_AES_128 || a == BAS_CRYPT_AES_256_R5 ||
           a == BAS_CRYPT_PUBKEY_AES_256 || a == BAS_CRYPT_AES_256_R6;
}

// Each algorithm listed here is also in is_aes_algorithm, so the 32-byte file key never reaches
// the RC4 branch.
bool uses_file_key(bas_crypt_algorithm a) {
    return a == BAS_CRYPT_AES_256_R5 || a == BAS_CRYPT_PUBKEY_AES_256 || a == BAS_CRYPT_AES_256_R6;
}

// Being noreturn, this lets the length and padding checks below act as plain guards with no return
// after them.
[[noreturn]] void bad_aes(bas_core *core, const char *reason) {
    zep_bas_raise(core, BAS_E_INVALID_AES_ENCRYPTED, reason);
}

}  // namespace

void zep_bas_gen_rand(bas_core *core, unsigned char *buffer, size_t length) {
    if (core->qhxrun) {
        // reproducible output for the test runs
        std::memset(buffer, 0x01, length);
        zep_bas_warn(core, BAS_E_RANDOM_NUMBER_GENERATOR);
        return;
    }
    if (length == 0) return;
    // Never fall back to a predictable generator: keys and salts come from here.
    bool ok = system_random(buffer, length);
    ZEP_BAS_ASSERT(core, ok);
}

// ---------------------------------------------------------------------------
// Per-object contexts

bas_cryptctx *zep_bas_cryptctx_new(bas_core *core) {
    auto *ctx = static_cast<bas_cryptctx *>(
        zep_bas_calloc_impl(core, sizeof(bas_cryptctx), "zep_bas_cryptctx_new"));
    ctx->core = core;
    return ctx;
}

void zep_bas_cryptctx_delete(bas_cryptctx *ctx) {
    if (!ctx) return;
    // Fetched before the wipe, because the memset clears ctx->core too and the free still needs
    // it.
    bas_core *core = ctx->core;
    // no key material left behind in freed memory
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    zep_bas_free(core, ctx);
}

int zep_bas_is_aes(const bas_security *sec) { return sec && is_aes_algorithm(sec->algorithm); }

// Size of the encrypted form: a 16-byte initialization vector plus the data padded by 1 to 16
// bytes. Adding 32 and rounding down to a multiple of 16 gives 32 for lengths 0 and 15, and 48 for
// length 16, which needs a whole extra block of padding.
size_t zep_bas_compute_aes_size(bas_core *core, ptrdiff_t length) {
    ZEP_BAS_ASSERT(core, length >= 0);
    size_t n = zep_bas_size_add(core, static_cast<size_t>(length), 32, "zep_bas_compute_aes_size");
    return n & ~size_t{15};
}

// Hashes the file key with the object and generation numbers, so that each object gets its own
// key. ctx->algorithm must be set beforehand, as it decides whether the salt is mixed in. All 16
// digest bytes are written to key; object_key works out how many of them count.
void bas_begin_crypt(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
                     unsigned char key[16]) {
    bas_core *core = ctx->core;
    int n = sec->keylen;
    ZEP_BAS_ASSERT(core, n >= 1 && n <= 16);
    // Embedded-file streams are derived like all others: a crypt filter only
    // selects the method, and other readers derive the key for every stream.
    unsigned char extra[5] = {
        static_cast<unsigned char>(objnum), static_cast<unsigned char>(objnum >> 8),
        static_cast<unsigned char>(objnum >> 16), static_cast<unsigned char>(gen),
        static_cast<unsigned char>(gen >> 8)};
    bas_md5_ctx md5;
    zep_bas_MD5_Init(&md5);
    zep_bas_MD5_Update(&md5, sec->key, static_cast<uint32_t>(n));
    // Low bytes come first, three of the object number and two of the generation: object 258,
    // generation 0 is hashed as 02 01 00 00 00.
    zep_bas_MD5_Update(&md5, extra, 5);
    if (is_aes_algorithm(ctx->algorithm)) zep_bas_MD5_Update(&md5, AES_SALT, 4);
    zep_bas_MD5_Final(key, &md5);
}

namespace {

// The key of one object: the file key for AES-256, else the derived key.
// Returns the cipher key length in bytes.
int object_key(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
               unsigned char key[32]) {
    // Must precede bas_begin_crypt, which reads it. The later encrypt and decrypt calls also pick
    // their cipher from this field.
    ctx->algorithm = sec->algorithm;
    if (uses_file_key(sec->algorithm)) {
        std::memcpy(key, sec->key, 32);
        return 32;
    }
    bas_begin_crypt(ctx, sec, objnum, gen, key);
    if (is_aes_algorithm(sec->algorithm)) return 16;
    // RC4 uses five bytes more than the file key, capped at the digest size: a 5-byte key gives
    // 10, and 11 bytes or more give 16.
    return sec->keylen + 5 < 16 ? sec->keylen + 5 : 16;
}

}  // namespace

// Sets up ctx for one object and returns how many leading bytes of data were used up: 16 for the
// AES initialization vector, 0 for RC4. Decryption has to continue after those bytes.
size_t zep_bas_begin_decrypt(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
                             const unsigned char *data, size_t length) {
    bas_core *core = ctx->core;
    if (!sec) zep_bas_raise(core, BAS_E_PASSWORD_PROVIDED_ENCRYPTED);
    unsigned char key[32];
    int n = object_key(ctx, sec, objnum, gen, key);
    if (!is_aes_algorithm(ctx->algorithm)) {
        zep_bas_ARC4_set_key(&ctx->rc4, n, key);
        return 0;
    }
    if (length < BAS_AES_BLOCK) bad_aes(core, "not enough data for initialization vector");
    zep_bas_AES_set_decrypt_key(key, n * 8, &ctx->aes);
    std::memcpy(ctx->iv, data, BAS_AES_BLOCK);
    ctx->npending = 0;
    return BAS_AES_BLOCK;
}

// Decrypts one piece and returns the number of plain bytes. AES pieces must be whole blocks and
// come in order, since ctx->iv links each to the one before. Padding is looked at and removed only
// when last is set.
size_t zep_bas_decrypt(bas_cryptctx *ctx, size_t length, const unsigned char *in,
                       unsigned char *out, int last) {
    if (!is_aes_algorithm(ctx->algorithm)) {
        zep_bas_ARC4(&ctx->rc4, length, in, out);
        return length;
    }
    bas_core *core = ctx->core;
    if (length % BAS_AES_BLOCK != 0)
        bad_aes(core, "length of data is not a multiple of the AES block size");
    if (!last) {
        zep_bas_AES_cbc_encrypt(in, out, length, &ctx->aes, ctx->iv, 0);
        return length;
    }
    // After the multiple-of-16 check this can only be length 0, which is accepted as empty output
    // without any padding.
    if (length < BAS_AES_BLOCK) return 0;
    size_t head = length - BAS_AES_BLOCK;
    unsigned char block[BAS_AES_BLOCK];
    // the last block may lie in out when in == out: take it before writing
    unsigned char tail[BAS_AES_BLOCK];
    std::memcpy(tail, in + head, BAS_AES_BLOCK);
    zep_bas_AES_cbc_encrypt(in, out, head, &ctx->aes, ctx->iv, 0);
    // The final block goes through a local buffer so that its padding never reaches out. It must
    // follow the head, whose last cipher block it is chained to.
    zep_bas_AES_cbc_encrypt(tail, block, BAS_AES_BLOCK, &ctx->aes, ctx->iv, 0);
    unsigned pad = block[BAS_AES_BLOCK - 1];
    if (pad < 1 || pad > BAS_AES_BLOCK) bad_aes(core, "illegal value for padding");
    // With length 32 and a final byte of 5, head is 16, 11 bytes are copied here and 27 is
    // returned. A pad of 16 copies nothing.
    std::memcpy(out + head, block, BAS_AES_BLOCK - pad);
    return length - pad;
}

size_t zep_bas_begin_encrypt(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
                             unsigned char out[16]) {
    bas_core *core = ctx->core;
    ZEP_BAS_ASSERT(core, sec != nullptr);
    unsigned char key[32];
    int n = object_key(ctx, sec, objnum, gen, key);
    if (!is_aes_algorithm(ctx->algorithm)) {
        zep_bas_ARC4_set_key(&ctx->rc4, n, key);
        return 0;
    }
    zep_bas_AES_set_encrypt_key(key, n * 8, &ctx->aes);
    ctx->npending = 0;
    zep_bas_gen_rand(core, ctx->iv, BAS_AES_BLOCK);
    // The vector is handed out before any encryption changes ctx->iv. It has to stand in front of
    // the cipher text, where zep_bas_begin_decrypt looks for it.
    std::memcpy(out, ctx->iv, BAS_AES_BLOCK);
    return BAS_AES_BLOCK;
}

// AES output comes in whole blocks, with up to 15 input bytes held in ctx->pending for the next
// call. The result can therefore exceed length: with 10 bytes held and 40 given, 6 complete the
// first block, 32 follow, 2 are held and 48 are returned. Leave room in out for length + 15 bytes,
// and do not let it overlap in while bytes are held, because the first block is written before the
// rest of in is read.
size_t zep_bas_encrypt(bas_cryptctx *ctx, size_t length, const unsigned char *in,
                       unsigned char *out) {
    if (!is_aes_algorithm(ctx->algorithm)) {
        zep_bas_ARC4(&ctx->rc4, length, in, out);
        return length;
    }
    if (length == 0) return 0;
    size_t have = static_cast<size_t>(ctx->npending);
    if (have + length < BAS_AES_BLOCK) {
        std::memcpy(ctx->pending + have, in, length);
        ctx->npending = static_cast<int32_t>(have + length);
        return 0;
    }
    size_t written = 0;
    if (have > 0) {
        size_t take = BAS_AES_BLOCK - have;
        std::memcpy(ctx->pending + have, in, take);
        zep_bas_AES_cbc_encrypt(ctx->pending, out, BAS_AES_BLOCK, &ctx->aes, ctx->iv, 1);
        in += take;
        length -= take;
        written = BAS_AES_BLOCK;
    }
    size_t whole = length & ~size_t{BAS_AES_BLOCK - 1};
    zep_bas_AES_cbc_encrypt(in, out + written, whole, &ctx->aes, ctx->iv, 1);
    written += whole;
    size_t rest = length - whole;
    std::memcpy(ctx->pending, in + whole, rest);
    ctx->npending = static_cast<int32_t>(rest);
    return written;
}

// Each padding byte holds the padding length: 13 held bytes are followed by three bytes of 3. With
// nothing held, a full block of 16s is written, so zep_bas_decrypt finds padding even when the
// data filled its blocks exactly. RC4 adds nothing.
size_t zep_bas_end_encrypt(bas_cryptctx *ctx, unsigned char out[16]) {
    if (!is_aes_algorithm(ctx->algorithm)) return 0;
    size_t c = static_cast<size_t>(ctx->npending);
    std::memset(ctx->pending + c, static_cast<int>(BAS_AES_BLOCK - c), BAS_AES_BLOCK - c);
    zep_bas_AES_cbc_encrypt(ctx->pending, out, BAS_AES_BLOCK, &ctx->aes, ctx->iv, 1);
    ctx->npending = 0;
    return BAS_AES_BLOCK;
}

// ---------------------------------------------------------------------------
// The /Encrypt dictionary of an output

int64_t zep_bas_write_encrypt_dict(bas_core *core, bas_output *out, const bas_security *sec,
                                   int64_t id) {
    bas_crypt_algorithm a = sec->algorithm;
    // public-key handlers cannot be written
    ZEP_BAS_ASSERT(core, a != BAS_CRYPT_PUBKEY_RC4 && a != BAS_CRYPT_PUBKEY_AES_128 &&
                             a != BAS_CRYPT_PUBKEY_AES_256 && a != BAS_CRYPT_PUBKEY_RC4_CF);
    int r = sec->revision;
    ZEP_BAS_ASSERT(core, r >= 2 && r <= 6);
    bool r56 = r == 5 || r == 6;
    id = zep_bas_begin_obj(out, id);
    zep_bas_puts(out, "<<");
    zep_bas_puts(out, "/Filter/Standard");
    switch (r) {
    case 2:
        zep_bas_puts(out, "/V 1/R 2");
        break;
    case 3:
        zep_bas_puts(out, "/V 2/R 3");
        // keylen counts bytes while this entry is in bits, so 16 is written as 128.
        zep_bas_printf(out, "/Length %d", sec->keylen * 8);
        break;
    case 4:
        zep_bas_puts(out, "/V 4/R 4");
        zep_bas_printf(out, "/Length %d", sec->keylen * 8);
        zep_bas_puts(out, "/CF<</StdCF<<");
        // The /Length inside the filter is in bytes, unlike the one above. The closing brackets
        // end both StdCF and the CF dictionary.
        zep_bas_puts(out, sec->ef_only          ? "/Length 16/CFM/AESV2/AuthEvent/EFOpen>>>>"
                          : is_aes_algorithm(a) ? "/Length 16/CFM/AESV2/AuthEvent/DocOpen>>>>"
                                                : "/Length 16/CFM/V2/AuthEvent/DocOpen>>>>");
        break;
    default:
        zep_bas_printf(out, "/V 5/R %d", r);
        zep_bas_printf(out, "/Length %d", 256);
        zep_bas_puts(out, "/CF<</StdCF<<");
        zep_bas_puts(out, sec->ef_only ? "/Length 32/CFM/AESV3/AuthEvent/EFOpen>>>>"
                                       : "/Length 32/CFM/AESV3/AuthEvent/DocOpen>>>>");
        break;
    }
    // Crypt filters exist from revision 4 on, and these entries refer to the StdCF defined above.
    // With ef_only, ordinary streams and strings stay plain through Identity and only embedded
    // files are encrypted.
    if (r >= 4) {
        zep_bas_puts(out, sec->ef_only ? "/StmF/Identity/StrF/Identity/EFF/StdCF"
                                       : "/StmF/StdCF/StrF/StdCF");
        if (sec->plainmeta) zep_bas_puts(out, "/EncryptMetadata false");
    }
    // The o and u values are longer in revisions 5 and 6. They are binary and may contain zero
    // bytes, hence the explicit lengths and hex strings.
    size_t ou = r56 ? 48 : 32;
    zep_bas_puts(out, "/O");
    zep_bas_write_hex_string(out, sec->o, ou);
    zep_bas_puts(out, "/U");
    zep_bas_write_hex_string(out, sec->u, ou);
    if (r56) {
        zep_bas_puts(out, "/OE");
        zep_bas_write_hex_string(out, sec->oe, 32);
        zep_bas_puts(out, "/UE");
        zep_bas_write_hex_string(out, sec->ue, 32);
        zep_bas_puts(out, "/Perms");
        zep_bas_write_hex_string(out, sec->perms, 16);
    }
    zep_bas_printf(out, "/P %d", sec->p);
    zep_bas_puts(out, ">>");
    zep_bas_end_obj(out);
    return id;
}
