#pragma once
// The frame's layout: fixed panels taken from the window's edges in drawing order, the central view
// in what remains. Full-screen layout: the central view alone.

#include <optional>
#include <ui/kit/geometry.hpp>
#include <ui/kit/theme.hpp>

namespace vm::ui::shell {

struct UiState;

struct Layout {
    std::optional<kit::Rect> top_bar;
    std::optional<kit::Rect> banner;  // the library-problem banner
    std::optional<kit::Rect> strip;   // the vertical tool strip, at the right edge
    std::optional<kit::Rect> right;
    std::optional<kit::Rect> presets;
    std::optional<kit::Rect> left;
    std::optional<kit::Rect> bottom_bar;  // between the side panels
    kit::Rect central;
    kit::Rgba central_fill;
};

// The library-problem banner's height.
inline constexpr float kBannerHeight = 30.0f;

Layout compute_layout(const UiState& state, const kit::Tokens& tokens, float width, float height,
                      bool library_problem);

}  // namespace vm::ui::shell
