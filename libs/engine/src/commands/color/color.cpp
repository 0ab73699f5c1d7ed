// The colour probe and the point-colour sample commands; the area's records.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <color/mat3.hpp>
#include <color/space.hpp>
#include <engine/commands/color/color.hpp>
#include <engine/session/session.hpp>
#include <limits>
#include <pipeline/colorops.hpp>
#include <pipeline/plan.hpp>
#include <pipeline/render.hpp>

#include "../develop/develop_handlers.hpp"

namespace vm::engine::cmd::color {
namespace {

namespace dev = vm::develop;

// Adds and deletes a photo's point-colour samples, and measures the colour under a normalized
// image point for these commands and for the targeted adjustment. A measurement renders the photo
// small with settings reduced by `prepared`, averages a 3 by 3 pixel window and gives encoded RGB
// from 0 to 1, which `encoded_to_oklch` turns into lightness, chroma and hue. The handlers keep no
// state of their own: they change a copy of the photo's develop settings and hand it to the
// session in one `set_develop` call, so an error before that call leaves the photo as it was.
constexpr std::string_view kPick = "pointColor.pick";
constexpr std::string_view kDelete = "pointColor.delete";
constexpr std::size_t kMaxPointColors = 8;
constexpr double kSampleRange = 50.0;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kFullTurn = 360.0;
constexpr float kByteMax = 255.0f;
constexpr float kWindowCount = 9.0f;
constexpr float kSrgbLinearEdge = 0.04045f;
constexpr float kSrgbSlope = 12.92f;
constexpr float kSrgbOffset = 0.055f;
constexpr float kSrgbGamma = 2.4f;

// A position from a (possibly non-finite) pixel coordinate: NaN gives 0, beyond the range saturates.
std::int64_t cell(double v) {
    // NaN has to go first, because it fails both range comparisons below and converting it to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    const double f = std::floor(v);
    if (f <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    // As a double the largest int64 rounds up to 2^63, which no longer fits. The test therefore
    // includes equality, so that the cast below only sees values in range.
    if (f >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(f);
}

// Undoes the sRGB transfer curve for one channel: linear near black, a power above the edge. An
// encoded 0.5 gives about 0.214.
float srgb_decode(float v) {
    return v <= kSrgbLinearEdge ? v / kSrgbSlope
                                : std::pow((v + kSrgbOffset) / (1.0f + kSrgbOffset), kSrgbGamma);
}

// Blending goes back to its default rather than to zero, the value a fresh ColorGrading has.
void neutral_grading(dev::ColorGrading& g) {
    g.shadows = g.midtones = g.highlights = g.global = dev::Wheel{};
    g.blending = dev::ColorGrading{}.blending;
    g.balance = 0.0;
}

CommandResult pick(Session& s, const json::Value& params) {
    auto x = f64_req(params, "x", kPick);
    if (!x) return base::unexpected(x.error());
    auto y = f64_req(params, "y", kPick);
    if (!y) return base::unexpected(y.error());
    auto photo = develop::active_photo(s, kPick);
    if (!photo) return base::unexpected(photo.error());
    // The limit is checked before the probe, so a full list is refused without rendering the
    // photo.
    if (develop::settings_of(**photo).point_colors.size() >= kMaxPointColors)
        return base::unexpected(bad(kPick, fmt::format("at most {} point colours", kMaxPointColors)));
    auto rgb = probe(s, **photo, Preparation::Pick, *x, *y, kPick);
    if (!rgb) return base::unexpected(rgb.error());
    const auto [L, C, h] = encoded_to_oklch(*rgb);
    // The hue arrives in radians from -pi to pi, and `fmod` keeps the sign, so negative angles are
    // moved up by a full turn. For example, -pi/2 becomes -90 and is stored as 270 degrees.
    double hue = std::fmod(static_cast<double>(h) * kDegreesPerRadian, kFullTurn);
    if (hue < 0.0) hue += kFullTurn;
    dev::DevelopSettings next = develop::settings_of(**photo);
    next.point_colors.push_back(dev::PointColor{.lum = L,
                                                .chroma = C,
                                                .hue = hue,
                                                .hue_shift = 0.0,
                                                .sat_shift = 0.0,
                                                .lum_shift = 0.0,
                                                .variance = 0.0,
                                                .range = kSampleRange,
                                                .hue_range = kSampleRange,
                                                .sat_range = kSampleRange,
                                                .lum_range = kSampleRange});
    // Taken before `next` is moved into the session; the new sample is the last one in the list.
    const std::size_t index = next.point_colors.size() - 1;
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Point Color"); !r)
        return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("chroma", static_cast<double>(C));
    out.set("hue", hue);
    out.set("index", index);
    out.set("lum", static_cast<double>(L));
    return out;
}

CommandResult remove(Session& s, const json::Value& params) {
    auto index = f64_req(params, "index", kDelete);
    if (!index) return base::unexpected(index.error());
    // The fraction is cut off and negative results are raised to 0, so 2.9 addresses sample 2.
    // This also makes the unsigned comparison below valid.
    const std::int64_t at = std::max<std::int64_t>(cell(std::trunc(*index)), 0);
    auto photo = develop::active_photo(s, kDelete);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = develop::settings_of(**photo);
    if (static_cast<std::uint64_t>(at) >= next.point_colors.size())
        return base::unexpected(bad(kDelete, "no such sample"));
    // Later samples move down by one, so indexes a caller got earlier for them no longer match.
    next.point_colors.erase(next.point_colors.begin() + static_cast<std::ptrdiff_t>(at));
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Delete Point Color"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace

// Works on its own copy and removes the adjustments that would distort the measurement. Each
// preparation loses the curve and the grain; Curve stops there, Pick also drops point colours,
// grading, vignette and the global colour changes, and Bands additionally resets the mixers.
dev::DevelopSettings prepared(dev::DevelopSettings d, Preparation preparation) {
    const dev::ToneCurve fresh{};
    const double refine = d.curve.refine_saturation;
    d.curve = fresh;
    d.grain.amount = 0.0;
    // The rest of the look stays, so the probe reads the tones with the user's curve taken out.
    // Only the curve's saturation refinement is put back.
    if (preparation == Preparation::Curve) {
        d.curve.refine_saturation = refine;
        return d;
    }
    d.point_colors.clear();
    // A black-and-white treatment would leave no hue to measure, so the probe renders in colour.
    d.treatment = dev::Treatment::Color;
    d.color.vibrance = 0.0;
    d.color.saturation = 0.0;
    neutral_grading(d.grading);
    d.vignette.amount = 0.0;
    if (preparation == Preparation::Bands) {
        d.mixer = dev::Mixer{};
        d.bw_mix = dev::BwMix{};
    }
    return d;
}

// Plan and render get the same source, info, settings and options, so that the position worked out
// from the plan's frame fits the rendered pixels. Points outside the photo are clamped to its
// edge.
Expected<std::array<float, 3>> probe(Session& s, const catalog::Photo& photo, Preparation preparation,
                                     double x, double y, std::string_view command) {
    auto source = s.source_now(photo.id, 0);
    if (!source) return base::unexpected(bad(command, source.error()));
    const pipeline::SourceInfo info = s.source_info(photo.id);
    const dev::DevelopSettings settings = prepared(develop::settings_of(photo), preparation);
    pipeline::RenderOptions options;
    options.max_width = kProbeSide;
    options.max_height = kProbeSide;
    const pipeline::Plan plan = pipeline::plan(**source, info, settings, options);
    const geom::Point at =
        plan.frame.norm_to_out(static_cast<double>(plan.width), static_cast<double>(plan.height))
            .apply({std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)});
    const pipeline::Rendered rendered = pipeline::render(**source, info, settings, options);
    // `window_mean` needs at least one pixel each way: with a zero side its clamp would have an
    // upper bound below the lower one.
    if (rendered.image.width == 0 || rendered.image.height == 0)
        return base::unexpected(bad(command, "the photo has no pixels"));
    return window_mean(rendered.image, cell(at.x), cell(at.y));
}

// The mean of the 3 by 3 window around column `c` and row `r`, scaled to 0..1. At the border the
// edge pixels count more than once: around column 0 the columns read are 0, 0 and 1.
std::array<float, 3> window_mean(const raster::Image<raster::Rgba8>& image, std::int64_t c, std::int64_t r) {
    // Positions beyond the image are first brought to just outside it, so that stepping by one cannot
    // overflow; the window's pixels are then clamped into the image.
    const auto near = [](std::int64_t v, std::uint64_t n) {
        return std::clamp<std::int64_t>(v, -1, static_cast<std::int64_t>(n));
    };
    const auto inside = [](std::int64_t v, std::uint64_t n) {
        return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
    };
    // In an image 256 wide, column 5000 becomes 256; its neighbours 255, 256 and 257 then all read
    // column 255.
    c = near(c, image.width);
    r = near(r, image.height);
    // Nine bytes add up to at most 2295, so the sums cannot overflow.
    std::array<std::uint32_t, 3> sum{};
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            const raster::Rgba8 p = image.get(inside(c + dx, image.width), inside(r + dy, image.height));
            sum[0] += p.r;
            sum[1] += p.g;
            sum[2] += p.b;
        }
    }
    return {static_cast<float>(sum[0]) / kByteMax / kWindowCount,
            static_cast<float>(sum[1]) / kByteMax / kWindowCount,
            static_cast<float>(sum[2]) / kByteMax / kWindowCount};
}

// Decodes to linear light first, since the matrix to Rec. 2020 holds only for linear values. The
// result is lightness, chroma and the hue in radians; a hue near neutral grey means little, as
// both a and b are close to zero there.
std::array<float, 3> encoded_to_oklch(const std::array<float, 3>& encoded) {
    // Computed on the first call and shared afterwards; C++ makes this initialization thread-safe.
    static const vm::color::Mat3 to_rec2020 =
        vm::color::RgbSpace::to_space(vm::color::spaces::srgb, vm::color::spaces::rec2020);
    const std::array<float, 3> linear{srgb_decode(encoded[0]), srgb_decode(encoded[1]),
                                      srgb_decode(encoded[2])};
    const auto [L, a, b] = pipeline::colorops::oklab(vm::color::Mat3::apply_f32(to_rec2020, linear));
    return {L, std::hypot(a, b), std::atan2(b, a)};
}

std::vector<CommandSpec> specs() {
    // The three commands act on the active photo. The handler of "develop.targeted" is defined
    // apart from the other two but uses the same probe.
    return {
        unlisted_spec(
            kPick, "Add Point Color Sample",
            "{x, y} normalized image coords \u2014 samples the colour there (max 8); returns {index, lum, "
            "chroma, hue}",
            &has_active, &pick),
        unlisted_spec(
            "develop.targeted", "Targeted Adjustment",
            "{target: curve|hue|sat|lum, x, y (normalized image coords), delta (slider units; point curves: "
            "output "
            "levels 0..255), channel?: parametric|master|red|green|blue (curve)} \u2014 adjusts the curve "
            "region / "
            "colour-mixer bands under the point; returns the changed controls",
            &has_active, &targeted_adjust),
        unlisted_spec(kDelete, "Delete Point Color Sample", "{index}", &has_active, &remove),
    };
}

}  // namespace vm::engine::cmd::color
