// The standard security handler's record (passwords checked, file key) and
// the per-object decryption and encryption of strings and streams.
#ifndef ZEP_PDFSUPPORT_BAS_SECURITY_H
#define ZEP_PDFSUPPORT_BAS_SECURITY_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "pdfsupport/bas_crypt.h"

struct bas_bs;

typedef int32_t bas_crypt_algorithm;
enum {
    BAS_CRYPT_UNKNOWN = -1,
    BAS_CRYPT_NONE = 0,
    BAS_CRYPT_RC4_40 = 1,
    BAS_CRYPT_RC4_128 = 2,
    BAS_CRYPT_RC4_128_CF = 3,
    BAS_CRYPT_AES_128 = 4,
    BAS_CRYPT_PUBKEY_RC4 = 5,
    BAS_CRYPT_PUBKEY_AES_128 = 6,
    BAS_CRYPT_APS = 7,
    BAS_CRYPT_EBX = 8,
    BAS_CRYPT_AES_256_R5 = 9,
    BAS_CRYPT_PUBKEY_AES_256 = 10,
    BAS_CRYPT_AES_256_R6 = 11,
    BAS_CRYPT_PUBKEY_RC4_CF = 12
};

struct bas_security {
    bas_crypt_algorithm algorithm;
    int32_t revision;
    int32_t keylen;  // bytes
    unsigned char key[32];
    unsigned char u[48];
    unsigned char ue[32];
    unsigned char o[48];
    unsigned char oe[32];
    unsigned char perms[16];
    int32_t p;
    int32_t plainmeta;
    int32_t ef_only;
    int32_t master;
    void *caller_ptr;
    int caller_int;
};

struct bas_cryptctx {
    bas_core *core;
    bas_crypt_algorithm algorithm;
    bas_rc4_key rc4;
    bas_aes_key aes;
    unsigned char iv[16];
    unsigned char pending[16];
    int32_t npending;
};

extern const unsigned char bas_password_pad[32];

// --- passwords and file key

// password: NUL-terminated bytes or null. Null when no password verifies.
bas_security *zep_bas_init_decrypt(bas_core *core, const char *password, int revision, int keylen,
                                   const unsigned char *u, const unsigned char *ue,
                                   const unsigned char *o, const unsigned char *oe,
                                   const unsigned char *perms, int permslen, int p,
                                   const bas_bs *id, int plainmeta, int ef_only, void *caller_ptr,
                                   int caller_int, bas_crypt_algorithm algorithm);
int zep_bas_empty_owner(bas_core *core, int revision, int keylen, const unsigned char *u,
                        const unsigned char *ue, const unsigned char *o, const unsigned char *oe,
                        int p, const bas_bs *id, int plainmeta);
int zep_bas_empty_user(bas_core *core, int revision, int keylen, const unsigned char *u,
                       const unsigned char *ue, const unsigned char *o, int p, const bas_bs *id,
                       int plainmeta);
int zep_bas_master_access(const bas_security *sec);
int zep_bas_encrypt_get_permissions(const bas_security *sec);
int zep_bas_encrypt_get_plainmeta(const bas_security *sec);
int zep_bas_encrypt_get_ef_only(const bas_security *sec);
bas_security *zep_bas_dup_cryptdata(bas_core *core, const bas_security *sec);

typedef int (*bas_key_callback)(bas_core *core, void *context, int keylen, int plainmeta,
                                unsigned char key[32], uint32_t *permissions);
bas_security *zep_bas_init_decrypt_callback(bas_core *core, int keylen, bas_key_callback callback,
                                            void *context, int plainmeta, int ef_only,
                                            void *caller_ptr, int caller_int,
                                            bas_crypt_algorithm algorithm);

// A password as PDFDocEncoding bytes (temporary memory); strict raises for
// a character the encoding lacks instead of making it a space.
char *zep_bas_convert_password_pdfdoc(bas_core *core, const char *password, int encoding,
                                      int strict);
// SASLprep of a password read as UTF-8 or as 8-bit bytes in the encoding
// (temporary memory, at most 127 bytes of UTF-8).
char *zep_bas_convert_password_uc(bas_core *core, const char *password, int encoding, int bidi);

// The record of an encrypted output, or null when nothing asks for
// encryption. compatibility: 100 x major + 10 x minor (+ extension level).
bas_security *zep_bas_init_encrypt(bas_core *core, const bas_bs *id, bas_crypt_algorithm algorithm,
                                   const char *userpw, const char *masterpw, int restrictions,
                                   int compatibility, int plainmeta, int ef_only);

// --- per-object decryption and encryption

bas_cryptctx *zep_bas_cryptctx_new(bas_core *core);
void zep_bas_cryptctx_delete(bas_cryptctx *ctx);
int zep_bas_is_aes(const bas_security *sec);
size_t zep_bas_compute_aes_size(bas_core *core, ptrdiff_t length);
void bas_begin_crypt(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
                     unsigned char key[16]);
size_t zep_bas_begin_decrypt(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
                             const unsigned char *data, size_t length);
// out holds length bytes; in and out may coincide
size_t zep_bas_decrypt(bas_cryptctx *ctx, size_t length, const unsigned char *in,
                       unsigned char *out, int last);
size_t zep_bas_begin_encrypt(bas_cryptctx *ctx, const bas_security *sec, int objnum, int gen,
                             unsigned char out[16]);
// out holds length + 15 bytes (AES completes a pending block first)
size_t zep_bas_encrypt(bas_cryptctx *ctx, size_t length, const unsigned char *in,
                       unsigned char *out);
size_t zep_bas_end_encrypt(bas_cryptctx *ctx, unsigned char out[16]);

#endif
