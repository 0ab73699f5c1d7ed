// "develop.targeted": the on-image adjustment of the tone curve or the colour bands under a point.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <color/spline.hpp>
#include <develop/controls.hpp>
#include <engine/commands/color/color.hpp>
#include <engine/session/session.hpp>
#include <pipeline/colorops.hpp>

#include "../develop/develop_handlers.hpp"

namespace vm::engine::cmd::color {
namespace {

namespace dev = vm::develop;

// Turns a drag on the image into a change of the tone curve or of the colour bands found under the
// point. `targeted_adjust` checks the parameters, probes the photo through `band_target` or
// `curve`, and lets the `targeted` functions edit a copy of the settings while they collect the
// new control values in `changes`. The copy is committed once at the end under the label the
// chosen branch returned, and `changes` is the reply.
constexpr std::string_view kTargeted = "develop.targeted";
// In the order of the weights from `band_weights`: the index of a weight picks the name that goes
// into the control key.
constexpr std::array<std::string_view, pipeline::kBands> kBandNames = {"red",  "orange", "yellow", "green",
                                                                       "aqua", "blue",   "purple", "magenta"};
constexpr float kMinWeight = 0.000001f;
// Bands with less than a twentieth of the strongest band's weight are left alone.
constexpr float kMinRatio = 0.05f;
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
constexpr float kPercent = 100.0f;
constexpr double kLevels = 255.0;
// Distance along the curve's 0..1 input axis, about 7.6 of 255 levels.
constexpr double kNearPoint = 0.03;

// The mono profile counts as black and white even while the treatment is set to colour.
bool black_and_white(const dev::DevelopSettings& d) {
    return d.treatment == dev::Treatment::Bw || d.profile.id == "vm.mono";
}

// The colour bands under the point, from the probe with the band preparation.
Expected<std::string_view> band_target(Session& s, const catalog::Photo& photo, dev::DevelopSettings& d,
                                       json::Value& changes, std::string_view target, double x, double y,
                                       double delta) {
    auto rgb = probe(s, photo, Preparation::Bands, x, y, kTargeted);
    if (!rgb) return base::unexpected(rgb.error());
    // `d` still holds the photo's own treatment, as the probe prepares a separate copy. The choice
    // between the two mixers in `bands` depends on that.
    return targeted::bands(changes, d, target, encoded_to_oklch(*rgb)[2], delta);
}

std::vector<geom::Point>& channel_points(dev::ToneCurve& c, std::string_view channel) {
    if (channel == "red") return c.red;
    if (channel == "green") return c.green;
    if (channel == "blue") return c.blue;
    return c.master;
}

Expected<std::string_view> curve(Session& s, const catalog::Photo& photo, dev::DevelopSettings& d,
                                 json::Value& changes, const json::Value& params, double x, double y,
                                 double delta) {
    // This preparation takes the tone curve out, so the value read is the curve's input, not its
    // output.
    auto rgb = probe(s, photo, Preparation::Curve, x, y, kTargeted);
    if (!rgb) return base::unexpected(rgb.error());
    const auto [r, g, b] = *rgb;
    const std::string channel = str_param(params, "channel").value_or("parametric");
    if (channel == "parametric") {
        // Luma on a 0..100 scale, to be compared with the region splits. A grey of 0.3 gives about
        // 30, which with splits at 25, 50 and 75 falls in the darks.
        const double Y = static_cast<double>((kLumaR * r + kLumaG * g + kLumaB * b) * kPercent);
        const dev::ToneCurve& c = d.curve;
        const std::string_view key = Y < c.split_shadows      ? "curve.shadows"
                                     : Y < c.split_mid        ? "curve.darks"
                                     : Y < c.split_highlights ? "curve.lights"
                                                              : "curve.highlights";
        targeted::nudge(changes, d, key, delta);
        return std::string_view("Tone Curve");
    }
    // A colour channel's curve is edited at that channel's own value, the master curve at the
    // luma.
    const double v = channel == "red"     ? r
                     : channel == "green" ? g
                     : channel == "blue"  ? b
                                          : static_cast<double>(kLumaR * r + kLumaG * g + kLumaB * b);
    std::vector<geom::Point>& points = channel_points(d.curve, channel);
    targeted::edit_point_curve(points, v, delta);
    // The reply carries the whole point list as [x, y] pairs, since an edit may have added a
    // point.
    json::Array list;
    for (const geom::Point& p : points) {
        json::Value pair = json::Value::array();
        pair.push_back(p.x);
        pair.push_back(p.y);
        list.push_back(std::move(pair));
    }
    changes.set(fmt::format("curve.{}", channel), std::move(list));
    return std::string_view("Tone Curve");
}

}  // namespace

namespace targeted {

// The value is read back after setting it, so the reply shows what the settings hold rather than
// the requested sum. A control that gives no value counts as 0 before the change and as null in
// the reply.
void nudge(json::Value& changes, dev::DevelopSettings& settings, std::string_view key, double delta) {
    const double current = dev::controls::get(settings, key).value_or(0.0);
    dev::controls::set(settings, key, current + delta);
    const auto now = dev::controls::get(settings, key);
    changes.set(std::string(key), now ? json::Value(*now) : json::Value());
}

// Spreads `delta` over the bands around the hue in proportion to their weights, the strongest band
// getting all of it. With weights 0.8, 0.4 and 0.02 a delta of 10 moves the first by 10 and the
// second by 5, and skips the third, whose ratio is 0.025.
std::string_view bands(json::Value& changes, dev::DevelopSettings& d, std::string_view target, float hue,
                       double delta) {
    const auto w = pipeline::colorops::band_weights(hue);
    float m = 0.0f;
    for (float v : w)
        if (!std::isnan(v)) m = std::max(m, v);
    // Keeps the division below from dividing by zero when no band has weight.
    m = std::max(m, kMinWeight);
    const bool bw = black_and_white(d);
    for (std::size_t i = 0; i < pipeline::kBands; ++i) {
        const float ratio = w[i] / m;
        // Written as a negation so that a NaN ratio is skipped too.
        if (!(ratio >= kMinRatio)) continue;
        // The black-and-white mix has one control per band, so there `target` plays no part.
        const std::string key =
            bw ? fmt::format("bw.{}", kBandNames[i]) : fmt::format("mixer.{}.{}", kBandNames[i], target);
        nudge(changes, d, key, static_cast<double>(ratio) * delta);
    }
    return bw ? "B&W Mix" : "Color Mixer";
}

// A value equal to a split belongs to the region above it. The tests run upwards and rely on the
// splits being in ascending order.
std::string_view region_key(const dev::ToneCurve& c, double Y) {
    if (Y < c.split_shadows) return "curve.shadows";
    if (Y < c.split_mid) return "curve.darks";
    if (Y < c.split_highlights) return "curve.lights";
    return "curve.highlights";
}

// Moves an existing point close to `v`, or adds one there, keeping the points sorted by x. On an
// empty curve, v = 0.5 with delta 51 starts from the straight line and inserts (0.5, 0.7).
void edit_point_curve(std::vector<geom::Point>& points, double v, double delta) {
    if (points.empty()) points = {{0.0, 0.0}, {1.0, 1.0}};
    // Built before any point changes, so a new point starts on the curve as it was and only `d`
    // shifts it.
    const vm::color::MonotoneCurve spline(points);
    const double d = delta / kLevels;
    // Takes the first point within reach, not the nearest: with points at 0.50 and 0.52, a value
    // of 0.515 moves the one at 0.50.
    const auto near = std::find_if(points.begin(), points.end(),
                                   [&](const geom::Point& p) { return std::abs(p.x - v) < kNearPoint; });
    if (near != points.end()) {
        near->y = std::clamp(near->y + d, 0.0, 1.0);
        return;
    }
    // Without a point to the right this is the end, and the new point is appended.
    const auto after =
        std::find_if(points.begin(), points.end(), [&](const geom::Point& p) { return p.x > v; });
    points.insert(after, {v, std::clamp(spline.eval(v) + d, 0.0, 1.0)});
}

}  // namespace targeted

CommandResult targeted_adjust(Session& s, const json::Value& params) {
    auto x = f64_req(params, "x", kTargeted);
    if (!x) return base::unexpected(x.error());
    auto y = f64_req(params, "y", kTargeted);
    if (!y) return base::unexpected(y.error());
    auto delta = f64_req(params, "delta", kTargeted);
    if (!delta) return base::unexpected(delta.error());
    const std::string target = str_param(params, "target").value_or("curve");
    auto photo = develop::active_photo(s, kTargeted);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = develop::settings_of(**photo);
    json::Value changes = json::Value::object();
    // Starts as the error, so a target that neither branch below accepts is refused before
    // anything is committed.
    Expected<std::string_view> label =
        base::unexpected(bad(kTargeted, "target must be curve, hue, sat or lum"));
    if (target == "hue" || target == "sat" || target == "lum")
        label = band_target(s, **photo, next, changes, target, *x, *y, *delta);
    else if (target == "curve")
        label = curve(s, **photo, next, changes, params, *x, *y, *delta);
    if (!label) return base::unexpected(label.error());
    if (auto r = s.set_develop((*photo)->id, std::move(next), *label); !r) return base::unexpected(r.error());
    return changes;
}

}  // namespace vm::engine::cmd::color
