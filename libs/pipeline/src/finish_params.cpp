#include <algorithm>
#include <cmath>
#include <color/mat3.hpp>
#include <color/perceptual.hpp>
#include <numbers>
#include <pipeline/finish_params.hpp>

namespace vm::pipeline {
namespace {

float f32(double v) {
    return static_cast<float>(v);
}

color::Lut1 point_lut(const std::vector<geom::Point>& pts) {
    const color::MonotoneCurve c{std::span<const geom::Point>(pts)};
    return color::Lut1{c.to_lut(kCurveEntries)};
}

}  // namespace

namespace finish {

float oklch_hue_of_srgb_hue(double degrees) {
    float h = std::fmod(static_cast<float>(degrees), 360.0f);
    if (h < 0.0f) h += 360.0f;
    const float hs = h / 60.0f;
    const int sector = static_cast<int>(std::floor(hs));
    const float x = 1.0f - std::fabs(std::fmod(hs, 2.0f) - 1.0f);
    std::array<float, 3> c;
    switch (sector) {
        case 0:
            c = {1, x, 0};
            break;
        case 1:
            c = {x, 1, 0};
            break;
        case 2:
            c = {0, 1, x};
            break;
        case 3:
            c = {0, x, 1};
            break;
        case 4:
            c = {x, 0, 1};
            break;
        default:
            c = {1, 0, x};
            break;
    }
    for (float& v : c) v = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    static const color::Mat3 to2020 = color::RgbSpace::to_space(color::spaces::srgb, color::spaces::rec2020);
    const auto rgb = color::Mat3::apply_f32(to2020, c);
    const auto& m = color::perceptual::mats();
    float lms[3], lab[3];
    for (int i = 0; i < 3; ++i)
        lms[i] = std::cbrt(m.rgb_to_lms[i * 3] * rgb[0] + m.rgb_to_lms[i * 3 + 1] * rgb[1] +
                           m.rgb_to_lms[i * 3 + 2] * rgb[2]);
    for (int i = 0; i < 3; ++i)
        lab[i] = m.lms_to_lab[i * 3] * lms[0] + m.lms_to_lab[i * 3 + 1] * lms[1] +
                 m.lms_to_lab[i * 3 + 2] * lms[2];
    return std::atan2(lab[2], lab[1]);
}

std::array<float, kMaskTerms> mask_terms(const develop::LocalAdjustments& a) {
    std::array<float, kMaskTerms> t{};
    t[0] = f32(a.exposure);
    t[1] = f32(a.temp / 100.0);
    t[2] = f32(a.tint / 100.0);
    t[3] = f32(a.contrast / 100.0);
    t[4] = f32(a.highlights / 100.0);
    t[5] = f32(a.shadows / 100.0);
    t[6] = f32(a.whites / 100.0);
    t[7] = f32(a.blacks / 100.0);
    t[8] = f32(a.texture / 100.0);
    t[9] = f32(a.clarity / 100.0);
    t[10] = f32(a.dehaze / 100.0);
    t[11] = f32(a.saturation / 100.0);
    t[12] = f32(a.hue / 100.0 * 0.6);
    t[13] = f32(a.sharpness / 100.0);
    t[14] = f32(a.noise / 100.0);
    t[15] = f32(a.moire / 100.0);
    t[16] = f32(a.defringe / 100.0);
    if (a.color_sat > 0.0) {
        const float h = oklch_hue_of_srgb_hue(a.color_hue);
        t[17] = 1.0f;
        t[18] = std::cos(h);
        t[19] = std::sin(h);
        t[20] = f32(a.color_sat / 100.0);
    }
    return t;
}

const std::vector<float>& srgb_lut() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kSrgbLutEntries);
        for (std::size_t i = 0; i < kSrgbLutEntries; ++i) {
            const float x = static_cast<float>(i) / 4096.0f;
            t[i] = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
        }
        return t;
    }();
    return table;
}

std::optional<std::array<color::Lut1, 3>> curve_luts(const develop::ToneCurve& c) {
    using develop::ToneCurve;
    const bool regions = c.highlights != 0.0 || c.lights != 0.0 || c.darks != 0.0 || c.shadows != 0.0;
    const bool points =
        !ToneCurve::point_curve_is_identity(c.master) || !ToneCurve::point_curve_is_identity(c.red) ||
        !ToneCurve::point_curve_is_identity(c.green) || !ToneCurve::point_curve_is_identity(c.blue);
    if (!regions && !points) return std::nullopt;
    const double s1 = c.split_shadows / 100.0, s2 = c.split_mid / 100.0, s3 = c.split_highlights / 100.0;
    const struct {
        double lo, hi, slider;
    } reg[4] = {{0.0, s1, c.shadows}, {s1, s2, c.darks}, {s2, s3, c.lights}, {s3, 1.0, c.highlights}};
    color::Lut1 P;
    P.v.resize(kCurveEntries);
    for (std::size_t i = 0; i < kCurveEntries; ++i) {
        const double x = static_cast<double>(i) / 1023.0;
        double e = 0.0;
        for (const auto& r : reg) {
            if (r.slider == 0.0) continue;
            const double cc = (r.lo + r.hi) / 2.0, w = 0.75 * (r.hi - r.lo) + 0.05;
            const double m = std::clamp((x - cc) / w, -1.0, 1.0);
            e += (r.slider / 100.0) * 0.22 * (0.5 * std::cos(std::numbers::pi * m) + 0.5);
        }
        P.v[i] = static_cast<float>(std::clamp(x + 4.0 * e * x * (1.0 - x), 0.0, 1.0));
    }
    for (std::size_t i = 1; i < kCurveEntries; ++i) P.v[i] = std::max(P.v[i], P.v[i - 1]);
    const color::Lut1 C =
        ToneCurve::point_curve_is_identity(c.master) ? P : color::Lut1::compose(point_lut(c.master), P);
    const auto channel = [&](const std::vector<geom::Point>& pts) {
        return ToneCurve::point_curve_is_identity(pts) ? C : color::Lut1::compose(point_lut(pts), C);
    };
    return std::array<color::Lut1, 3>{channel(c.red), channel(c.green), channel(c.blue)};
}

}  // namespace finish

FinishParams FinishParams::make(const develop::DevelopSettings& s, const geometry::Frame& frame,
                                const SourceInfo& source, std::uint64_t width, std::uint64_t height,
                                double long_side, float airlight, OutputSpace output) {
    FinishParams p;
    const bool effects = s.section_enabled("effects");
    if (effects) {
        p.tex = f32(s.effects.texture / 100.0);
        p.clar = f32(s.effects.clarity / 100.0);
        p.dehaze = f32(s.effects.dehaze / 100.0);
        if (s.grain.amount > 0.0) {
            p.grain = true;
            p.grain_amount = f32(s.grain.amount / 100.0 * 0.13);
            p.grain_cell =
                std::max(f32(s.grain.size / 100.0 * 0.0024 + 0.0006) * static_cast<float>(long_side), 0.6f);
            p.grain_rough = f32(s.grain.roughness / 100.0);
            p.grain_seed = s.grain.seed;
        }
    }
    if (s.section_enabled("calibration")) {
        p.calibration = colorops::calibration_matrix(s.calibration);
        p.shadow_tint = f32(s.calibration.shadows_tint / 100.0);
    }
    const auto& l = s.light;
    if (source.raw && source.camera_tone)
        p.tone = ToneMap::camera(*source.camera_tone, l.contrast, l.whites, l.blacks);
    else if (source.raw)
        p.tone = ToneMap::filmic(l.contrast, l.whites, l.blacks);
    else
        p.tone = ToneMap::display(l.contrast, l.whites, l.blacks);
    p.look = lut::get(s.profile.id);
    if (p.look) p.look_amount = f32(std::clamp(s.profile.amount / 100.0, 0.0, 2.0));
    p.ops = ColorOps::make(s);
    p.curves = finish::curve_luts(s.curve);
    if (effects && s.vignette.amount != 0.0) {
        const auto& v = s.vignette;
        p.vig_style = static_cast<std::uint8_t>(v.style);
        p.vig_amount = f32(v.amount / 100.0);
        p.vig_start = f32(0.15 + 0.95 * v.midpoint / 100.0);
        p.vig_width = f32(0.05 + 1.1 * v.feather / 100.0);
        const double r = v.roundness / 100.0;
        p.vig_aspect_mix = f32(std::clamp((r + 1.0) * 0.5, 0.0, 1.0));
        p.vig_power = f32(r >= 0.0 ? 2.0 : 2.0 - 6.0 * r);
        p.vig_hl = f32(v.highlights / 100.0);
    }
    p.refine_sat = f32(std::clamp(s.curve.refine_saturation / 100.0, 0.0, 1.0));
    p.out_m = color::Mat3::to_f32(color::RgbSpace::to_space(color::spaces::rec2020, rgb_space(output)));
    if (output == OutputSpace::Srgb) {
        p.out_y = {0.2126f, 0.7152f, 0.0722f};
    } else {
        const auto y = color::RgbSpace::luma(rgb_space(output));
        p.out_y = {f32(y[0]), f32(y[1]), f32(y[2])};
    }
    const OutputTrc trc = OutputTrc::of(output);
    p.trc = trc.kind;
    p.gamma = trc.gamma;
    p.hl = f32(l.highlights / 100.0);
    p.sh = f32(l.shadows / 100.0);
    p.sharpen = f32(s.detail.sharpen_amount / 150.0);
    p.sharpen_mask = f32(s.detail.sharpen_masking / 100.0);
    p.ev = f32(l.exposure);
    p.gain = std::exp2(p.ev);
    p.air_pre = airlight;
    p.air = airlight * p.gain;
    p.grain_affine = frame.out_to_norm(static_cast<double>(width), static_cast<double>(height));
    p.frame_size = {frame.ow, frame.oh};
    p.width = width;
    p.height = height;
    p.long_side = long_side;
    if (frame.view)
        p.vig_view = {f32(frame.view->x), f32(frame.view->y), f32(frame.view->full_w),
                      f32(frame.view->full_h)};
    else
        p.vig_view = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    return p;
}

}  // namespace vm::pipeline
