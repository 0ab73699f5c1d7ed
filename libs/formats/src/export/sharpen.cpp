/*
 * Sharpens finished pictures with an unsharp mask: blur, then add back a share of what the blur
 * removed. The entry points for 8-bit and deep images hand three interleaved float channels to
 * unsharp, which blurs along rows and then columns with box. They write the result back in the
 * range of their own samples. When unsharp returns nothing, the picture stays as it was.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <formats/export/sharpen.hpp>
#include <pipeline/output.hpp>
#include <raster/image.hpp>

namespace vm::formats::exports {

namespace {

constexpr std::uint64_t kMinSide = 3;
constexpr std::size_t kChannels = 3;
constexpr float kMax8 = 255.0f;
constexpr float kMax16 = 65535.0f;

// The blur window is 2 * radius + 1 samples wide; base is the strength before the factor from
// kAmounts.
struct Mask {
    std::int64_t radius;
    float base;
};
// By SharpenFor: none, screen, matte, glossy.
constexpr std::array<Mask, 4> kMasks{{{0, 0.0f}, {1, 0.35f}, {2, 0.6f}, {1, 0.5f}}};
// By SharpenAmount: low, standard, high.
constexpr std::array<float, 3> kAmounts{0.6f, 1.0f, 1.5f};

// One box-blur pass along rows (step 1) or columns (step width), edges repeated.
std::vector<float> box(std::span<const float> in, std::uint64_t width, std::uint64_t height, std::int64_t r,
                       bool along_rows) {
    // A separate buffer is needed, since later windows still read the unblurred neighbours.
    std::vector<float> out(in.size());
    const float n = static_cast<float>(2 * r + 1);
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            for (std::size_t c = 0; c < kChannels; ++c) {
                float sum = 0.0f;
                for (std::int64_t d = -r; d <= r; ++d) {
                    // Clamping the index keeps 2r + 1 terms in every sum, so one divisor n fits
                    // the borders too. With r = 1 and x = 0 the columns read are 0, 0 and 1.
                    const std::int64_t sx = along_rows ? std::clamp(x + d, std::int64_t{0}, w - 1) : x;
                    const std::int64_t sy = along_rows ? y : std::clamp(y + d, std::int64_t{0}, h - 1);
                    sum += in[static_cast<std::size_t>(sy * w + sx) * kChannels + c];
                }
                out[static_cast<std::size_t>(y * w + x) * kChannels + c] = sum / n;
            }
        }
    }
    return out;
}

// Clamping comes before the callers' integer casts, because casting a float outside the target
// range is undefined.
float round_clamp(float v, float hi) {
    return std::clamp(std::round(v), 0.0f, hi);
}

}  // namespace

std::optional<std::vector<float>> unsharp(std::uint64_t width, std::uint64_t height,
                                          std::span<const float> samples, SharpenFor sharpen,
                                          SharpenAmount amount) {
    if (sharpen == SharpenFor::None || width < kMinSide || height < kMinSide) return std::nullopt;
    // Dividing avoids a product of width and height that could overflow, and width is at least 3
    // here. For 4 x 3 pixels, 36 samples give 36 / 3 / 4 = 3 and pass; 35 give 2 and are refused.
    if (samples.size() / kChannels / width < height) return std::nullopt;  // fewer samples than pixels
    const Mask mask = kMasks[static_cast<std::size_t>(sharpen)];
    // Matte at the high amount gives 0.6 * 1.5 = 0.9.
    const float k = mask.base * kAmounts[static_cast<std::size_t>(amount)];
    const std::vector<float> across = box(samples, width, height, mask.radius, true);
    std::vector<float> out = box(across, width, height, mask.radius, false);
    // out still holds the blur when it is read, and each step touches only its own index. With k =
    // 0.35, a sample of 100 over a blur of 90 becomes 103.5; in a flat area the difference is 0
    // and nothing changes.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i] + k * (samples[i] - out[i]);
    return out;
}

void output_sharpen(raster::Image<raster::Rgba8>& image, SharpenFor sharpen, SharpenAmount amount) {
    if (sharpen == SharpenFor::None) return;  // no float copy of the picture for nothing
    const std::size_t n = image.pixels.size();
    std::vector<float> samples(n * kChannels);
    // Alpha is left out of the float copy and never written back, so it keeps its values.
    for (std::size_t i = 0; i < n; ++i) {
        samples[i * kChannels] = image.pixels[i].r;
        samples[i * kChannels + 1] = image.pixels[i].g;
        samples[i * kChannels + 2] = image.pixels[i].b;
    }
    const auto sharp = unsharp(image.width, image.height, samples, sharpen, amount);
    if (!sharp) return;
    for (std::size_t i = 0; i < n; ++i) {
        image.pixels[i].r = static_cast<std::uint8_t>(round_clamp((*sharp)[i * kChannels], kMax8));
        image.pixels[i].g = static_cast<std::uint8_t>(round_clamp((*sharp)[i * kChannels + 1], kMax8));
        image.pixels[i].b = static_cast<std::uint8_t>(round_clamp((*sharp)[i * kChannels + 2], kMax8));
    }
}

void output_sharpen_deep(pipeline::DeepImage& image, SharpenFor sharpen, SharpenAmount amount) {
    // No early exit for None is needed in this branch: unsharp takes the floats as a view and
    // returns before copying.
    if (image.format == pipeline::DeepImage::Format::F32) {
        const auto sharp = unsharp(image.width, image.height, image.f32, sharpen, amount);
        if (!sharp) return;
        // Only negative results are cut off; there is no upper limit, so highlights above 1
        // survive.
        for (std::size_t i = 0; i < image.f32.size(); ++i) image.f32[i] = std::max((*sharp)[i], 0.0f);
        return;
    }
    if (sharpen == SharpenFor::None) return;
    std::vector<float> samples(image.u16.begin(), image.u16.end());
    const auto sharp = unsharp(image.width, image.height, samples, sharpen, amount);
    if (!sharp) return;
    for (std::size_t i = 0; i < image.u16.size(); ++i)
        image.u16[i] = static_cast<std::uint16_t>(round_clamp((*sharp)[i], kMax16));
}

}  // namespace vm::formats::exports
