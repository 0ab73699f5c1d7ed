// The Fujifilm compressed sensor strip: stripes of 768 columns coded in blocks of six rows with an
// adaptive context model, for Bayer and X-Trans sensors, lossless or with per-block quantization.
#pragma once

#include <cstdint>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/error.hpp>
#include <span>

namespace vm::raw::vendor::rafc {

struct Stripe {
    std::span<const std::uint8_t> data;
    std::uint64_t size = 0;
    std::optional<std::span<const std::uint8_t>> quantizers;
    std::uint64_t lines = 0;  // six-row blocks
    std::uint64_t width = 0;  // columns
};

// The W × H samples of a compressed strip (none when header-only).
Result<raster::PixelBuffer<std::uint16_t>> decode(std::span<const std::uint8_t> strip, std::uint64_t width,
                                                  std::uint64_t height, unsigned bits, bool xtrans,
                                                  bool header_only);
// One stripe's samples, stripe width × H, row-major.
Result<raster::PixelBuffer<std::uint16_t>> decode_stripe(const Stripe& stripe, std::uint64_t height,
                                                         unsigned bits, bool xtrans);

}  // namespace vm::raw::vendor::rafc
