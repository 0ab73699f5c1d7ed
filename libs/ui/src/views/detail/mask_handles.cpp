/*
 * Works out mask handles in numbers alone: which one lies under the pointer, where a shape's
 * handles and pin belong, and what shape a drag leads to. Points are fractions of the photo's
 * width and height while radii are fractions of its longer side, so the radial code multiplies by
 * the proportions on the way out and divides by them on the way back. A drag is worked out from
 * the shape at its start plus the whole movement since, so repeated calls do not add up.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <ui/views/detail/mask_handles.hpp>

namespace vm::ui::views::detail {
namespace {

constexpr double kTiny = 1e-9;
constexpr double kDegrees = 180.0 / std::numbers::pi;
constexpr double kHandlePercent = 100.0;

double radians(double degrees) {
    return degrees / kDegrees;
}

geom::Point moved(geom::Point p, geom::Point d) {
    return geom::Point{p.x + d.x, p.y + d.y};
}

// The new (changed, other) radii of an axis drag: the changed one at least 0.01, the other kept or
// scaled with it, and both equal when within 5 % of each other.
std::pair<double, double> axis_radii(double changed, double old_changed, double other,
                                     bool keep_proportions) {
    const double next = std::max(changed, kMinRadius);
    // With keep off, 0.30 against 0.29 differs by 3.3 % and both become 0.30; with keep on, 0.20
    // dragged to 0.30 takes an other radius of 0.10 to 0.15.
    double other_next = keep_proportions ? other * next / std::max(old_changed, kMinRadius) : other;
    if (std::abs(next - other_next) / std::max(next, other_next) < kCircleSnap) other_next = next;
    return {next, other_next};
}

develop::shape::Radial dragged_radial(develop::shape::Radial r, std::uint8_t code, geom::Point cur,
                                      geom::Point d, Proportions g, bool keep) {
    // Dividing by the proportions gives the offset in units of the longer side, where the
    // ellipse's angle is a true angle; the axis cases below project it on the ellipse's own axes.
    const double vx = (cur.x - r.center.x) / g.gx;
    const double vy = (cur.y - r.center.y) / g.gy;
    const double a = radians(r.angle);
    switch (code) {
        case 1:
        case 3: {
            const auto [rx, ry] = axis_radii(std::abs(vx * std::cos(a) + vy * std::sin(a)), r.rx, r.ry, keep);
            r.rx = rx;
            r.ry = ry;
            break;
        }
        case 2:
        case 4: {
            const auto [ry, rx] = axis_radii(std::abs(vy * std::cos(a) - vx * std::sin(a)), r.ry, r.rx, keep);
            r.rx = rx;
            r.ry = ry;
            break;
        }
        case kKnob:
            r.angle = std::atan2(vy, vx) * kDegrees;
            break;
        default:
            r.center = moved(r.center, d);
            break;
    }
    return r;
}

}  // namespace

std::optional<Handle> hit_test(const std::vector<Handle>& handles, float x, float y,
                               std::optional<std::uint32_t> selected) {
    std::optional<Handle> best;
    double best_d = 0.0;
    for (const Handle& h : handles) {
        const double d = std::hypot(static_cast<double>(h.x - x), static_cast<double>(h.y - y));
        if (d >= kHitReach) continue;
        if (!best) {
            best = h;
            best_d = d;
            continue;
        }
        // A handle of the selected mask beats a nearer one of another mask; otherwise the nearer
        // wins, and on equal distance the earlier in the list stays.
        const bool mine = selected && h.mask == *selected;
        const bool theirs = selected && best->mask == *selected;
        if ((mine && !theirs) || (mine == theirs && d < best_d)) {
            best = h;
            best_d = d;
        }
    }
    return best;
}

Proportions proportions(double width, double height) {
    // A 6000 by 4000 photo gives 1 and 1.5: a radius of 0.2 is 0.2 of the width and 0.3 of the
    // height, 1200 pixels both ways.
    const double l = std::max(width, height);
    return Proportions{l / std::max(width, kTiny), l / std::max(height, kTiny)};
}

// `degrees` runs along the ellipse before it is turned: 0 and 180 are the ends of rx, 90 and 270
// those of ry.
geom::Point radial_point(const develop::shape::Radial& r, double degrees, Proportions g) {
    const double a = radians(r.angle);
    const double t = radians(degrees);
    return geom::Point{
        r.center.x + g.gx * (std::cos(a) * r.rx * std::cos(t) - std::sin(a) * r.ry * std::sin(t)),
        r.center.y + g.gy * (std::sin(a) * r.rx * std::cos(t) + std::cos(a) * r.ry * std::sin(t))};
}

geom::Point knob_point(const develop::shape::Radial& r, Proportions g) {
    const double a = radians(r.angle);
    return geom::Point{r.center.x + (r.rx + kKnobReach) * std::cos(a) * g.gx,
                       r.center.y + (r.rx + kKnobReach) * std::sin(a) * g.gy};
}

// The first stroke that paints decides: when it has no points there is no pin, even if later
// strokes have some.
std::optional<geom::Point> brush_pin(const develop::shape::Brush& b) {
    for (const auto& stroke : b.strokes) {
        if (stroke.erase) continue;
        if (stroke.points.empty()) return std::nullopt;
        return stroke.points.front();
    }
    return std::nullopt;
}

develop::MaskShape dragged_shape(const develop::MaskShape& start, std::uint8_t code, geom::Point cur,
                                 geom::Point origin, Proportions g, bool keep_proportions) {
    const geom::Point d{cur.x - origin.x, cur.y - origin.y};
    if (const auto* brush = std::get_if<develop::shape::Brush>(&start)) {
        develop::shape::Brush b = *brush;
        for (std::size_t i = 0; i < b.strokes.size(); ++i)
            for (auto& p : b.strokes.edit(i).points) p = moved(p, d);
        return b;
    }
    if (const auto* linear = std::get_if<develop::shape::Linear>(&start)) {
        develop::shape::Linear l = *linear;
        // A dragged end goes to the pointer itself; other codes, the pin's among them, shift both
        // ends by the movement.
        if (code == kLinearStart) {
            l.start = cur;
        } else if (code == kLinearEnd) {
            l.end = cur;
        } else {
            l.start = moved(l.start, d);
            l.end = moved(l.end, d);
        }
        return l;
    }
    if (const auto* radial = std::get_if<develop::shape::Radial>(&start))
        return dragged_radial(*radial, code, cur, d, g, keep_proportions);
    return start;
}

double brush_radius(double size, double width, double height) {
    return size * std::max(width, height);
}

double feather_radius(double outer, double feather) {
    return std::max(1.0 - feather / kHandlePercent, kMinFeatherRing) * outer;
}

}  // namespace vm::ui::views::detail
