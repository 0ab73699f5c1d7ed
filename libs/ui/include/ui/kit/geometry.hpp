#pragma once
// Rectangles in the toolkit's logical points, in window coordinates.

namespace vm::ui::kit {

struct Rect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;

    float width() const noexcept { return max_x - min_x; }
    float height() const noexcept { return max_y - min_y; }
    // Whether the point lies inside, edges included.
    bool contains(float x, float y) const noexcept {
        return x >= min_x && x <= max_x && y >= min_y && y <= max_y;
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace vm::ui::kit
