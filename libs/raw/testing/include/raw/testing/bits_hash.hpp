#pragma once
// A digest of a float picture's exact bits, for tests that pin a result to the bit.

#include <bit>
#include <cstdint>
#include <raster/image.hpp>

namespace vm::raw::testing {

// FNV-1a over the bit patterns of every sample, row by row.
inline std::uint64_t bits_hash(const raster::Image<raster::RgbF>& img) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto feed = [&](float v) {
        std::uint32_t b = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i, b >>= 8) h = (h ^ (b & 0xFFu)) * 0x100000001b3ull;
    };
    for (const auto& p : img.pixels) {
        feed(p.r);
        feed(p.g);
        feed(p.b);
    }
    return h;
}

}  // namespace vm::raw::testing
