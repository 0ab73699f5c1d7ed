// Camera colour: white points, white-balance multipliers and the camera-to-linear-Rec.2020 transform
// of a raw image, following the DNG colour model (two calibration illuminants interpolated by the
// white's colour temperature, camera calibration and analog balance). Pure functions; nothing fails.
#pragma once

#include <array>
#include <color/mat3.hpp>
#include <optional>
#include <raw/raw_image.hpp>

namespace vm::raw::color {

using Mat3 = vm::color::Mat3;
using Xy = std::array<double, 2>;

inline constexpr Xy kD50{0.3457, 0.3585};
inline constexpr Xy kD65{0.3127, 0.3290};

struct CameraTransform {
    Mat3 matrix;  // white-balanced camera RGB to linear Rec.2020 (D65)
    Xy white_xy{};
    double baseline_exposure = 0.0;
    std::array<float, 3> multipliers{1, 1, 1};  // the smallest is 1
    bool generic = false;                       // no colour matrix: the camera was taken as sRGB
};

// The temperature in kelvin of an EXIF light-source code; `fallback` for codes not in the table.
double illuminant_temperature(std::uint16_t code, double fallback);

bool has_matrix(const ColorData& c);
double illuminant_weight(const ColorData& c, double x, double y);
Mat3 ab_cc(const ColorData& c, double weight);
Mat3 xyz_to_camera(const ColorData& c, double x, double y);
std::array<double, 3> wb_multipliers(const ColorData& c, double x, double y);
Xy neutral_to_xy(const ColorData& c, const std::array<double, 3>& neutral);
Mat3 camera_to_xyz_d50(const ColorData& c, double x, double y);
CameraTransform camera_transform_of(const ColorData& c, double x, double y);
CameraTransform camera_transform(const RawImage& image, double x, double y);
Xy as_shot_white_xy(const RawImage& image);
Xy as_shot_white_xy_of(const RawInfo& info);
std::optional<Xy> neutral_white(const ColorData& c, double x, double y, const std::array<double, 3>& grey);
std::optional<Mat3> rebalance(const ColorData& c, const Xy& from, const Xy& to);

}  // namespace vm::raw::color
