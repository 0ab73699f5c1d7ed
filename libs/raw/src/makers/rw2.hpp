// The Panasonic RW2 decoder and the pieces of it that tests reach directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <vector>

namespace vm::raw::vendor::rw2 {

// Decodes an RW2 file; with `header_only` everything but the samples is read and checked.
Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only);

// One entry of the format-8 prefix-code lookup: the category and the code length, 0 for no code.
struct Code {
    std::uint8_t category = 0;
    std::uint8_t length = 0;
};
// The lookup from the next 12 bits of a stream, built from seventeen (length, code) pairs.
Result<std::vector<Code>> code_table(std::span<const std::uint16_t> pairs);

// The WarpRectilinear radial coefficients k0..k3 for a distortion record and the active area's size,
// or none when the record asks for no correction or fails one of its tests.
std::optional<std::array<double, 4>> distortion(std::span<const std::uint8_t> record, std::size_t width,
                                                std::size_t height);

}  // namespace vm::raw::vendor::rw2
