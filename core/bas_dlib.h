// Libraries loaded when first needed: a process that never needs one does
// not pay for loading it. The handle stays open for the process.
#ifndef ZEP_CORE_BAS_DLIB_H
#define ZEP_CORE_BAS_DLIB_H

#include <dlfcn.h>

// Opens SONAME and fills each (name, pointer) pair; false, with nothing
// left open, when the library or one of the names is missing. Never raises.
template <class... F>
bool zep_bas_dlib_load(const char *soname, const char *const (&names)[sizeof...(F)], F *...out) {
    void *lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    const char *const *name = names;
    const bool all = ([&] {
        void *sym = dlsym(lib, *name++);
        if (sym) *out = reinterpret_cast<F>(sym);
        return sym != nullptr;
    }() && ...);
    if (!all) dlclose(lib);
    return all;
}

#endif
