#pragma once
// Saturating conversions from floating point to integers: NaN gives 0, values beyond the
// target's range (infinities included) give the nearest limit, everything else is truncated
// toward zero.

#include <concepts>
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

}  // namespace vm::base
