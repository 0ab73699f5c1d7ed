// The sample preparation of the AVIF encoder, exposed for tests.
#pragma once

#include <codecs/encode.hpp>
#include <cstdint>
#include <vector>

namespace vm::codecs::avif {

// Full-range BT.601 4:4:4 planes of 10-bit values built from 16-bit samples: Y, Cb, Cr per pixel,
// and alpha only when the image has alpha and some alpha sample is below 65535.
struct Planes10 {
    std::vector<std::uint16_t> y, cb, cr, alpha;
};
// `image` must be valid and hold 16-bit samples.
Planes10 planes_10bit(const EncodeImage& image);

// The encoder's 0..63 quantizer for a quality (clamped to 1..100): the 0..255 quantizer
// round(255 · x) of the quality curve, rescaled to 0..63.
int quantizer(std::uint8_t quality);

}  // namespace vm::codecs::avif
