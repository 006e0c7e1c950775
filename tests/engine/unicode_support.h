// A handle with one document slot that holds Unicode options parsed from an
// option list, as a document open leaves it; for the Unicode tests.
#ifndef ZEP_TESTS_ENGINE_UNICODE_SUPPORT_H
#define ZEP_TESTS_ENGINE_UNICODE_SUPPORT_H

#include <string>

#include "core/bas_string.h"
#include "engine/zep_unicode.h"
#include "tests/support/zep_test.h"

// Parses an option list on a new handle, places the result in document slot 0 and sends UTF-16
// strings through that slot's text or glyph postprocessing. A raised error is kept in err and msg
// instead of ending the test, so callers check err or opts before they use run or glyph.
inline const bas_optdef unicode_test_options[] = {
    ZEP_ICU_OPTION_ROWS, {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

struct unicode_doc {
    ZEP *p;
    zep_icu_options *opts = nullptr;
    int err = 0;
    std::string msg;
    int dummy_import = 0;

    explicit unicode_doc(const char *optlist) {
        p = ZEP_new();
        // If either parser raises, the assignment to opts is not reached and it stays null.
        err = raised(p->core, [&] {
            bas_resopt *ro = zep_bas_parse_optionlist(p->core, optlist, unicode_test_options, 1);
            opts = zep_parse_icu_options(p, ro);
        }, &msg);
        p->docs[0] = static_cast<zep_document_slot *>(zep_bas_calloc_impl(p->core, sizeof(zep_document_slot), "test"));
        zep_document_slot &slot = *p->docs[0];
        slot.imx = reinterpret_cast<imx_object *>(&dummy_import);  // the slot counts as open; never read
        slot.icu = opts;
        const int unknown = opts ? opts->replacement : 0xFFFD;
        const uint16_t seps[5] = {static_cast<uint16_t>(unknown), 0x20, 0x0A, 0, 0x0A};
        for (int i = 0; i < 5; ++i) slot.separators[i] = seps[i];
    }
    ~unicode_doc() {
        // The options go while the handle still exists. Both slot pointers are then cleared,
        // because imx points at a member of this object and icu at released options, and
        // ZEP_delete must find neither.
        zep_cleanup_icu_options(p, opts);
        p->docs[0]->imx = nullptr;
        p->docs[0]->icu = nullptr;
        ZEP_delete(p);
    }
    unicode_doc(const unicode_doc &) = delete;
    unicode_doc &operator=(const unicode_doc &) = delete;

    std::u16string run(const std::u16string &in) {
        bas_us_holder s(zep_bas_us_new(p->core, reinterpret_cast<const uint16_t *>(in.data()), in.size()));
        // The result is copied into the returned string while s still holds the input.
        bas_us *r = zep_postprocess_text(p, 0, s.get());
        return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_us_get_cptr(r)), zep_bas_us_length(r));
    }
    std::u16string glyph(const std::u16string &in) {
        bas_us_holder s(zep_bas_us_new(p->core, reinterpret_cast<const uint16_t *>(in.data()), in.size()));
        bas_us *r = zep_postprocess_glyph(p, 0, s.get());
        return std::u16string(reinterpret_cast<const char16_t *>(zep_bas_us_get_cptr(r)), zep_bas_us_length(r));
    }
};

// Readable form of UTF-16 for failure messages.
inline std::string hex16(const std::u16string &s) {
    std::string out;
    static const char HEX[] = "0123456789ABCDEF";
    for (char16_t c : s) {
        if (!out.empty()) out += ' ';
        // Takes four bits at a time from the top: 0xFB01 gives "FB01". Surrogates print as
        // separate units, so U+1D41A reads "D835 DC1A".
        for (int k = 12; k >= 0; k -= 4) out += HEX[(c >> k) & 0xF];
    }
    return out;
}

#endif
