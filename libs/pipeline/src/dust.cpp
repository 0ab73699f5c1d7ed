/*
 * Finds small, compact spots that are darker than their surroundings and returns them strongest
 * first. Luma is compared with a blurred copy of itself, and a pixel is marked when its shortfall
 * beats both a fixed threshold and the local average difference. Marked pixels are then grouped by
 * a flood fill over four neighbours, and each group is kept or dropped by its shape and size.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <pipeline/dust.hpp>
#include <pipeline/local.hpp>
#include <raster/par_rows.hpp>

namespace vm::pipeline::dust {
namespace {

using Plane = raster::Image<raster::GrayF>;

constexpr std::uint64_t kMinSide = 32;
constexpr float kMinLuma = 0.08f;
constexpr float kMaxAspect = 1.8f;
constexpr float kMinFill = 0.45f;

// Maps float bits to integers that sort in numeric order: flipping a negative's magnitude bits
// puts -2 below -1. Even NaN gets a fixed place, so the sort's comparison stays consistent.
std::int32_t order_key(float v) {
    const auto i = std::bit_cast<std::int32_t>(v);
    return i < 0 ? i ^ 0x7fffffff : i;
}

}  // namespace

std::vector<DustSpot> detect(const raster::Image<raster::Rgba8>& image, float sensitivity) {
    const std::uint64_t W = image.width, H = image.height;
    if (W < kMinSide || H < kMinSide) return {};
    const float L = static_cast<float>(std::max(W, H));
    Plane Y(W, H);
    raster::par_rows(Y, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            const auto& p = image.pixels[y * W + x];
            row[x] = (0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b) / 255.0f;
        }
    });
    const Plane B = local::bounded_gaussian(Y, std::max(0.012f * L, 2.0f));
    Plane diff(W, H);
    for (std::size_t i = 0; i < diff.pixels.size(); ++i)
        diff.pixels[i] = std::fabs(Y.pixels[i] - B.pixels[i]);
    const Plane T = local::bounded_gaussian(diff, std::max(0.02f * L, 3.0f));
    // Higher sensitivity lowers the threshold: 0 gives 0.03, 50 gives 0.019, 100 gives 0.008.
    const float t = 0.03f - 0.022f * std::min(std::max(sensitivity / 100.0f, 0.0f), 1.0f);
    std::vector<float> dark(Y.pixels.size());
    std::vector<std::uint8_t> is_dust(Y.pixels.size());
    for (std::size_t i = 0; i < dark.size(); ++i) {
        dark[i] = std::max(B.pixels[i] - Y.pixels[i], 0.0f);
        // The factor of 3 over the local mean difference keeps textured areas from being marked.
        is_dust[i] = dark[i] > t && dark[i] > 3.0f * T.pixels[i] && Y.pixels[i] > kMinLuma;
    }
    const float r_min = 0.0015f * L, r_max = 0.02f * L;
    const float cap_f = r_max * r_max * 4.0f;
    // Converting a float beyond the 64-bit range is undefined, hence the saturation.
    const std::uint64_t cap =
        cap_f >= 1.8e19f ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(cap_f);
    std::vector<std::uint8_t> visited(dark.size());
    std::vector<std::size_t> stack;
    std::vector<DustSpot> out;
    for (std::size_t start = 0; start < dark.size(); ++start) {
        if (!is_dust[start] || visited[start]) continue;
        visited[start] = 1;
        stack.assign(1, start);
        std::uint64_t n = 0;
        double sum_x = 0.0, sum_y = 0.0;
        float strongest = 0.0f;
        std::uint64_t x0 = W, x1 = 0, y0 = H, y1 = 0;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            ++n;
            const std::uint64_t x = i % W, y = i / W;
            sum_x += static_cast<double>(x);
            sum_y += static_cast<double>(y);
            strongest = std::max(strongest, dark[i]);
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            // More than (2 * r_max)² pixels cannot fit a box that passes the size test, so
            // stopping early loses no valid spot. With L = 1000, r_max is 20 and the cap about
            // 1600.
            if (n > cap) break;
            const auto visit = [&](std::size_t j) {
                if (is_dust[j] && !visited[j]) {
                    // Marked when pushed, not when popped, so no pixel is stacked or counted
                    // twice.
                    visited[j] = 1;
                    stack.push_back(j);
                }
            };
            if (x > 0) visit(i - 1);
            if (x + 1 < W) visit(i + 1);
            if (y > 0) visit(i - W);
            if (y + 1 < H) visit(i + W);
        }
        const float w = static_cast<float>(x1 - x0 + 1), h = static_cast<float>(y1 - y0 + 1);
        const float e = std::max(w, h);
        const float r = e / 2.0f;
        if (e / std::min(w, h) > kMaxAspect || r < r_min || r > r_max) continue;
        if (static_cast<float>(n) < kMinFill * w * h) continue;
        const double nd = static_cast<double>(n);
        // Centre is the mean pixel centre as a fraction of each side; radius is a fraction of the
        // longer side, widened 1.6 times.
        out.push_back({(sum_x / nd + 0.5) / static_cast<double>(W),
                       (sum_y / nd + 0.5) / static_cast<double>(H),
                       static_cast<double>(r) / static_cast<double>(L) * 1.6, strongest});
    }
    std::stable_sort(out.begin(), out.end(), [](const DustSpot& a, const DustSpot& b) {
        return order_key(a.strength) > order_key(b.strength);
    });
    // Must follow the sort, so that the weakest spots are the ones cut.
    if (out.size() > kMaxSpots) out.resize(kMaxSpots);
    return out;
}

}  // namespace vm::pipeline::dust
