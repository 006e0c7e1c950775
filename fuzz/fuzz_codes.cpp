// Shown strings from hostile data: the first byte selects the code kind and
// the caller's capacity, the bytes up to the first 0xFF are a ToUnicode CMap,
// the rest is the string. Every code must advance the position within the
// string and never write past the capacity.
#include <cstdlib>
#include <cstring>

#include "fonts/fnt_cmap.h"
#include "fonts/fnt_codes.h"
#include "fonts/fnt_errnum.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_pdffont.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {
// Converts a hostile string to Unicode code by code, with a font record assembled from the first
// input byte and an optional ToUnicode map. After each conversion the position must have moved
// forward within the string and the output must have stayed inside the stated capacity. The font
// and settings outlive the guarded run, so they are cleaned up after an error too.
const char *const identity_cmap =
    "1 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange 1 begincidrange <8000> <FFFF> 0 endcidrange";
const int kinds[] = {bas_enc_invalid, bas_enc_cjkcode, bas_enc_custom, bas_enc_glyphid, bas_enc_unicode, 0};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzz_core core;
    fnt_pdffont settings{};
    fnt_font font;
    core.run([&] {
        zep_fnt_register_errtab(core);
        zep_fnt_init_pdffont(core, &settings);
        settings.cmapstack = zep_fnt_new_cmapstack(core);
        zep_fnt_init_font(core, &font);
        font.codekind = kinds[(data[0] & 7) % 6];
        const int capacity = (data[0] >> 3) % 12;
        const uint8_t *sep = static_cast<const uint8_t *>(std::memchr(data + 1, 0xFF, size - 1));
        // Without a 0xFF there is no map, and everything after the first byte is the string.
        const size_t tlen = sep ? static_cast<size_t>(sep - data - 1) : 0;
        const uint8_t *s = sep ? sep + 1 : data + 1;
        const size_t slen = size - static_cast<size_t>(s - data);
        if (tlen)
            core.run([&] {
                // The nested run confines a parse error to the map; the string is then still
                // tested, without it.
                font.tounicode = zep_fnt_load_tounicode_cmap(settings.cmapstack, "T",
                                                             reinterpret_cast<const char *>(data + 1), tlen);
                if (font.tounicode) font.arrflags |= FNT_A_TOUNICODE;
            });
        if (font.codekind == bas_enc_cjkcode || (data[0] & 0x80))
            font.cmap_index = zep_fnt_load_embedded_cmap(settings.cmapstack, "F", identity_cmap,
                                                         std::strlen(identity_cmap), nullptr, nullptr, 0, &font);
        font.cid_count = 300;
        zep_fnt_alloc_arrays(&font, FNT_A_CODE2UNI | FNT_A_CID2UNI);
        // Every seventh code (0, 7, 14 and so on) maps to U+FB01, the fi ligature, so that
        // characters which may expand occur among plain ones.
        for (int i = 0; i < 256; ++i) font.code2uni[size_t(i)] = i % 7 == 0 ? 0xFB01 : i;
        size_t pos = 0;
        while (pos < slen) {
            const size_t before = pos;
            uint16_t buf[12 + 1];
            // A guard value just past the permitted output; capacity is at most 11, so the index
            // stays inside the 13 elements.
            buf[capacity] = 0xBEEF;
            double w = 0;
            int v = 0;
            const int n =
                zep_fnt_codelist_to_unicodelist(core, &font, &settings, s, &pos, slen, buf, capacity, &w, &v);
            if (n < 0 || n > capacity || buf[capacity] != 0xBEEF) std::abort();
            if (pos <= before || pos > slen) std::abort();
        }
    });
    zep_fnt_cleanup_font(&font);
    // The settings start zeroed, so the stack is null if setup failed before creating it.
    if (settings.cmapstack) zep_fnt_delete_cmapstack(settings.cmapstack);
    return 0;
}
