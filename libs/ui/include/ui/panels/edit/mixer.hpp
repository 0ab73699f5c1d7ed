#pragma once
// The mixer flyout of the Color section: band chips, the targeted-adjustment buttons and the selected
// band's sliders, as the colour mixer (hue, saturation, luminance) or, in the black-and-white look,
// the black-and-white mix (one slider per band and an automatic mix).

#include <array>
#include <cstddef>
#include <string_view>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::edit {

inline constexpr std::array<std::string_view, 8> kBandNames{"red",  "orange", "yellow", "green",
                                                            "aqua", "blue",   "purple", "magenta"};

// The band a `mixerMode` text selects: one of the names exactly, anything else red.
std::size_t band_index(std::string_view mode);

void mixer_body(VelmoraApp& app, const develop::DevelopSettings& settings);

}  // namespace vm::ui::edit
