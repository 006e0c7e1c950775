// Owning types: what a scope takes is given back when the scope ends, also
// when an error unwinds through it, without a try frame at the site.
//
//   bas_owner<T, Free>        a pointer and its free procedure, Free(core, p)
//                             or Free(p); the procedure must not raise
//   bas_quiet_owner<T, Free>  the same for a close that can raise: the close
//                             runs in zep_bas_run_quietly
//   bas_scope_exit            runs a procedure when the scope ends
//
// release() hands ownership back to the caller; a moved-from object owns
// nothing. Destructors never raise.
#ifndef ZEP_CORE_BAS_OWNER_H
#define ZEP_CORE_BAS_OWNER_H

#include <type_traits>
#include <utility>

#include "core/bas_core.h"

namespace zep_bas_detail {

template <auto Free, class T>
void owner_free(bas_core *core, T *p) {
    if constexpr (std::is_invocable_v<decltype(Free), bas_core *, T *>)
        Free(core, p);
    else
        Free(p);
}

}  // namespace zep_bas_detail

template <class T, auto Free, bool Quiet = false>
class bas_owner {
public:
    bas_owner() = default;
    explicit bas_owner(bas_core *core, T *p = nullptr) noexcept : core_(core), p_(p) {}
    ~bas_owner() { reset(); }
    bas_owner(const bas_owner &) = delete;
    bas_owner &operator=(const bas_owner &) = delete;
    bas_owner(bas_owner &&o) noexcept : core_(o.core_), p_(o.release()) {}
    bas_owner &operator=(bas_owner &&o) noexcept {
        if (this != &o) {
            reset();
            core_ = o.core_;
            p_ = o.release();
        }
        return *this;
    }

    T *get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    T *release() noexcept {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

    // Frees what is held and takes p.
    void reset(T *p = nullptr) noexcept {
        T *old = p_;
        p_ = p;
        if (!old) return;
        if constexpr (Quiet)
            zep_bas_run_quietly(core_, [&] { zep_bas_detail::owner_free<Free>(core_, old); });
        else
            zep_bas_detail::owner_free<Free>(core_, old);
    }

    // For a procedure that stores its result through a pointer: what is
    // held is freed first.
    T **out() noexcept {
        reset();
        return &p_;
    }

private:
    bas_core *core_ = nullptr;
    T *p_ = nullptr;
};

template <class T, auto Free>
using bas_quiet_owner = bas_owner<T, Free, true>;

// Core memory (zep_bas_free).
template <class T>
using bas_mem = bas_owner<T, zep_bas_free>;

// Runs f when the scope ends unless release() was called. f must not raise;
// a cleanup that can raise runs inside zep_bas_run_quietly.
template <class F>
class bas_scope_exit {
public:
    explicit bas_scope_exit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
    ~bas_scope_exit() {
        if (armed_) f_();
    }
    bas_scope_exit(const bas_scope_exit &) = delete;
    bas_scope_exit &operator=(const bas_scope_exit &) = delete;
    bas_scope_exit(bas_scope_exit &&o) noexcept(std::is_nothrow_move_constructible_v<F>)
        : f_(std::move(o.f_)), armed_(o.armed_) {
        o.armed_ = false;
    }
    bas_scope_exit &operator=(bas_scope_exit &&) = delete;

    void release() noexcept { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

#endif
