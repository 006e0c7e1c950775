// Separation and DeviceN colour spaces read through object paths: the path
// of a colour space's array, the path of its tint transform, the alternate
// colour space and the tint transform's function type. Shared by the
// engine, the TIFF writer and the XML writer.
#ifndef ZEP_ENGINE_ZEP_CLRUTL_H
#define ZEP_ENGINE_ZEP_CLRUTL_H

#include "core/bas_core.h"
#include "opath/opx_opath.h"

// Buffer sizes, terminating NUL included.
enum { ZEP_CLRUTL_CSNAME_SIZE = 47, ZEP_CLRUTL_TINTTF_SIZE = 51 };

// Alternate colour-space kinds: PDF name ids of the families.
enum zep_clrutl_kind : int {
    ZEP_CLRUTL_CALGRAY = 56,
    ZEP_CLRUTL_CALRGB = 57,
    ZEP_CLRUTL_DEVICECMYK = 101,
    ZEP_CLRUTL_DEVICEGRAY = 102,
    ZEP_CLRUTL_DEVICERGB = 104,
    ZEP_CLRUTL_ICCBASED = 180,
    ZEP_CLRUTL_LAB = 212
};

// "colorspaces[<id>]/csarray" into buffer (ZEP_CLRUTL_CSNAME_SIZE bytes).
void zep_clrutl_csname_from_id(bas_core *core, char *buffer, int csid);

// path + "[3]" into buffer (ZEP_CLRUTL_TINTTF_SIZE bytes); a path that does
// not fit is an internal error.
void zep_clrutl_tinttf_path(bas_core *core, char *buffer, const char *path);

// The alternate colour space (element 2) of the Separation or DeviceN array at
// path: its kind; *ncomp its component count, *csid the profile's object id
// for ICCBased and -1 otherwise. Raises ZEP_E_ILLEGAL_COLORSPACE with name (or
// the family) for anything malformed.
int zep_clrutl_get_alt_cspc(bas_core *core, imx_opath *ctx, const char *path, int *csid, int *ncomp,
                            const char *name);

// The FunctionType of the tint transform (element 3); ZEP_E_ILLEGAL_COLORSPACE
// with name when it is not an integral number.
int zep_clrutl_get_transform_ftype(bas_core *core, imx_opath *ctx, const char *path, const char *name);

#endif
