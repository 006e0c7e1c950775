// Post-processing and bidi reordering of random UTF-16 (the input's bytes
// in pairs); the first byte picks the options, the bidi direction and flags.
// The text written must be well-formed UTF-16 without U+0000, and the bidi
// map must reach every unit written but inserted marks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unicode/uchar.h>

#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_unicode.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

const bas_optdef doc_options[] = {ZEP_ICU_OPTION_ROWS, {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

const char *const presets[] = {
    "",
    "normalize=nfkc",
    "normalize=nfd decompose=default",
    "unknownchar=preserve fold={{[A-Z] shift 32} default {[\\u0300-\\u036F] remove}}",
    "fold=none decompose={canonical=_all compat=_all font=_all fraction=_all isolated=_all}",
    "unknownchar=remove normalize=nfc",
    "fold={{_dehyphenation U+2010} {[:Lu:] preserve}} decompose=none normalize=nfkd",
    "unknownchar=U+003F fold={{[a-z] U+0007}}",
};
constexpr int NPRESETS = sizeof presets / sizeof presets[0];

struct state {
    ZEP *p;
    zep_icu_options *opts[NPRESETS];
};

// Builds the handle and the parsed presets on the first call and returns the same ones afterwards,
// so an input pays only for the text functions. The presets are fixed text, so a parse error here
// aborts instead of counting as an ordinary outcome.
state &setup() {
    static state s = [] {
        state st{};
        st.p = ZEP_new();
        if (!st.p) std::abort();
        for (int i = 0; i < NPRESETS; ++i) {
            if (zep_bas_try_all(st.p->core, [&] {
                    bas_resopt *ro = zep_bas_parse_optionlist(st.p->core, presets[i], doc_options, 1);
                    st.opts[i] = zep_parse_icu_options(st.p, ro);
                }))
                std::abort();
        }
        // Clears temporaries left by parsing; the parsed options have to outlast this call.
        zep_bas_tmlist_cleanup(st.p->core);
        return st;
    }();
    return s;
}

// Aborts on a zero unit or an unpaired surrogate. D83D DE00 passes, because the high half checks
// its partner and steps over it; DE00 on its own aborts.
void check_well_formed(const uint16_t *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == 0) std::abort();
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) std::abort();
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            std::abort();
        }
    }
}

bool is_control(uint16_t c) {
    // The mask covers U+200C to U+200F in one test: 0x200E & 0xFFFC is 0x200C, while 0x200B gives
    // 0x2008.
    return (c & 0xFFFC) == 0x200C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    state &s = setup();
    bas_core *core = s.p->core;
    // An odd last byte is dropped, so five bytes give two units. Surrogates may be unpaired here.
    std::vector<uint16_t> text(size / 2);
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    static const uint16_t seps[5] = {0xFFFE, 0x20, 0x0A, 0, 0xFFFF};

    zep_icu_options *opts = s.opts[sel % NPRESETS];
    bas_us *r = zep_postprocess_units(core, opts, seps, text.data(), text.size());
    check_well_formed(zep_bas_us_get_cptr(r), zep_bas_us_length(r));
    r = zep_postprocess_glyph_units(core, opts, text.data(), text.size());
    // A weaker check than for whole text: a low surrogate needs a high one before it, but zeros
    // and lone high surrogates are accepted.
    for (size_t i = 0; i < zep_bas_us_length(r); ++i)
        if (zep_bas_us_get_cptr(r)[i] >= 0xDC00 && zep_bas_us_get_cptr(r)[i] <= 0xDFFF &&
            (i == 0 || zep_bas_us_get_cptr(r)[i - 1] < 0xD800 || zep_bas_us_get_cptr(r)[i - 1] > 0xDBFF))
            std::abort();

    bas_us_holder in(zep_bas_us_new(core, text.data(), text.size()));
    bas_us_holder out(zep_bas_us_new(core, nullptr, 0));
    int *map = nullptr;
    // With eight presets the preset uses bits 0 to 2, the direction bits 3 and 4, and the flag bit
    // 5. Byte 0x35 gives preset 5, direction 3 and flag 1.
    const int direction = static_cast<int>((sel >> 3) & 3) + 1;
    const int flags = static_cast<int>((sel >> 5) & 1);
    int n = zep_get_logical_text(s.p, direction, flags, in.get(), out.get(), &map);
    if (n > 0) {
        const uint16_t *o = zep_bas_us_get_cptr(out.get());
        std::vector<char> reached(static_cast<size_t>(n), 0);
        for (size_t i = 0; i < text.size(); ++i) {
            // map[i] is the output position of input unit i, or -1 if the unit was dropped, which
            // is accepted just for bidi and joiner controls.
            int j = map[i];
            if (j == -1) {
                if (!is_control(text[i])) std::abort();
                continue;
            }
            // No two input units may land on the same output position.
            if (j < 0 || j >= n || reached[static_cast<size_t>(j)]) std::abort();
            reached[static_cast<size_t>(j)] = 1;
            // A unit may arrive changed only as its mirror image, such as "(" for ")". Surrogates
            // must arrive unchanged, as half a pair has no mirror of its own.
            if (o[j] != text[i] && !(text[i] < 0xD800 || text[i] > 0xDFFF ? o[j] == u_charMirror(text[i]) : false))
                std::abort();
        }
        // An output unit that no input unit maps to must be an inserted U+200E or U+200F.
        for (int j = 0; j < n; ++j)
            if (!reached[static_cast<size_t>(j)] && o[j] != 0x200E && o[j] != 0x200F) std::abort();
    }
    zep_bas_free(core, map);
    // The handle serves later inputs too, so errors and temporaries must not carry over.
    zep_bas_init_errnum(core);
    zep_bas_tmlist_cleanup(core);
    return 0;
}
