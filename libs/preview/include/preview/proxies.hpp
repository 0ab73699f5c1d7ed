#pragma once
// The two small pictures camera look fitting compares: the raw data through the fallback camera transform
// (the camera proxy) and the camera's embedded preview in linear Rec.2020 (the preview proxy), of the
// same size and framing. A preview of the whole sensor is cut to the raw crop; a CR3 preview framed
// slightly differently from the raw crop is matched by a scale and offset found from the edges of both.
#include <array>
#include <cstdint>
#include <optional>
#include <raster/image.hpp>
#include <raw/color.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <utility>

namespace vm::preview::look {

using Picture = raster::Image<raster::RgbF>;

struct Cr3Framing {
    float scale = 1.0f;                       // about the picture's centre
    std::array<float, 2> offset{0.0f, 0.0f};  // fractions of the width and height
    friend bool operator==(const Cr3Framing&, const Cr3Framing&) = default;
};

// Where position (x, y) of a w × h picture goes under the framing.
std::array<float, 2> map_position(const Cr3Framing& f, float x, float y, float w, float h);

// The framing that best aligns the camera picture's edges with the preview's, when it is clearly better
// than the identity on training and held-out edges; none otherwise.
std::optional<Cr3Framing> estimate_cr3_framing(const Picture& camera, const Picture& preview);
// The picture resampled to the framing; pixels mapped outside are not-a-number.
Picture reframe(const Picture& picture, const Cr3Framing& f);

std::optional<std::pair<Picture, Picture>> proxies(const raw::RawImage& raw,
                                                   std::span<const std::uint8_t> bytes,
                                                   const raw::color::CameraTransform& transform,
                                                   std::uint64_t size);

// ⌈long edge ÷ 384⌉, at least 2, rounded up to an even number.
std::size_t proxy_bin_factor(std::size_t crop_w, std::size_t crop_h);

}  // namespace vm::preview::look
