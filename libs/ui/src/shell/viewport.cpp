#include <fmt/format.h>

#include <cmath>
#include <ui/shell/viewport.hpp>

namespace vm::ui::shell::headless {
namespace {

bool positive_finite(float v) {
    return std::isfinite(v) && v > 0.0f;
}

}  // namespace

base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> native_viewport_pixels(
    float width, float height, float pixels_per_point) {
    if (!positive_finite(width) || !positive_finite(height) || !positive_finite(pixels_per_point))
        return base::unexpected(std::string("viewport dimensions and scale must be finite and positive"));
    const double w = std::round(static_cast<double>(width) * static_cast<double>(pixels_per_point));
    const double h = std::round(static_cast<double>(height) * static_cast<double>(pixels_per_point));
    for (double edge : {w, h}) {
        if (!(edge >= 1.0 && edge <= kMaxEdge))
            return base::unexpected(
                fmt::format("scaled viewport edges must be between 1 and {} pixels", kMaxEdge));
    }
    const auto pw = static_cast<std::uint32_t>(w);
    const auto ph = static_cast<std::uint32_t>(h);
    if (static_cast<std::uint64_t>(pw) * ph > kMaxPixels)
        return base::unexpected(fmt::format("scaled viewport exceeds {} pixels", kMaxPixels));
    return std::pair{pw, ph};
}

base::expected<std::pair<float, float>, std::string> resized_viewport(float width, float height,
                                                                      float pixels_per_point, float zoom) {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1.0f || height < 1.0f ||
        !positive_finite(zoom))
        return base::unexpected(
            std::string("resize dimensions must be at least one finite logical point with a positive zoom"));
    const float w = width * zoom;
    const float h = height * zoom;
    if (auto px = native_viewport_pixels(w, h, pixels_per_point); !px) return base::unexpected(px.error());
    return std::pair{w, h};
}

}  // namespace vm::ui::shell::headless
