#pragma once
// The point-colour flyout of the Color section: the sampled colours as swatches beside the picker, and
// for the selected sample its shift and range sliders, the range visualisation and the delete button.

#include <cstdint>
#include <optional>
#include <ui/kit/theme.hpp>

namespace vm::develop {
struct DevelopSettings;
struct PointColor;
}  // namespace vm::develop
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

inline constexpr std::size_t kMaxPointColors = 8;

// The sample's colour in sRGB bytes: its perceptual lightness, chroma and hue back to linear Rec.2020,
// then sRGB, each channel clamped before encoding.
kit::Rgba swatch(const develop::PointColor& sample);
// The selected index kept within `count` samples (unchanged when there are none).
std::uint64_t clamped_index(std::uint64_t stored, std::size_t count);

void point_color_body(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

}  // namespace vm::ui::panels::edit
