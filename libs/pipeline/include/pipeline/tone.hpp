#pragma once
// The tone map: scene-linear luminance (mid-grey 0.18) to a display-linear value in 0..1, held as a
// 4096-entry table over 24 stops with eight chroma gains; and the fitted tone curve of a camera.

#include <array>
#include <cmath>
#include <optional>
#include <pipeline/saturate.hpp>
#include <utility>
#include <vector>

namespace vm::pipeline {

// The table grid, shared with the GPU kernel: entry i stands for 0.18 × 2^(24 i / 4095 − 14).
inline constexpr float kToneLowStop = -14.0f;
inline constexpr float kToneHighStop = 10.0f;
inline constexpr std::size_t kToneEntries = 4096;
inline constexpr std::size_t kChromaGains = 8;
// 2^−14: the lowest gain of the grid, below which the mapped value falls linearly to 0.
inline constexpr float kToneLowGain = 1.0f / 16384.0f;

// The scene value of entry i, in single precision.
float tone_grid_x(std::size_t i);

// A camera's tone curve: 32 knots of a piecewise-linear curve from (0, 0) with an exponential shoulder,
// and eight chroma gains.
class CameraTone {
  public:
    using Knots = std::array<std::pair<float, float>, 32>;
    // Refused (none) when a knot is not finite, x does not rise strictly from above 0, y falls or
    // reaches 1.
    static std::optional<CameraTone> make(const Knots& knots);
    // Refused when a gain is not finite, below 0 (−0 passes) or above 4.
    static std::optional<CameraTone> with_chroma(const CameraTone& tone, const std::array<float, 8>& gains);
    // The curve at scene value x; 0 for x not a positive finite number.
    float apply(float x) const;
    const Knots& knots() const { return knots_; }
    const std::array<float, 8>& chroma() const { return chroma_; }

  private:
    Knots knots_{};
    std::array<float, 8> chroma_{1, 1, 1, 1, 1, 1, 1, 1};
};

struct ToneMap {
    std::vector<float> lut;                               // kToneEntries values in 0..1
    std::array<float, 8> chroma{1, 1, 1, 1, 1, 1, 1, 1};  // gains at mapped values 0, 1/7, …, 1

    // The filmic curve for scene-referred camera data; sliders −100..100.
    static ToneMap filmic(double contrast, double whites, double blacks);
    // The display-space curve for display-referred sources: the identity up to 0.95 at neutral sliders.
    static ToneMap display(double contrast, double whites, double blacks);
    // The camera's own tone with the sliders applied on top through the display curve.
    static ToneMap camera(const CameraTone& tone, double contrast, double whites, double blacks);

    // The mapped value of luminance y; 0 for y ≤ 0 (and NaN), linear below the grid.
    float lookup(float y) const {
        if (!(y > 0.0f)) return 0.0f;
        const float ev = std::log2(y / 0.18f);
        const float f = clampf((ev + 14.0f) / 24.0f, 0.0f, 1.0f) * 4095.0f;
        const std::size_t j = table_index(f, 4094);
        float v = lut[j] + (lut[j + 1] - lut[j]) * (f - static_cast<float>(j));
        if (ev < -14.0f) v = v * y / (0.18f * kToneLowGain);
        return v;
    }
    // The chroma gain at mapped value o.
    float chroma_scale(float o) const {
        const float f = clamp01(o) * 7.0f;
        const std::size_t j = table_index(f, 6);
        if (chroma[j] == chroma[j + 1]) return chroma[j];
        return chroma[j] + (chroma[j + 1] - chroma[j]) * (f - static_cast<float>(j));
    }
    // Whether every chroma gain is 1 (chroma_scale is then 1 everywhere).
    bool neutral_chroma() const {
        for (const float g : chroma)
            if (g != 1.0f) return false;
        return true;
    }
};

}  // namespace vm::pipeline
