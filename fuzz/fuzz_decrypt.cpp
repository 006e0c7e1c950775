// Per-object decryption of arbitrary data under arbitrary keys, in pieces,
// and encryption followed by decryption, which must give the input back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_security.h"

using namespace zep_fuzz::detail;

// The leading bytes of the input choose algorithm, key and object number, and what remains is the
// data. One context serves both runs: the first decrypts the data as it came, the second encrypts
// it and demands the same bytes back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    static const bas_crypt_algorithm algs[] = {BAS_CRYPT_RC4_40, BAS_CRYPT_RC4_128, BAS_CRYPT_AES_128,
                                               BAS_CRYPT_AES_256_R5, BAS_CRYPT_AES_256_R6};
    bas_security sec;
    std::memset(&sec, 0, sizeof sec);
    sec.algorithm = algs[take_byte(data, size) % 5];
    sec.keylen = static_cast<int32_t>(take_byte(data, size) % 40);
    sec.ef_only = static_cast<int32_t>(take_byte(data, size) & 1);
    // The range is 1 to 256, never 0, so the encryption loop below advances on each pass.
    size_t piece = take_byte(data, size) + 1u;
    for (unsigned char &k : sec.key) k = static_cast<unsigned char>(take_byte(data, size));
    int objnum = static_cast<int>(take_byte(data, size) | (take_byte(data, size) << 8) | (take_byte(data, size) << 16));

    bas_cryptctx *ctx = zep_bas_cryptctx_new(core);
    // decryption in pieces of whole blocks, the last one flagged
    core.run([&] {
        size_t skip = zep_bas_begin_decrypt(ctx, &sec, objnum, 0, data, size);
        // The extra byte keeps the buffer non-empty when nothing follows the skipped prefix.
        // Pieces overwrite one another here, as their content is not checked.
        std::vector<unsigned char> out(size - skip + 1);
        size_t rest = size - skip;
        const unsigned char *in = data + skip;
        // Rounds up to whole 16-byte blocks: a piece of 1 gives 16, 17 gives 32 and 256 stays 256.
        size_t step = (piece + 15) & ~size_t{15};
        // The strict comparison leaves the final piece for the flagged call: 32 bytes in steps of
        // 16 make one pass here, then 16 flagged.
        while (rest > step) {
            zep_bas_decrypt(ctx, step, in, out.data(), 0);
            in += step;
            rest -= step;
        }
        zep_bas_decrypt(ctx, rest, in, out.data(), 1);
    });
    core.run([&] {
        std::vector<unsigned char> enc(size + 48);
        size_t n = zep_bas_begin_encrypt(ctx, &sec, objnum, 0, enc.data());
        // Pieces are not rounded here, so block boundaries may fall inside a call; only the
        // returned counts tell where the next output goes.
        for (size_t at = 0; at < size; at += piece) {
            size_t k = size - at < piece ? size - at : piece;
            n += zep_bas_encrypt(ctx, k, data + at, enc.data() + n);
        }
        n += zep_bas_end_encrypt(ctx, enc.data() + n);
        if (zep_bas_is_aes(&sec) && n != zep_bas_compute_aes_size(core, static_cast<ptrdiff_t>(size)))
            std::abort();
        size_t skip = zep_bas_begin_decrypt(ctx, &sec, objnum, 0, enc.data(), n);
        std::vector<unsigned char> back(n);
        size_t m = zep_bas_decrypt(ctx, n - skip, enc.data() + skip, back.data(), 1);
        // The size test keeps memcmp away from pointers that may be null for empty input.
        if (m != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
    });
    zep_bas_cryptctx_delete(ctx);
    return 0;
}
