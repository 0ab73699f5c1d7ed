#pragma once
// One photo of the thumbnail grid: its thumbnail request, texture or placeholder, outlines, badges,
// pills and square caption, and the gestures on it (select, open, drag, context menu, keyword painter).

#include <catalog/ids.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/shell/modes.hpp>

namespace vm::catalog {
struct Photo;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::grid {

inline constexpr std::uint32_t kVisiblePriority = 10;
inline constexpr std::uint32_t kBandPriority = 5;
// Full renders behind a quick thumbnail run below every cell of the band.
inline constexpr std::uint32_t kBehindQuickPriority = 3;

// Whether the photo's thumbnail waits: a gesture (a slider's drag) is changing the photo's settings, and
// its thumbnail is made once, at the gesture's end.
bool thumb_waits(shell::VelmoraApp& app, catalog::PhotoId photo);
// Asks for the photo's thumbnail at `size` pixels: nothing when the one asked before still stands, else
// the quick thumbnail first (one above `priority`) while the photo has camera-default settings.
void request_thumb(shell::VelmoraApp& app, catalog::PhotoId photo, std::uint64_t size,
                   std::uint32_t priority);

// The thumbnail edge a cell asks for: ceil(pixels per point × longest side), as 256, 384 or 512.
std::uint64_t wanted_edge(float pixels_per_point, float area_width, float area_height) noexcept;

// The square layout's caption: the exposure, the capture date or the file name without its extension.
std::string caption_text(const catalog::Photo& photo, shell::GridInfo grid_info);

// The accessibility label: the file name, then the rating, flag and colour label.
std::string access_label(const catalog::Photo& photo, std::string_view label_name);

// Draws the cell and handles its gestures; a photo the catalog no longer holds draws nothing.
void cell(shell::VelmoraApp& app, catalog::PhotoId photo, const kit::Rect& rect, bool square, bool visible,
          float pixels_per_point);

}  // namespace vm::ui::views::grid
