// Colour-space utilities over object paths.
#include "engine/zep_clrutl.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"

namespace {

// ncomp is fixed by the family, so a match needs no further look at the array.
struct alt_family {
    const char *name;
    int kind;
    int ncomp;
};

// ICCBased is handled apart: its count comes from the profile.
const alt_family families[] = {
    {"DeviceGray", ZEP_CLRUTL_DEVICEGRAY, 1}, {"CalGray", ZEP_CLRUTL_CALGRAY, 1},
    {"DeviceRGB", ZEP_CLRUTL_DEVICERGB, 3},   {"CalRGB", ZEP_CLRUTL_CALRGB, 3},
    {"DeviceCMYK", ZEP_CLRUTL_DEVICECMYK, 4}, {"Lab", ZEP_CLRUTL_LAB, 3},
};

// An integral value of int range, or false (NaN, fractions and huge values
// from the file must not reach an int conversion).
bool as_int(double v, int *out) {
    // The range test is negated as a whole so that NaN, for which each comparison is false, is
    // rejected too. 3.0 passes, 3.5 does not.
    if (!(v >= INT_MIN && v <= INT_MAX) || v != std::floor(v)) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

void zep_clrutl_csname_from_id(bas_core *core, char *buffer, int csid) {
    zep_bas_snprintf(core, buffer, ZEP_CLRUTL_CSNAME_SIZE, "colorspaces[%d]/csarray", csid);
}

void zep_clrutl_tinttf_path(bas_core *core, char *buffer, const char *path) {
    // Path, "[3]" and the NUL must fit 51 bytes, so a path may have up to 47 characters. A name
    // filling its 47-byte buffer has 46 and fits.
    ZEP_BAS_ASSERT(core, path && std::strlen(path) + 3 < ZEP_CLRUTL_TINTTF_SIZE);
    zep_bas_snprintf(core, buffer, ZEP_CLRUTL_TINTTF_SIZE, "%s[3]", path);
}

int zep_clrutl_get_alt_cspc(bas_core *core, imx_opath *ctx, const char *path, int *csid, int *ncomp,
                            const char *name) {
    ZEP_BAS_ASSERT(core, csid && ncomp);
    *csid = -1;
    *ncomp = -1;

    const char *family = nullptr;
    // The type is asked first because element 2 may be a plain name or an array that starts with
    // one. Other types leave family null and raise.
    const int type = static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[2]", path));
    if (type == OPATH_NAME)
        family = zep_imx_opath_getstr(ctx, "%s[2]", path);
    else if (type == OPATH_ARRAY && static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[2][0]", path)) == OPATH_NAME)
        family = zep_imx_opath_getstr(ctx, "%s[2][0]", path);
    if (!family) zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, name);

    if (std::strcmp(family, "ICCBased") == 0) {
        int n = 0;
        // N comes from the file, so its type, its integral value and the counts 1, 3 and 4 are
        // checked before the outputs are set; until then both hold -1.
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[2][1]/N", path)) != OPATH_NUMBER ||
            !as_int(zep_imx_opath_getnum(ctx, "%s[2][1]/N", path), &n) || (n != 1 && n != 3 && n != 4))
            zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "ICCBased");
        int id = -1;
        if (!as_int(zep_imx_opath_getnum(ctx, "opathid:%s[2][1]", path), &id))
            zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, "ICCBased");
        *ncomp = n;
        *csid = id;
        return ZEP_CLRUTL_ICCBASED;
    }
    for (const alt_family &f : families)
        if (std::strcmp(family, f.name) == 0) {
            *ncomp = f.ncomp;
            return f.kind;
        }
    // Reached by families outside the table, such as Indexed or Pattern.
    zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, family);
}

int zep_clrutl_get_transform_ftype(bas_core *core, imx_opath *ctx, const char *path, const char *name) {
    int ftype = 0;
    // Only the form is checked here; which function types are usable is left to the caller.
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s[3]/FunctionType", path)) != OPATH_NUMBER ||
        !as_int(zep_imx_opath_getnum(ctx, "%s[3]/FunctionType", path), &ftype))
        zep_bas_raise(core, ZEP_E_ILLEGAL_COLORSPACE, name);
    return ftype;
}
