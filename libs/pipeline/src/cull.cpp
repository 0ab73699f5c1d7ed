/*
 * Measures an RGB image in three ways: how much fine detail it has, what share of its pixels sits
 * at either end of the range, and a small brightness pattern to compare with another image's. The
 * detail score and the pattern each work on a grey copy of at most 512 pixels a side, while the
 * clipping share reads the full-size pixels. Comparing two patterns is a plain dot product, which
 * relies on their being centred and scaled beforehand. Nothing is kept between calls.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <pipeline/cull.hpp>
#include <vector>

namespace vm::pipeline::cull {
namespace {

constexpr std::uint64_t kLumaSide = 512;
// Not below kGrid, so that each cell of the signature grid covers at least one luma pixel.
constexpr std::uint64_t kMinSide = 8;
constexpr std::size_t kTile = 16;
constexpr std::size_t kGrid = 8;
constexpr float kHigh = 0.985f;
constexpr float kLow = 0.002f;

// The sRGB curve for a linear value. NaN fails the first comparison and becomes 0, so luma holds
// only values from 0 to 1.
float encode(float v) {
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Integer order of the result is a total order of floats, NaN included, as nth_element needs.
// Flipping a negative's magnitude bits puts larger magnitudes lower: -0.0 gives -1, just under the
// 0 of +0.0.
std::int32_t total_key(float f) {
    const auto b = std::bit_cast<std::int32_t>(f);
    return b < 0 ? static_cast<std::int32_t>(b ^ 0x7FFFFFFF) : b;
}

}  // namespace

raster::Image<raster::GrayF> luma(const raster::Image<raster::RgbF>& image) {
    const std::uint64_t w = std::max<std::uint64_t>(image.width, 1),
                        h = std::max<std::uint64_t>(image.height, 1);
    // Only ever shrinks: 6000 × 4000 gives 512 × 341.
    const double s = std::min(static_cast<double>(kLumaSide) / static_cast<double>(std::max(w, h)), 1.0);
    const auto side = [&](std::uint64_t v) {
        return std::max(static_cast<std::uint64_t>(std::floor(static_cast<double>(v) * s + 0.5)), kMinSide);
    };
    const std::uint64_t W = side(w), H = side(h);
    raster::Image<raster::GrayF> out(W, H);
    // An image without pixels has nothing to read: its luma image is flat black.
    if (image.empty()) return out;
    for (std::uint64_t Y = 0; Y < H; ++Y) {
        const std::uint64_t y0 = h * Y / H;
        // At least one source row, even when the luma image is the larger: 4 rows spread over 8
        // use each row twice.
        const std::uint64_t y1 = std::min(std::max(h * (Y + 1) / H, y0 + 1), h);
        for (std::uint64_t X = 0; X < W; ++X) {
            const std::uint64_t x0 = w * X / W;
            const std::uint64_t x1 = std::min(std::max(w * (X + 1) / W, x0 + 1), w);
            float sum = 0.0f;
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const auto& p = image.pixels[y * w + x];
                    sum += 0.2627f * p.r + 0.678f * p.g + 0.0593f * p.b;
                }
            // The mean is taken in linear light and encoded afterwards; the other order would
            // darken fine contrast.
            out.pixels[Y * W + X] = encode(sum / static_cast<float>((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

float sharpness(const raster::Image<raster::RgbF>& image) {
    const auto l = luma(image);
    const std::size_t W = l.width, H = l.height;
    if (W < 3 || H < 3) return 0.0f;
    const auto at = [&](std::size_t x, std::size_t y) { return l.pixels[y * W + x]; };
    std::vector<float> tiles;
    // Tiles start at 1 and end before the last row and column, since the Laplacian reads all four
    // neighbours. Edge tiles may be smaller, hence the division by their own area.
    for (std::size_t ty = 1; ty <= H - 2; ty += kTile) {
        const std::size_t ey = std::min(ty + kTile, H - 1);
        for (std::size_t tx = 1; tx <= W - 2; tx += kTile) {
            const std::size_t ex = std::min(tx + kTile, W - 1);
            float sum = 0.0f;
            for (std::size_t y = ty; y < ey; ++y)
                for (std::size_t x = tx; x < ex; ++x) {
                    const float lap =
                        4.0f * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
                    sum += lap * lap;
                }
            tiles.push_back(sum / static_cast<float>((ey - ty) * (ex - tx)));
        }
    }
    const std::size_t n = tiles.size();
    // The 90th percentile tile, so a sharp subject counts even before a blurred background: of 704
    // tiles, index 633.
    const std::size_t k = std::min(static_cast<std::size_t>(0.9 * static_cast<double>(n)), n - 1);
    std::nth_element(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(k), tiles.end(),
                     [](float a, float b) { return total_key(a) < total_key(b); });
    // Saturates towards 100: a tile energy of 0.012 gives about 63.
    return (1.0f - std::exp(-tiles[k] / 0.012f)) * 100.0f;
}

float clipped(const raster::Image<raster::RgbF>& image) {
    std::size_t n = 0;
    // One bright channel is enough, but a dark pixel needs all three low; either way it counts
    // once.
    for (const auto& p : image.pixels)
        if (p.r >= kHigh || p.g >= kHigh || p.b >= kHigh || (p.r <= kLow && p.g <= kLow && p.b <= kLow)) ++n;
    return static_cast<float>(static_cast<double>(n) /
                              static_cast<double>(std::max<std::size_t>(image.pixels.size(), 1)));
}

Signature signature(const raster::Image<raster::RgbF>& image) {
    const auto l = luma(image);
    const std::size_t W = l.width, H = l.height;
    // Sums in double are exact for equal cells, so a flat image gives exactly 0 rather than rounding noise
    // blown up by the 1e-6 floor of the norm.
    std::array<double, kSignatureCells> cell{};
    for (std::size_t cy = 0; cy < kGrid; ++cy) {
        const std::size_t y0 = H * cy / kGrid, y1 = H * (cy + 1) / kGrid;
        for (std::size_t cx = 0; cx < kGrid; ++cx) {
            const std::size_t x0 = W * cx / kGrid, x1 = W * (cx + 1) / kGrid;
            double sum = 0.0;
            for (std::size_t y = y0; y < y1; ++y)
                for (std::size_t x = x0; x < x1; ++x) sum += l.pixels[y * W + x];
            const std::size_t count = (y1 - y0) * (x1 - x0);
            cell[cy * kGrid + cx] = count == 0 ? 0.0 : sum / static_cast<double>(count);
        }
    }
    double mean = 0.0;
    for (double v : cell) mean += v;
    mean /= static_cast<double>(kSignatureCells);
    double norm = 0.0;
    for (double& v : cell) {
        v -= mean;
        norm += v * v;
    }
    norm = std::max(std::sqrt(norm), 1e-6);
    Signature s{};
    for (std::size_t i = 0; i < kSignatureCells; ++i) s[i] = static_cast<float>(cell[i] / norm);
    return s;
}

float similarity(const Signature& a, const Signature& b) {
    float d = 0.0f;
    for (std::size_t i = 0; i < kSignatureCells; ++i) d += a[i] * b[i];
    // Rounding can carry the sum slightly past ±1.
    return d > -1.0f ? (d < 1.0f ? d : 1.0f) : -1.0f;
}

}  // namespace vm::pipeline::cull
