// The scan tests the exponent bits of blocks of values without a branch per value, so the compiler
// can test several values at once; it stops after the first block that holds a non-finite value.

#include "finite.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace vm::denoise::cpu {

namespace {

constexpr std::uint32_t kExponent = 0x7f80'0000;  // all ones: infinity or NaN
constexpr std::size_t kBlock = 1024;

}  // namespace

bool all_finite(std::span<const float> values) {
    for (std::size_t start = 0; start < values.size(); start += kBlock) {
        const std::size_t end = std::min(values.size(), start + kBlock);
        std::uint32_t bad = 0;
        for (std::size_t i = start; i < end; ++i) {
            bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(values[i]) & kExponent) ==
                                              kExponent);
        }
        if (bad != 0) return false;
    }
    return true;
}

}  // namespace vm::denoise::cpu
