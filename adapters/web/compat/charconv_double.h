// Force-included into the score reader in the web build: the libc++ of this
// emscripten has no std::from_chars for double. This one gives what
// libstdc++'s gives the reader's decimal tokens: the correctly rounded value
// (musl's strtod rounds correctly), and result_out_of_range, value untouched,
// when a token rounds to infinity or a non-zero token rounds to zero.
#pragma once

#include <charconv>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 17000
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace std {

inline from_chars_result from_chars(const char *first, const char *last, double &value, chars_format) {
    const std::string token(first, last);
    char *end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    const auto used = static_cast<std::size_t>(end - token.c_str());
    if (used == 0) return {first, errc::invalid_argument};
    bool nonzero = false;
    for (std::size_t i = 0; i < used && token[i] != 'e' && token[i] != 'E'; ++i)
        nonzero = nonzero || (token[i] >= '1' && token[i] <= '9');
    if (std::isinf(v) || (v == 0.0 && nonzero)) return {first + used, errc::result_out_of_range};
    value = v;
    return {first + used, errc{}};
}

}  // namespace std
#endif
