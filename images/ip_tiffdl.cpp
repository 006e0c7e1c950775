// libtiff loaded on first use; the handle stays open for the process.
#include "images/ip_tiffdl.h"

#include <dlfcn.h>

namespace zep_ip_tiffdl_detail {

template <class F>
bool find(void *lib, const char *name, F *out) {
    void *sym = dlsym(lib, name);
    if (!sym) return false;
    *out = reinterpret_cast<F>(sym);
    return true;
}

const ip_tiff_api *load() {
    static ip_tiff_api api;
    void *lib = dlopen(ZEP_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    const bool all =
        find(lib, "TIFFClientOpenExt", &api.ClientOpenExt) && find(lib, "TIFFClose", &api.Close) &&
        find(lib, "TIFFFlush", &api.Flush) && find(lib, "TIFFOpenOptionsAlloc", &api.OpenOptionsAlloc) &&
        find(lib, "TIFFOpenOptionsFree", &api.OpenOptionsFree) &&
        find(lib, "TIFFOpenOptionsSetErrorHandlerExtR", &api.OpenOptionsSetErrorHandlerExtR) &&
        find(lib, "TIFFOpenOptionsSetMaxSingleMemAlloc", &api.OpenOptionsSetMaxSingleMemAlloc) &&
        find(lib, "TIFFOpenOptionsSetWarningHandlerExtR", &api.OpenOptionsSetWarningHandlerExtR) &&
        find(lib, "TIFFReadEncodedStrip", &api.ReadEncodedStrip) && find(lib, "TIFFSetField", &api.SetField) &&
        find(lib, "TIFFWriteEncodedStrip", &api.WriteEncodedStrip) &&
        find(lib, "TIFFWriteRawStrip", &api.WriteRawStrip);
    if (!all) {
        dlclose(lib);
        return nullptr;
    }
    return &api;
}

}  // namespace zep_ip_tiffdl_detail

const ip_tiff_api *zep_ip_tiff_api() {
    static const ip_tiff_api *const api = zep_ip_tiffdl_detail::load();
    return api;
}
