// Camera colour.
#include <algorithm>
#include <cmath>
#include <color/cct.hpp>
#include <color/space.hpp>
#include <limits>
#include <raw/color.hpp>

namespace vm::raw::color {

namespace {

// The flat array is row-major: element 5 lands in row 1, column 2.
Mat3 from(const Matrix3& a) {
    Mat3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = a[static_cast<std::size_t>(r * 3 + c)];
    return m;
}

Mat3 diag(double a, double b, double c) {
    Mat3 m;
    m.m = {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}};
    return m;
}

// w·P1 + (1 − w)·P2, or the one present, or none.
std::optional<Mat3> interpolate(const std::optional<Matrix3>& p1, const std::optional<Matrix3>& p2,
                                double w) {
    if (p1 && p2) {
        Mat3 m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = w * (*p1)[static_cast<std::size_t>(r * 3 + c)] +
                            (1 - w) * (*p2)[static_cast<std::size_t>(r * 3 + c)];
        return m;
    }
    // With only one matrix present the weight has no effect.
    if (p1) return from(*p1);
    if (p2) return from(*p2);
    return std::nullopt;
}

bool singular(const Mat3& m) {
    // The negated comparison also counts a not-a-number determinant as singular.
    return !(std::fabs(m.det()) >= 1e-300);
}

// XYZ of a chromaticity at Y = 1; y must not be 0. For (0.3457, 0.3585) this is about (0.9643, 1,
// 0.8251).
std::array<double, 3> white_xyz(double x, double y) {
    return {x / y, 1.0, (1.0 - x - y) / y};
}

// The camera neutral of the white, divided by its largest component (or (1, 1, 1)).
std::array<double, 3> normalised_neutral(const ColorData& c, double x, double y) {
    std::array<double, 3> n = xyz_to_camera(c, x, y).apply(white_xyz(x, y));
    double m = std::numeric_limits<double>::lowest();
    for (double v : n) m = std::max(m, v);
    // Without a positive component, the division would flip signs or divide by zero.
    if (m > 0) {
        for (double& v : n) v /= m;
    } else {
        n = {1, 1, 1};
    }
    return n;
}

// The sources are tried in order: a stored chromaticity, a stored neutral, the multipliers, then
// D65. A neutral is the reciprocal of the gains, so a red gain of 2 means a neutral red of 0.5;
// its overall scale cancels in neutral_to_xy.
Xy as_shot(const ColorData& c, const std::optional<std::array<float, 3>>& multipliers) {
    if (c.as_shot_white_xy) return {(*c.as_shot_white_xy)[0], (*c.as_shot_white_xy)[1]};
    if (c.as_shot_neutral) return neutral_to_xy(c, *c.as_shot_neutral);
    if (multipliers && std::all_of(multipliers->begin(), multipliers->end(),
                                   [](float v) { return std::isfinite(v) && v > 0; }))
        return neutral_to_xy(
            c, {1.0 / static_cast<double>((*multipliers)[0]), 1.0 / static_cast<double>((*multipliers)[1]),
                1.0 / static_cast<double>((*multipliers)[2])});
    return kD65;
}

}  // namespace

// Temperature in kelvin of an illuminant code. Unlisted codes return the fallback, which
// illuminant_weight sets to 2856 for the first illuminant and 6504 for the second.
double illuminant_temperature(std::uint16_t code, double fallback) {
    switch (code) {
        case 1:
        case 4:
        case 9:
            return 5500;
        case 2:
        case 14:
            return 4150;
        case 3:
            return 2850;
        case 10:
            return 6500;
        case 11:
            return 7500;
        case 12:
            return 6430;
        case 13:
            return 5000;
        case 15:
            return 3450;
        case 16:
            return 2940;
        case 17:
            return 2856;
        case 18:
            return 4874;
        case 19:
            return 6774;
        case 20:
            return 5503;
        case 21:
            return 6504;
        case 22:
            return 7504;
        case 23:
            return 5003;
        case 24:
            return 3200;
        default:
            return fallback;
    }
}

bool has_matrix(const ColorData& c) {
    return c.color_matrix1 || c.color_matrix2;
}

// The weight of the first calibration, linear in reciprocal temperature. Between 2856 K and 6504
// K, a white of 4000 K gets about 0.49, where a blend linear in kelvin would give 0.69.
double illuminant_weight(const ColorData& c, double x, double y) {
    const double t = vm::color::cct::xy_to_temp_tint(x, y).temp;
    const double t1 = illuminant_temperature(c.calibration_illuminant1, 2856);
    const double t2 = illuminant_temperature(c.calibration_illuminant2, 6504);
    // Nearly equal temperatures would make the divisor below vanish, so the first calibration
    // takes all the weight.
    if (std::fabs(t1 - t2) < 1.0) return 1.0;
    // Whites beyond either calibration keep the nearer one's matrix instead of extrapolating.
    return std::clamp((1 / t - 1 / t2) / (1 / t1 - 1 / t2), 0.0, 1.0);
}

// Calibration acts first and analog balance second; a missing part counts as the identity.
Mat3 ab_cc(const ColorData& c, double w) {
    const Mat3 ab = c.analog_balance
                        ? diag((*c.analog_balance)[0], (*c.analog_balance)[1], (*c.analog_balance)[2])
                        : Mat3::identity();
    const Mat3 cc = interpolate(c.camera_calibration1, c.camera_calibration2, w).value_or(Mat3::identity());
    return Mat3::mul(ab, cc);
}

Mat3 xyz_to_camera(const ColorData& c, double x, double y) {
    const double w = illuminant_weight(c, x, y);
    const auto cm = interpolate(c.color_matrix1, c.color_matrix2, w);
    // Without a colour matrix the camera is treated as linear sRGB, whatever the white.
    if (!cm) return vm::color::RgbSpace::from_xyz(vm::color::spaces::srgb);
    return Mat3::mul(ab_cc(c, w), *cm);
}

// Gains that make the white neutral, scaled so that the smallest is 1: a neutral of (0.5, 1, 0.8)
// gives (2, 1, 1.25).
std::array<double, 3> wb_multipliers(const ColorData& c, double x, double y) {
    const std::array<double, 3> n = normalised_neutral(c, x, y);
    std::array<double, 3> r;
    for (int i = 0; i < 3; ++i) r[i] = n[i] > 1e-9 ? 1 / n[i] : 1.0;
    const double smallest = std::min({r[0], r[1], r[2]});
    for (double& v : r) v /= smallest;
    return r;
}

// The matrix depends on the white being sought, so this iterates from D50: build the matrix for
// the current guess, map the neutral back to XYZ, and take its chromaticity as the next guess. It
// stops once both coordinates move by less than 1e-9, or after 50 rounds. A singular matrix or an
// unusable candidate ends the search with the last good guess.
Xy neutral_to_xy(const ColorData& c, const std::array<double, 3>& neutral) {
    Xy xy = kD50;
    for (int i = 0; i < 50; ++i) {
        const Mat3 m = xyz_to_camera(c, xy[0], xy[1]);
        if (singular(m)) break;
        const auto xyz = m.inverse().apply(neutral);
        const double s = xyz[0] + xyz[1] + xyz[2];
        Xy cand = s > 0 ? Xy{xyz[0] / s, xyz[1] / s} : kD65;
        if (!std::isfinite(cand[0]) || !std::isfinite(cand[1]) || !(cand[1] > 0)) break;
        // The clamp keeps y away from 0, by which white_xyz divides in the next round.
        cand = {std::clamp(cand[0], 0.1, 0.7), std::clamp(cand[1], 0.1, 0.7)};
        const bool settled = std::fabs(cand[0] - xy[0]) < 1e-9 && std::fabs(cand[1] - xy[1]) < 1e-9;
        xy = cand;
        if (settled) break;
    }
    return xy;
}

Mat3 camera_to_xyz_d50(const ColorData& c, double x, double y) {
    if (has_matrix(c) && (c.forward_matrix1 || c.forward_matrix2)) {
        const double w = illuminant_weight(c, x, y);
        const Mat3 fm = *interpolate(c.forward_matrix1, c.forward_matrix2, w);
        const Mat3 a = ab_cc(c, w);
        if (!singular(a)) {
            const Mat3 ai = a.inverse();
            // The white's neutral with balance and calibration undone. Dividing by it sends the
            // white to (1, 1, 1), the input that a forward matrix maps to D50. A component near
            // zero or negative falls through to the colour matrix path.
            const auto v = ai.apply(normalised_neutral(c, x, y));
            if (v[0] > 1e-9 && v[1] > 1e-9 && v[2] > 1e-9)
                return Mat3::mul(Mat3::mul(fm, diag(1 / v[0], 1 / v[1], 1 / v[2])), ai);
        }
    }
    const Mat3 m = xyz_to_camera(c, x, y);
    const Mat3 mi = singular(m) ? Mat3::identity() : m.inverse();
    // The inverted colour matrix yields XYZ relative to the scene white, so Bradford adaptation to
    // D50 follows.
    return Mat3::mul(vm::color::bradford(x, y, kD50[0], kD50[1]), mi);
}

CameraTransform camera_transform_of(const ColorData& c, double x, double y) {
    const auto mult = wb_multipliers(c, x, y);
    const Mat3 cam = camera_to_xyz_d50(c, x, y);
    const Mat3 r = vm::color::RgbSpace::from_xyz(vm::color::spaces::rec2020);
    const Mat3 b = vm::color::bradford(kD50[0], kD50[1], kD65[0], kD65[1]);
    // The resulting matrix expects samples already multiplied by the gains, while cam expects
    // unbalanced ones, so the rightmost factor divides the gains out again.
    Mat3 m = Mat3::mul(Mat3::mul(Mat3::mul(r, b), cam), diag(1 / mult[0], 1 / mult[1], 1 / mult[2]));
    double s = 0.0;
    for (const auto& row : m.m)
        for (double v : row) s += v;
    // A third of the sum of all nine entries is the mean output for the input (1, 1, 1). Dividing
    // by it makes balanced white average 1 without changing its hue.
    s /= 3;
    if (std::fabs(s) > 1e-12)
        for (auto& row : m.m)
            for (double& v : row) v /= s;
    CameraTransform t;
    t.matrix = m;
    t.white_xy = {x, y};
    t.baseline_exposure = c.baseline_exposure;
    t.multipliers = {static_cast<float>(mult[0]), static_cast<float>(mult[1]), static_cast<float>(mult[2])};
    t.generic = !has_matrix(c);
    return t;
}

CameraTransform camera_transform(const RawImage& image, double x, double y) {
    return camera_transform_of(image.color, x, y);
}

Xy as_shot_white_xy(const RawImage& image) {
    return as_shot(image.color, image.as_shot_multipliers);
}

Xy as_shot_white_xy_of(const RawInfo& info) {
    return as_shot(info.color, info.as_shot_multipliers);
}

// Finds the white under which the given output colour would be neutral. It takes the colour back
// through the matrix and the gains to unbalanced camera values, then solves for the white having
// that neutral. A component that is not finite and positive cannot be a neutral, so there is no
// answer.
std::optional<Xy> neutral_white(const ColorData& c, double x, double y, const std::array<double, 3>& grey) {
    if (!has_matrix(c)) return std::nullopt;
    const CameraTransform t = camera_transform_of(c, x, y);
    if (singular(t.matrix)) return std::nullopt;
    const auto cam = t.matrix.inverse().apply(grey);
    std::array<double, 3> n;
    for (int i = 0; i < 3; ++i) {
        n[i] = cam[i] / static_cast<double>(t.multipliers[i]);
        if (!std::isfinite(n[i]) || !(n[i] > 0)) return std::nullopt;
    }
    return neutral_to_xy(c, n);
}

// Converts output developed for one white into output for another: return to balanced camera
// values, change the gains by their ratio, and apply the new matrix. A red gain going from 2.0 to
// 2.5 scales red by 1.25.
std::optional<Mat3> rebalance(const ColorData& c, const Xy& from_white, const Xy& to_white) {
    if (!has_matrix(c)) return std::nullopt;
    const CameraTransform t0 = camera_transform_of(c, from_white[0], from_white[1]);
    const CameraTransform t1 = camera_transform_of(c, to_white[0], to_white[1]);
    if (singular(t0.matrix)) return std::nullopt;
    std::array<double, 3> r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<double>(t1.multipliers[i] / t0.multipliers[i]);
    return Mat3::mul(Mat3::mul(t1.matrix, diag(r[0], r[1], r[2])), t0.matrix.inverse());
}

}  // namespace vm::raw::color
