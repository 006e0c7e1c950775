// What the flat entries ask of the handle: whether it refuses work, and the
// format check of the object-path entries, which pass one int to a
// printf-style path: a conversion that reads anything else would read a
// pointer or double that was never passed.
#include "engine/zep_csharp.h"

#include <cstring>

#include "core/bas_errnum.h"
#include "core/bas_raise.h"
#include "engine/zep_object.h"

namespace {

// The '%' of the first conversion a single int cannot serve, or null.
const char *bad_conversion(const char *path) {
    int conversions = 0;
    for (const char *s = path; *s; ++s) {
        if (*s != '%') continue;
        const char *at = s++;
        if (*s == '%') continue;
        while (*s && std::strchr("-+ #0", *s)) ++s;
        while (*s >= '0' && *s <= '9') ++s;
        if (*s == '.') {
            ++s;
            while (*s >= '0' && *s <= '9') ++s;
        }
        if (!*s || !std::strchr("diuxX", *s) || ++conversions > 1) return at;
    }
    return nullptr;
}

}  // namespace

extern "C" int zep_csharp_path_ok(ZEP *p, const char *apiname, const char *path) {
    if (p) zep_bas_forget_apiname(p->core);  // the wrapper's buffer may hold another name next time
    return zep_api_call<int>(p, apiname, zep_entry_full, 0, [&](bas_core *core) {
        const char *at = path ? bad_conversion(path) : nullptr;
        if (at) {
            // as the core's formatter shows an unknown format: up to a blank, at most 8 bytes
            size_t n = 0;
            while (n < 8 && at[n] && at[n] != ' ') ++n;
            zep_bas_raise(core, BAS_E_PRINTF_FORMAT, zep_bas_errprintf(core, "%.*s", static_cast<int>(n), at));
        }
        return 1;
    });
}

extern "C" int zep_csharp_refused(ZEP *p) {
    return p && (p->core->priv->in_error || p->core->priv->client_error);
}
