#pragma once
// The colour labels' colours (opaque), shared by the grid's badges and strips, the label menu's swatches
// and the toast's tint, and the words the label commands take.

#include <array>
#include <cstdint>
#include <string_view>
#include <ui/kit/theme.hpp>

namespace vm::ui::kit {

struct LabelColour {
    std::string_view word;  // as "photo.label" takes it
    Rgba colour;
};

// Red, yellow, green, blue, purple: the order of catalog::ColorLabel.
inline constexpr std::array<LabelColour, 5> kLabelColours{{
    {"red", Rgba{222, 72, 72}},
    {"yellow", Rgba{232, 196, 58}},
    {"green", Rgba{88, 176, 92}},
    {"blue", Rgba{72, 130, 222}},
    {"purple", Rgba{158, 100, 210}},
}};

}  // namespace vm::ui::kit
