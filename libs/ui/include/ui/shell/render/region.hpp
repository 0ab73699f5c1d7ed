#pragma once
// The loupe's render sizes: the long edge of the whole photo's base picture, whether a second render
// of the visible part (a region window) is needed, and that window in source pixels, aligned to
// 256-pixel blocks with a margin of 4.5 % of the photo's long edge.

#include <cstdint>
#include <optional>

namespace vm::ui::shell::region {

inline constexpr std::uint64_t kBlock = 256;
// The base picture's long edge in automatic mode, at most.
inline constexpr std::uint64_t kNearCap = 2560;
// A window's side, at most, however wide the view: as large as the largest base picture.
inline constexpr std::uint64_t kMaxWindowSide = 8192;

struct PlanInput {
    std::uint64_t source = 0;       // long edge of the source image, pixels
    std::uint64_t max_texture = 0;  // the largest texture side the painter accepts
    float shown = 0.0f;             // long edge of the whole photo as displayed, physical pixels
    float view = 0.0f;              // long edge of the view area, physical pixels
    float quality = 1.0f;           // fraction of the displayed size to render
    bool allow_region = false;
};

struct Plan {
    std::uint64_t size = 0;               // long edge of the base picture
    std::optional<std::uint64_t> window;  // the whole photo's long edge at this zoom, when a window is needed
    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Window {
    std::uint64_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Window&, const Window&) = default;
};

// `preview_limit`: the "previewLimit" setting (0: automatic).
Plan plan(std::uint32_t preview_limit, const PlanInput& in);

// The window around the visible rectangle (left, top, right, bottom in source pixels) of a `width` ×
// `height` source, at most `max_side` per axis; nothing when the source is empty, a value is not
// finite or the rectangle misses the photo.
std::optional<Window> window_for(std::uint64_t width, std::uint64_t height, float left, float top,
                                 float right, float bottom, std::uint64_t max_side);

// The cap per axis to give `window_for` so that its window holds every pixel of the visible rectangle
// that falls on the photo: `limit` when the window at that cap holds them, else the smallest larger
// multiple of kBlock that does (the visible part's own size and the rounding of the window's start to
// a block), at most kMaxWindowSide; `limit` when there is no window.
std::uint64_t covering_side(std::uint64_t width, std::uint64_t height, float left, float top, float right,
                            float bottom, std::uint64_t limit);

}  // namespace vm::ui::shell::region
