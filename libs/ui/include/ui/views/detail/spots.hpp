#pragma once
// Spot removal on the photo while the inspector shows the Remove card: the spots with their pins,
// the selected spot's source with its arrow, the brush, painting new spots and dragging a spot or
// its source, all through the engine's spot commands.

#include <cstdint>
#include <optional>
#include <span>
#include <ui/views/detail/photo_tools.hpp>

namespace vm::ui::views::detail {

// A place on the screen that picks a spot: its pin, or the selected spot's source.
struct SpotTarget {
    std::uint64_t index = 0;
    ScreenPoint at;
    bool source = false;
    float radius = 0.0f;  // points
};

// The target a pointer at `p` picks: within max(radius, 8) points; between two, the selected
// spot's wins when exactly one of them belongs to it, else the nearer (a tie keeps the earlier).
std::optional<SpotTarget> spot_hit(std::span<const SpotTarget> targets, ScreenPoint p,
                                   std::optional<std::uint64_t> selected);

// One frame of spot removal over the photo at `placement`.
void spot_overlay(shell::VelmoraApp& app, const ToolInput& in, const ImagePlacement& placement,
                  const develop::DevelopSettings& settings);

}  // namespace vm::ui::views::detail
