#include <atomic>
#include <bit>
#include <cstdint>
#include <pipeline/finite.hpp>
#include <pipeline/pool.hpp>
#include <raster/par_rows.hpp>

namespace vm::pipeline {
namespace {

using raster::RgbF;

// The exponent bits of a 32-bit float: all set for NaN and the infinities only.
constexpr std::uint32_t kExponentBits = 0x7f800000u;

bool finite(float v) {
    return (std::bit_cast<std::uint32_t>(v) & kExponentBits) != kExponentBits;
}

// 1 for a NaN or an infinity, else 0: a number to OR over a row without a branch per value.
std::uint32_t not_finite(float v) {
    return static_cast<std::uint32_t>(!finite(v));
}

float or_zero(float v) {
    return finite(v) ? v : 0.0f;
}

}  // namespace

RgbPtr finite_copy(const RgbImage& image) {
    if (image.empty()) return nullptr;
    std::atomic<bool> found{false};
    raster::par_rows(image.pixels.span(), image.width, [&](std::size_t, std::span<const RgbF> row) {
        std::uint32_t bad = 0;
        for (const RgbF& p : row) bad |= not_finite(p.r) | not_finite(p.g) | not_finite(p.b);
        if (bad != 0) found.store(true, std::memory_order_relaxed);
    });
    if (!found.load()) return nullptr;
    RgbImage out = pool::take<RgbF>(image.width, image.height);
    const std::size_t w = image.width;
    raster::par_rows(out, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            const RgbF p = image.pixels[y * w + x];
            row[x] = {or_zero(p.r), or_zero(p.g), or_zero(p.b)};
        }
    });
    return pool::share(std::move(out));
}

}  // namespace vm::pipeline
