// Glyph-list files read through the search path from a memfile, then one
// rule over the list resolving a name taken from the input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bas_glyphlist.h"
#include "core/bas_glyphname.h"
#include "core/bas_memfile.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz_core core;
    core.run([&] {
        zep_bas__create_memfile(core, "fz.gl", data, size, "copy=false");
        bas_glyphlist gl;
        if (bas_read_glyphlist(core, "fz", &gl, 0)) {
            for (int i = 1; i < gl.count; ++i)
                if (std::strcmp(gl.entries[i - 1].name, gl.entries[i].name) > 0) std::abort();
            bas_cleanup_glyphlist(core, &gl);
        }
    });
    core.run([&] {
        bas_gliststack *st = zep_bas_new_gliststack(core);
        bas_glyph_mapping *rule = nullptr;
        core.run([&] {
            bas_glfhint_data hint;
            zep_bas_init_glfhint_data(&hint);
            hint.glyphlist = "fz";
            rule = zep_bas_new_glyph_mapping(core, st, &hint, 0);
            // the first word of the data as a glyph name
            std::string name(reinterpret_cast<const char *>(data), size);
            name = name.substr(0, name.find_first_of(" \t\r\n"));
            name = name.c_str();
            int v[8], f[8];
            bas_glyph_mapping *rules[] = {rule};
            int n = zep_bas_resolve_glyphname_mapp(core, name.c_str(), 0x41F, rules, 1, v, f);
            if (n < 1 || n > 8) std::abort();
        });
        zep_bas_delete_glyph_mapping(core, rule);
        zep_bas_delete_gliststack(st);
    });
    return 0;
}
