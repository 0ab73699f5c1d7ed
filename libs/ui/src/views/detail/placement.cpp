/*
 * Works out where a photo sits on screen and how zoom and pan gestures move it. A pan is the pair
 * of image fractions, 0 to 1 on each axis, that lies at the centre of the pane, so 0.5 centres the
 * image. Sizes come from the zoom, place turns a size and a pan into a rectangle, and placement
 * adds snapping to device pixels; navigate and drag_pan go the other way, from a drawn rectangle
 * and pointer motion back to a bounded pan. ImagePlacement ties such a rectangle to a frame's
 * transform so that screen points and normalised points convert in both directions. The functions
 * keep no state between calls.
 */
#include <algorithm>
#include <cmath>
#include <pipeline/frame.hpp>
#include <ui/views/detail/placement.hpp>

namespace vm::ui::views::detail {
namespace {

constexpr double kMaxOutputSide = 1'000'000'000.0;
constexpr float kSideBySideGap = 6.0f;  // half the gap between the two panes
constexpr float kTopBottomGap = 14.0f;  // half the gap, room for the labels
constexpr float kPercent = 100.0f;
constexpr double kSingular = 1e-300;
constexpr double kSquareAspect = 0.99999997;
constexpr std::uint64_t kMinRenderSide = 8;
constexpr float kNavigatorSide = 180.0f;
constexpr float kNavigatorInset = 16.0f;

float centre_of(float lo, float hi) {
    return (lo + hi) / 2.0f;
}

// The clamp has to come before the cast, since converting an out-of-range double to an integer is
// undefined. A value of 0.3 rounds to 0 and is raised to 1, so no side is ever zero and later
// divisions by a side hold.
std::uint64_t side_of(double v) {
    if (!std::isfinite(v)) return 1;
    return static_cast<std::uint64_t>(std::clamp(std::round(v), 1.0, kMaxOutputSide));
}

// std::clamp would hand a NaN back unchanged, so non-finite input, infinities included, becomes
// the middle.
float clamp01(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.5f;
}

// Limits the pan so that an image larger than the pane leaves no empty strip at its edges. With a
// 400 point pane and 1000 points shown, half is 0.2 and the pan stays within 0.2 to 0.8.
float bounded_axis(float pane_extent, float shown, float pan) {
    if (!std::isfinite(pan)) pan = 0.5f;
    const float extent = std::max(pane_extent, 0.0f);
    // An image that fits is centred whatever the pan. The negated comparison sends a NaN size here
    // too, and past it half is at most 0.5, which keeps the clamp bounds in order.
    if (!(shown > extent)) return 0.5f;
    const float half = extent / shown / 2.0f;
    return std::clamp(pan, half, 1.0f - half);
}

// The largest size of this aspect inside the pane. A 1000 by 500 pane with aspect 1.5 is
// relatively wider (2 against 1.5), so the height limits and the result is 750 by 500. A pane
// without height is sized by its width, which avoids dividing by zero.
Size fit_size(const kit::Rect& pane, double aspect) {
    const double w = pane.width();
    const double h = pane.height();
    if (h > 0.0 && w / h > aspect) return {static_cast<float>(h * aspect), static_cast<float>(h)};
    return {static_cast<float>(w), static_cast<float>(w / aspect)};
}

// The inverse of the percent branch in displayed_size: 600 points at 2 pixels per point over an
// output width of 2400 is 50 percent.
float percent_of(float width, float pixels_per_point, std::uint64_t out_w) {
    return width * pixels_per_point * kPercent / static_cast<float>(std::max<std::uint64_t>(out_w, 1));
}

}  // namespace

// The crop rectangle is in fractions of ow and oh: with ow 6000 and x from 0.25 to 0.75 the width
// is 3000.
OutputSize output_size(const pipeline::geometry::Frame& frame) {
    const auto& r = frame.crop.rect;
    return {side_of(frame.ow * (r.x1 - r.x0)), side_of(frame.oh * (r.y1 - r.y0))};
}

// Lets the real shape of the texture win over the computed aspect when the two clearly differ, so
// that the picture is not drawn stretched. The difference is relative, and small ones are ignored
// because whole-pixel sides rarely hit an aspect exactly: 1000 by 667 is 1.49925, not 1.5.
double placement_aspect(double aspect, std::optional<std::pair<std::uint32_t, std::uint32_t>> texture,
                        bool crop_mode) {
    if (crop_mode || !texture || texture->first == 0 || texture->second == 0) return aspect;
    const double tex = static_cast<double>(texture->first) / static_cast<double>(texture->second);
    return std::abs(tex / aspect - 1.0) > kAspectTolerance ? tex : aspect;
}

// A percentage counts output pixels against device pixels, so it is divided by the pixels per
// point to get points: 50 percent of 3000 at 2 pixels per point is 750 points. An unusable
// percentage drops through to the fitted size.
Size displayed_size(const kit::Rect& pane, double aspect, std::uint64_t out_w, float pixels_per_point,
                    const shell::Zoom& zoom) {
    const double W = pane.width();
    const double H = pane.height();
    if (zoom.mode == shell::Zoom::Mode::percent && std::isfinite(zoom.percent) && zoom.percent > 0.0f) {
        const double d = pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0;
        const double width = zoom.percent * static_cast<double>(out_w) / kPercent / d;
        return {static_cast<float>(width), static_cast<float>(width / aspect)};
    }
    if (zoom.mode == shell::Zoom::Mode::fill) {
        // The comparison of fit_size with the opposite outcome: the 1000 by 500 pane with aspect
        // 1.5 now gets the full width and a height of about 667, and the overflow is left to the
        // pan.
        if (H > 0.0 && W / H > aspect) return {static_cast<float>(W), static_cast<float>(W / aspect)};
        return {static_cast<float>(H * aspect), static_cast<float>(H)};
    }
    return fit_size(pane, aspect);
}

Pan bounded_pan(const kit::Rect& pane, float width, float height, Pan pan) {
    return {bounded_axis(pane.width(), width, pan[0]), bounded_axis(pane.height(), height, pan[1])};
}

kit::Rect place(const kit::Rect& pane, Size size, Pan pan) {
    const Pan p = bounded_pan(pane, size.width, size.height, pan);
    const float cx = centre_of(pane.min_x, pane.max_x) - (p[0] - 0.5f) * size.width;
    const float cy = centre_of(pane.min_y, pane.max_y) - (p[1] - 0.5f) * size.height;
    return {cx - size.width / 2.0f, cy - size.height / 2.0f, cx + size.width / 2.0f, cy + size.height / 2.0f};
}

kit::Rect placement(const kit::Rect& pane, double aspect, std::uint64_t out_w, float pixels_per_point,
                    const shell::Zoom& zoom, Pan pan) {
    const kit::Rect r = place(pane, displayed_size(pane, aspect, out_w, pixels_per_point, zoom), pan);
    const bool one_to_one =
        zoom.mode == shell::Zoom::Mode::percent && std::isfinite(zoom.percent) && zoom.percent >= kPercent;
    if (!one_to_one || !(pixels_per_point > 0.0f) || !std::isfinite(pixels_per_point)) return r;
    // At 100 percent or more the origin is put on a whole device pixel so that image pixels line
    // up with the screen's. At 2 pixels per point, 10.3 becomes 20.6, then 21, then 10.5. The size
    // is left as it was.
    const float x = std::round(r.min_x * pixels_per_point) / pixels_per_point;
    const float y = std::round(r.min_y * pixels_per_point) / pixels_per_point;
    if (!std::isfinite(x) || !std::isfinite(y)) return r;
    return {x, y, x + r.width(), y + r.height()};
}

// The gap constants are taken off on both sides of the centre, so an area 1000 points wide gives
// panes ending at 494 and starting at 506. Where there are two, the first holds the before
// picture. The split modes also return a single pane, because they divide one image by clipping.
Panes panes(shell::BeforeAfter mode, const kit::Rect& area) {
    const float cx = centre_of(area.min_x, area.max_x);
    const float cy = centre_of(area.min_y, area.max_y);
    if (mode == shell::BeforeAfter::sideBySide)
        return {{kit::Rect{area.min_x, area.min_y, cx - kSideBySideGap, area.max_y},
                 kit::Rect{cx + kSideBySideGap, area.min_y, area.max_x, area.max_y}},
                2};
    if (mode == shell::BeforeAfter::topBottom)
        return {{kit::Rect{area.min_x, area.min_y, area.max_x, cy - kTopBottomGap},
                 kit::Rect{area.min_x, cy + kTopBottomGap, area.max_x, area.max_y}},
                2};
    return {{area, kit::Rect{}}, 1};
}

bool zoomed(const kit::Rect& pane, const kit::Rect& image) {
    return image.width() > pane.width() + kZoomedSlack || image.height() > pane.height() + kZoomedSlack;
}

// Turns a zoom factor and a pointer motion into a new zoom, size and pan, keeping the photo point
// under the pointer where it was, plus the motion. Neutral or non-finite input and a pointer
// outside the pane give nothing.
std::optional<Navigation> navigate(const GestureInput& in, const kit::Rect& pane, const kit::Rect& image,
                                   std::uint64_t out_w, float pixels_per_point) {
    if (!std::isfinite(in.zoom) || !(in.zoom > 0.0f) || !std::isfinite(in.dx) || !std::isfinite(in.dy))
        return std::nullopt;
    if (in.zoom == 1.0f && in.dx == 0.0f && in.dy == 0.0f) return std::nullopt;
    if (!in.centre) return std::nullopt;
    const auto [px, py] = *in.centre;
    if (!pane.contains(px, py)) return std::nullopt;
    const float d = pixels_per_point > 0.0f && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;

    const double aspect = image.width() / std::max(image.height(), 1.0f);
    const Size fit = fit_size(pane, aspect);
    const float fit_percent = percent_of(fit.width, d, out_w);
    Navigation out;
    Size size{image.width(), image.height()};
    if (in.zoom != 1.0f) {
        const float current = percent_of(image.width(), d, out_w);
        // The lower bound is the fitted percentage, itself capped at kMaxZoomPercent, because
        // std::clamp needs its bounds in order even when a small photo fits at more than the
        // maximum.
        const float wanted =
            std::clamp(in.zoom * current, std::min(fit_percent, kMaxZoomPercent), kMaxZoomPercent);
        // Zooming out as far as the fitted size gives the default zoom rather than a fixed
        // percentage.
        if (fit_percent < wanted) {
            out.zoom = shell::Zoom{shell::Zoom::Mode::percent, wanted};
            size = displayed_size(pane, aspect, out_w, d, out.zoom);
        } else {
            out.zoom = shell::Zoom{};
            size = fit;
        }
    } else {
        out.zoom = in.current;
    }
    const float w = std::max(image.width(), 1.0f);
    const float h = std::max(image.height(), 1.0f);
    const float nw = std::max(size.width, 1.0f);
    const float nh = std::max(size.height, 1.0f);
    // The first term is the image fraction under the pointer, the second the way from there to the
    // pane centre measured in the new size. With pane and image both 0 to 1000, the pointer at 250
    // and a new width of 2000, the pan is 0.25 + 250 / 2000 = 0.375, and the quarter point stays
    // at 250.
    const Pan pan{(px - image.min_x) / w + (centre_of(pane.min_x, pane.max_x) - px - in.dx) / nw,
                  (py - image.min_y) / h + (centre_of(pane.min_y, pane.max_y) - py - in.dy) / nh};
    out.pan = bounded_pan(pane, size.width, size.height, pan);
    out.size = size;
    return out;
}

// The image follows the pointer, so a drag to the right lowers the pan. The drawn size stays the
// same and serves for the bounds.
Pan drag_pan(const kit::Rect& pane, const kit::Rect& image, float dx, float dy) {
    const float w = std::max(image.width(), 1.0f);
    const float h = std::max(image.height(), 1.0f);
    const Pan pan{(centre_of(pane.min_x, pane.max_x) - image.min_x - dx) / w,
                  (centre_of(pane.min_y, pane.max_y) - image.min_y - dy) / h};
    return bounded_pan(pane, image.width(), image.height(), pan);
}

Pan point_on_image(const kit::Rect& image, float x, float y) {
    return {clamp01((x - image.min_x) / std::max(image.width(), 1.0f)),
            clamp01((y - image.min_y) / std::max(image.height(), 1.0f))};
}

shell::Zoom toggled_zoom(const shell::Zoom& zoom, std::uint32_t click_zoom) {
    if (zoom.mode == shell::Zoom::Mode::fit)
        return shell::Zoom{shell::Zoom::Mode::percent, static_cast<float>(click_zoom)};
    return shell::Zoom{};
}

// The longer side takes the full navigator side, so a 3:2 photo gets 180 by 120, anchored at the
// bottom right of the canvas.
kit::Rect navigator_rect(const kit::Rect& canvas, const kit::Rect& image) {
    const float r = image.width() / std::max(image.height(), 1.0f);
    const Size s =
        r >= 1.0f ? Size{kNavigatorSide, kNavigatorSide / r} : Size{kNavigatorSide * r, kNavigatorSide};
    const float right = canvas.max_x - kNavigatorInset;
    const float bottom = canvas.max_y - kNavigatorInset;
    return {right - s.width, bottom - s.height, right, bottom};
}

// Cuts the image to the canvas and scales what is left into the navigator. An image from 0 to 2000
// seen through a canvas from 500 to 1500 covers 45 to 135 of 180 points. No overlap gives no
// rectangle.
std::optional<kit::Rect> navigator_view(const kit::Rect& navigator, const kit::Rect& canvas,
                                        const kit::Rect& image) {
    const kit::Rect v{std::max(canvas.min_x, image.min_x), std::max(canvas.min_y, image.min_y),
                      std::min(canvas.max_x, image.max_x), std::min(canvas.max_y, image.max_y)};
    if (!(v.width() > 0.0f) || !(v.height() > 0.0f)) return std::nullopt;
    const float sx = navigator.width() / std::max(image.width(), 1.0f);
    const float sy = navigator.height() / std::max(image.height(), 1.0f);
    return kit::Rect{
        navigator.min_x + (v.min_x - image.min_x) * sx, navigator.min_y + (v.min_y - image.min_y) * sy,
        navigator.min_x + (v.max_x - image.min_x) * sx, navigator.min_y + (v.max_y - image.min_y) * sy};
}

// The navigator stands for the whole image, so a position in it is already a pan. It is not yet
// bounded to a pane; place does that.
Pan navigator_pan(const kit::Rect& navigator, float x, float y) {
    return point_on_image(navigator, x, y);
}

geom::Affine inverse(const geom::Affine& a) {
    const auto& m = a.m;  // x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5
    const double det = m[0] * m[3] - m[1] * m[2];
    // The negated test catches a NaN determinant as well as a tiny one; both give a default
    // transform instead of infinite terms.
    if (!(std::abs(det) >= kSingular)) return geom::Affine{};
    geom::Affine inv;
    inv.m[0] = m[3] / det;
    inv.m[1] = -m[1] / det;
    inv.m[2] = -m[2] / det;
    inv.m[3] = m[0] / det;
    // The translation goes back through the inverted linear part, so the first four terms have to
    // be filled in before these two.
    inv.m[4] = -(inv.m[0] * m[4] + inv.m[2] * m[5]);
    inv.m[5] = -(inv.m[1] * m[4] + inv.m[3] * m[5]);
    return inv;
}

// Builds the transform for a raster of the rectangle's size times kPlacementScale, rounded and at
// least one pixel a side. norm_of and screen_of use the member scale, which therefore has to agree
// with that factor. A moved or resized rectangle needs a new placement.
ImagePlacement ImagePlacement::of(const kit::Rect& rect, const pipeline::geometry::Frame& frame) {
    const auto raster = [](float points) {
        return std::max(1.0, std::round(static_cast<double>(points) * kPlacementScale));
    };
    ImagePlacement p;
    p.rect = rect;
    p.to_norm = frame.out_to_norm(raster(rect.width()), raster(rect.height()));
    p.from_norm = inverse(p.to_norm);
    return p;
}

geom::Point ImagePlacement::norm_of(float x, float y) const {
    return to_norm.apply(
        {(x - rect.min_x) * static_cast<double>(scale), (y - rect.min_y) * static_cast<double>(scale)});
}

std::pair<float, float> ImagePlacement::screen_of(geom::Point norm) const {
    const geom::Point r = from_norm.apply(norm);
    return {rect.min_x + static_cast<float>(r.x / scale), rect.min_y + static_cast<float>(r.y / scale)};
}

std::pair<std::uint64_t, std::uint64_t> render_size(std::uint64_t size, double aspect) {
    const double s = static_cast<double>(size);
    const auto at_least = [](double v) {
        return std::isfinite(v) && v > kMinRenderSide ? static_cast<std::uint64_t>(std::round(v))
                                                      : kMinRenderSide;
    };
    // The given size becomes the longer side: 3000 with aspect 1.5 is 3000 by 2000, with aspect
    // 0.5 it is 1500 by 3000. The threshold just under 1 lets a square with rounding error count
    // as a square.
    if (aspect >= kSquareAspect) return {at_least(s), at_least(s / aspect)};
    return {at_least(s * aspect), at_least(s)};
}

}  // namespace vm::ui::views::detail
