// Encoding names as callers and documents give them: aliases, generated
// ranges, code-page names, files through the search path and the host's
// code sets, then a conversion through whatever the name gave.
#include "core/bas_encoding.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    unsigned sel = take_byte(data, size);
    std::string name = text_of(data, size);
    fuzz_core core;
    static const char table[] = "41 0041\n8140 3000\n";
    static const char enc[] = "Agrave 65\n";
    core.run([&] {
        zep_bas__create_memfile(core, "/res/cp932.txt", table, sizeof table - 1, "");
        zep_bas__create_memfile(core, "/res/my.enc", enc, sizeof enc - 1, "");
        zep_bas_add_resource(core, "SearchPath", "/res", nullptr);
        zep_bas_add_resource(core, "Encoding", "myenc=my.enc", nullptr);
    });
    int code = -7;
    int cp = 0;
    core.run([&] {
        if (sel & 2)
            code = zep_bas_get_pdf_encoding_code(core, name.c_str());
        else
            code = zep_bas_get_encoding(core, name.c_str(), &cp,
                                        (sel & 1) ? BAS_ENC_DOCNAME : BAS_ENC_RAISE);
    });
    if (code == -7) return 0;
    static const char bytes[] = "A\x81\x40\xC1\xFF";
    char *out = nullptr;
    int len = 0;
    core.run([&] {
        zep_bas_convert_byte_string(core, name.c_str(), cp ? &cp : nullptr, nullptr, bytes,
                                    sizeof bytes - 1, &out, &len, 0);
        zep_bas_get_user_encoding(core, code, cp);
    });
    zep_bas_free(core, out);
    return 0;
}
