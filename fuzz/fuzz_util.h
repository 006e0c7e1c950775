// Shared pieces of the fuzz targets: a fresh core per input and a frame
// around every call, so that a raised error is an ordinary outcome and only
// a crash, a leak or undefined behaviour is a finding.
#ifndef ZEP_FUZZ_FUZZ_UTIL_H
#define ZEP_FUZZ_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bas_core.h"

namespace zep_fuzz::detail {

class fuzz_core {
public:
    fuzz_core() {
        core_ = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
        if (!core_) std::abort();
        if (zep_bas_try_all(core_, [&] { zep_bas_new_core_init(core_); })) std::abort();
    }
    ~fuzz_core() {
        zep_bas_tmlist_cleanup(core_);
        zep_bas_delete_core(core_);
    }
    fuzz_core(const fuzz_core &) = delete;
    fuzz_core &operator=(const fuzz_core &) = delete;
    operator bas_core *() const { return core_; }

    // Runs body in a frame; the error state is reset for the next call.
    template <class Body>
    void run(Body &&body) {
        zep_bas_try_all(core_, body);
        zep_bas_init_errnum(core_);
    }

private:
    bas_core *core_;
};

// The input as text: NUL-terminated, cut at its first NUL.
inline std::string text_of(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size).c_str();
}

// Takes the first byte as a selector (0 when the input is empty).
inline unsigned take_byte(const uint8_t *&data, size_t &size) {
    if (size == 0) return 0;
    --size;
    return *data++;
}

}  // namespace zep_fuzz::detail

#endif
