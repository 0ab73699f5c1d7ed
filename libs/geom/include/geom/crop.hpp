// Rotated crops on the straightened picture and the dragging of their handles.
//
// A crop is a normalised rectangle in the straightened frame: a W x H frame with the image's
// centre, turned with the picture by `angle` degrees (positive turns the picture clockwise as
// displayed). Turning a crop corner, in pixels, by -angle about (W/2, H/2) gives its position in
// the source image. All functions are pure; W and H are the image size in pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <geom/types.hpp>
#include <optional>
#include <string_view>

namespace vm::geom {

struct CropGeometry {
    Rect rect{0.0, 0.0, 1.0, 1.0};
    double angle = 0.0;  // degrees

    // All four corners, mapped into the source image, lie inside it (with a 1e-6 relative margin).
    static bool is_within_image(const CropGeometry& crop, double W, double H);

    // The crop itself when it fits; else the first of 32 positions sliding toward the image centre
    // that fits; else the crop centred and scaled to fit. The angle is always kept. Degenerate input
    // may give non-finite numbers.
    static CropGeometry constrained(const CropGeometry& crop, double W, double H);

    // Maps a pixel position of the cropped output image (out_w x out_h) to the source image.
    static Affine output_to_source(const CropGeometry& crop, double W, double H, double out_w, double out_h);

    friend bool operator==(const CropGeometry&, const CropGeometry&) = default;
};

// The nine handles of the crop box, in this order.
enum class CropHandle : std::uint8_t {
    TopLeft,
    TopRight,
    BottomRight,
    BottomLeft,
    Top,
    Right,
    Bottom,
    Left,
    Move,
};

// "topLeft", "topRight", "bottomRight", "bottomLeft", "top", "right", "bottom", "left", "move".
std::string_view crop_handle_name(CropHandle h);
// Exact, case-sensitive match of the nine names.
std::optional<CropHandle> crop_handle_from_name(std::string_view name);

namespace crop {

// The largest crop of width-to-height ratio `aspect` (the image's own when absent), centred,
// shrunk (never enlarged) so that it fits inside the image turned by `angle` degrees.
CropGeometry crop_fit_angle(std::optional<double> aspect, double W, double H, double angle);

}  // namespace crop

namespace crop_drag {

// The largest t in [0, 1] for which `fits(t)` holds: 1 when it holds at 1, else 48 halvings
// between 0 (assumed to fit, never tested) and 1.
double bisect_range(const std::function<bool(double)>& fits);

// The crop after dragging `handle` from pointer position `from` to `to` (normalised, in the
// straightened frame), starting from `start`. `aspect` is an optional locked width-to-height
// ratio. Never fails: invalid input returns `start`, an impossible drag the fitted start crop.
CropGeometry drag_crop(const CropGeometry& start, CropHandle handle, std::optional<double> aspect, Point from,
                       Point to, double W, double H);

}  // namespace crop_drag

}  // namespace vm::geom
