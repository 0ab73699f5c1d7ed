#pragma once
// Dust detection: small, soft, roughly round spots slightly darker than their smooth surroundings,
// found in an 8-bit rendering of the photo.

#include <cstdint>
#include <raster/image.hpp>
#include <vector>

namespace vm::pipeline::dust {

// At most this many spots are returned.
inline constexpr std::size_t kMaxSpots = 60;

struct DustSpot {
    double x = 0.0;  // centre as fractions of the image width and height
    double y = 0.0;
    double size = 0.0;      // radius × 1.6 as a fraction of the long side
    float strength = 0.0f;  // the largest darkening inside the spot
};

// The spots, strongest first; sensitivity in percent (clamped to 0..100). Images under 32 pixels on a
// side give none.
std::vector<DustSpot> detect(const raster::Image<raster::Rgba8>& image, float sensitivity);

}  // namespace vm::pipeline::dust
