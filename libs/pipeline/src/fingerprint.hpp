#pragma once
// The content fingerprint under which analyses of a picture are cached.

#include <cstdint>
#include <raster/image.hpp>

namespace vm::pipeline {

// A 64-bit hash of the size and of the bits of every channel value of every pixel: two pictures that
// differ in any value differ in their fingerprint but for a chance collision.
std::uint64_t content_fingerprint(const raster::Image<raster::RgbF>& image);

}  // namespace vm::pipeline
