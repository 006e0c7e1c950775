// The security handler fed with arbitrary /Encrypt values: revision, key
// length, O, U, OE, UE, Perms and its length, P, /ID and the password.
#include <cstring>

#include "core/bas_string.h"
#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_security.h"

using namespace zep_fuzz::detail;

namespace {

// Zeroes all n bytes of out before copying what the input still holds, so a short input gives
// zero-padded fields and never uninitialised ones. With 10 bytes left and n of 48, 10 are copied,
// 38 stay zero and size drops to 0; later calls then yield zeros only.
void take(const uint8_t *&data, size_t &size, unsigned char *out, size_t n) {
    std::memset(out, 0, n);
    size_t k = size < n ? size : n;
    std::memcpy(out, data, k);
    data += k;
    size -= k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    int revision = static_cast<int>(take_byte(data, size) % 8);
    // Going through signed char gives -128 to 127, so negative key lengths reach the handler as
    // well.
    int keylen = static_cast<int>(static_cast<signed char>(take_byte(data, size)));
    int permslen = static_cast<int>(take_byte(data, size) % 20);
    int plainmeta = static_cast<int>(take_byte(data, size) & 1);
    unsigned char pbytes[4];
    take(data, size, pbytes, 4);
    // Little-endian assembly; widening to uint32_t first keeps the shift by 24 out of signed
    // arithmetic. Bytes FC FF FF FF give -4.
    int p = static_cast<int>(static_cast<uint32_t>(pbytes[0]) | (static_cast<uint32_t>(pbytes[1]) << 8) |
                             (static_cast<uint32_t>(pbytes[2]) << 16) | (static_cast<uint32_t>(pbytes[3]) << 24));
    unsigned char u[48], o[48], ue[32], oe[32], perms[16], idbytes[16];
    take(data, size, u, sizeof u);
    take(data, size, o, sizeof o);
    take(data, size, ue, sizeof ue);
    take(data, size, oe, sizeof oe);
    take(data, size, perms, sizeof perms);
    // The remainder is 0 to 16, which covers an empty ID and never exceeds idbytes.
    size_t idlen = take_byte(data, size) % 17;
    take(data, size, idbytes, idlen);
    // Must stay the last field, because text_of reads all remaining bytes without advancing data.
    std::string password = text_of(data, size);

    core.run([&] {
        bas_bs *id = zep_bas_bs_new(core);
        zep_bas_bs_write(id, idbytes, idlen);
        zep_bas_empty_user(core, revision, keylen, u, ue, o, p, id, plainmeta);
        zep_bas_empty_owner(core, revision, keylen, u, ue, o, oe, p, id, plainmeta);
        bas_security *sec = zep_bas_init_decrypt(core, password.c_str(), revision, keylen, u, ue, o, oe,
                                                 perms, permslen, p, id, plainmeta, 0, nullptr, 0,
                                                 BAS_CRYPT_RC4_128);
        zep_bas_bs_delete(id);
        if (sec) zep_bas_free(core, sec);
    });
    return 0;
}
