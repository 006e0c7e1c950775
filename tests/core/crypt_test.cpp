// Ciphers, digests, random bytes and per-object decryption and encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bas_file.h"
#include "core/bas_owner.h"
#include "core/bas_logg.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_crypt.h"
#include "pdfsupport/bas_security.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_run.h"
#include "tests/support/zep_test.h"

namespace {

using bytes = std::vector<unsigned char>;

// Reads two digits at a time, so a lone digit at the end is dropped: "0a1" gives the single byte
// 0x0a, and "" gives no bytes. std::stoi throws if a pair does not start with a hexadecimal digit.
bytes hex(const std::string &h) {
    bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// Writes the high half of each byte first, in lower case. The results are compared as text, so
// expected digests in the tables must be lower case too.
std::string to_hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The values aes and rc4 are handled inside the vector test itself. They must not be passed to
// digest(), whose default branch would treat them as SHA-512.
enum class algo { md5, sha256, sha384, sha512, aes, rc4 };

// Digest of msg fed in pieces of the given size (0: all at once).
std::string digest(algo a, const bytes &msg, size_t piece) {
    // Room for the longest digest, the 64 bytes of SHA-512; the shorter ones fill only the front.
    unsigned char out[64];
    // The extra 1 keeps the step above zero for an empty message, so the loops below cannot stall.
    // With a piece of 0 a non-empty message goes through in one update, and an empty one goes from
    // init straight to final.
    size_t step = piece ? piece : msg.size() + 1;
    switch (a) {
    case algo::md5: {
        bas_md5_ctx c;
        zep_bas_MD5_Init(&c);
        for (size_t i = 0; i < msg.size(); i += step)
            zep_bas_MD5_Update(&c, msg.data() + i, static_cast<uint32_t>(std::min(step, msg.size() - i)));
        zep_bas_MD5_Final(out, &c);
        return to_hex(out, 16);
    }
    case algo::sha256: {
        bas_sha256_ctx c;
        zep_bas_SHA256_Init(&c);
        for (size_t i = 0; i < msg.size(); i += step)
            zep_bas_SHA256_Update(&c, msg.data() + i, std::min(step, msg.size() - i));
        zep_bas_SHA256_Final(out, &c);
        return to_hex(out, 32);
    }
    default: {
        bas_sha512_ctx c;
        if (a == algo::sha384)
            zep_bas_SHA384_Init(&c);
        else
            zep_bas_SHA512_Init(&c);
        // SHA-384 and SHA-512 share the context and the block processing and differ in their
        // starting state and output length, so the SHA-384 update serves both here. The test of
        // final states crosses the names the other way round.
        for (size_t i = 0; i < msg.size(); i += step)
            zep_bas_SHA384_Update(&c, msg.data() + i, std::min(step, msg.size() - i));
        EXPECT_EQ(zep_bas_SHA512_Final(out, &c), 1);
        return to_hex(out, a == algo::sha384 ? 48 : 64);
    }
    }
}

// One row of known input and output. The key and the expected result are hexadecimal text, while
// input holds the raw bytes; source is printed with a failure to tell which row it was.
struct vector_case {
    const char *source;
    algo a;
    std::string key;    // hex; for RC4 the key, for AES the key
    bytes input;        // message, AES plain block; RC4: unused
    size_t offset;      // RC4 key-stream offset
    std::string expect; // hex
};

// 56 bytes. The padding byte and the 8-byte length no longer fit into the same 64-byte block (56 +
// 1 + 8 = 65), so SHA-256 has to run a second block. The next string does the same for the
// 128-byte blocks of SHA-384 and SHA-512: 112 + 1 + 16 = 129.
const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string abc896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The rows copy the two strings above during start-up, so those must stay defined before this
// table. Another test refers to the SHA-384 "abc" row by its index 13, so a row inserted before it
// means changing that index.
const vector_case CASES[] = {
    {"FIPS-197 C.1", algo::aes, "000102030405060708090a0b0c0d0e0f", hex("00112233445566778899aabbccddeeff"), 0,
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", algo::aes, "000102030405060708090a0b0c0d0e0f1011121314151617",
     hex("00112233445566778899aabbccddeeff"), 0, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", algo::aes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     hex("00112233445566778899aabbccddeeff"), 0, "8ea2b7ca516745bfeafc49904b496089"},
    {"RFC 1321 empty", algo::md5, "", text(""), 0, "d41d8cd98f00b204e9800998ecf8427e"},
    {"RFC 1321 a", algo::md5, "", text("a"), 0, "0cc175b9c0f1b6a831c399e269772661"},
    {"RFC 1321 abc", algo::md5, "", text("abc"), 0, "900150983cd24fb0d6963f7d28e17f72"},
    {"RFC 1321 message digest", algo::md5, "", text("message digest"), 0, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"RFC 1321 alphabet", algo::md5, "", text("abcdefghijklmnopqrstuvwxyz"), 0, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"RFC 1321 alnum", algo::md5, "", text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 0,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"RFC 1321 digits", algo::md5, "",
     text("12345678901234567890123456789012345678901234567890123456789012345678901234567890"), 0,
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"FIPS 180-4 SHA-256 abc", algo::sha256, "", text("abc"), 0,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FIPS 180-4 SHA-256 two blocks", algo::sha256, "", text(abc448), 0,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA-256 empty", algo::sha256, "", text(""), 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"FIPS 180-4 SHA-384 abc", algo::sha384, "", text("abc"), 0,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"FIPS 180-4 SHA-384 two blocks", algo::sha384, "", text(abc896), 0,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {"FIPS 180-4 SHA-512 abc", algo::sha512, "", text("abc"), 0,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"FIPS 180-4 SHA-512 two blocks", algo::sha512, "", text(abc896), 0,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"SHA-512 empty", algo::sha512, "", text(""), 0,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"RFC 6229 40-bit offset 0", algo::rc4, "0102030405", {}, 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"RFC 6229 40-bit offset 4096", algo::rc4, "0102030405", {}, 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"RFC 6229 128-bit offset 0", algo::rc4, "0102030405060708090a0b0c0d0e0f10", {}, 0,
     "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"RFC 6229 128-bit offset 4096", algo::rc4, "0102030405060708090a0b0c0d0e0f10", {}, 4096,
     "a36a4c301ae8ac13610ccbc12256cacc"},
};

// Runs each row through the branch for its algorithm: AES in both directions, RC4 as a bare key
// stream, and the digests once whole and once for each piece size.
TEST(CryptVectors, PublishedVectorsOneShotAndPiecewise) {
    for (const vector_case &c : CASES) {
        SCOPED_TRACE(c.source);
        if (c.a == algo::aes) {
            bytes key = hex(c.key);
            bas_aes_key enc, dec;
            // The length is given in bits: the 16, 24 and 32 byte keys of the table become 128,
            // 192 and 256. Decryption needs a key schedule of its own, hence the second call and
            // the second structure.
            ASSERT_EQ(zep_bas_AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &enc), 0);
            ASSERT_EQ(zep_bas_AES_set_decrypt_key(key.data(), static_cast<int>(key.size() * 8), &dec), 0);
            unsigned char out[16], back[16];
            zep_bas_AES_ecb_encrypt(c.input.data(), out, &enc, 1);
            EXPECT_EQ(to_hex(out, 16), c.expect);
            zep_bas_AES_ecb_encrypt(out, back, &dec, 0);
            EXPECT_EQ(bytes(back, back + 16), c.input);
            // in place
            std::memcpy(back, c.input.data(), 16);
            // Input and output are the same buffer, so the cipher must have read the block before
            // it overwrites it.
            zep_bas_AES_encrypt(back, back, &enc);
            EXPECT_EQ(to_hex(back, 16), c.expect);
        } else if (c.a == algo::rc4) {
            bytes key = hex(c.key);
            // RC4 combines its key stream with the data by exclusive or, so enciphering zeros
            // yields the key stream itself. For offset 4096 this makes 4112 bytes, of which the
            // last 16 are compared.
            bytes zeros(c.offset + 16, 0), one(zeros.size()), pieces(zeros.size());
            bas_rc4_key k;
            zep_bas_ARC4_set_key(&k, static_cast<int>(key.size()), key.data());
            zep_bas_ARC4(&k, zeros.size(), zeros.data(), one.data());
            EXPECT_EQ(to_hex(one.data() + c.offset, 16), c.expect);
            // The key structure also holds the position in the key stream. Without setting the key
            // again the second pass would carry on after the first one instead of repeating it.
            zep_bas_ARC4_set_key(&k, static_cast<int>(key.size()), key.data());
            size_t done = 0;
            // The pieces grow as 1, 4, 13, 40, 121 and so on, cut to what is left; 16 bytes are
            // split into 1, 4 and 11. The uneven sizes show that the stream position survives from
            // call to call.
            for (size_t step = 1; done < zeros.size(); step = step * 3 + 1) {
                size_t n = std::min(step, zeros.size() - done);
                zep_bas_ARC4(&k, n, zeros.data() + done, pieces.data() + done);
                done += n;
            }
            EXPECT_EQ(pieces, one);
        } else {
            EXPECT_EQ(digest(c.a, c.input, 0), c.expect);
            // The sizes lie just below, at and above the 64-byte block of MD5 and SHA-256 and on
            // both sides of the 128-byte block of the longer digests, where partly filled buffers
            // are completed or carried over.
            for (size_t piece : {1, 3, 63, 64, 65, 127, 129})
                EXPECT_EQ(digest(c.a, c.input, piece), c.expect) << "pieces of " << piece;
        }
    }
}

TEST(CryptDigests, FinalStatesAndDigestLengths) {
    bas_md5_ctx m;
    unsigned char out[64];
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, "abc", 3);
    zep_bas_MD5_Final(out, &m);
    bas_md5_ctx zero;
    std::memset(&zero, 0, sizeof zero);
    // Final must leave the whole context zeroed, so that nothing of the message state stays in
    // memory. The comparison covers every byte of the structure.
    EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);

    bas_sha512_ctx s;
    zep_bas_SHA512_Init(&s);
    // Final reports failure by returning 0, here for a missing output buffer and below for a
    // digest length of 32, which neither SHA-384 nor SHA-512 has.
    EXPECT_EQ(zep_bas_SHA512_Final(nullptr, &s), 0);
    s.md_len = 32;
    EXPECT_EQ(zep_bas_SHA512_Final(out, &s), 0);
    // SHA-384 through the SHA-512 functions: 48 bytes only
    std::memset(out, 0xEE, sizeof out);
    // Starts afresh after the failed calls and replaces the digest length of 32 that was forced
    // above.
    zep_bas_SHA384_Init(&s);
    zep_bas_SHA512_Update(&s, "abc", 3);
    EXPECT_EQ(zep_bas_SHA512_Final(out, &s), 1);
    EXPECT_EQ(to_hex(out, 48), CASES[13].expect);
    // The byte after the digest still has the fill value, which shows that final stops at 48 bytes
    // although the buffer holds 64.
    EXPECT_EQ(out[48], 0xEE);
}

// The bit count is two words: the low one carries into the high one.
TEST(CryptDigests, BitCountCarriesIntoTheHighWord) {
    bas_sha256_ctx a;
    zep_bas_SHA256_Init(&a);
    // The low word stands 8 bits short of wrapping. Two bytes add 16 bits, so it passes 2^32 and
    // ends at 8 with 1 carried over. Only the counters are checked, since they no longer match the
    // data that was fed.
    a.nl = 0xFFFFFFF8u;
    zep_bas_SHA256_Update(&a, "xy", 2);
    EXPECT_EQ(a.nl, 8u);
    EXPECT_EQ(a.nh, 1u);
    bas_sha512_ctx b;
    zep_bas_SHA512_Init(&b);
    // The same position for 64-bit words: 2^64 - 8 plus 16 bits leaves 8 in the low word and 1 in
    // the high one.
    b.nl = ~uint64_t{0} - 7;
    zep_bas_SHA512_Update(&b, "xy", 2);
    EXPECT_EQ(b.nl, 8u);
    EXPECT_EQ(b.nh, 1u);
}

TEST(CryptAes, KeySetupErrorsAndCbcChaining) {
    unsigned char key[32] = {1, 2, 3};
    bas_aes_key k;
    // A marker value: a rejected key length must leave the key structure as it was.
    k.rounds = 77;
    // 100 is not one of the AES key sizes and gives -2; missing pointers give -1, so callers can
    // tell the two errors apart.
    EXPECT_EQ(zep_bas_AES_set_encrypt_key(key, 100, &k), -2);
    EXPECT_EQ(k.rounds, 77);
    EXPECT_EQ(zep_bas_AES_set_encrypt_key(nullptr, 128, &k), -1);
    EXPECT_EQ(zep_bas_AES_set_decrypt_key(key, 128, nullptr), -1);

    bas_aes_key enc, dec;
    zep_bas_AES_set_encrypt_key(key, 256, &enc);
    zep_bas_AES_set_decrypt_key(key, 256, &dec);
    bytes plain(48);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    // Two copies of the same vector are needed because each CBC call changes the one it is given.
    unsigned char iv1[16] = {9}, iv2[16] = {9};
    bytes one(48), two(48);
    zep_bas_AES_cbc_encrypt(plain.data(), one.data(), 48, &enc, iv1, 1);
    // The first two blocks, then the third in a call of its own. The second call continues the
    // chain through iv2, so both ways must give the same 48 bytes.
    zep_bas_AES_cbc_encrypt(plain.data(), two.data(), 32, &enc, iv2, 1);
    zep_bas_AES_cbc_encrypt(plain.data() + 32, two.data() + 32, 16, &enc, iv2, 1);
    EXPECT_EQ(one, two);
    // After the call the vector holds the last cipher block, here the one at offset 32, which is
    // what the next call has to chain from.
    EXPECT_EQ(std::memcmp(iv1, one.data() + 32, 16), 0);
    // the chain built from single blocks (the CBC loop may run on other code)
    for (int bits : {128, 192, 256}) {
        bas_aes_key e, d;
        zep_bas_AES_set_encrypt_key(key, bits, &e);
        zep_bas_AES_set_decrypt_key(key, bits, &d);
        bytes big(16 * 9), chained(big.size()), cbc(big.size()), back(big.size());
        // Adding the key size makes the data differ between the rounds: as a byte, 128, 192 and
        // 256 add 128, 192 and 0.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 13 + bits);
        unsigned char prev[16] = {7, 7};
        unsigned char iv[16] = {7, 7};
        for (size_t off = 0; off < big.size(); off += 16) {
            unsigned char x[16];
            // CBC by hand: each plain block is combined with the cipher block before it, and the
            // first one with the starting vector, before it is enciphered.
            for (int i = 0; i < 16; ++i) x[i] = static_cast<unsigned char>(big[off + static_cast<size_t>(i)] ^ prev[i]);
            zep_bas_AES_encrypt(x, chained.data() + off, &e);
            std::memcpy(prev, chained.data() + off, 16);
        }
        zep_bas_AES_cbc_encrypt(big.data(), cbc.data(), big.size(), &e, iv, 1);
        EXPECT_EQ(cbc, chained) << bits;
        // Decryption needs the starting vector again, and the encryption above has already
        // overwritten iv.
        unsigned char iv2[16] = {7, 7};
        zep_bas_AES_cbc_encrypt(cbc.data(), back.data(), cbc.size(), &d, iv2, 0);
        EXPECT_EQ(back, big) << bits;
    }
    // decryption in place, again in two calls
    unsigned char iv3[16] = {9};
    // In place, each cipher block is overwritten by its plain text but is still needed to decipher
    // the next one, so the function has to keep a copy. The second call passes 2 as the mode and
    // is expected to decrypt just as 0 does.
    zep_bas_AES_cbc_encrypt(two.data(), two.data(), 16, &dec, iv3, 0);
    zep_bas_AES_cbc_encrypt(two.data() + 16, two.data() + 16, 32, &dec, iv3, 2);
    EXPECT_EQ(two, plain);
}

TEST(CryptHashFeed, TypedValues) {
    // Runs a feeding function against a fresh MD5 context and returns the digest. If it equals the
    // digest of a literal byte list made by raw, the function fed exactly those bytes.
    auto fed = [](auto feed) {
        bas_md5_ctx c;
        zep_bas_MD5_Init(&c);
        feed(&c);
        unsigned char d[16];
        zep_bas_MD5_Final(d, &c);
        return to_hex(d, 16);
    };
    auto raw = [&](bytes b) {
        return fed([&](bas_md5_ctx *c) { zep_bas_MD5_Update(c, b.data(), static_cast<uint32_t>(b.size())); });
    };
    // Scalars are hashed as a big-endian 32-bit count of ten-thousandths with the rest cut off:
    // 1.23456 becomes 12345, which is 0x3039, where rounding would give 0x303A. Below, -0.0001
    // becomes -1, and 1e30 is held at the largest signed value.
    EXPECT_EQ(fed([](bas_md5_ctx *c) { zep_bas_hash_scalar(1.23456, c); }), raw({0x00, 0x00, 0x30, 0x39}));
    EXPECT_EQ(fed([](bas_md5_ctx *c) { zep_bas_hash_scalar(-0.0001, c); }), raw({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(fed([](bas_md5_ctx *c) { zep_bas_hash_scalar(1e30, c); }), raw({0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(fed([](bas_md5_ctx *c) { zep_bas_hash_uint32(0x01020304, c); }), raw({1, 2, 3, 4}));
    // A boolean takes up four bytes like an integer, not one.
    EXPECT_EQ(fed([](bas_md5_ctx *c) { zep_bas_hash_boolean(1, c); }), raw({0, 0, 0, 1}));
}

// The whole file whatever its position, through a stream, a mapping and
// caller memory, against md5sum; sizes around the 1 KB piece.
TEST(CryptHashFeed, FileContentsMatchMd5sum) {
    if (zep_test_run("command -v md5sum").empty()) GTEST_SKIP() << "md5sum is not installed";
    test_core c;
    temp_dir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
        std::string content;
        for (size_t i = 0; i < size; ++i) content += static_cast<char>((i * 131 + size) & 0xFF);
        std::string name = dir.put("f" + std::to_string(size), content);
        // md5sum prints the digest first, as 32 hexadecimal digits followed by the file name.
        std::string want = zep_test_run("md5sum " + name).substr(0, 32);
        for (int how = 0; how < 3; ++how) {
            SCOPED_TRACE("size " + std::to_string(size) + ", kind " + std::to_string(how));
            // Kind 0 reads the file as a stream, 1 asks for a mapping and 2 opens the bytes of
            // content directly, which outlive the file opened on them.
            bas_file *f = how == 2 ? zep_bas_fopen(c, "mem", nullptr, content.data(), content.size(), BAS_FILE_READ)
                                   : zep_bas_fopen(c, name.c_str(), nullptr, nullptr, 0,
                                                   BAS_FOPEN_BINARY | (how == 1 ? BAS_FOPEN_MAP : 0));
            ASSERT_NE(f, nullptr);
            bas_file_owner own(c, f);
            // Moves the position away from the start, so the digest matches only if the hashing
            // goes back to the beginning by itself. The smallest files have fewer than 7 bytes,
            // and the short read does not matter.
            unsigned char skip[7];
            zep_bas_fread(skip, 1, sizeof skip, f);
            bas_md5_ctx m;
            zep_bas_MD5_Init(&m);
            zep_bas_hash_file_contents(c, f, &m);
            unsigned char d[16];
            zep_bas_MD5_Final(d, &m);
            EXPECT_EQ(to_hex(d, 16), want);
            // Hashing leaves the file at its start, not where the caller had been reading.
            EXPECT_EQ(zep_bas_ftell(f), 0);
        }
    }
}

// A file that cannot be opened gives an empty string, so the checks on the contents fail rather
// than this function.
std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Goes on one character after each hit, so overlapping hits count: "aa" is found twice in "aaa".
size_t count_of(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

TEST(CryptRandom, TestRunModeAndSystemBytes) {
    // The process number keeps test runs that go on at the same time from sharing a log file.
    std::string log = "/tmp/zep_crypt_test_" + std::to_string(getpid()) + ".log";
    {
        // The core lives in an inner scope, so it is gone before the log is read below.
        test_core c;
        zep_bas_set_logg_options(c, ("filename=" + log).c_str());
        unsigned char buf[6] = {0, 0, 0, 0, 0, 0x55};
        c.core->qhxrun = 1;
        // Five of the six bytes are asked for; the last one keeps 0x55 and would show a write past
        // the requested length. The repeated call must give the same fixed pattern again.
        zep_bas_gen_rand(c, buf, 5);
        zep_bas_gen_rand(c, buf, 5);
        EXPECT_EQ(to_hex(buf, 6), "010101010155");

        // outside test runs: not the test pattern, and two draws differ
        c.core->qhxrun = 0;
        unsigned char a[32], b[32];
        zep_bas_gen_rand(c, a, sizeof a);
        zep_bas_gen_rand(c, b, sizeof b);
        EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    }
    std::string text = slurp(log);
    std::remove(log.c_str());
    // One warning for each of the two draws in test mode; the two draws from the system must not
    // add any.
    EXPECT_EQ(count_of(text, "Warning message 1328"), 2u) << text;
}

// --- per-object decryption and encryption

bas_security make_sec(bas_crypt_algorithm algorithm, int keylen) {
    bas_security s;
    // Fields that are not set below start at zero, among them ef_only, which the tests switch on
    // where they need it.
    std::memset(&s, 0, sizeof s);
    s.algorithm = algorithm;
    s.keylen = keylen;
    // All 32 key bytes are filled whatever keylen says, with different values from 0xA0 to 0xBF,
    // so using too many or too few of them changes the result.
    for (int i = 0; i < 32; ++i) s.key[i] = static_cast<unsigned char>(0xA0 + i);
    return s;
}

// A cipher context, deleted when the scope is left.
struct ctx_holder : bas_owner<bas_cryptctx, zep_bas_cryptctx_delete> {
    explicit ctx_holder(bas_core *core) : bas_owner(core, zep_bas_cryptctx_new(core)) {}
    operator bas_cryptctx *() const { return get(); }
};

// The object key as ISO 32000 computes it, for comparison.
bytes expected_object_key(const bas_security &s, int obj, int gen, bool aes) {
    bas_md5_ctx m;
    zep_bas_MD5_Init(&m);
    zep_bas_MD5_Update(&m, s.key, static_cast<uint32_t>(s.keylen));
    // The low three bytes of the object number and the low two of the generation, lowest first.
    // Object 0x123456 with generation 0x0201 gives 56 34 12 01 02.
    unsigned char extra[] = {static_cast<unsigned char>(obj), static_cast<unsigned char>(obj >> 8),
                             static_cast<unsigned char>(obj >> 16), static_cast<unsigned char>(gen),
                             static_cast<unsigned char>(gen >> 8)};
    zep_bas_MD5_Update(&m, extra, 5);
    // Four bytes without the terminating zero. The function returns the full 16-byte digest, and
    // callers who need a shorter RC4 key cut it themselves.
    if (aes) zep_bas_MD5_Update(&m, "sAlT", 4);
    unsigned char d[16];
    zep_bas_MD5_Final(d, &m);
    return bytes(d, d + 16);
}

// Encrypts data in pieces; returns vector + cipher text.
bytes encrypt_all(bas_core *core, const bas_security &s, int obj, const std::vector<bytes> &pieces) {
    ctx_holder ctx(core);
    bytes out(16);
    // The start call writes the vector and returns its length: 16 for AES and 0 for RC4, where the
    // buffer shrinks to nothing.
    out.resize(zep_bas_begin_encrypt(ctx, &s, obj, 0, out.data()));
    for (const bytes &p : pieces) {
        size_t at = out.size();
        // A call can return more than it was given, because AES holds back incomplete blocks. With
        // pieces of 5 and 20 bytes the first returns nothing and the second 16 bytes. The spare
        // block makes room for this and is trimmed to the returned count.
        out.resize(at + p.size() + 16);
        out.resize(at + zep_bas_encrypt(ctx, p.size(), p.data(), out.data() + at));
    }
    size_t at = out.size();
    out.resize(at + 16);
    // For AES this writes the last, padded block, so it has to come after all the pieces; for RC4
    // nothing is added.
    out.resize(at + zep_bas_end_encrypt(ctx, out.data() + at));
    return out;
}

bytes decrypt_all(bas_core *core, const bas_security &s, int obj, const bytes &data) {
    ctx_holder ctx(core);
    // Returns how many leading bytes belong to the vector, 16 for AES and 0 for RC4; decryption
    // starts after them.
    size_t skip = zep_bas_begin_decrypt(ctx, &s, obj, 0, data.data(), data.size());
    bytes out(data.size() - skip);
    // The whole data goes in as one final piece, and the returned count leaves out the AES
    // padding, so the result shrinks to the real length.
    out.resize(zep_bas_decrypt(ctx, out.size(), data.data() + skip, out.data(), 1));
    return out;
}

class CryptObject : public core_fixture {};

TEST_F(CryptObject, RoundTripsAndObjectKeys) {
    const bytes a(5, 'a'), b(20, 'b');
    bytes plain(a.size() + b.size(), 'b');  // a, then b
    std::fill_n(plain.begin(), a.size(), 'a');
    for (bas_crypt_algorithm alg : {BAS_CRYPT_RC4_40, BAS_CRYPT_RC4_128, BAS_CRYPT_AES_128, BAS_CRYPT_AES_256_R6}) {
        SCOPED_TRACE(alg);
        int keylen = alg == BAS_CRYPT_RC4_40 ? 5 : alg == BAS_CRYPT_AES_256_R6 ? 32 : 16;
        bas_security s = make_sec(alg, keylen);
        // Two pieces that do not end on block borders, 25 bytes in all. AES gives 16 for the
        // vector, 16 for the full block and 16 for the last 9 bytes with 7 of padding, together
        // 48; RC4 keeps the length of 25.
        bytes enc = encrypt_all(core, s, 12, {a, b});
        if (zep_bas_is_aes(&s))
            EXPECT_EQ(enc.size(), 48u);  // vector, one full block, the padded rest
        else
            EXPECT_EQ(enc.size(), 25u);
        EXPECT_EQ(decrypt_all(core, s, 12, enc), plain);
        // another object number keys RC4 differently
        if (!zep_bas_is_aes(&s)) {
            // RC4 output carries no vector, so a different cipher text can only come from a
            // different object key. How the data is split into pieces makes no difference to it.
            EXPECT_NE(encrypt_all(core, s, 13, {plain}), enc);
        }
    }

    // RC4 keys: n + 5 bytes of the object key, at most 16
    for (int keylen : {5, 16}) {
        // The algorithm stays the same while keylen changes, so it is the length field that
        // decides: 5 gives a 10-byte RC4 key, and 16 would give 21 but is held at 16.
        bas_security s = make_sec(BAS_CRYPT_RC4_40, keylen);
        bytes key = expected_object_key(s, 7, 2, false);
        bas_rc4_key k;
        zep_bas_ARC4_set_key(&k, std::min(keylen + 5, 16), key.data());
        // Zeros bring out the bare key stream, so a wrong key shows up directly in got.
        bytes zeros(32, 0), want(32), got(32);
        zep_bas_ARC4(&k, 32, zeros.data(), want.data());
        ctx_holder ctx(core);
        EXPECT_EQ(zep_bas_begin_decrypt(ctx, &s, 7, 2, zeros.data(), 32), 0u);
        EXPECT_EQ(zep_bas_decrypt(ctx, 32, zeros.data(), got.data(), 0), 32u);
        EXPECT_EQ(got, want) << "key length " << keylen;
    }

    // AES-128 object keys carry the salt
    bas_security s = make_sec(BAS_CRYPT_AES_128, 16);
    // The bytes of both numbers all differ, so a swapped or missing byte would change the key.
    bytes key = expected_object_key(s, 0x123456, 0x0201, true);
    ctx_holder ctx(core);
    unsigned char k[16];
    // bas_begin_crypt is called directly here, so the test first sets the algorithm in the context
    // itself.
    ctx->algorithm = BAS_CRYPT_AES_128;
    bas_begin_crypt(ctx, &s, 0x123456, 0x0201, k);
    EXPECT_EQ(bytes(k, k + 16), key);
}

TEST_F(CryptObject, EmbeddedFilesOnlyKeepsPerObjectKeys) {
    // Only the 256-bit AES algorithms use the file key itself; every other
    // one derives the object key, embedded-files-only or not.
    struct {
        bas_crypt_algorithm alg;
        int keylen;
        bool derived;
    } rows[] = {
        {BAS_CRYPT_RC4_40, 5, true},       {BAS_CRYPT_RC4_128_CF, 16, true},
        {BAS_CRYPT_AES_128, 16, true},     {BAS_CRYPT_AES_256_R5, 32, false},
        {BAS_CRYPT_AES_256_R6, 32, false},
    };
    bytes plain = text("attachment");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.alg);
        bas_security s = make_sec(r.alg, r.keylen);
        s.ef_only = 1;
        // Encrypted while ef_only is set. Decrypting below with the flag cleared must give the
        // same text, which shows that the flag does not alter the key.
        bytes enc = encrypt_all(core, s, 4, {plain});
        // decrypts as any other stream of the object
        s.ef_only = 0;
        bytes same;
        EXPECT_EQ(raised(core, [&] { same = decrypt_all(core, s, 4, enc); }), 0);
        EXPECT_EQ(same, plain);
        s.ef_only = 1;
        bytes other;
        // Decrypts with object number 5 what was encrypted for 4. With the file key this still
        // works. With a derived key RC4 returns other bytes without an error, while AES mostly
        // stops at the padding, so either outcome counts as a mismatch.
        int err = raised(core, [&] { other = decrypt_all(core, s, 5, enc); });
        EXPECT_EQ(err == 0 && other == plain, !r.derived);
    }
}

// --- against files that qpdf encrypts

std::string run(const std::string &cmd) { return zep_test_run(cmd); }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The string token at pos (hexadecimal or literal) as bytes.
bytes pdf_string(const std::string &pdf, size_t pos) {
    bytes out;
    if (pdf[pos] == '<') {
        return hex(pdf.substr(pos + 1, pdf.find('>', pos) - pos - 1));
    }
    // Counts open inner parentheses, which belong to the string as long as they are balanced.
    int depth = 0;
    for (size_t i = pos + 1; i < pdf.size(); ++i) {
        char c = pdf[i];
        if (c == '\\') {
            char e = pdf[++i];
            const char *from = "nrtbf()\\", *to = "\n\r\t\b\f()\\";
            // strchr also finds the terminating zero of the list, so a zero character after the
            // backslash has to be excluded separately.
            if (const char *k = std::strchr(from, e); k && e) {
                out.push_back(static_cast<unsigned char>(to[k - from]));
            } else if (e >= '0' && e <= '7') {
                int v = 0;
                // Takes up to three octal digits, so \101 gives 65. The loop stops one character
                // past the last digit, and the step back afterwards makes up for the increment of
                // the outer loop.
                for (int d = 0; d < 3 && pdf[i] >= '0' && pdf[i] <= '7'; ++d, ++i) v = v * 8 + pdf[i] - '0';
                --i;
                out.push_back(static_cast<unsigned char>(v));
            } else if (e == '\r' && pdf[i + 1] == '\n') {
                ++i;  // line continuation
            }
            continue;
        }
        if (c == '(') ++depth;
        // Ends at the closing parenthesis that has no partner inside the string: "(a(b)c)" gives
        // a(b)c. The depth drops after the comparison, so an inner one is kept as data.
        if (c == ')' && depth-- == 0) break;
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

// The string value of key in text (key written with a space after it).
bytes string_of(const std::string &text, const std::string &key) {
    // The space after the key keeps "/O" from matching "/OE" and "/U" from matching "/UE". A
    // missing key gives no bytes.
    size_t at = text.find(key + " ");
    return at == std::string::npos ? bytes() : pdf_string(text, at + key.size() + 1);
}

TEST_F(CryptObject, EmbeddedFilesOnlyDecryptsWhatQpdfEncrypts) {
    if (run("command -v qpdf").find("qpdf") == std::string::npos) GTEST_SKIP() << "qpdf is not installed";
    // qpdf cannot write embedded-files-only encryption; the attachment of a
    // file it encrypts completely holds the same bytes, since a crypt filter
    // only selects the method.
    const std::string payload = "attached file contents";
    std::string in = "%PDF-1.6\n";
    const char *objs[] = {
        "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles<</Names[(a.txt)3 0 R]>>>>>>",
        "<</Type/Pages/Kids[]/Count 0>>",
        "<</Type/Filespec/F(a.txt)/EF<</F 4 0 R>>>>",
        "<</Type/EmbeddedFile/Length 22>>\nstream\nattached file contents\nendstream",
    };
    // Cross-reference entries are 20 bytes each, including the space before the line end. The
    // first stands for object 0, the head of the free list, which makes five entries for four
    // objects.
    std::string xref = "xref\n0 5\n0000000000 65535 f \n";
    for (int i = 0; i < 4; ++i) {
        char entry[24];
        // The offset has to be taken before the object is appended, since it must point at the
        // object's first byte.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", in.size());
        xref += entry;
        in += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t startxref = in.size();
    in += xref + "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(startxref) + "\n%%EOF\n";
    temp_dir dir;
    std::string input = dir.put("in.pdf", in);

    struct {
        const char *args;
        int keylen;
        bas_crypt_algorithm alg;
    } rows[] = {
        {"128 --use-aes=y", 16, BAS_CRYPT_AES_128},
        {"128 --use-aes=n --force-V4", 16, BAS_CRYPT_RC4_128_CF},
        {"256", 32, BAS_CRYPT_AES_256_R6},  // the file key, not derived
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        std::string path = dir.path + "/out.pdf";
        // Removes the result of the previous row, so that a failed qpdf call cannot pass with an
        // old file.
        std::remove(path.c_str());
        // Uncompressed streams and no object streams keep the dictionaries readable as plain text,
        // which the searches below rely on, and leave the attachment as the bare payload once it
        // is decrypted.
        run(std::string("qpdf --allow-weak-crypto --compress-streams=n --object-streams=disable ") +
            "--encrypt u o " + r.args + " --cleartext-metadata -- " + input + " " + path + " 2>&1");
        std::string pdf = read_file(path);
        size_t at = pdf.find("/Filter /Standard");
        ASSERT_NE(at, std::string::npos) << pdf;
        // Cuts out just the encryption dictionary, so that short keys such as /P and /R are not
        // found elsewhere in the file.
        std::string enc = pdf.substr(pdf.rfind(" obj", at), pdf.find("endobj", at) - pdf.rfind(" obj", at));
        int rev = std::stoi(enc.substr(enc.find("/R ") + 3));
        int p = std::stoi(enc.substr(enc.find("/P ") + 3));
        bytes o = string_of(enc, "/O"), u = string_of(enc, "/U"), oe = string_of(enc, "/OE"),
              ue = string_of(enc, "/UE"), perms = string_of(enc, "/Perms");
        bytes id = pdf_string(pdf, pdf.find("/ID [") + 5);
        // The pointers are passed on without their lengths, so each buffer is brought to a fixed
        // size. Shorter values are filled up with zeros, and entries that the dictionary lacks
        // become all zeros.
        o.resize(48);
        u.resize(48);
        oe.resize(32);
        ue.resize(32);
        perms.resize(16);

        // the attachment: object number, length and raw data
        size_t ef = pdf.find("/Type /EmbeddedFile");
        ASSERT_NE(ef, std::string::npos) << pdf;
        // The object number is read from the output, since it goes into the key and qpdf may
        // number objects differently from the input.
        size_t objword = pdf.rfind(" 0 obj", ef);
        int objnum = std::stoi(pdf.substr(pdf.rfind('\n', objword) + 1));
        size_t length = std::stoul(pdf.substr(pdf.find("/Length ", ef) + 8));
        size_t data = pdf.find("stream\n", ef) + 7;
        ASSERT_LE(data + length, pdf.size());
        bytes raw(pdf.begin() + static_cast<ptrdiff_t>(data),
                  pdf.begin() + static_cast<ptrdiff_t>(data + length));

        bas_bs *idstr = zep_bas_bs_new(core);
        zep_bas_bs_write(idstr, id.data(), id.size());
        bas_security *sec = zep_bas_init_decrypt(core, "u", rev, r.keylen, u.data(), ue.data(), o.data(),
                                                 oe.data(), perms.data(), 16, p, idstr, 1, 1, nullptr, 0, r.alg);
        // The identifier is needed only while the security data is set up; the decryption below
        // runs without it.
        zep_bas_bs_delete(idstr);
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->ef_only, 1);
        bytes got;
        // raised catches the error, so sec is freed before the result is checked.
        int err = raised(core, [&] { got = decrypt_all(core, *sec, objnum, raw); });
        zep_bas_free(core, sec);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(std::string(got.begin(), got.end()), payload);
    }
}

TEST_F(CryptObject, AesPaddingAndLengthErrors) {
    bas_security s = make_sec(BAS_CRYPT_AES_128, 16);
    bytes key = expected_object_key(s, 1, 0, true);
    bas_aes_key ek;
    zep_bas_AES_set_encrypt_key(key.data(), 128, &ek);
    // vector + blocks enciphered directly, so any last block can be made
    auto make = [&](const bytes &plain) {
        bytes out(16, 0x42);
        unsigned char iv[16];
        // Works on a copy of the vector, because the CBC call overwrites it while the one at the
        // front of out must stay. The plain text has to be a multiple of 16 bytes, as no padding
        // is added here.
        std::memcpy(iv, out.data(), 16);
        out.resize(16 + plain.size());
        zep_bas_AES_cbc_encrypt(plain.data(), out.data() + 16, plain.size(), &ek, iv, 1);
        return out;
    };
    // Ends in 0x77, 0x00, 3. The bytes before the last do not agree with the count, yet three
    // bytes are removed and 13 remain.
    bytes pad3(16, 'x');
    pad3[13] = 0x77;
    pad3[14] = 0x00;
    pad3[15] = 3;
    bytes pad16(16, 0x10);
    struct {
        bytes data;
        int err;
        size_t len;
        const char *reason;
    } cases[] = {
        {bytes(16, 0x42), 0, 0, ""},   // vector only
        {make(pad16), 0, 0, ""},         // a block of pad only
        {make(pad3), 0, 13, ""},         // only the last pad byte counts
        {make(bytes(16, 0)), 1324, 0, "illegal value for padding"},
        {make(bytes(16, 17)), 1324, 0, "illegal value for padding"},
        {bytes(20, 1), 1324, 0, "length of data is not a multiple of the AES block size"},
        {bytes(15, 1), 1324, 0, "not enough data for initialization vector"},
    };
    // The padding count must lie between 1 and 16, so blocks ending in 0 and in 17 mark both sides
    // of the range. 20 bytes leave 4 after the vector, and 15 bytes are too few even for the
    // vector.
    for (auto &c : cases) {
        SCOPED_TRACE(c.reason);
        bytes out;
        std::string msg;
        int err = raised(core, [&] { out = decrypt_all(core, s, 1, c.data); }, &msg);
        EXPECT_EQ(err, c.err);
        if (c.err)
            EXPECT_EQ(msg, std::string("Invalid AES-encrypted data (") + c.reason + ")");
        else
            EXPECT_EQ(out.size(), c.len);
    }

    ctx_holder ctx(core);
    std::string msg;
    EXPECT_EQ(raised(core, [&] { zep_bas_begin_decrypt(ctx, nullptr, 1, 0, nullptr, 0); }, &msg), 1327);
    // One byte more than the 16 that this RC4 algorithm may have.
    bas_security bad = make_sec(BAS_CRYPT_RC4_128, 17);
    EXPECT_EQ(raised(core, [&] { zep_bas_begin_decrypt(ctx, &bad, 1, 0, nullptr, 0); }, &msg), 1926);
    EXPECT_NE(msg.find("kq_crypt"), std::string::npos);
}

// The size is the vector plus the data padded to whole blocks. Padding is added even when the data
// already fills its blocks, so 15 bytes give 16 + 16 = 32 and 16 bytes give 16 + 32 = 48.
TEST_F(CryptObject, AesSizes) {
    EXPECT_EQ(zep_bas_compute_aes_size(core, 0), 32u);
    EXPECT_EQ(zep_bas_compute_aes_size(core, 15), 32u);
    EXPECT_EQ(zep_bas_compute_aes_size(core, 16), 48u);
    EXPECT_EQ(raised(core, [&] { zep_bas_compute_aes_size(core, -1); }), 1926);
    bas_security s = make_sec(BAS_CRYPT_AES_128, 16);
    // Compares the computed size with what encryption really writes, on both sides of a block
    // border and for empty data.
    for (size_t n : {0, 1, 15, 16, 17, 100})
        EXPECT_EQ(encrypt_all(core, s, 1, {bytes(n, 'q')}).size(), zep_bas_compute_aes_size(core, static_cast<ptrdiff_t>(n)));
}

}  // namespace
