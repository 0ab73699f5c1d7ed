/*
 * Turns a mosaic of single-colour sensor samples into four half-resolution planes.
 * Layout::from_cell finds where red sits in the repeating 2×2 cell, and pack_tile takes that
 * offset, so plane 0 holds red and plane 3 its diagonal neighbour whatever the cell order.
 * Positions outside the picture are mirrored by reflect.
 */
#include <denoise_core/bayer.hpp>

namespace vm::denoise_core::bayer {

namespace {

constexpr std::uint8_t kRed = 0, kGreen = 1, kBlue = 2;
constexpr std::size_t kCellSites = 4;
// Every packed coordinate and the tile must stay below this for 2·(start + tile) + 1 to fit.
constexpr std::uint64_t kCoordinateLimit = std::uint64_t{1} << 60;

// The mirror image of `c` inside 0 … n − 1, the edge sample not repeated.
std::size_t reflect(std::int64_t c, std::size_t n) {
    if (n == 1) return 0;
    // The period is even, so mirroring keeps a coordinate odd or even and the sample keeps its
    // colour. With n = 4 the period is 6: −1 becomes 5 and then 1, and 4 becomes 2.
    const auto period = static_cast<std::int64_t>(2 * (n - 1));
    std::int64_t r = c % period;
    if (r < 0) r += period;
    return static_cast<std::size_t>(r < static_cast<std::int64_t>(n) ? r : period - r);
}

}  // namespace

std::optional<Layout> Layout::from_cell(std::array<std::uint8_t, 4> cell) {
    std::size_t greens = 0;
    std::optional<std::size_t> red, blue;
    for (std::size_t i = 0; i < kCellSites; ++i) {
        if (cell[i] == kGreen) ++greens;
        if (cell[i] == kRed && !red) red = i;
        if (cell[i] == kBlue && !blue) blue = i;
    }
    // Sites are numbered row by row, so the two diagonals are 0 + 3 and 1 + 2. Red at 1 and blue
    // at 2 pass and give the offset (1, 0).
    if (greens != 2 || !red || !blue || *red + *blue != kCellSites - 1) return std::nullopt;
    return Layout{*red % 2, *red / 2};
}

bool pack_tile(std::span<const float> samples, std::size_t width, std::size_t height, std::size_t red_x,
               std::size_t red_y, std::size_t x, std::size_t y, std::size_t tile, std::span<float> out) {
    std::size_t area = 0, count = 0, sites = 0;
    if (width == 0 || height == 0 || tile == 0 || red_x > 1 || red_y > 1) return false;
    if (__builtin_mul_overflow(tile, tile, &area) || __builtin_mul_overflow(area, kCellSites, &sites) ||
        out.size() != sites)
        return false;
    if (__builtin_mul_overflow(width, height, &count) || samples.size() != count) return false;
    if (x >= kCoordinateLimit || y >= kCoordinateLimit || tile >= kCoordinateLimit) return false;
    const auto cx = static_cast<std::int64_t>(x), cy = static_cast<std::int64_t>(y);
    for (std::size_t p = 0; p < kCellSites; ++p) {
        // With red_x = 1 plane 0 reads column 2·cx − 1, which is −1 at the left edge and mirrors
        // to 1.
        const std::int64_t dx = static_cast<std::int64_t>(p % 2) - static_cast<std::int64_t>(red_x);
        const std::int64_t dy = static_cast<std::int64_t>(p / 2) - static_cast<std::int64_t>(red_y);
        float* plane = out.data() + p * area;
        for (std::size_t i = 0; i < tile; ++i) {
            const std::size_t row = reflect(2 * (cy + static_cast<std::int64_t>(i)) + dy, height);
            const float* src = samples.data() + row * width;
            float* dst = plane + i * tile;
            for (std::size_t j = 0; j < tile; ++j)
                dst[j] = src[reflect(2 * (cx + static_cast<std::int64_t>(j)) + dx, width)];
        }
    }
    return true;
}

}  // namespace vm::denoise_core::bayer
