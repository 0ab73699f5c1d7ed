#pragma once
// The Bayer mosaic as the denoise network sees it: where red lies in the 2×2 cell, and one tile of
// cells packed into four planes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vm::denoise_core::bayer {

// Where red lies in the 2×2 cell. Packed cell (cx, cy) covers the mosaic sites
// (2·cx − red_x + dx, 2·cy − red_y + dy) for dx, dy in {0, 1}, so red is always at offset (0, 0).
struct Layout {
    std::size_t red_x = 0;
    std::size_t red_y = 0;

    // `cell` holds the colour codes (0 red, 1 green, 2 blue) at (0, 0), (1, 0), (0, 1), (1, 1). Only
    // RGGB, GRBG, GBRG and BGGR give a layout.
    static std::optional<Layout> from_cell(std::array<std::uint8_t, 4> cell);

    friend bool operator==(const Layout&, const Layout&) = default;
};

// Fills `out` (4 × tile² values) with the tile whose first cell is (x, y): plane 0 red, plane 1 the
// green on red's row, plane 2 the green on red's column, plane 3 blue, each tile × tile row-major.
// Sites outside the mosaic are mirrored into it without repeating the edge sample. False, with `out`
// untouched, when a size is 0, the lengths do not match or a coordinate would overflow.
bool pack_tile(std::span<const float> samples, std::size_t width, std::size_t height, std::size_t red_x,
               std::size_t red_y, std::size_t x, std::size_t y, std::size_t tile, std::span<float> out);

}  // namespace vm::denoise_core::bayer
