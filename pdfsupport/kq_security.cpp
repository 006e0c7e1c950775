// The standard security handler: password checks for revisions 2 to 6, the
// file key and the security record.
#include <algorithm>
#include <cstring>

#include <unicode/udata.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "core/bas_chartabs.h"
#include "core/bas_convert.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_mt.h"
#include "core/bas_owner.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "pdfsupport/bas_security.h"

// Checks passwords against the encryption entries of a PDF document, derives the file key, and
// builds these entries for new output. For reading, assemble fills a bas_security and a
// check_input; init_crypt_input2 then tries a password as owner and after that as user, and
// zep_bas_init_decrypt repeats this with the password converted under several encodings. Revisions
// 2 to 4 rest on MD5 and RC4, revisions 5 and 6 on SHA-2 and AES. For output, zep_bas_init_encrypt
// settles permissions and algorithm, converts both passwords and lets fill_r4 or fill_r6 compute
// the entries.
const unsigned char bas_password_pad[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Asserts name the module of the security handler as a whole.
#define SEC_ASSERT(core, cond)                                      \
    do {                                                            \
        if (!(cond)) zep_bas_assert_failed((core), "kq_crypt", __LINE__); \
    } while (0)

// ENC_INVALID stands for no encoding given, which both password converters turn into ENC_WINANSI.
// ENC_UNICODE has the password read as UTF-8 even without a byte order mark.
enum { ENC_WINANSI = 0, ENC_MACROMAN = 1, ENC_EBCDIC = 2, ENC_EBCDIC_37 = 3,
       ENC_EBCDIC_WINANSI = 4, ENC_UNICODE = -3, ENC_INVALID = -7 };

// The order in which zep_bas_init_decrypt reads a password; the first reading that opens the
// record ends the search. A password with a UTF-8 byte order mark gives the same result under each
// entry, as the mark overrides the encoding.
constexpr int RETRY_ENCODINGS[6] = {ENC_WINANSI, ENC_MACROMAN, ENC_EBCDIC, ENC_EBCDIC_37,
                                    ENC_EBCDIC_WINANSI, ENC_UNICODE};

// Names for log lines, and for error messages when the encoding vector has no name. An unknown
// code gives a question mark and not null, so the result can go straight to %s.
const char *encoding_name(int code) {
    switch (code) {
    case ENC_WINANSI: return "winansi";
    case ENC_MACROMAN: return "macroman";
    case ENC_EBCDIC: return "ebcdic";
    case ENC_EBCDIC_37: return "ebcdic_37";
    case ENC_EBCDIC_WINANSI: return "ebcdic_winansi";
    case ENC_UNICODE: return "unicode";
    default: return "?";
    }
}

// Most restrictive permission word: every permission bit clear, the
// reserved bits as ISO 32000 requires them.
constexpr int32_t P_RESTRICTIVE = -3904;

// What a password check works on besides the record: the document's own
// U and O (the record's U may be overwritten by a recomputed one) and /ID.
struct check_input {
    bas_core *core;
    // The record under test; the checks write their recomputed U and the file key into it, so it
    // must stay in place while this struct is in use.
    bas_security *sec;
    unsigned char doc_u[48];
    unsigned char doc_o[48];
    // Borrowed, not owned; null with idlen 0 when there is no /ID, and md5_feed then adds nothing.
    const unsigned char *id;
    size_t idlen;
};

bool is_r56(int revision) { return revision == 5 || revision == 6; }

// Size of U and of O. The 48 bytes of revisions 5 and 6 are a hash of 32, the validation salt at
// offset 32 and the key salt at offset 40, 8 bytes each.
size_t ue_len(int revision) { return is_r56(revision) ? 48 : 32; }

// Gives exactly 32 bytes: the password cut to 32, then as much of the pad, from its start, as is
// needed. A password of 5 bytes takes 27 pad bytes, an empty one the whole pad. pw may be null
// when len is 0.
void pad_password(const unsigned char *pw, size_t len, unsigned char out[32]) {
    if (len > 32) len = 32;
    if (len) std::memcpy(out, pw, len);
    std::memcpy(out + len, bas_password_pad, 32 - len);
}

uint32_t u32len(size_t n) { return static_cast<uint32_t>(n); }

// MD5 input of any size (the update takes 32-bit lengths)
void md5_feed(bas_md5_ctx *m, const unsigned char *p, size_t n) {
    while (n > 0) {
        uint32_t piece = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        zep_bas_MD5_Update(m, p, piece);
        p += piece;
        n -= piece;
    }
}

// Revision 3 on: 50 more MD5 rounds over the first n bytes of the digest
// (n at most 16: longer keys are refused when the record is assembled).
void md5_rehash(unsigned char digest[16], size_t n) {
    if (n > 16) n = 16;
    bas_md5_ctx m;
    for (int i = 0; i < 50; ++i) {
        zep_bas_MD5_Init(&m);
        // Final writes 16 bytes, but only the first n feed the next round; with a 5-byte key the
        // other 11 are dropped each time.
        zep_bas_MD5_Update(&m, digest, u32len(n));
        zep_bas_MD5_Final(digest, &m);
    }
}

// Algorithm 3, steps a to d: the RC4 key that enciphers O.
void owner_key_digest(const unsigned char *pw, size_t len, int revision, unsigned char digest[16]) {
    unsigned char padded[32];
    pad_password(pw, len, padded);
    bas_md5_ctx m;
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, padded, 32);
    zep_bas_MD5_Final(digest, &m);
    // All 16 bytes are rehashed here whatever the key length, unlike in compute_key_r1234, which
    // rehashes just the key's n bytes.
    if (revision >= 3) md5_rehash(digest, 16);
}

// Algorithm 2: the file key from a user password.
void compute_key_r1234(check_input &in, const unsigned char *pw, size_t len, unsigned char *out) {
    bas_security *sec = in.sec;
    unsigned char padded[32], digest[16];
    // the key is a prefix of one digest (assemble refuses longer ones)
    const size_t n = std::min(static_cast<size_t>(sec->keylen), sizeof digest);
    pad_password(pw, len, padded);
    bas_md5_ctx m;
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, padded, 32);
    // O goes in as it is stored, enciphered, so a new record needs its finished O before the key
    // can be derived.
    zep_bas_MD5_Update(&m, in.doc_o, 32);
    uint32_t p = static_cast<uint32_t>(sec->p);
    // The permissions enter low byte first on any machine: -4 gives FC FF FF FF. A changed P
    // therefore yields another key, and the password no longer matches.
    unsigned char pb[4] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                           static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 24)};
    zep_bas_MD5_Update(&m, pb, 4);
    md5_feed(&m, in.id, in.idlen);
    // Four more bytes enter when the metadata stays unencrypted, so from revision 4 on the
    // plainmeta flag must be right for the key to come out right.
    if (sec->revision >= 4 && sec->plainmeta) {
        static const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        zep_bas_MD5_Update(&m, ff, 4);
    }
    zep_bas_MD5_Final(digest, &m);
    if (sec->revision >= 3) md5_rehash(digest, n);
    std::memcpy(out, digest, n);
}

// RC4 with the key XORed with each pass number in turn.
void rc4_passes(const unsigned char *key, size_t n, unsigned char *data, size_t len, int first,
                int last) {
    // Both ends are included: 0 to 19 runs twenty passes, 19 to 0 the same twenty backwards, and 0
    // to 0 a single one with the key as it is.
    int step = first <= last ? 1 : -1;
    for (int pass = first;; pass += step) {
        // Room for 16 key bytes, so n must not be larger; assemble and fill_r4 keep to that.
        unsigned char k[16];
        // In pass 3 a key byte 0x41 becomes 0x42; pass 0 leaves the key unchanged.
        for (size_t i = 0; i < n; ++i) k[i] = static_cast<unsigned char>(key[i] ^ pass);
        bas_rc4_key rc4;
        zep_bas_ARC4_set_key(&rc4, static_cast<int>(n), k);
        zep_bas_ARC4(&rc4, len, data, data);
        // Tested after the work, so that the pass numbered last is run too, in either direction.
        if (pass == last) break;
    }
}

// Algorithm 5: U for revisions 3 and 4, into the record.
void compute_user3(check_input &in, const unsigned char *pw, size_t len) {
    bas_security *sec = in.sec;
    size_t n = static_cast<size_t>(sec->keylen);
    unsigned char key[16], digest[16];
    compute_key_r1234(in, pw, len, key);
    bas_md5_ctx m;
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, bas_password_pad, 32);
    md5_feed(&m, in.id, in.idlen);
    zep_bas_MD5_Final(digest, &m);
    // The digest of pad and /ID is enciphered in place under the file key; a password is thus
    // checked by whether its key reproduces these 16 bytes.
    rc4_passes(key, n, digest, 16, 0, 19);
    std::memcpy(sec->u, digest, 16);
    // The second half does not depend on the password. Pad bytes give it a fixed value, and
    // authenticate_user_r1234 leaves it out of the comparison.
    std::memcpy(sec->u + 16, bas_password_pad, 16);
}

// Algorithm 6.
bool authenticate_user_r1234(check_input &in, const unsigned char *pw, size_t len) {
    bas_security *sec = in.sec;
    bool match;
    if (sec->revision < 3) {
        unsigned char key[16];
        compute_key_r1234(in, pw, len, key);
        bas_rc4_key rc4;
        zep_bas_ARC4_set_key(&rc4, sec->keylen, key);
        // For revision 2, U is the pad enciphered once with the file key, so all 32 bytes count.
        // The result overwrites the record's u, which is why the comparison reads doc_u.
        zep_bas_ARC4(&rc4, 32, bas_password_pad, sec->u);
        match = std::memcmp(sec->u, in.doc_u, 32) == 0;
    } else {
        compute_user3(in, pw, len);
        // Just 16 bytes are compared, since other writers may have filled the second half
        // differently.
        match = std::memcmp(sec->u, in.doc_u, 16) == 0;
    }
    // The key goes into the record on a match alone; a failed attempt changes sec->u but not
    // sec->key.
    if (match) compute_key_r1234(in, pw, len, sec->key);
    return match;
}

// Algorithm 7: O decrypted with the owner key yields the user password.
bool authenticate_owner_r1234(check_input &in, const unsigned char *pw, size_t len) {
    bas_security *sec = in.sec;
    size_t n = static_cast<size_t>(sec->keylen);
    unsigned char digest[16];
    // The owner password does not lead to the file key directly. It gives the key that opens O,
    // and the user password found there takes the normal user path.
    owner_key_digest(pw, len, sec->revision, digest);
    unsigned char user[32];
    std::memcpy(user, in.doc_o, 32);
    // Revision 2 enciphers O in one pass; later revisions use twenty, which are undone here.
    if (sec->revision == 2)
        rc4_passes(digest, n, user, 32, 0, 0);
    else
        rc4_passes(digest, n, user, 32, 19, 0);
    // These 32 bytes are already padded, so pad_password hands them on unchanged. After a wrong
    // owner password they are other bytes, and the user check has to reject them.
    return authenticate_user_r1234(in, user, 32);
}

// Hashes a, b and c as one run of bytes. A null c is left out, which is how user hashes do without
// U.
void sha256_of(const unsigned char *a, size_t alen, const unsigned char *b, size_t blen,
               const unsigned char *c, size_t clen, unsigned char out[32]) {
    bas_sha256_ctx s;
    zep_bas_SHA256_Init(&s);
    zep_bas_SHA256_Update(&s, a, alen);
    zep_bas_SHA256_Update(&s, b, blen);
    if (c) zep_bas_SHA256_Update(&s, c, clen);
    zep_bas_SHA256_Final(out, &s);
}

// Longest prepared password in bytes. zep_bas_convert_password_uc cuts its result to this, and the
// buffers of algo_2b_hash and pwhash_r56 are sized by it.
enum { MAX_PW = 127 };

// Algorithm 2.B of ISO 32000-2.
void algo_2b_hash(bas_core *core, unsigned char out[32], const unsigned char *input,
                  size_t inlen, const unsigned char *pw, size_t pwlen, const unsigned char *u) {
    SEC_ASSERT(core, pwlen <= MAX_PW);
    // K is 32, 48 or 64 bytes long, changing from round to round with the hash picked; klen holds
    // the current length.
    unsigned char k[64];
    size_t klen = 32;
    sha256_of(input, inlen, nullptr, 0, nullptr, 0, k);
    const size_t ulen = u ? 48 : 0;
    // Password, longest K and U together: 127 + 64 + 48 = 239 bytes, so k1 and e take 239 * 64 =
    // 15296 bytes each on the stack.
    enum { SEQ_MAX = MAX_PW + 64 + 48 };
    static_assert(SEQ_MAX * 64 % 16 == 0);
    unsigned char k1[SEQ_MAX * 64];
    unsigned char e[SEQ_MAX * 64];
    for (int round = 1;; ++round) {
        // The length must be worked out anew each round because klen changes. A 5-byte password
        // without U gives 5 + 32 = 37 in round 1, so 2368 bytes or 148 AES blocks.
        size_t seq = pwlen + klen + ulen;
        for (size_t r = 0; r < 64; ++r) {
            unsigned char *p = k1 + r * seq;
            if (pwlen) std::memcpy(p, pw, pwlen);
            std::memcpy(p + pwlen, k, klen);
            if (ulen) std::memcpy(p + pwlen + klen, u, ulen);
        }
        size_t total = seq * 64;  // a multiple of 16
        bas_aes_key aes;
        // The first 16 bytes of K are the key and the next 16 the vector; K has at least 32 bytes
        // in every round, so both are there.
        zep_bas_AES_set_encrypt_key(k, 128, &aes);
        unsigned char iv[16];
        std::memcpy(iv, k + 16, 16);
        zep_bas_AES_cbc_encrypt(k1, e, total, &aes, iv, 1);
        // 256 mod 3 is 1: the 128-bit number mod 3 is the byte sum mod 3
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[i];
        // K becomes the digest of E with the hash the sum picks
        auto digest = [&](auto ctx, auto init, auto update, auto finish, size_t len) {
            // The context comes in by value, so each round starts with a new one. klen must follow
            // the digest size, or the next round would lay out K wrongly.
            init(&ctx);
            update(&ctx, e, total);
            finish(k, &ctx);
            klen = len;
        };
        // A byte sum of 2000 leaves 2 and picks SHA-512; remainder 0 picks SHA-256 and 1 picks
        // SHA-384.
        switch (sum % 3) {
        case 0:
            digest(bas_sha256_ctx{}, zep_bas_SHA256_Init, zep_bas_SHA256_Update, zep_bas_SHA256_Final, 32);
            break;
        case 1:
            digest(bas_sha512_ctx{}, zep_bas_SHA384_Init, zep_bas_SHA384_Update, zep_bas_SHA384_Final, 48);
            break;
        default:
            digest(bas_sha512_ctx{}, zep_bas_SHA512_Init, zep_bas_SHA512_Update, zep_bas_SHA512_Final, 64);
            break;
        }
        // At least 64 rounds run, then the last byte of E decides: it must be at most 32 in round
        // 64 and at most 38 in round 70. As a byte cannot exceed 255, round 287 is the last
        // possible one.
        if (round >= 64 && e[total - 1] <= round - 32) break;
    }
    // The hash is the first 32 bytes of K, even when the last digest had 48 or 64.
    std::memcpy(out, k, 32);
}

// Algorithm 2.A/2.B hash of a password with a salt; owner hashes (u given)
// take in the 48 bytes of U as well.
void pwhash_r56(bas_core *core, int revision, unsigned char out[32], const unsigned char *pw,
                size_t len, const unsigned char *salt, const unsigned char *u) {
    const size_t ulen = u ? 48 : 0;
    if (revision == 5) {
        // Revision 5 takes a single SHA-256 over password, salt and U.
        sha256_of(pw, len, salt, 8, u, ulen, out);
    } else {
        SEC_ASSERT(core, revision == 6);
        SEC_ASSERT(core, len <= MAX_PW);
        // Sized for the longest password, the 8-byte salt and U; the assert above keeps the copies
        // inside it.
        unsigned char input[MAX_PW + 8 + 48];
        if (len) std::memcpy(input, pw, len);
        std::memcpy(input + len, salt, 8);
        if (ulen) std::memcpy(input + len + 8, u, ulen);
        // The salt enters through the first hash only, while password and U are passed again
        // because every round repeats them.
        algo_2b_hash(core, out, input, len + 8 + ulen, pw, len, u);
    }
}

// AES-256 in CBC with a zero vector over the 32 bytes of a file key
// (direction 1 enciphers it into UE/OE, 0 deciphers it from there).
void aes256_cbc_key(const unsigned char hash[32], const unsigned char *in32, unsigned char out[32],
                    int direction) {
    bas_aes_key aes;
    if (direction == 1)
        zep_bas_AES_set_encrypt_key(hash, 256, &aes);
    else
        zep_bas_AES_set_decrypt_key(hash, 256, &aes);
    // The vector is set up per call, so sealing and opening start from the same zeros. The 32
    // bytes are two whole blocks and need no padding.
    unsigned char iv[16] = {0};
    zep_bas_AES_cbc_encrypt(in32, out, 32, &aes, iv, direction);
}

// Algorithms 11 and 12: the password against U (or O, salted with U as
// well), and the file key out of UE (or OE).
bool authenticate_r56(check_input &in, const unsigned char *pw, size_t len, bool owner,
                      const unsigned char *e) {
    bas_security *sec = in.sec;
    const unsigned char *rec = owner ? in.doc_o : in.doc_u;
    // The owner hash covers the document's U as well, so O belongs to this one U and cannot be
    // checked without it.
    const unsigned char *u = owner ? in.doc_u : nullptr;
    unsigned char hash[32];
    // The salt at offset 32 is the one for checking: this hash must equal the first 32 bytes of
    // the entry.
    pwhash_r56(in.core, sec->revision, hash, pw, len, rec + 32, u);
    if (std::memcmp(hash, rec, 32) != 0) return false;
    // The same password with the other salt, at offset 40, gives the key that opens UE or OE. It
    // differs from the stored hash, so the entry itself does not reveal it.
    pwhash_r56(in.core, sec->revision, hash, pw, len, rec + 40, u);
    aes256_cbc_key(hash, e, sec->key, 0);
    return true;
}

// The record's fields from the arguments; false for a revision or key
// length this handler cannot work with (the MD5 digest holds 16 bytes).
bool assemble(bas_core *core, check_input &in, bas_security &sec, int revision, int keylen,
              const unsigned char *u, const unsigned char *o, int p, const bas_bs *id,
              int plainmeta) {
    // Fields not set here, such as master, perms and the caller's values, start as zero.
    std::memset(&sec, 0, sizeof sec);
    if (revision < 2 || revision > 6) return false;
    // The keylen argument is ignored for revisions 5 and 6, whose file key has 32 bytes. For older
    // ones the range 1 to 16 is what the 16-byte key buffers of the checks rely on.
    if (is_r56(revision))
        keylen = 32;
    else if (keylen < 1 || keylen > 16)
        return false;
    sec.revision = revision;
    sec.keylen = keylen;
    sec.p = p;
    sec.plainmeta = plainmeta;
    in.core = core;
    // The record is linked by address, so sec must outlive in.
    in.sec = &sec;
    size_t n = ue_len(revision);
    std::memset(in.doc_u, 0, sizeof in.doc_u);
    std::memset(in.doc_o, 0, sizeof in.doc_o);
    // u and o must each hold n bytes, 32 or 48, which cannot be checked here. For revisions 2 to 4
    // the last 16 bytes of the copies stay zero.
    std::memcpy(in.doc_u, u, n);
    std::memcpy(in.doc_o, o, n);
    std::memcpy(sec.u, u, n);
    std::memcpy(sec.o, o, n);
    in.id = id ? reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(id)) : nullptr;
    in.idlen = id ? zep_bas_bs_length(id) : 0;
    return true;
}

// Algorithm 13, with the permissions taken from the authenticated block:
// an edited /P must not lift a restriction.
void check_perms(bas_core *core, bas_security &sec, const unsigned char *perms, int permslen) {
    unsigned char plain[16];
    bool valid = false;
    // The block is one AES block deciphered with the file key, so sec.key must be set before this
    // function runs.
    if (permslen == 16 && perms) {
        bas_aes_key aes;
        zep_bas_AES_set_decrypt_key(sec.key, 256, &aes);
        zep_bas_AES_decrypt(perms, plain, &aes);
        // The three marker bytes show that the block was made with this file key; without them its
        // permissions mean nothing.
        valid = std::memcmp(plain + 9, "adb", 3) == 0;
    }
    // A missing or unreadable block does not refuse the document. It opens with a warning and the
    // most restrictive permissions.
    if (!valid) {
        zep_bas_warn(core, BAS_E_ENCRYPTED_PERMISSION_SETTINGS);
        sec.p = P_RESTRICTIVE;
        return;
    }
    // Puts the low byte first, the reverse of fill_r6. The bytes are widened to unsigned before
    // shifting, since a set top bit moved by 24 would not fit a signed int.
    int32_t block_p = static_cast<int32_t>(static_cast<uint32_t>(plain[0]) |
                                           (static_cast<uint32_t>(plain[1]) << 8) |
                                           (static_cast<uint32_t>(plain[2]) << 16) |
                                           (static_cast<uint32_t>(plain[3]) << 24));
    // F says that the metadata is unencrypted and T that it is encrypted, so F goes with a set
    // plainmeta.
    bool meta_ok = plain[8] == (sec.plainmeta ? 'F' : 'T');
    // A mismatch with the document's plain entries is only warned about; the value from the block
    // then takes effect. plainmeta keeps the value it came with.
    if (block_p != sec.p || !meta_ok) zep_bas_warn(core, BAS_E_ENCRYPTED_PERMISSION_SETTINGS);
    sec.p = block_p;
}

// One password against the record.
bool init_crypt_input2(check_input &in, const unsigned char *pw, size_t len,
                       const unsigned char *ue, const unsigned char *oe,
                       const unsigned char *perms, int permslen) {
    bas_security &sec = *in.sec;
    size_t n = ue_len(sec.revision);
    // An earlier attempt may have left a recomputed U in the record, so each one starts from the
    // document's own values.
    std::memcpy(sec.u, in.doc_u, n);
    std::memcpy(sec.o, in.doc_o, n);
    if (!is_r56(sec.revision)) {
        // The owner check comes first, so a password that fits both roles gives master access.
        if (authenticate_owner_r1234(in, pw, len)) {
            sec.master = 1;
            return true;
        }
        sec.master = 0;
        // The failed owner check has overwritten u on its way through the user check.
        std::memcpy(sec.u, in.doc_u, n);
        return authenticate_user_r1234(in, pw, len);
    }
    if (authenticate_r56(in, pw, len, true, oe)) {
        sec.master = 1;
    } else if (authenticate_r56(in, pw, len, false, ue)) {
        sec.master = 0;
    } else {
        return false;
    }
    // Must follow authentication, which puts the file key into the record; check_perms deciphers
    // with it.
    check_perms(in.core, sec, perms, permslen);
    // Reads 32 bytes from both pointers, so they must not be null; zep_bas_init_decrypt puts zeros
    // in for a missing entry.
    std::memcpy(sec.oe, oe, 32);
    std::memcpy(sec.ue, ue, 32);
    // Copies at most 16 bytes, the size of the field; after a shorter block the rest stays zero.
    if (perms && permslen > 0) std::memcpy(sec.perms, perms, permslen < 16 ? static_cast<size_t>(permslen) : 16);
    return true;
}

#ifdef ZEP_HAVE_SASLPREP_NOBIDI
}  // namespace
namespace zep_bas_detail {
extern const unsigned char saslprep_nobidi_dat[];  // generated at build time
}
namespace {

// The package holding "rfc4013_nobidi"; registered once per process.
constexpr const char *NOBIDI_PACKAGE = "zepsaslprep";

// Called through zep_bas_mt_protected_call, because the flag is a plain static with no lock of its
// own.
int register_nobidi(bas_core *, void *) {
    static bool done = false;
    if (!done) {
        UErrorCode err = U_ZERO_ERROR;
        udata_setAppData(NOBIDI_PACKAGE, zep_bas_detail::saslprep_nobidi_dat, &err);
        done = true;
    }
    return 1;
}
#else
// With null, usprep_open looks for the profile in ICU's own data. If it is not there,
// zep_bas_convert_password_uc falls back to the full RFC 4013 profile.
constexpr const char *NOBIDI_PACKAGE = nullptr;
#endif

bool is_ascii(const char *s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Password preparation

namespace {

// Runs the core's conversion with the password flag (nothing of the text is
// logged) and the message prefix "Password: "; the result is temporary.
char *convert_password_text(bas_core *core, bas_textformat informat, bas_encvector *inev,
                            bas_char_callback *cb, const char *src, size_t len,
                            bas_textformat outformat, bas_encvector *outev, int *outlen) {
    // Keeps the cast of len to int exact, with room for a result four times as long.
    SEC_ASSERT(core, len <= INT32_MAX / 4);
    // Takes the message prefix off again whichever way the function is left, so it cannot stick to
    // later, unrelated errors.
    bas_scope_exit pushed{[core] { zep_bas_pop_errmsg(core); }};
    zep_bas_push_errmsg(core, BAS_E_PASSWORD, nullptr, nullptr, nullptr, nullptr);
    char *out = nullptr;
    bas_textformat of = outformat;
    zep_bas_convert_string(core, informat, 0, inev, cb, src, static_cast<int>(len), &of, outev, &out,
                           outlen, bas_cf_nobom | bas_cf_tmpmem | bas_cf_password, 1);
    // The format is passed by address and could come back changed; the callers rely on getting the
    // one they asked for.
    SEC_ASSERT(core, out != nullptr && of == outformat);
    return out;
}

}  // namespace

// Gives the password in PDFDocEncoding as temporary memory that the caller frees. A character
// without a counterpart raises an error when strict is set, as for new documents; otherwise it
// becomes a space, so a reading that does not fit can still be tried.
char *zep_bas_convert_password_pdfdoc(bas_core *core, const char *password, int encoding,
                                      int strict) {
    if (encoding == ENC_INVALID) encoding = ENC_WINANSI;
    const char *src = password ? password : "";
    size_t len = std::strlen(src);
    bas_encvector *pdfdoc = zep_bas_get_encoding_vector(core, bas_enc_pdfdoc);
    char *utf = nullptr;
    // Captures utf by reference, since it is still null here; the guard also covers an error
    // raised further down.
    bas_scope_exit utf_guard{[&] {
        if (utf) zep_bas_free_tmp(core, utf);
    }};
    bool bom = len >= 3 && std::memcmp(src, "\xEF\xBB\xBF", 3) == 0;
    if (bom || encoding == ENC_UNICODE) {
        bas_char_callback cb;
        zep_bas_init_char_callback(&cb);
        cb.policy = strict ? -1 : -2;
        cb.replacement = ' ';
        int n = 0;
        utf = convert_password_text(core, bas_tf_utf8, nullptr, &cb, src, len, bas_tf_bytes, pdfdoc,
                                    &n);
        src = utf;
        len = static_cast<size_t>(n);
        // The text is in PDFDocEncoding from here on, so the loop below copies its bytes instead
        // of mapping them a second time.
        encoding = bas_enc_pdfdoc;
    }
    int low;
    // Codes below this bound count as unmapped. The space is 0x40 in EBCDIC and 0x20 in the two
    // Latin encodings, while PDFDocEncoding has characters from 0x18 on.
    switch (encoding) {
    case ENC_EBCDIC:
    case ENC_EBCDIC_37:
    case ENC_EBCDIC_WINANSI: low = 0x40; break;
    case bas_enc_pdfdoc: low = 0x18; break;
    case ENC_WINANSI:
    case ENC_MACROMAN: low = 0x20; break;
    // Unicode input has already become bas_enc_pdfdoc, so what arrives here is a code this
    // converter does not handle.
    default: zep_bas_raise(core, BAS_E_SWITCH, encoding, "zep_bas_convert_password_pdfdoc");
    }
    bas_encvector *from = zep_bas_get_encoding_vector(core, encoding);
    auto *out = static_cast<char *>(zep_bas_malloc_tmp_impl(
        core, zep_bas_size_add(core, len, 1, "zep_bas_convert_password_pdfdoc"), nullptr, nullptr,
        "zep_bas_convert_password_pdfdoc"));
    for (size_t i = 0; i < len; ++i) {
        int c = static_cast<unsigned char>(src[i]);
        int mapped = 0;
        if (c >= low)
            mapped = encoding == bas_enc_pdfdoc ? c : zep_bas_transform_bytecode(core, pdfdoc, from, c);
        if (mapped == 0) {
            if (strict) {
                // Freed by hand before the error is raised, as the guard above looks after utf
                // alone.
                zep_bas_free_tmp(core, out);
                // the code of a password character stays out of the message
                zep_bas_raise(core, BAS_E_INVALID_PASSWORD_CONTAINS_CHARACTER, "x??",
                              from && from->name ? from->name : encoding_name(encoding));
            }
            // Replacing 0 by a space also keeps terminators out of the text, so strlen on the
            // result gives the full length.
            mapped = ' ';
        }
        out[i] = static_cast<char>(mapped);
    }
    out[len] = '\0';
    return out;
}

// Prepares a password for revisions 5 and 6: to UTF-8, to UTF-16 for ICU's SASLprep, and back to
// UTF-8. bidi asks for the profile with the check on mixed writing directions; output uses it,
// reading asks for the one without. The result is temporary memory that the caller frees.
char *zep_bas_convert_password_uc(bas_core *core, const char *password, int encoding, int bidi) {
    if (encoding == ENC_INVALID) encoding = ENC_WINANSI;
    const char *src = password ? password : "";
    bool bom = std::strlen(src) >= 3 && std::memcmp(src, "\xEF\xBB\xBF", 3) == 0;
    // The mark is not part of the password, and what follows it is taken as UTF-8 whatever the
    // encoding argument says.
    if (bom) src += 3;
    // an 8-bit reading becomes UTF-8 first
    char *read8 = nullptr;
    bas_scope_exit read8_guard{[&] {
        if (read8) zep_bas_free_tmp(core, read8);
    }};
    if (!bom && encoding != ENC_UNICODE && !is_ascii(src)) {
        bas_encvector *ev = zep_bas_get_encoding_vector(core, encoding);
        if (!ev) zep_bas_raise(core, BAS_E_SWITCH, encoding, "zep_bas_convert_password_uc");
        int n = 0;
        read8 = convert_password_text(core, bas_tf_bytes, ev, nullptr, src, std::strlen(src),
                                      bas_tf_utf8, nullptr, &n);
        src = read8;
    }

    // UTF-8 to UTF-16, with the position of a bad sequence
    size_t srclen = std::strlen(src);
    SEC_ASSERT(core, srclen <= INT32_MAX / 2);
    int32_t len8 = static_cast<int32_t>(srclen);
    const auto *bytes8 = reinterpret_cast<const uint8_t *>(src);
    // This pass converts nothing; it finds the first bad sequence, for which U8_NEXT sets c below
    // 0. The message gets its byte offset: after two good letters a stray 0xFF is reported at 2.
    for (int32_t i = 0; i < len8;) {
        int32_t at = i;
        UChar32 c;
        // ICU's macro narrows ints internally
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
        U8_NEXT(bytes8, i, len8, c);
#pragma GCC diagnostic pop
        if (c < 0) zep_bas_raise(core, BAS_E_INVALID_UTF_8, "", at);
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t n16 = 0;
    // Called without a buffer to learn the length. ICU reports this as an overflow, so err is
    // reset before the real conversion; a failure code left in it would make the next call do
    // nothing.
    u_strFromUTF8(nullptr, 0, &n16, src, len8, &err);
    err = U_ZERO_ERROR;
    auto *u16 = static_cast<UChar *>(zep_bas_malloc_tmp_impl(
        core, (static_cast<size_t>(n16) + 1) * sizeof(UChar), nullptr, nullptr,
        "zep_bas_convert_password_uc"));
    u_strFromUTF8(u16, n16 + 1, nullptr, src, len8, &err);
    SEC_ASSERT(core, U_SUCCESS(err));

    zep_bas_init_icu(core);
    const char *name = bidi ? "rfc4013" : "rfc4013_nobidi";
    err = U_ZERO_ERROR;
    UStringPrepProfile *prof = nullptr;
    if (bidi) {
        prof = usprep_openByType(USPREP_RFC4013_SASLPREP, &err);
    } else {
#ifdef ZEP_HAVE_SASLPREP_NOBIDI
        // Has to come before usprep_open, which finds the package by its registered name.
        zep_bas_mt_protected_call(core, bas_mt_icu, register_nobidi, nullptr);
#endif
        prof = usprep_open(NOBIDI_PACKAGE, name, &err);
    }
    if (U_FAILURE(err)) {
        // A missing profile without the direction check is worth a warning, since the full one
        // takes its place. If that fails as well, preparation is impossible and an error is
        // raised.
        if (!bidi) zep_bas_warn(core, BAS_E_ERROR_WHILE_OPENING, name, static_cast<int>(err));
        name = "rfc4013";
        err = U_ZERO_ERROR;
        prof = usprep_openByType(USPREP_RFC4013_SASLPREP, &err);
        if (U_FAILURE(err)) {
            zep_bas_free_tmp(core, u16);
            zep_bas_raise(core, BAS_E_ERROR_WHILE_OPENING, name, static_cast<int>(err));
        }
    }
    err = U_ZERO_ERROR;
    // Measures with no output buffer: an overflow is the normal answer and leaves the needed
    // length in nprep, while an empty password succeeds at once.
    int32_t nprep = usprep_prepare(prof, u16, n16, nullptr, 0, USPREP_DEFAULT, nullptr, &err);
    UChar *prepped = nullptr;
    // Any other error skips the second call and stays in err, to be reported once the buffers are
    // released.
    if (err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err)) {
        err = U_ZERO_ERROR;
        prepped = static_cast<UChar *>(zep_bas_malloc_tmp_impl(
            core, (static_cast<size_t>(nprep) + 1) * sizeof(UChar), nullptr, nullptr,
            "zep_bas_convert_password_uc"));
        nprep = usprep_prepare(prof, u16, n16, prepped, nprep + 1, USPREP_DEFAULT, nullptr, &err);
    }
    // The profile and the UTF-16 text are released before err is examined, so that every case
    // below can raise without leaking them.
    usprep_close(prof);
    zep_bas_free_tmp(core, u16);
    if (U_FAILURE(err)) {
        if (prepped) zep_bas_free_tmp(core, prepped);
        // The distinction matters to zep_bas_init_decrypt: after a prohibited character it goes on
        // to the next encoding, while the other errors raised here end its search.
        switch (err) {
        case U_STRINGPREP_PROHIBITED_ERROR:
            zep_bas_raise(core, BAS_E_INVALID_PASSWORD_CONTAINS_CHARACTERS);
        case U_STRINGPREP_UNASSIGNED_ERROR:
            zep_bas_raise(core, BAS_E_INVALID_PASSWORD_CONTAINS_UNASSIGNED);
        case U_STRINGPREP_CHECK_BIDI_ERROR:
            zep_bas_raise(core, BAS_E_INVALID_PASSWORD_CONTAINS_MIX);
        default:
            zep_bas_raise(core, BAS_E_INVALID_PASSWORD_SASLPREP, u_errorName(err));
        }
    }
    err = U_ZERO_ERROR;
    int32_t n8 = 0;
    u_strToUTF8(nullptr, 0, &n8, prepped, nprep, &err);
    err = U_ZERO_ERROR;
    char *out = static_cast<char *>(zep_bas_malloc_tmp_impl(core, static_cast<size_t>(n8) + 1, nullptr,
                                                            nullptr, "zep_bas_convert_password_uc"));
    u_strToUTF8(out, n8 + 1, nullptr, prepped, nprep, &err);
    zep_bas_free_tmp(core, prepped);
    // The limit counts bytes, not characters: a result of 130 bytes loses its last 3, even inside
    // a multi-byte sequence. Reading and writing both pass through here and so cut alike.
    if (n8 > MAX_PW) out[MAX_PW] = '\0';
    return out;
}

// ---------------------------------------------------------------------------
// Setting up decryption

bas_security *zep_bas_init_decrypt(bas_core *core, const char *password, int revision, int keylen,
                                   const unsigned char *u, const unsigned char *ue,
                                   const unsigned char *o, const unsigned char *oe,
                                   const unsigned char *perms, int permslen, int p,
                                   const bas_bs *id, int plainmeta, int ef_only, void *caller_ptr,
                                   int caller_int, bas_crypt_algorithm algorithm) {
    // The attempts work on a record on the stack. Memory that the caller owns is allocated only
    // after a match, so a failed search leaves nothing to free.
    bas_security sec;
    check_input in;
    if (!assemble(core, in, sec, revision, keylen, u, o, p, id, plainmeta)) return nullptr;
    sec.algorithm = algorithm;
    sec.ef_only = ef_only;
    bool logging = zep_bas_logg_getlevel(core, bas_lc_text) >= 5;
    // Zeros for a missing UE or OE, as the code below reads 32 bytes from both.
    static const unsigned char zero32[32] = {0};
    if (!ue) ue = zero32;
    if (!oe) oe = zero32;

    const char *pw = password ? password : "";
    size_t pwlen = std::strlen(pw);
    bool ok = false;
    // Revisions 2 to 4 first try the password's bytes as given. From revision 5 on just the empty
    // password goes in unconverted; others need the conversion, which also keeps them within
    // MAX_PW.
    if (!is_r56(revision))
        ok = init_crypt_input2(in, reinterpret_cast<const unsigned char *>(pw), pwlen, ue, oe, perms,
                               permslen);
    else if (pwlen == 0)
        ok = init_crypt_input2(in, nullptr, 0, ue, oe, perms, permslen);

    // the password read under each encoding: PDFDocEncoding bytes for
    // revisions 2 to 4, SASLprep for 5 and 6
    for (int i = 0; !ok && pwlen > 0 && i < 6; ++i) {
        int code = RETRY_ENCODINGS[i];
        // Set inside the callback; it stays false when the conversion raises an error before the
        // check.
        bool found = false;
        // A password that cannot be converted under one encoding may fit another, so the error is
        // caught here instead of ending the search.
        bool failed = zep_bas_try(core, [&] {
            char *prepared = is_r56(revision) ? zep_bas_convert_password_uc(core, pw, code, 0)
                                              : zep_bas_convert_password_pdfdoc(core, pw, code, 0);
            found = init_crypt_input2(in, reinterpret_cast<const unsigned char *>(prepared),
                                      std::strlen(prepared), ue, oe, perms, permslen);
            zep_bas_free_tmp(core, prepared);
        });
        if (failed) {
            int err = zep_bas_get_errnum(core);
            // These four errors end the search and go on to the caller. Any other one merely rules
            // out the current encoding.
            if (err == BAS_E_INVALID_PASSWORD_CONTAINS_UNASSIGNED ||
                err == BAS_E_INVALID_PASSWORD_CONTAINS_MIX || err == BAS_E_INVALID_PASSWORD_SASLPREP ||
                err == BAS_E_ERROR_WHILE_OPENING)
                zep_bas_rethrow(core);
            if (logging)
                zep_bas_logg(core, "\tPassword conversion failed for encoding %s\n", encoding_name(code));
            // Clears the caught error, so that it does not outlast the attempt it belongs to.
            zep_bas_init_errnum(core);
            continue;
        }
        if (logging)
            zep_bas_logg(core, "\tPassword was%s verified with encoding %s\n", found ? "" : " not",
                         encoding_name(code));
        ok = found;
    }
    // No reading opened the record. A refusal by assemble gives null too, so the caller cannot
    // tell the two cases apart by the result.
    if (!ok) return nullptr;
    auto *rec = static_cast<bas_security *>(
        zep_bas_malloc_impl(core, sizeof(bas_security), "zep_bas_init_decrypt"));
    *rec = sec;
    rec->caller_ptr = caller_ptr;
    rec->caller_int = caller_int;
    return rec;
}

namespace {

// Whether the empty password opens the record as owner or as user.
int empty_password(bas_core *core, bool owner, int revision, int keylen, const unsigned char *u,
                   const unsigned char *o, const unsigned char *e, int p, const bas_bs *id, int plainmeta) {
    // A scratch record, dropped on return: the caller learns whether the empty password fits, but
    // gets no key.
    bas_security sec;
    check_input in;
    if (!assemble(core, in, sec, revision, keylen, u, o, p, id, plainmeta)) return 0;
    if (!is_r56(revision))
        return (owner ? authenticate_owner_r1234(in, nullptr, 0) : authenticate_user_r1234(in, nullptr, 0)) ? 1 : 0;
    static const unsigned char zero32[32] = {0};
    // UE or OE affects the derived key and not the verdict, so zeros do for a missing one.
    return authenticate_r56(in, nullptr, 0, owner, e ? e : zero32) ? 1 : 0;
}

}  // namespace

int zep_bas_empty_owner(bas_core *core, int revision, int keylen, const unsigned char *u,
                        const unsigned char *ue, const unsigned char *o, const unsigned char *oe,
                        int p, const bas_bs *id, int plainmeta) {
    (void)ue;
    // OE is the entry that goes with the owner check, so ue is accepted but not used.
    return empty_password(core, true, revision, keylen, u, o, oe, p, id, plainmeta);
}

int zep_bas_empty_user(bas_core *core, int revision, int keylen, const unsigned char *u,
                       const unsigned char *ue, const unsigned char *o, int p, const bas_bs *id,
                       int plainmeta) {
    return empty_password(core, false, revision, keylen, u, o, ue, p, id, plainmeta);
}

int zep_bas_master_access(const bas_security *sec) { return sec->master; }
// After zep_bas_init_decrypt with revision 5 or 6 this is the value from the enciphered block, or
// the most restrictive one, and may differ from the p passed in.
int zep_bas_encrypt_get_permissions(const bas_security *sec) { return sec->p; }
int zep_bas_encrypt_get_plainmeta(const bas_security *sec) { return sec->plainmeta; }
int zep_bas_encrypt_get_ef_only(const bas_security *sec) { return sec->ef_only; }

// Copies the record with its key. caller_ptr is copied as a pointer, so both records refer to the
// same object, while each record is freed on its own.
bas_security *zep_bas_dup_cryptdata(bas_core *core, const bas_security *sec) {
    auto *rec = static_cast<bas_security *>(
        zep_bas_malloc_impl(core, sizeof(bas_security), "zep_bas_dup_cryptdata"));
    *rec = *sec;
    return rec;
}

// Takes the file key from the callback instead of checking a password, so U, O and the entries
// that go with them stay zero. A callback that returns 0 makes the result null.
bas_security *zep_bas_init_decrypt_callback(bas_core *core, int keylen, bas_key_callback callback,
                                            void *context, int plainmeta, int ef_only,
                                            void *caller_ptr, int caller_int,
                                            bas_crypt_algorithm algorithm) {
    // The callback has room for 32 bytes. They are cleared first, so a shorter key leaves a
    // defined tail.
    unsigned char key[32] = {0};
    uint32_t perm = 0;
    if (!callback(core, context, keylen, plainmeta, key, &perm)) return nullptr;
    auto *rec = static_cast<bas_security *>(
        zep_bas_calloc_impl(core, sizeof(bas_security), "zep_bas_init_decrypt_callback"));
    rec->algorithm = algorithm;
    rec->revision = 0;
    rec->keylen = keylen;
    std::memcpy(rec->key, key, 32);
    rec->plainmeta = plainmeta;
    rec->ef_only = ef_only;
    rec->caller_ptr = caller_ptr;
    rec->caller_int = caller_int;
    // The bit of value 2 marks owner access and is not passed on as a permission. With it, p
    // becomes -4, every bit set but the lowest two; without it, a perm of 0x804 is kept as it is.
    if (perm & 2u) {
        rec->master = 1;
        rec->p = -4;
    } else {
        rec->master = 0;
        rec->p = static_cast<int32_t>(perm & ~2u);
    }
    return rec;
}

// ---------------------------------------------------------------------------
// Setting up an encrypted output

namespace {

// Fills U, UE, O, OE and the permission block. sec.p and sec.plainmeta must be set before, as they
// go into that block, and both passwords must be prepared and at most MAX_PW bytes long.
void fill_r6(bas_core *core, bas_security &sec, const char *user, const char *owner) {
    // U and UE first: O is salted with U (Algorithms 8 and 9)
    auto seal = [&](const char *pw, unsigned char *rec, unsigned char *e, const unsigned char *u) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(pw);
        size_t len = std::strlen(pw);
        unsigned char hash[32];
        // One draw supplies both salts, at offsets 32 and 40. It has to precede the two hashes,
        // which read them from the entry.
        zep_bas_gen_rand(core, rec + 32, 16);
        pwhash_r56(core, 6, rec, bytes, len, rec + 32, u);
        pwhash_r56(core, 6, hash, bytes, len, rec + 40, u);
        // UE and OE wrap the same file key under two different hashes, so either password leads to
        // it.
        aes256_cbc_key(hash, sec.key, e, 1);
    };
    // The file key is random and not derived from a password; it must exist before the first seal,
    // which enciphers it.
    zep_bas_gen_rand(core, sec.key, 32);
    seal(user, sec.u, sec.ue, nullptr);
    seal(owner, sec.o, sec.oe, sec.u);

    unsigned char block[16];
    uint32_t p = static_cast<uint32_t>(sec.p);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(p >> (8 * i));
    // The permissions take 8 bytes in the block; the upper four are all ones.
    std::memset(block + 4, 0xFF, 4);
    block[8] = sec.plainmeta ? 'F' : 'T';
    std::memcpy(block + 9, "adb", 3);
    // Random filler; check_perms does not look at these bytes.
    zep_bas_gen_rand(core, block + 12, 4);
    bas_aes_key aes;
    zep_bas_AES_set_encrypt_key(sec.key, 256, &aes);
    zep_bas_AES_encrypt(block, sec.perms, &aes);
}

void fill_r4(bas_core *core, bas_security &sec, const bas_bs *id, const char *user,
             const char *owner) {
    // The user password takes the place of a missing owner password. This can occur with ef_only,
    // for which zep_bas_init_encrypt skips its password rules.
    const char *okey_pw = *owner ? owner : user;
    unsigned char digest[16];
    owner_key_digest(reinterpret_cast<const unsigned char *>(okey_pw), std::strlen(okey_pw), sec.revision, digest);
    const auto *up = reinterpret_cast<const unsigned char *>(user);
    size_t ulen = std::strlen(user);
    pad_password(up, ulen, sec.o);
    // O is the padded user password, enciphered in place under the owner's key;
    // authenticate_owner_r1234 undoes the same twenty passes.
    rc4_passes(digest, 16, sec.o, 32, 0, 19);

    check_input in;
    in.core = core;
    in.sec = &sec;
    // The key derivation reads O from this struct and not from the record, so the finished O has
    // to be copied over first.
    std::memcpy(in.doc_o, sec.o, sizeof in.doc_o);
    std::memset(in.doc_u, 0, sizeof in.doc_u);
    in.id = id ? reinterpret_cast<const unsigned char *>(zep_bas_detail::bs_data(id)) : nullptr;
    in.idlen = id ? zep_bas_bs_length(id) : 0;
    compute_user3(in, up, ulen);
    compute_key_r1234(in, up, ulen, sec.key);
}

}  // namespace

// Gives a new record that the caller owns, or null when there is nothing to encrypt; wrong
// password settings raise an error.
bas_security *zep_bas_init_encrypt(bas_core *core, const bas_bs *id, bas_crypt_algorithm algorithm,
                                   const char *userpw, const char *masterpw, int restrictions,
                                   int compatibility, int plainmeta, int ef_only) {
    const char *user = userpw ? userpw : "";
    const char *owner = masterpw ? masterpw : "";
    if (!ef_only) {
        // Neither passwords nor restrictions: null here means no encryption, not a failure.
        if (!*user && !*owner && restrictions == 0) return nullptr;
        if (!*owner) zep_bas_raise(core, BAS_E_EMPTY_MASTER_PASSWORD);
        // Since the owner check comes first, equal passwords would give every user master access.
        if (std::strcmp(user, owner) == 0) zep_bas_raise(core, BAS_E_USER_MASTER_PASSWORDS);
    }
    SEC_ASSERT(core, compatibility >= 160);
    // Without an explicit choice the compatibility decides: up to 173 it is AES-128, from 174 on
    // AES-256.
    if (algorithm == BAS_CRYPT_NONE)
        algorithm = compatibility <= 173 ? BAS_CRYPT_AES_128 : BAS_CRYPT_AES_256_R6;
    SEC_ASSERT(core, algorithm == BAS_CRYPT_AES_128 || algorithm == BAS_CRYPT_AES_256_R6);

    auto *rec = static_cast<bas_security *>(
        zep_bas_calloc_impl(core, sizeof(bas_security), "zep_bas_init_encrypt"));
    // the record, wiped, goes again when the set-up fails
    bas_scope_exit drop{[&] {
        std::memset(static_cast<void *>(rec), 0, sizeof *rec);
        zep_bas_free(core, rec);
    }};
    {
        bas_security &sec = *rec;
        sec.algorithm = algorithm;
        sec.ef_only = ef_only ? 1 : 0;
        // With attachments alone encrypted, the metadata stays plain, and p has every bit set but
        // the lowest two and 0x400.
        if (ef_only) {
            sec.plainmeta = 1;
            sec.p = -1028;
        } else {
            sec.plainmeta = plainmeta ? 1 : 0;
            // Starts with every bit set but the lowest two and clears those named in restrictions:
            // a restriction of 4 turns -4 into -8.
            sec.p = static_cast<int32_t>(static_cast<uint32_t>(-4) & ~static_cast<uint32_t>(restrictions));
            // From compatibility 200 on the bit 0x200 must stay granted, so the caller may not
            // pass it as a restriction.
            if (compatibility >= 200) SEC_ASSERT(core, (sec.p & 0x200) != 0);
        }
        if (algorithm == BAS_CRYPT_AES_256_R6) {
            sec.revision = 6;
            sec.keylen = 32;
            // ENC_INVALID reads the password as winansi unless it starts with a UTF-8 byte order
            // mark. The direction check is on, so a password that breaks it is refused before it
            // is put into a document.
            char *u = zep_bas_convert_password_uc(core, user, ENC_INVALID, 1);
            char *o = zep_bas_convert_password_uc(core, owner, ENC_INVALID, 1);
            fill_r6(core, sec, u, o);
            zep_bas_free_tmp(core, o);
            zep_bas_free_tmp(core, u);
        } else {
            sec.revision = 4;
            sec.keylen = 16;
            // Strict conversion: a character that PDFDocEncoding lacks raises an error instead of
            // silently becoming a space.
            char *u = zep_bas_convert_password_pdfdoc(core, user, ENC_INVALID, 1);
            char *o = zep_bas_convert_password_pdfdoc(core, owner, ENC_INVALID, 1);
            fill_r4(core, sec, id, u, o);
            zep_bas_free_tmp(core, o);
            zep_bas_free_tmp(core, u);
        }
    }
    // The record is complete and passes to the caller, so the guard must no longer wipe and free
    // it.
    drop.release();
    return rec;
}
