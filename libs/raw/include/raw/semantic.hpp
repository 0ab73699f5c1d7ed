// DNG semantic masks: named single-channel images marking regions of the photo.
#pragma once

#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <string>
#include <vector>

namespace vm::raw::semantic {

inline constexpr std::uint64_t kMaxMaskPixels = std::uint64_t{1} << 25;
inline constexpr std::size_t kMaxMaskIfds = 16;

struct SubArea {
    std::uint32_t top = 0, left = 0, full_width = 0, full_height = 0;
};

struct SemanticMask {
    std::string name;
    std::optional<std::string> instance_id;
    std::vector<std::uint16_t> samples;  // width × height, full scale 65,535
    std::uint64_t width = 0, height = 0;
    std::optional<SubArea> sub_area;

    // The value at (x, y) of the full area, 0 to 1, bilinear; 0 outside the mask.
    float value_at(double x, double y) const;
    // The window (x, y, w, h) of a developed frame of fw × fh pixels at the mask's resolution.
    std::optional<raster::Image<std::uint8_t>> developed(std::size_t fw, std::size_t fh, std::size_t x,
                                                         std::size_t y, std::size_t w, std::size_t h) const;
};

// Every semantic mask of a DNG file (at most 16 mask IFDs are read); empty when there is none.
std::vector<SemanticMask> semantic_masks(std::span<const std::uint8_t> file);

}  // namespace vm::raw::semantic
