#pragma once
// The finiteness scan of tiles and intermediate tensors.

#include <span>

namespace vm::denoise::cpu {

// Whether no value is an infinity or NaN.
bool all_finite(std::span<const float> values);

}  // namespace vm::denoise::cpu
