#pragma once
// The model input of a picture: its 8-bit RGB pixels resampled to a square with a tent filter, without
// keeping the aspect ratio, and mapped to [-1, 1], planar (red, then green, then blue).

#include <cstddef>
#include <cstdint>
#include <segment/error.hpp>
#include <span>
#include <vector>

namespace vm::segment::mask {

// The side of the model input.
inline constexpr std::size_t kInputSide = 1008;

// The taps of one output index of a resampling axis: the first source index and the weights from there.
struct Taps {
    std::size_t first = 0;
    std::vector<float> weights;
};
std::vector<Taps> weights(std::size_t source, std::size_t side);

// 3 × side × side values; extra bytes past width × height × 3 are ignored.
Result<std::vector<float>> preprocess(std::span<const std::uint8_t> rgb, std::size_t width,
                                      std::size_t height, std::size_t side);

}  // namespace vm::segment::mask
