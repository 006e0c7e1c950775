// Typed front end of raising and warning: parameters are texts (null
// allowed), integers or floating-point numbers; numbers are formatted by the
// core's formatter into its parameter buffers, so they never depend on the
// process locale and raising allocates nothing.
#ifndef ZEP_CORE_BAS_RAISE_H
#define ZEP_CORE_BAS_RAISE_H

#include <cstddef>
#include <type_traits>

#include "core/bas_core.h"

namespace zep_bas_detail {

template <class T>
inline constexpr bool is_char_type =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

template <class T>
const char *err_param(bas_core *core, T value) {
    using U = std::remove_cv_t<T>;
    static_assert(!std::is_same_v<U, bool> && !is_char_type<U>,
                  "error parameters are texts or numbers, not booleans or single characters");
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return nullptr;
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return zep_bas_errprintf(core, "%lld", static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<U>) {
        return zep_bas_errprintf(core, "%llu", static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        return zep_bas_errprintf(core, "%g", static_cast<double>(value));
    } else {
        static_assert(std::is_convertible_v<U, const char *>,
                      "error parameters are texts or numbers");
        return value;
    }
}

}  // namespace zep_bas_detail

// Raises errnum with up to four parameters. Never returns.
template <class... Args>
[[noreturn]] void zep_bas_raise(bas_core *core, int errnum, Args... args) {
    static_assert(sizeof...(Args) <= 4, "an error message takes at most four parameters");
    const char *p[4] = {zep_bas_detail::err_param(core, args)...};
    zep_bas_error(core, errnum, p[0], p[1], p[2], p[3]);
}

// Logs errnum as a warning with up to four parameters.
template <class... Args>
void zep_bas_warn(bas_core *core, int errnum, Args... args) {
    static_assert(sizeof...(Args) <= 4, "an error message takes at most four parameters");
    const char *p[4] = {zep_bas_detail::err_param(core, args)...};
    zep_bas_warning(core, errnum, p[0], p[1], p[2], p[3]);
}

namespace zep_bas_detail {

// The tag of a source file: its name without directories and extension.
template <std::size_t N>
struct bas_file_tag {
    char text[N] = {};
};

template <std::size_t N>
consteval bas_file_tag<N> make_file_tag(const char (&path)[N]) {
    std::size_t begin = 0, end = N - 1;
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (path[i] == '/' || path[i] == '\\') begin = i + 1;
    for (std::size_t i = begin; i + 1 < N; ++i)
        if (path[i] == '.') end = i;
    if (end <= begin) end = N - 1;  // a name that is all extension keeps it
    bas_file_tag<N> tag;
    for (std::size_t i = begin; i < end; ++i) tag.text[i - begin] = path[i];
    return tag;
}

}  // namespace zep_bas_detail

// Internal consistency check: error BAS_E_ASSERT with the source file's tag
// and the line. The tag is computed at compile time.
#define ZEP_BAS_ASSERT(core, cond)                                                      \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            constexpr auto zep_bas_file_tag_ = zep_bas_detail::make_file_tag(__FILE__);     \
            zep_bas_assert_failed((core), zep_bas_file_tag_.text, __LINE__);            \
        }                                                                               \
    } while (0)

#endif
