#pragma once
// The tiled denoise run: the Bayer mosaic of a raw photo through a denoise network, tile by tile, into
// one full-resolution RGB picture.

#include <atomic>
#include <base/expected.hpp>
#include <cstddef>
#include <denoise_core/bayer.hpp>
#include <denoise_core/records.hpp>
#include <denoise_core/run_error.hpp>
#include <denoise_core/tile_runner.hpp>
#include <functional>
#include <optional>
#include <raster/image.hpp>
#include <span>
#include <vector>

namespace vm::denoise_core::run {

inline constexpr std::uint64_t kMaxSamples = 100'000'000;
inline constexpr std::size_t kMinTile = 16;
inline constexpr std::size_t kMaxTile = 2048;
inline constexpr std::size_t kMaxAtOnce = 4;

struct RunSettings {
    // Highlights from this sample level up keep the mosaic's own values; none switches that off.
    std::optional<float> highlight_clip;
    // Tile edge T in packed cells (2T × 2T mosaic pixels).
    std::size_t tile = 0;
    // Least overlap of neighbouring tiles in cells, and the width of the blending ramp.
    std::size_t overlap = 0;
    // Tiles handed to the runner at once: 0 counts as 1, more than 4 as 4.
    std::size_t at_once = 1;
    Gain gain;
};

struct RunProgress {
    // Called with (tiles blended, tiles in all) after each tile is blended, from any pool thread.
    std::function<void(std::size_t, std::size_t)> report;
    // Read at the start of every group; once true the run ends "cancelled".
    const std::atomic<bool>* cancel = nullptr;
};

// One tile: its first packed column and row, and which sides have a neighbouring tile.
struct TilePlace {
    std::size_t x = 0;
    std::size_t y = 0;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
};

// The sizes a tile is blended into: the mosaic's, the packed plane's and the layout.
struct Geometry {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t plane_width = 0;
    std::size_t plane_height = 0;
    bayer::Layout layout;
};

using Picture = raster::Image<raster::RgbF>;

// The denoised picture of the mosaic (width × height samples, black 0 and white 1), width × height
// pixels; or the first error: a refused request, a runner's error, a bad tile output, "cancelled" or
// "not enough memory for denoise". Runs its parallel work on the calling thread's pool.
vm::expected<Picture, Error> denoise_bayer(std::span<const float> samples, std::size_t width,
                                           std::size_t height, bayer::Layout layout, const TileRunner& runner,
                                           const RunSettings& settings, const RunProgress& progress);

// `count` copies of `value`, or "not enough memory for denoise".
vm::expected<std::vector<float>, Error> allocate(std::size_t count, float value);

// Gain matching and highlight protection of one tile's output (12 · T² values) against its packed
// input (4 · T² values), in place.
void finish_tile(std::span<const float> input, std::span<float> output, const RunSettings& settings,
                 const TilePlace& sides);
// The highlight protection alone: cells near the clip level move towards the mosaic's own values.
void protect_clipped(std::span<const float> input, std::span<float> output, std::size_t tile, float clip);
// Adds the tile's output, weighted by its ramps, into the picture and its weight into the weight plane.
void blend_tile(std::span<const float> output, Picture& picture, std::span<float> weights,
                const Geometry& geometry, const TilePlace& place, const RunSettings& settings);

}  // namespace vm::denoise_core::run
