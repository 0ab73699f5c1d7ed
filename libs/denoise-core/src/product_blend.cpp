/*
 * Mixes a denoised picture into the base in place, row by row in parallel; pictures of different
 * size give false and leave the base untouched.
 */
#include <cmath>
#include <denoise_core/product.hpp>

namespace vm::denoise_core::product {

bool blend(Picture& base, const Picture& denoised, float amount) {
    if (base.width != denoised.width || base.height != denoised.height) return false;
    // NaN and both infinities count as 0; 0.25 moves 1.0 a quarter of the way to 0.0, giving 0.75.
    const float a = std::isfinite(amount) ? std::clamp(amount, 0.0f, 1.0f) : 0.0f;
    const raster::RgbF* d = denoised.pixels.data();
    const std::size_t w = base.width;
    raster::par_rows(base.pixels.span(), w, [&](std::size_t y, std::span<raster::RgbF> row) {
        const raster::RgbF* src = d + y * w;
        for (std::size_t x = 0; x < row.size(); ++x) {
            raster::RgbF& p = row[x];
            p = {p.r + (src[x].r - p.r) * a, p.g + (src[x].g - p.g) * a, p.b + (src[x].b - p.b) * a};
        }
    });
    return true;
}

}  // namespace vm::denoise_core::product
