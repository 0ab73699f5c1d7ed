// JPEG XL tiles of DNG files (compression 52546): checked against the IFD and rendered into samples
// under a memory cap.
#pragma once

#include <cstdint>
#include <raw/raw_image.hpp>
#include <span>

namespace vm::raw::jxl {

// What the IFD says about one chunk.
struct TileSpec {
    std::uint32_t tile_width = 0, tile_height = 0;
    std::uint32_t edge_width = 0, edge_height = 0;  // the tile clipped at the image border
    std::uint32_t samples = 1;                      // samples per pixel (planar images: 1)
    std::uint32_t bits = 16;
    bool floating = false;
};

// Validates the code stream's header against the tile without rendering it.
Result<void> check(std::span<const std::uint8_t> bytes, const TileSpec& tile);
// Renders the tile: tile width × tile height × samples values (16-bit or float per the IFD).
Result<RawData> decode(std::span<const std::uint8_t> bytes, const TileSpec& tile);

}  // namespace vm::raw::jxl
