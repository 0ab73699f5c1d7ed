#include <algorithm>
#include <base/cast.hpp>
#include <base/fault.hpp>
#include <cmath>
#include <raster/histogram.hpp>

namespace vm::raster {

Histogram Histogram::of_srgb8(const Image<Rgba8>& image) {
    Histogram h;
    h.r.assign(256, 0);
    h.g.assign(256, 0);
    h.b.assign(256, 0);
    h.luma.assign(256, 0);
    const std::uint64_t W = image.width, H = image.height;
    const double n = static_cast<double>(W) * static_cast<double>(H);
    const std::uint64_t step =
        std::max<std::uint64_t>(base::saturating_cast<std::uint64_t>(std::ceil(std::sqrt(n / 1000000.0))), 1);
    std::uint32_t total = 0;
    for (std::uint64_t y = 0; y < H; y += step) {
        const Rgba8* row = image.pixels.data() + y * W;
        for (std::uint64_t x = 0; x < W; x += step) {
            const Rgba8 p = row[x];
            ++h.r[p.r];
            ++h.g[p.g];
            ++h.b[p.b];
            ++h.luma[(54u * p.r + 183u * p.g + 19u * p.b) / 256u];
            ++total;
        }
    }
    h.total = total;
    return h;
}

std::pair<float, float> Histogram::clipping() const {
    if (total == 0) return {0.0f, 0.0f};
    VM_CHECK(r.size() >= 256 && g.size() >= 256 && b.size() >= 256,
             "Histogram::clipping: fewer than 256 bins");
    const float t = static_cast<float>(total);
    const float shadows = static_cast<float>(std::max({r[0], g[0], b[0]})) / t;
    const float highlights = static_cast<float>(std::max({r[255], g[255], b[255]})) / t;
    return {shadows, highlights};
}

}  // namespace vm::raster
