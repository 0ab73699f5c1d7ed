#pragma once
// Every value of the per-pixel finish that does not depend on the pixel, computed once per render.

#include <array>
#include <color/spline.hpp>
#include <cstdint>
#include <develop/masks.hpp>
#include <develop/settings.hpp>
#include <optional>
#include <pipeline/colorops.hpp>
#include <pipeline/frame.hpp>
#include <pipeline/lut.hpp>
#include <pipeline/output.hpp>
#include <pipeline/plan.hpp>
#include <pipeline/tone.hpp>
#include <vector>

namespace vm::pipeline {

inline constexpr std::uint8_t kNoVignette = 255;
inline constexpr std::size_t kCurveEntries = 1024;
inline constexpr std::size_t kSrgbLutEntries = 4097;
inline constexpr std::size_t kMaskTerms = 21;

struct FinishParams {
    ToneMap tone;
    ColorOps ops;
    std::optional<std::array<color::Lut1, 3>> curves;  // red, green, blue, over encoded values
    std::optional<std::array<float, 9>> calibration;
    std::shared_ptr<const Lut3d> look;  // the profile's 3D LUT look, when it names a registered one
    float look_amount = 0.0f;
    float shadow_tint = 0.0f;
    OutputTrc::Kind trc = OutputTrc::Kind::Srgb;
    float gamma = 1.0f;
    std::array<float, 9> out_m{};
    std::array<float, 3> out_y{};
    std::optional<ProofParams> proof;
    float hl = 0, sh = 0, clar = 0, tex = 0, dehaze = 0, sharpen = 0, sharpen_mask = 0;
    float ev = 0, gain = 1, air_pre = 1, air = 1, refine_sat = 1;
    std::uint8_t vig_style = kNoVignette;
    float vig_amount = 0, vig_start = 0, vig_width = 0, vig_aspect_mix = 0, vig_power = 2, vig_hl = 0;
    std::array<float, 4> vig_view{};
    bool grain = false;
    float grain_amount = 0, grain_cell = 0, grain_rough = 0;
    std::uint32_t grain_seed = 0;
    geom::Affine grain_affine;  // output pixel position → normalised photo coordinates
    std::array<double, 2> frame_size{};
    std::uint64_t width = 0, height = 0;
    double long_side = 0.0;

    static FinishParams make(const develop::DevelopSettings& settings, const geometry::Frame& frame,
                             const SourceInfo& source, std::uint64_t width, std::uint64_t height,
                             double long_side, float airlight, OutputSpace output);
};

namespace finish {

// The 21 numbers of one mask's adjustments: 17 summed by alpha, 4 of its colour tint.
std::array<float, kMaskTerms> mask_terms(const develop::LocalAdjustments& adjust);
// The process-wide 4097-entry table of the sRGB encoding of i / 4096.
const std::vector<float>& srgb_lut();
// The composed tone curve per channel, or none when the curve section is neutral.
std::optional<std::array<color::Lut1, 3>> curve_luts(const develop::ToneCurve& curve);
// The OkLCh hue (radians) of the fully saturated sRGB colour at hue `degrees`.
float oklch_hue_of_srgb_hue(double degrees);

}  // namespace finish
}  // namespace vm::pipeline
