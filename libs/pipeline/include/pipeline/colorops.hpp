#pragma once
// The colour operations of the finish, in OkLab and its polar form OkLCh over display-linear Rec.2020:
// the eight-band mixer, point colours, vibrance with skin protection, saturation, black and white and the
// colour-grading wheels; plus the calibration matrix of the primaries and the band hues and weights.
// Hues are radians; bands are always red, orange, yellow, green, aqua, blue, purple, magenta.

#include <array>
#include <cstddef>
#include <develop/settings.hpp>
#include <optional>
#include <vector>

namespace vm::pipeline {

inline constexpr std::size_t kBands = 8;
inline constexpr std::size_t kMaxPoints = 8;

// One point colour, ten values: sample L, C, h; hue shift, chroma factor, lightness shift, variance;
// hue, chroma and lightness widths.
struct PointK {
    std::array<float, 10> k{};
    static PointK make(const develop::PointColor& point);
    // Moves (L, C, h) by this point's weight.
    void apply(float& L, float& C, float& h) const;
};

// One grading wheel as an OkLab offset.
struct WheelK {
    float a = 0.0f, b = 0.0f, L = 0.0f;
};

struct GradingK {
    std::array<WheelK, 4> wheels{};  // shadows, midtones, highlights, global
    float blending = 0.0f, balance = 0.0f;
};

// The per-render colour operations, immutable once made.
struct ColorOps {
    std::vector<PointK> points;
    std::array<float, kBands> mix_hue{}, mix_sat{}, mix_lum{};
    std::optional<std::array<float, kBands>> bw;
    std::optional<GradingK> grading;
    float vibrance = 0.0f, saturation = 0.0f, skin = 0.0f;
    bool mixer = false;

    static ColorOps make(const develop::DevelopSettings& settings);
    // Display-linear Rec.2020 in and out; local_sat and local_hue are the summed mask terms.
    std::array<float, 3> apply(const std::array<float, 3>& rgb, float local_sat, float local_hue) const;
    // apply with zero local terms on n pixels held channel by channel, in place: the same results bit
    // for bit, with the arithmetic steps run as loops over blocks of pixels.
    void apply_planar(float* r, float* g, float* b, std::size_t n) const;
    // The grading step on (L, a, b) and the way back to linear Rec.2020.
    std::array<float, 3> grade(std::array<float, 3> lab) const;
    // True when apply returns its input for zero local terms.
    bool neutral() const;
};

namespace colorops {

// The grading weights (shadows, midtones, highlights) of lightness L.
std::array<float, 3> grading_weights(float L, float blending, float balance);
// The weights of the eight bands for OkLCh hue h: a raised cosine between adjacent band hues.
std::array<float, kBands> band_weights(float h);
// The OkLCh hues of the sRGB hues 0, 30, 60, 120, 180, 225, 270 and 315 degrees, built once.
const std::array<float, kBands>& band_hues();
// The OkLCh hue of the fully saturated sRGB colour at hue `degrees`.
float oklch_hue_of_srgb_hue(double degrees);
// The primaries matrix (row-major, acting on linear Rec.2020) that keeps white; none when all six
// primary sliders are 0 or the matrix is singular.
std::optional<std::array<float, 9>> calibration_matrix(const develop::Calibration& calibration);
// OkLab of linear Rec.2020 and back.
std::array<float, 3> oklab(const std::array<float, 3>& rgb);
std::array<float, 3> from_oklab(const std::array<float, 3>& lab);
// A hue difference wrapped into [−π, π).
float wrap(float x);

}  // namespace colorops
}  // namespace vm::pipeline
