// List splitting with braces, quotes and a UTF-8 byte-order mark; the first
// byte picks the flags and whether default or own separators apply.
#include <cstdlib>
#include <cstring>

#include "core/bas_strutil.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned sel = take_byte(data, size);
    fuzz_core core;
    std::string text = text_of(data, size);
    static const char *const separators[] = {nullptr, ",;", " ", "{"};
    const char *sep = separators[(sel >> 3) & 3];
    int flags = static_cast<int>(sel & 7);
    char **list = nullptr;
    core.run([&] {
        int n = zep_bas_split_stringlist(core, text.c_str(), sep, flags, &list);
        // every item must be readable, as 8-bit text and by the core's
        // measure (an item may start with bytes that look like a UTF-16 mark)
        size_t total = 0;
        for (int i = 0; i < n; ++i) {
            total += std::strlen(list[i]);
            volatile size_t measured = zep_bas_strlen(list[i]);
            (void)measured;
        }
        // an item may gain a UTF-8 mark, nothing else
        if (total > text.size() + 3 * static_cast<size_t>(n)) std::abort();
    });
    if (list) zep_bas_cleanup_stringlist(core, list);
    core.run([&] { zep_bas_split_stringlist(core, text.c_str(), sep, flags, nullptr); });
    return 0;
}
