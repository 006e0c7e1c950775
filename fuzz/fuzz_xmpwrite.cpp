// XMP written back after parsing arbitrary bytes, with and without the
// PDF/A checks: whatever packet the parser accepted must be written as XML
// that parses again. A parse error of the written text is a finding.
#include <cstdlib>
#include <string>

#include "core/bas_errnum.h"
#include "fuzz/fuzz_util.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"
#include "pdfsupport/bas_xmpvalid.h"
#include "pdfsupport/bas_xmpvalue.h"
#include "pdfsupport/bas_xmpwrite.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    const unsigned sel = take_byte(data, size);
    bas_xmp_packet *p = nullptr;
    // values are kept escaped, as the PDF object access keeps them
    core.run([&] { p = zep_bas_xmp_create_packet(core, 1 + (sel & 1), 1 + ((sel >> 1) & 1), 1 + ((sel >> 2) & 1), (sel >> 3) & 1, 1); });
    if (!p) return 0;
    bool parsed = false;
    core.run([&] {
        zep_bas_xmp_add_xml_to_packet(p, 0x20002, reinterpret_cast<const char *>(data), size, nullptr);
        parsed = true;
    });
    if (sel & 0x10) core.run([&] { zep_bas_xmp_add_DocInfo2metadata(core, p, 0x20002, "Title", "t & <u>", 0); });
    if (sel & 0x20) core.run([&] { zep_bas_xmp_add_xmpMM_history_entry(p, 1, 0x20002, "saved", "fuzz", "p"); });
    bool written = false;
    core.run([&] {
        zep_bas_xmp_stop_packet(p, 0, "D:20240101000000Z", 0);
        written = true;
    });
    if (parsed && written) {
        size_t n = 0;
        const char *text = zep_bas_xmp_get_xmlpacket(p, &n);
        bas_xmp_packet *back = nullptr;
        core.run([&] { back = zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 1); });
        if (back) {
            int err = 0;
            if (zep_bas_try_all(core, [&] { zep_bas_xmp_add_xml_to_packet(back, 0x20002, text, n, nullptr); }))
                err = zep_bas_get_errnum(core);
            zep_bas_init_errnum(core);
            zep_bas_xmp_delete_packet(back);
            if (err == BAS_E_ERROR_PARSING_XML) std::abort();
        }
    }
    zep_bas_xmp_delete_packet(p);
    return 0;
}
