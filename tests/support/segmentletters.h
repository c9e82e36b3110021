// Seven-segment digits spelt as letters a-g (a top, b top right, ... g middle),
// so that a table row reads as the digit looks: lit("bc") is a "1".
#pragma once

#include <array>
#include <cstdint>

namespace qvd {

inline std::uint8_t lit(const char *letters) {
    std::uint8_t mask = 0;
    for (const char *c = letters; *c; ++c)
        mask |= static_cast<std::uint8_t>(1U << (*c - 'a'));
    return mask;
}

// The lit segments of the three digits, hundreds first.
using Masks = std::array<std::uint8_t, 3>;

inline Masks masks(const char *hundreds, const char *tens, const char *units) {
    return {lit(hundreds), lit(tens), lit(units)};
}

} // namespace qvd
