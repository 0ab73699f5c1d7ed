#pragma once
// The diagonal gradient picture of the recognition self-test.

#include <cstdint>
#include <vector>

namespace vm::faces {

// w × h × 3 bytes, rows top to bottom: byte k (pixel p = k / 3, channel c = k mod 3, x = p mod w,
// y = p / w) is min(255, (x + y) · 255 / (w + h) + 40 · c), in integer arithmetic.
std::vector<std::uint8_t> gradient_picture(std::uint32_t w, std::uint32_t h);

}  // namespace vm::faces
