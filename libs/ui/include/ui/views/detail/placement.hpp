#pragma once
// Where the loupe puts a photo: the displayed size for a zoom, the pan limits, the panes of the
// before/after layouts, the pinch and scroll navigation, click zoom, drag pan and the navigator's
// rectangles. Plain geometry in the toolkit's points, without a GUI context.

#include <array>
#include <cstdint>
#include <geom/types.hpp>
#include <optional>
#include <ui/kit/geometry.hpp>
#include <ui/shell/state.hpp>
#include <utility>

namespace vm::pipeline::geometry {
struct Frame;
}

namespace vm::ui::views::detail {

inline constexpr float kMaxZoomPercent = 800.0f;
// A texture whose aspect differs from the photo's by more than this share is placed by its own.
inline constexpr double kAspectTolerance = 0.02;
// Raster pixels per screen point of `ImagePlacement`.
inline constexpr float kPlacementScale = 8.0f;
// The image counts as zoomed when it exceeds its pane by more than this many points.
inline constexpr float kZoomedSlack = 1.0f;

using Pan = std::array<float, 2>;

struct Size {
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const Size&) const = default;
};

// The photo's displayed size in output pixels under its frame: the frame's size times the crop's
// extent on each axis, rounded, within 1 … 1,000,000,000 (1 when not finite).
struct OutputSize {
    std::uint64_t width = 1;
    std::uint64_t height = 1;
    bool operator==(const OutputSize&) const = default;
    double aspect() const noexcept { return static_cast<double>(width) / static_cast<double>(height); }
};
OutputSize output_size(const pipeline::geometry::Frame& frame);

// The aspect the photo is placed by: a texture whose width/height differs from `aspect` by more than
// 2 % gives its own (not in crop mode, where the frame's aspect always holds).
double placement_aspect(double aspect, std::optional<std::pair<std::uint32_t, std::uint32_t>> texture,
                        bool crop_mode);

// The image's size in a pane of W × H points for `zoom`: percent p shows p × out_w / 100 / d points
// wide (d: device pixels per point); fit and fill by the aspect; an invalid percent places like fit.
Size displayed_size(const kit::Rect& pane, double aspect, std::uint64_t out_w, float pixels_per_point,
                    const shell::Zoom& zoom);
// The pan clamped so that an image larger than the pane never shows its edge inside it; an axis where
// the image fits is centred; a non-finite component counts as 0.5.
Pan bounded_pan(const kit::Rect& pane, float width, float height, Pan pan);
// The image rectangle of `size` in `pane` with the (bounded) pan at the pane's centre.
kit::Rect place(const kit::Rect& pane, Size size, Pan pan);
// displayed_size, bounded_pan and place in one. At 100 % and beyond, the rectangle's top-left corner is
// moved to the nearest whole device pixel (its size kept), so that the picture's pixels land on the
// screen's and are drawn without resampling.
kit::Rect placement(const kit::Rect& pane, double aspect, std::uint64_t out_w, float pixels_per_point,
                    const shell::Zoom& zoom, Pan pan);

// The panes of a before/after layout inside `area`: two for side by side (12 points apart) and top and
// bottom (28 apart), else one. The last pane shows the current settings.
struct Panes {
    std::array<kit::Rect, 2> rects{};
    std::size_t count = 1;
    const kit::Rect& main() const noexcept { return rects[count - 1]; }
    bool operator==(const Panes&) const = default;
};
Panes panes(shell::BeforeAfter mode, const kit::Rect& area);

// The image exceeds the pane by more than a point in width or height.
bool zoomed(const kit::Rect& pane, const kit::Rect& image);

// One frame's navigation input over a pane: the zoom factor (pinch or Ctrl+wheel), the scroll
// translation in points, and the gesture's centre.
struct GestureInput {
    float zoom = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    std::optional<std::pair<float, float>> centre;
    shell::Zoom current;  // the zoom in force, kept by a scroll
};
struct Navigation {
    shell::Zoom zoom;
    Pan pan{0.5f, 0.5f};
    Size size;
    bool operator==(const Navigation&) const = default;
};
// The zoom and pan a gesture asks for: the percent within the fit percent (at most 800) and 800, the
// image point under the centre kept there, the translation applied; none when the gesture is invalid,
// empty, or centred outside the pane.
std::optional<Navigation> navigate(const GestureInput& in, const kit::Rect& pane, const kit::Rect& image,
                                   std::uint64_t out_w, float pixels_per_point);
// The pan after dragging the image by (dx, dy) points.
Pan drag_pan(const kit::Rect& pane, const kit::Rect& image, float dx, float dy);
// The image point under screen point (x, y), each axis within 0..1.
Pan point_on_image(const kit::Rect& image, float x, float y);
// The zoom a click toggles to: percent(click_zoom) from fit, else fit.
shell::Zoom toggled_zoom(const shell::Zoom& zoom, std::uint32_t click_zoom);

// The navigator's rectangle for `image`, 16 points inside the canvas's bottom-right corner, 180 points
// on its long side; and the part of the image visible in the canvas, mapped into it.
kit::Rect navigator_rect(const kit::Rect& canvas, const kit::Rect& image);
std::optional<kit::Rect> navigator_view(const kit::Rect& navigator, const kit::Rect& canvas,
                                        const kit::Rect& image);
// The pan for a pointer at (x, y) over the navigator.
Pan navigator_pan(const kit::Rect& navigator, float x, float y);

// The screen placement of the main image handed to the on-image overlays: a raster of 8 pixels per
// point over `rect`, with the photo frame's maps to and from normalized image coordinates.
struct ImagePlacement {
    kit::Rect rect;
    geom::Affine to_norm;
    geom::Affine from_norm;
    float scale = kPlacementScale;

    static ImagePlacement of(const kit::Rect& rect, const pipeline::geometry::Frame& frame);
    geom::Point norm_of(float x, float y) const;
    std::pair<float, float> screen_of(geom::Point norm) const;
};

// The inverse of an affine map; the identity when its determinant's magnitude is below 1e-300.
geom::Affine inverse(const geom::Affine& a);

// (width, height) of a render whose long side is `size` at `aspect`: the width is the size when the
// aspect is at least 0.99999997, else the height; the other side is the nearest whole number (a photo of
// 1394 × 930 at its own aspect is 1394 × 930, not a pixel short); each at least 8.
std::pair<std::uint64_t, std::uint64_t> render_size(std::uint64_t size, double aspect);

}  // namespace vm::ui::views::detail
