/*
 * Turns interleaved RGB bytes into a square image of three float planes with values from -1 to 1.
 * weights works out, for one axis, which source pixels feed an output pixel and by how much;
 * preprocess builds one table per axis and applies them across first, then down. The axes are
 * scaled separately, so the picture is stretched to the square, not cropped or padded.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <segment/preprocess.hpp>

namespace vm::segment::mask {

namespace {
constexpr std::size_t kChannels = 3;
constexpr float kByteMax = 255.0f;
}  // namespace

// Triangle filter around the output pixel's centre in source coordinates. When shrinking, the
// support grows with the ratio so that all source pixels count; when enlarging it stays at 1,
// which is plain linear interpolation. For source 4 and side 2, pixel 0 has centre 1 and support
// 2, and takes pixels 0 to 2 with raw weights 0.75, 0.75 and 0.25.
std::vector<Taps> weights(std::size_t source, std::size_t side) {
    const double ratio = static_cast<double>(source) / static_cast<double>(side);
    const double support = std::max(ratio, 1.0);
    std::vector<Taps> out(side);
    for (std::size_t i = 0; i < side; ++i) {
        const double c = (static_cast<double>(i) + 0.5) * ratio;
        const double first = std::max(std::floor(c - support + 0.5), 0.0);
        const double stop = std::min(std::floor(c + support + 0.5), static_cast<double>(source));
        Taps& t = out[i];
        t.first = static_cast<std::size_t>(first);
        float sum = 0.0f;
        for (double k = first; k < stop; k += 1.0) {
            const auto w = static_cast<float>(std::max(0.0, 1.0 - std::abs(k + 0.5 - c) / support));
            t.weights.push_back(w);
            sum += w;
        }
        // Taps cut off at the image edge leave a sum that varies; dividing by it keeps a flat area
        // at its own value.
        if (sum > 0.0f) {
            for (float& w : t.weights) w /= sum;
        }
    }
    return out;
}

Result<std::vector<float>> preprocess(std::span<const std::uint8_t> rgb, std::size_t width,
                                      std::size_t height, std::size_t side) {
    std::size_t pixels = 0;
    std::size_t bytes = 0;
    // Both products are checked before use, since a wrapped byte count would let a short buffer
    // pass the size test below.
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, kChannels, &bytes)) {
        return fail(Error::model("image too large"));
    }
    // A buffer longer than needed is accepted and its tail ignored.
    if (width == 0 || height == 0 || rgb.size() < bytes) {
        return fail(
            Error::model(fmt::format("image buffer of {} bytes for {} × {}", rgb.size(), width, height)));
    }
    const std::vector<Taps> across = weights(width, side);
    const std::vector<Taps> down = weights(height, side);
    // Horizontal pass: every source row at the output's width, interleaved RGB.
    std::vector<float> rows(height * side * kChannels);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = rgb.data() + y * width * kChannels;
        float* dst = rows.data() + y * side * kChannels;
        for (std::size_t x = 0; x < side; ++x) {
            const Taps& t = across[x];
            float acc[kChannels] = {};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* p = src + (t.first + k) * kChannels;
                for (std::size_t c = 0; c < kChannels; ++c) acc[c] += static_cast<float>(p[c]) * t.weights[k];
            }
            for (std::size_t c = 0; c < kChannels; ++c) dst[x * kChannels + c] = acc[c];
        }
    }
    // Vertical pass, rounded to bytes, into planes.
    const std::size_t plane = side * side;
    std::vector<float> out(plane * kChannels);
    for (std::size_t y = 0; y < side; ++y) {
        const Taps& t = down[y];
        for (std::size_t x = 0; x < side; ++x) {
            float acc[kChannels] = {};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const float* p = rows.data() + ((t.first + k) * side + x) * kChannels;
                for (std::size_t c = 0; c < kChannels; ++c) acc[c] += p[c] * t.weights[k];
            }
            for (std::size_t c = 0; c < kChannels; ++c) {
                // Rounding waits until both passes are done, so the error is not taken twice. A
                // byte value of 0 maps to -1, 51 to -0.6 and 255 to 1.
                const float v = std::clamp(std::round(acc[c]), 0.0f, kByteMax);
                out[c * plane + y * side + x] = v / kByteMax * 2.0f - 1.0f;
            }
        }
    }
    return out;
}

}  // namespace vm::segment::mask
