// Force-included into every C++ source of the web build: the libc++ of this
// emscripten has <bit> without std::bit_cast. The compiler's builtin is the
// same operation.
#pragma once

#include <bit>

#if defined(_LIBCPP_VERSION) && !defined(__cpp_lib_bit_cast)
namespace std {

template <class To, class From>
constexpr To bit_cast(const From &from) noexcept {
    return __builtin_bit_cast(To, from);
}

}  // namespace std
#endif
