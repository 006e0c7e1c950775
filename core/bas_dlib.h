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

// The same for a table written as a list macro: LIST(X) names each
// function f, X(f) declaring a field f of f's type, and the loader filling
// them by those names, e.g.
//   #define MY_FUNCS(X) X(XML_Parse) X(XML_ParserFree)
//   struct my_api { MY_FUNCS(ZEP_BAS_DLIB_FIELD) };
//   ok = ZEP_BAS_DLIB_LOAD(SONAME, MY_FUNCS, api);
#define ZEP_BAS_DLIB_FIELD(f) decltype(&::f) f;
#define ZEP_BAS_DLIB_SYM_(f) &&zep_bas_dlib_detail::sym(lib_, #f, &api_->f)
#define ZEP_BAS_DLIB_LOAD(soname, LIST, api)                 \
    [&](auto *api_) {                                        \
        void *lib_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);  \
        if (!lib_) return false;                             \
        if (true LIST(ZEP_BAS_DLIB_SYM_)) return true;       \
        dlclose(lib_);                                       \
        return false;                                        \
    }(&(api))

namespace zep_bas_dlib_detail {
template <class F>
bool sym(void *lib, const char *name, F *out) {
    void *p = dlsym(lib, name);
    if (p) *out = reinterpret_cast<F>(p);
    return p != nullptr;
}
}  // namespace zep_bas_dlib_detail

#endif
