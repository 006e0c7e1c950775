// Flag words declared as their enum. An enum opts in with
//     template <> struct bas_is_flag_enum<E> : std::true_type {};
// and then |, &, ~, |= and &= keep its type, so that a field can be declared
// as the enum instead of an int with a comment; a test of a bit reads as
// before (an unscoped enum converts to int and bool).
#ifndef ZEP_CORE_BAS_FLAGENUM_H
#define ZEP_CORE_BAS_FLAGENUM_H

#include <type_traits>

template <class E>
struct bas_is_flag_enum : std::false_type {};

template <class E>
concept bas_flag_enum = std::is_enum_v<E> && bas_is_flag_enum<E>::value;

template <bas_flag_enum E>
constexpr E operator|(E a, E b) {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}
template <bas_flag_enum E>
constexpr E operator&(E a, E b) {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}
template <bas_flag_enum E>
constexpr E operator~(E a) {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(~static_cast<U>(a));
}
template <bas_flag_enum E>
constexpr E &operator|=(E &a, E b) { return a = a | b; }
template <bas_flag_enum E>
constexpr E &operator&=(E &a, E b) { return a = a & b; }

#endif
