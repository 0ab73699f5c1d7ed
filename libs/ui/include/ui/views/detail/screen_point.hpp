#pragma once
// A point in window coordinates, as the loupe's tools follow the pointer.

namespace vm::ui::views::detail {

struct ScreenPoint {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const ScreenPoint&) const = default;
};

}  // namespace vm::ui::views::detail
