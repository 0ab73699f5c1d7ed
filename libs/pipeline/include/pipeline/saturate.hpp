#pragma once
// Clamps that send a NaN to the lower bound, and table indices that never leave their table, so that
// non-finite pixel values can reach no index out of range.

#include <cstddef>

namespace vm::pipeline {

// v limited to [0, 1]; NaN gives 0.
inline float clamp01(float v) noexcept {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
// v limited to [0, hi]; NaN gives 0.
inline float clamp_to(float v, float hi) noexcept {
    return v > 0.0f ? (v < hi ? v : hi) : 0.0f;
}
// v limited to [lo, hi]; NaN gives lo.
inline float clampf(float v, float lo, float hi) noexcept {
    return v > lo ? (v < hi ? v : hi) : lo;
}
// ⌊f⌋ limited to 0 … last for f ≥ 0; NaN and negative values give 0.
inline std::size_t table_index(float f, std::size_t last) noexcept {
    if (!(f > 0.0f)) return 0;
    if (!(f < static_cast<float>(last))) return last;
    return static_cast<std::size_t>(f);
}

}  // namespace vm::pipeline
