// Unicode options of a document from an option list (fold rules, set
// expressions, decompositions, normalization), then a short text through
// them; the first byte picks document options or font foldings.
#include <cstdlib>
#include <string>

#include "core/bas_optparse.h"
#include "core/bas_string.h"
#include "engine/zep_unicode.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

// Parses the input as an option list and applies the outcome to a fixed UTF-16 probe. An odd first
// byte takes the font folding path, an even one the document options path, and both work on one
// handle that lives as long as the process. Parsing may fail, so each path tests what was filled
// in before using it. The foldings must keep the length within the buffer, while the document path
// must return text that well_formed accepts.
const bas_optdef doc_options[] = {ZEP_ICU_OPTION_ROWS, {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};
const bas_optdef rule_options[] = {{"fold", bas_opt_string, 0, 0, 65535, 0, 65535, nullptr},
                                   {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// One handle for the whole run: a fresh one per input would spend the time
// on start-up instead of the parsers.
ZEP *handle() {
    static ZEP *p = [] {
        ZEP *h = ZEP_new();
        if (!h) std::abort();
        return h;
    }();
    return p;
}

// A zero unit is refused as well as an unpaired surrogate. 0xDB80 0xDC01 passes as a pair and both
// units are skipped; 0xD800 followed by 0xFDD1 fails, since 0xFDD1 lies above 0xDFFF.
bool well_formed(const uint16_t *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == 0) return false;
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    ZEP *p = handle();
    bas_core *core = p->core;
    std::string text = text_of(data, size);
    // Holds a valid pair and then a lone 0xD800, so the probe itself is not well-formed and
    // returning it unchanged would abort.
    static const uint16_t probe[] = {'A', 0x00A0, 0xFB01, 0x0640, 0xDB80, 0xDC01, 0xD800, 0xFDD1,
                                     0x0001, 0xFDFA, 0x00E9, 0x2D, 0xFFFE, 0x1100, 0x1161};
    static const uint16_t seps[5] = {0xFFFD, 0x20, 0x0A, 0, 0xFFFF};
    if (sel & 1) {
        bas_glfhint_data f;
        // Initialised outside the try, so that the count and the cleanup below have defined values
        // when parsing fails early.
        zep_bas_init_glfhint_data(&f);
        zep_bas_try_all(core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(core, text.c_str(), rule_options, 1);
            zep_parse_font_foldings(p, ro, &f);
        });
        if (f.foldingcount > 0) {
            uint16_t buf[ZEP_FOLD_BUFFER_UNITS];
            // Only the first ten units go in, up to 0xFDFA; the rest of the buffer is room for
            // foldings that lengthen the text.
            for (int i = 0; i < 10; ++i) buf[i] = probe[i];
            int len = 10;
            zep_execute_foldings(core, f.foldings, f.foldingcount, buf, &len, 0xFDD0);
            if (len < 0 || len > ZEP_FOLD_BUFFER_UNITS) std::abort();
        }
        zep_cleanup_foldings(core, f.foldings, f.foldingcount);
    } else {
        zep_icu_options *opts = nullptr;
        zep_bas_try_all(core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(core, text.c_str(), doc_options, 1);
            opts = zep_parse_icu_options(p, ro);
        });
        if (opts) {
            bas_us *r = zep_postprocess_units(core, opts, seps, probe, sizeof probe / sizeof probe[0]);
            if (!well_formed(zep_bas_us_get_cptr(r), zep_bas_us_length(r))) std::abort();
            r = zep_postprocess_glyph_units(core, opts, probe, sizeof probe / sizeof probe[0]);
            if (!well_formed(zep_bas_us_get_cptr(r), zep_bas_us_length(r))) std::abort();
            zep_dehyphenation_char(opts, '-');
            zep_cleanup_icu_options(p, opts);
        }
    }
    // The core outlives this input, so an error left here would carry over into the next one.
    zep_bas_init_errnum(core);
    zep_bas_tmlist_cleanup(core);
    return 0;
}
