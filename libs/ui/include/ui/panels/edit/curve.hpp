#pragma once
// The tone-curve flyout of the Light section: channel chips, the plot with the parametric preview or
// the channel's point curve (points added, dragged and removed with the pointer), its reset menu, the
// point-curve preset footer and the sliders of the chosen layer.

#include <cstddef>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <vector>

namespace vm::develop {
struct DevelopSettings;
struct ToneCurve;
}  // namespace vm::develop

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

// The plot of a flyout W points wide: the side max(W − 48, 80), in an area W × (side + 12).
struct CurvePlot {
    float side = 0.0f;
    float area_height = 0.0f;
    kit::Rect square;  // 24 right of and 6 below the area's top-left corner
};
CurvePlot curve_plot(float left, float top, float width);

// The parametric curve's preview: 65 outputs for the inputs i/64, within 0…1.
std::vector<double> parametric_preview(const develop::ToneCurve& curve);

// A point list with a new point at (x, y) placed before the first point of greater x; the list and
// the new point's index.
std::pair<std::vector<geom::Point>, std::size_t> with_point(std::vector<geom::Point> points, geom::Point p);

// Point `index` moved to (x, y), x kept 0.01 from its neighbours; the list unchanged when `index`
// lies outside it.
std::vector<geom::Point> moved_point(std::vector<geom::Point> points, std::size_t index, double x, double y);

// The point list a channel name edits: red's, green's or blue's for those names, else master's.
const std::vector<geom::Point>& channel_points(const develop::ToneCurve& curve, std::string_view channel);

// The plot menu's first entry: "Reset Parametric Curve", else "Reset {} Channel" / "Réinitialiser le
// canal {}" with "Red", "Green", "Blue" or "RGB".
std::string reset_channel_label(std::string_view channel);

// A chip's tooltip: "{} — double-click to reset it" / "{} — double-cliquez pour réinitialiser".
std::string chip_tooltip(std::string_view label);

// Draws the flyout for the active photo's settings.
void curve_editor(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

// The row under the plot: the point-curve preset the photo's curves match, its menu and Reset.
void curve_footer(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

}  // namespace vm::ui::panels::edit
