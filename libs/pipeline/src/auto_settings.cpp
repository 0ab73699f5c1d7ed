/*
 * Derives slider values from the statistics of an image: tone from percentiles of log luminance,
 * white balance from a weighted mean colour, and a black-and-white mix from the lightness of hue
 * bands. The three public functions share the same start, a box-filtered reduction that bounds the
 * pixels they have to visit. Tone and mix then apply the photo's white balance to that copy before
 * measuring, while the white balance estimate reads the pixels as given. Nothing is kept between
 * calls.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <color/cct.hpp>
#include <color/space.hpp>
#include <cstdint>
#include <json/schema.hpp>
#include <json/writer.hpp>
#include <pipeline/auto_settings.hpp>
#include <pipeline/camera_color.hpp>
#include <pipeline/colorops.hpp>
#include <pipeline/local.hpp>
#include <raster/resample.hpp>
#include <raw/color.hpp>
#include <vector>

namespace vm::pipeline {
namespace {

constexpr double kToneSide = 512.0;
constexpr double kWbSide = 256.0;
constexpr double kD65x = 0.3127, kD65y = 0.3290;

// The weights sum to 1, so a grey of 0.18 in all three channels has luminance 0.18.
float luminance(const raster::RgbF& p) {
    return 0.2627f * p.r + 0.678f * p.g + 0.0593f * p.b;
}

float round_half_away(float v) {
    // The constant is the largest float below one half. Adding 0.5 itself would carry 0.49999997
    // up to 1, while with this value it still truncates to 0 and 0.5 still reaches 1.
    return std::trunc(v + std::copysign(0.49999997f, v));
}
double round_half_away(double v) {
    return std::trunc(v + std::copysign(0.49999999999999994, v));
}

// The temperature and tint of a white point, clamped to the sliders' ranges and rounded.
std::pair<double, double> temp_tint_of(double x, double y) {
    const auto tt = color::cct::xy_to_temp_tint(x, y);
    // Both limits are whole numbers, so rounding after the clamp cannot leave the range.
    return {round_half_away(std::clamp(tt.temp, 2000.0, 50000.0)),
            round_half_away(std::clamp(tt.tint, -150.0, 150.0))};
}

// A copy reduced so that its long side is at most `side`, box filtered.
raster::Image<raster::RgbF> reduced(const raster::Image<raster::RgbF>& image, double side) {
    if (image.width == 0 || image.height == 0) return {};
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    // The cap of 1 means an image is never enlarged. With side 512, 6000 × 4000 gives a scale of
    // 0.0853 and a 512 × 341 result.
    const double s = std::min({side / w, side / h, 1.0});
    // A very thin image could round to zero pixels across, so each side keeps at least one.
    const auto nw = static_cast<std::uint64_t>(std::max(round_half_away(w * s), 1.0));
    const auto nh = static_cast<std::uint64_t>(std::max(round_half_away(h * s), 1.0));
    if (nw == image.width && nh == image.height) return image;
    return raster::resample::resize(image, nw, nh, raster::resample::ResampleFilter::Box);
}

// The settings whose white balance the automatic functions apply: defaults plus the photo's section.
develop::DevelopSettings wb_only(const develop::DevelopSettings& s) {
    develop::DevelopSettings d;
    d.wb = s.wb;
    return d;
}

// Total order of floats: negative NaN < −inf < … < −0 < +0 < … < inf < NaN.
std::int32_t total_key(float f) {
    // Negative floats grow in magnitude as their bits grow, so flipping all but the sign bit
    // reverses them; −0 becomes −1, just under the 0 of +0. Sorting with a plain < would break on
    // NaN, which has no place in that order.
    const auto b = std::bit_cast<std::int32_t>(f);
    return b < 0 ? static_cast<std::int32_t>(b ^ 0x7FFFFFFF) : b;
}

}  // namespace

// Found by argument-dependent lookup from json::to_compact.
constexpr auto json_schema(std::type_identity<AutoTone>) {
    using namespace json;
    return record<AutoTone>(
        "AutoTone", field<&AutoTone::exposure>("exposure"), field<&AutoTone::contrast>("contrast"),
        field<&AutoTone::highlights>("highlights"), field<&AutoTone::shadows>("shadows"),
        field<&AutoTone::whites>("whites"), field<&AutoTone::blacks>("blacks"),
        field<&AutoTone::vibrance>("vibrance"), field<&AutoTone::saturation>("saturation"));
}

std::string auto_tone_to_json(const AutoTone& tone) {
    return json::to_compact(tone);
}

AutoTone auto_tone(const raster::Image<raster::RgbF>& image, const SourceInfo& info,
                   const develop::DevelopSettings& settings) {
    auto small = reduced(image, kToneSide);
    AutoTone out;
    if (small.empty()) return out;
    // Only the white balance section is taken from the settings and the gain is 1, so the sliders
    // already set for light do not sway the result.
    local::wb_gain(small, local::wb_matrix_for(info, wb_only(settings)), 1.0f);
    std::vector<float> v;
    v.reserve(small.pixels.size());
    // Stops relative to mid grey 0.18. The floor of 1e-6 puts black and negative luminance at
    // about −17.5 instead of minus infinity or NaN.
    for (const auto& p : small.pixels) v.push_back(std::log2(std::max(luminance(p), 1e-6f) / 0.18f));
    std::sort(v.begin(), v.end(), [](float a, float b) { return total_key(a) < total_key(b); });
    const auto pct = [&](float q) {
        // The index is truncated, without interpolation; the list is not empty here and q stays
        // below 1, so it is in range.
        return v[static_cast<std::size_t>(q * static_cast<float>(v.size() - 1))];
    };
    const float p50 = pct(0.5f), p1 = pct(0.01f), p5 = pct(0.05f), p95 = pct(0.95f), p995 = pct(0.995f);
    // Brings the median most of the way to mid grey: a median of −2 stops gives 1.7 − 0.1 = 1.6.
    const double e = std::clamp(-0.85 * static_cast<double>(p50) - 0.1, -4.0, 4.0);
    out.exposure = round_half_away(e * 100.0) / 100.0;
    const float ef = static_cast<float>(e);
    // Exposure in stops is an addition in log space, so the remaining sliders are judged as if it
    // were already applied, without a second pass over the pixels.
    const float hi = p995 + ef, s5 = p5 + ef, s1 = p1 + ef, h95 = p95 + ef;
    // A 99.5th percentile of 3.2 stops gives (3.2 − 2.2) × 38, so highlights −38.
    out.highlights = hi > 2.2f ? -round_half_away(std::min((hi - 2.2f) * 38.0f, 90.0f)) : 0.0;
    out.shadows = s5 < -4.0f ? round_half_away(std::min((-4.0f - s5) * 22.0f, 70.0f)) : 0.0;
    // Whites stay at zero from 1.8 to 3.5 stops; 1.0 lifts them by 20 and 4.5 lowers them by 10.
    out.whites = hi < 1.8f ? round_half_away(std::min((1.8f - hi) * 25.0f, 40.0f))
                           : -round_half_away(std::min(std::max(hi - 3.5f, 0.0f) * 10.0f, 30.0f));
    // A spread of 6.5 stops between the 5th and 95th percentiles is neutral. A flat 4.5 gives +12,
    // a wider one lowers contrast to no less than −20.
    out.contrast = round_half_away(std::clamp((s5 - h95 + 6.5f) * 6.0f, -20.0f, 30.0f));
    out.blacks = s1 > -5.0f ? -round_half_away(std::min((s1 + 5.0f) * 10.0f, 35.0f))
                            : round_half_away(std::min(std::max(-7.0f - s1, 0.0f) * 8.0f, 20.0f));
    return out;
}

std::pair<double, double> auto_wb(const raster::Image<raster::RgbF>& image, const SourceInfo& info) {
    const auto small = reduced(image, kWbSide);
    double sw = 0.0, sr = 0.0, sg = 0.0, sb = 0.0;
    for (const auto& p : small.pixels) {
        const float y = luminance(p);
        // Written as a negated range so that a NaN luminance is skipped too.
        if (!(y >= 0.01f && y <= 2.0f)) continue;
        const float mx = std::max({p.r, p.g, p.b}), mn = std::min({p.r, p.g, p.b});
        const float q = 1.0f - (mx - mn) / (mx + 1e-6f);
        // A tent over brightness: full weight at −2.5 stops (luminance about 0.18), none four
        // stops away. Together with q squared, which falls as channels differ, it favours greyish
        // midtones.
        const float x = 1.0f - std::min(std::fabs((std::log2(y) + 2.5f) * 0.25f), 1.0f);
        const double w = static_cast<double>(x * q * q);
        sw += w;
        sr += w * p.r;
        sg += w * p.g;
        sb += w * p.b;
    }
    // Reached for an empty image as well as for one without a usable pixel.
    if (!(sw > 0.0)) return {info.as_shot_temp, info.as_shot_tint};
    const std::array<double, 3> m = {sr / sw, sg / sw, sb / sw};
    // A raw source with camera matrices: the white whose camera neutral renders as the mean colour.
    if (info.raw && !info.fixed_wb && info.camera_color) {
        const CameraColor& cc = *info.camera_color;
        if (const auto xy =
                raw::color::neutral_white(cc.color, cc.as_shot_white_xy[0], cc.as_shot_white_xy[1], m))
            return temp_tint_of((*xy)[0], (*xy)[1]);
    }
    // Otherwise the mean is adapted from D65 to the as-shot white before its chromaticity is taken.
    const color::Xy shot = color::cct::temp_tint_to_xy(info.as_shot_temp, info.as_shot_tint);
    const color::Mat3 T = color::RgbSpace::to_xyz(color::spaces::rec2020);
    const color::Mat3 B = color::bradford(kD65x, kD65y, shot.x, shot.y);
    // A neutral mean lands exactly on the as-shot white, so a scene that already averages to grey
    // keeps its as-shot setting apart from rounding and clamping.
    const auto xyz = color::Mat3::mul(B, T).apply(m);
    const double sum = xyz[0] + xyz[1] + xyz[2];
    double x = kD65x, y = kD65y;
    if (sum > 0.0) {
        x = xyz[0] / sum;
        y = xyz[1] / sum;
    }
    return temp_tint_of(x, y);
}

std::array<double, 8> auto_bw_mix(const raster::Image<raster::RgbF>& image, const SourceInfo& info,
                                  const develop::DevelopSettings& settings) {
    auto small = reduced(image, kToneSide);
    std::array<double, 8> out{};
    if (small.empty()) return out;
    develop::DevelopSettings d = wb_only(settings);
    d.light = settings.light;
    const float g = std::exp2(static_cast<float>(d.light.exposure));
    local::wb_gain(small, local::wb_matrix_for(info, d), g);
    double total_l = 0.0;
    std::array<double, kBands> W{}, S{};
    for (const auto& p : small.pixels) {
        const std::array<float, 3> c = {std::max(p.r * g, 0.0f), std::max(p.g * g, 0.0f),
                                        std::max(p.b * g, 0.0f)};
        const auto lab = colorops::oklab(c);
        const float C = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
        total_l += lab[0];
        const float k = std::min(C / 0.2f, 1.0f);
        // Chroma below 0.01 has no dependable hue. Such pixels join no band but have already
        // counted towards the overall mean lightness.
        if (!(k >= 0.05f)) continue;
        const auto w = colorops::band_weights(std::atan2(lab[2], lab[1]));
        for (std::size_t i = 0; i < kBands; ++i) {
            W[i] += static_cast<double>(w[i] * k);
            S[i] += static_cast<double>(w[i] * k) * lab[0];
        }
    }
    const double mean = total_l / static_cast<double>(small.pixels.size());
    double U = 0.0;
    for (double w : W) U += w;
    if (!(U > 0.0)) return out;
    for (std::size_t i = 0; i < kBands; ++i) {
        // A band holding under 1 % of the weight stays at 0, which also keeps an empty band out of
        // the division below.
        if (W[i] / U < 0.01) continue;
        // Bands lighter than the image are raised and darker ones lowered: 0.62 against a mean of
        // 0.50 gives +48, and a difference of 0.15 reaches the limit of 60.
        out[i] = round_half_away(std::clamp((S[i] / W[i] - mean) * 400.0, -60.0, 60.0));
    }
    return out;
}

}  // namespace vm::pipeline
