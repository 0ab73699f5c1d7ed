#pragma once
// c ? a : b by bit masks. The compiler keeps several such choices on one condition inside a vectorised
// loop, where plain conditional expressions that may store back the value just read become conditional
// stores and stop the vectoriser.

#include <bit>
#include <cstdint>

namespace vm::pipeline {

inline float sel(bool c, float a, float b) {
    const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                                (std::bit_cast<std::uint32_t>(b) & ~m));
}

}  // namespace vm::pipeline
