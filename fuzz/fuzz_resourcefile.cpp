// A resource file handed over as a memfile: sections, categories, entries,
// continuation lines and escapes. The first byte picks the lookup made
// afterwards.
#include <cstdlib>

#include "core/bas_memfile.h"
#include "core/bas_resource.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // no default search path from the machine running the fuzzer
    static const bool env_set = [] {
        setenv("HOME", "/nonexistent", 1);
        unsetenv("ZEPRESOURCEFILE");
        return true;
    }();
    (void)env_set;
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    core.run([&] {
        zep_bas__create_memfile(core, "fuzz.upr", data, size, "");
        zep_bas_set_resourcefile(core, "fuzz.upr");
        static const char *const cats[] = {"SearchPath", "FontOutline", "CMap", "GlyphMapping"};
        const char *cat = cats[sel & 3];
        zep_bas_find_resource(core, cat, "a");
        for (int n = 1; n <= 3; ++n) zep_bas_find_resource_nr(core, cat, n);
        bas_file *f = zep_bas_fsearch_fopen(core, "x", nullptr, 0, "", BAS_FSEARCH_RESOURCE);
        zep_bas_fclose(f);
    });
    return 0;
}
