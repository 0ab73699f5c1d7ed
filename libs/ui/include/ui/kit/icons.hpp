#pragma once
// The interface's vector icons: 69 drawings of lines, arcs, rectangles, circles and small filled shapes
// on a 20 × 20 design grid, fitted into the caller's rectangle and drawn in one colour. Icons are drawn
// only through `icons::paint`.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/theme.hpp>

struct ImDrawList;

namespace vm::ui::kit {

enum class Icon : std::uint8_t {
    Sidebar,
    Back,
    Forward,
    Search,
    Funnel,
    Bell,
    Share,
    Help,
    Cloud,
    Sliders,
    Crop,
    Remove,
    Masking,
    Eye,
    EyeOff,
    Circles,
    Versions,
    History,
    More,
    Keyword,
    Info,
    PhotoGrid,
    SquareGrid,
    Detail,
    Compare,
    Survey,
    Sort,
    Star,
    StarFilled,
    Circle,
    Pick,
    Reject,
    Gear,
    Filmstrip,
    BeforeAfter,
    ChevronDown,
    ChevronRight,
    ChevronLeft,
    TriangleLeft,
    Plus,
    Minus,
    PhotoAlbum,
    SmartAlbum,
    Layers,
    Folder,
    Pencil,
    Landscape,
    Clock,
    Trash,
    Curve,
    Browse,
    Close,
    Check,
    Brush,
    Gradient,
    Rings,
    Sky,
    Person,
    Eyedropper,
    Reset,
    Flip,
    HalfCircle,
    Dots,
    Video,
    Heart,
    NotAllowed,
    Targeted,
    Comment,
    FaceFrame,
};

namespace icons {

inline constexpr std::size_t kIconCount = 69;
inline constexpr float kDesignSize = 20.0f;

// The icon's name as written in code ("ChevronDown").
std::string_view name(Icon icon) noexcept;

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// The drawing state of one `paint`: design units in, screen shapes out.
struct Pen {
    ImDrawList* painter = nullptr;
    Rect square;          // the icon square in screen points
    float stroke = 1.0f;  // points
    Rgba colour;          // premultiplied
    float scale = 1.0f;   // screen points per design unit

    // The pen fitted to `rect`: the largest centred square (the width when the height is not a
    // number), scale side / 20, stroke max(1.5 × scale, 1).
    static Pen fitted(ImDrawList* painter, const Rect& rect, Rgba colour);

    Point at(Point design) const noexcept;
    // An open polyline; nothing when the stroke is not positive or the colour fully transparent.
    void line(std::span<const Point> points) const;
    // The closed outline of the polygon, not filled; the same rule.
    void closed(std::span<const Point> points) const;
    // The triangle through three points, filled, no outline.
    void fill(Point a, Point b, Point c, Rgba colour) const;
    // Outline and filled rectangles; corner radius r × scale rounded and clamped to 0…255.
    void rect(float x0, float y0, float x1, float y1, float r) const;
    void rect_fill(float x0, float y0, float x1, float y1, float r) const;
    // 25 points from angle a0 to a1 (degrees, clockwise on screen) drawn with `line`.
    void arc(float cx, float cy, float r, float a0, float a1) const;
    void circle(float cx, float cy, float r) const;
    void dot(float cx, float cy, float r) const;
};

// The corner radius `rect` and `rect_fill` use for a design radius.
float corner_radius(float r, float scale) noexcept;

// The star's ten corners around (10, 10.5), the first straight up.
std::array<Point, 10> star_pts() noexcept;

// Draws `icon` into `rect` in `colour`.
void paint(ImDrawList& painter, const Rect& rect, Icon icon, Rgba colour);

}  // namespace icons
}  // namespace vm::ui::kit
