#pragma once
// The colour area: point-colour samples ("pointColor.pick", "pointColor.delete") and the targeted
// adjustment ("develop.targeted"), both resting on the colour probe: a small processor render of the
// active photo with some sections neutralised, sampled in a 3 × 3 pixel window.

#include <array>
#include <catalog/model.hpp>
#include <engine/commands/command.hpp>
#include <raster/image.hpp>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::color {

std::vector<CommandSpec> specs();

// The probe render fits in this square.
inline constexpr std::uint64_t kProbeSide = 384;

// What the probe neutralises before it renders (everything not named stays as the photo has it).
enum class Preparation : std::uint8_t {
    Pick,   // point colours, colour section, grading, vignette, grain and tone curve; treatment colour
    Bands,  // as Pick, and the colour mixer and black-and-white mix
    Curve,  // the tone curve (refine saturation kept) and grain
};

// The settings the probe renders for a preparation.
vm::develop::DevelopSettings prepared(vm::develop::DevelopSettings settings, Preparation preparation);

// The mean sRGB-encoded red, green and blue (0..1) of the 3 × 3 window of the probe render around the
// normalised source point (x, y); the error is the command's invalid-parameters error.
Expected<std::array<float, 3>> probe(Session& s, const catalog::Photo& photo, Preparation preparation,
                                     double x, double y, std::string_view command);

// The mean of the 3 × 3 window around column c, row r of an 8-bit RGBA image of at least one pixel,
// rows and columns clamped to the image; each channel divided by 255.
std::array<float, 3> window_mean(const raster::Image<raster::Rgba8>& image, std::int64_t c, std::int64_t r);

// OkLab lightness, chroma and hue (radians, −π..π) of sRGB-encoded values, in single precision.
std::array<float, 3> encoded_to_oklch(const std::array<float, 3>& encoded);

// "develop.targeted" (color_targeted.cpp).
CommandResult targeted_adjust(Session& s, const json::Value& params);

namespace targeted {
// Adds delta to one control (clamped by the control table) and records its new value, or null when
// the key has no value, under the key in `changes`.
void nudge(json::Value& changes, vm::develop::DevelopSettings& settings, std::string_view key, double delta);
// Nudges the colour-mixer bands (black and white: the mix bands) around OkLCh hue `hue` (radians) by
// their weight ratio times delta; gives the undo label, "Color Mixer" or "B&W Mix".
std::string_view bands(json::Value& changes, vm::develop::DevelopSettings& settings, std::string_view target,
                       float hue, double delta);
// The tone-curve region slider of luminance Y (0..100) under the settings' split positions.
std::string_view region_key(const vm::develop::ToneCurve& curve, double Y);
// Raises the point within 0.03 of v by delta ÷ 255, or inserts one on the curve's spline at v.
void edit_point_curve(std::vector<geom::Point>& points, double v, double delta);
}  // namespace targeted

}  // namespace vm::engine::cmd::color
