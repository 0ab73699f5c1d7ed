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
#include <utility>

#include "select.hpp"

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
// keeps it where the condition holds. Each step is a loop over a block of fixed length whose arrays do
// not overlap (restrict), so the compiler runs it several pixels per instruction. Library functions
// (atan2, cos, sin, exp, the band weights) run pixel by pixel. std::min and std::max are spelt out with
// their exact choice (`lo` and `hi`) so that NaN takes the same side.
constexpr std::size_t kOpsBlock = 128;

using F = float* __restrict;
using CF = const float* __restrict;
using Flags = std::uint32_t* __restrict;  // as wide as a float, so that the loops stay vectorised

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
// std::clamp(v, 0, 1), one choice at a time.
inline float clamp_unit(float v) {
    const float a = 1.0f < v ? 1.0f : v;
    return v < 0.0f ? 0.0f : a;
}

// `colorops::wrap` for x + π within two turns; `slow` is set where only the library's fmod answers.
inline float wrap_near(float x, bool& slow) {
    // Within (−2 turns, 2 turns) the four cases of `colorops::wrap` are: one turn off from [1, 2) turns,
    // one turn on from (−2, −1] turns, then one turn on if still negative.
    const float r = x + kPi;
    slow = !((r > -2.0f * kTwoPi) & (r < 2.0f * kTwoPi));
    const float up = r - kTwoPi, down = r + kTwoPi;
    float q = r >= kTwoPi ? up : r;
    q = r <= -kTwoPi ? down : q;
    const float q2 = q + kTwoPi;
    q = q < 0.0f ? q2 : q;
    return q - kPi;
}

[[gnu::noinline]] void mat_block(const std::array<float, 9>& M, CF x, CF y, CF z, F u, F v, F w) {
    const float m0 = M[0], m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], m5 = M[5], m6 = M[6], m7 = M[7],
                m8 = M[8];
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        u[i] = m0 * x[i] + m1 * y[i] + m2 * z[i];
        v[i] = m3 * x[i] + m4 * y[i] + m5 * z[i];
        w[i] = m6 * x[i] + m7 * y[i] + m8 * z[i];
    }
}

// cube_root: its fast range for every value, the library's cube root where that range does not hold.
[[gnu::noinline]] void cube_roots(CF in, F out, Flags slow) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const float x = in[i];
        const float ax = std::fabs(x);
        slow[i] = !(ax > 1e-30f && ax < 1e30f);
        float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(ax) / 3u + 0x2a5137a0u);
        const float y3 = y * y * y;
        y = y * (y3 + 2.0f * ax) / (2.0f * y3 + ax);
        const double yd = y, yd3 = yd * yd * yd, axd = ax;
        const float q = static_cast<float>(yd * (yd3 + 2.0 * axd) / (2.0 * yd3 + axd));
        out[i] = x < 0.0f ? -q : q;
    }
    for (std::size_t i = 0; i < kOpsBlock; ++i)
        if (slow[i]) out[i] = std::cbrt(in[i]);
}

[[gnu::noinline]] void cubes(F x) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) x[i] = x[i] * x[i] * x[i];
}

[[gnu::noinline]] void chroma_block(CF a, CF b, F C, F C0) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        C[i] = std::sqrt(a[i] * a[i] + b[i] * b[i]);
        C0[i] = C[i];
    }
}

[[gnu::noinline]] void mixer_block(CF dh, CF ds, CF dl, F L, F C, F h) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const float kk = lo(C[i] / 0.12f, 1.0f);
        const float L0 = L[i];
        h[i] = h[i] + dh[i] * kk;
        C[i] = C[i] * hi(1.0f + ds[i], 0.0f);
        L[i] = L0 + dl[i] * kk * std::sqrt(hi(L0, 0.05f));
    }
}

// One point colour (`PointK::apply`, whose early returns are the cases where W is not positive).
// Whether any pixel of the block may be moved by the point colour: the weights are exactly 0 at a
// distance of a positive finite width or more (see `PointK::apply`), and a hue past two turns counts as
// a candidate. A block without one skips the point.
[[gnu::noinline]] bool point_reaches(const PointK pt, CF L, CF C, CF h) {
    const float p0 = pt.k[0], p1 = pt.k[1], p2 = pt.k[2], p7 = pt.k[7], p8 = pt.k[8], p9 = pt.k[9];
    const bool by_hue = !(p1 < 0.02f);
    const auto usable = [](float w) { return w > 0.0f && w <= std::numeric_limits<float>::max(); };
    const bool hue_cut = by_hue && usable(p7), c_cut = usable(p8), l_cut = usable(p9);
    if (!hue_cut && !c_cut && !l_cut) return true;
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        bool wide = false;
        const float dh = std::fabs(wrap_near(h[i] - p2, wide));
        const float dl = std::fabs(L[i] - p0), dc = std::fabs(C[i] - p1);
        const bool out = (l_cut & (dl >= p9)) | (c_cut & (dc >= p8)) | (by_hue & (C[i] <= 0.005f)) |
                         (hue_cut & (dh >= p7));
        any |= static_cast<std::uint32_t>(wide | !out);
    }
    return any != 0;
}

// The hues of a block as an interval, when all are finite and within ±100.
struct HueSpan {
    float lo = 0.0f, hi = 0.0f;
    bool ok = false;
};
[[gnu::noinline]] HueSpan hue_span(CF h) {
    float lo = h[0], hi = h[0];
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        lo = h[i] < lo ? h[i] : lo;
        hi = h[i] > hi ? h[i] : hi;
        bad |= static_cast<std::uint32_t>(!(std::fabs(h[i]) <= 100.0f));
    }
    return {lo, hi, bad == 0};
}
// Whether every hue of the span lies at least the point's hue width (plus a margin far beyond float
// rounding) away from its sample hue around the circle of `colorops::wrap`, so that no pixel of the
// block has a positive hue weight.
bool hue_far(const HueSpan& span, const PointK& pt) {
    const float p1 = pt.k[1], p2 = pt.k[2], p7 = pt.k[7];
    if (!span.ok || p1 < 0.02f || !(p7 > 0.0f && p7 < 10.0f) || !(span.hi - span.lo < 2.0f)) return false;
    const double turn = 2.0 * static_cast<double>(kPi);
    const double mid = 0.5 * (static_cast<double>(span.lo) + span.hi);
    const double radius = 0.5 * (static_cast<double>(span.hi) - span.lo);
    const double d = std::fabs(std::remainder(mid - static_cast<double>(p2), turn));
    return d - radius >= static_cast<double>(p7) + 1e-3;
}

// Reads (L, C, h) and writes the moved values to (Lo, Co, ho): a select that may keep the value just read
// must not store to where it read, or the compiler turns it into a conditional store and gives up.
[[gnu::noinline]] void point_block(const PointK pt, CF L, CF C, CF h, F Lo, F Co, F ho, Flags slow) {
    const float p0 = pt.k[0], p1 = pt.k[1], p2 = pt.k[2], p3 = pt.k[3], p4 = pt.k[4], p5 = pt.k[5],
                p6 = pt.k[6], p7 = pt.k[7], p8 = pt.k[8], p9 = pt.k[9];
    const bool by_hue = !(p1 < 0.02f);
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const float L0 = L[i], C0 = C[i], h0 = h[i];
        bool wide = false;
        const float dh = wrap_near(h0 - p2, wide);
        const float whh = (1.0f - ramp(0.5f * p7, p7, std::fabs(dh))) * ramp(0.005f, 0.025f, C0);
        const float wh = sel(by_hue, whh, 1.0f);
        const float wc = 1.0f - ramp(0.5f * p8, p8, std::fabs(C0 - p1));
        const float wl = 1.0f - ramp(0.5f * p9, p9, std::fabs(L0 - p0));
        const float W = wh * wc * wl;
        const bool moves = !wide & (wh > 0.0f) & (W > 0.0f);
        const float hn = h0 + W * (p6 * dh + p3);
        const float Cn = hi((C0 + W * p6 * (C0 - p1)) * (1.0f + W * p4), 0.0f);
        const float Ln = L0 + W * (p6 * (L0 - p0) + p5);
        ho[i] = sel(moves, hn, h0);
        Co[i] = sel(moves, Cn, C0);
        Lo[i] = sel(moves, Ln, L0);
        slow[i] = wide;
    }
    for (std::size_t i = 0; i < kOpsBlock; ++i)
        if (slow[i]) pt.apply(Lo[i], Co[i], ho[i]);
}

[[gnu::noinline]] void vibrance_block(float vibrance, CF skin_factor, F C) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const float low = 1.0f - clamp_unit(C[i] / 0.22f);
        C[i] *= hi(1.0f + vibrance * low * low * skin_factor[i] * 1.2f, 0.0f);
    }
}

[[gnu::noinline]] void saturation_block(float saturation, F C) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) C[i] *= hi(1.0f + saturation + 0.0f, 0.0f);
}

[[gnu::noinline]] void bw_block(CF m, F L, F C) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        L[i] = hi(L[i] + m[i] * lo(C[i] / 0.2f, 1.0f) * 0.25f, 0.0f);
        C[i] = 0.0f;
    }
}

// Back to (a, b) after the polar steps: a scale where the hue did not move, zero chroma, else the angle.
[[gnu::noinline]] void polar_back(CF C, CF C0, CF h, CF h0, F a, F b, Flags angle) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const bool keep = (h[i] == h0[i]) & (C0[i] > 0.0f);
        const bool grey = C[i] == 0.0f;
        angle[i] = !keep & !grey;
        const float ai = a[i], bi = b[i];
        const float f = C[i] / C0[i];
        const float as = ai * f, bs = bi * f;
        const float ag = grey ? 0.0f : ai, bg = grey ? 0.0f : bi;
        a[i] = keep ? as : ag;
        b[i] = keep ? bs : bg;
    }
    for (std::size_t i = 0; i < kOpsBlock; ++i)
        if (angle[i]) {
            a[i] = C[i] * std::cos(h[i]);
            b[i] = C[i] * std::sin(h[i]);
        }
}

[[gnu::noinline]] void scale_back(CF C, CF C0, CF a, CF b, F ao, F bo) {
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const float ai = a[i], bi = b[i];
        const bool some = ai * ai + bi * bi > 0.0f;
        const float f = C[i] / C0[i];
        const float as = ai * f, bs = bi * f;
        ao[i] = sel(some, as, ai);
        bo[i] = sel(some, bs, bi);
    }
}

[[gnu::noinline]] void grade_block(const GradingK g, F L, F a, F b) {
    const float mid = 0.5f - 0.25f * g.balance;
    const float width = 0.15f + 0.5f * g.blending;
    const float s0 = mid - width, s1 = mid + 0.25f * width, h0 = mid - 0.25f * width, h1 = mid + width;
    const WheelK w0 = g.wheels[0], w1 = g.wheels[1], w2 = g.wheels[2], w3 = g.wheels[3];
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const float l = L[i];
        const float ws = 1.0f - ramp(s0, s1, l);
        const float wh = ramp(h0, h1, l);
        const float wm = hi(1.0f - ws - wh, 0.0f);
        a[i] = a[i] + ws * w0.a + wm * w1.a + wh * w2.a + 1.0f * w3.a;
        b[i] = b[i] + ws * w0.b + wm * w1.b + wh * w2.b + 1.0f * w3.b;
        L[i] = l + ws * w0.L + wm * w1.L + wh * w2.L + 1.0f * w3.L;
    }
}

// The band hues and the spans between neighbours, as `colorops::band_weights` computes them.
struct BandTable {
    std::array<float, kBands> hue, span;
};
const BandTable& band_table() {
    static const BandTable t = [] {
        BandTable b;
        b.hue = colorops::band_hues();
        for (std::size_t i = 0; i < kBands; ++i)
            b.span[i] = positive_angle(b.hue[(i + 1) % kBands] - b.hue[i]);
        return b;
    }();
    return t;
}

// The first band whose span holds each hue (the search of `colorops::band_weights`), and the argument of
// its cosine; `slow` where a hue difference lies past two turns or no span holds the hue (NaN), where
// only the per-pixel form answers.
[[gnu::noinline]] void band_find(const BandTable& T, CF h, F arg, Flags band, Flags slow) {
    const BandTable t = T;
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        bool found = false, wide = false;
        std::uint32_t id = 0;
        float dsel = 0.0f, ssel = 1.0f;
        const auto step = [&](std::size_t j) {
            bool w = false;
            const float x = wrap_near(h[i] - t.hue[j], w);
            const float d = x < 0.0f ? x + kTwoPi : x;
            const bool hit = !found & (d <= t.span[j]);
            id = hit ? static_cast<std::uint32_t>(j) : id;
            dsel = sel(hit, d, dsel);
            ssel = sel(hit, t.span[j], ssel);
            found = found | hit;
            wide = wide | w;
        };
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            (step(J), ...);
        }
        (std::make_index_sequence<kBands>{});
        arg[i] = kPi * dsel / ssel;
        band[i] = id;
        slow[i] = wide | !found;
    }
}

// Σ w_j m_j in band order for the weights of `colorops::band_weights`: 1 − s on the found band, s on the
// next, 0 elsewhere.
[[gnu::noinline]] void band_sum(const std::array<float, kBands>& M, CF s,
                                const std::uint32_t* __restrict band, F out) {
    const std::array<float, kBands> m = M;
    for (std::size_t i = 0; i < kOpsBlock; ++i) {
        const std::uint32_t b = band[i], next = b == kBands - 1 ? 0u : b + 1u;
        const float w_here = 0.0f + (1.0f - s[i]), w_next = 0.0f + s[i];
        float acc = 0.0f;
        const auto step = [&](std::size_t j) {
            const float w = sel(b == j, w_here, sel(next == j, w_next, 0.0f));
            acc += w * m[j];
        };
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            (step(J), ...);
        }
        (std::make_index_sequence<kBands>{});
        out[i] = acc;
    }
}

struct Block {
    alignas(64) float r[kOpsBlock], g[kOpsBlock], b[kOpsBlock];
    alignas(64) float L[kOpsBlock], A[kOpsBlock], B[kOpsBlock], C[kOpsBlock], C0[kOpsBlock], h[kOpsBlock],
        h0[kOpsBlock];
    alignas(64) float t0[kOpsBlock], t1[kOpsBlock], t2[kOpsBlock];
    alignas(64) float s[kOpsBlock];
    alignas(64) std::uint32_t flag[kOpsBlock], band[kOpsBlock];
};

// The band found for each hue of the block and its raised-cosine share s (`flag` where the per-pixel
// form must answer).
void band_weights_block(Block& k) {
    band_find(band_table(), k.h, k.s, k.band, k.flag);
    for (float& v : k.s) v = 0.5f - 0.5f * std::cos(v);
}

// The skin factor of vibrance at each hue; 1 for a negative vibrance.
void skin_factors(float vibrance, float skin, CF h, F out) {
    if (vibrance > 0.0f) {
        for (std::size_t i = 0; i < kOpsBlock; ++i) {
            const float q = colorops::wrap(h[i] - skin) / 0.35f;
            out[i] = 1.0f - 0.6f * std::exp(-q * q);
        }
    } else {
        for (std::size_t i = 0; i < kOpsBlock; ++i) out[i] = 1.0f;
    }
}

}  // namespace

void ColorOps::apply_planar(float* r, float* g, float* bl, std::size_t n) const {
    if (neutral()) return;
    const auto& ok = color::perceptual::mats();
    const bool polar = mixer || !points.empty() || bw.has_value();
    Block k;
    for (std::size_t x0 = 0; x0 < n; x0 += kOpsBlock) {
        const std::size_t m = std::min(kOpsBlock, n - x0);
        std::copy_n(r + x0, m, k.r);
        std::copy_n(g + x0, m, k.g);
        std::copy_n(bl + x0, m, k.b);
        std::fill(k.r + m, k.r + kOpsBlock, 0.0f);
        std::fill(k.g + m, k.g + kOpsBlock, 0.0f);
        std::fill(k.b + m, k.b + kOpsBlock, 0.0f);
        // OkLab.
        mat_block(ok.rgb_to_lms, k.r, k.g, k.b, k.t0, k.t1, k.t2);
        cube_roots(k.t0, k.L, k.flag);
        cube_roots(k.t1, k.A, k.flag);
        cube_roots(k.t2, k.B, k.flag);
        mat_block(ok.lms_to_lab, k.L, k.A, k.B, k.t0, k.t1, k.t2);
        std::copy_n(k.t0, kOpsBlock, k.L);
        std::copy_n(k.t1, kOpsBlock, k.A);
        std::copy_n(k.t2, kOpsBlock, k.B);
        chroma_block(k.A, k.B, k.C, k.C0);
        if (polar) {
            for (std::size_t i = 0; i < kOpsBlock; ++i) k.h0[i] = std::atan2(k.B[i], k.A[i]);
            std::copy_n(k.h0, kOpsBlock, k.h);
            if (mixer) {
                band_weights_block(k);
                band_sum(mix_hue, k.s, k.band, k.t0);
                band_sum(mix_sat, k.s, k.band, k.t1);
                band_sum(mix_lum, k.s, k.band, k.t2);
                for (std::size_t i = 0; i < kOpsBlock; ++i)
                    if (k.flag[i]) {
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
                mixer_block(k.t0, k.t1, k.t2, k.L, k.C, k.h);
            }
            HueSpan span = points.empty() ? HueSpan{} : hue_span(k.h);
            for (const PointK& pt : points) {
                if (hue_far(span, pt) || !point_reaches(pt, k.L, k.C, k.h)) continue;
                point_block(pt, k.L, k.C, k.h, k.t0, k.t1, k.t2, k.flag);
                std::copy_n(k.t0, kOpsBlock, k.L);
                std::copy_n(k.t1, kOpsBlock, k.C);
                std::copy_n(k.t2, kOpsBlock, k.h);
                span = hue_span(k.h);
            }
            if (vibrance != 0.0f) {
                skin_factors(vibrance, skin, k.h, k.t0);
                vibrance_block(vibrance, k.t0, k.C);
            }
            if (saturation != 0.0f) saturation_block(saturation, k.C);
            for (float& v : k.h) v += 0.0f;  // the local hue, 0 here
            if (bw) {
                band_weights_block(k);
                band_sum(*bw, k.s, k.band, k.t0);
                for (std::size_t i = 0; i < kOpsBlock; ++i)
                    if (k.flag[i]) {
                        const auto w = colorops::band_weights(k.h[i]);
                        float s = 0.0f;
                        for (std::size_t j = 0; j < kBands; ++j) s += w[j] * (*bw)[j];
                        k.t0[i] = s;
                    }
                bw_block(k.t0, k.L, k.C);
            }
            polar_back(k.C, k.C0, k.h, k.h0, k.A, k.B, k.flag);
        } else {
            if (vibrance != 0.0f) {
                if (vibrance > 0.0f)
                    for (std::size_t i = 0; i < kOpsBlock; ++i) k.t1[i] = std::atan2(k.B[i], k.A[i]);
                skin_factors(vibrance, skin, k.t1, k.t0);
                vibrance_block(vibrance, k.t0, k.C);
            }
            if (saturation != 0.0f) saturation_block(saturation, k.C);
            scale_back(k.C, k.C0, k.A, k.B, k.t0, k.t1);
            std::copy_n(k.t0, kOpsBlock, k.A);
            std::copy_n(k.t1, kOpsBlock, k.B);
        }
        if (grading) grade_block(*grading, k.L, k.A, k.B);
        // Back to linear Rec.2020.
        mat_block(ok.lab_to_lms, k.L, k.A, k.B, k.t0, k.t1, k.t2);
        cubes(k.t0);
        cubes(k.t1);
        cubes(k.t2);
        mat_block(ok.lms_to_rgb, k.t0, k.t1, k.t2, k.r, k.g, k.b);
        std::copy_n(k.r, m, r + x0);
        std::copy_n(k.g, m, g + x0);
        std::copy_n(k.b, m, bl + x0);
    }
}

}  // namespace vm::pipeline
