// RGB colour spaces given by CIE 1931 xy chromaticities, their conversions to and from XYZ,
// and Bradford chromatic adaptation between white points.
#pragma once

#include <array>
#include <color/mat3.hpp>
#include <string_view>

namespace vm::color {

struct Xy {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Xy&, const Xy&) = default;
};

struct RgbSpace {
    std::string_view name;  // display name, also used in the interface and in written profiles
    Xy red, green, blue, white;

    // Linear RGB -> XYZ with Y = 1 for the space's white. Degenerate primaries (determinant below
    // 1e-300) give unit scales.
    static Mat3 to_xyz(const RgbSpace& space);
    // The inverse of to_xyz; the identity when it is singular.
    static Mat3 from_xyz(const RgbSpace& space);
    // The luminance weights of R, G and B: the middle row of to_xyz.
    static std::array<double, 3> luma(const RgbSpace& space);
    // Linear RGB of src -> linear RGB of dst, adapting the white point (Bradford).
    static Mat3 to_space(const RgbSpace& src, const RgbSpace& dst);

    friend bool operator==(const RgbSpace&, const RgbSpace&) = default;
};

// Bradford adaptation of XYZ from the white (from_x, from_y) to the white (to_x, to_y).
// Exactly the identity when the two whites are equal.
Mat3 bradford(double from_x, double from_y, double to_x, double to_y);

namespace spaces {
inline constexpr RgbSpace srgb{"sRGB", {0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}, {0.3127, 0.329}};
inline constexpr RgbSpace rec2020{"Rec.2020", {0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}, {0.3127, 0.329}};
inline constexpr RgbSpace display_p3{
    "Display P3", {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};
inline constexpr RgbSpace adobe_rgb{
    "Adobe RGB (1998) compatible", {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, {0.3127, 0.329}};
inline constexpr RgbSpace prophoto{
    "ProPhoto RGB", {0.734699, 0.265301}, {0.159597, 0.840403}, {0.036598, 0.000105}, {0.3457, 0.3585}};
// The system's named spaces, in this order.
inline constexpr std::array<RgbSpace, 5> all{srgb, rec2020, display_p3, adobe_rgb, prophoto};
}  // namespace spaces

// Rec.2020 luminance of a linear Rec.2020 triple, in 32-bit arithmetic.
float luminance_2020(const std::array<float, 3>& rgb);

}  // namespace vm::color
