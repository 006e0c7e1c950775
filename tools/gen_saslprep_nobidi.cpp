// Build-time tool: writes ICU's own "rfc4013" StringPrep profile (from the
// installed ICU data, Debian package libicu72, ICU licence) as a .spp file
// with the bidirectional-text check switched off; normalisation and all
// tables stay as they are. icupkg then packs it for the library.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unicode/udata.h>
#include <unicode/utypes.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: gen_saslprep_nobidi out.spp\n", stderr);
        return 2;
    }
    UErrorCode err = U_ZERO_ERROR;
    UDataMemory *mem = udata_open(nullptr, "spp", "rfc4013", &err);
    if (U_FAILURE(err)) {
        std::fprintf(stderr, "rfc4013 profile: %s\n", u_errorName(err));
        return 1;
    }
    const auto *data = static_cast<const uint8_t *>(udata_getMemory(mem));
    // The data header (size, magic DA 27) lies right before the data.
    const uint8_t *start = nullptr;
    for (unsigned back = 16; back <= 1024 && !start; back += 2) {
        const uint8_t *h = data - back;
        uint16_t size;
        std::memcpy(&size, h, 2);
        if (size == back && h[2] == 0xDA && h[3] == 0x27) start = h;
    }
    if (!start) {
        std::fputs("rfc4013 profile: no data header\n", stderr);
        return 1;
    }
    // indexes: [0] trie size, [1] mapping data size, [7] options
    int32_t idx[16];
    std::memcpy(idx, data, sizeof idx);
    const int32_t CHECK_BIDI_ON = 0x02;
    size_t header = static_cast<size_t>(data - start);
    size_t total = header + sizeof idx + static_cast<size_t>(idx[0]) + static_cast<size_t>(idx[1]);
    std::vector<uint8_t> out(start, start + total);
    int32_t options = idx[7] & ~CHECK_BIDI_ON;
    std::memcpy(out.data() + header + 7 * 4, &options, 4);
    udata_close(mem);

    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
