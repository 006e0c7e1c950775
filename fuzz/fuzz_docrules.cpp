// Document glyph-mapping rules from outside option lists: the input is split
// at newlines into glyphmapping values (and, after a 0x01 byte, GlyphMapping
// resource entries) and built into a fresh rule stack.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bas_resource.h"
#include "engine/zep_docrules.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // a handle per input: resources added here must not reach the next one
    ZEP *p = ZEP_new();
    if (!p) std::abort();
    bas_core *core = p->core;
    const unsigned sel = take_byte(data, size);
    std::string text = text_of(data, size);
    std::vector<std::string> options;
    std::vector<std::string> resources;
    bool in_resources = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '\x01') continue;
        std::string item = text.substr(start, i - start);
        if (!item.empty()) (in_resources ? resources : options).push_back(item);
        if (i < text.size() && text[i] == '\x01') in_resources = true;
        start = i + 1;
    }
    std::vector<char *> values;
    for (std::string &o : options) values.push_back(o.data());
    fnt_pdffont settings = p->fontsettings;
    if (sel & 2) settings.mode |= FNT_PM_CHECK_GLYPHLISTS;
    zep_bas_try_all(core, [&] {
        for (const std::string &r : resources) zep_bas_add_resource(core, "GlyphMapping", r.c_str(), nullptr);
        zep_fill_pdffont(p, &settings, (sel & 1) ? "none" : "winansi", values.data(),
                         static_cast<int>(values.size()));
    });
    zep_fnt_cleanup_pdffont(&settings, 1);
    zep_bas_init_errnum(core);
    zep_bas_tmlist_cleanup(core);
    ZEP_delete(p);
    return 0;
}
