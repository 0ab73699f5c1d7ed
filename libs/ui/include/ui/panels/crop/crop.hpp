#pragma once
// The Crop and Rotate card of the inspector: aspect lock with presets and a custom ratio, quarter
// turns and flips, aspect swap and reset, the Straighten slider and tools, the guide overlay, and the
// Geometry group (Upright modes and guides, Constrain Crop, the transform sliders).

#include <catalog/ids.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::crop {

// The label of an aspect lock (width, height): "Free" without one (or with a zero side), "Original"
// when it matches the photo's aspect `photo` in either orientation, else the first matching preset,
// else the larger ratio with two decimals followed by " : 1". English; translated when drawn.
std::string aspect_label(std::optional<std::pair<std::uint32_t, std::uint32_t>> lock,
                         std::optional<double> photo);

// The custom ratio the two texts stand for ("," read as "."), each above 0 and at most 1000 and
// their ratio within 0.05 … 20; none otherwise.
std::optional<std::pair<double, double>> custom_ratio(std::string_view width, std::string_view height);

// The guide count line of Guided Upright in the interface language.
std::string guide_count_text(std::size_t guides);

// The card's body for `photo`.
void crop(shell::VelmoraApp& app, catalog::PhotoId photo);

}  // namespace vm::ui::panels::crop
