#pragma once
// The mixer flyout of the Color section: band chips, the targeted-adjustment buttons and the selected
// band's sliders, as the colour mixer (hue, saturation, luminance) or, in the black-and-white look,
// the black-and-white mix (one slider per band and an automatic mix).

#include <array>
#include <cstddef>
#include <string_view>
#include <ui/shell/modes.hpp>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

// The bands' words in chip order (MixerBand's order).
inline constexpr auto kBandNames = shell::ModeWords<shell::MixerBand>::words;

// The band a `mixerMode` word selects: one of the names exactly, anything else red.
std::size_t band_index(std::string_view mode);

void mixer_body(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

}  // namespace vm::ui::panels::edit
