#pragma once
// Rectangles in the toolkit's logical points, in window coordinates.

namespace vm::ui {

struct Rect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;

    float width() const noexcept { return max_x - min_x; }
    float height() const noexcept { return max_y - min_y; }
    bool operator==(const Rect&) const = default;
};

}  // namespace vm::ui
