#pragma once
// The grid's date-group headers (and the copy pinned to the viewport top), the stack pills on the cells
// of stacked photos, and the label that follows the pointer while photos are dragged out of the grid.

#include <catalog/ids.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <ui/kit/geometry.hpp>

namespace vm::catalog {
struct DateRun;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::grid {

inline constexpr float kPinnedHeight = 40.0f;

// "· {} photo{}" (the same in both languages).
std::string group_count_text(std::uint64_t count);
// A collapsed stack shows its size; an expanded one "{position + 1}/{size}".
std::string stack_text(bool collapsed, std::size_t position, std::size_t size);
// The photos a header click selects: the run's part of the visible list.
std::span<const catalog::PhotoId> run_photos(const catalog::DateRun& run,
                                             std::span<const catalog::PhotoId> visible);

void group_header(shell::VelmoraApp& app, const catalog::DateRun& run,
                  std::span<const catalog::PhotoId> visible, const kit::Rect& rect, bool pinned);
void stack_badge(shell::VelmoraApp& app, catalog::PhotoId photo, catalog::StackId stack, std::size_t position,
                 const kit::Rect& cell, bool square);
// Ends a photo drag on release, else shows "{} photo{}" beside the pointer. Called once per frame.
void drag_feedback(shell::VelmoraApp& app);

}  // namespace vm::ui::views::grid
