/*
 * Fits the rotation, uniform scale and shift that carry picture points onto crop points, then
 * samples an RGB picture through the inverse of that transform to fill the crop. Two roads lead to
 * the sampler: align_to_template fits landmarks to a template scaled to the crop, and crop_box
 * builds an unrotated transform from a box. Both hand a Similarity to warp, which checks the
 * picture and the crop size itself. Unusable input gives an empty optional, and nothing is kept
 * between calls.
 */
#include <algorithm>
#include <cmath>
#include <faces/align.hpp>
#include <limits>

namespace vm::faces::align {

namespace {

constexpr std::size_t kChannels = 3;
constexpr float kMinSpread = 1e-9F;
constexpr float kMinDet = 1e-12F;
// Bounds of the fitted scale, in crop pixels per picture pixel.
constexpr float kMinScale = 0.01F;
constexpr float kMaxScale = 100.0F;
constexpr std::uint32_t kMaxCropSide = 4096;
// Per axis, so one crop pixel averages at most 16 samples.
constexpr float kMaxSamples = 4.0F;
constexpr float kMinBoxSide = 2.0F;
constexpr float kMaxSample = 255.0F;

bool finite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

// Least squares in closed form: with both sets centred on their means, a = p / d and b = q / d
// give x' = a·x − b·y + tx and y' = b·x + a·y + ty. For (0,0), (2,0) onto (0,0), (0,4): p = 0, q =
// 4, d = 2, so a = 0 and b = 2, a quarter turn at double size.
std::optional<Similarity> fit_similarity(std::span<const Point> source, std::span<const Point> target) {
    const std::size_t n = source.size();
    if (n != target.size() || n < 2) return std::nullopt;
    float sx = 0.0F, sy = 0.0F, dx = 0.0F, dy = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        sx += source[i].x, sy += source[i].y;
        dx += target[i].x, dy += target[i].y;
    }
    const auto count = static_cast<float>(n);
    const float mx = sx / count, my = sy / count, ux = dx / count, uy = dy / count;
    float p = 0.0F, q = 0.0F, d = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const float vx = source[i].x - mx, vy = source[i].y - my;
        const float wx = target[i].x - ux, wy = target[i].y - uy;
        p += vx * wx + vy * wy;
        q += vx * wy - vy * wx;
        d += vx * vx + vy * vy;
    }
    // The spread d is the divisor below; it is zero when the source points coincide, which leaves
    // scale and rotation undetermined.
    if (!std::isfinite(d) || !(d > kMinSpread)) return std::nullopt;
    const float a = p / d, b = q / d;
    const float tx = ux - (a * mx - b * my), ty = uy - (b * mx + a * my);
    if (!finite({a, b, tx, ty})) return std::nullopt;
    return Similarity{a, b, tx, ty};
}

std::optional<std::vector<std::uint8_t>> align_to_template(const Picture& picture,
                                                           std::span<const Point, kLandmarks> landmarks,
                                                           std::uint32_t width, std::uint32_t height) {
    // The two axes are scaled separately, but the fit has one scale, so a crop of other
    // proportions is matched as closely as possible without stretching the face.
    const float fx = static_cast<float>(width) / kTemplateSide,
                fy = static_cast<float>(height) / kTemplateSide;
    std::array<Point, kLandmarks> target{};
    for (std::size_t k = 0; k < kLandmarks; ++k) target[k] = {kTemplate[k].x * fx, kTemplate[k].y * fy};
    const auto s = fit_similarity(landmarks, target);
    if (!s) return std::nullopt;
    const float scale = std::sqrt(s->a * s->a + s->b * s->b);
    if (!std::isfinite(scale) || scale < kMinScale || scale > kMaxScale) return std::nullopt;
    return warp(picture, *s, width, height);
}

std::optional<std::vector<std::uint8_t>> warp(const Picture& picture, const Similarity& s,
                                              std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pw = picture.width, ph = picture.height;
    if (pw == 0 || ph == 0) return std::nullopt;
    // Comparing with the maximum divided by three first keeps the multiplication by three from
    // wrapping. The exact size match is what lets the pixel reads below go without bounds checks.
    if (pw * ph > std::numeric_limits<std::uint64_t>::max() / kChannels ||
        pw * ph * kChannels != picture.pixels.size())
        return std::nullopt;
    if (width < 1 || width > kMaxCropSide || height < 1 || height > kMaxCropSide) return std::nullopt;
    const float a = s.a, b = s.b, tx = s.tx, ty = s.ty;
    if (!finite({a, b, tx, ty})) return std::nullopt;
    // The inverse scale is the number of picture pixels per crop pixel, and n samples per axis
    // cover them: scale 0.4 gives 2.5, so n = 3 and 9 samples; scale 0.1 gives 10, capped at 4.
    // Enlarging takes one sample. A zero scale gives infinity, which must not reach the cast; the
    // determinant test then refuses it.
    const float inverse = 1.0F / std::sqrt(a * a + b * b);
    const int n =
        std::isfinite(inverse) ? static_cast<int>(std::clamp(std::ceil(inverse), 1.0F, kMaxSamples)) : 1;
    const float det = a * a + b * b;
    if (!std::isfinite(det) || !(det > kMinDet)) return std::nullopt;

    const auto last_x = static_cast<std::int64_t>(pw - 1), last_y = static_cast<std::int64_t>(ph - 1);
    const std::uint8_t* px = picture.pixels.data();
    // Coordinates outside the picture repeat its nearest edge pixel.
    auto at = [&](std::int64_t x, std::int64_t y) {
        x = std::clamp<std::int64_t>(x, 0, last_x);
        y = std::clamp<std::int64_t>(y, 0, last_y);
        return px + (static_cast<std::uint64_t>(y) * pw + static_cast<std::uint64_t>(x)) * kChannels;
    };
    const auto nf = static_cast<float>(n);
    const float samples = nf * nf;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * kChannels);
    std::uint8_t* o = out.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x, o += kChannels) {
            std::array<float, kChannels> sum{};
            for (int i = 0; i < n; ++i) {
                // Pixel centres lie on whole coordinates, and the samples are spread evenly around
                // them: for n = 2, pixel 0 is sampled at −0.25 and 0.25; for n = 1, at 0 exactly.
                const float v = static_cast<float>(y) + (static_cast<float>(i) + 0.5F) / nf - 0.5F;
                for (int j = 0; j < n; ++j) {
                    const float u = static_cast<float>(x) + (static_cast<float>(j) + 0.5F) / nf - 0.5F;
                    const float du = u - tx, dv = v - ty;
                    // The inverse transform: the rotation is transposed and divided by det, so a =
                    // 2, b = 0 maps du to du / 2.
                    const float sx = (a * du + b * dv) / det, sy = (a * dv - b * du) / det;
                    const float flx = std::floor(sx), fly = std::floor(sy);
                    const float fx = sx - flx, fy = sy - fly;
                    // Far-away points clamp to the edge; the float range is wider than int64's.
                    const auto x0 = static_cast<std::int64_t>(std::clamp(flx, -1.0F, static_cast<float>(pw)));
                    const auto y0 = static_cast<std::int64_t>(std::clamp(fly, -1.0F, static_cast<float>(ph)));
                    // At the clamped extremes both neighbours are the same edge pixel (−1 and 0
                    // give column 0, pw and pw + 1 the last one), so the fractions no longer
                    // matter there.
                    const std::uint8_t* p00 = at(x0, y0);
                    const std::uint8_t* p10 = at(x0 + 1, y0);
                    const std::uint8_t* p01 = at(x0, y0 + 1);
                    const std::uint8_t* p11 = at(x0 + 1, y0 + 1);
                    for (std::size_t c = 0; c < kChannels; ++c) {
                        const float top =
                            static_cast<float>(p00[c]) * (1.0F - fx) + static_cast<float>(p10[c]) * fx;
                        const float bottom =
                            static_cast<float>(p01[c]) * (1.0F - fx) + static_cast<float>(p11[c]) * fx;
                        sum[c] += top * (1.0F - fy) + bottom * fy;
                    }
                }
            }
            for (std::size_t c = 0; c < kChannels; ++c)
                o[c] = static_cast<std::uint8_t>(std::clamp(std::round(sum[c] / samples), 0.0F, kMaxSample));
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> crop_box(const Picture& picture, std::uint32_t width,
                                                  std::uint32_t height, float x0, float y0, float x1,
                                                  float y1, float factor) {
    if (!finite({x0, y0, x1, y1, factor})) return std::nullopt;
    // The box corners may come in either order. Finite corners can still overflow in the
    // subtraction or the product, hence the second finiteness test.
    const float side = factor * std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    if (!std::isfinite(side) || !(side >= kMinBoxSide)) return std::nullopt;
    // A square of this side around the box centre fills the crop's shorter dimension. Box (100,
    // 50) to (200, 250) with factor 1.5 gives side 300; for a 150 × 150 crop r = 0.5 and both
    // shifts are 75 − 150 · 0.5 = 0.
    const float r = static_cast<float>(std::min(width, height)) / side;
    const float cx = (x0 + x1) / 2.0F, cy = (y0 + y1) / 2.0F;
    const Similarity s{r, 0.0F, static_cast<float>(width) / 2.0F - cx * r,
                       static_cast<float>(height) / 2.0F - cy * r};
    return warp(picture, s, width, height);
}

}  // namespace vm::faces::align
