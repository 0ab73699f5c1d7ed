#include <algorithm>
#include <bit>
#include <cmath>
#include <color/perceptual.hpp>
#include <cstdint>
#include <limits>
#include <numbers>
#include <pipeline/colorops.hpp>
#include <pipeline/finish_params.hpp>
#include <pipeline/smoothstep.hpp>

namespace vm::pipeline {
namespace {

using V3 = std::array<float, 3>;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
constexpr double kSkinHueDegrees = 25.0;
constexpr std::array<double, kBands> kBandDegrees = {0, 30, 60, 120, 180, 225, 270, 315};

float f32(double v) {
    return static_cast<float>(v);
}

[[gnu::always_inline]] inline V3 mul(const std::array<float, 9>& m, const V3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The cube root, as std::cbrt gives it to within rounding but several times faster: a bit-level first
// guess, one Halley step in single and one in double precision. Zero, NaN, infinities and tiny values take
// the library function.
inline float cube_root(float x) {
    const float ax = std::fabs(x);
    if (!(ax > 1e-30f && ax < 1e30f)) return std::cbrt(x);
    float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(ax) / 3u + 0x2a5137a0u);
    const float y3 = y * y * y;
    y = y * (y3 + 2.0f * ax) / (2.0f * y3 + ax);
    const double yd = y, yd3 = yd * yd * yd, axd = ax;
    const float r = static_cast<float>(yd * (yd3 + 2.0 * axd) / (2.0 * yd3 + axd));
    return x < 0.0f ? -r : r;
}

[[gnu::always_inline]] inline V3 to_lab(const color::perceptual::OkMats& m, const V3& rgb) {
    V3 lms = mul(m.rgb_to_lms, rgb);
    for (float& v : lms) v = cube_root(v);
    return mul(m.lms_to_lab, lms);
}

[[gnu::always_inline]] inline V3 to_rgb(const color::perceptual::OkMats& m, const V3& lab) {
    V3 lms = mul(m.lab_to_lms, lab);
    for (float& v : lms) v = v * v * v;
    return mul(m.lms_to_rgb, lms);
}

// Whether distance d is at or past the positive finite width w, where 1 − smoothstep(w/2, w, d) is 0.
inline bool beyond(float d, float w) {
    return d >= w && w > 0.0f && w <= std::numeric_limits<float>::max();
}

// A wrapped difference taken into [0, 2π).
float positive_angle(float x) {
    const float w = colorops::wrap(x);
    return w < 0.0f ? w + kTwoPi : w;
}

std::array<const develop::Hsl*, kBands> bands(const develop::Mixer& m) {
    return {&m.red, &m.orange, &m.yellow, &m.green, &m.aqua, &m.blue, &m.purple, &m.magenta};
}

std::array<double, kBands> bw_weights(const develop::BwMix& m) {
    return {m.red, m.orange, m.yellow, m.green, m.aqua, m.blue, m.purple, m.magenta};
}

WheelK wheel_k(const develop::Wheel& w) {
    const float h = colorops::oklch_hue_of_srgb_hue(w.hue);
    const float s = f32(0.09 * w.sat / 100.0);
    return {std::cos(h) * s, std::sin(h) * s, f32(0.12 * w.lum / 100.0)};
}

bool is_bw(const develop::DevelopSettings& s) {
    const std::string& id = s.profile.id;
    return s.treatment == develop::Treatment::Bw || id == "vm.mono" || id.starts_with("vm.bw.");
}

double clampd(double v, double lo, double hi) {
    return std::clamp(v, lo, hi);
}

}  // namespace

namespace colorops {

float wrap(float x) {
    float r = x + kPi;
    if (r >= 0.0f && r < kTwoPi) return r - kPi;  // fmod would return r itself
    // Within one turn of that range fmod subtracts or adds one turn, and the difference is exact
    // (Sterbenz), so the plain subtraction or addition gives fmod's result without the call.
    if (r >= kTwoPi && r < 2.0f * kTwoPi)
        r -= kTwoPi;
    else if (r <= -kTwoPi && r > -2.0f * kTwoPi)
        r += kTwoPi;
    else if (!(r < 0.0f && r > -kTwoPi))
        r = std::fmod(r, kTwoPi);
    if (r < 0.0f) r += kTwoPi;
    return r - kPi;
}

std::array<float, 3> oklab(const std::array<float, 3>& rgb) {
    return to_lab(color::perceptual::mats(), rgb);
}

std::array<float, 3> from_oklab(const std::array<float, 3>& lab) {
    return to_rgb(color::perceptual::mats(), lab);
}

float oklch_hue_of_srgb_hue(double degrees) {
    return finish::oklch_hue_of_srgb_hue(degrees);
}

const std::array<float, kBands>& band_hues() {
    static const std::array<float, kBands> hues = [] {
        std::array<float, kBands> h{};
        for (std::size_t i = 0; i < kBands; ++i) h[i] = oklch_hue_of_srgb_hue(kBandDegrees[i]);
        return h;
    }();
    return hues;
}

std::array<float, kBands> band_weights(float h) {
    const auto& H = band_hues();
    static const std::array<float, kBands> spans = [&] {
        std::array<float, kBands> sp{};
        for (std::size_t i = 0; i < kBands; ++i) sp[i] = positive_angle(H[(i + 1) % kBands] - H[i]);
        return sp;
    }();
    std::array<float, kBands> w{};
    for (std::size_t i = 0; i < kBands; ++i) {
        const std::size_t j = (i + 1) % kBands;
        const float span = spans[i];
        const float d = positive_angle(h - H[i]);
        if (d <= span) {
            const float s = 0.5f - 0.5f * std::cos(kPi * d / span);
            w[i] += 1.0f - s;
            w[j] += s;
            break;
        }
    }
    return w;
}

std::array<float, 3> grading_weights(float L, float blending, float balance) {
    const float m = 0.5f - 0.25f * balance;
    const float width = 0.15f + 0.5f * blending;
    const float ws = 1.0f - smoothstep(m - width, m + 0.25f * width, L);
    const float wh = smoothstep(m - 0.25f * width, m + width, L);
    return {ws, std::max(1.0f - ws - wh, 0.0f), wh};
}

std::optional<std::array<float, 9>> calibration_matrix(const develop::Calibration& c) {
    const std::array<double, 3> hue = {c.red_hue, c.green_hue, c.blue_hue};
    const std::array<double, 3> sat = {c.red_sat, c.green_sat, c.blue_sat};
    if (std::all_of(hue.begin(), hue.end(), [](double v) { return v == 0.0; }) &&
        std::all_of(sat.begin(), sat.end(), [](double v) { return v == 0.0; }))
        return std::nullopt;
    const auto& m = color::perceptual::mats();
    const auto mul_d = [](const std::array<float, 9>& a, const std::array<double, 3>& v) {
        return std::array<double, 3>{a[0] * v[0] + a[1] * v[1] + a[2] * v[2],
                                     a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
                                     a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
    };
    color::Mat3 P;
    for (int i = 0; i < 3; ++i) {
        std::array<double, 3> unit{};
        unit[static_cast<std::size_t>(i)] = 1.0;
        auto lms = mul_d(m.rgb_to_lms, unit);
        for (double& v : lms) v = std::cbrt(v);
        const auto lab = mul_d(m.lms_to_lab, lms);
        double C = std::hypot(lab[1], lab[2]);
        double h = std::atan2(lab[2], lab[1]);
        h += 0.5 * clampd(hue[static_cast<std::size_t>(i)], -100.0, 100.0) / 100.0;
        C *= 1.0 + 0.6 * clampd(sat[static_cast<std::size_t>(i)], -100.0, 100.0) / 100.0;
        auto l2 = mul_d(m.lab_to_lms, {lab[0], C * std::cos(h), C * std::sin(h)});
        for (double& v : l2) v = v * v * v;
        const auto rgb = mul_d(m.lms_to_rgb, l2);
        for (std::size_t r = 0; r < 3; ++r) P.m[r][static_cast<std::size_t>(i)] = rgb[r];
    }
    const auto& q = P.m;
    const double det = q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) -
                       q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                       q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    if (!(std::fabs(det) >= 1e-300)) return std::nullopt;
    const auto s = P.inverse().apply({1.0, 1.0, 1.0});
    std::array<float, 9> M{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t k = 0; k < 3; ++k) M[r * 3 + k] = f32(q[r][k] * s[k]);
    return M;
}

}  // namespace colorops

PointK PointK::make(const develop::PointColor& p) {
    const double r = std::max(clampd(p.range, 0.0, 100.0) / 50.0, 0.05);
    PointK out;
    out.k = {f32(p.lum),
             f32(std::max(p.chroma, 0.0)),
             f32(p.hue * std::numbers::pi / 180.0),
             f32(clampd(p.hue_shift, -100.0, 100.0) / 100.0 * 0.5),
             f32(clampd(p.sat_shift, -100.0, 100.0) / 100.0),
             f32(clampd(p.lum_shift, -100.0, 100.0) / 100.0 * 0.2),
             f32(clampd(p.variance, -100.0, 100.0) / 100.0 * 0.8),
             f32(r * (0.1 + 0.6 * clampd(p.hue_range, 0.0, 100.0) / 100.0)),
             f32(r * (0.02 + 0.12 * clampd(p.sat_range, 0.0, 100.0) / 100.0)),
             f32(r * (0.05 + 0.4 * clampd(p.lum_range, 0.0, 100.0) / 100.0))};
    return out;
}

void PointK::apply(float& L, float& C, float& h) const {
    const auto& p = k;
    // Each weight is 1 − smoothstep(w/2, w, distance), which is exactly 0 from a positive finite width
    // w on: a pixel that far from the sample in lightness, chroma or hue, or of chroma at most 0.005
    // when the hue selects, is skipped before any weight is computed. (NaN distances fail the tests and
    // go the full way.)
    if (beyond(std::fabs(L - p[0]), p[9]) || beyond(std::fabs(C - p[1]), p[8])) return;
    const bool by_hue = !(p[1] < 0.02f);
    if (by_hue && C <= 0.005f) return;
    const float dh = colorops::wrap(h - p[2]);
    float wh = 1.0f;
    if (by_hue) {
        if (beyond(std::fabs(dh), p[7])) return;
        wh = (1.0f - smoothstep(0.5f * p[7], p[7], std::fabs(dh))) * smoothstep(0.005f, 0.025f, C);
    }
    if (!(wh > 0.0f)) return;
    const float wc = 1.0f - smoothstep(0.5f * p[8], p[8], std::fabs(C - p[1]));
    const float wl = 1.0f - smoothstep(0.5f * p[9], p[9], std::fabs(L - p[0]));
    const float W = wh * wc * wl;
    if (!(W > 0.0f)) return;
    const float h0 = h, C0 = C, L0 = L;
    h = h0 + W * (p[6] * dh + p[3]);
    C = std::max((C0 + W * p[6] * (C0 - p[1])) * (1.0f + W * p[4]), 0.0f);
    L = L0 + W * (p[6] * (L0 - p[0]) + p[5]);
}

ColorOps ColorOps::make(const develop::DevelopSettings& s) {
    ColorOps o;
    const auto b = bands(s.mixer);
    for (std::size_t i = 0; i < kBands; ++i) {
        o.mix_hue[i] = f32(b[i]->hue / 100.0 * 0.5);
        o.mix_sat[i] = f32(b[i]->sat / 100.0);
        o.mix_lum[i] = f32(b[i]->lum / 100.0 * 0.18);
    }
    o.mixer = !s.mixer.is_neutral();
    o.vibrance = f32(s.color.vibrance / 100.0);
    o.saturation = f32(s.color.saturation / 100.0);
    if (is_bw(s)) {
        const auto w = bw_weights(s.bw_mix);
        std::array<float, kBands> bw{};
        for (std::size_t i = 0; i < kBands; ++i) bw[i] = f32(w[i] / 100.0);
        o.bw = bw;
    } else {
        const std::size_t n = std::min(s.point_colors.size(), kMaxPoints);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& p = s.point_colors[i];
            if (p.hue_shift != 0.0 || p.sat_shift != 0.0 || p.lum_shift != 0.0 || p.variance != 0.0)
                o.points.push_back(PointK::make(p));
        }
    }
    if (!s.grading.is_neutral()) {
        const auto& g = s.grading;
        o.grading =
            GradingK{{wheel_k(g.shadows), wheel_k(g.midtones), wheel_k(g.highlights), wheel_k(g.global)},
                     f32(g.blending / 100.0),
                     f32(g.balance / 100.0)};
    }
    o.skin = colorops::oklch_hue_of_srgb_hue(kSkinHueDegrees);
    return o;
}

bool ColorOps::neutral() const {
    return vibrance == 0.0f && saturation == 0.0f && !mixer && points.empty() && !bw && !grading;
}

namespace {

[[gnu::always_inline]] inline V3 grade_with(const std::optional<GradingK>& grading,
                                            const color::perceptual::OkMats& m, V3 lab) {
    if (grading) {
        const auto w = colorops::grading_weights(lab[0], grading->blending, grading->balance);
        const std::array<float, 4> weight = {w[0], w[1], w[2], 1.0f};
        for (std::size_t i = 0; i < 4; ++i) {
            const WheelK& k = grading->wheels[i];
            lab[1] += weight[i] * k.a;
            lab[2] += weight[i] * k.b;
            lab[0] += weight[i] * k.L;
        }
    }
    return to_rgb(m, lab);
}

}  // namespace

std::array<float, 3> ColorOps::grade(std::array<float, 3> lab) const {
    return grade_with(grading, color::perceptual::mats(), lab);
}

[[gnu::flatten]] std::array<float, 3> ColorOps::apply(const std::array<float, 3>& rgb, float local_sat,
                                                      float local_hue) const {
    if (neutral() && local_sat == 0.0f && local_hue == 0.0f) return rgb;
    const auto& ok = color::perceptual::mats();
    auto [L, a, b] = to_lab(ok, rgb);
    float C = std::sqrt(a * a + b * b);
    const bool polar = mixer || !points.empty() || local_hue != 0.0f || bw.has_value();
    if (polar) {
        const float C0 = C;
        const float h0 = std::atan2(b, a);
        float h = h0;
        if (mixer) {
            const auto w = colorops::band_weights(h);
            float dh = 0.0f, ds = 0.0f, dl = 0.0f;
            for (std::size_t i = 0; i < kBands; ++i) {
                dh += w[i] * mix_hue[i];
                ds += w[i] * mix_sat[i];
                dl += w[i] * mix_lum[i];
            }
            const float k = std::min(C / 0.12f, 1.0f);
            const float L0 = L;
            h += dh * k;
            C *= std::max(1.0f + ds, 0.0f);
            L = L0 + dl * k * std::sqrt(std::max(L0, 0.05f));
        }
        for (const PointK& p : points) p.apply(L, C, h);
        if (vibrance != 0.0f) {
            const float low = 1.0f - std::clamp(C / 0.22f, 0.0f, 1.0f);
            float skin_factor = 1.0f;
            if (vibrance > 0.0f) {
                const float q = colorops::wrap(h - skin) / 0.35f;
                skin_factor = 1.0f - 0.6f * std::exp(-q * q);
            }
            C *= std::max(1.0f + vibrance * low * low * skin_factor * 1.2f, 0.0f);
        }
        if (saturation != 0.0f || local_sat != 0.0f) C *= std::max(1.0f + saturation + local_sat, 0.0f);
        h += local_hue;
        if (bw) {
            const auto w = colorops::band_weights(h);
            float m = 0.0f;
            for (std::size_t i = 0; i < kBands; ++i) m += w[i] * (*bw)[i];
            L = std::max(L + m * std::min(C / 0.2f, 1.0f) * 0.25f, 0.0f);
            C = 0.0f;
        }
        if (h == h0 && C0 > 0.0f) {
            // The hue did not move: scaling (a, b) is the same rotation-free step as C (cos h, sin h).
            const float f = C / C0;
            a *= f;
            b *= f;
        } else if (C == 0.0f) {
            a = b = 0.0f;
        } else {
            a = C * std::cos(h);
            b = C * std::sin(h);
        }
    } else {
        const float C0 = C;
        if (vibrance != 0.0f) {
            const float low = 1.0f - std::clamp(C / 0.22f, 0.0f, 1.0f);
            float skin_factor = 1.0f;
            if (vibrance > 0.0f) {
                const float q = colorops::wrap(std::atan2(b, a) - skin) / 0.35f;
                skin_factor = 1.0f - 0.6f * std::exp(-q * q);
            }
            C *= std::max(1.0f + vibrance * low * low * skin_factor * 1.2f, 0.0f);
        }
        if (saturation != 0.0f || local_sat != 0.0f) C *= std::max(1.0f + saturation + local_sat, 0.0f);
        if (a * a + b * b > 0.0f) {
            const float f = C / C0;
            a *= f;
            b *= f;
        }
    }
    return grade_with(grading, ok, {L, a, b});
}

}  // namespace vm::pipeline
namespace vm::pipeline {
namespace {

// The planar form of `ColorOps::apply`. Every value is computed by the same single-precision operations
// in the same order as the per-pixel code; a conditional step computes its result for every pixel and
// keeps it where the condition holds, so the compiler can run the block several pixels per instruction.
// Library functions (atan2, cos, sin, exp, the band weights) run pixel by pixel. std::min and std::max
// are spelt out with their exact choice (`lo` and `hi`) so that NaN takes the same side.
constexpr std::size_t kOpsBlock = 128;

inline float lo(float a, float b) {
    return b < a ? b : a;  // std::min(a, b)
}
inline float hi(float a, float b) {
    return a < b ? b : a;  // std::max(a, b)
}
// smoothstep of smoothstep.hpp, one choice at a time.
inline float ramp(float a, float b, float x) {
    const float t = (x - a) / (b - a);
    const float t0 = t > 0.0f ? t : 0.0f;
    const float t1 = t0 < 1.0f ? t0 : 1.0f;
    return t1 * t1 * (3.0f - 2.0f * t1);
}

// `colorops::wrap` for |x + π| below two turns; `slow` is set where only the library's fmod answers.
inline float wrap_near(float x, bool& slow) {
    const float r = x + kPi;
    const float up = r - kTwoPi, down = r + kTwoPi;
    const bool in0 = r >= 0.0f && r < kTwoPi;
    const bool above = r >= kTwoPi && r < 2.0f * kTwoPi;
    const bool below = r <= -kTwoPi && r > -2.0f * kTwoPi;
    const bool neg = r < 0.0f && r > -kTwoPi;
    slow = !(in0 || above || below || neg);
    float q = above ? up : r;
    q = below ? down : q;
    const float q2 = q + kTwoPi;
    q = q < 0.0f ? q2 : q;
    return q - kPi;
}

struct Block {
    alignas(64) float L[kOpsBlock], a[kOpsBlock], b[kOpsBlock], C[kOpsBlock], h[kOpsBlock], h0[kOpsBlock],
        C0[kOpsBlock], t0[kOpsBlock], t1[kOpsBlock], t2[kOpsBlock];
    alignas(64) std::uint8_t slow[kOpsBlock];
};

void to_lab_block(const color::perceptual::OkMats& m, const float* r, const float* g, const float* bl,
                  Block& k) {
    const auto& M = m.rgb_to_lms;
    float* lms[3] = {k.t0, k.t1, k.t2};
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        k.t0[i] = M[0] * r[i] + M[1] * g[i] + M[2] * bl[i];
        k.t1[i] = M[3] * r[i] + M[4] * g[i] + M[5] * bl[i];
        k.t2[i] = M[6] * r[i] + M[7] * g[i] + M[8] * bl[i];
    }
    // cube_root, its fast range for every pixel, the library's cube root where that range does not hold.
    float* roots[3] = {k.C, k.h, k.h0};
    for (std::size_t c = 0; c < 3; ++c) {
        const float* v = lms[c];
        float* out = roots[c];
        for (std::size_t i = 0; i < kOpsBlock; ++i) {
            const float x = v[i];
            const float ax = std::fabs(x);
            k.slow[i] = !(ax > 1e-30f && ax < 1e30f);
            float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(ax) / 3u + 0x2a5137a0u);
            const float y3 = y * y * y;
            y = y * (y3 + 2.0f * ax) / (2.0f * y3 + ax);
            const double yd = y, yd3 = yd * yd * yd, axd = ax;
            const float q = static_cast<float>(yd * (yd3 + 2.0 * axd) / (2.0 * yd3 + axd));
            out[i] = x < 0.0f ? -q : q;
        }
        for (std::size_t i = 0; i < kOpsBlock; ++i)
            if (k.slow[i]) out[i] = std::cbrt(v[i]);
    }
    const auto& N = m.lms_to_lab;
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        k.L[i] = N[0] * k.C[i] + N[1] * k.h[i] + N[2] * k.h0[i];
        k.a[i] = N[3] * k.C[i] + N[4] * k.h[i] + N[5] * k.h0[i];
        k.b[i] = N[6] * k.C[i] + N[7] * k.h[i] + N[8] * k.h0[i];
    }
}

}  // namespace

void ColorOps::apply_planar(float* r, float* g, float* bl, std::size_t n) const {
    if (neutral()) return;
    const auto& ok = color::perceptual::mats();
    const bool polar = mixer || !points.empty() || bw.has_value();
    Block k;
    alignas(64) float rr[kOpsBlock], gg[kOpsBlock], bb[kOpsBlock];
    for (std::size_t x0 = 0; x0 < n; x0 += kOpsBlock) {
        const std::size_t m = std::min(kOpsBlock, n - x0);
        for (std::size_t i = 0; i < m; ++i) {
            rr[i] = r[x0 + i];
            gg[i] = g[x0 + i];
            bb[i] = bl[x0 + i];
        }
        for (std::size_t i = m; i < kOpsBlock; ++i) rr[i] = gg[i] = bb[i] = 0.0f;
        to_lab_block(ok, rr, gg, bb, k);
        for (std::size_t i = 0; i < kOpsBlock; ++i) {
            k.C[i] = std::sqrt(k.a[i] * k.a[i] + k.b[i] * k.b[i]);
            k.C0[i] = k.C[i];
        }
        if (polar) {
            for (std::size_t i = 0; i < kOpsBlock; ++i) k.h0[i] = std::atan2(k.b[i], k.a[i]);
            for (std::size_t i = 0; i < kOpsBlock; ++i) k.h[i] = k.h0[i];
            if (mixer) {
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    const auto w = colorops::band_weights(k.h[i]);
                    float dh = 0.0f, ds = 0.0f, dl = 0.0f;
                    for (std::size_t j = 0; j < kBands; ++j) {
                        dh += w[j] * mix_hue[j];
                        ds += w[j] * mix_sat[j];
                        dl += w[j] * mix_lum[j];
                    }
                    k.t0[i] = dh;
                    k.t1[i] = ds;
                    k.t2[i] = dl;
                }
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    const float kk = lo(k.C[i] / 0.12f, 1.0f);
                    const float L0 = k.L[i];
                    k.h[i] = k.h[i] + k.t0[i] * kk;
                    k.C[i] = k.C[i] * hi(1.0f + k.t1[i], 0.0f);
                    k.L[i] = L0 + k.t2[i] * kk * std::sqrt(hi(L0, 0.05f));
                }
            }
            for (const PointK& pt : points) {
                const auto& p = pt.k;
                const bool by_hue = !(p[1] < 0.02f);
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    const float L0 = k.L[i], C0 = k.C[i], h0 = k.h[i];
                    bool slow = false;
                    const float dh = wrap_near(h0 - p[2], slow);
                    const float whh =
                        (1.0f - ramp(0.5f * p[7], p[7], std::fabs(dh))) * ramp(0.005f, 0.025f, C0);
                    const float wh = by_hue ? whh : 1.0f;
                    const float wc = 1.0f - ramp(0.5f * p[8], p[8], std::fabs(C0 - p[1]));
                    const float wl = 1.0f - ramp(0.5f * p[9], p[9], std::fabs(L0 - p[0]));
                    const float W = wh * wc * wl;
                    const bool moves = !slow && wh > 0.0f && W > 0.0f;
                    const float hn = h0 + W * (p[6] * dh + p[3]);
                    const float Cn = hi((C0 + W * p[6] * (C0 - p[1])) * (1.0f + W * p[4]), 0.0f);
                    const float Ln = L0 + W * (p[6] * (L0 - p[0]) + p[5]);
                    k.h[i] = moves ? hn : h0;
                    k.C[i] = moves ? Cn : C0;
                    k.L[i] = moves ? Ln : L0;
                    k.slow[i] = slow;
                }
                for (std::size_t i = 0; i < kOpsBlock; ++i)
                    if (k.slow[i]) pt.apply(k.L[i], k.C[i], k.h[i]);
            }
            if (vibrance != 0.0f) {
                if (vibrance > 0.0f) {
                    for (std::size_t i = 0; i < kOpsBlock; ++i) {
                        const float q = colorops::wrap(k.h[i] - skin) / 0.35f;
                        k.t0[i] = 1.0f - 0.6f * std::exp(-q * q);
                    }
                } else {
                    for (std::size_t i = 0; i < kOpsBlock; ++i) k.t0[i] = 1.0f;
                }
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    const float low = 1.0f - std::clamp(k.C[i] / 0.22f, 0.0f, 1.0f);
                    k.C[i] *= hi(1.0f + vibrance * low * low * k.t0[i] * 1.2f, 0.0f);
                }
            }
            if (saturation != 0.0f)
                for (std::size_t i = 0; i < kOpsBlock; ++i) k.C[i] *= hi(1.0f + saturation + 0.0f, 0.0f);
            for (std::size_t i = 0; i < kOpsBlock; ++i) k.h[i] += 0.0f;
            if (bw) {
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    const auto w = colorops::band_weights(k.h[i]);
                    float s = 0.0f;
                    for (std::size_t j = 0; j < kBands; ++j) s += w[j] * (*bw)[j];
                    k.t0[i] = s;
                }
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    k.L[i] = hi(k.L[i] + k.t0[i] * lo(k.C[i] / 0.2f, 1.0f) * 0.25f, 0.0f);
                    k.C[i] = 0.0f;
                }
            }
            // Back to (a, b): a scale where the hue did not move, zero chroma, else the angle.
            for (std::size_t i = 0; i < kOpsBlock; ++i) {
                const bool keep = k.h[i] == k.h0[i] && k.C0[i] > 0.0f;
                const bool grey = k.C[i] == 0.0f;
                k.slow[i] = !keep && !grey;
                const float f = k.C[i] / k.C0[i];
                const float as = k.a[i] * f, bs = k.b[i] * f;
                const float ag = grey ? 0.0f : k.a[i], bg = grey ? 0.0f : k.b[i];
                k.a[i] = keep ? as : ag;
                k.b[i] = keep ? bs : bg;
            }
            for (std::size_t i = 0; i < kOpsBlock; ++i)
                if (k.slow[i]) {
                    k.a[i] = k.C[i] * std::cos(k.h[i]);
                    k.b[i] = k.C[i] * std::sin(k.h[i]);
                }
        } else {
            if (vibrance != 0.0f) {
                if (vibrance > 0.0f) {
                    for (std::size_t i = 0; i < kOpsBlock; ++i) {
                        const float q = colorops::wrap(std::atan2(k.b[i], k.a[i]) - skin) / 0.35f;
                        k.t0[i] = 1.0f - 0.6f * std::exp(-q * q);
                    }
                } else {
                    for (std::size_t i = 0; i < kOpsBlock; ++i) k.t0[i] = 1.0f;
                }
                for (std::size_t i = 0; i < kOpsBlock; ++i) {
                    const float low = 1.0f - std::clamp(k.C[i] / 0.22f, 0.0f, 1.0f);
                    k.C[i] *= hi(1.0f + vibrance * low * low * k.t0[i] * 1.2f, 0.0f);
                }
            }
            if (saturation != 0.0f)
                for (std::size_t i = 0; i < kOpsBlock; ++i) k.C[i] *= hi(1.0f + saturation + 0.0f, 0.0f);
            for (std::size_t i = 0; i < kOpsBlock; ++i) {
                const bool some = k.a[i] * k.a[i] + k.b[i] * k.b[i] > 0.0f;
                const float f = k.C[i] / k.C0[i];
                const float as = k.a[i] * f, bs = k.b[i] * f;
                k.a[i] = some ? as : k.a[i];
                k.b[i] = some ? bs : k.b[i];
            }
        }
        // Grading, then back to linear Rec.2020.
        if (grading) {
            const float mid = 0.5f - 0.25f * grading->balance;
            const float width = 0.15f + 0.5f * grading->blending;
            const auto& wk = grading->wheels;
            for (std::size_t i = 0; i < kOpsBlock; ++i) {
                const float L = k.L[i];
                const float ws = 1.0f - ramp(mid - width, mid + 0.25f * width, L);
                const float wh = ramp(mid - 0.25f * width, mid + width, L);
                const float wm = hi(1.0f - ws - wh, 0.0f);
                const float weight[4] = {ws, wm, wh, 1.0f};
                float la = k.a[i], lb = k.b[i], lL = L;
                for (std::size_t j = 0; j < 4; ++j) {
                    la += weight[j] * wk[j].a;
                    lb += weight[j] * wk[j].b;
                    lL += weight[j] * wk[j].L;
                }
                k.a[i] = la;
                k.b[i] = lb;
                k.L[i] = lL;
            }
        }
        const auto& Q = ok.lab_to_lms;
        const auto& R = ok.lms_to_rgb;
        for (std::size_t i = 0; i < kOpsBlock; ++i) {
            float l0 = Q[0] * k.L[i] + Q[1] * k.a[i] + Q[2] * k.b[i];
            float l1 = Q[3] * k.L[i] + Q[4] * k.a[i] + Q[5] * k.b[i];
            float l2 = Q[6] * k.L[i] + Q[7] * k.a[i] + Q[8] * k.b[i];
            l0 = l0 * l0 * l0;
            l1 = l1 * l1 * l1;
            l2 = l2 * l2 * l2;
            rr[i] = R[0] * l0 + R[1] * l1 + R[2] * l2;
            gg[i] = R[3] * l0 + R[4] * l1 + R[5] * l2;
            bb[i] = R[6] * l0 + R[7] * l1 + R[8] * l2;
        }
        for (std::size_t i = 0; i < m; ++i) {
            r[x0 + i] = rr[i];
            g[x0 + i] = gg[i];
            bl[x0 + i] = bb[i];
        }
    }
}

}  // namespace vm::pipeline
