// Canon CR3: the raw track of the ISO base media container, decoded with the CRX codec, and its
// levels, geometry and white balance from the Canon maker notes and the image-area box.
#pragma once

#include <array>
#include <cstdint>
#include <meta/cr3.hpp>
#include <optional>
#include <raw/raw_image.hpp>
#include <span>
#include <tiff/tiff.hpp>

namespace vm::raw::vendor::cr3 {

Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only);

struct CameraLevels {
    bool wb_valid = false;
    std::array<float, 3> wb{};
    bool black_valid = false;
    std::array<float, 4> black{};  // red, green 1, green 2, blue
    bool white_valid = false;
    float white = 0;
};
CameraLevels camera_levels(const tiff::Ifd* levels, unsigned bits);

struct Geometry {
    Rect active, crop;
};
Geometry geometry(const std::optional<meta::Cr3ImageArea>& area, const tiff::Ifd* makernote,
                  std::size_t width, std::size_t height);

std::optional<Rect> inclusive_rect(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                                   std::uint64_t bottom, std::size_t width, std::size_t height);
BlackLevel black_at_active(const std::array<float, 4>& black, unsigned layout, const Rect& active);

}  // namespace vm::raw::vendor::cr3
