// libtiff loaded on first use; the handle stays open for the process.
#include "images/ip_tiffdl.h"

#include "core/bas_dlib.h"

namespace zep_ip_tiffdl_detail {

// Fills a table of libtiff function pointers from the shared library and hands the same table to
// callers. zep_ip_tiff_api() calls load() through a static initializer, so the lookup runs once
// and its result, a failure included, is kept for the rest of the process.
const ip_tiff_api *load() {
    static ip_tiff_api api;
    // The order must match the pointer arguments below one for one: a name out of step would put a
    // function behind a pointer of another type.
    static const char *const names[] = {"TIFFClientOpenExt",
                                        "TIFFClose",
                                        "TIFFFlush",
                                        "TIFFOpenOptionsAlloc",
                                        "TIFFOpenOptionsFree",
                                        "TIFFOpenOptionsSetErrorHandlerExtR",
                                        "TIFFOpenOptionsSetMaxSingleMemAlloc",
                                        "TIFFOpenOptionsSetWarningHandlerExtR",
                                        "TIFFReadEncodedStrip",
                                        "TIFFSetField",
                                        "TIFFWriteEncodedStrip",
                                        "TIFFWriteRawStrip"};
    const bool ok = zep_bas_dlib_load(
        ZEP_TIFF_SONAME, names, &api.ClientOpenExt, &api.Close, &api.Flush, &api.OpenOptionsAlloc,
        &api.OpenOptionsFree, &api.OpenOptionsSetErrorHandlerExtR, &api.OpenOptionsSetMaxSingleMemAlloc,
        &api.OpenOptionsSetWarningHandlerExtR, &api.ReadEncodedStrip, &api.SetField, &api.WriteEncodedStrip,
        &api.WriteRawStrip);
    // A partly filled table never gets out: failure gives null.
    return ok ? &api : nullptr;
}

}  // namespace zep_ip_tiffdl_detail

const ip_tiff_api *zep_ip_tiff_api() {
    static const ip_tiff_api *const api = zep_ip_tiffdl_detail::load();
    return api;
}
