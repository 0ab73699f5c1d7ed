#pragma once
// Saturating conversions from floating point to integers: NaN gives 0, values beyond the
// target's range (infinities included) give the nearest limit, everything else is truncated
// toward zero. Saturating unsigned 64-bit arithmetic: a result beyond the range gives its largest
// value.

#include <concepts>
#include <cstdint>
#include <limits>

namespace vm::base {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) noexcept {
    using L = std::numeric_limits<I>;
    if (v != v) return 0;  // NaN
    if (v <= static_cast<F>(L::min())) return L::min();
    // One past the largest value: 2^digits, exact in every floating type.
    constexpr F upper = static_cast<F>(L::max() / 2 + 1) * static_cast<F>(2);
    if (v >= upper) return L::max();
    return static_cast<I>(v);
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace vm::base
